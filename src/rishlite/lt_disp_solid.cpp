// lt_disp_solid.cpp - the solid displacement shaders: "rough" (fractal
// noise bumps) and "casting" (the sand-cast look: fine fractal roughness
// plus scattered dents where a coarser noise passes a threshold). Both bend
// the shading normal by finite differences of a height field over the
// shading point.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "quarn/rigeom.h"
#include "quarn/rimemman.h"
#include "quarn/rinoise.h"
#include "quarn/ritexmisc.h"
#include "rishlite/lt_common.h"
#include "rishlite/lt_displacement.h"

namespace lt {

// Gives each shader instance its own record, held in uniform 1. A failed allocation stores null
// there, which the shade and update functions test before they use the record. The zero fill
// matters for a rough or casting record read before its first update: 0 octaves and a 0 amplitude
// give a flat height.
void displacementRecordAllocate(RtShaderArgBlock *b, RtNat32 bytes) {
    void *record = RiAllocate(bytes);
    if (record) std::memset(record, 0, bytes);
    setPointer(sl::uniformValue(b, 1), record);
}

// The uniform is cleared after the release, so a later reader finds null and not a freed pointer.
void displacementRecordFree(RtShaderArgBlock *b) {
    RtData *u = sl::uniformValue(b, 1);
    RiDeallocate(pointerAt(u));
    setPointer(u, nullptr);
}

} // namespace lt

namespace {

using namespace sl;
using namespace lt;

const RtBitfield SOLID_FLAGS[8] = {3, 0, 4, 0x440023, 0, 0, 0, 0};
constexpr RtBitfield GPU_N_AND_P = 0x6;

// Values castingUpdate derives from the arguments once, so that castingHeight, which runs for
// every height sample, needs no division. The slope depends on the capped threshold, so the two
// have to be changed together.
struct CastingRecord {
    RtInt32 octaves;
    RtDouble amplitude;
    RtDouble inverseDentScale;
    RtDouble threshold;
    RtDouble slope;
};

enum { R_SCALE = 0, R_AMPLITUDE, R_DETAIL, R_SHARPNESS };
// These constants are positions in the args table of the definition below, so reordering that
// table means changing them too. Position 0 is the entry taken by id 10001; the last entry,
// "scale", has no constant and is not read here.
enum { C_SCALE = 0, C_AMPLITUDE, C_DENT_AMPLITUDE, C_DENT_SCALE, C_THRESHOLD, C_DETAIL };
// U_RECORD has to stay 1, because the shared record functions above use uniform 1 directly.
enum { U_FREQUENCY = 0, U_RECORD = 1, U_PARAMS = 2 };

// The sum over the octaves of |0.5 - noise(2^i v)| 0.5^i.
double fractalSum(const RtDouble v[3], RtInt32 octaves) {
    // Each octave doubles the frequency and halves the weight: 3 octaves sample at 1, 2 and 4
    // times v with weights 1, 0.5 and 0.25. A count of 0 or less skips the loop and gives 0.
    double sum = 0, frequency = 1, weight = 1;
    for (RtInt32 i = 0; i < octaves; ++i) {
        const double p[3] = {v[0] * frequency, v[1] * frequency, v[2] * frequency};
        sum += std::fabs(0.5 - RiNoise3(p)) * weight;
        frequency *= 2;
        weight *= 0.5;
    }
    return sum;
}

// Raises the fractal sum to the sharpness, with an exponent of at least 1, so a sharpness of 0
// acts as 1. For amplitude 0.1, sharpness 2 and a sum of 0.5 the height is 0.5 * 0.25 = 0.125.
double roughHeight(const RtDouble v[3], void *data) {
    const auto *r = static_cast<const RoughRecord *>(data);
    return r->amplitude5 * std::pow(fractalSum(v, r->octaves), std::max(r->sharpness, 1));
}

double castingHeight(const RtDouble v[3], void *data) {
    const auto *r = static_cast<const CastingRecord *>(data);
    double h = fractalSum(v, r->octaves) * r->amplitude;
    // The offsets move the dent noise to another part of the noise field. Without them, equal
    // scales would make it sample the same point as the first octave, and the dents would follow
    // the fine roughness.
    const double q[3] = {v[0] * r->inverseDentScale + 100, v[1] * r->inverseDentScale + 200,
                         v[2] * r->inverseDentScale + 300};
    const double d = RiNoise3(q);
    // The dent starts from 0 at the threshold, so the height has no step there. With threshold 0.8
    // and dent amplitude 0.5 the slope is 2.5: noise 0.9 adds 0.25, and noise 1 would add the full
    // 0.5.
    if (d > r->threshold) h += (d - r->threshold) * r->slope;
    return h;
}

// Scales the shading point into noise space and passes the height function on with the record as
// its data pointer. The scaled point is a local copy, so g->P keeps its value for other users.
// When the record, P or N is missing, the normal stays as it was.
void solidShade(RtShadingGlobals *g, RtShaderArgBlock *b, RtHeightFunction3D h) {
    void *record = pointerAt(uniformValue(b, U_RECORD));
    if (!g || !record || !g->P || !g->N) return;
    const double f = privateReal(b, U_FREQUENCY);
    const double v[3] = {g->P[0] * f, g->P[1] * f, g->P[2] * f};
    RiCalculateNormal3D(g->N, v, h, record);
}

RtStatus roughShade(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) { solidShade(g, b, roughHeight); return 0; }
RtStatus castingShade(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) {
    solidShade(g, b, castingHeight);
    return 0;
}

// Besides the record, rough sets flag word 7 for its GPU body; casting defines no GPU body and
// leaves the word alone.
void roughStart(RtShaderArgBlock *b) {
    displacementRecordAllocate(b, sizeof(RoughRecord));
    setFlagWord(b, 7, GPU_N_AND_P);
}
void castingStart(RtShaderArgBlock *b) { displacementRecordAllocate(b, sizeof(CastingRecord)); }

// The largest coordinate magnitude of the scene bounds, at least 0.0001; 1
// without bounds. All three axes count: the cap keeps every noise argument
// within the scene below 1e10.
double sceneExtent() {
    double bounds[6] = {0, 0, 0, 0, 0, 0};
    if (RiBoundsGet(bounds) != 0) return 1;
    // Starting above 0 keeps 1e10 / m in roughUpdate finite even when the bounds are all 0.
    double m = 0.0001;
    for (double v : bounds) m = std::max(m, std::fabs(v));
    return m;
}

void roughUpdate(RtShaderArgBlock *b) {
    auto *r = static_cast<RoughRecord *>(pointerAt(uniformValue(b, U_RECORD)));
    if (!r) return;
    const double m = sceneExtent();
    const double scale = realAt(b, R_SCALE);
    // Scale 1 gives frequency 10. The fallback of 100000 equals 10 / 0.0001, so the frequency does
    // not jump where the limit takes over.
    double frequency = std::fabs(scale) < 0.0001 ? 100000 : 10 / scale;
    // For an extent of 1e6 and a frequency of 100000 the product is 1e11, so the frequency drops
    // to 1e4.
    if (m * frequency > 1e10) frequency = 1e10 / m;
    setReal(uniformValue(b, U_FREQUENCY), frequency);
    r->octaves = std::min(intAt(b, R_DETAIL), MAX_OCTAVES);
    r->sharpness = intAt(b, R_SHARPNESS);
    r->amplitude5 = 5 * realAt(b, R_AMPLITUDE);
    // The same settings for the GPU body, which reads them as Params[0] to Params[2]. A sharpness
    // of 0 is sent as 1 here because the GPU text applies no lower limit of its own.
    if (RtData *p = uniformValue(b, U_PARAMS)) {
        p->type = RI_TYPE_COLOUR;
        p->u.dv[0] = frequency;
        p->u.dv[1] = r->amplitude5;
        p->u.dv[2] = r->sharpness == 0 ? 1.0 : (double)r->sharpness;
    }
}

void castingUpdate(RtShaderArgBlock *b) {
    auto *r = static_cast<CastingRecord *>(pointerAt(uniformValue(b, U_RECORD)));
    if (!r) return;
    // Unlike rough, casting uses the plain reciprocal: scale 2 gives 0.5, and a scale below 0.0001
    // gives 10000.
    setReal(uniformValue(b, U_FREQUENCY), inverseOr(realAt(b, C_SCALE), 0.0001, 10000));
    r->octaves = std::min(intAt(b, C_DETAIL), MAX_OCTAVES);
    r->amplitude = realAt(b, C_AMPLITUDE);
    r->inverseDentScale = inverseOr(realAt(b, C_DENT_SCALE), 0.0001, 10000);
    // The cap keeps 1 - threshold at 0.000001 or more, so the division for the slope stays finite
    // when the user picks a threshold of 1.
    r->threshold = std::min(realAt(b, C_THRESHOLD), 0.999999);
    r->slope = realAt(b, C_DENT_AMPLITUDE) / (1 - r->threshold);
}

// Builds two steps of length 0.01 at right angles to N, takes the height at the point and after
// each step, and crosses the two displaced tangents. The factor 100 undoes the step length. When N
// lies close to the z axis, the second choice of duvec would have almost no length to normalize,
// so the first one is used. Only one noise octave is evaluated, so the detail setting has no
// effect here.
const char ROUGH_GPU[] =
    "   float3 sample_point = Params[0] * P;\n"
    "   float3 duvec, dvvec, f, dfdu, dfdv;\n"
    "   if (abs(N.x) < 0.001 && abs(N.y) < 0.001) duvec = float3(-N.z, 0.0, N.x);\n"
    "   else duvec = float3(-N.y, N.x, 0.0);\n"
    "   duvec = 0.01 * normalize(duvec);\n"
    "   dvvec = cross(N, duvec);\n"
    "   float magnitude = abs(smd_noise3( sample_point ) - 0.5);\n"
    "   float f_of = Params[1] * pow( magnitude, Params[2] ) ;\n"
    "   f.x = f_of;\n"
    "   magnitude = abs(smd_noise3( sample_point + duvec ) - 0.5);\n"
    "   f.y = Params[1] * pow( magnitude, Params[2] ) ;\n"
    "   magnitude = abs(smd_noise3( sample_point + dvvec ) - 0.5);\n"
    "   f.z = Params[1] * pow( magnitude, Params[2] ) ;\n"
    "   dfdu = (N * (f.y - f.x) + duvec) * 100.0;\n"
    "   dfdv = (N * (f.z - f.x) + dvvec) * 100.0;\n"
    "   N = normalize(cross(dfdu, dfdv));";

Arg userFloat(const char *name, double def, RtNat32 id, Constraint hard, Constraint soft = none()) {
    return own(KIND_USER, RI_TYPE_FLOAT, name, real(def), id, hard, soft);
}
Arg userInt(const char *name, RtInt32 def, RtNat32 id, Constraint hard, Constraint soft = none()) {
    return own(KIND_USER, RI_TYPE_INT32, name, integer(RI_TYPE_INT32, (RtNat32)def), id, hard, soft);
}

Shader solid(RtShaderVersionHeader *identity, const char *name) {
    // Static, because the returned Shader still refers to this array after the function has ended.
    static const char *const globals[] = {"P", "N"};
    Shader s = shaderBase(identity, RI_SHADER_CLASS_DISPLACEMENT, name, SOLID_FLAGS);
    s.globals = globals;
    s.globalCount = 2;
    return s;
}

} // namespace

extern "C" {

RtStatus RiShaderDefineDisplacementCasting(void) {
    static RtShaderVersionHeader identity;
    static const Arg args[] = {
        take(10001, V60),
        userFloat("casting amplitude", 0.05, 23, unbounded(), between(-1, 1)),
        userFloat("dented amplitude", 0.5, 24, unbounded(), between(-1, 1)),
        userFloat("dented scale", 1.0, 25, atLeast(0)),
        userFloat("dented threshold", 0.8, 26, between(0, 1), between(0.5, 0.9)),
        userInt("detail", 2, 27, between(1, 16), between(1, 6)),
        userFloat("scale", 1.0, 28, atLeast(0)),
    };
    static const History histories[] = {{2, {0, 6}}};
    static const Arg uniforms[] = {
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_FLOAT, "Unnamed", 0),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_GENERICPTR, "Unnamed", 1),
    };
    Shader s = solid(&identity, "casting");
    s.args = args;
    s.argCount = 7;
    s.histories = histories;
    s.historyCount = 1;
    s.uniforms = uniforms;
    s.uniformCount = 2;
    // The height has no filtered form, so one function fills both shading slots.
    s.entries = Entries{castingShade, castingShade, nullptr, nullptr, LT_F(castingUpdate),
                        nullptr, nullptr, LT_F(castingStart), LT_F(displacementRecordFree)};
    return define(s);
}

RtStatus RiShaderDefineDisplacementRough(void) {
    static RtShaderVersionHeader identity;
    static RtShaderGpuExtras extras;
    static const Arg args[] = {
        take(10001, V60),
        userFloat("amplitude", 0.1, 23, unbounded(), between(-10, 10)),
        userInt("detail", 3, 24, between(1, 16)),
        userInt("sharpness", 1, 25, between(1, 10)),
        userFloat("scale", 1.0, 26, atLeast(0)),
    };
    static const History histories[] = {{2, {0, 4}}};
    static const Arg uniforms[] = {
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_FLOAT, "Unnamed", 0),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_GENERICPTR, "Unnamed", 1),
        uniform(KIND_GPU_UNIFORM, RI_TYPE_COLOUR, "Params", 2),
    };
    Shader s = solid(&identity, "rough");
    s.args = args;
    s.argCount = 5;
    s.histories = histories;
    s.historyCount = 1;
    s.uniforms = uniforms;
    s.uniformCount = 3;
    s.entries = Entries{roughShade, roughShade, nullptr, nullptr, LT_F(roughUpdate),
                        nullptr, nullptr, LT_F(roughStart), LT_F(displacementRecordFree)};
    s.gpuBody = ROUGH_GPU;
    const RtStatus st = define(s);
    // The noise library is created only after a successful define; attachGpuExtras then takes it
    // over, or frees it if it cannot be attached.
    if (st == 0)
        attachGpuExtras(RI_SHADER_CLASS_DISPLACEMENT, "rough", &extras, nullptr, RiShaderGpuLibraryNoiseCreate());
    return st;
}

} // extern "C"
