#include <jni.h>
#include <sys/time.h>

#include <cstdint>

#if __TIMESIZE == 32
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#endif

namespace {

constexpr std::uint32_t kPeriodSeconds = 1000;
constexpr jint kMicrosecondsPerSecond = 1'000'000;
// What 2^32 leaves on division by the period.
constexpr std::uint32_t kWordRemainder = (std::uint64_t{1} << 32) % kPeriodSeconds;

// The remainder of seconds on division by 1000, truncated toward zero, so
// that it keeps the sign of the seconds. It is worked out in 32-bit steps,
// one for each word of the magnitude: 32-bit ARM has no 64-bit division, and
// the library links no helper library that would provide one.
jint periodRemainder(std::int64_t seconds) {
  const bool negative = seconds < 0;
  const std::uint64_t magnitude =
      negative ? 0 - static_cast<std::uint64_t>(seconds) : static_cast<std::uint64_t>(seconds);
  const auto high = static_cast<std::uint32_t>(magnitude >> 32);
  const auto low = static_cast<std::uint32_t>(magnitude);
  const std::uint32_t remainder =
      (high % kPeriodSeconds * kWordRemainder + low % kPeriodSeconds) % kPeriodSeconds;
  const auto signedRemainder = static_cast<jint>(remainder);
  return negative ? -signedRemainder : signedRemainder;
}

jlong reading(std::int64_t seconds, jint microseconds) {
  return periodRemainder(seconds) * kMicrosecondsPerSecond + microseconds;
}

}  // namespace

#if __TIMESIZE == 32

// Where glibc's own time_t is 32 bits wide, the 64-bit entry point that the
// header names gettimeofday came with glibc 2.34. The library refers to it
// weakly, and the build marks the version it needs as weak too
// (cmake/WeakVersionNeeds.cmake), so that the library loads on older glibc,
// where the reference stays null. There the clock is read by the 64-bit
// system call that Linux 5.1 brought, and by the 32-bit one only on a kernel
// that lacks it. glibc 2.34 and later keep their own path, through the vDSO,
// which is some thirty times faster than a system call. A second library for
// older glibc would need a loader that chooses, and a lookup of the vDSO's
// entry in every call would cost more than the call.
extern "C" int gettimeofday(timeval* __restrict, void* __restrict) noexcept __attribute__((weak));

namespace {

// The records of the 64-bit system call and of the 32-bit gettimeofday,
// which the header no longer names.
struct KernelTimespec64 {
  std::int64_t tv_sec;
  std::int64_t tv_nsec;
};
struct Timeval32 {
  std::int32_t tv_sec;
  std::int32_t tv_usec;
};
extern "C" int gettimeofday32(Timeval32*, void*) noexcept __asm__("gettimeofday");

constexpr jint kNanosecondsPerMicrosecond = 1000;

jlong readWithoutTime64Glibc() {
  KernelTimespec64 now{};
  if (syscall(SYS_clock_gettime64, CLOCK_REALTIME, &now) == 0) {
    return reading(now.tv_sec, static_cast<jint>(now.tv_nsec) / kNanosecondsPerMicrosecond);
  }
  Timeval32 old{};
  if (errno == ENOSYS && gettimeofday32(&old, nullptr) == 0) {
    return reading(old.tv_sec, old.tv_usec);
  }
  return 0;
}

}  // namespace

#endif

// Microseconds since the wall clock last passed a whole multiple of 1000 s
// since the epoch. The remainder keeps the sign of the seconds, so readings
// before the epoch are negative; every step fits in 32 bits.
extern "C" JNIEXPORT jlong JNICALL Java_jni_precisionclock_PrecisionChronometer_getTime(JNIEnv*,
                                                                                        jobject) {
#if __TIMESIZE == 32
  if (&gettimeofday == nullptr) return readWithoutTime64Glibc();
#endif
  // A failed query reads as 0, whatever it may have written into the record.
  timeval now;
  if (gettimeofday(&now, nullptr) != 0) return 0;
  return reading(now.tv_sec, static_cast<jint>(now.tv_usec));
}
