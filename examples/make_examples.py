#!/usr/bin/env python3
"""Writes the example dots files of this directory.

Run it from anywhere: python3 examples/make_examples.py
The files it writes are committed; run it again only to change them.
"""
import math
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))


def fmt(v):
    # Four decimals are plenty for a picture; "-0.0000" would be a text of
    # its own for the repeated-coordinates check, so write it as a plain zero.
    s = "%.4f" % v
    return "0.0000" if s == "-0.0000" else s


def dot_line(x, y, z, r):
    return "%s %s %s %s" % (fmt(x), fmt(y), fmt(z), fmt(r))


def check_chain(lines):
    # Consecutive dot lines must not repeat their x y z texts, and every pair
    # must have a tangent cone (centres farther apart than the radii differ).
    prev = None
    for line in lines:
        if not line or line.lstrip().startswith(";"):
            continue
        vals = line.split()
        if prev is not None:
            assert vals[:3] != prev[:3], line
            p = [float(v) for v in prev]
            q = [float(v) for v in vals]
            dist = math.dist(p[:3], q[:3])
            assert dist > abs(p[3] - q[3]), line
        prev = vals


def check_tree(lines):
    # Every node's parent is on an earlier line, and every link has a tangent
    # cone.
    nodes = {}
    for line in lines:
        if line.startswith("#"):
            continue
        f = line.split()
        node = [float(v) for v in f[2:6]]
        parent = int(f[6])
        if parent != -1:
            q = nodes[parent]
            assert math.dist(node[:3], q[:3]) > abs(node[3] - q[3]), line
        nodes[int(f[0])] = node


def write(name, lines, newline="\n"):
    (check_tree if name.endswith(".swc") else check_chain)(lines)
    with open(os.path.join(HERE, name), "w", newline="") as f:
        for line in lines:
            f.write(line + newline)


def helix():
    # A coil of constant radius along the y axis: every connector a cylinder.
    lines = ["; helix: four turns of constant radius 0.25, 120 dots"]
    n = 120
    for i in range(n):
        t = i * 4 * 2 * math.pi / (n - 1)
        lines.append(dot_line(2.0 * math.cos(t), 0.35 * t - 4.4, 2.0 * math.sin(t), 0.25))
    return lines


def trefoil():
    # A trefoil knot whose radius swells and shrinks three times around the
    # loop, so that neighbouring dots always differ in radius: all cones.
    # Render it with /c to close the loop.
    lines = ["; trefoil knot, 150 dots, radius 0.14 to 0.50; use /c to close it"]
    n = 150
    prev_r = None
    for i in range(n):
        t = i * 2 * math.pi / n
        x = math.sin(t) + 2 * math.sin(2 * t)
        y = math.cos(t) - 2 * math.cos(2 * t)
        z = -math.sin(3 * t)
        r = 0.32 + 0.18 * math.sin(6 * t + 0.3)
        assert prev_r is None or fmt(r) != fmt(prev_r)
        prev_r = r
        lines.append(dot_line(x, y, z, r))
    return lines


def two_groups():
    # Two chains apart from each other, divided by an empty line: a ring of
    # equal radii and a wave whose radius shrinks along it.
    lines = ["; two groups divided by an empty line: a ring and a tapering wave"]
    n = 40
    for i in range(n + 1):
        t = i * 2 * math.pi / n
        lines.append(dot_line(-3 + 1.5 * math.cos(t), 1.5 * math.sin(t), 0.0, 0.2))
    lines.append("")
    m = 60
    for i in range(m):
        u = i / (m - 1)
        lines.append(dot_line(0.5 + 4 * u, 0.8 * math.sin(3 * math.pi * u), 0.5 * math.cos(2 * math.pi * u),
                              0.45 - 0.3 * u))
    return lines


def commented():
    # Comments (indented ones too) between the dots, and CRLF line ends.
    lines = ["; a spiral staircase of dots, written with CRLF line ends",
             ";   x        y        z        radius"]
    n = 60
    for i in range(n):
        if i % 15 == 0:
            lines.append("   ; step %d" % (i // 15 + 1))
        t = i * 3 * math.pi / n
        rad = 1.0 + 0.04 * i
        lines.append(dot_line(rad * math.cos(t), 0.06 * i, rad * math.sin(t), 0.15 + 0.004 * i))
    lines.append("; end of the staircase")
    return lines


def jagged():
    # The trefoil knot again, sampled at only 15 dots: straight connectors
    # give it corners at every dot, which --smooth rounds off. Render it
    # with /c to close the loop.
    lines = ["; the trefoil knot at only 15 dots, radius 0.3; try /c with and without --smooth 4"]
    n = 15
    for i in range(n):
        t = i * 2 * math.pi / n
        x = math.sin(t) + 2 * math.sin(2 * t)
        y = math.cos(t) - 2 * math.cos(2 * t)
        z = -math.sin(3 * t)
        lines.append(dot_line(x, y, z, 0.3))
    return lines


def neuron():
    # A small neuron-like tree as an SWC file: a three-point soma of radius 4,
    # an axon down, two basal dendrites to the sides and an apical dendrite up,
    # each branch wandering a little and splitting in two, thinner each time.
    rng = random.Random(29)
    lines = ["# a generated neuron-like tree (examples/make_examples.py)",
             "# id type x y z radius parent",
             "1 1 0.0000 0.0000 0.0000 4.0000 -1",
             "2 1 0.0000 -4.0000 0.0000 4.0000 1",
             "3 1 0.0000 4.0000 0.0000 4.0000 1"]
    count = [3]

    def unit(v):
        n = math.sqrt(sum(c * c for c in v))
        return [c / n for c in v]

    def grow(parent, p, d, r, kind, depth, steps):
        for _ in range(steps):
            d = unit([d[i] + rng.uniform(-0.2, 0.2) for i in range(3)])
            p = [p[i] + 1.5 * d[i] for i in range(3)]
            r = max(0.15, r * 0.97)
            count[0] += 1
            lines.append("%d %d %s %s %s %s %d" % (count[0], kind, fmt(p[0]), fmt(p[1]),
                                                   fmt(p[2]), fmt(r), parent))
            parent = count[0]
        if depth == 0:
            return
        # Two children at about 35 degrees either side, in a plane that turns.
        side = unit([d[1] - d[2], d[2] - d[0], d[0] - d[1]])
        for sign in (1, -1):
            child = unit([d[i] + sign * 0.7 * side[i] for i in range(3)])
            grow(parent, p, child, r * 0.8, kind, depth - 1, rng.randint(5, 9))

    stems = [(2, [0, -1, 0.1], 1.2, 2, 14), (3, [1, -0.2, 0.3], 1.4, 3, 8),
             (3, [-1, -0.3, -0.2], 1.4, 3, 8), (4, [0.1, 1, 0], 1.8, 3, 10)]
    for kind, direction, radius, depth, steps in stems:
        d = unit(direction)
        start = [3.5 * c for c in d]
        count[0] += 1
        lines.append("%d %d %s %s %s %s 1" % (count[0], kind, fmt(start[0]), fmt(start[1]),
                                              fmt(start[2]), fmt(radius)))
        grow(count[0], start, d, radius, kind, depth, steps)
    return lines


def main():
    write("neuron.swc", neuron())
    write("helix.klx", helix())
    write("trefoil.klx", trefoil())
    write("two_groups.klx", two_groups())
    write("commented.klx", commented(), newline="\r\n")
    write("jagged.klx", jagged())


if __name__ == "__main__":
    main()
