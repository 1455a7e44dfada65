// The Rendering Manager: the frame the host opens on one of six pages, its
// remembered placement, its life across the user's closing, its connector,
// and the layouts and entities of the archives and basic editors pages.
#include <cstring>
#include <vector>

#include "DerivedClasses/rcexmvapp.h"
#include "DerivedClasses/rcexmvmainmgr.h"
#include "DerivedClasses/rcexmvpages.h"
#include "host_fixture.h"
#include "quarn/rishaddb.h"
#include "quarn/risesman.h"
#include "quarnfw/rcexsession.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfentitymgr.h"
#include "quarnwincls.h"

namespace {

using RmOpenFunc = unsigned (*)(WnWindow);

// Ties one exported opening function to the number GetCurrentPage must give after the call. The
// name only labels failures through SCOPED_TRACE.
struct RmPageRow {
    const char *name;
    RmOpenFunc open;
    int page;
};
// The rows stand in ascending page order. EachFunctionShowsItsPageAloneAndKeepsTheOthers depends
// on it: it expects exactly the pages up to the current row to have windows, so a row out of place
// would break that count.
const RmPageRow rmPageRows[] = {
    {"archives", RaArchives, RcExMVMainManager::PAGE_ARCHIVES},
    {"basic editors", RaBasicEditors, RcExMVMainManager::PAGE_BASIC_EDITORS},
    {"materials", RaMaterialManager, RcExMVMainManager::PAGE_MATERIAL},
    {"light studios", RaLightStudioManager, RcExMVMainManager::PAGE_LIGHT_STUDIO},
    {"sceneries", RaSceneryManager, RcExMVMainManager::PAGE_SCENERY},
    {"backgrounds", RaBackgroundManager, RcExMVMainManager::PAGE_BACKGROUND},
};

// Empties the message queue and returns. Peeking ends the loop once nothing is waiting, where a
// blocking read would hang the test. The tests call it after an action so that posted messages
// have taken effect before anything is measured.
void rmPump() {
    WnMessage m;
    while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) {
        WnTranslateMessage(&m);
        WnDispatchMessage(&m);
    }
}

// The rectangle starts zeroed, so a query that fills nothing in leaves an empty one, which rmShown
// counts as not shown.
WnRect rmRect(WnWindow w) {
    WnRect r{};
    WnGetWindowRect(w, &r);
    return r;
}

// A widget whose window was never made yields an empty rectangle, so pages not yet opened can be
// measured without a null check in the tests.
WnRect rmRect(RcBaseWindow *w) { return w->GetWindow() ? rmRect(w->GetWindow()->m_hWnd) : WnRect{}; }

// Judges by area, not by the existence of a window: a page taken out of the layout keeps its
// window but has no extent. A width or height of zero is enough to count as not shown.
bool rmShown(RcBaseWindow *w) {
    const WnRect r = rmRect(w);
    return r.right > r.left && r.bottom > r.top;
}

// The entity a framework editor window watches, or null.
RtEntity *rmWatched(RcBaseWindow *w) {
    // Null comes back in three cases: no window, a window that is no entity manager, and a manager
    // that watches nothing. A test expecting null therefore cannot tell these apart.
    auto *manager = w->GetWindow() ? dynamic_cast<RcEntityManager *>(w->GetWindow()) : nullptr;
    return manager ? manager->m_pEntity : nullptr;
}

// The library started, with a visible host window of 640 x 480 on which
// the frame is opened, and the frame placement of a fresh process.
class HostRenderMgrTest : public HostTest {
protected:
    // Placement is static state that outlives the frame, so it is reset before each test;
    // otherwise a size left by one test would become the opening size of the next.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(HostTest::SetUp());
        RcExMVMainManager::ResetPlacement();
        // The window class lasts for the whole process while SetUp runs once per test, and a
        // second registration under the same name would fail. A failed attempt leaves the flag
        // false and is tried again by the next test.
        static bool registered = false;
        if (!registered) {
            WnWindowClass c{};
            c.proc = WnDefWindowProc;
            c.className = "QuarnHostRenderMgrWindow";
            registered = WnRegisterClass(&c) != 0;
        }
        host = WnCreateWindow(0, "QuarnHostRenderMgrWindow", "host", WN_WS_POPUP | WN_WS_VISIBLE, 0, 0, 640, 480,
                              nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(host, nullptr);
        rmPump();
    }
    // Runs even when SetUp stopped at a fatal failure. The library is stopped first, while the
    // host window still exists, because a test may leave its frame open on that window.
    void TearDown() override {
        RaTerminateDLL();
        // Stopping the library closes the frame with the framework.
        EXPECT_EQ(RcExMVMainManager::GetRenderManager(), nullptr);
        // Still null if SetUp failed before the window was made.
        if (host) WnDestroyWindow(host);
        RcExMVMainManager::ResetPlacement();
        HostTest::TearDown();
    }

    // Asked afresh at each use, not kept in a member: the frame deletes itself when it is closed,
    // and a stored pointer would then dangle.
    static RcExMVMainManager *frame() { return RcExMVMainManager::GetRenderManager(); }
    // Answers null both without a frame and for a frame that has no window, so callers need only
    // one check.
    static WnWindow frameWindow() {
        RcExMVMainManager *f = frame();
        return f && f->GetWindow() ? f->GetWindow()->m_hWnd : nullptr;
    }
    // A non-null pointer alone is not enough here: the framework application must also still count
    // the frame among its valid ones.
    static bool frameValid() {
        RcExMVMainManager *f = frame();
        return f && RfApp()->IsFrameValid(f);
    }
    // The rectangle holds edges, so the size is their difference: a frame at 100, 50 measuring 450
    // x 350 has its right edge at 550 and its bottom at 400. The ASSERT leaves only this helper,
    // and the calling test goes on.
    static void expectFrameAt(int x, int y, int width, int height) {
        ASSERT_NE(frameWindow(), nullptr);
        const WnRect r = rmRect(frameWindow());
        EXPECT_EQ(r.left, x);
        EXPECT_EQ(r.top, y);
        EXPECT_EQ(r.right - r.left, width);
        EXPECT_EQ(r.bottom - r.top, height);
    }

    // A session made current; its kernel entity.
    RcExSession *makeSession(const char *name) {
        // The reported name is dropped, and the empty file name means that no saved session is
        // looked for. A failure is recorded here but null is still returned, so callers assert on
        // the result themselves.
        WcString made;
        auto *s = static_cast<RcExSession *>(RaCreateSession(name, made, WcString("")));
        EXPECT_NE(s, nullptr);
        return s;
    }

    // Made in SetUp and destroyed in TearDown. Tests pass it on but must not destroy it.
    WnWindow host = nullptr;
};

// ---------------------------------------------------------------- the frame

TEST_F(HostRenderMgrTest, FirstOpeningIsAtTheStartPlacementOnTheArchivesPage) {
    EXPECT_EQ(frame(), nullptr);
    ASSERT_EQ(RaArchives(host), 0u);
    rmPump();
    ASSERT_TRUE(frameValid());
    // These are the values ResetPlacement restores, so the check holds whatever tests ran before.
    expectFrameAt(0, 0, 450, 350);
    EXPECT_EQ(frame()->GetCurrentPage(), RcExMVMainManager::PAGE_ARCHIVES);
    EXPECT_TRUE(rmShown(frame()->GetArchives()));
    char title[64] = {};
    WnGetWindowText(frameWindow(), title, sizeof title);
    EXPECT_STREQ(title, "Rendering Manager");
    EXPECT_TRUE(WnIsWindowVisible(frameWindow()));
    // The other pages are made only when shown.
    EXPECT_EQ(frame()->GetBasicEditors()->GetWindow(), nullptr);
    EXPECT_EQ(frame()->GetMaterialManager()->GetWindow(), nullptr);
}

TEST_F(HostRenderMgrTest, EachFunctionShowsItsPageAloneAndKeepsTheOthers) {
    std::vector<RcBaseWindow *> made;
    for (const RmPageRow &row : rmPageRows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(row.open(host), 0u);
        rmPump();
        ASSERT_TRUE(frameValid());
        EXPECT_EQ(frame()->GetCurrentPage(), row.page);
        // Ordered by page number, so the index in the loop below can be compared directly with
        // row.page.
        RcBaseWindow *pages[] = {frame()->GetArchives(),           frame()->GetBasicEditors(),
                                 frame()->GetMaterialManager(),    frame()->GetLightStudioManager(),
                                 frame()->GetSceneryManager(),     frame()->GetBackgroundManager()};
        // After the materials row, for instance, the pages at index 0, 1 and 2 have windows and 3,
        // 4 and 5 have none, while only index 2 has any area.
        for (int i = 0; i < RcExMVMainManager::PAGE_COUNT; ++i) {
            SCOPED_TRACE(i);
            // Pages shown before keep their windows, out of the layout.
            EXPECT_EQ(pages[i]->GetWindow() != nullptr, i <= row.page);
            EXPECT_EQ(rmShown(pages[i]), i == row.page);
        }
    }
    // The manager pages' kinds and repository views.
    struct Kind {
        RcExManagerBase *manager;
        unsigned type;
        RcExManagerBase::RcExManagerBaseReposMode mode;
    } kinds[] = {{frame()->GetMaterialManager(), 3, RcExManagerBase::REPOS_LIST},
                 {frame()->GetLightStudioManager(), 6, RcExManagerBase::REPOS_EXPLORER},
                 {frame()->GetSceneryManager(), 9, RcExManagerBase::REPOS_TREE_LIST_2},
                 {frame()->GetBackgroundManager(), 19, RcExManagerBase::REPOS_LIST}};
    // Checked after the loop above, when all the pages have been shown once. Each manager must use
    // the frame's own connector, which is compared by pointer, so an equal but separate one would
    // fail.
    for (const Kind &k : kinds) {
        EXPECT_EQ(k.manager->GetEntityType(), k.type);
        EXPECT_EQ(k.manager->GetReposMode(), k.mode);
        EXPECT_EQ(static_cast<RcExFloatManager *>(k.manager)->GetFloatMode(), 0);
        EXPECT_EQ(k.manager->GetConnector(), frame()->GetConnector());
    }
    EXPECT_EQ(frame()->GetArchives()->GetConnector(), frame()->GetConnector());
    EXPECT_EQ(frame()->GetBasicEditors()->GetConnector(), frame()->GetConnector());
}

// Closes the frame in two ways, by a message to its window and through the Qt window, and expects
// the same result: the frame is gone but its last position is used again.
TEST_F(HostRenderMgrTest, PlacementSurvivesTheUsersClosing) {
    struct Close {
        const char *name;
        void (*close)(WnWindow);
    } closes[] = {{"WM_CLOSE", [](WnWindow w) { WnSendMessage(w, WN_WM_CLOSE, 0, 0); }},
                  {"title bar", [](WnWindow w) { WnTestQtClose(w); }}};
    // Changes with each pass, 100, 50 and then 120, 60, so the second pass cannot succeed on the
    // position remembered from the first.
    int x = 100, y = 50;
    for (const Close &c : closes) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(RaArchives(host), 0u);
        rmPump();
        // The window handle is kept for the check after closing, because it can still be asked
        // about with WnIsWindow when the frame object no longer exists.
        const WnWindow first = frameWindow();
        ASSERT_NE(first, nullptr);
        ASSERT_TRUE(WnMoveWindow(first, x, y, 450, 350, 1));
        rmPump();
        // The move itself already updates the remembered position, before any closing.
        EXPECT_EQ(RcExMVMainManager::GetXOffset(), x);
        EXPECT_EQ(RcExMVMainManager::GetYOffset(), y);
        c.close(first);
        rmPump();
        EXPECT_FALSE(WnIsWindow(first));
        // The frame deleted itself with its window and is forgotten.
        EXPECT_EQ(frame(), nullptr);
        ASSERT_EQ(RaArchives(host), 0u);
        rmPump();
        ASSERT_TRUE(frameValid());
        expectFrameAt(x, y, 450, 350);
        EXPECT_EQ(frame()->GetCurrentPage(), RcExMVMainManager::PAGE_ARCHIVES);
        // The reopened frame is closed as well, so the next pass starts with a new frame instead
        // of raising this one.
        WnSendMessage(frameWindow(), WN_WM_CLOSE, 0, 0);
        rmPump();
        x += 20;
        y += 10;
    }
}

TEST_F(HostRenderMgrTest, SizesOf2048PixelsAndMoreAreNotRemembered) {
    ASSERT_EQ(RaArchives(host), 0u);
    rmPump();
    // Width and height are judged separately: 3000 is refused and the width stays at 450, while
    // the height of 300 in the same move is taken.
    ASSERT_TRUE(WnMoveWindow(frameWindow(), 0, 0, 3000, 300, 1));
    rmPump();
    EXPECT_EQ(RcExMVMainManager::GetXSize(), 450);
    EXPECT_EQ(RcExMVMainManager::GetYSize(), 300);
    // Tests the limit from both sides: 2047 is the largest size remembered and 2048 the first
    // refused, so the height stays at 300.
    ASSERT_TRUE(WnMoveWindow(frameWindow(), 0, 0, 2047, 2048, 1));
    rmPump();
    EXPECT_EQ(RcExMVMainManager::GetXSize(), 2047);
    EXPECT_EQ(RcExMVMainManager::GetYSize(), 300);
    WnSendMessage(frameWindow(), WN_WM_CLOSE, 0, 0);
    rmPump();
    ASSERT_EQ(RaArchives(host), 0u);
    rmPump();
    // The frame never had this size before. It is put together from the width of the second move
    // and the height of the first.
    expectFrameAt(0, 0, 2047, 300);
}

TEST_F(HostRenderMgrTest, MinimisedFrameIsNotRemembered) {
    ASSERT_EQ(RaArchives(host), 0u);
    rmPump();
    // A placement different from the start values on all four counts, so that the checks below
    // cannot pass merely because nothing was ever remembered.
    ASSERT_TRUE(WnMoveWindow(frameWindow(), 30, 40, 400, 300, 1));
    rmPump();
    // Minimising changes the window's position and size too. If those values were remembered, the
    // next frame would open at the place of an icon.
    WnShowWindow(frameWindow(), WN_SW_MINIMIZE);
    rmPump();
    ASSERT_TRUE(WnIsIconic(frameWindow()));
    EXPECT_EQ(RcExMVMainManager::GetXOffset(), 30);
    EXPECT_EQ(RcExMVMainManager::GetYOffset(), 40);
    EXPECT_EQ(RcExMVMainManager::GetXSize(), 400);
    EXPECT_EQ(RcExMVMainManager::GetYSize(), 300);
}

// Opens the page that is already shown, with the frame minimised and another window made over it.
// The same frame must be restored and raised, and its page must not be rebuilt or moved.
TEST_F(HostRenderMgrTest, SecondCallRaisesTheFrameAndLeavesThePage) {
    ASSERT_EQ(RaMaterialManager(host), 0u);
    rmPump();
    // Keeping these pointers is fine here because the frame is not closed during the test; they
    // serve to show that the same objects are still in use.
    RcExMVMainManager *first = frame();
    const WnWindow window = frameWindow();
    RcExMVMaterialManager *page = first->GetMaterialManager();
    const WnWindow pageWindow = page->GetWindow()->m_hWnd;
    // Taken before the frame is minimised, so it describes the page in its normal layout.
    const WnRect pageRect = rmRect(pageWindow);
    // Another top-level window over it, and the frame minimised.
    WnWindow other = WnCreateWindow(0, "QuarnHostRenderMgrWindow", "other", WN_WS_POPUP | WN_WS_VISIBLE, 0, 0, 50,
                                    50, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(other, nullptr);
    WnShowWindow(window, WN_SW_MINIMIZE);
    rmPump();
    ASSERT_TRUE(WnIsIconic(window));
    ASSERT_EQ(RaMaterialManager(host), 0u);
    rmPump();
    EXPECT_EQ(frame(), first);
    EXPECT_EQ(frameWindow(), window);
    EXPECT_FALSE(WnIsIconic(window));
    EXPECT_EQ(first->GetCurrentPage(), RcExMVMainManager::PAGE_MATERIAL);
    EXPECT_EQ(page->GetWindow()->m_hWnd, pageWindow);
    const WnRect again = rmRect(pageWindow);
    // Compares all four edges at once, so any shift or change of size in the page fails.
    EXPECT_EQ(std::memcmp(&again, &pageRect, sizeof again), 0);
    // On top of the other top-level window.
    for (WnWindow w = WnGetWindow(window, WN_GW_HWNDPREV); w; w = WnGetWindow(w, WN_GW_HWNDPREV))
        EXPECT_NE(w, other);
    // The fixture knows only the host window, so the test has to remove this one itself.
    WnDestroyWindow(other);
}

TEST_F(HostRenderMgrTest, NullWindowAnswers2AndOpensNothing) {
    for (const RmPageRow &row : rmPageRows) {
        SCOPED_TRACE(row.name);
        // The library is running at this point, so the answer concerns the missing window alone.
        // It is the same for every page.
        EXPECT_EQ(row.open(nullptr), 2u);
        EXPECT_EQ(frame(), nullptr);
    }
}

TEST_F(HostRenderMgrTest, WithoutTheLibraryNothingOpens) {
    // SetUp started the library, so it has to be stopped first to reach the state under test.
    ASSERT_EQ(RaTerminateDLL(), 0u);
    for (const RmPageRow &row : rmPageRows) {
        SCOPED_TRACE(row.name);
        // The host window is valid, so the refusal comes from the stopped library. Only a non-zero
        // answer is required, not a particular one.
        EXPECT_NE(row.open(host), 0u);
        EXPECT_EQ(frame(), nullptr);
    }
    // Started again so that TearDown has a running library to stop.
    ASSERT_EQ(RaInitialiseDLL(), 0u);
}

TEST_F(HostRenderMgrTest, InitialiseWithThePageShownChangesNothing) {
    ASSERT_EQ(RaBasicEditors(host), 0u);
    rmPump();
    RcExMVBasicEditors *page = frame()->GetBasicEditors();
    const WnRect before = rmRect(page);
    // A changed layout inside the page would be rebuilt by a new display.
    page->SetFloatMode(1);
    // The preview has an area only in float mode 1, which is not the mode the page opens in. If
    // Initialise displayed the page anew, this rectangle would change.
    const WnRect preview = rmRect(page->GetPreview());
    EXPECT_EQ(frame()->Initialise(RcExMVMainManager::PAGE_BASIC_EDITORS), 0u);
    const WnRect after = rmRect(page);
    EXPECT_EQ(std::memcmp(&before, &after, sizeof after), 0);
    const WnRect previewAfter = rmRect(page->GetPreview());
    EXPECT_EQ(std::memcmp(&preview, &previewAfter, sizeof preview), 0);
    // A number outside the pages leaves the frame empty.
    EXPECT_EQ(frame()->Initialise(RcExMVMainManager::PAGE_COUNT), 0u);
    // PAGE_COUNT is the first number past the last page. The call still answers 0, but the page
    // shown before leaves the layout, though its object remains.
    EXPECT_FALSE(rmShown(page));
}

TEST_F(HostRenderMgrTest, ClosedFrameIsForgottenAndANewOneOpens) {
    RcExSession *session = makeSession("Closed");
    ASSERT_NE(session, nullptr);
    // Puts a view on the host window, so that the picks at 10, 10 below have a view to work in.
    RcExSessionView *view = static_cast<RcExSessionView *>(RaCreateSessionView("Closed", host));
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(RaBasicEditors(host), 0u);
    rmPump();
    WnSendMessage(frameWindow(), WN_WM_CLOSE, 0, 0);
    rmPump();
    EXPECT_EQ(frame(), nullptr);
    // The pick's update and the pick itself find no frame to look at.
    EXPECT_EQ(RcExMVMainManager::UpdatePickedMaterial(), 0u);
    EXPECT_EQ(RaPick(host, 10, 10, 0), 0u);
    ASSERT_EQ(RaMaterialManager(host), 0u);
    rmPump();
    ASSERT_TRUE(frameValid());
    EXPECT_EQ(frame()->GetCurrentPage(), RcExMVMainManager::PAGE_MATERIAL);
    // The new frame makes its pages afresh.
    EXPECT_EQ(frame()->GetBasicEditors()->GetWindow(), nullptr);
    // A frame is open again, but its basic editors page has no window yet. The update has to cope
    // with this case as well as with having no frame at all.
    EXPECT_EQ(RcExMVMainManager::UpdatePickedMaterial(), 0u);
    EXPECT_EQ(RaPick(host, 10, 10, 0), 0u);
    RaDestroySession("Closed");
}

TEST_F(HostRenderMgrTest, StoppingTheLibraryClosesTheFrame) {
    ASSERT_EQ(RaArchives(host), 0u);
    rmPump();
    // Read before the stop, since afterwards there is no frame left to ask.
    const WnWindow window = frameWindow();
    // No messages are pumped between this call and the checks, so the frame and its window must be
    // gone by the time it returns.
    ASSERT_EQ(RaTerminateDLL(), 0u);
    EXPECT_EQ(frame(), nullptr);
    EXPECT_FALSE(WnIsWindow(window));
    // A new start opens a new frame.
    ASSERT_EQ(RaInitialiseDLL(), 0u);
    ASSERT_EQ(RaSceneryManager(host), 0u);
    rmPump();
    EXPECT_TRUE(frameValid());
}

TEST_F(HostRenderMgrTest, ConnectorFollowsTheCurrentSessionView) {
    // Made on its own, without a frame. The same object has to change its answer as the current
    // session changes, so it must not hold on to a view it once found.
    RcExMVConnector connector;
    EXPECT_EQ(connector.GetRenderView(), nullptr);
    RcExSession *session = makeSession("Deck");
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(connector.GetRenderView(), nullptr);
    auto *view = static_cast<RcExSessionView *>(RaCreateSessionView("Deck", host));
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(RaSetSessionCurrent("Deck", host), 0u);
    EXPECT_EQ(connector.GetRenderView(), static_cast<RcExRenderView *>(view));
    // Another current session without a view.
    ASSERT_NE(makeSession("Hold"), nullptr);
    // Making a session also makes it current. The view of the first session still exists, but it
    // no longer counts.
    EXPECT_EQ(connector.GetRenderView(), nullptr);
    RaDestroySession("Hold");
    RaDestroySession("Deck");
}

// ------------------------------------------------------------ the pages

class HostRenderMgrPagesTest : public HostRenderMgrTest {
protected:
    // Gives null when no frame opened, so callers assert on the page before using it.
    RcExMVBasicEditors *openBasicEditors() {
        EXPECT_EQ(RaBasicEditors(host), 0u);
        rmPump();
        return frame() ? frame()->GetBasicEditors() : nullptr;
    }
    // A background or foreground entity in the session's repository.
    RtEntity *sceneEntity(RcExSession *session, uint32_t kind, const char *name) {
        // Kind 19 makes a background and any other value a foreground, for which the tests pass
        // 18. The kind also selects the repository, so the entity and its place always match.
        RtEntity *e = kind == 19
                          ? RiEntityCreateBackground((RtConstGString)name,
                                                     RiShaderCreate(RI_SHADER_CLASS_BACKGROUND, "clouds"))
                          : RiEntityCreateForeground((RtConstGString)name,
                                                     RiShaderCreate(RI_SHADER_CLASS_FOREGROUND, "fog"));
        EXPECT_NE(e, nullptr);
        // EXPECT is used because ASSERT cannot leave a function that returns a value. A null
        // entity is therefore kept away from the repository here and handed to the caller.
        if (e) EXPECT_FALSE(RI_STATUS_FAILED(RiEntitySetEntity(session->GetRepository(kind), e, nullptr, 0x30000u)));
        return e;
    }
};

// Mode 0 is one column: material editor, light-studio editor, sheet. Mode 1 has two: the material
// editor above the light-studio editor on the left, the preview above the sheet on the right.
TEST_F(HostRenderMgrPagesTest, FloatModeOneShowsThePreviewBesideTheMaterialEditor) {
    RcExMVBasicEditors *page = openBasicEditors();
    ASSERT_NE(page, nullptr);
    RcBaseWindow *material = page->GetMaterialEditor(), *studio = page->GetLightStudioEditor(),
                 *sheet = page->GetBasicEditorPages(), *preview = page->GetPreview();
    // The preview has a window in mode 0 too; there it merely has no area.
    for (RcBaseWindow *w : {material, studio, sheet, preview}) ASSERT_NE(w->GetWindow(), nullptr);
    // The page opens in mode 0, so the sequence covers keeping each mode as well as changing in
    // both directions.
    for (int mode : {0, 1, 1, 0}) {
        SCOPED_TRACE(mode);
        page->SetFloatMode(mode);
        rmPump();
        EXPECT_EQ(page->GetFloatMode(), mode);
        const WnRect m = rmRect(material), s = rmRect(studio), p = rmRect(sheet), v = rmRect(preview);
        for (RcBaseWindow *w : {material, studio, sheet}) EXPECT_TRUE(rmShown(w));
        // The light-studio editor below the material editor.
        EXPECT_EQ(s.left, m.left);
        // At least, not exactly, so that the layout may leave a gap between the widgets.
        EXPECT_GE(s.top, m.bottom);
        if (mode) {
            // Has to hold before the positions are compared, because the edges of an empty
            // rectangle say nothing about the layout.
            ASSERT_TRUE(rmShown(preview));
            EXPECT_GE(v.left, m.right);
            EXPECT_EQ(v.top, m.top);
            // The sheet below the preview.
            EXPECT_EQ(p.left, v.left);
            EXPECT_GE(p.top, v.bottom);
        } else {
            EXPECT_FALSE(rmShown(preview));
            // One column: the sheet below the light-studio editor.
            EXPECT_EQ(p.left, s.left);
            EXPECT_GE(p.top, s.bottom);
        }
    }
}

TEST_F(HostRenderMgrPagesTest, TheModeHeldAlreadyRebuildsNothing) {
    RcExMVBasicEditors *page = openBasicEditors();
    ASSERT_NE(page, nullptr);
    // A rebuild moves the sub-widgets' windows out of the layout and back;
    // the mode held already sends them no message.
    auto messagesOf = [](int mode, RcExMVBasicEditors *p) {
        // The pump runs while the log is still on, so messages posted by a rebuild are counted
        // along with those sent directly.
        WnTestMessageLogStart();
        p->SetFloatMode(mode);
        rmPump();
        WnTestMessageLogStop();
        return WnTestMessageLogGet(p->GetMaterialEditor()->GetWindow()->m_hWnd, nullptr, 0) +
               WnTestMessageLogGet(p->GetPreview()->GetWindow()->m_hWnd, nullptr, 0);
    };
    // Mode 1 comes first because the page opens in mode 0: starting with 0 would change nothing
    // and the first count would be zero. Each mode is set twice, once as a change and once as the
    // mode already held.
    for (int mode : {1, 0}) {
        SCOPED_TRACE(mode);
        EXPECT_GT(messagesOf(mode, page), 0);
        EXPECT_EQ(messagesOf(mode, page), 0);
    }
}

TEST_F(HostRenderMgrPagesTest, MaterialEditorIsTheSingleShaderEditor) {
    RcExMVBasicEditors *page = openBasicEditors();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->GetMaterialEditor()->IsMaterialPageEditorEnabled(), 0);
    // With the page editor switched off, the shader editor is the part that must have a window.
    EXPECT_NE(page->GetMaterialEditor()->GetMaterialEditorShader()->GetWindow(), nullptr);
}

TEST_F(HostRenderMgrPagesTest, BackgroundAndForegroundFollowTheSessionWithoutAnUpdate) {
    RcExSession *session = makeSession("Scene");
    ASSERT_NE(session, nullptr);
    RtEntity *sky = sceneEntity(session, 19, "Sky");
    RtEntity *mist = sceneEntity(session, 18, "Mist");
    ASSERT_NE(sky, nullptr);
    ASSERT_NE(mist, nullptr);
    // The page is opened before any entity is made current, and UpdateAllEditors is not called
    // anywhere in this test. The editors must therefore pick up the changes by themselves.
    RcExMVBasicEditors *page = openBasicEditors();
    ASSERT_NE(page, nullptr);
    RcExBasicEditorPages *sheet = page->GetBasicEditorPages();
    ASSERT_NE(sheet->GetBackgroundEditor()->GetWindow(), nullptr);
    ASSERT_NE(sheet->GetForegroundEditor()->GetWindow(), nullptr);
    // The library is restarted for every test: the restarted kernel must
    // know the current-entity message's arguments again.
    ASSERT_EQ(session->SetCurrentEntity(sky), 0u);
    ASSERT_EQ(session->SetCurrentEntity(mist), 0u);
    rmPump();
    // The session's current entities (which the session keeps as its own
    // entries) are what the editors show.
    RtEntity *background = session->GetCurrentEntity(19), *foreground = session->GetCurrentEntity(18);
    ASSERT_NE(background, nullptr);
    ASSERT_NE(foreground, nullptr);
    EXPECT_EQ(rmWatched(sheet->GetBackgroundEditor()), background);
    EXPECT_EQ(rmWatched(sheet->GetForegroundEditor()), foreground);
    // A second background replaces the first.
    RtEntity *dusk = sceneEntity(session, 19, "Dusk");
    ASSERT_EQ(session->SetCurrentEntity(dusk), 0u);
    rmPump();
    // Without this check a session that kept its old background would still satisfy the comparison
    // that follows.
    ASSERT_NE(session->GetCurrentEntity(19), background);
    EXPECT_EQ(rmWatched(sheet->GetBackgroundEditor()), session->GetCurrentEntity(19));
    EXPECT_EQ(rmWatched(sheet->GetForegroundEditor()), foreground);
    // The frame goes before the session.
    WnSendMessage(frameWindow(), WN_WM_CLOSE, 0, 0);
    RaDestroySession("Scene");
}

TEST_F(HostRenderMgrPagesTest, EditorsShowTheCurrentEntitiesOnlyWithASession) {
    RcExMVBasicEditors *page = openBasicEditors();
    ASSERT_NE(page, nullptr);
    RcWidgetShaderEditor *shaders = page->GetMaterialEditor()->GetMaterialEditorShader();
    // No current session: nothing changes.
    EXPECT_EQ(page->UpdateAllEditors(), 0u);
    // The page was opened without a session, so the shader editor has nothing to watch.
    EXPECT_EQ(rmWatched(shaders), nullptr);
    RcExSession *session = makeSession("Paint");
    ASSERT_NE(session, nullptr);
    RtEntity *paint = RiEntityCreateMaterial((RtConstGString) "Gloss", nullptr);
    ASSERT_NE(paint, nullptr);
    // Repository 3 matches the entity type that the material manager page reports.
    ASSERT_FALSE(RI_STATUS_FAILED(RiEntitySetEntity(session->GetRepository(3), paint, nullptr, 0x30000u)));
    ASSERT_EQ(session->SetCurrentEntity(paint), 0u);
    // The pick's update reaches the material editor of the open frame.
    EXPECT_EQ(RcExMVMainManager::UpdatePickedMaterial(), 0u);
    rmPump();
    // The material is compared directly with the entity made above, whereas the background and
    // foreground are compared with the session's own entries.
    EXPECT_EQ(rmWatched(shaders), paint);
    // The frame goes before the session.
    WnSendMessage(frameWindow(), WN_WM_CLOSE, 0, 0);
    RaDestroySession("Paint");
}

TEST_F(HostRenderMgrPagesTest, ArchivesPageShowsThePredefinedEntity) {
    struct Case {
        const char *name;
        bool predefined;
    } cases[] = {{"with", true}, {"without", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RcExSession *session = makeSession(c.name);
        ASSERT_NE(session, nullptr);
        // Doubles as the expected result: it stays null in the second case, where the tree must
        // watch nothing.
        RtEntity *predefined = nullptr;
        if (c.predefined) {
            predefined = RiEntityCreateDirectory((RtConstGString) "Pre-defined", RI_ENTITY_MASK_ENTITIES);
            ASSERT_NE(predefined, nullptr);
            ASSERT_FALSE(
                RI_STATUS_FAILED(RiEntitySetEntity(session->GetRtEntity(), predefined, nullptr, 0x30000u)));
        }
        // Opened only after the directory has been added, so that the page finds it when it is
        // first displayed.
        ASSERT_EQ(RaArchives(host), 0u);
        rmPump();
        RcExMVArchives *page = frame()->GetArchives();
        ASSERT_NE(page->GetWindow(), nullptr);
        RcWidgetTreeCtrl *tree = page->GetTreeCtrl();
        ASSERT_NE(tree->GetWindow(), nullptr);
        EXPECT_EQ(rmWatched(tree), predefined);
        // The tree takes no other entity, and shows directories under a
        // hidden root, sorted.
        EXPECT_EQ(tree->GetStyle() & RcWidget::STYLE_SET_ENTITY, 0u);
        EXPECT_NE(tree->GetStyle() & (1ull << 21), 0u);
        EXPECT_NE(tree->GetStyle() & (1ull << 30), 0u);
        // Tree beside... the list below the tree; no archive manager.
        const WnRect t = rmRect(tree), l = rmRect(page->GetListCtrl());
        EXPECT_TRUE(rmShown(tree));
        EXPECT_TRUE(rmShown(page->GetListCtrl()));
        EXPECT_GE(l.top, t.bottom);
        EXPECT_EQ(page->GetArchiveManager()->GetWindow(), nullptr);
        EXPECT_FALSE(rmShown(page->GetPreview()));
        // With the preview flag the preview comes first, the tree at its left.
        page->SetPreviewFlag(1);
        rmPump();
        // The tree is measured again because showing the preview changes the layout around it.
        const WnRect v = rmRect(page->GetPreview()), t1 = rmRect(tree);
        EXPECT_TRUE(rmShown(page->GetPreview()));
        EXPECT_LE(t1.right, v.left);
        page->SetPreviewFlag(0);
        // Closing here lets the next pass open a new page for its own session, and takes the frame
        // away before the session it shows.
        WnSendMessage(frameWindow(), WN_WM_CLOSE, 0, 0);
        rmPump();
        RaDestroySession(c.name);
    }
}

} // namespace
