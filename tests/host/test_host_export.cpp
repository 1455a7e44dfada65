// The host's image export: the four exports of a view into TIFF, Targa, BMP
// and JPEG files chosen in a scripted save dialog, read back by outside
// tools and set beside the in-memory image driver's picture; and the modal
// export window, closed by its button, its title bar or a quit, reopening
// where it was moved, and serving host calls made while it is open.
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DerivedClasses/rcexmvapp.h"
#include "DerivedClasses/rcexmvexport.h"
#include "DerivedClasses/rcexmvsession.h"
#include "DerivedClasses/rcexmvsessionview.h"
#include "host_fixture.h"
#include "picture_compare.h"
#include "quarn/ridriver.h"
#include "quarn/riimage.h"
#include "quarn/ripoly.h"
#include "quarn/riview.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rwwidgets.h"
#include "quarnwincls.h"

namespace {

constexpr int HEXP_W = 96, HEXP_H = 72;
constexpr const char *HEXP_TITLE = "Marvane: Export Image to File";

// ------------------------------------------------------------ outside tools

struct HexpRun {
    int status = -1;
    std::string out;
};

// Runs a shell command; its standard output and error together.
HexpRun hexpRun(const std::string &command) {
    HexpRun r;
    FILE *p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) r.out.append(buffer, n);
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// Writes 0x00RRGGBB pixels as a binary PPM.
bool hexpWritePpm(const std::string &path, const std::vector<uint32_t> &px, int w, int h) {
    std::ofstream f(path, std::ios::binary);
    f << "P6\n" << w << " " << h << "\n255\n";
    for (uint32_t p : px) {
        const char rgb[3] = {(char)(p >> 16), (char)(p >> 8), (char)p};
        f.write(rgb, 3);
    }
    return (bool)f;
}

// ------------------------------------------------------------ scripted user

// What the save dialog asked, and what the user answers: a path (OK) or a
// cancel, and yes to a question on OK.
struct HexpDialog {
    std::string answerPath;   // empty: cancel
    int opened = 0;
    int prompts = 0;
    uint32_t flags = 0;
    std::string defExt;
    std::vector<std::string> names, patterns;
};
HexpDialog hexpDialog;

void hexpDialogScript(const WnCommonDialogAsk *ask, WnCommonDialogAnswer *answer, void *) {
    if (ask->prompt != WN_CDLG_PROMPT_NONE) {
        ++hexpDialog.prompts;
        answer->action = WN_CDLG_YES;
        return;
    }
    if (ask->call == 0) {
        ++hexpDialog.opened;
        hexpDialog.flags = ask->flags;
        hexpDialog.defExt = ask->defExt ? ask->defExt : "";
        hexpDialog.names.clear();
        hexpDialog.patterns.clear();
        for (int i = 0; i < ask->filterCount; ++i) {
            hexpDialog.names.push_back(ask->filterNames[i]);
            hexpDialog.patterns.push_back(ask->filterPatterns[i]);
        }
    }
    if (hexpDialog.answerPath.empty()) {
        answer->action = WN_CDLG_CANCEL;
        return;
    }
    answer->action = WN_CDLG_OK;
    answer->files = hexpDialog.answerPath.c_str();
}

// ------------------------------------------------------------ timer steps

// Steps run one by one from a test-clock timer while the export window's
// loop runs (a timer fires only when the loop waits).
std::vector<std::function<void()>> hexpSteps;
size_t hexpNextStep = 0;
uintptr_t hexpTimer = 0;

void hexpTimerProc(WnWindow, uint32_t, uintptr_t, uint32_t) {
    if (hexpNextStep >= hexpSteps.size()) {
        WnKillTimer(nullptr, hexpTimer);
        return;
    }
    const size_t step = hexpNextStep++;
    // The next step is due as soon as the loop waits again.
    WnTestAdvanceClock(20);
    hexpSteps[step]();
}

void hexpStartSteps(std::vector<std::function<void()>> steps) {
    hexpSteps = std::move(steps);
    hexpNextStep = 0;
    WnTestSetClock(1000);
    hexpTimer = WnSetTimer(nullptr, 0, 10, hexpTimerProc);
    WnTestAdvanceClock(20);
}

void hexpStopSteps() {
    if (hexpTimer) WnKillTimer(nullptr, hexpTimer);
    hexpTimer = 0;
    hexpSteps.clear();
    WnTestRealClock();
}

WnWindow hexpExportWindow() { return WnFindWindow(nullptr, HEXP_TITLE); }

int hexpFindClose(WnWindow w, WnLParam lParam) {
    char text[32] = {};
    WnGetWindowText(w, text, (int)sizeof text);
    if (std::strcmp(text, "Close") == 0) {
        *reinterpret_cast<WnWindow *>(lParam) = w;
        return 0;
    }
    return 1;
}

WnWindow hexpCloseButton(WnWindow frame) {
    WnWindow found = nullptr;
    WnEnumChildWindows(frame, hexpFindClose, (WnLParam)&found);
    return found;
}

// ------------------------------------------------------------ host set-up

WnResult hexpWindowProc(WnWindow window, uint32_t message, WnWParam wParam, WnLParam lParam) {
    if (message >= RA_MSG_RENDER_STARTED && message <= RA_MSG_STATUS_TEXT) return 0;
    if (message == WN_WM_ERASEBKGND) return 1;
    return WnDefWindowProc(window, message, wParam, lParam);
}

// A current host session "Export" holding a tilted box, and a visible host
// window of HEXP_W x HEXP_H with a view of the session looking at it; the
// view has taken the window's size (a render that draws nothing).
class HostExportTest : public HostTest {
protected:
    void SetUp() override {
        // The save dialog makes the chosen folder current (as the host's
        // dialogs do); the scratch folder goes after the test.
        std::error_code ignored;
        workingFolder = std::filesystem::current_path(ignored);
        ASSERT_NO_FATAL_FAILURE(HostTest::SetUp());
        WcString name;
        session = static_cast<RcExSession *>(RaCreateSession("Export", name, WcString("")));
        ASSERT_NE(session, nullptr);
        static bool registered = false;
        if (!registered) {
            WnWindowClass c{};
            c.proc = hexpWindowProc;
            c.className = "QuarnHostExportWindow";
            registered = WnRegisterClass(&c) != 0;
        }
        window = WnCreateWindow(0, "QuarnHostExportWindow", "host export", WN_WS_POPUP | WN_WS_VISIBLE, 0, 0, HEXP_W,
                                HEXP_H, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        RtPrim *box = hostMeshBox(-0.5, -0.5, -0.5, 0.5, 0.5, 0.5);
        ASSERT_NE(box, nullptr);
        material = RiEntityCreateMaterial((RtConstGString) "Export paint", nullptr);
        ASSERT_NE(material, nullptr);
        ASSERT_EQ(RiPrimitiveSetEntity(box, 3, material), 0u);
        RcExPrimTravTool(session, nullptr).AddPrimitives(RiPrimitiveReferenceAppend(nullptr, box));
        view = static_cast<RcExMVSessionView *>(RaCreateSessionView("Export", window));
        ASSERT_NE(view, nullptr);
        const double c = std::cos(0.5), s = std::sin(0.5);
        const double model[16] = {c, s * s, -s * c, 0, 0, c, s, 0, s, -s * c, c * c, 0, 0, 0, -4, 1};
        const double f = 1.0 / std::tan(20.0 * 3.14159265358979 / 180.0), n = 1, far = 20;
        const double projection[16] = {f * HEXP_H / HEXP_W, 0, 0, 0, 0, f, 0, 0, 0, 0, (far + n) / (n - far), -1,
                                       0, 0, 2 * far * n / (n - far), 0};
        ASSERT_EQ(RaSetView(window, model, projection), 0u);
        ASSERT_EQ(RaRender(window, 5), 0u);
        hexpDialog = HexpDialog{};
        WnTestSetCommonDialogScript(hexpDialogScript, nullptr);
        WnTestCommonDialogClear();
    }
    void TearDown() override {
        WnTestSetCommonDialogScript(nullptr, nullptr);
        hexpStopSteps();
        RaStopRendering();
        if (window) WnDestroyWindow(window);
        RaDestroySession("Export");
        if (material) RiEntityDestroy(material);
        std::error_code ignored;
        std::filesystem::current_path(workingFolder, ignored);
        HostTest::TearDown();
    }

    // The view rendered in the standard style through the in-memory image
    // driver, as 0x00RRGGBB.
    std::vector<uint32_t> imageDriverPicture() {
        std::vector<uint32_t> px;
        RtImage *target = RiImageCreate();
        EXPECT_NE(target, nullptr);
        if (!target) return px;
        RtEntity *other = RiEntityCreateSessionView((RtConstGString) "Image", session->GetRtEntity(),
                                                    (void *)(intptr_t)9, target, nullptr);
        EXPECT_NE(other, nullptr);
        if (other) {
            RtData v{};
            v.type = RI_TYPE_GENERICPTR;
            v.u.ptr = RiViewCopy((RtView)view->GetView());
            EXPECT_EQ(RiEntitySetVariable(other, 0xB0800Du, &v), 0u);
            v.u.ptr = view->GetStandardRenderStyle();
            EXPECT_EQ(RiEntitySetVariable(other, 0xB08411u, &v), 0u);
            for (RtNat32 id : {0xB08015u, 0xB08016u}) {
                RtData d{};
                d.type = RI_TYPE_NAT32;
                d.u.n32 = id == 0xB08015u ? HEXP_W : HEXP_H;
                EXPECT_EQ(RiEntitySetVariable(other, id, &d), 0u);
            }
            EXPECT_EQ(RiEntityAction(other, 0xB08001u, (RtNat32)1), 0u);
            px = piccmp::imagePixels(target, HEXP_W, HEXP_H);
            RiEntityDestroy(other);
        }
        RiImageDestroy(target);
        return px;
    }

    RcExSession *session = nullptr;
    RcExMVSessionView *view = nullptr;
    RtEntity *material = nullptr;
    WnWindow window = nullptr;
    std::filesystem::path workingFolder;
};

struct HexpFormat {
    const char *name;
    void (*exportView)(WnWindow);
    const char *extension;
    const char *magick;   // ImageMagick's name of the format
    bool lossless;
    const char *filterName;
};
const HexpFormat hexpFormats[] = {
    {"tiff", RaFileExportviewasimagetofileTifftif, "tif", "TIFF", true, "Tiff (*.tif)"},
    {"targa", RaFileExportviewasimagetofileTargatga, "tga", "TGA", true, "Targa (*.tga)"},
    {"bmp", RaFileExportviewasimagetofileMsbitmapbmp, "bmp", "BMP3", true, "Bitmap (*.bitmap)"},
    {"jpeg", RaFileExportviewasimagetofileJpegjpg, "jpg", "JPEG", false, "JPeg (*.jpg)"},
};

} // namespace

TEST_F(HostExportTest, EachFormatWritesTheViewAtItsSizeFromTheLastRender) {
    for (const char *driver : {"ridrvimg", "ridrvtif", "ridrvtga", "ridrvbmp", "ridrvjpg"})
        piccmp::setDriverGamma(driver, 1.0);
    // The window grows after the last render: the view keeps its size.
    ASSERT_NE(WnMoveWindow(window, 0, 0, HEXP_W + 30, HEXP_H + 20, 1), 0);
    const std::vector<uint32_t> expected = imageDriverPicture();
    ASSERT_EQ(expected.size(), (size_t)HEXP_W * HEXP_H);
    // Not an empty picture: the box stands before the background.
    ASSERT_NE(expected[0], expected[(HEXP_H / 2) * HEXP_W + HEXP_W / 2]);
    const std::string reference = path("reference.ppm");
    ASSERT_TRUE(hexpWritePpm(reference, expected, HEXP_W, HEXP_H));

    for (const HexpFormat &format : hexpFormats) {
        SCOPED_TRACE(format.name);
        // A name typed without extension takes the format's.
        const std::string file = path(std::string("view.") + format.extension);
        hexpDialog.answerPath = path("view");
        format.exportView(window);
        EXPECT_EQ(hexpDialog.opened, 1);
        hexpDialog.opened = 0;
        EXPECT_EQ(hexpDialog.defExt, format.extension);
        EXPECT_EQ(hexpDialog.names, (std::vector<std::string>{format.filterName, "All Files (*.*)"}));
        EXPECT_EQ(hexpDialog.patterns, (std::vector<std::string>{std::string("*.") + format.extension, "*.*"}));
        // A new file can be chosen; an existing one needs the user's yes.
        EXPECT_EQ(hexpDialog.flags & WN_OFN_FILEMUSTEXIST, 0u);
        EXPECT_EQ(hexpDialog.flags & (WN_OFN_OVERWRITEPROMPT | WN_OFN_HIDEREADONLY | WN_OFN_PATHMUSTEXIST),
                  WN_OFN_OVERWRITEPROMPT | WN_OFN_HIDEREADONLY | WN_OFN_PATHMUSTEXIST);
        ASSERT_TRUE(exists(file));
        EXPECT_FALSE(exists(file + ".LCK"));

        const HexpRun id = hexpRun("identify -format '%m %w %h' '" + file + "'");
        EXPECT_EQ(id.status, 0) << id.out;
        EXPECT_EQ(id.out, std::string(format.magick) + " " + std::to_string(HEXP_W) + " " + std::to_string(HEXP_H));
        if (std::strcmp(format.magick, "TIFF") == 0) {
            const HexpRun info = hexpRun("tiffinfo '" + file + "'");
            EXPECT_EQ(info.status, 0) << info.out;
            EXPECT_NE(info.out.find("Image Width: 96 Image Length: 72"), std::string::npos) << info.out;
        }
        if (std::strcmp(format.magick, "JPEG") == 0) {
            const HexpRun decoded = hexpRun("djpeg -pnm '" + file + "' | head -c 9");
            EXPECT_EQ(decoded.out, "P6\n96 72\n") << decoded.out;
        }
        const HexpRun ae =
            hexpRun("compare -metric AE '" + file + "' -alpha off '" + reference + "' -alpha off null:");
        if (format.lossless) {
            EXPECT_EQ(ae.out, "0") << ae.out;
        } else {
            // Lossy: close to the picture, measured as root mean square.
            const HexpRun rmse = hexpRun("compare -metric RMSE '" + file + "' '" + reference + "' null:");
            const size_t open = rmse.out.find('(');
            ASSERT_NE(open, std::string::npos) << rmse.out;
            EXPECT_LT(std::atof(rmse.out.c_str() + open + 1), 0.05) << rmse.out;
        }
    }

    // An existing file is replaced after the user's yes.
    const std::string again = path("view.bmp");
    std::ofstream(again) << "old";
    hexpDialog.answerPath = again;
    RaFileExportviewasimagetofileMsbitmapbmp(window);
    EXPECT_EQ(hexpDialog.prompts, 1);
    EXPECT_EQ(hexpRun("compare -metric AE '" + again + "' -alpha off '" + reference + "' -alpha off null:").out, "0");
}

TEST_F(HostExportTest, CancelOrNoViewWritesNothing) {
    for (const HexpFormat &format : hexpFormats) {
        SCOPED_TRACE(format.name);
        hexpDialog.answerPath.clear();
        format.exportView(window);
        EXPECT_EQ(hexpDialog.opened, 1);
        hexpDialog.opened = 0;
        // A window without a view in the current session shows no dialog.
        WnWindow bare = WnCreateWindow(0, "QuarnHostExportWindow", "bare", WN_WS_POPUP, 0, 0, 20, 20, nullptr,
                                       nullptr, nullptr, nullptr);
        ASSERT_NE(bare, nullptr);
        hexpDialog.answerPath = path("bare");
        format.exportView(bare);
        format.exportView(nullptr);
        WnDestroyWindow(bare);
        EXPECT_EQ(hexpDialog.opened, 0);
    }
    std::error_code ignored;
    EXPECT_TRUE(std::filesystem::is_empty(folder, ignored));
    EXPECT_EQ(WnTestCommonDialogCount(), 4);
    // Neither does the export window open.
    HostWatchdog watchdog(60, "the export did not return");
    RaExportToFile(nullptr);
    EXPECT_EQ(hexpExportWindow(), nullptr);
}

TEST_F(HostExportTest, TheHelperTakesAGivenSizeAndRefusesOtherDevices) {
    hexpDialog.answerPath = path("small.bmp");
    EXPECT_EQ(RhExportViewToFile(view, RH_EXPORT_BMP, 40, 30), 2u);
    ASSERT_TRUE(exists(path("small.bmp")));
    EXPECT_EQ(hexpRun("identify -format '%w %h' '" + path("small.bmp") + "'").out, "40 30");
    // A device that takes no file (the in-memory image driver's, none at
    // all) shows no dialog; neither does a missing view.
    hexpDialog.opened = 0;
    hexpDialog.answerPath = path("other.bmp");
    for (int device : {0, 1, 9, 99}) EXPECT_EQ(RhExportViewToFile(view, device, 0, 0), 2u) << device;
    EXPECT_EQ(RhExportViewToFile(nullptr, RH_EXPORT_BMP, 0, 0), 2u);
    EXPECT_EQ(hexpDialog.opened, 0);
    EXPECT_FALSE(exists(path("other.bmp")));
    EXPECT_STREQ(RhExportDefaultExtension(9), "");
    EXPECT_STREQ(RhExportFilter(9), "");
}

namespace {

// What a timer step saw of the export window.
struct HexpSeen {
    WnWindow frame = nullptr;
    WnRect rect{};
    bool visible = false;
    bool ownedByHost = false;
    bool hasPanel = false;
    bool showsView = false;
    WnWindow close = nullptr;
};

} // namespace

TEST_F(HostExportTest, TheWindowEndsByItsButtonItsTitleBarOrAQuit) {
    enum { BY_BUTTON, BY_TITLE_BAR, BY_QUIT };
    for (int way : {BY_BUTTON, BY_TITLE_BAR, BY_QUIT}) {
        SCOPED_TRACE(way);
        HexpSeen seen;
        hexpStartSteps({[&] {
            seen.frame = hexpExportWindow();
            if (!seen.frame) return;
            WnGetWindowRect(seen.frame, &seen.rect);
            seen.visible = WnIsWindowVisible(seen.frame) != 0;
            seen.ownedByHost = WnGetWindow(seen.frame, WN_GW_OWNER) == window || WnGetParent(seen.frame) == window;
            seen.close = hexpCloseButton(seen.frame);
            // The frame holds the render-to-file panel, set to the view.
            RcApplication *app = RfApp();
            auto *frame = dynamic_cast<RcIcOptionsEdit_FrameWindow *>(
                app->FrameFromWinObject(WcWnd::FromHandlePermanent(seen.frame)));
            if (frame && frame->GetOptionsManager()) {
                RcWidgetRenderToFile *panel = frame->GetOptionsManager()->GetRenderToFile();
                seen.hasPanel = panel && panel->GetWindow() && panel->GetType() == 75;
                seen.showsView = frame->GetOptionsManager()->GetOptionsEntity() == view->GetRtSessionView() &&
                                 frame->GetExportSessionView() == view->GetRtSessionView();
            }
            if (way == BY_BUTTON && seen.close) {
                WnTestQtMouse(seen.close, 0, 5, 5, 1);
                WnTestQtMouse(seen.close, 1, 5, 5, 1);
            } else if (way == BY_TITLE_BAR) {
                WnTestQtClose(seen.frame);
            } else if (way == BY_QUIT) {
                WnPostQuitMessage(7);
            }
        }});
        {
            HostWatchdog watchdog(60, "the export did not return");
            RaExportToFile(window);
        }
        hexpStopSteps();
        ASSERT_NE(seen.frame, nullptr);
        EXPECT_TRUE(seen.visible);
        EXPECT_TRUE(seen.ownedByHost);
        EXPECT_NE(seen.close, nullptr);
        EXPECT_TRUE(seen.hasPanel);
        EXPECT_TRUE(seen.showsView);
        EXPECT_EQ(seen.rect.right - seen.rect.left, 300);
        EXPECT_EQ(seen.rect.bottom - seen.rect.top, 240);
        EXPECT_FALSE(WnIsWindow(seen.frame));
        EXPECT_EQ(hexpExportWindow(), nullptr);
        // A quit still reaches the host's own loop.
        WnMessage m{};
        bool quit = false;
        while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) {
            if (m.message == WN_WM_QUIT) {
                quit = true;
                EXPECT_EQ(m.wParam, (WnWParam)7);
            }
        }
        EXPECT_EQ(quit, way == BY_QUIT);
    }
}

TEST_F(HostExportTest, TheWindowReopensWhereItWasMovedWithItsSize) {
    HexpSeen first, second;
    hexpStartSteps({[&] {
        first.frame = hexpExportWindow();
        if (first.frame) {
            WnMoveWindow(first.frame, 37, 41, 300, 240, 1);
            WnPostMessage(first.frame, WN_WM_CLOSE, 0, 0);
        }
    }});
    {
        HostWatchdog watchdog(60, "the export did not return");
        RaExportToFile(window);
    }
    hexpStopSteps();
    ASSERT_NE(first.frame, nullptr);
    hexpStartSteps({[&] {
        second.frame = hexpExportWindow();
        if (second.frame) {
            WnGetWindowRect(second.frame, &second.rect);
            WnTestQtClose(second.frame);
        }
    }});
    {
        HostWatchdog watchdog(60, "the export did not return");
        RaExportToFile(window);
    }
    ASSERT_NE(second.frame, nullptr);
    EXPECT_EQ(second.rect.left, 37);
    EXPECT_EQ(second.rect.top, 41);
    EXPECT_EQ(second.rect.right, 337);
    EXPECT_EQ(second.rect.bottom, 281);
}

TEST_F(HostExportTest, HostCallsServedWhileTheWindowIsOpenAndANestedExportReturnsAtOnce) {
    for (const char *driver : {"ridrvimg", "ridrvbmp"}) piccmp::setDriverGamma(driver, 1.0);
    WnWindow frameSeen = nullptr, frameAfterNested = nullptr;
    bool nestedReturned = false;
    hexpDialog.answerPath = path("during.bmp");
    hexpStartSteps({[&] {
                        frameSeen = hexpExportWindow();
                        // Without its mend this call would open a second
                        // window and wait in it.
                        RaExportToFile(window);
                        nestedReturned = true;
                        frameAfterNested = hexpExportWindow();
                        RaFileExportviewasimagetofileMsbitmapbmp(window);
                    },
                    [&] {
                        if (frameSeen) WnTestQtClose(frameSeen);
                    }});
    {
        HostWatchdog watchdog(60, "the export did not return");
        RaExportToFile(window);
    }
    ASSERT_NE(frameSeen, nullptr);
    EXPECT_TRUE(nestedReturned);
    EXPECT_EQ(frameAfterNested, frameSeen);
    EXPECT_FALSE(WnIsWindow(frameSeen));
    ASSERT_TRUE(exists(path("during.bmp")));
    const std::vector<uint32_t> expected = imageDriverPicture();
    ASSERT_TRUE(hexpWritePpm(path("reference.ppm"), expected, HEXP_W, HEXP_H));
    EXPECT_EQ(hexpRun("compare -metric AE '" + path("during.bmp") + "' -alpha off '" + path("reference.ppm") +
                      "' -alpha off null:")
                  .out,
              "0");
}

// The window going without a close (with its owner, or with the library)
// ends the export too.
TEST_F(HostExportTest, TheWindowGoingWithItsOwnerOrTheLibraryEndsTheExport) {
    for (bool stopLibrary : {false, true}) {
        SCOPED_TRACE(stopLibrary ? "library stopped" : "host window destroyed");
        WnWindow frameSeen = nullptr;
        hexpStartSteps({[&] {
            frameSeen = hexpExportWindow();
            if (stopLibrary) {
                EXPECT_EQ(RaTerminateDLL(), 0u);
            } else {
                WnDestroyWindow(window);
                window = nullptr;
            }
        }});
        {
            HostWatchdog watchdog(60, "the export did not return");
            RaExportToFile(window);
        }
        hexpStopSteps();
        ASSERT_NE(frameSeen, nullptr);
        EXPECT_FALSE(WnIsWindow(frameSeen));
        if (!stopLibrary) {
            // A new host window and view for the second way.
            RaDestroySessionView("Export", nullptr);
            window = WnCreateWindow(0, "QuarnHostExportWindow", "host export", WN_WS_POPUP | WN_WS_VISIBLE, 0, 0,
                                    HEXP_W, HEXP_H, nullptr, nullptr, nullptr, nullptr);
            ASSERT_NE(window, nullptr);
            ASSERT_NE(RaCreateSessionView("Export", window), nullptr);
        }
    }
    // The kernel went with its entities; the fixture stops a running
    // library again.
    material = nullptr;
    ASSERT_EQ(RaInitialiseDLL(), 0u);
}
