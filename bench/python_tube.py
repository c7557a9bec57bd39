"""Times klyx.tube for bench/python:

    python3 python_tube.py save DOTS.klx DOTS.npz     reads the dots with klyx.read, saves them
    python3 python_tube.py time DOTS.npz SIDES         loads them, then builds the tube once

`time` prints one line: the seconds klyx.tube took, the process's resident memory just before
it (kB, the loaded arrays included) and its peak after it (kB, getrusage), the bytes of the
input arrays and of the mesh's arrays, and the triangles. The arrays are loaded, not read from
the dots file, so the peak is the build's and not the reading's.
"""
import resource
import sys
import time

import numpy as np

import klyx

if sys.argv[1] == "save":
    dots = klyx.read(sys.argv[2])
    np.savez(sys.argv[3], points=dots.points, radii=dots.radii)
    sys.exit(0)
saved = np.load(sys.argv[2])
points, radii, sides = saved["points"], saved["radii"], int(sys.argv[3])
with open("/proc/self/statm") as statm:
    before_kb = int(statm.read().split()[1]) * resource.getpagesize() // 1024
t0 = time.perf_counter()
mesh = klyx.tube(points, radii, sides=sides)
seconds = time.perf_counter() - t0
peak_kb = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
mesh_bytes = mesh.vertices.nbytes + mesh.normals.nbytes + mesh.faces.nbytes
print(f"{seconds:.6f} {before_kb} {peak_kb} {points.nbytes + radii.nbytes} {mesh_bytes} "
      f"{len(mesh.faces)}")
