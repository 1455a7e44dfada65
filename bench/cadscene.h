// The CAD-like benchmark scene, shared by the programs that time the kernel
// on it: the ".mesh" file QUARN_BENCH_SCENE names ("CADMESH1": counts, float
// positions and normals, triangle indices, a material byte per triangle; y
// up), a synthetic stand-in when there is no file, one mesh primitive per
// run of triangles of one material (as a CAD host hands over the faces of
// its bodies), the scene's camera, primary world rays through the pixel
// centres, and with Embree 3 present the same triangles as an Embree scene.
#ifndef QUARN_BENCH_CADSCENE_H
#define QUARN_BENCH_CADSCENE_H

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <utility>
#include <vector>

#include "quarn/rigeom.h"
#include "quarn/ripoly.h"
#include "quarn/rishaddb.h"
#include "quarn/rishader.h"
#include "quarn/risystem.h"
#include "quarn/risysparam.h"
#include "quarn/riview.h"

#if QUARN_BENCH_EMBREE
#include <embree3/rtcore.h>
#endif

namespace quarnbench {

struct CadMesh {
    std::vector<float> pos, nrm; // 3 per vertex
    std::vector<uint32_t> idx;   // 3 per triangle
    std::vector<uint8_t> mat;    // per triangle
};

// Reads a ".mesh" file; false when the path is null, the file unreadable,
// short or an index out of range. With materials > 0 the material bytes are
// folded into 0..materials-1.
inline bool loadCadMesh(const char *path, CadMesh &m, int materials = 0) {
    FILE *f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) return false;
    char magic[8];
    uint32_t n[2];
    bool ok = std::fread(magic, 1, 8, f) == 8 && std::memcmp(magic, "CADMESH1", 8) == 0 && std::fread(n, 4, 2, f) == 2;
    if (ok) {
        m.pos.resize((size_t)n[0] * 3);
        m.nrm.resize((size_t)n[0] * 3);
        m.idx.resize((size_t)n[1] * 3);
        m.mat.resize(n[1]);
        ok = std::fread(m.pos.data(), 4, m.pos.size(), f) == m.pos.size() &&
             std::fread(m.nrm.data(), 4, m.nrm.size(), f) == m.nrm.size() &&
             std::fread(m.idx.data(), 4, m.idx.size(), f) == m.idx.size() &&
             std::fread(m.mat.data(), 1, m.mat.size(), f) == m.mat.size();
        for (uint32_t i : m.idx) ok = ok && i < n[0];
        if (materials > 0)
            for (uint8_t &k : m.mat) k = (uint8_t)(k % materials);
    }
    std::fclose(f);
    return ok;
}

// A field of 20 x 20 boxes standing on a ground grid, y up (no normals).
inline void syntheticCadMesh(CadMesh &m) {
    auto vert = [&](float x, float y, float z) {
        m.pos.insert(m.pos.end(), {x, y, z});
        return (uint32_t)(m.pos.size() / 3 - 1);
    };
    auto quad = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint8_t mat) {
        m.idx.insert(m.idx.end(), {a, b, c, a, c, d});
        m.mat.insert(m.mat.end(), {mat, mat});
    };
    const int G = 40;
    for (int i = 0; i < G; ++i)
        for (int j = 0; j < G; ++j) {
            const float x = -20 + i, z = -20 + j;
            quad(vert(x, -1, z), vert(x, -1, z + 1), vert(x + 1, -1, z + 1), vert(x + 1, -1, z), 0);
        }
    for (int i = 0; i < 20; ++i)
        for (int j = 0; j < 20; ++j) {
            const float x0 = -19 + 2 * i, z0 = -19 + 2 * j, x1 = x0 + 1, z1 = z0 + 1, y0 = -1,
                        y1 = 0.5f + (float)((i * 7 + j * 3) % 5);
            uint32_t v[8];
            for (int k = 0; k < 8; ++k) v[k] = vert(k & 1 ? x1 : x0, k & 2 ? y1 : y0, k & 4 ? z1 : z0);
            const uint8_t mat = (uint8_t)(1 + (i + j) % 4);
            quad(v[0], v[1], v[3], v[2], mat);
            quad(v[4], v[6], v[7], v[5], mat);
            quad(v[0], v[4], v[5], v[1], mat);
            quad(v[2], v[3], v[7], v[6], mat);
            quad(v[0], v[2], v[6], v[4], mat);
            quad(v[1], v[5], v[7], v[3], mat);
        }
}

// The scene QUARN_BENCH_SCENE names, else the synthetic one.
inline void loadCadMeshOrSynthetic(CadMesh &m) {
    if (!loadCadMesh(std::getenv("QUARN_BENCH_SCENE"), m)) {
        m = CadMesh{};
        syntheticCadMesh(m);
    }
}

// The kernel initialised with the modules installed in the order given,
// and started.
inline void startBenchKernel(std::initializer_list<RtModuleEntry> modules) {
    RiSystemInitialise();
    for (RtModuleEntry entry : modules) RiInstallModule(entry);
    RiSystemStart();
}

// One run of at most `most` consecutive triangles of one material: the
// mesh's vertices it uses (in first-use order) and its triangles' indices
// into that list.
struct CadRun {
    size_t start = 0, end = 0;
    std::vector<uint32_t> verts;
    std::vector<RtNat32> idx;
    // A per-vertex property of the run (3 floats per mesh vertex) as doubles.
    std::vector<double> gather(const std::vector<float> &perVertex) const {
        std::vector<double> out;
        out.reserve(verts.size() * 3);
        for (uint32_t g : verts)
            for (int c = 0; c < 3; ++c) out.push_back(perVertex[3 * g + c]);
        return out;
    }
};

template <class F> void forEachCadRun(const CadMesh &m, size_t most, F &&f) {
    const size_t ntris = m.mat.size();
    std::vector<int64_t> local(m.pos.size() / 3, -1);
    CadRun r;
    for (size_t start = 0; start < ntris;) {
        size_t end = start + 1;
        while (end < ntris && end - start < most && m.mat[end] == m.mat[start]) ++end;
        r.start = start, r.end = end;
        r.verts.clear();
        r.idx.clear();
        for (size_t t = start; t < end; ++t)
            for (int k = 0; k < 3; ++k) {
                const uint32_t g = m.idx[3 * t + k];
                if (local[g] < 0) {
                    local[g] = (int64_t)r.verts.size();
                    r.verts.push_back(g);
                }
                r.idx.push_back((RtNat32)local[g]);
            }
        for (uint32_t g : r.verts) local[g] = -1;
        f(r);
        start = end;
    }
}

// A triangle mesh primitive of a run with the given per-vertex properties
// (3 doubles per run vertex each).
inline RtPrim *createCadRunMesh(const CadRun &r,
                                std::initializer_list<std::pair<RtPropertyId, const std::vector<double> *>> props) {
    std::vector<RtPropertyId> ids;
    std::vector<RtData> data;
    for (const auto &p : props) {
        ids.push_back(p.first);
        RtData d{};
        d.type = RI_TYPE_GENERICPTR;
        d.u.ptr = const_cast<double *>(p.second->data());
        data.push_back(d);
    }
    std::vector<RtNat32> nverts(r.end - r.start, 3);
    return RiPrimitiveCreateMesh((RtNat32)nverts.size(), nullptr, nverts.data(), r.idx.data(), (RtNat32)ids.size(),
                                 ids.data(), data.data());
}

// The scene's camera; its angle spans the shorter (vertical) side.
constexpr RtPoint CAD_EYE = {36, 40, 46}, CAD_TARGET = {0, -1, 0};
constexpr RtVector CAD_UP = {0, 1, 0};
constexpr double CAD_ANGLE = 40;

inline void setCadView(RtNat32 width, RtNat32 height, double hither, double yon) {
    RiViewSetPinhole(nullptr, CAD_EYE, CAD_TARGET, CAD_UP, RI_VIEW_PERSPECTIVE, CAD_ANGLE);
    RiViewSetClipping(nullptr, hither, yon);
    RiViewSetResolution(nullptr, width, height, 1.0);
    RiViewEvaluate(nullptr);
}

// World rays from the eye through the pixel centres, row by row from the
// top, built from the camera directly: 3 doubles per ray each.
inline void cadPrimaryRays(RtNat32 width, RtNat32 height, std::vector<double> &origins,
                           std::vector<double> &directions) {
    double f[3], r[3], u[3];
    for (int k = 0; k < 3; ++k) f[k] = CAD_TARGET[k] - CAD_EYE[k];
    auto normalise = [](double *v) {
        const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        for (int k = 0; k < 3; ++k) v[k] /= l;
    };
    const RtVector &up = CAD_UP;
    normalise(f);
    r[0] = f[1] * up[2] - f[2] * up[1], r[1] = f[2] * up[0] - f[0] * up[2], r[2] = f[0] * up[1] - f[1] * up[0];
    normalise(r);
    u[0] = r[1] * f[2] - r[2] * f[1], u[1] = r[2] * f[0] - r[0] * f[2], u[2] = r[0] * f[1] - r[1] * f[0];
    const double h = std::tan(CAD_ANGLE / 2 * M_PI / 180), w = h * width / height;
    for (RtNat32 y = 0; y < height; ++y)
        for (RtNat32 x = 0; x < width; ++x) {
            const double sx = (2 * (x + 0.5) / width - 1) * w, sy = (1 - 2 * (y + 0.5) / height) * h;
            double d[3];
            for (int k = 0; k < 3; ++k) d[k] = f[k] + sx * r[k] + sy * u[k];
            normalise(d);
            origins.insert(origins.end(), {CAD_EYE[0], CAD_EYE[1], CAD_EYE[2]});
            directions.insert(directions.end(), {d[0], d[1], d[2]});
        }
}

// A shader prototype of one class whose entries 2 and 3 run f. The version
// headers are kept by reference, so they live in a container whose elements
// never move.
inline void defineBenchShader(RtShaderClass cls, const char *name, RtFunc f) {
    static std::deque<RtShaderVersionHeader> *headers = new std::deque<RtShaderVersionHeader>();
    headers->push_back(RtShaderVersionHeader{RI_SHADER_TAG, cls, name, 0x07040300u});
    RtHistory *h = RiHistoryCreate();
    RiHistoryAddElement(h, reinterpret_cast<RtParameter *>(&headers->back()));
    RtStatus st = RiShaderPrototypeCreate(cls, h, nullptr, nullptr, nullptr);
    RtData d{};
    d.type = RI_TYPE_FUNC;
    d.u.func = f;
    st |= RiShaderSetEntry(2, &d);
    st |= RiShaderSetEntry(3, &d);
    RiShaderPrototypeCommit(st);
}

// Writes width x height RGB bytes, rowSize bytes apart, as a binary PPM.
inline void writeBenchPpm(const char *path, RtNat32 width, RtNat32 height, const RtNat8 *rgb, size_t rowSize) {
    if (FILE *f = std::fopen(path, "wb")) {
        std::fprintf(f, "P6\n%u %u\n255\n", width, height);
        for (RtNat32 y = 0; y < height; ++y) std::fwrite(rgb + (size_t)y * rowSize, 1, (size_t)width * 3, f);
        std::fclose(f);
    }
}

#if QUARN_BENCH_EMBREE
// The mesh's triangles as one committed Embree scene.
inline RTCScene cadEmbreeScene(RTCDevice device, const CadMesh &m) {
    RTCScene sc = rtcNewScene(device);
    RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    auto *v = (float *)rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float),
                                               m.pos.size() / 3);
    std::memcpy(v, m.pos.data(), m.pos.size() * sizeof(float));
    auto *t = (uint32_t *)rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(uint32_t),
                                                  m.idx.size() / 3);
    std::memcpy(t, m.idx.data(), m.idx.size() * sizeof(uint32_t));
    rtcCommitGeometry(g);
    rtcAttachGeometry(sc, g);
    rtcReleaseGeometry(g);
    rtcCommitScene(sc);
    return sc;
}

// The nearest hit of one ray (rtcIntersect1): true when it hits.
inline bool cadEmbreeCast(RTCScene scene, RTCIntersectContext &context, const double *origin,
                          const double *direction) {
    RTCRayHit rh{};
    rh.ray.org_x = (float)origin[0], rh.ray.org_y = (float)origin[1], rh.ray.org_z = (float)origin[2];
    rh.ray.dir_x = (float)direction[0], rh.ray.dir_y = (float)direction[1], rh.ray.dir_z = (float)direction[2];
    rh.ray.tnear = 0, rh.ray.tfar = 1e30f, rh.ray.mask = 0xFFFFFFFFu;
    rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(scene, &context, &rh);
    return rh.hit.geomID != RTC_INVALID_GEOMETRY_ID;
}
#endif

} // namespace quarnbench

#endif
