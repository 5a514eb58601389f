/** An application that is itself a module and needs both libraries' modules. */
module jni.linked {
  requires jni.precisionclock;
  requires jni.systemexec;
}
