#include "png_reader.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "failure.h"
#include "isal_library.h"
#include "machine.h"
#include "messages.h"
#include "png_reader_internal.h"
#include "sample_scale.h"

namespace pixmill {

namespace {

constexpr double screen_gamma = 1.0;
constexpr int rgb_to_grey_silently = 1;

// The functions that set a jump point own no C++ objects (see png_io.h): an
// error jumps back to their setjmp and they return false, the message in d.

// Whether libpng corrects a file of this gamma at all (screen gamma 1.0):
// its own test, on the gamma in its fixed point.
bool gamma_is_corrected(double file_gamma) {
  const double fixed = std::floor(file_gamma * PNG_FP_1 + 0.5);
  return fixed < PNG_FP_1 - PNG_GAMMA_THRESHOLD_FIXED || fixed > PNG_FP_1 + PNG_GAMMA_THRESHOLD_FIXED;
}

// Composites the image's alpha over the grey `level` with libpng's own
// png_set_background: after the gamma conversion to the screen gamma 1.0 (so
// in linear light, `level` being a level of the linear output), at the
// file's bit depth; the result has no alpha. A tRNS chunk becomes an alpha
// channel first. libpng makes its RGB-to-grey conversion before compositing,
// and with a gamma to correct it then corrects twice ("libpng does not
// support gamma+background+rgb_to_gray"): a colour image with a gamma is
// therefore composited as RGB and made grey by grey_from_rgb, the same
// conversion of the same linear levels. Any other decoder of the image data
// must composite exactly this way, or leave the runs with a background to
// this reader.
GreyRows composite_over(PngDecoder& d, uint8_t level, png_byte colour_type, double file_gamma) {
  if (png_get_valid(d.png(), d.info(), PNG_INFO_tRNS)) png_set_tRNS_to_alpha(d.png());
  png_color_16 colour{};
  colour.red = colour.green = colour.blue = colour.gray = level;
  png_set_background(d.png(), &colour, PNG_BACKGROUND_GAMMA_SCREEN, 0, screen_gamma);
  const bool colour_image = colour_type & (PNG_COLOR_MASK_COLOR | PNG_COLOR_MASK_PALETTE);
  return colour_image && gamma_is_corrected(file_gamma) ? GreyRows::from_linear_rgb : GreyRows::from_libpng;
}

// Also gives the stored format and the file gamma, before the requested
// transformations change what libpng's info reports.
bool read_header(PngDecoder& d, BlockReader& blocks, const ReadOptions& options, GreyRows& grey_rows,
                 StoredFormat& format, double& file_gamma) {
  if (setjmp(png_jmpbuf(d.png()))) return false;
  read_png_header(d, blocks);
  format = stored_format_of(d.png(), d.info());
  file_gamma = chosen_file_gamma(d.png(), d.info(), options.force_gamma_1);
  png_set_gamma(d.png(), screen_gamma, file_gamma);

  const png_byte colour_type = png_get_color_type(d.png(), d.info());
  const png_byte bit_depth = png_get_bit_depth(d.png(), d.info());
  const bool transparent = (colour_type & PNG_COLOR_MASK_ALPHA) || png_get_valid(d.png(), d.info(), PNG_INFO_tRNS);
  grey_rows = transparent && options.background ? composite_over(d, *options.background, colour_type, file_gamma)
                                                : GreyRows::from_libpng;
  const bool libpng_makes_grey = grey_rows == GreyRows::from_libpng;
  if (colour_type == PNG_COLOR_TYPE_GRAY) {
    if (bit_depth < 8) png_set_expand(d.png());
  } else if (colour_type == PNG_COLOR_TYPE_PALETTE) {
    png_set_expand(d.png());
    if (libpng_makes_grey) png_set_rgb_to_gray(d.png(), rgb_to_grey_silently, red_weight, green_weight);
  }
  // 16-bit images of every colour type are reduced to 8 bits, and the alpha
  // channel that expansion makes from a tRNS chunk is dropped like any other.
  if (bit_depth == 16) png_set_strip_16(d.png());
  if (transparent && !options.background) png_set_strip_alpha(d.png());
  if (libpng_makes_grey && (colour_type == PNG_COLOR_TYPE_RGB || colour_type == PNG_COLOR_TYPE_RGB_ALPHA)) {
    png_set_rgb_to_gray(d.png(), rgb_to_grey_silently, red_weight, green_weight);
  }
  finish_png_setup(d);
  return true;
}

bool read_rows_into(PngDecoder& d, png_bytep rows, size_t row_bytes, size_t count) {
  if (setjmp(png_jmpbuf(d.png()))) return false;
  for (size_t y = 0; y < count; ++y) png_read_row(d.png(), rows + y * row_bytes, nullptr);
  return true;
}

// libpng's conversion of linear RGB to grey (png_set_rgb_to_gray, the path
// with gamma tables) with the weights above as libpng keeps them: five
// decimals, then 15 bits, truncated (6912 and 23423), blue the rest (2433);
// the sum rounded to nearest, and a grey pixel as it is.
void grey_from_rgb(const uint8_t* rgb, uint8_t* grey, size_t count) {
  const auto fifteen_bits = [](double weight) {
    return static_cast<uint32_t>(static_cast<uint64_t>(std::floor(weight * PNG_FP_1 + 0.5)) * 32768 / PNG_FP_1);
  };
  static const uint32_t red = fifteen_bits(red_weight), green = fifteen_bits(green_weight), blue = 32768 - red - green;
  for (size_t i = 0; i < count; ++i, rgb += 3) {
    const uint32_t r = rgb[0], g = rgb[1], b = rgb[2];
    grey[i] = r == g && r == b ? rgb[0] : static_cast<uint8_t>((red * r + green * g + blue * b + 16384) >> 15);
  }
}

bool read_passes(PngDecoder& d, png_bytepp rows) {
  if (setjmp(png_jmpbuf(d.png()))) return false;
  for (int pass = 0; pass < d.passes; ++pass) png_read_rows(d.png(), rows, nullptr, d.height);
  return true;
}

bool read_end(PngDecoder& d) {
  if (setjmp(png_jmpbuf(d.png()))) return false;
  png_read_end(d.png(), nullptr);
  return true;
}

}  // namespace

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

PngReader::PngReader(const char* filename, const ReadOptions& options, WorkerPool& pool)
    : filename_(filename), pool_(pool) {
  owned_ = open_for_reading(filename);
  if (!owned_) throw Failure(messages::cannot_open_input(filename, std::strerror(errno)));
  open(owned_.get(), options);
}

PngReader::PngReader(std::FILE* stream, const char* filename, const ReadOptions& options, WorkerPool& pool)
    : filename_(filename), pool_(pool) {
  open(stream, options);
}

void PngReader::refuse(const char* reason) const {
  throw Failure(messages::cannot_read_input(filename_.c_str(), reason));
}

void PngReader::open(std::FILE* stream, const ReadOptions& options) {
  if (!decoder_.created()) refuse("out of memory");
  options_ = options;
  blocks_ = std::make_unique<BlockReader>(stream);
  decoder_.send_warnings_to(options.warnings);
  StoredFormat format;
  double file_gamma = 1.0;
  if (!read_header(decoder_, *blocks_, options, grey_rows_, format, file_gamma)) refuse(decoder_.error_message());
  const size_t channels = grey_rows_ == GreyRows::from_linear_rgb ? 3 : 1;
  if (decoder_.rowbytes != channels * decoder_.width) refuse("unsupported pixel format");
  // The working image that a whole-image execution would need must fit,
  // although a streamed run needs much less: the same inputs are accepted.
  const uint64_t limit = memory_limit_ = options.memory_limit ? options.memory_limit : physical_memory();
  const uint64_t needed = working_memory(xs(), ys());
  if (needed > limit) {
    refuse(messages::too_large_for_memory(xs(), ys(), needed, limit).c_str());
  }
  // pixmill decodes the image data where it makes libpng's grey itself
  // (not for alpha composited over a background, which libpng does).
  const uint64_t filtered = uint64_t{ys()} * (format.row_bytes() + 1);
  if (options.libpng_image_data || interlaced() || grey_rows_ != GreyRows::from_libpng ||
      filtered < options.smallest_direct_image || !blocks_->can_rewind() || !isal_functions()) {
    return;
  }
  direct_ = std::make_unique<ImageDataDecoder>(
      *blocks_, decoder_, std::make_shared<const GreyConversion>(format, file_gamma), pool_, options.warnings);
  if (direct_->takes_stream()) {
    decoding_ = Decoding::direct;
  } else {
    direct_.reset();
  }
}

void PngReader::fall_back() {
  decoding_ = Decoding::libpng;
  direct_.reset();
  decoder_ = PngDecoder();
  if (!decoder_.created()) refuse("out of memory");
  if (!blocks_->rewind()) refuse("Read Error");
  decoder_.send_warnings_to(options_.warnings);
  // The warnings about the chunks before the image data were given.
  StoredFormat format;
  double file_gamma = 1.0;
  decoder_.write_warnings(false);
  const bool read = read_header(decoder_, *blocks_, options_, grey_rows_, format, file_gamma);
  decoder_.write_warnings(true);
  if (!read) refuse(decoder_.error_message());
  std::vector<uint8_t> row(xs());
  for (size_t y = 0; y < next_row_; ++y) {
    if (!read_rows_into(decoder_, row.data(), xs(), 1)) refuse(decoder_.error_message());
  }
}

TakenRows PngReader::take_rows(uint8_t* rows, size_t count) {
  TakenRows taken;
  if (decoding_ == Decoding::direct) {
    if (direct_->take_rows(count, taken)) {
      next_row_ += count;
      return taken;
    }
    fall_back();
  }
  read_libpng_rows(rows, count);
  return taken;
}

void PngReader::read_rows(uint8_t* rows, size_t count) { take_rows(rows, count).make_levels(rows); }

void PngReader::read_libpng_rows(uint8_t* rows, size_t count) {
  if (grey_rows_ == GreyRows::from_libpng) {
    if (!read_rows_into(decoder_, rows, xs(), count)) refuse(decoder_.error_message());
  } else {
    rgb_row_.resize(decoder_.rowbytes);
    for (size_t y = 0; y < count; ++y) {
      if (!read_rows_into(decoder_, rgb_row_.data(), rgb_row_.size(), 1)) refuse(decoder_.error_message());
      grey_from_rgb(rgb_row_.data(), rows + y * xs(), xs());
    }
  }
  next_row_ += count;
}

void PngReader::finish() {
  if (finished_) return;
  if (decoding_ == Decoding::direct) {
    std::string message;
    switch (direct_->finish(message)) {
      case ImageDataDecoder::End::clean:
        finished_ = true;
        return;
      case ImageDataDecoder::End::refused:
        finished_ = true;
        refuse(message.c_str());
      case ImageDataDecoder::End::unsure:
        fall_back();
        break;
    }
  }
  finished_ = true;
  if (!read_end(decoder_)) refuse(decoder_.error_message());
}

SampleBuffer PngReader::read_image() {
  const size_t count = xs() * ys();
  std::unique_ptr<png_bytep[]> ptrs(new (std::nothrow) png_bytep[ys()]);
  SampleBuffer image;
  try {
    if (!ptrs) throw std::bad_alloc();
    image = SampleBuffer(count);
  } catch (const std::bad_alloc&) {
    refuse("out of memory");
  }
  uint8_t* const temporary_array = decoded_bytes(image.data(), count);
  if (!interlaced()) {
    read_rows(temporary_array, ys());
    finish();
    widen_in_place(image.data(), count);
    return image;
  }
  // Linear RGB rows take the last three quarters of the buffer; made grey
  // front to back into its first quarter, each pixel is read before it is
  // overwritten, and the grey levels then move to where widening takes them.
  uint8_t* const rows = grey_rows_ == GreyRows::from_libpng ? temporary_array : temporary_array - 2 * count;
  for (size_t y = 0; y < ys(); ++y) ptrs[y] = rows + y * decoder_.rowbytes;
  if (!read_passes(decoder_, ptrs.get())) refuse(decoder_.error_message());
  next_row_ = ys();
  finish();
  if (grey_rows_ == GreyRows::from_linear_rgb) {
    uint8_t* const grey = reinterpret_cast<uint8_t*>(image.data());
    grey_from_rgb(rows, grey, count);
    std::memmove(temporary_array, grey, count);
  }
  widen_in_place(image.data(), count);
  return image;
}

void PngReader::drain() {
  if (finished_) return;
  if (interlaced()) {
    read_image();
    return;
  }
  std::vector<uint8_t> row(xs());
  while (next_row_ < ys()) read_rows(row.data(), 1);
  finish();
}

}  // namespace pixmill
