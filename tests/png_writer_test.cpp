// The parallel PNG writer: the same bytes for every number of threads, any
// shape of image, and failures of a job that end the write cleanly.
#include "png_writer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "grey_pictures.h"
#include "support.h"
#include "worker_pool.h"

namespace pixmill {
namespace {

// Writes `g` through PngWriter, handing it `band` rows at a time.
std::string write_with(WorkerPool& pool, const Grey& g, size_t band, const PngWriter::PieceHook& hook = nullptr) {
  TempDir dir;
  const std::string path = dir / "out.png";
  {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "wb"), std::fclose);
    PngWriter writer(f.get(), "out.png", g.width, g.height, pool, hook);
    for (size_t y = 0; y < g.height; y += band)
      writer.put_rows(g.pixels.data() + y * g.width, std::min(band, g.height - y));
    writer.finish();
  }
  return read_file(path);
}

uint32_t get32(const std::string& b, size_t at) {
  return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) | (uint32_t(uint8_t(b[at + 2])) << 8) |
         uint32_t(uint8_t(b[at + 3]));
}

// Decodes the file (libpng) and inflates its image data as one zlib stream
// (which checks the header and the adler32 trailer).
void expect_valid_png_of(const std::string& bytes, const Grey& g, const std::string& what) {
  TempDir dir;
  write_file(dir / "check.png", bytes);
  DecodedPng png = decode_file(dir / "check.png");
  ASSERT_TRUE(png.ok) << what << ": " << png.error;
  EXPECT_EQ(png.width, g.width) << what;
  EXPECT_EQ(png.height, g.height) << what;
  EXPECT_EQ(png.gama, 100000u) << what;
  EXPECT_TRUE(png.pixels == g.pixels) << what;
  ASSERT_GE(png.chunks.size(), 4u) << what;
  EXPECT_EQ(png.chunks[0], "IHDR");
  EXPECT_EQ(png.chunks[1], "gAMA");
  EXPECT_EQ(png.chunks.back(), "IEND");
  for (size_t i = 2; i + 1 < png.chunks.size(); ++i) EXPECT_EQ(png.chunks[i], "IDAT") << what;

  std::string stream;
  for (size_t at = 8; at + 12 <= bytes.size(); at += 12 + get32(bytes, at)) {
    if (bytes.compare(at + 4, 4, "IDAT") == 0) stream += bytes.substr(at + 8, get32(bytes, at));
  }
  std::vector<uint8_t> filtered((g.width + 1) * g.height + 1);
  uLongf size = filtered.size();
  EXPECT_EQ(uncompress(filtered.data(), &size, reinterpret_cast<const Bytef*>(stream.data()), stream.size()), Z_OK)
      << what;
  EXPECT_EQ(size, filtered.size() - 1) << what;
}

// A piece's job filters again the rows before its own that end in its
// 32 KiB dictionary, with the row above them; the writer takes them from the
// piece before, so every piece but the last must hold 32 KiB and one row of
// filtered bytes. Over shapes from one column to the widest PNG row, one
// row to the tallest image.
TEST(PngWriter, EveryPieceHoldsTheDictionaryOfTheNext) {
  std::vector<size_t> sides;
  for (double side = 1; side < 0x7FFFFFFF; side = side * 1.37 + 1) sides.push_back(static_cast<size_t>(side));
  for (size_t side : {size_t{32767}, size_t{32768}, size_t{32769}, size_t{0x7FFFFFFF}}) sides.push_back(side);
  for (size_t xs : sides) {
    for (size_t ys : sides) {
      const size_t rows = rows_per_piece(xs, ys);
      ASSERT_GE(rows, 1u) << xs << "×" << ys;
      if (rows >= ys) continue;  // one piece
      ASSERT_GE(rows * (xs + 1), 32768 + (xs + 1)) << xs << "×" << ys << ": " << rows << " rows a piece";
    }
  }
}

// Random rows that repeat every 16 rows of 1 KiB, 16 KiB of filtered bytes
// (from row 1 on, since row 0 has no row above): after the first period
// every byte is a match 16 KiB back, also at the start of a piece, when
// the piece's deflate is primed with the 32 KiB before it. The image data
// is then at most the literals of the first period and a row (17 KiB) plus
// 1/64 of the rest; a piece without its dictionary adds 16 KiB of literals.
TEST(PngWriter, EachPieceIsPrimedWithTheBytesBeforeIt) {
  constexpr size_t width = 1023, height = 1024, period = 16;
  ASSERT_GE(height / rows_per_piece(width, height), 4u);  // three piece boundaries, at least
  Grey g{width, height, std::vector<uint8_t>(width * height)};
  std::mt19937 random(5);
  for (size_t i = 0; i < width * period; ++i) g.pixels[i] = static_cast<uint8_t>(random());
  for (size_t i = width * period; i < g.pixels.size(); ++i) g.pixels[i] = g.pixels[i - width * period];
  WorkerPool pool(4);
  const std::string bytes = write_with(pool, g, 100);
  expect_valid_png_of(bytes, g, "periodic rows");
  size_t image_data = 0;
  for (size_t at = 8; at + 12 <= bytes.size(); at += 12 + get32(bytes, at)) {
    if (bytes.compare(at + 4, 4, "IDAT") == 0) image_data += get32(bytes, at);
  }
  const size_t literals = (period + 1) * (width + 1);
  const size_t bound = literals + ((width + 1) * height - literals) / 64;
  EXPECT_LE(image_data, bound) << "a piece was compressed without the bytes before it";
}

// Narrow, wide and short shapes, among them rows larger than a piece and
// pieces whose dictionary spans thousands of rows; fed in bands of several
// sizes, on pools of several sizes. (Through the program, the same bytes for
// every PIXMILL_THREADS: Pixmill.OutputBytesDoNotDependOnTheThreads.)
TEST(PngWriter, AnyShapeGivesTheSamePixelsAndBytes) {
  // Mostly flat artwork where the picture is large, as deflate is quick on
  // it; its long matches, and the short ones of the wide scan, reach into
  // the dictionary, so a wrong dictionary shows in the pixels.
  const struct {
    size_t width, height;
    Kind kind;
  } shapes[] = {
      {1, 1, Kind::scan},       {2, 1, Kind::scan},      {3, 1, Kind::scan},
      {1, 2, Kind::scan},       {2, 2, Kind::scan},      {3, 2, Kind::scan},
      {1, 3, Kind::scan},       {2, 5, Kind::scan},      {1, 200000, Kind::flat},
      {2, 150000, Kind::flat},  {3, 100000, Kind::flat}, {600000, 2, Kind::flat},
      {1000000, 1, Kind::flat}, {300000, 4, Kind::scan}, {500, 700, Kind::scan},
      {1500, 1500, Kind::flat},  // nine pieces: the window of pieces in flight fills
  };
  WorkerPool one(1), two(2), three(3), eight(8);
  for (auto [width, height, kind] : shapes) {
    const Grey g = picture(kind, width, height);
    const std::string what = std::to_string(width) + "×" + std::to_string(height);
    const std::string expected = write_with(one, g, 1);
    expect_valid_png_of(expected, g, what);
    EXPECT_TRUE(write_with(two, g, 7) == expected) << what << ", 2 threads";
    EXPECT_TRUE(write_with(three, g, height) == expected) << what << ", 3 threads";
    EXPECT_TRUE(write_with(eight, g, 1000) == expected) << what << ", 8 threads";
  }
}

// Pieces in flight (started, not yet written) are at most the pool's
// threads + 1: with slow jobs, the rows of a piece are taken only once the
// job of the piece that many places before it has ended. (Piece k starts
// when its last row comes; its hook ends before its job does.)
TEST(PngWriter, ThePiecesInFlightStayWithinTheWindow) {
  const Grey g = picture(Kind::flat, 1023, 4096);
  const size_t rows = rows_per_piece(g.width, g.height);
  ASSERT_GE(g.height / rows, 12u);
  for (unsigned threads : {1u, 2u, 4u}) {
    WorkerPool pool(threads);
    std::atomic<size_t> hooks_ended{0};
    auto slow = [&](size_t) {
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
      ++hooks_ended;
    };
    TempDir dir;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen((dir / "out.png").c_str(), "wb"), std::fclose);
    PngWriter writer(f.get(), "out.png", g.width, g.height, pool, slow);
    size_t most = 0;
    for (size_t y = 0; y < g.height; y += rows) {
      writer.put_rows(g.pixels.data() + y * g.width, std::min(rows, g.height - y));
      const size_t started = std::min(y + rows, g.height) / rows;
      most = std::max(most, started - std::min(started, hooks_ended.load()));
    }
    writer.finish();
    EXPECT_LE(most, threads + 1u) << threads << " threads";
  }
}

// A job that throws: the exception reaches the caller whichever piece it
// is, and no job is still running once the writer is gone.
TEST(PngWriter, FailedJobIsRethrownAndEndsEveryJob) {
  const Grey g = picture(Kind::flat, 1500, 1500);  // nine pieces
  for (unsigned threads : {1u, 4u}) {
    WorkerPool pool(threads);
    for (size_t failing : {size_t{0}, size_t{4}, size_t{8}}) {
      std::atomic<int> started{0}, returned{0};
      auto hook = [&](size_t index) {
        ++started;
        if (index == failing) throw std::bad_alloc();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ++returned;
      };
      EXPECT_THROW(write_with(pool, g, 100, hook), std::bad_alloc) << "piece " << failing;
      EXPECT_EQ(returned.load(), started.load() - 1) << "piece " << failing << ", " << threads << " threads";
    }
  }
}

}  // namespace
}  // namespace pixmill
