// The one pass of linelengths over each chunk it reads: a map with one bit
// for every byte, set where the byte is a line feed or a NUL. The pieces are
// then found in the map, a machine word at a time, with no call per line.
#pragma once

#include <array>
#include <bit>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif
// NEON's intrinsics take the vector registers as arguments, which 32-bit
// ARM's soft-float calling convention (Debian's armel) does without: there,
// the portable way scans alone.
#if defined(__aarch64__) || (defined(__arm__) && defined(__ARM_PCS_VFP))
#define LINELENGTHS_HAS_NEON 1
#include <arm_neon.h>
#endif
#if defined(LINELENGTHS_HAS_NEON) && !defined(__aarch64__)
#include <sys/auxv.h>
#endif

namespace linelengths {

using MapWord = std::size_t;
constexpr std::size_t kWordBits = sizeof(MapWord) * CHAR_BIT;

// Fills words words of map, at most kWordBits: bit j of map[i] tells
// whether byte i * kWordBits + j of bytes is a line feed or a NUL. All
// words * kWordBits bytes are read. Returns the map's summary: bit i is set
// where map[i] is not zero, so that the reader finds the next word that
// holds a hit in one step, without a branch per empty word.
using MarkHits = MapWord (*)(const char* bytes, std::size_t words, MapWord* map);

// Looks through the same bytes for a line feed or a NUL, without making a
// map, which costs less, and stops at the first step that holds one.
// Returns a word no hit lies before and less than a step of kFindStep bytes
// before the first hit, or words if there is no hit; the reader marks from
// that word on.
using FindHits = std::size_t (*)(const char* bytes, std::size_t words);

// A whole number of map words on every machine.
constexpr std::size_t kFindStep = 256;

namespace hits {

// Eight bytes (four on a 32-bit machine) at a time, without vectors: a byte
// that is zero keeps its top bit clear through the sum and the or below,
// and no sum carries into the next byte. Returns the word of the bytes at
// at with the top bit of each line feed and NUL set, and no other bit.
inline MapWord portableTops(const char* at) {
  constexpr MapWord kOnes = ~MapWord{0} / 0xFF;
  constexpr MapWord kLow7 = kOnes * 0x7F;
  MapWord x;
  std::memcpy(&x, at, sizeof x);
  const MapWord feeds = x ^ (kOnes * '\n');
  const MapWord kept = (((x & kLow7) + kLow7) | x) & (((feeds & kLow7) + kLow7) | feeds);
  return ~kept & ~kLow7;
}

// Bit i of the result is set where map[i], for i from from up to words,
// is not zero: the summary that MarkHits returns. The vector ways compare
// the words of a vector with zero at once, and take the words that remain
// so.
inline MapWord summaryOf(const MapWord* map, std::size_t from, std::size_t words) {
  MapWord summary = 0;
  for (std::size_t i = from; i < words; ++i) summary |= MapWord{map[i] != 0} << i;
  return summary;
}

inline MapWord markPortable(const char* bytes, std::size_t words, MapWord* map) {
  constexpr std::size_t kBytes = sizeof(MapWord);
  // Moves the top bit of byte k to bit k: see the sum of shifted copies.
  constexpr MapWord kGather = [] {
    MapWord sum = 0;
    for (std::size_t i = 0; i < kBytes; ++i) sum |= MapWord{1} << (7 * i + 7);
    return sum;
  }();
  for (std::size_t i = 0; i < words; ++i) {
    MapWord word = 0;
    for (std::size_t k = 0; k < CHAR_BIT; ++k) {
      const char* const at = bytes + (i * CHAR_BIT + k) * kBytes;
      MapWord bits = 0;
      if constexpr (std::endian::native == std::endian::little) {
        bits = ((portableTops(at) >> 7) * kGather) >> (7 * kBytes);
      } else {
        for (std::size_t b = 0; b < kBytes; ++b) {
          bits |= static_cast<MapWord>(at[b] == '\n' || at[b] == '\0') << b;
        }
      }
      word |= bits << (k * kBytes);
    }
    map[i] = word;
  }
  return summaryOf(map, 0, words);
}

// The tops of the bytes tell whether there is a hit in either byte order.
// It looks at one map word at a time, a step smaller than kFindStep.
inline std::size_t findPortable(const char* bytes, std::size_t words) {
  for (std::size_t i = 0; i < words; ++i) {
    MapWord tops = 0;
    for (std::size_t k = 0; k < CHAR_BIT; ++k) {
      tops |= portableTops(bytes + (i * CHAR_BIT + k) * sizeof(MapWord));
    }
    if (tops != 0) return i;
  }
  return words;
}

#if defined(__x86_64__) || defined(__i386__)
// Sixteen bytes a vector, where the processor has SSE2: every x86-64 one,
// and most i386 ones. Each byte of the result is all ones where the byte at
// at is a line feed or a NUL.
__attribute__((target("sse2"))) inline __m128i sse2Hits(const char* at) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  return _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')),
                      _mm_cmpeq_epi8(v, _mm_setzero_si128()));
}

__attribute__((target("sse2"))) inline MapWord summarySse2(const MapWord* map, std::size_t words) {
  constexpr std::size_t kPerVector = 16 / sizeof(MapWord);
  MapWord summary = 0;
  std::size_t i = 0;
  for (; i + kPerVector <= words; i += kPerVector) {
    __m128i zero = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(map + i)),
                                   _mm_setzero_si128());
    unsigned empty = 0;
    if constexpr (sizeof(MapWord) == 8) {
      // A word is zero where both its halves are.
      zero = _mm_and_si128(zero, _mm_shuffle_epi32(zero, 0xB1));
      empty = static_cast<unsigned>(_mm_movemask_pd(_mm_castsi128_pd(zero)));
    } else {
      empty = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(zero)));
    }
    summary |= MapWord{~empty & ((1u << kPerVector) - 1)} << i;
  }
  return summary | summaryOf(map, i, words);
}

__attribute__((target("sse2"))) inline MapWord markSse2(const char* bytes, std::size_t words,
                                                        MapWord* map) {
#pragma GCC unroll 4
  for (std::size_t i = 0; i < words; ++i) {
    MapWord word = 0;
    for (std::size_t k = 0; k < kWordBits / 16; ++k) {
      const __m128i hit = sse2Hits(bytes + i * kWordBits + k * 16);
      word |= static_cast<MapWord>(static_cast<unsigned>(_mm_movemask_epi8(hit))) << (k * 16);
    }
    map[i] = word;
  }
  return summarySse2(map, words);
}

// The hits of a step are or'ed together and looked at once.
__attribute__((target("sse2"))) inline std::size_t findSse2(const char* bytes, std::size_t words) {
  const std::size_t size = words * kWordBits;
  std::size_t at = 0;
  for (; at + kFindStep <= size; at += kFindStep) {
    __m128i found = sse2Hits(bytes + at);
#pragma GCC unroll 16
    for (std::size_t k = 16; k < kFindStep; k += 16) {
      found = _mm_or_si128(found, sse2Hits(bytes + at + k));
    }
    if (_mm_movemask_epi8(found) != 0) return at / kWordBits;
  }
  __m128i found = _mm_setzero_si128();
  for (std::size_t k = at; k < size; k += 16) found = _mm_or_si128(found, sse2Hits(bytes + k));
  return _mm_movemask_epi8(found) != 0 ? at / kWordBits : words;
}

// Thirty-two bytes a vector, where the processor has AVX2, in two steps
// rather than three: a byte's low four bits pick an entry of kPicked, which
// equals the byte only where it is a line feed or a NUL. The shuffle gives 0
// for a byte whose top bit is set, and every other entry has its top bit
// set.
__attribute__((target("avx2"))) inline __m256i avx2Hits(const char* at) {
  static constexpr std::int8_t kPicked[16] = {0,  -1, -1,   -1, -1, -1, -1, -1,
                                              -1, -1, '\n', -1, -1, -1, -1, -1};
  const __m256i picked =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(kPicked)));
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  return _mm256_cmpeq_epi8(_mm256_shuffle_epi8(picked, v), v);
}

__attribute__((target("avx2"))) inline MapWord summaryAvx2(const MapWord* map, std::size_t words) {
  constexpr std::size_t kPerVector = 32 / sizeof(MapWord);
  MapWord summary = 0;
  std::size_t i = 0;
  for (; i + kPerVector <= words; i += kPerVector) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(map + i));
    unsigned empty = 0;
    if constexpr (sizeof(MapWord) == 8) {
      const __m256i zero = _mm256_cmpeq_epi64(v, _mm256_setzero_si256());
      empty = static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(zero)));
    } else {
      const __m256i zero = _mm256_cmpeq_epi32(v, _mm256_setzero_si256());
      empty = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(zero)));
    }
    summary |= MapWord{~empty & ((1u << kPerVector) - 1)} << i;
  }
  return summary | summaryOf(map, i, words);
}

__attribute__((target("avx2"))) inline MapWord markAvx2(const char* bytes, std::size_t words,
                                                        MapWord* map) {
#pragma GCC unroll 4
  for (std::size_t i = 0; i < words; ++i, bytes += kWordBits) {
    MapWord word = 0;
    for (std::size_t k = 0; k < kWordBits / 32; ++k) {
      const __m256i hit = avx2Hits(bytes + k * 32);
      word |= static_cast<MapWord>(static_cast<unsigned>(_mm256_movemask_epi8(hit))) << (k * 32);
    }
    map[i] = word;
  }
  return summaryAvx2(map, words);
}

__attribute__((target("avx2"))) inline std::size_t findAvx2(const char* bytes, std::size_t words) {
  const std::size_t size = words * kWordBits;
  std::size_t at = 0;
  for (; at + kFindStep <= size; at += kFindStep) {
    __m256i found = avx2Hits(bytes + at);
#pragma GCC unroll 8
    for (std::size_t k = 32; k < kFindStep; k += 32) {
      found = _mm256_or_si256(found, avx2Hits(bytes + at + k));
    }
    if (_mm256_testz_si256(found, found) == 0) return at / kWordBits;
  }
  __m256i found = _mm256_setzero_si256();
  for (std::size_t k = at; k < size; k += 32) found = _mm256_or_si256(found, avx2Hits(bytes + k));
  return _mm256_testz_si256(found, found) == 0 ? at / kWordBits : words;
}
#endif

#if defined(LINELENGTHS_HAS_NEON)
// NEON is the arm64 baseline; the 32-bit ARM baseline promises none, so its
// NEON code is built for NEON alone and taken where the kernel reports it.
#if defined(__aarch64__)
#define LINELENGTHS_NEON
#else
#define LINELENGTHS_NEON __attribute__((target("fpu=neon")))
#endif

// Each byte of the result is all ones where the byte at at is a line feed
// or a NUL.
LINELENGTHS_NEON inline uint8x16_t neonHits(const std::uint8_t* at) {
  const uint8x16_t v = vld1q_u8(at);
  return vorrq_u8(vceqq_u8(v, vdupq_n_u8('\n')), vceqq_u8(v, vdupq_n_u8(0)));
}

// NEON has no byte mask instruction: each lane of the 16 bytes at at that
// holds a line feed or a NUL keeps the one bit of its place in its half,
// the others are zero, and pairwise sums then put the bits in order.
LINELENGTHS_NEON inline uint8x16_t placedHits(const std::uint8_t* at) {
  static constexpr std::uint8_t kPlaces[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                                               1, 2, 4, 8, 16, 32, 64, 128};
  return vandq_u8(neonHits(at), vld1q_u8(kPlaces));
}

// A map word of 64 bits covers four vectors, one of 32 bits two.
LINELENGTHS_NEON inline MapWord markNeon(const char* bytes, std::size_t words, MapWord* map) {
  for (std::size_t i = 0; i < words; ++i) {
    const auto* const at = reinterpret_cast<const std::uint8_t*>(bytes + i * kWordBits);
#if defined(__aarch64__)
    const uint8x16_t pairs = vpaddq_u8(vpaddq_u8(placedHits(at), placedHits(at + 16)),
                                       vpaddq_u8(placedHits(at + 32), placedHits(at + 48)));
    map[i] = vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(pairs, pairs)), 0);
#else
    const uint8x16_t low = placedHits(at);
    const uint8x16_t high = placedHits(at + 16);
    const uint8x8_t quarters = vpadd_u8(vpadd_u8(vget_low_u8(low), vget_high_u8(low)),
                                        vpadd_u8(vget_low_u8(high), vget_high_u8(high)));
    map[i] = vget_lane_u32(vreinterpret_u32_u8(vpadd_u8(quarters, quarters)), 0);
#endif
  }
  return summaryOf(map, 0, words);
}

// Whether any byte of v is not zero.
LINELENGTHS_NEON inline bool anyNeon(uint8x16_t v) {
  const uint64x2_t halves = vreinterpretq_u64_u8(v);
  return (vgetq_lane_u64(halves, 0) | vgetq_lane_u64(halves, 1)) != 0;
}

// The hits of a step are or'ed together and looked at once.
LINELENGTHS_NEON inline std::size_t findNeon(const char* bytes, std::size_t words) {
  const auto* const at = reinterpret_cast<const std::uint8_t*>(bytes);
  const std::size_t size = words * kWordBits;
  std::size_t step = 0;
  for (; step + kFindStep <= size; step += kFindStep) {
    uint8x16_t found = neonHits(at + step);
    for (std::size_t k = 16; k < kFindStep; k += 16)
      found = vorrq_u8(found, neonHits(at + step + k));
    if (anyNeon(found)) return step / kWordBits;
  }
  uint8x16_t found = vdupq_n_u8(0);
  for (std::size_t k = step; k < size; k += 16) found = vorrq_u8(found, neonHits(at + k));
  return anyNeon(found) ? step / kWordBits : words;
}
#undef LINELENGTHS_NEON
#endif

// A way of marking, and of finding the first hit. A way with vectors also
// tells that the processor copies sixteen bytes in one step, so that the
// program copies short texts rather than hand each to the kernel apart
// (see countLines): every such way but armhf's NEON, where no ARM hardware
// has measured the copying against the writes it saves.
struct Way {
  const char* name;
  MarkHits mark;
  FindHits find;
  bool copiesTexts;
};

// The ways of marking that this processor can take, the fastest first; the
// portable one, last, every processor can.
struct Ways {
  std::array<Way, 3> list{};
  std::size_t count = 0;
  const Way* begin() const { return list.data(); }
  const Way* end() const { return list.data() + count; }
};

inline Ways ways() {
  Ways found;
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2"))
    found.list[found.count++] = {"avx2", markAvx2, findAvx2, true};
  if (__builtin_cpu_supports("sse2"))
    found.list[found.count++] = {"sse2", markSse2, findSse2, true};
#elif defined(__aarch64__)
  found.list[found.count++] = {"neon", markNeon, findNeon, true};
#elif defined(LINELENGTHS_HAS_NEON)
  if ((getauxval(AT_HWCAP) & HWCAP_ARM_NEON) != 0)
    found.list[found.count++] = {"neon", markNeon, findNeon, false};
#endif
  found.list[found.count++] = {"portable", markPortable, findPortable, false};
  return found;
}

// The fastest way, or the one that LINELENGTHS_SCAN names in the
// environment, so that the tests and the fuzzer can take each way on a
// processor that has faster ones.
inline Way chosen() {
  const char* const name = std::getenv("LINELENGTHS_SCAN");
  const Ways found = ways();
  for (const Way& way : found) {
    if (name != nullptr && std::strcmp(name, way.name) == 0) return way;
  }
  return found.list[0];
}

}  // namespace hits

// Chosen once, when the program starts.
inline const hits::Way markingWay = hits::chosen();
inline const MarkHits markHits = markingWay.mark;
inline const FindHits findHits = markingWay.find;

}  // namespace linelengths
