// Shader instances stored in object streams (type 30, lists of type 34) and
// in both archive forms ("Shader" and "Arg" elements): values that differ
// from their defaults survive, default values are not written, shaders of
// unknown prototypes survive as placeholders and are written back unchanged,
// old object-file versions get the class's default shader, floats next to a
// range end read back as that end, and shared shaders stay shared.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "persist/memory_archive.h"
#include "persist/memory_stream.h"
#include "quarn/riemission.h"
#include "quarn/riobject.h"
#include "quarn/rishclas.h"
#include "quarn/rishpro.h"
#include "quarn/rismaio.h"
#include "quarn/risysclock.h"
#include "riobject/objint.h"
#include "rismaio/smaint.h"
#include "shaddb/shaddb_fixture.h"
#include "smaxml.h"

namespace {

// These numbers name the kind of value in an archive pair: they are passed to writePair, and a
// read must give the same number back in the pair's type.
constexpr RtInt32 TAG_SHADER = 64;
constexpr RtInt32 TAG_TIME_DATE = 68;
constexpr RtInt32 TAG_SKY_TYPE = 69;
constexpr RtInt32 TAG_EMISSION_SET = 70;

void checkWithXmllint(const std::vector<RtNat8> &bytes) {
    static int have = -1;
    // The value -1 means not looked up yet, so the shell is asked once per process. Where xmllint
    // is not installed the check returns quietly and the test goes on without it.
    if (have < 0) have = std::system("command -v xmllint >/dev/null 2>&1") == 0;
    if (!have) return;
    // The process number in the name keeps test programs that run at the same time from
    // overwriting each other's file.
    std::string path = testing::TempDir() + "quarn_shval_" + std::to_string(getpid()) + ".xml";
    // The stream is a temporary that ends with this statement, so the file is flushed and closed
    // before xmllint opens it.
    std::ofstream(path, std::ios::binary).write((const char *)bytes.data(), (std::streamsize)bytes.size());
    EXPECT_EQ(std::system(("xmllint --noout '" + path + "'").c_str()), 0) << std::string(bytes.begin(), bytes.end());
    std::remove(path.c_str());
}

// The instance-free entry of the "unknown" prototypes: frees the record.
RtStatus freeUnknown(void *block) {
    RtData data{};
    // The record's pointer is the only argument of the prototype and so has index 0. Its default
    // is null, and a shader that was given no record has nothing to release.
    if (RiShaderArgBlockGet(static_cast<RtShaderArgBlock *>(block), 1, 0, &data) == 0 && data.u.ptr)
        RiShaderUnknownDataDestroy(data.u.ptr);
    return 0;
}

// Only the type tag changes; the value stays in the double member, which is where the tests also
// read float arguments from.
RtData makeFloat(double v) {
    RtData d = makeDouble(v);
    d.type = RI_TYPE_FLOAT;
    return d;
}


// The big-endian word that follows the first zero-terminated occurrence of text.
long wordAfter(const std::vector<unsigned char> &b, const char *text) {
    std::string s(b.begin(), b.end());
    // The terminating zero is part of the search, so "wood" does not match the start of a longer
    // name.
    size_t at = s.find(std::string(text) + '\0');
    // The word must lie wholly inside the data. With "wood" found at 10, the zero is at 14 and the
    // word takes bytes 15 to 18, so at least 19 bytes are needed; with fewer the answer is -1.
    if (at == std::string::npos || at + strlen(text) + 5 > s.size()) return -1;
    size_t p = at + strlen(text) + 1;
    return (long)((RtNat32)b[p] << 24 | (RtNat32)b[p + 1] << 16 | (RtNat32)b[p + 2] << 8 | b[p + 3]);
}

// The big-endian word `back` bytes before the first occurrence of text.
long wordBefore(const std::vector<unsigned char> &b, const char *text, size_t back) {
    std::string s(b.begin(), b.end());
    size_t at = s.find(std::string(text) + '\0');
    // The second test guards the subtraction below: the offset is unsigned and would wrap if the
    // text began fewer than back bytes into the data.
    if (at == std::string::npos || at < back) return -1;
    size_t p = at - back;
    return (long)((RtNat32)b[p] << 24 | (RtNat32)b[p + 1] << 16 | (RtNat32)b[p + 2] << 8 | b[p + 3]);
}

// Fixture for the stream and archive tests. It starts the kernel with the photometry, archive and
// object modules and registers the colour shader "wood", whose arguments the tests set, write and
// read back. The helpers make the sample shader, compare it after a round trip, and set up the
// placeholder prototype for shaders whose own prototype is gone.
class ShaderValues : public ShaddbTest {
protected:
    void SetUp() override {
        ShaddbTest::SetUp();
        // A failed ASSERT in the base class only returns from the base SetUp, so its outcome has
        // to be tested here before more modules are installed on top of it.
        ASSERT_FALSE(HasFatalFailure());
        // The photometry module first: the archive module takes its emission-set
        // functions at start.
        ASSERT_EQ(RiInstallModule(RiEntryProShaders), 0u);
        ASSERT_EQ(RiInstallModule(RiEntrySMAIO), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryObject), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        ASSERT_EQ(SmaXmlInstall(), 0u);
        // Four arguments of different types. sample() sets the first three and leaves rings at 3,
        // so one argument is always there to show that a default is not written.
        wood = defineShader(RI_SHADER_CLASS_COLOUR, "wood",
                            {arg("kd", makeFloat(0.5)), arg("tint", makeColour(1, 1, 1)), arg("map", makeString("")),
                             arg("rings", makeInt32(3))});
        ASSERT_NE(wood, nullptr);
        // kd lies on the range 0 to 1.
        RtParamConstraint *c = RiParamConstraintCreate(RI_TYPE_FLOAT, RI_CONSTRAINT_RANGE);
        ASSERT_NE(c, nullptr);
        // One range, from 0 to 1, with a flag for each end saying that the end is present. The
        // settings list is closed by a null pointer.
        double limits[2] = {0.0, 1.0};
        RtBoolean has[2] = {1, 1};
        RtData count = makeNat32(1), l = makePointer(limits), f = makePointer(has);
        f.type = 17;
        const RtData *settings[] = {&count, &l, &f, nullptr};
        ASSERT_EQ(RiParamConstraintModify(c, settings), 0u);
        RtParameter *kd = RiShaderArgFindFromName(wood, "kd");
        ASSERT_NE(kd, nullptr);
        RtData cd = makePointer(c);
        ASSERT_EQ(RiParameterOverride(kd, 4, &cd), 0u);
        // Drops whatever the set-up reported, so that a test sees only the diagnostics it causes
        // itself.
        capturedDiagnostics().clear();
    }

    void defineUnknown() {
        // The status is carried on to the commit, so a failed create shows up there. Entry 6 has
        // to be set between the two, while the prototype is still the current one.
        RtStatus st = createShader(RI_SHADER_CLASS_COLOUR, "unknown", {arg("shader data", makePointer(nullptr))});
        RtData f = makeFunc((RtFunc)freeUnknown);
        EXPECT_EQ(RiShaderSetEntry(6, &f), 0u);
        ASSERT_EQ(RiShaderPrototypeCommit(st), 0u);
    }

    // Returns the control's status instead of checking it, because one test expects the refusal
    // that comes when there is no "unknown" prototype.
    static RtStatus keepUnknown(bool on) {
        RtData d = makeNat32(on ? 1 : 0);
        d.type = RI_TYPE_BOOLEAN;
        return RiControlSet(RI_CONTROL_OBJ_KEEP_UNKNOWN, &d);
    }

    // The caller owns the shader and must destroy it. The path is given a backslash on purpose:
    // expectSample() looks for the forward slash that it has after a round trip.
    RtShader *sample() {
        RtShader *s = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "wood");
        EXPECT_NE(s, nullptr);
        RtData kd = makeDouble(0.25), tint = makeColour(0.1, 0.2, 0.3), map = makeString("tex\\wood.png");
        kd.type = RI_TYPE_FLOAT;
        EXPECT_EQ(RiShaderSetArg(s, "kd", &kd), 0u);
        EXPECT_EQ(RiShaderSetArg(s, "tint", &tint), 0u);
        EXPECT_EQ(RiShaderSetArg(s, "map", &map), 0u);
        return s;
    }

    // Checks the values sample() sets (with the path's slashes) and the defaults.
    static void expectSample(RtShader *s) {
        // An ASSERT in this helper ends only the helper; the calling test goes on and makes its
        // own releases.
        ASSERT_NE(s, nullptr);
        RtShaderClass code = 0;
        const char *name = nullptr;
        ASSERT_EQ(RiShaderEnquire(s, &code, &name, nullptr, nullptr), 0u);
        EXPECT_EQ(code, RI_SHADER_CLASS_COLOUR);
        EXPECT_STREQ(name, "wood");
        RtData v{};
        ASSERT_EQ(RiShaderGetArg(s, "kd", &v), 0u);
        // 0.25 is exact in single precision too, so kd can be compared strictly in each format,
        // unlike the colour parts below.
        EXPECT_DOUBLE_EQ(v.u.d, 0.25);
        ASSERT_EQ(RiShaderGetArg(s, "tint", &v), 0u);
        // Binary archives keep colours in single precision.
        EXPECT_NEAR(v.u.dv[0], 0.1, 1e-7);
        EXPECT_NEAR(v.u.dv[1], 0.2, 1e-7);
        EXPECT_NEAR(v.u.dv[2], 0.3, 1e-7);
        ASSERT_EQ(RiShaderGetArg(s, "map", &v), 0u);
        EXPECT_STREQ(v.u.str, "tex/wood.png");
        ASSERT_EQ(RiShaderGetArg(s, "rings", &v), 0u);
        EXPECT_EQ(v.u.i32, 3);
    }

    // The registered "wood" prototype, set by SetUp() for tests that need to ask the prototype
    // itself and not an instance.
    RtShaderPrototype *wood = nullptr;
};

// ---- Object streams -------------------------------------------------------------------------------

TEST_F(ShaderValues, ObjectStreamKeepsNonDefaultArguments) {
    RtShader *s = sample();
    Memory m;
    ASSERT_EQ(RiDataObjectWrite(30, s, m.out), 0u);
    EXPECT_EQ(wordAfter(m.bytes(), "wood"), 3); // kd, tint and map; rings has its default
    // In a shader record the version word begins 12 bytes before the name; the argument count
    // comes directly after the name's zero.
    EXPECT_EQ(wordBefore(m.bytes(), "wood", 12), 0x07040300);
    RtShader *back = nullptr;
    ASSERT_EQ(RiDataObjectRead(30, &back, m.reader()), 0u);
    expectSample(back);
    RiShaderDestroy(back);
    RiShaderDestroy(s);
}

// With the attached-shader option, a shader value follows each colour; a
// reader with the same option reads past it.
TEST_F(ShaderValues, AttachedShaderOptionKeepsReadersInStep) {
    // Bit value 2 turns on the attached shaders. The reader works under the same control, and if
    // it did not read past the extra value after tint, the arguments that follow would be read
    // from the wrong place.
    RtData options = makeNat32(2);
    options.type = RI_TYPE_BITFIELD;
    ASSERT_EQ(RiControlSet(RI_CONTROL_OBJ_SHADER_OPTIONS, &options), 0u);
    RtShader *s = sample();
    Memory m;
    ASSERT_EQ(RiDataObjectWrite(30, s, m.out), 0u);
    RtShader *back = nullptr;
    ASSERT_EQ(RiDataObjectRead(30, &back, m.reader()), 0u);
    expectSample(back);
    RiShaderDestroy(back);
    RiShaderDestroy(s);
}

// Every cut of a shader record fails cleanly (no shader, nothing leaked).
TEST_F(ShaderValues, TruncatedRecordsFail) {
    defineUnknown();
    // With unknown shaders kept, a record that is cut short must still fail and not come back as a
    // placeholder.
    ASSERT_EQ(keepUnknown(true), 0u);
    RtShader *s = sample();
    for (RtNat32 type : {30u, 30u | RI_DOT_BY_REFERENCE}) {
        Memory m;
        // By value the call takes the shader itself, by reference the address of the pointer to
        // it.
        ASSERT_EQ(type & RI_DOT_BY_REFERENCE ? RiDataObjectWrite(type, &s, m.out) : RiDataObjectWrite(type, s, m.out), 0u);
        std::vector<unsigned char> whole = m.bytes();
        // The lengths run from 0 to one byte less than the whole record, so no turn sees complete
        // data. A record of 100 bytes gives 100 reads, of 0 to 99 bytes.
        for (size_t cut = 0; cut < whole.size(); cut++) {
            RtObjectStream *in = riObjSubStreamCreate(whole.data(), cut, nullptr, 0);
            RtShader *back = nullptr;
            EXPECT_TRUE(RI_STATUS_FAILED(RiDataObjectRead(type, &back, in))) << type << " " << cut;
            EXPECT_EQ(back, nullptr) << type << " " << cut;
            riObjSubStreamRelease(in, 0, nullptr);
        }
    }
    RiShaderDestroy(s);
}

TEST_F(ShaderValues, ObjectStreamAllDefaultsWritesNoArguments) {
    RtShader *s = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "wood");
    Memory m;
    ASSERT_EQ(RiDataObjectWrite(30, s, m.out), 0u);
    // The name is followed directly by a count of zero, as no argument differs from its default.
    EXPECT_EQ(wordAfter(m.bytes(), "wood"), 0);
    RtShader *back = nullptr;
    ASSERT_EQ(RiDataObjectRead(30, &back, m.reader()), 0u);
    ASSERT_NE(back, nullptr);
    RiShaderDestroy(back);
    RiShaderDestroy(s);
}

TEST_F(ShaderValues, NullShaderRoundTrips) {
    Memory m;
    ASSERT_EQ(RiDataObjectWrite(30, nullptr, m.out), 0u);
    RtShader *back = reinterpret_cast<RtShader *>(&m); // overwritten
    ASSERT_EQ(RiDataObjectRead(30, &back, m.reader()), 0u);
    EXPECT_EQ(back, nullptr);
}

TEST_F(ShaderValues, FloatNextToARangeEndReadsBackAsTheEnd) {
    struct Case {
        double stored, expected;
    } cases[] = {{0.9999999, 1.0}, {0.0000001, 0.0}, {0.999, 0.999}, {0.5, 0.5}};
    for (const Case &c : cases) {
        RtShader *s = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "wood");
        RtData kd = makeDouble(c.stored);
        kd.type = RI_TYPE_FLOAT;
        ASSERT_EQ(RiShaderSetArg(s, "kd", &kd), 0u);
        Memory m;
        ASSERT_EQ(RiDataObjectWrite(30, s, m.out), 0u);
        RtShader *back = nullptr;
        ASSERT_EQ(RiDataObjectRead(30, &back, m.reader()), 0u);
        RtData v{};
        ASSERT_EQ(RiShaderGetArg(back, "kd", &v), 0u);
        EXPECT_EQ(v.u.d, c.expected) << c.stored;
        RiShaderDestroy(back);
        RiShaderDestroy(s);
    }
}

TEST_F(ShaderValues, OldObjectFileVersionGetsThePlainColourShader) {
    // "plain" exists in the oldest version; "future" only in a newer one.
    ASSERT_EQ(RiShaderPrototypeCommit(createShader(RI_SHADER_CLASS_COLOUR, "plain",
                                                   {arg("colour", makeColour(1, 1, 1), 0, RI_SHADER_PARAM_OWNED,
                                                        0x05060300u)},
                                                   {}, {0x05060300u, 0x07040300u})),
              0u);
    ASSERT_EQ(RiShaderPrototypeCommit(createShader(RI_SHADER_CLASS_COLOUR, "future",
                                                   {arg("glow", makeDouble(0), 0, RI_SHADER_PARAM_OWNED, 0x08000000u)},
                                                   {}, {0x08000000u})),
              0u);
    RtShader *s = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "future");
    ASSERT_NE(s, nullptr);
    Memory m;
    // The file is written for 7.4.3, while "future" begins at 0x08000000 and so has no version
    // that fits. The writer puts "plain" in its place.
    m.out->fileVersion = 0x07040300u;
    ASSERT_EQ(RiDataObjectWrite(30, s, m.out), 0u);
    // The substitute is recorded with the older of its two versions, 0x05060300, and without
    // arguments, since it stands at its defaults.
    EXPECT_EQ(wordBefore(m.bytes(), "plain", 12), 0x05060300);
    EXPECT_EQ(wordAfter(m.bytes(), "plain"), 0);
    RtShader *back = nullptr;
    ASSERT_EQ(RiDataObjectRead(30, &back, m.reader()), 0u);
    const char *name = nullptr;
    ASSERT_EQ(RiShaderEnquire(back, nullptr, &name, nullptr, nullptr), 0u);
    EXPECT_STREQ(name, "plain");
    RiShaderDestroy(back);
    RiShaderDestroy(s);
}

TEST_F(ShaderValues, SharedShaderStaysShared) {
    RtShader *s = sample();
    Memory m;
    ASSERT_EQ(RiDataObjectWrite(30 | RI_DOT_BY_REFERENCE, &s, m.out), 0u);
    ASSERT_EQ(RiDataObjectWrite(30 | RI_DOT_BY_REFERENCE, &s, m.out), 0u);
    // Both reads go through this one stream. The second record can only be resolved to the shader
    // that the first one made if the reader remembers it.
    RtObjectStream *in = m.reader();
    RtShader *a = nullptr, *b = nullptr;
    ASSERT_EQ(RiDataObjectRead(30 | RI_DOT_BY_REFERENCE, &a, in), 0u);
    ASSERT_EQ(RiDataObjectRead(30 | RI_DOT_BY_REFERENCE, &b, in), 0u);
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    expectSample(a);
    // One reference for each referrer.
    EXPECT_EQ(RiShaderDecrementReferenceCount(a), 1u);
    RiShaderDestroy(a);
    RiShaderDestroy(s);
}

TEST_F(ShaderValues, ShaderListRoundTrips) {
    RtShader *one = sample();
    RtShader *two = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "wood");
    // The list is sample, null, default shader. The null entry is not kept, so the three entries
    // written come back as two.
    RtGenericReference *list = RiGenericReferenceAppend(RiGenericReferenceCreate(one), RiGenericReferenceCreate(nullptr));
    list = RiGenericReferenceAppend(list, RiGenericReferenceCreate(two));
    Memory m;
    ASSERT_EQ(RiDataObjectWrite(34, &list, m.out), 0u);
    RtGenericReference *back = nullptr;
    ASSERT_EQ(RiDataObjectRead(34, &back, m.reader()), 0u);
    ASSERT_NE(back, nullptr);
    std::vector<RtShader *> got;
    // The list is a ring and its pointer is the last node, so the walk starts at the node after it
    // and ends when it comes round to that node again. This gives the shaders in the order in
    // which they were appended.
    RtGenericReference *p = back->next;
    do {
        got.push_back(static_cast<RtShader *>(p->datum));
        p = p->next;
    } while (p != back->next);
    ASSERT_EQ(got.size(), 2u);
    expectSample(got[0]);
    for (RtShader *s : got) RiShaderDestroy(s);
    // Given no function for the data, the call leaves the shaders alone; they are destroyed
    // separately.
    RiGenericReferenceDestroy(back, nullptr);
    RiGenericReferenceDestroy(list, nullptr);
    RiShaderDestroy(one);
    RiShaderDestroy(two);

    Memory empty;
    RtGenericReference *none = nullptr;
    ASSERT_EQ(RiDataObjectWrite(34, &none, empty.out), 0u);
    // Starts from a pointer that is not null, so the null below can only come from the read.
    back = reinterpret_cast<RtGenericReference *>(&empty);
    ASSERT_EQ(RiDataObjectRead(34, &back, empty.reader()), 0u);
    EXPECT_EQ(back, nullptr);
}

// A shader record of a list that fails after its body was read (its length
// word promises more than the stream holds) fails the list without leaving
// the shader behind; the list reads whole again once the word is right. Read
// many times, as a reader of many streams would: each failed read must give
// back everything it made (the leak checker sees it once the kernel stops).
TEST_F(ShaderValues, ShaderListWithAFailingShaderRecordKeepsNothing) {
    defineUnknown();
    ASSERT_EQ(keepUnknown(true), 0u);
    RtShader *one = sample();
    RtGenericReference *list = RiGenericReferenceCreate(one);
    Memory m;
    ASSERT_EQ(RiDataObjectWrite(34, &list, m.out), 0u);
    std::vector<unsigned char> bytes = m.bytes();
    std::string text(bytes.begin(), bytes.end());
    size_t name = text.find(std::string("wood") + '\0');
    ASSERT_NE(name, std::string::npos);
    ASSERT_GE(name, 16u);
    const size_t lengthAt = name - 16; // the shader record's length word
    const RtNat32 length = be32(&bytes[lengthAt]);
    // The 8 bytes taken off are the length word itself and the checksum, four each. With 100 bytes
    // in all and the word at 12, the length is 80.
    ASSERT_EQ(length, bytes.size() - lengthAt - 8); // the record's checksum follows
    // An extra of 0 is the control: it rewrites the word with its own value and must read well,
    // which shows that the failures of the other two come from the length alone.
    for (RtNat32 extra : {0u, 4u, 64u}) {
        std::vector<unsigned char> b = bytes;
        const RtNat32 word = length + extra;
        // Stores the word with its highest byte first. A word of 144 becomes the bytes 0, 0, 0 and
        // 144.
        for (int i = 0; i < 4; i++) b[lengthAt + (size_t)i] = (unsigned char)(word >> (24 - 8 * i));
        for (int round = 0; round < (extra ? 300 : 1); round++) {
            RtObjectStream *in = riObjSubStreamCreate(b.data(), b.size(), nullptr, 0);
            RtGenericReference *back = nullptr;
            RtStatus st = RiDataObjectRead(34, &back, in);
            // Released before the checks, because a failing ASSERT leaves the test at once and
            // would leave the stream behind.
            riObjSubStreamRelease(in, 0, nullptr);
            if (extra) {
                ASSERT_TRUE(RI_STATUS_FAILED(st)) << extra;
                ASSERT_EQ(back, nullptr);
                continue;
            }
            ASSERT_EQ(st, 0u);
            ASSERT_NE(back, nullptr);
            expectSample(static_cast<RtShader *>(back->next->datum));
            // The shaders in this list were made by the read, so a function is passed that
            // destroys each with its node. The written list below passes null instead, as its
            // shader is released by the test.
            RiGenericReferenceDestroy(back, [](void *d) { RiShaderDestroy(static_cast<RtShader *>(d)); });
        }
    }
    RiGenericReferenceDestroy(list, nullptr);
    RiShaderDestroy(one);
}

TEST_F(ShaderValues, KeepUnknownControlNeedsTheUnknownPrototype) {
    EXPECT_EQ(keepUnknown(true), 0x100u);
    defineUnknown();
    EXPECT_EQ(keepUnknown(true), 0u);
    RtData d{};
    ASSERT_EQ(RiControlGet(RI_CONTROL_OBJ_KEEP_UNKNOWN, &d), 0u);
    EXPECT_EQ(d.u.n32, 1u);
    EXPECT_EQ(keepUnknown(false), 0u);
}

// The seeds from the latest call of the hook. The hook must copy them, as the test uses them only
// after the file has been closed.
RtNat32 g_seeds[256];
RtStatus captureSeeds(RtNat32, RtNat32 *seeds) {
    memcpy(g_seeds, seeds, sizeof g_seeds);
    return 0;
}

// A placeholder's record is made for the arguments actually read: a file
// stream (whose length is not known) stating a huge argument count fails at
// the end of its data instead of asking for room for every argument stated.
TEST_F(ShaderValues, UnknownShaderOfAFileStreamWithAHugeArgumentCountFails) {
    defineUnknown();
    RtShaderPrototype *ghost = defineShader(RI_SHADER_CLASS_COLOUR, "ghost",
                                            {arg("haze", makeDouble(0.5)), arg("label", makeString("a"))});
    ASSERT_NE(ghost, nullptr);
    RtShader *s = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "ghost");
    RtData haze = makeDouble(0.75), label = makeString("mist");
    haze.type = RI_TYPE_FLOAT;
    ASSERT_EQ(RiShaderSetArg(s, "haze", &haze), 0u);
    ASSERT_EQ(RiShaderSetArg(s, "label", &label), 0u);
    using OpenFunc = RtStatus (*)(void *, RtNat32);
    using CloseFunc = RtStatus (*)(void *);
    using RecordFunc = RtStatus (*)(void *, RtObjectRecord *);
    // The file functions are fetched by number and come back without their real type, so each is
    // cast to the signature it is called with. A null answer has to stop the test before the first
    // call.
    auto open = (OpenFunc)RiCallBackGet(0x70041Du);
    auto close = (CloseFunc)RiCallBackGet(0x70041Cu);
    auto write = (RecordFunc)RiCallBackGet(0x700007u);
    auto read = (RecordFunc)RiCallBackGet(0x700008u);
    ASSERT_TRUE(open && close && write && read);
    // The hook has to be in place before the file is opened for writing, or the seeds that this
    // file's byte permutation is built from would be missed.
    ASSERT_EQ(RiCallBackSet(RI_CALLBACK_OBJ_SEED_HOOK, (RtFunc)captureSeeds), 0u);
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(open(f, RI_OBJECT_OPEN_WRITE), 0u);
    RtObjectRecord r;
    memset(&r, 0, sizeof r);
    r.type = 30;
    r.value.ptr = s;
    EXPECT_EQ(write(f, &r), 0u);
    EXPECT_EQ(close(f), 0u);
    RiShaderDestroy(s);
    // The shader is destroyed before its prototype is taken away. From here on the name "ghost" in
    // the file belongs to no registered prototype.
    ASSERT_EQ(RiShaderPrototypeUnregister(ghost), 0u);
    EXPECT_EQ(RiShaderPrototypeDestroyInstance(ghost), 0u);
    fflush(f);
    rewind(f);
    std::vector<unsigned char> bytes;
    for (int c; (c = fgetc(f)) != EOF;) bytes.push_back((unsigned char)c);
    fclose(f);
    // The argument count after the name, in the permuted bytes after the header.
    unsigned char writeTable[256], readTable[256];
    // Rebuilds from the captured seeds the two tables of this file: writeTable turns plain bytes
    // into file bytes, and readTable turns them back.
    riObjBuildTables(g_seeds, writeTable, readTable);
    const size_t header = 1040;
    ASSERT_GT(bytes.size(), header);
    std::vector<unsigned char> plain(bytes.begin() + header, bytes.end());
    // Undoes the permutation in a copy, so that the name can be searched for; bytes itself keeps
    // the form that the file has.
    for (unsigned char &b : plain) b = readTable[b];
    ASSERT_EQ(wordAfter(plain, "ghost"), 2);
    // The 6 steps over the five letters of "ghost" and its zero, which gives the position of the
    // count within the part after the header.
    const size_t at = std::string(plain.begin(), plain.end()).find(std::string("ghost") + '\0') + 6;
    // States 4294967280 arguments where the file holds two. The bytes go through writeTable
    // because the reader will undo the permutation before it sees them.
    const unsigned char huge[4] = {0xFF, 0xFF, 0xFF, 0xF0};
    for (int i = 0; i < 4; i++) bytes[header + at + i] = writeTable[huge[i]];

    // Must be on, or the read would be refused for the unknown prototype alone and not get as far
    // as the arguments.
    ASSERT_EQ(keepUnknown(true), 0u);
    FILE *g = tmpfile();
    ASSERT_NE(g, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), g);
    fflush(g);
    rewind(g);
    ASSERT_EQ(open(g, RI_OBJECT_OPEN_READ), 0u);
    memset(&r, 0, sizeof r);
    EXPECT_TRUE(RI_STATUS_FAILED(read(g, &r)));
    EXPECT_EQ(r.value.ptr, nullptr);
    close(g);
    fclose(g);
    // The hook table belongs to the process, so the function is taken out again before other code
    // opens a stream.
    RiCallBackSet(RI_CALLBACK_OBJ_SEED_HOOK, nullptr);
}

TEST_F(ShaderValues, UnknownPrototypeSurvivesAnObjectStream) {
    defineUnknown();
    RtShaderPrototype *ghost = defineShader(RI_SHADER_CLASS_COLOUR, "ghost",
                                            {arg("haze", makeDouble(0.5)), arg("label", makeString("a"))});
    ASSERT_NE(ghost, nullptr);
    RtShader *s = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "ghost");
    RtData haze = makeDouble(0.75), label = makeString("mist");
    haze.type = RI_TYPE_FLOAT;
    ASSERT_EQ(RiShaderSetArg(s, "haze", &haze), 0u);
    ASSERT_EQ(RiShaderSetArg(s, "label", &label), 0u);
    Memory m;
    ASSERT_EQ(RiDataObjectWrite(30, s, m.out), 0u);
    // Copied while "ghost" is still registered, as the reference for what the placeholder must
    // write later.
    std::vector<unsigned char> original = m.bytes();
    RiShaderDestroy(s);
    ASSERT_EQ(RiShaderPrototypeUnregister(ghost), 0u);
    EXPECT_EQ(RiShaderPrototypeDestroyInstance(ghost), 0u);

    // Without the control the shader's read answers 0x20000002 (the record's
    // read reports its failure as 2).
    RtShader *back = nullptr;
    RtObjectStream *in = m.reader();
    unsigned char head[8];
    // The read function of a type expects the stream at the body, so tag and length are consumed
    // by hand before it is called directly. Byte 3 is the low byte of the big-endian tag.
    ASSERT_EQ(RiDataObjectReadBytes(head, 8, in), 0u); // tag and length
    EXPECT_EQ(head[3], 30u);
    auto getFunc = (RtObjectGetFuncFunc)RiCallBackGet(0x700410u);
    ASSERT_NE(getFunc, nullptr);
    auto read = (RtObjectReadFunc)getFunc(30, RI_OBJECT_FUNC_READ);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read(&back, in), 0x20000002u);
    EXPECT_EQ(back, nullptr);
    EXPECT_EQ(RiDataObjectRead(30, &back, m.reader()), 2u);
    EXPECT_EQ(back, nullptr);

    // From here the same bytes are read again with the control on; nothing but the control has
    // changed since the refusal above.
    ASSERT_EQ(keepUnknown(true), 0u);
    ASSERT_EQ(RiDataObjectRead(30, &back, m.reader()), 0u);
    ASSERT_NE(back, nullptr);
    RtShaderClass code = 0;
    RtVersion version = 0;
    const char *name = nullptr;
    RtNat32 count = 0;
    ASSERT_EQ(RiShaderGetUnknownData(back, &code, &version, &name, &count, nullptr), 0u);
    EXPECT_EQ(code, RI_SHADER_CLASS_COLOUR);
    EXPECT_EQ(version, 0x07040300u);
    EXPECT_STREQ(name, "ghost");
    EXPECT_EQ(count, 2u);
    Memory again;
    ASSERT_EQ(RiDataObjectWrite(30, back, again.out), 0u);
    // The whole record is compared, so version, name, argument order and values must come out just
    // as the real prototype wrote them.
    EXPECT_EQ(again.bytes(), original);
    RiShaderDestroy(back);
}

// ---- Archives ------------------------------------------------------------------------------------

class ShaderArchives : public ShaderValues, public testing::WithParamInterface<RtInt32> {};

TEST_P(ShaderArchives, NonDefaultArgumentsRoundTrip) {
    // The parameter picks the archive form, 0 for binary and 1 for text, and goes unchanged to the
    // writer and the reader.
    const RtInt32 text = GetParam();
    RtShader *s = sample();
    // Starts as a failure, so the check below cannot pass unless writePair really stores its
    // status.
    RtStatus st = 1;
    std::vector<RtNat8> bytes = writePair(TAG_SHADER, s, text, &st);
    ASSERT_EQ(st, 0u);
    if (text) checkWithXmllint(bytes);
    RtArchivePair back{};
    ASSERT_EQ(readPair(bytes, text, &back), 0u);
    EXPECT_EQ(back.type, TAG_SHADER);
    expectSample(static_cast<RtShader *>(back.value));
    RiShaderDestroy(static_cast<RtShader *>(back.value));
    RiShaderDestroy(s);
}

TEST_P(ShaderArchives, AllDefaultsWriteNoArgElements) {
    const RtInt32 text = GetParam();
    RtShader *s = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "wood");
    RtStatus st = 1;
    std::vector<RtNat8> bytes = writePair(TAG_SHADER, s, text, &st);
    ASSERT_EQ(st, 0u);
    if (text) {
        checkWithXmllint(bytes);
        std::string xml(bytes.begin(), bytes.end());
        EXPECT_EQ(xml.find("<Arg"), std::string::npos) << xml;
        EXPECT_NE(xml.find("wood"), std::string::npos) << xml;
    }
    RtShader *one = sample();
    std::vector<RtNat8> more = writePair(TAG_SHADER, one, text, &st);
    // The binary form has no element names to search for, so the size is compared instead: a
    // shader at its defaults must take less room than one with three arguments set.
    EXPECT_LT(bytes.size(), more.size());
    RtArchivePair back{};
    ASSERT_EQ(readPair(bytes, text, &back), 0u);
    ASSERT_NE(back.value, nullptr);
    RiShaderDestroy(static_cast<RtShader *>(back.value));
    RiShaderDestroy(one);
    RiShaderDestroy(s);
}

TEST_P(ShaderArchives, UnknownPrototypeIsWrittenBackUnchanged) {
    const RtInt32 text = GetParam();
    defineUnknown();
    RtShaderPrototype *ghost = defineShader(RI_SHADER_CLASS_COLOUR, "ghost",
                                            {arg("haze", makeDouble(0.5)), arg("label", makeString("a"))});
    ASSERT_NE(ghost, nullptr);
    RtShader *s = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "ghost");
    RtData haze = makeDouble(0.75), label = makeString("mist");
    haze.type = RI_TYPE_FLOAT;
    ASSERT_EQ(RiShaderSetArg(s, "haze", &haze), 0u);
    ASSERT_EQ(RiShaderSetArg(s, "label", &label), 0u);
    RtStatus st = 1;
    std::vector<RtNat8> original = writePair(TAG_SHADER, s, text, &st);
    ASSERT_EQ(st, 0u);
    RiShaderDestroy(s);
    // Once the prototype is gone the reader cannot interpret "ghost" and has to keep what the
    // element says. The name and count are asked of that kept record, and the second archive is
    // written from it.
    ASSERT_EQ(RiShaderPrototypeUnregister(ghost), 0u);
    EXPECT_EQ(RiShaderPrototypeDestroyInstance(ghost), 0u);

    RtArchivePair back{};
    ASSERT_EQ(readPair(original, text, &back), 0u);
    ASSERT_NE(back.value, nullptr);
    auto *kept = static_cast<RtShader *>(back.value);
    const char *name = nullptr;
    RtNat32 count = 0;
    ASSERT_EQ(RiShaderGetUnknownData(kept, nullptr, nullptr, &name, &count, nullptr), 0u);
    EXPECT_STREQ(name, "ghost");
    EXPECT_EQ(count, 2u);
    std::vector<RtNat8> again = writePair(TAG_SHADER, kept, text, &st);
    ASSERT_EQ(st, 0u);
    if (text) checkWithXmllint(again);
    EXPECT_EQ(again, original) << std::string(again.begin(), again.end());
    RiShaderDestroy(kept);
}

TEST_P(ShaderArchives, TimeDateRoundTripsAndNeedsEveryField) {
    const RtInt32 text = GetParam();
    RtTimeDate *t = RiTimeDateCreate();
    // A leap day and a zone west of zero, so that a reader which mishandles 29 February or drops
    // the sign is caught.
    ASSERT_EQ(RiTimeDateSetDate(t, 2024, 2, 29), 0u);
    ASSERT_EQ(RiTimeDateSetTime(t, 13, 45, 7, -5), 0u);
    RtStatus st = 1;
    std::vector<RtNat8> bytes = writePair(TAG_TIME_DATE, t, text, &st);
    ASSERT_EQ(st, 0u);
    if (text) checkWithXmllint(bytes);
    RtArchivePair back{};
    ASSERT_EQ(readPair(bytes, text, &back), 0u);
    auto *r = static_cast<RtTimeDate *>(back.value);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(0, std::memcmp(r, t, sizeof *t));
    RiTimeDateDestroy(r);
    RiTimeDateDestroy(t);
    if (text) {
        std::string xml(bytes.begin(), bytes.end());
        size_t tz = xml.find(" tz=");
        ASSERT_NE(tz, std::string::npos) << xml;
        // The inner search finds the opening quote and the outer one the closing quote. An
        // attribute written as tz="-5" is then erased with its leading space, 8 characters in all,
        // and the rest of the element stays well formed.
        size_t end = xml.find('"', xml.find('"', tz) + 1);
        xml.erase(tz, end + 1 - tz);
        RtArchivePair none{};
        EXPECT_TRUE(RI_STATUS_FAILED(readPair(std::vector<RtNat8>(xml.begin(), xml.end()), 1, &none)));
        EXPECT_EQ(none.value, nullptr);
    }
}

// A sky type is an element of its own with its four values, and reads back
// as a sky type of the classic shaders; without one of the values it is
// refused.
TEST_P(ShaderArchives, SkyTypeRoundTripsAndNeedsEveryValue) {
    const RtInt32 text = GetParam();
    RtSkyType *sky = RiSkyTypeCreate();
    ASSERT_NE(sky, nullptr);
    const struct {
        RtInt32 code;
        const char *name;
        double value;
    } values[] = {{1, "cloudiness", 0.75}, {2, "aod", 0.5}, {3, "alpha", 1.25}, {4, "pressure", 990}};
    // The four values differ from each other, so a reader that mixes up two attributes fails the
    // comparison.
    for (const auto &v : values) {
        RtData d{};
        d.type = RI_TYPE_FLOAT;
        d.u.d = v.value;
        ASSERT_EQ(RiSkyTypeSetArg(sky, v.code, &d), 0u) << v.name;
    }
    RtStatus st = 1;
    std::vector<RtNat8> bytes = writePair(TAG_SKY_TYPE, sky, text, &st);
    ASSERT_EQ(st, 0u);
    RiSkyTypeDestroy(sky);
    if (text) checkWithXmllint(bytes);
    RtArchivePair back{};
    ASSERT_EQ(readPair(bytes, text, &back), 0u);
    EXPECT_EQ(back.type, TAG_SKY_TYPE);
    auto *r = static_cast<RtSkyType *>(back.value);
    ASSERT_NE(r, nullptr);
    for (const auto &v : values) {
        RtData d{};
        ASSERT_EQ(RiSkyTypeGetArg(r, v.code, &d), 0u) << v.name;
        EXPECT_DOUBLE_EQ(d.u.d, v.value) << v.name;
    }
    RiSkyTypeDestroy(r);
    if (text) {
        std::string xml(bytes.begin(), bytes.end());
        ASSERT_NE(xml.find("<SkyType"), std::string::npos) << xml;
        // Takes out the one attribute with its space and quotes; the other three stay, so the
        // refusal can only be due to the missing value.
        size_t at = xml.find(" aod=");
        ASSERT_NE(at, std::string::npos) << xml;
        size_t end = xml.find('"', xml.find('"', at) + 1);
        xml.erase(at, end + 1 - at);
        RtArchivePair none{};
        EXPECT_TRUE(RI_STATUS_FAILED(readPair(std::vector<RtNat8>(xml.begin(), xml.end()), 1, &none)));
        EXPECT_EQ(none.value, nullptr);
    }
}

// An emission set is an element of its own with its angles, intensities and
// flag word, and reads back as a set of the photometry module, not yet
// prepared for look-up; without one of its arrays, or with intensities that
// do not fill its table, it is refused.
TEST_P(ShaderArchives, EmissionSetRoundTripsAndNeedsEveryArray) {
    const RtInt32 text = GetParam();
    const struct {
        std::vector<double> thetas, phis; // no theta angle: one plane
        RtNat32 flags;
    } cases[] = {{{0, 90, 180}, {0, 45, 90, 135}, RI_EMISSION_TYPE_C | RI_EMISSION_PREPROCESSED},
                 {{}, {0, 22.5, 45}, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.thetas.size());
        const RtNat32 planes = c.thetas.empty() ? 1 : (RtNat32)c.thetas.size();
        std::vector<double> values(planes * c.phis.size());
        // Each entry gets a value of its own, so that swapped or shifted entries show. The first
        // case has 3 planes by 4 angles, so 12 values from 100.5 to 103.25; the second has 3,
        // ending at 101.
        for (size_t i = 0; i < values.size(); ++i) values[i] = 100.5 + 0.25 * (double)i;
        RtEmissionSet *set = RiEmissionSetCreate(planes, c.thetas.empty() ? nullptr : c.thetas.data(),
                                                 (RtNat32)c.phis.size(), c.phis.data(), values.data(),
                                                 c.flags & ~RI_EMISSION_PREPROCESSED);
        ASSERT_NE(set, nullptr);
        // The prepared mark is kept from the create call and put into the field afterwards. The
        // written set thus carries the mark, and the test below can see that the reader does not
        // pass it on.
        set->flags = c.flags;
        RtStatus st = 1;
        std::vector<RtNat8> bytes = writePair(TAG_EMISSION_SET, set, text, &st);
        ASSERT_EQ(st, 0u);
        RiEmissionSetDestroy(set);
        if (text) checkWithXmllint(bytes);
        RtArchivePair back{};
        ASSERT_EQ(readPair(bytes, text, &back), 0u);
        EXPECT_EQ(back.type, TAG_EMISSION_SET);
        auto *r = static_cast<RtEmissionSet *>(back.value);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->horizontalCount, planes);
        // A single plane was created without horizontal angles, so there is no list to compare.
        if (planes > 1) {
            EXPECT_EQ(std::vector<double>(r->horizontalAngles, r->horizontalAngles + planes), c.thetas);
        }
        EXPECT_EQ(std::vector<double>(r->verticalAngles, r->verticalAngles + r->verticalCount), c.phis);
        EXPECT_EQ(std::vector<double>(r->values, r->values + r->valueCount), values);
        EXPECT_EQ(r->flags, c.flags & ~RI_EMISSION_PREPROCESSED);
        RiEmissionSetDestroy(r);
        if (!text) continue;
        const std::string xml(bytes.begin(), bytes.end());
        ASSERT_NE(xml.find("<EmissionSet"), std::string::npos) << xml;
        // The flag word is written only when it is not zero, as in the first case; in the second
        // the attribute is absent.
        EXPECT_EQ(xml.find(" extras=") != std::string::npos, c.flags != 0) << xml;
        // Without the intensities, and with too few of them.
        const size_t at = xml.find(" values=\"");
        ASSERT_NE(at, std::string::npos) << xml;
        // The 9 is the length of the search text up to and including the opening quote, so this
        // search finds the closing one.
        const size_t end = xml.find('"', at + 9);
        // The empty text removes the attribute altogether. The other leaves two intensities for a
        // table that needs 12 in the first case and 3 in the second.
        for (const std::string &instead : {std::string(), std::string(" values=\"1 2\"")}) {
            std::string bad = xml;
            bad.replace(at, end + 1 - at, instead);
            RtArchivePair none{};
            EXPECT_TRUE(RI_STATUS_FAILED(readPair(std::vector<RtNat8>(bad.begin(), bad.end()), 1, &none))) << bad;
            EXPECT_EQ(none.value, nullptr);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothForms, ShaderArchives, testing::Values(0, 1),
                         [](const testing::TestParamInfo<RtInt32> &i) { return i.param ? "Text" : "Binary"; });

} // namespace

namespace {

// Frees of instances of the prototype "counted" (its instance-free entry).
int countedFrees = 0;
// Installed as entry 6, the same slot that freeUnknown() uses. The tests set the counter to zero
// themselves before each part they measure.
RtStatus countFree(void *) {
    ++countedFrees;
    return 0;
}

// A "Shader" element inside an "Arg" element of another shader: a shader the
// argument refuses (no name, no such argument, an argument of another type)
// stays the reader's, which destroys it; a placeholder keeps a reference of
// its own and releases it with itself; a read cut short destroys what it
// made. Each inner shader is freed exactly once.
TEST_F(ShaderValues, ShaderInsideAnArgumentIsFreedOnce) {
    defineUnknown();
    RtStatus made = createShader(RI_SHADER_CLASS_COLOUR, "counted", {arg("kd", makeFloat(0.5))});
    RtData f = makeFunc((RtFunc)countFree);
    EXPECT_EQ(RiShaderSetEntry(6, &f), 0u);
    ASSERT_EQ(RiShaderPrototypeCommit(made), 0u);
    // The archive writes its numbers in decimal: 117703424 is 0x07040300 and 327681 is 0x50001.
    const std::string head = "<?xml version='1.0'?>\n<Shader version=\"117703424\" class=\"327681\" type_name=\"";
    const std::string inner = "<Shader version=\"117703424\" class=\"327681\" type_name=\"counted\">"
                              "<Arg name=\"kd\" value=\"0.25\"></Arg></Shader>";
    // The flag closed says whether the outer elements get their end tags, and kept whether the
    // inner shader should live on in what is read. For "wood" the cases are an argument without a
    // name, one that it does not have, and kd, which is a float; the prototype "ghost" is not
    // registered here, so it becomes a placeholder that takes any named argument.
    const struct {
        const char *outer, *arg;
        bool closed, kept;
    } cases[] = {
        {"wood", "<Arg>", true, false},               {"wood", "<Arg name=\"nosuch\">", true, false},
        {"wood", "<Arg name=\"kd\">", true, false},   {"wood", "<Arg>", false, false},
        {"ghost", "<Arg name=\"base\">", true, true}, {"ghost", "<Arg name=\"base\">", false, false},
    };
    for (const auto &c : cases) {
        std::string xml = head + c.outer + "\">" + c.arg + inner;
        if (c.closed) xml += "</Arg></Shader>";
        SCOPED_TRACE(xml);
        countedFrees = 0;
        RtArchivePair back{};
        // The status is not checked, as the cases differ in it; what counts is how often the inner
        // shader is freed.
        readPair(std::vector<RtNat8>(xml.begin(), xml.end()), 1, &back);
        if (c.kept) {
            // The placeholder holds the inner shader and writes it back.
            ASSERT_NE(back.value, nullptr);
            RtData held{};
            ASSERT_EQ(RiShaderUnknownGetValue(static_cast<RtShader *>(back.value), "base", &held), 0u);
            EXPECT_EQ(held.type, (RtType)RI_TYPE_SHADER);
            EXPECT_NE(held.u.ptr, nullptr);
            EXPECT_EQ(countedFrees, 0);
            RtStatus st = 1;
            std::vector<RtNat8> again = writePair(TAG_SHADER, back.value, 1, &st);
            EXPECT_EQ(st, 0u);
            EXPECT_NE(std::string(again.begin(), again.end()).find("counted"), std::string::npos);
        }
        // Whatever the read delivered is released here. In the kept case this takes the count from
        // 0 to 1; where the inner shader was refused, the reader has already freed it and the
        // release must not add a second time.
        if (back.value) {
            RtArchiveValue v{back.type, back.value, 0, 0, 0, 0};
            RiSMAValueRelease(&v);
        }
        // A count of 0 would be a leaked shader and 2 a double release.
        EXPECT_EQ(countedFrees, 1);
    }
}

// A shader read into a shader-typed argument (an archive's "Arg" element, an
// object stream's argument) goes with the shader it was read in: it lives while
// that shader or a copy of it does and is freed once, with the last of them. A
// shader that an API caller sets as an argument stays the caller's.
TEST_F(ShaderValues, ShaderReadIntoAShaderArgumentGoesWithItsHolder) {
    RtStatus made = createShader(RI_SHADER_CLASS_COLOUR, "counted", {arg("kd", makeFloat(0.5))});
    RtData f = makeFunc((RtFunc)countFree);
    EXPECT_EQ(RiShaderSetEntry(6, &f), 0u);
    ASSERT_EQ(RiShaderPrototypeCommit(made), 0u);
    // A shader value without a shader, used both as the default of "inner" and as the template for
    // the value set below.
    RtData none{};
    none.type = RI_TYPE_SHADER;
    ASSERT_NE(defineShader(RI_SHADER_CLASS_COLOUR, "holder", {arg("inner", none), arg("kd", makeFloat(0.5))}),
              nullptr);

    // Through the API: the outer shader's release leaves the caller's shader.
    RtShader *outer = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "holder");
    RtShader *inner = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "counted");
    ASSERT_NE(outer, nullptr);
    ASSERT_NE(inner, nullptr);
    RtData value = none;
    value.u.ptr = inner;
    ASSERT_EQ(RiShaderSetArg(outer, "inner", &value), 0u);
    countedFrees = 0;
    // Shader arguments are written with the shader they hold.
    RtData options = makeNat32(1);
    options.type = RI_TYPE_BITFIELD;
    ASSERT_EQ(RiControlSet(RI_CONTROL_OBJ_SHADER_OPTIONS, &options), 0u);
    // The stream keeps its own bytes, so it can still be read in the loop below, after outer and
    // inner have been destroyed.
    Memory m;
    ASSERT_EQ(RiDataObjectWrite(30, outer, m.out), 0u);
    EXPECT_EQ(RiShaderDestroy(outer), 0u);
    EXPECT_EQ(countedFrees, 0);
    // The caller still owns inner and releases it; only now does its free entry run.
    EXPECT_EQ(RiShaderDestroy(inner), 0u);
    EXPECT_EQ(countedFrees, 1);

    const std::string xml = "<?xml version='1.0'?>\n<Shader version=\"117703424\" class=\"327681\" "
                            "type_name=\"holder\"><Arg name=\"inner\"><Shader version=\"117703424\" "
                            "class=\"327681\" type_name=\"counted\"><Arg name=\"kd\" value=\"0.25\"></Arg>"
                            "</Shader></Arg></Shader>";
    // Both ways of reading give a holder with an inner shader of its own, and from there the same
    // checks apply to each.
    for (const char *form : {"archive", "object stream"}) {
        SCOPED_TRACE(form);
        countedFrees = 0;
        RtShader *back = nullptr;
        if (std::strcmp(form, "archive") == 0) {
            RtArchivePair pair{};
            ASSERT_EQ(readPair(std::vector<RtNat8>(xml.begin(), xml.end()), 1, &pair), 0u);
            back = static_cast<RtShader *>(pair.value);
        } else {
            ASSERT_EQ(RiDataObjectRead(30, &back, m.reader()), 0u);
        }
        ASSERT_NE(back, nullptr);
        RtData held{};
        ASSERT_EQ(RiShaderGetArg(back, "inner", &held), 0u);
        ASSERT_EQ(held.type, (RtType)RI_TYPE_SHADER);
        ASSERT_NE(held.u.ptr, nullptr);
        // The copy shares the inner shader instead of duplicating it: the pointer compared below
        // is the same. Destroying the first holder must therefore leave the count at 0.
        RtShader *copy = RiShaderCopy(back);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(RiShaderDestroy(back), 0u);
        EXPECT_EQ(countedFrees, 0);
        RtData kept{};
        ASSERT_EQ(RiShaderGetArg(copy, "inner", &kept), 0u);
        EXPECT_EQ(kept.u.ptr, held.u.ptr);
        RtData kd{};
        // Reading an argument through the shared pointer makes sure that the inner shader is still
        // usable after its first holder has gone.
        EXPECT_EQ(RiShaderGetArg(static_cast<RtShader *>(kept.u.ptr), "kd", &kd), 0u);
        // The last holder goes, and the inner shader is freed with it. The test does not destroy
        // the inner shader itself, which would release it twice.
        EXPECT_EQ(RiShaderDestroy(copy), 0u);
        EXPECT_EQ(countedFrees, 1);
    }
}

// A "Shader" element of a registered prototype whose version is newer than
// this system reads becomes a placeholder, written back with that version.
TEST_F(ShaderValues, NewerArchivedVersionOfARegisteredPrototypeIsKept) {
    defineUnknown();
    RtShader *s = sample();
    RtStatus st = 1;
    std::vector<RtNat8> bytes = writePair(TAG_SHADER, s, 1, &st);
    ASSERT_EQ(st, 0u);
    RiShaderDestroy(s);
    std::string xml(bytes.begin(), bytes.end());
    const std::string now = "version=\"117703424\"", newer = "version=\"134217728\""; // 7.4.3, 8.0
    size_t at = xml.find(now);
    ASSERT_NE(at, std::string::npos) << xml;
    // Only the version attribute is changed, from 0x07040300 to 0x08000000. The prototype "wood"
    // stays registered, so the version is the sole reason for the placeholder.
    xml.replace(at, now.size(), newer);
    RtArchivePair back{};
    ASSERT_EQ(readPair(std::vector<RtNat8>(xml.begin(), xml.end()), 1, &back), 0u);
    auto *kept = static_cast<RtShader *>(back.value);
    ASSERT_NE(kept, nullptr);
    const char *proto = nullptr;
    ASSERT_EQ(RiShaderEnquire(kept, nullptr, &proto, nullptr, nullptr), 0u);
    // The placeholder answers with the name of its own prototype; the archived version has to be
    // asked of the kept record.
    EXPECT_STREQ(proto, "unknown");
    RtVersion version = 0;
    ASSERT_EQ(RiShaderGetUnknownData(kept, nullptr, &version, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(version, 0x08000000u);
    // The prototype answers its own version again.
    RtData v{};
    // Reading the newer element must not leave its version behind in the registered prototype,
    // which would affect what is written for other "wood" shaders.
    ASSERT_EQ(RiShaderPrototypeEnquire(wood, 0x9B0003u, nullptr, &v), 0u);
    EXPECT_EQ(v.u.n32, 0x07040300u);
    std::vector<RtNat8> again = writePair(TAG_SHADER, kept, 1, &st);
    ASSERT_EQ(st, 0u);
    // Compared with the edited text and not with the first archive, so the newer version and the
    // three arguments must come back exactly as they were read.
    EXPECT_EQ(std::string(again.begin(), again.end()), xml);
    RiShaderDestroy(kept);
}

} // namespace
