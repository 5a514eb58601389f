package jni.systemexec;

/**
 * Runs command lines through the shell with libshellrun. Loading the class loads the library:
 * {@code System.loadLibrary("shellrun")}, which searches {@code java.library.path}; if no file of
 * the library's name is found there, {@code System.load} of the file that the system property
 * {@code jni.systemexec.library} names, if it is set; otherwise the copy that a bundled jar carries
 * for this JVM's system and architecture, written into a new owner-only directory under the one
 * that {@code jni.systemexec.tmpdir} names (by default {@code java.io.tmpdir}) and deleted once
 * loaded. A library that is found but fails to load ends the search, and the error gives the JVM's
 * reason. The directory must not be mounted {@code noexec}, and it and every directory above it
 * must belong to this user or to root and be writable by no other user unless sticky. A JVM killed
 * in the milliseconds between the new directory's creation and its removal leaves it behind,
 * holding the copy or part of it, and a later load of the copy by the same user removes it. The
 * library loads into one class loader only: load this class from one.
 */
public final class SystemExec {
  static {
    LibraryLoader.load();
  }

  private SystemExec() {}

  /**
   * Hands {@code command} to {@code /bin/sh -c} with the C library's {@code system} and waits for
   * the shell to end. The command writes to this process's standard output and standard error;
   * nothing it prints is returned. A shell that cannot run its command reports exit code 127
   * (status 32512).
   *
   * <p>The command inherits the JVM's open file descriptors. While it runs, {@code system} makes
   * the process ignore SIGINT and SIGQUIT and blocks SIGCHLD in the calling thread. The shell
   * starts with the calling thread's signal mask, and what it runs keeps it: a signal blocked in
   * that thread stays blocked in the command, which the shell cannot undo; {@code exec} leaves the
   * mask as it is rather than change the calling thread's own around the call. The calling thread
   * blocks until the shell ends; other threads may call {@code exec} at the same time, each with a
   * shell of its own.
   *
   * @param command the command line, which reaches the shell in JNI's modified UTF-8: U+0000 as
   *     the bytes C0 80, and a character above U+FFFF as two three-byte sequences, one for each
   *     half of its surrogate pair
   * @return the shell's raw wait status, undecoded (decode it with {@link #exitCode} and {@link
   *     #terminatingSignal}); 32512 also when the shell cannot be started: when {@code execve}
   *     fails, with a command line of 128 KiB or more (Linux takes one argument of at most 131072
   *     bytes, its NUL included) or at the process limit; -1 only if {@code system} itself fails
   *     to collect the shell's status, if {@code command} is null, or if the JVM cannot supply the
   *     string's bytes; it never throws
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
