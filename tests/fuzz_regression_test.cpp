// Replays every input saved under fuzz/regressions/ through its harness, so
// a fault the fuzzers once found stays fixed, and checks that each comes to
// the outcome recorded beside its folder (fuzz/regressions/FOLDER.tsv): how
// it ended (went through, refused, skipped), the lines it made the program
// report, and a digest of what it wrote (a picture's pixels and chunks, the
// rows of levels, the include file).
//
// PIXMILL_RECORD_FUZZ_OUTCOMES=1 rewrites the records instead, after an
// intended change (scripts/fuzz-outcomes); review the difference.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "support.h"

namespace {

// Control characters and bytes past ASCII as \xNN, so that a record stays
// one line of a TSV file.
std::string escaped(const std::string& text) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c >= 0x7F) {
      out += {'\\', 'x', digits[c >> 4], digits[c & 15]};
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

const char* ending_name(FuzzOutcome::Ending ending) {
  switch (ending) {
    case FuzzOutcome::went_through:
      return "went_through";
    case FuzzOutcome::refused:
      return "refused";
    case FuzzOutcome::skipped:
      return "skipped";
  }
  return "?";
}

std::string describe_png(const std::string& path) { return describe_picture(decode_file(path)); }

std::string describe_bytes(const std::string& path) {
  const std::string bytes = read_file(path);
  return std::to_string(bytes.size()) + " bytes, FNV-1a 64 " + fnv1a64(bytes);
}

struct Target {
  std::string folder;
  FuzzOutcome (*harness)(const uint8_t*, size_t, std::FILE*);
  std::string (*describe_output)(const std::string& path);  // of what an input that went through wrote
};

// The record of one input: ending, reports, output (tab-separated).
std::string record_of(const Target& target, const std::string& input) {
  TempDir dir;
  const std::string output = dir / "output";
  std::FILE* file = std::fopen(output.c_str(), "w");
  if (!file) return "(cannot write " + output + ")";
  const FuzzOutcome outcome = target.harness(reinterpret_cast<const uint8_t*>(input.data()), input.size(), file);
  std::fclose(file);
  std::string reports;
  for (const std::string& line : outcome.reports) reports += escaped(line);
  if (reports.empty()) reports = "-";
  const std::string written = outcome.ending == FuzzOutcome::went_through ? target.describe_output(output) : "-";
  return std::string(ending_name(outcome.ending)) + "\t" + reports + "\t" + written;
}

std::vector<std::string> inputs_in(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (!dir) return names;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

const char header[] = "file\tending\treports\toutput\n";

std::map<std::string, std::string> recorded(const std::string& path) {
  std::map<std::string, std::string> records;
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    const size_t tab = line.find('\t');
    if (tab != std::string::npos) records[line.substr(0, tab)] = line.substr(tab + 1);
  }
  return records;
}

bool recording() {
  const char* record = std::getenv("PIXMILL_RECORD_FUZZ_OUTCOMES");
  return record && std::string(record) == "1";
}

void replay(const Target& target) {
  const std::string folder = source_dir() + "/fuzz/regressions/" + target.folder;
  const std::string records_path = folder + ".tsv";
  const std::vector<std::string> inputs = inputs_in(folder);
  ASSERT_FALSE(inputs.empty()) << folder;
  std::map<std::string, std::string> records = recorded(records_path);
  std::string rewritten = header;
  for (const std::string& name : inputs) {
    SCOPED_TRACE(target.folder + "/" + name);
    const std::string record = record_of(target, read_file(folder + "/" + name));
    rewritten += name + "\t" + record + "\n";
    if (recording()) continue;
    const auto it = records.find(name);
    if (it == records.end()) {
      ADD_FAILURE() << "no outcome recorded in " << records_path << " (scripts/fuzz-outcomes); it is:\n" << record;
      continue;
    }
    EXPECT_EQ(record, it->second);
    records.erase(it);
  }
  if (recording()) {
    std::ofstream(records_path, std::ios::binary) << rewritten;
    std::printf("wrote %s\n", records_path.c_str());
    return;
  }
  for (const auto& [name, record] : records)
    ADD_FAILURE() << records_path << " records " << name << ", not in " << folder;
}

TEST(FuzzRegressions, Reader) { replay({"reader", fuzz_reader_input, describe_png}); }
TEST(FuzzRegressions, Decode) { replay({"decode", fuzz_decode_input, describe_bytes}); }
TEST(FuzzRegressions, Commands) { replay({"command", fuzz_command_input, describe_bytes}); }
TEST(FuzzRegressions, Arrow) { replay({"arrow", fuzz_arrow_input, describe_bytes}); }

}  // namespace
