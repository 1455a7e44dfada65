// gpunoise.cpp - the shaders that exist only for GPU programs: three noise
// libraries (class "realtime libs": program text defining noise functions
// in Cg and GLSL, and a gradient / permutation table the text samples as a
// texture) and the colour shader "gl wrapped image", which samples an
// image baked from a colour shader a GPU program cannot evaluate.
//
// The GLSL texts declare the table they sample under their own library's
// uniform name, so a program that pastes one gets the sampler bound by the
// library's uniform. The GLSL functions only index rows 0 to 255, so the
// GLSL table of the 514-row library is its first 256 rows: a power-of-two
// one-dimensional texture.
//
// A "gl wrapped image" instance takes over the image it is given. Several
// instances may be handed the same image; each holds one claim on it, and
// the image is destroyed when the last claim goes.
#include <cmath>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "quarn/riimage.h"
#include "quarn/riopengl.h"
#include "quarn/ritexmisc.h"
#include "rishslte/slpattern.h"

extern "C" {
// Supplies GPU programs with noise functions and baked images by defining shader prototypes whose
// instances own texture descriptions. A define function registers the prototype with its program
// text and entry functions; the entries then create the descriptions, store them in the instance's
// uniforms and destroy them at the end. The noise libraries share two tables built on first use,
// while a wrapped image instance points its description at the pixels of an image it holds through
// a mutex-guarded claim count. Its update entry relies on the initialise entry having nulled the
// held pointer, because it releases whatever other image it finds there.
RI_API RtStatus RiOpenGLPerlinNoiseLUTCreate(RtShaderArgBlock *block);
RI_API RtStatus RiOpenGLSimpleNoiseLUTCreate(RtShaderArgBlock *block);
RI_API RtStatus RiOpenGLNoiseLUTCreate(RtShaderArgBlock *block);
RI_API RtStatus RiOpenGLNoiseLUTDestroy(RtShaderArgBlock *block);
RI_API RtStatus RiGlWrappedImageInitialise(RtShaderArgBlock *block);
RI_API RtStatus RiGlWrappedImageUpdate(RtShaderArgBlock *block);
RI_API RtStatus RiGlWrappedImageFree(RtShaderArgBlock *block);
}

using namespace sl;

// Converts an entry function to the generic type the Entries table holds. The cast switches off
// signature checking, so a function with the wrong parameters would still compile here.
#define F(f) ((RtFunc)(f))

namespace {

constexpr RtShaderClass REALTIME_LIBS = 0x6F0001u;
constexpr RtVersion V74 = 0x07040300u;

// ---- Gradient tables ----

struct Row {
    // A row is four consecutive floats, one four-channel texel: the program texts read the
    // gradient as .xyz and the permutation as .w. Adding or reordering members would break both
    // the texel layout and the 4 * r indexing used to fill the tables.
    float g[3];
    // A whole number from 0 to 255 kept as a float, which holds it exactly. The shaders add it to
    // a cell coordinate to get the index of the next row to read.
    float p;
};

// A row whose contents are given instead of generated. The gradient is copied as it stands,
// without normalising, so it has to be of unit length already.
struct Pin {
    int row;
    Row value;
};

// A table of unit gradients whose fourth column is a permutation of 0 to
// 255, with the given rows pinned, from a fixed pseudo-random sequence.
void fillTable(float *out, const Pin *pins, int pinCount, unsigned seed) {
    // The sequence depends on the seed alone, so the tables come out the same in every run.
    // Adding, removing or reordering a draw changes everything generated after it.
    unsigned state = seed;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        // Drops the low 8 bits, which repeat with short periods in a generator that wraps at a
        // power of two, and scales the other 24. The largest result is 16777215 / 16777216, so it
        // stays below 1, which the shuffle below depends on.
        return (double)(state >> 8) / 16777216.0;
    };
    bool used[256] = {};
    bool pinned[256] = {};
    for (int i = 0; i < pinCount; ++i) {
        // Reserves the pinned permutation values so that they are not dealt out again. This needs
        // pins with distinct rows and distinct whole values, both from 0 to 255; otherwise the
        // number of free values no longer equals the number of unpinned rows.
        used[(int)pins[i].value.p] = true;
        pinned[pins[i].row] = true;
    }
    // Collects the values no pin has taken, in ascending order. With five pins that leaves 251
    // values for 251 unpinned rows.
    int free[256], freeCount = 0;
    for (int v = 0; v < 256; ++v)
        if (!used[v]) free[freeCount++] = v;
    // Shuffles by swapping each position, from the last down, with a random one at or below it.
    // For i = 250 and a draw of 0.5, j is (int)(0.5 * 251) = 125; as a draw is below 1, j cannot
    // exceed i.
    for (int i = freeCount - 1; i > 0; --i) {
        const int j = (int)(next() * (i + 1));
        const int t = free[i];
        free[i] = free[j];
        free[j] = t;
    }
    int take = 0;
    for (int r = 0; r < 256; ++r) {
        float *row = out + 4 * r;
        // Skips before anything is drawn or taken, so pinned rows use up neither random numbers
        // nor free values. They stay unwritten until the last loop.
        if (pinned[r]) continue;
        double x, y, z, l;
        // Draws points in the cube from -1 to 1 and keeps those inside the unit sphere, so that
        // directions are spread evenly instead of crowding towards the cube's corners. The lower
        // bound of 0.01 on the squared length keeps the division by l away from zero.
        do {
            x = 2 * next() - 1, y = 2 * next() - 1, z = 2 * next() - 1;
            l = x * x + y * y + z * z;
        } while (l > 1.0 || l < 0.01);
        l = std::sqrt(l);
        row[0] = (float)(x / l), row[1] = (float)(y / l), row[2] = (float)(z / l);
        // Advances once per unpinned row, which hands out each free value exactly once and makes
        // the fourth column a permutation.
        row[3] = (float)free[take++];
    }
    for (int i = 0; i < pinCount; ++i) {
        float *row = out + 4 * pins[i].row;
        for (int k = 0; k < 3; ++k) row[k] = pins[i].value.g[k];
        row[3] = pins[i].value.p;
    }
}

struct Tables {
    float g256[256 * 4];
    // 256 rows plus 258 repeated ones. The Cg text for this table adds a permutation value of at
    // most 255 to a cell index of at most 256 without wrapping the sum, so it reads up to row 511.
    float g514[514 * 4];
    Tables() {
        static const Pin PINS256[] = {{0, {{-0.000463f, -0.752717f, 0.658344f}, 252}},
                                      {1, {{0.405276f, -0.429055f, 0.807257f}, 27}},
                                      {2, {{0.22036f, -0.963088f, -0.154607f}, 52}},
                                      {3, {{-0.626719f, 0.677842f, -0.384388f}, 239}},
                                      {255, {{0.493629f, -0.383387f, -0.780605f}, 11}}};
        static const Pin PINS514[] = {{0, {{-0.59391f, -0.31352f, -0.74093f}, 83}},
                                      {1, {{-0.02046f, -0.6636f, -0.74781f}, 49}},
                                      {2, {{-0.69098f, 0.5409f, 0.47956f}, 0}},
                                      {255, {{-0.9882f, 0.15307f, 0.00624f}, 234}}};
        // The count has to match the length of the pin array by hand. The 514-row table is filled
        // the same way for its first 256 rows only, and the copy loop must come after that;
        // running upwards, it finds row 256 already written when row 512 needs it.
        fillTable(g256, PINS256, 5, 0x5EEDu);
        fillTable(g514, PINS514, 4, 0x514u);
        // Rows 256 to 513 repeat rows 0 to 257, so an index up to 513 needs
        // no wrapping.
        for (int r = 256; r < 514; ++r) std::memcpy(g514 + 4 * r, g514 + 4 * (r - 256), 4 * sizeof(float));
    }
};

const Tables &tables() {
    // Built on the first call, with the language guaranteeing a single initialisation even when
    // threads race. The object then stays at one address until the program exits, so descriptions
    // can point into it without owning it.
    static const Tables t;
    return t;
}

// ---- Program texts ----

// Cg: "SMD perlin noise" over the 256-row table, sampled as a rectangle.
const char CG_PERLIN[] =
    "uniform samplerRECT smd_perlin_noise_LUT;\n"
    "float smd_wrap(float x) { x = fmod(x, 256.0); return x < 0.0 ? x + 256.0 : x; }\n"
    "float4 smd_perlin_row(float x) { return texRECT(smd_perlin_noise_LUT, float2(x, 1.0)); }\n"
    "float GLATTICE(float ix, float iy, float iz, float fx, float fy, float fz)\n"
    "{\n"
    "    float x = smd_wrap(iz);\n"
    "    x = smd_wrap(iy + smd_perlin_row(x).w);\n"
    "    x = smd_wrap(ix + smd_perlin_row(x).w);\n"
    "    x = smd_perlin_row(x).w;\n"
    "    return dot(smd_perlin_row(x).xyz, float3(fx, fy, fz));\n"
    "}\n"
    "float smd_perlin3(float3 p)\n"
    "{\n"
    "    float3 i = floor(p);\n"
    "    float3 f0 = p - i;\n"
    "    float3 f1 = f0 - 1.0;\n"
    "    float3 w = f0 * f0 * (3.0 - 2.0 * f0);\n"
    "    float a = lerp(GLATTICE(i.x, i.y, i.z, f0.x, f0.y, f0.z), GLATTICE(i.x + 1.0, i.y, i.z, f1.x, f0.y, f0.z), w.x);\n"
    "    float b = lerp(GLATTICE(i.x, i.y + 1.0, i.z, f0.x, f1.y, f0.z), GLATTICE(i.x + 1.0, i.y + 1.0, i.z, f1.x, f1.y, f0.z), w.x);\n"
    "    float c = lerp(GLATTICE(i.x, i.y, i.z + 1.0, f0.x, f0.y, f1.z), GLATTICE(i.x + 1.0, i.y, i.z + 1.0, f1.x, f0.y, f1.z), w.x);\n"
    "    float d = lerp(GLATTICE(i.x, i.y + 1.0, i.z + 1.0, f0.x, f1.y, f1.z), GLATTICE(i.x + 1.0, i.y + 1.0, i.z + 1.0, f1.x, f1.y, f1.z), w.x);\n"
    "    float v = lerp(lerp(a, b, w.y), lerp(c, d, w.y), w.z);\n"
    "    return (v + 0.60) * 0.85;\n"
    "}\n"
    "float smd_perlin2(float2 p) { return smd_perlin3(float3(p, 0.0)); }\n"
    "float smd_perlin1(float p) { return smd_perlin3(float3(p, 0.0, 0.0)); }\n";

// GLSL: the lattice noise shared by "SMD perlin noise" and "SMD noise", each
// reading its own table.
#define GLSL_LATTICE_NOISE(LUT)                                                                                \
    "uniform sampler1D " LUT ";\n"                                                                             \
    "float smd_wrap(float x) { return mod(x, 256.0); }\n"                                                      \
    "vec4 smd_row(float x) { return texture1D(" LUT ", (x + 0.5) / 256.0); }\n"                                \
    "float smd_lattice(float ix, float iy, float iz, float fx, float fy, float fz)\n"                          \
    "{\n"                                                                                                      \
    "    float x = smd_wrap(iz);\n"                                                                            \
    "    x = smd_wrap(iy + smd_row(x).w);\n"                                                                   \
    "    x = smd_wrap(ix + smd_row(x).w);\n"                                                                   \
    "    x = smd_row(x).w;\n"                                                                                  \
    "    vec4 g = smd_row(x);\n"                                                                               \
    "    return g.x * fx + g.y * fy + g.z * fz;\n"                                                             \
    "}\n"                                                                                                      \
    "float smd_noise3(vec3 p)\n"                                                                               \
    "{\n"                                                                                                      \
    "    float ix = floor(p.x), iy = floor(p.y), iz = floor(p.z);\n"                                           \
    "    float fx0 = p.x - ix, fy0 = p.y - iy, fz0 = p.z - iz;\n"                                              \
    "    float fx1 = fx0 - 1.0, fy1 = fy0 - 1.0, fz1 = fz0 - 1.0;\n"                                           \
    "    float wx = fx0 * fx0 * (3.0 - 2.0 * fx0);\n"                                                          \
    "    float wy = fy0 * fy0 * (3.0 - 2.0 * fy0);\n"                                                          \
    "    float wz = fz0 * fz0 * (3.0 - 2.0 * fz0);\n"                                                          \
    "    float a = mix(smd_lattice(ix, iy, iz, fx0, fy0, fz0), smd_lattice(ix + 1.0, iy, iz, fx1, fy0, fz0), wx);\n" \
    "    float b = mix(smd_lattice(ix, iy + 1.0, iz, fx0, fy1, fz0), smd_lattice(ix + 1.0, iy + 1.0, iz, fx1, fy1, fz0), wx);\n" \
    "    float c = mix(smd_lattice(ix, iy, iz + 1.0, fx0, fy0, fz1), smd_lattice(ix + 1.0, iy, iz + 1.0, fx1, fy0, fz1), wx);\n" \
    "    float d = mix(smd_lattice(ix, iy + 1.0, iz + 1.0, fx0, fy1, fz1), smd_lattice(ix + 1.0, iy + 1.0, iz + 1.0, fx1, fy1, fz1), wx);\n" \
    "    float v = mix(mix(a, b, wy), mix(c, d, wy), wz);\n"                                                   \
    "    return (v + 0.60) * 0.85;\n"                                                                          \
    "}\n"                                                                                                      \
    "float smd_noise2(vec2 p) { return smd_noise3(vec3(p, 0.0)); }\n"                                          \
    "float smd_noise1(float p) { return smd_noise3(vec3(p, 0.0, 0.0)); }\n"

// Both expansions define the same function names and differ only in the sampler they read. A row
// index is turned into a texel centre, so row 3 is sampled at 3.5 / 256. Each cell corner is
// hashed through the permutation by z, then y, then x, to pick its gradient. At a point with whole
// coordinates the offsets and blend weights are 0, so v is 0 and the result is (0 + 0.60) * 0.85 =
// 0.51.
const char GLSL_PERLIN[] = GLSL_LATTICE_NOISE("smd_perlin_noise_LUT");
const char GLSL_NOISE[] = GLSL_LATTICE_NOISE("smd_noise3_LUT");
#undef GLSL_LATTICE_NOISE

// Cg: "SMD noise", the lattice noise over the 514-row table.
const char CG_NOISE[] =
    "uniform samplerRECT smd_noise3_LUT;\n"
    "float4 smd_noise_row(float k) { return texRECT(smd_noise3_LUT, float2(k, k)); }\n"
    "float smd_noise3(float3 v)\n"
    "{\n"
    "    float3 s = floor(v);\n"
    "    float3 b0 = fmod(s + (s < 0.0 ? 256.0 : 0.0), 256.0);\n"
    "    float3 b1 = b0 + 1.0;\n"
    "    float3 r0 = v - s;\n"
    "    float3 r1 = r0 - 1.0;\n"
    "    float i = smd_noise_row(b0.x).w;\n"
    "    float j = smd_noise_row(b1.x).w;\n"
    "    float4 b = float4(smd_noise_row(i + b0.y).w, smd_noise_row(j + b0.y).w,\n"
    "                      smd_noise_row(i + b1.y).w, smd_noise_row(j + b1.y).w) + b0.z;\n"
    "    float4 u, w4;\n"
    "    u.x = dot(smd_noise_row(b.x).xyz, r0);\n"
    "    u.y = dot(smd_noise_row(b.z).xyz, float3(r0.x, r1.y, r0.z));\n"
    "    w4.x = dot(smd_noise_row(b.y).xyz, float3(r1.x, r0.y, r0.z));\n"
    "    w4.y = dot(smd_noise_row(b.w).xyz, float3(r1.x, r1.y, r0.z));\n"
    "    b += b1.z - b0.z;\n"
    "    u.z = dot(smd_noise_row(b.x).xyz, float3(r0.x, r0.y, r1.z));\n"
    "    u.w = dot(smd_noise_row(b.z).xyz, float3(r0.x, r1.y, r1.z));\n"
    "    w4.z = dot(smd_noise_row(b.y).xyz, float3(r1.x, r0.y, r1.z));\n"
    "    w4.w = dot(smd_noise_row(b.w).xyz, float3(r1.x, r1.y, r1.z));\n"
    "    float3 w = r0 * r0 * (3.0 - 2.0 * r0);\n"
    "    u = lerp(u, float4(w4.x, w4.y, w4.z, w4.w), w.x);\n"
    "    float e = lerp(u.x, u.y, w.y);\n"
    "    float f = lerp(u.z, u.w, w.y);\n"
    "    return (lerp(e, f, w.z) + 0.60) * 0.85;\n"
    "}\n"
    "float smd_noise2(float2 p) { return smd_noise3(float3(p, 0.0)); }\n"
    "float smd_noise1(float p) { return smd_noise3(float3(p, 0.0, 0.0)); }\n";

// Cg: "SMD simple noise".
const char CG_SIMPLE[] =
    "uniform samplerRECT smd_simple_noise_LUT;\n"
    "float smd_simple_wrap(float x) { x = fmod(x, 256.0); return x < 0.0 ? x + 256.0 : x; }\n"
    "float4 smd_simple_row(float x) { return texRECT(smd_simple_noise_LUT, float2(x, 1.0)); }\n"
    "float smd_simple_noise3(float3 p)\n"
    "{\n"
    "    float3 i = floor(p);\n"
    "    float3 f = p - i;\n"
    "    float x = smd_simple_wrap(i.z);\n"
    "    x = smd_simple_wrap(i.y + smd_simple_row(x).w);\n"
    "    x = smd_simple_wrap(i.x + smd_simple_row(x).w);\n"
    "    x = smd_simple_row(x).w;\n"
    "    return dot(smd_simple_row(x).xyz, f);\n"
    "}\n"
    "float smd_simple_noise2(float2 p)\n"
    "{\n"
    "    float2 i = floor(p);\n"
    "    float2 f = p - i;\n"
    "    i.y = smd_simple_wrap(i.y + 252.0);\n"
    "    i.x = smd_simple_wrap(i.x + smd_simple_row(i.y).z);\n"
    "    i.x = smd_simple_row(i.x).z;\n"
    "    return 0.4 * dot(smd_simple_row(i.x).xy, f);\n"
    "}\n";

// GLSL: "SMD simple noise", the two-dimensional function only.
const char GLSL_SIMPLE[] =
    "uniform sampler1D smd_simple_noise_LUT;\n"
    "float smd_simple_wrap(float x) { return mod(x, 256.0); }\n"
    "vec4 smd_simple_row(float x) { return texture1D(smd_simple_noise_LUT, (x + 0.5) / 256.0); }\n"
    "float smd_simple_noise2(vec2 p)\n"
    "{\n"
    "    vec2 i = floor(p);\n"
    "    vec2 f = p - i;\n"
    "    i.y = smd_simple_wrap(i.y + 252.0);\n"
    "    i.x = smd_simple_wrap(i.x + smd_simple_row(i.y).z);\n"
    "    i.x = smd_simple_row(i.x).z;\n"
    "    vec4 g = smd_simple_row(i.x);\n"
    "    return 0.4 * (g.x * f.x + g.y * f.y);\n"
    "}\n";

// The entry-17 record of a GPU language: the text and the libraries it needs
// (none). Static: the prototype keeps a pointer for its whole life.
struct ProgramData {
    const char *text;
    char **libraries;
};
// These are not const because their addresses go through genericPointer, which takes a plain void
// pointer.
ProgramData cgPerlin{CG_PERLIN, nullptr}, glslPerlin{GLSL_PERLIN, nullptr};
ProgramData cgSimple{CG_SIMPLE, nullptr}, glslSimple{GLSL_SIMPLE, nullptr};
ProgramData cgNoise{CG_NOISE, nullptr}, glslNoise{GLSL_NOISE, nullptr};

// ---- Noise libraries ----

RtData genericPointer(void *p) {
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = p;
    return d;
}

RtData word(RtType type, RtNat32 v) {
    RtData d{};
    d.type = type;
    d.u.n32 = v;
    return d;
}

// Description fields by selector.
enum { F_DATA = 0, F_WIDTH = 1, F_HEIGHT = 2, F_FORMAT = 4, F_TYPE = 5, F_TARGET = 6, F_MIN = 7, F_MAG = 8,
       F_WRAP_S = 9, F_WRAP_T = 10, F_MIPMAPS = 12 };

// Wraps a number as an RtData and stores it in one description field. The status of the call is
// dropped, so callers get no sign of a rejected field.
void set(RtTextureDescription *d, RtInt32 selector, RtNat32 v) {
    const RtData value = word(RI_TYPE_NAT32, v);
    RiTextureDescriptionSetArg(d, selector, &value);
}

// The two table descriptions of a library: the Cg one (a rectangle of all
// rows) and the GLSL one (one-dimensional, `glslRows` rows).
RtStatus lutCreate(RtShaderArgBlock *b, const float *table, RtNat32 rows, RtNat32 glslRows) {
    // The cast only satisfies genericPointer. Both descriptions get the same address in the shared
    // static table, so it must not be written to or freed through them.
    const RtData data = genericPointer(const_cast<float *>(table));
    if (RtTextureDescription *d = RiTextureDescriptionCreate()) {
        RiTextureDescriptionSetArg(d, F_DATA, &data);
        set(d, F_FORMAT, 1);
        set(d, F_TARGET, 4);
        set(d, F_TYPE, 1);
        set(d, F_WIDTH, rows);
        set(d, F_HEIGHT, 1);
        set(d, F_MIN, 0);
        set(d, F_MAG, 1);
        set(d, F_WRAP_S, 1);
        set(d, F_WRAP_T, 1);
        set(d, F_MIPMAPS, 0);
        // From here the uniform owns the description, and RiOpenGLNoiseLUTDestroy frees it. When
        // the block has no such uniform, nothing else would hold the pointer, so it is destroyed
        // at once. An earlier pointer in the uniform is overwritten without being freed, so this
        // expects a fresh block.
        if (RtData *u = uniformValue(b, 0)) *u = genericPointer(d);
        else RiTextureDescriptionDestroy(d, 0);
    }
    // Starts again with a description of its own, so each uniform can be freed separately. It sets
    // neither a height nor a T wrap, since the target has one dimension.
    if (RtTextureDescription *d = RiTextureDescriptionCreate()) {
        RiTextureDescriptionSetArg(d, F_DATA, &data);
        set(d, F_FORMAT, 1);
        set(d, F_TARGET, 0);
        set(d, F_TYPE, 1);
        set(d, F_WIDTH, glslRows);
        set(d, F_MIN, 0);
        set(d, F_MAG, 1);
        set(d, F_WRAP_S, 1);
        set(d, F_MIPMAPS, 0);
        if (RtData *u = uniformValue(b, 1)) *u = genericPointer(d);
        else RiTextureDescriptionDestroy(d, 0);
    }
    // The result is 0 even if a description could not be created; the uniform concerned is then
    // left as it was.
    return 0;
}

RtStatus defineLibrary(RtShaderVersionHeader *identity, const char *name, const char *table, ProgramData *cg,
                       ProgramData *glsl, RtFunc create) {
    static const RtBitfield flags[8] = {0, 0, 4, 0x440013, 0, 0, 0, 0};
    // Both uniforms carry the sampler's name and are told apart by their flags. In terms of the
    // uniform flags in gpuglsl.h, 0xB00 contains TEXTURE (0x800) and CG (0x200), while 0xD00
    // contains TEXTURE and GLSL (0x400). Their positions, 0 and 1, must agree with the order in
    // which lutCreate fills them.
    const Arg uniforms[] = {uniform(0xB00, RI_TYPE_GENERICPTR, table, 0), uniform(0xD00, RI_TYPE_GENERICPTR, table, 1)};
    Shader s{};
    s.identity = identity;
    s.shaderClass = REALTIME_LIBS;
    s.name = name;
    s.uniforms = uniforms;
    s.uniformCount = 2;
    s.defaultFlags = flags;
    s.entries = Entries{nullptr, nullptr, nullptr, nullptr, F(RiShaderNoOp), nullptr, nullptr, create,
                        F(RiOpenGLNoiseLUTDestroy)};
    s.shadeSlots = false;
    const RtStatus st = define(s);
    if (st != 0) return st;
    // The program texts are attached to the registered prototype, so it has to be looked up after
    // define has succeeded. If the lookup finds nothing, the function returns the 0 from define
    // and attaches no text.
    RtShaderPrototype *p = RiShaderPrototypeFind(REALTIME_LIBS, name);
    if (!p) return st;
    const RtData a = genericPointer(cg), b = genericPointer(glsl);
    // GPU_A receives the Cg record and GPU_B the GLSL one. The records passed in must have static
    // storage, because only their addresses are handed over.
    RiShaderPrototypeSetEntryCode(p, 17, RI_SHADER_LANGUAGE_GPU_A, &a);
    RiShaderPrototypeSetEntryCode(p, 17, RI_SHADER_LANGUAGE_GPU_B, &b);
    return st;
}

// ---- Claims on images held by "gl wrapped image" instances ----

std::mutex claimLock;
// Number of claims per image, created on first use. Callers must hold claimLock for as long as
// they use the map or an iterator into it.
std::unordered_map<RtImage *, int> &claims() {
    static std::unordered_map<RtImage *, int> c;
    return c;
}

void claim(RtImage *image) {
    std::lock_guard<std::mutex> hold(claimLock);
    // A missing entry is created with the value 0, so the first claim on an image makes its count
    // 1.
    ++claims()[image];
}

// Drops one claim; the image is destroyed with the last one.
void release(RtImage *image) {
    // Starts as true so that an image with no entry in the map is destroyed as well. With two
    // claims, the first release lowers the count to 1 and keeps the image; the second brings it to
    // 0, erases the entry and destroys the image.
    bool last = true;
    {
        std::lock_guard<std::mutex> hold(claimLock);
        auto it = claims().find(image);
        if (it != claims().end()) {
            last = --it->second <= 0;
            if (last) claims().erase(it);
        }
    }
    // Runs after the lock has been given up, so the mutex is not held while the image is being
    // destroyed.
    if (last) RiImageDestroy(image);
}

// Argument and uniform positions of "gl wrapped image".
enum { A_IMAGE = 0, A_S_SCALE = 1, A_T_SCALE = 2, A_IMAGE_PTR = 3, A_IMAGE_FILE = 4 };
// These positions must match the order of the uniforms array in
// RiShaderDefineColourGlWrappedImage, just as the A_ positions must match its args array.
enum { U_TEXTURE_MAP = 0, U_PARAMS = 1 };

// Null when the block lacks the uniform or when no description could be created at initialisation;
// the update then leaves the texture side alone.
RtTextureDescription *textureMap(RtShaderArgBlock *b) {
    const RtData *u = uniformValue(b, U_TEXTURE_MAP);
    return u ? static_cast<RtTextureDescription *>(u->u.ptr) : nullptr;
}

} // namespace

extern "C" {

// This library and the simple one read the same 256 rows, but each instance gets its own pair of
// descriptions.
RtStatus RiOpenGLPerlinNoiseLUTCreate(RtShaderArgBlock *b) { return lutCreate(b, tables().g256, 256, 256); }
RtStatus RiOpenGLSimpleNoiseLUTCreate(RtShaderArgBlock *b) { return lutCreate(b, tables().g256, 256, 256); }
RtStatus RiOpenGLNoiseLUTCreate(RtShaderArgBlock *b) { return lutCreate(b, tables().g514, 514, 256); }

// Frees both the Cg and the GLSL description. Nulling each uniform afterwards means a repeated
// call finds nothing left to destroy. The table itself is static and is not freed here.
RtStatus RiOpenGLNoiseLUTDestroy(RtShaderArgBlock *b) {
    for (RtNat32 i = 0; i < 2; ++i)
        if (RtData *u = uniformValue(b, i)) {
            if (u->u.ptr) RiTextureDescriptionDestroy(static_cast<RtTextureDescription *>(u->u.ptr), 0);
            *u = genericPointer(nullptr);
        }
    return 0;
}

RtStatus RiShaderDefineOpenGLSMDPerlinNoise(void) {
    static RtShaderVersionHeader identity;
    // The sampler name must be spelt exactly as in the "uniform" declaration of both program
    // texts, since it becomes the name of the uniforms that carry the table.
    return defineLibrary(&identity, "SMD perlin noise", "smd_perlin_noise_LUT", &cgPerlin, &glslPerlin,
                         F(RiOpenGLPerlinNoiseLUTCreate));
}

RtStatus RiShaderDefineOpenGLSMDSimpleNoise(void) {
    static RtShaderVersionHeader identity;
    return defineLibrary(&identity, "SMD simple noise", "smd_simple_noise_LUT", &cgSimple, &glslSimple,
                         F(RiOpenGLSimpleNoiseLUTCreate));
}

RtStatus RiShaderDefineOpenGLSMDNoise(void) {
    static RtShaderVersionHeader identity;
    return defineLibrary(&identity, "SMD noise", "smd_noise3_LUT", &cgNoise, &glslNoise, F(RiOpenGLNoiseLUTCreate));
}

// ---- "gl wrapped image" ----

RtStatus RiGlWrappedImageInitialise(RtShaderArgBlock *b) {
    RtTextureDescription *d = RiTextureDescriptionCreate();
    // Stores the pointer even when it is null, so the uniform holds a definite value for the
    // update and free entries to test.
    if (RtData *u = uniformValue(b, U_TEXTURE_MAP)) *u = genericPointer(d);
    else if (d) RiTextureDescriptionDestroy(d, 0);
    // Marks the instance as holding no image. The first update compares against this pointer and
    // would otherwise release whatever value happened to be there.
    if (RtData *p = parameter(b, A_IMAGE_PTR)) *p = genericPointer(nullptr);
    if (RtBitfield *w = flagWord(b, 7)) *w = 0x620;
    return 0;
}

RtStatus RiGlWrappedImageUpdate(RtShaderArgBlock *b) {
    RtData *given = parameter(b, A_IMAGE);
    RtData *held = parameter(b, A_IMAGE_PTR);
    auto *image = given ? static_cast<RtImage *>(given->u.ptr) : nullptr;
    if (held) {
        auto *old = static_cast<RtImage *>(held->u.ptr);
        // Claims change only when the image does, so repeated updates with the same image leave
        // the count at one for this instance. Passing null gives up the held image and claims
        // nothing.
        if (old != image) {
            if (old) release(old);
            if (image) claim(image);
        }
        *held = genericPointer(image);
    }
    setText(b, A_IMAGE_FILE, nullptr);
    if (RtTextureDescription *d = textureMap(b)) {
        const RtData none = genericPointer(nullptr);
        // Empties the description before filling it again. Without this, an update that gives no
        // image would leave it pointing at the pixels of the image released above.
        RiTextureDescriptionSetArg(d, F_DATA, &none);
        set(d, F_WIDTH, 0);
        set(d, F_HEIGHT, 0);
        // The held pointer was set to image a few lines earlier, so when it is not null, image can
        // be dereferenced here. The description borrows the pixel pointer, and the claim is what
        // keeps those pixels alive.
        if (held && held->u.ptr) {
            const RtData pixels = genericPointer(image->data);
            RiTextureDescriptionSetArg(d, F_DATA, &pixels);
            set(d, F_WIDTH, image->width);
            set(d, F_HEIGHT, image->height);
            if (RtData *p = uniformValue(b, U_PARAMS)) {
                p->type = RI_TYPE_HPOINT;
                // Stores reciprocals so that the GPU body only has to multiply. An s scale of 2
                // gives 0.5, so a TexCoords.x of 1.0 samples the image at 0.5 and the image spans
                // two units of s.
                p->u.dv[0] = 1.0 / realAt(b, A_S_SCALE);
                p->u.dv[1] = 1.0 / realAt(b, A_T_SCALE);
            }
        }
    }
    return 0;
}

// Gives up this instance's claim, which destroys the image only if no other instance still holds
// one, then frees the description. Both pointers are nulled, so calling it again does nothing
// further.
RtStatus RiGlWrappedImageFree(RtShaderArgBlock *b) {
    if (RtData *held = parameter(b, A_IMAGE_PTR)) {
        if (held->u.ptr) release(static_cast<RtImage *>(held->u.ptr));
        *held = genericPointer(nullptr);
    }
    if (RtData *u = uniformValue(b, U_TEXTURE_MAP)) {
        if (u->u.ptr) RiTextureDescriptionDestroy(static_cast<RtTextureDescription *>(u->u.ptr), 0);
        *u = genericPointer(nullptr);
    }
    return 0;
}

RtStatus RiShaderDefineColourGlWrappedImage(void) {
    static RtShaderVersionHeader identity;
    static const RtBitfield flags[8] = {0, 0, 4, 0x440023, 0, 0, 0, 0};
    // The order is fixed by the A_ positions: the image argument comes first, then the two scales,
    // then the internal pointer and file. Inserting an entry means changing that enum and argCount
    // too.
    static const Arg args[] = {
        take(10062, V74),
        own(KIND_USER, RI_TYPE_FLOAT, "s scale", real(1.0), 23, atLeast(0), none(), V74),
        own(KIND_USER, RI_TYPE_FLOAT, "t scale", real(1.0), 24, atLeast(0), none(), V74),
        own(KIND_INTERNAL, RI_TYPE_GENERICPTR, "shader image ptr", RtData{}, 9),
        own(KIND_INTERNAL, RI_TYPE_STRING, "shader image file", text(""), 10),
    };
    // One set of uniforms serves both languages: 0xF00 contains the TEXTURE, GLSL and CG flags of
    // gpuglsl.h, and 0x700 contains GLSL and CG without TEXTURE, as Params is a plain vector.
    static const Arg uniforms[] = {uniform(0xF00, RI_TYPE_GENERICPTR, "TextureMap", 0),
                                   uniform(0x700, RI_TYPE_HPOINT, "Params", 1)};
    Shader s{};
    s.identity = &identity;
    s.shaderClass = RI_SHADER_CLASS_COLOUR;
    s.name = "gl wrapped image";
    s.args = args;
    s.argCount = 5;
    s.uniforms = uniforms;
    s.uniformCount = 2;
    s.defaultFlags = flags;
    s.entries = Entries{nullptr, nullptr, nullptr, nullptr, F(RiGlWrappedImageUpdate), nullptr, nullptr,
                        F(RiGlWrappedImageInitialise), F(RiGlWrappedImageFree)};
    s.shadeSlots = false;
    // The text refers to TextureMap and Params by name, so renaming either uniform above means
    // changing it here as well. Only the rgb of the sample is used; the image's alpha does not
    // reach the colour.
    s.gpuBody = "   float2 st_Coords;  st_Coords.x = (TexCoords.x*Params.x);  st_Coords.y = (TexCoords.y*Params.y);"
                "    Co = tex2D(TextureMap, st_Coords).rgb;";
    return define(s);
}

} // extern "C"
