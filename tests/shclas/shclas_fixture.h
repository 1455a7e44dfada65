// A running kernel with the shading core, the data dictionary and the
// classic and ray-traced shaders defined as the kernel's catalogue and the
// ray-traced module's start define them, a stand-in ray tracer that
// records the rays the shaders trace, and helpers to set arguments.
#ifndef QUARN_TESTS_SHCLAS_FIXTURE_H
#define QUARN_TESTS_SHCLAS_FIXTURE_H

#include <array>
#include <cstring>
#include <vector>

#include "coreshd/coreshd_fixture.h"
#include "quarn/rilight.h"
#include "quarn/rishadesetup.h"
#include "quarn/rishclas.h"
#include "quarn/rishray.h"
#include "quarn/ritexmisc.h"

namespace shclas {

struct TracedRay {
    RtInt32 kind;
    std::array<double, 3> origin, direction;
    double weight;
};

inline std::vector<TracedRay> &traced() {
    static std::vector<TracedRay> rays;
    return rays;
}

// Colours the stand-in ray tracer answers for reflected and refracted rays.
inline const double REFLECTED_COLOUR[3] = {0.25, 0.5, 0.75};
inline const double REFRACTED_COLOUR[3] = {0.9, 0.3, 0.6};

inline RtStatus standInTrace(RtDouble *colour, RtInt32 kind, const RtDouble *origin, const RtDouble *direction,
                             RtDouble weight) {
    traced().push_back({kind, {origin[0], origin[1], origin[2]}, {direction[0], direction[1], direction[2]}, weight});
    const double *c = kind == RI_RAY_REFRACTED ? REFRACTED_COLOUR : REFLECTED_COLOUR;
    for (int k = 0; k < 3; ++k) colour[k] = c[k];
    return 0;
}

} // namespace shclas

class ClassicShaderTest : public CoreShaderTest {
public:
    void SetUp() override {
        CoreShaderTest::SetUp();
        for (auto define : {RiShaderDefineBackgroundRayCube, RiShaderDefineBackgroundTwoPlanes,
                            RiShaderDefineBackgroundEnvironment, RiShaderDefineForegroundFogLight,
                            RiShaderDefineForegroundGroundFog, RiShaderDefineLightProjector,
                            RiShaderDefineReflectanceEnvironment, RiShaderDefineReflectanceWrappedMirrorMap})
            ASSERT_EQ(define(), 0u);
        ASSERT_EQ(RiInitialiseRayShaders(), 0u);
        ASSERT_NE(RiShaderPrototypeFind(RI_SHADER_CLASS_REFLECTANCE, "mirror"), nullptr);
        ASSERT_NE(RiShaderPrototypeFind(RI_SHADER_CLASS_REFLECTANCE, "glass"), nullptr);
        shclas::traced().clear();
        ASSERT_EQ(RiCallBackSet(0x50008u, (RtFunc)shclas::standInTrace), 0u);
        capturedDiagnostics().clear();
    }

    // Starts a point at P with the normal N seen along I (unit), with the
    // surface colour Cs and the ambient light A.
    RtShadingGlobals *point(const double P[3], const double N[3], const double I[3], const double Cs[3],
                            const double A[3]) {
        EXPECT_EQ(RiShadingInitialisePoint(P, N), 0u);
        RtShadingGlobals *g = globals();
        for (int k = 0; k < 3; ++k) {
            g->unitI[k] = I[k];
            g->Ng[k] = N[k];
            g->Co[k] = Cs[k];
            g->ambient[k] = A[k];
        }
        if (g->N) std::memcpy(g->N, N, 3 * sizeof(double));
        if (g->Pw) std::memcpy(g->Pw, P, 3 * sizeof(double));
        return g;
    }
};

#endif
