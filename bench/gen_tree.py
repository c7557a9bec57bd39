"""A generated tree as an SWC file, for the tree benchmark and the example.

    /usr/bin/python3 bench/gen_tree.py NODES [SEED] > tree.swc

A soma of radius 3 at the origin (type 1) with four stems; each branch grows
by steps of one unit in a direction that wanders a little, then either ends
in a tip or splits in two at angles up to 80 degrees from its direction (up
to 160 degrees between the two), until NODES nodes are written. Radii shrink
towards the tips, from 1.5 at the soma to 0.05, and branches may cross other
branches. Stems alternate between axon (type 2), basal (3) and apical (4)
dendrites. The same NODES and SEED give the same file.
"""
import math
import random
import sys


def unit(v):
    n = math.sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2])
    return (v[0] / n, v[1] / n, v[2] / n)


def turned(d, angle, rng):
    # A direction at `angle` from d, about a random axis at right angles to it.
    helper = (1.0, 0.0, 0.0) if abs(d[0]) < 0.9 else (0.0, 1.0, 0.0)
    a = unit((d[1] * helper[2] - d[2] * helper[1], d[2] * helper[0] - d[0] * helper[2],
              d[0] * helper[1] - d[1] * helper[0]))
    b = (d[1] * a[2] - d[2] * a[1], d[2] * a[0] - d[0] * a[2], d[0] * a[1] - d[1] * a[0])
    phi = rng.uniform(0.0, 2.0 * math.pi)
    e = tuple(math.cos(phi) * a[i] + math.sin(phi) * b[i] for i in range(3))
    return unit(tuple(math.cos(angle) * d[i] + math.sin(angle) * e[i] for i in range(3)))


def main(nodes, seed):
    rng = random.Random(seed)
    out = sys.stdout
    write = out.write
    write("# a generated tree: %d nodes, seed %d\n" % (nodes, seed))
    write("1 1 0.0000 0.0000 0.0000 3.0000 -1\n")
    count = 1
    # Pending branches: (parent id, position, direction, radius, type).
    pending = []
    for k, d in enumerate([(1, 0, 0), (-1, 0, 0), (0, 1, 0), (0, -1, 0)]):
        p = tuple(3.0 * c for c in d)
        pending.append((1, p, unit(d), 1.5, 2 + k % 3))
    while pending and count < nodes:
        # Breadth first, so the tree fills out evenly.
        parent, p, d, r, kind = pending.pop(0)
        length = rng.randint(8, 40)
        for _ in range(length):
            if count >= nodes:
                break
            d = turned(d, rng.uniform(0.0, 0.25), rng)
            p = tuple(p[i] + d[i] for i in range(3))
            r = max(0.05, r * 0.995)
            count += 1
            write("%d %d %.4f %.4f %.4f %.4f %d\n" % (count, kind, p[0], p[1], p[2], r, parent))
            parent = count
        if count >= nodes:
            break
        # A tip now and then, else a split; never a tip while the tree is small.
        if count > 200 and rng.random() < 0.2:
            continue
        for _ in range(2):
            pending.append((parent, p, turned(d, rng.uniform(0.2, 1.4), rng), r * 0.8, kind))
    out.flush()


if __name__ == "__main__":
    main(int(sys.argv[1]), int(sys.argv[2]) if len(sys.argv) > 2 else 1)
