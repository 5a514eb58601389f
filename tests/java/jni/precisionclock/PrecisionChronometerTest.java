package jni.precisionclock;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.net.URL;
import java.net.URLClassLoader;
import java.nio.file.Paths;
import java.time.Instant;
import java.util.jar.JarFile;
import org.junit.jupiter.api.Test;

class PrecisionChronometerTest {
  private static final long PERIOD_MICROSECONDS = 1_000_000_000L;

  private final PrecisionChronometer chronometer = new PrecisionChronometer();

  // Java 8's Instant.now() reads whole milliseconds, later ones microseconds
  // or finer: a reading may lie that much past the instant taken after it.
  private static final long INSTANT_RESOLUTION_MICROSECONDS =
      System.getProperty("java.version").startsWith("1.") ? 1000 : 1;

  private static long microsecondsIntoPeriod(Instant instant) {
    return instant.getEpochSecond() % 1000 * 1_000_000L + instant.getNano() / 1000;
  }

  // Instant.now() reads the same wall clock, so each reading must lie between
  // the instants taken just before and just after it.
  @Test
  void readingLiesBetweenTheInstantsAroundIt() {
    for (int i = 0; i < 100_000; i++) {
      final long before = microsecondsIntoPeriod(Instant.now());
      final long reading = chronometer.getTime();
      final long after =
          (microsecondsIntoPeriod(Instant.now()) + INSTANT_RESOLUTION_MICROSECONDS - 1)
              % PERIOD_MICROSECONDS;
      final String context = "before " + before + ", reading " + reading + ", after " + after;
      assertTrue(reading >= 0 && reading < PERIOD_MICROSECONDS, context);
      if (before <= after) {
        assertTrue(before <= reading && reading <= after, context);
      } else {
        assertTrue(reading >= before || reading <= after, context);
      }
    }
  }

  // The class loaded again by a second class loader from the same jar, after
  // this test's loader has loaded the library: found on java.library.path, it
  // is bound to the first loader; a bundled jar loads a copy of its own.
  @Test
  void aSecondClassLoaderIsToldOrGetsItsOwnCopy() throws Exception {
    final URL jar = PrecisionChronometer.class.getProtectionDomain().getCodeSource().getLocation();
    final boolean bundled;
    try (JarFile file = new JarFile(Paths.get(jar.toURI()).toFile())) {
      final String copy = "jni/precisionclock/linux-[^/]+/libmicroclock\\.so";
      bundled = file.stream().anyMatch(entry -> entry.getName().matches(copy));
    }
    // The system class loader's parent: the platform class loader from Java 9
    // on, the extension class loader before.
    final ClassLoader platform = ClassLoader.getSystemClassLoader().getParent();
    try (URLClassLoader other = new URLClassLoader(new URL[] {jar}, platform)) {
      if (bundled) {
        final Class<?> type = Class.forName(PrecisionChronometer.class.getName(), true, other);
        final Object instance = type.getConstructor().newInstance();
        final long reading = (Long) type.getMethod("getTime").invoke(instance);
        assertTrue(reading >= 0 && reading < PERIOD_MICROSECONDS, "reading " + reading);
      } else {
        final UnsatisfiedLinkError error =
            assertThrows(
                UnsatisfiedLinkError.class,
                () -> Class.forName(PrecisionChronometer.class.getName(), true, other));
        assertEquals(
            "libmicroclock.so is already loaded by another class loader, and a library loads into"
                + " one class loader only.",
            error.getMessage());
      }
    }
  }

  @Test
  void readingDoesNotDependOnTheInstance() {
    final PrecisionChronometer other = new PrecisionChronometer();
    final long first = chronometer.getTime();
    final long second = other.getTime();
    final long third = chronometer.getTime();
    assertTrue(first <= second && second <= third || third < first, first + " " + second + " " + third);
  }
}
