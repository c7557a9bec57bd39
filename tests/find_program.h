// Finding a program an end-to-end test drives (POV-Ray, Chromium): the file
// its environment variable names, else the first of its names on PATH.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <initializer_list>
#include <sstream>
#include <string>

namespace klyx_test {

/// The file `variable` names when it is set and not empty ("" when that file
/// cannot be run), else the first of `names` that PATH holds, else "".
inline std::string find_program(const char* variable, std::initializer_list<const char*> names) {
  if (const char* env = std::getenv(variable); env != nullptr && *env != '\0')
    return access(env, X_OK) == 0 ? env : "";
  const char* path = std::getenv("PATH");
  for (const char* name : names) {
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
      const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
  }
  return "";
}

}  // namespace klyx_test
