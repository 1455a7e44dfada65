// fog.cpp - the classic library's foregrounds "ground fog" and "fog light".
//
// "ground fog" blends the colour reaching the eye towards a fog colour by
// the transmission of a fog whose density falls off exponentially with the
// height above a ground plane (or is uniform), integrated in closed form
// along the viewing ray.
//
// "fog light" adds the light that scattering point and spot lights send
// into the viewing ray: the closed-form integral of 1 / distance squared
// along the ray, for a spot light only over the stretch of the ray inside
// its cone. All per-light work happens once per render in the prerender;
// the shade walks two short lists.
#include <cmath>
#include <cstring>
#include <new>

#include "quarn/rianiso.h"
#include "quarn/rilight.h"
#include "quarn/rimemman.h"
#include "quarn/rishclas.h"
#include "quarn/risysref.h"
#include "quarn/riview.h"
#include "rishclas/clshared.h"

using namespace sl;
using namespace cl;

namespace {

#define F(f) ((RtFunc)(f))

constexpr double BACKGROUND = 1e20; // "modI" of a ray that hit nothing

// ---- Ground fog ------------------------------------------------------------------

enum { GF_DISTANCE = 0, GF_HEIGHT, GF_COLOUR, GF_POINT, GF_NORMAL, GF_MAX_DENSITY, GF_IGNORE_BACKGROUND };
enum {
    GU_INVERSE_DISTANCE = 0,
    GU_INVERSE_HEIGHT,
    GU_NORMAL,
    GU_PLANE,
    GU_LAYER,
    GU_DISTANCE14,
    GU_LEAST_TRANSMISSION,
    GU_BACKGROUND_LIMIT,
    GU_FLOOR
};

double expFloor(double a, double floor) { return a >= 60 ? floor : std::exp(-a); }

// ---- Fog light -------------------------------------------------------------------

// Every record names the argument block whose prerender made it: a copied
// block shares its source's lists by address and must not free them.
struct PointRecord {
    const RtShaderArgBlock *owner;
    double colour[3];
    double location[3];
    PointRecord *next;
};

struct SpotRecord {
    const RtShaderArgBlock *owner;
    double colour[3];
    double location[3];
    double to[3];
    double axis[3];    // unit, from "to" towards "location"
    double tanHalf;    // tan(cone angle / 2)
    double radius;     // the cone's radius at "to"
    double distance;   // |location - to|
    SpotRecord *next;
};

enum { FL_DENSITY = 0 };
enum { FU_POINTS = 0, FU_SPOTS };

template <class R> R *&listHead(RtShaderArgBlock *b, RtNat32 slot) {
    static R *none = nullptr;
    RtData *d = uniformValue(b, slot);
    if (!d) {
        none = nullptr;
        return none;
    }
    d->type = RI_TYPE_GENERICPTR;
    return reinterpret_cast<R *&>(d->u.ptr);
}

template <class R> void freeList(R *&head, const RtShaderArgBlock *owner) {
    if (head && head->owner != owner) {
        head = nullptr;
        return;
    }
    while (head) {
        R *next = head->next;
        delete head;
        head = next;
    }
}

bool readPoint(RtShader *shader, const char *name, double out[3]) {
    RtData d{};
    if (RiShaderGetArg(shader, name, &d) != 0) return false;
    for (int k = 0; k < 3; ++k) out[k] = d.u.dv[k];
    return true;
}

// The light's colour scaled by its group's colour and intensity when the
// group's arguments can be read.
void lightColour(RtLight *light, double out[3]) {
    for (int k = 0; k < 3; ++k) out[k] = light->colour[k];
    if (!light->group) return;
    RtData intensity{}, colour{};
    if (RiLightGroupGetArg(light->group, 1, &colour) != 0 || RiLightGroupGetArg(light->group, 0, &intensity) != 0)
        return;
    for (int k = 0; k < 3; ++k) out[k] *= colour.u.dv[k] * intensity.u.d;
}

// The integral of 1 / (h^2 + x^2) for x from c + t0 to c + t1: the
// difference of two arc tangents over h, taken as one atan2 so that it
// keeps its precision when h is small beside the ends. A ray along the
// line through the light (h = 0) has the limit 1 / a - 1 / b, unless the
// light itself lies on the stretch: that integral is unbounded and the light
// adds nothing.
double inverseSquare(double c, double h, double t0, double t1) {
    const double a = c + t0, b = c + t1;
    if (h > 0) return std::atan2((b - a) * h, h * h + a * b) / h;
    if (a * b > 0) return 1 / a - 1 / b;
    return 0;
}

// The stretch [t0, t1] of the ray E + s u (s >= 0) inside the spot's lit
// cone; false when there is none.
bool spotStretch(const SpotRecord &r, const double E[3], const double u[3], double &t0, double &t1) {
    double w[3];
    for (int k = 0; k < 3; ++k) w[k] = E[k] - r.to[k];
    const double a0 = dot(w, r.axis), au = dot(u, r.axis);
    double r0[3], ru[3];
    for (int k = 0; k < 3; ++k) {
        r0[k] = w[k] - a0 * r.axis[k];
        ru[k] = u[k] - au * r.axis[k];
    }
    const double q = r.radius - r.tanHalf * a0;
    const double A = dot(ru, ru) - r.tanHalf * r.tanHalf * au * au;
    const double B = 2 * (dot(r0, ru) + q * r.tanHalf * au);
    const double C = dot(r0, r0) - q * q;
    if (A == 0) return false;
    const double disc = B * B - 4 * A * C;
    if (disc < 0) return false;
    const double root = std::sqrt(disc);
    double s[2] = {(-B - root) / (2 * A), (-B + root) / (2 * A)};
    if (s[0] > s[1]) std::swap(s[0], s[1]);
    // Crossings on the back half of the double cone (behind the apex) are
    // not crossings of the lit cone.
    double front[2];
    int n = 0;
    for (double si : s)
        if (a0 + si * au - r.distance < 0) front[n++] = si;
    const bool inside = a0 < r.distance && dot(r0, r0) < q * q;
    if (!inside) {
        if (n == 1 && front[0] > 0) {
            t0 = front[0], t1 = BACKGROUND;
            return true;
        }
        if (n == 2 && front[0] > 0 && front[1] > 0) {
            t0 = front[0], t1 = front[1];
            return true;
        }
        return false;
    }
    if (n == 2 && front[0] < 0) {
        t0 = 0, t1 = front[1];
        return true;
    }
    if (n == 1) {
        t0 = 0;
        t1 = front[0] > 0 ? front[0] : BACKGROUND;
        return front[0] != 0;
    }
    // From inside, a ray whose only crossing is the apex (a ray along the
    // axis) stays inside up to the apex, or for good when it heads away.
    if (n == 0) {
        t0 = 0;
        t1 = au > 0 ? (r.distance - a0) / au : BACKGROUND;
        return t1 > 0;
    }
    return false;
}

} // namespace

extern "C" {

// ---- "ground fog" --------------------------------------------------------------------

void RiGroundFogUpdate(RtShaderArgBlock *b) {
    if (RtBitfield *w = flagWord(b, 4)) *w = 2;
    const double distance = realAt(b, GF_DISTANCE), height = realAt(b, GF_HEIGHT);
    setUniformReal(b, GU_INVERSE_DISTANCE, distance > 0 ? 1 / distance : 1);
    setUniformReal(b, GU_INVERSE_HEIGHT, height > 0 ? 1 / height : 1);
    // A zero ground normal has no direction: the default normal (0, 0, 1)
    // stands in rather than a division by zero.
    const double *normal = vectorAt(b, GF_NORMAL);
    double n[3] = {0, 0, 1};
    const double l = std::sqrt(dot(normal, normal));
    if (l > 0 && std::isfinite(l))
        for (int k = 0; k < 3; ++k) n[k] = normal[k] / l;
    if (RtData *d = uniformValue(b, GU_NORMAL)) {
        d->type = RI_TYPE_VECTOR;
        for (int k = 0; k < 3; ++k) d->u.dv[k] = n[k];
    }
    setUniformReal(b, GU_PLANE, -dot(n, vectorAt(b, GF_POINT)));
    setUniformReal(b, GU_LAYER, 14 * height);
    setUniformReal(b, GU_DISTANCE14, 14 * distance);
    double most = realAt(b, GF_MAX_DENSITY);
    most = most < 0 ? 0 : most > 1 ? 1 : most;
    setUniformReal(b, GU_LEAST_TRANSMISSION, 1 - most);
    double nearClip = 0, farClip = 0;
    double limit = 100000;
    if (RiViewGetClipping(nullptr, &nearClip, &farClip) == 0 && farClip > 100000) limit = farClip;
    setUniformReal(b, GU_BACKGROUND_LIMIT, limit);
    setUniformReal(b, GU_FLOOR, std::exp(-60.0));
}

RtStatus RiGroundFogShade(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) {
    if (!g || !b) return RI_ERR_BAD_ARG;
    const double D = g->modI;
    const double *u = g->unitI, *E = g->E;
    const double H = realAt(b, GF_HEIGHT);
    const double inverseDistance = uniformReal(b, GU_INVERSE_DISTANCE);
    double T;
    if (!(H > 0)) {
        T = std::exp(-D * inverseDistance);
    } else {
        const RtData *nd = uniformValue(b, GU_NORMAL);
        if (!nd) return RI_ERR_BAD_ARG;
        const double *n = nd->u.dv;
        const double d = uniformReal(b, GU_PLANE);
        double h0 = dot(n, E) + d;
        const bool below = h0 <= 0;
        if (below) h0 = 0;
        const double hmax = std::max(2 * h0, 14 * H);
        double k = dot(n, u);
        if (k < 0 && k > -0.000001) k = -0.000001;
        else if (k >= 0 && k < 0.000001) k = 0.000001;
        const bool flat = std::fabs(k) < 0.1 && !below;
        const double L10 = 10 * (hmax - h0);
        double t = D, h1 = 0;
        auto toTop = [&] {
            t = (hmax - h0) / k;
            h1 = hmax;
            if (flat && t > L10) h1 = 10 * k * hmax;
        };
        auto inLayer = [&](double hp) {
            t = D;
            h1 = hp;
            if (flat && D > L10) h1 = 10 * hp * (hmax - h0) / D;
        };
        if (D >= BACKGROUND) {
            if (k >= 0) {
                toTop();
            } else {
                if (below) return 0;
                t = -h0 / k;
                h1 = 0;
            }
        } else {
            const double hp = g->Pw ? dot(n, g->Pw) + d : 0;
            h1 = hp;
            if (k >= 0) {
                if (hp < 0) return 0;
                if (hp > hmax) toTop();
                else if (below) t = hp / k;
                else inLayer(hp);
            } else {
                if (below) return 0;
                if (hp < 0) {
                    t = -h0 / k;
                    h1 = 0;
                } else {
                    inLayer(hp);
                }
            }
        }
        const double floor = uniformReal(b, GU_FLOOR);
        const double a0 = h0 / H, a1 = h1 / H;
        const double e0 = expFloor(a0, floor), e1 = expFloor(a1, floor);
        const double m = std::fabs(e0 - e1) >= 0.000001 ? (e0 - e1) / (a1 - a0) : (e0 + e1) / 2;
        const double tau = m * t * inverseDistance;
        T = tau > 14 ? 0 : std::exp(-tau);
    }
    T = std::max(T, uniformReal(b, GU_LEAST_TRANSMISSION));
    if (intAt(b, GF_IGNORE_BACKGROUND) && D > uniformReal(b, GU_BACKGROUND_LIMIT)) return 0;
    const double *fog = vectorAt(b, GF_COLOUR);
    for (int c = 0; c < 3; ++c) g->Co[c] = T > 0.001 ? fog[c] + (g->Co[c] - fog[c]) * T : fog[c];
    return 0;
}

RtStatus RiShaderDefineForegroundGroundFog(void) {
    static RtShaderVersionHeader identity;
    static const Arg args[] = {
        own(KIND_USER, RI_TYPE_FLOAT, "fog distance", real(1000), 22, atLeast(0), atLeast(0)),
        withFlags(own(KIND_USER, RI_TYPE_FLOAT, "fog height", real(0), 23, unbounded()), 0x1179370),
        withFlags(own(KIND_USER, RI_TYPE_COLOUR, "fog colour", colour(1, 1, 1), 24, atLeast(0), between(0, 1)),
                  0x117ADD0),
        withFlags(own(KIND_USER, RI_TYPE_POINT, "ground point", point(RI_TYPE_POINT, 0, 0, 0), 25, unbounded()), 0xB0),
        withFlags(own(KIND_USER, RI_TYPE_VECTOR, "ground normal", point(RI_TYPE_VECTOR, 0, 0, 1), 26, unbounded(),
                      between(-1, 1), V60),
                  0x117AEB0),
        withFlags(own(KIND_USER, RI_TYPE_FLOAT, "max density", real(1), 27, between(0, 1)), 0x117A590),
        withFlags(own(KIND_USER, RI_TYPE_BOOLEAN, "ignore background", integer(RI_TYPE_BOOLEAN, 1), 28), 0x117A790),
        withFlags(own(KIND_USER, RI_TYPE_VECTOR, "ground normal", point(RI_TYPE_VECTOR, 0, 0, 1), 29, between(-1, 1)),
                  0x117B540),
    };
    static const History histories[] = {{2, {4, 7}}};
    auto priv = [](RtType type, RtNat32 id, RtEnum flags) {
        return uniform(KIND_PRIVATE_UNIFORM, type, "Unnamed", id, flags);
    };
    static const Arg uniforms[] = {
        priv(RI_TYPE_FLOAT, 0, 0x40),   priv(RI_TYPE_FLOAT, 1, 0xC0),   priv(RI_TYPE_VECTOR, 2, 0x140),
        priv(RI_TYPE_FLOAT, 3, 0x90),   built(RiShaderPrivateFloat4Create), priv(RI_TYPE_FLOAT, 5, 0),
        priv(RI_TYPE_FLOAT, 6, 0),      priv(RI_TYPE_FLOAT, 7, 0),      priv(RI_TYPE_FLOAT, 8, 0),
    };
    static const char *const globals[] = {"Co", "Pw", "E", "unitI", "modI"};
    static const RtBitfield flags[8] = {3, 0, 4, 0x440023u, 0, 1, 0, 0};
    Shader s{};
    s.identity = &identity;
    s.shaderClass = RI_SHADER_CLASS_FOREGROUND;
    s.name = "ground fog";
    s.args = args;
    s.argCount = 8;
    s.histories = histories;
    s.historyCount = 1;
    s.uniforms = uniforms;
    s.uniformCount = 9;
    s.globals = globals;
    s.globalCount = 5;
    s.defaultFlags = flags;
    s.entries = Entries{RiGroundFogShade, RiGroundFogShade, nullptr, nullptr, F(RiGroundFogUpdate),
                        nullptr,             nullptr,             nullptr, nullptr};
    s.shadeSlots = true;
    return define(s);
}

// ---- "fog light" ---------------------------------------------------------------------

void RiFogLightUpdate(RtShaderArgBlock *b) {
    if (RtBitfield *w = flagWord(b, 4)) *w = 6;
}

void RiFogLightFree(RtShaderArgBlock *b) {
    freeList(listHead<PointRecord>(b, FU_POINTS), b);
    freeList(listHead<SpotRecord>(b, FU_SPOTS), b);
}

RtStatus RiFogLightPrerender(RtShaderArgBlock *b) {
    if (!b) return RI_ERR_BAD_ARG;
    PointRecord *&points = listHead<PointRecord>(b, FU_POINTS);
    SpotRecord *&spots = listHead<SpotRecord>(b, FU_SPOTS);
    freeList(points, b);
    freeList(spots, b);
    RtGenericReference *list = RiLightListGet();
    if (!list) return 0;
    RtGenericReference *node = list;
    do {
        node = node->next;
        auto *shader = static_cast<RtShader *>(node->datum);
        RtLight *light = shader ? RiLightAliasGetLight(shader) : nullptr;
        if (!light || !(light->capabilities & 0x1u)) continue;
        const char *name = nullptr;
        if (RiShaderEnquire(shader, nullptr, &name, nullptr, nullptr) != 0 || !name) continue;
        if (std::strcmp(name, "point") == 0) {
            auto *r = new (std::nothrow) PointRecord{};
            if (!r) continue;
            r->owner = b;
            readPoint(shader, "location", r->location);
            lightColour(light, r->colour);
            r->next = points;
            points = r;
        } else if (std::strcmp(name, "spot") == 0) {
            auto *r = new (std::nothrow) SpotRecord{};
            if (!r) continue;
            r->owner = b;
            readPoint(shader, "location", r->location);
            readPoint(shader, "to", r->to);
            RtData cone{};
            RiShaderGetArg(shader, "cone angle", &cone);
            double v[3];
            for (int k = 0; k < 3; ++k) v[k] = r->location[k] - r->to[k];
            r->distance = std::sqrt(dot(v, v));
            for (int k = 0; k < 3; ++k) r->axis[k] = r->distance > 0 ? v[k] / r->distance : 0;
            r->tanHalf = std::tan(cone.u.d * 0.5 * 0.017453292519943295);
            r->radius = r->tanHalf * r->distance;
            lightColour(light, r->colour);
            r->next = spots;
            spots = r;
        }
    } while (node != list);
    return 0;
}

RtStatus RiFogLightShade(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) {
    if (!g || !b) return RI_ERR_BAD_ARG;
    const double density = realAt(b, FL_DENSITY);
    const double *E = g->E, *u = g->unitI;
    const double D = g->modI;
    // The ray's closest approach to a light: c along the ray from the eye
    // (negated) and the distance h.
    auto approach = [&](const double L[3], double &c, double &h) {
        double w[3];
        for (int k = 0; k < 3; ++k) w[k] = E[k] - L[k];
        c = dot(w, u);
        double x[3];
        for (int k = 0; k < 3; ++k) x[k] = w[k] - c * u[k];
        h = std::sqrt(dot(x, x));
    };
    for (PointRecord *r = listHead<PointRecord>(b, FU_POINTS); r; r = r->next) {
        double c, h;
        approach(r->location, c, h);
        const double w = density * inverseSquare(c, h, 0, D);
        for (int k = 0; k < 3; ++k) g->Co[k] += w * r->colour[k];
    }
    for (SpotRecord *r = listHead<SpotRecord>(b, FU_SPOTS); r; r = r->next) {
        double t0, t1;
        if (!spotStretch(*r, E, u, t0, t1)) continue;
        if (t1 > D) t1 = D;
        if (t0 > D) continue;
        double c, h;
        approach(r->location, c, h);
        const double w = density * inverseSquare(c, h, t0, t1);
        for (int k = 0; k < 3; ++k) g->Co[k] += w * r->colour[k];
    }
    return 0;
}

RtStatus RiShaderDefineForegroundFogLight(void) {
    static RtShaderVersionHeader identity;
    static const Arg args[] = {
        own(KIND_USER, RI_TYPE_FLOAT, "fog density", real(0.01), 22, atLeast(0), between(0, 100)),
    };
    static const Arg uniforms[] = {
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_GENERICPTR, "Unnamed", 0, 0x191ABE0),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_GENERICPTR, "Unnamed", 1, 0xC0),
    };
    static const char *const globals[] = {"Co", "E", "unitI", "modI"};
    static const RtBitfield flags[8] = {3, 0, 4, 0x440023u, 0, 0, 0, 0};
    Shader s{};
    s.identity = &identity;
    s.shaderClass = RI_SHADER_CLASS_FOREGROUND;
    s.name = "fog light";
    s.args = args;
    s.argCount = 1;
    s.uniforms = uniforms;
    s.uniformCount = 2;
    s.globals = globals;
    s.globalCount = 4;
    s.defaultFlags = flags;
    s.entries = Entries{RiFogLightShade, RiFogLightShade, nullptr, nullptr, F(RiFogLightUpdate),
                        F(RiFogLightPrerender), nullptr, F(RiShaderNoOp), F(RiFogLightFree)};
    s.shadeSlots = true;
    return define(s);
}

} // extern "C"
