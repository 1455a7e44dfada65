// Surfaces in archives (binary and text form): two linked trimmed surfaces
// read back evaluate alike, answer the same inside tests and keep their
// loops, face edges, partners, model edges and shared vertices; a class
// without data type, face edges without link, shared model edges and the
// grid of a record read back.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>

#include "damage.h"
#include "persist/memory_archive.h"
#include "quarn/rifacet.h"
#include "quarn/ripatch.h"
#include "quarn/rismaio.h"
#include "smaxml.h"
#include "rimemman/memint.h"
#include "surf_fixture.h"
#include <sanitizer/asan_interface.h>

namespace {

constexpr RtNat32 TAG_PLANE_DATA = 0x7E0001u, TAG_CURVE_DATA = 0x7E0002u;
constexpr RtInt32 TAG_PRIM_LIST = 0x20002;

// Test data types: N doubles carried as one attribute.
template <RtNat32 Tag, RtNat32 N> RtStatus doublesWrite(RcElementHandler *w, void *object, RcTagAttributes *table) {
    RtData d{};
    d.type = RI_TYPE_DOUBLE_ARRAY;
    d.u.arr.count = N;
    d.u.arr.data = object;
    RtStatus st = RiSMAAttributesSetValue(table, 1, &d, 0);
    return st | RiSMAElementWriteAttributes(w, Tag, table);
}
template <RtNat32 N> RtStatus doublesEnd(RtArchiveElement *e, RtStatus children) {
    RtData *d = RiSMAElementGetAttribute(e, 1, 1);
    if (children & 2u || !d || d->u.arr.count != N || !d->u.arr.data) return 2;
    void *p = ::operator new(N * sizeof(double));
    std::memcpy(p, d->u.arr.data, N * sizeof(double));
    RtStatus st = RiSMAElementSetObject(e, p);
    if (st) ::operator delete(p);
    return st;
}
void doublesRelease(RtArchiveValue *v) {
    if (!v->borrowed) ::operator delete(v->value);
    v->value = nullptr;
}

struct Counts {
    size_t loops = 0, edges = 0, partners = 0, links = 0;
    std::set<RtSfEdge *> modelEdges;
    std::set<RtSfVertex *> vertices;
    std::vector<RtNat32> vertexCounts() const {
        std::vector<RtNat32> out;
        for (RtSfVertex *v : vertices) out.push_back(v->count);
        std::sort(out.begin(), out.end());
        return out;
    }
};

RtSfFace *recordOf(RtPrim *p) {
    RtData d{};
    if (RiPrimitiveGetProperty(p, RI_SURF_PROP_FACE_LOOP, &d) != 0 || !d.u.ptr) return nullptr;
    RtSfFace *r = nullptr;
    std::memcpy(&r, d.u.ptr, sizeof r);
    return r;
}

void count(RtPrim *p, Counts *c) {
    RtSfFace *r = recordOf(p);
    ASSERT_NE(r, nullptr);
    for (RtFaceLoop *l = r->loops; l; l = l->next) {
        ++c->loops;
        ASSERT_EQ(l->parent, (void *)r);
        RtFaceEdge *fe = l->first;
        do {
            ++c->edges;
            ASSERT_EQ(fe->parent, l);
            c->partners += RiFaceEdgePartnerCount(fe);
            if (fe->link) ++c->links;
            if (fe->link && fe->link->edge) {
                c->modelEdges.insert(fe->link->edge);
                if (fe->link->edge->start) c->vertices.insert(fe->link->edge->start);
                if (fe->link->edge->end) c->vertices.insert(fe->link->edge->end);
            }
            fe = fe->next;
        } while (fe != l->first);
    }
}

size_t occurrences(const std::string &doc, const std::string &what) {
    size_t n = 0;
    for (size_t at = doc.find(what); at != std::string::npos; at = doc.find(what, at + 1)) ++n;
    return n;
}

} // namespace

class ArchiveSurfTest : public SurfTest {
protected:
    void SetUp() override {
        SurfTest::SetUp();
        ASSERT_EQ(RiInstallModule(RiEntrySMAIO), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        ASSERT_EQ(RiPrimitiveTypesRegister(), 0u);
        RiSystemUpdate();
        ASSERT_EQ(SmaXmlInstall(), 0u);
        for (RtNat32 id : {0xE0001u, 0xE0002u, 0xE0005u, 0xE0006u, 0xE000Au, 0xE000Bu, 0xE000Cu, 0xE000Du, 0xE000Eu,
                           0xE000Fu, 0xE0010u})
            ASSERT_NE(RiSMAObjectTypeFind(id), nullptr) << std::hex << id;
        RcTagIntBase *t = RiSMAObjectTypeDefine(TAG_PLANE_DATA, "TestPlaneData", nullptr, doublesEnd<9>,
                                                doublesWrite<TAG_PLANE_DATA, 9>, doublesRelease, nullptr, nullptr,
                                                nullptr);
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(RiSMAObjectTypeAddAttribute(t, 1, "values", RI_TYPE_DOUBLE_ARRAY), 0u);
        t = RiSMAObjectTypeDefine(TAG_CURVE_DATA, "TestCurveData", nullptr, doublesEnd<4>,
                                  doublesWrite<TAG_CURVE_DATA, 4>, doublesRelease, nullptr, nullptr, nullptr);
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(RiSMAObjectTypeAddAttribute(t, 1, "values", RI_TYPE_DOUBLE_ARRAY), 0u);
        RiSurfaceCurveClassSetObjectType(lineClass, (RtInt32)TAG_CURVE_DATA);
        RiSurfaceCurveClassSetObjectType(circleClass, (RtInt32)TAG_CURVE_DATA);
    }

    // Two unit squares side by side, linked along x = 1; the first with a
    // circular hole and its first face edge linked to itself.
    void linkedPair(RtPrim **a, RtPrim **b) {
        *a = plane();
        *b = surface(planeClass, surftest::make(surftest::Plane{{1, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
        RtFaceLoop *outer1 = polygonLoop({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
        RtFaceLoop *hole = nullptr;
        RiFaceLoopAddFaceEdge(&hole, circleEdge(0.5, 0.5, 0.2, -1.0));
        ASSERT_EQ(RiPrimitiveAddFaceLoop(*a, outer1), 0u);
        ASSERT_EQ(RiPrimitiveAddFaceLoop(*a, hole), 0u);
        RtFaceLoop *outer2 = polygonLoop({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
        ASSERT_EQ(RiPrimitiveAddFaceLoop(*b, outer2), 0u);
        ASSERT_EQ(RiFaceEdgeLink(outer1->first->next, outer2->last, 1), 0u);
        ASSERT_EQ(RiFaceEdgeLink(outer1->first, outer1->first, 0), 0u);
    }

    // Writes the primitives as one list in the form and reads them back.
    std::vector<RtPrim *> roundTrip(const std::vector<RtPrim *> &prims, RtInt32 text, std::string *doc,
                                    RtStatus *readStatus) {
        RtGeomReference *list = nullptr;
        for (RtPrim *p : prims) list = RiPrimitiveReferenceAppend(list, p);
        RtStatus st = 1;
        std::vector<RtNat8> bytes = writePair(TAG_PRIM_LIST, list, text, &st);
        RiPrimitiveReferenceDestroy(list, 0);
        EXPECT_EQ(st, 0u);
        if (text) *doc = std::string(bytes.begin(), bytes.end());
        RtArchivePair pair{};
        *readStatus = readPair(bytes, text, &pair);
        std::vector<RtPrim *> out;
        if (pair.type != TAG_PRIM_LIST || !pair.value) return out;
        auto *back = (RtGeomReference *)pair.value;
        RtGeomReference *n = back;
        do {
            n = n->next;
            out.push_back((RtPrim *)n->entity);
        } while (n != back);
        RiPrimitiveReferenceDestroy(back, 0);
        return out;
    }
};

TEST_F(ArchiveSurfTest, LinkedTrimmedSurfacesRoundTripThroughBothForms) {
    RiSurfaceClassSetObjectType(planeClass, (RtInt32)TAG_PLANE_DATA);
    for (RtInt32 text : {0, 1}) {
        SCOPED_TRACE(text);
        RtPrim *p1 = nullptr, *p2 = nullptr;
        ASSERT_NO_FATAL_FAILURE(linkedPair(&p1, &p2));
        Counts before;
        count(p1, &before);
        count(p2, &before);
        ASSERT_EQ(before.modelEdges.size(), 2u);

        std::string doc;
        RtStatus read = 1;
        std::vector<RtPrim *> back = roundTrip({p1, p2}, text, &doc, &read);
        EXPECT_EQ(read, 0u) << std::hex << read;
        if (back.size() != 2)
            for (auto &d : capturedDiagnostics()) ADD_FAILURE() << d.line;
        ASSERT_EQ(back.size(), 2u);
        RtPrim *q1 = back[0], *q2 = back[1];
        if (text) {
            for (const char *name : {"<SurfClass", "<SurfCurve", "<SfEntity", "<SfVertex", "<EdgeEntity", "<FaceEntity",
                                     "<PrimFaceEntity", "<FaceEdgeEntity", "<PrimFaceEdgeEntity", "<FaceLoopEntity",
                                     "<PrimFaceLoopEntity"})
                EXPECT_NE(doc.find(name), std::string::npos) << name;
            // Only linked face edges carry their link's flags.
            EXPECT_EQ(occurrences(doc, "topology_flags="), before.links) << doc;
        }
        // Read records are complete but for the grid.
        for (RtPrim *q : {q1, q2}) {
            ASSERT_NE(recordOf(q), nullptr);
            EXPECT_EQ(recordOf(q)->grid, nullptr);
            EXPECT_EQ(recordOf(q)->primitive, q);
            EXPECT_NE(recordOf(q)->evaluator, nullptr);
        }
        ASSERT_EQ(RiPrimitiveUpdateSurface(q1), 0u);
        ASSERT_EQ(RiPrimitiveUpdateSurface(q2), 0u);

        Counts after;
        count(q1, &after);
        count(q2, &after);
        EXPECT_EQ(after.loops, before.loops);
        EXPECT_EQ(after.edges, before.edges);
        EXPECT_EQ(after.links, before.links);
        EXPECT_EQ(after.partners, before.partners);
        EXPECT_EQ(after.modelEdges.size(), before.modelEdges.size());
        EXPECT_EQ(after.vertices.size(), before.vertices.size());
        EXPECT_EQ(after.vertexCounts(), before.vertexCounts());

        // Face edge by face edge the read graph mirrors the written one:
        // links where there were links, the same partners, and one model
        // edge wherever the written face edges shared one.
        std::map<RtFaceEdge *, RtFaceEdge *> mirror;
        std::map<RtSfEdge *, RtSfEdge *> edgeMirror;
        for (auto pair : {std::pair<RtPrim *, RtPrim *>{p1, q1}, {p2, q2}}) {
            RtFaceLoop *a = recordOf(pair.first)->loops, *b = recordOf(pair.second)->loops;
            for (; a && b; a = a->next, b = b->next) {
                RtFaceEdge *x = a->first, *y = b->first;
                do {
                    mirror[x] = y;
                    EXPECT_EQ(x->start, y->start);
                    EXPECT_EQ(x->finish, y->finish);
                    EXPECT_EQ(x->link != nullptr, y->link != nullptr);
                    x = x->next;
                    y = y->next;
                } while (x != a->first && y != b->first);
                EXPECT_EQ(x == a->first, y == b->first);
            }
            EXPECT_EQ(a, nullptr);
            EXPECT_EQ(b, nullptr);
        }
        for (auto [x, y] : mirror) {
            if (!x->link || !y->link) continue;
            EXPECT_EQ(mirror[x->link->next], y->link->next);
            EXPECT_EQ(x->link->flags, y->link->flags);
            auto known = edgeMirror.find(x->link->edge);
            if (known == edgeMirror.end()) edgeMirror[x->link->edge] = y->link->edge;
            else EXPECT_EQ(known->second, y->link->edge);
        }
        std::set<RtSfEdge *> images;
        for (auto [x, y] : edgeMirror) images.insert(y);
        EXPECT_EQ(images.size(), edgeMirror.size());

        std::mt19937 rng(7);
        std::uniform_real_distribution<double> unit(0, 1);
        for (int k = 0; k < 100; ++k) {
            const double uv[2] = {unit(rng), unit(rng)};
            for (auto pair : {std::pair<RtPrim *, RtPrim *>{p1, q1}, {p2, q2}}) {
                double a[3], b[3];
                ASSERT_EQ(RiPrimitiveSurfacePoint(pair.first, uv, a), 0u);
                ASSERT_EQ(RiPrimitiveSurfacePoint(pair.second, uv, b), 0u);
                for (int i = 0; i < 3; ++i) EXPECT_EQ(a[i], b[i]);
                EXPECT_EQ(RiFacePointInside(pair.first, recordOf(pair.first)->loops, uv),
                          RiFacePointInside(pair.second, recordOf(pair.second)->loops, uv));
            }
        }
        for (RtPrim *p : {p1, p2, q1, q2}) EXPECT_EQ(RiPrimitiveDestroy(p), 0u);
    }
}

TEST_F(ArchiveSurfTest, AClassWithoutDataTypeIsWrittenWithoutChildAndReadsAsFailure) {
    for (RtInt32 text : {0, 1}) {
        SCOPED_TRACE(text);
        RtPrim *p = plane();
        std::string doc;
        RtStatus read = 0;
        std::vector<RtPrim *> back = roundTrip({p}, text, &doc, &read);
        if (text) {
            const size_t at = doc.find("<SurfClass");
            ASSERT_NE(at, std::string::npos) << doc;
            // Nothing but blanks up to the element's end: no child inside.
            const size_t close = doc.find('>', at), end = doc.find("</SurfClass>", at);
            ASSERT_NE(close, std::string::npos);
            const bool empty = doc[close - 1] == '/' ||
                               (end != std::string::npos &&
                                doc.substr(close + 1, end - close - 1).find_first_not_of(" \t\r\n") == std::string::npos);
            EXPECT_TRUE(empty) << doc.substr(at, 200);
        }
        EXPECT_TRUE(RI_STATUS_FAILED(read)) << std::hex << read;
        for (RtPrim *q : back) {
            RtData d{};
            if (RiPrimitiveGetProperty(q, RI_SURF_PROP_CLASS, &d) == 0 && d.u.ptr) {
                void *c = nullptr;
                std::memcpy(&c, d.u.ptr, sizeof c);
                EXPECT_EQ(c, nullptr);
            }
            RiPrimitiveDestroy(q);
        }
        EXPECT_EQ(RiPrimitiveDestroy(p), 0u);
    }
}

// A record read back has no grid until the surface is brought up to date;
// the discontinuities it is built from travel with the surface.
TEST_F(ArchiveSurfTest, ARecordReadBackHasNoGridUntilTheUpdate) {
    RiSurfaceClassSetObjectType(planeClass, (RtInt32)TAG_PLANE_DATA);
    for (RtInt32 text : {0, 1}) {
        SCOPED_TRACE(text);
        RtPrim *p = plane();
        setDiscs(p, false, {0.25, 0.5});
        setDiscs(p, true, {0.5});
        ASSERT_EQ(RiPrimitiveAddFaceLoop(p, polygonLoop({{0.1, 0.1}, {0.9, 0.1}, {0.9, 0.9}, {0.1, 0.9}})), 0u);
        ASSERT_EQ(RiPrimitiveUpdateSurface(p), 0u);
        ASSERT_NE(recordOf(p)->grid, nullptr);
        std::string doc;
        RtStatus read = 1;
        std::vector<RtPrim *> back = roundTrip({p}, text, &doc, &read);
        EXPECT_EQ(read, 0u);
        ASSERT_EQ(back.size(), 1u);
        RtPrim *q = back[0];
        ASSERT_NE(recordOf(q), nullptr);
        EXPECT_EQ(recordOf(q)->grid, nullptr);
        EXPECT_EQ(recordOf(q)->gridU, 0);
        ASSERT_EQ(RiPrimitiveUpdateSurface(q), 0u);
        ASSERT_NE(recordOf(q)->grid, nullptr);
        EXPECT_EQ(recordOf(q)->gridU, 3);
        EXPECT_EQ(recordOf(q)->gridV, 2);
        EXPECT_EQ(recordOf(q)->gridU, recordOf(p)->gridU);
        EXPECT_EQ(recordOf(q)->gridV, recordOf(p)->gridV);
        for (double u : {0.05, 0.3, 0.7})
            for (double v : {0.05, 0.3, 0.7}) {
                const double uv[2] = {u, v};
                EXPECT_EQ(RiFacePointInside(p, recordOf(p)->loops, uv), RiFacePointInside(q, recordOf(q)->loops, uv));
            }
        EXPECT_EQ(RiPrimitiveDestroy(q), 0u);
        EXPECT_EQ(RiPrimitiveDestroy(p), 0u);
    }
}

// A surface and its copy share one face record; written with another
// trimmed surface between them (or none), the record is written once, by
// value with the surface, and named by reference from the copy. Read back in
// either form, both hold it, each with its own count: whichever goes first
// leaves the record whole for the other (a count too few frees it under the
// survivor, which the sanitizer build reports as a use after free).
TEST_F(ArchiveSurfTest, ARecordSharedByASurfaceAndItsCopyIsHeldByBothReadBack) {
    RiSurfaceClassSetObjectType(planeClass, (RtInt32)TAG_PLANE_DATA);
    struct Case {
        bool between;     // another trimmed surface is written between them
        bool surfaceFirst; // the surface read back goes first, else the copy
    };
    for (const Case c : {Case{true, true}, Case{true, false}, Case{false, true}, Case{false, false}})
        for (RtInt32 text : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "between " << c.between << " surface first " << c.surfaceFirst
                                            << " text " << text);
            RtPrim *a = plane();
            ASSERT_EQ(RiPrimitiveAddFaceLoop(a, polygonLoop({{0.2, 0.2}, {0.8, 0.2}, {0.8, 0.8}, {0.2, 0.8}})), 0u);
            RtPrim *b = surface(planeClass, surftest::make(surftest::Plane{{1, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
            ASSERT_EQ(RiPrimitiveAddFaceLoop(b, polygonLoop({{0.1, 0.1}, {0.9, 0.1}, {0.5, 0.9}})), 0u);
            RtPrim *copy = RiPrimitiveCopy(a, nullptr);
            ASSERT_NE(copy, nullptr);
            ASSERT_EQ(recordOf(copy), recordOf(a));
            std::vector<RtPrim *> written{a};
            if (c.between) written.push_back(b);
            written.push_back(copy);
            std::string doc;
            RtStatus read = 1;
            std::vector<RtPrim *> back = roundTrip(written, text, &doc, &read);
            EXPECT_EQ(read, 0u) << std::hex << read;
            ASSERT_EQ(back.size(), written.size());
            RtPrim *q = back.front(), *qCopy = back.back();
            RtSfFace *r = recordOf(q);
            ASSERT_NE(r, nullptr);
            ASSERT_EQ(recordOf(qCopy), r);
            EXPECT_EQ(r->refCount, 2u);
            if (c.between) {
                ASSERT_NE(recordOf(back[1]), nullptr);
                EXPECT_NE(recordOf(back[1]), r);
            }
            RtPrim *first = c.surfaceFirst ? q : qCopy, *survivor = c.surfaceFirst ? qCopy : q;
            EXPECT_EQ(RiPrimitiveDestroy(first), 0u);
            // The record is the survivor's, whole: its loop walks as before.
            ASSERT_EQ(recordOf(survivor), r);
            EXPECT_EQ(r->refCount, 1u);
            ASSERT_NE(r->loops, nullptr);
            size_t edges = 0;
            RtFaceEdge *fe = r->loops->first;
            do {
                ++edges;
                fe = fe->next;
            } while (fe && fe != r->loops->first && edges < 16);
            EXPECT_EQ(edges, 4u);
            const double inside[2] = {0.5, 0.5}, outside[2] = {0.1, 0.5};
            EXPECT_TRUE(RiFacePointInside(survivor, r->loops, inside));
            EXPECT_FALSE(RiFacePointInside(survivor, r->loops, outside));
            EXPECT_EQ(RiPrimitiveDestroy(survivor), 0u);
            if (c.between) EXPECT_EQ(RiPrimitiveDestroy(back[1]), 0u);
            for (RtPrim *x : {copy, b, a}) EXPECT_EQ(RiPrimitiveDestroy(x), 0u);
        }
}

// A class name no registered class has: the read fails, the primitive gets
// no class, and the class data read for it is released, not leaked.
TEST_F(ArchiveSurfTest, AnUnknownClassNameLeavesNoClassAndFreesItsData) {
    RiSurfaceClassSetObjectType(planeClass, (RtInt32)TAG_PLANE_DATA);
    for (RtInt32 text : {0, 1}) {
        SCOPED_TRACE(text);
        RtPrim *p = plane();
        RtGeomReference *list = RiPrimitiveReferenceAppend(nullptr, p);
        RtStatus st = 1;
        std::vector<RtNat8> bytes = writePair(TAG_PRIM_LIST, list, text, &st);
        RiPrimitiveReferenceDestroy(list, 0);
        ASSERT_EQ(st, 0u);
        RiSurfaceClassSetName(planeClass, "renamed");
        RtArchivePair pair{};
        const RtStatus read = readPair(bytes, text, &pair);
        RiSurfaceClassSetName(planeClass, "plane");
        // The class lookup's own answer comes through.
        EXPECT_EQ(read & 0x40000022u, 0x40000022u) << std::hex << read;
        if (pair.value) {
            RtArchiveValue v{pair.type, pair.value, 0, 0, 0, 0};
            RiSMAValueRelease(&v);
        }
        EXPECT_EQ(RiPrimitiveDestroy(p), 0u);
    }
}

// An archive whose topology was damaged before it was written is refused in
// both forms: no surface read holds a record, nothing hangs and nothing leaks.
TEST_F(ArchiveSurfTest, DamagedTopologyIsRefusedInBothForms) {
    RiSurfaceClassSetObjectType(planeClass, (RtInt32)TAG_PLANE_DATA);
    for (RtInt32 text : {0, 1})
        for (const surftest::Damage &damage : surftest::damages()) {
            SCOPED_TRACE(text);
            SCOPED_TRACE(damage.name);
            RtPrim *p1 = nullptr, *p2 = nullptr;
            ASSERT_NO_FATAL_FAILURE(linkedPair(&p1, &p2));
            RtFaceLoop *hole = recordOf(p1)->loops, *outer1 = hole->next;
            surftest::Pair pair{outer1, hole, recordOf(p2)->loops};
            std::function<void()> restore = damage.apply(pair);
            capturedDiagnostics().clear();
            std::string doc;
            RtStatus read = 0;
            std::vector<RtPrim *> back = roundTrip({p1, p2}, text, &doc, &read);
            restore();
            EXPECT_EQ(read, 2u);
            for (RtPrim *q : back) EXPECT_EQ(recordOf(q), nullptr);
            bool told = false;
            for (auto &d : capturedDiagnostics()) told |= d.number == 470 && d.module == 14u;
            EXPECT_TRUE(told);
            for (RtPrim *q : back) RiPrimitiveDestroy(q);
            for (RtPrim *p : {p1, p2}) EXPECT_EQ(RiPrimitiveDestroy(p), 0u);
        }
}

// A read given up half way (the archive cut short inside the topology)
// leaves nothing behind: the next good archive reads whole, the next damaged
// one is still refused.
TEST_F(ArchiveSurfTest, AReadCutShortLeavesTheNextReadsChecked) {
    RiSurfaceClassSetObjectType(planeClass, (RtInt32)TAG_PLANE_DATA);
    // The binary form: its cut lands inside the topology's entity elements.
    for (RtInt32 text : {0}) {
        SCOPED_TRACE(text);
        RtPrim *p1 = nullptr, *p2 = nullptr;
        ASSERT_NO_FATAL_FAILURE(linkedPair(&p1, &p2));
        RtGeomReference *list = RiPrimitiveReferenceAppend(RiPrimitiveReferenceAppend(nullptr, p1), p2);
        RtStatus st = 1;
        std::vector<RtNat8> bytes = writePair(TAG_PRIM_LIST, list, text, &st);
        RiPrimitiveReferenceDestroy(list, 0);
        ASSERT_EQ(st, 0u);
        std::vector<RtNat8> cut(bytes.begin(), bytes.begin() + (std::ptrdiff_t)(bytes.size() * 2 / 3));
        RtArchivePair pair{};
        EXPECT_TRUE(RI_STATUS_FAILED(readPair(cut, text, &pair)));
        EXPECT_EQ(pair.value, nullptr);

        std::string doc;
        RtStatus read = 1;
        std::vector<RtPrim *> back = roundTrip({p1, p2}, text, &doc, &read);
        EXPECT_EQ(read, 0u);
        ASSERT_EQ(back.size(), 2u);
        for (RtPrim *q : back) EXPECT_NE(recordOf(q), nullptr);
        for (RtPrim *q : back) RiPrimitiveDestroy(q);

        RtFaceLoop *hole = recordOf(p1)->loops;
        std::function<void()> restore = surftest::patch(&hole->next->last->next, (RtFaceEdge *)nullptr);
        back = roundTrip({p1, p2}, text, &doc, &read);
        restore();
        EXPECT_EQ(read, 2u);
        for (RtPrim *q : back) EXPECT_EQ(recordOf(q), nullptr);
        for (RtPrim *q : back) RiPrimitiveDestroy(q);
        for (RtPrim *p : {p1, p2}) EXPECT_EQ(RiPrimitiveDestroy(p), 0u);
    }
}

// Releases of patch heads and trimming curves, counted through the patch
// classes' destroy callbacks while a test swaps them in.
struct ReleaseCounts {
    static inline RtFunc head, line, spline;
    static inline int heads, curves;
    static RtStatus countHead(void *d) {
        ++heads;
        return ((RtSurfDestroyFunc)head)(d);
    }
    static RtStatus countLine(void *d) {
        ++curves;
        return ((RtCurveDestroyFunc)line)(d);
    }
    static RtStatus countSpline(void *d) {
        ++curves;
        return ((RtCurveDestroyFunc)spline)(d);
    }
};

std::vector<RtNat8> seedBytes(const std::string &relative) {
    FILE *f = std::fopen((std::string(QUARN_SOURCE_DIR) + "/" + relative).c_str(), "rb");
    std::vector<RtNat8> bytes;
    if (!f) return bytes;
    for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back((RtNat8)c);
    std::fclose(f);
    return bytes;
}

// Patch primitives with trimming topology, read from a text archive, with
// the faceter running (a surface primitive's release lets go of its facets).
class ArchivePatchSurfTest : public SurfTest {
protected:
    void SetUp() override {
        SurfTest::SetUp();
        ASSERT_EQ(RiInstallModule(RiEntryPatchGeometry), 0u);
        ASSERT_EQ(RiInstallModule(RiEntrySMAIO), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryGeometryOperators), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryTransforms), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryView), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryFaceter), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        ASSERT_EQ(RiPrimitiveTypesRegister(), 0u);
        RiSystemUpdate();
        ASSERT_EQ(SmaXmlInstall(), 0u);
    }
};

// A read given up while a primitive's face record is still unchecked
// destroys the primitive: its damaged record is refused with a diagnostic
// instead of being walked (neither by the check nor by the release of the
// primitive's facets: the second seed's face-edge ring never comes back to
// its first edge), and the read fails.
TEST_F(ArchivePatchSurfTest, ADamagedRecordOfAPrimitiveGoneBeforeItsCheckIsRefused) {
    for (const char *seed : {"fuzz/corpus/archive_text/surface_damaged_record_released_before_check.xml",
                             "fuzz/corpus/archive_text/surface_damaged_ring_of_prim_released_before_check.xml"}) {
        SCOPED_TRACE(seed);
        const std::vector<RtNat8> bytes = seedBytes(seed);
        ASSERT_FALSE(bytes.empty());
        capturedDiagnostics().clear();
        RtArchivePair pair{};
        EXPECT_TRUE(RI_STATUS_FAILED(readPair(bytes, 1, &pair)));
        EXPECT_EQ(pair.value, nullptr);
        bool told = false;
        for (auto &d : capturedDiagnostics()) told |= d.number == 470 && d.module == 14u;
        EXPECT_TRUE(told);
    }
}

// Face records given back to their free list while a test watches are
// poisoned whole (in sanitizer builds) until they are handed out again: any
// read of a freed record through a pointer that still names it ends the test
// with a report. (The list's own link word is opened again just before the
// list hands the item out.)
struct RecordWatch {
    static inline RtFunc allocate, deallocate;
    static inline std::set<void *> freed;
    static inline int twice;
    static bool watched(RtFreeList *list) { return list && list->id == 0xE0021u; } // the face records' list
    static void *watchAllocate(RtFreeList *list) {
        const bool watch = watched(list);
        if (watch && list->freeItems && freed.count(list->freeItems))
            ASAN_UNPOISON_MEMORY_REGION(list->freeItems, sizeof(void *));
        void *item = ((RtFreeListAllocateProc)allocate)(list);
        if (item && watch && freed.erase(item)) ASAN_UNPOISON_MEMORY_REGION(item, list->itemSize);
        return item;
    }
    static RtStatus watchDeallocate(RtFreeList *list, void *item) {
        const bool watch = item && watched(list);
        if (watch && !freed.insert(item).second) ++twice;
        const RtStatus st = ((RtFreeListDeallocateProc)deallocate)(list, item);
        if (watch) ASAN_POISON_MEMORY_REGION(item, list->itemSize);
        return st;
    }
    static void start() {
        allocate = RiCallBackGet(RI_CALLBACK_FREELIST_ALLOCATE);
        deallocate = RiCallBackGet(RI_CALLBACK_FREELIST_DEALLOCATE);
        freed.clear();
        twice = 0;
        RiCallBackSet(RI_CALLBACK_FREELIST_ALLOCATE, (RtFunc)watchAllocate);
        RiCallBackSet(RI_CALLBACK_FREELIST_DEALLOCATE, (RtFunc)watchDeallocate);
    }
    static void stop() {
        RiCallBackSet(RI_CALLBACK_FREELIST_ALLOCATE, allocate);
        RiCallBackSet(RI_CALLBACK_FREELIST_DEALLOCATE, deallocate);
        for (void *item : freed) ASAN_UNPOISON_MEMORY_REGION(item, sizeof(RtSfFace));
        freed.clear();
    }
};

// The record of each patch names a copy of the patch read inside it, here
// wrapped in an element of an unknown name: nobody takes the copy, which
// goes while the outer patch has yet to take the record's own value. The
// copy gives its hold back and the record stays for that value, so the outer
// patch takes a live record, never a freed one (the read is still refused:
// the unknown element fails the record). Read twice in a row: the first read
// leaves nothing bound that the second finds.
TEST_F(ArchivePatchSurfTest, ARecordStaysForItsValueWhenTheCopyReadInsideItGoesFirst) {
    const std::vector<RtNat8> bytes =
        seedBytes("fuzz/corpus/archive_text/surface_copy_inside_record_nobody_took.xml");
    ASSERT_FALSE(bytes.empty());
    RecordWatch::start();
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        RtArchivePair pair{};
        EXPECT_TRUE(RI_STATUS_FAILED(readPair(bytes, 1, &pair)));
        EXPECT_EQ(pair.value, nullptr);
        if (pair.value) {
            RtArchiveValue v{pair.type, pair.value, 0, 0, 0, 0};
            RiSMAValueRelease(&v);
        }
    }
    RecordWatch::stop();
    EXPECT_EQ(RecordWatch::twice, 0);
}

// Two trimmed bicubic patches written by value: the record of each names a
// second copy of its patch, read inside the record, and the outer patch
// fails on the class data that copy owns. Nothing takes the records, so the
// read drops them: the copies go with their patch heads, and every trimming
// curve (four lines, one B-spline) is released, in both forms, whole or cut
// short.
TEST_F(ArchivePatchSurfTest, ARecordNobodyTakesReleasesItsCurvesAndThePatchesReadInsideIt) {
    RtSurfaceClass *bicubic = RiSurfaceClassFind("sm:bicubic-patch");
    RtSurfaceCurveClass *line = RiPieceWiseLine2DClass(), *spline = RiBSplineCurve2DClass();
    ASSERT_TRUE(bicubic && line && spline);
    ReleaseCounts::head = bicubic->callbacks[RI_SURF_CB_DESTROY];
    ReleaseCounts::line = line->callbacks[RI_CURVE_CB_DESTROY];
    ReleaseCounts::spline = spline->callbacks[RI_CURVE_CB_DESTROY];
    ASSERT_TRUE(ReleaseCounts::head && ReleaseCounts::line && ReleaseCounts::spline);
    RiSurfaceClassSetCallBack(bicubic, RI_SURF_CB_DESTROY, (RtFunc)ReleaseCounts::countHead);
    RiSurfaceCurveClassSetCallBack(line, RI_CURVE_CB_DESTROY, (RtFunc)ReleaseCounts::countLine);
    RiSurfaceCurveClassSetCallBack(spline, RI_CURVE_CB_DESTROY, (RtFunc)ReleaseCounts::countSpline);
    struct Form {
        const char *seed;
        RtInt32 text;
    };
    for (const Form &form : {Form{"fuzz/corpus/archive_binary/patches_trimmed.sma", 0},
                             Form{"fuzz/corpus/archive_text/patches_trimmed.xml", 1}}) {
        SCOPED_TRACE(form.seed);
        const std::vector<RtNat8> bytes = seedBytes(form.seed);
        ASSERT_FALSE(bytes.empty());
        // Whole (the counts are known), then cut at several places (a damaged
        // read releases what it made; the leak check of the test build sees
        // anything left).
        for (size_t cut : {bytes.size(), bytes.size() * 3 / 4, bytes.size() / 2, bytes.size() / 3}) {
            SCOPED_TRACE(cut);
            ReleaseCounts::heads = ReleaseCounts::curves = 0;
            std::vector<RtNat8> part(bytes.begin(), bytes.begin() + (std::ptrdiff_t)cut);
            RtArchivePair pair{};
            readPair(part, form.text, &pair);
            if (pair.value) {
                RtArchiveValue v{pair.type, pair.value, 0, 0, 0, 0};
                RiSMAValueRelease(&v);
            }
            if (cut == bytes.size()) {
                EXPECT_EQ(ReleaseCounts::heads, 2);
                EXPECT_EQ(ReleaseCounts::curves, 5);
            }
        }
    }
    RiSurfaceClassSetCallBack(bicubic, RI_SURF_CB_DESTROY, ReleaseCounts::head);
    RiSurfaceCurveClassSetCallBack(line, RI_CURVE_CB_DESTROY, ReleaseCounts::line);
    RiSurfaceCurveClassSetCallBack(spline, RI_CURVE_CB_DESTROY, ReleaseCounts::spline);
}

// Primitives alive, counted through the free-list callbacks while a test
// swaps them in.
struct PrimWatch {
    static inline RtFunc allocate, deallocate;
    static inline int live;
    static bool watched(RtFreeList *list) { return list && list->id == 0x20001u; } // the primitives' list
    static void *watchAllocate(RtFreeList *list) {
        void *item = ((RtFreeListAllocateProc)allocate)(list);
        if (item && watched(list)) ++live;
        return item;
    }
    static RtStatus watchDeallocate(RtFreeList *list, void *item) {
        if (item && watched(list)) --live;
        return ((RtFreeListDeallocateProc)deallocate)(list, item);
    }
    static void start() {
        allocate = RiCallBackGet(RI_CALLBACK_FREELIST_ALLOCATE);
        deallocate = RiCallBackGet(RI_CALLBACK_FREELIST_DEALLOCATE);
        live = 0;
        RiCallBackSet(RI_CALLBACK_FREELIST_ALLOCATE, (RtFunc)watchAllocate);
        RiCallBackSet(RI_CALLBACK_FREELIST_DEALLOCATE, (RtFunc)watchDeallocate);
    }
    static void stop() {
        RiCallBackSet(RI_CALLBACK_FREELIST_ALLOCATE, allocate);
        RiCallBackSet(RI_CALLBACK_FREELIST_DEALLOCATE, deallocate);
    }
};

// Patches nobody keeps, each with elements of an unknown name kept on it,
// go with what they keep, whole or cut short:
// - one read inside the record of another patch, its properties in such an
//   element, is no surface of that record: the record does not take it;
// - one whose stored flags refuse destruction, released by its taker or
//   with the list that owns it, or read inside a face record that nobody
//   takes, says so (diagnostic 483) and goes all the same;
// - one whose properties element sits inside a value of its own properties
//   (a second one, storing its class data over the first's) reads that
//   element as nothing, and the values inside it are released;
// - one written whole as the "next" of another, which names it without
//   owning it, is released by the read;
// - one whose stored flags refuse destruction, read for a proxy (which
//   destroys its primitives when it goes), is released instead of taken;
// - one read inside a face record whose tree nobody settled before another
//   tree began (inside an element of the first) goes when that tree begins.
// Every primitive each read makes is gone once its value is released, and
// when the kernel stops the leak check of the test build sees nothing left
// of the kept elements or the patch heads' points.
TEST_F(ArchivePatchSurfTest, PatchesNobodyKeepsGoWithTheElementsKeptOnThem) {
    struct Case {
        const char *seed;
        bool refused; // the destroy is refused first
    };
    const Case cases[] = {
        {"fuzz/corpus/archive_text/prim_with_unknown_props_inside_record.xml", false},
        {"fuzz/corpus/archive_text/prim_with_unknown_props_inside_record_cut_short.xml", false},
        {"fuzz/corpus/archive_text/prim_protected_with_unknown_element.xml", true},
        {"fuzz/corpus/archive_text/primref_protected_with_unknown_element.xml", true},
        {"fuzz/corpus/archive_text/prim_props_inside_a_value_of_another_prim_cut_short.xml", false},
        {"fuzz/corpus/archive_text/surface_protected_prim_held_inside_record_nobody_took.xml", true},
        {"fuzz/corpus/archive_text/proxy_holding_a_protected_prim_cut_short.xml", true},
        {"fuzz/corpus/archive_text/surface_tree_begun_inside_an_unsettled_tree_cut_short.xml", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.seed);
        const std::vector<RtNat8> bytes = seedBytes(c.seed);
        ASSERT_FALSE(bytes.empty());
        capturedDiagnostics().clear();
        PrimWatch::start();
        for (int pass = 0; pass < 2; ++pass) {
            RtArchivePair pair{};
            readPair(bytes, 1, &pair);
            if (pair.value) {
                RtArchiveValue v{pair.type, pair.value, 0, 0, 0, 0};
                RiSMAValueRelease(&v);
            }
        }
        PrimWatch::stop();
        EXPECT_EQ(PrimWatch::live, 0);
        bool told = false;
        for (auto &d : capturedDiagnostics()) told |= d.number == 483;
        EXPECT_EQ(told, c.refused);
    }
    keepRunning = true;
    RiSystemTerminate();
}

// A patch read inside a face record whose own value is released unclaimed
// while an entity element around it is still open (a properties element
// nested where nobody reads it); the read is then given up, the open element
// dropped unended. The drop of the record waits for that element, and is
// carried out when the next read's first entity begins: each read leaves at
// most its own patch. The last one goes when its class does, with the kernel
// (the leak check of the test build sees nothing left of the patch heads).
TEST_F(ArchivePatchSurfTest, APatchHeldForARecordDroppedWhileAnEntityIsOpenGoesWithTheNextReadOrItsClass) {
    const std::vector<RtNat8> bytes =
        seedBytes("fuzz/corpus/archive_text/surface_held_prim_of_record_dropped_while_entity_open.xml");
    ASSERT_FALSE(bytes.empty());
    PrimWatch::start();
    for (int pass = 0; pass < 3; ++pass) {
        SCOPED_TRACE(pass);
        RtArchivePair pair{};
        EXPECT_TRUE(RI_STATUS_FAILED(readPair(bytes, 1, &pair)));
        if (pair.value) {
            RtArchiveValue v{pair.type, pair.value, 0, 0, 0, 0};
            RiSMAValueRelease(&v);
        }
        EXPECT_LE(PrimWatch::live, 1);
    }
    // The kernel stops with the watch in place: the patch module's classes
    // go before the primitives' list does.
    keepRunning = true;
    RiSystemTerminate();
    EXPECT_EQ(PrimWatch::live, 0);
}

// A face edge read where no record reaches it (the only element of the
// archive, whole or cut short, or inside an element nobody knows) stays in
// the entity pool with its trimming curve, which nothing released takes.
// Each read's curve is released when the kernel stops (before its class
// goes) if nothing released it before: every curve read is released once
// (also where a damaged archive names one curve for two face edges), and the
// leak check of the test build sees nothing left of the curves' data.
TEST_F(ArchivePatchSurfTest, TrimmingCurvesOfFaceEdgesNoRecordReachesAreReleasedWhenTheKernelStops) {
    struct Case {
        const char *seed;
        int curves; // read by each pass
    };
    const Case cases[] = {
        {"fuzz/corpus/archive_text/face_edge_curve_outside_any_record.xml", 1},
        {"fuzz/corpus/archive_text/face_edge_curve_outside_any_record_cut_short.xml", 1},
        {"fuzz/corpus/archive_text/face_edge_curve_in_unknown_element.xml", 1},
        // A curve element numbered as an earlier curve reads as a reference
        // to it: the face edge naming it after another face edge took it has
        // none, and one naming it before its own value went unclaimed keeps it.
        {"fuzz/corpus/archive_text/surface_curve_numbered_as_an_earlier_one_for_two_face_edges.xml", 3},
        {"fuzz/corpus/archive_text/surface_curve_by_reference_whose_own_value_nobody_took.xml", 1},
    };
    RtSurfaceCurveClass *line = RiPieceWiseLine2DClass(), *spline = RiBSplineCurve2DClass();
    ASSERT_TRUE(line && spline);
    ReleaseCounts::line = line->callbacks[RI_CURVE_CB_DESTROY];
    ReleaseCounts::spline = spline->callbacks[RI_CURVE_CB_DESTROY];
    RiSurfaceCurveClassSetCallBack(line, RI_CURVE_CB_DESTROY, (RtFunc)ReleaseCounts::countLine);
    RiSurfaceCurveClassSetCallBack(spline, RI_CURVE_CB_DESTROY, (RtFunc)ReleaseCounts::countSpline);
    ReleaseCounts::curves = 0;
    constexpr int passes = 3;
    int read = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.seed);
        const std::vector<RtNat8> bytes = seedBytes(c.seed);
        ASSERT_FALSE(bytes.empty());
        for (int pass = 0; pass < passes; ++pass) {
            RtArchivePair pair{};
            readPair(bytes, 1, &pair);
            if (pair.value) {
                RtArchiveValue v{pair.type, pair.value, 0, 0, 0, 0};
                RiSMAValueRelease(&v);
            }
            read += c.curves;
        }
    }
    // The kernel stops here, the patch module (and its curve classes) first.
    keepRunning = true;
    RiSystemTerminate();
    EXPECT_EQ(ReleaseCounts::curves, read);
}
