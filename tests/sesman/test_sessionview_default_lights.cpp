// The session manager's default light studio: the studio the light kinds
// make at start is the one new scenes copy, and the lights a session view
// falls back to when its scene has none (or it renders without a scene).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "light_fixture.h"
#include "risesman/core/smsessions.h"
#include "risesman/scene/smscene.h"
#include "risesman/tree/smcopy.h"
#include "risesman/views/smsvbracket.h"
#include "risesman/views/smsview.h"

namespace {

// The offset 8 picks the scene among the session's current-entity variables; sessionScene() reads
// the result as an entity pointer.
constexpr RtNat32 SESSION_CURRENT_SCENE = RI_SESSION_VAR_CURRENT + 8;
// This bit and the next go into the record's viewFlags, a separate word from base.viewFlags. They
// combine: the fourth case below uses 0x10 | 0x400 = 0x410.
constexpr RtBitfield VIEW_NO_SCENE = 0x10u;
constexpr RtBitfield VIEW_NO_DEFAULT_LIGHTS = 0x400u;

class DefaultLightStudioTest : public LightKitTest {
protected:
    void SetUp() override {
        LightKitTest::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so without this check
        // the session would be created on a manager that never started.
        if (HasFatalFailure()) return;
        session = RiEntityCreateSessionBody(text("S"), nullptr);
        ASSERT_NE(session, nullptr);
        ASSERT_EQ(RiSessionSet(session), RI_OK);
        // The session is passed as an integer, which fixes the view to it; the value 1 would make
        // a view that follows the current session.
        RtEntity *e = RiSessionViewEntityCreate(text("V"), (intptr_t)session, nullptr, nullptr, nullptr);
        ASSERT_NE(e, nullptr);
        view = (SessionViewEntity *)e->body->instance;
        // A holder without a style: not a vector one, so lights are loaded.
        view->inUse = nullptr;
    }

    RtEntity *sessionScene() {
        RtData d = get(session, SESSION_CURRENT_SCENE);
        return (RtEntity *)d.u.ptr;
    }
    // The prototype a kernel light was made of.
    static std::string prototypeOf(RtShader *s) {
        const char *name = nullptr;
        RtShaderClass code = 0;
        if (!s || RiShaderEnquire(s, &code, &name, nullptr, nullptr) != RI_OK || !name) return "";
        return name;
    }
    // The handle points at the last node of a circular list, so the walk starts at its successor
    // and ends after pushing the handle's own datum. A one-node list links to itself and yields
    // one entry; a null handle yields none.
    static std::vector<RtShader *> listed(void *list) {
        std::vector<RtShader *> out;
        auto *head = (RtGenericReference *)list;
        if (!head) return out;
        RtGenericReference *n = head;
        do {
            n = n->next;
            out.push_back((RtShader *)n->datum);
        } while (n != head);
        return out;
    }

    RtEntity *session = nullptr;
    SessionViewEntity *view = nullptr;
};

} // namespace

TEST_F(DefaultLightStudioTest, TheLightKindsDefaultStudioIsTheSessionManagersAndScenesCopyIt) {
    ASSERT_NE(smState->lights.lights.defaultStudio, nullptr);
    EXPECT_EQ(smState->defaultLightStudio, smState->lights.lights.defaultStudio);
    // The session's scene holds a copy of it, and the default scene too.
    for (RtEntity *scene : {sessionScene(), smState->scenes.scenes.defaultScene}) {
        ASSERT_NE(scene, nullptr);
        auto *record = (SceneEntity *)scene->body->instance;
        ASSERT_NE(record->lightStudio, nullptr);
        EXPECT_NE(record->lightStudio, smState->defaultLightStudio);
        void *built = get(scene, RI_SCENE_VAR_LIGHTS).u.ptr;
        const std::vector<RtShader *> lights = listed(built);
        // The list read from the scene is the caller's to free. The shader pointers were copied
        // out first, since the checks below still use them.
        if (built) RiGenericReferenceDestroy((RtGenericReference *)built, nullptr);
        ASSERT_EQ(lights.size(), 1u);
        EXPECT_EQ(prototypeOf(lights[0]), "eye");
    }
}

TEST_F(DefaultLightStudioTest, AViewWhoseSceneHasNoStudioIsLitByTheDefaultLights) {
    // The session's scene loses its studio.
    RtEntity *scene = sessionScene();
    ASSERT_NE(scene, nullptr);
    auto *record = (SceneEntity *)scene->body->instance;
    ASSERT_NE(record->lightStudio, nullptr);
    ASSERT_EQ(RiEntityDestroyBody(record->lightStudio, 0), RI_OK);
    // Accepts either outcome: the record's pointer was cleared, or it still refers to an entity
    // marked as gone.
    ASSERT_TRUE(record->lightStudio == nullptr || smEntityGone(record->lightStudio));
    RtEntity *own = RiLightStudioEntityCreate(text("Own"));
    ASSERT_NE(own, nullptr);

    // Order matters: the own studio stays attached once added, so its case must come last.
    struct Case {
        const char *what;
        RtBitfield viewFlags;
        bool ownStudio;
        size_t lights;
        const char *prototype;
    } cases[] = {
        {"scene without a studio", 0, false, 1, "eye"},
        {"no scene", VIEW_NO_SCENE, false, 1, "eye"},
        {"scene without a studio, default lights refused", VIEW_NO_DEFAULT_LIGHTS, false, 0, ""},
        {"no scene, default lights refused", VIEW_NO_SCENE | VIEW_NO_DEFAULT_LIGHTS, false, 0, ""},
        {"scene with its own studio of one light", 0, true, 1, "point"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.ownStudio) {
            RtEntity *point = light("point", "P");
            ASSERT_NE(point, nullptr);
            ASSERT_EQ(attach(point, own), RI_OK);
            ASSERT_EQ(attach(own, scene), RI_OK);
            ASSERT_EQ(record->lightStudio, own);
        }
        view->viewFlags = c.viewFlags;
        // Each round reloads the same view, so the list must be replaced each time: the third case
        // expects 0 lights right after a round that left 1.
        ASSERT_EQ(RiSessionViewLoadScene(RiViewRenderStateGet(), view, view->base.session, 0), RI_OK);
        const std::vector<RtShader *> lights = listed(view->lightList);
        ASSERT_EQ(lights.size(), c.lights);
        // With no lights expected the vector is empty, and indexing it would be out of bounds.
        if (c.lights) EXPECT_EQ(prototypeOf(lights[0]), c.prototype);
    }
}
