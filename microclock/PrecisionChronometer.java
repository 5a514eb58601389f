package jni.precisionclock;

/**
 * The wall clock in microseconds, read by libmicroclock. Loading the class loads the library with
 * {@code System.loadLibrary("microclock")}, so {@code libmicroclock.so} must be on {@code
 * java.library.path}.
 */
public final class PrecisionChronometer {
  static {
    System.loadLibrary("microclock");
  }

  /** Creates a chronometer; it holds no state, and every instance reads the same clock. */
  public PrecisionChronometer() {}

  /**
   * Reads the wall clock, which setting the clock moves: the reading is not monotonic.
   *
   * @return the microseconds since the wall clock last passed a whole multiple of 1000 seconds
   *     after the epoch, 0 to 999,999,999 (-999,000,000 to 999,999 for a clock set before 1970),
   *     or 0 if the clock cannot be read; it never throws
   */
  public native long getTime();
}
