// Running out of memory anywhere: each allocation of a run fails in turn
// (one alone, and every one from it on), through an allocator preloaded
// into the program (tests/failing_allocator.c). Every such run must end
// with status 0 and the complete output, or status 1, one line and the old
// output byte for byte; never a hang, a crash or a temporary file left.
//
// PIXMILL_ALLOCATION_SWEEP=all tries every allocation; by default every
// third one from the tenth on (the first ten always), to keep the suite
// quick.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "png_bytes.h"
#include "support.h"

namespace {

enum class Failing { one, every_from };

const char* variable_of(Failing mode) {
  return mode == Failing::one ? "FAILING_ALLOCATION" : "FAILING_ALLOCATIONS_FROM";
}

// Sets the environment that the programs a test runs inherit, for as long
// as it lives.
class ChildEnvironment {
 public:
  ChildEnvironment(std::map<std::string, std::string> variables) : variables_(std::move(variables)) {
    for (const auto& [name, value] : variables_) setenv(name.c_str(), value.c_str(), 1);
  }
  ~ChildEnvironment() {
    for (const auto& [name, value] : variables_) unsetenv(name.c_str());
  }
  ChildEnvironment(const ChildEnvironment&) = delete;
  ChildEnvironment& operator=(const ChildEnvironment&) = delete;

 private:
  std::map<std::string, std::string> variables_;
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0, end; at < text.size(); at = end + 1) {
    end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
  }
  return lines;
}

bool whole_lines(const std::string& text) { return text.empty() || text.back() == '\n'; }

struct AllocationFailure : ::testing::Test {
  TempDir dir;
  std::string threads = "4";
  std::set<std::string> lines_seen;

  void SetUp() override {
    if (under_sanitizer) GTEST_SKIP() << "a sanitizer replaces the allocator";
    if (std::getenv("PIXMILL_TEST_WRAPPER")) GTEST_SKIP() << "the wrapper replaces the allocator";
  }
  void TearDown() override {
    for (const std::string& line : lines_seen) std::printf("  seen: %s\n", line.c_str());
  }

  RunResult run(const std::string& program, const std::vector<std::string>& args,
                std::map<std::string, std::string> variables) {
    variables["LD_PRELOAD"] = FAILING_ALLOCATOR;
    variables["PIXMILL_THREADS"] = threads;
    ChildEnvironment environment(std::move(variables));
    RunOptions options;
    options.cwd = dir.path();
    options.time_limit = std::chrono::seconds(30);  // a hang fails the test
    return run_program(program, args, options);
  }

  // The allocations a run makes when none fails.
  unsigned long allocations(const std::string& program, const std::vector<std::string>& args) {
    const std::string count = dir / "count";
    RunResult r = run(program, args, {{"COUNTED_ALLOCATIONS", count}});
    EXPECT_EQ(r.status, 0) << r.err;
    const unsigned long made = std::strtoul(read_file(count).c_str(), nullptr, 10);
    std::remove(count.c_str());
    EXPECT_GT(made, 0u);
    return made;
  }

  // The allocations to fail: all up to `made` and a few more (a threaded
  // run makes a few more or fewer each time), or a sample of them.
  static std::vector<unsigned long> sweep(unsigned long made) {
    const char* setting = std::getenv("PIXMILL_ALLOCATION_SWEEP");
    const bool all = setting && std::string(setting) == "all";
    std::vector<unsigned long> numbers;
    for (unsigned long n = 1; n <= made + 8; ++n) {
      if (all || n <= 10 || n % 3 == 0) numbers.push_back(n);
    }
    return numbers;
  }

  // Every allocation of a 512² run of `commands` on 4 threads failing in
  // turn.
  void expect_sound_runs_of(const std::string& commands);

  void expect_clean_directory(const std::set<std::string>& names, const std::string& where) {
    std::vector<std::string> entries = dir.entries();
    EXPECT_EQ(std::set<std::string>(entries.begin(), entries.end()), names) << where;
  }
};

// Bands through the steps and the output; and bands through a column span,
// its strips of columns and the steps after it.
TEST_F(AllocationFailure, ThreadedRunEndsWithItsOutputOrOneLineAndTheOldOne) {
  for (const char* commands : {"clip\nmirror\n", "* 3\nflip\ngaussian 3 2\nflip\nmirror\n"}) {
    expect_sound_runs_of(commands);
  }
}

void AllocationFailure::expect_sound_runs_of(const std::string& commands) {
  write_file(dir / "in.png", noisy_grey(512, 512));
  write_file(dir / "cmd", commands);
  const std::vector<std::string> args = {"in.png", "cmd", "out.png"};
  ASSERT_EQ(run_program(pixmill_bin(), {dir / "in.png", dir / "cmd", dir / "expected"}).status, 0);
  const std::string expected = read_file(dir / "expected"), old = "the previous result\n";
  std::remove((dir / "expected").c_str());
  const unsigned long made = allocations(pixmill_bin(), args);
  for (Failing mode : {Failing::one, Failing::every_from}) {
    for (unsigned long n : sweep(made)) {
      const std::string where = commands + std::string(variable_of(mode)) + "=" + std::to_string(n);
      write_file(dir / "out.png", old);
      RunResult r = run(pixmill_bin(), args, {{variable_of(mode), std::to_string(n)}});
      ASSERT_TRUE(r.status == 0 || r.status == 1) << where << ": status " << r.status << ", " << r.err;
      EXPECT_TRUE(whole_lines(r.err)) << where << ": " << r.err;
      if (r.status == 0) {
        EXPECT_EQ(r.err, "") << where;
        EXPECT_TRUE(read_file(dir / "out.png") == expected) << where << ": not the complete output";
      } else {
        EXPECT_EQ(lines_of(r.err).size(), 1u) << where << ": " << r.err;
        EXPECT_EQ(read_file(dir / "out.png"), old) << where;
        lines_seen.insert(r.err.substr(0, r.err.size() - 1));
      }
      expect_clean_directory({"cmd", "in.png", "out.png"}, where);
    }
  }
}

TEST_F(AllocationFailure, BatchReportsEveryInputThatFailsAndNoOther) {
  mkdir((dir / "in").c_str(), 0755);
  mkdir((dir / "out").c_str(), 0755);
  write_file(dir / "cmd", std::string("mirror\n"));
  std::vector<std::string> args = {"--batch", "cmd", "out"}, names;
  std::map<std::string, std::string> expected;
  for (int i = 0; i < 6; ++i) {
    const std::string name = "f" + std::to_string(i) + ".png";
    write_file(dir / ("in/" + name), i % 2 ? noisy_grey(300, 200 + 40 * i) : grey_file(9 + i, 7));
    ASSERT_EQ(run_program(pixmill_bin(), {dir / ("in/" + name), dir / "cmd", dir / "expected"}).status, 0);
    expected[name] = read_file(dir / "expected");
    std::remove((dir / "expected").c_str());
    args.push_back("in/" + name);
    names.push_back(name);
  }
  const unsigned long made = allocations(pixmill_bin(), args);
  const std::set<std::string> all_names(names.begin(), names.end());
  for (Failing mode : {Failing::one, Failing::every_from}) {
    for (unsigned long n : sweep(made)) {
      const std::string where = std::string(variable_of(mode)) + "=" + std::to_string(n);
      for (const std::string& name : names) write_file(dir / ("out/" + name), "old " + name);
      RunResult r = run(pixmill_bin(), args, {{variable_of(mode), std::to_string(n)}});
      ASSERT_TRUE(r.status == 0 || r.status == 1) << where << ": status " << r.status << ", " << r.err;
      EXPECT_TRUE(whole_lines(r.err)) << where << ": " << r.err;
      const std::vector<std::string> lines = lines_of(r.err);
      size_t kept = 0;
      for (const std::string& name : names) {
        const std::string got = read_file(dir / ("out/" + name));
        const bool old = got == "old " + name;
        kept += old;
        EXPECT_TRUE(old || got == expected[name]) << where << ": " << name << " neither old nor complete";
      }
      // One line for each input that kept its old output, or one for the
      // whole batch when it failed before any input; when memory runs out
      // for good, one more may end the batch.
      EXPECT_EQ(r.status, lines.empty() ? 0 : 1) << where << ": " << r.err;
      if (mode == Failing::one) {
        EXPECT_TRUE(lines.size() == kept || (lines.size() == 1 && kept == names.size()))
            << where << ": " << kept << " old outputs, lines:\n"
            << r.err;
      } else {
        EXPECT_TRUE(kept == 0 ? lines.empty() : lines.size() >= 1 && lines.size() <= kept + 1)
            << where << ": " << kept << " old outputs, lines:\n"
            << r.err;
      }
      for (const std::string& line : lines) lines_seen.insert(line);
      std::vector<std::string> entries = TempDir::entries_of(dir / "out");
      EXPECT_EQ(std::set<std::string>(entries.begin(), entries.end()), all_names) << where;
    }
  }
}

TEST_F(AllocationFailure, GeneratorEndsWithItsTableOrOneLineAndTheOldOne) {
  std::vector<std::vector<uint8_t>> rows(40, std::vector<uint8_t>(24));
  for (size_t y = 0; y < rows.size(); ++y)
    for (size_t x = 0; x < rows[y].size(); ++x) rows[y][x] = (x + y) % 3 ? 0 : 255;
  write_file(dir / "ptrglyph.png", encode_fixture(grey8(rows)));
  ASSERT_EQ(run_program(ptrglyph_bin(), {}, dir.path()).status, 0);
  const std::string expected = read_file(dir / "ptrglyph.inc"), old = "old table\n";
  const unsigned long made = allocations(ptrglyph_bin(), {});
  for (Failing mode : {Failing::one, Failing::every_from}) {
    for (unsigned long n : sweep(made)) {
      const std::string where = std::string(variable_of(mode)) + "=" + std::to_string(n);
      write_file(dir / "ptrglyph.inc", old);
      RunResult r = run(ptrglyph_bin(), {}, {{variable_of(mode), std::to_string(n)}});
      ASSERT_TRUE(r.status == 0 || r.status == 1) << where << ": status " << r.status << ", " << r.err;
      if (r.status == 0) {
        EXPECT_EQ(r.err, "") << where;
        EXPECT_EQ(read_file(dir / "ptrglyph.inc"), expected) << where;
      } else {
        EXPECT_TRUE(whole_lines(r.err) && lines_of(r.err).size() == 1) << where << ": " << r.err;
        EXPECT_EQ(read_file(dir / "ptrglyph.inc"), old) << where;
        lines_seen.insert(r.err.substr(0, r.err.size() - 1));
      }
      expect_clean_directory({"ptrglyph.inc", "ptrglyph.png"}, where);
    }
  }
}

}  // namespace

// Address space too small to run in, from too small for the loader up to
// enough: each program either cannot be loaded (127, the loader's line),
// ends with its out-of-memory line (or the line of a decoder that ran short)
// and status 1, or runs; never an abort.
TEST_F(AllocationFailure, TooLittleAddressSpaceGivesTheOutOfMemoryLine) {
  write_file(dir / "ptrglyph.png", grey_file(24, 40));
  write_file(dir / "in.png", noisy_grey(512, 512));
  struct Program {
    std::string path;
    std::vector<std::string> args;
    std::string out_of_memory;
    // How a failure to read the input begins, when the decoder is the one
    // that runs short (its own words then say so), if the program has one.
    std::string read_failure;
  } programs[] = {
      {ptrglyph_bin(), {}, "Not enough memory\n", ""},
      {pixmill_bin(), {"in.png", "", "out.png"}, "Out of memory.\n", "Can't read input file in.png: "},
  };
  auto short_of_memory = [](const Program& program, const std::string& err) {
    if (err == program.out_of_memory) return true;
    return !program.read_failure.empty() && err.starts_with(program.read_failure) &&
           err.find("memory") != std::string::npos && lines_of(err).size() == 1 && whole_lines(err);
  };
  for (const Program& program : programs) {
    std::set<int> statuses;
    for (long kib = 3000; kib <= 8000; kib += 50) {
      RunOptions options;
      options.cwd = dir.path();
      options.address_space_limit = kib << 10;
      RunResult r = run_program(program.path, program.args, options);
      statuses.insert(r.status);
      if (r.status == 1) {
        EXPECT_TRUE(short_of_memory(program, r.err)) << program.path << " in " << kib << " KiB: " << r.err;
      } else if (r.status == 0) {
        EXPECT_EQ(r.err, "") << program.path << " in " << kib << " KiB";
      } else {
        EXPECT_EQ(r.status, 127) << program.path << " in " << kib << " KiB: " << r.err;
      }
      for (const std::string& name : dir.entries()) EXPECT_NE(name[0], '.') << name << " left";
      std::remove((dir / "out.png").c_str());
      std::remove((dir / "ptrglyph.inc").c_str());
    }
    EXPECT_TRUE(statuses.count(1)) << program.path << ": never short of memory once loaded";
  }
}
