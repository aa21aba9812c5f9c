#include "support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

void append_bytes(png_structp png, png_bytep data, size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
void no_flush(png_structp) {}

}  // namespace

std::vector<uint8_t> encode_png(const PngPicture& picture) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("fixture could not be encoded");
  }
  png_set_write_fn(png, &out, append_bytes, no_flush);
  png_set_IHDR(png, info, picture.width, picture.height, picture.bit_depth, picture.colour_type,
               picture.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
               PNG_FILTER_TYPE_BASE);
  if (picture.gamma) png_set_gAMA(png, info, *picture.gamma);
  if (!picture.palette.empty()) png_set_PLTE(png, info, picture.palette.data(), static_cast<int>(picture.palette.size()));
  if (!picture.trns_alpha.empty() || picture.trns_colour) {
    png_color_16 colour{};
    if (picture.trns_colour) colour = *picture.trns_colour;
    png_set_tRNS(png, info, picture.trns_alpha.empty() ? nullptr : picture.trns_alpha.data(),
                 static_cast<int>(picture.trns_alpha.size()), picture.trns_colour ? &colour : nullptr);
  }
  png_write_info(png, info);
  int passes = png_set_interlace_handling(png);
  for (int p = 0; p < passes; ++p) {
    for (const auto& row : picture.rows) png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

bool file_exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

PngPicture grey8(const std::vector<std::vector<uint8_t>>& levels, std::optional<double> gamma) {
  PngPicture picture;
  picture.height = static_cast<uint32_t>(levels.size());
  picture.width = static_cast<uint32_t>(levels.at(0).size());
  picture.gamma = gamma;
  picture.rows = levels;
  return picture;
}

PngPicture rgb8(uint32_t width, const std::vector<std::vector<uint8_t>>& rows, std::optional<double> gamma) {
  PngPicture picture;
  picture.width = width;
  picture.height = static_cast<uint32_t>(rows.size());
  picture.colour_type = PNG_COLOR_TYPE_RGB;
  picture.gamma = gamma;
  picture.rows = rows;
  return picture;
}

DecodedPng decode_png(const std::string& path) {
  DecodedPng result;
  std::string bytes = read_file(path);
  // Chunk names, walking the file after its 8-byte signature.
  for (size_t at = 8; at + 8 <= bytes.size();) {
    uint32_t length = (uint32_t(uint8_t(bytes[at])) << 24) | (uint32_t(uint8_t(bytes[at + 1])) << 16) |
                      (uint32_t(uint8_t(bytes[at + 2])) << 8) | uint32_t(uint8_t(bytes[at + 3]));
    result.chunks.push_back(bytes.substr(at + 4, 4));
    at += 12 + static_cast<size_t>(length);
  }
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    result.error = "cannot open";
    return result;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    result.error = "libpng error";
    result.ok = false;
    return result;
  }
  png_init_io(png, f);
  png_read_info(png, info);
  result.width = png_get_image_width(png, info);
  result.height = png_get_image_height(png, info);
  result.bit_depth = png_get_bit_depth(png, info);
  result.colour_type = png_get_color_type(png, info);
  result.interlace = png_get_interlace_type(png, info);
  png_fixed_point gama = 0;
  if (png_get_gAMA_fixed(png, info, &gama)) result.gama = static_cast<uint32_t>(gama);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  size_t rowbytes = png_get_rowbytes(png, info);
  result.pixels.resize(rowbytes * result.height);
  std::vector<png_bytep> rows(result.height);
  for (uint32_t y = 0; y < result.height; ++y) rows[y] = result.pixels.data() + y * rowbytes;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  result.ok = true;
  return result;
}

TempDir::TempDir() {
  char pattern[] = "/tmp/pixmill-test-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::string command = "chmod -R u+w '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'";
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", path_.c_str());
}

std::vector<std::string> TempDir::entries_of(const std::string& directory) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(directory.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  return names;
}

RunResult run_program(const std::string& program, const std::vector<std::string>& args, const std::string& cwd) {
  RunOptions options;
  options.cwd = cwd;
  return run_program(program, args, options);
}

RunResult run_program(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
  return RunningProgram(program, args, options).wait();
}

RunningProgram::RunningProgram(const std::string& program, const std::vector<std::string>& args,
                               const RunOptions& options) {
  // Standard error and output go to files, so a chatty child never blocks.
  std::string err_path = capture_ / "err", out_path = capture_ / "out", in_path = capture_ / "in";
  write_file(in_path, std::string());
  pid_ = fork();
  if (pid_ == 0) {
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
    if (options.cwd_fd >= 0 && fchdir(options.cwd_fd) != 0) _exit(127);
    int in = open(in_path.c_str(), O_RDONLY);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // Whatever the test runner inherited, the programs start as from a
    // plain shell: every signal at its default action (SIGXFSZ included).
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) signal(signal_number, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    if (options.file_size_limit >= 0) {
      rlimit limit{static_cast<rlim_t>(options.file_size_limit), static_cast<rlim_t>(options.file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::vector<char*> argv;
    static std::string setpriv = "/usr/bin/setpriv";
    static std::string drop[] = {"--reuid=65534", "--regid=65534", "--clear-groups"};
    if (options.as_nobody && geteuid() == 0) {
      argv.push_back(setpriv.data());
      for (auto& a : drop) argv.push_back(a.data());
    }
    // PIXMILL_TEST_WRAPPER runs the programs under a checker such as
    // valgrind (white-space separated words); only the project's programs.
    static std::vector<std::string> wrapper = [] {
      std::vector<std::string> words;
      std::stringstream in(std::getenv("PIXMILL_TEST_WRAPPER") ? std::getenv("PIXMILL_TEST_WRAPPER") : "");
      for (std::string word; in >> word;) words.push_back(word);
      return words;
    }();
    if (program == pixmill_bin() || program == ptrglyph_bin() || program == altglyph_bin()) {
      for (auto& w : wrapper) argv.push_back(w.data());
    }
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
}

RunningProgram::~RunningProgram() {
  if (pid_ > 0) wait();
}

RunResult RunningProgram::wait(int seconds) {
  int status = 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (seconds > 0 && waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > give_up) kill(pid_, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (seconds == 0) waitpid(pid_, &status, 0);
  pid_ = -1;
  RunResult result;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.err = read_file(capture_ / "err");
  result.out = read_file(capture_ / "out");
  return result;
}

std::string pixmill_bin() { return PIXMILL_BIN; }
std::string ptrglyph_bin() { return PTRGLYPH_BIN; }
std::string altglyph_bin() { return ALTGLYPH_BIN; }
std::string pngsuite_dir() { return PNGSUITE_DIR; }
std::string source_dir() { return SOURCE_DIR; }
