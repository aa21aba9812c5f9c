#include "interpreter.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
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
    {.keyword = "one", .argument_count = 1, .kernel = nothing},
    {.keyword = "two", .argument_count = 2, .kernel = nothing},
    {.keyword = "*", .argument_count = 1, .kernel = nothing},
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

std::string notices_of(const Program& program, Notice::Kind kind = Notice::invalid_command) {
  std::string text;
  for (const Notice& notice : program.notices)
    if (notice.kind == kind) text += notice.line;
  return text;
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
      {"one", {}, ""},          // no separator: ignored silently
      {"one ", {"one 0"}, ""},  // last line with a trailing space
      {"none\r\n", {}, "Invalid command none\r encountered.\n"},
      {"None 1\n", {}, "Invalid command None encountered.\n"},
      {"non 1\n", {}, "Invalid command non encountered.\n"},
      {"nonee\n", {}, "Invalid command nonee encountered.\n"},
      {"\n", {}, "Invalid command  encountered.\n"},
      {" one 1\n", {}, "Invalid command  encountered.\n"},
      {"one\v1\n", {}, "Invalid command one\v1 encountered.\n"},  // VT belongs to the name
      {"one\v 1\n", {}, "Invalid command one\v encountered.\n"},
      {"\xC3\xA9 1\n", {}, "Invalid command \xC3\xA9 encountered.\n"},
  };
  for (const auto& c : cases) {
    Program program;
    std::vector<char> buffer(c.line.begin(), c.line.end());
    buffer.push_back('\0');
    read_command_line(buffer.data(), fake_rows, program);
    EXPECT_EQ(steps_of(program), c.steps) << c.line;
    EXPECT_EQ(notices_of(program), c.report) << c.line;
  }
}

TEST(ReadCommandLine, LinesWithoutSeparatorAreNotedForStrictRuns) {
  for (const char* line : {"one", "none", "mirror", ""}) {
    Program program;
    std::string text = line;
    read_command_line(text.data(), fake_rows, program);
    EXPECT_TRUE(program.steps.empty());
    EXPECT_EQ(notices_of(program, Notice::no_separator),
              std::string("Command ") + line + " has no separator and was ignored.\n");
  }
  Program program;
  char nul_first[] = "one\0 5\n";  // a NUL before any separator ends the line
  read_command_line(nul_first, fake_rows, program);
  EXPECT_TRUE(program.steps.empty());
  EXPECT_EQ(notices_of(program, Notice::no_separator), "Command one has no separator and was ignored.\n");
}

TEST(ReadProgram, NoticesKnowTheStepsBeforeThem) {
  std::string text = "one 1\nbad\nnone\ntwo 1 2\nworse\nalso bad\n";
  std::FILE* file = fmemopen(text.data(), text.size(), "r");
  Program program = read_program(file, "commands", fake_rows);
  std::fclose(file);
  EXPECT_EQ(steps_of(program), (std::vector<std::string>{"one 1", "none", "two 1 2"}));
  ASSERT_EQ(program.notices.size(), 3u);
  EXPECT_EQ(program.notices[0].before, 1u);
  EXPECT_EQ(program.notices[1].before, 3u);
  EXPECT_EQ(program.notices[2].before, 3u);
  EXPECT_FALSE(program.read_failure);
}

// The reports of a command file run over a 1 × 1 image with no commands.
std::string run_file(const std::string& contents) {
  TempDir dir;
  write_file(dir / "commands", contents);
  return notices_of(read_program((dir / "commands").c_str(), fake_rows));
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
