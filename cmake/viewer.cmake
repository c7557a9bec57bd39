# The viewer script that every page of --html carries: viewer/src, three.js
# and its two addons bundled into one script by viewer/build.mjs. It needs
# the packages that `npm ci` installs under viewer/node_modules and node to
# run the bundler. Where node and npm are there and the packages are not, the
# configure step installs them itself (KLYX_VIEWER_NPM_CI, on by default), so
# that the first build of a fresh clone has --html; without them (or when npm
# cannot reach its registry) klyx builds all the same, and --html says how to
# enable it. Sets KLYX_VIEWER_SOURCE, the generated C++ file that defines
# klyx::viewer_script(), and KLYX_VIEWER_FOUND; a target compiled in another
# directory than this one must depend on the target klyx_viewer_script, which
# makes the file.
set(KLYX_VIEWER_DIR "${PROJECT_SOURCE_DIR}/viewer")
set(KLYX_VIEWER_SOURCE "${CMAKE_BINARY_DIR}/generated/viewer_script.cpp")
set(KLYX_VIEWER_FOUND OFF)
find_program(KLYX_NODE NAMES node nodejs)
find_program(KLYX_NPM NAMES npm)
option(KLYX_VIEWER_NPM_CI "Run npm ci in viewer/ when its packages are missing" ON)
if(KLYX_VIEWER_NPM_CI AND KLYX_NODE AND KLYX_NPM
   AND NOT EXISTS "${KLYX_VIEWER_DIR}/node_modules/three/package.json")
  message(STATUS "Page viewer: installing its packages (npm ci in viewer/)")
  execute_process(COMMAND "${KLYX_NPM}" ci --no-audit --no-fund
                  WORKING_DIRECTORY "${KLYX_VIEWER_DIR}"
                  RESULT_VARIABLE npm_result
                  OUTPUT_VARIABLE npm_output
                  ERROR_VARIABLE npm_output
                  TIMEOUT 600)
  if(NOT npm_result EQUAL 0)
    message(STATUS "Page viewer: npm ci in viewer/ failed (${npm_result}):\n${npm_output}")
  endif()
endif()
if(KLYX_NODE AND EXISTS "${KLYX_VIEWER_DIR}/node_modules/three/package.json"
   AND EXISTS "${KLYX_VIEWER_DIR}/node_modules/esbuild/package.json")
  set(KLYX_VIEWER_FOUND ON)
endif()

if(KLYX_VIEWER_FOUND)
  set(bundle "${CMAKE_BINARY_DIR}/generated/viewer.js")
  file(GLOB viewer_sources CONFIGURE_DEPENDS "${KLYX_VIEWER_DIR}/src/*.js")
  add_custom_command(
    OUTPUT "${bundle}"
    COMMAND "${KLYX_NODE}" "${KLYX_VIEWER_DIR}/build.mjs" "${bundle}"
    DEPENDS ${viewer_sources} "${KLYX_VIEWER_DIR}/build.mjs" "${KLYX_VIEWER_DIR}/package-lock.json"
            "${KLYX_VIEWER_DIR}/node_modules/three/package.json"
    COMMENT "Bundling the page viewer with three.js"
    VERBATIM)
  add_custom_command(
    OUTPUT "${KLYX_VIEWER_SOURCE}"
    COMMAND "${CMAKE_COMMAND}" "-DINPUT=${bundle}" "-DOUTPUT=${KLYX_VIEWER_SOURCE}"
            -DNAME=viewer_script -P "${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake"
    DEPENDS "${bundle}" "${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake"
    COMMENT "Embedding the page viewer"
    VERBATIM)
  add_custom_target(klyx_viewer_script DEPENDS "${KLYX_VIEWER_SOURCE}")
  message(STATUS "Page viewer: bundled from viewer/ with ${KLYX_NODE}")
else()
  execute_process(COMMAND "${CMAKE_COMMAND}" "-DOUTPUT=${KLYX_VIEWER_SOURCE}" -DNAME=viewer_script
                          -P "${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake")
  add_custom_target(klyx_viewer_script)
  message(STATUS "Page viewer: not found (run `npm ci` in viewer/ and configure again "
                 "for --html); klyx builds without it")
endif()
