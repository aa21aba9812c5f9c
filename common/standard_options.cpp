#include "standard_options.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "version.h"

namespace pixmill {

bool is_only_argument(int argc, char** argv, const char* option) {
  return argc == 2 && std::strcmp(argv[1], option) == 0;
}

std::string version_line(const char* program) { return std::string(program) + " " + version + "\n"; }

bool write_standard_output(std::string_view text) {
  errno = 0;
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  if (std::fflush(stdout) == 0 && written) return true;
  if (errno == 0) errno = EIO;
  return false;
}

}  // namespace pixmill
