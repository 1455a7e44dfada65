// Patches and trimming curves written to an object stream and to both
// archive forms read back evaluate alike; meshes find their grid again.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "patch_fixture.h"
#include "quarn/riiomgr.h"
#include "quarn/riobject.h"
#include "quarn/rismaio.h"
#include "smaxml.h"
#include "surfpersist.h"

namespace {

// Brings up the modules that streams and archives need around the patch fixture. The order
// matters: install the modules, start the system, register the primitive types, update, and then
// install the XML form.
class PatchPersistTest : public PatchTest, protected SurfacePersistence {
protected:
    void SetUp() override {
        PatchTest::SetUp();
        ASSERT_EQ(RiInstallModule(RiEntryObject), 0u);
        ASSERT_EQ(RiInstallModule(RiEntrySMAIO), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryIOManager), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        ASSERT_EQ(RiPrimitiveTypesRegister(), 0u);
        RiSystemUpdate();
        ASSERT_EQ(SmaXmlInstall(), 0u);
        // Checks that the patch types have reached the archive reader's type table before a test
        // depends on them.
        ASSERT_NE(RiSMAObjectTypeFind(0x180001u), nullptr);
        RtData d{};
        d.type = RI_TYPE_ENUM;
        d.u.n32 = RI_IOM_KIND_OBJECT_STREAMS;
        ASSERT_EQ(RiControlSet(RI_CONTROL_IOM_STREAM_KIND, &d), 0u);
    }

    // One primitive of every kind, rational ones and a caller's basis included.
    std::vector<RtPrim *> everyKind() {
        // A fixed seed gives the same primitives in each call, so tests can refer to them by
        // index.
        std::mt19937 g(31);
        std::uniform_real_distribution<double> U(-1, 1), W(0.5, 2);
        // Makes n points in rows of five. For nets of another width the positions are merely
        // varied data, which is enough for comparing a surface with its own copy. Rational points
        // are stored already multiplied by their weight, with the weight last.
        auto net = [&](int n, bool rational) {
            std::vector<double> pts;
            for (int k = 0; k < n; ++k) {
                const double w = rational ? W(g) : 1;
                pts.insert(pts.end(), {(k % 5 + U(g) * 0.3) * w, (k / 5 + U(g) * 0.3) * w, U(g) * w});
                if (rational) pts.push_back(w);
            }
            return pts;
        };
        // The knot counts are points plus order: 5 + 4 = 9 in u and 4 + 3 = 7 in v.
        const double ku[9] = {0, 0, 0, 0, 0.4, 1, 1, 1, 1}, kv[7] = {0, 0, 0, 0.5, 1, 1, 1};
        // Braced initialisers are evaluated left to right, so the nets draw from the generator in
        // a fixed order. The temporary vectors last until the end of this statement, and the
        // primitives must hold their own points after that. The order of entries matters: the
        // archive test matches its type and class tables to it.
        std::vector<RtPrim *> prims = {
            RiPrimitiveCreateBSplinePatch(0, 5, 4, ku, 0, 1, 4, 3, kv, 0, 1, net(20, false).data()),
            RiPrimitiveCreateBSplinePatch(1, 5, 4, ku, 0, 1, 4, 3, kv, 0, 1, net(20, true).data()),
            RiPrimitiveCreateBezierPatch(1, 3, 4, net(12, true).data()),
            RiPrimitiveCreateBiCubicPatch(0, net(16, false).data()),
            RiPrimitiveCreateBiCubicPatch(1, net(16, true).data()),
            RiPrimitiveCreateBiLinearPatch(1, net(4, true).data()),
            RiPrimitiveCreateBiLinearMesh(0, 5, 0, 3, 0, net(15, false).data()),
            RiPrimitiveCreateBiCubicMesh(1, 5, 1, 0, 5, 1, 1, net(25, true).data()),
        };
        // A matrix equal to none of the standard ones, so its numbers have to be written out
        // rather than a basis code. It is a local variable, and the primitives outlive it because
        // setting the bases copies it.
        RtBasis mine = {{{-1, 2, -1, 0.5}, {1, -2, 1.5, -0.5}, {0.25, 0, 0.5, 0}, {0, 1, 0, 0}}};
        const RtBasis *cr = nullptr;
        RiGetStandardCubicBasis(2, &cr);
        // Entry 4 has the custom matrix in u and entry 7, the mesh, has it in v, so both
        // directions of storage get exercised.
        RiPrimitiveSetBases(prims[4], &mine, cr);
        RiPrimitiveSetBases(prims[7], cr, &mine);
        return prims;
    }

    // Samples both surfaces at the same 20 places within the parameter range of the first. The
    // comparison is exact, because points, knots and bases must come back bit for bit and the same
    // arithmetic then gives the same results. A failed ASSERT in here leaves this helper, not the
    // calling test.
    static void expectSameSurface(RtPrim *a, RtPrim *b) {
        std::mt19937 g(41);
        std::uniform_real_distribution<double> T(0, 1);
        const std::vector<double> r = uvBound(a);
        for (int s = 0; s < 20; ++s) {
            const double uv[2] = {r[0] + T(g) * (r[1] - r[0]), r[2] + T(g) * (r[3] - r[2])};
            double P[3], Pu[3], Pv[3], Q[3], Qu[3], Qv[3];
            ASSERT_EQ(RiPrimitiveSurfaceDerivs1(a, uv, P, Pu, Pv), 0u);
            ASSERT_EQ(RiPrimitiveSurfaceDerivs1(b, uv, Q, Qu, Qv), 0u);
            for (int x = 0; x < 3; ++x) {
                EXPECT_EQ(P[x], Q[x]);
                EXPECT_EQ(Pu[x], Qu[x]);
                EXPECT_EQ(Pv[x], Qv[x]);
            }
        }
    }
};

} // namespace

TEST_F(PatchPersistTest, EveryKindRoundTripsThroughAnObjectStream) {
    std::vector<RtPrim *> prims = everyKind();
    for (RtPrim *p : prims) ASSERT_NE(p, nullptr);
    std::vector<RtPrim *> back = roundTrip(prims);
    ASSERT_EQ(back.size(), prims.size());
    for (size_t i = 0; i < prims.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(back[i], nullptr);
        RtPatch *a = record(prims[i]), *b = record(back[i]);
        ASSERT_NE(b, nullptr);
        // Different records are required, since a reader that handed back the original would pass
        // the other comparisons trivially.
        EXPECT_NE(a, b);
        EXPECT_EQ(b->type, a->type);
        EXPECT_EQ(b->flags, a->flags);
        expectSameSurface(prims[i], back[i]);
        RiPrimitiveDestroy(back[i]);
        RiPrimitiveDestroy(prims[i]);
    }
}

TEST_F(PatchPersistTest, EveryKindRoundTripsThroughBothArchiveForms) {
    std::vector<RtPrim *> prims = everyKind();
    // B-spline and Bezier patches share the archive type 0x180006, and both meshes use 0x180007.
    // The type alone therefore does not tell the surface class, which is why the class names are
    // listed separately.
    const RtInt32 types[8] = {0x180006, 0x180006, 0x180006, 0x180002, 0x180002, 0x180004, 0x180007, 0x180007};
    const char *classes[8] = {"sm:bspline-patch",  "sm:bspline-patch",  "sm:bezier-patch", "sm:bicubic-patch",
                              "sm:bicubic-patch",  "sm:bilinear-patch", "sm:patch-mesh",   "sm:patch-mesh"};
    for (size_t i = 0; i < prims.size(); ++i) {
        ASSERT_NE(prims[i], nullptr);
        for (RtInt32 text : {0, 1}) {
            SCOPED_TRACE(std::to_string(i) + (text ? " text" : " binary"));
            const std::string bytes = write(types[i], record(prims[i]), text);
            RtArchivePair pair{};
            ASSERT_EQ(read(bytes, text, &pair), 0u) << bytes.substr(0, 2000);
            ASSERT_EQ(pair.type, types[i]);
            ASSERT_NE(pair.value, nullptr);
            auto *b = (RtPatch *)pair.value;
            // The freshly read record has a single reference. The primitive made from it below
            // takes that over, so destroying the primitive releases the record as well.
            EXPECT_EQ(b->refcount, 1u);
            RtPrim *q = RiPrimitiveCreateSurface(RiSurfaceClassFind(classes[i]), b);
            ASSERT_NE(q, nullptr);
            const std::vector<double> r = uvBound(prims[i]);
            RtData d{};
            d.type = RI_TYPE_GENERICPTR;
            d.u.ptr = (void *)r.data();
            // The archive holds the bare record here, so the parameter range that belonged to the
            // primitive is carried over by hand.
            RiPrimitiveSetProperty(q, RI_SURF_PROP_UV_BOUND, &d);
            expectSameSurface(prims[i], q);
            if (i == 4) {
                const RtBasis *u = nullptr, *v = nullptr;
                ASSERT_EQ(RiPrimitiveGetBases(q, &u, &v), 0u);
                // The u basis must point into the storage of the patch that was read. A pointer to
                // anything else would mean that the custom matrix was lost or belongs to another
                // owner.
                EXPECT_EQ((const double *)u, ((RtBiCubicPatch *)b)->basis_store);
                EXPECT_EQ(u->m[0][3], 0.5);
            }
            RiPrimitiveDestroy(q);
        }
        RiPrimitiveDestroy(prims[i]);
    }
}

TEST_F(PatchPersistTest, MeshWithTooFewSubPatchesIsRefused) {
    const double pts[18] = {0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 1, 0, 1, 1, 0, 2, 1, 0};
    RtPrim *m = RiPrimitiveCreateBiLinearMesh(0, 3, 0, 2, 0, pts);
    ASSERT_NE(m, nullptr);
    std::string text = write(0x180007, record(m), 1);
    // Drop the last sub-patch element.
    const size_t at = text.rfind("<BiLinearPatch");
    ASSERT_NE(at, std::string::npos) << text;
    const size_t end = text.find("</BiLinearPatch>", at);
    ASSERT_NE(end, std::string::npos) << text;
    // Cuts from the opening tag through the end of the closing tag, which leaves well-formed text
    // with one sub-patch where the mesh's counts ask for two.
    text.erase(at, end + std::string("</BiLinearPatch>").size() - at);
    RtArchivePair pair{};
    EXPECT_EQ(read(text, 1, &pair), 2u) << text;
    EXPECT_EQ(pair.value, nullptr);
    RiPrimitiveDestroy(m);
}

TEST_F(PatchPersistTest, BicubicBasisCodeSevenReadsAsBezier) {
    std::vector<double> pts(48);
    // The values just need to be distinct and finite, as no point is evaluated in this test.
    for (size_t k = 0; k < pts.size(); ++k) pts[k] = (double)k;
    RtPrim *p = RiPrimitiveCreateBiCubicPatch(0, pts.data());
    std::string text = write(0x180002, record(p), 1);
    const size_t at = text.find("u_basis_type=\"0\"");
    ASSERT_NE(at, std::string::npos) << text;
    // The old and new attributes are both 16 characters long, so the rest of the text does not
    // move.
    text.replace(at, 16, "u_basis_type=\"7\"");
    RtArchivePair pair{};
    // An unknown basis code is not an error: the patch is read and falls back to Bezier, as the
    // pointer comparison below shows.
    ASSERT_EQ(read(text, 1, &pair), 0u) << text;
    const RtBasis *bez = nullptr;
    RiGetStandardCubicBasis(0, &bez);
    EXPECT_EQ(((RtBiCubicPatch *)pair.value)->u_basis, bez);
    // No primitive takes over the record here, so it is wrapped as an archive value and released
    // according to its type.
    RtArchiveValue v{pair.type, pair.value, 0, 0, 0, 0};
    RiSMAValueRelease(&v);
    RiPrimitiveDestroy(p);
}

TEST_F(PatchPersistTest, TrimmingCurvesRoundTripInArchives) {
    // The parameters are spaced unevenly, 0, 1, 3, so they could not be confused with plain point
    // numbers.
    const double params[3] = {0, 1, 3}, uv[6] = {0, 0, 1, 0, 1, 2};
    RtPieceWiseLine2D *line = RiPieceWiseLine2DCreate(3, params, uv);
    // A rational curve of order 3 with three points: six knots, and three doubles per control
    // point with the weight last.
    const double knots[6] = {0, 0, 0, 1, 1, 1}, cp[9] = {0, 0, 1, 1, 1, 0.5, 2, 0, 1};
    RtBSplineCurve2D *spline = RiBSplineCurve2DCreate(1, 3, 3, knots, cp);
    ASSERT_NE(line, nullptr);
    ASSERT_NE(spline, nullptr);
    for (RtInt32 text : {0, 1}) {
        RtArchivePair a{}, b{};
        ASSERT_EQ(read(write(0x180008, line, text), text, &a), 0u);
        ASSERT_EQ(read(write(0x180005, spline, text), text, &b), 0u);
        auto *l2 = (RtPieceWiseLine2D *)a.value;
        auto *s2 = (RtBSplineCurve2D *)b.value;
        ASSERT_NE(l2, nullptr);
        ASSERT_NE(s2, nullptr);
        EXPECT_EQ(l2->npoints, 3u);
        EXPECT_EQ(std::memcmp(l2->uv_points, uv, sizeof uv), 0);
        EXPECT_EQ(s2->rational, 1u);
        // A bytewise comparison, so the control points must survive the text form without any
        // rounding.
        EXPECT_EQ(std::memcmp(s2->uv_control_points, cp, sizeof cp), 0);
        RiPieceWiseLine2DDestroy(l2);
        RiBSplineCurve2DDestroy(s2);
    }
    RiPieceWiseLine2DDestroy(line);
    RiBSplineCurve2DDestroy(spline);
}

TEST_F(PatchPersistTest, StreamsCutShortReadBackNothingAndLeakNothing) {
    std::vector<RtPrim *> prims = everyKind();
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(RiObjectOpen(f, RI_OBJECT_OPEN_WRITE), 0u);
    for (RtPrim *p : prims) ASSERT_EQ(RiPrimitiveWrite(p, f), 0u);
    ASSERT_EQ(RiObjectClose(f), 0u);
    fflush(f);
    // The write position after closing the stream is the length of the data, which the cuts below
    // are measured against.
    const long size = ftell(f);
    std::vector<char> bytes(size);
    rewind(f);
    ASSERT_EQ(fread(bytes.data(), 1, size, f), (size_t)size);
    fclose(f);
    // Tries up to 23 lengths from 1100 bytes to just short of the full size. The + 1 rounds the
    // step up and keeps it above zero, so the loop ends even when the stream is barely longer than
    // 1100 bytes.
    for (long cut = 1100; cut < size; cut += (size - 1100) / 23 + 1) {
        FILE *g = tmpfile();
        fwrite(bytes.data(), 1, cut, g);
        fflush(g);
        rewind(g);
        // A cut may fall early enough that opening fails already, which is an accepted outcome.
        if (RiObjectOpen(g, RI_OBJECT_OPEN_READ) == 0) {
            for (size_t i = 0; i < prims.size(); ++i) {
                RtPrim *q = RiPrimitiveRead(g);
                // Primitives that lie wholly before the cut can still be read and are destroyed
                // one by one; the first null ends the reading, since what follows it is gone.
                if (!q) break;
                RiPrimitiveDestroy(q);
            }
            RiObjectClose(g);
        }
        fclose(g);
    }
    for (RtPrim *p : prims) RiPrimitiveDestroy(p);
}

TEST_F(PatchPersistTest, DebugDumpOfAMeshHasNoPointLinesOfItsOwn) {
    const double pts[18] = {0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 1, 0, 1, 1, 0, 2, 1, 0};
    RtPrim *m = RiPrimitiveCreateBiLinearMesh(0, 3, 0, 2, 0, pts);
    ASSERT_NE(m, nullptr);
    // Messages from building the mesh or from earlier work would otherwise be counted along with
    // the dump.
    capturedDiagnostics().clear();
    auto debug = (RtSurfDebugFunc)RiSurfaceClassFind("sm:patch-mesh")->callbacks[RI_SURF_CB_DEBUG];
    ASSERT_EQ(debug(record(m)), 0u);
    // 410 of the mesh, then per sub-patch 424 and its own dump (410, 411, 421, four 422).
    const std::vector<RtInt32> sub = {424, 410, 411, 421, 422, 422, 422, 422};
    std::vector<RtInt32> expect = {410};
    for (int k = 0; k < 2; ++k) expect.insert(expect.end(), sub.begin(), sub.end());
    // One line for the mesh and eight for each of the two sub-patches make 17 numbers, compared in
    // order. The four 422 lines match the four corners of a bilinear patch.
    EXPECT_EQ(numbers(), expect);
    RiPrimitiveDestroy(m);
}

TEST_F(PatchPersistTest, ArchivesWithUnsoundCountsOrGridNumbersAreRefused) {
    const double quad[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    RtPrim *lin = RiPrimitiveCreateBiLinearPatch(0, quad);
    const std::string text = write(0x180004, record(lin), 1);
    // The counts in the first two edits no longer agree with the four stored points: nv = 3 with
    // nu = 2 asks for six. The third edit gives the record a type number that does not fit its
    // element.
    const struct {
        const char *from, *to;
    } edits[] = {{"nu=\"2\"", "nu=\"65535\""}, {"nv=\"2\"", "nv=\"3\""}, {"type=\"1\"", "type=\"8\""}};
    for (const auto &e : edits) {
        // Starting again from the untouched text keeps the edits apart, so a refusal has a single
        // cause.
        std::string t = text;
        const size_t at = t.find(e.from);
        ASSERT_NE(at, std::string::npos) << t;
        t.replace(at, std::strlen(e.from), e.to);
        RtArchivePair pair{};
        EXPECT_EQ(read(t, 1, &pair), 2u) << e.to;
        EXPECT_EQ(pair.value, nullptr);
    }
    // A lone sub-patch head (Shared-Mesh, no points) reads back but evaluates to a refusal.
    {
        std::string t = text;
        const size_t at = t.find("flags=\"0\"");
        ASSERT_NE(at, std::string::npos) << t;
        t.replace(at, 9, "flags=\"1\"");
        RtArchivePair pair{};
        ASSERT_EQ(read(t, 1, &pair), 0u) << t;
        const double uv[2] = {0.5, 0.5}, rect[4] = {0, 1, 0, 1};
        double P[3], box[6];
        RtSurfaceClass *c = RiSurfaceClassFind("sm:bilinear-patch");
        // Both callbacks must notice that the record has no points of its own and return a failure
        // instead of reading them.
        EXPECT_NE(((RtSurfPointFunc)c->callbacks[RI_SURF_CB_POINT])(pair.value, uv, P), 0u);
        EXPECT_NE(((RtSurfBoundFunc)c->callbacks[RI_SURF_CB_BOUND])(pair.value, rect, box), 0u);
        RtArchiveValue v{pair.type, pair.value, 0, 0, 0, 0};
        RiSMAValueRelease(&v);
    }
    const double pts[18] = {0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 1, 0, 1, 1, 0, 2, 1, 0};
    RtPrim *m = RiPrimitiveCreateBiLinearMesh(0, 3, 0, 2, 0, pts);
    std::string t = write(0x180007, record(m), 1);
    const size_t at = t.find("grid_indices=\"");
    ASSERT_NE(at, std::string::npos) << t;
    // Puts 999 in front of the list, far beyond the six points of this grid.
    t.insert(at + std::strlen("grid_indices=\""), "999 ");
    // The search starts after the four inserted characters, so it finds the quote that closes the
    // attribute.
    const size_t end = t.find('"', at + std::strlen("grid_indices=\"") + 4);
    // Keep the count: drop the last number.
    const size_t lastSpace = t.rfind(' ', end);
    // Removing the last number with its leading space keeps the length of the list right, so the
    // refusal has to come from the range of the numbers and not from their count.
    t.erase(lastSpace, end - lastSpace);
    RtArchivePair pair{};
    EXPECT_EQ(read(t, 1, &pair), 2u) << t;
    EXPECT_EQ(pair.value, nullptr);
    RiPrimitiveDestroy(m);
    RiPrimitiveDestroy(lin);
}

// A surface primitive's class element whose data is of another class's
// archive type (a bilinear record named as a bicubic patch) is refused: the
// class would take the record for one of its own.
TEST_F(PatchPersistTest, ClassDataOfAnotherTypeIsRefused) {
    const double quad[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    RtPrim *lin = RiPrimitiveCreateBiLinearPatch(0, quad);
    ASSERT_NE(lin, nullptr);
    const std::string text = write(0x20001, lin, 1);
    const size_t at = text.find("sm:bilinear-patch");
    ASSERT_NE(at, std::string::npos) << text;
    for (const char *other : {"sm:bicubic-patch", "sm:patch-mesh"}) {
        std::string t = text;
        // The offset found in the original text is valid for each fresh copy, although the
        // replacement names differ in length.
        t.replace(at, std::strlen("sm:bilinear-patch"), other);
        RtArchivePair pair{};
        // Either outcome counts as refusal: a failing status, or a read that yields no primitive.
        EXPECT_TRUE(RI_STATUS_FAILED(read(t, 1, &pair)) || !pair.value) << other;
        if (pair.value) {
            RtArchiveValue v{pair.type, pair.value, 0, 0, 0, 0};
            RiSMAValueRelease(&v);
        }
    }
    // The unedited text must still be readable, which shows that the refusals above came from the
    // changed class name alone.
    RtArchivePair pair{};
    ASSERT_EQ(read(text, 1, &pair), 0u);
    ASSERT_NE(pair.value, nullptr);
    RiPrimitiveDestroy((RtPrim *)pair.value);
    RiPrimitiveDestroy(lin);
}

// A patch head inside an element that is no patch kind (here a polygon of a
// damaged archive) fills nothing: that element's user datum is its own, and
// taken for a record it would keep the head's points where nobody frees
// them. The read releases all it made (the leak check sees the rest).
TEST_F(PatchPersistTest, AHeadOutsideAPatchKindElementFillsNothing) {
    FILE *f = std::fopen(QUARN_SOURCE_DIR "/fuzz/corpus/archive_text/patch-head-inside-another-element.xml", "rb");
    ASSERT_NE(f, nullptr);
    std::string text;
    // The character is held as an int so that EOF stays distinct from a byte of value 255.
    for (int c; (c = std::fgetc(f)) != EOF;) text.push_back((char)c);
    std::fclose(f);
    RtArchivePair pair{};
    // The status is ignored because the damaged archive may or may not yield a value. What matters
    // is that whatever came out can be released.
    read(text, 1, &pair);
    if (pair.value && pair.type == (RtInt32)RI_SMA_TAG_ROOT) {
        // Empties the root one value at a time before the root itself is released below. A value
        // of type -1 or one marked as borrowed is not released, since its content is not owned
        // here, but its wrapper is freed in either case.
        while (RtArchiveValue *v = RiSMARootTakeNext(pair.value)) {
            if (v->type != -1 && !v->borrowed) RiSMAValueRelease(v);
            RiDeallocate(v);
        }
    }
    if (pair.value) {
        RtArchiveValue v{pair.type, pair.value, 0, 0, 0, 0};
        RiSMAValueRelease(&v);
    }
}
