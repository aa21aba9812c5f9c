#include "image_data_decoder.h"

#include <algorithm>
#include <cstring>

#include "png_tail.h"
#include "unfilter.h"

namespace pixmill {

namespace {

// Rows inflated at a time: about 256 KiB of filtered data.
constexpr size_t piece_bytes = size_t{1} << 18;

uint64_t filtered_size(const StoredFormat& format, uint64_t height) { return height * (format.row_bytes() + 1); }

// The longest IDAT chunk libpng takes for sure: its limit for any chunk,
// or the image's filtered size, which its limit for IDAT chunks exceeds.
uint64_t idat_length_limit(png_structp png, uint64_t filtered) {
  const uint64_t any_chunk = png_get_chunk_malloc_max(png);
  return any_chunk ? std::max(any_chunk, std::min<uint64_t>(filtered, 0x7FFFFFFF)) : 0x7FFFFFFF;
}

}  // namespace

ImageDataDecoder::ImageDataDecoder(BlockReader& blocks, PngDecoder& header, const GreyConversion& conversion)
    : blocks_(blocks),
      input_(header.input()),
      conversion_(conversion),
      row_bytes_(conversion.format().row_bytes()),
      pixel_bytes_(std::max<size_t>(conversion.format().bytes_per_pixel(), 1)),
      inflater_(blocks, header.input(), filtered_size(conversion.format(), header.height),
                idat_length_limit(header.png(), filtered_size(conversion.format(), header.height))),
      previous_(row_bytes_, 0) {}

bool ImageDataDecoder::read_rows(uint8_t* levels, size_t count) {
  const size_t stride = row_bytes_ + 1, width = conversion_.format().width;
  const size_t piece_rows = std::max<size_t>(piece_bytes / stride, 1);
  for (size_t done = 0; done < count;) {
    const size_t rows = std::min(piece_rows, count - done);
    filtered_.resize(rows * stride);
    if (!inflater_.inflate(filtered_.data(), rows * stride)) return false;
    const uint8_t* above = previous_.data();
    for (size_t r = 0; r < rows; ++r) {
      uint8_t* row = filtered_.data() + r * stride;
      if (!unfilter_row(row[0], row + 1, above, row_bytes_, pixel_bytes_)) return false;
      largest_index_ = std::max(largest_index_, conversion_.convert(row + 1, levels + (done + r) * width));
      above = row + 1;
    }
    std::memcpy(previous_.data(), above, row_bytes_);
    done += rows;
  }
  return true;
}

ImageDataDecoder::End ImageDataDecoder::finish(std::string& message) {
  // An index past the palette: libpng warns, which is left to it.
  const StoredFormat& format = conversion_.format();
  if (format.colour_type == PNG_COLOR_TYPE_PALETTE && largest_index_ >= format.palette_entries) return End::unsure;
  if (!inflater_.finish()) return End::unsure;
  PngDecoder tail;
  if (!tail.created()) {
    message = "out of memory";
    return End::refused;
  }
  if (!read_png_tail(tail, blocks_, format.colour_type, format.bit_depth, input_.image_data + inflater_.image_data(),
                     input_.image_data_limit)) {
    message = tail.error_message();
    return End::refused;
  }
  return End::clean;
}

}  // namespace pixmill
