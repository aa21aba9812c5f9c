// libpng steps shared by the benchmark tools, which use libpng alone. Each
// sets its own jump point and owns no C++ objects, so a libpng error
// (reported by libpng's default handler) skips no destructor; each returns
// false after one.
#pragma once

#include <png.h>

#include <csetjmp>
#include <cstddef>

// The settings that leave the encoded format alone.
struct EncoderSettings {
  int mem_level;  // zlib memory level
  int strategy;   // zlib strategy; -1: libpng's own choice
  size_t buffer;  // libpng's compression buffer, the largest IDAT chunk
};

// The writer's settings: memory level 9, libpng's strategy, 1 MiB chunks.
constexpr EncoderSettings writer_settings{9, -1, 1u << 20};

// Reads the image rows (after png_read_update_info) and the end of the file.
inline bool read_rows(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  png_read_end(png, nullptr);
  return true;
}

// Encodes `rows` as pixmill's writer does: 8-bit grey, gAMA 1.0, zlib level
// 9, all five filters, under `s`. The output must already be set.
inline bool write_grey_rows(png_structp png, png_infop info, png_uint_32 w, png_uint_32 h, png_bytepp rows,
                            const EncoderSettings& s) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_set_compression_level(png, 9);
  png_set_compression_mem_level(png, s.mem_level);
  if (s.strategy >= 0) png_set_compression_strategy(png, s.strategy);
  png_set_compression_buffer_size(png, s.buffer);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
               PNG_FILTER_TYPE_BASE);
  png_set_gAMA(png, info, 1.0);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, info);
  return true;
}
