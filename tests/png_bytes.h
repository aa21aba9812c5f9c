// Hand-built PNG files, chunk by chunk, for inputs no encoder would write.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

inline const Bytes png_signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

inline void put32(Bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

inline Bytes chunk(const std::string& type, const Bytes& data) {
  Bytes out;
  put32(out, static_cast<uint32_t>(data.size()));
  Bytes body(type.begin(), type.end());
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  put32(out, static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
  return out;
}

inline Bytes ihdr(uint32_t width, uint32_t height, uint8_t depth = 8, uint8_t colour = 0, uint8_t interlace = 0) {
  Bytes data;
  put32(data, width);
  put32(data, height);
  data.insert(data.end(), {depth, colour, 0, 0, interlace});
  return chunk("IHDR", data);
}

inline Bytes deflate_bytes(const Bytes& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes out(size);
  compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9);
  out.resize(size);
  return out;
}

// Filter byte 0 and `width` bytes of `level` for each of `rows` rows.
inline Bytes raw_rows(uint32_t width, uint32_t rows, uint8_t level = 0x80, uint8_t filter = 0) {
  Bytes raw;
  for (uint32_t y = 0; y < rows; ++y) {
    raw.push_back(filter);
    raw.insert(raw.end(), width, level);
  }
  return raw;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes gama_chunk(uint32_t value) {
  Bytes data;
  put32(data, value);
  return chunk("gAMA", data);
}

// A file of the IHDR chunk `header`, the chunks `before_idat`, one IDAT
// chunk holding `raw` (filter bytes and rows) compressed, and IEND.
inline Bytes png_file(const Bytes& header, const Bytes& raw, const Bytes& before_idat = {}) {
  return concat({png_signature, header, before_idat, chunk("IDAT", deflate_bytes(raw)), chunk("IEND", {})});
}

// An 8-bit grey file of `width` × `rows` pixels.
inline Bytes grey_file(uint32_t width, uint32_t rows, const Bytes& extra_before_idat = {}) {
  return png_file(ihdr(width, rows), raw_rows(width, rows), extra_before_idat);
}

// Noise compresses badly, so the encoded file is about as big as the image.
inline Bytes noisy_grey(uint32_t width, uint32_t rows) {
  Bytes raw;
  uint32_t state = 12345;
  for (uint32_t y = 0; y < rows; ++y) {
    raw.push_back(0);
    for (uint32_t x = 0; x < width; ++x) {
      state = state * 1103515245u + 12345u;
      raw.push_back(static_cast<uint8_t>(state >> 24));
    }
  }
  return png_file(ihdr(width, rows), raw, gama_chunk(100000));
}

// `c`, a whole chunk, with its CRC made wrong: libpng warns about an
// ancillary chunk ("tEXt: CRC error") and goes on without it.
inline Bytes with_wrong_crc(Bytes c) {
  c.back() ^= 1;
  return c;
}
