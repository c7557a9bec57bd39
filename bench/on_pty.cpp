// on_pty COMMAND [ARGS...]: runs COMMAND with its standard output on a new
// pseudo-terminal, reads and drops everything it writes there, as a terminal
// that draws at once would. Used by bench/run to time klyx with its console on
// a terminal. Exits with the command's exit code (128 + signal if it was killed).

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: on_pty COMMAND [ARGS...]\n", stderr);
    return 2;
  }
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::perror("on_pty: no pseudo-terminal");
    return 125;
  }
  const std::string slave_name = ptsname(master);
  const pid_t child = fork();
  if (child < 0) {
    std::perror("on_pty: fork");
    return 125;
  }
  if (child == 0) {
    setsid();
    const int slave = open(slave_name.c_str(), O_RDWR);
    if (slave < 0) _exit(126);
    dup2(slave, STDOUT_FILENO);
    close(slave);
    close(master);
    execvp(argv[1], argv + 1);
    std::fprintf(stderr, "on_pty: cannot run %s: %s\n", argv[1], std::strerror(errno));
    _exit(127);
  }
  // Once the command has closed the terminal, reading its other end fails (EIO).
  char buffer[65536];
  while (read(master, buffer, sizeof buffer) > 0) {
  }
  close(master);
  int status = 0;
  if (waitpid(child, &status, 0) != child) return 125;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
