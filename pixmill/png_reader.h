// Decodes a PNG of any colour type, bit depth and interlacing into rows of
// one 8-bit grey level per pixel, converted to gamma 1.0.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "block_reader.h"
#include "grey_conversion.h"
#include "image_data_decoder.h"
#include "input_file.h"
#include "png_io.h"
#include "row_source.h"
#include "worker_pool.h"
#include "working_image.h"

namespace pixmill {

struct ReadOptions {
  bool force_gamma_1 = false;  // a gamma stated by the file is taken as 1.0
  // A grey level (0-255, on the linear output's scale) that every pixel's
  // alpha (an alpha channel or a tRNS chunk) is composited over; none: alpha
  // is dropped and a pixel keeps its stored colour.
  std::optional<uint8_t> background;
  // Refuse images whose working memory exceeds this many bytes; 0 means the
  // machine's physical memory.
  uint64_t memory_limit = 0;
  // Where libpng's warnings go (see write_png_warning); null: standard error.
  std::FILE* warnings = nullptr;
  // libpng decodes the image data too, as for an interlaced image: the
  // reference that pixmill's own decoding is compared with.
  bool libpng_image_data = false;
  // Images of fewer filtered bytes are left to libpng: it decodes them about
  // as fast, and pixmill's own set-up (its inflater, the end read by libpng
  // after a stand-in) would cost a small run more than it saves.
  uint64_t smallest_direct_image = 65536;
};

// Where the grey levels of the decoded rows come from: libpng's own
// conversion, or linear RGB rows that the reader turns grey itself (see
// png_reader.cpp, for alpha composited over a background).
enum class GreyRows { from_libpng, from_linear_rgb };

// One PNG file being decoded. Every failure throws Failure with the one
// report line: "Can't open input file …", "Can't read input file …".
class PngReader final : public GreyRowSource {
 public:
  // Opens the file and reads the chunks before the image data. Refuses an
  // image whose working image would exceed the memory limit, before any
  // pixel memory is allocated.
  // Inflating and unfiltering run on `pool` ahead of the rows read.
  PngReader(const char* filename, const ReadOptions& options, WorkerPool& pool = WorkerPool::sequential());
  // The same on an open stream, which stays the caller's.
  PngReader(std::FILE* stream, const char* filename, const ReadOptions& options,
            WorkerPool& pool = WorkerPool::sequential());
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;

  size_t xs() const { return decoder_.width; }
  size_t ys() const { return decoder_.height; }
  // An interlaced image is complete only after its last pass: read_image().
  bool interlaced() const { return decoder_.passes > 1; }
  // Whether pixmill decodes the image data itself, rather than libpng (so
  // far: it hands the decoding to libpng where it is unsure of libpng's
  // result).
  bool decodes_image_data() const { return decoding_ == Decoding::direct; }
  // The most memory a working image of this run may take.
  uint64_t memory_limit() const { return memory_limit_; }

  // The next `count` rows of a non-interlaced image.
  void read_rows(uint8_t* rows, size_t count) override;
  // The same, their conversion to levels left to the taker where pixmill
  // decodes the image data.
  TakenRows take_rows(uint8_t* rows, size_t count) override;
  // After the last row: reads and checks the rest of the file.
  void finish() override;
  // All rows at once, widened to samples, the file read to its end.
  SampleBuffer read_image();
  // Reads what is left of the file, rows included: whether it is valid.
  void drain();

 private:
  void open(std::FILE* stream, const ReadOptions& options);
  // Hands the decoding to libpng from the start of the file, its rows up to
  // the next one read again and dropped.
  void fall_back();
  // Rows through libpng (its grey, or linear RGB made grey here).
  void read_libpng_rows(uint8_t* rows, size_t count);
  [[noreturn]] void refuse(const char* reason) const;

  std::string filename_;
  Stream owned_;  // the file, when the reader opened it
  WorkerPool& pool_;
  ReadOptions options_;
  std::unique_ptr<BlockReader> blocks_;
  PngDecoder decoder_;
  // Who decodes the image data: pixmill (a non-interlaced image whose
  // stream it takes, in a file it can read again), or libpng.
  enum class Decoding { direct, libpng } decoding_ = Decoding::libpng;
  std::unique_ptr<ImageDataDecoder> direct_;
  uint64_t memory_limit_ = 0;
  GreyRows grey_rows_ = GreyRows::from_libpng;
  std::vector<uint8_t> rgb_row_;  // one decoded row, for GreyRows::from_linear_rgb
  size_t next_row_ = 0;
  bool finished_ = false;
};

}  // namespace pixmill
