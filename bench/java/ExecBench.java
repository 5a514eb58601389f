import java.io.IOException;
import jni.systemexec.SystemExec;

/**
 * Microseconds per run of the shell command "true": through exec() and through ProcessBuilder, in
 * one JVM.
 *
 * <p>Usage: java ExecBench CALLS. Prints one line per way: its name, then the mean over CALLS runs
 * in microseconds, after a warm-up of CALLS / 10 runs.
 */
public final class ExecBench {
  private ExecBench() {}

  private interface Run {
    int once() throws IOException, InterruptedException;
  }

  private static double microsecondsPerRun(Run run, int calls)
      throws IOException, InterruptedException {
    for (int i = 0; i < calls / 10; i++) {
      run.once();
    }
    final long start = System.nanoTime();
    for (int i = 0; i < calls; i++) {
      if (run.once() != 0) {
        throw new IllegalStateException("true failed");
      }
    }
    return (System.nanoTime() - start) / 1000.0 / calls;
  }

  public static void main(String[] args) throws IOException, InterruptedException {
    final int calls = Integer.parseInt(args[0]);
    System.out.printf("exec %.1f%n", microsecondsPerRun(() -> SystemExec.exec("true"), calls));
    System.out.printf(
        "ProcessBuilder %.1f%n",
        microsecondsPerRun(
            () -> new ProcessBuilder("/bin/sh", "-c", "true").start().waitFor(), calls));
  }
}
