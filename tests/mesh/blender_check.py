"""What the mesh tests ask of Blender, run headless:

    blender -b --factory-startup --python-exit-code 1 --python blender_check.py -- import FILE...
        imports each file into an empty scene; prints "FILE: V vertices, F faces"
        and exits 1 if an import fails or brings no mesh.
    ... -- silhouette FILE PICTURE.ppm CX CY WIDTH HEIGHT PIXELS_X PIXELS_Y
        imports FILE with the file's own axes (the importers' turns from y-up
        undone), looks at it along -z with an orthographic camera centred on
        (CX, CY) that sees WIDTH x HEIGHT units, renders it flat white on blue
        with the Workbench engine, antialiasing off, and writes the picture as
        a binary PPM, top row first.
    ... -- view FILE PICTURE.ppm CX CY CZ BX BY BZ UX UY UZ WIDTH HEIGHT PIXELS_X PIXELS_Y
        as silhouette, but the orthographic camera is centred on (CX, CY, CZ)
        and looks against the direction B, with U up in the picture and
        U x B to the right (a camera cannot mirror what it sees).
    ... -- colours FILE...
        imports each file into an empty scene; prints "FILE: colour attribute
        NAME DOMAIN TYPE, first R G B" for each colour attribute of its meshes
        (the first element's colour as Blender holds it) and exits 1 if a file
        brings none.
    ... -- print3d FILE...
        imports each file, joins its meshes into one object, merges corners at
        the very same place (as slicers weld them), and runs the bundled 3D-Print
        toolbox's solid and intersection checks on it; prints "FILE: N non-manifold
        edges, M bad contiguous edges, K intersecting faces, V vertices".
    ... -- boolean FILE CX CY CZ SIDE
        imports FILE as above, prints its volume, then makes the exact boolean
        union with the cube of side SIDE centred on (CX, CY, CZ) and prints
        "union: volume U, N non-manifold edges, B boundary edges" of the result.
    ... -- picture FILE PICTURE.png PIXELS_X PIXELS_Y
        imports FILE and renders it with the Workbench engine's studio light in
        the default texture's colour, seen from the front (+z in the file's
        axes), a little from the right and above, as klyx's standalone scene
        and page first show it: the README's picture.
"""
import math
import os
import sys

import bpy
import mathutils
import numpy

# Debian 12's numpy has no numpy.bool, which Blender 3.4's glTF importer uses.
numpy.bool = bool


def empty_scene():
    for obj in list(bpy.data.objects):
        bpy.data.objects.remove(obj, do_unlink=True)


def import_file(path):
    """Imports one mesh file; returns its mesh objects, in the file's axes."""
    before = set(bpy.data.objects)
    ext = os.path.splitext(path)[1].lower()
    if ext == ".obj":
        result = bpy.ops.wm.obj_import(filepath=path, forward_axis="Y", up_axis="Z")
    elif ext == ".stl":
        result = bpy.ops.import_mesh.stl(filepath=path)
    elif ext in (".glb", ".gltf"):
        result = bpy.ops.import_scene.gltf(filepath=path)
    else:
        raise RuntimeError(f"{path}: no importer for {ext}")
    if result != {"FINISHED"}:
        raise RuntimeError(f"{path}: the importer ended {result}")
    objects = [o for o in bpy.data.objects if o not in before and o.type == "MESH"]
    if not objects:
        raise RuntimeError(f"{path}: no mesh was imported")
    if ext in (".glb", ".gltf"):
        # The importer turns glTF's y-up into Blender's z-up: (x, y, z) -> (x, -z, y).
        undo = mathutils.Matrix.Rotation(-math.pi / 2, 4, "X")
        for obj in objects:
            obj.matrix_world = undo @ obj.matrix_world
    return objects


def check_imports(paths):
    failed = 0
    for path in paths:
        empty_scene()
        try:
            objects = import_file(path)
        except Exception as error:  # every importer fault is a failed check
            print(f"IMPORT FAILED {error}")
            failed += 1
            continue
        vertices = sum(len(o.data.vertices) for o in objects)
        faces = sum(len(o.data.polygons) for o in objects)
        print(f"{path}: {vertices} vertices, {faces} faces")
    return 1 if failed else 0


def check_colours(paths):
    failed = 0
    for path in paths:
        empty_scene()
        found = 0
        try:
            objects = import_file(path)
        except Exception as error:  # every importer fault is a failed check
            print(f"IMPORT FAILED {error}")
            failed += 1
            continue
        for obj in objects:
            for attribute in obj.data.color_attributes:
                first = attribute.data[0].color if len(attribute.data) else (0, 0, 0, 0)
                print(f"{path}: colour attribute {attribute.name} {attribute.domain} "
                      f"{attribute.data_type}, first {first[0]:.4f} {first[1]:.4f} {first[2]:.4f}")
                found += 1
        if not found:
            print(f"NO COLOUR ATTRIBUTE in {path}")
            failed += 1
    return 1 if failed else 0


def silhouette(path, picture, cx, cy, width, height, pixels_x, pixels_y):
    # Looks along -z, y up, x to the right.
    return view(path, picture, (cx, cy, 0.0), (0.0, 0.0, 1.0), (0.0, 1.0, 0.0),
                width, height, pixels_x, pixels_y)


def view(path, picture, centre, back, up, width, height, pixels_x, pixels_y):
    empty_scene()
    import_file(path)
    scene = bpy.context.scene
    back = mathutils.Vector(back).normalized()
    up = mathutils.Vector(up).normalized()
    right = up.cross(back)
    centre = mathutils.Vector(centre)
    depths = [(o.matrix_world @ mathutils.Vector(c) - centre).dot(back)
              for o in scene.objects for c in o.bound_box]
    low, high = min(depths), max(depths)
    camera_data = bpy.data.cameras.new("Camera")
    camera_data.type = "ORTHO"
    camera_data.ortho_scale = max(width, height)
    camera_data.sensor_fit = "HORIZONTAL" if width >= height else "VERTICAL"
    camera_data.clip_start = 0.01
    camera_data.clip_end = (high - low) + 20.0
    camera = bpy.data.objects.new("Camera", camera_data)
    # A camera looks along its own -z with its y up and its x to the right.
    turn = mathutils.Matrix((right, up, back)).transposed()
    camera.matrix_world = (mathutils.Matrix.Translation(centre + back * (high + 10.0)) @
                           turn.to_4x4())
    scene.collection.objects.link(camera)
    scene.camera = camera

    scene.render.engine = "BLENDER_WORKBENCH"
    scene.render.resolution_x = pixels_x
    scene.render.resolution_y = pixels_y
    scene.render.resolution_percentage = 100
    scene.render.film_transparent = False
    scene.display.render_aa = "OFF"
    shading = scene.display.shading
    shading.light = "FLAT"
    shading.color_type = "SINGLE"
    shading.single_color = (1.0, 1.0, 1.0)
    if scene.world is None:
        scene.world = bpy.data.worlds.new("World")
    scene.world.color = (0.0, 0.0, 1.0)  # what a Workbench render shows behind
    shading.show_object_outline = False
    shading.show_cavity = False
    shading.show_shadows = False
    shading.show_specular_highlight = False
    scene.view_settings.view_transform = "Standard"
    scene.view_settings.look = "None"
    scene.render.image_settings.file_format = "PNG"
    scene.render.image_settings.color_mode = "RGB"
    png = picture + ".png"
    scene.render.filepath = png
    bpy.ops.render.render(write_still=True)

    image = bpy.data.images.load(png)
    w, h = image.size
    values = list(image.pixels)  # RGBA floats, bottom row first
    rows = []
    for y in range(h - 1, -1, -1):
        row = bytearray()
        for x in range(w):
            i = 4 * (y * w + x)
            row += bytes(int(round(min(max(values[i + c], 0.0), 1.0) * 255)) for c in range(3))
        rows.append(bytes(row))
    with open(picture, "wb") as out:
        out.write(b"P6\n%d %d\n255\n" % (w, h))
        out.write(b"".join(rows))
    return 0


def picture(path, out, pixels_x, pixels_y):
    empty_scene()
    objects = import_file(path)
    scene = bpy.context.scene
    corners = [o.matrix_world @ mathutils.Vector(c) for o in objects for c in o.bound_box]
    low = mathutils.Vector([min(c[i] for c in corners) for i in range(3)])
    high = mathutils.Vector([max(c[i] for c in corners) for i in range(3)])
    centre = (low + high) / 2
    radius = (high - low).length / 2
    camera_data = bpy.data.cameras.new("Camera")
    camera_data.lens = 50
    camera = bpy.data.objects.new("Camera", camera_data)
    # From the front (+z), a little from the right and above, y up: klyx's
    # default view of the standalone scene and the page.
    direction = mathutils.Vector((0.3, 0.45, 1.0)).normalized()
    camera.location = centre + direction * radius * 3.6
    camera.rotation_euler = (-direction).to_track_quat("-Z", "Y").to_euler()
    scene.collection.objects.link(camera)
    scene.camera = camera
    scene.render.engine = "BLENDER_WORKBENCH"
    scene.render.resolution_x = pixels_x
    scene.render.resolution_y = pixels_y
    scene.render.resolution_percentage = 100
    scene.display.render_aa = "8"
    shading = scene.display.shading
    shading.light = "STUDIO"
    shading.color_type = "SINGLE"
    shading.single_color = (0.556863, 0.419608, 0.137255)
    shading.show_specular_highlight = True
    shading.show_cavity = False
    if scene.world is None:
        scene.world = bpy.data.worlds.new("World")
    scene.world.color = (0.9, 0.9, 0.92)
    scene.view_settings.view_transform = "Standard"
    scene.render.image_settings.file_format = "PNG"
    scene.render.filepath = out
    bpy.ops.render.render(write_still=True)
    return 0


def joined_object(path):
    """Imports FILE as one mesh object, corners at the same place merged."""
    import bmesh

    empty_scene()
    objects = import_file(path)
    for obj in objects:
        obj.data.transform(obj.matrix_world)
        obj.matrix_world = mathutils.Matrix.Identity(4)
    bpy.ops.object.select_all(action="DESELECT")
    for obj in objects:
        obj.select_set(True)
    bpy.context.view_layer.objects.active = objects[0]
    if len(objects) > 1:
        bpy.ops.object.join()
    obj = bpy.context.view_layer.objects.active
    bm = bmesh.new()
    bm.from_mesh(obj.data)
    bmesh.ops.remove_doubles(bm, verts=bm.verts, dist=1e-9)
    bm.to_mesh(obj.data)
    bm.free()
    return obj


def mesh_volume(obj):
    import bmesh

    bm = bmesh.new()
    bm.from_mesh(obj.data)
    volume = bm.calc_volume(signed=True)
    bm.free()
    return volume


def edge_faults(obj):
    import bmesh

    bm = bmesh.new()
    bm.from_mesh(obj.data)
    non_manifold = sum(1 for e in bm.edges if not e.is_manifold)
    boundary = sum(1 for e in bm.edges if e.is_boundary)
    bm.free()
    return non_manifold, boundary


def print3d(paths):
    import addon_utils

    addon_utils.enable("object_print3d_utils", default_set=True)
    from object_print3d_utils import operators

    for path in paths:
        obj = joined_object(path)
        info = []
        operators.MESH_OT_print3d_check_solid.main_check(obj, info)
        operators.MESH_OT_print3d_check_intersections.main_check(obj, info)
        counts = {}
        for text, (_, elements) in info:
            counts[text.split(":")[0]] = len(elements)
        print(f"{path}: {counts['Non Manifold Edges']} non-manifold edges, "
              f"{counts['Bad Contiguous Edges']} bad contiguous edges, "
              f"{counts['Intersect Face']} intersecting faces, {len(obj.data.vertices)} vertices")
    return 0


def boolean_union(path, cx, cy, cz, side):
    obj = joined_object(path)
    print(f"mesh: volume {mesh_volume(obj):.6f}")
    bpy.ops.mesh.primitive_cube_add(size=side, location=(cx, cy, cz))
    cube = bpy.context.active_object
    modifier = obj.modifiers.new("union", "BOOLEAN")
    modifier.operation = "UNION"
    modifier.solver = "EXACT"
    modifier.object = cube
    bpy.context.view_layer.objects.active = obj
    bpy.ops.object.modifier_apply(modifier=modifier.name)
    non_manifold, boundary = edge_faults(obj)
    print(f"union: volume {mesh_volume(obj):.6f}, {non_manifold} non-manifold edges, "
          f"{boundary} boundary edges")
    return 0


def main(argv):
    args = argv[argv.index("--") + 1:] if "--" in argv else []
    if args and args[0] == "import":
        return check_imports(args[1:])
    if args and args[0] == "colours":
        return check_colours(args[1:])
    if args and args[0] == "silhouette" and len(args) == 9:
        return silhouette(args[1], args[2], *map(float, args[3:7]), int(args[7]), int(args[8]))
    if args and args[0] == "print3d":
        return print3d(args[1:])
    if args and args[0] == "boolean" and len(args) == 6:
        return boolean_union(args[1], *map(float, args[2:6]))
    if args and args[0] == "view" and len(args) == 16:
        numbers = list(map(float, args[3:14]))
        return view(args[1], args[2], numbers[0:3], numbers[3:6], numbers[6:9], numbers[9],
                    numbers[10], int(args[14]), int(args[15]))
    if args and args[0] == "picture" and len(args) == 5:
        return picture(args[1], args[2], int(args[3]), int(args[4]))
    print(__doc__)
    return 2


sys.exit(main(sys.argv))
