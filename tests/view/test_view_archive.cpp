// Views and matrices in archives: the "View" and "Matrix" elements in both
// archive forms.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "persist/memory_archive.h"
#include "quarn/rismaio.h"
#include "smaxml.h"
#include "view/view_fixture.h"

namespace {

class ViewArchiveTest : public ViewTest {
protected:
    // The module is installed before the system start that is to bring it up. Diagnostics are
    // cleared last, so that a test sees only messages it caused itself.
    void SetUp() override {
        ViewTest::SetUp();
        ASSERT_EQ(RiInstallModule(RiEntrySMAIO), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        ASSERT_EQ(SmaXmlInstall(), 0u);
        capturedDiagnostics().clear();
    }
    static void expectWellFormed(const std::vector<RtNat8> &bytes) {
        // Without xmllint on the machine the check is skipped rather than failed.
        if (std::system("command -v xmllint >/dev/null 2>&1") != 0) return;
        // The process id keeps test processes that run at the same time from overwriting each
        // other's file.
        const std::string path = testing::TempDir() + "quarn_view_" + std::to_string(getpid()) + ".xml";
        // The temporary stream is closed at the end of this statement, so the file is complete on
        // disk before xmllint opens it.
        std::ofstream(path, std::ios::binary).write((const char *)bytes.data(), (std::streamsize)bytes.size());
        EXPECT_EQ(std::system(("xmllint --noout '" + path + "'").c_str()), 0);
        std::remove(path.c_str());
    }
};

TEST_F(ViewArchiveTest, ViewsComeBackAsGeneralViewsWithTheirCamera) {
    const RtPoint from = {3, -4, 2}, to = {0.5, 1, -1};
    const RtVector up = {0, 0, 1};
    for (RtInt32 text : {0, 1}) {
        for (RtViewType type : {RI_VIEW_PINHOLE, RI_VIEW_GENERAL, RI_VIEW_MATRIX}) {
            SCOPED_TRACE(std::to_string(text) + " " + std::to_string(type));
            RtView v = RiViewCreate();
            ASSERT_NE(v, nullptr);
            // Every case starts from this pinhole camera. The other two types are made by reading
            // the view back in their own form and setting it again, which changes the type while
            // the camera stays the same.
            ASSERT_EQ(RiViewSetPinhole(v, from, to, up, 2, 50), 0u);
            ASSERT_EQ(RiViewSetResolution(v, 640, 360, 1.25), 0u);
            if (type != RI_VIEW_PINHOLE) {
                RtPoint f, t;
                RtVector u, vpn, vpr;
                RtEnum p;
                double size;
                ASSERT_EQ(RiViewGetGeneral(v, f, t, u, &p, &size, vpn, vpr), 0u);
                if (type == RI_VIEW_GENERAL) ASSERT_EQ(RiViewSetGeneral(v, f, t, u, p, size, vpn, vpr), 0u);
                else {
                    RtMatrix w2s;
                    // A null second matrix is allowed in both calls; only the first is carried
                    // over.
                    ASSERT_EQ(RiViewGetMatrices(v, w2s, nullptr), 0u);
                    ASSERT_EQ(RiViewSetMatrices(v, w2s, nullptr), 0u);
                }
            }
            RtPoint f0, t0;
            RtVector u0, vpn0, vpr0;
            RtEnum p0;
            double size0;
            // The reference is what the view itself reports once its type is set, not the
            // constants above, because a view set from a matrix need not report the same points it
            // was first built from.
            ASSERT_EQ(RiViewGetGeneral(v, f0, t0, u0, &p0, &size0, vpn0, vpr0), 0u);
            // Starts as a failure, so a write that never set the status would be noticed.
            RtStatus st = 1;
            std::vector<RtNat8> bytes = writePair(96, v, text, &st);
            EXPECT_EQ(st, 0u);
            if (text) {
                const std::string xml(bytes.begin(), bytes.end());
                EXPECT_NE(xml.find("View"), std::string::npos) << xml;
                // Comparing the two truth values checks both directions: the text names view_type
                // for pinhole and matrix views and must not contain it for a general one.
                EXPECT_EQ(xml.find("view_type") != std::string::npos, type != RI_VIEW_GENERAL) << xml;
                expectWellFormed(bytes);
            }
            RtArchivePair pair{};
            ASSERT_EQ(readPair(bytes, text, &pair), 0u);
            ASSERT_EQ(pair.type, 96);
            RtView back = (RtView)pair.value;
            ASSERT_NE(back, nullptr);
            RtViewType backType;
            ASSERT_EQ(RiViewGetType(back, &backType, nullptr), 0u);
            // The type is not preserved: whichever of the three was written, the reader builds a
            // general view, so the comparison below has to go by the camera's values.
            EXPECT_EQ(backType, RI_VIEW_GENERAL);
            RtPoint f, t;
            RtVector u, vpn, vpr;
            RtEnum p;
            double size;
            ASSERT_EQ(RiViewGetGeneral(back, f, t, u, &p, &size, vpn, vpr), 0u);
            for (int i = 0; i < 3; ++i) {
                EXPECT_NEAR(f[i], f0[i], 1e-9);
                EXPECT_NEAR(t[i], t0[i], 1e-9);
                EXPECT_NEAR(u[i], u0[i], 1e-9);
                EXPECT_NEAR(vpn[i], vpn0[i], 1e-9);
            }
            // For pinhole and general views the eye must also be the original point (3, -4, 2). A
            // matrix view is held only to its own reported values above.
            if (type != RI_VIEW_MATRIX) {
                for (int i = 0; i < 3; ++i) EXPECT_NEAR(f[i], from[i], 1e-9);
            }
            // The 2 is the value given to RiViewSetPinhole just before the size of 50, and it must
            // survive all three ways of setting the view.
            EXPECT_EQ(p, 2u);
            EXPECT_NEAR(size, size0, 1e-9);
            RtNat32 w, h;
            double ar;
            ASSERT_EQ(RiViewGetResolution(back, &w, &h, &ar), 0u);
            EXPECT_EQ(w, 640u);
            EXPECT_EQ(h, 360u);
            EXPECT_EQ(ar, 1.25);
            // Both views project alike.
            RtMatrix a, b;
            // The tolerance grows with the element: 1e-8 for an entry of 0, 1e-6 for one of 99. A
            // fixed bound would be too strict for large entries or too loose for small ones.
            ASSERT_EQ(RiViewGetMatrices(v, a, nullptr), 0u);
            ASSERT_EQ(RiViewGetMatrices(back, b, nullptr), 0u);
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j) EXPECT_NEAR(a[i][j], b[i][j], 1e-8 * (1 + std::fabs(a[i][j])));
            EXPECT_EQ(RiViewDestroy(back), 0u);
            EXPECT_EQ(RiViewDestroy(v), 0u);
        }
    }
}

TEST_F(ViewArchiveTest, MatricesRoundTripAndShortContentsAreRefused) {
    RtMatrix m;
    // The entries climb from -1.5 in steps of 0.25 to 2.25, so negative, zero and positive numbers
    // are covered, and a swap of rows and columns would show.
    for (int i = 0; i < 16; ++i) m[i / 4][i % 4] = 0.25 * i - 1.5 + (i == 7 ? 1e-17 : 0);
    for (RtInt32 text : {0, 1}) {
        RtStatus st = 1;
        std::vector<RtNat8> bytes = writePair(97, m, text, &st);
        EXPECT_EQ(st, 0u);
        if (text) expectWellFormed(bytes);
        RtArchivePair pair{};
        ASSERT_EQ(readPair(bytes, text, &pair), 0u);
        ASSERT_EQ(pair.type, 97);
        ASSERT_NE(pair.value, nullptr);
        double back[16];
        // The value read back is one block of sixteen doubles, row after row, so index i is row i
        // / 4 and column i % 4. The block belongs to the test, which frees it with RiDeallocate.
        std::memcpy(back, pair.value, sizeof back);
        // Equality is exact in the text form too, so the writer has to print enough digits to give
        // back the same double.
        for (int i = 0; i < 16; ++i) EXPECT_EQ(back[i], m[i / 4][i % 4]) << text << ":" << i;
        RiDeallocate(pair.value);
        // The rest edits the element as characters, which only the text form allows.
        if (!text) continue;
        // The same element with three values fewer yields no matrix.
        std::string xml(bytes.begin(), bytes.end());
        for (int k = 0; k < 3; ++k) {
            // Searches backwards from the first closing tag for the last two spaces and cuts from
            // the earlier one up to the later. Each pass so removes one number and leaves the
            // others separated; three passes bring sixteen down to thirteen.
            const size_t last = xml.rfind(' ', xml.find("</"));
            const size_t before = xml.rfind(' ', last - 1);
            ASSERT_NE(before, std::string::npos);
            xml.erase(before, last - before);
        }
        // Cleared so that diagnostic 1207 below can only come from reading the shortened element.
        // The refusal is judged by the null value and that message, not by the status of readPair.
        capturedDiagnostics().clear();
        RtArchivePair shortPair{};
        readPair(std::vector<RtNat8>(xml.begin(), xml.end()), 1, &shortPair);
        EXPECT_EQ(shortPair.value, nullptr) << xml;
        EXPECT_TRUE(sawDiagnostic(1207)) << xml;
    }
}

} // namespace

#include "quarn/riiomgr.h"
#include "quarn/riobject.h"

namespace {

class ViewStreamTest : public ViewTest {
protected:
    // All three modules are installed before the one system start. A test that needs a further
    // module installs it and starts the system again, as the transform test does.
    void SetUp() override {
        ViewTest::SetUp();
        ASSERT_EQ(RiInstallModule(RiEntryObject), 0u);
        ASSERT_EQ(RiInstallModule(RiEntrySMAIO), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryIOManager), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        capturedDiagnostics().clear();
    }
    // Values go through the manager's object streams or its archives.
    static RtStatus streamKind(RtNat32 kind) {
        // The setting holds for writing and reading alike, so a test chooses the kind before it
        // opens its stream for writing and keeps it until the value is read back.
        RtData kd{};
        kd.type = RI_TYPE_ENUM;
        kd.u.n32 = kind;
        return RiControlSet(RI_CONTROL_IOM_STREAM_KIND, &kd);
    }
};

// Through the object I/O manager, in object streams and in archives.
TEST_F(ViewStreamTest, ViewsRoundTripThroughTheObjectManager) {
    for (RtNat32 kind : {RI_IOM_KIND_OBJECT_STREAMS, RI_IOM_KIND_ARCHIVES}) {
        SCOPED_TRACE(kind);
        ASSERT_EQ(streamKind(kind), 0u);
        RtView v = RiViewCreate();
        ASSERT_NE(v, nullptr);
        const RtPoint from = {-2, 7, 3}, to = {1, 1, 1};
        const RtVector up = {0, 1, 1};
        ASSERT_EQ(RiViewSetPinhole(v, from, to, up, 1, 6.5), 0u);
        ASSERT_EQ(RiViewSetResolution(v, 320, 200, 0.9), 0u);
        // One temporary file serves both directions: RiObjectClose ends the object stream but
        // leaves the file open, so it can be rewound and read. The system removes it at fclose.
        FILE *f = tmpfile();
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(RiObjectOpen(f, RI_OBJECT_OPEN_WRITE), 0u);
        RtObjectRecord rec{};
        rec.type = 32;
        rec.value.ptr = v;
        rec.byReference = 1;
        EXPECT_EQ(RiObjectWrite(f, &rec), 0u);
        ASSERT_EQ(RiObjectClose(f), 0u);
        rewind(f);
        ASSERT_EQ(RiObjectOpen(f, RI_OBJECT_OPEN_READ), 0u);
        RtObjectRecord back{};
        EXPECT_EQ(RiObjectRead(f, &back), 0u);
        EXPECT_EQ(RiObjectClose(f), 0u);
        fclose(f);
        // Only the low 24 bits hold the type compared here; the top byte is left out of the
        // comparison.
        EXPECT_EQ(back.type & 0xFFFFFFu, 32u);
        RtView r = (RtView)back.value.ptr;
        ASSERT_NE(r, nullptr);
        RtPoint f2, t2;
        RtVector u2, vpn, vpr;
        RtEnum p;
        double size;
        ASSERT_EQ(RiViewGetGeneral(r, f2, t2, u2, &p, &size, vpn, vpr), 0u);
        // The up vector is only scaled, not made perpendicular to the line of sight: (0, 1, 1)
        // against (3, -6, -2) gives a dot product of -8, yet the expected result is still (0, 1,
        // 1) / sqrt(2), about 0.7071 in y and z.
        double upPerp[3] = {0, 1, 1};
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(f2[i], from[i], 1e-12);
            EXPECT_NEAR(t2[i], to[i], 1e-12);
        }
        // The up vector comes back as the evaluated one (unit length).
        const double l = std::sqrt(2.0);
        EXPECT_NEAR(u2[1], upPerp[1] / l, 1e-12);
        EXPECT_NEAR(u2[2], upPerp[2] / l, 1e-12);
        EXPECT_EQ(p, 1u);
        EXPECT_NEAR(size, 6.5, 1e-12);
        RtNat32 w, h;
        double ar;
        ASSERT_EQ(RiViewGetResolution(r, &w, &h, &ar), 0u);
        EXPECT_EQ(w, 320u);
        EXPECT_EQ(h, 200u);
        // 0.9 has no exact binary form, so equality here asks for the stored double to come back
        // bit for bit in both kinds of stream.
        EXPECT_EQ(ar, 0.9);
        EXPECT_EQ(RiViewDestroy(r), 0u);
        EXPECT_EQ(RiViewDestroy(v), 0u);
    }
}

} // namespace

#include "quarn/risysclock.h"

namespace {

// Writes one value by reference and reads it back; the caller owns the result.
void *roundTrip(RtNat32 type, void *value) {
    // Uses EXPECT throughout, because the ASSERT macros cannot be used in a function that returns
    // a value. After a failure it carries on and hands back whatever the zeroed record holds, so
    // callers test the result for null.
    FILE *f = tmpfile();
    if (!f) return nullptr;
    EXPECT_EQ(RiObjectOpen(f, RI_OBJECT_OPEN_WRITE), 0u);
    RtObjectRecord rec{};
    rec.type = type;
    rec.value.ptr = value;
    rec.byReference = 1;
    EXPECT_EQ(RiObjectWrite(f, &rec), 0u);
    EXPECT_EQ(RiObjectClose(f), 0u);
    // The read starts at the beginning of the file, where the write began; without this it would
    // start at the end.
    rewind(f);
    EXPECT_EQ(RiObjectOpen(f, RI_OBJECT_OPEN_READ), 0u);
    RtObjectRecord back{};
    EXPECT_EQ(RiObjectRead(f, &back), 0u);
    EXPECT_EQ(RiObjectClose(f), 0u);
    fclose(f);
    EXPECT_EQ(back.type & 0xFFFFFFu, type & 0xFFFFFFu);
    return back.value.ptr;
}

TEST_F(ViewStreamTest, DatesRoundTrip) {
    ASSERT_EQ(streamKind(RI_IOM_KIND_OBJECT_STREAMS), 0u);
    RtTimeDate *d = RiTimeDateCreate();
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(RiTimeDateSetDate(d, 2026, 12, 13), 0u);
    // The fields differ from one another, so two that changed places would be noticed, and the
    // negative offset checks that its sign is kept.
    ASSERT_EQ(RiTimeDateSetTime(d, 23, 41, 7, -5), 0u);
    auto *d2 = (RtTimeDate *)roundTrip(0x5000A, d);
    ASSERT_NE(d2, nullptr);
    RtInt32 year = 0, offset = 0;
    RtNat32 month = 0, day = 0, hours = 0, minutes = 0, seconds = 0;
    ASSERT_EQ(RiTimeDateGetDate(d2, &year, &month, &day), 0u);
    ASSERT_EQ(RiTimeDateGetTime(d2, &hours, &minutes, &seconds, &offset), 0u);
    EXPECT_EQ(year, 2026);
    EXPECT_EQ(month, 12u);
    EXPECT_EQ(day, 13u);
    EXPECT_EQ(hours, 23u);
    EXPECT_EQ(minutes, 41u);
    EXPECT_EQ(seconds, 7u);
    EXPECT_EQ(offset, -5);
    RiTimeDateDestroy(d2);
    RiTimeDateDestroy(d);
}

} // namespace

#include "quarn/riimage.h"

namespace {

// RGB images come back byte-identical through the raw and zlib codecs, with
// their header words; an empty image comes back empty.
TEST_F(ViewStreamTest, ImagesRoundTripThroughTheirCodec) {
    ASSERT_EQ(streamKind(RI_IOM_KIND_OBJECT_STREAMS), 0u);
    for (RtNat32 codec : {1u, 2u}) {
        SCOPED_TRACE(codec);
        RtData cd{};
        cd.type = RI_TYPE_ENUM;
        cd.u.n32 = codec;
        ASSERT_EQ(RiControlSet(RI_CONTROL_OBJ_IMAGE_CODEC, &cd), 0u);
        RtImage *m = RiImageCreate();
        ASSERT_NE(m, nullptr);
        m->width = 7;
        m->height = 5;
        m->bitsPerPixel = 24;
        ASSERT_EQ(RiImageAllocateData(m), 0u);
        // Fills 105 bytes that are all different, since 37 is odd and the values wrap at 256.
        // Adding the codec number gives each pass its own picture: the first byte is 1 for codec 1
        // and 2 for codec 2.
        for (RtNat32 i = 0; i < 7 * 5 * 3; ++i) m->data[i] = (RtNat8)(i * 37 + codec);
        m->xoffset = 3;
        m->yoffset = 4;
        m->xmin = 1;
        m->ymin = 2;
        m->xmax = 5;
        m->ymax = 3;
        auto *r = (RtImage *)roundTrip(37, m);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->width, 7u);
        EXPECT_EQ(r->height, 5u);
        EXPECT_EQ(r->bitsPerPixel, 24u);
        // Seven pixels of three bytes make 21 with no padding, so five rows take 105 bytes and the
        // comparison below covers the whole picture.
        EXPECT_EQ(r->rowSize, 21u);
        EXPECT_EQ(r->xoffset, 3u);
        EXPECT_EQ(r->yoffset, 4u);
        EXPECT_EQ(r->xmin, 1u);
        EXPECT_EQ(r->ymax, 3u);
        ASSERT_NE(r->data, nullptr);
        EXPECT_EQ(memcmp(r->data, m->data, 7 * 5 * 3), 0);
        RiImageDestroy(r);
        RiImageDestroy(m);
    }
    // No pixels are ever allocated for this one. It must still come back as an image object, with
    // zero sizes and a null data pointer, rather than as a null value.
    RtImage *empty = RiImageCreate();
    ASSERT_NE(empty, nullptr);
    auto *r = (RtImage *)roundTrip(37, empty);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->width, 0u);
    EXPECT_EQ(r->height, 0u);
    EXPECT_EQ(r->data, nullptr);
    RiImageDestroy(r);
    RiImageDestroy(empty);
}

} // namespace

#include "quarn/rishclas.h"

namespace {

// A sky type travels as its four values; the reader makes it through the
// classic library's functions, which the kernel links.
TEST_F(ViewStreamTest, SkyTypesRoundTripAsTheirFourValues) {
    ASSERT_EQ(streamKind(RI_IOM_KIND_OBJECT_STREAMS), 0u);
    RtSkyType *sky = RiSkyTypeCreate();
    ASSERT_NE(sky, nullptr);
    // One table drives both the setting and the checking, so a value that came back under another
    // code would fail. Each is compared exactly, including 0.35, which binary cannot hold exactly.
    const struct {
        RtInt32 code;
        double value;
    } values[] = {{RI_SKY_CLOUDINESS, 0.25}, {RI_SKY_AEROSOL, 0.35}, {RI_SKY_ALPHA, 1.5}, {RI_SKY_PRESSURE, 950}};
    for (const auto &v : values) {
        RtData d{};
        d.type = RI_TYPE_FLOAT;
        d.u.d = v.value;
        ASSERT_EQ(RiSkyTypeSetArg(sky, v.code, &d), 0u);
    }
    auto *back = (RtSkyType *)roundTrip(0x5000Bu, sky);
    ASSERT_NE(back, nullptr);
    // The reader must have built a new object; both are destroyed below, so a shared pointer would
    // be destroyed twice.
    ASSERT_NE(back, sky);
    for (const auto &v : values) {
        RtData d{};
        ASSERT_EQ(RiSkyTypeGetArg(back, v.code, &d), 0u);
        EXPECT_EQ(d.u.d, v.value) << "code " << v.code;
    }
    RiSkyTypeDestroy(back);
    RiSkyTypeDestroy(sky);
}

} // namespace

#include "quarn/riimage.h"
#include "quarn/rixform.h"

namespace {

// The data-object module declares the values of images, views, transforms and
// dates at its start, whether or not their modules or the object manager run.
TEST_F(KernelTest, KernelObjectValuesAreDeclaredByTheDataObjectModule) {
    // This is the only module the test installs, so the functions found below must have been
    // declared by it.
    ASSERT_EQ(RiInstallModule(RiEntryObject), 0u);
    ASSERT_EQ(RiSystemStart(), 0u);
    typedef RtFunc (*GetFunc)(RtNat32, RtNat32);
    // The callback comes back as a general function pointer and has to be cast to its real form,
    // which takes a type code and the function wanted, before it can be called.
    auto get = (GetFunc)RiCallBackGet(0x700410u);
    ASSERT_NE(get, nullptr);
    // The same codes as in the round trips of this file: 22 for transforms, 32 for views, 37 for
    // images and 0x5000A for dates.
    for (RtNat32 type : {22u, 32u, 37u, 0x5000Au}) {
        EXPECT_NE(get(type, RI_OBJECT_FUNC_WRITE), nullptr) << type;
        EXPECT_NE(get(type, RI_OBJECT_FUNC_READ), nullptr) << type;
    }
}

// A transform is stored as its matrix and read back onto a new transform.
TEST_F(ViewStreamTest, TransformsRoundTripAsTheirMatrix) {
    ASSERT_EQ(RiInstallModule(RiEntryTransforms), 0u);
    // Started a second time because the fixture had already started the system before this module
    // was installed.
    ASSERT_EQ(RiSystemStart(), 0u);
    ASSERT_EQ(streamKind(RI_IOM_KIND_OBJECT_STREAMS), 0u);
    RtTransform *t = RiTransformCreate();
    const RtPoint o = {1, 0, 2};
    const RtVector axis = {0, 1, 1}, move = {3, -4, 5};
    // A rotation about an axis away from the origin, an uneven scale and a move are combined, so
    // the result depends on their order. Only the finished matrix has to come back, not the three
    // steps.
    ASSERT_EQ(RiTransformRotateAxis(t, o, axis, 35), 0u);
    ASSERT_EQ(RiTransformScale(t, 2, 1, 0.5), 0u);
    ASSERT_EQ(RiTransformTranslate(t, move), 0u);
    auto *back = (RtTransform *)roundTrip(22, t);
    ASSERT_NE(back, nullptr);
    RtMatrix a, b;
    ASSERT_EQ(RiTransformGetMatrix(t, a), 0u);
    ASSERT_EQ(RiTransformGetMatrix(back, b), 0u);
    // EXPECT_DOUBLE_EQ allows a difference of four units in the last place.
    for (int i = 0; i < 16; ++i) EXPECT_DOUBLE_EQ(b[i / 4][i % 4], a[i / 4][i % 4]) << i;
    RiTransformDestroy(back);
    RiTransformDestroy(t);
}

// An image with pixels on neither side of a zero size is stored as its two
// sizes; the value after it reads back in step.
TEST_F(ViewStreamTest, AnImageWithOneZeroSideKeepsTheStreamInStep) {
    ASSERT_EQ(streamKind(RI_IOM_KIND_OBJECT_STREAMS), 0u);
    RtImage *m = RiImageCreate();
    m->width = 7, m->height = 0;
    // The date is the marker: if the reader took more or fewer bytes for the image than the writer
    // put, the date after it would fail to read or come back wrong.
    RtTimeDate *d = RiTimeDateCreate();
    ASSERT_EQ(RiTimeDateSetDate(d, 2026, 12, 14), 0u);
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(RiObjectOpen(f, RI_OBJECT_OPEN_WRITE), 0u);
    RtObjectRecord rec{};
    rec.type = 37, rec.value.ptr = m, rec.byReference = 1;
    EXPECT_EQ(RiObjectWrite(f, &rec), 0u);
    // The record is used again, with byReference still 1 from the image.
    rec.type = 0x5000A, rec.value.ptr = d;
    EXPECT_EQ(RiObjectWrite(f, &rec), 0u);
    ASSERT_EQ(RiObjectClose(f), 0u);
    rewind(f);
    ASSERT_EQ(RiObjectOpen(f, RI_OBJECT_OPEN_READ), 0u);
    RtObjectRecord image{}, date{};
    // Values come back in the order they were written, the image before the date.
    EXPECT_EQ(RiObjectRead(f, &image), 0u);
    EXPECT_EQ(RiObjectRead(f, &date), 0u);
    EXPECT_EQ(RiObjectClose(f), 0u);
    fclose(f);
    auto *m2 = (RtImage *)image.value.ptr;
    ASSERT_NE(m2, nullptr);
    EXPECT_EQ(m2->width, 7u);
    EXPECT_EQ(m2->height, 0u);
    auto *d2 = (RtTimeDate *)date.value.ptr;
    ASSERT_NE(d2, nullptr);
    RtInt32 year = 0;
    RtNat32 month = 0, day = 0;
    ASSERT_EQ(RiTimeDateGetDate(d2, &year, &month, &day), 0u);
    EXPECT_EQ(year, 2026);
    EXPECT_EQ(day, 14u);
    // What was read back belongs to the test just as the originals do, so all four objects are
    // destroyed here.
    RiImageDestroy(m2);
    RiImageDestroy(m);
    RiTimeDateDestroy(d2);
    RiTimeDateDestroy(d);
}

} // namespace
