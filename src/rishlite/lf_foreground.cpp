// lf_foreground.cpp - the pattern library's foreground shaders, which change
// the colour reaching the eye after a point is shaded: "depth cue" and "fog"
// blend it towards a colour with distance, "snow" paints flakes over the
// picture in image space.
#include <cstring>

#include "quarn/rimemman.h"
#include "quarn/rinoise.h"
#include "quarn/risysrandom.h"
#include "quarn/riview.h"
#include "rishlite/lc_common.h"

namespace {

using namespace lc;

const RtBitfield DISTANCE_FLAGS[8] = {3, 0, 4, 0x440023, 0, 0, 0, 0};
const RtBitfield SNOW_FLAGS[8] = {1, 0, 3, 0x440023, 0, 0, 0, 0};

void markUpdated(RtShaderArgBlock *b) {
    if (RtBitfield *w = flagWord(b, 4)) *w = 2;
}

Shader foregroundShader(RtShaderVersionHeader *identity, const char *name, const RtBitfield *flags) {
    return shaderBase(identity, RI_SHADER_CLASS_FOREGROUND, name, flags);
}

// ---- depth cue ------------------------------------------------------------------

enum { D_NEAR, D_FAR, D_BACKGROUND };

// Stores the start distance in uniform 1 and the length of the blend in uniform 0. Near 100 and
// far 1100 give 100 and 1000. If far does not lie beyond the start, the length becomes 1, so that
// depthCueShade never divides by zero.
void depthCueUpdate(RtShaderArgBlock *b) {
    markUpdated(b);
    const double nearest = realAt(b, D_NEAR), farthest = realAt(b, D_FAR);
    const double start = nearest > 0 ? nearest : 0;
    setPrivate(b, 1, start);
    setPrivate(b, 0, start < farthest ? farthest - start : 1);
}

RtStatus depthCueShade(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) {
    // The colour is unchanged up to the start distance and fully replaced from the far distance
    // on. With start 100 and length 1000, a point at 600 gives x = 0.5. The negated test below
    // also turns a NaN into 0.
    double x = (g->modI - privateAt(b, 1)) / privateAt(b, 0);
    if (!(x >= 0)) x = 0;
    if (x > 1) x = 1;
    mix(g->Co, g->Co, colourAt(b, D_BACKGROUND), x);
    return 0;
}

// ---- fog --------------------------------------------------------------------------

enum { F_DISTANCE, F_COLOUR, F_DENSITY, F_IGNORE };

// Stores the decay factor, the distance beyond which a point counts as background, and the least
// share of the surface colour that must remain. A distance of 0 or less acts like a distance of 1.
void fogUpdate(RtShaderArgBlock *b) {
    markUpdated(b);
    const double distance = realAt(b, F_DISTANCE);
    setPrivate(b, 0, distance > 0 ? -1 / distance : -1);
    double background = 100000;
    RtDouble nearest = 0, farthest = 0;
    if (RtView v = RiViewGet())
        if (RiViewGetClipping(v, &nearest, &farthest) == 0 && farthest > 100000) background = farthest;
    // The limit is 100000 unless the view's far clipping distance is greater, so that real
    // geometry inside a deep view still gets fog.
    setPrivate(b, 1, background);
    const double density = realAt(b, F_DENSITY);
    // The density is turned into a lower limit for the surface's share: 0.75 leaves at least 0.25
    // of it. Values below 0 give no fog and values above 1 allow full fog.
    setPrivate(b, 2, density < 0 ? 1 : density > 1 ? 0 : 1 - density);
}

// The surface's share t falls as e to the power -modI / distance; the factor M_LOG2E only changes
// the base for exp2. At modI equal to the distance, t is about 0.37, so 63 percent is fog. With a
// limit of 0.25, twice that distance gives 0.135, which is raised to 0.25.
RtStatus fogShade(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) {
    const RtData *ignore = parameter(b, F_IGNORE);
    if (ignore && ignore->u.n32 != 0 && g->modI > privateAt(b, 1)) return 0;
    double t = std::exp2(g->modI * privateAt(b, 0) * M_LOG2E);
    if (t < privateAt(b, 2)) t = privateAt(b, 2);
    const double *fog = colourAt(b, F_COLOUR);
    mix(g->Co, fog, g->Co, t);
    return 0;
}

// ---- snow ---------------------------------------------------------------------------

enum { S_NEAR, S_FAR, S_SIZE, S_DENSITY, S_AMPLITUDE, S_NOISE_SCALE, S_COLOUR, S_SEED };
enum { SU_NEAR, SU_FAR, SU_RECORD };

// The cell pattern repeats with this period. The jitter table has one entry more, because
// flakeLayer reads the entry after the cell's own for y.
constexpr int CELLS = 127;

// The data each snow instance keeps for itself. It is allocated in snowInitialise, filled by
// snowUpdate, only read while shading and released in snowFree.
struct Flakes {
    double radiusSquared;
    double jitter;
    double noiseWeight;
    double noiseFrequency;
    double colour[3];
    RtNat8 cells[CELLS];
};

// The jitter table all snow instances share, filled from the first
// instance's seed, and the count of instances using it.
double *g_jitter = nullptr;
int g_snowInstances = 0;

// Draws come from a generator of the library's own, seeded as the kernel's
// shared generator would be: the same flakes for the same seed, and the
// kernel's random sequence is left where it was.
RtRandomGenerator *seededGenerator(RtNat32 seed) {
    RtRandomGenerator *r = RiRandomGeneratorCreate();
    if (r) RiRandomGeneratorInitialise(seed, r);
    return r;
}

Flakes *flakesOf(RtShaderArgBlock *b) {
    const RtData *d = uniformValue(b, SU_RECORD);
    return d ? static_cast<Flakes *>(d->u.ptr) : nullptr;
}

RtShaderArgBlock *snowInitialise(RtShaderArgBlock *b) {
    if (g_snowInstances > 0) {
        ++g_snowInstances;
    } else {
        g_jitter = static_cast<double *>(RiAllocate(128 * sizeof(double)));
        // If the allocation fails the count stays 0, so the next instance tries again; flakeLayer
        // draws nothing while the table is missing.
        if (g_jitter) {
            RtRandomGenerator *r = seededGenerator((RtNat32)intAt(b, S_SEED));
            for (int i = 0; i < 128; ++i) g_jitter[i] = RiRandomGeneratorFloat(r) - 0.5;
            RiRandomGeneratorDestroy(r);
            g_snowInstances = 1;
        }
    }
    auto *f = static_cast<Flakes *>(RiAllocate(sizeof(Flakes)));
    // A zeroed record has no occupied cells, so shading before the first update paints nothing.
    if (f) std::memset(f, 0, sizeof *f);
    setPointer(uniformValue(b, SU_RECORD), f);
    return b;
}

void snowUpdate(RtShaderArgBlock *b) {
    markUpdated(b);
    Flakes *f = flakesOf(b);
    if (!f) return;
    const double size = realAt(b, S_SIZE);
    // Half the size squared, to compare with squared distances without a root: size 0.4 gives
    // 0.04.
    f->radiusSquared = size * size * 0.25;
    // For sizes up to 1 this keeps a flake inside its cell. With size 0.4 and jitter values within
    // 0.5 of zero, the centre moves by at most 0.3, and 0.3 plus the radius 0.2 just reaches the
    // cell's edge. Cells can then be tested without looking at their neighbours.
    f->jitter = 1 - size;
    const double nearScale = realAt(b, S_NEAR), farScale = realAt(b, S_FAR);
    // Scales become cell counts across the picture: 0.1 gives 10 cells and 0.02 gives 50. A scale
    // near zero gives 1 in place of a huge or infinite count.
    setPrivate(b, SU_NEAR, std::fabs(nearScale) < 0.0001 ? 1 : 1 / nearScale);
    setPrivate(b, SU_FAR, std::fabs(farScale) < 0.0001 ? 1 : 1 / farScale);
    const double density = realAt(b, S_DENSITY);
    RtRandomGenerator *r = seededGenerator((RtNat32)intAt(b, S_SEED) | 0x4A0000u);
    // The density is the chance that a cell holds a flake, so 0.4 fills about 51 of the 127 cells.
    for (int i = 0; i < CELLS; ++i) f->cells[i] = RiRandomGeneratorFloat(r) < density ? 1 : 0;
    RiRandomGeneratorDestroy(r);
    const double *c = colourAt(b, S_COLOUR);
    for (int i = 0; i < 3; ++i) f->colour[i] = c[i];
    const double amplitude = realAt(b, S_AMPLITUDE), noiseScale = realAt(b, S_NOISE_SCALE);
    f->noiseWeight = amplitude * amplitude;
    f->noiseFrequency = std::fabs(noiseScale) < 0.0001 ? 1 : 1 / noiseScale;
}

// The cell number of a coordinate: its integer part, one less for a
// negative value.
long long cellOf(double v) {
    const double t = std::trunc(v);
    // Converting a NaN or a value too large for the integer is undefined, so these take 0 instead.
    // For ordinary values, -0.3 truncates to 0 and then becomes -1, which keeps it apart from the
    // cell of 0.3.
    const long long n = std::fabs(t) < 9e15 ? (long long)t : 0;
    return v < 0 ? n - 1 : n;
}

// Paints one layer of flakes, with c cells across the picture. It finds the sample's cell, leaves
// if that is empty, and otherwise blends the flake colour in according to the distance from the
// jittered centre.
void flakeLayer(RtShadingGlobals *g, const Flakes *f, double c) {
    if (!g_jitter) return;
    const double X = c * g->xi, Y = c * g->yi;
    // Spreads the two cell numbers over the table. For X = 3.2 and Y = 2.7 this is (3 + 460) % 127
    // = 82. The remainder of a negative number is negative in C++, so 127 is added: -1 becomes
    // 126.
    long long index = (cellOf(X) + 230 * cellOf(Y)) % CELLS;
    if (index < 0) index += CELLS;
    if (!f->cells[index]) return;
    const double x = X + g_jitter[index] * f->jitter, y = Y + g_jitter[index + 1] * f->jitter;
    double d = (0.5 - frac(x)) * (0.5 - frac(x)) + (0.5 - frac(y)) * (0.5 - frac(y));
    // Tested before the noise is added, so noise can eat into the round outline but not carry a
    // flake past it. It also returns when the radius is 0, which keeps the division below valid.
    if (!(d < f->radiusSquared)) return;
    d += RiNoise2(g->xi * f->noiseFrequency, g->yi * f->noiseFrequency) * f->noiseWeight;
    // The picture keeps a share of 0.4 at the centre and 1 at the edge, which makes the edge soft.
    // Halfway, with d = 0.02 and a squared radius of 0.04, it keeps 0.7.
    if (d < 0) mix(g->Co, f->colour, g->Co, 0.4);
    else if (d < f->radiusSquared) mix(g->Co, f->colour, g->Co, 0.6 * d / f->radiusSquared + 0.4);
}

RtStatus snowShade(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) {
    const Flakes *f = flakesOf(b);
    if (!f) return 0;
    // The far layer is painted first so that near flakes lie over it.
    flakeLayer(g, f, privateAt(b, SU_FAR));
    flakeLayer(g, f, privateAt(b, SU_NEAR));
    return 0;
}

// Gives up this instance's use of the jitter table, which goes away with the last user, and
// releases its own record. The pointer is cleared so that a later lookup finds null.
void snowFree(RtShaderArgBlock *b) {
    if (g_snowInstances > 0 && --g_snowInstances == 0) {
        RiDeallocate(g_jitter);
        g_jitter = nullptr;
    }
    RtData *u = uniformValue(b, SU_RECORD);
    if (u && u->u.ptr) RiDeallocate(u->u.ptr);
    setPointer(u, nullptr);
}

// Shared by depth cue and fog, which both set a count of 2 for it.
const char *const DISTANCE_GLOBALS[] = {"Co", "modI"};

} // namespace

extern "C" {

// The row order must match the D_ positions. Uniform 0 holds the blend length and uniform 1 the
// start, as depthCueUpdate stores them.
RtStatus RiShaderDefineForegroundDepthCue(void) {
    static RtShaderVersionHeader identity;
    static const Arg args[] = {
        own(KIND_USER, RI_TYPE_FLOAT, "near", real(0), 22, atLeast(0)),
        own(KIND_USER, RI_TYPE_FLOAT, "far", real(1000), 23, atLeast(0)),
        colourArg("background colour", 0, 0, 0, 24),
    };
    static const Arg uniforms[] = {
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_FLOAT, "Unnamed", 0),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_FLOAT, "Unnamed", 1),
    };
    Shader s = foregroundShader(&identity, "depth cue", DISTANCE_FLAGS);
    s.args = args;
    s.argCount = 3;
    s.uniforms = uniforms;
    s.uniformCount = 2;
    s.globals = DISTANCE_GLOBALS;
    s.globalCount = 2;
    s.entries = Entries{depthCueShade, depthCueShade, nullptr, nullptr, LC_F(depthCueUpdate),
                        nullptr, nullptr, nullptr, nullptr};
    return define(s);
}

RtStatus RiShaderDefineForegroundFog(void) {
    static RtShaderVersionHeader identity;
    static const Arg args[] = {
        own(KIND_USER, RI_TYPE_FLOAT, "distance", real(1000), 22, atLeast(0)),
        colourArg("fog colour", 1, 1, 1, 23),
        own(KIND_USER, RI_TYPE_FLOAT, "max density", real(1), 24, between(0, 1)),
        own(KIND_USER, RI_TYPE_BOOLEAN, "ignore background", integer(RI_TYPE_BOOLEAN, 1), 25),
    };
    static const Arg uniforms[] = {
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_FLOAT, "Unnamed", 0),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_FLOAT, "Unnamed", 1),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_FLOAT, "Unnamed", 2),
    };
    Shader s = foregroundShader(&identity, "fog", DISTANCE_FLAGS);
    s.args = args;
    s.argCount = 4;
    s.uniforms = uniforms;
    s.uniformCount = 3;
    s.globals = DISTANCE_GLOBALS;
    s.globalCount = 2;
    s.entries = Entries{fogShade, fogShade, nullptr, nullptr, LC_F(fogUpdate),
                        nullptr, nullptr, nullptr, nullptr};
    return define(s);
}

RtStatus RiShaderDefineForegroundSnow(void) {
    static RtShaderVersionHeader identity;
    static const Arg args[] = {
        own(KIND_USER, RI_TYPE_FLOAT, "near scale", real(0.1), 22, atLeast(0)),
        own(KIND_USER, RI_TYPE_FLOAT, "far scale", real(0.02), 23, atLeast(0)),
        own(KIND_USER, RI_TYPE_FLOAT, "flake size", real(0.4), 24, atLeast(0), between(0, 10)),
        own(KIND_USER, RI_TYPE_FLOAT, "flake density", real(0.4), 25, between(0, 1)),
        own(KIND_USER, RI_TYPE_FLOAT, "noise amplitude", real(0.2), 26, between(0, 1)),
        own(KIND_USER, RI_TYPE_FLOAT, "noise scale", real(0.03), 27, atLeast(0), between(0, 5)),
        colourArg("flake colour", 1, 1, 1, 28),
        own(KIND_USER, RI_TYPE_INT32, "random seed", integer(RI_TYPE_INT32, 0), 29, unbounded(), none(), V60),
        own(KIND_USER, RI_TYPE_INT32, "random seed", integer(RI_TYPE_INT32, 0), 30),
    };
    // Joins the current seed, row 7, with its older form in row 8; S_SEED reads row 7.
    static const History histories[] = {{2, {7, 8}}};
    static const Arg uniforms[] = {
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_FLOAT, "Unnamed", 0),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_FLOAT, "Unnamed", 1),
        built(RiShaderPrivatePointer2Create),
    };
    static const char *const globals[] = {"Co", "xi", "yi"};
    Shader s = foregroundShader(&identity, "snow", SNOW_FLAGS);
    s.args = args;
    s.argCount = 9;
    s.histories = histories;
    s.historyCount = 1;
    s.uniforms = uniforms;
    s.uniformCount = 3;
    s.globals = globals;
    s.globalCount = 3;
    // Initialise and free have to be set together, since they raise and lower the shared instance
    // count.
    s.entries = Entries{snowShade, snowShade, nullptr, nullptr, LC_F(snowUpdate),
                        nullptr, nullptr, LC_F(snowInitialise), LC_F(snowFree)};
    return define(s);
}

} // extern "C"
