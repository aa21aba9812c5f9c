#include "reader.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "failure.h"
#include "input_file.h"
#include "machine.h"
#include "png_io.h"
#include "reader_internal.h"

namespace pixmill {
namespace {

constexpr double screen_gamma = 1.0;
constexpr double red_weight = 0.2109375;     // 54/256
constexpr double green_weight = 0.71484375;  // 183/256
constexpr int rgb_to_grey_silently = 1;

// The functions that set a jump point own no C++ objects (see png_io.h): an
// error jumps back to their setjmp and they return false, the message in d.

bool read_header(PngDecoder& d, std::FILE* stream, bool force_gamma_1) {
  if (setjmp(png_jmpbuf(d.png()))) return false;
  read_png_header(d, stream);

  double gamma = 0;
  double file_gamma = default_file_gamma;
  if (png_get_gAMA(d.png(), d.info(), &gamma)) file_gamma = force_gamma_1 ? 1.0 : gamma;
  png_set_gamma(d.png(), screen_gamma, file_gamma);

  const png_byte colour_type = png_get_color_type(d.png(), d.info());
  const png_byte bit_depth = png_get_bit_depth(d.png(), d.info());
  if (colour_type == PNG_COLOR_TYPE_GRAY) {
    if (bit_depth < 8) png_set_expand(d.png());
  } else if (colour_type == PNG_COLOR_TYPE_PALETTE) {
    png_set_expand(d.png());
    png_set_rgb_to_gray(d.png(), rgb_to_grey_silently, red_weight, green_weight);
  }
  // 16-bit images of every colour type are reduced to 8 bits, and the alpha
  // channel that expansion makes from a tRNS chunk is dropped like any other.
  if (bit_depth == 16) png_set_strip_16(d.png());
  if ((colour_type & PNG_COLOR_MASK_ALPHA) || png_get_valid(d.png(), d.info(), PNG_INFO_tRNS)) {
    png_set_strip_alpha(d.png());
  }
  if (colour_type == PNG_COLOR_TYPE_RGB || colour_type == PNG_COLOR_TYPE_RGB_ALPHA) {
    png_set_rgb_to_gray(d.png(), rgb_to_grey_silently, red_weight, green_weight);
  }
  finish_png_setup(d);
  return true;
}

bool read_pixels(PngDecoder& d, png_bytepp rows) {
  if (setjmp(png_jmpbuf(d.png()))) return false;
  for (int pass = 0; pass < d.passes; ++pass) png_read_rows(d.png(), rows, nullptr, d.height);
  png_read_end(d.png(), nullptr);
  return true;
}

[[noreturn]] void refuse(const char* filename, const char* reason) {
  throw Failure(format_line("Can't read input file %s: %s.\n", filename, reason));
}

}  // namespace

void widen(const uint8_t* grey, int32_t* image, size_t count) {
  for (size_t i = 0; i < count; ++i) image[i] = static_cast<int32_t>(grey[i] * widening_factor);
}

uint8_t* decoded_bytes(int32_t* image, size_t count) { return reinterpret_cast<uint8_t*>(image) + 3 * count; }

void widen_in_place(int32_t* image, size_t count) {
  // Block by block from the front: a block's samples end at byte 4 (i + n),
  // never past byte 3 count + i + n where the unread bytes begin, and each
  // block's bytes are copied out before its samples overwrite them.
  const uint8_t* grey = decoded_bytes(image, count);
  constexpr size_t block = 4096;
  uint8_t copy[block];
  for (size_t i = 0; i < count; i += block) {
    const size_t n = std::min(block, count - i);
    std::memcpy(copy, grey + i, n);
    widen(copy, image + i, n);
  }
}

WorkingImage decode_png(std::FILE* stream, const char* filename, const ReadOptions& options) {
  PngDecoder d;
  if (!d.created()) refuse(filename, "out of memory");
  if (!read_header(d, stream, options.force_gamma_1)) refuse(filename, d.error_message());
  if (d.rowbytes != d.width) refuse(filename, "unsupported pixel format");

  // Working memory: the samples (the decoded bytes live in their last
  // quarter until widened) and the row table.
  const size_t xs = d.width, ys = d.height;
  size_t count = 0, needed = 0;
  const uint64_t limit = options.memory_limit ? options.memory_limit : physical_memory();
  if (__builtin_mul_overflow(xs, ys, &count) || __builtin_mul_overflow(count, sizeof(int32_t), &needed) ||
      __builtin_add_overflow(needed, ys * sizeof(png_bytep), &needed) || needed > limit) {
    throw Failure(format_line(
        "Can't read input file %s: %zu x %zu pixels need %llu bytes of memory, more than the %llu available.\n",
        filename, xs, ys, static_cast<unsigned long long>(needed), static_cast<unsigned long long>(limit)));
  }

  std::unique_ptr<png_bytep[]> ptrs(new (std::nothrow) png_bytep[ys]);
  WorkingImage working;
  try {
    if (!ptrs) throw std::bad_alloc();
    working.image = SampleBuffer(count);
  } catch (const std::bad_alloc&) {
    refuse(filename, "out of memory");
  }
  uint8_t* const temporary_array = decoded_bytes(working.image.data(), count);
  for (size_t y = 0; y < ys; ++y) ptrs[y] = temporary_array + y * xs;
  if (!read_pixels(d, ptrs.get())) refuse(filename, d.error_message());

  working.xs = xs;
  working.ys = ys;
  widen_in_place(working.image.data(), count);
  return working;
}

WorkingImage read_png(const char* filename, const ReadOptions& options) {
  Stream stream = open_for_reading(filename);
  if (!stream) throw Failure(format_line("Can't open input file %s: %s.\n", filename, std::strerror(errno)));
  return decode_png(stream.get(), filename, options);
}

}  // namespace pixmill
