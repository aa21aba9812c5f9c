// Streaming holds a run's memory to a few bands and PNG pieces, whatever the
// image's size: a 6400 × 6400 image (160 MiB of working samples) goes
// through row commands in 100 MiB of address space, all of the program's
// mappings counted (its code, its libraries, every thread's stack). A run
// that held the whole image, as `flip` must, does not fit there.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "messages.h"
#include "png_bytes.h"
#include "support.h"

namespace {

constexpr uint32_t side = 6400;
constexpr long address_space = 100L << 20;

// Row y of the picture: the noise of `noise` from an offset that moves
// with y, so that the encoder finds some matches and the file stays small.
const uint8_t* picture_row(const Bytes& noise, uint32_t y) { return noise.data() + (size_t{y} * 7919) % side; }

Bytes noise_for_rows() {
  Bytes noise(2 * side);
  uint32_t state = 12345;
  for (uint8_t& level : noise) {
    state = state * 1103515245u + 12345u;
    level = static_cast<uint8_t>(state >> 24);
  }
  return noise;
}

// The side × side 8-bit grey picture of those rows, gAMA 1.0.
Bytes large_picture(const Bytes& noise) {
  z_stream z{};
  deflateInit(&z, 1);
  Bytes data, row(side + 1);
  uint8_t buffer[1 << 16];
  for (uint32_t y = 0; y <= side; ++y) {
    const bool last = y == side;
    if (!last) std::copy(picture_row(noise, y), picture_row(noise, y) + side, row.begin() + 1);
    z.next_in = row.data();
    z.avail_in = last ? 0 : static_cast<uInt>(row.size());
    do {
      z.next_out = buffer;
      z.avail_out = sizeof buffer;
      deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      data.insert(data.end(), buffer, buffer + (sizeof buffer - z.avail_out));
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return concat({png_signature, ihdr(side, side), gama_chunk(100000), chunk("IDAT", data), chunk("IEND", {})});
}

struct AddressSpace : ::testing::Test {
  TempDir dir;
  Bytes noise = noise_for_rows();
  void SetUp() override {
    if (under_sanitizer) GTEST_SKIP() << "a sanitizer's shadow memory takes more address space than any limit";
    const char* wrapper = std::getenv("PIXMILL_TEST_WRAPPER");
    if (wrapper && *wrapper) GTEST_SKIP() << "the limit would apply to " << wrapper;
    write_file(dir / "large.png", large_picture(noise));
  }
  // Four worker threads, whose stacks take 8 MiB of address space each,
  // and one malloc arena: each further one would reserve 64 MiB of address
  // space that it never uses.
  RunResult pixmill(const std::string& commands, const std::string& output) {
    write_file(dir / "commands", commands);
    RunOptions options;
    options.address_space_limit = address_space;
    options.environment = {"PIXMILL_THREADS=4", "MALLOC_ARENA_MAX=1"};
    return run_program(pixmill_bin(), {dir / "large.png", dir / "commands", dir / output}, options);
  }
};

TEST_F(AddressSpace, StreamedRunOfFortyMegapixelsFitsInAHundredMebibytes) {
  const RunResult r = pixmill("* 3\n>> 2\nmirror\n+ 65793\nclip\n", "out.png");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Level g enters as the sample g × 65793; three quarters of it, one level
  // more, clipped to white, and bits 16-23 give the level written; each row
  // reversed.
  uint8_t level_of[256];
  for (int32_t g = 0; g < 256; ++g) {
    const int32_t sample = std::min<int32_t>((g * 65793 * 3 >> 2) + 65793, 16777215);
    level_of[g] = static_cast<uint8_t>(sample >> 16);
  }
  const DecodedPng out = decode_file(dir / "out.png");
  ASSERT_TRUE(out.ok) << out.error;
  ASSERT_EQ(out.width, side);
  ASSERT_EQ(out.height, side);
  ASSERT_EQ(out.pixels.size(), size_t{side} * side);
  size_t wrong = 0;
  for (uint32_t y = 0; y < side; ++y) {
    const uint8_t* in = picture_row(noise, y);
    const uint8_t* got = out.pixels.data() + size_t{y} * side;
    for (uint32_t x = 0; x < side; ++x) wrong += got[x] != level_of[in[side - 1 - x]];
  }
  EXPECT_EQ(wrong, 0u);
}

// The limit is tight enough to tell: the transposed image must be held
// whole, 4 bytes a pixel when a later command changes samples.
TEST_F(AddressSpace, RunHoldingTheWholeImageDoesNotFit) {
  const RunResult r = pixmill("flip\n* 3\n", "flipped.png");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, pixmill::messages::out_of_memory_flipping);
  EXPECT_FALSE(file_exists(dir / "flipped.png"));
}

}  // namespace
