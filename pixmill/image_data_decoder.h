// The image data of a non-interlaced PNG decoded without libpng once libpng
// has read the chunks before it: inflated (IdatInflater), unfiltered and
// converted to grey levels exactly as libpng would make them
// (GreyConversion), its end read by libpng (read_png_tail). Where it is
// unsure of libpng's outcome it says so, and the caller lets libpng decode
// the file instead.
//
// The rows come in pieces of about 256 KiB of filtered data. On a pool of
// more than one thread the inflating and the unfiltering each run as a
// chain of jobs, one piece after the other, a few pieces ahead of the rows
// taken, the unfiltering a piece behind the inflating; the conversion to
// levels is left to whoever takes the rows (the engine's band jobs). On one
// thread the taker does each step itself when it needs the rows.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "block_reader.h"
#include "grey_conversion.h"
#include "idat_inflater.h"
#include "png_io.h"
#include "row_source.h"
#include "worker_pool.h"

namespace pixmill {

class ImageDataDecoder {
 public:
  // `header` has read the chunks before the image data from `blocks`.
  // libpng's warnings on the end of the file go to `warnings` (null:
  // standard error).
  ImageDataDecoder(BlockReader& blocks, PngDecoder& header, std::shared_ptr<const GreyConversion> conversion,
                   WorkerPool& pool, std::FILE* warnings);
  // Stops its jobs and waits for them; rows taken stay valid.
  ~ImageDataDecoder();
  ImageDataDecoder(const ImageDataDecoder&) = delete;
  ImageDataDecoder& operator=(const ImageDataDecoder&) = delete;

  // Whether the image data is of a form it decodes (before any row).
  bool takes_stream() { return inflater_.takes_stream(); }

  // The next `count` rows, to be made levels later on any thread; false:
  // unsure (then nothing is taken).
  bool take_rows(size_t count, TakenRows& taken);

  enum class End { clean, unsure, refused };
  // After the last row: the end of the image data and the rest of the file.
  // `refused` leaves libpng's message in `message`.
  End finish(std::string& message);

 private:
  struct Piece {
    size_t first_row = 0, rows = 0;
    std::unique_ptr<uint8_t[]> filtered;  // each row's filter byte, then its bytes
  };
  // Pieces used again once their rows are made levels, so that no piece's
  // memory goes back to the system and comes again (and no thread frees
  // another's); shared with the rows taken, which may outlive the decoder.
  class PieceStore {
   public:
    explicit PieceStore(size_t bytes) : bytes_(bytes) {}
    static std::shared_ptr<Piece> take(const std::shared_ptr<PieceStore>& store);

   private:
    const size_t bytes_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Piece>> free_;
  };
  // A piece on its way: inflating, inflated, unfiltering, ready, or failed
  // (the inflater or the unfiltering unsure).
  enum class Stage { inflating, inflated, unfiltering, ready, failed };
  struct Slot {
    std::shared_ptr<Piece> piece;
    Stage stage = Stage::inflating;
  };

  size_t piece_count() const { return (height_ + piece_rows_ - 1) / piece_rows_; }
  Slot& slot(size_t index) { return slots_[index - first_slot_]; }
  bool inflate_piece(Piece& piece);
  bool unfilter_piece(Piece& piece);
  // Under the lock: what a chain may do next, up to piece `until`.
  size_t pieces_allowed() const;
  bool can_inflate(size_t until) const;
  bool can_unfilter(size_t until) const;
  // Jobs for the chains that have work and that no one runs or has queued
  // (marked queued); started before other jobs, since rows wait for them.
  std::vector<std::function<void()>> wanted_jobs();
  void start(std::vector<std::function<void()>> jobs);
  void start_wanted(std::unique_lock<std::mutex>& lock);
  // The chains, each run by one thread at a time (whoever gets there: a
  // worker's job, or the taker of rows that wait for it), with the lock
  // held but while working on a piece.
  void run_inflating(std::unique_lock<std::mutex>& lock, size_t until);
  void inflate_pieces(std::unique_lock<std::mutex>& lock, size_t until);
  void run_unfiltering(std::unique_lock<std::mutex>& lock, size_t until);
  // Jobs for what can go on without the caller, if there is memory for them.
  void hand_on(std::unique_lock<std::mutex>& lock);

  BlockReader& blocks_;
  PngInput& input_;
  const std::shared_ptr<const GreyConversion> conversion_;
  WorkerPool& pool_;
  std::FILE* const warnings_;
  const size_t width_, height_, row_bytes_, pixel_bytes_, piece_rows_;
  const bool check_indices_;  // palette indices may be past the palette
  IdatInflater inflater_;
  const std::shared_ptr<PieceStore> store_;
  std::vector<uint8_t> previous_;  // the stored row above the next piece
  unsigned largest_index_ = 0;

  // The pieces from the first one not yet taken to the last one begun,
  // and who works on them: guarded by mutex_.
  std::mutex mutex_;
  std::condition_variable progress_;  // a piece is ready or failed
  std::deque<Slot> slots_;
  size_t first_slot_ = 0;                                  // the piece slots_ starts with
  size_t next_inflate_ = 0;                                // the next piece to inflate
  size_t next_unfilter_ = 0;                               // the next piece to unfilter
  bool inflating_ = false, unfiltering_ = false;           // a chain runs
  bool inflate_queued_ = false, unfilter_queued_ = false;  // a job for it waits
  bool broken_ = false;                                    // no piece can be inflated any more (unsure, or no memory)
  bool stopping_ = false;
  // The jobs started, waited for by the destructor. `jobs_reserved_` places
  // are kept free beyond its size for jobs about to start, so that a started
  // job is always kept: a worker must never be left to wait for it.
  std::vector<Job> jobs_;
  size_t jobs_reserved_ = 0;
  size_t next_row_ = 0;  // the next row to take
};

}  // namespace pixmill
