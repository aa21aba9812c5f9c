#include "png_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include "failure.h"
#include "messages.h"
#include "png_filter.h"

namespace pixmill {

namespace {

constexpr size_t png_max_side = 0x7FFFFFFF;
constexpr size_t max_chunk_length = 0x7FFFFFFF;
constexpr size_t dictionary_size = 32768;         // deflate's window
constexpr size_t input_size = 64 << 10;           // filtered bytes given to deflate at a time
constexpr size_t output_block = 64 << 10;         // compressed bytes are kept in blocks of this size
constexpr size_t chunk_target = 256 << 10;        // compressed bytes that make an IDAT chunk
constexpr uint8_t zlib_header[2] = {0x78, 0xDA};  // deflate, 32 KiB window, level 9

void put32(uint8_t* out, uint32_t v) {
  out[0] = static_cast<uint8_t>(v >> 24);
  out[1] = static_cast<uint8_t>(v >> 16);
  out[2] = static_cast<uint8_t>(v >> 8);
  out[3] = static_cast<uint8_t>(v);
}

// A raw deflate stream at level 9, memory level 9, with the strategy libpng
// takes for filtered rows, and the buffer of filtered bytes it is fed from.
struct Deflater {
  z_stream z{};
  std::unique_ptr<uint8_t[]> input{new uint8_t[input_size]};
  Deflater() {
    const int status = deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_FILTERED);
    if (status == Z_MEM_ERROR) throw std::bad_alloc();
    if (status != Z_OK) throw std::logic_error("deflateInit2 refused the writer's settings");
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  ~Deflater() { deflateEnd(&z); }
};

}  // namespace

Failure write_failure(const char* filename) {
  return Failure(messages::cannot_write_output(filename, std::strerror(errno)));
}

size_t rows_per_piece(size_t xs, size_t ys) {
  const size_t row_bytes = xs + 1;
  const size_t total = row_bytes * ys;
  const size_t target = std::clamp<size_t>(total / 16, 256 << 10, 1 << 20);
  const size_t dictionary_rows = (dictionary_size + row_bytes - 1) / row_bytes;
  return std::max<size_t>(dictionary_rows + 1, target / row_bytes);
}

// The rows a piece holds: the row above its dictionary rows (when there is
// one), the rows before it whose filtered bytes end in its dictionary, then
// its own rows. The rows before its own are the last rows of the previous
// piece.
struct PngWriter::Piece {
  size_t index = 0;
  size_t row_count = 0;        // rows it compresses
  size_t dictionary_rows = 0;  // held rows before its own, below the row above
  size_t dictionary_bytes = 0;
  bool has_above = false;
  bool last = false;
  std::unique_ptr<uint8_t[]> rows;  // row_buffer_rows_ rows, kept for the pieces after it
  size_t filled = 0;                // own rows received so far

  // What the job leaves: the compressed bytes, in blocks, and the adler32
  // of the piece's filtered bytes.
  std::vector<std::vector<uint8_t>> compressed;
  unsigned long adler = 1;

  size_t held_before() const { return dictionary_rows + (has_above ? 1 : 0); }
};

PngWriter::PngWriter(std::FILE* stream, const char* filename, size_t xs, size_t ys, WorkerPool& pool, PieceHook hook)
    : stream_(stream),
      filename_(filename),
      xs_(xs),
      ys_(ys),
      hook_(std::move(hook)),
      rows_per_piece_(xs && ys ? rows_per_piece(xs, ys) : 1),
      // The rows a piece may hold: its own, those of its dictionary, the one above.
      row_buffer_rows_(std::min(ys, rows_per_piece_ + (dictionary_size + xs) / (xs + 1) + 1)),
      filters_(filters_for_image(xs, ys)),
      pieces_(pool, pool.threads() == 1 ? 1 : size_t{pool.threads()} + 1,
              // An image of one piece gains nothing from a worker, and a small
              // image should not pay for starting one.
              rows_per_piece_ >= ys ? OrderedJobs<Piece>::Run::on_calling_thread : OrderedJobs<Piece>::Run::on_pool,
              [this](Piece& piece) { write_piece(piece); }) {
  if (xs == 0 || ys == 0) {
    throw Failure(messages::cannot_write_output(filename, messages::image_without_pixels));
  }
  if (xs > png_max_side || ys > png_max_side) {
    throw Failure(messages::cannot_write_output(filename, messages::image_too_large_for_png));
  }
  current_ = &pieces_.acquire();
  prepare_piece(*current_, 0, nullptr);
  static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  write_bytes(signature, sizeof signature);
  uint8_t header[13] = {};
  put32(header, static_cast<uint32_t>(xs));
  put32(header + 4, static_cast<uint32_t>(ys));
  header[8] = 8;  // bit depth; colour type 0 (grey), compression, filter and interlace methods 0
  write_chunk("IHDR", header, sizeof header);
  uint8_t gamma[4];
  put32(gamma, 100000);  // 1.0
  write_chunk("gAMA", gamma, sizeof gamma);
}

PngWriter::~PngWriter() {
  // After finish() no job is left; otherwise the jobs stop early, and
  // pieces_, the last member, waits for each.
  abandoned_.store(true, std::memory_order_relaxed);
}

// Makes `piece` (from the window: in no job) the piece that starts at
// `first_row`, after `previous`, which has all its rows and whose job has
// not started yet.
void PngWriter::prepare_piece(Piece& piece, size_t first_row, const Piece* previous) {
  piece.index = previous ? previous->index + 1 : 0;
  piece.row_count = std::min(rows_per_piece_, ys_ - first_row);
  piece.last = first_row + piece.row_count == ys_;
  piece.dictionary_bytes = std::min(dictionary_size, first_row * (xs_ + 1));
  piece.dictionary_rows = (piece.dictionary_bytes + xs_) / (xs_ + 1);
  piece.has_above = first_row > piece.dictionary_rows;
  piece.filled = 0;
  piece.compressed.clear();
  piece.adler = 1;
  if (!piece.rows) piece.rows.reset(new uint8_t[row_buffer_rows_ * xs_]);
  if (previous) {
    // Every piece holds 32 KiB and a row of its own (rows_per_piece), so
    // the rows this one needs before its own are the previous piece's last.
    if (piece.held_before() > previous->row_count) throw std::logic_error("a piece lacks its dictionary rows");
    const size_t previous_end = previous->held_before() + previous->row_count;
    std::memcpy(piece.rows.get(), previous->rows.get() + (previous_end - piece.held_before()) * xs_,
                piece.held_before() * xs_);
  }
}

void PngWriter::compress(Piece& piece) const {
  if (hook_) hook_(piece.index);
  const uint8_t* held = piece.rows.get();
  FilteredRows stream(piece.has_above ? held : nullptr, held + (piece.has_above ? xs_ : 0),
                      piece.dictionary_rows + piece.row_count, xs_, filters_);
  stream.skip(piece.dictionary_rows * (xs_ + 1) - piece.dictionary_bytes);
  Deflater d;
  uint8_t* const input = d.input.get();
  if (piece.dictionary_bytes > 0) {
    stream.read(input, piece.dictionary_bytes);
    deflateSetDictionary(&d.z, input, static_cast<uInt>(piece.dictionary_bytes));
  }
  size_t used = output_block;  // of the last block
  for (;;) {
    if (abandoned_.load(std::memory_order_relaxed)) return;
    const size_t n = stream.read(input, input_size);
    piece.adler = adler32(piece.adler, input, static_cast<uInt>(n));
    const int flush = n > 0 ? Z_NO_FLUSH : piece.last ? Z_FINISH : Z_SYNC_FLUSH;
    d.z.next_in = input;
    d.z.avail_in = static_cast<uInt>(n);
    do {
      if (used == output_block) {
        piece.compressed.emplace_back(output_block);
        used = 0;
      }
      d.z.next_out = piece.compressed.back().data() + used;
      d.z.avail_out = static_cast<uInt>(output_block - used);
      if (deflate(&d.z, flush) == Z_STREAM_ERROR) throw std::logic_error("deflate lost its state");
      used = output_block - d.z.avail_out;
    } while (d.z.avail_out == 0);
    if (n == 0) break;
  }
  piece.compressed.back().resize(used);
}

void PngWriter::put_rows(const uint8_t* rows, size_t count) {
  if (count > ys_ - rows_received_) throw std::logic_error("more rows than the image has");
  while (count > 0) {
    Piece& piece = *current_;
    const size_t n = std::min(count, piece.row_count - piece.filled);
    std::memcpy(piece.rows.get() + (piece.held_before() + piece.filled) * xs_, rows, n * xs_);
    piece.filled += n;
    rows_received_ += n;
    rows += n * xs_;
    count -= n;
    if (piece.filled == piece.row_count) start_current_piece();
  }
}

void PngWriter::start_current_piece() {
  Piece& piece = *current_;
  // The next piece is taken from the window (which may first write the
  // oldest) before this one's job starts: this one is in no job then, so
  // the window cannot hand it out again.
  Piece* next = nullptr;
  if (!piece.last) {
    next = &pieces_.acquire();
    prepare_piece(*next, rows_received_, &piece);
  }
  pieces_.start(piece, [this, &piece] { compress(piece); });
  current_ = next;
  pieces_.consume_finished();
}

void PngWriter::finish() {
  if (rows_received_ != ys_) throw std::logic_error("finish before the last row");
  pieces_.consume_all();
  write_chunk("IEND", nullptr, 0);
}

// A piece whose job was waited for, in order: its bytes join the next IDAT
// chunk.
void PngWriter::write_piece(Piece& piece) {
  adler_ = adler32_combine(adler_, piece.adler, static_cast<z_off_t>(piece.row_count * (xs_ + 1)));
  for (std::vector<uint8_t>& block : piece.compressed) {
    compressed_bytes_ += block.size();
    compressed_.push_back(std::move(block));
  }
  piece.compressed.clear();
  last_compressed_ = piece.last;
  if (compressed_bytes_ >= chunk_target || piece.last) write_image_data_chunk();
}

// The compressed pieces as IDAT chunks (more than one only past PNG's
// chunk size limit), with the zlib header before the first piece and the
// adler32 of the whole stream after the last.
void PngWriter::write_image_data_chunk() {
  uint8_t trailer[4];
  put32(trailer, static_cast<uint32_t>(adler_));
  std::vector<std::pair<const uint8_t*, size_t>> parts;
  if (!header_written_) parts.emplace_back(zlib_header, sizeof zlib_header);
  for (const std::vector<uint8_t>& block : compressed_) {
    if (!block.empty()) parts.emplace_back(block.data(), block.size());
  }
  if (last_compressed_) parts.emplace_back(trailer, sizeof trailer);
  size_t remaining = 0;
  for (const auto& part : parts) remaining += part.second;
  size_t part = 0, offset = 0;
  while (remaining > 0) {
    const size_t length = std::min(remaining, max_chunk_length);
    write_chunk_start("IDAT", length);
    for (size_t left = length; left > 0;) {
      const size_t n = std::min(left, parts[part].second - offset);
      write_chunk_data(parts[part].first + offset, n);
      left -= n;
      offset += n;
      if (offset == parts[part].second) {
        ++part;
        offset = 0;
      }
    }
    write_chunk_end();
    remaining -= length;
  }
  header_written_ = true;
  compressed_.clear();
  compressed_bytes_ = 0;
}

void PngWriter::write_chunk(const char* type, const uint8_t* data, size_t length) {
  write_chunk_start(type, length);
  write_chunk_data(data, length);
  write_chunk_end();
}

void PngWriter::write_chunk_start(const char* type, size_t length) {
  uint8_t start[8];
  put32(start, static_cast<uint32_t>(length));
  std::memcpy(start + 4, type, 4);
  write_bytes(start, sizeof start);
  crc_ = crc32(0, start + 4, 4);
}

void PngWriter::write_chunk_data(const uint8_t* data, size_t length) {
  if (length == 0) return;
  // crc32 takes at most 4 GiB at a time; a chunk is under 2 GiB.
  crc_ = crc32(crc_, data, static_cast<uInt>(length));
  write_bytes(data, length);
}

void PngWriter::write_chunk_end() {
  uint8_t crc[4];
  put32(crc, static_cast<uint32_t>(crc_));
  write_bytes(crc, sizeof crc);
}

void PngWriter::write_bytes(const void* data, size_t length) {
  if (std::fwrite(data, 1, length, stream_) != length) throw write_failure(filename_.c_str());
}

}  // namespace pixmill
