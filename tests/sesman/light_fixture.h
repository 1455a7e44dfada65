// A session manager started with the shaders that light studios and lights
// are made of: the "light studio" interface prototype and the light
// prototypes "eye", "distant", "point", "spot" and "projector" (the kit's
// table numbers them 93, 107, 122 and 415), defined before the start so
// that the defaults and the table see them.
#ifndef QUARN_TESTS_SESMAN_LIGHT_FIXTURE_H
#define QUARN_TESTS_SESMAN_LIGHT_FIXTURE_H

#include <string.h>

#include <vector>

#include "quarn/rigeom.h"
#include "quarn/rishaddb.h"
#include "quarn/rixform.h"
#include "risesman/scene/smlight.h"
#include "risesman/appearance/smshade.h"
#include "risesman/tree/smupdate.h"
#include "risesman/tree/smvars.h"
#include "sesman_fixture.h"

extern "C" RtStatus RiEntryShader(RtNat32 query, RtData *answer);

class LightKitTest : public SessionManagerTest {
protected:
    struct Arg {
        const char *name;
        RtType type;
        RtDouble value[3];
        RtNat32 kind = RI_SHADER_PARAM_OWNED;
    };

    static void noUpdate(void *) {}

    static void define(RtShaderClass cls, const char *name, const std::vector<Arg> &args) {
        if (RiShaderPrototypeFind(cls, name)) return;
        static RtShaderVersionHeader headers[8];
        static int used = 0;
        RtShaderVersionHeader &h = headers[used++ % 8];
        h = RtShaderVersionHeader{RI_SHADER_TAG, cls, name, 0x07040300u};
        RtHistory *versions = RiHistoryCreate();
        RiHistoryAddElement(versions, (RtParameter *)&h);
        RtCollection *parameters = RiCollectionCreate(name);
        for (const Arg &a : args) {
            RtData d{};
            d.type = a.type;
            if (a.type == RI_TYPE_GENERICPTR) d.u.ptr = nullptr;
            else if (a.type == RI_TYPE_NAT32 || a.type == RI_TYPE_ENUM || a.type == RI_TYPE_BOOLEAN ||
                     a.type == RI_TYPE_BITFIELD)
                d.u.n32 = (RtNat32)a.value[0];
            else memcpy(d.u.dv, a.value, sizeof a.value);
            RtParameter *p = nullptr;
            ASSERT_EQ(RiParameterCreate(a.kind, a.type, 0, a.name, &d, 0x07040300u, 0, &p), 0u) << a.name;
            ASSERT_EQ(RiCollectionAddElement(parameters, p), 0u);
        }
        RtStatus defined = RiShaderPrototypeCreate(cls, versions, parameters, nullptr, nullptr);
        RtData update{};
        update.type = RI_TYPE_FUNC;
        update.u.func = (RtFunc)noUpdate;
        RiShaderSetEntry(4, &update);
        ASSERT_EQ(RiShaderPrototypeCommit(defined), 0u) << name;
    }

    static void defineShaders() {
        const RtNat32 PREDEFINED = 5;
        define(RI_SHADER_CLASS_INTERFACE, "light studio",
               {{"shadows", RI_TYPE_ENUM, {0}},
                {"shadow type", RI_TYPE_ENUM, {0}},
                {"intensity type", RI_TYPE_ENUM, {0}},
                {"intensity", RI_TYPE_DOUBLE, {1}},
                {"override shadow resolution", RI_TYPE_BOOLEAN, {0}},
                {"shadow resolution", RI_TYPE_NAT32, {256}},
                {"fixed in world", RI_TYPE_BOOLEAN, {0}},
                {"show light geometry", RI_TYPE_ENUM, {0}},
                {"active lights only", RI_TYPE_BOOLEAN, {0}},
                {"orientation", RI_TYPE_ENUM, {3}},
                {"scale type", RI_TYPE_ENUM, {3}},
                {"scale", RI_TYPE_DOUBLEVECTOR, {1, 1, 1}},
                {"rotation", RI_TYPE_DOUBLEVECTOR, {0, 0, 0}},
                {"offset", RI_TYPE_DOUBLEVECTOR, {0, 0, 0}},
                {"real-time shadows", RI_TYPE_BOOLEAN, {0}},
                {"override usage", RI_TYPE_BOOLEAN, {0}},
                {"usage", RI_TYPE_BITFIELD, {7}},
                {"interface class", RI_TYPE_NAT32, {(RtDouble)RI_LIGHT_STUDIO_INTERFACE}, PREDEFINED},
                {"interface data", RI_TYPE_GENERICPTR, {0}, PREDEFINED}});
        const std::vector<Arg> common = {{"intensity", RI_TYPE_FLOAT, {1}},
                                         {"colour", RI_TYPE_COLOUR, {1, 1, 1}},
                                         {"shadows", RI_TYPE_NAT32, {1}},
                                         {"shadow type", RI_TYPE_NAT32, {1}},
                                         {"shadow resolution", RI_TYPE_NAT32, {128}}};
        auto with = [&](std::vector<Arg> extra) {
            std::vector<Arg> all = common;
            all.insert(all.end(), extra.begin(), extra.end());
            return all;
        };
        define(RI_SHADER_CLASS_LIGHT, "eye", common);
        define(RI_SHADER_CLASS_LIGHT, "distant", with({{"location", RI_TYPE_POINT, {0, 0, 1}}, {"to", RI_TYPE_POINT, {0, 0, 0}}}));
        define(RI_SHADER_CLASS_LIGHT, "point", with({{"location", RI_TYPE_POINT, {0, 0, 0}}}));
        define(RI_SHADER_CLASS_LIGHT, "spot",
               with({{"location", RI_TYPE_POINT, {0, 0, 1}}, {"to", RI_TYPE_POINT, {0, 0, 0}},
                     {"cone angle", RI_TYPE_FLOAT, {30}}}));
        define(RI_SHADER_CLASS_LIGHT, "projector",
               with({{"location", RI_TYPE_POINT, {0, 0, 1}}, {"to", RI_TYPE_POINT, {0, 0, 0}}}));
    }

    // The kit's table was compiled without the light prototypes and holds
    // their entries disabled; here they exist.
    static void enableLightEntries() {
        ShaderTableEntry *cls = RiShaderTableFindClass(RI_SHADER_CLASS_LIGHT);
        ASSERT_NE(cls, nullptr);
        RtNat32 steps = smState->shaderTable.size;
        for (ShaderTableEntry *e = RiShaderTableGetEntry(cls->firstChild, 0); e && steps--;
             e = RiShaderTableGetEntry(e->next, 0))
            if (e->kind == SHT_KIND_SHADER && e->name && RiShaderPrototypeExists(RI_SHADER_CLASS_LIGHT, e->name))
                e->flags &= (RtNat16) ~(SHT_FLAG_DISABLED | SHT_FLAG_INVALID);
    }

    void SetUp() override {
        KernelTest::SetUp();
        // The shader database, geometry and shading modules the lights are
        // made with, installed before the session manager so that they end
        // after it.
        for (RtModuleEntry entry : {RiEntryTransforms, RiEntryShaderDatabase, RiEntryGeometry, RiEntryShader})
            ASSERT_EQ(RiInstallModule(entry), 0u);
        ASSERT_EQ(smInstallWithRequiredModules(), 0u);
        ASSERT_NE(smState, nullptr);
        defineShaders();
        ASSERT_EQ(initialise(), RI_OK);
        enableLightEntries();
    }
    void TearDown() override {
        RiLightStudioSetRenderView(nullptr);
        SessionManagerTest::TearDown();
    }

    static const void *text(const char *s) { return RiGStringCurrent()->literal(s); }

    static RtEntity *studio(const char *name = "S") { return RiLightStudioEntityCreate(text(name)); }
    static RtEntity *light(const char *prototype, const char *name = "L") {
        RtShader *s = RiShaderCreate(RI_SHADER_CLASS_LIGHT, prototype);
        return s ? RiLightEntityCreate(text(name), s) : nullptr;
    }
    static RtStatus attach(RtEntity *child, RtEntity *parent) {
        return RiEntitySetEntityBody(child, parent, nullptr, 0x40030000u & ~RI_SET_ENTITY_DETACH);
    }
    static LightStudioEntity *studioOf(RtEntity *e) { return RiLightStudioFromEntity(e); }
    static LightEntity *lightOf(RtEntity *e) { return RiLightFromEntity(e); }

    static RtStatus set(RtEntity *e, RtNat32 id, RtData value) { return RiEntitySetVariableBody(e, id, &value); }
    static RtData get(RtEntity *e, RtNat32 id, RtStatus *status = nullptr) {
        RtData d{};
        RtStatus s = RiEntityGetVariableBody(e, id, &d);
        if (status) *status = s;
        return d;
    }
    static RtData word(RtType type, RtNat32 v) {
        RtData d{};
        d.type = type;
        d.u.n32 = v;
        return d;
    }
    static RtData real(RtDouble v) {
        RtData d{};
        d.type = RI_TYPE_DOUBLE;
        d.u.d = v;
        return d;
    }
    static RtData vec(RtType type, RtDouble x, RtDouble y, RtDouble z) {
        RtData d{};
        d.type = type;
        d.u.dv[0] = x;
        d.u.dv[1] = y;
        d.u.dv[2] = z;
        return d;
    }
    static RtData arg(RtShader *s, const char *name) {
        RtData d{};
        EXPECT_EQ(RiShaderGetArg(s, name, &d), RI_OK) << name;
        return d;
    }
    static void setArg(RtShader *s, const char *name, RtData d) { ASSERT_EQ(RiShaderSetArg(s, name, &d), RI_OK); }
    static RtShader *shaderOf(RtEntity *e) { return lightOf(e)->description->shader; }
    static void destroy(RtEntity *e) { smEntityDestroy(e, 0x40000001u); }
};

#endif
