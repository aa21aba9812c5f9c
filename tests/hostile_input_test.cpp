// Damaged and hostile inputs: each gives the right exit status and at most
// one report line, and never a crash, a hang or an output for a failure.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "png_bytes.h"
#include "support.h"

namespace {

// Lines other than libpng's warnings.
std::vector<std::string> report_lines(const std::string& err) {
  std::vector<std::string> lines;
  std::stringstream in(err);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("libpng warning:", 0) != 0) lines.push_back(line);
  }
  return lines;
}

Bytes truncated(Bytes b, size_t size) {
  b.resize(size);
  return b;
}

Bytes flip_idat_byte(bool fix_crc) {
  Bytes file = grey_file(16, 16);
  // The IDAT chunk follows signature (8) and IHDR (25): its zlib header is
  // at 8 + 25 + 8.
  const size_t idat = 8 + 25;
  file[idat + 8] ^= 0xFF;
  if (fix_crc) {
    uint32_t length = (uint32_t(file[idat]) << 24) | (uint32_t(file[idat + 1]) << 16) |
                      (uint32_t(file[idat + 2]) << 8) | file[idat + 3];
    uint32_t crc = static_cast<uint32_t>(crc32(0, file.data() + idat + 4, length + 4));
    for (int i = 0; i < 4; ++i)
      file[idat + 8 + length + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  }
  return file;
}

Bytes ztxt_bomb() {
  Bytes data{'b', 'o', 'm', 'b', 0, 0};
  Bytes zeros(64u << 20, 0);
  Bytes packed = deflate_bytes(zeros);
  data.insert(data.end(), packed.begin(), packed.end());
  return grey_file(4, 4, chunk("zTXt", data));
}

// A 16 × 16 image whose compressed stream goes on after the last row with
// 64 MiB of zeros, in 65 KB: inflating it all would cost a thousand times
// the image.
Bytes idat_bomb() {
  Bytes raw = raw_rows(16, 16);
  raw.resize(raw.size() + (64u << 20), 0);
  return concat({png_signature, ihdr(16, 16), chunk("IDAT", deflate_bytes(raw)), chunk("IEND", {})});
}

// An Exif chunk that libpng would check (and warn about) if it read it.
Bytes exif_chunk() {
  Bytes data(4u << 20, 'x');
  return grey_file(4, 4, chunk("eXIf", data));
}

Bytes many_text_chunks() {
  Bytes text;
  for (int i = 0; i < 5000; ++i) {
    Bytes one = chunk("tEXt", {'k', 0, 'v'});
    text.insert(text.end(), one.begin(), one.end());
  }
  return grey_file(4, 4, text);
}

Bytes big_header(uint32_t width, uint32_t height) { return png_file(ihdr(width, height), raw_rows(16, 2)); }

Bytes text(const std::string& t) { return Bytes(t.begin(), t.end()); }

Bytes unknown_critical_chunk() { return grey_file(4, 4, chunk("ABCD", {1, 2, 3})); }

// Two palette entries; every index is 200.
Bytes indices_past_the_palette() {
  return png_file(ihdr(4, 1, 8, 3), raw_rows(4, 1, 200), chunk("PLTE", {1, 2, 3, 4, 5, 6}));
}

struct Case {
  const char* name;
  std::function<Bytes()> file;
  int status;
  const char* reason;  // part of the report line on failure
};

TEST(HostileInput, EachGivesTheRightStatusAndOneLine) {
  const Bytes good = grey_file(64, 64);
  const size_t idat_start = 8 + 25;
  const Case cases[] = {
      {"empty file", [] { return Bytes{}; }, 1, "Read Error"},
      {"text file", [] { return text("P2\n1 1\n255\n0\n"); }, 1, "Not a PNG file"},
      {"signature only", [] { return png_signature; }, 1, "Read Error"},
      {"cut inside the signature", [&] { return truncated(good, 5); }, 1, "Read Error"},
      {"cut inside IHDR", [&] { return truncated(good, 20); }, 1, "Read Error"},
      {"cut after IHDR", [&] { return truncated(good, idat_start); }, 1, "Read Error"},
      {"cut inside IDAT header", [&] { return truncated(good, idat_start + 6); }, 1, "Read Error"},
      {"cut inside IDAT data", [&] { return truncated(good, idat_start + 12); }, 1, ""},
      {"cut before IEND", [&] { return truncated(good, good.size() - 12); }, 1, "Read Error"},
      {"cut inside IEND", [&] { return truncated(good, good.size() - 2); }, 1, "Read Error"},
      {"flipped IDAT byte", [] { return flip_idat_byte(false); }, 1, "IDAT: invalid window size"},
      {"flipped IDAT byte, CRC fixed", [] { return flip_idat_byte(true); }, 1, "IDAT: invalid window size"},
      {"too little image data", [] { return png_file(ihdr(8, 8), raw_rows(8, 3)); }, 1, "Not enough image data"},
      {"too much image data", [] { return png_file(ihdr(8, 2), raw_rows(8, 50)); }, 0, ""},
      {"bad filter byte", [] { return png_file(ihdr(8, 2), raw_rows(8, 2, 1, 9)); }, 1, "bad adaptive filter value"},
      {"unknown critical chunk", unknown_critical_chunk, 1, "ABCD: unhandled critical chunk"},
      {"palette image without PLTE", [] { return png_file(ihdr(4, 1, 8, 3), raw_rows(4, 1, 0)); }, 1, "Missing PLTE"},
      {"palette indices past the palette", indices_past_the_palette, 0, ""},
      {"zero width", [] { return big_header(0, 4); }, 1, "Invalid IHDR data"},
      {"zero height", [] { return big_header(4, 0); }, 1, "Invalid IHDR data"},
      {"width 2^31", [] { return big_header(0x80000000u, 1); }, 1, "PNG unsigned integer out of range"},
      {"width 1000001", [] { return big_header(1000001, 1); }, 1, "Invalid IHDR data"},
      {"1000000 x 1000000, little data", [] { return big_header(1000000, 1000000); }, 1,
       "1000000 x 1000000 pixels need 4000008000000 bytes of memory"},
      {"23171 x 23171, little data", [] { return big_header(23171, 23171); }, 1, ""},
      {"65536 x 32768, little data", [] { return big_header(65536, 32768); }, 1, ""},
      {"zTXt bomb", ztxt_bomb, 0, ""},
      {"image data bomb", idat_bomb, 1, "Too much image data"},
      {"thousands of text chunks", many_text_chunks, 0, ""},
      {"gAMA 0", [] { return grey_file(4, 4, gama_chunk(0)); }, 0, ""},
      {"gAMA 0xFFFFFFFF", [] { return grey_file(4, 4, gama_chunk(0xFFFFFFFFu)); }, 0, ""},
  };
  TempDir dir;
  const std::string in = dir / "in.png", out = dir / "out.png";
  // PIXMILL_HOSTILE_DUMP names a folder that receives every case as a file
  // (the fuzzers' seeds).
  const char* dump = std::getenv("PIXMILL_HOSTILE_DUMP");
  int number = 0;
  for (const auto& c : cases) {
    write_file(in, c.file());
    if (dump) {
      std::string slug = c.name;
      for (char& ch : slug) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '-';
      std::string prefix = std::to_string(++number);
      if (prefix.size() < 2) prefix = "0" + prefix;
      write_file(std::string(dump) + "/" + prefix + "-" + slug + ".png", c.file());
    }
    RunResult r = run_program(pixmill_bin(), {in, "", out});
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
    std::vector<std::string> lines = report_lines(r.err);
    if (c.status == 0) {
      EXPECT_TRUE(lines.empty()) << c.name << ": " << r.err;
      EXPECT_TRUE(decode_file(out).ok) << c.name;
    } else {
      EXPECT_EQ(lines.size(), 1u) << c.name << ": " << r.err;
      const std::string line = lines.empty() ? "" : lines[0];
      EXPECT_EQ(line.rfind("Can't read input file " + in + ": ", 0), 0u) << c.name << ": " << line;
      EXPECT_NE(line.find(c.reason), std::string::npos) << c.name << ": " << line;
      EXPECT_FALSE(file_exists(out)) << c.name;
    }
    // The generator refuses or converts the same file, never worse.
    write_file(dir / "ptrglyph.png", c.file());
    RunResult g = run_program(ptrglyph_bin(), {}, dir.path());
    EXPECT_TRUE(g.status == 0 || g.status == 1) << c.name << ": " << g.status;
    EXPECT_LE(report_lines(g.err).size(), 1u) << c.name << ": " << g.err;
    std::remove(out.c_str());
    std::remove((dir / "ptrglyph.inc").c_str());
  }
}

// Skipped unread: no warning about its contents, no time or memory for it.
TEST(HostileInput, ExifDataIsSkippedUnread) {
  TempDir dir;
  write_file(dir / "exif.png", exif_chunk());
  RunResult r = run_program(pixmill_bin(), {dir / "exif.png", "", dir / "out.png"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  write_file(dir / "ptrglyph.png", exif_chunk());
  RunResult g = run_program(ptrglyph_bin(), {}, dir.path());
  EXPECT_EQ(g.status, 0);
  EXPECT_EQ(g.err, "");
}

TEST(HostileInput, InvalidGammaIsTreatedAsNoGamma) {
  TempDir dir;
  write_file(dir / "none.png", grey_file(4, 4));
  ASSERT_EQ(run_program(pixmill_bin(), {dir / "none.png", "", dir / "none.out"}).status, 0);
  for (uint32_t gama : {0u, 0xFFFFFFFFu}) {
    write_file(dir / "bad.png", grey_file(4, 4, gama_chunk(gama)));
    ASSERT_EQ(run_program(pixmill_bin(), {dir / "bad.png", "", dir / "bad.out"}).status, 0);
    EXPECT_EQ(decode_file(dir / "bad.out").pixels, decode_file(dir / "none.out").pixels) << gama;
  }
  EXPECT_EQ(decode_file(dir / "none.out").pixels[0], 56);  // level 128 at the default gamma
}

TEST(HostileInput, InputsThatAreNotReadableFiles) {
  TempDir dir;
  struct Case {
    std::string path;
    std::string line;
  } cases[] = {
      {dir.path(), "Can't open input file " + dir.path() + ": Is a directory.\n"},
      {dir / "missing.png", "Can't open input file " + (dir / "missing.png") + ": No such file or directory.\n"},
      {"/proc/self/mem", "Can't read input file /proc/self/mem: Read Error.\n"},
  };
  for (const auto& c : cases) {
    RunResult r = run_program(pixmill_bin(), {c.path, "", dir / "out.png"});
    EXPECT_EQ(r.status, 1) << c.path;
    EXPECT_EQ(r.err, c.line);
  }
  if (geteuid() != 0) {
    write_file(dir / "locked.png", grey_file(2, 2));
    chmod((dir / "locked.png").c_str(), 0);
    RunResult r = run_program(pixmill_bin(), {dir / "locked.png", "", dir / "out.png"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Can't open input file " + (dir / "locked.png") + ": Permission denied.\n");
  }
  EXPECT_FALSE(file_exists(dir / "out.png"));
}

}  // namespace
