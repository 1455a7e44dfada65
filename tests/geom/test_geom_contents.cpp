// Property declarations, interned contents and their block layouts.
#include <algorithm>

#include "geom_fixture.h"

// Tests how property ids are declared, how sets of ids become shared contents objects, and where a
// contents places its properties in an entity's block. A declaration yields an id with the kind in
// the high byte and the index in the low byte; such ids then go into match, union and subtract
// calls, which return one pointer per distinct set, so the tests compare contents by address.
// Callbacks belong to the declaration and take effect when a block is made, reset or released. The
// callback tests count in globals, which have to be zeroed before the counted calls.
TEST_F(GeomTest, DeclarationIdsFollowTheNameOrTheAutomaticCounter) {
    struct Case {
        RtPropertyId (*declare)(const char *, RtType, RtNat32);
        const char *name;
        RtType type;
        RtNat32 count;
        RtPropertyId id;
        RtInt32 diagnostic;
    } cases[] = {
        {RiEdgeDeclareProperty, "t:auto", RI_TYPE_INT32, 1, 788, 0},        // first automatic edge index
        {RiEdgeDeclareProperty, "t:zero:0", RI_TYPE_INT32, 1, 789, 0},      // a zero id is automatic too
        {RiPrimitiveDeclareProperty, "t:p:340", RI_TYPE_DOUBLE, 1, 340, 0}, //
        {RiPrimitiveDeclareProperty, "t:again:340", RI_TYPE_DOUBLE, 1, 0, 520},
        {RiPrimitiveDeclareProperty, "t:big:428", RI_TYPE_DOUBLE, 1, 0, 519}, // 428 & 0xFF is not below 128
        {RiPolygonDeclareProperty, "t:kind:291", RI_TYPE_INT32, 1, 547, 0},   // the kind part is ignored
        {RiPrimitiveDeclareProperty, "t:none:341", RI_TYPE_INT32, 0, 0, 359},
        {RiPrimitiveDeclareProperty, "t:point:342", RI_TYPE_POINT, 1, 0, 358},
        {RiPrimitiveDeclareProperty, "t:junk:34x", RI_TYPE_INT32, 1, 0, 519}, // not a decimal id
        {RiPrimitiveDeclareProperty, "t:huge:343", RI_TYPE_DOUBLE, 10000, 0, 359}, // 80000 bytes: no 16-bit size
    };
    // The rows depend on their order: the automatic index moves from 788 to 789, and 340 is
    // refused the second time with 520 because the row before has taken it. The ignored kind part
    // in numbers: 291 is 256 + 35, and the polygon call turns it into 512 + 35 = 547.
    for (const Case &c : cases) {
        capturedDiagnostics().clear();
        EXPECT_EQ(c.declare(c.name, c.type, c.count), c.id) << c.name;
        if (c.diagnostic) {
            // A refusal returns id 0 and also reports a diagnostic from module 2; the assert
            // guards the lookup on the next line.
            ASSERT_TRUE(sawDiagnostic(c.diagnostic)) << c.name;
            EXPECT_EQ(lastDiagnostic(c.diagnostic)->module, 2u);
        } else {
            EXPECT_TRUE(numbers().empty()) << c.name;
        }
    }
    const char *name = nullptr;
    RtType type = 0;
    RtNat32 count = 0;
    RtNat16 size = 0;
    ASSERT_EQ(RiPropertyEnquire(340, &name, &type, &count, &size), 0u);
    EXPECT_STREQ(name, "t:p");
    EXPECT_EQ(type, (RtType)RI_TYPE_DOUBLE);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(size, 8u);
    ASSERT_EQ(RiPropertyEnquire(RI_VERT_NORMAL, &name, &type, &count, &size), 0u);
    EXPECT_STREQ(name, "rigeom:normal");
    EXPECT_EQ(size, 24u);
    // An undeclared id fails with 2 but still overwrites the outputs, so the name and size from
    // the call before do not survive.
    EXPECT_EQ(RiPropertyEnquire(350, &name, &type, &count, &size), 2u);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(size, 0u);
}

namespace {
int g_resets[2];
RtStatus resetA(RtPrim *) { return ++g_resets[0], 0; }
RtStatus resetB(RtPrim *) { return ++g_resets[1], 0; }
} // namespace

TEST_F(GeomTest, CallBackSlotsChooseTheField) {
    EXPECT_EQ(RiPropertySetCallBack(350, 2, (RtFunc)resetA), 2u);
    RtPropertyId id = RiPrimitiveDeclareProperty("t:cb:345", RI_TYPE_INT32, 1);
    ASSERT_EQ(id, 345u);
    g_resets[0] = g_resets[1] = 0;
    EXPECT_EQ(RiPropertySetCallBack(id, 2, (RtFunc)resetA), 0u);
    // Accepted and ignored: the interpolation mode of a primitive property,
    // the unused slots 22 to 27 and numbers above 43.
    for (RtNat32 slot : {21u, 25u, 44u}) EXPECT_EQ(RiPropertySetCallBack(id, slot, (RtFunc)resetB), 0u);
    // Creating the primitive runs the initialise callback of slot 2 once. resetB stays at 0
    // although it was given to three slots, which shows that those calls stored nothing in that
    // field.
    RtPrim *p = RiPrimitiveCreate(RiContentsMatch(1, &id), 3);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(g_resets[0], 1);
    EXPECT_EQ(g_resets[1], 0);
    // An edge column slot stores into the same (initialise) field.
    EXPECT_EQ(RiPropertySetCallBack(id, 12, (RtFunc)resetB), 0u);
    EXPECT_EQ(RiPrimitiveResetProperty(p, id), 0u);
    EXPECT_EQ(g_resets[1], 1);
    EXPECT_EQ(RiPrimitiveDestroy(p), 0u);
    // For a vertex property slot 21 takes a number passed in the function pointer argument, here
    // 3, and not the address of a function.
    EXPECT_EQ(RiPropertySetCallBack(RI_VERT_NORMAL, 21, (RtFunc)(uintptr_t)3), 0u);
}

namespace {
int g_vertexCalls[3];
RtStatus vertexInitA(RtPrim *, void *) { return ++g_vertexCalls[0], 0; }
RtStatus vertexInitB(RtPrim *, void *) { return ++g_vertexCalls[1], 0; }
RtStatus vertexRelease(RtPrim *, void *) { return ++g_vertexCalls[2], 0; }
} // namespace

// Blocks of contents made before a callback changes run the callback the
// declaration holds when each block is made or released.
TEST_F(GeomTest, EntityBlocksFollowCallBacksSetAfterTheirContents) {
    const RtPropertyId id = RiVertexDeclareProperty("t:cbv:1090", RI_TYPE_INT32, 1);
    ASSERT_EQ(id, 1090u);
    RtContents *c = RiContentsUnion(RiPrimTypeGetDefaultContents(RI_PRIM_MESH), 1, &id);
    ASSERT_NE(c, nullptr);
    // Made before a callback is set, so the later changes must reach an existing primitive whose
    // contents stay the same.
    RtPrim *p = RiPrimitiveCreate(c, RI_PRIM_MESH);
    ASSERT_NE(p, nullptr);
    g_vertexCalls[0] = g_vertexCalls[1] = g_vertexCalls[2] = 0;
    void *v = RiVertexCreate(p);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(RiVertexDestroy(p, v), 0u);
    EXPECT_EQ(g_vertexCalls[0] + g_vertexCalls[1] + g_vertexCalls[2], 0);
    ASSERT_EQ(RiPropertySetCallBack(id, 2, (RtFunc)vertexInitA), 0u);
    ASSERT_EQ(RiPropertySetCallBack(id, 5, (RtFunc)vertexRelease), 0u);
    v = RiVertexCreate(p);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(g_vertexCalls[0], 1);
    EXPECT_EQ(RiVertexDestroy(p, v), 0u);
    EXPECT_EQ(g_vertexCalls[2], 1);
    // Replaced, then cleared: each block made takes the one set last.
    ASSERT_EQ(RiPropertySetCallBack(id, 2, (RtFunc)vertexInitB), 0u);
    v = RiVertexCreate(p);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(g_vertexCalls[0], 1);
    EXPECT_EQ(g_vertexCalls[1], 1);
    // Cleared while the vertex still exists: its release must run nothing, so the callback is
    // looked up at release and not remembered from creation.
    ASSERT_EQ(RiPropertySetCallBack(id, 5, nullptr), 0u);
    EXPECT_EQ(RiVertexDestroy(p, v), 0u);
    EXPECT_EQ(g_vertexCalls[2], 1);
    ASSERT_EQ(RiPropertySetCallBack(id, 2, nullptr), 0u);
    v = RiVertexCreate(p);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(g_vertexCalls[1], 1);
    EXPECT_EQ(RiVertexDestroy(p, v), 0u);
    EXPECT_EQ(RiPrimitiveDestroy(p), 0u);
}

TEST_F(GeomTest, LayoutPlacesGroupsByElementSize) {
    // 8, 4, 2 and 4 bytes in ascending index order: 0, 8, 16, 12; block 24.
    ASSERT_EQ(RiPrimitiveDeclareProperty("t:d:340", RI_TYPE_DOUBLE, 1), 340u);
    ASSERT_EQ(RiPrimitiveDeclareProperty("t:i:341", RI_TYPE_INT32, 1), 341u);
    ASSERT_EQ(RiPrimitiveDeclareProperty("t:s:342", RI_TYPE_INT16, 1), 342u);
    ASSERT_EQ(RiPrimitiveDeclareProperty("t:n:343", RI_TYPE_NAT32, 1), 343u);
    const RtPropertyId base[] = {RI_PROP_NEXT, RI_PROP_TAG};
    // The ids are passed out of order. Offsets follow element size first and then ascending index,
    // which puts 341 before 343 although 343 is listed first.
    const RtPropertyId mine[] = {343, 341, 342, 340};
    RtContents *c = RiContentsUnion(RiContentsSubtract(nullptr, 2, base), 4, mine);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(RiContentsFindOffset(c, 340), 0);
    EXPECT_EQ(RiContentsFindOffset(c, 341), 8);
    EXPECT_EQ(RiContentsFindOffset(c, 343), 12);
    EXPECT_EQ(RiContentsFindOffset(c, 342), 16);
    // The fields end at byte 18, and the size is rounded up to 24, a multiple of the 8 bytes of
    // the double.
    EXPECT_EQ(RiContentsGetEntitySize(c, RI_KINDS_PRIMITIVE), 24u);
    // Offset 0 is a valid place, so -1 marks a property that is not held, as it does for null
    // contents.
    EXPECT_EQ(RiContentsFindOffset(c, RI_PROP_TAG), -1);
    EXPECT_EQ(RiContentsFindOffset(nullptr, 340), -1);
}

TEST_F(GeomTest, ContentsAreInterned) {
    RtContents *def = RiContentsGetDefault();
    EXPECT_EQ(RiContentsGetId(def), 1u);
    EXPECT_EQ(RiContentsMatch(0, nullptr), def);
    const RtPropertyId a[] = {RI_VERT_NORMAL, RI_POLY_AREA, RI_PROP_BOUNDS};
    // The same three ids as above in another order and with the normal given twice; neither may
    // lead to a second contents object.
    const RtPropertyId b[] = {RI_PROP_BOUNDS, RI_VERT_NORMAL, RI_POLY_AREA, RI_VERT_NORMAL};
    RtContents *ca = RiContentsMatch(3, a);
    ASSERT_NE(ca, nullptr);
    EXPECT_NE(ca, def);
    EXPECT_EQ(RiContentsMatch(4, b), ca);
    const RtPropertyId extra[] = {RI_VERT_TEXCOORDS};
    RtContents *more = RiContentsUnion(ca, 1, extra);
    EXPECT_NE(more, ca);
    EXPECT_EQ(RiContentsSubtract(more, 1, extra), ca);
    EXPECT_EQ(RiContentsUnion(ca, 1, a), ca);
    EXPECT_EQ(RiContentsIsSubset(ca, more, RI_KINDS_ALL), 1);
    EXPECT_EQ(RiContentsIsSubset(more, ca, RI_KINDS_ALL), 0);
    // The two sets differ only in a vertex property, so with just the primitive kind compared the
    // larger one counts as a subset.
    EXPECT_EQ(RiContentsIsSubset(more, ca, RI_KINDS_PRIMITIVE), 1);
    EXPECT_EQ(RiContentsIsSubset(nullptr, ca, RI_KINDS_ALL), 1);
    EXPECT_EQ(RiContentsIsSubset(ca, nullptr, RI_KINDS_ALL), 0);
    EXPECT_EQ(RiContentsUnionContents(nullptr, ca, RI_KINDS_ALL), ca);
    EXPECT_EQ(RiContentsUnionContents(ca, nullptr, RI_KINDS_ALL), ca);
    EXPECT_EQ(RiContentsUnionContents(def, ca, RI_KINDS_ALL), ca);
    // Only the vertex kind of `more` joins.
    RtContents *v = RiContentsUnionContents(def, more, RI_KINDS_VERTEX);
    EXPECT_GE(RiContentsFindOffset(v, RI_VERT_TEXCOORDS), 0);
    EXPECT_LT(RiContentsFindOffset(v, RI_POLY_AREA), 0);
    // Undeclared or invalid ids are not held.
    const RtPropertyId bad[] = {0x0701, 380};
    EXPECT_EQ(RiContentsMatch(2, bad), def);
}

TEST_F(GeomTest, DefaultContentsHoldTheBaseSets) {
    RtNat32 n = 0;
    const RtPropertyId *ids = nullptr;
    // Null contents yield the default set. The ids come back in ascending order, which the exact
    // comparison below relies on.
    ASSERT_EQ(RiPropertiesMatch(nullptr, &n, &ids), 0u);
    std::vector<RtPropertyId> got(ids, ids + n);
    EXPECT_EQ(got, (std::vector<RtPropertyId>{261, 325, 514, 769, 770, 771, 776, 1025, 1026}));
    RtContents *def = RiContentsGetDefault();
    EXPECT_EQ(RiContentsGetEntitySize(def, RI_KINDS_VERTEX), 32u); // world 24 + next 8
    EXPECT_EQ(RiPrimTypeGetDefaultContents(2), RiPrimTypeGetDefaultContents(1));
    EXPECT_EQ(RiPrimTypeGetDefaultContents(4), RiPrimTypeGetDefaultContents(3));
    EXPECT_EQ(RiPrimTypeGetDefaultContents(10), RiPrimTypeGetDefaultContents(9));
    EXPECT_EQ(RiPrimTypeGetDefaultContents(0), def);
    EXPECT_EQ(RiPrimTypeGetDefaultContents(7), nullptr);
    RtContents *mesh = RiPrimTypeGetDefaultContents(3);
    for (RtPropertyId id : {266, 262, 514, 518, 515, 1027, 1025, 1026, 267, 516, 261, 325})
        EXPECT_GE(RiContentsFindOffset(mesh, id), 0) << id;
}
