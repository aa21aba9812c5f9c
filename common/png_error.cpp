#include "png_error.h"

#include <csetjmp>
#include <cstdio>

void record_png_error(png_structp png, png_const_charp message) {
  auto* context = static_cast<PngErrorContext*>(png_get_error_ptr(png));
  std::snprintf(context->message, sizeof context->message, "%s", message ? message : "unknown error");
  png_longjmp(png, 1);
}

void skip_unused_chunks(png_structp png) {
  static const png_byte names[] = "tEXt\0zTXt\0iTXt\0sPLT\0";
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, names, 4);
}

