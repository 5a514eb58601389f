import jni.precisionclock.PrecisionChronometer;
import jni.systemexec.SystemExec;

/** Prints a clock reading, then runs a command line through the shell and decodes its status. */
public final class Main {
  private Main() {}

  public static void main(String[] args) {
    final long reading = new PrecisionChronometer().getTime();
    System.out.println("microseconds into the current 1000-second period: " + reading);

    final String command = args.length > 0 ? String.join(" ", args) : "echo hello from the shell";
    final int status = SystemExec.exec(command);
    if (status == -1) {
      System.out.println("the shell could not be run");
    } else if ((status & 0x7f) == 0) {
      System.out.println("raw status " + status + ": exit code " + ((status >> 8) & 0xff));
    } else {
      System.out.println("raw status " + status + ": killed by signal " + (status & 0x7f));
    }
  }
}
