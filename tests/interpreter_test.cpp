#include "interpreter.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support.h"

namespace pixmill {
namespace {

struct NumberCase {
  const char* text;
  int32_t value;
  size_t consumed;  // bytes the reading position moves
};

TEST(ReadNumber, FollowsTheNumberRule) {
  const NumberCase cases[] = {
      {"0x1F", 31, 4},
      {"0X1f", 31, 4},
      {"017", 15, 3},
      {"-5", -5, 2},
      {"+5", 5, 2},
      {"08", 0, 1},  // octal: the 8 starts the next argument
      {"0xffffffff", INT32_MAX, 10},
      {"4294967296", INT32_MAX, 10},
      {"-4294967296", INT32_MIN, 11},
      {"2147483647", INT32_MAX, 10},
      {"-2147483648", INT32_MIN, 11},
      {"2147483648", INT32_MAX, 10},
      {"99999999999999999999999", INT32_MAX, 23},
      {"  \t\n\v\f\r42", 42, 9},
      {"x", 0, 0},
      {"", 0, 0},
      {"  -", 0, 0},  // no digit: the position stays before the white space
      {"0x", 0, 1},   // the number 0, ending before the x
      {"0xg", 0, 1},
      {"12abc", 12, 2},
      {"5\r\n", 5, 1},
  };
  for (const auto& c : cases) {
    const char* text = c.text;
    EXPECT_EQ(read_number(text), c.value) << c.text;
    EXPECT_EQ(static_cast<size_t>(text - c.text), c.consumed) << c.text;
  }
}

// A table of rows that do nothing stands in for the real commands, so the
// mechanism is tested on its own: a step shows as its keyword and the
// numbers it read.
void nothing(int32_t*, size_t, size_t, const CommandArguments&) {}

const Command fake_rows[] = {
    {.keyword = "none", .argument_count = 0, .kernel = nothing},
    {.keyword = "one", .argument_count = 1, .argument_names = "n", .kernel = nothing},
    {.keyword = "two", .argument_count = 2, .argument_names = "a b", .kernel = nothing},
    {.keyword = "*", .argument_count = 1, .argument_names = "n", .kernel = nothing},
};

std::vector<std::string> steps_of(const Program& program) {
  std::vector<std::string> steps;
  for (const Step& step : program.steps) {
    std::string call(step.command->keyword);
    for (int i = 0; i < step.command->argument_count; ++i) call += " " + std::to_string(step.arguments[size_t(i)]);
    steps.push_back(call);
  }
  return steps;
}

// The reports of the notices, as the program's mode writes them.
std::string reports_of(const Program& program) {
  return captured([&](std::FILE* stream) { write_notices(program, every_line, stream); });
}

const ReadMode plain{};
const ReadMode strict{ReadMode::Checking::strict, ReadMode::Controls::escaped};

// The program of `text` read as the file "f".
Program program_of(const std::string& text, const ReadMode& mode = plain) {
  std::string bytes = text;
  std::FILE* file = fmemopen(bytes.data(), bytes.size(), "r");
  if (!file) throw std::runtime_error("fmemopen failed");
  Program program = read_program(file, "f", fake_rows, mode);
  std::fclose(file);
  return program;
}

struct LineCase {
  std::string line;
  std::vector<std::string> steps;
  std::string report;
};

TEST(ReadCommandLine, SplitsLooksUpAndReports) {
  const LineCase cases[] = {
      {"none\n", {"none"}, ""},
      {"none now 5\n", {"none"}, ""},
      {"one 7\n", {"one 7"}, ""},
      {"one\t  7\n", {"one 7"}, ""},
      {"one\n", {"one 0"}, ""},
      {"one 5\r\n", {"one 5"}, ""},
      {"two 3 4 5\n", {"two 3 4"}, ""},
      {"two 3\n", {"two 3 0"}, ""},
      {"two x 4\n", {"two 0 0"}, ""},
      {"two 08\n", {"two 0 8"}, ""},
      {"* 3\n", {"* 3"}, ""},
      {"*3\n", {}, "Invalid command *3 encountered.\n"},
      {"one", {}, ""},                        // no separator: ignored silently
      {"one ", {"one 0"}, ""},                // last line with a trailing space
      {std::string("one\0 5\n", 7), {}, ""},  // a NUL before any separator ends the line
      {"none\r\n", {}, "Invalid command none\r encountered.\n"},
      {"None 1\n", {}, "Invalid command None encountered.\n"},
      {"non 1\n", {}, "Invalid command non encountered.\n"},
      {"nonee\n", {}, "Invalid command nonee encountered.\n"},
      {"\n", {}, "Invalid command  encountered.\n"},
      {" one 1\n", {}, "Invalid command  encountered.\n"},
      {"one\v1\n", {}, "Invalid command one\v1 encountered.\n"},  // VT belongs to the name
      {"one\v 1\n", {}, "Invalid command one\v encountered.\n"},
      {"\xC3\xA9 1\n", {}, "Invalid command \xC3\xA9 encountered.\n"},
      {"\x1b[2J\n", {}, "Invalid command \x1b[2J encountered.\n"},  // the bytes as they are
      {"one 1 # not a comment\n", {"one 1"}, ""},
      {"x # y\n", {}, "Invalid command x encountered.\n"},
  };
  for (const auto& c : cases) {
    const Program program = program_of(c.line);
    EXPECT_EQ(steps_of(program), c.steps) << c.line;
    EXPECT_EQ(reports_of(program), c.report) << c.line;
  }
}

// A line whose first character other than blanks is # is skipped whole, in
// every mode: nothing runs, nothing is reported, the lines after it count on.
TEST(ReadCommandLine, CommentLinesAreSkippedSilently) {
  const std::string long_comment = "# " + std::string(3000, 'x') + " one 5 none\n";
  for (const ReadMode& mode : {plain, strict}) {
    const Program program = program_of("# invert\n  # indented\n\t#\n#\n" + long_comment + "one 1\n#none\nbad\n", mode);
    EXPECT_EQ(steps_of(program), std::vector<std::string>{"one 1"});
    ASSERT_EQ(program.steps.size(), 1u);
    EXPECT_EQ(program.steps[0].line, 6u);
    EXPECT_EQ(reports_of(program), mode.checking == ReadMode::Checking::strict
                                       ? "f:8: Invalid command bad encountered.\n"
                                       : "Invalid command bad encountered.\n");
  }
}

// Under strict checking a line runs only as written: each argument present,
// an integer by the number rule within the signed 32-bit range, and blanks
// alone after the last. Every problem is reported with its file and line.
TEST(ReadCommandLine, StrictCheckingReportsEveryProblem) {
  const LineCase cases[] = {
      {"one 7\n", {"one 7"}, ""},
      {"one\t  -0x1F  \t\n", {"one -31"}, ""},
      {"two 017 +5", {"two 15 5"}, ""},
      {"one 2147483647\n", {"one 2147483647"}, ""},
      {"one -2147483648\n", {"one -2147483648"}, ""},
      {"one\n", {}, "f:1: Command one is missing its argument n.\n"},
      {"one \n", {}, "f:1: Command one is missing its argument n.\n"},
      {"one", {}, "f:1: Command one has no separator and was ignored.\n"},
      {"two 3\n", {}, "f:1: Command two is missing its argument b.\n"},
      {"one 1.5\n", {}, "f:1: Argument n of one is not an integer: 1.5.\n"},
      {"one 2px\n", {}, "f:1: Argument n of one is not an integer: 2px.\n"},
      {"one \xE2\x88\x92"
       "5\n",
       {},
       "f:1: Argument n of one is not an integer: \xE2\x88\x92"
       "5.\n"},
      {"one x\n", {}, "f:1: Argument n of one is not an integer: x.\n"},
      {"one 08\n", {}, "f:1: Argument n of one is not an integer: 08.\n"},
      {"one 0x\n", {}, "f:1: Argument n of one is not an integer: 0x.\n"},
      {"one -\n", {}, "f:1: Argument n of one is not an integer: -.\n"},
      {"one \v5\n", {}, "f:1: Argument n of one is not an integer: \\v5.\n"},
      {"one 5\r\n", {}, "f:1: Argument n of one is not an integer: 5\\r.\n"},
      {"one 2147483648\n", {}, "f:1: Argument n of one is out of range (-2147483648 to 2147483647): 2147483648.\n"},
      {"one 0xffffffff\n", {}, "f:1: Argument n of one is out of range (-2147483648 to 2147483647): 0xffffffff.\n"},
      {"two 1.5 2px\n",
       {},
       "f:1: Argument a of two is not an integer: 1.5.\nf:1: Argument b of two is not an integer: 2px.\n"},
      {"none now\n", {}, "f:1: Unexpected text after none: now.\n"},
      {"two 3  4 5 \n", {}, "f:1: Unexpected text after two 3  4: 5.\n"},
      {"one 1 # a remark\n", {}, "f:1: Unexpected text after one 1: # a remark.\n"},
      {"none\r\n", {}, "f:1: Invalid command none\\r encountered.\n"},
      {"\n", {}, "f:1: Invalid command  encountered.\n"},
      {"\x1b[2J 1\n", {}, "f:1: Invalid command \\x1b[2J encountered.\n"},
  };
  for (const auto& c : cases) {
    const Program program = program_of(c.line, strict);
    EXPECT_EQ(steps_of(program), c.steps) << c.line;
    EXPECT_EQ(reports_of(program), c.report) << c.line;
  }
}

TEST(ReadCommandLine, StrictLinesAreNumberedAcrossLongLinesAndTheFileIsText) {
  // An over-long line is one problem, its pieces not run; the lines after
  // it keep their numbers.
  const Program long_line =
      program_of("one 1\n" + std::string(1023, 'a') + "\nnone\nbad\n" + std::string(1022, 'b') + "\nnone x", strict);
  EXPECT_EQ(steps_of(long_line), (std::vector<std::string>{"one 1", "none"}));
  EXPECT_EQ(reports_of(long_line),
            "f:2: Line longer than 1023 bytes, its newline included.\n"
            "f:4: Invalid command bad encountered.\n"
            "f:5: Invalid command " +
                std::string(1022, 'b') + " encountered.\nf:6: Unexpected text after none: x.\n");
  // A last line of 1023 bytes without a newline fits.
  EXPECT_EQ(reports_of(program_of("none" + std::string(1019, ' '), strict)), "");

  // A NUL byte anywhere: the file is refused in one line, nothing of it runs
  // or is reported (a picture given as the command file).
  const Program binary = program_of("bad\none 1\n\x89PNG\r\n" + std::string("\x1a\n\0\0\0\rIHDR", 10), strict);
  EXPECT_TRUE(binary.steps.empty());
  EXPECT_TRUE(binary.notices.empty());
  ASSERT_TRUE(binary.read_failure);
  EXPECT_EQ(*binary.read_failure, "f:5: Not a text file: a NUL byte.\n");
}

// Reports shown on a terminal: control characters and bytes that are not
// UTF-8 escaped, everything else as it is.
TEST(ReadCommandLine, EscapedReportsShowControlCharacters) {
  const ReadMode on_terminal{ReadMode::Checking::plain, ReadMode::Controls::escaped};
  const Program program = program_of("none\r\n\x1b]0;x\a\n\xC3\xA9t\xE9\n\x7f\\\n", on_terminal);
  EXPECT_EQ(reports_of(program),
            "Invalid command none\\r encountered.\n"
            "Invalid command \\x1b]0;x\\a encountered.\n"
            "Invalid command \xC3\xA9t\\xe9 encountered.\n"
            "Invalid command \\x7f\\ encountered.\n");
}

TEST(ReadProgram, NoticesKnowTheStepsAndLinesBeforeThem) {
  const Program program = program_of("one 1\nbad\nnone\ntwo 1 2\nworse\nalso bad\n");
  EXPECT_EQ(steps_of(program), (std::vector<std::string>{"one 1", "none", "two 1 2"}));
  std::vector<std::pair<size_t, size_t>> places;
  program.notices.for_each([&](const Notice& notice) {
    places.emplace_back(notice.before, notice.line);
    return true;
  });
  EXPECT_EQ(places, (std::vector<std::pair<size_t, size_t>>{{1, 2}, {3, 5}, {3, 6}}));
  EXPECT_FALSE(program.read_failure);
  // The reports of the lines before a step.
  EXPECT_EQ(captured([&](std::FILE* stream) { write_notices(program, 2, stream); }),
            "Invalid command bad encountered.\n");
}

// The notices are kept in memory up to a budget, the rest in a temporary
// file, and come back in order whatever their number.
TEST(NoticeLog, KeepsMemoryWithinItsBudgetAndGivesEveryNoticeBack) {
  NoticeLog log(4096);
  constexpr size_t count = 200000;
  for (size_t i = 0; i < count; ++i) {
    const auto kind = static_cast<Notice::Kind>(i % 3);
    log.add(kind, i / 7, 2 * i + 1, std::string(i % 300, static_cast<char>('a' + i % 26)));
    ASSERT_LT(log.memory(), 4096u + 512);
  }
  EXPECT_EQ(log.size(), count);
  for (int pass = 0; pass < 2; ++pass) {  // read back as often as asked
    size_t i = 0;
    log.for_each([&](const Notice& notice) {
      EXPECT_EQ(notice.kind, static_cast<Notice::Kind>(i % 3));
      EXPECT_EQ(notice.before, i / 7);
      EXPECT_EQ(notice.line, 2 * i + 1);
      EXPECT_EQ(notice.text, std::string(i % 300, static_cast<char>('a' + i % 26)));
      ++i;
      return !::testing::Test::HasFailure();
    });
    EXPECT_EQ(i, count);
  }
  size_t visited = 0;
  log.for_each([&](const Notice&) { return ++visited < 10; });
  EXPECT_EQ(visited, 10u);
}

// The reports of a command file read from a real file.
std::string run_file(const std::string& contents) {
  TempDir dir;
  write_file(dir / "commands", contents);
  return reports_of(read_program((dir / "commands").c_str(), fake_rows));
}

TEST(ReadProgram, LongLinesArriveInPiecesOf1023Bytes) {
  // 1023 bytes with the newline: one line, an unknown name reported whole.
  std::string name1022(1022, 'a');
  EXPECT_EQ(run_file(name1022 + "\n"), "Invalid command " + name1022 + " encountered.\n");
  // 1024 bytes: first piece has no separator (ignored), then the newline
  // alone is a blank line.
  std::string name1023(1023, 'a');
  EXPECT_EQ(run_file(name1023 + "\n"), "Invalid command  encountered.\n");
  // 100,000 bytes of one name: 97 silent pieces, then the rest.
  std::string huge(100000, 'b');
  EXPECT_EQ(run_file(huge + "\n"), "Invalid command " + std::string(100000 % 1023, 'b') + " encountered.\n");
  // Lines run in order, a last line without newline included.
  EXPECT_EQ(run_file("x 1\ny\nz"), "Invalid command x encountered.\nInvalid command y encountered.\n");
  EXPECT_EQ(run_file(""), "");
}

TEST(ReadProgram, EmptyNameRunsNothingAndFailuresToRead) {
  EXPECT_TRUE(read_program("", fake_rows).steps.empty());
  TempDir dir;
  try {
    read_program((dir / "missing").c_str(), fake_rows);
    FAIL() << "no failure";
  } catch (const Failure& f) {
    EXPECT_EQ(std::string(f.what()), "Can't open command file " + (dir / "missing") + ".\n");
  }
  EXPECT_THROW(read_program(dir.path().c_str(), fake_rows), Failure);
  // A read error is not an end of file: the program says so.
  const Program broken = read_program("/proc/self/mem", fake_rows);
  ASSERT_TRUE(broken.read_failure);
  EXPECT_EQ(*broken.read_failure, "Can't read command file /proc/self/mem: Input/output error.\n");
}

}  // namespace
}  // namespace pixmill
