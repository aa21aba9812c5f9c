// Replays every input saved under fuzz/regressions/ through its harness, so
// a fault the fuzzers once found stays fixed.
#include <dirent.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "support.h"

namespace {

void replay(const std::string& folder, void (*harness)(const uint8_t*, size_t)) {
  const std::string path = source_dir() + "/fuzz/regressions/" + folder;
  DIR* dir = opendir(path.c_str());
  ASSERT_NE(dir, nullptr) << path;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::string bytes = read_file(path + "/" + entry->d_name);
    SCOPED_TRACE(entry->d_name);
    harness(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  closedir(dir);
}

TEST(FuzzRegressions, Reader) { replay("reader", fuzz_reader_input); }
TEST(FuzzRegressions, Decode) { replay("decode", fuzz_decode_input); }
TEST(FuzzRegressions, Commands) { replay("command", fuzz_command_input); }
TEST(FuzzRegressions, Arrow) { replay("arrow", fuzz_arrow_input); }

}  // namespace
