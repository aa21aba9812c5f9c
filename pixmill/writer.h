// Encodes the working image as an 8-bit greyscale PNG with gAMA 1.0.
#pragma once

#include <cstdio>

#include "working_image.h"

namespace pixmill {

// Writes `filename` atomically (see OutputFile). Throws Failure with a
// one-line report on any failure; the output is then left as it was.
void write_png(const WorkingImage& working, const char* filename);

// Encodes to an open stream; `filename` only names it in reports.
void encode_png(const WorkingImage& working, std::FILE* stream, const char* filename);

}  // namespace pixmill
