package jni.precisionclock;

import static java.nio.charset.StandardCharsets.ISO_8859_1;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.BufferedReader;
import java.io.ByteArrayInputStream;
import java.io.InputStream;
import java.io.InputStreamReader;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Arrays;
import java.util.Random;
import java.util.Set;
import java.util.TreeSet;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import jni.ChildJvm;
import jni.interrupted.Main;
import jni.systemexec.SystemExec;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

// The steps by which the loader writes a bundled jar's copy and clears what
// ended runs left, on real files: the loader class is the jar's own, in this
// package.
class LibraryLoaderTest {
  private static final byte[] LIBRARY = {0x7f, 'E', 'L', 'F', 1, 2, 3};

  @TempDir Path dir;

  private static int permissions(Path path) throws Exception {
    return (Integer) Files.getAttribute(path, "unix:mode", LinkOption.NOFOLLOW_LINKS) & 07777;
  }

  private static int self(Path owned) throws Exception {
    return (Integer) Files.getAttribute(owned, "unix:uid", LinkOption.NOFOLLOW_LINKS);
  }

  private static Set<String> names(Path directory) throws Exception {
    try (Stream<Path> entries = Files.list(directory)) {
      return entries
          .map(entry -> entry.getFileName().toString())
          .collect(Collectors.toCollection(TreeSet::new));
    }
  }

  @Test
  void theDirectoryAndTheCopyAreTheOwnersAlone() throws Exception {
    try (LibraryLoader.Run run = LibraryLoader.claimDirectory(dir)) {
      assertEquals(dir, run.directory.getParent());
      assertEquals(0700, permissions(run.directory), "directory " + run.directory);
      final Path copy = run.directory.resolve("libmicroclock.so");
      LibraryLoader.writeCopy(LIBRARY, copy);
      assertEquals(0700, permissions(copy), "copy " + copy);
      assertArrayEquals(LIBRARY, Files.readAllBytes(copy));
    }
  }

  // The library comes whole however the jar's stream hands it over: in reads
  // shorter than asked for, and larger than one read of the loader's.
  @ParameterizedTest(name = "{0} bytes, at most {1} a read")
  @CsvSource({"0, 1", "1, 1", "65536, 7", "65537, 65537", "200000, 4096", "200000, 1000000"})
  void aCarriedLibraryIsReadWhole(int size, int mostAtOnce) throws Exception {
    final byte[] library = new byte[size];
    new Random(size).nextBytes(library);
    final InputStream carried =
        new ByteArrayInputStream(library) {
          @Override
          public synchronized int read(byte[] buffer, int offset, int length) {
            return super.read(buffer, offset, Math.min(length, mostAtOnce));
          }
        };
    assertArrayEquals(library, LibraryLoader.readAll(carried));
  }

  // A file, or a link to where a file would be made, already in the copy's
  // place is neither written nor followed.
  @Test
  void theCopyIsCreatedExclusively() throws Exception {
    final Path existing = dir.resolve("existing.so");
    Files.write(existing, new byte[] {1});
    final Path target = dir.resolve("target.so");
    final Path link = Files.createSymbolicLink(dir.resolve("link.so"), target);
    for (final Path taken : new Path[] {existing, link}) {
      assertThrows(
          FileAlreadyExistsException.class,
          () -> LibraryLoader.writeCopy(LIBRARY, taken),
          taken.toString());
    }
    assertArrayEquals(new byte[] {1}, Files.readAllBytes(existing));
    assertFalse(Files.exists(target), "the link was followed to " + target);
  }

  // A program's ELF header: its class (1 for 32-bit, 2 for 64-bit), machine
  // (3 for i386, 40 for ARM, 183 for AArch64) and flags, little-endian,
  // cut to the given length.
  private static byte[] elfHeader(int elfClass, int machine, int flags, int length) {
    final ByteBuffer header = ByteBuffer.allocate(64).order(ByteOrder.LITTLE_ENDIAN);
    header.put(new byte[] {0x7f, 'E', 'L', 'F', (byte) elfClass, 1, 1});
    header.putShort(18, (short) machine).putInt(36, flags);
    return Arrays.copyOf(header.array(), length);
  }

  // Only a 32-bit ARM program without the hard-float flag is soft-float.
  @ParameterizedTest(name = "{0}")
  @CsvSource({
    "armhf, 1, 40, 0x05000400, 52, false",
    "armel, 1, 40, 0x05000200, 52, true",
    "armel old ABI, 1, 40, 0, 52, true",
    "i386, 1, 3, 0, 52, false",
    "arm64, 2, 183, 0, 64, false",
    "cut short, 1, 40, 0x05000200, 40, false"
  })
  void softFloatIsToldByTheElfHeader(
      String program, int elfClass, int machine, String flags, int length, boolean softFloat)
      throws Exception {
    final Path file = dir.resolve("program");
    Files.write(file, elfHeader(elfClass, machine, Integer.decode(flags), length));
    assertEquals(softFloat, LibraryLoader.softFloatArm(file), program);
  }

  @Test
  void anUnreadableProgramIsNotSoftFloat() {
    assertFalse(LibraryLoader.softFloatArm(dir.resolve("missing")));
  }

  // A JVM built for musl maps musl's dynamic loader, whose file name tells
  // it; the same letters elsewhere in a path do not.
  @ParameterizedTest(name = "{0}")
  @CsvSource(
      delimiter = '|',
      value = {
        "glibc's loader | 7f3c4e5f6000-7f3c4e5f8000 r--p 00000000 fe:01 1234 "
            + "/usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2 | false",
        "musl's loader | 7f3c4e5f6000-7f3c4e5f8000 r-xp 00014000 fe:01 5678 "
            + "/lib/ld-musl-x86_64.so.1 | true",
        "musl's armhf loader | b6f00000-b6f80000 r-xp 00000000 b3:02 91 "
            + "/lib/ld-musl-armhf.so.1 | true",
        "the name in mid-path | 7f3c4e5f6000-7f3c4e5f8000 r--p 00000000 fe:01 1234 "
            + "/opt/ld-musl-x86_64/lib/libc.so.6 | false",
        "an anonymous mapping | 7ffd1c2e0000-7ffd1c301000 rw-p 00000000 00:00 0 [stack] | false"
      })
  void muslIsToldByItsLoaderInTheMaps(String what, String line, boolean musl) {
    final String program =
        "55d0c0a00000-55d0c0a01000 r-xp 00000000 fe:01 42 /usr/lib/jvm/java/bin/java";
    assertEquals(musl, LibraryLoader.mapsMusl(Stream.of(program, line)), what);
  }

  // What killed runs leave is removed, links not followed; entries of other
  // names, of the other library and not directories stay.
  @Test
  void theDirectoriesOfEndedRunsAreRemoved() throws Exception {
    final Path outside = Files.createDirectory(dir.resolve("outside"));
    final Path kept = Files.write(outside.resolve("kept.so"), LIBRARY);
    Files.createDirectory(dir.resolve("microclock-11"));
    final Path part = Files.createDirectory(dir.resolve("microclock-12"));
    Files.write(part.resolve("libmicroclock.so"), Arrays.copyOf(LIBRARY, 3));
    final Path unlocked = Files.createDirectory(dir.resolve("microclock-13"));
    Files.write(unlocked.resolve("lock"), new byte[0]);
    Files.write(unlocked.resolve("libmicroclock.so"), LIBRARY);
    final Path cutShort = Files.createDirectory(dir.resolve("microclock-14.removed"));
    Files.write(cutShort.resolve("libmicroclock.so"), LIBRARY);
    final Path linking = Files.createDirectory(dir.resolve("microclock-15"));
    Files.createSymbolicLink(linking.resolve("libmicroclock.so"), kept);
    Files.createSymbolicLink(dir.resolve("microclock-16"), outside);
    Files.createDirectory(dir.resolve("microclock-x"));
    Files.createDirectory(dir.resolve("shellrun-17"));
    Files.write(dir.resolve("microclock-18"), LIBRARY);
    LibraryLoader.clearEndedRuns(dir, self(dir));
    assertEquals(
        new TreeSet<>(Arrays.asList("microclock-16", "microclock-18", "microclock-x", "outside",
            "shellrun-17")),
        names(dir));
    assertEquals(new TreeSet<>(Arrays.asList("kept.so")), names(outside));
    assertArrayEquals(LIBRARY, Files.readAllBytes(kept));
  }

  // A run's directory stays while its JVM holds the lock, and goes once that
  // JVM has ended without removing it.
  @Test
  void aLiveRunsDirectoryStays() throws Exception {
    final Process live =
        ChildJvm.start(
            LiveRun.class,
            "ALL-UNNAMED",
            Arrays.asList("-cp", ChildJvm.pathOf(LiveRun.class, PrecisionChronometer.class)),
            dir.toString());
    final BufferedReader printed =
        new BufferedReader(new InputStreamReader(live.getInputStream(), ISO_8859_1));
    final String first = printed.readLine();
    assertTrue(first != null && first.startsWith(dir + "/microclock-"), "the live run: " + first);
    final Path held = Paths.get(first);
    LibraryLoader.clearEndedRuns(dir, self(dir));
    assertTrue(Files.isDirectory(held), "removed while its run lives: " + held);
    live.getOutputStream().close();
    assertEquals(0, live.waitFor(), "the live run's status");
    assertTrue(Files.isDirectory(held), "the live run removed its own " + held);
    LibraryLoader.clearEndedRuns(dir, self(dir));
    assertEquals(new TreeSet<>(), names(dir));
  }

  // The first use of each class from a thread whose interrupt status is set
  // loads its library and leaves the status set; another thread then uses
  // both.
  @Test
  void theFirstUseFromAnInterruptedThreadLoads() throws Exception {
    final String output =
        ChildJvm.run(
            Main.class,
            "ALL-UNNAMED",
            "-cp",
            ChildJvm.pathOf(Main.class, PrecisionChronometer.class, SystemExec.class));
    assertEquals(
        "clock while interrupted: true, still: true\n"
            + "exec while interrupted: 768, still: true\n"
            + "another thread: true, 1024\n",
        output);
  }
}
