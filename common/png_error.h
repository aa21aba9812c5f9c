// libpng reports errors through a callback that must not return. The tools
// install record_png_error, which keeps libpng's message and jumps back to a
// setjmp placed in a small function that owns no C++ objects, so the jump
// never crosses a destructor. Warnings stay with libpng's default handler.
#pragma once

#include <png.h>

#include <cstdio>

struct PngErrorContext {
  char message[256] = "";
};

// Error callback for png_create_*_struct; the error pointer must be a
// PngErrorContext.
[[noreturn]] void record_png_error(png_structp png, png_const_charp message);

// libpng state of one decode. Plain data, so that it stays valid across the
// jump from the error callback back to the function that set the jump point.
struct PngDecoder {
  PngErrorContext error;
  png_structp png = nullptr;
  png_infop info = nullptr;
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  size_t rowbytes = 0;  // of a decoded row, after the transformations
  int passes = 1;       // 7 for an interlaced picture
};

// Creates the read structure with record_png_error; false when out of memory.
bool create_png_decoder(PngDecoder& d);

// Releases the libpng structures however the decode ends.
struct PngDecoderRelease {
  PngDecoder& d;
  ~PngDecoderRelease() { png_destroy_read_struct(&d.png, &d.info, nullptr); }
};

// Reads the chunks before the image data from `stream` and sets width and
// height. Skips the ancillary chunks that no tool here uses and that a
// hostile file can make expensive (text, possibly compressed; suggested
// palettes); they never change a decoded pixel. Call it under a jump point.
void read_png_header(PngDecoder& d, std::FILE* stream);

// After the transformations are requested: interlace handling, the updated
// info, and the decoded row size. Call it under a jump point.
void finish_png_setup(PngDecoder& d);
