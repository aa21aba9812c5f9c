// libpng in one place: owners of its structures, the error callback, and
// the decoder set-up that pixmill's reader and the generator share.
//
// libpng reports an error through a callback that must not return. The
// owners install record_png_error, which keeps libpng's message in the
// owner and longjmps to the jump point of the libpng structure. That jump
// point is set (setjmp(png_jmpbuf(...))) only in small functions that own
// no C++ objects, and the libpng calls that can fail are made there or in
// functions they call that own none either (read_png_header,
// finish_png_setup), so the jump skips no destructor. The owner itself lives
// in a caller further up, whose frame the jump never leaves: after the jump
// the function returns false, and the caller reports error_message() and
// lets the owner release the structures. Warnings go to write_png_warning,
// which writes the bytes of libpng's own handler, but in one write.
#pragma once

#include <png.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>

#include "block_reader.h"

namespace pixmill {

struct PngErrorContext {
  char message[256] = "";
  std::FILE* warnings = nullptr;  // where warnings go; null: standard error
  bool quiet = false;             // warnings are dropped
};

// Error callback for png_create_*_struct; the error pointer must be a
// PngErrorContext.
[[noreturn]] void record_png_error(png_structp png, png_const_charp message);

// Warning callback: writes "libpng warning: MESSAGE" and a newline, the
// bytes of libpng's default handler, to the context's stream in one write
// (libpng's own makes two, so that the lines of several threads splice).
// Its "Out of memory", which comes before a failure with its own report,
// is left out.
void write_png_warning(png_structp png, png_const_charp message);

// Owns a libpng read or write structure and its info structure, and the
// context that receives libpng's error message. Move-only; the destructor
// releases both structures.
class PngStructs {
 public:
  PngStructs(const PngStructs&) = delete;
  PngStructs& operator=(const PngStructs&) = delete;
  PngStructs(PngStructs&& other) noexcept;
  PngStructs& operator=(PngStructs&& other) noexcept;
  ~PngStructs();

  // False when libpng could not obtain memory for a structure.
  bool created() const { return png_ != nullptr && info_ != nullptr; }
  png_structp png() const { return png_; }
  png_infop info() const { return info_; }
  // libpng's message after an error, for the report.
  const char* error_message() const { return error_.message; }
  // Where libpng's warnings go: an unbuffered stream, or null for standard
  // error (the default).
  void send_warnings_to(std::FILE* stream) { error_.warnings = stream; }
  // Whether libpng's warnings are written (where send_warnings_to says) or
  // dropped.
  void write_warnings(bool write) { error_.quiet = !write; }

 protected:
  enum class Direction { read, write };
  explicit PngStructs(Direction direction);

 private:
  void release();
  void point_errors_here();  // libpng keeps the context's address

  Direction direction_;
  PngErrorContext error_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

// The largest width and height a decoder accepts.
constexpr png_uint_32 max_decoded_side = 1000000;

// What libpng reads the file through: the stream, and where the reading
// stands among the file's chunks. libpng inflates all the image data a
// file holds, also what follows the last row, before it ends the image; a
// small file could so make it inflate gigabytes that change no pixel. The
// image data is therefore held to what any encoder needs for the image:
// its filtered rows as stored blocks, or in codes of at most 9 bits per
// byte (an eighth more), and the stream's header and checksum.
struct PngInput {
  std::FILE* stream = nullptr;
  BlockReader* blocks = nullptr;  // read instead of the stream when set
  // Bytes libpng reads first, before the input's; not followed as chunks.
  std::span<const uint8_t> prefix;
  enum Part { signature, header, data, crc } part = signature;
  uint64_t left = 8;  // bytes left in the current part
  uint8_t header_bytes[8] = {};
  bool in_image_data = false;  // the current chunk is IDAT
  uint64_t image_data = 0;     // IDAT bytes read so far
  uint64_t image_data_limit = UINT64_MAX;
};

// Follows the chunks through `length` bytes read in order (see PngInput);
// false when they take the image data past its limit.
bool follow_chunks(PngInput& in, const uint8_t* bytes, size_t length);

// The most image data an encoder needs for the image of `info` (see
// PngInput).
uint64_t image_data_limit(png_structp png, png_infop info);

// One decode: the structures and what the header set-up found.
class PngDecoder : public PngStructs {
 public:
  PngDecoder() : PngStructs(Direction::read), input_(std::make_unique<PngInput>()) {}

  PngInput& input() { return *input_; }

  png_uint_32 width = 0;
  png_uint_32 height = 0;
  size_t rowbytes = 0;  // of a decoded row, after the transformations
  int passes = 1;       // 7 for an interlaced picture

 private:
  std::unique_ptr<PngInput> input_;  // libpng keeps its address
};

// Reads the chunks before the image data from `stream` and sets width and
// height; refuses pictures wider or taller than max_decoded_side. Skips the
// ancillary chunks that no tool here uses and that a hostile file can make
// expensive (text, possibly compressed; suggested palettes; Exif data); they
// never change a decoded pixel. More image data than the image can need
// (see PngInput) ends the decode with the error "Too much image data". May end in a libpng error: call it under a jump
// point.
void read_png_header(PngDecoder& d, std::FILE* stream);
// The same, reading through `blocks`.
void read_png_header(PngDecoder& d, BlockReader& blocks);

// libpng's read function on d.input(), which must be set up.
void use_png_input(PngDecoder& d);

// After the transformations are requested: interlace handling, the updated
// info, and the decoded row size. May end in a libpng error: call it under a
// jump point.
void finish_png_setup(PngDecoder& d);

}  // namespace pixmill
