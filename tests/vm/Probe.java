import java.io.IOException;
import java.time.Instant;
import jni.precisionclock.PrecisionChronometer;
import jni.systemexec.SystemExec;

/**
 * Answers each command read on standard input with one line on standard output, so that a shell
 * script can bracket every answer by clock readings of its own.
 */
final class Probe {
  private Probe() {}

  public static void main(String[] args) throws IOException {
    final PrecisionChronometer chronometer = new PrecisionChronometer();
    for (String line; (line = readLine()) != null; ) {
      final String[] words = line.split(" ", 2);
      final String argument = words.length > 1 ? words[1] : "";
      System.out.println(answer(chronometer, words[0], argument));
      System.out.flush();
    }
  }

  /** The answer to one command with its argument ("" for none). */
  private static String answer(PrecisionChronometer chronometer, String command, String argument) {
    switch (command) {
      case "arch":
        return System.getProperty("os.arch");
      case "read":
        return read(chronometer);
      case "loop":
        return loop(chronometer, Integer.parseInt(argument));
      case "span":
        return span(chronometer, Integer.parseInt(argument));
      case "exec":
        return Integer.toString(SystemExec.exec(argument));
      case "spawn":
        return spawn(argument);
      case "clocks":
        return System.currentTimeMillis() + " " + Instant.now();
      default:
        return "unknown command " + command;
    }
  }

  /**
   * Reads one line of standard input, or null at its end. Past 2038 the i386 JVM cannot fstat a
   * pipe written to since, so the available() that a Reader over System.in calls throws; a read of
   * one byte at a time from System.in never calls it.
   */
  private static String readLine() throws IOException {
    final StringBuilder line = new StringBuilder();
    for (int c; (c = System.in.read()) != '\n'; ) {
      if (c < 0) {
        return line.length() == 0 ? null : line.toString();
      }
      line.append((char) c);
    }
    return line.toString();
  }

  /** Answers a reading, and System.nanoTime just before and just after it. */
  private static String read(PrecisionChronometer chronometer) {
    final long before = System.nanoTime();
    final long reading = chronometer.getTime();
    final long after = System.nanoTime();
    return reading + " " + before + " " + after;
  }

  /** Calls getTime count times; answers the largest reading and the nanoseconds the loop took. */
  private static String loop(PrecisionChronometer chronometer, int count) {
    long largest = Long.MIN_VALUE;
    final long start = System.nanoTime();
    for (int i = 0; i < count; i++) {
      largest = Math.max(largest, chronometer.getTime());
    }
    return largest + " " + (System.nanoTime() - start);
  }

  /** Calls getTime count times in a row; answers the readings, in order, on one line. */
  private static String span(PrecisionChronometer chronometer, int count) {
    final StringBuilder readings = new StringBuilder();
    for (int i = 0; i < count; i++) {
      readings.append(i == 0 ? "" : " ").append(chronometer.getTime());
    }
    return readings.toString();
  }

  /** Runs command through ProcessBuilder; answers its exit code or the failure on one line. */
  private static String spawn(String command) {
    try {
      return Integer.toString(new ProcessBuilder("/bin/sh", "-c", command).start().waitFor());
    } catch (IOException | InterruptedException e) {
      return "failed: " + e.toString().replace('\n', ' ');
    }
  }
}
