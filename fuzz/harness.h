// The work of each fuzz target on one input, shared by the libFuzzer
// programs and by the test that replays fuzz/regressions/. Failures are
// caught here, so a harness sees every input through to the end, and say
// how it ended, so that the replay can check each input's outcome.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct FuzzOutcome {
  enum Ending {
    went_through,  // the result was written to the output
    refused,       // a Failure stopped the input; its line is the last report
    skipped,       // the harness does not run such an input (empty, or too large)
  };
  Ending ending = went_through;
  std::vector<std::string> reports;  // the lines the input made the program report, in order
};

// The bytes as a PNG file through pixmill's reader and writer; the PNG file
// goes to `output`.
FuzzOutcome fuzz_reader_input(const uint8_t* data, size_t size, std::FILE* output);
// The bytes as a PNG file through pixmill's reader twice, decoding the
// image data itself and leaving it to libpng: both must refuse it with the
// same line or give the same levels, which go to `output` (interlaced
// files, which libpng decodes in both, are skipped).
FuzzOutcome fuzz_decode_input(const uint8_t* data, size_t size, std::FILE* output);
// The bytes as a command file over a small image; the resulting rows of
// 8-bit levels go to `output`.
FuzzOutcome fuzz_command_input(const uint8_t* data, size_t size, std::FILE* output);
// The bytes as the generator's arrow picture; the include file goes to
// `output`.
FuzzOutcome fuzz_arrow_input(const uint8_t* data, size_t size, std::FILE* output);

// Where the fuzz targets send the results: /dev/null.
std::FILE* discarded_output();
