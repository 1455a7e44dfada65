// Mouse actions: the illuminance at a clicked point shown on the status bar,
// and the 5 x 5 radiosity grid written to its text file (header and points
// as the formats give them, the grid kept on the device, a link planted at
// the file's name never followed) and opened for the user.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app_fixture.h"
#include "quarn/riimage.h"
#include "quarn/rilight.h"
#include "quarn/rishaddb.h"
#include "quarnfw/rcexapp.h"
#include "quarnfw/rcexmouse.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfcallback.h"
#include "quarnfw/rcexview.h"

namespace {

constexpr int MOUSE_SIZE = 64;

class MouseTestView : public RcExRenderView {
public:
    explicit MouseTestView(RtEntity *view) : entity(view) {}
    RtEntity *GetRtSessionView() override { return entity; }
    RtStatus Repaint() override { return 0; }
    RtStatus RedrawStandard() override { return 0; }
    RtStatus RedrawRefresh() override { return 0; }
    RtStatus RedrawAuto(int32_t) override { return 0; }
    RtStatus RedrawActive() override { return 0; }
    RtEntity *entity;
};

std::vector<std::string> mouseOpened;
int mouseRecordOpen(const char *target, void *) {
    mouseOpened.emplace_back(target);
    return 1;
}

// Keeps the pick options (their high 16 bits) of every pick notification.
class MousePickWatcher : public RcCallBackHandler {
public:
    int32_t SessionNotifyHandler(RtEntity *, uint32_t, int32_t id, const char *, RtData *, va_list args) override {
        if (id != 508) return 7;
        va_list copy;
        va_copy(copy, args);
        (void)va_arg(copy, RtEntity *);
        (void)va_arg(copy, RtInt32);
        (void)va_arg(copy, RtInt32);
        options.push_back(va_arg(copy, RtNat32));
        va_end(copy);
        return 7;
    }
    std::vector<RtNat32> options;
};

std::string mouseReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// What coreutils' printf makes of the format and arguments.
std::string mousePrintf(const std::string &format, const std::vector<std::string> &arguments) {
    std::string command = "/usr/bin/env printf '" + format + "'";
    for (const std::string &a : arguments) command += " '" + a + "'";
    std::string out;
    if (FILE *pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

// A session with one box filling the middle of a 64 x 64 view, a status bar
// of two parts, TEMP naming a fresh folder and the desktop open recorded.
class MouseActionTest : public AppTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(AppTest::SetUp());
        char folderTemplate[] = "/tmp/quarn-mouse-XXXXXX";
        ASSERT_NE(mkdtemp(folderTemplate), nullptr);
        folder = folderTemplate;
        const char *old = std::getenv("TEMP");
        hadTemp = old != nullptr;
        if (old) oldTemp = old;
        setenv("TEMP", folder.c_str(), 1);
        mouseOpened.clear();
        WnTestSetShellOpenHook(mouseRecordOpen, nullptr);

        RtEntity *sessionEntity = RiEntityCreateSession((RtConstGString) "Measuring", nullptr);
        ASSERT_NE(sessionEntity, nullptr);
        session = app->CreateSession(sessionEntity);
        ASSERT_NE(session, nullptr);
        app->SetCurrentSession(session);
        ASSERT_EQ(app->GetCurrentSession(), session);
        RtPrim *box = meshBox(-3, -3, -1, 3, 3, 1);
        ASSERT_EQ(giveSessionModel(sessionEntity, {box}), 0u);
        RiPrimitiveDestroy(box);
        target = RiImageCreate();
        viewEntity = RiEntityCreateSessionView((RtConstGString) "Front", sessionEntity, (void *)(intptr_t)9, target,
                                               nullptr);
        ASSERT_NE(viewEntity, nullptr);
        const RtPoint from = {0, 0, 10}, to = {0, 0, 0};
        ASSERT_EQ(aimSessionView(viewEntity, from, to, MOUSE_SIZE, MOUSE_SIZE), 0u);
        for (RtNat32 id : {0xB0801Du, 0xB0801Eu}) {
            RtData d{};
            d.type = RI_TYPE_NAT32;
            d.u.n32 = MOUSE_SIZE;
            ASSERT_EQ(RiEntitySetVariable(viewEntity, id, &d), 0u);
        }
        view = new MouseTestView(viewEntity);

        owner = WnCreateWindow(0, "STATIC", "owner", WN_WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr, nullptr,
                               nullptr, nullptr);
        ASSERT_NE(owner, nullptr);
        statusBar = WnCreateWindow(0, WN_STATUSCLASSNAME, "", WN_WS_CHILD | WN_WS_VISIBLE, 0, 0, 0, 0, owner,
                                   (void *)1, nullptr, nullptr);
        ASSERT_NE(statusBar, nullptr);
        const int edges[] = {100, -1};
        WnSendMessage(statusBar, WN_SB_SETPARTS, 2, (WnLParam)edges);
        RcExMouseActionIllumAtPoint::SetStatusBar(statusBar);
    }
    void TearDown() override {
        RcExMouseActionIllumAtPoint::SetStatusBar(nullptr);
        WnTestSetShellOpenHook(nullptr, nullptr);
        if (owner) WnDestroyWindow(owner);
        delete view;
        if (viewEntity) RiEntityDestroy(viewEntity);
        if (session) app->DestroySession(session);
        if (target) RiImageDestroy(target);
        if (hadTemp)
            setenv("TEMP", oldTemp.c_str(), 1);
        else
            unsetenv("TEMP");
        if (!folder.empty()) std::system(("rm -rf '" + folder + "'").c_str());
        AppTest::TearDown();
    }
    std::string statusText() {
        char buffer[512] = {};
        WnSendMessage(statusBar, WN_SB_GETTEXT, 1, (WnLParam)buffer);
        return buffer;
    }
    std::string gridPath() const { return folder + "/RadiosityGrid.txt"; }

    std::string folder, oldTemp;
    bool hadTemp = false;
    RcExSession *session = nullptr;
    RtEntity *viewEntity = nullptr;
    RtImage *target = nullptr;
    MouseTestView *view = nullptr;
    WnWindow owner = nullptr, statusBar = nullptr;
};

} // namespace

// The grid file: the header as coreutils' printf makes it of the formats,
// then one line per point, column by column, the 5 x 5 points always on
// the device (a click near a corner moves the grid inside); the file is
// then opened for the user.
TEST_F(MouseActionTest, GridFileHasTheHeaderAndTwentyFivePointsOnTheDevice) {
    const std::string header = mousePrintf(
        "RadiosityGrid - source file : %s \\nRows              :  %d, spacing %.2f units \\n"
        "Columns           :  %d, spacing %.2f units \\nIlluminance Units :  lux\\n\\n",
        {gridPath(), "5", "1.0", "5", "1.0"});
    ASSERT_FALSE(header.empty());
    const struct {
        int32_t x, y;
        int32_t left, top;
    } clicks[] = {{1, 1, 0, 0}, {32, 30, 30, 28}, {MOUSE_SIZE - 2, MOUSE_SIZE - 1, MOUSE_SIZE - 5, MOUSE_SIZE - 5},
                  {MOUSE_SIZE + 7, 3, MOUSE_SIZE - 5, 1}};
    RcExMouseActionIllumAtPoint grid(RC_EX_ILLUM_RADIOSITY_GRID);
    for (const auto &click : clicks) {
        SCOPED_TRACE(testing::Message() << click.x << ", " << click.y);
        mouseOpened.clear();
        ASSERT_EQ(grid.ClickAction(view, click.x, click.y), 0u);
        const std::string text = mouseReadFile(gridPath());
        ASSERT_EQ(text.compare(0, header.size(), header), 0) << text;
        std::istringstream lines(text.substr(header.size()));
        std::string line;
        for (int32_t i = click.left; i < click.left + 5; ++i)
            for (int32_t j = click.top; j < click.top + 5; ++j) {
                ASSERT_TRUE(std::getline(lines, line));
                const std::string point = "[ " + std::to_string(i) + " " + std::to_string(j) + " ]";
                EXPECT_EQ(line.compare(0, point.size(), point), 0) << line;
                const std::string rest = line.substr(point.size());
                EXPECT_TRUE(rest == " (no intersection with geometry)" || rest.compare(0, 3, " = ") == 0) << line;
            }
        EXPECT_TRUE(std::getline(lines, line));
        EXPECT_EQ(line, "");
        EXPECT_FALSE(std::getline(lines, line));
        EXPECT_EQ(mouseOpened, std::vector<std::string>{gridPath()});
    }
    struct stat info {};
    ASSERT_EQ(stat(gridPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A link (or anything but a plain file) at the grid file's name is never
// written through: the click fails with 0x40000022 and says so on the
// status bar, and the link's target keeps its contents.
TEST_F(MouseActionTest, GridFileIsNeverWrittenThroughALinkAtItsName) {
    const std::string victim = folder + "/victim.txt";
    {
        std::ofstream out(victim, std::ios::binary);
        out << "keep";
    }
    ASSERT_EQ(symlink(victim.c_str(), gridPath().c_str()), 0);
    RcExMouseActionIllumAtPoint grid(RC_EX_ILLUM_RADIOSITY_GRID);
    EXPECT_EQ(grid.ClickAction(view, 30, 30), 0x40000022u);
    EXPECT_EQ(mouseReadFile(victim), "keep");
    EXPECT_EQ(statusText(), "Error: Cannot open file '" + gridPath() + "'");
    EXPECT_TRUE(mouseOpened.empty());
}

// One point: the illuminance in lux of the picked point's irradiance
// (47.1 r + 117.2 g + 14.7 b, so white reads 179) after the kind's label;
// a point off the geometry is reported as such; without a status bar
// nothing is shown; a view without a session view answers 2.
TEST_F(MouseActionTest, PointIlluminanceGoesToTheStatusBar) {
    // A white distant light of intensity 1 shining straight down on the
    // box's top face: an irradiance of (1, 1, 1) there.
    RtShader *light = RiShaderCreate(RI_SHADER_CLASS_LIGHT, "distant");
    ASSERT_NE(light, nullptr);
    for (auto [name, z] : {std::pair<const char *, double>{"location", 10}, {"to", 0}}) {
        RtData at{};
        at.type = RI_TYPE_POINT;
        at.u.dv[2] = z;
        ASSERT_EQ(RiShaderSetArg(light, name, &at), 0u) << name;
    }
    void *items[1] = {light};
    RtGenericReference *lights = RiGenericListCreate(1, items);
    ASSERT_EQ(RiLightListSet(lights), 0u);

    RcExMouseActionIllumAtPoint direct(RC_EX_ILLUM_DIRECT);
    ASSERT_EQ(direct.ClickAction(view, 32, 32), 0u);
    EXPECT_EQ(statusText(), "DirectIlluminance = 179.000000");
    ASSERT_EQ(direct.ClickAction(view, 1, 1), 0u);
    EXPECT_EQ(statusText(), "No geometry intersection at selected point");

    RcExMouseActionIllumAtPoint::SetStatusBar(nullptr);
    WnSendMessage(statusBar, WN_SB_SETTEXT, 1, (WnLParam) "before");
    ASSERT_EQ(direct.ClickAction(view, 32, 32), 0u);
    EXPECT_EQ(statusText(), "before");

    MouseTestView none(nullptr);
    EXPECT_EQ(direct.ClickAction(&none, 32, 32), 2u);
    RiLightListSet(nullptr);
    RiShaderDestroy(light);
}

// The select action picks with the options' selection mode, or with mode
// word 3 when asked to watch Ctrl, Ctrl is held and the options' mode word
// has no low bits; the pick notification carries the mode word's high half.
TEST_F(MouseActionTest, SelectPicksWithModeWordThreeWhileCtrlIsHeld) {
    MousePickWatcher watcher;
    RfApp()->SetCallBackHandler(&watcher);
    const struct {
        int32_t controlKey;
        int ctrl;
        uint32_t modeWord;
        RtNat32 picked;
    } cases[] = {{1, 1, 0x60000u, 0}, {0, 1, 0x60000u, 0x60000u}, {1, 0, 0x60000u, 0x60000u},
                 {1, 1, 0x60001u, 0x60000u}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.controlKey << " " << c.ctrl << " " << c.modeWord);
        RcExApp::GetOptions()->SetSelectMode(c.modeWord);
        WnTestSetKeyState(WN_VK_CONTROL, c.ctrl);
        watcher.options.clear();
        EXPECT_EQ(RcExMouseActionSelect(c.controlKey).ClickAction(view, 32, 32), 0u);
        EXPECT_EQ(watcher.options, std::vector<RtNat32>{c.picked});
    }
    WnTestSetKeyState(WN_VK_CONTROL, 0);
    RfApp()->SetCallBackHandler(nullptr);
}
