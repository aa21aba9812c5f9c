// pixmill --batch and PIXMILL_STRICT, run as programs.
#include <gtest/gtest.h>
#include <sys/stat.h>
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

// An output directory that cannot take the outputs is one report, made
// before any input is read (the missing input is never reported), with
// nothing written. So is "-", which a batch cannot read or write.
TEST_F(Batch, AnOutputDirectoryThatCannotBeWrittenIsReportedOnceBeforeAnyInput) {
  std::vector<std::string> args = inputs;
  args.push_back(dir / "missing.png");
  write_file(dir / "file", std::string("x"));
  const std::string cmd = commands("mirror\n");
  struct Case {
    std::string directory;
    std::string reason;
    bool as_nobody;
  } cases[] = {
      {dir / "none", "No such file or directory", false},
      {dir / "none/deeper", "No such file or directory", false},
      {dir / "file", "Not a directory", false},
      {dir / "locked", "Permission denied", true},
  };
  chmod(dir.path().c_str(), 0755);
  mkdir((dir / "locked").c_str(), 0555);
  for (const auto& c : cases) {
    if (c.as_nobody && geteuid() == 0 && access("/usr/bin/setpriv", X_OK) != 0) continue;
    RunOptions options;
    options.as_nobody = c.as_nobody;
    std::vector<std::string> batch_args = {"--batch", cmd, c.directory};
    batch_args.insert(batch_args.end(), args.begin(), args.end());
    RunResult r = run_program(pixmill_bin(), batch_args, options);
    EXPECT_EQ(r.status, 1) << c.directory;
    EXPECT_EQ(r.err, "Unable to write to directory " + c.directory + ": " + c.reason + ".\n");
  }
  EXPECT_TRUE(TempDir::entries_of(dir / "locked").empty());

  const std::string dash = "--batch reads and writes files only: write ./- for a file named -.\n";
  for (const std::vector<std::string>& refused : std::vector<std::vector<std::string>>{
           {"--batch", cmd, outputs, inputs[0], "-"}, {"--batch", cmd, "-", inputs[0]}}) {
    RunResult r = run_program(pixmill_bin(), refused);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, dash);
  }
  EXPECT_TRUE(TempDir::entries_of(outputs).empty());
}

// The progress line appears on a terminal only.
TEST_F(Batch, ProgressOnATerminalOnly) {
  std::vector<std::string> few(inputs.begin(), inputs.begin() + 3);
  EXPECT_EQ(batch("", few).err, "");
  std::vector<std::string> args = {"--batch", "", outputs};
  args.insert(args.end(), few.begin(), few.end());
  const RunResult r = run_on_a_terminal(pixmill_bin(), args);
  const std::string& seen = r.err;
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(seen.find("3/3 files"), std::string::npos) << seen;
}

struct Strict : ::testing::Test {
  TempDir dir;
  std::string in = dir / "in.png", out = dir / "out.png", cmd = dir / "cmd";
  void SetUp() override { write_file(in, encode_fixture(grey8({{1, 2, 3}}))); }
  void TearDown() override { unsetenv("PIXMILL_STRICT"); }
  // "FILE:LINE: " of the command file.
  std::string at(int line) const { return cmd + ":" + std::to_string(line) + ": "; }
  // A strict run: by the variable, or by the option before the file names.
  RunResult run_strict(bool by_option, std::vector<std::string> args) {
    if (by_option) {
      args.insert(args.begin(), "--strict");
      return run_program(pixmill_bin(), args);
    }
    setenv("PIXMILL_STRICT", "1", 1);
    RunResult r = run_program(pixmill_bin(), args);
    unsetenv("PIXMILL_STRICT");
    return r;
  }
};

TEST_F(Strict, LinesThatRunNothingOrNotAsWrittenFail) {
  struct Case {
    std::string commands;
    std::string plain_err;   // a plain run: status 0, an output
    std::string strict_err;  // a strict run: status 1 and no output, unless it is empty
  } cases[] = {
      {"mirror\nmirorr\n", "Invalid command mirorr encountered.\n", at(2) + "Invalid command mirorr encountered.\n"},
      {"flip\nmirror", "", at(2) + "Command mirror has no separator and was ignored.\n"},
      {"bad\nflip\nworse\n", "Invalid command bad encountered.\nInvalid command worse encountered.\n",
       at(1) + "Invalid command bad encountered.\n" + at(3) + "Invalid command worse encountered.\n"},
      {"blurbox\ngaussian 3\nthreshold \n* 1.5\nblurbox 2px\n+ \xE2\x88\x92"
       "65793\n",
       "",
       at(1) + "Command blurbox is missing its argument r.\n" + at(2) +
           "Command gaussian is missing its argument r.\n" + at(3) + "Command threshold is missing its argument t.\n" +
           at(4) + "Argument n of * is not an integer: 1.5.\n" + at(5) +
           "Argument r of blurbox is not an integer: 2px.\n" + at(6) +
           "Argument n of + is not an integer: \xE2\x88\x92"
           "65793.\n"},
      {"clip\r\nmirror now\n", "Invalid command clip\r encountered.\n",
       at(1) + "Invalid command clip\\r encountered.\n" + at(2) + "Unexpected text after mirror: now.\n"},
      {"# a comment\n  # and another\nmirror\n", "", ""},
  };
  for (const auto& c : cases) {
    write_file(cmd, c.commands);
    std::remove(out.c_str());
    RunResult plain = run_program(pixmill_bin(), {in, cmd, out});
    EXPECT_EQ(plain.status, 0) << c.commands;
    EXPECT_EQ(plain.err, c.plain_err) << c.commands;
    EXPECT_TRUE(file_exists(out)) << c.commands;
    for (bool by_option : {false, true}) {
      std::remove(out.c_str());
      RunResult r = run_strict(by_option, {in, cmd, out});
      EXPECT_EQ(r.status, c.strict_err.empty() ? 0 : 1) << c.commands;
      EXPECT_EQ(r.err, c.strict_err) << c.commands;
      EXPECT_EQ(file_exists(out), c.strict_err.empty()) << c.commands;
    }
  }
  for (bool by_option : {false, true}) {
    RunResult usage = run_strict(by_option, {in, ""});
    EXPECT_EQ(usage.status, 1);
    EXPECT_EQ(usage.err.rfind("Usage: pixmill", 0), 0u);
  }
  setenv("PIXMILL_STRICT", "yes", 1);
  RunResult invalid = run_program(pixmill_bin(), {in, "", out});
  EXPECT_EQ(invalid.status, 1);
  EXPECT_EQ(invalid.err, "Invalid PIXMILL_STRICT value \"yes\": give 0 or 1.\n");
  // The option wins over the variable, which it does not read.
  RunResult option = run_program(pixmill_bin(), {"--strict", in, "", out});
  EXPECT_EQ(option.status, 0) << option.err;
}

// A strict run reports what a run doing one line after the other would:
// the reports of the lines before the command that fails, then its failure,
// nothing of the lines after it.
TEST_F(Strict, ReportsStopAtTheCommandThatFails) {
  const std::string no_dir = dir / "no/such/dir.png";
  struct Case {
    std::string commands;
    std::string output;
    std::string err;
  } cases[] = {
      {"append 2147483647 0\nmirror", out, at(1) + "Out of memory when appending lines to the image.\n"},
      {"append 2147483647 0\nbad\nmirror", out, at(1) + "Out of memory when appending lines to the image.\n"},
      {"bad\nappend 2147483647 0\nworse 1\n* 1.5\nmirror", out,
       at(1) + "Invalid command bad encountered.\n" + at(2) + "Out of memory when appending lines to the image.\n"},
      {"mirror\nappend 5 0\nmirror", out, at(3) + "Command mirror has no separator and was ignored.\n"},
      // Failing lines: the output is never opened, so its failure never comes.
      {"flip\nbad\n", no_dir, at(2) + "Invalid command bad encountered.\n"},
  };
  for (const auto& c : cases) {
    write_file(cmd, c.commands);
    for (bool by_option : {false, true}) {
      std::remove(out.c_str());
      RunResult r = run_strict(by_option, {in, cmd, c.output});
      EXPECT_EQ(r.status, 1) << c.commands;
      EXPECT_EQ(r.err, c.err) << c.commands;
      EXPECT_FALSE(file_exists(out)) << c.commands;
    }
  }
}

// A strict batch reports the problems of its command file once, then fails
// with nothing written.
TEST_F(Strict, BatchReportsItsNoticesAndWritesNothing) {
  const std::string outputs = dir / "out";
  mkdir(outputs.c_str(), 0755);
  write_file(cmd, "mirror\nmirorr\nblurbox 2px\nflip");
  const std::string err = at(2) + "Invalid command mirorr encountered.\n" + at(3) +
                          "Argument r of blurbox is not an integer: 2px.\n" + at(4) +
                          "Command flip has no separator and was ignored.\n";
  for (bool by_option : {false, true}) {
    RunResult r = run_strict(by_option, {"--batch", cmd, outputs, in, dir / "missing.png"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, err);
    EXPECT_TRUE(TempDir::entries_of(outputs).empty());
  }
  // --strict is an option: it comes before --batch.
  RunResult plain = run_program(pixmill_bin(), {"--batch", cmd, outputs, in});
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.err, "Invalid command mirorr encountered.\n");
}

}  // namespace
