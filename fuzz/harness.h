// The work of each fuzz target on one input, shared by the libFuzzer
// programs and by the test that replays fuzz/regressions/. Failures are
// caught here, so a harness sees every input through to the end.
#pragma once

#include <cstddef>
#include <cstdint>

// The bytes as a PNG file through pixmill's reader and writer.
void fuzz_reader_input(const uint8_t* data, size_t size);
// The bytes as a PNG file through pixmill's reader twice, decoding the
// image data itself and leaving it to libpng: both must refuse it with the
// same line or give the same levels.
void fuzz_decode_input(const uint8_t* data, size_t size);
// The bytes as a command file over a small image.
void fuzz_command_input(const uint8_t* data, size_t size);
// The bytes as the generator's arrow picture.
void fuzz_arrow_input(const uint8_t* data, size_t size);
