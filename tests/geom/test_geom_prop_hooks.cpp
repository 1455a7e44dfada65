// Copy hooks of the built-in primitive properties.
#include <cstring>

#include "geom/geom_fixture.h"

namespace {

RtNat32 tagOf(RtPrim *p) {
    RtData d{};
    EXPECT_EQ(RiPrimitiveGetProperty(p, RI_PROP_TAG, &d), 0u);
    RtNat32 t = 0;
    if (d.u.ptr) std::memcpy(&t, d.u.ptr, sizeof t);
    return t;
}

class PropHooksTest : public GeomTest {};

// A copy is a primitive of its own: it draws a new tag; a contents change
// keeps the primitive's tag.
TEST_F(PropHooksTest, CopiesDrawTagsOfTheirOwn) {
    RtPrim *p = RiPrimitiveCreate(nullptr, RI_PRIM_MESH);
    ASSERT_NE(p, nullptr);
    const RtNat32 tag = tagOf(p);
    EXPECT_NE(tag, 0u);
    RtPrim *copy = RiPrimitiveCopy(p, nullptr);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(tagOf(copy), 0u);
    EXPECT_NE(tagOf(copy), tag);
    RtNat32 width = 3;
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = &width;
    ASSERT_EQ(RiPrimitiveSetProperty(p, RI_PROP_LINE_WIDTH, &d), 0u); // moves to another contents
    EXPECT_EQ(tagOf(p), tag);
    EXPECT_EQ(RiPrimitiveDestroy(copy), 0u);
    EXPECT_EQ(RiPrimitiveDestroy(p), 0u);
}

// A polygon whose clip outline is its outline releases the ring once.
TEST_F(PropHooksTest, ClipOutlineThatIsTheOutlineIsReleasedOnce) {
    RtPropertyId extra[] = {RI_POLY_VREFSCLIP};
    RtContents *c = RiContentsUnion(RiPrimTypeGetDefaultContents(RI_PRIM_MESH), 1, extra);
    RtPrim *p = RiPrimitiveCreate(c, RI_PRIM_MESH);
    ASSERT_NE(p, nullptr);
    void *v = RiVertexCreate(p);
    void *poly = RiPolygonCreate(p);
    RtGeomReference *ring = RiVertexReferenceAppend(nullptr, RiVertexReferenceCreate(v));
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = &ring;
    ASSERT_EQ(RiPolygonSetProperty(p, poly, RI_POLY_VREFS, &d), 0u);
    ASSERT_EQ(RiPolygonSetProperty(p, poly, RI_POLY_VREFSCLIP, &d), 0u);
    d.u.ptr = &poly;
    ASSERT_EQ(RiPrimitiveSetProperty(p, RI_PROP_POLYS, &d), 0u);
    d.u.ptr = &v;
    ASSERT_EQ(RiPrimitiveSetProperty(p, RI_PROP_VERTS, &d), 0u);
    EXPECT_EQ(RiPrimitiveDestroy(p), 0u); // ASan: no second free of the ring
}

} // namespace
