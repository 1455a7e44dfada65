// Generated Cg programs: the time to describe and write the text of one
// program pair ("plain" colour, "plastic", two spot lights), and the
// per-pass work of a material drawn through a program pair (bind, per-pass
// uniforms, the light functions' refresh, textures, pass flags, end pass)
// with the Cg runtime's entry points answered by do-nothing stand-ins (this
// platform has no Cg runtime). Neither has a peer doing the same work, so
// both report their own time only.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "glbench.h"
#include "quarn/rigeom.h"
#include "quarn/rimaterial.h"
#include "quarn/rimemman.h"
#include "quarn/riopengl.h"
#include "quarn/rishaddb.h"
#include "quarn/ritone.h"
#include "riopengl/glmaterial.h"
#include "riopengl/glstate.h"
#include "riopengl/gpuprog.h"

namespace {

using namespace quarnbench;

// Holds one material and, after a full make(), four shaders: two for the material and two lights.
// Both benchmarks call destroy() even when make() stopped early or never ran, so destroy() tests
// the material for null and walks only the shaders recorded so far.
struct Scene {
    std::vector<RtShader *> shaders;
    RtMaterial *material = nullptr;
    bool make() {
        material = RiMaterialCreate();
        RtShader *c = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "plain");
        RtShader *r = RiShaderCreate(RI_SHADER_CLASS_REFLECTANCE, "plastic");
        if (!material || !c || !r) return false;
        // Recorded before the lights are made, so an early return in the loop below still leaves
        // these two for destroy().
        shaders = {c, r};
        RiMaterialSetShader(material, c);
        RiMaterialSetShader(material, r);
        RiMaterialReset(material);
        std::vector<void *> lights;
        for (int i = 0; i < 2; ++i) {
            RtShader *l = RiShaderCreate(RI_SHADER_CLASS_LIGHT, "spot");
            if (!l) return false;
            shaders.push_back(l);
            lights.push_back(l);
        }
        // The ring only hands the lights to the update and is dropped at once, after the status is
        // saved. The light shaders themselves stay in shaders and live until destroy().
        RtGenericReference *ring = RiShaderListCreate((RtInt32)lights.size(), lights.data());
        const bool ok = RiOpenGLProgramLightsUpdate(ring) == 0;
        RiShaderReferenceDestroy(ring, 0);
        return ok;
    }
    void destroy() {
        // The material and the light programs were set up from the shaders, so both go before the
        // shaders do.
        if (material) RiMaterialDestroy(material);
        RiOpenGLGpuLightsRelease();
        for (RtShader *s : shaders) RiShaderDestroy(s);
    }
};

void BM_CgPairDescribeAndGenerate(benchmark::State &state) {
    if (!startGlBenchKernel()) {
        state.SkipWithError("kernel start failed");
        return;
    }
    Scene scene;
    if (!scene.make()) {
        state.SkipWithError("scene");
    } else {
        size_t bytes = 0;
        for (auto _ : state) {
            // Allocated inside the timed loop because RiOpenGLProgramPairFree takes the pair at
            // the end of each pass. The reported time therefore includes this allocation, the
            // zeroing and the free. Zeroing gives the describe step null pointers to start from
            // rather than leftover heap contents.
            auto *pair = static_cast<RtOpenGLProgramPair *>(RiAllocate(sizeof(RtOpenGLProgramPair)));
            std::memset(static_cast<void *>(pair), 0, sizeof *pair);
            const bool ok = RiOpenGLProgramDescribe(scene.material, pair) == 0 && RiOpenGLProgramGenerate(pair) == 0;
            if (!ok) state.SkipWithError("describe or generate failed");
            // Overwritten, not summed: with 900 bytes of fragment text and 600 of vertex text the
            // counter reads 1500 however many iterations run.
            bytes = pair->fragment->length + pair->vertex->length;
            RiOpenGLProgramPairFree(pair);
            // SkipWithError does not leave a range-based loop by itself, hence the explicit break,
            // placed after the free.
            if (!ok) break;
        }
        state.counters["text_bytes"] = (double)bytes;
    }
    scene.destroy();
    RiKernelTerminate();
}
BENCHMARK(BM_CgPairDescribeAndGenerate)->Unit(benchmark::kMicrosecond);

// Do-nothing entry points of the Cg runtime.
int g_handle;
// The address of g_handle stands for the context, the programs and the parameters alike. It is
// non-null, and none of these functions reads through it.
void *cgContextCreate() { return &g_handle; }
void cgVoid(void *) {}
void cgInt(int) {}
int cgSupported(int) { return 1; }
void *cgCreate(void *, int, const char *, int, const char *, const char **) { return &g_handle; }
void *cgNamed(void *, const char *) { return &g_handle; }
void cgSet(void *, const double *) {}
void cgTexture(void *, unsigned) {}
int cgError() { return 0; }
const char *cgText(int) { return ""; }

void installStandIns(RtOpenGLContext *c) {
    // The whole table is filled first and the entries that need a result or another parameter list
    // are replaced afterwards. Run later, this loop would wipe out those replacements.
    for (RtFunc &f : c->cgProcs) f = reinterpret_cast<RtFunc>(cgVoid);
    c->cgProcs[RI_CG_CREATE_CONTEXT] = reinterpret_cast<RtFunc>(cgContextCreate);
    c->cgProcs[RI_CG_ENABLE_PROFILE] = c->cgProcs[RI_CG_DISABLE_PROFILE] = reinterpret_cast<RtFunc>(cgInt);
    c->cgProcs[RI_CG_IS_PROFILE_SUPPORTED] = reinterpret_cast<RtFunc>(cgSupported);
    c->cgProcs[RI_CG_CREATE_PROGRAM] = reinterpret_cast<RtFunc>(cgCreate);
    c->cgProcs[RI_CG_GET_NAMED_PARAMETER] = reinterpret_cast<RtFunc>(cgNamed);
    for (int i : {RI_CG_SET_PARAMETER_1DV, RI_CG_SET_PARAMETER_3DV, RI_CG_SET_PARAMETER_4DV,
                  RI_CG_SET_MATRIX_PARAMETER_DR})
        c->cgProcs[i] = reinterpret_cast<RtFunc>(cgSet);
    c->cgProcs[RI_CG_SET_TEXTURE_PARAMETER] = reinterpret_cast<RtFunc>(cgTexture);
    c->cgProcs[RI_CG_GET_ERROR] = reinterpret_cast<RtFunc>(cgError);
    c->cgProcs[RI_CG_GET_ERROR_STRING] = reinterpret_cast<RtFunc>(cgText);
    c->cgContext = &g_handle;
    c->cg = 1;
}

void BM_CgPerPassUniforms(benchmark::State &state) {
    if (!startGlBenchKernel()) {
        state.SkipWithError("kernel start failed");
        return;
    }
    GlBenchTarget target;
    Scene scene;
    RtOpenGLMaterial *m = nullptr;
    RtOpenGLContext *context = nullptr;
    // The image is begun by hand and stays open for the whole loop, so the passes run with a
    // current context. No geometry is submitted between begin and end pass, so 64 x 64 is enough.
    bool ready = target.make(64, 64) && RiOpenGLInitialise() == 0 && RiOpenGLImageBegin() == 0;
    glren::State *s = glren::state();
    // Goes on only if the context has no Cg runtime of its own, so real entry points are not
    // overwritten. Otherwise context stays null and the cleanup leaves the Cg fields alone.
    if (ready && s && s->current && !s->current->cg) {
        context = s->current;
        installStandIns(context);
        RtData on{};
        on.type = RI_TYPE_BOOLEAN;
        on.u.n32 = 1;
        RiControlSet(RI_CONTROL_OPENGL_PROGRAMMABLE_SHADING, &on);
        ready = scene.make();
        if (ready) m = RiOpenGLMaterialCreate(scene.material);
        ready = m && m->cgProgram;
    } else {
        ready = false;
    }
    if (!ready) {
        state.SkipWithError("no frame, or no program pair built");
    } else {
        for (auto _ : state) {
            // One iteration is a begin and an end of pass 0 on the same material, so the time is
            // the cost per pass, without creating the material or its programs.
            if (RiOpenGLCgBeginPass(m, 0, nullptr, nullptr) != 0) {
                state.SkipWithError("begin pass failed");
                break;
            }
            RiOpenGLCgEndPass(m, 0);
        }
    }
    if (m) RiOpenGLMaterialDestroy(m);
    scene.destroy();
    RiOpenGLImageEnd();
    // Undoes installStandIns before the renderer terminates, so that shutdown does not take
    // g_handle for a real Cg context.
    if (context) {
        context->cg = 0;
        context->cgContext = nullptr;
    }
    RiOpenGLTerminate();
    target.destroy();
    RiKernelTerminate();
}
BENCHMARK(BM_CgPerPassUniforms)->Unit(benchmark::kMicrosecond);

} // namespace
