// A running kernel for the photometric lights: geometry, transforms,
// polygons, geometry operators, the shading module, photometry and the
// photometric library, with helpers that make a small light of the test's
// own (a light shader whose generic light holds the render data) and the
// light contexts the operations are driven with.
#ifndef QUARN_TESTS_SHPRO_LIGHTS_FIXTURE_H
#define QUARN_TESTS_SHPRO_LIGHTS_FIXTURE_H

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "quarn/riarealight.h"
#include "quarn/rigeops.h"
#include "quarn/rilight.h"
#include "quarn/riphoto.h"
#include "quarn/rishadexec.h"
#include "quarn/rishpro.h"
#include "quarn/risky.h"
#include "rishaddb/shaddbint.h"
#include "shader/shader_fixture.h"

using P3 = std::array<double, 3>;

class LightsTest : public ShaderTest {
protected:
    void SetUp() override {
        ShaderTest::SetUp();
        ASSERT_EQ(RiInstallModule(RiEntryGeometryOperators), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryPhotometry), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryProShaders), 0u);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
        ASSERT_NE(RiProShadersContextGet(), nullptr);
        capturedDiagnostics().clear();
    }
    void TearDown() override {
        for (RtLightContext *c : contexts) RiLightContextDestroy(c);
        for (RtPrim *p : prims) RiPrimitiveDestroy(p);
        for (RtShader *s : shaders) RiShaderDestroy(s);
        ShaderTest::TearDown();
    }

    // A light shader of a test prototype; its generic light's falloff is
    // the inverse square law, with no shadows.
    RtLight *makeLight(RtShader **shaderOut = nullptr) {
        const char *name = "photometric test light";
        if (!RiShaderPrototypeFind(RI_SHADER_CLASS_LIGHT, name)) {
            RtShaderPrototype *p = defineShader(RI_SHADER_CLASS_LIGHT, name, {arg("intensity", makeDouble(1))});
            if (!p) return nullptr;
            const RtNat32 data[3] = {(RtNat32)RI_LIGHT_MODEL_SAMPLE_LIST, RI_LIGHT_TYPE_POINT, 0};
            std::memcpy(p->lightData, data, sizeof data);
            // An update entry that does nothing, so that the light resets.
            p->entries[SHADDB_SLOT_4] = (RtFunc) + [](RtShader *) -> RtStatus { return 0; };
        }
        RtShader *s = RiShaderCreate(RI_SHADER_CLASS_LIGHT, name);
        if (!s) return nullptr;
        shaders.push_back(s);
        if (shaderOut) *shaderOut = s;
        auto *light = static_cast<RtLight *>(RiShaderGetData(s));
        light->shader = s;
        light->fallOffType = RI_FALLOFF_INVERSE_SQUARED;
        light->activeFallOff = (RtFunc)RiLightFallOff;
        return light;
    }

    // A light context at a point with a normal (null: none), shadows off.
    RtLightContext *context(RtLight *light, const P3 &point, const P3 *normal) {
        RtLightContext *c = nullptr;
        RiLightContextCreate(light, &c);
        if (!c) return nullptr;
        contexts.push_back(c);
        RiLightContextFill(light, nullptr, nullptr, point.data(), normal ? normal->data() : nullptr, 0, c);
        c->shadowsOn = 0;
        return c;
    }

    RtPrim *polygon(const std::vector<P3> &corners) {
        std::vector<double> pts;
        for (const P3 &c : corners) pts.insert(pts.end(), c.begin(), c.end());
        RtPropertyId world = RI_VERT_WORLD;
        RtData data{};
        data.type = RI_TYPE_GENERICPTR;
        data.u.ptr = pts.data();
        RtPrim *p = RiPrimitiveCreatePolygon((RtNat32)corners.size(), 1, &world, &data);
        if (p) prims.push_back(p);
        return p;
    }

    static RtData number(double v, RtType type = RI_TYPE_FLOAT) {
        RtData d{};
        d.type = type;
        d.u.d = v;
        return d;
    }
    static RtData integer(RtInt32 v, RtType type = RI_TYPE_INT32) {
        RtData d{};
        d.type = type;
        d.u.i32 = v;
        return d;
    }
    static RtData pointer(void *p) {
        RtData d{};
        d.type = RI_TYPE_GENERICPTR;
        d.u.ptr = p;
        return d;
    }
    static RtData vector(double x, double y, double z) {
        RtData d{};
        d.type = RI_TYPE_VECTOR;
        d.u.dv[0] = x;
        d.u.dv[1] = y;
        d.u.dv[2] = z;
        return d;
    }

    // The samples of a context's visible list.
    static std::vector<RtLightSample *> samples(RtLightContext *c) {
        std::vector<RtLightSample *> out;
        RtLightSample *first = c->sample, *s = first;
        if (!s) return out;
        do {
            out.push_back(s);
            s = s->next;
        } while (s && s != first && out.size() < 10000000);
        return out;
    }
    // Sum of the samples' first channel times their receiver cosine.
    static double irradiance(RtLightContext *c) {
        double sum = 0;
        for (RtLightSample *s : samples(c)) sum += s->colour[0] * s->cosine;
        return sum;
    }

    std::vector<RtLightContext *> contexts;
    std::vector<RtPrim *> prims;
    std::vector<RtShader *> shaders;
};

#endif
