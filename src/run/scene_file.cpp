#include "run/scene_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "format/spool.h"

namespace klyx {
namespace {

#ifdef KLYX_TEST_READ_HOOK
// The test build's faults, steered by the environment variable KLYX_TEST_SCENE:
//   "fail WHAT"  fails the step WHAT with EIO: the checks of the refusals
//                ("same-file", "console", "same-bytes", "same-bytes-read",
//                "links"), and the scene's "fsync" and "close";
//   "stop rename" stops the process (SIGSTOP) just before the rename, so that
//                a test can look at the directory or send a signal.
// KLYX_TEST_NO_TMPFILE, when set, makes the scene's temporary file a named
// one from the start, as on a file system that has no unnamed files.
bool hook_is(const char* action, const char* what) {
  const char* value = std::getenv("KLYX_TEST_SCENE");
  const std::size_t n = std::strlen(action);
  return value != nullptr && std::strncmp(value, action, n) == 0 && value[n] == ' ' &&
         std::strcmp(value + n + 1, what) == 0;
}
int injected(const char* what) { return hook_is("fail", what) ? EIO : 0; }
void stop_if_asked(const char* what) {
  if (hook_is("stop", what)) std::raise(SIGSTOP);
}
bool unnamed_scene_refused() { return std::getenv("KLYX_TEST_NO_TMPFILE") != nullptr; }
#else
constexpr int injected(const char*) { return 0; }
constexpr void stop_if_asked(const char*) {}
constexpr bool unnamed_scene_refused() { return false; }
#endif

// stat() and its kin as a check uses them: the test build can make them fail.
int checked_stat(const char* what, const char* path, struct stat* s) {
  if (const int e = injected(what)) {
    errno = e;
    return -1;
  }
  return stat(path, s);
}
int checked_lstat(const char* what, const char* path, struct stat* s) {
  if (const int e = injected(what)) {
    errno = e;
    return -1;
  }
  return lstat(path, s);
}
int checked_fstat(const char* what, int fd, struct stat* s) {
  if (const int e = injected(what)) {
    errno = e;
    return -1;
  }
  return fstat(fd, s);
}

// What a signal handler may touch: the temporary file's name, and the file
// written in place with where to cut it back to and its old bytes. They are
// set with the handled signals blocked, so a handler never sees them
// half-written.
char g_temporary[PATH_MAX + 64];
int g_cut_fd = -1;
off_t g_cut_at = 0;
int g_backup_fd = -1;
// Set once the scene is complete: a signal then ends the run as a success.
volatile std::sig_atomic_t g_committed = 0;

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

// Cuts the file written in place back to where this run began and copies its
// old bytes back after that. Only async-signal-safe calls.
bool put_back(int fd, off_t at, int backup_fd) {
  if (ftruncate(fd, at) != 0) return false;
  if (backup_fd < 0) return true;
  static char buffer[1 << 16];
  for (off_t from = 0;;) {
    const ssize_t n = pread(backup_fd, buffer, sizeof buffer, from);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w =
          pwrite(fd, buffer + done, static_cast<std::size_t>(n - done), at + from + done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      done += w;
    }
    from += n;
  }
  return fsync(fd) == 0;
}

// Only async-signal-safe calls here.
void remove_or_cut() {
  if (g_temporary[0] != '\0') unlink(g_temporary);
  if (g_cut_fd >= 0) put_back(g_cut_fd, g_cut_at, g_backup_fd);
}

extern "C" void clean_up_and_end(int signal_number) {
  // The scene is complete and in place: nothing is lost by ending now.
  if (g_committed) _exit(0);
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

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// The directory part for opening: "." for a bare name.
std::string openable_directory(const std::string& path) {
  const std::string dir = directory_of(path);
  return dir.empty() ? "." : dir;
}

// Refuses, as the kernel's protected_symlinks rule does, a symbolic link in a
// sticky world-writable directory (/tmp) owned by neither us nor the
// directory's owner: another user could have planted it to make us write
// where they cannot. Walks every link of the chain; false with `problem` set
// when one is refused or cannot be examined.
bool links_are_ours(const std::string& path, std::string& problem) {
  std::string at = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat link;
    if (checked_lstat("links", at.c_str(), &link) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return true;  // nothing more to follow
      problem = "cannot examine '" + at + "': " + std::strerror(errno);
      return false;
    }
    if (!S_ISLNK(link.st_mode)) return true;
    const std::string dir = openable_directory(at);
    struct stat parent;
    if (checked_stat("links", dir.c_str(), &parent) != 0) {
      problem = "cannot examine '" + dir + "': " + std::strerror(errno);
      return false;
    }
    if ((parent.st_mode & S_ISVTX) != 0 && (parent.st_mode & S_IWOTH) != 0 &&
        link.st_uid != geteuid() && link.st_uid != parent.st_uid) {
      problem = "the scene file '" + path + "' is a symbolic link ('" + at +
                "') that another user owns in a shared directory; not following it";
      errno = EPERM;
      return false;
    }
    std::vector<char> text(PATH_MAX + 1);
    const ssize_t n = readlink(at.c_str(), text.data(), text.size() - 1);
    if (n < 0) {
      problem = "cannot read the link '" + at + "': " + std::strerror(errno);
      return false;
    }
    const std::string next(text.data(), static_cast<std::size_t>(n));
    at = next[0] == '/' ? next : directory_of(at) + next;
  }
  errno = ELOOP;
  problem = "cannot follow '" + path + "': " + std::strerror(ELOOP);
  return false;
}

// The file a symbolic link finally names (the path itself otherwise).
bool follow_links(const std::string& path, std::string& target) {
  struct stat link;
  if (checked_lstat("links", path.c_str(), &link) != 0) return false;
  if (!S_ISLNK(link.st_mode)) {
    target = path;
    return true;
  }
  char resolved[PATH_MAX];
  if (injected("links") != 0 || realpath(path.c_str(), resolved) == nullptr) {
    if (errno == 0) errno = EIO;
    return false;
  }
  target = resolved;
  return true;
}

// The name a temporary file gets beside `target`: hidden, after the scene
// file, within the longest name a directory takes (the scene's own name is
// shortened for it). The last six characters are for mkstemp to fill in.
std::string temporary_name(const std::string& target) {
  const std::string dir = directory_of(target);
  std::string base = target.substr(dir.size());
  static constexpr char kEnd[] = ".klyx-XXXXXX";
  const std::size_t room = NAME_MAX - 1 - (sizeof kEnd - 1);
  if (base.size() > room) base.resize(room);
  return dir + "." + base + kEnd;
}

// True for a failure to make a file in a directory that a user may meet
// anywhere and that writing in place gets past: the directory is not ours
// to write, or the file system is read-only.
bool refused_for_permission(int error) {
  return error == EACCES || error == EPERM || error == EROFS;
}

// Gives the new file `fd` what `existing` (open as `old_fd`) has that says
// who may use it: owner and group, permission bits, the ACL and the user's
// own attributes. False (with `lost` naming what) when any of it cannot be
// given: the run then writes in place rather than change who may read the file.
bool keep_attributes(int old_fd, int fd, const struct stat& existing, std::string& lost) {
  struct stat made;
  if (fstat(fd, &made) != 0) {
    lost = "its owner";
    return false;
  }
  if ((made.st_uid != existing.st_uid || made.st_gid != existing.st_gid) &&
      fchown(fd, existing.st_uid, existing.st_gid) != 0) {
    lost = "its owner";
    return false;
  }
  if (fchmod(fd, existing.st_mode & 07777) != 0) {
    lost = "its permission bits";
    return false;
  }
  // The ACL after the bits: setting it sets the group bits to its mask.
  std::vector<char> value(256);
  const auto copy_attribute = [&](const char* name) {
    for (;;) {
      const ssize_t n = fgetxattr(old_fd, name, value.data(), value.size());
      if (n >= 0) return fsetxattr(fd, name, value.data(), static_cast<std::size_t>(n), 0) == 0;
      if (errno == ENOTSUP) return true;  // none to keep
      // None: nor may the new file have one (inherited from its directory).
      if (errno == ENODATA)
        return fremovexattr(fd, name) == 0 || errno == ENODATA || errno == ENOTSUP;
      if (errno != ERANGE) return false;
      const ssize_t size = fgetxattr(old_fd, name, nullptr, 0);
      if (size < 0) return false;
      value.resize(static_cast<std::size_t>(size) + 1);
    }
  };
  if (!copy_attribute("system.posix_acl_access")) {
    lost = "its ACL";
    return false;
  }
  std::vector<char> names;
  for (;;) {
    const ssize_t size = flistxattr(old_fd, nullptr, 0);
    if (size < 0 && errno == ENOTSUP) return true;
    if (size < 0) break;
    names.resize(static_cast<std::size_t>(size));
    const ssize_t n = flistxattr(old_fd, names.data(), names.size());
    if (n >= 0) {
      names.resize(static_cast<std::size_t>(n));
      break;
    }
    if (errno != ERANGE) break;
  }
  for (std::size_t i = 0; i < names.size();) {
    const char* name = names.data() + i;
    const std::size_t length = strnlen(name, names.size() - i);
    if (std::strncmp(name, "user.", 5) == 0 && !copy_attribute(name)) {
      lost = std::string("its attribute '") + name + "'";
      return false;
    }
    i += length + 1;
  }
  return true;
}

// Outcome of making the temporary file.
enum class Temporary { MADE, IN_PLACE, FAILED };

// A new file for the scene in `scene.target`'s directory, given the
// attributes of `existing` (open as `old_fd`). Without a name where the file
// system allows it, so that a run killed outright leaves nothing behind.
Temporary make_temporary(int old_fd, const struct stat& existing, SceneFile& scene, int& fd) {
  fd = -1;
  const std::string dir = openable_directory(scene.target);
  int error = 0;
#ifdef O_TMPFILE
  // Naming it at the end needs /proc, or the privilege to link a descriptor.
  const bool can_name_later = geteuid() == 0 || access("/proc/self/fd", X_OK) == 0;
  if (!unnamed_scene_refused() && can_name_later) {
    fd = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    error = errno;
    if (fd >= 0) scene.unnamed = true;
  }
#endif
  // File systems without unnamed files: a named one from the start.
  if (fd < 0 && (error == 0 || error == EOPNOTSUPP || error == EISDIR || error == EINVAL ||
                 error == ENOENT)) {
    std::string name = temporary_name(scene.target);
    const SignalsHeld held;
    fd = mkostemp(name.data(), O_CLOEXEC);
    error = errno;
    if (fd >= 0) {
      set_temporary(name);
      scene.temporary = name;
    }
  }
  const auto drop = [&] {
    const SignalsHeld held;
    if (!scene.temporary.empty()) unlink(scene.temporary.c_str());
    set_temporary("");
    scene.temporary.clear();
    scene.unnamed = false;
    close(fd);
    fd = -1;
  };
  if (fd < 0) {
    if (refused_for_permission(error)) {
      scene.notice = "writing '" + scene.target + "' in place: no new file can be made in '" + dir +
                     "': " + std::strerror(error);
      return Temporary::IN_PLACE;
    }
    scene.problem = "cannot make a temporary file in '" + dir + "' for '" + scene.target +
                    "': " + std::strerror(error);
    errno = error;
    return Temporary::FAILED;
  }
  std::string lost;
  if (!keep_attributes(old_fd, fd, existing, lost)) {
    const int why = errno;
    drop();
    scene.notice = "writing '" + scene.target + "' in place: a new file could not keep " + lost +
                   ": " + std::strerror(why);
    return Temporary::IN_PLACE;
  }
  return Temporary::MADE;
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

// For a regular file written in place on `fd`, from `start` on: keeps its old
// bytes past `start` in an unnamed file (in $TMPDIR), so a failed run can
// put them back. False, with `problem` set, when that copy cannot be made.
bool keep_old_bytes(int written, const struct stat& s, SceneFile& scene) {
  scene.can_cut = true;
  scene.old_size = s.st_size;
  if (s.st_size <= scene.start) return true;
  // A descriptor open for writing only is read through a second one.
  int fd = written;
  if ((fcntl(written, F_GETFL) & O_ACCMODE) == O_WRONLY) {
    fd = open(("/proc/self/fd/" + std::to_string(written)).c_str(), O_RDONLY | O_CLOEXEC);
  }
  const int backup = fd >= 0 ? open_unnamed_file() : -1;
  bool kept = backup >= 0;
  int error = errno;
  for (off_t from = scene.start; kept && from < s.st_size;) {
    const ssize_t n =
        copy_file_range(fd, &from, backup, nullptr, static_cast<std::size_t>(s.st_size - from), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) continue;
    // The kernel cannot copy between these files (or the file reads shorter):
    // the plain way, for the rest.
    if (n < 0 && errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
      error = errno;
      kept = false;
      break;
    }
    std::vector<char> buffer(1 << 16);
    while (kept && from < s.st_size) {
      const ssize_t got = pread(fd, buffer.data(), buffer.size(), from);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0 || write(backup, buffer.data(), static_cast<std::size_t>(got)) != got) {
        error = got < 0 ? errno : EIO;
        kept = false;
      }
      from += got > 0 ? got : 0;
    }
    break;
  }
  if (fd >= 0 && fd != written) close(fd);
  if (!kept) {
    if (backup >= 0) close(backup);
    scene.problem = "cannot keep a copy of what '" + scene.target + "' holds in '" +
                    temporary_directory() + "': " + std::strerror(error);
    errno = error;
    return false;
  }
  scene.backup_fd = backup;
  return true;
}

// Names the finished unnamed file open as `fd` beside `target`: a fresh
// hidden name there, for the rename. Signals are held by the caller.
bool name_unnamed(int fd, SceneFile& scene) {
  std::string name = temporary_name(scene.target);
  const std::size_t tail = name.size() - 6;
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  unsigned long long seed = static_cast<unsigned long long>(now.tv_nsec) ^
                            (static_cast<unsigned long long>(getpid()) << 32);
  const std::string by_proc = "/proc/self/fd/" + std::to_string(fd);
  for (int tries = 0; tries < 100; ++tries) {
    for (std::size_t i = 0; i < 6; ++i) {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      name[tail + i] = kLetters[(seed >> 33) % (sizeof kLetters - 1)];
    }
    int linked = linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
    if (linked != 0 && errno != EEXIST) {
      linked = linkat(AT_FDCWD, by_proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
    }
    if (linked == 0) {
      set_temporary(name);
      scene.temporary = name;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

void forget_cut() {
  const SignalsHeld held;
  g_cut_fd = -1;
  g_backup_fd = -1;
}

void close_in_place_extras(SceneFile& scene) {
  forget_cut();
  if (scene.cut_fd >= 0) close(scene.cut_fd);
  if (scene.backup_fd >= 0) close(scene.backup_fd);
  scene.cut_fd = scene.backup_fd = -1;
}

}  // namespace

bool open_scene(const std::string& path, SceneFile& scene) {
  scene = SceneFile{};
  if (path == "-") {
    const int fd = dup(STDOUT_FILENO);
    if (fd < 0) return false;
    struct stat s;
    if (fstat(fd, &s) != 0) {
      const int error = errno;
      close(fd);
      errno = error;
      return false;
    }
    scene.target = path;
    if (S_ISREG(s.st_mode)) {
      // Cut back to what the file held before, wherever the writes go.
      const bool appending = (fcntl(fd, F_GETFL) & O_APPEND) != 0;
      const off_t at = appending ? s.st_size : lseek(fd, 0, SEEK_CUR);
      if (at >= 0) {
        scene.start = at;
        if (!keep_old_bytes(fd, s, scene)) {
          const int error = errno;
          close(fd);
          errno = error;
          return false;
        }
      }
    }
    return open_stream(fd, scene);
  }
  if (!links_are_ours(path, scene.problem)) return false;
  // Opened for writing even where a rename will replace it: a scene file the
  // user may not write stays refused, and a missing one is created empty.
  struct stat before;
  const bool existed = stat(path.c_str(), &before) == 0;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return false;
  const auto give_up = [&] {
    const int error = errno;
    close(fd);
    errno = error;
    return false;
  };
  struct stat existing;
  if (fstat(fd, &existing) != 0) return give_up();
  scene.target = path;
  scene.created = !existed;
  scene.created_dev = existing.st_dev;
  scene.created_ino = existing.st_ino;
  // A device or a FIFO is written as it is; so is a file with more names than
  // this one, since a rename would part them.
  if (!S_ISREG(existing.st_mode)) return open_stream(fd, scene);
  if (existing.st_nlink <= 1) {
    if (!follow_links(path, scene.target)) {
      scene.problem = "cannot follow the links of '" + path + "': " + std::strerror(errno);
      return give_up();
    }
    int temporary = -1;
    switch (make_temporary(fd, existing, scene, temporary)) {
      case Temporary::MADE:
        close(fd);
        scene.replacing = true;
        // An empty file this run made only stands in for a failed run.
        scene.replaces_file = !scene.created;
        if (open_stream(temporary, scene)) return true;
        {
          const int error = errno;
          const SignalsHeld held;
          if (!scene.temporary.empty()) unlink(scene.temporary.c_str());
          set_temporary("");
          errno = error;
        }
        return false;
      case Temporary::FAILED:
        return give_up();
      case Temporary::IN_PLACE:
        scene.target = path;
        break;
    }
  }
  scene.empty_first = true;
  if (!keep_old_bytes(fd, existing, scene)) return give_up();
  return open_stream(fd, scene);
}

bool begin_scene(SceneFile& scene) {
  scene.begun = true;
  if (!scene.can_cut) return true;
  // Kept open past the stream's close, so a failed close can still be undone.
  scene.cut_fd = dup(fileno(scene.stream));
  if (scene.cut_fd < 0) return false;
  {
    const SignalsHeld held;
    g_cut_at = scene.start;
    g_backup_fd = scene.backup_fd;
    g_cut_fd = scene.cut_fd;
  }
  // A file written in place keeps its old scene until a new one is written.
  return !(scene.empty_first && ftruncate(scene.cut_fd, 0) != 0);
}

bool commit_scene(SceneFile& scene, Writer& writer) {
  writer.flush();
  if (!writer.failed() && std::fflush(scene.stream) != 0) writer.note_error(errno);
  if (writer.failed()) {
    abandon_scene(scene, writer);
    return false;
  }
  // What a power loss must not take: the new bytes, before the old file goes
  // (replacing), or before the run says it is done (in place).
  const int fd = fileno(scene.stream);
  if (scene.replaces_file || scene.can_cut) {
    const int error = injected("fsync");
    if (error != 0 || fsync(fd) != 0) {
      writer.note_error(error != 0 ? error : errno);
      abandon_scene(scene, writer);
      return false;
    }
  }
  // The unnamed file is named from a second descriptor once the first is closed.
  const int named_from = scene.unnamed ? dup(fd) : -1;
  if (scene.unnamed && named_from < 0) {
    writer.note_error(errno);
    abandon_scene(scene, writer);
    return false;
  }
  bool closed = writer.close();
  scene.stream = nullptr;
  if (closed && injected("close") != 0) {
    writer.note_error(EIO);
    closed = false;
  }
  if (!closed) {
    if (named_from >= 0) close(named_from);
    abandon_scene(scene, writer);
    return false;
  }
  if (!scene.replacing) {
    close_in_place_extras(scene);
    const SignalsHeld held;
    g_committed = 1;
    return true;
  }
  const SignalsHeld held;
  bool named = !scene.unnamed || name_unnamed(named_from, scene);
  int error = errno;
  if (named_from >= 0) close(named_from);
  // Renaming over a file makes some file systems (ext4) write the new one out
  // inside the rename; over no file they do not. The empty file this run made
  // only stood in for a failed run, so it goes first, while no signal can
  // come between.
  struct stat now;
  const bool stood_in = named && scene.created && stat(scene.target.c_str(), &now) == 0 &&
                        now.st_dev == scene.created_dev && now.st_ino == scene.created_ino &&
                        now.st_size == 0 && unlink(scene.target.c_str()) == 0;
  // A signal sent here waits until the scene is in place.
  stop_if_asked("rename");
  const bool renamed = named && rename(scene.temporary.c_str(), scene.target.c_str()) == 0;
  if (named) error = errno;
  if (!renamed) {
    writer.note_error(error);
    if (!scene.temporary.empty()) unlink(scene.temporary.c_str());
    // A failed run still leaves the empty file a caller may look for.
    if (stood_in) {
      const int fd = open(scene.target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
      if (fd >= 0) close(fd);
    }
  }
  set_temporary("");
  scene.temporary.clear();
  if (!renamed) return false;
  // The rename itself survives a power loss only once the directory is synced.
  if (scene.replaces_file) {
    const std::string dir = openable_directory(scene.target);
    const int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int sync_error = injected("dirsync");
    if (dir_fd < 0 || sync_error != 0 || fsync(dir_fd) != 0) {
      writer.note_error(sync_error != 0 ? sync_error : errno);
      if (dir_fd >= 0) close(dir_fd);
      return false;
    }
    close(dir_fd);
  }
  g_committed = 1;
  return true;
}

void abandon_scene(SceneFile& scene, Writer& writer) {
  if (scene.stream != nullptr) {
    // What the writer still holds is part of the scene thrown away.
    writer.discard();
    writer.close();
    scene.stream = nullptr;
  }
  if (scene.can_cut && scene.begun && scene.cut_fd >= 0) {
    const SignalsHeld held;
    if (!put_back(scene.cut_fd, scene.start, scene.backup_fd)) {
      // Nothing more can be done for it: the run fails all the same.
    }
  }
  close_in_place_extras(scene);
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

namespace {

// The file `path` names ("-": standard output); NO when there is none.
Verdict stat_named(const char* what, const std::string& path, struct stat& named) {
  if (path == "-")
    return checked_fstat(what, STDOUT_FILENO, &named) == 0 ? Verdict::YES : Verdict::FAILED;
  if (checked_stat(what, path.c_str(), &named) == 0) return Verdict::YES;
  return errno == ENOENT || errno == ENOTDIR ? Verdict::NO : Verdict::FAILED;
}

}  // namespace

Verdict names_open_file(const std::string& path, int fd) {
  struct stat open_file;
  struct stat named;
  if (checked_fstat("same-file", fd, &open_file) != 0) return Verdict::FAILED;
  const Verdict there = stat_named("same-file", path, named);
  if (there != Verdict::YES) return there;
  return same_file(open_file, named) ? Verdict::YES : Verdict::NO;
}

Verdict scene_is_console(const std::string& path, int console_fd) {
  struct stat console;
  struct stat named;
  if (checked_fstat("console", console_fd, &console) != 0) {
    // A closed console shares no file with anything.
    return errno == EBADF ? Verdict::NO : Verdict::FAILED;
  }
  const Verdict there = stat_named("console", path, named);
  if (there != Verdict::YES) return there;
  return same_file(console, named) && !S_ISCHR(named.st_mode) ? Verdict::YES : Verdict::NO;
}

Verdict holds_same_bytes(const std::string& path, std::FILE* copy) {
  if (path == "-") return Verdict::NO;
  struct stat named;
  struct stat copied;
  const int copy_fd = fileno(copy);
  const Verdict there = stat_named("same-bytes", path, named);
  if (there != Verdict::YES) return there;
  if (checked_fstat("same-bytes", copy_fd, &copied) != 0) return Verdict::FAILED;
  if (!S_ISREG(named.st_mode) || copied.st_size == 0 || named.st_size != copied.st_size) {
    return Verdict::NO;
  }
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Verdict::FAILED;
  std::vector<char> a(1 << 16);
  std::vector<char> b(1 << 16);
  Verdict verdict = Verdict::YES;
  for (off_t at = 0; verdict == Verdict::YES && at < named.st_size;) {
    const int fault = injected("same-bytes-read");
    const ssize_t n = fault != 0 ? -1 : pread(fd, a.data(), a.size(), at);
    if (fault != 0) errno = fault;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      verdict = Verdict::FAILED;
      break;
    }
    if (n == 0) {
      verdict = Verdict::NO;  // shorter than it said: not the same bytes
      break;
    }
    const ssize_t m = pread(copy_fd, b.data(), static_cast<std::size_t>(n), at);
    if (m < 0) {
      verdict = Verdict::FAILED;
      break;
    }
    if (m != n || std::memcmp(a.data(), b.data(), static_cast<std::size_t>(n)) != 0) {
      verdict = Verdict::NO;
    }
    at += n;
  }
  const int error = errno;
  close(fd);
  errno = error;
  return verdict;
}

void clean_up_scene() {
  const SignalsHeld held;
  if (g_committed) return;
  remove_or_cut();
  g_temporary[0] = '\0';
  g_cut_fd = -1;
  g_backup_fd = -1;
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
