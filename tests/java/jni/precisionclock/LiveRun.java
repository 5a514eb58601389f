package jni.precisionclock;

import java.io.IOException;
import java.nio.file.Paths;

/**
 * Holds a run's private directory under the directory given, as the loader does while it copies
 * and loads the library, until its standard input ends; prints the directory first. It leaves the
 * directory behind, as a run killed then does.
 */
public final class LiveRun {
  private LiveRun() {}

  public static void main(String[] args) throws IOException {
    try (LibraryLoader.Run run = LibraryLoader.claimDirectory(Paths.get(args[0]))) {
      System.out.println(run.directory);
      System.out.flush();
      while (System.in.read() != -1) {
        // Held until the input ends.
      }
    }
  }
}
