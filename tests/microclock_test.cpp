// Calls the exported clock function of the built library in this process.
// This executable defines and exports gettimeofday; the dynamic linker binds
// the library's call to it, so each case decides what the clock reads.
#include <gtest/gtest.h>
#include <jni.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <limits>

#include "jni_function.hpp"

namespace {

// How a failing clock fails: with the record untouched, or after writing a
// reading into it anyway.
enum class Failure { none, leavesRecord, writesRecord };

struct FakeClock {
  bool armed = false;
  Failure failure = Failure::none;
  timeval reading{};
  int calls = 0;
};
FakeClock fakeClock;

jlong readClock() {
  static auto* const getTime = jniFunction<jlong JNICALL(JNIEnv*, jobject)>(
      MICROCLOCK_PATH, "Java_jni_precisionclock_PrecisionChronometer_getTime");
  return getTime(nullptr, nullptr);
}

}  // namespace

extern "C" int gettimeofday(timeval* __restrict tv, void* __restrict) noexcept {
  if (!fakeClock.armed) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tv->tv_sec = now.tv_sec;
    tv->tv_usec = now.tv_nsec / 1000;
    return 0;
  }
  ++fakeClock.calls;
  if (fakeClock.failure != Failure::leavesRecord) *tv = fakeClock.reading;
  if (fakeClock.failure == Failure::none) return 0;
  errno = EFAULT;
  return -1;
}

namespace {

class Microclock : public testing::Test {
 protected:
  void SetUp() override { fakeClock = FakeClock{.armed = true}; }
  void TearDown() override { fakeClock.armed = false; }
};

TEST_F(Microclock, ReadsMicrosecondsSinceTheLastWholeThousandSeconds) {
  struct Case {
    std::int64_t seconds;
    std::int32_t microseconds;
    jlong expected;
  };
  const Case cases[] = {
      // At or after the epoch.
      {0, 0, 0},
      {1000, 0, 0},
      {1'766'052'000, 0, 0},
      {999, 999'999, 999'999'999},
      {1'766'052'999, 999'999, 999'999'999},
      {5, 250, 5'000'250},
      {1'766'053'005, 250, 5'000'250},
      // After January 2038, where a 32-bit time_t would have wrapped.
      {2'147'483'648, 1, 648'000'001},
      {4'102'444'800, 0, 800'000'000},
      // Where the high word of the seconds counts, to the ends of their range.
      {4'294'967'301, 0, 301'000'000},
      {std::numeric_limits<std::int64_t>::max(), 999'999, 807'999'999},
      {std::numeric_limits<std::int64_t>::min() + 1, 0, -807'000'000},
      {std::numeric_limits<std::int64_t>::min(), 0, -808'000'000},
      // Before the epoch the remainder keeps the sign of the seconds.
      {-1, 500'000, -500'000},
      {-999, 0, -999'000'000},
      {-1000, 5, 5},
      {-1001, 0, -1'000'000},
  };
  for (const Case& c : cases) {
    if (sizeof(time_t) < sizeof(std::int64_t) && c.seconds != static_cast<time_t>(c.seconds)) {
      ADD_FAILURE() << "time_t is " << sizeof(time_t) * 8 << " bits";
      continue;
    }
    fakeClock.reading = {static_cast<time_t>(c.seconds), c.microseconds};
    EXPECT_EQ(readClock(), c.expected) << c.seconds << " s + " << c.microseconds << " us";
  }
  EXPECT_EQ(fakeClock.calls, static_cast<int>(std::size(cases)));
}

TEST_F(Microclock, SignExtendsTheReading) {
  fakeClock.reading = {-1, 500'000};
  EXPECT_EQ(static_cast<std::uint64_t>(readClock()) >> 32, 0xFFFF'FFFFu);
  fakeClock.reading = {999, 999'999};
  EXPECT_EQ(static_cast<std::uint64_t>(readClock()) >> 32, 0u);
}

TEST_F(Microclock, FallsBackAtTheBoundaryAndRepeatsEveryPeriod) {
  fakeClock.reading = {1'766'052'999, 999'990};
  const jlong before = readClock();
  fakeClock.reading = {1'766'053'000, 10};
  EXPECT_LT(readClock(), before);
  fakeClock.reading = {1'766'052'999 + 1000, 999'990};
  EXPECT_EQ(readClock(), before);
}

TEST_F(Microclock, ReadsZeroWhenTheClockCannotBeRead) {
  fakeClock.reading = {5, 250};
  for (const Failure failure : {Failure::leavesRecord, Failure::writesRecord}) {
    fakeClock.failure = failure;
    EXPECT_EQ(readClock(), 0) << "failure " << static_cast<int>(failure);
  }
  EXPECT_EQ(fakeClock.calls, 2);
}

}  // namespace
