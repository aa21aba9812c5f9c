// Prints one line per PNG file: the description by which two pictures are
// compared (header, gAMA, chunk list, hash of the decoded pixels; see
// picture.h). Two files hold the same picture when their lines are equal.
// Exit status 1 when a file is not a readable PNG.
//
// With --pixels, only the FNV-1a 64 hash of the decoded pixels; with
// --bytes, that of each file's bytes as they are (any file).
//
// Usage: png_digest [--pixels | --bytes] FILE...
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "picture.h"

int main(int argc, char** argv) {
  const bool pixels = argc > 1 && std::strcmp(argv[1], "--pixels") == 0;
  const bool bytes = argc > 1 && std::strcmp(argv[1], "--bytes") == 0;
  int status = 0;
  for (int i = pixels || bytes ? 2 : 1; i < argc; ++i) {
    if (bytes) {
      std::ifstream f(argv[i], std::ios::binary);
      if (!f) status = 1;
      std::printf("%s\n", fnv1a64(std::string(std::istreambuf_iterator<char>(f), {})).c_str());
      continue;
    }
    const DecodedPng png = decode_file(argv[i]);
    if (!png.ok) status = 1;
    std::printf("%s\n", pixels ? fnv1a64(png.pixels.data(), png.pixels.size()).c_str() : describe_picture(png).c_str());
  }
  return status;
}
