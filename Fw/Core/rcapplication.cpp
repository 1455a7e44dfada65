// rcapplication.cpp - the framework's application object: start-up and
// shut-down, metrics, the registries of kinds, menu functions and live
// windows, notices and menus.

#include "quarnfw/rfapp.h"
#include "quarnfw/rfregister.h"

#include <sched.h>
#include <unistd.h>
#include <dirent.h>
#include <sys/syscall.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "quarn/risystem.h"
#include "quarnfw/rfappdata.h"
#include "quarnfw/rfappwnd.h"
#include "quarnfw/rfbridge.h"
#include "quarnfw/rfcallback.h"
#include "quarnfw/rfdbgfw.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rfole.h"
#include "quarnfw/rfwindows.h"
#include "quarnwincls.h"
#include "rcappint.h"

using namespace rcapp;

namespace {

// A caller gets this status from RfIdle and the metric, kind, menu and notice calls when they come
// before Initialise has done its work or after Terminate.
constexpr RtStatus NOT_INITIALISED = 0x40000082;
constexpr RtStatus REFUSED = 0x40000002;
constexpr RtStatus NO_MEMORY = 0x40000006;
// Set in each of the three codes above (0x82, 0x02 and 0x06 all contain 0x2), so testing it still
// finds a failure after several statuses were ORed together.
constexpr RtStatus FAILED_BIT = 0x2;
constexpr RtModuleId SESSION_MANAGER_MODULE = 23;
constexpr RtModuleId OPENGL_RENDERER_MODULE = 111;

constexpr int32_t BAD_ARGUMENT = 8021;
constexpr int32_t WIDGET_KIND_TAKEN = 8022;
constexpr int32_t FRAME_KIND_TAKEN = 8023;
constexpr int32_t DIALOG_KIND_TAKEN = 8024;
constexpr int32_t NO_SECOND_APPLICATION = 8025;

// Copied into m_metrics by Initialise. The entry for RC_METRIC_OPENGL is a mere placeholder,
// because GetMetrics works that one out itself.
constexpr int32_t kMetricDefaults[RC_METRIC_COUNT] = {3, 3, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};

// Set by RfInitialise before the object initialises itself and cleared by RfTerminate only after
// Terminate, so start and stop steps can reach the object through RfApp.
RcApplication *theApp = nullptr;


// The steps later parts of the framework add to the start-up.
struct StartupSteps {
    // Held only while the vector is read, copied or extended, never while a step runs.
    std::mutex lock;
    std::vector<RcStartupStep> steps;
};
StartupSteps &startupSteps() {
    // Made on first use, because static constructors of other source files add steps before main
    // and may run ahead of this file's. It is never deleted, so no exit-time destructor can find
    // it gone.
    static StartupSteps *s = new StartupSteps;
    return *s;
}

// The argument signatures of the framework's notices, so that their
// catalogue texts can format them.
void declareNoticeSignatures() {
    // One letter per value: s and p stand for a pointer, l for a long, and another letter such as
    // d for an int. An empty signature sends no values.
    static const struct {
        int32_t id;
        const char *signature;
    } kSignatures[] = {
        {BAD_ARGUMENT, "dsd"}, {WIDGET_KIND_TAKEN, "d"}, {FRAME_KIND_TAKEN, "d"}, {DIALOG_KIND_TAKEN, "d"},
        {NO_SECOND_APPLICATION, ""}, {8026, "ps"}, {8027, "ps"}, {8029, "ps"}, {8002, "s"}, {8018, "d"},
    };
    for (const auto &s : kSignatures) RiSesmanMessageSignatureSet(s.id, s.signature);
}

// Sends the notice with its values typed as its signature says.
template <size_t N, typename... Done>
RtInt32 sendTyped(int32_t id, const char *signature, const uintptr_t (&v)[3], Done... done) {
    // N counts the values already typed. For "dsd" the steps are v[0] as int, v[1] as pointer,
    // v[2] as int, and at N == 3 the message goes out with all three in that order.
    if constexpr (N == 3) {
        return RiSessionSendMessage(nullptr, 3, id, nullptr, done...);
    } else {
        // The index stays inside the string, because the call for N + 1 is made only after a
        // non-zero letter at N. The terminator ends the recursion early and a null signature ends
        // it at once.
        const char t = signature ? signature[N] : '\0';
        if (!t) return RiSessionSendMessage(nullptr, 3, id, nullptr, done...);
        if (t == 's' || t == 'p') return sendTyped<N + 1>(id, signature, v, done..., (const void *)v[N]);
        if (t == 'l') return sendTyped<N + 1>(id, signature, v, done..., (long)v[N]);
        return sendTyped<N + 1>(id, signature, v, done..., (int)v[N]);
    }
}

// Every thread of the process on the first processor.
void pinToFirstProcessor() {
    // With one processor online there is nothing to restrict. Threads started later inherit the
    // mask of the thread that creates them, so only the existing ones need a visit.
    if (sysconf(_SC_NPROCESSORS_ONLN) <= 1) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    if (DIR *tasks = opendir("/proc/self/task")) {
        while (dirent *e = readdir(tasks)) {
            const pid_t tid = (pid_t)std::atoi(e->d_name);
            // The entries "." and ".." turn into 0 and are skipped. A 0 here would mean the
            // calling thread, not a listed one.
            if (tid > 0) sched_setaffinity(tid, sizeof one, &one);
        }
        closedir(tasks);
    } else {
        // Without the task directory only the calling thread can be pinned, which is what thread
        // number 0 stands for.
        sched_setaffinity(0, sizeof one, &one);
    }
}

char *copyText(const char *text) {
    // A null text becomes an allocated empty string, so a null result means only that memory ran
    // out. RegisterObject relies on this.
    const size_t n = text ? std::strlen(text) : 0;
    char *copy = static_cast<char *>(RiAllocate(n + 1));
    if (!copy) return nullptr;
    if (n) std::memcpy(copy, text, n);
    copy[n] = '\0';
    return copy;
}

void freeKinds(RcGenListHdlr *&kinds) {
    if (!kinds) return;
    eachEntry(kinds, [](RcGenListEntry *e) {
        // The names are the copies RegisterObject made, and the registry owns them, so they must
        // go before the list that holds the only pointers to them.
        RiDeallocate(reinterpret_cast<void *>(e->data[KIND_NAME]));
        return true;
    });
    delete kinds;
    kinds = nullptr;
}

}   // namespace

// --------------------------------------------------------- free functions

RtStatus RfAddStartupStep(const RcStartupStep *step) {
    if (!step || !step->name) return REFUSED;
    StartupSteps &s = startupSteps();
    std::lock_guard<std::mutex> g(s.lock);
    // A step whose name is already known is accepted but not stored, so the first one stays. The
    // struct is copied while its name pointer is not, so the name's text must outlive the
    // registry.
    for (const RcStartupStep &known : s.steps)
        if (std::strcmp(known.name, step->name) == 0) return 0;
    s.steps.push_back(*step);
    return 0;
}

RcApplication *RfApp() { return theApp; }

RtStatus RfInitialise(uint32_t flags) {
    RcResourceGuard guard;
    if (theApp) {
        theApp->Notify(NO_SECOND_APPLICATION);
        return REFUSED;
    }
    RtStatus result = 0;
    // The module query answers 0 when the module is up, so this branch installs and starts the
    // system only if the host program has not done so. RI_KESTA_DIR is likewise read only in that
    // case.
    if (RiModuleIsInitialised(SESSION_MANAGER_MODULE, 0) != 0) {
        result = RiInstallModule(RiEntrySessionManager);
        if (result & FAILED_BIT) return result;
        result = RiSystemStart();
        if (result & FAILED_BIT) return result;
        if (const char *dir = std::getenv("RI_KESTA_DIR")) {
            RtData value{};
            value.type = RI_TYPE_STRING;
            value.u.str = const_cast<char *>(dir);
            RiControlSet(0x170007u, &value);
        }
    }
    RtData callback{};
    callback.type = RI_TYPE_FUNC;
    callback.u.func = (RtFunc)RfNotifyCallback;
    // The callback is in place before the session manager initialises, so messages from that call
    // can already reach it.
    RiControlSet(0x170003u, &callback);
    result |= RiSessionManagerInitialise(flags);
    if (result & FAILED_BIT) return result;
    declareNoticeSignatures();
    RcApplication *app = new RcApplication;
    if (!app) return result | NO_MEMORY;
    // Published before Initialise, because the start-up steps look the object up through RfApp and
    // refuse to run when it is null.
    theApp = app;
    RtStatus init = app->Initialise();
    result |= init;
    if (init & FAILED_BIT) {
        // Sent directly rather than through Notify, which sends nothing while m_initialised is 0,
        // as it is after a failed step.
        RiSessionSendMessage(nullptr, 3, NO_SECOND_APPLICATION, nullptr);
        result |= app->Terminate();
        delete app;
        theApp = nullptr;
    }
    return result;
}

RtStatus RfTerminate() {
    RcResourceGuard guard;
    if (!theApp) return REFUSED;
    // theApp still points to the object during this call, since the stop steps ask RfApp for it.
    // Clearing it first would leave them without the object.
    RtStatus status = theApp->Terminate();
    delete theApp;
    theApp = nullptr;
    return status;
}

RtStatus RfIdle() {
    RcResourceGuard guard;
    if (!theApp) return NOT_INITIALISED;
    return theApp->SendGenMsgToAllOfType(RFM_TO_CONTAINERS, RFM_ID_PROCESSIDLE, 0, 0, 0);
}

WcWnd *RfGetTempWinObject(WnWindow window) {
    RcResourceGuard guard;
    if (!theApp || !window) return nullptr;
    return WcWnd::FromHandle(window);
}

RtStatus RfSetWindowFont(WcWnd *window, WcFont *font, int children) {
    RcResourceGuard guard;
    if (!window || !window->m_hWnd) return 0x20000012;
    // A null font means the application's own font. If that is null too, the window keeps the font
    // it has.
    if (!font) font = theApp ? theApp->GetFont() : nullptr;
    if (!font) return 0x20000012;
    WnWParam handle = (WnWParam)font->GetSafeHandle();
    window->SendMessage(WN_WM_SETFONT, handle, 1);
    // Only the direct children are told; windows nested deeper keep their font.
    if (children)
        for (WnWindow c = WnGetWindow(window->m_hWnd, WN_GW_CHILD); c; c = WnGetWindow(c, WN_GW_HWNDNEXT))
            WnSendMessage(c, WN_WM_SETFONT, handle, 1);
    return 0;
}

// ------------------------------------------------------------ the object

RcApplication::RcApplication() = default;

RcApplication::~RcApplication() {
    // The render control's default render-info handler goes with it.
    delete m_defaultRenderInfo;
    m_defaultRenderInfo = nullptr;
}

RtStatus RcApplication::Initialise() {
    if (m_initialised) return 0;
    pinToFirstProcessor();
    m_metrics = static_cast<int32_t *>(RiAllocate(sizeof kMetricDefaults));
    if (!m_metrics) return NO_MEMORY;
    std::memcpy(m_metrics, kMetricDefaults, sizeof kMetricDefaults);
    RtStatus st = InitialiseRenderer();
    if (st & FAILED_BIT) return st;
    st = RfOleRegisterTypes();
    if (st & FAILED_BIT) return st;
    // Set ahead of time, because RegisterObject and Notify refuse to work while it is 0 and the
    // kinds and steps below come before the final result is known.
    m_initialised = 1;
    st = RfDbgFwInitialise();
    if (st & FAILED_BIT) return st;
    m_appEntity = RfAppEntityCreate();
    // The number is the count of slots in a record and must cover the enums in rcappint.h:
    // WIN_HANDLE is 2, so 3 slots; WIDGET_HANDLE is 4, so 5 below. A new slot there needs a larger
    // number here.
    m_dialogs = new RcGenListHdlr(3);
    m_frames = new RcGenListHdlr(3);
    m_widgets = new RcGenListHdlr(5);
    m_dialogKinds = new RcGenListHdlr(3);
    m_frameKinds = new RcGenListHdlr(3);
    m_widgetKinds = new RcGenListHdlr(3);
    m_menuFuncs = new RcGenListHdlr(1);
    m_defaultCallBack = new RcCallBackHandler;
    m_defaultData = new RcApplicationData;
    if (!m_dialogs || !m_frames || !m_widgets || !m_dialogKinds || !m_frameKinds || !m_widgetKinds || !m_menuFuncs ||
        !m_defaultCallBack || !m_defaultData || !m_appEntity)
        return NO_MEMORY;
    // The built-in kinds; a refused registration is reported and the rest
    // are still made.
    RtStatus later = (RtStatus)(RfWidgetRegister() | RfFrameRegister() | RfDialogRegister());
    // The application window, the preview manager and the tool bars come
    // from the framework's later parts.
    std::vector<RcStartupStep> steps;
    {
        // The list is copied under the lock and run without it. A step that itself called
        // RfAddStartupStep would otherwise wait for a lock its own thread holds.
        std::lock_guard<std::mutex> g(startupSteps().lock);
        steps = startupSteps().steps;
    }
    // A failing step does not stop the later ones; their statuses are ORed together. If the sum
    // has FAILED_BIT, RfInitialise takes the whole application down again.
    for (const RcStartupStep &s : steps)
        if (s.start) later |= s.start();
    m_initialised = later == 0 ? 1 : 0;
    return later;
}

RtStatus RcApplication::Terminate() {
    RtStatus result = 0;
    std::vector<RcStartupStep> steps;
    {
        std::lock_guard<std::mutex> g(startupSteps().lock);
        steps = startupSteps().steps;
    }
    // Let the windows' own destruction run while registry operations work.
    const int wasInitialised = m_initialised;
    m_initialised = 1;
    if (m_appEntity) {
        RiEntityDestroy(m_appEntity);
        m_appEntity = nullptr;
    }
    if (m_dialogs) {
        // Each pass has to take the head away or the loop would not end. DestroyDialog normally
        // removes the record; one with no dialog object, or still at the head afterwards, is
        // removed here. Frames and widgets below follow the same pattern.
        while (RcGenListEntry *head = m_dialogs->Head()) {
            RcDialogWindow *d = DialogFromWinObject(reinterpret_cast<WcWnd *>(head->data[WIN_WINDOW]));
            if (!d || DestroyDialog(d) != 0 || m_dialogs->Head() == head) m_dialogs->Remove(head);
        }
        delete m_dialogs;
        m_dialogs = nullptr;
    }
    if (m_frames) {
        while (RcGenListEntry *head = m_frames->Head()) {
            RcFrameWindow *f = FrameFromWinObject(reinterpret_cast<WcWnd *>(head->data[WIN_WINDOW]));
            if (!f || DestroyFrame(f) != 0 || m_frames->Head() == head) m_frames->Remove(head);
        }
        delete m_frames;
        m_frames = nullptr;
    }
    if (m_widgets) {
        while (RcGenListEntry *head = m_widgets->Head()) {
            RcWidget *w = WidgetFromWinObject(reinterpret_cast<WcWnd *>(head->data[WIDGET_WINDOW]));
            if (!w || DestroyWidget(w) != 0 || m_widgets->Head() == head) m_widgets->Remove(head);
        }
        delete m_widgets;
        m_widgets = nullptr;
    }
    // Stopped in reverse, after the registered windows are gone. Initialise may have returned
    // before starting any step, so a stop function must cope with having nothing to undo.
    for (auto s = steps.rbegin(); s != steps.rend(); ++s)
        if (s->stop) result |= s->stop();
    m_initialised = wasInitialised;
    if (m_metrics) {
        RiDeallocate(m_metrics);
        m_metrics = nullptr;
    }
    TerminateRenderer();
    delete m_defaultCallBack;
    m_defaultCallBack = nullptr;
    delete m_defaultData;
    m_defaultData = nullptr;
    // Installed handlers are only forgotten, not deleted: they belong to whoever installed them.
    // Just the defaults made in Initialise are deleted.
    m_installedCallBack = nullptr;
    m_installedData = nullptr;
    freeKinds(m_dialogKinds);
    freeKinds(m_frameKinds);
    freeKinds(m_widgetKinds);
    delete m_menuFuncs;
    m_menuFuncs = nullptr;
    result |= RfDbgFwTerminate();
    m_initialised = 0;
    return result;
}

// ----------------------------------------------------------------- metrics

int RcApplication::GetMetrics(int index) const {
    // Stored values are not negative, because SetMetrics refuses those, so -1 clearly means a bad
    // index or missing metrics.
    if (!m_metrics || index < 0 || index >= RC_METRIC_COUNT) return -1;
    // Asked afresh on each call, since the renderer module may come up after Initialise. This is
    // also why SetMetrics refuses the index.
    if (index == RC_METRIC_OPENGL) return RiModuleIsInitialised(OPENGL_RENDERER_MODULE, 1) == 0 ? 1 : 0;
    return m_metrics[index];
}

RtStatus RcApplication::SetMetrics(int index, int value) {
    RcResourceGuard guard;
    if (!m_metrics) return NOT_INITIALISED;
    if (index == RC_METRIC_OPENGL || index < 0 || index >= RC_METRIC_COUNT || value < 0) {
        Notify(BAD_ARGUMENT, 1, (uintptr_t) "RcApplication::SetMetric");
        return REFUSED;
    }
    m_metrics[index] = value;
    return 0;
}

// ------------------------------------------------------------------- kinds

RcGenListHdlr *RcApplication::kindRegistry(uint32_t kindMask) const {
    // The first match wins in the order widget, frame, dialog, so a mask with several kinds
    // reaches one registry only. A mask with none of them gives null.
    if (kindMask & RC_KIND_WIDGET) return m_widgetKinds;
    if (kindMask & RC_KIND_FRAME) return m_frameKinds;
    if (kindMask & RC_KIND_DIALOG) return m_dialogKinds;
    return nullptr;
}

RtStatus RcApplication::RegisterObject(uint32_t kindMask, uint16_t id, RcCreateObjectFunc create, const char *name) {
    RcResourceGuard guard;
    if (!m_initialised) return NOT_INITIALISED;
    RcGenListHdlr *kinds = kindRegistry(kindMask);
    if (!kinds || !create) return REFUSED;
    // Identifiers 0 to 4 are refused; 5 is the first one accepted.
    if (id < 5) {
        Notify(BAD_ARGUMENT, 2, (uintptr_t) "RcApplication::RegisterObject");
        return REFUSED;
    }
    // An identifier must be unique across all three registries, not just the one being extended.
    // The notice tells which registry already holds it.
    const struct {
        RcGenListHdlr *list;
        int32_t notice;
    } taken[] = {{m_widgetKinds, WIDGET_KIND_TAKEN}, {m_dialogKinds, DIALOG_KIND_TAKEN}, {m_frameKinds, FRAME_KIND_TAKEN}};
    for (const auto &t : taken)
        if (t.list && t.list->Find(id, KIND_ID)) {
            Notify(t.notice, id);
            return REFUSED;
        }
    // Copied before the record is added, so running out of memory here leaves no half-filled
    // record behind. The caller may reuse its own buffer afterwards.
    char *copy = copyText(name);
    if (!copy) return NO_MEMORY;
    RcGenListEntry *e = kinds->Add();
    if (!e) {
        RiDeallocate(copy);
        return NO_MEMORY;
    }
    e->data[KIND_ID] = id;
    e->data[KIND_CREATE] = reinterpret_cast<RcGenListSlot>(create);
    e->data[KIND_NAME] = reinterpret_cast<RcGenListSlot>(copy);
    return 0;
}

RcCreateObjectFunc RcApplication::GetCreateObjectFunc(uint32_t kindMask, uint16_t id) const {
    RcResourceGuard guard;
    RcGenListHdlr *kinds = kindRegistry(kindMask);
    RcGenListEntry *e = kinds ? kinds->Find(id, KIND_ID) : nullptr;
    return e ? reinterpret_cast<RcCreateObjectFunc>(e->data[KIND_CREATE]) : nullptr;
}

const char *RcApplication::GetObjectClassName(uint32_t kindMask, uint16_t id) const {
    RcResourceGuard guard;
    RcGenListHdlr *kinds = kindRegistry(kindMask);
    RcGenListEntry *e = kinds ? kinds->Find(id, KIND_ID) : nullptr;
    // The text belongs to the registry: callers must not free it, and it is gone after Terminate.
    return e ? reinterpret_cast<const char *>(e->data[KIND_NAME]) : nullptr;
}

int RcApplication::GetAvailableObjects(uint32_t kindMask, RtWinfo **objects) const {
    RcResourceGuard guard;
    RcGenListHdlr *kinds = kindRegistry(kindMask);
    if (!kindMask || !m_initialised || !kinds || !objects) return 0;
    const int n = kinds->Count();
    if (n <= 0) return 0;
    // The array passes to the caller, who has to release it with RiDeallocate, but the names in it
    // remain the registry's. When 0 is returned, *objects is left untouched.
    auto *out = static_cast<RtWinfo *>(RiAllocate(sizeof(RtWinfo) * (size_t)n));
    if (!out) return 0;
    int i = 0;
    eachEntry(kinds, [&](RcGenListEntry *e) {
        out[i++] = RtWinfo{(uint32_t)e->data[KIND_ID], reinterpret_cast<RcCreateObjectFunc>(e->data[KIND_CREATE]),
                           reinterpret_cast<const char *>(e->data[KIND_NAME])};
        // Stops once the array is full: with n = 3 the third record makes i 3 and ends the walk,
        // so nothing is written past the end.
        return i < n;
    });
    *objects = out;
    return n;
}

RtStatus RcApplication::RegisterMenuFunc(RcMenuFunc function) {
    RcResourceGuard guard;
    if (!m_initialised || !m_menuFuncs) return NOT_INITIALISED;
    // The function's address is its key, so the same function cannot be registered twice.
    if (!function || m_menuFuncs->Find(reinterpret_cast<RcGenListSlot>(function), 0)) return REFUSED;
    RcGenListEntry *e = m_menuFuncs->Add();
    if (!e) return NO_MEMORY;
    e->data[0] = reinterpret_cast<RcGenListSlot>(function);
    return 0;
}

// -------------------------------------------------------------- handlers

RcCallBackHandler *RcApplication::GetCallBackHandler() const {
    return m_installedCallBack ? m_installedCallBack : m_defaultCallBack;
}

RcCallBackHandler *RcApplication::SetCallBackHandler(RcCallBackHandler *handler) {
    // Returns the installed handler, or null if the default was in use. Passing that result back
    // later therefore restores the earlier state in both cases.
    RcCallBackHandler *old = m_installedCallBack;
    m_installedCallBack = handler;
    return old;
}

RcApplicationData *RcApplication::GetApplicationDataHandler() const {
    return m_installedData ? m_installedData : m_defaultData;
}

RcApplicationData *RcApplication::SetApplicationDataHandler(RcApplicationData *handler) {
    RcApplicationData *old = m_installedData;
    m_installedData = handler;
    return old;
}

WcFont *RcApplication::SetFont(WcFont *font) {
    RcResourceGuard guard;
    WcFont *old = m_font;
    // Only the pointer is kept, so the font must live as long as it is set. It is stored before
    // the broadcast, so a window asking GetFont meanwhile sees the new one.
    m_font = font;
    SendGenMsgToAllOfType(RFM_TO_FRAMES | RFM_TO_WIDGETS | RFM_TO_DIALOGS, RFM_ID_SETFONT, (RtMessageValue)font, 0, 0);
    return old;
}

// ------------------------------------------------------------- notices

RtStatus RcApplication::Notify(int32_t id, uintptr_t a, uintptr_t b, uintptr_t c) {
    if (!m_initialised) return NOT_INITIALISED;
    // The signature decides how many of the three values are sent; surplus ones are ignored.
    const uintptr_t values[3] = {a, b, c};
    const char *signature = RiSesmanMessageSignatureGet(id);
    return sendTyped<0>(id, signature, values) != 0 ? REFUSED : 0;
}

RtStatus RcApplication::UpdateControls() {
    RcResourceGuard guard;
    if (!m_initialised) return NOT_INITIALISED;
    RcCallBackHandler *h = GetCallBackHandler();
    return h ? h->UpdateControls() : 0;
}

RtStatus RcApplication::InitiateOnlineHelp() {
    RcResourceGuard guard;
    // The application window's what's-this mode comes with that window.
    if (!m_initialised || !m_applicationWindow || !GetMetrics(RC_METRIC_ONLINE_HELP)) return NOT_INITIALISED;
    // A program may have set a window of another class here. The cast then gives null and help is
    // declined.
    auto *window = dynamic_cast<RcApplicationWindow *>(m_applicationWindow);
    return window ? window->StartHelpMode() : NOT_INITIALISED;
}
