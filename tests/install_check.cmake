# Installs the build tree under a fresh prefix and checks that both programs
# land in its bin directory, the man page in share/man/man1, and that the
# installed klyx runs.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
foreach(program klyx klyx-preview)
  if(NOT EXISTS "${PREFIX}/bin/${program}")
    message(FATAL_ERROR "${program} is not installed under ${PREFIX}/bin")
  endif()
endforeach()
if(NOT EXISTS "${PREFIX}/share/man/man1/klyx.1")
  message(FATAL_ERROR "the man page is not installed under ${PREFIX}/share/man/man1")
endif()
execute_process(COMMAND "${PREFIX}/bin/klyx" --version OUTPUT_VARIABLE version RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT version STREQUAL "Klyxmaker 2.0\n")
  message(FATAL_ERROR "the installed klyx does not run: ${rc} ${version}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
