// The scene of a fuzz input goes where a run's goes: through the scene file's
// replacement (a temporary file beside it, renamed over it, or the file itself
// when it has a second name), into a real file per input, so that the spools,
// the STL's count written in place, writing in place and putting a failed
// scene's old bytes back are all fuzzed. A run that fails must leave the old
// bytes; one that succeeds must leave exactly what its writer wrote.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "format/writer.h"
#include "run/scene_file.h"

namespace klyx_fuzz {

/// The directory this process's scene files go to, made once in $TMPDIR.
inline const std::string& scene_directory() {
  static const std::string dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string name =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/klyx_fuzz.XXXXXX";
    if (mkdtemp(name.data()) == nullptr) std::abort();
    // Gone with the process, whatever input it ran last (the name is kept
    // where no destructor reaches it before the handler runs).
    static char made[4096];
    std::snprintf(made, sizeof made, "%s", name.c_str());
    std::atexit([] {
      const std::string dir = made;
      std::remove((dir + "/scene").c_str());
      std::remove((dir + "/other").c_str());
      rmdir(dir.c_str());
    });
    return name;
  }();
  return dir;
}

inline std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// One input's scene file, holding `earlier` bytes before the run, and a
/// second name when `linked`.
class SceneThroughFile {
 public:
  SceneThroughFile(bool linked, const std::string& earlier)
      : path_(scene_directory() + "/scene"),
        link_(scene_directory() + "/other"),
        earlier_(earlier) {
    std::remove(link_.c_str());
    {
      std::ofstream out(path_, std::ios::binary | std::ios::trunc);
      out << earlier_;
    }
    if (linked && link(path_.c_str(), link_.c_str()) != 0) std::abort();
    if (!klyx::open_scene(path_, scene_)) std::abort();
    writer_ = new klyx::Writer(scene_.stream);
    if (!klyx::begin_scene(scene_)) std::abort();
  }
  ~SceneThroughFile() { delete writer_; }
  SceneThroughFile(const SceneThroughFile&) = delete;
  SceneThroughFile& operator=(const SceneThroughFile&) = delete;

  klyx::Writer& writer() { return *writer_; }

  /// Commits a `complete` scene whose writer has not failed, abandons any
  /// other, and returns what a committed scene's file holds ("" when it was
  /// abandoned); traps when an abandoned scene left anything but the old
  /// bytes, or a temporary file stays.
  std::string finish(bool complete = true) {
    const bool failed = !complete || writer_->failed();
    const bool committed = !failed && klyx::commit_scene(scene_, *writer_);
    if (failed) klyx::abandon_scene(scene_, *writer_);
    const std::string held = file_bytes(path_);
    if (!committed && held != earlier_) {
      std::fputs("a failed scene did not leave the old bytes\n", stderr);
      __builtin_trap();
    }
    // Nothing but the scene file (and its second name) stays in the directory.
    if (DIR* dir = opendir(scene_directory().c_str())) {
      while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && name != "scene" && name != "other") {
          std::fprintf(stderr, "a temporary file stays: %s\n", name.c_str());
          __builtin_trap();
        }
      }
      closedir(dir);
    }
    return committed ? held : std::string();
  }

 private:
  std::string path_;
  std::string link_;
  std::string earlier_;
  klyx::SceneFile scene_;
  klyx::Writer* writer_ = nullptr;
};

}  // namespace klyx_fuzz
