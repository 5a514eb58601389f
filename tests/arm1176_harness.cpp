// Runs the native methods of the JNI libraries built for the oldest 32-bit
// ARM processors on such a processor (qemu-arm -cpu arm1176), with no code
// built for a newer one: Debian's armhf loader and C library are ARMv7
// Thumb-2, so this program is static, starts at its own _start, calls the
// kernel itself and loads each library by hand. It copies the library's
// PT_LOAD segments into memory, applies its relocations and binds its
// imports to stand-ins of its own, which decide what the clock reads and
// what system() returns; then it checks that the native methods give back
// exactly what follows from those. Ends with status 1 on any mismatch.
//   arm1176_harness LIBMICROCLOCK LIBSHELLRUN
#include <elf.h>
#include <jni.h>

#include <cstddef>
#include <cstdint>

namespace {
void say(const char* text);
[[noreturn]] void exitWith(int status);
}  // namespace

// The stack protector's guard and its report, this program's own and the
// libraries' alike.
extern "C" {
std::uintptr_t __stack_chk_guard = 0x6a09e667;
[[noreturn]] void __stack_chk_fail() {
  say("FAIL the stack protector found its guard overwritten\n");
  exitWith(1);
}
}

namespace {

// The kernel's calls on 32-bit ARM (EABI): the number in r7, svc 0.
constexpr long kRead = 3;
constexpr long kWrite = 4;
constexpr long kClose = 6;
constexpr long kMmap2 = 192;
constexpr long kExitGroup = 248;
constexpr long kOpenAt = 322;
constexpr long kClockGettime64 = 403;
constexpr long kCacheFlush = 0x0f0002;
constexpr long kAtCurrentFolder = -100;
constexpr long kProtReadWriteExec = 7;
constexpr long kMapPrivateAnonymous = 0x22;
constexpr int kEnosys = 38;
constexpr int kEperm = 1;
constexpr int kStandardError = 2;

long kernel(long number, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0, long f = 0) {
  register long r0 __asm__("r0") = a;
  register long r1 __asm__("r1") = b;
  register long r2 __asm__("r2") = c;
  register long r3 __asm__("r3") = d;
  register long r4 __asm__("r4") = e;
  register long r5 __asm__("r5") = f;
  register long r7 __asm__("r7") = number;
  __asm__ volatile("svc #0"
                   : "+r"(r0)
                   : "r"(r1), "r"(r2), "r"(r3), "r"(r4), "r"(r5), "r"(r7)
                   : "memory");
  return r0;
}

void exitWith(int status) {
  kernel(kExitGroup, status);
  __builtin_unreachable();
}

bool failed(long result) {
  return result < 0 && result > -4096;
}

std::size_t length(const char* text) {
  std::size_t size = 0;
  while (text[size] != '\0') ++size;
  return size;
}

bool same(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  return *a == *b;
}

void say(const char* text) {
  kernel(kWrite, kStandardError, reinterpret_cast<long>(text), static_cast<long>(length(text)));
}

// Numbers are written in hexadecimal: a decimal 64-bit one would need a
// division helper from the compiler's library, which this program lacks.
void sayHex(std::uint64_t value) {
  char digits[19] = "0x";
  for (int shift = 60, at = 2; shift >= 0; shift -= 4, ++at) {
    digits[at] = "0123456789abcdef"[(value >> shift) & 0xf];
  }
  digits[18] = '\0';
  say(digits);
}

int failures = 0;

void fail(const char* what, const char* detail, const char* more = "") {
  say("FAIL ");
  say(what);
  say(": ");
  say(detail);
  say(more);
  say("\n");
  ++failures;
}

// The stand-ins of the C library that the libraries import, and the world
// they show: what the clock reads and how each way of reading it ends.
struct Timeval64 {
  std::int64_t seconds;
  std::int64_t microseconds;
};
struct Timespec64 {
  std::int64_t seconds;
  std::int64_t nanoseconds;
};
struct Timeval32 {
  std::int32_t seconds;
  std::int32_t microseconds;
};

constexpr unsigned kTime64Call = 1;
constexpr unsigned kSyscallCall = 2;
constexpr unsigned kTime32Call = 4;
constexpr unsigned kWrongCall = 8;

struct World {
  std::int64_t seconds;
  std::int32_t microseconds;
  int time64Status;
  int syscallErrno;  // 0: the system call succeeds
  int time32Status;
  unsigned calls;
} world;
int fakeErrno;

extern "C" int fakeGettimeofday64(Timeval64* now, void*) {
  world.calls |= kTime64Call;
  *now = {world.seconds, world.microseconds};
  return world.time64Status;
}

// syscall() is variadic; its integer arguments come in the same registers.
extern "C" long fakeSyscall(long number, long clock, Timespec64* now) {
  world.calls |= number == kClockGettime64 && clock == 0 ? kSyscallCall : kWrongCall;
  // Nanoseconds past the microsecond, which the reading drops.
  *now = {world.seconds, world.microseconds * std::int64_t{1000} + 999};
  fakeErrno = world.syscallErrno;
  return world.syscallErrno == 0 ? 0 : -1;
}

extern "C" int fakeGettimeofday32(Timeval32* now, void*) {
  world.calls |= kTime32Call;
  *now = {static_cast<std::int32_t>(world.seconds), world.microseconds};
  return world.time32Status;
}

extern "C" int* fakeErrnoLocation() {
  return &fakeErrno;
}

struct Call {
  const char* command;
  int status;
  int calls;
} call;

extern "C" int fakeSystem(const char* command) {
  ++call.calls;
  if (!same(command, call.command)) fail("system", "the command line differs");
  return call.status;
}

struct Binding {
  const char* name;
  std::uintptr_t address;
};
template <typename Target>
Binding bind(const char* name, Target* target) {
  return {name, reinterpret_cast<std::uintptr_t>(target)};
}

// The loading: the whole file is read, its segments are copied into one
// anonymous mapping, and the dynamic section says where the rest lies. A
// linker that aligns segments to 64 KiB in the file, as Debian 13's does,
// makes even a small library larger than that.
constexpr std::size_t kLargestLibrary = 1 << 20;
alignas(8) std::uint8_t file[kLargestLibrary];

struct Library {
  const char* path;
  std::uint8_t* base;
  const Elf32_Sym* symbols;
  const char* names;
  std::size_t symbolCount;
};

bool readFile(const char* path, std::size_t& size) {
  const long fd = kernel(kOpenAt, kAtCurrentFolder, reinterpret_cast<long>(path), 0);
  if (failed(fd)) return false;
  size = 0;
  long got = 0;
  do {
    got = kernel(kRead, fd, reinterpret_cast<long>(file + size),
                 static_cast<long>(kLargestLibrary - size));
    if (got > 0) size += static_cast<std::size_t>(got);
  } while (got > 0 && size < kLargestLibrary);
  return !failed(kernel(kClose, fd)) && got == 0;
}

bool mapSegments(Library& library, const Elf32_Ehdr& header) {
  const auto* segments = reinterpret_cast<const Elf32_Phdr*>(file + header.e_phoff);
  std::uint32_t end = 0;
  for (int i = 0; i < header.e_phnum; ++i) {
    if (segments[i].p_type == PT_LOAD && segments[i].p_vaddr + segments[i].p_memsz > end) {
      end = segments[i].p_vaddr + segments[i].p_memsz;
    }
  }
  const long span = static_cast<long>((end + 0xfff) & ~0xfffu);
  const long base = kernel(kMmap2, 0, span, kProtReadWriteExec, kMapPrivateAnonymous, -1, 0);
  if (failed(base)) return false;
  library.base = reinterpret_cast<std::uint8_t*>(base);
  for (int i = 0; i < header.e_phnum; ++i) {
    if (segments[i].p_type != PT_LOAD) continue;
    for (std::uint32_t at = 0; at < segments[i].p_filesz; ++at) {
      library.base[segments[i].p_vaddr + at] = file[segments[i].p_offset + at];
    }
  }
  // The new code reaches the instruction cache, as on a real processor.
  kernel(kCacheFlush, base, base + span, 0);
  return true;
}

std::uintptr_t imported(const Library& library, const Elf32_Sym& symbol, const char* unbound) {
  // Made here, not as a static table: nothing runs this program's static
  // initializers.
  const Binding bindings[] = {
      bind("__gettimeofday64", fakeGettimeofday64),
      bind("gettimeofday", fakeGettimeofday32),
      bind("syscall", fakeSyscall),
      bind("__errno_location", fakeErrnoLocation),
      bind("__stack_chk_guard", &__stack_chk_guard),
      bind("__stack_chk_fail", __stack_chk_fail),
      bind("system", fakeSystem),
  };
  const char* name = library.names + symbol.st_name;
  if (!same(name, unbound)) {
    for (const Binding& binding : bindings) {
      if (same(name, binding.name)) return binding.address;
    }
  }
  if (ELF32_ST_BIND(symbol.st_info) != STB_WEAK) {
    fail(library.path, "imports a symbol this program does not provide: ", name);
  }
  return 0;
}

std::uintptr_t symbolAddress(const Library& library, const Elf32_Sym& symbol, const char* unbound) {
  if (symbol.st_shndx == SHN_UNDEF) return imported(library, symbol, unbound);
  return reinterpret_cast<std::uintptr_t>(library.base) + symbol.st_value;
}

void relocate(const Library& library, const Elf32_Rel* relocations, std::uint32_t size,
              const char* unbound) {
  for (std::uint32_t i = 0; i < size / sizeof(Elf32_Rel); ++i) {
    const Elf32_Rel& relocation = relocations[i];
    auto* where = reinterpret_cast<std::uintptr_t*>(library.base + relocation.r_offset);
    const std::uint32_t index = ELF32_R_SYM(relocation.r_info);
    const std::uintptr_t address =
        index == 0 ? 0 : symbolAddress(library, library.symbols[index], unbound);
    switch (ELF32_R_TYPE(relocation.r_info)) {
      case R_ARM_RELATIVE:
        *where += reinterpret_cast<std::uintptr_t>(library.base);
        break;
      case R_ARM_ABS32:
        *where += address;
        break;
      case R_ARM_GLOB_DAT:
      case R_ARM_JUMP_SLOT:
        *where = address;
        break;
      default:
        fail(library.path, "has a relocation of a type this program does not apply");
    }
  }
}

// Reads the dynamic section and applies the relocations. A library that has
// code to run when it is loaded fails: this program would not run it.
bool link(Library& library, const Elf32_Ehdr& header, const char* unbound) {
  const auto* segments = reinterpret_cast<const Elf32_Phdr*>(file + header.e_phoff);
  const Elf32_Dyn* dynamic = nullptr;
  for (int i = 0; i < header.e_phnum; ++i) {
    if (segments[i].p_type == PT_DYNAMIC) {
      dynamic = reinterpret_cast<const Elf32_Dyn*>(library.base + segments[i].p_vaddr);
    }
  }
  if (dynamic == nullptr) return false;
  const Elf32_Rel* relocations = nullptr;
  const Elf32_Rel* pltRelocations = nullptr;
  std::uint32_t relocationsSize = 0;
  std::uint32_t pltSize = 0;
  for (; dynamic->d_tag != DT_NULL; ++dynamic) {
    std::uint8_t* place = library.base + dynamic->d_un.d_ptr;
    switch (dynamic->d_tag) {
      case DT_SYMTAB:
        library.symbols = reinterpret_cast<const Elf32_Sym*>(place);
        break;
      case DT_STRTAB:
        library.names = reinterpret_cast<const char*>(place);
        break;
      case DT_REL:
        relocations = reinterpret_cast<const Elf32_Rel*>(place);
        break;
      case DT_RELSZ:
        relocationsSize = dynamic->d_un.d_val;
        break;
      case DT_JMPREL:
        pltRelocations = reinterpret_cast<const Elf32_Rel*>(place);
        break;
      case DT_PLTRELSZ:
        pltSize = dynamic->d_un.d_val;
        break;
      case DT_PLTREL:
        if (dynamic->d_un.d_val != DT_REL) return false;
        break;
      case DT_RELA:
      case DT_INIT:
      case DT_INIT_ARRAY:
      case DT_PREINIT_ARRAY:
      case DT_TEXTREL:
        return false;
      default:
        break;
    }
  }
  if (library.symbols == nullptr || library.names == nullptr) return false;
  relocate(library, relocations, relocationsSize, unbound);
  relocate(library, pltRelocations, pltSize, unbound);
  return true;
}

// The address of the function the library exports as NAME, or 0. The
// number of dynamic symbols comes from the section headers.
std::uintptr_t exported(Library& library, const Elf32_Ehdr& header, const char* name) {
  const auto* sections = reinterpret_cast<const Elf32_Shdr*>(file + header.e_shoff);
  for (int i = 0; i < header.e_shnum; ++i) {
    if (sections[i].sh_type == SHT_DYNSYM)
      library.symbolCount = sections[i].sh_size / sizeof(Elf32_Sym);
  }
  for (std::size_t i = 0; i < library.symbolCount; ++i) {
    const Elf32_Sym& symbol = library.symbols[i];
    if (symbol.st_shndx != SHN_UNDEF && ELF32_ST_TYPE(symbol.st_info) == STT_FUNC &&
        same(library.names + symbol.st_name, name)) {
      return reinterpret_cast<std::uintptr_t>(library.base) + symbol.st_value;
    }
  }
  return 0;
}

// Loads the library at PATH, its import UNBOUND left null as on a C library
// without it, and gives the address of its function NAME, or 0.
std::uintptr_t load(const char* path, const char* name, const char* unbound = "") {
  Library library{path, nullptr, nullptr, nullptr, 0};
  std::size_t size = 0;
  if (!readFile(path, size) || size < sizeof(Elf32_Ehdr)) {
    fail(path, "cannot be read");
    return 0;
  }
  const auto& header = *reinterpret_cast<const Elf32_Ehdr*>(file);
  if (header.e_ident[EI_MAG0] != ELFMAG0 || header.e_ident[EI_MAG1] != ELFMAG1 ||
      header.e_ident[EI_MAG2] != ELFMAG2 || header.e_ident[EI_MAG3] != ELFMAG3 ||
      header.e_ident[EI_CLASS] != ELFCLASS32 || header.e_type != ET_DYN ||
      header.e_machine != EM_ARM) {
    fail(path, "is not a 32-bit ARM shared library");
    return 0;
  }
  if (!mapSegments(library, header)) {
    fail(path, "cannot be mapped");
    return 0;
  }
  if (!link(library, header, unbound)) {
    fail(path, "has a dynamic section this program cannot link (or code to run on loading)");
    return 0;
  }
  const std::uintptr_t function = exported(library, header, name);
  if (function == 0) fail(path, "does not export its native method");
  return function;
}

// The clock: each reading is a time whose seconds are THOUSANDS * 1000 +
// REMAINDER (the remainder with the sign of the seconds), read through each
// way the library may take, and must come back as REMAINDER * 10^6 +
// MICROSECONDS.
using GetTime = jlong(JNIEnv*, jobject);

struct Reading {
  std::int64_t thousands;
  std::int32_t remainder;
  std::int32_t microseconds;
  const char* what;
};
constexpr Reading kReadings[] = {
    {0, 0, 0, "the epoch"},
    {1'767'225, 600, 123'456, "2026"},
    {2'147'483, 647, 999'999, "the last second of a 32-bit time_t"},
    {2'147'483, 648, 1, "the first second after it"},
    {4'294'967, 296, 500'000, "2^32 s"},
    {9'223'372'036'854'775, 807, 999'999, "the largest 64-bit time_t"},
    {-1, -1, 500'000, "1001 s before the epoch"},
    {0, -1, 999'999, "the last second before the epoch"},
    {-9'223'372'036'854'775, -808, 0, "the smallest 64-bit time_t"},
};

// The ways of reading the clock: glibc's 64-bit gettimeofday where it has
// one; else the 64-bit system call; else, on a kernel without that call, the
// 32-bit gettimeofday.
struct Way {
  const char* name;
  bool withTime64;
  int syscallErrno;
  unsigned calls;
};
constexpr Way kWays[] = {
    {"__gettimeofday64", true, 0, kTime64Call},
    {"clock_gettime64", false, 0, kSyscallCall},
    {"32-bit gettimeofday", false, kEnosys, kSyscallCall | kTime32Call},
};

// The failures, each of which reads as 0.
struct Failure {
  const char* name;
  bool withTime64;
  int time64Status;
  int syscallErrno;
  int time32Status;
  unsigned calls;
};
constexpr Failure kFailures[] = {
    {"__gettimeofday64 fails", true, -1, 0, 0, kTime64Call},
    {"clock_gettime64 is refused", false, 0, kEperm, 0, kSyscallCall},
    {"clock_gettime64 is missing and gettimeofday fails", false, 0, kEnosys, -1,
     kSyscallCall | kTime32Call},
};

void expectReading(GetTime* getTime, const char* way, const char* what, jlong expected,
                   unsigned calls) {
  world.calls = 0;
  const jlong got = getTime(nullptr, nullptr);
  if (got != expected || world.calls != calls) {
    fail(way, what);
    say("  got ");
    sayHex(static_cast<std::uint64_t>(got));
    say(" after calls ");
    sayHex(world.calls);
    say(", expected ");
    sayHex(static_cast<std::uint64_t>(expected));
    say(" after calls ");
    sayHex(calls);
    say("\n");
  }
}

void checkClock(const char* path) {
  GetTime* withTime64 = reinterpret_cast<GetTime*>(
      load(path, "Java_jni_precisionclock_PrecisionChronometer_getTime"));
  GetTime* withoutTime64 = reinterpret_cast<GetTime*>(
      load(path, "Java_jni_precisionclock_PrecisionChronometer_getTime", "__gettimeofday64"));
  if (withTime64 == nullptr || withoutTime64 == nullptr) return;
  for (const Way& way : kWays) {
    for (const Reading& reading : kReadings) {
      world = {reading.thousands * 1000 + reading.remainder,
               reading.microseconds,
               0,
               way.syscallErrno,
               0,
               0};
      if ((way.calls & kTime32Call) != 0 &&
          world.seconds != static_cast<std::int32_t>(world.seconds)) {
        continue;
      }
      expectReading(way.withTime64 ? withTime64 : withoutTime64, way.name, reading.what,
                    jlong{reading.remainder} * 1'000'000 + reading.microseconds, way.calls);
    }
  }
  for (const Failure& failure : kFailures) {
    world = {1'767'225'600,        123'456, failure.time64Status, failure.syscallErrno,
             failure.time32Status, 0};
    expectReading(failure.withTime64 ? withTime64 : withoutTime64, failure.name, "reads as 0", 0,
                  failure.calls);
  }
}

// The shell: each command line reaches system() byte for byte, and its
// status comes back unchanged; the string's bytes are given back.
using Exec = jint(JNIEnv*, jobject, jstring);

struct FakeString {
  const char* bytes;
  bool refused;  // GetStringUTFChars fails, as when memory runs out
} string;
int taken;
int released;

const char* JNICALL getStringUtfChars(JNIEnv*, jstring text, jboolean* isCopy) {
  if (isCopy != nullptr) *isCopy = JNI_FALSE;
  if (reinterpret_cast<FakeString*>(text) != &string) fail("GetStringUTFChars", "another string");
  if (string.refused) return nullptr;
  ++taken;
  return string.bytes;
}

void JNICALL releaseStringUtfChars(JNIEnv*, jstring text, const char* chars) {
  if (reinterpret_cast<FakeString*>(text) != &string || chars != string.bytes) {
    fail("ReleaseStringUTFChars", "gives back what it was not given");
  }
  ++released;
}

JNINativeInterface_ functions;

struct Command {
  const char* line;
  int status;
};
constexpr Command kCommands[] = {
    {"true", 0},
    {"exit 3", 3 << 8},
    {"kill -9 $$", 9},
    {"printf 'sa\xC3\xAD"
     "da \xC0\x80 \xED\xA0\x80\xED\xB0\x80'",
     0},
    {"/no/such/program", 127 << 8},
    {"", -1},
};

void expectExec(Exec* exec, const char* what, jstring command, int status, int calls,
                int takenAndReleased) {
  JNIEnv env;
  env.functions = &functions;
  call = {string.bytes, status, 0};
  taken = 0;
  released = 0;
  const jint got = exec(&env, nullptr, command);
  if (got != status || call.calls != calls || taken != takenAndReleased ||
      released != takenAndReleased) {
    fail("exec", what);
    say("  got status ");
    sayHex(static_cast<std::uint32_t>(got));
    say(" after system(), GetStringUTFChars, ReleaseStringUTFChars: ");
    sayHex(static_cast<std::uint32_t>(call.calls << 8 | taken << 4 | released));
    say(", expected ");
    sayHex(static_cast<std::uint32_t>(status));
    say(" after ");
    sayHex(static_cast<std::uint32_t>(calls << 8 | takenAndReleased << 4 | takenAndReleased));
    say("\n");
  }
}

void checkShell(const char* path) {
  Exec* exec = reinterpret_cast<Exec*>(load(path, "Java_jni_systemexec_SystemExec_exec"));
  if (exec == nullptr) return;
  functions.GetStringUTFChars = getStringUtfChars;
  functions.ReleaseStringUTFChars = releaseStringUtfChars;
  const auto command = reinterpret_cast<jstring>(&string);
  for (const Command& each : kCommands) {
    string = {each.line, false};
    expectExec(exec, each.line, command, each.status, 1, 1);
  }
  constexpr int kNotRun = -1;
  string = {"true", true};
  expectExec(exec, "a string whose bytes cannot be had", command, kNotRun, 0, 0);
  string = {"true", false};
  expectExec(exec, "no string", nullptr, kNotRun, 0, 0);
}

int run(int argc, char** argv) {
  if (argc != 3) {
    say("usage: arm1176_harness LIBMICROCLOCK LIBSHELLRUN\n");
    return 2;
  }
  checkClock(argv[1]);
  checkShell(argv[2]);
  return failures == 0 ? 0 : 1;
}

}  // namespace

extern "C" [[noreturn]] void start(long* stack) {
  exitWith(run(static_cast<int>(stack[0]), reinterpret_cast<char**>(stack + 1)));
}

// The kernel starts the program with argc at the stack pointer, the
// arguments above it.
__asm__(R"(
  .text
  .global _start
  .type _start, %function
_start:
  mov r0, sp
  bic sp, sp, #7
  bl start
)");
