// Drives the exported command function of the built library through a
// hand-built JNI function table that records every call. This executable
// also defines and exports system(), which records the call and then runs
// the real one, so the order of get, system and release is seen directly.
#include <gtest/gtest.h>
#include <jni.h>

#include <csignal>
#include <string>
#include <vector>

#include "jni_function.hpp"

namespace {

struct FakeString {
  std::string bytes;
};

struct Recorder {
  std::vector<std::string> events;
  bool refuseBytes = false;
};
Recorder recorder;

const char* JNICALL getStringUTFChars(JNIEnv*, jstring string, jboolean* isCopy) {
  recorder.events.emplace_back("get");
  if (recorder.refuseBytes) return nullptr;
  if (isCopy != nullptr) *isCopy = JNI_TRUE;
  return reinterpret_cast<FakeString*>(string)->bytes.c_str();
}

void JNICALL releaseStringUTFChars(JNIEnv*, jstring string, const char* chars) {
  const bool same = chars == reinterpret_cast<FakeString*>(string)->bytes.c_str();
  recorder.events.emplace_back(same ? "release" : "release of other bytes");
}

}  // namespace

extern "C" int system(const char* command) {
  recorder.events.push_back(std::string("system ") + command);
  static auto* const real = reinterpret_cast<int (*)(const char*)>(dlsym(RTLD_NEXT, "system"));
  return real(command);
}

namespace {

class Shellrun : public testing::Test {
 protected:
  void SetUp() override {
    recorder = Recorder{};
    functions_.GetStringUTFChars = getStringUTFChars;
    functions_.ReleaseStringUTFChars = releaseStringUTFChars;
    env_.functions = &functions_;
  }

  jint exec(jstring command) {
    static auto* const function = jniFunction<jint JNICALL(JNIEnv*, jobject, jstring)>(
        SHELLRUN_PATH, "Java_jni_systemexec_SystemExec_exec");
    return function(&env_, nullptr, command);
  }
  jint exec(FakeString& command) { return exec(reinterpret_cast<jstring>(&command)); }

  // Every other entry stays null, so a call of any of them crashes the test.
  JNINativeInterface_ functions_{};
  JNIEnv env_{};
};

TEST_F(Shellrun, ReturnsTheRawStatusAndReleasesAfterTheShell) {
  struct Case {
    const char* command;
    jint status;
  };
  const Case cases[] = {
      {"exit 0", 0},
      {"exit 3", 3 << 8},
      {"", 0},
      {"true | false", 1 << 8},
      {"exit 4; exit 5", 4 << 8},
      {"kill -KILL $$", SIGKILL},
      {"no-such-command-here 2>/dev/null", 127 << 8},
      {"printf '\xC0\x80\xED\xA0\xBD' >/dev/null", 0},
  };
  for (const Case& c : cases) {
    recorder = Recorder{};
    FakeString command{c.command};
    EXPECT_EQ(exec(command), c.status) << c.command;
    const std::vector<std::string> expected{"get", std::string("system ") + c.command, "release"};
    EXPECT_EQ(recorder.events, expected) << c.command;
  }
}

// With SIGCHLD ignored, the shell's status cannot be collected and system()
// returns -1; the bytes must still go back to the VM.
TEST_F(Shellrun, ReleasesWhenSystemFails) {
  const auto previous = std::signal(SIGCHLD, SIG_IGN);
  FakeString command{"exit 3"};
  const jint status = exec(command);
  std::signal(SIGCHLD, previous);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"get", "system exit 3", "release"}));
}

TEST_F(Shellrun, RunsNoShellWithoutBytes) {
  EXPECT_EQ(exec(nullptr), -1);
  EXPECT_TRUE(recorder.events.empty()) << "the environment was called for a null string";

  recorder.refuseBytes = true;
  FakeString command{"exit 0"};
  EXPECT_EQ(exec(command), -1);
  EXPECT_EQ(recorder.events, std::vector<std::string>{"get"});
}

}  // namespace
