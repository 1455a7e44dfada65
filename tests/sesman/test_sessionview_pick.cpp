// Picking on session views: clicks played through the pick action compared
// with an OpenGL picture of the same scene (OSMesa draws each primitive in
// its own flat colour with the view's matrices), image picks, the pick
// point on the ray and the notification of a pick.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "quarn/ripoly.h"
#include "quarn/riselect.h"
#include "quarn/rishaddb.h"
#include "quarn/risysref.h"
#include "quarn/rixform.h"
#include "quarn/riimage.h"
#include "risesman/tree/smcopy.h"
#include "risesman/core/smnotify.h"
#include "risesman/core/smsessions.h"
#include "risesman/views/smsview.h"
#include "risesman/views/smsvmouse.h"
#include "risesman/tree/smupdate.h"
#include "risesman/tree/smvars.h"
#include "sesman_fixture.h"

#include "glcompare.h"

// Checks what picking leaves behind in a session view's interaction record and in the session's
// selection. The fixture builds one session, one view that renders into an image and a list of
// primitives; a primitive's place in that list is the identity the tests compare. Clicks and drags
// enter as entity actions on the view, while several tests fill the interaction record by hand and
// call the pick functions directly. A notify callback gathers pick messages in a vector shared by
// the tests and emptied in SetUp. This macro compiles the OpenGL comparison in or out; the other
// tests do not depend on it.
#define QUARN_SV_HAVE_GL QUARN_TEST_HAVE_OSMESA

namespace {

const void *text(const char *s) { return RiGStringCurrent()->literal(s); }
// The cast is unchecked, so pass only entities made by RiSessionViewEntityCreate.
SessionViewEntity *recordOf(RtEntity *e) { return (SessionViewEntity *)e->body->instance; }

using Pos = std::array<double, 3>;
// Edge length in pixels of the OpenGL picture, the camera resolution and the view record alike.
// They must stay equal, or a pixel position would mean different things to the drawing and to the
// pick.
constexpr int SIZE = 64;

using Shape = quarntest::FlatShape;
using quarntest::pickTestScene;

#if QUARN_SV_HAVE_GL
struct Picture : quarntest::ShapePicture {
    Picture() : ShapePicture(SIZE) {}
};

bool draw(RtView view, const std::vector<Shape> &shapes, Picture &pic) {
    return quarntest::drawShapesGL(view, shapes, pic);
}
#endif

struct Event {
    RtInt32 x, y;
    RtNat32 flags;
};

// Only the address is stored, so the array behind it must stay alive for as long as the RtData is
// used.
RtData pointer(const void *p) {
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = (void *)p;
    return d;
}

struct Message {
    RtEntity *session;
    RtInt32 id;
    RtEntity *view;
    RtInt32 x, y;
    RtNat32 options;
    void *result;
};
// Kept outside the fixture because the callback is a plain function whose arguments carry no
// pointer to the test.
std::vector<Message> messages;
// The id is tested before any argument is read, because the list of reads below fits message 508
// alone. va_arg checks nothing, so the order and types here must match exactly what the sender
// passes. The answer is 0 for every message.
RtInt32 capture(RtEntity *session, RtNat32, RtInt32 id, RtConstGString, RtData *, va_list arguments) {
    if (id != 508) return 0;
    Message m{session, id, nullptr, 0, 0, 0, nullptr};
    m.view = va_arg(arguments, RtEntity *);
    m.x = va_arg(arguments, RtInt32);
    m.y = va_arg(arguments, RtInt32);
    m.options = va_arg(arguments, RtNat32);
    m.result = va_arg(arguments, void *);
    messages.push_back(m);
    return 0;
}

// Gives each test a fresh session, view and scene. Members start out null so that TearDown can
// cope with a SetUp that stopped at a failed assertion.
class SessionViewPickTest : public SessionManagerTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        // The geometry and picking modules start before the session manager
        // and so end after it: the entities it destroys last still reach
        // their primitives.
        for (RtModuleEntry entry : {RiEntryGeometry, RiEntryTransforms, RiEntryPolygons, RiEntrySelect})
            RiInstallModule(entry);
        // The kernel starts first, then the session manager's modules are installed, and only then
        // is the manager initialised; the entities below need all three.
        ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
        ASSERT_EQ(smInstallWithRequiredModules(), 0u);
        ASSERT_EQ(initialise(), RI_OK);
        // Emptied before the callback is set, so a test that counts messages sees none from an
        // earlier test.
        messages.clear();
        ASSERT_EQ(RiSesmanNotifySetCallback(nullptr, capture), 0u);
        session = RiEntityCreateSessionBody(text("Picks"), nullptr);
        ASSERT_NE(session, nullptr);
        RtView camera = RiViewCreate();
        ASSERT_NE(camera, nullptr);
        // The eye looks down at the point (0, 0, 1) from the side, which puts that point at the
        // centre of the picture; later tests place their geometry around it.
        const RtPoint from = {6, -8, 7}, to = {0, 0, 1};
        const RtVector up = {0, 0, 1};
        ASSERT_EQ(RiViewSetPinhole(camera, from, to, up, 2, 45), RI_OK);
        ASSERT_EQ(RiViewSetResolution(camera, SIZE, SIZE, 1), RI_OK);
        // The view renders into an image through the image driver.
        target = RiImageCreate();
        ASSERT_NE(target, nullptr);
        // The device is named by a small number carried in the pointer argument, not by an
        // address.
        RtDriver *images = RiSessionViewDeviceGetDriver((void *)(intptr_t)9);
        ASSERT_NE(images, nullptr);
        view = RiSessionViewEntityCreate(text("Picked"), (intptr_t)session, images, target, camera);
        ASSERT_NE(view, nullptr);
        r = recordOf(view);
        // The record's size is set by hand to the camera's resolution before the update runs.
        r->width = r->height = SIZE;
        ASSERT_EQ(RiSessionViewUpdateView(&r->base), RI_OK);
        build(pickTestScene());
    }
    // The order matters: the callback goes first so that destroying the view adds no messages, the
    // view goes before the image it renders into, and the current primitive list is cleared before
    // the primitives it may name are destroyed. The base class shuts the system down last.
    void TearDown() override {
        RiSesmanNotifySetCallback(nullptr, nullptr);
        if (view) smEntityDestroy(view, 0x40000001u);
        if (target) RiImageDestroy(target);
        RiPrimitiveListSet(nullptr);
        for (RtPrim *p : prims) RiPrimitiveDestroy(p);
        SessionManagerTest::TearDown();
    }
    // The kernel primitives of the shapes (a polygon for one polygon, else
    // a mesh), two-sided as OpenGL draws them, as the session's model.
    void build(const std::vector<Shape> &shapes) {
        for (const Shape &s : shapes) {
            std::vector<Pos> pts;
            std::vector<RtNat32> nverts, idx;
            // Polygons share no vertices: each corner is appended to pts and indexed in turn. Two
            // quads give nverts {4, 4}, eight points and the indices 0 to 7. A single polygon uses
            // only the points.
            for (const auto &poly : s.polygons) {
                nverts.push_back((RtNat32)poly.size());
                for (const Pos &p : poly) {
                    idx.push_back((RtNat32)pts.size());
                    pts.push_back(p);
                }
            }
            RtPropertyId world = RI_VERT_WORLD;
            RtData data = pointer(pts.data());
            RtPrim *p = s.polygons.size() == 1
                            ? RiPrimitiveCreatePolygon((RtNat32)pts.size(), 1, &world, &data)
                            : RiPrimitiveCreateMesh((RtNat32)nverts.size(), nullptr, nverts.data(), idx.data(), 1,
                                                    &world, &data);
            ASSERT_NE(p, nullptr);
            RiPrimitiveSetSidedness(p, 1);
            // Pushing in shape order makes the index in prims equal the shape's index, which is
            // what the OpenGL picture's ids are compared with.
            prims.push_back(p);
        }
        // The first word selects which list of the session is edited: 0x4u here for the model,
        // 0x8u in the rectangle selection test for the selection.
        RtSessionGeometryEditArg edit{0x4u, 0, RiPrimitiveListCreate((RtInt32)prims.size(), (void *const *)prims.data())};
        ASSERT_NE(edit.data, nullptr);
        ASSERT_EQ(RiEntityActionBody(session, RI_SESSION_ACTION_GEOMETRY_EDIT, &edit), RI_OK);
    }
    // Gives -1 for a null primitive and -2 for one that is not in the scene, so an unexpected
    // primitive cannot pass for a miss.
    int indexOf(const RtPrim *p) const {
        for (size_t i = 0; i < prims.size(); ++i)
            if (prims[i] == p) return (int)i;
        return p ? -2 : -1;
    }
    // The primitive a click of the pick action names, -1 for none.
    int clickPick(RtInt32 x, RtInt32 y, RtNat32 flags = 0x10004u) {
        // An EXPECT is used because gtest's ASSERT macros return without a value and cannot stand
        // in a function that returns int.
        EXPECT_EQ(RiEntityActionBody(view, 0xB08005u, x, y, flags), RI_OK);
        // A click that hits nothing can leave the previous result in place, so the index may
        // describe an earlier click. Callers that expect a miss must compare the result pointer
        // instead.
        return r->interaction.pickResult ? indexOf(r->interaction.pickResult->primitive) : -1;
    }
    RtEntity *session = nullptr;
    RtEntity *view = nullptr;
    SessionViewEntity *r = nullptr;
    RtImage *target = nullptr;
    std::vector<RtPrim *> prims;
};

} // namespace

TEST_F(SessionViewPickTest, PicksAgreeWithAnOpenGLIdBuffer) {
#if QUARN_SV_HAVE_GL
    Picture pic;
    if (!draw(r->base.view, pickTestScene(), pic)) GTEST_SKIP() << "no OSMesa context";
    int compared = 0, mismatches = 0;
    std::vector<int> seen(prims.size() + 1, 0);
    // The grid runs over 1, 4, ... 61 on both axes, 21 by 21 or 441 samples, and stays one pixel
    // inside the border so that the neighbours read below exist.
    for (int y = 1; y < SIZE - 1; y += 3) {
        for (int x = 1; x < SIZE - 1; x += 3) {
            const int want = pic.id(x, y);
            bool uniform = true;
            // A sample counts only if its whole 3 by 3 neighbourhood shows the same shape. At an
            // outline the rasteriser and the ray may rightly disagree about a pixel, and that is
            // not a pick error.
            for (int dy = -1; dy <= 1 && uniform; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (pic.id(x + dx, y + dy) != want) uniform = false;
            if (!uniform) continue;
            ++compared;
            // Remembered so that a miss can be told from a new result: after a click on the
            // background the pointer must be null or this same one.
            const RtPickResult *before = r->interaction.pickResult;
            const int got = clickPick(x, y);
            if (want < 0) {
                // Nothing picked: the click leaves no result of its own.
                EXPECT_TRUE(r->interaction.pickResult == nullptr || r->interaction.pickResult == before);
                continue;
            }
            ++seen[want];
            // The counter rises only on a mismatch, and it goes on rising after the first nine
            // have been reported, so the total checked below is complete while the log stays
            // short.
            if (got != want && ++mismatches < 10)
                ADD_FAILURE() << "pixel " << x << "," << y << ": picked " << got << ", drawn " << want;
        }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(compared, 200);
    // A shape that is hidden or too thin for the grid would otherwise go untested without notice.
    for (size_t i = 0; i < prims.size(); ++i) EXPECT_GT(seen[i], 0) << "shape " << i << " never sampled";
#else
    GTEST_SKIP() << "OSMesa is not available";
#endif
}

TEST_F(SessionViewPickTest, ImagePicksAnswerTheReferencesUnderThePixel) {
    // The pick function is called directly here, so the test fills in the view and positions
    // itself.
    ViewInteraction *vi = &r->interaction;
    vi->sessionView = r;
    vi->view = r->base.view;
    // The middle of the image shows the roof above the first box and the box below.
    const RtInt32 centre = SIZE / 2;
    // Press and current position are the same pixel, which makes the pick a point and not a drag.
    vi->press[0] = vi->current[0] = centre;
    vi->press[1] = vi->current[1] = centre;
    auto *all = (RtGeomReference *)RiSessionViewPick(vi, RI_PICK_IMAGE, 0);
    ASSERT_NE(all, nullptr);
    std::vector<int> hits;
    // The references form a ring, so the walk ends on returning to the head and needs a do loop.
    // Starting at the head makes hits[0] the first reference, which the nearest pick below must
    // match.
    RtGeomReference *n = all;
    do {
        hits.push_back(indexOf((RtPrim *)n->entity));
        n = n->next;
    } while (n != all);
    EXPECT_GE(hits.size(), 2u);
    // The caller owns the returned ring and releases it.
    RiPrimitiveReferenceDestroy(all, 0);
    auto *nearest = (RtGeomReference *)RiSessionViewPick(vi, RI_PICK_IMAGE | RI_PICK_NEAREST, 0);
    ASSERT_NE(nearest, nullptr);
    // A ring of one element points to itself.
    EXPECT_EQ(nearest->next, nearest);
    EXPECT_EQ(indexOf((RtPrim *)nearest->entity), hits[0]);
    RiPrimitiveReferenceDestroy(nearest, 0);
    // The scene's own primitive list is put back.
    EXPECT_EQ(RiPrimitiveListGet(), nullptr);
}

TEST_F(SessionViewPickTest, PicksOutsideTheImageKeepTheOldResult) {
    const int first = clickPick(SIZE / 2, SIZE / 2);
    ASSERT_GE(first, 0);
    RtPickResult *kept = r->interaction.pickResult;
    // The ray is copied, since the record is live and a later click could overwrite it; the
    // comparison is bit for bit.
    double ray[6];
    std::memcpy(ray, r->interaction.pickRay, sizeof ray);
    // Valid pixels run from 0 to 63, so these lie left of the image, in the first column past its
    // right edge (64) and below or above it (66).
    for (auto [x, y] : {std::pair{-3, 10}, {SIZE, 10}, {10, SIZE + 2}}) {
        SCOPED_TRACE(testing::Message() << x << "," << y);
        EXPECT_EQ(clickPick(x, y), first);
        EXPECT_EQ(r->interaction.pickResult, kept);
        EXPECT_EQ(std::memcmp(ray, r->interaction.pickRay, sizeof ray), 0);
    }
}

TEST_F(SessionViewPickTest, EveryClickPickIsNotifiedWithThePressPosition) {
    // The value differs from the click's own flags, so finding it again afterwards shows that it
    // was put back and not merely left by the click.
    r->interaction.pickOptions = 0x00030002u; // restored by the pick action
    ASSERT_GE(clickPick(30, 35), 0);
    EXPECT_EQ(r->interaction.pickOptions, 0x00030002u);
    ASSERT_EQ(messages.size(), 1u);
    const Message &m = messages[0];
    EXPECT_EQ(m.session, session);
    EXPECT_EQ(m.view, view);
    EXPECT_EQ(m.x, 30);
    EXPECT_EQ(m.y, 35);
    // The click was sent with 0x10004u; the message carries 0x10000u, without the low bits.
    EXPECT_EQ(m.options, 0x10000u);
    EXPECT_EQ(m.result, (void *)r->interaction.pickResult);
    // Handler 2 is back as it was.
    EXPECT_EQ(r->interaction.action[2], 17u);
}

TEST_F(SessionViewPickTest, PickPointsLieOnTheRay) {
    ASSERT_GE(clickPick(20, 40), 0);
    ViewInteraction *vi = &r->interaction;
    // The ray is stored as six numbers, the origin followed by the direction.
    const double *o = vi->pickRay, *d = vi->pickRay + 3;
    // The hit itself lies on the ray.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(vi->pickResult->point[i], o[i] + vi->pickResult->distance * d[i], 1e-6);
    // A point given with the far distance is measured along the ray.
    const double p[3] = {o[0] + 3 * d[0], o[1] + 3 * d[1], o[2] + 3 * d[2]};
    // The expected distance is the dot product of p - o with d. As p - o is 3d, this is 3 times
    // d·d, or exactly 3 for a direction of unit length.
    const double dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    ASSERT_EQ(RiSessionViewSetPickPoint(vi, 1e20, p, nullptr), RI_OK);
    EXPECT_NEAR(vi->pickResult->distance, 3 * dd, 1e-9);
    // A point set by hand belongs to no primitive, so the one from the earlier click must be gone,
    // and a null normal reads back as zeros.
    EXPECT_EQ(vi->pickResult->primitive, nullptr);
    for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(vi->pickResult->normal[i], 0.0);
    // Without a point the distance places it.
    const double n[3] = {0, 0, 1};
    ASSERT_EQ(RiSessionViewSetPickPoint(vi, 2.0, nullptr, n), RI_OK);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(vi->pickResult->point[i], o[i] + 2 * d[i], 1e-12);
        EXPECT_DOUBLE_EQ(vi->pickResult->normal[i], n[i]);
    }
}

TEST_F(SessionViewPickTest, PrimitivesInsideARectangleAreWhollyInside) {
    // The view's picture of the scene: the ground crosses every small
    // rectangle's border, the tilted triangle lies inside a rectangle around it.
    ASSERT_EQ(RiViewSet(r->base.view), RI_OK);
    // The rectangle call takes neither a view nor a list, so both are made current beforehand.
    RtGenericReference *list = RiPrimitiveListCreate((RtInt32)prims.size(), (void *const *)prims.data());
    ASSERT_EQ(RiPrimitiveListSet(list), RI_OK);
    RtInt32 box[4];
    double b[6];
    ASSERT_EQ(RiPrimitiveGetBounds(prims[3], b), RI_OK);
    RtBounds fb = {(RtFloat)b[0], (RtFloat)b[1], (RtFloat)b[2], (RtFloat)b[3], (RtFloat)b[4], (RtFloat)b[5]};
    ASSERT_EQ(RiViewProjectBoundsToImage(fb, box), 2);
    // The box holds low and high x, then low and high y, so the rectangle grows by two pixels on
    // each side: {20, 30, 15, 28} would become {18, 32, 13, 30}.
    const RtInt32 around[4] = {box[0] - 2, box[1] + 2, box[2] - 2, box[3] + 2};
    RtGenericReference *inside = nullptr;
    ASSERT_EQ(RiSessionViewPrimitivesInRectangle(around, 0, -1, 0, &inside), RI_OK);
    std::vector<int> found;
    if (inside) {
        RtGenericReference *n = inside;
        do {
            n = n->next;
            found.push_back(indexOf((RtPrim *)n->datum));
        } while (n != inside);
        // Only the list is released here; the primitives still belong to prims and are destroyed
        // in TearDown.
        RiGenericReferenceDestroy(inside, nullptr);
    }
    EXPECT_EQ(found, std::vector<int>{3});
    // Touching mode takes the ground too.
    inside = nullptr;
    // Option 0x2 also accepts primitives that merely cross the rectangle, so at least the ground
    // and the triangle must appear.
    ASSERT_EQ(RiSessionViewPrimitivesInRectangle(around, 0, -1, 0x2, &inside), RI_OK);
    int count = 0;
    bool ground = false;
    if (inside) {
        RtGenericReference *n = inside;
        do {
            ++count;
            ground |= n->datum == prims[0];
            n = n->next;
        } while (n != inside);
        RiGenericReferenceDestroy(inside, nullptr);
    }
    EXPECT_TRUE(ground);
    EXPECT_GE(count, 2);
    // The list is taken out of use before it is destroyed, so the kernel is not left with a
    // dangling current list.
    RiPrimitiveListSet(nullptr);
    RiGenericReferenceDestroy(list, nullptr);
}

TEST_F(SessionViewPickTest, RectangleSelectionsEditTheSelectionAndKeepTheModel) {
    // Two small triangles near the middle of the picture, each the geometry
    // of a primitive entity of the session.
    auto triangle = [](double x) {
        // With x at -0.7 and 0.3 the triangles span -0.7 to -0.3 and 0.3 to 0.7 at height 1,
        // either side of the point the camera looks at, and do not overlap.
        const std::vector<Pos> pts = {{x, -0.2, 1}, {x + 0.4, -0.2, 1}, {x + 0.2, 0.2, 1}};
        RtPropertyId world = RI_VERT_WORLD;
        RtData data = pointer(pts.data());
        return RiPrimitiveCreatePolygon(3, 1, &world, &data);
    };
    RtEntity *models[2];
    void *geometry[2];
    for (int i = 0; i < 2; ++i) {
        models[i] = RiEntityCreatePrimitive(nullptr, 2, triangle(i ? 0.3 : -0.7));
        ASSERT_NE(models[i], nullptr);
        ASSERT_EQ(RiEntitySetEntityBody(models[i], session, nullptr, RI_SET_ENTITY_MOVE), RI_OK);
        RtData prim{};
        // The primitive is read back from the entity, so later comparisons use the pointer the
        // entity itself holds.
        ASSERT_EQ(RiEntityGetVariableBody(models[i], 0xA00002u, &prim), RI_OK);
        geometry[i] = prim.u.ptr;
    }
    RtSessionGeometryEditArg model{0x4u, 0, RiPrimitiveListCreate(2, geometry)};
    ASSERT_EQ(RiEntityActionBody(session, RI_SESSION_ACTION_GEOMETRY_EDIT, &model), RI_OK);
    // One of the two starts out selected, so the remove step meets both a selected and an
    // unselected primitive.
    RtSessionGeometryEditArg selection{0x8u, 0, RiPrimitiveListCreate(1, geometry)};
    ASSERT_EQ(RiEntityActionBody(session, RI_SESSION_ACTION_GEOMETRY_EDIT, &selection), RI_OK);
    RtSessionData *data = RiSessionGetData(session);
    // Reads the selection from the session's ring, starting after the stored reference and ending
    // on it. A null list means an empty selection.
    auto selected = [&]() {
        std::vector<void *> out;
        auto *l = (RtGenericReference *)data->secondList;
        if (!l) return out;
        RtGenericReference *n = l;
        do {
            n = n->next;
            out.push_back(n->datum);
        } while (n != l);
        return out;
    };
    ASSERT_EQ(selected(), std::vector<void *>{geometry[0]});
    RtData selectAction{};
    selectAction.type = RI_TYPE_FUNC;
    // The action is a small number stored in the function slot, not the address of a function.
    selectAction.u.func = (RtFunc)(uintptr_t)9;
    ASSERT_EQ(RiEntitySetVariableBody(view, 0xB08019u, &selectAction), RI_OK);
    // The drag runs from one corner region to the opposite one and ends with flags 0, so its
    // rectangle encloses both triangles.
    const std::vector<Event> drag = {{2, 2, 3}, {61, 61, 1}, {61, 61, 0}};
    // The steps build on each other and cannot be reordered. The selection starts as the first
    // triangle, remove empties it, add brings in both, and toggle takes both out again.
    struct Step {
        const char *name;
        RtNat32 mode;
        std::vector<void *> after;
    } steps[] = {
        // Removing both: the selected one leaves the selection, the other
        // is only dropped from the edit and its entity stays in the model.
        {"remove", 2, {}},
        {"add", 1, {geometry[0], geometry[1]}},
        {"toggle", 3, {}},
    };
    RtNat32 lastWord = data->secondId;
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        r->interaction.pickOptions = s.mode;
        for (const Event &e : drag) ASSERT_EQ(RiEntityActionBody(view, 0xB08002u, e.x, e.y, e.flags), RI_OK);
        std::vector<void *> now = selected();
        // Both sides are sorted because the order within the selection is not part of what is
        // tested.
        std::sort(now.begin(), now.end());
        std::vector<void *> want = s.after;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(now, want);
        // The word must change with every edit and keep its top bit set, whatever the selection
        // holds.
        EXPECT_NE(data->secondId, lastWord);
        EXPECT_NE(data->secondId & 0x80000000u, 0u);
        lastWord = data->secondId;
        for (RtEntity *m : models) {
            ASSERT_FALSE(smEntityGone(m));
            // Climbs the parents until the session or null, so an entity that was detached from
            // the session fails the check below.
            RtEntity *a = m;
            while (a && a != session) a = RiEntityGetParent(a);
            EXPECT_EQ(a, session);
        }
    }
}

namespace {

// An entity whose position and target variables are given points.
struct Probe {
    // One index runs through has, p, PROBE_VARS and the distances of a test case: position,
    // target, location.
    bool has[3] = {false, false, false};
    double p[3][3] = {};
};
constexpr RtNat32 PROBE_VARS[3] = {0x8048u, 0x8049u, 0x8020u};
RtStatus probeGet(RtEntity *, void *instance, RtNat32 id, RtData *value) {
    auto *p = (Probe *)instance;
    for (int i = 0; i < 3; ++i)
        if (id == PROBE_VARS[i]) {
            // A point the probe lacks gets the same answer as an unknown variable, so the caller
            // sees it as absent.
            if (!p->has[i]) return 2;
            value->type = RI_TYPE_DOUBLEPOINT;
            for (int k = 0; k < 3; ++k) value->u.dv[k] = p->p[i][k];
            return RI_OK;
        }
    return 2;
}
RtStatus probeDestroy(RtEntity *, void *instance, RtNat32) {
    // The entity owns its probe: the test allocates it and this callback frees it when the entity
    // is destroyed.
    delete (Probe *)instance;
    return RI_OK;
}

} // namespace

TEST_F(SessionViewPickTest, PointsNearTheCursorAreTakenWithinTenPixels) {
    RtEntityClass *probes = RiEntityClassCreate(text("probe"));
    ASSERT_NE(probes, nullptr);
    RiEntityClassSetCallBack(probes, RI_ENTITY_CB_GET_VARIABLE, (RtFunc)probeGet);
    RiEntityClassSetCallBack(probes, RI_ENTITY_CB_DESTROY, (RtFunc)probeDestroy);
    ViewInteraction *vi = &r->interaction;
    vi->sessionView = r;
    vi->current[0] = 30;
    vi->current[1] = 20;
    // The projection in the helper below works on the current view, so the view's own is set for
    // the test and the earlier one restored at the end.
    RtView saved = RiViewGet();
    ASSERT_EQ(RiViewSet(r->base.view), RI_OK);
    // The world point seen `dx` pixels right of the cursor.
    auto at = [&](double dx, double out[3]) {
        // Screen coordinates are fractions of the image size. With the cursor at (30, 20) and dx 8
        // this is 38/64 = 0.59375 and 20/64 = 0.3125, at a fixed middle depth.
        const RtHPoint screen = {(RtFloat)((vi->current[0] + dx) / SIZE), (RtFloat)((double)vi->current[1] / SIZE),
                                 0.5f, 1.0f};
        RtPoint world;
        ASSERT_EQ(RiViewProjectScreenToWorld(screen, world), RI_OK);
        for (int k = 0; k < 3; ++k) out[k] = world[k];
    };
    struct Case {
        const char *name;
        // Pixel distances of position, target and location; negative: absent.
        double distances[3];
        RtNat32 taken;
    };
    const Case cases[] = {
        {"position within reach", {8, -1, -1}, 0x8048u},
        {"the nearer of position and target", {9, 8, -1}, 0x8049u},
        {"target alone", {-1, 7, -1}, 0x8049u},
        {"both too far", {12, 11, -1}, 0},
        {"just beyond ten pixels", {10.05, -1, -1}, 0},
        {"just within ten pixels", {9.95, -1, -1}, 0x8048u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto *probe = new Probe;
        for (int i = 0; i < 3; ++i)
            if (c.distances[i] >= 0) {
                probe->has[i] = true;
                at(c.distances[i], probe->p[i]);
            }
        RtEntity *e = RiEntityCreate(text("P"), probes, probe);
        ASSERT_NE(e, nullptr);
        // The limit is a squared distance: 100 stands for ten pixels. So 9.95 pixels (about 99.0)
        // is taken and 10.05 (about 101.0) is not.
        RtDouble best = 100, point[3] = {0, 0, 0};
        const RtNat32 taken = RiSessionViewPointNearCursor(vi, e, &best, point);
        EXPECT_EQ(taken, c.taken);
        if (taken) {
            const int i = taken == 0x8048u ? 0 : taken == 0x8049u ? 1 : 2;
            for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(point[k], probe->p[i][k]);
            // The tolerance absorbs the rounding of the trip through single-precision screen
            // coordinates.
            EXPECT_NEAR(best, c.distances[i] * c.distances[i], 0.05);
        } else {
            // When nothing is taken the caller's best distance must stay untouched, so that a
            // search can carry it from entity to entity.
            EXPECT_EQ(best, 100.0);
        }
        RiEntityDestroyBody(e, 0);
    }
    RiViewSet(saved);
}

TEST_F(SessionViewPickTest, TrackingToAClickedPointLooksAtTheHit) {
    for (RtNat32 action : {2u, 13u}) {
        SCOPED_TRACE(action);
        RtData track{};
        track.type = RI_TYPE_FUNC;
        track.u.func = (RtFunc)(uintptr_t)action;
        ASSERT_EQ(RiEntitySetVariableBody(view, 0xB0802Cu, &track), RI_OK);
        // The view before the click. The second action starts from the view the first one left, so
        // this is read anew in each round.
        RtPoint f0, t0;
        RtVector u0, vpn0, vpr0;
        RtEnum projection = 0;
        RtDouble screen = 0;
        ASSERT_EQ(RiViewGetGeneral(r->base.view, f0, t0, u0, &projection, &screen, vpn0, vpr0), RI_OK);
        // Each round clicks a different column, so the second does not just aim at the same pixel
        // again.
        const RtInt32 x = action == 2 ? 20 : 40, y = 40;
        ASSERT_EQ(RiEntityActionBody(view, 0xB08002u, x, y, 3u), RI_OK);
        ASSERT_EQ(RiEntityActionBody(view, 0xB08002u, x, y, 0u), RI_OK);
        ASSERT_NE(r->interaction.pickResult, nullptr);
        const double *p = r->interaction.pickResult->point;
        RtPoint f1, t1;
        RtVector u1, vpn1, vpr1;
        ASSERT_EQ(RiViewGetGeneral(r->base.view, f1, t1, u1, &projection, &screen, vpn1, vpr1), RI_OK);
        double d0[3], d1[3], depth0 = 0, depth1 = 0, n = 0;
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(t1[i], p[i], 1e-4) << i;
            d0[i] = f0[i] - t0[i];
            d1[i] = f1[i] - t1[i];
            n += vpn0[i] * vpn0[i];
        }
        // The eye moves parallel to its old line of sight and keeps its
        // depth along the view-plane normal.
        const double cx = d0[1] * d1[2] - d0[2] * d1[1], cy = d0[2] * d1[0] - d0[0] * d1[2],
                     cz = d0[0] * d1[1] - d0[1] * d1[0];
        // The cross product of the old and new eye-to-target vectors vanishes when they are
        // parallel.
        EXPECT_NEAR(std::sqrt(cx * cx + cy * cy + cz * cz), 0.0, 1e-3);
        // Depth is the eye's projection on the old normal. Dividing by the normal's length makes
        // it a true distance: a normal of length 2 would otherwise double both depths and their
        // difference.
        for (int i = 0; i < 3; ++i) depth0 += vpn0[i] * f0[i], depth1 += vpn0[i] * f1[i];
        EXPECT_NEAR(depth0 / std::sqrt(n), depth1 / std::sqrt(n), 1e-3);
    }
}
