// The failure sweeps over a corpus of whole operations: every operation runs
// with its k-th allocation failing, and (for the operations that use files)
// with its k-th stream write, read or seek failing. Every run must end with a
// failure status or success, never a crash, a hang, a sanitizer report or a
// leak, and the kernel must start and work again afterwards; a failed write
// is never answered with success, and nothing read is wrong.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <iostream>
#include <string>

#include <gtest/gtest.h>

#include "corpus.h"
#include "faults.h"
#include "quarn/ridriver.h"
#include "quarn/rigeom.h"
#include "quarn/riimage.h"
#include "quarn/riiomgr.h"
#include "quarn/rimemman.h"
#include "quarn/riobject.h"
#include "quarn/rirenadv.h"
#include "quarn/rirenstd.h"
#include "quarn/rirenwir.h"
#include "quarn/rirayful.h"
#include "quarn/rismaio.h"
#include "quarn/risysfile.h"
#include "quarn/risystem.h"
#include "smaxml.h"
#include "sweep_runner.h"

namespace {

constexpr RtNat32 PT = 0x7E0201u; // data-object type and archive tag of the corpus records
constexpr RtInt32 RECORDS = 24;

struct Pt {
    double x;
    RtInt32 n;
};

RtStatus ptWrite(void *value, RtObjectStream *s) {
    Pt *p = (Pt *)value;
    RtStatus st = RiDataObjectWriteBytes(&p->x, sizeof p->x, s);
    return st | RiDataObjectWriteBytes(&p->n, sizeof p->n, s);
}
RtStatus ptRead(void *object, RtObjectStream *s) {
    Pt *p = (Pt *)object;
    RtStatus st = RiDataObjectReadBytes(&p->x, sizeof p->x, s);
    return st | RiDataObjectReadBytes(&p->n, sizeof p->n, s);
}
void *ptCreate(size_t) { return RiAllocate(sizeof(Pt)); }
void ptDestroy(void *p) { RiDeallocate(p); }

RtStatus ptCreateElement(RtArchiveElement *e) {
    Pt *p = (Pt *)RiAllocate(sizeof(Pt));
    if (!p) return RI_ERR_NO_MEMORY;
    *p = Pt{0, 0};
    const RtStatus s = RiSMAElementSetUserData(e, p);
    if (s) RiDeallocate(p);
    return s;
}
RtStatus ptReadElement(RtArchiveElement *e, RtStatus children) {
    Pt *p = (Pt *)RiSMAElementGetUserData(e);
    if (!p) return 2;
    if (children & 2) {
        RiDeallocate(p);
        return children;
    }
    if (RtData *d = RiSMAElementGetAttribute(e, 1, 1)) p->x = d->u.d;
    if (RtData *d = RiSMAElementGetAttribute(e, 2, 1)) p->n = d->u.i32;
    // An object the element could not take stays the caller's.
    const RtStatus s = RiSMAElementSetObject(e, p);
    if (s) RiDeallocate(p);
    return s;
}
RtStatus ptWriteElement(RcElementHandler *w, void *object, RcTagAttributes *table) {
    Pt *p = (Pt *)object;
    RtData x{}, n{};
    x.type = RI_TYPE_DOUBLE;
    x.u.d = p->x;
    n.type = RI_TYPE_INT32;
    n.u.i32 = p->n;
    RtStatus s = RiSMAAttributesSetValue(table, 1, &x, 0);
    s |= RiSMAAttributesSetValue(table, 2, &n, 0);
    return s | RiSMAElementWriteAttributes(w, PT, table);
}
void ptRelease(RtArchiveValue *v) {
    RiDeallocate(v->value);
    v->value = nullptr;
}

using sweep::corpusFile;
using sweep::removeCorpusFiles;
using sweep::startKernel;
using sweep::stopKernel;

RtStatus declarePoint() {
    RtStatus s = RiObjectDeclare(PT, 1, ptWrite, ptRead, ptCreate, ptDestroy);
    if (RI_STATUS_FAILED(s)) return s;
    RcTagIntBase *t = RiSMAObjectTypeDefine(PT, "Pt", ptCreateElement, ptReadElement, ptWriteElement, ptRelease,
                                            nullptr, nullptr, nullptr);
    if (!t) return RI_ERR_NO_MEMORY;
    s |= RiSMAObjectTypeAddAttribute(t, 1, "x", RI_TYPE_DOUBLE);
    s |= RiSMAObjectTypeAddAttribute(t, 2, "n", RI_TYPE_INT32);
    return s | RiSMATypeMapAdd((RtInt32)PT, PT);
}

RtStatus setKind(RtNat32 kind) {
    RtData d{};
    d.type = RI_TYPE_ENUM;
    d.u.n32 = kind;
    return RiControlSet(RI_CONTROL_IOM_STREAM_KIND, &d);
}

RtStatus setArchiveForm(bool text) {
    RtData d{};
    d.type = RI_TYPE_ENUM;
    d.u.n32 = text ? 1u : 2u;
    return RiControlSet(RI_CONTROL_SMA_STREAM_KIND, &d);
}

// Writes RECORDS records in the form and reads them back (archives in their
// binary or their text form).
RtStatus saveAndLoad(RtNat32 kind, bool text = false) {
    RtStatus s = startKernel({RiEntryObject, RiEntrySMAIO, RiEntryIOManager});
    if (!RI_STATUS_FAILED(s)) s = declarePoint();
    // The text form is read through the project's XML parser.
    if (!RI_STATUS_FAILED(s) && text) s = SmaXmlInstall() | setArchiveForm(true);
    const std::string path = corpusFile(kind == RI_IOM_KIND_ARCHIVES ? "corpus.sma" : "corpus.rob");
    if (!RI_STATUS_FAILED(s)) s = setKind(kind);
    void *f = RI_STATUS_FAILED(s) ? nullptr : RiFileOpen(path.c_str(), RI_FILE_WRITE);
    if (!RI_STATUS_FAILED(s) && !f) s = RI_ERR_FAILURE;
    if (f) {
        s = RiObjectOpen(f, RI_OBJECT_OPEN_WRITE);
        const bool opened = !RI_STATUS_FAILED(s);
        for (RtInt32 i = 0; i < RECORDS && !RI_STATUS_FAILED(s); ++i) {
            Pt p{i * 0.5, i};
            RtObjectRecord r{};
            r.type = PT;
            r.value.ptr = &p;
            s |= RiObjectWrite(f, &r);
        }
        // A stream that failed to open has nothing to close.
        if (opened) s |= RiObjectClose(f);
        s |= RiFileClose(f);
    }
    // Read back in automatic mode: every record whole, in order. (A text
    // archive is read as an archive: automatic mode looks for the binary
    // forms.)
    if (!RI_STATUS_FAILED(s)) s = setKind(text ? RI_IOM_KIND_ARCHIVES : RI_IOM_KIND_AUTOMATIC);
    f = RI_STATUS_FAILED(s) ? nullptr : RiFileOpen(path.c_str(), RI_FILE_READ);
    if (!RI_STATUS_FAILED(s) && !f) s = RI_ERR_FAILURE;
    if (f) {
        s = RiObjectOpen(f, RI_OBJECT_OPEN_READ);
        const bool opened = !RI_STATUS_FAILED(s);
        for (RtInt32 i = 0; i < RECORDS && !RI_STATUS_FAILED(s); ++i) {
            RtObjectRecord r{};
            s |= RiObjectRead(f, &r);
            Pt *p = (Pt *)r.value.ptr;
            if (!RI_STATUS_FAILED(s) && (r.type != PT || !p || p->n != i || p->x != i * 0.5)) s |= RI_ERR_FAILURE;
            if (p) RiDeallocate(p);
        }
        if (opened) s |= RiObjectClose(f);
        s |= RiFileClose(f);
    }
    removeCorpusFiles();
    return stopKernel(s);
}

// Writes a small picture as a BMP file and reads it back.
RtStatus imageWriteAndRead() {
    RtStatus s = startKernel({RiEntryDriver, RiEntryDriverBmp});
    RtImage *m = RI_STATUS_FAILED(s) ? nullptr : RiImageCreate();
    if (!RI_STATUS_FAILED(s) && !m) s = RI_ERR_NO_MEMORY;
    const std::string path = corpusFile("corpus.bmp");
    if (m) {
        m->width = 13;
        m->height = 7;
        s = RiImageAllocateData(m);
        if (!RI_STATUS_FAILED(s)) {
            for (RtNat32 i = 0; i < m->rowSize * m->height; ++i) m->data[i] = (RtNat8)(i * 7);
            RtDriver *d = RiDriverFindFromName("ridrvbmp");
            s = d ? RiImageWriteToFile(d, m, path.c_str()) : RI_ERR_FAILURE;
        }
    }
    if (!RI_STATUS_FAILED(s)) {
        void *f = RiFileOpen(path.c_str(), RI_FILE_READ);
        RtImage *back = f ? RiImageReadFromFile(f, path.c_str()) : nullptr;
        if (f) RiFileClose(f);
        RtInt32 equal = 0;
        if (!back || RiImageCompare(m, back, &equal) != 0 || !equal) s = RI_ERR_FAILURE;
        if (back) RiImageDestroy(back);
    }
    if (m) RiImageDestroy(m);
    removeCorpusFiles();
    return stopKernel(s);
}

// Stores a pointer-sized property of the entity (or of the primitive).
bool setPointer(RtPrim *p, void *entity, RtPropertyId id, const void *value) {
    const RtInt32 at = RiContentsFindOffset(RiPrimitiveGetContents(p), id);
    if (at < 0) return false;
    char *block = RI_PROP_KIND(id) == RI_KIND_PRIMITIVE ? (char *)p->block : (char *)entity;
    memcpy(block + at, &value, sizeof value);
    return true;
}

// Builds a cube mesh (vertices, polygons with their outline rings), copies it
// and destroys both.
RtStatus meshScene() {
    static const double corners[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                         {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    static const int faces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                                    {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
    RtStatus s = startKernel({RiEntryGeometry});
    RtPrim *p = nullptr;
    RtContents *mesh = RI_STATUS_FAILED(s) ? nullptr : RiPrimTypeGetDefaultContents(RI_PRIM_MESH);
    if (!RI_STATUS_FAILED(s) && !mesh) s = RI_ERR_NO_MEMORY;
    if (mesh) p = RiPrimitiveCreate(mesh, RI_PRIM_MESH);
    if (!RI_STATUS_FAILED(s) && !p) s = RI_ERR_NO_MEMORY;
    void *verts[8] = {};
    void *polys[6] = {};
    const RtInt32 world = p ? RiContentsFindOffset(RiPrimitiveGetContents(p), RI_VERT_WORLD) : -1;
    for (int i = 0; i < 8 && p && !RI_STATUS_FAILED(s); ++i) {
        verts[i] = RiVertexCreate(p);
        if (!verts[i] || world < 0) s = RI_ERR_NO_MEMORY;
        else memcpy((char *)verts[i] + world, corners[i], sizeof corners[i]);
    }
    // The vertices made so far form the vertex list, whatever failed.
    int made = 0;
    while (made < 8 && verts[made]) ++made;
    for (int i = 0; i < made; ++i) setPointer(p, verts[i], RI_VERT_NEXT, verts[(i + 1) % made]);
    if (p && made) setPointer(p, nullptr, RI_PROP_VERTS, verts[0]);
    for (int f = 0; f < 6 && p && !RI_STATUS_FAILED(s); ++f) {
        polys[f] = RiPolygonCreate(p);
        if (!polys[f]) {
            s = RI_ERR_NO_MEMORY;
            break;
        }
        RtGeomReference *ring = nullptr;
        for (int i : faces[f]) {
            RtGeomReference *r = RiVertexReferenceCreate(verts[i]);
            if (!r) {
                s = RI_ERR_NO_MEMORY;
                break;
            }
            ring = RiVertexReferenceAppend(ring, r);
        }
        if (!setPointer(p, polys[f], RI_POLY_VREFS, ring)) {
            RiVertexReferenceDestroy(p, ring, 0);
            s = RI_ERR_FAILURE;
        }
    }
    int polysMade = 0;
    while (polysMade < 6 && polys[polysMade]) ++polysMade;
    for (int i = 0; i < polysMade; ++i) setPointer(p, polys[i], RI_POLY_NEXT, polys[(i + 1) % polysMade]);
    if (p && polysMade) setPointer(p, nullptr, RI_PROP_POLYS, polys[0]);
    if (!RI_STATUS_FAILED(s)) {
        RtPrim *copy = RiPrimitiveCopy(p, nullptr);
        if (!copy) s = RI_ERR_NO_MEMORY;
        else s |= RiPrimitiveDestroy(copy);
    }
    if (p) s |= RiPrimitiveDestroy(p);
    return stopKernel(s);
}

const sweep::Operation kCorpus[] = {
    {"mesh", meshScene},
    {"kernel",
     [] {
         return stopKernel(startKernel({RiEntryObject, RiEntrySMAIO, RiEntryIOManager, RiEntryDriver, RiEntryDriverBmp}));
     }},
    {"objectstream", [] { return saveAndLoad(RI_IOM_KIND_OBJECT_STREAMS); }},
    {"archive", [] { return saveAndLoad(RI_IOM_KIND_ARCHIVES); }},
    {"textarchive", [] { return saveAndLoad(RI_IOM_KIND_ARCHIVES, true); }},
    {"image", imageWriteAndRead},
    {"session", [] { return sweep::sessionSaveAndRestore(); }},
    {"renderstd", [] { return sweep::renderScene(RI_EXECUTE_STDREN_GOURAUD); }},
    {"renderadv", [] { return sweep::renderScene(RI_EXECUTE_ADVREN_FULL); }},
    {"renderwire", [] { return sweep::renderScene(RI_EXECUTE_WIREFRAME); }},
    {"renderray", [] { return sweep::renderScene(RI_EXECUTE_RAY_TRACE_FULL); }},
    {"facettrim", sweep::facetTrimmedPatch},
    {"bytecode", sweep::bytecodeRun},
};

struct Case {
    const char *op;
    sweep::Fault kind;
    long runs = 4; // runs sampled in CI (the long run sweeps every call)
};

class FaultSweep : public testing::TestWithParam<Case> {};

TEST_P(FaultSweep, EveryRunEndsSoundly) {
    const Case c = GetParam();
    if (!sweep::selected(c.op)) GTEST_SKIP() << "not selected";
    const sweep::Operation *op = nullptr;
    for (const auto &o : kCorpus)
        if (std::string(o.name) == c.op) op = &o;
    ASSERT_NE(op, nullptr);
    sweep::installAllocatorHook();
    // A failed write must fail the save. Reads and seeks may be retried (the
    // automatic form tries object streams then archives, an image is tried
    // with each file driver): there the operation's own check of every value
    // it read back is what catches a reader acting on bytes it did not get.
    const bool mustFail = c.kind == sweep::Fault::Write;
    const sweep::Report r = sweep::run(*op, c.kind, mustFail, c.runs);
    std::cout << "[ sweep ] " << c.op << " / " << sweep::faultName(c.kind) << ": " << r.n << " calls, " << r.runs
              << " swept, " << r.failed << " failed, " << r.succeeded << " succeeded, " << r.findings.size()
              << " faults\n";
    for (const sweep::Finding &f : r.findings)
        ADD_FAILURE() << c.op << " with " << sweep::faultName(c.kind) << " " << f.k << " failing: " << f.what;
    EXPECT_GT(r.n, 0);
}

std::string caseName(const testing::TestParamInfo<Case> &info) {
    return std::string(info.param.op) + "_" + sweep::faultName(info.param.kind);
}

INSTANTIATE_TEST_SUITE_P(Corpus, FaultSweep,
                         testing::Values(Case{"kernel", sweep::Fault::Allocation},
                                         Case{"mesh", sweep::Fault::Allocation},
                                         Case{"objectstream", sweep::Fault::Allocation},
                                         Case{"archive", sweep::Fault::Allocation},
                                         Case{"image", sweep::Fault::Allocation},
                                         Case{"objectstream", sweep::Fault::Write},
                                         Case{"objectstream", sweep::Fault::Read},
                                         Case{"archive", sweep::Fault::Write},
                                         Case{"archive", sweep::Fault::Read},
                                         Case{"archive", sweep::Fault::Seek},
                                         Case{"image", sweep::Fault::Read},
                                         Case{"image", sweep::Fault::Seek},
                                         Case{"textarchive", sweep::Fault::Allocation, 2},
                                         Case{"textarchive", sweep::Fault::Write, 2},
                                         Case{"textarchive", sweep::Fault::Read, 2},
                                         Case{"session", sweep::Fault::Allocation, 2},
                                         Case{"session", sweep::Fault::Write, 2},
                                         Case{"session", sweep::Fault::Read, 2},
                                         Case{"renderstd", sweep::Fault::Allocation, 2},
                                         Case{"renderadv", sweep::Fault::Allocation, 2},
                                         Case{"renderwire", sweep::Fault::Allocation, 2},
                                         Case{"renderray", sweep::Fault::Allocation, 1},
                                         Case{"facettrim", sweep::Fault::Allocation, 1},
                                         Case{"bytecode", sweep::Fault::Allocation, 2}),
                         caseName);

} // namespace

namespace {

// A reading object stream closed before its end skips the rest of its
// records: a read failing there is the close's answer in automatic mode too
// (the archive form, which has no stream for the handle, must not answer
// for it).
TEST(StreamFaults, ClosingAReadStreamAnswersItsReadFailure) {
    sweep::installAllocatorHook();
    ASSERT_FALSE(RI_STATUS_FAILED(startKernel({RiEntryObject, RiEntrySMAIO, RiEntryIOManager})));
    ASSERT_EQ(declarePoint(), 0u);
    ASSERT_EQ(setKind(RI_IOM_KIND_OBJECT_STREAMS), 0u);
    const std::string path = corpusFile("close.rob");
    void *f = RiFileOpen(path.c_str(), RI_FILE_WRITE);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(RiObjectOpen(f, RI_OBJECT_OPEN_WRITE), 0u);
    for (RtInt32 i = 0; i < RECORDS; ++i) {
        Pt p{1.0, i};
        RtObjectRecord r{};
        r.type = PT;
        r.value.ptr = &p;
        ASSERT_EQ(RiObjectWrite(f, &r), 0u);
    }
    ASSERT_EQ(RiObjectClose(f), 0u);
    ASSERT_EQ(RiFileClose(f), 0u);
    for (bool failing : {false, true}) {
        SCOPED_TRACE(failing);
        ASSERT_EQ(setKind(RI_IOM_KIND_AUTOMATIC), 0u);
        f = RiFileOpen(path.c_str(), RI_FILE_READ);
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(RiObjectOpen(f, RI_OBJECT_OPEN_READ), 0u);
        RtObjectRecord r{};
        ASSERT_EQ(RiObjectRead(f, &r), 0u);
        RiDeallocate(r.value.ptr);
        if (failing) sweep::arm(sweep::Fault::Read, 1);
        const RtStatus closed = RiObjectClose(f);
        sweep::disarm();
        EXPECT_EQ(RI_STATUS_FAILED(closed), failing) << std::hex << closed;
        RiFileClose(f);
    }
    removeCorpusFiles();
    EXPECT_EQ(RiSystemTerminate(), 0u);
}

} // namespace

namespace {

// Writes RECORDS records to a new file in the form with the failAt-th
// stream write failing (0: none); *beforeClose and *total are the writes
// counted before the stream's close and in all. The status of the whole
// save, the close included.
RtStatus writeRecords(RtNat32 kind, bool text, long failAt, long *beforeClose, long *total) {
    RtStatus s = setKind(kind);
    if (kind == RI_IOM_KIND_ARCHIVES) s |= setArchiveForm(text);
    if (RI_STATUS_FAILED(s)) return s;
    const std::string path = corpusFile("flush.sma");
    sweep::arm(sweep::Fault::Write, failAt);
    void *f = RiFileOpen(path.c_str(), RI_FILE_WRITE);
    if (!f) {
        *total = sweep::disarm();
        return RI_ERR_FAILURE;
    }
    s = RiObjectOpen(f, RI_OBJECT_OPEN_WRITE);
    const bool opened = !RI_STATUS_FAILED(s);
    for (RtInt32 i = 0; i < RECORDS && !RI_STATUS_FAILED(s); ++i) {
        Pt p{i * 0.25, i};
        RtObjectRecord r{};
        r.type = PT;
        r.value.ptr = &p;
        s |= RiObjectWrite(f, &r);
    }
    *beforeClose = sweep::counted();
    if (opened) s |= RiObjectClose(f);
    s |= RiFileClose(f);
    *total = sweep::disarm();
    return s;
}

struct FlushCase {
    const char *name;
    RtNat32 kind;
    bool text;
};

// The archive forms keep what is written in memory (the binary form's pages,
// the text form's buffer) and write it when the stream is closed: each write
// failing there fails the save, as one failing while records are written does.
TEST(StreamFaults, WriteFailingWhileTheArchiveIsClosedFailsTheSave) {
    sweep::installAllocatorHook();
    ASSERT_FALSE(RI_STATUS_FAILED(startKernel({RiEntryObject, RiEntrySMAIO, RiEntryIOManager})));
    ASSERT_EQ(declarePoint(), 0u);
    for (const FlushCase c : {FlushCase{"binary archive", RI_IOM_KIND_ARCHIVES, false},
                              FlushCase{"text archive", RI_IOM_KIND_ARCHIVES, true},
                              FlushCase{"object stream", RI_IOM_KIND_OBJECT_STREAMS, false}}) {
        SCOPED_TRACE(c.name);
        long before = 0, total = 0;
        ASSERT_EQ(writeRecords(c.kind, c.text, 0, &before, &total), 0u);
        ASSERT_GT(total, 0);
        if (c.kind == RI_IOM_KIND_ARCHIVES) {
            EXPECT_GT(total, before) << "nothing is written at the close";
        }
        for (long k = 1; k <= total; ++k) {
            long b = 0, t = 0;
            const RtStatus s = writeRecords(c.kind, c.text, k, &b, &t);
            EXPECT_TRUE(RI_STATUS_FAILED(s)) << "write " << k << " of " << total << (k > before ? " (at the close)" : "")
                                             << " failing answers 0x" << std::hex << s;
        }
    }
    removeCorpusFiles();
    EXPECT_EQ(RiSystemTerminate(), 0u);
}

} // namespace
