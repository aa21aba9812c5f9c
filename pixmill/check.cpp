#include "check.h"

#include "interpreter.h"
#include "run.h"

namespace pixmill {

int check_command_files(std::span<char* const> files, std::FILE* diagnostics) {
  const ReadMode strict{ReadMode::Checking::strict, ReadMode::Controls::escaped};
  int status = 0;
  for (const char* file : files) {
    const LoadedProgram loaded = load_program(file, strict);
    if (loaded.open_failure) {
      std::fputs(loaded.open_failure->c_str(), diagnostics);
      status = 1;
      continue;
    }
    const Program& program = loaded.program;
    write_notices(program, every_line, diagnostics);
    if (program.read_failure) std::fputs(program.read_failure->c_str(), diagnostics);
    if (program.read_failure || !program.notices.empty()) status = 1;
  }
  return status;
}

}  // namespace pixmill
