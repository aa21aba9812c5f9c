// The PNG encoder of pixmill: 8-bit grey, not interlaced, gAMA 1.0, zlib
// level 9, each row filtered as libpng would choose, compressed on the
// workers of a pool.
//
// The filtered byte stream is cut into pieces of whole rows whose size
// depends on the image size alone. Each piece is filtered and deflated by a
// job of its own, primed with the last 32 KiB of the stream before it (the
// job filters those rows again rather than waiting for the previous job) and
// ended with a sync flush, so the pieces join into one zlib stream. They are
// written in order, as soon as they and their predecessors are done,
// through a window of at most the pool's threads + 1 pieces in flight
// (started and not yet written; one with a single thread). Pieces
// go into one IDAT chunk until it has at least 256 KiB (so that flat
// artwork, whose pieces compress to a few hundred bytes, does not pay a
// chunk header for each). The file's bytes are therefore the same for
// every number of threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "failure.h"
#include "ordered_jobs.h"
#include "row_sink.h"
#include "worker_pool.h"

namespace pixmill {

// The report of a failed write of `filename`, with errno's reason:
// "Unable to write file NAME: REASON."
Failure write_failure(const char* filename);

// Rows per piece for an image of xs × ys: about clamp(total / 16, 256 KiB,
// 1 MiB) bytes of filtered data (total = (xs + 1) × ys), and always enough
// for 32 KiB plus one row, so that the rows before a piece that its job
// filters again (its dictionary and the row above it) all belong to the
// piece before it.
size_t rows_per_piece(size_t xs, size_t ys);

class PngWriter final : public GreyRowSink {
 public:
  // Runs in the job of piece `index` (on a worker, or on a thread that waits
  // for a piece) just before it is compressed; what it throws fails the
  // write as any failure of the job would. For tests.
  using PieceHook = std::function<void(size_t index)>;

  // Writes the signature and the chunks before the image data to `stream`;
  // `filename` names the output in reports. Throws Failure (I/O, an image
  // with no pixels or larger than PNG allows) or std::bad_alloc.
  PngWriter(std::FILE* stream, const char* filename, size_t xs, size_t ys, WorkerPool& pool, PieceHook hook = nullptr);
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;
  // Without finish(): waits for every job it started and writes no more.
  ~PngWriter() override;

  // Throws what a job threw, Failure for a failed write, std::bad_alloc.
  void put_rows(const uint8_t* rows, size_t count) override;
  // After the last row: the rest of the image data and IEND.
  void finish();

 private:
  struct Piece;

  void prepare_piece(Piece& piece, size_t first_row, const Piece* previous);
  void compress(Piece& piece) const;  // the job of a piece, on a worker
  void start_current_piece();
  void write_piece(Piece& piece);
  void write_image_data_chunk();
  void write_chunk(const char* type, const uint8_t* data, size_t length);
  void write_chunk_start(const char* type, size_t length);
  void write_chunk_data(const uint8_t* data, size_t length);
  void write_chunk_end();
  void write_bytes(const void* data, size_t length);

  std::FILE* const stream_;
  const std::string filename_;
  const size_t xs_, ys_;
  const PieceHook hook_;
  const size_t rows_per_piece_;
  const size_t row_buffer_rows_;
  const unsigned filters_;

  Piece* current_ = nullptr;  // receiving rows; none once all have come
  size_t rows_received_ = 0;
  bool header_written_ = false;  // the zlib header, before the first piece
  unsigned long adler_ = 1;      // adler32 of the pieces written so far
  unsigned long crc_ = 0;        // of the chunk being written
  // Compressed bytes of the pieces written, in blocks, waiting for the
  // next IDAT chunk.
  std::vector<std::vector<uint8_t>> compressed_;
  size_t compressed_bytes_ = 0;         // in compressed_
  bool last_compressed_ = false;        // the last piece is among them
  std::atomic<bool> abandoned_{false};  // set on failure: jobs stop early
  // Last member: its jobs end first. Row buffers of written pieces serve
  // the next ones, so the same few buffers serve the whole image and the
  // heap is not churned by 1 MiB blocks.
  OrderedJobs<Piece> pieces_;
};

}  // namespace pixmill
