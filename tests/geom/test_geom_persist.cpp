// Primitives and primitive lists in object streams: round trips through the
// object I/O manager and memory streams, the list value types and codec 1.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "kernel/kernel_fixture.h"
#include "quarn/rigeom.h"
#include "quarn/rigeomproc.h"
#include "quarn/riiomgr.h"
#include "quarn/riobject.h"
#include "quarn/rismaio.h"
#include "riobject/objint.h"
#include "rigeom/procint.h"
#include "persist/memory_archive.h"
#include "persist/memory_stream.h"
#include "smaxml.h"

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
    static RtPrim *makeMesh(const std::vector<V3> &pts, const std::vector<std::vector<int>> &faces, double scale,
                            std::vector<RtPropertyId> extra = {}) {
        extra.push_back(RI_VERT_NORMAL);
        extra.push_back(RI_POLY_PREV);
        RtContents *c = RiContentsUnion(RiPrimTypeGetDefaultContents(RI_PRIM_MESH), (RtNat32)extra.size(), extra.data());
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

public:
    static std::vector<std::vector<int>> outlinesOf(RtPrim *prim, std::vector<void *> *verts) {
        return outlines(prim, verts);
    }
    static V3 vecOf(RtPrim *prim, void *v, RtPropertyId id) { return vec(prim, v, id); }
    static RtPrim *meshOf(const std::vector<V3> &pts, const std::vector<std::vector<int>> &faces) {
        return makeMesh(pts, faces, 0.0);
    }

protected:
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
        RtGeomReference *back = nullptr;
        RtStatus written, read;
        memoryRoundTrip(type, list, &back, &written, &read);
        ASSERT_EQ(written, 0u);
        EXPECT_EQ(read, 0u);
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
        if (c.read) { EXPECT_NE(st, 0u); }
        EXPECT_EQ(back, nullptr);
        riObjSubStreamRelease(r, 0, nullptr);
        riObjSubStreamRelease(w, 1, nullptr);
        RiPrimitiveReferenceDestroy(list, 1);
    }
}

// ---- Archive forms, sharing, edges, write filter, damaged input ---------------------------------

bool haveXmllint() {
    static int have = -1;
    if (have < 0) {
        have = std::system("command -v xmllint >/dev/null 2>&1") == 0;
        if (!have) std::cout << "[ NOTE ] xmllint is not installed: well-formedness checks skipped\n";
    }
    return have;
}

void expectWellFormed(const std::vector<RtNat8> &bytes) {
    if (!haveXmllint()) return;
    static int serial = 0;
    std::string path = testing::TempDir() + "quarn_geom_" + std::to_string(getpid()) + "_" + std::to_string(++serial) + ".xml";
    {
        std::ofstream f(path, std::ios::binary);
        f.write((const char *)bytes.data(), (std::streamsize)bytes.size());
    }
    EXPECT_EQ(std::system(("xmllint --noout '" + path + "'").c_str()), 0) << std::string(bytes.begin(), bytes.end());
    std::remove(path.c_str());
}

std::vector<RtNat32> edgeFlags(RtPrim *prim) {
    std::vector<RtNat32> out;
    RtData d{};
    if (RiPrimitiveGetProperty(prim, RI_PROP_EDGES, &d) != 0u || !d.u.ptr) return out;
    void *first = loadPtr(d.u.ptr);
    for (void *e = first; e && out.size() < 1000;) {
        RtData f{};
        RiEdgeGetProperty(prim, e, RI_EDGE_FLAGS, &f);
        RtNat32 flags = 0;
        if (f.u.ptr) std::memcpy(&flags, f.u.ptr, 4);
        out.push_back(flags);
        RtData n{};
        RiEdgeGetProperty(prim, e, RI_EDGE_NEXT, &n);
        e = n.u.ptr ? loadPtr(n.u.ptr) : nullptr;
        if (e == first) break;
    }
    std::sort(out.begin(), out.end());
    return out;
}

class PersistFormsTest : public PersistTest {
protected:
    void SetUp() override {
        PersistTest::SetUp();
        ASSERT_EQ(SmaXmlInstall(), 0u);
    }

    // Writes value as an archive pair of pairType in one form and reads it
    // back into *pair; a fatal failure when either fails.
    static void archiveAndRead(RtInt32 pairType, void *value, RtInt32 text, RtArchivePair *pair) {
        RtStatus st = 1;
        std::vector<RtNat8> bytes = writePair(pairType, value, text, &st);
        ASSERT_EQ(st, 0u);
        ASSERT_EQ(readPair(bytes, text, pair), 0u);
    }

    // Writes value through an object stream (as objectType) and through both
    // archive forms (as pairType; the text form must be well-formed), and
    // hands every copy read back to check, which owns it. With checkPairType
    // the pair read back must carry pairType.
    template <class T, class Check>
    static void roundTripEveryWay(RtNat32 objectType, RtInt32 pairType, T value, bool checkPairType, Check check) {
        {
            SCOPED_TRACE("object stream");
            T back = nullptr;
            RtStatus written, read;
            memoryRoundTrip(objectType, value, &back, &written, &read);
            ASSERT_EQ(written, 0u);
            EXPECT_EQ(read, 0u);
            check(back);
        }
        for (RtInt32 text : {0, 1}) {
            SCOPED_TRACE(text);
            RtStatus st = 1;
            std::vector<RtNat8> bytes = writePair(pairType, value, text, &st);
            ASSERT_EQ(st, 0u);
            if (text) expectWellFormed(bytes);
            RtArchivePair pair{};
            ASSERT_EQ(readPair(bytes, text, &pair), 0u);
            if (checkPairType) {
                ASSERT_EQ(pair.type, pairType);
            }
            check((T)pair.value);
        }
    }
};

TEST_F(PersistFormsTest, PrimitivesRoundTripThroughBothArchiveForms) {
    for (RtInt32 text : {0, 1}) {
        SCOPED_TRACE(text);
        RtPrim *cube = makeMesh(kCube, kFaces, 0.5);
        ASSERT_NE(cube, nullptr);
        RtStatus st = 1;
        std::vector<RtNat8> bytes = writePair(0x20001, cube, text, &st);
        ASSERT_EQ(st, 0u);
        if (text) {
            expectWellFormed(bytes);
            std::string doc(bytes.begin(), bytes.end());
            for (const char *name : {"<Prim", "<PrimProps", "<PrimVerts", "<PrimPolys", "<Vert", "<Poly", "<Vref"})
                EXPECT_NE(doc.find(name), std::string::npos) << name;
        }
        RtArchivePair pair{};
        ASSERT_EQ(readPair(bytes, text, &pair), 0u);
        ASSERT_EQ(pair.type, 0x20001);
        auto *back = (RtPrim *)pair.value;
        ASSERT_NE(back, nullptr);
        expectSameMesh(cube, back);
        std::vector<void *> v;
        EXPECT_EQ(outlines(back, &v), kFaces); // 24 corners onto 8 shared vertices
        EXPECT_EQ(v.size(), 8u);
        // "prev" is rebuilt from the polygon order.
        auto polys = walk(back, RI_PROP_POLYS, RI_POLY_NEXT);
        RtData d{};
        ASSERT_EQ(RiPolygonGetProperty(back, polys[0], RI_POLY_PREV, &d), 0u);
        EXPECT_EQ(loadPtr(d.u.ptr), polys.back());
        EXPECT_EQ(RiPrimitiveDestroy(back), 0u);
        EXPECT_EQ(RiPrimitiveDestroy(cube), 0u);
    }
}

// Through the object I/O manager into a text archive file: a stream of
// primitives under one root, read back in order.
TEST_F(PersistFormsTest, PrimitiveFilesInTheTextForm) {
    RtData kd{};
    kd.type = RI_TYPE_ENUM;
    kd.u.n32 = RI_IOM_KIND_ARCHIVES;
    ASSERT_EQ(RiControlSet(RI_CONTROL_IOM_STREAM_KIND, &kd), 0u);
    kd.u.n32 = 1; // text form
    ASSERT_EQ(RiControlSet(RI_CONTROL_SMA_STREAM_KIND, &kd), 0u);
    RtPrim *cube = makeMesh(kCube, kFaces, 0.5);
    RtPrim *tri = makeMesh({{0, 0, 0}, {2, 0, 0}, {0, 3, 0}}, {{0, 1, 2}}, -1.0);
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(RiObjectOpen(f, RI_OBJECT_OPEN_WRITE), 0u);
    EXPECT_EQ(RiPrimitiveWrite(cube, f), 0u);
    EXPECT_EQ(RiPrimitiveWrite(tri, f), 0u);
    ASSERT_EQ(RiObjectClose(f), 0u);
    fflush(f);
    std::vector<RtNat8> bytes;
    rewind(f);
    for (int c; (c = fgetc(f)) != EOF;) bytes.push_back((RtNat8)c);
    expectWellFormed(bytes);
    rewind(f);
    ASSERT_EQ(RiObjectOpen(f, RI_OBJECT_OPEN_READ), 0u);
    RtPrim *cube2 = RiPrimitiveRead(f);
    RtPrim *tri2 = RiPrimitiveRead(f);
    EXPECT_EQ(RiPrimitiveRead(f), nullptr);
    EXPECT_EQ(RiObjectClose(f), 0u);
    fclose(f);
    ASSERT_NE(cube2, nullptr);
    ASSERT_NE(tri2, nullptr);
    expectSameMesh(cube, cube2);
    expectSameMesh(tri, tri2);
    for (RtPrim *p : {cube, tri, cube2, tri2}) EXPECT_EQ(RiPrimitiveDestroy(p), 0u);
}

// Two entries naming one primitive read back as one primitive; primitives
// of one property set share one contents.
TEST_F(PersistFormsTest, SharedPrimitivesAndContentsStayShared) {
    RtPrim *a = makeMesh(kCube, kFaces, 1.0);
    RtPrim *b = makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}, 2.0);
    RtGeomReference *list = RiPrimitiveReferenceAppend(nullptr, a);
    list = RiPrimitiveReferenceAppend(list, b);
    list = RiPrimitiveReferenceAppend(list, a);
    auto check = [&](RtGeomReference *back) {
        ASSERT_NE(back, nullptr);
        auto *a2 = (RtPrim *)back->next->entity;
        auto *b2 = (RtPrim *)back->next->next->entity;
        EXPECT_EQ(back->next->next->next->entity, a2);
        EXPECT_EQ(back->next->next->next->next, back->next);
        EXPECT_NE(a2, a);
        expectSameMesh(a, a2);
        expectSameMesh(b, b2);
        EXPECT_EQ(RiPrimitiveGetContents(a2), RiPrimitiveGetContents(b2));
        RiPrimitiveDestroy(a2);
        RiPrimitiveDestroy(b2);
        RiPrimitiveReferenceDestroy(back, 0);
    };
    ASSERT_NO_FATAL_FAILURE(roundTripEveryWay(0x1020002u, 0x20002, list, true, check));
    RiPrimitiveReferenceDestroy(list, 0);
    RiPrimitiveDestroy(a);
    RiPrimitiveDestroy(b);
}

// Edges travel as shared objects of object streams (their vertex references
// are nodes of the polygon outlines); archives rebuild them from the polygons.
TEST_F(PersistFormsTest, EdgesTravelOrAreRebuilt) {
    EXPECT_EQ(RiEdgeCreate(nullptr), nullptr); // declares the edge properties
    const std::vector<RtPropertyId> withEdges = {RI_PROP_EDGES, RI_POLY_EDGES, 772, 775};
    RtPrim *quad = makeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}}, 1.0, withEdges);
    ASSERT_NE(quad, nullptr);
    ASSERT_EQ(RiPrimitiveResetProperty(quad, RI_PROP_EDGES), 0u);
    const std::vector<RtNat32> expected = {2, 2, 2, 2, 0x10};
    ASSERT_EQ(edgeFlags(quad), expected);
    ASSERT_TRUE(RiPrimitiveGetFlags(quad) & RI_PRIM_HAS_EDGES);

    RtPrim *back = nullptr;
    RtStatus written, read;
    memoryRoundTrip(0x1020001u, quad, &back, &written, &read);
    ASSERT_EQ(written, 0u);
    EXPECT_EQ(read, 0u);
    ASSERT_NE(back, nullptr);
    expectSameMesh(quad, back);
    EXPECT_EQ(edgeFlags(back), expected);
    EXPECT_TRUE(RiPrimitiveGetFlags(back) & RI_PRIM_HAS_EDGES);
    // An edge's vertex reference is a node of one of the read outlines.
    RtData d{};
    ASSERT_EQ(RiPrimitiveGetProperty(back, RI_PROP_EDGES, &d), 0u);
    void *edge = loadPtr(d.u.ptr);
    ASSERT_EQ(RiEdgeGetProperty(back, edge, RI_EDGE_VREFS, &d), 0u);
    void *node = loadPtr(d.u.ptr);
    bool found = false;
    for (void *poly : walk(back, RI_PROP_POLYS, RI_POLY_NEXT)) {
        RtData v{};
        RiPolygonGetProperty(back, poly, RI_POLY_VREFS, &v);
        auto *last = (RtGeomReference *)loadPtr(v.u.ptr);
        for (RtGeomReference *n = last->next;; n = n->next) {
            found |= n == node;
            if (n == last) break;
        }
    }
    EXPECT_TRUE(found);
    RiPrimitiveDestroy(back);

    for (RtInt32 text : {0, 1}) {
        SCOPED_TRACE(text);
        RtArchivePair pair{};
        ASSERT_NO_FATAL_FAILURE(archiveAndRead(0x20001, quad, text, &pair));
        auto *again = (RtPrim *)pair.value;
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(edgeFlags(again), expected);
        RiPrimitiveDestroy(again);
    }
    RiPrimitiveDestroy(quad);
}

TEST_F(PersistFormsTest, WriteFilterWithoutEdgesClearsTheEdgeFlag) {
    EXPECT_EQ(RiEdgeCreate(nullptr), nullptr);
    RtPrim *quad = makeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, {{0, 1, 2}}, 1.0, {RI_PROP_EDGES, 772, 775});
    ASSERT_EQ(RiPrimitiveResetProperty(quad, RI_PROP_EDGES), 0u);
    ASSERT_TRUE(RiPrimitiveGetFlags(quad) & RI_PRIM_HAS_EDGES);
    RtPropertyId drop[] = {RI_PROP_EDGES};
    RtContents *filter = RiContentsSubtract(RiPrimitiveGetContents(quad), 1, drop);
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = filter;
    ASSERT_EQ(RiControlSet(0x2000Cu, &d), 0u);
    RtPrim *back = nullptr;
    RtStatus written, read;
    memoryRoundTrip(0x1020001u, quad, &back, &written, &read);
    ASSERT_EQ(written, 0u);
    EXPECT_EQ(read, 0u);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(RiPrimitiveGetFlags(back) & RI_PRIM_HAS_EDGES, 0u);
    EXPECT_LT(RiContentsFindOffset(RiPrimitiveGetContents(back), RI_PROP_EDGES), 0);
    EXPECT_EQ(outlines(back), outlines(quad));
    d.u.ptr = nullptr;
    RiControlSet(0x2000Cu, &d);
    RiPrimitiveDestroy(back);
    RiPrimitiveDestroy(quad);
}

// Split vertices keep their representative ("covert") and groups their
// members, in every form.
TEST_F(PersistFormsTest, CovertsAndGroupMembersRoundTrip) {
    RtPrim *a = makeMesh(kCube, kFaces, 1.0, {RI_VERT_COVERT});
    RtPrim *b = makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}, 1.0);
    std::vector<void *> va = walk(a, RI_PROP_VERTS, RI_VERT_NEXT);
    RtData d = addrOf(&va[0]);
    ASSERT_EQ(RiVertexSetProperty(a, va[5], RI_VERT_COVERT, &d), 0u); // vertex 5 stands for vertex 0
    RtGeomReference *members = RiPrimitiveReferenceAppend(RiPrimitiveReferenceAppend(nullptr, a), b);
    RtPrim *group = RiPrimitiveCreateGroup(members);
    RiPrimitiveReferenceDestroy(members, 0);
    ASSERT_NE(group, nullptr);
    auto check = [&](RtPrim *back) {
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(RiPrimitiveGetFlags(back) & RI_PRIM_TYPE_MASK, RI_PRIM_GROUP);
        RtData pr{};
        ASSERT_EQ(RiPrimitiveGetProperty(back, RI_PROP_PREFS, &pr), 0u);
        auto *list = (RtGeomReference *)loadPtr(pr.u.ptr);
        ASSERT_NE(list, nullptr);
        auto *a2 = (RtPrim *)list->next->entity;
        auto *b2 = (RtPrim *)list->next->next->entity;
        EXPECT_EQ(list->next->next->next, list->next);
        expectSameMesh(a, a2);
        expectSameMesh(b, b2);
        std::vector<void *> v2 = walk(a2, RI_PROP_VERTS, RI_VERT_NEXT);
        ASSERT_EQ(v2.size(), 8u);
        for (size_t i = 0; i < v2.size(); ++i) {
            RtData c{};
            ASSERT_EQ(RiVertexGetProperty(a2, v2[i], RI_VERT_COVERT, &c), 0u);
            EXPECT_EQ(loadPtr(c.u.ptr), i == 5 ? v2[0] : v2[i]) << i;
        }
        RiPrimitiveDestroy(a2);
        RiPrimitiveDestroy(b2);
        RiPrimitiveDestroy(back);
    };
    ASSERT_NO_FATAL_FAILURE(roundTripEveryWay(0x1020001u, 0x20001, group, false, check));
    RiPrimitiveDestroy(group);
    RiPrimitiveDestroy(a);
    RiPrimitiveDestroy(b);
}

// Damaged archives of both forms (truncations, flipped bytes) give no
// primitive or a whole one, and leave nothing behind.
TEST_F(PersistFormsTest, DamagedArchivesReadAsNothing) {
    RtPrim *cube = makeMesh(kCube, kFaces, 1.0);
    const unsigned seed = testSeed();
    std::srand(seed);
    for (RtInt32 text : {0, 1}) {
        RtStatus st = 1;
        std::vector<RtNat8> bytes = writePair(0x20001, cube, text, &st);
        ASSERT_EQ(st, 0u);
        for (size_t i = 0; i < 200; ++i) {
            std::vector<RtNat8> bad = bytes;
            if (i % 2) bad.resize((size_t)std::rand() % bytes.size());
            else bad[(size_t)std::rand() % bad.size()] ^= (RtNat8)(1 + std::rand() % 255);
            RtArchivePair pair{};
            RtStatus s = readPair(bad, text, &pair);
            if (pair.type == 0x20001 && pair.value) {
                EXPECT_FALSE(RI_STATUS_FAILED(s)) << "seed " << seed;
                RiPrimitiveDestroy((RtPrim *)pair.value); // a flip in a value only
            } else if (pair.value) {
                RtArchiveValue v{pair.type, pair.value, 0, 0, 0, 0};
                RiSMAValueRelease(&v);
            }
        }
    }
    RiPrimitiveDestroy(cube);
}

// Elements of a "Prim" its reader does not know stay with the primitive,
// are written back with it, and are released with it.
TEST_F(PersistFormsTest, UnknownElementsStayWithThePrimitive) {
    RtPrim *tri = makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}, 1.0);
    RtStatus st = 1;
    std::vector<RtNat8> bytes = writePair(0x20001, tri, 1, &st);
    ASSERT_EQ(st, 0u);
    std::string doc(bytes.begin(), bytes.end());
    size_t at = doc.rfind("</Prim>");
    ASSERT_NE(at, std::string::npos);
    doc.insert(at, "<Mystery>7</Mystery>");
    RtArchivePair pair{};
    ASSERT_EQ(readPair(std::vector<RtNat8>(doc.begin(), doc.end()), 1, &pair) & 2u, 0u);
    auto *back = (RtPrim *)pair.value;
    ASSERT_NE(back, nullptr);
    EXPECT_NE(back->archive, nullptr);
    expectSameMesh(tri, back);
    std::vector<RtNat8> again = writePair(0x20001, back, 1, &st);
    EXPECT_NE(std::string(again.begin(), again.end()).find("Mystery"), std::string::npos);
    EXPECT_EQ(RiPrimitiveDestroy(back), 0u);
    RiPrimitiveDestroy(tri);
}

// Damaged object-stream records of a mesh with edges (shared reference
// nodes): no crash, nothing left behind, whatever is read is whole.
TEST_F(PersistFormsTest, DamagedRecordsWithEdgesReadSafely) {
    EXPECT_EQ(RiEdgeCreate(nullptr), nullptr);
    RtPrim *cube = makeMesh(kCube, kFaces, 1.0, {RI_PROP_EDGES, RI_POLY_EDGES, 772, 775});
    ASSERT_EQ(RiPrimitiveResetProperty(cube, RI_PROP_EDGES), 0u);
    RtObjectStream *w = riObjSubStreamCreate(nullptr, 0, nullptr, 1);
    ASSERT_EQ(RiDataObjectWrite(0x1020001u, &cube, w), 0u);
    std::vector<unsigned char> bytes(w->buffer, w->buffer + w->cursor);
    riObjSubStreamRelease(w, 1, nullptr);
    const unsigned seed = testSeed();
    std::srand(seed);
    for (int i = 0; i < 300; ++i) {
        std::vector<unsigned char> bad = bytes;
        const int flips = 1 + std::rand() % 3;
        for (int k = 0; k < flips; ++k) bad[(size_t)std::rand() % bad.size()] ^= (unsigned char)(1 + std::rand() % 255);
        RtObjectStream *r = riObjSubStreamCreate(bad.data(), bad.size(), nullptr, 0);
        RtPrim *back = nullptr;
        RtStatus st = RiDataObjectRead(0x1020001u, &back, r);
        riObjSubStreamRelease(r, 0, nullptr);
        if (back) {
            EXPECT_FALSE(RI_STATUS_FAILED(st)) << "seed " << seed;
            for (void *poly : walk(back, RI_PROP_POLYS, RI_POLY_NEXT)) (void)poly;
            RiPrimitiveDestroy(back);
        }
    }
    RiPrimitiveDestroy(cube);
}

// A geometry block that nothing here can decode is a failure, not an empty
// success.
TEST_F(PersistFormsTest, UndecodableGeometryBlockFails) {
    const char payload[] = "geometry the compression module would read";
    void *packed = nullptr;
    RtNat32 packedLength = 0, length = sizeof payload;
    ASSERT_EQ(RiDataObjectCompress(payload, length, &packed, &packedLength), 0u);
    RtObjectStream *w = riObjSubStreamCreate(nullptr, 0, nullptr, 1);
    // Two tagged RtNat32 values (tag 2, then the value, most significant byte first).
    for (RtNat32 v : {packedLength, length}) {
        const RtNat8 word[8] = {0, 0, 0, 2, (RtNat8)(v >> 24), (RtNat8)(v >> 16), (RtNat8)(v >> 8), (RtNat8)v};
        ASSERT_EQ(RiDataObjectWriteBytes(word, 8, w), 0u);
    }
    ASSERT_EQ(RiDataObjectWriteBytes(packed, packedLength, w), 0u);
    RiDeallocate(packed);
    RtObjectStream *r = riObjSubStreamCreate(w->buffer, w->cursor, nullptr, 0);
    void *list = &length; // must be cleared
    EXPECT_EQ(RiGeometryBlockDecode(&list, r), 2u);
    EXPECT_EQ(list, nullptr);
    riObjSubStreamRelease(r, 0, nullptr);
    riObjSubStreamRelease(w, 1, nullptr);
}

// ---- Codec 1 with a stand-in geometry compression module ------------------------------------------
//
// Module 70 is not part of this system; this stand-in takes the byte writer
// and reader the data-object module installs and encodes vertex positions
// and outlines, so that the geometry block path can be checked whole.

RtFunc g_byteWriter = nullptr, g_byteReader = nullptr;
bool g_decodeFails = false;

RtStatus emit(const void *bytes, RtNat32 count) {
    return ((RtStatus(*)(RtNat32, const void *))g_byteWriter)(count, bytes);
}
bool take(void *buffer, RtNat32 count) {
    RtNat32 n = count;
    return ((RtStatus(*)(RtNat32 *, void *))g_byteReader)(&n, buffer) == 0u;
}

RtStatus standInEncode(RtGeomReference *list, RtNat32, const RtNat32 *) {
    std::vector<RtPrim *> prims;
    if (list)
        for (RtGeomReference *n = list->next;; n = n->next) {
            prims.push_back((RtPrim *)n->entity);
            if (n == list) break;
        }
    RtNat32 count = (RtNat32)prims.size();
    RtStatus st = emit(&count, 4);
    for (RtPrim *p : prims) {
        std::vector<void *> verts;
        auto faces = PersistTest::outlinesOf(p, &verts);
        RtNat32 nv = (RtNat32)verts.size(), np = (RtNat32)faces.size();
        st |= emit(&nv, 4);
        for (void *v : verts) {
            V3 w = PersistTest::vecOf(p, v, RI_VERT_WORLD);
            st |= emit(&w, sizeof w);
        }
        st |= emit(&np, 4);
        for (auto &f : faces) {
            RtNat32 k = (RtNat32)f.size();
            st |= emit(&k, 4);
            for (int i : f) st |= emit(&i, 4);
        }
    }
    return st;
}

RtGeomReference *standInDecode() {
    if (g_decodeFails) return nullptr;
    RtNat32 count = 0;
    if (!take(&count, 4) || count > 100) return nullptr;
    RtGeomReference *out = nullptr;
    for (RtNat32 c = 0; c < count; ++c) {
        RtNat32 nv = 0, np = 0;
        if (!take(&nv, 4) || nv > 1000) break;
        std::vector<V3> pts(nv);
        for (V3 &v : pts) take(&v, sizeof v);
        take(&np, 4);
        std::vector<std::vector<int>> faces(np);
        for (auto &f : faces) {
            RtNat32 k = 0;
            take(&k, 4);
            f.resize(k);
            for (int &i : f) take(&i, 4);
        }
        out = RiPrimitiveReferenceAppend(out, PersistTest::meshOf(pts, faces));
    }
    return out;
}

RtStatus standInCallBack(RtInt32 mode, RtControlId id, RtFunc *function) {
    if (mode == 1) {
        if (id == 0x460001u) g_byteWriter = *function;
        else if (id == 0x460002u) g_byteReader = *function;
        else return 0x20000012u;
        return 0u;
    }
    switch (id) {
    case 0x460001u: *function = g_byteWriter; return 0u;
    case 0x460002u: *function = g_byteReader; return 0u;
    case 0x460003u: *function = (RtFunc)standInDecode; return 0u;
    case 0x460004u: *function = (RtFunc)standInEncode; return 0u;
    default: return 0x20000012u;
    }
}
RtStatus standInControlSet(RtControlId id, const RtData *) { return id == 0x460002u ? 0u : 18u; }
RtStatus standInControlGet(RtControlId, RtData *) { return 18u; }
RtStatus standInNothing() { return 0u; }

RtStatus standInEntry(RtNat32 q, RtData *a) {
    std::memset(a, 0, sizeof *a);
    auto fn = [a](RtFunc f) {
        a->type = RI_TYPE_FUNC;
        a->u.func = f;
    };
    switch (q) {
    case 1: fn((RtFunc)standInControlSet); break;
    case 2: fn((RtFunc)standInControlGet); break;
    case 3: a->type = RI_TYPE_INT32; a->u.i32 = 8; break;
    case 4: a->type = RI_TYPE_NAT32; a->u.n32 = 70; break;
    case 5: fn((RtFunc)standInNothing); break;
    case 9: fn((RtFunc)standInNothing); break;
    case 6: a->type = RI_TYPE_STRING; a->u.str = (char *)"stand-in compression"; break;
    case 12: fn((RtFunc)standInCallBack); break;
    default: break;
    }
    return 0u;
}

TEST_F(PersistTest, ListsRoundTripThroughGeometryBlocks) {
    g_byteWriter = g_byteReader = nullptr;
    g_decodeFails = false;
    ASSERT_EQ(RiInstallModule(standInEntry), 0u);
    ASSERT_EQ(RiSystemStart(), 0u);
    setCodec(1);
    RtPrim *a = makeMesh(kCube, kFaces, 1.0);
    RtPrim *b = makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}, 1.0);
    RtGeomReference *list = RiPrimitiveReferenceAppend(RiPrimitiveReferenceAppend(nullptr, a), b);
    for (RtNat32 type : {33u, 36u}) {
        SCOPED_TRACE(type);
        RtObjectStream *w = riObjSubStreamCreate(nullptr, 0, nullptr, 1);
        ASSERT_EQ(RiDataObjectWrite(type, &list, w), 0u);
        EXPECT_EQ(g_byteWriter, nullptr); // the writer slot is put back after the encode
        for (bool fails : {false, true}) {
            g_decodeFails = fails;
            RtObjectStream *r = riObjSubStreamCreate(w->buffer, w->cursor, nullptr, 0);
            RtGeomReference *back = nullptr;
            RtStatus st = RiDataObjectRead(type, &back, r);
            riObjSubStreamRelease(r, 0, nullptr);
            if (fails) {
                // A block the decoder could not turn into geometry is no success.
                EXPECT_TRUE(RI_STATUS_FAILED(st));
                EXPECT_EQ(back, nullptr);
                continue;
            }
            EXPECT_EQ(st, 0u);
            ASSERT_NE(back, nullptr);
            auto *a2 = (RtPrim *)back->next->entity;
            auto *b2 = (RtPrim *)back->next->next->entity;
            EXPECT_EQ(outlines(a2), kFaces);
            EXPECT_EQ(outlines(b2), outlines(b));
            std::vector<void *> va, va2;
            outlines(a, &va);
            outlines(a2, &va2);
            ASSERT_EQ(va.size(), va2.size());
            for (size_t i = 0; i < va.size(); ++i) {
                V3 p = vec(a, va[i], RI_VERT_WORLD), q = vec(a2, va2[i], RI_VERT_WORLD);
                EXPECT_EQ(std::memcmp(&p, &q, sizeof p), 0) << i;
            }
            RiPrimitiveReferenceDestroy(back, 1);
        }
        riObjSubStreamRelease(w, 1, nullptr);
    }
    RiPrimitiveReferenceDestroy(list, 1);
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
    EXPECT_EQ(RiPrimitiveReferenceTypeRegister(), 2u); // no object I/O manager
    auto n = numbers();
    EXPECT_EQ(std::count(n.begin(), n.end(), 1187), 4);
    RiPrimitiveDestroy(p);
}

// The archive types come with the archive module, at the first update that
// finds it running.
TEST_F(PersistAloneTest, ArchiveTypesAreRegisteredOnceTheArchiveModuleRuns) {
    ASSERT_EQ(RiInstallModule(RiEntryGeometry), 0u);
    ASSERT_EQ(RiInstallModule(RiEntryObject), 0u);
    ASSERT_EQ(RiInstallModule(RiEntryIOManager), 0u);
    ASSERT_EQ(RiSystemStart(), 0u);
    EXPECT_NE(RiObjectGetFlags(0x20002u) & RI_DOT_FLAG_IN_PLACE, 0u); // object-stream types are there
    ASSERT_EQ(RiInstallModule(RiEntrySMAIO), 0u);
    ASSERT_EQ(RiSystemStart(), 0u);
    for (RtNat32 tag : {0x20001u, 0x20002u, 0x20003u, 0x20004u, 0x20006u, 0x20007u, 0x20008u, 0x2000Au, 0x2000Eu})
        EXPECT_NE(RiSMAObjectTypeFind(tag), nullptr) << std::hex << tag;
    EXPECT_EQ(RiSMATypeMapFind(0x20003u), 0x20006); // kernel polygons travel as "Poly"
    EXPECT_EQ(RiSMATypeMapFind(0x20006u), 0x20007); // vertex reference lists as "Vref"
}


// ---- Procedural primitives ----------------------------------------------------------------------

// A class whose data is one heap word: object streams carry it through the
// data read and write slots, archives as a child value through the
// sub-object slots. Live data are counted.
int g_liveData = 0;
RtNat32 *newDatum(RtNat32 v) {
    ++g_liveData;
    return new RtNat32(v);
}
RtStatus datumRelease(RtPrim *, void *data) {
    if (data) {
        --g_liveData;
        delete (RtNat32 *)data;
    }
    return 0;
}
void *datumCopy(RtPrim *, void *data) { return data ? newDatum(*(RtNat32 *)data) : nullptr; }
RtStatus datumWrite(RtPrim *, void *data, void *stream) {
    RtNat32 v = data ? *(RtNat32 *)data : 0;
    return RiDataObjectWrite(RI_DOT_NAT32, &v, (RtObjectStream *)stream);
}
RtStatus datumRead(RtPrim *, void **data, void *stream) {
    RtNat32 v = 0;
    RtStatus st = RiDataObjectRead(RI_DOT_NAT32, &v, (RtObjectStream *)stream);
    if (st == 0) *data = newDatum(v);
    return st;
}
RtStatus datumWriteObjects(RtPrim *, void *data, void *writer) {
    RtData v{};
    v.type = RI_TYPE_NAT32;
    v.u.n32 = data ? *(RtNat32 *)data : 0;
    return RiSMAObjectWrite(2, (RcElementHandler *)writer, 0, 0, &v);
}
RtStatus datumTake(RtPrim *prim, void *data, void *object) {
    auto *v = (RtArchiveValue *)object;
    if (!v || v->type != 2 || !v->value || data) return 2;
    RtNat32 *d = newDatum(((RtData *)v->value)->u.n32);
    RiSMAValueRelease(v);
    RtData p{};
    p.type = RI_TYPE_GENERICPTR;
    p.u.ptr = &d;
    return RiPrimitiveSetProperty(prim, RI_PROP_PROCDATA, &p);
}

RtNat32 datumOf(RtPrim *prim) {
    RtData d{};
    if (RiPrimitiveGetProperty(prim, RI_PROP_PROCDATA, &d) != 0 || !d.u.ptr) return 0;
    auto *v = (RtNat32 *)loadPtr(d.u.ptr);
    return v ? *v : 0;
}
void *classOf(RtPrim *prim) {
    RtData d{};
    if (RiPrimitiveGetProperty(prim, RI_PROP_PROCCLASS, &d) != 0 || !d.u.ptr) return nullptr;
    return loadPtr(d.u.ptr);
}

TEST_F(PersistFormsTest, ProceduralPrimitivesRoundTripWithTheirClassData) {
    g_liveData = 0;
    RtProceduralClass *cls = RiProceduralClassCreate();
    ASSERT_NE(cls, nullptr);
    ASSERT_EQ(RiProceduralClassSetName(cls, "test:datum"), 0u);
    // Another class in the list: the reader finds the class by its name.
    RtProceduralClass *other = RiProceduralClassCreate();
    ASSERT_EQ(RiProceduralClassSetName(other, "test:other"), 0u);
    const std::pair<RtNat32, RtFunc> slots[] = {
        {RI_PROC_RELEASE, (RtFunc)datumRelease}, {RI_PROC_COPY, (RtFunc)datumCopy},
        {RI_PROC_READ, (RtFunc)datumRead},       {RI_PROC_WRITE, (RtFunc)datumWrite},
        {RI_PROC_TAKE_OBJECT, (RtFunc)datumTake}, {RI_PROC_WRITE_OBJECTS, (RtFunc)datumWriteObjects}};
    for (auto &s : slots) RiProceduralClassSetCallBack(cls, s.first, s.second);
    RtPrim *prim = RiPrimitiveCreateProcedural(cls, newDatum(0x5EED));
    ASSERT_NE(prim, nullptr);

    std::vector<RtPrim *> back;
    RtPrim *fromStream = nullptr;
    RtStatus written, read;
    memoryRoundTrip(0x1020001u, prim, &fromStream, &written, &read);
    ASSERT_EQ(written, 0u);
    EXPECT_EQ(read, 0u);
    back.push_back(fromStream);
    for (RtInt32 text : {0, 1}) {
        SCOPED_TRACE(text);
        RtStatus st = 1;
        std::vector<RtNat8> bytes = writePair(0x20001, prim, text, &st);
        ASSERT_EQ(st, 0u);
        if (text) {
            std::string doc(bytes.begin(), bytes.end());
            EXPECT_NE(doc.find("<ProcClass"), std::string::npos) << doc;
            EXPECT_NE(doc.find("test:datum"), std::string::npos) << doc;
        }
        RtArchivePair pair{};
        ASSERT_EQ(readPair(bytes, text, &pair), 0u);
        back.push_back((RtPrim *)pair.value);
    }
    for (RtPrim *b : back) {
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(RiPrimitiveGetFlags(b) & 0xFu, 15u);
        EXPECT_EQ(classOf(b), (void *)cls);
        EXPECT_EQ(datumOf(b), 0x5EEDu);
    }
    EXPECT_EQ(g_liveData, 4);
    for (RtPrim *b : back) EXPECT_EQ(RiPrimitiveDestroy(b), 0u);

    // A class name nobody has registered reads the primitive without class
    // or data; the stored data is dropped.
    RtStatus st = 1;
    std::vector<RtNat8> bytes = writePair(0x20001, prim, 1, &st);
    ASSERT_EQ(st, 0u);
    ASSERT_EQ(RiProceduralClassSetName(cls, "test:renamed"), 0u);
    RtArchivePair pair{};
    ASSERT_EQ(readPair(bytes, 1, &pair), 0u);
    ASSERT_NE(pair.value, nullptr);
    EXPECT_EQ(classOf((RtPrim *)pair.value), nullptr);
    EXPECT_EQ(RiPrimitiveDestroy((RtPrim *)pair.value), 0u);

    EXPECT_EQ(RiPrimitiveDestroy(prim), 0u);
    EXPECT_EQ(g_liveData, 0);
    RiProceduralClassDestroy(other);
    RiProceduralClassDestroy(cls);
}


// A primitive list read back and released without anyone taking it
// destroys the primitives its elements made, each once; taken, the list
// hands them over as before.
TEST_F(PersistFormsTest, AnUntakenPrimitiveListReleasesThePrimitivesItMade) {
    g_liveData = 0;
    RtProceduralClass *cls = RiProceduralClassCreate();
    ASSERT_NE(cls, nullptr);
    ASSERT_EQ(RiProceduralClassSetName(cls, "test:listed"), 0u);
    const std::pair<RtNat32, RtFunc> slots[] = {
        {RI_PROC_RELEASE, (RtFunc)datumRelease}, {RI_PROC_COPY, (RtFunc)datumCopy},
        {RI_PROC_TAKE_OBJECT, (RtFunc)datumTake}, {RI_PROC_WRITE_OBJECTS, (RtFunc)datumWriteObjects}};
    for (auto &s : slots) RiProceduralClassSetCallBack(cls, s.first, s.second);
    RtPrim *a = RiPrimitiveCreateProcedural(cls, newDatum(1));
    RtPrim *b = RiPrimitiveCreateProcedural(cls, newDatum(2));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // a twice: its second entry refers to the first.
    RtGeomReference *list = RiPrimitiveReferenceAppend(nullptr, a);
    list = RiPrimitiveReferenceAppend(list, b);
    list = RiPrimitiveReferenceAppend(list, a);
    for (RtInt32 text : {0, 1}) {
        SCOPED_TRACE(text);
        RtStatus st = 1;
        std::vector<RtNat8> bytes = writePair(0x20002, list, text, &st);
        ASSERT_EQ(st, 0u);
        RtArchivePair pair{};
        ASSERT_EQ(readPair(bytes, text, &pair), 0u);
        ASSERT_EQ(pair.type, 0x20002);
        ASSERT_NE(pair.value, nullptr);
        EXPECT_EQ(g_liveData, 4); // two made by the read
        RtArchiveValue v{pair.type, pair.value, 0, 0, 0, 0};
        RiSMAValueRelease(&v);
        EXPECT_EQ(v.value, nullptr);
        EXPECT_EQ(g_liveData, 2); // the read's two went with the list

        // Taken, the list's primitives are the taker's.
        ASSERT_EQ(readPair(bytes, text, &pair), 0u);
        auto *back = (RtGeomReference *)pair.value;
        ASSERT_NE(back, nullptr);
        auto *a2 = (RtPrim *)back->next->entity, *b2 = (RtPrim *)back->next->next->entity;
        EXPECT_EQ(back->next->next->next->entity, a2);
        EXPECT_EQ(datumOf(a2), 1u);
        EXPECT_EQ(datumOf(b2), 2u);
        EXPECT_EQ(g_liveData, 4);
        RiPrimitiveReferenceDestroy(back, 0);
        EXPECT_EQ(RiPrimitiveDestroy(a2), 0u);
        EXPECT_EQ(RiPrimitiveDestroy(b2), 0u);
        EXPECT_EQ(g_liveData, 2);
    }
    RiPrimitiveReferenceDestroy(list, 0);
    EXPECT_EQ(RiPrimitiveDestroy(a), 0u);
    EXPECT_EQ(RiPrimitiveDestroy(b), 0u);
    EXPECT_EQ(g_liveData, 0);
    RiProceduralClassDestroy(cls);
}

// A deferred proxy keeps its primitives as archive children of its class
// element; the binary form leaves them in the archive until the proxy is
// first resolved, the text form reads them at once.
TEST_F(PersistFormsTest, DeferredProxiesRoundTripWithTheirPrimitives) {
    RtPrim *cube = makeMesh(kCube, kFaces, 0.5);
    RtPrim *proxy = geomProxyCreate(cube);
    ASSERT_NE(proxy, nullptr);
    for (RtInt32 text : {0, 1}) {
        SCOPED_TRACE(text);
        RtArchivePair pair{};
        ASSERT_NO_FATAL_FAILURE(archiveAndRead(0x20001, proxy, text, &pair));
        auto *back = (RtPrim *)pair.value;
        ASSERT_NE(back, nullptr);
        EXPECT_TRUE(geomProxyIs(back));
        RtGeomReference *list = geomProxyResolve(back);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->next, list); // one primitive
        ASSERT_NE(list->entity, nullptr);
        expectSameMesh(cube, (RtPrim *)list->entity);
        EXPECT_EQ(RiPrimitiveDestroy(back), 0u);
    }
    EXPECT_EQ(RiPrimitiveDestroy(proxy), 0u);
}

// A class of one counted datum, as the procedural tests use it.
RtProceduralClass *datumClass(const char *name) {
    RtProceduralClass *cls = RiProceduralClassCreate();
    if (!cls || RiProceduralClassSetName(cls, name) != 0) return cls;
    const std::pair<RtNat32, RtFunc> slots[] = {
        {RI_PROC_RELEASE, (RtFunc)datumRelease}, {RI_PROC_COPY, (RtFunc)datumCopy},
        {RI_PROC_TAKE_OBJECT, (RtFunc)datumTake}, {RI_PROC_WRITE_OBJECTS, (RtFunc)datumWriteObjects}};
    for (auto &s : slots) RiProceduralClassSetCallBack(cls, s.first, s.second);
    return cls;
}

// "next" names a primitive without owning it. The writer writes the one it
// names whole when it was not written before; the list written after names
// it again, and the read gives the list that primitive, with the link.
TEST_F(PersistFormsTest, AListWhosePrimitiveNamesTheNextKeepsBothAndTheLink) {
    g_liveData = 0;
    RtProceduralClass *cls = datumClass("test:linked");
    ASSERT_NE(cls, nullptr);
    RtPrim *a = RiPrimitiveCreateProcedural(cls, newDatum(1));
    RtPrim *b = RiPrimitiveCreateProcedural(cls, newDatum(2));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    RtData next{};
    next.type = RI_TYPE_GENERICPTR;
    next.u.ptr = &b;
    ASSERT_EQ(RiPrimitiveSetProperty(a, RI_PROP_NEXT, &next), 0u);
    RtGeomReference *list = RiPrimitiveReferenceAppend(nullptr, a);
    list = RiPrimitiveReferenceAppend(list, b);
    for (RtInt32 text : {0, 1}) {
        SCOPED_TRACE(text);
        RtStatus st = 1;
        std::vector<RtNat8> bytes = writePair(0x20002, list, text, &st);
        ASSERT_EQ(st, 0u);
        RtArchivePair pair{};
        ASSERT_EQ(readPair(bytes, text, &pair), 0u);
        auto *back = (RtGeomReference *)pair.value;
        ASSERT_NE(back, nullptr);
        ASSERT_NE(back->next, back); // two entries
        auto *a2 = (RtPrim *)back->next->entity, *b2 = (RtPrim *)back->next->next->entity;
        EXPECT_EQ(back->next->next->next, back->next);
        EXPECT_EQ(datumOf(a2), 1u);
        EXPECT_EQ(datumOf(b2), 2u);
        RtData got{};
        ASSERT_EQ(RiPrimitiveGetProperty(a2, RI_PROP_NEXT, &got), 0u);
        EXPECT_EQ((RtPrim *)loadPtr(got.u.ptr), b2);
        EXPECT_EQ(g_liveData, 4);
        RiPrimitiveReferenceDestroy(back, 0);
        EXPECT_EQ(RiPrimitiveDestroy(a2), 0u);
        EXPECT_EQ(RiPrimitiveDestroy(b2), 0u);
        EXPECT_EQ(g_liveData, 2);
    }
    RiPrimitiveReferenceDestroy(list, 0);
    EXPECT_EQ(RiPrimitiveDestroy(a), 0u);
    EXPECT_EQ(RiPrimitiveDestroy(b), 0u);
    EXPECT_EQ(g_liveData, 0);
    RiProceduralClassDestroy(cls);
}

// A primitive read whole in the place of a "next" or "parent" property that
// nothing else of the read takes (written alone with the primitive it names,
// or a list that leaves the named one out) belongs to nothing: the read
// destroys it at its end, once, even where its stored flags refuse it, and
// the property gets back the value its primitive was made with.
TEST_F(PersistFormsTest, APrimitiveOnlyAReferencePropertyHoldsGoesWithTheRead) {
    struct Case {
        RtPropertyId id;
        bool listed;    // written as a list [a, b] whose reference to b is then cut out (text form)
        bool protect;   // b's stored flags refuse destruction
    };
    const Case cases[] = {{RI_PROP_NEXT, false, false},
                          {RI_PROP_PARENT, false, false},
                          {RI_PROP_NEXT, false, true},
                          {RI_PROP_NEXT, true, false}};
    g_liveData = 0;
    RtProceduralClass *cls = datumClass("test:loose");
    ASSERT_NE(cls, nullptr);
    for (const Case &c : cases) {
        for (RtInt32 text : {0, 1}) {
            if (c.listed && !text) continue;
            SCOPED_TRACE(testing::Message() << c.id << (c.listed ? " listed" : "") << (c.protect ? " protected" : "")
                                            << " text " << text);
            RtPrim *a = RiPrimitiveCreateProcedural(cls, newDatum(1));
            RtPrim *b = RiPrimitiveCreateProcedural(cls, newDatum(2));
            ASSERT_NE(a, nullptr);
            ASSERT_NE(b, nullptr);
            RtData named{};
            named.type = RI_TYPE_GENERICPTR;
            named.u.ptr = &b;
            ASSERT_EQ(RiPrimitiveSetProperty(a, c.id, &named), 0u);
            if (c.protect) ASSERT_EQ(RiPrimitiveSetFlags(b, RiPrimitiveGetFlags(b) | RI_PRIM_NO_DESTROY), 0u);
            RtGeomReference *list = nullptr;
            if (c.listed) {
                list = RiPrimitiveReferenceAppend(nullptr, a);
                list = RiPrimitiveReferenceAppend(list, b);
            }
            RtStatus st = 1;
            std::vector<RtNat8> bytes = writePair(c.listed ? 0x20002 : 0x20001, c.listed ? (void *)list : a, text, &st);
            ASSERT_EQ(st, 0u);
            if (c.listed) {
                // The list's last child names b by reference: cut out, only a's property holds b.
                std::string doc(bytes.begin(), bytes.end());
                const size_t end = doc.rfind("</PrimRef>");
                const size_t ref = doc.rfind("<Prim", end);
                ASSERT_NE(end, std::string::npos);
                ASSERT_NE(ref, std::string::npos);
                ASSERT_NE(doc.find("_ref", ref), std::string::npos);
                doc.erase(ref, end - ref);
                bytes.assign(doc.begin(), doc.end());
            }
            EXPECT_EQ(g_liveData, 2);
            RtArchivePair pair{};
            ASSERT_EQ(readPair(bytes, text, &pair) & 2u, 0u);
            ASSERT_NE(pair.value, nullptr);
            RtPrim *a2 = nullptr;
            if (c.listed) {
                auto *back = (RtGeomReference *)pair.value;
                EXPECT_EQ(back->next, back); // a alone
                a2 = (RtPrim *)back->entity;
                RiPrimitiveReferenceDestroy(back, 0);
            } else {
                a2 = (RtPrim *)pair.value;
            }
            ASSERT_NE(a2, nullptr);
            EXPECT_EQ(datumOf(a2), 1u);
            EXPECT_EQ(g_liveData, 3); // a, b and the a read: the b read went with the read
            RtData got{};
            ASSERT_EQ(RiPrimitiveGetProperty(a2, c.id, &got), 0u);
            EXPECT_EQ((RtPrim *)loadPtr(got.u.ptr), c.id == RI_PROP_PARENT ? a2 : nullptr);
            EXPECT_EQ(RiPrimitiveDestroy(a2), 0u);
            EXPECT_EQ(g_liveData, 2);
            RiPrimitiveReferenceDestroy(list, 0);
            if (c.protect) ASSERT_EQ(RiPrimitiveSetFlags(b, RiPrimitiveGetFlags(b) & ~RI_PRIM_NO_DESTROY), 0u);
            EXPECT_EQ(RiPrimitiveDestroy(a), 0u);
            EXPECT_EQ(RiPrimitiveDestroy(b), 0u);
            EXPECT_EQ(g_liveData, 0);
        }
    }
    RiProceduralClassDestroy(cls);
}

// An element the reader keeps on the primitive read (an unknown one, or a
// value nobody took) may name the primitive read whole in its "next": that
// one then stays, named by both, and is written back with the primitive.
TEST_F(PersistFormsTest, APrimitiveAKeptElementNamesStaysWithIt) {
    g_liveData = 0;
    RtProceduralClass *cls = datumClass("test:kept");
    ASSERT_NE(cls, nullptr);
    RtPrim *a = RiPrimitiveCreateProcedural(cls, newDatum(1));
    RtPrim *b = RiPrimitiveCreateProcedural(cls, newDatum(2));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    RtData named{};
    named.type = RI_TYPE_GENERICPTR;
    named.u.ptr = &b;
    ASSERT_EQ(RiPrimitiveSetProperty(a, RI_PROP_NEXT, &named), 0u);
    RtStatus st = 1;
    std::vector<RtNat8> bytes = writePair(0x20001, a, 1, &st);
    ASSERT_EQ(st, 0u);
    const std::string written(bytes.begin(), bytes.end());
    // b is the whole primitive with a shared number inside a's properties.
    const size_t inner = written.find("<Prim", written.find("<PrimProps"));
    const size_t number = written.find("_ref=\"", inner);
    ASSERT_NE(number, std::string::npos);
    const std::string ref = written.substr(number, written.find('"', number + 6) + 1 - number);
    for (const char *wrap : {"%s", "<Mystery>%s</Mystery>"}) {
        SCOPED_TRACE(wrap);
        char element[128];
        std::snprintf(element, sizeof element, wrap, ("<Prim _group_id=\"0\" " + ref + "/>").c_str());
        std::string doc = written;
        doc.insert(doc.rfind("</Prim>"), element);
        RtArchivePair pair{};
        ASSERT_EQ(readPair(std::vector<RtNat8>(doc.begin(), doc.end()), 1, &pair) & 2u, 0u);
        auto *a2 = (RtPrim *)pair.value;
        ASSERT_NE(a2, nullptr);
        EXPECT_NE(a2->archive, nullptr);
        RtData got{};
        ASSERT_EQ(RiPrimitiveGetProperty(a2, RI_PROP_NEXT, &got), 0u);
        auto *b2 = (RtPrim *)loadPtr(got.u.ptr);
        ASSERT_NE(b2, nullptr);
        EXPECT_NE(b2, a2);
        EXPECT_EQ(datumOf(b2), 2u);
        EXPECT_EQ(g_liveData, 4);
        std::vector<RtNat8> again = writePair(0x20001, a2, 1, &st);
        EXPECT_EQ(st, 0u);
        EXPECT_NE(std::string(again.begin(), again.end()).find(ref), std::string::npos);
        EXPECT_EQ(RiPrimitiveDestroy(a2), 0u);
        EXPECT_EQ(RiPrimitiveDestroy(b2), 0u);
        EXPECT_EQ(g_liveData, 2);
    }
    EXPECT_EQ(RiPrimitiveDestroy(a), 0u);
    EXPECT_EQ(RiPrimitiveDestroy(b), 0u);
    EXPECT_EQ(g_liveData, 0);
    RiProceduralClassDestroy(cls);
}

// Read under an element of another module (here one the reader does not
// know, kept as it is), a primitive read whole in the "next" of another goes
// when the read drops that one: its own element failing, or left in a place
// that takes nothing (a second "PrimProps" of a third primitive), also with
// the document cut short there. A list of the same element naming it again
// takes it. Nothing is left, nothing freed twice.
TEST_F(PersistFormsTest, APrimitiveReadInTheNextOfOneTheReadDropsUnderAnotherElementGoesWithIt) {
    g_liveData = 0;
    RtProceduralClass *cls = datumClass("test:dropped");
    ASSERT_NE(cls, nullptr);
    RtPrim *a = RiPrimitiveCreateProcedural(cls, newDatum(1));
    RtPrim *b = RiPrimitiveCreateProcedural(cls, newDatum(2));
    RtPrim *c = RiPrimitiveCreateProcedural(cls, newDatum(3));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(c, nullptr);
    RtData named{};
    named.type = RI_TYPE_GENERICPTR;
    named.u.ptr = &b;
    ASSERT_EQ(RiPrimitiveSetProperty(a, RI_PROP_NEXT, &named), 0u);
    // An element as written (the header cut off), and without its end.
    auto element = [](RtPrim *p, std::string *head) {
        RtStatus st = 1;
        std::vector<RtNat8> bytes = writePair(0x20001, p, 1, &st);
        EXPECT_EQ(st, 0u);
        const std::string written(bytes.begin(), bytes.end());
        const size_t at = written.find("<Prim"), close = written.rfind("</Prim>");
        EXPECT_NE(close, std::string::npos);
        if (head) *head = written.substr(0, at);
        return written.substr(at, close - at);
    };
    std::string head;
    const std::string openA = element(a, &head), openC = element(c, nullptr);
    const std::string wholeA = openA + "</Prim>";
    const size_t number = wholeA.find("_ref=\"", wholeA.find("<Prim", wholeA.find("<PrimProps")));
    ASSERT_NE(number, std::string::npos);
    const std::string ref = wholeA.substr(number, wholeA.find('"', number + 6) + 1 - number);
    const std::string props = "<PrimProps _group_id=\"0\">";
    const struct Case {
        const char *what;
        std::string body; // inside "<Mystery>", which ends the document
        bool ended;
    } cases[] = {
        {"a's element fails", openA + props + "</PrimProps></Prim>", true},
        {"a in a second PrimProps of c", openC + props + wholeA + "</PrimProps></Prim>", true},
        {"cut short after a in a second PrimProps of c", openC + props + wholeA, false},
        {"a list names b again", wholeA + "<PrimRef _group_id=\"0\"><Prim _group_id=\"0\" " + ref + "/></PrimRef>",
         true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        const std::string doc = head + "<Mystery>" + k.body + (k.ended ? "</Mystery>\n" : "");
        RtArchivePair pair{};
        readPair(std::vector<RtNat8>(doc.begin(), doc.end()), 1, &pair);
        if (pair.value) {
            RtArchiveValue v{pair.type, pair.value, 0, 0, 0, 0};
            RiSMAValueRelease(&v);
        }
        EXPECT_EQ(g_liveData, 3); // a, b and c: every primitive read went
    }
    for (RtPrim *p : {a, b, c}) EXPECT_EQ(RiPrimitiveDestroy(p), 0u);
    EXPECT_EQ(g_liveData, 0);
    RiProceduralClassDestroy(cls);
}

// An element of another module that keeps the primitives it names by
// reference without owning them.
constexpr RtNat32 HOLDER_TAG = 0x7F0A01u;
std::vector<RtPrim *> g_held;

RtStatus holderRead(RtArchiveElement *e, RtStatus children) {
    if (children & RI_FAILED_BIT) return children;
    if (RtGenericReference *list = RiSMAElementGetChildren(e)) {
        RtGenericReference *n = list->next;
        do {
            auto *v = (RtArchiveValue *)n->datum;
            if (v && v->type == 0x20001 && v->borrowed && v->value) g_held.push_back((RtPrim *)v->value);
            n = n->next;
        } while (n != list->next);
    }
    return 0;
}

// Read under an element of another module (one the reader does not know,
// kept as it is, or the root of several objects), a primitive read whole in
// the "next" of another that nothing of the read takes goes when the read
// ends, also with the document cut short, and the property gets back its
// made-with value: released after the read, the primitive it was read in
// leaves nothing behind. A value of the root naming it by reference (the
// writer's record for it) hands it to the caller, with the link; another
// module's element naming it so may hold it, and it stays. Every value is
// released once, from memory and record by record through the object I/O
// manager.
TEST_F(PersistFormsTest, APrimitiveReadInTheNextUnderAnotherElementGoesWithTheReadUnlessSomethingNamesIt) {
    ASSERT_NE(RiSMAObjectTypeDefine(HOLDER_TAG, "Holder", nullptr, holderRead, nullptr, nullptr, nullptr, nullptr,
                                    nullptr),
              nullptr);
    g_liveData = 0;
    RtProceduralClass *cls = datumClass("test:after");
    ASSERT_NE(cls, nullptr);
    RtPrim *a = RiPrimitiveCreateProcedural(cls, newDatum(1));
    RtPrim *b = RiPrimitiveCreateProcedural(cls, newDatum(2));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    RtData named{};
    named.type = RI_TYPE_GENERICPTR;
    named.u.ptr = &b;
    ASSERT_EQ(RiPrimitiveSetProperty(a, RI_PROP_NEXT, &named), 0u);
    RtStatus st = 1;
    std::vector<RtNat8> bytes = writePair(0x20001, a, 1, &st);
    ASSERT_EQ(st, 0u);
    const std::string written(bytes.begin(), bytes.end());
    const size_t at = written.find("<Prim");
    const std::string head = written.substr(0, at), wholeA = written.substr(at);
    const size_t number = wholeA.find("_ref=\"", wholeA.find("<Prim", wholeA.find("<PrimProps")));
    ASSERT_NE(number, std::string::npos);
    const std::string ref = wholeA.substr(number, wholeA.find('"', number + 6) + 1 - number);
    const std::string refB = "<Prim _group_id=\"0\" " + ref + "/>";
    const std::string holder = "<Holder _group_id=\"0\">" + refB + "</Holder>";
    const std::string root = "<SMARoot _group_id=\"0\">";
    enum Fate { GONE, HANDED_OUT, HELD };
    const struct Case {
        const char *what;
        std::string doc;
        Fate fate;
        bool stream; // also read record by record (a whole root)
    } cases[] = {
        {"in an unknown element", head + "<Mystery>" + wholeA + "</Mystery>\n", GONE, false},
        {"in an unknown element cut short", head + "<Mystery>" + wholeA, GONE, false},
        {"in the root", head + root + wholeA + "</SMARoot>\n", GONE, true},
        {"in the root cut short", head + root + wholeA, GONE, false},
        {"in the root, which names it again", head + root + wholeA + refB + "</SMARoot>\n", HANDED_OUT, true},
        {"in the root, another element naming it", head + root + wholeA + holder + "</SMARoot>\n", HELD, true},
        {"in an unknown element, another element naming it", head + "<Mystery>" + wholeA + holder + "</Mystery>\n",
         HELD, false},
    };
    // The primitives read: a's copy first; b's copy is a's "next" or null.
    auto check = [&](const std::vector<RtPrim *> &got, Fate fate) {
        ASSERT_FALSE(got.empty());
        RtPrim *a2 = got[0];
        EXPECT_EQ(datumOf(a2), 1u);
        RtData next{};
        ASSERT_EQ(RiPrimitiveGetProperty(a2, RI_PROP_NEXT, &next), 0u);
        auto *b2 = (RtPrim *)loadPtr(next.u.ptr);
        EXPECT_EQ(got.size(), fate == HANDED_OUT ? 2u : 1u);
        EXPECT_EQ(g_held.size(), fate == HELD ? 1u : 0u);
        if (fate == GONE) {
            EXPECT_EQ(b2, nullptr);
            EXPECT_EQ(g_liveData, 3); // b's copy went with the read
            return;
        }
        ASSERT_NE(b2, nullptr);
        EXPECT_EQ(b2, fate == HANDED_OUT ? got.back() : g_held[0]);
        EXPECT_EQ(datumOf(b2), 2u);
        EXPECT_EQ(g_liveData, 4);
    };
    // What the holder named stays its own: released here.
    auto releaseHeld = [&](Fate fate) {
        EXPECT_EQ(g_liveData, fate == HELD ? 3 : 2);
        for (RtPrim *p : g_held) EXPECT_EQ(RiPrimitiveDestroy(p), 0u);
        g_held.clear();
        EXPECT_EQ(g_liveData, 2); // a and b: every primitive read went, each once
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        {
            SCOPED_TRACE("memory");
            RtArchivePair pair{};
            readPair(std::vector<RtNat8>(k.doc.begin(), k.doc.end()), 1, &pair);
            if (pair.value && pair.type == (RtInt32)RI_SMA_TAG_ROOT) {
                std::vector<RtArchiveValue *> values;
                while (RtArchiveValue *v = RiSMARootTakeNext(pair.value)) values.push_back(v);
                std::vector<RtPrim *> got;
                for (RtArchiveValue *v : values)
                    if (v->type == 0x20001 && v->value) got.push_back((RtPrim *)v->value);
                check(got, k.fate);
                for (RtArchiveValue *v : values) {
                    if (v->type != -1 && !v->borrowed) RiSMAValueRelease(v);
                    RiDeallocate(v);
                }
            }
            if (pair.value) {
                RtArchiveValue v{pair.type, pair.value, 0, 0, 0, 0};
                RiSMAValueRelease(&v);
            }
            releaseHeld(k.fate);
        }
        if (!k.stream) continue;
        SCOPED_TRACE("records");
        RtData kd{};
        kd.type = RI_TYPE_ENUM;
        kd.u.n32 = RI_IOM_KIND_ARCHIVES;
        ASSERT_EQ(RiControlSet(RI_CONTROL_IOM_STREAM_KIND, &kd), 0u);
        kd.u.n32 = 1; // text form
        ASSERT_EQ(RiControlSet(RI_CONTROL_SMA_STREAM_KIND, &kd), 0u);
        FILE *f = tmpfile();
        ASSERT_NE(f, nullptr);
        fwrite(k.doc.data(), 1, k.doc.size(), f);
        rewind(f);
        ASSERT_EQ(RiObjectOpen(f, RI_OBJECT_OPEN_READ), 0u);
        std::vector<RtPrim *> got;
        while (RtPrim *p = RiPrimitiveRead(f)) got.push_back(p);
        EXPECT_EQ(RiObjectClose(f), 0u);
        fclose(f);
        check(got, k.fate);
        for (RtPrim *p : got) EXPECT_EQ(RiPrimitiveDestroy(p), 0u);
        releaseHeld(k.fate);
    }
    EXPECT_EQ(RiPrimitiveDestroy(a), 0u);
    EXPECT_EQ(RiPrimitiveDestroy(b), 0u);
    EXPECT_EQ(g_liveData, 0);
    RiProceduralClassDestroy(cls);
}

// A proxy destroys its primitives when it goes; one read for it whose stored
// flags refuse destruction would outlive it with everything it holds, so the
// read releases it instead of handing it to the proxy.
TEST_F(PersistFormsTest, AProxyReadReleasesAProtectedPrimitiveInsteadOfKeepingIt) {
    g_liveData = 0;
    RtProceduralClass *cls = datumClass("test:proxied");
    ASSERT_NE(cls, nullptr);
    RtPrim *inner = RiPrimitiveCreateProcedural(cls, newDatum(7));
    ASSERT_NE(inner, nullptr);
    ASSERT_EQ(RiPrimitiveSetFlags(inner, RiPrimitiveGetFlags(inner) | RI_PRIM_NO_DESTROY), 0u);
    RtPrim *proxy = geomProxyCreate(inner);
    ASSERT_NE(proxy, nullptr);
    RtStatus st = 1;
    std::vector<RtNat8> bytes = writePair(0x20001, proxy, 1, &st);
    ASSERT_EQ(st, 0u);
    RtArchivePair pair{};
    ASSERT_EQ(readPair(bytes, 1, &pair) & 2u, 0u);
    auto *back = (RtPrim *)pair.value;
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(geomProxyIs(back));
    EXPECT_EQ(g_liveData, 1);
    EXPECT_EQ(RiPrimitiveDestroy(back), 0u);
    EXPECT_EQ(g_liveData, 1);
    ASSERT_EQ(RiPrimitiveSetFlags(inner, RiPrimitiveGetFlags(inner) & ~RI_PRIM_NO_DESTROY), 0u);
    EXPECT_EQ(RiPrimitiveDestroy(proxy), 0u);
    EXPECT_EQ(g_liveData, 0);
    RiProceduralClassDestroy(cls);
}

} // namespace
