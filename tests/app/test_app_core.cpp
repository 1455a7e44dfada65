// The application object (session list, current session, application
// path), its options, the entity wrapper and the find and expansion cursors.
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "app/app_fixture.h"
#include "quarnfw/rcexfind.h"
#include "quarnfw/rcexoptions.h"

namespace {

// Counts the render cancels the application layer asks for.
class CoreCountingApp : public RcExApp {
public:
    // SetCurrentSession reaches this override through the application object, so the count shows
    // whether a change of session asked for a cancel. The base call keeps the real cancel in
    // place.
    RtStatus RenderCancel() override {
        ++cancels;
        return RcExApp::RenderCancel();
    }
    int cancels = 0;
};

// Adds nothing to RcExEntity but a public constructor and destructor, so a test can put a wrapper
// on the stack around a kernel entity or around null.
class CoreEntity : public RcExEntity {
public:
    explicit CoreEntity(RtEntity *entity) : RcExEntity(entity) {}
    ~CoreEntity() override = default;
};

// Walks the links from the head, so comparing the result with an expected vector checks the order
// and the linking together. A wrapper left in the chain after its removal would show up here.
std::vector<RcExSession *> coreListed(RcExApp *app) {
    std::vector<RcExSession *> listed;
    for (RcExSession *s = app->GetSessionHead(); s; s = s->GetNext()) listed.push_back(s);
    return listed;
}

using AppCore = AppTest;

// Checks the defaults before anything is set, since the options object belongs to the one
// application and later steps change it in place.
TEST_F(AppCore, OneApplicationWithItsOptions) {
    EXPECT_EQ(RcExApp::GetRcExApp(), app);
    RcExOptions *options = RcExApp::GetOptions();
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(options->GetAppMode(), 0);
    EXPECT_EQ(options->GetSelectMode()->GetSelectMode(), 0x60000u);
    EXPECT_EQ(options->GetSelectMode()->GetSelectModeAux(), RC_EX_SELECT_PICK);
    EXPECT_EQ(options->GetEntityDragDropMode()->IsHighLighting(), 1);
    EXPECT_EQ(options->GetEntityDragDropMode()->GetDragDropAction(), 0u);
    EXPECT_EQ(options->GetManagerBaseMode()->GetManagerMode(), 0u);
    EXPECT_EQ(options->GetManagerBaseMode()->GetLevel(), 2);
    EXPECT_EQ(options->GetManagerBaseMode()->GetWidgetSet(), 31u);
    // Setting one half of the selection mode resets the other.
    options->SetSelectMode(3u);
    // The 3 written just before goes to the mode word and this constant to the auxiliary value, so
    // the word reads 0 afterwards instead of keeping the 3.
    options->SetSelectMode(RC_EX_SELECT_BY_MATERIAL);
    EXPECT_EQ(options->GetSelectMode()->GetSelectMode(), 0u);
    EXPECT_EQ(options->GetSelectMode()->GetSelectModeAux(), RC_EX_SELECT_BY_MATERIAL);
    // The same in the other direction: writing 0x20000 to the mode word puts the auxiliary value
    // back to RC_EX_SELECT_PICK, the value a fresh application starts with.
    options->SetSelectMode(RC_EX_SELECT_ALL);
    options->SetSelectMode(0x20000u);
    EXPECT_EQ(options->GetSelectMode()->GetSelectModeAux(), RC_EX_SELECT_PICK);
    // Copies carry every layer's fields.
    options->SetAppMode(7);
    options->GetEntityDragDropMode()->SetDragDropAction(0x40);
    // Copied while the application still exists, because the options pointer is not usable after
    // the delete below. The copy is a local and outlives the application.
    RcExOptions copy(*options);
    EXPECT_EQ(copy.GetAppMode(), 7);
    EXPECT_EQ(copy.GetSelectMode()->GetSelectMode(), 0x20000u);
    EXPECT_EQ(copy.GetEntityDragDropMode()->GetDragDropAction(), 0x40u);

    delete app;
    // TearDown deletes this pointer again, so it must be null by then. Its session loop is skipped
    // too, as GetRcExApp answers null.
    app = nullptr;
    EXPECT_EQ(RcExApp::GetRcExApp(), nullptr);
    EXPECT_EQ(RcExApp::GetOptions(), nullptr);
}

TEST_F(AppCore, ApplicationPathIsTheExecutablesFolder) {
    char exe[PATH_MAX];
    // readlink writes no terminating zero and returns the byte count, so the string is built from
    // exactly n bytes.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    std::string folder(exe, (size_t)n);
    // Cuts after the last slash and keeps the slash itself: "/a/b/prog" becomes "/a/b/".
    folder.erase(folder.rfind('/') + 1);
    RcString path("unchanged");
    ASSERT_EQ(app->GetApplicationPath(path), 0u);
    EXPECT_EQ(std::string(path), folder);
    EXPECT_EQ(path.back(), '/');
}

// Builds a list of four and removes the head, then a middle entry, then the tail, comparing the
// whole list after each step because each position relinks differently. The session left over is
// destroyed by the fixture's TearDown.
TEST_F(AppCore, SessionListNewestFirstAndDestroyKeepsTheOthersLinked) {
    // An empty name and a null entity are both refused with null, and neither leaves an entry in
    // the list.
    EXPECT_EQ(app->CreateSession(RcString(""), 0), nullptr);
    EXPECT_EQ(app->CreateSession((RtEntity *)nullptr), nullptr);
    EXPECT_EQ(app->GetSessionHead(), nullptr);
    RcExSession *first = app->CreateSession(RcString("Twin"), 0);
    RcExSession *second = app->CreateSession(RcString("Twin"), 0);
    RcExSession *third = app->CreateSession(RcString("Third"), 0);
    // This overload wraps a session the kernel has already made; it goes to the head of the list
    // just like those created by name.
    RcExSession *fourth = app->CreateSession(RiEntityCreateSession("Fourth", nullptr));
    ASSERT_TRUE(first && second && third && fourth);
    EXPECT_EQ(coreListed(app), (std::vector<RcExSession *>{fourth, third, second, first}));
    // By name: the kernel's session of that name, mapped to its wrapper.
    RcExSession *twin = app->FindSession(RcString("Twin"));
    // Two sessions share the name, so the test does not fix which one is found, only that the
    // lookup by name and the lookup by kernel entity agree.
    EXPECT_EQ(twin, app->FindSession(RiSessionLookup("Twin")));
    EXPECT_TRUE(twin == first || twin == second);
    EXPECT_EQ(app->FindSession(RcString("Nobody")), nullptr);
    EXPECT_EQ(app->FindSession(third->GetRtEntity()), third);

    EXPECT_EQ(app->DestroySession(nullptr), 0x40000002u);
    EXPECT_EQ(app->DestroySession(fourth), 0u);   // the head
    EXPECT_EQ(coreListed(app), (std::vector<RcExSession *>{third, second, first}));
    EXPECT_EQ(app->DestroySession(second), 0u);   // one in the middle
    EXPECT_EQ(coreListed(app), (std::vector<RcExSession *>{third, first}));
    // Fetched before the destroy, because the wrapper cannot be asked for its entity afterwards.
    RtEntity *firstSession = first->GetRtEntity();
    EXPECT_EQ(app->DestroySession(first), 0u);    // the last
    EXPECT_EQ(coreListed(app), (std::vector<RcExSession *>{third}));
    // The wrapper's kernel session went with it.
    RtData name{};
    // Reading the name from a destroyed entity must return an error status. The stale pointer
    // serves only as a handle for this check.
    EXPECT_NE(RiEntityGetVariable(firstSession, 0x8001u, &name), 0u);
    // A wrapper that is not listed is refused, and deleted all the same.
    RcExSession *loose = new RcExSession(RcString("Loose"), 0);
    // Constructing a wrapper directly does not enter it in the application's list; only
    // CreateSession does, which is why DestroySession reports an error for this one.
    ASSERT_NE(loose, nullptr);
    RtEntity *looseSession = loose->GetRtEntity();
    EXPECT_EQ(app->DestroySession(loose), 0x40000002u);
    EXPECT_EQ(RiSessionLookup("Loose"), nullptr);
    EXPECT_NE(RiEntityGetVariable(looseSession, 0x8001u, &name), 0u);
    EXPECT_EQ(coreListed(app), (std::vector<RcExSession *>{third}));
}

// The current session is held by the kernel, not by the application object: the test switches it
// with RiSessionSet and expects GetCurrentSession to follow. SetCurrentSession answers 18 when
// there is nothing to change to, for null as for the session already current.
TEST_F(AppCore, CurrentSessionIsTheKernelsAndChangingItCancelsTheRender) {
    delete app;
    auto *counting = new CoreCountingApp();
    // The fixture's pointer takes over the replacement, so TearDown destroys its sessions and
    // deletes it as usual.
    app = counting;
    EXPECT_EQ(app->SetCurrentSession(nullptr), 18u);
    RcExSession *a = app->CreateSession(RcString("Alpha"), 0);
    RcExSession *b = app->CreateSession(RcString("Beta"), 0);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(RiSessionSet(a->GetRtEntity()), 0u);
    EXPECT_EQ(app->GetCurrentSession(), a);
    // Cancels that may have come from creating the sessions must not count, so the counter starts
    // again right before the calls under test.
    counting->cancels = 0;
    EXPECT_EQ(app->SetCurrentSession(a), 18u);
    EXPECT_EQ(counting->cancels, 0);
    EXPECT_EQ(app->SetCurrentSession(b), 0u);
    EXPECT_EQ(counting->cancels, 1);
    EXPECT_EQ(RiSessionGet(), b->GetRtEntity());
    EXPECT_EQ(app->GetCurrentSession(), b);
    // A session the kernel made without a wrapper.
    RtEntity *raw = RiEntityCreateSession("Raw", nullptr);
    ASSERT_NE(raw, nullptr);
    ASSERT_EQ(RiSessionSet(raw), 0u);
    EXPECT_EQ(app->GetCurrentSession(), nullptr);
    // Makes a wrapped session current again before the raw one is destroyed, so the kernel's
    // current session is not the one going away.
    RiSessionSet(b->GetRtEntity());
    RiEntityDestroy(raw);
}

// The first session made ends up at the tail of the list, so finding it by file name means passing
// two sessions that have none. Those two also both fit the empty text, and the list order decides
// between them.
TEST_F(AppCore, SessionFromFileNameMatchesExactly) {
    RcExSession *named = app->CreateSession(RcString("Named"), 0);
    RcExSession *older = app->CreateSession(RcString("Older"), 0);
    RcExSession *newest = app->CreateSession(RcString("Newest"), 0);
    ASSERT_TRUE(named && older && newest);
    ASSERT_EQ(named->SetVarString(0xC08001u, "/tmp/scene.sms"), 0u);
    EXPECT_EQ(app->FindSessionFromFileName(RcString("/tmp/scene.sms")), named);
    // Differs only in the case of one letter, and the next name only in a missing last character;
    // neither a case-blind nor a prefix comparison would pass.
    EXPECT_EQ(app->FindSessionFromFileName(RcString("/tmp/Scene.sms")), nullptr);
    EXPECT_EQ(app->FindSessionFromFileName(RcString("/tmp/scene.sm")), nullptr);
    // The empty text: the newest session without a file name.
    EXPECT_EQ(app->FindSessionFromFileName(RcString("")), newest);
}

TEST_F(AppCore, EntityWrapperNamesFlagsAndVariables) {
    // A wrapper around null is allowed, and its name reads as an empty string.
    CoreEntity none(nullptr);
    EXPECT_EQ(std::string(none.GetName()), "");
    EXPECT_EQ(RcExEntity::EntityOf(nullptr), nullptr);

    RtEntity *directory = RiEntityCreateDirectory("Shelf", RI_ENTITY_MASK_ENTITIES);
    ASSERT_NE(directory, nullptr);
    CoreEntity shelf(directory);
    EXPECT_EQ(static_cast<RtEntity *>(shelf), directory);
    EXPECT_EQ(std::string(shelf.GetName()), "Shelf");
    // The wrapper keeps no name of its own: writing variable 0x8001 changes what GetName returns
    // next.
    EXPECT_EQ(shelf.SetVarString(0x8001u, "Cupboard"), 0u);
    EXPECT_EQ(std::string(shelf.GetName()), "Cupboard");
    // Flag word: bit 30 adds, bit 31 clears.
    ASSERT_EQ(shelf.SetEntityFlags(0x40000000u | 0x1000u), 0u);
    // 0x40001000 sets flag 0x1000 and 0x80001000 clears it, so the top two bits choose the
    // operation and the rest name the flags.
    EXPECT_TRUE(shelf.GetEntityFlags() & 0x1000u);
    ASSERT_EQ(shelf.SetEntityFlags(0x80000000u | 0x1000u), 0u);
    EXPECT_FALSE(shelf.GetEntityFlags() & 0x1000u);

    // A read that fails leaves every kind of value untouched.
    const uint32_t missing = 0x7FFFu;
    // Each variable starts with a recognisable value, so a getter that writes its output before
    // noticing the failure is caught by the comparisons below.
    int32_t i = 11;
    uint32_t n = 12;
    double d = 13.5;
    char *text = (char *)"kept";
    void *pointer = &i;
    RtEntity *entity = directory;
    // The address of coreListed is just a distinct non-null value here; it is never called through
    // this pointer.
    RtFunc function = (RtFunc)&coreListed;
    EXPECT_NE(shelf.GetVarInt32(missing, &i), 0u);
    EXPECT_NE(shelf.GetVarNat32(missing, &n), 0u);
    EXPECT_NE(shelf.GetVarEnum(missing, &i), 0u);
    EXPECT_NE(shelf.GetVarBitfield(missing, &n), 0u);
    EXPECT_NE(shelf.GetVarDouble(missing, &d), 0u);
    EXPECT_NE(shelf.GetVarString(missing, &text), 0u);
    EXPECT_NE(shelf.GetVarGenericPtr(missing, &pointer), 0u);
    EXPECT_NE(shelf.GetVarEntity(missing, &entity), 0u);
    EXPECT_NE(shelf.GetVarFunc(missing, &function), 0u);
    EXPECT_EQ(i, 11);
    EXPECT_EQ(n, 12u);
    EXPECT_EQ(d, 13.5);
    EXPECT_STREQ(text, "kept");
    EXPECT_EQ(pointer, &i);
    EXPECT_EQ(entity, directory);
    EXPECT_EQ(function, (RtFunc)&coreListed);
    // The parent (generic variable 2) of a root reads as null.
    EXPECT_EQ(shelf.GetVarEntity(2u, &entity), 0u);
    // The variable still held the directory from before, so null here means the successful read
    // really wrote its result.
    EXPECT_EQ(entity, nullptr);

    // Replacing the entity leaves the old one alone.
    EXPECT_EQ(shelf.SetEntity(nullptr), 0u);
    EXPECT_EQ(shelf.GetRtEntity(), nullptr);
    RtData name{};
    // Read straight from the kernel, since the wrapper no longer refers to the directory. The
    // string that comes back has to be freed by the caller.
    ASSERT_EQ(RiEntityGetVariable(directory, 0x8001u, &name), 0u);
    RiGStringDestroy(name.u.str);
    RiEntityDestroy(directory);
}

// A directory with two directories and two materials below it.
struct CoreTree {
    RtEntity *root, *dirA, *dirB, *matA, *matB;
};

// One material hangs directly below the root and the other below the right directory. Expansion of
// the root therefore meets three children, while a find for "Oak" has to go down a level to meet
// both.
CoreTree coreTree() {
    CoreTree t{};
    t.root = RiEntityCreateDirectory("Root", RI_ENTITY_MASK_ENTITIES);
    t.dirA = RiEntityCreateDirectory("Left", RI_ENTITY_MASK_ENTITIES);
    t.dirB = RiEntityCreateDirectory("Right", RI_ENTITY_MASK_ENTITIES);
    t.matA = RiEntityCreateMaterial("Oak", nullptr);
    t.matB = RiEntityCreateMaterial("Oak", nullptr);
    EXPECT_TRUE(t.root && t.dirA && t.dirB && t.matA && t.matB);
    EXPECT_FALSE(RI_STATUS_FAILED(RiEntitySetEntity(t.root, t.dirA, nullptr, 0x30000u)));
    EXPECT_FALSE(RI_STATUS_FAILED(RiEntitySetEntity(t.root, t.matA, nullptr, 0x30000u)));
    EXPECT_FALSE(RI_STATUS_FAILED(RiEntitySetEntity(t.root, t.dirB, nullptr, 0x30000u)));
    EXPECT_FALSE(RI_STATUS_FAILED(RiEntitySetEntity(t.dirB, t.matB, nullptr, 0x30000u)));
    return t;
}

// The entities a cursor hands out after its begin.
template <typename Next> std::vector<RtEntity *> coreWalk(Next next) {
    // The begin call returns the first entity without using it up: the first call of next hands
    // out the same one again, so a walk holds the complete answer.
    std::vector<RtEntity *> out;
    while (RtEntity *e = next()) out.push_back(e);
    return out;
}

TEST_F(AppCore, ExpansionHandsOutChildrenOnceAndThenFreesItsList) {
    CoreTree t = coreTree();
    RcExEntityExpand none;
    EXPECT_EQ(none.BeginExpansion(RI_ENTITY_MASK_ENTITIES, 0, 0), nullptr);
    EXPECT_EQ(none.GetNextExpandedEntity(), nullptr);
    // With no base entity the count is 0xFFFFFFFF, which keeps it apart from the 0 of a base
    // without children.
    EXPECT_EQ(none.NumChildren(RI_ENTITY_MASK_ENTITIES), 0xFFFFFFFFu);

    RcExEntityExpand expand(t.root);
    EXPECT_EQ(expand.NumChildren(RI_ENTITY_MASK_ENTITIES), 3u);
    // Without a mask, only the given type.
    EXPECT_EQ(expand.BeginExpansion(RI_ENTITY_MASK_ALL, RC_EX_KIND_MATERIAL, 0), t.matA);
    // Only the root's own material appears; the second one lies below a child and expansion does
    // not descend.
    EXPECT_EQ(coreWalk([&] { return expand.GetNextExpandedEntity(); }), std::vector<RtEntity *>{t.matA});
    EXPECT_EQ(expand.GetNextExpandedEntity(), nullptr);
    EXPECT_EQ(expand.GetNextExpandedEntity(), nullptr);

    // Every child in the order of the child list, each destroyed as it
    // comes: the list was taken first.
    RtEntityRef *listed = nullptr;
    // The expected order is taken from the kernel instead of being assumed from the order of
    // insertion. This list is the test's to free.
    ASSERT_EQ(RiEntityGetChildren(t.root, RI_ENTITY_MASK_ENTITIES, 0, &listed), 3);
    std::vector<RtEntity *> coreChildOrder;
    for (RtEntityRef *n = listed; n; n = n->next) coreChildOrder.push_back(n->entity);
    RiEntityRefDestroy(listed);
    RtEntity *first = expand.BeginExpansion(RI_ENTITY_MASK_ENTITIES, 0, 0);
    std::vector<RtEntity *> all;
    while (RtEntity *e = expand.GetNextExpandedEntity()) {
        all.push_back(e);
        RiEntityDestroy(e);
    }
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0], first);
    // The entities are gone by now, so these pointers are only compared, never followed.
    EXPECT_EQ(all, coreChildOrder);
    EXPECT_EQ(expand.NumChildren(RI_ENTITY_MASK_ENTITIES), 0u);
    RiEntityDestroy(t.root);
}

TEST_F(AppCore, FindMeetsTheNamedEntitiesBelowTheBase) {
    CoreTree t = coreTree();
    RcExEntityFind none;
    EXPECT_EQ(none.BeginFind("Oak", RI_ENTITY_MASK_ENTITIES, 0, nullptr, 0, 0, 0), nullptr);
    EXPECT_EQ(none.GetNextFoundEntity(), nullptr);
    EXPECT_EQ(none.NumChildren(RI_ENTITY_MASK_ENTITIES), 0xFFFFFFFFu);

    RcExEntityFind find(t.root);
    RtEntity *first = find.BeginFind("Oak", RI_ENTITY_MASK_ENTITIES, 0, nullptr, 0, 0, 0);
    const std::vector<RtEntity *> oaks = coreWalk([&] { return find.GetNextFoundEntity(); });
    ASSERT_EQ(oaks.size(), 2u);
    EXPECT_EQ(oaks[0], first);
    // Both materials must be found, but their order is left open.
    EXPECT_TRUE((oaks == std::vector<RtEntity *>{t.matA, t.matB}) || (oaks == std::vector<RtEntity *>{t.matB, t.matA}));
    // At most one: the first met, which a full answer lists last.
    EXPECT_EQ(find.BeginFind("Oak", RI_ENTITY_MASK_ENTITIES, 0, nullptr, 0, 0, 1), oaks.back());
    // Without a mask, by type: the base and its two directories.
    find.BeginFind(nullptr, RI_ENTITY_MASK_ALL, RC_EX_KIND_DIRECTORY, nullptr, 0, 0, 0);
    // A null name leaves names out of the match, so Root, Left and Right all count.
    EXPECT_EQ(coreWalk([&] { return find.GetNextFoundEntity(); }).size(), 3u);
    // A new base drops the answer.
    find.BeginFind("Oak", RI_ENTITY_MASK_ENTITIES, 0, nullptr, 0, 0, 0);
    EXPECT_EQ(find.SetEntity(nullptr), 0u);
    // Two matches were still waiting to be handed out, so without the drop this call would return
    // the first of them.
    EXPECT_EQ(find.GetNextFoundEntity(), nullptr);
    RiEntityDestroy(t.root);
}

} // namespace

// Fontconfig keeps its caches for the life of the process (the window
// layer's Qt side loads it); they are not ours. One definition for the
// whole test program.
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig\n"; }
