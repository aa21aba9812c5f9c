#include "png_error.h"

#include <csetjmp>
#include <cstdio>

void record_png_error(png_structp png, png_const_charp message) {
  auto* context = static_cast<PngErrorContext*>(png_get_error_ptr(png));
  std::snprintf(context->message, sizeof context->message, "%s", message ? message : "unknown error");
  png_longjmp(png, 1);
}

bool create_png_decoder(PngDecoder& d) {
  d.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &d.error, record_png_error, nullptr);
  return d.png != nullptr;
}

void read_png_header(PngDecoder& d, std::FILE* stream) {
  d.info = png_create_info_struct(d.png);
  if (!d.info) png_error(d.png, "out of memory");
  static const png_byte unused[] = "tEXt\0zTXt\0iTXt\0sPLT\0";
  png_set_keep_unknown_chunks(d.png, PNG_HANDLE_CHUNK_NEVER, unused, 4);
  png_init_io(d.png, stream);
  png_read_info(d.png, d.info);
  d.width = png_get_image_width(d.png, d.info);
  d.height = png_get_image_height(d.png, d.info);
}

void finish_png_setup(PngDecoder& d) {
  d.passes = png_set_interlace_handling(d.png);
  png_read_update_info(d.png, d.info);
  d.rowbytes = png_get_rowbytes(d.png, d.info);
}

