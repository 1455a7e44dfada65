// sl_texspace_projective.cpp - the projective texture spaces (class
// 0x50005): "spherical" (longitude and latitude about a centre and an axis),
// "cylindrical" (angle about an axis and distance along it), "auto axis"
// (the axis plane facing the normal, on the world position), "local auto
// axis" (the same in the primitive's own space) and "arbitrary plane" (a
// plane through an origin with a normal and an up vector).
#include <cmath>
#include <initializer_list>

#include "quarn/rigeom.h"
#include "quarn/rishslte.h"
#include "quarn/rixform.h"
#include "rishslte/sltexspace.h"

namespace {

using namespace sl;

// Casting to the generic RtFunc drops the signature check, so an update function passed through
// here must be matched to its slot by hand.
#define F(f) ((RtFunc)(f))

constexpr double PI = 3.14159265358979323846;
constexpr RtVersion VERSION_HISTORY_ARGS = 0x07020300u; // the newest forms of "centre point" and "origin"
constexpr RtVersion VERSION_71 = 0x07010300u;
constexpr RtVersion VERSION_70 = 0x07000300u;
constexpr RtBitfield KIND_USER_NEWER = 0x81; // a user argument that supersedes an older form
// Serves as a length, an angle in radians and a ratio alike: vectors shorter than this count as
// having no direction, and divisors taken from distances are kept at or above it.
constexpr double TINY = 0.001;
constexpr double MIN_SCALE = 1e-6;
constexpr RtPrimFlag PRIM_SCALED_TEXTURES = 0x20000000u;

const RtBitfield PLAIN_FLAGS[8] = {3, 0, 4, 0x440023, 0, 0, 0, 0};
const RtBitfield AUTO_AXIS_FLAGS[8] = {3, 0, 4, 0x440023, 0, 1, 0, 0};

const char *const POSITION_GLOBALS[] = {"P", "s", "t", "dPds", "dPdt", "ds", "dt"};
const char *const AUTO_AXIS_GLOBALS[] = {"Pw", "N", "s", "t", "dPds", "dPdt", "ds", "dt"};
const char *const LOCAL_AUTO_AXIS_GLOBALS[] = {"P", "N", "s", "t", "dPds", "dPdt", "ds", "dt"};

// ---- Vectors ----

struct V3 {
    double x, y, z;
};

V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(double k, V3 a) { return {k * a.x, k * a.y, k * a.z}; }
double dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double length(V3 a) { return std::sqrt(dot(a, a)); }
// A zero vector stays as it is rather than turning into NaNs.
V3 normalize(V3 a) {
    // The division is skipped only for a length of exactly zero, so callers that care about very
    // short vectors compare the length with TINY first and pick a fallback direction.
    const double l = length(a);
    return l > 0 ? (1 / l) * a : a;
}
// The fallback direction perpendicular to a unit vector.
V3 perp(V3 a) {
    // Turns the vector a quarter turn in the xy plane, or in the xz plane when x and y are both
    // tiny: (1, 0, 0) gives (0, 1, 0) and (0, 0, 1) gives (-1, 0, 0). The result need not have
    // unit length, as (0.6, 0, 0.8) gives (0, 0.6, 0), so callers normalise it.
    if (std::fabs(a.x) >= TINY || std::fabs(a.y) >= TINY) return {-a.y, a.x, 0};
    return {-a.z, 0, a.x};
}

// Reads three doubles without looking at the type tag, so points and vectors are handled alike; a
// null slot reads as the zero vector.
V3 fromData(const RtData *d) { return d ? V3{d->u.dv[0], d->u.dv[1], d->u.dv[2]} : V3{0, 0, 0}; }
V3 fromGlobal(const RtDouble *v) { return v ? V3{v[0], v[1], v[2]} : V3{0, 0, 0}; }
V3 argVector(RtShaderArgBlock *b, RtNat32 position) { return fromData(parameter(b, position)); }
V3 uniformVector(RtShaderArgBlock *b, RtNat32 position) { return fromData(uniformValue(b, position)); }

void storeVector(RtData *slot, RtType type, V3 v) {
    if (!slot) return;
    slot->type = type;
    slot->u.dv[0] = v.x;
    slot->u.dv[1] = v.y;
    slot->u.dv[2] = v.z;
}

void toGlobal(RtDouble *to, V3 v) {
    const double values[3] = {v.x, v.y, v.z};
    setVector(to, values);
}

// The angle whose cosine is c, with c limited to -1..1 (at or beyond 1:
// `atOne`).
double angleOf(double c, double atOne) {
    // Rounding can push the dot product of two unit vectors just past 1 or -1, where acos would
    // give NaN, so both ends are answered without calling it. A NaN cosine fails both tests and
    // comes out as PI.
    if (c >= 1) return atOne;
    if (c > -1) return std::acos(c);
    return PI;
}

// A scale turned into a full turn (or half turn) factor and its
// reciprocal; scales below 1e-6 count as 1e-6.
void turnScale(RtShaderArgBlock *b, double scale, bool tooSmall, double turn, RtNat32 u, RtNat32 reciprocal) {
    // With a scale of 0.5 and a turn of 2π the factor is 3.1416 and the reciprocal 0.3183, so a
    // whole turn of 6.2832 maps to 2: the pattern repeats twice. The caller decides what counts as
    // too small, and the replacement is positive, so 1 / factor stays finite.
    const double factor = tooSmall ? turn * MIN_SCALE : turn * scale;
    setReal(uniformValue(b, u), factor);
    setReal(uniformValue(b, reciprocal), 1 / factor);
}

// ---- "spherical" ----
// Arguments: 0 latitude scale, 1 longitude scale, 2 centre point, 3 origin,
// 4 axis direction. Uniforms: 0 2π·latitude scale, 1 its reciprocal, 2
// π·longitude scale, 3 its reciprocal, 4 pole axis A', 5 reference R, 6
// side B.

void sphericalUpdate(RtShaderArgBlock *b) {
    // Everything that depends on the arguments alone is worked out here and kept in the uniforms,
    // so sphericalShade has only per-point work left. It must run again after an argument changes.
    // Despite their names, the latitude scale drives s, the angle around the pole, and the
    // longitude scale drives t, the angle from pole to pole.
    const double a = realAt(b, 0), lon = realAt(b, 1);
    // Written as a negated >= so that negative scales and NaN count as too small as well; the
    // cylindrical mapping compares the absolute value instead and so keeps negative scales.
    turnScale(b, a, !(a >= MIN_SCALE), 2 * PI, 0, 1);
    turnScale(b, lon, !(lon >= MIN_SCALE), PI, 2, 3);
    const V3 axis = argVector(b, 4);
    const V3 A = length(axis) >= TINY ? normalize(axis) : V3{0, 0, 1};
    // R points from the centre to the origin and fixes where s starts. With both points in the
    // same place there is no such direction, and any perpendicular to the axis will do.
    V3 R = argVector(b, 3) - argVector(b, 2);
    if (length(R) < TINY) R = perp(A);
    R = normalize(R);
    V3 B = cross(A, R);
    // A and R are parallel when the origin lies on the axis through the centre; the cross product
    // then vanishes and a perpendicular of A takes its place.
    if (length(B) < TINY) B = perp(A);
    B = normalize(B);
    // The pole is rebuilt from R and B so that the three are mutually perpendicular even if the
    // origin is off the equator. With axis (0, 0, 1) and R along (1, 0, 1), B is (0, 1, 0) and the
    // pole tilts to (-0.707, 0, 0.707), which puts R on the equator.
    const V3 pole = normalize(cross(R, B));
    storeVector(uniformValue(b, 4), RI_TYPE_VECTOR, pole);
    storeVector(uniformValue(b, 5), RI_TYPE_VECTOR, R);
    storeVector(uniformValue(b, 6), RI_TYPE_VECTOR, B);
}

RtStatus sphericalShade(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) {
    if (!g || !g->P) return 0;
    // These three come from sphericalUpdate, while the centre is read straight from argument 2.
    const V3 pole = uniformVector(b, 4), R = uniformVector(b, 5), B = uniformVector(b, 6);
    const V3 D = fromGlobal(g->P) - argVector(b, 2);
    const double h = dot(D, pole);
    // Removing the part along the pole leaves the offset in the equatorial plane, whose direction
    // gives the longitude and whose length is the radius of the circle of latitude.
    const V3 Q = D - h * pole;
    const double l = length(Q), m = std::fmax(l, TINY);
    const double w = angleOf(dot((1 / m) * Q, R), 0);
    // acos covers only half a turn, so the side of B picks the half. With default arguments (0, 1,
    // 0) gives a quarter turn and s = 0.25, while (0, -1, 0) gives s = 0.75. A point with no part
    // along B takes the second branch, so one straight along R gets the full turn, s = 1, rather
    // than 0.
    g->s = (dot(D, B) > 0 ? w : 2 * PI - w) * realUniform(b, 1);
    const double dl = length(D);
    // Measured from the end opposite the pole: by default t is close to 0 there, -0.5 on the
    // equator and -1 at the pole. The first test keeps a point at the centre from dividing by
    // zero.
    const double polar = dl < TINY ? TINY : angleOf(-(h / dl), TINY);
    g->t = -(polar * realUniform(b, 3));
    if (l >= TINY) {
        // One unit of s spans the circumference 2π·l times its scale, and one unit of t half the
        // great circle, π·dl, times its own. These are distances, so they grow with the radius.
        g->ds = l * realUniform(b, 0);
        g->dt = dl * realUniform(b, 2);
        const V3 dPds = normalize(cross(pole, D));
        toGlobal(g->dPds, dPds);
        toGlobal(g->dPdt, normalize(cross(dPds, D)));
    } else {
        // On the pole axis the cross products have no usable direction, so fixed directions and
        // unit sizes stand in.
        g->ds = g->dt = 1;
        toGlobal(g->dPds, B);
        toGlobal(g->dPdt, pole);
    }
    return 0;
}

// ---- "cylindrical" ----
// Arguments: 0 scale around axis, 1 scale along axis, 2 centre point, 3 axis
// direction, 4 origin. Uniforms: 0 2π·scale around, 1 its reciprocal, 2
// scale along, 3 its reciprocal, 4 axis foot F, 5 axis A, 6 reference R, 7
// side B.

void cylindricalUpdate(RtShaderArgBlock *b) {
    const double around = realAt(b, 0), along = realAt(b, 1);
    turnScale(b, around, std::fabs(around) < MIN_SCALE, 2 * PI, 0, 1);
    // Only an exact zero is replaced, and by 1 rather than by the small minimum used for the turn;
    // negative values pass through and reverse t.
    if (along == 0.0) {
        setReal(uniformValue(b, 2), 1);
        setReal(uniformValue(b, 3), 1);
    } else {
        setReal(uniformValue(b, 2), along);
        setReal(uniformValue(b, 3), 1 / along);
    }
    const V3 axis = argVector(b, 3);
    const V3 A = length(axis) >= TINY ? normalize(axis) : V3{0, 0, 1};
    const V3 K = argVector(b, 2), O = argVector(b, 4);
    // The foot is the origin dropped onto the axis line through the centre point, so t is zero at
    // the origin's height. With centre (0, 0, 0), axis z and origin (1, 0, 5) it is (0, 0, 5), and
    // R becomes (1, 0, 0).
    const V3 foot = K + dot(O - K, A) * A;
    V3 R = O - foot;
    // An origin on the axis gives no reference direction, so a perpendicular of the axis marks the
    // start of s.
    if (length(R) < TINY) R = perp(A);
    R = normalize(R);
    storeVector(uniformValue(b, 4), RI_TYPE_POINT, foot);
    storeVector(uniformValue(b, 5), RI_TYPE_VECTOR, A);
    storeVector(uniformValue(b, 6), RI_TYPE_VECTOR, R);
    storeVector(uniformValue(b, 7), RI_TYPE_VECTOR, normalize(cross(A, R)));
}

RtStatus cylindricalShade(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) {
    if (!g || !g->P) return 0;
    const V3 foot = uniformVector(b, 4), A = uniformVector(b, 5), R = uniformVector(b, 6), B = uniformVector(b, 7);
    const V3 P = fromGlobal(g->P);
    const V3 D = P - foot;
    const double h = dot(D, A);
    // What remains after taking away the nearest axis point is the radial offset; its length is
    // the distance from the axis.
    const V3 Q = P - (foot + h * A);
    // The lower limit keeps the division finite on the axis itself. There q is zero, the angle
    // comes out as a quarter turn, and dPds falls back to B.
    const double m = length(Q), m1 = std::fmax(m, TINY);
    const V3 q = (1 / m1) * Q;
    const double E = angleOf(dot(q, R), TINY);
    // B is perpendicular to the axis, so D serves as well as Q for choosing the half turn. A point
    // exactly along R yields 2π - 0.001 and lands just below the end of the s range.
    g->s = (dot(D, B) > 0 ? E : 2 * PI - E) * realUniform(b, 1);
    toGlobal(g->dPds, m >= TINY ? normalize(cross(A, q)) : B);
    g->ds = m1 * realUniform(b, 0);
    // Height and t run in opposite directions, which is why dPdt is the reversed axis. A height of
    // 2 with a scale along the axis of 4 gives t = -0.5, and dt = 4 is the length one unit of t
    // covers.
    g->t = -(h * realUniform(b, 3));
    toGlobal(g->dPdt, -1 * A);
    g->dt = realUniform(b, 2);
    return 0;
}

// ---- "auto axis" and "local auto axis" ----

enum Axis { AXIS_X, AXIS_Y, AXIS_Z };

// The dominant axis of the normal; ties go to z against either other axis
// and to y between x and y.
Axis dominant(V3 n) {
    const double ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    // The strict and non-strict comparisons settle the ties: (1, 1, 0) gives y and (1, 1, 1) gives
    // z. A zero normal fails both tests and also ends at z.
    if (ax > ay && ax > az) return AXIS_X;
    if (ay >= ax && ay > az) return AXIS_Y;
    return AXIS_Z;
}

// The axis plane facing the normal: s, t and their directions at p with
// the reciprocal scale k; answers the axis chosen.
Axis projectOnAxis(RtShadingGlobals *g, V3 p, V3 n, double k) {
    const Axis axis = dominant(n);
    V3 dPds{}, dPdt{};
    // The signs follow the side the normal faces, so that in all six cases dPds x dPdt points
    // against the chosen axis direction; without them opposite faces would show mirrored patterns.
    // With normal (0, 0, 1), p = (2, 3, 0) and k = 0.5, s is 1 and t is -1.5. A sign changed in s
    // or t must also change in its direction vector.
    switch (axis) {
    case AXIS_X:
        g->s = n.x >= 0 ? p.y * k : -(p.y * k);
        g->t = -(p.z * k);
        dPds = {0, n.x >= 0 ? 1.0 : -1.0, 0};
        dPdt = {0, 0, -1};
        break;
    case AXIS_Y:
        g->s = n.y >= 0 ? -(p.x * k) : p.x * k;
        g->t = -(p.z * k);
        dPds = {n.y >= 0 ? -1.0 : 1.0, 0, 0};
        dPdt = {0, 0, -1};
        break;
    case AXIS_Z:
        g->s = p.x * k;
        g->t = n.z >= 0 ? -(p.y * k) : p.y * k;
        dPds = {1, 0, 0};
        dPdt = {0, n.z >= 0 ? -1.0 : 1.0, 0};
        break;
    }
    toGlobal(g->dPds, dPds);
    toGlobal(g->dPdt, dPdt);
    return axis;
}

RtStatus autoAxisShade(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) {
    if (!g || !g->Pw || !g->N) return 0;
    // Uniform 0 multiplies the position and uniform 1 is the size of one texture unit, the same
    // for both directions, as world space needs no correction per axis.
    projectOnAxis(g, fromGlobal(g->Pw), fromGlobal(g->N), realUniform(b, 0));
    g->ds = g->dt = realUniform(b, 1);
    return 0;
}

// Uniforms of "local auto axis": 0 reciprocal scale, 1 scale, 2 the
// primitive whose scale factors 3, 4 and 5 hold.
constexpr RtNat32 U_PRIM = 2, U_SCALE_X = 3;

void localAutoAxisUpdate(RtShaderArgBlock *b) {
    // Clearing the remembered primitive makes the next shade of a primitive with scaled textures
    // fetch its factors again; until then 1 leaves positions and sizes unchanged.
    setPointer(uniformValue(b, U_PRIM), nullptr);
    for (RtNat32 i = 0; i < 3; ++i) setReal(uniformValue(b, U_SCALE_X + i), 1);
    RiTextureSpaceScaleUpdate(b);
}

RtStatus localAutoAxisShade(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) {
    if (!g || !g->P || !g->N) return 0;
    // The primitive comes from the renderer's current globals, not from g. Without one, or without
    // a transform, P and N are used as they arrive.
    const RtShadingGlobals *current = RiShaderGetGlobals();
    RtPrim *prim = current ? current->prim : nullptr;
    RtTransform *T = prim ? RiPrimitiveGetTransform(prim) : nullptr;
    V3 p = fromGlobal(g->P), n = fromGlobal(g->N);
    if (T) {
        if (RiPrimitiveGetFlags(prim) & PRIM_SCALED_TEXTURES) {
            // Decomposing a transform for every point would be wasteful, so the factors stay in
            // the argument block beside the primitive they belong to. There is room for one: a
            // different primitive overwrites them. The comparison sees only the pointer, so for
            // the same primitive it is an update that renews them.
            if (pointerAt(uniformValue(b, U_PRIM)) != prim) {
                // A transform that cannot be decomposed keeps scale factors
                // of 1, as after an update.
                RtDouble parts[16] = {};
                const bool decomposed = RiTransformGetComponents(T, parts) == 0;
                for (RtNat32 i = 0; i < 3; ++i) setReal(uniformValue(b, U_SCALE_X + i), decomposed ? parts[i] : 1);
                setPointer(uniformValue(b, U_PRIM), prim);
            }
            RtDoublePoint local = {0, 0, 0};
            RiTransformInverseDoublePoint(local, g->P, T);
            // Multiplying by the scale factors keeps the pattern at its own size on a stretched
            // object: a local 0.5 on an axis scaled by 4 becomes 2.
            p = {local[0] * realUniform(b, U_SCALE_X), local[1] * realUniform(b, U_SCALE_X + 1),
                 local[2] * realUniform(b, U_SCALE_X + 2)};
        }
        RtDoubleVector normal = {0, 0, 0};
        RiTransformInverseDoubleNormal(normal, g->P, g->N, T);
        n = {normal[0], normal[1], normal[2]};
    }
    const double scale = realUniform(b, 1);
    // Read only after the block above, which may just have replaced them.
    const double sx = realUniform(b, U_SCALE_X), sy = realUniform(b, U_SCALE_X + 1),
                 sz = realUniform(b, U_SCALE_X + 2);
    // Sizes are wanted in local units, so each is divided by the factor of the axis that s or t
    // follows: y and z for the x plane, x and z for the y plane, x and y for the z plane. A scale
    // of 2 with a factor of 4 gives 0.5.
    switch (projectOnAxis(g, p, n, realUniform(b, 0))) {
    case AXIS_X: g->ds = scale / sy, g->dt = scale / sz; break;
    case AXIS_Y: g->ds = scale / sx, g->dt = scale / sz; break;
    case AXIS_Z: g->ds = scale / sx, g->dt = scale / sy; break;
    }
    return 0;
}

// ---- "arbitrary plane" ----
// Arguments: 0 scale, 1 aspect ratio, 2 origin, 3 normal vector, 4 up.
// Uniforms: 0 s direction, 1 t direction, 2 s factor, 3 t factor, 4 ds, 5
// dt.

void arbitraryPlaneUpdate(RtShaderArgBlock *b) {
    const double scale = realAt(b, 0), aspectArg = realAt(b, 1);
    // The aspect ratio ends up in a divisor, so values close to zero count as 1; larger negative
    // ones keep their sign.
    const double a = std::fabs(aspectArg) < TINY ? 1 : aspectArg;
    // A zero scale sets both factors and both sizes to 1, and the aspect ratio is then ignored.
    // Otherwise scale 2 and aspect 0.5 give factors 0.5 and 1 and sizes 2 and 1.
    if (scale == 0.0) {
        for (RtNat32 u : {2u, 3u, 4u, 5u}) setReal(uniformValue(b, u), 1);
    } else {
        setReal(uniformValue(b, 2), 1 / scale);
        setReal(uniformValue(b, 3), 1 / (a * scale));
        setReal(uniformValue(b, 4), scale);
        setReal(uniformValue(b, 5), a * scale);
    }
    const V3 normal = argVector(b, 3);
    const V3 n = length(normal) < TINY ? V3{0, 0, 1} : normal;
    // Up x normal points along the plane: up (0, 1, 0) and normal (0, 0, 1) give (1, 0, 0) for s,
    // and the second cross product gives (0, -1, 0), so t runs against the up vector.
    V3 sDir = cross(argVector(b, 4), n);
    // An up vector that is zero or parallel to the normal leaves no direction, so one
    // perpendicular to the normal is built as in perp.
    if (length(sDir) < TINY) {
        if (std::fabs(normal.x) >= TINY || std::fabs(normal.y) >= TINY) sDir = {-n.y, n.x, 0};
        else sDir = {-n.z, 0, n.x};
    }
    sDir = normalize(sDir);
    storeVector(uniformValue(b, 0), RI_TYPE_VECTOR, sDir);
    storeVector(uniformValue(b, 1), RI_TYPE_VECTOR, normalize(cross(sDir, n)));
}

RtStatus arbitraryPlaneShade(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) {
    if (!g || !g->P) return 0;
    const V3 D = fromGlobal(g->P) - argVector(b, 2);
    const V3 sDir = uniformVector(b, 0), tDir = uniformVector(b, 1);
    // Both directions lie in the plane, so the height above it drops out. With origin (1, 1, 0),
    // scale 2, aspect 0.5 and the default vectors, the point (3, 0, 5) gives s = 1 and t = 1.
    g->s = dot(D, sDir) * realUniform(b, 2);
    g->t = dot(D, tDir) * realUniform(b, 3);
    toGlobal(g->dPds, sDir);
    toGlobal(g->dPdt, tDir);
    g->ds = realUniform(b, 4);
    g->dt = realUniform(b, 5);
    return 0;
}

// ---- Tables ----

Arg scaleArg(const char *name, RtNat32 id, RtVersion version = VERSION_LIBRARY) {
    // The range starts at zero itself, so the update functions have to cope with a scale of 0.
    return own(KIND_USER, RI_TYPE_FLOAT, name, real(1), id, atLeast(0), none(), version);
}
Arg pointArg(RtBitfield kind, const char *name, RtData def, RtNat32 id, RtVersion version = VERSION_LIBRARY) {
    return own(kind, RI_TYPE_POINT, name, def, id, unbounded(), none(), version);
}
Arg directionArg(const char *name, RtData def, RtNat32 id) {
    return own(KIND_USER, RI_TYPE_VECTOR, name, def, id, unbounded(), between(-1, 1));
}
// The shade and update functions address uniforms by position, and the tables below pass each
// position as the id too, so keep both in step.
Arg privateUniform(RtType type, RtNat32 id) { return uniform(KIND_PRIVATE_UNIFORM, type, "Unnamed", id); }

Shader textureSpace(RtShaderVersionHeader *identity, const char *name) {
    // Starts from the set of globals based on P; the two auto axis definitions replace it
    // afterwards because they also need the normal. The count must match the array.
    Shader s = shaderBase(identity, RI_SHADER_CLASS_TEXTURE_SPACE, name, PLAIN_FLAGS);
    s.globals = POSITION_GLOBALS;
    s.globalCount = 7;
    return s;
}

Entries shadeAndUpdate(ShadeSlot shade, RtFunc update) {
    // The same function fills both shade slots; the slots are positional, with the update in the
    // fifth.
    return Entries{shade, shade, nullptr, nullptr, update, nullptr, nullptr, nullptr, nullptr};
}

// Points the definition at its argument, history and uniform tables.
template <size_t ArgCount, size_t HistoryCount, size_t UniformCount>
void setTables(Shader &s, const Arg (&args)[ArgCount], const History (&histories)[HistoryCount],
               const Arg (&uniforms)[UniformCount]) {
    // Only pointers are stored, so the tables must outlive this call; the definitions keep them
    // static. The counts come from the array types and cannot drift from the tables.
    s.args = args;
    s.argCount = ArgCount;
    s.histories = histories;
    s.historyCount = HistoryCount;
    s.uniforms = uniforms;
    s.uniformCount = UniformCount;
}

} // namespace

extern "C" {

RtStatus RiShaderDefineTextureSpaceSpherical(void) {
    static RtShaderVersionHeader identity;
    // Positions 0 to 4 are the ones sphericalUpdate and sphericalShade read, so the older forms of
    // the two points are appended after them.
    static const Arg args[] = {
        scaleArg("latitude scale", 22),
        scaleArg("longitude scale", 23),
        pointArg(KIND_USER_NEWER, "centre point", point(RI_TYPE_POINT, 0, 0, 0), 24, VERSION_HISTORY_ARGS),
        pointArg(KIND_USER_NEWER, "origin", point(RI_TYPE_POINT, 1, 0, 0), 25, VERSION_HISTORY_ARGS),
        directionArg("axis direction", point(RI_TYPE_VECTOR, 0, 0, 1), 26),
        pointArg(KIND_USER, "origin", point(RI_TYPE_POINT, 1, 0, 0), 28),
        pointArg(KIND_USER, "centre point", point(RI_TYPE_POINT, 0, 0, 0), 27),
    };
    // Each entry gives a count and the argument positions that are forms of one setting, the newer
    // first: 2 and 6 are the centre point, 3 and 5 the origin.
    static const History histories[] = {{2, {2, 6}}, {2, {3, 5}}};
    static const Arg uniforms[] = {
        privateUniform(RI_TYPE_FLOAT, 0),  privateUniform(RI_TYPE_FLOAT, 1),  privateUniform(RI_TYPE_FLOAT, 2),
        privateUniform(RI_TYPE_FLOAT, 3),  privateUniform(RI_TYPE_VECTOR, 4), privateUniform(RI_TYPE_VECTOR, 5),
        privateUniform(RI_TYPE_VECTOR, 6),
    };
    Shader s = textureSpace(&identity, "spherical");
    setTables(s, args, histories, uniforms);
    s.entries = shadeAndUpdate(sphericalShade, F(sphericalUpdate));
    return define(s);
}

RtStatus RiShaderDefineTextureSpaceCylindrical(void) {
    static RtShaderVersionHeader identity;
    static const Arg args[] = {
        scaleArg("scale around axis", 22),
        scaleArg("scale along axis", 23),
        pointArg(KIND_USER_NEWER, "centre point", point(RI_TYPE_POINT, 0, 0, 0), 24, VERSION_HISTORY_ARGS),
        directionArg("axis direction", point(RI_TYPE_VECTOR, 0, 0, 1), 25),
        pointArg(KIND_USER_NEWER, "origin", point(RI_TYPE_POINT, 1, 0, 0), 26, VERSION_HISTORY_ARGS),
        pointArg(KIND_USER, "origin", point(RI_TYPE_POINT, 1, 0, 0), 28),
        pointArg(KIND_USER, "centre point", point(RI_TYPE_POINT, 0, 0, 0), 27),
    };
    // The origin sits at position 4 here, after the axis, so the pairs differ from the spherical
    // ones.
    static const History histories[] = {{2, {2, 6}}, {2, {4, 5}}};
    static const Arg uniforms[] = {
        privateUniform(RI_TYPE_FLOAT, 0),  privateUniform(RI_TYPE_FLOAT, 1),  privateUniform(RI_TYPE_FLOAT, 2),
        privateUniform(RI_TYPE_FLOAT, 3),  privateUniform(RI_TYPE_POINT, 4),  privateUniform(RI_TYPE_VECTOR, 5),
        privateUniform(RI_TYPE_VECTOR, 6), privateUniform(RI_TYPE_VECTOR, 7),
    };
    Shader s = textureSpace(&identity, "cylindrical");
    setTables(s, args, histories, uniforms);
    s.entries = shadeAndUpdate(cylindricalShade, F(cylindricalUpdate));
    return define(s);
}

RtStatus RiShaderDefineTextureSpaceAutoAxis(void) {
    static RtShaderVersionHeader identity;
    static const Arg args[] = {
        take(10072, VERSION_71),
        scaleArg("scale", 24),
        take(10001, VERSION_DICTIONARY),
    };
    static const History histories[] = {{3, {0, 2, 1}}};
    static const Arg uniforms[] = {privateUniform(RI_TYPE_FLOAT, 0), privateUniform(RI_TYPE_FLOAT, 1)};
    Shader s = textureSpace(&identity, "auto axis");
    setTables(s, args, histories, uniforms);
    // These replace what textureSpace filled in, so they must come after it: the shade reads Pw
    // and N instead of P.
    s.globals = AUTO_AXIS_GLOBALS;
    s.globalCount = 8;
    s.defaultFlags = AUTO_AXIS_FLAGS;
    s.entries = shadeAndUpdate(autoAxisShade, F(RiTextureSpaceScaleUpdate));
    return define(s);
}

RtStatus RiShaderDefineTextureSpaceLocalAutoAxis(void) {
    static RtShaderVersionHeader identity;
    static const Arg args[] = {scaleArg("scale", 22)};
    static const Arg uniforms[] = {
        privateUniform(RI_TYPE_FLOAT, 0), privateUniform(RI_TYPE_FLOAT, 1), privateUniform(RI_TYPE_GENERICPTR, 2),
        privateUniform(RI_TYPE_FLOAT, 3), privateUniform(RI_TYPE_FLOAT, 4), privateUniform(RI_TYPE_FLOAT, 5),
    };
    Shader s = textureSpace(&identity, "local auto axis");
    // Set by hand because this space has no histories and setTables cannot take an empty array.
    s.args = args;
    s.argCount = 1;
    s.uniforms = uniforms;
    s.uniformCount = 6;
    s.globals = LOCAL_AUTO_AXIS_GLOBALS;
    s.globalCount = 8;
    s.entries = shadeAndUpdate(localAutoAxisShade, F(localAutoAxisUpdate));
    return define(s);
}

RtStatus RiShaderDefineTextureSpaceArbitraryPlane(void) {
    static RtShaderVersionHeader identity;
    static const Arg args[] = {
        scaleArg("scale", 22, VERSION_70),
        scaleArg("aspect ratio", 23),
        pointArg(KIND_USER_NEWER, "origin", point(RI_TYPE_POINT, 0, 0, 0), 24, VERSION_71),
        directionArg("normal vector", point(RI_TYPE_VECTOR, 0, 0, 1), 25),
        take(10003, VERSION_DICTIONARY),
        own(KIND_USER, RI_TYPE_VECTOR, "up vector", point(RI_TYPE_VECTOR, 0, 1, 0), 30, between(-1, 1)),
        pointArg(KIND_USER, "origin", point(RI_TYPE_POINT, 0, 0, 0), 27),
        own(KIND_USER, RI_TYPE_FLOAT, "scale", real(1), 28, between(0, 100000), none(), VERSION_DICTIONARY),
        scaleArg("scale", 29),
    };
    // Positions 0, 7 and 8 are forms of the scale, 2 and 6 of the origin, 4 and 5 of the up
    // vector. Moving an argument means renumbering here and in the update and shade functions.
    static const History histories[] = {{3, {0, 7, 8}}, {2, {2, 6}}, {2, {4, 5}}};
    static const Arg uniforms[] = {
        privateUniform(RI_TYPE_VECTOR, 0), privateUniform(RI_TYPE_VECTOR, 1), privateUniform(RI_TYPE_FLOAT, 2),
        privateUniform(RI_TYPE_FLOAT, 3),  privateUniform(RI_TYPE_FLOAT, 4),  privateUniform(RI_TYPE_FLOAT, 5),
    };
    Shader s = textureSpace(&identity, "arbitrary plane");
    setTables(s, args, histories, uniforms);
    s.entries = shadeAndUpdate(arbitraryPlaneShade, F(arbitraryPlaneUpdate));
    return define(s);
}

} // extern "C"
