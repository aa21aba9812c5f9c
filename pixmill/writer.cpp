#include "writer.h"

#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <new>

#include "failure.h"
#include "output_file.h"
#include "png_io.h"
#include "writer_internal.h"

namespace pixmill {
namespace {

constexpr int all_filters = PNG_FILTER_NONE | PNG_FILTER_SUB | PNG_FILTER_UP | PNG_FILTER_AVG | PNG_FILTER_PAETH;

// Owns no C++ objects (see png_io.h): a libpng error jumps back here and it
// returns false. Each row is narrowed into `row` (xs bytes) just before it
// is compressed.
bool encode(PngEncoder& e, std::FILE* stream, const int32_t* image, uint8_t* row, png_uint_32 xs, png_uint_32 ys) {
  png_structp png = e.png();
  png_infop info = e.info();
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, stream);
  // libpng's default limit of a million rows or columns is a reader's
  // safeguard; "append" can make taller images, which PNG allows.
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, all_filters);
  png_set_compression_level(png, 9);
  // Measured with bench/encoder_settings: zlib memory level 9 gives about
  // 0.15 % smaller scans (0.1 % larger flat artwork) for under 2 % more time;
  // larger IDAT chunks save the chunk overhead; libpng's own strategy for
  // filtered rows gives 10 % smaller files than zlib's default.
  png_set_compression_mem_level(png, 9);
  png_set_compression_buffer_size(png, 1u << 20);
  png_set_IHDR(png, info, xs, ys, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
               PNG_FILTER_TYPE_BASE);
  png_set_gAMA(png, info, 1.0);
  png_write_info(png, info);
  for (png_uint_32 y = 0; y < ys; ++y) {
    narrow(image + static_cast<size_t>(y) * xs, row, xs);
    png_write_row(png, row);
  }
  png_write_end(png, info);
  return true;
}

}  // namespace

void narrow(const int32_t* image, uint8_t* grey, size_t count) {
  for (size_t i = 0; i < count; ++i) grey[i] = static_cast<uint8_t>(static_cast<uint32_t>(image[i]) >> 16);
}

void encode_png(const WorkingImage& working, std::FILE* stream, const char* filename) {
  std::unique_ptr<uint8_t[]> temporary(new (std::nothrow) uint8_t[working.xs ? working.xs : 1]);
  if (!temporary) throw Failure("Out of memory.\n");

  PngEncoder e;
  if (!e.created()) throw Failure("Out of memory.\n");
  if (!encode(e, stream, working.image.data(), temporary.get(), static_cast<png_uint_32>(working.xs),
              static_cast<png_uint_32>(working.ys))) {
    // A failed write is better named by the system's reason than by libpng's.
    const char* reason = std::ferror(stream) && errno ? std::strerror(errno) : e.error_message();
    throw Failure(format_line("Unable to write file %s: %s.\n", filename, reason));
  }
}

void write_png(const WorkingImage& working, const char* filename) {
  OutputFile output;
  if (!output.open(filename)) throw Failure(format_line("Unable to open file %s.\n", filename));
  encode_png(working, output.stream(), filename);
  if (!output.commit()) {
    throw Failure(format_line("Unable to write file %s: %s.\n", filename, std::strerror(errno)));
  }
}

}  // namespace pixmill
