#include "png_io.h"

#include <utility>

namespace pixmill {

void record_png_error(png_structp png, png_const_charp message) {
  auto* context = static_cast<PngErrorContext*>(png_get_error_ptr(png));
  std::snprintf(context->message, sizeof context->message, "%s", message ? message : "unknown error");
  png_longjmp(png, 1);
}

// png_create_*_struct handles its own failures (it returns null), and
// png_create_info_struct returns null when out of memory: neither needs a
// jump point.
PngStructs::PngStructs(Direction direction) : direction_(direction) {
  png_ = direction == Direction::read
             ? png_create_read_struct(PNG_LIBPNG_VER_STRING, &error_, record_png_error, nullptr)
             : png_create_write_struct(PNG_LIBPNG_VER_STRING, &error_, record_png_error, nullptr);
  if (png_) info_ = png_create_info_struct(png_);
}

PngStructs::PngStructs(PngStructs&& other) noexcept
    : direction_(other.direction_),
      error_(other.error_),
      png_(std::exchange(other.png_, nullptr)),
      info_(std::exchange(other.info_, nullptr)) {
  point_errors_here();
}

PngStructs& PngStructs::operator=(PngStructs&& other) noexcept {
  if (this != &other) {
    release();
    direction_ = other.direction_;
    error_ = other.error_;
    png_ = std::exchange(other.png_, nullptr);
    info_ = std::exchange(other.info_, nullptr);
    point_errors_here();
  }
  return *this;
}

PngStructs::~PngStructs() { release(); }

void PngStructs::release() {
  if (!png_) return;
  if (direction_ == Direction::read) {
    png_destroy_read_struct(&png_, &info_, nullptr);
  } else {
    png_destroy_write_struct(&png_, &info_);
  }
  png_ = nullptr;
  info_ = nullptr;
}

void PngStructs::point_errors_here() {
  // A null warning function keeps libpng's default warning handler.
  if (png_) png_set_error_fn(png_, &error_, record_png_error, nullptr);
}

void read_png_header(PngDecoder& d, std::FILE* stream) {
  static const png_byte unused[] = "tEXt\0zTXt\0iTXt\0sPLT\0";
  png_set_keep_unknown_chunks(d.png(), PNG_HANDLE_CHUNK_NEVER, unused, 4);
  // Stated here rather than left to how libpng was built (its usual default
  // is the same): the header alone makes libpng size its row buffers, and
  // the generator an interlaced picture, before any pixel is read, so this
  // bounds what a forged header can ask for; and the limit the manual pages
  // state must not change with the library's build.
  png_set_user_limits(d.png(), max_decoded_side, max_decoded_side);
  png_init_io(d.png(), stream);
  png_read_info(d.png(), d.info());
  d.width = png_get_image_width(d.png(), d.info());
  d.height = png_get_image_height(d.png(), d.info());
}

void finish_png_setup(PngDecoder& d) {
  d.passes = png_set_interlace_handling(d.png());
  png_read_update_info(d.png(), d.info());
  d.rowbytes = png_get_rowbytes(d.png(), d.info());
}

}  // namespace pixmill
