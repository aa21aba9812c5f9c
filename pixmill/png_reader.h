// Decodes a PNG of any colour type, bit depth and interlacing into rows of
// one 8-bit grey level per pixel, converted to gamma 1.0.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "grey_conversion.h"
#include "input_file.h"
#include "png_io.h"
#include "row_source.h"
#include "working_image.h"

namespace pixmill {

struct ReadOptions {
  bool force_gamma_1 = false;  // a gamma stated by the file is taken as 1.0
  // Refuse images whose working memory exceeds this many bytes; 0 means the
  // machine's physical memory.
  uint64_t memory_limit = 0;
};

// One PNG file being decoded. Every failure throws Failure with the one
// report line: "Can't open input file …", "Can't read input file …".
class PngReader final : public GreyRowSource {
 public:
  // Opens the file and reads the chunks before the image data. Refuses an
  // image whose working image would exceed the memory limit, before any
  // pixel memory is allocated.
  PngReader(const char* filename, const ReadOptions& options);
  // The same on an open stream, which stays the caller's.
  PngReader(std::FILE* stream, const char* filename, const ReadOptions& options);
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;

  size_t xs() const { return decoder_.width; }
  size_t ys() const { return decoder_.height; }
  // An interlaced image is complete only after its last pass: read_image().
  bool interlaced() const { return decoder_.passes > 1; }
  // The most memory a working image of this run may take.
  uint64_t memory_limit() const { return memory_limit_; }

  // The next `count` rows of a non-interlaced image.
  void read_rows(uint8_t* rows, size_t count) override;
  // After the last row: reads and checks the rest of the file.
  void finish() override;
  // All rows at once, widened to samples, the file read to its end.
  SampleBuffer read_image();
  // Reads what is left of the file, rows included: whether it is valid.
  void drain();

 private:
  void open(std::FILE* stream, const ReadOptions& options);
  [[noreturn]] void refuse(const char* reason) const;

  std::string filename_;
  Stream owned_;  // the file, when the reader opened it
  PngDecoder decoder_;
  uint64_t memory_limit_ = 0;
  size_t next_row_ = 0;
  bool finished_ = false;
};

}  // namespace pixmill
