/**
 * Shell command lines run by the native library libshellrun; see {@link jni.systemexec.SystemExec}
 * for how the library is found.
 */
module jni.systemexec {
  exports jni.systemexec;
}
