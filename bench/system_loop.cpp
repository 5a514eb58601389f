// The floor for a shell command run from native code: system("true") in a
// loop. Prints the mean microseconds per call.
#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[]) {
  const long calls = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000;
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < calls; ++i) {
    if (std::system("true") != 0) return 1;
  }
  const std::chrono::duration<double, std::micro> elapsed =
      std::chrono::steady_clock::now() - start;
  std::printf("%.1f\n", elapsed.count() / static_cast<double>(calls));
  return 0;
}
