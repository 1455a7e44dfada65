// The definition procedure as the kernel's start runs it: the shader
// catalogue defines the dictionary and every shader of the library; a
// definition that lacks its dictionary arguments fails and leaves nothing
// behind; the shared history builder.
#include "coreshd/catalogue_checks.h"
#include "quarn/rishslte.h"
#include "quarn/ristart.h"
#include "rishaddb/shaddbint.h"
#include "shader/shader_fixture.h"

namespace {

// Adds nothing to ShaderTest, and in particular does not build the dictionary entry. Each test
// therefore picks its own starting state: the catalogue's full start, no entry, an older entry, or
// bare parameters. Building the dictionary in a shared set-up would break the failures expected by
// the test that runs without it.
class CoreADefinition : public ShaderTest {};

using coreshd_catalogue::Defined;

// The class is part of the key: "plain" stands here once as a transparency and once as a colour
// shader, so the name alone does not identify an entry.
const Defined LIBRARY[] = {
    {RI_SHADER_CLASS_REFLECTANCE, "plastic"},       {RI_SHADER_CLASS_REFLECTANCE, "phong"},
    {RI_SHADER_CLASS_REFLECTANCE, "metal"},         {RI_SHADER_CLASS_REFLECTANCE, "matte"},
    {RI_SHADER_CLASS_REFLECTANCE, "constant"},      {RI_SHADER_CLASS_TRANSPARENCY, "none"},
    {RI_SHADER_CLASS_TRANSPARENCY, "plain"},        {RI_SHADER_CLASS_TRANSPARENCY, "plain coverage"},
    {RI_SHADER_CLASS_COLOUR, "plain"},              {RI_SHADER_CLASS_COLOUR, "wrapped image"},
    {RI_SHADER_CLASS_COLOUR, "wrapped filtered image"},
};

TEST_F(CoreADefinition, TheCatalogueDefinesTheDictionaryAndEveryShader) {
    RiInitialiseBuiltInShaders();
    RtParameter *d = nullptr;
    // The status is not looked at; d starts as null, so a lookup that finds nothing shows in the
    // check that follows.
    RiDataDictionaryFindDefinition(RiDataDictionaryGet(1), 10006, &d);
    EXPECT_NE(d, nullptr);
    // Every shader of this library is there and none of its definitions was refused.
    coreshd_catalogue::expectDefinedWithoutRefusal(LIBRARY);
}

TEST_F(CoreADefinition, WithoutTheDictionaryTheDictionaryShadersFail) {
    // The rows with 0x20000012 need definitions from the dictionary. "constant" and "plain" return
    // 0 in the same state, which ties the failure to the missing entry rather than to defining
    // shaders as such.
    const coreshd_catalogue::DefinitionRow rows[] = {
        {RiShaderDefineReflectancePlastic, RI_SHADER_CLASS_REFLECTANCE, "plastic", 0x20000012u},
        {RiShaderDefineReflectanceMetal, RI_SHADER_CLASS_REFLECTANCE, "metal", 0x20000012u},
        {RiShaderDefineColourWrappedImage, RI_SHADER_CLASS_COLOUR, "wrapped image", 0x20000012u},
        {RiShaderDefineReflectanceConstant, RI_SHADER_CLASS_REFLECTANCE, "constant", 0},
        {RiShaderDefineTransparencyPlain, RI_SHADER_CLASS_TRANSPARENCY, "plain", 0},
    };
    // Has to run before the entry is built below, because the same plastic definition returns 0
    // from then on.
    coreshd_catalogue::expectDefinitionStatuses(rows);
    // Once the dictionary exists the same definition succeeds.
    ASSERT_EQ(RiDataDictionaryDefineShaderArguments(), 0u);
    EXPECT_EQ(RiShaderDefineReflectancePlastic(), 0u);
    EXPECT_NE(RiShaderPrototypeFind(RI_SHADER_CLASS_REFLECTANCE, "plastic"), nullptr);
}

// A dictionary of an older version: the definitions a shader takes over
// unchanged come as user copies at 6.0 with the same id, sharing the
// dictionary's constraints.
RtShaderVersionHeader g_olderDictionary = {RI_SHADER_TAG, 1, "shader arguments", 0x05060300u};

TEST_F(CoreADefinition, AnOlderDictionaryIsCopiedNotTaken) {
    RtHistory *h = RiHistoryCreate();
    ASSERT_EQ(RiHistoryAddElement(h, reinterpret_cast<RtParameter *>(&g_olderDictionary)), 0u);
    // ids, names and defs run in parallel: index 1 is 10006, "ambient factor", in all three. The
    // rows further down refer to these indices.
    const RtNat32 ids[4] = {10005, 10006, 10007, 10008};
    const char *names[4] = {"roughness", "ambient factor", "diffuse factor", "specular factor"};
    void *defs[4] = {};
    for (int i = 0; i < 4; ++i) {
        RtData v{};
        v.type = RI_TYPE_FLOAT;
        v.u.d = 0.5;
        RtParameter *d = nullptr;
        // Kind 0x12 and version 0x05060300 are chosen to differ from what the copy must show: 0x12
        // keeps its 0x10 bit and has its low bits 2 replaced by 1, which gives 0x11.
        ASSERT_EQ(RiParameterCreate(0x12, RI_TYPE_FLOAT, 0, names[i], &v, 0x05060300u, ids[i], &d), 0u);
        RtParamConstraint *k = RiParamConstraintCreate(RI_TYPE_FLOAT, 1);
        ASSERT_NE(k, nullptr);
        const double limits[2] = {0, 1};
        const RtBoolean applies[2] = {1, 1};
        RtData n{}, l{}, f{};
        n.type = RI_TYPE_NAT32, n.u.n32 = 1;
        l.type = RI_TYPE_GENERICPTR, l.u.ptr = (void *)limits;
        f.type = 17, f.u.ptr = (void *)applies;
        // A null pointer ends the list. The values before it give one pair of limits, 0 to 1, with
        // both limits switched on.
        const RtData *list[4] = {&n, &l, &f, nullptr};
        ASSERT_EQ(RiParamConstraintModify(k, list), 0u);
        RtData c{};
        c.type = RI_TYPE_GENERICPTR, c.u.ptr = k;
        // Attribute 4 is the one read back as constraint4, so this is the pointer the copies are
        // later compared with.
        ASSERT_EQ(RiParameterOverride(d, 4, &c), 0u);
        defs[i] = d;
    }
    RtCollection *params = RiCollectionCreate("shader arguments_params");
    ASSERT_EQ(RiCollectionAddList(params, 4, defs), 0u);
    ASSERT_EQ(RiDataDictionaryAdd(RiDataDictionaryGet(1), h, params, nullptr), 0u);

    ASSERT_EQ(RiShaderDefineReflectancePlastic(), 0u);
    RtShaderPrototype *p = RiShaderPrototypeFind(RI_SHADER_CLASS_REFLECTANCE, "plastic");
    ASSERT_NE(p, nullptr);
    // position counts in plastic's own parameter list. Position 1 is left out because "diffuse
    // factor" follows another rule and is checked after the loop.
    struct Row {
        RtNat32 position, id;
        int dictionary; // index into defs
    } rows[] = {{0, 10006, 1}, {2, 10008, 3}, {3, 10005, 0}};
    for (const Row &r : rows) {
        void *e = nullptr;
        ASSERT_EQ(RiCollectionGetElement(p->parameters, RI_INDEX_INSERTION, r.position, &e), 0u);
        auto *d = static_cast<RtParameter *>(e);
        auto *source = static_cast<RtParameter *>(defs[r.dictionary]);
        // A different object here, but the same constraint pointer below: the definition is copied
        // while its constraint is shared, so the constraint must outlive both.
        EXPECT_NE(d, source) << r.position;
        EXPECT_EQ(d->paramType, 0x11u) << r.position; // low kind bits made 1
        EXPECT_EQ(d->version, 0x06000300u) << r.position;
        EXPECT_EQ(d->uid, r.id) << r.position;
        EXPECT_STREQ(d->name, source->name);
        EXPECT_EQ(d->defaultValue->u.d, 0.5);
        EXPECT_EQ(d->constraint4, source->constraint4) << r.position;
    }
    // The always-copied "diffuse factor": its own default and id.
    void *e = nullptr;
    // The dictionary's "diffuse factor" has id 10007 and default 0.5, so 23 and 0.75 can come only
    // from the shader's own values.
    ASSERT_EQ(RiCollectionGetElement(p->parameters, RI_INDEX_INSERTION, 1, &e), 0u);
    EXPECT_EQ(static_cast<RtParameter *>(e)->uid, 23u);
    EXPECT_EQ(static_cast<RtParameter *>(e)->defaultValue->u.d, 0.75);
}

TEST_F(CoreADefinition, HistoriesTakeTheListedFormsNewestFirst) {
    RtParameter *defs[3] = {};
    const char *names[3] = {"a", "b", "c"};
    // The versions fall from index to index, so a list of rising positions is already ordered
    // newest first.
    const RtVersion versions[3] = {0x06000300u, 0x05060300u, 0x05000300u};
    for (int i = 0; i < 3; ++i) {
        RtData v{};
        v.type = RI_TYPE_FLOAT;
        ASSERT_EQ(RiParameterCreate(1, RI_TYPE_FLOAT, 0, names[i], &v, versions[i], (RtNat32)i, &defs[i]), 0u);
    }
    // Index 1 is skipped, so the history must pick by position: defs[0] becomes the latest and
    // defs[2] the earliest.
    const RtNat32 positions[2] = {0, 2};
    RtParameterHistory *h = nullptr;
    ASSERT_EQ(RiParameterHistoryCreateFromIndices(defs, 2, positions, &h), 0u);
    ASSERT_NE(h, nullptr);
    RtParameter *latest = nullptr, *earliest = nullptr;
    RiParameterHistoryGetLatestDef(h, &latest);
    RiParameterHistoryGetEarliestDef(h, &earliest);
    EXPECT_EQ(latest, defs[0]);
    EXPECT_EQ(earliest, defs[2]);
    // The definitions are used again after this call and destroyed one by one at the end, so the
    // history must not take them with it.
    RiParameterHistoryDestroy(h, nullptr);
    // Without a place for the result the builder returns an error status even though the
    // definitions and positions are valid.
    EXPECT_EQ(RiParameterHistoryCreateFromIndices(defs, 2, positions, nullptr), 0x20000012u);
    for (RtParameter *d : defs) RiParameterDestroy(d, 0);
}

} // namespace
