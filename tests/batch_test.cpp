// pixmill --batch and PIXMILL_STRICT, run as programs.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "png_bytes.h"
#include "support.h"

namespace {

struct Batch : ::testing::Test {
  TempDir dir;
  std::string outputs = dir / "out";
  std::vector<std::string> inputs;
  void SetUp() override {
    mkdir(outputs.c_str(), 0755);
    mkdir((dir / "a").c_str(), 0755);
    mkdir((dir / "b").c_str(), 0755);
    for (int i = 0; i < 40; ++i) {
      std::vector<std::vector<uint8_t>> rows(8 + i % 5, std::vector<uint8_t>(9 + i % 7));
      for (size_t y = 0; y < rows.size(); ++y)
        for (size_t x = 0; x < rows[y].size(); ++x) rows[y][x] = static_cast<uint8_t>(i * 13 + y * 31 + x * 7);
      const std::string path = dir / ((i % 2 ? "a/" : "b/") + std::to_string(i) + ".png");
      write_file(path, encode_fixture(grey8(rows, i % 3 ? std::optional<double>(1.0) : std::nullopt)));
      inputs.push_back(path);
    }
  }
  std::string commands(const std::string& text) {
    write_file(dir / "cmd", text);
    return dir / "cmd";
  }
  RunResult batch(const std::string& cmd, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--batch", cmd, outputs};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_program(pixmill_bin(), args);
  }
  static std::string base(const std::string& path) { return path.substr(path.rfind('/') + 1); }
};

TEST_F(Batch, ConvertsEveryInputAsASingleRunDoes) {
  const std::string cmd = commands("gaussian 2 1\nflip\nbad\nappend 2 16777215\n");
  for (const char* threads : {"1", "4"}) {
    setenv("PIXMILL_THREADS", threads, 1);
    RunResult r = batch(cmd, inputs);
    unsetenv("PIXMILL_THREADS");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Invalid command bad encountered.\n");  // once, not once per input
    for (const std::string& input : inputs) {
      ASSERT_EQ(run_program(pixmill_bin(), {input, cmd, dir / "single.png"}).status, 0);
      DecodedPng one = decode_file(dir / "single.png"), many = decode_file(outputs + "/" + base(input));
      ASSERT_TRUE(many.ok) << input;
      EXPECT_EQ(many.pixels, one.pixels) << input;
      EXPECT_EQ(many.width, one.width) << input;
      EXPECT_EQ(many.chunks, one.chunks) << input;
    }
  }
  // -f applies to every input.
  RunResult forced = run_program(pixmill_bin(), {"-f", "--batch", "", outputs, inputs[0]});
  EXPECT_EQ(forced.status, 0);
  ASSERT_EQ(run_program(pixmill_bin(), {"-f", inputs[0], "", dir / "single.png"}).status, 0);
  EXPECT_EQ(decode_file(outputs + "/0.png").pixels, decode_file(dir / "single.png").pixels);
}

TEST_F(Batch, AFailingInputGetsItsLineAndTheOthersGoOn) {
  write_file(inputs[7], std::string("not a picture"));
  std::remove(inputs[12].c_str());
  RunResult r = batch(commands("mirror\n"), inputs);
  EXPECT_EQ(r.status, 1);
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = r.err.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(r.err.substr(at, end - at));
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"Can't open input file " + inputs[12] + ": No such file or directory.",
                                             "Can't read input file " + inputs[7] + ": Not a PNG file."}));
  std::vector<std::string> written = TempDir::entries_of(outputs);
  EXPECT_EQ(written.size(), inputs.size() - 2);  // and no temporary files
  EXPECT_EQ(std::count(written.begin(), written.end(), "7.png"), 0);
}

TEST_F(Batch, RefusesBeforeAnythingIsWritten) {
  write_file(dir / "a/0.png", read_file(inputs[0]));
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--batch", commands("mirror\n"), outputs, inputs[0], inputs[1], dir / "a/0.png"},
       "Inputs " + inputs[0] + " and " + (dir / "a/0.png") + " would both be written to " + outputs + "/0.png.\n"},
      {{"--batch", dir / "missing.cmd", outputs, inputs[0]},
       "Can't open command file " + (dir / "missing.cmd") + ".\n"},
      {{"--batch", "/proc/self/mem", outputs, inputs[0]},
       "Can't read command file /proc/self/mem: Input/output error.\n"},
  };
  for (const auto& c : cases) {
    RunResult r = run_program(pixmill_bin(), c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(TempDir::entries_of(outputs).empty());
  }
  // An empty output directory name would put the outputs in the working
  // directory.
  mkdir((dir / "cwd").c_str(), 0755);
  RunResult empty = run_program(pixmill_bin(), {"--batch", commands("mirror\n"), "", inputs[0]}, dir / "cwd");
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.err, "The output directory name is empty.\n");
  EXPECT_TRUE(TempDir::entries_of(dir / "cwd").empty());
  // No inputs: nothing to do. Too few arguments: the usage text.
  EXPECT_EQ(run_program(pixmill_bin(), {"--batch", "", outputs}).status, 0);
  RunResult usage = run_program(pixmill_bin(), {"--batch", ""});
  EXPECT_EQ(usage.status, 0);
  EXPECT_EQ(usage.err.rfind("Usage: pixmill", 0), 0u);
}

// libpng's warnings come from whichever thread decodes: every line must
// still be whole, and an input's warnings come with its own report.
TEST_F(Batch, ReportLinesAreWholeAtEveryThreadCount) {
  const Bytes bad_text = with_wrong_crc(chunk("tEXt", {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'}));
  const Bytes bad_gamma = with_wrong_crc(gama_chunk(100000));
  const std::string text_warning = "libpng warning: tEXt: CRC error", gamma_warning = "libpng warning: gAMA: CRC error";
  std::vector<std::string> many;
  std::map<std::string, int> expected;  // line -> times
  for (int i = 0; i < 400; ++i) {
    const std::string path = dir / ("a/w" + std::to_string(i) + ".png");
    Bytes file = grey_file(8 + i % 5, 6, i % 4 == 1 ? bad_gamma : bad_text);
    if (i % 4 == 2) file.erase(file.end() - 6, file.end());  // cut inside IEND: fails after its warning
    write_file(path, file);
    many.push_back(path);
    ++expected[i % 4 == 1 ? gamma_warning : text_warning];
    if (i % 4 == 2) ++expected["Can't read input file " + path + ": Read Error."];
  }
  for (const char* threads : {"1", "2", "4", "8", "16"}) {
    setenv("PIXMILL_THREADS", threads, 1);
    RunResult r = batch("", many);
    unsetenv("PIXMILL_THREADS");
    EXPECT_EQ(r.status, 1);
    std::map<std::string, int> seen;
    std::string before;
    for (size_t at = 0, end; (end = r.err.find('\n', at)) != std::string::npos; at = end + 1) {
      const std::string line = r.err.substr(at, end - at);
      ++seen[line];
      if (line.rfind("Can't read", 0) == 0) {
        EXPECT_EQ(before, text_warning) << threads << " threads: " << line;
      }
      before = line;
    }
    EXPECT_TRUE(seen == expected) << threads << " threads: " << seen.size() << " different lines, not "
                                  << expected.size();
    EXPECT_TRUE(r.err.empty() || r.err.back() == '\n') << threads << " threads";
  }
}

// The progress line appears on a terminal only.
TEST_F(Batch, ProgressOnATerminalOnly) {
  std::vector<std::string> few(inputs.begin(), inputs.begin() + 3);
  EXPECT_EQ(batch("", few).err, "");
  int terminal = -1;
  pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::vector<std::string> args = {pixmill_bin(), "--batch", "", outputs};
    args.insert(args.end(), few.begin(), few.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  std::string seen;
  char buffer[256];
  for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;) seen.append(buffer, static_cast<size_t>(n));
  int status = 0;
  waitpid(pid, &status, 0);
  close(terminal);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(seen.find("3/3 files"), std::string::npos) << seen;
}

struct Strict : ::testing::Test {
  TempDir dir;
  std::string in = dir / "in.png", out = dir / "out.png";
  void SetUp() override { write_file(in, encode_fixture(grey8({{1, 2, 3}}))); }
  void TearDown() override { unsetenv("PIXMILL_STRICT"); }
};

TEST_F(Strict, LinesThatRunNothingAndShortCommandLinesFail) {
  struct Case {
    std::string commands;
    std::string err;
  } cases[] = {
      {"mirror\nmirorr\n", "Invalid command mirorr encountered.\n"},
      {"flip\nmirror", "Command mirror has no separator and was ignored.\n"},
      {"bad\nflip\nworse\n", "Invalid command bad encountered.\nInvalid command worse encountered.\n"},
  };
  for (const auto& c : cases) {
    write_file(dir / "cmd", c.commands);
    for (const char* strict : {"0", "1"}) {
      setenv("PIXMILL_STRICT", strict, 1);
      std::remove(out.c_str());
      RunResult r = run_program(pixmill_bin(), {in, dir / "cmd", out});
      const bool on = strict[0] == '1';
      EXPECT_EQ(r.status, on ? 1 : 0) << c.commands;
      EXPECT_EQ(file_exists(out), !on) << c.commands;
      if (on) {
        EXPECT_EQ(r.err, c.err) << c.commands;
      }
    }
  }
  setenv("PIXMILL_STRICT", "1", 1);
  RunResult usage = run_program(pixmill_bin(), {in, ""});
  EXPECT_EQ(usage.status, 1);
  EXPECT_EQ(usage.err.rfind("Usage: pixmill", 0), 0u);
  setenv("PIXMILL_STRICT", "yes", 1);
  RunResult invalid = run_program(pixmill_bin(), {in, "", out});
  EXPECT_EQ(invalid.status, 1);
  EXPECT_EQ(invalid.err, "Invalid PIXMILL_STRICT value \"yes\": give 0 or 1.\n");
}

}  // namespace
