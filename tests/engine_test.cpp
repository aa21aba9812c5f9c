// The streaming engine against the whole-image execution of the same
// programs: every mix of row commands, added and removed rows and
// transpositions, in every order, pairs of transpositions streamed without
// them, at band sizes of a few rows and on several threads.
#include "engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "command_table.h"
#include "image_helpers.h"
#include "reference_run.h"
#include "sample_scale.h"

namespace pixmill {
namespace {

// Rows of bytes from memory, as a decoder would give them.
class BytesSource final : public GreyRowSource {
 public:
  BytesSource(std::vector<uint8_t> bytes, size_t xs) : bytes_(std::move(bytes)), xs_(xs) {}
  void read_rows(uint8_t* rows, size_t count) override {
    std::memcpy(rows, bytes_.data() + next_ * xs_, count * xs_);
    next_ += count;
  }
  void finish() override { finished_ = true; }
  size_t rows_read() const { return next_; }
  bool finished() const { return finished_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t xs_, next_ = 0;
  bool finished_ = false;
};

class CollectingSink final : public GreyRowSink {
 public:
  void put_rows(const uint8_t* rows, size_t count) override { bytes.insert(bytes.end(), rows, rows + count * xs); }
  size_t xs = 0, ys = 0;
  std::vector<uint8_t> bytes;
};

struct Output {
  size_t xs = 0, ys = 0;
  std::vector<uint8_t> bytes;
  bool operator==(const Output&) const = default;
};

std::vector<uint8_t> levels(size_t xs, size_t ys) {
  std::vector<uint8_t> bytes(xs * ys);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + i / xs * 11);
  return bytes;
}

Output expected(const std::vector<uint8_t>& bytes, size_t xs, size_t ys, const Program& program) {
  WorkingImage w;
  w.xs = xs;
  w.ys = ys;
  w.image = SampleBuffer(xs * ys);
  widen(bytes.data(), w.image.data(), xs * ys);
  run_whole(w, program);
  Output out{w.xs, w.ys, std::vector<uint8_t>(w.xs * w.ys)};
  narrow(w.image.data(), out.bytes.data(), w.xs * w.ys);
  return out;
}

WorkerPool& pool_of(unsigned threads) {
  static std::map<unsigned, WorkerPool> pools;
  return pools.try_emplace(threads, threads).first->second;
}

Output streamed(const std::vector<uint8_t>& bytes, size_t xs, size_t ys, const Program& program, unsigned threads,
                size_t band_samples, bool from_memory) {
  WorkerPool& pool = pool_of(threads);
  BytesSource decoder(bytes, xs);
  SampleBuffer image(xs * ys);
  widen(bytes.data(), image.data(), xs * ys);
  FirstSource first;
  if (from_memory) {
    first.image = &image;
  } else {
    first.decoder = &decoder;
  }
  CollectingSink sink;
  const Plan plan = plan_program(program, xs, ys, UINT64_MAX);
  run_plan(
      plan, program, first,
      [&](size_t sxs, size_t sys) {
        sink.xs = sxs;
        sink.ys = sys;
        return &sink;
      },
      pool, band_samples);
  if (!from_memory) {
    EXPECT_EQ(decoder.rows_read(), ys);  // every source row is read, used or not
    EXPECT_TRUE(decoder.finished());
  }
  return {sink.xs, sink.ys, sink.bytes};
}

TEST(Engine, EveryOrderOfRowCountTranspositionAndRowCommands) {
  const std::vector<std::string> lines = {"append 3 8421504", "detract 2",    "flip",        "mirror",
                                          "+ 3000000",        "gaussian 2 1", "append 1 -1", "flip"};
  // Every ordered choice of four of the lines (the two flips as well).
  std::vector<std::string> programs;
  for (size_t a = 0; a < lines.size(); ++a)
    for (size_t b = 0; b < lines.size(); ++b)
      for (size_t c = 0; c < lines.size(); ++c)
        for (size_t d = 0; d < lines.size(); ++d) {
          if (a == b || a == c || a == d || b == c || b == d || c == d) continue;
          programs.push_back(lines[a] + "\n" + lines[b] + "\n" + lines[c] + "\n" + lines[d] + "\n");
        }
  const size_t xs = 5, ys = 7;
  const std::vector<uint8_t> bytes = levels(xs, ys);
  for (const std::string& text : programs) {
    const Program program = program_of(text);
    const Output want = expected(bytes, xs, ys, program);
    for (const auto& [threads, band, memory] : {std::tuple{1u, 1u, false}, {3u, 7u, false}, {4u, 12u, true}}) {
      ASSERT_EQ(streamed(bytes, xs, ys, program, threads, band, memory), want)
          << text << "threads " << threads << ", bands of " << band << " samples";
    }
  }
}

TEST(Engine, BandsOfEverySizeAndThreadCounts) {
  const std::string text = "* 3\nappend 40 16777215\nblurbox 2\nflip\nmirror\ndetract 5\nflip\nthreshold 8421504\n";
  const Program program = program_of(text);
  for (const auto& [xs, ys] : {std::pair<size_t, size_t>{1, 1}, {1, 300}, {300, 1}, {17, 33}, {64, 65}}) {
    const std::vector<uint8_t> bytes = levels(xs, ys);
    const Output want = expected(bytes, xs, ys, program);
    for (unsigned threads : {1u, 2u, 8u}) {
      for (size_t band : {1u, 2u, 100u, 131072u}) {
        for (bool memory : {false, true}) {
          ASSERT_EQ(streamed(bytes, xs, ys, program, threads, band, memory), want)
              << xs << "x" << ys << " threads " << threads << " band " << band;
        }
      }
    }
  }
}

// Argument texts for every command of the table but "flip": small ones, and
// for the blurs ones whose window is past the budget of a streamed span, so
// that the span is gathered instead.
std::vector<std::string> lines_of_every_command() {
  static const std::map<std::string_view, std::vector<std::string>> arguments = {
      {"clip", {""}},
      {"threshold", {"8421504"}},
      {"*", {"3"}},
      {"+", {"-3000000"}},
      {"/", {"-3"}},
      {">>", {"2"}},
      {"<<", {"3"}},
      {"mirror", {""}},
      {"append", {"2 8421504", "0 5"}},
      {"detract", {"1", "9"}},
      {"blurbox", {"1", "2", "200"}},
      {"gaussian", {"3 2", "2 0", "100 1"}},
  };
  std::vector<std::string> lines;
  for (const Command& row : command_table) {
    if (row.keyword == "flip") continue;
    const auto it = arguments.find(row.keyword);
    EXPECT_NE(it, arguments.end()) << "no arguments to test \"" << row.keyword << "\" with";
    if (it == arguments.end()) continue;
    for (const std::string& a : it->second) lines.push_back(std::string(row.keyword) + (a.empty() ? "" : " " + a));
  }
  return lines;
}

struct RunSettings {
  unsigned threads;
  size_t band_samples;
  bool from_memory;
};

constexpr RunSettings settings[] = {{1, 1, false}, {3, 7, false}, {4, 12, true}, {8, 131072, false}};

// Every ordered pair of commands with a pair of flips around both, around
// the second and around the first: streamed spans (or, past the budget or
// around "mirror", gathered ones) with steps before and after them.
TEST(Engine, EveryPairOfCommandsInAndAroundFlipPairs) {
  const std::vector<std::string> lines = lines_of_every_command();
  const size_t xs = 5, ys = 7;
  const std::vector<uint8_t> bytes = levels(xs, ys);
  for (const std::string& a : lines) {
    for (const std::string& b : lines) {
      for (const std::string& text :
           {"flip\n" + a + "\n" + b + "\nflip\n", a + "\nflip\n" + b + "\nflip\n", "flip\n" + a + "\nflip\n" + b + "\n",
            "flip\n" + a + "\nflip\nflip\n" + b + "\nflip\n"}) {
        const Program program = program_of(text);
        const Output want = expected(bytes, xs, ys, program);
        for (const RunSettings& run : settings) {
          ASSERT_EQ(streamed(bytes, xs, ys, program, run.threads, run.band_samples, run.from_memory), want)
              << text << "threads " << run.threads << ", bands of " << run.band_samples << " samples";
        }
      }
    }
  }
}

// Which flip pairs stream: only those whose commands can all run without
// the transpositions and whose blurs fit the window budget; a stage streams
// one pair, and a pair after it in the same stage is gathered.
TEST(Engine, SpansStreamOnlyWhenTheirCommandsCan) {
  struct Case {
    const char* text;
    bool streams;
  };
  const Case cases[] = {
      {"gaussian 3 5\nflip\ngaussian 3 5\nflip\n", true},
      {"flip\n+ 5\nthreshold 100\nappend 4 0\ndetract 2\nflip\nclip\n", true},
      {"flip\nblurbox 127\nflip\n", true},    // 255 rows
      {"flip\nblurbox 128\nflip\n", false},   // 257 rows
      {"flip\ngaussian 85 1\nflip\n", true},  // 255 rows
      {"flip\ngaussian 86 1\nflip\n", false},
      {"flip\ngaussian 2147483647 2147483647\nflip\n", false},
      {"flip\nblurbox 2147483647\nflip\n", false},
      {"flip\ngaussian 2147483647 0\nflip\n", true},  // no pass at all
      {"flip\nmirror\nflip\n", false},
      {"flip\nblurbox 2\n", false},                   // an odd flip
      {"flip\nblurbox 2\nflip\nappend 1 0\n", true},  // rows added after the span
      {"flip\nblurbox 2\nflip\nmirror\nflip\n", true},
  };
  for (const Case& c : cases) {
    const Program program = program_of(c.text);
    const Plan plan = plan_program(program, 40, 30, UINT64_MAX);
    EXPECT_EQ(plan.stages.front().span.has_value(), c.streams) << c.text;
  }
  // The users' blur in both directions holds no image.
  std::FILE* file = std::fopen(SOURCE_DIR "/examples/soft-blur.cmd", "r");
  ASSERT_TRUE(file);
  const Program soft_blur = read_program(file, "soft-blur.cmd", command_table);
  std::fclose(file);
  const Plan plan = plan_program(soft_blur, 192, 128, UINT64_MAX);
  ASSERT_EQ(plan.stages.size(), 1u);
  EXPECT_TRUE(plan.stages.front().span);
}

// The rows the passes hold must fit in memory as an image would: where
// they would not, the span is gathered, and the run is as it was.
TEST(Engine, ASpanWhoseWindowWouldNotFitIsGathered) {
  const size_t xs = 40, ys = 30, image = xs * ys * 4;
  EXPECT_TRUE(plan_program(program_of("flip\nblurbox 1\nflip\n"), xs, ys, image).stages.front().span);
  // 30 rows of quotients (not 201: the image has 30), a sum and a row.
  EXPECT_FALSE(plan_program(program_of("flip\nblurbox 100\nflip\n"), xs, ys, image).stages.front().span);
  EXPECT_TRUE(plan_program(program_of("flip\nblurbox 100\nflip\n"), xs, ys, xs * 32 * 4).stages.front().span);
}

// Programs of random commands (flips among them) on images of random
// shapes, some wide enough to be cut into strips of columns.
TEST(Engine, RandomProgramsMatchTheWholeImageRun) {
  const std::vector<std::string> lines = lines_of_every_command();
  uint32_t state = 2024;
  auto next = [&] { return state = state * 1664525u + 1013904223u; };
  for (int trial = 0; trial < 800; ++trial) {
    std::string text;
    const size_t count = 1 + next() % 8;
    for (size_t i = 0; i < count; ++i)
      text += (next() % 3 == 0 ? std::string("flip") : lines[next() % lines.size()]) + "\n";
    const size_t xs = 1 + next() % (trial % 5 == 0 ? 1100 : 24), ys = 1 + next() % 24;
    const Program program = program_of(text);
    const std::vector<uint8_t> bytes = levels(xs, ys);
    const Output want = expected(bytes, xs, ys, program);
    const RunSettings& run = settings[next() % std::size(settings)];
    ASSERT_EQ(streamed(bytes, xs, ys, program, run.threads, run.band_samples, run.from_memory), want)
        << text << xs << "x" << ys << " threads " << run.threads << ", bands of " << run.band_samples << " samples";
  }
}

// Spans over rows wide enough for several strips, on many threads: with a
// blur first, which reads the rows where they are, and with a step first;
// into the writer and into a gathered image of samples or of levels.
TEST(Engine, SpansCutIntoStripsOfColumns) {
  for (const char* text : {"* 7\nflip\n<< 2\ngaussian 3 2\nappend 300 16777215\nblurbox 1\ndetract 5\nflip\n+ 9\n",
                           "flip\ngaussian 3 2\ndetract 400\n* 5\nflip\n", "flip\nblurbox 3\nflip\nflip\n",
                           "flip\nblurbox 3\nflip\nthreshold 8421504\nflip\n",
                           "flip\ngaussian 2 1\nflip\ndetract 2\nappend 7 5\n* 3\nappend 1 -9\nflip\n"}) {
    const Program program = program_of(text);
    ASSERT_TRUE(plan_program(program, 1000, 90, UINT64_MAX).stages.front().span) << text;
    for (const auto& [xs, ys] : {std::pair<size_t, size_t>{1000, 90}, {980, 7}, {2049, 3}, {600, 1}}) {
      const std::vector<uint8_t> bytes = levels(xs, ys);
      const Output want = expected(bytes, xs, ys, program);
      for (const RunSettings& run : settings) {
        ASSERT_EQ(streamed(bytes, xs, ys, program, run.threads, run.band_samples, run.from_memory), want)
            << text << xs << "x" << ys << " threads " << run.threads << ", bands of " << run.band_samples << " samples";
      }
    }
  }
}

TEST(Engine, AnImageTooLargeStopsBeforeItsStepAndWritesNothing) {
  const Program program = program_of("mirror\nappend 2147483647 0\nflip\n");
  const Plan plan = plan_program(program, 3, 2, UINT64_MAX);
  ASSERT_TRUE(plan.failed_step);
  EXPECT_EQ(*plan.failed_step, 1u);
  EXPECT_EQ(plan.failure, "Out of memory when appending lines to the image.\n");
  WorkerPool pool(2);
  BytesSource decoder(levels(3, 2), 3);
  bool opened = false;
  try {
    run_plan(
        plan, program, {&decoder, nullptr},
        [&](size_t, size_t) -> GreyRowSink* {
          opened = true;
          return nullptr;
        },
        pool);
    ADD_FAILURE() << "no failure";
  } catch (const StepFailure& f) {
    EXPECT_EQ(f.step, 1u);
    EXPECT_STREQ(f.what(), "Out of memory when appending lines to the image.\n");
  }
  EXPECT_FALSE(opened);
  EXPECT_TRUE(decoder.finished());  // the source was still read to its end
  // The image must fit: 3 × 5 samples of 4 bytes.
  const Program three = program_of("append 3 0\n");
  EXPECT_FALSE(plan_program(three, 3, 2, 3 * 5 * 4).failed_step);
  EXPECT_TRUE(plan_program(three, 3, 2, 3 * 5 * 4 - 1).failed_step);
}

// Rows added after a streamed span that would not fit: the run stops
// there, after reading the whole source, and writes nothing.
TEST(Engine, RowsThatCannotBeAddedAfterASpanStopTheRun) {
  const Program program = program_of("flip\nblurbox 1\nflip\nappend 2147483647 0\n");
  const Plan plan = plan_program(program, 300, 20, UINT64_MAX);
  ASSERT_TRUE(plan.stages.front().span);
  ASSERT_TRUE(plan.failed_step);
  for (unsigned threads : {1u, 4u}) {
    BytesSource decoder(levels(300, 20), 300);
    try {
      run_plan(
          plan, program, {&decoder, nullptr}, [&](size_t, size_t) -> GreyRowSink* { return nullptr; }, pool_of(threads),
          300);
      ADD_FAILURE() << "no failure";
    } catch (const StepFailure& f) {
      EXPECT_EQ(f.step, 3u);
      EXPECT_STREQ(f.what(), "Out of memory when appending lines to the image.\n");
    }
    EXPECT_TRUE(decoder.finished());
  }
}

TEST(Engine, AFailingStepStopsTheRunWithItsIndex) {
  static const Command failing{.keyword = "fail", .kernel = [](int32_t*, size_t, size_t, const CommandArguments&) {
                                 throw Failure("Out of memory when box blurring.\n");
                               }};
  Program program = program_of("mirror\nflip\n");
  program.steps.push_back({&failing, {0, 0}});
  for (unsigned threads : {1u, 4u}) {
    WorkerPool pool(threads);
    BytesSource decoder(levels(50, 40), 50);
    CollectingSink sink;
    try {
      run_plan(
          plan_program(program, 50, 40, UINT64_MAX), program, {&decoder, nullptr},
          [&](size_t, size_t) { return &sink; }, pool, 30);
      ADD_FAILURE() << "no failure";
    } catch (const StepFailure& f) {
      EXPECT_EQ(f.step, 2u);
      EXPECT_STREQ(f.what(), "Out of memory when box blurring.\n");
    }
  }
}

}  // namespace
}  // namespace pixmill
