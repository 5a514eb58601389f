// linelengths: writes the byte count of every line of a file, one decimal
// number a line, to another file, and narrates each step on standard output.
// Every message is a byte string in ISO-8859-1.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The size of every fixed buffer: the two path fields and the line buffer.
constexpr std::size_t kBufferSize = 16384;
// The input stream's buffer, which stdio uses in place of its own.
constexpr std::size_t kInputStreamBufferSize = 65536;

constexpr int kStatusCommandLine = 1;
constexpr int kStatusCannotOpen = 2;
constexpr int kStatusInputOutputError = 3;

constexpr char kNotFound[] = "O arquivo %s n\xE3o foi encontrado.\n";
constexpr char kClosed[] = "Arquivo %s fechado.\n";

char inputFilePath[kBufferSize];
char outputFilePath[kBufferSize];
std::FILE* input;
std::FILE* output;

// Each line is read straight into its place in its own narration, behind
// the head of its echo, so that the whole narration of the line (the echo,
// then the count) goes to standard output in one call without copying the
// text again: the per-call cost of stdio, not the bytes, is most of the
// program's work.
constexpr char kEchoHead[] = "Linha lida:\n(";
constexpr char kEchoTail[] = ")\n";
constexpr char kNumberHead[] = "N\xFAmero escrito: ";
constexpr char kNumberTail[] = ".\n";
constexpr std::size_t kMaxDigits = 10;
constexpr std::size_t kTailSize =
    sizeof kEchoTail - 1 + sizeof kNumberHead - 1 + kMaxDigits + sizeof kNumberTail - 1;
char narration[sizeof kEchoHead - 1 + kBufferSize + kTailSize];
char* const lineBuffer = narration + sizeof kEchoHead - 1;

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
void openFiles();
std::FILE* openForReading(const char* path);
int openForWriting(const char* path);
bool isSameFile(std::FILE* stream, int descriptor);
std::FILE* emptyForWriting(int descriptor);
bool readNextLine(char* buffer, std::size_t& length);
void writeNumber(int count);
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

void countChars() {
  append(narration, kEchoHead);
  openFiles();
  std::size_t length = 0;
  while (readNextLine(lineBuffer, length)) writeNumber(static_cast<int>(length));
  const bool readFailed = std::ferror(input) != 0;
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
  input = openForReading(inputFilePath);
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
}

// Linux opens a directory for reading, and then every read of it fails; such
// an input is treated as one that cannot be opened.
std::FILE* openForReading(const char* path) {
  std::FILE* stream = std::fopen(path, "r");
  if (stream == nullptr) return nullptr;
  struct stat status;
  if (fstat(fileno(stream), &status) == 0 && S_ISDIR(status.st_mode)) {
    std::fclose(stream);
    return nullptr;
  }
  // Reads larger than the default block size: on long lines the system
  // calls, not the counting, are most of the run's time.
  static char streamBuffer[kInputStreamBufferSize];
  std::setvbuf(stream, streamBuffer, _IOFBF, sizeof streamBuffer);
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

// Reads one line, or one piece of at most kBufferSize - 1 bytes of a longer
// line; length receives the length of its text. The stream's own locking is
// skipped: there is one thread.
bool readNextLine(char* buffer, std::size_t& length) {
  if (fgets_unlocked(buffer, static_cast<int>(kBufferSize), input) == nullptr) return false;
  length = std::strlen(buffer);
  if (length > 0 && buffer[length - 1] == '\n') buffer[--length] = '\0';
  return true;
}

// Writes the count of the line in the line buffer to the output, and the
// line's narration, from the head of its echo to its count, to standard
// output.
void writeNumber(int count) {
  char* const echoEnd = append(lineBuffer + static_cast<std::size_t>(count), kEchoTail);
  char* const digits = append(echoEnd, kNumberHead);
  char* const digitsEnd = std::to_chars(digits, digits + kMaxDigits, count).ptr;
  for (const char* digit = digits; digit != digitsEnd; ++digit) putc_unlocked(*digit, output);
  putc_unlocked('\n', output);
  const char* const end = append(digitsEnd, kNumberTail);
  fwrite_unlocked(narration, 1, static_cast<std::size_t>(end - narration), stdout);
}

// Returns whether everything written to the output reached its file.
bool closeFiles() {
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
