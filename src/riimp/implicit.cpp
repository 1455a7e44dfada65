// implicit.cpp - the analytic-surface module (module 19, "riimp"): seven
// surface classes whose geometry is a closed formula (cylinder, sphere,
// cone, torus, disk, paraboloid, helix), an ellipse curve for face edges,
// their creators, sweeps and parameter query, and their object-stream form.
//
// The records are shared by reference count between copies of a primitive;
// each kind takes them from a free list of its own.
#include <cmath>
#include <cstddef>
#include <cstring>

#include "quarn/riimp.h"
#include "quarn/rimemman.h"
#include "quarn/rismaio.h"
#include "quarn/risystem.h"
#include "risystem/modentry.h"

namespace {

constexpr RtModuleId MODULE = RI_MODULE_IMPLICIT_SURFACES;
constexpr RtStatus REFUSED = 0x40000012u;
constexpr double TWO_PI = 2.0 * M_PI;
// Shared tolerance: a length, parameter difference or axis component below it counts as zero, so
// several creators and sweeps refuse input that falls under it.
constexpr double TINY = 1e-10;

// The limit grows with the operands, with 1.0 added so that it stays useful near zero: about 3e-10
// when comparing values near 1, about 2e-7 near 1000. The comparison is strict, so two infinities
// or a NaN compare as different.
bool same(double a, double b) { return std::fabs(a - b) < (std::fabs(a) + std::fabs(b) + 1.0) * TINY; }
// Absolute test without scaling, for values such as radii that are later used as divisors or
// tested for sign.
bool zero(double a) { return std::fabs(a) < TINY; }

// ---- Vectors ----
void cross(const double a[3], const double b[3], double out[3]) {
    // All three components are computed before the first is stored, so out may be the same array
    // as a or b.
    const double x = a[1] * b[2] - a[2] * b[1], y = a[2] * b[0] - a[0] * b[2], z = a[0] * b[1] - a[1] * b[0];
    out[0] = x;
    out[1] = y;
    out[2] = z;
}
double length(const double a[3]) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }
void set3(double out[3], const double a[3]) { std::memcpy(out, a, 3 * sizeof(double)); }
// out = sa a + sb b + sc c (any of them may be null with a zero scale).
void comb(double out[3], double sa, const double *a, double sb, const double *b, double sc = 0,
          const double *c = nullptr) {
    // The first vector is read unconditionally and must not be null; b and c are skipped when
    // null. Each component depends only on the same component of the inputs, so out may alias any
    // of them, as the torus creator does when it negates its axis in place.
    for (int i = 0; i < 3; ++i) out[i] = sa * a[i] + (b ? sb * b[i] : 0.0) + (c ? sc * c[i] : 0.0);
}

// ---- Kinds ----
enum Kind { CYL, SPH, CONE, TOR, DISK, PARA, HELIX, KINDS };

// Per-kind constants. className and type identify the kind, and params says how many doubles its
// record really holds. objectType must equal the id of the same kind in ARCHIVE_KINDS, while
// listId is a separate numbering in the same range: 0x130003 is the cone's list but the cylinder's
// object type.
struct KindInfo {
    const char *className;
    const char *display;
    RtNat8 type;
    RtNat32 params;
    RtControlId listId;
    RtInt32 objectType;
};

// Indexed directly by Kind, so the rows must stay in the order of the enum. The type byte is not
// the index: a cylinder has index 0 and type 1, and the helix has index 6 and type 0.
const KindInfo KIND[KINDS] = {
    {"sm:cylinder", "Cylinder", 1, 1, 0x130001u, 0x130003},
    {"sm:sphere", "Sphere", 2, 1, 0x130002u, 0x130007},
    {"sm:cone", "Cone", 3, 2, 0x130003u, 0x130002},
    {"sm:torus", "Torus", 4, 2, 0x130005u, 0x130008},
    {"sm:disk", "Disk", 5, 2, 0x130006u, 0x130004},
    {"sm:paraboloid", "Paraboloid", 6, 1, 0x130004u, 0x130006},
    {"sm:helix", "Helix", 0, 3, 0x130007u, 0x130005},
};

// A record ends after its kind's last parameter. A cylinder's item has room for params[0] only, so
// reading params[1], or copying a whole RtImplicitSurface, would run past the item.
size_t recordSize(int k) { return offsetof(RtImplicitSurface, params) + KIND[k].params * sizeof(double); }

struct ImpState {
    RtFreeList *lists[KINDS];
    RtSurfaceClass *classes[KINDS];
    RtFreeList *ellipseList;
    RtSurfaceCurveClass *ellipseClass;
};

// Null means the module is not started; creators, recordOf and the record allocator test it before
// touching a list or class.
ImpState *g_state = nullptr;
// Whether the archive types are defined with the running archive module.
bool g_archiveTypes = false;

// Hands out a zeroed record with one reference, owned by the caller until a primitive or archive
// element takes it. Returns null when the module is not running, the kind's list is missing or
// memory runs out.
RtImplicitSurface *newRecord(int k) {
    if (!g_state || !g_state->lists[k]) return nullptr;
    auto *r = (RtImplicitSurface *)RiFreeListAllocate(g_state->lists[k]);
    if (!r) return nullptr;
    // Clears just the bytes of this kind's item; sizeof the structure would write beyond a shorter
    // item.
    std::memset((void *)r, 0, recordSize(k));
    r->refCount = 1;
    r->type = KIND[k].type;
    return r;
}

// Returns the record to its list without looking at the reference count, so it is for records that
// nobody else holds. Shared records go through cbDestroy.
void freeRecord(int k, RtImplicitSurface *r) {
    if (g_state && g_state->lists[k] && r) RiFreeListDeallocate(g_state->lists[k], r);
}

// ---- Axes ----
int aim(RtImplicitSurface *s, const double d[3]) {
    // Turns the u axis towards d while w_axis stays put: v = A x d normalised, then u = v x A,
    // which is the part of d at right angles to A. With w = (0,0,1) and d = (1,0,0) this gives v =
    // (0,1,0) and u = (1,0,0). In a left-handed record A is -w, so the same d gives the same u but
    // v = (0,-1,0).
    double A[3];
    const double sign = (s->flags & RI_IMP_LEFT_HANDED) ? -1.0 : 1.0;
    comb(A, sign, s->w_axis, 0, nullptr);
    double n[3];
    cross(A, d, n);
    const double l = length(n);
    // A direction along the axis fixes no u axis. The return comes before the first write, so a
    // refused aim leaves the record's axes as they were.
    if (l < TINY) return 0;
    for (double &x : n) x /= l;
    set3(s->v_axis, n);
    // v and A are perpendicular unit vectors, so u needs no normalising. This relies on w_axis
    // having unit length.
    cross(s->v_axis, A, s->u_axis);
    return 1;
}

// Picks a starting u direction that depends on w alone, for use until a sweep gives a reference
// point. Each candidate is perpendicular to w by construction, and the branch tests a component of
// w that the candidate needs to be non-zero. For example w = (0,0,1) gives d = (1,0,0), and w =
// (0,1,0) gives d = (0,0,1).
int defaultAxes(RtImplicitSurface *s) {
    const double *W = s->w_axis;
    double d[3];
    if (std::fabs(W[2]) >= TINY) {
        d[0] = W[2], d[1] = 0, d[2] = -W[0];
    } else if (std::fabs(W[1]) >= TINY) {
        d[0] = 0, d[1] = -W[2], d[2] = W[1];
    } else {
        d[0] = -W[1], d[1] = W[0], d[2] = 0;
    }
    return aim(s, d);
}

int aimAtPoint(RtImplicitSurface *s, const double p[3], int away) {
    double d[3];
    // The away form points from p to the origin. It serves cones with negative v, where the radius
    // v * tan is negative and a surface point lies opposite to the radial direction e.
    if (away) comb(d, 1, s->origin, -1, p);
    else comb(d, 1, p, -1, s->origin);
    if (length(d) < TINY) return 0;
    return aim(s, d);
}

// ---- Evaluation ----
struct Frame {
    // e is the unit radial direction at u and t its derivative by angle, the tangent of the
    // circle. Both lie in the plane of the u and v axes.
    double e[3], t[3];
};

// u counts turns, not radians: u = 0 gives e = u_axis, and u = 0.25 gives e = v_axis and t =
// -u_axis.
Frame frameAt(const RtImplicitSurface *s, double u) {
    const double th = TWO_PI * u, c = std::cos(th), sn = std::sin(th);
    Frame f;
    comb(f.e, c, s->u_axis, sn, s->v_axis);
    comb(f.t, -sn, s->u_axis, c, s->v_axis);
    return f;
}

// Point and derivatives of kind k at (u, v); any output may be null.
void evaluate(int k, const RtImplicitSurface *s, const double uv[2], double *P, double *Pu, double *Pv, double *Puu,
              double *Puv, double *Pvv) {
    const double u = uv[0], v = uv[1];
    const Frame f = frameAt(s, u);
    const double *O = s->origin, *W = s->w_axis, *p = s->params;
    double tmp[3];
    // Derivatives are taken by u in turns, so each derivative in u brings a factor 2 pi, and the
    // second one brings this square.
    const double q = TWO_PI * TWO_PI;
    switch (k) {
    case CYL: {
        const double R = p[0];
        if (P) comb(P, 1, O, R, f.e, v, W);
        if (Pu) comb(Pu, TWO_PI * R, f.t, 0, nullptr);
        if (Pv) set3(Pv, W);
        if (Puu) comb(Puu, -q * R, f.e, 0, nullptr);
        if (Puv) comb(Puv, 0, f.e, 0, nullptr);
        if (Pvv) comb(Pvv, 0, f.e, 0, nullptr);
        break;
    }
    // v runs from pole to pole in half a turn: v = 0 is the pole at -w, v = 0.5 the equator and v
    // = 1 the pole at +w. Hence pi rather than 2 pi in the derivatives by v.
    case SPH: {
        const double R = p[0], ph = M_PI * v, c = std::cos(ph), sn = std::sin(ph);
        if (P) comb(P, 1, O, R * sn, f.e, -R * c, W);
        if (Pu) comb(Pu, TWO_PI * R * sn, f.t, 0, nullptr);
        if (Pv) comb(Pv, M_PI * R * c, f.e, M_PI * R * sn, W);
        if (Puu) comb(Puu, -q * R * sn, f.e, 0, nullptr);
        if (Puv) comb(Puv, 2 * M_PI * M_PI * R * c, f.t, 0, nullptr);
        if (Pvv) comb(Pvv, M_PI * M_PI * R * c, W, -M_PI * M_PI * R * sn, f.e);
        break;
    }
    // The origin is the apex and v the signed distance from it along w. params hold the cosine and
    // sine of the half angle, so kk is its tangent and the radius is v * kk, negative on the side
    // where v < 0.
    case CONE: {
        const double kk = p[1] / p[0];
        if (P) comb(P, 1, O, v * kk, f.e, v, W);
        if (Pu) comb(Pu, TWO_PI * v * kk, f.t, 0, nullptr);
        if (Pv) comb(Pv, kk, f.e, 1, W);
        if (Puu) comb(Puu, -q * v * kk, f.e, 0, nullptr);
        if (Puv) comb(Puv, TWO_PI * kk, f.t, 0, nullptr);
        if (Pvv) comb(Pvv, 0, f.e, 0, nullptr);
        break;
    }
    // v = 0 is the outer rim and v = 1 the inner one. With inner 1 and outer 3, v = 0.5 gives dr =
    // -2 and r = 3 - 1 = 2.
    case DISK: {
        const double dr = p[0] - p[1], r = p[1] + dr * v;
        if (P) comb(P, 1, O, r, f.e);
        if (Pu) comb(Pu, TWO_PI * r, f.t, 0, nullptr);
        if (Pv) comb(Pv, dr, f.e, 0, nullptr);
        if (Puu) comb(Puu, -q * r, f.e, 0, nullptr);
        if (Puv) comb(Puv, TWO_PI * dr, f.t, 0, nullptr);
        if (Pvv) comb(Pvv, 0, f.e, 0, nullptr);
        break;
    }
    case PARA: {
        // The profile is r squared = a * v, with v measured from the vertex. The product is
        // clamped at zero, so a v on the wrong side of the vertex, or a rounding error there,
        // gives radius 0 instead of a NaN.
        const double av = p[0] * v, r = av > 0 ? std::sqrt(av) : 0.0;
        if (P) comb(P, 1, O, r, f.e, v, W);
        if (Pu) comb(Pu, TWO_PI * r, f.t, 0, nullptr);
        if (Pv) {
            // dr/dv is r / (2v), which has no finite value at the vertex, so the derivative is set
            // to zero there instead of dividing by zero. The second derivatives are not written
            // for this kind, and setUpKind registers no callback for them.
            if (v == 0.0) comb(Pv, 0, f.e, 0, nullptr);
            else comb(Pv, r / (2 * v), f.e, 1, W);
        }
        break;
    }
    case TOR:
    case HELIX: {
        // A torus and a helix share the formulas; the helix adds a rise of h along w for each turn
        // of u. params[2] is read for the helix alone because a torus record ends after two
        // parameters.
        const double m = p[0], M = p[1], h = k == HELIX ? p[2] : 0.0;
        const double ph = TWO_PI * v, c = std::cos(ph), sn = std::sin(ph), r = m * c + M;
        if (P) comb(P, 1, O, r, f.e, m * sn + h * u, W);
        if (Pu) comb(Pu, TWO_PI * r, f.t, h, W);
        if (Pv) comb(Pv, TWO_PI * m * c, W, -TWO_PI * m * sn, f.e);
        if (Puu) comb(Puu, -q * r, f.e, 0, nullptr);
        if (Puv) comb(Puv, -q * m * sn, f.t, 0, nullptr);
        if (Pvv) comb(Pvv, -q * m * c, f.e, -q * m * sn, W);
        break;
    }
    default: break;
    }
    (void)tmp;
}

// Writes the unit normal, or refuses a kind without a formula here, which is the helix. The cases
// may leave N unnormalised, since the common step at the end divides by the length.
RtStatus normalOf(int k, const RtImplicitSurface *s, const double uv[2], double N[3]) {
    const Frame f = frameAt(s, uv[0]);
    const double v = uv[1], *W = s->w_axis, *p = s->params;
    switch (k) {
    case CYL: set3(N, f.e); break;
    case SPH: comb(N, std::sin(M_PI * v), f.e, -std::cos(M_PI * v), W); break;
    // Perpendicular to the cone's generator, because (e - tan w) . (tan e + w) = 0.
    case CONE: comb(N, 1, f.e, -p[1] / p[0], W); break;
    case DISK: set3(N, W); break;
    case PARA: {
        // 2 sqrt(v / a) e - W for a > 0. The bowl of a < 0 opens along -W, so its
        // axial part is +W: the normal points outwards for either sign, on the side
        // of Pu x Pv in a right-handed frame.
        const double axial = p[0] < 0 ? 1.0 : -1.0;
        comb(N, p[0] != 0.0 && v / p[0] > 0 ? 2 * std::sqrt(v / p[0]) : 0.0, f.e, axial, W);
        break;
    }
    case TOR: {
        // A negative minor radius puts the surface point on the opposite side of the tube's centre
        // circle, so the sign is needed to keep the normal pointing out of the tube.
        const double sgn = p[0] > 0 ? 1.0 : -1.0, ph = TWO_PI * v;
        comb(N, sgn * std::cos(ph), f.e, sgn * std::sin(ph), W);
        break;
    }
    default: return REFUSED;
    }
    double l = length(N);
    if (l > 0) {
        // Dividing by the negated length normalises and flips the normal in one step. A zero
        // vector is left alone rather than divided.
        if (s->flags & RI_IMP_REVERSED) l = -l;
        for (int i = 0; i < 3; ++i) N[i] /= l;
    }
    return 0;
}

// ---- Bounds ----
struct Box {
    // The layout is min and max in turn for x, y and z. The values are undefined until the first
    // add, which sets both ends of each pair whatever they hold.
    double b[6];
    bool started = false;
    void add(const double P[3]) {
        for (int i = 0; i < 3; ++i) {
            if (!started || P[i] < b[2 * i]) b[2 * i] = P[i];
            if (!started || P[i] > b[2 * i + 1]) b[2 * i + 1] = P[i];
        }
        started = true;
    }
};

// rect is u0, u1, v0, v1. The box is grown from points evaluated at a few u angles, each combined
// with a few v values chosen by kind.
RtStatus boundOf(int k, const RtImplicitSurface *s, const double rect[4], double box[6]) {
    double us[6];
    const RtInt32 nu = RiImplicitAngleSamples(s->u_axis, s->v_axis, rect[0], rect[1], us);
    Box bx;
    double P[3];
    for (RtInt32 i = 0; i < nu; ++i) {
        const Frame f = frameAt(s, us[i]);
        double vs[6];
        RtInt32 nv = 0;
        if (k == TOR) {
            nv = RiImplicitAngleSamples(f.e, s->w_axis, rect[2], rect[3], vs);
        } else if (k == SPH) {
            // A sphere's meridian is -w cos(pi v) + e sin(pi v), so -w and e are the two axes of
            // the angle. v covers half a turn, so the range is halved to turns for the sampler and
            // the answers are doubled back: v = 1 goes in as 0.5.
            double mw[3];
            comb(mw, -1, s->w_axis, 0, nullptr);
            nv = RiImplicitAngleSamples(mw, f.e, rect[2] / 2, rect[3] / 2, vs);
            for (RtInt32 j = 0; j < nv; ++j) vs[j] *= 2;
        } else {
            // The remaining kinds that register this callback are straight in v, so the two ends
            // of the v range are enough along a generator.
            vs[nv++] = rect[2];
            if (!(k == DISK && std::fabs(rect[3]) < TINY && i > 0)) vs[nv++] = rect[3];
        }
        if (k == TOR && i == 0) {
            const double first[2] = {us[0], rect[2]};
            evaluate(k, s, first, P, nullptr, nullptr, nullptr, nullptr, nullptr);
            bx.add(P);
        }
        for (RtInt32 j = 0; j < nv; ++j) {
            const double uv[2] = {us[i], vs[j]};
            evaluate(k, s, uv, P, nullptr, nullptr, nullptr, nullptr, nullptr);
            bx.add(P);
        }
    }
    if (!bx.started) return REFUSED;
    std::memcpy(box, bx.b, sizeof bx.b);
    return 0;
}

// ---- Debug report ----
void debugReport(int k, const RtImplicitSurface *s) {
    RiDiagnosticBegin(0x10000000u, 395, MODULE);
    RiDiagnosticString(KIND[k].display);
    RiDiagnosticGenericPtr(s);
    RiDiagnosticNat32(s->type);
    RiDiagnosticNat32(s->flags);
    RiDiagnosticNat32(s->refCount);
    RiDiagnosticEnd();
    const char *labels[4] = {"Ref", "U-Axis", "V-Axis", "W-Axis"};
    const double *vecs[4] = {s->origin, s->u_axis, s->v_axis, s->w_axis};
    for (int i = 0; i < 4; ++i) {
        RiDiagnosticBegin(0x10000000u, 396, MODULE);
        RiDiagnosticString(labels[i]);
        for (int j = 0; j < 3; ++j) RiDiagnosticDouble(vecs[i][j]);
        RiDiagnosticEnd();
    }
    // Message number by kind, in the order of the enum. Sphere and cylinder share 397, and the
    // helix uses the torus's 399.
    static const RtInt32 NUMBER[KINDS] = {397, 397, 398, 399, 400, 401, 399};
    RiDiagnosticBegin(0x10000000u, NUMBER[k], MODULE);
    RiDiagnosticDouble(s->params[0]);
    // The records of these three kinds end after params[0], so there is no second value to read.
    if (k != CYL && k != SPH && k != PARA) RiDiagnosticDouble(s->params[1]);
    RiDiagnosticEnd();
}

// ---- Object streams ----
RtStatus writeCommon(const RtImplicitSurface *s, void *stream) {
    // Fixed order of origin, u axis, v axis, then one word that packs flags in the low byte and
    // type in the next. Type 4 with flags 1 gives 0x401. Statuses are or-ed together, so a failure
    // is kept while the remaining items are still written.
    RtStatus st = RiSurfaceWriteObject(15, (void *)s->origin, stream);
    st |= RiSurfaceWriteObject(14, (void *)s->u_axis, stream);
    st |= RiSurfaceWriteObject(14, (void *)s->v_axis, stream);
    RtNat32 word = (RtNat32)s->flags | ((RtNat32)s->type << 8);
    st |= RiSurfaceWriteObject(2, &word, stream);
    return st;
}

RtStatus readCommon(RtImplicitSurface *s, void *stream) {
    // Must take the items in exactly the order and with the same type codes as writeCommon, since
    // the stream position is the only link between them.
    RtStatus st = RiSurfaceReadObject(15, s->origin, stream);
    st |= RiSurfaceReadObject(14, s->u_axis, stream);
    st |= RiSurfaceReadObject(14, s->v_axis, stream);
    RtNat32 word = 0;
    st |= RiSurfaceReadObject(2, &word, stream);
    s->flags = (RtNat8)(word & 0xFFu);
    // Replaces the type that newRecord set from the kind. The two can differ on purpose: a cone
    // with equal radii is stored in a cylinder record whose type says cone.
    s->type = (RtNat8)((word >> 8) & 0xFFu);
    return st;
}

// ---- Class callbacks, one set per kind ----
template <int K> RtStatus cbDestroy(void *data) {
    auto *s = (RtImplicitSurface *)data;
    if (!s) return 0;
    // Other holders remain, so just this reference is dropped; the last holder returns the record
    // to the free list. The template argument selects the list, so it must match the list the
    // record came from.
    if (s->refCount > 1) {
        --s->refCount;
        return 0;
    }
    freeRecord(K, s);
    return 0;
}
// A copy is the same pointer with one more reference, to be balanced by one cbDestroy. Null passes
// through unchanged.
template <int K> void *cbCopy(void *data) {
    auto *s = (RtImplicitSurface *)data;
    if (s) ++s->refCount;
    return s;
}
template <int K> RtStatus cbPoint(void *data, const double uv[2], double P[3]) {
    if (!data || !uv || !P) return REFUSED;
    evaluate(K, (RtImplicitSurface *)data, uv, P, nullptr, nullptr, nullptr, nullptr, nullptr);
    return 0;
}
template <int K> RtStatus cbNormal(void *data, const double uv[2], double N[3]) {
    if (!data || !uv || !N) return REFUSED;
    return normalOf(K, (RtImplicitSurface *)data, uv, N);
}
template <int K> RtStatus cbDerivs1(void *data, const double uv[2], double P[3], double Pu[3], double Pv[3]) {
    if (!data || !uv) return REFUSED;
    // Null outputs are allowed here, as evaluate skips them; only the record and uv are required.
    evaluate(K, (RtImplicitSurface *)data, uv, P, Pu, Pv, nullptr, nullptr, nullptr);
    return 0;
}
template <int K>
RtStatus cbDerivs2(void *data, const double uv[2], double P[3], double Pu[3], double Pv[3], double Puu[3],
                   double Puv[3], double Pvv[3]) {
    if (!data || !uv) return REFUSED;
    evaluate(K, (RtImplicitSurface *)data, uv, P, Pu, Pv, Puu, Puv, Pvv);
    return 0;
}
template <int K> RtStatus cbBound(void *data, const double rect[4], double box[6]) {
    if (!data || !rect || !box) return REFUSED;
    return boundOf(K, (RtImplicitSurface *)data, rect, box);
}
// Registered for all kinds and refuses whatever it is asked.
RtStatus cbProp(void *, void *, void *, void *) { return REFUSED; }
template <int K> RtStatus cbWrite(void *data, void *stream) {
    auto *s = (RtImplicitSurface *)data;
    if (!s) return REFUSED;
    RtStatus st = writeCommon(s, stream);
    // The parameters follow the common part without a count. cbRead knows how many to expect from
    // KIND, so changing a kind's params changes its stream form.
    for (RtNat32 i = 0; i < KIND[K].params; ++i) st |= RiSurfaceWriteObject(5, &s->params[i], stream);
    return st;
}
template <int K> void *cbRead(void *stream) {
    RtImplicitSurface *s = newRecord(K);
    if (!s) return nullptr;
    RtStatus st = readCommon(s, stream);
    for (RtNat32 i = 0; i < KIND[K].params; ++i) st |= RiSurfaceReadObject(5, &s->params[i], stream);
    // The record has not been handed to anyone yet, so it goes straight back to its list. The
    // caller sees a failed read as null.
    if (RI_STATUS_FAILED(st)) {
        freeRecord(K, s);
        return nullptr;
    }
    s->refCount = 1;
    cross(s->u_axis, s->v_axis, s->w_axis);
    return s;
}
template <int K> RtStatus cbDebug(void *data) {
    if (!data) return REFUSED;
    debugReport(K, (RtImplicitSurface *)data);
    return 0;
}

// ---- Ellipse curve callbacks ----
RtStatus ellipseDestroy(void *data) {
    auto *c = (RtEllipseCurve *)data;
    if (!c) return 0;
    if (c->refCount > 1) {
        --c->refCount;
        return 0;
    }
    if (g_state && g_state->ellipseList) RiFreeListDeallocate(g_state->ellipseList, c);
    return 0;
}
RtStatus ellipseUv(void *data, double t, double uv[2]) {
    auto *c = (RtEllipseCurve *)data;
    if (!c || !uv) return REFUSED;
    const double th = TWO_PI * t, co = std::cos(th), sn = std::sin(th);
    // t counts turns: t = 0 gives centre + axis1 and t = 0.25 gives centre + axis2. The two axes
    // need be neither perpendicular nor of equal length.
    for (int i = 0; i < 2; ++i) uv[i] = c->centre[i] + co * c->axis1[i] + sn * c->axis2[i];
    return 0;
}
RtStatus ellipseUvDeriv(void *data, double t, double uv[2], double duv[2]) {
    auto *c = (RtEllipseCurve *)data;
    if (!c || !uv || !duv) return REFUSED;
    ellipseUv(data, t, uv);
    const double th = TWO_PI * t, co = std::cos(th), sn = std::sin(th);
    // The factor 2 pi comes from t being in turns. At t = 0 the derivative is 2 pi times axis2.
    for (int i = 0; i < 2; ++i) duv[i] = TWO_PI * (co * c->axis2[i] - sn * c->axis1[i]);
    return 0;
}
RtStatus ellipseDebug(void *data) {
    auto *c = (RtEllipseCurve *)data;
    if (!c) return REFUSED;
    RiDiagnosticBegin(0x10000000u, 787, MODULE);
    RiDiagnosticString("Ellipse");
    RiDiagnosticGenericPtr(c);
    RiDiagnosticNat32(c->type);
    RiDiagnosticNat32(c->refCount);
    RiDiagnosticEnd();
    const char *labels[3] = {"Ref", "U-Axis", "V-Axis"};
    const double *vecs[3] = {c->centre, c->axis1, c->axis2};
    for (int i = 0; i < 3; ++i) {
        RiDiagnosticBegin(0x10000000u, 788, MODULE);
        RiDiagnosticString(labels[i]);
        RiDiagnosticDouble(vecs[i][0]);
        RiDiagnosticDouble(vecs[i][1]);
        RiDiagnosticEnd();
    }
    return 0;
}

// ---- Set-up of the classes ----
template <int K> RtStatus setUpKind(ImpState *s) {
    // An existing list means this kind is already set up. When a later step fails the new list
    // stays in the state, and moduleTerminate, called by moduleStart, releases it.
    if (s->lists[K]) return REFUSED;
    s->lists[K] = RiFreeListCreate(KIND[K].listId, (RtNat32)recordSize(K));
    if (!s->lists[K]) return RI_ERR_NO_MEMORY;
    RtSurfaceClass *c = RiSurfaceClassCreate();
    if (!c) return REFUSED;
    struct Slot {
        RtNat32 index;
        RtFunc f;
    };
    // These must agree with what the evaluators cover: normalOf refuses the helix, and evaluate
    // writes no second derivatives for a paraboloid. An entry left out becomes a null slot below.
    const bool hasNormal = K != HELIX, hasDerivs2 = K != PARA, hasBound = K != PARA && K != HELIX;
    const Slot slots[] = {
        {RI_SURF_CB_DESTROY, (RtFunc)cbDestroy<K>},
        {RI_SURF_CB_POINT, (RtFunc)cbPoint<K>},
        {RI_SURF_CB_NORMAL, hasNormal ? (RtFunc)cbNormal<K> : nullptr},
        {RI_SURF_CB_DERIVS1, (RtFunc)cbDerivs1<K>},
        {RI_SURF_CB_DERIVS2, hasDerivs2 ? (RtFunc)cbDerivs2<K> : nullptr},
        {RI_SURF_CB_BOUND, hasBound ? (RtFunc)cbBound<K> : nullptr},
        {RI_SURF_CB_PROP, (RtFunc)cbProp},
        {RI_SURF_CB_COPY, (RtFunc)cbCopy<K>},
        {RI_SURF_CB_WRITE, (RtFunc)cbWrite<K>},
        {RI_SURF_CB_READ, (RtFunc)cbRead<K>},
        {RI_SURF_CB_DEBUG, (RtFunc)cbDebug<K>},
    };
    RtStatus st = RiSurfaceClassSetName(c, KIND[K].className);
    for (const Slot &sl : slots) {
        if (RI_STATUS_FAILED(st)) break;
        // A null slot is skipped, so nothing is registered for it and the class keeps what it was
        // created with.
        if (sl.f) st = RiSurfaceClassSetCallBack(c, sl.index, sl.f);
    }
    if (!RI_STATUS_FAILED(st)) st = RiSurfaceClassSetObjectType(c, KIND[K].objectType);
    if (RI_STATUS_FAILED(st)) {
        // The class is not yet in the state, so moduleTerminate could not find it; it has to be
        // destroyed here.
        RiSurfaceClassDestroy(c);
        return st;
    }
    s->classes[K] = c;
    return 0;
}

RtStatus setUpEllipse(ImpState *s) {
    if (s->ellipseList) return REFUSED;
    s->ellipseList = RiFreeListCreate(0x130008u, sizeof(RtEllipseCurve));
    if (!s->ellipseList) return RI_ERR_NO_MEMORY;
    RtSurfaceCurveClass *c = RiSurfaceCurveClassCreate();
    if (!c) return REFUSED;
    RtStatus st = RiSurfaceCurveClassSetName(c, "sm:ellipse");
    if (!RI_STATUS_FAILED(st)) st = RiSurfaceCurveClassSetCallBack(c, RI_CURVE_CB_DESTROY, (RtFunc)ellipseDestroy);
    if (!RI_STATUS_FAILED(st)) st = RiSurfaceCurveClassSetCallBack(c, RI_CURVE_CB_UVPOINT, (RtFunc)ellipseUv);
    if (!RI_STATUS_FAILED(st)) st = RiSurfaceCurveClassSetCallBack(c, RI_CURVE_CB_UVDERIV, (RtFunc)ellipseUvDeriv);
    if (!RI_STATUS_FAILED(st)) st = RiSurfaceCurveClassSetCallBack(c, RI_CURVE_CB_DEBUG, (RtFunc)ellipseDebug);
    if (RI_STATUS_FAILED(st)) {
        // As in setUpKind, the half-built class is destroyed here and the free list is left to
        // moduleTerminate.
        RiSurfaceCurveClassDestroy(c);
        return st;
    }
    s->ellipseClass = c;
    return 0;
}

// The order every set-up, purge and terminate walks: -1 is the ellipse.
const int ORDER[8] = {CYL, -1, SPH, CONE, TOR, HELIX, DISK, PARA};

// Declared ahead because moduleStart uses it to undo a partial start.
RtStatus moduleTerminate();

RtStatus moduleStart() {
    if (g_state) return REFUSED;
    // The surface classes are created in the surfaces module, so that module must be running
    // first; otherwise its status is passed back and nothing is allocated.
    const RtStatus surf = RiModuleIsInitialised(RI_MODULE_SURFACES, 0);
    if (surf != 0) return surf;
    auto *s = (ImpState *)RiAllocate(sizeof(ImpState));
    if (!s) return RI_ERR_NO_MEMORY;
    // Null pointers mark what has not been set up. Both the repeat checks in the set-up functions
    // and the clean-up in moduleTerminate depend on this.
    std::memset((void *)s, 0, sizeof *s);
    // Published before the set-up runs, so that moduleTerminate finds the state if a kind fails
    // half-way.
    g_state = s;
    RtStatus st = 0;
    for (int k : ORDER) {
        switch (k) {
        case -1: st = setUpEllipse(s); break;
        case CYL: st = setUpKind<CYL>(s); break;
        case SPH: st = setUpKind<SPH>(s); break;
        case CONE: st = setUpKind<CONE>(s); break;
        case TOR: st = setUpKind<TOR>(s); break;
        case HELIX: st = setUpKind<HELIX>(s); break;
        case DISK: st = setUpKind<DISK>(s); break;
        case PARA: st = setUpKind<PARA>(s); break;
        default: break;
        }
        if (RI_STATUS_FAILED(st)) break;
    }
    if (RI_STATUS_FAILED(st)) {
        // Its result is ignored: after a partial start it reports the missing lists as refused,
        // while the caller needs the status of the step that failed.
        moduleTerminate();
        return st;
    }
    return 0;
}

RtStatus modulePurge() {
    ImpState *s = g_state;
    if (!s) return 0;
    RtStatus st = 0;
    for (int k : ORDER) {
        RtFreeList *l = k < 0 ? s->ellipseList : s->lists[k];
        // In a started module each list exists, so a missing one stops the purge. Statuses of the
        // purges made so far are lost in that case.
        if (!l) return REFUSED;
        st |= RiFreeListPurge(l);
    }
    return st;
}

RtStatus moduleTerminate() {
    ImpState *s = g_state;
    if (!s) return 0;
    // A missing list is noted in the status but does not end the walk, so the clean-up also works
    // on a state that was only partly filled.
    RtStatus st = 0;
    for (int k : ORDER) {
        if (k < 0) {
            if (s->ellipseClass) RiSurfaceCurveClassDestroy(s->ellipseClass);
            if (s->ellipseList) RiFreeListDestroy(s->ellipseList);
            else st = REFUSED;
            s->ellipseClass = nullptr;
            s->ellipseList = nullptr;
        } else {
            // The class goes before the list that holds its records, the same order as for the
            // ellipse.
            if (s->classes[k]) RiSurfaceClassDestroy(s->classes[k]);
            if (s->lists[k]) RiFreeListDestroy(s->lists[k]);
            else st = REFUSED;
            s->classes[k] = nullptr;
            s->lists[k] = nullptr;
        }
    }
    g_state = nullptr;
    // Makes the first moduleUpdate after a restart define the archive types again.
    g_archiveTypes = false;
    RiDeallocate(s);
    return st;
}

// ---- Archives ----
// Each kind's record is one element of the kind's type holding the
// parameters, with one "ImplicitSurf" child holding the common fields.
constexpr RtModuleId MODULE_ARCHIVE = 150;
constexpr RtVersion ARCHIVE_VERSION = 0x7040000u;
constexpr RtNat32 TYPE_COMMON = 0x130001u;

// attrs names the parameters in the order of the record's params array; unused places are null.
// The attribute number in the archive is the index plus one.
struct ArchiveKind {
    int kind;
    RtNat32 id;
    const char *name;
    const char *attrs[3];
};
// Rows are found by their kind field, not by position, so this order is free. The names are part
// of the stored form, and the ids match KIND's objectType.
const ArchiveKind ARCHIVE_KINDS[] = {
    {CONE, 0x130002u, "ConeSurf", {"cos_semi_angle", "sin_semi_angle", nullptr}},
    {CYL, 0x130003u, "CylinderSurf", {"radius", nullptr, nullptr}},
    {DISK, 0x130004u, "DiskSurf", {"inner_radius", "outer_radius", nullptr}},
    {HELIX, 0x130005u, "HelixSurf", {"minor_radius", "major_radius", "axis_scale"}},
    {PARA, 0x130006u, "ParaboloidSurf", {"a", nullptr, nullptr}},
    {SPH, 0x130007u, "SphereSurf", {"radius", nullptr, nullptr}},
    {TOR, 0x130008u, "TorusSurf", {"minor_radius", "major_radius", nullptr}},
};

template <int K> RtStatus kindCreate(RtArchiveElement *e) {
    // Runs when the element is opened. The record is hung on the element as user data so that the
    // nested common element can fill it through its parent, before kindRead adds the parameters.
    RtImplicitSurface *r = newRecord(K);
    if (!r) return RI_ERR_NO_MEMORY;
    const RtStatus st = RiSMAElementSetUserData(e, r);
    if (RI_STATUS_FAILED(st)) freeRecord(K, r);
    return st;
}

template <int K> RtStatus kindRead(RtArchiveElement *e, RtStatus children) {
    auto *r = (RtImplicitSurface *)RiSMAElementGetUserData(e);
    if (!r) return 2;
    // From here each failing exit returns the record to its list, because it has not become the
    // element's object yet.
    if (RI_STATUS_FAILED(children)) {
        freeRecord(K, r);
        return children;
    }
    for (RtNat32 i = 0; i < KIND[K].params; ++i) {
        // Attribute numbers start at 1, so params[i] is attribute i + 1. A missing one fails the
        // whole record rather than leaving a zero parameter.
        RtData *a = RiSMAElementGetAttribute(e, i + 1, 1);
        if (!a) {
            freeRecord(K, r);
            return 2;
        }
        r->params[i] = a->u.d;
    }
    const RtStatus st = RiSMAElementSetObject(e, r);
    if (RI_STATUS_FAILED(st)) freeRecord(K, r);
    return st;
}

template <int K> RtStatus kindWrite(RcElementHandler *w, void *object, RcTagAttributes *table) {
    auto *r = (RtImplicitSurface *)object;
    if (!r) return REFUSED;
    RtNat32 type = 0;
    // Looks up the archive id for this kind, which is needed because ARCHIVE_KINDS is not ordered
    // by Kind.
    for (const ArchiveKind &a : ARCHIVE_KINDS)
        if (a.kind == K) type = a.id;
    RtStatus st = 0;
    for (RtNat32 i = 0; i < KIND[K].params; ++i) {
        RtData d{};
        d.type = RI_TYPE_DOUBLE;
        d.u.d = r->params[i];
        st |= RiSMAAttributesSetValue(table, i + 1, &d, 0);
    }
    st |= RiSMAElementWriteAttributes(w, type, table);
    // Writes the same record a second time under the common type, which leads to commonWrite. It
    // comes after the element's own attributes so that the common part is nested inside it.
    st |= RiSMAObjectWrite(TYPE_COMMON, w, 0, 0, r);
    return st;
}

template <int K> void kindRelease(RtArchiveValue *v) {
    if (!v || !v->value) return;
    // Drops one reference; the record itself goes only when no primitive shares it. The pointer is
    // then cleared so that a second release does nothing.
    cbDestroy<K>(v->value);
    v->value = nullptr;
}

RtStatus commonRead(RtArchiveElement *e, RtStatus children) {
    if (children & 0x2u) return children;
    // This element makes no object of its own. It fills the record that kindCreate attached to the
    // parent, so it fails when it is met outside a kind's element.
    RtArchiveElement *parent = RiSMAElementGetParent(e);
    auto *r = parent ? (RtImplicitSurface *)RiSMAElementGetUserData(parent) : nullptr;
    if (!r) return 2;
    RtStatus st = 0;
    double *vecs[3] = {r->origin, r->u_axis, r->v_axis};
    for (RtNat32 i = 0; i < 3; ++i) {
        RtData *a = RiSMAElementGetAttribute(e, i + 1, 1);
        // A missing attribute marks the failure but the others are still read. The final step
        // below runs only when all five were present.
        if (!a) st = 2;
        else std::memcpy(vecs[i], a->u.dv, 3 * sizeof(double));
    }
    RtData *type = RiSMAElementGetAttribute(e, 4, 1);
    // Takes the stored type instead of the parent's kind, which keeps a cylinder record that
    // stands for a cone or paraboloid recognisable after loading.
    if (!type) st = 2;
    else r->type = (RtNat8)(type->u.n32 & 0xFFu);
    RtData *flags = RiSMAElementGetAttribute(e, 5, 1);
    if (!flags) st = 2;
    else r->flags = (RtNat8)(flags->u.n32 & 0xFFu);
    if (st == 0) {
        r->refCount = 1;
        cross(r->u_axis, r->v_axis, r->w_axis);
    }
    return st;
}

RtStatus commonWrite(RcElementHandler *w, void *object, RcTagAttributes *table) {
    auto *r = (RtImplicitSurface *)object;
    if (!r) return REFUSED;
    RtStatus st = 0;
    const double *vecs[3] = {r->origin, r->u_axis, r->v_axis};
    for (RtNat32 i = 0; i < 3; ++i) {
        RtData d{};
        d.type = i == 0 ? RI_TYPE_DOUBLEPOINT : RI_TYPE_DOUBLEVECTOR;
        std::memcpy(d.u.dv, vecs[i], 3 * sizeof(double));
        st |= RiSMAAttributesSetValue(table, i + 1, &d, 0);
    }
    RtData d{};
    d.type = RI_TYPE_NAT32;
    d.u.n32 = r->type;
    st |= RiSMAAttributesSetValue(table, 4, &d, 0);
    // Reuses the same value as for the type: its tag is already RI_TYPE_NAT32, so just the number
    // changes.
    d.u.n32 = r->flags;
    st |= RiSMAAttributesSetValue(table, 5, &d, 0);
    st |= RiSMAElementWriteAttributes(w, TYPE_COMMON, table);
    return st;
}

template <int K> RcTagIntBase *defineKind(const ArchiveKind &a) {
    RcTagIntBase *t = RiSMAObjectTypeDefineVersion(a.id, a.name, ARCHIVE_VERSION, kindCreate<K>, kindRead<K>,
                                                   kindWrite<K>, kindRelease<K>, nullptr, nullptr, nullptr);
    // Null stands for any failure, including a refused attribute after the type itself was
    // defined; registerArchiveTypes turns it into a failing status.
    if (!t) return nullptr;
    for (RtNat32 i = 0; i < KIND[K].params; ++i)
        if (RI_STATUS_FAILED(RiSMAObjectTypeAddAttribute(t, i + 1, a.attrs[i], RI_TYPE_DOUBLE))) return nullptr;
    return t;
}

RtStatus registerArchiveTypes() {
    // Goes on after a failure, so one type that cannot be defined does not keep the others out.
    // Bit 2 in the result tells that something is missing.
    RtStatus st = 0;
    RcTagIntBase *c = RiSMAObjectTypeDefineVersion(TYPE_COMMON, "ImplicitSurf", ARCHIVE_VERSION, nullptr, commonRead,
                                                   commonWrite, nullptr, nullptr, nullptr, nullptr);
    if (!c) st |= 2;
    else {
        st |= RiSMAObjectTypeAddAttribute(c, 1, "origin", RI_TYPE_DOUBLEPOINT);
        st |= RiSMAObjectTypeAddAttribute(c, 2, "u_axis", RI_TYPE_DOUBLEVECTOR);
        st |= RiSMAObjectTypeAddAttribute(c, 3, "v_axis", RI_TYPE_DOUBLEVECTOR);
        st |= RiSMAObjectTypeAddAttribute(c, 4, "type", RI_TYPE_NAT32);
        st |= RiSMAObjectTypeAddAttribute(c, 5, "flags", RI_TYPE_NAT32);
    }
    for (const ArchiveKind &a : ARCHIVE_KINDS) {
        RcTagIntBase *t = nullptr;
        switch (a.kind) {
        case CYL: t = defineKind<CYL>(a); break;
        case SPH: t = defineKind<SPH>(a); break;
        case CONE: t = defineKind<CONE>(a); break;
        case TOR: t = defineKind<TOR>(a); break;
        case DISK: t = defineKind<DISK>(a); break;
        case PARA: t = defineKind<PARA>(a); break;
        case HELIX: t = defineKind<HELIX>(a); break;
        default: break;
        }
        if (!t) st |= 2;
    }
    return st;
}

RtStatus moduleUpdate() {
    if (!g_state) return 0;
    // The archive module is optional. While it is not running there is nothing to define, and the
    // flag is cleared so that the types are defined once it appears.
    if (RiModuleIsInitialised(MODULE_ARCHIVE, 0) != 0) {
        g_archiveTypes = false;
        return 0;
    }
    // The archive forgets its types when it restarts: define them again then.
    if (g_archiveTypes && RiSMAObjectTypeFind(TYPE_COMMON)) return 0;
    // Reached when the types were never defined in this run or the archive no longer knows the
    // common type, which stands for the whole set in that check.
    const RtStatus st = registerArchiveTypes();
    g_archiveTypes = true;
    return st;
}

// The module has no controls: setting is accepted without effect, and getting reports success but
// leaves the answer as the caller passed it.
RtStatus controlSet(RtControlId, const RtData *) { return 0; }
RtStatus controlGet(RtControlId, RtData *) { return 0; }

RtStatus callBack(RtInt32 mode, RtControlId id, RtFunc *function) {
    if (!function) return RI_ERR_BAD_ARG;
    RtFunc f = nullptr;
    switch (id) {
    case 0x130400u: f = (RtFunc)RiPrimitiveGetImplicitParameter; break;
    case 0x130401u: f = (RtFunc)RiFaceEdgeCreateEllipse; break;
    case 0x130402u: f = (RtFunc)RiPrimitiveSetParaboloidSweep; break;
    case 0x130403u: f = (RtFunc)RiPrimitiveCreateParaboloidSurface; break;
    case 0x130404u: f = (RtFunc)RiPrimitiveSetDiskSweep; break;
    case 0x130405u: f = (RtFunc)RiPrimitiveCreateDiskSurface; break;
    case 0x130406u: f = (RtFunc)RiPrimitiveSetTorusSweep; break;
    case 0x130407u: f = (RtFunc)RiPrimitiveCreateTorusSurface; break;
    case 0x130408u: f = (RtFunc)RiPrimitiveSetConeSweep; break;
    case 0x130409u: f = (RtFunc)RiPrimitiveCreateConeSurface; break;
    case 0x13040Au: f = (RtFunc)RiPrimitiveSetCylinderSweep; break;
    case 0x13040Bu: f = (RtFunc)RiPrimitiveCreateCylinderSurface; break;
    case 0x13040Cu: f = (RtFunc)RiPrimitiveSetSphereSweep; break;
    case 0x13040Du: f = (RtFunc)RiPrimitiveCreateSphereSurface; break;
    default: *function = nullptr; return RI_ERR_BAD_ARG;
    }
    // The id is checked before the mode. An unknown id sets the caller's pointer to null, whereas
    // a known id with a non-zero mode is refused and leaves that pointer as it was.
    if (mode != 0) return RI_ERR_BAD_ARG;
    *function = f;
    return 0;
}

const RtModuleDescription impModule = {
    .id = MODULE,
    .name = "riimp",
    .buildTag = "riimp 7.4.19",
    .buildTime = 0x4017D827u,
    .controlSet = controlSet,
    .controlGet = controlGet,
    .start = moduleStart,
    .purge = modulePurge,
    .execute = nullptr,
    .terminate = moduleTerminate,
    .update = moduleUpdate,
    .callBack = callBack,
    .progressSet = nullptr,
    .progressGet = nullptr,
    .processText = nullptr,
    .preTerminate = nullptr,
};

// ---- Primitive helpers ----
RtStatus setDoubles(RtPrim *p, RtPropertyId id, double *values) {
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = values;
    return RiPrimitiveSetProperty(p, id, &d);
}

void setUvBound(RtPrim *p, double u0, double u1, double v0, double v1) {
    double b[4] = {u0, u1, v0, v1};
    setDoubles(p, RI_SURF_PROP_UV_BOUND, b);
}

void getUvBound(RtPrim *p, double b[4]) {
    // Starts with reversed, empty ranges, so a caller can tell from b[1] < b[0] that the primitive
    // gave no bounds.
    b[0] = 0, b[1] = -1, b[2] = 0, b[3] = -1;
    RtData d{};
    if (RiPrimitiveGetProperty(p, RI_SURF_PROP_UV_BOUND, &d) == 0 && d.u.ptr) std::memcpy(b, d.u.ptr, 4 * sizeof(double));
}

// The creators and sweeps pass 1 for a direction that covers the full turn and 0 for one that does
// not.
void setPeriod(RtPrim *p, bool v, double value) { setDoubles(p, v ? RI_SURF_PROP_V_PERIOD : RI_SURF_PROP_U_PERIOD, &value); }

void setGrid(RtPrim *p, RtInt32 nu, RtInt32 nv) {
    // The faceter's initial grid; absent when the faceter is not part of the build.
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = &nu;
    RiPrimitiveSetProperty(p, 288, &d);
    d.u.ptr = &nv;
    RiPrimitiveSetProperty(p, 289, &d);
}

// The second argument is the value and the third the mask, so only the named bits change. Several
// bits may be passed at once.
void setFlag(RtPrim *p, RtBitfield bit, bool on) { RiPrimitiveSetSurfaceFlags(p, on ? bit : 0u, bit); }

// Grows box by the circle of radius r around c with unit axis W.
void addCircle(Box &bx, const double c[3], const double W[3], double r) {
    double lo[3], hi[3];
    for (int i = 0; i < 3; ++i) {
        // Along axis i a circle reaches r * sqrt(1 - W[i]^2) from its centre. With W = (0.6, 0,
        // 0.8) and r = 5 the half sizes are 4, 5 and 3. The clamp covers a W[i] that rounding has
        // pushed just over 1.
        const double q = 1.0 - W[i] * W[i], ext = std::fabs(r) * std::sqrt(q > 0 ? q : 0.0);
        lo[i] = c[i] - ext;
        hi[i] = c[i] + ext;
    }
    bx.add(lo);
    bx.add(hi);
}

void setBounds(RtPrim *p, const Box &bx) {
    // A local copy, because setDoubles takes a pointer to non-const values and the box is const
    // here.
    double b[6];
    std::memcpy(b, bx.b, sizeof b);
    setDoubles(p, RI_SURF_PROP_BOUND, b);
}

// Finds the analytic record of prim when its class is one of this module's
// (kind out), else null.
RtImplicitSurface *recordOf(RtPrim *prim, int *kind) {
    if (!g_state || !prim) return nullptr;
    if ((prim->flags & RI_PRIM_TYPE_MASK) != RI_PRIM_SURFACE) return nullptr;
    RtData d{};
    if (RiPrimitiveGetProperty(prim, RI_SURF_PROP_CLASS, &d) != 0 || !d.u.ptr) return nullptr;
    RtSurfaceClass *c = nullptr;
    // The property answers with the address of the stored class pointer, not the pointer itself,
    // so one more step is needed; the data property below works the same way.
    std::memcpy(&c, d.u.ptr, sizeof c);
    int k = -1;
    for (int i = 0; i < KINDS; ++i)
        if (c && g_state->classes[i] == c) k = i;
    if (k < 0) return nullptr;
    RtData dd{};
    if (RiPrimitiveGetProperty(prim, RI_SURF_PROP_DATA, &dd) != 0 || !dd.u.ptr) return nullptr;
    RtImplicitSurface *s = nullptr;
    std::memcpy(&s, dd.u.ptr, sizeof s);
    // This is the kind by class, which says how the surface is evaluated. It can differ from the
    // record's type: a cone with equal radii answers CYL here while its type is RI_IMP_CONE.
    if (kind) *kind = k;
    return s;
}

RtPrim *makePrimitive(int k, RtImplicitSurface *s) {
    RtPrim *p = RiPrimitiveCreateSurface(g_state->classes[k], s);
    // Takes over the record in either case: the primitive owns it on success, and it is released
    // here on failure. Creators therefore just return null, and read the record afterwards only
    // when they got a primitive.
    if (!p) freeRecord(k, s);
    return p;
}

// Also covers a null pointer, so callers need no separate check.
bool finite3(const double *p) { return p && std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

// The u range from a sweep angle in degrees.
void sweepRange(double s, double &u0, double &u1) {
    // A zero sweep gives an empty range at the reference direction.
    if (s == 0.0) {
        u0 = u1 = 0.0;
        return;
    }
    double e = s / 360.0;
    // A full turn in either direction becomes exactly 0 to 1, so that rounding in the division
    // cannot leave a hairline gap.
    if (same(std::fabs(e), 1.0)) {
        u0 = 0, u1 = 1;
    } else if (e > 0) {
        while (e > 1) e -= 1;
        // A positive sweep starts at the reference point: 90 degrees gives 0 to 0.25. More than a
        // turn is reduced first, so 450 gives the same.
        u0 = 0, u1 = std::fmin(e, 1.0);
    } else {
        while (e < -1) e += 1;
        // A negative sweep ends at the reference point and is expressed inside 0 to 1: -90 degrees
        // gives 0.75 to 1.
        u0 = std::fmax(e + 1, 0.0), u1 = 1;
    }
}

// The common part of the sweeps: aim, then store the u range.
RtStatus sweepCommon(RtPrim *prim, RtImplicitSurface *s, const double *ref, double sweep, int away) {
    if (!finite3(ref) || !std::isfinite(sweep)) return REFUSED;
    // Aiming turns the axes only. A record holds just its kind's parameters
    // (its free-list item can be shorter than the structure), so only the
    // part before them is kept and put back.
    unsigned char saved[offsetof(RtImplicitSurface, params)];
    std::memcpy(saved, (const void *)s, sizeof saved);
    if (!aimAtPoint(s, ref, away)) {
        std::memcpy((void *)s, saved, sizeof saved);
        return REFUSED;
    }
    double b[4];
    getUvBound(prim, b);
    // Replaces the two u values only; the v range read from the primitive is written back
    // unchanged.
    sweepRange(sweep, b[0], b[1]);
    setDoubles(prim, RI_SURF_PROP_UV_BOUND, b);
    // Period and closed flag must follow the new range in both directions, since a full surface
    // may be cut open and a cut one swept full again.
    const bool whole = same(b[1] - b[0], 1.0);
    setPeriod(prim, false, whole ? 1.0 : 0.0);
    setFlag(prim, RI_SURF_U_CLOSED, whole);
    return 0;
}

RtStatus simpleSweep(RtPrim *prim, const double *ref, double sweep, RtNat8 type) {
    int k = -1;
    RtImplicitSurface *s = recordOf(prim, &k);
    // Tests the record's type, not its class, so a cone stored as a cylinder takes a cone sweep
    // and refuses a cylinder sweep.
    if (!s || s->type != type) return REFUSED;
    int away = 0;
    if (type == RI_IMP_CONE) {
        double b[4];
        getUvBound(prim, b);
        // A narrowing cone has its v range below the apex, where e points away from the surface
        // point, so the aim is reversed to bring u = 0 to the side of ref.
        away = b[2] < 0;
    }
    return sweepCommon(prim, s, ref, sweep, away);
}

// Torus cases recognised from the record.
bool isLemon(const RtImplicitSurface *s) {
    // Only the inner part of a self-crossing tube is kept, the spindle between the two crossings.
    // The creator marks it by a negative major and positive minor radius, which the record keeps
    // as the left-handed flag and a positive params[0].
    return (s->flags & RI_IMP_LEFT_HANDED) && s->params[0] > 0 && std::fabs(s->params[0]) > s->params[1];
}
bool isApple(const RtImplicitSurface *s) {
    // The outer part of the self-crossing tube, made from two negative radii. Their signs agree,
    // so the flag stays clear and params[0] stays negative.
    return !(s->flags & RI_IMP_LEFT_HANDED) && s->params[0] <= 0 && std::fabs(s->params[0]) > s->params[1];
}

} // namespace

extern "C" {

RtStatus RiEntryImplicitSurfaces(RtNat32 query, RtData *answer) { return RiModuleAnswerQuery(&impModule, query, answer); }

RtInt32 RiImplicitAngleSamples(const RtDouble *A, const RtDouble *B, RtDouble t0, RtDouble t1, RtDouble *out) {
    if (!A || !B || !out) return 0;
    // Chooses sample angles, in turns, for the curve cos A + sin B between t0 and t1. They are the
    // quarter-turn steps from the angle at which one coordinate peaks, plus the ends of the range.
    // out needs room for five values, and they need not come out in ascending order.
    double a = A[2], b = B[2];
    // z decides unless the curve is flat in z; then x is used.
    if (std::fabs(a) < TINY && std::fabs(b) < TINY) a = A[0], b = B[0];
    // The angle of the peak. It is reduced to the first quarter turn because the other peaks and
    // the zero crossings lie whole quarter turns away: 0.375 becomes 0.125.
    double d = std::atan2(b, a) / TWO_PI;
    while (d > 0.25 || same(d, 0.25)) d -= 0.25;
    while (d < 0) {
        // Rounding noise just below zero counts as zero; without this it would be moved up to
        // almost 0.25.
        if (std::fabs(d) < TINY) break;
        d += 0.25;
    }
    RtInt32 n = 0;
    bool t0Added = false;
    for (int i = 0; i < 4; ++i) {
        const double c = d + 0.25 * i;
        // Steps that fall on or outside an end are dropped, and the first one dropped makes room
        // for t0. For d = 0 and the range 0.1 to 0.3 the result is 0.1, 0.25, 0.3.
        if (c > t0 && c < t1 && !same(c, t0) && !same(c, t1)) out[n++] = c;
        else if (!t0Added) {
            out[n++] = t0;
            t0Added = true;
        }
    }
    // If all four steps lie strictly inside the range, the ends are left out and just the four are
    // returned.
    if (t0Added) out[n++] = t1;
    return n;
}

RtPrim *RiPrimitiveCreateCylinderSurface(const RtDouble *p0, const RtDouble *p1, RtDouble radius) {
    if (!g_state || !finite3(p0) || !finite3(p1) || !std::isfinite(radius)) return nullptr;
    if (!(radius > 0) || zero(radius)) return nullptr;
    double d[3];
    comb(d, 1, p1, -1, p0);
    const double L = length(d);
    if (L < TINY) return nullptr;
    RtImplicitSurface *s = newRecord(CYL);
    if (!s) return nullptr;
    set3(s->origin, p0);
    comb(s->w_axis, 1.0 / L, d, 0, nullptr);
    s->params[0] = radius;
    defaultAxes(s);
    RtPrim *p = makePrimitive(CYL, s);
    if (!p) return nullptr;
    // v is a distance along the unit axis, so it runs from 0 at p0 to the length L at p1.
    setUvBound(p, 0, 1, 0, L);
    Box bx;
    addCircle(bx, p0, s->w_axis, radius);
    addCircle(bx, p1, s->w_axis, radius);
    setBounds(p, bx);
    setPeriod(p, false, 1.0);
    setGrid(p, 8, 2);
    setFlag(p, RI_SURF_U_CLOSED, true);
    setFlag(p, RI_SURF_V_LINEAR, true);
    setFlag(p, RI_SURF_UV_PLANAR, true);
    return p;
}

RtPrim *RiPrimitiveCreateSphereSurface(const RtDouble *centre, RtDouble radius) {
    if (!g_state || !finite3(centre) || !std::isfinite(radius)) return nullptr;
    if (!(radius > 0) || zero(radius)) return nullptr;
    RtImplicitSurface *s = newRecord(SPH);
    if (!s) return nullptr;
    set3(s->origin, centre);
    // The axis is z until a sweep gives another one; defaultAxes then puts u = 0 towards +x.
    s->w_axis[2] = 1.0;
    s->params[0] = radius;
    defaultAxes(s);
    RtPrim *p = makePrimitive(SPH, s);
    if (!p) return nullptr;
    setUvBound(p, 0, 1, 0, 1);
    Box bx;
    double lo[3], hi[3];
    for (int i = 0; i < 3; ++i) lo[i] = centre[i] - radius, hi[i] = centre[i] + radius;
    bx.add(lo);
    bx.add(hi);
    setBounds(p, bx);
    setPeriod(p, false, 1.0);
    setGrid(p, 8, 8);
    setFlag(p, RI_SURF_U_CLOSED, true);
    setFlag(p, RI_SURF_UV_PLANAR, true);
    // Both ends of the v range are single points, at -w and +w. The u ends are meridians and so
    // have their pole flags cleared.
    setFlag(p, RI_SURF_VMIN_POLE, true);
    setFlag(p, RI_SURF_VMAX_POLE, true);
    setFlag(p, RI_SURF_UMIN_POLE, false);
    setFlag(p, RI_SURF_UMAX_POLE, false);
    return p;
}

RtPrim *RiPrimitiveCreateConeSurface(const RtDouble *p0, const RtDouble *p1, RtDouble r0, RtDouble r1) {
    if (!g_state || !finite3(p0) || !finite3(p1) || !std::isfinite(r0) || !std::isfinite(r1)) return nullptr;
    // Equal radii have no apex at a finite distance, and the formula below would divide by zero,
    // so a cylinder is made instead.
    if (same(r0, r1)) {
        RtPrim *p = RiPrimitiveCreateCylinderSurface(p0, p1, r0);
        // The type makes cone sweeps and queries accept it. recordOf takes null, so a cylinder
        // that could not be made simply returns null.
        if (RtImplicitSurface *s = recordOf(p, nullptr)) s->type = RI_IMP_CONE;
        return p;
    }
    if (r0 < 0 || r1 < 0) return nullptr;
    double d[3];
    comb(d, 1, p1, -1, p0);
    const double L = length(d);
    if (L < TINY) return nullptr;
    // w is the signed v of p0 measured from the apex. With r0 = 1, r1 = 2 and L = 1 it is 1, and v
    // runs from 1 to 2. With r0 = 2 and r1 = 1 it is -2, the apex lies 2 beyond p0 along the axis,
    // and v runs from -2 to -1.
    const double dr = r1 - r0, w = r0 * L / dr, ang = std::atan2(std::fabs(dr), L);
    RtImplicitSurface *s = newRecord(CONE);
    if (!s) return nullptr;
    comb(s->w_axis, 1.0 / L, d, 0, nullptr);
    comb(s->origin, 1, p0, -w, s->w_axis);
    s->params[0] = std::cos(ang);
    s->params[1] = std::sin(ang);
    // On a narrowing cone v is negative and e points to the far side of the axis, so the normal
    // formula comes out inwards and has to be flipped.
    if (dr < 0) s->flags |= RI_IMP_REVERSED;
    defaultAxes(s);
    RtPrim *p = makePrimitive(CONE, s);
    if (!p) return nullptr;
    setUvBound(p, 0, 1, w, w + L);
    Box bx;
    addCircle(bx, p0, s->w_axis, r0);
    addCircle(bx, p1, s->w_axis, r1);
    setBounds(p, bx);
    setPeriod(p, false, 1.0);
    setGrid(p, 8, 2);
    setFlag(p, RI_SURF_U_CLOSED, true);
    setFlag(p, RI_SURF_V_LINEAR, true);
    setFlag(p, RI_SURF_UV_PLANAR, true);
    // A zero radius at one end means that end is the apex, where the u lines meet in one point.
    // Both cannot be zero, as equal radii were handled above.
    if (r0 == 0.0) setFlag(p, RI_SURF_VMIN_POLE, true);
    else if (r1 == 0.0) setFlag(p, RI_SURF_VMAX_POLE, true);
    return p;
}

RtPrim *RiPrimitiveCreateTorusSurface(const RtDouble *centre, const RtDouble *axis, RtDouble minor, RtDouble major) {
    if (!g_state || !finite3(centre) || !finite3(axis) || !std::isfinite(minor) || !std::isfinite(major)) return nullptr;
    if (zero(minor) || zero(major)) return nullptr;
    const double la = length(axis);
    if (la < TINY) return nullptr;
    RtImplicitSurface *s = newRecord(TOR);
    if (!s) return nullptr;
    set3(s->origin, centre);
    comb(s->w_axis, 1.0 / la, axis, 0, nullptr);
    s->params[0] = minor;
    s->params[1] = std::fabs(major);
    // Radii of opposite sign reverse the axis. aim negates it again for a left-handed record, so u
    // and v come out as for the given axis, and only the direction in which v winds is turned
    // round.
    if ((minor < 0) != (major < 0)) {
        comb(s->w_axis, -1, s->w_axis, 0, nullptr);
        s->flags ^= RI_IMP_LEFT_HANDED;
    }
    defaultAxes(s);
    const double am = std::fabs(minor), aM = std::fabs(major);
    // The tube is thicker than its distance from the axis, so it crosses itself. A negative major
    // radius asks for one part of it, and the sign of minor chooses which.
    const bool crossing = am > aM && !same(am, aM);
    const bool lemon = major < 0 && crossing && minor > 0;
    const bool apple = major < 0 && crossing && minor < 0;
    RtPrim *p = makePrimitive(TOR, s);
    if (!p) return nullptr;
    Box bx;
    double c[3];
    if (lemon) {
        // Height of the points where the tube meets the axis. With minor 2 and major -1 the
        // spindle reaches 1.732 up and down and its greatest radius is 2 - 1 = 1.
        const double h = std::sqrt(minor * minor - major * major);
        comb(c, 1, centre, h, s->w_axis);
        addCircle(bx, c, s->w_axis, minor - aM);
        comb(c, 1, centre, -h, s->w_axis);
        addCircle(bx, c, s->w_axis, minor - aM);
    } else {
        // The box encloses a cylinder around the whole torus: radius aM + am, and am to either
        // side of the centre.
        comb(c, 1, centre, am, s->w_axis);
        addCircle(bx, c, s->w_axis, aM + am);
        comb(c, 1, centre, -am, s->w_axis);
        addCircle(bx, c, s->w_axis, aM + am);
    }
    setBounds(p, bx);
    setPeriod(p, false, 1.0);
    setGrid(p, 8, 8);
    setFlag(p, RI_SURF_U_CLOSED, true);
    setFlag(p, RI_SURF_UV_PLANAR, true);
    if (same(am, aM)) {
        setUvBound(p, 0, 1, 0, 1);
        setPeriod(p, true, 1.0);
        setFlag(p, RI_SURF_V_CLOSED, true);
        // The tube just touches the axis. With a negative minor radius that happens at v = 0 and
        // 1, the ends of the range; with a positive one it is at v = 0.5, inside the range, and
        // sets no pole flag.
        if (minor <= 0) {
            setFlag(p, RI_SURF_VMIN_POLE, true);
            setFlag(p, RI_SURF_VMAX_POLE, true);
        }
    } else if (lemon || apple) {
        // The radius m cos + M is zero at the crossings, which fixes the v range. With radii of
        // size 2 and 1, g is 1/6: the spindle covers v from 1/3 to 2/3 and the outer part 1/6 to
        // 5/6.
        const double g = std::acos(aM / am) / TWO_PI;
        setFlag(p, RI_SURF_VMIN_POLE, true);
        setFlag(p, RI_SURF_VMAX_POLE, true);
        if (apple) setUvBound(p, 0, 1, g, 1 - g);
        else setUvBound(p, 0, 1, 0.5 - g, 0.5 + g);
    } else {
        // An ordinary ring, and also a self-crossing torus with a positive major radius, which
        // keeps its full tube.
        setUvBound(p, 0, 1, 0, 1);
        setPeriod(p, true, 1.0);
        setFlag(p, RI_SURF_V_CLOSED, true);
    }
    return p;
}

RtPrim *RiPrimitiveCreateDiskSurface(const RtDouble *centre, const RtDouble *normal, RtDouble inner, RtDouble outer) {
    if (!g_state || !finite3(centre) || !finite3(normal) || !std::isfinite(inner) || !std::isfinite(outer))
        return nullptr;
    // The inner radius may be zero for a full disk, but it has to be clearly smaller than the
    // outer one, as otherwise no area is left.
    if (!(outer > 0) || zero(outer) || inner < 0 || inner > outer || same(inner, outer)) return nullptr;
    const double ln = length(normal);
    if (ln < TINY) return nullptr;
    RtImplicitSurface *s = newRecord(DISK);
    if (!s) return nullptr;
    set3(s->origin, centre);
    comb(s->w_axis, 1.0 / ln, normal, 0, nullptr);
    s->params[0] = inner;
    s->params[1] = outer;
    defaultAxes(s);
    RtPrim *p = makePrimitive(DISK, s);
    if (!p) return nullptr;
    setUvBound(p, 0, 1, 0, 1);
    Box bx;
    addCircle(bx, centre, s->w_axis, outer);
    setBounds(p, bx);
    setPeriod(p, false, 1.0);
    setGrid(p, 2, 2);
    setFlag(p, RI_SURF_U_CLOSED, true);
    setFlag(p, RI_SURF_V_LINEAR, true);
    setFlag(p, RI_SURF_PLANAR, true);
    // v = 1 is the inner rim, so a full disk collapses to its centre at the upper end of v.
    if (inner == 0.0) setFlag(p, RI_SURF_VMAX_POLE, true);
    return p;
}

RtPrim *RiPrimitiveCreateParaboloidSurface(const RtDouble *p0, const RtDouble *p1, RtDouble r0, RtDouble r1) {
    if (!g_state || !finite3(p0) || !finite3(p1) || !std::isfinite(r0) || !std::isfinite(r1)) return nullptr;
    if (r0 < 0 || r1 < 0) return nullptr;
    double d[3];
    comb(d, 1, p1, -1, p0);
    const double L = length(d);
    if (L < TINY) return nullptr;
    // Follows from r squared = a * v at both ends: the squares of the radii differ by a * L. A
    // narrowing paraboloid gets a negative a.
    const double a = (r1 * r1 - r0 * r0) / L;
    // With equal radii the vertex would be infinitely far away, so a cylinder is made and given
    // the paraboloid type, as for the cone.
    if (zero(a)) {
        RtPrim *p = RiPrimitiveCreateCylinderSurface(p0, p1, r0);
        if (RtImplicitSurface *s = recordOf(p, nullptr)) s->type = RI_IMP_PARABOLOID;
        return p;
    }
    RtImplicitSurface *s = newRecord(PARA);
    if (!s) return nullptr;
    comb(s->w_axis, 1.0 / L, d, 0, nullptr);
    // Distance from the vertex to p0. With r0 = 1, r1 = 2 and L = 3, a is 1, v0 is 1 and v runs
    // from 1 to 4. With the radii swapped a is -1 and v runs from -4 to -1.
    const double v0 = r0 * r0 / a;
    comb(s->origin, 1, p0, -v0, s->w_axis);
    s->params[0] = a;
    defaultAxes(s);
    RtPrim *p = makePrimitive(PARA, s);
    if (!p) return nullptr;
    setUvBound(p, 0, 1, v0, v0 + L);
    Box bx;
    // The larger radius is used at both ends, which gives a simple box around the whole bowl.
    const double rmax = std::fmax(r0, r1);
    addCircle(bx, p0, s->w_axis, rmax);
    addCircle(bx, p1, s->w_axis, rmax);
    setBounds(p, bx);
    setPeriod(p, false, 1.0);
    setGrid(p, 8, 2);
    setFlag(p, RI_SURF_U_CLOSED, true);
    setFlag(p, RI_SURF_UV_PLANAR, true);
    if (r0 == 0.0) setFlag(p, RI_SURF_VMIN_POLE, true);
    else if (r1 == 0.0) setFlag(p, RI_SURF_VMAX_POLE, true);
    return p;
}

RtStatus RiPrimitiveSetCylinderSweep(RtPrim *prim, const RtDouble *ref, RtDouble sweep) {
    return simpleSweep(prim, ref, sweep, RI_IMP_CYLINDER);
}
RtStatus RiPrimitiveSetConeSweep(RtPrim *prim, const RtDouble *ref, RtDouble sweep) {
    return simpleSweep(prim, ref, sweep, RI_IMP_CONE);
}
RtStatus RiPrimitiveSetDiskSweep(RtPrim *prim, const RtDouble *ref, RtDouble sweep) {
    return simpleSweep(prim, ref, sweep, RI_IMP_DISK);
}
RtStatus RiPrimitiveSetParaboloidSweep(RtPrim *prim, const RtDouble *ref, RtDouble sweep) {
    return simpleSweep(prim, ref, sweep, RI_IMP_PARABOLOID);
}

RtStatus RiPrimitiveSetSphereSweep(RtPrim *prim, const RtDouble *axis, RtDouble lower, RtDouble upper,
                                   const RtDouble *ref, RtDouble sweep) {
    RtImplicitSurface *s = recordOf(prim, nullptr);
    if (!s || s->type != RI_IMP_SPHERE || !finite3(axis) || !std::isfinite(lower) || !std::isfinite(upper))
        return REFUSED;
    if (lower > upper) return REFUSED;
    const double la = length(axis);
    if (la < TINY) return REFUSED;
    // sweepCommon saves the record after the axis below has been replaced, so it would put back
    // the new one. The old axis is therefore kept here and restored on failure.
    double oldW[3];
    set3(oldW, s->w_axis);
    comb(s->w_axis, 1.0 / la, axis, 0, nullptr);
    const RtStatus st = sweepCommon(prim, s, ref, sweep, 0);
    if (st != 0) {
        set3(s->w_axis, oldW);
        return st;
    }
    const double R = s->params[0];
    // Turns a height along the axis into v by inverting h = -R cos(pi v). With R = 2, h = 0 gives
    // 0.5 and h = 1 gives 2/3. Heights at or beyond the sphere become the pole itself, which also
    // keeps acos inside its domain.
    auto toV = [R](double h, bool &pole) {
        if (h <= -R || same(h, -R)) {
            pole = true;
            return 0.0;
        }
        if (h >= R || same(h, R)) {
            pole = true;
            return 1.0;
        }
        pole = false;
        return std::acos(-h / R) / M_PI;
    };
    bool lowPole = false, highPole = false;
    double b[4];
    // Read after sweepCommon so that the new u range is kept when the v range is stored.
    getUvBound(prim, b);
    b[2] = toV(lower, lowPole);
    b[3] = toV(upper, highPole);
    setDoubles(prim, RI_SURF_PROP_UV_BOUND, b);
    setFlag(prim, RI_SURF_VMIN_POLE, lowPole);
    setFlag(prim, RI_SURF_VMAX_POLE, highPole);
    setFlag(prim, RI_SURF_UMIN_POLE, false);
    setFlag(prim, RI_SURF_UMAX_POLE, false);
    return 0;
}

RtStatus RiPrimitiveSetTorusSweep(RtPrim *prim, const RtDouble *ref, RtDouble sweep, RtDouble a0, RtDouble a1) {
    RtImplicitSurface *s = recordOf(prim, nullptr);
    if (!s || s->type != RI_IMP_TORUS || !std::isfinite(a0) || !std::isfinite(a1)) return REFUSED;
    const RtStatus st = sweepCommon(prim, s, ref, sweep, 0);
    if (st != 0) return st;
    const bool lemon = isLemon(s), apple = isApple(s);
    double b[4];
    getUvBound(prim, b);
    double v0, v1;
    // Equal angles mean an empty range at that angle. They must not reach the reduction below,
    // which would turn 0 and 0 into the full 0 to 1.
    if (a0 == a1) {
        v0 = v1 = (a0 + a1) / 720.0;
    } else {
        v0 = a0 / 360.0;
        v1 = a1 / 360.0;
        // A spindle or apple has one stretch of v that does not wrap round, so reversed angles are
        // swapped instead of being taken across v = 0.
        if ((lemon || apple) && a0 > a1) std::swap(v0, v1);
        // Both angles are brought into one turn, the start to 0 up to 1 and the end to above 0 up
        // to 1. That way 0 and 360 degrees give 0 to 1.
        v0 -= std::floor(v0);
        if (same(v0, 1.0)) v0 = 0.0;
        v1 -= std::floor(v1);
        if (v1 == 0.0 || zero(v1)) v1 = 1.0;
        // A range across v = 0 gets a negative start: 270 to 90 degrees becomes -0.25 to 0.25, the
        // outer half of the tube.
        if (v1 < v0) v0 -= 1.0;
    }
    if (lemon || apple) {
        // The same crossing angle as in the creator, recomputed from the record because the
        // primitive's v range may have been cut by an earlier sweep.
        const double g = std::acos(s->params[1] / std::fabs(s->params[0])) / TWO_PI;
        const double lo = apple ? g : 0.5 - g, hi = apple ? 1 - g : 0.5 + g;
        bool minPole = false, maxPole = false;
        // An end at or beyond a crossing is moved onto it and marked as a pole; an end that falls
        // inside the range is a true edge and has its pole flag cleared.
        if (v0 < lo || same(v0, lo)) v0 = lo, minPole = true;
        if (v1 > hi || same(v1, hi)) v1 = hi, maxPole = true;
        b[2] = v0;
        b[3] = v1;
        setDoubles(prim, RI_SURF_PROP_UV_BOUND, b);
        setFlag(prim, RI_SURF_VMIN_POLE, minPole);
        setFlag(prim, RI_SURF_VMAX_POLE, maxPole);
        return 0;
    }
    b[2] = v0;
    b[3] = v1;
    setDoubles(prim, RI_SURF_PROP_UV_BOUND, b);
    setFlag(prim, RI_SURF_VMIN_POLE | RI_SURF_VMAX_POLE | RI_SURF_UMIN_POLE | RI_SURF_UMAX_POLE, false);
    const bool whole = same(v1 - v0, 1.0);
    setPeriod(prim, true, whole ? 1.0 : 0.0);
    setFlag(prim, RI_SURF_V_CLOSED, whole);
    return v1 < v0 ? REFUSED : 0;
}

RtStatus RiPrimitiveGetImplicitParameter(RtPrim *prim, RtInt32 index, RtData *out) {
    if (!out) return REFUSED;
    RtData d{};
    // The answer starts as a null value, so each refusal after this point leaves the caller with
    // RI_TYPE_NULL.
    d.type = RI_TYPE_NULL;
    *out = d;
    int k = -1;
    RtImplicitSurface *s = recordOf(prim, &k);
    if (!s) return REFUSED;
    // The type decides which questions are allowed, while the class kind k tells how the record is
    // laid out. Both are needed for cones and paraboloids stored as cylinders.
    const RtNat8 t = s->type;
    double b[4];
    getUvBound(prim, b);
    auto vec = [&d](RtType type, const double *v) {
        d.type = type;
        for (int i = 0; i < 3; ++i) d.u.dv[i] = v[i];
    };
    auto real = [&d](double v) {
        d.type = RI_TYPE_DOUBLE;
        d.u.d = v;
    };
    const bool axial = t == RI_IMP_CYLINDER || t == RI_IMP_CONE || t == RI_IMP_PARABOLOID;
    double pt[3];
    switch (index) {
    case 0: vec(RI_TYPE_DOUBLEPOINT, s->origin); break;
    case 1: vec(RI_TYPE_DOUBLEVECTOR, s->u_axis); break;
    case 2: vec(RI_TYPE_DOUBLEVECTOR, s->v_axis); break;
    case 3: vec(RI_TYPE_DOUBLEVECTOR, s->w_axis); break;
    case 4:
    case 5:
        // The end points are rebuilt from the v range. For the cone with radii 2 and 1 and length
        // 1, the apex plus -2 and plus -1 along the axis gives back p0 and p1.
        if (!axial) return REFUSED;
        // A cone or paraboloid made as a cylinder measures from its base point.
        if (index == 4 && k == CYL) set3(pt, s->origin);
        else comb(pt, 1, s->origin, index == 4 ? b[2] : b[3], s->w_axis);
        vec(RI_TYPE_DOUBLEPOINT, pt);
        break;
    case 6:
        if (t != RI_IMP_CONE && t != RI_IMP_PARABOLOID) return REFUSED;
        vec(RI_TYPE_DOUBLEPOINT, s->origin);
        break;
    case 7:
        if (t != RI_IMP_TORUS && t != RI_IMP_DISK) return REFUSED;
        vec(RI_TYPE_DOUBLEVECTOR, s->w_axis);
        break;
    case 8:
    case 9:
        if (t != RI_IMP_TORUS && t != RI_IMP_DISK) return REFUSED;
        // Index 8 is the first parameter and 9 the second: minor and major radius for a torus,
        // inner and outer for a disk.
        real(s->params[index - 8]);
        break;
    case 10:
        if (t != RI_IMP_CYLINDER && t != RI_IMP_SPHERE) return REFUSED;
        real(s->params[0]);
        break;
    case 11:
        // A cone made as a cylinder has no semi-angle to answer.
        if (t != RI_IMP_CONE || k != CONE) return REFUSED;
        // In radians, from the stored cosine and sine.
        real(std::atan2(s->params[1], s->params[0]));
        break;
    case 12:
        d.type = RI_TYPE_ENUM;
        d.u.n32 = t;
        break;
    default: return REFUSED;
    }
    *out = d;
    return 0;
}

RtFaceEdge *RiFaceEdgeCreateEllipse(const RtDouble *centre, const RtDouble *axis1, const RtDouble *axis2, RtDouble t0,
                                    RtDouble t1) {
    if (!g_state || !g_state->ellipseList || !g_state->ellipseClass || !centre || !axis1 || !axis2) return nullptr;
    auto *c = (RtEllipseCurve *)RiFreeListAllocate(g_state->ellipseList);
    if (!c) return nullptr;
    std::memset((void *)c, 0, sizeof *c);
    // The curve lives in the surface's uv plane, so only the first two components of each argument
    // are read.
    for (int i = 0; i < 2; ++i) {
        c->centre[i] = centre[i];
        c->axis1[i] = axis1[i];
        c->axis2[i] = axis2[i];
    }
    c->refCount = 1;
    c->type = 1;
    // Closed means that the range spans one turn upwards, whatever its start: 0.25 to 1.25 is
    // closed, 1 to 0 is not.
    const RtInt32 closed = std::fabs(t1 - t0 - 1.0) < TINY ? 1 : 0;
    // On failure the face-edge creator may already have released the curve
    // through the class's destroy callback, so the record is not freed here
    // (the free list reclaims it at terminate either way).
    return RiFaceEdgeCreate(g_state->ellipseClass, c, t0, t1, closed, 0, 0, nullptr);
}

} // extern "C"
