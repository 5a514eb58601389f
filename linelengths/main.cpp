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

constexpr int kStatusCommandLine = 1;
constexpr int kStatusCannotOpen = 2;
constexpr int kStatusInputOutputError = 3;

char inputFilePath[kBufferSize];
char outputFilePath[kBufferSize];
std::FILE* input;
std::FILE* output;

void openStandardDescriptors();
void ignoreWriteSignals();
[[noreturn]] void usage(int argc, char* argv[]);
void refuseLongPaths(char* argv[]);
void storePath(char (&field)[kBufferSize], const char* argument);
void showParameters();
void countChars();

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

// What is gathered for the records before they are handed over: a record
// is a few bytes against a narration of some forty bytes and the line, so
// the records' block is the smaller one. Both blocks fill within the first
// megabyte of input, and the memory a run touches does not grow with it.
constexpr std::size_t kRecordsBlockSize = 16384;

constexpr char kNotFound[] = "O arquivo %s n\xE3o foi encontrado.\n";
constexpr char kClosed[] = "Arquivo %s fechado.\n";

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
// than this are copied among the fixed texts (see countLines).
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

// The bytes gathered for one stream, and whether someone may be watching
// it: a terminal, asked about directly since stdio makes a stream on one
// line-buffered only at its first write, or a stream made line-buffered or
// unbuffered. Where someone may be watching, each line's bytes are handed
// over at once, as they come. Owner hands the bytes over.
template <typename Owner, std::size_t blockSize>
class Block {
 public:
  bool lineByLine() const { return lineByLine_; }

  // Where the next bytes go.
  char* end() { return bytes_ + used_; }

  // Takes the bytes up to end as gathered: for one line, or for lines
  // stored one after another and committed together.
  void commit(const char* end) {
    used_ = static_cast<std::size_t>(end - bytes_);
    if (lineByLine_) static_cast<Owner*>(this)->handOver();
  }

 protected:
  void watch(std::FILE* stream) {
    stream_ = stream;
    lineByLine_ = isatty(fileno(stream)) != 0 || __flbf(stream) != 0 || __fbufsize(stream) == 1;
  }

  std::FILE* stream_ = nullptr;
  bool lineByLine_ = false;
  std::size_t used_ = 0;
  char bytes_[blockSize];
};

// Gathers what goes to one stream and hands it to stdio in large blocks:
// stdio's cost per call, not per byte, would otherwise be most of the
// program's work. Everything gathered is handed over before any other
// output, so each stream receives the same bytes in the same order.
template <std::size_t blockSize>
class Gatherer : public Block<Gatherer<blockSize>, blockSize> {
  using Base = Block<Gatherer<blockSize>, blockSize>;

 public:
  // Where no one is watching, the stream is made unbuffered: stdio would
  // otherwise copy the start of each block into its buffer and write it
  // apart, two writes a block. Unbuffered, each block goes to the kernel
  // in one write.
  void attach(std::FILE* stream) {
    this->watch(stream);
    if (!this->lineByLine_) std::setvbuf(stream, nullptr, _IONBF, 0);
  }

  // Returns room for at least size bytes.
  char* reserve(std::size_t size) {
    if (blockSize - this->used_ < size) handOver();
    return this->end();
  }

  // The place before which the bytes of a line of at most size bytes may
  // start without a hand-over.
  const char* startLimit(std::size_t size) const { return this->bytes_ + blockSize - size + 1; }

  void handOver() {
    if (this->used_ > 0) fwrite_unlocked(this->bytes_, 1, this->used_, this->stream_);
    this->used_ = 0;
  }
};

// Hands the narration to the kernel without copying the long echoed texts:
// each goes from where the reader holds it, between the fixed texts and
// counts, which are gathered in the block, in one writev. What stdio holds
// for the stream is written first. The texts must stay where they are
// until handOver, which is therefore called before each read of the input
// that would overwrite one (see readInput). The bytes handed over at once
// never exceed blockSize, and each line's bytes are handed over as they
// come where someone may be watching, as for a Gatherer.
template <std::size_t blockSize>
class Narration : public Block<Narration<blockSize>, blockSize> {
 public:
  // everyRead tells whether the narration is handed over before each read
  // of the input, as it must be before a read that may wait.
  void attach(std::FILE* stream, bool everyRead) {
    this->watch(stream);
    everyRead_ = everyRead;
  }

  // Returns room for at least kMaxNarration bytes.
  char* reserve() {
    if (this->used_ >= limit_) handOver();
    return this->end();
  }

  // Adds text, which the bytes up to at precede; returns where the bytes
  // that follow it go. A text shorter than copyBelow is copied among the
  // fixed texts (see countLines); a longer one is handed over from where
  // it lies.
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

  // The place before which a line whose text is copied may start without
  // a hand-over.
  const char* startLimit() const { return this->bytes_ + limit_; }

  // Whether the next read of the input must wait for a hand-over: it may
  // wait itself, or it would overwrite a text held where the reader keeps
  // it.
  bool mustHandOverBeforeRead() const { return everyRead_ || texts_ > 0; }

  void handOver() {
    closeRun(this->end());
    if (count_ > 0) {
      std::fflush(this->stream_);
      writeAll(fileno(this->stream_), vectors_, count_, this->used_ + texts_);
    }
    count_ = 0;
    this->used_ = 0;
    texts_ = 0;
    limit_ = roomLimit(0, 0);
    runStart_ = this->bytes_;
  }

 private:
  static constexpr std::size_t kVectors = IOV_MAX;
  static constexpr std::size_t kCopyStep = 64;
  static constexpr std::size_t kCopyFirst = 128;
  static_assert(kCopyFirst % kCopyStep == 0 && kCopyFirst <= linelengths::kReadPast);
  // The bytes handed over at once that leave room for one more line.
  static constexpr std::size_t kRoom = blockSize - kMaxNarration;

  // Copies a text of less than kPieceSize - kCopyStep bytes to at, in
  // steps of kCopyStep bytes with no call; returns its end. The first
  // kCopyFirst bytes are copied whatever the text's size, so that a text
  // of the most common sizes costs no branch on its size: the reader's
  // buffers leave room for them behind the text, and the block has room
  // for them as it has for a text of kPieceSize bytes.
  static char* copy(char* at, std::string_view text) {
    std::memcpy(at, text.data(), kCopyFirst);
    for (std::size_t i = kCopyFirst; i < text.size(); i += kCopyStep) {
      std::memcpy(at + i, text.data() + i, kCopyStep);
    }
    return at + text.size();
  }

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
  // The bytes of the texts handed over from where they lie.
  std::size_t texts_ = 0;
  // From this many bytes of fixed texts on, one more line may not fit.
  std::size_t limit_ = roomLimit(0, 0);
  char* runStart_ = this->bytes_;
  bool everyRead_ = false;
  iovec vectors_[kVectors];
};

ssize_t readInput(char* buffer, std::size_t size);

// The reader and the two blocks are file-scope, as the streams they serve
// are: readInput, which the reader calls, reaches the narration there.
linelengths::LineReader<decltype(&readInput)> reader(readInput);
Narration<kNarrationBlockSize> narration;
Gatherer<kRecordsBlockSize> records;

// What the program asks of an open file, taken once, with one fstat.
struct FileFacts {
  bool known = false;
  bool directory = false;
  bool regular = false;
  dev_t device = 0;
  ino_t inode = 0;
};

void openFiles();
void countLines();
void closeFilesAndReport();
bool closeFiles();
[[noreturn]] void kill(int status);

// Writes the count of every line of the input to the output.
void countChars() {
  openFiles();
  countLines();
  closeFilesAndReport();
}

// Closes both files; a failed read or write is then told, and stops the
// run.
void closeFilesAndReport() {
  const bool readFailed = reader.failed();
  const bool writeFailed = !closeFiles();
  if (readFailed) std::fprintf(stderr, "Erro ao ler o arquivo %s.\n", inputFilePath);
  if (writeFailed) std::fprintf(stderr, "Erro ao gravar o arquivo %s.\n", outputFilePath);
  if (readFailed || writeFailed) kill(kStatusInputOutputError);
}

FileFacts factsOf(int descriptor) {
  struct stat status;
  if (fstat(descriptor, &status) != 0) return {};
  return {true, S_ISDIR(status.st_mode), S_ISREG(status.st_mode), status.st_dev, status.st_ino};
}

std::FILE* openForReading(const char* path, FileFacts& facts);
int openForWriting(const char* path);
bool isSameFile(const FileFacts& read, const FileFacts& written);
std::FILE* emptyForWriting(int descriptor, const FileFacts& facts);

// The input is opened first so that a missing input leaves the output file
// untouched. The output is opened without emptying it and compared with the
// input by their open descriptors, so that no rename between a check and the
// open can make the program empty its own input; only then is it emptied.
void openFiles() {
  FileFacts read;
  input = openForReading(inputFilePath, read);
  if (input == nullptr) {
    std::fprintf(stderr, kNotFound, inputFilePath);
    kill(kStatusCannotOpen);
  }
  const int descriptor = openForWriting(outputFilePath);
  const FileFacts written = descriptor == -1 ? FileFacts{} : factsOf(descriptor);
  if (descriptor != -1 && isSameFile(read, written)) {
    close(descriptor);
    std::fprintf(stderr, "O arquivo %s \xE9 o mesmo arquivo de entrada.\n", outputFilePath);
    kill(kStatusCannotOpen);
  }
  output = descriptor == -1 ? nullptr : emptyForWriting(descriptor, written);
  if (output == nullptr) {
    std::fprintf(stderr, kNotFound, outputFilePath);
    kill(kStatusCannotOpen);
  }
  std::printf("Arquivos abertos: %s e %s.\n", inputFilePath, outputFilePath);
  // Only a read of a regular file never waits.
  narration.attach(stdout, !read.regular);
  records.attach(output);
}

// Linux opens a directory for reading, and then every read of it fails; such
// an input is treated as one that cannot be opened. facts receives the
// file's facts.
std::FILE* openForReading(const char* path, FileFacts& facts) {
  std::FILE* stream = std::fopen(path, "r");
  if (stream == nullptr) return nullptr;
  facts = factsOf(fileno(stream));
  if (facts.directory) {
    std::fclose(stream);
    return nullptr;
  }
  return stream;
}

// Opens as "w" would, with the same permissions for a new file, but leaves
// an existing file's content alone.
int openForWriting(const char* path) {
  return open(path, O_WRONLY | O_CREAT, S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH);
}

// Only regular files are compared: a device such as /dev/null may serve as
// input and output at once.
bool isSameFile(const FileFacts& read, const FileFacts& written) {
  return read.known && written.regular && read.device == written.device &&
         read.inode == written.inode;
}

// Empties a regular file, as "w" does; other files (devices, FIFOs) are
// written as they are. Returns the stream, or null with the descriptor
// closed.
std::FILE* emptyForWriting(int descriptor, const FileFacts& facts) {
  std::FILE* stream = nullptr;
  if (facts.known && (!facts.regular || ftruncate(descriptor, 0) == 0)) {
    stream = fdopen(descriptor, "w");
  }
  if (stream == nullptr) close(descriptor);
  return stream;
}

// The input is read with read(2) rather than through its stream, so that
// input from a pipe is narrated as it arrives: what is gathered is handed
// over before each read that may wait, and before a read that would
// overwrite a text the narration holds.
ssize_t readInput(char* buffer, std::size_t size) {
  if (narration.mustHandOverBeforeRead()) narration.handOver();
  return read(fileno(input), buffer, size);
}

void countLinesInPlace();
void countLinesCopying();
void countLinesPlain();

// The way of writing the lines is chosen here, once. Where the processor
// copies sixteen bytes in one step (the way of marking tells), a text under
// kCopiedBelow bytes costs less to copy among the fixed texts than to hand
// to writev as a piece of its own, which the 32-bit kernel interface makes
// dearer still; the plain way hands each text over from where it lies.
// Where no one watches either stream, the copying way on a 64-bit
// processor writes runs of lines in place; on i386 that loop's state does
// not fit the registers and short lines cost more.
void countLines() {
  if (!linelengths::markingWay.copiesTexts) {
    countLinesPlain();
  } else if (sizeof(void*) == 8 && !narration.lineByLine() && !records.lineByLine()) {
    countLinesInPlace();
  } else {
    countLinesCopying();
  }
}

bool readNextLine(std::string_view& text);
template <std::size_t copyBelow>
void writeNumber(std::string_view text);
template <std::size_t copyBelow>
void writeNumbersInPlace();

// Each way is a function of its own, so that each line loop is built as if
// it were the only one (see docs/performance.md). The copying one is
// built for SSE2 on i386, whose baseline lacks it, as the way of marking
// that chooses it tells that the processor has it.
[[gnu::noinline]] void countLinesPlain() {
  for (std::string_view text; readNextLine(text);) writeNumber<1>(text);
}

[[gnu::noinline]]
#if defined(__i386__)
__attribute__((target("sse2"), flatten))
#endif
void countLinesCopying() {
  for (std::string_view text; readNextLine(text);) writeNumber<kCopiedBelow>(text);
}

// Lines that writeNumbersInPlace leaves, and the next after each run, go
// one at a time.
[[gnu::noinline]] void countLinesInPlace() {
  for (;;) {
    writeNumbersInPlace<kCopiedBelow>();
    std::string_view text;
    if (!readNextLine(text)) break;
    writeNumber<kCopiedBelow>(text);
  }
}

// Reads one line, or one piece of at most kBufferSize - 1 bytes of a longer
// line; text receives its text, without its line feed.
bool readNextLine(std::string_view& text) {
  return reader.next(text);
}

// Where the next bytes of the narration and of the records go.
struct Places {
  char* said;
  char* recorded;
};

template <std::size_t copyBelow>
[[gnu::always_inline]] inline Places storeNumber(Places at, std::string_view text);
Decimal decimalOf(unsigned value);
template <std::size_t size>
char* store(char* at, Decimal count, const char (&tail)[size]);
template <std::size_t size>
char* append(char* at, const char (&text)[size]);

// Writes the count of the piece to the output, and the piece's narration,
// its echo and then its count, to standard output.
template <std::size_t copyBelow>
void writeNumber(std::string_view text) {
  char* const said = narration.reserve();
  const Places at = storeNumber<copyBelow>({said, records.reserve(kCountRoom)}, text);
  records.commit(at.recorded);
  narration.commit(at.said);
}

// Writes the numbers of the pieces that follow as long as each is a line
// that the reader holds whole, whose text is copied, and for which both
// blocks have room; the caller writes the next one. The places where the
// bytes go are held in locals, as the reader holds its own state, so that
// the stores of one line need not be assumed to change them.
template <std::size_t copyBelow>
void writeNumbersInPlace() {
  Places at{narration.end(), records.end()};
  const char* const saidLimit = narration.startLimit();
  const char* const recordedLimit = records.startLimit(kCountRoom);
  reader.takeLines([&](std::string_view text) {
    if (text.size() >= copyBelow || at.said >= saidLimit || at.recorded >= recordedLimit) {
      return false;
    }
    at = storeNumber<copyBelow>(at, text);
    return true;
  });
  records.commit(at.recorded);
  narration.commit(at.said);
}

// Stores the piece's record and its narration where at tells, each with
// room for them; returns where the next bytes go. The count's digits are
// made once and stored in each place together with what follows them.
template <std::size_t copyBelow>
Places storeNumber(Places at, std::string_view text) {
  char* const said = narration.echo<copyBelow>(append(at.said, kEchoHead), text);
  const Decimal count = decimalOf(static_cast<unsigned>(text.size()));
  at.recorded = store(at.recorded, count, "\n");
  at.said = store(append(append(said, kEchoTail), kNumberHead), count, kNumberTail);
  return at;
}

template <std::size_t size>
char* append(char* at, const char (&text)[size]) {
  std::memcpy(at, text, size - 1);
  return at + size - 1;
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
