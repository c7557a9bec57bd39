# The module against the command and against the exact shape: numpy arrays
# in, the tube (or the command's own file) out.
import os
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import klyx

FORMATS = {  # format name: the command's switches, and a suffix
    "pov": ([], ".pov"),
    "pov37": (["--pov37"], ".pov"),
    "standalone": (["--standalone"], ".pov"),
    "vivid": (["/v"], ".vv"),
    "polyray": (["/x"], ".pi"),
    "obj": (["--obj"], ".obj"),
    "stl": (["--stl"], ".stl"),
    "glb": (["--glb"], ".glb"),
    "html": (["--html"], ".html"),
}


def capsule_distances(vertices, a, b):
    """Each vertex's distance to the segment from a to b, and the nearest points."""
    ab = b - a
    t = np.clip((vertices - a) @ ab / (ab @ ab), 0.0, 1.0)
    nearest = a + t[:, None] * ab
    return np.linalg.norm(vertices - nearest, axis=1), nearest


def edges_closed(faces):
    """True when every directed edge comes once and its reverse once."""
    directed = np.concatenate([faces[:, [0, 1]], faces[:, [1, 2]], faces[:, [2, 0]]])
    pairs = set(map(tuple, directed.tolist()))
    return len(pairs) == len(directed) and all((b, a) in pairs for a, b in pairs)


def test_two_dots_make_the_capsule_and_hand_their_arrays_over():
    # Radius 1, 3 apart: a cylinder of length 3 between two half spheres.
    a, b = np.array([1.0, -2.0, 0.5]), np.array([1.0, 1.0, 0.5])
    mesh = klyx.tube(np.array([a, b]), np.array([1.0, 1.0]), sides=12)
    v, n, f = mesh.vertices, mesh.normals, mesh.faces
    assert v.dtype == np.float32 and n.dtype == np.float32 and f.dtype == np.uint32
    assert v.shape[1] == 3 and n.shape == v.shape and f.shape[1] == 3
    assert mesh.colors is None
    distance, nearest = capsule_distances(v.astype(np.float64), a, b)
    np.testing.assert_allclose(distance, 1.0, atol=1e-6)
    np.testing.assert_allclose(n, v - nearest, atol=1e-6)
    assert f.max() < len(v) and edges_closed(f.astype(np.int64))
    # Inscribed in the convex capsule: a little less than its volume and area.
    volume, area = np.pi * 3 + 4 / 3 * np.pi, 2 * np.pi * 3 + 4 * np.pi
    assert 0.9 * volume < mesh.volume < volume
    assert 0.9 * area < mesh.area < area
    # Each array is a view of the builder's own buffer, not a copy.
    for array in (v, n, f):
        assert not array.flags.owndata and array.base is not None
        assert array.flags.c_contiguous


def test_the_mesh_is_the_one_glb_holds(tmp_path, command, examples):
    for example in examples:
        dots = klyx.read(str(example))
        mesh = klyx.tube(dots.points, dots.radii, groups=dots.groups, connect_groups=True)
        out = tmp_path / "out.glb"
        subprocess.run([command, "-q", "/I", str(example), "/O", str(out), "--glb"], check=True)
        data = out.read_bytes()
        json_length = int.from_bytes(data[12:16], "little")
        binary = np.frombuffer(data, dtype=np.uint8, offset=20 + json_length + 8)
        vertices = binary[: 24 * len(mesh.vertices)].view(np.float32).reshape(-1, 6)
        faces = binary[24 * len(mesh.vertices) :][: 12 * len(mesh.faces)].view(np.uint32)
        np.testing.assert_array_equal(vertices[:, :3], mesh.vertices, err_msg=example.name)
        np.testing.assert_array_equal(vertices[:, 3:], mesh.normals, err_msg=example.name)
        np.testing.assert_array_equal(faces.reshape(-1, 3), mesh.faces, err_msg=example.name)


# A forest written children first, with ids that skip numbers: a Y (root 7,
# branch point 3, tips 12 and 5) and a T at right angles (root 20, its stem
# through 21 to 30, the bar 31 and 32 either way), types 1 to 3 and 7.
FOREST_SWC = """# id type x y z radius parent
12 3 -1.5 4 0 0.25 3
5 3 1.5 4.5 0.5 0.3 3
3 3 0 2 0 0.5 7
7 1 0 0 0 1 -1
32 7 9 4 0 0.2 30
31 2 11 4 0 0.2 30
30 2 10 4 0 0.3 21
21 2 10 2 0 0.4 20
20 1 10 0 0 0.8 -1
"""


def tree_files(tmp_path, trees):
    forest = tmp_path / "forest.swc"
    forest.write_text(FOREST_SWC)
    return list(trees) + [forest]


def trailing_empty_line(tmp_path):
    """A file whose only empty line follows its last dot: one group, but
    POV-Ray's scene still wraps it in the outer composite."""
    path = tmp_path / "trailing.klx"
    path.write_text("0 0 0 1\n2 0 0 0.5\n\n; the end\n")
    return path


def arrays_of(dots):
    """The keywords that hand read's arrays back as they are."""
    return dict(groups=dots.groups, connect_groups=True, grouped=dots.grouped,
                parents=dots.parents, types=dots.types, colors=dots.colors)


@pytest.mark.parametrize("format", sorted(FORMATS))
def test_write_of_reads_arrays_is_the_commands_file(tmp_path, monkeypatch, command, examples,
                                                   trees, format):
    switches, suffix = FORMATS[format]
    # The same name, from two folders: a scene names the file it was written as.
    (tmp_path / "command").mkdir()
    (tmp_path / "module").mkdir()
    name = "scene" + suffix
    for example in examples + tree_files(tmp_path, trees) + [trailing_empty_line(tmp_path)]:
        dots = klyx.read(str(example))
        colour = [] if dots.colors is None else ["--color", "rgb"]
        subprocess.run([command, "-q", "/I", str(example), "/O", name] + switches + colour,
                       check=True, cwd=tmp_path / "command")
        monkeypatch.chdir(tmp_path / "module")
        klyx.write(name, dots.points, dots.radii, format=format, **arrays_of(dots))
        written = (tmp_path / "module" / name).read_bytes()
        assert written == (tmp_path / "command" / name).read_bytes(), example.name


def test_a_trees_smoothing_and_colours_match_the_command(tmp_path, command, trees):
    # The tree's own options, each through the arguments the command takes.
    example = tree_files(tmp_path, trees)[-1]
    dots = klyx.read(str(example))
    for options in (dict(smooth=3), dict(sides=5, caps=False)):
        switches = ["--obj", "--sides", str(options.get("sides", 16))]
        switches += ["--smooth", str(options["smooth"])] if "smooth" in options else []
        switches += ["/t"] if options.get("caps") is False else []
        subprocess.run([command, "-q", "/I", str(example), "/O", str(tmp_path / "a.obj")] +
                       switches, check=True)
        klyx.write(str(tmp_path / "b.obj"), dots.points, dots.radii, **arrays_of(dots),
                   **options)
        assert (tmp_path / "a.obj").read_bytes() == (tmp_path / "b.obj").read_bytes(), options


def test_a_y_from_arrays_is_its_nodes_and_links(tmp_path):
    # Root, branch point, two tips: four spheres and three cones, the tips'
    # cones both from the branch point. Worked out by hand: from (0, 2, 0),
    # r 0.5, to (-1, 3, 0), r 0.25, the sine of the cone's half angle is
    # 0.25 / sqrt 2, so it touches the sphere 0.5 * 0.25 / sqrt 2 along
    # (-1, 1) / sqrt 2, at (-0.0625, 2.0625, 0), with radius 0.5 * sqrt(1 -
    # 1 / 32) = 0.492125; the other tip's is its mirror image.
    points = np.array([[0, 0, 0], [0, 2, 0], [-1, 3, 0], [1, 3, 0]], dtype=float)
    radii = np.array([1, 0.5, 0.25, 0.25])
    path = tmp_path / "y.pov"
    klyx.write(str(path), points, radii, parents=[-1, 0, 1, 1], format="pov37")
    scene = path.read_text()
    assert scene.count("sphere {") == 4 and scene.count("cone {") == 3, scene
    for x in ("-0.062500", "0.062500"):
        assert "cone { <" + x + ", 2.062500, 0.000000>, 0.492125, <" in scene, scene
    # As a chain the same dots join the first tip to the second instead.
    klyx.write(str(path), points, radii, format="pov37")
    assert "<0.062500, 2.062500" not in path.read_text()
    # The tube: one piece through the root and the first tip, the second
    # tip's branch a piece of its own; every vertex on the union's boundary
    # or inside it, none outside.
    mesh = klyx.tube(points, radii, parents=[-1, 0, 1, 1], sides=12)
    assert len(mesh.faces) > 0 and mesh.faces.max() < len(mesh.vertices)
    v = mesh.vertices.astype(np.float64)
    # The hull of two spheres is the union of the spheres between them, the
    # centre and the radius going along together: the vertex's distance past
    # it, least over the way along (convex in it, so a fine sampling does).
    past = np.full(len(v), np.inf)
    for a, b in ((0, 1), (1, 2), (1, 3)):
        for s in np.linspace(0, 1, 2001):
            centre = points[a] + s * (points[b] - points[a])
            r = radii[a] + s * (radii[b] - radii[a])
            past = np.minimum(past, np.linalg.norm(v - centre, axis=1) - r)
    assert past.max() < 1e-4
    # The sides' vertices lie on the surface: most are on the boundary.
    assert np.mean(np.abs(past) < 1e-4) > 0.5


def test_read_gives_back_a_trees_nodes(tmp_path):
    path = tmp_path / "forest.swc"
    path.write_text(FOREST_SWC)
    dots = klyx.read(str(path))
    assert dots.groups is None and dots.colors is None
    np.testing.assert_array_equal(dots.parents, [2, 2, 3, -1, 6, 6, 7, 8, -1])
    np.testing.assert_array_equal(dots.types, [3, 3, 3, 1, 7, 2, 2, 2, 1])
    np.testing.assert_array_equal(dots.radii, [0.25, 0.3, 0.5, 1, 0.2, 0.2, 0.3, 0.4, 0.8])
    np.testing.assert_array_equal(dots.points[1], [1.5, 4.5, 0.5])
    assert dots.parents.dtype == np.int64 and dots.points.dtype == np.float64


def read_fault(path, command, tmp_path):
    """The text of read's ValueError for the faulty file PATH, checked to be
    the lines the command gives standard error for it (with exit 1)."""
    with pytest.raises(ValueError) as raised:
        klyx.read(str(path))
    run = subprocess.run([command, "-q", "/I", str(path), "/O", str(tmp_path / "x.pov")],
                         capture_output=True, text=True)
    assert run.returncode == 1
    assert str(raised.value) == run.stderr.rstrip("\n")
    return str(raised.value)


def test_a_trees_faults_are_the_commands_own_lines(tmp_path, command):
    path = tmp_path / "bad.swc"
    path.write_text("1 1 0 0 0 1 -1\n2 3 0 1 x 0.5 1\n3 3 0 2 0 -1 2\n1 3 0 0 1 1 3\n"
                    "5 3 0 0 2 1 9\n")
    fault = read_fault(path, command, tmp_path)
    # Worked out by hand: the z of line 2, the radius of line 3, the id of
    # line 4 used before, the parent of line 5 that no node has.
    assert [line.split(": ")[0] for line in fault.split("\n")] == [
        "klyx:" + str(path) + where for where in (":2:9", ":3:11", ":4:1", ":5:13")]


def test_write_picks_the_format_by_its_suffix(tmp_path, command, examples):
    dots = klyx.read(str(examples[0]))
    for suffix, switch in ((".obj", "--obj"), (".STL", "--stl"), (".glb", "--glb")):
        klyx.write(str(tmp_path / ("a" + suffix)), dots.points, dots.radii, groups=dots.groups,
                   connect_groups=True, sides=7)
        subprocess.run([command, "-q", "/I", str(examples[0]), "/O", str(tmp_path / ("b" + suffix)),
                        switch, "--sides", "7"], check=True)
        assert (tmp_path / ("a" + suffix)).read_bytes() == (tmp_path / ("b" + suffix)).read_bytes()


def test_read_gives_back_the_files_dots(tmp_path):
    path = tmp_path / "dots.klx"
    path.write_bytes(b"; a comment\r\n1 2 3 0.5\r\n-1.25 .5 -0 2\r\n\r\n; then\n\n"
                     b"  4\t5 6 1\n7 8 9 0.25 0.1 0.2 0.3\n")
    dots = klyx.read(str(path))
    np.testing.assert_array_equal(dots.points, [[1, 2, 3], [-1.25, 0.5, 0], [4, 5, 6], [7, 8, 9]])
    np.testing.assert_array_equal(dots.radii, [0.5, 2, 1, 0.25])
    np.testing.assert_array_equal(dots.groups, [0, 0, 1, 1])
    assert dots.points.dtype == np.float64 and dots.groups.dtype == np.int64
    assert dots.colors is None and dots.parents is None
    assert dots.grouped
    # A colour after every radius is the dots' colours.
    path.write_text("0 0 0 1 1 0 0\n2 0 0 1 0 0.5 1\n")
    dots = klyx.read(str(path))
    np.testing.assert_array_equal(dots.colors, [[1, 0, 0], [0, 0.5, 1]])
    assert not dots.grouped
    # An empty line after the last dot parts nothing that groups can show.
    dots = klyx.read(str(trailing_empty_line(tmp_path)))
    np.testing.assert_array_equal(dots.groups, [0, 0])
    assert dots.grouped


def test_grouped_is_what_wraps_one_group_in_the_outer_composite(tmp_path):
    # Two dots: the object is the group's composite itself, or (grouped) an
    # outer composite around it, closed by its own bounding sphere.
    for grouped, composites in ((False, 1), (True, 2)):
        klyx.write(str(tmp_path / "a.pov"), [[0, 0, 0], [2, 0, 0]], [1, 0.5], grouped=grouped)
        assert (tmp_path / "a.pov").read_text().count("composite {") == composites, grouped


def test_a_files_faults_are_the_commands_own_lines(tmp_path, command):
    path = tmp_path / "bad.klx"
    path.write_text("0 0 0 1\n1 2 x 1\n1.5e+00 0 0 1\n0 0 0 1\n")
    fault = read_fault(path, command, tmp_path)
    assert fault.startswith("klyx:" + str(path) + ":2:5: ")
    with pytest.raises(ValueError, match="cannot open '.*missing.klx' for reading"):
        klyx.read(str(tmp_path / "missing.klx"))


NAN, INF = float("nan"), float("inf")
BAD = [  # (what, keyword arguments, the message's words)
    ("NaN", dict(points=[[0, 0, 0], [1, NAN, 0]], radii=[1, 1]), r"points\[1, 1\] is NaN"),
    ("inf", dict(points=[[0, 0, 0], [1, 0, 0]], radii=[INF, 1]), r"radii\[0\] is infinite"),
    ("huge", dict(points=[[0, 0, 0], [1, 0, -1e200]], radii=[1, 1]),
     r"points\[1, 2\] is out of range"),
    ("shape", dict(points=[[0, 0], [1, 0]], radii=[1, 1]),
     r"points must have the shape \(N, 3\), not \(2, 2\)"),
    ("radii 2-d", dict(points=[[0, 0, 0], [1, 0, 0]], radii=[[1], [1]]),
     r"radii must have the shape \(N,\), not \(2, 1\)"),
    ("lengths", dict(points=[[0, 0, 0], [1, 0, 0], [2, 0, 0]], radii=[1, 1]),
     r"radii has 2 rows, points has 3"),
    ("groups", dict(points=[[0, 0, 0], [1, 0, 0]], radii=[1, 1], groups=[0]),
     r"groups has 1 rows, points has 2"),
    ("colours", dict(points=[[0, 0, 0], [1, 0, 0]], radii=[1, 1], colors=[[0, 0, 0], [0, 2, 0]]),
     r"colors\[1, 1\] is outside 0 to 1"),
    ("negative sides", dict(points=[[0, 0, 0], [1, 0, 0]], radii=[1, 1], sides=-4),
     r"sides must be a whole number from 3 to 256"),
    ("text", dict(points=[["a", "b", "c"]], radii=[1]), r"points must hold numbers"),
    ("no such parent", dict(points=[[0, 0, 0], [1, 0, 0]], radii=[1, 1], parents=[-1, 2]),
     r"parents\[1\] is 2, which is no row \(-1 for a root\)"),
    ("cycle", dict(points=[[0, 0, 0], [1, 0, 0], [2, 0, 0]], radii=[1, 1, 1],
                   parents=[-1, 2, 1]),
     r"parents\[1\]: the parents of row 1 go round in a cycle"),
    ("tree radius", dict(points=[[0, 0, 0], [1, 0, 0]], radii=[1, -1], parents=[-1, 0]),
     r"radii\[1\] is negative"),
    ("closed tree", dict(points=[[0, 0, 0], [1, 0, 0]], radii=[1, 1], parents=[-1, 0],
                         closed=True),
     r"a tree cannot be closed"),
    ("tree and groups", dict(points=[[0, 0, 0], [1, 0, 0]], radii=[1, 1], parents=[-1, 0],
                             groups=[0, 0]),
     r"groups and parents cannot both be given"),
    ("parents not integers", dict(points=[[0, 0, 0], [1, 0, 0]], radii=[1, 1],
                                  parents=[-1.0, 0.5]),
     r"parents must be an array of integers"),
    ("types alone", dict(points=[[0, 0, 0], [1, 0, 0]], radii=[1, 1], types=[1, 3]),
     r"types are a tree's: they need parents"),
]


@pytest.mark.parametrize("what,kwargs,message", BAD, ids=[b[0] for b in BAD])
def test_bad_input_raises_value_error_and_writes_nothing(tmp_path, what, kwargs, message):
    with pytest.raises(ValueError, match=message):
        klyx.tube(**kwargs)
    fresh = tmp_path / "fresh.obj"
    with pytest.raises(ValueError, match=message):
        klyx.write(str(fresh), **kwargs)
    assert not fresh.exists()
    # A file from before stays as it was.
    kept = tmp_path / "kept.glb"
    kept.write_bytes(b"old")
    with pytest.raises(ValueError, match=message):
        klyx.write(str(kept), **kwargs)
    assert kept.read_bytes() == b"old"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["kept.glb"]


def test_every_float_type_and_order_gives_the_same_mesh():
    # Values float16 holds exactly, so every type reads the same numbers.
    t = np.linspace(0, 3 * np.pi, 40)
    points = np.round(np.stack([np.cos(t), np.sin(t), t / 4], axis=1) * 64) / 64
    radii = np.round((0.2 + 0.05 * np.sin(3 * t)) * 256) / 256
    expected = klyx.tube(points, radii, smooth=2)
    wide = np.zeros((40, 7))
    wide[:, 1:6:2] = points
    variants = [
        (points.astype(dtype, order=order), radii.astype(dtype))
        for dtype in (np.float16, np.float32, np.float64, np.longdouble)
        for order in ("C", "F")
    ] + [(wide[:, 1:6:2], np.repeat(radii, 2)[::2]), (points.tolist(), radii.tolist())]
    for p, r in variants:
        mesh = klyx.tube(p, r, smooth=2)
        np.testing.assert_array_equal(mesh.vertices, expected.vertices)
        np.testing.assert_array_equal(mesh.normals, expected.normals)
        np.testing.assert_array_equal(mesh.faces, expected.faces)


def test_groups_start_new_chains_and_colours_reach_the_vertices():
    points = np.array([[0, 0, 0], [2, 0, 0], [10, 0, 0], [12, 0, 0]], dtype=float)
    radii = np.ones(4)
    colours = np.array([[1, 0, 0], [1, 0, 0], [0, 0, 1], [0, 0, 1]], dtype=float)
    apart = klyx.tube(points, radii, groups=[3, 3, 5, 5], colors=colours)
    joined = klyx.tube(points, radii, groups=[3, 3, 5, 5], connect_groups=True)
    one = klyx.tube(points[:2], radii[:2])
    # Two separate capsules, each the two-dot one moved: twice its volume.
    assert apart.volume == pytest.approx(2 * one.volume, rel=1e-12)
    assert joined.volume > 4 * one.volume  # the connector from x=2 to x=10 is there too
    red = apart.vertices[:, 0] < 5
    assert red.any() and (~red).any()
    np.testing.assert_array_equal(apart.colors[red], [[1, 0, 0]] * red.sum())
    np.testing.assert_array_equal(apart.colors[~red], [[0, 0, 1]] * (~red).sum())


def test_building_lets_other_threads_run():
    # With the interpreter released while the tube is built, this thread runs
    # all through the build; holding it, no step of this loop could fall
    # within the build's middle three fifths.
    t = np.linspace(0, 200 * np.pi, 200_000)
    points = np.stack([np.cos(t), np.sin(t), t / 20], axis=1)
    radii = np.full(len(t), 0.1)
    span = []
    done = threading.Event()

    def build():
        start = time.perf_counter()
        klyx.tube(points, radii, sides=32)
        span.extend([start, time.perf_counter()])
        done.set()

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-4)
    try:
        worker = threading.Thread(target=build)
        stamps = []
        worker.start()
        while not done.is_set():
            stamps.append(time.perf_counter())
        worker.join()
    finally:
        sys.setswitchinterval(interval)
    start, end = span
    fifth = (end - start) / 5
    inside = [s for s in stamps if start + fifth < s < end - fifth]
    assert len(inside) > 100, f"{len(inside)} steps in a build of {end - start:.3f} s"


def test_the_arrays_load_into_vtk():
    vtk = pytest.importorskip("vtk")
    from vtk.util import numpy_support

    t = np.linspace(0, 2 * np.pi, 30)
    mesh = klyx.tube(np.stack([np.cos(t), np.sin(t), 0.2 * t], axis=1), np.full(30, 0.15))
    polys = vtk.vtkPolyData()
    polys.SetPoints(vtk.vtkPoints())
    polys.GetPoints().SetData(numpy_support.numpy_to_vtk(mesh.vertices))
    # VTK reads the arrays in place: the ids' array must outlive the cells.
    ids = mesh.faces.astype(np.int64).ravel()
    cells = vtk.vtkCellArray()
    cells.SetData(3, numpy_support.numpy_to_vtkIdTypeArray(ids))
    polys.SetPolys(cells)
    assert polys.GetNumberOfPoints() == len(mesh.vertices)
    assert polys.GetNumberOfCells() == len(mesh.faces)
    properties = vtk.vtkMassProperties()
    properties.SetInputData(polys)
    properties.Update()
    assert properties.GetVolume() == pytest.approx(mesh.volume, rel=1e-5)
    assert properties.GetSurfaceArea() == pytest.approx(mesh.area, rel=1e-5)


def open3d_mesh(o3d, mesh):
    return o3d.geometry.TriangleMesh(o3d.utility.Vector3dVector(mesh.vertices),
                                     o3d.utility.Vector3iVector(mesh.faces))


def test_the_arrays_load_into_open3d():
    o3d = pytest.importorskip("open3d")
    mesh = klyx.tube(np.array([[0, 0, 0], [3, 1, 0]], dtype=float), np.array([1, 0.6]))
    triangles = open3d_mesh(o3d, mesh)
    assert len(triangles.triangles) == len(mesh.faces)
    assert triangles.is_watertight()
    assert triangles.get_volume() == pytest.approx(mesh.volume, rel=1e-5)


def test_open3d_calls_a_bent_chain_watertight_once_its_creases_are_one_point():
    # A 9.5 degree turn, within one step: both connectors end on one loop,
    # whose 7 points inside the turn (angles 13 to 3 of 16) are their cut, a
    # crease, each in the arrays twice with each side's normal. Open3D goes by
    # vertex numbers: it takes the two sides for sheets that touch there.
    o3d = pytest.importorskip("open3d")
    mesh = klyx.tube(np.array([[0, 0, 0], [3, 0, 0], [6, 0.5, 0]], dtype=float), np.ones(3))
    triangles = open3d_mesh(o3d, mesh)
    assert not triangles.is_edge_manifold(allow_boundary_edges=False)
    # Its own weld of equal positions makes each crease point one vertex.
    triangles.remove_duplicated_vertices()
    assert len(triangles.vertices) == len(mesh.vertices) - 7
    assert triangles.is_edge_manifold(allow_boundary_edges=False)
    assert triangles.is_vertex_manifold()
    assert not triangles.is_self_intersecting()
    assert triangles.is_watertight()
    assert triangles.get_volume() == pytest.approx(mesh.volume, rel=1e-5)
