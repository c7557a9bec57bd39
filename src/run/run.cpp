#include "run/run.h"

#include <sys/stat.h>

#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "dots/line_source.h"
#include "dots/validate.h"
#include "format/writer.h"
#include "run/options.h"
#include "scene/driver.h"

namespace klyx {
namespace {

constexpr std::size_t kConsoleBuffer = 1 << 16;

// True when `path` names the file already open as `stream` (same device and
// inode), so opening it for writing would empty the dots file.
bool names_same_file(std::FILE* stream, const std::string& path) {
  struct stat open_file;
  struct stat named;
  if (fstat(fileno(stream), &open_file) != 0) return false;
  if (stat(path.c_str(), &named) != 0) return false;
  return open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

int run_conversion(const std::vector<std::string>& arguments, Writer& console) {
  const ParseOutcome parsed = parse_command_line(arguments);
  switch (parsed.status) {
    case ParseStatus::RUN:
      break;
    case ParseStatus::HELP:
      return print_usage_and_exit(console, EXIT_OK);
    case ParseStatus::VERSION:
      console.put("Klyxmaker 2.0\n");
      return EXIT_OK;
    case ParseStatus::UNRECOGNISED:
      return print_usage_and_exit(console, EXIT_USAGE);
    case ParseStatus::CONFLICT_CLOSE_AND_MULTIPLE:
      console.put(kConflictCloseAndMultiple);
      return EXIT_USAGE;
    case ParseStatus::CONFLICT_CONNECTORS_AND_SPHERES:
      console.put(kConflictConnectorsAndSpheres);
      return EXIT_USAGE;
  }
  const RunOptions& options = parsed.options;

  if (options.quiet != 1) print_banner(console);

  std::FILE* dots_stream = std::fopen(options.input_path.c_str(), "r");
  if (dots_stream == nullptr) {
    console.put("\nError occurred opening input file\n");
    return print_usage_and_exit(console, EXIT_FAILURE_RUN);
  }
  // Our own large reads do the buffering.
  std::setvbuf(dots_stream, nullptr, _IONBF, 0);
  if (names_same_file(dots_stream, options.output_path)) {
    std::fclose(dots_stream);
    console.put("\nInput and output files are the same\n");
    return EXIT_FAILURE_RUN;
  }
  std::FILE* scene_stream = std::fopen(options.output_path.c_str(), "w");
  if (scene_stream == nullptr) {
    std::fclose(dots_stream);
    console.put("\nError occurred opening output file\n");
    return print_usage_and_exit(console, EXIT_FAILURE_RUN);
  }
  Writer scene(scene_stream);
  LineSource dots(dots_stream);

  const auto read_error = [&] {
    console.put("\nError reading input file\nProgram aborting\n");
    std::fclose(dots_stream);
    scene.close();
    return EXIT_FAILURE_RUN;
  };

  if (measure_longest_line(dots_stream) == 0) return read_error();
  if (!validate_dots_file(dots, console, options.input_path)) {
    std::fclose(dots_stream);
    scene.close();
    return EXIT_FAILURE_RUN;
  }
  console.put("\n     Generating output file: ");
  console.put(options.output_path);
  console.flush();

  // Lines are read whole, so the writing pass needs no second measurement; a
  // read error on the way is reported when the pass is over.
  write_scene(dots, scene, console, options);
  const bool read_failed = dots.read_error();
  std::fclose(dots_stream);
  const bool written = scene.close();
  if (read_failed) {
    console.put("\nError reading input file\nProgram aborting\n");
    return EXIT_FAILURE_RUN;
  }
  if (!written) {
    console.put("\nError occurred writing output file\n");
    return EXIT_FAILURE_RUN;
  }
  console.put("\n     Thank you for using KLYX!\n");
  return EXIT_OK;
}

}  // namespace

int run_klyx(int argc, char** argv) {
  try {
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    Writer console(stdout, kConsoleBuffer);
    return run_conversion(arguments, console);
  } catch (const std::bad_alloc&) {
    // The console writer has flushed what it held while unwinding.
    std::fputs("Memory allocation error\nProgram aborted\n", stdout);
  } catch (const std::exception&) {
    std::fputs("\nProgram aborted\n", stdout);
  }
  return EXIT_FAILURE_RUN;
}

}  // namespace klyx
