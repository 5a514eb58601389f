import java.time.Instant;
import jni.precisionclock.PrecisionChronometer;

/**
 * Nanoseconds per call of getTime() and of the JDK's own clocks, in one JVM. Each clock is read in
 * a loop of its own, so that the JIT compiles each loop alone; every result is consumed.
 *
 * <p>Usage: java ClockBench CALLS. Prints one line per clock: its name, then the best mean of five
 * rounds in nanoseconds per call.
 */
public final class ClockBench {
  private static volatile long sink;
  private static final PrecisionChronometer CHRONOMETER = new PrecisionChronometer();

  private ClockBench() {}

  private static long getTime(long calls) {
    long sum = 0;
    for (long i = 0; i < calls; i++) {
      sum += CHRONOMETER.getTime();
    }
    return sum;
  }

  private static long nanoTime(long calls) {
    long sum = 0;
    for (long i = 0; i < calls; i++) {
      sum += System.nanoTime();
    }
    return sum;
  }

  private static long currentTimeMillis(long calls) {
    long sum = 0;
    for (long i = 0; i < calls; i++) {
      sum += System.currentTimeMillis();
    }
    return sum;
  }

  private static long instantNow(long calls) {
    long sum = 0;
    for (long i = 0; i < calls; i++) {
      sum += Instant.now().getNano();
    }
    return sum;
  }

  private interface Loop {
    long run(long calls);
  }

  private static double nanosecondsPerCall(Loop loop, long calls) {
    sink += loop.run(calls / 10);
    double best = Double.MAX_VALUE;
    for (int round = 0; round < 5; round++) {
      final long start = System.nanoTime();
      sink += loop.run(calls);
      best = Math.min(best, (System.nanoTime() - start) / (double) calls);
    }
    return best;
  }

  public static void main(String[] args) {
    final long calls = Long.parseLong(args[0]);
    System.out.printf("getTime %.2f%n", nanosecondsPerCall(ClockBench::getTime, calls));
    System.out.printf("nanoTime %.2f%n", nanosecondsPerCall(ClockBench::nanoTime, calls));
    System.out.printf(
        "currentTimeMillis %.2f%n", nanosecondsPerCall(ClockBench::currentTimeMillis, calls));
    System.out.printf("Instant.now %.2f%n", nanosecondsPerCall(ClockBench::instantNow, calls));
  }
}
