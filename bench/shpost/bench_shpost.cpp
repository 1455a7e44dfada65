// The post-process module's convolution kind against ImageMagick's
// -morphology Convolve with the same 5 x 5 kernel on a 4096 x 4096 image,
// the filter module's cost per shade point (regular 2 x 2, adaptive
// level 2) against one plain shade, and a session view's post-processed
// render against its plain render of the same scene (the whole kernel as
// the kit starts it).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "paired.h"
#include "quarn/ricolour.h"
#include "quarn/ridriver.h"
#include "quarn/rifilter.h"
#include "quarn/rigeom.h"
#include "quarn/riitface.h"
#include "quarn/rimultit.h"
#include "quarn/ripoly.h"
#include "quarn/riscrbuf.h"
#include "quarn/risesman.h"
#include "quarn/rishaddb.h"
#include "quarn/rishader.h"
#include "quarn/rishpost.h"
#include "quarn/ristart.h"
#include "quarn/risysparam.h"
#include "quarn/risystem.h"
#include "quarn/ritone.h"
#include "quarn/riview.h"
#include "quarn/rixform.h"

namespace {

// Two kernel configurations are timed, each case as a pair of callables handed to runPaired, which
// report success as a bool. startKernel installs a hand-picked module set and registers the
// convolution shader that the 5 x 5 case runs; the filter cases share that kernel. The session
// view case switches to the kit's kernel through startKitKernel. Only one kernel runs at a time,
// and the variable running records which. Post-process list and screen buffer are module-wide
// state, so a benchmark sets them before it executes or renders and clears them before destroying
// what they refer to.
const double BINOMIAL[5] = {1, 4, 6, 4, 1};

// Returns one kernel weight as a grey colour. xf and yf are offsets from the centre and must stay
// within -2 to 2, since adding 2 gives the index into BINOMIAL. The centre (0, 0) yields 6 * 6 =
// 36 and the corner (-2, -2) yields 1 * 1 = 1, the same figures as in the peer's kernel string.
void kernelEntry(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *) {
    const double w = BINOMIAL[g->yf + 2] * BINOMIAL[g->xf + 2];
    g->Co[0] = g->Co[1] = g->Co[2] = w;
}
// Sets the filter size to 5 x 5, which keeps the offsets kernelEntry sees inside its five-entry
// table.
RtStatus kernelUpdate(RtShaderArgBlock *) {
    RtShadingGlobals *g = RiShaderGetGlobals();
    g->Fwidth = g->Fheight = 5;
    return 0;
}

RtStatus defineShader(const char *name, RtInt32 mode) {
    // A deque leaves existing elements where they are on push_back, and static storage outlives
    // the call, so the address given to the history below stays valid if another shader is defined
    // later.
    static std::deque<RtShaderVersionHeader> identities;
    identities.push_back(RtShaderVersionHeader{RI_SHADER_TAG, RI_SHADER_CLASS_POSTPROCESS, name, 0x05060300u});
    static const RtBitfield flags[8] = {0, 0, 4, 0x440023u, 0, 0, 0, 0};
    RtHistory *identity = RiHistoryCreate();
    RtStatus st = RiHistoryAddElement(identity, reinterpret_cast<RtParameter *>(&identities.back()));
    // Status bits are gathered with OR, so a failure in an early step still shows in the final
    // result.
    st |= RiShaderPrototypeCreate(RI_SHADER_CLASS_POSTPROCESS, identity, nullptr, nullptr, nullptr);
    RtShaderPrototype *p = RiShaderPrototypeGetCurrent();
    // The prototype is told by name which globals it uses; kernelEntry and kernelUpdate touch
    // Fwidth, Fheight, xf, yf and Co.
    for (const char *g : {"Bi", "Bo", "Fwidth", "Fheight", "xf", "yf", "Co"}) RiShaderUseGlobal(g);
    RtData words{};
    words.type = RI_TYPE_GENERICPTR;
    words.u.ptr = (void *)flags;
    RiShaderPrototypeSetArg(p, "SMD:default flags", nullptr, &words);
    // Entries 2 and 3 share the weight function, while entry 4 sets the filter size.
    const std::pair<RtNat32, RtFunc> slots[] = {{2, (RtFunc)kernelEntry}, {3, (RtFunc)kernelEntry},
                                                {4, (RtFunc)kernelUpdate}};
    for (const auto &s : slots) {
        RtData f{};
        f.type = RI_TYPE_FUNC;
        f.u.func = s.second;
        RiShaderSetEntry(s.first, &f);
    }
    // Commit is given the status gathered so far. The prototype is then looked up again by class
    // and name, so the mode is set on what was really registered, and a failed lookup returns 2.
    st |= RiShaderPrototypeCommit(st);
    p = RiShaderPrototypeFind(RI_SHADER_CLASS_POSTPROCESS, name);
    RtData m{};
    m.type = RI_TYPE_INT32;
    m.u.i32 = mode;
    return p ? st | RiShaderPrototypeSetArg(p, "SMD:default mode", nullptr, &m) : 2;
}

RtDouble coverage() { return 1.0; }
void runs(RtDouble *, RtDouble *, RtDouble *, RtDouble *) {}
RtStatus advancedCallBack(RtInt32 mode, RtControlId id, RtFunc *function) {
    *function = mode == 0 && id == 0x200003u ? (RtFunc)coverage : mode == 0 && id == 0x200004u ? (RtFunc)runs : nullptr;
    return *function ? 0 : RI_ERR_BAD_ARG;
}
RtStatus nothing() { return 0; }
RtStatus advancedEntry(RtNat32 query, RtData *a) {
    // Clearing the answer first means a query without a case below leaves a zeroed value, while
    // the return status is still 0.
    std::memset(a, 0, sizeof *a);
    switch (query) {
    case 3: a->type = RI_TYPE_INT32, a->u.i32 = RI_INTERFACE_VERSION; break;
    case 4: a->type = RI_TYPE_NAT32, a->u.n32 = 32; break;
    case 5:
    case 9: a->type = RI_TYPE_FUNC, a->u.func = (RtFunc)nothing; break;
    case 6: a->type = RI_TYPE_STRING, a->u.str = (char *)"advanced stand-in"; break;
    case 12: a->type = RI_TYPE_FUNC, a->u.func = (RtFunc)advancedCallBack; break;
    default: break;
    }
    return 0;
}

// The kernel the process runs: the post-process module's own set (with the
// stand-in of the advanced renderer) or the whole kit. Switching from one
// to the other terminates the running kernel first.
enum class Running { none, post, kit };
// Shared by all benchmarks in the process. They run in registration order, so the convolution and
// both filter cases reuse one kernel before the session view case switches to the other.
Running running = Running::none;

bool startKernel() {
    if (running == Running::post) return true;
    if (running != Running::none) RiSystemTerminate();
    // Reset before the new start, so a failed attempt is not taken for a running kernel; the post
    // value is stored only after the last step succeeds.
    running = Running::none;
    if (RiSystemInitialise() != 0) return false;
    for (RtModuleEntry e : {RiEntryShaderDatabase, RiEntryView, RiEntryGeometry, RiEntryTransforms,
                            RiEntryPolygons, RiEntryShader, RiEntryDriver, RiEntryMultiThread, RiEntryInterfaces,
                            RiEntryColourUtilities, RiEntryScreenBuffer, RiEntryPostprocess, advancedEntry,
                            RiEntryFilter})
        RiInstallModule(e);
    if (RI_STATUS_FAILED(RiSystemStart())) return false;
    RiSystemUpdate();
    // BM_Convolve5x5_4096 creates its shader by this name, so a kernel without it counts as not
    // started.
    if (defineShader("bench convolve", 0x440011) != 0) return false;
    running = Running::post;
    return true;
}

// The whole kernel as the kit starts it: the shading modules, every other
// module, then the session manager with the kit folder.
bool startKitKernel() {
    if (running == Running::kit) return true;
    if (running != Running::none) RiSystemTerminate();
    running = Running::none;
    // The kernel as a host starts it.
    if (RI_STATUS_FAILED(RiKernelStartModules(nullptr, nullptr))) return false;
    // The session manager comes after the modules have started; the session view benchmark needs
    // it for its entities.
    if (RI_STATUS_FAILED(RiKernelStartSessionManager(0))) return false;
    running = Running::kit;
    return true;
}

void BM_Convolve5x5_4096(benchmark::State &state) {
    if (!startKernel()) return state.SkipWithError("kernel did not start");
    const RtNat32 W = 4096, H = 4096;
    RtScreenBuffer *b = RiScreenBufferCreate();
    const RtNat32 size[2] = {W, H};
    RtData v{};
    v.type = RI_TYPE_GENERICPTR;
    v.u.ptr = (void *)size;
    RiScreenBufferSetControl(b, RI_CONTROL_SCREEN_BUFFER_SIZE, &v);
    RiScreenBufferSetControl(b, RI_CONTROL_SCREEN_BUFFER_SIZE, &v);
    RiScreenBufferAllocateData(b, RI_SCREEN_BUFFER_PLANE_COLOUR);
    // A fixed seed gives the same noise image in every run.
    std::mt19937 rng(1);
    std::uniform_int_distribution<unsigned> value(0, 65535);
    std::vector<double> row((size_t)W * 3);
    const std::string dir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    // The process id keeps the temporary files of concurrent runs apart.
    const std::string ppm = dir + "/bench_shpost_" + std::to_string(getpid()) + ".ppm";
    const std::string mpc = dir + "/bench_shpost_" + std::to_string(getpid()) + ".mpc";
    {
        std::ofstream f(ppm, std::ios::binary);
        f << "P6\n" << W << " " << H << "\n65535\n";
        for (RtNat32 y = 0; y < H; ++y) {
            for (double &c : row) {
                const unsigned u = value(rng);
                c = u / 65535.0;
                // Binary PPM with a maximum of 65535 stores two bytes a sample, high byte first:
                // 0x1234 is written as 0x12, 0x34. The same sample goes into row as a fraction of
                // 65535, so both sides filter the same picture.
                f.put((char)(u >> 8)).put((char)(u & 0xFF));
            }
            RiScreenBufferSetScanRGBFloat(b, y, row.data());
        }
    }
    // The peer reads ImageMagick's own memory-mapped pixel cache.
    if (std::system(("convert '" + ppm + "' '" + mpc + "'").c_str()) != 0) return state.SkipWithError("no convert");
    RtShader *shader = RiShaderCreate(RI_SHADER_CLASS_POSTPROCESS, "bench convolve");
    RtGenericReference *list = RiShaderReferenceCreate(shader);
    // The list and the buffer must both be set before RiExecute runs, as the timed call passes
    // neither.
    RiPostprocessListSet(list);
    RiScreenBufferSet(b);
    // The scale option '!' normalises the kernel: its entries sum to 16 * 16 = 256, so the centre
    // weighs 36 / 256 = 0.140625. Output goes to null:, so no time is spent writing a result. Each
    // peer run does include starting a shell and a convert process.
    const std::string peer = "convert '" + mpc +
                             "' -define 'convolve:scale=!' -morphology Convolve "
                             "'5x5:1,4,6,4,1,4,16,24,16,4,6,24,36,24,6,4,16,24,16,4,1,4,6,4,1' null:";
    quarnbench::runPaired(
        state, [] { return RiExecute(RI_EXECUTE_POSTPROCESS_FULL) == 0; },
        [&] { return std::system(peer.c_str()) == 0; });
    // Detach the list and the buffer from the module before they are destroyed, so that it keeps
    // no pointer to freed objects.
    RiPostprocessListSet(nullptr);
    RiScreenBufferSet(nullptr);
    RiShaderReferenceDestroy(list, 1);
    RiScreenBufferDestroy(b);
    std::remove(ppm.c_str());
    std::remove(mpc.c_str());
    // ImageMagick writes the pixels of an .mpc image to a .cache file beside it, which has to be
    // removed as well.
    std::remove((dir + "/bench_shpost_" + std::to_string(getpid()) + ".cache").c_str());
}
// A fixed iteration count spares the trial runs the library would otherwise use to find one, each
// of which would write the image of about 100 MB again.
BENCHMARK(BM_Convolve5x5_4096)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// One shade point: a small colour computation.
long g_shades = 0;
// Used by both sides of the filter benchmarks. The counter is what lets filterPoint find out how
// many shades the filter asked for.
RtStatus plainShade(RtShadeContext *c, void *) {
    ++g_shades;
    c->Co[0] = 0.5 + 0.25 * std::sin(c->Xo * 3.0);
    c->Co[1] = 0.5 + 0.25 * std::cos(c->Yo * 2.0);
    c->Co[2] = c->Co[0] * c->Co[1];
    c->alpha = 1;
    return 0;
}

// Times 10000 filtered points against 10000 direct shades. The generator keeps the settings it was
// created with, so its kind alone decides the sampling pattern.
void filterPoint(benchmark::State &state, RtFilterKind kind) {
    if (!startKernel()) return state.SkipWithError("kernel did not start");
    RtPulseGenerator *g = RiPulseGeneratorCreate(kind);
    RtReconstructionFilter *r = RiReconstructionFilterCreate(RiFilterKindBox);
    RtFilter *f = RiFilterCreate(g, r);
    RtShadeContext *c = RiShadeContextCreate();
    RiShadeContextClear(c);
    const int points = 10000;
    g_shades = 0;
    long filtered = 0;
    quarnbench::runPaired(
        state,
        [&] {
            RtStatus st = 0;
            // Both sides raise g_shades, so only the growth during this loop is added to filtered;
            // the plain side's shades stay out of the count.
            const long before = g_shades;
            for (int i = 0; i < points; ++i) {
                st |= RiFilterRun(f, nullptr, nullptr, plainShade, c, nullptr);
                benchmark::DoNotOptimize(c->Co[0]);
            }
            filtered += g_shades - before;
            benchmark::DoNotOptimize(c->Co[0]);
            return st == 0;
        },
        [&] {
            RtStatus st = 0;
            for (int i = 0; i < points; ++i) {
                // The point moves from 0.5 to 0.59999 over the loop, and DoNotOptimize makes the
                // compiler treat Xo as changed, so the sine cannot be computed once and reused.
                c->Xo = c->Yo = 0.5 + i * 1e-5;
                benchmark::DoNotOptimize(c->Xo);
                st |= plainShade(c, nullptr);
                benchmark::DoNotOptimize(c->Co[0]);
            }
            benchmark::DoNotOptimize(c->Co[0]);
            return st == 0;
        });
    // With 4 shades a point, one iteration would add 40000, and 40000 / 10000 gives 4. The test
    // avoids dividing by zero when nothing was run.
    if (state.iterations() > 0)
        state.counters["shades_per_point"] = (double)filtered / ((double)state.iterations() * points);
    // Taken down in reverse order of creation, the filter going before the generator and
    // reconstruction filter it was built from.
    RiShadeContextDestroy(c);
    RiFilterDestroy(f);
    RiReconstructionFilterDestroy(r);
    RiPulseGeneratorDestroy(g);
}

void BM_FilterRegular2x2PerShade(benchmark::State &state) { filterPoint(state, RiFilterKindRegular); }
void BM_FilterAdaptiveLevel2PerShade(benchmark::State &state) { filterPoint(state, RiFilterKindAdaptive); }
BENCHMARK(BM_FilterRegular2x2PerShade)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FilterAdaptiveLevel2PerShade)->UseManualTime()->Unit(benchmark::kMicrosecond);

// ---- A session view's post-processed render against its plain render ----

constexpr RtNat32 VIEW_UPDATE = 0xB08001u, UPDATE_STANDARD = 0x1u;
constexpr RtNat32 VIEW_CAMERA = 0xB0800Du, VIEW_WIDTH = 0xB08015u, VIEW_HEIGHT = 0xB08016u;
constexpr RtNat32 SESSION_GEOMETRY_EDIT = 0xC08007u;
constexpr intptr_t IMAGE_DEVICE = 9; // the in-memory image driver

// Builds an axis-aligned box as six quads over eight shared corners. Corners 0 to 3 lie on the z0
// side and 4 to 7 on the z1 side, in the same order.
RtPrim *box(double x0, double y0, double z0, double x1, double y1, double z1) {
    const double p[8][3] = {{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0},
                            {x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}};
    const RtNat32 nverts[6] = {4, 4, 4, 4, 4, 4};
    // Each quad runs anticlockwise seen from outside, provided the first corner is the smaller one
    // on every axis. The first, 0 3 2 1, goes up y and then along x, so its normal is (0, 0, -1),
    // away from the box.
    const RtNat32 indices[24] = {0, 3, 2, 1, 4, 5, 6, 7, 0, 1, 5, 4, 1, 2, 6, 5, 2, 3, 7, 6, 3, 0, 4, 7};
    RtPropertyId world = RI_VERT_WORLD;
    RtData positions{};
    positions.type = RI_TYPE_GENERICPTR;
    positions.u.ptr = (void *)p;
    return RiPrimitiveCreateMesh(6, nullptr, nverts, indices, 1, &world, &positions);
}

// A session holding a slab with an upright at one end, and a 320 x 240
// view of it rendering simple shaded into an image; null pieces when something failed.
struct ViewScene {
    RtEntity *session = nullptr, *view = nullptr;
    RtImage *target = nullptr;
    // Stops at the first failure and returns false. The session, view and image made up to then
    // stay in the members, where the destructor finds them.
    bool make() {
        session = RiEntityCreateSession((RtConstGString) "Post", nullptr);
        target = RiImageCreate();
        if (!session || !target) return false;
        // The upright starts at y = 0.4, exactly where the slab ends, and is flush with its x = -2
        // end.
        RtPrim *parts[2] = {box(-2, 0, -1, 2, 0.4, 1), box(-2, 0.4, -1, -1.6, 2.4, 1)};
        if (!parts[0] || !parts[1]) return false;
        RtGenericReference *model = RiPrimitiveListCreate(2, (void *const *)parts);
        // The session's geometry edit: its main list becomes a copy of ours.
        struct {
            RtNat32 flags, geometryId;
            void *data;
        } edit = {0x4u | 0x10u, 0, model};
        const RtStatus edited = RiEntityAction(session, SESSION_GEOMETRY_EDIT, &edit);
        // The session has its own copy by now, so the list and then the boxes can go, whether or
        // not the edit succeeded.
        RiGenericReferenceDestroy(model, nullptr);
        for (RtPrim *p : parts) RiPrimitiveDestroy(p);
        if (edited != 0) return false;
        view = RiEntityCreateSessionView((RtConstGString) "Front", session, (void *)IMAGE_DEVICE, target, nullptr);
        if (!view) return false;
        RtView camera = RiViewCreate();
        const RtPoint from = {4, 5, 9}, to = {0, 1, 0};
        const RtVector up = {0, 1, 0};
        RiViewSetPinhole(camera, from, to, up, RI_VIEW_PERSPECTIVE, 40);
        // The eye is sqrt(16 + 16 + 81), about 10.6, from its target and the model reaches only a
        // few units around it, so the range 1 to 100 clips nothing away.
        RiViewSetClipping(camera, 1, 100);
        RtData v{};
        v.type = RI_TYPE_GENERICPTR;
        v.u.ptr = camera;
        RtStatus st = RiEntitySetVariable(view, VIEW_CAMERA, &v);
        for (auto [id, n] : {std::pair<RtNat32, RtNat32>{VIEW_WIDTH, 320}, {VIEW_HEIGHT, 240}}) {
            RtData d{};
            d.type = RI_TYPE_NAT32;
            d.u.n32 = n;
            st |= RiEntitySetVariable(view, id, &d);
        }
        // A shaded style (smoothed simple shading): its scan lines reach the
        // view's screen buffer, which a line drawing's never do.
        RtData method{};
        method.type = RI_TYPE_ENUM;
        method.u.n32 = 0xC0002u;
        st |= RiEntitySetVariable(view, 0xB08014u, &method);
        return st == 0;
    }
    // Only a status that RI_STATUS_FAILED reports counts as a failure here, whereas make insists
    // on plain 0.
    bool render() const { return !RI_STATUS_FAILED(RiEntityAction(view, VIEW_UPDATE, UPDATE_STANDARD)); }
    // The view goes first, because it was created on both the session and the image.
    ~ViewScene() {
        if (view) RiEntityDestroy(view);
        if (session) RiEntityDestroy(session);
        if (target) RiImageDestroy(target);
    }
};

// Ours: the view's render while the post-process module has a list (the
// feature seed pass painting each pixel with its neighbourhood's colour
// spread, then "none"); peer: the same render without a list.
void BM_SessionViewPostProcessedOverPlain(benchmark::State &state) {
    if (!startKitKernel()) return state.SkipWithError("the kit's kernel did not start");
    // Declared outside the block so that the scene is destroyed before the list is.
    RtGenericReference *list = nullptr;
    {
        ViewScene scene;
        if (!scene.make()) return state.SkipWithError("the scene was not made");
        RtShader *seed = RiShaderCreate(RI_SHADER_CLASS_POSTPROCESS, "ffaa seed");
        RtShader *none = RiShaderCreate(RI_SHADER_CLASS_POSTPROCESS, "none");
        if (!seed || !none) return state.SkipWithError("no post-process shaders");
        RtData on{};
        on.type = RI_TYPE_BOOLEAN;
        on.u.n32 = 1;
        RiShaderSetArg(seed, "update rgb", &on);
        list = RiShaderReferenceAppend(RiShaderReferenceCreate(seed), RiShaderReferenceCreate(none));
        // One untimed render of each kind first.
        bool ready = RiPostprocessListSet(list) == 0 && scene.render();
        // ready stands last in the chain so that the plain render takes place even when the
        // post-processed one failed.
        ready = RiPostprocessListSet(nullptr) == 0 && scene.render() && ready;
        if (!ready) {
            state.SkipWithError("a first render failed");
        } else {
            // Both sides render the same scene, so each sets its own list state first; otherwise
            // it would inherit whatever the other side left behind.
            quarnbench::runPaired(
                state, [&] { return RiPostprocessListSet(list) == 0 && scene.render(); },
                [&] { return RiPostprocessListSet(nullptr) == 0 && scene.render(); });
        }
        // Clears the module's list before the references are destroyed below.
        RiPostprocessListSet(nullptr);
    }
    if (list) RiShaderReferenceDestroy(list, 1);
}
BENCHMARK(BM_SessionViewPostProcessedOverPlain)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
