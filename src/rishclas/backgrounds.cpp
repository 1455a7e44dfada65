// backgrounds.cpp - the classic library's backgrounds: "environment" (the
// global environment map in the ray's direction), "two planes" (a plane in
// front of the camera and one behind it, each painted by a background
// shader of its own in screen coordinates) and "ray cube" (a background
// shader chosen by the kind of ray).
//
// "two planes" and "ray cube" run other background shaders, which may be
// of the same kinds; an archive can make such a chain loop back on itself.
// The nesting of backgrounds run from backgrounds is bounded: past the
// bound the background is black.
#include <cmath>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "quarn/rienv.h"
#include "quarn/rishadexec.h"
#include "quarn/rishclas.h"
#include "quarn/riview.h"
#include "rishaddb/shaddbint.h"
#include "rishclas/clshared.h"

using namespace sl;
using namespace cl;

namespace {

// Registers three background shaders and supplies the callbacks that run them. Each define
// function fills a Shader record with static tables and an entry list, then hands it to define().
// Updates prepare values ahead of shading, the prerenders of "two planes" and "ray cube" pass on
// to nested shaders, and the shades write the colour to Cb. "two planes" keeps its view data and
// modes in one locked global, while a per-thread depth counter covers nested runs, prerenders and
// resets alike.
#define F(f) ((RtFunc)(f))

// With the counter starting at 0, sixteen nested calls may be open on a thread; the seventeenth is
// refused. The counter is thread_local, so threads neither race on it nor use up each other's
// depth.
constexpr int NESTING_LIMIT = 16;
thread_local int t_nesting = 0;

// Runs a background shader one level deeper; false (nothing run) past the
// bound.
bool runNested(RtShader *shader) {
    // The refusal comes before the increment, so a refused call leaves the counter balanced.
    // Unlike the two helpers below, this one does not test for null: callers must do so first.
    if (t_nesting >= NESTING_LIMIT) return false;
    ++t_nesting;
    RiShaderExecute(shader);
    --t_nesting;
    return true;
}

// Prerenders and resets of nested shaders follow the same bound.
void prerenderNested(RtShader *shader) {
    if (!shader || t_nesting >= NESTING_LIMIT) return;
    ++t_nesting;
    RiShaderPrerender(shader);
    --t_nesting;
}
void resetNested(RtShader *shader) {
    if (!shader || t_nesting >= NESTING_LIMIT) return;
    ++t_nesting;
    RiShaderReset(shader);
    --t_nesting;
}

// Null when the block has no such argument or its pointer is unset, so every result needs a null
// test before use.
RtShader *shaderAt(RtShaderArgBlock *b, RtNat32 i) { return static_cast<RtShader *>(pointerAt(b, i)); }

void black(double c[3]) { c[0] = c[1] = c[2] = 0; }

// ---- "two planes" ---------------------------------------------------------------

enum { TP_BACK_MODE = 0, TP_FRONT_MODE, TP_BACK, TP_FRONT, TP_DISTANCE, TP_OLD_FRONT, TP_OLD_BACK_MODE,
       TP_OLD_FRONT_MODE, TP_OLD_BACK };
// The numbers are the values held by the enumeration arguments and must match the modes table in
// the define function.
enum Extrapolation { TILE = 0, SMEAR = 1, NONE = 2 };

// The per-render state, shared by every instance: the last prerender of
// any instance sets the view's part, the last update the modes.
struct TwoPlanesState {
    // Starting at 1 rather than 0 keeps the divisions by width and height finite when no
    // resolution has ever been read.
    double width = 1, height = 1;
    RtEnum projection = 0;
    double from[3] = {0, 0, 0};
    double direction[3] = {0, 0, 1};
    double distance = 1;
    double front = 0, back = 0; // Dv . X on the front and back planes
    double offsetS = 0.06, offsetT = 0.06;
    RtInt32 backMode = TILE, frontMode = TILE;
};
TwoPlanesState g_planes;
// Worker threads of a render run the prerender too, while others shade: the
// state changes and is read under this lock (a shade takes a copy).
std::shared_mutex g_planesLock;

double extrapolate(double c, RtInt32 mode) {
    switch (mode) {
    case TILE: {
        double f = c - std::floor(c);
        if (f < 0) f += 1;
        return f;
    }
    case SMEAR: return c < 0 ? 0 : c > 1 ? 1 : c;
    default: return c;
    }
}

// Only the exact words "smear" and "none" are recognised. A missing argument, a non-string, a null
// string or other text becomes TILE.
RtInt32 modeFromText(const RtData *d) {
    const char *text = d && d->type == RI_TYPE_STRING ? d->u.str : nullptr;
    if (text && std::strcmp(text, "smear") == 0) return SMEAR;
    if (text && std::strcmp(text, "none") == 0) return NONE;
    return TILE;
}

// ---- "ray cube" -----------------------------------------------------------------------

enum { RC_PRIMARY = 0, RC_SECONDARY, RC_REFLECTED, RC_REFRACTED };

} // namespace

extern "C" {

// ---- "environment" ---------------------------------------------------------------------

void RiEnvironmentBackgroundUpdate(RtShaderArgBlock *b) {
    if (RtBitfield *w = flagWord(b, 4)) *w = 2;
    const double intensity = realAt(b, 0);
    // The shade reads this uniform, not the argument, so a changed intensity takes effect only
    // after an update. A negative value such as -0.5 is stored as 0, which switches the shader
    // off.
    setUniformReal(b, 0, intensity < 0 ? 0 : intensity);
}

RtStatus RiEnvironmentBackgroundShade(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) {
    if (!g || !b) return RI_ERR_BAD_ARG;
    const double intensity = uniformReal(b, 0);
    // Written as a negated test so that NaN is rejected too. Cb is left as it was, not set to
    // black.
    if (!(intensity > 0)) return 0;
    double c[3] = {0, 0, 0};
    RiEnvironmentSample(c, nullptr, g->E, g->unitI, realAt(b, 1));
    for (int k = 0; k < 3; ++k) g->Cb[k] = intensity * c[k];
    return 0;
}

RtStatus RiShaderDefineBackgroundEnvironment(void) {
    static RtShaderVersionHeader identity;
    static const Arg args[] = {
        withFlags(own(KIND_USER, RI_TYPE_FLOAT, "intensity", real(1), 22, atLeast(0), between(0, 1), V60), 0xA0),
        withFlags(own(KIND_USER, RI_TYPE_FLOAT, "angle", real(0), 24, between(0, 0.0872), between(0, 0.0174)),
                  0x11E2070),
        withFlags(own(KIND_USER, RI_TYPE_FLOAT, "intensity", real(1), 23, between(0, 1)), 0x120),
    };
    // Ties the intensity at index 0 to its older form at index 2. Inserting an argument shifts
    // these indices as well as those used by the update and shade.
    static const History histories[] = {{2, {0, 2}}};
    static const Arg uniforms[] = {uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_FLOAT, "Unnamed", 0, 0x90)};
    // Lists the globals the shade touches. Keep it and globalCount in step with the shade's body.
    static const char *const globals[] = {"Cb", "E", "unitI"};
    static const RtBitfield flags[8] = {3, 0, 4, 0x440023u, 0, 0, 0, 0};
    Shader s{};
    s.identity = &identity;
    s.shaderClass = RI_SHADER_CLASS_BACKGROUND;
    s.name = "environment";
    s.args = args;
    s.argCount = 3;
    s.histories = histories;
    s.historyCount = 1;
    s.uniforms = uniforms;
    s.uniformCount = 1;
    s.globals = globals;
    s.globalCount = 3;
    s.defaultFlags = flags;
    s.entries = Entries{RiEnvironmentBackgroundShade, RiEnvironmentBackgroundShade, nullptr, nullptr,
                        F(RiEnvironmentBackgroundUpdate), nullptr, nullptr, nullptr, nullptr};
    s.shadeSlots = true;
    return define(s);
}

// ---- "two planes" ------------------------------------------------------------------------

RtStatus RiTwoPlanesUpgrade(RtShaderArgBlock *b) {
    if (!b) return RI_ERR_BAD_ARG;
    if (RtData *d = parameter(b, TP_BACK_MODE)) {
        d->type = RI_TYPE_ENUM;
        d->u.n32 = (RtNat32)modeFromText(parameter(b, TP_OLD_BACK_MODE));
    }
    if (RtData *d = parameter(b, TP_FRONT_MODE)) {
        d->type = RI_TYPE_ENUM;
        d->u.n32 = (RtNat32)modeFromText(parameter(b, TP_OLD_FRONT_MODE));
    }
    return 0;
}

void RiTwoPlanesUpdate(RtShaderArgBlock *b) {
    if (RtBitfield *w = flagWord(b, 4)) *w = 18;
    // Nested resets run before the lock is taken. A nested shader may itself be "two planes", and
    // std::shared_mutex is not recursive, so a reset that led back here with the lock held would
    // deadlock.
    resetNested(shaderAt(b, TP_FRONT));
    resetNested(shaderAt(b, TP_BACK));
    std::unique_lock<std::shared_mutex> hold(g_planesLock);
    g_planes.backMode = intAt(b, TP_BACK_MODE);
    g_planes.frontMode = intAt(b, TP_FRONT_MODE);
}

// Works on a private copy of the shared state, so the view queries run without the lock, then
// publishes the result in one step. Whatever a query fails to deliver keeps its previous value.
RtStatus RiTwoPlanesPrerender(RtShaderArgBlock *b) {
    if (!b) return RI_ERR_BAD_ARG;
    TwoPlanesState st;
    {
        std::shared_lock<std::shared_mutex> hold(g_planesLock);
        st = g_planes;
    }
    RtNat32 w = 0, h = 0;
    RtDouble aspect = 1;
    // A zero width or height is ignored because both are divisors for the offsets below.
    if (RiViewGetResolution(nullptr, &w, &h, &aspect) == 0 && w && h) {
        st.width = w;
        st.height = h;
    }
    RtPoint from{}, to{};
    RtVector up{};
    RtEnum projection = 0;
    RtDouble dimension = 0;
    if (RiViewGetPinhole(nullptr, from, to, up, &projection, &dimension) == 0) {
        double d[3] = {to[0] - from[0], to[1] - from[1], to[2] - from[2]};
        const double l = std::sqrt(dot(d, d));
        // When the eye and target coincide there is no direction to normalise, so the earlier
        // direction and eye position are kept together as a matching pair.
        if (l > 0) {
            for (int k = 0; k < 3; ++k) {
                st.direction[k] = d[k] / l;
                st.from[k] = from[k];
            }
        }
        st.projection = projection;
    }
    double nearClip = 0, farClip = 0;
    RiViewGetClipping(nullptr, &nearClip, &farClip);
    const double distance = realAt(b, TP_DISTANCE);
    // The planes are never nearer than the far clip: a distance of 0 with a far clip of 1000 gives
    // 1000, while a distance of 5000 stays.
    st.distance = distance >= farClip ? distance : farClip;
    // Plane constants along the unit view direction. For an eye at (0, 0, 5) looking along (0, 0,
    // -1) with distance 100, base is -5, front 95 and back -105.
    const double base = dot(st.direction, st.from);
    st.front = base + st.distance;
    st.back = base - st.distance;
    st.offsetS = 0.06 / st.width;
    st.offsetT = 0.06 / st.height;
    {
        std::unique_lock<std::shared_mutex> hold(g_planesLock);
        // An update may have changed the modes since the copy was taken, so the current ones are
        // picked up again; otherwise publishing st would undo that update.
        st.backMode = g_planes.backMode;
        st.frontMode = g_planes.frontMode;
        g_planes = st;
    }
    // Runs after the lock is released, since a nested "two planes" needs the same lock for its own
    // prerender.
    prerenderNested(shaderAt(b, TP_FRONT));
    prerenderNested(shaderAt(b, TP_BACK));
    return 0;
}

// Picks a plane from the ray's side, intersects the ray with it, projects the hit point to the
// screen and runs that plane's shader as if shading that screen position. The state is copied so
// that one shade sees a consistent set of values and holds no lock while the nested shader runs.
RtStatus RiTwoPlanesShade(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) {
    if (!g || !b) return RI_ERR_BAD_ARG;
    TwoPlanesState st;
    {
        std::shared_lock<std::shared_mutex> hold(g_planesLock);
        st = g_planes;
    }
    double dir[3] = {g->unitI[0], g->unitI[1], g->unitI[2]};
    const double gdot = dot(st.direction, dir);
    RtShader *shader;
    RtInt32 mode;
    bool mirrored = false;
    double plane;
    if (gdot > 0) {
        shader = shaderAt(b, TP_FRONT), mode = st.frontMode, plane = st.front;
    } else if (gdot == 0) {
        // A ray parallel to the planes never meets them. Tilting it about one degree towards the
        // view direction makes the divisor of t nonzero, and the ray then hits the front plane far
        // away.
        for (int k = 0; k < 3; ++k) dir[k] += 0.017455 * st.direction[k];
        const double l = std::sqrt(dot(dir, dir));
        for (double &x : dir) x /= l;
        shader = shaderAt(b, TP_FRONT), mode = st.backMode, plane = st.front;
    } else {
        shader = shaderAt(b, TP_BACK), mode = st.backMode, plane = st.back, mirrored = true;
    }
    // Returning here, before the push, keeps the environment stack balanced.
    if (!shader) {
        black(g->Cb);
        return 0;
    }
    RiShaderPushEnvironment();
    RtShadingGlobals *e = RiShaderGetGlobals();
    if (!e) e = g;
    // Solves direction . (E + t dir) = plane. With the eye at (0, 0, 5), view direction (0, 0, -1)
    // and front 95, a ray straight ahead gives (95 + 5) / 1 = 100.
    const double t = (plane - dot(st.direction, e->E)) / dot(st.direction, dir);
    RtPoint X = {e->E[0] + t * dir[0], e->E[1] + t * dir[1], e->E[2] + t * dir[2]};
    RtHPoint screen = {0, 0, 0, 1};
    RiViewProjectWorldToScreen(X, screen);
    double s = screen[0] / screen[3], tt = screen[1] / screen[3];
    // On the back plane one axis is flipped, which one depending on the projection: 0.2 becomes
    // 0.8. This precedes the offset and the extrapolation, so both act on the flipped coordinate.
    if (mirrored) {
        if (st.projection == 1) s = 1 - s;
        else tt = 1 - tt;
    }
    s += st.offsetS;
    tt += st.offsetT;
    s = extrapolate(s, mode);
    tt = extrapolate(tt, mode);
    // The nested shader finds its position in these globals. With a width of 640 and s at 0.5 plus
    // the offset, 320.06 truncates to pixel 320. Under NONE the values may lie outside the image.
    e->xi = s;
    e->yi = tt;
    e->xp = (RtInt32)(st.width * s);
    e->yp = (RtInt32)(st.height * tt);
    double cb[3] = {0, 0, 0};
    // The result is copied out before the pop, while the pushed environment is still current. When
    // the nesting bound refuses the run, cb keeps its zeros and the background is black.
    if (runNested(shader)) std::memcpy(cb, e->Cb, sizeof cb);
    RiShaderPopEnvironment();
    std::memcpy(g->Cb, cb, sizeof cb);
    return 0;
}

RtStatus RiShaderDefineBackgroundTwoPlanes(void) {
    static RtShaderVersionHeader identity;
    static const RtNat32 modes[] = {0, 1, 2};
    static const RtNat32 backgroundClass[] = {RI_SHADER_CLASS_BACKGROUND};
    static const Arg args[] = {
        own(KIND_USER, RI_TYPE_ENUM, "back extrapolation", integer(RI_TYPE_ENUM, 0), 22, oneOf(3, modes), none(), V70),
        withFlags(own(KIND_USER, RI_TYPE_ENUM, "front extrapolation", integer(RI_TYPE_ENUM, 0), 23, oneOf(3, modes),
                      none(), V70),
                  0x1E0),
        withFlags(own(KIND_USER, RI_TYPE_SHADER, "back shader", RtData{}, 24, oneOf(1, backgroundClass), none(), V66),
                  0x118DB10),
        withFlags(own(KIND_USER, RI_TYPE_SHADER, "front shader", RtData{}, 25, oneOf(1, backgroundClass), none(), V66),
                  0x118D210),
        withFlags(own(KIND_USER, RI_TYPE_FLOAT, "distance", RtData{}, 26, atLeast(0), atLeast(0)), 0x118ECE0),
        withFlags(own(KIND_USER, RI_TYPE_SHADER, "front shader", RtData{}, 30), 0x118FF50),
        own(KIND_USER, RI_TYPE_STRING, "back extrapolation", text("tile"), 27),
        own(KIND_USER, RI_TYPE_STRING, "front extrapolation", text("tile"), 28),
        withFlags(own(KIND_USER, RI_TYPE_SHADER, "back shader", RtData{}, 29), 0xA0),
    };
    // Each pair joins a current argument to its older form, for example the front shader at 3 to
    // the one at 5. The old entries are not in the same order as the current ones, so check the
    // indices against the table.
    static const History histories[] = {{2, {0, 6}}, {2, {1, 7}}, {2, {2, 8}}, {2, {3, 5}}};
    static const char *const globals[] = {"Cb", "E", "xi", "yi", "xp", "yp", "unitI"};
    static const RtBitfield flags[8] = {3, 0, 4, 0x440023u, 16, 0, 0, 0};
    Shader s{};
    s.identity = &identity;
    s.shaderClass = RI_SHADER_CLASS_BACKGROUND;
    s.name = "two planes";
    s.args = args;
    s.argCount = 9;
    s.histories = histories;
    s.historyCount = 4;
    s.globals = globals;
    s.globalCount = 7;
    s.defaultFlags = flags;
    s.entries = Entries{RiTwoPlanesShade, RiTwoPlanesShade, nullptr, nullptr, F(RiTwoPlanesUpdate),
                        F(RiTwoPlanesPrerender), nullptr, nullptr, nullptr};
    s.shadeSlots = true;
    // Definition must come first, because the upgrade entry is attached to the prototype looked up
    // by class and name. The status returned is that of the definition alone.
    const RtStatus st = define(s);
    // The upgrade of shaders stored before the extrapolations became
    // enumerations.
    if (st == 0)
        if (RtShaderPrototype *p = RiShaderPrototypeFind(RI_SHADER_CLASS_BACKGROUND, "two planes")) {
            RtData upgrade[2] = {};
            upgrade[0].type = RI_TYPE_FUNC;
            upgrade[0].u.func = F(RiTwoPlanesUpgrade);
            upgrade[1].type = RI_TYPE_NAT32;
            upgrade[1].u.n32 = VERSION_LIBRARY;
            shaddbPrototypeSetEntry(p, 16, upgrade);
        }
    return st;
}

// ---- "ray cube" ---------------------------------------------------------------------------

void RiRayCubeUpdate(RtShaderArgBlock *b) {
    if (RtBitfield *w = flagWord(b, 4)) *w |= 2;
    resetNested(shaderAt(b, RC_SECONDARY));
    resetNested(shaderAt(b, RC_PRIMARY));
}

RtStatus RiRayCubePrerender(RtShaderArgBlock *b) {
    if (!b) return RI_ERR_BAD_ARG;
    prerenderNested(shaderAt(b, RC_SECONDARY));
    prerenderNested(shaderAt(b, RC_PRIMARY));
    return 0;
}

// Kinds 0 and 5 take the primary shader and the rest start from the secondary. Kind 1 then prefers
// the reflected shader, and kinds 2 and 3 the refracted one, when set. The primary has no
// fallback: without it, kind 0 is black even if a secondary exists.
RtStatus RiRayCubeShade(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) {
    if (!g || !b) return RI_ERR_BAD_ARG;
    const RtInt32 kind = g->sample_type;
    RtShader *chosen = shaderAt(b, kind == 0 || kind == 5 ? RC_PRIMARY : RC_SECONDARY);
    if (kind == 1) {
        if (RtShader *r = shaderAt(b, RC_REFLECTED)) chosen = r;
    } else if (kind == 2 || kind == 3) {
        if (RtShader *r = shaderAt(b, RC_REFRACTED)) chosen = r;
    }
    // The null test comes first because runNested does not make one. No environment is pushed
    // here, so the chosen shader runs on the globals as they stand.
    if (!chosen || !runNested(chosen)) black(g->Cb);
    return 0;
}

RtStatus RiShaderDefineBackgroundRayCube(void) {
    static RtShaderVersionHeader identity;
    static const RtNat32 backgroundClass[] = {RI_SHADER_CLASS_BACKGROUND};
    // Current arguments accept only background shaders and carry a version; the older forms below
    // have neither the class restriction nor an explicit version.
    auto current = [](const char *name, RtNat32 id, RtEnum flags) {
        return withFlags(own(KIND_USER, RI_TYPE_SHADER, name, RtData{}, id, oneOf(1, backgroundClass), none(), V60),
                         flags);
    };
    auto older = [](const char *name, RtNat32 id, RtEnum flags) {
        return withFlags(own(KIND_USER, RI_TYPE_SHADER, name, RtData{}, id), flags);
    };
    static const Arg args[] = {
        current("primary shader", 22, 0),        current("secondary shader", 23, 0),
        current("reflected shader", 24, 0x110),  current("refracted shader", 25, 0x1100520),
        older("refracted shader", 29, 0),        older("primary shader", 26, 0x3030),
        older("secondary shader", 27, 0),        older("reflected shader", 28, 0),
    };
    // The old forms are stored in a different order from the current ones: refracted pairs 3 with
    // 4, while primary pairs 0 with 5.
    static const History histories[] = {{2, {0, 5}}, {2, {1, 6}}, {2, {2, 7}}, {2, {3, 4}}};
    static const char *const globals[] = {"Cb", "unitI", "sample_type"};
    static const RtBitfield flags[8] = {3, 0, 4, 0x440023u, 16, 0, 0, 0};
    Shader s{};
    s.identity = &identity;
    s.shaderClass = RI_SHADER_CLASS_BACKGROUND;
    s.name = "ray cube";
    s.args = args;
    s.argCount = 8;
    s.histories = histories;
    s.historyCount = 4;
    s.globals = globals;
    s.globalCount = 3;
    s.defaultFlags = flags;
    s.entries = Entries{RiRayCubeShade, RiRayCubeShade, nullptr, nullptr, F(RiRayCubeUpdate),
                        F(RiRayCubePrerender), nullptr, nullptr, nullptr};
    s.shadeSlots = true;
    return define(s);
}

} // extern "C"
