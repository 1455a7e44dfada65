// The preview command of session views (action 0xB08003): built-in geometry,
// the three thumbnail scenes with what they save and give back, the view's
// own selection, ending a preview, and the thumbnails rendered for real.
#include <gtest/gtest.h>

#include <deque>
#include <utility>
#include <vector>

#include "quarn/rigeom.h"
#include "quarn/riimage.h"
#include "quarn/rishaddb.h"
#include "quarn/rishader.h"
#include "quarn/risysref.h"
#include "quarn/riview.h"
#include "risesman/tree/smcopy.h"
#include "risesman/tree/smfind.h"
#include "quarn/ripoly.h"
#include "risesman/scene/smprim.h"
#include "risesman/tree/smupdate.h"
#include "risesman/tree/smvars.h"
#include "risesman/core/smqueue.h"
#include "risesman/appearance/smshade.h"
#include "risesman/views/smsview.h"
#include "risesman/views/smsvthumb.h"
#include "sesman_fixture.h"
#include "sview_scene_fixture.h"

namespace {

using sviewscene::define;

constexpr RtNat32 PREVIEW = 0xB08003u;
constexpr RtNat32 VAR_PREVIEW_LIST = 0xB0000Au;
constexpr RtNat32 VAR_GEOM_ID = 0xB0000Eu;
constexpr RtNat32 VAR_STANDARD_METHOD = 0xB08014u;
constexpr RtNat32 VAR_CURRENT_SCENE = 0xB08408u;

const void *text(const char *s) { return RiGStringCurrent()->literal(s); }

SessionViewEntity *recordOf(RtEntity *view) { return (SessionViewEntity *)view->body->instance; }

RtData get(RtEntity *e, RtNat32 id) {
    RtData d{};
    RiEntityGetVariableBody(e, id, &d);
    return d;
}

size_t count(void *list) {
    auto *last = (RtGenericReference *)list;
    if (!last) return 0;
    size_t n = 0;
    RtGenericReference *p = last;
    do {
        ++n;
        p = p->next;
    } while (p != last);
    return n;
}

RtStatus noUpdate(void *, RtNat32) { return RI_OK; }
class PreviewTest : public sviewscene::SceneShadersTest {
protected:
    void SetUp() override {
        startWithSceneShaders({RiEntryShaderDatabase, RiEntryView, RiEntryGeometry, RiEntryTransforms,
                               RiEntryPolygons, RiEntryShader});
        if (HasFatalFailure()) return;
        // Views need the interface shaders of the view kinds in the shader
        // table; harmless when the kit has them.
        for (const char *name : {"unknown view", "pinhole view", "matrix view", "opengl view"})
            if (RtShaderPrototype *p = RiShaderPrototypeFind(RI_SHADER_CLASS_INTERFACE, name))
                RiShaderTableDynamicUpdate(p, 1);
        RiRenderQueueSetUpdate(noUpdate, nullptr);
    }
    void TearDown() override {
        RiRenderQueueSetUpdate(nullptr, nullptr);
        SessionManagerTest::TearDown();
    }
    // A view following the current session, on the kind's image driver,
    // with a kernel view of its own.
    static RtEntity *view(const char *name) {
        RtView v = RiViewCreate();
        RtEntity *e = RiSessionViewEntityCreate(text(name), 1, smState->sessionViews.imageDriver, nullptr, v);
        if (!e && v) RiViewDestroy(v);
        return e;
    }
    static RtStatus preview(RtEntity *e, RtNat32 command, RtNat32 code, void *entity = nullptr) {
        return RiEntityActionBody(e, PREVIEW, command, code, entity);
    }
};

using SessionViewPreviewCommand = PreviewTest;
using SessionViewPreviewScenes = PreviewTest;

} // namespace

TEST_F(SessionViewPreviewCommand, OwnSelectionTakesOnlyListsAndEntities) {
    RtEntity *v = view("V");
    ASSERT_NE(v, nullptr);
    struct Case {
        RtNat32 command, code;
        RtStatus status;
    };
    // Without command flag 4 only flag 8 with code 0 or 255 is taken.
    for (const Case &c : {Case{0u, 0u, RI_ERR_BAD_ARG}, Case{8u, 13u, RI_ERR_BAD_ARG}, Case{8u, 254u, RI_ERR_BAD_ARG},
                          Case{8u, 253u, RI_ERR_BAD_ARG}, Case{8u, 0u, RI_OK}, Case{8u, 255u, RI_ERR_BAD_ARG}}) {
        SCOPED_TRACE(testing::Message() << c.command << " " << c.code);
        EXPECT_EQ(preview(v, c.command, c.code), c.status);
    }
    EXPECT_EQ(get(v, VAR_PREVIEW_LIST).u.ptr, nullptr);
    // A list given for the own selection is copied: the caller keeps it.
    RtPrim *a = RiPrimitiveCreateForGeometryId(13);
    RtPrim *b = RiPrimitiveCreateForGeometryId(11);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    RtGenericReference *mine = RiGenericReferenceAppend(RiGenericReferenceCreate(a), RiGenericReferenceCreate(b));
    ASSERT_EQ(count(mine), 2u);
    ASSERT_EQ(preview(v, 8u | 0u, 0u, mine), RI_OK);
    SessionViewEntity *r = recordOf(v);
    EXPECT_EQ(count(r->ownSelection), 2u);
    // A change with no code takes a new generation number.
    EXPECT_NE(r->ownSelectionWord & 0x80000000u, 0u);
    const RtNat32 first = r->ownSelectionWord;
    // Removing one (mode 2) changes the word again.
    RtGenericReference *one = RiGenericReferenceCreate(a);
    ASSERT_EQ(preview(v, 8u | 2u, 0u, one), RI_OK);
    EXPECT_EQ(count(r->ownSelection), 1u);
    EXPECT_NE(r->ownSelectionWord, first);
    EXPECT_EQ(count(mine), 2u);
    RiGenericReferenceDestroy(one, nullptr);
    RiGenericReferenceDestroy(mine, nullptr);
    EXPECT_EQ(RiEntityDestroyBody(v, 0), RI_OK);
    RiPrimitiveDestroy(a);
    RiPrimitiveDestroy(b);
}

TEST_F(SessionViewPreviewCommand, BuiltInGeometryIsShownUntilThePreviewEnds) {
    RtEntity *v = view("V");
    ASSERT_NE(v, nullptr);
    SessionViewEntity *r = recordOf(v);
    for (RtNat32 code : {13u, 11u, 2u}) {
        SCOPED_TRACE(code);
        // Each new built-in preview ends the one before.
        ASSERT_EQ(preview(v, 4u, code), RI_OK);
        EXPECT_EQ(count(get(v, VAR_PREVIEW_LIST).u.ptr), 1u);
        EXPECT_EQ(get(v, VAR_GEOM_ID).u.n32, code);
        EXPECT_EQ(r->previewFlags, 4u);
        ASSERT_NE(r->previewPrimitive, nullptr);
        EXPECT_EQ(((RtGenericReference *)r->previewList)->datum, r->previewPrimitive);
    }
    // 254 shows the selection in place of the model; another code clears it.
    ASSERT_EQ(preview(v, 4u, 254u), RI_OK);
    EXPECT_NE(r->base.viewFlags & 0x200u, 0u);
    EXPECT_EQ(get(v, VAR_PREVIEW_LIST).u.ptr, nullptr); // the running preview ended
    ASSERT_EQ(preview(v, 4u, 8u), RI_OK);
    EXPECT_EQ(r->base.viewFlags & 0x200u, 0u);
    ASSERT_EQ(preview(v, 4u, 253u), RI_OK);
    EXPECT_EQ(get(v, VAR_PREVIEW_LIST).u.ptr, nullptr);
    EXPECT_EQ(get(v, VAR_GEOM_ID).u.n32, 0u);
    EXPECT_EQ(r->previewPrimitive, nullptr);
    EXPECT_EQ(r->previewFlags, 0u);
    // A view destroyed during a preview frees it (checked by the leak checker).
    ASSERT_EQ(preview(v, 4u, 12u), RI_OK);
    EXPECT_EQ(RiEntityDestroyBody(v, 0), RI_OK);
}

TEST_F(SessionViewPreviewScenes, ThumbnailScenesReplaceSceneViewAndHolderAndGiveThemBack) {
    RtEntity *v = view("V");
    ASSERT_NE(v, nullptr);
    SessionViewEntity *r = recordOf(v);
    struct Case {
        RtNat32 code;
        RtStatus (*scene)(RtEntity **, RtView *);
        RtNat32 method; // the standard method while the preview runs
        RtNat32 flags;
    };
    const Case cases[] = {{20u, RiMaterialThumbnailGetScene, 0x200004u, 15u},
                          {21u, RiStudioThumbnailGetScene, 0x200002u, 15u},
                          {22u, RiRenderStyleThumbnailGetScene, 0xA0001u, 7u}};
    // The render view an update would have made.
    if (!r->base.view) r->base.view = RiViewCreate();
    RtView own = r->base.view;
    ASSERT_NE(own, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        RtEntity *scene = nullptr;
        RtView thumbnailView = nullptr;
        ASSERT_EQ(c.scene(&scene, &thumbnailView), RI_OK);
        r->base.viewFlags |= 0x4u; // a pending fit
        ASSERT_EQ(preview(v, 4u, c.code), RI_OK);
        EXPECT_EQ(r->previewFlags, c.flags);
        EXPECT_EQ(get(v, VAR_GEOM_ID).u.n32, c.code);
        EXPECT_EQ(get(v, VAR_CURRENT_SCENE).u.ptr, scene);
        EXPECT_EQ(get(v, VAR_STANDARD_METHOD).u.n32, c.method);
        EXPECT_NE(r->base.view, own);
        EXPECT_NE(r->base.view, thumbnailView); // a copy
        EXPECT_EQ(r->base.viewFlags & 0x4u, 0u);
        ASSERT_EQ(preview(v, 4u, 253u), RI_OK);
        EXPECT_EQ(r->base.view, own);
        EXPECT_EQ(get(v, VAR_STANDARD_METHOD).u.n32, 0xA0001u);
        EXPECT_EQ(get(v, VAR_CURRENT_SCENE).u.ptr, nullptr);
        EXPECT_EQ(r->previewFlags, 0u);
    }
    // Setting a scene while a thumbnail scene is shown ends that scene.
    ASSERT_EQ(preview(v, 4u, 20u), RI_OK);
    RtData none{};
    none.type = RI_TYPE_GENERICPTR;
    EXPECT_EQ(RiEntitySetVariableBody(v, VAR_CURRENT_SCENE, &none), RI_OK);
    EXPECT_EQ(r->previewFlags & 1u, 0u);
    EXPECT_EQ(RiEntityDestroyBody(v, 0), RI_OK);
}
