// The libpng owners: an error reaches the owner that holds the structures,
// also after a move, and the decoder's size limit is the one documented.
#include "png_io.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <string>
#include <utility>

#include "png_bytes.h"

namespace pixmill {
namespace {

// Owns no C++ objects: a libpng error jumps back here.
bool header_of(PngDecoder& d, std::FILE* stream) {
  if (setjmp(png_jmpbuf(d.png()))) return false;
  read_png_header(d, stream);
  return true;
}

// The header of `bytes` read by `d`; libpng's message when it fails.
std::string read_header(PngDecoder& d, Bytes bytes) {
  std::FILE* stream = fmemopen(bytes.data(), bytes.size(), "r");
  const bool ok = header_of(d, stream);
  std::fclose(stream);
  return ok ? "ok" : d.error_message();
}

const Bytes text = {'n', 'o', 't', ' ', 'a', ' ', 'P', 'N', 'G', '\n'};

TEST(PngIo, TheErrorMessageFollowsTheStructuresWhenMoved) {
  PngDecoder first;
  ASSERT_TRUE(first.created());
  PngDecoder moved(std::move(first));
  EXPECT_FALSE(first.created());
  EXPECT_EQ(read_header(moved, text), "Not a PNG file");

  PngDecoder fresh, assigned;
  assigned = std::move(fresh);
  EXPECT_FALSE(fresh.created());
  EXPECT_EQ(read_header(assigned, text), "Not a PNG file");
}

TEST(PngIo, DecoderAcceptsSidesUpToAMillion) {
  const auto header = [](uint32_t width, uint32_t height) { return png_file(ihdr(width, height), raw_rows(16, 2)); };
  for (const auto& [width, height] : {std::pair{1000000u, 1u}, std::pair{1u, 1000000u}}) {
    PngDecoder d;
    EXPECT_EQ(read_header(d, header(width, height)), "ok") << width << " x " << height;
    EXPECT_EQ(d.width, width);
    EXPECT_EQ(d.height, height);
  }
  for (const auto& [width, height] : {std::pair{1000001u, 1u}, std::pair{1u, 1000001u}}) {
    PngDecoder d;
    EXPECT_EQ(read_header(d, header(width, height)), "Invalid IHDR data") << width << " x " << height;
  }
}

}  // namespace
}  // namespace pixmill
