// The PNG writer on its own, on the scan-like grey picture of
// bench/make_inputs at 2048² and 8192²:
//   - row filter choice: the writer's, against a scalar transcription of
//     libpng's (libpng_style_filter.h) and against libpng's own, measured as
//     the difference between stored (zlib level 0) encodes with all filters
//     and with None alone;
//   - whole encodes of grey rows to PNG: the writer at 1, 2, 4, 8 and all
//     threads, against libpng's encoder at the settings of a plain
//     single-threaded libpng writer (zlib level 9, memory level 9, all five
//     filters, 1 MiB compression buffer).
// Encodes go to a stream that only counts its bytes ("png_bytes").
#include <benchmark/benchmark.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "failure.h"
#include "libpng_style_filter.h"
#include "png_filter.h"
#include "png_writer.h"
#include "scan_picture.h"
#include "thread_counts.h"
#include "worker_pool.h"

namespace {

pixmill::WorkerPool& pool_of(unsigned threads) {
  static std::map<unsigned, pixmill::WorkerPool> pools;
  return pools.try_emplace(threads, threads).first->second;
}

// A stream that counts what is written to it.
std::FILE* counting_stream(size_t& bytes) {
  cookie_io_functions_t functions{};
  functions.write = [](void* cookie, const char*, size_t size) -> ssize_t {
    *static_cast<size_t*>(cookie) += size;
    return static_cast<ssize_t>(size);
  };
  return fopencookie(&bytes, "w", functions);
}

void BM_filter_rows(benchmark::State& state) {
  const size_t side = static_cast<size_t>(state.range(0));
  const std::vector<uint8_t>& picture = scan_picture(side);
  std::vector<uint8_t> out(side + 1);
  const pixmill::FilterSet all = pixmill::filters_for_image(side, side);
  for (auto _ : state) {
    for (size_t y = 0; y < side; ++y) {
      const uint8_t* row = picture.data() + y * side;
      const uint8_t* above = y ? row - side : nullptr;
      out[0] = pixmill::choose_filter(row, above, side, all);
      pixmill::apply_filter(static_cast<pixmill::FilterType>(out[0]), row, above, 0, side, out.data() + 1);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * side * side));
}

void BM_filter_rows_libpng_style(benchmark::State& state) {
  const size_t side = static_cast<size_t>(state.range(0));
  const std::vector<uint8_t>& picture = scan_picture(side);
  const std::vector<uint8_t> zeros(side, 0);
  LibpngStyleFilter filter(side);
  // Both make the same rows.
  std::vector<uint8_t> ours(side + 1);
  for (size_t y = 0; y < side; ++y) {
    const uint8_t* row = picture.data() + y * side;
    const uint8_t* above = y ? row - side : nullptr;
    ours[0] = pixmill::choose_filter(row, above, side, pixmill::all_filter_types);
    pixmill::apply_filter(static_cast<pixmill::FilterType>(ours[0]), row, above, 0, side, ours.data() + 1);
    if (std::memcmp(ours.data(), filter.filter(row, y ? row - side : zeros.data()), side + 1) != 0) {
      state.SkipWithError("the two filters differ");
      return;
    }
  }
  for (auto _ : state) {
    for (size_t y = 0; y < side; ++y) {
      const uint8_t* row = picture.data() + y * side;
      benchmark::DoNotOptimize(filter.filter(row, y ? row - side : zeros.data()));
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * side * side));
}

void BM_png_writer(benchmark::State& state) {
  const size_t side = static_cast<size_t>(state.range(0));
  const unsigned threads = static_cast<unsigned>(state.range(1));
  const std::vector<uint8_t>& picture = scan_picture(side);
  pixmill::WorkerPool& pool = pool_of(threads);
  size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    std::FILE* out = counting_stream(bytes);
    {
      pixmill::PngWriter writer(out, "benchmark", side, side, pool);
      for (size_t y = 0; y < side; y += 64) writer.put_rows(picture.data() + y * side, std::min<size_t>(64, side - y));
      writer.finish();
    }
    std::fclose(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * side * side));
  state.counters["png_bytes"] = static_cast<double>(bytes);
}

// libpng's encoder at those settings, at zlib `level` with
// `filters` offered. Owns no C++ objects: libpng's error jumps back here.
bool encode_with_libpng(std::FILE* out, const uint8_t* pixels, png_uint_32 side, int level, int filters) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, out);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
  png_set_compression_level(png, level);
  png_set_compression_mem_level(png, 9);
  png_set_compression_buffer_size(png, 1u << 20);
  png_set_IHDR(png, info, side, side, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
               PNG_FILTER_TYPE_BASE);
  png_set_gAMA(png, info, 1.0);
  png_write_info(png, info);
  for (png_uint_32 y = 0; y < side; ++y) png_write_row(png, pixels + static_cast<size_t>(y) * side);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

void run_libpng(benchmark::State& state, int level, int filters) {
  const size_t side = static_cast<size_t>(state.range(0));
  const std::vector<uint8_t>& picture = scan_picture(side);
  size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    std::FILE* out = counting_stream(bytes);
    const bool ok = encode_with_libpng(out, picture.data(), static_cast<png_uint_32>(side), level, filters);
    std::fclose(out);
    if (!ok) state.SkipWithError("libpng failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * side * side));
  state.counters["png_bytes"] = static_cast<double>(bytes);
}

// libpng's encoder alone: zlib level 9, all filters.
void BM_libpng_writer(benchmark::State& state) { run_libpng(state, 9, PNG_ALL_FILTERS); }

// libpng's own cost of choosing filters: stored (level 0) encodes with all
// filters offered and with None alone differ by it.
void BM_libpng_stored_all_filters(benchmark::State& state) { run_libpng(state, 0, PNG_ALL_FILTERS); }
void BM_libpng_stored_no_filter(benchmark::State& state) { run_libpng(state, 0, PNG_FILTER_NONE); }

void writer_arguments(benchmark::internal::Benchmark* b) {
  for (int64_t side : {2048, 8192}) {
    for (unsigned t : thread_counts()) b->Args({side, t});
  }
  b->ArgNames({"side", "threads"});
}

}  // namespace

BENCHMARK(BM_filter_rows)->Arg(2048)->Arg(8192)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_filter_rows_libpng_style)->Arg(2048)->Arg(8192)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_libpng_stored_all_filters)->Arg(2048)->Arg(8192)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_libpng_stored_no_filter)->Arg(2048)->Arg(8192)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_libpng_writer)->Arg(2048)->Arg(8192)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_png_writer)->Apply(writer_arguments)->Unit(benchmark::kMillisecond)->UseRealTime();
