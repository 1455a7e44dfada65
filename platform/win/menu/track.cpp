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

// Carries reports from the Qt side to the loop: push queues them from the GUI thread and wakes the
// owner's thread, where drain takes them out and sends the messages. It is shared, so a report
// that comes after the loop has ended still has a live queue to go to.
struct Track {
    uint32_t ownerThread = 0;
    WnWindow owner = nullptr;
    uintptr_t menu = 0;
    bool notify = true;
    bool system = false;   // the window's system menu
    // Select uses menu and position, Pick uses command; Close and Input carry nothing more.
    struct Event {
        enum Kind { Select, Pick, Close, Input } kind;
        uintptr_t menu = 0;
        int position = 0;
        uint32_t command = 0;
    };
    // Guards the queue alone. The fields above are filled before the track is handed to the
    // backend and stay unchanged afterwards.
    std::mutex m;
    std::deque<Event> events;

    void push(const Event &e) {
        {
            std::lock_guard<std::mutex> g(m);
            events.push_back(e);
        }
        // Wakes the loop after the mutex is released, so the woken thread does not run straight
        // into it.
        wakeThread(ownerThread);
    }
    // Takes one event at a time and lets go of the mutex, so further reports can be queued while
    // drain is inside one of the owner's handlers.
    bool take(Event &e) {
        std::lock_guard<std::mutex> g(m);
        if (events.empty()) return false;
        e = events.front();
        events.pop_front();
        return true;
    }
    // The condition for WnWaitServing, which ends the loop's wait when a report is there.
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

// The scripted user plus the one slot for a showing pop-up. active is claimed before the menu
// opens; token follows once the backend has answered. Both are read and written under m.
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
    // With WN_TPM_NONOTIFY the owner hears nothing from the loop, and this is where its messages
    // stop.
    if (!t.notify) return 0;
    return WnSendMessage(t.owner, message, wp, lp);
}

// Turns the reports waiting into messages; answers whether the pop-up
// closed (picked is the last command activated) and whether input came.
struct Progress {
    bool closed = false;
    bool input = false;
    // 0 stands for nothing picked.
    uint32_t picked = 0;
};

// Handles the reports in the order they came, on the owner's thread. Results are added to p and
// not cleared, so the caller resets input itself, and of several picks the last one counts.
void drain(Track &t, Progress &p) {
    Track::Event e{};
    while (t.take(e)) {
        switch (e.kind) {
        case Track::Event::Select: {
            p.input = true;
            uint32_t state = WnGetMenuState((WnMenu)e.menu, (uint32_t)e.position, WN_MF_BYPOSITION);
            // The owner may have changed the menu since the highlight was reported. A position
            // that no longer exists sends no message, though it still counts as input.
            if (state == 0xFFFFFFFFu) break;
            bool popup = (state & WN_MF_POPUP) != 0;
            // WM_MENUSELECT names a pop-up item by its position and a command by its id.
            uint32_t item = popup ? (uint32_t)e.position : WnGetMenuItemID((WnMenu)e.menu, e.position);
            // For a pop-up item the state's second byte holds the number of items in the pop-up,
            // not flags, so it is masked off. In Win32's values a pop-up of three items reads
            // 0x0310, keeps 0x10 and becomes 0x90 with the highlight.
            uint32_t flags = ((popup ? state & 0xFF : state) & 0xFFFF) | WN_MF_HILITE | (t.system ? WN_MF_SYSMENU : 0);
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
    // A backend without a headless function counts as having a screen.
    return scripted().timeLimit(backendSet.load() && b.headless && b.headless());
}

// Null while no pop-up shows and also while one is still being opened.
void *activeToken() {
    std::lock_guard<std::mutex> g(scripted().m);
    return scripted().active ? scripted().token : nullptr;
}

// Where a menu bar's loop started: the bar (or the system menu) and the
// position of the item whose drop-down is tracked.
struct BarStart {
    WnMenu bar = nullptr;
    int position = 0;
    bool system = false;
};

// Runs one pop-up from WM_ENTERMENULOOP to WM_EXITMENULOOP and returns when it has closed. With
// WN_TPM_RETURNCMD the answer is the command, otherwise 1 or 0 for picked or not. bar is given
// when a menu bar or system menu started the loop, which changes the messages sent at the start.
int track(WnMenu menu, uint32_t flags, int32_t x, int32_t y, WnWindow owner, const BarStart *bar = nullptr) {
    if (!WnIsMenu(menu) || !WnIsWindow(owner)) return 0;
    if (!haveBackend() && WnAppInitialise) WnAppInitialise();
    if (!haveBackend() || !backendSet.load() || !backendStore().open) return 0;
    {
        std::lock_guard<std::mutex> g(scripted().m);
        // A second menu, for instance one opened from a handler of the messages below, is refused
        // while the first runs. Once the slot is claimed, each way out has to clear active again,
        // or no menu would open any more.
        if (scripted().active) return 0;
        scripted().active = true;
        scripted().token = nullptr;
    }
    auto t = std::make_shared<Track>();
    // The thread that runs the loop is the one push has to wake.
    t->ownerThread = currentThread();
    t->owner = owner;
    t->menu = (uintptr_t)menu;
    t->notify = !(flags & WN_TPM_NONOTIFY);
    t->system = bar && bar->system;

    // A bar's loop is no pop-up's: WM_ENTERMENULOOP and WM_EXITMENULOOP say
    // so with 0, and the bar item comes first.
    WnWParam popupLoop = bar ? 0 : 1;
    notifyOwner(*t, WN_WM_ENTERMENULOOP, popupLoop, 0);
    // From the bar, the owner is first told about the bar and its highlighted item, then about the
    // drop-down. The system menu has no bar item and is announced like a pop-up.
    if (bar && !bar->system) {
        notifyOwner(*t, WN_WM_INITMENU, (WnWParam)bar->bar, 0);
        uint32_t state = WnGetMenuState(bar->bar, (uint32_t)bar->position, WN_MF_BYPOSITION);
        notifyOwner(*t, WN_WM_MENUSELECT, (WnWParam)(uint32_t)WN_MAKELPARAM(bar->position, (state & 0xFF) | WN_MF_POPUP | WN_MF_HILITE),
                    (WnLParam)bar->bar);
    } else {
        notifyOwner(*t, WN_WM_INITMENU, (WnWParam)menu, 0);
    }
    // The low word is the item's position on the bar; the high word is 1 for the system menu.
    notifyOwner(*t, WN_WM_INITMENUPOPUP, (WnWParam)menu,
                bar ? WN_MAKELPARAM(bar->system ? 0 : bar->position, bar->system ? 1 : 0) : WN_MAKELPARAM(0, 0));
    void *token = nullptr;
    // The handlers just called may have destroyed the menu or the owner, so both are tested again.
    // If either is gone, token stays null and the branch below ends the loop.
    if (WnIsMenu(menu) && WnIsWindow(owner))
        guiCall([&] { token = backendStore().open(t, (uintptr_t)menu, x, y, flags); });
    WnMenuTrackRecord record{menu, owner, flags, x, y, 0, 0, 0};
    if (!token) {
        // The owner was told that the loop began, so it is told of the end even though nothing
        // showed. No record is kept of such a menu.
        notifyOwner(*t, WN_WM_EXITMENULOOP, popupLoop, 0);
        std::lock_guard<std::mutex> g(scripted().m);
        scripted().active = false;
        return 0;
    }
    {
        std::lock_guard<std::mutex> g(scripted().m);
        scripted().token = token;
    }

    using Clock = std::chrono::steady_clock;
    // Read once, so a limit changed while the menu is open applies to the next one.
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
            // Input pushes the deadline back, so the limit measures idle time and not how long the
            // menu has been open.
            deadline = Clock::now() + std::chrono::milliseconds(limit);
            p.input = false;
        }
        // Without its owner the menu has nobody to report to; the pop-up is still closed below.
        if (!WnIsWindow(owner)) break;
        if (serveModalMessage(&quit, &quitCode)) {
            // A quit ends the menu; it goes on to the caller's loop.
            if (quit) break;
            // Goes back to drain after each message served, because its handler may have led to
            // new reports.
            continue;
        }
        // Everything waiting is served: the scripted user may answer.
        void *context;
        WnMenuAnswerProc answer = scripted().current(&context);
        if (answer) {
            int a = answer(menu, owner, record.answerCalls++, context);
            // An answer of 0 presses Escape and a positive one picks the command with that id.
            // Neither ends the loop directly: the resulting pick or close arrives as a report like
            // a real user's.
            if (a == 0) guiCall([&] { backendStore().cancel(token); });
            else if (a > 0) guiCall([&] { backendStore().pick(token, (uint32_t)a); });
            // Just WN_MENU_ANSWER_WAIT goes on to the time limit; after another answer the loop
            // turns without checking it.
            if (a != WN_MENU_ANSWER_WAIT) {
                // What the answer did arrives through Qt's events: the loop
                // serves them before it asks again.
                WnWaitServing([](void *a) { return static_cast<Track *>(a)->waiting() ? 1 : 0; }, t.get(), 10);
                continue;
            }
        }
        // 0xFFFFFFFF means no limit.
        if (limit != 0xFFFFFFFFu && Clock::now() >= deadline) {
            record.timedOut = 1;
            p.picked = 0;
            break;
        }
        // The wait is bounded, so the loop comes round to the deadline and the scripted user even
        // when nothing is reported.
        WnWaitServing([](void *a) { return static_cast<Track *>(a)->waiting() ? 1 : 0; }, t.get(), 10);
    }
    // Reached by each exit once a pop-up was opened: pick, close, quit, timeout or lost owner. It
    // comes before the slot is freed, so a new menu cannot start while this one still shows.
    guiCall([&] { backendStore().close(token); });
    {
        std::lock_guard<std::mutex> g(scripted().m);
        scripted().active = false;
        scripted().token = nullptr;
    }
    // Flags 0xFFFF with a null menu is Win32's sign that the menu has closed, the cue to clear a
    // status line.
    notifyOwner(*t, WN_WM_MENUSELECT, (WnWParam)(uint32_t)WN_MAKELPARAM(0, 0xFFFF), 0);
    notifyOwner(*t, WN_WM_EXITMENULOOP, popupLoop, 0);
    record.command = p.picked;
    {
        scripted().record(record);
    }
    // The loop has used up the quit message, so it is posted again with its code for the outer
    // loop to end on.
    if (quit) WnPostQuitMessage(quitCode);
    // No WM_COMMAND is posted in this case. barTrack depends on that, since it posts the result
    // itself and would otherwise have the command delivered twice.
    if (flags & WN_TPM_RETURNCMD) return (int)p.picked;
    if (p.picked && t->notify) WnPostMessage(owner, WN_WM_COMMAND, p.picked, 0);
    return p.picked ? 1 : 0;
}

}   // namespace

// Both kinds of menu run track with WN_TPM_RETURNCMD and post the command here, because a system
// menu's has to go out as WM_SYSCOMMAND and a drop-down's as WM_COMMAND.
int barTrack(WnWindow window, WnMenu menu, int position, bool system) {
    BarStart start{menu, position, system};
    if (system) {
        WnRect r{};
        if (!WnGetWindowRect(window, &r)) return 0;
        int picked = track(menu, WN_TPM_RETURNCMD, r.left, r.top, window, &start);
        if (picked) WnPostMessage(window, WN_WM_SYSCOMMAND, (WnWParam)picked, 0);
        return picked;
    }
    BarView v;
    // The position refers to the bar as laid out, so it is used only while that layout is of the
    // same menu.
    if (!barView((uintptr_t)window, v) || position < 0 || (size_t)position >= v.items.size() || v.menu != (uintptr_t)menu)
        return 0;
    const BarItem &item = v.items[(size_t)position];
    WnRect outer{};
    WnGetWindowRect(window, &outer);
    if (WnMenu sub = WnGetSubMenu(menu, position)) {
        // Marks the item for as long as the drop-down is tracked. The mark is taken off afterwards
        // whether or not a command was picked.
        barHot((uintptr_t)window, position);
        // Opens at the item's lower left corner: window top 50 and item bottom 42 give y 92.
        int picked = track(sub, WN_TPM_RETURNCMD, outer.left + item.rect.left, outer.top + item.rect.bottom, window, &start);
        barHot((uintptr_t)window, -1);
        if (picked) WnPostMessage(window, WN_WM_COMMAND, (WnWParam)picked, 0);
        return picked;
    }
    // A command on the bar itself: picked at once when enabled.
    WnSendMessage(window, WN_WM_ENTERMENULOOP, 0, 0);
    WnSendMessage(window, WN_WM_INITMENU, (WnWParam)menu, 0);
    // Read after WM_INITMENU, so an owner that enables or grays items in that handler gets its
    // way.
    uint32_t state = WnGetMenuState(menu, (uint32_t)position, WN_MF_BYPOSITION);
    bool enabled = state != 0xFFFFFFFFu && !(state & (WN_MF_GRAYED | WN_MF_DISABLED | WN_MF_SEPARATOR));
    uint32_t command = enabled ? WnGetMenuItemID(menu, position) : 0;
    if (enabled)
        WnSendMessage(window, WN_WM_MENUSELECT, (WnWParam)(uint32_t)WN_MAKELPARAM(command, (state & 0xFFFF) | WN_MF_HILITE), (WnLParam)menu);
    WnSendMessage(window, WN_WM_MENUSELECT, (WnWParam)(uint32_t)WN_MAKELPARAM(0, 0xFFFF), 0);
    WnSendMessage(window, WN_WM_EXITMENULOOP, 0, 0);
    // Posted and not sent, so the command runs after the menu's messages are done.
    if (command) WnPostMessage(window, WN_WM_COMMAND, command, 0);
    return (int)command;
}

void setBackend(const Backend &backend) {
    backendStore() = backend;
    backendSet = true;
}

// Called before a nested pop-up shows. It brings the owner up to date, lets it fill the menu, and
// then answers the items.
void subMenuOpening(const std::shared_ptr<Track> &t, uintptr_t sub, int position, std::vector<ItemView> &items) {
    if (currentThread() == t->ownerThread) {
        // Highlights reported before the pop-up opened are told first.
        Progress p;
        drain(*t, p);
        // drain took these reports out of the queue, but the loop is the one to act on them, so
        // they are put back. Highlights are not, as the owner has now been told of them.
        if (p.picked) t->push({Track::Event::Pick, 0, 0, p.picked});
        if (p.closed) t->push({Track::Event::Close});
        if (p.input) t->push({Track::Event::Input});
    }
    notifyOwner(*t, WN_WM_INITMENUPOPUP, (WnWParam)sub, WN_MAKELPARAM(position, 0));
    // Taken after WM_INITMENUPOPUP, so items the owner adds or changes in that handler are shown.
    snapshot(sub, items);
}

// Like the three reports below, this just queues an event; the owner's messages are sent later
// from drain.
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
    // The reserved argument and the rectangle are ignored.
    return track(menu, flags, x, y, owner);
}

int WnTrackPopupMenuEx(WnMenu menu, uint32_t flags, int32_t x, int32_t y, WnWindow owner, const WnTpmParams *params) {
    // Parameters of another size are refused; nothing else in them is used.
    if (params && params->size != sizeof(WnTpmParams)) return 0;
    return track(menu, flags, x, y, owner);
}

int WnGetMenuItemRect(WnWindow window, WnMenu menu, uint32_t position, WnRect *rect) {
    if (!rect) return 0;
    // An item of the window's menu bar: where the bar was laid out.
    BarView v;
    WnRect outer;
    // A menu on the window's bar is answered from the stored layout, moved to screen coordinates.
    // Other menus have to belong to the pop-up now showing.
    if (window && barView((uintptr_t)window, v) && v.menu == (uintptr_t)menu && WnGetWindowRect(window, &outer)) {
        if (position >= v.items.size()) return 0;
        const WnRect &r = v.items[position].rect;
        *rect = WnRect{outer.left + r.left, outer.top + r.top, outer.left + r.right, outer.top + r.bottom};
        return 1;
    }
    if (!backendSet.load()) return 0;
    int ok = 0;
    guiCall([&] {
        // The token is read on the GUI thread, where the pop-up is also closed, so it cannot be
        // freed between the look and the call.
        if (void *token = activeToken()) ok = backendStore().itemRect(token, (uintptr_t)menu, (int)position, rect) ? 1 : 0;
    });
    return ok;
}

void WnTestSetMenuAnswer(WnMenuAnswerProc answer, void *context) { scripted().set(answer, context); }

// Takes effect with the next menu, since a running loop has already read its limit.
void WnTestSetMenuTimeLimit(uint32_t ms) { scripted().limitSetting = ms; }

int WnTestMenuTrackCount(void) { return scripted().count(); }

int WnTestMenuTrackRecordGet(int index, WnMenuTrackRecord *record) { return scripted().get(index, record); }

void WnTestMenuTrackClear(void) { scripted().clear(); }

int WnTestMenuQtKey(int key) {
    // The backend is called directly, hence the demand for the GUI thread. Without a showing
    // pop-up the answer is 0.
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
