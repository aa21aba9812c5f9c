// The arrow bitmap generator: turns a picture of a pointer arrow into a C
// include file with, per pixel row, a mask of the exactly black pixels and a
// mask of the exactly white ones.
#pragma once

#include <cstdint>
#include <cstdio>

namespace pixmill {

struct ArrowBuild {
  const char* program;        // the build's name, e.g. "ptrglyph"
  const char* input;          // picture read, e.g. "ptrglyph.png"
  const char* output;         // include file written, e.g. "ptrglyph.inc"
  const char* after_comment;  // text right after the header comment
};

// Writes "\t0x%08x,0x%08x,\n" with the black mask, then the white mask, of
// one row of `n` RGB pixels: pixel i sets bit n - 1 - i, bits above 31 drop.
void print_row_hex(std::FILE* f, const uint8_t* buf, int32_t n);

// Writes the include file for the picture read from `in` to `out`. Throws
// Failure (one report line) when the picture cannot be decoded; `out` then
// holds a partial table and must be discarded.
void write_arrow_table(std::FILE* in, std::FILE* out, const ArrowBuild& build);

// The whole run: reads build.input, replaces build.output only when the
// table is complete. Throws Failure with the report line on any failure.
void run_arrow(const ArrowBuild& build);

// The program: "--version" as the only argument prints the build's name and
// version; any other arguments are ignored and the run is made. Returns the
// exit status; reports go to standard error.
int arrow_main(int argc, char** argv, const ArrowBuild& build);

}  // namespace pixmill
