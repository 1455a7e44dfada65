// rfbridge.cpp - the kernel's notifications turned into the host's answers,
// boxes, prompts, broadcasts and progress displays.

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <unistd.h>

#include "quarn/riitface.h"
#include "quarnfw/rcnoticedlg.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfcallback.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rfstringdlg.h"
#include "rfbridgeint.h"
#include "quarnwincls.h"

namespace rfbridge {

namespace {

Context mainContext;     // the thread that initialised the session manager
Context renderContext;   // the session manager's render thread

// Atomic because notifications from several threads read the hook while another thread may be
// replacing it.
std::atomic<RcNotifyLogHook> logHook{nullptr};
// One static object serves every level that reports to the status bar, so it must never be freed;
// release() only ends it.
RcProgressStatus statusDisplay;

enum Kind : uint32_t {
    INFORMATION = 0, ENTITY_EVENT = 1, WARNING = 2, ERROR = 3, YES_NO = 4, YES_NO_CANCEL = 5, FILE_PROMPT = 6,
    TEXT_PROMPT = 9, INTERRUPT_QUERY = 10, PROGRESS = 12
};

// The message's arguments, read by its signature (one slot each; a double
// keeps its bits).
struct Args {
    // Slots start at zero, so an argument the message did not carry reads as 0 or null.
    uintptr_t a[16] = {};
    int count = 0;
    double f(int i) const {
        double d;
        std::memcpy(&d, &a[i], sizeof d);
        return d;
    }
    const char *s(int i) const { return reinterpret_cast<const char *>(a[i]); }
    RtEntity *e(int i) const { return reinterpret_cast<RtEntity *>(a[i]); }
};

// A prompt's arguments are its kind's (a file prompt: initial name, filter,
// default extension; a text prompt: label, initial text); other messages'
// are their id's.
Args readArgs(int32_t id, uint32_t kind, va_list args) {
    Args out;
    // Without a known signature the types of the arguments are unknown, so none is read and the
    // count stays 0.
    const char *signature = kind == 6 ? "sss" : kind == 9 ? "ss" : RiSesmanMessageSignatureGet(id);
    if (!signature) return out;
    va_list copy;
    // Reading goes through a copy, so the caller's list is not used up. For the signature "dsf",
    // slot 0 holds the sign-extended int, slot 1 the pointer and slot 2 the bits of the double.
    // Arguments past the sixteenth are left unread.
    va_copy(copy, args);
    for (const char *p = signature; *p && out.count < 16; ++p, ++out.count) {
        switch (*p) {
        case 'd': out.a[out.count] = (uintptr_t)(intptr_t)va_arg(copy, int); break;
        case 'u': out.a[out.count] = (uintptr_t)va_arg(copy, unsigned); break;
        case 'l': out.a[out.count] = (uintptr_t)va_arg(copy, long); break;
        case 'f': {
            double d = va_arg(copy, double);
            std::memcpy(&out.a[out.count], &d, sizeof d);
            break;
        }
        default: out.a[out.count] = (uintptr_t)va_arg(copy, void *); break;
        }
    }
    va_end(copy);
    return out;
}

std::string catalogueText(int id) {
    WcString text;
    RfGetNotifyResourceString(id, text);
    return std::string((const char *)text);
}

int metric(RcApplication *app, int index) { return app ? app->GetMetrics(index) : 0; }

constexpr uint32_t MB_TOPMOST = 0x00040000u;

// The window the user works in: the top-level window of the focus.
WnWindow activeWindow() {
    WnWindow h = WnGetFocus();
    while (h && (WnGetWindowStyle(h) & WN_WS_CHILD) && WnGetParent(h)) h = WnGetParent(h);
    return h;
}

// --------------------------------------------------------------- prompts

// The filter pair (from 1) whose pattern holds the extension of the
// initial name (or the default extension), 0 when none does.
uint32_t preselectedFilter(const std::string &filter, const std::string &initial, const char *defaultExt) {
    // The answer counts pairs from 1, as the file dialog does. With "Text (*.txt)|*.txt|Images
    // (*.tif)|*.tif|" and "a.tif", the first hit after pattern 1 lies in the second description,
    // beyond that pattern, so the walk goes on; in pair 2 the hit lies inside the pattern and the
    // answer is 2.
    if (filter.empty() || initial.empty()) return 0;
    std::string ext;
    size_t dot = initial.find('.');
    if (dot != std::string::npos) ext = initial.substr(dot + 1);
    else if (defaultExt) ext = defaultExt;
    if (ext.empty()) return 0;
    std::string lower = filter;
    for (char &ch : lower) ch = (char)std::tolower((unsigned char)ch);
    for (char &ch : ext) ch = (char)std::tolower((unsigned char)ch);
    size_t pos = 0;
    for (uint32_t index = 1;; ++index) {
        size_t bar = lower.find('|', pos);            // end of the description
        if (bar == std::string::npos) return 0;
        size_t patternStart = bar + 1;
        size_t patternEnd = lower.find('|', patternStart);
        if (patternEnd == std::string::npos) patternEnd = lower.size();
        if (patternEnd == patternStart) return 0;     // an empty pattern ends the walk
        size_t found = lower.find(ext, patternStart);
        if (found == std::string::npos) return 0;
        if (found < patternEnd) return index;
        pos = patternEnd + 1;
    }
}

// The chosen path is kept in the thread's context, because the reply only points at it; it is
// valid until that thread's next file prompt. When the dialog is cancelled the reply still holds
// the initial name, and the answer is "not handled".
int filePrompt(Context &c, const char *text, const Args &args, RtData *reply) {
    const char *initial = args.count > 0 ? args.s(0) : nullptr;
    const char *filterArg = args.count > 1 ? args.s(1) : nullptr;
    const char *defaultExt = args.count > 2 ? args.s(2) : nullptr;
    std::snprintf(c.answer, sizeof c.answer, "%s", initial ? initial : "");
    std::string filter = filterArg && *filterArg ? filterArg : "All Files (*.*)|*.*|";
    std::string title = text && *text ? text : catalogueText(8036);
    std::string bars = filter;
    // The first call only measures and the second fills the buffer. The two extra characters leave
    // room for the zeros that end the list.
    std::vector<char> zeros(WnCommonFilterFromBars(bars.c_str(), nullptr, 0) + 2, '\0');
    WnCommonFilterFromBars(bars.c_str(), zeros.data(), zeros.size());
    char path[kAnswerSize];
    // The dialog works on a copy, so a cancelled dialog cannot change the stored answer.
    std::snprintf(path, sizeof path, "%s", c.answer);
    WnOpenFileName ofn{};
    ofn.structSize = sizeof ofn;
    ofn.owner = activeWindow();
    ofn.filter = zeros.data();
    ofn.filterIndex = preselectedFilter(filter, c.answer, defaultExt);
    ofn.file = path;
    ofn.maxFile = sizeof path;
    ofn.title = title.c_str();
    ofn.flags = WN_OFN_HIDEREADONLY | WN_OFN_PATHMUSTEXIST | WN_OFN_FILEMUSTEXIST;
    ofn.defExt = defaultExt;
    const bool chosen = WnGetOpenFileName(&ofn) != 0;
    if (chosen) std::snprintf(c.answer, sizeof c.answer, "%s", path);
    if (reply) {
        reply->type = RI_TYPE_STRING;
        reply->u.str = c.answer;
    }
    return chosen ? RI_REPLY_VALUE : RI_REPLY_NOT_HANDLED;
}

// The prompt has a buffer of its own, so it does not overwrite the last file answer. On cancel the
// reply is not touched.
int stringPrompt(Context &c, const char *text, const Args &args, RtData *reply) {
    const char *label = args.count > 0 ? args.s(0) : nullptr;
    const char *initial = args.count > 1 ? args.s(1) : nullptr;
    if (RcStringDlg::GetString(c.stringAnswer, sizeof c.stringAnswer, text, label, initial) == -1)
        return RI_REPLY_CANCEL;
    if (reply) {
        reply->type = RI_TYPE_STRING;
        reply->u.str = c.stringAnswer;
    }
    return RI_REPLY_VALUE;
}

// ---------------------------------------------------------- entity events

// The physical memory in use, in percent.
int memoryLoad() {
    // With 1000 pages of which 250 are available the answer is 75. When the system cannot tell,
    // the answer is 0, which callers take as no load.
    long pages = sysconf(_SC_PHYS_PAGES), available = sysconf(_SC_AVPHYS_PAGES);
    if (pages <= 0 || available < 0) return 0;
    return (int)(100 - (available * 100) / pages);
}

// True when the argument is present, its capabilities can be read and bit 0x40 is among them.
bool interfaceHasMemoryQuery(const Args &args, int index) {
    if (args.count <= index || !args.a[index]) return false;
    RtBitfield caps = 0;
    return RiInterfaceGetCapabilities(reinterpret_cast<RtShader *>(args.a[index]), &caps) == 0 && (caps & 0x40);
}

// Turns an entity message into calls on the application, which must not be null. Most ids answer
// 0; 503 and 504 answer the kernel's memory questions.
int entityEvent(RcApplication *app, Log &log, int32_t id, const char *text, const Args &args, RtData *reply) {
    if (!text) return 0;
    // Arguments beyond the message's count come out as null or 0 instead of being read from an
    // unused slot.
    auto E = [&](int i) { return args.count > i ? args.e(i) : nullptr; };
    auto U = [&](int i) { return args.count > i ? (uint32_t)args.a[i] : 0u; };
    bool known = true;
    switch (id) {
    case 102: app->DeleteEntity(E(1), args.count > 0 ? args.s(0) : nullptr); break;
    // Detached and attached: the entity is argument 1, its parent argument 3.
    case 105: app->RemoveEntity(E(3), E(1)); break;
    case 106: app->AddEntity(E(3), E(1)); break;
    case 114: {
        const uint32_t variable = U(0);
        if (variable == 0x8001u) app->EntityChanged(E(2), 2);
        else if (variable >= 0xE08001u && variable <= 0xE08006u) app->EntityChanged(E(2), 0x40000);
        break;
    }
    case 115:
    case 122: app->EntityChanged(E(1), 0x20000); break;
    case 116: app->EntityChanged(E(0), 2); break;
    // These need no action, but are listed so that they do not count as unknown and get logged
    // without verbose logging.
    case 121:
    case 123:
    case 303: break;
    case 205: app->ExchangeEntity(E(2), E(3), U(0)); break;
    case 210: app->ExchangeEntity(E(0), E(1), 0); break;
    case 211:
    case 215: app->EntityChanged(nullptr, 0x80); break;
    case 302:
    case 508: {
        // The message and its arguments live on this call's stack: receivers may use the pointer
        // only while the send runs.
        RcNotifyMessage m{RiSessionGet(), (RtMessageValue)id, text, args.a};
        app->SendGenMsgToAllOfType(RFM_TO_FRAMES | RFM_TO_WIDGETS | RFM_TO_DIALOGS, RFM_ID_NOTIFY, (RtMessageValue)&m,
                                   0, 0);
        break;
    }
    case 502: app->ResetInterrupt(); return 0;
    case 503: {
        uint64_t bytes = 0;
        if (interfaceHasMemoryQuery(args, 2)) bytes = (uint64_t)sysconf(_SC_AVPHYS_PAGES) * (uint64_t)sysconf(_SC_PAGESIZE);
        if (reply) {
            reply->type = RI_TYPE_NAT32;
            // More than 32 bits of memory is "as much as can be said".
            reply->u.n32 = bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)bytes;
        }
        return RI_REPLY_VALUE;
    }
    // Below 90 percent load the answer is 1 with an empty reply and the user is not asked. From 90
    // percent on the user decides: yes gives 0, no 6, cancel 4 and any other result 2.
    case 504: {
        if (!interfaceHasMemoryQuery(args, 4)) return 0;
        if (memoryLoad() < 90) {
            if (reply) reply->type = RI_TYPE_NULL;
            return 1;
        }
        int r = messageBox(catalogueText(8193).c_str(), catalogueText(8192).c_str(),
                           MB_TOPMOST | WN_MB_ICONWARNING | WN_MB_YESNOCANCEL);
        return r == WN_IDYES ? 0 : r == WN_IDNO ? 6 : r == WN_IDCANCEL ? 4 : 2;
    }
    default: known = false; break;
    }
    if (!known || id == 505 || log.verbose) log.write(6, id, text);
    return 0;
}

// ------------------------------------------------------- progress events

int progressEvent(Context &c, RcApplication *app, Log &log, int32_t id, const char *text, const Args &args) {
    RcProgressInterface *top = c.top();
    // Without a visible display only begin (600) and end (601) matter, because they keep the level
    // stack in step.
    if (!top && id != 600 && id != 601) return 0;
    // A begin inside a level that shows nothing adds no level; the end below allows for this by
    // comparing depths.
    if (!top && id == 600 && c.index >= 0) return 0;
    if (id < 600 || id > 620) return RI_REPLY_NOT_HANDLED;
    switch (id) {
    case 600: {
        const uint32_t kind = (uint32_t)args.a[0];
        const int32_t depth = (int32_t)args.a[1];
        const uint32_t flags = (uint32_t)args.a[2];
        c.currentKind = kind;
        RcNoticeDlg *made = nullptr;
        // Collecting starts at the outermost operation of this kind. Its depth is kept so that
        // nested operations neither restart nor finish it.
        if (kind == 0x170300u && c.collectingDepth == -1) {
            c.collecting = nullptr;
            c.operationText.clear();
            c.collectingDepth = depth;
        }
        if (kind == 0x170100u) {
            // This kind gets a notice dialog of its own when the metric's bit 0x2 is set, or when
            // there is no application to ask.
            if (!app || (metric(app, RC_METRIC_PROGRESS) & 0x2)) made = newNoticeDisplay(0x305);
            c.push(0, displayOf(made), made);
        } else if ((kind == 0x170200u && app && (metric(app, RC_METRIC_PROGRESS) & 0x1)) || kind == 0x170500u ||
                   kind == 0x170800u) {
            // Uses the parent's display while one is visible, otherwise the status bar.
            if (!c.push(1, nullptr)) c.push(0, &statusDisplay);
        } else if (kind != 0x170200u) {
            // Other kinds take over the parent's display; with no parent they get a level that
            // shows nothing.
            if (!c.push(2, nullptr)) c.push(0, nullptr);
        } else {
            c.push(0, nullptr);
        }
        if (c.top()) {
            log.write(6, id, text);
            if (made) {
                if (made->Start(WcWnd::FromHandle(activeWindow()), 2) != 0) {
                    // No window came: the level shows nothing.
                    delete made;
                    // Both pointers are cleared because the dialog they lead to has just been
                    // deleted.
                    c.levels[c.index].display = nullptr;
                    c.levels[c.index].notice = nullptr;
                } else if (flags & 0x8) {
                    made->DisableCancel(1);
                }
            }
        }
        return 0;
    }
    case 601: {
        // Collecting ends with the operation that began it, whether or not anything is displayed.
        // The mark is reset before the collected part is finished.
        const int32_t depth = (int32_t)args.a[1];
        if (c.collectingDepth != -1 && c.collectingDepth == depth) {
            c.collectingDepth = -1;
            finishCollecting(c);
        }
        if (!top) {
            // Begins under a hidden level were not pushed, so their ends must not pop. With index
            // 0, an end of depth 1 leaves the stack alone and an end of depth 0 pops it.
            if (c.index >= depth) c.pop();
            return 0;
        }
        log.write(6, id, text);
        c.pop();
        return 0;
    }
    // Argument 1 is the progress value. Status bit 0x40 from the display is passed to the kernel
    // as an interrupt, which is how a display can stop the operation.
    case 602: return (top->SetValue(args.f(1)) & 0x40) ? RI_REPLY_INTERRUPT : 0;
    case 603:
    case 604: log.write(6, id, text); return 0;
    case 605:
        if (c.currentKind != 0x170300u && c.currentKind != 0x170400u) top->SetMessage(args.count ? args.s(0) : nullptr);
        break;
    case 606:
    case 609:
    case 619:
    case 620:
        // The context text is kept with the level so that pop() can put it back when a nested
        // level ends.
        c.levels[c.index].context = text ? text : "";
        top->SetContext(text);
        log.write(6, id, text);
        return 0;
    case 607:
    case 608:
        top->SetMessage(text);
        c.operationText = text ? text : "";
        log.write(6, id, text);
        return 0;
    default:
        top->SetMessage(text);
        log.write(6, id, text);
        return 0;
    }
    if (log.verbose) log.write(6, id, text);
    return 0;
}

// A level's own display goes: a progress bar is freed, others are ended (a
// notice dialog only while it lives).
void release(const Level &level) {
    if (level.notice) {
        if (isLiveNotice(level.notice)) level.notice->End();
        return;
    }
    if (!level.display) return;
    if (level.display->GetType() == 1) RfProgressBarFree(static_cast<RcProgressBar *>(level.display));
    else level.display->End();
}

}   // namespace

// Picks the progress stack and answer buffers by the calling thread: id 0 is the main thread, 1
// the render thread. Since each thread works on its own context, no lock is taken.
Context &context() {
    switch (RiApplicationGetThreadID()) {
    case 0: return mainContext;
    case 1: return renderContext;
    default: {
        // Every other thread keeps a context of its own, so that no two
        // threads share a progress stack or an answer buffer.
        static thread_local std::unique_ptr<Context> own;
        if (!own) own.reset(new Context);
        return *own;
    }
    }
}

// Null when the stack is empty, the level shows nothing, or its notice dialog is gone. The
// liveness test comes before the display is handed out, because the stored pointer leads to that
// dialog. Callers must ask again after anything that can close the dialog.
RcProgressInterface *Context::top() const {
    if (index < 0) return nullptr;
    const Level &level = levels[index];
    if (level.notice && !isLiveNotice(level.notice)) return nullptr;
    return level.display;
}

RcNoticeDlg *Context::topNotice() const {
    if (index < 0) return nullptr;
    RcNoticeDlg *n = levels[index].notice;
    return n && isLiveNotice(n) ? n : nullptr;
}

// Mode 0 takes the given display, mode 1 shares the parent's display only while it is visible, and
// mode 2 shares it even when it shows nothing. False leaves the stack unchanged, so the caller can
// try another mode.
bool Context::push(int mode, RcProgressInterface *display, RcNoticeDlg *notice) {
    if (index + 1 >= kLevels) return false;   // deeper nesting shows nothing more
    const Level *parent = index >= 0 ? &levels[index] : nullptr;
    Level next;
    next.display = display;
    next.notice = notice;
    if (mode == 1 || mode == 2) {
        if (!parent || (mode == 1 && !top())) return false;
        next.display = parent->display;
        next.notice = parent->notice;
    }
    ++index;
    levels[index] = next;
    return true;
}

// Ends the top level and releases its display unless the parent uses the same one. If level 0 has
// a dialog and level 1 shares it, popping level 1 keeps the dialog, restores level 0's context
// text and empties the message; popping level 0 then releases it.
void Context::pop() {
    if (index < 0) return;
    Level &level = levels[index];
    if (index == 0) {
        if (RcProgressInterface *d = top()) {
            d->SetContext("");
            d->SetMessage("");
            release(level);
        }
        level = Level{};
        index = -1;
        return;
    }
    Level &parent = levels[index - 1];
    if (level.display && level.display != parent.display) release(level);
    level = Level{};
    --index;
    if (RcProgressInterface *d = top()) {
        d->SetContext(parent.context.c_str());
        d->SetMessage("");
    }
}

// Writes at most one line per notification: the first write sets the flag and later ones do
// nothing. Id 14 is written as "  14 text", number 0 leaves the number out, and longer lines are
// cut at 4095 characters.
void Log::write(int level, int number, const char *text) {
    if (!enabled || logged || !text) return;
    logged = true;
    char line[4096];
    if (number) std::snprintf(line, sizeof line, "%4d %s", number, text);
    else std::snprintf(line, sizeof line, "%s", text);
    RfNotifyLogSink(level, line);
}

int messageBox(const char *text, const char *caption, uint32_t style) {
    return WnMessageBox(nullptr, text, caption, style | WN_MB_TASKMODAL);
}

}   // namespace rfbridge

using namespace rfbridge;

void RfNotifyLogSink(int level, const char *line) {
    // The hook is loaded once, so the one tested is the one called even if another thread replaces
    // it meanwhile.
    if (RcNotifyLogHook hook = logHook.load()) hook(level, line);
}

// Answers the previous hook, so a caller can put it back later.
RcNotifyLogHook RfNotifySetLogHook(RcNotifyLogHook hook) { return logHook.exchange(hook); }

// The application's own handler is asked first. Its answer is final unless it is 7, which lets the
// message go on to the default treatment by kind below.
RtInt32 RfNotifyCallback(RtEntity *session, RtNat32 kindWord, RtInt32 id, RtConstGString gtext, RtData *reply,
                         va_list args) {
    RcResourceGuard guard;
    const char *text = static_cast<const char *>(gtext);
    Context &c = context();
    RcApplication *app = RfApp();
    Log log;
    log.app = app;
    if (app) {
        log.enabled = app->GetMetrics(RC_METRIC_LOG) > 0;
        log.verbose = app->GetMetrics(RC_METRIC_VERBOSE_LOG) > 0;
        if (RcCallBackHandler *h = app->GetCallBackHandler()) {
            va_list copy;
            // The handler reads from a copy, because reading uses up an argument list and readArgs
            // still needs it afterwards.
            va_copy(copy, args);
            const int32_t answer = h->SessionNotifyHandler(session, kindWord, id, text, reply, copy);
            va_end(copy);
            if (answer != 7) return answer;
        }
    } else {
        // Without an application there are no metrics to ask, and the presence of the environment
        // variable turns logging on.
        log.enabled = std::getenv("RI_KESTA_LOGGING") != nullptr;
    }
    // The kind is in the low 24 bits; the format-only flag is taken out so that such messages
    // reach the same case.
    const uint32_t kind = kindWord & 0xFFFFFFu & ~RI_MESSAGE_KIND_FORMAT_ONLY;
    const Args a = readArgs(id, kind, args);
    // These two ids are only logged, whatever their kind.
    if (id == 14 || id == 54) {
        log.write(6, id, text);
        return 0;
    }
    switch (kind) {
    case INFORMATION: {
        if (!text) return 0;
        if (id == 16) {
            const uint32_t status = (uint32_t)a.a[0];
            // The log level comes from the first status bit that matches, in this order. A status
            // of 0x20000012 lacks 0x08000000 but has 0x20000000 and gives level 4; with none of
            // the three bits it is level 2.
            const int level = (status & 0x08000000u) ? 3 : (status & 0x20000000u) ? 4 : (status & 0x40000000u) ? 5 : 2;
            log.write(level, 0, text);
            return 0;
        }
        log.write(id == 3 ? 3 : id == 4 ? 4 : id == 5 ? 5 : 1, id, text);
        return 0;
    }
    case ENTITY_EVENT:
        // entityEvent uses the application without testing it, so the test has to be here.
        if (!app) return RI_REPLY_NOT_HANDLED;
        return entityEvent(app, log, id, text, a, reply);
    case WARNING:
    case ERROR: {
        if (!text) return 0;
        showNotice(c, kind == WARNING ? 8032 : 8033, text);
        log.write(kind == WARNING ? 7 : 8, id, text);
        return 0;
    }
    case YES_NO: {
        int r = messageBox(text, catalogueText(8034).c_str(), MB_TOPMOST | WN_MB_ICONQUESTION | WN_MB_YESNO);
        return r == WN_IDYES ? RI_REPLY_YES : r == WN_IDNO ? RI_REPLY_NO : RI_REPLY_NOT_HANDLED;
    }
    case YES_NO_CANCEL: {
        int r = messageBox(text, catalogueText(8035).c_str(), MB_TOPMOST | WN_MB_ICONQUESTION | WN_MB_YESNOCANCEL);
        return r == WN_IDYES ? RI_REPLY_YES : r == WN_IDNO ? RI_REPLY_NO : r == WN_IDCANCEL ? RI_REPLY_CANCEL
                                                                                            : RI_REPLY_NOT_HANDLED;
    }
    case FILE_PROMPT: return filePrompt(c, text, a, reply);
    case TEXT_PROMPT: return stringPrompt(c, text, a, reply);
    case INTERRUPT_QUERY:
        if (!app || id != 501) return 0;
        // When rendering does not run in the caller and the renderer is idle, no interrupt is
        // reported, so a flag left by an earlier render does not stop other work.
        if (app->GetMetrics(RC_METRIC_RENDER_IN_CALLER) == 0 && !app->IsRendererBusy()) return 0;
        return app->IsRendererInterrupted() ? RI_REPLY_INTERRUPT : 0;
    case PROGRESS: return progressEvent(c, app, log, id, text, a);
    default: return RI_REPLY_NOT_HANDLED;
    }
}

// ------------------------------------------------------- RcProgressStatus

namespace {
constexpr RtStatus UNSUPPORTED = 0x20000012;
}

// Type 0 keeps release() from treating this display as a progress bar to be freed.
int RcProgressStatus::GetType() { return 0; }
RtStatus RcProgressStatus::Start(WcWnd *, int) { return 0; }
// The status bar outlives the operation, so ending only sets it back to 0.
RtStatus RcProgressStatus::End() { return RfApp() ? RfApp()->ProgressBarSet(0.0) : UNSUPPORTED; }
RtStatus RcProgressStatus::SetContext(const char *text) {
    return RfApp() ? RfApp()->ProgressBarSetText(text, 1) : UNSUPPORTED;
}
RtStatus RcProgressStatus::SetMessage(const char *text) {
    return RfApp() ? RfApp()->ProgressBarSetText(text, 0) : UNSUPPORTED;
}
RtStatus RcProgressStatus::SetValue(double percent) { return RfApp() ? RfApp()->ProgressBarSet(percent) : UNSUPPORTED; }
// There is no cancel button here, so disabling it succeeds and enabling it is not supported.
RtStatus RcProgressStatus::DisableCancel(int flag) { return flag ? 0 : UNSUPPORTED; }
RtStatus RcProgressStatus::CenterWindow() { return UNSUPPORTED; }
