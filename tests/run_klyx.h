// Running the built klyx binary from a test: in a chosen working directory,
// with its standard output captured, or with its standard streams set up as
// a case needs (a pipe or a file on standard input, a full or closed standard
// output, a terminal).
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace klyx_test {

/// The whole content of a file, or "" when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// Writes `bytes` to `path`, as they are.
inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

/// A fresh, empty directory `name` (this process's number added) in the
/// system's temporary directory.
inline std::filesystem::path make_fresh_dir(const std::string& name) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / (name + "_" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

/// The names in `dir`: a temporary file left behind shows here.
inline std::set<std::string> names_in(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.insert(entry.path().filename());
  return names;
}

inline bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

struct RunResult {
  std::string out;
  int exit_code = -1;
};

/// In a forked child: becomes `binary` run with `args`; never returns.
[[noreturn]] inline void exec_klyx(const char* binary, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(binary));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(binary, argv.data());
  _exit(127);
}

/// Runs klyx with `args` in `dir`. A run killed by a signal gets 128 plus the
/// signal, a code the program itself never ends with.
inline RunResult run_klyx_in(const std::filesystem::path& dir,
                             const std::vector<std::string>& args) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[1], STDOUT_FILENO);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    if (chdir(dir.c_str()) != 0) _exit(127);
    exec_klyx(KLYX_BINARY, args);
  }
  close(pipe_fds[1]);
  RunResult result;
  char buffer[65536];
  ssize_t n;
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) {
    result.out.append(buffer, static_cast<std::size_t>(n));
  }
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

enum class Console { CAPTURED, DEV_FULL, CLOSED };

/// How one run's surroundings are set up.
struct RunSetup {
  std::string binary = KLYX_BINARY;
  std::vector<std::string> env;            // "NAME=value", added for the run
  std::optional<std::string> stdin_bytes;  // fed through a pipe
  std::string stdin_file;                  // else redirected from this file, if named
  off_t stdin_offset = 0;                  // ... and standing this far into it
  int stdin_fd = -1;                       // else this descriptor, if set (the caller closes it)
  Console console = Console::CAPTURED;
  int stdout_fd = -1;  // when set, standard output goes here instead (the caller closes it)
  bool stderr_to_stdout = false;       // standard error on the same file as standard output
  bool ignore_sigpipe = false;         // a console whose reader is gone fails with EPIPE
  std::function<void(pid_t)> on_stop;  // the run stopped itself; it goes on after this
  // When not 0, no file the run writes may grow past this many bytes: the write
  // that would cross it fails (EFBIG), as on a disk that fills up mid-way, or
  // with `size_limit_signals`, ends the run by SIGXFSZ, as a shell's limit does.
  off_t file_size_limit = 0;
  bool size_limit_signals = false;
  // When not 0, the run may map no more than this many bytes, so that a large
  // allocation fails (std::bad_alloc).
  rlim_t memory_limit = 0;
  // When not 0, the run may hold no more than this many open descriptors.
  rlim_t open_files_limit = 0;
  // When not 0 (and the test runs as root), the run is this user and group.
  uid_t user = 0;
};

struct FullResult {
  std::string out;  // standard output, when captured
  std::string err;  // standard error
  int exit_code = -1;
};

/// A file for a child's output, already unlinked; -1 on failure.
inline int make_capture_file() {
  char name[] = "/tmp/klyx_capture_XXXXXX";
  const int fd = mkstemp(name);
  if (fd >= 0) unlink(name);
  return fd;
}

inline std::string read_all(int fd) {
  std::string text;
  lseek(fd, 0, SEEK_SET);
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return text;
}

/// Runs `setup.binary` with `args` in `dir` as `setup` says. Standard output
/// and standard error go to files (so a run that stops itself blocks nothing).
inline FullResult run_with(const std::filesystem::path& dir, const std::vector<std::string>& args,
                           const RunSetup& setup) {
  const int out_fd = make_capture_file();
  const int err_fd = make_capture_file();
  int in_pipe[2] = {-1, -1};
  pid_t feeder = -1;
  if (setup.stdin_bytes) {
    if (pipe(in_pipe) != 0) return {};
    feeder = fork();
    if (feeder == 0) {
      // A run that stops reading ends this writer by SIGPIPE, as it would a shell's.
      close(in_pipe[0]);
      const std::string& bytes = *setup.stdin_bytes;
      for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = write(in_pipe[1], bytes.data() + done, bytes.size() - done);
        if (n <= 0) _exit(1);
        done += static_cast<std::size_t>(n);
      }
      _exit(0);
    }
  }
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    if (setup.stdin_bytes) {
      dup2(in_pipe[0], STDIN_FILENO);
      close(in_pipe[0]);
      close(in_pipe[1]);
    } else if (!setup.stdin_file.empty()) {
      const int fd = open(setup.stdin_file.c_str(), O_RDONLY);
      if (fd < 0) _exit(127);
      if (setup.stdin_offset != 0 && lseek(fd, setup.stdin_offset, SEEK_SET) < 0) _exit(127);
      dup2(fd, STDIN_FILENO);
      close(fd);
    } else if (setup.stdin_fd >= 0) {
      dup2(setup.stdin_fd, STDIN_FILENO);
      close(setup.stdin_fd);
    }
    if (setup.stdout_fd >= 0) {
      dup2(setup.stdout_fd, STDOUT_FILENO);
      close(setup.stdout_fd);
    } else if (setup.console == Console::CAPTURED) {
      dup2(out_fd, STDOUT_FILENO);
    } else if (setup.console == Console::DEV_FULL) {
      const int fd = open("/dev/full", O_WRONLY);
      if (fd < 0) _exit(127);
      dup2(fd, STDOUT_FILENO);
      close(fd);
    } else {
      close(STDOUT_FILENO);
    }
    dup2(setup.stderr_to_stdout ? STDOUT_FILENO : err_fd, STDERR_FILENO);
    close(out_fd);
    close(err_fd);
    for (const std::string& e : setup.env) putenv(const_cast<char*>(e.c_str()));
    if (setup.ignore_sigpipe) signal(SIGPIPE, SIG_IGN);
    if (setup.file_size_limit > 0) {
      if (!setup.size_limit_signals) signal(SIGXFSZ, SIG_IGN);
      const struct rlimit limit = {static_cast<rlim_t>(setup.file_size_limit),
                                   static_cast<rlim_t>(setup.file_size_limit)};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
    }
    if (setup.memory_limit > 0) {
      const struct rlimit limit = {setup.memory_limit, setup.memory_limit};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(127);
    }
    if (setup.user != 0 &&
        (setgroups(0, nullptr) != 0 || setgid(setup.user) != 0 || setuid(setup.user) != 0)) {
      _exit(127);
    }
    if (setup.open_files_limit > 0) {
      const struct rlimit limit = {setup.open_files_limit, setup.open_files_limit};
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(127);
    }
    exec_klyx(setup.binary.c_str(), args);
  }
  if (setup.stdin_bytes) {
    close(in_pipe[0]);
    close(in_pipe[1]);
  }
  FullResult result;
  int status = 0;
  for (;;) {
    if (waitpid(pid, &status, WUNTRACED) != pid) break;
    if (!WIFSTOPPED(status)) break;
    if (setup.on_stop) setup.on_stop(pid);
    kill(pid, SIGCONT);
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (feeder > 0) waitpid(feeder, nullptr, 0);
  result.out = read_all(out_fd);
  result.err = read_all(err_fd);
  return result;
}

/// Runs klyx with `args` in `dir` with its standard output on a new terminal
/// (a pseudo-terminal, set to pass bytes through unchanged), and returns what
/// the terminal received.
inline RunResult run_klyx_on_terminal(const std::filesystem::path& dir,
                                      const std::vector<std::string>& args) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return {};
  const std::string slave_name = ptsname(master);
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    const int slave = open(slave_name.c_str(), O_RDWR);
    if (slave < 0) _exit(127);
    struct termios raw;
    if (tcgetattr(slave, &raw) == 0) {
      cfmakeraw(&raw);
      tcsetattr(slave, TCSANOW, &raw);
    }
    dup2(slave, STDOUT_FILENO);
    close(slave);
    close(master);
    if (chdir(dir.c_str()) != 0) _exit(127);
    exec_klyx(KLYX_BINARY, args);
  }
  RunResult result;
  char buffer[65536];
  ssize_t n;
  // Once the run has closed the terminal, reading its other end fails (EIO).
  while ((n = read(master, buffer, sizeof buffer)) > 0) {
    result.out.append(buffer, static_cast<std::size_t>(n));
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace klyx_test
