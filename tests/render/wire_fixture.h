// A running kernel with the driver, view, geometry, transform, polygons and
// wireframe modules started, a recording driver made current, a 64 x 64
// perspective view looking down on the origin, and builders of small scenes
// for the wireframe renderer's tests.
#ifndef QUARN_TESTS_WIRE_FIXTURE_H
#define QUARN_TESTS_WIRE_FIXTURE_H

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "querydriver.h"
#include "kernel/kernel_fixture.h"
#include "quarn/ridriver.h"
#include "quarn/rigeom.h"
#include "quarn/ripoly.h"
#include "quarn/rirenwir.h"
#include "quarn/rishaddb.h"
#include "quarn/risysref.h"
#include "quarn/riview.h"
#include "quarn/rixform.h"

using WirePos = std::array<double, 3>;

// One operation the recording driver received.
struct WireCall {
    enum Kind { TYPE, BEGIN, END, LINE_BEGIN, LINE_END, SEGMENT, GEOMETRY, INTERRUPT } kind;
    std::array<RtInt32, 4> window{};          // BEGIN: the image window; TYPE: [0] the type
    RtNat32 flags = 0;                         // SEGMENT
    RtInt32 count = 0;                         // SEGMENT
    std::array<std::array<double, 4>, 2> ends{}; // SEGMENT: the two screen points
    void *prim = nullptr;                      // GEOMETRY
};

// The recording driver: every call of the operations the wireframe renderer
// uses is logged; the interrupt check answers 0 until a set number of checks
// has passed.
struct WireDriver : quarntest::QueryDriver<WireDriver> {
    static constexpr const char *NAME = "wiretest";
    static constexpr RtNat32 MODULE_ID = 230;
    // The list is a function-local static, so the static callbacks and the tests share one log
    // through the returned reference. Entries build up over successive renders until reset()
    // clears them.
    static std::vector<WireCall> &log() {
        static std::vector<WireCall> calls;
        return calls;
    }
    // The interrupt check answers non-zero from this check on (0-based);
    // negative: never.
    static long &interruptAt() {
        static long at = -1;
        return at;
    }
    // Interrupt checks are counted here and not logged, so they do not disturb tests that compare
    // the whole sequence of kinds.
    static long &checks() {
        static long n = 0;
        return n;
    }
    // All three pieces of shared state go back together: a check count left over from an earlier
    // render would shift the position at which interruptAt() takes effect.
    static void reset() {
        log().clear();
        interruptAt() = -1;
        checks() = 0;
    }

    // Answers both the display begin and the display end code. It logs nothing, so the log of an
    // empty image starts with TYPE and ends with END.
    static RtStatus displayBegin() { return 0; }
    static RtStatus imageType(RtInt32 t) {
        WireCall c{WireCall::TYPE};
        c.window[0] = t;
        log().push_back(c);
        return 0;
    }
    // The bounds arrive as both x values, then both y values, and are inclusive: the full image is
    // logged as {0, 63, 0, 63}.
    static RtStatus imageBegin(RtInt32 x0, RtInt32 x1, RtInt32 y0, RtInt32 y1) {
        WireCall c{WireCall::BEGIN};
        c.window = {x0, x1, y0, y1};
        log().push_back(c);
        return 0;
    }
    static RtStatus imageEnd() {
        log().push_back(WireCall{WireCall::END});
        return 0;
    }
    static RtStatus lineBegin(void *) {
        log().push_back(WireCall{WireCall::LINE_BEGIN});
        return 0;
    }
    static RtStatus lineEnd() {
        log().push_back(WireCall{WireCall::LINE_END});
        return 0;
    }
    // The count before the increment is compared. With interruptAt() at 1, the first check sees 0
    // and answers 0; the second sees 1 and answers 64, as do later ones. The test for a negative
    // setting must stay, since every count is greater than -1.
    static RtStatus checkInterrupt() {
        const long n = checks()++;
        return interruptAt() >= 0 && n >= interruptAt() ? 64 : 0;
    }
    // Only the pointer is recorded, for comparison by identity with the primitive a test built.
    static RtStatus primGeometry(void *prim) {
        WireCall c{WireCall::GEOMETRY};
        c.prim = prim;
        log().push_back(c);
        return 0;
    }
    static RtStatus imagePrimitive(RtNat32 flags, RtInt32 count, void *data) {
        WireCall c{WireCall::SEGMENT};
        c.flags = flags;
        c.count = count;
        // The points are read only for a call of the expected form: bit 4 set (as in 0x404), data
        // present and two points. Other calls are still logged, but their ends stay all zero and
        // cannot be divided by w.
        if ((flags & 4) && data && count == 2) {
            // Element 1 of the data array leads to an array of point pointers, each to four
            // homogeneous doubles. The values are copied, so the log does not depend on the
            // caller's buffers after the call.
            const double *const *pts = (const double *const *)((void **)data)[1];
            for (int i = 0; i < 2; ++i)
                for (int k = 0; k < 4; ++k) c.ends[i][k] = pts[i][k];
        }
        log().push_back(c);
        return 0;
    }
    // The cast to RtFunc drops each operation's signature, so the compiler cannot check that a
    // callback's parameters match its code. Codes without an entry answer null.
    static RtFunc function(RtNat32 code) {
        switch (code) {
        case RI_DRIVER_DISPLAY_BEGIN: return (RtFunc)displayBegin;
        case RI_DRIVER_DISPLAY_END: return (RtFunc)displayBegin;
        case RI_DRIVER_IMAGE_TYPE: return (RtFunc)imageType;
        case RI_DRIVER_IMAGE_BEGIN: return (RtFunc)imageBegin;
        case RI_DRIVER_IMAGE_END: return (RtFunc)imageEnd;
        case RI_DRIVER_RESERVED_5: return (RtFunc)lineBegin;
        case RI_DRIVER_PATH_END: return (RtFunc)lineEnd;
        case RI_DRIVER_CHECK_INTERRUPT: return (RtFunc)checkInterrupt;
        case RI_DRIVER_PRIM_GEOMETRY: return (RtFunc)primGeometry;
        case RI_DRIVER_IMAGE_PRIMITIVE: return (RtFunc)imagePrimitive;
        default: return nullptr;
        }
    }
};

// SetUp builds the kernel, driver and view once for each test. A test then makes primitives with
// the builders, passes them to setScene(), calls render() and reads the driver's log through
// calls() or kinds(). Primitives made by the builders are recorded here, so tests do not destroy
// them.
class WireTest : public KernelTest {
protected:
    static constexpr int SIZE = 64;

    void SetUp() override {
        KernelTest::SetUp();
        WireDriver::reset();
        ASSERT_EQ(RiInstallModule(RiEntryDriver), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryShaderDatabase), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryView), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryGeometry), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryTransforms), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryPolygons), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryWireframe), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        driver = RiDriverCreate(WireDriver::query);
        // If creation fails, the last captured diagnostic is added to the message, or nothing when
        // none was captured.
        ASSERT_NE(driver, nullptr) << (capturedDiagnostics().empty() ? "" : capturedDiagnostics().back().line);
        ASSERT_EQ(RiDriverSet(driver), 0u);
        // The expected projections in the tests assume this camera. At z = 0 the view reaches 10 *
        // tan(22.5 degrees), about 4.14, to each side, so x = 1 lands at about 0.621 across the
        // image. A change here must be matched there.
        const RtPoint from = {0, 0, 10}, to = {0, 0, 0};
        const RtVector up = {0, 1, 0};
        ASSERT_EQ(RiViewSetPinhole(nullptr, from, to, up, RI_VIEW_PERSPECTIVE, 45), 0u);
        ASSERT_EQ(RiViewSetResolution(nullptr, SIZE, SIZE, 1), 0u);
        ASSERT_EQ(RiViewSetClipping(nullptr, 1, 100), 0u);
        // Only the failure bit is tested, so a non-zero status without that bit is accepted.
        ASSERT_EQ(RiViewEvaluate(nullptr) & RI_FAILED_BIT, 0u);
        // Drops anything logged or captured during the setup, so that a test can compare its log
        // from the first entry.
        WireDriver::reset();
        capturedDiagnostics().clear();
    }
    void TearDown() override {
        // The list is taken out of use before it is destroyed, and the primitives go after the
        // list that refers to them. Groups go before their members, and in reverse order of
        // creation, so an outer group goes before the inner one it holds. The kernel is torn down
        // last because these calls need it.
        RiPrimitiveListSet(nullptr);
        if (sceneList) RiGenericReferenceDestroy(sceneList, nullptr);
        for (auto it = groups.rbegin(); it != groups.rend(); ++it) RiPrimitiveDestroy(*it);
        for (auto it = owned.rbegin(); it != owned.rend(); ++it) RiPrimitiveDestroy(*it);
        KernelTest::TearDown();
    }

    RtPrim *keep(RtPrim *p) {
        // A null result is passed on without being recorded, so the caller can assert on it and
        // TearDown has no null to destroy.
        if (p) owned.push_back(p);
        return p;
    }
    RtPrim *polygon(const std::vector<WirePos> &pts) {
        RtPropertyId id = RI_VERT_WORLD;
        // The points are handed over as packed triples of doubles. Callers often pass a temporary,
        // such as the result of moved(), so this address is good only for the creating statement.
        RtData data = makePointer((void *)pts.data());
        return keep(RiPrimitiveCreatePolygon((RtNat32)pts.size(), 1, &id, &data));
    }
    RtPrim *polyline(const std::vector<WirePos> &pts) {
        RtPropertyId id = RI_VERT_WORLD;
        RtData data = makePointer((void *)pts.data());
        return keep(RiPrimitiveCreatePolyLine((RtNat32)pts.size(), 1, &id, &data));
    }
    RtPrim *mesh(const std::vector<WirePos> &pts, const std::vector<RtNat32> &nverts,
                 const std::vector<RtNat32> &indices) {
        // nverts gives the corner count of each face and indices lists the corners face after
        // face: {3, 3} with {0, 1, 2, 0, 2, 3} makes two triangles sharing the edge 0-2. The
        // counts must add up to the size of indices, which is not checked here.
        RtPropertyId id = RI_VERT_WORLD;
        RtData data = makePointer((void *)pts.data());
        return keep(RiPrimitiveCreateMesh((RtNat32)nverts.size(), nullptr, nverts.data(), indices.data(), 1, &id,
                                          &data));
    }
    // A box mesh of six quadrilaterals.
    RtPrim *boxMesh(const WirePos &lo, const WirePos &hi) {
        std::vector<WirePos> v;
        // Bits 0, 1 and 2 of the corner number choose the high x, y and z: corner 5 is (hi, lo,
        // hi).
        for (int i = 0; i < 8; ++i) v.push_back({i & 1 ? hi[0] : lo[0], i & 2 ? hi[1] : lo[1], i & 4 ? hi[2] : lo[2]});
        // The faces are z low, z high, y low, y high, x low and x high, each wound outwards.
        // Neighbouring faces therefore run along their common edge in opposite directions, as 0 to
        // 2 in the first and 2 to 0 in the fifth.
        return mesh(v, {4, 4, 4, 4, 4, 4}, {0, 2, 3, 1, 4, 5, 7, 6, 0, 1, 5, 4, 2, 6, 7, 3, 0, 4, 6, 2, 1, 3, 7, 5});
    }
    // Gives the primitive its edges: the edge ring, and with polygonEdges
    // each polygon's edge loop too.
    static void withEdges(RtPrim *prim, bool polygonEdges = true) {
        // The assertions below return from this helper only; a test that calls it goes on running
        // after a failure.
        std::vector<RtPropertyId> need = {RI_EDGE_VREFS, RI_EDGE_FLAGS, RI_EDGE_NEXT, 772, 775,
                                          RI_PROP_EDGES, RI_VERT_SCREEN, RI_VERT_NEXT};
        if (polygonEdges) need.push_back(RI_POLY_EDGES);
        RtContents *u = RiContentsUnion(prim->contents, (RtNat32)need.size(), need.data());
        ASSERT_NE(u, nullptr);
        // When the union is the contents the primitive already has, there is nothing to set.
        if (u != prim->contents) {
            ASSERT_EQ(RiPrimitiveSetContents(prim, u) & RI_FAILED_BIT, 0u);
        }
        // The edges are reset only after the contents have room for them; the flag then confirms
        // that the primitive has edges.
        ASSERT_EQ(RiPrimitiveResetProperty(prim, RI_PROP_EDGES) & RI_FAILED_BIT, 0u);
        ASSERT_TRUE(RiPrimitiveGetFlags(prim) & RI_PRIM_HAS_EDGES);
    }
    // The edges of the primitive's edge ring in ring order.
    static std::vector<void *> edgesOf(RtPrim *prim) {
        std::vector<void *> out;
        RtData d{};
        if (RiPrimitiveGetProperty(prim, RI_PROP_EDGES, &d) != 0 || !d.u.ptr) return out;
        // The property answers the address of the stored pointer, hence the extra dereference here
        // and for the next edge below.
        void *first = *(void **)d.u.ptr;
        for (void *e = first; e;) {
            out.push_back(e);
            RtData n{};
            if (RiEdgeGetProperty(prim, e, RI_EDGE_NEXT, &n) != 0 || !n.u.ptr) break;
            e = *(void **)n.u.ptr;
            // The ring leads back to its first edge, which ends the walk with each edge listed
            // once. A failed query or a null link also ends it, leaving the edges found so far.
            if (e == first) break;
        }
        return out;
    }
    // The world positions of an edge's two vertices.
    static std::array<WirePos, 2> edgeEnds(RtPrim *prim, void *edge) {
        // The ends stay at the origin when a query fails, so a failure shows up as wrong positions
        // and not as an error.
        std::array<WirePos, 2> out{};
        RtData d{};
        if (RiEdgeGetProperty(prim, edge, RI_EDGE_VREFS, &d) != 0 || !d.u.ptr) return out;
        auto *r = *(RtGeomReference **)d.u.ptr;
        // The edge's two vertices are the first two references in its list, so the second one must
        // exist.
        void *v[2] = {r->entity, r->next->entity};
        for (int i = 0; i < 2; ++i) {
            RtData w{};
            if (RiVertexGetProperty(prim, v[i], RI_VERT_WORLD, &w) == 0 && w.u.ptr)
                std::memcpy(out[i].data(), w.u.ptr, sizeof out[i]);
        }
        return out;
    }
    // The address of an edge's stored flag word.
    static RtNat32 *edgeFlags(RtPrim *prim, void *edge) {
        RtData d{};
        // Only a generic pointer is accepted, because callers write through the result to change
        // the flags the renderer will read.
        if (RiEdgeGetProperty(prim, edge, RI_EDGE_FLAGS, &d) != 0 || d.type != RI_TYPE_GENERICPTR) return nullptr;
        return (RtNat32 *)d.u.ptr;
    }
    // A group of the primitives (the group is kept; its members already are).
    RtPrim *group(const std::vector<RtPrim *> &members) {
        RtGeomReference *list = nullptr;
        // Appending returns the list to carry on with, which starts as null.
        for (RtPrim *m : members) list = RiPrimitiveReferenceAppend(list, m);
        RtPrim *g = RiPrimitiveCreateGroup(list);
        // The group keeps a list of its own and does not own the members.
        RiPrimitiveReferenceDestroy(list, 0);
        // Groups are kept apart from the other primitives so that TearDown can destroy them first.
        if (g) groups.push_back(g);
        return g;
    }
    void setScene(const std::vector<RtPrim *> &prims) {
        // A test may call this repeatedly. The current list is unset before it is destroyed, so
        // the kernel is not left with a destroyed list; the earlier primitives live on until
        // TearDown.
        RiPrimitiveListSet(nullptr);
        if (sceneList) RiGenericReferenceDestroy(sceneList, nullptr);
        sceneList = RiPrimitiveListCreate((RtInt32)prims.size(), (void *const *)prims.data());
        ASSERT_EQ(RiPrimitiveListSet(sceneList), 0u);
    }
    static RtStatus render() { return RiExecute(RI_EXECUTE_WIREFRAME); }
    static void setControl(RtControlId id, RtNat32 value, RtType type) {
        // Signed values travel as their 32-bit pattern: a limit of -1 is passed as 0xFFFFFFFF with
        // the type RI_TYPE_INT32.
        RtData d = makeNat32(value, type);
        ASSERT_EQ(RiControlSet(id, &d), 0u);
    }

    // The world point projected by the current view (x/w, y/w across the
    // image from the top left).
    static std::array<double, 2> screenOf(const WirePos &p) {
        RtPoint w = {p[0], p[1], p[2]};
        RtHPoint h;
        RiViewProjectWorldToScreen(w, h);
        return {h[0] / h[3], h[1] / h[3]};
    }
    // The same division by w for a point already in screen space, such as an end of a logged
    // segment; w must not be zero.
    static std::array<double, 2> screenOf(const std::array<double, 4> &h) { return {h[0] / h[3], h[1] / h[3]}; }

    static std::vector<WireCall> calls(WireCall::Kind kind) {
        // The entries are copied, so the result stays valid after a later reset().
        std::vector<WireCall> out;
        for (const WireCall &c : WireDriver::log())
            if (c.kind == kind) out.push_back(c);
        return out;
    }
    static std::vector<WireCall::Kind> kinds() {
        std::vector<WireCall::Kind> out;
        for (const WireCall &c : WireDriver::log()) out.push_back(c.kind);
        return out;
    }

    // Kept so that a test can make another driver current and then come back to this one.
    RtDriver *driver = nullptr;
    std::vector<RtPrim *> owned, groups;
    // Null until the first setScene(), which is why both places that destroy it test it first.
    RtGenericReference *sceneList = nullptr;
};

#endif
