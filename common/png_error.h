// libpng reports errors through a callback that must not return. The tools
// install record_png_error, which keeps libpng's message and jumps back to a
// setjmp placed in a small function that owns no C++ objects, so the jump
// never crosses a destructor. Warnings stay with libpng's default handler.
#pragma once

#include <png.h>

struct PngErrorContext {
  char message[256] = "";
};

// Error callback for png_create_*_struct; the error pointer must be a
// PngErrorContext.
[[noreturn]] void record_png_error(png_structp png, png_const_charp message);

// Tells libpng to skip the ancillary chunks that no tool here uses and that a
// hostile file can make expensive (text, possibly compressed; suggested
// palettes). They never change a decoded pixel.
void skip_unused_chunks(png_structp png);
