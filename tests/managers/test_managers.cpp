// The entity managers: the layout mode record and its default columns, the
// manager's layout read back from the windows the container placed, the
// float manager docking and floating, the preview's drop zone over its
// place, and the connector's gate in front of the render view.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "app/app_fixture.h"
#include "quarnfw/rcexmanager.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rwwidgetlib.h"
#include "quarnwincls.h"

namespace {

using MgrtMode = RcExManagerBaseMode;
// Checks the entity managers from their layout record up to real windows. The mode tests need no
// window: they fill the record's two columns and its widget mask and look at how one is derived
// from the other. The window tests create a manager through make, which sets the record before
// Create, and compare the rectangles of the placed widgets. The connector tests put a counting
// view behind the gate to see which redraws get through, and the last group selects and applies
// entities of the session's repository.
constexpr RtStatus MGRT_REFUSED = 0x40000002;
// One bit for each widget: preview, repository, archive, editor and name. Together they are 0x1F,
// the full mask, and the same values fill the column slots, where 0 is an empty slot.
constexpr unsigned MGRT_P = 1, MGRT_R = 2, MGRT_A = 4, MGRT_E = 8, MGRT_N = 0x10;

// Reads all five slots and not just the filled ones, so a comparison also notices gaps and
// leftovers. Any which other than 1 means column 2.
std::vector<unsigned> mgrtColumn(const MgrtMode &m, int which) {
    std::vector<unsigned> out;
    for (unsigned i = 0; i < 5; ++i) out.push_back(which == 1 ? m.GetColumnRow1Widget(i) : m.GetColumnRow2Widget(i));
    return out;
}

WnRect mgrtRect(RcBaseWindow &w) {
    // A widget without a window yields the zero rectangle, so tests that depend on a place check
    // the window or a positive size as well.
    WnRect r{0, 0, 0, 0};
    if (w.GetWindow()) WnGetWindowRect(w.GetWindow()->m_hWnd, &r);
    return r;
}

// A render view that counts what it was asked and answers 0.
class MgrtView : public RcExRenderView {
public:
    RtEntity *GetRtSessionView() override { return nullptr; }
    RtStatus Repaint() override { return note(); }
    RtStatus RedrawStandard() override { return note(); }
    RtStatus RedrawRefresh() override { return note(); }
    RtStatus RedrawAuto(int32_t) override { return note(); }
    RtStatus RedrawActive() override { return note(); }
    int calls = 0;

private:
    // Answers 0, which differs from the 2 a connector gives when it holds an operation back;
    // status and count together show whether the view was reached.
    RtStatus note() {
        ++calls;
        return 0;
    }
};

}   // namespace

// ------------------------------------------------------------ layout mode

TEST(ManagerModeTest, DefaultColumnsForEachModeFromTheFullMask) {
    struct Row {
        uint32_t mode;
        std::vector<unsigned> c1, c2;
    };
    // Modes 0 and 1 spread the widgets over two lists with the preview heading the second. Modes 2
    // and 3 have one list, in another order and without the preview.
    const std::vector<Row> rows = {
        {0, {MGRT_R, MGRT_A, 0, 0, 0}, {MGRT_P, MGRT_N, MGRT_E, 0, 0}},
        {1, {MGRT_R, MGRT_A, 0, 0, 0}, {MGRT_P, MGRT_N, MGRT_E, 0, 0}},
        {2, {MGRT_R, MGRT_N, MGRT_E, MGRT_A, 0}, {0, 0, 0, 0, 0}},
        {3, {MGRT_R, MGRT_N, MGRT_E, MGRT_A, 0}, {0, 0, 0, 0, 0}},
    };
    for (const Row &row : rows) {
        MgrtMode m(row.mode);
        EXPECT_EQ(m.GetManagerWidgets(), 0x1Fu);
        EXPECT_EQ(m.GetManagerLevel(), MgrtMode::LEVEL_FULL);
        m.SetUpDefaultFromShownWidgets(0);
        EXPECT_EQ(mgrtColumn(m, 1), row.c1) << "mode " << row.mode;
        EXPECT_EQ(mgrtColumn(m, 2), row.c2) << "mode " << row.mode;
        EXPECT_EQ(m.GetManagerWidgets(), 0x1Fu);
        // The preview is still reported shown in the one-list modes.
        EXPECT_NE(m.IsPreviewShown(), 0u);
    }
}

TEST(ManagerModeTest, CallerColumnsDefineTheMaskUnlessForced) {
    MgrtMode m(2);
    // Slot 1 is left empty between the two, to show that set-up keeps the caller's slots where
    // they are while the count passes over the gap.
    ASSERT_EQ(m.SetColumnRow1Widget(0, MGRT_R), 0u);
    ASSERT_EQ(m.SetColumnRow1Widget(2, MGRT_A), 0u);
    ASSERT_EQ(m.SetColumnRow2Widget(0, MGRT_P), 0u);
    EXPECT_EQ(m.NumColumnRow1Widgets(), 2u);   // the gap is skipped
    // With 0 the caller's columns win and the mask follows from them: repository and archive, 2 |
    // 4 = 6.
    m.SetUpDefaultFromShownWidgets(0);
    EXPECT_EQ(mgrtColumn(m, 1), (std::vector<unsigned>{MGRT_R, 0, MGRT_A, 0, 0}));
    // Mode 2 ignores column 2: the preview there is not shown.
    EXPECT_EQ(m.GetManagerWidgets(), MGRT_R | MGRT_A);
    EXPECT_EQ(m.IsPreviewShown(), 0u);
    m.SetManagerWidgets(MGRT_R | MGRT_N);
    // With 1 the direction turns round: the mask, repository and name, fills the columns afresh,
    // which closes the gap and empties column 2.
    m.SetUpDefaultFromShownWidgets(1);
    EXPECT_EQ(mgrtColumn(m, 1), (std::vector<unsigned>{MGRT_R, MGRT_N, 0, 0, 0}));
    EXPECT_EQ(m.NumColumnRow2Widgets(), 0u);
    EXPECT_EQ(m.GetManagerWidgets(), MGRT_R | MGRT_N);
}

TEST(ManagerModeTest, EmptyMaskAnswersFromTheColumnsAndCopiesKeepEveryField) {
    MgrtMode m(0);
    // With a mask of 0 the shown questions are answered from the columns. They are empty at first,
    // so every widget is hidden until the editor is put in the last slot of column 2.
    m.SetManagerWidgets(0);
    for (unsigned id : {MGRT_P, MGRT_R, MGRT_A, MGRT_E, MGRT_N}) EXPECT_EQ(m.IsWidgetShown(id), 0u);
    ASSERT_EQ(m.SetColumnRow2Widget(4, MGRT_E), 0u);
    EXPECT_NE(m.IsEditorShown(), 0u);
    EXPECT_EQ(m.IsNameShown(), 0u);
    m.SetManagerLevel(MgrtMode::LEVEL_BASIC);
    // Starts in another mode than the source, so the checks below can pass only if the assignment
    // really carried the fields over.
    MgrtMode copy(3);
    copy = m;
    MgrtMode &same = copy;
    copy = same;   // assignment to itself changes nothing
    EXPECT_EQ(copy.GetManagerMode(), MgrtMode::TWO_COLUMNS);
    EXPECT_EQ(copy.GetManagerLevel(), MgrtMode::LEVEL_BASIC);
    EXPECT_EQ(copy.GetColumnRow2Widget(4), MGRT_E);
}

TEST(ManagerModeTest, IndicesOutsideTheColumnsAreRefused) {
    MgrtMode m(0);
    // 5 is the first index past the end, and the largest unsigned value would turn up as -1 in
    // signed arithmetic. Setters refuse these, and getters answer 0, the same as for an empty
    // slot.
    for (unsigned index : {5u, 6u, 1000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(m.SetColumnRow1Widget(index, MGRT_R), MGRT_REFUSED);
        EXPECT_EQ(m.SetColumnRow2Widget(index, MGRT_R), MGRT_REFUSED);
        EXPECT_EQ(m.GetColumnRow1Widget(index), 0u);
        EXPECT_EQ(m.GetColumnRow2Widget(index), 0u);
    }
    // Counts of zero and an untouched mask show that the refused calls stored nothing.
    EXPECT_EQ(m.NumColumnRow1Widgets(), 0u);
    EXPECT_EQ(m.NumColumnRow2Widgets(), 0u);
    EXPECT_EQ(m.GetManagerWidgets(), 0x1Fu);
}

// ------------------------------------------------------------ managers on windows

class ManagerTest : public AppTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(AppTest::SetUp());
        // Bit 0x2 marks a failed status; testing that bit lets a status with other bits set pass.
        // MGRT_REFUSED contains it too.
        ASSERT_FALSE(RfWidgetLibRegister() & 0x2);
        ASSERT_NE(makeSceneSession("Managers"), nullptr);
        ASSERT_TRUE(parent.CreateEx(0, nullptr, "parent", WN_WS_POPUP | WN_WS_VISIBLE, 0, 0, 320, 240, nullptr, 0));
    }
    void TearDown() override {
        // The parent goes while the application is still up; the handle is null if SetUp stopped
        // before creating it.
        if (parent.m_hWnd) parent.DestroyWindow();
        AppTest::TearDown();
    }
    // Creates the material manager with the mode (mask, manager mode),
    // sizes it to 300 x 240, activates and redraws it; answers Create's
    // status.
    RtStatus make(RcExManagerBase &m, unsigned mask, uint32_t mode) {
        MgrtMode layout(mode);
        layout.SetManagerWidgets(mask);
        m.SetManagerMode(&layout);
        RtStatus status = m.Create(&parent, "manager", 0x261);
        // Not fatal, because some tests expect Create to be refused and still look at the windows
        // it made. The status is handed back for them to judge.
        EXPECT_NE(m.GetWindow(), nullptr);
        if (m.GetWindow()) {
            EXPECT_EQ(m.MoveWindow(0, 0, 300, 240, 1), 0u);
            EXPECT_EQ(m.SetActive(1, 0), 0u);
            m.ReDraw(1);
        }
        return status;
    }
    WcWnd parent;
};

TEST_F(ManagerTest, ThreeWidgetsInOneColumnShareItsHeight) {
    RcExManagerBase m(RcExManagerBase::REPOS_LIST, 3);
    ASSERT_EQ(make(m, MGRT_R | MGRT_N | MGRT_A, 2), 0u);
    const WnRect r = mgrtRect(*m.GetListCtrl()), n = mgrtRect(*m.GetName()), a = mgrtRect(*m.GetArchive());
    const WnRect all = mgrtRect(m);
    // The layout's area runs from the repository's top (below the tool bar
    // of the container) to the bottom, less the two split bars.
    EXPECT_EQ(a.bottom, all.bottom);
    // The height from the repository's top to the archive's bottom, less the two gaps, split in
    // three. With a height of 210 and gaps of 3, for instance, each share would be 204 / 3 = 68.
    const double third = ((a.bottom - r.top) - (n.top - r.bottom) - (a.top - n.bottom)) / 3.0;
    for (const WnRect &w : {r, n, a}) {
        // Window edges are whole pixels, so a share may be off by one when the height does not
        // divide evenly.
        EXPECT_LE(std::abs((w.bottom - w.top) - third), 1.0);
        EXPECT_EQ(w.right - w.left, all.right - all.left);
        EXPECT_EQ(w.left, r.left);
    }
    EXPECT_LT(r.top, n.top);
    EXPECT_LT(n.top, a.top);
}

TEST_F(ManagerTest, ModeTableGivesColumnsRowsColumnAndRow) {
    for (uint32_t mode = 0; mode < 4; ++mode) {
        RcExManagerBase m(RcExManagerBase::REPOS_LIST, 3);
        // The preview is asked for in every mode, but the one-list modes 2 and 3 give it no place,
        // so those cases do not look at its rectangle.
        ASSERT_EQ(make(m, MGRT_R | MGRT_A | MGRT_P | MGRT_N, mode), 0u) << mode;
        const WnRect r = mgrtRect(*m.GetListCtrl()), a = mgrtRect(*m.GetArchive());
        const WnRect p = mgrtRect(*m.GetPreview()), n = mgrtRect(*m.GetName());
        switch (mode) {
        case 0:   // repository over archive on the left, preview over name on the right
            // One pixel of overlap between neighbouring columns is allowed; the same goes for the
            // rows of mode 1.
            EXPECT_GE(p.left, r.right - 1);
            EXPECT_EQ(r.left, a.left);
            EXPECT_GT(a.top, r.top);
            EXPECT_EQ(p.left, n.left);
            EXPECT_GT(n.top, p.top);
            break;
        case 1:   // repository beside archive on top, preview beside name below
            EXPECT_GE(p.top, r.bottom - 1);
            EXPECT_EQ(r.top, a.top);
            EXPECT_GT(a.left, r.left);
            EXPECT_EQ(p.top, n.top);
            EXPECT_GT(n.left, p.left);
            break;
        case 2:   // repository, name, archive downwards
            EXPECT_EQ(r.left, n.left);
            EXPECT_EQ(n.left, a.left);
            EXPECT_LT(r.top, n.top);
            EXPECT_LT(n.top, a.top);
            break;
        default:   // repository, name, archive side by side
            EXPECT_EQ(r.top, n.top);
            EXPECT_EQ(n.top, a.top);
            EXPECT_LT(r.left, n.left);
            EXPECT_LT(n.left, a.left);
            break;
        }
    }
}

TEST_F(ManagerTest, RepositoryOnlyMaskIsCleanInOneColumnAndRefusedInTwo) {
    {
        RcExManagerBase m(RcExManagerBase::REPOS_LIST, 3);
        EXPECT_EQ(make(m, MGRT_R, 2), 0u);
        const WnRect r = mgrtRect(*m.GetListCtrl()), all = mgrtRect(m);
        // All of the layout's area, below the container's tool bar.
        EXPECT_EQ(r.bottom, all.bottom);
        // Of the 240 pixels at least 180 must go to the repository, which leaves the container's
        // tool bar a quarter at most.
        EXPECT_GE(r.bottom - r.top, (all.bottom - all.top) * 3 / 4);
        EXPECT_EQ(r.right - r.left, all.right - all.left);
    }
    {
        RcExManagerBase m(RcExManagerBase::REPOS_LIST, 3);
        // A two-column mode with nothing for its second column is reported as refused, yet the
        // repository's window is made all the same. The mask lets further status bits through.
        EXPECT_EQ(make(m, MGRT_R, 0) & MGRT_REFUSED, MGRT_REFUSED);
        EXPECT_NE(m.GetListCtrl()->GetWindow(), nullptr);
    }
}

TEST_F(ManagerTest, PreviewDropZoneLiesOverThePreviewsPlace) {
    RcExManagerBase m(RcExManagerBase::REPOS_LIST, 3);
    ASSERT_EQ(make(m, MGRT_R | MGRT_P, 0), 0u);
    RcExDropZone *zone = m.GetPreview()->GetDropZone();
    ASSERT_NE(zone->GetWindow(), nullptr);
    const WnRect p = mgrtRect(*m.GetPreview()), z = mgrtRect(*zone);
    EXPECT_GT(p.right - p.left, 0);
    // The left, right and bottom edges have to agree exactly; the tops are not compared.
    EXPECT_EQ(p.left, z.left);
    EXPECT_EQ(p.right, z.right);
    EXPECT_EQ(p.bottom, z.bottom);
}

TEST_F(ManagerTest, FloatManagerDocksIntoOneColumnAndFloatsBack) {
    RcExFloatManager m(RcExManagerBase::REPOS_LIST, 3);
    m.SetFloatMode(1);   // already floating: nothing
    EXPECT_EQ(m.GetFloatMode(), 1);
    ASSERT_EQ(make(m, 0x1F, 0), 0u);
    RcExGeneralEditor *editor = m.GetGeneralEditor();
    ASSERT_NE(editor, nullptr);
    ASSERT_NE(editor->GetWindow(), nullptr);
    // Docking turns the record into one column holding repository, name, editor and archive; the
    // preview drops out.
    m.SetFloatMode(0);
    // This pointer is read again after floating back, so the manager has to go on using the same
    // record and change it in place.
    MgrtMode *mode = m.GetManagerMode();
    EXPECT_EQ(mode->GetManagerMode(), MgrtMode::ONE_COLUMN);
    EXPECT_EQ(mgrtColumn(*mode, 1), (std::vector<unsigned>{MGRT_R, MGRT_N, MGRT_E, MGRT_A, 0}));
    // The windows take their new places with the redraw; rectangles read before it could still be
    // those of the old layout.
    m.ReDraw(1);
    const WnRect r = mgrtRect(*m.GetListCtrl()), n = mgrtRect(*m.GetName()), e = mgrtRect(*editor),
                 a = mgrtRect(*m.GetArchive()), all = mgrtRect(m);
    for (const WnRect &w : {n, e, a}) {
        EXPECT_EQ(w.left, r.left);
        EXPECT_EQ(w.right - w.left, all.right - all.left);
    }
    EXPECT_LT(r.top, n.top);
    EXPECT_LT(n.top, e.top);
    EXPECT_LT(e.top, a.top);
    m.SetFloatMode(0);
    EXPECT_EQ(m.GetFloatMode(), 0);
    // A value other than 0 floats the manager and is kept as given, so 5 comes back as 5. The
    // preview returns to the head of column 2.
    m.SetFloatMode(5);
    EXPECT_EQ(m.GetFloatMode(), 5);
    EXPECT_EQ(mode->GetManagerMode(), MgrtMode::TWO_COLUMNS);
    EXPECT_EQ(mgrtColumn(*mode, 2), (std::vector<unsigned>{MGRT_P, MGRT_N, MGRT_E, 0, 0}));
    m.ReDraw(1);
    const WnRect r2 = mgrtRect(*m.GetListCtrl()), p = mgrtRect(*m.GetPreview());
    EXPECT_GT(p.right - p.left, 0);
    EXPECT_GT(p.bottom - p.top, 0);
    EXPECT_GE(p.left, r2.right - 1);
    // The preview's drop zone follows it back to its place.
    const WnRect z = mgrtRect(*m.GetPreview()->GetDropZone());
    EXPECT_EQ(z.left, p.left);
    EXPECT_EQ(z.right, p.right);
    EXPECT_EQ(z.bottom, p.bottom);
}

TEST_F(ManagerTest, FloatManagerWithFullMaskDocksToRepositoryNameEditorArchive) {
    RcExFloatManager m(RcExManagerBase::REPOS_LIST, 3);
    // No window has been created here: the mode switch works on the record alone, starting from
    // the default full mask.
    m.SetFloatMode(0);
    EXPECT_EQ(mgrtColumn(*m.GetManagerMode(), 1), (std::vector<unsigned>{MGRT_R, MGRT_N, MGRT_E, MGRT_A, 0}));
    EXPECT_EQ(m.GetManagerMode()->IsPreviewShown(), 0u);
    m.SetFloatMode(5);
    EXPECT_EQ(mgrtColumn(*m.GetManagerMode(), 2), (std::vector<unsigned>{MGRT_P, MGRT_N, MGRT_E, 0, 0}));
    EXPECT_NE(m.GetManagerMode()->IsPreviewShown(), 0u);
}

// ------------------------------------------------------------ connector

namespace {

using MgrtOp = RtStatus (*)(RcExConnector &, RcExManagerBase *);
// The lambdas capture nothing and so convert to plain function pointers, which lets every
// connector test run one loop over the five operations. The table is built on the first call and
// shared after that.
const std::vector<std::pair<const char *, MgrtOp>> &mgrtOps() {
    static const std::vector<std::pair<const char *, MgrtOp>> ops = {
        {"Repaint", [](RcExConnector &c, RcExManagerBase *m) { return c.Repaint(m); }},
        {"RedrawStandard", [](RcExConnector &c, RcExManagerBase *m) { return c.RedrawStandard(m); }},
        {"RedrawRefresh", [](RcExConnector &c, RcExManagerBase *m) { return c.RedrawRefresh(m); }},
        {"RedrawAuto", [](RcExConnector &c, RcExManagerBase *m) { return c.RedrawAuto(0, m); }},
        {"RedrawActive", [](RcExConnector &c, RcExManagerBase *m) { return c.RedrawActive(m); }},
    };
    return ops;
}

}   // namespace

TEST_F(ManagerTest, ConnectorWithoutViewAnswers2Everywhere) {
    RcExManagerBase manager(RcExManagerBase::REPOS_LIST, 3);
    RcExConnector c(nullptr, &manager);
    for (const auto &op : mgrtOps()) {
        // Without a view the answer is 2 whether or not a manager comes with the call, even though
        // the connector was given one when it was made.
        EXPECT_EQ(op.second(c, nullptr), 2u) << op.first;
        EXPECT_EQ(op.second(c, &manager), 2u) << op.first;
    }
}

TEST_F(ManagerTest, ConnectorWithoutAnyManagerOnlyRedrawsAuto) {
    MgrtView view;
    RcExConnector c(&view, nullptr);
    for (const auto &op : mgrtOps()) {
        // With no manager from the constructor or from the call, the automatic redraw is the one
        // operation that still reaches the view; the rest answer 2 and leave it alone.
        const bool autoRedraw = std::string(op.first) == "RedrawAuto";
        view.calls = 0;
        EXPECT_EQ(op.second(c, nullptr), autoRedraw ? 0u : 2u) << op.first;
        EXPECT_EQ(view.calls, autoRedraw ? 1 : 0) << op.first;
    }
}

TEST_F(ManagerTest, ConnectorHoldsBackWhileThePreviewRendersAnUpdate) {
    RcExManagerBase m(RcExManagerBase::REPOS_LIST, 3);
    ASSERT_EQ(make(m, MGRT_R | MGRT_P, 0), 0u);
    // The rest of the test depends on this: a manager made with a preview starts out with update
    // rendering on.
    ASSERT_EQ(m.IsUpdateRendering(), 1);
    MgrtView view;
    // The first connector knows its manager from the start, the second is handed it with each
    // call; the gate must close on both ways.
    RcExConnector own(&view, &m), shared(&view, nullptr);
    for (const auto &op : mgrtOps()) {
        EXPECT_EQ(op.second(own, nullptr), 2u) << op.first;
        EXPECT_EQ(op.second(shared, &m), 2u) << op.first;
    }
    EXPECT_EQ(view.calls, 0);
    // The preview idle: every operation reaches the view.
    ASSERT_EQ(m.GetPreview()->DisableUpdateRender(1), 0u);
    // Switching the preview's update rendering off has to show in the manager's answer, since that
    // is the state the gate goes by.
    ASSERT_EQ(m.IsUpdateRendering(), 0);
    for (const auto &op : mgrtOps()) {
        view.calls = 0;
        EXPECT_EQ(op.second(own, nullptr), 0u) << op.first;
        EXPECT_EQ(view.calls, 1) << op.first;
    }
}

TEST_F(ManagerTest, ConnectorGoesAheadWhenTheManagerShowsNoPreview) {
    RcExManagerBase m(RcExManagerBase::REPOS_LIST, 3);
    // The mask leaves the preview out, so no preview render can hold the connector back, and the
    // five operations give five calls on the view.
    ASSERT_EQ(make(m, MGRT_R | MGRT_N, 2), 0u);
    MgrtView view;
    RcExConnector c(&view, nullptr);
    for (const auto &op : mgrtOps()) EXPECT_EQ(op.second(c, &m), 0u) << op.first;
    EXPECT_EQ(view.calls, 5);
}

// Qt's font configuration keeps its caches to the end of the process.
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig\n"; }

// ------------------------------------------------------------ selection and apply

namespace {

// The session's repository of the kind.
RtEntity *mgrtRepository(unsigned kind) {
    RtData v{};
    // The variable's number is a base plus the kind: kind 3, the materials used below, gives
    // 0xC08403. A failed read gives null.
    if (RiEntityGetVariable(RiSessionGet(), 0xC08400u + kind, &v) & 0x2) return nullptr;
    return static_cast<RtEntity *>(v.u.ptr);
}

}   // namespace

namespace {

// A manager that counts the editors the general editor hands it.
class MgrtCountingManager : public RcExManagerBase {
public:
    // RcBaseWindow is a virtual base, so the most derived class has to construct it itself; the
    // call inside RcExManagerBase is skipped for this object.
    MgrtCountingManager() : RcBaseWindow(12), RcExManagerBase(REPOS_LIST, 3) {}
    RtStatus CustomiseWidgets(RcWidget *widget) override {
        if (widget) ++customised;
        return 0;
    }
    int customised = 0;
};

}   // namespace

TEST_F(ManagerTest, SelectionMakesTheEntityCurrentAndTracksItsChanges) {
    MgrtCountingManager m;
    ASSERT_EQ(make(m, MGRT_R | MGRT_N | MGRT_E, 2), 0u);
    RtEntity *repos = mgrtRepository(3);
    ASSERT_NE(repos, nullptr);
    RtEntity *oak = RiEntityCreateMaterial((RtConstGString) "Oak", nullptr);
    ASSERT_NE(oak, nullptr);
    // Puts the material under the repository. Selection insists on a parent, as the loose material
    // below shows.
    ASSERT_FALSE(RI_STATUS_FAILED(RiEntitySetEntity(repos, oak, nullptr, 0x30000u)));
    RcExSession *session = app->GetCurrentSession();
    ASSERT_NE(session, nullptr);

    // The repository itself and an entity without parent are not taken.
    m.OnSelectEntity(repos, nullptr);
    EXPECT_EQ(m.GetManagerSelectedEntity(), nullptr);
    RtEntity *loose = RiEntityCreateMaterial((RtConstGString) "Loose", nullptr);
    ASSERT_NE(loose, nullptr);
    m.OnSelectEntity(loose, nullptr);
    EXPECT_EQ(m.GetManagerSelectedEntity(), nullptr);
    // Can be destroyed straight away because the manager did not take it as its selection.
    RiEntityDestroy(loose);

    EXPECT_FALSE(m.OnSelectEntity(oak, nullptr) & 0x2);
    EXPECT_EQ(m.GetManagerSelectedEntity(), oak);
    EXPECT_EQ(session->GetCurrentEntity(3), oak);
    // The general editor shows the material editor, and the manager was
    // asked to adjust it.
    ASSERT_NE(m.GetGeneralEditor(), nullptr);
    EXPECT_EQ(m.GetGeneralEditor()->GetCurrentKind(), 3u);
    // Exactly one call: the two refused selections before must not have brought an editor up.
    EXPECT_EQ(m.customised, 1);
    // Marks the selection as changed. Selecting the same entity again must keep that mark, where a
    // real change of selection would start afresh.
    m.OnEntityChanged(oak, 1);
    EXPECT_EQ(m.IsSelectedEntityChanged(), 1);
    // The same entity again changes nothing.
    m.OnSelectEntity(oak, nullptr);
    EXPECT_EQ(m.IsSelectedEntityChanged(), 1);
    // Only tells the manager about a deletion; the material itself still exists. The selection and
    // its changed mark must both be dropped on the notice alone.
    m.OnEntityDeleted(oak, "Oak");
    EXPECT_EQ(m.GetManagerSelectedEntity(), nullptr);
    EXPECT_EQ(m.IsSelectedEntityChanged(), 0);
}

TEST_F(ManagerTest, ApplyRedrawsTheConnectedViewAndIgnoresDirectories) {
    RcExManagerBase m(RcExManagerBase::REPOS_LIST, 3);
    ASSERT_EQ(make(m, MGRT_R | MGRT_N, 2), 0u);
    MgrtView view;
    RcExConnector c(&view, &m);
    m.SetConnector(&c);
    RtEntity *repos = mgrtRepository(3);
    ASSERT_NE(repos, nullptr);
    // The repository counts as a directory: the call succeeds, but nothing is applied and the view
    // is not redrawn.
    EXPECT_EQ(m.OnSetEntity(repos, nullptr), 0u);   // a directory
    EXPECT_EQ(view.calls, 0);
    RtEntity *oak = RiEntityCreateMaterial((RtConstGString) "Oak", nullptr);
    ASSERT_NE(oak, nullptr);
    ASSERT_FALSE(RI_STATUS_FAILED(RiEntitySetEntity(repos, oak, nullptr, 0x30000u)));
    // Applying a material goes through the connector to the view, once. The manager shows no
    // preview here, so the gate is open.
    m.OnSetEntity(oak, nullptr);
    EXPECT_EQ(view.calls, 1);
    // A preview update goes to the connector while it lets it through.
    EXPECT_EQ(m.OnUpdatePreview(0), 0u);
    EXPECT_EQ(view.calls, 2);
    // The connector was declared after the manager and is destroyed before it, so it has to be
    // taken out first or the manager would be left with a dangling pointer.
    m.SetConnector(nullptr);
}

TEST_F(ManagerTest, EachRepositoryModeMakesItsViewFillingTheLayout) {
    struct Row {
        int32_t reposMode;
        int view;   // 0 list, 1 tree, 2 tree list, 3 explorer
    };
    // Modes 2 and 3 both make the tree list, and values outside the range, 9 and -1, fall back to
    // the plain list.
    const std::vector<Row> rows = {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {4, 3}, {9, 0}, {-1, 0}};
    for (const Row &row : rows) {
        RcExManagerBase m(static_cast<RcExManagerBase::RcExManagerBaseReposMode>(row.reposMode), 3);
        EXPECT_FALSE(make(m, MGRT_R, 2) & 0x2) << row.reposMode;
        // In the order of Row's view numbers, so that the index picks the expected widget.
        RcWidget *views[] = {m.GetListCtrl(), m.GetTreeCtrl(), m.GetTreeList(), m.GetEntityExplorer()};
        // Checks all four, so a second view made by mistake fails as much as a missing one.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(views[i]->GetWindow() != nullptr, i == row.view) << row.reposMode;
        const WnRect v = mgrtRect(*views[row.view]), all = mgrtRect(m);
        EXPECT_EQ(v.bottom, all.bottom) << row.reposMode;
        EXPECT_EQ(v.right - v.left, all.right - all.left) << row.reposMode;
        // The repository (the explorer's tree) refuses set-entity requests
        // passing through.
        RcWidget *refusing = views[row.view];
        // The explorer is a container around its own tree, so the style bit is looked for on that
        // inner tree instead.
        if (row.view == 3) {
            EXPECT_NE(m.GetEntityExplorer()->GetStyle() & 0x2000000, 0u);
            refusing = m.GetEntityExplorer()->GetTreeCtrl();
            ASSERT_NE(refusing, nullptr);
        }
        EXPECT_EQ(refusing->GetStyle() & 0x40, 0u) << row.reposMode;
    }
}

TEST_F(ManagerTest, KindWithoutRepositoryMakesNoView) {
    // The session has no repository of kind 0x3FF. Create reports the refusal and makes no list,
    // but it carries on with the rest of the layout, so the name widget gets its window.
    RcExManagerBase m(RcExManagerBase::REPOS_LIST, 0x3FF);
    EXPECT_EQ(make(m, MGRT_R | MGRT_N, 2) & MGRT_REFUSED, MGRT_REFUSED);
    EXPECT_EQ(m.GetListCtrl()->GetWindow(), nullptr);
    EXPECT_NE(m.GetName()->GetWindow(), nullptr);
}
