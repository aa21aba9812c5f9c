#include "png_tail.h"

#include <zlib.h>

#include <csetjmp>
#include <string>
#include <vector>

namespace pixmill {

namespace {

void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void put_chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  put32(out, static_cast<uint32_t>(data.size()));
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put32(out, static_cast<uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

// The signature, IHDR, PLTE where needed and IDAT of a one-pixel picture of
// the format: its row a filter byte and zeros, in one stored deflate block.
std::vector<uint8_t> one_pixel_picture(int colour_type, int bit_depth) {
  const unsigned channels = colour_type == 2 ? 3 : colour_type == 4 ? 2 : colour_type == 6 ? 4 : 1;
  const size_t row = 1 + (channels * static_cast<unsigned>(bit_depth) + 7) / 8;
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  put32(header, 1);
  put32(header, 1);
  header.insert(header.end(), {static_cast<uint8_t>(bit_depth), static_cast<uint8_t>(colour_type), 0, 0, 0});
  put_chunk(out, "IHDR", header);
  if (colour_type == 3) put_chunk(out, "PLTE", {0, 0, 0});
  // zlib header, a final stored block of the row (all zeros), and the
  // row's adler32: 1 + 0 for its low half, the length for its high half.
  std::vector<uint8_t> stream = {0x78, 0x01, 0x01, static_cast<uint8_t>(row), 0, static_cast<uint8_t>(~row), 0xFF};
  stream.insert(stream.end(), row, 0);
  put32(stream, (static_cast<uint32_t>(row) << 16) | 1);
  put_chunk(out, "IDAT", stream);
  return out;
}

bool read_through_end(PngDecoder& d, png_bytep row) {
  if (setjmp(png_jmpbuf(d.png()))) return false;
  use_png_input(d);
  png_read_info(d.png(), d.info());
  png_read_row(d.png(), row, nullptr);
  png_read_end(d.png(), nullptr);
  return true;
}

}  // namespace

bool read_png_tail(PngDecoder& tail, BlockReader& blocks, int colour_type, int bit_depth, uint64_t image_data,
                   uint64_t image_data_limit) {
  const std::vector<uint8_t> picture = one_pixel_picture(colour_type, bit_depth);
  PngInput& in = tail.input();
  in.prefix = picture;
  in.blocks = &blocks;
  in.part = PngInput::header;  // the file's bytes start with a chunk
  in.left = 8;
  in.image_data = image_data;
  in.image_data_limit = image_data_limit;
  uint8_t row[8] = {};
  return read_through_end(tail, row);
}

}  // namespace pixmill
