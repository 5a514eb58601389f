// linelengths: writes the byte count of every line of a file, one decimal
// number a line, to another file, and narrates each step on standard output.
// Every message is a byte string in ISO-8859-1.
#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "line_reader.hpp"

namespace {

// The size of every fixed buffer: the two path fields and the line buffer.
constexpr std::size_t kBufferSize = linelengths::kLineBufferSize;
// What is gathered for the records before they are handed over: a record
// is a few bytes against a narration of some forty bytes and the line, so
// the records' block is the smaller one. Both blocks fill within the first
// megabyte of input, and the memory a run touches does not grow with it.
constexpr std::size_t kRecordsBlockSize = 16384;

constexpr int kStatusCommandLine = 1;
constexpr int kStatusCannotOpen = 2;
constexpr int kStatusInputOutputError = 3;

constexpr char kNotFound[] = "O arquivo %s n\xE3o foi encontrado.\n";
constexpr char kClosed[] = "Arquivo %s fechado.\n";

char inputFilePath[kBufferSize];
char outputFilePath[kBufferSize];
std::FILE* input;
bool inputIsRegular;
std::FILE* output;

constexpr char kEchoHead[] = "Linha lida:\n(";
constexpr char kEchoTail[] = ")\n";
constexpr char kNumberHead[] = "N\xFAmero escrito: ";
constexpr char kNumberTail[] = ".\n";
// The room that the digits of a count (at most 16383: five) and the bytes
// that follow them take: they are stored as two words of four bytes.
constexpr std::size_t kCountRoom = 2 * sizeof(std::uint32_t);
constexpr std::size_t kMaxNarration = sizeof kEchoHead - 1 + linelengths::kPieceSize +
                                      sizeof kEchoTail - 1 + sizeof kNumberHead - 1 + kCountRoom;
// The fixed texts and the count of one piece's narration: all but its text.
constexpr std::size_t kFixedTexts = kMaxNarration - linelengths::kPieceSize;

// Where the processor copies sixteen bytes in one step, the texts shorter
// than this are copied among the fixed texts (see countChars).
constexpr std::size_t kCopiedBelow = 2048;

// What is gathered for the narration before it is handed over. A chunk of
// lines of kCopiedBelow bytes and more goes to the kernel in one hand-over:
// its texts, which stay where the reader holds them, the fixed texts of its
// pieces and the room for one more piece fit one block.
constexpr std::size_t kNarrationBlockSize = 135168;
static_assert(linelengths::kChunkSize + (linelengths::kChunkSize / kCopiedBelow + 2) * kFixedTexts +
                  kMaxNarration <=
              kNarrationBlockSize);

// The decimal digits of a count: those before its last as the bytes of a
// little-endian word in the order they are stored, followed by bytes to be
// overwritten, and the last digit.
struct Decimal {
  std::uint32_t head;
  unsigned headSize;
  char last;
};

// A stream, and whether someone may be watching it: a terminal, asked
// about directly since stdio makes a stream on one line-buffered only at
// its first write, or a stream made line-buffered or unbuffered.
class Watched {
 public:
  void attach(std::FILE* stream) {
    stream_ = stream;
    lineByLine_ = isatty(fileno(stream)) != 0 || __flbf(stream) != 0 || __fbufsize(stream) == 1;
  }

  bool lineByLine() const { return lineByLine_; }

 protected:
  std::FILE* stream_ = nullptr;
  bool lineByLine_ = false;
};

// Gathers what goes to one stream and hands it to stdio in large blocks:
// stdio's cost per call, not per byte, would otherwise be most of the
// program's work. Where someone may be watching (a terminal, or a stream
// made line-buffered or unbuffered), each line's bytes are handed over at
// once, as they come. Everything gathered is handed over before any other
// output, so each stream receives the same bytes in the same order.
template <std::size_t blockSize>
class Gatherer : public Watched {
 public:
  // Where no one is watching, the stream is made unbuffered: stdio would
  // otherwise copy the start of each block into its buffer and write it
  // apart, two writes a block. Unbuffered, each block goes to the kernel
  // in one write.
  void attach(std::FILE* stream) {
    Watched::attach(stream);
    if (!lineByLine_) std::setvbuf(stream, nullptr, _IONBF, 0);
  }

  // Returns room for at least size bytes.
  char* reserve(std::size_t size) {
    if (blockSize - used_ < size) handOver();
    return block_ + used_;
  }

  void commit(const char* end) {
    used_ = static_cast<std::size_t>(end - block_);
    if (lineByLine_) handOver();
  }

  // Where the next bytes go, and the place before which the bytes of a
  // line of at most size bytes may start without a hand-over: for lines
  // stored one after another and committed together.
  char* end() { return block_ + used_; }
  const char* startLimit(std::size_t size) const { return block_ + blockSize - size + 1; }

  void handOver() {
    if (used_ > 0) fwrite_unlocked(block_, 1, used_, stream_);
    used_ = 0;
  }

 private:
  std::size_t used_ = 0;
  char block_[blockSize];
};

// Hands the narration to the kernel without copying the long echoed texts:
// each goes from where the reader holds it, between the fixed texts and
// counts, which are gathered in a block of their own, in one writev. What
// stdio holds for the stream is written first. The texts must stay where
// they are until handOver, which is therefore called before each read of
// the input that holds any (see readInput). The bytes handed over at
// once never exceed blockSize, and each line's bytes are handed over as
// they come where someone may be watching, as for a Gatherer.
template <std::size_t blockSize>
class Narration : public Watched {
 public:
  // Returns room for at least kMaxNarration bytes.
  char* reserve() {
    if (used_ >= limit_) handOver();
    return glue_ + used_;
  }

  // Adds text, which the bytes up to at precede; returns where the bytes
  // that follow it go. A text shorter than copyBelow is copied among the
  // fixed texts (see countLines), in steps of kCopyStep bytes with no call.
  // The first kCopyFirst bytes are copied whatever the text's size, so
  // that a text of the most common sizes costs no branch on its size: the
  // reader's buffers leave room for them behind the text, and the block
  // has room for them as it has for a text of kPieceSize bytes.
  template <std::size_t copyBelow>
  char* echo(char* at, std::string_view text) {
    static_assert(copyBelow + kCopyStep <= linelengths::kPieceSize);
    if (text.size() < copyBelow) return copy(at, text);
    closeRun(at);
    vectors_[count_++] = {const_cast<char*>(text.data()), text.size()};
    texts_ += text.size();
    limit_ = roomLimit(count_, texts_);
    return at;
  }

  void commit(const char* end) {
    used_ = static_cast<std::size_t>(end - glue_);
    if (lineByLine_) handOver();
  }

  // Where the next bytes go, and the place before which a line whose text
  // is copied may start without a hand-over: for such lines stored one
  // after another and committed together.
  char* end() { return glue_ + used_; }
  const char* startLimit() const { return glue_ + limit_; }

  // Copies a text of less than kPieceSize - kCopyStep bytes to at; returns
  // its end.
  static char* copy(char* at, std::string_view text) {
    std::memcpy(at, text.data(), kCopyFirst);
    for (std::size_t i = kCopyFirst; i < text.size(); i += kCopyStep) {
      std::memcpy(at + i, text.data() + i, kCopyStep);
    }
    return at + text.size();
  }

  // Whether texts are held where the reader keeps them.
  bool holdsTexts() const { return texts_ > 0; }

  void handOver() {
    closeRun(glue_ + used_);
    if (count_ > 0) {
      std::fflush(stream_);
      writeAll(fileno(stream_), vectors_, count_, used_ + texts_);
    }
    count_ = 0;
    used_ = 0;
    texts_ = 0;
    limit_ = roomLimit(0, 0);
    runStart_ = glue_;
  }

 private:
  static constexpr std::size_t kVectors = IOV_MAX;
  static constexpr std::size_t kCopyStep = 64;
  static constexpr std::size_t kCopyFirst = 128;
  static_assert(kCopyFirst % kCopyStep == 0 && kCopyFirst <= linelengths::kReadPast);
  // The fixed texts are part of the bytes handed over at once: they fit.
  static constexpr std::size_t kGlueSize = blockSize;
  // The bytes handed over at once that leave room for one more line.
  static constexpr std::size_t kRoom = blockSize - kMaxNarration;

  // The room rule, which reserve, echo, handOver and the lines written in
  // place (through startLimit) all keep to: the bytes handed over at once,
  // fixed texts and texts together, never exceed blockSize, and a line may
  // start only where the narration of a whole piece still fits behind it,
  // with two more vectors and the one that handOver adds. Returns the
  // place among the fixed texts before which a line may start, when count
  // vectors and texts bytes of texts are held.
  static constexpr std::size_t roomLimit(std::size_t count, std::size_t texts) {
    return count + 3 > kVectors || texts > kRoom ? 0 : kRoom - texts + 1;
  }

  void closeRun(const char* at) {
    if (at == runStart_) return;
    vectors_[count_++] = {runStart_, static_cast<std::size_t>(at - runStart_)};
    runStart_ = const_cast<char*>(at);
  }

  // Writes the size bytes of the vectors. As stdio does, a failed write is
  // given up: nothing is told of it. The vectors are walked only after a
  // partial write, to find where to go on.
  static void writeAll(int descriptor, iovec* vectors, std::size_t count, std::size_t size) {
    while (count > 0) {
      const ssize_t written = writev(descriptor, vectors, static_cast<int>(count));
      if (written < 0) {
        if (errno == EINTR) continue;
        return;
      }
      std::size_t left = static_cast<std::size_t>(written);
      if (left == size) return;
      size -= left;
      while (count > 0 && left >= vectors->iov_len) {
        left -= vectors->iov_len;
        ++vectors;
        --count;
      }
      if (count > 0) {
        vectors->iov_base = static_cast<char*>(vectors->iov_base) + left;
        vectors->iov_len -= left;
      }
    }
  }

  std::size_t count_ = 0;
  std::size_t used_ = 0;
  // The bytes of the texts handed over from where they lie.
  std::size_t texts_ = 0;
  // From this many bytes of fixed texts on, one more line may not fit.
  std::size_t limit_ = roomLimit(0, 0);
  char* runStart_ = glue_;
  iovec vectors_[kVectors];
  char glue_[kGlueSize];
};

ssize_t readInput(char* buffer, std::size_t size);

linelengths::LineReader<decltype(&readInput)> reader(readInput);
Narration<kNarrationBlockSize> narration;
Gatherer<kRecordsBlockSize> records;

template <std::size_t size>
char* append(char* at, const char (&text)[size]) {
  std::memcpy(at, text, size - 1);
  return at + size - 1;
}

void openStandardDescriptors();
void ignoreWriteSignals();
[[noreturn]] void usage(int argc, char* argv[]);
void refuseLongPaths(char* argv[]);
void storePath(char (&field)[kBufferSize], const char* argument);
void showParameters();
void countChars();
template <std::size_t copyBelow>
void countLines();
template <std::size_t copyBelow>
void writeNumbersInPlace();
void countLinesCopying();
void countLinesPlain();
void openFiles();
std::FILE* openForReading(const char* path, bool& regular);
int openForWriting(const char* path);
bool isSameFile(std::FILE* stream, int descriptor);
std::FILE* emptyForWriting(int descriptor);
bool readNextLine(std::string_view& text);
template <std::size_t copyBelow>
void writeNumber(std::string_view text);
[[gnu::always_inline]] inline char* narrateCount(char* at, Decimal count);
Decimal decimalOf(unsigned value);
template <std::size_t size>
char* store(char* at, Decimal count, const char (&tail)[size]);
bool closeFiles();
[[noreturn]] void kill(int status);

}  // namespace

int main(int argc, char* argv[]) {
  openStandardDescriptors();
  ignoreWriteSignals();
  if (argc <= 2) {
    std::fputs("Quantidade de par\xE2metros errada.\n", stderr);
    usage(argc, argv);
  }
  refuseLongPaths(argv);
  storePath(inputFilePath, argv[1]);
  storePath(outputFilePath, argv[2]);
  showParameters();
  countChars();
  std::puts("Execu\xE7\xE3o terminada.");
  return 0;
}

namespace {

// A closed standard descriptor would be taken by the first file the program
// opens, and the narration or a diagnostic would then be written into that
// file. Each closed one is opened on /dev/null, which takes the lowest free
// descriptor: its own. Without /dev/null the run is refused rather than
// risked; no message can be trusted to reach anyone then.
void openStandardDescriptors() {
  for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
    if (fcntl(descriptor, F_GETFD) == -1 && open("/dev/null", O_RDWR) != descriptor) {
      std::exit(kStatusCannotOpen);
    }
  }
}

// A write that the system refuses then fails as a write (EPIPE, EFBIG)
// instead of ending the process: a standard stream whose reader has gone
// changes nothing, and a file-size limit on the output is a write error.
void ignoreWriteSignals() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

void usage(int argc, char* argv[]) {
  std::fputs("Par\xE2metros errados.\n", stderr);
  std::fprintf(stderr, "Quantidade de par\xE2metros fornecida: %d.\n", argc - 1);
  for (int position = 1; position < argc; ++position) {
    std::fprintf(stderr, "Par\xE2metro %d : %s.\n", position, argv[position]);
  }
  std::fputs(
      "Par\xE2metros esperados:\n"
      "<input> <output>\n"
      "<input> := caminho para o arquivo de entrada.\n"
      "<output> := caminho para o arquivo de sa\xED"
      "da.\n",
      stderr);
  std::exit(kStatusCommandLine);
}

// A path must fit its field together with its terminating NUL; a longer one
// is refused rather than cut, since a cut path could name another file.
void refuseLongPaths(char* argv[]) {
  bool refused = false;
  for (int position = 1; position <= 2; ++position) {
    const std::size_t length = std::strlen(argv[position]);
    if (length >= kBufferSize) {
      std::fprintf(stderr, "Par\xE2metro %d longo demais: %zu bytes; o m\xE1ximo \xE9 %zu.\n",
                   position, length, kBufferSize - 1);
      refused = true;
    }
  }
  if (refused) std::exit(kStatusCommandLine);
}

void storePath(char (&field)[kBufferSize], const char* argument) {
  const std::size_t length = strnlen(argument, kBufferSize - 1);
  std::memcpy(field, argument, length);
  field[length] = '\0';
}

void showParameters() {
  std::puts("Par\xE2metros informados:");
  std::printf("Entrada: %s.\n", inputFilePath);
  std::printf("Saida: %s.\n", outputFilePath);
}

// The way of marking chosen at start-up also chooses the way of narrating:
// where the processor copies sixteen bytes in one step, a text under
// kCopiedBelow bytes costs less to copy among the fixed texts than to hand
// to writev as a piece of its own, which the 32-bit kernel interface makes
// dearer still; the plain way hands each text over from where it lies.
void countChars() {
  openFiles();
  if (linelengths::markingWay.copiesTexts) {
    countLinesCopying();
  } else {
    countLinesPlain();
  }
  const bool readFailed = reader.failed();
  const bool writeFailed = !closeFiles();
  if (readFailed) std::fprintf(stderr, "Erro ao ler o arquivo %s.\n", inputFilePath);
  if (writeFailed) std::fprintf(stderr, "Erro ao gravar o arquivo %s.\n", outputFilePath);
  if (readFailed || writeFailed) kill(kStatusInputOutputError);
}

// The input is opened first so that a missing input leaves the output file
// untouched. The output is opened without emptying it and compared with the
// input by their open descriptors, so that no rename between a check and the
// open can make the program empty its own input; only then is it emptied.
void openFiles() {
  input = openForReading(inputFilePath, inputIsRegular);
  if (input == nullptr) {
    std::fprintf(stderr, kNotFound, inputFilePath);
    kill(kStatusCannotOpen);
  }
  const int descriptor = openForWriting(outputFilePath);
  if (descriptor != -1 && isSameFile(input, descriptor)) {
    close(descriptor);
    std::fprintf(stderr, "O arquivo %s \xE9 o mesmo arquivo de entrada.\n", outputFilePath);
    kill(kStatusCannotOpen);
  }
  output = descriptor == -1 ? nullptr : emptyForWriting(descriptor);
  if (output == nullptr) {
    std::fprintf(stderr, kNotFound, outputFilePath);
    kill(kStatusCannotOpen);
  }
  std::printf("Arquivos abertos: %s e %s.\n", inputFilePath, outputFilePath);
  narration.attach(stdout);
  records.attach(output);
}

// Linux opens a directory for reading, and then every read of it fails; such
// an input is treated as one that cannot be opened. regular receives whether
// the file is a regular one.
std::FILE* openForReading(const char* path, bool& regular) {
  std::FILE* stream = std::fopen(path, "r");
  if (stream == nullptr) return nullptr;
  struct stat status;
  const bool known = fstat(fileno(stream), &status) == 0;
  if (known && S_ISDIR(status.st_mode)) {
    std::fclose(stream);
    return nullptr;
  }
  regular = known && S_ISREG(status.st_mode);
  return stream;
}

// Opens as "w" would, with the same permissions for a new file, but leaves
// an existing file's content alone.
int openForWriting(const char* path) {
  return open(path, O_WRONLY | O_CREAT, S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH);
}

// Only regular files are compared: a device such as /dev/null may serve as
// input and output at once.
bool isSameFile(std::FILE* stream, int descriptor) {
  struct stat read;
  struct stat written;
  return fstat(fileno(stream), &read) == 0 && fstat(descriptor, &written) == 0 &&
         S_ISREG(written.st_mode) && read.st_dev == written.st_dev && read.st_ino == written.st_ino;
}

// Empties a regular file, as "w" does; other files (devices, FIFOs) are
// written as they are. Returns the stream, or null with the descriptor
// closed.
std::FILE* emptyForWriting(int descriptor) {
  struct stat status;
  std::FILE* stream = nullptr;
  if (fstat(descriptor, &status) == 0 &&
      (!S_ISREG(status.st_mode) || ftruncate(descriptor, 0) == 0)) {
    stream = fdopen(descriptor, "w");
  }
  if (stream == nullptr) close(descriptor);
  return stream;
}

// The input is read with read(2) rather than through its stream, so that
// input from a pipe is narrated as it arrives: what is gathered is handed
// over before each read that may wait. A read of a regular file does not;
// there, the narration is handed over before a read only if it holds texts
// where the read puts its bytes.
ssize_t readInput(char* buffer, std::size_t size) {
  if (!inputIsRegular || narration.holdsTexts()) narration.handOver();
  return read(fileno(input), buffer, size);
}

// Narrates and records every line, copying the texts shorter than
// copyBelow. The lines whose texts are copied are written by
// writeNumbersInPlace where no one watches either stream, and only on
// 64-bit processors: on i386 its state does not fit the registers, and
// lines of a few dozen bytes cost more than by writeNumber.
template <std::size_t copyBelow>
void countLines() {
  const bool inPlace =
      copyBelow > 1 && sizeof(void*) == 8 && !narration.lineByLine() && !records.lineByLine();
  for (;;) {
    if (inPlace) writeNumbersInPlace<copyBelow>();
    std::string_view text;
    if (!readNextLine(text)) break;
    writeNumber<copyBelow>(text);
  }
}

// Writes the numbers of the pieces that follow as long as each is a line
// that the reader holds whole, whose text is copied, and for which both
// blocks have room; countLines writes the next one. The places where the
// bytes go are held in locals, as the reader holds its own state, so that
// the stores of one line need not be assumed to change them.
template <std::size_t copyBelow>
void writeNumbersInPlace() {
  char* said = narration.end();
  const char* const saidLimit = narration.startLimit();
  char* recorded = records.end();
  const char* const recordedLimit = records.startLimit(kCountRoom);
  reader.takeLines([&](std::string_view text) {
    if (text.size() >= copyBelow || said >= saidLimit || recorded >= recordedLimit) return false;
    const Decimal count = decimalOf(static_cast<unsigned>(text.size()));
    recorded = store(recorded, count, "\n");
    said = narrateCount(decltype(narration)::copy(append(said, kEchoHead), text), count);
    return true;
  });
  records.commit(recorded);
  narration.commit(said);
}

// The two ways of narrating, each a function of its own, so that GCC builds
// each line loop as if it were the only one: kept in main, the two crowded
// each other, 23 instructions a line more on x86-64. The copying one is
// built for SSE2 on i386, whose baseline lacks it, as the way that chooses
// it tells that the processor has it.
[[gnu::noinline]]
#if defined(__i386__)
__attribute__((target("sse2"), flatten))
#endif
void countLinesCopying() {
  countLines<kCopiedBelow>();
}

[[gnu::noinline]] void countLinesPlain() {
  countLines<1>();
}

// Reads one line, or one piece of at most kBufferSize - 1 bytes of a longer
// line; text receives its text, without its line feed.
bool readNextLine(std::string_view& text) {
  return reader.next(text);
}

// Writes the count of the piece to the output, and the piece's narration,
// its echo and then its count, to standard output. The count's digits are
// made once and stored in each place together with what follows them.
template <std::size_t copyBelow>
void writeNumber(std::string_view text) {
  char* at = append(narration.reserve(), kEchoHead);
  at = narration.echo<copyBelow>(at, text);
  const Decimal count = decimalOf(static_cast<unsigned>(text.size()));
  records.commit(store(records.reserve(kCountRoom), count, "\n"));
  narration.commit(narrateCount(at, count));
}

// Stores what follows the echo of a piece: the piece's count, with the
// texts around it; returns their end. Inline by force: GCC kept it a call
// in writeNumbersInPlace, nine instructions a line more on x86-64.
inline char* narrateCount(char* at, Decimal count) {
  return store(append(append(at, kEchoTail), kNumberHead), count, kNumberTail);
}

// Makes the digits of value, at most kPieceSize, without a branch on its
// size: the digits before the last are looked up whole, with their number,
// in a table of every count of tens a piece may have (13 KiB, of which a
// run touches only the part its lines' sizes reach).
Decimal decimalOf(unsigned value) {
  struct Head {
    std::uint32_t digits;
    std::uint32_t size;
  };
  static constexpr auto kHeads = [] {
    std::array<Head, linelengths::kPieceSize / 10 + 1> heads{};
    for (unsigned tens = 1; tens < heads.size(); ++tens) {
      Head& head = heads[tens];
      for (unsigned rest = tens; rest > 0; rest /= 10) {
        head.digits = head.digits << 8 | ('0' + rest % 10);
        ++head.size;
      }
    }
    return heads;
  }();
  const unsigned tens = value / 10;
  const Head head = kHeads[tens];
  return {head.digits, head.size, static_cast<char>('0' + (value - tens * 10))};
}

// Stores the count's digits and then tail, in two stores of four bytes
// that need no shift by the count's size; the place must have room for
// kCountRoom bytes. Returns the end of the tail.
template <std::size_t size>
char* store(char* at, Decimal count, const char (&tail)[size]) {
  // The last digit and the tail's size - 1 bytes.
  static_assert(size <= sizeof(std::uint32_t));
  std::uint32_t last = static_cast<unsigned char>(count.last);
  for (std::size_t i = 0; i + 1 < size; ++i) {
    last |= std::uint32_t{static_cast<unsigned char>(tail[i])} << 8 * (i + 1);
  }
  std::uint32_t head = count.head;
  if constexpr (std::endian::native == std::endian::big) {
    head = __builtin_bswap32(head);
    last = __builtin_bswap32(last);
  }
  std::memcpy(at, &head, sizeof head);
  at += count.headSize;
  std::memcpy(at, &last, sizeof last);
  return at + size;
}

// Returns whether everything written to the output reached its file.
bool closeFiles() {
  records.handOver();
  narration.handOver();
  bool written = true;
  if (output != nullptr) {
    written = std::ferror(output) == 0;
    written = std::fclose(output) == 0 && written;
    output = nullptr;
    std::printf(kClosed, outputFilePath);
  }
  if (input != nullptr) {
    std::fclose(input);
    input = nullptr;
    std::printf(kClosed, inputFilePath);
  }
  return written;
}

void kill(int status) {
  closeFiles();
  std::exit(status);
}

}  // namespace
