// Typed entity wrappers: building a primitive entity from kernel primitives.
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "quarnfw/rcextyped.h"

namespace {

using TypedTest = AppTest;

} // namespace

TEST_F(TypedTest, APrimitiveWrapperHandsItsPrimitivesOverOnce) {
    RtPrim *box = meshBox(0, 0, 0, 1, 1, 1);
    ASSERT_NE(box, nullptr);
    RcExPrimitive wrapper(nullptr, box, nullptr);
    // A null-session wrapper around a bare primitive makes the entity and gives the primitive up
    // to it, so both getters read null afterwards and a second call has nothing left to build
    // from.
    RtEntity *made = wrapper.CreatePrimitiveEntity(0, 0);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(wrapper.GetPrim(), nullptr);
    EXPECT_EQ(wrapper.GetPrimitiveRef(), nullptr);
    EXPECT_EQ(wrapper.CreatePrimitiveEntity(0, 0), nullptr);
    // Wrapped around an existing entity, the same call answers that entity rather than a new one,
    // which is why made is destroyed only once below.
    RcExPrimitive onEntity(made, nullptr, nullptr);
    EXPECT_EQ(onEntity.GetGeometry() != nullptr, true);
    EXPECT_EQ(onEntity.CreatePrimitiveEntity(0, 0), made);
    RiEntityDestroy(made);
}

TEST_F(TypedTest, RequiringTheSameEntitiesFailsOnADifferentTextureSpace) {
    RtEntity *spaces[2] = {RiEntityCreateTextureSpace((RtConstGString) "A", nullptr),
                           RiEntityCreateTextureSpace((RtConstGString) "B", nullptr)};
    ASSERT_NE(spaces[0], nullptr);
    ASSERT_NE(spaces[1], nullptr);
    // The second field indexes spaces for primitive b, while a is always in "A": 0 puts both in
    // "A", 1 puts b in "B", and then no entity may be made.
    struct Case {
        int second;
        bool made;
    } cases[] = {{0, true}, {1, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.second);
        RtPrim *a = meshBox(0, 0, 0, 1, 1, 1), *b = meshBox(2, 0, 0, 3, 1, 1);
        ASSERT_EQ(RiPrimitiveSetEntity(a, 13, spaces[0]), 0u);
        ASSERT_EQ(RiPrimitiveSetEntity(b, 13, spaces[c.second]), 0u);
        RtGeomReference *list = RiPrimitiveReferenceAppend(RiPrimitiveReferenceCreate(a), b);
        RcExPrimitive wrapper(nullptr, nullptr, list);
        // The list goes before the wrapper is used, so the wrapper has to work from references of
        // its own; a and b themselves survive this call.
        RiPrimitiveReferenceDestroy(list, 0);
        RtEntity *made = wrapper.CreatePrimitiveEntity(0, 1);
        EXPECT_EQ(made != nullptr, c.made);
        if (made) {
            RiEntityDestroy(made);
        } else {
            // After a refusal the wrapper still holds its references and the primitives still
            // belong to the test, which destroys them itself.
            EXPECT_NE(wrapper.GetPrimitiveRef(), nullptr);
            RiPrimitiveDestroy(a);
            RiPrimitiveDestroy(b);
        }
    }
    for (RtEntity *e : spaces) RiEntityDestroy(e);
}
