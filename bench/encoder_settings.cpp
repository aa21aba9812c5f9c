// Encodes one picture as 8-bit grey at zlib level 9 with all five filters,
// under the encoder settings that leave the output format alone: zlib memory
// level, zlib strategy and libpng's compression buffer size. Prints the
// time and output size of each, to choose the writer's settings.
//
// Usage: encoder_settings input.png [repeats]
#include <png.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

void count_bytes(png_structp png, png_bytep, size_t length) { *static_cast<size_t*>(png_get_io_ptr(png)) += length; }
void no_flush(png_structp) {}

struct Settings {
  int mem_level;
  int strategy;  // -1: libpng's own choice
  size_t buffer;
};

// The functions that set a jump point own no C++ objects, so a libpng error
// (reported by libpng's default handler) skips no destructor; they return
// false after one.

bool encode_rows(png_structp png, png_infop info, png_bytepp rows, png_uint_32 w, png_uint_32 h, const Settings& s,
                 size_t* bytes) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, bytes, count_bytes, no_flush);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_set_compression_level(png, 9);
  png_set_compression_mem_level(png, s.mem_level);
  if (s.strategy >= 0) png_set_compression_strategy(png, s.strategy);
  png_set_compression_buffer_size(png, s.buffer);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
               PNG_FILTER_TYPE_BASE);
  png_set_gAMA(png, info, 1.0);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, info);
  return true;
}

// The encoded size in bytes; ends the program when libpng fails.
size_t encode(std::vector<png_bytep>& rows, png_uint_32 w, png_uint_32 h, const Settings& s) {
  size_t bytes = 0;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  const bool encoded = info && encode_rows(png, info, rows.data(), w, h, s, &bytes);
  png_destroy_write_struct(&png, &info);
  if (!encoded) std::exit(1);
  return bytes;
}

// Reads the header of an 8-bit grey picture, as stored (no gamma or colour
// conversion); false when it is not one.
bool read_grey_header(png_structp png, png_infop info, std::FILE* in, png_uint_32* w, png_uint_32* h) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, in);
  png_read_info(png, info);
  if (png_get_color_type(png, info) != PNG_COLOR_TYPE_GRAY || png_get_bit_depth(png, info) != 8) {
    std::fputs("encoder_settings: the input must be 8-bit grey\n", stderr);
    return false;
  }
  *w = png_get_image_width(png, info);
  *h = png_get_image_height(png, info);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  return true;
}

bool read_rows(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("Usage: encoder_settings input.png [repeats]\n", stderr);
    return 1;
  }
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
  std::FILE* in = std::fopen(argv[1], "rb");
  if (!in) return 1;
  png_structp rpng = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop rinfo = rpng ? png_create_info_struct(rpng) : nullptr;
  png_uint_32 width = 0, height = 0;
  if (!rinfo || !read_grey_header(rpng, rinfo, in, &width, &height)) return 1;
  std::vector<png_byte> pixels(static_cast<size_t>(width) * height);
  std::vector<png_bytep> rows(height);
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = pixels.data() + static_cast<size_t>(y) * width;
  const bool decoded = read_rows(rpng, rows.data());
  png_destroy_read_struct(&rpng, &rinfo, nullptr);
  std::fclose(in);
  if (!decoded) return 1;

  const Settings all[] = {
      {8, -1, 8192},    {9, -1, 8192},    {8, Z_DEFAULT_STRATEGY, 8192},    {9, Z_DEFAULT_STRATEGY, 8192},
      {8, -1, 1 << 20}, {9, -1, 1 << 20}, {8, Z_DEFAULT_STRATEGY, 1 << 20}, {9, Z_DEFAULT_STRATEGY, 1 << 20},
  };
  std::printf("mem_level\tstrategy\tbuffer\tbest_s\tbytes\n");
  for (const Settings& s : all) {
    double best = 1e9;
    size_t bytes = 0;
    for (int i = 0; i < repeats; ++i) {
      auto start = std::chrono::steady_clock::now();
      bytes = encode(rows, width, height, s);
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::printf("%d\t%s\t%zu\t%.3f\t%zu\n", s.mem_level, s.strategy < 0 ? "libpng" : "default", s.buffer, best, bytes);
  }
  return 0;
}
