#include "run/run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <new>
#include <string>
#include <string_view>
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

// Standard input as a stream of its own, so that closing it leaves descriptor 0 alone.
std::FILE* open_standard_input() {
  const int fd = dup(STDIN_FILENO);
  if (fd < 0) return nullptr;
  std::FILE* stream = fdopen(fd, "r");
  if (stream == nullptr) close(fd);
  return stream;
}

// One line on standard error, "klyx: " and `parts`, handed over at once.
void tell(Writer& errors, std::initializer_list<std::string_view> parts) {
  errors.put("klyx: ");
  for (const std::string_view part : parts) errors.put(part);
  errors.put('\n');
  errors.flush();
}

// "klyx: cannot open 'NAME' for reading: <why>" (or writing).
void tell_open_failure(Writer& errors, const std::string& name, const char* purpose, int error) {
  tell(errors, {"cannot open '", name, "' for ", purpose, ": ", std::strerror(error)});
}

int run_conversion(const std::vector<std::string>& arguments, Writer& standard_output,
                   Writer& errors) {
  const ParseOutcome parsed = parse_command_line(arguments);
  // -q: everything meant for standard output goes nowhere.
  Writer discarded(static_cast<std::FILE*>(nullptr), Writer::kMaxReserve);
  Writer& console = parsed.options.silent == 1 ? discarded : standard_output;
  if (!parsed.problem.empty()) tell(errors, {parsed.problem});
  switch (parsed.status) {
    case ParseStatus::RUN:
      break;
    case ParseStatus::HELP:
      return print_usage_and_exit(standard_output, EXIT_OK);
    case ParseStatus::VERSION:
      standard_output.put("Klyxmaker 2.0\n");
      return EXIT_OK;
    case ParseStatus::UNRECOGNISED:
      return print_usage_and_exit(console, EXIT_USAGE);
    case ParseStatus::CONFLICT_CLOSE_AND_MULTIPLE:
      console.put(kConflictCloseAndMultiple);
      return EXIT_USAGE;
    case ParseStatus::CONFLICT_CONNECTORS_AND_SPHERES:
      console.put(kConflictConnectorsAndSpheres);
      return EXIT_USAGE;
    case ParseStatus::BAD_SMOOTH_STEPS:
      console.put(kBadSmoothSteps);
      return print_usage_and_exit(console, EXIT_USAGE);
  }
  const RunOptions& options = parsed.options;

  if (options.quiet != 1) print_banner(console);

  // "-" alone is standard input; a file of that name is still "./-".
  std::FILE* dots_stream = options.input_path == "-" ? open_standard_input()
                                                     : std::fopen(options.input_path.c_str(), "r");
  if (dots_stream == nullptr) {
    tell_open_failure(errors, options.input_path, "reading", errno);
    console.put("\nError occurred opening input file\n");
    return print_usage_and_exit(console, EXIT_FAILURE_RUN);
  }
  // Our own large reads do the buffering.
  std::setvbuf(dots_stream, nullptr, _IONBF, 0);
  if (names_same_file(dots_stream, options.output_path)) {
    std::fclose(dots_stream);
    tell(errors, {"the scene file '", options.output_path, "' is the dots file itself"});
    console.put("\nInput and output files are the same\n");
    return EXIT_FAILURE_RUN;
  }
  std::FILE* scene_stream = std::fopen(options.output_path.c_str(), "w");
  if (scene_stream == nullptr) {
    tell_open_failure(errors, options.output_path, "writing", errno);
    std::fclose(dots_stream);
    console.put("\nError occurred opening output file\n");
    return print_usage_and_exit(console, EXIT_FAILURE_RUN);
  }
  Writer scene(scene_stream);

  // A run that fails after the scene file was created leaves it empty.
  const auto fail = [&](const char* message) {
    console.put(message);
    if (dots_stream != nullptr) std::fclose(dots_stream);
    scene.flush();
    if (ftruncate(fileno(scene_stream), 0) != 0) {
      // Not a file that can be emptied (a device, a pipe): nothing more to do.
    }
    scene.close();
    return EXIT_FAILURE_RUN;
  };
  constexpr const char* kReadError = "\nError reading input file\nProgram aborting\n";
  constexpr const char* kChanged =
      "\nError reading input file (it changed while being read)\nProgram aborting\n";

  // The writing pass must read the bytes the check pass read, from a file that
  // is still the one opened, or the scene would hold lines no one checked.
  FileSnapshot opened;
  if (!take_snapshot(dots_stream, opened)) return fail(kReadError);
  // Both passes need the file from its start: what cannot go back there (a
  // pipe, a device, standard input past its start) is read once into a copy.
  if (!opened.regular || ftello(dots_stream) != 0) {
    CopyFault fault;
    std::FILE* copy = copy_to_temporary(dots_stream, &fault);
    std::fclose(dots_stream);
    dots_stream = copy;
    if (dots_stream == nullptr && fault.reading) {
      tell(errors, {"error reading '", options.input_path, "': ", std::strerror(fault.error)});
    } else if (dots_stream == nullptr) {
      tell(errors, {"cannot make a temporary copy of '", options.input_path, "' in '",
                    fault.directory, "': ", std::strerror(fault.error)});
    }
    if (dots_stream == nullptr || !take_snapshot(dots_stream, opened)) return fail(kReadError);
  }
  LineSource dots(dots_stream);
  const auto unchanged = [&](const PassRecord& pass, const PassRecord& first) {
    FileSnapshot now;
    return same_bytes_read(pass, first) && take_snapshot(dots_stream, now) &&
           same_snapshot(now, opened) &&
           (!opened.regular || pass.bytes == static_cast<std::uint64_t>(opened.size));
  };

  const auto read_failed = [&] {
    tell(errors,
         {"error reading '", options.input_path, "': ", std::strerror(dots.error_number())});
    return fail(kReadError);
  };
  const auto changed = [&] {
    tell(errors, {"'", options.input_path, "' changed while it was being read"});
    return fail(kChanged);
  };

  // A terminal draws every progress line it gets: it gets a bar instead,
  // redrawn at most 10 times a second (the check pass's for bytes read, on a
  // file large enough to take a while, else its paced line counter).
  const bool terminal = isatty(STDOUT_FILENO) == 1;
  const auto gate_for = [&](ProgressGate::Mode on_terminal, BarSpec bar) {
    if (options.silent == 1) return ProgressGate(ProgressGate::SILENT);
    return terminal ? ProgressGate(on_terminal, bar) : ProgressGate(ProgressGate::EVERY_LINE);
  };
  constexpr std::int64_t kBarFromBytes = 1'000'000;
  const ProgressGate check_gate =
      gate_for(opened.size > kBarFromBytes ? ProgressGate::BAR : ProgressGate::PACED,
               BarSpec{"Testing", static_cast<std::uint64_t>(opened.size), true, STDOUT_FILENO});
  DotsFacts facts;
  facts.want_last_dot = options.smooth_steps > 0 && options.close_loop == 1;
  if (!validate_dots_file(dots, console, options.input_path, check_gate, &facts, &errors)) {
    if (dots.read_error()) return read_failed();
    std::fclose(dots_stream);
    scene.close();
    return EXIT_FAILURE_RUN;
  }
  const PassRecord checked = dots.previous_pass();
  if (!unchanged(checked, checked)) return changed();
  console.put("\n     Generating output file: ");
  console.put(options.output_path);
  console.flush();

  // The writing pass stops at a read error; either fault is told when it is over.
  write_scene(dots, scene, console, options, facts,
              gate_for(ProgressGate::BAR, BarSpec{"Writing", facts.dots, false, STDOUT_FILENO}));
  if (dots.read_error()) return read_failed();
  if (!unchanged(dots.pass(), checked)) return changed();
  std::fclose(dots_stream);
  if (!scene.close()) {
    tell(errors,
         {"error writing '", options.output_path, "': ", std::strerror(scene.error_number())});
    console.put("\nError occurred writing output file\n");
    return EXIT_FAILURE_RUN;
  }
  console.put("\n     Thank you for using KLYX!\n");
  return EXIT_OK;
}

// A standard descriptor that is closed gets a stand-in on /dev/null that
// refuses its use (standard input write-only, the others read-only), so that no
// file klyx opens takes its number: console text can then never land in the
// scene file, and writing to a closed console still fails as it should.
void guard_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int stand_in = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (stand_in >= 0 && stand_in != fd) {
      dup2(stand_in, fd);
      close(stand_in);
    }
  }
}

}  // namespace

int run_klyx(int argc, char** argv) {
  guard_standard_descriptors();
  try {
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    Writer console(stdout, kConsoleBuffer);
    Writer errors(stderr, Writer::kMaxReserve);
    const int code = run_conversion(arguments, console, errors);
    // The run goes to its end whatever became of the console; then it says so.
    // (A console pipe closed by its reader ends the run earlier, by SIGPIPE.)
    console.flush();
    if (!console.failed()) return code;
    std::fprintf(stderr, "klyx: error writing to the console: %s\n",
                 std::strerror(console.error_number()));
    return code == EXIT_OK ? EXIT_FAILURE_RUN : code;
  } catch (const std::bad_alloc&) {
    // The console writer has flushed what it held while unwinding.
    std::fputs("Memory allocation error\nProgram aborted\n", stdout);
    std::fputs("klyx: out of memory\n", stderr);
  } catch (const std::exception& e) {
    std::fputs("\nProgram aborted\n", stdout);
    std::fprintf(stderr, "klyx: %s\n", e.what());
  }
  return EXIT_FAILURE_RUN;
}

}  // namespace klyx
