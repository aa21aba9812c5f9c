// Where and how the outputs are written: signals during the write, links
// followed to their targets, long names, deep working directories, open
// descriptors as outputs, bind-mounted targets; and OutputFile itself with
// several outputs at once.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "output_file.h"
#include "png_bytes.h"
#include "signal_cleanup.h"
#include "support.h"

namespace {

using pixmill::OutputFile;

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// Removes what a failed case left, so that the next case starts clean.
void remove_temporaries(const TempDir& dir) {
  for (const std::string& name : dir.entries()) {
    if (name[0] == '.') std::remove((dir / name).c_str());
  }
}

// True once a temporary file (a name starting with '.') shows in `dir`.
bool wait_for_temporary(const TempDir& dir) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < give_up) {
    for (const std::string& name : dir.entries()) {
      if (name[0] == '.') return true;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return false;
}

RunResult run_script(const std::string& script, const std::vector<std::string>& args, const RunOptions& options) {
  std::vector<std::string> argv = {"-c", script, "sh"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program("/bin/sh", argv, options);
}

// --- Signals -------------------------------------------------------------

const int fatal_signals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGPIPE, SIGQUIT,
                             SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGRTMIN + 1};

TEST(OutputSignals, PixmillRemovesItsTemporaryFileAndDiesOfTheSignal) {
  TempDir dir;
  const std::string in = dir / "in.png", out = dir / "out.png";
  write_file(in, noisy_grey(2048, 2048));  // about 0.1 s of encoding to interrupt
  write_file(out, std::string("the previous result"));
  for (int signal_number : fatal_signals) {
    RunningProgram run(pixmill_bin(), {in, "", out});
    ASSERT_TRUE(wait_for_temporary(dir)) << signal_number;
    kill(run.pid(), signal_number);
    RunResult r = run.wait();
    EXPECT_EQ(r.status, 128 + signal_number) << r.err;
    EXPECT_EQ(read_file(out), "the previous result") << signal_number;
    EXPECT_EQ(sorted(dir.entries()), (std::vector<std::string>{"in.png", "out.png"})) << signal_number;
    remove_temporaries(dir);
  }
}

// A batch of many small files makes temporary files on every worker at
// once: a signal at any moment must leave none of them, and report nothing
// (every input here converts).
TEST(OutputSignals, BatchLeavesNoTemporaryFileAtAnyThreadCount) {
  TempDir dir;
  const std::string out = dir / "out";
  mkdir((dir / "in").c_str(), 0755);
  const std::vector<uint8_t> picture = grey_file(16, 16);
  std::vector<std::string> args = {"--batch", "", out};
  for (int i = 0; i < 3000; ++i) {
    args.push_back(dir / ("in/f" + std::to_string(i) + ".png"));
    write_file(args.back(), picture);
  }
  int signalled = 0;
  for (const char* threads : {"2", "4", "8", "16"}) {
    for (int delay_ms : {30, 120, 250, 400}) {
      mkdir(out.c_str(), 0755);
      setenv("PIXMILL_THREADS", threads, 1);
      RunningProgram run(pixmill_bin(), args);
      unsetenv("PIXMILL_THREADS");
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      kill(run.pid(), SIGTERM);
      RunResult r = run.wait();
      signalled += r.status == 128 + SIGTERM;
      EXPECT_TRUE(r.status == 128 + SIGTERM || r.status == 0) << r.status;
      EXPECT_EQ(r.err, "") << threads << " threads, " << delay_ms << " ms";
      std::vector<std::string> entries = TempDir::entries_of(out);
      const auto temporary = std::count_if(entries.begin(), entries.end(), [](auto& n) { return n[0] == '.'; });
      EXPECT_EQ(temporary, 0) << threads << " threads, " << delay_ms << " ms: " << entries.size() << " entries";
      std::filesystem::remove_all(out);
    }
  }
  EXPECT_GT(signalled, 0);  // at least some runs were still going
}

// ThreadSanitizer's runtime holds a signal back while the program waits
// inside the C library (here in fread), so it may come only after the
// program has failed on the end of the picture.
#if defined(__SANITIZE_THREAD__)
constexpr bool under_thread_sanitizer = true;
#elif defined(__has_feature)
constexpr bool under_thread_sanitizer = __has_feature(thread_sanitizer);
#else
constexpr bool under_thread_sanitizer = false;
#endif

TEST(OutputSignals, GeneratorRemovesItsTemporaryFileAndDiesOfTheSignal) {
  // The picture is a FIFO that stays empty: the generator waits for its
  // header with the temporary include file open.
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "ptrglyph.png").c_str(), 0600), 0);
  write_file(dir / "ptrglyph.inc", std::string("old table\n"));
  RunOptions options;
  options.cwd = dir.path();
  for (int signal_number : fatal_signals) {
    RunningProgram run(ptrglyph_bin(), {}, options);
    int picture = open((dir / "ptrglyph.png").c_str(), O_WRONLY);
    ASSERT_TRUE(wait_for_temporary(dir)) << signal_number;
    kill(run.pid(), signal_number);
    close(picture);  // the signal is already pending: it comes before the end of the picture
    RunResult r = run.wait();
    if (!under_thread_sanitizer) {
      EXPECT_EQ(r.status, 128 + signal_number) << r.err;
    }
    EXPECT_EQ(read_file(dir / "ptrglyph.inc"), "old table\n") << signal_number;
    EXPECT_EQ(sorted(dir.entries()), (std::vector<std::string>{"ptrglyph.inc", "ptrglyph.png"})) << signal_number;
    remove_temporaries(dir);
  }
}

// --- Targets -------------------------------------------------------------

struct OutputTarget : ::testing::Test {
  TempDir dir;
  std::string small = dir / "small.png", large = dir / "large.png";
  // What pixmill writes to a plain file for `small`: every case here must
  // put the very same bytes where its output name leads.
  std::string expected;
  void SetUp() override {
    write_file(small, grey_file(4, 4));
    write_file(large, noisy_grey(1024, 1024));  // about 1 MB of output
    ASSERT_EQ(run_program(pixmill_bin(), {small, "", dir / "expected.png"}).status, 0);
    expected = read_file(dir / "expected.png");
    std::remove((dir / "expected.png").c_str());
  }
  RunResult pixmill(const std::string& output, long file_size_limit = -1) {
    RunOptions options;
    options.cwd = dir.path();
    options.file_size_limit = file_size_limit;
    return run_program(pixmill_bin(), {file_size_limit >= 0 ? large : small, "", output}, options);
  }
  ino_t inode(const std::string& path) {
    struct stat info {};
    stat(path.c_str(), &info);
    return info.st_ino;
  }
};

TEST_F(OutputTarget, DanglingLinksAreFollowedFromTheirOwnDirectoryAndWrittenAtomically) {
  mkdir((dir / "links").c_str(), 0755);
  mkdir((dir / "files").c_str(), 0755);
  struct Case {
    std::vector<std::pair<std::string, std::string>> links;  // name, text
    std::string output, target;
  } cases[] = {
      {{{"links/out.png", "../files/new.png"}}, "links/out.png", "files/new.png"},
      {{{"links/a.png", "b.png"}, {"links/b.png", dir / "files/chained.png"}}, "links/a.png", "files/chained.png"},
  };
  for (const Case& c : cases) {
    for (const auto& [name, text] : c.links) ASSERT_EQ(symlink(text.c_str(), (dir / name).c_str()), 0);
    // A failed write leaves nothing at the target and no temporary file.
    RunResult failed = pixmill(c.output, 100000);
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, "Unable to write file " + c.output + ": File too large.\n");
    EXPECT_FALSE(file_exists(dir / c.target)) << c.target;
    EXPECT_EQ(TempDir::entries_of(dir / "files"), std::vector<std::string>{}) << c.target;

    RunResult r = pixmill(c.output);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / c.target), expected) << c.target;
    struct stat info;
    for (const auto& link : c.links) {
      ASSERT_EQ(lstat((dir / link.first).c_str(), &info), 0);
      EXPECT_TRUE(S_ISLNK(info.st_mode)) << link.first;
    }
    std::remove((dir / c.target).c_str());
  }
  EXPECT_EQ(sorted(TempDir::entries_of(dir / "links")), (std::vector<std::string>{"a.png", "b.png", "out.png"}));
}

TEST_F(OutputTarget, LinkLoopsAndLinksToDirectoriesAreRefused) {
  ASSERT_EQ(symlink("loop2", (dir / "loop1").c_str()), 0);
  ASSERT_EQ(symlink("loop1", (dir / "loop2").c_str()), 0);
  ASSERT_EQ(symlink(".", (dir / "here").c_str()), 0);
  ASSERT_EQ(symlink("nowhere/", (dir / "slash").c_str()), 0);
  for (const std::string output : {"loop1", "here", "slash"}) {
    RunResult r = pixmill(output);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Unable to open file " + output + ".\n");
  }
  EXPECT_EQ(sorted(dir.entries()),
            (std::vector<std::string>{"here", "large.png", "loop1", "loop2", "slash", "small.png"}));
}

TEST_F(OutputTarget, GeneratorFollowsADanglingLinkAtomically) {
  std::vector<std::vector<uint8_t>> rows(200, std::vector<uint8_t>(8, 0));
  write_file(dir / "ptrglyph.png", encode_fixture(grey8(rows)));
  mkdir((dir / "generated").c_str(), 0755);
  ASSERT_EQ(symlink("generated/arrow.inc", (dir / "ptrglyph.inc").c_str()), 0);
  RunOptions options;
  options.cwd = dir.path();
  options.file_size_limit = 1000;  // 200 row lines need about 4.8 kB
  RunResult failed = run_program(ptrglyph_bin(), {}, options);
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "arrow: ptrglyph.inc: File too large\n");
  EXPECT_EQ(TempDir::entries_of(dir / "generated"), std::vector<std::string>{});
  options.file_size_limit = -1;
  EXPECT_EQ(run_program(ptrglyph_bin(), {}, options).status, 0);
  const std::string table = read_file(dir / "generated/arrow.inc");
  EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 204);  // 3 head lines, 200 rows, "};"
}

TEST_F(OutputTarget, NamesUpToNameMaxAreWritten) {
  std::string accented;  // 127 two-byte characters and one byte: 255 bytes
  for (int i = 0; i < 127; ++i) accented += "\xc3\xa9";
  accented += "x";
  for (const std::string& name : {std::string(1, 'n'), std::string(247, 'n'), std::string(248, 'n'),
                                  std::string(250, 'n'), std::string(255, 'n'), accented}) {
    for (const char* round : {"new", "replacing"}) {
      RunResult r = pixmill(name);
      EXPECT_EQ(r.status, 0) << name.size() << " " << round << ": " << r.err;
      EXPECT_EQ(read_file(dir / name), expected) << name.size() << " " << round;
    }
    // A failed write removes its (shortened) temporary name too.
    EXPECT_EQ(pixmill(name, 100000).status, 1);
    EXPECT_EQ(read_file(dir / name), expected);
    std::remove((dir / name).c_str());
    EXPECT_EQ(sorted(dir.entries()), (std::vector<std::string>{"large.png", "small.png"})) << name.size();
  }
  const std::string too_long(256, 'n');
  EXPECT_EQ(pixmill(too_long).err, "Unable to open file " + too_long + ".\n");
}

// A chain of directories whose path is longer than PATH_MAX: nothing may
// depend on naming a file by its absolute path.
struct DeepDirectory {
  int fd = -1;
  explicit DeepDirectory(const std::string& top) {
    fd = open(top.c_str(), O_RDONLY | O_DIRECTORY);
    const std::string level(200, 'd');
    for (int depth = 0; depth < 25; ++depth) {  // 25 × 201 bytes
      mkdirat(fd, level.c_str(), 0755);
      int next = openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY);
      close(fd);
      fd = next;
    }
  }
  ~DeepDirectory() { close(fd); }
  void write(const std::string& name, const std::string& text) const {
    int file = openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_EQ(::write(file, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(file);
  }
  std::string read(const std::string& name) const {
    std::string text;
    int file = openat(fd, name.c_str(), O_RDONLY);
    char buffer[4096];
    for (ssize_t n; file >= 0 && (n = ::read(file, buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<size_t>(n));
    if (file >= 0) close(file);
    return text;
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    DIR* listing = fdopendir(dup(fd));
    while (dirent* entry = readdir(listing)) {
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
    }
    closedir(listing);
    return sorted(names);
  }
  ino_t inode(const std::string& name) const {
    struct stat info {};
    fstatat(fd, name.c_str(), &info, 0);
    return info.st_ino;
  }
};

TEST_F(OutputTarget, WorkingDirectoryDeeperThanPathMax) {
  DeepDirectory deep(dir.path());
  deep.write("small.png", read_file(small));
  deep.write("large.png", read_file(large));
  deep.write("target.png", "the previous result");
  ASSERT_EQ(symlinkat("target.png", deep.fd, "link.png"), 0);
  RunOptions options;
  options.cwd_fd = deep.fd;
  options.file_size_limit = 100000;
  RunResult failed = run_program(pixmill_bin(), {"large.png", "", "link.png"}, options);
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "Unable to write file link.png: File too large.\n");
  EXPECT_EQ(deep.read("target.png"), "the previous result");

  const ino_t before = deep.inode("target.png");
  options.file_size_limit = -1;
  for (const std::string output : {"link.png", "new.png"}) {
    RunResult r = run_program(pixmill_bin(), {"small.png", "", output}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(deep.read(output), expected) << output;
  }
  EXPECT_NE(deep.inode("target.png"), before);  // replaced, not rewritten
  struct stat info;
  ASSERT_EQ(fstatat(deep.fd, "link.png", &info, AT_SYMLINK_NOFOLLOW), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(deep.entries(), (std::vector<std::string>{"large.png", "link.png", "new.png", "small.png", "target.png"}));
}

TEST_F(OutputTarget, OpenDescriptorsAreWrittenThroughAtTheirOffset) {
  std::vector<std::vector<uint8_t>> rows(3, std::vector<uint8_t>(8, 0));
  write_file(dir / "ptrglyph.png", encode_fixture(grey8(rows)));
  RunOptions options;
  options.cwd = dir.path();
  ASSERT_EQ(run_program(ptrglyph_bin(), {}, options).status, 0);
  const std::string table = read_file(dir / "ptrglyph.inc");
  std::remove((dir / "ptrglyph.inc").c_str());

  // $1 is pixmill, $2 the input, $3 the generator.
  struct Case {
    std::string script, result;
  } cases[] = {
      {"echo old log > f; \"$1\" \"$2\" '' /dev/stdout >> f", "old log\n" + expected},
      {"{ echo header; \"$1\" \"$2\" '' /dev/stdout; echo trailer; } > f", "header\n" + expected + "trailer\n"},
      {"exec > f; \"$1\" \"$2\" '' /dev/stdout; \"$1\" \"$2\" '' /dev/stdout", expected + expected},
      {"echo x > f; \"$1\" \"$2\" '' /dev/stderr 2>> f", "x\n" + expected},
      {"exec 3> f; echo 3 >&3; \"$1\" \"$2\" '' /dev/fd/3; \"$1\" \"$2\" '' /proc/self/fd/3",
       "3\n" + expected + expected},
      {"ln -s /proc/self/fd/1 out.png; \"$1\" \"$2\" '' out.png > f; rm out.png", expected},
      {"\"$1\" \"$2\" '' /dev/stdout | cat > f", expected},
      {"ln -s /dev/stdout ptrglyph.inc; { echo header; \"$3\"; echo trailer; } > f; rm ptrglyph.inc",
       "header\n" + table + "trailer\n"},
  };
  for (const Case& c : cases) {
    RunResult r = run_script(c.script, {pixmill_bin(), small, ptrglyph_bin()}, options);
    EXPECT_EQ(r.status, 0) << c.script;
    EXPECT_EQ(r.err, "") << c.script;
    const std::string result = read_file(dir / "f");
    EXPECT_TRUE(result == c.result) << c.script << ": " << result.size() << " bytes, not " << c.result.size();
    EXPECT_EQ(sorted(dir.entries()), (std::vector<std::string>{"f", "large.png", "ptrglyph.png", "small.png"}))
        << c.script;
  }

  // A descriptor open only for reading is refused, and its file kept.
  write_file(dir / "f", std::string("kept"));
  RunResult r = run_script("\"$1\" \"$2\" '' /dev/stdin < f", {pixmill_bin(), small}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Unable to open file /dev/stdin.\n");
  EXPECT_EQ(read_file(dir / "f"), "kept");
}

// A link in a sticky world-writable directory (such as /tmp) is followed
// only when it belongs to the user or to the directory's owner, the
// kernel's fs.protected_symlinks rule, whatever the system's setting: the
// links of an output are followed by the tools themselves.
TEST_F(OutputTarget, LinksInStickySharedDirectoriesAreFollowedAsTheKernelWould) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
  constexpr uid_t nobody = 65534;
  mkdir((dir / "private").c_str(), 0700);
  struct Case {
    mode_t mode;        // of the shared directory
    uid_t owner, link;  // of the shared directory, of the link
    bool followed;
  } cases[] = {
      {01777, 0, nobody, false},      // another user's link in root's /tmp
      {01777, 0, 0, true},            // the caller's own link
      {01777, nobody, nobody, true},  // the directory's owner's link
      {00777, 0, nobody, true},       // not sticky
      {01775, 0, nobody, true},       // not world-writable
  };
  for (const Case& c : cases) {
    const std::string where = std::to_string(c.mode) + " " + std::to_string(c.owner) + " " + std::to_string(c.link);
    const std::string shared = dir / "shared";
    mkdir(shared.c_str(), 0700);
    ASSERT_EQ(chown(shared.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(chmod(shared.c_str(), c.mode), 0);
    write_file(dir / "private/secret", std::string("secret\n"));
    chmod((dir / "private/secret").c_str(), 0600);
    write_file(dir / "private/ptrglyph.png", read_file(small));
    for (const std::string link : {"out.png", "ptrglyph.inc"}) {
      ASSERT_EQ(symlink("../private/secret", (shared + "/" + link).c_str()), 0);
      ASSERT_EQ(lchown((shared + "/" + link).c_str(), c.link, c.link), 0);
    }
    ASSERT_EQ(symlink("../private/ptrglyph.png", (shared + "/ptrglyph.png").c_str()), 0);
    RunResult r = pixmill("shared/out.png");
    if (c.followed) {
      EXPECT_EQ(r.status, 0) << where << ": " << r.err;
      EXPECT_EQ(read_file(dir / "private/secret"), expected) << where;
    } else {
      EXPECT_EQ(r.status, 1) << where;
      EXPECT_EQ(r.err, "Unable to open file shared/out.png.\n") << where;
      EXPECT_EQ(read_file(dir / "private/secret"), "secret\n") << where;
      write_file(dir / "private/secret", std::string("secret\n"));
      RunResult generator = run_program(ptrglyph_bin(), {}, shared);
      EXPECT_EQ(generator.status, 1) << where;
      EXPECT_EQ(generator.err, "arrow: Permission denied\n") << where;
      EXPECT_EQ(read_file(dir / "private/secret"), "secret\n") << where;
    }
    EXPECT_EQ(sorted(TempDir::entries_of(dir / "private")), (std::vector<std::string>{"ptrglyph.png", "secret"}))
        << where;
    std::filesystem::remove_all(shared);
  }
}

// With descriptors 0, 1 and 2 closed, the output (its temporary file) would
// be the first file opened and take number 0, 1 or 2: the reports written
// to standard error would land in it.
TEST_F(OutputTarget, ClosedStandardDescriptorsAreNeverTheOutput) {
  // The warning comes after the image data, once the output is open.
  const Bytes warning_text = with_wrong_crc(chunk("tEXt", {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'}));
  const Bytes warns = concat(
      {png_signature, ihdr(8, 8), chunk("IDAT", deflate_bytes(raw_rows(8, 8))), warning_text, chunk("IEND", {})});
  write_file(dir / "warns.png", warns);
  write_file(dir / "ptrglyph.png", warns);
  RunOptions options;
  options.cwd = dir.path();
  RunResult plain = run_program(pixmill_bin(), {"warns.png", "", "plain.png"}, options);
  ASSERT_EQ(plain.err, "libpng warning: tEXt: CRC error\n");
  ASSERT_EQ(run_program(ptrglyph_bin(), {}, options).err, "libpng warning: tEXt: CRC error\n");
  const std::string table = read_file(dir / "ptrglyph.inc");
  for (const std::string closed : {"0<&- 1>&- 2>&-", "2>&-", "1>&- 2>&-", "0<&-"}) {
    std::remove((dir / "ptrglyph.inc").c_str());
    RunResult r = run_script("exec " + closed + "; \"$1\" warns.png '' out.png && exec \"$2\"",
                             {pixmill_bin(), ptrglyph_bin()}, options);
    EXPECT_EQ(r.status, 0) << closed;
    EXPECT_TRUE(read_file(dir / "out.png") == read_file(dir / "plain.png")) << closed;
    EXPECT_EQ(read_file(dir / "ptrglyph.inc"), table) << closed;
  }
}

// /dev/stdout a pipe that another program made non-blocking, its reader
// slow: a write that the pipe cannot take now waits until it can.
TEST_F(OutputTarget, NonBlockingPipeIsWrittenAsItDrains) {
  ASSERT_EQ(run_program(pixmill_bin(), {large, "", dir / "large-out.png"}).status, 0);
  const std::string whole = read_file(dir / "large-out.png");
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_EQ(fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
  const std::string err_path = dir / "err";
  const pid_t child = fork();
  if (child == 0) {
    dup2(ends[1], STDOUT_FILENO);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(err, STDERR_FILENO);
    close(ends[0]);
    close(ends[1]);
    execl(pixmill_bin().c_str(), pixmill_bin().c_str(), large.c_str(), "", "/dev/stdout", nullptr);
    _exit(127);
  }
  close(ends[1]);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the pipe fills up meanwhile
  std::string got;
  char buffer[4096];
  for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) {
    got.append(buffer, static_cast<size_t>(n));
    if (got.size() % (64 << 10) < sizeof buffer) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  close(ends[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ": " << read_file(err_path);
  EXPECT_TRUE(got == whole) << got.size() << " bytes, not " << whole.size();
}

bool can_make_mounts() { return run_program("/bin/sh", {"-c", "unshare -rm true 2>/dev/null"}).status == 0; }

TEST_F(OutputTarget, BindMountedFileIsOverwrittenInPlace) {
  if (!can_make_mounts()) GTEST_SKIP() << "no mount namespace (unshare -rm) here";
  RunOptions options;
  options.cwd = dir.path();
  write_file(dir / "mounted", std::string("the previous result"));
  write_file(dir / "target", std::string("under the mount"));
  // rename() cannot replace a mount point: the data is copied over it.
  RunResult r =
      run_script("unshare -rm sh -c 'mount --bind mounted target && exec \"$0\" \"$1\" \"\" target' \"$1\" \"$2\"",
                 {pixmill_bin(), small}, options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir / "mounted"), expected);
  EXPECT_EQ(read_file(dir / "target"), "under the mount");

  // A full disk under the mount is found before the target is touched.
  mkdir((dir / "small-disk").c_str(), 0755);
  r = run_script(
      "unshare -rm sh -c 'mount -t tmpfs -o size=64k none small-disk && echo kept > small-disk/f &&"
      " mount --bind small-disk/f target && \"$0\" \"$1\" \"\" target; echo $?; cat small-disk/f' \"$1\" \"$2\"",
      {pixmill_bin(), large}, options);
  EXPECT_EQ(r.err, "Unable to write file target: No space left on device.\n");
  EXPECT_EQ(r.out, "1\nkept\n");
  EXPECT_EQ(sorted(dir.entries()),
            (std::vector<std::string>{"large.png", "mounted", "small-disk", "small.png", "target"}));
}

// A disk that fails part way through the rewrite (every write from 64 KiB
// on): the old contents, copied aside first, are put back; when that fails
// too, they stay aside, in the one file left beside the target.
TEST_F(OutputTarget, BindMountedFileKeepsItsContentsWhenTheRewriteFails) {
  if (!can_make_mounts()) GTEST_SKIP() << "no mount namespace (unshare -rm) here";
  RunOptions options;
  options.cwd = dir.path();
  write_file(dir / "target", std::string("under the mount"));
  std::string long_text;
  while (long_text.size() < 200000) long_text += "an old line of a long file\n";
  for (const std::string& old : {std::string("the previous result"), long_text}) {
    write_file(dir / "mounted", old);
    RunResult r = run_script(
        "unshare -rm sh -c 'mount --bind mounted target && exec \"$0\" 65536 \"$1\" \"$2\" \"\" target' \"$1\" \"$2\" "
        "\"$3\"",
        {FAILING_PWRITE, pixmill_bin(), large}, options);
    EXPECT_EQ(r.status, 1) << old.size();
    EXPECT_EQ(r.err, "Unable to write file target: Input/output error.\n") << old.size();
    EXPECT_EQ(read_file(dir / "target"), "under the mount");
    std::vector<std::string> left;
    for (const std::string& name : dir.entries()) {
      if (name[0] == '.') left.push_back(name);
    }
    if (old.size() < 65536) {
      EXPECT_TRUE(read_file(dir / "mounted") == old) << "not put back";
      EXPECT_EQ(left, std::vector<std::string>{});
    } else {
      ASSERT_EQ(left.size(), 1u);
      EXPECT_EQ(left[0].rfind(".target.", 0), 0u) << left[0];
      EXPECT_TRUE(read_file(dir / left[0]) == old) << "not kept aside";
      std::remove((dir / left[0]).c_str());
    }
  }
}

// A signal that arrives while the output is copied over a bind-mounted
// target takes effect once the copy is done: the target then holds the
// whole new output, and nothing is left beside it.
TEST_F(OutputTarget, BindMountedFileIsRewrittenWholeUnderASignal) {
  if (!can_make_mounts()) GTEST_SKIP() << "no mount namespace (unshare -rm) here";
  if (under_sanitizer) GTEST_SKIP() << "a sanitizer's runtime must be loaded first";
  if (std::getenv("PIXMILL_TEST_WRAPPER")) GTEST_SKIP() << "the wrapper runs the program";
  RunOptions options;
  options.cwd = dir.path();
  ASSERT_EQ(run_program(pixmill_bin(), {large, "", dir / "new.png"}).status, 0);
  const std::string whole = read_file(dir / "new.png");
  std::remove((dir / "new.png").c_str());
  ASSERT_GT(whole.size(), size_t{65536});
  write_file(dir / "mounted", std::string("the previous result"));
  write_file(dir / "target", std::string("under the mount"));
  const RunResult r = run_script(
      "unshare -rm sh -c 'mount --bind mounted target && LD_PRELOAD=\"$0\" \"$1\" \"$2\" \"\" target; echo $?' "
      "\"$1\" \"$2\" \"$3\"",
      {SIGNALLING_PWRITE, pixmill_bin(), large}, options);
  EXPECT_EQ(r.out, "143\n") << r.err;
  EXPECT_TRUE(read_file(dir / "mounted") == whole) << "the rewrite was cut short";
  std::vector<std::string> left;
  for (const std::string& name : dir.entries()) {
    if (name[0] == '.') left.push_back(name);
  }
  EXPECT_EQ(left, std::vector<std::string>{});
}

// --- OutputFile in one process ------------------------------------------

bool write_text(OutputFile& file, const std::string& path, const std::string& text) {
  return file.open(path) && std::fputs(text.c_str(), file.stream()) >= 0;
}

TEST(OutputFile, OneSignalRemovesEveryLiveTemporaryFile) {
  TempDir first, second;
  write_file(first / "kept", std::string("old"));
  const pid_t child = fork();
  if (child == 0) {
    pixmill::install_signal_cleanup();
    OutputFile files[3];
    std::thread writers[3];
    const std::string paths[3] = {first / "kept", first / "new", second / "new"};
    for (int i = 0; i < 3; ++i) {
      writers[i] = std::thread([&, i] {
        if (!write_text(files[i], paths[i], "partial")) _exit(2);
      });
    }
    for (auto& writer : writers) writer.join();
    raise(SIGTERM);
    _exit(3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(first.entries(), std::vector<std::string>{"kept"});
  EXPECT_EQ(read_file(first / "kept"), "old");
  EXPECT_EQ(second.entries(), std::vector<std::string>{});
}

extern "C" void count_alarm(int) {}

// A signal with a handler (without SA_RESTART) interrupts a write to a pipe
// whose reader is slow: the write is made again.
TEST(OutputFile, InterruptedWritesAreMadeAgain) {
  TempDir dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct sigaction alarm_action {
  }, before{};
  alarm_action.sa_handler = count_alarm;  // no SA_RESTART: a blocked write fails with EINTR
  ASSERT_EQ(sigaction(SIGALRM, &alarm_action, &before), 0);
  const std::string text(4 << 20, 'x');
  std::string got;
  std::thread reader([&] {
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm, nullptr);  // the writer takes every alarm
    const int fd = open(fifo.c_str(), O_RDONLY);
    char buffer[16384];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
      got.append(buffer, static_cast<size_t>(n));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    close(fd);
  });
  bool written = false;
  int error = 0;
  {
    OutputFile file;
    if (file.open(fifo)) {
      itimerval every_millisecond{{0, 1000}, {0, 1000}};
      setitimer(ITIMER_REAL, &every_millisecond, nullptr);
      written = std::fputs(text.c_str(), file.stream()) >= 0 && file.commit();
      error = errno;
      itimerval off{};
      setitimer(ITIMER_REAL, &off, nullptr);
    }
  }  // closed: the reader ends
  reader.join();
  sigaction(SIGALRM, &before, nullptr);
  EXPECT_TRUE(written) << std::strerror(error);
  EXPECT_TRUE(got == text) << got.size() << " bytes, not " << text.size();
}

TEST(OutputFile, ManyThreadsWriteAtOnce) {
  TempDir dir;
  constexpr int threads = 8, rounds = 40;
  std::vector<std::thread> workers;
  std::vector<int> failures(threads, 0);
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      const std::string own = dir / ("own" + std::to_string(t)), text = std::string(1000 + t, char('a' + t));
      for (int round = 0; round < rounds; ++round) {
        for (const std::string& path : {own, dir / "shared"}) {
          OutputFile file;
          if (!write_text(file, path, text) || !file.commit()) ++failures[t];
        }
      }
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(failures, std::vector<int>(threads, 0));
  for (int t = 0; t < threads; ++t)
    EXPECT_EQ(read_file(dir / ("own" + std::to_string(t))), std::string(1000 + t, char('a' + t)));
  const std::string shared = read_file(dir / "shared");  // one writer's complete text
  ASSERT_GE(shared.size(), 1000u);
  EXPECT_EQ(shared, std::string(shared.size(), shared[0]));
  EXPECT_EQ(dir.entries().size(), threads + 1u);
}

TEST(OutputFile, NewFilesFollowTheUmaskAndReplacementsKeepModeAndOwner) {
  TempDir dir;
  const mode_t old_mask = umask(027);
  OutputFile file;
  EXPECT_TRUE(write_text(file, dir / "new", "x") && file.commit());
  umask(old_mask);
  struct stat info;
  ASSERT_EQ(stat((dir / "new").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);

  write_file(dir / "old", std::string("old"));
  chmod((dir / "old").c_str(), 0604);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown((dir / "old").c_str(), 65534, 65534), 0);
  }
  EXPECT_TRUE(write_text(file, dir / "old", "new") && file.commit());
  ASSERT_EQ(stat((dir / "old").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0604u);
  if (root) {
    EXPECT_EQ(info.st_uid, 65534u);
  }
  EXPECT_EQ(read_file(dir / "old"), "new");
}

}  // namespace
