// lt_reflectance.cpp - the pattern reflectance shaders: "base" (multiplies
// "Co" by "Ci") and "chrome 2D" (ambient, diffuse and specular light plus a
// fake chrome reflection looked up in a fixed, smoothly varying table of
// grey and bluish colours by the reflected view direction).
#include <cmath>
#include <cstring>

#include "quarn/rimemman.h"
#include "quarn/rireflect.h"
#include "quarn/risysrandom.h"
#include "quarn/ritexmisc.h"
#include "rishlite/lt_common.h"

namespace {

using namespace sl;
using namespace lt;

// Both the table's width and its height. CONTROL_STEP has to divide it evenly, and two other
// places depend on the pair: the blend weights in buildTable divide by a literal 10.0, and the
// angle factors in chromeUpdate are written as 200 and 100 over pi.
constexpr int TABLE_SIZE = 200;
constexpr int CONTROL_STEP = 10;

const RtBitfield CHROME_FLAGS[8] = {3, 0, 4, 0x440023, 0, 0, 0, 0};
const RtBitfield BASE_FLAGS[8] = {0, 0, 4, 0x440023, 0, 0, 0, 0};

// Entries 6 and 7 are both white, so white is drawn more often than the other colours. The 9.0 in
// buildTable is the last index here and must follow any change in the number of rows.
const double PALETTE[10][3] = {
    {0.25, 0.25, 0.25}, {0.9, 0.9, 0.9}, {0.4, 0.4, 0.5}, {0.9, 0.9, 1.0}, {0.5, 0.6, 0.6},
    {0.5, 0.5, 0.6},    {1.0, 1.0, 1.0}, {1.0, 1.0, 1.0}, {0.5, 0.5, 0.7}, {0.15, 0.15, 0.26},
};

// The module-wide chrome table and the number of instances using it.
struct ChromeTable {
    // Non-null exactly while count is above 0; chromeShade tests this pointer before it shades.
    double (*colours)[3] = nullptr; // entry a + 200 b
    RtInt32 count = 0;
} chrome;

// Block positions of "chrome 2D".
enum { C_AMBIENT = 0, C_DIFFUSE, C_SPECULAR, C_CHROME, C_ROUGHNESS, C_KD, C_KT };
// Positions in the uniforms array of "chrome 2D". chromeUpdate writes these three values and
// chromeShade reads them back.
enum { P_AZIMUTH = 0, P_ELEVATION = 1, P_INVERSE_ROUGHNESS = 2 };

// Does no wrapping: a and b must already lie in 0..199.
double (*entryAt(double (*table)[3], int a, int b))[3] { return &table[a + TABLE_SIZE * b]; }

// A weight of 0 returns a exactly, which lets buildTable write over a control colour without
// changing it.
void blend(double out[3], const double a[3], const double b[3], double w) {
    for (int k = 0; k < 3; ++k) out[k] = a[k] + (b[k] - a[k]) * w;
}

// Control colours from a generator seeded 0, blended bilinearly across
// each 10 x 10 cell; the last row and column of cells blend into the first,
// so the table repeats seamlessly. The draws come from a generator of the
// table's own, so the kernel's shared random sequence is left where it was
// and the table is the same every time.
bool buildTable(double (*table)[3]) {
    RtRandomGenerator *random = RiRandomGeneratorCreate();
    if (!random) return false;
    RiRandomGeneratorInitialise(0, random);
    // All control colours must be in place before any blending, because each cell also reads the
    // corners to its right and below.
    for (int r = 0; r < TABLE_SIZE; r += CONTROL_STEP)
        for (int c = 0; c < TABLE_SIZE; c += CONTROL_STEP) {
            const double x = RiRandomGeneratorFloat(random);
            // Rounds to the nearest index: x = 0.5 gives 5, and x from 0 to 1 stays within 0..9.
            // The two end colours come up half as often as an inner index.
            const int index = (int)(9.0 * x + 0.5);
            std::memcpy(table[c + TABLE_SIZE * r], PALETTE[index], sizeof PALETTE[0]);
        }
    RiRandomGeneratorDestroy(random);
    for (int r = 0; r < TABLE_SIZE; r += CONTROL_STEP)
        for (int c = 0; c < TABLE_SIZE; c += CONTROL_STEP) {
            // The modulo makes the cell at 190 take its far corners from 0. Those corners still
            // hold their drawn colours although their own cells are already blended.
            const int r1 = (r + CONTROL_STEP) % TABLE_SIZE, c1 = (c + CONTROL_STEP) % TABLE_SIZE;
            double topLeft[3], topRight[3], bottomLeft[3], bottomRight[3];
            std::memcpy(topLeft, table[c + TABLE_SIZE * r], sizeof topLeft);
            std::memcpy(topRight, table[c1 + TABLE_SIZE * r], sizeof topRight);
            std::memcpy(bottomLeft, table[c + TABLE_SIZE * r1], sizeof bottomLeft);
            std::memcpy(bottomRight, table[c1 + TABLE_SIZE * r1], sizeof bottomRight);
            for (int i = 0; i < CONTROL_STEP; ++i) blend(*entryAt(table, c + i, r), topLeft, topRight, i / 10.0);
            for (int j = 0; j < CONTROL_STEP; ++j) blend(*entryAt(table, c, r + j), topLeft, bottomLeft, j / 10.0);
            // Row 0 and column 0 of the cell are done, so the interior starts at 1. The right edge
            // is computed here because the next cell may not have written it yet; it matches that
            // cell's left edge. At i = j = 5 the result is the mean of the four corners.
            for (int j = 1; j < CONTROL_STEP; ++j) {
                double left[3], right[3];
                std::memcpy(left, *entryAt(table, c, r + j), sizeof left);
                blend(right, topRight, bottomRight, j / 10.0);
                for (int i = 1; i < CONTROL_STEP; ++i) blend(*entryAt(table, c + i, r + j), left, right, i / 10.0);
            }
        }
    return true;
}

// The first instance builds the table and later ones only count themselves. If allocation or
// building fails, count stays 0 and the next instance to start tries again.
void chromeAcquire(RtShaderArgBlock *) {
    if (chrome.count > 0) {
        ++chrome.count;
        return;
    }
    auto *table = static_cast<double(*)[3]>(RiAllocate(sizeof(double[3]) * TABLE_SIZE * TABLE_SIZE));
    if (!table) return;
    if (!buildTable(table)) {
        RiDeallocate(table);
        return;
    }
    chrome.colours = table;
    chrome.count = 1;
}

// The last release frees the table and clears the pointer, so that a later chromeAcquire builds it
// afresh.
void chromeRelease(RtShaderArgBlock *) {
    if (chrome.count <= 0) return;
    if (--chrome.count == 0) {
        RiDeallocate(chrome.colours);
        chrome.colours = nullptr;
    }
}

// Precomputes what chromeShade needs at each point. A roughness of 0.1 gives 10; magnitudes below
// 0.0001 give 10000 instead of a division by zero or a huge exponent. The diffuse factor is copied
// to "reflectance kd".
void chromeUpdate(RtShaderArgBlock *b) {
    const double roughness = realAt(b, C_ROUGHNESS);
    setReal(uniformValue(b, P_INVERSE_ROUGHNESS), std::fabs(roughness) >= 0.0001 ? 1.0 / roughness : 10000.0);
    setReal(parameter(b, C_KD), realAt(b, C_DIFFUSE));
    setReal(uniformValue(b, P_ELEVATION), 100.0 / M_PI);
    setReal(uniformValue(b, P_AZIMUTH), 200.0 / M_PI);
}

// Co is both the surface colour on entry and the result, so it is saved in S and then used as the
// accumulator. Ambient and diffuse light are multiplied by S; specular light and the chrome colour
// are added afterwards, untinted. Without a table Co is left as it came.
RtStatus chromeShade(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) {
    if (!chrome.colours || !g) return 0;
    double S[3];
    std::memcpy(S, g->Co, sizeof S);
    const double ka = realAt(b, C_AMBIENT), kd = realAt(b, C_DIFFUSE), ks = realAt(b, C_SPECULAR);
    const double kc = realAt(b, C_CHROME);
    double term[3];
    for (double &c : g->Co) c = 0;
    if (ka != 0) {
        RiAmbientTerm(term);
        for (int k = 0; k < 3; ++k) g->Co[k] = ka * term[k];
    }
    if (kd == 0 && ks == 0) {
        for (int k = 0; k < 3; ++k) g->Co[k] *= S[k];
    } else {
        if (kd != 0) {
            RiDiffuseTerm(term);
            for (int k = 0; k < 3; ++k) g->Co[k] += kd * term[k];
        }
        for (int k = 0; k < 3; ++k) g->Co[k] *= S[k];
        if (ks != 0) {
            RiSpecularTerm(term, privateReal(b, P_INVERSE_ROUGHNESS));
            for (int k = 0; k < 3; ++k) g->Co[k] += ks * term[k];
        }
    }
    // With no chrome factor or no normal the lighting computed so far stands as the result.
    if (kc == 0 || !g->N) return 0;
    double R[3];
    RiReflect(R, g->unitI, g->N);
    double a = 0;
    // Both half planes map to 100..300, so the 200 columns are crossed once per half turn and
    // opposite azimuths share a column. An azimuth of 0.5 gives (0.5 + 1.5708) * 63.662 = 131.8,
    // hence 131; 0.5 - pi gives the same.
    if (R[1] > 0) a = std::trunc((std::atan2(R[1], R[0]) + M_PI / 2) * privateReal(b, P_AZIMUTH));
    else if (R[1] < 0) a = std::trunc((std::atan2(R[1], R[0]) + 4.71238898038469) * privateReal(b, P_AZIMUTH));
    // Rounding can push a unit vector's component just past 1, where acos would return NaN. The
    // angle then spans rows 0..100: z = 0.5 gives 33.
    const double z = R[2] < -1 ? -1 : R[2] > 1 ? 1 : R[2];
    const double bIndex = std::trunc(std::acos(z) * privateReal(b, P_ELEVATION));
    // Folds values of 200 and above back into the table, for example 250 to 50; adding TABLE_SIZE
    // keeps a negative remainder in range too.
    const int column = ((int)a % TABLE_SIZE + TABLE_SIZE) % TABLE_SIZE;
    const int row = ((int)bIndex % TABLE_SIZE + TABLE_SIZE) % TABLE_SIZE;
    const double *c = chrome.colours[column + TABLE_SIZE * row];
    for (int k = 0; k < 3; ++k) g->Co[k] += kc * c[k];
    return 0;
}

// Works channel by channel, and leaves Co unchanged when Ci is null.
RtStatus baseShade(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *) {
    if (!g || !g->Ci) return 0;
    for (int k = 0; k < 3; ++k) g->Co[k] *= g->Ci[k];
    return 0;
}

void nothing(RtShaderArgBlock *) {}

// An argument limited to 0..1, used for the second set of "chrome 2D" factors that the histories
// pair with the first.
Arg olderFactor(const char *name, double def, RtNat32 id) {
    return own(KIND_USER, RI_TYPE_FLOAT, name, real(def), id, between(0, 1));
}

Arg internalFloat(const char *name, RtNat32 id) { return own(KIND_INTERNAL, RI_TYPE_FLOAT, name, real(0), id); }

} // namespace

extern "C" {

RtStatus RiShaderDefineReflectanceBase(void) {
    static RtShaderVersionHeader identity;
    static const Arg args[] = {internalFloat("reflectance kd", 11), internalFloat("reflectance kt", 12)};
    static const char *const globals[] = {"Ci", "Co"};
    Shader s{};
    s.identity = &identity;
    s.shaderClass = RI_SHADER_CLASS_REFLECTANCE;
    s.name = "base";
    s.args = args;
    s.argCount = 2;
    s.globals = globals;
    s.globalCount = 2;
    s.defaultFlags = BASE_FLAGS;
    // Point and filtered shading share one function, since the product involves no footprint.
    s.entries = Entries{baseShade, baseShade, nullptr, nullptr, LT_F(nothing),
                        nullptr,         nullptr,         nullptr, nullptr};
    s.shadeSlots = true;
    return define(s);
}

RtStatus RiShaderDefineReflectanceChrome2D(void) {
    static RtShaderVersionHeader identity;
    static const Arg args[] = {
        take(10006),
        built(RiShaderArgFromDictionaryDiffuseFactor),
        take(10008),
        take(10065),
        built(RiShaderArgFromDictionaryRoughness),
        internalFloat("reflectance kd", 11),
        internalFloat("reflectance kt", 12),
        olderFactor("ambient factor", 1.0, 28),
        olderFactor("diffuse factor", 0.5, 29),
        olderFactor("specular factor", 0.5, 30),
        olderFactor("chrome factor", 0.3, 31),
        olderFactor("roughness", 0.1, 27),
    };
    // Each pair holds two positions in args, such as 0 and 7 for the ambient factor, so reordering
    // args means renumbering these as well as the C_ enum.
    static const History histories[] = {{2, {0, 7}}, {2, {1, 8}}, {2, {2, 9}}, {2, {3, 10}}, {2, {4, 11}}};
    static const Arg uniforms[] = {
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_FLOAT, "Unnamed", 0),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_FLOAT, "Unnamed", 1),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_FLOAT, "Unnamed", 2),
    };
    static const char *const globals[] = {"Co", "N", "unitI"};
    Shader s{};
    s.identity = &identity;
    s.shaderClass = RI_SHADER_CLASS_REFLECTANCE;
    s.name = "chrome 2D";
    s.args = args;
    s.argCount = 12;
    s.histories = histories;
    s.historyCount = 5;
    s.uniforms = uniforms;
    s.uniformCount = 3;
    s.globals = globals;
    s.globalCount = 3;
    s.defaultFlags = CHROME_FLAGS;
    // The last two entries run at instance start and end, which keeps the shared table alive as
    // long as it is counted.
    s.entries = Entries{chromeShade, chromeShade, nullptr, nullptr, LT_F(chromeUpdate),
                        nullptr,           nullptr,           LT_F(chromeAcquire), LT_F(chromeRelease)};
    s.shadeSlots = true;
    return define(s);
}

} // extern "C"
