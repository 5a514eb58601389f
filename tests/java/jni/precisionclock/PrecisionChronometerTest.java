package jni.precisionclock;

import static org.junit.jupiter.api.Assertions.assertTrue;

import java.time.Instant;
import org.junit.jupiter.api.Test;

class PrecisionChronometerTest {
  private static final long PERIOD_MICROSECONDS = 1_000_000_000L;

  private final PrecisionChronometer chronometer = new PrecisionChronometer();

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
      final long after = microsecondsIntoPeriod(Instant.now());
      final String context = "before " + before + ", reading " + reading + ", after " + after;
      assertTrue(reading >= 0 && reading < PERIOD_MICROSECONDS, context);
      if (before <= after) {
        assertTrue(before <= reading && reading <= after, context);
      } else {
        assertTrue(reading >= before || reading <= after, context);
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
