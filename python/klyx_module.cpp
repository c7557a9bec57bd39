// The Python module: numpy arrays in, the tube (or any file the command
// writes) out. A thin layer over the core: it turns arguments into a run's
// options and array views, and hands the core's arrays to numpy as they are.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "connectors/mesh_arrays.h"
#include "dots/dot_arrays.h"
#include "options/run_options.h"
#include "run/library.h"
#include "scene/build_tube.h"

namespace py = pybind11;

namespace {

// A vector handed to numpy without a copy: the capsule owns it from then on.
template <typename T>
py::array hand_over(std::vector<T>&& values, std::size_t columns) {
  // The vector object moves to the heap, so its buffer stays at one address for as long as numpy
  // reads it; the caller's vector is left moved from.
  auto* owned = new std::vector<T>(std::move(values));
  // The capsule is passed below as each array's base. Given a base, pybind11 makes the array point
  // at the buffer instead of copying it, and the vector is deleted when the last array or slice
  // that refers to it is gone.
  py::capsule owner(owned, [](void* p) { delete static_cast<std::vector<T>*>(p); });
  // Zero columns asks for a flat (N,) array, otherwise the values are split into rows: 12 values
  // in 3 columns make 4 rows.
  const std::size_t rows = columns == 0 ? owned->size() : owned->size() / columns;
  if (columns == 0) return py::array_t<T>({rows}, {sizeof(T)}, owned->data(), owner);
  // Strides count bytes, not elements: three float32 columns step 12 bytes from row to row and 4
  // within a row.
  return py::array_t<T>({rows, columns}, {columns * sizeof(T), sizeof(T)}, owned->data(), owner);
}

// The array behind `object` and the view the core reads: float32, float64 and
// long double arrays are read where they lie, in any order; anything else is
// converted to float64 first (kept alive in `keep`).
klyx::ArrayView float_view(const py::handle& object, const char* name, std::size_t columns,
                           std::vector<py::array>& keep) {
  // `ensure` clears the Python error and returns a null array when the object cannot become one,
  // so the test below can raise a message that names the argument.
  py::array array = py::array::ensure(object);
  if (!array) throw py::value_error(std::string(name) + " must be an array of numbers");
  klyx::ArrayType type = klyx::FLOAT64;
  // `is` compares the dtype objects themselves, not their meaning. A float64 array in foreign byte
  // order has another dtype object, so it fails all three tests and is converted below instead of
  // being read with its bytes swapped.
  if (array.dtype().is(py::dtype::of<float>())) {
    type = klyx::FLOAT32;
  } else if (array.dtype().is(py::dtype::of<long double>())) {
    type = klyx::LONG_DOUBLE;
  } else if (!array.dtype().is(py::dtype::of<double>())) {
    // Half floats and integers pass on to the conversion; booleans, complex numbers, strings and
    // objects are refused, since forcecast could otherwise turn some of them into numbers
    // silently.
    if (array.dtype().kind() != 'f' && array.dtype().kind() != 'i' && array.dtype().kind() != 'u') {
      throw py::value_error(std::string(name) + " must hold numbers, not " +
                            std::string(py::str(array.dtype())));
    }
    // The converted copy replaces `array`, so the shape, the strides and the reference kept below
    // are those of the copy; `type` is still FLOAT64, which matches it.
    array = py::array_t<double, py::array::forcecast>::ensure(array);
  }
  // One column means a flat array, so radii of shape (N, 1) are refused, as are points of shape
  // (3, N) unless N is 3.
  const std::size_t ndim = columns == 1 ? 1 : 2;
  if (static_cast<std::size_t>(array.ndim()) != ndim ||
      (ndim == 2 && static_cast<std::size_t>(array.shape(1)) != columns)) {
    std::string shape = "(";
    for (py::ssize_t k = 0; k < array.ndim(); ++k) {
      shape += (k > 0 ? ", " : "") + std::to_string(array.shape(k));
    }
    // Follows Python's way of printing tuples: a flat array of five shows as (5,), a 5 by 2 array
    // as (5, 2) and a scalar as ().
    shape += array.ndim() == 1 ? ",)" : ")";
    throw py::value_error(std::string(name) + " must have the shape " +
                          (ndim == 1 ? "(N,)" : "(N, " + std::to_string(columns) + ")") + ", not " +
                          shape);
  }
  klyx::ArrayView view;
  view.data = array.data();
  view.type = type;
  view.rows = static_cast<std::size_t>(array.shape(0));
  view.columns = columns;
  // Numpy's byte strides are passed on as they are, which is what lets slices and either memory
  // order be read in place. For float64 points, C order gives 24 and 8, Fortran order 8 and 8 * N;
  // a reversed slice gives a negative stride.
  view.row_stride = array.strides(0);
  view.column_stride = ndim == 2 ? array.strides(1) : 0;
  // The view holds a bare pointer, so this reference must outlive it. Growth of `keep` moves only
  // the handles, never the numbers they refer to.
  keep.push_back(array);
  return view;
}

// Integers as int64, read where they lie.
klyx::ArrayView integer_view(const py::handle& object, const char* name,
                             std::vector<py::array>& keep) {
  py::array any = py::array::ensure(object);
  // Floats are refused here because the forcecast below would cut 1.5 down to 1 without a word;
  // booleans are let through and become 0 and 1.
  if (!any ||
      (any.dtype().kind() != 'i' && any.dtype().kind() != 'u' && any.dtype().kind() != 'b')) {
    throw py::value_error(std::string(name) + " must be an array of integers");
  }
  // An array that is already int64 comes back as itself; other widths are converted into a new
  // array, and it is this one that the view points into and `keep` holds.
  py::array_t<std::int64_t> array = py::array_t<std::int64_t, py::array::forcecast>::ensure(any);
  if (array.ndim() != 1) {
    throw py::value_error(std::string(name) + " must have the shape (N,), not " +
                          std::to_string(array.ndim()) + " dimensions");
  }
  klyx::ArrayView view;
  view.data = array.data();
  view.type = klyx::INT64;
  view.rows = static_cast<std::size_t>(array.shape(0));
  view.row_stride = array.strides(0);
  keep.push_back(array);
  return view;
}

// The views in `dots` point into the arrays in `keep`, so both travel together, and a Request must
// live until the core has finished reading.
struct Request {
  klyx::DotArrays dots;
  std::vector<py::array> keep;  // the arrays the views read
};

// Shared by tube and write_file. It calls into Python throughout, so it must run with the GIL
// held. Optional arguments that are None leave their view as constructed, and the callers ask
// `given()` to learn which were passed. Each array's shape is checked on its own; row counts are
// not compared with each other here.
Request make_request(const py::handle& points, const py::handle& radii, const py::object& groups,
                     bool grouped, const py::object& parents, const py::object& types,
                     const py::object& colors) {
  if (!types.is_none() && parents.is_none()) {
    throw py::value_error("types are a tree's: they need parents");
  }
  Request r;
  r.dots.points = float_view(points, "points", 3, r.keep);
  r.dots.radii = float_view(radii, "radii", 1, r.keep);
  if (!groups.is_none()) r.dots.groups = integer_view(groups, "groups", r.keep);
  if (!parents.is_none()) r.dots.parents = integer_view(parents, "parents", r.keep);
  if (!types.is_none()) r.dots.types = integer_view(types, "types", r.keep);
  if (!colors.is_none()) r.dots.colours = float_view(colors, "colors", 3, r.keep);
  r.dots.grouped = grouped;
  return r;
}

// What tube returns. `colors` is a plain object rather than an array so that it can stay None when
// no colours were passed.
struct Mesh {
  py::array vertices, normals, faces;
  py::object colors = py::none();
  double volume = 0.0, area = 0.0;
};

// Sets the run's options directly and builds in memory, whereas write_file goes through the
// command's argument parser. The arrays are viewed first, the core then runs without the GIL, and
// its vectors are handed to numpy once the GIL is held again.
Mesh tube(const py::handle& points, const py::handle& radii, int sides, int smooth, bool closed,
          bool caps, const py::object& groups, bool connect_groups, bool grouped,
          const py::object& parents, const py::object& types, const py::object& colors) {
  const Request request = make_request(points, radii, groups, grouped, parents, types, colors);
  klyx::RunOptions options;
  options.sides = sides;
  options.smooth_steps = smooth;
  options.close_loop = closed ? 1 : 0;
  // The sense is turned round: caps=True, the default, leaves this option at 0.
  options.connectors_only = caps ? 0 : 1;
  // Groups stay separate chains unless connect_groups is set; without groups the flag has no
  // effect and this stays 0.
  options.multiple_composites = request.dots.groups.given() && !connect_groups ? 1 : 0;
  options.colour = request.dots.colours.given() ? klyx::RGB_COLOUR : klyx::NO_COLOUR;
  klyx::MeshArrays built;
  std::string problem;
  bool ok = false;
  {
    // The arrays stay referenced by `request`; no Python object is touched here.
    py::gil_scoped_release unlocked;
    ok = klyx::build_tube(request.dots, options, built, problem);
  }
  // The GIL was taken back at the end of the block above, before this error or the numpy arrays
  // below are made.
  if (!ok) throw py::value_error(problem);
  Mesh mesh;
  mesh.volume = built.volume;
  mesh.area = built.area;
  mesh.vertices = hand_over(std::move(built.positions), 3);
  mesh.normals = hand_over(std::move(built.normals), 3);
  mesh.faces = hand_over(std::move(built.faces), 3);
  // Tests the option set from the input, not the size of the result, so a coloured mesh without
  // vertices still gets a (0, 3) array.
  if (options.colour != klyx::NO_COLOUR) mesh.colors = hand_over(std::move(built.colours), 3);
  return mesh;
}

// The command's arguments for write's options.
std::vector<std::string> write_arguments(const std::string& path, const py::object& format,
                                         int sides, int smooth, bool closed, bool caps,
                                         bool split_groups, bool coloured, const std::string& name,
                                         int precision) {
  // Values equal to the defaults add no argument, so a call with only a path and dots yields just
  // "/O" and the path. The path is an element of its own, so spaces in it need no quoting.
  std::vector<std::string> args = {"/O", path};
  if (!format.is_none()) {
    const std::string f = py::str(format);
    // These names are also the command's long options, so "stl" becomes "--stl"; vivid and polyray
    // have slash switches instead.
    if (f == "obj" || f == "stl" || f == "glb" || f == "html" || f == "pov37" ||
        f == "standalone") {
      args.push_back("--" + f);
    } else if (f == "vivid") {
      args.push_back("/v");
    } else if (f == "polyray") {
      args.push_back("/x");
    } else if (f != "pov") {
      throw py::value_error(
          "format must be one of pov, pov37, standalone, vivid, polyray, obj, "
          "stl, glb, html, not '" +
          f + "'");
    }
  }
  if (sides != klyx::kDefaultSides) args.insert(args.end(), {"--sides", std::to_string(sides)});
  if (smooth != 0) args.insert(args.end(), {"--smooth", std::to_string(smooth)});
  if (closed) args.push_back("/c");
  if (!caps) args.push_back("/t");
  if (split_groups) args.push_back("/m");
  if (coloured) args.insert(args.end(), {"--color", "rgb"});
  // This name and the 6 below repeat the defaults given to `write` in the module definition;
  // change them together, or a default call would start to pass the argument, or a chosen value be
  // dropped.
  if (name != "YourThing") args.insert(args.end(), {"/N", name});
  // The digits themselves are the switch: precision 4 becomes "/4".
  if (precision != 6) args.push_back("/" + std::to_string(precision));
  return args;
}

// Turns its keywords into the command's arguments and lets options_from_arguments judge them, so a
// combination the command refuses raises ValueError here with the command's own message. The scene
// is written only after that has passed.
void write_file(const std::string& path, const py::handle& points, const py::handle& radii,
                const py::object& format, int sides, int smooth, bool closed, bool caps,
                const py::object& groups, bool connect_groups, bool grouped,
                const py::object& parents, const py::object& types, const py::object& colors,
                const std::string& name, int precision) {
  if (path.empty() || path == "-") throw py::value_error("write needs the path of a file");
  // Stops negative numbers only; other counts go on as text to options_from_arguments.
  if (sides < 0) throw py::value_error("sides must be a whole number from 3 to 256");
  if (precision < 0 || precision > 10) {
    throw py::value_error("precision must be a whole number from 0 to 10");
  }
  const Request request = make_request(points, radii, groups, grouped, parents, types, colors);
  const std::vector<std::string> args = write_arguments(
      path, format, sides, smooth, closed, caps, request.dots.groups.given() && !connect_groups,
      request.dots.colours.given(), name, precision);
  klyx::RunOptions options;
  std::string problem, warning;
  if (!klyx::options_from_arguments(args, options, problem, warning)) {
    throw py::value_error(problem);
  }
  if (!warning.empty()) PyErr_WarnEx(PyExc_UserWarning, warning.c_str(), 1);
  bool ok = false;
  {
    py::gil_scoped_release unlocked;
    // `request` is still in scope here and keeps the arrays referenced while other Python threads
    // may run.
    ok = klyx::write_scene_from_arrays(request.dots, options, problem);
  }
  if (!ok) throw py::value_error(problem);
}

// What read returns. Either `groups` is set, or `parents` and `types` are, never both; the ones
// that do not apply stay None.
struct Dots {
  py::array points, radii;
  py::object groups = py::none();
  py::object parents = py::none();
  py::object types = py::none();
  py::object colors = py::none();
  bool grouped = false;
};

// Reads the whole file into vectors without the GIL, then hands each vector over without a copy. A
// failed read raises ValueError with the core's message and returns no partial result.
Dots read_file(const std::string& path) {
  klyx::DotsFileArrays arrays;
  std::string problem;
  bool ok = false;
  {
    py::gil_scoped_release unlocked;
    ok = klyx::read_dots_file(path, arrays, problem);
  }
  if (!ok) throw py::value_error(problem);
  Dots dots;
  // No colours at all become None, not an empty (0, 3) array.
  const bool coloured = !arrays.colours.empty();
  // An SWC file's nodes come with their parents and types instead of groups.
  const bool tree = arrays.tree;
  dots.points = hand_over(std::move(arrays.points), 3);
  // Zero columns makes this a flat (N,) array, the shape float_view asks of radii, so the result
  // can go straight back into tube or write.
  dots.radii = hand_over(std::move(arrays.radii), 0);
  if (tree) {
    dots.parents = hand_over(std::move(arrays.parents), 0);
    dots.types = hand_over(std::move(arrays.types), 0);
  } else {
    dots.groups = hand_over(std::move(arrays.groups), 0);
  }
  if (coloured) dots.colors = hand_over(std::move(arrays.colours), 3);
  dots.grouped = arrays.grouped;
  return dots;
}

}  // namespace

// The name here must match the name of the built extension, or Python's import will not find its
// entry point. Both classes are registered before the functions, so that pybind11 can name them in
// the signatures.
PYBIND11_MODULE(klyx, m) {
  m.doc() =
      "Dots (x, y, z, radius) in, the tube around them out: as arrays or as any file "
      "the klyx command writes.";

  // No constructor is bound, so Python gets a Mesh only from tube. `def_readonly` protects the
  // attribute from being replaced, not the numbers inside its array.
  py::class_<Mesh>(m, "Mesh", "A closed triangle mesh of the tube.")
      .def_readonly("vertices", &Mesh::vertices, "(V, 3) float32 positions")
      .def_readonly("normals", &Mesh::normals, "(V, 3) float32 outward unit normals")
      .def_readonly("faces", &Mesh::faces,
                    "(T, 3) uint32 vertex numbers, counter-clockwise seen from outside")
      .def_readonly("colors", &Mesh::colors, "(V, 3) float32 colours 0 to 1, or None")
      .def_readonly("volume", &Mesh::volume, "the volume the mesh encloses")
      .def_readonly("area", &Mesh::area, "the area of its surface")
      .def("__repr__", [](const Mesh& mesh) {
        return "<klyx.Mesh " + std::to_string(mesh.vertices.shape(0)) + " vertices, " +
               std::to_string(mesh.faces.shape(0)) + " triangles>";
      });

  py::class_<Dots>(m, "Dots", "The dots of a dots file.")
      .def_readonly("points", &Dots::points, "(N, 3) float64 x, y, z")
      .def_readonly("radii", &Dots::radii, "(N,) float64")
      .def_readonly("groups", &Dots::groups,
                    "(N,) int64 group numbers from 0, one more after each empty line; None for "
                    "an SWC file's tree")
      .def_readonly("parents", &Dots::parents,
                    "(N,) int64: an SWC file's nodes' parents, each the row of its parent and -1 "
                    "for a root; else None")
      .def_readonly("types", &Dots::types,
                    "(N,) int64: an SWC file's type column (1 soma, 2 axon, 3 basal, 4 apical "
                    "dendrite, ...); else None")
      .def_readonly("colors", &Dots::colors,
                    "(N, 3) float64 colours when every dot line has one, or None")
      .def_readonly("grouped", &Dots::grouped,
                    "True when an empty line follows the first dot, also one after the last "
                    "dot that groups cannot show; pass it to write for the file's own scene")
      .def("__repr__", [](const Dots& dots) {
        return "<klyx.Dots " + std::to_string(dots.radii.shape(0)) + " dots>";
      });

  // The py::arg entries are matched to the C++ parameters by position, so their order must follow
  // tube's signature; after kw_only, callers must name each argument.
  m.def("tube", &tube, py::arg("points"), py::arg("radii"), py::kw_only(),
        py::arg("sides") = klyx::kDefaultSides, py::arg("smooth") = 0, py::arg("closed") = false,
        py::arg("caps") = true, py::arg("groups") = py::none(), py::arg("connect_groups") = false,
        py::arg("grouped") = false, py::arg("parents") = py::none(), py::arg("types") = py::none(),
        py::arg("colors") = py::none(),
        "The tube around the dots as a Mesh. groups (N,) integers start a new chain where they "
        "change (connect_groups=True joins the chains as the command joins groups); parents "
        "(N,) integers (the row of each dot's parent, -1 for a root) make the dots a tree, as an "
        "SWC file's nodes, with types (N,) its type column; colors (N, 3) gives each dot its "
        "colour, 0 to 1; grouped=True (a file's Dots.grouped) changes no triangle.");
  m.def("write", &write_file, py::arg("path"), py::arg("points"), py::arg("radii"), py::kw_only(),
        py::arg("format") = py::none(), py::arg("sides") = klyx::kDefaultSides,
        py::arg("smooth") = 0, py::arg("closed") = false, py::arg("caps") = true,
        py::arg("groups") = py::none(), py::arg("connect_groups") = false,
        py::arg("grouped") = false, py::arg("parents") = py::none(), py::arg("types") = py::none(),
        py::arg("colors") = py::none(), py::arg("name") = "YourThing", py::arg("precision") = 6,
        "Writes the file the command writes for these dots: the format by name (pov, pov37, "
        "standalone, vivid, polyray, obj, stl, glb, html) or by the path's suffix. grouped=True "
        "writes the scene of a file whose dots an empty line parts even where groups does not "
        "change (Dots.grouped: an empty line after the last dot).");
  m.def("read", &read_file, py::arg("path"),
        "The dots of a dots file, or the nodes of an SWC file (a path ending in .swc), checked "
        "as the command checks them.");
}
