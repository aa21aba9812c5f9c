#include "usage.h"

#include <algorithm>
#include <string_view>

namespace pixmill {

const char usage_text[] =
    "Usage: pixmill [-f] input_filename command_filename output_filename\n"
    "If command_filenameis \"\", then no operations are performed.\n";

std::string help_text(CommandTable table) {
  const std::string_view usage(usage_text);
  std::string text(usage.substr(0, usage.find('\n') + 1));
  auto synopsis = [](const CommandRow& row) {
    std::string s(row.keyword);
    if (!row.argument_names.empty()) s.append(" ").append(row.argument_names);
    return s;
  };
  size_t width = 0;
  for (const CommandRow& row : table) width = std::max(width, synopsis(row).size());
  for (const CommandRow& row : table) {
    std::string s = synopsis(row);
    text.append("  ").append(s).append(width + 2 - s.size(), ' ').append(row.summary).append("\n");
  }
  return text;
}

}  // namespace pixmill
