// Photometric data files: reading hand-made files of every layout (IES 1995
// and 2002 labels, TILT=INCLUDE, CIE, CIBSE TM14, EULUMDAT with every
// symmetry, "kto"), writing and reading back each writable layout, and the
// refusals of bad input and of sets a layout cannot hold. The library runs
// on a kernel with the shading core, which its start needs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "quarn/riphotfile.h"
#include "quarn/rishpro.h"
#include "quarn/risysfile.h"
#include "shader/shader_fixture.h"

namespace {

// Malformed, missing or unwritable files answer BAD_FILE, and null arguments or sets a layout
// cannot hold answer BAD_ARG. BAD_TYPE marks a photometric type the reader does not take, such as
// 4 in an IES file or 3 in a TM14 file.
constexpr RtStatus BAD_FILE = 0x40000002u, BAD_ARG = 0x40000012u, BAD_TYPE = 0x102u;

// Runs against a started library and gives a test its own scratch folder. Sets obtained through
// read() and make() belong to the fixture, which destroys them in TearDown(), so a test must not
// destroy them itself.
class PhotFileTest : public ShaderTest {
  protected:
    // The base fixture comes first, then the module is installed, then the system started. A
    // failed ASSERT here returns at once and googletest skips the test body, so no test runs on a
    // half-started library.
    void SetUp() override {
        ShaderTest::SetUp();
        ASSERT_EQ(RiInstallModule(RiEntryProShaders), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        // Scratch files carry the process id: test programs of other builds
        // may run at the same time.
        folder = testing::TempDir() + "photfile_" + std::to_string(getpid()) + "_" +
                 testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
        // The folder name ends in the test name, so tests that reuse a file name such as a.ies do
        // not meet each other's files.
        mkdir(folder.c_str(), 0700);
    }
    // Sets go back while the library is still up, before the base fixture takes it down.
    void TearDown() override {
        for (RtEmissionSet *s : sets) RiEmissionSetDestroy(s);
        ShaderTest::TearDown();
    }

    // Binary mode keeps carriage returns exactly as given, which the line end test needs. The
    // temporary stream closes at the end of its statement, so the text is complete on disk before
    // the path is returned.
    std::string put(const std::string &name, const std::string &text) {
        const std::string path = folder + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    RtEmissionSet *read(const std::string &path, RtStatus expect = 0) {
        // The pointer starts as a non-null dummy, so a reader that fails without clearing its
        // output is caught by the null check below.
        RtEmissionSet *set = reinterpret_cast<RtEmissionSet *>(1);
        EXPECT_EQ(RiEmissionSetRead(path.c_str(), &set), expect) << path;
        if (expect != 0) {
            EXPECT_EQ(set, nullptr);
        }
        if (set) sets.push_back(set);
        return set;
    }

    // Values run plane by plane, h.size() times v.size() of them. With a single plane the
    // horizontal angles are passed as null, so the one angle a caller lists there is not handed
    // over.
    RtEmissionSet *make(std::vector<double> h, std::vector<double> v, std::vector<double> values, RtNat32 flags) {
        RtEmissionSet *set = RiEmissionSetCreate((RtNat32)h.size(), h.size() > 1 ? h.data() : nullptr,
                                                 (RtNat32)v.size(), v.data(), values.data(), flags);
        if (set) sets.push_back(set);
        return set;
    }

    // Cuts one plane out of the flat table. With three vertical angles, plane 1 is entries 3 to 5.
    // The caller must keep h below horizontalCount, as nothing here checks it.
    static std::vector<double> plane(const RtEmissionSet *s, RtNat32 h) {
        return std::vector<double>(s->values + (size_t)h * s->verticalCount,
                                   s->values + (size_t)(h + 1) * s->verticalCount);
    }

    std::string folder;
    std::vector<RtEmissionSet *> sets;
};

// A file that cannot be opened gives an empty string, so comparing with known text also proves
// that the file is there.
std::string slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// ---- Reading ----

const char *kIes1995 = "IESNA:LM-63-1995\n"
                       "[TEST] hand made\n"
                       "[MANUFAC] nobody\n"
                       "TILT=INCLUDE\n"
                       "1\n"
                       "3\n"
                       "0 45 90\n"
                       "1 0.9 0.8\n"
                       "2 1500 1 3 2 1 2 0.5 0.5 0.2\n"
                       "1 1 60\n"
                       "0 45\n"
                       "90\n"
                       "0 90\n"
                       "100 80 10\n"
                       "120 90 20\n";

// The four lines after TILT=INCLUDE must be consumed before the lamp line, or the counts would be
// taken from the tilt table. The tilt factors 0.9 and 0.8 do not change the candela values read.
TEST_F(PhotFileTest, IesWithTiltIncludeReadsTwoPlanes) {
    RtEmissionSet *s = read(put("a.ies", kIes1995));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->horizontalCount, 2u);
    EXPECT_EQ(s->verticalCount, 3u);
    // Photometric type 1 in the file, Type C, becomes flag 4. Type 2 (B) becomes 2 and type 3 (A)
    // becomes 1.
    EXPECT_EQ(s->flags, 4u);
    // Two lamps of 1500 lumens each make 3000.
    EXPECT_DOUBLE_EQ(s->power, 3000.0);
    EXPECT_EQ(plane(s, 1), (std::vector<double>{120, 90, 20}));
    EXPECT_DOUBLE_EQ(s->horizontalAngles[1], 90.0);
}

// The counts ask for two planes, but both horizontal angles are 0 and a single row of values
// follows. The reader must notice the equal angles before it reads values, or it would run out of
// numbers.
TEST_F(PhotFileTest, Ies2002LabelReadsByThe1986Rules) {
    const std::string text = "IESNA:LM-63-2002\n[TEST] x\nTILT=NONE\n"
                             "2 -1 1 3 2 3 2 0 0 0\n1 1 0\n-90 0 90\n0 0\n5 6 7\n";
    RtEmissionSet *s = read(put("b.ies", text));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->horizontalCount, 1u) << "two equal planes hold one";
    EXPECT_EQ(s->flags, 1u);
    // The lumen figure of -1 is multiplied by the lamp count like any other, so two lamps give -2
    // and the negative sign survives for the caller.
    EXPECT_DOUBLE_EQ(s->power, -2.0);
    EXPECT_EQ(plane(s, 0), (std::vector<double>{5, 6, 7}));
}

TEST_F(PhotFileTest, LineEndsReadTheSame) {
    // "\n\r" is tried beside the usual pairs. A reader that took such a pair as two line ends
    // would see blank lines in between.
    for (const char *end : {"\r", "\r\n", "\n\r"}) {
        std::string text = kIes1995;
        std::string converted;
        for (char c : text)
            if (c == '\n') converted += end;
            else converted += c;
        RtEmissionSet *s = read(put("ends.ies", converted));
        ASSERT_NE(s, nullptr) << "line end " << (int)end[0];
        // Plane 1 is the last row of the file, so it comes out right only if the lines before it
        // were split correctly.
        EXPECT_EQ(plane(s, 1), (std::vector<double>{120, 90, 20}));
    }
}

TEST_F(PhotFileTest, BadFilesAnswerTheirStatus) {
    // Most cases break one thing: no label before TILT, a value too few, a negative count, or a
    // number such as 1e999 that overflows to infinity. In huge.ies the counts multiply to 4e18,
    // whose size in doubles no longer fits 64 bits, so the counts must be checked before memory is
    // asked for. The two refused PHOT entries give a path instead of a plain file name.
    struct Case {
        const char *name, *text;
        RtStatus status;
    } cases[] = {
        {"tiltfirst.ies", "TILT=NONE\n1 1000 1 3 1 1 2 0 0 0\n1 1 0\n0 45 90\n0\n1 2 3\n", BAD_FILE},
        {"short.ies", "IESNA91\nTILT=NONE\n1 1000 1 3 1 1 2 0 0 0\n1 1 0\n0 45 90\n0\n1 2\n", BAD_FILE},
        {"notilt.ies", "IESNA91\nNOPE\n", BAD_FILE},
        {"type4.ies", "IESNA91\nTILT=NONE\n1 1000 1 3 1 4 2 0 0 0\n1 1 0\n0 45 90\n0\n1 2 3\n", BAD_TYPE},
        {"huge.ies", "IESNA91\nTILT=NONE\n1 1000 1 2000000000 2000000000 1 2 0 0 0\n1 1 0\n", BAD_FILE},
        {"negative.ies", "IESNA91\nTILT=NONE\n1 1000 1 -5 1 1 2 0 0 0\n1 1 0\n", BAD_FILE},
        {"nan.ies", "IESNA91\nTILT=NONE\n1 1000 1 3 1 1 2 0 0 0\n1 1 0\n0 45 1e999\n0\n1 2 3\n", BAD_FILE},
        {"ptyp.cie", "CIEF=x\nIDNM=1\nPTYP=D\n", BAD_FILE},
        {"empty.cie", "CIEF=x\nIDNM=1\nNCON=\n", BAD_FILE},
        {"phot.cie", "CIEF=x\nIDNM=1\nPHOT=../escape.cie\n", BAD_FILE},
        {"photabs.cie", "CIEF=x\nIDNM=1\nPHOT=/etc/hostname\n", BAD_FILE},
        {"type3.tm14", "CIBSE/1\n\n\n\n\n\n\n\n1 3 1 1 1 1 0 0 0 3 1\n0 45 90\n0\n1 2 3\n", BAD_TYPE},
        {"mc0.ldt", "", BAD_FILE},
        {"isym5.ldt", "", BAD_FILE},
        {"letters.kto", "0 0 10 0 0 45 2 3\n1\n2\nx\n", BAD_FILE},
    };
    // EULUMDAT headers with Mc = 0 and with Isym = 5.
    auto eulumdat = [](int isym, int mc) {
        std::string t = "x\n1\n" + std::to_string(isym) + "\n" + std::to_string(mc) + "\n0\n3\n0\n";
        for (int i = 8; i <= 25; ++i) t += "0\n";
        t += "0\n";
        for (int i = 0; i < 10; ++i) t += "0\n";
        return t;
    };
    for (Case &c : cases) {
        // The two EULUMDAT entries carry no text in the table, and their contents are built here
        // by name.
        std::string text = c.text;
        if (std::string(c.name) == "mc0.ldt") text = eulumdat(0, 0);
        if (std::string(c.name) == "isym5.ldt") text = eulumdat(5, 4);
        read(put(c.name, text), c.status);
    }
    // A file that does not exist answers the same status as a malformed one.
    read(folder + "missing.ies", BAD_FILE);
}

TEST_F(PhotFileTest, CiePlainPhotNameInTheSameFolderIsRead) {
    // The second file covers several freedoms at once: a lower-case type letter, and an angle list
    // that goes on over a line end. In the last line the leading 0 is the plane's own angle, and 1
    // 2 3 are its values.
    put("data.txt", "first line skipped\nPTYP=b\nNCON=3\nCONA=-90 0\n90\n0 1 2 3\n");
    RtEmissionSet *s = read(put("main.cie", "CIEF=x\n\nIDNM=1\nTOLU=1200\nNPLA=1\nPHOT=data.txt\n"));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->flags, 2u);
    // The flux comes from TOLU in the main file while the table comes from the named one, so the
    // reader has to keep what it had gathered before it switched files.
    EXPECT_DOUBLE_EQ(s->power, 1200.0);
    EXPECT_EQ(plane(s, 0), (std::vector<double>{1, 2, 3}));
}

TEST_F(PhotFileTest, CibseAndKto) {
    // Type 2 here becomes flag 1, while type 3 is refused in the test of bad files. The counts "3
    // 2" are vertical first, then horizontal. The line of numbers after the last plane must not
    // disturb the read.
    RtEmissionSet *t = read(put("a.tm14", "CIBSE/1\n\n\n\n\n\n\n\n1 2 1 1 1 1 850 0 0\n3 2\n-90 0 90\n-45 45\n"
                                          "1 2 3\n4 5 6\n100 0 0 0\n"));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->flags, 1u);
    EXPECT_DOUBLE_EQ(t->power, 850.0);
    EXPECT_EQ(plane(t, 1), (std::vector<double>{4, 5, 6}));

    // The upper-case extension must choose the same reader. Values run across the planes first:
    // 1.5 and 2 are the first vertical angle of planes 0 and 1, so plane 0 collects 1.5, 3 and 5.
    // They are stored a hundredfold, as 150, 300 and 500.
    RtEmissionSet *k = read(put("a.KTO", "0 0 30\n-90 0 90\n2 3\n1.5\n2\n3\n4\n5\n6\n"));
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->flags, 1u);
    EXPECT_EQ(plane(k, 0), (std::vector<double>{150, 300, 500}));
    EXPECT_EQ(plane(k, 1), (std::vector<double>{200, 400, 600}));
}

// EULUMDAT with Mc planes every 360/Mc degrees, three gammas, the planes
// held by Isym given values 10 * plane number + gamma index.
std::string eulumdatFile(int isym, int mc, const std::vector<int> &heldPlanes, const std::string &fluxes = "1000",
                         const char *decimal = ".") {
    std::string t = "maker\n1\n" + std::to_string(isym) + "\n" + std::to_string(mc) + "\n15\n3\n45\n";
    for (int i = 8; i <= 25; ++i) t += "0\n";
    std::istringstream f(fluxes);
    std::vector<std::string> list;
    for (std::string x; f >> x;) list.push_back(x);
    t += std::to_string(list.size()) + "\n";
    for (auto &x : list) t += "1\nlamp\n" + x + "\n3000\n80\n100\n";
    for (int i = 0; i < 10; ++i) t += "0\n";
    for (int c = 0; c < mc; ++c) {
        std::ostringstream a;
        a << c * 360.0 / mc;
        std::string s = a.str();
        // The plane angles use the chosen decimal mark too, but it shows only where 360/mc is not
        // whole.
        if (auto dot = s.find('.'); dot != std::string::npos) s[dot] = *decimal;
        t += s + "\n";
    }
    t += "0\n45\n90\n";
    // Every value ends in a half, so the decimal mark is exercised throughout. Plane 3 at gamma
    // index 2 reads 32.5, which tells both the plane and the gamma it came from.
    for (int p : heldPlanes)
        for (int g = 0; g < 3; ++g) t += std::to_string(10 * p + g) + std::string(decimal) + "5\n";
    return t;
}

TEST_F(PhotFileTest, EulumdatSymmetriesFillPlanesFromTheirMirror) {
    const int mc = 24; // every 15 degrees
    struct Case {
        int isym;
        std::vector<int> held; // 0-based plane indices in file order
    } cases[] = {
        {0, {}}, {1, {0}}, {2, {}}, {3, {}}, {4, {}},
    };
    // The cases are indexed by their Isym. With 24 planes, Isym 2 holds C0 to C180 and Isym 4
    // holds C0 to C90. Isym 3 starts at plane 18, C270, and wraps through C0 to plane 6, C90, so
    // its file order is not its angle order.
    for (int p = 0; p < mc; ++p) cases[0].held.push_back(p);
    for (int p = 0; p <= 12; ++p) cases[2].held.push_back(p);
    for (int k = 0; k <= 12; ++k) cases[3].held.push_back((18 + k) % mc);
    for (int p = 0; p <= 6; ++p) cases[4].held.push_back(p);
    for (Case &c : cases) {
        RtEmissionSet *s = read(put("sym" + std::to_string(c.isym) + ".ldt", eulumdatFile(c.isym, mc, c.held)));
        ASSERT_NE(s, nullptr) << "Isym " << c.isym;
        ASSERT_EQ(s->horizontalCount, (RtNat32)mc);
        for (int p = 0; p < mc; ++p) {
            const double angle = p * 15.0;
            double source = angle;
            if (c.isym == 1) source = 0;
            if (c.isym == 2 && angle > 180) source = 360 - angle;
            // Mirrors across the C90-C270 axis. C120 gives 540 - 120 = 420, which wraps to C60,
            // and C255 gives C285.
            if (c.isym == 3 && angle > 90 && angle < 270) source = std::fmod(540 - angle, 360);
            if (c.isym == 4) {
                // Folds twice: first onto 0 to 180, then onto 0 to 90. C210 becomes C150 and then
                // C30.
                source = angle > 180 ? 360 - angle : angle;
                if (source > 90) source = 180 - source;
            }
            const int sp = (int)std::lround(source / 15.0);
            EXPECT_EQ(plane(s, p), plane(s, sp)) << "Isym " << c.isym << " plane C" << angle;
            // The comparison above would also pass if both planes were wrong in the same way, so
            // one value is checked against the number its source plane was given.
            EXPECT_DOUBLE_EQ(plane(s, p)[1], 10 * sp + 1.5) << "Isym " << c.isym << " plane C" << angle;
        }
    }
}

TEST_F(PhotFileTest, EulumdatAddsLampSetFluxesAndReadsDecimalCommas) {
    RtEmissionSet *s = read(put("two.ldt", eulumdatFile(1, 4, {0}, "1200 800,5", ",")));
    ASSERT_NE(s, nullptr);
    // 1200 from the first lamp set plus 800,5 from the second. A reader that stopped at the comma
    // would give 2000.
    EXPECT_DOUBLE_EQ(s->power, 2000.5);
    // With Isym 1, plane 2 is a copy of plane 0, whose value at gamma index 2 is 2.5.
    EXPECT_DOUBLE_EQ(plane(s, 2)[2], 2.5);
    RtEmissionSet *none = read(put("none.LDT", eulumdatFile(1, 4, {0}, "")));
    ASSERT_NE(none, nullptr);
    EXPECT_DOUBLE_EQ(none->power, 1000.0);
}

// ---- Writing ----

TEST_F(PhotFileTest, WriteThenReadReturnsTheTable) {
    struct Table {
        const char *name;
        std::vector<double> h, v, values;
        RtNat32 flags;
    };
    std::vector<double> many;
    // Division by 7 gives values with no short decimal form, from about 176 to 9171, so the
    // rounding of the writers is really put to use.
    for (int i = 0; i < 4 * 13; ++i) many.push_back(1234.5678 * (i + 1) / 7.0);
    std::vector<double> v13;
    for (int i = 0; i <= 12; ++i) v13.push_back(i * 15.0);
    const Table tables[] = {
        {"typeC", {0, 90, 180, 270}, v13, many, 4},
        {"onePlane", {0}, {0, 10, 20.5, 90}, {1, 2, 3.33333333, 4e-7}, 4},
        {"typeA", {-90, 0, 45.25}, {-90, 0, 90}, {1, 2, 3, 4, 5, 6, 7, 8, 9.87654321}, 1},
        {"typeB", {-30, 30}, {-45, 0, 45}, {1, 2, 3, 4, 5, 6}, 2},
    };
    const struct {
        RtPhotometricFormat format;
        const char *extension;
    } formats[] = {{0, ".ies"}, {1, ".cie"}, {2, ".tm14"}, {3, ".ldt"}, {5, ".ies"}};
    for (const Table &t : tables) {
        RtEmissionSet *set = make(t.h, t.v, t.values, t.flags);
        ASSERT_NE(set, nullptr) << t.name;
        for (auto &f : formats) {
            // In these tables TM14 (format 2) cannot take Type B, and EULUMDAT (format 3) takes
            // Type C alone. A layout added to the list needs its limits entered here.
            const bool holds = !(f.format == 2 && t.flags == 2) && !(f.format == 3 && t.flags != 4);
            const std::string path = folder + t.name + std::to_string(f.format) + f.extension;
            ASSERT_EQ(RiEmissionSetWrite(set, path.c_str(), f.format), holds ? 0u : BAD_ARG) << path;
            if (!holds) {
                // A refusal has to come before the output file is created.
                EXPECT_FALSE(exists(path)) << path;
                continue;
            }
            RtEmissionSet *back = read(path);
            ASSERT_NE(back, nullptr) << path;
            EXPECT_EQ(back->flags, t.flags) << path;
            ASSERT_EQ(back->horizontalCount, set->horizontalCount) << path;
            ASSERT_EQ(back->verticalCount, set->verticalCount) << path;
            // Six significant digits are wrong by at most 5e-6 of the value, and that is the
            // tolerance. For 4e-7 it is 2e-12, so a writer with a fixed number of decimals would
            // fail. A zero has to come back as zero.
            auto close6 = [](double a, double b) { return std::fabs(a - b) <= 5e-6 * std::fabs(a) + 1e-300; };
            for (RtNat32 i = 0; i < set->verticalCount; ++i)
                EXPECT_PRED2(close6, set->verticalAngles[i], back->verticalAngles[i]) << path;
            // A set made with one plane was given no horizontal angles, hence the null check
            // before they are compared.
            for (RtNat32 i = 0; set->horizontalAngles && i < set->horizontalCount; ++i)
                EXPECT_PRED2(close6, set->horizontalAngles[i], back->horizontalAngles[i]) << path;
            for (RtNat32 i = 0; i < set->valueCount; ++i)
                EXPECT_PRED2(close6, set->values[i], back->values[i]) << path << " value " << i;
        }
    }
}

TEST_F(PhotFileTest, WriterRefusesWhatTheLayoutCannotHold) {
    RtEmissionSet *a = make({-90, 0, 90}, {-90, 0, 90}, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 1);
    ASSERT_NE(a, nullptr);
    // The round trip above shows that formats 0, 1 and 2 hold a Type A set, so their refusal here
    // comes from the preprocessing. Format 3 refuses Type A in either state.
    ASSERT_EQ(RiEmissionSetPreProcess(a), 0u);
    for (RtPhotometricFormat f : {0, 1, 2, 3}) {
        const std::string path = folder + "pre" + std::to_string(f) + ".ldt";
        EXPECT_EQ(RiEmissionSetWrite(a, path.c_str(), f), BAD_ARG);
        EXPECT_FALSE(exists(path));
    }
    EXPECT_EQ(RiEmissionSetWrite(nullptr, "x.ies", 0), BAD_ARG);
    EXPECT_EQ(RiEmissionSetWrite(a, nullptr, 0), BAD_ARG);
}

TEST_F(PhotFileTest, EulumdatNameWithoutExtensionLeavesNoFile) {
    RtEmissionSet *c = make({0, 90}, {0, 45, 90}, {1, 2, 3, 4, 5, 6}, 4);
    ASSERT_NE(c, nullptr);
    const std::string path = folder + "noextension";
    // The status is BAD_FILE and not BAD_ARG: the set would fit the layout, and it is the name
    // that does not.
    EXPECT_EQ(RiEmissionSetWrite(c, path.c_str(), 3), BAD_FILE);
    EXPECT_FALSE(exists(path));
}

TEST_F(PhotFileTest, EulumdatLineElevenHoldsTheBaseName) {
    RtEmissionSet *c = make({0, 90}, {0, 45, 90}, {1, 2, 3, 4, 5, 6}, 4);
    ASSERT_NE(c, nullptr);
    const std::string path = folder + "luminaire.v2.ldt";
    ASSERT_EQ(RiEmissionSetWrite(c, path.c_str(), 3), 0u);
    std::istringstream lines(slurp(path));
    std::string line;
    // Reads eleven times and keeps the last. getline splits at the line feed alone, so a carriage
    // return left at the end of the line would also fail the comparison.
    for (int i = 0; i < 11; ++i) std::getline(lines, line);
    // The name loses its folder and is cut to eight characters, so neither ".v2" nor the final "e"
    // of the stem remains.
    EXPECT_EQ(line, "luminair");
}

// The open callback hands out a stream on /dev/full: every write fails.
void *openFull(const char *, RtNat32, RtNat32) { return fopen("/dev/full", "wb"); }

TEST_F(PhotFileTest, FailedWriteLeavesTheOldFileAlone) {
    RtEmissionSet *c = make({0, 90}, {0, 45, 90}, {1, 2, 3, 4, 5, 6}, 4);
    ASSERT_NE(c, nullptr);
    const std::string path = put("kept.ies", "old contents\n");
    RtFunc previous = RiCallBackGet(RI_CALLBACK_FILE_OPEN);
    ASSERT_EQ(RiCallBackSet(RI_CALLBACK_FILE_OPEN, (RtFunc)openFull), 0u);
    const RtStatus st = RiEmissionSetWrite(c, path.c_str(), 0);
    // The callback is put back before any check, since the last write of this test needs the
    // normal one.
    RiCallBackSet(RI_CALLBACK_FILE_OPEN, previous);
    // The mask asks only that the bits of BAD_FILE are set, so the status may carry further bits.
    EXPECT_EQ(st & BAD_FILE, BAD_FILE);
    EXPECT_EQ(slurp(path), "old contents\n");
    EXPECT_EQ(RiEmissionSetWrite(c, (folder + "no/such/folder.ies").c_str(), 0), BAD_FILE);
}

// ---- Loading into a light ----

RtStatus refuseNull(RtGenericPtr data) { return data ? RiEmissionSetDestroy((RtEmissionSet *)data) : BAD_ARG; }

TEST_F(PhotFileTest, LightLoadsAgainAfterAFailedLoad) {
    RtGonioLight light{};
    light.freeFunc = refuseNull;
    light.power = 500.0;
    std::string bad = put("bad.ies", "IESNA91\nTILT=NONE\n1 1000\n");
    std::string good = put("good.ies", kIes1995);
    // The light holds a bare pointer into the string, so both strings have to outlive the loads.
    light.fileName = bad.data();
    RtEmissionSet *set = nullptr;
    RtPhotometricFormat format = -1;
    EXPECT_EQ(RiPhotometricFileLoad(&light, nullptr, &set, 0, &format), BAD_FILE);
    // The format is reported although the contents were refused. It started as -1, so 0 was really
    // written.
    EXPECT_EQ(format, 0);
    // After a failure the light holds no set, and the next load has nothing old to free.
    EXPECT_EQ(light.userData, nullptr);
    light.fileName = good.data();
    ASSERT_EQ(RiPhotometricFileLoad(&light, nullptr, &set, 0, &format), 0u);
    ASSERT_NE(light.userData, nullptr);
    // The plain reader gave exactly 4 for this same file, so loading into a light sets this bit in
    // addition.
    EXPECT_TRUE(((RtEmissionSet *)light.userData)->flags & 0x10000u);
    EXPECT_DOUBLE_EQ(light.lampFlux, 3000.0);
    EXPECT_EQ(RiPhotometricFileLoad(&light, nullptr, &set, 0, &format), 0u) << "replaces its own set";
    // The set belongs to the light and not to the fixture's list, so it is released by hand.
    refuseNull(light.userData);
}

// Without the library started there is no set to make: the read answers a
// status and no set, the write of a null set its own status.
class PhotFileUnstartedTest : public KernelTest {};

TEST_F(PhotFileUnstartedTest, ReadBeforeStartAnswersAStatus) {
    const std::string path = testing::TempDir() + "photfile_unstarted_" + std::to_string(getpid()) + ".ies";
    // The file is a valid one, so the status below can only come from the library not being
    // started.
    std::ofstream(path) << kIes1995;
    RtEmissionSet *set = reinterpret_cast<RtEmissionSet *>(1);
    EXPECT_EQ(RiEmissionSetRead(path.c_str(), &set), 0x40000022u);
    EXPECT_EQ(set, nullptr);
    EXPECT_EQ(RiEmissionSetRead(path.c_str(), nullptr), BAD_ARG);
    EXPECT_EQ(RiEmissionSetWrite(nullptr, path.c_str(), 0), BAD_ARG);
}

// ---- Flux of files read, against python3 ----

// python3's integral over the sphere of the bilinear interpolation of a full
// Type C table (planes wrapping at 360), by a midpoint rule of its own.
double pythonFlux(const std::vector<double> &planes, const std::vector<double> &gammas,
                  const std::vector<double> &values) {
    const std::string stem = testing::TempDir() + "photfile_flux_" + std::to_string(getpid());
    const std::string data = stem + ".txt", script = stem + ".py";
    {
        std::ofstream f(data);
        f.precision(17);
        f << planes.size() << ' ' << gammas.size() << '\n';
        for (double a : planes) f << a << ' ';
        for (double a : gammas) f << a << ' ';
        for (double v : values) f << v << ' ';
    }
    // The script appends 360 to the plane list and takes the next plane modulo the count, so
    // between C345 and C360 it blends back to C0. It samples cell centres, 1 degree apart in C and
    // 0.5 in gamma, weighted by sin(gamma).
    std::ofstream(script) << "import math,sys,bisect\n"
                             "w=open(sys.argv[1]).read().split();nh,nv=int(w[0]),int(w[1]);k=2\n"
                             "H=[float(x) for x in w[k:k+nh]];k+=nh\n"
                             "V=[float(x) for x in w[k:k+nv]];k+=nv\n"
                             "I=[float(x) for x in w[k:]]\n"
                             "def col(p,g):\n"
                             " j=min(max(bisect.bisect_right(V,g)-1,0),nv-2);f=(g-V[j])/(V[j+1]-V[j])\n"
                             " return I[p*nv+j]*(1-f)+I[p*nv+j+1]*f\n"
                             "def val(c,g):\n"
                             " Hs=H+[360.0];i=min(bisect.bisect_right(Hs,c)-1,nh-1)\n"
                             " f=(c-Hs[i])/(Hs[i+1]-Hs[i]);return col(i,g)*(1-f)+col((i+1)%nh,g)*f\n"
                             "N=360;M=360;s=0.0\n"
                             "for a in range(N):\n"
                             " c=(a+0.5)*360.0/N\n"
                             " for b in range(M):\n"
                             "  g=(b+0.5)*180.0/M;s+=val(c,g)*math.sin(math.radians(g))\n"
                             "print(repr(s*math.radians(360.0/N)*math.radians(180.0/M)))\n";
    FILE *p = popen(("python3 " + script + " " + data).c_str(), "r");
    double flux = -1;
    if (p) {
        if (std::fscanf(p, "%lf", &flux) != 1) flux = -1;
        pclose(p);
    }
    return flux;
}

TEST_F(PhotFileTest, FluxOfSymmetricEulumdatFilesAgreesWithPython) {
    constexpr double PI = 3.14159265358979323846;
    const int mc = 24, ng = 37; // planes every 15 degrees, gammas every 5
    // Distributions with the symmetry of each Isym.
    double (*shapes[])(double) = {
        [](double c) { return std::cos(c) + 0.5 * std::sin(c); }, [](double) { return 0.0; },
        [](double c) { return std::cos(c); }, [](double c) { return std::sin(c); },
        [](double c) { return std::cos(2 * c); },
    };
    for (int isym = 0; isym <= 4; ++isym) {
        SCOPED_TRACE("Isym " + std::to_string(isym));
        std::vector<double> planes, gammas, full;
        for (int c = 0; c < mc; ++c) planes.push_back(c * 15.0);
        for (int g = 0; g < ng; ++g) gammas.push_back(g * 5.0);
        // The values stay positive, at least about 16. The cosine terms cancel over the sphere, so
        // for each Isym the flux is close to 400 pi, about 1257.
        for (double c : planes)
            for (double g : gammas)
                full.push_back(100 + 50 * std::cos(g * PI / 180) + 30 * shapes[isym](c * PI / 180));
        // The planes the file holds, 0-based, in file order.
        std::vector<int> held;
        const int first = isym == 3 ? 3 * mc / 4 : 0;
        // With 24 planes the counts are 24, 1, 13, 13 and 7 for Isym 0 to 4. The half and quarter
        // ranges include both of their end planes, hence the + 1.
        const int count = isym == 0 ? mc : isym == 1 ? 1 : isym == 4 ? mc / 4 + 1 : mc / 2 + 1;
        for (int k = 0; k < count; ++k) held.push_back((first + k) % mc);
        std::ostringstream t;
        t.precision(10);
        t << "maker\n1\n" << isym << "\n" << mc << "\n15\n" << ng << "\n5\n";
        for (int i = 8; i <= 25; ++i) t << "0\n";
        t << "1\n1\nlamp\n1000\n3000\n80\n100\n";
        for (int i = 0; i < 10; ++i) t << "0\n";
        for (double c : planes) t << c << "\n";
        for (double g : gammas) t << g << "\n";
        for (int p : held)
            for (int g = 0; g < ng; ++g) t << full[(size_t)(p * ng + g)] << "\n";
        RtEmissionSet *s = read(put("flux" + std::to_string(isym) + ".ldt", t.str()));
        ASSERT_NE(s, nullptr);
        RtDouble peak = 0, flux = 0;
        ASSERT_EQ(RiDefaultGonioNormaliseFunc(s, &peak, &flux), 0u);
        const double reference = pythonFlux(planes, gammas, full);
        // Also catches the -1 that pythonFlux() returns on failure, which would otherwise make the
        // tolerance negative.
        ASSERT_GT(reference, 0.0);
        // The two sides integrate by their own numerical rules, so half a percent is allowed,
        // about 6 in 1257.
        EXPECT_NEAR(flux, reference, 0.005 * reference);
    }
}

} // namespace
