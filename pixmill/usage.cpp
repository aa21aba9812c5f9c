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
  text +=
      "       pixmill [OPTION...] [--] input_filename command_filename output_filename\n"
      "       pixmill [OPTION...] --batch command_filename output_directory input_filename...\n"
      "       pixmill --check command_filename...\n"
      "       pixmill --help | --version\n"
      "Reads a PNG of any kind into a working image of linear (gamma 1.0) grey samples, runs the\n"
      "command file over it line by line and writes an 8-bit greyscale PNG with gAMA 1.0.\n"
      "An input or output named - is standard input or output (./- is a file named -);\n"
      "command_filename \"\" runs no command.\n"
      "\n"
      "Options, before the file names, in any order (-- ends them):\n"
      "  -f                take a gamma the input states (gAMA or sRGB) as 1.0: its levels enter\n"
      "                    unchanged. It matters only for such files: a file that states no gamma\n"
      "                    is read as gamma 0.454545 with or without -f (level 128 becomes 56).\n"
      "  --background=L    composite alpha (an alpha channel or tRNS) over grey level L (0-255),\n"
      "                    in linear light; without it alpha is dropped and a pixel keeps its\n"
      "                    stored colour, often black where it is transparent\n"
      "  --strict          fail on any line that runs nothing or not as written, and name\n"
      "                    FILE:LINE in the reports (as PIXMILL_STRICT=1)\n"
      "  --threads=N       work on N threads, 1 to 1024 (as PIXMILL_THREADS=N)\n"
      "  --batch           convert every input_filename into output_directory in one process\n"
      "  --check           only check command files, as --strict does, with no image\n"
      "\n"
      "The sample scale: grey level L is the sample L x 65793 (0x10101). Black is 0, level 64\n"
      "is 4210752, level 128 is 8421504, white (255) is 16777215; on output a sample's level is\n"
      "its bits 16-23, and only clip saturates. Command arguments are samples on this scale:\n"
      "\"threshold 8421504\" thresholds at level 128, \"threshold 128\" at level 0.002.\n"
      "\n"
      "Commands, one per line of the command file; a line starting with # is a comment:\n";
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
      "\n"
      "Examples of command files:\n"
      "  invert.cmd       * -1\n"
      "                   + 16777215\n"
      "  threshold.cmd    # black below level 128, white from level 128 on\n"
      "                   threshold 8421504\n"
      "  blur-2d.cmd      gaussian 3 2\n"
      "                   flip\n"
      "                   gaussian 3 2\n"
      "                   flip\n"
      "\n"
      "Environment: PIXMILL_THREADS=N as --threads=N (default: the CPUs this process may use);\n"
      "PIXMILL_STRICT=1 as --strict; PIXMILL_BACKGROUND=L as --background=L. An option given\n"
      "on the command line wins over its variable.\n";
  return text;
}

}  // namespace pixmill
