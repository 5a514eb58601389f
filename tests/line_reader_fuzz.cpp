// Feeds bytes, split into reads of varying sizes and perhaps failing at one
// read, both through linelengths' line reader and through fgets with a
// 16384-byte buffer, and aborts at the first piece where the two differ.
//
// An input is a head of 17 bytes and then the text. The first byte names
// the read that fails (0 for none, else 1 to 9); the next sixteen give eight
// read sizes, used in turn: 1 to 65535 bytes, or 0xFFFF for as many as are
// asked for.
//
// Built with libFuzzer (-DWITH_LIBFUZZER) this is the fuzz target; built
// without, it is a test that runs every boundary case below, or with
// "--write DIR" writes them into DIR, where the fuzzer starts from them.
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "line_reader.hpp"

namespace {

constexpr std::size_t kHeadSize = 17;
constexpr std::size_t kSizes = 8;

// The bytes and how they are delivered, read by read.
struct Delivery {
  std::string_view text;
  std::size_t at = 0;
  unsigned failingRead = 0;
  std::size_t sizes[kSizes] = {};
  unsigned reads = 0;

  ssize_t read(char* buffer, std::size_t size) {
    ++reads;
    if (reads == failingRead) {
      errno = EIO;
      return -1;
    }
    std::size_t count = sizes[(reads - 1) % kSizes];
    if (count > size) count = size;
    if (count > text.size() - at) count = text.size() - at;
    if (count > 0) std::memcpy(buffer, text.data() + at, count);
    at += count;
    return static_cast<ssize_t>(count);
  }
};

Delivery deliveryOf(const std::uint8_t* data, std::size_t size) {
  std::uint8_t head[kHeadSize] = {};
  std::memcpy(head, data, size < kHeadSize ? size : kHeadSize);
  Delivery delivery;
  delivery.failingRead = head[0] % 10u;
  for (std::size_t i = 0; i < kSizes; ++i) {
    const std::size_t code = head[1 + 2 * i] | static_cast<std::size_t>(head[2 + 2 * i]) << 8;
    delivery.sizes[i] = code == 0xFFFF ? linelengths::kChunkSize : 1 + code;
  }
  if (size > kHeadSize) {
    delivery.text = {reinterpret_cast<const char*>(data) + kHeadSize, size - kHeadSize};
  }
  return delivery;
}

// What linelengths did with fgets: the text ends at the first NUL and loses
// a final line feed.
bool referencePiece(std::FILE* stream, char* buffer, std::string_view& text) {
  if (std::fgets(buffer, static_cast<int>(linelengths::kLineBufferSize), stream) == nullptr) {
    return false;
  }
  std::size_t length = std::strlen(buffer);
  if (length > 0 && buffer[length - 1] == '\n') --length;
  text = {buffer, length};
  return true;
}

[[noreturn]] void differ(std::size_t piece, const char* what, std::string_view ours,
                         std::string_view theirs) {
  std::fprintf(stderr, "piece %zu: %s differ: reader %zu bytes, fgets %zu bytes\n", piece, what,
               ours.size(), theirs.size());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Delivery ours = deliveryOf(data, size);
  Delivery theirs = ours;
  auto source = [&ours](char* buffer, std::size_t count) { return ours.read(buffer, count); };
  const auto reader = std::make_unique<linelengths::LineReader<decltype(source)>>(source);

  // Its buffer is the size of the reader's chunks, so that both ask for the
  // same reads.
  const cookie_io_functions_t functions{[](void* cookie, char* buffer, std::size_t count) {
                                          return static_cast<Delivery*>(cookie)->read(buffer,
                                                                                      count);
                                        },
                                        nullptr, nullptr, nullptr};
  std::FILE* const stream = fopencookie(&theirs, "r", functions);
  if (stream == nullptr) std::abort();
  static char streamBuffer[linelengths::kChunkSize];
  std::setvbuf(stream, streamBuffer, _IOFBF, sizeof streamBuffer);
  static char line[linelengths::kLineBufferSize];

  // The pieces are taken as linelengths takes them: by takeLines, as long
  // as it offers them and they are accepted, and then one by next. Some
  // offers are refused, by a pattern that has no period: next must then
  // give the piece refused.
  std::size_t piece = 0;
  std::size_t offers = 0;
  std::string_view theirText;
  const auto theirNext = [&] { return referencePiece(stream, line, theirText); };
  for (;; ++piece) {
    reader->takeLines([&](std::string_view ourText) {
      if (static_cast<std::uint32_t>(++offers * 0x9E3779B9u) >> 29 == 0) return false;
      if (!theirNext()) differ(piece, "ends (offered)", ourText, {});
      if (ourText != theirText) differ(piece, "texts (offered)", ourText, theirText);
      ++piece;
      return true;
    });
    std::string_view ourText;
    const bool ourMore = reader->next(ourText);
    if (ourMore != theirNext()) differ(piece, "ends", ourText, theirText);
    if (!ourMore) break;
    if (ourText != theirText) differ(piece, "texts", ourText, theirText);
  }
  // Nothing more is read once the pieces have ended.
  std::string_view after;
  if (reader->next(after)) differ(0, "pieces after the end", after, {});
  if (reader->failed() != (std::ferror(stream) != 0)) differ(0, "read errors", {}, {});
  if (ours.reads != theirs.reads || ours.at != theirs.at) differ(0, "reads", {}, {});
  std::fclose(stream);
  return 0;
}

#ifndef WITH_LIBFUZZER

namespace {

// Texts at the edges of a piece, of the chunk and of a NUL, each delivered
// whole, in small reads, in reads of awkward sizes and failing early.
std::vector<std::string> boundaryCases() {
  const auto line = [](std::size_t length, bool feed = true) {
    return std::string(length, 'a') + (feed ? "\n" : "");
  };
  std::string shortLines;
  for (int i = 0; shortLines.size() < 2 * linelengths::kChunkSize; ++i) {
    shortLines += line(static_cast<std::size_t>(i % 301));
  }
  // The piece that crosses the end of the first chunk holds two NUL bytes,
  // at 20 and 101 bytes into it, one on either side of that end.
  constexpr std::size_t fillerLines = (linelengths::kChunkSize - 50) / 100;
  static_assert(fillerLines * 100 + 20 < linelengths::kChunkSize &&
                fillerLines * 100 + 101 >= linelengths::kChunkSize);
  std::string nulsAcrossAChunk;
  for (std::size_t i = 0; i < fillerLines; ++i) nulsAcrossAChunk += line(99);
  nulsAcrossAChunk +=
      std::string(20, 'b') + '\0' + std::string(80, 'c') + '\0' + std::string(50, 'd') + '\n';
  // A line feed or a NUL at every place of the map's first two words, the
  // first such byte of its word or behind another one; and at the ends of a
  // window, of a window behind two without a hit, and of a chunk.
  std::vector<std::string> texts;
  for (std::size_t at = 0; at < 2 * linelengths::kWordBits + 2; ++at) {
    texts.push_back(line(at) + "b\n");
    texts.push_back(line(at, false) + '\0' + line(3) + "b\n");
    texts.push_back(line(0).append(line(at)).append("b"));
    texts.push_back(std::string(1, '\0').append(line(at, false)).append(1, '\0').append("b\n"));
  }
  for (const std::size_t end :
       {linelengths::kWindowSize, 3 * linelengths::kWindowSize, linelengths::kChunkSize}) {
    for (std::size_t at = end - 2; at <= end + 1; ++at) {
      texts.push_back(line(at) + "b\n");
      texts.push_back(line(at, false) + '\0' + line(3) + "b\n");
    }
  }
  // A short second read leaves the line feeds of the first one behind the
  // end of its data.
  texts.push_back(std::string(linelengths::kChunkSize, '\n') + line(50, false) + '\0' + "b");
  const std::string fixedTexts[] = {
      "",
      "abc\n\nxy",
      "ab\r\n",
      std::string("ab\0cd\nef\n\0", 10),
      line(16381) + line(16382) + line(16383) + line(16384) + line(16385),
      line(16383, false),
      line(32766) + line(32767) + line(32768) + line(32768, false),
      line(16382) + std::string(1, '\0') + line(40),
      line(70000),
      shortLines,
      nulsAcrossAChunk,
  };
  texts.insert(texts.end(), std::begin(fixedTexts), std::end(fixedTexts));
  const std::string heads[] = {
      std::string(kHeadSize, '\xFF').replace(0, 1, 1, '\0'),
      std::string("\0\0\0\x06\0\xFF\x0F\xFE\x3F\xFF\x3F\0\x40\x01\0\xFE\xFF", kHeadSize),
      std::string("\x03\xFF\x0F\0\x10\xFF\xFF\0\0\x01\0\x02\0\x03\0\x04\0", kHeadSize),
      std::string(kHeadSize, '\xFF').replace(0, 1, 1, '\x01'),
  };
  std::vector<std::string> cases;
  for (const std::string& text : texts) {
    for (const std::string& head : heads) cases.push_back(head + text);
  }
  return cases;
}

// The map of text by a look at each byte.
std::vector<linelengths::MapWord> mapOf(const std::string& text) {
  std::vector<linelengths::MapWord> map(text.size() / linelengths::kWordBits);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || text[i] == '\0') {
      map[i / linelengths::kWordBits] |= linelengths::MapWord{1} << i % linelengths::kWordBits;
    }
  }
  return map;
}

// Whether the way maps text as mapOf does and gives the summary of the
// map, and whether its find stops less than a step before the first hit,
// or at the end if there is none; if not, tells where they differ.
bool marksAlike(const linelengths::hits::Way& way, const std::string& text, const char* what) {
  const char* const name = way.name;
  std::vector<linelengths::MapWord> map(text.size() / linelengths::kWordBits);
  const linelengths::MapWord held = way.mark(text.data(), map.size(), map.data());
  const std::vector<linelengths::MapWord> expected = mapOf(text);
  linelengths::MapWord expectedHeld = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    expectedHeld |= linelengths::MapWord{expected[i] != 0} << i;
  }
  if (held != expectedHeld) {
    std::fprintf(stderr, "%s, %s: gives %#llx, expected %#llx\n", name, what,
                 static_cast<unsigned long long>(held),
                 static_cast<unsigned long long>(expectedHeld));
    return false;
  }
  for (std::size_t i = 0; i < map.size(); ++i) {
    if (map[i] != expected[i]) {
      std::fprintf(stderr, "%s, %s: word %zu is %#llx, expected %#llx\n", name, what, i,
                   static_cast<unsigned long long>(map[i]),
                   static_cast<unsigned long long>(expected[i]));
      return false;
    }
  }
  // The first hit, and the words where find may stop for it.
  std::size_t hit = 0;
  while (hit < map.size() && expected[hit] == 0) ++hit;
  const std::size_t found = way.find(text.data(), map.size());
  const std::size_t lowest =
      hit == map.size() ? hit
                        : hit - std::min(hit, linelengths::kFindStep / linelengths::kWordBits - 1);
  if (found < lowest || found > hit) {
    std::fprintf(stderr, "%s, %s: find gives word %zu, expected %zu to %zu\n", name, what, found,
                 lowest, hit);
    return false;
  }
  return true;
}

// Every way of marking this machine has, against a look at each byte: one
// byte that a line feed or a NUL resembles (bits of theirs, top bit set) at
// every place of two steps of finding and three words more, on a ground of
// other bytes or of hits, and random mixtures of such bytes.
bool markersAgree() {
  const char bytes[] = {'\n', '\0', '\x0B', '\x08', '\x02', '\x01', '\x8A', '\x80', '\x7F', '\xFF'};
  const char grounds[] = {'a', '\n', '\0'};
  constexpr std::size_t kSize = 2 * linelengths::kFindStep + 3 * linelengths::kWordBits;
  bool agree = true;
  for (const linelengths::hits::Way& way : linelengths::hits::ways()) {
    for (const char ground : grounds) {
      for (const char byte : bytes) {
        for (std::size_t at = 0; at < kSize; ++at) {
          std::string text(kSize, ground);
          text[at] = byte;
          char what[64];
          std::snprintf(what, sizeof what, "byte %02x at %zu among %02x", byte & 0xFF, at,
                        ground & 0xFF);
          agree = marksAlike(way, text, what) && agree;
        }
      }
    }
    std::mt19937 generator(25);
    for (int round = 0; round < 200; ++round) {
      std::string text(linelengths::kWindowSize, 'a');
      for (char& c : text) c = bytes[generator() % std::size(bytes)];
      agree = marksAlike(way, text, ("random text " + std::to_string(round)).c_str()) && agree;
    }
  }
  return agree;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc == 1 && !markersAgree()) return 1;
  const std::vector<std::string> cases = boundaryCases();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string& bytes = cases[i];
    if (argc == 3 && std::strcmp(argv[1], "--write") == 0) {
      const std::string path = std::string(argv[2]) + "/boundary-" + std::to_string(i);
      std::FILE* file = std::fopen(path.c_str(), "wb");
      if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
          std::fclose(file) != 0) {
        std::perror(path.c_str());
        return 1;
      }
    } else {
      LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
  }
  std::printf("%zu boundary cases\n", cases.size());
  return 0;
}

#endif
