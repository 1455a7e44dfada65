// Render-style entities: the area and the public creator's checks, the
// variables (style flags, interface class, thumbnail, capabilities before
// the first update), copies with their own thumbnail, the thumbnail action,
// the object-stream form by entity data version and the archive form,
// including an element with two descriptions. The render-style shaders
// come from a small prototype of the interface class registered here.
#include <gtest/gtest.h>

#include <stdarg.h>

#include <string>

#include "quarn/riimage.h"
#include "quarn/riobject.h"
#include "quarn/rishaddb.h"
#include "quarn/rismaio.h"
#include "riobject/objint.h"
#include "risesman/tree/smcopy.h"
#include "risesman/tree/smentityio.h"
#include "risesman/appearance/smrstyle.h"
#include "risesman/appearance/smshdes.h"
#include "risesman/tree/smvars.h"
#include "sesman/entity_stream.h"
#include "sesman/sesman_fixture.h"
#include "sesman/small_image.h"
#include "smaxml.h"
#include "risesman/views/smsvthumb.h"
#include "quarn/risesman.h"

namespace {

// Tests create a render style from a shader of a prototype registered by the fixture, then act on
// the entity through its class's callback table, the archive functions or the copy function, and
// compare the record behind the entity with what they expect. The fixture must bring the kernel
// modules up in a fixed order before a shader can be made. An entity owns its description's shader
// and its thumbnail, so destroying the entity body ends both. The object-stream tests also change
// the data version in the shared session-manager state and reset it when they finish.
const char *const PROTOTYPE = "render style test";
constexpr RtNat16 SOME_INDEX = 77; // a table index given to descriptions that need one

const void *text(const char *s) { return RiGStringCurrent()->literal(s); }

// The cast is unchecked, so the entity must be a render style; another kind's instance would be
// read with the wrong layout.
RenderStyleEntity *recordOf(RtEntity *e) { return (RenderStyleEntity *)e->body->instance; }

// Instance initialise of the test prototype: it serves as a render style.
RtStatus styleInitialise(void *block) {
    RtData d{};
    d.type = RI_TYPE_NAT32;
    d.u.n32 = 0x8C0001u;
    // The second number is the argument's zero-based position in the parameter list built in
    // SetUp: "level" is 0 and "interface class" is 1. Reordering that list without changing this
    // index would write the class into another argument.
    return RiShaderArgBlockSet((RtShaderArgBlock *)block, 1, 1, &d);
}
RtStatus styleUpdate(void *) { return RI_OK; }

// The type tag matters as much as the word: the setter refuses the style flags when they arrive as
// RI_TYPE_NAT32, which the "wrong type" case checks.
RtData bits(RtNat32 n) {
    RtData d{};
    d.type = RI_TYPE_BITFIELD;
    d.u.n32 = n;
    return d;
}

// A failed lookup is recorded as a test failure but does not stop the caller, which still gets a
// number back. The shader must not be null-checked here; callers assert it first where it comes
// from a read or a copy.
double level(RtShader *s) {
    RtData d{};
    EXPECT_EQ(RiShaderGetArg(s, "level", &d), 0u);
    return d.u.d;
}

// Calls the class's own handler with the id unchanged, call flags such as 0x10000 included, so the
// result is the handler's and not that of a public wrapper around it.
RtStatus callSet(RtEntity *e, RtNat32 id, RtData *value) {
    auto cb = (RtEntitySetVariableFunc)e->body->entityClass->callbacks[RI_ENTITY_CB_SET_VARIABLE];
    return cb(e, e->body->instance, id, value);
}
RtStatus callGet(RtEntity *e, RtNat32 id, RtData *value) {
    auto cb = (RtEntityGetVariableFunc)e->body->entityClass->callbacks[RI_ENTITY_CB_GET_VARIABLE];
    return cb(e, e->body->instance, id, value);
}
// The callback expects a va_list, which only a variadic function can build. The tests pass nothing
// after the action, so they may use only forms of an action that read no argument.
RtStatus callAction(RtEntity *e, RtNat32 action, ...) {
    va_list arguments;
    va_start(arguments, action);
    auto cb = (RtEntityActionFunc)e->body->entityClass->callbacks[RI_ENTITY_CB_ACTION];
    const RtStatus s = cb(e, e->body->instance, action, arguments);
    va_end(arguments);
    return s;
}

std::string archiveText(RenderStyleEntity *r) {
    RcDataSource *source = RiSMAMemorySourceCreate(1);
    RtArchivePair pair{(RtInt32)RI_RENDER_STYLE_TAG, r};
    EXPECT_EQ(RiSMASourceWrite(source, &pair), RI_OK);
    void *data = nullptr;
    const RtNat32 n = RiSMAMemorySourceGetData(source, &data);
    // The text is copied into the string before the source is released, and its length comes from
    // the returned count, not from a terminator. Null data gives an empty string.
    std::string xml(data ? (const char *)data : "", data ? n : 0);
    RiSMASourceRelease(source);
    return xml;
}

RtStatus readArchiveText(const std::string &xml, RtArchivePair *pair) {
    RcDataSource *source = RiSMAMemorySourceCreate(1);
    // The buffer is handed to the source and not freed here, so it comes from the kernel
    // allocator. At least one byte is requested, so that empty text does not turn into an
    // allocation of size zero.
    void *copy = RiAllocate(xml.size() ? (RtNat32)xml.size() : 1);
    memcpy(copy, xml.data(), xml.size());
    RiSMAMemorySourceSetData(source, copy, (RtNat32)xml.size());
    *pair = RtArchivePair{-1, nullptr};
    // The pair was reset to type -1 and a null value just before, so a read that stores nothing
    // leaves null for the caller to test. The status is passed on unchecked because some tests
    // expect a warning or a failure.
    const RtStatus status = RiSMASourceRead(source, pair);
    RiSMASourceRelease(source);
    return status;
}

// The "ShaderDesc" element of an archive text, from its start tag to its end tag.
std::string descriptionElement(const std::string &xml) {
    // Takes the first start tag and the first end tag, so the text should hold a single
    // description. If either tag is absent the result is empty, which callers can assert on.
    const size_t from = xml.find("<ShaderDesc");
    const size_t to = xml.find("</ShaderDesc>");
    if (from == std::string::npos || to == std::string::npos) return "";
    // The length includes the 13 characters of the end tag: with the start tag at 100 and the end
    // tag at 180, 180 + 13 - 100 gives 93 characters.
    return xml.substr(from, to + strlen("</ShaderDesc>") - from);
}

} // namespace

class RenderStyleTest : public SessionManagerTest {
protected:
    void SetUp() override {
        // Names KernelTest directly instead of the immediate base class, so the order of the
        // module installs is decided by the steps below.
        KernelTest::SetUp();
        // The shader database goes in first, so that it ends after the
        // session manager and the shaders of its default entities.
        ASSERT_EQ(RiInstallModule(RiEntryShaderDatabase), 0u);
        ASSERT_EQ(startWithObjectFiles(), 0u);
        ASSERT_NE(smState, nullptr);
        // A status other than 0 means the shader database is not running yet. It is then installed
        // again and the system started, because the prototype calls below depend on it.
        if (RiModuleIsInitialised(RI_MODULE_SHADDB, 0) != 0) {
            ASSERT_EQ(RiInstallModule(RiEntryShaderDatabase), 0u);
            ASSERT_EQ(RiSystemStart(), 0u);
        }
        ASSERT_EQ(initialise(), RI_OK);
        ASSERT_EQ(SmaXmlInstall(), 0u);
        // The version history is given this object's address, so it must outlive SetUp; a plain
        // local would leave the history pointing at dead stack memory.
        static RtShaderVersionHeader header{RI_SHADER_TAG, RI_SHADER_CLASS_INTERFACE, PROTOTYPE, 0x07040300u};
        // The definition is skipped when the database already holds the prototype, so running
        // SetUp again does not define it twice.
        if (!RiShaderPrototypeFind(RI_SHADER_CLASS_INTERFACE, PROTOTYPE)) {
            RtHistory *versions = RiHistoryCreate();
            ASSERT_EQ(RiHistoryAddElement(versions, (RtParameter *)&header), 0u);
            RtCollection *parameters = RiCollectionCreate("render style test parameters");
            struct {
                RtBitfield kind;
                RtType type;
                const char *name;
                RtNat32 id;
            } defs[] = {{1, RI_TYPE_FLOAT, "level", 22},
                        {5, RI_TYPE_NAT32, "interface class", 19},
                        {5, RI_TYPE_GENERICPTR, "interface data", 21}};
            for (auto &d : defs) {
                // Defaults are zero or null. A new shader therefore gets its interface class of
                // 0x8C0001 from styleInitialise and not from the parameter's default.
                RtData value{};
                value.type = d.type;
                RtParameter *p = nullptr;
                ASSERT_EQ(RiParameterCreate(d.kind, d.type, 0, d.name, &value, 0x07040300u, d.id, &p), 0u);
                ASSERT_EQ(RiCollectionAddElement(parameters, p), 0u);
            }
            // Creation opens the definition, the two RiShaderSetEntry calls fill it in, and the
            // commit closes it with the status returned here. The entry calls name no prototype,
            // so they must stay between creation and commit.
            RtStatus defined =
                RiShaderPrototypeCreate(RI_SHADER_CLASS_INTERFACE, versions, parameters, nullptr, nullptr);
            RtData entry{};
            entry.type = RI_TYPE_FUNC;
            entry.u.func = (RtFunc)styleUpdate;
            ASSERT_EQ(RiShaderSetEntry(4, &entry), 0u);
            entry.u.func = (RtFunc)styleInitialise;
            ASSERT_EQ(RiShaderSetEntry(5, &entry), 0u);
            ASSERT_EQ(RiShaderPrototypeCommit(defined), 0u);
        }
    }
    // Uses EXPECT and not ASSERT because a fatal assertion cannot be used in a function that
    // returns a value. The caller may therefore receive null and has to check for it.
    static RtShader *styleShader(double value = 0) {
        RtShader *s = RiShaderCreate(RI_SHADER_CLASS_INTERFACE, PROTOTYPE);
        EXPECT_NE(s, nullptr);
        RtData d{};
        d.type = RI_TYPE_FLOAT;
        // A value of type RI_TYPE_FLOAT travels in the double member, which level() reads back.
        // The tests use values such as 2.5 and 3 that binary floating point holds exactly, so they
        // can compare for equality.
        d.u.d = value;
        if (s) {
            EXPECT_EQ(RiShaderSetArg(s, "level", &d), 0u);
        }
        return s;
    }
    RtEntity *style(const char *name, double value = 0) {
        RtEntity *e = RiEntityCreateRenderStyle(text(name), styleShader(value));
        EXPECT_NE(e, nullptr);
        return e;
    }
};

using RenderStyleArea = RenderStyleTest;
using RenderStyleCreate = RenderStyleTest;
using RenderStyleVariables = RenderStyleTest;
using RenderStyleCopy = RenderStyleTest;
using RenderStyleStream = RenderStyleTest;
using RenderStyleArchive = RenderStyleTest;

// ---- Area and creation ---------------------------------------------------------------------

TEST_F(RenderStyleArea, ClassIsRegisteredOnceAndTheAreaChecks) {
    RtSmRenderStyleState *a = &smState->renderStyles;
    ASSERT_NE(a->pool, nullptr);
    ASSERT_NE(a->styleClass, nullptr);
    EXPECT_EQ(RiEntityClassGetTypeBody(a->styleClass), RI_RENDER_STYLE_TYPE);
    const char *name = (const char *)RiGStringConvert(RiEntityClassGetNameByType(RI_RENDER_STYLE_TYPE),
                                                      RI_GSTRING_CURRENT, RI_GSTRING_UTF8);
    EXPECT_STREQ(name, "render-style");
    // The area was already set up when the session manager started, and a second initialise is
    // refused. The purge that follows succeeds and leaves the area valid, as the next check shows.
    EXPECT_EQ(RiRenderStyleEntityInitialise(a), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiRenderStyleEntityPurge(a), 0u);
    EXPECT_EQ(RiSessionManagerCheckArea(a), 0u);
    // A zeroed state stands for an area that was not initialised; both the check and the purge
    // must refuse it.
    RtSmRenderStyleState never{};
    EXPECT_EQ(RiSessionManagerCheckArea(&never), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiRenderStyleEntityPurge(&never), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiSessionManagerCheckArea(nullptr), RI_ERR_BAD_ARG);
    EXPECT_NE(RiSMAObjectTypeFind(RI_RENDER_STYLE_TAG), nullptr);
    EXPECT_EQ(RiCallBackGet(0x170452u), (RtFunc)RiEntityCreateRenderStyle);
}

TEST_F(RenderStyleCreate, TakesOnlyShadersOfTheRenderStyleInterfaceClass) {
    RtEntity *e = style("Style");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->body->entityClass->type, RI_RENDER_STYLE_TYPE);
    RenderStyleEntity *r = recordOf(e);
    ASSERT_NE(r->description, nullptr);
    EXPECT_NE(r->description->shader, nullptr);
    // Creation fills only the description. The applied shader stays null until an update makes it
    // from the description.
    EXPECT_EQ(r->shader, nullptr);
    EXPECT_EQ(r->thumbnail, nullptr);
    EXPECT_EQ(r->styleFlags, 0u);
    RiEntityDestroyBody(e, 0);

    // Refused shaders stay the caller's.
    RtShader *studio = RiShaderCreate(RI_SHADER_CLASS_INTERFACE, "light studio"); // interface class 0x8C0007
    RtShader *layout = RiShaderCreate(RI_SHADER_CLASS_TEXTURE_SPACE, "uv layout");
    ASSERT_NE(studio, nullptr);
    ASSERT_NE(layout, nullptr);
    // The creator's pointer argument can also carry a small shader-table index, as 980 does here.
    // The four values cover a wrong interface class, a wrong shader class, no shader and an index
    // of the wrong kind.
    for (void *refused : {(void *)studio, (void *)layout, (void *)nullptr, (void *)980 /* a texture space */})
        EXPECT_EQ(RiEntityCreateRenderStyle(text("No"), refused), nullptr);
    EXPECT_EQ(RiShaderDestroy(studio), 0u);
    EXPECT_EQ(RiShaderDestroy(layout), 0u);
}

// ---- Variables -----------------------------------------------------------------------------

TEST_F(RenderStyleVariables, AnswerByIdTypeAndCheckFlag) {
    RtEntity *e = style("Style");
    ASSERT_NE(e, nullptr);
    // The cases run in order on one entity, so each flagsAfter depends on the cases before it. The
    // setter keeps the bits in 0x19: 0xFFFFFFFF becomes 0x19, and 0x0A becomes 0x08 because bit 1
    // is dropped. The new value replaces the old one; merging would have left 0x19. Status 2 marks
    // an id that the setter does not take, while a wrong type gives RI_ERR_BAD_ARG.
    struct Case {
        const char *what;
        RtNat32 id;
        RtData value;
        RtStatus status;
        RtNat32 flagsAfter;
    } cases[] = {
        {"every flag", RI_RENDER_STYLE_VAR_FLAGS, bits(0xFFFFFFFFu), 0, 0x19},
        {"check only", RI_RENDER_STYLE_VAR_FLAGS | 0x10000u, bits(0), 0, 0x19},
        {"wrong type", RI_RENDER_STYLE_VAR_FLAGS, RtData{RI_TYPE_NAT32, 0, {}}, RI_ERR_BAD_ARG, 0x19},
        {"kept bits only", RI_RENDER_STYLE_VAR_FLAGS, bits(0x0A), 0, 0x08},
        {"not a variable of the kind", 0x1108009u, bits(1), 2, 0x08},
        {"read only", RI_RENDER_STYLE_VAR_INTERFACE, bits(1), 2, 0x08},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(callSet(e, c.id, &c.value), c.status);
        RtData back{};
        ASSERT_EQ(callGet(e, RI_RENDER_STYLE_VAR_FLAGS, &back), 0u);
        EXPECT_EQ(back.type, (RtType)RI_TYPE_BITFIELD);
        EXPECT_EQ(back.u.n32, c.flagsAfter);
    }
    // The interface class is the render style's whatever the shader.
    for (RtNat32 id : {0x4Fu, (RtNat32)RI_RENDER_STYLE_VAR_INTERFACE}) {
        RtData d{};
        // The general id 0x4F and the kind's own id must give the same answer.
        ASSERT_EQ(callGet(e, id, &d), 0u);
        EXPECT_EQ(d.u.n32, 0x8C0001u);
    }
    // No kernel shader before the first update, so no capabilities either.
    RtData d{};
    // A missing kernel shader is not an error for this variable: the call succeeds with the shader
    // type and a null pointer. Reading the capabilities does fail, though asking with the check
    // flag 0x10000 still succeeds, since that reads no value.
    ASSERT_EQ(callGet(e, 0x41u, &d), 0u);
    EXPECT_EQ(d.type, (RtType)RI_TYPE_SHADER);
    EXPECT_EQ(d.u.ptr, nullptr);
    EXPECT_TRUE(RI_STATUS_FAILED(callGet(e, RI_RENDER_STYLE_VAR_CAPABILITIES, &d)));
    EXPECT_EQ(callGet(e, RI_RENDER_STYLE_VAR_CAPABILITIES | 0x10000u, &d), 0u);
    ASSERT_EQ(callGet(e, RI_RENDER_STYLE_VAR_EDIT, &d), 0u);
    EXPECT_EQ(d.u.n32, 0u);
    EXPECT_EQ(callGet(e, 0x1100009u, &d), 2u);
    RiEntityDestroyBody(e, 0);
}

TEST_F(RenderStyleVariables, ThumbnailIsReplacedAndTheActionRendersIt) {
    RtEntity *e = style("Style");
    ASSERT_NE(e, nullptr);
    RtImage *first = smallImage();
    RtImage *second = smallImage();
    RtData v{};
    v.type = RI_TYPE_GENERICPTR;
    v.u.ptr = first;
    ASSERT_EQ(callSet(e, 0x8040u, &v), 0u);
    // The setter must notice that the pointer is unchanged; releasing the old image first would
    // leave the entity holding freed memory.
    ASSERT_EQ(callSet(e, 0x8040u, &v), 0u); // the same image again stays
    v.u.ptr = second; // the first goes (the leak check sees it)
    ASSERT_EQ(callSet(e, 0x8040u, &v), 0u);
    RtData back{};
    ASSERT_EQ(callGet(e, 0x8040u, &back), 0u);
    EXPECT_EQ(back.u.ptr, second);
    // Action 0x8001: 2 with call flag 0x20000, nothing with the check flag.
    EXPECT_EQ(callAction(e, 0x8001u | 0x20000u), 2u);
    EXPECT_EQ(callAction(e, 0x8001u | 0x10000u), 0u);
    // Neither flagged call may render, so the image set above is still in place. The entity owns
    // it and releases it when destroyed.
    EXPECT_EQ(recordOf(e)->thumbnail, second);
    RiEntityDestroyBody(e, 0);
}

// ---- Copies --------------------------------------------------------------------------------

TEST_F(RenderStyleCopy, CopyHasItsOwnThumbnailAndNoKernelShader) {
    RtEntity *e = style("Style", 3);
    ASSERT_NE(e, nullptr);
    RenderStyleEntity *r = recordOf(e);
    // The prototype is in no shader table; a description is copied only
    // with an index.
    r->description->index = SOME_INDEX;
    // Written straight into the record, past the setter; from here the entity owns the image and
    // releases it with its body.
    r->thumbnail = smallImage();
    r->styleFlags = 0x11;
    r->shader = RiShaderCopy(r->description->shader); // as an update leaves it
    RtEntity *copy = RiEntityCopyBody(nullptr, e, 0);
    ASSERT_NE(copy, nullptr);
    RenderStyleEntity *c = recordOf(copy);
    ASSERT_NE(c, r);
    ASSERT_NE(c->description, nullptr);
    EXPECT_NE(c->description->shader, r->description->shader);
    EXPECT_EQ(level(c->description->shader), 3.0);
    // The source does have an applied shader, so null here shows that the copy neither shares nor
    // duplicates it.
    EXPECT_EQ(c->shader, nullptr);
    ASSERT_NE(c->thumbnail, nullptr);
    EXPECT_NE(c->thumbnail, r->thumbnail);
    EXPECT_EQ(c->thumbnail->width, r->thumbnail->width);
    // The small image is 3 pixels wide and 2 high with 3 bytes a pixel, so 18 bytes are compared.
    EXPECT_EQ(memcmp(c->thumbnail->data, r->thumbnail->data, 3 * 2 * 3), 0);
    EXPECT_EQ(c->styleFlags, 0x11u);
    RiEntityDestroyBody(copy, 0);
    RiEntityDestroyBody(e, 0);
}

// ---- Object stream -------------------------------------------------------------------------

TEST_F(RenderStyleStream, StyleFlagsAreWrittenFromVersion17) {
    ASSERT_EQ(RiEntityIODeclare(), RI_OK);
    RtEntity *e = style("Style");
    ASSERT_NE(e, nullptr);
    recordOf(e)->styleFlags = 0x18;
    auto write = (RtEntityWriteFunc)e->body->entityClass->callbacks[RI_ENTITY_CB_WRITE];
    // Writing at version 9 is refused outright, before the two supported versions are compared.
    smState->entityIO.dataVersion = 9;
    EntityMemoryStream old;
    EXPECT_EQ(write(e, recordOf(e), old.out), RI_ERR_BAD_ARG);

    smState->entityIO.dataVersion = 16;
    EntityMemoryStream at16;
    ASSERT_EQ(write(e, recordOf(e), at16.out), 0u);
    smState->entityIO.dataVersion = 17;
    EntityMemoryStream at17;
    ASSERT_EQ(write(e, recordOf(e), at17.out), 0u);
    // Version 17 adds one word after what version 16 writes.
    ASSERT_GT(at17.out->cursor, at16.out->cursor);
    EXPECT_EQ(memcmp(at17.out->buffer, at16.out->buffer, at16.out->cursor), 0);
    // Covers only the bytes that version 17 adds: if version 16 wrote 200 bytes, the tail starts
    // at offset 200 of the version 17 buffer.
    RtObjectStream *tail =
        riObjSubStreamCreate(at17.out->buffer + at16.out->cursor, at17.out->cursor - at16.out->cursor, nullptr, 0);
    ASSERT_NE(tail, nullptr);
    RtNat32 flags = 0;
    EXPECT_EQ(RiDataObjectRead(RI_DOT_NAT32, &flags, tail), 0u);
    EXPECT_EQ(flags, 0x18u);
    riObjSubStreamRelease(tail, 0, nullptr);
    // The data version lives in the shared session-manager state, so the changes made above have
    // to be undone.
    RiEntityIOVersionReset();
    RiEntityDestroyBody(e, 0);
}

TEST_F(RenderStyleStream, ReadTakesStyleFlagsFromVersion17) {
    ASSERT_EQ(RiEntityIODeclare(), RI_OK);
    // A description is read back only for a shader with a table index.
    RtShader *indexed = RiShaderCreate(RI_SHADER_CLASS_TEXTURE_SPACE, "uv layout");
    ASSERT_NE(indexed, nullptr);
    RtEntity *e = RiEntityCreateRenderStyle(text("Style"), styleShader());
    ASSERT_NE(e, nullptr);
    RenderStyleEntity *r = recordOf(e);
    // The creator refuses a texture-space shader, so the entity is made with a proper one and its
    // shader exchanged afterwards. The old shader is destroyed first because nothing would refer
    // to it any more; the entity then owns the indexed one.
    RiShaderDestroy(r->description->shader);
    r->description->shader = indexed;
    r->styleFlags = 0x19;
    r->thumbnail = smallImage();
    auto write = (RtEntityWriteFunc)e->body->entityClass->callbacks[RI_ENTITY_CB_WRITE];
    auto read = (RtEntityReadFunc)e->body->entityClass->callbacks[RI_ENTITY_CB_READ];
    for (RtNat32 version : {16u, 17u}) {
        SCOPED_TRACE(version);
        smState->entityIO.dataVersion = version;
        EntityMemoryStream m;
        ASSERT_EQ(write(e, r, m.out), 0u);
        // Starts as a bogus non-null pointer, so the non-null check alone would not notice a read
        // that leaves it untouched; the field checks after it would then read through an invalid
        // address.
        void *back = (void *)1;
        const RtStatus status = read(nullptr, m.reader(version), &back);
        ASSERT_FALSE(RI_STATUS_FAILED(status));
        auto *b = (RenderStyleEntity *)back;
        ASSERT_NE(b, nullptr);
        // The record holds 0x19 in both rounds. Version 16 does not store the flags, so the record
        // read back has 0.
        EXPECT_EQ(b->styleFlags, version >= 17 ? 0x19u : 0u);
        ASSERT_NE(b->thumbnail, nullptr);
        EXPECT_EQ(b->thumbnail->width, 3u);
        EXPECT_EQ(b->shader, nullptr);
        auto destroy = (RtEntityDestroyFunc)e->body->entityClass->callbacks[RI_ENTITY_CB_DESTROY];
        // The read gives a bare record with no entity around it, so the class's destroy callback
        // is called directly with a null entity.
        destroy(nullptr, b, 0);
    }
    RiEntityIOVersionReset();
    RiEntityDestroyBody(e, 0);
}

// ---- Archive -------------------------------------------------------------------------------

TEST_F(RenderStyleArchive, KeepsFlagsThumbnailAndDescription) {
    RtEntity *e = style("Style", 2.5);
    ASSERT_NE(e, nullptr);
    RenderStyleEntity *r = recordOf(e);
    r->styleFlags = 0x09;
    r->thumbnail = smallImage();
    const std::string xml = archiveText(r);
    for (const char *present : {"RenderStyleEntity", "style_flags", "ShaderDesc"})
        EXPECT_NE(xml.find(present), std::string::npos) << present << "\n" << xml;
    RtArchivePair pair{};
    ASSERT_EQ(readArchiveText(xml, &pair), 0u) << xml;
    ASSERT_EQ(pair.type, (RtInt32)RI_RENDER_STYLE_TAG);
    auto *back = (RenderStyleEntity *)pair.value;
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->styleFlags, 0x09u);
    ASSERT_NE(back->thumbnail, nullptr);
    EXPECT_NE(back->thumbnail, r->thumbnail);
    EXPECT_EQ(back->thumbnail->height, 2u);
    ASSERT_NE(back->description, nullptr);
    ASSERT_NE(back->description->shader, nullptr);
    // No table index was set on this description, yet its shader and argument come back, unlike in
    // the object-stream form.
    EXPECT_EQ(level(back->description->shader), 2.5);
    EXPECT_EQ(back->shader, nullptr);
    // The archive read returns a record and not an entity, so it is released through its archive
    // type; RiEntityDestroyBody is for the original.
    RtArchiveValue value{pair.type, pair.value, 0, 0, 0, 0};
    RiSMAValueRelease(&value);
    RiEntityDestroyBody(e, 0);
}

TEST_F(RenderStyleArchive, SecondDescriptionIsReportedAndTheFirstKept) {
    RtEntity *e = style("First", 1);
    RtEntity *other = style("Second", 7);
    ASSERT_NE(e, nullptr);
    ASSERT_NE(other, nullptr);
    std::string xml = archiveText(recordOf(e));
    const std::string first = descriptionElement(xml);
    std::string second = descriptionElement(archiveText(recordOf(other)));
    // The second shader gets a shared number of its own.
    const size_t shared = second.find("_ref=\"");
    ASSERT_NE(shared, std::string::npos);
    // The two texts come from separate archives, so their shared numbers may coincide. Putting a 9
    // in front turns 1 into 91, for example, and keeps the second shader from being taken for the
    // first.
    second.insert(shared + strlen("_ref=\""), "9");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    struct Case {
        const char *what;
        std::string text;
        RtStatus status;
        double level; // of the description kept; 0: none made
    } cases[] = {
        {"two descriptions", std::string(xml).insert(xml.find(first) + first.size(), second), RI_SEVERITY_WARNING, 1},
        {"no description", std::string(xml).erase(xml.find(first), first.size()), 2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RtArchivePair pair{};
        const RtStatus status = readArchiveText(c.text, &pair);
        // Only the warning and failure bits are compared; any other detail in the status is
        // ignored. With two descriptions the read warns and keeps level 1, not the 7 of the
        // inserted one.
        EXPECT_EQ(status & (RI_SEVERITY_WARNING | RI_FAILED_BIT), c.status) << c.text;
        // A level of 0 marks the case in which no record is made, so there is nothing to compare
        // or release.
        if (!c.level) {
            EXPECT_EQ(pair.value, nullptr);
            continue;
        }
        ASSERT_EQ(pair.type, (RtInt32)RI_RENDER_STYLE_TAG);
        auto *back = (RenderStyleEntity *)pair.value;
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(level(back->description->shader), c.level);
        RtArchiveValue value{pair.type, pair.value, 0, 0, 0, 0};
        RiSMAValueRelease(&value);
    }
    RiEntityDestroyBody(other, 0);
    RiEntityDestroyBody(e, 0);
}
