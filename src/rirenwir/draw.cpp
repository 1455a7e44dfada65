// draw.cpp - the wireframe render: the scene's primitives drawn as lines
// (outlines of polygons, edge loops of mesh polygons, edge lists, bounding
// boxes), either as clipped paths or, for primitives wholly inside the view,
// as projected segments handed straight to the driver.
#include <cstring>

#include "quarn/rigeom.h"
#include "quarn/risysref.h"
#include "quarn/riview.h"
#include "quarn/rixform.h"
#include "rirenwir/wireint.h"

namespace {

constexpr RtNat32 EDGE_SAME_POLYGON = 0x20u; // left out unless all edges are drawn
constexpr RtNat32 PRIM_OPEN = 0x800u;        // the outline is not closed
constexpr RtNat32 EXPAND_WIREFRAME = 0x21u;
constexpr RtPropertyId EDGE_POLYS = 772, EDGE_EDGES = 775;
// ImagePrimitive: a polyline (kind 2) of homogeneous screen points.
constexpr RtNat32 SEGMENT_FLAGS = 0x404u;

// Classes of a box against the view's clipping volume.
constexpr int CLASS_OUTSIDE = 0, CLASS_PARTLY = 1;

void *loadPtr(const void *block, RtInt32 offset) {
    void *p = nullptr;
    if (block && offset >= 0) std::memcpy(&p, static_cast<const char *>(block) + offset, sizeof p);
    return p;
}
RtNat32 loadNat(const void *block, RtInt32 offset) {
    RtNat32 v = 0;
    if (block && offset >= 0) std::memcpy(&v, static_cast<const char *>(block) + offset, sizeof v);
    return v;
}

// Property offsets of the primitive being drawn (negative: not held).
struct Offsets {
    RtInt32 pPolys, pEdges;
    RtInt32 gVrefs, gNext, gEdges;
    RtInt32 eNext, eFlags, eVrefs, ePolys, eEdges;
    RtInt32 vWorld, vCovert;
    void read(RtContents *c) {
        pPolys = RiContentsFindOffset(c, RI_PROP_POLYS);
        pEdges = RiContentsFindOffset(c, RI_PROP_EDGES);
        gVrefs = RiContentsFindOffset(c, RI_POLY_VREFS);
        gNext = RiContentsFindOffset(c, RI_POLY_NEXT);
        gEdges = RiContentsFindOffset(c, RI_POLY_EDGES);
        eNext = RiContentsFindOffset(c, RI_EDGE_NEXT);
        eFlags = RiContentsFindOffset(c, RI_EDGE_FLAGS);
        eVrefs = RiContentsFindOffset(c, RI_EDGE_VREFS);
        ePolys = RiContentsFindOffset(c, EDGE_POLYS);
        eEdges = RiContentsFindOffset(c, EDGE_EDGES);
        vWorld = RiContentsFindOffset(c, RI_VERT_WORLD);
        vCovert = RiContentsFindOffset(c, RI_VERT_COVERT);
    }
};

// One render at a time: the offsets of the primitive being drawn are
// module-wide.
Offsets g_off;

// A line drawn through the view's clipped path (class 1) or as projected
// segments handed to the driver's ImagePrimitive (class 2). The first point
// of a line only moves; each further point draws from the one before.
class Pen {
public:
    Pen(WireframeState *s, int cls) : s_(s), clipped_(cls == CLASS_PARTLY) {}
    void begin() {
        started_ = false;
        if (clipped_) RiPathBegin();
        else if (s_->polylineBegin) s_->polylineBegin(nullptr);
    }
    void end() {
        if (clipped_) RiPathEnd();
        else if (s_->polylineEnd) s_->polylineEnd();
    }
    // A break in the line: the next point moves again.
    void restart() {
        end();
        begin();
    }
    void point(const void *vertex) {
        if (!vertex || g_off.vWorld < 0) return;
        const RtFloat *world = reinterpret_cast<const RtFloat *>(static_cast<const char *>(vertex) + g_off.vWorld);
        RtPoint p = {world[0], world[1], world[2]};
        if (clipped_) {
            RiPathPoint3(p);
            return;
        }
        RtFloat *next = started_ ? current_ : previous_;
        RiViewProjectWorldToScreen(p, next);
        if (started_) {
            const RtFloat *ends[2] = {previous_, current_};
            void *lists[2] = {nullptr, static_cast<void *>(ends)};
            if (s_->imagePrimitive) s_->imagePrimitive(SEGMENT_FLAGS, 2, lists);
            std::memcpy(previous_, current_, sizeof previous_);
        }
        started_ = true;
    }

private:
    WireframeState *s_;
    bool clipped_;
    bool started_ = false;
    RtHPoint previous_ = {0, 0, 0, 0};
    RtHPoint current_ = {0, 0, 0, 0};
};

// 64 when the driver asks to stop (the stop is latched in the render-status
// word) or a stop is latched already; else 0.
RtStatus interrupted(WireframeState *s) {
    if (s->checkInterrupt && s->checkInterrupt() != 0) {
        if (s->statusWord) *s->statusWord |= RI_INTERRUPTED;
        return RI_INTERRUPTED;
    }
    if (s->statusWord && (*s->statusWord & RI_INTERRUPTED)) return RI_INTERRUPTED;
    return 0;
}

void corners(const RtFloat *b, RtHPoint out[8]) {
    for (int i = 0; i < 8; ++i) {
        const RtPoint p = {b[i & 1 ? 1 : 0], b[i & 2 ? 3 : 2], b[i & 4 ? 5 : 4]};
        RiViewProjectWorldToScreen(p, out[i]);
    }
}

int classify(const RtFloat *bounds) {
    RtHPoint h[8];
    corners(bounds, h);
    return RiViewClassifyScreenPoints(8, h);
}

// A box (xmin, xmax, ymin, ymax, zmin, zmax) as one clipped path along its
// twelve edges.
void drawBox(const RtFloat *b) {
    RtHPoint h[8];
    corners(b, h);
    // Corner i: bit 0 x, bit 1 y, bit 2 z at the maximum.
    static const int PATH[16] = {0, 4, 6, 2, 0, 1, 5, 7, 3, 1, 5, 4, 6, 7, 3, 2};
    RiPathBegin();
    for (int i : PATH) RiPathPoint4(h[i]);
    RiPathEnd();
}

void primGeometry(WireframeState *s, RtPrim *prim) {
    if (s->primGeometry) s->primGeometry(prim);
}

// The outline of one polygon along its vertex loop (from the node the
// polygon names, which the polygon builders make its first vertex), closed
// back to the first vertex unless the primitive's outline stays open.
void drawOutline(WireframeState *s, RtPrim *prim, void *poly, int cls) {
    primGeometry(s, prim);
    auto *first = static_cast<RtGeomReference *>(loadPtr(poly, g_off.gVrefs));
    if (!first) return;
    Pen pen(s, cls);
    pen.begin();
    RtGeomReference *r = first;
    do {
        pen.point(r->entity);
        r = r->next;
    } while (r && r != first);
    if (!(prim->flags & PRIM_OPEN)) pen.point(first->entity);
    pen.end();
}

RtNat32 edgeFlags(void *edge) { return loadNat(edge, g_off.eFlags); }
void *edgeStart(void *edge) {
    auto *r = static_cast<RtGeomReference *>(loadPtr(edge, g_off.eVrefs));
    return r ? r->entity : nullptr;
}
void *edgeEnd(void *edge) {
    auto *r = static_cast<RtGeomReference *>(loadPtr(edge, g_off.eVrefs));
    return r && r->next ? r->next->entity : nullptr;
}
// The shared vertex a vertex stands for, where it names one.
void *canonical(void *vertex) {
    void *c = loadPtr(vertex, g_off.vCovert);
    return c ? c : vertex;
}

bool loopEdgeVisible(WireframeState *s, void *edge) {
    return s->allEdges || !(edgeFlags(edge) & EDGE_SAME_POLYGON);
}
bool listEdgeVisible(WireframeState *s, void *edge, bool allFlagged) {
    if (s->allEdges) return true;
    const RtNat32 f = edgeFlags(edge);
    return !(f & EDGE_SAME_POLYGON) && (allFlagged || (f & s->edgeListMask));
}

// The number of edges in the primitive's edge ring (a bound on the walks,
// which malformed rings would otherwise never end).
long edgeCount(RtPrim *prim) {
    void *first = loadPtr(prim->block, g_off.pEdges);
    long n = 0;
    for (void *e = first; e && n < (1L << 30);) {
        ++n;
        e = loadPtr(e, g_off.eNext);
        if (e == first) break;
    }
    return n;
}

// A polygon's edge loop: from the first edge around the polygon, each edge
// left at the vertex the walk has not come from; hidden edges break the line.
void walkEdgeLoop(WireframeState *s, void *poly, int cls, long limit) {
    void *first = loadPtr(poly, g_off.gEdges);
    if (!first || g_off.eVrefs < 0) return;
    void *start = loadPtr(first, g_off.ePolys) == poly ? edgeStart(first) : edgeEnd(first);
    start = canonical(start);
    Pen pen(s, cls);
    pen.begin();
    if (loopEdgeVisible(s, first)) pen.point(start);
    void *vertex = start;
    void *edge = first;
    for (long step = 0; edge && step < limit; ++step) {
        const bool forward = canonical(edgeStart(edge)) == vertex;
        void *far = canonical(forward ? edgeEnd(edge) : edgeStart(edge));
        if (!loopEdgeVisible(s, edge)) pen.restart();
        pen.point(far);
        vertex = far;
        if (g_off.eEdges < 0) break;
        edge = loadPtr(edge, g_off.eEdges + (forward ? 0 : (RtInt32)sizeof(void *)));
        if (edge == first && vertex == start) break;
    }
    pen.end();
}

// A primitive's edge list in list order, one line while the edges join up.
void drawEdgeList(WireframeState *s, RtPrim *prim, int cls, bool allFlagged, long limit) {
    primGeometry(s, prim);
    void *first = loadPtr(prim->block, g_off.pEdges);
    Pen pen(s, cls);
    pen.begin();
    void *lastAdded = nullptr;
    if (first && listEdgeVisible(s, first, allFlagged)) {
        lastAdded = edgeStart(first);
        pen.point(lastAdded);
    }
    void *edge = first;
    for (long step = 0; edge && step < limit; ++step) {
        if (listEdgeVisible(s, edge, allFlagged)) {
            lastAdded = edgeEnd(edge);
            pen.point(lastAdded);
        }
        void *next = loadPtr(edge, g_off.eNext);
        if (!next || next == first) break;
        if (listEdgeVisible(s, next, allFlagged) && edgeStart(next) != lastAdded) {
            pen.restart();
            lastAdded = edgeStart(next);
            pen.point(lastAdded);
        }
        edge = next;
    }
    pen.end();
}

RtStatus drawList(WireframeState *s, RtGeomReference *head, int cls, bool boxes, long long depth);

// One primitive of a list; its answer is 0 or the status of a nested list.
RtStatus drawPrimitive(WireframeState *s, RtPrim *prim, int listClass, bool boxes, long long depth) {
    RtFloat bounds[6] = {0, 0, 0, 0, 0, 0};
    RiPrimitiveGetBounds(prim, bounds);
    const RtPrimFlag flags = RiPrimitiveGetFlags(prim);
    if (flags & RI_PRIM_HAS_TRANSFORM) {
        if (RtTransform *t = RiPrimitiveGetTransform(prim)) {
            RtFloat moved[6];
            if (RiTransformBounds(moved, bounds, t) == 0) std::memcpy(bounds, moved, sizeof bounds);
        }
    }
    if (boxes && depth <= 0) {
        drawBox(bounds);
        return 0;
    }
    const int cls = listClass == CLASS_PARTLY ? classify(bounds) : listClass;
    if (cls == CLASS_OUTSIDE) return 0;
    const RtNat32 type = flags & RI_PRIM_TYPE_MASK;
    const bool drawn = type == RI_PRIM_POLYGON || type == RI_PRIM_MESH || type == RI_PRIM_POLYLINE ||
                       type == RI_PRIM_POLYLINESET;
    if ((flags & RI_PRIM_HAS_TRANSFORM) || !drawn) {
        if (depth == 0) return 0;
        RtGeomReference *expansion = RiPrimitiveExpand(prim, nullptr, EXPAND_WIREFRAME);
        if (!expansion) return 0; // nothing to expand: skipped
        const RtStatus st = drawList(s, expansion, cls, boxes, depth - 1);
        RiPrimitiveReferenceContract(expansion);
        return st;
    }
    g_off.read(prim->contents);
    const bool edgeList = (flags & RI_PRIM_HAS_EDGES) && loadPtr(prim->block, g_off.pEdges);
    const long limit = edgeList ? 2 * edgeCount(prim) + 2 : 0;
    if (type == RI_PRIM_POLYGON || type == RI_PRIM_POLYLINE) {
        if (edgeList) drawEdgeList(s, prim, cls, true, limit);
        else if (void *poly = loadPtr(prim->block, g_off.pPolys)) drawOutline(s, prim, poly, cls);
        return 0;
    }
    const bool polygonEdges = g_off.gEdges >= 0;
    void *firstPoly = loadPtr(prim->block, g_off.pPolys);
    for (void *poly = firstPoly; poly;) {
        if (!edgeList) {
            drawOutline(s, prim, poly, cls);
        } else if (polygonEdges) {
            primGeometry(s, prim);
            walkEdgeLoop(s, poly, cls, limit);
        }
        if (g_off.gNext < 0) break;
        poly = loadPtr(poly, g_off.gNext);
        if (poly == firstPoly) break;
    }
    if (edgeList) drawEdgeList(s, prim, cls, !polygonEdges, limit);
    return 0;
}

RtStatus drawList(WireframeState *s, RtGeomReference *head, int cls, bool boxes, long long depth) {
    if (interrupted(s)) return RI_INTERRUPTED;
    if (cls == CLASS_OUTSIDE) return 0;
    RtStatus result = 0;
    RtGeomReference *node = head;
    do {
        if (auto *prim = static_cast<RtPrim *>(node->entity)) result = drawPrimitive(s, prim, cls, boxes, depth);
        if (interrupted(s)) result = RI_INTERRUPTED;
        if (result) break;
        node = node->next;
    } while (node && node != head);
    return result;
}

} // namespace

RtStatus wireRender(WireframeState *s) {
    if (s->statusWord) *s->statusWord = 0;
    const RtStatus viewStatus = RiViewEvaluate(nullptr);
    if (viewStatus & RI_FAILED_BIT) return viewStatus;
    if (const RtNat32 *window = wireImageWindow()) s->window = window;
    if (s->imageType) s->imageType(1);
    auto *list = reinterpret_cast<RtGeomReference *>(RiPrimitiveListGet());
    if (s->imageBegin) {
        const RtNat32 *w = s->window;
        s->imageBegin(w ? (RtInt32)w[0] : 0, w ? (RtInt32)w[1] : 0, w ? (RtInt32)w[2] : 0, w ? (RtInt32)w[3] : 0);
    }
    RtStatus status = 0;
    if (list) {
        RtFloat bounds[6] = {0, 0, 0, 0, 0, 0};
        RiBoundsGet(bounds);
        const int cls = classify(bounds);
        if (s->expandLimit != 0) status |= drawList(s, list, cls, s->boxes != 0, (long long)s->expandLimit - 1);
        else if (s->boxes) drawBox(bounds);
    }
    if (s->imageEnd) s->imageEnd();
    return status;
}
