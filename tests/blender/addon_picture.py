"""The README's picture of the add-on: the trefoil imported through File >
Import > Dots with its colours along the chain, rendered by the Workbench
engine in the mesh's own colours. Run headless, with the add-on zipped by the
build:

    blender -b --factory-startup --python addon_picture.py -- ADDON.zip KLYX DOTS PICTURE.png
"""
import sys

import bpy
import mathutils

zip_path, klyx, dots, out = sys.argv[sys.argv.index("--") + 1:]
bpy.ops.preferences.addon_install(filepath=zip_path)
bpy.ops.preferences.addon_enable(module="klyx_import")
bpy.context.preferences.addons["klyx_import"].preferences.command = klyx
for obj in list(bpy.data.objects):
    bpy.data.objects.remove(obj, do_unlink=True)
bpy.ops.import_scene.klyx_dots(filepath=dots, sides=24, smooth=3, colour="CHAIN")
objects = [o for o in bpy.data.objects if o.type == "MESH"]
scene = bpy.context.scene
corners = [o.matrix_world @ mathutils.Vector(c) for o in objects for c in o.bound_box]
low = mathutils.Vector([min(c[i] for c in corners) for i in range(3)])
high = mathutils.Vector([max(c[i] for c in corners) for i in range(3)])
centre, radius = (low + high) / 2, (high - low).length / 2
camera = bpy.data.objects.new("Camera", bpy.data.cameras.new("Camera"))
direction = mathutils.Vector((0.3, -1.0, 0.6)).normalized()
camera.location = centre + direction * radius * 3.9
camera.rotation_euler = (-direction).to_track_quat("-Z", "Y").to_euler()
scene.collection.objects.link(camera)
scene.camera = camera
scene.render.engine = "BLENDER_WORKBENCH"
scene.render.resolution_x, scene.render.resolution_y = 800, 450
scene.render.resolution_percentage = 100
scene.display.render_aa = "8"
shading = scene.display.shading
shading.light = "STUDIO"
shading.color_type = "VERTEX"
shading.show_specular_highlight = True
if scene.world is None:
    scene.world = bpy.data.worlds.new("World")
scene.world.color = (0.9, 0.9, 0.92)
scene.view_settings.view_transform = "Standard"
scene.render.image_settings.file_format = "PNG"
scene.render.filepath = out
bpy.ops.render.render(write_still=True)
