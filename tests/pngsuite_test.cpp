// The PngSuite conformance images: every valid file is converted to the
// pixels recorded in tests/pngsuite_checksums.tsv, by pixmill with and
// without -f and by the generator; every corrupted one (names starting with
// x) is refused with one line. scripts/pngsuite-checksums rewrites the list
// after a change that is meant to change results.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"

namespace {

struct SuiteFile {
  std::string name;
  bool must_reject;
  uint32_t width, height;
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

std::vector<SuiteFile> suite_files() {
  std::vector<SuiteFile> files;
  for (const auto& f : tsv_rows(pngsuite_dir() + "/expected.tsv")) {
    if (f.size() < 9) continue;
    files.push_back(
        {f[0], f[6] == "1", static_cast<uint32_t>(std::stoul(f[7])), static_cast<uint32_t>(std::stoul(f[8]))});
  }
  return files;
}

// A committed line: FNV-1a 64 of the pixels pixmill writes with an empty
// command file, without and with -f, and of the generator's include file.
struct Checksums {
  std::string pixels, pixels_f, include;
};

std::map<std::string, Checksums> committed_checksums() {
  std::map<std::string, Checksums> list;
  for (const auto& f : tsv_rows(source_dir() + "/tests/pngsuite_checksums.tsv")) {
    if (f.size() == 6) list[f[0]] = {f[3], f[4], f[5]};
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
    static const Checksums none{"(none)", "(none)", "(none)"};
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
      EXPECT_EQ(png.width, file.width) << file.name;
      EXPECT_EQ(png.height, file.height) << file.name;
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
    const std::string h = std::to_string(file.height);
    EXPECT_NE(text.find("enum {arrow_width=" + h + ", arrow_height=" + h + ", "), std::string::npos) << file.name;
    EXPECT_EQ(static_cast<uint32_t>(std::count(text.begin(), text.end(), '\t')), file.height) << file.name;
    EXPECT_EQ(fnv1a64(text), checksums_of(file.name).include) << file.name;
  }
}

TEST_F(PngSuite, ChecksumListNamesOnlyValidFiles) {
  std::map<std::string, bool> valid;
  for (const auto& file : files_) valid[file.name] = !file.must_reject;
  for (const auto& [name, sums] : checksums_) EXPECT_TRUE(valid[name]) << name << " is not a valid PngSuite file";
}

}  // namespace
