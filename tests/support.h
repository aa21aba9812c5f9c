// Test helpers: PNG fixtures written through libpng, a PNG decoder for checks, a
// scratch directory, and a runner for the built programs.
#pragma once

#include <png.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct PngPicture {
  uint32_t width = 1;
  uint32_t height = 1;
  int colour_type = PNG_COLOR_TYPE_GRAY;
  int bit_depth = 8;
  bool interlace = false;
  std::optional<double> gamma;          // gAMA chunk when set
  std::vector<png_color> palette;       // PLTE for colour type 3
  std::vector<uint8_t> trns_alpha;      // tRNS for palette images
  std::optional<png_color_16> trns_colour;  // tRNS for grey / RGB
  std::vector<std::vector<uint8_t>> rows;   // packed as PNG stores them
};

std::vector<uint8_t> encode_png(const PngPicture& picture);
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);
void write_file(const std::string& path, const std::string& text);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);

// An 8-bit greyscale picture from rows of levels.
PngPicture grey8(const std::vector<std::vector<uint8_t>>& levels, std::optional<double> gamma = 1.0);
// An 8-bit RGB picture from rows of (r, g, b) triples flattened.
PngPicture rgb8(uint32_t width, const std::vector<std::vector<uint8_t>>& rows, std::optional<double> gamma = 1.0);

struct DecodedPng {
  bool ok = false;
  std::string error;
  uint32_t width = 0, height = 0;
  int bit_depth = 0, colour_type = -1, interlace = -1;
  std::optional<uint32_t> gama;     // stored gAMA value (100000 = 1.0)
  std::vector<std::string> chunks;  // chunk names in file order
  std::vector<uint8_t> pixels;      // decoded rows, no transformation
};
DecodedPng decode_png(const std::string& path);

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  std::vector<std::string> entries() const { return entries_of(path_); }  // names in the directory
  static std::vector<std::string> entries_of(const std::string& directory);

 private:
  std::string path_;
};

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string err;  // standard error
  std::string out;  // standard output
};
struct RunOptions {
  std::string cwd;               // empty: the current directory
  int cwd_fd = -1;               // a directory descriptor to start in instead (any depth)
  long file_size_limit = -1;     // RLIMIT_FSIZE in bytes, as a disk that fills up
  bool as_nobody = false;        // drop root to user nobody (needs setpriv)
};
// Runs `program` with `args` in `cwd` (empty: the current directory). The
// child starts with every signal at its default action and unblocked, and
// with no core files.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::string& cwd = "");
RunResult run_program(const std::string& program, const std::vector<std::string>& args, const RunOptions& options);

// A program started in the background, as run_program runs it.
class RunningProgram {
 public:
  RunningProgram(const std::string& program, const std::vector<std::string>& args, const RunOptions& options = {});
  ~RunningProgram();  // waits if wait() was not called
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;
  int pid() const { return pid_; }
  // Waits for the end; after `seconds` (when not 0) the program is killed
  // with SIGKILL, which then shows as status 137.
  RunResult wait(int seconds = 0);

 private:
  TempDir capture_;
  int pid_ = -1;
};

// Paths fixed by the build.
std::string pixmill_bin();
std::string ptrglyph_bin();
std::string altglyph_bin();
std::string pngsuite_dir();
std::string source_dir();
