// Start-up resources: the library of ready-made entities opened from its
// archive or assembled from the kit's part files, as the "Manager", and the
// icons of the entity classes read from the kit's icon file.
#include <gtest/gtest.h>
#include <stdarg.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "quarn/riimage.h"
#include "quarn/riiomgr.h"
#include "quarn/riobject.h"
#include "quarn/ristart.h"
#include "risesman/tree/smdirs.h"
#include "risesman/tree/smentityio.h"
#include "risesman/core/smpredefined.h"
#include "risesman/tree/smvars.h"
#include "sesman_fixture.h"

namespace fs = std::filesystem;

namespace {

struct Notice {
    RtNat32 kind;
    RtInt32 id;
};

// Shared by the record callback, a plain function with no object of its own, and by the tests that
// search it. It lives as long as the process, so it must be cleared before each stretch being
// examined.
std::vector<Notice> &notices() {
    static std::vector<Notice> all;
    return all;
}

// Records every message; questions for a file are cancelled.
RtInt32 record(RtEntity *, RtNat32 kind, RtInt32 id, RtConstGString, RtData *, va_list) {
    // Only the low 24 bits of the kind are kept, so that a value such as 0x01000006 compares equal
    // to plain 6, the question for a file.
    notices().push_back({kind & 0xFFFFFFu, id});
    return (kind & 0xFFFFFFu) == 6 ? RI_REPLY_CANCEL : RI_REPLY_NONE;
}

// Matches on the id alone, whatever kind the message was sent as.
bool sent(RtInt32 id) {
    for (const Notice &n : notices())
        if (n.id == id) return true;
    return false;
}

bool askedForAFile() {
    for (const Notice &n : notices())
        if (n.kind == 6) return true;
    return false;
}

// Install this before the step whose messages matter: it forgets earlier notices, and anything
// sent before the callback is set is not seen.
void recordNotices() {
    notices().clear();
    RtData callback{};
    callback.type = RI_TYPE_FUNC;
    callback.u.func = (RtFunc)record;
    ASSERT_EQ(RiControlSet(0x170003u, &callback), 0u);
}

const void *text(const char *s) { return RiGStringCurrent()->literal(s); }

// A null text or a failed conversion becomes an empty string, so a missing name fails a comparison
// and does not crash it.
std::string utf8(const void *t) {
    const char *s = t ? (const char *)RiGStringConvert(t, RI_GSTRING_CURRENT, RI_GSTRING_UTF8) : nullptr;
    return s ? s : "";
}

std::string nameOf(RtEntity *e) { return utf8(e->name); }

// Looks only at direct children and answers null when none matches; with equal names the last one
// in the list wins. The list is destroyed before returning, so the result is the entity itself and
// not a list node.
RtEntity *child(RtEntity *parent, const char *name) {
    RtEntityRef *list = nullptr;
    RiEntityGetChildrenBody(parent, RI_ENTITY_MASK_ALL, 0, &list);
    RtEntity *found = nullptr;
    for (RtEntityRef *n = list; n; n = n->next)
        if (nameOf(n->entity) == name) found = n->entity;
    RiEntityRefDestroyBody(list);
    return found;
}

// Collected into a set so that comparisons do not depend on the order in which the children were
// attached.
std::set<std::string> childNames(RtEntity *parent) {
    RtEntityRef *list = nullptr;
    RiEntityGetChildrenBody(parent, RI_ENTITY_MASK_ALL, 0, &list);
    std::set<std::string> names;
    for (RtEntityRef *n = list; n; n = n->next) names.insert(nameOf(n->entity));
    RiEntityRefDestroyBody(list);
    return names;
}

// Needs a running session manager, since it reads through smState. Null means that no library has
// been opened.
RtEntity *library() { return smState->application.preDefinedArchive; }

// A directory tree of a part file.
struct Folder {
    const char *name;
    std::vector<Folder> children;
};

RtEntity *makeTree(const Folder &f) {
    RtEntity *e = RiDirectoryEntityCreate(text(f.name), RI_ENTITY_MASK_ENTITIES);
    // Each subtree is built completely before it is attached, and attaching it puts it under this
    // parent, so writePart has only the root to destroy.
    for (const Folder &c : f.children) EXPECT_EQ(RiEntitySetEntityBody(makeTree(c), e, nullptr, 0), 0u);
    return e;
}

// Writes a tree as a part file (an object stream, which readers of either
// form take).
void writePart(const fs::path &path, const Folder &tree) {
    RtEntity *root = makeTree(tree);
    // The version control is a setting of the whole kernel. It is lowered for this one write and
    // then put back, so that later writes in the test are not affected.
    RtData saved{}, older{};
    ASSERT_EQ(RiControlGet(RI_CONTROL_IOM_VERSION, &saved), 0u);
    older.type = RI_TYPE_ENUM;
    older.u.n32 = 0x7030300u;
    ASSERT_EQ(RiControlSet(RI_CONTROL_IOM_VERSION, &older), 0u);
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(RiEntityWriteBody(root, f, nullptr, 0), 0u);
    fclose(f);
    RiControlSet(RI_CONTROL_IOM_VERSION, &saved);
    RiEntityDestroy(root);
}

// base picks one of the library's base names and number the part within it. The name is built from
// the same format and table as the session manager's, so the test files follow any change to them.
std::string partName(int base, int number) {
    char name[64];
    snprintf(name, sizeof name, RI_PREDEFINED_PART_FORMAT, smPreDefinedParts[base], number);
    return name;
}

// An object of an icon file.
struct IconObject {
    // The kind decides which field counts: COUNT uses count, NAME uses name, and IMAGE uses
    // neither because its picture is made while writing.
    enum Kind { COUNT, NAME, IMAGE } kind;
    RtNat32 count;
    const char *name;
};

// A 4 by 4 image with every byte set to the same shade. The caller destroys it.
RtImage *icon(RtNat8 shade) {
    RtImage *m = RiImageCreate();
    m->width = m->height = 4;
    EXPECT_EQ(RiImageAllocateData(m), 0u);
    memset(m->data, shade, m->rowSize * m->height);
    return m;
}

void writeIconFile(const fs::path &path, const std::vector<IconObject> &objects) {
    // The object file functions are fetched from the callback table, so the module that supplies
    // them must already be running; the check below stops the test if one is absent.
    auto open = (RtObjectOpenFunc)RiCallBackGet(RI_CALLBACK_OBJ_OPEN);
    auto close = (RtObjectCloseFunc)RiCallBackGet(RI_CALLBACK_OBJ_CLOSE);
    auto write = (RtObjectRecordWriteFunc)RiCallBackGet(RI_CALLBACK_OBJ_RECORD_WRITE);
    ASSERT_TRUE(open && close && write);
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(open(f, RI_OBJECT_OPEN_WRITE), 0u);
    for (const IconObject &o : objects) {
        RtObjectRecord r{};
        RtImage *image = nullptr;
        switch (o.kind) {
        case IconObject::COUNT:
            r.type = RI_DOT_NAT32;
            memcpy(r.value.bytes, &o.count, sizeof o.count);
            break;
        case IconObject::NAME:
            r.type = RI_DOT_STRING;
            r.value.ptr = (void *)o.name;
            break;
        case IconObject::IMAGE:
            r.type = 37;
            // The pointer is also kept in image, so that the picture can be destroyed once the
            // record has been written, while the other kinds have nothing to release.
            r.value.ptr = image = icon(90);
            r.byReference = 1;
            break;
        }
        EXPECT_EQ(write(f, &r), 0u);
        if (image) RiImageDestroy(image);
    }
    // The object stream is closed before the FILE under it, because closing the stream still takes
    // f.
    EXPECT_EQ(close(f), 0u);
    fclose(f);
}

// Null covers both a class that is not registered and a class without an icon.
RtImage *classIcon(RtNat32 type) {
    RtEntityClass *c = RiEntityClassFromType(type);
    return c ? c->icon : nullptr;
}

// Sets a null icon on the three classes the tests look at, so that an icon found afterwards can
// only have come from a later load.
void clearIcons() {
    RtData none{};
    none.type = RI_TYPE_GENERICPTR;
    for (RtNat32 type : {1u, 2u, 12u}) RiEntityClassSetAttributeBody(RiEntityClassFromType(type), 1, &none);
}

// A stand-in for the archive kind: answers an archive entity for the
// library's file when the test says the file is there, and one over any
// root it is given; it records its calls and the variables set on it.
struct ArchiveCall {
    // file is empty when the caller passed null, and root is null when the archive was to be
    // opened from its file.
    std::string name, file;
    RtEntity *root;
};
struct StandIn {
    bool fileThere = false;
    RtEntityClass *archives = nullptr;
    std::vector<ArchiveCall> calls;
    std::vector<RtEntity *> made;
};
StandIn *standIn;

RtEntity *standInCreate(const void *name, const void *file, RtEntity *root) {
    // Recorded before the refusal below, so that a failed attempt on the archive file still shows
    // up in the calls.
    standIn->calls.push_back({utf8(name), file ? utf8(file) : "", root});
    if (!root && !standIn->fileThere) return nullptr;
    RtEntity *archive = RiEntityCreateBody(name, standIn->archives, nullptr);
    standIn->made.push_back(archive);
    return archive;
}

class StartupTest : public SessionManagerTest {
protected:
    fs::path kit;
    RtEntity *(*archiveCreate)(const void *, const void *, RtEntity *) = nullptr;
    void SetUp() override {
        // Saved before anything can fail, because TearDown runs even after a failed assertion in
        // SetUp and would otherwise put back a null hook.
        archiveCreate = smArchiveEntityCreate;
        // Part files are read through the object I/O manager.
        KernelTest::SetUp();
        ASSERT_EQ(startWithObjectFiles(), 0u);
        ASSERT_NE(smState, nullptr);
        // Comes after the modules are up, so messages from that first stage are not counted; those
        // sent by the later initialise are.
        recordNotices();
        // mkdtemp writes the unique folder name into this buffer, so it must be a modifiable
        // array.
        char pattern[] = "/tmp/startupXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        kit = pattern;
    }
    void TearDown() override {
        smArchiveEntityCreate = archiveCreate;
        standIn = nullptr;
        std::error_code ignored;
        // The form with an error code does not throw, so a folder that cannot be removed does not
        // keep the kernel from being shut down below.
        fs::remove_all(kit, ignored);
        SessionManagerTest::TearDown();
    }
    // A copy of the kit; the generated files stay only when asked for.
    void copyKit(bool parts, bool icons) {
        fs::copy(kitFolder(), kit, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        if (!parts) fs::remove_all(kit / "archives");
        if (!icons) fs::remove(kit / RI_CLASS_ICON_FILE);
        // Made again after the removal above, so that writePart finds an empty folder to write
        // into.
        fs::create_directories(kit / "archives");
    }
    // Only the failed bit is tested, so a start that ends with a non-zero warning is accepted, as
    // some tests start from a kit lacking its generated files.
    void startWith(RtNat32 flags) { ASSERT_EQ(initialise(kit.string(), flags) & RI_FAILED_BIT, 0u); }
};

} // namespace

TEST_F(StartupTest, KitStartOpensTheLibraryAndTheIconsWithoutFailures) {
    // Taken before the start, because opening the library switches to the Manager for a while and
    // must then switch back.
    const RtNat32 owner = smState->users.owner;
    ASSERT_EQ(initialise(kitFolder(), 2), 0u);
    EXPECT_FALSE(sent(52));
    EXPECT_FALSE(askedForAFile());
    ASSERT_NE(library(), nullptr);
    EXPECT_EQ(nameOf(library()), RI_PREDEFINED_NAME);
    EXPECT_EQ(childNames(library()),
              (std::set<std::string>{"Materials", "Textures", "Lights", "Scenes", "Backgrounds", "Render Styles"}));
    // The library belongs to the Manager of the Sunmill Staff; the user who
    // started is current again.
    EXPECT_EQ(library()->body->owner, RI_OWNER_WORD(2, 2));
    EXPECT_EQ(child(library(), "Lights")->body->owner, RI_OWNER_WORD(2, 2));
    EXPECT_EQ(smState->users.owner, owner);
    for (RtNat32 type : {1u, 2u, 12u}) {
        SCOPED_TRACE(type);
        RtImage *m = classIcon(type);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->width, 16u);
        EXPECT_EQ(m->height, 16u);
        ASSERT_NE(m->data, nullptr);
        // A picture, not a blank: ink and paper.
        bool ink = false, paper = false;
        // Samples the first byte of every three: 255 counts as paper and anything else as ink. An
        // image of one flat shade sets only one of the two flags and fails.
        for (RtNat32 i = 0; i < m->rowSize * m->height; i += 3) (m->data[i] == 255 ? paper : ink) = true;
        EXPECT_TRUE(ink && paper);
    }
}

TEST(StartupKernel, NormalStartSendsNoFailureMessage) {
    ASSERT_EQ(RiKernelStartModules(captureDiagnostic, nullptr) & RI_FAILED_BIT, 0u);
    // This test has no fixture, so it records from between the two starts: the callback needs the
    // kernel's modules, and the session manager's messages come only with the next call.
    recordNotices();
    EXPECT_EQ(RiKernelStartSessionManager(2), 0u);
    EXPECT_FALSE(sent(52));
    EXPECT_FALSE(askedForAFile());
    ASSERT_NE(smState, nullptr);
    EXPECT_NE(library(), nullptr);
    EXPECT_NE(classIcon(1), nullptr);
    RiKernelTerminate();
}

TEST_F(StartupTest, LibraryNeedsStartupFlag2) {
    copyKit(true, true);
    startWith(0);
    StandIn s;
    s.fileThere = true;
    standIn = &s;
    smArchiveEntityCreate = standInCreate;
    // None of these values has bit 2 set; 0x10 shows that skipping the archive file does not by
    // itself ask for the library.
    for (RtNat32 flags : {0u, 0x10u, 0x4u, 0x1u}) {
        SCOPED_TRACE(flags);
        EXPECT_EQ(RiPreDefinedArchiveOpen(flags), RI_ERR_BAD_ARG);
        EXPECT_EQ(library(), nullptr);
        EXPECT_TRUE(s.calls.empty());
    }
}

TEST_F(StartupTest, PartsOfEachBaseNameMergeUpToTheFirstMissingNumber) {
    copyKit(false, true);
    writePart(kit / "archives" / partName(0, 1), {"First", {{"A", {{"x", {}}}}}});
    writePart(kit / "archives" / partName(0, 2), {"Second", {{"A", {{"y", {}}}}, {"B", {}}}});
    // 003 is missing: 004 is never read.
    writePart(kit / "archives" / partName(0, 4), {"Fourth", {{"C", {}}}});
    // The next base name starts again at 001; a part may also lie in the
    // base folder itself.
    writePart(kit / partName(1, 1), {"Other", {{"D", {{"z", {}}}}}});
    startWith(2);
    ASSERT_NE(library(), nullptr);
    EXPECT_EQ(nameOf(library()), RI_PREDEFINED_NAME);
    // Part 1 brings A with x, part 2 adds y to the same A and brings B, and the second base name
    // brings D. C is absent because reading stops at the gap. The root names First, Second and
    // Other vanish: only what lies below a root is merged.
    EXPECT_EQ(childNames(library()), (std::set<std::string>{"A", "B", "D"}));
    ASSERT_NE(child(library(), "A"), nullptr);
    EXPECT_EQ(childNames(child(library(), "A")), (std::set<std::string>{"x", "y"}));
    ASSERT_NE(child(library(), "D"), nullptr);
    EXPECT_EQ(childNames(child(library(), "D")), (std::set<std::string>{"z"}));
    EXPECT_EQ(child(child(library(), "A"), "y")->body->owner, RI_OWNER_WORD(2, 2));
}

TEST_F(StartupTest, CurrentUserIsKeptWithAndWithoutALibrary) {
    struct Case {
        bool parts;
        RtStatus answer;
    } cases[] = {{true, RI_OK}, {false, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.parts);
        // The fixture has already been set up once, so each case first takes that down and starts
        // a fresh kernel and kit. The framework's own TearDown ends the last one.
        TearDown();
        SetUp();
        copyKit(c.parts, true);
        // Started without the library flag, so that the library is first opened below, while
        // Tester is the current user.
        startWith(0);
        ASSERT_EQ(RiUserAdd(7, 1, text("Tester")), 0u);
        // The login text is name, user id and group id, which is where the 7 and 1 checked below
        // come from.
        ASSERT_EQ(RiSesmanLogin(text("Tester:7:1")), 0u);
        ASSERT_EQ(smState->users.userId, 7u);
        EXPECT_EQ(RiPreDefinedArchiveOpen(2), c.answer);
        EXPECT_EQ(library() != nullptr, c.parts);
        if (c.parts) {
            EXPECT_EQ(library()->body->owner, RI_OWNER_WORD(2, 2));
        }
        // Checked in both cases, because the user has to be restored on the path that finds no
        // parts as well as on the one that succeeds.
        EXPECT_EQ(smState->users.userId, 7u);
        EXPECT_EQ(smState->users.groupId, 1u);
        EXPECT_EQ(smState->users.owner, RI_OWNER_WORD(7, 1));
    }
}

TEST_F(StartupTest, ArchiveFileComesFirstAndIsNeverWrittenBack) {
    copyKit(true, true);
    startWith(0);
    struct Case {
        RtNat32 flags;
        bool fileThere;
        // In the second case the call without a root is refused, so the merged parts are handed
        // over in a second call. With 0x12 the bit 0x10 leaves out the first attempt even though
        // the file is there.
        std::vector<bool> callsWithRoot; // per call: a root was given
    } cases[] = {
        {0x2, true, {false}},         // the archive file: no part is read
        {0x2, false, {false, true}},  // no file: the parts, made the archive's root
        {0x12, true, {true}},         // the file is not tried
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flags);
        StandIn s;
        s.fileThere = c.fileThere;
        // The class of type 5 is looked up first because it outlives a round: if the first case
        // has to create it, the later ones find it.
        s.archives = RiEntityClassFromType(5) ? RiEntityClassFromType(5)
                                              : RiEntityClassCreateBody(text("archive stand-in"), 5);
        ASSERT_NE(s.archives, nullptr);
        standIn = &s;
        smArchiveEntityCreate = standInCreate;
        EXPECT_EQ(RiPreDefinedArchiveOpen(c.flags), RI_OK);
        ASSERT_EQ(s.calls.size(), c.callsWithRoot.size());
        for (size_t i = 0; i < s.calls.size(); ++i) {
            EXPECT_EQ(s.calls[i].name, RI_PREDEFINED_NAME);
            EXPECT_EQ(s.calls[i].root != nullptr, c.callsWithRoot[i]);
            EXPECT_EQ(s.calls[i].file, c.callsWithRoot[i] ? "" : RI_PREDEFINED_FILE);
        }
        const ArchiveCall &last = s.calls.back();
        if (last.root) {
            EXPECT_EQ(nameOf(last.root), RI_PREDEFINED_NAME);
            EXPECT_TRUE(childNames(last.root).count("Materials"));
        }
        // The library is the archive (that it forgets its file is shown with
        // the archive kind itself).
        ASSERT_EQ(s.made.size(), 1u);
        EXPECT_EQ(library(), s.made[0]);
        smArchiveEntityCreate = archiveCreate;
    }
}

TEST_F(StartupTest, UnreadableIconFilesSendMessage52) {
    copyKit(false, false);
    startWith(0);
    // No icon file: the application is asked for it, then told.
    EXPECT_TRUE(askedForAFile());
    EXPECT_TRUE(sent(52));
    using O = IconObject;
    struct Case {
        const char *what;
        std::vector<IconObject> objects;
        bool failure;
        // Types whose icon must be present afterwards: 1 is "directory" and 2 is "reference".
        // Icons set before a failure stay, so the file that breaks off after "session" still
        // leaves 1. An unknown class uses up its name, its image and one of the count, and the
        // next pair is read as usual.
        std::vector<RtNat32> withIcons;
    } cases[] = {
        {"first object is not a count", {{O::NAME, 0, "directory"}, {O::IMAGE, 0, nullptr}}, true, {}},
        {"an image missing at the end",
         {{O::COUNT, 2, nullptr}, {O::NAME, 0, "directory"}, {O::IMAGE, 0, nullptr}, {O::NAME, 0, "session"}},
         true,
         {1}},
        {"a text where the image belongs",
         {{O::COUNT, 1, nullptr}, {O::NAME, 0, "directory"}, {O::NAME, 0, "reference"}},
         true,
         {}},
        {"a class this build lacks is passed over",
         {{O::COUNT, 2, nullptr}, {O::NAME, 0, "no such class"}, {O::IMAGE, 0, nullptr}, {O::NAME, 0, "reference"},
          {O::IMAGE, 0, nullptr}},
         false,
         {2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        clearIcons();
        writeIconFile(kit / RI_CLASS_ICON_FILE, c.objects);
        // Drops message 52 from the start and from earlier cases, so that the check below sees
        // only this load.
        notices().clear();
        const RtStatus status = RiEntityClassIconsLoad();
        EXPECT_EQ(RI_STATUS_FAILED(status), c.failure);
        EXPECT_EQ(sent(52), c.failure);
        for (const Notice &n : notices())
            if (n.id == 52) {
                EXPECT_EQ(n.kind, 1u);
            }
        // Classes outside withIcons are checked as well, so an icon given to the wrong class fails
        // the case.
        for (RtNat32 type : {1u, 2u, 12u}) {
            const bool expected = std::find(c.withIcons.begin(), c.withIcons.end(), type) != c.withIcons.end();
            EXPECT_EQ(classIcon(type) != nullptr, expected) << type;
        }
    }
}
