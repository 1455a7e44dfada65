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

#include "quarn/riopengl.h"
#include "quarn/risysparam.h"
#include "scenebench.h"

namespace {

using namespace quarnbench;

constexpr RtNat32 W = 1920, H = 1080;

// Works in eye space, where OpenGL keeps the light position. No distance term appears, hence no
// fall-off, and max() leaves surfaces turned away from the light with the ambient part only. For a
// colour of 0.5, ambient 0.2, diffuse 0.8 and a light 60 degrees off the normal, d is 0.5 and lit
// is 0.5 * (0.2 + 0.8 * 0.5) = 0.3.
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
// Writes out the interpolated value, so lighting stays a per-vertex cost. The varying must keep
// the name and type it has in VERTEX_TEXT or the two will not link.
const char PIPELINE_TEXT[] = "varying vec4 lit;\n"
                             "void main() { gl_FragColor = lit; }\n";

// Items 6 and 7 of the block are used as pointers to the argument's value and to the uniform's
// value, and the whole RtData is copied across. No index is needed, as define() declares one
// argument and one uniform. A failed fetch or a null pointer leaves the uniform untouched and
// still returns 0.
RtStatus copyColour(RtShaderArgBlock *b) {
    RtData p{}, u{};
    if (RiShaderArgBlockGet(b, 6, 0, &p) != 0 || RiShaderArgBlockGet(b, 7, 0, &u) != 0) return 0;
    if (p.u.ptr && u.u.ptr) *static_cast<RtData *>(u.u.ptr) = *static_cast<RtData *>(p.u.ptr);
    return 0;
}

// A shader of `cls` carrying `text` in GLSL; with `colour`, an argument
// "colour" handed to the GLSL uniform "colour".
bool define(RtShaderClass cls, const char *name, const char *text, bool colour) {
    // Static because the history and the collections are given pointers into these entries, which
    // must outlive the call. A deque keeps existing elements in place when it grows; a vector
    // could move them and leave those pointers dangling. The header also stores name as a bare
    // pointer, so callers must pass a string that lasts, such as a literal.
    static std::deque<RtShaderVersionHeader> identities;
    static std::deque<std::string> names;
    identities.push_back(RtShaderVersionHeader{RI_SHADER_TAG, cls, name, 0x05060300u});
    RtHistory *identity = RiHistoryCreate();
    // From here statuses are or-ed into st, so one failure survives the later successes; it is
    // passed to the commit and tested once after it.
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
    // Without colour, params and uniforms are still null here: the prototype has no arguments and
    // no uniforms.
    st |= RiShaderPrototypeCreate(cls, identity, params, nullptr, uniforms);
    if (colour) {
        RtData f{};
        f.type = RI_TYPE_FUNC;
        f.u.func = (RtFunc)copyColour;
        // Takes no prototype, so it has to sit between the create and the commit of the one it is
        // meant for.
        RiShaderSetEntry(4, &f);
    }
    st |= RiShaderPrototypeCommit(st);
    RtShaderPrototype *p = RiShaderPrototypeFind(cls, name);
    if (st != 0 || !p) return false;
    RtData code{};
    code.type = RI_TYPE_GENERICPTR;
    // The text goes in as a plain pointer; both callers pass namespace-level arrays, which last as
    // long as the program.
    code.u.ptr = (void *)text;
    return RiShaderPrototypeSetEntryCode(p, 3, RI_SHADER_LANGUAGE_GPU_B, &code) == 0;
}

struct Scene : GlBenchScene {
    bool build(const std::string &path) {
        // Both prototypes must exist before the loop below, which creates shaders from them by
        // name.
        if (!define(RI_SHADER_CLASS_VERTEX, "bench lit vertex", VERTEX_TEXT, true) ||
            !define(RI_SHADER_CLASS_PIPELINE, "bench lit pipeline", PIPELINE_TEXT, false))
            return false;
        CadMesh m;
        if (!load(path, m)) return false;
        // Each colour gets its own vertex shader, since the colour is an argument of the shader
        // and reaches the GLSL uniform through copyColour.
        for (const auto &c : CAD_COLOURS) {
            RtShader *vertex = RiShaderCreate(RI_SHADER_CLASS_VERTEX, "bench lit vertex");
            if (vertex) setColourArg(vertex, "colour", c);
            if (!material({plainColour(c[0], c[1], c[2]), RiShaderCreate(RI_SHADER_CLASS_REFLECTANCE, "matte"),
                           vertex, RiShaderCreate(RI_SHADER_CLASS_PIPELINE, "bench lit pipeline")}))
                return false;
        }
        // Needs the finished materials list, so it follows the loop.
        addRuns(m, materials);
        RtShader *point, *ambient;
        // The && matters: point and ambient are uninitialised until pointAndAmbient has filled
        // them. They supply the two light terms that VERTEX_TEXT adds up.
        return pointAndAmbient(point, ambient) && setLists({point, ambient});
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
        // Comes after target.make, which makes a view of its own current; in the other order that
        // view would replace this one.
        setCadView(W, H, 1, 1000);
        RtData on{};
        on.type = RI_TYPE_BOOLEAN;
        on.u.n32 = 1;
        // The switch is set before the first render, because that render already builds the
        // programs.
        ready = RiControlSet(RI_CONTROL_OPENGL_MATERIAL_PROGRAMS, &on) == 0 && RiOpenGLInitialise() == 0 &&
                RiOpenGLRender() == 0; // warm-up: builds the programs, strips, lists
    }
    if (!ready) {
        state.SkipWithError("no target, scene or renderer");
    } else {
        glBenchAgainstOsmesa(state, triangles, (int)W, (int)H, [] { return RiOpenGLRender() == 0; });
        // Measured once, after the timed frames and while the target's image still exists.
        state.counters["covered"] = coveredShare(target, W, H);
    }
    // Runs after a failed setup too. The kernel goes last because the calls before it still depend
    // on it, and the next benchmark starts its own.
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
