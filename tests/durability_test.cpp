// Durability of every output: its temporary file is flushed to disk before
// the rename that puts it in place, and the directory after it, so that a
// power loss leaves either the old file or the complete new one. Seen from
// outside, as the system calls of the programs under strace.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "png_bytes.h"
#include "support.h"

namespace {

// One call that strace saw: a flush (fsync or fdatasync) of `path`, or a
// rename of `path` to `target`. Calls are in the order they started.
struct Call {
  enum Kind { flush, rename } kind;
  std::string path, target;
  bool succeeded = false;
};

// `5</tmp/dir/.out.png.Ab12Cd>` -> "/tmp/dir/.out.png.Ab12Cd" (strace -y).
std::string descriptor_path(const std::string& text) {
  const size_t open = text.find('<'), close = text.rfind('>');
  return open == std::string::npos || close == std::string::npos || close < open
             ? ""
             : text.substr(open + 1, close - open - 1);
}

// `"name"` -> name.
std::string unquoted(std::string text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '"')) text.erase(0, 1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '"')) text.pop_back();
  return text;
}

std::vector<std::string> split_arguments(const std::string& text) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, ',');) parts.push_back(part);
  return parts;
}

// The flushes and renames of a log of `strace -f -y -qq` (lines "PID
// call(...) = result", a call interrupted by another thread's in two lines:
// "PID call(... <unfinished ...>" and "PID <... call resumed>...) = result").
std::vector<Call> traced_calls(const std::string& log, const std::string& cwd) {
  std::vector<Call> calls;
  std::vector<std::pair<std::string, size_t>> unfinished;  // pid, call
  std::stringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    const std::string pid = line.substr(0, space);
    std::string text = line.substr(line.find_first_not_of(' ', space));
    const bool ok = text.size() >= 4 && text.compare(text.size() - 4, 4, " = 0") == 0;
    if (text.rfind("<... ", 0) == 0) {
      for (auto it = unfinished.begin(); it != unfinished.end(); ++it) {
        if (it->first != pid) continue;
        calls[it->second].succeeded = ok;
        unfinished.erase(it);
        break;
      }
      continue;
    }
    const size_t paren = text.find('(');
    if (paren == std::string::npos) continue;
    const std::string name = text.substr(0, paren);
    const size_t end = text.find(") = ");
    const std::string args =
        text.substr(paren + 1, (end == std::string::npos ? text.find(" <unfinished") : end) - paren - 1);
    Call call;
    const std::vector<std::string> parts = split_arguments(args);
    if (name == "fsync" || name == "fdatasync") {
      call = {Call::flush, descriptor_path(args), ""};
    } else if ((name == "renameat" || name == "renameat2") && parts.size() >= 4) {
      call = {Call::rename, descriptor_path(parts[0]) + "/" + unquoted(parts[1]),
              descriptor_path(parts[2]) + "/" + unquoted(parts[3])};
    } else if (name == "rename" && parts.size() == 2) {
      const auto absolute = [&](const std::string& p) { return p[0] == '/' ? p : cwd + "/" + p; };
      call = {Call::rename, absolute(unquoted(parts[0])), absolute(unquoted(parts[1]))};
    } else {
      continue;
    }
    call.succeeded = ok;
    if (text.find("<unfinished ...>") != std::string::npos) unfinished.emplace_back(pid, calls.size());
    calls.push_back(call);
  }
  return calls;
}

bool strace_can_trace() { return run_program("strace", {"-qq", "-o", "/dev/null", "/bin/true"}).status == 0; }

// Runs `program` under strace; the calls it made.
std::vector<Call> run_traced(const std::string& program, const std::vector<std::string>& args, const std::string& cwd) {
  TempDir log_dir;
  const std::string log = log_dir / "log";
  // LeakSanitizer cannot work in a process that is being traced.
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::vector<std::string> argv = {"-f",
                                   "-y",
                                   "-qq",
                                   "-o",
                                   log,
                                   "-e",
                                   "trace=fsync,fdatasync,rename,renameat,renameat2",
                                   "-E",
                                   std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0",
                                   program};
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions options;
  options.cwd = cwd;
  const RunResult r = run_program("strace", argv, options);
  EXPECT_EQ(r.status, 0) << r.err;
  return traced_calls(read_file(log), cwd);
}

// The output `name` in `directory` was put in place by exactly one
// successful rename of a temporary file ".NAME.XXXXXX" beside it, which was
// flushed exactly once, before that rename; and the directory was flushed
// after it.
void expect_durable(const std::vector<Call>& calls, const std::string& directory, const std::string& name) {
  SCOPED_TRACE(directory + "/" + name);
  const std::string target = directory + "/" + name, prefix = directory + "/." + name + ".";
  size_t renames = 0, rename_at = 0;
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].kind == Call::rename && calls[i].target == target) {
      ++renames;
      rename_at = i;
      EXPECT_TRUE(calls[i].succeeded);
      EXPECT_EQ(calls[i].path.rfind(prefix, 0), 0u) << "renamed from " << calls[i].path;
    }
  }
  ASSERT_EQ(renames, 1u) << "renames into place";
  const std::string temporary = calls[rename_at].path;
  size_t before = 0, after = 0, directory_after = 0;
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].kind != Call::flush) continue;
    if (calls[i].path == temporary) {
      EXPECT_TRUE(calls[i].succeeded);
      ++(i < rename_at ? before : after);
    }
    if (calls[i].path == directory && i > rename_at) ++directory_after;
  }
  EXPECT_EQ(before, 1u) << "flushes of the temporary file " << temporary << " before its rename";
  EXPECT_EQ(after, 0u) << "flushes of the temporary file after its rename";
  EXPECT_GE(directory_after, 1u) << "flushes of the directory after the rename";
}

size_t flushes_of(const std::vector<Call>& calls, const std::string& path) {
  size_t count = 0;
  for (const Call& call : calls) count += call.kind == Call::flush && call.path == path;
  return count;
}

TEST(Durability, EveryOutputIsFlushedBeforeItsRenameAndItsDirectoryAfter) {
  if (!strace_can_trace()) GTEST_SKIP() << "strace is missing or cannot trace here";
  TempDir dir;
  const std::string& d = dir.path();
  write_file(dir / "a.png", grey_file(64, 64));
  write_file(dir / "b.png", grey_file(32, 8));
  write_file(dir / "invert.cmd", std::string("* -1\n+ 16777215\n"));
  write_file(dir / "replaced.png", std::string("the previous result"));
  ASSERT_EQ(mkdir((dir / "batch").c_str(), 0755), 0);
  write_file(dir / "ptrglyph.png", grey_file(8, 8));
  write_file(dir / "altglyph.png", grey_file(8, 8));
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string directory;  // where the outputs are
    std::vector<std::string> outputs;
  } cases[] = {
      {pixmill_bin(), {d + "/a.png", d + "/invert.cmd", d + "/new.png"}, d, {"new.png"}},
      {pixmill_bin(), {"a.png", "", "replaced.png"}, d, {"replaced.png"}},
      {pixmill_bin(), {"--batch", "invert.cmd", "batch", "a.png", "b.png"}, d + "/batch", {"a.png", "b.png"}},
      {ptrglyph_bin(), {}, d, {"ptrglyph.inc"}},
      {altglyph_bin(), {}, d, {"altglyph.inc"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + " " + testing::PrintToString(c.args));
    const std::vector<Call> calls = run_traced(c.program, c.args, d);
    for (const std::string& output : c.outputs) {
      EXPECT_TRUE(file_exists(c.directory + "/" + output));
      expect_durable(calls, c.directory, output);
    }
    // One flush of the directory for each output, none wasted.
    EXPECT_EQ(flushes_of(calls, c.directory), c.outputs.size());
  }
  for (const std::string& name : dir.entries()) EXPECT_NE(name[0], '.') << name << " left behind";
}

}  // namespace
