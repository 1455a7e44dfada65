// Window objects: the handle maps, creation with the framework's procedure,
// attaching and subclassing, message dispatch into the maps, the command
// route and the end of a window (WM_NCDESTROY, PostNcDestroy).
#include "wcwnd.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "wcapp.h"
#include "wcbars.h"
#include "wcgdi.h"
#include "wcmenu.h"
#include "wcstate.h"

namespace wc {

ThreadState::~ThreadState() {
    // The thread ends: its temporary objects go; permanent objects belong
    // to their owners.
    for (auto &entry : temporary) {
        // With the handle cleared, ~WcWnd returns at once. Otherwise it would erase its entry from
        // the map this loop is walking.
        entry.second->m_hWnd = nullptr;
        delete entry.second;
    }
    temporary.clear();
    for (WcWnd *object : detachedTemporaries) delete object;
    detachedTemporaries.clear();
}

ThreadState &threadState() {
    // Each thread has its own maps, so a window's object is found only on the thread that tied it.
    static thread_local ThreadState state;
    return state;
}

}   // namespace wc

using wc::threadState;

// The private parts of WcWnd that the procedure and the maps reach.
struct WcWndAccess {
    // Links both directions, object to handle and handle to object, and keeps live in step with
    // permanent: an object pushed out of the slot leaves live as the new one enters.
    static void tie(WcWnd *w, WnWindow h, WcWnd::Tie how) {
        w->m_hWnd = h;
        w->m_tie = how;
        wc::ThreadState &st = threadState();
        WcWnd *&slot = st.permanent[h];
        if (slot && slot != w) st.live.erase(slot);
        slot = w;
        st.live.insert(w);
    }
    static void tieCreated(WcWnd *w, WnWindow h) { tie(w, h, WcWnd::Tie::Created); }
    // Erases the map entry only when it still names this object, but clears the object's fields in
    // either case. m_superProc is lost here, so a caller that wants to put the old procedure back
    // must do so first.
    static void untie(WcWnd *w) {
        wc::ThreadState &st = threadState();
        auto it = st.permanent.find(w->m_hWnd);
        if (it != st.permanent.end() && it->second == w) {
            st.permanent.erase(it);
            st.live.erase(w);
        }
        w->m_hWnd = nullptr;
        w->m_tie = WcWnd::Tie::None;
        w->m_superProc = nullptr;
    }
    static bool destroying(const WcWnd *w) { return w->m_destroying; }
    // Sets the object's side only; FromHandle enters it in the temporary map.
    static void setTemporary(WcWnd *w, WnWindow h) {
        w->m_hWnd = h;
        w->m_tie = WcWnd::Tie::Temporary;
    }
    // The window's last message went through: the object lets go of it and
    // (unless it is being deleted) PostNcDestroy runs.
    static void endWindow(WcWnd *w) {
        wc::ThreadState &st = threadState();
        // Untying comes first: PostNcDestroy may delete the object, and ~WcWnd must then find no
        // handle to destroy.
        untie(w);
        // The thread object and the application may be the same object. The first pass clears
        // m_pMainWnd, so the second no longer matches and the quit message is posted once.
        for (WcWinThread *t : {static_cast<WcWinThread *>(st.thread), static_cast<WcWinThread *>(WcGetApp())}) {
            if (t && t->m_pMainWnd == w) {
                // The main window ended: so does the thread's loop.
                t->m_pMainWnd = nullptr;
                WnPostQuitMessage(0);
            }
        }
        // Marks every CreateEx still running for this object before PostNcDestroy can free it.
        // CreateEx reads the flag from its own stack frame and so learns the outcome without
        // touching the object.
        for (wc::CreateFrame *f = st.creating; f; f = f->outer)
            if (f->object == w) f->ended = true;
        if (!destroying(w)) w->PostNcDestroy();
    }
};

namespace {

// Uses find, since operator[] would leave a null entry behind for each unknown handle. Null also
// covers windows that belong to another thread's maps.
WcWnd *permanentOf(WnWindow h) {
    if (!h) return nullptr;
    auto &map = threadState().permanent;
    auto it = map.find(h);
    return it == map.end() ? nullptr : it->second;
}

std::mutex &classLock() {
    static std::mutex lock;
    return lock;
}

const char *defaultClass() {
    // Registration runs once, on first use. A null answer is kept as well, and PreCreateWindow
    // then refuses. The + 1 is the Win32 way of passing a system colour index as a class brush,
    // which keeps index 0 apart from a null brush.
    static const char *name = WcRegisterWndClass(WN_CS_DBLCLKS | WN_CS_HREDRAW | WN_CS_VREDRAW, nullptr,
                                                 (WnBrush)(uintptr_t)(WN_COLOR_WINDOW + 1), nullptr);
    return name;
}

// Saves and restores the message being handled around a dispatch.
struct CurrentMessage {
    WnMessage saved;
    // Messages nest: a handler that sends a message enters WcWndProc again. The outer message is
    // copied before it is overwritten, and the destructor puts it back even when a handler throws,
    // so Default() in the outer handler still passes on its own message.
    explicit CurrentMessage(const WnMessage &now) : saved(threadState().current) { threadState().current = now; }
    ~CurrentMessage() { threadState().current = saved; }
    CurrentMessage(const CurrentMessage &) = delete;
    CurrentMessage &operator=(const CurrentMessage &) = delete;
};

}   // namespace

// ------------------------------------------------------- the window procedure

WnResult WcWndProc(WnWindow window, uint32_t message, WnWParam wParam, WnLParam lParam) {
    wc::ThreadState &st = threadState();
    WcWnd *w = permanentOf(window);
    if (!w) {
        // A window made by CreateEx gets its object with its first message.
        if (message == WN_WM_NCCREATE && st.hookCreating) {
            w = st.hookCreating;
            // Cleared before the message is dispatched, so a window that the object makes while
            // handling its own creation is not tied to the same object.
            st.hookCreating = nullptr;
            WcWndAccess::tieCreated(w, window);
        } else {
            // Windows without an object, such as one whose object was detached, get the layer's
            // default handling.
            return WnDefWindowProc(window, message, wParam, lParam);
        }
    }
    WnResult result = 0;
    {
        // The inner block ends before the WM_NCDESTROY step, so the outer message is current again
        // by the time PostNcDestroy runs.
        CurrentMessage current(WnMessage{window, message, wParam, lParam, 0, {0, 0}});
        try {
            result = w->WindowProc(message, wParam, lParam);
        } catch (...) {
            // Nothing is thrown through the window layer.
            std::fprintf(stderr, "quarnwincls: a handler of message 0x%04X threw; the message answers 0\n", message);
            result = 0;
        }
    }
    // The object may be gone (a handler deleted it): only while the map
    // still holds it is it touched.
    if (message == WN_WM_NCDESTROY && permanentOf(window) == w) WcWndAccess::endWindow(w);
    return result;
}

const char *WcRegisterWndClass(uint32_t classStyle, WnCursor cursor, WnBrush background, WnIcon icon) {
    // The map is never freed, so the names handed out stay valid until the process ends, even
    // while static objects are being destroyed.
    static std::map<std::string, std::string> *names = new std::map<std::string, std::string>;
    char name[128];
    // The name spells out all four arguments, so equal arguments lead to one shared class and
    // different ones never collide.
    std::snprintf(name, sizeof name, "WcWindow:%x:%p:%p:%p", classStyle, (void *)cursor, (void *)background, (void *)icon);
    // Held over both lookup and registration, so two threads asking for the same class cannot both
    // try to register it.
    std::lock_guard<std::mutex> g(classLock());
    auto it = names->find(name);
    if (it != names->end()) return it->second.c_str();
    WnWindowClass c{};
    if (!WnGetClassInfo(nullptr, name, &c)) {
        c.style = classStyle;
        c.proc = WcWndProc;
        c.cursor = cursor;
        c.background = background;
        c.icon = icon;
        c.className = name;
        if (!WnRegisterClass(&c)) return nullptr;
    }
    // std::map does not move its elements, so this pointer survives later insertions.
    return (*names)[name].assign(name).c_str();
}

// Ends the life of every temporary object of this thread. A pointer from FromHandle to a window
// without a permanent object must not be kept across this call.
void WcDeleteTempMap() {
    WcDeleteTempGdiMap();
    WcDeleteTempMenuMap();
    auto &map = threadState().temporary;
    // The entries are moved out first, so the thread's map is already empty while the objects are
    // deleted and nothing they do can disturb the loop.
    auto objects = std::move(map);
    map.clear();
    for (auto &entry : objects) {
        // A null handle makes the destructor leave the window and the maps alone.
        entry.second->m_hWnd = nullptr;
        delete entry.second;
    }
    auto detached = std::move(threadState().detachedTemporaries);
    threadState().detachedTemporaries.clear();
    for (WcWnd *object : detached) delete object;
}

// Temporaries that were detached and still wait to be freed are not counted.
int WcGetTemporaryCount() { return (int)threadState().temporary.size(); }

// ------------------------------------------------------------------- WcWnd

WC_IMPLEMENT_DYNCREATE(WcWnd, WcCmdTarget)

WC_BEGIN_MESSAGE_MAP(WcWnd, WcCmdTarget)
WC_END_MESSAGE_MAP()

WcWnd::WcWnd()
    : m_hWnd(nullptr), m_bAutoMenuEnable(true), m_tie(Tie::None), m_destroying(false), m_superProc(nullptr) {}

WcWnd::~WcWnd() {
    if (!m_hWnd) return;
    // The derived parts of the object are already gone, so messages sent by the destruction below
    // reach only WcWnd's own virtuals. A class that must see WM_DESTROY has to destroy its window
    // in its own destructor.
    WnWindow h = m_hWnd;
    switch (m_tie) {
    case Tie::Created:
    case Tie::Subclassed:
        // The object's own window goes with it, without PostNcDestroy.
        m_destroying = true;
        WnDestroyWindow(h);
        // A normal destruction brings WM_NCDESTROY, whose handling clears m_hWnd. A handle that is
        // still set means that message never came.
        if (m_hWnd == h) {
            // Not destroyed (another thread's window): hand it back.
            if (m_superProc) WnSetWindowProc(h, m_superProc);
            WcWndAccess::untie(this);
        }
        break;
    case Tie::Attached:
        // An attached window was never the object's own, so it lives on and only the link is cut.
        WcWndAccess::untie(this);
        break;
    case Tie::Temporary: {
        auto &map = threadState().temporary;
        auto it = map.find(h);
        // Without this, FromHandle would go on answering the freed object for this handle.
        if (it != map.end() && it->second == this) map.erase(it);
        m_hWnd = nullptr;
        break;
    }
    case Tie::None:
        m_hWnd = nullptr;
        break;
    }
}

// An override may change any field of cs, since CreateEx creates the window from cs and not from
// its own arguments. Answering false stops the creation.
bool WcWnd::PreCreateWindow(WnCreateParams &cs) {
    if (!cs.className) cs.className = defaultClass();
    return cs.className != nullptr;
}

bool WcWnd::CreateEx(uint32_t exStyle, const char *className, const char *windowName, uint32_t style, int32_t x,
                     int32_t y, int32_t width, int32_t height, WnWindow parent, uintptr_t idOrMenu,
                     void *createParams) {
    if (m_hWnd) return false;
    // The values follow the field order of WnCreateParams, so height comes before width and y
    // before x.
    WnCreateParams cs{createParams, WcGetInstanceHandle(), (void *)idOrMenu, parent, height, width, y, x,
                      style, windowName, className, exStyle};
    if (!PreCreateWindow(cs)) {
        // No window was made, yet PostNcDestroy runs so that an object which deletes itself there
        // is not leaked. The caller must then treat such an object as gone.
        PostNcDestroy();
        return false;
    }
    wc::ThreadState &st = threadState();
    // The frame lives on this call's stack and links to the outer creation, so endWindow can reach
    // every creation in progress.
    wc::CreateFrame frame{this, false, st.creating};
    WcWnd *outerHook = st.hookCreating;
    st.creating = &frame;
    st.hookCreating = this;
    WnWindow h = WnCreateWindow(cs.exStyle, cs.className, cs.name, cs.style, cs.x, cs.y, cs.cx, cs.cy, cs.parent,
                                cs.menu, cs.instance, cs.createParams);
    // Both values come from locals, because the object may no longer exist. Putting hookCreating
    // back also withdraws this object when the class has another procedure and never picked it up.
    st.creating = frame.outer;
    st.hookCreating = outerHook;
    if (frame.ended) return false;   // PostNcDestroy ran: the object may be gone
    if (!h) {
        // The object was tied at WM_NCCREATE, but creation failed without a WM_NCDESTROY.
        // PostNcDestroy does not run on this path, so the object stays with the caller.
        if (m_hWnd) WcWndAccess::untie(this);
        return false;
    }
    if (m_hWnd != h) {
        // The class's procedure is not the framework's: take the window
        // over now (its creation messages went to its own procedure).
        if (!SubclassWindow(h)) {
            WnDestroyWindow(h);
            return false;
        }
        // SubclassWindow marked the object Subclassed. Created records that the window was made
        // here, and UnsubclassWindow then refuses to hand it back.
        m_tie = Tie::Created;
    }
    return true;
}

bool WcWnd::CreateEx(uint32_t exStyle, const char *className, const char *windowName, uint32_t style,
                     const WnRect &rect, WcWnd *parent, uint32_t id, void *createParams) {
    // Turns edges into a size: {10, 20, 110, 70} becomes 100 by 50 at (10, 20).
    return CreateEx(exStyle, className, windowName, style, rect.left, rect.top, rect.right - rect.left,
                    rect.bottom - rect.top, WcGetSafeHwnd(parent), id, createParams);
}

bool WcWnd::Create(const char *className, const char *windowName, uint32_t style, const WnRect &rect, WcWnd *parent,
                   uint32_t id, void *createParams) {
    return CreateEx(0, className, windowName, style | WN_WS_CHILD, rect, parent, id, createParams);
}

bool WcWnd::DestroyWindow() {
    WnWindow h = m_hWnd;
    if (!h) return false;
    // Asked before the destruction, because PostNcDestroy may delete the object during it.
    // Afterwards this is only compared as an address until the map confirms that the object still
    // holds the window.
    bool permanent = permanentOf(h) == this;
    int ok = WnDestroyWindow(h);
    // A framework window's object let go of it at WM_NCDESTROY (and may be
    // gone); an attached object is told here.
    if (permanent && permanentOf(h) == this && !WnIsWindow(h)) WcWndAccess::untie(this);
    return ok != 0;
}

WcWnd *WcWnd::FromHandlePermanent(WnWindow window) { return permanentOf(window); }

// Looks for the permanent object, then a temporary made earlier, and only then makes a new one.
// Repeated calls therefore answer the same object until WcDeleteTempMap runs. Null for a null
// handle or when memory runs out.
WcWnd *WcWnd::FromHandle(WnWindow window) {
    if (!window) return nullptr;
    if (WcWnd *w = permanentOf(window)) return w;
    auto &map = threadState().temporary;
    auto it = map.find(window);
    if (it != map.end()) return it->second;
    WcWnd *w = new (std::nothrow) WcWnd;
    if (!w) return nullptr;
    WcWndAccess::setTemporary(w, window);
    map[window] = w;
    return w;
}

// Keeps to one permanent object per window and one window per object. The window's procedure is
// not changed, so attaching alone does not bring the window's messages to the object.
bool WcWnd::Attach(WnWindow window) {
    if (!window || m_hWnd || permanentOf(window) || !WnIsWindow(window)) return false;
    WcWndAccess::tie(this, window, Tie::Attached);
    return true;
}

WnWindow WcWnd::Detach() {
    WnWindow h = m_hWnd;
    if (!h) return nullptr;
    if (m_tie == Tie::Temporary) {
        auto &map = threadState().temporary;
        auto it = map.find(h);
        // Removed from the map so that the next FromHandle makes a new object and does not answer
        // this one, which has no window any more.
        if (it != map.end() && it->second == this) map.erase(it);
        m_hWnd = nullptr;
        m_tie = Tie::None;
        // Still the temporary map's to free: at idle, like the others.
        threadState().detachedTemporaries.push_back(this);
        return h;
    }
    // The window keeps its current procedure. For a subclassed window UnsubclassWindow puts the
    // old one back before it calls Detach.
    WcWndAccess::untie(this);
    return h;
}

bool WcWnd::SubclassWindow(WnWindow window) {
    // The object is in the map before the procedure changes, so the first message that reaches
    // WcWndProc already finds it.
    if (!Attach(window)) return false;
    // A null old procedure is the layer's default one (DefWindowProc falls
    // back to it).
    WnWindowProc old = WnSetWindowProc(window, WcWndProc);
    // Keeping WcWndProc as the old procedure would send each unhandled message back to this same
    // object without end.
    m_superProc = old == WcWndProc ? nullptr : old;
    m_tie = Tie::Subclassed;
    return true;
}

bool WcWnd::SubclassDlgItem(uint32_t id, WcWnd *parent) {
    WnWindow item = parent && parent->m_hWnd ? WnGetDlgItem(parent->m_hWnd, (int)id) : nullptr;
    return item && SubclassWindow(item);
}

WnWindow WcWnd::UnsubclassWindow() {
    if (!m_hWnd || m_tie != Tie::Subclassed) return nullptr;
    // Must come before Detach, which clears m_superProc.
    WnSetWindowProc(m_hWnd, m_superProc ? m_superProc : WnDefWindowProc);
    return Detach();
}

// ---------------------------------------------------------------- messages

WnResult WcWnd::WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) {
    WnResult result = 0;
    // A false answer from OnWndMsg means nobody took the message, so the old procedure or the
    // layer's default gets it.
    if (!OnWndMsg(message, wParam, lParam, &result)) result = DefWindowProc(message, wParam, lParam);
    return result;
}

// Commands, notices, colour requests and item drawing are offered to the control's own object
// first; what is left is looked up in the message map. True means handled, and only then is result
// written, which may be null.
bool WcWnd::OnWndMsg(uint32_t message, WnWParam wParam, WnLParam lParam, WnResult *result) {
    WnResult r = 0;
    if (message == WN_WM_COMMAND) {
        // ==== numeric edit: a control's notice (lParam is the control) is
        // offered to the control first, as WM_NOTIFY is; when it consumes
        // it the parent's command route never sees it.
        if (lParam) {
            WcWnd *child = permanentOf((WnWindow)lParam);
            if (child && child != this && child->OnChildNotify(message, wParam, lParam, &r)) {
                if (result) *result = r;
                return true;
            }
        }
        // ==== end numeric edit
        if (!OnCommand(wParam, lParam)) return false;
        if (result) *result = 0;
        return true;
    }
    if (message == WC_WM_NOTIFY) {
        // A control that handles its own notices (reflection) sees them
        // first; when it consumes one the parent's map never does.
        const WnNmHdr *hdr = reinterpret_cast<const WnNmHdr *>(lParam);
        WcWnd *child = hdr ? permanentOf(hdr->hwndFrom) : nullptr;
        if (child && child != this && child->OnChildNotify(message, wParam, lParam, &r)) {
            if (result) *result = r;
            return true;
        }
        if (!OnNotify(wParam, lParam, &r)) return false;
        if (result) *result = r;
        return true;
    }
    // One range test covers all the colour requests because their message numbers are consecutive.
    if (message >= WN_WM_CTLCOLORMSGBOX && message <= WN_WM_CTLCOLORSTATIC) {
        // A control's colour request goes to the control first, as its
        // notices do (lParam is the control's window).
        WcWnd *child = permanentOf((WnWindow)lParam);
        if (child && child != this && child->OnChildNotify(message, wParam, lParam, &r)) {
            if (result) *result = r;
            return true;
        }
    }
    // ==== owner-drawn buttons
    if (message == WN_WM_DRAWITEM && lParam) {
        // An owner-drawn control draws itself (reflection) before the
        // parent's map is asked.
        const auto *item = reinterpret_cast<const WnDrawItemStruct *>(lParam);
        WcWnd *child = permanentOf(item->hwndItem);
        if (child && child != this && child->OnChildNotify(message, wParam, lParam, &r)) {
            // The parent answers 1 for a drawn item, whatever the control put in r.
            if (result) *result = 1;
            return true;
        }
    }
    // ==== end of owner-drawn buttons
    const WcMsgMapEntry *e = FindMessageEntry(GetMessageMap(), message, 0, 0);
    // Runs only without a map entry, so a class that maps this message replaces the automatic menu
    // update.
    if (!e && message == WN_WM_INITMENUPOPUP) {
        OnInitMenuPopup(WcMenu::FromHandle((WnMenu)wParam), WN_LOWORD(lParam), WN_HIWORD(lParam) != 0);
        if (result) *result = 0;
        return true;
    }
    if (!e) return false;
    // The two words are read as signed, so points left of or above the origin stay negative. An
    // lParam of 0x0014000A gives (10, 20). Only the signatures that take a point use it.
    WnPoint pt{WN_GET_X_LPARAM(lParam), WN_GET_Y_LPARAM(lParam)};
    // nSig tells which member of fn is set and how to unpack the parameters, so a new signature
    // needs its own case here. Handlers that return nothing leave r at 0.
    switch (e->nSig) {
    case WcSig_lwl:
        r = (this->*e->fn.pfn_lwl)(wParam, lParam);
        break;
    case WcSig_is:
        r = (this->*e->fn.pfn_is)(reinterpret_cast<WnCreateParams *>(lParam));
        break;
    case WcSig_wnd_vv:
        (this->*e->fn.pfn_wnd_vv)();
        break;
    case WcSig_v_uii:
        (this->*e->fn.pfn_v_uii)((uint32_t)wParam, WN_LOWORD(lParam), WN_HIWORD(lParam));
        break;
    case WcSig_v_ii:
        (this->*e->fn.pfn_v_ii)(pt.x, pt.y);
        break;
    case WcSig_v_p:
        (this->*e->fn.pfn_v_p)((uintptr_t)wParam);
        break;
    case WcSig_v_up:
        (this->*e->fn.pfn_v_up)((uint32_t)wParam, pt);
        break;
    case WcSig_v_uuu:
        (this->*e->fn.pfn_v_uuu)(
            (uint32_t)wParam, WN_LOWORD(lParam), WN_HIWORD(lParam));
        break;
    case WcSig_v_bu:
        (this->*e->fn.pfn_v_bu)(wParam != 0, (uint32_t)lParam);
        break;
    case WcSig_v_b:
        (this->*e->fn.pfn_v_b)(wParam != 0);
        break;
    case WcSig_v_W:
        (this->*e->fn.pfn_v_W)(FromHandle((WnWindow)wParam));
        break;
    default:
        // An unknown signature counts as unhandled, so the message still gets its default
        // treatment.
        return false;
    }
    if (result) *result = r;
    return true;
}

WnResult WcWnd::DefWindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) {
    // A handler may have destroyed or detached the window before asking for the default.
    if (!m_hWnd) return 0;
    // A subclassed control keeps its built-in behaviour for whatever the object does not handle.
    if (m_superProc) return WnCallWindowProc(m_superProc, m_hWnd, message, wParam, lParam);
    return WnDefWindowProc(m_hWnd, message, wParam, lParam);
}

// Repeats the default handling for the message WcWndProc is dispatching on this thread, so it
// belongs inside a handler.
WnResult WcWnd::Default() {
    const WnMessage &m = threadState().current;
    return DefWindowProc(m.message, m.wParam, m.lParam);
}

bool WcWnd::OnCommand(WnWParam wParam, WnLParam lParam) {
    // wParam carries the id in its low word and the notice code in its high word: 0x00020065 gives
    // id 101 and code 2.
    uint32_t id = WN_LOWORD(wParam);
    int code = WN_HIWORD(wParam);
    return RouteCmdMsg(id, code, nullptr, nullptr);
}

bool WcWnd::OnNotify(WnWParam wParam, WnLParam lParam, WnResult *result) {
    WcNmHdr *hdr = reinterpret_cast<WcNmHdr *>(lParam);
    if (!hdr) return false;
    WcNotifyInfo info{result, hdr};
    // Unlike a command, a notice is offered to this window only and does not climb through the
    // parents. info carries both the header and the place for the answer.
    return OnCmdMsg((uint32_t)hdr->idFrom, WC_NOTIFY_CODE(hdr->code), &info, nullptr);
}

// Asks this window first, then each parent that has an object, and last the application. The first
// one to answer true ends the search.
bool WcWnd::RouteCmdMsg(uint32_t id, int code, void *extra, WcCmdHandlerInfo *info) {
    if (OnCmdMsg(id, code, extra, info)) return true;
    // Up through the parents (windows without an object are passed over),
    // then the application. The walk is bounded: a window tree is never
    // deeper than this.
    WnWindow h = m_hWnd;
    for (int depth = 0; h && depth < 4096; ++depth) {
        h = WnGetParent(h);
        WcWnd *w = permanentOf(h);
        if (w && w != this && w->OnCmdMsg(id, code, extra, info)) return true;
    }
    WcWinApp *app = WcGetApp();
    return app && app->OnCmdMsg(id, code, extra, info);
}

bool WcWnd::PreTranslateMessage(WnMessage *) { return false; }

bool WcWnd::OnChildNotify(uint32_t, WnWParam, WnLParam, WnResult *) { return false; }

bool WcWnd::WalkPreTranslateTree(WnWindow stop, WnMessage *msg) {
    if (!msg) return false;
    WnWindow h = msg->window;
    for (int depth = 0; h && depth < 4096; ++depth) {
        WcWnd *w = permanentOf(h);
        if (w && w->PreTranslateMessage(msg)) return true;
        // Tested after the object was asked, so stop itself still gets its turn but nothing above
        // it does.
        if (h == stop) break;
        h = WnGetParent(h);
    }
    return false;
}

// The last call made on an object whose window has ended. The framework does not touch the object
// afterwards, so an override may delete it; this version keeps it.
void WcWnd::PostNcDestroy() {}

// -------------------------------------------------------------- the window

bool WcWnd::IsWindow() const { return m_hWnd && WnIsWindow(m_hWnd); }

WnResult WcWnd::SendMessage(uint32_t message, WnWParam wParam, WnLParam lParam) const {
    return WnSendMessage(m_hWnd, message, wParam, lParam);
}

bool WcWnd::PostMessage(uint32_t message, WnWParam wParam, WnLParam lParam) const {
    return m_hWnd && WnPostMessage(m_hWnd, message, wParam, lParam) != 0;
}

bool WcWnd::ShowWindow(int command) { return WnShowWindow(m_hWnd, command) != 0; }

bool WcWnd::IsWindowVisible() const { return WnIsWindowVisible(m_hWnd) != 0; }

bool WcWnd::MoveWindow(int32_t x, int32_t y, int32_t width, int32_t height, bool repaint) {
    return WnMoveWindow(m_hWnd, x, y, width, height, repaint ? 1 : 0) != 0;
}

bool WcWnd::MoveWindow(const WnRect &rect, bool repaint) {
    return MoveWindow(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, repaint);
}

bool WcWnd::SetWindowPos(WnWindow insertAfter, int32_t x, int32_t y, int32_t cx, int32_t cy, uint32_t flags) {
    return WnSetWindowPos(m_hWnd, insertAfter, x, y, cx, cy, flags) != 0;
}

void WcWnd::GetClientRect(WnRect *rect) const {
    // On failure the caller gets an empty rectangle and never stale values.
    if (rect && !WnGetClientRect(m_hWnd, rect)) *rect = WnRect{0, 0, 0, 0};
}

void WcWnd::GetWindowRect(WnRect *rect) const {
    if (rect && !WnGetWindowRect(m_hWnd, rect)) *rect = WnRect{0, 0, 0, 0};
}

void WcWnd::SetWindowText(const char *text) { WnSetWindowText(m_hWnd, text ? text : ""); }

int WcWnd::GetWindowTextLength() const { return m_hWnd ? (int)WnSendMessage(m_hWnd, WN_WM_GETTEXTLENGTH, 0, 0) : 0; }

int WcWnd::GetWindowText(char *buffer, int size) const {
    if (!buffer || size <= 0) return 0;
    // Terminated up front, so the buffer holds an empty text even when there is no window.
    buffer[0] = '\0';
    return m_hWnd ? WnGetWindowText(m_hWnd, buffer, size) : 0;
}

void WcWnd::GetWindowText(WcString &text) const {
    int length = GetWindowTextLength();
    if (length <= 0) {
        text.Empty();
        return;
    }
    char *buffer = text.GetBuffer(length);
    if (!buffer) {
        text.Empty();
        return;
    }
    // size counts the NUL, for which GetBuffer left room. ReleaseBuffer then ends the text at its
    // first NUL, so a text shorter than measured comes out right.
    GetWindowText(buffer, length + 1);
    text.ReleaseBuffer();
}

bool WcWnd::EnableWindow(bool enable) { return WnEnableWindow(m_hWnd, enable ? 1 : 0) != 0; }

bool WcWnd::IsWindowEnabled() const { return WnIsWindowEnabled(m_hWnd) != 0; }

uintptr_t WcWnd::SetTimer(uintptr_t id, uint32_t elapseMs, WnTimerProc procedure) {
    return m_hWnd ? WnSetTimer(m_hWnd, id, elapseMs, procedure) : 0;
}

bool WcWnd::KillTimer(uintptr_t id) { return m_hWnd && WnKillTimer(m_hWnd, id) != 0; }

WcWnd *WcWnd::GetParent() const { return m_hWnd ? FromHandle(WnGetParent(m_hWnd)) : nullptr; }

WcWnd *WcWnd::SetParent(WcWnd *parent) {
    return m_hWnd ? FromHandle(WnSetParent(m_hWnd, WcGetSafeHwnd(parent))) : nullptr;
}

WcWnd *WcWnd::GetDlgItem(int id) const { return m_hWnd ? FromHandle(WnGetDlgItem(m_hWnd, id)) : nullptr; }

int WcWnd::GetDlgCtrlID() const { return m_hWnd ? WnGetDlgCtrlID(m_hWnd) : 0; }

uint32_t WcWnd::GetStyle() const { return m_hWnd ? WnGetWindowStyle(m_hWnd) : 0; }

uint32_t WcWnd::GetExStyle() const {
    return m_hWnd ? (uint32_t)WnGetWindowLongPtr(m_hWnd, WN_GWL_EXSTYLE) : 0;
}

bool WcWnd::ModifyStyle(uint32_t remove, uint32_t add, uint32_t swpFlags) {
    if (!m_hWnd) return false;
    uint32_t style = (uint32_t)WnGetWindowLongPtr(m_hWnd, WN_GWL_STYLE);
    // A bit named in both remove and add ends up set: style 5 with remove 4 and add 2 gives 3.
    uint32_t next = (style & ~remove) | add;
    // False also means that the style already had the wanted bits, so it is not a sure sign of
    // failure.
    if (next == style) return false;
    WnSetWindowLongPtr(m_hWnd, WN_GWL_STYLE, (intptr_t)next);
    if (swpFlags)
        WnSetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0,
                       WN_SWP_NOSIZE | WN_SWP_NOMOVE | WN_SWP_NOZORDER | WN_SWP_NOACTIVATE | swpFlags);
    return true;
}

void WcWnd::Invalidate(bool erase) { WnInvalidateRect(m_hWnd, nullptr, erase ? 1 : 0); }

void WcWnd::UpdateWindow() { WnUpdateWindow(m_hWnd); }

WcWnd *WcWnd::SetFocus() { return FromHandle(WnSetFocus(m_hWnd)); }

bool WcWnd::SetMenu(WcMenu *menu) { return m_hWnd && WnSetMenu(m_hWnd, menu ? menu->m_hMenu : nullptr) != 0; }

WcMenu *WcWnd::GetMenu() const { return m_hWnd ? WcMenu::FromHandle(WnGetMenu(m_hWnd)) : nullptr; }

bool WcWnd::DrawMenuBar() { return m_hWnd && WnDrawMenuBar(m_hWnd) != 0; }

// ------------------------------------------------------------ control bars

void WcWnd::RepositionBars(uint32_t idFirst, uint32_t idLast, uint32_t idLeftOver, uint32_t mode, WnRect *rectParam,
                           const WnRect *rectClient, bool stretch) {
    // Passes one layout record to every child whose id lies in the range, then gives the rectangle
    // that remains in it to the idLeftOver child.
    if (!m_hWnd) return;
    WcSizeParentParams layout{};
    const bool query = (mode & WC_REPOS_QUERY) != 0;
    layout.hdwp = query ? nullptr : this;   // non-null: the bars move
    layout.stretch = stretch;
    if (rectClient) layout.rect = *rectClient;
    else GetClientRect(&layout.rect);
    WnWindow leftOver = nullptr;
    int guard = 0;
    // The counter bounds the walk, because a bar may change the order of the children while it
    // handles its message.
    for (WnWindow child = WnGetWindow(m_hWnd, WN_GW_CHILD); child && guard < 65536;
         child = WnGetWindow(child, WN_GW_HWNDNEXT), ++guard) {
        uint32_t id = (uint32_t)WnGetDlgCtrlID(child);
        // Tested before the range, so this child is not treated as a bar even when its id lies
        // inside. An id of 0 means there is no such child.
        if (id == idLeftOver && idLeftOver) leftOver = child;
        else if (id >= idFirst && id <= idLast) WnSendMessage(child, WC_WM_SIZEPARENT, 0, (WnLParam)&layout);
    }
    // A query stops here without moving the left-over child. It answers the remaining rectangle
    // with stretch, else the total size placed at (0, 0).
    if (query) {
        if (!rectParam) return;
        if (stretch) *rectParam = layout.rect;
        else *rectParam = WnRect{0, 0, layout.sizeTotal.cx, layout.sizeTotal.cy};
        return;
    }
    if (!leftOver) return;
    WnRect r = layout.rect;
    // rectParam holds border widths here, not a position: {2, 3, 4, 5} turns (0, 0, 200, 100) into
    // (2, 3, 196, 95).
    if ((mode & WC_REPOS_EXTRA) && rectParam) {
        r.left += rectParam->left;
        r.top += rectParam->top;
        r.right -= rectParam->right;
        r.bottom -= rectParam->bottom;
    }
    // Borders wider than the space left would give a negative size, so it stops at 0.
    WnSetWindowPos(leftOver, nullptr, r.left, r.top, std::max(0, r.right - r.left), std::max(0, r.bottom - r.top),
                   WN_SWP_NOZORDER | WN_SWP_NOACTIVATE);
}

// ------------------------------------------------------ pop-up menu state

void WcWnd::OnInitMenuPopup(WcMenu *popup, uint32_t, bool sysMenu) {
    Default();
    if (sysMenu || !popup) return;
    WcMenuCmdUI state;
    state.m_pMenu = popup;
    int count = popup->GetMenuItemCount();
    state.m_nIndexMax = count > 0 ? (uint32_t)count : 0;
    for (state.m_nIndex = 0; state.m_nIndex < state.m_nIndexMax; ++state.m_nIndex) {
        uint32_t flags = popup->GetMenuState(state.m_nIndex, WN_MF_BYPOSITION);
        // Separators and sub-menus carry no command to update, and 0xFFFFFFFF is the answer for a
        // position that cannot be read.
        if (flags == 0xFFFFFFFFu || (flags & (WN_MF_SEPARATOR | WN_MF_POPUP))) continue;
        state.m_nID = popup->GetMenuItemID((int)state.m_nIndex);
        if (state.m_nID == 0 || state.m_nID == 0xFFFFFFFFu) continue;
        // System commands (0xF000 and up) are not disabled for want of a
        // handler.
        state.DoUpdate(this, m_bAutoMenuEnable && state.m_nID < 0xF000u);
        // A handler may have removed or added items: go on after the item
        // just updated.
        int now = popup->GetMenuItemCount();
        uint32_t nowCount = now > 0 ? (uint32_t)now : 0;
        if (nowCount < state.m_nIndexMax) {
            uint32_t gone = state.m_nIndexMax - nowCount;
            state.m_nIndex = state.m_nIndex >= gone ? state.m_nIndex - gone : 0;
            while (state.m_nIndex < nowCount && popup->GetMenuItemID((int)state.m_nIndex) == state.m_nID)
                ++state.m_nIndex;
        }
        // The bound follows the real count, so items a handler appended are visited too and
        // removed positions are not asked for.
        state.m_nIndexMax = nowCount;
    }
}

// ------------------------------------------------------- default handlers

int WcWnd::OnCreate(WnCreateParams *) { return (int)Default(); }
// These defaults ignore their parameters, since Default() passes on the original message. An
// override that calls its base with changed arguments does not change what the window layer
// receives.
void WcWnd::OnDestroy() { Default(); }
void WcWnd::OnClose() { Default(); }
void WcWnd::OnPaint() { Default(); }
void WcWnd::OnSize(uint32_t, int, int) { Default(); }
void WcWnd::OnMove(int, int) { Default(); }
void WcWnd::OnTimer(uintptr_t) { Default(); }
void WcWnd::OnLButtonDown(uint32_t, WnPoint) { Default(); }
void WcWnd::OnLButtonUp(uint32_t, WnPoint) { Default(); }
void WcWnd::OnLButtonDblClk(uint32_t, WnPoint) { Default(); }
void WcWnd::OnRButtonDown(uint32_t, WnPoint) { Default(); }
void WcWnd::OnRButtonUp(uint32_t, WnPoint) { Default(); }
void WcWnd::OnMouseMove(uint32_t, WnPoint) { Default(); }
void WcWnd::OnKeyDown(uint32_t, uint32_t, uint32_t) { Default(); }
void WcWnd::OnKeyUp(uint32_t, uint32_t, uint32_t) { Default(); }
void WcWnd::OnChar(uint32_t, uint32_t, uint32_t) { Default(); }
void WcWnd::OnShowWindow(bool, uint32_t) { Default(); }
void WcWnd::OnEnable(bool) { Default(); }
void WcWnd::OnSetFocus(WcWnd *) { Default(); }
void WcWnd::OnKillFocus(WcWnd *) { Default(); }

// ------------------------------------------------- modal loop on the window

namespace {

WnWindow modalLoopTopLevel(WnWindow h) {
    while (h && (WnGetWindowStyle(h) & WN_WS_CHILD) && WnGetParent(h)) h = WnGetParent(h);
    // The loop stops at the first window without WS_CHILD, so the walk never goes on to a dialog's
    // owner.
    return h;
}

// The loop's messages go through the same pre-translation as the thread's
// own loop: from the message's window up to its top-level window.
int modalLoopFilter(int code, WnMessage *msg) {
    if (code != WN_MSGF_DIALOGBOX || !msg || !msg->window) return 0;
    // 1 tells the loop that the message was consumed; 0 lets it go on as usual.
    return WcWnd::WalkPreTranslateTree(modalLoopTopLevel(msg->window), msg) ? 1 : 0;
}

}   // namespace

intptr_t WcWnd::RunModalLoop(uint32_t flags) {
    if (!m_hWnd) return -1;
    // The earlier filter is kept and put back, so a modal loop started inside another one leaves
    // the outer loop's filter in place.
    WnMessageFilterProc before = WnSetMessageFilter(modalLoopFilter);
    intptr_t result = WnRunModalLoop(m_hWnd, flags);
    // From here on only locals are used, because the object may have been deleted while the loop
    // ran.
    WnSetMessageFilter(before);
    return result;
}

void WcWnd::EndModalLoop(intptr_t result) {
    if (m_hWnd) WnEndModalLoop(m_hWnd, result);
}

bool WcWnd::ContinueModal() const { return m_hWnd && WnIsModalLoopRunning(m_hWnd); }

// ------------------------------------------ end of modal loop on the window
