// The render-to-file panels on the kit's session: a host window, the
// panels' kinds registered, renders in the calling thread, and helpers to
// read a session view's output settings and to run external checkers.
#ifndef QUARN_TESTS_RENDERTOFILE_RTF_FIXTURE_H
#define QUARN_TESTS_RENDERTOFILE_RTF_FIXTURE_H

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include "app/app_fixture.h"
#include "quarn/ridriver.h"
#include "quarn/riqtvr.h"
#include "quarn/risystem.h"
#include "quarnfw/rwrendertofile.h"
#include "quarnfw/rwwidgets.h"

namespace rtffix {

constexpr RtNat32 VIEW_DRIVER = 0xB08017u, VIEW_TARGET = 0xB08018u, VIEW_METHOD = 0xB08014u,
                  VIEW_WIDTH = 0xB08015u, VIEW_HEIGHT = 0xB08016u;

// A view's driver, target, method and size.
struct Output {
    // Compared by address and not owned: two outputs are equal only if they name the very same
    // driver and target.
    void *driver, *target;
    RtNat32 method, width, height;
    bool operator==(const Output &o) const {
        return driver == o.driver && target == o.target && method == o.method && width == o.width &&
               height == o.height;
    }
};

// A variable that cannot be read leaves its field null or zero, the same as one that holds zero.
// The shared d is copied only after a successful read, so a failed one cannot pass on the value of
// the variable before it.
inline Output outputOf(RtEntity *view) {
    Output o{};
    RtData d{};
    if (RiEntityGetVariable(view, VIEW_DRIVER, &d) == RI_OK) o.driver = d.u.ptr;
    if (RiEntityGetVariable(view, VIEW_TARGET, &d) == RI_OK) o.target = d.u.ptr;
    if (RiEntityGetVariable(view, VIEW_METHOD, &d) == RI_OK) o.method = d.u.n32;
    if (RiEntityGetVariable(view, VIEW_WIDTH, &d) == RI_OK) o.width = d.u.n32;
    if (RiEntityGetVariable(view, VIEW_HEIGHT, &d) == RI_OK) o.height = d.u.n32;
    return o;
}

// Captures standard output only; a command whose errors matter has to redirect them with 2>&1. An
// empty result means success without output, or that the pipe could not be opened.
inline std::string run(const std::string &command) {
    std::string out;
    if (FILE *p = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, p)) out += buffer;
        const int rc = pclose(p);
        // The number is the raw wait status from pclose, not the exit code: on Linux a command
        // that exits with 1 adds [exit 256].
        if (rc != 0) out += "[exit " + std::to_string(rc) + "]";
    }
    return out;
}

// Gives an empty string for a file that cannot be opened as well as for an empty one. Binary mode
// and the explicit length keep zero bytes intact.
inline std::string readAll(const std::string &path) {
    std::string s;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) s.append(buffer, n);
        std::fclose(f);
    }
    return s;
}

inline void writeAll(const std::string &path, const std::string &text) {
    // Replaces what the file held before; a path that cannot be opened is passed over without a
    // report.
    if (FILE *f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
}

class Fixture : public AppTest {
protected:
    void SetUp() override {
        // A fatal failure in the base leaves only the base's SetUp; the wrapper ends this one too,
        // before it uses the application.
        ASSERT_NO_FATAL_FAILURE(AppTest::SetUp());
        RfApp()->RegisterObject(RC_KIND_WIDGET, RC_KIND_FILE_RENDER_OPTIONS, RfCreateFileRenderOptions,
                                "File Render Options");
        // Has to be set before a test starts a render, so that the work is done on the test's own
        // thread.
        ASSERT_FALSE(RI_STATUS_FAILED(RfApp()->SetMetrics(RC_METRIC_RENDER_IN_CALLER, 1)));
        ASSERT_TRUE(host.CreateEx(0, nullptr, "host", WN_WS_OVERLAPPEDWINDOW | WN_WS_VISIBLE, 0, 0, 640, 480, nullptr,
                                  0));
        RcExSession *session = makeSceneSession("render to file");
        ASSERT_NE(session, nullptr);
        RtData d{};
        // Looks the view up in the current session, so makeSceneSession has to come first. The
        // fixture keeps the pointer without destroying the view itself.
        ASSERT_EQ(RiEntityGetVariable(RiSessionGet(), 0xC0880Bu, &d), 0u);
        view = static_cast<RtEntity *>(d.u.ptr);
        ASSERT_NE(view, nullptr);
        dir = ::testing::TempDir();
    }
    void TearDown() override {
        // Clears the script so that dialog answers set by one test do not reach the next.
        WnTestSetCommonDialogScript(nullptr, nullptr);
        host.DestroyWindow();
        AppTest::TearDown();
    }
    static void pump() {
        WnMessage m;
        // Takes messages until the queue is empty and never waits for new ones.
        while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) {
            WnTranslateMessage(&m);
            WnDispatchMessage(&m);
        }
    }
    static WnWindow item(WcWnd *dialog, int id) { return WnGetDlgItem(dialog->m_hWnd, id); }
    static void click(WcWnd *dialog, int id) {
        WnSendMessage(dialog->m_hWnd, WN_WM_COMMAND, (WnWParam)((uint32_t)id | (WN_BN_CLICKED << 16)),
                      (WnLParam)item(dialog, id));
    }
    static void select(WcWnd *dialog, int id, int index) {
        // Setting the selection by message does not notify the dialog, so the change notice is
        // sent by hand, after the selection, for the handler to read the new position.
        WnSendMessage(item(dialog, id), WN_CB_SETCURSEL, (WnWParam)index, 0);
        WnSendMessage(dialog->m_hWnd, WN_WM_COMMAND, (WnWParam)((uint32_t)id | (WN_CBN_SELCHANGE << 16)),
                      (WnLParam)item(dialog, id));
    }
    static std::string text(WcWnd *dialog, int id) {
        // Starts empty, and text beyond 1023 characters is cut off.
        char buffer[1024] = "";
        WnGetWindowText(item(dialog, id), buffer, (int)sizeof buffer);
        return buffer;
    }
    // Types text into an edit and moves the focus away.
    static void type(WcWnd *dialog, int id, const char *value) {
        // The text goes in first so that whatever handles the loss of focus reads the new value.
        // The message is sent directly; the real focus does not move.
        WnSetWindowText(item(dialog, id), value);
        WnSendMessage(item(dialog, id), WN_WM_KILLFOCUS, 0, 0);
    }

    WcWnd host;
    RtEntity *view = nullptr;
    std::string dir;
};

} // namespace rtffix

#endif
