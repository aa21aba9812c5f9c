// The streaming engine against the whole-image execution of the same
// programs: programs made of the example lines of the command table (so a
// new command is streamed here as soon as it has its row), in every order,
// at band sizes of a few rows and on several threads.
#include "engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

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
  void put_rows(const uint8_t* rows, size_t count) override {
    bytes.insert(bytes.end(), rows, rows + count * shape.xs);
  }
  Shape shape;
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

// How a run is cut up and where its rows come from.
struct Cut {
  unsigned threads;
  size_t band_samples;
  bool from_memory;  // an image of samples in memory, else a decoder of levels
};

Output streamed(const std::vector<uint8_t>& bytes, size_t xs, size_t ys, const Program& program, const Cut& cut,
                const std::function<void(const StageUse&)>& stage_used = nullptr) {
  WorkerPool& pool = pool_of(cut.threads);
  BytesSource decoder(bytes, xs);
  SampleBuffer image(xs * ys);
  widen(bytes.data(), image.data(), xs * ys);
  FirstSource first = &decoder;
  if (cut.from_memory) first = &image;
  CollectingSink sink;
  const OpenSink open = [&](Shape shape) -> GreyRowSink& {
    sink.shape = shape;
    return sink;
  };
  const Plan plan = plan_program(program, xs, ys, UINT64_MAX, cut.from_memory ? Pixels::samples : Pixels::levels);
  EngineSettings settings;
  settings.band_samples = cut.band_samples;
  settings.stage_used = stage_used;
  run_plan(plan, program, first, open, pool, settings);
  if (!cut.from_memory) {
    EXPECT_EQ(decoder.rows_read(), ys);  // every source row is read, used or not
    EXPECT_TRUE(decoder.finished());
  }
  return {sink.shape.xs, sink.shape.ys, sink.bytes};
}

// The program of `text`, its lines looked up in `table`.
Program program_in(const std::string& text, CommandTable table) {
  std::FILE* file = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  Program program = read_program(file, "commands", table);
  std::fclose(file);
  return program;
}

// The example line of every command of `table`.
std::vector<std::string> example_lines(CommandTable table) {
  std::vector<std::string> lines;
  for (const Command& command : table) lines.emplace_back(command.example);
  return lines;
}

// Every program of one, two and three of `lines`, in every order, a line
// also following itself; and longer ones drawn at random (the same ones on
// every run).
std::vector<std::string> programs_of(const std::vector<std::string>& lines, size_t longer) {
  std::vector<std::string> programs{""};
  for (size_t length = 1, from = 0; length <= 3; ++length) {
    const size_t to = programs.size();
    for (size_t i = from; i < to; ++i)
      for (const std::string& line : lines) programs.push_back(programs[i] + line + "\n");
    from = to;
  }
  programs.erase(programs.begin());
  std::mt19937 random(17);
  for (size_t i = 0; i < longer; ++i) {
    std::string text;
    for (size_t n = 4 + random() % 4; n > 0; --n) text += lines[random() % lines.size()] + "\n";
    programs.push_back(text);
  }
  return programs;
}

// Threads, band sizes and sources that cut a small image every way: bands
// of one row, of a few, of a whole image; one thread, several.
constexpr Cut cuts[] = {{1, 1, false}, {3, 7, false}, {4, 12, true}, {2, 131072, true}};

// Runs every program of `lines` (from `table`) streamed and whole on images
// of a few shapes; the command table's examples add and remove 16 and 32
// rows, so some images are taller than that.
void expect_streamed_as_whole(const std::vector<std::string>& lines, CommandTable table, size_t longer) {
  const std::vector<std::string> programs = programs_of(lines, longer);
  for (const auto& [xs, ys] : {std::pair<size_t, size_t>{5, 7}, {3, 40}}) {
    const std::vector<uint8_t> bytes = levels(xs, ys);
    for (const std::string& text : programs) {
      const Program program = program_in(text, table);
      ASSERT_TRUE(program.notices.empty()) << text;
      const Output want = expected(bytes, xs, ys, program);
      for (const Cut& cut : cuts) {
        ASSERT_EQ(streamed(bytes, xs, ys, program, cut), want)
            << xs << "x" << ys << "\n"
            << text << "threads " << cut.threads << ", bands of " << cut.band_samples << " samples"
            << (cut.from_memory ? ", from memory" : ", from a decoder");
      }
    }
  }
}

TEST(Engine, EveryProgramOfTheTablesExamplesStreamsAsTheWholeImageRuns) {
  expect_streamed_as_whole(example_lines(command_table), command_table, 300);
}

// A half turn, which needs the old image's height to place a row, added as
// one row of a table: the engine streams it without knowing it.
template <typename Pixel>
void place_turned(const Pixel* rows, size_t first, size_t count, Shape from, Pixel* image, Shape to) {
  for (size_t y = 0; y < count; ++y) {
    const Pixel* row = rows + y * from.xs;
    std::reverse_copy(row, row + from.xs, image + (to.ys - 1 - (first + y)) * to.xs);
  }
}
const Gather half_turn{[](Shape from) { return from; }, place_turned<int32_t>, place_turned<uint8_t>};

TEST(Engine, AWholeImageCommandNeedsOnlyItsRow) {
  std::vector<Command> table(command_table.begin(), command_table.end());
  table.push_back({.keyword = "turn", .example = "turn", .works = Works::on_whole_image, .gather = &half_turn});
  WorkingImage w = make_image({{1, 2, 3}, {4, 5, 6}});
  run_whole(w, program_in("turn\n", table));
  EXPECT_EQ(rows_of(w), (std::vector<std::vector<int32_t>>{{6, 5, 4}, {3, 2, 1}}));
  expect_streamed_as_whole({"turn", "flip", "mirror", "append 16 16777215", "detract 32", "* 3"}, table, 0);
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
          ASSERT_EQ(streamed(bytes, xs, ys, program, {threads, band, memory}), want)
              << xs << "x" << ys << " threads " << threads << " band " << band;
        }
      }
    }
  }
}

// A stage holds at most a window of bands at once, and the buffers of a
// band whose job was waited for serve the bands after it: however many
// bands a stage has, it allocates no more band buffers than its window.
TEST(Engine, BandBuffersServeTheBandsAfterThem) {
  constexpr size_t xs = 2048, ys = 2048;  // 32 bands of 64 rows a stage
  const std::vector<uint8_t> bytes = levels(xs, ys);
  for (const char* text : {"mirror\n", "flip\n", "* 3\nflip\nmirror\n", "append 16 0\n"}) {
    const Program program = program_of(text);
    for (unsigned threads : {1u, 4u}) {
      for (bool memory : {false, true}) {
        std::vector<StageUse> uses;
        streamed(bytes, xs, ys, program, {threads, default_band_samples, memory},
                 [&](const StageUse& use) { uses.push_back(use); });
        const std::string what = std::string(text) + std::to_string(threads) + " threads";
        size_t buffers = 0;
        for (const StageUse& use : uses) {
          ASSERT_GT(use.bands, use.window) << what;  // else nothing shows
          EXPECT_LE(use.sample_buffers, use.window) << what;
          EXPECT_LE(use.level_buffers, use.window) << what;
          buffers += use.sample_buffers + use.level_buffers;
        }
        EXPECT_GT(buffers, 0u) << what;  // (rows of an image in memory need none)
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
  CollectingSink sink;
  try {
    run_plan(plan, program, &decoder, OpenSink([&](Shape) -> GreyRowSink& {
               opened = true;
               return sink;
             }),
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

TEST(Engine, AFailingStepStopsTheRunWithItsIndex) {
  static const Command failing{.keyword = "fail", .kernel = [](int32_t*, size_t, size_t, const CommandArguments&) {
                                 throw Failure("Out of memory when box blurring.\n");
                               }};
  Program program = program_of("mirror\nflip\n");
  program.steps.push_back({&failing, {0, 0}});
  for (unsigned threads : {1u, 4u}) {
    for (bool to_sink : {true, false}) {
      WorkerPool pool(threads);
      BytesSource decoder(levels(50, 40), 50);
      CollectingSink sink;
      OutputSink to = NoSink{};
      if (to_sink) to = OpenSink([&](Shape) -> GreyRowSink& { return sink; });
      try {
        EngineSettings settings;
        settings.band_samples = 30;
        run_plan(plan_program(program, 50, 40, UINT64_MAX), program, &decoder, to, pool, settings);
        ADD_FAILURE() << "no failure";
      } catch (const StepFailure& f) {
        EXPECT_EQ(f.step, 2u);
        EXPECT_STREQ(f.what(), "Out of memory when box blurring.\n");
      }
    }
  }
}

}  // namespace
}  // namespace pixmill
