# The page's builder: the walk, the spline stage and the tube builder compiled
# to WebAssembly, which every page of --html carries and runs to build its
# mesh from the dots it holds. It needs clang with the wasm32-wasi target and
# its C and C++ libraries (Debian: clang, lld, wasi-libc, libc++-dev-wasm32,
# libc++abi-dev-wasm32, libclang-rt-dev-wasm32); without them klyx builds all
# the same, and --html says how to enable it. Sets KLYX_PAGE_BUILDER_SOURCE,
# the generated C++ file that defines klyx::page_builder(), and
# KLYX_PAGE_BUILDER_FOUND.
set(KLYX_PAGE_BUILDER_SOURCE "${CMAKE_BINARY_DIR}/generated/page_builder.cpp")
set(KLYX_PAGE_BUILDER_FOUND OFF)
find_program(KLYX_WASM_CXX NAMES clang++-14 clang++ clang++-15 clang++-16)
set(wasm_flags --target=wasm32-wasi --sysroot=/usr -std=c++17 -O2 -DNDEBUG -DKLYX_NO_SIMD
    -fno-exceptions -ffp-contract=off -fno-fast-math)
if(KLYX_WASM_CXX)
  # A probe of the whole tool chain: the compiler's target, the C++ library,
  # the linker.
  set(probe_dir "${CMAKE_BINARY_DIR}/page_builder_probe")
  file(WRITE "${probe_dir}/probe.cpp"
       "#include <vector>\n#include <cmath>\n"
       "extern \"C\" __attribute__((export_name(\"f\"))) double f(int n) {\n"
       "  std::vector<double> v(n, 1.0); return std::cos(v[0]); }\n")
  execute_process(
    COMMAND "${KLYX_WASM_CXX}" ${wasm_flags} -mexec-model=reactor -o "${probe_dir}/probe.wasm"
            "${probe_dir}/probe.cpp"
    RESULT_VARIABLE probe_result OUTPUT_QUIET ERROR_QUIET)
  if(probe_result EQUAL 0)
    set(KLYX_PAGE_BUILDER_FOUND ON)
  endif()
endif()

# What the page's mesh needs of klyx, and nothing that reads or writes files.
set(KLYX_PAGE_BUILDER_SOURCES
  src/scene/page_module.cpp
  src/scene/page_dots.cpp
  src/scene/page_columns.cpp
  src/scene/driver.cpp
  src/scene/dot_colours.cpp
  src/scene/tree_walk.cpp
  src/scene/languages/mesh.cpp
  src/dots/smooth.cpp
  src/dots/swc_tree.cpp
  src/dots/dot_arrays.cpp
  src/connectors/tube_mesh.cpp
  src/connectors/node_cut.cpp
  src/connectors/sphere_union.cpp
  src/connectors/placement.cpp
  src/format/colour_map.cpp
  src/format/writer.cpp
  src/format/number_format.cpp
  src/format/progress_gate.cpp)
list(TRANSFORM KLYX_PAGE_BUILDER_SOURCES PREPEND "${PROJECT_SOURCE_DIR}/")

if(KLYX_PAGE_BUILDER_FOUND)
  set(module "${CMAKE_BINARY_DIR}/generated/page_builder.wasm")
  file(GLOB_RECURSE builder_headers CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/*.h")
  add_custom_command(
    OUTPUT "${module}"
    COMMAND "${KLYX_WASM_CXX}" ${wasm_flags} -I "${PROJECT_SOURCE_DIR}/src" -Wall -Wextra
            -Wpedantic -mexec-model=reactor -Wl,--strip-all -Wl,--max-memory=4294967296
            -o "${module}" ${KLYX_PAGE_BUILDER_SOURCES}
    DEPENDS ${KLYX_PAGE_BUILDER_SOURCES} ${builder_headers}
    COMMENT "Compiling the page's builder to WebAssembly"
    VERBATIM)
  add_custom_command(
    OUTPUT "${KLYX_PAGE_BUILDER_SOURCE}"
    COMMAND "${CMAKE_COMMAND}" "-DINPUT=${module}" "-DOUTPUT=${KLYX_PAGE_BUILDER_SOURCE}"
            -DNAME=page_builder -P "${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake"
    DEPENDS "${module}" "${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake"
    COMMENT "Embedding the page's builder"
    VERBATIM)
  # Other directories (the Python module, the fuzz targets) compile the same
  # file and need this target to have it made first.
  add_custom_target(klyx_page_builder DEPENDS "${KLYX_PAGE_BUILDER_SOURCE}")
  message(STATUS "Page builder: compiled to WebAssembly with ${KLYX_WASM_CXX}")
else()
  execute_process(COMMAND "${CMAKE_COMMAND}" "-DOUTPUT=${KLYX_PAGE_BUILDER_SOURCE}"
                          -DNAME=page_builder -P "${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake")
  add_custom_target(klyx_page_builder)
  message(STATUS "Page builder: clang's wasm32-wasi target not found (install clang, lld, "
                 "wasi-libc, libc++-dev-wasm32, libc++abi-dev-wasm32 and libclang-rt-dev-wasm32 "
                 "and configure again, for --html); klyx builds without it")
endif()
