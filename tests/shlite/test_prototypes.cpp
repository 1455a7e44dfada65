// The library's prototypes as the shader catalogue defines them: every
// argument definition (name, id, kind, value type, default, hard and soft
// ranges, version) and every parameter history against the tables generated
// from the reference document; the class, identity, default flag words, globals,
// uniforms and GPU program texts of each prototype.
#include <cmath>
#include <cstdlib>
#include <map>

#include "quarn/risysparam.h"
#include "rishaddb/shaddbint.h"
#include "shlite/argument_tables.h"
#include "shlite/shlite_fixture.h"

namespace {

using namespace shlite_tables;

// Static helpers that turn the kernel's status-returning calls into plain values the tests can
// compare directly. Both collection accessors go by insertion order, which is also the order the
// history test relies on when it pairs table rows with histories.
class LitePrototypes : public LiteShaderTest {
public:
    // Gives null for a null collection and for a failed look-up, so the result has to be tested
    // before use. The cast is unchecked: the caller must know what the collection really holds.
    static RtParameter *element(RtCollection *c, RtNat32 i) {
        void *e = nullptr;
        if (!c || RiCollectionGetElement(c, RI_INDEX_INSERTION, i, &e) != 0) return nullptr;
        return static_cast<RtParameter *>(e);
    }
    // A null collection counts as 0, so a prototype without a uniforms collection satisfies an
    // expected count of 0.
    static RtNat32 count(RtCollection *c) {
        RtNat32 n = 0;
        if (c) RiCollectionGetCount(c, RI_INDEX_INSERTION, &n);
        return n;
    }
    // Matches on name and id together and walks the whole list instead of stopping at the first
    // hit, so that a duplicate definition is reported; with duplicates the last one is returned.
    // The prototype must not be null.
    static RtParameter *find(RtShaderPrototype *p, const char *name, RtNat32 id) {
        RtParameter *found = nullptr;
        int matches = 0;
        for (RtNat32 i = 0; i < count(p->parameters); ++i) {
            RtParameter *d = element(p->parameters, i);
            if (d && d->uid == id && std::strcmp(d->name, name) == 0) {
                found = d;
                ++matches;
            }
        }
        EXPECT_LE(matches, 1) << name << " " << id;
        return found;
    }
    // The status is dropped because d starts as null: callers assert on the pointer instead.
    static RtParameter *dictionary(RtNat32 id) {
        RtParameter *d = nullptr;
        RiDataDictionaryFindDefinition(RiDataDictionaryGet(1), id, &d);
        return d;
    }
    // The integer conversion cuts toward zero, so integer arguments have to be probed with whole
    // steps: 0 - 1 gives -1, but 0 - 1e-6 would become 0 again.
    static RtData sample(RtType type, double v) {
        return type == RI_TYPE_INT32 ? int32((RtInt32)v) : real(v);
    }
    // Answers 1 or 0 as the constraint decides and -1 when the call itself fails, so a failing
    // call can't pass for a refusal.
    static int accepts(RtParamConstraint *k, RtType type, double v) {
        // The starting 2 is neither answer, so a check that reports success without writing valid
        // meets no expectation.
        RtBoolean valid = 2;
        const RtData d = sample(type, v);
        if (RiParamConstraintCheckValue(k, &d, &valid) != 0) return -1;
        return valid;
    }
    // The range against the constraint: the bounds that are on hold, the
    // ones that are off let values beyond them through.
    static void expectRange(RtParamConstraint *k, RtType type, const Range &r, const char *what) {
        SCOPED_TRACE(what);
        // A row without a range demands that there is no constraint object at all, not merely one
        // that lets everything through.
        if (!r.present) {
            EXPECT_EQ(k, nullptr);
            return;
        }
        ASSERT_NE(k, nullptr);
        const double step = type == RI_TYPE_INT32 ? 1 : 1e-6;
        // Bounds are inclusive: the bound itself must pass and the value one step outside must
        // not. For a real upper bound of 1, 1 is accepted and 1.000001 refused.
        if (r.loOn) {
            EXPECT_EQ(accepts(k, type, r.lo), 1) << r.lo;
            EXPECT_EQ(accepts(k, type, r.lo - step), 0) << r.lo;
        } else if (type != RI_TYPE_INT32) {
            // Integers are left out of this probe because 1e21 doesn't fit a 32-bit integer and
            // converting it would be undefined.
            EXPECT_EQ(accepts(k, type, -1e21), 1);
        }
        if (r.hiOn) {
            EXPECT_EQ(accepts(k, type, r.hi), 1) << r.hi;
            EXPECT_EQ(accepts(k, type, r.hi + step), 0) << r.hi;
        } else if (type != RI_TYPE_INT32) {
            EXPECT_EQ(accepts(k, type, 1e21), 1);
        }
    }
};

// Rows fall into three groups. With a dictionary id and a threshold, the definition is judged
// against the dictionary entry and the rest of the row is skipped. With a dictionary id alone, the
// kind comes from the entry, but type, version and default from the row. Without an id, everything
// comes from the row, ranges included.
TEST_F(LitePrototypes, EveryArgumentIsAsTheTablesGiveIt) {
    for (const ArgumentRow &r : ARGUMENTS) {
        SCOPED_TRACE(std::string(r.shader) + " / " + r.name + " / " + std::to_string(r.id));
        RtShaderPrototype *p = RiShaderPrototypeFind(r.shaderClass, r.shader);
        // A fatal assertion leaves the whole test, so the first missing prototype or argument also
        // ends the check of the rows after it.
        ASSERT_NE(p, nullptr);
        RtParameter *d = find(p, r.name, r.id);
        ASSERT_NE(d, nullptr);
        if (r.dictionary && r.threshold) {
            RtParameter *own = dictionary(r.dictionary);
            ASSERT_NE(own, nullptr);
            // An entry at least as new as the threshold must be shared, hence the pointer
            // comparison; an older one must give way to a definition carrying the threshold as its
            // version. With threshold 3, an entry of version 4 is the very object expected, while
            // one of version 2 calls for another object of version 3.
            if (own->version >= r.threshold) {
                EXPECT_EQ(d, own);
            } else {
                EXPECT_EQ(d->version, r.threshold);
                // Replaces the low four bits of the entry's kind by 1 and keeps the higher bits:
                // 0x23 would become 0x21.
                EXPECT_EQ(d->paramType, (own->paramType & ~0xFu) | 1u);
            }
            EXPECT_EQ(d->type, own->type);
            continue;
        }
        if (r.dictionary) {
            RtParameter *own = dictionary(r.dictionary);
            ASSERT_NE(own, nullptr);
            EXPECT_EQ(d->paramType, (own->paramType & ~0xFu) | 1u);
        } else {
            EXPECT_EQ(d->paramType, r.kind);
        }
        EXPECT_EQ(d->type, r.type);
        EXPECT_EQ(d->version, r.version);
        // No text in the row means no default object, which is a different state from a default
        // that holds zero.
        if (!r.def) {
            EXPECT_EQ(d->defaultValue, nullptr);
        } else {
            ASSERT_NE(d->defaultValue, nullptr);
            const RtData &v = *d->defaultValue;
            if (r.type == RI_TYPE_FLOAT) {
                // Exact equality is intended: the text and the library's value must round to the
                // same double. A default of 0.1 that had passed through single precision would
                // fail.
                EXPECT_EQ(v.u.d, std::strtod(r.def, nullptr));
            } else if (r.type == RI_TYPE_INT32) {
                EXPECT_EQ(v.u.i32, std::atoi(r.def));
            } else if (r.type == RI_TYPE_STRING) {
                // EXPECT_STREQ tells a null pointer from an empty string, so null is mapped to
                // empty first and both count as the same default.
                EXPECT_STREQ(v.u.str ? v.u.str : "", r.def);
            } else {
                // For the remaining types the default object must exist but hold a null pointer;
                // the row's text isn't compared.
                EXPECT_EQ(v.u.ptr, nullptr);
            }
        }
        if (!r.dictionary) {
            expectRange(d->constraint4, d->type, r.hard, "hard");
            expectRange(d->constraint3, d->type, r.soft, "soft");
        }
    }
}

// Rows are grouped by shader name and keep their table order within a group, so row i is compared
// with history i. The name alone is the key, so the table must not list one name under two
// classes.
TEST_F(LitePrototypes, HistoriesListTheNewestFormFirst) {
    std::map<std::string, std::vector<std::pair<RtNat32, RtNat32>>> expected;
    std::map<std::string, RtNat32> classes;
    for (const HistoryRow &h : HISTORIES) {
        expected[h.shader].push_back({h.newest, h.oldest});
        classes[h.shader] = h.shaderClass;
    }
    // Counts distinct shader names, not rows. It also keeps the loop below from passing on an
    // empty table, and has to change when another shader gains a history.
    EXPECT_EQ(expected.size(), 13u);
    for (const auto &[name, rows] : expected) {
        SCOPED_TRACE(name);
        RtShaderPrototype *p = RiShaderPrototypeFind(classes[name], name.c_str());
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(count(p->histories), rows.size());
        for (RtNat32 i = 0; i < rows.size(); ++i) {
            // The elements here are themselves collections, one per history; element() returns
            // them under its fixed parameter type, so the cast turns them back.
            auto *h = reinterpret_cast<RtCollection *>(element(p->histories, i));
            RtParameter *latest = nullptr, *earliest = nullptr;
            ASSERT_EQ(RiParameterHistoryGetLatestDef(h, &latest), 0u);
            ASSERT_EQ(RiParameterHistoryGetEarliestDef(h, &earliest), 0u);
            EXPECT_EQ(latest->uid, rows[i].first) << i;
            EXPECT_EQ(earliest->uid, rows[i].second) << i;
        }
    }
}

// One expected prototype. The flags and the uniform count must match exactly, while globals lists
// only those that must be in use: an extra one goes unnoticed. The last field says whether a
// program text must be present or absent.
struct Prototype {
    RtShaderClass cls;
    const char *name;
    RtBitfield flags[8];
    std::vector<const char *> globals;
    RtNat32 uniforms;
    bool gpu;
};

// Class and name together identify a row, since "base" stands under two classes with different
// flags and globals.
const Prototype PROTOTYPES[] = {
    {0x50002, "base", {0, 0, 4, 0x440023, 0, 0, 0, 0}, {"Ci", "Co"}, 0, false},
    {0x50002, "chrome 2D", {3, 0, 4, 0x440023, 0, 0, 0, 0}, {"Co", "N", "unitI"}, 3, false},
    {0x50003, "base", {0, 2, 4, 0x440023, 0, 0, 0, 0}, {"Ti", "To"}, 0, false},
    {0x50003, "eroded", {2, 1, 4, 0x440023, 0, 0, 0, 0}, {"P", "alpha"}, 4, true},
    {0x50003, "wrapped checker", {1, 1, 3, 0x440023, 0, 0, 0, 0}, {"s", "t", "alpha"}, 7, false},
    {0x50003, "wrapped grid", {1, 3, 3, 0x440023, 0, 0, 0, 0}, {"To", "s", "t", "alpha"}, 22, true},
    {0x50003, "wrapped image", {1, 2, 3, 0x440023, 0, 0, 0, 0}, {"To", "s", "t", "dPds", "dPdt", "ds", "dt"}, 5,
     true},
    {0x50003, "wrapped mask", {1, 1, 3, 0x440023, 0, 0, 0, 0}, {"s", "t", "dPds", "dPdt", "alpha", "ds", "dt"}, 5,
     true},
    {0x50003, "wrapped square", {1, 1, 3, 0x440023, 0, 0, 0, 0}, {"s", "t", "alpha"}, 19, true},
    {0x50004, "casting", {3, 0, 4, 0x440023, 0, 0, 0, 0}, {"P", "N"}, 2, false},
    {0x50004, "rough", {3, 0, 4, 0x440023, 0, 0, 0, 0}, {"P", "N"}, 3, true},
    {0x50004, "wrapped bump map", {3, 0, 4, 0x440023, 0, 0, 0, 0}, {"N", "s", "t", "dPds", "dPdt", "ds", "dt"}, 6,
     true},
    {0x50004, "wrapped dimple", {3, 0, 4, 0x440023, 0, 0, 0, 0}, {"N", "s", "t"}, 5, true},
    {0x50004, "wrapped rough", {3, 0, 4, 0x440023, 0, 0, 0, 0}, {"N", "s", "t"}, 5, true},
    {0x50004, "wrapped tread plate", {3, 0, 4, 0x440023, 0, 0, 0, 0}, {"N", "s", "t"}, 4, true},
};

TEST_F(LitePrototypes, EachPrototypeHasItsIdentityFlagsGlobalsAndProgram) {
    for (const Prototype &row : PROTOTYPES) {
        SCOPED_TRACE(row.name);
        RtShaderPrototype *p = RiShaderPrototypeFind(row.cls, row.name);
        ASSERT_NE(p, nullptr);
        RtParameter *identity = nullptr;
        ASSERT_EQ(RiHistoryGetLatestElement(p->versionHistory, &identity), 0u);
        // The history hands its element out as a parameter, but the object is a version header, so
        // it is reinterpreted before its fields are read.
        auto *header = reinterpret_cast<RtShaderVersionHeader *>(identity);
        EXPECT_EQ(header->tag, 0x1120u);
        EXPECT_EQ(header->shaderClass, row.cls);
        EXPECT_STREQ(header->name, row.name);
        EXPECT_EQ(header->version, 0x05060300u);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(p->defaultFlags[i], row.flags[i]) << i;
        EXPECT_EQ(count(p->uniforms), row.uniforms);
        // Global use and program text are asked of an instance, not of the prototype, so one is
        // created for each row.
        RtShader *s = create(row.cls, row.name);
        ASSERT_NE(s, nullptr);
        for (const char *g : row.globals) EXPECT_NE(RiShaderGetGlobalUse(s, g), 0) << g;
        // Starts as null for each row, so a call that succeeds without supplying a text counts as
        // having no program.
        const char *text = nullptr;
        EXPECT_EQ(RiShaderGetProgramText(s, 2, &text), 0u);
        EXPECT_EQ(text != nullptr, row.gpu);
    }
}

// Looking up one name in different classes must give different objects, each carrying the class it
// was asked for.
TEST_F(LitePrototypes, TheThreeBasesCoexist) {
    RtShaderPrototype *a = RiShaderPrototypeFind(RI_SHADER_CLASS_REFLECTANCE, "base");
    RtShaderPrototype *b = RiShaderPrototypeFind(RI_SHADER_CLASS_TRANSPARENCY, "base");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->shaderClass, RI_SHADER_CLASS_REFLECTANCE);
    EXPECT_EQ(b->shaderClass, RI_SHADER_CLASS_TRANSPARENCY);
    // The colour "base" comes with the library's colour shaders.
    if (RtShaderPrototype *c = RiShaderPrototypeFind(RI_SHADER_CLASS_COLOUR, "base")) {
        EXPECT_NE(c, a);
        EXPECT_NE(c, b);
    }
}

TEST_F(LitePrototypes, NoiseShadersNameTheNoiseLibraryAndHeightShadersTheirFunctions) {
    struct Row {
        RtShaderClass cls;
        const char *name;
        bool noise;
        // Read only in rows where noise is false, which is why the noise rows can leave it null.
        const char *auxiliary;
    } rows[] = {
        {0x50003, "eroded", true, nullptr},
        {0x50004, "rough", true, nullptr},
        {0x50004, "wrapped dimple", false, "cg_dimple_func"},
        {0x50004, "wrapped rough", false, "cg_rouwr_func"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        RtShaderPrototype *p = RiShaderPrototypeFind(r.cls, r.name);
        ASSERT_NE(p, nullptr);
        RtData code{};
        ASSERT_EQ(RiShaderPrototypeGetEntryCode(p, 17, RI_SHADER_LANGUAGE_GPU_A, &code), 0u);
        auto *extras = static_cast<RtShaderGpuExtras *>(code.u.ptr);
        ASSERT_NE(extras, nullptr);
        if (r.noise) {
            ASSERT_NE(extras->libraries, nullptr);
            EXPECT_STREQ(extras->libraries->name, "SMD noise");
            // The list must end after its first entry, so the noise library is the only one named.
            EXPECT_EQ(extras->libraries->next, nullptr);
            EXPECT_EQ(extras->auxiliary, nullptr);
        } else {
            EXPECT_EQ(extras->libraries, nullptr);
            ASSERT_NE(extras->auxiliary, nullptr);
            // A substring search: the function's name has to occur somewhere in the auxiliary
            // text, whose remainder is left open.
            EXPECT_NE(std::strstr(extras->auxiliary, r.auxiliary), nullptr);
        }
    }
}

TEST_F(LitePrototypes, TheImageFiltersGpuTextTransmitsTheTextureColourAsTheCpuDoes) {
    RtShader *s = create(RI_SHADER_CLASS_TRANSPARENCY, "wrapped image");
    const char *text = nullptr;
    ASSERT_EQ(RiShaderGetProgramText(s, 2, &text), 0u);
    ASSERT_NE(text, nullptr);
    // The match is character for character, spacing included, so even a reformatted program text
    // needs this string changed with it.
    EXPECT_NE(std::strstr(text, "To = tex2D(Filter, st_Coords).rgb;"), nullptr) << text;
    // A subtraction from one would mean that the complement of the texture colour is transmitted.
    EXPECT_EQ(std::strstr(text, "1.0 -"), nullptr) << text;
    RtShader *m = create(RI_SHADER_CLASS_TRANSPARENCY, "wrapped mask");
    ASSERT_EQ(RiShaderGetProgramText(m, 2, &text), 0u);
    EXPECT_NE(std::strstr(text, "Alpha = tex2D(TextureMap, st_Coords).r;"), nullptr) << text;
}

} // namespace
