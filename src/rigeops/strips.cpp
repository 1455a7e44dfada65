// strips.cpp - triangle meshes and strips: RiPrimitiveTriMesh cuts the
// triangles of a mesh primitive into triangle strips or fans and keeps them
// on the primitive as its property "tri_mesh" (314); the reference-counted
// RtTriMesh and its RtTriStrip records; their object-stream types and the
// archive types "TriMesh" and "TriStrip"; and the archive module's
// callbacks those types use, fetched while the archive module runs.
#include <cstring>
#include <deque>
#include <new>
#include <vector>

#include "quarn/rigeom.h"
#include "quarn/rigeops.h"
#include "quarn/rimemman.h"
#include "quarn/riobject.h"
#include "quarn/rismaio.h"
#include "quarn/risystem.h"
#include "rigeops/geopsint.h"

// Shared by count, not by copy: a primitive copy adds to `references` through propCopy, and
// meshRelease frees the record with its strips once the last holder lets go. The strips therefore
// belong to the mesh, never to a single primitive.
struct RtTriMesh {
    RtTriStrip *firstStrip; // newest first
    RtNat32 references;     // primitives sharing the mesh
};

// Owns its ring of vertex references, which stripsFree destroys together with the record. For n
// triangles the ring holds n + 2 vertices; in a fan the first of them is the centre.
struct RtTriStrip {
    RtGeomReference *firstVertex; // first node of a closed ring
    RtTriStrip *next;
    RtNat32 flags; // 1 strip, 2 fan, 0x10 direction
};

namespace {

constexpr RtModuleId MODULE = RI_MODULE_GEOMETRY_OPERATORS;
constexpr RtModuleId MODULE_OBJIO = 149;
constexpr RtModuleId MODULE_ARCHIVE = 150;
constexpr RtPropertyId PROP = RI_PROP_TRI_MESH;
// The trailing number is the id asked for. The name reported back by RiPropertyEnquire lacks it,
// which is why propertyDeclare compares against the bare "rigeops:tri_mesh".
constexpr const char *PROP_NAME = "rigeops:tri_mesh:314";
constexpr RtNat32 TYPE_MESH = 0x160001u, TYPE_STRIP = 0x160002u;
// Added to a type id when the value handed over is a pointer to an object of that type.
constexpr RtNat32 BY_REFERENCE = 0x1000000u;
constexpr RtNat32 DOT_VREFS = 0x20006u; // the geometry module's vertex-reference ring
constexpr RtNat32 TAG_VREF = 0x20007u;  // its archive form "Vref"
constexpr RtVersion ARCHIVE_VERSION = 0x7040000u;
// Borrowed from the polygon's own flag word while a build runs. build() clears it from the whole
// polygon list before it returns, so other readers of the flags don't meet it afterwards.
constexpr RtNat32 TAKEN_MARK = 0x80u; // polygon flags: triangle taken by a strip
constexpr RtPropertyId EDGE_POLYS = 772, EDGE_EDGES = 775;

// The archive callbacks, in the order of their ids below.
enum Sma {
    SMA_DEFINE_VERSION, SMA_ADD_ATTRIBUTE, SMA_WRITE_ATTRIBUTES, SMA_ELEMENT_END, SMA_SET_OBJECT, SMA_GET_USER_DATA,
    SMA_SET_USER_DATA, SMA_GET_CHILDREN, SMA_GET_ATTRIBUTE, SMA_OBJECT_WRITE, SMA_TYPE_MAP_ADD, SMA_SET_VALUE,
    SMA_COUNT
};
// Entry i is the id of enumerator i, so the two lists must change together; the ids aren't in
// numeric order. SMA_SET_VALUE, for instance, has index 11 and so takes the last entry, 0x960420.
const RtControlId SMA_IDS[SMA_COUNT] = {0x960444, 0x96042F, 0x960422, 0x960423, 0x960429, 0x960424,
                                        0x960425, 0x96042B, 0x960428, 0x960432, 0x960443, 0x960420};

struct StripState {
    RtFreeList *visits = nullptr; // 0x160003
    RtFreeList *meshes = nullptr; // 0x160008
    RtFreeList *strips = nullptr; // 0x160009
    RtFunc sma[SMA_COUNT] = {};
    // Guards the one-time lookup in fetchArchiveCallbacks; while it is false the entries of `sma`
    // are null.
    bool smaFetched = false;
    bool streamTypes = false;
    bool archiveTypes = false;
    // Cleared by RiPrimitiveTriMesh, set where a node, strip or ring can't be had, and merged into
    // that function's result. It lets the growing code simply stop, without passing a status
    // through each call.
    RtStatus error = 0; // the strip error word of the running build
};

// Null means the module isn't running. Functions that touch the free lists depend on it, either by
// testing it themselves or through a caller that has.
StripState *g = nullptr;
RtTriMesh *g_defaultMesh = nullptr; // the value handed out for primitives without the property

// Gives null both when the module is stopped and when the archive callbacks aren't fetched, so
// callers test the result before they use it.
template <class T> T sma(Sma i) { return g ? (T)g->sma[i] : nullptr; }

// Polygon and edge fields sit at byte offsets known only at run time. Copying bytes avoids any
// demand on the alignment or declared type of the block.
void *loadPtr(const void *block, RtInt32 off) {
    void *v = nullptr;
    std::memcpy(&v, (const char *)block + off, sizeof v);
    return v;
}
void storePtr(void *block, RtInt32 off, const void *v) { std::memcpy((char *)block + off, &v, sizeof v); }
RtNat32 loadNat(const void *block, RtInt32 off) {
    RtNat32 v = 0;
    std::memcpy(&v, (const char *)block + off, sizeof v);
    return v;
}
void storeNat(void *block, RtInt32 off, RtNat32 v) { std::memcpy((char *)block + off, &v, sizeof v); }

// ---- Meshes and strips ------------------------------------------------------------------------

RtTriMesh *meshNew() {
    // The new record's single reference belongs to the caller, who must store it on a primitive,
    // hand it on or release it.
    if (!g || !g->meshes) return nullptr;
    auto *m = (RtTriMesh *)RiFreeListAllocate(g->meshes);
    if (m) *m = RtTriMesh{nullptr, 1};
    return m;
}

RtTriStrip *stripNew() {
    if (!g || !g->strips) return nullptr;
    auto *s = (RtTriStrip *)RiFreeListAllocate(g->strips);
    if (s) *s = RtTriStrip{nullptr, nullptr, 0};
    return s;
}

RtStatus stripsFree(RtTriStrip *s) {
    RtStatus st = 0;
    while (s) {
        // The link has to be read before the record goes back to its free list, since its contents
        // can't be relied on after that.
        RtTriStrip *next = s->next;
        if (s->firstVertex) st |= RiVertexReferenceDestroy(nullptr, s->firstVertex, 0);
        st |= RiFreeListDeallocate(g->strips, s);
        s = next;
    }
    return st;
}

// Releases one reference; the last one frees the strips, their reference
// rings and the mesh.
RtStatus meshRelease(RtTriMesh *m) {
    if (!m || !g) return 0;
    // A count of 3 drops to 2 and the strips stay; a count of 1 goes on to free everything. The
    // count itself never reaches zero in a live record.
    if (m->references >= 2) {
        --m->references;
        return 0;
    }
    RtStatus st = stripsFree(m->firstStrip);
    st |= RiFreeListDeallocate(g->meshes, m);
    return st;
}

RtNat32 stripCount(const RtTriMesh *m) {
    RtNat32 n = 0;
    for (const RtTriStrip *s = m ? m->firstStrip : nullptr; s && n < 0xFFFFFFFFu; s = s->next) ++n;
    return n;
}

// ---- The "tri_mesh" property -------------------------------------------------------------------

// Address of the stored value, or null when the primitive's contents lack it.
unsigned char *slotOf(RtPrim *prim) {
    // The contents are checked first because a primitive lacking the property can be answered with
    // the address of g_defaultMesh. Writing through that address would change the default shared
    // by all such primitives.
    if (!prim || RiContentsFindOffset(RiPrimitiveGetContents(prim), PROP) < 0) return nullptr;
    RtData d{};
    if (RiPrimitiveGetProperty(prim, PROP, &d) != 0 || !d.u.ptr) return nullptr;
    return (unsigned char *)d.u.ptr;
}

RtTriMesh *load(RtPrim *prim) {
    unsigned char *p = slotOf(prim);
    return p ? (RtTriMesh *)loadPtr(p, 0) : nullptr;
}

// Does nothing when the primitive has no slot, and never releases what the slot held. Callers that
// replace a mesh must load and release the old one themselves, as adopt does.
void store(RtPrim *prim, RtTriMesh *m) {
    if (unsigned char *p = slotOf(prim)) storePtr(p, 0, m);
}

RtStatus propCopy(RtPrim *src, RtPrim *dst) {
    // Source and destination end up pointing to the same mesh, with one more reference counted.
    // The destination's earlier value is overwritten unreleased, so it must not own a mesh at this
    // point.
    RtTriMesh *m = load(src);
    if (m && g) ++m->references;
    else m = nullptr; // without the module the record cannot be shared safely
    store(dst, m);
    return 0;
}

RtStatus propReset(RtPrim *prim) {
    // Only the pointer is cleared; giving up a reference is the work of propDestroy and
    // meshRelease.
    store(prim, nullptr);
    return 0;
}

RtStatus propPrint(RtPrim *prim) {
    RtTriMesh *m = load(prim);
    RiDiagnosticBegin(0x10000000u, 785, MODULE);
    RiDiagnosticGenericPtr(m);
    RiDiagnosticNat32(stripCount(m));
    RiDiagnosticNat32(m ? m->references : 0u);
    return RiDiagnosticEnd();
}

RtStatus propDefault(RtPrim *, RtData *out) {
    // Set back to null on each call, because the caller receives the variable's address and could
    // have written through it earlier.
    g_defaultMesh = nullptr;
    if (!out) return RI_GEOPS_ERR_ARG;
    *out = RtData{};
    out->type = RI_TYPE_GENERICPTR;
    out->u.ptr = &g_defaultMesh;
    return 0;
}

// A mesh outlives the module's free lists only as a dangling value: once
// the module has stopped, the destroy leaves the record alone.
RtStatus propDestroy(RtPrim *prim) {
    // Reading the slot is possible even after the module has stopped, since only the pointer is
    // fetched here and the record behind it isn't touched.
    RtTriMesh *m = load(prim);
    store(prim, nullptr);
    return g ? meshRelease(m) : 0;
}

// Takes over the caller's reference to m whether or not it succeeds: with no slot to hold it, the
// mesh is released and 2 returned. Otherwise the mesh that was stored before loses the primitive's
// reference, after the new one is in place. A null m just empties the slot.
RtStatus adopt(RtPrim *prim, RtTriMesh *m) {
    if (!slotOf(prim)) {
        meshRelease(m);
        return 2;
    }
    RtTriMesh *old = load(prim);
    store(prim, m);
    if (old && old != m) return meshRelease(old);
    return 0;
}

RtStatus dataWrite(RtNat32 type, void *value, void *stream) {
    // Looked up on every call rather than kept, so a callback that has been withdrawn is noticed
    // and gives status 2.
    auto f = (decltype(&RiDataObjectWrite))RiCallBackGet(0x700004u);
    return f ? f(type, value, (RtObjectStream *)stream) : 2;
}

RtStatus dataRead(RtNat32 type, void *value, void *stream) {
    auto f = (decltype(&RiDataObjectRead))RiCallBackGet(0x700005u);
    return f ? f(type, value, (RtObjectStream *)stream) : 2;
}

RtStatus propStreamRead(RtPrim *prim, void *stream) {
    RtTriMesh *m = nullptr;
    // The reader fills in a pointer, so m arrives holding a reference of its own, which adopt then
    // passes to the primitive.
    RtStatus st = dataRead(TYPE_MESH | BY_REFERENCE, &m, stream);
    if (RI_STATUS_FAILED(st)) return st;
    return st | adopt(prim, m);
}

RtStatus propStreamWrite(RtPrim *prim, void *stream) {
    RtTriMesh *m = load(prim);
    // The call is made for a null mesh as well, because propStreamRead always reads one value
    // back. The address of the local pointer is passed, as the type is written by reference.
    return dataWrite(TYPE_MESH | BY_REFERENCE, &m, stream);
}

RtStatus propArchiveRead(RtPrim *prim, void *record) {
    auto *v = (RtArchiveValue *)record;
    if (!v || (RtNat32)v->type != TYPE_MESH) return RI_GEOPS_ERR_ARG;
    auto *m = (RtTriMesh *)v->value;
    // Marks the value as consumed before the mesh changes hands. The mesh then has one owner, and
    // eachChild skips values of type -1.
    v->type = -1;
    v->value = nullptr;
    return adopt(prim, m);
}

RtStatus propArchiveWrite(RtPrim *prim, void *parent) {
    RtTriMesh *m = load(prim);
    auto write = sma<decltype(&RiSMAObjectWrite)>(SMA_OBJECT_WRITE);
    // Tested ahead of the mesh, so a stopped archive module gives 2 even for a primitive without a
    // mesh. With the module running, a null mesh writes nothing and succeeds.
    if (!write) return 2;
    if (!m) return 0;
    return write(TYPE_MESH | BY_REFERENCE, (RcElementHandler *)parent, 0, 0, m);
}

RtStatus propertyDeclare() {
    const char *name = nullptr;
    RtPropertyId id = 0;
    if (RiPropertyEnquire(PROP, &name, nullptr, nullptr, nullptr) == 0 && name &&
        std::strcmp(name, "rigeops:tri_mesh") == 0)
        id = PROP; // declared by an earlier start of the module
    else
        id = RiPrimitiveDeclareProperty(PROP_NAME, RI_TYPE_GENERICPTR, 1);
    // The rest of the code addresses the property by the constant PROP, so a declaration that
    // yields another id can't be used.
    if (id != PROP) return RI_ERR_FAILURE;
    RtStatus st = 0;
    // The second argument picks the event that the callback serves. Statuses are collected so that
    // all the callbacks are attempted, then reduced to a single failure code.
    st |= RiPropertySetCallBack(id, 1, (RtFunc)propCopy);
    st |= RiPropertySetCallBack(id, 2, (RtFunc)propReset);
    st |= RiPropertySetCallBack(id, 3, (RtFunc)propPrint);
    st |= RiPropertySetCallBack(id, 4, (RtFunc)propDefault);
    st |= RiPropertySetCallBack(id, 5, (RtFunc)propDestroy);
    st |= RiPropertySetCallBack(id, 28, (RtFunc)propStreamRead);
    st |= RiPropertySetCallBack(id, 32, (RtFunc)propStreamWrite);
    st |= RiPropertySetCallBack(id, 36, (RtFunc)propArchiveRead);
    st |= RiPropertySetCallBack(id, 40, (RtFunc)propArchiveWrite);
    return st ? RI_ERR_FAILURE : 0;
}

// ---- The strip builder --------------------------------------------------------------------------

// Direction modes: 1 accepts direction 0 only, 2 direction 0x10 only, 4 both.
RtNat32 directionMode(RtNat32 options) {
    const bool d0 = options & RI_TRISTRIP_OPTION_DIRECTION0, d1 = options & RI_TRISTRIP_OPTION_DIRECTION1;
    if (d0 && !d1) return 1;
    if (d1 && !d0) return 2;
    return 4;
}

// The triangles a strip or fan under construction has taken, in strip
// order, in nodes of the visit free list (0x160003).
class VisitList {
public:
    VisitList() = default;
    VisitList(const VisitList &) = delete;
    VisitList &operator=(const VisitList &) = delete;
    // The nodes change owner and the source is emptied, so its destructor can't give them back a
    // second time. Copying is ruled out for the same reason.
    VisitList(VisitList &&o) noexcept : head(o.head), tail(o.tail), n(o.n) { o.forget(); }
    VisitList &operator=(VisitList &&o) noexcept {
        if (this != &o) {
            // The nodes held so far go back to the free list first; this is how best() disposes of
            // a beaten candidate.
            clear();
            head = o.head;
            tail = o.tail;
            n = o.n;
            o.forget();
        }
        return *this;
    }
    ~VisitList() { clear(); }

    // False (and the strip error word set) when no node can be had.
    bool push_back(void *t) {
        // When the allocation fails the list stays as it was, so the caller can stop growing and
        // keep what it already has.
        Node *x = node(t, nullptr);
        if (!x) return false;
        if (tail) tail->next = x;
        else head = x;
        tail = x;
        ++n;
        return true;
    }
    bool push_front(void *t) {
        Node *x = node(t, head);
        if (!x) return false;
        head = x;
        // The first node put into an empty list is its tail too; without this a later push_back
        // would overwrite `head` and lose the list.
        if (!tail) tail = x;
        ++n;
        return true;
    }
    void *front() const { return head ? head->tri : nullptr; }
    void pop_front() {
        if (!head) return;
        Node *x = head;
        head = x->next;
        // Popping the last node must clear `tail` as well, or the next push_back would link
        // through a node already returned.
        if (!head) tail = nullptr;
        --n;
        // `g` needs no test, as a list can only have nodes while the module runs. Lists must
        // therefore be gone before geopsStripsTerminate.
        RiFreeListDeallocate(g->visits, x);
    }
    size_t size() const { return n; }
    template <class F> void each(F f) const {
        for (Node *x = head; x; x = x->next) f(x->tri);
    }
    void clear() {
        while (head) pop_front();
    }

private:
    // The free list of visits is created with room for exactly two pointers, so a new field here
    // needs a larger size in geopsStripsStart.
    struct Node {
        void *tri;
        Node *next;
    };
    Node *head = nullptr, *tail = nullptr;
    size_t n = 0;

    void forget() {
        head = tail = nullptr;
        n = 0;
    }
    static Node *node(void *t, Node *next) {
        auto *x = g && g->visits ? (Node *)RiFreeListAllocate(g->visits) : nullptr;
        if (!x) {
            if (g) g->error = RI_ERR_ALLOC;
            return nullptr;
        }
        x->tri = t;
        x->next = next;
        return x;
    }
};

// Reads polygons and edges through offsets taken from one primitive's contents and grows one
// strip, or one fan, per call. The triangles taken are marked in their flag words, so later walks
// stop at them; the results come back as Run values.
struct Builder {
    RtPrim *prim = nullptr;
    RtInt32 pVrefs = -1, pNext = -1, pFlags = -1, pEdges = -1;
    RtInt32 eEdges = -1, ePolys = -1;
    RtNat32 mode = 4;

    // The offsets hold for the contents the primitive has now, so this must run after any change
    // of contents. False means that one of the fields needed is absent.
    bool init(RtPrim *p) {
        prim = p;
        RtContents *c = RiPrimitiveGetContents(p);
        pVrefs = RiContentsFindOffset(c, RI_POLY_VREFS);
        pNext = RiContentsFindOffset(c, RI_POLY_NEXT);
        pFlags = RiContentsFindOffset(c, RI_POLY_FLAGS);
        pEdges = RiContentsFindOffset(c, RI_POLY_EDGES);
        eEdges = RiContentsFindOffset(c, EDGE_EDGES);
        ePolys = RiContentsFindOffset(c, EDGE_POLYS);
        return pVrefs >= 0 && pNext >= 0 && pFlags >= 0 && pEdges >= 0 && eEdges >= 0 && ePolys >= 0;
    }

    // The three vertices of a triangle in its own order; false for a polygon
    // of any other size.
    bool corners(void *t, void *v[3]) const {
        // The polygon names the last node of its vertex ring, so the first corner is the node
        // after it.
        auto *last = (RtGeomReference *)loadPtr(t, pVrefs);
        if (!last) return false;
        RtGeomReference *r = last->next;
        for (int i = 0; i < 3; ++i, r = r->next) {
            if (!r) return false;
            v[i] = r->entity;
        }
        // After three steps a triangle is back at its first node. A quadrilateral stands on its
        // fourth node instead and is refused, though v has been filled by then.
        return r == last->next;
    }
    bool isTriangle(void *t) const {
        void *v[3];
        return corners(t, v);
    }
    bool marked(void *t) const { return loadNat(t, pFlags) & TAKEN_MARK; }
    void mark(void *t, bool on) const {
        const RtNat32 f = loadNat(t, pFlags);
        storeNat(t, pFlags, on ? (f | TAKEN_MARK) : (f & ~TAKEN_MARK));
    }
    // An edge keeps two polygon slots and two next-edge links, one per side. A polygon in neither
    // slot is reported as side 1, so callers should pass an edge that belongs to t.
    int sideIn(void *edge, void *t) const { return loadPtr(edge, ePolys) == t ? 0 : 1; }
    // Edge i of triangle t, joining its vertices i and i + 1.
    void *edgeOf(void *t, int i) const {
        // Starts at the polygon's first edge and follows the next-edge link of t's side. For i = 2
        // that is two steps; a missing link ends the walk with null.
        void *e = loadPtr(t, pEdges);
        for (int k = 0; k < i && e; ++k) e = loadPtr(e, eEdges + sideIn(e, t) * (RtInt32)sizeof(void *));
        return e;
    }
    int indexOf(void *t, void *edge) const {
        for (int i = 0; i < 3; ++i)
            if (edgeOf(t, i) == edge) return i;
        return -1;
    }
    // The triangle across an edge of t, or null at a boundary.
    void *across(void *t, void *edge) const {
        if (!edge) return nullptr;
        void *p0 = loadPtr(edge, ePolys), *p1 = loadPtr(edge, ePolys + (RtInt32)sizeof(void *));
        // An edge that doesn't list t in either slot has no far side. The test below also drops an
        // edge with t on both sides and neighbours that aren't triangles.
        void *n = p0 == t ? p1 : p1 == t ? p0 : nullptr;
        if (!n || n == t || !isTriangle(n)) return nullptr;
        return n;
    }
    void *neighbour(void *t, int i) const { return across(t, edgeOf(t, i)); }

    // A step of a strip or fan across edge from t: the neighbour, its vertex
    // off the edge, and its edge joining that vertex to `keep`; the
    // neighbour must join the walk by the same two vertex records.
    struct Step {
        void *tri = nullptr, *vertex = nullptr, *edge = nullptr;
    };
    // An empty Step ends the walk: no triangle across, one already taken, or one that doesn't meet
    // the edge in the records a and b. Either order of a and b is accepted.
    Step cross(void *t, void *edge, void *a, void *b, void *keep) const {
        Step s;
        void *n = across(t, edge);
        if (!n || marked(n)) return s;
        void *v[3];
        if (!corners(n, v)) return s;
        const int j = indexOf(n, edge);
        if (j < 0) return s;
        void *x = v[j], *y = v[(j + 1) % 3];
        if (!((x == a && y == b) || (x == b && y == a))) return s; // split vertices: the strip ends
        s.tri = n;
        // With the common edge at index j, the vertex off it is j + 2. For j = 1 the edge joins
        // corners 1 and 2, and corner (1 + 2) % 3 = 0 is the new one.
        s.vertex = v[(j + 2) % 3];
        // Of the two remaining edges, j + 1 runs from y to the new vertex and j + 2 from the new
        // vertex to x. The one touching `keep` is where the walk goes on.
        s.edge = keep == y ? edgeOf(n, (j + 1) % 3) : edgeOf(n, (j + 2) % 3);
        return s;
    }

    struct Run {
        // Kept in step with `tris`: the starting triangle brings three vertices and each later one
        // adds one, so there are always two more vertices than triangles. Both are empty if the
        // first node can't be had.
        std::deque<void *> verts;
        VisitList tris;
        // False when the starting triangle's vertices run in its own order from an even place in
        // the strip. Each triangle added or removed at the front moves that place by one and so
        // flips it.
        bool odd = false;
        RtNat32 flags = 0;
        RtNat32 count() const { return (RtNat32)tris.size(); }
    };

    // Grows one strip from t through backward edge index ia and forward
    // edge index ib; its triangles stay marked.
    Run grow(void *t, int ia, int ib) const {
        Run r;
        void *v[3];
        corners(t, v);
        // The empty run returned here gives ringOf nothing to link, and build then stops with an
        // allocation error.
        if (!r.tris.push_back(t)) return r;
        mark(t, true);
        // Finds the corner where the backward and forward edges meet. The corner off the forward
        // edge goes first, the shared one second, and the last index follows from 0 + 1 + 2 = 3.
        // With ia = 0 and ib = 1 the order is 0, 1, 2 and `odd` is false; with ia = 1 and ib = 0
        // it is 2, 1, 0 and `odd` is true.
        const int shared = ib == (ia + 1) % 3 ? ib : ia;
        const int offB = (ib + 2) % 3;
        const int third = 3 - shared - offB;
        r.verts = {v[offB], v[shared], v[third]};
        r.odd = ib != (ia + 1) % 3;
        // Forward.
        void *cur = t, *edge = edgeOf(t, ib);
        for (;;) {
            void *p = r.verts[r.verts.size() - 2], *q = r.verts.back();
            // The strip's last two vertices lie on the edge being crossed. Keeping the newer one,
            // q, makes the next edge join q to the vertex added, which are then the last two
            // again.
            Step s = cross(cur, edge, p, q, q);
            // The node is obtained before the mark and the vertex, so a failed allocation leaves
            // triangles, marks and vertices in agreement.
            if (!s.tri || !r.tris.push_back(s.tri)) break;
            mark(s.tri, true);
            r.verts.push_back(s.vertex);
            cur = s.tri;
            edge = s.edge;
        }
        // Backward.
        cur = t;
        edge = edgeOf(t, ia);
        for (;;) {
            void *q = r.verts[0], *p = r.verts[1];
            // The mirror of the forward walk: the first two vertices lie on the edge, and the
            // outermost one is kept.
            Step s = cross(cur, edge, q, p, q);
            if (!s.tri || !r.tris.push_front(s.tri)) break;
            mark(s.tri, true);
            r.verts.push_front(s.vertex);
            r.odd = !r.odd;
            cur = s.tri;
            edge = s.edge;
        }
        // Direction.
        if ((mode == 1 && r.odd) || (mode == 2 && !r.odd)) {
            if (r.tris.size() == 1) {
                // Dropping the only triangle would leave nothing, so its vertices are reversed
                // instead: 2, 1, 0 becomes 0, 1, 2.
                std::swap(r.verts[0], r.verts[2]);
            } else {
                // Without its first vertex the strip starts one triangle later, which flips the
                // direction. From a, b, c, d the triangle a, b, c is given back unmarked for a
                // later strip, and b, c, d remains.
                r.verts.pop_front();
                mark(r.tris.front(), false);
                r.tris.pop_front();
            }
            r.odd = !r.odd;
        }
        r.flags = RI_TRISTRIP_STRIP | (r.odd ? RI_TRISTRIP_DIRECTION : 0u);
        return r;
    }

    void unmark(const Run &r) const {
        r.tris.each([&](void *t) { mark(t, false); });
    }
    void remark(const Run &r) const {
        r.tris.each([&](void *t) { mark(t, true); });
    }

    enum { W = 0, E = 1, F = 2 };

    Run best(void *t) const {
        // Chooses between the two orders of each edge pair handed to `add`; grow receives the
        // first index as the backward edge and the second as the forward one.
        const bool h = mode == 1 || mode == 4;
        // Only the presence of a neighbouring triangle counts here; whether it is already taken
        // shows in the length of the trial strip.
        const bool nw = neighbour(t, W), ne = neighbour(t, E), nf = neighbour(t, F);
        int pairs[3][2];
        int n = 0;
        auto add = [&](bool hh, int a1, int b1, int a2, int b2) {
            pairs[n][0] = hh ? a1 : a2;
            pairs[n][1] = hh ? b1 : b2;
            ++n;
        };
        if ((nw && (ne || nf)) || (ne && nf)) {
            add(h, W, E, E, W);
            add(h, E, F, F, E);
            add(h, F, W, W, F);
        } else if (nw) {
            add(h, F, W, W, F);
            add(h, W, E, E, W);
        } else if (ne) {
            add(h, W, E, E, W);
            add(h, E, F, F, E);
        } else {
            add(h, F, E, E, F);
            add(h, F, W, W, F);
        }
        Run winner;
        for (int i = 0; i < n; ++i) {
            Run c = grow(t, pairs[i][0], pairs[i][1]);
            // A trial's marks are lifted before the next one starts, so that all candidates
            // compete for the same free triangles.
            unmark(c);
            // On equal length the later candidate wins, so the order of the pairs above affects
            // the result.
            if (i == 0 || c.count() >= winner.count()) winner = std::move(c);
        }
        // The winner's marks were lifted along with the others and must be set again, or the next
        // triangles of the pass would take them a second time.
        remark(winner);
        return winner;
    }

    // Grows once, along a pair of edges chosen from the two neighbours' presence and marks, where
    // best() compares several trials. The strip can be shorter, but no work is thrown away.
    Run fast(void *t) const {
        const bool F_ = mode == 1 || mode == 4;
        void *nw = neighbour(t, W), *ne = neighbour(t, E);
        int a, b;
        // Must come first: it settles the case of nw without ne, so the branches below can read
        // the mark of ne without a null test.
        if (nw && !ne) {
            a = F_ ? W : F;
            b = F_ ? F : W;
        } else if (nw && !marked(nw) && marked(ne)) {
            a = F_ ? F : W;
            b = F_ ? W : F;
        } else if (nw && !marked(nw) && !marked(ne)) {
            a = F_ ? E : W;
            b = F_ ? W : E;
        } else { // N(w) marked with N(e) present, or N(w) absent
            a = F_ ? F : E;
            b = F_ ? E : F;
        }
        return grow(t, a, b);
    }

    // Turns around one corner in both directions. The direction mode isn't consulted, and the
    // flags carry no direction bit.
    Run fan(void *t) const {
        void *nw = neighbour(t, W), *ne = neighbour(t, E);
        int centre; // the vertex shared by the pair of edges
        if (nw && !ne) centre = 0;                              // {w, f}
        else if (nw && ne && !marked(nw) && !marked(ne)) centre = 1; // {w, e}
        else if (nw && !marked(nw) && ne && marked(ne)) centre = 0;  // {w, f}
        else centre = 2;                                        // {e, f}
        void *v[3];
        corners(t, v);
        Run r;
        if (!r.tris.push_back(t)) return r;
        mark(t, true);
        void *c = v[centre];
        // The centre stays first and the rim follows in the triangle's own order. For centre 1
        // that gives corners 1, 2, 0, with edge 0 ending at the centre and edge 1 starting there.
        r.verts = {c, v[(centre + 1) % 3], v[(centre + 2) % 3]};
        // First across the edge that ends at the centre, appending.
        void *cur = t, *edge = edgeOf(t, (centre + 2) % 3);
        for (;;) {
            // The centre is passed as `keep`, so each next edge also runs from it to the newest
            // rim vertex. When the triangles close around the centre, the walk meets a marked one
            // and stops.
            Step s = cross(cur, edge, r.verts.back(), c, c);
            if (!s.tri || !r.tris.push_back(s.tri)) break;
            mark(s.tri, true);
            r.verts.push_back(s.vertex);
            cur = s.tri;
            edge = s.edge;
        }
        // Then across the edge that starts at the centre, inserting after it.
        cur = t;
        edge = edgeOf(t, centre);
        for (;;) {
            Step s = cross(cur, edge, c, r.verts[1], c);
            if (!s.tri || !r.tris.push_front(s.tri)) break;
            mark(s.tri, true);
            // Goes in right after the centre, which must remain the first vertex of a fan.
            r.verts.insert(r.verts.begin() + 1, s.vertex);
            cur = s.tri;
            edge = s.edge;
        }
        r.flags = RI_TRISTRIP_FAN;
        return r;
    }
};

// A closed ring of references to the run's vertices, named by its first node.
RtGeomReference *ringOf(const std::deque<void *> &verts) {
    std::vector<RtGeomReference *> nodes;
    nodes.reserve(verts.size());
    for (void *v : verts) {
        RtGeomReference *n = RiVertexReferenceCreate(v);
        if (!n) {
            // The nodes aren't linked to one another yet, so each is destroyed by itself.
            for (RtGeomReference *x : nodes) RiVertexReferenceDestroy(nullptr, x, 0);
            return nullptr;
        }
        nodes.push_back(n);
    }
    // The remainder closes the ring: of three nodes, the last gets (2 + 1) % 3 = 0 and points to
    // the first. A single node would point to itself.
    for (size_t i = 0; i < nodes.size(); ++i) nodes[i]->next = nodes[(i + 1) % nodes.size()];
    return nodes.empty() ? nullptr : nodes[0];
}

RtStatus build(RtPrim *prim, RtTriMesh *mesh, RtNat32 options, RtBoolean fastStrips) {
    Builder b;
    if (!b.init(prim)) return RI_ERR_FAILURE;
    b.mode = directionMode(options);
    const bool strips = options & RI_TRISTRIP_OPTION_STRIPS;
    RtData d{};
    // A primitive without polygons isn't an error; its mesh simply stays empty.
    if (RiPrimitiveGetProperty(prim, RI_PROP_POLYS, &d) != 0 || !d.u.ptr) return 0;
    void *first = loadPtr(d.u.ptr, 0);
    // Gathered up front so the passes and the final clearing run over the same list. The walk
    // accepts both a chain ending in null and a ring that returns to its first polygon.
    std::vector<void *> polys;
    for (void *p = first; p;) {
        polys.push_back(p);
        p = loadPtr(p, b.pNext);
        if (p == first) break;
    }
    // A strip that gives its first triangle back for its direction may give
    // back one the walk has passed: further passes pick those up. Every
    // strip keeps at least one triangle, so the passes end.
    for (bool more = true; more && !g->error;) {
        more = false;
        for (void *p : polys) {
            if (g->error) break;
            if (b.marked(p) || !b.isTriangle(p)) continue;
            more = true;
            // Without the strips option the result is fans, and the choice between fast and best
            // no longer matters.
            Builder::Run r = !strips ? b.fan(p) : fastStrips ? b.fast(p) : b.best(p);
            RtTriStrip *s = stripNew();
            RtGeomReference *ring = s ? ringOf(r.verts) : nullptr;
            if (!s || !ring) {
                // A strip without a ring isn't linked into the mesh, so it has to be returned
                // here.
                if (s) RiFreeListDeallocate(g->strips, s);
                g->error = RI_ERR_ALLOC;
                break;
            }
            s->firstVertex = ring;
            s->flags = r.flags;
            // Put in front of the list, so the strips end up in the reverse of the order they were
            // built.
            s->next = mesh->firstStrip;
            mesh->firstStrip = s;
        }
    }
    // Reached after an error too, so marks don't stay behind in the polygon flags. The status of 0
    // doesn't cover such errors; the caller adds the error word.
    for (void *p : polys) b.mark(p, false);
    return 0;
}

// ---- Object streams ---------------------------------------------------------------------------

void *streamMeshCreate(size_t) {
    // Records of a stream must come from the module's own free list, because meshRelease gives
    // them back there.
    RtTriMesh *m = meshNew();
    return m;
}

void *streamStripCreate(size_t) { return stripNew(); }

RtStatus streamMeshWrite(void *value, RtObjectStream *stream) {
    auto *m = (RtTriMesh *)value;
    if (!m) return RI_GEOPS_ERR_ARG;
    // The reference count isn't written; it describes holders in memory, and streamMeshRead starts
    // again from 1.
    return dataWrite(TYPE_STRIP | BY_REFERENCE, &m->firstStrip, stream);
}

RtStatus streamMeshRead(void *object, RtObjectStream *stream) {
    auto *m = (RtTriMesh *)object;
    if (!m) return RI_GEOPS_ERR_ARG;
    m->firstStrip = nullptr;
    m->references = 1;
    return dataRead(TYPE_STRIP | BY_REFERENCE, &m->firstStrip, stream);
}

RtStatus streamStripWrite(void *value, RtObjectStream *stream) {
    auto *s = (RtTriStrip *)value;
    if (!s) return RI_GEOPS_ERR_ARG;
    RtStatus st = dataWrite(DOT_VREFS | BY_REFERENCE, &s->firstVertex, stream);
    // Each strip writes its successor, so the mesh only has to write the first one. The order of
    // ring, next and flags must match streamStripRead.
    st |= dataWrite(TYPE_STRIP | BY_REFERENCE, &s->next, stream);
    st |= dataWrite(RI_DOT_NAT32, &s->flags, stream);
    return st;
}

RtStatus streamStripRead(void *object, RtObjectStream *stream) {
    auto *s = (RtTriStrip *)object;
    if (!s) return RI_GEOPS_ERR_ARG;
    *s = RtTriStrip{nullptr, nullptr, 0};
    // The nodes the reader makes belong to the primitive being read (it frees
    // those its polygons do not hold): the strip keeps a copy of its own.
    RtGeomReference *read = nullptr;
    RtStatus st = dataRead(DOT_VREFS | BY_REFERENCE, &read, stream);
    if (RI_STATUS_FAILED(st)) return st;
    if (read) {
        std::deque<void *> verts;
        RtGeomReference *n = read;
        do {
            verts.push_back(n->entity);
            n = n->next;
        } while (n && n != read && verts.size() < (1u << 28));
        s->firstVertex = ringOf(verts);
        if (!s->firstVertex) return RI_ERR_ALLOC;
    }
    st |= dataRead(TYPE_STRIP | BY_REFERENCE, &s->next, stream);
    if (RI_STATUS_FAILED(st)) return st;
    return st | dataRead(RI_DOT_NAT32, &s->flags, stream);
}

// A mesh shared by several primitives is one object of the stream: each
// holder read back takes a reference of its own, and the stream gives back
// the ones it kept while reading.
void *streamMeshReference(void *object) {
    // Counts the further holder, who later gives the reference back through meshRelease.
    if (auto *m = (RtTriMesh *)object) ++m->references;
    return object;
}

void streamMeshDestroy(void *object) { meshRelease((RtTriMesh *)object); }

RtStatus registerStreamTypes() {
    auto declare = (RtObjectDeclareFunc)RiCallBackGet(0x950006u);
    auto setFunc = (RtObjectSetFuncFunc)RiCallBackGet(0x950009u);
    if (!declare) return 2;
    RtStatus st = declare(TYPE_MESH, 1, streamMeshWrite, streamMeshRead, streamMeshCreate, nullptr);
    st |= declare(TYPE_STRIP, 1, streamStripWrite, streamStripRead, streamStripCreate, nullptr);
    // Only meshes get these functions, since they are what several holders can share; the
    // functions are attached once both types have been declared.
    if (setFunc && !RI_STATUS_FAILED(st)) {
        st |= setFunc(TYPE_MESH, RI_OBJECT_FUNC_REFERENCE, (RtFunc)streamMeshReference);
        st |= setFunc(TYPE_MESH, RI_OBJECT_FUNC_DESTROY, (RtFunc)streamMeshDestroy);
    }
    return st;
}

// ---- Archives ---------------------------------------------------------------------------------

// Hands each unconsumed child value of group 0 to fn until it answers false.
template <class Fn> void eachChild(RtArchiveElement *e, Fn fn) {
    auto children = sma<decltype(&RiSMAElementGetChildren)>(SMA_GET_CHILDREN);
    // The children form a ring named by its last node, so the walk begins one after it and ends
    // once `last` itself has been handed over.
    RtGenericReference *last = children ? children(e) : nullptr;
    if (!last) return;
    RtGenericReference *n = last;
    do {
        n = n->next;
        auto *v = (RtArchiveValue *)n->datum;
        if (v && v->type != -1 && v->group == 0 && !fn(v)) return;
    } while (n != last);
}

// Tells the archive that the value's object now has another owner; eachChild passes over it from
// then on.
void take(RtArchiveValue *v) {
    v->type = -1;
    v->value = nullptr;
}

RtStatus archiveMeshRead(RtArchiveElement *e, RtStatus flags) {
    // Reading has already failed elsewhere, so the status is passed on and nothing is created.
    if (flags & 0x2u) return flags;
    RtTriMesh *m = meshNew();
    if (!m) return RI_ERR_ALLOC;
    bool found = false;
    eachChild(e, [&](RtArchiveValue *v) {
        if ((RtNat32)v->type != TYPE_STRIP) return true;
        // One strip child is enough, because the others hang from it through their `next` links.
        m->firstStrip = (RtTriStrip *)v->value;
        take(v);
        found = true;
        return false;
    });
    if (!found) {
        // Nothing has been attached to the mesh yet, so the bare record can go straight back.
        RiFreeListDeallocate(g->meshes, m);
        return 2;
    }
    auto setObject = sma<decltype(&RiSMAElementSetObject)>(SMA_SET_OBJECT);
    RtStatus st = setObject ? setObject(e, m) : 2;
    // By now the strips have been taken from their archive value, so the mesh must release them
    // along with itself.
    if (RI_STATUS_FAILED(st)) meshRelease(m);
    return st;
}

RtStatus archiveMeshWrite(RcElementHandler *w, void *object, RcTagAttributes *table) {
    auto *m = (RtTriMesh *)object;
    auto writeAttributes = sma<decltype(&RiSMAElementWriteAttributes)>(SMA_WRITE_ATTRIBUTES);
    auto objectWrite = sma<decltype(&RiSMAObjectWrite)>(SMA_OBJECT_WRITE);
    auto end = sma<decltype(&RiSMAElementWriteEnd)>(SMA_ELEMENT_END);
    if (!m) return RI_GEOPS_ERR_ARG;
    if (!writeAttributes || !objectWrite) return 2;
    RtStatus st = writeAttributes(w, TYPE_MESH, table);
    if (m->firstStrip) st |= objectWrite(TYPE_STRIP | BY_REFERENCE, w, 0, 0, m->firstStrip);
    if (end) st |= end(w, TYPE_MESH);
    return st;
}

RtStatus archiveStripCreate(RtArchiveElement *e) {
    RtTriStrip *s = stripNew();
    if (!s) return RI_ERR_ALLOC;
    auto setUser = sma<decltype(&RiSMAElementSetUserData)>(SMA_SET_USER_DATA);
    auto setObject = sma<decltype(&RiSMAElementSetObject)>(SMA_SET_OBJECT);
    // Stored twice: as user data, where archiveStripRead finds the record again, and as the
    // element's object, which the parent element receives.
    RtStatus st = setUser ? setUser(e, s) : 2;
    if (!RI_STATUS_FAILED(st)) st |= setObject ? setObject(e, s) : 2;
    if (RI_STATUS_FAILED(st)) RiFreeListDeallocate(g->strips, s);
    return st;
}

RtStatus archiveStripRead(RtArchiveElement *e, RtStatus flags) {
    if (flags & 0x2u) return flags;
    auto getUser = sma<decltype(&RiSMAElementGetUserData)>(SMA_GET_USER_DATA);
    auto getAttribute = sma<decltype(&RiSMAElementGetAttribute)>(SMA_GET_ATTRIBUTE);
    auto *s = getUser ? (RtTriStrip *)getUser(e) : nullptr;
    if (!s) return 2;
    // The flag word is required; without attribute 1 the strip is refused.
    RtData *word = getAttribute ? getAttribute(e, 1, 1) : nullptr;
    if (!word) return 2;
    s->flags = word->u.n32;
    eachChild(e, [&](RtArchiveValue *v) {
        // Only the first ring and the first successor are taken. Unlike the stream reader, this
        // keeps the ring it is given and makes no copy, since take() transfers it.
        if ((RtNat32)v->type == TAG_VREF && !s->firstVertex) {
            s->firstVertex = (RtGeomReference *)v->value;
            take(v);
        } else if ((RtNat32)v->type == TYPE_STRIP && !s->next) {
            s->next = (RtTriStrip *)v->value;
            take(v);
        }
        return true;
    });
    return 0;
}

RtStatus archiveStripWrite(RcElementHandler *w, void *object, RcTagAttributes *table) {
    auto *s = (RtTriStrip *)object;
    auto setValue = sma<decltype(&RiSMAAttributesSetValue)>(SMA_SET_VALUE);
    auto writeAttributes = sma<decltype(&RiSMAElementWriteAttributes)>(SMA_WRITE_ATTRIBUTES);
    auto objectWrite = sma<decltype(&RiSMAObjectWrite)>(SMA_OBJECT_WRITE);
    auto end = sma<decltype(&RiSMAElementWriteEnd)>(SMA_ELEMENT_END);
    if (!s) return RI_GEOPS_ERR_ARG;
    if (!setValue || !writeAttributes || !objectWrite) return 2;
    RtData flags{};
    flags.type = RI_TYPE_NAT32;
    flags.u.n32 = s->flags;
    // The flags must be in the table before it is written in the next step.
    RtStatus st = setValue(table, 1, &flags, 0);
    st |= writeAttributes(w, TYPE_STRIP, table);
    if (s->firstVertex) st |= objectWrite(TAG_VREF | BY_REFERENCE, w, 0, 0, s->firstVertex);
    // The successor is written inside this element, so the strips of a mesh nest in one another,
    // just as archiveStripRead expects.
    if (s->next) st |= objectWrite(TYPE_STRIP | BY_REFERENCE, w, 0, 0, s->next);
    if (end) st |= end(w, TYPE_STRIP);
    return st;
}

// A mesh named again in the archive (a second holder) is handed out with a
// reference of its own, given back through the destroy callback when the
// value is not taken.
void *archiveMeshReference(RtArchiveValue *v) {
    auto *m = v ? (RtTriMesh *)v->value : nullptr;
    if (m) ++m->references;
    return m;
}

// The destroy callbacks free only the record (a shared mesh loses one
// reference).
void archiveMeshDestroy(RtArchiveValue *v) {
    auto *m = v ? (RtTriMesh *)v->value : nullptr;
    if (m && g) {
        // One holder fewer while others remain; with the last one the record goes back to its
        // list.
        if (m->references >= 2) --m->references;
        else RiFreeListDeallocate(g->meshes, m);
    }
    if (v) v->value = nullptr;
}

void archiveStripDestroy(RtArchiveValue *v) {
    if (v && v->value && g) RiFreeListDeallocate(g->strips, v->value);
    if (v) v->value = nullptr;
}

RtStatus registerArchiveTypes() {
    auto define = sma<decltype(&RiSMAObjectTypeDefineVersion)>(SMA_DEFINE_VERSION);
    auto addAttribute = sma<decltype(&RiSMAObjectTypeAddAttribute)>(SMA_ADD_ATTRIBUTE);
    auto mapAdd = sma<decltype(&RiSMATypeMapAdd)>(SMA_TYPE_MAP_ADD);
    if (!define || !addAttribute || !mapAdd) return 2;
    // Meshes have no create callback, as archiveMeshRead makes the record once its children are
    // known. Strips are made by archiveStripCreate before they are read.
    RcTagIntBase *mesh = define(TYPE_MESH, "TriMesh", ARCHIVE_VERSION, nullptr, archiveMeshRead, archiveMeshWrite,
                                archiveMeshDestroy, archiveMeshReference, nullptr, nullptr);
    RcTagIntBase *strip = define(TYPE_STRIP, "TriStrip", ARCHIVE_VERSION, archiveStripCreate, archiveStripRead,
                                 archiveStripWrite, archiveStripDestroy, nullptr, nullptr, nullptr);
    if (!mesh || !strip) return 2;
    RtStatus st = addAttribute(strip, 1, "flags", RI_TYPE_NAT32);
    st |= mapAdd((RtInt32)TYPE_MESH, TYPE_MESH);
    st |= mapAdd((RtInt32)TYPE_STRIP, TYPE_STRIP);
    return st;
}

// Fetches the archive callbacks while the archive module runs and forgets
// them while it does not.
void fetchArchiveCallbacks() {
    // A result of zero means that the module is running.
    if (RiModuleIsInitialised(MODULE_ARCHIVE, 0) == 0) {
        if (!g->smaFetched)
            for (int i = 0; i < SMA_COUNT; ++i) g->sma[i] = RiCallBackGet(SMA_IDS[i]);
        g->smaFetched = true;
    } else if (g->smaFetched) {
        // Pointers into a stopped module must not be called, and null entries make sma() report
        // them as absent.
        for (RtFunc &f : g->sma) f = nullptr;
        g->smaFetched = false;
    }
}

} // namespace

// ---- Module hooks ---------------------------------------------------------------------------

RtStatus geopsStripsStart() {
    if (g) return RI_GEOPS_ERR_ARG;
    g = (StripState *)RiAllocate(sizeof(StripState));
    if (!g) return RI_ERR_ALLOC;
    // RiAllocate gives raw memory, so the members' initial values have to be set by constructing
    // in place. geopsStripsTerminate reverses this with an explicit destructor call and
    // RiDeallocate.
    new (g) StripState();
    RtStatus st = propertyDeclare();
    g->visits = RiFreeListCreate(0x160003u, 2 * sizeof(void *));
    g->meshes = RiFreeListCreate(0x160008u, sizeof(RtTriMesh));
    g->strips = RiFreeListCreate(0x160009u, sizeof(RtTriStrip));
    // The state is kept after a failed start, so geopsStripsTerminate can still free whatever
    // lists were made.
    if (!g->visits || !g->meshes || !g->strips) st |= RI_ERR_ALLOC;
    fetchArchiveCallbacks();
    return st;
}

RtStatus geopsStripsUpdate() {
    if (!g) return 0;
    fetchArchiveCallbacks();
    RtStatus st = 0;
    // Registration waits here until the other module is seen running. The flag is set whatever the
    // outcome, so each set of types is registered at most once per start.
    if (!g->streamTypes && RiModuleIsInitialised(MODULE_OBJIO, 0) == 0) {
        st |= registerStreamTypes();
        g->streamTypes = true;
    }
    if (!g->archiveTypes && g->smaFetched) {
        st |= registerArchiveTypes();
        g->archiveTypes = true;
    }
    return st;
}

RtStatus geopsStripsTerminate() {
    if (!g) return 0;
    RtStatus st = 0;
    for (RtFreeList *l : {g->visits, g->meshes, g->strips})
        if (l) st |= RiFreeListDestroy(l);
    g->~StripState();
    RiDeallocate(g);
    // From here on propDestroy sees a stopped module and leaves mesh records alone.
    g = nullptr;
    return st;
}

// ---- Public functions -----------------------------------------------------------------------

extern "C" {

RtStatus RiPrimitiveTriMesh(RtPrim *prim) {
    if (!prim) return 0;
    GeometryOperatorsState *s = geopsState();
    // Both the operators' shared state, which holds the options, and this file's own state are
    // needed.
    if (!s || !g) return RI_NOT_STARTED;
    const RtNat32 options = s->stripOptions;
    const RtBoolean fastStrips = s->stripFast;
    g->error = 0;
    const RtNat32 type = RiPrimitiveGetFlags(prim) & RI_PRIM_TYPE_MASK;
    // For any other primitive type the call succeeds and leaves an existing mesh in place.
    if (type != 3 && type != 4) return 0;
    // The previous mesh goes first.
    RtData d{};
    RtStatus st = RiPrimitiveGetProperty(prim, PROP, &d);
    if (st) return st;
    if (RtTriMesh *old = load(prim)) {
        // The slot is emptied before the release, so a failure on the way out doesn't leave the
        // primitive pointing to a freed mesh.
        store(prim, nullptr);
        st = meshRelease(old);
        if (st) return st;
    }
    // The contents the builder walks: polygon and edge links, edges rebuilt.
    static const RtPropertyId IDS[] = {PROP,        RI_POLY_FLAGS, RI_POLY_EDGES, EDGE_EDGES,  EDGE_POLYS,
                                       RI_EDGE_VREFS, RI_EDGE_FLAGS, RI_EDGE_NEXT, RI_PROP_EDGES, RI_VERT_SCREEN};
    // Adds the fields needed to those the primitive already has. If nothing was missing and the
    // same contents come back, they aren't set again.
    RtContents *c = RiContentsUnion(RiPrimitiveGetContents(prim), sizeof IDS / sizeof IDS[0], IDS);
    if (!c) return RI_ERR_FAILURE;
    if (c != RiPrimitiveGetContents(prim) && (st = RiPrimitiveSetContents(prim, c)) != 0) return st;
    RtTriMesh *mesh = meshNew();
    if (!mesh) return RI_ERR_ALLOC;
    // Stored before the build, so the primitive owns the mesh on every later return. After a
    // failure it keeps the strips finished so far.
    store(prim, mesh);
    if ((st = RiPrimitiveResetProperty(prim, RI_PROP_EDGES)) != 0) return st;
    st = build(prim, mesh, options, fastStrips);
    // build() reports allocation failures only through the error word, so both must be combined.
    return st | g->error;
}

RtTriStrip *RiTriMeshGetTriStrip(RtTriMesh *mesh) { return mesh ? mesh->firstStrip : nullptr; }
RtGeomReference *RiTriStripGetFirstVertex(RtTriStrip *strip) { return strip ? strip->firstVertex : nullptr; }
RtTriStrip *RiTriStripGetNext(RtTriStrip *strip) { return strip ? strip->next : nullptr; }
RtNat32 RiTriStripGetFlags(RtTriStrip *strip) { return strip ? strip->flags : 0u; }
// Gives the direction bit itself, 0 or 0x10, rather than 0 or 1. Fans built here give 0.
RtNat32 RiTriStripGetPolygonDirection(RtTriStrip *strip) { return strip ? strip->flags & RI_TRISTRIP_DIRECTION : 0u; }

} // extern "C"
