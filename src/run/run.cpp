#include "run/run.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dots/line_source.h"
#include "dots/swc.h"
#include "dots/validate.h"
#include "format/spool.h"
#include "format/writer.h"
#include "run/options.h"
#include "run/scene_file.h"
#include "scene/choose_language.h"
#include "scene/dot_colours.h"
#include "scene/driver.h"
#include "scene/languages/html_page.h"
#include "scene/languages/page_builder.h"
#include "scene/languages/viewer_script.h"
#include "scene/tree_walk.h"

namespace klyx {
namespace {

constexpr std::size_t kConsoleBuffer = 1 << 16;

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

// True for a regular file whose size says nothing of what it reads: procfs
// and sysfs files report 0 or a page, whatever they hold. Such a file is
// copied first, as a pipe is.
bool reads_apart_from_its_size(std::FILE* stream, const FileSnapshot& snapshot) {
  if (snapshot.size == 0) return true;
  struct statfs where;
  if (fstatfs(fileno(stream), &where) != 0) return false;
  return where.f_type == PROC_SUPER_MAGIC || where.f_type == SYSFS_MAGIC;
}

bool writes_mesh(const RunOptions& options) {
  return options.target == OBJ || options.target == STL || options.target == GLB ||
         options.target == HTML;
}

// `standard_output` is the console: standard error when the scene goes to
// standard output, on `console_fd`.
int run_conversion(const ParseOutcome& parsed, Writer& standard_output, Writer& errors,
                   int console_fd) {
  // -q: everything meant for standard output goes nowhere.
  Writer discarded(static_cast<std::FILE*>(nullptr), Writer::kMaxReserve);
  Writer& console = parsed.options.silent == 1 ? discarded : standard_output;
  if (!parsed.problem.empty()) tell(errors, {parsed.problem});
  switch (parsed.status) {
    case ParseStatus::RUN:
      break;
    case ParseStatus::HELP:
      print_usage_and_exit(standard_output, EXIT_OK);
      if (parsed.list_long_options) print_long_options(standard_output);
      return EXIT_OK;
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
    case ParseStatus::BAD_SIDES:
      console.put(kBadSides);
      return print_usage_and_exit(console, EXIT_USAGE);
    case ParseStatus::CONFLICT_MESH:
      console.put(kConflictMesh);
      return EXIT_USAGE;
    case ParseStatus::SIDES_WITHOUT_MESH:
      console.put(kSidesWithoutMesh);
      return EXIT_USAGE;
    case ParseStatus::BAD_COLOUR_MODE:
      console.put(kBadColourMode);
      return print_usage_and_exit(console, EXIT_USAGE);
    case ParseStatus::BAD_COLOUR_MAP:
      console.put(kBadColourMap);
      return print_usage_and_exit(console, EXIT_USAGE);
    case ParseStatus::COLOUR_WITHOUT_TARGET:
      console.put(kColourWithoutTarget);
      return EXIT_USAGE;
    case ParseStatus::COLOUR_MAP_WITHOUT_MAPPED_COLOUR:
      console.put(kColourMapWithoutMappedColour);
      return EXIT_USAGE;
    case ParseStatus::CONFLICT_SUFFIX:
    case ParseStatus::BAD_NAME:
      console.put("\nSorry, ");
      console.put(parsed.problem);
      console.put('\n');
      return EXIT_USAGE;
    case ParseStatus::TREE_AND_CLOSE:
      console.put(kTreeAndClose);
      return EXIT_USAGE;
    case ParseStatus::TREE_AND_RGB:
      console.put(kTreeAndRgb);
      return EXIT_USAGE;
    case ParseStatus::BAD_VIEW:
      console.put(kBadView);
      return print_usage_and_exit(console, EXIT_USAGE);
    case ParseStatus::VIEW_WITHOUT_PICTURE:
      console.put(kViewWithoutPicture);
      return EXIT_USAGE;
  }
  if (!parsed.warning.empty()) tell(errors, {parsed.warning});
  const RunOptions& options = parsed.options;
  // A build without the viewer cannot write the page: say how to get it
  // before any file is touched.
  if (options.target == HTML && viewer_script().empty()) {
    tell(errors, {kViewerMissingProblem});
    console.put(kViewerMissingMessage);
    return EXIT_USAGE;
  }
  if (options.target == HTML && page_builder().empty()) {
    tell(errors, {kBuilderMissingProblem});
    console.put(kBuilderMissingMessage);
    return EXIT_USAGE;
  }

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
  // A check that cannot tell refuses the run, as a check that found the fault
  // does: the reason goes to standard error.
  const auto refused = [&](Verdict verdict, std::string_view what, const char* message) {
    if (verdict == Verdict::NO) return false;
    const int error = errno;
    std::fclose(dots_stream);
    if (verdict == Verdict::YES) {
      tell(errors, {"the scene file '", options.output_path, "' ", what});
    } else {
      tell(errors, {"cannot tell whether the scene file '", options.output_path, "' ", what, ": ",
                    std::strerror(error)});
    }
    console.put(message);
    return true;
  };
  constexpr const char* kSame = "\nInput and output files are the same\n";
  if (refused(names_open_file(options.output_path, fileno(dots_stream)), "is the dots file itself",
              kSame)) {
    return EXIT_FAILURE_RUN;
  }
  // The console or the diagnostics written into the scene would spoil it.
  Verdict shared = scene_is_console(options.output_path, console_fd);
  if (shared == Verdict::NO) shared = scene_is_console(options.output_path, STDERR_FILENO);
  if (refused(shared, "is where the console goes", "\nOutput file and console are the same\n")) {
    return EXIT_FAILURE_RUN;
  }

  constexpr const char* kReadError = "\nError reading input file\nProgram aborting\n";
  constexpr const char* kChanged =
      "\nError reading input file (it changed while being read)\nProgram aborting\n";
  constexpr const char* kWriteError = "\nError occurred writing output file\n";
  // A run that fails before its scene is opened still leaves the scene file,
  // empty where there was none.
  const auto fail_early = [&](const char* message) {
    console.put(message);
    if (dots_stream != nullptr) std::fclose(dots_stream);
    leave_empty_scene(options.output_path);
    return EXIT_FAILURE_RUN;
  };

  // The writing pass must read the bytes the check pass read, from a file that
  // is still the one opened, or the scene would hold lines no one checked.
  FileSnapshot opened;
  if (!take_snapshot(dots_stream, opened)) {
    tell(errors, {"error reading '", options.input_path, "': ", std::strerror(errno)});
    return fail_early(kReadError);
  }
  const off_t offset = lseek(fileno(dots_stream), 0, SEEK_CUR);
  // Both passes need the file twice: what cannot go back (a pipe, a device) or
  // tells no size to check against is read once into a copy, before the scene
  // file is touched. Standard input part-way into a file is read from there.
  std::int64_t expected_bytes = opened.size - (offset > 0 ? offset : 0);
  bool copied = false;
  if (!opened.regular || reads_apart_from_its_size(dots_stream, opened)) {
    CopyFault fault;
    // Dots are checked as they are copied: the copy stops at the first faulty
    // line, which the check pass then reports, instead of filling $TMPDIR with
    // an endless one. (A tree's lines are another format, read whole later.)
    const int colour_values = options.colour == RGB_COLOUR     ? 3
                              : options.colour == VALUE_COLOUR ? 1
                                                               : 0;
    LineScreen screen;
    if (options.tree != 1) {
      screen = [colour_values](std::string_view line, bool complete) {
        return complete ? line_is_faulty(line, colour_values) : start_cannot_pass(line);
      };
    }
    std::FILE* copy = copy_to_temporary(dots_stream, &fault, screen);
    FileSnapshot after;
    const bool kept =
        !opened.regular || (take_snapshot(dots_stream, after) && same_snapshot(after, opened));
    std::fclose(dots_stream);
    dots_stream = copy;
    if (dots_stream == nullptr && fault.reading) {
      tell(errors, {"error reading '", options.input_path, "': ", std::strerror(fault.error)});
    } else if (dots_stream == nullptr) {
      tell(errors, {"cannot make a temporary copy of '", options.input_path, "' in '",
                    fault.directory, "': ", std::strerror(fault.error)});
    }
    if (dots_stream == nullptr || !take_snapshot(dots_stream, opened)) {
      return fail_early(kReadError);
    }
    if (!kept) {
      tell(errors, {"'", options.input_path, "' changed while it was being read"});
      return fail_early(kChanged);
    }
    expected_bytes = opened.size;
    copied = true;
  }
  if (expected_bytes < 0) expected_bytes = 0;
  // Through a pipe the same-file check cannot see a scene file that holds the
  // very dots being read (`cat a.klx | klyx /I - /O a.klx`).
  if (copied && refused(holds_same_bytes(options.output_path, dots_stream),
                        "holds the very dots read from '" + options.input_path + "'", kSame)) {
    return EXIT_FAILURE_RUN;
  }

  SceneFile scene_file;
  if (!open_scene(options.output_path, scene_file)) {
    if (scene_file.problem.empty()) {
      tell_open_failure(errors, options.output_path, "writing", errno);
    } else {
      tell(errors, {scene_file.problem});
    }
    std::fclose(dots_stream);
    console.put("\nError occurred opening output file\n");
    return print_usage_and_exit(console, EXIT_FAILURE_RUN);
  }
  if (!scene_file.notice.empty()) tell(errors, {scene_file.notice});
  Writer scene(scene_file.stream);
  // A failed run leaves the scene file as it was (or empty, if it is new).
  const auto fail = [&](const char* message) {
    console.put(message);
    if (dots_stream != nullptr) std::fclose(dots_stream);
    abandon_scene(scene_file, scene);
    return EXIT_FAILURE_RUN;
  };

  LineSource dots(dots_stream);
  if (!copied && offset > 0) dots.start_at(offset);
  const auto unchanged = [&](const PassRecord& pass, const PassRecord& first) {
    FileSnapshot now;
    return same_bytes_read(pass, first) && take_snapshot(dots_stream, now) &&
           same_snapshot(now, opened) && pass.bytes == static_cast<std::uint64_t>(expected_bytes);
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
  const auto write_failed = [&] {
    const int error = scene.error_number();
    if (spool_fault() != 0) {
      tell(errors, {"error writing a temporary file in '", temporary_directory(),
                    "': ", std::strerror(spool_fault())});
    } else if (error == EOVERFLOW && (options.target == GLB || options.target == HTML)) {
      tell(errors, {"error writing '", options.output_path,
                    "': the glb would pass 4 GB (4294967295 bytes), the most a glb can hold"});
    } else if (error == EDOM && options.target == STL) {
      tell(errors, {"error writing '", options.output_path,
                    "': float32 cannot hold these dots (rounding would move a vertex by more than "
                    "1 % of its dot's radius: they lie too far from 0 for their size; a glb "
                    "keeps them)"});
    } else {
      tell(errors, {"error writing '", options.output_path, "': ", std::strerror(error)});
    }
    console.put(kWriteError);
    return EXIT_FAILURE_RUN;
  };

  // A terminal draws every progress line it gets: it gets a bar instead,
  // redrawn at most 10 times a second (the check pass's for bytes read, on a
  // file large enough to take a while, else its paced line counter).
  const bool terminal = isatty(console_fd) == 1;
  const auto gate_for = [&](ProgressGate::Mode on_terminal, BarScale bar) {
    if (options.silent == 1) return ProgressGate(ProgressGate::SILENT);
    return terminal ? ProgressGate(on_terminal, bar) : ProgressGate(ProgressGate::EVERY_LINE);
  };
  constexpr std::int64_t kBarFromBytes = 1'000'000;
  const ProgressGate check_gate =
      gate_for(expected_bytes > kBarFromBytes ? ProgressGate::BAR : ProgressGate::PACED,
               BarScale{"Testing", static_cast<std::uint64_t>(expected_bytes), true, console_fd});
  // An empty mesh or page is no valid file of its kind: none is written, and a
  // file from an earlier run stays as it was. A scene without dots is the
  // empty scene it always was.
  const auto no_mesh = [&] {
    if (options.quiet != 1) console.put("\n     No data found!\n");
    std::fclose(dots_stream);
    drop_scene(scene_file, scene);
    return EXIT_FAILURE_RUN;
  };
  // The check pass: a tree is read whole, once, and its index of nodes is its
  // second pass; a dots file is read again by the writing pass.
  SwcTree tree;
  DotsFacts facts;
  PassRecord checked;
  if (options.tree == 1) {
    console.put("\n     Testing input file: ");
    console.put(options.input_path);
    std::vector<SwcFault> faults;
    const bool passed = read_swc(dots, tree, faults);
    if (dots.read_error()) return read_failed();
    for (const SwcFault& fault : faults) {
      console.put("\n   * Line ");
      console.put(std::to_string(fault.line));
      console.put(": ");
      console.put(fault.message);
      console.flush();
      errors.put(swc_fault_line(options.input_path, fault));
      errors.put('\n');
      errors.flush();
    }
    if (!passed) {
      console.put("\n     Input file has errors.");
      console.put("\n     Please correct them.");
      console.put("\n     Program aborted.\n");
      return fail("");
    }
    console.put("\n     Input file passed error tests.");
    dots.rewind();
    checked = dots.previous_pass();
    if (!unchanged(checked, checked)) return changed();
    if (tree.nodes.empty()) {
      tell(errors, {options.input_path, " holds no nodes"});
      if (writes_mesh(options)) return no_mesh();
    }
  } else {
    facts.want_last_dot = options.smooth_steps > 0 && options.close_loop == 1;
    facts.colour_values = colour_value_count(options.colour);
    facts.want_group_sizes = options.colour == CHAIN_COLOUR && options.multiple_composites == 1;
    if (!validate_dots_file(dots, console, options.input_path, check_gate, &facts, &errors)) {
      if (dots.read_error()) return read_failed();
      return fail("");
    }
    checked = dots.previous_pass();
    if (!unchanged(checked, checked)) return changed();
    if (facts.dots == 0) {
      tell(errors, {options.input_path, " holds no dots"});
      if (writes_mesh(options)) return no_mesh();
    }
  }
  if (!begin_scene(scene_file)) {
    scene.note_error(errno);
    fail("");
    return write_failed();
  }
  console.put("\n     Generating output file: ");
  console.put(options.output_path);
  // On a terminal the bar and the wipes redraw the line they stand on: the
  // name keeps a line of its own there.
  if (terminal && options.silent != 1) console.put('\n');
  console.flush();

  // The writing pass stops at a read or a write error; each fault is told
  // when it is over.
  if (options.tree == 1 && options.target == HTML) {
    write_tree_page(std::move(tree), scene, console, options);
  } else if (options.tree == 1) {
    const std::unique_ptr<SceneLanguage> language = make_scene_language(options);
    write_tree_scene(tree, scene, console, options, *language);
  } else {
    const ProgressGate write_gate =
        gate_for(ProgressGate::BAR, BarScale{"Writing", facts.dots, false, console_fd});
    LineDotSource dot_source(dots, facts.colour_values);
    if (options.target == HTML) {
      write_page(dot_source, scene, console, options, facts, write_gate);
    } else {
      const std::unique_ptr<SceneLanguage> language = make_scene_language(options);
      write_scene(dot_source, scene, console, options, *language, facts, write_gate);
    }
  }
  if (dots.read_error()) return read_failed();
  if (scene.failed()) {
    fail("");
    return write_failed();
  }
  // The tree's file was read once, and checked as it was.
  if (options.tree != 1 && !unchanged(dots.pass(), checked)) return changed();
  std::fclose(dots_stream);
  dots_stream = nullptr;
  if (!commit_scene(scene_file, scene)) return write_failed();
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
  install_scene_cleanup();
  try {
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const ParseOutcome parsed = parse_command_line(arguments);
    // With the scene on standard output ("/O -") the console moves to standard error.
    const bool scene_on_stdout =
        parsed.status == ParseStatus::RUN && parsed.options.output_path == "-";
    Writer console(scene_on_stdout ? stderr : stdout, kConsoleBuffer);
    Writer errors(stderr, Writer::kMaxReserve);
    const int code =
        run_conversion(parsed, console, errors, scene_on_stdout ? STDERR_FILENO : STDOUT_FILENO);
    // The run goes to its end whatever became of the console; then it says so.
    // (A console pipe closed by its reader ends the run earlier, by SIGPIPE.)
    console.flush();
    if (!console.failed()) return code;
    tell(errors, {"error writing to the console: ", std::strerror(console.error_number())});
    return code == EXIT_OK ? EXIT_FAILURE_RUN : code;
  } catch (const std::bad_alloc&) {
    clean_up_scene();
    // The console writer has flushed what it held while unwinding.
    std::fputs("Memory allocation error\nProgram aborted\n", stdout);
    std::fputs("klyx: out of memory\n", stderr);
  } catch (const std::exception& e) {
    clean_up_scene();
    std::fputs("\nProgram aborted\n", stdout);
    std::fprintf(stderr, "klyx: %s\n", e.what());
  }
  return EXIT_FAILURE_RUN;
}

}  // namespace klyx
