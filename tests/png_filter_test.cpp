// The writer's row filters against libpng's own choice: each picture is
// encoded by libpng here, its image data inflated, and every row's filter
// type and filtered bytes compared with the writer's.
#include "png_filter.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "grey_pictures.h"
#include "png_reader.h"
#include "sample_scale.h"
#include "support.h"
#include "whole_image.h"

namespace pixmill {
namespace {

void append_bytes(png_structp png, png_bytep data, size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
void no_flush(png_structp) {}

// libpng's encoding with all filters offered. Owns no C++ objects: libpng's
// error jumps back here.
bool encode_with_libpng(const Grey& g, std::vector<uint8_t>* file) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, file, append_bytes, no_flush);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_set_compression_level(png, 1);  // the filters do not depend on it
  png_set_IHDR(png, info, static_cast<png_uint_32>(g.width), static_cast<png_uint_32>(g.height), 8, PNG_COLOR_TYPE_GRAY,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  png_write_info(png, info);
  for (size_t y = 0; y < g.height; ++y) png_write_row(png, g.pixels.data() + y * g.width);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

// The image data of libpng's encoding, inflated: for each row its filter
// type byte and its filtered bytes.
std::vector<uint8_t> libpng_filtered(const Grey& g) {
  std::vector<uint8_t> file;
  if (!encode_with_libpng(g, &file)) return {};
  std::vector<uint8_t> compressed;
  for (size_t at = 8; at + 12 <= file.size();) {
    const size_t length =
        (size_t{file[at]} << 24) | (size_t{file[at + 1]} << 16) | (size_t{file[at + 2]} << 8) | file[at + 3];
    if (std::memcmp(&file[at + 4], "IDAT", 4) == 0) {
      compressed.insert(compressed.end(), file.begin() + static_cast<long>(at + 8),
                        file.begin() + static_cast<long>(at + 8 + length));
    }
    at += 12 + length;
  }
  std::vector<uint8_t> filtered((g.width + 1) * g.height);
  uLongf size = filtered.size();
  if (uncompress(filtered.data(), &size, compressed.data(), compressed.size()) != Z_OK || size != filtered.size()) {
    return {};
  }
  return filtered;
}

std::vector<uint8_t> writer_filtered(const Grey& g) {
  std::vector<uint8_t> filtered((g.width + 1) * g.height);
  FilteredRows rows(nullptr, g.pixels.data(), g.height, g.width, filters_for_image(g.width, g.height));
  EXPECT_EQ(rows.read(filtered.data(), filtered.size()), filtered.size());
  return filtered;
}

// Row by row, so that a difference names its row and the two filter types.
void expect_libpng_filters(const Grey& g, const std::string& what) {
  const std::vector<uint8_t> expected = libpng_filtered(g), actual = writer_filtered(g);
  ASSERT_EQ(expected.size(), actual.size()) << what << ": libpng could not encode it";
  const size_t stride = g.width + 1;
  for (size_t y = 0; y < g.height; ++y) {
    const auto row = [&](const std::vector<uint8_t>& v) {
      return std::vector<uint8_t>(v.begin() + static_cast<long>(y * stride),
                                  v.begin() + static_cast<long>((y + 1) * stride));
    };
    ASSERT_EQ(row(actual), row(expected)) << what << " " << g.width << "×" << g.height << ", row " << y << ": filter "
                                          << int(actual[y * stride]) << ", libpng's " << int(expected[y * stride]);
  }
}

TEST(PngFilter, ChoosesAsLibpngOnBenchmarkLikePictures) {
  const Kind kinds[] = {Kind::scan, Kind::flat, Kind::noise, Kind::constant, Kind::ramp};
  const std::pair<size_t, size_t> sizes[] = {{1, 1},   {1, 2},   {2, 1},   {2, 2},   {3, 1}, {3, 2},   {1, 300},
                                             {2, 300}, {3, 300}, {300, 1}, {300, 2}, {3, 3}, {97, 61}, {640, 480}};
  for (Kind kind : kinds) {
    for (auto [width, height] : sizes) {
      expect_libpng_filters(picture(kind, width, height), "kind " + std::to_string(static_cast<int>(kind)));
    }
  }
}

TEST(PngFilter, ChoosesAsLibpngOnPngSuite) {
  DIR* dir = opendir(pngsuite_dir().c_str());
  if (!dir) GTEST_SKIP() << "PngSuite not found at " << pngsuite_dir();
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0 && name[0] != 'x') names.push_back(name);
  }
  closedir(dir);
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names) {
    const WorkingImage w = read_png((pngsuite_dir() + "/" + name).c_str(), ReadOptions{});
    Grey g{w.xs, w.ys, std::vector<uint8_t>(w.xs * w.ys)};
    narrow(w.image.data(), g.pixels.data(), g.pixels.size());
    expect_libpng_filters(g, name);
  }
}

// The writer reads the stream in pieces of any size, skips the part before
// its dictionary, and starts pieces in the middle of the image.
TEST(PngFilter, StreamIsTheSameReadInAnyPiecesAndFromAnyRow) {
  const Grey g = picture(Kind::scan, 37, 23);
  const std::vector<uint8_t> whole = writer_filtered(g);
  const FilterSet all = filters_for_image(g.width, g.height);
  for (size_t step : {1, 2, 37, 38, 39, 100}) {
    FilteredRows rows(nullptr, g.pixels.data(), g.height, g.width, all);
    std::vector<uint8_t> read;
    std::vector<uint8_t> buffer(step);
    while (size_t n = rows.read(buffer.data(), step))
      read.insert(read.end(), buffer.begin(), buffer.begin() + static_cast<long>(n));
    EXPECT_EQ(read, whole) << "read " << step << " at a time";
  }
  for (size_t first : {size_t{1}, size_t{5}, size_t{22}}) {
    for (size_t skip : {0, 1, 37, 38, 40, 100}) {
      FilteredRows rows(g.pixels.data() + (first - 1) * g.width, g.pixels.data() + first * g.width, g.height - first,
                        g.width, all);
      rows.skip(skip);
      std::vector<uint8_t> rest(whole.size());
      rest.resize(rows.read(rest.data(), rest.size()));
      const size_t from = std::min(whole.size(), first * (g.width + 1) + skip);
      EXPECT_EQ(rest, std::vector<uint8_t>(whole.begin() + static_cast<long>(from), whole.end()))
          << "from row " << first << ", skipping " << skip;
    }
  }
}

}  // namespace
}  // namespace pixmill
