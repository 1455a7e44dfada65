// Entity trees written and read through the object I/O manager: the
// callbacks and controls a write or read replaces and puts back (also after
// a failure), the file progress of a restore, the caller's byte functions,
// and a read that leaves what follows the entity unread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "quarn/riiomgr.h"
#include "quarn/riobject.h"
#include "quarn/rismaio.h"
#include "quarn/risystem.h"
#include "risesman/tree/smentityio.h"
#include "risesman/core/smnotify.h"
#include "sesman/entity_file_helpers.h"
#include "sesman/sesman_fixture.h"

namespace {

const void *text(const char *s) { return RiGStringCurrent()->literal(s); }

// A failed conversion gives an empty string, so comparing it with an expected name fails as a
// check and does not crash.
std::string nameOf(const RtEntity *e) {
    const char *s = (const char *)RiGStringConvert(e->name, RI_GSTRING_CURRENT, RI_GSTRING_SINGLE);
    return s ? s : "";
}

enum Form { STREAM, ARCHIVE };
const char *formName(Form f) { return f == STREAM ? "object stream" : "archive"; }

// What the entity reader saw while a number instance was read.
struct Seen {
    // numberRead fills this while a read is running, and the test looks at it afterwards. The
    // fields are not cleared between reads, so a test assigns Seen{} before a read whose values it
    // checks.
    int reads = 0;
    std::string fileName; // the object I/O manager's file-name control
    bool fileNameSet = false;
    RtNat32 objectCodec = 0;
    RtFunc filter = nullptr;
};
Seen seen;

// The instance pointer is the number itself, cast to a pointer, so there is nothing to allocate or
// free. A local copy is needed because the stream call takes an address.
RtStatus numberWrite(RtEntity *, void *instance, RtObjectStream *stream) {
    RtNat32 n = (RtNat32)(uintptr_t)instance;
    return RiDataObjectWrite(RI_DOT_NAT32, &n, stream);
}

// Looks at the controls and the callback before reading the number, since what a read puts in for
// its duration can be seen from inside only. Outside, the earlier values are back in place.
RtStatus numberRead(RtEntity *, RtObjectStream *stream, void **instance) {
    ++seen.reads;
    RtData v{};
    if (RiControlGet(RI_CONTROL_IOM_FILE_NAME, &v) == RI_OK && v.u.ptr) {
        seen.fileNameSet = true;
        // The text is copied, so the later check does not depend on the control's pointer staying
        // valid after the read. A null pointer leaves fileNameSet false.
        seen.fileName = (const char *)v.u.ptr;
    }
    if (RiControlGet(RI_CONTROL_OBJ_IMAGE_CODEC, &v) == RI_OK) seen.objectCodec = v.u.n32;
    seen.filter = RiCallBackGet(RI_CALLBACK_OBJ_SEED_HOOK);
    RtNat32 n = 0;
    RtStatus s = RiDataObjectRead(RI_DOT_NAT32, &n, stream);
    *instance = (void *)(uintptr_t)n;
    return s;
}

// Notifications of the file progress, in order.
struct Sent {
    RtInt32 id;
    double number = 0;
    std::string text;
};
std::vector<Sent> sent;

// The argument types must be taken in the order the sender passes them, so the leading RtNat32 of
// 602 and 603 is read and thrown away to reach the number behind it. Strings are copied at once
// into the record. Ids from 600 to 608 with no case of their own are still kept, with number 0 and
// no text.
RtInt32 record(RtEntity *, RtNat32, RtInt32 id, RtConstGString, RtData *, va_list args) {
    Sent s{id};
    switch (id) {
    case 602:
        va_arg(args, RtNat32);
        s.number = va_arg(args, double);
        break;
    case 603:
        va_arg(args, RtNat32);
        s.number = va_arg(args, RtInt32);
        break;
    case 605: s.text = va_arg(args, const char *); break;
    case 607:
    case 608: s.text = va_arg(args, const char *); break;
    default: break;
    }
    if (id >= 600 && id <= 608) sent.push_back(s);
    return 0;
}

// A caller's byte sink and source in memory (the handle is not a FILE).
struct Memory {
    // Writes append to bytes and leave at alone, while reads advance at. Data just written can
    // therefore be read from its first byte without a rewind.
    std::string bytes;
    size_t at = 0;
    int reads = 0;
    bool failWrites = false;
};

RtStatus memoryWrite(const void *bytes, RtNat32 count, void *handle) {
    auto *m = (Memory *)handle;
    // The failure comes before anything is appended, so a failing sink stays empty.
    if (m->failWrites) return 2;
    m->bytes.append((const char *)bytes, count);
    return 0;
}

RtStatus memoryRead(void *buffer, RtNat32 count, void *handle) {
    auto *m = (Memory *)handle;
    ++m->reads;
    // A request that runs past the end fails as a whole and leaves the position where it was. With
    // 10 bytes held and at = 8, asking for 4 gives 12 > 10, so the result is 2 and at stays 8.
    if (m->at + count > m->bytes.size()) return 2;
    // A null buffer skips: the position moves on by count, but nothing is copied.
    if (buffer) memcpy(buffer, m->bytes.data() + m->at, count);
    m->at += count;
    return 0;
}

// Stand-ins whose identity shows that a slot was put back.
RtStatus someFilter(RtNat32, RtNat32 *) { return 0; }
RtStatus someSeek(RtNat32, void *) { return 2; }
char someName[] = "elsewhere.rob";

// The callbacks and controls an entity write or read replaces.
constexpr RtControlId KEPT_CALLBACKS[] = {0x700001u, 0x700002u, 0x700003u, 0x960001u,
                                          0x960002u, 0x960003u, 0x960004u, 0x960005u};
constexpr RtControlId KEPT_CONTROLS[] = {RI_CONTROL_IOM_STREAM_KIND, RI_CONTROL_IOM_FILE_NAME,
                                         RI_CONTROL_OBJ_IMAGE_CODEC, RI_CONTROL_SMA_IMAGE_CODEC};

// Holds the state around one write or read. The vectors follow the order of KEPT_CALLBACKS and
// KEPT_CONTROLS, which lets expectSame name the slot that differs by its index.
struct Snapshot {
    std::vector<RtFunc> callbacks;
    std::vector<RtData> controls;
    RtNat32 stateBits;
    RtNat32 readFlags;
};

Snapshot snapshot() {
    Snapshot s;
    for (RtControlId id : KEPT_CALLBACKS) s.callbacks.push_back(RiCallBackGet(id));
    for (RtControlId id : KEPT_CONTROLS) {
        // Zeroed first because expectSame compares the whole pointer-sized member of the union,
        // while an enum control needs only 32 bits of it; leftover bytes could otherwise make
        // equal values look different.
        RtData v{};
        RiControlGet(id, &v);
        s.controls.push_back(v);
    }
    s.stateBits = smState->tree.stateBits;
    s.readFlags = RiEntityIOGetReadFlags();
    return s;
}

void expectSame(const Snapshot &before, const Snapshot &after) {
    for (size_t i = 0; i < before.callbacks.size(); ++i)
        EXPECT_EQ(before.callbacks[i], after.callbacks[i]) << std::hex << "callback 0x" << KEPT_CALLBACKS[i];
    for (size_t i = 0; i < before.controls.size(); ++i) {
        EXPECT_EQ(before.controls[i].type, after.controls[i].type) << std::hex << "control 0x" << KEPT_CONTROLS[i];
        EXPECT_EQ(before.controls[i].u.ptr, after.controls[i].u.ptr) << std::hex << "control 0x" << KEPT_CONTROLS[i];
    }
    EXPECT_EQ(before.stateBits, after.stateBits);
    EXPECT_EQ(before.readFlags, after.readFlags);
}

class EntityIOStepsTest : public SessionManagerTest {
protected:
    RtEntityClass *numbers = nullptr;
    RtData savedVersion{}, savedObjectCodec{}, savedArchiveCodec{}, savedFileName{};
    RtFunc savedFilter = nullptr, savedSeek = nullptr;
    std::string folder;

    // Goes to KernelTest::SetUp directly and starts the system through startWithObjectFiles in
    // place of the SessionManagerTest set-up. The present versions, codecs, file name and
    // callbacks are saved before a test can change them, so that TearDown can put them back.
    void SetUp() override {
        KernelTest::SetUp();
        ASSERT_EQ(startWithObjectFiles(), 0u);
        ASSERT_NE(smState, nullptr);
        ASSERT_EQ(initialise(), RI_OK);
        numbers = RiEntityClassCreate(text("number"));
        ASSERT_NE(numbers, nullptr);
        ASSERT_EQ(RiEntityClassSetCallBack(numbers, RI_ENTITY_CB_WRITE, (RtFunc)numberWrite), RI_OK);
        ASSERT_EQ(RiEntityClassSetCallBack(numbers, RI_ENTITY_CB_READ, (RtFunc)numberRead), RI_OK);
        ASSERT_EQ(RiControlGet(RI_CONTROL_IOM_VERSION, &savedVersion), RI_OK);
        ASSERT_EQ(RiControlGet(RI_CONTROL_OBJ_IMAGE_CODEC, &savedObjectCodec), RI_OK);
        ASSERT_EQ(RiControlGet(RI_CONTROL_SMA_IMAGE_CODEC, &savedArchiveCodec), RI_OK);
        ASSERT_EQ(RiControlGet(RI_CONTROL_IOM_FILE_NAME, &savedFileName), RI_OK);
        savedFilter = RiCallBackGet(RI_CALLBACK_OBJ_SEED_HOOK);
        savedSeek = RiCallBackGet(0x960003u);
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/entitystepsXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        seen = Seen{};
        sent.clear();
    }
    // The saved values go back here and not at the end of each test, because gtest runs this also
    // when a failed ASSERT has left the test early. It must happen before the base TearDown, while
    // the system is still running.
    void TearDown() override {
        RiControlSet(RI_CONTROL_IOM_VERSION, &savedVersion);
        RiControlSet(RI_CONTROL_OBJ_IMAGE_CODEC, &savedObjectCodec);
        RiControlSet(RI_CONTROL_SMA_IMAGE_CODEC, &savedArchiveCodec);
        RiControlSet(RI_CONTROL_IOM_FILE_NAME, &savedFileName);
        RiCallBackSet(RI_CALLBACK_OBJ_SEED_HOOK, savedFilter);
        RiCallBackSet(0x960003u, savedSeek);
        RiEntityIOVersionSelect(RI_ENTITY_IO_OWN_VERSION);
        std::string command = "rm -rf '" + folder + "'";
        EXPECT_EQ(system(command.c_str()), 0);
        SessionManagerTest::TearDown();
    }

    // Object streams are written for an older kernel, archives for the kernel's own version.
    void useForm(Form form) {
        // A failed ASSERT in a helper returns from the helper only, so the test would go on with
        // the form selected before.
        ASSERT_EQ(setEnumControl(RI_CONTROL_IOM_VERSION, form == STREAM ? 0x7030300u : RI_ENTITY_IO_OWN_VERSION), 0u);
    }

    // Values of the replaced slots that differ from what an entity write or
    // read puts in for its duration.
    void setOwnSlots() {
        // The codec is set to 1 because a tree read uses 2, as the reader test below checks. If
        // both were the same, a slot that was not put back would go unnoticed.
        ASSERT_EQ(setEnumControl(RI_CONTROL_OBJ_IMAGE_CODEC, 1), 0u);
        ASSERT_EQ(setEnumControl(RI_CONTROL_SMA_IMAGE_CODEC, 1), 0u);
        RtData name{};
        name.type = RI_TYPE_GENERICPTR;
        // The control keeps a pointer, so the name is a global array that outlives the test.
        name.u.ptr = someName;
        ASSERT_EQ(RiControlSet(RI_CONTROL_IOM_FILE_NAME, &name), 0u);
        ASSERT_EQ(RiCallBackSet(RI_CALLBACK_OBJ_SEED_HOOK, (RtFunc)someFilter), 0u);
        ASSERT_EQ(RiCallBackSet(0x960003u, (RtFunc)someSeek), 0u);
    }

    RtEntity *number(const char *name, RtNat32 n) { return RiEntityCreate(text(name), numbers, (void *)(uintptr_t)n); }

    // With a null parent the directory stands alone as a top; otherwise it is added at the end of
    // the parent's entries. The parent then destroys it, so tests destroy just the top.
    RtEntity *directory(const char *name, RtEntity *parent) {
        RtEntity *d = RiEntityCreateDirectory(text(name), RI_ENTITY_MASK_ALL);
        EXPECT_NE(d, nullptr);
        if (d && parent) {
            EXPECT_EQ(RiEntitySetEntity(parent, d, nullptr, RI_SET_ENTITY_AFTER), RI_OK);
        }
        return d;
    }
};

using EntityIOStepsProgress = EntityIOStepsTest;
using EntityIOStepsRestore = EntityIOStepsTest;
using EntityIOStepsCallers = EntityIOStepsTest;

// ---- File progress --------------------------------------------------------------------------

TEST_F(EntityIOStepsProgress, RestoreNamesEachEntityWithTheBytesReadSoFar) {
    for (Form form : {STREAM, ARCHIVE}) {
        SCOPED_TRACE(formName(form));
        useForm(form);
        RtEntity *top = directory("Top", nullptr);
        ASSERT_NE(top, nullptr);
        for (const char *name : {"First", "Second", "Third"}) directory(name, top);
        const std::string path = folder + "/progress.rob";
        ASSERT_EQ(RiEntitySaveBody(top, text(path.c_str()), nullptr), RI_OK);
        const long size = (long)fileBytes(path).size();
        ASSERT_GT(size, 0);

        // The callback set before is kept and put back straight after the restore, ahead of the
        // assertions, so a failing one cannot leave record installed for later tests.
        const RtNotifyCallback previous = RiSesmanNotifyGetCallback(nullptr);
        ASSERT_EQ(RiSesmanNotifySetCallback(nullptr, record), 0u);
        // Drops what the previous form recorded, since the loop runs once for each form.
        sent.clear();
        RtEntity *back = RiEntityRestoreBody(text(path.c_str()), nullptr, 0, 0);
        RiSesmanNotifySetCallback(nullptr, previous);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(listedChildren(back).size(), 3u);

        // Begin with the file's name, one step per entity, end.
        ASSERT_GE(sent.size(), 3u);
        EXPECT_EQ(sent.front().id, 600);
        EXPECT_EQ(sent[1].id, 607);
        EXPECT_EQ(sent[1].text, path);
        EXPECT_EQ(sent.back().id, 601);
        std::vector<std::string> names;
        std::vector<double> percents;
        // The range leaves out the first two records, 600 and 607, and the last one, 601. Between
        // them, each of the four entities should give one name (605) and one percentage (602).
        for (size_t i = 2; i + 1 < sent.size(); ++i) {
            if (sent[i].id == 605) names.push_back(sent[i].text);
            if (sent[i].id == 602) percents.push_back(sent[i].number);
        }
        // Sorted because the test asks which entities were named, not in what order; "Third" comes
        // before "Top" since 'h' sorts before 'o'.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"First", "Second", "Third", "Top"}));
        // One percentage goes with each name, so four names need four values.
        ASSERT_EQ(percents.size(), names.size());
        // The count of bytes read only grows, and stays within the file.
        for (size_t i = 1; i < percents.size(); ++i) EXPECT_GE(percents[i], percents[i - 1]);
        if (!percents.empty()) {
            EXPECT_GT(percents.back(), 0.0);
            EXPECT_LE(percents.back(), 100.0);
        }
        // After the restore the progress stack is empty again.
        EXPECT_EQ(smState->notify.stacks[RI_THREAD_MAIN], nullptr);
        RiEntityDestroy(back);
        RiEntityDestroy(top);
    }
}

// ---- What a write or read replaces is put back -----------------------------------------------

TEST_F(EntityIOStepsRestore, CallbacksAndControlsComeBackAfterEveryWriteAndRead) {
    // Archives hold entities of classes with an archive form: a directory.
    RtEntity *streamed = number("kept", 5);
    // The reader and writer of the number class work on object streams, so the archive cases use a
    // directory instead.
    RtEntity *archived = directory("kept", nullptr);
    ASSERT_NE(streamed, nullptr);
    ASSERT_NE(archived, nullptr);
    const std::string path = folder + "/kept.rob";
    const std::string garbage = folder + "/garbage.rob";
    {
        FILE *g = fopen(garbage.c_str(), "wb");
        ASSERT_NE(g, nullptr);
        fputs("this is no entity file at all, not even close to one", g);
        fclose(g);
    }
    struct Case {
        const char *name;
        Form form;
        bool write;       // a write (else a read)
        // For a write this makes the memory sink refuse its bytes, and for a read it selects the
        // garbage file. Both take the early way out, where putting the slots back is easiest to
        // miss.
        bool failing;     // the write's bytes fail / the file holds no entity
        bool callerBytes; // the caller's byte function (memory) instead of the standard file one
    } cases[] = {
        {"stream write", STREAM, true, false, false},   {"archive write", ARCHIVE, true, false, false},
        {"failing write", STREAM, true, true, true},     {"failing archive write", ARCHIVE, true, true, true},
        {"caller's write", STREAM, true, false, true},  {"stream read", STREAM, false, false, false},
        {"archive read", ARCHIVE, false, false, false}, {"failing read", STREAM, false, true, false},
        {"caller's read", STREAM, false, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        useForm(c.form);
        RtEntity *e = c.form == STREAM ? streamed : archived;
        if (!c.write) {
            // The file is saved anew in the form of the current case, as an earlier write case may
            // have left the other form under the same path. It is done before the snapshot, so
            // that just the read under test lies between the two snapshots.
            ASSERT_EQ(RiEntitySaveBody(e, text(path.c_str()), nullptr), RI_OK);
        }
        setOwnSlots();
        const Snapshot before = snapshot();
        if (c.write && c.callerBytes) {
            Memory m;
            m.failWrites = c.failing;
            const RtStatus s = RiEntityWriteBody(e, &m, (RtFunc)memoryWrite, 0);
            // One comparison serves both kinds of case: a failing sink must give a failed status,
            // and a working one must not.
            EXPECT_EQ(RI_STATUS_FAILED(s), c.failing);
        } else if (c.write) {
            FILE *f = fopen(path.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(RiEntityWriteBody(e, f, nullptr, 0), RI_OK);
            fclose(f);
        } else if (c.callerBytes) {
            Memory m;
            // The file's bytes are loaded into memory, so the read has no FILE behind its handle
            // and must get everything through memoryRead.
            m.bytes = fileBytes(path);
            RtEntity *back = RiEntityReadBody(&m, (RtFunc)memoryRead, 0);
            ASSERT_NE(back, nullptr);
            EXPECT_GT(m.reads, 0);
            RiEntityDestroy(back);
        } else {
            seen = Seen{};
            FILE *f = fopen((c.failing ? garbage : path).c_str(), "rb");
            ASSERT_NE(f, nullptr);
            RtEntity *back = RiEntityReadBody(f, nullptr, 0);
            fclose(f);
            EXPECT_EQ(back != nullptr, !c.failing);
            // An archive case holds a directory, so numberRead does not run and seen stays empty;
            // these checks make sense for the stream form alone.
            if (back && c.form == STREAM) {
                // While the tree was read: no data-object filter, the trees' image codec.
                EXPECT_EQ(seen.reads, 1);
                EXPECT_EQ(seen.filter, nullptr);
                // 2 is the value in effect during the read, although setOwnSlots put in 1; the
                // comparison after the case checks that 1 is back.
                EXPECT_EQ(seen.objectCodec, 2u);
            }
            if (back) RiEntityDestroy(back);
        }
        // Runs after failing cases too, with the slots still at the values from setOwnSlots, so a
        // slot left replaced shows up under the name of its case.
        expectSame(before, snapshot());
    }
    RiEntityDestroy(streamed);
    RiEntityDestroy(archived);
}

TEST_F(EntityIOStepsRestore, ARestoreShowsTheReaderACopyOfThePathOnly) {
    useForm(STREAM);
    RtEntity *e = number("pathed", 8);
    ASSERT_NE(e, nullptr);
    const std::string path = folder + "/pathed.rob";
    ASSERT_EQ(RiEntitySaveBody(e, text(path.c_str()), nullptr), RI_OK);
    // Puts "elsewhere.rob" into the file-name control. The restore must show its own path in its
    // place, and the plain read further down must show no name at all.
    setOwnSlots();
    RtEntity *back = RiEntityRestoreBody(text(path.c_str()), nullptr, 0, 0);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(seen.fileNameSet);
    EXPECT_EQ(seen.fileName, path);
    RiEntityDestroy(back);
    // A plain read is of no file by name.
    seen = Seen{};
    FILE *f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    back = RiEntityReadBody(f, nullptr, 0);
    fclose(f);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(seen.reads, 1);
    // The control held a name before this read, so false means that the read hid it and did not
    // merely find it unset.
    EXPECT_FALSE(seen.fileNameSet);
    RiEntityDestroy(back);
    RiEntityDestroy(e);
}

// ---- The caller's byte functions and what follows the entity ---------------------------------

TEST_F(EntityIOStepsCallers, TreesGoThroughTheCallersByteFunctions) {
    for (Form form : {STREAM, ARCHIVE}) {
        SCOPED_TRACE(formName(form));
        useForm(form);
        RtEntity *top = directory("Held", nullptr);
        ASSERT_NE(top, nullptr);
        directory("Inner", top);
        Memory m;
        ASSERT_EQ(RiEntityWriteBody(top, &m, (RtFunc)memoryWrite, 0), RI_OK);
        ASSERT_FALSE(m.bytes.empty());
        // The same bytes as the standard file write gives.
        const std::string path = folder + "/held.rob";
        FILE *f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(RiEntityWriteBody(top, f, nullptr, 0), RI_OK);
        fclose(f);
        // Equal bytes show that the caller's function receives the complete output, in order, with
        // nothing added or lost by the choice of sink.
        EXPECT_EQ(fileBytes(path), m.bytes);
        // Writing left m.at at 0, so the read starts at the first byte of what was just written.
        if (form == STREAM) {
            // Read back through the caller's function (no file behind the handle).
            RtEntity *back = RiEntityReadBody(&m, (RtFunc)memoryRead, 0);
            ASSERT_NE(back, nullptr);
            EXPECT_EQ(nameOf(back), "Held");
            EXPECT_NE(listedChildNamed(back, "Inner"), nullptr);
            EXPECT_GT(m.reads, 0);
            RiEntityDestroy(back);
        }
        RiEntityDestroy(top);
    }
}

// Two entities go into one stream: the first write leaves it open with 0x4 and the second
// continues it with 0x2. Reads use the same two flags, so a first read with 0x4 must be followed
// by one with 0x2 to reach the second entity.
TEST_F(EntityIOStepsCallers, LeavingTheStreamOpenLeavesWhatFollowsUnread) {
    useForm(STREAM);
    RtEntity *one = number("one", 1);
    RtEntity *two = number("two", 2);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(RiEntityWriteBody(one, f, nullptr, 0x4), RI_OK); // left open
    ASSERT_EQ(RiEntityWriteBody(two, f, nullptr, 0x2), RI_OK); // already open, closed after
    struct Case {
        const char *name;
        RtNat32 flags;
        // With flags 0 the rest of the stream is read as well, so the count is 2 although just
        // "one" is returned. With 0x4 the read stops after the first entity and the count is 1.
        int instancesRead; // by the first read
        bool secondReads;  // a second read from the open stream gives "two"
    } cases[] = {
        {"rest read and stream closed", 0, 2, false},
        {"stream left open", 0x4, 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases read the same bytes, so each one starts again from the beginning of the file.
        rewind(f);
        seen = Seen{};
        RtEntity *first = RiEntityReadBody(f, nullptr, c.flags);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(nameOf(first), "one");
        EXPECT_EQ(seen.reads, c.instancesRead);
        RiEntityDestroy(first);
        if (c.secondReads) {
            // There is no rewind before this read: it carries on where the first one stopped, and
            // 0x2 says that the stream is already open, so no new stream start is looked for.
            RtEntity *second = RiEntityReadBody(f, nullptr, 0x2);
            ASSERT_NE(second, nullptr);
            EXPECT_EQ(nameOf(second), "two");
            EXPECT_EQ((RtNat32)(uintptr_t)second->body->instance, 2u);
            RiEntityDestroy(second);
        }
    }
    fclose(f);
    RiEntityDestroy(one);
    RiEntityDestroy(two);
}

} // namespace
