// The CAD-like scene as the OpenGL renderer's benchmarks build it: a mesh
// primitive per run of triangles of one material, materials in five colours,
// the lights, and the kernel's primitive and light lists; plus the small
// shader-argument helpers the scenes use and the covered share of a frame.
#ifndef QUARN_BENCH_OPENGL_SCENEBENCH_H
#define QUARN_BENCH_OPENGL_SCENEBENCH_H

#include <initializer_list>
#include <string>
#include <vector>

#include "cadscene.h"
#include "glbench.h"
#include "quarn/rilight.h"
#include "quarn/rimaterial.h"
#include "quarn/rishaddb.h"
#include "quarn/risysref.h"

namespace quarnbench {

// The five material colours of the scene, indexed by a triangle's material.
constexpr double CAD_COLOURS[5][3] = {
    {0.7, 0.7, 0.7}, {0.8, 0.3, 0.2}, {0.2, 0.5, 0.8}, {0.3, 0.7, 0.3}, {0.8, 0.7, 0.2}};

inline void setColourArg(RtShader *s, const char *name, const double c[3]) {
    RtData d{};
    d.type = RI_TYPE_COLOUR;
    d.u.dv[0] = c[0], d.u.dv[1] = c[1], d.u.dv[2] = c[2];
    RiShaderSetArg(s, name, &d);
}

inline void setRealArg(RtShader *s, const char *name, double v) {
    RtData d{};
    d.type = RI_TYPE_FLOAT;
    d.u.d = v;
    RiShaderSetArg(s, name, &d);
}

// A "plain" colour shader of r, g, b (null when it could not be made).
inline RtShader *plainColour(double r, double g, double b) {
    RtShader *s = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "plain");
    const double c[3] = {r, g, b};
    if (s) setColourArg(s, "colour", c);
    return s;
}

// The share of a width x height 24-bit target the scene covers (the
// background is black), so that a frame that drew little is seen.
inline double coveredShare(const GlBenchTarget &target, RtNat32 width, RtNat32 height) {
    size_t covered = 0;
    for (RtNat32 y = 0; y < height; ++y)
        for (RtNat32 x = 0; x < width; ++x) {
            const RtNat8 *p = target.image->data + (size_t)y * target.image->rowSize + 3 * (size_t)x;
            covered += (p[0] | p[1] | p[2]) != 0;
        }
    return (double)covered / ((double)width * height);
}

// What a scene made; destroy() takes it all away, users before what they use.
struct GlBenchScene {
    std::vector<RtPrim *> prims;
    std::vector<RtMaterial *> materials;
    std::vector<RtShader *> shaders; // lights and shaders the materials share
    RtGenericReference *primList = nullptr, *lightList = nullptr;

    // A material with `parts` set on it in order (each handed over); null
    // when the material or a part could not be made.
    RtMaterial *material(std::initializer_list<RtShader *> parts) {
        RtMaterial *mat = RiMaterialCreate();
        bool ok = mat != nullptr;
        for (RtShader *s : parts) ok = ok && s;
        if (!ok) {
            for (RtShader *s : parts)
                if (s) RiShaderDestroy(s);
            if (mat) RiMaterialDestroy(mat);
            return nullptr;
        }
        for (RtShader *s : parts) {
            RiMaterialSetShader(mat, s);
            RiShaderDestroy(s);
        }
        materials.push_back(mat);
        return mat;
    }

    // The scene file at `path` (the synthetic scene when it cannot be read);
    // false when it has no triangles.
    static bool load(const std::string &path, CadMesh &m) {
        if (!loadCadMesh(path.empty() ? nullptr : path.c_str(), m, 5)) syntheticCadMesh(m);
        return !m.nrm.empty();
    }

    // A mesh primitive per run of `m`, with the run's material out of `mats`.
    void addRuns(const CadMesh &m, const std::vector<RtMaterial *> &mats) {
        forEachCadRun(m, 1u << 16, [&](const CadRun &r) {
            const std::vector<double> pos = r.gather(m.pos), nrm = r.gather(m.nrm);
            RtPrim *p = createCadRunMesh(r, {{RI_VERT_WORLD, &pos}, {RI_VERT_NORMAL, &nrm}});
            if (!p) return;
            RiPrimitiveSetMaterial(p, mats[m.mat[r.start] % mats.size()]);
            prims.push_back(p);
        });
    }

    // A point light at the scene's eye (no fall-off) and an ambient light of
    // 0.2, as the peer lights the scene; null in both when either failed.
    bool pointAndAmbient(RtShader *&point, RtShader *&ambient) {
        point = RiShaderCreate(RI_SHADER_CLASS_LIGHT, "point");
        ambient = RiShaderCreate(RI_SHADER_CLASS_LIGHT, "ambient");
        if (!point || !ambient) {
            if (point) RiShaderDestroy(point);
            if (ambient) RiShaderDestroy(ambient);
            point = ambient = nullptr;
            return false;
        }
        RtData d{};
        d.type = RI_TYPE_POINT;
        for (int k = 0; k < 3; ++k) d.u.dv[k] = CAD_EYE[k];
        RiShaderSetArg(point, "location", &d);
        setRealArg(ambient, "intensity", 0.2);
        return true;
    }

    // The primitive list of every primitive and the light list of `lights`
    // (kept to be destroyed) made and set.
    bool setLists(std::initializer_list<RtShader *> lights) {
        shaders.insert(shaders.end(), lights);
        const std::vector<RtShader *> list(lights);
        primList = RiPrimitiveListCreate((RtInt32)prims.size(), (void *const *)prims.data());
        lightList = RiGenericListCreate((RtInt32)list.size(), (void *const *)list.data());
        return primList && RiPrimitiveListSet(primList) == 0 && RiLightListSet(lightList) == 0;
    }

    void destroy() {
        RiPrimitiveListSet(nullptr);
        RiLightListSet(nullptr);
        if (primList) RiGenericReferenceDestroy(primList, nullptr);
        if (lightList) RiGenericReferenceDestroy(lightList, nullptr);
        for (RtPrim *p : prims) RiPrimitiveDestroy(p);
        for (RtMaterial *m : materials) RiMaterialDestroy(m);
        for (RtShader *s : shaders) RiShaderDestroy(s);
        prims.clear(), materials.clear(), shaders.clear();
        primList = lightList = nullptr;
    }
};

} // namespace quarnbench

#endif
