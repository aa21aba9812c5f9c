#include "harness.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "arrow.h"
#include "blur.h"
#include "command_table.h"
#include "engine.h"
#include "failure.h"
#include "input_file.h"
#include "interpreter.h"
#include "output.h"
#include "plan.h"
#include "png_reader.h"
#include "png_writer.h"
#include "worker_pool.h"

using namespace pixmill;

namespace {

constexpr uint64_t memory_cap = 64u << 20;  // bytes of working memory per input
constexpr size_t sample_cap = 1u << 16;     // samples the command harness allows
constexpr int32_t pass_cap = 64;            // blur passes per "gaussian" line

Stream open_bytes(const uint8_t* data, size_t size) {
  return Stream(size ? fmemopen(const_cast<uint8_t*>(data), size, "r") : nullptr);
}

FuzzOutcome refusal(const Failure& failure, std::vector<std::string> reports = {}) {
  reports.emplace_back(failure.what());
  return {FuzzOutcome::refused, std::move(reports)};
}

// The real commands, with "gaussian" held to a number of passes a fuzzer
// can run; "append" is held by the memory limit of the plan.
std::vector<Command> capped_commands() {
  std::vector<Command> commands(command_table.begin(), command_table.end());
  for (Command& command : commands) {
    if (command.keyword == "gaussian") {
      command.kernel = [](int32_t* r, size_t xs, size_t n, const CommandArguments& a) {
        gaussian(r, xs, n, std::min(a[0], pass_cap), a[1]);
      };
    }
  }
  return commands;
}

WorkerPool& pool() {
  static WorkerPool workers(thread_count_from_environment());
  return workers;
}

class CheckingSink final : public GreyRowSink {
 public:
  explicit CheckingSink(std::FILE* output) : output_(output) {}
  void put_rows(const uint8_t* levels, size_t count) override {
    std::fwrite(levels, xs, count, output_);
    rows += count;
  }
  size_t xs = 0, rows = 0;

 private:
  std::FILE* output_;
};

}  // namespace

std::FILE* discarded_output() {
  static std::FILE* const null = std::fopen("/dev/null", "w");
  return null;
}

FuzzOutcome fuzz_reader_input(const uint8_t* data, size_t size, std::FILE* output) {
  Stream in = open_bytes(data, size);
  if (!in || !output) return {FuzzOutcome::skipped, {}};
  ReadOptions options;
  options.memory_limit = memory_cap;
  try {
    PngReader reader(in.get(), "input", options, pool());
    const Program program;
    const Pixels pixels = reader.interlaced() ? Pixels::samples : Pixels::levels;
    const Plan plan = plan_program(program, reader.xs(), reader.ys(), memory_cap, pixels);
    SampleBuffer image;
    FirstSource first = &reader;
    if (reader.interlaced()) {
      image = reader.read_image();
      first = &image;
    }
    std::optional<PngWriter> writer;
    const OpenSink open = [&](Shape shape) -> GreyRowSink& {
      return writer.emplace(output, "output", shape.xs, shape.ys, pool());
    };
    run_plan(plan, program, first, open, pool());
    writer->finish();
  } catch (const Failure& failure) {
    return refusal(failure);
  }
  return {};
}

FuzzOutcome fuzz_command_input(const uint8_t* data, size_t size, std::FILE* output) {
  static const std::vector<Command> commands = capped_commands();
  constexpr size_t xs = 7, ys = 5;
  SampleBuffer image(xs * ys);
  for (size_t i = 0; i < xs * ys; ++i) image[i] = static_cast<int32_t>((i * 2654435761u) ^ (i << 20));
  Stream in = open_bytes(data, size);
  if (!in || !output) return {FuzzOutcome::skipped, {}};
  const Program program = read_program(in.get(), "commands", commands);
  std::vector<std::string> reports;
  program.notices.for_each([&](const Notice& notice) {
    reports.push_back(notice_report(program, notice));
    return true;
  });
  const Plan plan = plan_program(program, xs, ys, working_memory(sample_cap, 1), Pixels::samples);
  CheckingSink sink(output);
  try {
    const OpenSink open = [&](Shape shape) -> GreyRowSink& {
      sink.xs = shape.xs;
      return sink;
    };
    EngineSettings settings;
    settings.band_samples = 16;
    run_plan(plan, program, &image, open, pool(), settings);
  } catch (const Failure& failure) {
    return refusal(failure, std::move(reports));
  }
  if (plan.xs == 0 || plan.ys == 0 || sink.xs != plan.xs || sink.rows != plan.ys) __builtin_trap();
  return {FuzzOutcome::went_through, std::move(reports)};
}

FuzzOutcome fuzz_arrow_input(const uint8_t* data, size_t size, std::FILE* output) {
  // Skip headers whose interlaced picture would exceed the memory cap.
  if (size >= 24) {
    uint64_t w = (uint64_t{data[16]} << 24) | (data[17] << 16) | (data[18] << 8) | data[19];
    uint64_t h = (uint64_t{data[20]} << 24) | (data[21] << 16) | (data[22] << 8) | data[23];
    if (w * h * 8 > memory_cap) return {FuzzOutcome::skipped, {}};
  }
  Stream in = open_bytes(data, size);
  if (!in || !output) return {FuzzOutcome::skipped, {}};
  ArrowBuild build{"arrow", "input", "output", ""};
  try {
    write_arrow_table(in.get(), output, build);
  } catch (const Failure& failure) {
    return refusal(failure);
  }
  return {};
}

namespace {

// One decode of a fuzz input: its refusal line, or the levels of its rows.
struct DecodeOutcome {
  FuzzOutcome::Ending ending = FuzzOutcome::went_through;
  std::string refusal;
  std::vector<uint8_t> levels;
  bool operator==(const DecodeOutcome&) const = default;
};

DecodeOutcome decode_outcome(const uint8_t* data, size_t size, bool libpng_image_data) {
  DecodeOutcome outcome;
  Stream in = open_bytes(data, size);
  if (!in) return {FuzzOutcome::skipped, "", {}};
  ReadOptions options;
  options.memory_limit = memory_cap;
  options.libpng_image_data = libpng_image_data;
  options.smallest_direct_image = 0;  // fuzz inputs are small
  try {
    PngReader reader(in.get(), "input", options, pool());
    if (reader.interlaced()) return {FuzzOutcome::skipped, "", {}};  // libpng's in both
    outcome.levels.resize(reader.xs() * reader.ys());
    reader.read_rows(outcome.levels.data(), reader.ys());
    reader.finish();
  } catch (const Failure& failure) {
    return {FuzzOutcome::refused, failure.what(), {}};
  }
  return outcome;
}

}  // namespace

FuzzOutcome fuzz_decode_input(const uint8_t* data, size_t size, std::FILE* output) {
  if (!output) return {FuzzOutcome::skipped, {}};
  const DecodeOutcome pixmill = decode_outcome(data, size, false);
  if (!(pixmill == decode_outcome(data, size, true))) __builtin_trap();
  if (pixmill.ending == FuzzOutcome::refused) return {FuzzOutcome::refused, {pixmill.refusal}};
  if (pixmill.ending == FuzzOutcome::went_through) {
    std::fwrite(pixmill.levels.data(), 1, pixmill.levels.size(), output);
  }
  return {pixmill.ending, {}};
}
