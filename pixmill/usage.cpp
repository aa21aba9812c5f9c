#include "usage.h"

#include <algorithm>
#include <string_view>

namespace pixmill {

// The program's usage text as its users and their scripts know it, byte for
// byte: "command_filenameis" without its blank included. A test pins it.
const char usage_text[] =
    "Usage: pixmill [-f] input_filename command_filename output_filename\n"
    "If command_filenameis \"\", then no operations are performed.\n";

std::string help_text(CommandTable table) {
  const std::string_view usage(usage_text);
  std::string text(usage.substr(0, usage.find('\n') + 1));
  text += "       pixmill [-f] --batch command_filename output_directory input_filename...\n";
  text += "Commands, one per line of the command file:\n";
  auto synopsis = [](const Command& command) {
    std::string s(command.keyword);
    if (!command.argument_names.empty()) s.append(" ").append(command.argument_names);
    return s;
  };
  size_t width = 0;
  for (const Command& command : table) width = std::max(width, synopsis(command).size());
  for (const Command& command : table) {
    std::string s = synopsis(command);
    text.append("  ").append(s).append(width + 2 - s.size(), ' ').append(command.summary).append("\n");
  }
  text +=
      "Environment: PIXMILL_THREADS=N runs on N threads (default: the CPUs this process may use);\n"
      "PIXMILL_STRICT=1 makes a line that runs nothing, or too few arguments, a failure.\n";
  return text;
}

}  // namespace pixmill
