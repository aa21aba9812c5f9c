#include "png_io.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace pixmill {

void record_png_error(png_structp png, png_const_charp message) {
  auto* context = static_cast<PngErrorContext*>(png_get_error_ptr(png));
  std::snprintf(context->message, sizeof context->message, "%s", message ? message : "unknown error");
  png_longjmp(png, 1);
}

void write_png_warning(png_structp png, png_const_charp message) {
  auto* context = static_cast<PngErrorContext*>(png_get_error_ptr(png));
  // libpng's allocations warn before they fail; the failure that follows
  // is reported in its own line.
  if (context->quiet || (message && std::strcmp(message, "Out of memory") == 0)) return;
  char line[512];
  int length = std::snprintf(line, sizeof line, "libpng warning: %s\n", message ? message : "");
  if (length < 0) return;
  if (static_cast<size_t>(length) >= sizeof line) {  // cut, still a line
    length = sizeof line - 1;
    line[length - 1] = '\n';
  }
  std::FILE* stream = context->warnings ? context->warnings : stderr;
  std::fwrite(line, 1, static_cast<size_t>(length), stream);
}

// png_create_*_struct handles its own failures (it returns null), and
// png_create_info_struct returns null when out of memory: neither needs a
// jump point.
PngStructs::PngStructs(Direction direction) : direction_(direction) {
  png_ = direction == Direction::read
             ? png_create_read_struct(PNG_LIBPNG_VER_STRING, &error_, record_png_error, write_png_warning)
             : png_create_write_struct(PNG_LIBPNG_VER_STRING, &error_, record_png_error, write_png_warning);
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
  if (png_) png_set_error_fn(png_, &error_, record_png_error, write_png_warning);
}

namespace {

uint32_t big_endian(const uint8_t* bytes) {
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
}

}  // namespace

// The signature, then per chunk its length and type, its data and its CRC.
bool follow_chunks(PngInput& in, const uint8_t* bytes, size_t length) {
  while (length > 0) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(in.left, length));
    if (in.part == PngInput::header) std::memcpy(in.header_bytes + 8 - in.left, bytes, n);
    if (in.part == PngInput::data && in.in_image_data) {
      in.image_data += n;
      if (in.image_data > in.image_data_limit) return false;
    }
    bytes += n;
    length -= n;
    in.left -= n;
    if (in.left > 0) return true;
    switch (in.part) {
      case PngInput::signature:
      case PngInput::crc:
        in.part = PngInput::header;
        in.left = 8;
        break;
      case PngInput::header:
        in.in_image_data = std::memcmp(in.header_bytes + 4, "IDAT", 4) == 0;
        in.left = big_endian(in.header_bytes);
        in.part = in.left ? PngInput::data : PngInput::crc;
        if (!in.left) in.left = 4;
        break;
      case PngInput::data:
        in.part = PngInput::crc;
        in.left = 4;
        break;
    }
  }
  return true;
}

namespace {

// libpng's read function: what its stdio reader does, and the chunks
// followed on the way.
void read_input(png_structp png, png_bytep data, size_t length) {
  auto* in = static_cast<PngInput*>(png_get_io_ptr(png));
  if (!in->prefix.empty()) {
    const size_t early = std::min(length, in->prefix.size());
    std::memcpy(data, in->prefix.data(), early);
    in->prefix = in->prefix.subspan(early);
    data += early;
    length -= early;
  }
  const size_t got = in->blocks ? in->blocks->read(data, length) : std::fread(data, 1, length, in->stream);
  if (got != length) png_error(png, "Read Error");
  if (!follow_chunks(*in, data, length)) png_error(png, "Too much image data");
}

void read_header_through_input(PngDecoder& d) {
  static const png_byte unused[] = "tEXt\0zTXt\0iTXt\0sPLT\0eXIf\0";
  png_set_keep_unknown_chunks(d.png(), PNG_HANDLE_CHUNK_NEVER, unused, 5);
  // Stated here rather than left to how libpng was built (its usual default
  // is the same): the header alone makes libpng size its row buffers, and
  // the generator an interlaced picture, before any pixel is read, so this
  // bounds what a forged header can ask for; and the limit the manual pages
  // state must not change with the library's build.
  png_set_user_limits(d.png(), max_decoded_side, max_decoded_side);
  use_png_input(d);
  png_read_info(d.png(), d.info());
  // The rows before any transformation: what the file stores.
  d.input().image_data_limit = image_data_limit(d.png(), d.info());
  d.width = png_get_image_width(d.png(), d.info());
  d.height = png_get_image_height(d.png(), d.info());
}

}  // namespace

// Its rows as stored (an interlaced image has up to 15/8 as many rows, each
// with its filter byte and a partial byte), an eighth more, and the stream's
// frame.
uint64_t image_data_limit(png_structp png, png_infop info) {
  const uint64_t height = png_get_image_height(png, info);
  const uint64_t filtered = uint64_t{png_get_rowbytes(png, info)} * height + 4 * height + 64;
  return filtered + filtered / 8 + 4096;
}

void use_png_input(PngDecoder& d) { png_set_read_fn(d.png(), &d.input(), read_input); }

void read_png_header(PngDecoder& d, BlockReader& blocks) {
  d.input().blocks = &blocks;
  read_header_through_input(d);
}

void read_png_header(PngDecoder& d, std::FILE* stream) {
  d.input().stream = stream;
  read_header_through_input(d);
}

void finish_png_setup(PngDecoder& d) {
  d.passes = png_set_interlace_handling(d.png());
  png_read_update_info(d.png(), d.info());
  d.rowbytes = png_get_rowbytes(d.png(), d.info());
}

}  // namespace pixmill
