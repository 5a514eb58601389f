#include <jni.h>

#include <cstdlib>

namespace {

constexpr jint kNotRun = -1;

}  // namespace

// Runs the command line through the shell and returns system()'s raw wait
// status. The bytes reach the shell as the VM gives them: modified UTF-8.
extern "C" JNIEXPORT jint JNICALL Java_jni_systemexec_SystemExec_exec(JNIEnv* env, jobject,
                                                                      jstring command) {
  if (command == nullptr) return kNotRun;
  const char* line = env->GetStringUTFChars(command, nullptr);
  if (line == nullptr) return kNotRun;
  const int status = std::system(line);
  env->ReleaseStringUTFChars(command, line);
  return status;
}
