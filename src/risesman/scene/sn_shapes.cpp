// The simple-shape builder: a rectangle, a box and five surfaces of
// revolution (cylinder, sphere, torus, disk or ring, cone) as kernel
// primitives, either as meshes with normals and parametric data or as
// outlines. Seams and poles of the surfaces are closed through the vertex
// property "covert", so that a closed surface is watertight.

#include <math.h>
#include <string.h>

#include <vector>

#include "quarn/ripoly.h"
#include "risesman/core/smint.h"
#include "risesman/scene/smprim.h"

namespace {

constexpr RtStatus BAD = RI_ERR_BAD_ARG;
constexpr RtPrimFlag OUTLINE_FLAG = 0x800u;

// The stored level counts only between initialise and terminate, while state is 0. Otherwise 4 is
// used, the same value RiSimpleShapeInitialise sets.
RtNat32 level() {
    if (smState && smState->prims.shapes.state == 0) return smState->prims.shapes.level;
    return 4;
}

// Wraps the address without copying, so the array must outlive the call that reads it. Constness
// is cast away only to fit the field.
RtData pointerTo(const void *p) {
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = (void *)p;
    return d;
}

// Lets null through, so builders can wrap their create call directly and a failed creation reaches
// the caller as null.
RtPrim *finish(RtPrim *prim, RtNat32 flags) {
    if (!prim) return nullptr;
    if (flags & RI_SHAPE_TWO_SIDED) RiPrimitiveSetSidedness(prim, 1);
    RiPrimitiveResetProperty(prim, RI_PROP_BOUNDS);
    return prim;
}

RtPrim *rectangle(RtNat32 flags, double a, double b, double d) {
    // The rectangle stands in the plane x = 0, a wide in y and b high in z, centred at height d.
    // With a = 2, b = 4, d = 1 it spans y from -1 to 1 and z from -1 to 3.
    const double y = a / 2, lo = d - b / 2, hi = d + b / 2;
    if (flags & RI_SHAPE_OUTLINES) {
        // Five points for four corners: the last repeats the first to close the line.
        const double p[15] = {0, y, hi, 0, -y, hi, 0, -y, lo, 0, y, lo, 0, y, hi};
        const RtPropertyId id = RI_VERT_WORLD;
        const RtData data = pointerTo(p);
        return finish(RiPrimitiveCreatePolyLine(5, 1, &id, &data), flags);
    }
    // The corners run counterclockwise seen from positive x. The inward flag leaves this order
    // alone and mirrors only u.
    const double p[12] = {0, -y, lo, 0, y, lo, 0, y, hi, 0, -y, hi};
    const bool inward = flags & RI_SHAPE_INWARD;
    const double uv[8] = {inward ? 1.0 : 0.0, 0, inward ? 0.0 : 1.0, 0,
                          inward ? 0.0 : 1.0, 1, inward ? 1.0 : 0.0, 1};
    // u covers the width a as it goes from 0 to 1, so the derivative is a along y. With u mirrored
    // it runs the other way, hence -a.
    const double du = inward ? -a : a;
    double derivs[24], change[8];
    for (int i = 0; i < 4; ++i) {
        const double one[6] = {0, du, 0, 0, 0, b};
        memcpy(derivs + 6 * i, one, sizeof one);
        change[2 * i] = a;
        change[2 * i + 1] = b;
    }
    const RtPropertyId ids[4] = {RI_VERT_WORLD, RI_VERT_PARAMCOORDS, RI_VERT_PARAMDERIVS, RI_VERT_PARAMCHANGE};
    const RtData data[4] = {pointerTo(p), pointerTo(uv), pointerTo(derivs), pointerTo(change)};
    return finish(RiPrimitiveCreatePolygon(4, 4, ids, data), flags);
}

// One grid point of a surface: position, normal and the derivatives along
// u and v (six doubles).
struct GridPoint {
    double p[3], n[3], dd[6];
};

GridPoint evaluate(RtNat32 kind, double a, double b, double d, double u, double v) {
    GridPoint g{};
    // For all kinds u is the angle around the z axis, one full turn from 0 to 1, and v runs along
    // the profile. An unknown kind leaves the point all zero.
    const double phi = 2 * M_PI * u, cp = cos(phi), sp = sin(phi);
    switch (kind) {
    case RI_SHAPE_CYLINDER:
        // Radius a, rising from height d at v = 0 to d + b at v = 1.
        g = {{a * cp, a * sp, d + b * v}, {cp, sp, 0}, {2 * M_PI * -a * sp, 2 * M_PI * a * cp, 0, 0, 0, 1}};
        break;
    case RI_SHAPE_SPHERE: {
        // v climbs from the lower pole at d - a to the upper one at d + a; v = 0.5 is the equator,
        // with radius a at height d.
        const double th = M_PI * v, ct = cos(th), st = sin(th);
        g = {{a * st * cp, a * st * sp, d - a * ct},
             {st * cp, st * sp, -ct},
             {2 * M_PI * -a * st * sp, 2 * M_PI * a * st * cp, 0, M_PI * a * ct * cp, M_PI * a * ct * sp,
              M_PI * a * st}};
        break;
    }
    case RI_SHAPE_TORUS: {
        // a is the radius of the tube and b the distance of its centre from the axis. v = 0 lies
        // on the outer rim, at radius b + a, and v = 0.5 on the inner one, at b - a.
        const double th = 2 * M_PI * v, ct = cos(th), st = sin(th), r = b + a * ct;
        g = {{r * cp, r * sp, d + a * st},
             {ct * cp, ct * sp, st},
             {2 * M_PI * -r * sp, 2 * M_PI * r * cp, 0, 2 * M_PI * -a * st * cp, 2 * M_PI * -a * st * sp,
              2 * M_PI * a * ct}};
        break;
    }
    case RI_SHAPE_DISK: {
        // v goes from radius b to radius a. With a = 0 and b = 2 the rim is at v = 0 and the
        // centre at v = 1, which is why the surface builder looks for a disk's pole in the last
        // row.
        const double r = b + (a - b) * v;
        g = {{r * cp, r * sp, d}, {0, 0, 1}, {2 * M_PI * -r * sp, 2 * M_PI * r * cp, 0, (a - b) * cp, (a - b) * sp, 0}};
        break;
    }
    case RI_SHAPE_CONE: {
        // A cone of half-angle a: radius b tan a at height b above the apex,
        // so that the geometry that closes it with a disk meets its rim. The
        // normal is the cone's own, outward and away from the axis.
        const double t = tan(a), ca = cos(a), sa = sin(a);
        g = {{b * t * v * cp, b * t * v * sp, d + b * v},
             {ca * cp, ca * sp, -sa},
             {2 * M_PI * -t * v * sp, 2 * M_PI * t * v * cp, 0, 0, 0, 1}};
        break;
    }
    default: break;
    }
    return g;
}

// The kept parameter values of one direction: grid values i / (n - 1) within
// [lo, hi], the first snapped to lo, one at or beyond hi snapped to it.
std::vector<double> keptValues(RtNat32 n, double lo, double hi) {
    // With n = 5 the grid is 0, 0.25, 0.5, 0.75, 1. For lo = 0.3 and hi = 0.6, the first two are
    // dropped, 0.5 becomes 0.3, and 0.75 becomes 0.6 and ends the loop, giving {0.3, 0.6}. If lo =
    // 0.3 and hi = 0.4, only 0.4 is left, and the surface builder rejects a single value.
    std::vector<double> out;
    for (RtNat32 i = 0; i < n; ++i) {
        // The last value is written as exactly 1.0, which the pole test vs.back() == 1 depends on.
        double x = i + 1 == n ? 1.0 : (double)i / (double)(n - 1);
        if (x < lo) continue;
        if (x >= hi) {
            out.push_back(hi);
            break;
        }
        out.push_back(out.empty() ? lo : x);
    }
    return out;
}

RtPrim *outlines(const std::vector<GridPoint> &grid, size_t R, size_t C, RtNat32 flags) {
    std::vector<double> world;
    std::vector<RtNat32> nverts, indices;
    world.reserve(grid.size() * 3);
    for (const GridPoint &g : grid) world.insert(world.end(), g.p, g.p + 3);
    // Lines share one point array and differ only in their indices. In a grid of 2 rows and 3
    // columns, row 1 is 3, 4, 5 and column 2 is 2, 5.
    auto row = [&](size_t i) {
        nverts.push_back((RtNat32)C);
        for (size_t j = 0; j < C; ++j) indices.push_back((RtNat32)(i * C + j));
    };
    auto column = [&](size_t j) {
        nverts.push_back((RtNat32)R);
        for (size_t i = 0; i < R; ++i) indices.push_back((RtNat32)(i * C + j));
    };
    if (flags & RI_SHAPE_ALL_ROWS) {
        for (size_t i = 0; i < R; ++i) row(i);
    } else {
        // Without the flag only the two border rows are drawn; the size test avoids drawing a
        // single row twice. Columns work the same way.
        row(0);
        if (R > 1) row(R - 1);
    }
    if (flags & RI_SHAPE_ALL_COLUMNS) {
        for (size_t j = 0; j < C; ++j) column(j);
    } else {
        column(0);
        if (C > 1) column(C - 1);
    }
    const RtPropertyId id = RI_VERT_WORLD;
    const RtData data = pointerTo(world.data());
    RtPrim *prim = RiPrimitiveCreatePolyLineSet((RtNat32)nverts.size(), nverts.data(), indices.data(), 1, &id, &data);
    if (!prim) return nullptr;
    RiPrimitiveSetFlags(prim, RiPrimitiveGetFlags(prim) | OUTLINE_FLAG);
    return finish(prim, flags);
}

} // namespace

extern "C" {

RtPrim *RiSimpleShapeSurface(RtNat32 kind, RtDouble a, RtDouble b, RtNat32 columns, RtNat32 rows, RtNat32 flags,
                             RtDouble d, const RtDouble *range) {
    // The range test on kind relies on the five surface kinds having adjacent values from cylinder
    // to cone.
    if (columns < 4 || rows < 4 || kind < RI_SHAPE_CYLINDER || kind > RI_SHAPE_CONE) return nullptr;
    const double u0 = range ? range[0] : 0, u1 = range ? range[1] : 1, v0 = range ? range[2] : 0,
                 v1 = range ? range[3] : 1;
    const std::vector<double> us = keptValues(columns, u0, u1), vs = keptValues(rows, v0, v1);
    const size_t C = us.size(), R = vs.size();
    // Two values in each direction are the least that make a face; a narrow range can leave fewer.
    if (C < 2 || R < 2) return nullptr;
    const bool inward = flags & RI_SHAPE_INWARD;
    std::vector<GridPoint> grid(R * C);
    for (size_t i = 0; i < R; ++i)
        for (size_t j = 0; j < C; ++j) {
            GridPoint g = evaluate(kind, a, b, d, us[j], vs[i]);
            if (inward) {
                for (double &x : g.n) x = -x;
                for (double &x : g.dd) x = -x;
            }
            grid[i * C + j] = g;
        }
    // Outlines need positions only, so they leave before the seams, faces and vertex links are
    // worked out.
    if (flags & RI_SHAPE_OUTLINES) return outlines(grid, R, C, flags);

    // Seams and poles: the vertex each grid point is linked to.
    const bool wholeU = u0 <= 0 && u1 >= 1;
    const bool wholeV = v0 <= 0 && v1 >= 1;
    // Exact comparison works because keptValues puts lo itself first. The pole is recognised by
    // row and not by radius, as sin(M_PI) does not come out as exactly zero.
    const bool poleFirst = kind == RI_SHAPE_SPHERE && vs.front() == 0;
    const bool poleLast = (kind == RI_SHAPE_SPHERE || (kind == RI_SHAPE_DISK && a == 0)) && vs.back() == 1;
    const bool torusRows = kind == RI_SHAPE_TORUS && wholeV;
    std::vector<size_t> link(R * C);
    for (size_t i = 0; i < R; ++i)
        for (size_t j = 0; j < C; ++j) {
            // A point links to itself unless it lies on a seam or pole. On a whole torus of 5 by 5
            // points, the last one, index 24, goes to column 0 and then row 0, so it links to
            // index 0. Targets always link to themselves, so one step is enough.
            size_t ti = i, tj = j;
            if (wholeU && j == C - 1) tj = 0;
            if (torusRows && i == R - 1) ti = 0;
            if ((poleFirst && i == 0) || (poleLast && i == R - 1)) tj = 0;
            link[i * C + j] = ti * C + tj;
        }

    // Faces: quadrilaterals, fans of triangles next to a pole row.
    std::vector<RtNat32> nverts, indices;
    auto at = [&](size_t i, size_t j) { return (RtNat32)(i * C + j); };
    auto face = [&](std::initializer_list<RtNat32> corners) {
        nverts.push_back((RtNat32)corners.size());
        // Reversing the corners turns the face over, in step with the negated normals.
        if (inward) indices.insert(indices.end(), std::rbegin(corners), std::rend(corners));
        else indices.insert(indices.end(), corners.begin(), corners.end());
    };
    for (size_t i = 0; i + 1 < R; ++i)
        for (size_t j = 0; j + 1 < C; ++j) {
            // Next to a pole the quadrilateral would have two corners in one place, so a triangle
            // is made. All triangles of the fan name the pole row's column 0, which leaves that
            // row's other points out of every face.
            if (poleFirst && i == 0) face({at(0, 0), at(1, j + 1), at(1, j)});
            else if (poleLast && i + 2 == R) face({at(i, j), at(i, j + 1), at(R - 1, 0)});
            else face({at(i, j), at(i, j + 1), at(i + 1, j + 1), at(i + 1, j)});
        }

    std::vector<double> world, normal, coords, derivs;
    // Null for now: passing the property makes room for it in each vertex, and the real links are
    // written once the vertices have addresses.
    std::vector<void *> covert(R * C, nullptr);
    for (size_t k = 0; k < grid.size(); ++k) {
        world.insert(world.end(), grid[k].p, grid[k].p + 3);
        normal.insert(normal.end(), grid[k].n, grid[k].n + 3);
        derivs.insert(derivs.end(), grid[k].dd, grid[k].dd + 6);
        // Points are stored row by row, so k % C is the column and k / C the row.
        const double u = us[k % C];
        coords.push_back(inward ? 1 - u : u);
        coords.push_back(vs[k / C]);
    }
    const RtPropertyId ids[5] = {RI_VERT_WORLD, RI_VERT_NORMAL, RI_VERT_PARAMCOORDS, RI_VERT_PARAMDERIVS,
                                 RI_VERT_COVERT};
    const RtData data[5] = {pointerTo(world.data()), pointerTo(normal.data()), pointerTo(coords.data()),
                            pointerTo(derivs.data()), pointerTo(covert.data())};
    RtPrim *prim = RiPrimitiveCreateMesh((RtNat32)nverts.size(), nullptr, nverts.data(), indices.data(), 5, ids, data);
    if (!prim) return nullptr;

    // The builder makes the vertices in index order in one ring entered at
    // the first: link each to its seam or pole vertex.
    RtContents *contents = RiPrimitiveGetContents(prim);
    const RtInt32 no = RiContentsFindOffset(contents, RI_VERT_NEXT);
    const RtInt32 co = RiContentsFindOffset(contents, RI_VERT_COVERT);
    RtData first{};
    // Without both offsets the links cannot be written, so the mesh is given up instead of being
    // returned with open seams.
    if (no < 0 || co < 0 || RiPrimitiveGetProperty(prim, RI_PROP_VERTS, &first) != RI_OK || !first.u.ptr) {
        RiPrimitiveDestroy(prim);
        return nullptr;
    }
    std::vector<void *> vertex(R * C, nullptr);
    void *start = *(void **)first.u.ptr; // the property's value is answered by address
    void *v = start;
    size_t made = 0;
    for (; made < vertex.size() && v; ++made) {
        vertex[made] = v;
        memcpy(&v, (char *)v + no, sizeof v);
        // Coming back to the first vertex ends the walk, which leaves made as the number of
        // vertices the builder really created.
        if (v == start) v = nullptr;
    }
    // The builder makes the vertices up to the last one a face names: the
    // rest of a last pole row is added to the ring here.
    for (size_t k = made; k < vertex.size() && made; ++k) {
        void *x = RiVertexCreate(prim);
        if (!x) break;
        // Only the first four properties are copied; the fifth, the link, is written in the last
        // loop. sizes holds the doubles per vertex, so vertex 481 finds its position at 3 * 481 =
        // 1443.
        for (RtNat32 i = 0; i < 4; ++i) {
            const size_t sizes[4] = {3, 3, 2, 6};
            const RtData value = pointerTo((const double *)data[i].u.ptr + sizes[i] * k);
            RiVertexSetProperty(prim, x, ids[i], &value);
        }
        // Each new vertex goes between the last one and the start, so the ring is closed again
        // after every step.
        memcpy((char *)vertex[k - 1] + no, &x, sizeof x);
        memcpy((char *)x + no, &start, sizeof start);
        vertex[k] = x;
    }
    for (size_t k = 0; k < vertex.size(); ++k) {
        // Also catches an addition that stopped early above: one missing vertex discards the whole
        // mesh.
        if (!vertex[k] || !vertex[link[k]]) {
            RiPrimitiveDestroy(prim);
            return nullptr;
        }
        memcpy((char *)vertex[k] + co, &vertex[link[k]], sizeof(void *));
    }
    return finish(prim, flags);
}

RtPrim *RiSimpleShapeBox(RtNat32 flags, RtDouble a, RtDouble b, RtDouble c, RtDouble d) {
    const double x = a / 2, y = b / 2, hi = d + c / 2, lo = d - c / 2;
    // Corners 0 to 3 form the top at hi and 4 to 7 the bottom at lo, each directly below its
    // partner four places earlier.
    const double p[24] = {-x, -y, hi, x, -y, hi, x, y, hi, -x, y, hi, -x, -y, lo, x, -y, lo, x, y, lo, -x, y, lo};
    static const RtNat32 outward[24] = {1, 5, 6, 2, 4, 7, 6, 5, 7, 3, 2, 6, 3, 0, 1, 2, 0, 4, 5, 1, 0, 3, 7, 4};
    // Each group of four is the same face as in outward with its corners in reverse order, so the
    // two tables must be changed together.
    static const RtNat32 inward[24] = {2, 6, 5, 1, 5, 6, 7, 4, 6, 2, 3, 7, 2, 1, 0, 3, 1, 5, 4, 0, 4, 7, 3, 0};
    static const RtNat32 fours[6] = {4, 4, 4, 4, 4, 4};
    const RtPropertyId id = RI_VERT_WORLD;
    const RtData data = pointerTo(p);
    // Each line has four corners and does not close, but the edge one face leaves out is drawn by
    // another, so the six lines cover all twelve edges. This depends on where each face starts in
    // outward.
    if (flags & RI_SHAPE_OUTLINES) return finish(RiPrimitiveCreatePolyLineSet(6, fours, outward, 1, &id, &data), flags);
    return finish(RiPrimitiveCreateMesh(6, nullptr, fours, (flags & RI_SHAPE_INWARD) ? inward : outward, 1, &id, &data),
                  flags);
}

RtPrim *RiSimpleShapeCreate(RtNat32 kind, RtNat32 flags, RtDouble a, RtDouble b, RtDouble c, RtDouble d,
                            const RtDouble *range) {
    switch (kind) {
    case RI_SHAPE_RECTANGLE: return rectangle(flags, a, b, d);
    case RI_SHAPE_BOX: return RiSimpleShapeBox(flags, a, b, c, d);
    case RI_SHAPE_CYLINDER:
    case RI_SHAPE_SPHERE:
    case RI_SHAPE_TORUS:
    case RI_SHAPE_DISK:
    case RI_SHAPE_CONE: {
        // The cap keeps the grid at 2048 by 1024 points at most, or 2048 by 2048 for a torus.
        const RtNat32 L = level() > 10 ? 10 : level();
        // Level 4 gives 32 columns and 16 rows, or 32 by 32 for a torus, whose rows also go round
        // a full circle. The surface builder wants at least 4 each way, so a torus needs level 1
        // and the others level 2; below that the result is null.
        const RtNat32 columns = 1u << (L + 1), rows = kind == RI_SHAPE_TORUS ? columns : 1u << L;
        return RiSimpleShapeSurface(kind, a, b, columns, rows, flags, d, range);
    }
    default: return nullptr;
    }
}

RtStatus RiSimpleShapeInitialise(SimpleShapeSettings *settings) {
    // The state must already hold RI_SHAPE_NOT_READY before the first call; zeroed settings would
    // count as started and be refused.
    if (!settings || settings->state != RI_SHAPE_NOT_READY) return BAD;
    settings->state = 0;
    settings->level = 4;
    return RI_OK;
}

RtStatus RiSimpleShapeReset(SimpleShapeSettings *settings) {
    // Changes nothing, the level included; it only reports whether the settings are in use.
    return settings && settings->state == 0 ? RI_OK : BAD;
}

RtStatus RiSimpleShapeTerminate(SimpleShapeSettings *settings) {
    if (!settings || settings->state != 0) return BAD;
    // Makes level() fall back to its default and allows a new initialise, which sets the level to
    // 4 again.
    settings->state = RI_SHAPE_NOT_READY;
    return RI_OK;
}

} // extern "C"
