// The PngSuite conformance images: every valid file is converted to the
// pixels recorded in tests/pngsuite_checksums.tsv, by pixmill with and
// without -f and by the generator; every corrupted one (names starting with
// x) is refused with one line. scripts/pngsuite-checksums rewrites the list
// after a change that is meant to change results. The suite's folder is
// PIXMILL_PNGSUITE_DIR (environment, else the configured path), holding the
// files as the suite's distribution unpacks them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"

namespace {

// A file of the suite's folder; the names of the corrupted ones start with
// x, and those must be refused.
struct SuiteFile {
  std::string name;
  bool must_reject;
};

std::vector<std::vector<std::string>> tsv_rows(const std::string& path) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream tsv(path);
  std::string line;
  std::getline(tsv, line);  // column names
  while (std::getline(tsv, line)) {
    std::vector<std::string> cells;
    std::stringstream fields(line);
    for (std::string cell; std::getline(fields, cell, '\t');) cells.push_back(cell);
    rows.push_back(cells);
  }
  return rows;
}

// Every PNG file of the folder, as the suite's distribution unpacks.
std::vector<SuiteFile> suite_files() {
  std::vector<SuiteFile> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(pngsuite_dir(), error)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > 4 && name.ends_with(".png")) files.push_back({name, name[0] == 'x'});
  }
  std::sort(files.begin(), files.end(), [](const SuiteFile& a, const SuiteFile& b) { return a.name < b.name; });
  return files;
}

// A committed line for a valid file: its size (from its header), and
// FNV-1a 64 of the pixels pixmill writes with an empty command file,
// without and with -f, and of the generator's include file.
struct Checksums {
  uint32_t width = 0, height = 0;
  std::string pixels, pixels_f, include;
};

std::map<std::string, Checksums> committed_checksums() {
  std::map<std::string, Checksums> list;
  for (const auto& f : tsv_rows(source_dir() + "/tests/pngsuite_checksums.tsv")) {
    if (f.size() == 6) {
      list[f[0]] = {static_cast<uint32_t>(std::stoul(f[1])), static_cast<uint32_t>(std::stoul(f[2])), f[3], f[4], f[5]};
    }
  }
  return list;
}

// One line that is not a libpng warning: the error report.
void expect_one_error_line(const std::string& err, const std::string& must_contain, const std::string& what) {
  std::stringstream lines(err);
  int errors = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("libpng warning:", 0) == 0) continue;
    ++errors;
    EXPECT_NE(line.find(must_contain), std::string::npos) << what << ": " << line;
  }
  EXPECT_EQ(errors, 1) << what << ": " << err;
}

class PngSuite : public ::testing::Test {
 protected:
  void SetUp() override {
    files_ = suite_files();
    if (files_.empty()) GTEST_SKIP() << "PngSuite not found at " << pngsuite_dir();
    checksums_ = committed_checksums();
  }

  // The committed checksums of a valid file; a failure when it has none.
  const Checksums& checksums_of(const std::string& name) {
    static const Checksums none{0, 0, "(none)", "(none)", "(none)"};
    auto it = checksums_.find(name);
    if (it != checksums_.end()) return it->second;
    ADD_FAILURE() << name << " is not in tests/pngsuite_checksums.tsv (scripts/pngsuite-checksums)";
    return none;
  }

  // Runs pixmill on every file; checks the refusals and the written format.
  // Returns the decoded output of each valid file.
  std::map<std::string, DecodedPng> convert_all(const std::vector<std::string>& options) {
    TempDir dir;
    std::map<std::string, DecodedPng> outputs;
    for (const auto& file : files_) {
      const std::string in = pngsuite_dir() + "/" + file.name;
      const std::string out = dir / file.name;
      std::vector<std::string> args = options;
      args.insert(args.end(), {in, "", out});
      RunResult r = run_program(pixmill_bin(), args);
      if (file.must_reject) {
        EXPECT_EQ(r.status, 1) << file.name;
        expect_one_error_line(r.err, "Can't read input file " + in + ": ", file.name);
        EXPECT_FALSE(file_exists(out)) << file.name;
        continue;
      }
      EXPECT_EQ(r.status, 0) << file.name << ": " << r.err;
      DecodedPng png = decode_file(out);
      EXPECT_TRUE(png.ok) << file.name;
      EXPECT_EQ(png.width, checksums_of(file.name).width) << file.name;
      EXPECT_EQ(png.height, checksums_of(file.name).height) << file.name;
      EXPECT_EQ(png.bit_depth, 8) << file.name;
      EXPECT_EQ(png.colour_type, PNG_COLOR_TYPE_GRAY) << file.name;
      EXPECT_EQ(png.interlace, PNG_INTERLACE_NONE) << file.name;
      EXPECT_EQ(png.gama, 100000u) << file.name;
      outputs[file.name] = png;
    }
    return outputs;
  }

  std::vector<SuiteFile> files_;
  std::map<std::string, Checksums> checksums_;
};

TEST_F(PngSuite, PixmillConvertsValidFilesToTheCommittedPixels) {
  std::map<std::string, DecodedPng> outputs = convert_all({});
  for (const auto& [name, png] : outputs) {
    EXPECT_EQ(fnv1a64(png.pixels.data(), png.pixels.size()), checksums_of(name).pixels) << name;
  }
  // Interlaced and plain twins decode to the same picture.
  int twins = 0;
  for (const auto& [name, png] : outputs) {
    if (name.size() < 4 || name[3] != 'i') continue;
    std::string plain = name;
    plain[3] = 'n';
    if (!outputs.count(plain)) continue;
    ++twins;
    EXPECT_EQ(png.pixels, outputs[plain].pixels) << name;
  }
  EXPECT_GT(twins, 20);
}

TEST_F(PngSuite, PixmillWithForceGammaGivesTheCommittedPixels) {
  for (const auto& [name, png] : convert_all({"-f"})) {
    EXPECT_EQ(fnv1a64(png.pixels.data(), png.pixels.size()), checksums_of(name).pixels_f) << name;
  }
}

TEST_F(PngSuite, GeneratorsWriteTheCommittedTablesOrRefuse) {
  TempDir dir;
  for (const auto& file : files_) {
    write_file(dir / "ptrglyph.png", read_file(pngsuite_dir() + "/" + file.name));
    std::remove((dir / "ptrglyph.inc").c_str());
    RunResult r = run_program(ptrglyph_bin(), {}, dir.path());
    if (file.must_reject) {
      EXPECT_EQ(r.status, 1) << file.name;
      expect_one_error_line(r.err, "arrow: ptrglyph.png: ", file.name);
      EXPECT_FALSE(file_exists(dir / "ptrglyph.inc")) << file.name;
      continue;
    }
    EXPECT_EQ(r.status, 0) << file.name << ": " << r.err;
    std::string text = read_file(dir / "ptrglyph.inc");
    const uint32_t height = checksums_of(file.name).height;
    const std::string h = std::to_string(height);
    EXPECT_NE(text.find("enum {arrow_width=" + h + ", arrow_height=" + h + ", "), std::string::npos) << file.name;
    EXPECT_EQ(static_cast<uint32_t>(std::count(text.begin(), text.end(), '\t')), height) << file.name;
    EXPECT_EQ(fnv1a64(text), checksums_of(file.name).include) << file.name;
  }
}

// The folder holds the whole suite: every file the list names, each a valid
// one (a partial copy would pass the other tests on the files it has).
TEST_F(PngSuite, ChecksumListNamesOnlyValidFilesAndAllOfThemArePresent) {
  std::map<std::string, bool> valid;
  for (const auto& file : files_) valid[file.name] = !file.must_reject;
  for (const auto& [name, sums] : checksums_) {
    const auto file = valid.find(name);
    if (file == valid.end()) {
      ADD_FAILURE() << name << " is missing from " << pngsuite_dir();
    } else {
      EXPECT_TRUE(file->second) << name << " is not a valid PngSuite file";
    }
  }
  EXPECT_GT(std::count_if(files_.begin(), files_.end(), [](const SuiteFile& f) { return f.must_reject; }), 0);
}

}  // namespace
