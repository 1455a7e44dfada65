// Persistence: a trimmed surface linked to a neighbour written to an object
// stream and read back evaluates alike and keeps its loops, face edges,
// partners, model edges and shared vertices.
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <set>

#include "quarn/riiomgr.h"
#include "quarn/riobject.h"
#include "quarn/rismaio.h"
#include "damage.h"
#include "surf_fixture.h"

namespace {

// The statuses are ORed together, so one failed write makes the result non-zero even when later
// writes succeed.
RtStatus writeDoubles(const double *v, int n, void *stream) {
    RtStatus st = 0;
    for (int i = 0; i < n; ++i) st |= RiSurfaceWriteObject(RI_DOT_DOUBLE, (void *)&v[i], stream);
    return st;
}
// Fills a new T as if it were a flat array, so T must consist of exactly N consecutive doubles: 9
// for a plane (three vectors of three), 4 for a line or a circle. A failed read ends the loop
// early, and the remaining members keep the values T{} gave them.
template <class T, int N> void *readDoubles(void *stream) {
    T *t = surftest::make(T{});
    double *v = reinterpret_cast<double *>(t);
    for (int i = 0; i < N; ++i)
        if (RiSurfaceReadObject(RI_DOT_DOUBLE, &v[i], stream) != 0) return t;
    return t;
}
// The counts in these three writers must equal the N given to readDoubles for the same type in
// SetUp. A mismatch would leave the reader at the wrong place in the stream for whatever follows.
RtStatus planeWrite(void *d, void *s) { return writeDoubles((const double *)d, 9, s); }
RtStatus lineWrite(void *d, void *s) { return writeDoubles((const double *)d, 4, s); }
RtStatus circleWrite(void *d, void *s) { return writeDoubles((const double *)d, 4, s); }

// Totals over one or more surfaces. The sets hold addresses, so a model edge or vertex reached
// from several face edges counts once, while loops, edges and partners add up on every visit.
struct Counts {
    size_t loops = 0, edges = 0, partners = 0;
    std::set<RtSfEdge *> modelEdges;
    std::set<RtSfVertex *> vertices;
};

// The property hands out the address of a stored record pointer, so the pointer itself has to be
// copied out. Null means that the property failed or that the surface has no record. No reference
// is taken: the last test still finds a refCount of 2 after calling this on both surfaces.
RtSfFace *recordOf(RtPrim *p) {
    RtData d{};
    if (RiPrimitiveGetProperty(p, RI_SURF_PROP_FACE_LOOP, &d) != 0 || !d.u.ptr) return nullptr;
    RtSfFace *r = nullptr;
    std::memcpy(&r, d.u.ptr, sizeof r);
    return r;
}

// Adds to *c without resetting it, so that two calls give the totals of both surfaces. The
// assertion leaves only this helper; the calling test carries on with the counts it has.
void count(RtPrim *p, Counts *c) {
    RtSfFace *r = recordOf(p);
    ASSERT_NE(r, nullptr);
    for (RtFaceLoop *l = r->loops; l; l = l->next) {
        ++c->loops;
        RtFaceEdge *fe = l->first;
        // A loop is a ring whose last edge leads back to the first, hence do-while: a plain test
        // at the top would stop before counting anything. A loop with a null first must not get
        // here.
        do {
            ++c->edges;
            c->partners += RiFaceEdgePartnerCount(fe);
            if (fe->link && fe->link->edge) {
                c->modelEdges.insert(fe->link->edge);
                if (fe->link->edge->start) c->vertices.insert(fe->link->edge->start);
                if (fe->link->edge->end) c->vertices.insert(fe->link->edge->end);
            }
            fe = fe->next;
        } while (fe != l->first);
    }
}

} // namespace

class PersistSurfTest : public SurfTest {
protected:
    // The base fixture has to run first, because the plane, line and circle classes given
    // callbacks below are its members. The modules are installed before the system starts, and
    // primitive types are registered after it.
    void SetUp() override {
        SurfTest::SetUp();
        ASSERT_EQ(RiInstallModule(RiEntryObject), 0u);
        ASSERT_EQ(RiInstallModule(RiEntrySMAIO), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryIOManager), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        ASSERT_EQ(RiPrimitiveTypesRegister(), 0u);
        RiSystemUpdate();
        RtData d{};
        d.type = RI_TYPE_ENUM;
        d.u.n32 = RI_IOM_KIND_OBJECT_STREAMS;
        ASSERT_EQ(RiControlSet(RI_CONTROL_IOM_STREAM_KIND, &d), 0u);
        RiSurfaceClassSetCallBack(planeClass, RI_SURF_CB_WRITE, (RtFunc)planeWrite);
        RiSurfaceClassSetCallBack(planeClass, RI_SURF_CB_READ, (RtFunc)readDoubles<surftest::Plane, 9>);
        RiSurfaceCurveClassSetCallBack(lineClass, RI_CURVE_CB_WRITE, (RtFunc)lineWrite);
        RiSurfaceCurveClassSetCallBack(lineClass, RI_CURVE_CB_READ, (RtFunc)readDoubles<surftest::Line, 4>);
        RiSurfaceCurveClassSetCallBack(circleClass, RI_CURVE_CB_WRITE, (RtFunc)circleWrite);
        RiSurfaceCurveClassSetCallBack(circleClass, RI_CURVE_CB_READ, (RtFunc)readDoubles<surftest::Circle, 4>);
    }
};

TEST_F(PersistSurfTest, TrimmedLinkedSurfacesRoundTripThroughAnObjectStream) {
    RtPrim *p1 = plane();
    RtPrim *p2 = surface(planeClass, surftest::make(surftest::Plane{{1, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
    RtFaceLoop *outer1 = polygonLoop({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    RtFaceLoop *hole = nullptr;
    // The loop pointer starts null and the call creates the loop for it. The radius sign of -1.0
    // makes the circle run clockwise, as a hole does.
    RiFaceLoopAddFaceEdge(&hole, circleEdge(0.5, 0.5, 0.2, -1.0));
    ASSERT_EQ(RiPrimitiveAddFaceLoop(p1, outer1), 0u);
    ASSERT_EQ(RiPrimitiveAddFaceLoop(p1, hole), 0u);
    RtFaceLoop *outer2 = polygonLoop({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    ASSERT_EQ(RiPrimitiveAddFaceLoop(p2, outer2), 0u);
    // p1's edge x = 1 runs up, p2's edge u = 0 runs down: opposite partners.
    RtFaceEdge *right = outer1->first->next, *left = outer2->last;
    // With numbers: right runs from (1,0) to (1,1). Left runs from (0,1) to (0,0) in p2's
    // parameters, which p2's origin at x = 1 places at (1,1) to (1,0), the same segment in
    // reverse.
    ASSERT_EQ(RiFaceEdgeLink(right, left, 1), 0u);
    // Links a face edge to itself, so the stream also has to carry a link that involves no second
    // face edge.
    ASSERT_EQ(RiFaceEdgeLink(outer1->first, outer1->first, 0), 0u);
    Counts before;
    // Together the two surfaces give 3 loops and 9 face edges: four and one on p1, four on p2.
    count(p1, &before);
    count(p2, &before);

    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(RiObjectOpen(f, RI_OBJECT_OPEN_WRITE), 0u);
    ASSERT_EQ(RiPrimitiveWrite(p1, f), 0u);
    ASSERT_EQ(RiPrimitiveWrite(p2, f), 0u);
    ASSERT_EQ(RiObjectClose(f), 0u);
    fflush(f);
    // Reading starts at the first byte, and C also demands a flush or a repositioning between
    // writing and reading the same FILE.
    rewind(f);
    ASSERT_EQ(RiObjectOpen(f, RI_OBJECT_OPEN_READ), 0u);
    // Surfaces come back in the order they were written. The link between them spans both reads,
    // so the counts are compared only once both exist.
    RtPrim *q1 = RiPrimitiveRead(f);
    RtPrim *q2 = RiPrimitiveRead(f);
    EXPECT_EQ(RiObjectClose(f), 0u);
    fclose(f);
    // Prints what the library reported before the assertions below end the test.
    if (!q1 || !q2)
        for (auto &d : capturedDiagnostics()) ADD_FAILURE() << d.line;
    ASSERT_NE(q1, nullptr);
    ASSERT_NE(q2, nullptr);
    ASSERT_EQ(RiPrimitiveUpdateSurface(q1), 0u);
    ASSERT_EQ(RiPrimitiveUpdateSurface(q2), 0u);

    Counts after;
    count(q1, &after);
    count(q2, &after);
    EXPECT_EQ(after.loops, before.loops);
    EXPECT_EQ(after.edges, before.edges);
    EXPECT_EQ(after.partners, before.partners);
    // Only the sizes can be compared, as the objects read back live at other addresses.
    EXPECT_EQ(after.modelEdges.size(), before.modelEdges.size());
    EXPECT_EQ(after.vertices.size(), before.vertices.size());

    std::mt19937 rng(5);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int k = 0; k < 50; ++k) {
        const double uv[2] = {unit(rng), unit(rng)};
        for (auto pair : {std::pair<RtPrim *, RtPrim *>{p1, q1}, {p2, q2}}) {
            double a[3], b[3];
            ASSERT_EQ(RiPrimitiveSurfacePoint(pair.first, uv, a), 0u);
            ASSERT_EQ(RiPrimitiveSurfacePoint(pair.second, uv, b), 0u);
            // Exact equality is intended: the doubles should return bit for bit and go through the
            // same evaluation.
            for (int i = 0; i < 3; ++i) EXPECT_EQ(a[i], b[i]);
        }
        // The trimming reads back too: the same inside answers.
        EXPECT_EQ(RiFacePointInside(p1, recordOf(p1)->loops, uv), RiFacePointInside(q1, recordOf(q1)->loops, uv));
    }
    for (RtPrim *p : {p1, p2, q1, q2}) EXPECT_EQ(RiPrimitiveDestroy(p), 0u);
}

// A stream whose topology was damaged before it was written is refused: no
// surface read holds a record, nothing hangs and nothing leaks.
TEST_F(PersistSurfTest, DamagedTopologyInAStreamIsRefused) {
    for (const surftest::Damage &damage : surftest::damages()) {
        SCOPED_TRACE(damage.name);
        RtPrim *p1 = plane();
        RtPrim *p2 = surface(planeClass, surftest::make(surftest::Plane{{1, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
        surftest::Pair pair{polygonLoop({{0, 0}, {1, 0}, {1, 1}, {0, 1}}), nullptr,
                            polygonLoop({{0, 0}, {1, 0}, {1, 1}, {0, 1}})};
        RiFaceLoopAddFaceEdge(&pair.hole, circleEdge(0.5, 0.5, 0.2, -1.0));
        ASSERT_EQ(RiPrimitiveAddFaceLoop(p1, pair.outer1), 0u);
        ASSERT_EQ(RiPrimitiveAddFaceLoop(p1, pair.hole), 0u);
        ASSERT_EQ(RiPrimitiveAddFaceLoop(p2, pair.outer2), 0u);
        ASSERT_EQ(RiFaceEdgeLink(pair.outer1->first->next, pair.outer2->last, 1), 0u);
        ASSERT_EQ(RiFaceEdgeLink(pair.outer1->first, pair.outer1->first, 0), 0u);

        FILE *f = tmpfile();
        ASSERT_NE(f, nullptr);
        // The topology is first built by valid calls and then damaged in place. The returned
        // function undoes the damage.
        std::function<void()> restore = damage.apply(pair);
        ASSERT_EQ(RiObjectOpen(f, RI_OBJECT_OPEN_WRITE), 0u);
        // Writing is expected to succeed even with damage; the refusal is the reader's task.
        EXPECT_EQ(RiPrimitiveWrite(p1, f), 0u);
        EXPECT_EQ(RiPrimitiveWrite(p2, f), 0u);
        EXPECT_EQ(RiObjectClose(f), 0u);
        // The damage must last until the stream is closed, and be gone before p1 and p2 are
        // destroyed below with an expected status of 0.
        restore();
        fflush(f);
        rewind(f);
        // Drops anything reported while writing, so that the search below sees only what reading
        // reported.
        capturedDiagnostics().clear();
        ASSERT_EQ(RiObjectOpen(f, RI_OBJECT_OPEN_READ), 0u);
        std::vector<RtPrim *> back;
        // Past a failed read the stream's place is unknown: reading stops.
        for (int i = 0; i < 2; ++i) {
            RtPrim *q = RiPrimitiveRead(f);
            if (!q) break;
            back.push_back(q);
        }
        RiObjectClose(f);
        fclose(f);
        // Refused: at most what is read may stand, and none with a record.
        EXPECT_LT(back.size(), 2u);
        for (RtPrim *q : back) EXPECT_EQ(recordOf(q), nullptr);
        bool told = false;
        // One matching diagnostic is enough; others may accompany it.
        for (auto &d : capturedDiagnostics()) told |= d.number == 470 && d.module == 14u;
        EXPECT_TRUE(told);
        for (RtPrim *q : back) RiPrimitiveDestroy(q);
        for (RtPrim *p : {p1, p2}) EXPECT_EQ(RiPrimitiveDestroy(p), 0u);
    }
}

// A surface and its copy share one face record. Written to a stream, the
// record is written once and named again by reference; read back, both
// surfaces hold it, each with its own count, so that the first to go leaves
// the record whole for the other.
TEST_F(PersistSurfTest, ARecordSharedByASurfaceAndItsCopyIsHeldByBothReadBack) {
    RtPrim *p = plane();
    ASSERT_EQ(RiPrimitiveAddFaceLoop(p, polygonLoop({{0.2, 0.2}, {0.8, 0.2}, {0.8, 0.8}, {0.2, 0.8}})), 0u);
    RtPrim *copy = RiPrimitiveCopy(p, nullptr);
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(recordOf(copy), recordOf(p));
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(RiObjectOpen(f, RI_OBJECT_OPEN_WRITE), 0u);
    ASSERT_EQ(RiPrimitiveWrite(p, f), 0u);
    ASSERT_EQ(RiPrimitiveWrite(copy, f), 0u);
    ASSERT_EQ(RiObjectClose(f), 0u);
    fflush(f);
    rewind(f);
    ASSERT_EQ(RiObjectOpen(f, RI_OBJECT_OPEN_READ), 0u);
    RtPrim *q1 = RiPrimitiveRead(f);
    RtPrim *q2 = RiPrimitiveRead(f);
    EXPECT_EQ(RiObjectClose(f), 0u);
    fclose(f);
    ASSERT_NE(q1, nullptr);
    ASSERT_NE(q2, nullptr);
    RtSfFace *r = recordOf(q1);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(recordOf(q2), r);
    // One count for each surface read back. The originals hold a different record.
    ASSERT_EQ(r->refCount, 2u);
    EXPECT_EQ(RiPrimitiveDestroy(q1), 0u);
    // The record is still the copy's, whole: its loop walks as before.
    ASSERT_EQ(recordOf(q2), r);
    EXPECT_EQ(r->refCount, 1u);
    ASSERT_NE(r->loops, nullptr);
    size_t edges = 0;
    RtFaceEdge *fe = r->loops->first;
    do {
        ++edges;
        // The null test and the limit of 16 turn a broken ring into a wrong count instead of an
        // endless walk.
        fe = fe->next;
    } while (fe && fe != r->loops->first && edges < 16);
    EXPECT_EQ(edges, 4u);
    const double uv[2] = {0.5, 0.5};
    EXPECT_TRUE(RiFacePointInside(q2, r->loops, uv));
    for (RtPrim *x : {q2, copy, p}) EXPECT_EQ(RiPrimitiveDestroy(x), 0u);
}
