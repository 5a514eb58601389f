// The bounded line read of linelengths: the pieces that fgets with a buffer
// of kLineBufferSize bytes takes from the same bytes, read in large chunks.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "hit_map.hpp"

namespace linelengths {

constexpr std::size_t kLineBufferSize = 16384;
constexpr std::size_t kPieceSize = kLineBufferSize - 1;
// 112 KiB: the narration's block holds the texts of a whole chunk of long
// lines, handed to the kernel from where they lie, with their fixed texts
// and room for one more piece (a static_assert beside kNarrationBlockSize
// ties the two), so that such a chunk goes in one writev.
constexpr std::size_t kChunkSize = 114688;

// The buffers that hold pieces leave this many bytes behind them, so that
// the start of a piece may be copied as a block of this size, whatever the
// piece's size.
constexpr std::size_t kReadPast = 128;

// The bytes of a chunk are marked in windows of as many map words as a map
// word has bits, so that one word sums up the window's map; the map stays
// small and each window's bytes are still at hand when its pieces are
// taken.
constexpr std::size_t kWindowSize = kWordBits * kWordBits;

// Source is called as source(buffer, size) and returns what read(2) would:
// the number of bytes stored, 0 at the end of the input, or -1 on an error.
//
// Each piece is at most kPieceSize bytes, up to and including a line feed;
// its text ends at its first NUL byte and loses a final line feed. A piece
// within one chunk is used where it lies; only a piece that crosses the end
// of a chunk is gathered in a line buffer, one of two that take turns, so
// that every piece stays where it is until the next call of the source. The
// end of the input and a read error both end the pieces, and nothing is read
// after either; the piece during which an error happens is not given. Each
// byte of a chunk is looked at once, by markHits, which finds the line feeds
// and the NUL bytes together; the pieces are then taken from its map.
template <typename Source>
class LineReader {
 public:
  explicit LineReader(Source source) : source_(source) {}
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Takes the next piece; returns false when there is none.
  bool next(std::string_view& text) {
    if (begin_ == end_ && !fill()) return false;
    const char* const start = begin_;
    const std::size_t available = static_cast<std::size_t>(end_ - begin_);
    const char* nul = nullptr;
    const char* const feedEnd = scan(start + std::min(available, kPieceSize), nul);
    if (feedEnd == nullptr && available < kPieceSize) return gather(text, nul);
    begin_ = feedEnd != nullptr ? feedEnd : start + kPieceSize;
    const char* const textEnd = nul != nullptr ? nul : feedEnd != nullptr ? feedEnd - 1 : begin_;
    text = {start, static_cast<std::size_t>(textEnd - start)};
    return true;
  }

  // Takes the pieces that follow for as long as each is a whole line that
  // lies within the chunk, with no NUL byte, and take accepts it: take is
  // called with each one's text and returns whether it took it. next then
  // gives the pieces from the first one not taken. Meanwhile the reader's
  // state is kept in locals, which the stores that take makes cannot be
  // taken to change, as they can its members: the state of each piece would
  // otherwise be loaded and stored again around them.
  template <typename Take>
  void takeLines(Take take) {
    const char* begin = begin_;
    const char* const end = end_;
    const char* window = window_;
    MapWord summary = summary_;
    for (Hit hit; nextHit(window, summary, hit);) {
      const auto size = static_cast<std::size_t>(hit.at - begin);
      // Rare exits, told so, so that the work of take is built as the
      // path the loop runs (see docs/performance.md).
      if (hit.at >= end || size >= kPieceSize || *hit.at != '\n') [[unlikely]] {
        break;
      }
      if (!take(std::string_view{begin, size})) [[unlikely]] {
        break;
      }
      drop(hit, summary);
      begin = hit.at + 1;
    }
    begin_ = begin;
    window_ = window;
    summary_ = summary;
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
    marked_ = chunk_;
    summary_ = 0;
    return true;
  }

  // Takes the line feeds and NUL bytes that lie before limit, up to the
  // first line feed; returns the place behind that line feed, or null if
  // there is none. nul receives the first NUL byte taken, unless it holds
  // one already. A hit is found and taken without a branch that depends on
  // where it lies: the summary gives its word, the word its byte.
  const char* scan(const char* limit, const char*& nul) {
    for (Hit hit; nextHit(window_, summary_, hit);) {
      if (hit.at >= limit) return nullptr;
      drop(hit, summary_);
      if (*hit.at == '\n') return hit.at + 1;
      if (nul == nullptr) nul = hit.at;
    }
    return nullptr;
  }

  // A hit: its place, its map word and that word without it.
  struct Hit {
    const char* at;
    std::size_t word;
    MapWord rest;
  };

  // Finds the next hit of the chunk, marking the windows that follow when
  // the window at window has none left; returns false when the chunk holds
  // no more. window and summary are the reader's window_ and summary_, or
  // the copies a caller keeps of them in locals, which this keeps in step.
  [[gnu::always_inline]] bool nextHit(const char*& window, MapWord& summary, Hit& hit) {
    if (summary == 0) {
      if (!markHeldWindow()) return false;
      window = window_;
      summary = summary_;
    }
    hit = firstHit(window, summary);
    return true;
  }

  // The first hit that the map of the window at window holds, where
  // summary is not zero.
  Hit firstHit(const char* window, MapWord summary) const {
    const auto word = static_cast<std::size_t>(std::countr_zero(summary));
    const MapWord bits = map_[word];
    // The summary's bit tells that the word holds a hit: its count of
    // trailing zeros needs no test for a word without one.
    if (bits == 0) __builtin_unreachable();
    return {window + word * kWordBits + static_cast<std::size_t>(std::countr_zero(bits)), word,
            bits & (bits - 1)};
  }

  // Clears the hit from the map, and the word's bit from summary with the
  // word's last hit.
  void drop(Hit hit, MapWord& summary) {
    map_[hit.word] = hit.rest;
    // The word's bit is the summary's lowest.
    summary &= summary - MapWord{hit.rest == 0};
  }

  // Maps the next windows of the chunk up to one that holds a hit; returns
  // false if none does. A window without one, most of a long line, is
  // passed over without a look at its map. Behind such a window the rest of
  // the chunk is first looked through with findHits, in one call, which
  // costs less than marking it, and the next window starts at the word that
  // findHits gives: no hit lies before it, and it lies within the data. The
  // map's last word may cover bytes behind the end of the chunk's data, but
  // never behind its buffer; their bits are left as they come, since every
  // limit lies within the data.
  [[gnu::noinline]] bool markHeldWindow() {
    while (marked_ < end_) {
      const std::size_t left = static_cast<std::size_t>(end_ - marked_);
      if (passing_) {
        const std::size_t words = (left + kWordBits - 1) / kWordBits;
        const std::size_t first = findHits(marked_, words);
        passing_ = false;
        if (first == words) break;
        marked_ += first * kWordBits;
        continue;
      }
      const std::size_t size = std::min(left, kWindowSize);
      const char* const window = marked_;
      marked_ += size;
      const MapWord summary = markHits(window, (size + kWordBits - 1) / kWordBits, map_);
      passing_ = summary == 0;
      if (summary != 0) {
        summary_ = summary;
        window_ = window;
        return true;
      }
    }
    marked_ = end_;
    return false;
  }

  // Gathers a piece that crosses the end of the chunk in the next line
  // buffer: first the rest of the chunk, whose first NUL byte, if any, is
  // nul.
  bool gather(std::string_view& text, const char* nul) {
    char* const line = lines_[turn_];
    turn_ ^= 1;
    std::size_t size = 0;
    std::size_t textEnd = kLineBufferSize;
    const char* stop = end_;
    bool fed = false;
    for (;;) {
      const std::size_t part = static_cast<std::size_t>(stop - begin_);
      std::memcpy(line + size, begin_, part);
      if (nul != nullptr && textEnd == kLineBufferSize) {
        textEnd = size + static_cast<std::size_t>(nul - begin_);
      }
      size += part;
      begin_ = stop;
      if (fed || size == kPieceSize) break;
      if (!fill()) {
        if (failed_) return false;
        break;
      }
      const char* const limit =
          begin_ + std::min(static_cast<std::size_t>(end_ - begin_), kPieceSize - size);
      nul = nullptr;
      const char* const feedEnd = scan(limit, nul);
      fed = feedEnd != nullptr;
      stop = fed ? feedEnd : limit;
    }
    if (textEnd == kLineBufferSize) textEnd = fed ? size - 1 : size;
    text = {line, textEnd};
    return true;
  }

  static_assert(kChunkSize % kWindowSize == 0 && kWindowSize % kWordBits == 0);

  Source source_;
  const char* begin_ = chunk_;
  const char* end_ = chunk_;
  bool ended_ = false;
  bool failed_ = false;
  // The map of the window at window_, less the hits already taken; bit i
  // of summary_ is set where its word i still holds one. marked_ is where
  // the next window starts; passing_ tells whether the last window marked
  // held no hit.
  const char* window_ = chunk_;
  const char* marked_ = chunk_;
  bool passing_ = false;
  MapWord summary_ = 0;
  MapWord map_[kWordBits];
  // Its size is a whole number of map words, so marking never reads past it.
  alignas(64) char chunk_[kChunkSize + kReadPast];
  char lines_[2][kLineBufferSize + kReadPast];
  std::size_t turn_ = 0;
};

}  // namespace linelengths
