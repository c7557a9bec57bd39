// on_pty [--columns N] [--record FILE] COMMAND [ARGS...]: runs COMMAND with its
// standard output on a new pseudo-terminal, reads and drops everything it
// writes there, as a terminal that draws at once would. Used by bench/run to
// time klyx with its console on a terminal, and by the tests to see what a
// terminal gets. Exits with the command's exit code (128 + signal if it was
// killed).
//
//   --columns N    the terminal is N columns wide (else the system's default)
//   --record FILE  the terminal passes bytes through unchanged (raw), and FILE
//                  gets every read from it as "MICROSECONDS LENGTH\n" and the
//                  bytes, the time counted from the command's start

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  int first = 1;
  long columns = 0;
  const char* record_path = nullptr;
  while (first + 1 < argc) {
    if (std::strcmp(argv[first], "--columns") == 0) {
      columns = std::strtol(argv[first + 1], nullptr, 10);
    } else if (std::strcmp(argv[first], "--record") == 0) {
      record_path = argv[first + 1];
    } else {
      break;
    }
    first += 2;
  }
  if (first >= argc || columns < 0 || columns > 65535) {
    std::fputs("usage: on_pty [--columns N] [--record FILE] COMMAND [ARGS...]\n", stderr);
    return 2;
  }
  std::FILE* record = nullptr;
  if (record_path != nullptr && (record = std::fopen(record_path, "wb")) == nullptr) {
    std::perror("on_pty: cannot open the record file");
    return 125;
  }
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::perror("on_pty: no pseudo-terminal");
    return 125;
  }
  if (columns > 0) {
    struct winsize size {};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = 24;
    if (ioctl(master, TIOCSWINSZ, &size) != 0) {
      std::perror("on_pty: cannot set the terminal's size");
      return 125;
    }
  }
  const std::string slave_name = ptsname(master);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child < 0) {
    std::perror("on_pty: fork");
    return 125;
  }
  if (child == 0) {
    setsid();
    const int slave = open(slave_name.c_str(), O_RDWR);
    if (slave < 0) _exit(126);
    if (record != nullptr) {
      struct termios raw;
      if (tcgetattr(slave, &raw) == 0) {
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
      }
    }
    dup2(slave, STDOUT_FILENO);
    close(slave);
    close(master);
    execvp(argv[first], argv + first);
    std::fprintf(stderr, "on_pty: cannot run %s: %s\n", argv[first], std::strerror(errno));
    _exit(127);
  }
  // Once the command has closed the terminal, reading its other end fails (EIO).
  char buffer[65536];
  ssize_t n;
  while ((n = read(master, buffer, sizeof buffer)) > 0) {
    if (record == nullptr) continue;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    std::fprintf(record, "%lld %zd\n", static_cast<long long>(us), n);
    std::fwrite(buffer, 1, static_cast<std::size_t>(n), record);
  }
  close(master);
  if (record != nullptr && std::fclose(record) != 0) {
    std::perror("on_pty: cannot write the record file");
    return 125;
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return 125;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
