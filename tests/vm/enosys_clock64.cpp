// Runs a command as on a kernel older than Linux 5.1, which lacks the 64-bit
// clock_gettime system call of 32-bit systems: a seccomp filter, which the
// command and its children inherit, answers ENOSYS for that call alone.
// Linked statically, so that it runs on the C library of any release.
//
//   enosys_clock64 COMMAND [ARGUMENT]...
//
// Before the exec it makes the call itself and fails, with status 125, unless
// the filter answered ENOSYS; a failed exec ends with status 127.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>

namespace {

#if defined(__i386__)
constexpr std::uint32_t kArchitecture = AUDIT_ARCH_I386;
#elif defined(__arm__)
constexpr std::uint32_t kArchitecture = AUDIT_ARCH_ARM;
#else
#error "the 64-bit clock_gettime call is one of 32-bit systems"
#endif

constexpr int kFilterFailed = 125;
constexpr int kExecFailed = 127;

// The filter looks at the call's number only for this build's own
// architecture, whose numbers the headers give.
bool answerEnosysForClockGettime64() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArchitecture, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clock_gettime64, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Whether the 64-bit call now fails with ENOSYS.
bool clockGettime64Refused() {
  struct {
    std::int64_t seconds;
    std::int64_t nanoseconds;
  } now{};
  return syscall(__NR_clock_gettime64, CLOCK_REALTIME, &now) == -1 && errno == ENOSYS;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: enosys_clock64 COMMAND [ARGUMENT]...\n", stderr);
    return kFilterFailed;
  }
  if (!answerEnosysForClockGettime64()) {
    std::fprintf(stderr, "enosys_clock64: cannot install the filter: %s\n", std::strerror(errno));
    return kFilterFailed;
  }
  if (!clockGettime64Refused()) {
    std::fputs("enosys_clock64: clock_gettime64 does not fail with ENOSYS under the filter\n",
               stderr);
    return kFilterFailed;
  }
  execvp(argv[1], argv + 1);
  std::fprintf(stderr, "enosys_clock64: cannot run %s: %s\n", argv[1], std::strerror(errno));
  return kExecFailed;
}
