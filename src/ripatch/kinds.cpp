// kinds.cpp - the bicubic patch with its cubic bases, the bilinear patch and
// the patch mesh: records, evaluation, bounds, object-stream forms and debug
// dumps. A mesh routes every evaluation to the sub-patch under the parameter
// point; its sub-patches share the mesh's grid of control points.
#include <algorithm>

#include "quarn/riobject.h"
#include "ripatch/patchint.h"

RtStatus patchMakeClass(PatchState *s, int k, const char *name, bool bound, bool prop);

namespace {

PatchState *S() { return patchState(); }

// ---- Bicubic ----

void weights(const RtBasis *B, double t, double w[4], double d1[4], double d2[4]) {
    // Row 0 of the basis holds the coefficients of t cubed, row 3 the constants, and column k
    // belongs to point k. The first basis in bicubicKindStart at t = 0.5 gives w[0] = ((-0.5 + 3)
    // * 0.5 - 3) * 0.5 + 1 = 0.125.
    for (int k = 0; k < 4; ++k) {
        const double a = B->m[0][k], b = B->m[1][k], c = B->m[2][k], d = B->m[3][k];
        w[k] = ((a * t + b) * t + c) * t + d;
        d1[k] = (3 * a * t + 2 * b) * t + c;
        d2[k] = 6 * a * t + 2 * b;
    }
}

// The record's nu*nv (at most 16) points as homogeneous points in `out`.
const double *homogeneousOf(const RtPatch *p, double out[16][4]) {
    const RtNat32 n = (RtNat32)p->nu * p->nv;
    // `out` has room for 16 points, and a patch must have points of its own or shared ones. The
    // returned pointer is `out` itself, so it lives no longer than the caller's array.
    if (n > 16 || (!p->points && !p->shared)) return nullptr;
    const bool rational = p->flags & RI_PATCH_RATIONAL;
    for (RtNat32 k = 0; k < n; ++k) {
        const double *q = patchPoint(p, k);
        out[k][0] = q[0], out[k][1] = q[1], out[k][2] = q[2];
        out[k][3] = rational ? q[3] : 1.0;
    }
    return &out[0][0];
}

// Quotient rule of homogeneous sums S[a][b] into P and its derivatives.
void quotient(const double S[3][3][4], int nd, double *P, double *Pu, double *Pv, double *Puu, double *Puv,
              double *Pvv) {
    // S[a][b] is the sum differentiated a times along u and b times along v, with the weight in
    // component 3. An output pointer may be null, and `nd` limits how far the derivatives go.
    const double W = S[0][0][3];
    double p[3], pu[3], pv[3];
    for (int x = 0; x < 3; ++x) p[x] = S[0][0][x] / W;
    if (P) std::memcpy(P, p, sizeof p);
    if (nd < 1) return;
    const double Wu = S[1][0][3], Wv = S[0][1][3];
    for (int x = 0; x < 3; ++x) {
        // From S = P * W follows Pu = (Su - P * Wu) / W. With Su = 8, P = 3, Wu = 1 and W = 2 this
        // gives 2.5.
        pu[x] = (S[1][0][x] - p[x] * Wu) / W;
        pv[x] = (S[0][1][x] - p[x] * Wv) / W;
    }
    if (Pu) std::memcpy(Pu, pu, sizeof pu);
    if (Pv) std::memcpy(Pv, pv, sizeof pv);
    if (nd < 2) return;
    const double Wuu = S[2][0][3], Wuv = S[1][1][3], Wvv = S[0][2][3];
    for (int x = 0; x < 3; ++x) {
        // The second derivatives use the local pu and pv, not the outputs, so they come out right
        // even when the caller passed null for Pu or Pv.
        if (Puu) Puu[x] = (S[2][0][x] - 2 * Wu * pu[x] - Wuu * p[x]) / W;
        if (Puv) Puv[x] = (S[1][1][x] - Wu * pv[x] - Wv * pu[x] - Wuv * p[x]) / W;
        if (Pvv) Pvv[x] = (S[0][2][x] - 2 * Wv * pv[x] - Wvv * p[x]) / W;
    }
}

// One routine serves the three evaluation callbacks. It first sums each row along u, then sums the
// row results along v, and leaves the division to quotient.
RtStatus cubicEval(void *data, const double uv[2], int nd, double *P, double *Pu, double *Pv, double *Puu,
                   double *Puv, double *Pvv) {
    auto *b = (RtBiCubicPatch *)data;
    if (!b || !uv || !b->u_basis || !b->v_basis) return PATCH_REFUSED;
    double local[16][4];
    const double *H = homogeneousOf(&b->head, local);
    if (!H) return PATCH_REFUSED;
    double wu[3][4], wv[3][4];
    weights(b->u_basis, uv[0], wu[0], wu[1], wu[2]);
    weights(b->v_basis, uv[1], wv[0], wv[1], wv[2]);
    double S[3][3][4] = {};
    for (int r = 0; r < 4; ++r) {
        // T[a] is the a-th u derivative of row r at uv[0]. Point c of row r is number c + 4 * r,
        // so c runs along u.
        double T[3][4] = {};
        for (int c = 0; c < 4; ++c) {
            const double *q = H + 4 * (c + 4 * r);
            for (int a = 0; a <= nd; ++a)
                for (int x = 0; x < 4; ++x) T[a][x] += wu[a][c] * q[x];
        }
        // Only combinations of total order up to `nd` are summed; quotient reads no others.
        for (int a = 0; a <= nd; ++a)
            for (int bb = 0; a + bb <= nd; ++bb)
                for (int x = 0; x < 4; ++x) S[a][bb][x] += wv[bb][r] * T[a][x];
    }
    // Writing 1 for the weight sum and 0 for its derivatives lets quotient pass the plain sums
    // through unchanged.
    if (!(b->head.flags & RI_PATCH_RATIONAL)) {
        // A non-rational patch is the weighted sum itself: the weights of a
        // basis need not sum to 1 (Hermite's do not), so nothing is divided.
        for (int a = 0; a <= nd; ++a)
            for (int bb = 0; a + bb <= nd; ++bb) S[a][bb][3] = (a == 0 && bb == 0) ? 1.0 : 0.0;
    }
    quotient(S, nd, P, Pu, Pv, Puu, Puv, Pvv);
    return 0;
}

// The three callbacks differ only in the derivative order and in which outputs they pass to
// cubicEval.
RtStatus cubicPoint(void *d, const double uv[2], double P[3]) {
    return cubicEval(d, uv, 0, P, nullptr, nullptr, nullptr, nullptr, nullptr);
}
RtStatus cubicDerivs1(void *d, const double uv[2], double P[3], double Pu[3], double Pv[3]) {
    return cubicEval(d, uv, 1, P, Pu, Pv, nullptr, nullptr, nullptr);
}
RtStatus cubicDerivs2(void *d, const double uv[2], double P[3], double Pu[3], double Pv[3], double Puu[3],
                      double Puv[3], double Pvv[3]) {
    return cubicEval(d, uv, 2, P, Pu, Pv, Puu, Puv, Pvv);
}

// Bezier control points of the cubic sum_k w(k, t) P_k given by basis B
// (P: 4 points of 4 doubles, `pitch` doubles apart; out: 4 points).
void toBezier(const RtBasis *B, const double *P, size_t pitch, double out[4][4]) {
    double a[4][4]; // power coefficients: a[e] multiplies t^e
    // Row 3 - e of the basis belongs to the power e, so a[e] collects the points weighted by that
    // row.
    for (int e = 0; e < 4; ++e)
        for (int x = 0; x < 4; ++x) {
            double v = 0;
            for (int k = 0; k < 4; ++k) v += B->m[3 - e][k] * P[k * pitch + x];
            a[e][x] = v;
        }
    // Converts power form to Bezier form. Coefficients 0, 3, 0, 0, which is the function 3t,
    // become the control values 0, 1, 2, 3.
    for (int x = 0; x < 4; ++x) {
        out[0][x] = a[0][x];
        out[1][x] = a[0][x] + a[1][x] / 3;
        out[2][x] = a[0][x] + 2 * a[1][x] / 3 + a[2][x] / 3;
        out[3][x] = a[0][x] + a[1][x] + a[2][x] + a[3][x];
    }
}

// The cubic Bezier segment of Q between parameters s0 and s1 (blossoms).
void subSegment(const double Q[4][4], double s0, double s1, double out[4][4]) {
    // Point i is the blossom taken with s0 in 3 - i of its arguments and s1 in the other i.
    // Control values 0, 1, 2, 3 cut to 0 to 0.5 give 0, 0.5, 1, 1.5. Parameters outside 0 to 1
    // extend the same polynomial.
    for (int i = 0; i < 4; ++i) {
        double w[4][4];
        // The reduction overwrites its points, so each of the four results starts from a fresh
        // copy of Q.
        std::memcpy(w, Q, sizeof w);
        for (int level = 0; level < 3; ++level) {
            const double t = level < 3 - i ? s0 : s1;
            for (int k = 0; k < 3 - level; ++k)
                for (int x = 0; x < 4; ++x) w[k][x] = (1 - t) * w[k][x] + t * w[k + 1][x];
        }
        std::memcpy(out[i], w[0], sizeof out[i]);
    }
}

// Splits a 4 x 4 Bezier net (point c + 4r) to its part between lo and hi
// along u, or along v when `alongV`.
void splitNet(const double net[16][4], bool alongV, double lo, double hi, double out[16][4]) {
    // Treats each of the four rows, or columns when `alongV`, as a cubic curve. The points stay
    // homogeneous, so the weights are cut along with the coordinates.
    for (int i = 0; i < 4; ++i) {
        double q[4][4], sub[4][4];
        for (int k = 0; k < 4; ++k) std::memcpy(q[k], net[alongV ? i + 4 * k : k + 4 * i], sizeof q[k]);
        subSegment(q, lo, hi, sub);
        for (int k = 0; k < 4; ++k) std::memcpy(out[alongV ? i + 4 * k : k + 4 * i], sub[k], sizeof sub[k]);
    }
}

// The box is laid out as minimum, maximum for each axis in turn. `any` is false until the first
// point, which then sets both bounds whatever the box held before.
void growBox(const double P[3], bool &any, double box[6]) {
    for (int a = 0; a < 3; ++a) {
        if (!any || P[a] < box[2 * a]) box[2 * a] = P[a];
        if (!any || P[a] > box[2 * a + 1]) box[2 * a + 1] = P[a];
    }
    any = true;
}

// Grows `box` by the rational Bezier patch of the homogeneous net. While
// all sixteen weights share one strict sign the patch lies in the hull of
// the divided points; a net whose weights differ in sign is split in four
// until they agree. False when the weight vanishes or changes sign over the
// net (the patch runs off to infinity there) or no split within `depth`
// settles it.
bool rationalBox(const double net[16][4], int depth, bool &any, double box[6]) {
    // The weights may be negative throughout, since dividing by them cancels a common sign. The
    // test is therefore made relative to the sign of the first corner.
    const double sign = net[0][3] < 0 ? -1.0 : 1.0;
    // The corner weights are values of the patch's weight function.
    for (int k : {0, 3, 12, 15})
        if (!(sign * net[k][3] > 0)) return false;
    // Inner weights are not values of the weight function, so one of the wrong sign proves nothing
    // yet and leads to a split, not to a failure.
    bool agree = true;
    for (int k = 0; k < 16 && agree; ++k) agree = sign * net[k][3] > 0;
    if (agree) {
        for (int k = 0; k < 16; ++k) {
            const double P[3] = {net[k][0] / net[k][3], net[k][1] / net[k][3], net[k][2] / net[k][3]};
            growBox(P, any, box);
        }
        return true;
    }
    if (depth == 0) return false;
    // Halves along u, then along v, and recurses on the four quarters. The corners of a quarter
    // are new true values of the weight function, so a sign change inside can come to light.
    // Starting at depth 6 there are at most 4^6 = 4096 smallest pieces.
    for (int hu = 0; hu < 2; ++hu) {
        double half[16][4];
        splitNet(net, false, 0.5 * hu, 0.5 * (hu + 1), half);
        for (int hv = 0; hv < 2; ++hv) {
            double quarter[16][4];
            splitNet(half, true, 0.5 * hv, 0.5 * (hv + 1), quarter);
            if (!rationalBox(quarter, depth - 1, any, box)) return false;
        }
    }
    return true;
}

// Bounds the part of the patch over rect = (u0, u1, v0, v1) by the control points of its Bezier
// form. A return of 2 means that no box is given, for a rect without extent or a rational patch
// that cannot be settled.
RtStatus cubicBound(void *data, const double rect[4], double box[6]) {
    auto *b = (RtBiCubicPatch *)data;
    if (!b || !rect || !box || !b->u_basis || !b->v_basis) return PATCH_REFUSED;
    if (rect[0] == rect[1] || rect[2] == rect[3]) return 2;
    double local[16][4];
    const double *H = homogeneousOf(&b->head, local);
    if (!H) return PATCH_REFUSED;
    // The patch's own polynomial as a Bezier net under its bases, then the
    // part of it over the box.
    double rows[4][4][4]; // rows[r][c]: after the u conversion
    // First the u direction: H + 16 * r is row r, four points of four doubles. Each row is
    // converted to Bezier form and cut to the u range.
    for (int r = 0; r < 4; ++r) {
        double q[4][4], sub[4][4];
        toBezier(b->u_basis, H + 16 * r, 4, q);
        subSegment(q, rect[0], rect[1], sub);
        std::memcpy(rows[r], sub, sizeof sub);
    }
    double net[16][4];
    // Then the same along v, column by column, on the rows already cut. The result is the net of
    // just the part inside rect.
    for (int c = 0; c < 4; ++c) {
        double col[4][4], q[4][4], sub[4][4];
        for (int r = 0; r < 4; ++r) std::memcpy(col[r], rows[r][c], sizeof col[r]);
        toBezier(b->v_basis, &col[0][0], 4, q);
        subSegment(q, rect[2], rect[3], sub);
        for (int r = 0; r < 4; ++r) std::memcpy(net[c + 4 * r], sub[r], sizeof sub[r]);
    }
    // Collected locally because rationalBox may have grown the box before it fails; the caller's
    // box is written only on success.
    double out[6];
    bool any = false;
    if (b->head.flags & RI_PATCH_RATIONAL) {
        // Bases other than Bezier and B-spline may turn positive weights into
        // a Bezier net with weights of both signs, whose divided points do
        // not bound the patch.
        if (!rationalBox(net, 6, any, out)) return 2;
    } else {
        // A polynomial patch lies in the hull of its Bezier net.
        for (const auto &q : net) growBox(q, any, out);
    }
    std::memcpy(box, out, sizeof out);
    return 0;
}

// Frees without looking at the reference count, so it is meant for the last owner and for records
// that were never handed out.
void cubicFree(RtBiCubicPatch *b) {
    PatchState *s = S();
    RiDeallocate(b->basis_store);
    b->basis_store = nullptr;
    patchFreeArrays(&b->head);
    if (s && s->lists[K_BICUBIC]) RiFreeListDeallocate(s->lists[K_BICUBIC], b);
}

RtStatus cubicDestroy(void *data) {
    auto *b = (RtBiCubicPatch *)data;
    if (!b) return 0;
    // While there are other holders, only the count drops. The caller's pointer must still not be
    // used for its own reference afterwards.
    if (b->head.refcount > 1) {
        --b->head.refcount;
        return 0;
    }
    cubicFree(b);
    return 0;
}

// Compares addresses, not numbers: a basis equal to a standard one but stored elsewhere gets 99
// and is written out in full.
RtNat32 basisCode(const RtBasis *B) {
    PatchState *s = S();
    for (RtNat32 i = 0; s && i < 4; ++i)
        if (B == &s->bases[i]) return i;
    return 99;
}

RtStatus cubicWrite(void *data, void *stream) {
    auto *b = (RtBiCubicPatch *)data;
    if (!b) return PATCH_REFUSED;
    const RtNat32 cu = basisCode(b->u_basis), cv = basisCode(b->v_basis);
    RtStatus st = patchWriteHead(&b->head, stream);
    // The u code takes the lower half of the word and the v code the upper. Codes 1 and 99 give 1
    // + 99 * 65536 = 6488065. For each 99 a matrix of 16 doubles follows, u before v, as cubicRead
    // expects.
    st |= patchPutNat(stream, cu | (cv << 16));
    if (cu == 99) st |= patchPutDoubles(stream, &b->u_basis->m[0][0], 16);
    if (cv == 99) st |= patchPutDoubles(stream, &b->v_basis->m[0][0], 16);
    return st;
}

void *cubicRead(void *stream) {
    RtBiCubicPatch *b = bicubicNew();
    if (!b) return nullptr;
    RtStatus st = patchReadHead(&b->head, stream);
    // cubicEval and cubicBound address the points as a fixed 4 by 4 grid, so another size has to
    // be refused here.
    if (!RI_STATUS_FAILED(st) && (b->head.nu != 4 || b->head.nv != 4)) st = PATCH_REFUSED;
    RtNat32 w = 0;
    if (!RI_STATUS_FAILED(st)) st = patchGetNat(stream, &w);
    const RtNat32 codes[2] = {w & 0xFFFFu, w >> 16};
    double *m[2] = {nullptr, nullptr};
    for (int i = 0; i < 2 && !RI_STATUS_FAILED(st); ++i)
        if (codes[i] == 99) st = patchGetDoubles(stream, 16, &m[i]);
    if (!RI_STATUS_FAILED(st) && (m[0] || m[1])) {
        // One block holds the custom matrices, 16 doubles for one and 32 for two. The record then
        // has a single pointer to release for both.
        b->basis_store = (double *)RiAllocate(((m[0] ? 16 : 0) + (m[1] ? 16 : 0)) * sizeof(double));
        if (!b->basis_store) st = PATCH_NOMEM;
    }
    if (RI_STATUS_FAILED(st)) {
        RiDeallocate(m[0]);
        RiDeallocate(m[1]);
        // Calls cubicFree and not cubicDestroy, which would merely count down if the reference
        // count in the record were above 1.
        cubicFree(b);
        return nullptr;
    }
    PatchState *s = S();
    double *at = b->basis_store;
    const RtBasis **dst[2] = {&b->u_basis, &b->v_basis};
    // Custom matrices are packed in order, so a v matrix without a custom u matrix sits at the
    // start of the block. Codes 1 to 3 choose the standard basis of that number, and other codes
    // fall back to basis 0.
    for (int i = 0; i < 2; ++i) {
        if (m[i]) {
            std::memcpy(at, m[i], 16 * sizeof(double));
            *dst[i] = (const RtBasis *)at;
            at += 16;
            RiDeallocate(m[i]);
        } else {
            *dst[i] = &s->bases[codes[i] >= 1 && codes[i] <= 3 ? codes[i] : 0];
        }
    }
    return b;
}

void cubicOwnDebug(const RtPatch *p) {
    // patchDebug hands over the common head, so this cast depends on `head` lying at the start of
    // RtBiCubicPatch.
    auto *b = (const RtBiCubicPatch *)p;
    const RtBasis *B[2] = {b->u_basis, b->v_basis};
    for (int i = 0; i < 2; ++i) {
        RiDiagnosticBegin(PATCH_DEBUG, i ? 413 : 412, PATCH_MODULE);
        RiDiagnosticGenericPtr(B[i]);
        RiDiagnosticEnd();
        // For a missing basis the address record is still printed, but there is no matrix to
        // follow it.
        if (!B[i]) continue;
        RiDiagnosticBegin(PATCH_DEBUG, 415, PATCH_MODULE);
        for (int k = 0; k < 16; ++k) RiDiagnosticDouble((&B[i]->m[0][0])[k]);
        RiDiagnosticEnd();
    }
}

RtStatus cubicDebug(void *data) {
    if (!data) return PATCH_REFUSED;
    patchDebug("bi_cubic_patch", (RtPatch *)data, cubicOwnDebug);
    return 0;
}

// ---- Bilinear ----

RtStatus linEval(void *data, const double uv[2], int nd, double *P, double *Pu, double *Pv, double *Puu, double *Puv,
                 double *Pvv) {
    auto *p = (RtPatch *)data;
    if (!p || !uv) return PATCH_REFUSED;
    double local[16][4];
    const double *H = homogeneousOf(p, local);
    if (!H) return PATCH_REFUSED;
    const double u = uv[0], v = uv[1];
    // P0 is the corner (0,0), P1 is (1,0), P2 is (0,1) and P3 is (1,1).
    const double *P0 = H, *P1 = H + 4, *P2 = H + 8, *P3 = H + 12;
    // The pure second derivatives S[2][0] and S[0][2] stay zero because the sums are linear in u
    // and in v. A rational patch can still get nonzero Puu and Pvv from the quotient rule.
    double S[3][3][4] = {};
    for (int x = 0; x < 4; ++x) {
        S[0][0][x] = (1 - v) * ((1 - u) * P0[x] + u * P1[x]) + v * ((1 - u) * P2[x] + u * P3[x]);
        S[1][0][x] = (1 - v) * (P1[x] - P0[x]) + v * (P3[x] - P2[x]);
        S[0][1][x] = (1 - u) * (P2[x] - P0[x]) + u * (P3[x] - P1[x]);
        S[1][1][x] = P3[x] - P2[x] - P1[x] + P0[x];
    }
    // No special case is needed for a non-rational patch: the bilinear weights add up to 1, so its
    // weight sum is 1 up to rounding and the derivatives of the weight vanish.
    quotient(S, nd, P, Pu, Pv, Puu, Puv, Pvv);
    return 0;
}

RtStatus linPoint(void *d, const double uv[2], double P[3]) {
    return linEval(d, uv, 0, P, nullptr, nullptr, nullptr, nullptr, nullptr);
}
RtStatus linDerivs1(void *d, const double uv[2], double P[3], double Pu[3], double Pv[3]) {
    return linEval(d, uv, 1, P, Pu, Pv, nullptr, nullptr, nullptr);
}
RtStatus linDerivs2(void *d, const double uv[2], double P[3], double Pu[3], double Pv[3], double Puu[3],
                    double Puv[3], double Pvv[3]) {
    return linEval(d, uv, 2, P, Pu, Pv, Puu, Puv, Pvv);
}

// Takes the box of the four patch points at the corners of rect. A non-rational patch is again
// bilinear over rect, so it lies in the hull of these points.
RtStatus linBound(void *data, const double rect[4], double box[6]) {
    auto *p = (RtPatch *)data;
    if (!p || !rect || !box || (!p->points && !p->shared) || p->nu != 2 || p->nv != 2) return PATCH_REFUSED;
    const double corners[4][2] = {{rect[0], rect[2]}, {rect[1], rect[2]}, {rect[0], rect[3]}, {rect[1], rect[3]}};
    const bool rational = p->flags & RI_PATCH_RATIONAL;
    double out[6] = {};
    for (int c = 0; c < 4; ++c) {
        const double u = corners[c][0], v = corners[c][1];
        double P[3];
        // At a true corner of the patch the control point is read directly, free of evaluation
        // rounding. u adds 1 and v adds 2 to the number, so (1,1) reads point 3.
        if ((u == 0.0 || u == 1.0) && (v == 0.0 || v == 1.0)) {
            const double *q = patchPoint(p, (u == 1.0 ? 1u : 0u) + (v == 1.0 ? 2u : 0u));
            const double w = rational ? q[3] : 1.0;
            for (int x = 0; x < 3; ++x) P[x] = q[x] / w;
        } else {
            const RtStatus st = linPoint(p, corners[c], P);
            if (st) return st;
        }
        for (int a = 0; a < 3; ++a) {
            if (c == 0 || P[a] < out[2 * a]) out[2 * a] = P[a];
            if (c == 0 || P[a] > out[2 * a + 1]) out[2 * a + 1] = P[a];
        }
    }
    // Copied at the end so that a failing corner evaluation leaves the caller's box as it was.
    std::memcpy(box, out, sizeof out);
    return 0;
}

RtStatus linDestroy(void *data) {
    auto *p = (RtPatch *)data;
    if (!p) return 0;
    // Same counting as for the bicubic patch: a shared record only loses one reference.
    if (p->refcount > 1) {
        --p->refcount;
        return 0;
    }
    patchFreeArrays(p);
    PatchState *s = S();
    if (s && s->lists[K_BILINEAR]) RiFreeListDeallocate(s->lists[K_BILINEAR], p);
    return 0;
}

RtStatus linWrite(void *data, void *stream) { return data ? patchWriteHead((RtPatch *)data, stream) : PATCH_REFUSED; }

void *linRead(void *stream) {
    RtPatch *p = bilinearNew();
    if (!p) return nullptr;
    RtStatus st = patchReadHead(p, stream);
    if (!RI_STATUS_FAILED(st) && (p->nu != 2 || p->nv != 2)) st = PATCH_REFUSED;
    if (RI_STATUS_FAILED(st)) {
        // patchReadHead may have filled this field from the stream. With 1 the destroy call below
        // really frees the record and does not just count down.
        p->refcount = 1;
        linDestroy(p);
        return nullptr;
    }
    return p;
}

RtStatus linDebug(void *data) {
    if (!data) return PATCH_REFUSED;
    patchDebug("bi_linear_patch", (RtPatch *)data, nullptr);
    return 0;
}

// ---- Patch mesh ----

// The sub-patch under (u, v) and the local parameters.
RtPatch *locate(const RtPatchMesh *m, const double uv[2], double st[2]) {
    // Keeps the last mesh's scales and the last sub-patch's origin in the module state. Callers
    // must have checked that the state and the sub_patches array exist.
    PatchState *s = S();
    if (s->locMesh != m) {
        // The scale is sub-patches per unit of parameter. Four sub-patches over 0 to 2 give su =
        // 2, so u = 1.3 gives 2.6, sub-patch 2, whose origin is 2 / 2 + 0 = 1 and whose local
        // parameter is 0.3 * 2 = 0.6.
        s->su = m->head.nu / (m->u_max - m->u_min);
        s->sv = m->head.nv / (m->v_max - m->v_min);
        s->locMesh = m;
        s->locNu = m->head.nu;
        // Forces the origin to be recomputed below, since the old one was derived from another
        // mesh's scales.
        s->locSub = nullptr;
    }
    auto index = [](double x, double lo, double scale, RtNat32 n) {
        double f = (x - lo) * scale;
        // A point just outside truncates into the end patch.
        if (!(f > 0)) return 0u;
        // The upper end of the range gives exactly n and belongs to the last sub-patch, with local
        // parameter 1. Testing before the conversion also keeps large values from overflowing the
        // integer.
        if (f >= (double)n) return n - 1;
        return (RtNat32)f;
    };
    const RtNat32 i = index(uv[0], m->u_min, s->su, m->head.nu), j = index(uv[1], m->v_min, s->sv, m->head.nv);
    RtPatch *sub = m->sub_patches[i + (size_t)m->head.nu * j];
    if (s->locSub != sub) {
        s->locSub = sub;
        s->locU = i / s->su + m->u_min;
        s->locV = j / s->sv + m->v_min;
    }
    // The local parameters are not clamped. A point outside the mesh gets a value below 0 or above
    // 1 and is extrapolated by the end patch.
    st[0] = (uv[0] - s->locU) * s->su;
    st[1] = (uv[1] - s->locV) * s->sv;
    return sub;
}

RtStatus meshPoint(void *data, const double uv[2], double P[3]) {
    auto *m = (RtPatchMesh *)data;
    // Covers what locate dereferences as well as the evaluation slot of the sub-patch kind.
    if (!m || !uv || !S() || !m->sub_patches || !m->sub_kind || !m->sub_kind->point) return PATCH_REFUSED;
    double st[2];
    RtPatch *sub = locate(m, uv, st);
    return ((RtSurfPointFunc)m->sub_kind->point)(sub, st, P);
}

RtStatus meshDestroy(void *data) {
    auto *m = (RtPatchMesh *)data;
    if (!m) return 0;
    if (m->head.refcount > 1) {
        --m->head.refcount;
        return 0;
    }
    meshRelease(m);
    return 0;
}

RtStatus writeIndices(const RtPatchMesh *m, void *stream) {
    // The grid's dimensions, the whole grid and each sub-patch's point
    // numbers, so that a mesh read back can find its sub-patches' points.
    const RtNat32 stride = patchStride(&m->head), total = m->grid_nu * m->grid_nv;
    // A bilinear sub-patch has 4 points and the other kinds 16. Each sub-patch therefore owns a
    // fixed run of `per` numbers, which meshRebuild finds at k * per.
    const RtNat32 per = (m->head.type & 0xF) == RI_PATCH_BILINEAR ? 4u : 16u, subs = (RtNat32)m->head.nu * m->head.nv;
    double *idx = (double *)RiAllocate(((size_t)per * subs + 1) * sizeof(double));
    if (!idx) return PATCH_NOMEM;
    for (RtNat32 k = 0; k < subs; ++k)
        for (RtNat32 q = 0; q < per; ++q) {
            const RtPatch *sp = m->sub_patches[k];
            // The distance from the start of the grid in doubles, divided by the doubles per
            // point, is the point number: an offset of 20 with stride 4 is point 5. A sub-patch
            // without matching shared pointers gets zeros to keep the run length.
            idx[k * per + q] = sp && sp->shared && sp->nu * sp->nv == per ? (double)((sp->shared[q] - m->head.points) / stride) : 0.0;
        }
    RtStatus st = patchPutNat(stream, m->grid_nu);
    st |= patchPutNat(stream, m->grid_nv);
    st |= patchPutDoubles(stream, m->head.points, total * stride);
    st |= patchPutDoubles(stream, idx, per * subs);
    RiDeallocate(idx);
    return st;
}

// Writes the head, the four range values, the sub-patches row by row, then the grid with its point
// numbers. meshRead takes them back in the same order.
RtStatus meshWrite(void *data, void *stream) {
    auto *m = (RtPatchMesh *)data;
    if (!m || !m->sub_kind || !m->sub_kind->write) return PATCH_REFUSED;
    RtStatus st = patchWriteHead(&m->head, stream);
    const double range[4] = {m->u_min, m->u_max, m->v_min, m->v_max};
    for (double r : range) st |= RiSurfaceWriteObject(RI_DOT_DOUBLE, (void *)&r, stream);
    const RtNat32 subs = (RtNat32)m->head.nu * m->head.nv;
    for (RtNat32 k = 0; k < subs && !RI_STATUS_FAILED(st); ++k)
        st |= ((RtSurfWriteFunc)m->sub_kind->write)(m->sub_patches[k], stream);
    if (!RI_STATUS_FAILED(st)) st |= writeIndices(m, stream);
    return st;
}

} // namespace

RtPatchKind *patchSubKind(RtNat32 type) {
    PatchState *s = S();
    if (!s) return nullptr;
    // Only the low four bits count, so a mesh type with its mesh flag set finds the kind of its
    // sub-patches. Other values give null, which meshRead refuses.
    switch (type & 0xFu) {
    case 1: return &s->kinds[K_BILINEAR];
    case 2: return &s->kinds[K_BICUBIC];
    case 4: return &s->kinds[K_BEZIER];
    case 8: return &s->kinds[K_BSPLINE];
    default: return nullptr;
    }
}

// Points each sub-patch at its grid points from the saved numbers; false
// when a number lies outside the grid or memory runs out.
bool meshRebuild(RtPatchMesh *m, const double *idx) {
    // Needs the grid installed in the mesh head with its dimensions set, because the new pointers
    // lead straight into that array. Afterwards the array must not move while the sub-patches
    // live.
    const RtNat32 stride = patchStride(&m->head), total = m->grid_nu * m->grid_nv;
    const RtNat32 subs = (RtNat32)m->head.nu * m->head.nv;
    for (RtNat32 k = 0; k < subs; ++k) {
        RtPatch *sp = m->sub_patches[k];
        if (!sp || !(sp->flags & RI_PATCH_SHARED_MESH)) return false;
        const RtNat32 per = (RtNat32)sp->nu * sp->nv;
        if (per != ((m->head.type & 0xF) == RI_PATCH_BILINEAR ? 4u : 16u)) return false;
        // The stride comes from the mesh, but evaluation reads a fourth coordinate according to
        // the sub-patch's own flag, so the two have to agree.
        if ((sp->flags & RI_PATCH_RATIONAL) != (m->head.flags & RI_PATCH_RATIONAL)) return false;
        auto **ptrs = (double **)RiAllocate(per * sizeof(double *));
        if (!ptrs) return false;
        for (RtNat32 q = 0; q < per; ++q) {
            const double x = idx[k * per + q];
            // Tested before the conversion to an integer. Written this way, the first condition
            // also refuses a NaN, and the last refuses fractions such as 2.5.
            if (!(x >= 0) || x >= total || x != std::floor(x)) {
                RiDeallocate(ptrs);
                return false;
            }
            ptrs[q] = m->head.points + (size_t)x * stride;
        }
        // The old pointer array goes only once the new one is complete, so a refused number leaves
        // this sub-patch as it was.
        RiDeallocate(sp->shared);
        sp->shared = ptrs;
    }
    return true;
}

namespace {

void *meshRead(void *stream) {
    RtPatchMesh *m = meshNew();
    if (!m) return nullptr;
    RtStatus st = patchReadHead(&m->head, stream);
    double range[4] = {};
    for (double &r : range)
        if (!RI_STATUS_FAILED(st)) st = RiSurfaceReadObject(RI_DOT_DOUBLE, &r, stream);
    m->u_min = range[0], m->u_max = range[1], m->v_min = range[2], m->v_max = range[3];
    m->sub_kind = patchSubKind(m->head.type);
    // locate divides by the width of both ranges and by its scales, so empty ranges and zero
    // counts must be refused. The negated comparisons also catch NaN.
    if (!RI_STATUS_FAILED(st) && (!m->sub_kind || !(m->head.type & RI_PATCH_MESH) || !m->head.nu || !m->head.nv ||
                                  !(m->u_max > m->u_min) || !(m->v_max > m->v_min)))
        st = PATCH_REFUSED;
    const RtNat32 subs = (RtNat32)m->head.nu * m->head.nv;
    if (!RI_STATUS_FAILED(st)) {
        // The array is cleared because a later failure calls meshRelease, which skips null entries
        // and destroys just the sub-patches read so far.
        m->sub_patches = (RtPatch **)RiAllocate(subs * sizeof(RtPatch *));
        if (!m->sub_patches) st = PATCH_NOMEM;
        else std::memset(m->sub_patches, 0, subs * sizeof(RtPatch *));
    }
    for (RtNat32 k = 0; k < subs && !RI_STATUS_FAILED(st); ++k) {
        m->sub_patches[k] = (RtPatch *)((RtSurfReadFunc)m->sub_kind->read)(stream);
        if (!m->sub_patches[k]) st = PATCH_REFUSED;
    }
    RtNat32 gu = 0, gv = 0;
    if (!RI_STATUS_FAILED(st)) st = patchGetNat(stream, &gu);
    if (!RI_STATUS_FAILED(st)) st = patchGetNat(stream, &gv);
    // These limits keep the 32-bit products below in range. At 16 numbers for each of at most
    // 0x1000000 sub-patches, per * subs reaches 0x10000000.
    if (!RI_STATUS_FAILED(st) && (gu == 0 || gv == 0 || gu > 65535 || gv > 65535 ||
                                  (unsigned long long)gu * gv > 0x4000000ull || subs > 0x1000000u))
        st = PATCH_REFUSED;
    double *grid = nullptr, *idx = nullptr;
    if (!RI_STATUS_FAILED(st)) st = patchGetDoubles(stream, gu * gv * patchStride(&m->head), &grid);
    const RtNat32 per = (m->head.type & 0xF) == RI_PATCH_BILINEAR ? 4u : 16u;
    if (!RI_STATUS_FAILED(st)) st = patchGetDoubles(stream, per * subs, &idx);
    if (!RI_STATUS_FAILED(st)) {
        // The grid replaces any points that came with the head and now belongs to the mesh.
        // Clearing the local pointer keeps the common release below from freeing it.
        RiDeallocate(m->head.points);
        m->head.points = grid;
        grid = nullptr;
        m->grid_nu = gu;
        m->grid_nv = gv;
        // On failure some sub-patches may already have new pointers and others not, so the mesh is
        // released as a whole.
        if (!meshRebuild(m, idx)) st = PATCH_REFUSED;
    }
    RiDeallocate(grid);
    RiDeallocate(idx);
    if (RI_STATUS_FAILED(st)) {
        meshRelease(m);
        return nullptr;
    }
    return m;
}

RtStatus meshDebug(void *data) {
    auto *m = (RtPatchMesh *)data;
    if (!m) return PATCH_REFUSED;
    // Prints the common head first, then each sub-patch after a record with its column and row.
    patchDebug("patch_mesh", &m->head, nullptr);
    if (!m->sub_kind || !m->sub_kind->debug || !m->sub_patches) return 0;
    for (RtNat32 j = 0; j < m->head.nv; ++j)
        for (RtNat32 i = 0; i < m->head.nu; ++i) {
            RiDiagnosticBegin(PATCH_DEBUG, 424, PATCH_MODULE);
            RiDiagnosticNat32(i);
            RiDiagnosticNat32(j);
            RiDiagnosticEnd();
            ((RtSurfDebugFunc)m->sub_kind->debug)(m->sub_patches[i + (size_t)m->head.nu * j]);
        }
    return 0;
}

} // namespace

RtStatus meshDerivs1(void *data, const double uv[2], double P[3], double Pu[3], double Pv[3]) {
    auto *m = (RtPatchMesh *)data;
    if (!m || !uv || !S() || !m->sub_patches || !m->sub_kind || !m->sub_kind->derivs1) return PATCH_REFUSED;
    double st[2], pu[3], pv[3];
    RtPatch *sub = locate(m, uv, st);
    // Read after locate, which sets both scales for this mesh.
    const double su = S()->su, sv = S()->sv;
    const RtStatus r = ((RtSurfDerivs1Func)m->sub_kind->derivs1)(sub, st, P, pu, pv);
    // Chain rule: the local parameter moves `su` times as fast as u. With su = 2, a local
    // derivative of 3 becomes 6 on the mesh. The local arrays allow the caller to pass null for Pu
    // or Pv.
    for (int x = 0; x < 3; ++x) {
        if (Pu) Pu[x] = pu[x] * su;
        if (Pv) Pv[x] = pv[x] * sv;
    }
    return r;
}

// The cache recognises a mesh by its address. A new mesh in a reused record would otherwise be
// evaluated with the old scales and sub-patch.
void meshForget(const RtPatchMesh *m) {
    PatchState *s = S();
    if (s && s->locMesh == m) {
        s->locMesh = nullptr;
        s->locSub = nullptr;
    }
}

// Releases the mesh whatever its reference count; meshDestroy does the counting. The sub-patches
// go first, since their shared pointers lead into the mesh's own points, and their number is taken
// from the head while it is still filled.
void meshRelease(RtPatchMesh *m) {
    PatchState *s = S();
    if (m->sub_patches) {
        const RtNat32 subs = (RtNat32)m->head.nu * m->head.nv;
        for (RtNat32 k = 0; k < subs; ++k)
            if (m->sub_patches[k] && m->sub_kind && m->sub_kind->destroy)
                ((RtSurfDestroyFunc)m->sub_kind->destroy)(m->sub_patches[k]);
        RiDeallocate(m->sub_patches);
        m->sub_patches = nullptr;
    }
    meshForget(m);
    patchFreeArrays(&m->head);
    if (s && s->lists[K_MESH]) RiFreeListDeallocate(s->lists[K_MESH], m);
}

// The record starts with one reference and basis 0 in both directions. Its size and points are
// left at zero for the caller to fill. The bases themselves are set up in bicubicKindStart.
RtBiCubicPatch *bicubicNew() {
    PatchState *s = S();
    if (!s || !s->lists[K_BICUBIC]) return nullptr;
    auto *b = (RtBiCubicPatch *)RiFreeListAllocate(s->lists[K_BICUBIC]);
    if (!b) return nullptr;
    std::memset((void *)b, 0, sizeof *b);
    b->head.refcount = 1;
    b->head.type = RI_PATCH_BICUBIC;
    b->u_basis = b->v_basis = &s->bases[0];
    return b;
}

RtPatch *bilinearNew() {
    PatchState *s = S();
    if (!s || !s->lists[K_BILINEAR]) return nullptr;
    auto *p = (RtPatch *)RiFreeListAllocate(s->lists[K_BILINEAR]);
    if (!p) return nullptr;
    // Clearing leaves the size zero and the point arrays null, so the caller has to set them
    // before evaluating.
    std::memset((void *)p, 0, sizeof *p);
    p->refcount = 1;
    p->type = RI_PATCH_BILINEAR;
    return p;
}

// The type, ranges and sub-patch kind are still zero here. They must be filled before the mesh can
// be evaluated.
RtPatchMesh *meshNew() {
    PatchState *s = S();
    if (!s || !s->lists[K_MESH]) return nullptr;
    auto *m = (RtPatchMesh *)RiFreeListAllocate(s->lists[K_MESH]);
    if (!m) return nullptr;
    std::memset((void *)m, 0, sizeof *m);
    m->head.refcount = 1;
    return m;
}

// Makes writeIndices callable from outside the unnamed namespace.
RtStatus meshKindWriteExtra(const RtPatchMesh *m, void *stream) { return writeIndices(m, stream); }

RtStatus bicubicKindStart(PatchState *s) {
    // The initialiser is positional: destroy, point, an empty slot, first and second derivatives,
    // bound, copy, write, read, debug and the object type.
    s->kinds[K_BICUBIC] = RtPatchKind{(RtFunc)cubicDestroy, (RtFunc)cubicPoint,   nullptr,
                                      (RtFunc)cubicDerivs1, (RtFunc)cubicDerivs2, nullptr,
                                      (RtFunc)patchCopySlot, (RtFunc)cubicWrite,  (RtFunc)cubicRead,
                                      (RtFunc)cubicDebug,   0x180002};
    // The bases in order: Bezier, uniform B-spline, Catmull-Rom and Hermite. Rows run from t cubed
    // down to the constant. In the last one, columns 0 and 2 weigh the end points and columns 1
    // and 3 the end tangents. The order is part of the saved form, because basisCode writes these
    // positions.
    static const double STANDARD[4][16] = {
        {-1, 3, -3, 1, 3, -6, 3, 0, -3, 3, 0, 0, 1, 0, 0, 0},
        {-1.0 / 6, 0.5, -0.5, 1.0 / 6, 0.5, -1, 0.5, 0, -0.5, 0, 0.5, 0, 1.0 / 6, 2.0 / 3, 1.0 / 6, 0},
        {-0.5, 1.5, -1.5, 0.5, 1, -2.5, 2, -0.5, -0.5, 0, 0.5, 0, 0, 1, 0, 0},
        {2, 1, -2, 1, -3, -2, 3, -1, 0, 1, 0, 0, 1, 0, 0, 0},
    };
    for (int i = 0; i < 4; ++i) std::memcpy(&s->bases[i].m[0][0], STANDARD[i], sizeof STANDARD[i]);
    if (s->kindStarted[K_BICUBIC]) return PATCH_REFUSED;
    s->lists[K_BICUBIC] = RiFreeListCreate(0x180004u, sizeof(RtBiCubicPatch));
    if (!s->lists[K_BICUBIC]) return PATCH_NOMEM;
    RtPatchKind &k = s->kinds[K_BICUBIC];
    // The bound is put in the table just while the class is made and taken out again afterwards,
    // on failure as well.
    k.bound = (RtFunc)cubicBound;
    const RtStatus st = patchMakeClass(s, K_BICUBIC, "sm:bicubic-patch", true, true);
    k.bound = nullptr; // meshes call their sub-patches without a bound
    if (st) return st;
    s->kindStarted[K_BICUBIC] = true;
    return 0;
}

RtStatus bilinearKindStart(PatchState *s) {
    // Unlike the bicubic table, this one keeps its bound for good, so it is there both for the
    // class and for meshes of bilinear patches.
    s->kinds[K_BILINEAR] = RtPatchKind{(RtFunc)linDestroy,    (RtFunc)linPoint, nullptr,
                                       (RtFunc)linDerivs1,    (RtFunc)linDerivs2, (RtFunc)linBound,
                                       (RtFunc)patchCopySlot, (RtFunc)linWrite, (RtFunc)linRead,
                                       (RtFunc)linDebug,      0x180004};
    // The table is refilled before this test, with the same values, so a refused second start
    // leaves the running kind unchanged.
    if (s->kindStarted[K_BILINEAR]) return PATCH_REFUSED;
    s->lists[K_BILINEAR] = RiFreeListCreate(0x180003u, sizeof(RtPatch));
    if (!s->lists[K_BILINEAR]) return PATCH_NOMEM;
    const RtStatus st = patchMakeClass(s, K_BILINEAR, "sm:bilinear-patch", true, true);
    if (st) return st;
    s->kindStarted[K_BILINEAR] = true;
    return 0;
}

RtStatus meshKindStart(PatchState *s) {
    // A mesh offers the point and first derivatives; the slots for second derivatives and bound
    // stay null. Accordingly, patchMakeClass below gets false for its bound argument.
    s->kinds[K_MESH] = RtPatchKind{(RtFunc)meshDestroy,   (RtFunc)meshPoint, nullptr,
                                   (RtFunc)meshDerivs1,   nullptr,           nullptr,
                                   (RtFunc)patchCopySlot, (RtFunc)meshWrite, (RtFunc)meshRead,
                                   (RtFunc)meshDebug,     0x180007};
    if (s->kindStarted[K_MESH]) return PATCH_REFUSED;
    s->lists[K_MESH] = RiFreeListCreate(0x180007u, sizeof(RtPatchMesh));
    if (!s->lists[K_MESH]) return PATCH_NOMEM;
    const RtStatus st = patchMakeClass(s, K_MESH, "sm:patch-mesh", false, true);
    if (st) return st;
    s->kindStarted[K_MESH] = true;
    return 0;
}
