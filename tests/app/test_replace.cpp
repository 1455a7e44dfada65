// Entities replaced and set on kernel primitives, plain and in nested
// groups, through a real session.
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "quarn/ripoly.h"
#include "quarnfw/rcexsession.h"

namespace {

RtPrim *replaceTestTriangle(double x) {
    double pts[9] = {x, 0, 0, x + 1, 0, 0, x, 1, 0};
    RtPropertyId world = RI_VERT_WORLD;
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = pts;
    return RiPrimitiveCreatePolygon(3, 1, &world, &d);
}

class ReplaceTest : public AppTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(AppTest::SetUp());
        session = app->CreateSession(RcString("Replace"), 0);
        ASSERT_NE(session, nullptr);
        oldMaterial = RiEntityCreateMaterial("Old", nullptr);
        newMaterial = RiEntityCreateMaterial("New", nullptr);
        otherMaterial = RiEntityCreateMaterial("Other", nullptr);
        ASSERT_TRUE(oldMaterial && newMaterial && otherMaterial);
        for (int i = 0; i < 4; ++i) {
            prims[i] = replaceTestTriangle(i);
            ASSERT_NE(prims[i], nullptr);
        }
        // group { p0, group { p1, p2 } }, p3 alone; p2 carries another
        // material.
        RtGeomReference *innerList = RiPrimitiveReferenceAppend(RiPrimitiveReferenceAppend(nullptr, prims[1]), prims[2]);
        inner = RiPrimitiveCreateGroup(innerList);
        outer = RiPrimitiveCreateGroup(RiPrimitiveReferenceAppend(RiPrimitiveReferenceAppend(nullptr, prims[0]), inner));
        ASSERT_TRUE(inner && outer);
        for (int i : {0, 1, 3}) ASSERT_EQ(RiPrimitiveSetEntity(prims[i], 3, oldMaterial), 0u);
        ASSERT_EQ(RiPrimitiveSetEntity(prims[2], 3, otherMaterial), 0u);
        // The session owns the materials: it destroys them with itself.
        for (RtEntity *m : {oldMaterial, newMaterial, otherMaterial})
            ASSERT_EQ(RiEntitySetEntity(session->GetRtEntity(), m, nullptr, 0x30000u), 0u);
    }
    void TearDown() override {
        // A group's members are not destroyed with the group.
        for (RtPrim *p : {outer, inner, prims[0], prims[1], prims[2], prims[3]})
            if (p) RiPrimitiveDestroy(p);
        AppTest::TearDown();
    }

    RcExSession *session = nullptr;
    RtEntity *oldMaterial = nullptr, *newMaterial = nullptr, *otherMaterial = nullptr;
    RtPrim *prims[4] = {};
    RtPrim *inner = nullptr, *outer = nullptr;
};

TEST_F(ReplaceTest, ReplaceAllReachesNestedMembersAndLeavesOtherMaterials) {
    EXPECT_EQ(session->ReplaceAllOfTypeInPrimitiveViaType(outer, oldMaterial, newMaterial, 3, 3), 0u);
    EXPECT_EQ(RiPrimitiveGetEntity(prims[0], 3), newMaterial);
    EXPECT_EQ(RiPrimitiveGetEntity(prims[1], 3), newMaterial);
    EXPECT_EQ(RiPrimitiveGetEntity(prims[2], 3), otherMaterial);
    EXPECT_EQ(RiPrimitiveGetEntity(prims[3], 3), oldMaterial);   // outside the group
}

TEST_F(ReplaceTest, PlainPrimitiveWithoutTheKindAnswersNoEntity) {
    EXPECT_EQ(session->GetEntityOfTypeFromPrimitive(nullptr, prims[3], 13), nullptr);
    EXPECT_EQ(session->GetEntityOfTypeFromPrimitive(nullptr, prims[3], 3), oldMaterial);
}

// A group carries the entity itself; its members keep what they carry. An
// empty group changes nothing.
TEST_F(ReplaceTest, SetEntityOnAGroupLinksTheGroupOnly) {
    EXPECT_EQ(session->PrimitiveSetEntity(inner, 3, newMaterial), 0u);
    EXPECT_EQ(RiPrimitiveGetEntity(inner, 3), newMaterial);
    EXPECT_EQ(RiPrimitiveGetEntity(prims[1], 3), oldMaterial);
    EXPECT_EQ(RiPrimitiveGetEntity(prims[2], 3), otherMaterial);
    RtPrim *empty = RiPrimitiveCreateGroup(nullptr);
    if (empty) {
        EXPECT_EQ(session->PrimitiveSetEntity(empty, 3, newMaterial), 0u);
        EXPECT_EQ(RiPrimitiveGetEntity(empty, 3), nullptr);
        RiPrimitiveDestroy(empty);
    }
}

} // namespace
