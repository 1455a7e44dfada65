// Archive entities and the open-archive list: nodes shared by entities of
// one file, loading on first use, renaming, modified marking and writing
// back, the delete action, relocation, both stored forms, and terminate.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "quarn/riiomgr.h"
#include "quarn/rismaio.h"
#include "risesman/scene/smarch.h"
#include "risesman/tree/smcopy.h"
#include "risesman/tree/smdirs.h"
#include "risesman/tree/smentityio.h"
#include "risesman/tree/smfind.h"
#include "risesman/tree/smupdate.h"
#include "risesman/tree/smvars.h"
#include "sesman/entity_file_helpers.h"
#include "sesman/sesman_fixture.h"

namespace {

// The tests pass the result to calls as a string in the current encoding and do not release it.
const void *text(const char *s) { return RiGStringCurrent()->literal(s); }

// Turns a string of the current encoding into a std::string. Null and a failed conversion each get
// their own marker, so a comparison fails with a readable value, and the copy does not depend on
// the converted buffer.
std::string utf8(const void *t) {
    if (!t) return "<null>";
    const char *s = (const char *)RiGStringConvert(t, RI_GSTRING_CURRENT, RI_GSTRING_UTF8);
    return s ? s : "<unconvertible>";
}

// True for a directory as well as a file; a failing stat of whatever cause counts as absent.
bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Messages seen by the application and the replies it gives to questions.
struct Seen {
    // The two texts stay empty unless the message is one of those capture() reads arguments for.
    RtInt32 id;
    RtNat32 kind;
    std::string first, second;
};
// Global because the callback is a plain function with no fixture to reach. SetUp empties it, and
// a test that loops over cases may empty it again.
std::vector<Seen> seen;
// The reply to the next question. SetUp puts it back to yes, so a test that sets no does not
// affect the next one.
RtInt32 questionReply = RI_REPLY_YES;

// Records each message and answers the questions. Arguments are turned into text here, so a record
// holds no pointers of the sender.
RtInt32 capture(RtEntity *, RtNat32 kind, RtInt32 id, RtConstGString, RtData *, va_list arguments) {
    Seen s{id, kind, {}, {}};
    // These ids are read as carrying two strings: 112 the old and the new file, 120 the archive's
    // name and its file, 118 the written file as its second. Reading va_arg for a message with
    // other arguments would be undefined, so a new id may be added only if it carries two strings
    // as well.
    if (id == 112 || id == 118 || id == 119 || id == 120) {
        s.first = utf8(va_arg(arguments, const void *));
        s.second = utf8(va_arg(arguments, const void *));
    }
    seen.push_back(s);
    // Kind 4 is the kind treated as a question; the others get no reply.
    return kind == 4 ? questionReply : RI_REPLY_NONE;
}

size_t count(RtInt32 id) {
    size_t n = 0;
    for (const Seen &s : seen) n += s.id == id;
    return n;
}

// Reads the record straight from the entity's instance without checking its class, so it must be
// given archive entities only. It loads nothing, which lets a test look at a node before its first
// use.
RtArchiveRecord *nodeOf(RtEntity *e) { return e ? (RtArchiveRecord *)e->body->instance : nullptr; }

// Reads a string variable through the entity's variable call. A failing call or another type gives
// "<failed>", an unset string gives "<null>", so the two can be told apart in a test.
std::string stringVariable(RtEntity *e, RtNat32 id) {
    RtData v{};
    if (RiEntityGetVariableBody(e, id, &v) != RI_OK || v.type != RI_TYPE_STRING) return "<failed>";
    std::string out = v.u.str ? utf8(v.u.str) : "<null>";
    // The string handed out is the caller's to free, and this must come after the conversion
    // above.
    if (v.u.str) RiGStringCurrent()->free(v.u.str);
    return out;
}

// A null value is sent as a string-typed null pointer, not as a missing value. The cast only
// satisfies the union's non-const member.
RtStatus setString(RtEntity *e, RtNat32 id, const char *value) {
    RtData v{};
    v.type = RI_TYPE_STRING;
    v.u.str = value ? (char *)text(value) : nullptr;
    return RiEntitySetVariableBody(e, id, &v);
}

// The children as the tree's child query lists them (through an archive
// entity, those of its root).
std::vector<std::string> childNames(RtEntity *e) {
    // The names are sorted before they are returned, so expected lists must be written in
    // alphabetical order, whatever order the children were added in: "Materials", "Lights" reads
    // back as "Lights", "Materials".
    std::vector<std::string> out;
    RtEntityRef *list = nullptr;
    RiEntityGetChildrenBody(e, RI_ENTITY_MASK_ALL, RI_CHILDREN_QUIET, &list);
    for (RtEntityRef *n = list; n; n = n->next) out.push_back(utf8(n->entity->name));
    // The list belongs to the caller. The names were copied into strings, so it can go before they
    // are used.
    RiEntityRefDestroyBody(list);
    std::sort(out.begin(), out.end());
    return out;
}

// The open archive nodes, without the one the thumbnails keep over their
// directory.
size_t openNodes() {
    size_t n = 0;
    // A node not loaded yet has a null root and must be counted. Without the test for null it
    // would equal a null thumbnails directory and be left out.
    for (RtArchiveRecord *r = smState->archives.head; r; r = r->next)
        if (!r->root || r->root != smState->thumbnails.directory) ++n;
    return n;
}

// Starts the session manager with a folder of its own for files and a callback that records
// messages. The helpers write library files and open archives over them.
class ArchiveEntityTest : public SessionManagerTest {
protected:
    std::string folder;
    // The entity file version is a control of the whole kernel. A test that changes it would alter
    // the files of later tests, so the value found at the start is put back in TearDown.
    RtData savedVersion{};
    void SetUp() override {
        // Goes to the KernelTest step directly, passing over the one of SessionManagerTest,
        // because starting and initialising are done here.
        KernelTest::SetUp();
        ASSERT_EQ(startWithObjectFiles(), 0u);
        ASSERT_NE(smState, nullptr);
        ASSERT_EQ(initialise(), RI_OK);
        ASSERT_EQ(RiControlGet(RI_CONTROL_IOM_VERSION, &savedVersion), RI_OK);
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a literal.
        char pattern[] = "/tmp/archiveentityXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        // Emptied after initialise, with the callback set last, so that messages from starting up
        // do not enter the counts.
        seen.clear();
        questionReply = RI_REPLY_YES;
        ASSERT_EQ(RiSesmanNotifySetCallback(nullptr, capture), 0u);
    }
    void TearDown() override {
        // Removed first, so that closing down the session does not call into the test's records.
        RiSesmanNotifySetCallback(nullptr, nullptr);
        RiControlSet(RI_CONTROL_IOM_VERSION, &savedVersion);
        RiEntityIOVersionSelect(RI_ENTITY_IO_OWN_VERSION);
        std::string command = "rm -rf '" + folder + "'";
        EXPECT_EQ(system(command.c_str()), 0);
        SessionManagerTest::TearDown();
    }
    // A library tree: a directory named `name` with the given children.
    static RtEntity *tree(const char *name, std::vector<const char *> children) {
        // The finished root is the caller's: it must be destroyed or handed to an archive.
        RtEntity *root = RiDirectoryEntityCreate(text(name), RI_ENTITY_MASK_ENTITIES);
        // Each child is an empty directory attached to the root. The check is an EXPECT because an
        // ASSERT cannot be used in a function that returns a value.
        for (const char *c : children)
            EXPECT_EQ(RiEntitySetEntityBody(RiDirectoryEntityCreate(text(c), RI_ENTITY_MASK_ENTITIES), root,
                                            nullptr, 0),
                      0u);
        return root;
    }
    // Writes a tree to a file of the folder and answers its path.
    std::string writeFile(const char *file, const char *name, std::vector<const char *> children) {
        const std::string path = folder + "/" + file;
        RtEntity *root = tree(name, children);
        EXPECT_EQ(RiEntitySaveBody(root, text(path.c_str()), nullptr), 0u);
        // The tree goes once it is saved, so what a test sees later must have come from the file.
        smEntityDestroy(root, 1);
        return path;
    }
    // A null name is passed on as null, which makes the creator take the name stored in the file.
    static RtEntity *open(const char *name, const std::string &path) {
        return RiArchiveEntityCreate(name ? text(name) : nullptr, text(path.c_str()), nullptr);
    }
};

} // namespace

// ---- Nodes and entities -------------------------------------------------------------

TEST_F(ArchiveEntityTest, TwoEntitiesForOneFileShareOneNodeUntilTheLastGoes) {
    const std::string path = writeFile("lib.sma", "Library", {"Materials", "Lights"});
    RtEntity *first = open("First", path);
    RtEntity *second = open("Second", path);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Two separate entities, but one record behind them: what is set through one is seen through
    // the other.
    EXPECT_NE(first, second);
    EXPECT_EQ(nodeOf(first), nodeOf(second));
    EXPECT_EQ(openNodes(), 1u);
    // The entities keep their own names; the node is named after the file.
    EXPECT_EQ(utf8(first->name), "First");
    // The entity is called "Second", yet its name variable answers for the node, which took the
    // path as its name.
    EXPECT_EQ(stringVariable(second, RI_ARCHIVE_VAR_NAME), path);
    EXPECT_EQ(stringVariable(second, RI_ARCHIVE_VAR_FILE_NAME), path);
    // The node is counted by its holders. Destroying the first entity leaves one, so the node must
    // still be in the list.
    ASSERT_EQ(smEntityDestroy(first, 1), 0u);
    ASSERT_EQ(openNodes(), 1u);
    // Resolving reads the file on first use. It works through the second entity although the first
    // one, which opened the node, is gone.
    RtEntity *root = RiEntityResolveFull(second);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(utf8(root->name), "Library");
    EXPECT_EQ(childNames(second), (std::vector<std::string>{"Lights", "Materials"}));
    EXPECT_EQ(RiArchiveIsRoot(root), 1);
    EXPECT_EQ(utf8(RiArchiveRootGetName(root)), path);
    // A copy holds the node as well.
    RtEntity *copy = RiEntityCopyBody(text("Copy"), second, 0);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(nodeOf(copy), nodeOf(second));
    ASSERT_EQ(smEntityDestroy(second, 1), 0u);
    EXPECT_EQ(openNodes(), 1u);
    ASSERT_EQ(smEntityDestroy(copy, 1), 0u);
    EXPECT_EQ(openNodes(), 0u);
    // The root went with the last holder, so its old address must no longer be taken for an
    // archive root.
    EXPECT_EQ(RiArchiveIsRoot(root), 0);
}

TEST_F(ArchiveEntityTest, CreationNeedsANameAFileOrARoot) {
    const std::string path = writeFile("named.sma", "Stored Name", {});
    const std::string missing = folder + "/missing.sma";
    // Without an entity name the file's stored name names the entity.
    RtEntity *unnamed = open(nullptr, path);
    ASSERT_NE(unnamed, nullptr);
    EXPECT_EQ(utf8(unnamed->name), "Stored Name");
    // A file that cannot be found refuses the creation even when a name is given, so no node is
    // left for it.
    EXPECT_EQ(open("Named", missing), nullptr);
    EXPECT_EQ(open(nullptr, missing), nullptr);
    EXPECT_EQ(RiArchiveEntityCreate(text("Nothing"), nullptr, nullptr), nullptr);
    EXPECT_EQ(RiArchiveEntityCreate(nullptr, nullptr, nullptr), nullptr);
    // The public creator takes empty texts as none and shares the file's node.
    EXPECT_EQ(RiEntityCreateArchive(text("Nothing"), text(""), nullptr), nullptr);
    RtEntity *again = RiEntityCreateArchive(text(""), text(path.c_str()), nullptr);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(utf8(again->name), "Stored Name");
    EXPECT_EQ(openNodes(), 1u);
    smEntityDestroy(again, 1);
    // The entity created first still holds the node, so destroying this one must not close it.
    EXPECT_EQ(openNodes(), 1u);
    // Creating archives, refused or not, must neither ask about relocation nor write.
    EXPECT_EQ(count(112) + count(118) + count(119), 0u);
    smEntityDestroy(unnamed, 1);
}

TEST_F(ArchiveEntityTest, ArchivesOverARootShareItsNodeAndRefuseATakenName) {
    RtEntity *root = tree("Scratch", {"A"});
    // With neither name nor file, the entity takes the name of the root, "Scratch".
    RtEntity *first = RiArchiveEntityCreate(nullptr, nullptr, root);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(utf8(first->name), "Scratch");
    RtEntity *second = RiArchiveEntityCreate(text("Other"), nullptr, root);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(nodeOf(first), nodeOf(second));
    // A new archive over an existing root is new and modified.
    EXPECT_EQ(RiArchiveRootGetFlags(root), RI_ARCHIVE_MODIFIED);
    // Looked up in the node itself, because the root's flags above answered exactly the modified
    // bit and do not show this one.
    EXPECT_NE(nodeOf(first)->flags & RI_ARCHIVE_NEW, 0u);
    EXPECT_EQ(stringVariable(first, RI_ARCHIVE_VAR_FILE_NAME), "<null>");
    // Another root under a name already open is refused, and stays the caller's.
    RtEntity *clash = tree("Scratch", {});
    EXPECT_EQ(RiArchiveEntityCreate(text("Clash"), nullptr, clash), nullptr);
    EXPECT_FALSE(RiEntityIsDestroyed(clash));
    // A refused creation does not take the root over, so it has to be destroyed here.
    smEntityDestroy(clash, 1);
    // Saving without a file has no file to go to.
    EXPECT_EQ(RiArchiveEntitySave(first, nullptr), RI_ERR_BAD_ARG);
    // The root goes with the last holder.
    smEntityDestroy(first, 1);
    EXPECT_FALSE(RiEntityIsDestroyed(root));
    smEntityDestroy(second, 1);
    EXPECT_TRUE(RiEntityIsDestroyed(root));
    EXPECT_EQ(openNodes(), 0u);
}

// ---- Names ----------------------------------------------------------------------------

TEST_F(ArchiveEntityTest, RenamingKeepsTheFirstNameForFinding) {
    const std::string path = writeFile("rename.sma", "Library", {"Inside"});
    RtEntity *archive = open("Entity", path);
    ASSERT_NE(archive, nullptr);
    // Two renames are needed to show that the first name is kept and not merely the previous one:
    // after "Third" the original is still the path, and "Second" is forgotten.
    ASSERT_EQ(setString(archive, RI_ARCHIVE_VAR_NAME, "Second"), 0u);
    ASSERT_EQ(setString(archive, RI_ARCHIVE_VAR_NAME, "Third"), 0u);
    EXPECT_EQ(stringVariable(archive, RI_ARCHIVE_VAR_NAME), "Third");
    ASSERT_NE(nodeOf(archive)->originalName, nullptr);
    EXPECT_EQ(utf8(nodeOf(archive)->originalName), path);
    // The file name was the first name's text: it is still there.
    EXPECT_EQ(stringVariable(archive, RI_ARCHIVE_VAR_FILE_NAME), path);
    // A null name stands for the path, which is only known at run time. The current and the first
    // name find the archive; a name in between and the entity's own name do not.
    struct Case {
        const char *name;
        bool found;
    } cases[] = {{"Third", true}, {nullptr, true}, {"Second", false}, {"Entity", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name ? c.name : "the first name");
        // Finding also loads: the root comes back although nothing has used the archive before.
        RtEntity *root = RiArchiveFind(text(c.name ? c.name : path.c_str()));
        EXPECT_EQ(root != nullptr, c.found);
        if (root) {
            EXPECT_EQ(utf8(root->name), "Library");
        }
    }
    // An empty name takes the root's name.
    ASSERT_EQ(setString(archive, RI_ARCHIVE_VAR_NAME, ""), 0u);
    EXPECT_EQ(stringVariable(archive, RI_ARCHIVE_VAR_NAME), "Library");
    EXPECT_EQ(utf8(nodeOf(archive)->originalName), path);
    smEntityDestroy(archive, 1);
}

TEST_F(ArchiveEntityTest, VariablesCheckTypesAndCallFlags) {
    const std::string path = writeFile("vars.sma", "Library", {});
    RtEntity *archive = open("Entity", path);
    ASSERT_NE(archive, nullptr);
    RtData number{};
    number.type = RI_TYPE_NAT32;
    number.u.n32 = 1;
    // The first two rows send a number where a string is needed. The last two only ask whether the
    // variable could be set: their values hold a type and no content.
    struct Case {
        RtNat32 id;
        RtData value;
        RtStatus answer;
    } cases[] = {
        {RI_ARCHIVE_VAR_NAME, number, RI_ERR_BAD_ARG},
        {RI_ARCHIVE_VAR_FILE_NAME, number, RI_ERR_BAD_ARG},
        {RI_ARCHIVE_VAR_FLAGS | RI_VARIABLE_CHECK, {RI_TYPE_BITFIELD, {}}, RI_OK},
        {RI_ARCHIVE_VAR_NAME | RI_VARIABLE_CHECK, {RI_TYPE_STRING, {}}, RI_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        // The call takes a pointer it may write through, so it gets a copy and not the table's
        // entry.
        RtData v = c.value;
        EXPECT_EQ(RiEntitySetVariableBody(archive, c.id, &v), c.answer);
    }
    // The check with an empty string value answered OK but must not have renamed the archive.
    EXPECT_EQ(stringVariable(archive, RI_ARCHIVE_VAR_NAME), path);
    // An empty or absent file name is refused and changes nothing.
    EXPECT_EQ(setString(archive, RI_ARCHIVE_VAR_FILE_NAME, ""), RI_ERR_BAD_ARG);
    EXPECT_EQ(setString(archive, RI_ARCHIVE_VAR_FILE_NAME, nullptr), RI_ERR_BAD_ARG);
    EXPECT_EQ(stringVariable(archive, RI_ARCHIVE_VAR_FILE_NAME), path);
    // The flags: the low 24 bits are set; the top bits stay the node's own.
    nodeOf(archive)->flags |= RI_ARCHIVE_LOAD_FAILED;
    RtData flags{};
    flags.type = RI_TYPE_BITFIELD;
    // Of 0xFF000010 only the low 24 bits, 0x000010, are taken and the top byte is dropped. The
    // load-failed bit lies in that top byte, so it survives the setting, and the node ends with
    // that bit and 0x10.
    flags.u.n32 = 0xFF000010u;
    ASSERT_EQ(RiEntitySetVariableBody(archive, RI_ARCHIVE_VAR_FLAGS, &flags), 0u);
    EXPECT_EQ(nodeOf(archive)->flags, RI_ARCHIVE_LOAD_FAILED | 0x10u);
    RtData got{};
    ASSERT_EQ(RiEntityGetVariableBody(archive, RI_ARCHIVE_VAR_FLAGS, &got), 0u);
    // Reading hides the top byte too: the node still has its load-failed bit, but the variable
    // answers plain 0x10.
    EXPECT_EQ(got.u.n32, 0x10u);
    // A new file name drops the original name and frees the old one.
    ASSERT_EQ(setString(archive, RI_ARCHIVE_VAR_NAME, "Renamed"), 0u);
    ASSERT_EQ(setString(archive, RI_ARCHIVE_VAR_FILE_NAME, "elsewhere.sma"), 0u);
    EXPECT_EQ(stringVariable(archive, RI_ARCHIVE_VAR_FILE_NAME), "elsewhere.sma");
    EXPECT_EQ(nodeOf(archive)->originalName, nullptr);
    smEntityDestroy(archive, 1);
}

// ---- Loading, modified marking and writing back --------------------------------------

TEST_F(ArchiveEntityTest, AChangeInsideTheTreeIsWrittenBackOnSave) {
    const std::string path = writeFile("modify.sma", "Library", {"Old"});
    RtEntity *archive = open("Entity", path);
    ASSERT_NE(archive, nullptr);
    RtEntity *root = RiEntityResolveFull(archive);
    ASSERT_NE(root, nullptr);
    // Loading itself must not mark the archive, or each archive that was only read would be
    // written back on save.
    EXPECT_EQ(RiArchiveRootGetFlags(root) & RI_ARCHIVE_MODIFIED, 0u);
    RtEntity *child = listedChildNamed(root, "Old");
    ASSERT_NE(child, nullptr);
    // The change is made on a child and not on the archive; the mark has to find its way to the
    // node that holds the tree.
    ASSERT_EQ(setString(child, RI_VAR_NAME, "New"), 0u);
    EXPECT_EQ(RiArchiveRootGetFlags(root) & RI_ARCHIVE_MODIFIED, RI_ARCHIVE_MODIFIED);
    // Saving through the public call reaches the archive.
    ASSERT_EQ(RiEntitySave(root, nullptr), 0u);
    EXPECT_EQ(RiArchiveRootGetFlags(root) & RI_ARCHIVE_MODIFIED, 0u);
    ASSERT_EQ(count(118), 1u);
    EXPECT_EQ(count(119), 0u);
    // The write message must also be the last one recorded, since only the back of the list is
    // looked at.
    EXPECT_EQ(seen.back().second, path);
    // The file holds the change.
    RtEntity *again = RiEntityRestoreBody(text(path.c_str()), nullptr, 0, 0);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(childNames(again), (std::vector<std::string>{"New"}));
    smEntityDestroy(again, 1);
    // Nothing modified: nothing written.
    ASSERT_EQ(RiArchiveEntitySave(archive, nullptr), 0u);
    EXPECT_EQ(count(118), 1u);
    smEntityDestroy(archive, 1);
}

TEST_F(ArchiveEntityTest, SavingToAnotherFileLoadsFirstAndKeepsTheArchiveFile) {
    const std::string path = writeFile("source.sma", "Library", {"Item"});
    const std::string other = folder + "/copy.sma";
    RtEntity *archive = open("Entity", path);
    ASSERT_NE(archive, nullptr);
    // Unloaded and no file: nothing to do.
    EXPECT_EQ(RiArchiveEntitySave(archive, nullptr), 0u);
    // A different target needs the whole tree, so the save has to load the root before it can
    // write, even though nothing is modified.
    ASSERT_EQ(RiArchiveEntitySave(archive, text(other.c_str())), 0u);
    EXPECT_NE(nodeOf(archive)->root, nullptr);
    // The target is used for this one save only: the archive keeps its own file and a later save
    // goes back there.
    EXPECT_EQ(stringVariable(archive, RI_ARCHIVE_VAR_FILE_NAME), path);
    RtEntity *copy = RiEntityRestoreBody(text(other.c_str()), nullptr, 0, 0);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(childNames(copy), (std::vector<std::string>{"Item"}));
    smEntityDestroy(copy, 1);
    // Neither an archive entity nor an archive root.
    RtEntity *plain = tree("Plain", {});
    EXPECT_EQ(RiArchiveEntitySave(plain, nullptr), RI_ERR_BAD_ARG);
    smEntityDestroy(plain, 1);
    smEntityDestroy(archive, 1);
}

TEST_F(ArchiveEntityTest, AReadOnlyArchiveIsWrittenBackOnlyWhenTheUserAgrees) {
    // Refusing makes the save fail and leaves the archive modified, so the change can still be
    // saved later. Agreeing writes the file and clears the mark.
    struct Case {
        RtInt32 reply;
        RtStatus answer;
        bool written;
    } cases[] = {{RI_REPLY_NO, RI_ERR_BAD_ARG, false}, {RI_REPLY_YES, RI_OK, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply);
        // Each case counts from zero. The library file written next does not add to count 118,
        // because it is saved as a plain entity and not through an archive.
        seen.clear();
        const std::string path = writeFile("readonly.sma", "Library", {"Item"});
        RtEntity *archive = open("Entity", path);
        ASSERT_NE(archive, nullptr);
        RtEntity *root = RiEntityResolveFull(archive);
        ASSERT_NE(root, nullptr);
        nodeOf(archive)->flags |= RI_ARCHIVE_READ_ONLY;
        // Without this mark the save would return early with nothing to write and never ask.
        nodeOf(archive)->flags |= RI_ARCHIVE_MODIFIED;
        questionReply = c.reply;
        EXPECT_EQ(RiArchiveEntitySave(archive, nullptr), c.answer);
        ASSERT_EQ(count(120), 1u);
        // The question is searched for and not taken from the back, because when the user agrees a
        // write message may follow it.
        for (const Seen &s : seen)
            if (s.id == 120) {
                EXPECT_EQ(s.first, path); // the archive is named after its file
                EXPECT_EQ(s.second, path);
            }
        EXPECT_EQ(count(118), c.written ? 1u : 0u);
        EXPECT_EQ((RiArchiveRootGetFlags(root) & RI_ARCHIVE_MODIFIED) != 0, !c.written);
        smEntityDestroy(archive, 1);
    }
}

TEST_F(ArchiveEntityTest, AFailedLoadIsNotRetried) {
    const std::string path = folder + "/late.sma";
    const std::string real = writeFile("real.sma", "Library", {});
    // Opened while the file is there, since creation refuses a missing file. Only the root is left
    // for later.
    RtEntity *archive = open("Entity", real);
    ASSERT_NE(archive, nullptr);
    // The file moves away before the first use.
    ASSERT_EQ(rename(real.c_str(), path.c_str()), 0);
    EXPECT_EQ(RiEntityResolveFull(archive), nullptr);
    EXPECT_NE(nodeOf(archive)->flags & RI_ARCHIVE_LOAD_FAILED, 0u);
    // The file is back in place, so only the remembered failure can make the calls below fail:
    // finding gives null and loading answers 2 without another try.
    ASSERT_EQ(rename(path.c_str(), real.c_str()), 0);
    EXPECT_EQ(RiArchiveFind(text(real.c_str())), nullptr);
    EXPECT_EQ(RiArchiveLoad(nodeOf(archive), 0), 2u);
    smEntityDestroy(archive, 1);
}

TEST_F(ArchiveEntityTest, PathsWithALeadingDoubleSeparatorOpenTheArchiveAndWriteNothing) {
    const std::string path = writeFile("paths.sma", "Library", {"Lights"});
    RtEntity *archive = open("Entity", path);
    ASSERT_NE(archive, nullptr);
    ASSERT_EQ(setString(archive, RI_ARCHIVE_VAR_NAME, "Lib"), 0u);
    // Taken before the first use, so that loading through the searches is covered by the
    // comparison as well.
    const std::string before = fileBytes(path);
    RtEntity *root = RiArchiveFind(text("Lib"));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(utf8(root->name), "Library");
    // After the double separator comes the archive's name, then the path below its root. The
    // root's own name "Library" is no part of it: "//Lib/Lights" is the child "Lights" of the
    // archive "Lib".
    RtEntity *found = RiEntityFindFirst(nullptr, text("//Lib/Lights"));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(utf8(found->name), "Lights");
    EXPECT_EQ(fileBytes(path), before);
    EXPECT_EQ(count(118) + count(119) + count(120), 0u);
    EXPECT_EQ(RiEntityFindFirst(nullptr, text("//Unknown/Lights")), nullptr);
    smEntityDestroy(archive, 1);
}

// ---- Delete and relocation ------------------------------------------------------------

TEST_F(ArchiveEntityTest, DeleteRemovesOnlyTheFileTheArchiveItselfOpenedOrWrote) {
    // The ways an archive can come to name a file. The file goes only if this archive loaded or
    // saved it, is the last holder and still names it.
    enum Made { LOADED, LOADED_TWO_HOLDERS, OVER_A_ROOT, OVER_A_ROOT_SAVED, FILE_NAME_SET_ELSEWHERE };
    struct Case {
        const char *what;
        Made made;
        bool removed;
    } cases[] = {
        {"loaded, only holder", LOADED, true},
        {"loaded, another holder", LOADED_TWO_HOLDERS, false},
        {"new over a root, naming a file it never wrote", OVER_A_ROOT, false},
        {"new over a root, saved to its file", OVER_A_ROOT_SAVED, true},
        {"file name set from elsewhere", FILE_NAME_SET_ELSEWHERE, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Written anew for each case, because an earlier case may have removed it.
        const std::string path = writeFile("delete.sma", "Library", {});
        const std::string bystander = writeFile("bystander.sma", "Other", {});
        RtEntity *archive = nullptr;
        RtEntity *second = nullptr;
        if (c.made == OVER_A_ROOT || c.made == OVER_A_ROOT_SAVED) {
            // The file exists already, but this archive neither read nor wrote it, so naming it
            // gives no right to delete it.
            archive = RiArchiveEntityCreate(text("Entity"), text(path.c_str()), tree("Scratch", {}));
            ASSERT_NE(archive, nullptr);
            if (c.made == OVER_A_ROOT_SAVED) {
                // Saving writes the scratch tree over the file, and from then on the file is the
                // archive's own.
                ASSERT_EQ(RiArchiveEntitySave(archive, nullptr), 0u);
            }
        } else {
            archive = open("Entity", path);
            ASSERT_NE(archive, nullptr);
            ASSERT_NE(RiEntityResolveFull(archive), nullptr);
            if (c.made == LOADED_TWO_HOLDERS) second = open("Second", path);
            if (c.made == FILE_NAME_SET_ELSEWHERE) {
                // The node now names a file it never opened. Neither that one nor the file it was
                // loaded from may be removed.
                ASSERT_EQ(setString(archive, RI_ARCHIVE_VAR_FILE_NAME, bystander.c_str()), 0u);
            }
        }
        // The action destroys the entity in each case; whether the file goes too is decided
        // separately.
        EXPECT_EQ(RiEntityActionBody(archive, RI_ARCHIVE_ACTION_DELETE), 0u);
        EXPECT_TRUE(RiEntityIsDestroyed(archive));
        EXPECT_EQ(exists(path), !c.removed);
        EXPECT_TRUE(exists(bystander));
        // The second holder must go before the nodes are counted, as it keeps the shared one open.
        if (second) smEntityDestroy(second, 1);
        EXPECT_EQ(openNodes(), 0u);
    }
}

TEST_F(ArchiveEntityTest, DeleteCallFlags) {
    const std::string path = writeFile("flags.sma", "Library", {});
    RtEntity *archive = open("Entity", path);
    ASSERT_NE(archive, nullptr);
    ASSERT_NE(RiEntityResolveFull(archive), nullptr);
    // With 0x10000 added, the same action answers 0 but removes nothing, as the checks below show
    // for both the entity and the file.
    EXPECT_EQ(RiEntityActionBody(archive, RI_ARCHIVE_ACTION_DELETE | 0x10000u), 0u);
    // An action the kind does not have leaves the archive alone.
    RiEntityActionBody(archive, 0x508002u);
    EXPECT_FALSE(RiEntityIsDestroyed(archive));
    EXPECT_TRUE(exists(path));
    smEntityDestroy(archive, 1);
}

TEST_F(ArchiveEntityTest, RelocationAsksAndMovesTheArchiveToTheNewFile) {
    const std::string path = writeFile("old.sma", "Library", {"Item"});
    const std::string moved = folder + "/new.sma";
    RtEntity *archive = open("Entity", path);
    ASSERT_NE(archive, nullptr);
    RtArchiveRecord *node = nodeOf(archive);
    RtEntity *root = RiEntityResolveFull(archive);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(RiArchiveRelocate(node, nullptr), 2u);
    // The file it already has is accepted without a question, while a null file above is an error.
    EXPECT_EQ(RiArchiveRelocate(node, text(path.c_str())), 0u);
    EXPECT_EQ(count(112), 0u);
    // Refused: nothing changes.
    questionReply = RI_REPLY_NO;
    // A refusal answers 0 as well, so the status does not tell whether the archive moved. A caller
    // has to look at the file name.
    EXPECT_EQ(RiArchiveRelocate(node, text(moved.c_str())), 0u);
    ASSERT_EQ(count(112), 1u);
    EXPECT_EQ(seen.back().first, path);
    EXPECT_EQ(seen.back().second, moved);
    EXPECT_EQ(stringVariable(archive, RI_ARCHIVE_VAR_FILE_NAME), path);
    EXPECT_EQ(node->root, root);
    // Agreed: the loaded root goes and the node names the new file (and, as
    // name and file were one text, the new name).
    questionReply = RI_REPLY_YES;
    EXPECT_EQ(RiArchiveRelocate(node, text(moved.c_str())), 0u);
    // Dropping the root means the next use loads from the new file. A root kept here would show
    // the old file's tree under the new name.
    EXPECT_EQ(node->root, nullptr);
    EXPECT_EQ(stringVariable(archive, RI_ARCHIVE_VAR_FILE_NAME), moved);
    EXPECT_EQ(stringVariable(archive, RI_ARCHIVE_VAR_NAME), moved);
    // Deleting now leaves the old file alone.
    EXPECT_EQ(RiEntityActionBody(archive, RI_ARCHIVE_ACTION_DELETE), 0u);
    EXPECT_TRUE(exists(path));
}

// ---- Stored forms ---------------------------------------------------------------------

TEST_F(ArchiveEntityTest, StoredArchiveEntitiesReadBackOntoTheOpenNode) {
    // Each form goes through the same steps, since reading back must give the same result
    // whichever one was written.
    struct Case {
        const char *form;
        RtNat32 version; // kernel version written for; 0: the own (archive) form
    } cases[] = {{"object stream", 0x7030300u}, {"archive", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.form);
        const std::string path = writeFile("stored.sma", "Library", {"Item"});
        RtEntity *archive = open("Entity", path);
        ASSERT_NE(archive, nullptr);
        // Name and file now differ, so a form that stored only one of them would be noticed when
        // it is read back.
        ASSERT_EQ(setString(archive, RI_ARCHIVE_VAR_NAME, "Renamed"), 0u);
        RtEntity *holder = tree("Holder", {});
        // The copy holds the same node as the archive. It is this copy, inside the holder, that
        // gets stored.
        RtEntity *inside = RiEntityCopyBody(text("Inside"), archive, 0);
        ASSERT_NE(inside, nullptr);
        ASSERT_EQ(RiEntitySetEntityBody(inside, holder, nullptr, 0), 0u);
        const std::string holderPath = folder + "/holder.sma";
        RtData version{};
        version.type = RI_TYPE_ENUM;
        version.u.n32 = c.version ? c.version : RI_ENTITY_IO_OWN_VERSION;
        ASSERT_EQ(RiControlSet(RI_CONTROL_IOM_VERSION, &version), 0u);
        ASSERT_EQ(RiEntitySaveBody(holder, text(holderPath.c_str()), nullptr), 0u);
        // Put back right after the save, so the older version applies to the writing only and both
        // forms are read under the usual setting.
        RiControlSet(RI_CONTROL_IOM_VERSION, &savedVersion);
        // Releases the copy's hold on the node, so the count taken next does not include it.
        smEntityDestroy(holder, 1);
        // Read while the archive is open: the same node, one holder more.
        const RtInt32 holders = nodeOf(archive)->referenceCount;
        RtEntity *read = RiEntityRestoreBody(text(holderPath.c_str()), nullptr, 0, 0);
        ASSERT_NE(read, nullptr);
        RtEntity *readArchive = listedChildNamed(read, "Inside");
        ASSERT_NE(readArchive, nullptr);
        EXPECT_EQ(nodeOf(readArchive), nodeOf(archive));
        EXPECT_EQ(nodeOf(archive)->referenceCount, holders + 1);
        // Destroying the tree that was read must give back exactly the one hold it took.
        smEntityDestroy(read, 1);
        EXPECT_EQ(nodeOf(archive)->referenceCount, holders);
        smEntityDestroy(archive, 1);
        // If a node were left open, the read below would attach to it and never show that a new
        // one can be made.
        ASSERT_EQ(openNodes(), 0u);
        // Read with nothing open: a new node with the stored name and file.
        read = RiEntityRestoreBody(text(holderPath.c_str()), nullptr, 0, 0);
        ASSERT_NE(read, nullptr);
        readArchive = listedChildNamed(read, "Inside");
        ASSERT_NE(readArchive, nullptr);
        ASSERT_EQ(openNodes(), 1u);
        EXPECT_EQ(stringVariable(readArchive, RI_ARCHIVE_VAR_NAME), "Renamed");
        EXPECT_EQ(stringVariable(readArchive, RI_ARCHIVE_VAR_FILE_NAME), path);
        // The name "Renamed" is no path, so the children can only appear if the node loads by its
        // stored file name.
        EXPECT_EQ(childNames(readArchive), (std::vector<std::string>{"Item"}));
        smEntityDestroy(read, 1);
        EXPECT_EQ(openNodes(), 0u);
    }
}

// ---- Area steps -----------------------------------------------------------------------

TEST_F(ArchiveEntityTest, TerminateClosesEveryArchiveWithoutWritingBack) {
    const std::string path = writeFile("term.sma", "Library", {"Item"});
    RtEntity *archive = open("Entity", path);
    ASSERT_NE(archive, nullptr);
    RtEntity *root = RiEntityResolveFull(archive);
    ASSERT_NE(root, nullptr);
    // Leaves an unsaved change in the tree, so there is something terminate could wrongly write
    // back.
    ASSERT_EQ(setString(listedChildNamed(root, "Item"), RI_VAR_NAME, "Changed"), 0u);
    // A second archive without a file: terminate has to close this kind too.
    RtEntity *scratch = RiArchiveEntityCreate(text("Scratch"), nullptr, tree("Scratch", {}));
    ASSERT_NE(scratch, nullptr);
    const std::string before = fileBytes(path);
    // The list is already in use, so it must refuse to be initialised again.
    EXPECT_EQ(RiArchiveEntityInitialise(&smState->archives), RI_ERR_BAD_ARG);
    ASSERT_EQ(RiArchiveEntityTerminate(&smState->archives), 0u);
    EXPECT_EQ(smState->archives.head, nullptr);
    EXPECT_EQ(smState->application.preDefinedArchive, nullptr);
    EXPECT_TRUE(RiEntityIsDestroyed(root));
    EXPECT_EQ(fileBytes(path), before);
    EXPECT_EQ(count(118) + count(120), 0u);
    // Terminate works once; a second one, or a purge after it, is refused.
    EXPECT_EQ(RiArchiveEntityTerminate(&smState->archives), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiArchiveEntityPurge(&smState->archives), RI_ERR_BAD_ARG);
    // The entities left behind go quietly with the tree.
    smEntityDestroy(archive, 1);
    smEntityDestroy(scratch, 1);
}

// ---- The pre-defined library from its archive file -----------------------------------

namespace {

// Works on a private copy of the kit folder. SetUp starts the session manager but leaves
// initialise to the test, which has to put the library file in place first.
class ArchiveEntityLibraryTest : public SessionManagerTest {
protected:
    std::string kit;
    void SetUp() override {
        KernelTest::SetUp();
        ASSERT_EQ(startWithObjectFiles(), 0u);
        ASSERT_NE(smState, nullptr);
        char pattern[] = "/tmp/archivelibraryXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        kit = pattern;
        // The trailing "/." copies the contents into the folder that exists already; without it
        // the kit would land in a folder below.
        const std::string copy = "cp -r '" + kitFolder() + "/.' '" + kit + "'";
        ASSERT_EQ(system(copy.c_str()), 0);
    }
    void TearDown() override {
        const std::string command = "rm -rf '" + kit + "'";
        EXPECT_EQ(system(command.c_str()), 0);
        SessionManagerTest::TearDown();
    }
};

} // namespace

TEST_F(ArchiveEntityLibraryTest, TheLibraryFileIsOpenedInsteadOfThePartsAndNeverWritten) {
    const std::string file = kit + "/smpda.sma";
    // A tree with one child that the kit's parts do not supply, so its origin can be told from its
    // contents.
    RtEntity *stored = RiDirectoryEntityCreate(text("Pre-defined"), RI_ENTITY_MASK_ENTITIES);
    ASSERT_EQ(RiEntitySetEntityBody(RiDirectoryEntityCreate(text("From File"), RI_ENTITY_MASK_ENTITIES), stored,
                                    nullptr, 0),
              0u);
    ASSERT_EQ(RiEntitySaveBody(stored, text(file.c_str()), nullptr), 0u);
    smEntityDestroy(stored, 1);
    const std::string before = fileBytes(file);
    // Only the failed bit is looked at, so a status that is not zero but is no failure passes.
    ASSERT_EQ(initialise(kit, 2) & RI_FAILED_BIT, 0u);
    RtEntity *library = smState->application.preDefinedArchive;
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(library->body->entityClass->type, RI_ARCHIVE_ENTITY_TYPE);
    EXPECT_EQ(utf8(library->name), "Pre-defined");
    // The file's tree, not the kit's parts.
    EXPECT_EQ(childNames(library), (std::vector<std::string>{"From File"}));
    RtEntity *root = RiEntityResolveFull(library);
    ASSERT_NE(root, nullptr);
    // Gives the archive a change, so that the refused save and the unchanged bytes below are not
    // just the result of having nothing to write.
    ASSERT_EQ(setString(listedChildNamed(root, "From File"), RI_VAR_NAME, "Changed"), 0u);
    // Neither a save to its own file nor closing writes the change back.
    EXPECT_TRUE(RI_STATUS_FAILED(RiArchiveEntitySave(library, nullptr)));
    EXPECT_EQ(fileBytes(file), before);
    ASSERT_EQ(RiArchiveEntityTerminate(&smState->archives), 0u);
    EXPECT_EQ(smState->application.preDefinedArchive, nullptr);
    EXPECT_EQ(fileBytes(file), before);
}
