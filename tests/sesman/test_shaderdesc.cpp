// Shader descriptions: creation and destruction with owned and borrowed
// shaders, copies with their child links, links to child entities, edit
// requests and states, argument and index changes that change nothing or
// are refused, actions, and applying with a cycle through child entities.
// The shaders come straight from the shader database; a test entity kind
// holds a description as its instance.
#include <gtest/gtest.h>

#include <stdarg.h>

#include <vector>

#include "quarn/rishaddb.h"
#include "risesman/tree/smcopy.h"
#include "risesman/appearance/smshdes.h"
#include "risesman/tree/smvars.h"
#include "sesman_fixture.h"

namespace {

// Requests that leave the shader's values as they were are expected to answer with this, Apply
// included; a Cancel that puts older values back answers 0 instead.
constexpr RtStatus NOTHING = 0x08000000u;
constexpr RtNat16 INDEX = 77; // a table index given with the shader

const void *text(const char *s) { return RiGStringCurrent()->literal(s); }

// One call of the message callback. The last two fields are filled for id 302 alone; any other id
// leaves them null and 0.
struct Message {
    RtNat32 kind;
    RtInt32 id;
    RtEntity *entity; // 302: the owner
    RtNat32 argIndex; // 302
};
// Points at the running test's vector and is null outside it, so messages from start-up and
// shutdown are dropped.
std::vector<Message> *messages;

// The variable arguments are read for id 302 only, first the entity and then the number. Reading
// them for another id would fetch arguments of unknown type and count.
RtInt32 recordMessage(RtEntity *, RtNat32 kind, RtInt32 id, RtConstGString, RtData *, va_list args) {
    if (!messages) return 0;
    Message m{kind, id, nullptr, 0};
    if (id == 302) {
        m.entity = va_arg(args, RtEntity *);
        m.argIndex = va_arg(args, unsigned);
    }
    messages->push_back(m);
    return 0;
}

// The update entry of the test prototype.
void updateNothing(void *) {}

// The test kind: the description is the whole instance.
RtNat32 kindType;

// Destroying an entity ends here, so its description, the shader that description owns and the
// children linked to it go along. The tests therefore destroy either the entity or its
// description, never both.
RtStatus kindDestroy(RtEntity *, void *instance, RtNat32 flags) {
    return RiShaderDescDestroy((ShaderDesc *)instance, flags);
}
// Of the caller's flags only 0x8 is passed on, and it makes a copy without links. Without it the
// child entities are copied too, each through this same callback when it is of this kind.
RtStatus kindCopy(RtEntity *, void *instance, RtEntity *, RtNat32 flags, void **out) {
    return RiShaderDescCopy((ShaderDesc *)instance, flags & 0x8u, (ShaderDesc **)out);
}
// Reads kindType at call time, so the class must exist and SetUp must have stored its type before
// a child is attached.
RtInt32 kindChild(RtEntity *parent, void *instance, RtEntity *child, RtEntity *, RtNat32 op) {
    return RiShaderDescChildCallBack(parent, (ShaderDesc *)instance, child, kindType, op);
}
RtInt32 kindChildren(RtEntity *, void *instance, RtEntityMask mask, RtNat32 flags, RtEntityRef **list) {
    return RiShaderDescGetChildren((ShaderDesc *)instance, mask, flags, list);
}
// Variable 65: the description applied to its own shader.
RtStatus kindGet(RtEntity *, void *instance, RtNat32 id, RtData *value) {
    auto *d = (ShaderDesc *)instance;
    // Bits 16 to 19 of the id are masked off, so 0x10041 is treated like 0x41, which is 65. Any
    // other id gets 2.
    if ((id & ~0xF0000u) != 65) return 2;
    RtNat32 outcome = 0;
    RtStatus s = RiShaderDescApply(d, nullptr, &outcome);
    // Every status but RI_OK goes back with the value left alone. An apply that runs into a
    // description already being applied ends here too, with 0x08000002.
    if (s != RI_OK) return s;
    value->type = RI_TYPE_SHADER;
    // This is the description's own shader, not a copy; the receiver must not destroy it.
    value->u.ptr = d->shader;
    return RI_OK;
}

// RiShaderDescAction takes a va_list, so the variable arguments are packed here. Nothing converts
// them, so a caller must cast each one to the type the action reads, as with (RtNat32)5.
RtStatus action(RtEntity *entity, ShaderDesc *d, RtNat32 number, ...) {
    va_list args;
    va_start(args, number);
    RtStatus s = RiShaderDescAction(entity, d, number, args);
    va_end(args);
    return s;
}

// A failed read is recorded as a test failure, but the test carries on with whatever the value
// holds.
double gain(RtShader *shader) {
    RtData v{};
    EXPECT_EQ(RiShaderGetArg(shader, "gain", &v), 0u);
    return v.u.d;
}

// Writes into the shader directly, past the description, whose flags stay as they are. A test that
// wants the description to count as changed must set the flag bits itself.
void setGain(RtShader *shader, double value) {
    RtData v{};
    v.type = RI_TYPE_FLOAT;
    v.u.d = value;
    // ASSERT only leaves this helper, not the test that called it.
    ASSERT_EQ(RiShaderSetArg(shader, "gain", &v), 0u);
}

} // namespace

// Each test gets a running session manager and shader database, a prototype with the single
// argument "gain", message recording, and an entity class whose callbacks lead to the description
// functions. The order in SetUp matters: recording starts after the system is up, and kindType is
// stored before any entity is made.
class ShaderDescTest : public SessionManagerTest {
protected:
    RtEntityClass *kind = nullptr;
    // Tests clear this just before the step they watch, since they look at seen[0] and count from
    // there.
    std::vector<Message> seen;

    void SetUp() override {
        SessionManagerTest::SetUp();
        // Non-zero means the database is not initialised yet; only then is it installed and the
        // system started.
        if (RiModuleIsInitialised(RI_MODULE_SHADDB, 0) != 0) {
            ASSERT_EQ(RiInstallModule(RiEntryShaderDatabase), 0u);
            ASSERT_EQ(RiSystemStart(), 0u);
        }
        // Static, because the history is given its address and that must stay valid after SetUp
        // returns.
        static RtShaderVersionHeader header{RI_SHADER_TAG, RI_SHADER_CLASS_COLOUR, "shaderdesc test", 0x07040300u};
        // A prototype defined by an earlier test in the same process is reused rather than defined
        // twice.
        if (!RiShaderPrototypeFind(RI_SHADER_CLASS_COLOUR, "shaderdesc test")) {
            RtHistory *versions = RiHistoryCreate();
            ASSERT_EQ(RiHistoryAddElement(versions, (RtParameter *)&header), 0u);
            RtCollection *parameters = RiCollectionCreate("shaderdesc parameters");
            RtData one{};
            one.type = RI_TYPE_FLOAT;
            // The default that a fresh shader reports for "gain". The edit test relies on it when
            // Cancel brings back 1.0.
            one.u.d = 1.0;
            RtParameter *p = nullptr;
            ASSERT_EQ(RiParameterCreate(RI_SHADER_PARAM_OWNED, RI_TYPE_FLOAT, 0, "gain", &one, 0x07040300u, 0, &p), 0u);
            ASSERT_EQ(RiCollectionAddElement(parameters, p), 0u);
            // The status is not checked here but handed to the commit below, whose result is. The
            // entry has to be set between the two, while the definition is still open.
            RtStatus defined = RiShaderPrototypeCreate(RI_SHADER_CLASS_COLOUR, versions, parameters, nullptr, nullptr);
            RtData update{};
            update.type = RI_TYPE_FUNC;
            update.u.func = (RtFunc)updateNothing;
            ASSERT_EQ(RiShaderSetEntry(4, &update), 0u);
            ASSERT_EQ(RiShaderPrototypeCommit(defined), 0u);
        }
        RtData callback{};
        callback.type = RI_TYPE_FUNC;
        callback.u.func = (RtFunc)recordMessage;
        ASSERT_EQ(RiControlSet(0x170003u, &callback), 0u);
        // The callback is already installed, but until this assignment it discarded everything, so
        // start-up leaves no entries in the vector.
        messages = &seen;
        kind = RiEntityClassCreate(text("shaderdesc kind"));
        ASSERT_NE(kind, nullptr);
        kindType = RiEntityClassGetTypeBody(kind);
        RiEntityClassSetCallBack(kind, RI_ENTITY_CB_DESTROY, (RtFunc)kindDestroy);
        RiEntityClassSetCallBack(kind, RI_ENTITY_CB_COPY, (RtFunc)kindCopy);
        RiEntityClassSetCallBack(kind, RI_ENTITY_CB_CHILD, (RtFunc)kindChild);
        RiEntityClassSetCallBack(kind, RI_ENTITY_CB_CHILDREN, (RtFunc)kindChildren);
        RiEntityClassSetCallBack(kind, RI_ENTITY_CB_GET_VARIABLE, (RtFunc)kindGet);
    }
    void TearDown() override {
        // Done before the base class shuts down, so nothing raised during shutdown is recorded and
        // no pointer to seen outlives the fixture.
        messages = nullptr;
        SessionManagerTest::TearDown();
    }

    // The new shader belongs to the caller until a description created with it takes it over.
    static RtShader *shader() { return RiShaderCreate(RI_SHADER_CLASS_COLOUR, "shaderdesc test"); }
    // INDEX is supplied by default because the prototype has no table entry: with 0 the
    // description ends up with index 0 and cannot be copied.
    static ShaderDesc *described(RtNat32 index = INDEX) { return RiShaderDescCreate(shader(), index); }
    RtEntity *entity(const char *name, RtNat32 index = INDEX) {
        ShaderDesc *d = described(index);
        // EXPECT is used because ASSERT cannot appear in a function that returns a value.
        EXPECT_NE(d, nullptr);
        return RiEntityCreate(text(name), kind, d);
    }
    // Valid only for entities of the test kind, whose instance is a ShaderDesc.
    static ShaderDesc *descOf(RtEntity *e) { return (ShaderDesc *)e->body->instance; }
    size_t count(RtInt32 id) const {
        size_t n = 0;
        for (const Message &m : seen) n += m.id == id;
        return n;
    }
    // Lists from the head. New links go in front, so the child linked last comes first.
    static std::vector<RtEntity *> linked(const ShaderDesc *d) {
        std::vector<RtEntity *> out;
        for (ShaderEntityArg *l = d->links; l; l = l->next) out.push_back(l->entity);
        return out;
    }
};

using ShaderDescArea = ShaderDescTest;
using ShaderDescLife = ShaderDescTest;
using ShaderDescChildren = ShaderDescTest;
using ShaderDescEdit = ShaderDescTest;
using ShaderDescChanges = ShaderDescTest;
using ShaderDescApply = ShaderDescTest;

// ---- Area ----------------------------------------------------------------------------------

TEST_F(ShaderDescArea, StartedWithTheSessionManagerAndRefusesASecondStart) {
    ASSERT_NE(smState->shaderDescs.descriptions, nullptr);
    EXPECT_NE(smState->shaderDescs.links, nullptr);
    // Starting an area that already has its descriptions is refused and must not harm it, as the
    // reset that follows still succeeds.
    EXPECT_EQ(RiShaderDescInitialise(&smState->shaderDescs), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiShaderDescReset(&smState->shaderDescs), 0u);

    // A separate zeroed state is used so that the running area is not ended. Reset and terminate
    // are refused on it until it has been initialised.
    RtSmShaderDescState never{};
    EXPECT_EQ(RiShaderDescReset(&never), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiShaderDescTerminate(&never), RI_ERR_BAD_ARG);
    ASSERT_EQ(RiShaderDescInitialise(&never), 0u);
    EXPECT_EQ(RiShaderDescTerminate(&never), 0u);
    EXPECT_EQ(never.descriptions, nullptr);
}

// ---- Life ----------------------------------------------------------------------------------

TEST_F(ShaderDescLife, CreateTakesShaderAndIndexAsGiven) {
    // Flag 0x20 is expected only where no shader is given: it marks a placeholder, which does not
    // own a shader stored in it later.
    struct Case {
        bool withShader;
        RtNat32 index;
        RtNat32 flags;
        RtNat16 expectedIndex;
    };
    // The test prototype has no table entry, so a shader alone gives index 0.
    const Case cases[] = {{false, 0, 0x20, 0}, {true, 0, 0, 0}, {true, INDEX, 0, INDEX}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "shader " << c.withShader << " index " << c.index);
        RtShader *s = c.withShader ? shader() : nullptr;
        ShaderDesc *d = RiShaderDescCreate(s, c.index);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->shader, s);
        EXPECT_EQ(d->flags, c.flags);
        EXPECT_EQ(RiShaderDescGetIndex(d), c.expectedIndex);
        EXPECT_EQ(d->linkCount, 0u);
        EXPECT_EQ(d->links, nullptr);
        EXPECT_EQ(d->saved, nullptr);
        EXPECT_EQ(d->stamp, smState->tree.clock);
        EXPECT_EQ(RiShaderDescGetEditState(d), 0u);
        EXPECT_EQ(RiShaderDescHasChildren(d), 0);
        EXPECT_EQ(RiShaderDescDestroy(d, 0), 0u); // the owned shader goes with it (leak check)
    }
}

// The shader is stored in the field by hand, because RiShaderDescSetShader refuses a shader
// without a table index. The description thus keeps its placeholder flag, and destroying it must
// leave the shader alone.
TEST_F(ShaderDescLife, PlaceholderNeverDestroysTheShaderItBorrows) {
    RtShader *s = shader();
    ShaderDesc *d = RiShaderDescCreate(nullptr, 0);
    ASSERT_NE(d, nullptr);
    d->shader = s; // borrowed
    EXPECT_EQ(RiShaderDescDestroy(d, 0), 0u);
    setGain(s, 2.0); // still alive
    EXPECT_EQ(gain(s), 2.0);
    RiShaderDestroy(s);
}

// Three separate reasons for refusal: the description already owns a shader, the shader has no
// table index, and there is no shader at all.
TEST_F(ShaderDescLife, SetShaderOnlyForAPlaceholderWithAnIndexedShader) {
    ShaderDesc *owned = described();
    ShaderDesc *placeholder = RiShaderDescCreate(nullptr, 0);
    RtShader *s = shader();
    EXPECT_EQ(RiShaderDescSetShader(owned, s), RI_ERR_BAD_ARG);
    // The test shader has no table index.
    EXPECT_EQ(RiShaderDescSetShader(placeholder, s), RI_ERR_BAD_ARG);
    EXPECT_EQ(placeholder->shader, nullptr);
    EXPECT_EQ(RiShaderDescSetShader(placeholder, nullptr), RI_ERR_BAD_ARG);
    // All the calls were refused, so the shader still belongs to the test.
    RiShaderDestroy(s);
    RiShaderDescDestroy(owned, 0);
    RiShaderDescDestroy(placeholder, 0);
}

// Linking 5 and then 6 gives the source list 6, 5. Taking that list from its head and putting each
// copied link in front gives 5, 6.
TEST_F(ShaderDescLife, CopyDuplicatesShaderAndChildrenInReverseOrder) {
    ShaderDesc *source = described();
    setGain(source->shader, 3.0);
    RtEntity *first = entity("First");
    RtEntity *second = entity("Second");
    ASSERT_EQ(RiShaderDescSetChild(source, 5, first), 0u);
    ASSERT_EQ(RiShaderDescSetChild(source, 6, second), 0u);

    ShaderDesc *copy = nullptr;
    ASSERT_EQ(RiShaderDescCopy(source, 0, &copy), 0u);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->shader, source->shader);
    EXPECT_EQ(gain(copy->shader), 3.0);
    EXPECT_EQ(copy->index, INDEX);
    // The source carries 0x05 from linking its children; the copy starts without those bits.
    EXPECT_EQ(copy->flags, 0u);
    EXPECT_EQ(copy->saved, nullptr);
    ASSERT_EQ(copy->linkCount, 2u);
    // Source list: Second(6), First(5); the copy's runs the other way.
    ASSERT_NE(copy->links, nullptr);
    EXPECT_EQ(copy->links->argIndex, 5);
    EXPECT_EQ(copy->links->next->argIndex, 6);
    // The children are copied as entities of their own, so source and copy can be destroyed
    // independently.
    for (RtEntity *e : linked(copy)) {
        EXPECT_NE(e, first);
        EXPECT_NE(e, second);
        EXPECT_FALSE(RiEntityIsDestroyed(e));
    }

    ShaderDesc *bare = nullptr;
    // With 0x08 the shader is still copied but the children are left out, the same bit that
    // kindCopy lets through.
    ASSERT_EQ(RiShaderDescCopy(source, 0x08, &bare), 0u);
    EXPECT_EQ(bare->linkCount, 0u);
    EXPECT_EQ(bare->links, nullptr);

    RiShaderDescDestroy(bare, 0);
    RiShaderDescDestroy(copy, 0);
    RiShaderDescDestroy(source, 0);
    EXPECT_TRUE(RiEntityIsDestroyed(first));
    EXPECT_TRUE(RiEntityIsDestroyed(second));
}

TEST_F(ShaderDescLife, CopyWithoutShaderOrIndexFailsAndLeavesNothing) {
    ShaderDesc *noIndex = described(0);
    ShaderDesc *empty = RiShaderDescCreate(nullptr, 0);
    for (ShaderDesc *d : {noIndex, empty}) {
        // A non-null start value proves that a failed copy writes null to the result rather than
        // leaving it untouched.
        ShaderDesc *copy = (ShaderDesc *)1;
        EXPECT_EQ(RiShaderDescCopy(d, 0, &copy), RI_ERR_NO_MEMORY);
        EXPECT_EQ(copy, nullptr);
    }
    EXPECT_EQ(RiShaderDescCopy(nullptr, 0, nullptr), RI_ERR_BAD_ARG);
    RiShaderDescDestroy(noIndex, 0);
    RiShaderDescDestroy(empty, 0);
}

// ---- Children ------------------------------------------------------------------------------

TEST_F(ShaderDescChildren, LinkReplaceAndUnlink) {
    ShaderDesc *d = described();
    RtEntity *a = entity("A");
    RtEntity *b = entity("B");
    RtEntity *c = entity("C");
    ASSERT_EQ(RiShaderDescSetChild(d, 5, a), 0u);
    EXPECT_EQ(d->flags & 0x05u, 0x05u);
    ASSERT_EQ(RiShaderDescSetChild(d, 6, b), 0u);
    EXPECT_EQ(linked(d), (std::vector<RtEntity *>{b, a}));

    // Cleared so that a bit set by the next call would show.
    d->flags = 0;
    EXPECT_EQ(RiShaderDescSetChild(d, 5, a), 0u); // the same child: nothing changes
    EXPECT_EQ(d->flags, 0u);
    EXPECT_EQ(d->linkCount, 2u);

    // Another child for argument 5: the one before goes.
    ASSERT_EQ(RiShaderDescSetChild(d, 5, c), 0u);
    EXPECT_TRUE(RiEntityIsDestroyed(a));
    // The replacement goes to the head, not to the old position: b, a loses a and becomes b, then
    // c is put in front.
    EXPECT_EQ(linked(d), (std::vector<RtEntity *>{c, b}));
    EXPECT_EQ(d->linkCount, 2u);

    // Unlinking by index and by entity; the entity is not destroyed.
    EXPECT_EQ(RiShaderDescSetChild(d, 6, nullptr), 0u);
    EXPECT_FALSE(RiEntityIsDestroyed(b));
    // Argument 0 together with an entity means unlink that entity, whichever argument it supplies.
    // Doing it again is an error, as is unlinking argument 9, which has no child.
    EXPECT_EQ(RiShaderDescSetChild(d, 0, c), 0u);
    EXPECT_FALSE(RiEntityIsDestroyed(c));
    EXPECT_EQ(d->linkCount, 0u);
    EXPECT_EQ(RiShaderDescSetChild(d, 0, c), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiShaderDescSetChild(d, 9, nullptr), RI_ERR_BAD_ARG);

    // Unlinked children are no longer destroyed with the description, so the test has to do it.
    RiEntityDestroy(b);
    RiEntityDestroy(c);
    RiShaderDescDestroy(d, 0);
}

TEST_F(ShaderDescChildren, ListingSkipsTheArgumentBeingReplaced) {
    ShaderDesc *d = described();
    RtEntity *a = entity("A");
    RtEntity *b = entity("B");
    EXPECT_EQ(RiShaderDescGetChildren(d, 0, 0, nullptr), 0);
    ASSERT_EQ(RiShaderDescSetChild(d, 5, a), 0u);
    ASSERT_EQ(RiShaderDescSetChild(d, 6, b), 0u);

    RtEntityRef *list = nullptr;
    EXPECT_EQ(RiShaderDescGetChildren(d, 0, 0, &list), 2);
    std::vector<RtEntity *> listed;
    for (RtEntityRef *n = list; n; n = n->next) listed.push_back(n->entity);
    EXPECT_EQ(listed.size(), 2u);
    // Frees the list nodes only; the entities in it are used again below.
    RiEntityRefDestroyBody(list);

    RtEntity *incoming = entity("Incoming");
    // Puts the area into the middle of an attach. While argument 5 waits for the incoming entity,
    // its present child a is left out of the list and only b remains.
    smState->shaderDescs.pendingIndex = 5;
    smState->shaderDescs.pendingEntity = incoming;
    list = nullptr;
    EXPECT_EQ(RiShaderDescGetChildren(d, 0, 0, &list), 1);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->entity, b);
    EXPECT_EQ(list->next, nullptr);
    RiEntityRefDestroyBody(list);
    // The pending child is what the attach callback links, and linking it
    // ends the pending attach.
    EXPECT_EQ(RiShaderDescFindArgForEntity(d, a), 0); // not pending, no table to match its name
    ASSERT_EQ(RiShaderDescSetChild(d, 5, incoming), 0u);
    EXPECT_EQ(smState->shaderDescs.pendingEntity, nullptr);
    EXPECT_EQ(smState->shaderDescs.pendingIndex, 0);
    EXPECT_TRUE(RiEntityIsDestroyed(a));

    // Clearing destroys every child and marks the links changed.
    d->flags = 0;
    EXPECT_EQ(RiShaderDescClearChildren(d, 0), 0u);
    EXPECT_EQ(d->flags, 0x05u);
    EXPECT_EQ(d->linkCount, 0u);
    EXPECT_TRUE(RiEntityIsDestroyed(b));
    EXPECT_TRUE(RiEntityIsDestroyed(incoming));
    RiShaderDescDestroy(d, 0);
}

// ---- Edit requests -------------------------------------------------------------------------

TEST_F(ShaderDescEdit, ApplyCancelAndCloseFollowTheEditStates) {
    // The edit states seen here are 0 for not editing, 2 for editing with a saved copy and no
    // changes, and 6 for editing with changes. Requests are bits that can be combined: 0x100 is
    // Apply, 0x200 Cancel and 0x400 Close.
    RtEntity *owner = entity("Owner");
    ShaderDesc *d = descOf(owner);

    EXPECT_EQ(RiShaderDescSetVariable(owner, d, 0x200), NOTHING); // nothing to cancel
    EXPECT_EQ(RiShaderDescSetVariable(owner, d, 0x100), NOTHING);
    EXPECT_EQ(RiShaderDescGetEditState(d), 2u);
    ShaderDesc *saved = d->saved;
    ASSERT_NE(saved, nullptr);
    // 0x10 marks a description that serves as the saved copy of another.
    EXPECT_EQ(saved->flags & 0x10u, 0x10u);
    EXPECT_EQ(RiShaderDescGetPendingShader(d), saved->shader);
    EXPECT_EQ(RiShaderDescSetVariable(owner, d, 0x100), NOTHING); // unchanged: the same saved copy
    EXPECT_EQ(d->saved, saved);

    // A changed argument, then Cancel: the old value is back and editing
    // goes on from a new saved copy.
    setGain(d->shader, 4.0);
    // setGain bypasses the description, so the change bits are set by hand; without them Cancel
    // would find nothing to undo.
    d->flags |= 0x03;
    EXPECT_EQ(RiShaderDescGetEditState(d), 6u);
    seen.clear();
    EXPECT_EQ(RiShaderDescSetVariable(owner, d, 0x200), 0u);
    EXPECT_EQ(gain(d->shader), 1.0);
    EXPECT_EQ(RiShaderDescGetEditState(d), 2u);
    // The cancel is reported once for the whole shader, which is why the argument number is 0.
    ASSERT_EQ(count(302), 1u);
    EXPECT_EQ(seen[0].kind, 1u);
    EXPECT_EQ(seen[0].entity, owner);
    EXPECT_EQ(seen[0].argIndex, 0u);

    // Apply after a change keeps the change as the new saved state.
    setGain(d->shader, 5.0);
    d->flags |= 0x03;
    EXPECT_EQ(RiShaderDescSetVariable(owner, d, 0x100), NOTHING);
    EXPECT_EQ(RiShaderDescGetEditState(d), 2u);
    EXPECT_EQ(gain(d->saved->shader), 5.0);

    // Cancel together with Close ends editing with the saved state back.
    setGain(d->shader, 6.0);
    d->flags |= 0x03;
    // The saved copy holds 5.0 from the Apply above, so 6.0 is dropped. Cancel alone would have
    // made a new saved copy; with Close none is left.
    EXPECT_EQ(RiShaderDescSetVariable(owner, d, 0x600), 0u);
    EXPECT_EQ(d->saved, nullptr);
    EXPECT_EQ(RiShaderDescGetEditState(d), 0u);
    EXPECT_EQ(gain(d->shader), 5.0);

    RiEntityDestroy(owner);
}

TEST_F(ShaderDescEdit, RefusedRequests) {
    RtEntity *owner = entity("Owner");
    ShaderDesc *d = descOf(owner);
    struct Case {
        RtNat32 flags;
        RtNat32 requests;
        RtStatus expected;
    };
    const Case cases[] = {
        {0x03, 0x200, RI_ERR_BAD_ARG}, // changes, but no saved copy to go back to
        {0x05, 0x200, RI_ERR_BAD_ARG},
        {0x00, 0x800, RI_ERR_BAD_ARG}, // a bit that is no request
        {0x00, 0x400, NOTHING},        // closing without editing
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "requests 0x" << std::hex << c.requests);
        // Set afresh for each case, so no case depends on the one before.
        d->flags = c.flags;
        EXPECT_EQ(RiShaderDescSetVariable(owner, d, c.requests), c.expected);
    }
    // Editing with children: the saved copy owns copies of them and closing
    // destroys those (leak check), not the children themselves.
    d->flags = 0;
    RtEntity *child = entity("Child");
    ASSERT_EQ(RiShaderDescSetChild(d, 5, child), 0u);
    // Linking set 0x05; with the bits cleared, the request starts editing from an unchanged
    // description.
    d->flags = 0;
    EXPECT_EQ(RiShaderDescSetVariable(owner, d, 0x100), NOTHING);
    ASSERT_NE(d->saved, nullptr);
    EXPECT_EQ(d->saved->linkCount, 1u);
    EXPECT_NE(d->saved->links->entity, child);
    EXPECT_EQ(RiShaderDescSetVariable(owner, d, 0x400), NOTHING);
    EXPECT_EQ(d->saved, nullptr);
    EXPECT_FALSE(RiEntityIsDestroyed(child));
    // The child is still linked, so it goes with its owner and needs no destroy of its own.
    RiEntityDestroy(owner);
}

// ---- Index and argument changes ------------------------------------------------------------

TEST_F(ShaderDescChanges, ChangesThatChangeNothingOrAreRefused) {
    RtEntity *owner = entity("Owner");
    ShaderDesc *d = descOf(owner);
    RtData sameIndex{};
    sameIndex.type = RI_TYPE_NAT32;
    // INDEX is 0x4D, so the value is 0x1004D; its low 16 bits are 77 again, and the index counts
    // as unchanged.
    sameIndex.u.n32 = 0x10000u | INDEX; // only the low half counts
    RtData noEntity{};
    noEntity.type = RI_TYPE_SHADER;
    struct Case {
        const char *what;
        RtNat32 argIndex, selector;
        RtData *value;
        RtStatus expected;
    };
    const Case cases[] = {
        {"index set to the current one", 0, 0x170025u, &sameIndex, NOTHING},
        {"value selector for the whole shader", 0, 0x170002u, &sameIndex, RI_ERR_BAD_ARG},
        {"index selector for an argument", 5, 0x170025u, &sameIndex, RI_ERR_BAD_ARG},
        {"unknown selector", 5, 0x170003u, &sameIndex, RI_ERR_BAD_ARG},
        {"shader value without entity", 5, 0x170002u, &noEntity, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        seen.clear();
        EXPECT_EQ(RiShaderDescSetArg(owner, d, c.argIndex, c.selector, 0, c.value), c.expected);
        EXPECT_EQ(d->index, INDEX);
        // Neither a refusal nor a change without effect may send a message.
        EXPECT_EQ(count(303), 0u);
        EXPECT_EQ(count(302), 0u);
    }
    EXPECT_EQ(RiShaderDescSetIndex(owner, d, INDEX), NOTHING);
    // An index the shader cannot take (the test shader has no table entry).
    EXPECT_TRUE(RI_STATUS_FAILED(RiShaderDescSetIndex(owner, d, INDEX + 1)));
    EXPECT_EQ(d->index, INDEX);
    EXPECT_EQ(count(303), 0u);
    RiEntityDestroy(owner);
}

TEST_F(ShaderDescChanges, SettingTheChildThatAlreadySuppliesTheArgument) {
    RtEntity *owner = entity("Owner");
    ShaderDesc *d = descOf(owner);
    RtEntity *child = entity("Child");
    ASSERT_EQ(RiShaderDescSetChild(d, 5, child), 0u);
    // RiShaderDescSetChild links the child inside the description only, so the parent is filled in
    // here.
    child->parent = owner; // as the tree's attach leaves it
    RtData value{};
    value.type = RI_TYPE_SHADER;
    value.u.ptr = child;
    seen.clear();
    EXPECT_EQ(RiShaderDescSetArgValue(owner, d, 5, 0, &value), NOTHING);
    EXPECT_EQ(d->linkCount, 1u);
    EXPECT_EQ(count(302), 0u);
    RiEntityDestroy(owner);
}

TEST_F(ShaderDescChanges, Actions) {
    RtEntity *owner = entity("Owner");
    ShaderDesc *d = descOf(owner);
    RtData value{};
    value.type = RI_TYPE_FLOAT;
    struct Case {
        RtNat32 action;
        RtStatus expected;
    };
    const Case cases[] = {
        {11, RI_ERR_BAD_ARG},        {0x800A, RI_ERR_BAD_ARG},    {0x10000u | 10, 0},
        {0x10000u | 0x8009, 0},      {0x20000u | 0x8009, 2},     {0x10000u | 0x800B, 0},
        {0x10000u | 0x800C, RI_ERR_BAD_ARG},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "action 0x" << std::hex << c.action);
        // All cases pass the same two arguments. Action 0x800B without the added 0x10000 reads
        // three, an argument number, a selector and a value, so it has its own call below.
        EXPECT_EQ(action(owner, d, c.action, (RtNat32)5, &value), c.expected);
    }
    // Index change by action 0x800B: the current index changes nothing.
    RtData index{};
    index.type = RI_TYPE_NAT32;
    index.u.n32 = INDEX;
    EXPECT_EQ(action(owner, d, 0x800B, (RtNat32)0, (RtNat32)0x170025u, &index), NOTHING);
    RiEntityDestroy(owner);
}

// ---- Apply ---------------------------------------------------------------------------------

TEST_F(ShaderDescApply, OwnShaderIsResetAndAppliedOnce) {
    ShaderDesc *d = described();
    RtNat32 outcome = 0;
    EXPECT_EQ(RiShaderDescApply(d, nullptr, &outcome), 0u);
    EXPECT_EQ(outcome, 4u);
    EXPECT_EQ(d->flags & 0x08u, 0u);
    // Bit 0x08 is set while a description is being applied. Setting it by hand imitates a nested
    // apply, which must turn back at once with outcome 1 instead of 4.
    d->flags |= 0x08;
    EXPECT_EQ(RiShaderDescApply(d, nullptr, &outcome), 0x08000002u);
    EXPECT_EQ(outcome, 1u);
    d->flags &= ~0x08u;
    RiShaderDescDestroy(d, 0);
}

// Applying A asks B for its value through kindGet, which applies B, which asks A in turn. A still
// has 0x08 set, so the inner apply turns back and the recursion ends; the outer call still
// succeeds with outcome 4.
TEST_F(ShaderDescApply, ACycleThroughChildrenWarnsOnceAndEnds) {
    RtEntity *a = entity("Cycle A");
    RtEntity *b = entity("Cycle B");
    ASSERT_EQ(RiShaderDescSetChild(descOf(a), 5, b), 0u);
    ASSERT_EQ(RiShaderDescSetChild(descOf(b), 5, a), 0u);
    seen.clear();
    RtNat32 outcome = 0;
    EXPECT_EQ(RiShaderDescApply(descOf(a), nullptr, &outcome), 0u);
    EXPECT_EQ(outcome, 4u);
    ASSERT_EQ(count(113), 1u);
    EXPECT_EQ(seen[0].kind, 2u);
    EXPECT_EQ(descOf(a)->flags & 0x08u, 0u);
    EXPECT_EQ(descOf(b)->flags & 0x08u, 0u);
    // Undo the cycle before the entities go.
    ASSERT_EQ(RiShaderDescSetChild(descOf(b), 0, a), 0u);
    // A description destroys its linked children, so with both links in place each entity would
    // lead back to the other. Unlinked, they are destroyed one by one.
    ASSERT_EQ(RiShaderDescSetChild(descOf(a), 0, b), 0u);
    RiEntityDestroy(a);
    RiEntityDestroy(b);
}
