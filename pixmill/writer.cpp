#include "writer.h"

#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <new>

#include "failure.h"
#include "output_file.h"
#include "png_io.h"
#include "sample_scale.h"

namespace pixmill {

namespace {

constexpr int all_filters = PNG_FILTER_NONE | PNG_FILTER_SUB | PNG_FILTER_UP | PNG_FILTER_AVG | PNG_FILTER_PAETH;

// Owns no C++ objects (see png_io.h): a libpng error jumps back here and it
// returns false.
bool encode(PngEncoder& e, std::FILE* stream, const uint8_t* image, png_uint_32 xs, png_uint_32 ys) {
  png_structp png = e.png();
  png_infop info = e.info();
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, stream);
  // libpng's default limit of a million rows or columns is a reader's
  // safeguard; "append" can make taller images, which PNG allows.
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, all_filters);
  png_set_compression_level(png, 9);
  png_set_compression_mem_level(png, 9);
  png_set_compression_buffer_size(png, 1u << 20);
  png_set_IHDR(png, info, xs, ys, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
               PNG_FILTER_TYPE_BASE);
  png_set_gAMA(png, info, 1.0);
  png_write_info(png, info);
  for (png_uint_32 y = 0; y < ys; ++y) png_write_row(png, image + static_cast<size_t>(y) * xs);
  png_write_end(png, info);
  return true;
}

}  // namespace

PngWriter::PngWriter(std::FILE* stream, const char* filename, size_t xs, size_t ys, WorkerPool&)
    : stream_(stream), filename_(filename), xs_(xs), ys_(ys) {}

void PngWriter::put_rows(const uint8_t* rows, size_t count) { rows_.insert(rows_.end(), rows, rows + count * xs_); }

void PngWriter::finish() {
  PngEncoder e;
  if (!e.created()) throw Failure("Out of memory.\n");
  if (!encode(e, stream_, rows_.data(), static_cast<png_uint_32>(xs_), static_cast<png_uint_32>(ys_))) {
    // A failed write is better named by the system's reason than by libpng's.
    const char* reason = std::ferror(stream_) && errno ? std::strerror(errno) : e.error_message();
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
