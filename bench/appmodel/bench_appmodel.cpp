// The application model's walks over a session's primitives, each timed
// against a flat loop over the same kernel primitive pointers that reads or
// sets the material entity directly:
// - selection by material over 100,000 main primitives of a session (the
//   selection looks at main primitives only), every other one carrying the
//   material, with the selection handed to a session view;
// - replacing one material by another on the same 100,000 primitives held
//   in nested groups (100 groups of 10 groups of 100 primitives), matched
//   through the material, as a dropped material does.
// The "ratio" counter is ours / the flat loop.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "paired.h"
#include "quarn/riimage.h"
#include "quarn/ripoly.h"
#include "quarn/risesman.h"
#include "quarn/ristart.h"
#include "quarn/riview.h"
#include "quarnfw/rcexapp.h"
#include "quarnfw/rcexselect.h"
#include "quarnfw/rcexsession.h"
#include "quarnfw/rcexview.h"
#include "quarnfw/rfapp.h"

namespace {

constexpr int GROUPS = 100, SUBGROUPS = 10, MEMBERS = 100;
constexpr int PRIMITIVES = GROUPS * SUBGROUPS * MEMBERS;

struct Scene {
    RcExApp *app = nullptr;
    RcExSession *session = nullptr;
    RcExSessionView *view = nullptr;
    RtEntity *first = nullptr, *second = nullptr, *third = nullptr;
    std::vector<RtPrim *> prims;   // the plain primitives
    RtGeomReference *flat = nullptr;
    RtGeomReference *nested = nullptr;
};

RtPrim *triangle(double x) {
    double pts[9] = {x, 0, 0, x + 1, 0, 0, x, 1, 0};
    RtPropertyId world = RI_VERT_WORLD;
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = pts;
    return RiPrimitiveCreatePolygon(3, 1, &world, &d);
}

Scene *scene() {
    static Scene *made = nullptr;
    static bool tried = false;
    if (tried) return made;
    tried = true;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (RI_STATUS_FAILED(RiKernelStartModules(nullptr, nullptr))) return nullptr;
    if (RI_STATUS_FAILED(RiKernelStartSessionManager(0))) return nullptr;
    if ((RfInitialise(6) & 0x2) || !RfApp()) return nullptr;
    auto *s = new Scene;
    s->app = new RcExApp();
    s->session = s->app->CreateSession(RcString("Primitives"), 0);
    if (!s->session) return nullptr;
    s->app->SetCurrentSession(s->session);   // 18 when it is current already
    if (s->app->GetCurrentSession() != s->session) return nullptr;
    // A session view on the in-memory image driver.
    RtView camera = RiViewCreate();
    const RtPoint from = {50, -50, 50}, to = {50, 0, 0};
    const RtVector up = {0, 0, 1};
    RiViewSetPinhole(camera, from, to, up, 2, 60);
    RtEntity *sv = RiEntityCreateSessionView(nullptr, s->session->GetRtEntity(),
                                             RiSessionViewDeviceGetDriver((void *)(intptr_t)9), RiImageCreate(),
                                             camera);
    if (!sv) return nullptr;
    s->view = s->session->CreateSessionView(sv);
    if (!s->view) return nullptr;
    s->first = RiEntityCreateMaterial(nullptr, nullptr);
    s->second = RiEntityCreateMaterial(nullptr, nullptr);
    s->third = RiEntityCreateMaterial(nullptr, nullptr);
    if (!s->first || !s->second || !s->third) return nullptr;
    for (RtEntity *m : {s->first, s->second, s->third})
        RiEntitySetEntity(s->session->GetRtEntity(), m, nullptr, 0x30000u);
    for (int i = 0; i < PRIMITIVES; ++i) {
        RtPrim *p = triangle(i % 100);
        if (!p) return nullptr;
        s->prims.push_back(p);
        s->flat = RiPrimitiveReferenceAppend(s->flat, p);
        RiPrimitiveSetEntity(p, 3, i % 2 ? s->first : s->second);
    }
    // The same primitives in nested groups (the group lists copy no
    // primitive).
    size_t next = 0;
    for (int g = 0; g < GROUPS; ++g) {
        RtGeomReference *subgroups = nullptr;
        for (int h = 0; h < SUBGROUPS; ++h) {
            RtGeomReference *members = nullptr;
            for (int m = 0; m < MEMBERS; ++m) members = RiPrimitiveReferenceAppend(members, s->prims[next++]);
            subgroups = RiPrimitiveReferenceAppend(subgroups, RiPrimitiveCreateGroup(members));
        }
        s->nested = RiPrimitiveReferenceAppend(s->nested, RiPrimitiveCreateGroup(subgroups));
    }
    made = s;
    return made;
}

void useGeometry(Scene *s, RtGeomReference *list) { s->session->AddGeometry(list, 1); }

void BM_SelectionByMaterialAgainstFlatLoop(benchmark::State &state) {
    Scene *s = scene();
    if (!s) return state.SkipWithError("the application model did not start");
    useGeometry(s, s->flat);
    RcExSelect select(nullptr, s->view);
    std::vector<RtPrim *> found;
    found.reserve(PRIMITIVES);
    quarnbench::runPaired(
        state, [&] { return select.SelectionByMaterial(s->first) == 0; },
        [&] {
            found.clear();
            for (RtPrim *p : s->prims)
                if (RiPrimitiveGetEntity(p, 3) == s->first) found.push_back(p);
            benchmark::DoNotOptimize(found.data());
            return found.size() == PRIMITIVES / 2;
        });
}
BENCHMARK(BM_SelectionByMaterialAgainstFlatLoop)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ReplaceAllInNestedGroupsAgainstFlatLoop(benchmark::State &state) {
    Scene *s = scene();
    if (!s) return state.SkipWithError("the application model did not start");
    useGeometry(s, s->nested);
    // Ours turns the first material into the third, the flat loop turns it
    // back: each makes the same 50,000 replacements and passes over the
    // 50,000 primitives of the second material.
    quarnbench::runPaired(
        state,
        [&] {
            RcExPrimTravTool walk(s->session, s->view);
            if (!walk.BeginMainPrimitives()) return false;
            RtStatus status = 0;
            while (RtPrim *p = walk.GetNextMainPrimitive())
                status |= s->session->ReplaceAllOfTypeInPrimitiveViaType(p, s->first, s->third, 3, 3);
            return status == 0 && RiPrimitiveGetEntity(s->prims[1], 3) == s->third;
        },
        [&] {
            for (RtPrim *p : s->prims)
                if (RiPrimitiveGetEntity(p, 3) == s->third) RiPrimitiveSetEntity(p, 3, s->first);
            return RiPrimitiveGetEntity(s->prims[1], 3) == s->first;
        });
}
BENCHMARK(BM_ReplaceAllInNestedGroupsAgainstFlatLoop)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
