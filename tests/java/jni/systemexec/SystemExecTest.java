package jni.systemexec;

import static java.nio.charset.StandardCharsets.ISO_8859_1;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.stream.Stream;
import jni.ChildJvm;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.MethodSource;

class SystemExecTest {
  @TempDir Path dir;

  private static String quoted(Path path) {
    return "'" + path + "'";
  }

  @ParameterizedTest(name = "[{0}] gives {1}")
  @CsvSource(
      delimiterString = " => ",
      value = {
        "exit 0 => 0",
        "exit 3 => 768",
        "'' => 0",
        "true | false => 256",
        "false | true => 0",
        "exit 4; exit 5 => 1024",
        "kill -TERM $$ => 15",
        "kill -KILL $$ => 9",
        "no-such-command-here 2>/dev/null => 32512",
      })
  void returnsTheRawWaitStatus(String command, int status) {
    assertEquals(status, SystemExec.exec(command), command);
  }

  // Linux takes one argument of at most 128 KiB, its NUL included: the shell
  // cannot be started with a longer command line. glibc 2.33 and later's
  // system reports that as it reports a shell that cannot run its command;
  // older ones, which find it out before the child exists, return -1. Either
  // comes back unchanged.
  @ParameterizedTest(name = "a command line of {0} bytes gives {1}")
  @CsvSource({"131071, 0", "131072, 32512 or -1"})
  void aCommandLineTooLongToStartTheShellGivesWhatSystemReports(int length, String statuses) {
    final char[] spaces = new char[length - 1];
    Arrays.fill(spaces, ' ');
    final int status = SystemExec.exec(":" + new String(spaces));
    assertTrue(Arrays.asList(statuses.split(" or ")).contains(Integer.toString(status)),
        "status " + status);
  }

  @Test
  void runsPipesRedirectionsAndListsInOneShell() throws Exception {
    final Path file = dir.resolve("out");
    final String command =
        "echo one > " + quoted(file) + "; echo two | tr a-z A-Z >> " + quoted(file) + "; exit 7";
    assertEquals(7 << 8, SystemExec.exec(command));
    assertEquals("one\nTWO\n", new String(Files.readAllBytes(file), ISO_8859_1));
  }

  static Stream<Arguments> texts() {
    return Stream.of(
        Arguments.of("ASCII", "ab", new byte[] {'a', 'b'}),
        Arguments.of("U+0000 as two bytes", "a\u0000b", bytes(0x61, 0xC0, 0x80, 0x62)),
        Arguments.of("U+00E9", "\u00e9", bytes(0xC3, 0xA9)),
        Arguments.of("U+20AC", "\u20ac", bytes(0xE2, 0x82, 0xAC)),
        Arguments.of("U+1F600 as two halves", "\ud83d\ude00", bytes(0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80)));
  }

  private static byte[] bytes(int... values) {
    final byte[] result = new byte[values.length];
    for (int i = 0; i < values.length; i++) {
      result[i] = (byte) values[i];
    }
    return result;
  }

  @ParameterizedTest(name = "{0}")
  @MethodSource("texts")
  void textReachesTheShellInModifiedUtf8(String name, String text, byte[] expected) throws Exception {
    final Path file = dir.resolve("bytes");
    assertEquals(0, SystemExec.exec("printf %s '" + text + "' > " + quoted(file)), name);
    assertArrayEquals(expected, Files.readAllBytes(file), name);
  }

  @Test
  void nullCommandRunsNothing() {
    assertEquals(-1, SystemExec.exec(null));
  }

  @Test
  void concurrentCallsEachReceiveTheirOwnStatus() throws Exception {
    final int threads = 16;
    final ExecutorService pool = Executors.newFixedThreadPool(threads);
    final CountDownLatch start = new CountDownLatch(1);
    final List<Future<Integer>> statuses = new ArrayList<>();
    for (int i = 0; i < threads; i++) {
      final String command = "sleep 0.2; exit " + i;
      statuses.add(
          pool.submit(
              () -> {
                start.await();
                return SystemExec.exec(command);
              }));
    }
    start.countDown();
    for (int i = 0; i < threads; i++) {
      assertEquals(i << 8, statuses.get(i).get(), "thread " + i);
    }
    pool.shutdown();
  }

  // A JVM of its own, so that its standard output can be read whole.
  @Test
  void commandOutputGoesToTheProcessStandardOutput() throws Exception {
    final String output =
        ChildJvm.run(
            PrintingMain.class,
            "ALL-UNNAMED",
            "-cp",
            ChildJvm.pathOf(PrintingMain.class, SystemExec.class));
    assertEquals("shell says hello\nstatus 0\n", output);
  }

  // Wait statuses as the kernel writes them: exits, deaths by a signal (0x80
  // marks a core dump), a stop and a continuation, which system never reports,
  // and -1 for a shell that never ran.
  @ParameterizedTest(name = "status {0}: exit code {1}, signal {2}")
  @CsvSource({
    "0, 0, -1",
    "768, 3, -1",
    "32512, 127, -1",
    "65280, 255, -1",
    "15, -1, 15",
    "9, -1, 9",
    "64, -1, 64",
    "139, -1, 11",
    "4991, -1, -1",
    "65535, -1, -1",
    "-1, -1, -1",
  })
  void decodesTheStatusAsTheCMacrosDo(int status, int exitCode, int signal) {
    assertEquals(exitCode, SystemExec.exitCode(status), "exit code of " + status);
    assertEquals(signal, SystemExec.terminatingSignal(status), "signal of " + status);
  }
}
