package jni;

import static java.nio.charset.StandardCharsets.ISO_8859_1;
import static org.junit.jupiter.api.Assertions.assertEquals;

import java.io.File;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;

/** Runs a main class in a JVM of its own, so that everything it prints can be read whole. */
public final class ChildJvm {
  private ChildJvm() {}

  /** The class path or module path that holds each of the classes: their jars or folders. */
  public static String pathOf(Class<?>... classes) throws Exception {
    final List<String> entries = new ArrayList<>();
    for (final Class<?> type : classes) {
      final var location = type.getProtectionDomain().getCodeSource().getLocation();
      entries.add(Path.of(location.toURI()).toString());
    }
    return String.join(File.pathSeparator, entries);
  }

  /**
   * Runs main in the JVM that runs the tests, with -Xcheck:jni, this JVM's library path and the
   * options given, and returns its standard output and standard error together once it has
   * exited with status 0.
   */
  public static String run(Class<?> main, String... options) throws Exception {
    final List<String> command = new ArrayList<>();
    command.add(ProcessHandle.current().info().command().orElseThrow());
    command.add("-Xcheck:jni");
    command.add("-Djava.library.path=" + System.getProperty("java.library.path"));
    command.addAll(List.of(options));
    command.add(main.getName());
    final Process child = new ProcessBuilder(command).redirectErrorStream(true).start();
    final String output = new String(child.getInputStream().readAllBytes(), ISO_8859_1);
    assertEquals(0, child.waitFor(), output);
    return output;
  }
}
