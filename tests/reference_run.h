// The whole-image execution of a program: each step over the whole working
// image, one after the other, as the command language describes it. The
// streaming engine must give exactly the same image.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>

#include "command_table.h"
#include "geometry.h"
#include "interpreter.h"
#include "program.h"
#include "whole_image.h"
#include "working_image.h"

namespace pixmill {

inline void run_whole(WorkingImage& w, const Program& program) {
  for (const Step& step : program.steps) {
    const Command& command = *step.command;
    if (command.works == Works::within_rows) {
      command.kernel(w.image.data(), w.xs, w.ys, step.arguments);
    } else if (command.works == Works::on_row_count) {
      const RowChange change = command.row_change(w.ys, step.arguments);
      if (change.add > max_side - change.keep) throw std::length_error(command.out_of_memory);
      change_rows(w, change);
    } else {
      gather_image(w, *command.gather);
    }
  }
}

// The program of a command file's text, read with the real table.
inline Program program_of(const std::string& text) {
  if (text.empty()) return {};
  std::FILE* file = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  Program program = read_program(file, "commands", command_table);
  std::fclose(file);
  return program;
}

// Runs the lines of `text` over the whole image; the reports of the lines
// that name no command are appended to `reports`.
inline void run_commands(WorkingImage& w, const std::string& text, std::string* reports = nullptr) {
  const Program program = program_of(text);
  if (reports) {
    program.notices.for_each([&](const Notice& notice) {
      if (notice.kind == Notice::invalid_command) *reports += notice_report(program, notice);
      return true;
    });
  }
  run_whole(w, program);
}

}  // namespace pixmill
