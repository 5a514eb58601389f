// The floor under linelengths' own work: reads a file with read(2) in the
// chunks linelengths reads it in and finds every line feed with memchr,
// writing nothing but their number. What linelengths takes beyond it is
// the cost of its pieces, counts and narration.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "line_reader.hpp"

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fputs("usage: line_floor FILE\n", stderr);
    return 2;
  }
  const int input = open(argv[1], O_RDONLY);
  if (input < 0) {
    std::perror(argv[1]);
    return 1;
  }
  static char chunk[linelengths::kChunkSize];
  unsigned long long feeds = 0;
  ssize_t got;
  while ((got = read(input, chunk, sizeof chunk)) > 0) {
    const char* const end = chunk + got;
    for (const char* at = chunk; (at = static_cast<const char*>(std::memchr(
                                      at, '\n', static_cast<std::size_t>(end - at)))) != nullptr;
         ++at) {
      ++feeds;
    }
  }
  if (got < 0) {
    std::perror(argv[1]);
    return 1;
  }
  std::printf("%llu\n", feeds);
  return 0;
}
