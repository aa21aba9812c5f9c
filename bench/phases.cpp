// The two ends of a pixmill run on one input, each alone:
//   decode: the engine of a run without commands reading every row from
//           pixmill's reader, on the pool of a default run, and dropping it;
//   libpng_decode: the same with libpng decoding the image data (as for an
//           interlaced file), the reference for pixmill's own decoding;
//   encode: pixmill's writer on the pool of a default run (PIXMILL_THREADS,
//           or every CPU of the affinity mask) encoding the decoded levels,
//           held in memory, to /dev/null.
// A run that overlaps them perfectly takes the longer of the two.
//
// Usage: phases INPUT.png [RUNS]      (RUNS default 3)
// Prints "decode MEDIAN MIN", "libpng_decode MEDIAN MIN" and "encode MEDIAN
// MIN", in seconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine.h"
#include "failure.h"
#include "plan.h"
#include "png_reader.h"
#include "png_writer.h"
#include "program.h"
#include "row_sink.h"
#include "worker_pool.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

size_t band_rows_of(size_t xs) { return std::max<size_t>(pixmill::default_band_samples / std::max<size_t>(xs, 1), 1); }

// The rows the engine hands on, kept or dropped.
class RowKeeper final : public pixmill::GreyRowSink {
 public:
  explicit RowKeeper(std::vector<uint8_t>* image) : image_(image) {}
  void put_rows(const uint8_t* rows, size_t count) override {
    if (image_) image_->insert(image_->end(), rows, rows + count * width);
  }
  size_t width = 0;

 private:
  std::vector<uint8_t>* image_;
};

// Decodes every row of `input` through the engine, as a run without
// commands does, the rows kept in `image` when it is not null.
void decode(const char* input, std::vector<uint8_t>* image, pixmill::WorkerPool& pool, bool by_libpng = false) {
  pixmill::ReadOptions options;
  options.libpng_image_data = by_libpng;
  pixmill::PngReader reader(input, options, pool);
  if (reader.interlaced()) throw pixmill::Failure("phases: interlaced inputs are not streamed\n");
  const pixmill::Program program;
  const pixmill::Plan plan = pixmill::plan_program(program, reader.xs(), reader.ys(), reader.memory_limit());
  RowKeeper keeper(image);
  keeper.width = reader.xs();
  if (image) image->clear();
  const pixmill::OutputSink output = [&](pixmill::Shape) -> pixmill::GreyRowSink& { return keeper; };
  pixmill::run_plan(plan, program, &reader, output, pool);
}

void encode(const std::vector<uint8_t>& image, size_t xs, size_t ys, pixmill::WorkerPool& pool) {
  std::FILE* out = std::fopen("/dev/null", "wb");
  if (!out) throw pixmill::Failure("phases: cannot open /dev/null\n");
  {
    pixmill::PngWriter writer(out, "/dev/null", xs, ys, pool);
    const size_t band = band_rows_of(xs);
    for (size_t y = 0; y < ys; y += band) writer.put_rows(image.data() + y * xs, std::min(band, ys - y));
    writer.finish();
  }
  std::fclose(out);
}

void print(const char* name, std::vector<double> times) {
  std::sort(times.begin(), times.end());
  std::printf("%s %.4f %.4f\n", name, times[(times.size() - 1) / 2], times.front());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("Usage: phases INPUT.png [RUNS]\n", stderr);
    return 1;
  }
  const int runs = argc > 2 ? std::max(std::atoi(argv[2]), 1) : 3;
  return pixmill::exit_status_of(
      [&] {
        std::vector<uint8_t> image;
        pixmill::WorkerPool pool(pixmill::thread_count_from_environment());
        decode(argv[1], &image, pool);  // the levels to encode; warms the file's pages
        const pixmill::PngReader header(argv[1], pixmill::ReadOptions{});
        std::vector<double> decodes, libpng_decodes, encodes;
        for (int i = 0; i < runs; ++i) {
          auto start = Clock::now();
          decode(argv[1], nullptr, pool);
          decodes.push_back(seconds_since(start));
          start = Clock::now();
          decode(argv[1], nullptr, pool, true);
          libpng_decodes.push_back(seconds_since(start));
          start = Clock::now();
          encode(image, header.xs(), header.ys(), pool);
          encodes.push_back(seconds_since(start));
        }
        print("decode", decodes);
        print("libpng_decode", libpng_decodes);
        print("encode", encodes);
      },
      "phases: out of memory\n");
}
