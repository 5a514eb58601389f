// Runs the built linelengths as a user would and compares its standard
// output, standard error, output file and exit status byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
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
};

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
std::string narration(const std::string& in, const std::string& out,
                      const std::vector<std::string>& pieces) {
  std::string text = "Par\xE2metros informados:\nEntrada: " + in + ".\nSaida: " + out +
                     ".\nArquivos abertos: " + in + " e " + out + ".\n";
  for (const std::string& piece : pieces) {
    text +=
        "Linha lida:\n(" + piece + ")\nN\xFAmero escrito: " + std::to_string(piece.size()) + ".\n";
  }
  return text + "Arquivo " + out + " fechado.\nArquivo " + in + " fechado.\n";
}

std::string records(const std::vector<std::string>& pieces) {
  std::string text;
  for (const std::string& piece : pieces) text += std::to_string(piece.size()) + "\n";
  return text;
}

const std::string kEnd = "Execu\xE7\xE3o terminada.\n";

// Signals the test's own runner may ignore come to the program with their
// default action, as from a shell.
void startAsAUserWould() {
  signal(SIGPIPE, SIG_DFL);
  signal(SIGXFSZ, SIG_DFL);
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
    std::vector<std::string> words{LINELENGTHS_PATH};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    // The descriptor each standard one of the child becomes: -1 to keep the
    // test's own, -2 to close it.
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
    const pid_t pid = fork();
    if (pid == 0) {
      // Only async-signal-safe calls between fork and exec.
      startAsAUserWould();
      for (int fd = 0; fd < 3; ++fd) {
        if (given[fd] == -2) close(fd);
        if (given[fd] >= 0) dup2(given[fd], fd);
      }
      const rlimit limit{surroundings.fileSizeLimit, surroundings.fileSizeLimit};
      if (surroundings.fileSizeLimit != RLIM_INFINITY) setrlimit(RLIMIT_FSIZE, &limit);
      execv(LINELENGTHS_PATH, argv.data());
      _exit(127);
    }
    for (const int fd : given) {
      if (fd >= 0) close(fd);
    }
    drain(captured);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return {-1, "", "spawn failed"};
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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
  };
  for (const Case& c : cases) expectCountedRun(c.name, c.input, c.pieces);
}

TEST_F(LineLengths, EmptiesAnExistingOutput) {
  writeFile(out_, "old content\n1\n2\n3\n");
  expectCountedRun("existing output", "abc\n", {"abc"});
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

// Runs that end before or instead of counting. In the texts, {in} and {out}
// stand for the two paths of the fixture.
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

// Every write to /dev/full fails with ENOSPC, at the latest when the output
// is flushed by its close.
TEST_F(LineLengths, ReportsAWriteError) {
  writeFile(in_, "abc\nde\n");
  const std::string out = "/dev/full";
  const Outcome result = run({in_, out});
  EXPECT_EQ(result.status, 3);
  EXPECT_TRUE(sameBytes(narration(in_, out, {"abc", "de"}), result.out));
  EXPECT_TRUE(sameBytes("Erro ao gravar o arquivo /dev/full.\n", result.err));
}

// Runs in surroundings that refuse writes or lack standard descriptors. An
// uncaptured stream shows as empty; a missing input as no input at all, and
// a missing output file as no file.
TEST_F(LineLengths, HoldsInAHostileEnvironment) {
  const auto lines = [](std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += "abc\n";
    return text;
  };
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

// On a terminal, each line's narration is written as the line is read: the
// input comes through a FIFO one line at a time, and each line's narration
// must have arrived before the next line is sent.
TEST_F(LineLengths, NarratesEachLineAtOnceOnATerminal) {
  ASSERT_EQ(mkfifo(in_.c_str(), 0600), 0);
  termios raw{};
  cfmakeraw(&raw);
  std::string program = LINELENGTHS_PATH;
  std::vector<char*> argv{program.data(), in_.data(), const_cast<char*>(out_.c_str()), nullptr};
  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, &raw, nullptr);
  if (pid == 0) {
    startAsAUserWould();
    execv(LINELENGTHS_PATH, argv.data());
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  // The program must not take the test down with it should it stop reading.
  const auto previous = signal(SIGPIPE, SIG_IGN);
  const int feed = open(in_.c_str(), O_WRONLY);  // once the program has opened it

  const std::vector<std::string> lines{"abc", "", "x\ty"};
  std::string seen;
  std::string expected = narration(in_, out_, {});
  expected.erase(expected.find("Arquivo " + out_ + " fechado."));
  readUpTo(terminal, seen, expected.size());
  EXPECT_TRUE(sameBytes(expected, seen)) << "before the first line";
  for (const std::string& line : lines) {
    const std::string sent = line + "\n";
    EXPECT_EQ(write(feed, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
    expected +=
        "Linha lida:\n(" + line + ")\nN\xFAmero escrito: " + std::to_string(line.size()) + ".\n";
    readUpTo(terminal, seen, expected.size());
    EXPECT_TRUE(sameBytes(expected, seen)) << "after the line \"" << line << '"';
  }
  close(feed);
  signal(SIGPIPE, previous);

  expected = narration(in_, out_, lines) + kEnd;
  readUpTo(terminal, seen, expected.size() + 1);
  close(terminal);
  int status = -1;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  EXPECT_TRUE(sameBytes(expected, seen)) << "the whole run";
  EXPECT_TRUE(sameBytes(records(lines), readFile(out_))) << "output file";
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
