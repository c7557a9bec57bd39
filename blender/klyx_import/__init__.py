"""File > Import > Dots (.klx, .swc): runs the klyx command into a temporary
glb and brings that in with Blender's own glTF importer, so the add-on needs
no compiled module and works across Blender versions."""

import os
import shutil
import subprocess
import tempfile

import bpy
from bpy.props import EnumProperty, IntProperty, StringProperty
from bpy_extras.io_utils import ImportHelper

bl_info = {
    "name": "klyx dots",
    "author": "klyx",
    "version": (2, 0, 0),
    "blender": (2, 93, 0),
    "location": "File > Import > Dots (.klx, .swc)",
    "description": "Import a dots file or an SWC tree as the closed tube klyx makes of it",
    "category": "Import-Export",
}


class KlyxPreferences(bpy.types.AddonPreferences):
    bl_idname = __name__

    command: StringProperty(
        name="klyx command",
        description="The klyx program to run; empty: the klyx found on PATH",
        subtype="FILE_PATH",
        default="",
    )

    def draw(self, context):
        self.layout.prop(self, "command")


def klyx_command(context):
    """The command the preferences name, else klyx on PATH, else None."""
    preferences = context.preferences.addons[__name__].preferences
    named = bpy.path.abspath(preferences.command) if preferences.command else ""
    return named or shutil.which("klyx")


def klyx_arguments(command, path, glb, sides, smooth, colour, colour_map):
    """The command line that writes the tube of `path` to `glb`."""
    arguments = [command, "-q", "/I", path, "/O", glb, "--glb", "--sides", str(sides)]
    if smooth > 0:
        arguments += ["--smooth", str(smooth)]
    if colour != "NONE":
        arguments += ["--color", colour.lower()]
        if colour in ("VALUE", "CHAIN"):
            arguments += ["--colormap", colour_map.lower()]
    return arguments


def show_vertex_colours(objects):
    """Makes each material's base colour the mesh's colour attribute where the
    importer left it unwired (the glb's colours multiply a white material)."""
    for obj in objects:
        attributes = getattr(obj.data, "color_attributes", None) or obj.data.vertex_colors
        if not attributes:
            continue
        name = attributes[0].name
        for slot in obj.material_slots:
            material = slot.material
            if material is None or not material.use_nodes:
                continue
            nodes, links = material.node_tree.nodes, material.node_tree.links
            shader = next((n for n in nodes if n.type == "BSDF_PRINCIPLED"), None)
            if shader is None or shader.inputs["Base Color"].is_linked:
                continue
            node = nodes.new("ShaderNodeVertexColor")
            node.layer_name = name
            links.new(node.outputs["Color"], shader.inputs["Base Color"])


class ImportDots(bpy.types.Operator, ImportHelper):
    """Import the tube klyx makes of a dots file or an SWC tree"""

    bl_idname = "import_scene.klyx_dots"
    bl_label = "Import Dots"
    bl_options = {"REGISTER", "UNDO"}

    filename_ext = ".klx"
    filter_glob: StringProperty(default="*.klx;*.KLX;*.swc;*.SWC", options={"HIDDEN"})
    sides: IntProperty(name="Sides", description="Vertices around the tube",
                       default=16, min=3, max=256)
    smooth: IntProperty(name="Smooth", description="Dots drawn between every two dots "
                        "(0: none)", default=0, min=0, max=100)
    colour: EnumProperty(
        name="Colour",
        items=[("NONE", "None", "One colour for the whole tube"),
               ("RGB", "RGB", "The red, green and blue after each radius"),
               ("VALUE", "Value", "The number after each radius, through the colour map"),
               ("CHAIN", "Chain", "The place along the chain, through the colour map"),
               ("GROUP", "Group", "One colour for each group")],
        default="NONE")
    colour_map: EnumProperty(
        name="Colour map",
        items=[("VIRIDIS", "Viridis", ""), ("RAINBOW", "Rainbow", "")],
        default="VIRIDIS")

    def execute(self, context):
        command = klyx_command(context)
        if not command:
            self.report({"ERROR"}, "klyx was not found on PATH; name it in the add-on's "
                        "preferences")
            return {"CANCELLED"}
        with tempfile.TemporaryDirectory(prefix="klyx-") as work:
            glb = os.path.join(work, "tube.glb")
            arguments = klyx_arguments(command, self.filepath, glb, self.sides, self.smooth,
                                       self.colour, self.colour_map)
            try:
                run = subprocess.run(arguments, capture_output=True, text=True)
            except OSError as error:
                self.report({"ERROR"}, f"cannot run {command}: {error.strerror}")
                return {"CANCELLED"}
            if run.returncode != 0:
                told = run.stderr.strip() or f"klyx ended with exit status {run.returncode}"
                self.report({"ERROR"}, told)
                return {"CANCELLED"}
            before = set(bpy.data.objects)
            # Blender 3.4's glTF importer still names numpy.bool, which numpy 1.24 dropped.
            import numpy
            if not hasattr(numpy, "bool"):
                numpy.bool = bool
            try:
                result = bpy.ops.import_scene.gltf(filepath=glb)
            except RuntimeError as error:
                self.report({"ERROR"}, f"the glTF importer failed: {error}")
                return {"CANCELLED"}
            if result != {"FINISHED"}:
                self.report({"ERROR"}, "the glTF importer brought nothing in")
                return {"CANCELLED"}
            imported = [o for o in bpy.data.objects if o not in before and o.type == "MESH"]
            if self.colour != "NONE":
                show_vertex_colours(imported)
        self.report({"INFO"}, f"{os.path.basename(self.filepath)}: {len(imported)} object(s)")
        return {"FINISHED"}


def menu_entry(self, context):
    self.layout.operator(ImportDots.bl_idname, text="Dots (.klx, .swc)")


def register():
    bpy.utils.register_class(KlyxPreferences)
    bpy.utils.register_class(ImportDots)
    bpy.types.TOPBAR_MT_file_import.append(menu_entry)


def unregister():
    bpy.types.TOPBAR_MT_file_import.remove(menu_entry)
    bpy.utils.unregister_class(ImportDots)
    bpy.utils.unregister_class(KlyxPreferences)
