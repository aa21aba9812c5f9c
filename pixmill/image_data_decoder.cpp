#include "image_data_decoder.h"

#include <algorithm>
#include <cstring>

#include "png_tail.h"
#include "unfilter.h"

namespace pixmill {

namespace {

// About 256 KiB of filtered rows a piece.
constexpr size_t piece_bytes = size_t{1} << 18;
// Pieces begun ahead of the first one not yet taken, when other threads do
// the work; on one thread, only the one needed.
constexpr size_t pieces_ahead = 4;

uint64_t filtered_size(const StoredFormat& format, uint64_t height) { return height * (format.row_bytes() + 1); }

// The longest IDAT chunk libpng takes for sure: its limit for any chunk,
// or the image's filtered size, which its limit for IDAT chunks exceeds.
uint64_t idat_length_limit(png_structp png, uint64_t filtered) {
  const uint64_t any_chunk = png_get_chunk_malloc_max(png);
  return any_chunk ? std::max(any_chunk, std::min<uint64_t>(filtered, 0x7FFFFFFF)) : 0x7FFFFFFF;
}

}  // namespace

std::shared_ptr<ImageDataDecoder::Piece> ImageDataDecoder::PieceStore::take(const std::shared_ptr<PieceStore>& store) {
  std::unique_ptr<Piece> piece;
  {
    std::lock_guard lock(store->mutex_);
    if (!store->free_.empty()) {
      piece = std::move(store->free_.back());
      store->free_.pop_back();
    }
  }
  if (!piece) {
    piece = std::make_unique<Piece>();
    piece->filtered.reset(new uint8_t[store->bytes_]);
  }
  return {piece.release(), [store](Piece* done) {
            std::unique_ptr<Piece> kept(done);
            std::lock_guard lock(store->mutex_);
            try {
              store->free_.push_back(std::move(kept));
            } catch (const std::bad_alloc&) {
              // No room to keep it: its memory goes back.
            }
          }};
}

ImageDataDecoder::ImageDataDecoder(BlockReader& blocks, PngDecoder& header,
                                   std::shared_ptr<const GreyConversion> conversion, WorkerPool& pool,
                                   std::FILE* warnings)
    : blocks_(blocks),
      input_(header.input()),
      conversion_(std::move(conversion)),
      pool_(pool),
      warnings_(warnings),
      width_(conversion_->format().width),
      height_(header.height),
      row_bytes_(conversion_->format().row_bytes()),
      pixel_bytes_(std::max<size_t>(conversion_->format().bytes_per_pixel(), 1)),
      piece_rows_(std::clamp<size_t>(piece_bytes / (row_bytes_ + 1), 1, std::max<size_t>(height_, 1))),
      check_indices_(conversion_->format().colour_type == PNG_COLOR_TYPE_PALETTE &&
                     conversion_->format().palette_entries < (size_t{1} << conversion_->format().bit_depth)),
      inflater_(blocks, header.input(), filtered_size(conversion_->format(), header.height),
                idat_length_limit(header.png(), filtered_size(conversion_->format(), header.height))),
      store_(std::make_shared<PieceStore>(piece_rows_ * (row_bytes_ + 1))),
      previous_(row_bytes_, 0) {}

ImageDataDecoder::~ImageDataDecoder() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  // One at a time, keeping the vector's room for jobs still being started.
  while (!jobs_.empty()) {
    Job job = std::move(jobs_.back());
    jobs_.pop_back();
    lock.unlock();
    try {
      job.wait();
    } catch (...) {
    }
    lock.lock();
  }
}

bool ImageDataDecoder::inflate_piece(Piece& piece) {
  return inflater_.inflate(piece.filtered.get(), piece.rows * (row_bytes_ + 1));
}

bool ImageDataDecoder::unfilter_piece(Piece& piece) {
  if (piece.rows == 0) return true;
  const size_t stride = row_bytes_ + 1;
  uint8_t* const rows = piece.filtered.get();
  if (!unfilter_rows(rows, stride, piece.rows, previous_.data(), row_bytes_, pixel_bytes_)) return false;
  for (size_t r = 0; check_indices_ && r < piece.rows; ++r) {
    largest_index_ = std::max(largest_index_, conversion_->largest_index(rows + r * stride + 1));
  }
  std::memcpy(previous_.data(), rows + (piece.rows - 1) * stride + 1, row_bytes_);
  return true;
}

size_t ImageDataDecoder::pieces_allowed() const { return first_slot_ + (pool_.threads() > 1 ? pieces_ahead : 1); }

bool ImageDataDecoder::can_inflate(size_t until) const {
  return !stopping_ && !broken_ && next_inflate_ < piece_count() && next_inflate_ < pieces_allowed() &&
         next_inflate_ <= until;
}

bool ImageDataDecoder::can_unfilter(size_t until) const {
  return !stopping_ && next_unfilter_ < next_inflate_ && next_unfilter_ <= until &&
         slots_[next_unfilter_ - first_slot_].stage == Stage::inflated;
}

std::vector<std::function<void()>> ImageDataDecoder::wanted_jobs() {
  std::vector<std::function<void()>> jobs;
  if (!inflating_ && !inflate_queued_ && can_inflate(SIZE_MAX)) {
    inflate_queued_ = true;
    jobs.emplace_back([this] {
      std::unique_lock lock(mutex_);
      inflate_queued_ = false;
      run_inflating(lock, SIZE_MAX);
    });
  }
  if (!unfiltering_ && !unfilter_queued_ && can_unfilter(SIZE_MAX)) {
    unfilter_queued_ = true;
    jobs.emplace_back([this] {
      std::unique_lock lock(mutex_);
      unfilter_queued_ = false;
      run_unfiltering(lock, SIZE_MAX);
    });
  }
  return jobs;
}

void ImageDataDecoder::start(std::vector<std::function<void()>> jobs) {
  for (std::function<void()>& work : jobs) {
    {
      // Room first: what throws here throws before the job exists.
      std::lock_guard lock(mutex_);
      std::erase_if(jobs_, [](const Job& j) { return j.finished(); });
      jobs_.reserve(jobs_.size() + jobs_reserved_ + 1);
      ++jobs_reserved_;
    }
    Job job;
    try {
      job = pool_.start_first(std::move(work));
    } catch (...) {
      std::lock_guard lock(mutex_);
      --jobs_reserved_;
      throw;
    }
    std::lock_guard lock(mutex_);
    --jobs_reserved_;
    jobs_.push_back(std::move(job));  // within the room reserved
  }
}

void ImageDataDecoder::start_wanted(std::unique_lock<std::mutex>& lock) {
  std::vector<std::function<void()>> jobs = wanted_jobs();
  if (jobs.empty()) return;
  lock.unlock();
  start(std::move(jobs));
  lock.lock();
}

void ImageDataDecoder::run_inflating(std::unique_lock<std::mutex>& lock, size_t until) {
  if (inflating_) return;
  inflating_ = true;
  try {
    inflate_pieces(lock, until);
  } catch (const std::bad_alloc&) {
    // No memory to start a job: the rest is left to libpng.
    if (!lock.owns_lock()) lock.lock();
    broken_ = true;
  }
  inflating_ = false;
  progress_.notify_all();
  hand_on(lock);  // on, beyond `until`, on a worker
}

void ImageDataDecoder::inflate_pieces(std::unique_lock<std::mutex>& lock, size_t until) {
  while (can_inflate(until)) {
    std::shared_ptr<Piece> piece;
    try {
      piece = PieceStore::take(store_);
    } catch (const std::bad_alloc&) {
      broken_ = true;  // no memory for the piece: the rest is left to libpng
      break;
    }
    const size_t index = next_inflate_++;
    piece->first_row = index * piece_rows_;
    piece->rows = std::min(piece_rows_, height_ - piece->first_row);
    slots_.push_back({piece, Stage::inflating});
    lock.unlock();
    const bool inflated = inflate_piece(*piece);
    lock.lock();
    slot(index).stage = inflated ? Stage::inflated : Stage::failed;
    if (!inflated) broken_ = true;
    progress_.notify_all();
    start_wanted(lock);  // the unfiltering of this piece
  }
}

void ImageDataDecoder::hand_on(std::unique_lock<std::mutex>& lock) {
  try {
    start_wanted(lock);
  } catch (const std::bad_alloc&) {
    // No job for it now: whoever needs the next piece does the step.
    if (!lock.owns_lock()) lock.lock();
  }
}

void ImageDataDecoder::run_unfiltering(std::unique_lock<std::mutex>& lock, size_t until) {
  if (unfiltering_) return;
  unfiltering_ = true;
  while (can_unfilter(until)) {
    const size_t index = next_unfilter_++;
    Slot& s = slot(index);
    s.stage = Stage::unfiltering;
    const std::shared_ptr<Piece> piece = s.piece;
    lock.unlock();
    const bool unfiltered = unfilter_piece(*piece);
    lock.lock();
    slot(index).stage = unfiltered ? Stage::ready : Stage::failed;
    progress_.notify_all();
    if (!unfiltered) break;
  }
  unfiltering_ = false;
  progress_.notify_all();
  hand_on(lock);
}

bool ImageDataDecoder::take_rows(size_t count, TakenRows& taken) {
  struct Part {
    std::shared_ptr<Piece> piece;
    size_t first, rows;  // within the piece
  };
  std::vector<Part> parts;
  size_t row = next_row_;
  const size_t end = std::min(next_row_ + count, height_);
  // Room for a part of every piece the rows touch, made before any piece is
  // let go below, so that adding a part never fails halfway. (Making the
  // TakenRows at the end still allocates; a failure there ends the run.)
  if (row < end) parts.reserve((end - 1) / piece_rows_ - row / piece_rows_ + 1);
  while (row < end) {
    const size_t index = row / piece_rows_;
    std::unique_lock lock(mutex_);
    for (;;) {
      if (index < next_inflate_ && slot(index).stage == Stage::ready) break;
      if (index < next_inflate_ ? slot(index).stage == Stage::failed : broken_) return false;
      // What the rows wait for and no one does yet is done here, only as
      // far as this piece: a job queued behind others would come later.
      if (!unfiltering_ && can_unfilter(index)) {
        run_unfiltering(lock, index);
        continue;
      }
      if (!inflating_ && can_inflate(index)) {
        run_inflating(lock, index);
        continue;
      }
      if (pool_.threads() == 1) return false;  // every step has run by now
      progress_.wait(lock);
    }
    const std::shared_ptr<Piece> piece = slot(index).piece;
    const size_t rows = std::min(end, piece->first_row + piece->rows) - row;
    parts.push_back({piece, row - piece->first_row, rows});
    row += rows;
    if (row == piece->first_row + piece->rows && index == first_slot_) {
      slots_.pop_front();
      ++first_slot_;
    }
  }
  next_row_ = row;
  {
    std::unique_lock lock(mutex_);
    hand_on(lock);  // the pieces the window now allows
  }
  taken = TakenRows(
      [conversion = conversion_, parts = std::move(parts), width = width_, stride = row_bytes_ + 1](uint8_t* levels) {
        for (const Part& part : parts) {
          for (size_t r = 0; r < part.rows; ++r, levels += width) {
            conversion->convert(part.piece->filtered.get() + (part.first + r) * stride + 1, levels);
          }
        }
      });
  return true;
}

ImageDataDecoder::End ImageDataDecoder::finish(std::string& message) {
  {
    std::unique_lock lock(mutex_);
    progress_.wait(lock, [&] { return !inflating_ && !unfiltering_; });
    if (next_row_ < height_ || broken_) return End::unsure;
  }
  // An index past the palette: libpng warns, which is left to it.
  const StoredFormat& format = conversion_->format();
  if (check_indices_ && largest_index_ >= format.palette_entries) return End::unsure;
  if (!inflater_.finish()) return End::unsure;
  PngDecoder tail;
  tail.send_warnings_to(warnings_);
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
