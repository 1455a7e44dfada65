// output.cpp - the facet output: builds the mesh primitive of a surface's
// facets (or the polyline-set primitive of its generator lines) piece by
// piece while the faceter's stages emit polygons and vertices, filling the
// built-in properties its contents carry and closing every list into the
// rings the geometry module expects.
#include <cmath>
#include <cstring>

#include "quarn/risysref.h"
#include "rifacet/facetint.h"

namespace {

// Failure is sticky: status bits only gather during a run. Once FAILED is set,
// RiFacetOutputPolygonBegin refuses, RiFacetOutputPolygonVertex only joins vertices,
// RiFacetOutputPolygonEnd drops the open polygon, and RiFacetOutputFinish closes the lists but
// leaves the other primitive properties alone.
constexpr RtNat32 FAILED = RI_FACET_OUT_FAILED;
// Carries the failed bit as well, so a test against FAILED also catches running out of memory.
constexpr RtNat32 NO_MEMORY = RI_FACET_OUT_FAILED | RI_FACET_OUT_MEMORY;

// An id is its kind times 256 plus an index, the form RiFacetOutputScanContents rebuilds: P_EDGES
// 268 is (1 << 8) | 12, V_WORLD 1025 is (4 << 8) | 1.
enum : RtNat32 {
    P_NEXT = 261, P_POLYS = 262, P_PARENT = 263, P_NPOLYS = 265, P_VERTS = 266, P_BOUNDS = 267, P_EDGES = 268,
    P_NVERTS = 269, P_NEDGES = 270, P_TOPO = 298,
    G_PRIM = 513, G_VREFS = 514, G_NEXT = 516, G_NVERTS = 517, G_PLANE = 518, G_PREV = 520, G_AREA = 521,
    G_CENTRE = 522, G_FLAGS = 523, G_EDGES = 529, G_TOPO = 532,
    E_NEXT = 769, E_VREFS = 771, E_LENGTH = 773, E_CENTRE = 774, E_EDGES = 775,
    V_WORLD = 1025, V_NEXT = 1026, V_SCREEN = 1027, V_COVERT = 1029, V_NORMAL = 1030, V_PARAMCOORDS = 1031,
    V_PARAMCHANGE = 1032, V_PARAMDERIVS = 1033, V_FLAGS = 1036, V_TOPO = 1040, V_DERIVS2 = 1043,
    V_GAUSSIAN = 1044, V_MEAN = 1045, V_ABSOLUTE = 1046, V_MINIMUM = 1047, V_MAXIMUM = 1048
};

// The properties the output cannot work without. The order matters: V_COVERT stays last so that a
// base count of 6 leaves it out and 7 takes it in.
const RtPropertyId BASE_IDS[7] = {P_POLYS, P_VERTS, G_NEXT, G_VREFS, V_NEXT, V_WORLD, V_COVERT};

double dist3(const double *a, const double *b) {
    double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// A null block or a negative offset, meaning the contents lack the property, reads as null, so
// callers need not test for optional links first.
void *loadPtr(void *block, RtInt32 offset) {
    void *p = nullptr;
    if (block && offset >= 0) std::memcpy(&p, static_cast<char *>(block) + offset, sizeof p);
    return p;
}

// The counterpart of loadPtr: storing through a null block or an absent property does nothing.
void storePtr(void *block, RtInt32 offset, void *p) {
    if (block && offset >= 0) std::memcpy(static_cast<char *>(block) + offset, &p, sizeof p);
}

// The record carries the address of the value, not the value, so the value must live until the
// property call returns. A property that is itself a pointer is passed as the address of that
// pointer, as with &cv or &o->firstPolygon.
RtData addressing(const void *value) {
    RtData d;
    std::memset(&d, 0, sizeof d);
    d.u.ptr = const_cast<void *>(value);
    return d;
}

// Setters store only properties the output's contents hold: storing another
// would move the primitive and its blocks under the lists being built.
bool holds(RtFacetOutput *o, RtNat32 id) { return RiContentsFindOffset(o->primitive->contents, id) >= 0; }

void setVertex(RtFacetOutput *o, void *v, RtNat32 id, const void *value) {
    if (!holds(o, id)) return;
    RtData d = addressing(value);
    RiVertexSetProperty(o->primitive, v, id, &d);
}

void setPolygon(RtFacetOutput *o, void *p, RtNat32 id, const void *value) {
    if (!holds(o, id)) return;
    RtData d = addressing(value);
    RiPolygonSetProperty(o->primitive, p, id, &d);
}

void setPrimitive(RtFacetOutput *o, RtNat32 id, const void *value) {
    if (!holds(o, id)) return;
    RtData d = addressing(value);
    RiPrimitiveSetProperty(o->primitive, id, &d);
}

// The box is kept as low and high per axis: x, x, y, y, z, z. The point (1, 2, 3) starts it as 1,
// 1, 2, 2, 3, 3, and (0, 5, 3) then widens it to 0, 1, 2, 5, 3, 3. Starting from the first point
// keeps the zeroed box from pulling in the origin.
void widenBounds(RtFacetOutput *o, const double P[3]) {
    if (!(o->options & RI_FACET_OUT_KEEP_BOUNDS) || !P) return;
    if (!(o->options & RI_FACET_OUT_BOUNDS_STARTED)) {
        for (int i = 0; i < 3; ++i) o->bounds[2 * i] = o->bounds[2 * i + 1] = P[i];
        o->options |= RI_FACET_OUT_BOUNDS_STARTED;
        return;
    }
    for (int i = 0; i < 3; ++i) {
        if (P[i] < o->bounds[2 * i]) o->bounds[2 * i] = P[i];
        if (P[i] > o->bounds[2 * i + 1]) o->bounds[2 * i + 1] = P[i];
    }
}

// Joins the vertex to the output's vertex list once.
void joinVertex(RtFacetOutput *o, void *v) {
    if (!v) return;
    if (!o->firstVertex) {
        o->firstVertex = o->lastVertex = v;
        ++o->vertexCount;
        return;
    }
    // A vertex already in the list is known without a search: it is the last one, or its next link
    // is set. This holds only while the list is open, its last link still null, and so
    // RiFacetOutputFinish closes the ring at the very end.
    if (v == o->lastVertex || loadPtr(v, o->offVertexNext)) return;
    storePtr(o->lastVertex, o->offVertexNext, v);
    o->lastVertex = v;
    ++o->vertexCount;
}

// Facet references are the geometry module's vertex references: the
// primitive's polygons own their rings and release them the geometry
// module's way when the primitive is destroyed.
RtFacetRef *newRef(RtFacetOutput *, void *vertex) {
    auto *r = reinterpret_cast<RtFacetRef *>(RiVertexReferenceCreate(vertex));
    if (!r) return nullptr;
    // The chain stays open while the polygon grows; RiFacetOutputPolygonEnd closes it into a ring.
    r->next = nullptr;
    r->vertex = vertex;
    return r;
}

// Returns a chain of references that no polygon took.
void dropChain(RtFacetOutput *o, RtFacetRef *first, RtFacetRef *last) {
    if (!first || !last) return;
    last->next = first; // a ring, as the geometry module releases them
    RiVertexReferenceDestroy(o->primitive, reinterpret_cast<RtGeomReference *>(last), 0);
}

// Reads the position back from the vertex, since an edge's start is known only through its
// reference. The result is the origin when the property cannot be read.
void worldOf(RtFacetOutput *o, void *vertex, double P[3]) {
    RtData d;
    std::memset(&d, 0, sizeof d);
    std::memset(P, 0, 3 * sizeof(double));
    if (RiVertexGetProperty(o->primitive, vertex, V_WORLD, &d) == 0 && d.u.ptr) std::memcpy(P, d.u.ptr, 3 * sizeof(double));
}

// The count never passes twenty. An id beyond that is not recorded, so the loops that fill
// properties do not visit it.
void addToList(RtFacetPropertySlot *list, RtNat16 &count, RtNat32 id, RtInt32 offset) {
    if (count < 20) list[count++] = RtFacetPropertySlot{id, offset};
}

} // namespace

extern "C" {

RtStatus RiFacetOutputStart(void) {
    RtFacetState *s = RiFacetState();
    if (!s || s->output.started) return RI_FACET_REFUSED;
    RtFacetOutputState &os = s->output;
    os.ids = RtFacetPropertyIds{P_POLYS, P_VERTS, G_NEXT, G_VREFS, V_NEXT, V_WORLD, V_COVERT};
    os.refParent = RiGenericReferenceGetFreeList();
    // The reference list is a child of the geometry module's own generic list. Without the parent
    // no child is tried, and the part stays unstarted and answers out of memory.
    os.refList = os.refParent ? RiFacetFreeListChildCreate(os.refParent, (RtNat32)sizeof(RtFacetRef)) : nullptr;
    if (!os.refList) return RI_FACET_NO_MEMORY;
    os.started = 1;
    return 0;
}

// This part keeps nothing that a purge could give back, so it only tells whether it was started.
RtStatus RiFacetOutputPurge(void) {
    RtFacetState *s = RiFacetState();
    return (!s || !s->output.started) ? RI_FACET_REFUSED : 0;
}

RtStatus RiFacetOutputStop(void) {
    RtFacetState *s = RiFacetState();
    if (!s || !s->output.started) return RI_FACET_REFUSED;
    // The child is appended to its parent before it is destroyed, since the append still needs it.
    // Both steps run whatever the first answers, and their statuses are combined.
    RtStatus st = RiFreeListAppend(s->output.refParent, s->output.refList);
    st |= RiFreeListChildDestroy(s->output.refList);
    s->output.refList = nullptr;
    s->output.started = 0;
    return st;
}

void RiFacetOutputInitialise(RtFacetOutput *o, RtPrim *source, RtFacetViewContext *view, RtInt32 mesh,
                             const RtDouble *sourceRect, const RtDouble *targetRect, void *userData,
                             RtFacetVertexPropertyFunc callback, void *topoData, RtFacetPollFunc poll) {
    std::memset(o, 0, sizeof *o);
    o->source = source;
    // Zero is a usable offset, so the cleared record would claim that every link exists. Minus one
    // marks a link as absent until the scan finds it.
    o->offPolyNext = o->offPolyVrefs = o->offPolyPrev = o->offEdgeNext = o->offEdgeVrefs = o->offPolyEdges =
        o->offEdgeEdges = o->offPolyFlags = o->offVertexNext = o->offVertexWorld = o->offVertexCovert = -1;
    o->topoData = topoData;
    o->userData = userData;
    o->callback = callback;
    // Each range starts inverted, low above high, so that the first curvature value sets both
    // ends. A range still inverted afterwards received no value.
    for (auto &r : o->curvRange) {
        r[0] = 1e10;
        r[1] = -1e10;
    }
    o->options = mesh ? RI_FACET_OUT_MESH : 0;
    o->pollMask = 1023;
    o->poll = poll;
    RtFacetState *s = RiFacetState();
    o->runState = s ? s->memory.runState : nullptr;
    o->refList = s ? s->output.refList : nullptr;
    o->view = view;
    o->uSign = o->vSign = 1.0;
    o->uScale = o->vScale = 1.0;
    // Different rectangles ask for a linear map of the surface parameters, each rectangle being u
    // low, u high, v low, v high. Source u from 0 to 2 and target u from 10 to 20 give scale 5 and
    // offset 10, so u = 1 becomes 15. The scale divides by the source's extent, which must not be
    // zero in either direction. The sign is -1 when the map reverses a direction.
    if (sourceRect && targetRect && std::memcmp(sourceRect, targetRect, 4 * sizeof(double)) != 0) {
        o->options |= RI_FACET_OUT_UV_MAPPING;
        o->uScale = (targetRect[1] - targetRect[0]) / (sourceRect[1] - sourceRect[0]);
        o->uOffset = targetRect[0] - o->uScale * sourceRect[0];
        o->uSign = o->uScale >= 0 ? 1.0 : -1.0;
        o->vScale = (targetRect[3] - targetRect[2]) / (sourceRect[3] - sourceRect[2]);
        o->vOffset = targetRect[2] - o->vScale * sourceRect[2];
        o->vSign = o->vScale >= 0 ? 1.0 : -1.0;
    }
    if (s) {
        o->samples[0] = s->controls.surfaceSamples;
        o->samples[1] = s->controls.surfaceLevel;
        // The curve's sample count and level are taken as a pair: with a count of zero the
        // surface's pair replaces both, even if a curve level is set.
        const bool curvePair = s->controls.curveSamples != 0;
        o->samples[2] = curvePair ? s->controls.curveSamples : s->controls.surfaceSamples;
        o->samples[3] = curvePair ? s->controls.curveLevel : s->controls.surfaceLevel;
        o->sampleTable = s->controls.sampleTable;
    }
}

// Looks up every offset and property id once, so that making a vertex or polygon need not search
// the whole contents. The offsets hold only for blocks laid out by these contents.
RtStatus RiFacetOutputScanContents(RtFacetOutput *o, RtNat32 baseCount, RtContents *c, RtInt32 covert) {
    if (!o || !c) return RI_FACET_REFUSED;
    auto off = [c](RtNat32 id) { return (RtInt16)RiContentsFindOffset(c, id); };
    o->offPolyNext = off(G_NEXT);
    o->offPolyVrefs = off(G_VREFS);
    o->offVertexNext = off(V_NEXT);
    o->offVertexWorld = off(V_WORLD);
    o->offPolyFlags = off(G_FLAGS);
    // Without the request the offset stays at -1, and a covert property the contents happen to
    // hold is treated as an ordinary vertex property.
    if (covert) {
        o->offVertexCovert = off(V_COVERT);
        o->options |= RI_FACET_OUT_COVERT;
    }
    o->options |= RI_FACET_OUT_SCANNED;
    o->primCount = o->polyCount = o->edgeListCount = o->vertexListCount = 0;
    bool hasEdges = false;
    for (RtNat32 kind = RI_KIND_PRIMITIVE; kind <= RI_KIND_VERTEX; ++kind) {
        for (RtNat32 index = 0; index < 256; ++index) {
            const RtNat32 id = (kind << 8) | index;
            const RtInt32 offset = RiContentsFindOffset(c, id);
            if (offset < 0) continue;
            bool base = false;
            // Base properties stay off the lists because the output writes them itself; a reset
            // from the fill loops would wipe the links being built.
            for (RtNat32 b = 0; b < baseCount && b < 7; ++b) base = base || BASE_IDS[b] == id;
            if (base || id == 257 || id == 258) continue;
            switch (kind) {
            case RI_KIND_PRIMITIVE:
                if (o->primCount < 20) o->primIds[o->primCount++] = id;
                if (id == P_EDGES) hasEdges = true;
                if (id == P_BOUNDS) o->options |= RI_FACET_OUT_KEEP_BOUNDS;
                break;
            case RI_KIND_POLYGON:
                // Link properties are kept as offsets only. On the lists they would be reset
                // together with the ordinary ones.
                if (id == G_EDGES) o->offPolyEdges = (RtInt16)offset;
                else if (id == G_PREV) o->offPolyPrev = (RtInt16)offset;
                else addToList(o->polyProps, o->polyCount, id, offset);
                break;
            case RI_KIND_EDGE:
                if (id == E_NEXT) o->offEdgeNext = (RtInt16)offset;
                else if (id == E_VREFS) o->offEdgeVrefs = (RtInt16)offset;
                else if (id == E_EDGES) o->offEdgeEdges = (RtInt16)offset;
                else addToList(o->edgeProps, o->edgeListCount, id, offset);
                break;
            default:
                addToList(o->vertexProps, o->vertexListCount, id, offset);
                if (id == V_NORMAL) o->options |= RI_FACET_OUT_NORMALS;
                if (id == V_PARAMCOORDS) o->options |= RI_FACET_OUT_UV;
                if (id == V_PARAMCHANGE || id == V_PARAMDERIVS) o->options |= RI_FACET_OUT_DERIVS;
                if (id == V_DERIVS2) o->options |= RI_FACET_OUT_DERIVS2;
                if (id >= V_GAUSSIAN && id <= V_MAXIMUM) {
                    // Bit 0 stands for the Gaussian curvature and bit 4 for the maximum, in id
                    // order; RiFacetOutputVertex tests the same bits.
                    o->curvature |= 1u << (id - V_GAUSSIAN);
                    o->options |= 0x38u;
                }
                if (id > 1053) o->options |= RI_FACET_OUT_USER_PROPS;
                break;
            }
        }
    }
    // Edges are built only for polyline output. They need both the next link and the vertex
    // reference. The chain from a polygon through its edges needs its two links together, so
    // contents with just one of them are refused.
    if (!(o->options & RI_FACET_OUT_MESH) && hasEdges) {
        if (o->offEdgeNext < 0 || o->offEdgeVrefs < 0) return RI_FACET_REFUSED;
        o->options |= RI_FACET_OUT_EDGES;
        if (o->offPolyEdges >= 0 && o->offEdgeEdges >= 0) o->options |= RI_FACET_OUT_EDGE_CHAINS;
        else if (o->offPolyEdges >= 0 || o->offEdgeEdges >= 0) return RI_FACET_REFUSED;
    }
    return 0;
}

RtStatus RiFacetOutputBegin(RtFacetOutput *o, RtPrim *source, RtContents *contents, RtFacetViewContext *view,
                            RtInt32 covert, RtInt32 mesh, const RtDouble *sourceRect, const RtDouble *targetRect,
                            void *userData, RtFacetVertexPropertyFunc callback, void *topoData, RtFacetPollFunc poll,
                            RtNat32 flags) {
    // The record is initialised even when no primitive is wanted. With bit 0 of the flags clear
    // the call ends there, and the vertex, polygon begin and finish calls then find no primitive
    // and do nothing.
    if (!o) return RI_FACET_REFUSED;
    RiFacetOutputInitialise(o, source, view, mesh, sourceRect, targetRect, userData, callback, topoData, poll);
    if (!(flags & 0x1u)) return 0;
    const RtNat32 baseCount = covert ? 7u : 6u;
    // The caller's contents are widened by the base properties, so the links and positions the
    // output writes are always there.
    RtContents *c = contents ? RiContentsUnion(contents, baseCount, BASE_IDS) : RiContentsMatch(baseCount, BASE_IDS);
    RtFacetState *s = RiFacetState();
    if (c && s && s->controls.keepEdges) {
        const RtPropertyId flagsId = G_FLAGS;
        c = RiContentsUnion(c, 1, &flagsId);
    }
    // Polylines carry no normals, even when the caller's contents ask for them.
    if (c && !mesh) {
        const RtPropertyId normalId = V_NORMAL;
        c = RiContentsSubtract(c, 1, &normalId);
    }
    if (c && source) o->primitive = RiPrimitiveCopy(source, c);
    else if (c) o->primitive = RiPrimitiveCreate(c, mesh ? RI_PRIM_MESH : RI_PRIM_POLYLINESET);
    if (!c || !o->primitive) {
        o->status |= NO_MEMORY;
        return RI_FACET_NO_MEMORY;
    }
    RtPrimFlag f = RiPrimitiveGetFlags(o->primitive);
    // The primitive may be a copy of the source, so its type is written afresh and not assumed.
    f &= ~(RI_PRIM_TYPE_MASK | 0x200u | 0x400u | 0x1000u | 0x2000u);
    f |= mesh ? RI_PRIM_MESH : RI_PRIM_POLYLINESET;
    RiPrimitiveSetFlags(o->primitive, f);
    // The scan reads the contents of the primitive as made, because the offsets must fit the
    // blocks it really holds.
    RtStatus st = RiFacetOutputScanContents(o, baseCount, o->primitive->contents, covert);
    if (st) {
        if (st & 0x4u) o->status |= NO_MEMORY;
        else if (st & 0x40u) o->status |= FAILED | RI_FACET_OUT_INTERRUPTED;
        else o->status |= RI_FACET_OUT_UNFACETABLE;
        return st & RI_FACET_REFUSED;
    }
    return 0;
}

// Makes a vertex and fills the properties its contents hold, but does not put it in the output's
// list. That happens when a polygon takes it or when it is passed to RiFacetOutputAddVertex.
void *RiFacetOutputVertex(RtFacetOutput *o, RtDouble t, const RtDouble uv[2], const RtDouble P[3], const RtDouble *N,
                          const RtDouble *dPdu, const RtDouble *dPdv, const RtDouble *screen, void *covert) {
    if (!o || !o->primitive) return nullptr;
    void *v = RiVertexCreate(o->primitive);
    if (!v) {
        o->status |= NO_MEMORY;
        return nullptr;
    }
    o->currentVertex = v;
    setVertex(o, v, V_WORLD, P);
    if (o->options & RI_FACET_OUT_COVERT) {
        // A vertex without a partner stands for itself, which is where following a covert chain
        // ends.
        void *cv = covert ? covert : v;
        setVertex(o, v, V_COVERT, &cv);
    }
    const double zero[3] = {0, 0, 0};
    for (RtNat32 i = 0; i < o->vertexListCount; ++i) {
        const RtNat32 id = o->vertexProps[i].id;
        switch (id) {
        case V_SCREEN: {
            double s[4] = {0, 0, 0, 1};
            // A given screen position wins only when the output is marked as having them.
            // Otherwise the view projects P, and the given position serves only when there is no
            // view. With neither, the value is 0, 0, 0, 1.
            if (screen && (o->options & RI_FACET_OUT_SCREEN_GIVEN)) std::memcpy(s, screen, sizeof s);
            else if (o->view) RiFacetViewProject(o->view, P, s);
            else if (screen) std::memcpy(s, screen, sizeof s);
            setVertex(o, v, id, s);
            break;
        }
        case V_NORMAL: setVertex(o, v, id, N ? N : zero); break;
        case V_PARAMCOORDS: {
            double q[2] = {uv ? uv[0] : 0, uv ? uv[1] : 0};
            if (o->options & RI_FACET_OUT_UV_MAPPING) {
                q[0] = q[0] * o->uScale + o->uOffset;
                q[1] = q[1] * o->vScale + o->vOffset;
            }
            setVertex(o, v, id, q);
            break;
        }
        case V_PARAMCHANGE: {
            double lu = dPdu ? std::sqrt(dPdu[0] * dPdu[0] + dPdu[1] * dPdu[1] + dPdu[2] * dPdu[2]) : 0;
            double lv = dPdv ? std::sqrt(dPdv[0] * dPdv[0] + dPdv[1] * dPdv[1] + dPdv[2] * dPdv[2]) : 0;
            double q[2] = {lu * o->uSign, lv * o->vSign};
            // Stretching the parameters by a factor shrinks the derivative by it. The sign applied
            // above cancels that of the scale: a length of 10 with scale -5 gives -10 / -5 = 2.
            if (o->options & RI_FACET_OUT_UV_MAPPING) {
                q[0] /= o->uScale;
                q[1] /= o->vScale;
            }
            setVertex(o, v, id, q);
            break;
        }
        case V_PARAMDERIVS: {
            double q[6] = {0, 0, 0, 0, 0, 0};
            RtData d;
            std::memset(&d, 0, sizeof d);
            // The present value is read first, so that a direction whose derivative is missing or
            // shorter than 1e-10 keeps its three numbers.
            if (RiVertexGetProperty(o->primitive, v, id, &d) == 0 && d.u.ptr) std::memcpy(q, d.u.ptr, sizeof q);
            const double *D[2] = {dPdu, dPdv};
            const double sign[2] = {o->uSign, o->vSign};
            for (int k = 0; k < 2; ++k) {
                if (!D[k]) continue;
                // The signed length makes a unit vector and turns it round when the map reverses
                // the direction: (0, 3, 4) with sign -1 has l = -5 and becomes (0, -0.6, -0.8).
                double l = std::sqrt(D[k][0] * D[k][0] + D[k][1] * D[k][1] + D[k][2] * D[k][2]) * sign[k];
                if (std::fabs(l) < 1e-10) continue;
                for (int j = 0; j < 3; ++j) q[3 * k + j] = D[k][j] / l;
            }
            setVertex(o, v, id, q);
            break;
        }
        case V_FLAGS: break;
        case V_TOPO: setVertex(o, v, id, &o->topoData); break;
        default:
            // Second derivatives and curvatures wait until after the loop, where one callback
            // evaluation serves them all.
            if (id == V_DERIVS2 || (id >= V_GAUSSIAN && id <= V_MAXIMUM)) break;
            if (id < 1054) {
                RiVertexResetProperty(o->primitive, v, id);
            } else if (o->callback) {
                // The callback has room for eight doubles and must not write more. Its value is
                // stored only when it answers 0.
                double value[8];
                if (o->callback(o->userData, t, uv, id, value) == 0) setVertex(o, v, id, value);
            }
            break;
        }
    }
    if ((o->options & RI_FACET_OUT_DERIVS2) || o->curvature) {
        double second[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
        bool have = o->callback && o->callback(o->userData, t, uv, V_DERIVS2, second) == 0;
        if (have && (o->options & RI_FACET_OUT_UV_MAPPING)) {
            // The nine numbers are three vectors, each divided by its own product of scales.
            // Scales of 2 in u and 3 in v divide them by 4, 6 and 9.
            const double f[3] = {o->uScale * o->uScale, o->uScale * o->vScale, o->vScale * o->vScale};
            for (int k = 0; k < 9; ++k) second[k] /= f[k / 3];
        }
        if (have && RiContentsFindOffset(o->primitive->contents, V_DERIVS2) >= 0) setVertex(o, v, V_DERIVS2, second);
        if (have && o->curvature && N && dPdu && dPdv) {
            double values[5] = {0, 0, 0, 0, 0};
            // Curvature takes the callback's user data as a facet cell, so an output whose
            // contents hold a curvature property must be begun with one.
            RtFacetCell *cell = static_cast<RtFacetCell *>(o->userData);
            if (RiFacetCurvature(cell, uv, N, dPdu, dPdv, second, second + 3, second + 6, o->curvature, &values[0],
                                 &values[1], &values[2], &values[3], &values[4]) == 0) {
                for (int k = 0; k < 5; ++k) {
                    if (!(o->curvature & (1u << k))) continue;
                    setVertex(o, v, V_GAUSSIAN + k, &values[k]);
                    // The first three curvatures have a range each, while the minimum and maximum
                    // share the fourth, which therefore spans from the lowest minimum to the
                    // highest maximum.
                    const int range = k < 3 ? k : 3;
                    if (values[k] < o->curvRange[range][0]) o->curvRange[range][0] = values[k];
                    if (values[k] > o->curvRange[range][1]) o->curvRange[range][1] = values[k];
                }
            }
        }
    }
    return v;
}

// Opens a polygon with its first vertex. The polygon joins the output's list only in
// RiFacetOutputPolygonEnd, so one that is dropped before then leaves no link behind.
void *RiFacetOutputPolygonBegin(RtFacetOutput *o, const RtDouble P[3], void *vertex) {
    if (!o || (o->status & FAILED) || !o->primitive) return nullptr;
    widenBounds(o, P);
    o->polyVertexCount = 1;
    RtFacetRef *r = newRef(o, vertex);
    void *poly = r ? RiPolygonCreate(o->primitive) : nullptr;
    if (!r || !poly) {
        // The lone reference is both ends of its chain, so it is released here when the polygon
        // could not be made.
        if (r) dropChain(o, r, r);
        o->status |= NO_MEMORY;
        return nullptr;
    }
    o->firstRef = o->lastRef = r;
    o->prevRef = nullptr;
    joinVertex(o, vertex);
    o->currentPolygon = poly;
    return poly;
}

void RiFacetOutputPolygonVertex(RtFacetOutput *o, const RtDouble P[3], void *vertex) {
    if (!o) return;
    if ((o->status & FAILED) || !o->currentPolygon) {
        // The vertex is still joined after a failure, so that the finished primitive owns it and
        // releases it when destroyed.
        joinVertex(o, vertex);
        return;
    }
    joinVertex(o, vertex);
    widenBounds(o, P);
    ++o->polyVertexCount;
    RtFacetRef *r = newRef(o, vertex);
    if (!r) {
        o->status |= NO_MEMORY;
        return;
    }
    RtFacetRef *prev = o->lastRef;
    if (prev) prev->next = r;
    o->prevRef = prev;
    o->lastRef = r;
    // Each vertex after the first adds one edge, so a polyline of three vertices has two. The edge
    // points at the previous vertex's reference, whose next link leads to its other end.
    if ((o->options & RI_FACET_OUT_EDGES) && prev) {
        void *e = RiEdgeCreate(o->primitive);
        if (!e) {
            o->status |= NO_MEMORY;
            return;
        }
        storePtr(e, o->offEdgeVrefs, prev);
        double a[3], b[3];
        worldOf(o, prev->vertex, a);
        worldOf(o, vertex, b);
        for (RtNat32 i = 0; i < o->edgeListCount; ++i) {
            const RtNat32 id = o->edgeProps[i].id;
            RtData d;
            if (id == E_LENGTH) {
                double l = dist3(a, b);
                d = addressing(&l);
                RiEdgeSetProperty(o->primitive, e, id, &d);
            } else if (id == E_CENTRE) {
                double c[3] = {(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2};
                d = addressing(c);
                RiEdgeSetProperty(o->primitive, e, id, &d);
            } else {
                RiEdgeResetProperty(o->primitive, e, id);
            }
        }
        if (!o->firstEdge) o->firstEdge = e;
        else storePtr(o->lastEdge, o->offEdgeNext, e);
        o->lastEdge = e;
        ++o->edgeCount;
        if (o->options & RI_FACET_OUT_EDGE_CHAINS) {
            if (!o->edgeChain) o->edgeChain = e;
            else {
                // The previous edge of this polygon's chain is the one made last before e.
                void *walk = o->edgeChain;
                // The chain is still open, so the walk ends at the last edge, whose link is null.
                for (void *n = loadPtr(walk, o->offEdgeEdges); n; n = loadPtr(walk, o->offEdgeEdges)) walk = n;
                storePtr(walk, o->offEdgeEdges, e);
            }
        }
    }
}

// Takes a vertex that belongs to no polygon into the list and the bounds. Repeating it for the
// same vertex does not add it twice.
void RiFacetOutputAddVertex(RtFacetOutput *o, const RtDouble P[3], void *vertex) {
    if (!o) return;
    joinVertex(o, vertex);
    widenBounds(o, P);
}

void RiFacetOutputPolygonEnd(RtFacetOutput *o) {
    if (!o || !o->currentPolygon) return;
    void *poly = o->currentPolygon;
    // Cleared first, so that no polygon is left open whichever way the call returns.
    o->currentPolygon = nullptr;
    auto dropRefs = [o]() {
        dropChain(o, o->firstRef, o->lastRef);
        o->firstRef = o->lastRef = o->prevRef = nullptr;
    };
    // A polygon begun before the output failed is joined to nothing: it
    // goes with the references it took.
    if (o->status & FAILED) {
        dropRefs();
        RiPolygonDestroy(o->primitive, poly);
        return;
    }
    // A mesh polygon needs three vertices. A shorter one is dropped and noted in the status
    // without failing the output, and its vertices stay in the list. Polylines are not held to
    // this.
    if ((o->options & RI_FACET_OUT_MESH) && o->polyVertexCount < 3) {
        dropRefs();
        RiPolygonDestroy(o->primitive, poly);
        o->status |= o->polyVertexCount == 1 ? RI_FACET_OUT_ONE_VERTEX : RI_FACET_OUT_TWO_VERTICES;
        return;
    }
    // The ring is closed and stored before the properties are filled, so that the polygon has its
    // vertices when its plane, area and centre are reset.
    o->lastRef->next = o->firstRef;
    storePtr(poly, o->offPolyVrefs, o->firstRef);
    setPolygon(o, poly, G_PRIM, &o->primitive);
    const RtInt32 nverts = (RtInt32)o->polyVertexCount;
    if (RiContentsFindOffset(o->primitive->contents, G_NVERTS) >= 0) setPolygon(o, poly, G_NVERTS, &nverts);
    for (RtNat32 i = 0; i < o->polyCount; ++i) {
        const RtNat32 id = o->polyProps[i].id;
        if (id == G_PRIM || id == G_NVERTS || id == G_NEXT || id == G_VREFS) continue;
        if (id == G_PLANE) {
            if (!(o->options & RI_FACET_OUT_MESH)) continue;
            if (RiPolygonResetProperty(o->primitive, poly, id) != 0) {
                // The polygon lets go of the ring first, because the references are released next
                // and destroying the polygon must not reach them again.
                storePtr(poly, o->offPolyVrefs, nullptr);
                dropRefs();
                RiPolygonDestroy(o->primitive, poly);
                o->status |= RI_FACET_OUT_NO_PLANE;
                return;
            }
        } else if (id == G_AREA || id == G_CENTRE) {
            if (o->options & RI_FACET_OUT_MESH) RiPolygonResetProperty(o->primitive, poly, id);
        } else if (id == G_FLAGS) {
            const RtNat32 zero = 0;
            setPolygon(o, poly, id, &zero);
        } else if (id == G_TOPO) {
            setPolygon(o, poly, id, &o->topoData);
        } else {
            RiPolygonResetProperty(o->primitive, poly, id);
        }
    }
    // The first polygon gets null here; RiFacetOutputFinish points it at the last one when the
    // ring closes.
    if (o->offPolyPrev >= 0) storePtr(poly, o->offPolyPrev, o->lastPolygon);
    if (!o->firstPolygon) o->firstPolygon = poly;
    else storePtr(o->lastPolygon, o->offPolyNext, poly);
    o->lastPolygon = poly;
    ++o->polygonCount;
    if ((o->options & RI_FACET_OUT_EDGE_CHAINS) && o->edgeChain) {
        storePtr(poly, o->offPolyEdges, o->edgeChain);
        // Finds the last edge and links it to the first, making the chain a ring. The chain is
        // then cleared so that the next polygon starts its own.
        void *walk = o->edgeChain;
        for (void *n = loadPtr(walk, o->offEdgeEdges); n && n != o->edgeChain; n = loadPtr(walk, o->offEdgeEdges))
            walk = n;
        storePtr(walk, o->offEdgeEdges, o->edgeChain);
        o->edgeChain = nullptr;
    }
    o->firstRef = o->lastRef = o->prevRef = nullptr;
}

void RiFacetOutputFinish(RtFacetOutput *o) {
    if (!o || !o->primitive) return;
    // The lists go to the primitive even when the output failed, so that
    // destroying it releases every polygon (with its references) and
    // vertex made.
    setPrimitive(o, P_POLYS, &o->firstPolygon);
    setPrimitive(o, P_VERTS, &o->firstVertex);
    // Closing comes last because joinVertex relies on open links. A single vertex ends up linked
    // to itself.
    if (o->lastVertex) storePtr(o->lastVertex, o->offVertexNext, o->firstVertex);
    if (o->lastPolygon) {
        storePtr(o->lastPolygon, o->offPolyNext, o->firstPolygon);
        if (o->offPolyPrev >= 0) storePtr(o->firstPolygon, o->offPolyPrev, o->lastPolygon);
    }
    if ((o->options & RI_FACET_OUT_EDGES) && o->lastEdge) storePtr(o->lastEdge, o->offEdgeNext, o->firstEdge);
    if (o->status & FAILED) return;
    // An output without a vertex or without a polygon counts as failed, so callers never take an
    // empty primitive for a result.
    if (!o->firstVertex || !o->firstPolygon) {
        o->status |= FAILED;
        return;
    }
    // Only the ids recorded by the scan are visited. The counts and bounds are final by now, and
    // an id without a case keeps what the primitive was made with.
    for (RtNat32 i = 0; i < o->primCount; ++i) {
        const RtNat32 id = o->primIds[i];
        switch (id) {
        case P_NEXT: {
            void *none = nullptr;
            setPrimitive(o, id, &none);
            break;
        }
        case P_PARENT: setPrimitive(o, id, &o->source); break;
        case P_NPOLYS: setPrimitive(o, id, &o->polygonCount); break;
        case P_NVERTS: setPrimitive(o, id, &o->vertexCount); break;
        case P_BOUNDS: setPrimitive(o, id, o->bounds); break;
        // A mesh builds no edges, so its edge list and edge count are reset and do not keep what a
        // copied source might have brought.
        case P_EDGES:
            if (o->options & RI_FACET_OUT_EDGES) setPrimitive(o, id, &o->firstEdge);
            else RiPrimitiveResetProperty(o->primitive, id);
            break;
        case P_NEDGES:
            if (o->options & RI_FACET_OUT_EDGES) setPrimitive(o, id, &o->edgeCount);
            else RiPrimitiveResetProperty(o->primitive, id);
            break;
        case P_TOPO: setPrimitive(o, id, &o->topoData); break;
        default: break;
        }
    }
}

RtStatus RiFacetOutputViewUpdate(RtFacetOutput *o) {
    if (!o || !o->view) return RI_FACET_REFUSED;
    return RiFacetViewContextUpdate(o->view, nullptr, nullptr);
}

} // extern "C"
