package jni.systemexec;

/**
 * Runs command lines through the shell with libshellrun. Loading the class loads the library, the
 * first of these that works: {@code System.loadLibrary("shellrun")}, which searches {@code
 * java.library.path}; {@code System.load} of the file that the system property {@code
 * jni.systemexec.library} names, if it is set; the copy that a bundled jar carries for this JVM's
 * system and architecture, written into a new owner-only directory under the one that {@code
 * jni.systemexec.tmpdir} names (by default {@code java.io.tmpdir}) and deleted once loaded. A
 * directory mounted {@code noexec} cannot serve. The library loads into one class loader only:
 * load this class from one.
 */
public final class SystemExec {
  static {
    LibraryLoader.load();
  }

  private SystemExec() {}

  /**
   * Hands {@code command} to {@code /bin/sh -c} with the C library's {@code system} and waits for
   * the shell to end. The command writes to this process's standard output and standard error;
   * nothing it prints is returned.
   *
   * @param command the command line, which reaches the shell in JNI's modified UTF-8
   * @return the shell's raw wait status, undecoded (decode it with {@link #exitCode} and {@link
   *     #terminatingSignal}), or -1 if the shell could not be run or {@code command} is null; it
   *     never throws
   */
  public static native int exec(String command);

  /**
   * Decodes a status from {@link #exec} as the C macros {@code WIFEXITED} and {@code WEXITSTATUS}
   * do.
   *
   * @param status a raw wait status
   * @return the exit code, 0 to 255, if the shell exited; -1 if it was killed or never ran
   */
  public static int exitCode(int status) {
    return (status & 0x7f) == 0 ? (status >> 8) & 0xff : -1;
  }

  /**
   * Decodes a status from {@link #exec} as the C macros {@code WIFSIGNALED} and {@code WTERMSIG}
   * do.
   *
   * @param status a raw wait status
   * @return the number of the signal that killed the shell, if one did; -1 if it exited or never
   *     ran
   */
  public static int terminatingSignal(int status) {
    // The low seven bits hold the signal; 0 means the shell exited, and 0x7f marks a stopped
    // child, which is also what the low bits of -1 read as.
    final int signal = status & 0x7f;
    return signal != 0 && signal != 0x7f ? signal : -1;
  }
}
