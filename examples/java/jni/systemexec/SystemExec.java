package jni.systemexec;

/** The Java side of libshellrun. */
public final class SystemExec {
  static {
    System.loadLibrary("shellrun");
  }

  private SystemExec() {}

  /** Runs command through the shell and returns its raw wait status, or -1. */
  public static native int exec(String command);
}
