// The command table documents itself: its rows carry the help text, and the
// README and the manual page describe exactly its keywords.
#include "command_table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "interpreter.h"
#include "support.h"

namespace pixmill {
namespace {

std::set<std::string> table_keywords() {
  std::set<std::string> keywords;
  for (const Command& command : command_table) keywords.insert(std::string(command.keyword));
  return keywords;
}

// The section of `text` from the line `heading` up to the next line that
// starts with `next_heading`.
std::string section(const std::string& text, const std::string& heading, const std::string& next_heading) {
  const size_t start = text.find("\n" + heading + "\n");
  if (start == std::string::npos) return "";
  const size_t end = text.find("\n" + next_heading, start + heading.size() + 2);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The rows of the README's command table, keyword to example (its first
// and last cells): "| `clip` | ... | `clip` |".
std::map<std::string, std::string> readme_examples() {
  std::map<std::string, std::string> examples;
  std::stringstream lines(section(read_file(source_dir() + "/README.md"), "### Command language", "#"));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("| `", 0) != 0) continue;
    const size_t end = line.find("` |");
    const size_t last = line.rfind("| `");
    if (end == std::string::npos || last == 0 || line.size() < last + 5 || line.substr(line.size() - 3) != "` |") {
      continue;
    }
    examples[line.substr(3, end - 3)] = line.substr(last + 3, line.size() - last - 6);
  }
  return examples;
}

std::set<std::string> readme_keywords() {
  std::set<std::string> keywords;
  for (const auto& [keyword, example] : readme_examples()) keywords.insert(keyword);
  return keywords;
}

// The tags of the manual page's command list: ".TP" then ".B clip" or
// ".BI threshold " t"".
std::set<std::string> man_page_keywords() {
  std::set<std::string> keywords;
  std::stringstream lines(section(read_file(source_dir() + "/docs/pixmill.1.in"), ".SS Commands", ".S"));
  bool tag = false;
  for (std::string line; std::getline(lines, line); tag = line == ".TP") {
    if (!tag) continue;
    std::stringstream words(line);
    std::string macro, keyword;
    words >> macro >> keyword;
    if (macro == ".B" || macro == ".BI") keywords.insert(keyword);
  }
  return keywords;
}

TEST(CommandTable, ReadmeAndManualPageNameExactlyItsKeywords) {
  const std::set<std::string> keywords = table_keywords();
  ASSERT_EQ(keywords.size(), command_table.size());  // no keyword twice
  EXPECT_EQ(readme_keywords(), keywords) << "README.md, section \"Command language\"";
  EXPECT_EQ(man_page_keywords(), keywords) << "docs/pixmill.1.in, section \"Commands\"";
}

TEST(CommandTable, EveryRowHasItsHelpText) {
  for (const Command& command : command_table) {
    std::stringstream names{std::string(command.argument_names)};
    int count = 0;
    for (std::string name; names >> name;) ++count;
    EXPECT_EQ(count, command.argument_count) << command.keyword << ": one name per argument";
    EXPECT_FALSE(command.summary.empty()) << command.keyword;
    EXPECT_EQ(command.summary.find('\n'), std::string_view::npos) << command.keyword;
  }
}

// Each row's example line is the README's, and it runs that row with as
// many numbers as the row reads (the engine's tests stream programs made
// of these lines).
TEST(CommandTable, EveryRowHasTheReadmesExampleLine) {
  const std::map<std::string, std::string> readme = readme_examples();
  for (const Command& command : command_table) {
    const std::string keyword(command.keyword), example(command.example);
    EXPECT_EQ(readme.count(keyword) ? readme.at(keyword) : "(none)", example) << "README.md, the row of " << keyword;
    std::string line = example + "\n";
    std::FILE* file = fmemopen(line.data(), line.size(), "r");
    ReadMode strict;
    strict.checking = ReadMode::Checking::strict;
    const Program program = read_program(file, "example", command_table, strict);
    std::fclose(file);
    EXPECT_TRUE(program.notices.empty()) << example;
    ASSERT_EQ(program.steps.size(), 1u) << example;
    EXPECT_EQ(program.steps[0].command, &command) << example;
    std::stringstream words(example);
    std::string word;
    int numbers = -1;
    while (words >> word) ++numbers;
    EXPECT_EQ(numbers, command.argument_count) << example;
  }
}

}  // namespace
}  // namespace pixmill
