// Throughput of every operation of the command language, of the reader's
// widening and of the writer's narrowing, on working images of 4096² and
// 8192² samples, next to a memcpy of the same buffer measured in the same
// run. Each result is reported in bytes per second (bytes read + written)
// and as a ratio to memcpy ("x_memcpy").
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <map>
#include <vector>

#include "arithmetic.h"
#include "blur.h"
#include "column_blur.h"
#include "geometry.h"
#include "png_reader_internal.h"
#include "sample_scale.h"
#include "whole_image.h"

using namespace pixmill;

namespace {

WorkingImage make_image(size_t side) {
  WorkingImage w;
  w.xs = w.ys = side;
  w.image = SampleBuffer(side * side);
  uint32_t state = 1;
  for (size_t i = 0; i < side * side; ++i) {
    state = state * 1664525u + 1013904223u;
    w.image[i] = static_cast<int32_t>(state >> 8);  // 0 … 16777215
  }
  return w;
}

WorkingImage& image_of(size_t side) {
  static std::map<size_t, WorkingImage> images;
  auto it = images.find(side);
  if (it == images.end()) it = images.emplace(side, make_image(side)).first;
  return it->second;
}

// memcpy throughput for a buffer of `bytes`, measured once per size.
double memcpy_rate(size_t bytes) {
  static std::map<size_t, double> rates;
  auto it = rates.find(bytes);
  if (it != rates.end()) return it->second;
  std::vector<char> from(bytes, 1), to(bytes, 0);
  std::memcpy(to.data(), from.data(), bytes);
  double best = 0;
  for (int i = 0; i < 5; ++i) {
    auto start = std::chrono::steady_clock::now();
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = std::max(best, 2.0 * static_cast<double>(bytes) / seconds);  // read + write
  }
  return rates[bytes] = best;
}

void report(benchmark::State& state, size_t bytes_moved, size_t buffer_bytes) {
  const double total = static_cast<double>(bytes_moved) * static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(total));
  state.counters["x_memcpy"] = benchmark::Counter(total / memcpy_rate(buffer_bytes), benchmark::Counter::kIsRate);
}

// Every iteration starts from the same samples (restored outside the timed
// part), so no operation is timed on what an earlier one left, such as an
// image that repeated blurring has already made uniform.
template <typename Operation>
void run_in_place(benchmark::State& state, Operation operation) {
  const WorkingImage& pristine = image_of(static_cast<size_t>(state.range(0)));
  WorkingImage w = make_image(pristine.xs);
  const size_t bytes = w.image.size() * sizeof(int32_t);
  for (auto _ : state) {
    state.PauseTiming();
    if (w.image.size() != pristine.image.size()) w.image.resize(pristine.image.size());
    w.xs = pristine.xs;
    w.ys = pristine.ys;
    std::memcpy(w.image.data(), pristine.image.data(), bytes);
    state.ResumeTiming();
    operation(w);
    benchmark::DoNotOptimize(w.image.data());
  }
  report(state, 2 * bytes, bytes);
}

void BM_memcpy(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0) * state.range(0)) * sizeof(int32_t);
  std::vector<char> from(bytes, 1), to(bytes, 0);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
  }
  report(state, 2 * bytes, bytes);
}

// One line per operation, kept so by hand; "column_" blurs along the
// columns, as a "flip" … "flip" span runs them.
// clang-format off
void BM_clip(benchmark::State& s) { run_in_place(s, [](WorkingImage& w) { clip(w.image.data(), w.image.size()); }); }
void BM_threshold(benchmark::State& s) { run_in_place(s, [](WorkingImage& w) { threshold(w.image.data(), w.image.size(), 8421504); }); }
void BM_mul(benchmark::State& s) { run_in_place(s, [](WorkingImage& w) { mul(w.image.data(), w.image.size(), 3); }); }
void BM_add(benchmark::State& s) { run_in_place(s, [](WorkingImage& w) { add(w.image.data(), w.image.size(), 12345); }); }
void BM_divide(benchmark::State& s) { run_in_place(s, [](WorkingImage& w) { divide(w.image.data(), w.image.size(), 3); }); }
void BM_right_shift(benchmark::State& s) { run_in_place(s, [](WorkingImage& w) { right_shift(w.image.data(), w.image.size(), 1); }); }
void BM_left_shift(benchmark::State& s) { run_in_place(s, [](WorkingImage& w) { left_shift(w.image.data(), w.image.size(), 1); }); }
void BM_mirror(benchmark::State& s) { run_in_place(s, [](WorkingImage& w) { mirror(w.image.data(), w.xs, w.ys); }); }
void BM_flip(benchmark::State& s) { run_in_place(s, [](WorkingImage& w) { gather_image(w, flip); }); }
void BM_blurbox_r1(benchmark::State& s) { run_in_place(s, [](WorkingImage& w) { blurbox(w.image.data(), w.xs, w.ys, 1); }); }
void BM_blurbox_r5(benchmark::State& s) { run_in_place(s, [](WorkingImage& w) { blurbox(w.image.data(), w.xs, w.ys, 5); }); }
void BM_blurbox_r100(benchmark::State& s) { run_in_place(s, [](WorkingImage& w) { blurbox(w.image.data(), w.xs, w.ys, 100); }); }
void BM_blurbox_r1000000(benchmark::State& s) { run_in_place(s, [](WorkingImage& w) { blurbox(w.image.data(), w.xs, w.ys, 1000000); }); }
void BM_gaussian_3_5(benchmark::State& s) { run_in_place(s, [](WorkingImage& w) { gaussian(w.image.data(), w.xs, w.ys, 3, 5); }); }
void BM_column_blurbox_r1(benchmark::State& s) { run_in_place(s, [](WorkingImage& w) { blur_columns(w.image.data(), w.xs, w.ys, 1, 1); }); }
void BM_column_blurbox_r5(benchmark::State& s) { run_in_place(s, [](WorkingImage& w) { blur_columns(w.image.data(), w.xs, w.ys, 1, 5); }); }
void BM_column_blurbox_r100(benchmark::State& s) { run_in_place(s, [](WorkingImage& w) { blur_columns(w.image.data(), w.xs, w.ys, 1, 100); }); }
void BM_column_gaussian_3_5(benchmark::State& s) { run_in_place(s, [](WorkingImage& w) { blur_columns(w.image.data(), w.xs, w.ys, 3, 5); }); }
// clang-format on

// append adds an eighth of the rows, detract takes them off again; both
// move only the added rows (resizing may move the block).
void BM_append_detract(benchmark::State& state) {
  WorkingImage& w = image_of(static_cast<size_t>(state.range(0)));
  const int32_t lines = static_cast<int32_t>(w.ys / 8);
  for (auto _ : state) {
    change_rows(w, append(w.ys, lines, 16777215));
    change_rows(w, detract(w.ys, lines));
  }
  report(state, static_cast<size_t>(lines) * w.xs * sizeof(int32_t), w.image.size() * sizeof(int32_t));
}

void BM_widen(benchmark::State& state) {
  WorkingImage& w = image_of(static_cast<size_t>(state.range(0)));
  // In place, as the reader does; the bytes are whatever the last round
  // left, which costs the same.
  const size_t count = w.image.size();
  for (auto _ : state) {
    widen_in_place(w.image.data(), count);
    benchmark::DoNotOptimize(w.image.data());
  }
  report(state, count * 5, count * sizeof(int32_t));
}

void BM_narrow(benchmark::State& state) {
  WorkingImage& w = image_of(static_cast<size_t>(state.range(0)));
  std::vector<uint8_t> grey(w.image.size());
  for (auto _ : state) {
    narrow(w.image.data(), grey.data(), grey.size());
    benchmark::DoNotOptimize(grey.data());
  }
  report(state, grey.size() * 5, w.image.size() * sizeof(int32_t));
}

}  // namespace

#define SIZES ->Arg(4096)->Arg(8192)->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK(BM_memcpy) SIZES;
BENCHMARK(BM_clip) SIZES;
BENCHMARK(BM_threshold) SIZES;
BENCHMARK(BM_mul) SIZES;
BENCHMARK(BM_add) SIZES;
BENCHMARK(BM_divide) SIZES;
BENCHMARK(BM_right_shift) SIZES;
BENCHMARK(BM_left_shift) SIZES;
BENCHMARK(BM_mirror) SIZES;
BENCHMARK(BM_flip) SIZES;
BENCHMARK(BM_append_detract) SIZES;
BENCHMARK(BM_blurbox_r1) SIZES;
BENCHMARK(BM_blurbox_r5) SIZES;
BENCHMARK(BM_blurbox_r100) SIZES;
BENCHMARK(BM_blurbox_r1000000) SIZES;
BENCHMARK(BM_gaussian_3_5) SIZES;
BENCHMARK(BM_column_blurbox_r1) SIZES;
BENCHMARK(BM_column_blurbox_r5) SIZES;
BENCHMARK(BM_column_blurbox_r100) SIZES;
BENCHMARK(BM_column_gaussian_3_5) SIZES;
BENCHMARK(BM_widen) SIZES;
BENCHMARK(BM_narrow) SIZES;
BENCHMARK_MAIN();
