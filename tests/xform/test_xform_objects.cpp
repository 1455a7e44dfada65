// Transform objects: creation, copy, destroy, assign, type words, update,
// invert, concatenation and the standard builders, and the debug dump.
#include <functional>
#include <vector>

#include "transform_fixture.h"

namespace {

using TransformObjectsTest = TransformTest;

TEST_F(TransformObjectsTest, CreateDefineAndTypeWords) {
    RtTransform *t = RiTransformCreate();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(RiTransformGetType(t), 0u);
    EXPECT_EQ(RiTransformGetType(nullptr), 0u);
    EXPECT_EQ(refs(t), 1);
    RtMatrix m;
    RiMatrixSetIdentity(m);
    RtTransform *id = RiTransformDefine(m);
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(RiTransformGetType(id), 0u);
    // The translation sits in the last row, so points are multiplied as row vectors from the left.
    m[3][0] = 1;
    m[3][1] = 2;
    m[3][2] = 3;
    RtTransform *moved = RiTransformDefine(m);
    EXPECT_EQ(RiTransformGetType(moved), 0x21u); // conformal with translation
    RtMatrix flip;
    RiMatrixSetIdentity(flip);
    // One negated diagonal element makes the determinant -1. That adds the 0x1000 bit, and the
    // type is 0x41 rather than the 0x21 of the conformal case above.
    flip[2][2] = -1;
    RtTransform *mirrored = RiTransformDefine(flip);
    EXPECT_EQ(RiTransformGetType(mirrored), 0x1041u);
    RtMatrix zeroRow;
    RiMatrixSetIdentity(zeroRow);
    // A zero row makes the matrix singular, so no inverse exists and the define gives no transform
    // back.
    zeroRow[1][1] = 0;
    EXPECT_EQ(RiTransformDefine(zeroRow), nullptr);
    EXPECT_EQ(RiTransformDefine(nullptr), nullptr);
    EXPECT_EQ(RiTransformSetType(moved, 0), 0x40000012u);
    EXPECT_EQ(RiTransformSetType(nullptr, 1), 0x40000012u);
    for (RtTransform *x : {t, id, moved, mirrored}) EXPECT_EQ(RiTransformDestroy(x), 0u);
}

TEST_F(TransformObjectsTest, DestroyAssignAndReferenceCounts) {
    RtTransform *t = RiTransformCreate();
    RtTransform *holder = nullptr;
    EXPECT_EQ(RiTransformAssign(&holder, t), 0u); // empty holder: only takes a reference
    EXPECT_EQ(refs(t), 2);
    EXPECT_EQ(RiTransformAssign(&holder, t), 0u); // already held: unchanged
    EXPECT_EQ(refs(t), 2);
    // This takes the owner's reference and leaves a mark. The count goes from 2 to 1, and the mark
    // is what lets the second destroy below be refused without touching the holder's reference.
    EXPECT_EQ(RiTransformDestroy(t), 0u);
    EXPECT_EQ(refs(t), 1);
    EXPECT_EQ(RiTransformGetType(t), 0u); // the destroyed mark is not part of the type
    EXPECT_EQ(RiTransformDestroy(t), 0x40000012u); // the owner cannot release twice
    EXPECT_EQ(refs(t), 1);
    EXPECT_EQ(RiTransformDestroy(nullptr), 0x40000012u);
    RtVector v = {1, 0, 0};
    EXPECT_EQ(RiTransformTranslate(t, v), 0u); // still usable while held
    RtTransform *c = RiTransformCopy(t);
    EXPECT_EQ(c->flags & RI_XFORM_DESTROYED, 0u); // copies lose the mark
    EXPECT_EQ(RiTransformAssign(&holder, c), 0u);  // releases t: its last reference
    EXPECT_EQ(RiTransformAssign(&holder, nullptr), 0u);
    EXPECT_EQ(refs(c), 1);
    EXPECT_EQ(RiTransformDestroy(c), 0u);
    EXPECT_EQ(RiTransformAssign(nullptr, c), 0x40000012u);
    // The live count of the state drops to 0 when the last references are gone, so a leaked or
    // doubly counted reference in the steps above shows up here.
    EXPECT_EQ(xfState()->live, 0u);
}

TEST_F(TransformObjectsTest, ConcatenationOfIdentityNullAndCopies) {
    RtTransform *t = RiTransformCreate();
    RtVector v = {1, 2, 3};
    ASSERT_EQ(RiTransformTranslate(t, v), 0u);
    EXPECT_EQ(RiTransformGetType(t), 0x21u);
    RtMatrix m, inv;
    matrixOf(t, m);
    EXPECT_EQ(m[3][0], 1.0);
    EXPECT_EQ(m[3][2], 3.0);
    inverseOf(t, inv);
    // The inverse of a translation by (1, 2, 3) is one by (-1, -2, -3), and element [3][1] is its
    // y part.
    EXPECT_EQ(inv[3][1], -2.0);
    RtTransform *id = RiTransformCreate();
    EXPECT_EQ(RiTransformConcatenate(t, id), 0u);
    EXPECT_EQ(RiTransformConcatenate(t, nullptr), 0u);
    EXPECT_EQ(RiTransformConcatenate(nullptr, t), 0x40000012u);
    RtMatrix same;
    matrixOf(t, same);
    // An identity and a null second argument both succeed as no-ops. The tolerance of 0 also rules
    // out a multiplication that would bring in rounding.
    expectMatrixNear(m, same, 0);
    // Concatenating onto an identity makes an independent copy.
    EXPECT_EQ(RiTransformConcatenate(id, t), 0u);
    EXPECT_EQ(RiTransformGetType(id), 0x21u);
    // Changing t after the concatenation is the test of independence: if id shared the data of t,
    // the comparison with m, taken before the scale, would fail.
    ASSERT_EQ(RiTransformScale(t, 2, 2, 2), 0u);
    RtMatrix copy;
    matrixOf(id, copy);
    expectMatrixNear(m, copy, 0);
    // A translation and its opposite become the identity again after the update.
    RtVector back = {-1, -2, -3};
    RtTransform *opposite = RiTransformCreate();
    RiTransformTranslate(opposite, back);
    EXPECT_EQ(RiTransformConcatenate(id, opposite), 0u);
    EXPECT_EQ(RiTransformGetType(id), 0u);
    // Besides the type word, the class itself has to go back to the identity kind, since the
    // operations are chosen through cls.
    EXPECT_EQ(id->cls->kind, RI_XFORM_KIND_IDENTITY);
    for (RtTransform *x : {t, id, opposite}) RiTransformDestroy(x);
}

TEST_F(TransformObjectsTest, ConcatenatingATransformOntoItself) {
    RtTransform *t = RiTransformCreate();
    const RtVector v = {1, 2, 3};
    RiTransformTranslate(t, v);
    // Source and target are the same object here, so the product must not read elements it has
    // already overwritten. The translation (1, 2, 3) has to become (2, 4, 6).
    ASSERT_EQ(RiTransformConcatenate(t, t), 0u);
    RtMatrix m;
    matrixOf(t, m);
    EXPECT_EQ(m[3][0], 2.0);
    EXPECT_EQ(m[3][2], 6.0);
    // A list onto itself doubles its elements.
    RtTransform *other = RiTransformCreate();
    RiTransformScale(other, 2, 1, 1);
    // Unlike RiTransformConcatenate, this call keeps both parts as separate list elements, a
    // translation followed by a scale. Appending the list to itself then walks a chain that is
    // growing, so the copy has to stop at the old end: 2 elements become 4, not an endless loop.
    ASSERT_EQ(xfListConcatenate(t, other), 0u);
    ASSERT_EQ(RiTransformConcatenate(t, t), 0u);
    int count = 0;
    for (auto *n = (XfListNode *)t->data; n; n = n->next) ++count;
    EXPECT_EQ(count, 4);
    const RtPoint o = {0, 0, 0};
    RtPoint q;
    ASSERT_EQ(RiTransformPoint(q, o, t), 0u);
    EXPECT_EQ(q[0], 2 * (2 * 2 + 2)); // ((0 + 2) * 2 + 2) * 2
    RiTransformDestroy(t);
    RiTransformDestroy(other);
    EXPECT_EQ(xfState()->live, 0u);
}

TEST_F(TransformObjectsTest, MergedFlagsFollowMirrorParityAndGenerality) {
    RtTransform *t = RiTransformCreate();
    RtPoint o = {0, 0, 0};
    RtVector n = {0, 0, 1}, z = {0, 0, 1};
    ASSERT_EQ(RiTransformMirror(t, o, n), 0u);
    EXPECT_EQ(RiTransformGetType(t), 0x1041u);
    // The two mirrors undo each other geometrically, yet the type stays 0x41: the merge cancels
    // the 0x1000 bit by parity and keeps the general classification.
    ASSERT_EQ(RiTransformMirror(t, o, n), 0u); // a second mirror: the mirror bits cancel
    EXPECT_EQ(RiTransformGetType(t), 0x41u);
    // A rotation on its own has type 0x21, as the builder cases below show; merged into a
    // transform of type 0x41 it does not bring the type back down.
    ASSERT_EQ(RiTransformRotateAxis(t, o, z, 30), 0u);
    EXPECT_EQ(RiTransformGetType(t), 0x41u); // the more general classification wins
    RiTransformDestroy(t);
}

// One call of a builder on a fresh identity, with the status and type word it has to leave. For a
// refused call the type is 0, which shows that the transform stayed an identity.
struct BuilderCase {
    const char *name;
    std::function<RtStatus(RtTransform *)> build;
    RtStatus status;
    RtNat32 type; // after building onto an identity transform
};

TEST_F(TransformObjectsTest, StandardBuildersRefuseDegenerateArguments) {
    const RtPoint o = {0, 0, 0};
    const RtVector x = {1, 0, 0}, y = {0, 1, 0}, z = {0, 0, 1}, zero = {0, 0, 0}, mz = {0, 0, -1};
    const RtVector two0 = {2, 0, 0}, two1 = {0, 2, 0}, two2 = {0, 0, 2}, mx = {-1, 0, 0};
    // The sign of the determinant decides the 0x1000 bit. Scaling by (-2, -2, -2) gives -8, so it
    // counts as a mirror even though it is uniform; the rows y, mz, mx give +1 and make a proper
    // rotation. Rows of length 2 are refused although they are orthogonal. Factors 2 and
    // 2.0000000001 differ by 1e-10 and still pass as uniform. The lambdas hold the vectors by
    // reference, so the table must not outlive this function.
    const std::vector<BuilderCase> cases = {
        {"uniform scale within tolerance", [](RtTransform *t) { return RiTransformScale(t, 2, 2.0000000001, 2); }, 0, 0x21},
        {"non-uniform mirror scale", [](RtTransform *t) { return RiTransformScale(t, 1, -1, 1); }, 0, 0x1041},
        {"negative uniform scale", [](RtTransform *t) { return RiTransformScale(t, -2, -2, -2); }, 0, 0x1041},
        {"zero scale", [](RtTransform *t) { return RiTransformScale(t, 0, 0, 0); }, 0x40000012u, 0},
        {"zero factor", [](RtTransform *t) { return RiTransformScale(t, 1, 0, 1); }, 0x40000012u, 0},
        {"zero axis", [&](RtTransform *t) { return RiTransformRotateAxis(t, o, zero, 10); }, 0x40000012u, 0},
        {"rotation", [&](RtTransform *t) { return RiTransformRotateAxis(t, o, z, 10); }, 0, 0x21},
        {"zero normal", [&](RtTransform *t) { return RiTransformMirror(t, o, zero); }, 0x40000012u, 0},
        {"zero shear direction", [&](RtTransform *t) { return RiTransformSkew(t, zero, y, 10); }, 0x40000012u, 0},
        {"shear", [&](RtTransform *t) { return RiTransformSkew(t, x, y, 10); }, 0, 0x41},
        {"improper rotation", [&](RtTransform *t) { return RiTransformRotateMatrix(t, x, y, mz); }, 0, 0x1041},
        {"scaled rows", [&](RtTransform *t) { return RiTransformRotateMatrix(t, two0, two1, two2); }, 0x40000012u, 0},
        {"identity rows", [&](RtTransform *t) { return RiTransformRotateMatrix(t, x, y, z); }, 0, 0},
        {"proper rotation", [&](RtTransform *t) { return RiTransformRotateMatrix(t, y, mz, mx); }, 0, 0x21},
    };
    for (const BuilderCase &c : cases) {
        SCOPED_TRACE(c.name);
        RtTransform *t = RiTransformCreate();
        EXPECT_EQ(c.build(t), c.status);
        EXPECT_EQ(RiTransformGetType(t), c.type);
        RiTransformDestroy(t);
    }
    EXPECT_EQ(RiTransformScale(nullptr, 1, 2, 3), 0x40000012u);
    EXPECT_EQ(RiTransformTranslate(nullptr, x), 0x40000012u);
}

TEST_F(TransformObjectsTest, UpdateInvertAndReset) {
    // The update answers 1 where the other calls answer 0, for a null, an identity and a built
    // matrix alike, so its result must not be tested as a status.
    EXPECT_EQ(RiTransformUpdate(nullptr), 1u);
    RtTransform *t = RiTransformCreate();
    EXPECT_EQ(RiTransformUpdate(t), 1u);
    EXPECT_EQ(RiTransformInvert(t), 0u);
    const RtPoint o = {1, 2, 3};
    const RtVector axis = {1, 1, 0};
    ASSERT_EQ(RiTransformRotateAxis(t, o, axis, 40), 0u);
    ASSERT_EQ(RiTransformScale(t, 3, 3, 3), 0u);
    RtMatrix m, m2;
    matrixOf(t, m);
    EXPECT_EQ(RiTransformUpdate(t), 1u);
    EXPECT_EQ(RiTransformInvert(t), 0u);
    EXPECT_EQ(RiTransformInvert(t), 0u);
    matrixOf(t, m2);
    // The tolerance of 0 is meant: inverting numerically twice would usually leave rounding
    // errors, especially with a rotation by 40 degrees about an oblique axis.
    expectMatrixNear(m, m2, 0); // inverting twice gives back the matrix
    EXPECT_EQ(RiTransformDestroy(t), 0u);
}

TEST_F(TransformObjectsTest, ResetKeepsTheDestroyedMarkAndReferences) {
    RtTransform *t = RiTransformCreate();
    RtTransform *held = nullptr;
    RiTransformAssign(&held, t);
    RtVector v = {1, 1, 1};
    RiTransformTranslate(t, v);
    RiTransformDestroy(t);
    EXPECT_EQ(RiTransformReset(t), 0u);
    EXPECT_EQ(RiTransformGetType(t), 0u);
    // Compared as a whole word, not masked: the reset has to clear the remaining flags while the
    // mark and the holder's reference survive.
    EXPECT_EQ(t->flags, RI_XFORM_DESTROYED);
    EXPECT_EQ(refs(t), 1);
    EXPECT_EQ(RiTransformReset(nullptr), 0u);
    RiTransformAssign(&held, nullptr);
}

TEST_F(TransformObjectsTest, DebugDumpNamesKindFlagsAndReferences) {
    RtTransform *t = RiTransformCreate();
    RtPoint o = {0, 0, 0};
    RtVector n = {1, 0, 0};
    RiTransformMirror(t, o, n);
    RtTransform *held = nullptr;
    RiTransformAssign(&held, t);
    RiTransformDestroy(t);
    // Emptied first, so that the lookups below can find nothing but what the dump itself reports.
    capturedDiagnostics().clear();
    EXPECT_EQ(RiTransformDebug(t), 0u);
    const CapturedDiagnostic *first = lastDiagnostic(386);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->module, 15u);
    EXPECT_EQ(first->status, 0x10000000u);
    const CapturedDiagnostic *text = lastDiagnostic(366);
    ASSERT_NE(text, nullptr);
    ASSERT_EQ(text->args.size(), 2u);
    EXPECT_STREQ(text->text(0), "L#-A--#R-D-");
    // The count printed is 1: the create and the holder made 2, and the destroy took one away.
    EXPECT_EQ(text->args[1].u.i32, 1);
    EXPECT_TRUE(sawDiagnostic(895));
    EXPECT_TRUE(sawDiagnostic(367));
    capturedDiagnostics().clear();
    EXPECT_EQ(RiTransformDebug(nullptr), 0u);
    // For a null the dump stops after message 386; the messages 366, 895 and 367 seen above need a
    // transform.
    EXPECT_EQ(numbers(), std::vector<RtInt32>{386});
    RiTransformAssign(&held, nullptr);
}

} // namespace
