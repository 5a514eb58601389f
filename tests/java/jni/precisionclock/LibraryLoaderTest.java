package jni.precisionclock;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;

import java.io.ByteArrayInputStream;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.util.Arrays;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

// The steps by which the loader writes a bundled jar's copy, on real files:
// the loader class is the jar's own, in this package.
class LibraryLoaderTest {
  private static final byte[] LIBRARY = {0x7f, 'E', 'L', 'F', 1, 2, 3};

  @TempDir Path dir;

  private static int permissions(Path path) throws Exception {
    return (Integer) Files.getAttribute(path, "unix:mode", LinkOption.NOFOLLOW_LINKS) & 07777;
  }

  @Test
  void theDirectoryAndTheCopyAreTheOwnersAlone() throws Exception {
    final Path directory = LibraryLoader.privateDirectory(dir);
    assertEquals(dir, directory.getParent());
    assertEquals(0700, permissions(directory), "directory " + directory);
    final Path copy = directory.resolve("libmicroclock.so");
    LibraryLoader.writeCopy(new ByteArrayInputStream(LIBRARY), copy);
    assertEquals(0700, permissions(copy), "copy " + copy);
    assertArrayEquals(LIBRARY, Files.readAllBytes(copy));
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
          () -> LibraryLoader.writeCopy(new ByteArrayInputStream(LIBRARY), taken),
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
}
