// The image data of a non-interlaced PNG decoded without libpng once libpng
// has read the chunks before it: inflated (IdatInflater), unfiltered and
// converted to grey levels exactly as libpng would make them
// (GreyConversion), its end read by libpng (read_png_tail). Where it is
// unsure of libpng's outcome it says so, and the caller lets libpng decode
// the file instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "block_reader.h"
#include "grey_conversion.h"
#include "idat_inflater.h"
#include "png_io.h"

namespace pixmill {

class ImageDataDecoder {
 public:
  // `header` has read the chunks before the image data from `blocks`.
  ImageDataDecoder(BlockReader& blocks, PngDecoder& header, const GreyConversion& conversion);

  // Whether the image data is of a form it decodes.
  bool takes_stream() { return inflater_.takes_stream(); }

  // The next `count` rows as levels; false: unsure.
  bool read_rows(uint8_t* levels, size_t count);

  enum class End { clean, unsure, refused };
  // After the last row: the end of the image data and the rest of the file.
  // `refused` leaves libpng's message in `message`.
  End finish(std::string& message);

 private:
  BlockReader& blocks_;
  PngInput& input_;
  const GreyConversion& conversion_;
  const size_t row_bytes_, pixel_bytes_;
  IdatInflater inflater_;
  std::vector<uint8_t> filtered_;  // rows of a piece, each after its filter byte
  std::vector<uint8_t> previous_;  // the stored row above the next one
  unsigned largest_index_ = 0;     // palette index
};

}  // namespace pixmill
