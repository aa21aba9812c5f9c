#include "idat_inflater.h"

#include <isa-l/igzip_lib.h>
#include <png.h>

#include <algorithm>
#include <cstring>

#include "isal_library.h"

namespace pixmill {

namespace {

const uint8_t idat_type[4] = {'I', 'D', 'A', 'T'};

}  // namespace

IdatInflater::IdatInflater(BlockReader& blocks, PngInput& input, uint64_t filtered_bytes, uint64_t chunk_limit)
    : blocks_(blocks),
      input_(input),
      chunk_limit_(chunk_limit),
      isal_(*isal_functions()),
      state_(new inflate_state),  // the init sets what inflating reads
      output_left_(filtered_bytes) {
  isal_.inflate_init(state_.get());
  state_->crc_flag = ISAL_ZLIB;
  static uint8_t nothing = 0;
  state_->next_in = &nothing;
  // libpng has read the first IDAT's length and type, and nothing of its
  // data; an empty first IDAT leaves it before the CRC.
  chunk_left_ = input.part == PngInput::data ? input.left : 0;
  crc_ = isal_.crc32(0, idat_type, 4);
}

IdatInflater::~IdatInflater() = default;

bool IdatInflater::takes_stream() {
  // zlib's header: deflate with a 32 KiB window, its check, no dictionary.
  // libpng leaves a smaller window to zlib, whose checks of distances then
  // depend on how libpng hands it the data.
  if (chunk_left_ < 2) return false;
  const std::span<const uint8_t> bytes = blocks_.available(2);
  if (bytes.size() < 2) return false;
  const unsigned cmf = bytes[0], flg = bytes[1];
  return cmf == 0x78 && (cmf * 256 + flg) % 31 == 0 && !(flg & 0x20);
}

bool IdatInflater::end_chunk() {
  uint8_t stored[4];
  return blocks_.read(stored, 4) == 4 && png_get_uint_32(stored) == crc_;
}

bool IdatInflater::next_chunk() {
  uint8_t header[8];
  if (blocks_.read(header, 8) != 8 || std::memcmp(header + 4, idat_type, 4) != 0) return false;
  const uint32_t length = png_get_uint_32(header);
  if (length > 0x7FFFFFFFu || length > chunk_limit_) return false;
  chunk_left_ = length;
  crc_ = isal_.crc32(0, idat_type, 4);
  return true;
}

bool IdatInflater::feed() {
  while (chunk_left_ == 0) {
    if (!end_chunk() || !next_chunk()) return false;
  }
  const std::span<const uint8_t> bytes = blocks_.available(1);
  if (bytes.empty()) return false;
  state_->next_in = const_cast<uint8_t*>(bytes.data());
  state_->avail_in = static_cast<uint32_t>(std::min<uint64_t>({bytes.size(), chunk_left_, UINT32_MAX}));
  return true;
}

void IdatInflater::account(const uint8_t* start, size_t taken) {
  crc_ = isal_.crc32(crc_, start, taken);
  blocks_.take(taken);
  chunk_left_ -= taken;
  image_data_ += taken;
}

// One call of isal_inflate on what input there is: 1 when it moved on, 0
// when it needs more input, -1 on an error or a stream it cannot go on with.
int IdatInflater::step() {
  inflate_state& s = *state_;
  const uint8_t* start = s.next_in;
  const uint32_t given = s.avail_in, room = s.avail_out;
  const int before = s.block_state;
  const int result = isal_.inflate(&s);
  account(start, given - s.avail_in);
  if (result < 0 || result == ISAL_NEED_DICT || image_data_ > input_.image_data_limit) return -1;
  if (given != s.avail_in || room != s.avail_out || before != s.block_state) return 1;
  return s.avail_in == 0 ? 0 : -1;
}

bool IdatInflater::inflate(uint8_t* into, size_t count) {
  if (count > output_left_) return false;
  inflate_state& s = *state_;
  s.next_out = into;
  s.avail_out = static_cast<uint32_t>(count);
  while (s.avail_out > 0) {
    if (s.block_state == ISAL_BLOCK_FINISH) return false;  // the stream ended before the image
    if (s.avail_in == 0 && chunk_left_ > 0 && !feed()) return false;
    const int moved = step();
    if (moved < 0 || (moved == 0 && !feed())) return false;
  }
  output_left_ -= count;
  return true;
}

bool IdatInflater::finish() {
  if (output_left_ != 0) return false;
  inflate_state& s = *state_;
  uint8_t spare[1024];
  while (s.block_state != ISAL_BLOCK_FINISH) {
    if (s.avail_in == 0 && chunk_left_ > 0 && !feed()) return false;
    s.next_out = spare;
    s.avail_out = sizeof spare;
    const int moved = step();
    if (moved < 0 || s.avail_out != sizeof spare) return false;  // damaged, or more than the image
    if (moved == 0 && !feed()) return false;
  }
  // Nothing follows the stream in its chunk, whose CRC closes the data.
  return s.avail_in == 0 && chunk_left_ == 0 && end_chunk();
}

}  // namespace pixmill
