// The drop zone over a render view: the mouse actions run while an entity
// of a kind that primitives carry is dragged over new points, the drop goes
// to the current session's default action with the drag-drop mode's flags
// and the last drag point, and the selection is cleared and the view
// redrawn afterwards. The scene is a plate under the centre of a session
// view on the in-memory image driver; the zone's window lies over a window
// of the same size, and a real drag of a material goes through it.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app_fixture.h"
#include "fw/drag_helpers.h"
#include "fw/fw_host.h"
#include "quarn/riimage.h"
#include "quarn/riitface.h"
#include "quarn/ripoly.h"
#include "quarnfw/rcexmouse.h"
#include "quarnfw/rcexpreview.h"
#include "quarnfw/rcexselect.h"
#include "quarnfw/rcexsession.h"
#include "quarnfw/rfoledt.h"

namespace {

constexpr int32_t DZ_SIZE = 64;
constexpr RtStatus DZ_REFUSED = 0x40000002u;
// Kinds of dragged entities.
constexpr unsigned DZ_MATERIAL = 3, DZ_LIGHT_STUDIO = 6, DZ_LIGHT = 7, DZ_TEXTURE_SPACE = 13,
                   DZ_RADIOSITY_REF = 16, DZ_BACKGROUND = 19;

RtPrim *dzQuad(double x0, double y0, double x1, double y1) {
    double pts[12] = {x0, y0, 0, x1, y0, 0, x1, y1, 0, x0, y1, 0};
    RtPropertyId world = RI_VERT_WORLD;
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = pts;
    return RiPrimitiveCreatePolygon(4, 1, &world, &d);
}

// What the mouse actions of a zone saw, and how many of them went.
struct DzActionLog {
    std::vector<std::pair<RcExRenderView *, WnPoint>> clicks;
    int deleted = 0;
};

class DzCountingAction : public RcExMouseAction {
public:
    explicit DzCountingAction(DzActionLog *log) : m_log(log) {}
    ~DzCountingAction() override { ++m_log->deleted; }
    RtStatus ClickAction(RcExRenderView *view, int32_t x, int32_t y) override {
        m_log->clicks.push_back({view, WnPoint{x, y}});
        return 0;
    }

private:
    DzActionLog *m_log;
};

// A render view over a kernel session view that notes its repaints and
// redraws ('A' automatic, 'S' standard, 'C' active, 'R' refresh).
class DzView : public RcExRenderView {
public:
    explicit DzView(RtEntity *sessionView) : m_entity(sessionView) {}
    ~DzView() override = default;
    RtEntity *GetRtSessionView() override { return m_entity; }
    RtStatus Repaint() override {
        ++repaints;
        return 0;
    }
    RtStatus RedrawStandard() override { return note('S'); }
    RtStatus RedrawRefresh() override { return note('R'); }
    RtStatus RedrawAuto(int32_t) override { return note('A'); }
    RtStatus RedrawActive() override { return note('C'); }
    int repaints = 0;
    std::string redraws;

private:
    RtStatus note(char c) {
        redraws += c;
        return 0;
    }
    RtEntity *m_entity;
};

struct DzDrop {
    RcExRenderView *view;
    RtEntity *entity;
    uint32_t flags;
    WnPoint point;
};

// Notes the drops that reach the session; passes them on, or answers a
// status of its own.
class DzSession : public RcExSession {
public:
    DzSession(RcString name, int32_t fromFile) : RcExSession(name, fromFile) {}
    RtStatus DefaultAction(RcExRenderView *view, RtEntity *entity, uint32_t flags, const WnPoint &point) override {
        drops.push_back(DzDrop{view, entity, flags, point});
        return passOn ? RcExSession::DefaultAction(view, entity, flags, point) : answer;
    }
    std::vector<DzDrop> drops;
    bool passOn = false;
    RtStatus answer = 0;
};

class DzApp : public RcExApp {
protected:
    RcExSession *NewSession(RcString name, int32_t fromFile) override { return new DzSession(name, fromFile); }
};

class DropZoneTest : public AppTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(AppTest::SetUp());
        delete app;
        app = new DzApp;
        session = static_cast<DzSession *>(app->CreateSession(RcString("Zone drops"), 0));
        ASSERT_NE(session, nullptr);
        app->SetCurrentSession(session);
        ASSERT_EQ(app->GetCurrentSession(), session);
        image = RiImageCreate();
        ASSERT_NE(image, nullptr);
        sessionView = RiEntityCreateSessionView(nullptr, session->GetRtEntity(), (void *)(intptr_t)9, image, nullptr);
        ASSERT_NE(sessionView, nullptr);
        const RtPoint from = {0, 0, 10}, to = {0, 0, 0};
        ASSERT_EQ(aimSessionView(sessionView, from, to, DZ_SIZE, DZ_SIZE), 0u);
        view = new DzView(sessionView);
        M = material("M");
        N = material("N");
        // The plate under the centre (the view sees 3.6 to either side) and
        // one of N off to the side.
        plate = dzQuad(-2, -2, 2, 2);
        other = dzQuad(20, 20, 21, 21);
        ASSERT_TRUE(plate && other);
        ASSERT_EQ(RiPrimitiveSetEntity(plate, 3, M), 0u);
        ASSERT_EQ(RiPrimitiveSetEntity(other, 3, N), 0u);
        RtGeomReference *list = RiPrimitiveReferenceAppend(RiPrimitiveReferenceAppend(nullptr, plate), other);
        ASSERT_EQ(session->SetGeometry(list, 0x24, 0), 0u);
        source = RiEntityCreateDirectory("Source", RI_ENTITY_MASK_ALL);
        ASSERT_NE(source, nullptr);

        ASSERT_TRUE(host.CreateEx(0, nullptr, "zone host", WN_WS_POPUP | WN_WS_VISIBLE, 0, 0, DZ_SIZE, DZ_SIZE,
                                  nullptr, 0));
        zone = makeZone(view);
        ASSERT_NE(zone, nullptr);
        counting = new DzCountingAction(&log);
        RcExMouseAction *actions[] = {new RcExMouseActionSelect(0), counting};
        ASSERT_EQ(zone->SetMouseActions(actions, 2), 0u);
    }
    void TearDown() override {
        WnTestSetDragScript(nullptr, nullptr);
        delete zone;
        if (host.m_hWnd) host.DestroyWindow();
        delete view;
        if (sessionView) RiEntityDestroy(sessionView);
        if (image) RiImageDestroy(image);
        if (source) RiEntityDestroy(source);
        AppTest::TearDown();
    }

    // A zone serving the view with its window over the host window.
    RcExDropZone *makeZone(RcExRenderView *served) {
        auto *made = new RcExDropZone(served);
        EXPECT_EQ(made->Create(&host, "", 0x261), 0u);
        EXPECT_NE(made->GetWindow(), nullptr);
        if (made->GetWindow()) made->MoveWindow(0, 0, DZ_SIZE, DZ_SIZE, 1);
        return made;
    }
    // The kind of the entities dragged over the zone, as the window records
    // it when a drag enters.
    void dragging(RcExDropZone *z, unsigned kind) {
        auto *target = dynamic_cast<RcOLEDT *>(z->GetWindow());
        ASSERT_NE(target, nullptr);
        target->SetDraggedEntityType(kind);
    }
    RtEntity *material(const char *name) {
        RtEntity *m = RiEntityCreateMaterial(name, nullptr);
        EXPECT_NE(m, nullptr);
        EXPECT_EQ(RiEntitySetEntity(session->GetRtEntity(), m, nullptr, 0x30000u), 0u);
        return m;
    }
    // A material of the source directory, as an entity view would offer it.
    RtEntity *sourceMaterial(const char *name) {
        RtEntity *m = RiEntityCreateMaterial(name, nullptr);
        EXPECT_NE(m, nullptr);
        EXPECT_EQ(RiEntitySetEntity(source, m, nullptr, 0x30000u), 0u);
        return m;
    }
    bool selectionEmpty() { return RcExPrimTravTool(nullptr, view).BeginSelectedPrimitives() == nullptr; }
    void selectPlate() {
        RcExSelect(nullptr, view).SelectionClickEvent(centre.x, centre.y, 0);
        ASSERT_FALSE(selectionEmpty());
    }

    DzSession *session = nullptr;
    RtImage *image = nullptr;
    RtEntity *sessionView = nullptr;
    DzView *view = nullptr;
    RtEntity *M = nullptr, *N = nullptr, *source = nullptr;
    RtPrim *plate = nullptr, *other = nullptr;
    fwtest::FrameworkHost host;
    RcExDropZone *zone = nullptr;
    DzActionLog log;
    DzCountingAction *counting = nullptr;
    const WnPoint centre{DZ_SIZE / 2, DZ_SIZE / 2};
};

TEST(DropZoneActions, LinkWinsOverMoveAndMoveOverCopy) {
    const struct {
        unsigned dropType;
        uint32_t action;
    } rows[] = {{7, 4}, {3, 1}, {1, 2}, {0, 0}, {5, 4}, {6, 4}, {2, 1},
                // The drop target's flags (0x38) and "more follow" (0x40) do not count.
                {0x11, 2}, {0x52, 1}, {0x78, 0}};
    for (const auto &r : rows) EXPECT_EQ(RcExDropZone::EntityActionFromDropType(r.dropType), r.action) << r.dropType;
}

TEST_F(DropZoneTest, ZoneAnswersItsOwnDirectoryOfAllEntities) {
    RtEntity *target = zone->GetDragTarget();
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(draghelp::nameOf(target), "Dummy Directory");
    dragging(zone, DZ_MATERIAL);
    EXPECT_EQ(zone->DZHDragEnter(WnPoint{5, 6}), target);
    EXPECT_EQ(zone->DZHInDragDrop(WnPoint{5, 6}), target);
    // Materials and light studios alike may go under it.
    for (RtEntity *e : {sourceMaterial("Any"), RiEntityCreateLightStudio("Studio")}) {
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(RiEntitySetEntity(target, e, nullptr, 0x30001u), 0u);
        if (draghelp::parentOf(e) == nullptr) RiEntityDestroy(e);
    }
    // A second zone has a directory of its own.
    RcExDropZone second(view);
    EXPECT_NE(second.GetDragTarget(), nullptr);
    EXPECT_NE(second.GetDragTarget(), target);
}

TEST_F(DropZoneTest, SetMouseActionsKeepsOnNothingGivenAndOwnsWhatItTakes) {
    DzActionLog spare;
    RcExMouseAction *one[] = {new DzCountingAction(&spare)};
    // A null array with a count, or an array with none: the held ones stay.
    EXPECT_EQ(zone->SetMouseActions(nullptr, 3), 0u);
    EXPECT_EQ(zone->SetMouseActions(one, 0), 0u);
    EXPECT_EQ(zone->GetMouseActionCount(), 2u);
    EXPECT_EQ(log.deleted, 0);
    // More than ten are refused: the given stay the caller's, the held stay.
    RcExMouseAction *eleven[11];
    for (RcExMouseAction *&a : eleven) a = one[0];
    EXPECT_EQ(zone->SetMouseActions(eleven, 11), DZ_REFUSED);
    EXPECT_EQ(zone->GetMouseActionCount(), 2u);
    EXPECT_EQ(log.deleted, 0);
    EXPECT_EQ(spare.deleted, 0);
    // Replaced: the held ones go, except one given again.
    RcExMouseAction *next[] = {one[0], counting};
    EXPECT_EQ(zone->SetMouseActions(next, 2), 0u);
    EXPECT_EQ(log.deleted, 0);   // the select action is not counted
    EXPECT_EQ(zone->ProcessMouseActions(3, 4), 0u);
    ASSERT_EQ(spare.clicks.size(), 1u);
    ASSERT_EQ(log.clicks.size(), 1u);
    EXPECT_EQ(spare.clicks[0].first, view);
    EXPECT_EQ(spare.clicks[0].second.x, 3);
    EXPECT_EQ(log.clicks[0].second.y, 4);
    // The same action twice goes once with the zone.
    RcExMouseAction *twice[] = {counting, counting};
    EXPECT_EQ(zone->SetMouseActions(twice, 2), 0u);
    EXPECT_EQ(spare.deleted, 1);
    delete zone;
    zone = nullptr;
    EXPECT_EQ(log.deleted, 1);
}

TEST_F(DropZoneTest, ADragOverTheSamePointRunsTheActionsOnce) {
    dragging(zone, DZ_MATERIAL);
    zone->DZHDragEnter(WnPoint{10, 12});
    zone->DZHInDragDrop(WnPoint{10, 12});
    zone->DZHInDragDrop(WnPoint{11, 12});
    zone->DZHInDragDrop(WnPoint{11, 12});
    ASSERT_EQ(log.clicks.size(), 2u);
    EXPECT_EQ(log.clicks[1].first, view);
    EXPECT_EQ(log.clicks[1].second.x, 11);
    EXPECT_EQ(zone->GetLastPoint().x, 11);
    EXPECT_EQ(zone->GetLastPoint().y, 12);
    // The next drag, entering where the last one was, runs them there too
    // (the last drag's highlight went with it).
    zone->DZHDragLeave();
    zone->DZHDragEnter(WnPoint{11, 12});
    zone->DZHInDragDrop(WnPoint{11, 12});
    zone->DZHInDragDrop(WnPoint{11, 12});
    EXPECT_EQ(log.clicks.size(), 3u);
    zone->DZHInDragDrop(WnPoint{centre.x, centre.y});
    EXPECT_EQ(log.clicks.size(), 4u);
    // The select action picked the plate under the cursor; leaving clears
    // it with a repaint.
    EXPECT_FALSE(selectionEmpty());
    const int repaints = view->repaints;
    EXPECT_EQ(zone->DZHDragLeave(), 0u);
    EXPECT_TRUE(selectionEmpty());
    EXPECT_EQ(view->repaints, repaints + 1);
}

// The window records the kind of a drag only after the enter: at the enter
// the zone sees the kind of the drag before. It waits for the first move,
// or the drop, to decide.
TEST_F(DropZoneTest, TheKindOfTheDragBeforeDoesNotCountAtTheEnter) {
    RtEntity *dropped = sourceMaterial("Dropped");
    // A light studio enters after a material was dragged: nothing runs.
    dragging(zone, DZ_MATERIAL);
    zone->DZHDragEnter(WnPoint{30, 31});
    dragging(zone, DZ_LIGHT_STUDIO);
    zone->DZHInDragDrop(WnPoint{30, 31});
    zone->DZHInDragDrop(WnPoint{32, 31});
    EXPECT_TRUE(log.clicks.empty());
    zone->DZHDragLeave();
    // A material dropped where it entered, without a move: the actions run
    // once at the drop, before the session takes it.
    zone->DZHDragEnter(WnPoint{centre.x, centre.y});
    dragging(zone, DZ_MATERIAL);
    EXPECT_EQ(zone->DZHDropEntity(nullptr, dropped, 2), 0u);
    ASSERT_EQ(log.clicks.size(), 1u);
    EXPECT_EQ(log.clicks[0].second.x, centre.x);
    ASSERT_EQ(session->drops.size(), 1u);
    // The next drop without a drag runs nothing more.
    zone->DZHDropEntity(nullptr, dropped, 2);
    EXPECT_EQ(log.clicks.size(), 1u);
}

TEST_F(DropZoneTest, OnlyKindsThatPrimitivesCarryRunTheActionsAndRepaintAtTheDrop) {
    const struct {
        unsigned kind;
        bool runs;
    } rows[] = {{DZ_MATERIAL, true},       {DZ_TEXTURE_SPACE, true}, {DZ_LIGHT, true},
                {DZ_RADIOSITY_REF, true},  {DZ_LIGHT_STUDIO, false}, {DZ_BACKGROUND, false},
                {0, false}};
    RtEntity *dropped = sourceMaterial("Dropped");
    int x = 1;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.kind);
        dragging(zone, r.kind);
        log.clicks.clear();
        session->drops.clear();
        zone->DZHDragEnter(WnPoint{x, 2});
        zone->DZHInDragDrop(WnPoint{x + 1, 2});
        EXPECT_EQ(log.clicks.size(), r.runs ? 1u : 0u);
        // The positions are recorded either way.
        EXPECT_EQ(zone->GetLastPoint().x, x + 1);
        ASSERT_NO_FATAL_FAILURE(selectPlate());
        const int repaints = view->repaints;
        EXPECT_EQ(zone->DZHDropEntity(nullptr, dropped, 1), 0u);
        ASSERT_EQ(session->drops.size(), 1u);
        EXPECT_EQ(session->drops[0].point.x, x + 1);
        // The selection goes, repainted only for the kinds that highlight.
        EXPECT_TRUE(selectionEmpty());
        EXPECT_EQ(view->repaints, repaints + (r.runs ? 1 : 0));
        x += 2;
    }
}

TEST_F(DropZoneTest, NoHighlightBitOrHighlightingOffKeepTheActionsForTheDrop) {
    const struct {
        const char *name;
        int32_t highlighting;
        uint32_t action;
        size_t atDrop;
    } rows[] = {
        {"bit 0x200: nothing during the drag nor at the drop", 1, 0x200, 0},
        {"highlighting off: once at the drop", 0, 0, 1},
        {"both: once at the drop", 0, 0x200, 1},
    };
    RtEntity *dropped = sourceMaterial("Dropped");
    dragging(zone, DZ_MATERIAL);
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        RcExEntityDragDropMode mode(r.action);
        mode.SetHightlighting(r.highlighting);
        zone->SetDragDropMode(&mode);
        log.clicks.clear();
        session->drops.clear();
        zone->DZHDragEnter(WnPoint{20, 21});
        zone->DZHInDragDrop(WnPoint{22, 23});
        EXPECT_TRUE(log.clicks.empty());
        EXPECT_EQ(zone->DZHDropEntity(nullptr, dropped, 2), 0u);
        ASSERT_EQ(log.clicks.size(), r.atDrop);
        if (r.atDrop) {
            EXPECT_EQ(log.clicks[0].second.x, 22);
            EXPECT_EQ(log.clicks[0].second.y, 23);
        }
        ASSERT_EQ(session->drops.size(), 1u);
        EXPECT_EQ(session->drops[0].flags, r.action | 1u);
        // Ready for the next row's drag to start at a new point.
        zone->DZHInDragDrop(WnPoint{0, 0});
    }
}

TEST_F(DropZoneTest, ANullEntityClearsWithARepaintWithoutTheSession) {
    ASSERT_NO_FATAL_FAILURE(selectPlate());
    const int repaints = view->repaints;
    EXPECT_EQ(zone->DZHDropEntity(nullptr, nullptr, 2), 0u);
    EXPECT_TRUE(selectionEmpty());
    EXPECT_EQ(view->repaints, repaints + 1);
    EXPECT_TRUE(session->drops.empty());
    EXPECT_EQ(view->redraws, "");
}

TEST_F(DropZoneTest, TheDropReachesTheSessionWithTheModesFlagsAndTheLastPoint) {
    RtEntity *dropped = sourceMaterial("Dropped");
    dragging(zone, DZ_MATERIAL);
    RcExEntityDragDropMode mode(0x40);
    zone->SetDragDropMode(&mode);
    zone->DZHDragEnter(WnPoint{20, 24});
    zone->DZHInDragDrop(WnPoint{21, 25});
    // The session's status comes back as it is; the selection still goes
    // and the view is still redrawn, automatically for a material.
    session->answer = 0x20000040u;
    view->redraws.clear();
    EXPECT_EQ(zone->DZHDropEntity(M, dropped, 0x10 | 0x1), 0x20000040u);
    ASSERT_EQ(session->drops.size(), 1u);
    const DzDrop &d = session->drops[0];
    EXPECT_EQ(d.view, view);
    EXPECT_EQ(d.entity, dropped);
    EXPECT_EQ(d.flags, 0x42u);
    EXPECT_EQ(d.point.x, 21);
    EXPECT_EQ(d.point.y, 25);
    EXPECT_TRUE(selectionEmpty());
    EXPECT_EQ(view->redraws, "A");

    // A render style for standard renders needs a standard redraw.
    void *shader = RiInterfaceCreate(0x8C0001u, "photorealistic");
    ASSERT_NE(shader, nullptr);
    RtEntity *style = RiEntityCreateRenderStyle(nullptr, shader);
    ASSERT_NE(style, nullptr);
    RtData methods{};
    methods.type = RI_TYPE_BITFIELD;
    methods.u.n32 = 1;
    ASSERT_EQ(RiEntitySetVariable(style, 0x1108005u, &methods), 0u);
    view->redraws.clear();
    zone->DZHDropEntity(nullptr, style, 4);
    EXPECT_EQ(session->drops.back().flags, 0x44u);
    EXPECT_EQ(view->redraws, "S");
    RiEntityDestroy(style);
}

TEST_F(DropZoneTest, WithoutItsOwnModeTheZoneFollowsTheOptions) {
    RcExEntityDragDropMode *options = RcExApp::GetOptions()->GetEntityDragDropMode();
    EXPECT_EQ(zone->EffectiveDragDropMode(), options);
    EXPECT_EQ(zone->GetDragDropMode()->IsHighLighting(), 1);
    EXPECT_EQ(zone->GetDragDropMode()->GetDragDropAction(), 0u);
    RcExEntityDragDropMode mine(0x408);
    mine.SetHightlighting(0);
    zone->SetDragDropMode(&mine);
    // The values were copied: the caller's object may change or go.
    mine.SetDragDropAction(0x10);
    EXPECT_EQ(zone->EffectiveDragDropMode(), zone->GetDragDropMode());
    EXPECT_EQ(zone->GetDragDropMode()->GetDragDropAction(), 0x408u);
    EXPECT_EQ(zone->GetDragDropMode()->IsHighLighting(), 0);
    // Its own object given back changes nothing.
    zone->SetDragDropMode(zone->GetDragDropMode());
    EXPECT_EQ(zone->GetDragDropMode()->GetDragDropAction(), 0x408u);

    RtEntity *dropped = sourceMaterial("Dropped");
    dragging(zone, DZ_MATERIAL);
    zone->DZHDragEnter(WnPoint{3, 3});
    zone->DZHDropEntity(nullptr, dropped, 1);
    EXPECT_EQ(session->drops.back().flags, 0x40Au);

    zone->SetDragDropMode(nullptr);
    EXPECT_EQ(zone->EffectiveDragDropMode(), options);
    EXPECT_EQ(zone->GetDragDropMode()->GetDragDropAction(), 0x408u);
    EXPECT_EQ(zone->GetDragDropMode()->IsHighLighting(), 0);
    options->SetDragDropAction(0x20);
    zone->DZHDropEntity(nullptr, dropped, 1);
    EXPECT_EQ(session->drops.back().flags, 0x22u);
    options->SetDragDropAction(0);
}

TEST_F(DropZoneTest, AZoneWithoutRenderViewTakesNothing) {
    RcExDropZone *alone = makeZone(nullptr);
    DzActionLog aloneLog;
    RcExMouseAction *one[] = {new DzCountingAction(&aloneLog)};
    ASSERT_EQ(alone->SetMouseActions(one, 1), 0u);
    dragging(alone, DZ_MATERIAL);
    EXPECT_EQ(alone->DZHDragEnter(WnPoint{7, 8}), alone->GetDragTarget());
    EXPECT_EQ(alone->GetLastPoint().x, 7);
    EXPECT_TRUE(aloneLog.clicks.empty());
    EXPECT_EQ(alone->DZHDragLeave(), 0u);
    EXPECT_EQ(alone->DZHDropEntity(nullptr, sourceMaterial("Dropped"), 1), DZ_REFUSED);
    EXPECT_EQ(alone->DZHDropEntity(nullptr, nullptr, 1), 0u);
    EXPECT_EQ(alone->DoSelectionHighlight(nullptr, WnPoint{7, 8}), 0u);
    EXPECT_TRUE(session->drops.empty());
    // Once the view is set the zone serves it.
    alone->SetRenderView(view);
    EXPECT_EQ(alone->DoSelectionHighlight(nullptr, centre), 0u);
    EXPECT_FALSE(selectionEmpty());
    delete alone;
    EXPECT_EQ(aloneLog.deleted, 1);
}

// A material dragged from a directory onto the zone's window: the plate
// under the drop point is highlighted during the drag and carries the
// material afterwards.
TEST_F(DropZoneTest, AMaterialDraggedOntoTheZoneLandsOnThePrimitiveUnderTheDropPoint) {
    session->passOn = true;
    RtEntity *paint = sourceMaterial("Paint");
    RtEntityRef one{paint, nullptr};
    WcOleDataSource *data = RfOleCreateDataSource(&one, 0, 0);
    ASSERT_NE(data, nullptr);
    WnTestSetCursorPos(500, 500);
    draghelp::Plan plan{zone->GetWindow()->m_hWnd, centre, 0};
    WnTestSetDragTimeLimit(5000);
    WnTestSetDragScript(draghelp::planStep, &plan);
    RcOleDropSource feedback;
    const uint32_t effect = data->DoDragDrop(7, &feedback);
    WnTestSetDragScript(nullptr, nullptr);
    delete data;
    EXPECT_EQ(effect, (uint32_t)RC_DROP_MOVE);
    // The window told the zone what was dragged; the actions ran once at
    // the drop point.
    EXPECT_EQ(zone->GetDropEntityType(), DZ_MATERIAL);
    ASSERT_EQ(log.clicks.size(), 1u);
    EXPECT_EQ(log.clicks[0].second.x, centre.x);
    EXPECT_EQ(log.clicks[0].second.y, centre.y);
    ASSERT_EQ(session->drops.size(), 1u);
    EXPECT_EQ(session->drops[0].entity, paint);
    EXPECT_EQ(session->drops[0].flags, 1u);   // a move
    EXPECT_EQ(session->drops[0].point.x, centre.x);
    EXPECT_TRUE(selectionEmpty());
    EXPECT_EQ(view->redraws, "A");

    EXPECT_EQ(RiPrimitiveGetEntity(plate, 3), paint);
    EXPECT_EQ(RiPrimitiveGetEntity(other, 3), N);
    // A pick at the drop point that answers the hit primitive.
    RcExSelectionMode pick(0x630000u, RC_EX_SELECT_PICK);
    RtPrim *picked = nullptr;
    ASSERT_EQ(RcExSelect(&pick, view).SelectionGetIntersection(centre.x, centre.y, &picked, nullptr, nullptr, nullptr),
              0u);
    ASSERT_NE(picked, nullptr);
    EXPECT_EQ(RiPrimitiveGetEntity(picked, 3), paint);
}

}   // namespace
