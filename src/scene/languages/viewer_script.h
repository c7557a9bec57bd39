// The script every page of --html carries: the viewer and three.js in one
// bundle, three.js's licence at its head. The build embeds it from viewer/.
#pragma once

#include <string_view>

namespace klyx {

/// The bundled viewer script; empty when the build found no installed
/// three.js (kViewerMissingMessage says how to enable it).
std::string_view viewer_script();

/// What --html prints when this build has no viewer: how to enable it.
inline constexpr std::string_view kViewerMissingMessage =
    "\nSorry, this klyx was built without the page viewer, so it cannot write --html."
    "\nTo enable it, install node and npm, run `npm ci` in the viewer folder of the"
    "\nsource tree, then configure and build again.\n";
/// The same on standard error, after "klyx: ".
inline constexpr std::string_view kViewerMissingProblem =
    "--html needs the page viewer, which this klyx was built without (npm ci in viewer/)";

}  // namespace klyx
