package jni.systemexec;

/** Runs a command that prints, then prints its status: both reach standard output. */
public final class PrintingMain {
  private PrintingMain() {}

  public static void main(String[] args) {
    final int status = SystemExec.exec("echo shell says hello");
    System.out.println("status " + status);
  }
}
