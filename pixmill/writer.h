// Encodes 8-bit grey rows as a PNG with gAMA 1.0.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "row_sink.h"
#include "worker_pool.h"
#include "working_image.h"

namespace pixmill {

// Takes the rows of an xs × ys image in order and writes the PNG file to
// `stream`; finish() after the last row. Throws Failure with a one-line
// report ("Unable to write file NAME: REASON.\n") on any failure.
class PngWriter final : public GreyRowSink {
 public:
  PngWriter(std::FILE* stream, const char* filename, size_t xs, size_t ys, WorkerPool& pool);
  void put_rows(const uint8_t* rows, size_t count) override;
  void finish();

 private:
  std::FILE* stream_;
  std::string filename_;
  size_t xs_, ys_;
  std::vector<uint8_t> rows_;
};

// Writes `filename` atomically (see OutputFile). Throws Failure with a
// one-line report on any failure; the output is then left as it was.
void write_png(const WorkingImage& working, const char* filename, WorkerPool& pool);

}  // namespace pixmill
