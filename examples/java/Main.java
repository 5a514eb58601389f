import jni.precisionclock.PrecisionChronometer;
import jni.systemexec.SystemExec;

/** Prints a clock reading, then runs a command line through the shell and decodes its status. */
public final class Main {
  private Main() {}

  public static void main(String[] args) {
    final long reading = new PrecisionChronometer().getTime();
    System.out.println("microseconds into the current 1000-second period: " + reading);

    final String command = args.length > 0 ? String.join(" ", args) : "echo hello from the shell";
    final int status = SystemExec.exec(command);
    final int exitCode = SystemExec.exitCode(status);
    final int signal = SystemExec.terminatingSignal(status);
    if (exitCode >= 0) {
      System.out.println("raw status " + status + ": exit code " + exitCode);
    } else if (signal >= 0) {
      System.out.println("raw status " + status + ": killed by signal " + signal);
    } else {
      System.out.println("the shell could not be run");
    }
  }
}
