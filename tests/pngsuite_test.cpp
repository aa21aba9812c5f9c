// The PngSuite conformance images: every valid file is converted, every
// corrupted one (names starting with x) is refused with one line.
#include <gtest/gtest.h>
#include <sys/stat.h>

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

std::vector<SuiteFile> suite_files() {
  std::vector<SuiteFile> files;
  std::ifstream tsv(pngsuite_dir() + "/expected.tsv");
  std::string line;
  std::getline(tsv, line);  // column names
  while (std::getline(tsv, line)) {
    std::vector<std::string> f;
    std::stringstream fields(line);
    for (std::string cell; std::getline(fields, cell, '\t');) f.push_back(cell);
    if (f.size() < 9) continue;
    files.push_back({f[0], f[6] == "1", static_cast<uint32_t>(std::stoul(f[7])), static_cast<uint32_t>(std::stoul(f[8]))});
  }
  return files;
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
  }
  std::vector<SuiteFile> files_;
};

TEST_F(PngSuite, PixmillConvertsValidFilesAndRefusesCorruptOnes) {
  TempDir dir;
  std::map<std::string, std::string> outputs;
  for (const auto& file : files_) {
    const std::string in = pngsuite_dir() + "/" + file.name;
    const std::string out = dir / file.name;
    RunResult r = run_program(pixmill_bin(), {in, "", out});
    if (file.must_reject) {
      EXPECT_EQ(r.status, 1) << file.name;
      expect_one_error_line(r.err, "Can't read input file " + in + ": ", file.name);
      EXPECT_FALSE(file_exists(out)) << file.name;
      continue;
    }
    EXPECT_EQ(r.status, 0) << file.name << ": " << r.err;
    DecodedPng png = decode_png(out);
    ASSERT_TRUE(png.ok) << file.name;
    EXPECT_EQ(png.width, file.width) << file.name;
    EXPECT_EQ(png.height, file.height) << file.name;
    EXPECT_EQ(png.bit_depth, 8) << file.name;
    EXPECT_EQ(png.colour_type, PNG_COLOR_TYPE_GRAY) << file.name;
    EXPECT_EQ(png.interlace, PNG_INTERLACE_NONE) << file.name;
    EXPECT_EQ(png.gama, 100000u) << file.name;
    outputs[file.name] = read_file(out);
  }
  // Interlaced and plain twins decode to the same picture.
  int twins = 0;
  for (const auto& [name, bytes] : outputs) {
    if (name.size() < 4 || name[3] != 'i') continue;
    std::string plain = name;
    plain[3] = 'n';
    if (!outputs.count(plain)) continue;
    ++twins;
    EXPECT_EQ(bytes, outputs[plain]) << name;
  }
  EXPECT_GT(twins, 20);
}

TEST_F(PngSuite, GeneratorsConvertOrRefuseEveryFile) {
  TempDir dir;
  for (const auto& file : files_) {
    std::string picture = read_file(pngsuite_dir() + "/" + file.name);
    write_file(dir / "ptrglyph.png", std::vector<uint8_t>(picture.begin(), picture.end()));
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
  }
}

}  // namespace
