package jni;

import static java.nio.charset.StandardCharsets.ISO_8859_1;
import static org.junit.jupiter.api.Assertions.assertEquals;

import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.InputStream;
import java.lang.management.ManagementFactory;
import java.net.URL;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/** Runs a main class in a JVM of its own, so that everything it prints can be read whole. */
public final class ChildJvm {
  private static final String CHECK_JNI = "-Xcheck:jni";
  private static final String NATIVE_ACCESS = "--enable-native-access=";

  private ChildJvm() {}

  /** The class path or module path that holds each of the classes: their jars or folders. */
  public static String pathOf(Class<?>... classes) throws Exception {
    final List<String> entries = new ArrayList<>();
    for (final Class<?> type : classes) {
      final URL location = type.getProtectionDomain().getCodeSource().getLocation();
      entries.add(Paths.get(location.toURI()).toString());
    }
    return String.join(File.pathSeparator, entries);
  }

  /**
   * Runs main in the Java runtime that runs the tests, with this JVM's library path and the options
   * given, and returns its standard output and standard error together once it has exited with
   * status 0. JNI calls are checked, and native access is enabled for nativeAccess (ALL-UNNAMED, or
   * module names), when this JVM runs so (java/check-17.args), as JDK 17 and later do.
   */
  public static String run(Class<?> main, String nativeAccess, String... options)
      throws Exception {
    final Process child = start(main, nativeAccess, Arrays.asList(options));
    final String output = new String(readAll(child.getInputStream()), ISO_8859_1);
    assertEquals(0, child.waitFor(), output);
    return output;
  }

  /**
   * Starts main as run does, with the JVM options and then the arguments given, its standard error
   * merged into its standard output.
   */
  public static Process start(
      Class<?> main, String nativeAccess, List<String> options, String... arguments)
      throws Exception {
    final List<String> command = new ArrayList<>();
    command.add(Paths.get(System.getProperty("java.home"), "bin", "java").toString());
    command.add("-Djava.library.path=" + System.getProperty("java.library.path"));
    final List<String> own = ManagementFactory.getRuntimeMXBean().getInputArguments();
    if (own.contains(CHECK_JNI)) {
      command.add(CHECK_JNI);
    }
    if (own.stream().anyMatch(option -> option.startsWith(NATIVE_ACCESS))) {
      command.add(NATIVE_ACCESS + nativeAccess);
    }
    command.addAll(options);
    command.add(main.getName());
    command.addAll(Arrays.asList(arguments));
    return new ProcessBuilder(command).redirectErrorStream(true).start();
  }

  private static byte[] readAll(InputStream in) throws Exception {
    final ByteArrayOutputStream all = new ByteArrayOutputStream();
    final byte[] buffer = new byte[8192];
    for (int read; (read = in.read(buffer)) != -1; ) {
      all.write(buffer, 0, read);
    }
    return all.toByteArray();
  }
}
