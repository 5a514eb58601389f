package jni.precisionclock;

/**
 * The wall clock in microseconds, read by libmicroclock. Loading the class loads the library:
 * {@code System.loadLibrary("microclock")}, which searches {@code java.library.path}; if no file of
 * the library's name is found there, {@code System.load} of the file that the system property
 * {@code jni.precisionclock.library} names, if it is set; otherwise the copy that a bundled jar
 * carries for this JVM's system and architecture, written into a new owner-only directory under the
 * one that {@code jni.precisionclock.tmpdir} names (by default {@code java.io.tmpdir}) and deleted
 * once loaded. A library that is found but fails to load ends the search, and the error gives the
 * JVM's reason. The directory must not be mounted {@code noexec}, and it and every directory above
 * it must belong to this user or to root and be writable by no other user unless sticky. A JVM
 * killed in the milliseconds between the new directory's creation and its removal leaves it behind,
 * holding the copy or part of it, and a later load of the copy by the same user removes it. The
 * library loads into one class loader only: load this class from one.
 */
public final class PrecisionChronometer {
  static {
    LibraryLoader.load();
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
