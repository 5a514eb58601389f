#include <jni.h>
#include <sys/time.h>

namespace {

constexpr jint kPeriodSeconds = 1000;
constexpr jint kMicrosecondsPerSecond = 1'000'000;

}  // namespace

// Microseconds since the wall clock last passed a whole multiple of 1000 s
// since the epoch. The remainder keeps the sign of the seconds, so readings
// before the epoch are negative; every step fits in 32 bits.
extern "C" JNIEXPORT jlong JNICALL Java_jni_precisionclock_PrecisionChronometer_getTime(JNIEnv*,
                                                                                        jobject) {
  // A failed query reads as 0, whatever it may have written into the record.
  timeval now;
  if (gettimeofday(&now, nullptr) != 0) return 0;
  const auto remainder = static_cast<jint>(now.tv_sec % kPeriodSeconds);
  return remainder * kMicrosecondsPerSecond + static_cast<jint>(now.tv_usec);
}
