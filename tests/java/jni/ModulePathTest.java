package jni;

import static org.junit.jupiter.api.Assertions.assertEquals;

import jni.precisionclock.PrecisionChronometer;
import jni.systemexec.SystemExec;
import org.junit.jupiter.api.Test;

class ModulePathTest {
  // On the module path each jar is the automatic module its manifest names, and
  // native access is enabled for those two modules alone: a wrong name makes a
  // JDK 24 or later print its warning, which the comparison catches.
  @Test
  void jarsServeAsNamedModules() throws Exception {
    final String output =
        ChildJvm.run(
            ModulePathMain.class,
            "--module-path",
            ChildJvm.pathOf(PrecisionChronometer.class, SystemExec.class),
            "--add-modules",
            "jni.precisionclock,jni.systemexec",
            "--enable-native-access=jni.precisionclock,jni.systemexec",
            "-cp",
            ChildJvm.pathOf(ModulePathMain.class));
    assertEquals(
        "jni.precisionclock reads within the period: true\njni.systemexec status: 768\n", output);
  }
}
