// pixmill's own decoding of the image data against libpng's, on the same
// bytes: every file is refused by both with the same line, or gives the
// same levels in both. Pictures of every pixel size with every filter, the
// PngSuite with its image data stored anew, and damaged forms of them:
// truncated, bits flipped, CRCs and checksums wrong, data missing or left
// over, chunks out of order, limits exceeded.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "failure.h"
#include "input_file.h"
#include "png_bytes.h"
#include "png_reader.h"
#include "support.h"

namespace pixmill {
namespace {

Stream open_bytes(const Bytes& file) {
  return Stream(file.empty() ? std::fopen("/dev/null", "r")
                             : fmemopen(const_cast<uint8_t*>(file.data()), file.size(), "r"));
}

struct Outcome {
  std::optional<std::string> refusal;
  std::vector<uint8_t> levels;
  bool direct = false;  // pixmill decoded the image data to the end
};

Outcome decode(const Bytes& file, bool libpng_image_data, bool force_gamma_1 = false,
               WorkerPool& pool = WorkerPool::sequential()) {
  Outcome outcome;
  Stream stream = open_bytes(file);
  ReadOptions options;
  options.force_gamma_1 = force_gamma_1;
  options.libpng_image_data = libpng_image_data;
  options.smallest_direct_image = 0;  // the pictures are small
  options.memory_limit = uint64_t{1} << 30;
  try {
    PngReader reader(stream.get(), "in.png", options, pool);
    outcome.levels.resize(reader.xs() * reader.ys());
    if (reader.interlaced()) {
      const SampleBuffer image = reader.read_image();
      for (size_t i = 0; i < image.size(); ++i) outcome.levels[i] = static_cast<uint8_t>(image[i] >> 16);
    } else {
      // In two calls, so that a fall-back within the image is exercised.
      const size_t half = reader.ys() / 2;
      reader.read_rows(outcome.levels.data(), half);
      reader.read_rows(outcome.levels.data() + half * reader.xs(), reader.ys() - half);
      reader.finish();
    }
    outcome.direct = reader.decodes_image_data();
  } catch (const Failure& failure) {
    outcome.refusal = failure.what();
    outcome.levels.clear();
  }
  return outcome;
}

// Both decoders on `file`; returns pixmill's outcome.
Outcome expect_same_outcome(const Bytes& file, const std::string& name, bool force_gamma_1 = false) {
  if (const char* dump = std::getenv("PIXMILL_HOSTILE_DUMP")) {
    static int number = 0;
    write_file(std::string(dump) + "/image-data-" + std::to_string(++number) + ".png", file);
  }
  // pixmill's decoding on one thread, and inflating and unfiltering on
  // workers ahead of the rows taken.
  static WorkerPool workers(4);
  const Outcome libpng = decode(file, true, force_gamma_1);
  const Outcome pixmill = decode(file, false, force_gamma_1);
  const Outcome pooled = decode(file, false, force_gamma_1, workers);
  EXPECT_EQ(pixmill.refusal.value_or("accepted"), libpng.refusal.value_or("accepted")) << name;
  EXPECT_TRUE(pixmill.levels == libpng.levels) << name;
  EXPECT_EQ(pooled.refusal.value_or("accepted"), libpng.refusal.value_or("accepted")) << name << ", on workers";
  EXPECT_TRUE(pooled.levels == libpng.levels) << name << ", on workers";
  EXPECT_EQ(pooled.direct, pixmill.direct) << name;
  return pixmill;
}

// PNG's filters forward, on any pixel size (the test's own, from the
// definition).
uint8_t predictor(uint8_t filter, unsigned a, unsigned b, unsigned c) {
  switch (filter) {
    case 1:
      return static_cast<uint8_t>(a);
    case 2:
      return static_cast<uint8_t>(b);
    case 3:
      return static_cast<uint8_t>((a + b) / 2);
    case 4: {
      const int p = int(a) + int(b) - int(c), pa = std::abs(p - int(a)), pb = std::abs(p - int(b)),
                pc = std::abs(p - int(c));
      return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
    }
    default:
      return 0;
  }
}

// Rows of `row_bytes` stored bytes, filtered row y with filter y mod 5.
Bytes filter_rows(const Bytes& stored, size_t row_bytes, size_t bpp) {
  Bytes raw;
  const size_t rows = stored.size() / row_bytes;
  for (size_t y = 0; y < rows; ++y) {
    const auto filter = static_cast<uint8_t>(y % 5);
    raw.push_back(filter);
    const uint8_t* row = stored.data() + y * row_bytes;
    const uint8_t* above = y ? row - row_bytes : nullptr;
    for (size_t i = 0; i < row_bytes; ++i) {
      const unsigned a = i >= bpp ? row[i - bpp] : 0, b = above ? above[i] : 0;
      const unsigned c = above && i >= bpp ? above[i - bpp] : 0;
      raw.push_back(static_cast<uint8_t>(row[i] - predictor(filter, a, b, c)));
    }
  }
  return raw;
}

// A zlib stream of `raw` with a 32 KiB window.
Bytes zlib_stream(const Bytes& raw, int level = 9) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&z, static_cast<uLong>(raw.size())));
  z.next_in = const_cast<uint8_t*>(raw.data());
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// IDAT chunks of at most `size` bytes each holding `stream`.
Bytes idat_chunks(const Bytes& stream, size_t size) {
  Bytes out;
  for (size_t at = 0; at < stream.size(); at += size) {
    const size_t n = std::min(size, stream.size() - at);
    out = concat({out, chunk("IDAT", Bytes(stream.begin() + long(at), stream.begin() + long(at + n)))});
  }
  return out;
}

struct Picture {
  std::string name;
  Bytes header;  // signature, IHDR and the chunks before the image data
  Bytes raw;     // filter bytes and filtered rows
};

Picture make_picture(const std::string& name, uint32_t width, uint32_t height, uint8_t depth, uint8_t colour,
                     const Bytes& extra = {}, uint32_t seed = 1) {
  const size_t channels = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
  const size_t row_bytes = (width * channels * depth + 7) / 8, bpp = std::max<size_t>(channels * depth / 8, 1);
  std::mt19937 random(seed);
  Bytes stored(row_bytes * height);
  // Smooth rows with noise, so that every filter has work to do.
  for (size_t y = 0; y < height; ++y) {
    for (size_t i = 0; i < row_bytes; ++i) stored[y * row_bytes + i] = static_cast<uint8_t>(y * 3 + i + random() % 9);
  }
  return {name, concat({png_signature, ihdr(width, height, depth, colour), extra}),
          filter_rows(stored, row_bytes, bpp)};
}

Bytes file_of(const Picture& p, const Bytes& idat, const Bytes& tail = chunk("IEND", {})) {
  return concat({p.header, idat, tail});
}

std::vector<Picture> pictures() {
  Bytes plte;
  for (int i = 0; i < 256; ++i) plte.insert(plte.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)});
  return {
      make_picture("grey 8", 67, 41, 8, 0),
      make_picture("grey 8, gAMA 0.45455", 67, 41, 8, 0, gama_chunk(45455)),
      make_picture("grey 1", 70, 9, 1, 0),
      make_picture("grey 16", 31, 17, 16, 0, gama_chunk(45455)),
      make_picture("grey with alpha 8", 29, 13, 8, 4),
      make_picture("truecolour 8", 33, 29, 8, 2),
      make_picture("truecolour with alpha 8", 21, 19, 8, 6, gama_chunk(100000)),
      make_picture("truecolour 16", 19, 11, 16, 2),
      make_picture("truecolour with alpha 16", 17, 13, 16, 6, gama_chunk(70000)),
      make_picture("palette 8", 40, 10, 8, 3, chunk("PLTE", plte)),
      make_picture("palette 4", 41, 10, 4, 3,
                   concat({chunk("PLTE", Bytes(plte.begin(), plte.begin() + 48)), chunk("tRNS", {0, 128, 255})})),
  };
}

TEST(ImageData, CleanFilesOfEveryFormatAreDecodedByPixmillAsByLibpng) {
  for (const Picture& p : pictures()) {
    const Bytes stream = zlib_stream(p.raw);
    // Chunks of one byte leave the zlib header to libpng.
    for (size_t size : {stream.size(), size_t{8192}, size_t{97}, size_t{2}, size_t{1}}) {
      for (bool force : {false, true}) {
        const std::string name = p.name + ", IDAT chunks of " + std::to_string(size) + (force ? ", -f" : "");
        const Outcome outcome = expect_same_outcome(file_of(p, idat_chunks(stream, size)), name, force);
        EXPECT_EQ(outcome.direct, size > 1) << name;
        EXPECT_FALSE(outcome.refusal) << name << ": " << *outcome.refusal;
      }
    }
    // Empty IDAT chunks before, among and after the data; stored blocks.
    const Bytes empty = chunk("IDAT", {});
    expect_same_outcome(file_of(p, concat({empty, idat_chunks(stream, 50), empty})), p.name + ", empty IDATs");
    EXPECT_TRUE(expect_same_outcome(file_of(p, idat_chunks(zlib_stream(p.raw, 0), 4096)), p.name + ", stored").direct);
  }
}

// The chunk list of a PNG file.
struct Chunk {
  std::string type;
  Bytes data;
};

std::vector<Chunk> chunks_of(const std::string& file) {
  std::vector<Chunk> out;
  for (size_t at = 8; at + 12 <= file.size();) {
    const auto* p = reinterpret_cast<const uint8_t*>(file.data()) + at;
    const uint32_t length = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    if (at + 12 + length > file.size()) break;
    out.push_back({std::string(file, at + 4, 4), Bytes(p + 8, p + 8 + length)});
    at += 12 + length;
  }
  return out;
}

// Every PngSuite file with its image data inflated and stored anew with a
// 32 KiB window in chunks of 1000 bytes (most of the suite's files have
// smaller windows, which pixmill leaves to libpng); the corrupted ones too.
TEST(ImageData, PngSuiteStoredAnewIsDecodedAsByLibpng) {
  const std::string dir = pngsuite_dir();
  std::error_code error;
  if (!std::filesystem::is_directory(dir, error)) GTEST_SKIP() << "PngSuite not found at " << dir;
  const std::vector<std::string> names = TempDir::entries_of(dir);
  if (names.empty()) GTEST_SKIP() << "PngSuite not found at " << dir;
  int direct = 0;
  for (const std::string& name : names) {
    if (name.size() < 4 || name.substr(name.size() - 4) != ".png") continue;
    const std::string file = read_file(dir + "/" + name);
    Bytes before, data, after;
    bool seen_idat = false;
    for (const Chunk& c : chunks_of(file)) {
      if (c.type == "IDAT") {
        seen_idat = true;
        data.insert(data.end(), c.data.begin(), c.data.end());
      } else {
        (seen_idat ? after : before) = concat({seen_idat ? after : before, chunk(c.type, c.data)});
      }
    }
    Bytes raw(1 << 22);
    uLongf size = raw.size();
    if (!seen_idat || uncompress(raw.data(), &size, data.data(), static_cast<uLong>(data.size())) != Z_OK) {
      expect_same_outcome(Bytes(file.begin(), file.end()), name);
      continue;
    }
    raw.resize(size);
    const Bytes restored =
        concat({Bytes(file.begin(), file.begin() + 8), before, idat_chunks(zlib_stream(raw), 1000), after});
    for (bool force : {false, true}) direct += expect_same_outcome(restored, name, force).direct;
  }
  EXPECT_GT(direct, 150);
}

// Damaged forms of each picture.
TEST(ImageData, DamagedFilesAreRefusedOrAcceptedAsByLibpng) {
  for (const Picture& p : pictures()) {
    const Bytes stream = zlib_stream(p.raw);
    const Bytes idat = idat_chunks(stream, 200);
    const Bytes good = file_of(p, idat);
    const auto check = [&](const std::string& what, const Bytes& file) {
      expect_same_outcome(file, p.name + ", " + what);
    };
    // Truncated anywhere from the image data on.
    for (size_t cut = p.header.size(); cut < good.size(); cut += 7)
      check("cut at " + std::to_string(cut), Bytes(good.begin(), good.begin() + long(cut)));
    // A bit flipped, in the data (CRC then wrong) and with the CRC made right.
    for (size_t at = 0; at < stream.size(); at += std::max<size_t>(stream.size() / 60, 1)) {
      Bytes broken = stream;
      broken[at] ^= static_cast<uint8_t>(1u << (at % 8));
      check("bit flipped at " + std::to_string(at) + ", CRC made right", file_of(p, idat_chunks(broken, 200)));
      Bytes flipped = good;
      flipped[p.header.size() + 8 + at + at / 200 * 12] ^= 0x10;
      check("bit flipped at " + std::to_string(at), flipped);
    }
    // The checksum wrong, in the last chunk and alone in a chunk of its own.
    Bytes bad_sum = stream;
    bad_sum.back() ^= 1;
    check("adler32 wrong", file_of(p, idat_chunks(bad_sum, 200)));
    check("adler32 wrong, alone", file_of(p, concat({idat_chunks(Bytes(bad_sum.begin(), bad_sum.end() - 4), 200),
                                                     chunk("IDAT", Bytes(bad_sum.end() - 4, bad_sum.end()))})));
    // Too little or too much data.
    const Bytes short_raw(p.raw.begin(), p.raw.end() - long(p.raw.size() / 3));
    check("a third of the rows missing", file_of(p, idat_chunks(zlib_stream(short_raw), 200)));
    check("one byte missing", file_of(p, idat_chunks(zlib_stream(Bytes(p.raw.begin(), p.raw.end() - 1)), 200)));
    check("one byte more", file_of(p, idat_chunks(zlib_stream(concat({p.raw, {0}})), 200)));
    check("rows more", file_of(p, idat_chunks(zlib_stream(concat({p.raw, p.raw})), 200)));
    check("bytes after the stream", file_of(p, idat_chunks(concat({stream, {1, 2, 3}}), 200)));
    check("an IDAT after the stream", file_of(p, concat({idat, chunk("IDAT", {1, 2, 3})})));
    check("an empty IDAT after the stream", file_of(p, concat({idat, chunk("IDAT", {})})));
    check("a second stream", file_of(p, concat({idat, idat})));
    // Other chunks among and after the image data.
    check("tEXt among the IDATs",
          file_of(p, concat({idat_chunks(Bytes(stream.begin(), stream.begin() + 10), 200), chunk("tEXt", {'a', 0, 'b'}),
                             idat_chunks(Bytes(stream.begin() + 10, stream.end()), 200)})));
    Bytes bad_crc = chunk("tEXt", {'a', 0, 'b'});
    bad_crc.back() ^= 1;
    check("ancillary chunk with a wrong CRC after", file_of(p, idat, concat({bad_crc, chunk("IEND", {})})));
    Bytes bad_iend = chunk("IEND", {});
    bad_iend.back() ^= 1;
    check("IEND with a wrong CRC", file_of(p, idat, bad_iend));
    check("IEND with data", file_of(p, idat, chunk("IEND", {1})));
    check("unknown critical chunk after", file_of(p, idat, concat({chunk("ABCD", {1}), chunk("IEND", {})})));
    check("IHDR after", file_of(p, idat, concat({ihdr(1, 1), chunk("IEND", {})})));
    check("PLTE after", file_of(p, idat, concat({chunk("PLTE", {1, 2, 3}), chunk("IEND", {})})));
    check("bad chunk type after", file_of(p, idat, concat({chunk("a1b2", {}), chunk("IEND", {})})));
    check("no IEND", file_of(p, idat, {}));
    check("garbage after IEND", file_of(p, idat, concat({chunk("IEND", {}), {1, 2, 3, 4, 5}})));
    Bytes huge;
    put32(huge, 0x7FFFFFF0u);
    check("huge chunk length after", file_of(p, idat, concat({huge, Bytes{'t', 'E', 'X', 't'}})));
    check("huge IDAT length", file_of(p, concat({idat, huge, Bytes{'I', 'D', 'A', 'T'}})));
    // Streams libpng reads but pixmill leaves to it: other windows, a
    // dictionary, a bad header check.
    for (const auto& [what, first, second] :
         std::vector<std::tuple<std::string, uint8_t, uint8_t>>{{"16 KiB window", 0x68, 0},
                                                                {"dictionary flag", 0x78, 0xBB},
                                                                {"header check wrong", 0x78, 0x9D},
                                                                {"window over 32 KiB", 0x88, 0}}) {
      Bytes other = stream;
      other[0] = first;
      other[1] = second ? second : static_cast<uint8_t>(31 - (first * 256u) % 31);
      check(what, file_of(p, idat_chunks(other, 200)));
    }
  }
}

// A picture of several pieces, damaged in its later ones: rows of the
// first pieces are taken (and on workers left to be made levels) before
// libpng takes over.
TEST(ImageData, DamageAfterTheFirstPiecesAsLibpng) {
  for (const auto& [p, height] : {std::pair{make_picture("grey 8", 1500, 700, 8, 0), size_t{700}},
                                  std::pair{make_picture("truecolour 8", 700, 500, 8, 2), size_t{500}}}) {
    const Bytes stream = zlib_stream(p.raw, 6);
    const Bytes good = file_of(p, idat_chunks(stream, 65536));
    EXPECT_TRUE(expect_same_outcome(good, p.name).direct) << p.name;
    for (size_t part : {2, 3, 5}) {
      const size_t at = stream.size() - stream.size() / part;
      Bytes broken = stream;
      broken[at] ^= 0x55;
      expect_same_outcome(file_of(p, idat_chunks(broken, 65536)), p.name + ", damaged at " + std::to_string(at));
      expect_same_outcome(Bytes(good.begin(), good.begin() + long(p.header.size() + at)),
                          p.name + ", cut at " + std::to_string(at));
    }
    Bytes bad_filter = p.raw;
    bad_filter[p.raw.size() / height * (height - 20)] = 9;
    expect_same_outcome(file_of(p, idat_chunks(zlib_stream(bad_filter, 1), 65536)), p.name + ", bad filter late");
  }
}

// A stream that cannot be read again (a pipe) is left to libpng from the
// start, since pixmill could not hand it over midway.
TEST(ImageData, PipesAreDecodedByLibpng) {
  const Picture p = make_picture("grey 8", 300, 200, 8, 0);
  const Bytes file = file_of(p, idat_chunks(zlib_stream(p.raw), 8192));
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  std::thread writer([&] {
    for (size_t at = 0; at < file.size();) {
      const ssize_t n = write(ends[1], file.data() + at, file.size() - at);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    close(ends[1]);
  });
  Stream stream(fdopen(ends[0], "r"));
  ReadOptions options;
  options.smallest_direct_image = 0;
  PngReader reader(stream.get(), "pipe", options);
  std::vector<uint8_t> levels(reader.xs() * reader.ys());
  reader.read_rows(levels.data(), reader.ys());
  reader.finish();
  writer.join();
  EXPECT_FALSE(reader.decodes_image_data());
  EXPECT_EQ(levels, decode(file, true).levels);
}

TEST(ImageData, BadFilterTypesAndPaletteIndicesAsLibpng) {
  const Picture grey = make_picture("grey 8", 16, 6, 8, 0);
  for (size_t row = 0; row < 6; ++row) {
    Bytes raw = grey.raw;
    raw[row * 17] = 5;
    expect_same_outcome(file_of(grey, idat_chunks(zlib_stream(raw), 1 << 20)),
                        "filter 5 in row " + std::to_string(row));
  }
  // Indices past a palette of three entries: libpng warns, and they are black.
  Picture palette = make_picture("palette", 16, 6, 8, 3, chunk("PLTE", {1, 2, 3, 4, 5, 6, 7, 8, 9}));
  expect_same_outcome(file_of(palette, idat_chunks(zlib_stream(palette.raw), 1 << 20)), "indices past the palette");
}

}  // namespace
}  // namespace pixmill
