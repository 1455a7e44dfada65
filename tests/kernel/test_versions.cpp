// Packed versions: texts both ways, conversion of older encodings, and the
// versions of installed modules with their consistency check.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "kernel/kernel_fixture.h"
#include "quarn/risysversion.h"

namespace {

// Test modules: id, name and the answer to query 13 are chosen per test.
struct FakeModule {
    const char *name;
    // When false, query 13 leaves the zeroed answer as it is, so the module looks like one that
    // does not know the query.
    bool answersVersion;
    RtNat32 version;
};
// Indexed by module id, so an id used here must be below 64. Entries outlive a test; install()
// overwrites the ones a test uses.
FakeModule gModules[64];

RtStatus fakeStart() { return RI_OK; }

// One function per id, because a module entry gets no context argument: the template parameter
// tells it which record in gModules to answer from. Each instantiation reads its record afresh at
// every query.
template <RtModuleId Id>
RtStatus fakeEntry(RtNat32 query, RtData *answer) {
    // Clearing first gives queries that are not handled, and a version that is withheld, an answer
    // of type 0 although the status is still RI_OK.
    memset(answer, 0, sizeof *answer);
    const FakeModule &m = gModules[Id];
    switch (query) {
    case RI_QUERY_INTERFACE_VERSION: *answer = makeInt32(RI_INTERFACE_VERSION); break;
    case RI_QUERY_MODULE_ID: *answer = makeNat32(Id); break;
    case RI_QUERY_START: answer->type = RI_TYPE_FUNC; answer->u.func = (RtFunc)fakeStart; break;
    case RI_QUERY_NAME: *answer = makeString(m.name); break;
    case RI_QUERY_VERSION:
        if (m.answersVersion) *answer = makeNat32(m.version);
        break;
    default: break;
    }
    return RI_OK;
}

// The id must equal the template argument of the entry, since the entry reports its own Id but the
// record is stored under this one. The ASSERT returns only from this helper; the calling test goes
// on after a failed installation.
void install(RtModuleEntry entry, RtModuleId id, const char *name, bool answers, RtNat32 version) {
    // Filled before installing, so that a query made during RiInstallModule already finds the name
    // and version.
    gModules[id] = {name, answers, version};
    ASSERT_EQ(RiInstallModule(entry), 0u);
}

class VersionsTest : public KernelTest {};

std::string arg(const CapturedDiagnostic &d, size_t i) { return d.text(i); }

} // namespace

// Packed layout, from the top: major byte, minor byte, patch nibble, kind nibble, build byte. Here
// that is 7, 4, 0, 3 (release), 0.
TEST(Versions, Current) { EXPECT_EQ(RiVersionCurrent(), 0x07040300u); }

// The old decimal form has one digit each for major, minor and patch and no kind, so the result is
// marked release with build 0: 123 gives 01, 02, then patch 3 and kind 3, then 00. The middle form
// only moves its fields: the build goes from the third byte to the lowest, and patch and kind swap
// nibbles. Current values come back unchanged.
TEST(Versions, Convert) {
    const struct {
        RtVersion in, out;
    } cases[] = {
        {210, 0x02010300u},             // old decimal form 2.1.0
        {123, 0x01023300u},             // 1.2.3
        {0x05011923u, 0x05013219u},     // middle form: build 0x19, kind 2, patch 3
        {0x07041319u, 0x07041319u},     // current form
        {0x06000000u, 0x06000000u},     // top byte 6: current form
    };
    for (auto &c : cases) EXPECT_EQ(RiVersionConvert(c.in), c.out) << std::hex << c.in;
}

// Patch and build are left out when zero. Kind nibbles 0 to 3 read dev, alpha, beta and release;
// the codes with nothing but a larger kind nibble give a word in place of a version.
TEST(Versions, LongText) {
    const struct {
        RtVersion v;
        const char *text;
    } cases[] = {
        {0x07041319u, "QUARN 7.4.1 (release, build 25)"},
        {0x07040300u, "QUARN 7.4 (release)"},
        {0x01020100u, "QUARN 1.2 (alpha)"},
        {0x01023200u, "QUARN 1.2.3 (beta)"},
        {0x01020005u, "QUARN 1.2 (dev, build 5)"},
        {0xC00u, "invalid"},
        {0x800u, "incompatible"},
        {0x400u, "unknown"},
        {0u, "unknown"},
    };
    for (auto &c : cases) EXPECT_STREQ(RiVersionString(c.v), c.text) << std::hex << c.v;
}

TEST_F(VersionsTest, ShortText) {
    const struct {
        RtVersion v;
        const char *text;
    } cases[] = {
        {0x07041319u, "7.4.1.25r"}, {0x07040300u, "7.4r"},  {0x07040301u, "7.4.0.1r"},
        {0x01020000u, "1.2d"},      {0x01021100u, "1.2.1a"}, {0x0A0B0200u, "10.11b"},
    };
    for (auto &c : cases) {
        const char *text = nullptr;
        EXPECT_EQ(RiVersionToString(c.v, &text), 0u);
        EXPECT_STREQ(text, c.text);
        // The text parses back to the same version.
        RtVersion back = 0;
        EXPECT_EQ(RiStringToVersion(text, &back), 0u) << text;
        EXPECT_EQ(back, c.v) << text;
    }
    EXPECT_TRUE(capturedDiagnostics().empty());
}

// The first four values have no major or minor number; the last has them, but its kind nibble is
// 7, beyond release (3). A refusal still sets the text pointer, so callers do not get null.
TEST_F(VersionsTest, ShortTextRefusesCodes) {
    for (RtVersion v : {0u, 0x400u, 0x800u, 0xC00u, 0x07040700u}) {
        // Without this, a report from the previous value could satisfy the lookup of 1217 below.
        capturedDiagnostics().clear();
        const char *text = nullptr;
        EXPECT_EQ(RiVersionToString(v, &text), RI_ERR_BAD_ARG);
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, "");
        const CapturedDiagnostic *d = lastDiagnostic(1217);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->status, RI_ERR_BAD_ARG);
        ASSERT_EQ(d->args.size(), 1u);
        EXPECT_EQ(d->args[0].type, (RtType)RI_TYPE_NAT32);
        EXPECT_EQ(d->args[0].u.n32, v);
    }
    EXPECT_EQ(RiVersionToString(0x07040300u, nullptr), RI_ERR_BAD_ARG);
    EXPECT_TRUE(sawDiagnostic(1218));
}

// A text without a kind letter counts as a release, and missing numbers are 0. The limits follow
// the field widths: 255 for major, minor and build, 15 for the patch. The position in 1214 counts
// numbers from 1, so the 16 in 7.4.16 is at 3. The twenty-digit number must be refused as out of
// range too, not wrapped.
TEST_F(VersionsTest, Parse) {
    const struct {
        const char *text;
        RtVersion version; // when number is 0
        RtInt32 number;    // expected diagnostic, 0 for success
        const char *rest;  // second argument of 1213 / 1215 / 1216
        RtInt32 position;  // argument of 1214
    } cases[] = {
        {"7.4", 0x07040300u, 0, nullptr, 0},
        {"7.4.1.9b", 0x07041209u, 0, nullptr, 0},
        {"7", 0x07000300u, 0, nullptr, 0},
        {"7.4a", 0x07040100u, 0, nullptr, 0},
        {"7.4d", 0x07040000u, 0, nullptr, 0},
        {"255.255.15.255r", 0xFFFFF3FFu, 0, nullptr, 0},
        {"7.4.16", 0, 1214, nullptr, 3},
        {"256", 0, 1214, nullptr, 1},
        {"1.256", 0, 1214, nullptr, 2},
        {"1.2.3.256", 0, 1214, nullptr, 4},
        {"99999999999999999999", 0, 1214, nullptr, 1},
        {"7..4", 0, 1213, ".4", 0},
        {"7.4x", 0, 1213, "x", 0},
        {"7.", 0, 1213, "", 0},
        {"a7", 0, 1213, "a7", 0},
        {" 7", 0, 1213, " 7", 0},
        {"7.4R", 0, 1213, "R", 0},
        {"7.4rr", 0, 1216, "r", 0},
        {"7.4b1", 0, 1216, "1", 0},
        {"1.2.3.4.5", 0, 1215, ".5", 0},
        {"", 0, 1212, nullptr, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.text);
        capturedDiagnostics().clear();
        // A value no case expects, so that a parser leaving the output untouched on failure is
        // caught by the check for 0.
        RtVersion v = 0xDEADu;
        const RtStatus s = RiStringToVersion(c.text, &v);
        if (c.number == 0) {
            EXPECT_EQ(s, 0u);
            EXPECT_EQ(v, c.version);
            EXPECT_TRUE(capturedDiagnostics().empty());
            continue;
        }
        EXPECT_EQ(s, RI_ERR_BAD_ARG);
        EXPECT_EQ(v, 0u);
        ASSERT_EQ(capturedDiagnostics().size(), 1u);
        const CapturedDiagnostic &d = capturedDiagnostics()[0];
        EXPECT_EQ(d.number, c.number);
        EXPECT_EQ(d.status, RI_ERR_BAD_ARG);
        // 1214 carries the whole text and an integer position; 1213, 1215 and 1216 carry the whole
        // text and the part from where parsing stopped.
        if (c.number == 1214) {
            ASSERT_EQ(d.args.size(), 2u);
            EXPECT_EQ(arg(d, 0), c.text);
            EXPECT_EQ(d.args[1].type, (RtType)RI_TYPE_INT32);
            EXPECT_EQ(d.args[1].u.i32, c.position);
        } else if (c.rest) {
            ASSERT_EQ(d.args.size(), 2u);
            EXPECT_EQ(arg(d, 0), c.text);
            EXPECT_EQ(arg(d, 1), c.rest);
        }
    }
    RtVersion v = 1;
    EXPECT_EQ(RiStringToVersion(nullptr, &v), RI_ERR_BAD_ARG);
    EXPECT_EQ(v, 0u);
    EXPECT_TRUE(sawDiagnostic(1212));
    EXPECT_EQ(RiStringToVersion("7.4", nullptr), RI_ERR_BAD_ARG);
    EXPECT_TRUE(sawDiagnostic(1211));
}

// Uses plain TEST without the kernel fixture, so no module is installed and even id 1, the
// kernel's own, has no version.
TEST(Versions, ModulesBeforeStart) {
    EXPECT_EQ(RiModuleGetVersion(1), RI_VERSION_INVALID);
    EXPECT_EQ(RiModuleGetVersion(0), RI_VERSION_INVALID);
    EXPECT_EQ(RiModuleVersionDiagnostic(1), 0x40000082u);
}

// A module's answer passes through the conversion of older forms, so 210 comes back packed. An
// installed module that gives no version is unknown, whereas an id with no module is invalid.
TEST_F(VersionsTest, ModuleVersions) {
    install(fakeEntry<12>, 12, "twelve", true, RI_KERNEL_VERSION);
    install(fakeEntry<13>, 13, "thirteen", false, 0);
    install(fakeEntry<14>, 14, "fourteen", true, 210); // old form: 2.1.0
    EXPECT_EQ(RiModuleGetVersion(1), RI_KERNEL_VERSION);
    EXPECT_EQ(RiModuleGetVersion(12), RI_KERNEL_VERSION);
    EXPECT_EQ(RiModuleGetVersion(13), RI_VERSION_UNKNOWN);
    EXPECT_EQ(RiModuleGetVersion(14), 0x02010300u);
    EXPECT_EQ(RiModuleGetVersion(5), RI_VERSION_INVALID);    // empty table entry
    EXPECT_EQ(RiModuleGetVersion(5000), RI_VERSION_INVALID); // outside the table
}

TEST_F(VersionsTest, AllModulesAgree) {
    install(fakeEntry<12>, 12, "twelve", true, RI_KERNEL_VERSION);
    install(fakeEntry<15>, 15, "fifteen", true, RI_KERNEL_VERSION);
    EXPECT_EQ(RiModuleGetVersion(0), RI_KERNEL_VERSION);
    EXPECT_TRUE(capturedDiagnostics().empty());
}

// A different patch is no conflict: 7.4.2 is accepted beside the kernel's version and, being
// higher, becomes the answer for id 0.
TEST_F(VersionsTest, AllModulesTakesTheHighest) {
    install(fakeEntry<12>, 12, "twelve", true, 0x07042300u);
    EXPECT_EQ(RiModuleGetVersion(0), 0x07042300u);
}

// Modules are taken in ascending id, and the one without a version ends the walk with the highest
// found so far. Had module 15 been reached, its 9.0 could not have left 7.4.2 as the answer.
TEST_F(VersionsTest, AllModulesStopsAtAModuleWithoutVersion) {
    install(fakeEntry<12>, 12, "twelve", true, 0x07042300u);
    install(fakeEntry<13>, 13, "thirteen", false, 0);
    install(fakeEntry<15>, 15, "fifteen", true, 0x09000300u); // never looked at
    EXPECT_EQ(RiModuleGetVersion(0), 0x07042300u);
    EXPECT_FALSE(sawDiagnostic(549));
}

// A differing minor number makes the whole set incompatible. The warning names both sides as name,
// id and version: first the kernel module, then the one that disagrees.
TEST_F(VersionsTest, AllModulesMismatch) {
    install(fakeEntry<12>, 12, "twelve", true, 0x07050300u);
    EXPECT_EQ(RiModuleGetVersion(0), RI_VERSION_INCOMPATIBLE);
    const CapturedDiagnostic *d = lastDiagnostic(549);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->status, RI_SEVERITY_WARNING);
    ASSERT_EQ(d->args.size(), 6u);
    EXPECT_EQ(arg(*d, 0), "risystem");
    EXPECT_EQ(d->args[1].u.n32, 1u);
    EXPECT_EQ(d->args[2].u.n32, RI_KERNEL_VERSION);
    EXPECT_EQ(arg(*d, 3), "twelve");
    EXPECT_EQ(d->args[4].u.n32, 12u);
    EXPECT_EQ(d->args[5].u.n32, 0x07050300u);
    for (int i : {1, 2, 4, 5}) EXPECT_EQ(d->args[i].type, (RtType)RI_TYPE_NAT32);

    // Cleared so that the second 549 must come from RiModuleVersionDiagnostic, which runs the same
    // check for id 0 and returns the warning as its status.
    capturedDiagnostics().clear();
    EXPECT_EQ(RiModuleVersionDiagnostic(0), RI_SEVERITY_WARNING);
    EXPECT_TRUE(sawDiagnostic(549));
}

// Id 0 reports the product as a whole. Module 13 has no version, yet id 0 still succeeds, because
// modules 1 and 12 agree before the walk ends there.
TEST_F(VersionsTest, VersionDiagnostic) {
    install(fakeEntry<12>, 12, "twelve", true, RI_KERNEL_VERSION);
    install(fakeEntry<13>, 13, nullptr, false, 0);
    const struct {
        RtModuleId id;
        RtStatus result;
        RtInt32 number;
        RtStatus status;
        const char *name; // for 547
    } cases[] = {
        {0, 0, 547, RI_SEVERITY_INFO, "QUARN"},
        {1, 0, 547, RI_SEVERITY_INFO, "risystem"},
        {12, 0, 547, RI_SEVERITY_INFO, "twelve"},
        {13, RI_SEVERITY_WARNING, 548, RI_SEVERITY_WARNING, nullptr},
        {99, RI_ERR_BAD_ARG, 200, RI_ERR_BAD_ARG, nullptr},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.id);
        capturedDiagnostics().clear();
        EXPECT_EQ(RiModuleVersionDiagnostic(c.id), c.result);
        // Exactly one diagnostic per call: 547 has a name and a version, while 548 and 200 have
        // only the id asked for.
        ASSERT_EQ(capturedDiagnostics().size(), 1u);
        const CapturedDiagnostic &d = capturedDiagnostics()[0];
        EXPECT_EQ(d.number, c.number);
        EXPECT_EQ(d.status, c.status);
        if (c.name) {
            ASSERT_EQ(d.args.size(), 2u);
            EXPECT_EQ(arg(d, 0), c.name);
            EXPECT_EQ(d.args[1].u.n32, RI_KERNEL_VERSION);
        } else {
            ASSERT_EQ(d.args.size(), 1u);
            EXPECT_EQ(d.args[0].u.n32, c.id);
        }
    }
}
