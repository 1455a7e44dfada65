// The session wrapper: construction, current entities, geometry, merging,
// the session-view list and the update file names.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/app_fixture.h"

namespace {

// Checks the session wrapper against the kernel session underneath it. The helpers read the kernel
// entity directly through RiEntityGetVariable, so a test can compare what the wrapper answers with
// what the kernel holds. Most tests get a session from the fixture's app, change it through the
// wrapper, and then count primitives, list the views or read the current view. Order matters where
// sessions, reference lists and views share kernel objects: whatever borrows an object is taken
// down before its owner.
constexpr uint32_t SESSIONTEST_PRIMITIVES = 0xC0000Au;
constexpr uint32_t SESSIONTEST_CURRENT_VIEW = 0xC0880Bu;

// Records the kinds handed to UpdateCurrentEntityReference.
class SessionRecording : public RcExSession {
public:
    explicit SessionRecording(const char *name) : RcExSession(RcString(name), 0) {}
    std::vector<uint32_t> updated;

protected:
    RtStatus UpdateCurrentEntityReference(uint32_t kind) override {
        // The kind is noted before the base class runs, so it is recorded even if the base call
        // fails. The base call is still needed, because the test afterwards reads the reference it
        // stores.
        updated.push_back(kind);
        return RcExSession::UpdateCurrentEntityReference(kind);
    }
};

// The number of primitives of a session's geometry list.
int sessionPrimitiveCount(RtEntity *session) {
    // A failed read and a null list both count as 0, so callers need no separate check for a
    // session without geometry.
    RtData value{};
    if (RiEntityGetVariable(session, SESSIONTEST_PRIMITIVES, &value) != 0 || !value.u.ptr) return 0;
    // The variable points at the last node of a circular list, and its next is the first node.
    auto *last = (RtGeomReference *)value.u.ptr;
    int count = 0;
    RtGeomReference *n = last;
    // The step comes before the count and the test, so a ring of one node gives 1: n moves from
    // last back to last, count becomes 1 and the loop ends. Testing first would give 0.
    do {
        n = n->next;
        ++count;
    } while (n != last);
    return count;
}

// Lists the views from the head on. New views go in front, so the newest wrapper comes first.
std::vector<RcExSessionView *> sessionViews(RcExSession *session) {
    std::vector<RcExSessionView *> views;
    for (RcExSessionView *v = session->GetSessionViewHead(); v; v = v->GetNext()) views.push_back(v);
    return views;
}

// Gives null both when the variable cannot be read and when no view is set.
RtEntity *sessionCurrentView(RtEntity *session) {
    RtData value{};
    return RiEntityGetVariable(session, SESSIONTEST_CURRENT_VIEW, &value) == 0 ? (RtEntity *)value.u.ptr : nullptr;
}

using SessionCore = AppTest;

TEST_F(SessionCore, UnreadableFileGivesAnEmptySessionNamedByThePath) {
    const char *path = "/nonexistent/folder/scene.smg";
    RcExSession *session = app->CreateSession(RcString(path), 1);
    ASSERT_NE(session, nullptr);
    ASSERT_NE(session->GetRtEntity(), nullptr);
    // The name is the whole path, not just its last part.
    EXPECT_EQ(std::string(session->GetName()), path);
    EXPECT_EQ(sessionPrimitiveCount(session->GetRtEntity()), 0);
    // The repositories exist even though nothing could be read from the file.
    EXPECT_NE(session->GetRepository(RC_EX_KIND_MATERIAL), nullptr);
    EXPECT_EQ(RcExStdSession::AsSession(session), session);
    EXPECT_EQ(RcExStdSession::AsSession(nullptr), nullptr);
}

TEST_F(SessionCore, SceneHelperGivesGeometryAndACurrentView) {
    RcExSession *session = makeSceneSession("Scene");
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(RiSessionGet(), session->GetRtEntity());
    // Other tests rely on this count of 4 when they check that a scene was left alone or merged.
    EXPECT_EQ(sessionPrimitiveCount(session->GetRtEntity()), 4);
    ASSERT_NE(session->GetSessionViewHead(), nullptr);
    EXPECT_EQ(session->GetCurrentSessionView(), session->GetSessionViewHead());
    EXPECT_EQ(session->FindSessionView(sceneWindows.back()), session->GetSessionViewHead());
    // The casts choose between the window and the entity overload; a bare nullptr would fit both.
    EXPECT_EQ(session->FindSessionView((WnWindow) nullptr), nullptr);
    EXPECT_EQ(session->FindSessionView((RtEntity *)nullptr), nullptr);
}

TEST_F(SessionCore, CurrentEntityOfAKindAndItsReferenceUpdate) {
    // Made with new rather than by the app, since the app would not build this subclass; the test
    // therefore deletes it itself.
    auto *session = new SessionRecording("Recording");
    ASSERT_NE(session, nullptr);
    RtEntity *studio = RiEntityCreateLightStudio("Studio");
    ASSERT_NE(studio, nullptr);
    // A null entity counts as success but must not reach the update hook.
    EXPECT_EQ(session->SetCurrentEntity(nullptr), 0u);
    EXPECT_TRUE(session->updated.empty());
    EXPECT_FALSE(RI_STATUS_FAILED(session->SetCurrentEntity(studio)));
    EXPECT_EQ(session->updated, std::vector<uint32_t>{RC_EX_KIND_LIGHT_STUDIO});
    // The session keeps a reference that stands for the studio.
    RtData value{}, resolved{};
    ASSERT_EQ(RiEntityGetVariable(session->GetRtEntity(), 0xC08806u, &value), 0u);
    ASSERT_NE(value.u.ptr, nullptr);
    ASSERT_EQ(RiEntityGetVariable((RtEntity *)value.u.ptr, 6u, &resolved), 0u);
    EXPECT_EQ(resolved.u.ptr, (void *)studio);
    // The session answers with its reference entity, not with the studio; variable 6 of that
    // reference leads to the studio.
    EXPECT_EQ(session->GetCurrentEntity(RC_EX_KIND_LIGHT_STUDIO), (RtEntity *)value.u.ptr);
    delete session;
}

// A wrapper whose kernel session could not be made never reaches the
// current session in its place.
TEST_F(SessionCore, WrapperWithoutSessionLeavesTheCurrentSessionAlone) {
    RcExSession *current = makeSceneSession("Current");
    ASSERT_NE(current, nullptr);
    // Gives the current session a file name, so that the null answer of the empty wrapper below
    // cannot be mistaken for a current session that has none.
    ASSERT_EQ(current->SetVarString(0xC08001u, "/tmp/current.sms"), 0u);
    RcExSession empty(RcString(""), 0);
    ASSERT_EQ(empty.GetRtEntity(), nullptr);
    EXPECT_EQ(empty.GetFileName(), nullptr);
    EXPECT_EQ(empty.GetRepository(RC_EX_KIND_MATERIAL), nullptr);
    EXPECT_EQ(empty.GetCurrentEntity(RC_EX_KIND_SESSION_VIEW), nullptr);
    EXPECT_EQ(empty.GetCurrentSessionView(), nullptr);
    RtEntity *studio = RiEntityCreateLightStudio("Elsewhere");
    EXPECT_EQ(empty.SetCurrentEntity(studio), 0x40000002u);
    EXPECT_NE(current->GetCurrentEntity(RC_EX_KIND_LIGHT_STUDIO), studio);
    EXPECT_EQ(empty.SetGeometry(nullptr, 4, 0), 0x40000002u);
    EXPECT_EQ(sessionPrimitiveCount(current->GetRtEntity()), 4);
    // A null list is accepted as nothing to do, even with the replace flag. The count after it
    // shows that the current session's four primitives were not cleared instead.
    EXPECT_EQ(empty.AddGeometry(nullptr, 1), 0u);
    EXPECT_EQ(sessionPrimitiveCount(current->GetRtEntity()), 4);
    EXPECT_EQ(empty.CreateAllSessionViews(), 0u);
    // The refused call did not take the studio, so the test still has to destroy it.
    RiEntityDestroy(studio);
}

TEST_F(SessionCore, AddGeometryGivesACopyAndTheCallerKeepsItsList) {
    RcExSession *session = app->CreateSession(RcString("Adding"), 0);
    ASSERT_NE(session, nullptr);
    RtPrim *a = meshBox(0, 0, 0, 1, 1, 1), *b = meshBox(2, 0, 0, 3, 1, 1), *c = meshBox(4, 0, 0, 5, 1, 1);
    // The inner call appends a, the outer one b, and the result points at the node of b, the last
    // one.
    RtGeomReference *list = RiPrimitiveReferenceAppend(RiPrimitiveReferenceAppend(nullptr, a), b);
    RtGeomReference *more = RiPrimitiveReferenceAppend(nullptr, c);
    // With 0 the list is added to what the session has: 2, then 2 + 1 = 3. With 1 it takes the
    // place of the old list.
    ASSERT_EQ(session->AddGeometry(list, 0), 0u);
    EXPECT_EQ(sessionPrimitiveCount(session->GetRtEntity()), 2);
    ASSERT_EQ(session->AddGeometry(more, 0), 0u);
    EXPECT_EQ(sessionPrimitiveCount(session->GetRtEntity()), 3);
    // The kernel refuses primitives the list holds already.
    EXPECT_TRUE(RI_STATUS_FAILED(session->AddGeometry(more, 0)));
    EXPECT_EQ(sessionPrimitiveCount(session->GetRtEntity()), 3);
    ASSERT_EQ(session->AddGeometry(more, 1), 0u);   // replace
    EXPECT_EQ(sessionPrimitiveCount(session->GetRtEntity()), 1);
    // Still the caller's: two nodes naming the two primitives.
    EXPECT_EQ(list->entity, (void *)b);
    EXPECT_EQ(list->next->entity, (void *)a);
    // The ring still closes after two nodes, so the session did not link the caller's nodes into
    // its own list.
    EXPECT_EQ(list->next->next, list);
    // The session goes before the lists are released, because its copies name the same primitives.
    EXPECT_EQ(app->DestroySession(session), 0u);
    RiPrimitiveReferenceDestroy(list, 1);
    RiPrimitiveReferenceDestroy(more, 1);
}

// Merging takes the other session's geometry into this session; the other
// keeps its own.
TEST_F(SessionCore, MergeSessionAddsTheOthersGeometryToThisOne) {
    RcExSession *scene = makeSceneSession("Source");
    RcExSession *target = app->CreateSession(RcString("Target"), 0);
    ASSERT_TRUE(scene && target);
    // A null source is no error and merges nothing.
    EXPECT_EQ(target->MergeSession(nullptr, RI_ENTITY_MASK_ENTITIES), 0u);
    EXPECT_EQ(target->MergeSession(scene, RI_ENTITY_MASK_ENTITIES), 0u);
    EXPECT_EQ(sessionPrimitiveCount(target->GetRtEntity()), 4);
    EXPECT_EQ(sessionPrimitiveCount(scene->GetRtEntity()), 4);
    // The target goes first: it shares the primitives the source owns.
    EXPECT_EQ(app->DestroySession(target), 0u);
}

TEST_F(SessionCore, AllSessionViewsOfAnEmptyRepositoryIsOneNewCurrentView) {
    RcExSession *session = app->CreateSession(RcString("Viewless"), 0);
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(session->CreateAllSessionViews(), 0u);
    ASSERT_EQ(sessionViews(session).size(), 1u);
    RcExSessionView *view = session->GetSessionViewHead();
    EXPECT_EQ(sessionCurrentView(session->GetRtEntity()), view->GetRtEntity());
    EXPECT_EQ(session->GetCurrentSessionView(), view);
}

TEST_F(SessionCore, AllSessionViewsMakesTheFirstListedCurrentAndTheLastTheHead) {
    RcExSession *session = app->CreateSession(RcString("Three views"), 0);
    ASSERT_NE(session, nullptr);
    for (int i = 0; i < 3; ++i) ASSERT_NE(RcExStdSessionView::CreateDefaultSessionViewEntity(session), nullptr);
    RtData none{};
    none.type = RI_TYPE_GENERICPTR;
    // Clears the current view first, so that the last check sees the choice made by
    // CreateAllSessionViews and not a value left from making the entities.
    RiEntitySetVariable(session->GetRtEntity(), SESSIONTEST_CURRENT_VIEW, &none);
    RtEntityRef *listed = nullptr;
    ASSERT_EQ(RiEntityGetChildren(session->GetRepository(RC_EX_KIND_SESSION_VIEW), RI_ENTITY_MASK_ENTITIES, 0, &listed),
              3);
    std::vector<RtEntity *> order;
    // Copies the entities out before the list is destroyed; the order the kernel lists them in is
    // what the wrappers are compared with.
    for (RtEntityRef *n = listed; n; n = n->next) order.push_back(n->entity);
    RiEntityRefDestroy(listed);

    ASSERT_EQ(session->CreateAllSessionViews(), 0u);
    std::vector<RtEntity *> wrapped;
    for (RcExSessionView *v : sessionViews(session)) wrapped.push_back(v->GetRtEntity());
    // Views are wrapped in listed order and put in front one by one, so order[0] ends up last and
    // order[2] is the head.
    EXPECT_EQ(wrapped, (std::vector<RtEntity *>{order[2], order[1], order[0]}));
    EXPECT_EQ(sessionCurrentView(session->GetRtEntity()), order[0]);
}

TEST_F(SessionCore, DestroySessionViewKeepsOrDestroysTheKernelView) {
    RcExSession *session = makeSceneSession("Views");
    ASSERT_NE(session, nullptr);
    RcExSessionView *first = session->GetSessionViewHead();
    RcExSessionView *second = session->CreateSessionView((WnWindow) nullptr);
    ASSERT_NE(second, nullptr);
    // Taken now, since the wrapper cannot be asked once it is destroyed.
    RtEntity *kept = second->GetRtEntity();
    ASSERT_EQ(sessionViews(session), (std::vector<RcExSessionView *>{second, first}));
    session->DestroySessionView(second, 0);
    EXPECT_EQ(sessionViews(session), std::vector<RcExSessionView *>{first});
    RtData name{};
    // With flag 0 only the wrapper goes; the name can still be read from the kernel view. The
    // string handed out is the caller's to free.
    ASSERT_EQ(RiEntityGetVariable(kept, 0x8001u, &name), 0u);
    RiGStringDestroy(name.u.str);
    // Wrapped again, then destroyed with its kernel view.
    RcExSessionView *again = session->CreateSessionView(kept);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(session->FindSessionView(kept), again);
    session->DestroySessionView(again, 1);
    // With flag 1 the kernel view goes too, so the same read now has to fail.
    EXPECT_NE(RiEntityGetVariable(kept, 0x8001u, &name), 0u);
    session->DestroySessionView(nullptr, 1);
    EXPECT_EQ(sessionViews(session), std::vector<RcExSessionView *>{first});
}

TEST_F(SessionCore, SessionCurrentAndUpdateFileNames) {
    RcExSession *a = app->CreateSession(RcString("One"), 0);
    RcExSession *b = app->CreateSession(RcString("Two"), 0);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(b->SetSessionCurrent(), 0u);
    EXPECT_EQ(RiSessionGet(), b->GetRtEntity());
    // Making the session current a second time is also a success.
    EXPECT_EQ(b->SetSessionCurrent(), 0u);
    ASSERT_EQ(a->SetSessionCurrent(), 0u);
    EXPECT_EQ(app->GetCurrentSession(), a);

    // The session owns the texts: each replaced one is freed, the last
    // with the session (the sanitizer's leak check would see otherwise).
    a->SetBeginUpdateSmcFilename(strdup("begin1.smc"));
    a->SetBeginUpdateSmcFilename(strdup("begin2.smc"));
    a->SetEndUpdateSmcFilename(strdup("end.smc"));
    EXPECT_STREQ(a->GetBeginUpdateSmcFilename(), "begin2.smc");
    EXPECT_STREQ(a->GetEndUpdateSmcFilename(), "end.smc");
    EXPECT_EQ(app->DestroySession(a), 0u);
}

} // namespace
