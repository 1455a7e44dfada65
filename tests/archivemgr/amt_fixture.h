// The archive manager and the library browser made through their wrappers
// in a host window, on the kit's kernel with a current session; a scripted
// user answers the file dialogs and the desktop-open requests are recorded.
#ifndef QUARN_TESTS_ARCHIVEMGR_AMT_FIXTURE_H
#define QUARN_TESTS_ARCHIVEMGR_AMT_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fw/fw_app_fixture.h"
#include "fw/fw_recorder.h"
#include "quarn/risesman.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rftoolbar.h"
#include "quarnfw/rwarchive.h"
#include "quarnfw/rwwidgets.h"
#include "quarnwin.h"

namespace amtfix {

// The scripted user of the file dialogs: types the file (cancels when it is
// empty), says yes to questions, and records what the dialogs showed.
struct FileUser {
    std::string file;
    int dialogs = 0;
    // These three lists grow together, one entry per dialog, so the same index in each describes
    // the same dialog.
    std::vector<int> kinds;
    std::vector<std::string> defExts;
    std::vector<std::string> titles;
};

// Runs for each step of a dialog, not once per dialog. Prompts are handled before the file name is
// looked at, so a question gets a yes even when file is empty.
inline void fileAnswer(const WnCommonDialogAsk *ask, WnCommonDialogAnswer *answer, void *context) {
    auto *user = static_cast<FileUser *>(context);
    // Only the first call of a dialog records it; counting later calls too would inflate dialogs.
    if (ask->call == 0) {
        ++user->dialogs;
        user->kinds.push_back(ask->kind);
        user->defExts.push_back(ask->defExt ? ask->defExt : "");
        user->titles.push_back(ask->title ? ask->title : "");
    }
    if (ask->prompt != WN_CDLG_PROMPT_NONE) {
        answer->action = WN_CDLG_YES;
        return;
    }
    if (user->file.empty()) {
        answer->action = WN_CDLG_CANCEL;
        return;
    }
    answer->action = WN_CDLG_OK;
    // The answer borrows the string's buffer, so file must not change while a dialog is still
    // using it.
    answer->files = user->file.c_str();
}

// A null target is recorded as an empty string, so every request leaves one entry in the vector.
inline int shellOpen(const char *target, void *context) {
    static_cast<std::vector<std::string> *>(context)->push_back(target ? target : "");
    return 1;
}

// The names of the entities the session manager announced as destroyed,
// recorded on the way to the application's own notification callback.
struct DestroyLog {
    // Holds the callback that the session had before recordingNotify took its place; TearDown puts
    // it back.
    RtNotifyCallback forward = nullptr;
    std::vector<std::string> names;
};
// The notification signature carries no context pointer, so the callback finds its log here. It is
// null outside a running fixture, and the callback then answers 0.
inline DestroyLog *destroyLog = nullptr;

inline RtInt32 recordingNotify(RtEntity *session, RtNat32 kind, RtInt32 id, RtConstGString text, RtData *reply,
                               va_list arguments) {
    DestroyLog *log = destroyLog;
    // The kind is compared by its low 24 bits with the format-only flag cleared, so 0x05000001
    // counts as 1 just as a plain 1 does.
    if (log && id == 102 && (kind & 0xFFFFFFu & ~RI_MESSAGE_KIND_FORMAT_ONLY) == 1) {
        // Reading an argument advances the list, so the name is taken from a copy and the
        // forwarded callback still starts at the first argument.
        va_list copy;
        va_copy(copy, arguments);
        const char *name = va_arg(copy, const char *);
        log->names.push_back(name ? name : "");
        va_end(copy);
    }
    return log && log->forward ? log->forward(session, kind, id, text, reply, arguments) : 0;
}

class Fixture : public FwApplication {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(FwApplication::SetUp());
        RcApplication *app = RfApp();
        app->RegisterObject(RC_KIND_WIDGET, 78, RfCreateArchiveManager, "Archive Manager");
        app->RegisterObject(RC_KIND_WIDGET, 64, RfCreateLibrary, "Library");
        startFolder = std::filesystem::current_path();
        // mkdtemp fills in the X characters in place, so the pattern has to be a writable array
        // and not a string literal.
        char pattern[] = "/tmp/archivemgrXXXXXX";
        const char *made = mkdtemp(pattern);
        ASSERT_NE(made, nullptr);
        folder = made;
        session = RiEntityCreateSession((RtConstGString) "Archives", nullptr);
        ASSERT_NE(session, nullptr);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSessionSet(session)));
        RtData notify{};
        ASSERT_EQ(RiEntityGetVariable(session, 0xC08014u, &notify), 0u);
        // The old callback is saved and the log published before the new callback is installed, so
        // a notification arriving right after the switch already finds both.
        destroyed.forward = (RtNotifyCallback)notify.u.func;
        destroyLog = &destroyed;
        notify.type = RI_TYPE_FUNC;
        notify.u.func = (RtFunc)recordingNotify;
        ASSERT_EQ(RiEntitySetVariable(session, 0xC08014u, &notify), 0u);
        WnTestSetCommonDialogScript(fileAnswer, &user);
        WnTestSetShellOpenHook(shellOpen, &opened);
        ASSERT_TRUE(host.CreateEx(0, nullptr, "host", WN_WS_OVERLAPPEDWINDOW | WN_WS_VISIBLE, 0, 0, 640, 480, nullptr,
                                  0));
    }
    // Runs even when SetUp stopped early, hence the checks on session. Widgets go first, while
    // their host window and the session still exist, and the pump serves what their destruction
    // posted.
    void TearDown() override {
        widgets.clear();
        pump();
        host.DestroyWindow();
        WnTestSetCommonDialogScript(nullptr, nullptr);
        WnTestSetShellOpenHook(nullptr, nullptr);
        if (session) {
            RtData notify{};
            notify.type = RI_TYPE_FUNC;
            // The original callback returns before the session is destroyed, so the entities that
            // die with it are not added to the log.
            notify.u.func = (RtFunc)destroyed.forward;
            RiEntitySetVariable(session, 0xC08014u, &notify);
        }
        destroyLog = nullptr;
        if (session) RiEntityDestroy(session);
        FwApplication::TearDown();
        std::error_code error;
        // The working directory is moved back out before the temporary folder is removed. The
        // error_code overloads report failure without throwing, so cleanup runs to its end.
        std::filesystem::current_path(startFolder, error);
        std::filesystem::remove_all(folder, error);
    }

    template <class W>
    W *open() {
        auto *w = new W;
        // The fixture owns the widget from here on, even if Create fails; the returned pointer is
        // borrowed and lasts until TearDown clears the list.
        widgets.emplace_back(w);
        EXPECT_EQ(w->Create(&host, "archives", 0x261), 0u);
        w->SetActive(1, 0);
        if (WcWnd *window = w->GetWindow()) window->MoveWindow(0, 0, 600, 400, true);
        pump();
        return w;
    }
    // Dispatches until the queue is empty and never waits, so messages posted by the handlers
    // along the way are served as well.
    static void pump() {
        WnMessage m;
        while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) {
            WnTranslateMessage(&m);
            WnDispatchMessage(&m);
        }
    }

    // Null stands for a null entity, a failed read and an empty variable alike. The value's type
    // is not checked, so id must name a variable that holds an entity.
    static RtEntity *entityVar(RtEntity *e, RtNat32 id) {
        RtData v{};
        if (!e || RiEntityGetVariable(e, id, &v) != 0) return nullptr;
        return static_cast<RtEntity *>(v.u.ptr);
    }
    static std::string nameOf(RtEntity *e) {
        RtData v{};
        if (!e || RiEntityGetVariable(e, 0x8001u, &v) != 0 || !v.u.str) return std::string();
        std::string text(static_cast<const char *>(v.u.str));
        // The string read from the variable is the caller's to release, so it is copied into text
        // first.
        RiGStringDestroy(v.u.str);
        return text;
    }
    static std::vector<RtEntity *> children(RtEntity *e) {
        std::vector<RtEntity *> out;
        RtEntityRef *list = nullptr;
        if (e && RiEntityGetChildren(e, RI_ENTITY_MASK_ALL, 0, &list) > 0)
            for (RtEntityRef *n = list; n; n = n->next) out.push_back(n->entity);
        // Only the reference list is freed; the returned pointers do not keep the entities alive.
        // A null entity gives an empty vector.
        if (list) RiEntityRefDestroy(list);
        return out;
    }
    // Looks at direct children only and answers the first match, so later children of the same
    // name are not reached.
    static RtEntity *childNamed(RtEntity *e, const std::string &name) {
        for (RtEntity *c : children(e))
            if (nameOf(c) == name) return c;
        return nullptr;
    }
    // The names of the tree below e, depth first, each with its depth.
    static std::vector<std::string> treeOf(RtEntity *e, int depth = 0) {
        std::vector<std::string> out;
        for (RtEntity *c : children(e)) {
            // One leading space per level: a child "A" that holds "B" gives "A" and then " B".
            out.push_back(std::string(depth, ' ') + nameOf(c));
            for (const std::string &s : treeOf(c, depth + 1)) out.push_back(s);
        }
        return out;
    }
    static RtNat32 flagsOf(RtEntity *e, RtNat32 id) {
        RtData v{};
        // A failed read also answers 0, so a test cannot tell it from flags that are all clear.
        if (!e || RiEntityGetVariable(e, id, &v) != 0) return 0;
        return v.u.n32;
    }
    // A bare entity as a one-entity reference list message to the window.
    static void sendEntity(RcBaseWindow *w, uint32_t id, RtEntity *e, RtMessageValue b = 0) {
        RfSendEntityMsgToWindow(w->GetWindow(), id, nullptr, e, b, 0, 0);
        // Served at once, so whatever the window posted in response is done before the test looks
        // at the result.
        pump();
    }
    std::string path(const std::string &file) const { return folder + "/" + file; }

    FwUpdateRecorder host;
    std::vector<std::unique_ptr<RcBaseWindow>> widgets;
    RtEntity *session = nullptr;
    std::string folder;
    std::filesystem::path startFolder;
    // The dialog script and the shell hook keep the addresses of user and opened, so TearDown
    // unhooks both before these members go.
    FileUser user;
    std::vector<std::string> opened;
    DestroyLog destroyed;
    // Names pile up over the whole test, so this answers whether an entity of exactly that name
    // was announced at any time since SetUp.
    bool wasDestroyed(const std::string &name) const {
        for (const std::string &n : destroyed.names)
            if (n == name) return true;
        return false;
    }
};

}   // namespace amtfix

#endif
