// Helpers of the set-up tests: test shaders whose entries write the shading
// globals, a polygon primitive to hang shade contexts on, and whether the
// shader execution and materials this part calls are linked in (their
// stand-ins run nothing and make no materials).
#ifndef QUARN_TESTS_SETUP_HELPERS_H
#define QUARN_TESTS_SETUP_HELPERS_H

#include <array>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "quarn/ripoly.h"
#include "quarn/rimaterial.h"
#include "quarn/rishadesetup.h"
#include "quarn/rishadexec.h"
#include "shader/shader_fixture.h"

// Counts the entries the test shaders ran.
inline int &shadeCount() {
    static int n = 0;
    return n;
}

// Co = (s, s, s).
inline RtStatus rampEntry(void *, void *g, void *) {
    auto *sg = static_cast<RtShadingGlobals *>(g);
    sg->Co[0] = sg->Co[1] = sg->Co[2] = sg->s;
    ++shadeCount();
    return 0;
}

// Co = (1.5, 0.5, -0.5): above, inside and below the range of a pixel byte.
inline RtStatus outOfRangeEntry(void *, void *g, void *) {
    auto *sg = static_cast<RtShadingGlobals *>(g);
    sg->Co[0] = 1.5, sg->Co[1] = 0.5, sg->Co[2] = -0.5;
    ++shadeCount();
    return 0;
}

// Cb = (xi, yi, 0.25).
inline RtStatus bakeBackgroundEntry(void *, void *g, void *) {
    auto *sg = static_cast<RtShadingGlobals *>(g);
    sg->Cb[0] = sg->xi, sg->Cb[1] = sg->yi, sg->Cb[2] = 0.25;
    ++shadeCount();
    return 0;
}

// The single entries (update 4, prerender 11, postrender 13) the test
// shaders ran, one letter each.
inline std::string &entryLog() {
    static std::string log;
    return log;
}
template <char C> RtStatus logEntry(void *) {
    entryLog() += C;
    return 0;
}

// An extra entry of a test prototype: (entry number, function).
struct ExtraEntry {
    RtNat32 entry;
    RtFunc function;
};

class SetupTest : public ShaderTest {
protected:
    void SetUp() override {
        ShaderTest::SetUp();
        shadeCount() = 0;
        entryLog().clear();
    }
    void TearDown() override {
        RiShadingTerminateImage();
        for (RtShader *s : shaders) RiShaderDestroy(s);
        for (RtPrim *p : prims) RiPrimitiveDestroy(p);
        ShaderTest::TearDown();
    }

    // A prototype of the class whose point-sampled and filtered entries are
    // the function, with flag word 0 = 1 (it depends on s and t only) and
    // flag words 1 and 4 as given, and the extra entries; answers a new
    // instance.
    RtShader *testShader(RtShaderClass cls, const char *name, RtFunc entry, RtBitfield flag1 = 0,
                         RtBitfield flag4 = 0, std::initializer_list<ExtraEntry> extra = {}) {
        EXPECT_EQ(createShader(cls, name, {arg("colour", makeColour(1, 1, 1))}), 0u);
        for (RtNat32 e : {2u, 3u}) {
            RtData f = makeFunc(entry);
            EXPECT_EQ(RiShaderSetEntry(e, &f), 0u);
        }
        for (const ExtraEntry &x : extra) {
            RtData f = makeFunc(x.function);
            EXPECT_EQ(RiShaderSetEntry(x.entry, &f), 0u) << x.entry;
        }
        static RtBitfield flags[8];
        const RtBitfield values[8] = {1, flag1, 0, 0, flag4, 0, 0, 0};
        std::memcpy(flags, values, sizeof flags);
        RtData fp = makePointer((void *)flags);
        EXPECT_EQ(RiShaderPrototypeSetArg(RiShaderPrototypeGetCurrent(), "SMD:default flags", nullptr, &fp), 0u);
        EXPECT_EQ(RiShaderPrototypeCommit(0), 0u);
        RtShader *s = RiShaderCreate(cls, name);
        if (s) shaders.push_back(s);
        return s;
    }

    // A material holding the shader, or null when it cannot be made.
    RtMaterial *materialWith(RtShader *shader) {
        RtMaterial *m = RiMaterialCreate();
        if (!m) return nullptr;
        RiMaterialSetShader(m, shader);
        if (RiMaterialGetShader(m, RI_SHADER_CLASS_COLOUR) != shader &&
            RiMaterialGetShader(m, RI_SHADER_CLASS_TRANSPARENCY) != shader) {
            RiMaterialDestroy(m);
            return nullptr;
        }
        return m;
    }

    // A polygon primitive with the given corners ("world" only).
    RtPrim *polygon(const std::vector<std::array<double, 3>> &corners) {
        RtPropertyId world = RI_VERT_WORLD;
        RtData d = makePointer((void *)corners.data());
        RtPrim *p = RiPrimitiveCreatePolygon((RtNat32)corners.size(), 1, &world, &d);
        if (p) prims.push_back(p);
        return p;
    }
    static void *loadPtr(const void *address) {
        void *p;
        std::memcpy(&p, address, sizeof p);
        return p;
    }
    static void *firstPolygon(RtPrim *prim) {
        RtData d{};
        RiPrimitiveGetProperty(prim, RI_PROP_POLYS, &d);
        return d.u.ptr ? loadPtr(d.u.ptr) : nullptr;
    }
    // The polygon's corner vertices in ring order.
    static std::vector<void *> corners(RtPrim *prim, void *poly) {
        std::vector<void *> out;
        RtData d{};
        RiPolygonGetProperty(prim, poly, RI_POLY_VREFS, &d);
        auto *start = d.u.ptr ? (RtGeomReference *)loadPtr(d.u.ptr) : nullptr;
        for (RtGeomReference *r = start; r && out.size() < 1000;) {
            out.push_back(r->entity);
            r = r->next;
            if (r == start) break;
        }
        return out;
    }

    std::vector<RtShader *> shaders;
    std::vector<RtPrim *> prims;
};

#endif
