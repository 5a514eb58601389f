package jni.linked;

import jni.precisionclock.PrecisionChronometer;
import jni.systemexec.SystemExec;

/**
 * Calls both native methods and names the module that each declaring class came from; with
 * tests/jlink/module-info.java it is a module of its own.
 */
public final class Main {
  private Main() {}

  public static void main(String[] args) throws ReflectiveOperationException {
    final long reading = new PrecisionChronometer().getTime();
    System.out.println(
        moduleOf(PrecisionChronometer.class)
            + " reads within the period: "
            + (reading >= 0 && reading < 1_000_000_000L));
    System.out.println(moduleOf(SystemExec.class) + " status: " + SystemExec.exec("exit 3"));
  }

  // The name of the module of a class. Main is compiled for Java 8 with the
  // test suites, whose API has no modules, and runs on Java 9 and later only:
  // Class.getModule is looked up.
  private static String moduleOf(Class<?> type) throws ReflectiveOperationException {
    final Object module = Class.class.getMethod("getModule").invoke(type);
    return (String) module.getClass().getMethod("getName").invoke(module);
  }
}
