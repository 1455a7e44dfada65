// The registered form of a core shader prototype as a row of expected
// values, and the check of a prototype against its row: the identity record,
// the parameters (kinds, types, versions, ids, which are the dictionary's own
// objects), the histories, the uniforms, the default flag words, the globals
// an instance uses, its flag word 7 and its GPU body.
#ifndef QUARN_TESTS_CORESHD_PROTOTYPE_ROWS_H
#define QUARN_TESTS_CORESHD_PROTOTYPE_ROWS_H

#include <utility>

#include "coreshd/coreshd_fixture.h"

namespace coreshd_rows {

// One argument definition as registered.
struct ArgRow {
    const char *name;
    RtBitfield kind;
    RtType type;
    RtVersion version;
    RtNat32 id;
    RtNat32 dictionaryObject; // the dictionary's own definition of this id, or 0
};

struct UniformRow {
    const char *name;
    RtType type;
    RtBitfield kind;
    RtEnum flags;
    RtNat32 id;
};

struct ShaderRow {
    const char *name;
    std::vector<ArgRow> args;
    std::vector<std::pair<RtNat32, RtNat32>> histories;
    std::vector<UniformRow> uniforms;
    std::vector<const char *> globals;
    RtBitfield mask; // flag word 7 of a new instance
    const char *body;
};

// Checks one prototype against its row.
inline void expectPrototype(RtShaderClass cls, const ShaderRow &row, CoreShaderTest &t, const RtBitfield defaults[8]) {
    SCOPED_TRACE(row.name);
    RtShaderPrototype *p = RiShaderPrototypeFind(cls, row.name);
    ASSERT_NE(p, nullptr);
    // The identity record: one element of version 5.6.
    RtParameter *first = nullptr, *last = nullptr;
    ASSERT_EQ(RiHistoryGetEarliestElement(p->versionHistory, &first), 0u);
    ASSERT_EQ(RiHistoryGetLatestElement(p->versionHistory, &last), 0u);
    EXPECT_EQ(first, last);
    auto *identity = reinterpret_cast<RtShaderVersionHeader *>(last);
    EXPECT_EQ(identity->tag, 0x1120u);
    EXPECT_EQ(identity->shaderClass, cls);
    EXPECT_STREQ(identity->name, row.name);
    EXPECT_EQ(identity->version, 0x05060300u);
    const std::string name = row.name;
    // Parameters.
    if (row.args.empty()) {
        EXPECT_EQ(p->parameters, nullptr);
    } else {
        ASSERT_NE(p->parameters, nullptr);
        EXPECT_STREQ(CoreShaderTest::nameOf(p->parameters), (name + "_params").c_str());
        ASSERT_EQ(CoreShaderTest::count(p->parameters), row.args.size());
    }
    for (RtNat32 i = 0; i < row.args.size(); ++i) {
        const ArgRow &a = row.args[i];
        RtParameter *d = CoreShaderTest::element(p->parameters, i);
        ASSERT_NE(d, nullptr) << i;
        EXPECT_STREQ(d->name, a.name) << i;
        EXPECT_EQ(d->paramType, a.kind) << i;
        EXPECT_EQ(d->type, a.type) << i;
        EXPECT_EQ(d->version, a.version) << i;
        EXPECT_EQ(d->uid, a.id) << i;
        RtParameter *dict = nullptr;
        if (a.dictionaryObject) {
            RiDataDictionaryFindDefinition(RiDataDictionaryGet(1), a.dictionaryObject, &dict);
            EXPECT_EQ(d, dict) << i << ": the dictionary's own definition";
        }
    }
    // Histories: the newest form first.
    if (row.histories.empty()) {
        EXPECT_EQ(p->histories, nullptr);
    } else {
        ASSERT_NE(p->histories, nullptr);
        EXPECT_STREQ(CoreShaderTest::nameOf(p->histories), (name + "_histories").c_str());
        ASSERT_EQ(CoreShaderTest::count(p->histories), row.histories.size());
        for (RtNat32 i = 0; i < row.histories.size(); ++i) {
            auto *h = reinterpret_cast<RtCollection *>(CoreShaderTest::element(p->histories, i));
            RtParameter *latest = nullptr, *earliest = nullptr;
            ASSERT_EQ(RiParameterHistoryGetLatestDef(h, &latest), 0u);
            ASSERT_EQ(RiParameterHistoryGetEarliestDef(h, &earliest), 0u);
            EXPECT_EQ(latest, CoreShaderTest::element(p->parameters, row.histories[i].first)) << i;
            EXPECT_EQ(earliest, CoreShaderTest::element(p->parameters, row.histories[i].second)) << i;
        }
    }
    // Uniforms.
    if (row.uniforms.empty()) {
        EXPECT_EQ(p->uniforms, nullptr);
    } else {
        ASSERT_NE(p->uniforms, nullptr);
        EXPECT_STREQ(CoreShaderTest::nameOf(p->uniforms), (name + "_uniforms").c_str());
        ASSERT_EQ(CoreShaderTest::count(p->uniforms), row.uniforms.size());
    }
    for (RtNat32 i = 0; i < row.uniforms.size(); ++i) {
        const UniformRow &u = row.uniforms[i];
        RtParameter *d = CoreShaderTest::element(p->uniforms, i);
        ASSERT_NE(d, nullptr);
        EXPECT_STREQ(d->name, u.name) << i;
        EXPECT_EQ(d->type, u.type) << i;
        EXPECT_EQ(d->paramType & ~0x1u, u.kind) << i;
        EXPECT_EQ(d->flags, u.flags) << i;
        EXPECT_EQ(d->uid, u.id) << i;
        EXPECT_EQ(d->version, 0u) << i;
        EXPECT_EQ(d->defaultValue, nullptr) << i;
    }
    for (int i = 0; i < 8; ++i) EXPECT_EQ(p->defaultFlags[i], defaults[i]) << i;
    // An instance: its globals, flag words and GPU body.
    RtShader *s = t.create(cls, row.name);
    ASSERT_NE(s, nullptr);
    for (const char *g : row.globals) EXPECT_NE(RiShaderGetGlobalUse(s, g), 0) << g;
    for (const char *g : {"Co", "To", "alpha", "specular_power", "phong_power", "s"}) {
        bool listed = false;
        for (const char *h : row.globals) listed |= std::strcmp(g, h) == 0;
        if (!listed) {
            EXPECT_EQ(RiShaderGetGlobalUse(s, g), 0) << g;
        }
    }
    for (RtNat32 i = 0; i < 7; ++i) EXPECT_EQ(CoreShaderTest::flag(s, i), defaults[i]) << i;
    EXPECT_EQ(CoreShaderTest::flag(s, 7), row.mask);
    const char *text = nullptr;
    EXPECT_EQ(RiShaderGetProgramText(s, 2, &text), 0u);
    if (row.body) {
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, row.body);
    } else {
        EXPECT_EQ(text, nullptr);
    }
}

} // namespace coreshd_rows

#endif
