// Walks over a session's primitives and a view's selection, and selecting
// in a render view: by pick, by material, everything, inverted, cleared,
// where a click hits, and the selection's entities made current.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "app_fixture.h"
#include "quarn/riimage.h"
#include "quarnfw/rcexselect.h"
#include "quarnfw/rcexsession.h"
#include "quarnfw/rcexview.h"

namespace {

// A render view over a kernel session view that counts its repaints.
class SelCountingView : public RcExRenderView {
public:
    explicit SelCountingView(RtEntity *view) : entity(view) {}
    ~SelCountingView() override = default;
    RtEntity *GetRtSessionView() override { return entity; }
    // Only this override counts; the redraw calls below answer 0 without a trace, so a test that
    // reads repaints sees calls to Repaint alone.
    RtStatus Repaint() override {
        ++repaints;
        return 0;
    }
    RtStatus RedrawStandard() override { return 0; }
    RtStatus RedrawRefresh() override { return 0; }
    RtStatus RedrawAuto(int32_t) override { return 0; }
    RtStatus RedrawActive() override { return 0; }

    // Not owned: the destructor leaves it alone, and the fixture destroys it after deleting this
    // view.
    RtEntity *entity;
    int repaints = 0;
};

// Width and height of the picture in pixels, so (32, 32) is the middle, where P1 lies.
constexpr int SEL_SIZE = 64;

// A session (current) with one view looking down the z axis on three boxes:
// P1 at the middle of the picture, P2 and P3 outside it. The primitives are
// appended in the order P1, P2, P3 and handed to the session.
class SelectTest : public AppTest {
protected:
    void SetUp() override {
        // A fatal failure inside the base SetUp only returns from that function; the wrapper stops
        // this one too.
        ASSERT_NO_FATAL_FAILURE(AppTest::SetUp());
        RtEntity *sessionEntity = RiEntityCreateSession((RtConstGString) "Selecting", nullptr);
        ASSERT_NE(sessionEntity, nullptr);
        session = app->CreateSession(sessionEntity);
        ASSERT_NE(session, nullptr);
        // 18 when the session is current already (the first one made is).
        app->SetCurrentSession(session);
        ASSERT_EQ(app->GetCurrentSession(), session);
        target = RiImageCreate();
        ASSERT_NE(target, nullptr);
        viewEntity = RiEntityCreateSessionView((RtConstGString) "Top", sessionEntity, (void *)(intptr_t)9, target,
                                               nullptr);
        ASSERT_NE(viewEntity, nullptr);
        // The eye sits at z = 10 and looks toward the origin, so a ray through the middle meets
        // P1's face at z = 0.5 first.
        const RtPoint from = {0, 0, 10}, to = {0, 0, 0};
        ASSERT_EQ(aimSessionView(viewEntity, from, to, SEL_SIZE, SEL_SIZE), 0u);
        view = new SelCountingView(viewEntity);
        prims = {meshBox(-0.5, -0.5, -0.5, 0.5, 0.5, 0.5), meshBox(20, 20, 0, 21, 21, 1),
                 meshBox(-21, 20, 0, -20, 21, 1)};
        RtGeomReference *list = nullptr;
        for (RtPrim *p : prims) {
            ASSERT_NE(p, nullptr);
            // Append returns the list's new handle, which must be kept for the next round. After
            // the loop the handle is the last node, P3.
            list = RiPrimitiveReferenceAppend(list, p);
        }
        RcExPrimTravTool(session, nullptr).AddPrimitives(list);
    }
    void TearDown() override {
        // The view goes first because it holds a bare pointer to viewEntity. The null checks
        // matter because TearDown also runs after a SetUp that stopped halfway.
        delete view;
        if (viewEntity) RiEntityDestroy(viewEntity);
        if (session) app->DestroySession(session);
        // Destroyed after the session, whose primitives may still carry these entities.
        for (RtEntity *e : made) RiEntityDestroy(e);
        if (target) RiImageDestroy(target);
        AppTest::TearDown();
    }

    // Collects the walk from its beginning. The three primitives fit well below the cap of 10,
    // which keeps a ring walk that fails to end from hanging the test.
    std::vector<RtPrim *> mainWalk() {
        RcExPrimTravTool tool(session, nullptr);
        std::vector<RtPrim *> seen;
        tool.BeginMainPrimitives();
        for (RtPrim *p = tool.GetNextMainPrimitive(); p && seen.size() < 10; p = tool.GetNextMainPrimitive())
            seen.push_back(p);
        return seen;
    }
    // Reads the selection through a tool made from the view alone, with the same cap as mainWalk.
    std::vector<RtPrim *> selected() {
        RcExPrimTravTool tool(nullptr, view);
        std::vector<RtPrim *> seen;
        tool.BeginSelectedPrimitives();
        for (RtPrim *p = tool.GetNextSelectedPrimitive(); p && seen.size() < 10; p = tool.GetNextSelectedPrimitive())
            seen.push_back(p);
        return seen;
    }
    RtEntity *material(const char *name) {
        RtEntity *m = RiEntityCreateMaterial((RtConstGString)name, nullptr);
        // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_NE(m, nullptr);
        made.push_back(m);
        return m;
    }

    RcExSession *session = nullptr;
    RtEntity *viewEntity = nullptr;
    RtImage *target = nullptr;
    SelCountingView *view = nullptr;
    std::vector<RtPrim *> prims;
    std::vector<RtEntity *> made;
};

} // namespace

TEST_F(SelectTest, WalksBeginWithTheListsHandleThenFollowTheRing) {
    // The handle is the last node appended, P3, and its successor in the ring is P1, hence P3, P1,
    // P2.
    EXPECT_EQ(mainWalk(), (std::vector<RtPrim *>{prims[2], prims[0], prims[1]}));
    // After the end the walk stays over.
    RcExPrimTravTool tool(session, nullptr);
    ASSERT_NE(tool.BeginMainPrimitives(), nullptr);
    // Begin does not use up a primitive: three calls to Next still succeed for three primitives.
    for (int i = 0; i < 3; ++i) ASSERT_NE(tool.GetNextMainPrimitive(), nullptr);
    EXPECT_EQ(tool.GetNextMainPrimitive(), nullptr);
    EXPECT_EQ(tool.GetNextMainPrimitive(), nullptr);
    // A view walk without a view finds nothing.
    EXPECT_EQ(RcExPrimTravTool(session, nullptr).BeginSelectedPrimitives(), nullptr);
}

TEST_F(SelectTest, BoundsCoverThePrimitivesAndStayOpenWithoutAny) {
    double bounds[6];
    ASSERT_EQ(RcExPrimTravTool(session, nullptr).GetBound(bounds), 0u);
    // Minimum and maximum per axis: x runs from P3's -21 to P2's 21, y from P1's -0.5 to 21, z
    // from P1's -0.5 to 1.
    const double all[6] = {-21, 21, -0.5, 21, -0.5, 1};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(bounds[i], all[i], 1e-9) << i;
    ASSERT_EQ(RcExPrimTravTool(nullptr, view).GetSelectedBound(bounds), 0u);
    // With nothing selected, each minimum is 1e20 and each maximum -1e20, an inverted box that the
    // first point added would replace.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(bounds[i], i % 2 ? -1e20 : 1e20) << i;
}

TEST_F(SelectTest, SelectAllInvertAndClear) {
    RcExSelect select(nullptr, view);
    select.SelectionAll(1);
    EXPECT_EQ(selected().size(), 3u);
    EXPECT_EQ(view->repaints, 1);
    RcExPrimTravTool(nullptr, view).SetSelection(RiPrimitiveReferenceCreate(prims[0]));
    EXPECT_EQ(selected(), std::vector<RtPrim *>{prims[0]});
    select.SelectionInvertAll(0);
    auto inverted = selected();
    // Both sides are sorted by address because the order of an inverted selection is not part of
    // this check.
    std::sort(inverted.begin(), inverted.end());
    auto rest = std::vector<RtPrim *>{prims[1], prims[2]};
    std::sort(rest.begin(), rest.end());
    EXPECT_EQ(inverted, rest);
    select.SelectionClear(1);
    EXPECT_TRUE(selected().empty());
    // One repaint from SelectionAll(1) and one from SelectionClear(1); SetSelection and
    // SelectionInvertAll(0) add none.
    EXPECT_EQ(view->repaints, 2);
}

TEST_F(SelectTest, SelectionByMaterialKeepsTheSelectionWhenNoPrimitiveCarriesIt) {
    RtEntity *red = material("Red");
    RtEntity *unused = material("Unused");
    ASSERT_EQ(RiPrimitiveSetEntity(prims[0], 3, red), 0u);
    ASSERT_EQ(RiPrimitiveSetEntity(prims[2], 3, red), 0u);
    RcExSelect select(nullptr, view);
    // The casts pick the overload, as a plain nullptr would be ambiguous. Both answer 2 for null.
    EXPECT_EQ(select.SelectionByMaterial((RtEntity *)nullptr), 2u);
    EXPECT_EQ(select.SelectionByMaterial((RtMaterial *)nullptr), 2u);
    ASSERT_EQ(select.SelectionByMaterial(red), 0u);
    // In the order of the main walk (P3, P1), held by its last node.
    EXPECT_EQ(selected(), (std::vector<RtPrim *>{prims[0], prims[2]}));
    // No match still answers 0, so the status alone does not tell whether the selection changed.
    EXPECT_EQ(select.SelectionByMaterial(unused), 0u);
    EXPECT_EQ(selected(), (std::vector<RtPrim *>{prims[0], prims[2]}));
    EXPECT_EQ(select.GetEntityFromSelection(3), red);
    EXPECT_EQ(select.GetEntityFromSelection(13), nullptr);
}

TEST_F(SelectTest, APickThatHitsNothingDoesNotRepaint) {
    RcExSelectionMode mode(0x60000u, RC_EX_SELECT_PICK);
    RcExSelect select(&mode, view);
    select.SelectionClickEvent(1, 1, 1);
    EXPECT_TRUE(selected().empty());
    EXPECT_EQ(view->repaints, 0);
    // The middle pixel hits P1, and this click accounts for the single repaint counted below.
    select.SelectionClickEvent(SEL_SIZE / 2, SEL_SIZE / 2, 1);
    EXPECT_EQ(selected(), std::vector<RtPrim *>{prims[0]});
    EXPECT_EQ(view->repaints, 1);
}

TEST_F(SelectTest, IntersectionClearsTheSelectionAndAnswersTheHit) {
    RcExSelect noView(nullptr, nullptr);
    EXPECT_EQ(noView.SelectionGetIntersection(0, 0, nullptr, nullptr, nullptr, nullptr), 2u);
    RcExSelectionMode mode(0x210004u, RC_EX_SELECT_PICK);
    RcExSelect select(&mode, view);
    // Fills the selection first, so that the empty one after the call shows it was cleared.
    select.SelectionAll(0);
    ASSERT_EQ(selected().size(), 3u);
    RtPrim *hit = nullptr;
    // The 9s differ from the values expected below, so outputs left unwritten fail the checks.
    double point[3] = {9, 9, 9}, normal[3] = {9, 9, 9};
    ASSERT_EQ(select.SelectionGetIntersection(SEL_SIZE / 2, SEL_SIZE / 2, &hit, point, normal, nullptr), 0u);
    EXPECT_TRUE(selected().empty());
    EXPECT_EQ(hit, prims[0]);
    EXPECT_NEAR(point[2], 0.5, 1e-6);
    // Only the normal's axis is checked; its sign may go either way.
    EXPECT_NEAR(std::fabs(normal[2]), 1.0, 1e-6);
}

TEST_F(SelectTest, OnlyTheEntitiesTheSelectedPrimitiveCarriesBecomeCurrent) {
    RtEntity *space = RiEntityCreateTextureSpace((RtConstGString) "Planar", nullptr);
    ASSERT_NE(space, nullptr);
    made.push_back(space);
    ASSERT_EQ(RiPrimitiveSetEntity(prims[0], 13, space), 0u);
    // P1 carries a kind 13 entity but no material, so the current material must come through
    // unchanged; it is read before the call to compare.
    RtEntity *materialBefore = session->GetCurrentEntity(3);
    RcExPrimTravTool(nullptr, view).SetSelection(RiPrimitiveReferenceCreate(prims[0]));
    EXPECT_EQ(RcExSelect(nullptr, view).SetCurrentEntitiesFromSelection(), 0u);
    EXPECT_EQ(session->GetCurrentEntity(13), space);
    EXPECT_EQ(session->GetCurrentEntity(3), materialBefore);
}
