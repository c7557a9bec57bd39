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
#include <string>
#include <vector>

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
    if (earlier) {
      write_file(work / "KLYX.POV", kEarlier);
    } else {
      fs::remove(work / "KLYX.POV");
    }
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

// ---------------------------------------------------------------------------
// While the scene is written: a temporary file beside the scene file, with its
// permission bits; the scene file still the earlier one.

TEST(Replacement, WritesBesideTheSceneFileUntilComplete) {
  const fs::path work = make_work_dir("beside");
  write_file(work / "KLYX.KLX", chain_of(kDots));
  const WritingPass pass = writing_pass_of(work, {"/^"});
  write_file(work / "KLYX.POV", kEarlier);
  ASSERT_EQ(chmod((work / "KLYX.POV").c_str(), 0640), 0);
  RunSetup setup;
  setup.binary = KLYX_READ_HOOKED;
  setup.env = {"KLYX_TEST_READS=stop " + std::to_string(pass.first + pass.count / 2)};
  std::set<std::string> during;
  std::string scene_during;
  mode_t temporary_mode = 0;
  setup.on_stop = [&](pid_t) {
    during = names_in(work);
    scene_during = read_file(work / "KLYX.POV");
    for (const std::string& name : during) {
      struct stat s;
      if (name.rfind(".KLYX.POV.", 0) == 0 && stat((work / name).c_str(), &s) == 0) {
        temporary_mode = s.st_mode & 07777;
      }
    }
  };
  const FullResult r = run_with(work, {"/^"}, setup);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(scene_during, kEarlier);
  ASSERT_EQ(during.size(), 3u);
  EXPECT_EQ(temporary_mode, 0640u);
  struct stat after;
  ASSERT_EQ(stat((work / "KLYX.POV").c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_NE(read_file(work / "KLYX.POV").find("#declare YourThing"), std::string::npos);
  EXPECT_EQ(names_in(work), (std::set<std::string>{"KLYX.KLX", "KLYX.POV"}));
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

}  // namespace
