// The basic manager on real windows: the archive tree it builds (the
// session's pre-defined archive without names), the layout of its widgets,
// what setting an entity on it does through the session's default action
// (seen through a session that records the calls), and the preview's
// resolution in its status bar.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app_fixture.h"
#include "quarnfw/rcexbasicmgr.h"
#include "quarnfw/rcexmouse.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfpreviewctl.h"
#include "quarnfw/rftoolbar.h"
#include "quarnfw/rfentitymgr.h"
#include "quarnfw/rftreectrl.h"
#include "quarnfw/rwwidgetlib.h"
#include "quarnwincls.h"

namespace {

constexpr uint64_t BM_TEST_STYLE = 0x261;
constexpr uint64_t BM_TEST_HIDE_ROOT = 1ull << 21;
// The first id is the one bmTestName reads a name from. The other two are written to the render
// window's session view by the status bar test, which then looks for their values in pane two.
constexpr RtNat32 BM_TEST_NAME = 0x8001u, BM_TEST_VIEW_WIDTH = 0xB08015u, BM_TEST_VIEW_HEIGHT = 0xB08016u;

// One default action the session was asked for.
struct BmTestAction {
    RcExRenderView *view;
    // Kept for comparing addresses only. In Refuse mode the entity is already destroyed when a
    // test reads this record, so it must not be dereferenced; the name is copied into the record
    // for that reason.
    RtEntity *entity;
    std::string name;
    uint32_t flags;
    WnPoint point;
};

// What the recording session does with the default action: pass it to the
// real one, or take the entity (attach it to the session) and answer
// success, or dispose of it and answer failure, as the real action does
// with a parentless entity it cannot use.
enum class BmTestMode { Real, Take, Refuse };
// Both globals outlive a single session, so SetUp clears the list and puts the mode back to Real
// before each test. A test picks another mode after its manager has been created.
std::vector<BmTestAction> bmTestActions;
BmTestMode bmTestMode = BmTestMode::Real;

// Answers an empty string for a null entity, a failed read or a variable without a string, so a
// caller can compare the result without checking first. The variable's string is handed to the
// caller here: it is copied into a std::string and then destroyed, or each call would leak it.
std::string bmTestName(RtEntity *entity) {
    RtData value{};
    if (!entity || RiEntityGetVariable(entity, BM_TEST_NAME, &value) != 0 || !value.u.str) return {};
    std::string name = value.u.str;
    RiGStringDestroy(value.u.str);
    return name;
}

class BmTestSession : public RcExSession {
public:
    BmTestSession(RcString name, int32_t fromFile) : RcExSession(name, fromFile) {}
    // The call is recorded before the mode is acted on, because Refuse destroys the entity and the
    // real action may do so too; reading the name afterwards would touch freed memory.
    RtStatus DefaultAction(RcExRenderView *view, RtEntity *entity, uint32_t flags, const WnPoint &point) override {
        bmTestActions.push_back({view, entity, bmTestName(entity), flags, point});
        switch (bmTestMode) {
        case BmTestMode::Real: return RcExSession::DefaultAction(view, entity, flags, point);
        // The session's entity becomes the owner of what it was given, so neither the manager nor
        // the test has to free it. The status of the attachment is the answer, which is 0 when it
        // succeeds.
        case BmTestMode::Take: return RiEntitySetEntity(GetRtEntity(), entity, nullptr, 0x30000u);
        // The entity is gone when the caller sees the 2, so a manager that freed its copy on
        // failure would free it twice.
        case BmTestMode::Refuse: RiEntityDestroy(entity); return 2;
        }
        return 2;
    }
};

class BmTestApp : public RcExApp {
protected:
    // The factory through which the application makes its sessions. Overriding it puts the
    // recording DefaultAction under the manager without the manager knowing of it.
    RcExSession *NewSession(RcString name, int32_t fromFile) override { return new BmTestSession(name, fromFile); }
};

// A manager that counts the refreshes of its editors.
class BmTestManager : public RcExBasicManager {
public:
    using RcExBasicManager::RcExBasicManager;
    // Counts the call before forwarding it, so a refresh that fails in the base class is counted
    // as well. The base still runs, and the editors really are refreshed.
    RtStatus UpdateWidgets() override {
        ++updates;
        return RcExBasicManager::UpdateWidgets();
    }
    int updates = 0;
};

// The refresh requests reaching the render window's preview control.
std::vector<uint32_t> bmTestRefreshes;
// The procedure the recorder replaced. There is one slot for it, so only one BmTestRecorder may be
// alive at a time: a second on the same window would save bmTestRecordingProc here, and forwarding
// would then call itself without end.
WnWindowProc bmTestControlProc = nullptr;

// Stands in front of the preview control's own procedure. The posted flag is masked out of the low
// 32 bits of lParam, so a refresh is caught whether it was sent or posted. It is noted and
// answered with 0 without being forwarded, so the control does not redraw while a recorder is in
// place; other messages go on to the saved procedure.
WnResult bmTestRecordingProc(WnWindow h, uint32_t message, WnWParam wParam, WnLParam lParam) {
    if (message == RFM_MESSAGE && ((uint32_t)lParam & ~RFM_ID_POSTED) == RFM_ID_REFRESH) {
        // For this message wParam carries a pointer to the message record, and the field a of that
        // record is what gets kept.
        bmTestRefreshes.push_back((uint32_t)reinterpret_cast<const RtMessageGeneral *>(wParam)->a);
        return 0;
    }
    return WnCallWindowProc(bmTestControlProc, h, message, wParam, lParam);
}

class BmTestRecorder {
public:
    // The old procedure is saved before the new one is installed, since the new one forwards to it
    // from the first message on. Clearing the list here means a test sees just the refreshes that
    // come after this point, not those of creating the manager.
    explicit BmTestRecorder(WnWindow window) : h(window) {
        bmTestRefreshes.clear();
        bmTestControlProc = reinterpret_cast<WnWindowProc>(WnGetWindowLongPtr(h, WN_GWL_WNDPROC));
        WnSetWindowLongPtr(h, WN_GWL_WNDPROC, reinterpret_cast<intptr_t>(bmTestRecordingProc));
    }
    ~BmTestRecorder() {
        // The window may have been destroyed in the meantime, and then there is nothing to put
        // back. In the tests the recorder is declared after the manager, so it is destroyed first
        // and the control has its own procedure again before the manager goes.
        if (WnIsWindow(h)) WnSetWindowLongPtr(h, WN_GWL_WNDPROC, reinterpret_cast<intptr_t>(bmTestControlProc));
    }
    // A copy would put the old procedure back when it ended, cutting off the recorder still in
    // use.
    BmTestRecorder(const BmTestRecorder &) = delete;
    BmTestRecorder &operator=(const BmTestRecorder &) = delete;

private:
    WnWindow h;
};

// Screen coordinates, so that rectangles of different widgets can be compared directly. A widget
// without a window gives an empty rectangle at 0,0.
WnRect bmTestRect(RcBaseWindow &w) {
    WnRect r{0, 0, 0, 0};
    if (w.GetWindow()) WnGetWindowRect(w.GetWindow()->m_hWnd, &r);
    return r;
}

// The message carries no buffer size, so the buffer must be large enough for the longest pane
// text. It starts zeroed, so a pane that writes nothing reads as an empty string.
std::string bmTestPaneText(WnWindow bar, int pane) {
    char text[256] = {};
    WnSendMessage(bar, WN_SB_GETTEXT, (WnWParam)pane, (WnLParam)text);
    return text;
}

class BasicManagerTest : public AppTest {
protected:
    void SetUp() override {
        // A failed ASSERT leaves only the function it stands in. The wrapper makes such a failure
        // in the base set-up end this function too, instead of going on with a half-made fixture;
        // the calls of addPredefinedArchive and create are wrapped for the same reason.
        ASSERT_NO_FATAL_FAILURE(AppTest::SetUp());
        ASSERT_EQ(RfWidgetLibRegister(), 0u);
        // The fixture's application is replaced before the session is made. In the other order the
        // session would come from the plain application and bmTestActions would stay empty.
        delete app;
        app = new BmTestApp();
        bmTestActions.clear();
        bmTestMode = BmTestMode::Real;
        session = makeSceneSession("Basic manager");
        ASSERT_NE(session, nullptr);
        ASSERT_NO_FATAL_FAILURE(addPredefinedArchive());
        ASSERT_TRUE(parent.CreateEx(0, nullptr, "parent", WN_WS_POPUP | WN_WS_VISIBLE, 0, 0, 800, 600, nullptr, 0));
    }
    // The managers are locals of the test bodies and are gone by now. The parent window is
    // destroyed before the base class takes the rest down; the check covers a set-up that stopped
    // before creating it.
    void TearDown() override {
        if (parent.m_hWnd) parent.DestroyWindow();
        AppTest::TearDown();
    }
    // The session's "Pre-defined" directory in its "Current" directory.
    void addPredefinedArchive() {
        RtEntityRef *list = nullptr;
        ASSERT_EQ(RiEntityFind(session->GetRtEntity(), (RtConstGString) "Current",
                               RiEntityMaskFlagOperation(RI_ENTITY_MASK_ALL, 1, 1), nullptr, 1, 0, 1, &list),
                  1);
        RtEntity *current = list->entity;
        // Frees the list node only. The entity read from it stays in the session and is used
        // further down.
        RiEntityRefDestroy(list);
        RtData writable{};
        writable.type = RI_TYPE_BITFIELD;
        writable.u.n32 = 0x40000092u;
        ASSERT_EQ(RiEntitySetVariable(current, 0x8009u, &writable), 0u);
        predefined = RiEntityCreateDirectory((RtConstGString) "Pre-defined", RI_ENTITY_MASK_ENTITIES);
        ASSERT_NE(predefined, nullptr);
        ASSERT_FALSE(RI_STATUS_FAILED(RiEntitySetEntity(current, predefined, nullptr, 0x30000u)));
    }
    // Only bit 0x2 of the creation status counts as failure, so a status with other bits set
    // passes. The move gives the manager a client of 800 by 600, the size of the parent, which the
    // layout test measures against.
    void create(RcExBasicManager &manager, uint64_t style = BM_TEST_STYLE) {
        ASSERT_EQ(manager.Create(&parent, "basic", style) & 0x2u, 0u);
        ASSERT_NE(manager.GetWindow(), nullptr);
        ASSERT_EQ(manager.MoveWindow(0, 0, 800, 600, 1), 0u);
    }
    // Uses EXPECT because the fatal ASSERT forms need a function returning void. The session holds
    // the material afterwards, so tests do not destroy it.
    RtEntity *sessionMaterial(const char *name) {
        RtEntity *m = RiEntityCreateMaterial(name, nullptr);
        EXPECT_NE(m, nullptr);
        EXPECT_EQ(RiEntitySetEntity(session->GetRtEntity(), m, nullptr, 0x30000u), 0u);
        return m;
    }

    RcExSession *session = nullptr;
    RtEntity *predefined = nullptr;
    WcWnd parent;
};

// ------------------------------------------------------------ the tree

TEST_F(BasicManagerTest, WithoutArchiveNamesTheTreeShowsThePredefinedArchiveWithItsRootHidden) {
    BmTestManager manager;
    EXPECT_TRUE(manager.GetArchiveName().empty());
    EXPECT_TRUE(manager.GetArchiveNameAux().empty());
    EXPECT_EQ(manager.GetWideLayout(), 1);
    RtEntity *current = sessionMaterial("Current");
    // The current material is set before the manager is created, since the test expects the first
    // refresh of the editors to pick it up.
    ASSERT_EQ(session->SetCurrentEntity(current) & 0x2u, 0u);
    ASSERT_NO_FATAL_FAILURE(create(manager));
    // The archive handler holds one entity: the reference to the session's
    // pre-defined archive.
    RtEntityRef *children = nullptr;
    ASSERT_EQ(RiEntityGetChildren(manager.GetArchiveHandler()->GetArchiveDirectory(), RI_ENTITY_MASK_ENTITIES, 0,
                                  &children),
              1);
    RtEntity *shown = children->entity;
    RiEntityRefDestroy(children);
    EXPECT_EQ(RiEntityIsType(shown, 2), 1);

    RcWidgetTreeCtrl *tree = manager.GetTreeCtrl();
    ASSERT_NE(tree->GetWindow(), nullptr);
    auto *control = dynamic_cast<RcTreeCtrl *>(tree->GetWindow());
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->GetRootEntity(), shown);
    EXPECT_NE(tree->GetStyle() & BM_TEST_HIDE_ROOT, 0u);
    // Nobody else sets the tree's entity.
    EXPECT_EQ(tree->GetStyle() & RcWidget::STYLE_SET_ENTITY, 0u);
    // All four widgets have windows in the manager's window.
    for (RcBaseWindow *w : std::initializer_list<RcBaseWindow *>{
             manager.GetRenderWindow(), tree, manager.GetMaterialEditor(), manager.GetLightStudioEditor()}) {
        ASSERT_NE(w->GetWindow(), nullptr);
        EXPECT_EQ(WnGetParent(w->GetWindow()->m_hWnd), manager.GetWindow()->m_hWnd);
    }
    // Creating the manager and moving it to its size together refresh the editors exactly once.
    // Later tests therefore compare with a count saved after create, not with zero.
    EXPECT_EQ(manager.updates, 1);
    // The material editor shows the session's current material.
    ASSERT_EQ(session->GetCurrentEntity(3), current);
    auto *editor = dynamic_cast<RcEntityManager *>(manager.GetMaterialEditor()->GetWindow());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->m_pEntity, current);
}

TEST_F(BasicManagerTest, ANewCreateRebuildsTheTreeFromTheNamesThenSet) {
    BmTestManager manager("", 1, "");
    ASSERT_NO_FATAL_FAILURE(create(manager));
    // Only the window goes; the manager object is kept and created a second time below, so its
    // archive handler must not carry the first tree over.
    manager.GetWindow()->DestroyWindow();
    // A missing file leaves the tree empty; the pre-defined archive went.
    EXPECT_EQ(manager.SetArchiveName("/nonexistent/first.sma"), 0u);
    EXPECT_EQ(manager.GetArchiveName(), RcString("/nonexistent/first.sma"));
    ASSERT_NO_FATAL_FAILURE(create(manager));
    RtEntityRef *children = nullptr;
    EXPECT_EQ(RiEntityGetChildren(manager.GetArchiveHandler()->GetArchiveDirectory(), RI_ENTITY_MASK_ENTITIES, 0,
                                  &children),
              0);
    RiEntityRefDestroy(children);
    auto *control = dynamic_cast<RcTreeCtrl *>(manager.GetTreeCtrl()->GetWindow());
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->GetRootEntity(), nullptr);
}

// Two archive files: the first shown with the second placed inside it.
TEST_F(BasicManagerTest, BothArchiveNamesShowTheFirstArchiveHoldingTheSecond) {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal. The result points into the same array.
    char pattern[] = "/tmp/basicmgrXXXXXX";
    const char *made = mkdtemp(pattern);
    ASSERT_NE(made, nullptr);
    const std::string folder = made, first = folder + "/first.sma", second = folder + "/second.sma";
    {
        RcExArchive maker;
        for (const std::string &file : {first, second}) {
            RtEntity *root = RiEntityCreateDirectory((RtConstGString)file.c_str(), RI_ENTITY_MASK_ENTITIES);
            RtEntity *archive = RiEntityCreateArchive((RtConstGString)file.c_str(), (RtConstGString)file.c_str(), root);
            ASSERT_NE(archive, nullptr);
            WnTestSetMessageBoxAnswer(WN_IDOK);
            EXPECT_EQ(maker.SaveArchiveAs(archive, file.c_str()), 0u);
            // The archive in memory is dropped once it is saved, so what the manager shows below
            // has to come from the file.
            RiEntityDestroy(archive);
            ASSERT_TRUE(std::filesystem::exists(file));
        }
    }
    BmTestManager manager(first.c_str(), 1, second.c_str());
    ASSERT_NO_FATAL_FAILURE(create(manager));
    auto *control = dynamic_cast<RcTreeCtrl *>(manager.GetTreeCtrl()->GetWindow());
    ASSERT_NE(control, nullptr);
    RtEntity *root = control->GetRootEntity();
    ASSERT_NE(root, nullptr);
    // Type 5 is the archive itself, while the pre-defined archive of the first test is shown
    // through an entity of type 2.
    EXPECT_EQ(RiEntityIsType(root, 5), 1);
    // The second left the handler's directory for the first.
    EXPECT_EQ(RiEntityGetChildren(manager.GetArchiveHandler()->GetArchiveDirectory(), RI_ENTITY_MASK_ENTITIES, 0,
                                  nullptr),
              1);
    RtEntityRef *children = nullptr;
    ASSERT_EQ(RiEntityGetChildren(root, RI_ENTITY_MASK_ENTITIES, 0, &children), 1);
    EXPECT_EQ(RiEntityIsType(children->entity, 5), 1);
    RiEntityRefDestroy(children);
    manager.GetWindow()->DestroyWindow();
    std::filesystem::remove_all(folder);
}

// The preview's mouse actions, scene and tool bar.
TEST_F(BasicManagerTest, CustomisingGivesThePreviewItsActionsAndSceneAndDropsTheUpdateButton) {
    BmTestManager manager;
    ASSERT_NO_FATAL_FAILURE(create(manager));
    RcExWidgetPreview *preview = manager.GetRenderWindow()->GetPreview();
    ASSERT_NE(preview, nullptr);
    auto *asView = static_cast<RcExRenderView *>(preview);
    ASSERT_EQ(asView->GetMouseActionCount(), 2u);
    EXPECT_NE(dynamic_cast<RcExMouseActionSelect *>(asView->GetMouseAction(0)), nullptr);
    EXPECT_NE(dynamic_cast<RcExMouseActionSetCurrEntity *>(asView->GetMouseAction(1)), nullptr);
    auto *control = static_cast<RcPreview *>(preview->GetWindow());
    ASSERT_NE(control, nullptr);
    ASSERT_NE(control->Preview(), nullptr);
    EXPECT_EQ(control->Preview()->PreviewObject(), 253u);
    RcToolBar *bar = manager.GetRenderWindow()->FindToolBar(558);
    ASSERT_NE(bar, nullptr);
    ASSERT_NE(bar->GetWindow(), nullptr);
    // Without this check a bar with no buttons would pass the loop below without testing anything.
    EXPECT_GT(bar->GetButtonCount(), 0);
    for (int i = 0; i < bar->GetButtonCount(); ++i) EXPECT_NE(bar->GetButtonID(i), 1095u);
    // The bar returned by FindToolBar is the caller's to delete.
    delete bar;
}

// ------------------------------------------------------------ the layout

TEST_F(BasicManagerTest, WideLayoutGivesTheRenderWindowItsShareOfTheWidth) {
    struct Case {
        int wide;
        // The render window's part of the manager's width. At 800 wide, 0.7 gives 560 and 0.3
        // gives 240; the tolerance of 0.03 allows 24 pixels either way for borders and splitters.
        double share;
    } cases[] = {{1, 0.7}, {0, 0.3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.wide);
        BmTestManager manager("", c.wide, "");
        ASSERT_NO_FATAL_FAILURE(create(manager));
        const WnRect all = bmTestRect(manager), render = bmTestRect(*manager.GetRenderWindow()),
                     tree = bmTestRect(*manager.GetTreeCtrl()), material = bmTestRect(*manager.GetMaterialEditor()),
                     studio = bmTestRect(*manager.GetLightStudioEditor());
        const double width = all.right - all.left;
        EXPECT_NEAR((render.right - render.left) / width, c.share, 0.03);
        // The tree right of the render window, the editors below it.
        EXPECT_GE(tree.left, render.right - 1);
        // Vertical positions grow downwards, so each widget starts at or below the end of the one
        // above. The one pixel taken off allows neighbouring edges to overlap by that much.
        EXPECT_GE(material.top, tree.bottom - 1);
        EXPECT_GE(studio.top, material.bottom - 1);
        EXPECT_EQ(material.left, tree.left);
        EXPECT_EQ(studio.left, tree.left);
        manager.GetWindow()->DestroyWindow();
    }
}

// ------------------------------------------------------- setting entities

TEST_F(BasicManagerTest, SettingAMaterialAppliesACopyAndRedrawsTheRenderWindow) {
    BmTestManager manager;
    ASSERT_NO_FATAL_FAILURE(create(manager));
    RcExWidgetPreview *preview = manager.GetRenderWindow()->GetPreview();
    ASSERT_NE(preview, nullptr);
    RtEntity *material = sessionMaterial("Brass");
    // The session takes the copy, so the manager sees success and goes on to refresh its editors
    // and the render window.
    bmTestMode = BmTestMode::Take;
    const int updates = manager.updates;
    BmTestRecorder recorder(preview->GetWindow()->m_hWnd);
    EXPECT_EQ(manager.OnSetEntity(material, nullptr), 0u);
    ASSERT_EQ(bmTestActions.size(), 1u);
    const BmTestAction &a = bmTestActions[0];
    EXPECT_EQ(a.view, static_cast<RcExRenderView *>(manager.GetRenderWindow()));
    // A different address with the same name shows that the manager passed a copy and kept the
    // original out of the action.
    EXPECT_NE(a.entity, material);
    EXPECT_EQ(a.name, "Brass");
    EXPECT_EQ(a.flags, 2u);
    EXPECT_EQ(a.point.x, 0);
    EXPECT_EQ(a.point.y, 0);
    EXPECT_EQ(manager.updates, updates + 1);
    EXPECT_FALSE(bmTestRefreshes.empty());
}

// A set-entity update reaching the manager's window (as the tree's double
// click sends it up) runs the same way.
TEST_F(BasicManagerTest, TheSetEntityUpdateOfTheWindowReachesTheManager) {
    BmTestManager manager;
    ASSERT_NO_FATAL_FAILURE(create(manager));
    RtEntity *material = sessionMaterial("Bronze");
    bmTestMode = BmTestMode::Take;
    // A list of one node, as the tree would send it. The test frees the list itself after the
    // call; the material stays with the session.
    RtEntityRef *list = RiEntityRefPrepend(nullptr, material);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(manager.UpdateSetEntity(list, manager.GetTreeCtrl()), 0u);
    RiEntityRefDestroy(list);
    ASSERT_EQ(bmTestActions.size(), 1u);
    EXPECT_EQ(bmTestActions[0].name, "Bronze");
    EXPECT_NE(bmTestActions[0].entity, material);
}

TEST_F(BasicManagerTest, ARefusedActionAnswersItsStatusWithoutRedrawing) {
    BmTestManager manager;
    ASSERT_NO_FATAL_FAILURE(create(manager));
    RcExWidgetPreview *preview = manager.GetRenderWindow()->GetPreview();
    ASSERT_NE(preview, nullptr);
    RtEntity *material = sessionMaterial("Rust");
    bmTestMode = BmTestMode::Refuse;
    const int updates = manager.updates;
    BmTestRecorder recorder(preview->GetWindow()->m_hWnd);
    // The action's 2 comes back unchanged. Had the manager passed the material itself, Refuse
    // would have destroyed it, and the name read below would come from freed memory.
    EXPECT_EQ(manager.OnSetEntity(material, nullptr), 2u);
    EXPECT_EQ(bmTestActions.size(), 1u);
    // The entity set stays as it was.
    EXPECT_EQ(bmTestName(material), "Rust");
    EXPECT_EQ(manager.updates, updates);
    EXPECT_TRUE(bmTestRefreshes.empty());
}

// The session's own action merges a parentless material it cannot place on
// a selection into the current material and disposes of it, answering 2:
// the manager leaves the copy alone (the sanitizers see no second free).
TEST_F(BasicManagerTest, TheRealActionKeepsTheCopyItCouldNotUse) {
    BmTestManager manager;
    ASSERT_NO_FATAL_FAILURE(create(manager));
    RtEntity *material = sessionMaterial("Copper");
    // Only bit 0x2 is compared, because this status comes from the real action and not from a
    // value the test chose.
    EXPECT_EQ(manager.OnSetEntity(material, nullptr) & 0x2u, 0x2u);
    EXPECT_EQ(bmTestActions.size(), 1u);
    EXPECT_EQ(bmTestName(material), "Copper");
}

TEST_F(BasicManagerTest, DirectoriesArchivesAndNullAreIgnored) {
    BmTestManager manager;
    ASSERT_NO_FATAL_FAILURE(create(manager));
    RtEntity *directory = RiEntityCreateDirectory((RtConstGString) "Folder", RI_ENTITY_MASK_ENTITIES);
    ASSERT_NE(directory, nullptr);
    RtEntity *root = RiEntityCreateDirectory((RtConstGString) "Library", RI_ENTITY_MASK_ENTITIES);
    RtEntity *archive = RiEntityCreateArchive((RtConstGString) "Library", nullptr, root);
    ASSERT_NE(archive, nullptr);
    ASSERT_EQ(RiEntityIsType(archive, 5), 1);
    // The cast gives the three elements one type, without which the list's type cannot be deduced.
    // The directory and the archive belong to no session, so the test destroys them at the end.
    for (RtEntity *e : {directory, archive, (RtEntity *)nullptr}) EXPECT_EQ(manager.OnSetEntity(e, nullptr), 0u);
    EXPECT_TRUE(bmTestActions.empty());
    RiEntityDestroy(directory);
    RiEntityDestroy(archive);
}

// ------------------------------------------------------------ status bar

TEST_F(BasicManagerTest, StatusBarPaneTwoShowsThePreviewResolution) {
    BmTestManager manager;
    ASSERT_NO_FATAL_FAILURE(create(manager, BM_TEST_STYLE | RcExBasicManager::STYLE_STATUS_BAR));
    RcStatusBar *bar = manager.StatusBar(1);
    ASSERT_NE(bar, nullptr);
    RtEntity *view = manager.GetRenderWindow()->GetRtSessionView();
    ASSERT_NE(view, nullptr);
    // The values go to the session view directly, without resizing the preview, so the text can
    // only be right if OnUpdateToolBars reads them from there. With 320 and 240 it must be "Image
    // Resolution = (320x240)", width first.
    for (auto [id, value] : {std::pair{BM_TEST_VIEW_WIDTH, 320u}, std::pair{BM_TEST_VIEW_HEIGHT, 240u}}) {
        RtData data{};
        data.type = RI_TYPE_NAT32;
        data.u.n32 = value;
        ASSERT_EQ(RiEntitySetVariable(view, id, &data), 0u);
    }
    manager.OnUpdateToolBars();
    char expected[64];
    std::snprintf(expected, sizeof expected, "Image Resolution = (%dx%d)", 320, 240);
    EXPECT_EQ(bmTestPaneText(bar->m_hWnd, 2), expected);
}

TEST_F(BasicManagerTest, WithoutTheStatusBarStyleNoResolutionIsShown) {
    BmTestManager manager;
    ASSERT_NO_FATAL_FAILURE(create(manager));
    manager.OnUpdateToolBars();
    RcStatusBar *bar = manager.StatusBar(1);
    // Either outcome passes: no status bar at all, or one whose pane two holds some other text or
    // none.
    if (bar) EXPECT_EQ(bmTestPaneText(bar->m_hWnd, 2).find("Image Resolution"), std::string::npos);
}

} // namespace

// The system's font configuration keeps its caches for the process.
extern "C" const char *__lsan_default_suppressions();
// LeakSanitizer looks this function up by its exact name, so it has C linkage and stands outside
// the unnamed namespace, which would hide it. The pattern leaves out leaks whose call stack passes
// through libfontconfig; others are still reported.
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig\n"; }
