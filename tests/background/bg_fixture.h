// The background editor made through its wrapper inside a host window that
// records the update messages sent up, on the kit's kernel with the
// editor's kind and the shader editor's kinds registered; a scripted user
// for file requests and an application callback that answers colours.
#ifndef QUARN_TESTS_BACKGROUND_BG_FIXTURE_H
#define QUARN_TESTS_BACKGROUND_BG_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fw/fw_app_fixture.h"
#include "fw/fw_recorder.h"
#include "fw/shdr_kinds.h"
#include "quarn/risesman.h"
#include "quarnfw/rfcallback.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfwinhelp.h"
#include "quarnfw/rwbackground.h"
#include "quarnfw/rwwidgets.h"

namespace bgfix {

constexpr RtNat32 VAR_SHADER = 0x1308002u;
constexpr RtNat32 ACTION_SET = 0x8009u, ACTION_QUERY = 10u, QUERY_VALUE = 0x170002u;

// What the scripted user does with a file request.
struct FileUser {
    int action = WN_CDLG_CANCEL;
    std::string file;
    int asked = 0;
};

inline void fileUserScript(const WnCommonDialogAsk *ask, WnCommonDialogAnswer *answer, void *context) {
    auto *user = static_cast<FileUser *>(context);
    if (ask->call == 0) ++user->asked;
    answer->action = user->action;
    answer->files = user->file.empty() ? nullptr : user->file.c_str();
}

// The application's callback handler: answers colour requests with the
// colour set here (a failure when refuse is set), and shows the session
// manager's file requests (notification kind 6: the name and the filter) as
// an open-file dialog that the scripted user answers. It takes the file
// requests before the notification bridge, which reads a third text (a
// default extension) that the session manager's request does not pass.
class AppHandler : public RcCallBackHandler {
public:
    double colour[3] = {0.0, 0.0, 0.0};
    int refuse = 0;
    int asked = 0;
    int files = 0;
    char answer[1024] = {};
    RtStatus SelectColour(WcWnd *, const double *, double out[3]) override {
        ++asked;
        if (refuse) return 2;
        for (int i = 0; i < 3; ++i) out[i] = colour[i];
        return 0;
    }
    int32_t SessionNotifyHandler(RtEntity *, uint32_t kind, int32_t, const char *, RtData *reply,
                                 va_list args) override {
        if ((kind & 0xFFFFFFu) != 6) return 7;
        ++files;
        va_list copy;
        va_copy(copy, args);
        const char *initial = (const char *)va_arg(copy, const void *);
        va_end(copy);
        std::snprintf(answer, sizeof answer, "%s", initial ? initial : "");
        char filter[] = "All Files (*.*)\0*.*\0";
        WnOpenFileName ofn{};
        ofn.structSize = sizeof ofn;
        ofn.filter = filter;
        ofn.filterIndex = 1;
        ofn.file = answer;
        ofn.maxFile = sizeof answer;
        ofn.flags = WN_OFN_HIDEREADONLY | WN_OFN_PATHMUSTEXIST | WN_OFN_FILEMUSTEXIST;
        const bool chosen = WnGetOpenFileName(&ofn) != 0;
        if (reply) {
            reply->type = RI_TYPE_STRING;
            reply->u.str = answer;
        }
        return chosen ? RI_REPLY_VALUE : RI_REPLY_NOT_HANDLED;
    }
};

class Fixture : public FwApplication {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(FwApplication::SetUp());
        RegisterShaderEditorKinds();
        RcApplication *app = RfApp();
        ASSERT_FALSE(RI_STATUS_FAILED(app->RegisterObject(RC_KIND_WIDGET, 70, RfCreateBackgroundEditor,
                                                          "Background Editor")));
        ASSERT_FALSE(RI_STATUS_FAILED(app->SetMetrics(RC_METRIC_RENDER_IN_CALLER, 1)));
        app->SetCallBackHandler(&handler);
        WnTestSetCommonDialogScript(fileUserScript, &user);
        WnTestCommonDialogClear();
        ASSERT_TRUE(host.CreateEx(0, nullptr, "host", WN_WS_OVERLAPPEDWINDOW | WN_WS_VISIBLE, 0, 0, 640, 480, nullptr,
                                  0));
        // A file dialog may move the working directory into the folder it
        // showed: the program's own is put back before the folder goes.
        startFolder = std::filesystem::current_path();
        char pattern[] = "/tmp/bgtestXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        widgets.clear();
        pump();
        host.DestroyWindow();
        for (RtEntity *e : entities) RiEntityDestroy(e);
        entities.clear();
        WnTestSetCommonDialogScript(nullptr, nullptr);
        if (RfApp()) RfApp()->SetCallBackHandler(nullptr);
        FwApplication::TearDown();
        std::error_code ignored;
        std::filesystem::current_path(startFolder, ignored);
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }

    // An editor made in the host through its wrapper, active and sized.
    RcWidgetBackgroundEditor *open(uint64_t style = 0x261) {
        auto *w = new RcWidgetBackgroundEditor;
        widgets.emplace_back(w);
        EXPECT_EQ(w->Create(&host, "background", style), 0u);
        w->SetActive(1, 0);
        if (WcWnd *window = w->GetWindow()) window->MoveWindow(0, 0, 600, 400, true);
        pump();
        return w;
    }
    // The editor's window closed, as a host closes an editor.
    void close(RcWidgetBackgroundEditor *w) {
        for (auto it = widgets.begin(); it != widgets.end(); ++it)
            if (it->get() == w) {
                widgets.erase(it);
                break;
            }
        pump();
    }
    static RcBackGroundEditor *editorOf(RcBaseWindow *w) {
        return w ? dynamic_cast<RcBackGroundEditor *>(w->GetWindow()) : nullptr;
    }
    static void pump() {
        WnMessage m;
        while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) {
            WnTranslateMessage(&m);
            WnDispatchMessage(&m);
        }
    }
    RtEntity *keep(RtEntity *e) {
        EXPECT_NE(e, nullptr);
        if (e) entities.push_back(e);
        return e;
    }
    // A background entity of the shader-table index, kept by the test.
    RtEntity *background(RtNat32 index) {
        return keep(RiEntityCreateBackground((RtConstGString) "Background", (void *)(uintptr_t)index));
    }
    // A scene holding a background of the index (none for 0).
    RtEntity *scene(RtNat32 index) {
        RtEntity *s = keep(RiEntityCreateScene((RtConstGString) "Scene"));
        if (s && index) {
            RtEntity *b = RiEntityCreateBackground((RtConstGString) "Background", (void *)(uintptr_t)index);
            EXPECT_NE(b, nullptr);
            EXPECT_FALSE(RI_STATUS_FAILED(RiEntitySetEntity(s, b, nullptr, 0x30000)));
        }
        return s;
    }
    // The scene's first background child.
    static RtEntity *backgroundOf(RtEntity *scene) {
        const RtInt32 type = 19;
        RtEntityRef *list = nullptr;
        RiEntityGetChildren(scene, RiEntityMaskOperation(RI_ENTITY_MASK_ALL, 1, 1, &type), 0, &list);
        RtEntity *found = list ? list->entity : nullptr;
        if (list) RiEntityRefDestroy(list);
        return found;
    }
    static RtNat32 shaderIndex(RtEntity *background) {
        RtData v{};
        EXPECT_EQ(RiEntityGetVariable(background, VAR_SHADER, &v), 0u);
        return v.u.n32;
    }
    static RtData argument(RtEntity *e, RtNat32 index) {
        RtData v{};
        EXPECT_FALSE(RI_STATUS_FAILED(RiEntityAction(e, ACTION_QUERY, index, QUERY_VALUE, &v))) << index;
        return v;
    }
    static std::string fileNameOf(RtEntity *e, RtNat32 index) {
        const RtData v = argument(e, index);
        return v.type == RI_TYPE_STRING && v.u.str ? v.u.str : "";
    }
    static RtStatus setArgument(RtEntity *e, RtNat32 index, RtData value) {
        return RiEntityAction(e, ACTION_SET, index, &value);
    }
    static RtData colourValue(double r, double g, double b) {
        RtData v{};
        v.type = RI_TYPE_COLOUR;
        v.u.dv[0] = r;
        v.u.dv[1] = g;
        v.u.dv[2] = b;
        return v;
    }
    static RtData textValue(const std::string &text) {
        RtData v{};
        v.type = RI_TYPE_STRING;
        v.u.str = const_cast<char *>(text.c_str());
        return v;
    }
    static WcWnd *control(RcBaseWindow *w, int id) { return w->GetWindow() ? w->GetWindow()->GetDlgItem(id) : nullptr; }
    static bool checked(RcBaseWindow *w, int id) {
        return WnIsDlgButtonChecked(w->GetWindow()->GetSafeHwnd(), id) == WN_BST_CHECKED;
    }
    static void click(RcBaseWindow *w, int id) {
        WcWnd *c = control(w, id);
        ASSERT_NE(c, nullptr);
        c->SendMessage(WN_BM_CLICK, 0, 0);
        pump();
    }
    // Runs a shell command; its exit status.
    static int run(const std::string &command) { return std::system(command.c_str()); }
    std::string path(const char *name) const { return folder + "/" + name; }

    FwUpdateRecorder host;
    std::vector<std::unique_ptr<RcBaseWindow>> widgets;
    std::vector<RtEntity *> entities;
    FileUser user;
    AppHandler handler;
    std::string folder;
    std::filesystem::path startFolder;
};

}   // namespace bgfix

#endif
