// The scene file is replaced only by a complete scene: every run that fails,
// is interrupted or meets a full disk leaves the scene file as it was (or
// empty, when there was none) and no temporary file; a run that succeeds
// replaces it keeping what a user relies on (its permission bits, a symbolic
// link, hard links). Also: dots from a pipe carrying the scene file's own
// bytes, standard input part-way into a file, the scene on standard output,
// and files that read longer than their size.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "find_program.h"
#include "run_klyx.h"

namespace fs = std::filesystem;
using klyx_test::ends_with;
using klyx_test::FullResult;
using klyx_test::names_in;
using klyx_test::read_file;
using klyx_test::run_with;
using klyx_test::RunSetup;
using klyx_test::write_file;

namespace {

const std::string kReadError = "\nError reading input file\nProgram aborting\n";
const std::string kWriteError = "\nError occurred writing output file\n";
const std::string kSame = "\nInput and output files are the same\n";
const std::string kConsoleIsScene = "\nOutput file and console are the same\n";
const std::string kEarlier = "// an earlier scene\n";

// The scene file as a run finds it: an earlier scene to replace, or none.
void set_earlier_scene(const fs::path& work, bool earlier) {
  if (earlier) {
    write_file(work / "KLYX.POV", kEarlier);
  } else {
    fs::remove(work / "KLYX.POV");
  }
}

fs::path make_work_dir(const std::string& name) {
  return klyx_test::make_fresh_dir("klyx_replace_" + name);
}

// `n` dots in one chain, each line different.
std::string chain_of(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) {
    text += std::to_string(i) + ".5 " + std::to_string(i % 7) + ".25 -3 1.5\n";
  }
  return text;
}

// The reads of the writing pass, from the read hook's log of a good run.
struct WritingPass {
  unsigned long first = 0;
  unsigned long count = 0;
};

WritingPass writing_pass_of(const fs::path& dir, const std::vector<std::string>& args) {
  RunSetup setup;
  setup.binary = KLYX_READ_HOOKED;
  setup.env = {"KLYX_TEST_READS=log"};
  const FullResult logged = run_with(dir, args, setup);
  WritingPass pass;
  unsigned long reads = 0;
  int passes = 0;
  for (const char c : logged.err) {
    if (c == '|') ++passes;
    if (c != 'r') continue;
    ++reads;
    if (passes == 1 && pass.count++ == 0) pass.first = reads;
  }
  return pass;
}

// ---------------------------------------------------------------------------
// Faulty and interrupted runs over a good scene from an earlier run.

struct FaultyRun {
  std::string name;
  std::function<void(const fs::path& dir, RunSetup& setup, const WritingPass& pass)> set_up;
  int exit_code;
  std::string console_end;  // how the console ends, where it says anything
};

// 20,000 dots: a scene of 13 MB, written over many writes.
const int kDots = 20000;

std::vector<FaultyRun> faulty_runs() {
  const auto stop_and_send = [](int signal_number) {
    return [signal_number](const fs::path&, RunSetup& setup, const WritingPass& pass) {
      setup.binary = KLYX_READ_HOOKED;
      setup.env = {"KLYX_TEST_READS=stop " + std::to_string(pass.first + pass.count / 2)};
      setup.on_stop = [signal_number](pid_t pid) { kill(pid, signal_number); };
    };
  };
  return {
      {"faulty_dots",
       [](const fs::path& dir, RunSetup&, const WritingPass&) {
         write_file(dir / "KLYX.KLX", chain_of(kDots) + "1 2 x 3\n");
       },
       1, "     Please correct them.\n     Program aborted.\n"},
      {"read_error_in_the_writing_pass",
       [](const fs::path&, RunSetup& setup, const WritingPass& pass) {
         setup.binary = KLYX_READ_HOOKED;
         setup.env = {"KLYX_TEST_READS=fail " + std::to_string(pass.first + pass.count / 2)};
       },
       1, kReadError},
      {"file_size_limit",
       [](const fs::path&, RunSetup& setup, const WritingPass&) {
         setup.file_size_limit = 1 << 20;
       },
       1, kWriteError},
      {"file_size_limit_signal",
       [](const fs::path&, RunSetup& setup, const WritingPass&) {
         setup.file_size_limit = 1 << 20;
         setup.size_limit_signals = true;
       },
       128 + SIGXFSZ, ""},
      {"sigint", stop_and_send(SIGINT), 128 + SIGINT, ""},
      {"sigterm", stop_and_send(SIGTERM), 128 + SIGTERM, ""},
      {"sighup", stop_and_send(SIGHUP), 128 + SIGHUP, ""},
  };
}

void PrintTo(const FaultyRun& run, std::ostream* os) { *os << run.name; }

class FailedRun : public ::testing::TestWithParam<FaultyRun> {};

// The earlier scene survives byte for byte; without one, an empty scene file
// is left. Either way nothing else is left in the directory.
TEST_P(FailedRun, LeavesTheSceneFileAsItWas) {
  const FaultyRun& run = GetParam();
  for (const bool earlier : {true, false}) {
    SCOPED_TRACE(earlier ? "over an earlier scene" : "no earlier scene");
    const fs::path work = make_work_dir(run.name);
    write_file(work / "KLYX.KLX", chain_of(kDots));
    const WritingPass pass = writing_pass_of(work, {"/^"});
    ASSERT_GT(pass.count, 4u);
    ASSERT_GT(fs::file_size(work / "KLYX.POV"), 4u << 20);
    set_earlier_scene(work, earlier);
    RunSetup setup;
    run.set_up(work, setup, pass);
    const FullResult r = run_with(work, {"/^"}, setup);
    EXPECT_EQ(r.exit_code, run.exit_code);
    EXPECT_TRUE(ends_with(r.out, run.console_end)) << r.out.substr(r.out.size() - 200);
    EXPECT_EQ(r.out.find("Thank you"), std::string::npos);
    const std::string left = read_file(work / "KLYX.POV");
    EXPECT_TRUE(left == (earlier ? kEarlier : "")) << left.size() << " bytes left";
    EXPECT_EQ(names_in(work), (std::set<std::string>{"KLYX.KLX", "KLYX.POV"}));
    fs::remove_all(work);
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, FailedRun, ::testing::ValuesIn(faulty_runs()),
                         [](const auto& info) { return info.param.name; });

// The console in a pipe whose reader stops after 500 kB (`| head -c 500000`):
// SIGPIPE ends the run in the writing pass, and the earlier scene stays.
TEST(FailedRun, ConsoleReaderGoneMidRun) {
  const fs::path work = make_work_dir("sigpipe");
  write_file(work / "KLYX.KLX", chain_of(kDots));
  write_file(work / "KLYX.POV", kEarlier);
  int console[2];
  ASSERT_EQ(pipe2(console, O_CLOEXEC), 0);
  const pid_t reader = fork();
  if (reader == 0) {
    close(console[1]);
    char buffer[65536];
    for (std::size_t left = 500000; left > 0;) {
      const ssize_t n = read(console[0], buffer, left < sizeof buffer ? left : sizeof buffer);
      if (n <= 0) break;
      left -= static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  close(console[0]);
  RunSetup setup;
  setup.stdout_fd = console[1];
  const FullResult r = run_with(work, {}, setup);
  close(console[1]);
  waitpid(reader, nullptr, 0);
  EXPECT_EQ(r.exit_code, 128 + SIGPIPE);
  EXPECT_TRUE(read_file(work / "KLYX.POV") == kEarlier) << "the earlier scene changed";
  EXPECT_EQ(names_in(work), (std::set<std::string>{"KLYX.KLX", "KLYX.POV"}));
  fs::remove_all(work);
}

// A file system that fills up: a 1 MB tmpfs in a mount namespace of the
// test's own (skipped where one cannot be made). The run and the checks of
// what it left happen inside it.
TEST(FailedRun, SmallFileSystemFillsUp) {
  const fs::path work = make_work_dir("small_fs");
  write_file(work / "KLYX.KLX", chain_of(kDots));
  fs::create_directory(work / "small");
  const pid_t child = fork();
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
        mount("tmpfs", (work / "small").c_str(), "tmpfs", 0, "size=1m") != 0) {
      _exit(77);
    }
    write_file(work / "small" / "scene.pov", kEarlier);
    const FullResult r = run_with(work, {"/^", "/O", "small/scene.pov"}, RunSetup{});
    const bool kept = read_file(work / "small" / "scene.pov") == kEarlier &&
                      names_in(work / "small") == std::set<std::string>{"scene.pov"};
    _exit(r.exit_code == 1 && ends_with(r.out, kWriteError) ? (kept ? 0 : 2) : 3);
  }
  int status = 0;
  waitpid(child, &status, 0);
  fs::remove_all(work);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no tmpfs can be mounted here";
  EXPECT_NE(WEXITSTATUS(status), 3) << "the run did not fail with the write error";
  EXPECT_NE(WEXITSTATUS(status), 2) << "the earlier scene did not survive";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A run that runs out of memory (a line of 200 MB under a 120 MB limit) ends
// through its exception handler, which removes the temporary file too.
TEST(FailedRun, OutOfMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer cannot run under a memory limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "the address sanitizer cannot run under a memory limit";
#endif
#endif
  const fs::path work = make_work_dir("out_of_memory");
  write_file(work / "KLYX.KLX", std::string(200 << 20, '1') + " 2 3 4\n");
  write_file(work / "KLYX.POV", kEarlier);
  RunSetup setup;
  setup.memory_limit = 120 << 20;
  const FullResult r = run_with(work, {"/^"}, setup);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(ends_with(r.out, "Memory allocation error\nProgram aborted\n")) << r.out;
  EXPECT_EQ(read_file(work / "KLYX.POV"), kEarlier);
  EXPECT_EQ(names_in(work), (std::set<std::string>{"KLYX.KLX", "KLYX.POV"}));
  fs::remove_all(work);
}

// Once the scene cannot be written the run stops formatting: no progress past
// the failing write and no summary.
TEST(FailedRun, FirstWriteErrorStopsTheRun) {
  const fs::path work = make_work_dir("write_stops");
  write_file(work / "KLYX.KLX", chain_of(kDots));
  RunSetup setup;
  setup.file_size_limit = 1 << 20;
  const FullResult r = run_with(work, {}, setup);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(ends_with(r.out, kWriteError));
  EXPECT_EQ(r.out.find("Connecting dot 19999 to dot 20000"), std::string::npos);
  EXPECT_EQ(r.out.find(" dots connected."), std::string::npos);
  fs::remove_all(work);
}

// An STL into a file is written by a second thread, a batch of records at a
// time: a write that fails in its first batch, in one between or in the last
// (the file's last bytes) fails the run, and the earlier file stays.
TEST(FailedRun, StlWriteFailsInTheFirstAMiddleAndTheLastBatch) {
  const fs::path work = make_work_dir("stl_batches");
  // Few enough dots that the console (which the file size limit holds too)
  // stays under the smallest limit.
  write_file(work / "KLYX.KLX", chain_of(2000));
  const FullResult whole = run_with(work, {"--stl", "/O", "whole.stl"}, RunSetup{});
  ASSERT_EQ(whole.exit_code, 0) << whole.out;
  const auto size = static_cast<off_t>(fs::file_size(work / "whole.stl"));
  ASSERT_GT(size, 3 * 8192 * 50);  // several batches of 8192 records of 50 bytes
  for (const off_t limit : {off_t{200000}, size / 2, size - 10}) {
    SCOPED_TRACE(limit);
    write_file(work / "KLYX.STL", kEarlier);
    RunSetup setup;
    setup.file_size_limit = limit;
    const FullResult r = run_with(work, {"--stl"}, setup);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(ends_with(r.out, kWriteError)) << r.out;
    EXPECT_EQ(read_file(work / "KLYX.STL"), kEarlier);
  }
  fs::remove_all(work);
}

// ---------------------------------------------------------------------------
// While the scene is written: a temporary file beside the scene file, with its
// permission bits, and without a name until it is complete (so that a run
// killed outright leaves nothing); where the file system has no unnamed
// files, a hidden name beside the scene. The scene file is still the earlier one.

// The mode of the file the run `pid` has open in `dir` under no name or a
// name starting with `prefix`; 0 when there is none.
mode_t temporary_mode_of(pid_t pid, const fs::path& dir, const std::string& prefix) {
  const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : fs::directory_iterator(fds)) {
    std::error_code error;
    const std::string target = fs::read_symlink(entry.path(), error).string();
    if (error || target.rfind(dir.string() + "/", 0) != 0) continue;
    const std::string name = target.substr(dir.string().size() + 1);
    const bool unnamed = ends_with(name, " (deleted)") && name[0] == '#';
    if (!unnamed && name.rfind(prefix, 0) != 0) continue;
    struct stat s;
    if (stat(entry.path().c_str(), &s) == 0) return s.st_mode & 07777;
  }
  return 0;
}

TEST(Replacement, WritesBesideTheSceneFileUntilComplete) {
  const fs::path work = make_work_dir("beside");
  write_file(work / "KLYX.KLX", chain_of(kDots));
  const WritingPass pass = writing_pass_of(work, {"/^"});
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "named");
    write_file(work / "KLYX.POV", kEarlier);
    ASSERT_EQ(chmod((work / "KLYX.POV").c_str(), 0640), 0);
    RunSetup setup;
    setup.binary = KLYX_READ_HOOKED;
    setup.env = {"KLYX_TEST_READS=stop " + std::to_string(pass.first + pass.count / 2)};
    if (!unnamed) setup.env.push_back("KLYX_TEST_NO_TMPFILE=1");
    std::set<std::string> during;
    std::string scene_during;
    mode_t temporary_mode = 0;
    setup.on_stop = [&](pid_t pid) {
      during = names_in(work);
      scene_during = read_file(work / "KLYX.POV");
      temporary_mode = temporary_mode_of(pid, work, ".KLYX.POV.klyx-");
    };
    const FullResult r = run_with(work, {"/^"}, setup);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(scene_during, kEarlier);
    if (unnamed) {
      EXPECT_EQ(during, (std::set<std::string>{"KLYX.KLX", "KLYX.POV"}));
    } else {
      ASSERT_EQ(during.size(), 3u);
      EXPECT_EQ(during.count("KLYX.POV"), 1u);
    }
    EXPECT_EQ(temporary_mode, 0640u);
    struct stat after;
    ASSERT_EQ(stat((work / "KLYX.POV").c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_NE(read_file(work / "KLYX.POV").find("#declare YourThing"), std::string::npos);
    EXPECT_EQ(names_in(work), (std::set<std::string>{"KLYX.KLX", "KLYX.POV"}));
  }
  fs::remove_all(work);
}

// A scene path that is a symbolic link: its target gets the scene, in the
// target's directory, and the link stays a link. Files with two names are
// written in place, so both names show the new scene, and a faulty run leaves
// both with the earlier one.
TEST(Replacement, LinksStayLinks) {
  const fs::path work = make_work_dir("links");
  fs::create_directory(work / "real");
  write_file(work / "KLYX.KLX", chain_of(50));
  write_file(work / "reference.klx", chain_of(50));
  ASSERT_EQ(run_with(work, {"/I", "reference.klx", "/O", "reference.pov"}, RunSetup{}).exit_code,
            0);
  const std::string scene = read_file(work / "reference.pov");
  fs::remove(work / "reference.klx");
  fs::remove(work / "reference.pov");

  write_file(work / "real" / "scene.pov", kEarlier);
  fs::create_symlink("real/scene.pov", work / "link.pov");
  EXPECT_EQ(run_with(work, {"/O", "link.pov"}, RunSetup{}).exit_code, 0);
  EXPECT_TRUE(fs::is_symlink(work / "link.pov"));
  EXPECT_TRUE(read_file(work / "real" / "scene.pov") == scene);
  EXPECT_EQ(names_in(work / "real"), std::set<std::string>{"scene.pov"});
  // A link to a file not there yet creates it.
  fs::create_symlink("real/new.pov", work / "new_link.pov");
  EXPECT_EQ(run_with(work, {"/O", "new_link.pov"}, RunSetup{}).exit_code, 0);
  EXPECT_TRUE(fs::is_symlink(work / "new_link.pov"));
  EXPECT_TRUE(read_file(work / "real" / "new.pov") == scene);

  write_file(work / "a.pov", kEarlier);
  fs::create_hard_link(work / "a.pov", work / "b.pov");
  write_file(work / "bad.klx", "0 0 0 1\n1 x 1 1\n");
  EXPECT_EQ(run_with(work, {"/I", "bad.klx", "/O", "a.pov"}, RunSetup{}).exit_code, 1);
  EXPECT_TRUE(read_file(work / "b.pov") == kEarlier) << "b.pov changed";
  EXPECT_EQ(run_with(work, {"/O", "a.pov"}, RunSetup{}).exit_code, 0);
  EXPECT_TRUE(read_file(work / "b.pov") == scene);
  EXPECT_EQ(fs::hard_link_count(work / "a.pov"), 2u);
  EXPECT_EQ(names_in(work), (std::set<std::string>{"KLYX.KLX", "a.pov", "b.pov", "bad.klx",
                                                   "link.pov", "new_link.pov", "real"}));
  fs::remove_all(work);
}

// A FIFO is written as it is: its reader gets the whole scene.
TEST(Replacement, FifoWrittenDirectly) {
  const fs::path work = make_work_dir("fifo_scene");
  write_file(work / "KLYX.KLX", chain_of(3000));
  ASSERT_EQ(run_with(work, {"/O", "reference.pov"}, RunSetup{}).exit_code, 0);
  ASSERT_EQ(mkfifo((work / "scene.fifo").c_str(), 0600), 0);
  const fs::path received = work / "received.pov";
  const pid_t reader = fork();
  if (reader == 0) {
    std::ifstream in(work / "scene.fifo", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    write_file(received, bytes);
    _exit(0);
  }
  EXPECT_EQ(run_with(work, {"/O", "scene.fifo"}, RunSetup{}).exit_code, 0);
  waitpid(reader, nullptr, 0);
  EXPECT_TRUE(read_file(received) == read_file(work / "reference.pov"));
  fs::remove_all(work);
}

// ---------------------------------------------------------------------------
// Dots that are the scene file's own bytes through a pipe, standard input
// part-way into a file, files that read longer than their size.

// `cat big.klx | klyx /I - /O big.klx`, and the same named /dev/stdin (as
// `/I <(cat big.klx)` is): refused, and big.klx survives byte for byte.
TEST(Input, PipeOntoItsOwnFile) {
  const fs::path work = make_work_dir("own_file");
  const std::string dots = chain_of(kDots);
  write_file(work / "big.klx", dots);
  for (const char* name : {"-", "/dev/stdin"}) {
    SCOPED_TRACE(name);
    int feed[2];
    ASSERT_EQ(pipe2(feed, O_CLOEXEC), 0);
    const pid_t cat = fork();
    if (cat == 0) {
      close(feed[0]);
      dup2(feed[1], STDOUT_FILENO);
      close(feed[1]);
      execlp("cat", "cat", (work / "big.klx").c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(feed[1]);
    RunSetup setup;
    setup.stdin_fd = feed[0];
    const FullResult r = run_with(work, {"/^", "/I", name, "/O", "big.klx"}, setup);
    close(feed[0]);
    waitpid(cat, nullptr, 0);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, kSame);
    EXPECT_TRUE(read_file(work / "big.klx") == dots) << "big.klx changed";
    EXPECT_EQ(names_in(work), std::set<std::string>{"big.klx"});
  }
  fs::remove_all(work);
}

// Standard input opened part-way into a file is read from there, both passes;
// if the file grows meanwhile, the run stops as for a named file.
TEST(Input, StandardInputAtAnOffset) {
  const fs::path work = make_work_dir("offset");
  const std::string head = "not a dot line at all\n";
  const std::string tail = chain_of(20000);
  write_file(work / "tail.klx", tail);
  write_file(work / "whole.klx", head + tail);
  ASSERT_EQ(run_with(work, {"/I", "tail.klx", "/O", "reference.pov"}, RunSetup{}).exit_code, 0);
  RunSetup setup;
  setup.stdin_file = "whole.klx";
  setup.stdin_offset = static_cast<off_t>(head.size());
  const FullResult r = run_with(work, {"/I", "-", "/O", "offset.pov"}, setup);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(read_file(work / "offset.pov") == read_file(work / "reference.pov"));

  // The file grows by a line while the first pass reads it.
  setup.binary = KLYX_READ_HOOKED;
  setup.env = {"KLYX_TEST_READS=stop 2"};
  setup.on_stop = [&](pid_t) {
    std::ofstream out(work / "whole.klx", std::ios::binary | std::ios::app);
    out << "7 7 7 0.75\n";
  };
  write_file(work / "offset.pov", kEarlier);
  const FullResult grown = run_with(work, {"/I", "-", "/O", "offset.pov"}, setup);
  EXPECT_EQ(grown.exit_code, 1);
  EXPECT_TRUE(ends_with(grown.out, "(it changed while being read)\nProgram aborting\n"))
      << grown.out.substr(grown.out.size() - 200);
  EXPECT_TRUE(read_file(work / "offset.pov") == kEarlier) << "the earlier scene changed";
  fs::remove_all(work);
}

// A procfs file reports size 0 and reads four numbers: one dot.
TEST(Input, FileThatReadsLongerThanItsSize) {
  const char* const proc_file = "/proc/sys/kernel/printk";
  std::ifstream probe(proc_file);
  std::string a, b, c, d;
  if (!(probe >> a >> b >> c >> d)) GTEST_SKIP() << proc_file << " cannot be read here";
  const fs::path work = make_work_dir("procfs");
  const FullResult r = run_with(work, {"/^", "/s", "/I", proc_file}, RunSetup{});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  const auto fixed = [](const std::string& v) { return v + ".000000"; };
  EXPECT_NE(read_file(work / "KLYX.POV")
                .find("sphere { < " + fixed(a) + "  " + fixed(b) + "  " + fixed(c) + ">  " +
                      fixed(d) + " }"),
            std::string::npos)
      << read_file(work / "KLYX.POV");
  fs::remove_all(work);
}

// ---------------------------------------------------------------------------
// The console is not the scene.

// `/O /dev/stdout` with the console on that standard output is refused, and
// nothing of a scene reaches it; `/O -` writes the scene there and the
// console on standard error, the same bytes as a run into a file.
TEST(SceneOnStandardOutput, RefusedOrMovesTheConsole) {
  const fs::path work = make_work_dir("stdout");
  write_file(work / "KLYX.KLX", chain_of(500));
  const FullResult reference = run_with(work, {"/O", "reference.pov"}, RunSetup{});
  ASSERT_EQ(reference.exit_code, 0);
  const std::string scene = read_file(work / "reference.pov");

  const FullResult refused = run_with(work, {"/O", "/dev/stdout"}, RunSetup{});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_TRUE(ends_with(refused.out, kConsoleIsScene)) << refused.out;
  EXPECT_EQ(refused.out.find("#declare"), std::string::npos);

  const FullResult dash = run_with(work, {"/O", "-"}, RunSetup{});
  EXPECT_EQ(dash.exit_code, 0);
  EXPECT_TRUE(dash.out == scene) << "standard output is not the scene";
  std::string console = reference.out;
  const std::string named = "Generating output file: reference.pov";
  console.replace(console.find(named), named.size(), "Generating output file: -");
  EXPECT_EQ(dash.err, console);

  // The scene on standard error, where the diagnostics go.
  const FullResult on_errors = run_with(work, {"/O", "/dev/stderr"}, RunSetup{});
  EXPECT_EQ(on_errors.exit_code, 1);
  EXPECT_TRUE(ends_with(on_errors.out, kConsoleIsScene)) << on_errors.out;
  EXPECT_EQ(on_errors.err.find("#declare"), std::string::npos);

  // Standard error on standard output as well: the console would be in the scene.
  RunSetup merged;
  merged.stderr_to_stdout = true;
  const FullResult mixed = run_with(work, {"/O", "-"}, merged);
  EXPECT_EQ(mixed.exit_code, 1);
  EXPECT_EQ(mixed.out.find("#declare"), std::string::npos);
  EXPECT_EQ(names_in(work), (std::set<std::string>{"KLYX.KLX", "reference.pov"}));
  fs::remove_all(work);
}

// `/O -` into a file that already holds something (`>> scene.pov`): a run
// that fails mid-way cuts the file back to what it held, a good one appends.
TEST(SceneOnStandardOutput, FailedRunCutsAFileBack) {
  const fs::path work = make_work_dir("stdout_cut");
  write_file(work / "KLYX.KLX", chain_of(kDots));
  ASSERT_EQ(run_with(work, {"/O", "reference.pov"}, RunSetup{}).exit_code, 0);
  const fs::path appended = work / "appended.pov";
  for (const bool fails : {true, false}) {
    SCOPED_TRACE(fails ? "fails" : "succeeds");
    write_file(appended, kEarlier);
    const int fd = open(appended.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    RunSetup setup;
    setup.stdout_fd = fd;
    if (fails) setup.file_size_limit = 1 << 20;
    const FullResult r = run_with(work, {"/^", "/O", "-"}, setup);
    close(fd);
    EXPECT_EQ(r.exit_code, fails ? 1 : 0);
    const std::string expected = fails ? kEarlier : kEarlier + read_file(work / "reference.pov");
    EXPECT_TRUE(read_file(appended) == expected) << fs::file_size(appended) << " bytes";
  }
  fs::remove_all(work);
}

// A console that first cannot take more (EAGAIN on a full non-blocking pipe)
// and then loses its reader (EPIPE): the message names the first fault.
TEST(SceneOnStandardOutput, ConsoleFaultNamedIsTheFirst) {
  const fs::path work = make_work_dir("console_first_fault");
  write_file(work / "KLYX.KLX", chain_of(kDots));
  const WritingPass pass = writing_pass_of(work, {});
  int console[2];
  ASSERT_EQ(pipe2(console, O_CLOEXEC), 0);
  ASSERT_EQ(fcntl(console[1], F_SETFL, O_NONBLOCK), 0);
  RunSetup setup;
  setup.binary = KLYX_READ_HOOKED;
  setup.env = {"KLYX_TEST_READS=stop " + std::to_string(pass.first)};
  setup.stdout_fd = console[1];
  setup.ignore_sigpipe = true;
  // By the writing pass the check pass's lines have filled the pipe; then its
  // reader goes.
  setup.on_stop = [&](pid_t) { close(console[0]); };
  const FullResult r = run_with(work, {}, setup);
  close(console[1]);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "klyx: error writing to the console: Resource temporarily unavailable\n");
  fs::remove_all(work);
}

// ---------------------------------------------------------------------------
// When the temporary file cannot be made the scene is not written in place
// (where a later fault would destroy it): the run fails before touching it.
// The names that would overflow the directory's longest name get a shorter
// temporary name, and the run goes on beside the scene as usual.

// An earlier scene large enough that losing part of it shows.
std::string earlier_scene() {
  std::string text;
  while (text.size() < 600000) text += kEarlier;
  return text;
}

ino_t inode_of(const fs::path& path) {
  struct stat s;
  return stat(path.c_str(), &s) == 0 ? s.st_ino : 0;
}

// What went wrong with a run over `scene` that had to fail, "" when nothing.
std::string kept_after_fault(const fs::path& work, const fs::path& scene,
                             const std::vector<std::string>& args, const RunSetup& setup,
                             const std::set<std::string>& names) {
  const std::string before = read_file(scene);
  const ino_t inode = inode_of(scene);
  const FullResult r = run_with(work, args, setup);
  std::string wrong;
  if (r.exit_code == 0) wrong += "exit 0; ";
  if (read_file(scene) != before) wrong += "the scene changed; ";
  if (inode_of(scene) != inode) wrong += "the scene is another file; ";
  if (names_in(scene.parent_path()) != names) {
    wrong += "a file was left beside it:";
    for (const std::string& name : names_in(scene.parent_path())) wrong += " " + name;
    wrong += "; ";
  }
  return wrong.empty() ? "" : wrong + "stderr: " + r.err;
}

TEST(NoTemporaryFile, TheSceneIsKeptWhateverFollows) {
  const fs::path work = make_work_dir("no_temporary");
  write_file(work / "KLYX.KLX", chain_of(kDots));
  const WritingPass pass = writing_pass_of(work, {"/^"});
  fs::remove(work / "KLYX.POV");
  const std::string earlier = earlier_scene();
  struct Fault {
    const char* name;
    std::function<void(RunSetup&)> set_up;
  };
  const std::vector<Fault> faults = {
      {"write_error", [](RunSetup& setup) { setup.file_size_limit = 1 << 20; }},
      {"sigterm",
       [&](RunSetup& setup) {
         setup.binary = KLYX_READ_HOOKED;
         setup.env = {"KLYX_TEST_READS=stop " + std::to_string(pass.first + pass.count / 2)};
         setup.on_stop = [](pid_t pid) { kill(pid, SIGTERM); };
       }},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    for (const std::size_t length : {243u, 255u}) {
      SCOPED_TRACE(std::to_string(length) + "-byte name");
      const std::string name(length, 's');
      write_file(work / name, earlier);
      RunSetup setup;
      fault.set_up(setup);
      EXPECT_EQ(kept_after_fault(work, work / name, {"/^", "/O", name}, setup, {"KLYX.KLX", name}),
                "");
      // And with no fault, the scene is replaced through a temporary file.
      const ino_t inode = inode_of(work / name);
      EXPECT_EQ(run_with(work, {"/^", "/O", name}, RunSetup{}).exit_code, 0);
      EXPECT_NE(inode_of(work / name), inode);
      EXPECT_NE(read_file(work / name).find("#declare YourThing"), std::string::npos);
      fs::remove(work / name);
    }
    {
      SCOPED_TRACE("too many open files");
      write_file(work / "KLYX.POV", earlier);
      RunSetup setup;
      fault.set_up(setup);
      setup.open_files_limit = 5;
      EXPECT_EQ(kept_after_fault(work, work / "KLYX.POV", {"/^"}, setup, {"KLYX.KLX", "KLYX.POV"}),
                "");
      fs::remove(work / "KLYX.POV");
    }
    {
      SCOPED_TRACE("no free inode");
      // A small tmpfs with no inode left once the scene is there, mounted in a
      // mount namespace of the test's own.
      fs::create_directory(work / "small");
      const pid_t child = fork();
      if (child == 0) {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", (work / "small").c_str(), "tmpfs", 0, "size=4m,nr_inodes=3") != 0) {
          _exit(77);
        }
        write_file(work / "small" / "scene.pov", earlier);
        std::set<std::string> names = {"scene.pov"};
        for (int i = 0; i < 10; ++i) {
          const std::string filler = "filler" + std::to_string(i);
          const int fd = open((work / "small" / filler).c_str(), O_WRONLY | O_CREAT, 0600);
          if (fd < 0) break;
          close(fd);
          names.insert(filler);
        }
        RunSetup setup;
        fault.set_up(setup);
        const std::string wrong = kept_after_fault(work, work / "small" / "scene.pov",
                                                   {"/^", "/O", "small/scene.pov"}, setup, names);
        if (!wrong.empty()) std::fprintf(stderr, "%s\n", wrong.c_str());
        _exit(wrong.empty() ? 0 : 1);
      }
      int status = 0;
      waitpid(child, &status, 0);
      ASSERT_TRUE(WIFEXITED(status));
      if (WEXITSTATUS(status) != 77) {
        EXPECT_EQ(WEXITSTATUS(status), 0);
      }
      fs::remove_all(work / "small");
    }
  }
  fs::remove_all(work);
}

// Where the directory takes no new file for want of permission, or a new file
// could not keep the scene's owner, the scene is written in place (and
// standard error says so); a fault then puts its old bytes back. Needs root
// to run as another user.
TEST(NoTemporaryFile, WrittenInPlaceWhereOnlyPermissionStandsInTheWay) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  const fs::path work = make_work_dir("in_place_permission");
  write_file(work / "KLYX.KLX", chain_of(kDots));
  ASSERT_EQ(run_with(work, {"/^", "/O", "reference.pov"}, RunSetup{}).exit_code, 0);
  const std::string scene = read_file(work / "reference.pov");
  const std::string earlier = earlier_scene();
  const uid_t user = 4242;
  // The other user runs a copy of klyx in the work directory: the build tree
  // may lie in a directory only its owner may enter.
  const fs::path program = work / "klyx";
  fs::copy_file(KLYX_BINARY, program);
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  struct Case {
    const char* name;
    mode_t dir_mode;  // the scene's directory, owned by root
    uid_t owner;      // the scene's owner
    const char* said;
  };
  for (const Case& c : {Case{"directory_not_writable", 0755, user, "no new file can be made"},
                        Case{"owner_not_ours", 01777, 0, "could not keep its owner"}}) {
    SCOPED_TRACE(c.name);
    const fs::path dir = work / c.name;
    fs::create_directory(dir);
    ASSERT_EQ(chmod(dir.c_str(), c.dir_mode), 0);
    for (const bool fails : {true, false}) {
      write_file(dir / "scene.pov", earlier);
      ASSERT_EQ(chown((dir / "scene.pov").c_str(), c.owner, c.owner), 0);
      ASSERT_EQ(chmod((dir / "scene.pov").c_str(), 0666), 0);
      const ino_t inode = inode_of(dir / "scene.pov");
      RunSetup setup;
      setup.binary = program;
      setup.user = user;
      if (fails) setup.file_size_limit = 1 << 20;
      const FullResult r = run_with(work, {"/^", "/O", dir / "scene.pov"}, setup);
      EXPECT_EQ(r.exit_code, fails ? 1 : 0) << r.err;
      EXPECT_NE(r.err.find("in place"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
      EXPECT_TRUE(read_file(dir / "scene.pov") == (fails ? earlier : scene));
      EXPECT_EQ(inode_of(dir / "scene.pov"), inode);
      struct stat after;
      ASSERT_EQ(stat((dir / "scene.pov").c_str(), &after), 0);
      EXPECT_EQ(after.st_uid, c.owner);
      EXPECT_EQ(names_in(dir), std::set<std::string>{"scene.pov"});
    }
  }
  fs::remove_all(work);
}

// ---------------------------------------------------------------------------
// What the replacement keeps: owner and group, the ACL, the user attributes.

// The text a command prints, "" when it fails.
std::string output_of(const std::string& command) {
  std::string text;
  if (std::FILE* p = popen((command + " 2>/dev/null").c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) text.append(buffer, n);
    if (pclose(p) != 0) text.clear();
  }
  return text;
}

TEST(Replacement, KeepsOwnerAclAndAttributes) {
  const fs::path work = make_work_dir("attributes");
  write_file(work / "KLYX.KLX", chain_of(50));
  const fs::path scene = work / "KLYX.POV";
  const std::string quoted = "'" + scene.string() + "'";
  write_file(scene, kEarlier);
  if (geteuid() == 0) {
    SCOPED_TRACE("owner and group");
    ASSERT_EQ(chown(scene.c_str(), 4242, 4243), 0);
    ASSERT_EQ(chmod(scene.c_str(), 06754), 0);
    const ino_t inode = inode_of(scene);
    ASSERT_EQ(run_with(work, {"/^"}, RunSetup{}).exit_code, 0);
    struct stat after;
    ASSERT_EQ(stat(scene.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, inode) << "not replaced";
    EXPECT_EQ(after.st_uid, 4242u);
    EXPECT_EQ(after.st_gid, 4243u);
    EXPECT_EQ(after.st_mode & 07777, 06754u);
  }
  // A named user, no access for the group, and a mask that lets the user in:
  // the mode's group bits are the mask (rwx), not the group's entry.
  if (output_of("setfacl -m u:4242:rwx,g::---,m::rwx " + quoted + " && echo set") != "set\n") {
    GTEST_SKIP() << "no ACL can be set here (setfacl missing, or the file system has none)";
  }
  ASSERT_EQ(output_of("setfattr -n user.origin -v dots-of-today " + quoted + " && echo set"),
            "set\n");
  const std::string acl = output_of("getfacl -cp " + quoted);
  ASSERT_NE(acl.find("user:4242:rwx"), std::string::npos) << acl;
  const ino_t inode = inode_of(scene);
  ASSERT_EQ(run_with(work, {"/^"}, RunSetup{}).exit_code, 0);
  EXPECT_NE(inode_of(scene), inode) << "not replaced";
  EXPECT_EQ(output_of("getfacl -cp " + quoted), acl);
  EXPECT_EQ(output_of("getfattr --only-values -n user.origin " + quoted), "dots-of-today");
  struct stat after;
  ASSERT_EQ(stat(scene.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 070, 070u);
  fs::remove_all(work);
}

// ---------------------------------------------------------------------------
// Written in place: `/O - >> f`, `/O - 1<> f`, a scene with two names. A
// fault, a failed sync or close, or a signal put the old bytes back; a good
// run leaves exactly its scene (a hard-linked scene is emptied first).

TEST(InPlace, FaultsPutTheOldBytesBack) {
  const fs::path work = make_work_dir("in_place");
  write_file(work / "KLYX.KLX", chain_of(kDots));
  const WritingPass pass = writing_pass_of(work, {"/^"});
  const std::string scene = read_file(work / "KLYX.POV");
  // Longer than the new scene: a tail left over would show.
  std::string earlier = earlier_scene();
  while (earlier.size() <= scene.size()) earlier += earlier;
  struct Fault {
    const char* name;
    std::function<void(RunSetup&)> set_up;
    int exit_code;
  };
  const auto hooked = [](const std::string& what) {
    return [what](RunSetup& setup) {
      setup.binary = KLYX_READ_HOOKED;
      setup.env = {"KLYX_TEST_SCENE=fail " + what};
    };
  };
  const std::vector<Fault> faults = {
      {"none", [](RunSetup&) {}, 0},
      {"write_error", [](RunSetup& setup) { setup.file_size_limit = 1 << 20; }, 1},
      {"failed_sync", hooked("fsync"), 1},
      {"failed_close", hooked("close"), 1},
      {"sigterm",
       [&](RunSetup& setup) {
         setup.binary = KLYX_READ_HOOKED;
         setup.env = {"KLYX_TEST_READS=stop " + std::to_string(pass.first + pass.count / 2)};
         setup.on_stop = [](pid_t pid) { kill(pid, SIGTERM); };
       },
       128 + SIGTERM},
  };
  struct Way {
    const char* name;
    int open_flags;  // for standard output; 0: a named scene with a second name
    std::string expected_after_success;
  };
  const std::vector<Way> ways = {
      {"appending", O_WRONLY | O_APPEND, earlier + scene},
      {"read_write_at_the_start", O_RDWR, scene + earlier.substr(scene.size())},
      {"two_names", 0, scene},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    for (const Fault& fault : faults) {
      SCOPED_TRACE(fault.name);
      const fs::path file = work / "scene.pov";
      fs::remove(work / "other.pov");
      write_file(file, earlier);
      RunSetup setup;
      fault.set_up(setup);
      std::vector<std::string> args = {"/^", "/O", "-"};
      int fd = -1;
      if (way.open_flags != 0) {
        fd = open(file.c_str(), way.open_flags | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        setup.stdout_fd = fd;
      } else {
        fs::create_hard_link(file, work / "other.pov");
        args = {"/^", "/O", "scene.pov"};
      }
      const FullResult r = run_with(work, args, setup);
      if (fd >= 0) close(fd);
      EXPECT_EQ(r.exit_code, fault.exit_code) << r.err;
      const std::string after = read_file(file);
      EXPECT_TRUE(after == (fault.exit_code == 0 ? way.expected_after_success : earlier))
          << after.size() << " bytes, the earlier scene " << earlier.size() << " and the new "
          << scene.size();
      if (way.open_flags == 0) {
        EXPECT_EQ(fs::hard_link_count(file), 2u);
      }
    }
  }
  fs::remove_all(work);
}

// `klyx --stl /O - >> f.stl`: an appended STL cannot have its count written
// in afterwards; it gets the bytes `/O file` gets, after the old bytes.
TEST(InPlace, StlAppendedAfterTheOldBytes) {
  const fs::path work = make_work_dir("stl_append");
  write_file(work / "KLYX.KLX", chain_of(40));
  ASSERT_EQ(run_with(work, {"/^", "--stl", "/O", "reference.stl"}, RunSetup{}).exit_code, 0);
  const std::string stl = read_file(work / "reference.stl");
  ASSERT_GT(stl.size(), 84u);
  write_file(work / "both.stl", kEarlier);
  const int fd = open((work / "both.stl").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  RunSetup setup;
  setup.stdout_fd = fd;
  const FullResult r = run_with(work, {"/^", "--stl", "/O", "-"}, setup);
  close(fd);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(read_file(work / "both.stl") == kEarlier + stl);
  fs::remove_all(work);
}

// ---------------------------------------------------------------------------
// The refusals fail closed: a check that cannot tell refuses the run.

TEST(Refusal, FailedCheckRefuses) {
  const fs::path work = make_work_dir("failed_check");
  const std::string dots = chain_of(50);
  write_file(work / "KLYX.KLX", dots);
  struct Check {
    const char* hook;
    bool through_a_pipe;  // the pipe's copy is compared with the scene file
  };
  for (const Check& check :
       {Check{"same-file", false}, Check{"console", false}, Check{"same-bytes", true},
        Check{"same-bytes-read", true}, Check{"links", false}}) {
    SCOPED_TRACE(check.hook);
    // A scene file holding other bytes of the same size, so the byte check
    // reads it.
    std::string other = dots;
    other[0] = '9';
    write_file(work / "scene.pov", other);
    RunSetup setup;
    setup.binary = KLYX_READ_HOOKED;
    setup.env = {std::string("KLYX_TEST_SCENE=fail ") + check.hook};
    std::vector<std::string> args = {"/^", "/O", "scene.pov"};
    if (check.through_a_pipe) {
      setup.stdin_bytes = dots;
      args = {"/^", "/I", "-", "/O", "scene.pov"};
    }
    const FullResult r = run_with(work, args, setup);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("klyx: "), std::string::npos);
    EXPECT_NE(r.err.find("Input/output error"), std::string::npos) << r.err;
    EXPECT_TRUE(read_file(work / "scene.pov") == other);
    EXPECT_EQ(names_in(work), (std::set<std::string>{"KLYX.KLX", "scene.pov"}));
    // Without the fault the same run goes through.
    setup.env.clear();
    EXPECT_EQ(run_with(work, args, setup).exit_code, 0);
  }
  fs::remove_all(work);
}

// A symbolic link in a sticky world-writable directory (as /tmp is) that
// another user owns is refused, whatever the kernel's own setting; one of our
// own there, or another user's link elsewhere, is followed. Needs root to give
// the link another owner.
TEST(Refusal, ForeignLinkInASharedDirectory) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link another owner";
  const fs::path work = make_work_dir("foreign_link");
  write_file(work / "KLYX.KLX", chain_of(50));
  fs::create_directory(work / "shared");
  fs::create_directory(work / "private");
  ASSERT_EQ(chmod((work / "shared").c_str(), 01777), 0);
  write_file(work / "secret.pov", kEarlier);
  ASSERT_EQ(chmod((work / "secret.pov").c_str(), 0600), 0);
  struct Case {
    const char* dir;
    uid_t owner;
    bool refused;
  };
  for (const Case& c :
       {Case{"shared", 4242, true}, Case{"shared", 0, false}, Case{"private", 4242, false}}) {
    SCOPED_TRACE(std::string(c.dir) + " " + std::to_string(c.owner));
    const fs::path link = work / c.dir / "scene.pov";
    fs::remove(link);
    write_file(work / "secret.pov", kEarlier);
    fs::create_symlink(work / "secret.pov", link);
    ASSERT_EQ(lchown(link.c_str(), c.owner, c.owner), 0);
    const FullResult r = run_with(work, {"/^", "/O", link}, RunSetup{});
    EXPECT_EQ(r.exit_code, c.refused ? 1 : 0) << r.err;
    EXPECT_EQ(read_file(work / "secret.pov") == kEarlier, c.refused);
    EXPECT_EQ(r.err.find("another user") != std::string::npos, c.refused) << r.err;
    EXPECT_TRUE(fs::is_symlink(link));
  }
  fs::remove_all(work);
}

// /dev/null is allowed as the scene whatever the console goes to: nothing is
// kept there to spoil. So is the terminal the console is on.
TEST(Refusal, NullDeviceAndTerminalAllowed) {
  const fs::path work = make_work_dir("null_scene");
  write_file(work / "KLYX.KLX", chain_of(50));
  const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(null_fd, 0);
  RunSetup setup;
  setup.stdout_fd = null_fd;
  EXPECT_EQ(run_with(work, {"/O", "/dev/null"}, setup).exit_code, 0);
  close(null_fd);
  EXPECT_EQ(klyx_test::run_klyx_on_terminal(work, {"/O", "/dev/tty"}).exit_code, 0);
  fs::remove_all(work);
}

// ---------------------------------------------------------------------------
// The commit: a failed last flush or rename leaves no temporary file, the
// empty stand-in for a new scene goes before the rename, and a signal that
// comes once the scene is complete does not fail the run.

TEST(Commit, FailuresLeaveNothingBehind) {
  const fs::path work = make_work_dir("commit_faults");
  write_file(work / "KLYX.KLX", chain_of(kDots));
  const WritingPass pass = writing_pass_of(work, {"/^"});
  const off_t size = static_cast<off_t>(fs::file_size(work / "KLYX.POV"));
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "named");
    RunSetup setup;
    setup.binary = KLYX_READ_HOOKED;
    if (!unnamed) setup.env = {"KLYX_TEST_NO_TMPFILE=1"};
    {
      SCOPED_TRACE("the last flush fails");
      write_file(work / "KLYX.POV", kEarlier);
      RunSetup limited = setup;
      limited.file_size_limit = size - 1;
      const FullResult r = run_with(work, {"/^"}, limited);
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(read_file(work / "KLYX.POV"), kEarlier);
      EXPECT_EQ(names_in(work), (std::set<std::string>{"KLYX.KLX", "KLYX.POV"}));
    }
    {
      SCOPED_TRACE("the rename fails");
      // The scene file becomes a directory that is not empty while the run writes.
      write_file(work / "KLYX.POV", kEarlier);
      RunSetup stopped = setup;
      stopped.env.push_back("KLYX_TEST_READS=stop " + std::to_string(pass.first + 1));
      stopped.on_stop = [&](pid_t) {
        fs::remove(work / "KLYX.POV");
        fs::create_directory(work / "KLYX.POV");
        write_file(work / "KLYX.POV" / "inside", "x");
      };
      const FullResult r = run_with(work, {"/^"}, stopped);
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_TRUE(fs::is_directory(work / "KLYX.POV"));
      EXPECT_EQ(names_in(work), (std::set<std::string>{"KLYX.KLX", "KLYX.POV"}));
      fs::remove_all(work / "KLYX.POV");
    }
  }
  fs::remove_all(work);
}

TEST(Commit, SignalAtTheRenameEndsWithTheNewScene) {
  const fs::path work = make_work_dir("commit_signal");
  write_file(work / "KLYX.KLX", chain_of(500));
  ASSERT_EQ(run_with(work, {"/^", "/O", "reference.pov"}, RunSetup{}).exit_code, 0);
  const std::string scene = read_file(work / "reference.pov");
  fs::remove(work / "reference.pov");
  for (const bool earlier : {true, false}) {
    SCOPED_TRACE(earlier ? "replacing" : "new");
    set_earlier_scene(work, earlier);
    RunSetup setup;
    setup.binary = KLYX_READ_HOOKED;
    setup.env = {"KLYX_TEST_SCENE=stop rename"};
    std::set<std::string> at_rename;
    std::string scene_at_rename;
    setup.on_stop = [&](pid_t pid) {
      at_rename = names_in(work);
      scene_at_rename = read_file(work / "KLYX.POV");
      kill(pid, SIGTERM);
    };
    const FullResult r = run_with(work, {"/^"}, setup);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(read_file(work / "KLYX.POV") == scene);
    EXPECT_EQ(names_in(work), (std::set<std::string>{"KLYX.KLX", "KLYX.POV"}));
    // Just before the rename: the complete scene has its hidden name; the
    // earlier scene is still there, and a new scene's empty stand-in is gone.
    EXPECT_EQ(at_rename.size(), earlier ? 3u : 2u);
    EXPECT_EQ(at_rename.count("KLYX.POV"), earlier ? 1u : 0u);
    EXPECT_TRUE(scene_at_rename == (earlier ? kEarlier : "")) << scene_at_rename.size() << " bytes";
  }
  fs::remove_all(work);
}

// Replacing a scene syncs the new file before the rename and the directory
// after it; a new scene needs neither, nor does a refused run.
TEST(Commit, SyncsOnlyWhenReplacing) {
  const std::string strace = klyx_test::find_program("KLYX_STRACE", {"strace"});
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  const fs::path work = make_work_dir("commit_sync");
  write_file(work / "KLYX.KLX", chain_of(500));
  for (const bool earlier : {true, false}) {
    SCOPED_TRACE(earlier ? "replacing" : "new");
    set_earlier_scene(work, earlier);
    RunSetup setup;
    setup.binary = strace;
    // The leak checker of a sanitizer build cannot run under ptrace.
    setup.env = {"ASAN_OPTIONS=detect_leaks=0"};
    const FullResult r = run_with(
        work, {"-f", "-c", "-o", "counts", "-e", "trace=fsync,fdatasync", KLYX_BINARY, "/^"},
        setup);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The summary's fsync row: "% time  seconds  usecs/call  calls  [errors]  fsync".
    std::istringstream counts(read_file(work / "counts"));
    std::string line;
    int fsyncs = 0;
    while (std::getline(counts, line)) {
      std::istringstream fields(line);
      std::vector<std::string> words;
      for (std::string w; fields >> w;) words.push_back(w);
      if (words.size() >= 5 && (words.back() == "fsync" || words.back() == "fdatasync")) {
        fsyncs += std::stoi(words[3]);
      }
    }
    EXPECT_EQ(fsyncs, earlier ? 2 : 0) << read_file(work / "counts");
    fs::remove(work / "counts");
  }
  fs::remove_all(work);
}

// ---------------------------------------------------------------------------
// Input whose size says nothing of what it reads is copied first.

// A size-0 file of a pseudo file system other than proc and sys (a control
// group file that reads a line of numbers, new each time it is read).
TEST(Input, EmptySizedPseudoFileIsCopiedFirst) {
  const char* const file = "/sys/fs/cgroup/cpuacct/cpuacct.usage_percpu";
  std::ifstream probe(file);
  int numbers = 0;
  for (std::string word; probe >> word;) ++numbers;
  struct stat s;
  if (numbers < 4 || stat(file, &s) != 0 || s.st_size != 0) {
    GTEST_SKIP() << file << " is not a size-0 file of four numbers or more here";
  }
  const fs::path work = make_work_dir("pseudo_file");
  const FullResult r = run_with(work, {"/^", "/s", "/I", file}, RunSetup{});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(read_file(work / "KLYX.POV").find("sphere {"), std::string::npos);
  fs::remove_all(work);
}

}  // namespace
