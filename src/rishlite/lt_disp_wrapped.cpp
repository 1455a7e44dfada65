// lt_disp_wrapped.cpp - the texture-space displacement shaders: "wrapped
// tread plate" (raised bars of a steel tread plate, turned alternately),
// "wrapped dimple" (a square lattice of round dimples), "wrapped rough"
// (fractal noise bumps) and "wrapped bump map" (slopes from an image). The
// first three bend the shading normal by finite differences of a height
// function of the scaled texture coordinates; the bump map samples a bump
// map made from an image.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "quarn/riimage.h"
#include "quarn/rimemman.h"
#include "quarn/rinoise.h"
#include "quarn/rishadevent.h"
#include "quarn/ritexmisc.h"
#include "quarn/ritexspace2d.h"
#include "quarn/ritexture.h"
#include "quarn/rixform.h"
#include "rishlite/lt_common.h"
#include "rishlite/lt_displacement.h"

namespace {

using namespace sl;
using namespace lt;

const RtBitfield WRAPPED_FLAGS[8] = {3, 0, 4, 0x440023, 0, 0, 0, 0};
constexpr RtBitfield GPU_N_COORDINATES_AND_TANGENTS = 0x6602;
// Only the GPU path uses this tile; treadHeight computes the same kind of surface directly on the
// CPU.
constexpr char TREAD_TILE[] = "textures\\treadplate_tile.bmp";

enum { U_FREQUENCY = 0, U_RECORD = 1 };

// The value travels in the 32-bit member whatever the type tag says, so this serves the boolean,
// enum and unsigned fields alike.
void setDescriptionWord(RtTextureDescription *d, RtInt32 field, RtType type, RtNat32 value) {
    RtData v{};
    v.type = type;
    v.u.n32 = value;
    RiTextureDescriptionSetArg(d, field, &v);
}

// Field 0 carries the texel pointer. The description does not show who owns those texels; that
// differs by shader and decides how each end function destroys it.
void setDescriptionPointer(RtTextureDescription *d, void *p) {
    RtData v{};
    v.type = RI_TYPE_GENERICPTR;
    v.u.ptr = p;
    RiTextureDescriptionSetArg(d, 0, &v);
}

// Gives null for a missing description, a failed read or an unset pointer, so roughEnd can treat
// all three as "no table held".
void *descriptionData(RtTextureDescription *d) {
    RtData v{};
    if (!d || RiTextureDescriptionGetArg(d, 0, &v) != 0) return nullptr;
    return v.u.ptr;
}

// The shared shade of the height-field shaders.
void heightShade(RtShadingGlobals *g, RtShaderArgBlock *b, RtHeightFunction2D h) {
    // The record is tested first, because an instance whose allocation failed still gets shaded;
    // its normal then stays unchanged. The height function receives the scaled s and t, so its
    // pattern sizes are in scaled units.
    void *record = pointerAt(uniformValue(b, U_RECORD));
    if (!g || !record || !g->N) return;
    const double f = privateReal(b, U_FREQUENCY);
    RiCalculateNormal2D(g->N, g->s * f, f * g->t, h, record);
}

// The positive remainder of x by m.
double wrap(double x, double m) {
    // For example, wrap(-0.5, 4) is -0.5 + 4 = 3.5. A negative multiple of m gives m itself and
    // not 0, since fmod returns -0 there and m is added; callers have to cope with both ends of
    // the range.
    double r = std::fmod(x, m);
    return x < 0 ? r + m : r;
}

// ---- "wrapped tread plate" -----------------------------------------------------------------

enum { T_SCALE = 0, T_RADIUS, T_AMPLITUDE, T_BLEND };
enum { TU_PARAMS = 2, TU_DESCRIPTION = 3 };
// Layout for radius r and blend b: 0 is 1 - r, the centre of the rounded end; 1 is r(1 - b), where
// the crown stops; 2 is r; 3 is r squared; 4 is rb, the fillet radius; 5 is its square; 6 is the
// amplitude; 7 is the square of entry 1. treadUpdate writes this order and treadHeight reads it by
// number.
constexpr int TREAD_RECORD_DOUBLES = 8;

// The pattern repeats every 4 by 4 units and holds four bars of length 2: those centred on (0,0)
// and (2,2) run along x, those on (0,2) and (2,0) along y. Each bar covers four unit cells, one
// per quarter. The switch folds a cell onto one quarter, where a is the distance from the bar's
// axis and c the distance from its middle along the axis, so a single profile serves all 16 cells.
double treadHeight(double x, double y, void *data) {
    const double *R = static_cast<const double *>(data);
    const double X = wrap(x, 4), Y = wrap(y, 4);
    const double fx = std::fmod(X, 1), fy = std::fmod(Y, 1);
    // The % 4 turns a wrapped value of exactly 4 back into cell 0. With x = 1.75 and y = 0.5, k is
    // 0 + 4 * 1 = 4, so a = 1 - 0.75 = 0.25 and c = 0.5.
    const int k = ((int)std::trunc(Y) % 4) + 4 * ((int)std::trunc(X) % 4);
    double a, c;
    switch (k) {
    case 0: case 10: a = fy, c = fx; break;
    case 1: case 11: a = fx, c = 1 - fy; break;
    case 2: case 8: a = fx, c = fy; break;
    case 3: case 9: a = 1 - fy, c = fx; break;
    case 4: case 14: a = 1 - fx, c = fy; break;
    case 5: case 15: a = 1 - fy, c = 1 - fx; break;
    case 6: case 12: a = fy, c = 1 - fx; break;
    default: a = 1 - fx, c = 1 - fy; break; // 7 and 13
    }
    const double r = R[2];
    if (a >= r) return 0;
    // In the last r of the bar the distance is measured from the end's centre at c = 1 - r, which
    // rounds the end off with the same crown and fillet as the sides.
    if (c >= 1 - r) {
        const double d2 = (c - R[0]) * (c - R[0]) + a * a;
        if (d2 > R[3]) return 0;
        if (d2 < R[7]) return (std::sqrt(R[7] - d2) + R[4]) * R[6];
        const double e = r - std::sqrt(d2);
        return (R[4] - std::sqrt(std::max(0.0, R[5] - e * e))) * R[6];
    }
    // The crown is a circle of radius r(1 - b) lifted by rb, and the fillet a hollow circle of
    // radius rb that reaches 0 at a = r. Both give rb where they meet. With radius 0.4, blend 0.2
    // and amplitude 1, a = 0.25 gives sqrt(0.1024 - 0.0625) + 0.08, about 0.28. The max with 0
    // guards the square root against rounding just below 0.
    if (a < R[1]) return (std::sqrt(std::max(0.0, R[7] - a * a)) + R[4]) * R[6];
    return (R[4] - std::sqrt(std::max(0.0, R[5] - (r - a) * (r - a)))) * R[6];
}

RtStatus treadShade(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) { heightShade(g, b, treadHeight); return 0; }

void treadUpdate(RtShaderArgBlock *b) {
    const double scale = realAt(b, T_SCALE), radius = realAt(b, T_RADIUS), amplitude = realAt(b, T_AMPLITUDE),
                 blend = realAt(b, T_BLEND);
    if (auto *R = static_cast<double *>(pointerAt(uniformValue(b, U_RECORD)))) {
        // The factor 4 matches the 4-unit period of treadHeight, so at scale 1 one whole pattern
        // covers one texture unit.
        setReal(uniformValue(b, U_FREQUENCY), 4 * inverseOr(scale, 0.0001, 10000));
        // Clamping keeps the crown and fillet radii between 0 and r, which the square roots and
        // the order of the tests in treadHeight rely on.
        const double r = std::clamp(radius, 0.0, 1.0), bl = std::clamp(blend, 0.0, 1.0);
        const double values[TREAD_RECORD_DOUBLES] = {
            1 - r, r * (1 - bl), r, r * r, r * bl, (r * bl) * (r * bl), amplitude, (r * (1 - bl)) * (r * (1 - bl))};
        std::memcpy(R, values, sizeof values);
    }
    // Outside the test on the record, so the GPU values are set even when the record could not be
    // allocated.
    setHPoint(uniformValue(b, TU_PARAMS), scale, 10 * amplitude, radius, blend);
}

// Prepares both paths: the record for the CPU height and a description with the tile's pixels for
// the GPU. If the tile cannot be read or has another format, the description stays without pixels
// and the rest of the setup goes on.
void treadStart(RtShaderArgBlock *b) {
    displacementRecordAllocate(b, sizeof(double) * TREAD_RECORD_DOUBLES);
    RtTextureDescription *d = RiTextureDescriptionCreate();
    setPointer(uniformValue(b, TU_DESCRIPTION), d);
    if (d) {
        setDescriptionWord(d, 12, RI_TYPE_BOOLEAN, 0);
        if (RtTexture *bump = RiBumpRead(TREAD_TILE)) {
            const RtImage *image = bump->image;
            // The copy below reads 3 bytes per pixel from each row, so it needs 24-bit data and
            // rows at least that long.
            if (image && image->data && image->bitsPerPixel == 24 && image->rowSize >= 3 * image->width) {
                const size_t row = 3 * (size_t)image->width;
                // The pixels are copied because the bump map is destroyed before this function
                // ends. The copy also drops any padding: a row of 5 pixels takes 15 bytes here,
                // even if rowSize is 16.
                auto *pixels = static_cast<RtNat8 *>(RiAllocate(row * image->height));
                if (pixels) {
                    for (RtNat32 y = 0; y < image->height; ++y)
                        std::memcpy(pixels + y * row, image->data + (size_t)y * image->rowSize, row);
                    setDescriptionPointer(d, pixels);
                    setDescriptionWord(d, 1, RI_TYPE_NAT32, image->width);
                    setDescriptionWord(d, 2, RI_TYPE_NAT32, image->height);
                }
            }
            RiBumpDestroy(bump);
        }
    }
    setFlagWord(b, 7, GPU_N_COORDINATES_AND_TANGENTS);
}

void treadEnd(RtShaderArgBlock *b) {
    displacementRecordFree(b);
    RtData *u = uniformValue(b, TU_DESCRIPTION);
    // Destroyed with 1, unlike in the rough and bump map shaders: the pixels here are this
    // instance's own copy, while theirs belong to a shared table or to the bump map.
    if (auto *d = static_cast<RtTextureDescription *>(pointerAt(u))) RiTextureDescriptionDestroy(d, 1);
    setPointer(u, nullptr);
}

// Maps the first two texel channels from 0..1 to -1..1, so a value of 0.5 leaves the normal alone,
// and 0.75 tilts it by half of Params.y along the tangent.
const char TREAD_GPU[] =
    "   float2 st = Params.x * TexCoords.xy;\n"
    "   float2 disp = (tex2D(BumpMap, st).xy - 0.5) * 2.0 * Params.y;\n"
    "   N -= dPds * disp.x;\n"
    "   N -= dPdt * disp.y;\n"
    "   N = normalize(N);";

// ---- "wrapped dimple" ----------------------------------------------------------------------

enum { D_SCALE = 0, D_SEPARATION, D_RADIUS, D_DEPTH, D_BLEND };
// The Param uniforms follow each other because dimpleUpdate spreads the nine record values over
// them in order.
enum { DU_PARAM0 = 2, DU_PARAM1, DU_PARAM2 };
// Layout: 0 separation, 1 half of it, 2 the depth g of the sphere's centre, 3 the squared sphere
// radius, 4 the squared distance where sphere and fillet meet, 5 the distance where the fillet
// reaches 0, 6 its square, 7 the fillet radius, 8 its square.
constexpr int DIMPLE_RECORD_DOUBLES = 9;

// Folds the point into one square cell with the shape in its middle, then works from the squared
// distance rho2. Beyond entry 6 the surface is flat; within entry 4 it is a sphere whose centre
// lies g below the zero level; between them a fillet joins the two. Most points are settled
// without a square root for the distance. DIMPLE_AUX repeats these steps for the GPU, so a change
// here belongs there too.
double dimpleHeight(double x, double y, void *data) {
    const double *D = static_cast<const double *>(data);
    const double u = wrap(x, D[0]), v = wrap(y, D[0]);
    const double rho2 = (D[1] - u) * (D[1] - u) + (D[1] - v) * (D[1] - v);
    if (rho2 > D[6]) return 0;
    if (rho2 < D[4]) return D[3] - rho2 > 0 ? std::sqrt(D[3] - rho2) - D[2] : -D[2];
    const double e = D[5] - std::sqrt(rho2), w = D[8] - e * e;
    return w > 0 ? D[7] - std::sqrt(w) : D[7];
}

RtStatus dimpleShade(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) {
    heightShade(g, b, dimpleHeight);
    return 0;
}

void dimpleUpdate(RtShaderArgBlock *b) {
    auto *D = static_cast<double *>(pointerAt(uniformValue(b, U_RECORD)));
    if (!D) return;
    const double p = realAt(b, D_SEPARATION), r = realAt(b, D_RADIUS);
    // The upper limit is raised to at least 0 because std::clamp needs its lower bound not to
    // exceed the upper one. With g at most r, the factor r - g below does not turn negative for a
    // radius of 0 or more.
    const double g = std::clamp(realAt(b, D_DEPTH), 0.0, std::max(r, 0.0));
    const double o = std::fabs(realAt(b, D_BLEND)) * (r - g);
    const double frequency = inverseOr(realAt(b, D_SCALE), 0.0001, 10000);
    setReal(uniformValue(b, U_FREQUENCY), frequency);
    // The replacement by 1 avoids dividing by 0 in Dd when both radii vanish.
    const double u = o + r < 0.0001 ? 1 : o + r;
    // Sphere and fillet touch from outside, so their centres are r + o apart and g + o apart in
    // height; Pythagoras gives A, the squared horizontal distance. With radius 0.5, depth 0.25 and
    // blend 0.1, o is 0.025, A is 0.525² - 0.275² = 0.2, and the fillet ends at about 0.447. Dd is
    // the height of the touching point above the sphere's centre.
    const double A = u * u - (g + o) * (g + o), Dd = (g + o) * r / u;
    const double values[DIMPLE_RECORD_DOUBLES] = {p, p / 2, g, r * r, r * r - Dd * Dd, std::sqrt(std::max(A, 0.0)),
                                                  A, o, o * o};
    std::memcpy(D, values, sizeof values);
    // Record value i goes to component i % 4 of Param i / 4, the order DIMPLE_AUX expects. The
    // frequency takes the free second component of Param2.
    setHPoint(uniformValue(b, DU_PARAM0), D[0], D[1], D[2], D[3]);
    setHPoint(uniformValue(b, DU_PARAM1), D[4], D[5], D[6], D[7]);
    if (RtData *p2 = uniformValue(b, DU_PARAM2)) {
        p2->type = RI_TYPE_HPOINT;
        p2->u.dv[0] = D[8];
        p2->u.dv[1] = frequency;
    }
}

void dimpleStart(RtShaderArgBlock *b) {
    displacementRecordAllocate(b, sizeof(double) * DIMPLE_RECORD_DOUBLES);
    setFlagWord(b, 7, GPU_N_COORDINATES_AND_TANGENTS);
}

const char DIMPLE_AUX[] =
    "float cg_dimple_func(float2 coord, float4 Param0, float4 Param1, float4 Param2)\n"
    "{\n"
    "   float u = fmod(coord.x, Param0.x);  if (coord.x < 0.0) u += Param0.x;\n"
    "   float v = fmod(coord.y, Param0.x);  if (coord.y < 0.0) v += Param0.x;\n"
    "   float rho2 = (Param0.y - u) * (Param0.y - u) + (Param0.y - v) * (Param0.y - v);\n"
    "   if (rho2 > Param1.z) return 0.0;\n"
    "   if (rho2 < Param1.x) return (Param0.w - rho2 > 0.0) ? sqrt(Param0.w - rho2) - Param0.z : -Param0.z;\n"
    "   float e = Param1.y - sqrt(rho2);\n"
    "   float w = Param2.x - e * e;\n"
    "   return (w > 0.0) ? Param1.w - sqrt(w) : Param1.w;\n"
    "}\n";

// Finite differences with a step of 0.01 in texture space. The tangents are scaled by the same
// 0.01, so the ratio of height to step is right. If both differences are 0, the normal is left
// untouched. The negated faceforward turns the new normal to the side on which N lies.
const char DIMPLE_GPU[] =
    "   float2 coord = Param2.y * TexCoords.xy;\n"
    "   float f0 = cg_dimple_func(coord, Param0, Param1, Param2);\n"
    "   float dfds = cg_dimple_func(coord + float2(0.01, 0.0), Param0, Param1, Param2) - f0;\n"
    "   float dfdt = cg_dimple_func(coord + float2(0.0, 0.01), Param0, Param1, Param2) - f0;\n"
    "   if (dfds != 0.0 || dfdt != 0.0) {\n"
    "      float3 dPdS = dfds * N + 0.01 * dPds;\n"
    "      float3 dPdT = dfdt * N + 0.01 * dPdt;\n"
    "      float3 n = normalize(cross(dPdS, dPdT));\n"
    "      N = -faceforward(n, n, N);\n"
    "   }";

// ---- "wrapped rough" -----------------------------------------------------------------------

enum { W_SCALE = 0, W_AMPLITUDE, W_DETAIL, W_SHARPNESS };
// WU_LUT is the position of the description that roughStart fills and roughEnd destroys.
enum { WU_PARAM0 = 2, WU_PARAM1, WU_LUT };
constexpr int LUT_SIZE = 256;

// The two-dimensional twin of the solid rough height: octaves at doubled frequency and half
// weight, then a power of at least 1. For amplitude 0.1, sharpness 1 and a sum of 0.6 the height
// is 0.5 * 0.6 = 0.3.
double roughHeight2D(double x, double y, void *data) {
    const auto *r = static_cast<const RoughRecord *>(data);
    double m = 0, frequency = 1, weight = 1;
    for (RtInt32 i = 0; i < r->octaves; ++i) {
        m += std::fabs(0.5 - RiNoise2(frequency * x, frequency * y)) * weight;
        frequency *= 2;
        weight *= 0.5;
    }
    return r->amplitude5 * std::pow(m, std::max(r->sharpness, 1));
}

RtStatus roughShade(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) { heightShade(g, b, roughHeight2D); return 0; }

// The GPU's noise look-up table: every texel holds the four corner values
// of its noise cell, the edges made to tile. Its contents are the same for
// every instance, so one table serves all of them, counted.
struct NoiseTable {
    float *texels = nullptr;
    // The number of descriptions that refer to texels; it is above 0 only while the table exists.
    RtInt32 count = 0;
} lut;

// Rows follow each other with four floats per texel: row 1, column 2 starts at float 4 * (256 + 2)
// = 1032.
float *texel(float *t, int row, int column) { return t + 4 * (row * LUT_SIZE + column); }

float *buildNoiseTable() {
    auto *t = static_cast<float *>(RiAllocate(sizeof(float) * 4 * LUT_SIZE * LUT_SIZE));
    if (!t) return nullptr;
    // The step is 30 / 256, so the 256 columns span 30 noise units, the width of the range that
    // ROUGH_AUX folds its coordinates into.
    auto x = [](int i) { return 0.1171875 * i; };
    for (int j = 0; j < LUT_SIZE; ++j)
        for (int i = 0; i < LUT_SIZE; ++i) {
            // The channels hold the corners (i, j), (i+1, j), (i, j+1) and (i+1, j+1).
            // Neighbouring texels therefore store the same sample more than once, and each change
            // to a corner below has to be repeated in the texels that share it.
            float *p = texel(t, j, i);
            p[0] = (float)RiNoise2(x(i), x(j));
            p[1] = (float)RiNoise2(x(i + 1), x(j));
            p[2] = (float)RiNoise2(x(i), x(j + 1));
            p[3] = (float)RiNoise2(x(i + 1), x(j + 1));
        }
    // Column 0 becomes the mean of columns 1 and 255, its neighbours once the table repeats, which
    // softens the seam. The texel one row up holds the same sample as its third corner and gets
    // the new value too.
    for (int j = 1; j < LUT_SIZE; ++j) {
        const float v = (texel(t, j, 1)[0] + texel(t, j, LUT_SIZE - 1)[0]) * 0.5f;
        texel(t, j, 0)[0] = v;
        texel(t, j - 1, 0)[2] = v;
    }
    // The same for row 0, from rows 1 and 255.
    for (int i = 1; i < LUT_SIZE; ++i) {
        const float v = (texel(t, 1, i)[0] + texel(t, LUT_SIZE - 1, i)[0]) * 0.5f;
        texel(t, 0, i)[0] = v;
        texel(t, 0, i - 1)[1] = v;
    }
    // The right-hand corners of the last column take their values from column 0, and the next loop
    // does the same for the last row and row 0. Both have to come after the averaging, or they
    // would copy the old edge values.
    for (int j = 0; j < LUT_SIZE - 1; ++j) {
        texel(t, j, LUT_SIZE - 1)[1] = texel(t, j, 0)[0];
        texel(t, j, LUT_SIZE - 1)[3] = texel(t, j + 1, 0)[0];
    }
    for (int i = 0; i < LUT_SIZE - 1; ++i) {
        texel(t, LUT_SIZE - 1, i)[2] = texel(t, 0, i)[0];
        texel(t, LUT_SIZE - 1, i)[3] = texel(t, 0, i + 1)[0];
    }
    return t;
}

// Each non-null result has to be matched by one releaseNoiseTable. A failed build leaves the count
// at 0 and returns null, so the next instance tries again.
float *acquireNoiseTable() {
    if (lut.count > 0) {
        ++lut.count;
        return lut.texels;
    }
    lut.texels = buildNoiseTable();
    if (lut.texels) lut.count = 1;
    return lut.texels;
}

// The last user frees the table and clears the pointer; the next acquire then builds it anew. A
// call with no users left does nothing.
void releaseNoiseTable() {
    if (lut.count <= 0) return;
    if (--lut.count == 0) {
        RiDeallocate(lut.texels);
        lut.texels = nullptr;
    }
}

void roughStart(RtShaderArgBlock *b) {
    displacementRecordAllocate(b, sizeof(RoughRecord));
    RtTextureDescription *d = RiTextureDescriptionCreate();
    setPointer(uniformValue(b, WU_LUT), d);
    if (d) {
        // The texel pointer is set only when a table was acquired, and roughEnd later takes a
        // non-null pointer as the sign that it must give one back.
        if (float *table = acquireNoiseTable()) {
            setDescriptionPointer(d, table);
            setDescriptionWord(d, 1, RI_TYPE_NAT32, LUT_SIZE);
            setDescriptionWord(d, 2, RI_TYPE_NAT32, LUT_SIZE);
            setDescriptionWord(d, 4, RI_TYPE_ENUM, 1);
            setDescriptionWord(d, 5, RI_TYPE_ENUM, 1);
            setDescriptionWord(d, 6, RI_TYPE_ENUM, 4);
            setDescriptionWord(d, 7, RI_TYPE_ENUM, 0);
            setDescriptionWord(d, 8, RI_TYPE_ENUM, 0);
            setDescriptionWord(d, 9, RI_TYPE_ENUM, 1);
            setDescriptionWord(d, 10, RI_TYPE_ENUM, 1);
            setDescriptionWord(d, 12, RI_TYPE_BOOLEAN, 0);
        }
    }
    setFlagWord(b, 7, GPU_N_COORDINATES_AND_TANGENTS);
}

void roughEnd(RtShaderArgBlock *b) {
    displacementRecordFree(b);
    RtData *u = uniformValue(b, WU_LUT);
    auto *d = static_cast<RtTextureDescription *>(pointerAt(u));
    // The description refers to the shared table only when the table was
    // acquired for it.
    const bool holdsTable = d && descriptionData(d) != nullptr;
    // The pointer was read above because the description is gone after this line. The table is
    // released last, so that the description does not outlive the texels it refers to.
    if (d) RiTextureDescriptionDestroy(d, 0);
    if (holdsTable) releaseNoiseTable();
    setPointer(u, nullptr);
}

void roughUpdate(RtShaderArgBlock *b) {
    auto *r = static_cast<RoughRecord *>(pointerAt(uniformValue(b, U_RECORD)));
    if (!r) return;
    const double scale = realAt(b, W_SCALE);
    // Scale 1 gives 10 and scale 0.5 gives 20; below 0.0001 the fallback equals 10 / 0.0001.
    const double frequency = std::fabs(scale) < 0.0001 ? 100000 : 10 / scale;
    setReal(uniformValue(b, U_FREQUENCY), frequency);
    r->octaves = std::min(intAt(b, W_DETAIL), MAX_OCTAVES);
    r->sharpness = intAt(b, W_SHARPNESS);
    r->amplitude5 = 5 * realAt(b, W_AMPLITUDE);
    // ROUGH_AUX takes the exponent from y and the amplitude from z, and ROUGH_GPU the frequency
    // from w. The exponent gets its lower limit of 1 here because the GPU text applies none.
    setHPoint(uniformValue(b, WU_PARAM0), r->octaves, std::max(r->sharpness, 1), r->amplitude5, frequency);
    const int n = r->octaves;
    // The weights of the GPU's four fixed octaves, with 0 switching an octave off: detail 2 gives
    // 1, 0.5, 0, 0. A detail above 4 adds octaves only on the CPU.
    setHPoint(uniformValue(b, WU_PARAM1), 1, n >= 2 ? 0.5 : 0, n >= 3 ? 0.25 : 0, n >= 4 ? 0.125 : 0);
}

// The fold maps coordinates from -15..15 to 0..255 in the table: 3 becomes 3 * 8.5 + 127.5 = 153.
// One fetch at the texel's centre returns all four corners of the noise cell, and the fractional
// part blends them, so no neighbouring texels are needed.
const char ROUGH_AUX[] =
    "float cg_noise2_texture(float2 vec)\n"
    "{\n"
    "   float2 p = fmod(vec, 15.0) * 255.0 / 30.0 + 127.5;\n"
    "   float2 f = frac(p);\n"
    "   float4 c = tex2D(texture_LUT, (floor(p) + 0.5) / 256.0);\n"
    "   return lerp(lerp(c.x, c.y, f.x), lerp(c.z, c.w, f.x), f.y);\n"
    "}\n"
    "float cg_rouwr_func(float2 coord, float4 Param0, float4 Param1)\n"
    "{\n"
    "   float sum = Param1.x * abs(cg_noise2_texture(coord) - 0.5)\n"
    "             + Param1.y * abs(cg_noise2_texture(2.0 * coord) - 0.5)\n"
    "             + Param1.z * abs(cg_noise2_texture(4.0 * coord) - 0.5)\n"
    "             + Param1.w * abs(cg_noise2_texture(8.0 * coord) - 0.5);\n"
    "   return Param0.z * pow(sum, Param0.y);\n"
    "}\n";

// The same finite differences as in DIMPLE_GPU, here over cg_rouwr_func, which is defined in the
// auxiliary text attached after define.
const char ROUGH_GPU[] =
    "   float2 coord = Param0.w * TexCoords.xy;\n"
    "   float f0 = cg_rouwr_func(coord, Param0, Param1);\n"
    "   float dfds = cg_rouwr_func(coord + float2(0.01, 0.0), Param0, Param1) - f0;\n"
    "   float dfdt = cg_rouwr_func(coord + float2(0.0, 0.01), Param0, Param1) - f0;\n"
    "   if (dfds != 0.0 || dfdt != 0.0) {\n"
    "      float3 dPdS = dfds * N + 0.01 * dPds;\n"
    "      float3 dPdT = dfdt * N + 0.01 * dPdt;\n"
    "      float3 n = normalize(cross(dPdS, dPdT));\n"
    "      N = -faceforward(n, n, N);\n"
    "   }";

// ---- "wrapped bump map" --------------------------------------------------------------------

enum { B_FILE = 0, B_AMPLITUDE, B_SCALE, B_ASPECT, B_IMAGE, B_SOFTNESS, B_IMAGE_PTR, B_IMAGE_FILE };
// Uniform 1 is the slope here and not a record pointer, so the shared record functions must not be
// used with this shader.
enum { BU_BUMP = 0, BU_SLOPE, BU_FOOTPRINT, BU_SPACE, BU_PARAMS, BU_DESCRIPTION };

// Called from both update and end. Clearing the pointer keeps the second call from destroying the
// same bump map again.
void releaseBump(RtShaderArgBlock *b) {
    RtData *u = uniformValue(b, BU_BUMP);
    if (auto *bump = static_cast<RtTexture *>(pointerAt(u))) RiBumpDestroy(bump);
    setPointer(u, nullptr);
}

void bumpStart(RtShaderArgBlock *b) {
    // bumpUpdate begins by destroying whatever this uniform points at, so it has to be null before
    // the first update.
    setPointer(uniformValue(b, BU_BUMP), nullptr);
    setPointer(uniformValue(b, BU_SPACE), nullptr);
    RtTextureDescription *d = RiTextureDescriptionCreate();
    if (d) setDescriptionWord(d, 12, RI_TYPE_BOOLEAN, 0);
    setPointer(uniformValue(b, BU_DESCRIPTION), d);
    setFlagWord(b, 7, GPU_N_COORDINATES_AND_TANGENTS);
}

// Rebuilds all that depends on the arguments: the old bump map goes first, then a new one is made
// from the image or the file, and last the GPU description is pointed at the new pixels. With
// neither an image nor a file name the bump pointer ends up null and the description empty.
void bumpUpdate(RtShaderArgBlock *b) {
    const double amplitude = realAt(b, B_AMPLITUDE);
    setReal(uniformValue(b, BU_SLOPE), 255 * amplitude);
    releaseBump(b);
    setText(b, B_IMAGE_FILE, nullptr);

    auto *image = static_cast<RtImage *>(pointerAt(parameter(b, B_IMAGE)));
    const RtData *file = parameter(b, B_FILE);
    const char *name = file && file->type == RI_TYPE_STRING ? file->u.str : nullptr;
    RtTexture *bump = nullptr;
    // An image passed as an argument wins over the file name. The bump map is made from a
    // duplicate, so the caller's image is not handed to RiBumpCreate, and the duplicate is
    // destroyed here whether or not a bump map came of it.
    if (image) {
        RtImage *copy = nullptr;
        if (RiImageDup(image, &copy) == 0 && copy) {
            bump = RiBumpCreate(copy);
            RiImageDestroy(copy);
        }
        setPointer(parameter(b, B_IMAGE_PTR), image);
    } else if (name && *name) {
        bump = RiBumpRead(name);
        setText(b, B_IMAGE_FILE, name);
        setPointer(parameter(b, B_IMAGE_PTR), nullptr);
    }
    setPointer(uniformValue(b, BU_BUMP), bump);

    const double softness = realAt(b, B_SOFTNESS);
    setReal(uniformValue(b, BU_FOOTPRINT), softnessFactor(softness));

    const double scale = realAt(b, B_SCALE), aspect = realAt(b, B_ASPECT);
    resetRepeatSpace(b, BU_SPACE, scale, aspect);

    auto *d = static_cast<RtTextureDescription *>(pointerAt(uniformValue(b, BU_DESCRIPTION)));
    if (!d) return;
    // Emptied before the early return below: the old pointer named pixels of the bump map that
    // releaseBump has just destroyed.
    setDescriptionPointer(d, nullptr);
    setDescriptionWord(d, 1, RI_TYPE_NAT32, 0);
    setDescriptionWord(d, 2, RI_TYPE_NAT32, 0);
    setDescriptionWord(d, 13, RI_TYPE_BOOLEAN, 0);
    const RtImage *pixels = bump ? bump->image : nullptr;
    if (!pixels || !pixels->data) return;
    // The description only borrows these pixels, so they stay valid just as long as the bump map
    // in BU_BUMP.
    setDescriptionPointer(d, pixels->data);
    setDescriptionWord(d, 1, RI_TYPE_NAT32, pixels->width);
    setDescriptionWord(d, 2, RI_TYPE_NAT32, pixels->height);
    setDescriptionWord(d, 13, RI_TYPE_BOOLEAN, pointerAt(parameter(b, B_IMAGE_PTR)) ? 1 : 0);
    // BUMP_GPU multiplies t by x and s by z, so the aspect ratio affects s alone: scale 2 and
    // aspect 0.5 give x = 0.5 and z = 1. The y component repeats the CPU slope, 25.5 for amplitude
    // 0.1.
    setHPoint(uniformValue(b, BU_PARAMS), 1 / scale, 255 * amplitude, 1 / (scale * aspect), softness);
}

// Shared by the two shading entries, which differ only in `filtered`. Both a point sampler and an
// area sampler are handed over, and each writes to g->N, so callers check N first.
void bumpSample(RtShadingGlobals *g, RtShaderArgBlock *b, bool filtered) {
    auto *space = static_cast<RtTextureSpace2D *>(pointerAt(uniformValue(b, BU_SPACE)));
    auto *bump = static_cast<RtTexture *>(pointerAt(uniformValue(b, BU_BUMP)));
    const double slope = privateReal(b, BU_SLOPE);
    sampleThroughSpace(
        g, space, filtered, privateReal(b, BU_FOOTPRINT), [&] { RiBumpSamplePoint(g->N, slope, bump); },
        [&] { RiBumpSampleArea(g->N, slope, bump); });
}

RtStatus bumpPoint(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) {
    if (g && g->N) bumpSample(g, b, false);
    return 0;
}
RtStatus bumpFiltered(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) {
    if (g && g->N) bumpSample(g, b, true);
    return 0;
}

void bumpEnd(RtShaderArgBlock *b) {
    releaseBump(b);
    setText(b, B_IMAGE_FILE, nullptr);
    // The texture space was made by bumpUpdate, so it may still be null if no update ran;
    // bumpStart set it so.
    releaseSpace(b, BU_SPACE);
    RtData *u = uniformValue(b, BU_DESCRIPTION);
    // The pixels belong to the bump map released above, so the description is destroyed with 0, as
    // in roughEnd.
    if (auto *d = static_cast<RtTextureDescription *>(pointerAt(u))) RiTextureDescriptionDestroy(d, 0);
    setPointer(u, nullptr);
}

// Unlike the tread plate's text, this scales s and t separately, taking the aspect ratio into
// account for s.
const char BUMP_GPU[] =
    "   float2 st;  st.x = Params.z * TexCoords.x;  st.y = Params.x * TexCoords.y;\n"
    "   float2 disp = (tex2D(BumpMap, st).xy - 0.5) * 2.0 * Params.y;\n"
    "   N -= dPds * disp.x;\n"
    "   N -= dPdt * disp.y;\n"
    "   N = normalize(N);";

// ---- Table helpers ---------------------------------------------------------------------------

Arg userFloat(const char *name, double def, RtNat32 id, Constraint hard, Constraint soft = none()) {
    return own(KIND_USER, RI_TYPE_FLOAT, name, real(def), id, hard, soft);
}
Arg userInt(const char *name, RtInt32 def, RtNat32 id, Constraint hard) {
    return own(KIND_USER, RI_TYPE_INT32, name, integer(RI_TYPE_INT32, (RtNat32)def), id, hard);
}
// The id given to these two helpers equals the entry's position in its uniforms table, which is
// also the value of the matching enum constant.
Arg privateValue(RtType type, RtNat32 id) { return uniform(KIND_PRIVATE_UNIFORM, type, "Unnamed", id); }
Arg gpuPoint(const char *name, RtNat32 id) { return uniform(KIND_GPU_UNIFORM, RI_TYPE_HPOINT, name, id); }

// Sets what the wrapped shaders have in common; each definition adds its tables, entries and GPU
// text before calling define. The bump map also replaces the list of globals.
Shader wrapped(RtShaderVersionHeader *identity, const char *name) {
    static const char *const globals[] = {"N", "s", "t"};
    Shader s = shaderBase(identity, RI_SHADER_CLASS_DISPLACEMENT, name, WRAPPED_FLAGS);
    s.globals = globals;
    s.globalCount = 3;
    return s;
}

} // namespace

extern "C" {

RtStatus RiShaderDefineDisplacementWrappedBumpMap(void) {
    static RtShaderVersionHeader identity;
    // The first eight entries follow the B_ constants. Entries 8 and 9 have no constant and are
    // not read by the shading code; the histories name them beside positions 0 and 4.
    static const Arg args[] = {
        copy(10057, text(""), 22, V71),
        userFloat("amplitude", 0.1, 24, unbounded(), between(-1, 1)),
        take(10001, V71),
        built(RiShaderArgFromDictionaryAspectRatioV71),
        built(RiShaderArgFromDictionaryImageV71),
        userFloat("softness", 1.0, 29, atLeast(0)),
        built(RiShaderArgShaderImagePtrCreate),
        own(KIND_INTERNAL, RI_TYPE_STRING, "shader image file", text(""), 10),
        own(KIND_USER, RI_TYPE_STRING, "file name", text(""), 23),
        own(KIND_USER, RI_TYPE_GENERICPTR, "image", RtData{}, 28),
    };
    static const History histories[] = {{2, {0, 8}}, {2, {4, 9}}};
    static const Arg uniforms[] = {
        privateValue(RI_TYPE_GENERICPTR, 0),
        privateValue(RI_TYPE_FLOAT, 1),
        privateValue(RI_TYPE_FLOAT, 2),
        privateValue(RI_TYPE_GENERICPTR, 3),
        built(RiShaderUniformParams4Create),
        uniform(KIND_GPU_TEXTURE_UNIFORM, RI_TYPE_GENERICPTR, "BumpMap", 5),
    };
    // Takes the place of the three names set by wrapped, adding the tangents and the ds and dt
    // values.
    static const char *const globals[] = {"N", "s", "t", "dPds", "dPdt", "ds", "dt"};
    Shader s = wrapped(&identity, "wrapped bump map");
    s.args = args;
    s.argCount = 10;
    s.histories = histories;
    s.historyCount = 2;
    s.uniforms = uniforms;
    s.uniformCount = 6;
    s.globals = globals;
    s.globalCount = 7;
    // The one shader here with two different shading functions: the first samples at a point, the
    // second is the filtered form.
    s.entries = Entries{bumpPoint, bumpFiltered, nullptr,         nullptr,      LT_F(bumpUpdate),
                        nullptr,         nullptr,            LT_F(bumpStart), LT_F(bumpEnd)};
    s.gpuBody = BUMP_GPU;
    return define(s);
}

RtStatus RiShaderDefineDisplacementWrappedDimple(void) {
    static RtShaderVersionHeader identity;
    static RtShaderGpuExtras extras;
    static const Arg args[] = {
        take(10001, V60),
        userFloat("separation", 1.0, 23, atLeast(0), between(0, 100)),
        userFloat("radius", 0.5, 24, between(0, 1)),
        userFloat("centre depth", 0.25, 25, between(0, 1), between(0.1, 0.5)),
        userFloat("blend", 0.1, 26, between(0, 1)),
        userFloat("scale", 1.0, 27, atLeast(0)),
    };
    static const History histories[] = {{2, {0, 5}}};
    // The GPU text refers to these uniforms by name, so renaming Param0 or Param2 here means
    // changing DIMPLE_AUX and DIMPLE_GPU as well.
    static const Arg uniforms[] = {
        privateValue(RI_TYPE_FLOAT, 0),      privateValue(RI_TYPE_GENERICPTR, 1), gpuPoint("Param0", 2),
        built(RiShaderUniformParam1Create), gpuPoint("Param2", 4),
    };
    Shader s = wrapped(&identity, "wrapped dimple");
    s.args = args;
    s.argCount = 6;
    s.histories = histories;
    s.historyCount = 1;
    s.uniforms = uniforms;
    s.uniformCount = 5;
    s.entries = Entries{dimpleShade, dimpleShade, nullptr, nullptr, LT_F(dimpleUpdate),
                        nullptr, nullptr, LT_F(dimpleStart), LT_F(displacementRecordFree)};
    s.gpuBody = DIMPLE_GPU;
    const RtStatus st = define(s);
    // DIMPLE_GPU calls cg_dimple_func, which exists only in this auxiliary text, and the text can
    // be attached only to a prototype that define has committed.
    if (st == 0) attachGpuExtras(RI_SHADER_CLASS_DISPLACEMENT, "wrapped dimple", &extras, DIMPLE_AUX, nullptr);
    return st;
}

RtStatus RiShaderDefineDisplacementWrappedRough(void) {
    static RtShaderVersionHeader identity;
    static RtShaderGpuExtras extras;
    static const Arg args[] = {
        take(10001, V71),
        userFloat("amplitude", 0.1, 24, unbounded(), between(-1, 1)),
        userInt("detail", 3, 25, between(1, 16)),
        userInt("sharpness", 1, 26, between(0, 10)),
        userFloat("scale", 1.0, 23, atLeast(0)),
    };
    static const History histories[] = {{2, {0, 4}}};
    // texture_LUT is the sampler name used in ROUGH_AUX, and its position 4 has to stay equal to
    // WU_LUT.
    static const Arg uniforms[] = {
        privateValue(RI_TYPE_FLOAT, 0),
        privateValue(RI_TYPE_GENERICPTR, 1),
        gpuPoint("Param0", 2),
        built(RiShaderUniformParam1Create),
        uniform(0xB00, RI_TYPE_GENERICPTR, "texture_LUT", 4),
    };
    Shader s = wrapped(&identity, "wrapped rough");
    s.args = args;
    s.argCount = 5;
    s.histories = histories;
    s.historyCount = 1;
    s.uniforms = uniforms;
    s.uniformCount = 5;
    s.entries = Entries{roughShade, roughShade, nullptr,          nullptr,       LT_F(roughUpdate),
                        nullptr,          nullptr,          LT_F(roughStart), LT_F(roughEnd)};
    s.gpuBody = ROUGH_GPU;
    const RtStatus st = define(s);
    if (st == 0) attachGpuExtras(RI_SHADER_CLASS_DISPLACEMENT, "wrapped rough", &extras, ROUGH_AUX, nullptr);
    return st;
}

RtStatus RiShaderDefineDisplacementWrappedTreadPlate(void) {
    static RtShaderVersionHeader identity;
    static const Arg args[] = {
        take(10001, V71),
        userFloat("radius", 0.4, 24, between(0, 1)),
        userFloat("amplitude", 1.0, 25, unbounded(), between(-1, 1)),
        userFloat("blend", 0.2, 26, between(0, 1)),
        userFloat("scale", 1.0, 23, atLeast(0)),
    };
    static const History histories[] = {{2, {0, 4}}};
    // BumpMap at position 3 is the description that treadStart fills with the tile, and TREAD_GPU
    // samples it by that name.
    static const Arg uniforms[] = {
        privateValue(RI_TYPE_FLOAT, 0),
        privateValue(RI_TYPE_GENERICPTR, 1),
        gpuPoint("Params", 2),
        uniform(KIND_GPU_TEXTURE_UNIFORM, RI_TYPE_GENERICPTR, "BumpMap", 3),
    };
    Shader s = wrapped(&identity, "wrapped tread plate");
    s.args = args;
    s.argCount = 5;
    s.histories = histories;
    s.historyCount = 1;
    s.uniforms = uniforms;
    s.uniformCount = 4;
    // Ends with treadEnd and not the plain record release, since the description and its pixel
    // copy have to go too.
    s.entries = Entries{treadShade, treadShade, nullptr,          nullptr,      LT_F(treadUpdate),
                        nullptr,          nullptr,          LT_F(treadStart), LT_F(treadEnd)};
    s.gpuBody = TREAD_GPU;
    return define(s);
}

} // extern "C"
