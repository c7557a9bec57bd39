// Reading the dots file from a pipe, a FIFO or standard input, and when
// reading goes wrong: a read that fails in any pass, a file that changes while
// klyx reads it. The faults are injected through the test build of the line
// reader (klyx_read_hooked), which can log, fail or pause any read of the dots
// file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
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
const std::string kChanged =
    "\nError reading input file (it changed while being read)\nProgram aborting\n";

fs::path make_work_dir(const std::string& name) {
  return klyx_test::make_fresh_dir("klyx_input_" + name);
}

// About 330 kB of dots with no empty line, so that every pass reads the whole
// file in several 64 KiB reads.
std::string many_dots() {
  std::string text;
  for (int i = 0; i < 15000; ++i) {
    text += std::to_string(i) + ".5 " + std::to_string(i % 7) + ".25 -3 1.5\n";
  }
  return text;
}

// The reads of each pass, in order, from the hook's log ("r" per read, "|"
// between passes): the number of the pass's first read and how many it made.
struct PassReads {
  unsigned long first = 0;
  unsigned long count = 0;
};

std::vector<PassReads> passes_of(const std::string& log) {
  std::vector<PassReads> passes(1);
  unsigned long reads = 0;
  for (const char c : log) {
    if (c == 'r') {
      if (passes.back().count++ == 0) passes.back().first = reads + 1;
      ++reads;
    } else if (c == '|') {
      passes.emplace_back();
    }
  }
  return passes;
}

// The first, a middle and the last read of a pass.
std::vector<unsigned long> chosen_reads(const PassReads& pass) {
  return {pass.first, pass.first + pass.count / 2, pass.first + pass.count - 1};
}

struct InputWay {
  std::string name;
  std::vector<std::string> args;
  bool through_pipe;
  std::vector<std::string> pass_names;
};

const std::vector<InputWay> kInputWays = {
    {"file", {"/I", "dots.klx"}, false, {"check", "writing"}},
    {"pipe", {"/I", "-"}, true, {"copy", "check", "writing"}},
};

RunSetup hooked(const InputWay& way, const std::string& dots, const std::string& hook) {
  RunSetup setup;
  setup.binary = KLYX_READ_HOOKED;
  setup.env = {"KLYX_TEST_READS=" + hook};
  if (way.through_pipe) setup.stdin_bytes = dots;
  return setup;
}

// A read that fails anywhere (first, middle or last read of each pass, the
// copy of a pipe included) ends the run with the read error and an empty scene.
TEST(ReadErrors, EveryPassEndsWithTheMessage) {
  const std::string dots = many_dots();
  for (const InputWay& way : kInputWays) {
    const fs::path work = make_work_dir("read_errors_" + way.name);
    write_file(work / "dots.klx", dots);
    const FullResult logged = run_with(work, way.args, hooked(way, dots, "log"));
    ASSERT_EQ(logged.exit_code, 0) << way.name;
    const std::vector<PassReads> passes = passes_of(logged.err);
    ASSERT_EQ(passes.size(), way.pass_names.size()) << way.name << ": " << logged.err;
    for (std::size_t p = 0; p < passes.size(); ++p) {
      ASSERT_GE(passes[p].count, 6u) << way.pass_names[p];  // five full reads and the last
      // A read that fails outright, and one that brings half its bytes first.
      std::vector<std::string> faults;
      for (const unsigned long read : chosen_reads(passes[p])) {
        faults.push_back("fail " + std::to_string(read));
      }
      faults.push_back("half " + std::to_string(passes[p].first + passes[p].count / 2));
      for (const std::string& fault : faults) {
        SCOPED_TRACE(way.name + ", " + way.pass_names[p] + " pass, " + fault);
        write_file(work / "KLYX.POV", "an earlier scene");
        const FullResult r = run_with(work, way.args, hooked(way, dots, fault));
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_TRUE(ends_with(r.out, kReadError)) << r.out.substr(r.out.size() - 200);
        EXPECT_EQ(r.out.find("dots connected"), std::string::npos);
        EXPECT_EQ(r.out.find("Input file has errors"), std::string::npos);
        EXPECT_EQ(read_file(work / "KLYX.POV"), "an earlier scene");
        EXPECT_EQ(read_file(work / "dots.klx"), dots);
        EXPECT_EQ(names_in(work), (std::set<std::string>{"KLYX.POV", "dots.klx"}));
      }
    }
    fs::remove_all(work);
  }
}

// An SWC tree is read in blocks parsed on threads of their own: a read that
// fails in the first block, a middle one or the last (or brings half its
// bytes) still ends the run with the read error and leaves the earlier scene.
TEST(ReadErrors, AnSwcTreeOfManyBlocksEndsWithTheMessage) {
  std::string tree = "1 1 0 0 0 2 -1\n";
  for (int i = 2; i <= 120000; ++i) {
    tree += std::to_string(i) + " 3 " + std::to_string(i) + ".5 " + std::to_string(i % 7) +
            ".25 -3 0.5 " + std::to_string(i - 1) + "\n";
  }
  ASSERT_GT(tree.size(), 3u << 20);  // several blocks of about 1 MB
  const fs::path work = make_work_dir("read_errors_swc");
  write_file(work / "tree.swc", tree);
  const std::vector<std::string> args = {"/I", "tree.swc"};
  const FullResult logged = run_with(work, args, hooked(kInputWays[0], tree, "log"));
  ASSERT_EQ(logged.exit_code, 0) << logged.out;
  // The tree is read once: one pass of reads, then the writing.
  const std::vector<PassReads> passes = passes_of(logged.err);
  std::size_t tried = 0;
  for (const PassReads& pass : passes) {
    if (pass.count == 0) continue;
    ASSERT_GE(pass.count, 6u);
    std::vector<std::string> faults;
    for (const unsigned long read : chosen_reads(pass)) {
      faults.push_back("fail " + std::to_string(read));
    }
    faults.push_back("half " + std::to_string(pass.first + pass.count / 2));
    for (const std::string& fault : faults) {
      SCOPED_TRACE(fault);
      ++tried;
      write_file(work / "KLYX.POV", "an earlier scene");
      const FullResult r = run_with(work, args, hooked(kInputWays[0], tree, fault));
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_TRUE(ends_with(r.out, kReadError)) << r.out.substr(r.out.size() - 200);
      EXPECT_EQ(read_file(work / "KLYX.POV"), "an earlier scene");
      EXPECT_EQ(names_in(work), (std::set<std::string>{"KLYX.POV", "tree.swc"}));
    }
  }
  EXPECT_EQ(tried, 4u);  // first, middle, last, half
  fs::remove_all(work);
}

// The dots file grows a line, shrinks by one, or is rewritten with the same
// size, before the check pass, between the passes, or in the middle of the
// writing pass: the changed-file message, exit 1, an empty scene.
TEST(ChangedFile, AnyChangeBetweenOrDuringPassesEndsTheRun) {
  const std::string dots = many_dots();
  struct Change {
    std::string name;
    std::string bytes;  // the file after the change
  };
  std::string same_size = dots;
  same_size[same_size.size() - 2] = '7';  // the last radius, 1.5 becomes 1.7
  const std::vector<Change> changes = {
      {"grows", dots + "99 99 99 1\n"},
      {"shrinks", dots.substr(0, dots.rfind('\n', dots.size() - 2) + 1)},
      {"same_size", same_size},
  };
  const InputWay& way = kInputWays[0];
  const fs::path work = make_work_dir("changed");
  write_file(work / "dots.klx", dots);
  const FullResult logged = run_with(work, way.args, hooked(way, dots, "log"));
  ASSERT_EQ(logged.exit_code, 0);
  const std::vector<PassReads> passes = passes_of(logged.err);
  ASSERT_EQ(passes.size(), 2u);
  const std::vector<std::pair<std::string, unsigned long>> moments = {
      {"before the check pass", passes[0].first},
      {"before the writing pass", passes[1].first},
      {"in the writing pass", passes[1].first + passes[1].count / 2},
  };
  for (const Change& change : changes) {
    for (const auto& [moment, read] : moments) {
      SCOPED_TRACE(change.name + " " + moment);
      write_file(work / "dots.klx", dots);
      write_file(work / "KLYX.POV", "an earlier scene");
      RunSetup setup = hooked(way, dots, "stop " + std::to_string(read));
      bool stopped = false;
      setup.on_stop = [&, bytes = change.bytes](pid_t) {
        stopped = true;
        write_file(work / "dots.klx", bytes);
      };
      const FullResult r = run_with(work, way.args, setup);
      EXPECT_TRUE(stopped);
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_TRUE(ends_with(r.out, kChanged)) << r.out.substr(r.out.size() - 200);
      EXPECT_EQ(read_file(work / "KLYX.POV"), "an earlier scene");
      EXPECT_EQ(names_in(work), (std::set<std::string>{"KLYX.POV", "dots.klx"}));
      // A change the check pass can see ends the run before the writing pass.
      if (read == passes[0].first) {
        EXPECT_EQ(r.out.find("Generating output file"), std::string::npos);
      }
    }
  }
  fs::remove_all(work);
}

// Lines of 32 bytes, so that a column falls in the same place of every 32-byte block.
std::string even_dots() {
  std::string text;
  char line[40];
  for (int i = 0; i < 4000; ++i) {
    std::snprintf(line, sizeof line, "50.00000 00.%05d 30.00000 4.50\n", i);
    text += line;
  }
  return text;
}

// Changes that only one of the checks can see, each made while klyx is stopped
// at a chosen read, with the file's modification time put back (or moved by
// exactly one second): the bytes of the pass, its line count, the snapshot's
// size, its modification seconds, and its inode change time. Each must end in
// the changed-file message and no success.
TEST(ChangedFile, ChangesOnlyOneCheckCanSee) {
  const std::string dots = even_dots();
  struct HiddenChange {
    std::string name;
    int pass;           // 0: before the check pass's first read; 1: before the writing pass's
    bool at_last_read;  // the pass's last read (the end of the file)
    std::function<void(int fd)> edit;  // on the file open for writing
    long long mtime_shift_s;           // the modification time afterwards, from before
  };
  const auto poke = [](off_t at, char value) {
    return [at, value](int fd) { ASSERT_EQ(pwrite(fd, &value, 1, at), 1); };
  };
  const std::vector<HiddenChange> changes = {
      // +1, -2, +1 on the same column of three lines in a row: the sums of
      // 8-byte words stay as they were.
      {"sums_kept", 1, false,
       [&](int fd) {
         poke(32 * 100, '6')(fd);
         poke(32 * 101, '3')(fd);
         poke(32 * 102, '6')(fd);
       },
       0},
      // Two line feeds 1,216 bytes apart with bit 7 set: two lines fewer.
      {"line_feeds_lost", 1, false,
       [&](int fd) {
         poke(32 * 100 + 31, static_cast<char>(0x8a))(fd);
         poke(32 * 100 + 31 + 1216, static_cast<char>(0x8a))(fd);
       },
       0},
      // The last line cut once the writing pass has read it all.
      {"last_line_cut", 1, true,
       [&](int fd) { ASSERT_EQ(ftruncate(fd, static_cast<off_t>(dots.size() - 32)), 0); }, 0},
      // A digit changed before either pass read it, the time one second on.
      {"digit_and_one_second", 0, false, poke(32 * 7 + 3, '9'), 1},
      // A digit changed before either pass read it, the time put back exactly.
      {"digit_and_same_time", 0, false, poke(32 * 7 + 3, '9'), 0},
  };
  const InputWay& way = kInputWays[0];
  const fs::path work = make_work_dir("hidden_change");
  const fs::path file = work / "dots.klx";
  write_file(file, dots);
  const FullResult logged = run_with(work, way.args, hooked(way, dots, "log"));
  ASSERT_EQ(logged.exit_code, 0);
  const std::vector<PassReads> passes = passes_of(logged.err);
  ASSERT_EQ(passes.size(), 2u);
  for (const HiddenChange& change : changes) {
    SCOPED_TRACE(change.name);
    write_file(file, dots);
    const PassReads& pass = passes[static_cast<std::size_t>(change.pass)];
    const unsigned long read = change.at_last_read ? pass.first + pass.count - 1 : pass.first;
    RunSetup setup = hooked(way, dots, "stop " + std::to_string(read));
    setup.on_stop = [&](pid_t) {
      struct stat before;
      ASSERT_EQ(stat(file.c_str(), &before), 0);
      const int fd = open(file.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      change.edit(fd);
      struct timespec times[2] = {before.st_atim, before.st_mtim};
      times[1].tv_sec += change.mtime_shift_s;
      ASSERT_EQ(futimens(fd, times), 0);
      close(fd);
    };
    const FullResult r = run_with(work, way.args, setup);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(ends_with(r.out, kChanged)) << r.out.substr(r.out.size() - 200);
    EXPECT_EQ(r.out.find("Thank you"), std::string::npos);
  }
  fs::remove_all(work);
}

// ---------------------------------------------------------------------------
// Dots that cannot be read twice: copied once, then converted as the file is.

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::vector<std::string> entries_of(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().string());
  return names;
}

// A FIFO, its writer started first: it blocks until klyx opens the FIFO.
pid_t feed_fifo(const fs::path& fifo, const std::string& bytes) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(fifo.c_str(), O_WRONLY);
    if (fd < 0) _exit(1);
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) _exit(1);
      done += static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  return pid;
}

// Standard input as a pipe (named /dev/stdin or "-"), a FIFO, and a file
// redirected to "-": the same exit code and scene as the file itself, and the
// same console but for the name. A good file with groups, and a faulty one:
// what is copied stops at its first faulty line, so its console is that of a
// file that ends there.
TEST(InputKinds, SameRunAsTheFile) {
  std::string good = "; a chain in two groups\n0 0 0 1\n2 0 0 1\n\n2 2 0 0.5\n";
  for (int i = 0; i < 20000; ++i) good += std::to_string(i) + " 1 2 0.25\n";  // over 64 KiB
  const std::string to_first_fault = "0 0 0 1\n1 2 abc 4\n";
  const std::string faulty = to_first_fault + "3 3 3\n4 4 4 1\n";
  struct Way {
    std::string name;
    std::vector<std::string> args;
    std::string shown;  // the name the console gives
  };
  const std::vector<Way> ways = {
      {"dev_stdin_pipe", {"/I", "/dev/stdin"}, "/dev/stdin"},
      {"dash_pipe", {"/I", "-"}, "-"},
      {"fifo", {"/I", "dots.fifo"}, "dots.fifo"},
      {"dash_redirected_file", {"-i", "-"}, "-"},
  };
  for (const bool is_good : {true, false}) {
    const std::string& dots = is_good ? good : faulty;
    const fs::path work = make_work_dir("input_kinds");
    const fs::path tmp = work / "tmp";
    fs::create_directory(tmp);
    write_file(work / "dots.klx", dots);
    RunSetup plain;
    const FullResult reference = run_with(work, {"/I", "dots.klx", "/O", "ref.pov"}, plain);
    ASSERT_EQ(reference.exit_code, is_good ? 0 : 1);
    const std::string reference_scene = read_file(work / "ref.pov");
    write_file(work / "dots.klx", is_good ? dots : to_first_fault);
    const FullResult copied_reference = run_with(work, {"/I", "dots.klx", "/O", "ref.pov"}, plain);
    write_file(work / "dots.klx", dots);
    for (const Way& way : ways) {
      SCOPED_TRACE(way.name + (is_good ? ", good dots" : ", faulty dots"));
      RunSetup setup;
      setup.env = {"TMPDIR=" + tmp.string()};
      pid_t fifo_writer = -1;
      if (way.name == "fifo") {
        fs::remove(work / "dots.fifo");
        ASSERT_EQ(mkfifo((work / "dots.fifo").c_str(), 0600), 0);
        fifo_writer = feed_fifo(work / "dots.fifo", dots);
      } else if (way.name == "dash_redirected_file") {
        setup.stdin_file = "dots.klx";
      } else {
        setup.stdin_bytes = dots;
      }
      std::vector<std::string> args = way.args;
      args.insert(args.end(), {"/O", "out.pov"});
      const FullResult r = run_with(work, args, setup);
      if (fifo_writer > 0) waitpid(fifo_writer, nullptr, 0);
      EXPECT_EQ(r.exit_code, reference.exit_code);
      const FullResult& expected =
          way.name == "dash_redirected_file" ? reference : copied_reference;
      EXPECT_EQ(r.out, replace_all(replace_all(expected.out, "dots.klx", way.shown), "ref.pov",
                                   "out.pov"));
      EXPECT_TRUE(read_file(work / "out.pov") == reference_scene);
      EXPECT_TRUE(entries_of(tmp).empty()) << "the copy is left in " << tmp;
    }
    fs::remove_all(work);
  }
}

// The copy lives in $TMPDIR, has no name there while klyx runs, and is gone
// after a run that fails while copying; also where the file system has no
// unnamed files and the copy is made under a name that goes at once.
class CopyInTmpdir : public ::testing::TestWithParam<bool> {};

TEST_P(CopyInTmpdir, IsUnnamed) {
  const bool unnamed_files = GetParam();
  const fs::path work = make_work_dir(unnamed_files ? "copy_in_tmpdir" : "copy_named_in_tmpdir");
  const fs::path tmp = work / "tmp";
  fs::create_directory(tmp);
  const std::string dots = many_dots();
  const std::string no_unnamed = unnamed_files ? "KLYX_TEST_NONE=1" : "KLYX_TEST_NO_TMPFILE=1";
  RunSetup setup;
  setup.binary = KLYX_READ_HOOKED;
  setup.stdin_bytes = dots;
  setup.env = {"TMPDIR=" + tmp.string(), "KLYX_TEST_READS=stop 3", no_unnamed};
  std::vector<std::string> open_copies;
  setup.on_stop = [&](pid_t pid) {
    const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : fs::directory_iterator(fds)) {
      std::error_code ignored;
      const std::string target = fs::read_symlink(entry.path(), ignored).string();
      if (target.rfind(tmp.string() + "/", 0) == 0) open_copies.push_back(target);
    }
    EXPECT_TRUE(entries_of(tmp).empty());
  };
  const FullResult r = run_with(work, {"/I", "-"}, setup);
  EXPECT_EQ(r.exit_code, 0);
  ASSERT_EQ(open_copies.size(), 1u);
  EXPECT_TRUE(ends_with(open_copies[0], " (deleted)")) << open_copies[0];
  EXPECT_TRUE(entries_of(tmp).empty());

  // Failing half-way through the copy leaves nothing either.
  setup.on_stop = nullptr;
  setup.env = {"TMPDIR=" + tmp.string(), "KLYX_TEST_READS=fail 3", no_unnamed};
  const FullResult failed = run_with(work, {"/I", "-"}, setup);
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_TRUE(ends_with(failed.out, kReadError));
  EXPECT_TRUE(entries_of(tmp).empty());
  fs::remove_all(work);
}

INSTANTIATE_TEST_SUITE_P(UnnamedOrNot, CopyInTmpdir, ::testing::Bool(), [](const auto& info) {
  return info.param ? "unnamed" : "named_at_first";
});

// Input that never ends, or is faulty from its first byte: the copy stops at
// its first faulty line, so $TMPDIR does not fill up, and the check pass tells
// that line. A file size limit far below what an endless copy would write
// makes a copy that goes on fail differently (a copy fault, not a faulty line).
TEST(InputKinds, EndlessFaultyInputStopsAtItsFirstLine) {
  const fs::path work = make_work_dir("endless");
  const fs::path tmp = work / "tmp";
  fs::create_directory(tmp);
  std::string yes;
  while (yes.size() < (8u << 20)) yes += "y\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> stdin_bytes;
    std::string fault;  // the one faulty line standard error names
  };
  const std::vector<Case> cases = {
      {"dev_zero", {"/I", "/dev/zero"}, std::nullopt, "klyx:/dev/zero:1:1: invalid character"},
      {"yes", {"/I", "-"}, yes, "klyx:-:1:1: invalid character"},
      {"good_then_endless_fault",
       {"/I", "-"},
       "0 0 0 1\n1 1 1 1\n; fine\n" + std::string(4u << 20, 'x'),
       "klyx:-:4:1: invalid character"},
  };
  // A tree's lines are not dots: its comments do not stop its copy.
  RunSetup piped_tree;
  piped_tree.stdin_bytes = "# a tree\n1 2 0 0 0 1 -1\n2 2 5 0 0 1 1\n";
  const FullResult tree = run_with(work, {"--swc", "/I", "-", "/O", "tree.pov"}, piped_tree);
  EXPECT_EQ(tree.exit_code, 0) << tree.err;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(work / "scene.pov", "// earlier\n");
    RunSetup setup;
    setup.env = {"TMPDIR=" + tmp.string()};
    setup.stdin_bytes = c.stdin_bytes;
    setup.file_size_limit = 1 << 20;
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"/O", "scene.pov"});
    const FullResult r = run_with(work, args, setup);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err.rfind(c.fault, 0), 0u) << r.err;
    EXPECT_EQ(r.err.find("copy"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(":2:"), std::string::npos) << "more than the first faulty line";
    EXPECT_TRUE(ends_with(r.out,
                          "     Input file has errors.\n     Please correct them.\n"
                          "     Program aborted.\n"));
    EXPECT_EQ(read_file(work / "scene.pov"), "// earlier\n");
    EXPECT_TRUE(names_in(tmp).empty());
  }
  fs::remove_all(work);
}

}  // namespace
