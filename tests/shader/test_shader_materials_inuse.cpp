// The "material" and "texspace" properties of primitives and the table of
// the materials and shaders in use with its copies for rendering threads.
#include "shader/materials_helpers.h"

namespace {

RtPrim *newPrim(RtPrimFlag type = RI_PRIM_MESH) { return RiPrimitiveCreate(nullptr, type); }

// The property's data is the address of a stored list pointer, so the current pointer is copied
// out, extended by one reference and handed back by its own address. A group with no stored
// pointer starts from null. A failed read gives 2, which the caller's check against 0 catches.
RtStatus addMember(RtPrim *group, RtPrim *member) {
    RtData d{};
    if (RiPrimitiveGetProperty(group, RI_PROP_PREFS, &d) != 0) return 2;
    RtGeomReference *last = nullptr;
    if (d.u.ptr) std::memcpy(&last, d.u.ptr, sizeof last);
    last = RiPrimitiveReferenceAppend(last, member);
    RtData v{};
    v.type = RI_TYPE_GENERICPTR;
    v.u.ptr = &last;
    return RiPrimitiveSetProperty(group, RI_PROP_PREFS, &v);
}

// Destroys the list of references but leaves the member primitives alone; the test still destroys
// those itself. A group without a stored list is left as it is.
void freeMembers(RtPrim *group) {
    RtData d{};
    if (RiPrimitiveGetProperty(group, RI_PROP_PREFS, &d) != 0 || !d.u.ptr) return;
    RtGeomReference *last = nullptr;
    std::memcpy(&last, d.u.ptr, sizeof last);
    RiPrimitiveReferenceDestroy(last, 0);
    // Null is written straight into the property's storage, so the group no longer points at the
    // destroyed list when it is destroyed in its turn.
    RtGeomReference *none = nullptr;
    std::memcpy(d.u.ptr, &none, sizeof none);
}

} // namespace

TEST_F(MaterialTest, PropertiesAreDeclaredWithTheirNames) {
    const char *name = nullptr;
    ASSERT_EQ(RiPropertyEnquire(RI_PROP_MATERIAL, &name, nullptr, nullptr, nullptr), 0u);
    EXPECT_STREQ(name, "rishader:material");
    ASSERT_EQ(RiPropertyEnquire(RI_PROP_TEXSPACE, &name, nullptr, nullptr, nullptr), 0u);
    EXPECT_STREQ(name, "rishader:texspace");
}

// Follows one count through every change of owner: 1 at creation, 2 once set on p, 3 with the copy
// q, 2 after q is destroyed, and 1 when p goes back to the default material.
TEST_F(MaterialTest, PrimitiveMaterialIsCountedThroughSetCopyAndRelease) {
    RtPrim *p = newPrim();
    ASSERT_NE(p, nullptr);
    RtMaterial *m = RiMaterialCreate();
    RtMaterial *d = state->materials.defaultMaterial;
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(RiPrimitiveGetMaterial(p), d);
    EXPECT_EQ(RiPrimitiveSetMaterial(p, m), 0u);
    EXPECT_EQ(RiPrimitiveGetMaterial(p), m);
    EXPECT_EQ(m->references, 2u);
    // Setting the material the primitive already holds must leave the count at 2; taking a new
    // reference without giving back the old one would make it 3.
    EXPECT_EQ(RiPrimitiveSetMaterial(p, m), 0u);
    EXPECT_EQ(m->references, 2u);
    RtPrim *q = RiPrimitiveCopy(p, nullptr);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(RiPrimitiveGetMaterial(q), m);
    EXPECT_EQ(m->references, 3u);
    EXPECT_EQ(RiPrimitiveDestroy(q), 0u);
    EXPECT_EQ(m->references, 2u);
    EXPECT_EQ(RiPrimitiveSetMaterial(p, d), 0u);
    EXPECT_EQ(m->references, 1u);
    EXPECT_EQ(RiPrimitiveDestroy(p), 0u);
    // p held the default material when it was destroyed, so a count of 1 shows that its release
    // did not eat into the reference that remains with the state.
    EXPECT_EQ(d->references, 1u);
    EXPECT_EQ(state->materials.defaultMaterial, d);

    // Earlier messages are dropped so that only the two refused calls below can supply 908 and
    // 909.
    capturedDiagnostics().clear();
    EXPECT_EQ(RiPrimitiveSetMaterial(nullptr, m), SH_REFUSED);
    EXPECT_TRUE(sawDiagnostic(908));
    RtPrim *r = newPrim();
    EXPECT_EQ(RiPrimitiveSetMaterial(r, nullptr), SH_REFUSED);
    EXPECT_TRUE(sawDiagnostic(909));
    RiPrimitiveDestroy(r);
    RiMaterialDestroy(m);
}

TEST_F(MaterialTest, PrimitiveTextureSpaceIsCounted) {
    RtPrim *p = newPrim();
    RtShader *t = RiShaderCreate(RI_SHADER_CLASS_TEXTURE_SPACE, "planar");
    EXPECT_EQ(RiPrimitiveGetTextureSpace(p), nullptr); // no default texture space made
    EXPECT_EQ(RiPrimitiveSetTextureSpace(p, t), 0u);
    EXPECT_EQ(RiPrimitiveGetTextureSpace(p), t);
    EXPECT_EQ(count(t), 2u);
    EXPECT_EQ(RiPrimitiveDestroy(p), 0u);
    EXPECT_EQ(count(t), 1u);
    // Unlike the material setter, which answers SH_REFUSED, this setter returns 0 for a null
    // primitive. The count of t stays 1, so the single destroy below matches it.
    EXPECT_EQ(RiPrimitiveSetTextureSpace(nullptr, t), 0u);
    RiShaderDestroy(t);
}

// Primitives a and b share m but carry different texture spaces, while c has its own material and
// is reachable only through the group g. The counts below therefore show both that sharing is
// recognised and that group members are visited.
TEST_F(MaterialTest, ShadersInUseCollectSharedMaterialsOnce) {
    RtMaterial *m = RiMaterialCreate();
    RtShader *t1 = RiShaderCreate(RI_SHADER_CLASS_TEXTURE_SPACE, "planar");
    RtShader *t2 = RiShaderCreate(RI_SHADER_CLASS_TEXTURE_SPACE, "planar");
    RtPrim *a = newPrim(), *b = newPrim(), *c = newPrim(), *g = newPrim(RI_PRIM_GROUP);
    RtMaterial *other = RiMaterialCreate();
    // Set on one material only, to show that a single one is enough to raise the flag of the whole
    // table.
    m->usesRayTracing = 1;
    ASSERT_EQ(RiPrimitiveSetMaterial(a, m), 0u);
    ASSERT_EQ(RiPrimitiveSetMaterial(b, m), 0u);
    ASSERT_EQ(RiPrimitiveSetTextureSpace(a, t1), 0u);
    ASSERT_EQ(RiPrimitiveSetTextureSpace(b, t2), 0u);
    ASSERT_EQ(RiPrimitiveSetMaterial(c, other), 0u);
    ASSERT_EQ(addMember(g, c), 0u);
    // c is left out on purpose; its material can enter the table only by way of g.
    void *prims[] = {a, b, g};
    RtGenericReference *list = RiPrimitiveListCreate(3, prims);
    ASSERT_EQ(RiPrimitiveListSet(list), 0u);

    RtShadersInUse &r = state->materials.inUse;
    ASSERT_EQ(RiShadingShadersInUseBuild(&r), 0u);
    // m, the group's default material and the member's material.
    EXPECT_EQ(r.materialCount, 3u);
    EXPECT_EQ(r.rayTracing, 1);
    bool sawT1 = false, sawT2 = false;
    for (RtNat32 i = 0; i < r.shaderCount; ++i) {
        // A shader's table index has to equal its place in the array, because the thread copy is
        // checked below by looking shaders up with that index.
        EXPECT_EQ(RiShaderGetTableIndex(r.shaders[i]), i);
        sawT1 |= r.shaders[i] == t1;
        sawT2 |= r.shaders[i] == t2;
    }
    EXPECT_TRUE(sawT1);
    EXPECT_FALSE(sawT2); // the second primitive's material was met before
    // Each material's four shaders, the texture space and the state's
    // default pipeline, "shadow map" pipeline and default vertex shaders.
    EXPECT_EQ(r.shaderCount, 3u * 4u + 1u + 3u);
    // The same rule holds for materials: inUseIndex is the place in the array, and m's index is
    // used below to find its snapshot in the copy.
    for (RtNat32 i = 0; i < r.materialCount; ++i) EXPECT_EQ(r.materials[i]->inUseIndex, i);

    // A thread's copy: its own shaders and snapshots re-pointed at them.
    RtNat32 slot = RiTextureSpaceStateAllocate(&r);
    // The slot is taken before the copy is made, so that both tables have a state 0 whose
    // addresses can be compared.
    EXPECT_EQ(slot, 0u);
    // The assignment copies only the struct, so both tables share their arrays until the next call
    // gives the copy its own.
    RtShadersInUse copy = r;
    ASSERT_EQ(RiShadingShadersInUseCopyForThread(&copy), 0u);
    EXPECT_EQ(copy.materialCount, r.materialCount);
    EXPECT_NE(copy.shaders, r.shaders);
    const RtNat32 mi = m->inUseIndex;
    RtMaterial *snap = copy.materials[mi];
    EXPECT_NE(snap, m);
    EXPECT_NE(snap->colour, m->colour);
    // The copy keeps the order of the original: the index of m's colour shader in r also finds the
    // thread's version of that shader, and the snapshot must point at that one.
    EXPECT_EQ(snap->colour, copy.shaders[RiShaderGetTableIndex(m->colour)]);
    EXPECT_NE(RiTextureSpaceStateGet(&copy, 0), RiTextureSpaceStateGet(&r, 0));
    RiShadingShadersInUseFreeThreadCopy(&copy);
    EXPECT_EQ(copy.shaders, nullptr);

    ASSERT_EQ(RiShadingShadersInUseRelease(&r), 0u);
    EXPECT_EQ(r.materials, nullptr);
    EXPECT_EQ(r.shaderCount, 0u);
    EXPECT_NE(RiTextureSpaceStateGet(&r, slot), nullptr); // slots stay

    // The list is taken out of the state before it is destroyed, and the group's references go
    // before the group and its member. The materials and shaders come last, when only the
    // references made by this test are left.
    ASSERT_EQ(RiPrimitiveListSet(nullptr), 0u);
    RiGenericReferenceDestroy(list, nullptr);
    freeMembers(g);
    for (RtPrim *p : {a, b, c, g}) EXPECT_EQ(RiPrimitiveDestroy(p), 0u);
    RiMaterialDestroy(m);
    RiMaterialDestroy(other);
    RiShaderDestroy(t1);
    RiShaderDestroy(t2);
}

TEST_F(MaterialTest, PrerenderRunsEveryShaderInUse) {
    RtShadersInUse &r = state->materials.inUse;
    EXPECT_EQ(RiShadingShadersInUsePrerender(), 0u); // no table: nothing
    EXPECT_EQ(RiShadingShadersInUsePostrender(), 0u);
    RtPrim *a = newPrim();
    void *prims[] = {a};
    RtGenericReference *list = RiPrimitiveListCreate(1, prims);
    ASSERT_EQ(RiPrimitiveListSet(list), 0u);
    ASSERT_EQ(RiShadingShadersInUseBuild(&r), 0u);
    EXPECT_EQ(r.materialCount, 1u);
    EXPECT_EQ(r.shaderCount, 4u + 3u); // with the state's three default shaders
    // Bit 0x10 is masked out before the test for failure, so a status carrying only that bit is
    // accepted here.
    EXPECT_FALSE(RI_STATUS_FAILED(RiShadingShadersInUsePrerender() & ~0x10u));
    RiShadingShadersInUseRelease(&r);
    ASSERT_EQ(RiPrimitiveListSet(nullptr), 0u);
    RiGenericReferenceDestroy(list, nullptr);
    RiPrimitiveDestroy(a);
}

TEST_F(MaterialTest, TextureSpaceStateSlots) {
    // A zeroed local table is enough, since slots are handed out without any table of materials
    // having been built.
    RtShadersInUse r{};
    EXPECT_EQ(RiTextureSpaceStateAllocate(&r), 0u);
    EXPECT_EQ(RiTextureSpaceStateAllocate(&r), 1u);
    EXPECT_NE(RiTextureSpaceStateGet(&r, 1), nullptr);
    EXPECT_EQ(RiTextureSpaceStateGet(&r, 2), nullptr); // index equal to the count
    EXPECT_EQ(RiTextureSpaceStateFree(&r, 0), 0u);
    EXPECT_EQ(RiTextureSpaceStateGet(&r, 0), nullptr);
    // Index 9 lies beyond the two slots, yet freeing it returns 0 and changes nothing that the
    // next allocation shows.
    EXPECT_EQ(RiTextureSpaceStateFree(&r, 9), 0u);
    EXPECT_EQ(RiTextureSpaceStateAllocate(&r), 0u); // the free slot is taken first
    // Slot 0 was reused, so three allocations have left the count at 2.
    EXPECT_EQ(r.textureSpaceStateCount, 2u);
    EXPECT_EQ(RiShadingShadersInUseTerminate(&r), 0u);
    EXPECT_EQ(r.textureSpaceStates, nullptr);
    // Without a table the answer has all bits set, which cannot be mistaken for the first slot, 0.
    EXPECT_EQ(RiTextureSpaceStateAllocate(nullptr), 0xFFFFFFFFu);
}
