// Encodes the working image as an 8-bit greyscale PNG with gAMA 1.0.
#pragma once

#include <cstdint>
#include <cstdio>

#include "worker_pool.h"
#include "working_image.h"

// Writes `filename` atomically (see OutputFile), compressing on `pool`.
// Throws Failure with a one-line report on any failure; the output is then
// left as it was.
void write_png(const WorkingImage& working, const char* filename, pixmill::WorkerPool& pool);

// Encodes to an open stream; `filename` only names it in reports.
void write_png(const WorkingImage& working, std::FILE* stream, const char* filename, pixmill::WorkerPool& pool);

// Bits 16–23 of sample i into byte i of `grey`.
void narrow(const int32_t* image, uint8_t* grey, size_t count);
