// The image data of a PNG read straight from the file once libpng has read
// the chunks before it: the IDAT chunks followed and their CRCs checked,
// the zlib stream inflated by ISA-L.
//
// It takes only what libpng takes exactly so from a clean file: a zlib
// header with a 32 KiB window and no dictionary, one stream over
// consecutive IDAT chunks within libpng's length limits, decoding to
// exactly the image's filtered rows, its checksum right, and ending with
// the last IDAT chunk's data. Anything else (a damaged or truncated stream,
// a CRC error, data beyond the image, another chunk among the IDATs) ends
// it "unsure": libpng's handling of such files depends on how it reads
// them, so the caller lets libpng read the file and decide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "block_reader.h"
#include "isal_library.h"
#include "png_io.h"

struct inflate_state;

namespace pixmill {

class IdatInflater {
 public:
  // `blocks` stands at the data of the first IDAT chunk, whose header libpng
  // has read (`input` says where the reading stands); `filtered_bytes` is
  // the size of the image's filtered rows. ISA-L must have been loaded
  // (isal_functions()).
  IdatInflater(BlockReader& blocks, PngInput& input, uint64_t filtered_bytes, uint64_t chunk_limit);
  ~IdatInflater();
  IdatInflater(const IdatInflater&) = delete;
  IdatInflater& operator=(const IdatInflater&) = delete;

  // Whether the stream starts with a header this reader takes (reads ahead,
  // takes nothing).
  bool takes_stream();
  // The next `count` bytes of filtered rows; false: unsure.
  bool inflate(uint8_t* into, size_t count);
  // After the last filtered row: the stream ends there, with the last IDAT
  // chunk, and its checksum holds; false: unsure. `blocks` then stands at
  // the chunk after the image data.
  bool finish();

  // IDAT data bytes taken so far.
  uint64_t image_data() const { return image_data_; }

 private:
  bool feed();
  int step();
  void account(const uint8_t* start, size_t taken);
  bool end_chunk();
  bool next_chunk();

  BlockReader& blocks_;
  PngInput& input_;
  const uint64_t chunk_limit_;
  const IsalFunctions& isal_;
  std::unique_ptr<inflate_state> state_;
  uint64_t chunk_left_ = 0;   // data bytes of the current IDAT not yet taken
  uint32_t crc_ = 0;          // of the current chunk's type and data so far
  uint64_t image_data_ = 0;   // IDAT data bytes taken
  uint64_t output_left_ = 0;  // filtered bytes still to come
};

}  // namespace pixmill
