/*
 * eyerayint.h - the perspective eye ray as inline steps: the exported
 * operation (eyeray.cpp) is made of them, and the shades that take an eye
 * ray for every point and every new polygon (shading.cpp) run them in place,
 * without a call and without looking the globals and the view up again.
 * Include after shadint.h.
 */
#ifndef QUARN_SH_EYERAYINT_H
#define QUARN_SH_EYERAYINT_H

#include <cmath>

#include "risystem/rootsq.h"

namespace sheye {

/* The view parameters the state caches (RtShadingState::viewParams), in the
 * order of its cache. */
inline constexpr RtNat32 VIEW_PARAMS[14] = {4, 6, 9, 11, 12, 14, 15, 17, 19, 22, 24, 26, 27, 28};

/* The slot of a cached view parameter, -1 for one not cached. */
constexpr int viewSlot(RtNat32 number) {
    for (int i = 0; i < 14; ++i)
        if (VIEW_PARAMS[i] == number) return i;
    return -1;
}

/* What a view parameter the view does not answer reads as. */
inline constexpr RtDouble ZERO[6] = {0, 0, 0, 0, 0, 0};

/* The doubles of cached view parameter `number` (a constant: its slot is
 * found when compiling), zeros when the view answers none. */
template <RtNat32 number> __attribute__((always_inline)) inline const RtDouble *viewDoubles(const RtShadingState *s) {
    constexpr int slot = viewSlot(number);
    static_assert(slot >= 0, "a view parameter the state caches");
    const void *p = s->viewParams[slot];
    return p ? static_cast<const RtDouble *>(p) : ZERO;
}

/* The address of the "world" point of a vertex of the primitive; null
 * without one. The globals' cached offsets answer for the contents they were
 * read from. */
__attribute__((always_inline)) inline const RtDouble *worldPointer(const RtShadingGlobals *g, RtPrim *prim,
                                                                   void *vertex) {
    if (!prim || !vertex) return nullptr;
    const RtInt32 off = g->contentsKey == prim->contents ? g->vertexOffsets[0]
                                                          : RiContentsFindOffset(prim->contents, RI_VERT_WORLD);
    return off < 0 ? nullptr : reinterpret_cast<const RtDouble *>(static_cast<char *>(vertex) + off);
}

using sysmath::rootOfSquares;

__attribute__((always_inline)) inline RtDouble length3(const RtDouble *v) {
    return rootOfSquares(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

/* "unitI" and "modI" of the perspective eye ray to the point (x, y, z): the
 * unit direction from the eye (left as it was for a point on the eye) and
 * the distance for a hit, 1e38 otherwise. The point is given as scalars: the
 * callers' points are read where they lie, without a copy through memory. */
__attribute__((always_inline)) inline void incident(RtShadingGlobals *g, const RtDouble eye[3], RtDouble x, RtDouble y,
                                                    RtDouble z, bool hit) {
    const RtDouble d[3] = {x - eye[0], y - eye[1], z - eye[2]};
    const RtDouble len = length3(d);
    if (len > 0)
        for (int i = 0; i < 3; ++i) g->unitI[i] = d[i] / len;
    g->modI = hit ? len : 1e38;
}

/* The perspective eye ray on the globals g of state s: to the vertex's
 * "world" point for a hit (nothing without one), else through the image
 * position ("xi", "yi") on the image plane. */
__attribute__((always_inline)) inline void perspective(RtShadingState *s, RtShadingGlobals *g, RtPrim *prim,
                                                       void *vertex) {
    const RtDouble *eye = viewDoubles<4>(s);
    if (prim) {
        // A hit: the direction is read from the vertex's own doubles (not
        // through a copy of them).
        const RtDouble *w = worldPointer(g, prim, vertex);
        if (!w) return;
        incident(g, eye, w[0], w[1], w[2], true);
    } else {
        const RtDouble *ab = viewDoubles<14>(s), *k = viewDoubles<15>(s);
        RtDouble w[3];
        for (int i = 0; i < 3; ++i) w[i] = g->xi * ab[i] + g->yi * ab[3 + i] + k[i];
        incident(g, eye, w[0], w[1], w[2], false);
    }
}

} // namespace sheye

#endif
