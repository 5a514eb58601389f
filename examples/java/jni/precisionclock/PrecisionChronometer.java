package jni.precisionclock;

/** The Java side of libmicroclock. */
public final class PrecisionChronometer {
  static {
    System.loadLibrary("microclock");
  }

  /** Microseconds since the wall clock last passed a whole multiple of 1000 s. */
  public native long getTime();
}
