// The OpenGL renderer drawing the CAD-like scene with every material a GLSL
// material (a vertex and a pipeline shader carrying GLSL) that lights per
// vertex as osmesa_bench does: the scene's point light without fall-off
// plus the ambient light, diffuse only, the material colour a uniform of
// the vertex program. 1920 x 1080, display lists, 100k and 1M triangles,
// osmesa_bench drawing the same scene in the same run; counters ours_ms,
// peer_ms, ratio = ours / peer.
#include <benchmark/benchmark.h>

#include <deque>
#include <string>
#include <vector>

#include "cadscene.h"
#include "glbench.h"
#include "quarn/rilight.h"
#include "quarn/rimaterial.h"
#include "quarn/riopengl.h"
#include "quarn/rishaddb.h"
#include "quarn/risysparam.h"
#include "quarn/risysref.h"

namespace {

using namespace quarnbench;

constexpr RtNat32 W = 1920, H = 1080;

const char VERTEX_TEXT[] =
    "uniform vec3 colour;\n"
    "varying vec4 lit;\n"
    "void main() {\n"
    "    vec3 n = normalize(gl_NormalMatrix * gl_Normal);\n"
    "    vec4 pe = gl_ModelViewMatrix * gl_Vertex;\n"
    "    vec3 l = normalize(gl_LightSource[0].position.xyz - pe.xyz);\n"
    "    float d = max(dot(n, l), 0.0);\n"
    "    lit = vec4(colour * (gl_LightModel.ambient.rgb + gl_LightSource[0].diffuse.rgb * d), 1.0);\n"
    "    gl_Position = ftransform();\n"
    "}\n";
const char PIPELINE_TEXT[] = "varying vec4 lit;\n"
                             "void main() { gl_FragColor = lit; }\n";

RtStatus copyColour(RtShaderArgBlock *b) {
    RtData p{}, u{};
    if (RiShaderArgBlockGet(b, 6, 0, &p) != 0 || RiShaderArgBlockGet(b, 7, 0, &u) != 0) return 0;
    if (p.u.ptr && u.u.ptr) *static_cast<RtData *>(u.u.ptr) = *static_cast<RtData *>(p.u.ptr);
    return 0;
}

// A shader of `cls` carrying `text` in GLSL; with `colour`, an argument
// "colour" handed to the GLSL uniform "colour".
bool define(RtShaderClass cls, const char *name, const char *text, bool colour) {
    static std::deque<RtShaderVersionHeader> identities;
    static std::deque<std::string> names;
    identities.push_back(RtShaderVersionHeader{RI_SHADER_TAG, cls, name, 0x05060300u});
    RtHistory *identity = RiHistoryCreate();
    RtStatus st = RiHistoryAddElement(identity, reinterpret_cast<RtParameter *>(&identities.back()));
    RtCollection *params = nullptr, *uniforms = nullptr;
    if (colour) {
        RtData white{};
        white.type = RI_TYPE_COLOUR;
        white.u.dv[0] = white.u.dv[1] = white.u.dv[2] = 1;
        RtParameter *arg = nullptr, *uni = nullptr;
        st |= RiParameterCreate(1, RI_TYPE_COLOUR, 0, "colour", &white, 0x05060300u, 22, &arg);
        st |= RiParameterCreate(0x500, RI_TYPE_COLOUR, 0, "colour", nullptr, 0, 0, &uni);
        names.push_back(std::string(name) + "_params");
        params = RiCollectionCreate(names.back().c_str());
        names.push_back(std::string(name) + "_uniforms");
        uniforms = RiCollectionCreate(names.back().c_str());
        st |= RiCollectionAddList(params, 1, reinterpret_cast<void *const *>(&arg));
        st |= RiCollectionAddList(uniforms, 1, reinterpret_cast<void *const *>(&uni));
    }
    st |= RiShaderPrototypeCreate(cls, identity, params, nullptr, uniforms);
    if (colour) {
        RtData f{};
        f.type = RI_TYPE_FUNC;
        f.u.func = (RtFunc)copyColour;
        RiShaderSetEntry(4, &f);
    }
    st |= RiShaderPrototypeCommit(st);
    RtShaderPrototype *p = RiShaderPrototypeFind(cls, name);
    if (st != 0 || !p) return false;
    RtData code{};
    code.type = RI_TYPE_GENERICPTR;
    code.u.ptr = (void *)text;
    return RiShaderPrototypeSetEntryCode(p, 3, RI_SHADER_LANGUAGE_GPU_B, &code) == 0;
}

struct Scene {
    std::vector<RtPrim *> prims;
    std::vector<RtMaterial *> materials;
    std::vector<RtShader *> lights;
    RtGenericReference *primList = nullptr, *lightList = nullptr;

    bool build(const std::string &path) {
        if (!define(RI_SHADER_CLASS_VERTEX, "bench lit vertex", VERTEX_TEXT, true) ||
            !define(RI_SHADER_CLASS_PIPELINE, "bench lit pipeline", PIPELINE_TEXT, false))
            return false;
        CadMesh m;
        if (!loadCadMesh(path.empty() ? nullptr : path.c_str(), m, 5)) syntheticCadMesh(m);
        if (m.nrm.empty()) return false;
        static const double COLOURS[5][3] = {
            {0.7, 0.7, 0.7}, {0.8, 0.3, 0.2}, {0.2, 0.5, 0.8}, {0.3, 0.7, 0.3}, {0.8, 0.7, 0.2}};
        for (const auto &c : COLOURS) {
            RtMaterial *mat = RiMaterialCreate();
            RtShader *colour = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "plain");
            RtShader *refl = RiShaderCreate(RI_SHADER_CLASS_REFLECTANCE, "matte");
            RtShader *vertex = RiShaderCreate(RI_SHADER_CLASS_VERTEX, "bench lit vertex");
            RtShader *pipeline = RiShaderCreate(RI_SHADER_CLASS_PIPELINE, "bench lit pipeline");
            if (!mat || !colour || !refl || !vertex || !pipeline) return false;
            RtData d{};
            d.type = RI_TYPE_COLOUR;
            d.u.dv[0] = c[0], d.u.dv[1] = c[1], d.u.dv[2] = c[2];
            RiShaderSetArg(colour, "colour", &d);
            RiShaderSetArg(vertex, "colour", &d);
            for (RtShader *s : {colour, refl, vertex, pipeline}) {
                RiMaterialSetShader(mat, s);
                RiShaderDestroy(s);
            }
            materials.push_back(mat);
        }
        forEachCadRun(m, 1u << 16, [&](const CadRun &r) {
            const std::vector<double> pos = r.gather(m.pos), nrm = r.gather(m.nrm);
            RtPrim *p = createCadRunMesh(r, {{RI_VERT_WORLD, &pos}, {RI_VERT_NORMAL, &nrm}});
            if (!p) return;
            RiPrimitiveSetMaterial(p, materials[m.mat[r.start] % materials.size()]);
            prims.push_back(p);
        });
        primList = RiPrimitiveListCreate((RtInt32)prims.size(), (void *const *)prims.data());
        RtShader *point = RiShaderCreate(RI_SHADER_CLASS_LIGHT, "point");
        RtShader *ambient = RiShaderCreate(RI_SHADER_CLASS_LIGHT, "ambient");
        if (!point || !ambient) return false;
        RtData d{};
        d.type = RI_TYPE_POINT;
        for (int k = 0; k < 3; ++k) d.u.dv[k] = CAD_EYE[k];
        RiShaderSetArg(point, "location", &d);
        RtData f{};
        f.type = RI_TYPE_FLOAT;
        f.u.d = 0.2;
        RiShaderSetArg(ambient, "intensity", &f);
        lights = {point, ambient};
        lightList = RiGenericListCreate(2, (void *const *)lights.data());
        return primList && RiPrimitiveListSet(primList) == 0 && RiLightListSet(lightList) == 0;
    }
    void destroy() {
        RiPrimitiveListSet(nullptr);
        RiLightListSet(nullptr);
        if (primList) RiGenericReferenceDestroy(primList, nullptr);
        if (lightList) RiGenericReferenceDestroy(lightList, nullptr);
        for (RtPrim *p : prims) RiPrimitiveDestroy(p);
        for (RtShader *s : lights) RiShaderDestroy(s);
        for (RtMaterial *m : materials) RiMaterialDestroy(m);
    }
};

void glslFrames(benchmark::State &state, long triangles) {
    if (!startGlBenchKernel()) {
        state.SkipWithError("kernel start failed");
        return;
    }
    GlBenchTarget target;
    Scene scene;
    bool ready = target.make(W, H) && scene.build(glBenchScene(triangles));
    if (ready) {
        setCadView(W, H, 1, 1000);
        RtData on{};
        on.type = RI_TYPE_BOOLEAN;
        on.u.n32 = 1;
        ready = RiControlSet(RI_CONTROL_OPENGL_MATERIAL_PROGRAMS, &on) == 0 && RiOpenGLInitialise() == 0 &&
                RiOpenGLRender() == 0; // warm-up: builds the programs, strips, lists
    }
    if (!ready) {
        state.SkipWithError("no target, scene or renderer");
    } else {
        glBenchAgainstOsmesa(state, triangles, (int)W, (int)H, [] { return RiOpenGLRender() == 0; });
        size_t covered = 0;
        for (RtNat32 y = 0; y < H; ++y)
            for (RtNat32 x = 0; x < W; ++x) {
                const RtNat8 *p = target.image->data + (size_t)y * target.image->rowSize + 3 * (size_t)x;
                covered += (p[0] | p[1] | p[2]) != 0;
            }
        state.counters["covered"] = (double)covered / ((double)W * H);
    }
    scene.destroy();
    RiOpenGLTerminate();
    target.destroy();
    RiKernelTerminate();
}

void BM_GlslScene100k(benchmark::State &s) { glslFrames(s, 100000); }
void BM_GlslScene1M(benchmark::State &s) { glslFrames(s, 1000000); }

BENCHMARK(BM_GlslScene100k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_GlslScene1M)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
