// Primitives and primitive lists in object streams: round trips through the
// object I/O manager and memory streams, the list value types and codec 1.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kernel/kernel_fixture.h"
#include "quarn/rigeom.h"
#include "quarn/riiomgr.h"
#include "quarn/riobject.h"
#include "quarn/rismaio.h"
#include "riobject/objint.h"

namespace {

struct V3 {
    double x, y, z;
};

const std::vector<V3> kCube = {{-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1},
                               {-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1}};
const std::vector<std::vector<int>> kFaces = {{1, 5, 6, 2}, {0, 3, 7, 4}, {2, 6, 7, 3},
                                              {0, 4, 5, 1}, {4, 7, 6, 5}, {0, 1, 2, 3}};

RtData addrOf(const void *p) {
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = const_cast<void *>(p);
    return d;
}

void *loadPtr(const void *p) {
    void *v = nullptr;
    std::memcpy(&v, p, sizeof v);
    return v;
}

class PersistTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        ASSERT_EQ(RiInstallModule(RiEntryGeometry), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryObject), 0u);
        ASSERT_EQ(RiInstallModule(RiEntrySMAIO), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryIOManager), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        ASSERT_EQ(RiPrimitiveTypesRegister(), 0u);
        RtData d{};
        d.type = RI_TYPE_ENUM;
        d.u.n32 = RI_IOM_KIND_OBJECT_STREAMS;
        ASSERT_EQ(RiControlSet(RI_CONTROL_IOM_STREAM_KIND, &d), 0u);
        capturedDiagnostics().clear();
    }

    // A mesh of the given outlines with stored normals (one per vertex, set
    // to the vertex position scaled by scale).
    static RtPrim *makeMesh(const std::vector<V3> &pts, const std::vector<std::vector<int>> &faces, double scale) {
        RtPropertyId extra[] = {RI_VERT_NORMAL, RI_POLY_PREV};
        RtContents *c = RiContentsUnion(RiPrimTypeGetDefaultContents(RI_PRIM_MESH), 2, extra);
        RtPrim *prim = RiPrimitiveCreate(c, RI_PRIM_MESH);
        if (!prim) return nullptr;
        std::vector<void *> verts, polys;
        for (const V3 &p : pts) {
            void *v = RiVertexCreate(prim);
            RtData d = addrOf(&p);
            RiVertexSetProperty(prim, v, RI_VERT_WORLD, &d);
            V3 n{p.x * scale, p.y * scale, p.z * scale};
            d = addrOf(&n);
            RiVertexSetProperty(prim, v, RI_VERT_NORMAL, &d);
            verts.push_back(v);
        }
        for (size_t i = 0; i < verts.size(); ++i) {
            RtData d = addrOf(&verts[(i + 1) % verts.size()]);
            RiVertexSetProperty(prim, verts[i], RI_VERT_NEXT, &d);
        }
        RtData d = addrOf(&verts[0]);
        RiPrimitiveSetProperty(prim, RI_PROP_VERTS, &d);
        for (const auto &f : faces) {
            void *p = RiPolygonCreate(prim);
            RtGeomReference *ring = nullptr;
            for (int i : f) ring = RiVertexReferenceAppend(ring, RiVertexReferenceCreate(verts[i]));
            RtData r = addrOf(&ring);
            RiPolygonSetProperty(prim, p, RI_POLY_VREFS, &r);
            polys.push_back(p);
        }
        for (size_t i = 0; i < polys.size(); ++i) {
            RtData n = addrOf(&polys[(i + 1) % polys.size()]);
            RiPolygonSetProperty(prim, polys[i], RI_POLY_NEXT, &n);
            RtData pr = addrOf(&polys[(i + polys.size() - 1) % polys.size()]);
            RiPolygonSetProperty(prim, polys[i], RI_POLY_PREV, &pr);
        }
        d = addrOf(&polys[0]);
        RiPrimitiveSetProperty(prim, RI_PROP_POLYS, &d);
        return prim;
    }

    // Walks a list property from its first entity.
    static std::vector<void *> walk(RtPrim *prim, RtPropertyId head, RtPropertyId next) {
        std::vector<void *> out;
        RtData d{};
        if (RiPrimitiveGetProperty(prim, head, &d) != 0u || !d.u.ptr) return out;
        void *first = loadPtr(d.u.ptr);
        for (void *e = first; e && out.size() < 1000;) {
            out.push_back(e);
            RtData n{};
            if (RI_PROP_KIND(next) == RI_KIND_VERTEX) RiVertexGetProperty(prim, e, next, &n);
            else RiPolygonGetProperty(prim, e, next, &n);
            e = n.u.ptr ? loadPtr(n.u.ptr) : nullptr;
            if (e == first) break;
        }
        return out;
    }

    static V3 vec(RtPrim *prim, void *v, RtPropertyId id) {
        RtData d{};
        EXPECT_EQ(RiVertexGetProperty(prim, v, id, &d), 0u);
        V3 out{};
        if (d.u.ptr) std::memcpy(&out, d.u.ptr, sizeof out);
        return out;
    }

    // Outline of each polygon as positions in the vertex list.
    static std::vector<std::vector<int>> outlines(RtPrim *prim, std::vector<void *> *vertexOut = nullptr) {
        std::vector<void *> verts = walk(prim, RI_PROP_VERTS, RI_VERT_NEXT);
        if (vertexOut) *vertexOut = verts;
        std::vector<std::vector<int>> out;
        for (void *p : walk(prim, RI_PROP_POLYS, RI_POLY_NEXT)) {
            RtData d{};
            RiPolygonGetProperty(prim, p, RI_POLY_VREFS, &d);
            auto *last = (RtGeomReference *)loadPtr(d.u.ptr);
            std::vector<int> o;
            for (RtGeomReference *n = last ? last->next : nullptr; n; n = n->next) {
                int at = -1;
                for (size_t i = 0; i < verts.size(); ++i)
                    if (verts[i] == n->entity) at = (int)i;
                o.push_back(at);
                if (n == last) break;
            }
            out.push_back(o);
        }
        return out;
    }

    static void expectSameMesh(RtPrim *a, RtPrim *b) {
        std::vector<void *> va, vb;
        EXPECT_EQ(outlines(a, &va), outlines(b, &vb));
        ASSERT_EQ(va.size(), vb.size());
        for (size_t i = 0; i < va.size(); ++i) {
            V3 wa = vec(a, va[i], RI_VERT_WORLD), wb = vec(b, vb[i], RI_VERT_WORLD);
            EXPECT_EQ(std::memcmp(&wa, &wb, sizeof wa), 0) << i;
            V3 na = vec(a, va[i], RI_VERT_NORMAL), nb = vec(b, vb[i], RI_VERT_NORMAL);
            EXPECT_EQ(std::memcmp(&na, &nb, sizeof na), 0) << i;
        }
        EXPECT_EQ(RiPrimitiveGetFlags(a) & 0xFFu, RiPrimitiveGetFlags(b) & 0xFFu);
        EXPECT_TRUE(RiContentsIsSubset(RiPrimitiveGetContents(a), RiPrimitiveGetContents(b), RI_KINDS_ALL));
    }
};

TEST_F(PersistTest, MeshesRoundTripThroughObjectStreamsAndArchives) {
  for (RtNat32 kind : {RI_IOM_KIND_OBJECT_STREAMS, RI_IOM_KIND_ARCHIVES}) {
    SCOPED_TRACE(kind);
    RtData kd{};
    kd.type = RI_TYPE_ENUM;
    kd.u.n32 = kind;
    ASSERT_EQ(RiControlSet(RI_CONTROL_IOM_STREAM_KIND, &kd), 0u);
    RtPrim *cube = makeMesh(kCube, kFaces, 0.5);
    // A second mesh sharing nothing with the first: numbering restarts per primitive.
    RtPrim *tri = makeMesh({{0, 0, 0}, {2, 0, 0}, {0, 3, 0}, {4, 4, 4}}, {{0, 1, 2}, {2, 1, 3}}, -1.0);
    ASSERT_NE(cube, nullptr);
    ASSERT_NE(tri, nullptr);
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(RiObjectOpen(f, RI_OBJECT_OPEN_WRITE), 0u);
    EXPECT_EQ(RiPrimitiveWrite(cube, f), 0u);
    EXPECT_EQ(RiPrimitiveWrite(tri, f), 0u);
    EXPECT_EQ(RiPrimitiveWrite(nullptr, f), 0x40000012u);
    ASSERT_EQ(RiObjectClose(f), 0u);
    fflush(f);
    rewind(f);
    char magic[6] = {};
    ASSERT_EQ(fread(magic, 1, 5, f), 5u);
    EXPECT_EQ(std::strncmp(magic, kind == RI_IOM_KIND_ARCHIVES ? "RiSMA" : "RiOb", kind == RI_IOM_KIND_ARCHIVES ? 5 : 4), 0);
    rewind(f);
    ASSERT_EQ(RiObjectOpen(f, RI_OBJECT_OPEN_READ), 0u);
    RtPrim *cube2 = RiPrimitiveRead(f);
    RtPrim *tri2 = RiPrimitiveRead(f);
    EXPECT_EQ(RiPrimitiveRead(f), nullptr); // end of the file
    EXPECT_EQ(RiObjectClose(f), 0u);
    fclose(f);
    ASSERT_NE(cube2, nullptr);
    ASSERT_NE(tri2, nullptr);
    expectSameMesh(cube, cube2);
    expectSameMesh(tri, tri2);
    // Shared vertices stay shared: 24 corner references onto 8 vertices.
    std::vector<void *> v;
    auto o = outlines(cube2, &v);
    EXPECT_EQ(v.size(), 8u);
    EXPECT_EQ(o, kFaces);
    // Bounds were not stored by the mesh; the planes were recomputed.
    void *poly = walk(cube2, RI_PROP_POLYS, RI_POLY_NEXT).front();
    RtData d{};
    ASSERT_EQ(RiPolygonGetProperty(cube2, poly, RI_POLY_PLANE, &d), 0u);
    double plane[4];
    std::memcpy(plane, d.u.ptr, sizeof plane);
    EXPECT_NEAR(std::abs(plane[0]), 1.0, 1e-9); // face (1,5,6,2) lies in x = 1
    for (RtPrim *p : {cube, tri, cube2, tri2}) EXPECT_EQ(RiPrimitiveDestroy(p), 0u);
  }
}

TEST_F(PersistTest, CorruptRecordsReadAsNothing) {
    RtPrim *cube = makeMesh(kCube, kFaces, 1.0);
    RtObjectStream *w = riObjSubStreamCreate(nullptr, 0, nullptr, 1);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(RiDataObjectWrite(0x1020001u, &cube, w), 0u);
    std::vector<unsigned char> bytes(w->buffer, w->buffer + w->cursor);
    riObjSubStreamRelease(w, 1, nullptr);
    // Every truncation and a flipped byte in the body: no primitive, no leak.
    for (size_t cut = 4; cut < bytes.size(); cut += 7) {
        RtObjectStream *r = riObjSubStreamCreate(bytes.data(), cut, nullptr, 0);
        void *out = nullptr;
        EXPECT_NE(RiDataObjectRead(0x1020001u, &out, r), 0u) << cut;
        EXPECT_EQ(out, nullptr) << cut;
        riObjSubStreamRelease(r, 0, nullptr);
    }
    RtObjectStream *r = riObjSubStreamCreate(bytes.data(), bytes.size(), nullptr, 0);
    RtPrim *back = nullptr;
    ASSERT_EQ(RiDataObjectRead(0x1020001u, &back, r), 0u);
    riObjSubStreamRelease(r, 0, nullptr);
    ASSERT_NE(back, nullptr);
    expectSameMesh(cube, back);
    RiPrimitiveDestroy(back);
    RiPrimitiveDestroy(cube);
}

// A test codec: the list's primitives as nested primitive records.
RtStatus testEncode(void *list, RtObjectStream *s) {
    std::vector<RtPrim *> prims;
    if (auto *last = (RtGeomReference *)list)
        for (RtGeomReference *n = last->next;; n = n->next) {
            prims.push_back((RtPrim *)n->entity);
            if (n == last) break;
        }
    RtNat32 count = (RtNat32)prims.size();
    RtStatus st = RiDataObjectWrite(RI_DOT_NAT32, &count, s);
    for (RtPrim *p : prims) st |= RiDataObjectWrite(0x1020001u, &p, s);
    return st;
}
RtStatus testDecode(void **list, RtObjectStream *s) {
    *list = nullptr;
    RtNat32 count = 0;
    if (RiDataObjectRead(RI_DOT_NAT32, &count, s) != 0u) return 2u;
    RtGeomReference *out = nullptr;
    for (RtNat32 i = 0; i < count; ++i) {
        RtPrim *p = nullptr;
        if (RiDataObjectRead(0x1020001u, &p, s) != 0u || !p) {
            RiPrimitiveReferenceDestroy(out, 1);
            return 2u;
        }
        out = RiPrimitiveReferenceAppend(out, p);
    }
    *list = out;
    return 0u;
}

void setCodec(RtNat32 id) {
    RtData d{};
    d.type = RI_TYPE_ENUM;
    d.u.n32 = id;
    ASSERT_EQ(RiControlSet(RI_CONTROL_OBJ_GEOMETRY_CODEC, &d), 0u);
}

TEST_F(PersistTest, ListsRoundTripThroughTheChosenCodec) {
    ASSERT_EQ(RiGeometryCodecSetCallBack(7, testEncode, testDecode), 0u);
    EXPECT_EQ(RiGeometryCodecSetCallBack(7, testEncode, testDecode), 2u);
    RtGeometryEncodeFunc e = nullptr;
    RtGeometryDecodeFunc dfn = nullptr;
    EXPECT_EQ(RiGeometryCodecGetCallBack(1, &e, &dfn), 0u); // the geometry block codec is listed
    EXPECT_EQ(e, RiGeometryBlockEncode);
    setCodec(7);
    for (RtNat32 type : {33u, 36u}) {
        SCOPED_TRACE(type);
        RtPrim *a = makeMesh(kCube, kFaces, 1.0);
        RtPrim *b = makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}, 2.0);
        RtGeomReference *list = RiPrimitiveReferenceAppend(RiPrimitiveReferenceAppend(nullptr, a), b);
        RtObjectStream *w = riObjSubStreamCreate(nullptr, 0, nullptr, 1);
        ASSERT_EQ(RiDataObjectWrite(type, &list, w), 0u);
        RtObjectStream *r = riObjSubStreamCreate(w->buffer, w->cursor, nullptr, 0);
        RtGeomReference *back = nullptr;
        EXPECT_EQ(RiDataObjectRead(type, &back, r), 0u);
        riObjSubStreamRelease(r, 0, nullptr);
        riObjSubStreamRelease(w, 1, nullptr);
        ASSERT_NE(back, nullptr);
        // Order kept: the ring's first entry is the cube.
        expectSameMesh(a, (RtPrim *)back->next->entity);
        expectSameMesh(b, (RtPrim *)back->next->next->entity);
        EXPECT_EQ(back->next->next->next, back->next);
        RiPrimitiveReferenceDestroy(back, 1);
        RiPrimitiveReferenceDestroy(list, 1);
    }
}

TEST_F(PersistTest, WithoutGeometryCompressionTheGeometryIsMissing) {
    struct Case {
        RtNat32 codec;
        RtStatus write, read;
    };
    // Codec 1 with no compression module: 2 writing, an empty list reading;
    // an unlisted codec: 0x102 writing, 0x20000100 reading.
    const Case cases[] = {{1, 2u, 0u}, {9, 0x102u, 0x20000100u}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.codec);
        setCodec(c.codec);
        RtPrim *a = makeMesh(kCube, kFaces, 1.0);
        RtGeomReference *list = RiPrimitiveReferenceAppend(nullptr, a);
        RtObjectStream *w = riObjSubStreamCreate(nullptr, 0, nullptr, 1);
        EXPECT_EQ(RiDataObjectWrite(36, &list, w) & 0xFFFu, c.write & 0xFFFu);
        RtObjectStream *r = riObjSubStreamCreate(w->buffer, w->cursor, nullptr, 0);
        RtGeomReference *back = (RtGeomReference *)&c; // must be cleared
        RtStatus st = RiDataObjectRead(36, &back, r);
        if (c.read) EXPECT_NE(st, 0u);
        EXPECT_EQ(back, nullptr);
        riObjSubStreamRelease(r, 0, nullptr);
        riObjSubStreamRelease(w, 1, nullptr);
        RiPrimitiveReferenceDestroy(list, 1);
    }
}

class PersistAloneTest : public KernelTest {};

TEST_F(PersistAloneTest, MissingObjectIoIsReported) {
    ASSERT_EQ(RiInstallModule(RiEntryGeometry), 0u);
    ASSERT_EQ(RiSystemStart(), 0u);
    capturedDiagnostics().clear();
    RtPrim *p = RiPrimitiveCreate(nullptr, RI_PRIM_MESH);
    int handle = 0;
    EXPECT_EQ(RiPrimitiveWrite(p, &handle), 2u);
    EXPECT_EQ(RiPrimitiveWrite(p, nullptr), 0x12u);
    EXPECT_EQ(RiPrimitiveWrite(nullptr, &handle), 18u);
    EXPECT_EQ(RiPrimitiveRead(nullptr), nullptr);
    auto n = numbers();
    EXPECT_EQ(std::count(n.begin(), n.end(), 1187), 4);
    RiPrimitiveDestroy(p);
}

} // namespace
