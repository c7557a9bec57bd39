# Builds the extension klyx from the module's source and the core's sources in
# ../src (every .cpp but the tests and the command's main), for pip:
#   pip install --no-build-isolation ./python
#   pip wheel --no-build-isolation ./python
# The page viewer is embedded only by the CMake build; from here `write` of a
# page says that this build has none.
import pathlib

from pybind11.setup_helpers import Pybind11Extension, build_ext
from setuptools import setup

HERE = pathlib.Path(__file__).resolve().parent
SRC = HERE.parent / "src"


class build_with_empty_viewer(build_ext):
    """Writes the stand-in for the viewer script the CMake build embeds."""

    def build_extensions(self):
        generated = pathlib.Path(self.build_temp) / "generated"
        generated.mkdir(parents=True, exist_ok=True)
        stand_in = generated / "viewer_script.cpp"
        stand_in.write_text(
            '#include "scene/languages/viewer_script.h"\n'
            "namespace klyx {\nstd::string_view viewer_script() { return {}; }\n}\n")
        for extension in self.extensions:
            extension.sources.append(str(stand_in))
        super().build_extensions()


core = sorted(
    str(p.relative_to(HERE.parent).as_posix()) for p in SRC.rglob("*.cpp")
    if not p.name.endswith("_test.cpp") and p.name != "main.cpp")

setup(
    ext_modules=[
        Pybind11Extension(
            "klyx",
            [str(HERE / "klyx_module.cpp")] + [str(HERE.parent / c) for c in core],
            include_dirs=[str(SRC)],
            libraries=["xxhash"],
            cxx_std=17,
            extra_compile_args=["-O2"],
        )
    ],
    cmdclass={"build_ext": build_with_empty_viewer},
)
