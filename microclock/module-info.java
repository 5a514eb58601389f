/**
 * The wall clock in microseconds, read by the native library libmicroclock; see {@link
 * jni.precisionclock.PrecisionChronometer} for how the library is found.
 */
module jni.precisionclock {
  exports jni.precisionclock;
}
