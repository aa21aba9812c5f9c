// pixmill run as a program: command line, messages, exit statuses, files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "command_table.h"
#include "support.h"

namespace {

const std::string usage =
    "Usage: pixmill [-f] input_filename command_filename output_filename\n"
    "If command_filenameis \"\", then no operations are performed.\n";

struct Pixmill : ::testing::Test {
  TempDir dir;
  std::string in = dir / "in.png";
  std::string out = dir / "out.png";
  void SetUp() override { write_file(in, encode_fixture(grey8({{0, 128, 255}, {10, 20, 30}}))); }
  RunResult run(const std::vector<std::string>& args) { return run_program(pixmill_bin(), args, dir.path()); }
  std::string commands(const std::string& text) {
    write_file(dir / "cmd", text);
    return dir / "cmd";
  }
  std::vector<uint8_t> output_pixels() { return decode_file(out).pixels; }
};

TEST_F(Pixmill, TooFewArgumentsPrintUsageAndSucceed) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"a"}, {"a", "b"}, {"-f", "a", "b"}, {"-f"}, {"--help", "a"}, {"-f", "--version"}, {"--help=x"}}) {
    RunResult r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, usage);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.png"});
}

TEST_F(Pixmill, VersionAndHelpAsTheOnlyArgument) {
  RunResult version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "pixmill " + project_version() + "\n");
  EXPECT_EQ(version.err, "");

  RunResult help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  std::vector<std::string> lines;
  std::stringstream text(help.out);
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  ASSERT_GT(lines.size(), pixmill::command_table.size());
  EXPECT_EQ(lines[0] + "\n", usage.substr(0, usage.find('\n') + 1));
  EXPECT_EQ(lines[2], "       pixmill [OPTION...] --batch command_filename output_directory input_filename...");
  // One line per command, after the heading.
  const auto heading = std::find_if(lines.begin(), lines.end(),
                                    [](const std::string& l) { return l.rfind("Commands, one per line", 0) == 0; });
  ASSERT_LT(heading + static_cast<long>(pixmill::command_table.size()), lines.end());
  for (size_t i = 0; i < pixmill::command_table.size(); ++i) {
    const pixmill::Command& command = pixmill::command_table[i];
    const std::string& line = *(heading + 1 + static_cast<long>(i));
    const std::string synopsis = "  " + std::string(command.keyword) + (command.argument_names.empty() ? "" : " ") +
                                 std::string(command.argument_names) + " ";
    EXPECT_EQ(line.rfind(synopsis, 0), 0u) << line;
    EXPECT_NE(line.find(std::string(command.summary)), std::string::npos) << line;
  }
  // What a user writing a command file needs: the sample scale with worked
  // levels, -f and when it matters, alpha, comments, the environment.
  for (const char* teaching :
       {"grey level L is the sample L x 65793", "level 128 is 8421504", "white (255) is 16777215", "\"threshold 128\"",
        "  -f ", "a file that states no gamma", "alpha is dropped", "--background=L", "--strict", "--threads=N",
        "--check", "-- ends them", "a line starting with # is a comment", "PIXMILL_THREADS=N", "PIXMILL_STRICT=1",
        "PIXMILL_BACKGROUND=L", "standard input or output"}) {
    EXPECT_NE(help.out.find(teaching), std::string::npos) << teaching;
  }
  // Elsewhere on a longer command line they are file names.
  RunResult input = run({"--version", "", out});
  EXPECT_EQ(input.status, 1);
  EXPECT_EQ(input.err, "Can't open input file --version: No such file or directory.\n");
  EXPECT_EQ(input.out, "");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.png"});
}

TEST_F(Pixmill, AnswerThatCannotBeWrittenIsAFailure) {
  RunOptions options;
  options.stdout_path = "/dev/full";
  for (const char* option : {"--version", "--help"}) {
    RunResult r = run_program(pixmill_bin(), {option}, options);
    EXPECT_EQ(r.status, 1) << option;
    EXPECT_EQ(r.err, "Unable to write standard output: No space left on device.\n") << option;
  }
  RunResult arrow = run_program(ptrglyph_bin(), {"--version"}, options);
  EXPECT_EQ(arrow.status, 1);
  EXPECT_EQ(arrow.err, "arrow: standard output: No space left on device\n");
}

TEST_F(Pixmill, EmptyCommandFileNameConvertsOnly) {
  RunResult r = run({in, "", out, "extra", "ignored"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(output_pixels(), (std::vector<uint8_t>{0, 128, 255, 10, 20, 30}));
}

TEST_F(Pixmill, ForceGammaOnlyAsExactFirstArgument) {
  write_file(in, encode_fixture(grey8({{128}}, 0.45455)));
  ASSERT_EQ(run({"-f", in, "", out}).status, 0);
  EXPECT_EQ(output_pixels(), std::vector<uint8_t>{128});
  ASSERT_EQ(run({in, "", out}).status, 0);
  EXPECT_EQ(output_pixels(), std::vector<uint8_t>{56});
  // "-fx" and "-F" are file names; so is a second "-f".
  for (const std::string name : {"-fx", "-F"}) {
    RunResult r = run({name, "", out});
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_EQ(r.err, "Can't open input file " + name + ": No such file or directory.\n");
  }
  RunResult twice = run({"-f", "-f", "", out});
  EXPECT_EQ(twice.err, "Can't open input file -f: No such file or directory.\n");
}

TEST_F(Pixmill, RunsCommandLinesInOrderAndReportsUnknownNames) {
  std::string cmd = commands("* 2\nclip now\nblur 3\n>>>\n\nthreshold 8421504\r\nClip\n");
  RunResult r = run({in, cmd, out});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "Invalid command blur encountered.\n"
            "Invalid command >>> encountered.\n"
            "Invalid command  encountered.\n"
            "Invalid command Clip encountered.\n");
  // ×2 then clip: 0, 255, 255, 20, 40, 60; threshold at 128: 0 255 255 0 0 0
  EXPECT_EQ(output_pixels(), (std::vector<uint8_t>{0, 255, 255, 0, 0, 0}));
}

TEST_F(Pixmill, CommandsChangeTheWrittenImage) {
  struct Case {
    const char* commands;
    uint32_t width, height;
    std::vector<uint8_t> pixels;
  } cases[] = {
      {"* 3\n", 3, 2, {0, 129, 255, 30, 60, 90}},  // no clip: bits 16–23 of 3 × the sample
      {"flip\n", 2, 3, {0, 10, 128, 20, 255, 30}},
      {"append 2\n", 3, 4, {0, 128, 255, 10, 20, 30, 0, 0, 0, 0, 0, 0}},
      {"append 1 16777215\ndetract 1\n", 3, 2, {0, 128, 255, 10, 20, 30}},
      {"gaussian 3\n", 3, 2, {0, 128, 255, 10, 20, 30}},
      {"/ 0\n", 3, 2, {0, 128, 255, 10, 20, 30}},
      {"mirror\nflip\nflip\nmirror\n", 3, 2, {0, 128, 255, 10, 20, 30}},
      {"+ -16777216\nclip\n", 3, 2, {0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    RunResult r = run({in, commands(c.commands), out});
    EXPECT_EQ(r.status, 0) << c.commands;
    EXPECT_EQ(r.err, "") << c.commands;
    DecodedPng png = decode_file(out);
    EXPECT_EQ(png.width, c.width) << c.commands;
    EXPECT_EQ(png.height, c.height) << c.commands;
    EXPECT_EQ(png.pixels, c.pixels) << c.commands;
  }
}

TEST_F(Pixmill, FailuresLeaveNoOutput) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{dir / "missing.png", dir / "missing.cmd", out},
       "Can't open input file " + (dir / "missing.png") + ": No such file or directory.\n"},
      {{in, dir / "missing.cmd", out}, "Can't open command file " + (dir / "missing.cmd") + ".\n"},
      {{in, "-", out}, "Can't open command file -.\n"},
      {{in, dir.path(), out}, "Can't open command file " + dir.path() + ".\n"},
      {{in, "", dir / "none/out.png"}, "Unable to open file " + (dir / "none/out.png") + ".\n"},
      {{in, "", dir.path()}, "Unable to open file " + dir.path() + ".\n"},
  };
  for (const auto& c : cases) {
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(file_exists(out));
  }
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.png"});
}

TEST_F(Pixmill, WritesImagesTallerThanTheReadersLimit) {
  write_file(in, encode_fixture(grey8({{255}})));
  RunResult r = run({in, commands("append 1000000 0\n"), out});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string bytes = read_file(out);
  ASSERT_GT(bytes.size(), 24u);
  const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])); };
  EXPECT_EQ((byte(20) << 24) | (byte(21) << 16) | (byte(22) << 8) | byte(23), 1000001u);  // IHDR height
}

TEST_F(Pixmill, InputMayBeTheOutput) {
  ASSERT_EQ(run({in, commands("mirror\n"), in}).status, 0);
  EXPECT_EQ(decode_file(in).pixels, (std::vector<uint8_t>{255, 128, 0, 30, 20, 10}));
}

TEST_F(Pixmill, SameInputGivesTheSameBytes) {
  std::string cmd = commands("gaussian 3 5\nflip\ngaussian 3 5\nflip\n");
  ASSERT_EQ(run({in, cmd, out}).status, 0);
  std::string first = read_file(out);
  ASSERT_EQ(run({in, cmd, dir / "again.png"}).status, 0);
  EXPECT_EQ(read_file(dir / "again.png"), first);
}

}  // namespace

namespace {

TEST_F(Pixmill, ExtremeArgumentsAndGarbageCommandFiles) {
  struct Case {
    std::string commands;
    int status;
    std::string err;
    std::vector<uint8_t> pixels;  // checked when the run succeeds
  } cases[] = {
      {"append 2147483647 0\n", 1, "Out of memory when appending lines to the image.\n", {}},
      {"gaussian 2147483647 1\n", 0, "", {}},
      {"blurbox 2147483647\n", 0, "", {0, 0, 0, 0, 0, 0}},
      {"<< 31\n/ -1\n>> 8\n", 0, "", {0, 0, 128, 0, 0, 0}},  // 255 becomes INT32_MIN, which / -1 keeps
      {"<< -1\n>> -1\n", 0, "", {0, 0, 255, 0, 0, 0}},
      {"detract -7\nappend -1 5\n/ 0\n", 0, "", {0, 128, 255, 10, 20, 30}},
      {std::string("\0\xff\xfe\x80 1\n\x01\x02\x03\n", 11),
       0,
       "Invalid command \x01\x02\x03 encountered.\n",
       {0, 128, 255, 10, 20, 30}},
  };
  for (const auto& c : cases) {
    std::remove(out.c_str());
    RunResult r = run({in, commands(c.commands), out});
    EXPECT_EQ(r.status, c.status) << c.commands;
    EXPECT_EQ(r.err, c.err) << c.commands;
    EXPECT_EQ(file_exists(out), c.status == 0) << c.commands;
    if (c.status == 0 && !c.pixels.empty()) {
      EXPECT_EQ(output_pixels(), c.pixels) << c.commands;
    }
  }
}

}  // namespace

namespace {

// A run with several problems reports what a run doing one thing after the
// other would: a damaged input alone; else the command lines' reports up to
// the command that failed, then its failure; the writer's failure last.
TEST_F(Pixmill, SeveralProblemsGiveTheLinesOfTheFirst) {
  std::string damaged = dir / "damaged.png";
  std::string good = read_file(in);
  write_file(damaged, good.substr(0, good.size() - 20));
  const std::string cut = "Can't read input file " + damaged + ": ";
  int files = 0;
  auto file_of = [&](const std::string& text) {
    const std::string name = dir / ("cmd" + std::to_string(++files));
    write_file(name, text);
    return name;
  };
  struct Case {
    std::vector<std::string> args;
    std::string err_start;  // the whole report, or its start when it ends in libpng's words
    bool whole;
  } cases[] = {
      {{damaged, dir / "missing.cmd", out}, cut, false},
      {{damaged, file_of("bad\nflip\n"), out}, cut, false},
      {{damaged, file_of("append 2147483647 0\n"), dir / "no/such/dir.png"}, cut, false},
      {{in, file_of("bad\nappend 2147483647 0\nworse\n"), out},
       "Invalid command bad encountered.\nOut of memory when appending lines to the image.\n",
       true},
      {{in, file_of("bad\nflip\nworse\n"), dir / "no/such/dir.png"},
       "Invalid command bad encountered.\nInvalid command worse encountered.\nUnable to open file " +
           (dir / "no/such/dir.png") + ".\n",
       true},
      {{in, "/proc/self/mem", out}, "Can't read command file /proc/self/mem: Input/output error.\n", true},
  };
  for (const auto& c : cases) {
    std::remove(out.c_str());
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, 1) << c.args[1];
    if (c.whole) {
      EXPECT_EQ(r.err, c.err_start) << c.args[1];
    } else {
      EXPECT_EQ(r.err.rfind(c.err_start, 0), 0u) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_FALSE(file_exists(out));
  }
}

// Every number of threads gives the same bytes, on an image of many bands
// and pieces, through every kind of stage.
TEST_F(Pixmill, OutputBytesDoNotDependOnTheThreads) {
  std::vector<std::vector<uint8_t>> rows(700, std::vector<uint8_t>(900));
  uint32_t state = 99;
  for (auto& row : rows)
    for (auto& level : row) level = static_cast<uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
  write_file(in, encode_fixture(grey8(rows)));
  const std::string cmd = commands("gaussian 2 3\nappend 50 8421504\nflip\nmirror\ndetract 7\nflip\n* 3\n");
  std::string first;
  for (const char* threads : {"1", "2", "3", "8"}) {
    setenv("PIXMILL_THREADS", threads, 1);
    RunResult r = run({in, cmd, out});
    unsetenv("PIXMILL_THREADS");
    ASSERT_EQ(r.status, 0) << threads << ": " << r.err;
    const std::string bytes = read_file(out);
    if (first.empty()) first = bytes;
    EXPECT_EQ(bytes, first) << threads;
  }
  EXPECT_EQ(decode_file(out).width, 893u);
  EXPECT_EQ(decode_file(out).height, 750u);
}

TEST_F(Pixmill, InvalidThreadCountFailsBeforeAnythingIsRead) {
  setenv("PIXMILL_THREADS", "0", 1);
  RunResult r = run({dir / "missing.png", "", out});
  unsetenv("PIXMILL_THREADS");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Invalid PIXMILL_THREADS value \"0\": give a whole number from 1 to 1024.\n");
}

}  // namespace

namespace {

// The lines of `text`.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The example command files of --help pass the strict checks: each is a
// name in the first column, its lines in the second.
TEST_F(Pixmill, HelpExamplesPassTheChecks) {
  const std::vector<std::string> help = lines_of(run({"--help"}).out);
  auto line = std::find(help.begin(), help.end(), "Examples of command files:");
  ASSERT_NE(line, help.end());
  std::vector<std::string> files;
  for (++line; line != help.end() && !line->empty(); ++line) {
    const size_t text = line->find_first_not_of(' ', line->find(' ', 2));
    if ((*line)[2] != ' ') files.push_back(dir / line->substr(2, line->find(' ', 2) - 2));
    ASSERT_FALSE(files.empty());
    std::string contents = file_exists(files.back()) ? read_file(files.back()) : "";
    write_file(files.back(), contents + line->substr(text) + "\n");
  }
  EXPECT_EQ(files.size(), 3u);
  std::vector<std::string> args = {"--check"};
  args.insert(args.end(), files.begin(), files.end());
  RunResult check = run(args);
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_EQ(check.err, "");
  EXPECT_EQ(read_file(dir / "invert.cmd"), read_file(source_dir() + "/examples/invert.cmd"));
}

// Every option --help lists is in the manual page and the README.
TEST_F(Pixmill, EveryOptionOfTheHelpIsDocumented) {
  const std::string man = read_file(source_dir() + "/docs/pixmill.1.in");
  const std::string readme = read_file(source_dir() + "/README.md");
  int options = 0;
  for (const std::string& line : lines_of(run({"--help"}).out)) {
    if (line.rfind("  -", 0) != 0) continue;
    const std::string option = line.substr(2, line.find_first_of(" =", 2) - 2);
    std::string escaped;
    for (char c : option) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_TRUE(man.find(".B " + escaped) != std::string::npos || man.find(".BI " + escaped) != std::string::npos)
        << option;
    EXPECT_NE(readme.find("`" + option), std::string::npos) << option;
    ++options;
  }
  EXPECT_EQ(options, 6);
}

TEST_F(Pixmill, OptionsComeBeforeTheFileNamesInAnyOrder) {
  write_file(in, encode_fixture(grey8({{128}}, 0.45455)));
  const std::string cmd = commands("mirror\n");
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-f", "--threads=2", in, cmd, out},
                                             {"--threads=3", "-f", "--strict", in, cmd, out},
                                             {"--background=0", "--strict", "-f", "--", in, cmd, out}}) {
    std::remove(out.c_str());
    RunResult r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(output_pixels(), std::vector<uint8_t>{128}) << args[0];  // -f took effect
  }
  // "--" ends the options; words that are no option are file names.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--", "-f", "", out}, "Can't open input file -f: No such file or directory.\n"},
      {{"--", "--strict", "", out}, "Can't open input file --strict: No such file or directory.\n"},
      {{"--thread=2", "", out}, "Can't open input file --thread=2: No such file or directory.\n"},
      {{"--threads=0", in, "", out}, "Invalid --threads value \"0\": give a whole number from 1 to 1024.\n"},
      {{"--threads=1025", in, "", out}, "Invalid --threads value \"1025\": give a whole number from 1 to 1024.\n"},
      {{"--threads", in, "", out}, "Invalid --threads value \"\": give a whole number from 1 to 1024.\n"},
      {{"-f", "--threads=x", in, "", out}, "Invalid --threads value \"x\": give a whole number from 1 to 1024.\n"},
      {{"--background=256", in, "", out}, "Invalid --background value \"256\": give a grey level from 0 to 255.\n"},
      {{"--background=-1", in, "", out}, "Invalid --background value \"-1\": give a grey level from 0 to 255.\n"},
      {{"--background=", in, "", out}, "Invalid --background value \"\": give a grey level from 0 to 255.\n"},
  };
  for (const auto& c : cases) {
    std::remove(out.c_str());
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
    EXPECT_FALSE(file_exists(out));
  }
  // An option wins over its variable, which it leaves unread.
  setenv("PIXMILL_THREADS", "0", 1);
  RunResult threads = run({"--threads=1", in, "", out});
  unsetenv("PIXMILL_THREADS");
  EXPECT_EQ(threads.status, 0) << threads.err;
  setenv("PIXMILL_BACKGROUND", "white", 1);
  RunResult invalid = run({in, "", out});
  RunResult background = run({"--background=7", in, "", out});
  unsetenv("PIXMILL_BACKGROUND");
  EXPECT_EQ(invalid.status, 1);
  EXPECT_EQ(invalid.err, "Invalid PIXMILL_BACKGROUND value \"white\": give a grey level from 0 to 255.\n");
  EXPECT_EQ(background.status, 0) << background.err;
}

TEST_F(Pixmill, CheckReportsEveryProblemOfEachFileWithoutAnImage) {
  write_file(dir / "good.cmd", "# invert\n* -1\n+ 16777215\n# a blur\ngaussian 3 2\n");
  write_file(dir / "bad.cmd", "threshold 128 px\nmirorr\n# fine\nappend 16\nflip");
  const std::string good = dir / "good.cmd", bad = dir / "bad.cmd", picture = in;
  const std::string bad_reports = bad + ":1: Unexpected text after threshold 128: px.\n" + bad +
                                  ":2: Invalid command mirorr encountered.\n" + bad +
                                  ":4: Command append is missing its argument value.\n" + bad +
                                  ":5: Command flip has no separator and was ignored.\n";
  struct Case {
    std::vector<std::string> files;
    int status;
    std::string err;
  } cases[] = {
      {{good}, 0, ""},
      {{}, 0, ""},
      {{bad}, 1, bad_reports},
      {{good, bad, dir / "missing.cmd", good},
       1,
       bad_reports + "Can't open command file " + (dir / "missing.cmd") + ".\n"},
      // A picture as the command file: one line, not its bytes.
      {{picture}, 1, picture + ":3: Not a text file: a NUL byte.\n"},
      {{"/proc/self/mem"}, 1, "Can't read command file /proc/self/mem: Input/output error.\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--check"};
    args.insert(args.end(), c.files.begin(), c.files.end());
    RunResult r = run(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  std::vector<std::string> entries = dir.entries();
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"bad.cmd", "good.cmd", "in.png"}));
}

// "-" is standard input as the input and standard output as the output;
// "./-" is a file of that name.
TEST_F(Pixmill, DashIsStandardInputAndOutput) {
  const std::string cmd = commands("mirror\n");
  const std::vector<uint8_t> mirrored = {255, 128, 0, 30, 20, 10};
  RunOptions from_stdin;
  from_stdin.stdin_path = in;
  RunResult r = run_program(pixmill_bin(), {"-", cmd, out}, from_stdin);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(output_pixels(), mirrored);

  RunOptions both = from_stdin;
  both.stdout_path = dir / "stdout.png";
  r = run_program(pixmill_bin(), {"-", cmd, "-"}, both);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(decode_file(dir / "stdout.png").pixels, mirrored);

  write_file(dir / "-", read_file(in));
  RunOptions in_dir;
  in_dir.cwd = dir.path();
  r = run_program(pixmill_bin(), {"./-", cmd, "./-"}, in_dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(decode_file(dir / "-").pixels, mirrored);

  write_file(dir / "text", std::string("not a picture, only text\n"));
  RunOptions text = from_stdin;
  text.stdin_path = dir / "text";
  r = run_program(pixmill_bin(), {"-", cmd, out}, text);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Can't read input file -: Not a PNG file.\n");
  // A command file named "-" is a file of that name, as always.
  std::remove((dir / "-").c_str());
  r = run_program(pixmill_bin(), {in, "-", out}, in_dir);
  EXPECT_EQ(r.err, "Can't open command file -.\n");
}

// Names echoed from the command file reach a terminal with their control
// characters escaped, so the file cannot drive the terminal; a file or a
// pipe gets the bytes as they are.
TEST_F(Pixmill, ControlCharactersAreEscapedOnATerminalOnly) {
  const std::string cmd = commands("\x1b]0;owned\a\nclip\r\n");
  RunResult to_file = run({in, cmd, out});
  EXPECT_EQ(to_file.err, "Invalid command \x1b]0;owned\a encountered.\nInvalid command clip\r encountered.\n");
  const RunResult r = run_on_a_terminal(pixmill_bin(), {in, cmd, out});
  EXPECT_EQ(r.status, 0);
  // The terminal ends each line with CR LF.
  EXPECT_EQ(r.err, "Invalid command \\x1b]0;owned\\a encountered.\r\nInvalid command clip\\r encountered.\r\n");
}

// The reports of a command file are kept in memory proportional to the
// file: a 20 MB file of blank lines (20 million reports) is read within
// 2 × its size + 48 MiB of address space. Its first line fails, so none of
// the reports is written.
TEST_F(Pixmill, ReportsOfAHugeCommandFileKeepMemoryBounded) {
  if (under_sanitizer) GTEST_SKIP() << "a sanitizer maps far more than the program";
  if (std::getenv("PIXMILL_TEST_WRAPPER")) GTEST_SKIP() << "a checker maps far more than the program";
  constexpr size_t size = 20000000;
  const std::string cmd = commands("append 2147483647 0\n" + std::string(size, '\n'));
  RunOptions options;
  options.address_space_limit = static_cast<long>(2 * size + (size_t{48} << 20));
  RunResult r = run_program(pixmill_bin(), {"--threads=1", in, cmd, out}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Out of memory when appending lines to the image.\n");
  EXPECT_FALSE(file_exists(out));
}

// Each of many reports is written, in order.
TEST_F(Pixmill, EveryReportOfABlankLineFileIsWritten) {
  constexpr size_t count = 1500000;  // past what is kept in memory
  const std::string cmd = commands("mirror\n" + std::string(count, '\n') + "flip\n");
  RunResult r = run({in, cmd, out});
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(r.err.size(), count * 30);
  for (size_t i = 0; i < count; i += 99991) EXPECT_EQ(r.err.substr(i * 30, 30), "Invalid command  encountered.\n");
  EXPECT_EQ(decode_file(out).width, 2u);
}

}  // namespace
