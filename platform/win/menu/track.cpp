// Pop-up menus: the menu's modal loop around a pop-up the Qt side shows
// without blocking, the messages the owner gets while it runs, and the
// scripted user of tests (an answer procedure asked inside the loop, and a
// time limit for pop-ups nobody answers).
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>

#include "core/scripted.h"
#include "core/wncore.h"
#include "menu/menuint.h"

namespace wn {
namespace menu {

struct Track {
    uint32_t ownerThread = 0;
    WnWindow owner = nullptr;
    uintptr_t menu = 0;
    bool notify = true;
    struct Event {
        enum Kind { Select, Pick, Close, Input } kind;
        uintptr_t menu = 0;
        int position = 0;
        uint32_t command = 0;
    };
    std::mutex m;
    std::deque<Event> events;

    void push(const Event &e) {
        {
            std::lock_guard<std::mutex> g(m);
            events.push_back(e);
        }
        wakeThread(ownerThread);
    }
    bool take(Event &e) {
        std::lock_guard<std::mutex> g(m);
        if (events.empty()) return false;
        e = events.front();
        events.pop_front();
        return true;
    }
    bool waiting() {
        std::lock_guard<std::mutex> g(m);
        return !events.empty();
    }
};

namespace {

Backend &backendStore() {
    static Backend b;
    return b;
}
std::atomic<bool> backendSet{false};

struct Scripted : ScriptedUser<WnMenuAnswerProc, WnMenuTrackRecord> {
    // The pop-up showing now (one at a time in the process).
    bool active = false;
    void *token = nullptr;
};
Scripted &scripted() {
    static Scripted s;
    return s;
}

WnResult notifyOwner(const Track &t, uint32_t message, WnWParam wp, WnLParam lp) {
    if (!t.notify) return 0;
    return WnSendMessage(t.owner, message, wp, lp);
}

// Turns the reports waiting into messages; answers whether the pop-up
// closed (picked is the last command activated) and whether input came.
struct Progress {
    bool closed = false;
    bool input = false;
    uint32_t picked = 0;
};

void drain(Track &t, Progress &p) {
    Track::Event e{};
    while (t.take(e)) {
        switch (e.kind) {
        case Track::Event::Select: {
            p.input = true;
            uint32_t state = WnGetMenuState((WnMenu)e.menu, (uint32_t)e.position, WN_MF_BYPOSITION);
            if (state == 0xFFFFFFFFu) break;
            bool popup = (state & WN_MF_POPUP) != 0;
            uint32_t item = popup ? (uint32_t)e.position : WnGetMenuItemID((WnMenu)e.menu, e.position);
            uint32_t flags = ((popup ? state & 0xFF : state) & 0xFFFF) | WN_MF_HILITE;
            notifyOwner(t, WN_WM_MENUSELECT, (WnWParam)(uint32_t)WN_MAKELPARAM(item, flags), (WnLParam)e.menu);
            break;
        }
        case Track::Event::Pick: p.picked = e.command; break;
        case Track::Event::Close: p.closed = true; break;
        case Track::Event::Input: p.input = true; break;
        }
    }
}

uint32_t timeLimit() {
    Backend &b = backendStore();
    return scripted().timeLimit(backendSet.load() && b.headless && b.headless());
}

void *activeToken() {
    std::lock_guard<std::mutex> g(scripted().m);
    return scripted().active ? scripted().token : nullptr;
}

int track(WnMenu menu, uint32_t flags, int32_t x, int32_t y, WnWindow owner) {
    if (!WnIsMenu(menu) || !WnIsWindow(owner)) return 0;
    if (!haveBackend() && WnAppInitialise) WnAppInitialise();
    if (!haveBackend() || !backendSet.load() || !backendStore().open) return 0;
    {
        std::lock_guard<std::mutex> g(scripted().m);
        if (scripted().active) return 0;
        scripted().active = true;
        scripted().token = nullptr;
    }
    auto t = std::make_shared<Track>();
    t->ownerThread = currentThread();
    t->owner = owner;
    t->menu = (uintptr_t)menu;
    t->notify = !(flags & WN_TPM_NONOTIFY);

    notifyOwner(*t, WN_WM_ENTERMENULOOP, 1, 0);
    notifyOwner(*t, WN_WM_INITMENUPOPUP, (WnWParam)menu, WN_MAKELPARAM(0, 0));
    void *token = nullptr;
    if (WnIsMenu(menu) && WnIsWindow(owner))
        guiCall([&] { token = backendStore().open(t, (uintptr_t)menu, x, y, flags); });
    WnMenuTrackRecord record{menu, owner, flags, x, y, 0, 0, 0};
    if (!token) {
        notifyOwner(*t, WN_WM_EXITMENULOOP, 1, 0);
        std::lock_guard<std::mutex> g(scripted().m);
        scripted().active = false;
        return 0;
    }
    {
        std::lock_guard<std::mutex> g(scripted().m);
        scripted().token = token;
    }

    using Clock = std::chrono::steady_clock;
    uint32_t limit = timeLimit();
    auto deadline = Clock::now() + std::chrono::milliseconds(limit);
    Progress p;
    bool quit = false;
    int quitCode = 0;
    for (;;) {
        drain(*t, p);
        // An activation closes the pop-up (the Qt side hides it at once).
        if (p.closed || p.picked) break;
        if (p.input) {
            deadline = Clock::now() + std::chrono::milliseconds(limit);
            p.input = false;
        }
        if (!WnIsWindow(owner)) break;
        if (serveModalMessage(&quit, &quitCode)) {
            // A quit ends the menu; it goes on to the caller's loop.
            if (quit) break;
            continue;
        }
        // Everything waiting is served: the scripted user may answer.
        void *context;
        WnMenuAnswerProc answer = scripted().current(&context);
        if (answer) {
            int a = answer(menu, owner, record.answerCalls++, context);
            if (a == 0) guiCall([&] { backendStore().cancel(token); });
            else if (a > 0) guiCall([&] { backendStore().pick(token, (uint32_t)a); });
            if (a != WN_MENU_ANSWER_WAIT) {
                // What the answer did arrives through Qt's events: the loop
                // serves them before it asks again.
                WnWaitServing([](void *a) { return static_cast<Track *>(a)->waiting() ? 1 : 0; }, t.get(), 10);
                continue;
            }
        }
        if (limit != 0xFFFFFFFFu && Clock::now() >= deadline) {
            record.timedOut = 1;
            p.picked = 0;
            break;
        }
        WnWaitServing([](void *a) { return static_cast<Track *>(a)->waiting() ? 1 : 0; }, t.get(), 10);
    }
    guiCall([&] { backendStore().close(token); });
    {
        std::lock_guard<std::mutex> g(scripted().m);
        scripted().active = false;
        scripted().token = nullptr;
    }
    notifyOwner(*t, WN_WM_MENUSELECT, (WnWParam)(uint32_t)WN_MAKELPARAM(0, 0xFFFF), 0);
    notifyOwner(*t, WN_WM_EXITMENULOOP, 1, 0);
    record.command = p.picked;
    {
        scripted().record(record);
    }
    if (quit) WnPostQuitMessage(quitCode);
    if (flags & WN_TPM_RETURNCMD) return (int)p.picked;
    if (p.picked && t->notify) WnPostMessage(owner, WN_WM_COMMAND, p.picked, 0);
    return p.picked ? 1 : 0;
}

}   // namespace

void setBackend(const Backend &backend) {
    backendStore() = backend;
    backendSet = true;
}

void subMenuOpening(const std::shared_ptr<Track> &t, uintptr_t sub, int position, std::vector<ItemView> &items) {
    if (currentThread() == t->ownerThread) {
        // Highlights reported before the pop-up opened are told first.
        Progress p;
        drain(*t, p);
        if (p.picked) t->push({Track::Event::Pick, 0, 0, p.picked});
        if (p.closed) t->push({Track::Event::Close});
        if (p.input) t->push({Track::Event::Input});
    }
    notifyOwner(*t, WN_WM_INITMENUPOPUP, (WnWParam)sub, WN_MAKELPARAM(position, 0));
    snapshot(sub, items);
}

void highlighted(const std::shared_ptr<Track> &t, uintptr_t menu, int position) { t->push({Track::Event::Select, menu, position}); }

void activated(const std::shared_ptr<Track> &t, uint32_t command) { t->push({Track::Event::Pick, 0, 0, command}); }

void closed(const std::shared_ptr<Track> &t) { t->push({Track::Event::Close}); }

void inputSeen(const std::shared_ptr<Track> &t) { t->push({Track::Event::Input}); }

}   // namespace menu
}   // namespace wn

using namespace wn;
using namespace wn::menu;

extern "C" {

int WnTrackPopupMenu(WnMenu menu, uint32_t flags, int32_t x, int32_t y, int32_t, WnWindow owner, const WnRect *) {
    return track(menu, flags, x, y, owner);
}

int WnTrackPopupMenuEx(WnMenu menu, uint32_t flags, int32_t x, int32_t y, WnWindow owner, const WnTpmParams *params) {
    if (params && params->size != sizeof(WnTpmParams)) return 0;
    return track(menu, flags, x, y, owner);
}

int WnGetMenuItemRect(WnWindow, WnMenu menu, uint32_t position, WnRect *rect) {
    if (!rect || !backendSet.load()) return 0;
    int ok = 0;
    guiCall([&] {
        if (void *token = activeToken()) ok = backendStore().itemRect(token, (uintptr_t)menu, (int)position, rect) ? 1 : 0;
    });
    return ok;
}

void WnTestSetMenuAnswer(WnMenuAnswerProc answer, void *context) { scripted().set(answer, context); }

void WnTestSetMenuTimeLimit(uint32_t ms) { scripted().limitSetting = ms; }

int WnTestMenuTrackCount(void) { return scripted().count(); }

int WnTestMenuTrackRecordGet(int index, WnMenuTrackRecord *record) { return scripted().get(index, record); }

void WnTestMenuTrackClear(void) { scripted().clear(); }

int WnTestMenuQtKey(int key) {
    if (!onGuiThread() || !backendSet.load()) return 0;
    void *token = activeToken();
    return token && backendStore().key(token, key) ? 1 : 0;
}

int WnTestMenuQtClick(int32_t x, int32_t y) {
    if (!onGuiThread() || !backendSet.load()) return 0;
    void *token = activeToken();
    return token && backendStore().click(token, x, y) ? 1 : 0;
}

}   // extern "C"
