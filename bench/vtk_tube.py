"""The benchmark's peer: VTK's tube filter on a dots file, written as binary STL.

    /usr/bin/python3 bench/vtk_tube.py DOTS SIDES OUT.stl

Reads the dots (x y z radius a line) into memory first, then times only the
tube filter, its triangulation and the binary STL writer, and prints
"seconds triangles" on one line. The radius of each point is its dot's, as
the tube filter's absolute-scalar mode takes it; both ends are capped.
"""
import os
import sys
import time

import vtk


def tube_to_stl(poly, sides, out_path):
    """Times VTK's tube filter on the lines of `poly` (radius by point, capped),
    triangulated and written as binary STL: (wall seconds, CPU seconds, user
    CPU seconds, triangles)."""
    start = time.perf_counter()
    cpu_start = time.process_time()
    user_start = os.times().user
    tube = vtk.vtkTubeFilter()
    tube.SetInputData(poly)
    tube.SetNumberOfSides(sides)
    tube.SetVaryRadiusToVaryRadiusByAbsoluteScalar()
    tube.CappingOn()
    triangles = vtk.vtkTriangleFilter()
    triangles.SetInputConnection(tube.GetOutputPort())
    writer = vtk.vtkSTLWriter()
    writer.SetInputConnection(triangles.GetOutputPort())
    writer.SetFileTypeToBinary()
    writer.SetFileName(out_path)
    writer.Write()
    seconds = time.perf_counter() - start
    cpu_seconds = time.process_time() - cpu_start
    user_seconds = os.times().user - user_start
    return seconds, cpu_seconds, user_seconds, triangles.GetOutput().GetNumberOfCells()


def main(dots_path, sides, out_path):
    points = vtk.vtkPoints()
    radius = vtk.vtkDoubleArray()
    radius.SetName("radius")
    with open(dots_path) as dots:
        for text in dots:
            fields = text.split()
            if len(fields) < 4 or text.startswith(";"):
                continue
            points.InsertNextPoint(float(fields[0]), float(fields[1]), float(fields[2]))
            radius.InsertNextValue(abs(float(fields[3])))
    count = points.GetNumberOfPoints()
    line = vtk.vtkPolyLine()
    ids = line.GetPointIds()
    ids.SetNumberOfIds(count)
    for i in range(count):
        ids.SetId(i, i)
    cells = vtk.vtkCellArray()
    cells.InsertNextCell(line)
    poly = vtk.vtkPolyData()
    poly.SetPoints(points)
    poly.SetLines(cells)
    poly.GetPointData().SetScalars(radius)

    seconds, _, _, triangles = tube_to_stl(poly, sides, out_path)
    print(f"{seconds:.3f} {triangles}")

if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]), sys.argv[3])
