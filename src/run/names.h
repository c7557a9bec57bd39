// The names a command line gives that klyx checks before it runs: the scene
// file's, whose suffix may name its format, and the object's, which a POV-Ray
// scene declares.
#pragma once

#include <optional>
#include <string_view>

#include "options/run_options.h"

namespace klyx {

/// The format a scene file's name ends in: ".obj", ".stl", ".glb" or ".html",
/// in any case. Other names name none.
std::optional<TargetRenderer> format_named_by(std::string_view path);

/// The file suffix of a format named by format_named_by (".glb"), else "".
std::string_view suffix_of(TargetRenderer format);

/// True when POV-Ray can declare `name`: an ASCII letter or "_", then only
/// letters, digits and "_", and none of POV-Ray's own words.
bool is_declarable_name(std::string_view name);

/// POV-Ray's own words, sorted: the names is_declarable_name refuses whatever their form.
struct WordList {
  const std::string_view* begin;
  const std::string_view* end;
};
WordList pov_reserved_words();

/// What a name may be, as the usage error and the warning say it.
inline constexpr const char* kNameRule =
    "a name starts with a letter or _, holds only letters, digits and _, and is none of "
    "POV-Ray's own words";

}  // namespace klyx
