// pixmill's own processing of a run, without the codec, at 1, 2, 4, 8 and
// all threads: the engine runs a program over the 8192² scan-like picture
// of bench/make_inputs, its rows served from memory as the decoder would
// serve them, to a sink that drops the narrowed rows. Widening, the steps,
// the transpositions and the narrowing run on the workers, as in a run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "command_table.h"
#include "engine.h"
#include "interpreter.h"
#include "plan.h"
#include "scan_picture.h"
#include "thread_counts.h"
#include "worker_pool.h"

namespace {

constexpr size_t side = 8192;

// The picture's rows, in order, as the decoder gives them.
class PictureRows final : public pixmill::GreyRowSource {
 public:
  void read_rows(uint8_t* rows, size_t count) override {
    std::memcpy(rows, scan_picture(side).data() + next_, count * side);
    next_ += count * side;
  }
  void finish() override {}

 private:
  size_t next_ = 0;
};

class DropRows final : public pixmill::GreyRowSink {
 public:
  void put_rows(const uint8_t* rows, size_t) override { benchmark::DoNotOptimize(rows); }
};

pixmill::Program program_of(const char* text) {
  std::vector<char> copy(text, text + std::strlen(text) + 1);
  std::FILE* file = fmemopen(copy.data(), copy.size() - 1, "r");
  pixmill::Program program = pixmill::read_program(file, "benchmark", pixmill::command_table);
  std::fclose(file);
  return program;
}

const char* const programs[] = {
    "threshold 8421504\n", "gaussian 3 5\n", "flip\n",
    "gaussian 3 5\nflip\ngaussian 3 5\nflip\n",  // bench/compare's blur
};

void BM_engine(benchmark::State& state) {
  const char* text = programs[state.range(0)];
  const unsigned threads = static_cast<unsigned>(state.range(1));
  std::string label = text;
  label.pop_back();
  std::replace(label.begin(), label.end(), '\n', ';');
  state.SetLabel(label);
  const pixmill::Program program = program_of(text);
  const pixmill::Plan plan = pixmill::plan_program(program, side, side, UINT64_MAX);
  pixmill::WorkerPool pool(threads);
  scan_picture(side);
  DropRows sink;
  const pixmill::OpenSink open = [&](pixmill::Shape) -> pixmill::GreyRowSink& { return sink; };
  for (auto _ : state) {
    PictureRows rows;
    pixmill::run_plan(plan, program, &rows, open, pool);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * side * side));
}

void engine_arguments(benchmark::internal::Benchmark* b) {
  for (int64_t p = 0; p < int64_t(std::size(programs)); ++p) {
    for (unsigned t : thread_counts()) b->Args({p, t});
  }
  b->ArgNames({"program", "threads"});
}

}  // namespace

BENCHMARK(BM_engine)->Apply(engine_arguments)->Unit(benchmark::kMillisecond)->UseRealTime();
