// peak_rss -o FILE COMMAND [ARGS...]: runs COMMAND and writes its peak resident
// memory in kilobytes to FILE. Used by bench/run where /usr/bin/time -v is
// missing. Exits with the command's exit code (128 + signal if it was killed).

#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 4 || std::strcmp(argv[1], "-o") != 0) {
    std::fputs("usage: peak_rss -o FILE COMMAND [ARGS...]\n", stderr);
    return 2;
  }
  const pid_t child = fork();
  if (child < 0) {
    std::perror("peak_rss: fork");
    return 125;
  }
  if (child == 0) {
    execvp(argv[3], argv + 3);
    std::fprintf(stderr, "peak_rss: cannot run %s: %s\n", argv[3], std::strerror(errno));
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("peak_rss: wait4");
      return 125;
    }
  }
  std::FILE* report = std::fopen(argv[2], "w");
  if (report == nullptr) {
    std::perror("peak_rss: report file");
    return 125;
  }
  // On Linux ru_maxrss is already in kilobytes.
  std::fprintf(report, "%ld\n", static_cast<long>(usage.ru_maxrss));
  std::fclose(report);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 125;
}
