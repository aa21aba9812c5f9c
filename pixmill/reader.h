// Decodes a PNG of any colour type, bit depth and interlacing into the
// working image: one 8-bit grey level per pixel, converted to gamma 1.0,
// widened to the sample scale.
#pragma once

#include <cstdint>
#include <cstdio>

#include "working_image.h"

namespace pixmill {

struct ReadOptions {
  bool force_gamma_1 = false;  // a gamma stated by the file is taken as 1.0
  // Refuse images whose working memory exceeds this many bytes; 0 means the
  // machine's physical memory.
  uint64_t memory_limit = 0;
};

// File gamma assumed when the file states none.
constexpr double default_file_gamma = 0.454545;

// Throws Failure with a one-line report when the file cannot be opened or
// decoded, or is too large for the memory limit.
WorkingImage read_png(const char* filename, const ReadOptions& options);

// Decodes from an open stream; `filename` only names it in reports.
WorkingImage decode_png(std::FILE* stream, const char* filename, const ReadOptions& options);

}  // namespace pixmill
