// Materials in object streams (type 31) and archives ("Material" elements):
// the shaders of the four main classes and the texture space come back.
#include "persist/memory_archive.h"
#include "persist/memory_stream.h"
#include "quarn/rigeom.h"
#include "quarn/riobject.h"
#include "quarn/rismaio.h"
#include "shader/materials_helpers.h"
#include "smaxml.h"

namespace {

constexpr RtInt32 TAG_MATERIAL = 65;
constexpr RtNat32 TYPE_MATERIAL = 31;

// The parameter picks the archive form, 0 for binary and 1 for text. GetParam may be called only
// from the TEST_P cases; the object stream cases are TEST_F and have no parameter.
class MaterialPersist : public MaterialTest, public ::testing::WithParamInterface<RtInt32> {
protected:
    void SetUp() override {
        MaterialTest::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so the failure is
        // looked for here before any module is installed on top of it.
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(RiInstallModule(RiEntrySMAIO), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryObject), 0u);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
        ASSERT_EQ(SmaXmlInstall(), 0u);
        // Cleared last, so that messages from installing and starting the modules do not count
        // against a test.
        capturedDiagnostics().clear();
    }

    // A material with a coloured "plain" shader and a texture space.
    RtMaterial *sample() {
        RtMaterial *m = RiMaterialCreate();
        const RtDouble rgb[3] = {0.25, 0.5, 1};
        EXPECT_EQ(RiMaterialSetColour(m, rgb), 0u);
        RtShader *t = RiShaderCreate(RI_SHADER_CLASS_TEXTURE_SPACE, "planar");
        EXPECT_EQ(RiMaterialSetTextureSpace(m, t), 0u);
        // The material took its own reference to the texture space, so giving up the local one
        // leaves the material as the only owner. The caller owns the one reference to the
        // material.
        RiShaderDestroy(t);
        return m;
    }

    // Checks a material read back against the values sample() gives it. The counts of 1 show that
    // reading left no extra reference behind on the material, its colour shader or its texture
    // space. A failed ASSERT ends only this helper, not the calling test.
    void expectSample(RtMaterial *m, RtMaterial *original) {
        ASSERT_NE(m, nullptr);
        EXPECT_NE(m, original);
        RtShader *c = RiMaterialGetShader(m, RI_SHADER_CLASS_COLOUR);
        ASSERT_NE(c, nullptr);
        RtData d{};
        ASSERT_EQ(RiShaderGetArg(c, "colour", &d), 0u);
        EXPECT_EQ(d.u.dv[0], 0.25);
        EXPECT_EQ(d.u.dv[2], 1.0);
        EXPECT_EQ(count(c), 1u);
        EXPECT_STREQ(prototypeName(RiMaterialGetShader(m, RI_SHADER_CLASS_REFLECTANCE)), "matte");
        ASSERT_NE(RiMaterialGetTextureSpace(m), nullptr);
        EXPECT_STREQ(prototypeName(RiMaterialGetTextureSpace(m)), "planar");
        EXPECT_EQ(count(RiMaterialGetTextureSpace(m)), 1u);
        EXPECT_EQ(m->references, 1u);
    }
};

TEST_F(MaterialPersist, ObjectStreamRoundTrip) {
    RtMaterial *m = sample();
    RtMaterial *back = nullptr;
    // Both statuses start at 1, so one that is never written fails the checks for 0.
    RtStatus written = 1, read = 1;
    memoryRoundTrip<RtMaterial *>(TYPE_MATERIAL | RI_DOT_BY_REFERENCE, m, &back, &written, &read);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(read, 0u);
    expectSample(back, m);
    RiMaterialDestroy(back);
    RiMaterialDestroy(m);
}

// The same pointer is written twice into one stream. Reading must give one object both times, with
// a reference for each reader: 2 in all, which the two destroys of a and b give back.
TEST_F(MaterialPersist, SharedMaterialGivesEachReaderAReference) {
    RtMaterial *m = sample();
    Memory mem;
    ASSERT_EQ(RiDataObjectWrite(TYPE_MATERIAL | RI_DOT_BY_REFERENCE, &m, mem.out), 0u);
    ASSERT_EQ(RiDataObjectWrite(TYPE_MATERIAL | RI_DOT_BY_REFERENCE, &m, mem.out), 0u);
    RtObjectStream *in = mem.reader();
    RtMaterial *a = nullptr, *b = nullptr;
    ASSERT_EQ(RiDataObjectRead(TYPE_MATERIAL | RI_DOT_BY_REFERENCE, &a, in), 0u);
    ASSERT_EQ(RiDataObjectRead(TYPE_MATERIAL | RI_DOT_BY_REFERENCE, &b, in), 0u);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->references, 2u);
    RiMaterialDestroy(a);
    RiMaterialDestroy(b);
    RiMaterialDestroy(m);
}

TEST_P(MaterialPersist, ArchiveRoundTrip) {
    const RtInt32 text = GetParam();
    RtMaterial *m = sample();
    RtStatus st = 1;
    std::vector<RtNat8> bytes = writePair(TAG_MATERIAL, m, text, &st);
    ASSERT_EQ(st, 0u);
    // Only the text form can be searched for names. "none" is looked for both as element content
    // and as a quoted value.
    if (text) {
        // "none" shaders are not written; the texture space always is.
        std::string xml(bytes.begin(), bytes.end());
        EXPECT_EQ(xml.find(">none<"), std::string::npos) << xml;
        EXPECT_EQ(xml.find("\"none\""), std::string::npos) << xml;
        EXPECT_NE(xml.find("planar"), std::string::npos) << xml;
    }
    RtArchivePair back{};
    ASSERT_EQ(readPair(bytes, text, &back), 0u);
    EXPECT_EQ(back.type, TAG_MATERIAL);
    expectSample(static_cast<RtMaterial *>(back.value), m);
    RiMaterialDestroy(static_cast<RtMaterial *>(back.value));
    RiMaterialDestroy(m);
}

// A primitive's "material" and "texspace" properties travel with the
// primitive: its archive carries the material's shaders and the texture
// space, and each read primitive holds one reference to what it got.
TEST_P(MaterialPersist, PrimitivePropertiesTravelWithThePrimitive) {
    const RtInt32 text = GetParam();
    // The corners are (0,0,0), (1,0,0) and (0,1,0), so the one polygon is a proper triangle.
    static const double world[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const RtNat32 nverts = 3, idx[3] = {0, 1, 2};
    const RtPropertyId ids[1] = {RI_VERT_WORLD};
    RtData data = makePointer((void *)world);
    RtPrim *p = RiPrimitiveCreateMesh(1, nullptr, &nverts, idx, 1, ids, &data);
    ASSERT_NE(p, nullptr);
    RtMaterial *m = sample();
    ASSERT_EQ(RiPrimitiveSetMaterial(p, m), 0u);
    RtShader *t = RiShaderCreate(RI_SHADER_CLASS_TEXTURE_SPACE, "planar");
    ASSERT_EQ(RiPrimitiveSetTextureSpace(p, t), 0u);
    // One reference belongs to this test and one to p.
    EXPECT_EQ(m->references, 2u);
    RtStatus st = 1;
    std::vector<RtNat8> bytes = writePair(0x20001, p, text, &st);
    ASSERT_EQ(st, 0u);
    RtArchivePair back{};
    ASSERT_EQ(readPair(bytes, text, &back), 0u);
    // The type is asserted before the cast, because the value comes back as an untyped pointer.
    ASSERT_EQ(back.type, 0x20001);
    auto *q = static_cast<RtPrim *>(back.value);
    ASSERT_NE(q, nullptr);
    RtMaterial *got = RiPrimitiveGetMaterial(q);
    ASSERT_NE(got, nullptr);
    EXPECT_NE(got, m);
    EXPECT_EQ(got->references, 1u); // the primitive's own, nothing leaked
    RtShader *c = RiMaterialGetShader(got, RI_SHADER_CLASS_COLOUR);
    ASSERT_NE(c, nullptr);
    RtData d{};
    ASSERT_EQ(RiShaderGetArg(c, "colour", &d), 0u);
    EXPECT_EQ(d.u.dv[1], 0.5);
    RtShader *ts = RiPrimitiveGetTextureSpace(q);
    ASSERT_NE(ts, nullptr);
    EXPECT_STREQ(prototypeName(ts), "planar");
    EXPECT_EQ(RiPrimitiveDestroy(q), 0u);
    EXPECT_EQ(RiPrimitiveDestroy(p), 0u);
    // Destroying p gave back its reference, and writing the archive kept none, so only the test's
    // own is left.
    EXPECT_EQ(m->references, 1u);
    RiShaderDestroy(t);
    RiMaterialDestroy(m);
}

INSTANTIATE_TEST_SUITE_P(BinaryAndText, MaterialPersist, ::testing::Values(0, 1));

} // namespace
