"""A path-traced close-up of a chain's sharpest joint, to see that the mesh is
one surface there: no fold of a ring shows through as a dark streak. Imports
the glb klyx wrote for DOTS, finds the dot where the chain turns most, and
renders it with Cycles on the CPU under a sun and a sky. Run headless:

    blender -b --factory-startup --python joint_closeup.py -- MESH.glb DOTS PICTURE.png

Prints the joint's dot number (from 0) and its turn in degrees.
"""
import math
import sys

import bpy
import mathutils
import numpy

# Debian 12's numpy has no numpy.bool, which Blender 3.4's glTF importer uses.
if not hasattr(numpy, "bool"):
    numpy.bool = bool

glb, dots_path, out = sys.argv[sys.argv.index("--") + 1:]

# The dots as the file gives them (comments and empty lines skipped).
dots = []
with open(dots_path) as f:
    for line in f:
        fields = line.split()
        if fields and not fields[0].startswith(";"):
            x, y, z = (float(v) for v in fields[:3])
            # Where the glTF importer puts the point: the file's y is up in
            # glTF, z is up in Blender.
            dots.append((mathutils.Vector((x, -z, y)), float(fields[3])))

# The joint that turns most: the angle between the step in and the step out.
best, turn = 1, -1.0
for i in range(1, len(dots) - 1):
    a = dots[i][0] - dots[i - 1][0]
    b = dots[i + 1][0] - dots[i][0]
    if a.length > 0 and b.length > 0:
        angle = math.degrees(a.angle(b))
        if angle > turn:
            best, turn = i, angle
print("joint %d turns %.1f degrees" % (best, turn))

for obj in list(bpy.data.objects):
    bpy.data.objects.remove(obj, do_unlink=True)
bpy.ops.import_scene.gltf(filepath=glb)
scene = bpy.context.scene
material = bpy.data.materials.new("Tube")
material.use_nodes = True
shader = material.node_tree.nodes["Principled BSDF"]
shader.inputs["Base Color"].default_value = (0.55, 0.42, 0.14, 1.0)
shader.inputs["Roughness"].default_value = 0.35
for obj in bpy.data.objects:
    if obj.type == "MESH":
        obj.data.materials.clear()
        obj.data.materials.append(material)

# Look at the joint from outside its turn: from the side the two steps open to,
# lifted out of their plane, at a few radii.
centre, radius = dots[best]
inward = (dots[best - 1][0] - centre).normalized() + (dots[best + 1][0] - centre).normalized()
normal = (dots[best - 1][0] - centre).cross(dots[best + 1][0] - centre)
if normal.length == 0:
    normal = mathutils.Vector((0, 0, 1))
direction = (-inward.normalized() * 0.8 + normal.normalized() * 0.6).normalized()
camera = bpy.data.objects.new("Camera", bpy.data.cameras.new("Camera"))
camera.data.lens = 50
camera.location = centre + direction * radius * 9.0
camera.rotation_euler = (-direction).to_track_quat("-Z", "Y").to_euler()
scene.collection.objects.link(camera)
scene.camera = camera
sun = bpy.data.objects.new("Sun", bpy.data.lights.new("Sun", type="SUN"))
sun.data.energy = 3.0
sun.rotation_euler = (-(direction + normal.normalized())).to_track_quat("-Z", "Y").to_euler()
scene.collection.objects.link(sun)
if scene.world is None:
    scene.world = bpy.data.worlds.new("World")
scene.world.use_nodes = True
scene.world.node_tree.nodes["Background"].inputs["Color"].default_value = (0.8, 0.85, 0.9, 1.0)
scene.world.node_tree.nodes["Background"].inputs["Strength"].default_value = 0.6

scene.render.engine = "CYCLES"
scene.cycles.device = "CPU"
scene.cycles.samples = 96
scene.cycles.use_denoising = False
scene.render.resolution_x, scene.render.resolution_y = 800, 600
scene.render.resolution_percentage = 100
scene.view_settings.view_transform = "Standard"
scene.render.image_settings.file_format = "PNG"
scene.render.filepath = out
bpy.ops.render.render(write_still=True)
