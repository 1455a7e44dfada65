// bench_persist.cpp - throughput of the persistence layer on a large mesh
// (a 1024 x 1024 vertex grid: ~3.1 M floats of vertex coordinates and
// ~6.3 M triangle indices, ~37 MB as stored): an archive written and read
// back in the binary form (zlib-indexed pages and plain pages) and in the
// text form (read back when the project's XML parser is linked); an object stream written and read
// back as a ".rob" stream through the byte transport and as a memory stream
// with and without the compressed envelope; and, as the yardstick, plain
// zlib compress / uncompress of the same stored bytes. Every benchmark counts
// the same payload (the mesh's stored bytes) so the MB/s figures compare.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "quarn/rimemman.h"
#include "quarn/riobject.h"
#include "quarn/rismaio.h"
#include "quarn/risystem.h"
#include "riobject/objint.h"
#include "paired.h"
#ifdef QUARN_BENCH_XML
#include <expat.h>

#include "smaxml.h"
#endif

namespace {

constexpr int GRID = 1024;
constexpr RtNat32 MESH = 0x7F0300u; // archive type of the benchmark mesh

// ---- The mesh -------------------------------------------------------------------------------

struct Mesh {
    std::vector<double> points; // x, y, z per vertex (RtFloat arrays hold doubles)
    std::vector<RtInt32> indices; // three per triangle
};

const Mesh &mesh() {
    static Mesh m = [] {
        Mesh g;
        g.points.reserve((size_t)GRID * GRID * 3);
        for (int j = 0; j < GRID; ++j)
            for (int i = 0; i < GRID; ++i) {
                double x = i / (double)(GRID - 1), y = j / (double)(GRID - 1);
                g.points.push_back(x);
                g.points.push_back(y);
                g.points.push_back(0.1 * std::sin(12 * x) * std::cos(9 * y));
            }
        g.indices.reserve((size_t)(GRID - 1) * (GRID - 1) * 6);
        for (int j = 0; j + 1 < GRID; ++j)
            for (int i = 0; i + 1 < GRID; ++i) {
                RtInt32 a = j * GRID + i, b = a + 1, c = a + GRID, d = c + 1;
                for (RtInt32 v : {a, b, d, a, d, c}) g.indices.push_back(v);
            }
        return g;
    }();
    return m;
}

// Bytes the mesh occupies as stored: singles and 32-bit integers.
int64_t payloadBytes() { return (int64_t)(mesh().points.size() + mesh().indices.size()) * 4; }

// The stored bytes themselves (big-endian singles, then the indices), for zlib.
const std::vector<unsigned char> &payload() {
    static std::vector<unsigned char> bytes = [] {
        std::vector<unsigned char> b;
        b.reserve((size_t)payloadBytes());
        auto put = [&](uint32_t w) {
            for (int s = 24; s >= 0; s -= 8) b.push_back((unsigned char)(w >> s));
        };
        for (double d : mesh().points) {
            float f = (float)d;
            uint32_t w;
            memcpy(&w, &f, 4);
            put(w);
        }
        for (RtInt32 v : mesh().indices) put((uint32_t)v);
        return b;
    }();
    return bytes;
}

// ---- A running kernel with the archive and data-object modules -------------------------------

struct MemFile {
    std::vector<unsigned char> data;
    size_t pos = 0;
};

RtStatus memWrite(const void *bytes, RtNat32 count, void *handle) {
    auto *f = (MemFile *)handle;
    if (f->pos + count > f->data.size()) f->data.resize(f->pos + count);
    memcpy(f->data.data() + f->pos, bytes, count);
    f->pos += count;
    return 0;
}

RtStatus memRead(void *buffer, RtNat32 count, void *handle) {
    auto *f = (MemFile *)handle;
    if (count > f->data.size() - f->pos) return 2;
    if (buffer) memcpy(buffer, f->data.data() + f->pos, count);
    f->pos += count;
    return 0;
}

// The archive type of the mesh: attribute 1 the points, 2 the indices.
struct ReadMesh {
    RtData points{}, indices{};
};

RtStatus meshWrite(RcElementHandler *w, void *object, RcTagAttributes *table) {
    auto *m = (const Mesh *)object;
    RtData p{}, i{};
    p.type = RI_TYPE_FLOAT_ARRAY;
    p.u.arr.count = (RtNat32)m->points.size();
    p.u.arr.data = (void *)m->points.data();
    i.type = RI_TYPE_INT32_ARRAY;
    i.u.arr.count = (RtNat32)m->indices.size();
    i.u.arr.data = (void *)m->indices.data();
    RtStatus s = RiSMAAttributesSetValue(table, 1, &p, 0);
    s |= RiSMAAttributesSetValue(table, 2, &i, 0);
    return s | RiSMAElementWriteAttributes(w, MESH, table);
}

RtStatus meshRead(RtArchiveElement *e, RtStatus children) {
    if (children & 2) return children;
    auto *m = (ReadMesh *)RiAllocate(sizeof(ReadMesh));
    if (!m) return RI_ERR_NO_MEMORY;
    *m = ReadMesh{};
    if (RtData *d = RiSMAElementGetAttribute(e, 1, 0)) m->points = *d;
    if (RtData *d = RiSMAElementGetAttribute(e, 2, 0)) m->indices = *d;
    return RiSMAElementSetObject(e, m);
}

void meshRelease(RtArchiveValue *v) {
    auto *m = (ReadMesh *)v->value;
    if (!m) return;
    RiDeallocate(m->points.u.arr.data);
    RiDeallocate(m->indices.u.arr.data);
    RiDeallocate(m);
    v->value = nullptr;
}

struct RunningKernel {
    RunningKernel() {
        RiSystemInitialise();
        RiSystemStart();
        RiInstallModule(RiEntrySMAIO);
        RiInstallModule(RiEntryObject);
        RiSystemStart();
        RiCallBackSet(RI_CALLBACK_OBJ_WRITE_BYTES, (RtFunc)memWrite);
        RiCallBackSet(RI_CALLBACK_OBJ_READ_BYTES, (RtFunc)memRead);
#ifdef QUARN_BENCH_XML
        SmaXmlInstall();
#endif
        RcTagIntBase *t =
            RiSMAObjectTypeDefine(MESH, "Mesh", nullptr, meshRead, meshWrite, meshRelease, nullptr, nullptr, nullptr);
        RiSMAObjectTypeAddAttribute(t, 1, "points", RI_TYPE_FLOAT_ARRAY);
        RiSMAObjectTypeAddAttribute(t, 2, "indices", RI_TYPE_INT32_ARRAY);
    }
    ~RunningKernel() { RiSystemTerminate(); }
};

void setPagerFlags(RtNat32 flags) {
    RtData d{};
    d.type = RI_TYPE_BITFIELD;
    d.u.n32 = flags;
    RiControlSet(RI_CONTROL_SMA_PAGER_FLAGS, &d);
}

// ---- Archives --------------------------------------------------------------------------------

// Writes the mesh as an archive; answers the bytes (empty on failure).
std::vector<unsigned char> writeArchive(RtInt32 text, RtStatus *status) {
    RcDataSource *src = RiSMAMemorySourceCreate(text);
    RtArchivePair pair{(RtInt32)MESH, (void *)&mesh()};
    *status = src ? RiSMASourceWrite(src, &pair) : 2;
    void *data = nullptr;
    RtNat32 n = src ? RiSMAMemorySourceGetData(src, &data) : 0;
    std::vector<unsigned char> bytes;
    if (!(*status & 2) && data) bytes.assign((unsigned char *)data, (unsigned char *)data + n);
    RiSMASourceRelease(src);
    return bytes;
}

// Archive form: 0 binary with zlib-indexed pages, 1 binary with plain pages, 2 text.
void BM_ArchiveWrite(benchmark::State &state) {
    RunningKernel kernel;
    const int form = (int)state.range(0);
    setPagerFlags(form == 0 ? 2 : 0);
    payload();
    size_t stored = 0;
    for (auto _ : state) {
        RtStatus s;
        std::vector<unsigned char> bytes = writeArchive(form == 2, &s);
        if (s & 2) {
            state.SkipWithError(form == 2 ? "text form not available" : "archive write failed");
            break;
        }
        stored = bytes.size();
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(state.iterations() * payloadBytes());
    state.counters["stored_MB"] = (double)stored / 1e6;
}
BENCHMARK(BM_ArchiveWrite)->Arg(0)->Arg(1)->Arg(2)->ArgName("form")->Unit(benchmark::kMillisecond);

// One read of an archive held in memory; prepare() makes the source (an
// untimed copy of the bytes the source takes over).
struct ArchiveReader {
    const std::vector<unsigned char> &bytes;
    bool text;
    RcDataSource *src = nullptr;
    void prepare() {
        src = RiSMAMemorySourceCreate(text);
        void *copy = RiAllocate(bytes.size());
        memcpy(copy, bytes.data(), bytes.size());
        RiSMAMemorySourceSetData(src, copy, (RtNat32)bytes.size());
    }
    bool read() {
        RtArchivePair pair{};
        RtStatus r = RiSMASourceRead(src, &pair);
        auto *m = (ReadMesh *)pair.value;
        bool ok = !(r & 2) && m && m->indices.u.arr.count == mesh().indices.size();
        RtArchiveValue v{pair.type, pair.value, 0, 0, 0, 0};
        meshRelease(&v);
        RiSMASourceRelease(src);
        src = nullptr;
        return ok;
    }
};

// The binary form with zlib pages read back, timed against zlib's
// uncompress of the same stored bytes (goal: ratio <= 2, at least half
// zlib's throughput).
void BM_ArchiveReadVsZlib(benchmark::State &state) {
    RunningKernel kernel;
    setPagerFlags(2);
    RtStatus s;
    std::vector<unsigned char> bytes = writeArchive(false, &s);
    if (s & 2) return state.SkipWithError("archive write failed");
    const std::vector<unsigned char> &in = payload();
    std::vector<unsigned char> packed(compressBound(in.size())), out(in.size());
    uLongf packedSize = packed.size();
    compress(packed.data(), &packedSize, in.data(), in.size());
    ArchiveReader reader{bytes, false};
    quarnbench::runPairedPrepared(
        state, [&] { reader.prepare(); }, [&] { return reader.read(); },
        [&] {
            uLongf size = out.size();
            return uncompress(out.data(), &size, packed.data(), packedSize) == Z_OK;
        },
        (double)payloadBytes());
}
BENCHMARK(BM_ArchiveReadVsZlib)->UseManualTime()->Unit(benchmark::kMillisecond);

#ifdef QUARN_BENCH_XML
// The text form read back, timed against expat parsing the same document
// with no handlers (goal: ratio <= 2).
void BM_TextArchiveReadVsExpat(benchmark::State &state) {
    RunningKernel kernel;
    RtStatus s;
    std::vector<unsigned char> bytes = writeArchive(true, &s);
    if (s & 2) return state.SkipWithError("text form not available");
    ArchiveReader reader{bytes, true};
    quarnbench::runPairedPrepared(
        state, [&] { reader.prepare(); }, [&] { return reader.read(); },
        [&] {
            XML_Parser parser = XML_ParserCreate(nullptr);
            const bool ok = XML_Parse(parser, (const char *)bytes.data(), (int)bytes.size(), 1) == XML_STATUS_OK;
            XML_ParserFree(parser);
            return ok;
        },
        (double)payloadBytes());
}
BENCHMARK(BM_TextArchiveReadVsExpat)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
#endif

// ---- Object streams --------------------------------------------------------------------------

RtDataObjectArray pointsArray() {
    return RtDataObjectArray{(RtNat32)mesh().points.size(), RI_DOT_FLOAT, (void *)mesh().points.data()};
}
RtDataObjectArray indexArray() {
    return RtDataObjectArray{(RtNat32)mesh().indices.size(), RI_DOT_INT32, (void *)mesh().indices.data()};
}

// A ".rob" stream through the byte transport (header, byte permutation, checksums).
RtStatus writeRob(MemFile &f) {
    auto open = (RtObjectOpenFunc)RiCallBackGet(RI_CALLBACK_OBJ_OPEN);
    auto write = (RtObjectRecordWriteFunc)RiCallBackGet(RI_CALLBACK_OBJ_RECORD_WRITE);
    auto close = (RtObjectCloseFunc)RiCallBackGet(RI_CALLBACK_OBJ_CLOSE);
    if (!open || !write || !close) return 2;
    f.data.clear();
    f.pos = 0;
    RtStatus s = open(&f, RI_OBJECT_OPEN_WRITE);
    if (s) return s;
    RtDataObjectArray arrays[] = {pointsArray(), indexArray()};
    for (RtDataObjectArray &a : arrays) {
        RtObjectRecord r{};
        r.type = RI_DOT_ARRAY;
        r.value.ptr = &a;
        s |= write(&f, &r);
    }
    return s | close(&f);
}

void BM_ObjectFileWrite(benchmark::State &state) {
    RunningKernel kernel;
    MemFile f;
    for (auto _ : state) {
        if (writeRob(f) & 2) {
            state.SkipWithError("object stream write failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * payloadBytes());
    state.counters["stored_MB"] = (double)f.data.size() / 1e6;
}
BENCHMARK(BM_ObjectFileWrite)->Unit(benchmark::kMillisecond);

void BM_ObjectFileRead(benchmark::State &state) {
    RunningKernel kernel;
    MemFile f;
    if (writeRob(f) & 2) {
        state.SkipWithError("object stream write failed");
        return;
    }
    auto open = (RtObjectOpenFunc)RiCallBackGet(RI_CALLBACK_OBJ_OPEN);
    auto read = (RtObjectRecordReadFunc)RiCallBackGet(RI_CALLBACK_OBJ_RECORD_READ);
    auto close = (RtObjectCloseFunc)RiCallBackGet(RI_CALLBACK_OBJ_CLOSE);
    for (auto _ : state) {
        f.pos = 0;
        RtStatus s = open(&f, RI_OBJECT_OPEN_READ);
        for (int i = 0; i < 2 && !(s & 2); ++i) {
            RtObjectRecord r{};
            s |= read(&f, &r);
            // The record holds the array record itself; its elements are ours.
            RtDataObjectArray a;
            memcpy(&a, r.value.bytes, sizeof a);
            RiDataObjectDeallocateArray(&a);
        }
        s |= close(&f);
        if (s & 2) {
            state.SkipWithError("object stream read failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * payloadBytes());
}
BENCHMARK(BM_ObjectFileRead)->Unit(benchmark::kMillisecond);

// Memory streams: arg 0 plain values, 1 compressed envelopes.
RtObjectStream *writeMemory(RtNat32 flags, RtStatus *status) {
    RtObjectStream *out = riObjSubStreamCreate(nullptr, 0, nullptr, 1);
    RtDataObjectArray p = pointsArray(), i = indexArray();
    *status = out ? RiDataObjectWrite(RI_DOT_ARRAY | flags, &p, out) | RiDataObjectWrite(RI_DOT_ARRAY | flags, &i, out) : 2;
    return out;
}

void BM_ObjectMemoryWrite(benchmark::State &state) {
    RunningKernel kernel;
    const RtNat32 flags = state.range(0) ? RI_DOT_COMPRESSED : 0;
    size_t stored = 0;
    for (auto _ : state) {
        RtStatus s;
        RtObjectStream *out = writeMemory(flags, &s);
        stored = out ? out->cursor : 0;
        if (out) riObjSubStreamRelease(out, 1, nullptr);
        if (s & 2) {
            state.SkipWithError("memory stream write failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * payloadBytes());
    state.counters["stored_MB"] = (double)stored / 1e6;
}
BENCHMARK(BM_ObjectMemoryWrite)->Arg(0)->Arg(1)->ArgName("compressed")->Unit(benchmark::kMillisecond);

void BM_ObjectMemoryRead(benchmark::State &state) {
    RunningKernel kernel;
    const RtNat32 flags = state.range(0) ? RI_DOT_COMPRESSED : 0;
    RtStatus s;
    RtObjectStream *out = writeMemory(flags, &s);
    if (s & 2) {
        if (out) riObjSubStreamRelease(out, 1, nullptr);
        state.SkipWithError("memory stream write failed");
        return;
    }
    for (auto _ : state) {
        RtObjectStream *in = riObjSubStreamCreate(out->buffer, out->cursor, nullptr, 0);
        RtStatus r = 0;
        for (int k = 0; k < 2; ++k) {
            RtDataObjectArray back{};
            r |= RiDataObjectRead(RI_DOT_ARRAY, &back, in);
            RiDataObjectDeallocateArray(&back);
        }
        riObjSubStreamRelease(in, 0, nullptr);
        if (r & 2) {
            state.SkipWithError("memory stream read failed");
            break;
        }
    }
    riObjSubStreamRelease(out, 1, nullptr);
    state.SetBytesProcessed(state.iterations() * payloadBytes());
}
BENCHMARK(BM_ObjectMemoryRead)->Arg(0)->Arg(1)->ArgName("compressed")->Unit(benchmark::kMillisecond);

// ---- The yardstick: zlib on the same stored bytes ----------------------------------------------

void BM_ZlibCompress(benchmark::State &state) {
    const std::vector<unsigned char> &in = payload();
    std::vector<unsigned char> out(compressBound(in.size()));
    uLongf n = 0;
    for (auto _ : state) {
        n = out.size();
        if (compress(out.data(), &n, in.data(), in.size()) != Z_OK) {
            state.SkipWithError("compress failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * payloadBytes());
    state.counters["stored_MB"] = (double)n / 1e6;
}
BENCHMARK(BM_ZlibCompress)->Unit(benchmark::kMillisecond);

void BM_ZlibUncompress(benchmark::State &state) {
    const std::vector<unsigned char> &in = payload();
    std::vector<unsigned char> packed(compressBound(in.size())), out(in.size());
    uLongf n = packed.size();
    compress(packed.data(), &n, in.data(), in.size());
    for (auto _ : state) {
        uLongf size = out.size();
        if (uncompress(out.data(), &size, packed.data(), n) != Z_OK) {
            state.SkipWithError("uncompress failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * payloadBytes());
}
BENCHMARK(BM_ZlibUncompress)->Unit(benchmark::kMillisecond);

} // namespace
