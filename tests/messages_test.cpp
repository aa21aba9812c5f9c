// Every report line the tools can write is one of the forms README.md
// lists, and every form listed there is one the tools write.
#include "messages.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"

namespace pixmill {
namespace {

// The backticked text of the first cell of each row of the message table
// after `heading`, up to the next heading.
std::vector<std::string> readme_forms(const std::string& heading) {
  const std::string readme = read_file(source_dir() + "/README.md");
  const size_t start = readme.find("\n" + heading + "\n");
  EXPECT_NE(start, std::string::npos) << heading;
  const size_t end = readme.find("\n#", start + 1);
  std::stringstream lines(readme.substr(start, end - start));
  std::vector<std::string> forms;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("| `", 0) != 0) continue;
    const size_t close = line.find("` |");
    if (close != std::string::npos) forms.push_back(line.substr(3, close - 3));
  }
  return forms;
}

// A form as a pattern: its upper-case placeholder words stand for any text.
std::regex pattern_of(const std::string& form) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  const std::string escaped = std::regex_replace(form, special, R"(\$&)");
  static const std::regex placeholder(R"(\b(NAME|REASON|A|B|DIR|V|H|ARGUMENT|TEXT|MESSAGE)\b)");
  static const std::regex line_number(R"(\bLINE\b)");
  const std::string pattern = std::regex_replace(std::regex_replace(escaped, placeholder, ".+"), line_number, "[0-9]+");
  return std::regex("^" + pattern + "\n$");
}

// Each line matches exactly one form; each form is matched by some line.
void expect_forms_match(const std::vector<std::string>& lines, const std::vector<std::string>& forms) {
  std::vector<bool> used(forms.size(), false);
  for (const std::string& line : lines) {
    std::vector<size_t> matches;
    for (size_t i = 0; i < forms.size(); ++i) {
      if (std::regex_match(line, pattern_of(forms[i]))) matches.push_back(i);
    }
    // Where a general form and a more particular one both match, the
    // particular one (listed for its own occasion) counts.
    EXPECT_FALSE(matches.empty()) << "not in README.md: " << line;
    if (!matches.empty()) used[matches.back()] = true;
  }
  for (size_t i = 0; i < forms.size(); ++i) EXPECT_TRUE(used[i]) << "never written: " << forms[i];
}

TEST(Messages, PixmillWritesExactlyTheLinesItsReadmeLists) {
  const std::vector<std::string> lines = {
      messages::cannot_open_input("in.png", "No such file or directory"),
      messages::cannot_read_input("in.png", "IDAT: CRC error"),
      messages::cannot_read_input("in.png", messages::too_large_for_memory(9, 9, 400, 300).c_str()),
      messages::cannot_open_command_file("c.cmd"),
      messages::cannot_read_command_file("c.cmd", "Input/output error"),
      messages::invalid_command("blur"),
      messages::no_separator("mirror"),
      messages::at_line("c.cmd", 12, messages::invalid_command("blur")),
      messages::missing_argument("gaussian", "r"),
      messages::not_an_integer("*", "n", "1.5"),
      messages::out_of_range("*", "n", "99999999999"),
      messages::unexpected_text("clip", "now"),
      messages::line_too_long,
      messages::not_text,
      messages::cannot_open_output("out.png"),
      messages::cannot_write_output("out.png", "No space left on device"),
      messages::cannot_write_output("out.png", messages::image_without_pixels),
      messages::cannot_write_output("out.png", messages::image_too_large_for_png),
      messages::cannot_write_standard_output("Broken pipe"),
      messages::same_output("a/x.png", "b/x.png", "out/x.png"),
      messages::cannot_use_output_directory("out", "No such file or directory"),
      messages::batch_standard_stream,
      messages::empty_output_directory,
      messages::invalid_threads("0", 1024),
      messages::invalid_threads_option("0", 1024),
      messages::invalid_strict("yes"),
      messages::invalid_background("white"),
      messages::invalid_background_option("256"),
      messages::out_of_memory,
      messages::out_of_memory_flipping,
      messages::out_of_memory_appending,
      messages::out_of_memory_detracting,
      messages::out_of_memory_blurring,
  };
  expect_forms_match(lines, readme_forms("### Exit statuses and messages"));
}

TEST(Messages, GeneratorWritesExactlyTheLinesItsReadmeLists) {
  const std::vector<std::string> lines = {
      messages::arrow_system_error("No such file or directory"),
      messages::arrow_failure("ptrglyph.png", "Not a PNG file"),
      messages::arrow_failure("ptrglyph.png", messages::too_large_for_memory(9, 9, 400, 300).c_str()),
      messages::arrow_picture_too_high("ptrglyph.png", 46341),
      messages::arrow_failure("standard output", "No space left on device"),
      messages::arrow_out_of_memory,
  };
  expect_forms_match(lines, readme_forms("## ptrglyph and altglyph"));
}

// The exact texts, where a placeholder could hide a wrong one.
TEST(Messages, FixedPartsAreByteForByte) {
  EXPECT_EQ(messages::cannot_read_input("f", messages::too_large_for_memory(3, 2, 40, 30).c_str()),
            "Can't read input file f: 3 x 2 pixels need 40 bytes of memory, more than the 30 available.\n");
  EXPECT_EQ(messages::invalid_threads("x", 1024),
            "Invalid PIXMILL_THREADS value \"x\": give a whole number from 1 to 1024.\n");
  EXPECT_EQ(messages::invalid_command(""), "Invalid command  encountered.\n");
  EXPECT_EQ(messages::at_line("c.cmd", 7, messages::no_separator("flip")),
            "c.cmd:7: Command flip has no separator and was ignored.\n");
  EXPECT_EQ(messages::invalid_threads_option("x", 1024),
            "Invalid --threads value \"x\": give a whole number from 1 to 1024.\n");
  // Shown text: controls and bytes that are not UTF-8 escaped, the rest kept.
  EXPECT_EQ(messages::shown("a\tb\r\x1b[1m\x7f\xc3\xa9\xe9\xed\xa0\x80\xf0\x9f\x98\x80"),
            "a\\tb\\r\\x1b[1m\\x7f\xc3\xa9\\xe9\\xed\\xa0\\x80\xf0\x9f\x98\x80");
  EXPECT_EQ(messages::arrow_picture_too_high("p.png", 50000),
            "arrow: p.png: picture too high (50000 rows; at most 46340)\n");
}

}  // namespace
}  // namespace pixmill
