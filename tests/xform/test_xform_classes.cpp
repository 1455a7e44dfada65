// Transform classes: procedural classes and their callbacks, shared
// procedural data, transform lists and linear motion.
#include <string>

#include "quarn/risystime.h"
#include "transform_fixture.h"

namespace {

using TransformClassesTest = TransformTest;

// A user datum: a matrix the callbacks hand out, and call counters.
struct Datum {
    // getMatrix hands out pointers to these two members, not copies, so a datum must outlive the
    // transforms that use it.
    RtMatrix matrix;
    RtMatrix inverse;
    // What update() will report next: 0 for unchanged, 1 for changed, 2 for failed. Other values
    // count as failures too.
    RtNat32 updateAnswer = 1;
    // Number of destroy() calls, which shows whether shared data is released once or several
    // times.
    int destroyed = 0;
    int points = 0;
};

RtStatus getMatrix(void *d, const RtMatrix **m, const RtMatrix **inv) {
    auto *x = (Datum *)d;
    // Either output may be null when the caller wants just one of the two matrices.
    if (m) *m = &x->matrix;
    if (inv) *inv = &x->inverse;
    return 0;
}
RtNat32 update(void *d) { return ((Datum *)d)->updateAnswer; }
// Counts the call and frees nothing, since each datum here is a local variable of its test.
RtStatus destroy(void *d) {
    ((Datum *)d)->destroyed++;
    return 0;
}
// Doubles every coordinate.
RtStatus doublePoint(RtDouble *dst, const RtDouble *src, void *d) {
    ((Datum *)d)->points++;
    // Each coordinate is read before it is written and no other one is needed, so dst and src may
    // be the same array.
    for (int i = 0; i < 3; ++i) dst[i] = 2 * src[i];
    return 0;
}

// Fills a scale by f followed by a shift of tx along x, together with the exact inverse. f must
// not be zero.
void scaleMatrix(Datum &d, double f, double tx) {
    RiMatrixSetIdentity(d.matrix);
    RiMatrixSetIdentity(d.inverse);
    for (int i = 0; i < 3; ++i) {
        d.matrix[i][i] = f;
        d.inverse[i][i] = 1 / f;
    }
    d.matrix[3][0] = tx;
    // Points are row vectors, so x' = f * x + tx and x = x' / f - tx / f. With f = 3 and tx = 1, x
    // = 1 goes to 4, and 4 / 3 - 1 / 3 gives 1 again.
    d.inverse[3][0] = -tx / f;
}

TEST_F(TransformClassesTest, MatrixCallbackDrivesTheCachedTransform) {
    RtTransformClass *c = RiTransformClassCreate();
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->name, "sm:unnamed-transform");
    ASSERT_EQ(RiTransformClassSetCallBack(c, RI_XFORM_CB_GET_MATRIX, (RtFunc)getMatrix), 0u);
    ASSERT_EQ(RiTransformClassSetCallBack(c, RI_XFORM_CB_UPDATE, (RtFunc)update), 0u);
    Datum d;
    scaleMatrix(d, 3, 1);
    RtTransform *t = RiTransformCreateProcedural(c, &d);
    ASSERT_NE(t, nullptr);
    // The low two bits of the type tell the kind of transform: 2 is procedural, and a list has 3.
    EXPECT_EQ(RiTransformGetType(t) & 3u, 2u);
    const RtPoint p = {1, 1, 1};
    RtPoint q;
    ASSERT_EQ(RiTransformPoint(q, p, t), 0u);
    // Creation does not ask the callback for its matrix: until the first update the transform acts
    // as the identity.
    expectNear3(q, p, 0, "before the first update");
    // The answer is a change count, and the first update that reports a change brings it to 2.
    EXPECT_EQ(RiTransformUpdate(t), 2u);
    ASSERT_EQ(RiTransformPoint(q, p, t), 0u);
    // x is 3 * 1 + 1 = 4. The other two coordinates are only scaled, to 3.
    const RtPoint want = {4, 3, 3};
    expectNear3(q, want, 1e-15);
    RtMatrix m;
    matrixOf(t, m);
    EXPECT_EQ(m[0][0], 3.0);
    d.updateAnswer = 0;
    EXPECT_EQ(RiTransformUpdate(t), 2u); // unchanged: the same count
    d.updateAnswer = 1;
    EXPECT_EQ(RiTransformUpdate(t), 3u);
    d.updateAnswer = 2;
    // A failed update answers 0, which no successful one does here, and leaves a flag on the
    // transform.
    EXPECT_EQ(RiTransformUpdate(t), 0u);
    EXPECT_TRUE(t->flags & RI_XFORM_UPDATE_FAILED);
    d.updateAnswer = 7; // outside 0 to 2: a failure
    EXPECT_EQ(RiTransformUpdate(t), 0u);
    // The matrix belongs to the callback's owner, so an inversion in place is not carried out and
    // the answer is not 0.
    EXPECT_EQ(RiTransformInvert(t), 2u);
    RtVector v;
    EXPECT_EQ(RiTransformInverseVector(v, p, t), 0x40000012u);
    EXPECT_EQ(RiTransformClassDestroy(c), 0x40000012u); // its transform is alive
    // The order matters: the class can go only after the last transform made from it.
    RiTransformDestroy(t);
    EXPECT_EQ(RiTransformClassDestroy(c), 0u);
}

// Without a copy callback the data cannot be duplicated, so both transforms point to the same
// datum. The destroy callback must then wait for the last of them.
TEST_F(TransformClassesTest, CopiesWithoutACopyCallbackShareTheirData) {
    RtTransformClass *c = RiTransformClassCreate();
    RiTransformClassSetCallBack(c, RI_XFORM_CB_GET_MATRIX, (RtFunc)getMatrix);
    RiTransformClassSetCallBack(c, RI_XFORM_CB_DESTROY, (RtFunc)destroy);
    Datum d;
    scaleMatrix(d, 2, 0);
    RtTransform *a = RiTransformCreateProcedural(c, &d);
    RtTransform *b = RiTransformCopy(a);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->data, b->data);
    EXPECT_EQ(RiTransformDestroy(a), 0u);
    EXPECT_EQ(d.destroyed, 0);
    RtMatrix m;
    // The copy must still reach the datum after the original is gone.
    EXPECT_EQ(RiTransformGetMatrix(b, m), 0u);
    EXPECT_EQ(RiTransformDestroy(b), 0u);
    // Exactly one call for two transforms: a second one would release the same data twice in a
    // class whose callback frees memory.
    EXPECT_EQ(d.destroyed, 1);
    RiTransformClassDestroy(c);
}

TEST_F(TransformClassesTest, NamesAndCallbackTypes) {
    RtTransformClass *c = RiTransformClassCreate();
    const std::string forty(40, 'n');
    EXPECT_EQ(RiTransformClassSetName(c, forty.c_str()), 0u);
    // A long name is cut rather than refused: 31 of the 40 characters remain.
    EXPECT_EQ(std::string(c->name), forty.substr(0, 31));
    EXPECT_EQ(RiTransformClassSetName(c, ""), 0x40000012u);
    EXPECT_EQ(RiTransformClassSetName(c, nullptr), 0x40000012u);
    EXPECT_EQ(RiTransformClassSetName(nullptr, "x"), 0x40000012u);
    // Numbers without a callback that can be set. They lie between valid ones as well as beyond
    // them, so a plain upper limit would not be enough to reject them.
    for (RtNat32 bad : {2u, 3u, 7u, 8u, 9u, 14u, 99u})
        EXPECT_EQ(RiTransformClassSetCallBack(c, bad, (RtFunc)update), 0x40000012u) << bad;
    EXPECT_EQ(RiTransformClassSetCallBack(nullptr, 4, (RtFunc)getMatrix), 0x40000012u);
    EXPECT_EQ(RiTransformCreateProcedural(nullptr, nullptr), nullptr);
    EXPECT_EQ(RiTransformClassDestroy(nullptr), 0x40000012u);
    // The built-in classes are shared by the whole module, so callers can neither destroy one nor
    // make procedural transforms from the list class.
    EXPECT_EQ(RiTransformClassDestroy(&xfState()->linearClass), 0x40000012u);
    EXPECT_EQ(RiTransformCreateProcedural(&xfState()->listClass, nullptr), nullptr);
    // The refused calls above must leave the class intact, with no transform counted against it.
    EXPECT_EQ(RiTransformClassDestroy(c), 0u);
}

TEST_F(TransformClassesTest, PointCallbackAndItsRemoval) {
    Datum d;
    scaleMatrix(d, 5, 0);
    const RtPoint p = {1, 2, 3};
    // Both rounds remove the point callback at the end. With a matrix callback the transform falls
    // back to the matrix, and without one it has nothing left to apply.
    for (bool withMatrix : {true, false}) {
        SCOPED_TRACE(withMatrix);
        RtTransformClass *c = RiTransformClassCreate();
        if (withMatrix) {
            RiTransformClassSetCallBack(c, RI_XFORM_CB_GET_MATRIX, (RtFunc)getMatrix);
            RiTransformClassSetCallBack(c, RI_XFORM_CB_UPDATE, (RtFunc)update);
        }
        ASSERT_EQ(RiTransformClassSetCallBack(c, RI_XFORM_CB_POINT, (RtFunc)doublePoint), 0u);
        RtTransform *t = RiTransformCreateProcedural(c, &d);
        // In the round with a matrix this loads the scale by 5 into the cache, where it waits
        // unused while the point callback is set.
        RiTransformUpdate(t);
        RtPoint q = {1, 2, 3};
        ASSERT_EQ(RiTransformPoint(q, q, t), 0u); // source and destination alike
        const RtPoint twice = {2, 4, 6};
        // Twice and not five times the input: the point callback takes precedence over the matrix.
        expectNear3(q, twice, 0);
        // A null function removes the callback. The transform that already exists follows the
        // change at once, with no further update.
        ASSERT_EQ(RiTransformClassSetCallBack(c, RI_XFORM_CB_POINT, nullptr), 0u);
        if (withMatrix) {
            ASSERT_EQ(RiTransformPoint(q, p, t), 0u);
            const RtPoint five = {5, 10, 15};
            expectNear3(q, five, 0);
        } else {
            EXPECT_EQ(RiTransformPoint(q, p, t), 0x40000012u);
            EXPECT_EQ(RiTransformGetMatrix(t, d.matrix), 0x40000012u);
        }
        RiTransformDestroy(t);
        RiTransformClassDestroy(c);
    }
}

TEST_F(TransformClassesTest, ListsApplyTheirElementsInOrder) {
    RtTransformClass *c = RiTransformClassCreate();
    RiTransformClassSetCallBack(c, RI_XFORM_CB_GET_MATRIX, (RtFunc)getMatrix);
    Datum d;
    // With a factor of 1 the procedural element moves nothing, so whatever the points show comes
    // from the two translations around it.
    scaleMatrix(d, 1, 0); // the identity matrix
    RtTransform *t = RiTransformCreate();
    const RtVector a = {1, 0, 0}, b = {0, 2, 0};
    RiTransformTranslate(t, a);
    RtTransform *proc = RiTransformCreateProcedural(c, &d);
    // A linear and a procedural transform cannot be merged into one fixed matrix, so t itself
    // becomes a list here.
    ASSERT_EQ(RiTransformConcatenate(t, proc), 0u);
    EXPECT_EQ(t->cls->kind, RI_XFORM_KIND_LIST);
    EXPECT_EQ(RiTransformGetType(t), 0x23u);
    RtTransform *third = RiTransformCreate();
    RiTransformTranslate(third, b);
    ASSERT_EQ(RiTransformConcatenate(t, third), 0u);
    int count = 0;
    // The third transform is linear, but its neighbour in the list is procedural, so it gets a
    // node of its own.
    for (auto *n = (XfListNode *)t->data; n; n = n->next) ++count;
    EXPECT_EQ(count, 3);
    const RtPoint o = {0, 0, 0}, moved = {1, 2, 0};
    RtPoint q;
    ASSERT_EQ(RiTransformPoint(q, o, t), 0u);
    expectNear3(q, moved, 0);
    ASSERT_EQ(RiTransformInversePoint(q, moved, t), 0u);
    expectNear3(q, o, 0);
    // Asking again after the inverse shows that the pass in the other direction left the links of
    // the list whole.
    ASSERT_EQ(RiTransformPoint(q, o, t), 0u); // still applied first to last
    expectNear3(q, moved, 0);
    RtMatrix m;
    matrixOf(t, m);
    EXPECT_EQ(m[3][0], 1.0);
    EXPECT_EQ(m[3][1], 2.0);
    EXPECT_EQ(RiTransformInvert(t), 2u);
    EXPECT_EQ(RiTransformUpdate(t), 1u);
    // A copy of a list holds copies of its elements.
    RtTransform *copy = RiTransformCopy(t);
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(RiTransformPoint(q, o, copy), 0u);
    expectNear3(q, moved, 0);
    // Concatenation does not take over its argument: proc and third still belong to the test and
    // are destroyed apart from t.
    for (RtTransform *x : {t, proc, third, copy}) RiTransformDestroy(x);
    RiTransformClassDestroy(c);
    // The count of live transforms must be back at zero, which includes the elements held inside
    // both lists.
    EXPECT_EQ(xfState()->live, 0u);
}

TEST_F(TransformClassesTest, ListMatrixAndNormalsMatchTheProduct) {
    RtTransformClass *c = RiTransformClassCreate();
    RiTransformClassSetCallBack(c, RI_XFORM_CB_GET_MATRIX, (RtFunc)getMatrix);
    RiTransformClassSetCallBack(c, RI_XFORM_CB_UPDATE, (RtFunc)update);
    Datum d;
    scaleMatrix(d, 1.5, 2);
    RtTransform *t = RiTransformCreate();
    RiTransformScale(t, 2, 1, 0.5);
    RtTransform *proc = RiTransformCreateProcedural(c, &d);
    // The update comes before the concatenation so that the element carries the scale by 1.5 and
    // not the initial identity.
    RiTransformUpdate(proc);
    ASSERT_EQ(RiTransformConcatenate(t, proc), 0u);
    const RtPoint o = {0, 0, 0};
    const RtVector axis = {1, 1, 1};
    RtTransform *turn = RiTransformCreate();
    RiTransformRotateAxis(turn, o, axis, 33);
    ASSERT_EQ(RiTransformConcatenate(t, turn), 0u);
    // The same transform as one linear matrix.
    RtMatrix m;
    matrixOf(t, m);
    RtTransform *flat = RiTransformDefine(m);
    ASSERT_NE(flat, nullptr);
    RtMatrix a, b, ab;
    matrixOf(proc, a);
    // Makes sure that the comparison below runs on the real matrix: an identity here would let the
    // test pass without proving much.
    EXPECT_EQ(a[0][0], 1.5);
    const RtPoint p = {0.3, -2, 1};
    const RtVector n = {0.2, 0.7, -0.4};
    RtVector fromList, fromFlat;
    ASSERT_EQ(RiTransformNormal(fromList, p, n, t), 0u);
    ASSERT_EQ(RiTransformNormal(fromFlat, p, n, flat), 0u);
    expectNear3(fromList, fromFlat, 1e-12, "normal");
    ASSERT_EQ(RiTransformDoubleNormal(fromList, p, n, t), 0u);
    // fromFlat still holds the ordinary normal. The double normal has to agree with it, as these
    // elements have no displacement of their own.
    expectNear3(fromList, fromFlat, 1e-12, "double normal");
    ASSERT_EQ(RiTransformInverseNormal(fromList, p, n, t), 0u);
    ASSERT_EQ(RiTransformInverseNormal(fromFlat, p, n, flat), 0u);
    expectNear3(fromList, fromFlat, 1e-12, "inverse normal");
    // Unlike the three calls above, this one gives no result for the list and answers 2.
    EXPECT_EQ(RiTransformInverseDoubleNormal(fromList, p, n, t), 2u);
    // Two linear elements: A x B, with the inverse B^-1 x A^-1.
    RtTransform *x = RiTransformCreate(), *y = RiTransformCreate();
    RiTransformScale(x, 2, 3, 4);
    RiTransformRotateAxis(y, o, axis, 70);
    RtTransform *pair = RiTransformCreate();
    RiTransformConcatenate(pair, x);
    ASSERT_EQ(xfListConcatenate(pair, y), 0u); // forced into a list of two linear elements
    const RtMatrix *pm = nullptr, *pi = nullptr;
    // Called through the class's own table to get both matrices at once. The pointers lead to
    // storage of the list, so they are read before pair is destroyed.
    ASSERT_EQ(pair->cls->ops.getMatrix(pair, &pm, &pi), 0u);
    matrixOf(x, a);
    matrixOf(y, b);
    RiMatrixMultiply(ab, a, b);
    expectMatrixNear(*pm, ab, 1e-15);
    RtMatrix ia, ib, iba;
    inverseOf(x, ia);
    inverseOf(y, ib);
    RiMatrixMultiply(iba, ib, ia);
    expectMatrixNear(*pi, iba, 1e-15);
    for (RtTransform *z : {t, proc, turn, flat, x, y, pair}) RiTransformDestroy(z);
    RiTransformClassDestroy(c);
}

TEST_F(TransformClassesTest, LinearMotionFollowsTheKernelTime) {
    const RtVector velocity = {1, 0, 0};
    XfMotion *record = xfMotionNew(velocity);
    ASSERT_NE(record, nullptr);
    RtTransform *t = RiTransformCreateProcedural(xfState()->motionClass, record);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(xfState()->motionClass->name, "sm:linear-motion");
    // The displacement is velocity times kernel time: 1 * 2 = 2 along x.
    RiTimeSet(2);
    EXPECT_EQ(RiTransformUpdate(t), 2u);
    const RtPoint o = {0, 0, 0}, want = {2, 0, 0};
    RtPoint q;
    ASSERT_EQ(RiTransformPoint(q, o, t), 0u);
    expectNear3(q, want, 0);
    EXPECT_EQ(RiTransformUpdate(t), 2u); // same time: unchanged
    RiTimeSet(3);
    EXPECT_EQ(RiTransformUpdate(t), 3u);
    // At time 3 the motion adds 3 to x, so the origin came from -3.
    ASSERT_EQ(RiTransformInversePoint(q, o, t), 0u);
    EXPECT_EQ(q[0], -3.0);
    EXPECT_EQ(RiTransformClassDestroy(xfState()->motionClass), 0x40000012u);
    RiTransformDestroy(t); // returns the record to its free list
}

TEST_F(TransformClassesTest, ProceduralDebugNamesItsCallbacks) {
    RtTransformClass *c = RiTransformClassCreate();
    RiTransformClassSetCallBack(c, RI_XFORM_CB_GET_MATRIX, (RtFunc)getMatrix);
    RiTransformClassSetCallBack(c, RI_XFORM_CB_POINT, (RtFunc)doublePoint);
    Datum d;
    scaleMatrix(d, 1, 0);
    RtTransform *t = RiTransformCreateProcedural(c, &d);
    // Drop earlier diagnostics, so that the one found below was sent by this call.
    capturedDiagnostics().clear();
    EXPECT_EQ(RiTransformDebug(t), 0u);
    const CapturedDiagnostic *e = lastDiagnostic(896);
    ASSERT_NE(e, nullptr);
    // One place for each callback type: a letter where a callback is set, a dash where it is not.
    // Here g stands for the matrix callback and p for the point callback.
    EXPECT_STREQ(e->text(0), "--g--p---");
    EXPECT_EQ(e->args[1].u.ptr, (void *)&d);
    EXPECT_EQ(e->args[2].u.n32, 1u);
    EXPECT_EQ(e->args[3].u.n32, 1u);
    RiTransformDestroy(t);
    RiTransformClassDestroy(c);
}

} // namespace
