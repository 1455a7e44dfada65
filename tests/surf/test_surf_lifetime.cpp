// Lifetimes: surface data destroyed exactly once (copies with and without a
// copy callback), classes destroyed while primitives still use them, face
// records shared by copies, and the curve segments of face edges and loops.
#include <cstring>

#include "quarn/risurfprop.h"
#include "surf_fixture.h"

namespace {

// Watches surface data, classes, face records and curve segments through counters and raw pointers
// while their users are destroyed in a chosen order. g_destroyed counts the calls of countDestroy
// and is shared by the tests, so each test that reads it sets it to 0 first. A raw pointer to a
// class or record is followed only while some primitive still holds the object.
int g_destroyed = 0;
// Frees with ::operator delete, so a class with this callback must be given data from ::operator
// new; static or stack data would not do.
RtStatus countDestroy(void *d) {
    ++g_destroyed;
    ::operator delete(d);
    return 0;
}
// Maps (u, v) to (u, v, 0) without reading the data, which is why the tests can pass 16
// uninitialised bytes.
RtStatus unitPoint(void *, const double uv[2], double P[3]) {
    P[0] = uv[0];
    P[1] = uv[1];
    P[2] = 0;
    return 0;
}

using surftest::recordOf;

} // namespace

TEST_F(SurfTest, DataSharedByACopyWithoutCopyCallbackIsDestroyedOnce) {
    g_destroyed = 0;
    RtSurfaceClass *c = RiSurfaceClassCreate();
    RiSurfaceClassSetName(c, "shared");
    RiSurfaceClassSetCallBack(c, RI_SURF_CB_POINT, (RtFunc)unitPoint);
    RiSurfaceClassSetCallBack(c, RI_SURF_CB_DESTROY, (RtFunc)countDestroy);
    RtPrim *p = surface(c, ::operator new(16));
    RtPrim *q = RiPrimitiveCopy(p, nullptr);
    ASSERT_NE(q, nullptr);
    RtData a{}, b{};
    RiPrimitiveGetProperty(p, RI_SURF_PROP_DATA, &a);
    RiPrimitiveGetProperty(q, RI_SURF_PROP_DATA, &b);
    // The property answers with the address where the data pointer is kept, so the stored pointers
    // are compared and not the two addresses.
    EXPECT_EQ(std::memcmp(a.u.ptr, b.u.ptr, sizeof(void *)), 0) << "the copy shares the data";
    EXPECT_EQ(RiPrimitiveDestroy(p), 0u);
    // Destroying p must leave the data alone because q still uses it; the count reaches 1 only
    // when q goes.
    EXPECT_EQ(g_destroyed, 0);
    EXPECT_EQ(RiPrimitiveDestroy(q), 0u);
    EXPECT_EQ(g_destroyed, 1);
}

TEST_F(SurfTest, ClassDestroyedWhilePrimitivesUseItStaysUntilTheLastGoes) {
    g_destroyed = 0;
    RtSurfaceClass *c = RiSurfaceClassCreate();
    RiSurfaceClassSetName(c, "transient");
    RiSurfaceClassSetCallBack(c, RI_SURF_CB_POINT, (RtFunc)unitPoint);
    RiSurfaceClassSetCallBack(c, RI_SURF_CB_DESTROY, (RtFunc)countDestroy);
    RtPrim *p = surface(c, ::operator new(16));
    // The class stops being found by name at once, but its callbacks must last until p has been
    // evaluated and destroyed below.
    EXPECT_EQ(RiSurfaceClassDestroy(c), 0u);
    EXPECT_EQ(RiSurfaceClassFind("transient"), nullptr);
    // The primitive still evaluates and destroys its data through the class.
    const double uv[2] = {0.25, 0.5};
    double P[3];
    EXPECT_EQ(RiPrimitiveSurfacePoint(p, uv, P), 0u);
    EXPECT_EQ(P[0], 0.25);
    EXPECT_EQ(RiPrimitiveDestroy(p), 0u);
    EXPECT_EQ(g_destroyed, 1);
}

TEST_F(SurfTest, ClassRegistryFindsByExactNameNewestFirst) {
    RtSurfaceClass *a = RiSurfaceClassCreate(), *b = RiSurfaceClassCreate(), *c = RiSurfaceClassCreate();
    RiSurfaceClassSetName(a, "alpha");
    RiSurfaceClassSetName(b, "beta");
    RiSurfaceClassSetName(c, "a-name-of-forty-characters-in-all-xxxxxx");
    // The name given has 40 characters and is cut to 31. An empty name is refused outright.
    EXPECT_EQ(std::strlen(c->name), 31u);
    EXPECT_EQ(RiSurfaceClassSetName(a, ""), 0x40000012u);
    RiSurfaceClassRelease(a);
    EXPECT_EQ(RiSurfaceClassFind("alpha"), nullptr);
    EXPECT_EQ(RiSurfaceClassFind("beta"), b);
    EXPECT_EQ(RiSurfaceClassFind("Beta"), nullptr);
    EXPECT_EQ(RiSurfaceClassFind(""), nullptr);
    EXPECT_EQ(RiSurfaceClassSetCallBack(b, 11, (RtFunc)unitPoint), 0x40000012u);
}

TEST_F(SurfTest, CopiesShareTheFaceRecord) {
    RtPrim *p = plane();
    ASSERT_EQ(RiPrimitiveAddFaceLoop(p, polygonLoop({{0.1, 0.1}, {0.9, 0.1}, {0.5, 0.9}})), 0u);
    RtPrim *q = RiPrimitiveCopy(p, nullptr);
    ASSERT_NE(q, nullptr);
    // r is read again after p is destroyed. That is allowed because q holds the second reference,
    // and it must not be used once q is gone.
    RtSfFace *r = recordOf(p);
    ASSERT_EQ(recordOf(q), r);
    EXPECT_EQ(r->refCount, 2);
    EXPECT_EQ(RiPrimitiveDestroy(p), 0u);
    EXPECT_EQ(r->refCount, 1);
    ASSERT_EQ(RiPrimitiveUpdateSurface(q), 0u);
    // The update ties the shared record to q, the primitive that remains.
    EXPECT_EQ(r->primitive, q);
    EXPECT_EQ(RiPrimitiveDestroy(q), 0u);
}

TEST_F(SurfTest, CurveSegmentsComeAndGoWithTheLoopProperty) {
    RtPrim *p = plane();
    RtFaceLoop *loop = polygonLoop({{0.1, 0.1}, {0.9, 0.1}, {0.5, 0.9}});
    ASSERT_EQ(RiPrimitiveAddFaceLoop(p, loop), 0u);
    ASSERT_EQ(RiPrimitiveUpdateSurface(p), 0u);
    const RtPropertyId ids[2] = {RI_FE_PROP_CURVE_SEGS, RI_FL_PROP_CURVE_SEGS};
    // Both properties are put into the primitive's contents before they are asked for.
    ASSERT_EQ(RiPrimitiveSetSurfContents(p, RiSurfContentsMatch(2, ids)), 0u);
    RtFaceEdge *fe = loop->first;
    RtData d{};
    ASSERT_EQ(RiFaceEdgeGetSurfProperty(p, fe, RI_FE_PROP_CURVE_SEGS, &d), 0u);
    RtCurveSegList *segs = nullptr;
    // d.u.ptr is the address of the list pointer, not the list, so the pointer is copied out of
    // it.
    std::memcpy(&segs, d.u.ptr, sizeof segs);
    ASSERT_NE(segs, nullptr);
    // A straight edge: three nodes, bounds from its nodes.
    int n = 0;
    // The walk stops at segs->last rather than at a null next, since an edge's nodes can be part
    // of the longer chain of the whole loop.
    for (RtCurveSegNode *k = segs->first; k; k = k == segs->last ? nullptr : k->next) ++n;
    EXPECT_EQ(n, 3);
    EXPECT_DOUBLE_EQ(segs->umin, 0.1);
    EXPECT_DOUBLE_EQ(segs->umax, 0.9);
    // One node chain for the loop, from the first edge's start to the last edge's end.
    RtData ld{};
    ASSERT_EQ(RiFaceLoopGetSurfProperty(p, loop, RI_FL_PROP_CURVE_SEGS, &ld), 0u);
    RtCurveSegList *all = nullptr;
    std::memcpy(&all, ld.u.ptr, sizeof all);
    ASSERT_NE(all, nullptr);
    int chain = 0;
    for (RtCurveSegNode *k = all->first; k; k = k == all->last ? nullptr : k->next) ++chain;
    // Three edges with three nodes each give nine, so a corner shared by two edges is counted in
    // both.
    EXPECT_EQ(chain, 9);
    // Dropping the loop property frees the segments: no edge still names them.
    ASSERT_EQ(RiFaceLoopDestroySurfProperty(p, RI_FL_PROP_CURVE_SEGS), 0u);
    // The property is fetched again because the earlier segs pointer is stale after the destroy.
    // The call still answers 0; only the pointer is null.
    ASSERT_EQ(RiFaceEdgeGetSurfProperty(p, fe, RI_FE_PROP_CURVE_SEGS, &d), 0u);
    std::memcpy(&segs, d.u.ptr, sizeof segs);
    EXPECT_EQ(segs, nullptr);
    RiPrimitiveDestroy(p);
}

TEST_F(SurfTest, ClassWithoutDestroyLeavesTheDataAndStillFreesThePrimitive) {
    RtSurfaceClass *c = RiSurfaceClassCreate();
    RiSurfaceClassSetName(c, "keeper");
    RiSurfaceClassSetCallBack(c, RI_SURF_CB_POINT, (RtFunc)unitPoint);
    // Static, so the data outlives the primitive; nothing would free it, as the class has no
    // destroy callback.
    static double data[2];
    RtPrim *p = surface(c, data);
    // The primitive goes; the data stays its owner's; the warning is in the run-state word.
    EXPECT_EQ(RiPrimitiveDestroy(p), 0u);
    RtData word{};
    ASSERT_EQ(RiControlGet(RI_CONTROL_EXECUTE_STATUS, &word), 0u);
    // Masked, so that other bits in the word do not matter.
    EXPECT_EQ(*(RtNat32 *)word.u.ptr & 0x20000020u, 0x20000020u);
}
