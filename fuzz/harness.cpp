#include "harness.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "arrow.h"
#include "blur.h"
#include "command_table.h"
#include "failure.h"
#include "geometry.h"
#include "input_file.h"
#include "interpreter.h"
#include "reader.h"
#include "writer.h"

using namespace pixmill;

namespace {

constexpr uint64_t memory_cap = 64u << 20;  // bytes of working memory per input
constexpr size_t sample_cap = 1u << 16;     // samples the command harness allows
constexpr int32_t pass_cap = 64;            // blur passes per "gaussian" line

Stream open_bytes(const uint8_t* data, size_t size) {
  return Stream(size ? fmemopen(const_cast<uint8_t*>(data), size, "r") : nullptr);
}

Stream open_null_output() { return Stream(std::fopen("/dev/null", "w")); }

// The real rows, with "append" and "gaussian" held to sizes a fuzzer can run.
std::vector<CommandRow> capped_rows() {
  std::vector<CommandRow> rows(command_table.begin(), command_table.end());
  for (CommandRow& row : rows) {
    if (row.keyword == "append") {
      row.action.run = [](WorkingImage& w, const CommandArguments& a) {
        const int64_t room = static_cast<int64_t>(sample_cap / w.xs) - static_cast<int64_t>(w.ys);
        append(w, static_cast<int32_t>(std::min<int64_t>(a[0], std::max<int64_t>(room, 0))), a[1]);
      };
    } else if (row.keyword == "gaussian") {
      row.action.run = [](WorkingImage& w, const CommandArguments& a) { gaussian(w, std::min(a[0], pass_cap), a[1]); };
    }
  }
  return rows;
}

}  // namespace

void fuzz_reader_input(const uint8_t* data, size_t size) {
  Stream in = open_bytes(data, size);
  Stream out = open_null_output();
  if (!in || !out) return;
  ReadOptions options;
  options.memory_limit = memory_cap;
  try {
    WorkingImage working = decode_png(in.get(), "input", options);
    encode_png(working, out.get(), "output");
  } catch (const Failure&) {
  }
}

void fuzz_command_input(const uint8_t* data, size_t size) {
  static const std::vector<CommandRow> rows = capped_rows();
  WorkingImage working;
  working.xs = 7;
  working.ys = 5;
  working.image = SampleBuffer(35);
  for (size_t i = 0; i < 35; ++i) working.image[i] = static_cast<int32_t>((i * 2654435761u) ^ (i << 20));
  Stream in = open_bytes(data, size);
  Stream diagnostics = open_null_output();
  if (!in || !diagnostics) return;
  try {
    process_commands(working, in.get(), diagnostics.get(), rows);
  } catch (const Failure&) {
  }
  if (working.image.size() != working.xs * working.ys || working.xs == 0 || working.ys == 0) __builtin_trap();
}

void fuzz_arrow_input(const uint8_t* data, size_t size) {
  // Skip headers whose interlaced picture would exceed the memory cap.
  if (size >= 24) {
    uint64_t w = (uint64_t{data[16]} << 24) | (data[17] << 16) | (data[18] << 8) | data[19];
    uint64_t h = (uint64_t{data[20]} << 24) | (data[21] << 16) | (data[22] << 8) | data[23];
    if (w * h * 8 > memory_cap) return;
  }
  Stream in = open_bytes(data, size);
  Stream out = open_null_output();
  if (!in || !out) return;
  ArrowBuild build{"arrow", "input", "output", ""};
  try {
    write_arrow_table(in.get(), out.get(), build);
  } catch (const Failure&) {
  }
}
