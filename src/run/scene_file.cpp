#include "run/scene_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace klyx {
namespace {

// What a signal handler may touch: the temporary file's name, and the file
// written in place with where to cut it back to. They are set with the
// handled signals blocked, so a handler never sees them half-written.
char g_temporary[PATH_MAX + 64];
int g_cut_fd = -1;
off_t g_cut_at = 0;

constexpr int kCleanedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ};

sigset_t cleaned_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : kCleanedSignals) sigaddset(&set, s);
  return set;
}

// Holds the cleaned signals back while it lives.
struct SignalsHeld {
  sigset_t old;
  SignalsHeld() {
    const sigset_t set = cleaned_signals();
    sigprocmask(SIG_BLOCK, &set, &old);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &old, nullptr); }
};

// Only async-signal-safe calls here.
void remove_or_cut() {
  if (g_temporary[0] != '\0') unlink(g_temporary);
  if (g_cut_fd >= 0 && ftruncate(g_cut_fd, g_cut_at) != 0) {
    // Nothing more can be done for it.
  }
}

extern "C" void clean_up_and_end(int signal_number) {
  remove_or_cut();
  // The handler was reset to the default on entry: the signal, raised again,
  // ends the process once the handler returns, so the exit status names it.
  raise(signal_number);
}

void set_temporary(const std::string& name) {
  const std::size_t n = name.size() < sizeof g_temporary - 1 ? name.size() : 0;
  std::memcpy(g_temporary, name.data(), n);
  g_temporary[n] = '\0';
}

// The file a symbolic link finally names (the link's own path otherwise).
bool follow_links(const std::string& path, std::string& target) {
  struct stat link;
  if (lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
    target = path;
    return true;
  }
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return false;
  target = resolved;
  return true;
}

// A new file, named after `target` in its directory, with its permission
// bits; returns its descriptor, or -1.
int make_temporary(const std::string& target, const struct stat& existing, std::string& name) {
  const std::size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  name = dir + "." + base + ".klyx-XXXXXX";
  int fd;
  {
    const SignalsHeld held;
    fd = mkstemp(name.data());
    if (fd >= 0) set_temporary(name);
  }
  if (fd < 0) return -1;
  // The owner may not be ours to give (not root): the bits still are.
  if (fchown(fd, existing.st_uid, existing.st_gid) != 0) {
  }
  if (fchmod(fd, existing.st_mode & 07777) != 0) {
    const int error = errno;
    unlink(name.c_str());
    close(fd);
    set_temporary("");
    errno = error;
    return -1;
  }
  return fd;
}

bool open_stream(int fd, SceneFile& scene) {
  scene.stream = fdopen(fd, "w");
  if (scene.stream != nullptr) return true;
  const int error = errno;
  close(fd);
  errno = error;
  return false;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

bool open_scene(const std::string& path, SceneFile& scene) {
  scene = SceneFile{};
  if (path == "-") {
    const int fd = dup(STDOUT_FILENO);
    if (fd < 0) return false;
    struct stat s;
    if (fstat(fd, &s) == 0 && S_ISREG(s.st_mode)) {
      // Cut back to what the file held before, wherever the writes go.
      const bool appending = (fcntl(fd, F_GETFL) & O_APPEND) != 0;
      const off_t at = appending ? s.st_size : lseek(fd, 0, SEEK_CUR);
      scene.can_cut = at >= 0;
      scene.start = at >= 0 ? at : 0;
    }
    scene.target = path;
    return open_stream(fd, scene);
  }
  // Opened for writing even where a rename will replace it: a scene file the
  // user may not write stays refused, and a missing one is created empty.
  struct stat before;
  const bool existed = stat(path.c_str(), &before) == 0;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return false;
  struct stat existing;
  if (fstat(fd, &existing) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return false;
  }
  scene.target = path;
  scene.created = !existed;
  scene.created_dev = existing.st_dev;
  scene.created_ino = existing.st_ino;
  // A device or a FIFO is written as it is; so is a file with more names than
  // this one, since a rename would part them.
  if (!S_ISREG(existing.st_mode)) return open_stream(fd, scene);
  if (existing.st_nlink <= 1 && follow_links(path, scene.target)) {
    const int temporary = make_temporary(scene.target, existing, scene.temporary);
    if (temporary >= 0) {
      close(fd);
      if (open_stream(temporary, scene)) return true;
      const int error = errno;
      unlink(scene.temporary.c_str());
      set_temporary("");
      errno = error;
      return false;
    }
    // No file can be made beside it (a directory we may not write): the scene
    // file itself, as a run without the temporary file would.
    scene.temporary.clear();
    scene.target = path;
  }
  scene.can_cut = true;
  scene.empty_first = true;
  return open_stream(fd, scene);
}

bool begin_scene(SceneFile& scene) {
  scene.begun = true;
  if (!scene.can_cut) return true;
  // A file written in place keeps its old scene until a new one is written.
  if (scene.empty_first && ftruncate(fileno(scene.stream), 0) != 0) return false;
  const SignalsHeld held;
  g_cut_at = scene.start;
  g_cut_fd = fileno(scene.stream);
  return true;
}

bool commit_scene(SceneFile& scene, Writer& writer) {
  writer.flush();
  if (!writer.failed() && std::fflush(scene.stream) != 0) writer.note_error(errno);
  if (writer.failed()) {
    abandon_scene(scene, writer);
    return false;
  }
  {
    const SignalsHeld held;
    g_cut_fd = -1;
  }
  const bool closed = writer.close();
  scene.stream = nullptr;
  if (scene.temporary.empty()) return closed;
  const SignalsHeld held;
  // Renaming over a file makes some file systems (ext4) write the new one out
  // inside the rename; over no file they do not. The empty file this run made
  // only stood in for a failed run, so it goes first, while no signal can
  // come between.
  struct stat now;
  const bool stood_in = closed && scene.created && stat(scene.target.c_str(), &now) == 0 &&
                        now.st_dev == scene.created_dev && now.st_ino == scene.created_ino &&
                        now.st_size == 0 && unlink(scene.target.c_str()) == 0;
  const bool renamed = closed && rename(scene.temporary.c_str(), scene.target.c_str()) == 0;
  if (!renamed) {
    const int error = errno;
    if (closed) writer.note_error(error);
    unlink(scene.temporary.c_str());
    // A failed run still leaves the empty file a caller may look for.
    if (stood_in) {
      const int fd = open(scene.target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
      if (fd >= 0) close(fd);
    }
  }
  set_temporary("");
  scene.temporary.clear();
  return renamed;
}

void abandon_scene(SceneFile& scene, Writer& writer) {
  if (scene.stream != nullptr) {
    // What the writer still holds is part of the scene thrown away.
    writer.discard();
    if (scene.can_cut && scene.begun && ftruncate(fileno(scene.stream), scene.start) != 0) {
      // Not a file that can be cut back: nothing more to do.
    }
    {
      const SignalsHeld held;
      g_cut_fd = -1;
    }
    writer.close();
    scene.stream = nullptr;
  }
  if (!scene.temporary.empty()) {
    const SignalsHeld held;
    unlink(scene.temporary.c_str());
    set_temporary("");
    scene.temporary.clear();
  }
}

void drop_scene(SceneFile& scene, Writer& writer) {
  abandon_scene(scene, writer);
  if (!scene.created) return;
  // Only the file this run made, still empty: a file put there since stays.
  struct stat now;
  if (lstat(scene.target.c_str(), &now) == 0 && S_ISREG(now.st_mode) &&
      now.st_dev == scene.created_dev && now.st_ino == scene.created_ino && now.st_size == 0) {
    unlink(scene.target.c_str());
  }
}

void leave_empty_scene(const std::string& path) {
  if (path == "-") return;
  // Not blocking on a FIFO that has no reader.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd >= 0) close(fd);
}

bool names_open_file(const std::string& path, int fd) {
  struct stat open_file;
  struct stat named;
  if (fstat(fd, &open_file) != 0) return false;
  if (path == "-") {
    if (fstat(STDOUT_FILENO, &named) != 0) return false;
  } else if (stat(path.c_str(), &named) != 0) {
    return false;
  }
  return same_file(open_file, named);
}

bool scene_is_console(const std::string& path, int console_fd) {
  struct stat console;
  struct stat named;
  if (fstat(console_fd, &console) != 0) return false;
  if (path == "-") {
    if (fstat(STDOUT_FILENO, &named) != 0) return false;
  } else if (stat(path.c_str(), &named) != 0) {
    return false;
  }
  return same_file(console, named) && !S_ISCHR(named.st_mode);
}

bool holds_same_bytes(const std::string& path, std::FILE* copy) {
  if (path == "-") return false;
  struct stat named;
  struct stat copied;
  const int copy_fd = fileno(copy);
  if (stat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode) || fstat(copy_fd, &copied) != 0 ||
      copied.st_size == 0 || named.st_size != copied.st_size) {
    return false;
  }
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::vector<char> a(1 << 16);
  std::vector<char> b(1 << 16);
  bool same = true;
  for (off_t at = 0; same && at < named.st_size;) {
    const ssize_t n = pread(fd, a.data(), a.size(), at);
    if (n <= 0) {
      same = false;
      break;
    }
    const ssize_t m = pread(copy_fd, b.data(), static_cast<std::size_t>(n), at);
    same = m == n && std::memcmp(a.data(), b.data(), static_cast<std::size_t>(n)) == 0;
    at += n;
  }
  close(fd);
  return same;
}

void clean_up_scene() {
  const SignalsHeld held;
  remove_or_cut();
  g_temporary[0] = '\0';
  g_cut_fd = -1;
}

void install_scene_cleanup() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = clean_up_and_end;
  action.sa_mask = cleaned_signals();
  action.sa_flags = SA_RESETHAND;
  for (const int s : kCleanedSignals) {
    struct sigaction old;
    // A signal the caller chose to ignore (nohup, a test's SIGXFSZ) stays so.
    if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(s, &action, nullptr);
  }
}

}  // namespace klyx
