// create.cpp - the patch creators: argument checks, copies of the caller's
// points and knots, the records, and the facts found on the control net
// (parameter range, bounds, discontinuities with their angle filter, and the
// closed, linear, planar and pole surface flags); and the bases of bicubic
// patches reached through their primitive.
#include <utility>
#include <vector>

#include "ripatch/patchint.h"

namespace {

PatchState *S() { return patchState(); }

// Point counts, orders and sub-patch counts are cast to RtNat16 when they go into a record, so
// larger values have to be refused before that.
constexpr RtNat32 MAX16 = 65535;

// A read-only view of a control net, u index fastest.
struct Net {
    // The view does not own the points; the array has to outlive the Net. A point takes `stride`
    // doubles: 3 for plain points, 4 when a weight follows x, y and z.
    const double *p;
    RtNat32 nu, nv, stride;
    bool rational() const { return stride == 4; }
    // The offset is computed in size_t, so large nets do not wrap at 32 bits. With nu = 4 and
    // stride 3, point (1, 2) starts at double (2 * 4 + 1) * 3 = 27.
    const double *at(RtNat32 i, RtNat32 j) const { return p + ((size_t)j * nu + i) * stride; }
    double w(RtNat32 i, RtNat32 j) const { return rational() ? at(i, j)[3] : 1.0; }
    bool zeroW(RtNat32 i, RtNat32 j) const { return rational() && std::fabs(w(i, j)) < PATCH_EPS; }
    // Rational points are stored already multiplied by their weight, so x, y and z are divided by
    // it here. There is no guard against a zero weight: callers test zeroW first.
    void xyz(RtNat32 i, RtNat32 j, double out[3]) const {
        const double *q = at(i, j), ww = w(i, j);
        for (int a = 0; a < 3; ++a) out[a] = q[a] / ww;
    }
    // A point with a near-zero weight equals nothing, not even itself. poles and closedIn rely on
    // this: one such point on an edge they compare makes the test for that edge fail.
    bool equal(RtNat32 i0, RtNat32 j0, RtNat32 i1, RtNat32 j1) const {
        if (zeroW(i0, j0) || zeroW(i1, j1)) return false;
        double a[3], b[3];
        xyz(i0, j0, a);
        xyz(i1, j1, b);
        return patchSame(a[0], b[0]) && patchSame(a[1], b[1]) && patchSame(a[2], b[2]);
    }
};

// An edge of the net is a pole when all its points coincide with the edge's first point. Row j = 0
// gives the v-minimum pole and column i = 0 the u-minimum one. The first step compares a point
// with itself, which still matters because it fails on a zero weight.
RtBitfield poles(const Net &n) {
    RtBitfield f = 0;
    bool r0 = true, rl = true, c0 = true, cl = true;
    for (RtNat32 i = 0; i < n.nu; ++i) {
        r0 = r0 && n.equal(i, 0, 0, 0);
        rl = rl && n.equal(i, n.nv - 1, 0, n.nv - 1);
    }
    for (RtNat32 j = 0; j < n.nv; ++j) {
        c0 = c0 && n.equal(0, j, 0, 0);
        cl = cl && n.equal(n.nu - 1, j, n.nu - 1, 0);
    }
    if (r0) f |= RI_SURF_VMIN_POLE;
    if (cl) f |= RI_SURF_UMAX_POLE;
    if (rl) f |= RI_SURF_VMAX_POLE;
    if (c0) f |= RI_SURF_UMIN_POLE;
    return f;
}

// Closed in v means that the first and last row agree point by point; closed in u means the same
// for the first and last column. One differing pair is enough to refuse.
bool closedIn(const Net &n, bool v) {
    const RtNat32 lines = v ? n.nu : n.nv;
    for (RtNat32 k = 0; k < lines; ++k) {
        const bool eq = v ? n.equal(k, 0, k, n.nv - 1) : n.equal(0, k, n.nu - 1, k);
        if (!eq) return false;
    }
    return true;
}

// Tests whether the control points of each line in the chosen direction lie on the chord between
// the line's ends. Lines of two points pass at once, before any weight is looked at.
bool linearIn(const Net &n, bool v) {
    const RtNat32 len = v ? n.nv : n.nu, lines = v ? n.nu : n.nv;
    if (len == 2) return true;
    auto at = [&](RtNat32 line, RtNat32 k, double out[3]) {
        if (v) n.xyz(line, k, out);
        else n.xyz(k, line, out);
    };
    auto zero = [&](RtNat32 line, RtNat32 k) { return v ? n.zeroW(line, k) : n.zeroW(k, line); };
    bool any = false;
    for (RtNat32 line = 0; line < lines; ++line) {
        for (RtNat32 k = 0; k < len; ++k)
            if (zero(line, k)) return false;
        double a[3], b[3], d[3];
        at(line, 0, a);
        at(line, len - 1, b);
        for (int x = 0; x < 3; ++x) d[x] = b[x] - a[x];
        const double L = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        // A chord this short has no usable direction to normalise, so the line is passed over. If
        // that happens to all lines, `any` stays false and the net is not reported as linear.
        if (L < PATCH_EPS) continue;
        any = true;
        for (double &x : d) x /= L;
        for (RtNat32 k = 1; k + 1 < len; ++k) {
            double q[3];
            at(line, k, q);
            for (int x = 0; x < 3; ++x) q[x] -= a[x];
            const double dd = q[0] * q[0] + q[1] * q[1] + q[2] * q[2], du = q[0] * d[0] + q[1] * d[1] + q[2] * d[2];
            // By Pythagoras, dd - du * du is the squared distance from the chord. For a chord
            // along x and q = (3, 4, 0), dd is 25 and du is 3, leaving 16, so the net is refused.
            // The comparison is negated so that a NaN also refuses.
            if (!(std::fabs(dd - du * du) < (dd + du * du + 1) * 1e-20)) return false;
        }
    }
    return any;
}

// Fits a plane to the four corners of the net and then measures all control points against it. The
// weights are checked first because the corners are divided by theirs straight away.
bool planar(const Net &n) {
    for (RtNat32 j = 0; j < n.nv; ++j)
        for (RtNat32 i = 0; i < n.nu; ++i)
            if (n.zeroW(i, j)) return false;
    double c[4][3], g[3] = {0, 0, 0};
    n.xyz(0, 0, c[0]);
    n.xyz(n.nu - 1, 0, c[1]);
    n.xyz(n.nu - 1, n.nv - 1, c[2]);
    n.xyz(0, n.nv - 1, c[3]);
    for (auto &q : c)
        for (int x = 0; x < 3; ++x) g[x] += q[x] / 4;
    double N[3] = {0, 0, 0};
    // Newell's sum over the corner loop, taken relative to the centroid g. It yields a normal even
    // when the four corners are not quite coplanar. For a unit square in the xy plane the terms
    // for N[2] are 1, 0, 1, 0, so its length is 2, twice the area.
    for (int k = 0; k < 4; ++k) {
        const double *a = c[k], *b = c[(k + 1) % 4];
        const double ay = a[1] - g[1], az = a[2] - g[2], ax = a[0] - g[0];
        const double by = b[1] - g[1], bz = b[2] - g[2], bx = b[0] - g[0];
        N[0] += (ay - by) * (az + bz);
        N[1] += (az - bz) * (ax + bx);
        N[2] += (ax - bx) * (ay + by);
    }
    const double L = std::sqrt(N[0] * N[0] + N[1] * N[1] + N[2] * N[2]);
    // Corners that coincide or lie on one line give no normal, and the net is reported as not
    // planar whatever its inner points do.
    if (L <= 1e-15) return false;
    for (double &x : N) x /= L;
    const double d = -(N[0] * g[0] + N[1] * g[1] + N[2] * g[2]);
    // The tolerance grows with the plane's distance from the origin, since coordinates out there
    // carry larger rounding errors: 1e-7 at distance 1000, and never below 1e-10.
    const double tol = std::fmax(std::fabs(d) * 1e-10, 1e-10);
    for (RtNat32 j = 0; j < n.nv; ++j)
        for (RtNat32 i = 0; i < n.nu; ++i) {
            double q[3];
            n.xyz(i, j, q);
            if (!(std::fabs(N[0] * q[0] + N[1] * q[1] + N[2] * q[2] + d) < tol)) return false;
        }
    return true;
}

// ---- Properties ----

void setPtrValue(RtPrim *p, RtPropertyId id, const void *value) {
    // `value` is the address of the datum, also when the datum is itself a pointer. Several
    // callers pass the address of a local variable, which is valid only until they return.
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = const_cast<void *>(value);
    RiPrimitiveSetProperty(p, id, &d);
}

void setUvBound(RtPrim *p, double u0, double u1, double v0, double v1) {
    const double b[4] = {u0, u1, v0, v1};
    setPtrValue(p, RI_SURF_PROP_UV_BOUND, b);
}

void setBounds(RtPrim *p, const double *pts, RtNat32 count, RtNat32 stride) {
    double box[6];
    // A net whose weights are all zero has no box: the property is left as it is.
    if (patchNetBounds(pts, count, stride, box)) setPtrValue(p, RI_PROP_BOUNDS, box);
}

// Hands the kept candidates of one direction to the primitive.
void setDiscs(RtPrim *p, bool v, std::vector<double> &kept) {
    // With nothing kept, neither the count nor the array property is touched. A failed allocation
    // below ends the same way, so the primitive is still made but without its discontinuities.
    if (kept.empty()) return;
    auto *a = (double *)RiAllocate(kept.size() * sizeof(double));
    if (!a) return;
    std::memcpy(a, kept.data(), kept.size() * sizeof(double));
    const RtNat32 n = (RtNat32)kept.size();
    // Count and array are set as a pair from the same list. The second call passes &a, the address
    // of the array pointer, and the block is not freed here.
    setPtrValue(p, v ? RI_SURF_PROP_NUM_V_DISC : RI_SURF_PROP_NUM_U_DISC, &n);
    setPtrValue(p, v ? RI_SURF_PROP_V_DISC : RI_SURF_PROP_U_DISC, &a);
}

// Runs the net tests that `mask` still permits. Closed and linear exclude each other within one
// direction: the linear test runs when the closed flag is masked out or the closed test fails.
void fullTests(RtPrim *p, const Net &n, RtBitfield mask) {
    RtBitfield value = 0;
    if (planar(n)) value |= RI_SURF_PLANAR;
    if ((mask & RI_SURF_U_CLOSED) && closedIn(n, false)) value |= RI_SURF_U_CLOSED;
    else if (linearIn(n, false)) value |= RI_SURF_U_LINEAR;
    if ((mask & RI_SURF_V_CLOSED) && closedIn(n, true)) value |= RI_SURF_V_CLOSED;
    else if (linearIn(n, true)) value |= RI_SURF_V_LINEAR;
    // poles checks all four edges as soon as one pole bit is left in the mask, so `value` can hold
    // bits outside it. The mask is passed along with the value for that reason.
    if (mask & 0xFu) value |= poles(n);
    RiPrimitiveSetSurfaceFlags(p, value, mask);
}

double *copyOf(const double *src, size_t count) {
    // The extra byte keeps the request above zero even for a count of 0, so a null result can be
    // read as a failed allocation.
    auto *d = (double *)RiAllocate(count * sizeof(double) + 1);
    if (d && count) std::memcpy(d, src, count * sizeof(double));
    return d;
}

bool validCount(RtNat32 n, RtNat32 least) { return n >= least && n <= MAX16; }

// Knot candidates: values of later groups of multiplicity >= order - 1
// strictly inside (lo, hi).
std::vector<double> knotCandidates(const double *K, RtNat32 count, RtNat32 order, double lo, double hi) {
    // Equal knots are taken as one group, each compared with the group's first knot so that small
    // differences cannot add up. For order 4 and knots 0 0 0 0 1 1 1 2 2 2 2, the group of ones
    // runs from i = 4 to j = 7; 7 - 4 + 1 reaches 4, so 1 is a candidate. The first and last
    // groups are the ends of the vector and are skipped.
    std::vector<double> out;
    RtNat32 i = 0;
    bool first = true;
    while (i < count) {
        RtNat32 j = i + 1;
        while (j < count && patchSame(K[j], K[i])) ++j;
        const bool last = j >= count;
        if (!first && !last && j - i + 1 >= order) {
            const double t = K[i];
            // Values that patchSame takes for an end of the range are dropped too. What is pushed
            // is the exact knot K[i], because filterKnots finds it again by plain equality.
            if (t > lo && !patchSame(t, lo) && t < hi && !patchSame(t, hi)) out.push_back(t);
        }
        first = false;
        i = j;
    }
    return out;
}

// Whether the control polygon of `n` kinks at knot index i in some line.
bool netKinks(const Net &n, bool v, RtNat32 i, double e) {
    // At a knot group of multiplicity order - 1 starting at index i, the curve passes through
    // control point i - 1. The angle is therefore measured there, between the legs from i - 2 and
    // to i. For the order 4 example in knotCandidates, i = 4 and the points are 2, 3 and 4.
    const RtNat32 len = v ? n.nv : n.nu, lines = v ? n.nu : n.nv;
    // Without a point on both sides no angle can be measured. The answer is then a kink, so the
    // candidate is kept; a zero weight below is treated the same way.
    if (i < 2 || i >= len) return true;
    auto pt = [&](RtNat32 line, RtNat32 k, double out[3]) {
        if (v) n.xyz(line, k, out);
        else n.xyz(k, line, out);
    };
    auto zero = [&](RtNat32 line, RtNat32 k) { return v ? n.zeroW(line, k) : n.zeroW(k, line); };
    for (RtNat32 line = 0; line < lines; ++line) {
        long lo = (long)i - 2, hi = (long)i;
        const RtNat32 mid = i - 1;
        for (;;) {
            if (zero(line, (RtNat32)lo) || zero(line, mid) || zero(line, (RtNat32)hi)) return true;
            double A[3], M[3], B[3], a[3], b[3];
            pt(line, (RtNat32)lo, A);
            pt(line, mid, M);
            pt(line, (RtNat32)hi, B);
            for (int x = 0; x < 3; ++x) a[x] = M[x] - A[x], b[x] = B[x] - M[x];
            const double la = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
            const double lb = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
            // A neighbour that coincides with the middle point gives no direction, so the search
            // steps outward on that side. If the net ends first, this line shows no kink and the
            // next one is tried.
            if (la < PATCH_EPS) {
                if (lo - 1 < 0) break;
                --lo;
                continue;
            }
            if (lb < PATCH_EPS) {
                if (hi + 1 >= (long)len) break;
                ++hi;
                continue;
            }
            // The quotient is the cosine of the turn, so this asks whether 1 - cos(turn) exceeds
            // e. A right angle gives e + 0 < 1 for small e and counts as a kink; a straight run
            // gives e + 1 and does not.
            if (e + (a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) / (la * lb) < 1.0) return true;
            break;
        }
    }
    return false;
}

std::vector<double> filterKnots(const Net &n, bool v, const double *K, RtNat32 count,
                                const std::vector<double> &cands) {
    PatchState *s = S();
    // A tolerance of zero switches the angle filter off, and the candidates are returned as they
    // came.
    if (s->oneMinusCos == 0.0) return cands;
    std::vector<double> kept;
    RtNat32 from = 0;
    for (double t : cands) {
        // The search resumes where the last match was found, which works because knotCandidates
        // lists values in knot order. It stops at the first knot of the group, the index netKinks
        // expects.
        RtNat32 i = from;
        while (i < count && K[i] != t) ++i;
        if (i >= count) continue;
        from = i;
        if (netKinks(n, v, i, s->oneMinusCos)) kept.push_back(t);
    }
    return kept;
}

// Computes the normal at (u, v) as the cross product of the two first derivatives. For a reversed
// mesh the factors are swapped, which flips the normal. It returns false when the derivatives
// cannot be evaluated.
bool meshNormal(RtPatchMesh *m, double u, double v, double N[3]) {
    double P[3], Pu[3], Pv[3];
    const double uv[2] = {u, v};
    if (meshDerivs1(m, uv, P, Pu, Pv) != 0) return false;
    const double *a = Pu, *b = Pv;
    if (m->head.flags & RI_PATCH_REVERSED) std::swap(a, b);
    N[0] = a[1] * b[2] - a[2] * b[1];
    N[1] = a[2] * b[0] - a[0] * b[2];
    N[2] = a[0] * b[1] - a[1] * b[0];
    const double L = std::sqrt(N[0] * N[0] + N[1] * N[1] + N[2] * N[2]);
    // A cross product this short is left unscaled instead of being divided by almost nothing, and
    // the call still succeeds. The result is then not a unit vector.
    if (L >= PATCH_EPS)
        for (int x = 0; x < 3; ++x) N[x] /= L;
    return true;
}

// Keeps the candidates of one direction across which the mesh's normal
// turns by more than the angle tolerance at some sample of the other one.
std::vector<double> filterMesh(RtPatchMesh *m, bool v, const std::vector<double> &cands,
                               const std::vector<double> &others) {
    PatchState *s = S();
    if (s->oneMinusCos == 0.0) return cands;
    const double lo = v ? m->v_min : m->u_min, hi = v ? m->v_max : m->u_max;
    const double olo = v ? m->u_min : m->v_min, ohi = v ? m->u_max : m->v_max;
    std::vector<double> samples;
    // The samples lie midway between the other direction's candidates, clear of its own creases.
    // With one candidate at 0.5 on a range from 0 to 1 they are 0.25 and 0.75; with none there is
    // the single sample 0.5.
    double prev = olo;
    for (double o : others) {
        samples.push_back((prev + o) / 2);
        prev = o;
    }
    samples.push_back((prev + ohi) / 2);
    std::vector<double> kept;
    for (size_t k = 0; k < cands.size(); ++k) {
        // p and q are the neighbouring candidates, kept or not, or the ends of the range. The
        // normals are taken a thousandth of the gap to either side: for t = 0.5 between 0.25 and
        // 0.75, at 0.49975 and 0.50025.
        const double t = cands[k], p = k ? cands[k - 1] : lo, q = k + 1 < cands.size() ? cands[k + 1] : hi;
        const double t1 = t - (t - p) * 0.001, t2 = t + (q - t) * 0.001;
        for (double o : samples) {
            double n1[3], n2[3];
            const bool ok = v ? meshNormal(m, o, t1, n1) && meshNormal(m, o, t2, n2)
                              : meshNormal(m, t1, o, n1) && meshNormal(m, t2, o, n2);
            // A sample without a normal on both sides says nothing and is skipped. If that happens
            // at all samples, the candidate is dropped.
            if (!ok) continue;
            // The normal turns by more than the tolerance: 1 - cos(turn) > 1 - cos(tolerance).
            if (std::fabs(n1[0] * n2[0] + n1[1] * n2[1] + n1[2] * n2[2] - 1.0) > s->oneMinusCos) {
                kept.push_back(t);
                break;
            }
        }
    }
    return kept;
}

// On failure the record is destroyed here, along with what has been attached to it. Callers must
// then just return and not touch the record or its arrays again.
RtPrim *makePrimitive(int kind, RtPatch *record) {
    RtPrim *p = RiPrimitiveCreateSurface(S()->classes[kind], record);
    if (!p) patchDestroyRecord(record);
    return p;
}

// Shared by the Bezier and B-spline creators, which have checked counts and pointers before the
// call; `bezier` only selects the surface class. The arrays must be attached to the record before
// makePrimitive, which destroys the record if it fails.
RtPrim *makeBSpline(bool bezier, RtInt32 rational, RtNat32 nu, RtNat32 uo, const double *uk, double u0, double u1,
                    RtNat32 nv, RtNat32 vo, const double *vk, double v0, double v1, const double *points) {
    PatchState *s = S();
    if (!s) return nullptr;
    const RtNat32 stride = rational ? 4 : 3;
    // This view looks at the caller's points, not at the copy. That holds because it is used only
    // until this function returns.
    const Net net{points, nu, nv, stride};
    double *pts = copyOf(points, (size_t)nu * nv * stride), *ku = copyOf(uk, nu + uo), *kv = copyOf(vk, nv + vo);
    RtBSplinePatch *b = bsplineNew();
    if (!pts || !ku || !kv || !b) {
        // Nothing has been attached to the record yet, so the three arrays are released separately
        // from it.
        RiDeallocate(pts);
        RiDeallocate(ku);
        RiDeallocate(kv);
        if (b) patchDestroyRecord(&b->head);
        return nullptr;
    }
    patchInitialise(&b->head, RI_PATCH_BSPLINE, rational ? RI_PATCH_RATIONAL : 0, (RtNat16)nu, (RtNat16)nv, pts);
    b->u_order = (RtNat16)uo;
    b->v_order = (RtNat16)vo;
    b->u_knots = ku;
    b->v_knots = kv;
    RtPrim *p = makePrimitive(bezier ? K_BEZIER : K_BSPLINE, &b->head);
    if (!p) return nullptr;
    // The curve is defined from knot order - 1 to knot nu. With order 4, 7 points and knots 0 0 0
    // 0 1 1 1 2 2 2 2, that is K[3] = 0 to K[7] = 2. The requested range is cut to this before the
    // candidates are collected, as they must lie inside it.
    const double ka = ku[uo - 1], kb = ku[nu], la = kv[vo - 1], lb = kv[nv];
    if (u0 < ka) u0 = ka;
    if (u1 > kb) u1 = kb;
    if (v0 < la) v0 = la;
    if (v1 > lb) v1 = lb;
    setUvBound(p, u0, u1, v0, v1);
    std::vector<double> cu = knotCandidates(ku, nu + uo, uo, u0, u1), cv = knotCandidates(kv, nv + vo, vo, v0, v1);
    cu = filterKnots(net, false, ku, nu + uo, cu);
    cv = filterKnots(net, true, kv, nv + vo, cv);
    setDiscs(p, false, cu);
    setDiscs(p, true, cv);
    // Both counts are at most 65535, so the product is at most 4294836225 and still fits in 32
    // bits.
    setBounds(p, points, nu * nv, stride);
    RtBitfield mask = 0xFFF;
    // The end rows and columns of the net belong to the full knot domain. Once the range stops
    // short of it at either end, comparing them no longer shows that the surface closes, so that
    // direction's closed flag leaves the mask. With both ends cut, its two pole flags leave as
    // well.
    const bool du0 = !patchSame(u0, ka), du1 = !patchSame(u1, kb), dv0 = !patchSame(v0, la), dv1 = !patchSame(v1, lb);
    if (du0 && du1) mask &= ~(RtBitfield)(RI_SURF_U_CLOSED | RI_SURF_UMAX_POLE | RI_SURF_UMIN_POLE);
    else if (du0 || du1) mask &= ~(RtBitfield)RI_SURF_U_CLOSED;
    if (dv0) {
        mask &= ~(RtBitfield)RI_SURF_V_CLOSED;
        if (dv1) mask &= ~(RtBitfield)(RI_SURF_VMIN_POLE | RI_SURF_VMAX_POLE);
    } else if (dv1) {
        mask &= ~(RtBitfield)RI_SURF_V_CLOSED;
    }
    fullTests(p, net, mask);
    return p;
}

// The patch record of a bicubic patch or mesh primitive, else null.
RtPatch *cubicRecordOf(RtPrim *prim) {
    PatchState *s = S();
    if (!s || !prim || (prim->flags & RI_PRIM_TYPE_MASK) != RI_PRIM_SURFACE) return nullptr;
    RtData d{};
    // The property gives the address of a stored pointer, so the pointer itself is copied out of
    // it. The record is fetched the same way below.
    if (RiPrimitiveGetProperty(prim, RI_SURF_PROP_CLASS, &d) != 0 || !d.u.ptr) return nullptr;
    RtSurfaceClass *c = nullptr;
    std::memcpy(&c, d.u.ptr, sizeof c);
    if (!c || (c != s->classes[K_BICUBIC] && c != s->classes[K_MESH])) return nullptr;
    RtData dd{};
    if (RiPrimitiveGetProperty(prim, RI_SURF_PROP_DATA, &dd) != 0 || !dd.u.ptr) return nullptr;
    RtPatch *p = nullptr;
    std::memcpy(&p, dd.u.ptr, sizeof p);
    // The mesh class also covers bilinear meshes, so the class alone is not enough and the
    // record's own type bit decides.
    if (!p || !(p->type & RI_PATCH_BICUBIC)) return nullptr;
    // Callers use sub_patches without a check of their own; RiPrimitiveGetBases reads element 0
    // directly.
    if ((p->type & RI_PATCH_MESH) && !((RtPatchMesh *)p)->sub_patches) return nullptr;
    return p;
}

// A basis is recognised by its address, not its contents. A caller's copy of a standard matrix
// therefore counts as its own matrix and is stored with the record.
bool isStandard(const RtBasis *B) {
    PatchState *s = S();
    for (const RtBasis &b : s->bases)
        if (B == &b) return true;
    return false;
}

// Points a bicubic record at the bases; a matrix that is not a standard one
// is copied into the record's own store, so the record never depends on the
// lifetime of the caller's matrix.
bool setBases(RtBiCubicPatch *b, const RtBasis *u, const RtBasis *v) {
    const bool ownU = !isStandard(u), ownV = !isStandard(v);
    double *store = nullptr;
    if (ownU || ownV) {
        // One block serves both directions, 16 doubles for each matrix that needs a copy, u first.
        // If only v needs one, it starts at the beginning. On failure the record still has its old
        // bases.
        store = (double *)RiAllocate(((ownU ? 16 : 0) + (ownV ? 16 : 0)) * sizeof(double));
        if (!store) return false;
    }
    double *at = store;
    const RtBasis *nu = u, *nv = v;
    if (ownU) {
        std::memcpy(at, &u->m[0][0], 16 * sizeof(double));
        nu = (const RtBasis *)at;
        at += 16;
    }
    if (ownV) {
        std::memcpy(at, &v->m[0][0], 16 * sizeof(double));
        nv = (const RtBasis *)at;
    }
    // The old block goes only after the copies are made: u or v may point into it, since
    // RiPrimitiveGetBases hands out this record's own basis pointers.
    RiDeallocate(b->basis_store);
    b->basis_store = store;
    b->u_basis = nu;
    b->v_basis = nv;
    return true;
}

// Builds a mesh whose sub-patches share one copy of the points. The state is used without a null
// check, so callers have to test it first. The steps are ignored for bilinear meshes.
RtPrim *makeMesh(bool cubic, RtInt32 rational, RtNat32 nu, RtNat32 ustep, RtInt32 uwrap, RtNat32 nv, RtNat32 vstep,
                 RtInt32 vwrap, const double *points) {
    PatchState *s = S();
    const RtNat32 stride = rational ? 4 : 3;
    RtNat32 mu, mv;
    if (cubic) {
        // Without wrapping, the last patch must end on the last point: 10 points at step 3 give
        // (10 - 4) / 3 + 1 = 3 patches, starting at 0, 3 and 6. With wrapping, 9 points at step 3
        // also give 3.
        mu = uwrap ? nu / ustep : (nu - 4) / ustep + 1;
        mv = vwrap ? nv / vstep : (nv - 4) / vstep + 1;
    } else {
        mu = uwrap ? nu : nu - 1;
        mv = vwrap ? nv : nv - 1;
    }
    // A wrapped mesh whose step exceeds its point count comes to zero patches and is refused. The
    // upper limit keeps 16 entries per sub-patch countable in 32 bits.
    if (mu == 0 || mv == 0 || (size_t)mu * mv > 0xFFFFFFFFu / 16) return nullptr;
    RtPatchMesh *m = meshNew();
    double *grid = copyOf(points, (size_t)nu * nv * stride);
    auto **subs = (RtPatch **)RiAllocate((size_t)mu * mv * sizeof(RtPatch *));
    if (!m || !grid || !subs) {
        if (m) meshRelease(m);
        RiDeallocate(grid);
        RiDeallocate(subs);
        return nullptr;
    }
    // Null marks the sub-patches not made yet. A failure in the loop below passes the mesh to
    // meshRelease with this array only partly filled.
    std::memset(subs, 0, (size_t)mu * mv * sizeof(RtPatch *));
    const RtNat8 flags = rational ? RI_PATCH_RATIONAL : 0;
    patchInitialise(&m->head, (RtNat16)(RI_PATCH_MESH | (cubic ? RI_PATCH_BICUBIC : RI_PATCH_BILINEAR)), flags,
                    (RtNat16)mu, (RtNat16)mv, grid);
    m->u_min = 0, m->u_max = 1, m->v_min = 0, m->v_max = 1;
    m->sub_kind = &s->kinds[cubic ? K_BICUBIC : K_BILINEAR];
    m->sub_patches = subs;
    m->grid_nu = nu;
    m->grid_nv = nv;
    const RtNat32 side = cubic ? 4 : 2;
    for (RtNat32 j = 0; j < mv; ++j)
        for (RtNat32 i = 0; i < mu; ++i) {
            auto **ptrs = (double **)RiAllocate(side * side * sizeof(double *));
            RtPatch *sp = nullptr;
            if (ptrs && cubic) {
                RtBiCubicPatch *cb = bicubicNew();
                sp = cb ? &cb->head : nullptr;
            } else if (ptrs) {
                sp = bilinearNew();
            }
            if (!ptrs || !sp) {
                // A sub-patch is requested only once `ptrs` exists, so `ptrs` is all that can be
                // left over here. The grid and the array of sub-patches are already attached to
                // the mesh and are not freed separately.
                RiDeallocate(ptrs);
                meshRelease(m);
                return nullptr;
            }
            const RtNat32 a = cubic ? i * ustep : i, b = cubic ? j * vstep : j;
            // Sub-patches hold pointers into the mesh's grid rather than points of their own,
            // which the shared-mesh flag records. The remainders carry a wrapped patch round to
            // the start: with 9 points, step 3 and i = 2, the columns are 6, 7, 8 and 0.
            for (RtNat32 r = 0; r < side; ++r)
                for (RtNat32 c = 0; c < side; ++c)
                    ptrs[c + side * r] = grid + ((size_t)((b + r) % nv) * nu + (a + c) % nu) * stride;
            patchInitialise(sp, cubic ? RI_PATCH_BICUBIC : RI_PATCH_BILINEAR, (RtNat8)(flags | RI_PATCH_SHARED_MESH),
                            (RtNat16)side, (RtNat16)side, ptrs);
            subs[i + mu * j] = sp;
        }
    RtPrim *p = makePrimitive(K_MESH, &m->head);
    if (!p) return nullptr;
    setUvBound(p, 0, 1, 0, 1);
    std::vector<double> cu, cv;
    // The candidates are the inner borders between sub-patches. Four patches give 0.25, 0.5 and
    // 0.75; a single patch gives none.
    for (RtNat32 k = 1; k < mu; ++k) cu.push_back((double)k / mu);
    for (RtNat32 k = 1; k < mv; ++k) cv.push_back((double)k / mv);
    // The longer list is filtered first, and the second pass samples between the survivors only.
    // The more the first pass removes, the fewer normals the second has to evaluate.
    if (cu.size() > cv.size()) {
        cu = filterMesh(m, false, cu, cv);
        cv = filterMesh(m, true, cv, cu);
    } else {
        cv = filterMesh(m, true, cv, cu);
        cu = filterMesh(m, false, cu, cv);
    }
    setDiscs(p, false, cu);
    setDiscs(p, true, cv);
    setBounds(p, grid, nu * nv, stride);
    const Net net{grid, nu, nv, stride};
    // For a bicubic mesh the wrap arguments alone set the closed flags. The linear, planar and
    // pole tests read the control points directly, whereas this surface also depends on its bases,
    // which RiPrimitiveSetBases can replace later.
    if (cubic) {
        RiPrimitiveSetSurfaceFlags(p, (uwrap ? RI_SURF_U_CLOSED : 0u) | (vwrap ? RI_SURF_V_CLOSED : 0u),
                                   RI_SURF_U_CLOSED | RI_SURF_V_CLOSED);
        return p;
    }
    RtBitfield value = 0;
    // Closed follows the wrap argument here, without comparing points. An unwrapped mesh whose end
    // columns coincide is tested for linearity instead.
    if (uwrap) value |= RI_SURF_U_CLOSED;
    else if (linearIn(net, false)) value |= RI_SURF_U_LINEAR;
    if (vwrap) value |= RI_SURF_V_CLOSED;
    else if (linearIn(net, true)) value |= RI_SURF_V_LINEAR;
    if (planar(net)) value |= RI_SURF_PLANAR;
    RiPrimitiveSetSurfaceFlags(p, value, 0x1F0u);
    // Pole flags are sent in a call of their own, and only if at least one was found.
    if (RtBitfield f = poles(net)) RiPrimitiveSetSurfaceFlags(p, f, 0xFu);
    return p;
}

} // namespace

extern "C" {

RtPrim *RiPrimitiveCreateBiLinearPatch(RtInt32 rational, const RtDouble *points) {
    PatchState *s = S();
    if (!s || !points) return nullptr;
    const RtNat32 stride = rational ? 4 : 3;
    double *pts = copyOf(points, 4 * stride);
    RtPatch *r = bilinearNew();
    if (!pts || !r) {
        RiDeallocate(pts);
        if (r) patchDestroyRecord(r);
        return nullptr;
    }
    patchInitialise(r, RI_PATCH_BILINEAR, rational ? RI_PATCH_RATIONAL : 0, 2, 2, pts);
    RtPrim *p = makePrimitive(K_BILINEAR, r);
    if (!p) return nullptr;
    setUvBound(p, 0, 1, 0, 1);
    setBounds(p, pts, 4, stride);
    const Net net{pts, 2, 2, stride};
    // Two points per line always make a straight line, so both linear flags are set without a test
    // and only planarity has to be worked out.
    RiPrimitiveSetSurfaceFlags(p, RI_SURF_U_LINEAR | RI_SURF_V_LINEAR | (planar(net) ? RI_SURF_PLANAR : 0u),
                               RI_SURF_U_LINEAR | RI_SURF_V_LINEAR | RI_SURF_PLANAR);
    if (RtBitfield f = poles(net)) RiPrimitiveSetSurfaceFlags(p, f, 0xFu);
    return p;
}

RtPrim *RiPrimitiveCreateBiCubicPatch(RtInt32 rational, const RtDouble *points) {
    PatchState *s = S();
    if (!s || !points) return nullptr;
    const RtNat32 stride = rational ? 4 : 3;
    double *pts = copyOf(points, 16 * stride);
    RtBiCubicPatch *b = bicubicNew();
    if (!pts || !b) {
        RiDeallocate(pts);
        if (b) patchDestroyRecord(&b->head);
        return nullptr;
    }
    patchInitialise(&b->head, RI_PATCH_BICUBIC, rational ? RI_PATCH_RATIONAL : 0, 4, 4, pts);
    RtPrim *p = makePrimitive(K_BICUBIC, &b->head);
    if (!p) return nullptr;
    // Only the parameter range and the bounds are set for a single bicubic patch; no surface flags
    // are derived from its points.
    setUvBound(p, 0, 1, 0, 1);
    setBounds(p, pts, 16, stride);
    return p;
}

RtPrim *RiPrimitiveCreateBezierPatch(RtInt32 rational, RtNat32 nu, RtNat32 nv, const RtDouble *points) {
    if (!S() || !validCount(nu, 2) || !validCount(nv, 2) || !points) return nullptr;
    // A Bezier patch is passed on as a B-spline whose order equals its point count, with that many
    // zeros and then as many ones: 0 0 0 0 1 1 1 1 for four points. The two groups are the first
    // and the last, so no discontinuity candidates arise.
    std::vector<double> ku(2 * (size_t)nu, 0.0), kv(2 * (size_t)nv, 0.0);
    for (RtNat32 i = nu; i < 2 * nu; ++i) ku[i] = 1.0;
    for (RtNat32 i = nv; i < 2 * nv; ++i) kv[i] = 1.0;
    return makeBSpline(true, rational, nu, nu, ku.data(), 0, 1, nv, nv, kv.data(), 0, 1, points);
}

RtPrim *RiPrimitiveCreateBSplinePatch(RtInt32 rational, RtNat32 nu, RtNat32 u_order, const RtDouble *u_knots,
                                      RtDouble u_min, RtDouble u_max, RtNat32 nv, RtNat32 v_order,
                                      const RtDouble *v_knots, RtDouble v_min, RtDouble v_max,
                                      const RtDouble *points) {
    if (!S() || !validCount(nu, 2) || !validCount(nv, 2) || !validCount(u_order, 2) || !validCount(v_order, 2))
        return nullptr;
    if (nu < u_order || nv < v_order || !u_knots || !v_knots || !points) return nullptr;
    // A reversed range is refused, unless patchSame takes both ends as equal.
    if (u_min > u_max && !patchSame(u_min, u_max)) return nullptr;
    if (v_min > v_max && !patchSame(v_min, v_max)) return nullptr;
    return makeBSpline(false, rational, nu, u_order, u_knots, u_min, u_max, nv, v_order, v_knots, v_min, v_max,
                       points);
}

RtPrim *RiPrimitiveCreateBiLinearMesh(RtInt32 rational, RtNat32 nu, RtInt32 u_wrap, RtNat32 nv, RtInt32 v_wrap,
                                      const RtDouble *points) {
    if (!S() || !validCount(nu, 2) || !validCount(nv, 2) || !points) return nullptr;
    return makeMesh(false, rational, nu, 1, u_wrap, nv, 1, v_wrap, points);
}

RtPrim *RiPrimitiveCreateBiCubicMesh(RtInt32 rational, RtNat32 nu, RtNat32 u_step, RtInt32 u_wrap, RtNat32 nv,
                                     RtNat32 v_step, RtInt32 v_wrap, const RtDouble *points) {
    if (!S() || !validCount(nu, 4) || !validCount(nv, 4) || !points) return nullptr;
    if (!validCount(u_step, 1) || !validCount(v_step, 1)) return nullptr;
    // An unwrapped mesh must come out even. At step 3, 10 points leave 6 % 3 = 0 and pass, while
    // 11 leave 1 and are refused. A step of 1 fits any count.
    if (!u_wrap && u_step >= 2 && (nu - 4) % u_step != 0) return nullptr;
    if (!v_wrap && v_step >= 2 && (nv - 4) % v_step != 0) return nullptr;
    return makeMesh(true, rational, nu, u_step, u_wrap, nv, v_step, v_wrap, points);
}

RtStatus RiPrimitiveSetBases(RtPrim *prim, const RtBasis *u_basis, const RtBasis *v_basis) {
    if (!u_basis || !v_basis) return PATCH_REFUSED;
    RtPatch *p = cubicRecordOf(prim);
    if (!p) return PATCH_REFUSED;
    if (!(p->type & RI_PATCH_MESH)) return setBases((RtBiCubicPatch *)p, u_basis, v_basis) ? 0 : PATCH_NOMEM;
    auto *m = (RtPatchMesh *)p;
    // In a mesh record, head.nu and head.nv count sub-patches, not points. The bases are set on
    // each sub-patch's own record.
    const RtNat32 n = (RtNat32)m->head.nu * m->head.nv;
    for (RtNat32 k = 0; k < n; ++k)
        if (!setBases((RtBiCubicPatch *)m->sub_patches[k], u_basis, v_basis)) return PATCH_NOMEM;
    return 0;
}

RtStatus RiPrimitiveGetBases(RtPrim *prim, const RtBasis **u_basis, const RtBasis **v_basis) {
    if (!u_basis || !v_basis) return PATCH_REFUSED;
    RtPatch *p = cubicRecordOf(prim);
    if (!p) return PATCH_REFUSED;
    // A mesh answers with the bases of its first sub-patch, as RiPrimitiveSetBases passes the same
    // pair to them all. A pointer to a non-standard basis leads into the record's store, which the
    // next change of bases releases.
    auto *b = (RtBiCubicPatch *)((p->type & RI_PATCH_MESH) ? ((RtPatchMesh *)p)->sub_patches[0] : p);
    *u_basis = b->u_basis;
    *v_basis = b->v_basis;
    return 0;
}

// Hands out the address inside the state's own table, the one isStandard compares with. Passing it
// on unchanged to RiPrimitiveSetBases therefore avoids a copy. Indices above 3 are refused and
// *basis is left as it was.
RtStatus RiGetStandardCubicBasis(RtNat32 index, const RtBasis **basis) {
    PatchState *s = S();
    if (index > 3 || !basis || !s) return PATCH_REFUSED;
    *basis = &s->bases[index];
    return 0;
}

} // extern "C"
