"""The Blender add-on, installed and run headless:

    blender -b --factory-startup --python-exit-code 1 --python addon_check.py -- \
        ADDON.zip KLYX EXAMPLE TREE WORK

installs and enables the zipped add-on, names KLYX in its preferences, then
imports EXAMPLE (a dots file) and TREE (an SWC file) through File > Import > Dots as a user would (the operator),
and checks what came in against what klyx itself says of the same tube; then
the colour attribute under a colour mode, a faulty file and a missing klyx,
each told as an error report. Exits 1 at the first check that fails.
"""
import os
import re
import subprocess
import sys

import bpy

zip_path, klyx, example, tree, work = sys.argv[sys.argv.index("--") + 1:]


def check(condition, what):
    if not condition:
        print("FAILED:", what, flush=True)
        sys.exit(1)
    print("ok:", what, flush=True)


def klyx_counts(path, *options):
    """The vertices and triangles klyx reports for its own glb of `path`."""
    out = os.path.join(work, "klyx.glb")
    run = subprocess.run([klyx, "/I", path, "/O", out, "--glb"] + list(options),
                         capture_output=True, text=True, check=True)
    found = re.findall(r"Mesh written: (\d+) vert\w+, (\d+) triangles?", run.stdout)
    check(found, f"klyx's summary names its counts for {os.path.basename(path)}")
    return int(found[-1][0]), int(found[-1][1])


def empty_scene():
    for obj in list(bpy.data.objects):
        bpy.data.objects.remove(obj, do_unlink=True)


def import_dots(path, **options):
    """Runs the add-on's operator; returns its result and the objects it brought in."""
    before = set(bpy.data.objects)
    result = bpy.ops.import_scene.klyx_dots(filepath=path, **options)
    return result, [o for o in bpy.data.objects if o not in before]


bpy.ops.preferences.addon_install(filepath=zip_path)
bpy.ops.preferences.addon_enable(module="klyx_import")
check("klyx_import" in bpy.context.preferences.addons, "the add-on is installed and enabled")
draw_functions = getattr(bpy.types.TOPBAR_MT_file_import.draw, "_draw_funcs", [])
check(any(getattr(f, "__module__", "") == "klyx_import" for f in draw_functions),
      "File > Import lists it")
preferences = bpy.context.preferences.addons["klyx_import"].preferences
preferences.command = klyx

# The tube as klyx makes it: one object, klyx's own count of triangles.
empty_scene()
result, objects = import_dots(example, sides=12)
check(result == {"FINISHED"}, "the example is imported")
meshes = [o for o in objects if o.type == "MESH"]
check(len(meshes) == 1, f"one mesh object (got {len(meshes)})")
vertices, triangles = klyx_counts(example, "--sides", "12")
polygons = meshes[0].data.polygons
check(len(polygons) == triangles and all(len(p.vertices) == 3 for p in polygons),
      f"{len(polygons)} triangles, as klyx's {triangles}")
check(len(meshes[0].data.vertices) <= vertices, "no more vertices than klyx wrote")

# A tree, by its .swc name.
empty_scene()
result, objects = import_dots(tree)
check(result == {"FINISHED"}, "the tree is imported")
vertices, triangles = klyx_counts(tree)
check(sum(len(o.data.polygons) for o in objects if o.type == "MESH") == triangles,
      f"the tree's triangles are klyx's {triangles}")

# A colour mode brings a colour attribute, which the material shows.
empty_scene()
result, objects = import_dots(example, colour="CHAIN", colour_map="RAINBOW", smooth=2)
check(result == {"FINISHED"}, "the example is imported with a colour")
mesh = [o for o in objects if o.type == "MESH"][0]
attributes = getattr(mesh.data, "color_attributes", None) or mesh.data.vertex_colors
check(len(attributes) >= 1, "the mesh has a colour attribute")
material = mesh.material_slots[0].material
shader = next(n for n in material.node_tree.nodes if n.type == "BSDF_PRINCIPLED")
check(shader.inputs["Base Color"].is_linked, "the material's base colour comes from it")

# A faulty file: klyx's own line, in the report, and nothing imported.
bad = os.path.join(work, "bad.klx")
with open(bad, "w") as f:
    f.write("0 0 0 1\n1 2 x 1\n")
empty_scene()
try:
    result, objects = import_dots(bad)
    told = ""
except RuntimeError as error:  # how a headless caller receives an error report
    told, objects = str(error), [o for o in bpy.data.objects]
check(f"klyx:{bad}:2:5: invalid character(s) found on this line" in told,
      f"the fault is reported as klyx tells it ({told.strip()!r})")
check(not objects, "nothing is imported from a faulty file")

# No klyx where the preferences point: a report, not a traceback.
preferences.command = os.path.join(work, "no-such-klyx")
try:
    import_dots(example)
    told = ""
except RuntimeError as error:
    told = str(error)
check("cannot run" in told and "no-such-klyx" in told, f"a missing klyx is reported ({told!r})")
print("all add-on checks passed")
