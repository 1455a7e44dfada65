// Entity trees written as an object stream and as both archive forms
// (binary paged, XML text) and read back: names, flags, owners, body
// sharing, references, hidden entities and user data survive every form;
// the text archives are well-formed XML; headers-only reads and entities
// without an archive type.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "quarn/riimage.h"
#include "quarn/riiomgr.h"
#include "quarn/riobject.h"
#include "quarn/rismaio.h"
#include "quarn/risystem.h"
#include "risesman/tree/smentityio.h"
#include "risesman/tree/smvars.h"
#include "sesman/entity_file_helpers.h"
#include "sesman/sesman_fixture.h"
#include "sesman/small_image.h"
#include "smaxml.h"

// Sets the encode and decode functions for one image codec id in archives. C linkage is needed for
// the name to match the library's symbol.
extern "C" RtStatus RiSMAImageCodecSet(RtNat32 id, RtFunc encode, RtFunc decode);

namespace {

const void *text(const char *s) { return RiGStringCurrent()->literal(s); }

// Brings a string of the current set to UTF-8 for comparing and printing. Null and failed
// conversions become marker texts, because building a std::string from a null pointer is
// undefined.
std::string utf8Of(const void *t) {
    if (!t) return "<null>";
    const char *s = (const char *)RiGStringConvert(t, RI_GSTRING_CURRENT, RI_GSTRING_UTF8);
    return s ? s : "<unconvertible>";
}

// The forms a tree is written in.
enum Form { STREAM, ARCHIVE_BINARY, ARCHIVE_TEXT };
// Label for SCOPED_TRACE, so that a failure inside a loop says which form it belongs to.
const char *formName(Form f) {
    return f == STREAM ? "object stream" : f == ARCHIVE_BINARY ? "binary archive" : "text archive";
}

// Flags that must survive a round trip. The three bits taken out describe the state of an entity
// in memory and may differ between the original and its copy.
constexpr RtNat32 STORED_FLAGS = ~(RI_ENTITY_FLAG_MODIFIED | RI_ENTITY_FLAG_MARK | RI_ENTITY_FLAG_DESCENDANT_MODIFIED);

// Writes and reads trees in a chosen form. A test builds a tree, writeFile and readFile switch the
// controls through useForm, and expectTree compares the result with the original, which must stay
// alive until then.
class EntityArchiveTest : public SessionManagerTest {
protected:
    RtData savedVersion{}, savedKind{}, savedStreamCodec{};
    std::string folder;
    // Made by buildTree and freed in TearDown. It is kept here because expectTree compares the
    // image read back with it.
    RtImage *image = nullptr;

    void SetUp() override {
        // Goes straight to KernelTest and passes over SessionManagerTest, because the start is
        // made by startWithObjectFiles on the next line.
        KernelTest::SetUp();
        ASSERT_EQ(startWithObjectFiles(), 0u);
        ASSERT_NE(smState, nullptr);
        ASSERT_EQ(initialise(), RI_OK);
        ASSERT_EQ(SmaXmlInstall(), 0u); // the text form's parser
        // Images go into archives uncompressed.
        RiSMAImageCodecSet(RI_IMAGE_CODEC_RAW, (RtFunc)RiImageCodecRawEncode, (RtFunc)RiImageCodecRawDecode);
        ASSERT_EQ(setEnumControl(RI_CONTROL_SMA_IMAGE_CODEC, RI_IMAGE_CODEC_RAW), 0u);
        // Object streams have an image codec control of their own. Its old value is read before
        // the raw codec is set, so that TearDown can put it back; raw pixels let expectTree ask
        // for an equal image.
        ASSERT_EQ(RiControlGet(RI_CONTROL_OBJ_IMAGE_CODEC, &savedStreamCodec), RI_OK);
        ASSERT_EQ(setEnumControl(RI_CONTROL_OBJ_IMAGE_CODEC, RI_IMAGE_CODEC_RAW), 0u);
        // useForm changes the version and the stream kind during the tests, so both are saved
        // before any test body runs.
        ASSERT_EQ(RiControlGet(RI_CONTROL_IOM_VERSION, &savedVersion), RI_OK);
        ASSERT_EQ(RiControlGet(RI_CONTROL_SMA_STREAM_KIND, &savedKind), RI_OK);
        // mkdtemp writes the final name over the six X characters, so the pattern must be a
        // writable array and not a string literal.
        char pattern[] = "/tmp/entityarchiveXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        if (image) RiImageDestroy(image);
        // The controls go back to their saved values before the base class shuts down, so a form
        // chosen by one test does not carry over into the next.
        RiControlSet(RI_CONTROL_IOM_VERSION, &savedVersion);
        RiControlSet(RI_CONTROL_SMA_STREAM_KIND, &savedKind);
        RiControlSet(RI_CONTROL_OBJ_IMAGE_CODEC, &savedStreamCodec);
        RiEntityIOVersionSelect(RI_ENTITY_IO_OWN_VERSION);
        // The quotes keep the folder as one word for the shell; the result is checked so that a
        // folder left behind shows up as a failure.
        std::string command = "rm -rf '" + folder + "'";
        EXPECT_EQ(system(command.c_str()), 0);
        SessionManagerTest::TearDown();
    }

    // Chooses the form: object streams are written for an older kernel,
    // archives for the kernel's own version in the archive form asked for.
    void useForm(Form form) {
        ASSERT_EQ(setEnumControl(RI_CONTROL_IOM_VERSION, form == STREAM ? 0x7030300u : RI_ENTITY_IO_OWN_VERSION), 0u);
        // The stream kind matters for archives alone: 1 gives XML text, 2 the binary form. For an
        // object stream the control keeps whatever value it had.
        if (form != STREAM) {
            ASSERT_EQ(setEnumControl(RI_CONTROL_SMA_STREAM_KIND, form == ARCHIVE_TEXT ? 1u : 2u), 0u);
        }
    }

    // Sets the form first, since the writer is told nothing about it in the call and takes it from
    // the controls. The status is returned unjudged because leaving entities out gives a value
    // that is neither RI_OK nor a failure. Opening with "wb" empties an existing file.
    RtStatus writeFile(RtEntity *e, Form form, const std::string &path, RtNat32 flags = 0) {
        useForm(form);
        FILE *f = fopen(path.c_str(), "wb");
        if (!f) return RI_ERR_BAD_ARG;
        RtStatus s = RiEntityWriteBody(e, f, nullptr, flags);
        fclose(f);
        return s;
    }

    // Null means either that the file could not be opened or that no entity came out of it.
    // Otherwise the caller owns the tree and has to destroy it.
    RtEntity *readFile(Form form, const std::string &path) {
        useForm(form);
        FILE *f = fopen(path.c_str(), "rb");
        if (!f) return nullptr;
        RtEntity *e = RiEntityReadBody(f, nullptr, 0);
        fclose(f);
        return e;
    }

    // Makes a directory that accepts any type and appends it to the parent, if there is one.
    // Appending keeps children in the order of creation, which expectTree relies on when it picks
    // Shared, Ref and Hidden by index.
    RtEntity *directory(const char *name, RtEntity *parent) {
        RtEntity *d = RiEntityCreateDirectory(text(name), RI_ENTITY_MASK_ALL);
        EXPECT_NE(d, nullptr);
        if (d && parent) {
            EXPECT_EQ(RiEntitySetEntity(parent, d, nullptr, RI_SET_ENTITY_AFTER), RI_OK);
        }
        return d;
    }

    void setUserData(RtEntity *e, const char *name, RtData value) {
        EXPECT_EQ(RiEntitySetUserData(e, text(name), 0, &value), RI_OK) << name;
    }

    // Top: A (Shared, Ref -> Target, Hidden), B (Shared link: Shared's
    // body), Target; user data of texts, a number, a double array and an
    // image; owners, ids and flags of their own.
    RtEntity *buildTree() {
        RtEntity *top = directory("Top", nullptr);
        RtEntity *a = directory("A", top);
        RtEntity *b = directory("B", top);
        RtEntity *target = directory("Target", top);
        RtEntity *shared = directory("Shared", a);
        // Target already hangs below Top when the reference is made; expectTree later wants the
        // path Top/Target back.
        RtEntity *ref = RiEntityCreateReference(text("Ref"), target);
        EXPECT_NE(ref, nullptr);
        EXPECT_EQ(RiEntitySetEntity(a, ref, nullptr, RI_SET_ENTITY_AFTER), RI_OK);
        RtEntity *hidden = directory("Hidden", a);
        // The flag is set directly on the body. From here on a listing shows this entity only if
        // hidden ones are asked for, which is why the comparisons pass true to listedChildren.
        hidden->body->flags |= RI_ENTITY_FLAG_HIDDEN;
        // A second handle for the body of Shared. Flags, owner and id live in the body and so are
        // common to both, while name and parent belong to the handle.
        RtEntity *link = RiEntityLink(shared, text("Shared link"));
        EXPECT_NE(link, nullptr);
        EXPECT_EQ(RiEntitySetEntity(b, link, nullptr, RI_SET_ENTITY_AFTER), RI_OK);
        EXPECT_EQ(link->body, shared->body);
        target->body->id = 0x1234;
        b->body->flags |= RI_ENTITY_FLAG_USER1;

        RtData v{};
        v.type = RI_TYPE_STRING;
        // Contains letters outside ASCII, so a form that skips or doubles a character conversion
        // changes the text.
        v.u.str = (char *)RiGStringConvert("naïve café", RI_GSTRING_UTF8, RI_GSTRING_CURRENT);
        setUserData(top, "note", v);
        v = RtData{};
        v.type = RI_TYPE_STRING;
        // An empty text has to come back as a string of length zero, not as a missing entry or a
        // null.
        v.u.str = (char *)text("");
        setUserData(top, "empty", v);
        v = RtData{};
        v.type = RI_TYPE_NAT32;
        v.u.n32 = 42;
        setUserData(a, "count", v);
        // Static, because v receives just a pointer to the array. The three values are exact in
        // binary, so they can be compared for equality even after passing through XML text.
        static const double weights[] = {0.5, -2.25, 1e10};
        v = RtData{};
        v.type = RI_TYPE_DOUBLE_ARRAY;
        v.u.arr.count = 3;
        v.u.arr.data = (void *)weights;
        setUserData(target, "weights", v);
        image = smallImage();
        v = RtData{};
        v.type = RI_TYPE_GENERICPTR;
        v.u.ptr = image;
        setUserData(b, "thumb", v);
        // Two numbers packed into one: 3 from bit 22 upwards and 5 below it, 3 * 4194304 + 5 =
        // 12582917. Both parts are non-zero, so losing either one shows up. The reference gets a
        // different pair, 7 and 9.
        a->body->owner = (3u << 22) | 5u;
        ref->body->owner = (7u << 22) | 9u;
        return top;
    }

    // What is expected of an entity read back: its name, stored flags and
    // owner as the original had them.
    static void expectSame(RtEntity *back, RtEntity *original) {
        // A fatal check, as the lines below read through back; it leaves this function but not the
        // caller.
        ASSERT_NE(back, nullptr) << utf8Of(original->name);
        EXPECT_EQ(utf8Of(back->name), utf8Of(original->name));
        EXPECT_EQ(back->body->flags & STORED_FLAGS, original->body->flags & STORED_FLAGS) << utf8Of(original->name);
        EXPECT_EQ(back->body->owner, original->body->owner) << utf8Of(original->name);
        EXPECT_EQ(back->body->id, original->body->id) << utf8Of(original->name);
        // Classes are compared by pointer: the entity read back must be bound to the class already
        // registered, not to a new one with the same name.
        EXPECT_EQ(back->body->entityClass, original->body->entityClass) << utf8Of(original->name);
    }

    // Compares the children of the top by position, then fetches A, B and Target by name to check
    // what hangs below and beside them.
    void expectTree(RtEntity *back, RtEntity *top) {
        expectSame(back, top);
        const std::vector<RtEntity *> want = listedChildren(top, true), got = listedChildren(back, true);
        // Must stop here on a difference, since the loop indexes got with the positions of want.
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            expectSame(got[i], want[i]);
            EXPECT_EQ(got[i]->parent, back);
        }
        RtEntity *a = listedChildNamed(back, "A"), *b = listedChildNamed(back, "B"), *target = listedChildNamed(back, "Target");
        ASSERT_TRUE(a && b && target);
        RtEntity *origA = listedChildNamed(top, "A");
        const std::vector<RtEntity *> inA = listedChildren(a, true);
        // Hidden is counted too: Shared, Ref and Hidden in the order in which buildTree appended
        // them.
        ASSERT_EQ(inA.size(), 3u);
        expectSame(inA[0], listedChildNamed(origA, "Shared"));
        expectSame(inA[1], listedChildNamed(origA, "Ref"));
        expectSame(inA[2], listedChildNamed(origA, "Hidden"));
        EXPECT_NE(inA[2]->body->flags & RI_ENTITY_FLAG_HIDDEN, 0u);
        for (RtEntity *c : inA) EXPECT_EQ(c->parent, a);
        RtEntity *link = listedChildNamed(b, "Shared link");
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(link->parent, b);
        // One body under two handles.
        EXPECT_EQ(link->body, inA[0]->body);
        // The body's handle list must hold exactly two entries: a first, a next, and null after
        // that. One would mean the sharing was lost, three that a handle was added twice.
        ASSERT_NE(link->body->handles, nullptr);
        ASSERT_NE(link->body->handles->next, nullptr);
        EXPECT_EQ(link->body->handles->next->next, nullptr);

        // The reference keeps its path and reaches the Target read with it.
        RtData path{};
        ASSERT_EQ(RiEntityGetVariable(inA[1], RI_REFERENCE_VAR_PATH | 0x80000u, &path), RI_OK);
        EXPECT_EQ(utf8Of(path.u.str), "Top/Target");
        RtData resolved{};
        ASSERT_EQ(RiEntityGetVariable(inA[1], RI_REFERENCE_VAR_TARGET | 0x80000u, &resolved), RI_OK);
        // The original tree is still alive and has the same path, so the pointer is compared with
        // the Target of the tree just read; reaching the original would be wrong.
        EXPECT_EQ(resolved.u.ptr, target);

        // User data of every kind.
        RtData v{};
        ASSERT_EQ(RiUserDataGet(back->body->userData, text("note"), 0, &v), RI_OK);
        ASSERT_EQ(v.type, (RtType)RI_TYPE_STRING);
        EXPECT_EQ(utf8Of(v.u.str), "naïve café");
        ASSERT_EQ(RiUserDataGet(back->body->userData, text("empty"), 0, &v), RI_OK);
        ASSERT_EQ(v.type, (RtType)RI_TYPE_STRING);
        EXPECT_EQ(utf8Of(v.u.str), "");
        ASSERT_EQ(RiUserDataGet(a->body->userData, text("count"), 0, &v), RI_OK);
        ASSERT_EQ(v.type, (RtType)RI_TYPE_NAT32);
        EXPECT_EQ(v.u.n32, 42u);
        ASSERT_EQ(RiUserDataGet(target->body->userData, text("weights"), 0, &v), RI_OK);
        ASSERT_EQ(v.type, (RtType)RI_TYPE_DOUBLE_ARRAY);
        // The count is checked fatally before elements 1 and 2 are read from the array.
        ASSERT_EQ(v.u.arr.count, 3u);
        EXPECT_EQ(((double *)v.u.arr.data)[1], -2.25);
        EXPECT_EQ(((double *)v.u.arr.data)[2], 1e10);
        ASSERT_EQ(RiUserDataGet(b->body->userData, text("thumb"), 0, &v), RI_OK);
        ASSERT_EQ(v.type, (RtType)RI_TYPE_GENERICPTR);
        // Starts at 0, so the 1 expected below has to come from the comparison itself.
        RtInt32 equal = 0;
        EXPECT_EQ(RiImageCompare((RtImage *)v.u.ptr, image, &equal), 0u);
        EXPECT_EQ(equal, 1);
    }
};

} // namespace

TEST_F(EntityArchiveTest, TreeSurvivesEveryForm) {
    RtEntity *top = buildTree();
    ASSERT_NE(top, nullptr);
    // The order has to match the values of Form, because the reading loop picks a file with
    // paths[(int)form].
    const Form forms[] = {STREAM, ARCHIVE_BINARY, ARCHIVE_TEXT};
    std::vector<std::string> paths;
    for (Form form : forms) {
        SCOPED_TRACE(formName(form));
        paths.push_back(folder + "/tree" + std::to_string((int)form));
        // Nothing of the tree is left out.
        ASSERT_EQ(writeFile(top, form, paths.back()), RI_OK);
    }
    // The forms differ: a binary archive is no object stream, a text
    // archive is XML.
    EXPECT_NE(fileBytes(paths[0]), fileBytes(paths[1]));
    // rfind with position 0 can match only at the very start, so this asks whether the file begins
    // with the XML declaration.
    EXPECT_EQ(fileBytes(paths[2]).rfind("<?xml", 0), 0u);
    for (Form form : forms) {
        SCOPED_TRACE(formName(form));
        RtEntity *back = readFile(form, paths[(int)form]);
        ASSERT_NE(back, nullptr);
        expectTree(back, top);
        // Checked separately because STORED_FLAGS hides this bit from expectSame: a tree fresh
        // from a file must not count as modified.
        EXPECT_EQ(back->body->flags & RI_ENTITY_FLAG_MODIFIED, 0u);
        EXPECT_EQ(RiEntityDestroy(back), RI_OK);
    }
    EXPECT_EQ(RiEntityDestroy(top), RI_OK);
}

TEST_F(EntityArchiveTest, TextArchivePassesXmllint) {
    // The shell's command -v fails when the program is absent; the test is then skipped, not
    // failed.
    if (system("command -v xmllint >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xmllint is not installed (package libxml2-utils): the XML check is skipped";
    RtEntity *top = buildTree();
    ASSERT_NE(top, nullptr);
    const std::string path = folder + "/tree.sma";
    ASSERT_EQ(writeFile(top, ARCHIVE_TEXT, path), RI_OK);
    const std::string command = "xmllint --noout '" + path + "'";
    // With --noout xmllint prints errors but not the document, and exits with 0 for well-formed
    // XML. The archive's text is added to the message on failure.
    EXPECT_EQ(system(command.c_str()), 0) << fileBytes(path);
    EXPECT_EQ(RiEntityDestroy(top), RI_OK);
}

TEST_F(EntityArchiveTest, HeadersOnlyReadGivesTheTopName) {
    RtEntity *top = buildTree();
    ASSERT_NE(top, nullptr);
    for (Form form : {STREAM, ARCHIVE_BINARY, ARCHIVE_TEXT}) {
        SCOPED_TRACE(formName(form));
        const std::string path = folder + "/headers" + std::to_string((int)form);
        ASSERT_FALSE(RI_STATUS_FAILED(writeFile(top, form, path)));
        useForm(form);
        FILE *f = fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        RtData name{};
        // Variable 0x8001 is asked of the open file with no entity given, so the name has to come
        // out of the file. It returns a string that the caller owns and frees below through the
        // current string set.
        EXPECT_EQ(RiEntityFileGetVariable(nullptr, f, 0x8001u, &name), RI_OK);
        fclose(f);
        ASSERT_EQ(name.type, (RtType)RI_TYPE_STRING);
        EXPECT_EQ(utf8Of(name.u.str), "Top");
        if (name.u.str) RiGStringCurrent()->free(name.u.str);
    }
    EXPECT_EQ(RiEntityDestroy(top), RI_OK);
}

TEST_F(EntityArchiveTest, EntityWithoutArchiveTypeIsLeftOut) {
    // A class without archive I/O type cannot go into an archive: its
    // entities are left out and the rest of the tree is written.
    RtEntityClass *plain = RiEntityClassCreate(text("plain"));
    ASSERT_NE(plain, nullptr);
    RtEntity *top = directory("Top", nullptr);
    RtEntity *kept = directory("Kept", top);
    RtEntity *loose = RiEntityCreate(text("Loose"), plain, nullptr);
    ASSERT_NE(loose, nullptr);
    // Loose is a real child of Top in memory, after Kept. The archive must drop it without
    // disturbing its sibling.
    ASSERT_EQ(RiEntitySetEntity(top, loose, nullptr, RI_SET_ENTITY_AFTER), RI_OK);
    for (Form form : {ARCHIVE_BINARY, ARCHIVE_TEXT}) {
        SCOPED_TRACE(formName(form));
        const std::string path = folder + "/plain" + std::to_string((int)form);
        // Tested for failure and not for RI_OK, because an incomplete write may report that
        // something was left out without counting as an error.
        EXPECT_FALSE(RI_STATUS_FAILED(writeFile(top, form, path)));
        RtEntity *back = readFile(form, path);
        ASSERT_NE(back, nullptr);
        const std::vector<RtEntity *> children = listedChildren(back, true);
        ASSERT_EQ(children.size(), 1u);
        expectSame(children[0], kept);
        EXPECT_EQ(RiEntityDestroy(back), RI_OK);
        // Alone, it writes nothing at all.
        EXPECT_EQ(writeFile(loose, form, path), 0x20000100u);
        EXPECT_EQ(readFile(form, path), nullptr);
    }
    EXPECT_EQ(RiEntityDestroy(top), RI_OK);
}

TEST_F(EntityArchiveTest, PublicFunctionsSaveRestoreWriteAndReadArchives) {
    RtEntity *top = buildTree();
    ASSERT_NE(top, nullptr);
    for (Form form : {ARCHIVE_BINARY, ARCHIVE_TEXT}) {
        SCOPED_TRACE(formName(form));
        // By file name.
        const std::string path = folder + "/saved" + std::to_string((int)form) + ".sma";
        // RiEntitySave is given just the entity and a file name; the archive form comes from the
        // controls set here. The one setting serves the four calls below.
        useForm(form);
        ASSERT_FALSE(RI_STATUS_FAILED(RiEntitySave(top, text(path.c_str()))));
        RtEntity *back = RiEntityRestore(text(path.c_str()));
        ASSERT_NE(back, nullptr);
        expectTree(back, top);
        EXPECT_EQ(RiEntityDestroy(back), RI_OK);
        // Through the standard byte functions on an open file.
        const std::string streamed = folder + "/streamed" + std::to_string((int)form) + ".sma";
        FILE *f = fopen(streamed.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        EXPECT_FALSE(RI_STATUS_FAILED(RiEntityWrite(top, f, nullptr, 0)));
        fclose(f);
        f = fopen(streamed.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        // The file is closed and opened again in between, so reading starts at the beginning and
        // sees what was flushed on closing.
        back = RiEntityRead(f, nullptr, 0);
        fclose(f);
        ASSERT_NE(back, nullptr);
        expectTree(back, top);
        EXPECT_EQ(RiEntityDestroy(back), RI_OK);
    }
    EXPECT_EQ(RiEntityDestroy(top), RI_OK);
}

TEST_F(EntityArchiveTest, HeaderLeavesOutInstancesExceptOfReferences) {
    RtEntity *top = buildTree();
    ASSERT_NE(top, nullptr);
    RtEntity *ref = listedChildNamed(listedChildNamed(top, "A"), "Ref");
    ASSERT_NE(ref, nullptr);
    for (Form form : {STREAM, ARCHIVE_BINARY, ARCHIVE_TEXT}) {
        SCOPED_TRACE(formName(form));
        const std::string path = folder + "/header" + std::to_string((int)form);
        // A directory's header has no contents: it is partly destroyed.
        ASSERT_FALSE(RI_STATUS_FAILED(writeFile(top, form, path, 0x8u)));
        RtEntity *back = readFile(form, path);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(utf8Of(back->name), "Top");
        EXPECT_EQ(back->body->instance, nullptr);
        EXPECT_NE(back->body->flags & RI_ENTITY_FLAG_PARTLY_DESTROYED, 0u);
        EXPECT_EQ(top->body->flags & RI_ENTITY_FLAG_PARTLY_DESTROYED, 0u); // the original is untouched
        // The mark is taken off by hand before the copy goes to RiEntityDestroy, which is expected
        // to return RI_OK.
        back->body->flags &= ~RI_ENTITY_FLAG_PARTLY_DESTROYED;
        EXPECT_EQ(RiEntityDestroy(back), RI_OK);
        // A reference keeps its instance in a header.
        ASSERT_FALSE(RI_STATUS_FAILED(writeFile(ref, form, path, 0x8u)));
        back = readFile(form, path);
        ASSERT_NE(back, nullptr);
        // Has to hold before the cast below, which reads the path straight from the record without
        // asking for a variable.
        ASSERT_NE(back->body->instance, nullptr);
        EXPECT_EQ(utf8Of(((RtReferenceRecord *)back->body->instance)->path), "Top/Target");
        EXPECT_EQ(RiEntityDestroy(back), RI_OK);
    }
    EXPECT_EQ(RiEntityDestroy(top), RI_OK);
}
