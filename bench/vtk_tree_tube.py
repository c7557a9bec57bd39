"""The tree benchmark's peer: VTK's tube filter on an SWC tree, one polyline
per branch, written as binary STL.

    /usr/bin/python3 bench/vtk_tree_tube.py TREE.swc SIDES OUT.stl

Reads the nodes into memory and cuts the tree into branches as klyx does (a
branch runs from the root or a branch point to the next branch point or a
tip, and begins at the node it grows from), then times only the tube filter,
its triangulation and the binary STL writer, and prints "seconds
cpu_seconds user_seconds triangles" on one line (wall time, then the
process's CPU time, and the user part of it).
Each point's radius is its node's; every branch is capped.
"""
import sys

import vtk

from vtk_tube import tube_to_stl  # the same filter, triangulation and writer as for a chain


def main(tree_path, sides, out_path):
    index = {}
    xyz = []
    radii = []
    parents = []
    with open(tree_path) as tree:
        for text in tree:
            text = text.split("#", 1)[0]
            fields = text.split()
            if len(fields) != 7:
                continue
            index[int(fields[0])] = len(xyz)
            xyz.append((float(fields[2]), float(fields[3]), float(fields[4])))
            radii.append(float(fields[5]))
            parents.append(int(fields[6]))
    count = len(xyz)
    children = [[] for _ in range(count)]
    roots = []
    for i, p in enumerate(parents):
        if p == -1:
            roots.append(i)
        else:
            children[index[p]].append(i)

    points = vtk.vtkPoints()
    points.SetNumberOfPoints(count)
    radius = vtk.vtkDoubleArray()
    radius.SetName("radius")
    radius.SetNumberOfValues(count)
    for i in range(count):
        points.SetPoint(i, xyz[i])
        radius.SetValue(i, radii[i])
    cells = vtk.vtkCellArray()
    # Branches, depth first with an explicit stack: (grows from, first node).
    for root in roots:
        stack = [(root, c) for c in reversed(children[root])] if len(children[root]) != 1 else []
        if len(children[root]) == 1:
            stack = [(root, children[root][0])]
        while stack:
            start, at = stack.pop()
            branch = [start, at]
            while len(children[at]) == 1:
                at = children[at][0]
                branch.append(at)
            stack.extend((at, c) for c in reversed(children[at]))
            cells.InsertNextCell(len(branch))
            for n in branch:
                cells.InsertCellPoint(n)
    poly = vtk.vtkPolyData()
    poly.SetPoints(points)
    poly.SetLines(cells)
    poly.GetPointData().SetScalars(radius)

    seconds, cpu_seconds, user_seconds, triangles = tube_to_stl(poly, sides, out_path)
    print(f"{seconds:.3f} {cpu_seconds:.3f} {user_seconds:.3f} {triangles}")

if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]), sys.argv[3])
