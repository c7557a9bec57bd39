// The page's builder that every page of --html carries: the tube builder
// compiled to WebAssembly (scene/page_module.cpp and what it needs). The build
// embeds it when clang's wasm32-wasi target is there.
#pragma once

#include <string_view>

namespace klyx {

/// The WebAssembly module; empty when the build found no wasm32 tool chain
/// (kBuilderMissingMessage says how to enable it).
std::string_view page_builder();

/// What --html prints when this build has no page builder: how to enable it.
inline constexpr std::string_view kBuilderMissingMessage =
    "\nSorry, this klyx was built without the page's builder, so it cannot write --html."
    "\nTo enable it, install clang and lld with the wasm32-wasi target's libraries"
    "\n(Debian: wasi-libc libc++-14-dev-wasm32 libc++abi-14-dev-wasm32"
    "\nlibclang-rt-14-dev-wasm32), then configure and build again.\n";
/// The same on standard error, after "klyx: ".
inline constexpr std::string_view kBuilderMissingProblem =
    "--html needs the page's builder, which this klyx was built without (clang's wasm32-wasi "
    "target)";

}  // namespace klyx
