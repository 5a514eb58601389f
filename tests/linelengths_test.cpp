// Runs the built linelengths as a user would and compares its standard
// output, standard error, output file and exit status byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kPiece = 16383;
// The bytes that the program asks each read of its input for.
constexpr std::size_t kRead = 114688;

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// What a standard descriptor of the child is: the test's own, a pipe the
// test reads, a pipe whose reader has already gone, or closed.
enum class Stream { inherited, captured, deadPipe, closed };

struct Surroundings {
  Stream in = Stream::inherited;
  Stream out = Stream::captured;
  Stream err = Stream::captured;
  rlim_t fileSizeLimit = RLIM_INFINITY;
  std::optional<mode_t> umask = std::nullopt;
  // A command the program is run through, stdbuf -oL for instance: its words
  // come before the program's path.
  std::vector<std::string> through = {};
  // Whether closing the program's output fails (see failCloseOfOutput).
  bool outputCloseFails = false;
};

// The status of a child that could not make its close fail.
constexpr int kNoFilter = 125;

// Reads the captured pipes to their ends together, so that the child never
// waits on a full pipe.
void drain(std::vector<std::pair<int, std::string*>> sources) {
  std::vector<pollfd> polled;
  for (const auto& source : sources) polled.push_back({source.first, POLLIN, 0});
  std::size_t open = polled.size();
  char chunk[65536];
  while (open > 0 && poll(polled.data(), polled.size(), -1) > 0) {
    for (std::size_t i = 0; i < polled.size(); ++i) {
      if (polled[i].fd < 0 || polled[i].revents == 0) continue;
      const ssize_t got = read(polled[i].fd, chunk, sizeof chunk);
      if (got > 0) {
        sources[i].second->append(chunk, static_cast<std::size_t>(got));
      } else {
        close(polled[i].fd);
        polled[i].fd = -1;
        --open;
      }
    }
  }
}

std::string readFile(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string hexAround(const std::string& bytes, std::size_t offset) {
  std::ostringstream text;
  const std::size_t begin = offset < 8 ? 0 : offset - 8;
  for (std::size_t i = begin; i < bytes.size() && i < offset + 8; ++i) {
    text << (i == offset ? "[" : "") << std::hex << std::setw(2) << std::setfill('0')
         << (static_cast<unsigned>(bytes[i]) & 0xFFu) << (i == offset ? "]" : "") << ' ';
  }
  return text.str();
}

// Passes when the two byte strings are equal; otherwise names the first
// differing offset and shows the bytes around it in hex.
testing::AssertionResult sameBytes(const std::string& expected, const std::string& actual) {
  if (expected == actual) return testing::AssertionSuccess();
  std::size_t offset = 0;
  while (offset < expected.size() && offset < actual.size() && expected[offset] == actual[offset]) {
    ++offset;
  }
  return testing::AssertionFailure()
         << "first difference at byte " << offset << " (expected " << expected.size()
         << " bytes, got " << actual.size() << ")\n  expected: " << hexAround(expected, offset)
         << "\n  actual:   " << hexAround(actual, offset);
}

// The narration of a complete run whose input gives the echoed texts pieces.
std::string narrationOf(const std::string& piece) {
  return "Linha lida:\n(" + piece + ")\nN\xFAmero escrito: " + std::to_string(piece.size()) + ".\n";
}

std::string recordOf(const std::string& piece) {
  return std::to_string(piece.size()) + "\n";
}

// What comes before the first line's narration.
std::string narrationHead(const std::string& in, const std::string& out) {
  return "Par\xE2metros informados:\nEntrada: " + in + ".\nSaida: " + out +
         ".\nArquivos abertos: " + in + " e " + out + ".\n";
}

std::string narration(const std::string& in, const std::string& out,
                      const std::vector<std::string>& pieces) {
  std::string text = narrationHead(in, out);
  for (const std::string& piece : pieces) text += narrationOf(piece);
  return text + "Arquivo " + out + " fechado.\nArquivo " + in + " fechado.\n";
}

std::string records(const std::vector<std::string>& pieces) {
  std::string text;
  for (const std::string& piece : pieces) text += recordOf(piece);
  return text;
}

std::string repeated(const std::string& text, std::size_t count) {
  std::string all;
  for (std::size_t i = 0; i < count; ++i) all += text;
  return all;
}

// The pieces an input falls into: reads of at most 16383 bytes that stop
// after a line feed; the text of each read ends at its first NUL byte, and
// loses a final line feed.
std::vector<std::string> modelPieces(const std::string& input) {
  std::vector<std::string> pieces;
  std::size_t at = 0;
  while (at < input.size()) {
    std::size_t size = 0;
    while (size < kPiece && at + size < input.size() && input[at + size] != '\n') ++size;
    if (size < kPiece && at + size < input.size()) ++size;  // the line feed
    std::string text = input.substr(at, size);
    text = text.substr(0, text.find('\0'));
    if (!text.empty() && text.back() == '\n') text.pop_back();
    pieces.push_back(text);
    at += size;
  }
  return pieces;
}

const std::string kEnd = "Execu\xE7\xE3o terminada.\n";

// Signals the test's own runner may ignore come to the program with their
// default action, as from a shell.
void startAsAUserWould() {
  signal(SIGPIPE, SIG_DFL);
  signal(SIGXFSZ, SIG_DFL);
}

// Makes close fail with EIO, through a seccomp filter that the program
// inherits, for the descriptor its output will have: the second lowest
// free one once exec has closed the descriptors marked close-on-exec, its
// input taking the lowest. Only system calls, for use between fork and exec.
bool failCloseOfOutput() {
  int fd = STDERR_FILENO;
  for (int free = 0; free < 2;) {
    const int flags = fcntl(++fd, F_GETFD);
    if (flags == -1 || (flags & FD_CLOEXEC) != 0) ++free;
  }
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_close, 0, 3),
      // The low word of the first argument, on a little-endian machine.
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(fd), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Starts the program with args in surroundings. given[fd] is the descriptor
// the child's standard descriptor fd becomes: -1 to keep the test's own, -2
// to close it. Returns the child's id, or -1.
pid_t spawn(const std::vector<std::string>& args, const Surroundings& surroundings,
            const int (&given)[3]) {
  std::vector<std::string> words = surroundings.through;
  words.push_back(LINELENGTHS_PATH);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const rlimit limit{surroundings.fileSizeLimit, surroundings.fileSizeLimit};
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    startAsAUserWould();
    for (int fd = 0; fd < 3; ++fd) {
      if (given[fd] == -2) close(fd);
      if (given[fd] >= 0) dup2(given[fd], fd);
    }
    if (surroundings.fileSizeLimit != RLIM_INFINITY) setrlimit(RLIMIT_FSIZE, &limit);
    if (surroundings.umask) umask(*surroundings.umask);
    if (surroundings.outputCloseFails && !failCloseOfOutput()) _exit(kNoFilter);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Waits for the child; returns its exit status, 128 and the signal's number
// if a signal ended it, or -1.
int waitFor(pid_t pid) {
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class LineLengths : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(testing::TempDir()) / "linelengths-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    in_ = (dir_ / "entrada.txt").string();
    out_ = (dir_ / "saida.txt").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  Outcome run(const std::vector<std::string>& args, const Surroundings& surroundings = {}) const {
    int given[3] = {-1, -1, -1};
    Outcome outcome{-1, "", ""};
    std::vector<std::pair<int, std::string*>> captured;
    const Stream streams[3] = {surroundings.in, surroundings.out, surroundings.err};
    std::string* const sinks[3] = {nullptr, &outcome.out, &outcome.err};
    for (int fd = 0; fd < 3; ++fd) {
      if (streams[fd] == Stream::closed) given[fd] = -2;
      if (streams[fd] != Stream::captured && streams[fd] != Stream::deadPipe) continue;
      int ends[2];
      if (pipe2(ends, O_CLOEXEC) != 0) return {-1, "", "pipe failed"};
      given[fd] = ends[1];
      if (streams[fd] == Stream::captured) {
        captured.emplace_back(ends[0], sinks[fd]);
      } else {
        close(ends[0]);
      }
    }
    const pid_t pid = spawn(args, surroundings, given);
    for (const int fd : given) {
      if (fd >= 0) close(fd);
    }
    drain(captured);
    outcome.status = waitFor(pid);
    if (outcome.status == -1) return {-1, "", "spawn failed"};
    return outcome;
  }

  // A complete run over input must echo pieces and record their lengths.
  void expectCountedRun(const std::string& name, const std::string& input,
                        const std::vector<std::string>& pieces) const {
    writeFile(in_, input);
    const Outcome result = run({in_, out_});
    EXPECT_EQ(result.status, 0) << name;
    EXPECT_TRUE(sameBytes(narration(in_, out_, pieces) + kEnd, result.out)) << name << ": stdout";
    EXPECT_TRUE(sameBytes("", result.err)) << name << ": stderr";
    EXPECT_TRUE(sameBytes(records(pieces), readFile(out_))) << name << ": output file";
  }

  fs::path dir_;
  std::string in_;
  std::string out_;
};

// One literal run, so that every byte of the narration is pinned down
// independently of the helpers above.
TEST_F(LineLengths, NarratesACompleteRunInLatin1) {
  writeFile(in_, "abc\n\nxy");
  const Outcome result = run({in_, out_});
  const std::string expected =
      "Par\xE2metros informados:\n"
      "Entrada: " +
      in_ +
      ".\n"
      "Saida: " +
      out_ +
      ".\n"
      "Arquivos abertos: " +
      in_ + " e " + out_ +
      ".\n"
      "Linha lida:\n(abc)\nN\xFAmero escrito: 3.\n"
      "Linha lida:\n()\nN\xFAmero escrito: 0.\n"
      "Linha lida:\n(xy)\nN\xFAmero escrito: 2.\n"
      "Arquivo " +
      out_ +
      " fechado.\n"
      "Arquivo " +
      in_ +
      " fechado.\n"
      "Execu\xE7\xE3o terminada.\n";
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(sameBytes(expected, result.out));
  EXPECT_TRUE(sameBytes("", result.err));
  EXPECT_TRUE(sameBytes("3\n0\n2\n", readFile(out_)));
}

TEST_F(LineLengths, CountsEveryLineOrPiece) {
  const std::string a16382(16382, 'a');
  const std::string a16383(kPiece, 'a');
  const std::string nulInPiece = std::string(10, 'b') + '\0' + std::string(kPiece - 11, 'c');
  // Lines of 100 bytes up to shortly before the end of the first read,
  // then a piece whose two NUL bytes, at 20 and 101 bytes into it, lie on
  // either side of that end.
  const std::string shortLine(99, 'a');
  constexpr std::size_t shortLines = (kRead - 50) / 100;
  static_assert(shortLines * 100 + 20 < kRead && shortLines * 100 + 101 >= kRead);
  const std::string nulsAcrossARead = repeated(shortLine + "\n", shortLines) +
                                      std::string(20, 'b') + '\0' + std::string(80, 'c') + '\0' +
                                      std::string(50, 'd') + "\n";
  std::vector<std::string> nulsAcrossAReadPieces(shortLines, shortLine);
  nulsAcrossAReadPieces.push_back(std::string(20, 'b'));
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      // Ordinary lines.
      {"empty input", "", {}},
      {"final line feed adds no record", "abc\n", {"abc"}},
      {"no final line feed", "abc\n\nxy", {"abc", "", "xy"}},
      {"only a line feed", "\n", {""}},
      {"carriage return is counted", "ab\r\n", {"ab\r"}},
      {"tab is counted", "a\tb\n", {"a\tb"}},
      {"Latin-1 letter is one byte", "\xE3\n", {"\xE3"}},
      {"UTF-8 letter is two bytes", "\xC3\xA3\n", {"\xC3\xA3"}},
      // Pieces of 16383 bytes.
      {"16382 bytes and line feed", a16382 + "\n", {a16382}},
      {"16383 bytes and line feed", a16383 + "\n", {a16383, ""}},
      {"16383 bytes at the end", a16383, {a16383}},
      {"16384 bytes and line feed", a16383 + "z\n", {a16383, "z"}},
      {"two full pieces", a16383 + a16383 + "\nok\n", {a16383, a16383, "", "ok"}},
      // A NUL byte ends the text of its read.
      {"NUL inside a line", std::string("ab\0cd\nef\n", 9), {"ab", "ef"}},
      {"NUL first", std::string("\0abc\n", 5), {""}},
      {"NUL inside a piece", nulInPiece + "xyz\n", {std::string(10, 'b'), "xyz"}},
      {"the first of two NULs across a read", nulsAcrossARead, nulsAcrossAReadPieces},
  };
  for (const Case& c : cases) expectCountedRun(c.name, c.input, c.pieces);
}

// Long texts go to the narration from where the reader holds them, in the
// chunk it read or in one of its two line buffers, until the narration is
// handed over. Each line here has bytes of its own, so that a text
// overwritten before it is written shows: lines of 4000 bytes fill the
// first read, whose chunk must stay until they are written; a line crosses
// its end and is gathered; copied lines of 2000 bytes follow, too few to
// fill the narration's block; and a line that crosses the second read's
// end is gathered while the first gathered one is still held.
TEST_F(LineLengths, KeepsEachEchoedTextUntilItIsWritten) {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::string input;
  std::size_t lines = 0;
  const auto add = [&](std::size_t length) {
    input += std::string(length, kLetters[lines++ % (sizeof kLetters - 1)]) + "\n";
  };
  while (input.size() + 4000 < kRead) add(3999);
  const std::size_t firstGathered = input.size();
  add(2999);
  constexpr std::size_t kSecondGatheredHead = 12000;
  while (2 * kRead - input.size() > kSecondGatheredHead + 2000) add(1999);
  add(2 * kRead - input.size() - kSecondGatheredHead - 1);
  const std::size_t secondGathered = input.size();
  add(13999);
  for (int i = 0; i < 3; ++i) add(3999);
  ASSERT_LT(firstGathered, kRead);
  ASSERT_GT(firstGathered + 3000, kRead);
  ASSERT_EQ(secondGathered, 2 * kRead - kSecondGatheredHead);
  expectCountedRun("long lines across two reads", input, modelPieces(input));
}

TEST_F(LineLengths, EmptiesAnExistingOutput) {
  writeFile(out_, "old content\n1\n2\n3\n");
  expectCountedRun("existing output", "abc\n", {"abc"});
}

// A new output file gets the mode 0666 less the umask, as fopen's "w" gives.
TEST_F(LineLengths, CreatesTheOutputWithTheModeTheUmaskLeaves) {
  const std::pair<mode_t, mode_t> cases[] = {{0, 0666}, {022, 0644}, {027, 0640}, {0777, 0}};
  writeFile(in_, "abc\n");
  for (const auto& [mask, mode] : cases) {
    fs::remove(out_);
    const Outcome result = run({in_, out_}, {.umask = mask});
    struct stat status {};
    EXPECT_EQ(result.status, 0) << "umask " << std::oct << mask;
    ASSERT_EQ(stat(out_.c_str(), &status), 0) << "umask " << std::oct << mask;
    EXPECT_EQ(status.st_mode & 07777, mode)
        << "umask " << std::oct << mask << ", mode " << (status.st_mode & 07777);
  }
}

TEST_F(LineLengths, IgnoresArgumentsAfterTheSecond) {
  writeFile(in_, "abc\n");
  const std::string third = (dir_ / "third").string();
  const Outcome result = run({in_, out_, third, "more"});
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(sameBytes(narration(in_, out_, {"abc"}) + kEnd, result.out));
  EXPECT_TRUE(sameBytes("", result.err));
  EXPECT_FALSE(fs::exists(third));
}

// Runs that end before or instead of counting, and the one output that may
// be the input. In the texts, {in} and {out} stand for the two paths of the
// fixture.
TEST_F(LineLengths, ReportsFailures) {
  enum class Setup { none, input, inputDirectory, outputDirectory, hardLink, symbolicLink };
  struct Case {
    const char* name;
    Setup setup;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  const std::string params = "Par\xE2metros informados:\nEntrada: {in}.\nSaida: {out}.\n";
  const std::string usageTail =
      "Par\xE2metros esperados:\n<input> <output>\n<input> := caminho para o arquivo de "
      "entrada.\n<output> := caminho para o arquivo de sa\xED"
      "da.\n";
  const std::string wrongCount = "Quantidade de par\xE2metros errada.\nPar\xE2metros errados.\n";
  const std::string untouched = "keep me\n";
  const Case cases[] = {
      // Command line.
      {"no argument",
       Setup::none,
       {},
       1,
       "",
       wrongCount + "Quantidade de par\xE2metros fornecida: 0.\n" + usageTail},
      {"one argument",
       Setup::input,
       {"{in}"},
       1,
       "",
       wrongCount + "Quantidade de par\xE2metros fornecida: 1.\nPar\xE2metro 1 : {in}.\n" +
           usageTail},
      {"empty input path",
       Setup::none,
       {"", "{out}"},
       2,
       "Par\xE2metros informados:\nEntrada: .\nSaida: {out}.\n",
       "O arquivo  n\xE3o foi encontrado.\n"},
      // Files that cannot be opened.
      {"missing input",
       Setup::none,
       {"{in}", "{out}"},
       2,
       params,
       "O arquivo {in} n\xE3o foi encontrado.\n"},
      {"input is a directory",
       Setup::inputDirectory,
       {"{in}", "{out}"},
       2,
       params,
       "O arquivo {in} n\xE3o foi encontrado.\n"},
      {"output is a directory",
       Setup::outputDirectory,
       {"{in}", "{out}"},
       2,
       params + "Arquivo {in} fechado.\n",
       "O arquivo {out} n\xE3o foi encontrado.\n"},
      // The output is the input itself.
      {"same path",
       Setup::input,
       {"{in}", "{in}"},
       2,
       "Par\xE2metros informados:\nEntrada: {in}.\nSaida: {in}.\nArquivo {in} fechado.\n",
       "O arquivo {in} \xE9 o mesmo arquivo de entrada.\n"},
      {"hard link",
       Setup::hardLink,
       {"{in}", "{out}"},
       2,
       params + "Arquivo {in} fechado.\n",
       "O arquivo {out} \xE9 o mesmo arquivo de entrada.\n"},
      {"symbolic link",
       Setup::symbolicLink,
       {"{in}", "{out}"},
       2,
       params + "Arquivo {in} fechado.\n",
       "O arquivo {out} \xE9 o mesmo arquivo de entrada.\n"},
      // Only regular files are compared: a device may be both.
      {"/dev/null as input and output",
       Setup::none,
       {"/dev/null", "/dev/null"},
       0,
       narration("/dev/null", "/dev/null", {}) + kEnd,
       ""},
  };
  for (const Case& c : cases) {
    fs::remove_all(in_);
    fs::remove_all(out_);
    switch (c.setup) {
      case Setup::none:
        break;
      case Setup::input:
        writeFile(in_, untouched);
        break;
      case Setup::inputDirectory:
        fs::create_directory(in_);
        break;
      case Setup::outputDirectory:
        writeFile(in_, untouched);
        fs::create_directory(out_);
        break;
      case Setup::hardLink:
        writeFile(in_, untouched);
        fs::create_hard_link(in_, out_);
        break;
      case Setup::symbolicLink:
        writeFile(in_, untouched);
        fs::create_symlink(in_, out_);
        break;
    }
    if (!fs::exists(fs::symlink_status(out_))) writeFile(out_, untouched);
    const auto fill = [this](std::string text) {
      for (const auto& [key, value] : {std::pair{"{in}", in_}, std::pair{"{out}", out_}}) {
        for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
          text.replace(at, std::string(key).size(), value);
          at += value.size();
        }
      }
      return text;
    };
    std::vector<std::string> args;
    for (const std::string& arg : c.args) args.push_back(fill(arg));
    const Outcome result = run(args);
    EXPECT_EQ(result.status, c.status) << c.name;
    EXPECT_TRUE(sameBytes(fill(c.out), result.out)) << c.name << ": stdout";
    EXPECT_TRUE(sameBytes(fill(c.err), result.err)) << c.name << ": stderr";
    if (c.setup != Setup::outputDirectory) {
      EXPECT_TRUE(sameBytes(untouched, readFile(out_))) << c.name << ": output file";
    }
    if (c.setup != Setup::none && c.setup != Setup::inputDirectory) {
      EXPECT_TRUE(sameBytes(untouched, readFile(in_))) << c.name << ": input file";
    }
  }
}

TEST_F(LineLengths, RefusesPathsThatDoNotFitTheirField) {
  const std::string fits(kPiece, 'p');
  const std::string tooLong(kPiece + 1, 'p');
  const std::string limit = " bytes; o m\xE1ximo \xE9 16383.\n";

  // A path of 16383 bytes is taken whole; the system cannot open it.
  Outcome result = run({fits, out_});
  EXPECT_EQ(result.status, 2);
  EXPECT_TRUE(sameBytes("Par\xE2metros informados:\nEntrada: " + fits + ".\nSaida: " + out_ + ".\n",
                        result.out));
  EXPECT_TRUE(sameBytes("O arquivo " + fits + " n\xE3o foi encontrado.\n", result.err));

  writeFile(in_, "abc\n");
  result = run({in_, tooLong});
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(sameBytes("", result.out));
  EXPECT_TRUE(sameBytes("Par\xE2metro 2 longo demais: 16384" + limit, result.err));
  EXPECT_FALSE(fs::exists(out_));

  result = run({tooLong + "pp", tooLong});
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(sameBytes("", result.out));
  EXPECT_TRUE(sameBytes(
      "Par\xE2metro 1 longo demais: 16386" + limit + "Par\xE2metro 2 longo demais: 16384" + limit,
      result.err));
}

// The first read of /proc/self/mem fails with EIO.
TEST_F(LineLengths, ReportsAReadError) {
  const std::string in = "/proc/self/mem";
  const Outcome result = run({in, out_});
  EXPECT_EQ(result.status, 3);
  EXPECT_TRUE(sameBytes(narration(in, out_, {}), result.out));
  EXPECT_TRUE(sameBytes("Erro ao ler o arquivo /proc/self/mem.\n", result.err));
  EXPECT_TRUE(sameBytes("", readFile(out_)));
}

// Every write to /dev/full fails with ENOSPC: for two short records when the
// output is flushed by its close; for one stdio buffer of records (4096
// bytes) and more when a buffer is written, before a close that then
// succeeds, so that only the stream's error flag tells.
TEST_F(LineLengths, ReportsAWriteError) {
  const std::string out = "/dev/full";
  const std::size_t counts[] = {2048, 14332, 30000};
  std::vector<std::pair<std::string, std::vector<std::string>>> cases{{"abc\nde\n", {"abc", "de"}}};
  for (const std::size_t count : counts) {
    cases.emplace_back(repeated("a\n", count), std::vector<std::string>(count, "a"));
  }
  for (const auto& [input, pieces] : cases) {
    writeFile(in_, input);
    const Outcome result = run({in_, out});
    const std::string name = std::to_string(pieces.size()) + " lines";
    EXPECT_EQ(result.status, 3) << name;
    EXPECT_TRUE(sameBytes(narration(in_, out, pieces), result.out)) << name << ": stdout";
    EXPECT_TRUE(sameBytes("Erro ao gravar o arquivo /dev/full.\n", result.err))
        << name << ": stderr";
  }
}

// A write error that shows only when the output is closed, as on a network
// file system or past a quota, fails the run as any other.
TEST_F(LineLengths, ReportsAFailedCloseOfTheOutput) {
  writeFile(in_, "abc\nde\n");
  const Outcome result = run({in_, out_}, {.outputCloseFails = true});
  if (result.status == kNoFilter) {
    GTEST_SKIP() << "no seccomp filter can be installed here (qemu-user refuses one)";
  }
  EXPECT_EQ(result.status, 3);
  EXPECT_TRUE(sameBytes(narration(in_, out_, {"abc", "de"}), result.out)) << "stdout";
  EXPECT_TRUE(sameBytes("Erro ao gravar o arquivo " + out_ + ".\n", result.err)) << "stderr";
  EXPECT_TRUE(sameBytes(records({"abc", "de"}), readFile(out_))) << "output file";
}

// Waits until the pipe read at fd holds more than half its capacity and
// has held as many bytes for a while, its writer then waiting on it; false
// if it does not within some seconds. A pipe whose pages are partly filled
// is full with fewer bytes than its capacity.
bool waitForFullPipe(int fd) {
  const int half = fcntl(fd, F_GETPIPE_SZ) / 2;
  int last = -1;
  for (int tries = 0, steady = 0; tries < 1000 && steady < 3; ++tries) {
    int held = 0;
    if (ioctl(fd, FIONREAD, &held) != 0) return false;
    steady = held > half && held == last ? steady + 1 : 0;
    last = held;
    usleep(10000);
  }
  return last > half;
}

void readUpTo(int fd, std::string& text, std::size_t size);

// The narration reaches standard output whole when the kernel takes a write
// of it in parts. It goes to a pipe read slowly: each time the program waits
// on the full pipe, most likely with part of a write done, it is stopped and
// continued, which ends that write with the count of the bytes it took, and
// the program must go on from there.
TEST_F(LineLengths, GoesOnAfterAPartialWrite) {
  std::vector<std::string> pieces;
  std::string input;
  for (std::size_t i = 0; i < 600; ++i) {
    const std::size_t length = i % 5 == 0 ? 3000 + i : 40 + i % 300;
    pieces.push_back(std::string(length, static_cast<char>('a' + i % 26)));
    input += pieces.back() + "\n";
  }
  writeFile(in_, input);
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  const pid_t pid = spawn({in_, out_}, {}, {-1, ends[1], -1});
  close(ends[1]);
  ASSERT_GT(pid, 0);
  const auto capacity = static_cast<std::size_t>(fcntl(ends[0], F_GETPIPE_SZ));
  const std::string expected = narration(in_, out_, pieces) + kEnd;
  // Each two pages read make room for a page more at least, which the
  // waiting write takes before it waits again.
  constexpr std::size_t kPage = 4096;
  std::string seen;
  int stops = 0;
  while (seen.size() + capacity + 4 * kPage < expected.size() && waitForFullPipe(ends[0])) {
    int status = 0;
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
    ASSERT_EQ(kill(pid, SIGCONT), 0);
    ASSERT_EQ(waitpid(pid, &status, WCONTINUED), pid);
    ++stops;
    readUpTo(ends[0], seen, seen.size() + 2 * kPage);
  }
  readUpTo(ends[0], seen, expected.size() + 1);
  close(ends[0]);
  EXPECT_EQ(waitFor(pid), 0);
  EXPECT_GE(stops, 10) << "the program was seldom found waiting on the pipe";
  EXPECT_TRUE(sameBytes(expected, seen)) << "stdout";
  EXPECT_TRUE(sameBytes(records(pieces), readFile(out_))) << "output file";
}

// Runs in surroundings that refuse writes or lack standard descriptors. An
// uncaptured stream shows as empty; a missing input as no input at all, and
// a missing output file as no file.
TEST_F(LineLengths, HoldsInAHostileEnvironment) {
  const auto lines = [](std::size_t count) { return repeated("abc\n", count); };
  const std::vector<std::string> many(50000, "abc");
  const std::vector<std::string> some(300, "abc");
  const std::string params =
      "Par\xE2metros informados:\nEntrada: " + in_ + ".\nSaida: " + out_ + ".\n";
  struct Case {
    const char* name;
    Surroundings surroundings;
    std::optional<std::string> input;
    int status;
    std::string out;
    std::string err;
    std::optional<std::string> file;
  };
  const Case cases[] = {
      // A standard stream whose reader has gone changes nothing.
      {"standard output a dead pipe",
       {.out = Stream::deadPipe},
       lines(many.size()),
       0,
       "",
       "",
       records(many)},
      {"standard error a dead pipe, input missing",
       {.err = Stream::deadPipe},
       std::nullopt,
       2,
       params,
       "",
       std::nullopt},
      // The files must not take the places of closed standard descriptors.
      {"standard input and output closed",
       {.in = Stream::closed, .out = Stream::closed},
       lines(some.size()),
       0,
       "",
       "",
       records(some)},
      // A file-size limit makes the output's writes fail.
      {"file-size limit of 100 bytes",
       {.fileSizeLimit = 100},
       lines(some.size()),
       3,
       narration(in_, out_, some),
       "Erro ao gravar o arquivo " + out_ + ".\n",
       records(some).substr(0, 100)},
  };
  for (const Case& c : cases) {
    fs::remove_all(in_);
    fs::remove_all(out_);
    if (c.input) writeFile(in_, *c.input);
    const Outcome result = run({in_, out_}, c.surroundings);
    EXPECT_EQ(result.status, c.status) << c.name;
    EXPECT_TRUE(sameBytes(c.out, result.out)) << c.name << ": stdout";
    EXPECT_TRUE(sameBytes(c.err, result.err)) << c.name << ": stderr";
    if (c.file) {
      EXPECT_TRUE(sameBytes(*c.file, readFile(out_))) << c.name << ": output file";
    } else {
      EXPECT_FALSE(fs::exists(out_)) << c.name << ": output file";
    }
  }
}

// Two fresh tmpfs mounts give their first files the same inode number: an
// input on one and an output on the other are two files, and the run is a
// normal one. The mounts are made in a user and mount namespace of their
// own, which the shell given to unshare sets up around the program.
// Whether the program starts inside a user and mount namespace of its own
// made by unshare -rm: some machines refuse the namespace, and some refuse to
// start a program of an emulated architecture inside one ("Permission
// denied"). Given two empty paths, the program ends at once with status 2.
bool startsInsideUnshare() {
  const std::string probe =
      std::string("unshare -rm '") + LINELENGTHS_PATH + "' '' '' >/dev/null 2>&1";
  const int status = std::system(probe.c_str());
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 2;
}

TEST_F(LineLengths, TellsFilesOnTwoFileSystemsApart) {
  if (!startsInsideUnshare()) {
    GTEST_SKIP()
        << "unshare -rm cannot make a user and mount namespace here, or start linelengths in one";
  }
  const fs::path first = dir_ / "first";
  const fs::path second = dir_ / "second";
  fs::create_directory(first);
  fs::create_directory(second);
  const std::string in = (first / "entrada.txt").string();
  const std::string out = (second / "saida.txt").string();
  // Its arguments are a folder to leave the inode numbers and the records
  // in, then the program and its two paths; it ends with the program's
  // status.
  const std::string script =
      "set -e\n"
      "results=$1; shift\n"
      "mount -t tmpfs tmpfs \"${2%/*}\"\n"
      "mount -t tmpfs tmpfs \"${3%/*}\"\n"
      "printf 'abc\\n' > \"$2\"\n"
      "status=0; \"$@\" || status=$?\n"
      "stat -c %i \"$2\" \"$3\" > \"$results/inodes\"\n"
      "cp \"$3\" \"$results/records\"\n"
      "exit $status\n";
  const Outcome result =
      run({in, out}, {.through = {"unshare", "-rm", "sh", "-c", script, "sh", dir_.string()}});
  const std::string inodes = readFile(dir_ / "inodes");
  ASSERT_EQ(std::count(inodes.begin(), inodes.end(), '\n'), 2) << result.err;
  EXPECT_EQ(inodes.substr(0, inodes.find('\n') + 1), inodes.substr(inodes.find('\n') + 1))
      << "the two files should share an inode number";
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(sameBytes(narration(in, out, {"abc"}) + kEnd, result.out));
  EXPECT_TRUE(sameBytes("", result.err));
  EXPECT_TRUE(sameBytes("3\n", readFile(dir_ / "records")));
}

// Reads from a descriptor until text holds size bytes, the descriptor ends,
// or nothing has come for some seconds (a guard against a hang, not a
// measure of speed).
void readUpTo(int fd, std::string& text, std::size_t size) {
  char chunk[4096];
  pollfd polled{fd, POLLIN, 0};
  while (text.size() < size && poll(&polled, 1, 10000) > 0) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got <= 0) break;
    text.append(chunk, static_cast<std::size_t>(got));
  }
}

// Reads a pipe in packet mode to its end, or until nothing has come for
// some seconds: one packet, one write, a read.
std::vector<std::string> readPackets(int fd) {
  std::vector<std::string> packets;
  char packet[65536];
  pollfd polled{fd, POLLIN, 0};
  while (poll(&polled, 1, 10000) > 0) {
    const ssize_t got = read(fd, packet, sizeof packet);
    if (got <= 0) break;
    packets.emplace_back(packet, static_cast<std::size_t>(got));
  }
  return packets;
}

// A pseudo-terminal in raw mode, so that bytes pass it unchanged: the test
// reads master; the child is given slave, or opens it by its name.
struct Terminal {
  int master = -1;
  int slave = -1;
  std::string name;
};

Terminal openTerminal() {
  termios raw{};
  cfmakeraw(&raw);
  Terminal terminal;
  if (openpty(&terminal.master, &terminal.slave, nullptr, &raw, nullptr) != 0) return {};
  fcntl(terminal.master, F_SETFD, FD_CLOEXEC);
  fcntl(terminal.slave, F_SETFD, FD_CLOEXEC);
  terminal.name = ptsname(terminal.master);
  return terminal;
}

// Opens the writing end of the FIFO at path once a reader has opened it; -1
// if none has within some seconds, so that a program that never opens its
// input fails the test instead of hanging it.
int openFeed(const std::string& path) {
  for (int tries = 0; tries < 1000; ++tries) {
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) return fcntl(fd, F_SETFL, 0) == 0 ? fd : -1;
    if (errno != ENXIO) return -1;
    usleep(10000);
  }
  return -1;
}

// Sends lines one at a time through feed, then closes it. Before the first
// line, watched must have brought head; after each line, what added gives
// for it, before the next is sent. seen receives what watched brought.
void sendLineByLine(int feed, int watched, const std::string& head,
                    const std::vector<std::string>& lines, std::string (*added)(const std::string&),
                    std::string& seen) {
  // The program must not take the test down with it should it stop reading.
  const auto previous = signal(SIGPIPE, SIG_IGN);
  std::string expected = head;
  readUpTo(watched, seen, expected.size());
  EXPECT_TRUE(sameBytes(expected, seen)) << "before the first line";
  for (const std::string& line : lines) {
    const std::string sent = line + "\n";
    EXPECT_EQ(write(feed, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
    expected += added(line);
    readUpTo(watched, seen, expected.size());
    EXPECT_TRUE(sameBytes(expected, seen)) << "after the line \"" << line << '"';
  }
  close(feed);
  signal(SIGPIPE, previous);
}

const std::vector<std::string> kFedLines{"abc", "", "x\ty"};

// On a terminal, each line's narration is written as the line is read: the
// input comes through a FIFO one line at a time, and each line's narration
// must have arrived before the next line is sent.
TEST_F(LineLengths, NarratesEachLineAtOnceOnATerminal) {
  ASSERT_EQ(mkfifo(in_.c_str(), 0600), 0);
  const Terminal terminal = openTerminal();
  ASSERT_GE(terminal.master, 0);
  const pid_t pid = spawn({in_, out_}, {}, {-1, terminal.slave, terminal.slave});
  close(terminal.slave);
  const int feed = openFeed(in_);
  ASSERT_GE(feed, 0) << "the program did not open its input";

  std::string seen;
  sendLineByLine(feed, terminal.master, narrationHead(in_, out_), kFedLines, narrationOf, seen);
  const std::string expected = narration(in_, out_, kFedLines) + kEnd;
  readUpTo(terminal.master, seen, expected.size() + 1);
  close(terminal.master);
  EXPECT_EQ(waitFor(pid), 0);
  EXPECT_TRUE(sameBytes(expected, seen)) << "the whole run";
  EXPECT_TRUE(sameBytes(records(kFedLines), readFile(out_))) << "output file";
}

// The same through a pipe, with standard output made line-buffered or
// unbuffered by stdbuf.
TEST_F(LineLengths, NarratesEachLineAtOnceUnderStdbuf) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "stdbuf works by preloading a library, and a program built with "
                  "AddressSanitizer refuses to start when a library comes before its runtime";
#endif
  // The library is the machine's own, which the loader refuses in a program
  // of another architecture: the i386 build on an x86-64 machine.
  const Outcome probe = run({}, {.through = {"stdbuf", "-oL"}});
  if (probe.err.find("cannot be preloaded") != std::string::npos) {
    GTEST_SKIP() << "stdbuf's preloaded library cannot be loaded into this program: "
                 << probe.err.substr(0, probe.err.find('\n'));
  }
  ASSERT_EQ(mkfifo(in_.c_str(), 0600), 0);
  for (const char* buffering : {"-oL", "-o0"}) {
    SCOPED_TRACE(buffering);
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    const pid_t pid =
        spawn({in_, out_}, {.through = {"stdbuf", buffering}}, {-1, ends[1], ends[1]});
    close(ends[1]);
    const int feed = openFeed(in_);
    ASSERT_GE(feed, 0) << "the program did not open its input";

    std::string seen;
    sendLineByLine(feed, ends[0], narrationHead(in_, out_), kFedLines, narrationOf, seen);
    const std::string expected = narration(in_, out_, kFedLines) + kEnd;
    readUpTo(ends[0], seen, expected.size() + 1);
    close(ends[0]);
    EXPECT_EQ(waitFor(pid), 0);
    EXPECT_TRUE(sameBytes(expected, seen)) << "the whole run";
    EXPECT_TRUE(sameBytes(records(kFedLines), readFile(out_))) << "output file";
  }

  // A regular input is read without waiting, yet each line's narration is
  // still handed over on its own: standard output is a pipe in packet mode,
  // each of whose reads takes one write, and each line's comes in one read.
  ASSERT_EQ(unlink(in_.c_str()), 0);
  std::vector<std::string> lines = kFedLines;
  for (int i = 0; i < 40; ++i) lines.push_back("line " + std::to_string(i));
  std::string input;
  for (const std::string& line : lines) input += line + "\n";
  writeFile(in_, input);
  for (const char* buffering : {"-oL", "-o0"}) {
    SCOPED_TRACE(std::string(buffering) + ", from a regular file");
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC | O_DIRECT), 0);
    const pid_t pid = spawn({in_, out_}, {.through = {"stdbuf", buffering}}, {-1, ends[1], -1});
    close(ends[1]);
    const std::vector<std::string> packets = readPackets(ends[0]);
    close(ends[0]);
    EXPECT_EQ(waitFor(pid), 0);
    std::string seen;
    for (const std::string& packet : packets) seen += packet;
    EXPECT_TRUE(sameBytes(narration(in_, out_, lines) + kEnd, seen)) << "the whole run";
    for (const std::string& line : lines) {
      EXPECT_NE(std::find(packets.begin(), packets.end(), narrationOf(line)), packets.end())
          << "the narration of \"" << line << "\" came with other bytes in one write";
    }
  }
}

// Runs the program in a session of its own whose controlling terminal is
// terminal, in the foreground until a byte comes on go and in the background
// afterwards (reporting the switch with a byte on switched), with SIGTTIN
// ignored: a read of the terminal begun in the background then fails with
// EIO. Standard output is the terminal, standard error err. Returns the id
// of the session's leader, which ends with the program's exit status.
pid_t spawnInForegroundUntilTold(const Terminal& terminal, const std::vector<std::string>& args,
                                 int err, int go, int switched) {
  std::vector<std::string> words = {LINELENGTHS_PATH};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return -1;
  const pid_t leader = fork();
  if (leader != 0) {
    close(ready[0]);
    close(ready[1]);
    return leader;
  }
  // Only async-signal-safe calls from here on.
  signal(SIGTTOU, SIG_IGN);
  if (setsid() == -1 || ioctl(terminal.slave, TIOCSCTTY, 0) != 0) _exit(126);
  const pid_t program = fork();
  if (program == 0) {
    char byte;
    setpgid(0, 0);
    if (read(ready[0], &byte, 1) != 1) _exit(126);
    signal(SIGTTIN, SIG_IGN);
    dup2(terminal.slave, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  char byte = 0;
  setpgid(program, program);
  if (tcsetpgrp(terminal.slave, program) != 0 || write(ready[1], &byte, 1) != 1) _exit(126);
  if (read(go, &byte, 1) != 1 || tcsetpgrp(terminal.slave, getpgrp()) != 0) _exit(126);
  if (write(switched, &byte, 1) != 1) _exit(126);
  int status = 0;
  if (waitpid(program, &status, 0) != program) _exit(126);
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

// A run that meets a read error after some lines, and a write error when its
// records reach the output, reports both. The input is the terminal, read
// in the foreground until two lines are narrated, then in the background,
// where the read after the third line fails; every write to /dev/full fails.
TEST_F(LineLengths, ReportsBothAReadAndAWriteError) {
  const Terminal terminal = openTerminal();
  ASSERT_GE(terminal.master, 0);
  int err[2];
  int go[2];
  int switched[2];
  ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(switched, O_CLOEXEC), 0);
  const std::string in = terminal.name;
  const std::string full = "/dev/full";
  const std::string first = "abc\nde\n";
  ASSERT_EQ(write(terminal.master, first.data(), first.size()), 7);
  const pid_t leader = spawnInForegroundUntilTold(terminal, {in, full}, err[1], go[0], switched[1]);
  ASSERT_GT(leader, 0);
  for (const int fd : {terminal.slave, err[1], go[0], switched[1]}) close(fd);

  const std::string twoLines = narrationHead(in, full) + narrationOf("abc") + narrationOf("de");
  std::string seen;
  readUpTo(terminal.master, seen, twoLines.size());
  EXPECT_TRUE(sameBytes(twoLines, seen)) << "in the foreground";
  char byte = 0;
  EXPECT_EQ(write(go[1], &byte, 1), 1);
  EXPECT_EQ(read(switched[0], &byte, 1), 1) << "the terminal's foreground did not change";
  EXPECT_EQ(write(terminal.master, "fg\n", 3), 3);
  const std::string expected = narration(in, full, {"abc", "de", "fg"});
  readUpTo(terminal.master, seen, expected.size() + 1);
  std::string diagnostics;
  drain({{err[0], &diagnostics}});
  EXPECT_EQ(waitFor(leader), 3);
  EXPECT_TRUE(sameBytes(expected, seen)) << "stdout";
  EXPECT_TRUE(sameBytes(
      "Erro ao ler o arquivo " + in + ".\nErro ao gravar o arquivo " + full + ".\n", diagnostics))
      << "stderr";
  for (const int fd : {terminal.master, go[1], switched[0]}) close(fd);
}

// Records written to an output that is a terminal arrive as each line is
// read.
TEST_F(LineLengths, RecordsEachLineAtOnceOnATerminal) {
  ASSERT_EQ(mkfifo(in_.c_str(), 0600), 0);
  // The test holds the terminal's slave side open, lest the master report a
  // hang-up before the program has opened it.
  const Terminal terminal = openTerminal();
  ASSERT_GE(terminal.master, 0);
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  const pid_t pid = spawn({in_, terminal.name}, {}, {-1, ends[1], ends[1]});
  close(ends[1]);
  const int feed = openFeed(in_);
  ASSERT_GE(feed, 0) << "the program did not open its input";

  std::string seen;
  sendLineByLine(feed, terminal.master, "", kFedLines, recordOf, seen);
  std::string narrated;
  readUpTo(ends[0], narrated, std::string::npos);
  close(ends[0]);
  close(terminal.slave);
  close(terminal.master);
  EXPECT_EQ(waitFor(pid), 0);
  EXPECT_TRUE(sameBytes(narration(in_, terminal.name, kFedLines) + kEnd, narrated)) << "stdout";
}

// With standard output and standard error on one terminal, what was written
// to standard output before a diagnostic comes before it; in particular both
// files are reported closed before a read or write error is.
TEST_F(LineLengths, KeepsNarrationAndDiagnosticsInOrderOnOneTerminal) {
  writeFile(in_, "abc\nde\n");
  const std::string folder = (dir_ / "folder").string();
  fs::create_directory(folder);
  const std::string mem = "/proc/self/mem";
  const std::string full = "/dev/full";
  struct Case {
    const char* name;
    std::string in;
    std::string out;
    int status;
    std::string text;
  };
  const Case cases[] = {
      {"read error", mem, out_, 3,
       narration(mem, out_, {}) + "Erro ao ler o arquivo " + mem + ".\n"},
      {"write error", in_, full, 3,
       narration(in_, full, {"abc", "de"}) + "Erro ao gravar o arquivo " + full + ".\n"},
      {"output cannot be opened", in_, folder, 2,
       "Par\xE2metros informados:\nEntrada: " + in_ + ".\nSaida: " + folder + ".\nO arquivo " +
           folder + " n\xE3o foi encontrado.\nArquivo " + in_ + " fechado.\n"},
  };
  for (const Case& c : cases) {
    const Terminal terminal = openTerminal();
    ASSERT_GE(terminal.master, 0);
    const pid_t pid = spawn({c.in, c.out}, {}, {-1, terminal.slave, terminal.slave});
    close(terminal.slave);
    std::string seen;
    readUpTo(terminal.master, seen, c.text.size() + 1);
    close(terminal.master);
    EXPECT_EQ(waitFor(pid), c.status) << c.name;
    EXPECT_TRUE(sameBytes(c.text, seen)) << c.name;
  }
}

TEST_F(LineLengths, AgreesWithAModelOnGeneratedInputs) {
  std::mt19937 generator(20261218);  // fixed, so every run draws the same inputs
  const std::size_t lengths[] = {0, 1, 2, 16381, 16382, 16383, 16384, 16385, 32766, 32767, 40000};
  const char bytes[] = {'a', 'Z', ' ', '\t', '\r', '\xE3', '\x80', '\xFF', '\0'};
  const auto draw = [&generator](std::size_t bound) {
    return std::uniform_int_distribution<std::size_t>(0, bound - 1)(generator);
  };
  for (int round = 0; round < 60; ++round) {
    std::string input;
    const std::size_t lines = draw(6);
    for (std::size_t line = 0; line < lines; ++line) {
      const std::size_t length = draw(3) == 0 ? lengths[draw(std::size(lengths))] : draw(301);
      for (std::size_t i = 0; i < length; ++i) {
        // NUL bytes are rare, so that most lines count more than a few bytes.
        input += draw(50) == 0 ? '\0' : bytes[draw(std::size(bytes) - 1)];
      }
      if (line + 1 < lines || draw(2) == 0) input += '\n';
    }
    expectCountedRun("generated input " + std::to_string(round), input, modelPieces(input));
    if (HasFailure()) break;
  }
}

}  // namespace
