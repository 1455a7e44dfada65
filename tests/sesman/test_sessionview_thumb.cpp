// Thumbnails: the area's life, the four built-in scenes (their entities,
// geometry and scale), the render step into a fresh image and what the
// material, light-studio and render-style thumbnails put into their scenes.
#include <gtest/gtest.h>

#include <math.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "quarn/ridrvtif.h"
#include "quarn/rigeom.h"
#include "quarn/riimage.h"
#include "quarn/rimaterial.h"
#include "quarn/ripoly.h"
#include "quarn/rishaddb.h"
#include "quarn/rishader.h"
#include "quarn/riview.h"
#include "quarn/rixform.h"
#include "risesman/tree/smcopy.h"
#include "risesman/tree/smdirs.h"
#include "risesman/tree/smfind.h"
#include "risesman/scene/smkinds.h"
#include "risesman/scene/smlight.h"
#include "risesman/appearance/smmat.h"
#include "risesman/core/smnotify.h"
#include "risesman/core/smqueue.h"
#include "risesman/appearance/smrstyle.h"
#include "risesman/appearance/smshade.h"
#include "risesman/appearance/smshidx.h"
#include "risesman/views/smsview.h"
#include "risesman/views/smsvthumb.h"
#include "risesman/tree/smupdate.h"
#include "risesman/tree/smvars.h"
#include "sesman_fixture.h"
#include "sview_scene_fixture.h"

namespace {

using sviewscene::define;

// Asks for the current string table on every call and keeps no token between tests, so it belongs
// inside a test body, once the kernel has been started.
const void *text(const char *s) { return RiGStringCurrent()->literal(s); }

// Reverses text(): the name token is converted back to UTF-8. A missing entity name or a failed
// conversion becomes an empty string, since building a std::string from a null pointer would be
// undefined behaviour.
std::string nameOf(RtEntity *e) {
    const void *n = RiEntityNameText(e);
    const char *u = n ? (const char *)RiGStringConvert(n, RI_GSTRING_CURRENT, RI_GSTRING_UTF8) : nullptr;
    return u ? u : "";
}

// Copies the kernel's linked list of references into a vector and frees the list before returning.
// The vector holds plain pointers and owns nothing, so an entity destroyed later leaves a stale
// entry in it.
std::vector<RtEntity *> children(RtEntity *e, RtEntityMask mask = RI_ENTITY_MASK_ALL) {
    RtEntityRef *list = nullptr;
    RiEntityGetChildrenBody(e, mask, 0x1000000u, &list);
    std::vector<RtEntity *> out;
    for (RtEntityRef *n = list; n; n = n->next) out.push_back(n->entity);
    RiEntityRefDestroyBody(list);
    return out;
}

// The names of an entity's children of a type, sorted.
std::vector<std::string> childNames(RtEntity *e, RtNat32 type) {
    // Takes a type number and turns it into a mask for children(). Sorting makes the expected
    // lists independent of the order of children, and duplicates stay in, so two children of one
    // name would show up as two entries.
    std::vector<std::string> names;
    for (RtEntity *c : children(e, RiEntityMaskFromType((RtInt32)type))) names.push_back(nameOf(c));
    std::sort(names.begin(), names.end());
    return names;
}

// Looks at direct children of every type and returns the first with the name. Null means there is
// none, which the tests use both to find parts and to show that something was not left behind.
RtEntity *child(RtEntity *e, const char *name) {
    for (RtEntity *c : children(e))
        if (nameOf(c) == name) return c;
    return nullptr;
}

// The list is circular and its handle is the last element, so the first one is last->next. A null
// handle is the empty list. The result keeps list order, which is why tests can address a scene's
// primitives by index.
std::vector<RtPrim *> primitives(void *list) {
    std::vector<RtPrim *> out;
    auto *last = (RtGeomReference *)list;
    if (!last) return out;
    RtGeomReference *n = last->next;
    // The start node is also the stop node, so the test has to come after the body. With a single
    // element n->next is n itself, and a loop testing first would return nothing.
    do {
        out.push_back((RtPrim *)n->entity);
        n = n->next;
    } while (n != last->next);
    return out;
}

// Clears the whole value before setting type and number, so the wider members of the union hold no
// stray bytes when the value is handed to a set call.
RtData word(RtType type, RtNat32 n) {
    RtData d{};
    d.type = type;
    d.u.n32 = n;
    return d;
}

// Starts from a zeroed value, so a read that fails without writing gives zero or null. Pass a
// status where a stored zero must be told apart from a failed read.
RtData get(RtEntity *e, RtNat32 id, RtStatus *status = nullptr) {
    RtData d{};
    const RtStatus s = RiEntityGetVariableBody(e, id, &d);
    if (status) *status = s;
    return d;
}

[[maybe_unused]] SessionViewEntity *viewRecord(RtEntity *view) { return (SessionViewEntity *)view->body->instance; }

// ---- A stand-in for the update of session views ------------------------------------------

struct UpdateCall {
    // A copy of what the view held at the moment of the update. It has to be taken during the
    // call: the render step clears the view's image address again, so reading the view afterwards
    // would show null.
    RtNat32 request;
    RtNat32 width, height;
    void *device;
};
// Shared by all tests and written by fakeUpdate. SetUp empties it, and tests that count updates
// for a single render clear it again just before that render.
std::vector<UpdateCall> updates;
RtStatus updateAnswer = RI_OK;

// Stands where the real update would run: it draws nothing, records the request and returns
// updateAnswer, so a test chooses whether a render succeeds. The first argument is the view's
// instance record, not its entity.
RtStatus fakeUpdate(void *view, RtNat32 request) {
    auto *r = (SessionViewEntity *)view;
    updates.push_back({request, r->width, r->height, r->base.device});
    return updateAnswer;
}

// Session messages sent.
std::vector<RtInt32> messageIds;
// Keeps the message number and drops the text and arguments, which is enough to count how often
// one message was sent.
RtInt32 recordMessage(RtEntity *, RtNat32, RtInt32 id, RtConstGString, RtData *, va_list) {
    messageIds.push_back(id);
    return 0;
}

// The session manager on the shading modules, with stand-ins for the
// shaders the scenes are made of.
class ThumbnailTest : public sviewscene::SceneShadersTest {
protected:
    void SetUp() override {
        startWithSceneShaders({RiEntryShaderDatabase, RiEntryView, RiEntryGeometry, RiEntryTransforms,
                               RiEntryPolygons, RiEntryShader});
        // A fatal assertion inside the start helper returns from that helper and not from SetUp,
        // so the failure has to be looked for here before going on.
        if (HasFatalFailure()) return;
        // These are globals that outlive a test. Without the reset, a failing answer or old calls
        // from an earlier test would carry over into the next one.
        updates.clear();
        updateAnswer = RI_OK;
        messageIds.clear();
    }
    void TearDown() override {
        RiRenderQueueSetUpdate(nullptr, nullptr);
        SessionManagerTest::TearDown();
    }
    // The area lies inside the session manager's state, so the pointer stays usable across
    // RiThumbnailTerminate and a new RiThumbnailInitialise. The entities it points to do not
    // survive that.
    static ThumbnailState *state() { return &smState->thumbnails; }
    // Writes the first scale factor directly. A scene takes the scale in when it is built, so this
    // must come before the first request for its geometry, view or entity.
    static void setScale(double g) { smState->application.scaleFactors[0] = g; }
    // The scenes' views make their preview themselves (action 0xB08003):
    // nothing is planted any more.
    static void fakePreview(RtEntity *, void *) {}
    // Ends a view's preview, as an application may.
    static void endPreview(RtEntity *view) { ASSERT_EQ(RiEntityActionBody(view, 0xB08003u, 4u, 253u, nullptr), RI_OK); }
};

using SessionViewThumbLife = ThumbnailTest;
using SessionViewThumbScenes = ThumbnailTest;
using SessionViewThumbRender = ThumbnailTest;

} // namespace

// ---- Life of the area ----------------------------------------------------------------------

TEST_F(SessionViewThumbLife, StartsWithItsDirectoryArchiveAndSizes) {
    ThumbnailState *t = state();
    EXPECT_EQ(t->started, 1u);
    EXPECT_EQ(t->width, 48u);
    EXPECT_EQ(t->height, 48u);
    EXPECT_EQ(t->vertexProperty, 1025u);
    EXPECT_NE(t->transparency, nullptr);
    // Starting makes the directory and archive but no scene. Each scene's pointer stays null until
    // something first asks for that scene.
    EXPECT_EQ(t->material, nullptr);
    EXPECT_EQ(t->studio, nullptr);
    ASSERT_NE(t->directory, nullptr);
    ASSERT_NE(t->archive, nullptr);
    EXPECT_EQ(nameOf(t->directory), "$Thumbnails");
    EXPECT_EQ(nameOf(t->archive), "$Thumbnails");
    // Masking and comparing with the same number demands all three bits (0x80, 0x10 and 0x02) and
    // ignores any other bits. The same check recurs below for other built-in entities.
    EXPECT_EQ(get(t->directory, 0x8009u).u.n32 & 0x92u, 0x92u);
    // A second start or a second defaults step changes nothing.
    EXPECT_EQ(RiThumbnailInitialise(t), 0x20000012u);
    // Remembered so that the next step can show that a repeated defaults call keeps the existing
    // directory and does not make another one.
    RtEntity *directory = t->directory;
    EXPECT_EQ(RiThumbnailCreateDefaults(t), RI_OK);
    EXPECT_EQ(t->directory, directory);
    EXPECT_EQ(RiThumbnailReset(t), RI_OK);
}

TEST_F(SessionViewThumbLife, TerminateThenStartAgainBeginsEmpty) {
    ThumbnailState *t = state();
    // Builds two scenes before the shutdown, so the null pointers seen after the restart prove
    // that old scenes were forgotten and not merely never made.
    ASSERT_NE(RiStudioThumbnailGetGeometry(), nullptr);
    ASSERT_NE(RiRenderStyleThumbnailGetGeometry(), nullptr);
    ASSERT_EQ(RiThumbnailTerminate(t), RI_OK);
    EXPECT_EQ(t->started, 0u);
    EXPECT_EQ(t->transparency, nullptr);
    // A stopped area refuses each of these calls with the same status that a second start gives on
    // a running one. The getter of geometry has no status to return, so it answers null instead.
    for (RtStatus s : {RiThumbnailCreateDefaults(t), RiThumbnailReset(t), RiThumbnailTerminate(t)})
        EXPECT_EQ(s, 0x20000012u);
    EXPECT_EQ(RiStudioThumbnailGetGeometry(), nullptr);
    EXPECT_EQ(RiMaterialThumbnailGetScene(nullptr, nullptr), 0x20000012u);

    ASSERT_EQ(RiThumbnailInitialise(t), RI_OK);
    // Initialising alone gives an empty area. The directory appears with
    // RiThumbnailCreateDefaults, so a restart needs both calls, in this order, before a scene can
    // be built.
    EXPECT_EQ(t->directory, nullptr);
    EXPECT_EQ(t->studio, nullptr);
    EXPECT_EQ(t->renderStyle, nullptr);
    ASSERT_EQ(RiThumbnailCreateDefaults(t), RI_OK);
    EXPECT_NE(t->directory, nullptr);
    EXPECT_NE(RiStudioThumbnailGetGeometry(), nullptr);
}

// ---- Scenes ----------------------------------------------------------------------------------

TEST_F(SessionViewThumbScenes, MaterialSceneHoldsItsPartsBelowItsDirectory) {
    // This first request builds the whole scene, including the folder looked up further down.
    // Asking again returns the same pointer, which shows that the scene is built once and then
    // kept.
    void *geometry = RiMaterialThumbnailGetGeometry();
    ASSERT_NE(geometry, nullptr);
    EXPECT_EQ(RiMaterialThumbnailGetGeometry(), geometry);
    const std::vector<RtPrim *> prims = primitives(geometry);
    ASSERT_EQ(prims.size(), 6u); // two spheres and four quads
    // Shadows: the outer sphere casts, the inner one neither casts nor
    // receives; "$Shadowed" and "$Left" cast none.
    const RtInt32 casts[6] = {1, 0, 0, 1, 1, 0};
    for (size_t i = 0; i < prims.size(); ++i) {
        SCOPED_TRACE(i);
        // Both sides are reduced to true or false, so any non-zero answer counts as casting a
        // shadow. The index follows list order: 0 and 1 are the spheres, 2 to 5 the quads.
        EXPECT_EQ(RiPrimitiveGetShadowCast(prims[i]) != 0, casts[i] != 0);
    }
    EXPECT_EQ(RiPrimitiveGetShadowReceive(prims[1]), 0u);
    // The spheres are textured; the quads keep materials of their own.
    EXPECT_NE(RiPrimitiveGetTextureSpace(prims[0]), nullptr);
    EXPECT_NE(RiPrimitiveGetTextureSpace(prims[1]), nullptr);
    for (size_t i = 2; i < 6; ++i) EXPECT_NE(RiPrimitiveGetMaterial(prims[i]), nullptr) << i;
    EXPECT_EQ(RiPrimitiveGetTextureSpace(prims[2]), nullptr);

    RtEntity *folder = child(state()->directory, "$General material");
    ASSERT_NE(folder, nullptr);
    // The two lists differ on purpose. The spheres have no type 3 entity here, matching the quads
    // keeping their own materials, while "$Shadowed" has no type 13 entity, matching the null
    // texture space of the third primitive.
    EXPECT_EQ(childNames(folder, 3), (std::vector<std::string>{"$Back", "$Floor", "$Left", "$Shadowed"}));
    EXPECT_EQ(childNames(folder, 13),
              (std::vector<std::string>{"$Back", "$Floor", "$Inner sphere", "$Left", "$Outer sphere"}));
    RtEntity *scene = nullptr;
    RtView view = nullptr;
    ASSERT_EQ(RiMaterialThumbnailGetScene(&scene, &view), RI_OK);
    // The getter hands out the area's own entity and not a copy, so a caller must not destroy it.
    EXPECT_EQ(scene, state()->material->entity);
    EXPECT_EQ(nameOf(scene), "$Material scene");
    EXPECT_EQ(scene->parent, folder);
    EXPECT_NE(view, nullptr);
    RtEntity *studio = child(scene, "$Light studio");
    ASSERT_NE(studio, nullptr);
    EXPECT_EQ(childNames(studio, 7), (std::vector<std::string>{"$Ambient", "$Distant"}));
    EXPECT_EQ(get(studio, 0x8009u).u.n32 & 0x92u, 0x92u);
    RtEntity *sessionView = state()->material->view;
    EXPECT_EQ(nameOf(sessionView), "$General material");
    EXPECT_EQ(get(sessionView, 0xB08014u).u.n32, 0x890001u);
    // Either output may be absent.
    EXPECT_EQ(RiMaterialThumbnailGetScene(nullptr, &view), RI_OK);
    EXPECT_EQ(RiMaterialThumbnailGetScene(&scene, nullptr), RI_OK);
}

TEST_F(SessionViewThumbScenes, StudioAndStyleScenesHoldTheirGeometryAndSceneries) {
    struct Case {
        // The getters are held as function pointers so that one loop can run the same checks over
        // both scenes. Only names, primitive count and method number differ between the rows.
        void *(*geometry)(void);
        RtStatus (*scene)(RtEntity **, RtView *);
        const char *folder, *sceneName, *scenery, *sceneryPrimitive, *viewName;
        // The number of primitives in the scene's geometry. It also serves below to tell the two
        // rows apart: 2 selects the studio scene, anything else the render-style scene, so a third
        // row would need another way to choose.
        size_t count;
        RtNat32 method;
    };
    const Case cases[] = {
        {RiStudioThumbnailGetGeometry, RiStudioThumbnailGetScene, "$Studio", "$Studio scene",
         "$Studio icon scenery", "$Studio icon scenery box", "$Studio icon view", 2, 0x200002u},
        {RiRenderStyleThumbnailGetGeometry, RiRenderStyleThumbnailGetScene, "$Render Style", "$Render Style scene",
         "$Render Style icon scenery", "$Render Style icon scenery base", "$Render Style icon view", 6, 0x200004u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.folder);
        void *geometry = c.geometry();
        ASSERT_NE(geometry, nullptr);
        EXPECT_EQ(c.geometry(), geometry);
        EXPECT_EQ(primitives(geometry).size(), c.count);
        RtEntity *folder = child(state()->directory, c.folder);
        ASSERT_NE(folder, nullptr);
        RtEntity *scene = nullptr;
        ASSERT_EQ(c.scene(&scene, nullptr), RI_OK);
        EXPECT_EQ(nameOf(scene), c.sceneName);
        EXPECT_EQ(scene->parent, folder);
        RtEntity *scenery = child(scene, c.scenery);
        ASSERT_NE(scenery, nullptr);
        EXPECT_EQ(get(scenery, 0x90C001u).u.n32, 0x2000u);
        RtEntity *base = child(scenery, c.sceneryPrimitive);
        ASSERT_NE(base, nullptr);
        EXPECT_EQ(get(base, 0xA0C001u).u.n32 & 0x2u, 0x2u);
        // The primitive entity keeps a material entity of its own name.
        EXPECT_EQ(childNames(base, 3), std::vector<std::string>{c.sceneryPrimitive});
        // Fetches the kernel primitive behind the entity, because the material must be attached to
        // that primitive as well as stored as an entity below it.
        RtPrim *kernel = (RtPrim *)get(base, 0xA00002u).u.ptr;
        ASSERT_NE(kernel, nullptr);
        EXPECT_NE(RiPrimitiveGetMaterial(kernel), nullptr);
        const ThumbnailScene *s = c.count == 2 ? state()->studio : state()->renderStyle;
        EXPECT_EQ(nameOf(s->view), c.viewName);
        EXPECT_EQ(get(s->view, 0xB08014u).u.n32, c.method);
    }
    // The studio scene has no light studio or background of its own; the
    // render-style scene has both.
    EXPECT_EQ(childNames(state()->studio->entity, 6).size(), 0u);
    EXPECT_EQ(childNames(state()->renderStyle->entity, 6), std::vector<std::string>{"$Light studio"});
    EXPECT_EQ(childNames(state()->renderStyle->entity, 19), std::vector<std::string>{"$Render style background"});
}

TEST_F(SessionViewThumbScenes, SceneScaleDividesCoordinatesOnlyOutsideTheTolerance) {
    struct Case {
        double g;
        double coordinateFactor; // what the corners and view points are divided by
    };
    // The cases cover no scaling, shrinking, a scale close enough to 1 to be ignored, and
    // enlarging. With 1.00001 the corners stay at 0.5, with 2.0 they move to 0.25, and with 0.5
    // they move out to 1.0.
    for (const Case &c : {Case{1.0, 1.0}, Case{2.0, 2.0}, Case{1.00001, 1.0}, Case{0.5, 0.5}}) {
        SCOPED_TRACE(c.g);
        // Scenes are built once: each case starts the area afresh.
        ASSERT_EQ(RiThumbnailTerminate(state()), RI_OK);
        ASSERT_EQ(RiThumbnailInitialise(state()), RI_OK);
        ASSERT_EQ(RiThumbnailCreateDefaults(state()), RI_OK);
        // Set after the defaults and before the first geometry request, because that request
        // builds the scene with whatever scale is in force.
        setScale(c.g);
        // The render-style cube spans -0.5 to 0.5 in every axis.
        const std::vector<RtPrim *> faces = primitives(RiRenderStyleThumbnailGetGeometry());
        ASSERT_EQ(faces.size(), 6u);
        // Holds minimum and maximum in pairs for x, y and z. Starting with huge minima and hugely
        // negative maxima lets the first face replace every entry.
        double all[6] = {1e9, -1e9, 1e9, -1e9, 1e9, -1e9};
        for (RtPrim *p : faces) {
            double b[6];
            ASSERT_EQ(RiPrimitiveGetBounds(p, b), RI_OK);
            // Steps by two so that k is the minimum and k + 1 the maximum of one axis. A single
            // face is flat, so the cube's extent emerges only from merging all six.
            for (int k = 0; k < 6; k += 2) {
                all[k] = fmin(all[k], b[k]);
                all[k + 1] = fmax(all[k + 1], b[k + 1]);
            }
        }
        // Even entries are minima and odd ones maxima. At scale 2 the expected values are -0.25
        // and 0.25, at scale 0.5 they are -1 and 1.
        for (int k = 0; k < 6; ++k) EXPECT_DOUBLE_EQ(all[k], (k % 2 ? 0.5 : -0.5) / c.coordinateFactor) << k;
        // The view's from point follows the coordinates.
        RtView view = nullptr;
        ASSERT_EQ(RiRenderStyleThumbnailGetScene(nullptr, &view), RI_OK);
        ASSERT_NE(view, nullptr);
        RtPoint from, to;
        RtVector up;
        RtEnum projection = 0;
        RtDouble dimension = 0;
        ASSERT_EQ(RiViewGetPinhole(view, from, to, up, &projection, &dimension), RI_OK);
        // The view must move with the geometry or the picture would change with the scale. At
        // scale 2 the first coordinate is 0.662 / 2 = 0.331.
        EXPECT_NEAR(from[0], 0.662 / c.coordinateFactor, 1e-9);
        EXPECT_NEAR(from[1], 1.413 / c.coordinateFactor, 1e-9);
        EXPECT_EQ(projection, 2u);
        // Expected to be 60 at every scale: unlike the from point, this value is not divided.
        EXPECT_NEAR(dimension, 60, 1e-9);
        // The sphere of the studio scene: its radius is divided by the scale
        // (the faceted sphere reaches a little less far than its radius).
        const std::vector<RtPrim *> studio = primitives(RiStudioThumbnailGetGeometry());
        ASSERT_EQ(studio.size(), 2u);
        double b[6];
        ASSERT_EQ(RiPrimitiveGetBounds(studio[1], b), RI_OK);
        // Half the extent in x stands for the radius, with 2 percent allowed for the facets. At
        // scale 2 that is 0.089 give or take 0.00178. The divisor is the scale itself, without the
        // tolerance around 1, but for 1.00001 the difference is far too small to show here.
        EXPECT_NEAR((b[1] - b[0]) / 2, 0.178 / c.g, 0.02 * 0.178 / c.g);
    }
    // The factor lives in the session manager's state and not in the thumbnail area, so restarting
    // the area would not put it back.
    setScale(1.0);
}

TEST_F(SessionViewThumbScenes, WrappedImageSceneIsBuiltByTheFlatMaterialRender) {
    EXPECT_EQ(state()->wrappedImage, nullptr);
    // A material whose colour is the wrapped image (shader-table entry 25).
    RtMaterial *m = RiMaterialCreate();
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(RiMaterialSetShaderByPrototype(m, 0x50001u, "wrapped image"), RI_OK);
    RtEntity *material = RiMaterialEntityCreate(text("Wrapped"), m);
    ASSERT_NE(material, nullptr);
    RtEntity *colour = child(material, "$Colour");
    ASSERT_NE(colour, nullptr);
    // The low 16 bits of this variable hold the shader-table entry. A kit where the colour is not
    // entry 25 would not lead to the wrapped-image scene, so the test steps aside.
    if ((get(colour, 0x408002u).u.n32 & 0xFFFFu) != 25u) GTEST_SKIP() << "no shader-table entry 25 in this kit";

    RtImage *slot = nullptr;
    // The first render builds the scene, whose view shows the plane.
    RiRenderQueueSetUpdate(fakeUpdate, nullptr);
    // The second argument asks for the flat render, which picks the wrapped-image scene for this
    // material. The other tests pass 0 and get the general material scene.
    ASSERT_EQ(RiMaterialThumbnailRender(material, 1, &slot), RI_OK);
    const ThumbnailScene *s = state()->wrappedImage;
    ASSERT_NE(s, nullptr);
    EXPECT_NE(slot, nullptr);
    // Emptied after the render that built the scene, so the count further down belongs to the
    // second render alone: one render, one update.
    updates.clear();
    fakePreview(s->view, s->geometry);
    EXPECT_EQ(RiMaterialThumbnailRender(material, 1, &slot), RI_OK);
    EXPECT_NE(slot, nullptr);
    EXPECT_EQ(updates.size(), 1u);
    fakePreview(s->view, nullptr);
    EXPECT_EQ(state()->material, nullptr); // the general scene is not needed
    // In this scene the geometry is an entity, the plane, and not a list of primitives as in the
    // others, so it must not be passed to primitives(). The scene entity hangs below it and
    // carries the same name.
    auto *plane = (RtEntity *)s->geometry;
    EXPECT_EQ(nameOf(plane), "$Wrapped-image plane");
    EXPECT_EQ(nameOf(s->entity), "$Wrapped-image plane");
    EXPECT_EQ(s->entity->parent, plane);
    EXPECT_EQ(nameOf(s->view), "$Wrapped-image view");
    EXPECT_EQ(get(s->view, 0xB0800Bu).u.n32 & 0x410u, 0x410u);
    EXPECT_EQ(get(s->view, 0xB08014u).u.n32, 0x200001u);
    // A reference to the image shader became the plane material's colour component.
    RtEntity *reference = child(s->entity, "$Material ref");
    ASSERT_NE(reference, nullptr);
    // Resolving the reference must end at the colour entity of the rendered material itself, so
    // the plane shows that very shader and not a copy.
    EXPECT_EQ(RiEntityResolveFull(reference), colour);
    RiEntityDestroyBody(material, 0);
    if (slot) RiImageDestroy(slot);
}

TEST_F(SessionViewThumbScenes, PrimitiveEntityTakesItsPartsOrDropsThem) {
    // Static because the lambda below hands out the address of these points without capturing
    // them.
    static const RtPoint SQUARE[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    // Makes a fresh primitive for each call. RiThumbnailPrimitiveEntityCreate takes its parts over
    // whether it succeeds or fails, so one primitive could not be used for two calls.
    auto square = []() {
        const RtPropertyId world = RI_VERT_WORLD;
        RtData d{};
        d.type = RI_TYPE_GENERICPTR;
        d.u.ptr = (void *)SQUARE;
        return RiPrimitiveCreatePolygon(4, 1, &world, &d);
    };
    // Without a parent nothing is made and nothing is left behind (the
    // leak check sees the primitive, material and shader).
    EXPECT_EQ(RiThumbnailPrimitiveEntityCreate(nullptr, text("Lost"), square(), RiMaterialCreate(),
                                               RiShaderCreate(RI_SHADER_CLASS_TEXTURE_SPACE, "arbitrary plane")),
              nullptr);
    // Here the parent is present and the primitive is missing. The result is null again, and the
    // material passed in has to be released by the call because the test keeps no pointer to it.
    EXPECT_EQ(RiThumbnailPrimitiveEntityCreate(state()->directory, text("None"), nullptr, RiMaterialCreate(), nullptr),
              nullptr);
    RtEntity *e = RiThumbnailPrimitiveEntityCreate(state()->directory, text("Plane"), square(), RiMaterialCreate(),
                                                   RiShaderCreate(RI_SHADER_CLASS_TEXTURE_SPACE, "arbitrary plane"));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->parent, state()->directory);
    EXPECT_EQ(get(e, 0xA0C001u).u.n32 & 0x2u, 0x2u);
    EXPECT_EQ(get(e, 0x8009u).u.n32 & 0x92u, 0x92u);
    // The material and the texture-space shader each become a child entity, and both take the name
    // given to the primitive entity.
    EXPECT_EQ(childNames(e, 3), std::vector<std::string>{"Plane"});
    EXPECT_EQ(childNames(e, 13), std::vector<std::string>{"Plane"});
}

TEST_F(SessionViewThumbScenes, FailedBuildLeavesNothingAndIsReported) {
    // Without table entries for the views' interface shaders no session
    // view can be made: the scene cannot be rendered.
    for (const char *name : {"unknown view", "pinhole view", "matrix view", "opengl view"})
        if (RtShaderPrototype *p = RiShaderPrototypeFind(RI_SHADER_CLASS_INTERFACE, name))
            RiShaderTableDynamicUpdate(p, 2);
    RtEntity *scene = nullptr;
    // Asking for the scene is what starts the build, so the failure surfaces here. The output
    // stays null, the area keeps no half-made scene and the folder made along the way is gone.
    EXPECT_TRUE(RI_STATUS_FAILED(RiStudioThumbnailGetScene(&scene, nullptr)));
    EXPECT_EQ(scene, nullptr);
    EXPECT_EQ(state()->studio, nullptr);
    EXPECT_EQ(child(state()->directory, "$Studio"), nullptr);
    EXPECT_EQ(RiStudioThumbnailGetGeometry(), nullptr);
    // A light studio can be made without the scene, which leaves the missing view as the reason
    // for the render to fail. The empty slot must still be empty afterwards.
    RtEntity *studio = RiLightStudioEntityCreate(text("S"));
    ASSERT_NE(studio, nullptr);
    RtImage *slot = nullptr;
    EXPECT_TRUE(RI_STATUS_FAILED(RiStudioThumbnailRender(studio, &slot)));
    EXPECT_EQ(slot, nullptr);
    RiEntityDestroyBody(studio, 0);
}

// ---- Rendering ----------------------------------------------------------------------------------

TEST_F(SessionViewThumbRender, RenderViewReplacesTheSlotOnlyOnSuccess) {
    RiRenderQueueSetUpdate(fakeUpdate, nullptr);
    ASSERT_NE(RiStudioThumbnailGetGeometry(), nullptr);
    RtEntity *view = state()->studio->view;
    // The slot starts with a real image, so a kept image can be told from a replaced one by its
    // address.
    RtImage *old = RiImageCreate();
    RtImage *slot = old;
    struct Case {
        RtStatus answer;
        bool replaced;
    };
    // The failing answers come first, while the slot still holds the original image, and the
    // success comes last. The row with 2 shows that the image is exchanged on RI_OK alone and that
    // other answers are passed on unchanged.
    for (const Case &c : {Case{0x20000006u, false}, Case{2u, false}, Case{RI_OK, true}}) {
        SCOPED_TRACE(c.answer);
        updates.clear();
        updateAnswer = c.answer;
        RtImage *before = slot;
        EXPECT_EQ(RiThumbnailRenderView(state(), view, &slot), c.answer);
        ASSERT_EQ(updates.size(), 1u);
        // One immediate update of 48 x 48 pixels into a new image, with the
        // methods of the view's default update.
        EXPECT_EQ(updates[0].request, 0x840005u);
        EXPECT_EQ(updates[0].width, 48u);
        EXPECT_EQ(updates[0].height, 48u);
        EXPECT_NE(updates[0].device, nullptr);
        // Drawing goes into a new image and not into the one in the slot. That is what lets a
        // failed update leave the old picture intact.
        EXPECT_NE(updates[0].device, (void *)before);
        if (c.replaced) EXPECT_EQ((void *)slot, updates[0].device);
        else EXPECT_EQ(slot, before);
        // The view does not keep the image's address.
        EXPECT_EQ(get(view, 0xB08018u).u.ptr, nullptr);
    }
    // An empty slot takes the image too.
    RtImage *empty = nullptr;
    updateAnswer = RI_OK;
    EXPECT_EQ(RiThumbnailRenderView(state(), view, &empty), RI_OK);
    EXPECT_NE(empty, nullptr);
    RiImageDestroy(empty);
    // Releases whatever the slot holds now. After the successful case that is the new image, so
    // the pointer to the original must not be used or released here.
    RiImageDestroy(slot);
    EXPECT_EQ(RiThumbnailRenderView(state(), view, nullptr), RI_ERR_BAD_ARG);
}

TEST_F(SessionViewThumbRender, NothingIsRenderedWhileTheViewDoesNotShowItsScene) {
    // Without its preview the scene's view would show the session's model;
    // the material would even be applied to it.
    RiRenderQueueSetUpdate(fakeUpdate, nullptr);
    RtEntity *material = RiMaterialEntityCreate(text("M"), nullptr);
    ASSERT_NE(material, nullptr);
    RtImage *slot = RiImageCreate();
    // Remembers the address so that the end of the test can show that none of the three refused
    // renders exchanged the image.
    RtImage *const kept = slot;
    RtEntity *studio = RiLightStudioEntityCreate(text("S"));
    ASSERT_NE(studio, nullptr);
    // The render-style shader needs a table entry before RiShaderCreate can find it by name. If it
    // or the entity cannot be made, style stays null and the later steps leave it out.
    define(0x8C0001u, "vector");
    RtShader *vector = RiShaderCreate(0x8C0001u, "vector");
    RtEntity *style = vector ? RiRenderStyleEntityCreate(text("R"), vector) : nullptr;
    // The scenes must exist before their previews can be ended, since the state's scene pointers
    // are null until the geometry has been asked for.
    for (void *(*geometry)(void) : {RiMaterialThumbnailGetGeometry, RiStudioThumbnailGetGeometry,
                                    RiRenderStyleThumbnailGetGeometry})
        ASSERT_NE(geometry(), nullptr);
    for (ThumbnailScene *scene : {state()->material, state()->studio, state()->renderStyle}) endPreview(scene->view);
    for (RtStatus s : {RiMaterialThumbnailRender(material, 0, &slot), RiStudioThumbnailRender(studio, &slot),
                       style ? RiRenderStyleThumbnailRender(style, &slot) : (RtStatus)2})
        EXPECT_TRUE(RI_STATUS_FAILED(s)) << s;
    EXPECT_TRUE(updates.empty());
    EXPECT_EQ(slot, kept);
    // The refusal has to come before the studio is put into the scene: no reference entity may be
    // left there by a render that never ran.
    EXPECT_TRUE(childNames(state()->studio->entity, 6).empty());
    RiImageDestroy(slot);
    RiEntityDestroyBody(material, 0);
    RiEntityDestroyBody(studio, 0);
    if (style) RiEntityDestroyBody(style, 0);
}

TEST_F(SessionViewThumbRender, MaterialThatCannotBeAppliedIsReportedAndNotRendered) {
    RiRenderQueueSetUpdate(fakeUpdate, nullptr);
    void *geometry = RiMaterialThumbnailGetGeometry();
    ASSERT_NE(geometry, nullptr);
    RtEntity *view = state()->material->view;
    fakePreview(view, geometry);
    RtEntity *material = RiMaterialEntityCreate(text("M"), nullptr);
    ASSERT_NE(material, nullptr);
    RtImage *slot = nullptr;
    // Applies the material to the view directly to learn how that turns out in this setup. The
    // render must then agree with it: the same failing status and no update, or success with one
    // update and an image.
    const RtStatus applied = RiEntityActionBody(view, 0xB08004u, 3u, material, 4u);
    const RtStatus status = RiMaterialThumbnailRender(material, 0, &slot);
    if (RI_STATUS_FAILED(applied)) {
        EXPECT_EQ(status, applied);
        EXPECT_TRUE(updates.empty());
        EXPECT_EQ(slot, nullptr);
    } else {
        EXPECT_EQ(status, RI_OK);
        EXPECT_EQ(updates.size(), 1u);
        EXPECT_NE(slot, nullptr);
    }
    fakePreview(view, nullptr);
    if (slot) RiImageDestroy(slot);
    RiEntityDestroyBody(material, 0);
}

TEST_F(SessionViewThumbRender, StudioRenderKeepsOneReferenceAndRestoresTheStudio) {
    RiRenderQueueSetUpdate(fakeUpdate, nullptr);
    void *geometry = RiStudioThumbnailGetGeometry();
    ASSERT_NE(geometry, nullptr);
    RtEntity *scene = state()->studio->entity;
    fakePreview(state()->studio->view, geometry);
    RtEntity *first = RiLightStudioEntityCreate(text("First"));
    RtEntity *second = RiLightStudioEntityCreate(text("Second"));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Gives the second studio a value that must read the same after its render, so a change the
    // render makes to the studio for its own use would be noticed if it were left in place.
    RtData three = word(RI_TYPE_ENUM, 3);
    ASSERT_EQ(RiEntitySetVariableBody(second, 0x62800Au, &three), RI_OK);
    RtImage *slot = nullptr;
    ASSERT_EQ(RiStudioThumbnailRender(first, &slot), RI_OK);
    RtImage *firstImage = slot;
    ASSERT_NE(firstImage, nullptr);
    // Uses the slot filled by the first render, so this step exchanges both the picture and the
    // studio the scene refers to.
    ASSERT_EQ(RiStudioThumbnailRender(second, &slot), RI_OK);
    EXPECT_NE(slot, nullptr);
    EXPECT_EQ(updates.size(), 2u);
    // Exactly one reference is left, to the second studio.
    std::vector<RtEntity *> references;
    // Filters by name over children of all types, so a reference left from the first render would
    // be counted too and make the size two.
    for (RtEntity *c : children(scene))
        if (nameOf(c) == "$Studio Reference") references.push_back(c);
    ASSERT_EQ(references.size(), 1u);
    EXPECT_EQ(RiEntityResolveFull(references[0]), second);
    EXPECT_EQ(get(second, 0x62800Au).u.n32, 3u);
    // A failed render keeps the image.
    updateAnswer = 0x20000006u;
    RtImage *kept = slot;
    EXPECT_EQ(RiStudioThumbnailRender(first, &slot), 0x20000006u);
    EXPECT_EQ(slot, kept);
    fakePreview(state()->studio->view, nullptr);
    RiImageDestroy(slot);
    RiEntityDestroyBody(first, 0);
    RiEntityDestroyBody(second, 0);
}

TEST_F(SessionViewThumbRender, RealTimeStylesAreDrawnByABuiltInMethodAndAnnouncedOnce) {
    RiRenderQueueSetUpdate(fakeUpdate, nullptr);
    RiSesmanNotifySetCallback(nullptr, recordMessage);
    void *geometry = RiRenderStyleThumbnailGetGeometry();
    ASSERT_NE(geometry, nullptr);
    RtEntity *view = state()->renderStyle->view;
    fakePreview(view, geometry);
    struct Case {
        bool realTime;
        RtNat32 index;
        RtNat32 method; // 0: the style itself becomes the view's standard style
    };
    // A style without the real-time bit is used as it is. With the bit, index 1395 is drawn by
    // 0xA0001 and index 77 by 0xC0003. The last row repeats 1395 to show that the view changes
    // back and that the message is not sent again.
    const Case cases[] = {{false, 77u, 0}, {true, 1395u, 0xA0001u}, {true, 77u, 0xC0003u}, {true, 1395u, 0xA0001u}};
    int realTimeDrawn = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.index);
        define(0x8C0001u, "simple shaded");
        RtShader *shader = RiShaderCreate(0x8C0001u, "simple shaded");
        RtEntity *style = shader ? RiRenderStyleEntityCreate(text("Style"), shader) : nullptr;
        if (!style) GTEST_SKIP() << "no render-style entity can be made here";
        auto *r = (RenderStyleEntity *)style->body->instance;
        // Written straight into the description, so each row can decide which number the thumbnail
        // code finds for the same simple shader.
        r->description->index = c.index;
        if (c.realTime) {
            // The kernel shader an update makes, with the real-time bit.
            r->shader = RiShaderCopy(r->description->shader);
            RtData bits = word(RI_TYPE_BITFIELD, 1);
            RtInt32 set = 0;
            RiShaderSetPredefinedArg(r->shader, "capabilities", &bits, &set);
            // Reads the capability back through the style entity, since that is the visible effect
            // the case depends on. If the bit does not come through, the case would test nothing,
            // so it is skipped.
            if (!(get(style, 0x1100006u).u.n32 & 1u)) {
                RiEntityDestroyBody(style, 0);
                GTEST_SKIP() << "the style's capabilities cannot be made real-time";
            }
        }
        RtImage *slot = nullptr;
        updates.clear();
        EXPECT_EQ(RiRenderStyleThumbnailRender(style, &slot), RI_OK);
        EXPECT_EQ(updates.size(), 1u);
        if (c.method) EXPECT_EQ(get(view, 0xB08014u).u.n32, c.method);
        else EXPECT_EQ(get(view, 0xB08035u).u.ptr, (void *)style);
        realTimeDrawn += c.realTime ? 1 : 0;
        // The message list is not emptied between rows, so this is a running total: 0 after the
        // first row, then 1 after each of the other three. The flag checked next must change at
        // the same moment.
        EXPECT_EQ((size_t)std::count(messageIds.begin(), messageIds.end(), 213), realTimeDrawn ? 1u : 0u);
        EXPECT_EQ((state()->onceFlags & 0x4u) != 0, realTimeDrawn != 0);
        if (slot) RiImageDestroy(slot);
        RiEntityDestroyBody(style, 0);
    }
    fakePreview(view, nullptr);
}

// ---- The kit's textures ------------------------------------------------------------------------

namespace {

// The driver and TIFF modules only.
class ThumbnailTexturesTest : public SessionManagerTest {
protected:
    // Calls the kernel fixture's SetUp directly, so the session manager is not started for reading
    // image files. Both modules are installed before RiSystemStart.
    void SetUp() override {
        KernelTest::SetUp();
        ASSERT_EQ(RiInstallModule(RiEntryDriver), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryDriverTif), 0u);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
    }
};

using SessionViewThumbTextures = ThumbnailTexturesTest;

} // namespace

TEST_F(SessionViewThumbTextures, KitHoldsTheThreeCheckeredImages) {
    struct Case {
        const char *name;
        // The first colour is that of the square at the top-left pixel, the second that of the
        // squares next to it.
        RtNat8 first[3], second[3];
    };
    const Case cases[] = {{"bluegreychecks.tif", {70, 100, 170}, {170, 170, 170}},
                          {"bluewhitechecks.tif", {70, 100, 170}, {245, 245, 245}},
                          {"blackgreychecks.tif", {25, 25, 25}, {150, 150, 150}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = kitFolder() + "/textures/patterns/" + c.name;
        RtImage *image = RiImageRead(path.c_str());
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->width, 64u);
        EXPECT_EQ(image->height, 64u);
        // Rounds up to whole bytes: 24 bits give 3 and 32 bits give 4, so the test accepts images
        // with or without a fourth channel.
        const size_t bytes = (image->bitsPerPixel + 7) / 8;
        // Squares of 16 pixels alternate between the two colours.
        for (RtNat32 y : {0u, 15u, 16u, 40u, 63u})
            for (RtNat32 x : {0u, 15u, 16u, 33u, 63u}) {
                // Rows are found through rowSize and not width times bytes, because a row may be
                // padded at its end.
                const RtNat8 *pixel = image->data + (size_t)y * image->rowSize + x * bytes;
                // Adds the column and row number of the square; an odd sum means the second
                // colour. Pixel (33, 16) lies in square (2, 1), sum 3, so second; pixel (63, 63)
                // lies in (3, 3), sum 6, so first. Sampling 15 and 16 checks both sides of an
                // edge.
                const RtNat8 *want = ((x / 16) + (y / 16)) % 2 ? c.second : c.first;
                // Compares the first three bytes as integers, so a failure prints readable numbers
                // and not characters. A fourth byte, if there is one, is not looked at.
                EXPECT_EQ(std::vector<int>(pixel, pixel + 3), std::vector<int>(want, want + 3)) << x << "," << y;
            }
        RiImageDestroy(image);
    }
}
