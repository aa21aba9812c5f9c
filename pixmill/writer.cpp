#include "writer.h"

#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <new>

#include "failure.h"
#include "output_file.h"
#include "png_error.h"
#include "sample_scale.h"

namespace pixmill {

namespace {

constexpr int all_filters = PNG_FILTER_NONE | PNG_FILTER_SUB | PNG_FILTER_UP | PNG_FILTER_AVG | PNG_FILTER_PAETH;

struct Encoder {
  PngErrorContext error;
  png_structp png = nullptr;
  png_infop info = nullptr;
};

struct EncoderRelease {
  Encoder& e;
  ~EncoderRelease() { png_destroy_write_struct(&e.png, &e.info); }
};

// Owns no C++ objects: a libpng error jumps back here and it returns false.
// Each row is narrowed into `row` (xs bytes) just before it is compressed.
bool encode(Encoder& e, std::FILE* stream, const uint8_t* image, png_uint_32 xs, png_uint_32 ys) {
  if (setjmp(png_jmpbuf(e.png))) return false;
  e.info = png_create_info_struct(e.png);
  if (!e.info) png_error(e.png, "out of memory");
  png_init_io(e.png, stream);
  // libpng's default limit of a million rows or columns is a reader's
  // safeguard; "append" can make taller images, which PNG allows.
  png_set_user_limits(e.png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_set_filter(e.png, PNG_FILTER_TYPE_BASE, all_filters);
  png_set_compression_level(e.png, 9);
  // Measured with bench/encoder_settings: zlib memory level 9 gives about
  // 0.15 % smaller scans (0.1 % larger flat artwork) for under 2 % more time;
  // larger IDAT chunks save the chunk overhead; libpng's own strategy for
  // filtered rows gives 10 % smaller files than zlib's default.
  png_set_compression_mem_level(e.png, 9);
  png_set_compression_buffer_size(e.png, 1u << 20);
  png_set_IHDR(e.png, e.info, xs, ys, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  png_set_gAMA(e.png, e.info, 1.0);
  png_write_info(e.png, e.info);
  for (png_uint_32 y = 0; y < ys; ++y) png_write_row(e.png, image + static_cast<size_t>(y) * xs);
  png_write_end(e.png, e.info);
  return true;
}

}  // namespace

PngWriter::PngWriter(std::FILE* stream, const char* filename, size_t xs, size_t ys, WorkerPool&)
    : stream_(stream), filename_(filename), xs_(xs), ys_(ys) {}

void PngWriter::put_rows(const uint8_t* rows, size_t count) { rows_.insert(rows_.end(), rows, rows + count * xs_); }

void PngWriter::finish() {
  Encoder e;
  e.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &e.error, record_png_error, nullptr);
  if (!e.png) throw Failure("Out of memory.\n");
  EncoderRelease release{e};
  if (!encode(e, stream_, rows_.data(), static_cast<png_uint_32>(xs_), static_cast<png_uint_32>(ys_))) {
    // A failed write is better named by the system's reason than by libpng's.
    const char* reason = std::ferror(stream_) && errno ? std::strerror(errno) : e.error.message;
    throw Failure(format_line("Unable to write file %s: %s.\n", filename_.c_str(), reason));
  }
}

void write_png(const WorkingImage& working, const char* filename, WorkerPool& pool) {
  OutputFile output;
  if (!output.open(filename)) throw Failure(format_line("Unable to open file %s.\n", filename));
  PngWriter writer(output.stream(), filename, working.xs, working.ys, pool);
  std::vector<uint8_t> row(working.xs);
  for (size_t y = 0; y < working.ys; ++y) {
    narrow(working.row(y), row.data(), working.xs);
    writer.put_rows(row.data(), 1);
  }
  writer.finish();
  if (!output.commit()) {
    throw Failure(format_line("Unable to write file %s: %s.\n", filename, std::strerror(errno)));
  }
}

}  // namespace pixmill
