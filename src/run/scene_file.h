// Where the scene goes while it is written, so that a run that fails or is
// interrupted never leaves a partial scene: a temporary file beside the scene
// file, named and renamed over it only once the scene is complete. Files a
// rename would not do for (a device, a FIFO, a file with more than one name,
// standard output, a file whose owner or ACL a new file could not keep) are
// written in place, and a failed run puts their old bytes back.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

#include "format/writer.h"

namespace klyx {

/// The scene being written.
struct SceneFile {
  std::FILE* stream = nullptr;  // what the scene's writer writes to; owned by the writer
  std::string target;           // the file a complete scene replaces (links followed)
  std::string temporary;        // the temporary file's name, while it has one
  bool replacing = false;       // a temporary file will be renamed over the target
  bool unnamed = false;         // ... and it has no name until the commit
  bool replaces_file = false;   // ... over a file that held a scene (made durable first)
  bool can_cut = false;         // in place and a regular file: a failed run puts it back
  bool empty_first = false;     // in place and named: emptied as the writing pass starts
  off_t start = 0;              // where this run's scene starts in a file written in place
  off_t old_size = 0;           // how long that file was
  int backup_fd = -1;           // its old bytes from `start` on, to put back
  int cut_fd = -1;              // the file written in place, kept open past its close
  bool begun = false;           // the writing pass has started
  bool created = false;         // this run made the target, empty, as it opened it
  dev_t created_dev = 0;        // which file that was
  ino_t created_ino = 0;
  std::string problem;  // why it could not be opened, when errno alone does not say
  std::string notice;   // why it is written in place, for standard error
};

/// Opens the scene for `path` ("-" is standard output). A regular file with
/// one name gets a temporary file in its directory with its owner, permission
/// bits, ACL and user attributes; a scene file that does not exist is created
/// empty first, so that a failed run leaves an empty one. Where the directory
/// refuses a new file for want of permission, or the owner or attributes
/// could not be kept, the file is written in place and `notice` says why; any
/// other failure to make the temporary file fails. Returns false, with errno
/// set (and `problem`, when it says more), when the scene cannot be opened. A
/// seekable scene (any but a FIFO, a pipe or a device) can be patched through
/// the writer's stream once the writer has flushed.
bool open_scene(const std::string& path, SceneFile& scene);

/// Called as the writing pass starts: a regular file written in place keeps
/// its old bytes until now, and is emptied here. Returns false on failure.
bool begin_scene(SceneFile& scene);

/// Completes the scene written through `writer` (on `scene.stream`): flushes
/// it, makes it durable where it replaces a file, closes it, then names it
/// and renames it over the target. Returns false when any of it, or any
/// earlier write, failed; the scene file is then as it was before the run.
/// A signal that comes once the scene is complete ends the run with exit 0.
bool commit_scene(SceneFile& scene, Writer& writer);

/// Ends a failed run's scene: removes the temporary file, or puts a file
/// written in place back as it was.
void abandon_scene(SceneFile& scene, Writer& writer);

/// Ends a run that writes no scene at all: as abandon_scene, and the empty
/// file open_scene made for a scene file that was not there goes again.
void drop_scene(SceneFile& scene, Writer& writer);

/// Creates the scene file empty when it does not exist (nothing else), for a
/// run that fails before its scene is opened.
void leave_empty_scene(const std::string& path);

/// What a refusal's check found. FAILED: it could not tell (errno set), and
/// the run is refused as if it had found the fault.
enum class Verdict { NO, YES, FAILED };

/// YES when `path` names the file open as `fd` (standard output for "-").
Verdict names_open_file(const std::string& path, int fd);

/// YES when the scene of `path` would share its file with the console on
/// `console_fd`: the same file, other than a terminal or /dev/null, where
/// nothing is kept. For "-" (the scene on standard output) the console is
/// standard error, so that is compared.
Verdict scene_is_console(const std::string& path, int console_fd);

/// YES when `path` is a regular file holding exactly the bytes of `copy`
/// (a non-empty file, read without moving it): a pipe carrying the scene
/// file's own bytes, whose scene would replace the dots it came from.
Verdict holds_same_bytes(const std::string& path, std::FILE* copy);

/// What a signal does, without the signal: removes the temporary file or puts
/// back the scene written in place, for a run that ends by an exception.
void clean_up_scene();

/// Makes SIGINT, SIGTERM, SIGHUP, SIGPIPE and SIGXFSZ (those not ignored)
/// remove the temporary file or put back the scene written in place, then
/// end the process by the same signal; once the scene is complete, they end
/// it with exit 0.
void install_scene_cleanup();

}  // namespace klyx
