// Reads and sets the wall clock with a 64-bit time_t, for the VM's checks in
// a userland whose own tools keep a 32-bit one: Debian 11's date fails on
// every date past January 2038. Linked statically, so that it runs on the C
// library of any release; all dates are UTC.
//
//   vm_clock now               microseconds since the epoch
//   vm_clock show              the date and time, as YYYY-MM-DD HH:MM:SS
//   vm_clock set DATE TIME     sets the clock to DATE (YYYY-MM-DD) and TIME
//                              (HH:MM:SS)
//   vm_clock step SECONDS      moves the clock by SECONDS, which may be
//                              negative
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

namespace {

static_assert(sizeof(std::time_t) == 8, "the build gives this program a 64-bit time_t");

namespace chrono = std::chrono;

constexpr std::int64_t kNanosecondsPerMicrosecond = 1000;
constexpr std::int64_t kMicrosecondsPerSecond = 1'000'000;

bool fail(const char* what) {
  std::perror(what);
  return false;
}

bool readClock(timespec& now) {
  return clock_gettime(CLOCK_REALTIME, &now) == 0 || fail("vm_clock: clock_gettime");
}

bool setClock(const timespec& when) {
  return clock_settime(CLOCK_REALTIME, &when) == 0 || fail("vm_clock: clock_settime");
}

bool printMicroseconds() {
  timespec now{};
  if (!readClock(now)) return false;
  std::printf("%lld\n", static_cast<long long>(now.tv_sec * kMicrosecondsPerSecond +
                                               now.tv_nsec / kNanosecondsPerMicrosecond));
  return true;
}

bool printDate() {
  timespec now{};
  if (!readClock(now)) return false;
  const chrono::sys_seconds seconds{chrono::seconds{now.tv_sec}};
  const auto day = chrono::floor<chrono::days>(seconds);
  const chrono::year_month_day date{day};
  const chrono::hh_mm_ss time{seconds - day};
  std::printf("%04d-%02u-%02u %02lld:%02lld:%02lld\n", static_cast<int>(date.year()),
              static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
              static_cast<long long>(time.hours().count()),
              static_cast<long long>(time.minutes().count()),
              static_cast<long long>(time.seconds().count()));
  return true;
}

bool setDate(const char* date, const char* time) {
  int year = 0;
  unsigned month = 0;
  unsigned day = 0;
  int hours = 0;
  int minutes = 0;
  int seconds = 0;
  char rest = 0;
  if (std::sscanf(date, "%d-%u-%u%c", &year, &month, &day, &rest) != 3 ||
      std::sscanf(time, "%d:%d:%d%c", &hours, &minutes, &seconds, &rest) != 3) {
    std::fprintf(stderr, "vm_clock: not a date and time: %s %s\n", date, time);
    return false;
  }
  const chrono::year_month_day parsed{chrono::year{year}, chrono::month{month}, chrono::day{day}};
  if (!parsed.ok() || hours < 0 || hours > 23 || minutes < 0 || minutes > 59 || seconds < 0 ||
      seconds > 59) {
    std::fprintf(stderr, "vm_clock: no such date and time: %s %s\n", date, time);
    return false;
  }
  const auto since = chrono::sys_days{parsed} + chrono::hours{hours} + chrono::minutes{minutes} +
                     chrono::seconds{seconds};
  return setClock({since.time_since_epoch().count(), 0});
}

bool step(const char* text) {
  char* end = nullptr;
  const long long by = std::strtoll(text, &end, 10);
  if (*text == '\0' || *end != '\0') {
    std::fprintf(stderr, "vm_clock: not a number of seconds: %s\n", text);
    return false;
  }
  timespec now{};
  if (!readClock(now)) return false;
  now.tv_sec += by;
  return setClock(now);
}

bool run(int argc, char** argv) {
  const std::string_view command = argc > 1 ? argv[1] : "";
  if (command == "now" && argc == 2) return printMicroseconds();
  if (command == "show" && argc == 2) return printDate();
  if (command == "set" && argc == 4) return setDate(argv[2], argv[3]);
  if (command == "step" && argc == 3) return step(argv[2]);
  std::fputs("usage: vm_clock now | show | set YYYY-MM-DD HH:MM:SS | step SECONDS\n", stderr);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  return run(argc, argv) ? EXIT_SUCCESS : EXIT_FAILURE;
}
