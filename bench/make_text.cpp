// Writes a text of about the given size for the benchmarks: lines of 0 to
// 300 bytes ("short"), or with every tenth line 16384 to 65535 bytes long
// ("long"). The generator starts from a fixed state, so every run writes the
// same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

int main(int argc, char* argv[]) {
  if (argc != 4 || (std::strcmp(argv[2], "short") != 0 && std::strcmp(argv[2], "long") != 0)) {
    std::fprintf(stderr, "usage: %s BYTES short|long OUTPUT\n", argv[0]);
    return 1;
  }
  const unsigned long long size = std::strtoull(argv[1], nullptr, 10);
  const bool longLines = std::strcmp(argv[2], "long") == 0;
  std::FILE* out = std::fopen(argv[3], "wb");
  if (out == nullptr) {
    std::perror(argv[3]);
    return 1;
  }
  // Raw engine output only: the distributions of the standard library may
  // differ between implementations, the engine may not.
  std::mt19937 engine(12345);
  const char letters[] =
      "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ,.;0123456789\t\xE3\xE7";
  std::string line;
  unsigned long long written = 0;
  const auto draw = [&engine](std::uint32_t bound) {
    return static_cast<std::uint32_t>(engine() % bound);
  };
  for (unsigned long long number = 0; written < size; ++number) {
    const std::uint32_t length = longLines && number % 10 == 9 ? 16384 + draw(49152) : draw(301);
    line.clear();
    for (std::uint32_t i = 0; i < length; ++i) line += letters[draw(sizeof letters - 1)];
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), out);
    written += line.size();
  }
  if (std::fclose(out) != 0) {
    std::perror(argv[3]);
    return 1;
  }
  return 0;
}
