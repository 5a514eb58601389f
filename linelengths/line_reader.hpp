// The bounded line read of linelengths: the pieces that fgets with a buffer
// of kLineBufferSize bytes takes from the same bytes, read in large chunks.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace linelengths {

constexpr std::size_t kLineBufferSize = 16384;
constexpr std::size_t kPieceSize = kLineBufferSize - 1;
constexpr std::size_t kChunkSize = 131072;

// Source is called as source(buffer, size) and returns what read(2) would:
// the number of bytes stored, 0 at the end of the input, or -1 on an error.
//
// Each piece is at most kPieceSize bytes, up to and including a line feed;
// its text ends at its first NUL byte and loses a final line feed. A piece
// within one chunk is used where it lies; only a piece that crosses the end
// of a chunk is gathered in the line buffer. The end of the input and a read
// error both end the pieces, and nothing is read after either; the piece
// during which an error happens is not given. The chunk is searched once for
// its first NUL byte, and again only behind a piece that held one.
template <typename Source>
class LineReader {
 public:
  explicit LineReader(Source source) : source_(source) {}
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Takes the next piece; returns false when there is none.
  bool next(std::string_view& text) {
    if (begin_ == end_ && !fill()) return false;
    const std::size_t available = static_cast<std::size_t>(end_ - begin_);
    const char* const feed =
        static_cast<const char*>(std::memchr(begin_, '\n', std::min(available, kPieceSize)));
    if (feed != nullptr || available >= kPieceSize) {
      const char* const start = begin_;
      const char* const stop = feed != nullptr ? feed + 1 : begin_ + kPieceSize;
      const std::size_t textEnd = take(stop);
      text = textOf(start, static_cast<std::size_t>(stop - start), textEnd);
      return true;
    }
    return gather(text);
  }

  // Whether the pieces ended on a read error.
  bool failed() const { return failed_; }

 private:
  // Reads the next chunk; returns false at the end of the input or on an
  // error, after which it reads no more.
  bool fill() {
    if (ended_) return false;
    const ssize_t got = source_(chunk_, kChunkSize);
    if (got <= 0) {
      ended_ = true;
      failed_ = got < 0;
      return false;
    }
    begin_ = chunk_;
    end_ = chunk_ + got;
    findNul();
    return true;
  }

  void findNul() {
    const void* const found = std::memchr(begin_, '\0', static_cast<std::size_t>(end_ - begin_));
    nul_ = found != nullptr ? static_cast<const char*>(found) : end_;
  }

  // Consumes the chunk's bytes up to stop; returns the offset from the old
  // start at which the text ends, or the length taken if no NUL is in them.
  std::size_t take(const char* stop) {
    const char* const start = begin_;
    begin_ = stop;
    if (nul_ >= stop) return static_cast<std::size_t>(stop - start);
    const std::size_t textEnd = static_cast<std::size_t>(nul_ - start);
    findNul();
    return textEnd;
  }

  // The text of a piece of size bytes at start whose first NUL, if any, is
  // at textEnd: a final line feed is dropped only when no NUL came first.
  static std::string_view textOf(const char* start, std::size_t size, std::size_t textEnd) {
    if (textEnd == size && start[size - 1] == '\n') --textEnd;
    return {start, textEnd};
  }

  // Gathers a piece that crosses the end of the chunk in the line buffer.
  bool gather(std::string_view& text) {
    std::size_t size = 0;
    std::size_t textEnd = kLineBufferSize;
    for (;;) {
      const std::size_t available = static_cast<std::size_t>(end_ - begin_);
      const std::size_t room = kPieceSize - size;
      const char* const feed =
          static_cast<const char*>(std::memchr(begin_, '\n', std::min(available, room)));
      const char* const stop =
          feed != nullptr ? feed + 1
                          : begin_ + static_cast<std::ptrdiff_t>(std::min(available, room));
      const std::size_t part = static_cast<std::size_t>(stop - begin_);
      std::memcpy(line_ + size, begin_, part);
      const std::size_t partText = take(stop);
      if (textEnd == kLineBufferSize && partText < part) textEnd = size + partText;
      size += part;
      if (feed != nullptr || size == kPieceSize) break;
      if (!fill()) {
        if (failed_) return false;
        break;
      }
    }
    text = textOf(line_, size, std::min(textEnd, size));
    return true;
  }

  Source source_;
  const char* begin_ = chunk_;
  const char* end_ = chunk_;
  // The first NUL byte at or after begin_, or end_ if there is none.
  const char* nul_ = chunk_;
  bool ended_ = false;
  bool failed_ = false;
  char chunk_[kChunkSize];
  char line_[kLineBufferSize];
};

}  // namespace linelengths
