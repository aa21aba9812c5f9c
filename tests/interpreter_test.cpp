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

// A table of recording rows stands in for the real commands, so the
// mechanism is tested on its own.
struct Recorder {
  static inline std::vector<std::string> calls;
};

template <int N>
void record(WorkingImage&, const CommandArguments& a) {
  std::string call = std::to_string(N);
  if (N >= 1) call += " " + std::to_string(a[0]);
  if (N >= 2) call += " " + std::to_string(a[1]);
  Recorder::calls.push_back(call);
}

const CommandRow fake_rows[] = {
    {"none", {0, record<0>}, ""},
    {"one", {1, record<1>}, "", "a"},
    {"two", {2, record<2>}, "", "a b"},
    {"*", {1, record<1>}, "", "a"},
};

struct LineCase {
  std::string line;
  std::vector<std::string> calls;
  std::string report;
};

TEST(PerformCommandLine, SplitsLooksUpAndReports) {
  const LineCase cases[] = {
      {"none\n", {"0"}, ""},
      {"none now 5\n", {"0"}, ""},
      {"one 7\n", {"1 7"}, ""},
      {"one\t  7\n", {"1 7"}, ""},
      {"one\n", {"1 0"}, ""},
      {"one 5\r\n", {"1 5"}, ""},
      {"two 3 4 5\n", {"2 3 4"}, ""},
      {"two 3\n", {"2 3 0"}, ""},
      {"two x 4\n", {"2 0 0"}, ""},
      {"two 08\n", {"2 0 8"}, ""},
      {"* 3\n", {"1 3"}, ""},
      {"*3\n", {}, "Invalid command *3 encountered.\n"},
      {"one", {}, ""},        // no separator: ignored silently
      {"one ", {"1 0"}, ""},  // last line with a trailing space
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
    Recorder::calls.clear();
    WorkingImage working;
    std::vector<char> buffer(c.line.begin(), c.line.end());
    buffer.push_back('\0');
    const std::string report =
        captured([&](std::FILE* diagnostics) { perform_command_line(working, buffer.data(), diagnostics, fake_rows); });
    EXPECT_EQ(Recorder::calls, c.calls) << c.line;
    EXPECT_EQ(report, c.report) << c.line;
  }
}

TEST(PerformCommandLine, NulBeforeSeparatorIgnoresTheLine) {
  Recorder::calls.clear();
  WorkingImage working;
  char line[] = "one\0 5\n";
  perform_command_line(working, line, stderr, fake_rows);
  EXPECT_TRUE(Recorder::calls.empty());
}

// The reports of a command file run over a 1 × 1 image with no commands.
std::string run_file(const std::string& contents) {
  TempDir dir;
  write_file(dir / "commands", contents);
  WorkingImage working;
  working.xs = working.ys = 1;
  working.image = SampleBuffer(1);
  working.image[0] = 0;
  return captured(
      [&](std::FILE* diagnostics) { process_commands(working, (dir / "commands").c_str(), diagnostics, fake_rows); });
}

TEST(ProcessCommands, LongLinesArriveInPiecesOf1023Bytes) {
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

TEST(ProcessCommands, EmptyNameRunsNothingAndFilesThatCannotBeReadFail) {
  WorkingImage working;
  EXPECT_NO_THROW(process_commands(working, "", stderr, fake_rows));
  TempDir dir;
  for (const std::string& name : {dir / "missing", dir.path()}) {
    EXPECT_EQ(failure_line([&] { process_commands(working, name.c_str(), stderr, fake_rows); }),
              "Can't open command file " + name + ".\n");
  }
}

}  // namespace
}  // namespace pixmill
