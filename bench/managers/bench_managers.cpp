// The material manager (list repository, in the application's default
// layout) over a repository of 2,000
// materials without thumbnails, so that every item shows the shared class
// icon:
//
//   - Create: the manager's Create (container, preview, archive, general
//     editor, list filled with the repository, name, layout), shown and its
//     messages pumped, against the peer: a bare list widget created in the
//     same host and filled with the same repository;
//   - Select: one selection change in the manager (current entity, name
//     field, general editor showing the material editor) against the same
//     list fill.
//
// "ratio" is ours / peer; "ours_ms" and "peer_ms" the mean times.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "fwstart.h"
#include "paired.h"
#include "quarn/risesman.h"
#include "quarnfw/rcexapp.h"
#include "quarnfw/rcexkindmgrs.h"
#include "quarnfw/rcexsession.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rflistctrl.h"
#include "quarnfw/rwwidgetlib.h"
#include "quarnwin.h"
#include "quarnwincls.h"

namespace {

constexpr int BMG_MATERIALS = 2000;

void bmgPump() {
    WnMessage m;
    while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) {
        WnTranslateMessage(&m);
        WnDispatchMessage(&m);
    }
}

struct BmgSetup {
    WcWnd host;
    RcExApp *app = nullptr;
    RtEntity *repository = nullptr;
    std::vector<RtEntity *> materials;
    RcExMaterialManager *manager = nullptr;
    RcWidgetListCtrl *list = nullptr;
    size_t next = 0;

    const char *build() {
        if (const char *why = quarnbench::startFramework()) return why;
        if (RfWidgetLibRegister() & 0x2) return "the widget library did not register";
        app = new RcExApp();
        RcExSession *session = app->CreateSession("Managers", 0);
        if (!session || RI_STATUS_FAILED(session->SetSessionCurrent())) return "no session";
        RtData v{};
        if (RiEntityGetVariable(RiSessionGet(), 0xC08400u + 3, &v) & 0x2 || !v.u.ptr) return "no material repository";
        repository = static_cast<RtEntity *>(v.u.ptr);
        for (int i = 0; i < BMG_MATERIALS; ++i) {
            const std::string name = "Material " + std::to_string(i);
            RtEntity *m = RiEntityCreateMaterial((RtConstGString)name.c_str(), nullptr);
            if (!m || RI_STATUS_FAILED(RiEntitySetEntity(repository, m, nullptr, 0x30000u)))
                return "a material was not added";
            materials.push_back(m);
        }
        if (!host.CreateEx(0, nullptr, "host", WN_WS_OVERLAPPEDWINDOW | WN_WS_VISIBLE, 0, 0, 640, 480, nullptr, 0))
            return "no host window";
        return nullptr;
    }

    bool createManager() {
        manager = new RcExMaterialManager();
        const RtStatus status = manager->Create(&host, "Material Manager", 0x261);
        if (status & 0x2) return false;
        manager->MoveWindow(0, 0, 600, 440, 1);
        manager->SetActive(1, 1);
        bmgPump();
        auto *control = dynamic_cast<RcListCtrl *>(manager->GetListCtrl()->GetWindow());
        return control && control->GetItemCount() == BMG_MATERIALS;
    }
    void dropManager() {
        delete manager;
        manager = nullptr;
        bmgPump();
    }

    bool fillList() {
        list = new RcWidgetListCtrl;
        bool made = !(list->Create(&host, "", 0x261) & 0x2) && !(list->SetEntity(repository, 1) & 0x2);
        if (made) {
            list->MoveWindow(0, 0, 600, 440, 1);
            list->SetActive(1, 1);
            bmgPump();
            // Every material of the repository became an item.
            auto *control = dynamic_cast<RcListCtrl *>(list->GetWindow());
            made = control && control->GetItemCount() == BMG_MATERIALS;
        }
        delete list;
        list = nullptr;
        bmgPump();
        return made;
    }

    bool select() {
        RtEntity *m = materials[next++ % materials.size()];
        const bool taken = !(manager->OnSelectEntity(m, nullptr) & 0x2);
        bmgPump();
        return taken && manager->GetManagerSelectedEntity() == m;
    }
};

BmgSetup *bmgSetup(const char **why) {
    static BmgSetup *setup = nullptr;
    static const char *failed = nullptr;
    static bool tried = false;
    if (!tried) {
        tried = true;
        setup = new BmgSetup;
        failed = setup->build();
    }
    *why = failed;
    return failed ? nullptr : setup;
}

void BM_MaterialManagerCreateAgainstListFill(benchmark::State &state) {
    const char *why = nullptr;
    BmgSetup *s = bmgSetup(&why);
    if (!s) return state.SkipWithError(why);
    quarnbench::runPairedPrepared(
        state, [&] { if (s->manager) s->dropManager(); }, [&] { return s->createManager(); },
        [&] { return s->fillList(); });
    if (s->manager) s->dropManager();
}

void BM_MaterialManagerSelectAgainstListFill(benchmark::State &state) {
    const char *why = nullptr;
    BmgSetup *s = bmgSetup(&why);
    if (!s) return state.SkipWithError(why);
    if (!s->createManager()) return state.SkipWithError("the manager was not made");
    quarnbench::runPaired(
        state, [&] { return s->select(); }, [&] { return s->fillList(); });
    s->dropManager();
}

}   // namespace

BENCHMARK(BM_MaterialManagerCreateAgainstListFill)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_MaterialManagerSelectAgainstListFill)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
