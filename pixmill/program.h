// A command file read into a program before any pixel is touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command.h"
#include "input_file.h"

namespace pixmill {

// One line that names a command of the table, with its arguments read.
struct Step {
  const Command* command;
  CommandArguments arguments;
  size_t line = 0;  // in the command file, from 1
};

// A line that runs nothing but is worth a word: an unknown command name
// (always reported), a command name without a separator, or, under strict
// checking, any other problem of the line.
struct Notice {
  enum Kind : uint8_t { invalid_command, no_separator, problem };
  Kind kind;
  size_t before;  // the number of steps that precede the line
  size_t line;    // in the command file, from 1
  // invalid_command, no_separator: the name as the line has it; problem:
  // the report, newline included, without its place.
  std::string_view text;
};

// The notices of a command file in file order, kept compactly: a file of
// millions of blank lines has as many reports. Past a budget they go on in
// an unnamed temporary file, so that memory stays bounded whatever the
// file's size. Failures of that file are thrown as std::system_error.
class NoticeLog {
 public:
  // The records kept in memory before they go to the temporary file.
  static constexpr size_t default_budget = size_t{4} << 20;
  NoticeLog() = default;
  explicit NoticeLog(size_t budget) : budget_(budget) {}

  void add(Notice::Kind kind, size_t before, size_t line, std::string_view text);
  bool empty() const { return count_ == 0; }
  size_t size() const { return count_; }

  // Calls visit(const Notice&) for each notice in order until it returns
  // false. A notice's text lives until the next one is visited.
  template <typename Visit>
  void for_each(Visit&& visit) const {
    Cursor cursor(*this);
    for (Notice notice{}; cursor.next(notice);) {
      if (!visit(notice)) return;
    }
  }

  // Bytes of records in memory now, at most about the budget.
  size_t memory() const { return records_.size(); }

 private:
  class Cursor {
   public:
    explicit Cursor(const NoticeLog& log) : log_(log), records_(&block_) {}
    bool next(Notice& notice);

   private:
    const NoticeLog& log_;
    std::string block_;           // a block read back from the temporary file
    const std::string* records_;  // what is being decoded: block_, then the log's records
    size_t at_ = 0;
    uint64_t file_offset_ = 0;
    size_t before_ = 0, line_ = 0;
  };

  void spill();

  // Per notice: its kind, the differences of `before` and `line` from the
  // notice before it, the text's length (each a variable-length number),
  // then the text.
  size_t budget_ = default_budget;
  std::string records_;
  enum class Spill { not_yet, open, unavailable } spill_ = Spill::not_yet;
  Stream file_;  // blocks of the earlier records, each an 8-byte length and the records
  uint64_t file_size_ = 0;
  size_t count_ = 0;
  size_t last_before_ = 0, last_line_ = 0;
};

// How a command file is read and its reports written.
struct ReadMode {
  // strict: every line is checked in full (arguments present, integers,
  // nothing after them, no NUL byte, no over-long line), and each report
  // names the file and line.
  enum class Checking { plain, strict } checking = Checking::plain;
  // escaped: text from the file shows its control characters as escapes.
  enum class Controls { as_they_are, escaped } controls = Controls::as_they_are;
};

struct Program {
  std::vector<Step> steps;
  NoticeLog notices;
  // A read error that ended the file early: reported, fatal, after the
  // steps read before it.
  std::optional<std::string> read_failure;
  // What the reports name, and how they are written.
  std::string filename;
  ReadMode mode;
};

}  // namespace pixmill
