package jni.linked;

import jni.precisionclock.PrecisionChronometer;
import jni.systemexec.SystemExec;

/**
 * Calls both native methods and names the module that each declaring class came from; with
 * tests/jlink/module-info.java it is a module of its own.
 */
public final class Main {
  private Main() {}

  public static void main(String[] args) {
    final long reading = new PrecisionChronometer().getTime();
    System.out.println(
        PrecisionChronometer.class.getModule().getName()
            + " reads within the period: "
            + (reading >= 0 && reading < 1_000_000_000L));
    System.out.println(
        SystemExec.class.getModule().getName() + " status: " + SystemExec.exec("exit 3"));
  }
}
