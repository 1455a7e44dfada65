#!/usr/bin/env python3
"""Reference classes for the faceter's view context, computed with numpy.

Reads one JSON object on stdin: OpenGL column-major "model" and "proj"
matrices, the "eye", the "near_limit", a list of "boxes" (x min, x max,
y min, y max, z min, z max) and a list of "points" ([P, N] pairs). Writes
one JSON object: "boxes" (visibility classes by a clip-space test: 2 all
corners outside one clipping plane, 1 all inside, else 0 when a corner's
eye depth is not above the near limit, else 3) and "facing" (the sign of
(P - eye) . N: 1 positive, 2 negative).
"""
import json
import sys

import numpy as np

data = json.load(sys.stdin)
model = np.array(data["model"], dtype=float).reshape(4, 4).T
proj = np.array(data["proj"], dtype=float).reshape(4, 4).T
eye = np.array(data["eye"], dtype=float)
near_limit = float(data["near_limit"])

boxes = []
for b in data["boxes"]:
    corners = np.array([[b[i & 1], b[2 + ((i >> 1) & 1)], b[4 + ((i >> 2) & 1)], 1.0] for i in range(8)])
    eye_space = corners @ model.T
    clip = eye_space @ proj.T
    x, y, z, w = clip[:, 0], clip[:, 1], clip[:, 2], clip[:, 3]
    outside = [x < -w, x > w, y < -w, y > w, z < -w, z > w]
    inside = ~np.any(outside, axis=0)
    if any(np.all(o) for o in outside):
        boxes.append(2)
    elif np.all(inside):
        boxes.append(1)
    elif np.any(-eye_space[:, 2] <= near_limit):
        boxes.append(0)
    else:
        boxes.append(3)

facing = []
for P, N in data["points"]:
    d = float(np.dot(np.array(P) - eye, np.array(N)))
    facing.append(1 if d > 0 else 2)

json.dump({"boxes": boxes, "facing": facing}, sys.stdout)
