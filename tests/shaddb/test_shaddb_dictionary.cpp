// The data dictionary and the shading-context value accessors.
#include "shaddb/shaddb_fixture.h"

#include "rishaddb/shaddbint.h"

namespace {

using DataDictionary = ShaddbTest;

// The dictionary is one shared record: asking with number 2 returns the pointer that number 1
// gave, and the record still carries number 1. An empty dictionary answers lookups with status 0
// and a null result, so a caller has to test the pointer as well as the status.
TEST_F(DataDictionary, OneDictionaryWhateverTheNumber) {
    RtDataDictionary *d = RiDataDictionaryGet(1);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(RiDataDictionaryGet(2), d);
    EXPECT_EQ(d->number, 1u);
    // The out pointers start at a non-null address so that the null checks below prove the lookups
    // wrote to them.
    RtParameter *def = reinterpret_cast<RtParameter *>(&d);
    EXPECT_EQ(RiDataDictionaryFindDefinition(d, 5, &def), 0u);
    EXPECT_EQ(def, nullptr);
    RtParameterHistory *h = reinterpret_cast<RtParameterHistory *>(&d);
    EXPECT_EQ(RiDataDictionaryFindHistory(d, "kd", &h), 0u);
    EXPECT_EQ(h, nullptr);
    // Without a version history nothing is added.
    EXPECT_EQ(RiDataDictionaryAdd(d, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(d->prototype, nullptr);
}

TEST_F(DataDictionary, DefinitionsAreFoundById) {
    RtDataDictionary *d = RiDataDictionaryGet(1);
    ASSERT_NE(d, nullptr);
    RtHistory *h = RiHistoryCreate();
    headers.push_back(RtShaderVersionHeader{RI_SHADER_TAG, RI_SHADER_CLASS_DICTIONARY, "dictionary", 0x07040300u});
    ASSERT_EQ(RiHistoryAddElement(h, reinterpret_cast<RtParameter *>(&headers.back())), 0u);
    RtCollection *params = RiCollectionCreate("dictionary definitions");
    // Dictionary definitions are not flagged owned: the dictionary destroys
    // every definition it holds.
    RtParameter *kd = makeDefinition(arg("reflectance kd", makeDouble(0.5), 0x1001u, 0));
    RtParameter *ks = makeDefinition(arg("reflectance ks", makeDouble(0.25), 0x1002u, 0));
    ASSERT_EQ(RiCollectionAddElement(params, kd), 0u);
    ASSERT_EQ(RiCollectionAddElement(params, ks), 0u);
    // The addition builds a prototype from the history and the collection, and that prototype
    // becomes the current one, as the next check shows.
    ASSERT_EQ(RiDataDictionaryAdd(d, h, params, nullptr), 0u);
    EXPECT_EQ(RiShaderPrototypeGetCurrent(), d->prototype);
    RtParameter *found = nullptr;
    // The lookup hands back the very definition that was added, not a copy. A miss in a filled
    // dictionary is an error and also clears the out pointer, which still held ks from the lookup
    // before.
    ASSERT_EQ(RiDataDictionaryFindDefinition(d, 0x1002u, &found), 0u);
    EXPECT_EQ(found, ks);
    EXPECT_NE(RiDataDictionaryFindDefinition(d, 0x1003u, &found), 0u);
    EXPECT_EQ(found, nullptr);
    // A dictionary is filled once: the same arguments a second time give 0x20000102.
    EXPECT_EQ(RiDataDictionaryAdd(d, h, params, nullptr), 0x20000102u);
    // The dictionary is never registered under its class.
    EXPECT_EQ(RiShaderPrototypeExists(RI_SHADER_CLASS_DICTIONARY, "dictionary"), 0);

    // A definer clones a definition for its own prototype.
    RtParameter *clone = nullptr;
    // The type passed on has kd's low four bits cleared and the owned flag set, so the clone
    // belongs to the prototype that takes it. The definition ks goes in below without such a step
    // because the dictionary keeps it.
    ASSERT_EQ(RiParameterClone(kd, (kd->paramType & ~0xFu) | RI_SHADER_PARAM_OWNED, nullptr, nullptr, 0x07040300u,
                               7, &clone),
              0u);
    RtHistory *vh = RiHistoryCreate();
    headers.push_back(RtShaderVersionHeader{RI_SHADER_TAG, RI_SHADER_CLASS_REFLECTANCE, "matte", 0x07040300u});
    RiHistoryAddElement(vh, reinterpret_cast<RtParameter *>(&headers.back()));
    RtCollection *mine = RiCollectionCreate("matte parameters");
    RiCollectionAddElement(mine, clone);
    RiCollectionAddElement(mine, ks); // used as it is: stays the dictionary's
    ASSERT_EQ(RiShaderPrototypeCreate(RI_SHADER_CLASS_REFLECTANCE, vh, mine, nullptr, nullptr), 0u);
    ASSERT_EQ(RiShaderPrototypeCommit(0), 0u);
    RtShader *s = RiShaderCreate(RI_SHADER_CLASS_REFLECTANCE, "matte");
    ASSERT_NE(s, nullptr);
    RtData v{};
    // The instance takes its default of 0.25 from the shared dictionary definition, so a
    // definition need not be cloned to supply a value.
    ASSERT_EQ(RiShaderGetArg(s, "reflectance ks", &v), 0u);
    EXPECT_EQ(v.u.d, 0.25);
    RiShaderDestroy(s);
}

// A failed addition leaves the dictionary empty and frees what it made.
TEST_F(DataDictionary, FailedAddLeavesTheDictionaryEmpty) {
    RtDataDictionary *d = RiDataDictionaryGet(1);
    RtHistory *h = RiHistoryCreate();
    headers.push_back(RtShaderVersionHeader{RI_SHADER_TAG, RI_SHADER_CLASS_DICTIONARY, "dictionary", 0x07040300u});
    ASSERT_EQ(RiHistoryAddElement(h, reinterpret_cast<RtParameter *>(&headers.back())), 0u);
    RtCollection *params = RiCollectionCreate("dictionary definitions");
    // Older than the only version and not allowed to be.
    RiCollectionAddElement(params, makeDefinition(arg("old", makeDouble(1), 1, 0, 0x05000300u)));
    // The definition's version 0x05000300 is lower than the history's single version 0x07040300,
    // so the whole addition fails with 18. Neither the dictionary nor the current prototype may
    // keep the half-built result.
    EXPECT_EQ(RiDataDictionaryAdd(d, h, params, nullptr), 18u);
    EXPECT_EQ(d->prototype, nullptr);
    EXPECT_EQ(RiShaderPrototypeGetCurrent(), nullptr);
}

using ContextAccessors = ShaddbTest;

void *g_lastBlock = nullptr;
// The getter records the block it was called with and writes 42 through an untyped pointer, so
// each caller has to pass storage for a double.
RtStatus accessYs(void *block, void *out) {
    g_lastBlock = block;
    *static_cast<double *>(out) = 42.0;
    return 0;
}

TEST_F(ContextAccessors, GettersCallTheirSlots) {
    ASSERT_EQ(createShader(RI_SHADER_CLASS_COLOUR, "context", {}), 0u);
    RtData f = makeFunc((RtFunc)accessYs);
    ASSERT_EQ(RiShaderSetEntry(146, &f), 0u);
    // Slot 145 lies between the two accessor ranges, 100 to 144 and 146 to 150, so it is refused
    // with diagnostic 228 while its neighbour 146 is accepted.
    EXPECT_EQ(RiShaderSetEntry(145, &f), 18u);
    EXPECT_TRUE(sawDiagnostic(228));
    ASSERT_EQ(RiShaderPrototypeCommit(0), 0u);
    RtShader *s = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "context");
    ASSERT_NE(s, nullptr);
    double out = 0;
    EXPECT_EQ(RiShaderContextGetys(s, &out), 0u);
    EXPECT_EQ(out, 42.0);
    EXPECT_EQ(g_lastBlock, RiShaderGetData(s));
    // Setting out to 1 first shows that the failing getters leave it alone. An empty slot and a
    // null shader give the same status, 0x40000022.
    out = 1;
    EXPECT_EQ(RiShaderContextGetxs(s, &out), 0x40000022u);
    EXPECT_EQ(RiShaderContextGetsample_type(s, &out), 0x40000022u);
    EXPECT_EQ(RiShaderContextGetCi(nullptr, &out), 0x40000022u);
    EXPECT_EQ(out, 1.0);
    RiShaderDestroy(s);

    // The first and last slots of both ranges reach their getters.
    ASSERT_EQ(createShader(RI_SHADER_CLASS_COLOUR, "edges", {}), 0u);
    // Here 146 stays empty, so RiShaderContextGetys fails on this shader although it worked on the
    // first one: slots belong to the prototype.
    for (RtNat32 e : {100u, 144u, 150u}) ASSERT_EQ(RiShaderSetEntry(e, &f), 0u);
    ASSERT_EQ(RiShaderPrototypeCommit(0), 0u);
    s = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "edges");
    EXPECT_EQ(RiShaderContextGetCi(s, &out), 0u);
    EXPECT_EQ(RiShaderContextGetxs(s, &out), 0u);
    EXPECT_EQ(RiShaderContextGetsample_type(s, &out), 0u);
    EXPECT_EQ(RiShaderContextGetys(s, &out), 0x40000022u);
    RiShaderDestroy(s);
}

} // namespace
