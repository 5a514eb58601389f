package jni.interrupted;

import jni.precisionclock.PrecisionChronometer;
import jni.systemexec.SystemExec;

/**
 * Uses each class first from a thread whose interrupt status is set, then both from another
 * thread, and prints what came of each use and whether the status was still set after it.
 */
public final class Main {
  private Main() {}

  public static void main(String[] args) throws InterruptedException {
    Thread.currentThread().interrupt();
    final long reading = new PrecisionChronometer().getTime();
    System.out.println(
        "clock while interrupted: " + withinPeriod(reading) + ", still: " + Thread.interrupted());
    Thread.currentThread().interrupt();
    final int status = SystemExec.exec("exit 3");
    System.out.println("exec while interrupted: " + status + ", still: " + Thread.interrupted());
    final Thread other =
        new Thread(
            () ->
                System.out.println(
                    "another thread: "
                        + withinPeriod(new PrecisionChronometer().getTime())
                        + ", "
                        + SystemExec.exec("exit 4")));
    other.start();
    other.join();
  }

  private static boolean withinPeriod(long reading) {
    return reading >= 0 && reading < 1_000_000_000L;
  }
}
