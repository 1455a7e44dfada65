// The pipe module: controls and properties, the expansion of a source's
// edges and vertices into cones and spheres (a closed tube along the path),
// the bounds, the pixel radius, and failures during expansion.
//
// Surfaces, the faceter and materials are other modules. This program
// stands in for the few functions of theirs that the pipe calls: surfaces
// are recorded plain primitives, refinements and material counts are
// counted.
#include <map>

#include "quarn/rimemman.h"
#include "quarn/riiomgr.h"
#include "quarn/riobject.h"
#include "quarn/rismaio.h"
#include "persist/memory_archive.h"
#include "persist/memory_stream.h"
#include "riobject/objint.h"
#include "ripipe/pipeint.h"
#include "xform/poly_fixture.h"

namespace {

struct Surface {
    bool sphere;
    Pos a, b;
    double ra, rb;
};
std::map<RtPrim *, Surface> &surfaces() {
    static std::map<RtPrim *, Surface> s;
    return s;
}
int &surfacesLeft() { // creations still allowed (-1: any)
    static int n = -1;
    return n;
}
std::map<void *, int> &materialCounts() {
    static std::map<void *, int> m;
    return m;
}
std::vector<void *> &liveRefinements() {
    static std::vector<void *> r;
    return r;
}

RtPrim *standInSurface(const Surface &s) {
    if (surfacesLeft() == 0) return nullptr;
    if (surfacesLeft() > 0) --surfacesLeft();
    RtPrim *p = RiPrimitiveCreate(RiPrimTypeGetDefaultContents(RI_PRIM_PROCEDURAL), RI_PRIM_SURFACE);
    if (p) surfaces()[p] = s;
    return p;
}

} // namespace

extern "C" {
RtPrim *RiPrimitiveCreateSphereSurface(const RtDouble *c, RtDouble r) {
    return standInSurface({true, {c[0], c[1], c[2]}, {c[0], c[1], c[2]}, r, r});
}
RtPrim *RiPrimitiveCreateConeSurface(const RtDouble *p, const RtDouble *q, RtDouble rp, RtDouble rq) {
    return standInSurface({false, {p[0], p[1], p[2]}, {q[0], q[1], q[2]}, rp, rq});
}
void *RiFacetRefinementCreate(void) {
    void *r = RiAllocate(8);
    liveRefinements().push_back(r);
    return r;
}
RtStatus RiFacetRefinementDestroy(void *r) {
    auto &live = liveRefinements();
    auto at = std::find(live.begin(), live.end(), r);
    if (at == live.end()) return RI_ERR_BAD_ARG;
    live.erase(at);
    RiDeallocate(r);
    return 0;
}
// Criteria go to the stand-in refinement, which keeps none.
RtStatus RiFacetRefinementSetCriterion(void *, RtNat32, const RtData *) { return 0; }
// The stand-in surfaces take the stand-in refinement without keeping it.
RtStatus RiPrimitiveSetFacetRefinement(RtPrim *, void *) { return 0; }
RtNat32 RiMaterialIncrementReferenceCount(void *m) { return (RtNat32)++materialCounts()[m]; }
RtNat32 RiMaterialDecrementReferenceCount(void *m) { return (RtNat32)--materialCounts()[m]; }
}

class PipeTest : public PolyTest {
protected:
    void SetUp() override {
        PolyTest::SetUp();
        surfaces().clear();
        surfacesLeft() = -1;
        if (RiModuleIsInitialised(RI_MODULE_PIPE, 0) != 0) {
            ASSERT_EQ(RiInstallModule(RiEntryPipe), 0u);
            ASSERT_EQ(RiSystemStart(), 0u);
        }
        capturedDiagnostics().clear();
    }
    void TearDown() override {
        PolyTest::TearDown();
        surfaces().clear();
    }

    // A stand-in pipe: a type-15 primitive whose properties the expansion reads.
    static RtPrim *pipeRecord() {
        return RiPrimitiveCreate(RiPrimTypeGetDefaultContents(RI_PRIM_PROCEDURAL), RI_PRIM_PROCEDURAL);
    }
    static void setPipe(RtPrim *pipe, double width, RtNat32 flags) {
        RtData w = makePointer(&width), f = makePointer(&flags);
        ASSERT_EQ(RiPrimitiveSetProperty(pipe, RI_PROP_PIPEWIDTH, &w), 0u);
        ASSERT_EQ(RiPrimitiveSetProperty(pipe, RI_PROP_PIPEFLAGS, &f), 0u);
    }
    // Gives a source its edge list as the pipe does.
    static void giveEdges(RtPrim *src) {
        const RtPropertyId ids[4] = {RI_PROP_EDGES, RI_POLY_EDGES, 772, 775};
        ASSERT_EQ(RiPrimitiveSetContents(src, RiContentsUnion(RiPrimitiveGetContents(src), 4, ids)), 0u);
        ASSERT_EQ(RiPrimitiveResetProperty(src, RI_PROP_EDGES), 0u);
    }
    static RtPrim *meshOf(const std::vector<Pos> &pts, const std::vector<RtNat32> &nverts,
                          const std::vector<RtNat32> &idx) {
        MeshInput in;
        in.points = pts;
        in.nverts = nverts;
        in.indices = idx;
        return createMesh(in, (RtNat32)nverts.size());
    }
    static std::vector<Surface> made(RtGeomReference *list) {
        std::vector<Surface> out;
        if (!list) return out;
        RtGeomReference *r = list;
        do {
            r = r->next;
            auto it = surfaces().find((RtPrim *)r->entity);
            if (it != surfaces().end()) out.push_back(it->second);
        } while (r != list);
        return out;
    }
    static size_t count(const std::vector<Surface> &s, bool spheres) {
        return (size_t)std::count_if(s.begin(), s.end(), [&](const Surface &x) { return x.sphere == spheres; });
    }
    // Every path vertex joins its cones under a sphere of the same radius:
    // the tube is closed at every joint and capped at open ends.
    static void expectClosedTube(const std::vector<Surface> &s, double r) {
        std::map<Pos, int> ends;
        for (const Surface &x : s) {
            EXPECT_DOUBLE_EQ(x.ra, r);
            EXPECT_DOUBLE_EQ(x.rb, r);
            if (!x.sphere) ++ends[x.a], ++ends[x.b];
        }
        for (auto &e : ends) {
            auto sphere = std::find_if(s.begin(), s.end(), [&](const Surface &x) { return x.sphere && x.a == e.first; });
            EXPECT_NE(sphere, s.end()) << "no sphere at a cone end";
        }
    }
    static void destroyList(RtGeomReference *list) { RiPrimitiveReferenceDestroy(list, 1); }
};

TEST_F(PipeTest, ModuleAnswersControlsAndCallBack) {
    RtData a{};
    RiEntryPipe(4, &a);
    EXPECT_EQ(a.u.n32, 71u);
    RiEntryPipe(6, &a);
    EXPECT_STREQ(a.u.str, "ripipe");
    RtData d{};
    ASSERT_EQ(RiControlGet(RI_CONTROL_PIPE_WIDTH, &d), 0u);
    EXPECT_EQ(d.type, (RtType)RI_TYPE_DOUBLE);
    EXPECT_EQ(d.u.d, 1.0);
    ASSERT_EQ(RiControlGet(RI_CONTROL_PIPE_FLAGS, &d), 0u);
    EXPECT_EQ(d.type, (RtType)RI_TYPE_BITFIELD);
    EXPECT_EQ(d.u.n32, 15u);
    ASSERT_EQ(RiControlGet(RI_CONTROL_PIPE_REFINEMENT, &d), 0u);
    EXPECT_EQ(d.type, (RtType)RI_TYPE_GENERICPTR);
    EXPECT_NE(d.u.ptr, nullptr); // the module's own
    ASSERT_EQ(RiControlGet(RI_CONTROL_PIPE_MATERIAL, &d), 0u);
    EXPECT_EQ(d.u.ptr, nullptr);
    EXPECT_NE(RiControlGet(0x470005u, &d), 0u);
    EXPECT_EQ(RiCallBackGet(0x470400u), (RtFunc)RiPrimitiveCreatePipeFromMesh);
    EXPECT_EQ(RiCallBackGet(0x470401u), nullptr);
    EXPECT_NE(RiCallBackSet(0x470400u, (RtFunc)RiEntryPipe), 0u);
    const char *name = nullptr;
    RtType type = 0;
    ASSERT_EQ(RiPropertyEnquire(RI_PROP_PIPEWIDTH, &name, &type, nullptr, nullptr), 0u);
    EXPECT_STREQ(name, "ripipe:pipewidth");
    EXPECT_EQ(type, (RtType)RI_TYPE_DOUBLE);
    ASSERT_EQ(RiPropertyEnquire(RI_PROP_PIPEFLAGS, &name, &type, nullptr, nullptr), 0u);
    EXPECT_STREQ(name, "ripipe:pipeflags");
}

TEST_F(PipeTest, WidthPropertyOverridesTheModuleDefaultForOnePipe) {
    RtData two = makeDouble(2.0);
    ASSERT_EQ(RiControlSet(RI_CONTROL_PIPE_WIDTH, &two), 0u);
    RtPrim *a = pipeRecord(), *b = pipeRecord();
    RtData d{};
    ASSERT_EQ(RiPrimitiveGetProperty(a, RI_PROP_PIPEWIDTH, &d), 0u); // not stored: the default
    EXPECT_EQ(*(double *)d.u.ptr, 2.0);
    const RtPropertyId id = RI_PROP_PIPEWIDTH;
    ASSERT_EQ(RiPrimitiveSetContents(b, RiContentsUnion(RiPrimitiveGetContents(b), 1, &id)), 0u);
    ASSERT_EQ(RiPrimitiveGetProperty(b, RI_PROP_PIPEWIDTH, &d), 0u); // gained: starts at the default
    EXPECT_EQ(*(double *)d.u.ptr, 2.0);
    double five = 5;
    RtData v = makePointer(&five);
    ASSERT_EQ(RiPrimitiveSetProperty(b, RI_PROP_PIPEWIDTH, &v), 0u);
    ASSERT_EQ(RiPrimitiveGetProperty(b, RI_PROP_PIPEWIDTH, &d), 0u);
    EXPECT_EQ(*(double *)d.u.ptr, 5.0);
    ASSERT_EQ(RiPrimitiveGetProperty(a, RI_PROP_PIPEWIDTH, &d), 0u);
    EXPECT_EQ(*(double *)d.u.ptr, 2.0);
    RiPrimitiveDestroy(a);
    RiPrimitiveDestroy(b);
}

TEST_F(PipeTest, CreateFromMeshWrapsTheSourceWhenProceduralPrimitivesExist) {
    RtPrim *mesh = meshOf({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {3}, {0, 1, 2});
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(RiPrimitiveCreatePipeFromMesh(nullptr), nullptr);
    RtPrim *pipe = RiPrimitiveCreatePipeFromMesh(mesh);
    if (!RiCallBackGet(0x20440u)) {
        EXPECT_EQ(pipe, nullptr); // no procedural primitives in this build
    } else {
        ASSERT_NE(pipe, nullptr);
        EXPECT_EQ(RiPrimitiveGetFlags(pipe) & 0x1000000Fu, 0x1000000Fu);
        EXPECT_TRUE(hasProperty(mesh, RI_PROP_EDGES));
        EXPECT_EQ(edgeFlags(mesh).size(), 3u);
        RiPrimitiveDestroy(pipe);
    }
    RiPrimitiveDestroy(mesh);
}

TEST_F(PipeTest, ClosedSurfaceGivesOneCylinderPerEdgeAndOneSpherePerVertex) {
    // A tetrahedron: every edge is shared, none is a boundary.
    const std::vector<Pos> pts = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    RtPrim *tet = meshOf(pts, {3, 3, 3, 3}, {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3});
    ASSERT_NE(tet, nullptr);
    RtPrim *pipe = pipeRecord();
    setPipe(pipe, 2.0, RI_PIPE_CYLINDERS | RI_PIPE_SPHERES);

    // Without an edge list each polygon side gets its own cone.
    RtGeomReference *list = pipeExpand(pipe, tet, nullptr, 0);
    auto s = made(list);
    EXPECT_EQ(count(s, true), 4u);
    EXPECT_EQ(count(s, false), 12u);
    destroyList(list);

    giveEdges(tet);
    auto flags = edgeFlags(tet);
    EXPECT_EQ(flags.size(), 6u);
    EXPECT_EQ(std::count(flags.begin(), flags.end(), 0x10u), 6); // closed: no boundary edges
    list = pipeExpand(pipe, tet, nullptr, 0);
    s = made(list);
    EXPECT_EQ(count(s, true), 4u);
    EXPECT_EQ(count(s, false), 6u);
    expectClosedTube(s, 1.0);
    destroyList(list);
    RiPrimitiveDestroy(pipe);
    RiPrimitiveDestroy(tet);
}

TEST_F(PipeTest, TubeFollowsClosedAndOpenPaths) {
    RtPropertyId world = RI_VERT_WORLD;
    RtPrim *pipe = pipeRecord();
    setPipe(pipe, 1.0, RI_PIPE_CYLINDERS | RI_PIPE_SPHERES);
    // A closed square outline: four cylinders in a ring, a sphere at each joint.
    std::vector<Pos> sq = {{0, 0, 0}, {3, 0, 0}, {3, 3, 0}, {0, 3, 0}};
    RtData d = worldData(sq);
    RtPrim *square = RiPrimitiveCreatePolygon(4, 1, &world, &d);
    ASSERT_NE(square, nullptr);
    giveEdges(square);
    RtGeomReference *list = pipeExpand(pipe, square, nullptr, 0);
    auto s = made(list);
    EXPECT_EQ(count(s, false), 4u);
    EXPECT_EQ(count(s, true), 4u);
    expectClosedTube(s, 0.5);
    std::map<Pos, int> joints;
    for (auto &x : s)
        if (!x.sphere) ++joints[x.a], ++joints[x.b];
    for (auto &j : joints) EXPECT_EQ(j.second, 2); // every joint closes two cylinders
    destroyList(list);

    // An open polyline: its lines, capped at both ends by spheres.
    std::vector<Pos> path = {{0, 0, 0}, {1, 0, 0}, {1, 2, 0}};
    d = worldData(path);
    RtPrim *line = RiPrimitiveCreatePolyLine(3, 1, &world, &d);
    ASSERT_NE(line, nullptr);
    giveEdges(line);
    list = pipeExpand(pipe, line, nullptr, 0);
    s = made(list);
    EXPECT_EQ(count(s, false), 2u);
    EXPECT_EQ(count(s, true), 3u);
    expectClosedTube(s, 0.5);
    destroyList(list);

    // A group expands its members.
    RtGeomReference *members = RiPrimitiveReferenceAppend(RiPrimitiveReferenceAppend(nullptr, square), line);
    RtPrim *group = RiPrimitiveCreateGroup(members);
    ASSERT_NE(group, nullptr);
    list = pipeExpand(pipe, group, nullptr, 0);
    s = made(list);
    EXPECT_EQ(count(s, false), 6u);
    EXPECT_EQ(count(s, true), 7u);
    destroyList(list);
    RiPrimitiveDestroy(group);
    RiPrimitiveReferenceDestroy(members, 0);
    RiPrimitiveDestroy(square);
    RiPrimitiveDestroy(line);
    RiPrimitiveDestroy(pipe);
}

TEST_F(PipeTest, BoundsWidenTheSourceByTheRadius) {
    RtPrim *mesh = meshOf({{0, 0, 0}, {2, 0, 0}, {0, 3, 1}}, {3}, {0, 1, 2});
    ASSERT_NE(mesh, nullptr);
    RtPrim *pipe = pipeRecord();
    setPipe(pipe, 2.0, RI_PIPE_CYLINDERS | RI_PIPE_SPHERES);
    ASSERT_EQ(pipeBounds(pipe, mesh), 0u);
    double b[6];
    ASSERT_EQ(RiPrimitiveGetBounds(pipe, b), 0u);
    const double want[6] = {-1, 3, -1, 4, -1, 2};
    for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(b[i], want[i]) << i;
    RiPrimitiveDestroy(pipe);
    RiPrimitiveDestroy(mesh);
}

TEST_F(PipeTest, PixelRadiusMovesTheProjectionDiagonallyByThatManyPixels) {
    // Screen = world / 100 + 0.5 in x and y, at depth z; back again.
    double m[32] = {};
    m[0] = m[5] = 0.01, m[10] = 1, m[12] = m[13] = 0.5, m[15] = 1;
    m[16] = m[21] = 100, m[26] = 1, m[28] = m[29] = -50, m[31] = 1;
    const PipeView view{m, 0.7071067811865476 / 100, 0.7071067811865476 / 100};
    const double p[3] = {10, -20, 3};
    EXPECT_NEAR(pipeRadius(p, 4, RI_PIPE_PIXELS, view), 4.0, 1e-9);
    EXPECT_EQ(pipeRadius(p, 4, RI_PIPE_CYLINDERS, view), 4.0); // world units
    EXPECT_EQ(pipeRadius(p, 4, RI_PIPE_PIXELS, PipeView{nullptr, 0, 0}), 0.0);
    m[15] = 0; // every point on the eye plane
    EXPECT_EQ(pipeRadius(p, 4, RI_PIPE_PIXELS, view), 0.0);
}

TEST_F(PipeTest, FailedSurfaceDropsTheWholeExpansion) {
    RtPrim *mesh = meshOf({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {3}, {0, 1, 2});
    ASSERT_NE(mesh, nullptr);
    giveEdges(mesh);
    RtPrim *pipe = pipeRecord();
    setPipe(pipe, 1.0, RI_PIPE_CYLINDERS | RI_PIPE_SPHERES);
    for (int allowed : {0, 2, 4}) {
        surfacesLeft() = allowed;
        EXPECT_EQ(pipeExpand(pipe, mesh, nullptr, 0), nullptr) << allowed; // and nothing leaks
    }
    surfacesLeft() = -1;
    RiPrimitiveDestroy(pipe);
    RiPrimitiveDestroy(mesh);
}

TEST_F(PipeTest, ControlsHoldTheirMaterialAndLeaveTheCallersRefinement) {
    int material = 0;
    RtData m = makePointer(&material);
    materialCounts().clear();
    ASSERT_EQ(RiControlSet(RI_CONTROL_PIPE_MATERIAL, &m), 0u);
    EXPECT_EQ(materialCounts()[&material], 1); // a reference is held
    void *mine = RiFacetRefinementCreate();
    RtData r = makePointer(mine);
    ASSERT_EQ(RiControlSet(RI_CONTROL_PIPE_REFINEMENT, &r), 0u);
    RtData bad = makeDouble(1.0);
    EXPECT_NE(RiControlSet(RI_CONTROL_PIPE_MATERIAL, &bad), 0u); // not a pointer: refused
    EXPECT_EQ(materialCounts()[&material], 1);
    RiSystemTerminate(); // the module ends
    EXPECT_EQ(materialCounts()[&material], 0);
    EXPECT_EQ(liveRefinements(), std::vector<void *>{mine}); // the module's own is gone, the caller's not
    RiFacetRefinementDestroy(mine);
    keepRunning = true; // terminated already
}

// A pipe read back from an object stream or an archive owns the source it
// read: destroying the pipe destroys the source (the leak checker sees the
// rest). A pipe made from a mesh leaves its source to the caller.
TEST_F(PipeTest, PipeReadBackOwnsTheSourceItRead) {
    if (!RiCallBackGet(0x20440u)) GTEST_SKIP() << "no procedural primitives in this build";
    if (RiModuleIsInitialised(RI_MODULE_DATAOBJ, 0) != 0) { ASSERT_EQ(RiInstallModule(RiEntryObject), 0u); }
    if (RiModuleIsInitialised(RI_MODULE_ARCHIVE, 0) != 0) { ASSERT_EQ(RiInstallModule(RiEntrySMAIO), 0u); }
    if (RiModuleIsInitialised(RI_MODULE_OBJIO, 0) != 0) { ASSERT_EQ(RiInstallModule(RiEntryIOManager), 0u); }
    ASSERT_EQ(RiSystemStart(), 0u);
    ASSERT_EQ(RiPrimitiveTypesRegister(), 0u);
    RtPrim *mesh = meshOf({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {3}, {0, 1, 2});
    RtPrim *pipe = RiPrimitiveCreatePipeFromMesh(mesh);
    ASSERT_NE(pipe, nullptr);
    auto sourceOf = [](RtPrim *p) {
        RtData d{};
        void *v = nullptr;
        if (RiPrimitiveGetProperty(p, RI_PROP_PROCDATA, &d) == 0 && d.u.ptr) std::memcpy(&v, d.u.ptr, sizeof v);
        return (RtPrim *)v;
    };
    std::vector<RtPrim *> back;
    RtPrim *fromStream = nullptr;
    RtStatus written, read;
    memoryRoundTrip(0x1020001u, pipe, &fromStream, &written, &read);
    ASSERT_EQ(written, 0u);
    EXPECT_EQ(read, 0u);
    back.push_back(fromStream);
    RtStatus st = 1;
    std::vector<RtNat8> bytes = writePair(0x20001, pipe, 0, &st);
    ASSERT_EQ(st, 0u);
    RtArchivePair pair{};
    ASSERT_EQ(readPair(bytes, 0, &pair), 0u);
    back.push_back((RtPrim *)pair.value);
    for (RtPrim *b : back) {
        ASSERT_NE(b, nullptr);
        RtPrim *src = sourceOf(b);
        ASSERT_NE(src, nullptr);
        EXPECT_NE(src, mesh);
        EXPECT_EQ(RiPrimitiveGetFlags(src) & 0xFu, RiPrimitiveGetFlags(mesh) & 0xFu);
        // Copies of a read pipe hold no source: only the pipe that read it frees it.
        RtPrim *copy = RiPrimitiveCopy(b, nullptr);
        if (copy) RiPrimitiveDestroy(copy);
        EXPECT_EQ(RiPrimitiveDestroy(b), 0u);
    }
    EXPECT_EQ(RiPrimitiveDestroy(pipe), 0u);
    EXPECT_EQ(RiPrimitiveDestroy(mesh), 0u);
}
