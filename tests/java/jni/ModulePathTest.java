package jni;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import jni.linked.Main;
import jni.precisionclock.PrecisionChronometer;
import jni.systemexec.SystemExec;
import org.junit.jupiter.api.Test;

class ModulePathTest {
  // On the module path each jar is the module its descriptor declares, and
  // native access is enabled for those two modules alone: a wrong name makes a
  // JDK 24 or later print its warning, which the comparison catches. Main runs
  // from the class path here; tests/check_jlink.sh links it as a module. JDK 8
  // has no module path, and its JVM sees the jars as plain ones.
  @Test
  void jarsServeAsNamedModules() throws Exception {
    final String version = System.getProperty("java.version");
    assumeTrue(!version.startsWith("1."), "JDK " + version + " has no module path");
    final String output =
        ChildJvm.run(
            Main.class,
            "jni.precisionclock,jni.systemexec",
            "--module-path",
            ChildJvm.pathOf(PrecisionChronometer.class, SystemExec.class),
            "--add-modules",
            "jni.precisionclock,jni.systemexec",
            "-cp",
            ChildJvm.pathOf(Main.class));
    assertEquals(
        "jni.precisionclock reads within the period: true\njni.systemexec status: 768\n", output);
  }
}
