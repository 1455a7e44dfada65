// Entities dropped on a render view of a real session: a plate under the
// view's centre and primitives in nested groups, seen from above by a
// session view on the in-memory image driver.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "quarn/riimage.h"
#include "quarn/ripoly.h"
#include "quarn/rixform.h"
#include "quarnfw/rcexselect.h"
#include "quarnfw/rcexsession.h"
#include "quarnfw/rcexview.h"

namespace {

// The edge of the square view in pixels. The fixture's centre is half of it, so 64 gives the pixel
// (32, 32), which lies over the plate.
constexpr int32_t DROP_TEST_SIZE = 64;
// A background shader of the kit's shader table.
constexpr uintptr_t DROP_TEST_SKY_INDEX = 80;

RtEntity *dropTestBackground(const char *name) {
    // The shader argument is a pointer by type, but what is passed is the table index itself cast
    // to one, so it must not be read as an address.
    return RiEntityCreateBackground(name, (void *)DROP_TEST_SKY_INDEX);
}

// A flat quad at height z. With x0 < x1 and y0 < y1 the corners run counter-clockwise seen from
// above, the side the fixture's camera looks from.
RtPrim *dropTestQuad(double x0, double y0, double x1, double y1, double z) {
    double pts[12] = {x0, y0, z, x1, y0, z, x1, y1, z, x0, y1, z};
    RtPropertyId world = RI_VERT_WORLD;
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = pts;
    return RiPrimitiveCreatePolygon(4, 1, &world, &d);
}

// Builds the list from null: the append makes the list on the first primitive, and its answer has
// to be kept each time. An empty set of primitives gives null.
RtGeomReference *dropTestList(std::initializer_list<RtPrim *> prims) {
    RtGeomReference *list = nullptr;
    for (RtPrim *p : prims) list = RiPrimitiveReferenceAppend(list, p);
    return list;
}

// The entity's name, or "" when it cannot be read or is null. The kernel hands out a string the
// caller must free, so it is copied before it is destroyed.
std::string dropTestName(RtEntity *entity) {
    RtData v{};
    if (RiEntityGetVariable(entity, 0x8001u, &v) != 0 || !v.u.str) return "";
    std::string s = v.u.str;
    RiGStringDestroy(v.u.str);
    return s;
}

// An entity counts as alive while its name can still be read. The comma expression frees the
// string that the read handed out and then yields true.
bool dropTestAlive(RtEntity *entity) {
    RtData v{};
    return RiEntityGetVariable(entity, 0x8001u, &v) == 0 && (RiGStringDestroy(v.u.str), true);
}

// A render view over a kernel session view.
class DropTestView : public RcExRenderView {
public:
    // The session view is only borrowed: the fixture that made it destroys it, after this view.
    explicit DropTestView(RtEntity *sessionView) : entity(sessionView) {}
    ~DropTestView() override = default;
    RtEntity *GetRtSessionView() override { return entity; }
    // Painting does nothing and reports success, so the tests judge a drop by the entities and
    // primitives it changed, not by pixels.
    RtStatus Repaint() override { return 0; }
    RtStatus RedrawStandard() override { return 0; }
    RtStatus RedrawRefresh() override { return 0; }
    RtStatus RedrawAuto(int32_t) override { return 0; }
    RtStatus RedrawActive() override { return 0; }

private:
    RtEntity *entity;
};

// Records the backgrounds that reach the session, by name, in order.
class DropTestSession : public RcExSession {
public:
    explicit DropTestSession(RtEntity *session) : RcExSession(session) {}
    // The name is taken before the base class acts, so the record holds whatever the base class
    // then does with the entity, such as attaching a copy of it. The drop itself still runs in
    // full.
    RtStatus ActionBackgroundEntity(RcExRenderView *view, RtEntity *entity, uint32_t flags) override {
        backgrounds.push_back(dropTestName(entity));
        return RcExSession::ActionBackgroundEntity(view, entity, flags);
    }
    std::vector<std::string> backgrounds;
};

// The shared scene. The plate, side and inner carry the material M and other carries N, so a drop
// that works by the picked material must change the first three and leave the fourth. Only the
// plate is in sight; the rest can be reached only by walking the session's geometry.
class DropTest : public AppTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(AppTest::SetUp());
        session = app->CreateSession(RcString("Drops"), 0);
        ASSERT_NE(session, nullptr);
        // 18 when the session is current already (the first one made is).
        app->SetCurrentSession(session);
        ASSERT_EQ(app->GetCurrentSession(), session);
        image = RiImageCreate();
        ASSERT_NE(image, nullptr);
        // The view draws into the image made just above, so the image has to exist first and has
        // to outlive the session view.
        sessionView = RiEntityCreateSessionView(nullptr, session->GetRtEntity(), (void *)(intptr_t)9, image, nullptr);
        ASSERT_NE(sessionView, nullptr);
        const RtPoint from = {0, 0, 10}, to = {0, 0, 0};
        ASSERT_EQ(aimSessionView(sessionView, from, to, DROP_TEST_SIZE, DROP_TEST_SIZE), 0u);
        view = new DropTestView(sessionView);
        M = material("M");
        N = material("N");
        // The plate under the centre (the view sees 3.6 to either side), a
        // plain primitive off to the side and a group holding a group: one
        // member of M, one of N.
        plate = dropTestQuad(-2, -2, 2, 2, 0);
        // These lie at 20 and beyond, far outside the 3.6 the view sees, so a click can never pick
        // them by accident.
        side = dropTestQuad(20, 20, 21, 21, 0);
        inner = dropTestQuad(30, 30, 31, 31, 0);
        other = dropTestQuad(32, 32, 33, 33, 0);
        ASSERT_TRUE(plate && side && inner && other);
        // Two levels of nesting: group holds subgroup, which holds inner and other. A drop that
        // looked only at the direct members of a group would miss inner.
        subgroup = RiPrimitiveCreateGroup(dropTestList({inner, other}));
        group = RiPrimitiveCreateGroup(dropTestList({subgroup}));
        ASSERT_NE(group, nullptr);
        // Kind 3 is the material a primitive carries; the tests read it back with the same number.
        for (RtPrim *p : {plate, side, inner}) ASSERT_EQ(RiPrimitiveSetEntity(p, 3, M), 0u);
        ASSERT_EQ(RiPrimitiveSetEntity(other, 3, N), 0u);
        // Replace, the session owning the primitives (it destroys them).
        ASSERT_EQ(session->SetGeometry(dropTestList({plate, side, group}), 0x24, 0), 0u);
    }
    void TearDown() override {
        // The session destroys its main primitives; a group's members are
        // not destroyed with the group.
        for (RtPrim *p : {subgroup, inner, other})
            if (p) RiPrimitiveDestroy(p);
        // The order matters: the view points at the session view, and the session view draws into
        // the image, so each goes before what it uses. The null checks cover a SetUp that stopped
        // halfway.
        delete view;
        if (sessionView) RiEntityDestroy(sessionView);
        if (image) RiImageDestroy(image);
        AppTest::TearDown();
    }
    // A new material placed in the session's own entity tree, so it has a parent there before any
    // primitive refers to it.
    RtEntity *material(const char *name) {
        RtEntity *m = RiEntityCreateMaterial(name, nullptr);
        EXPECT_NE(m, nullptr);
        EXPECT_EQ(RiEntitySetEntity(session->GetRtEntity(), m, nullptr, 0x30000u), 0u);
        return m;
    }
    // The plate picked, as the view's selection.
    void pickPlate() {
        RcExSelect select(nullptr, view);
        select.SelectionClickEvent(centre.x, centre.y, 0);
        // Proves that the click hit the plate. Without this a missed pick would show up later as a
        // drop that changed nothing, which is harder to trace.
        ASSERT_EQ(select.GetEntityFromSelection(3), M);
    }

    RcExSession *session = nullptr;
    RtEntity *sessionView = nullptr;
    DropTestView *view = nullptr;
    RtImage *image = nullptr;
    RtEntity *M = nullptr, *N = nullptr;
    RtPrim *plate = nullptr, *side = nullptr, *inner = nullptr, *other = nullptr, *group = nullptr;
    RtPrim *subgroup = nullptr;
    const WnPoint centre{DROP_TEST_SIZE / 2, DROP_TEST_SIZE / 2};
};

TEST_F(DropTest, MaterialWithOwnKindReplacesItOnEveryMainPrimitiveAndGroupMember) {
    ASSERT_NO_FATAL_FAILURE(pickPlate());
    RtEntity *dropped = RiEntityCreateMaterial("Dropped", nullptr);
    ASSERT_NE(dropped, nullptr);
    // M, the material of the picked plate, decides what is replaced: plate and side directly in
    // the session, inner two groups down. All three must carry the dropped material itself, not a
    // copy.
    EXPECT_EQ(session->DefaultAction(view, dropped, RC_EX_DROP_ALL_VIA_OWN_KIND, centre), 0u);
    for (RtPrim *p : {plate, side, inner}) EXPECT_EQ(RiPrimitiveGetEntity(p, 3), dropped);
    EXPECT_EQ(RiPrimitiveGetEntity(other, 3), N);
}

TEST_F(DropTest, MaterialByReferenceGivesReferencesNamedLikeTheReplacedMaterial) {
    ASSERT_NO_FATAL_FAILURE(pickPlate());
    RtEntity *dropped = RiEntityCreateMaterial("Dropped", nullptr);
    ASSERT_NE(dropped, nullptr);
    session->DefaultAction(view, dropped, RC_EX_DROP_BY_REFERENCE | RC_EX_DROP_ALL_VIA_MATERIAL, centre);
    for (RtPrim *p : {plate, side, inner}) {
        RtEntity *carried = RiPrimitiveGetEntity(p, 3);
        ASSERT_NE(carried, nullptr);
        // The two checks rule out the simple outcomes: the dropped material set directly, and M
        // left in place. What remains is a separate entity that borrows M's name.
        EXPECT_NE(carried, dropped);
        EXPECT_NE(carried, M);
        EXPECT_EQ(dropTestName(carried), "M");
        // Variable 4 of a reference is the entity it refers to, so this ties the new entity to the
        // dropped material.
        RtData target{};
        ASSERT_EQ(RiEntityGetVariable(carried, 4, &target), 0u);
        EXPECT_EQ(target.u.ptr, dropped);
    }
    EXPECT_EQ(RiPrimitiveGetEntity(other, 3), N);
}

// A decal from outside with an all-primitives flag is handed to the decal's
// own drop operation and ends there: the primitives of the picked material
// carry the decal.
TEST_F(DropTest, DecalFromOutsideWithAllFlagEndsInTheDecalOperation) {
    ASSERT_NO_FATAL_FAILURE(pickPlate());
    RtEntity *base = RiEntityCreateMaterial("Decal base", nullptr);
    RtEntity *top = RiEntityCreateMaterial("Decal top", nullptr);
    ASSERT_TRUE(base && top);
    RtEntity *decal = RiEntityCreateDecal("Decal", base, top, nullptr, nullptr);
    // No decal took over the two materials, so they are destroyed here before the test leaves.
    if (!decal) {
        RiEntityDestroy(base);
        RiEntityDestroy(top);
        // Decals need the "decal" and "wrapped square" shaders in the shader
        // table; without them the kernel makes none.
        GTEST_SKIP() << "the kernel makes no decals with this kit";
    }
    EXPECT_EQ(session->DefaultAction(view, decal, RC_EX_DROP_ALL_VIA_MATERIAL, centre), 0u);
    // The decal is read from kind 15, apart from the material under kind 3, which is what other is
    // checked for below.
    for (RtPrim *p : {plate, side, inner}) EXPECT_EQ(RiPrimitiveGetEntity(p, 15), decal);
    EXPECT_EQ(RiPrimitiveGetEntity(other, 3), N);
}

TEST_F(DropTest, DroppedPrimitiveSitsOnTheHitPointOrStaysOverEmptySpace) {
    // A standing triangle: bottom centre (10.5, 10, 2).
    double pts[9] = {10, 10, 2, 11, 10, 2, 10.5, 10, 3};
    RtPropertyId world = RI_VERT_WORLD;
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = pts;
    RtPrim *standing = RiPrimitiveCreatePolygon(3, 1, &world, &d);
    ASSERT_NE(standing, nullptr);
    RtEntity *object = RiEntityCreatePrimitive("Object", 2, standing);
    ASSERT_NE(object, nullptr);
    // Null stands both for an object without a transform and for a failed read.
    auto transformOf = [&] {
        RtData t{};
        return RiEntityGetVariable(object, 0xA08007u, &t) == 0 ? static_cast<RtTransform *>(t.u.ptr) : nullptr;
    };
    // Over empty space (a corner of the view, beyond the plate).
    EXPECT_EQ(session->DefaultAction(view, object, 0, WnPoint{0, 0}), 0u);
    // With nothing under the pixel there is no hit point to move to, so the object gets no
    // transform and keeps its modelled place.
    EXPECT_EQ(transformOf(), nullptr);
    // On the plate.
    RcExSelectionMode mode(0x630000u, RC_EX_SELECT_PICK);
    // A pick of the test's own at the same pixel gives the point to compare with. The pixel need
    // not fall exactly on the origin, so the hit is measured, not assumed.
    RcExSelect select(&mode, view);
    double hit[3] = {0, 0, 0};
    RtPrim *hitPrim = nullptr;
    ASSERT_EQ(select.SelectionGetIntersection(centre.x, centre.y, &hitPrim, hit, nullptr, nullptr), 0u);
    ASSERT_EQ(hitPrim, plate);
    EXPECT_EQ(session->DefaultAction(view, object, 0, centre), 0u);
    RtTransform *placed = transformOf();
    ASSERT_NE(placed, nullptr);
    // Bounds run x low, x high, y low, y high, z low, z high. The triangle's are 10, 11, 10, 10,
    // 2, 3. If the hit were (0, 0, 0) and the drop a plain shift by (-10.5, -10, -2), they would
    // become -0.5, 0.5, 0, 0, 0, 1: centred on the hit in x and y, with the lowest z on it.
    RtBounds local, moved;
    ASSERT_EQ(RiPrimitiveGetBounds(standing, local), 0u);
    ASSERT_EQ(RiTransformBounds(moved, local, placed), 0u);
    EXPECT_NEAR((moved[0] + moved[1]) / 2, hit[0], 1e-9);
    EXPECT_NEAR((moved[2] + moved[3]) / 2, hit[1], 1e-9);
    EXPECT_NEAR(moved[4], hit[2], 1e-9);
    RtData none{};
    none.type = RI_TYPE_GENERICPTR;
    RiEntitySetVariable(object, 0xA08007u, &none);
    RiEntityDestroy(object); // the primitive goes with its entity
}

TEST_F(DropTest, BackgroundFromAReadOnlyArchiveAttachesACopyUnderTheCurrentScene) {
    RtEntity *scene = session->GetCurrentEntity(RC_EX_KIND_SCENE);
    ASSERT_NE(scene, nullptr);
    RtEntity *folder = RiEntityCreateDirectory("Folder", RI_ENTITY_MASK_ENTITIES);
    RtEntity *background = dropTestBackground("Sky");
    ASSERT_TRUE(folder && background);
    ASSERT_EQ(RiEntitySetEntity(folder, background, nullptr, 0x30000u), 0u);
    ASSERT_NE(RiEntityCreateArchive("Backgrounds", nullptr, folder), nullptr);
    RtData flags{};
    flags.type = RI_TYPE_BITFIELD;
    flags.u.n32 = 0x80000092u;   // no write permission for anyone
    ASSERT_EQ(RiEntitySetVariable(background, 0x8009u, &flags), 0u);
    ASSERT_EQ(session->DefaultAction(view, background, 0, centre), 0u);
    RtEntityRef *children = nullptr;
    // The list belongs to the caller and is released after the search. An empty one passes here
    // and is caught by the check for the copy.
    ASSERT_GE(RiEntityGetChildren(scene, RI_ENTITY_MASK_ENTITIES, 0, &children), 0);
    RtEntity *copy = nullptr;
    for (RtEntityRef *c = children; c; c = c->next)
        if (dropTestName(c->entity) == "Sky") copy = c->entity;
    RiEntityRefDestroy(children);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, background);
    // Variable 2 is the parent. It must still be the folder: the original was copied, not moved
    // out of its archive.
    RtData parent{};
    ASSERT_EQ(RiEntityGetVariable(background, 2, &parent), 0u);
    EXPECT_EQ(parent.u.ptr, folder);
}

// Adds a second session, of the recording kind, beside the application's. Schemes are dropped on
// that one, while the view is still the one from the base fixture.
class DropSchemeTest : public DropTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(DropTest::SetUp());
        RtEntity *kernel = RiEntityCreateSession("Recording", nullptr);
        ASSERT_NE(kernel, nullptr);
        recording = new DropTestSession(kernel);
        ASSERT_NE(recording->GetCurrentEntity(RC_EX_KIND_SCENE), nullptr);
    }
    void TearDown() override {
        // The recording session goes first, while the view and the application it was used with
        // still exist.
        delete recording;
        DropTest::TearDown();
    }
    // The scheme comes back without a parent. Whether a test then files it in a folder decides if
    // it outlives its drop.
    RtEntity *scheme(const char *name, std::initializer_list<RtEntity *> children) {
        RtEntity *s = RiEntityCreateScheme(name, nullptr, RI_ENTITY_MASK_ENTITIES);
        EXPECT_NE(s, nullptr);
        for (RtEntity *c : children) EXPECT_EQ(RiEntitySetEntity(s, c, nullptr, 0x30000u), 0u);
        return s;
    }
    DropTestSession *recording = nullptr;
};

TEST_F(DropSchemeTest, ResetSchemeIsAppliedFirstAndSkippedAmongTheChildren) {
    RtEntity *reset = scheme("***Reset***", {dropTestBackground("Cleared")});
    RtEntity *outer = scheme("Look", {dropTestBackground("First"), reset,
                                      dropTestBackground("Last")});
    // The children are applied in the order of the scheme's child list.
    std::vector<std::string> expected{"Cleared"};
    RtEntityRef *children = nullptr;
    ASSERT_GE(RiEntityGetChildren(outer, RI_ENTITY_MASK_ENTITIES, 0, &children), 0);
    for (RtEntityRef *c = children; c; c = c->next)
        if (c->entity != reset) expected.push_back(dropTestName(c->entity));
    RiEntityRefDestroy(children);
    // "Cleared" and the two plain backgrounds. The count makes sure the child list really held
    // both, so the comparison below cannot pass on a shorter list.
    ASSERT_EQ(expected.size(), 3u);
    recording->ActionSchemeEntity(view, outer, 0);
    // "Cleared" must come once and first, although its scheme was added between the other two.
    // Applying the reset scheme again as a child would record it twice.
    EXPECT_EQ(recording->backgrounds, expected);
    // The nested reset scheme was entered and left again, so the depth must be back at zero.
    EXPECT_EQ(recording->GetSchemeDepth(), 0);
}

TEST_F(DropSchemeTest, ParentlessSchemeIsDestroyedAfterwardsOneInAnArchiveStays) {
    RtEntity *loose = scheme("Loose", {dropTestBackground("A")});
    recording->DefaultAction(view, loose, 0, centre);
    EXPECT_FALSE(dropTestAlive(loose));
    RtEntity *folder = RiEntityCreateDirectory("Schemes", RI_ENTITY_MASK_ENTITIES);
    RtEntity *kept = scheme("Kept", {dropTestBackground("B")});
    // The folder becomes the scheme's parent, which is the difference from the loose one above.
    ASSERT_EQ(RiEntitySetEntity(folder, kept, nullptr, 0x30000u), 0u);
    ASSERT_NE(RiEntityCreateArchive("Looks", nullptr, folder), nullptr);
    recording->DefaultAction(view, kept, 0, centre);
    EXPECT_TRUE(dropTestAlive(kept));
    // Both schemes were carried out, so the loose one was destroyed only after its background had
    // reached the session.
    EXPECT_EQ(recording->backgrounds, (std::vector<std::string>{"A", "B"}));
}

} // namespace
