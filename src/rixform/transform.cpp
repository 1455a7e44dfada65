// transform.cpp - transform records and the interface that acts on whole
// transforms: creation, copy, destroy, assign, type, matrix, reset, update,
// invert, concatenation with the standard builders, matrix classification,
// decomposition into components and the debug dump.
#include <cmath>
#include <cstring>

#include "quarn/rimatrix.h"
#include "quarn/risystem.h"
#include "rixform/xformint.h"

// Keeps reference-counted transform records and does the matrix work behind them. A record has a
// class, and the work that depends on its kind goes through that class's ops. The builders write a
// matrix and its inverse into the one linear temporary of the XfState, and xfConcatenate then
// copies it into the target or multiplies it in. The temporary is overwritten by the next builder
// or classification, so its content must be used at once. xfNew and xfRelease count the live
// records, and the last release under a retired state frees that state too.
void xfStateFree(XfState *s);

namespace {

// Tolerance of the comparisons below; it also serves as the shortest vector and the smallest scale
// factor that the builders accept.
constexpr double SMALL = 1e-10;
// Radians per degree: the builders take degrees, while RiTransformGetComponents answers radians.
constexpr double DEG = 0.017453292519943295;

bool small(double a) { return std::fabs(a) < SMALL; }
// The tolerance grows with the operands: about 1e-10 near zero, but about 2e-7 for two values near
// 1000. The added 1 keeps it from vanishing when both are zero.
bool equal(double a, double b) { return std::fabs(a - b) < (std::fabs(a) + std::fabs(b) + 1) * SMALL; }
// Same rule as equal(a, 1), so near 1 the allowed difference is about 3e-10.
bool near1(double a) { return std::fabs(a - 1) < (std::fabs(a) + 2) * SMALL; }
bool nearMinus1(double a) { return std::fabs(a + 1) < (std::fabs(a) + 2) * SMALL; }

void identity(RtMatrix m) { RiMatrixSetIdentity(m); }

void embed3(RtMatrix out, const double in[3][3], double corner) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) out[i][j] = (i < 3 && j < 3) ? in[i][j] : 0.0;
    out[3][3] = corner;
}

double length3(const double *v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

void boundsReset() {
    // The geometry module's cached scene bounds, when that module runs.
    if (RtFunc f = RiCallBackGet(0x2045Eu)) ((RtStatus(*)(void))f)();
}

// Fills the linear temporary: matrix, inverse, flags and scale.
RtTransform *tempLinear(XfState *s, RtNat32 flags, double scale) {
    // The builder must already have put matrix and inverse into linearTempData; only flags and
    // scale are set here. A scale of 0 means that there is no single uniform scale.
    s->linearTemp.flags = (RtNat16)flags;
    s->linearTempData.scale = scale;
    return &s->linearTemp;
}

RtStatus applyBuilt(RtTransform *t, RtTransform *built) {
    if (!built) return XF_REFUSED;
    return xfConcatenate(t, built);
}

} // namespace

// ---- Records -----------------------------------------------------------------------

RtTransform *xfNew(XfState *s) {
    // The caller receives the one initial reference. The live count must match the records handed
    // out, because a retired state is freed when it reaches zero.
    if (!s) return nullptr;
    auto *t = (RtTransform *)RiFreeListAllocate(s->transforms);
    if (!t) return nullptr;
    t->cls = &s->identityClass;
    t->data = nullptr;
    t->references = 1;
    t->flags = 0;
    t->archiveElement = nullptr;
    s->live++;
    return t;
}

void xfAddReference(RtTransform *t) {
    if (t) t->references++;
}

RtStatus xfRelease(RtTransform *t) {
    if (!t) return 0;
    if (--t->references > 0) return 0;
    // The state is found through the class, so a transform can still be released after the module
    // has stopped. It is read now because t is gone further down.
    XfState *s = t->cls->state;
    RtStatus st = 0;
    if (t->archiveElement) {
        xfArchiveElementRelease(s, t->archiveElement);
        t->archiveElement = nullptr;
    }
    // Data is freed by the class that made it, before the record goes back to the free list.
    st |= t->cls->ops.freeData(t);
    t->data = nullptr;
    st |= RiFreeListDeallocate(s->transforms, t);
    // Nothing may use s after the check that follows, so the count is the last thing updated.
    s->live--;
    // A state kept past its terminate goes with the last transform it held.
    if (s->retired && s->live == 0) xfStateFree(s);
    return st;
}

// Turns the record into the identity in place: the reference count stays, and all holders see the
// change.
RtStatus xfReset(RtTransform *t) {
    if (xfIsIdentity(t)) return 0;
    RtStatus st = t->cls->ops.freeData(t);
    // If the data could not be freed, the transform keeps its class and data unchanged.
    if (RI_STATUS_FAILED(st)) return st;
    t->cls = &t->cls->state->identityClass;
    t->data = nullptr;
    t->flags &= RI_XFORM_DESTROYED;
    return 0;
}

// Makes t the product "t, then other", with points as row vectors. The record other is only read,
// which lets the builders pass the shared temporary.
RtStatus xfConcatenate(RtTransform *t, RtTransform *other) {
    if (xfIsIdentity(other)) return 0;
    boundsReset();
    if (xfIsIdentity(t)) {
        // An identity target simply becomes a copy of other. The copy is made before t is touched,
        // so running out of memory leaves t as it was; null data is an error only if other has
        // data.
        RtTransformClass *c = other->cls;
        void *data = c->ops.copyData(other);
        if (!data && other->data) return XF_NO_MEMORY;
        // Has to precede the change of class, since the old class frees its own data.
        t->cls->ops.freeData(t);
        t->flags = (RtNat16)((other->flags & ~RI_XFORM_DESTROYED) | (t->flags & RI_XFORM_DESTROYED));
        t->cls = c;
        t->data = data;
        return 0;
    }
    const RtNat32 a = t->flags, b = other->flags;
    const RtNat32 ca = a & XF_CLASSIFY_MASK, cb = b & XF_CLASSIFY_MASK;
    // The combined flags are worked out before t changes. The 0xA000 bits carry over from either
    // side, the larger classification value wins, and the mirrored bit is exclusive-or, because
    // two mirrorings cancel out. The destroyed mark comes from t alone.
    const RtNat32 merged = ((a | b) & 0xA000u) | ((a ^ b) & RI_XFORM_MIRRORED) | (ca > cb ? ca : cb) |
                           (a & RI_XFORM_DESTROYED);
    RtStatus st;
    if (xfIsLinear(t) && xfIsLinear(other)) {
        auto *l = (XfLinear *)t->data;
        auto *o = (XfLinear *)other->data;
        // Scales of 2 and 3 give 6; if either is 0, for no uniform scale, the product stays 0.
        l->scale *= o->scale;
        // Both multiplications write into one of their own operands, so any replacement for
        // RiMatrixMultiply has to allow that.
        RiMatrixMultiply(l->matrix, l->matrix, o->matrix);
        // The operands are swapped because the inverse of A*B is inverse(B)*inverse(A).
        RiMatrixMultiply(l->inverse, o->inverse, l->inverse);
        st = 0;
    } else {
        st = xfListConcatenate(t, other);
    }
    // The flags change only when the contents did, so a failed concatenation keeps the old ones.
    if (!RI_STATUS_FAILED(st)) t->flags = (RtNat16)merged;
    return st;
}

// ---- Classification ------------------------------------------------------------------

RtNat32 xfClassify3(const RtMatrix m, double inv[3][3], double *detOut, double *scaleOut) {
    // Classifies the upper 3x3 part and fills its inverse on the way. A result of 0 means the
    // identity.
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) +
                       m[0][1] * (m[1][2] * m[2][0] - m[1][0] * m[2][2]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    *detOut = det;
    // An absolute limit: scaling all three axes by 1e-7 gives a determinant of 1e-21 and counts as
    // singular. In that case inv is not written, so callers must check the flag first.
    if (std::fabs(det) < 1e-20) {
        *scaleOut = 0;
        return RI_XFORM_SINGULAR;
    }
    // g holds the dot products of the rows: squared row lengths on the diagonal, and values near
    // zero elsewhere when the rows are at right angles.
    double g[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) g[i][j] = m[i][0] * m[j][0] + m[i][1] * m[j][1] + m[i][2] * m[j][2];
    const bool orthogonal = small(g[0][1]) && small(g[0][2]) && small(g[1][0]) && small(g[1][2]) &&
                            small(g[2][0]) && small(g[2][1]);
    if (orthogonal) {
        // Rows of equal length at right angles are a rotation times one scale s, so the inverse is
        // the transpose divided by s squared. For a scale of 2, g[0][0] is 4 and each diagonal
        // entry of the inverse is 2 / 4 = 0.5.
        if (equal(g[0][0], g[1][1]) && equal(g[0][0], g[2][2])) {
            double s = std::sqrt(g[0][0]);
            // A negative determinant makes s negative, which sends a mirrored matrix to the affine
            // result with scale 0. For diag(-1,-1,-1), s is -1 and takes that path.
            if (det < 0) s = -s;
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) inv[i][j] = m[j][i] / g[0][0];
            *scaleOut = s;
            if (!near1(s)) {
                if (s <= 0) {
                    *scaleOut = 0;
                    return RI_XFORM_AFFINE;
                }
                return RI_XFORM_CONFORMAL;
            }
            // The third diagonal entry needs no test: with unit rows, a positive determinant and
            // the other entries as checked, it can only be near 1.
            if (small(m[0][1]) && small(m[0][2]) && small(m[1][0]) && small(m[1][2]) && small(m[2][0]) &&
                small(m[2][1]) && near1(m[0][0]) && near1(m[1][1]))
                return 0;
            return RI_XFORM_CONFORMAL;
        }
        // The rows are at right angles but differ in length, so each column of the inverse is a
        // row divided by its own squared length. For diag(1,2,4) the squares are 1, 4 and 16 and
        // the inverse is diag(1,0.5,0.25).
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) inv[j][i] = m[i][j] / g[i][i];
        *scaleOut = 0;
        return RI_XFORM_AFFINE;
    }
    // No shortcut applies to skewed rows, so this is the general inverse from cofactors over the
    // determinant.
    inv[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
    inv[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
    inv[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
    inv[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
    inv[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
    inv[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
    inv[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
    inv[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
    inv[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
    *scaleOut = 0;
    return RI_XFORM_AFFINE;
}

// Classifies a whole matrix and fills inverse, scale and mirror. When the result is singular the
// inverse holds nothing usable.
RtNat32 xfClassify4(const RtMatrix m, RtMatrix inverse, double *scale, bool *mirror) {
    *mirror = false;
    // Anything in the last column makes w depend on the point, so the full determinant and the
    // general inverse are needed.
    if (!small(m[0][3]) || !small(m[1][3]) || !small(m[2][3])) {
        *scale = 0;
        const double d = RiMatrixDeterminant(m);
        if (std::fabs(d) < 1e-20) return RI_XFORM_SINGULAR;
        *mirror = d < 0;
        RiMatrixInverse(m, d, inverse);
        return RI_XFORM_PROJECTIVE;
    }
    const bool translated = !small(m[3][0]) || !small(m[3][1]) || !small(m[3][2]);
    double inv3[3][3], det = 0;
    const RtNat32 f = xfClassify3(m, inv3, &det, scale);
    if (f == RI_XFORM_SINGULAR) return RI_XFORM_SINGULAR;
    if (near1(m[3][3])) {
        // A pure translation, or nothing at all. The inverse only needs the offsets negated: a
        // move of (5,0,0) is undone by (-5,0,0).
        if (f == 0) {
            identity(inverse);
            if (!translated) return 0;
            for (int j = 0; j < 3; ++j) inverse[3][j] = -m[3][j];
            return RI_XFORM_CONFORMAL;
        }
        *mirror = det < 0;
        if (translated) {
            *scale = 0;
            // The determinant of the 3x3 part is also that of the whole matrix here, because the
            // last column is 0,0,0,1.
            RiMatrixInverse(m, det, inverse);
        } else {
            embed3(inverse, inv3, 1.0);
        }
        return f;
    }
    // A corner other than 1 divides every result, so the matrix counts as projective even though
    // its last column is otherwise zero. An identity 3x3 part with corner 0.5 doubles each point,
    // hence the scale 1 / 0.5 = 2.
    if (std::fabs(m[3][3]) >= SMALL) {
        // The product is the determinant of the whole matrix; its sign tells whether the transform
        // mirrors.
        if (det * m[3][3] >= 0) {
            *scale = f == 0 ? 1 / m[3][3] : 1;
        } else {
            *mirror = true;
            *scale = 0;
        }
        if (!translated) embed3(inverse, inv3, 1 / m[3][3]);
        else RiMatrixInverse(m, det * m[3][3], inverse);
        return RI_XFORM_PROJECTIVE;
    }
    // With the corner near zero too, the whole last column vanishes and no inverse exists.
    return RI_XFORM_SINGULAR;
}

// Returns one of two records owned by the state, so callers must neither release it nor keep it. A
// singular matrix still comes back as linearTemp with the flag set, and the caller has to test for
// it.
RtTransform *xfClassifyIntoTemp(XfState *s, const RtMatrix m) {
    s->linearTemp.flags = 0;
    s->linearTempData.scale = 0;
    RiMatrixAssign(s->linearTempData.matrix, m);
    bool mirror = false;
    const RtNat32 f = xfClassify4(s->linearTempData.matrix, s->linearTempData.inverse, &s->linearTempData.scale,
                                  &mirror);
    if (f == 0) return &s->identityTemp;
    s->linearTemp.flags = (RtNat16)(f | (mirror ? RI_XFORM_MIRRORED : 0));
    return &s->linearTemp;
}

extern "C" {

// ---- Whole transforms ------------------------------------------------------------------

RtTransform *RiTransformCreate(void) { return xfNew(xfState()); }

RtTransform *RiTransformDefine(const RtMatrix matrix) {
    XfState *s = xfState();
    if (!s || !matrix) return nullptr;
    RtTransform *temp = xfClassifyIntoTemp(s, matrix);
    // A singular matrix has no usable inverse, so no transform is made from it.
    if (temp->flags & RI_XFORM_SINGULAR) return nullptr;
    return RiTransformCopy(temp);
}

RtTransform *RiTransformCopy(RtTransform *t) {
    if (!t) return nullptr;
    // Uses the state of the source's class, so the copy belongs with its source whether or not
    // that state is the current one.
    RtTransform *n = xfNew(t->cls->state);
    if (!n) return nullptr;
    void *data = t->cls->ops.copyData(t);
    // Null data is a failure only if the source had data. At this point n is still an identity, so
    // releasing it touches nothing of the source.
    if (!data && t->data) {
        xfRelease(n);
        return nullptr;
    }
    n->cls = t->cls;
    n->data = data;
    n->flags = (RtNat16)(t->flags & ~RI_XFORM_DESTROYED);
    return n;
}

// Gives up the creator's reference. Other holders keep the record alive, and the mark makes a
// second destroy fail while it lives.
RtStatus RiTransformDestroy(RtTransform *t) {
    if (!t || (t->flags & RI_XFORM_DESTROYED)) return XF_REFUSED;
    // Set before the release, which may free the record.
    t->flags |= RI_XFORM_DESTROYED;
    return xfRelease(t);
}

RtStatus RiTransformAssign(RtTransform **holder, RtTransform *t) {
    if (!holder) return XF_REFUSED;
    if (*holder == t) return 0;
    RtTransform *old = *holder;
    // The new reference is taken before the old transform is released: t may be alive only because
    // the old one, such as a list, holds it. A null t just empties the holder.
    xfAddReference(t);
    *holder = t;
    if (old) xfRelease(old);
    return 0;
}

// The type follows from the contents, as RiTransformGetType shows, so it cannot be set by hand.
RtStatus RiTransformSetType(RtTransform *, RtNat32) { return XF_REFUSED; }

// Joins flags and class kind in one word without the destroyed mark; the identity answers 0.
RtNat32 RiTransformGetType(RtTransform *t) {
    if (xfIsIdentity(t)) return 0;
    return ((RtNat32)t->flags | (RtNat32)t->cls->kind) & ~RI_XFORM_DESTROYED;
}

RtStatus RiTransformGetMatrix(RtTransform *t, RtMatrix out) {
    if (!out) return XF_REFUSED;
    if (xfIsIdentity(t)) return RiMatrixSetIdentity(out);
    const RtMatrix *m = nullptr;
    RtStatus st = t->cls->ops.getMatrix(t, &m, nullptr);
    if (RI_STATUS_FAILED(st)) return st;
    // A class may report success and still have no matrix to offer; out is then left alone.
    if (!m) return XF_REFUSED;
    RiMatrixAssign(out, *m);
    return st;
}

RtStatus RiTransformReset(RtTransform *t) {
    xfReset(t);
    return 0;
}

// Returns the count reported by the class, 1 for an identity, and 0 for a failure, which is also
// recorded in the flags.
RtNat32 RiTransformUpdate(RtTransform *t) {
    if (xfIsIdentity(t)) return 1;
    RtNat32 count = 0;
    if (t->cls->ops.update(t, &count) == 2) {
        t->flags |= RI_XFORM_UPDATE_FAILED;
        return 0;
    }
    return count;
}

RtStatus RiTransformInvert(RtTransform *t) {
    if (xfIsIdentity(t)) return 0;
    return t->cls->ops.invert(t);
}

RtStatus RiTransformConcatenate(RtTransform *t, RtTransform *other) {
    if (!other) return 0;
    if (!t) return XF_REFUSED;
    RtStatus st = xfConcatenate(t, other);
    // Linear results are brought up to date at once. The returned status is that of the
    // concatenation alone.
    if (xfIsLinear(t)) {
        RtNat32 count = 0;
        t->cls->ops.update(t, &count);
    }
    return st;
}

// ---- Standard builders ---------------------------------------------------------------

RtStatus RiTransformTranslate(RtTransform *t, const RtVector v) {
    XfState *s = xfState();
    if (!t || !v || !s) return XF_REFUSED;
    // Offsets go in row 3 because points are row vectors, and the inverse is the same move
    // negated. Lengths do not change, hence conformal with scale 1.
    XfLinear &d = s->linearTempData;
    identity(d.matrix);
    identity(d.inverse);
    for (int j = 0; j < 3; ++j) {
        d.matrix[3][j] = v[j];
        d.inverse[3][j] = -v[j];
    }
    return applyBuilt(t, tempLinear(s, RI_XFORM_CONFORMAL, 1));
}

RtStatus RiTransformRotateAxis(RtTransform *t, const RtPoint point, const RtVector axis, RtDouble degrees) {
    XfState *s = xfState();
    if (!t || !axis || !s) return XF_REFUSED;
    const double len = length3(axis);
    // Too short an axis has no direction, and the division below would blow it up.
    if (len < SMALL) return XF_REFUSED;
    const RtVector unit = {axis[0] / len, axis[1] / len, axis[2] / len};
    XfLinear &d = s->linearTempData;
    if (RI_STATUS_FAILED(RiMatrixCreateAxisRotation(d.matrix, d.inverse, point, unit, degrees * DEG)))
        return XF_REFUSED;
    return applyBuilt(t, tempLinear(s, RI_XFORM_CONFORMAL, 1));
}

RtStatus RiTransformScale(RtTransform *t, RtDouble sx, RtDouble sy, RtDouble sz) {
    XfState *s = xfState();
    if (!t || !s) return XF_REFUSED;
    RtNat32 flags;
    double scale = 0;
    if (equal(sx, sy) && equal(sx, sz)) {
        if (std::fabs(sx) < SMALL) return XF_REFUSED;
        // Three equal negative factors have a negative product, so the result mirrors and gets no
        // uniform scale, in line with xfClassify3.
        if (sx < 0) flags = RI_XFORM_MIRRORED | RI_XFORM_AFFINE;
        else {
            flags = RI_XFORM_CONFORMAL;
            scale = sx;
        }
    } else {
        // Each factor is divided into 1 for the inverse, so none may be near zero.
        if (std::fabs(sx) < SMALL || std::fabs(sy) < SMALL || std::fabs(sz) < SMALL) return XF_REFUSED;
        // An odd number of negative factors mirrors: (2,-1,3) multiplies to -6 and is marked,
        // while (-2,-1,3) gives 6 and is not.
        flags = RI_XFORM_AFFINE | (sx * sy * sz < 0 ? RI_XFORM_MIRRORED : 0);
    }
    XfLinear &d = s->linearTempData;
    identity(d.matrix);
    identity(d.inverse);
    const double f[3] = {sx, sy, sz};
    for (int i = 0; i < 3; ++i) {
        d.matrix[i][i] = f[i];
        d.inverse[i][i] = 1 / f[i];
    }
    return applyBuilt(t, tempLinear(s, flags, scale));
}

RtStatus RiTransformSkew(RtTransform *t, const RtVector a, const RtVector b, RtDouble degrees) {
    XfState *s = xfState();
    if (!t || !a || !b || !s) return XF_REFUSED;
    const double la = length3(a), lb = length3(b);
    if (la < SMALL || lb < SMALL) return XF_REFUSED;
    const RtVector ua = {a[0] / la, a[1] / la, a[2] / la}, ub = {b[0] / lb, b[1] / lb, b[2] / lb};
    XfLinear &d = s->linearTempData;
    if (RI_STATUS_FAILED(RiMatrixCreateShear(d.matrix, d.inverse, ua, ub, degrees * DEG))) return XF_REFUSED;
    // A shear changes lengths differently by direction, so it is affine with scale 0.
    return applyBuilt(t, tempLinear(s, RI_XFORM_AFFINE, 0));
}

RtStatus RiTransformMirror(RtTransform *t, const RtPoint point, const RtVector normal) {
    XfState *s = xfState();
    if (!t || !point || !normal || !s) return XF_REFUSED;
    const double len = length3(normal);
    if (len < SMALL) return XF_REFUSED;
    const RtVector unit = {normal[0] / len, normal[1] / len, normal[2] / len};
    XfLinear &d = s->linearTempData;
    if (RI_STATUS_FAILED(RiMatrixCreateMirror(d.matrix, d.inverse, point, unit))) return XF_REFUSED;
    return applyBuilt(t, tempLinear(s, RI_XFORM_MIRRORED | RI_XFORM_AFFINE, 0));
}

RtStatus RiTransformRotateMatrix(RtTransform *t, const RtVector r0, const RtVector r1, const RtVector r2) {
    XfState *s = xfState();
    if (!t || !r0 || !r1 || !r2 || !s) return XF_REFUSED;
    XfLinear &d = s->linearTempData;
    // Supplies the last row and column, as the loop below fills only the 3x3 part.
    identity(d.matrix);
    const double *rows[3] = {r0, r1, r2};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) d.matrix[i][j] = rows[i][j];
    double inv3[3][3], det = 0, scale = 0;
    RtNat32 f = xfClassify3(d.matrix, inv3, &det, &scale);
    if (f == 0) return 0; // the identity: nothing to concatenate
    if (f == RI_XFORM_CONFORMAL) {
        // Conformal rows pass only with a scale near 1, which makes them a pure rotation; a
        // rotation that also doubles sizes is refused.
        if (!near1(scale)) return XF_REFUSED;
    } else if (f == RI_XFORM_AFFINE) {
        // xfClassify3 reports a reflected rotation as affine. Of the affine results only those
        // with a determinant near -1 pass, such as diag(1,1,-1).
        if (!nearMinus1(det)) return XF_REFUSED;
        f |= RI_XFORM_MIRRORED;
    } else {
        return XF_REFUSED;
    }
    embed3(d.inverse, inv3, 1.0);
    return applyBuilt(t, tempLinear(s, f, scale));
}

// ---- Decomposition ---------------------------------------------------------------------

RtStatus RiTransformGetComponents(RtTransform *t, RtDouble out[16]) {
    // Layout of out: 0-2 scale, 3-5 shear xy, xz, yz, 6-8 angles about x, y, z in radians, 9-11
    // translation, 12-15 perspective. The results gather in c and are copied at the end, so a
    // failure leaves out untouched.
    if (!out) return XF_REFUSED;
    RtMatrix m;
    RtStatus st = RiTransformGetMatrix(t, m);
    if (RI_STATUS_FAILED(st)) return st;
    if (m[3][3] == 0) return 0x2000000Au;
    // Copied first, because the loop also divides the corner itself.
    const double w = m[3][3];
    for (auto &row : m)
        for (double &v : row) v /= w;
    // p is the matrix without its perspective column; if it cannot be inverted there is nothing to
    // split up.
    RtMatrix p;
    RiMatrixAssign(p, m);
    p[0][3] = p[1][3] = p[2][3] = 0;
    p[3][3] = 1;
    const double detP = RiMatrixDeterminant(p);
    if (detP == 0) return 0x2000000Au;
    double c[16] = {};
    if (m[0][3] != 0 || m[1][3] != 0 || m[2][3] != 0) {
        RtMatrix inv, tr;
        // Finds the perspective part by multiplying the last column with the transposed inverse of
        // p, then clears that column from m.
        if (RI_STATUS_FAILED(RiMatrixInverse(p, detP, inv))) return 0x2000000Au;
        RiMatrixTranspose(inv, tr);
        const double r[4] = {m[0][3], m[1][3], m[2][3], m[3][3]};
        for (int j = 0; j < 4; ++j) c[12 + j] = r[0] * tr[0][j] + r[1] * tr[1][j] + r[2] * tr[2][j] + r[3] * tr[3][j];
        m[0][3] = m[1][3] = m[2][3] = 0;
        m[3][3] = 1;
    }
    for (int j = 0; j < 3; ++j) c[9 + j] = m[3][j];
    double r0[3], r1[3], r2[3];
    for (int j = 0; j < 3; ++j) {
        r0[j] = m[0][j];
        r1[j] = m[1][j];
        r2[j] = m[2][j];
    }
    auto dot = [](const double *a, const double *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    // Makes the rows perpendicular one after another: each loses its share along the earlier rows
    // and is then scaled to length 1. The lengths are the scales and the shares are the shears.
    double sx = length3(r0);
    for (double &v : r0) v /= sx;
    double sxy = dot(r0, r1);
    for (int j = 0; j < 3; ++j) r1[j] -= sxy * r0[j];
    double sy = length3(r1);
    for (double &v : r1) v /= sy;
    // Shear is stored relative to the row's own scale: rows (2,0,0) and (6,2,0) give a share of 6
    // and sy = 2, hence a shear of 3.
    sxy /= sy;
    double sxz = dot(r0, r2);
    for (int j = 0; j < 3; ++j) r2[j] -= sxz * r0[j];
    double syz = dot(r1, r2);
    for (int j = 0; j < 3; ++j) r2[j] -= syz * r1[j];
    double sz = length3(r2);
    for (double &v : r2) v /= sz;
    sxz /= sz;
    syz /= sz;
    const double cross[3] = {r1[1] * r2[2] - r1[2] * r2[1], r1[2] * r2[0] - r1[0] * r2[2],
                             r1[0] * r2[1] - r1[1] * r2[0]};
    // A negative triple product means the axes are left-handed and are no rotation. Negating all
    // scales and all axes keeps their products and fixes the handedness: diag(1,1,-1) yields
    // scales of -1 each and a half turn about z.
    if (dot(r0, cross) < 0) {
        sx = -sx;
        sy = -sy;
        sz = -sz;
        for (int j = 0; j < 3; ++j) {
            r0[j] = -r0[j];
            r1[j] = -r1[j];
            r2[j] = -r2[j];
        }
    }
    c[0] = sx;
    c[1] = sy;
    c[2] = sz;
    c[3] = sxy;
    c[4] = sxz;
    c[5] = syz;
    // For turns about x, then y, then z, the first row is (cos y cos z, cos y sin z, -sin y),
    // which gives the y angle directly. The cosine of y cancels out in the two atan2 quotients
    // below.
    const double ry = std::asin(-r0[2]);
    c[7] = ry;
    if (std::cos(ry) != 0) {
        c[6] = std::atan2(r1[2], r2[2]);
        c[8] = std::atan2(r0[1], r0[0]);
    } else {
        c[6] = std::atan2(-r2[0], r1[1]);
        c[8] = 0;
    }
    std::memcpy(out, c, sizeof c);
    return 0;
}

// ---- Debug dump -----------------------------------------------------------------------

RtStatus RiTransformDebug(RtTransform *t) {
    // A null transform is allowed: its pointer is reported and the dump ends there.
    RiDiagnosticBegin(XF_DEBUG, 386, RI_MODULE_TRANSFORMS);
    RiDiagnosticGenericPtr(t);
    RiDiagnosticEnd();
    if (!t) return 0;
    char text[12];
    const RtInt32 kind = t->cls->kind;
    text[0] = kind == 0 ? 'I' : kind == 1 ? 'L' : kind == 2 ? 'P' : 'G';
    text[1] = '#';
    const RtNat32 f = t->flags;
    // Each flag has a fixed column, with '-' when it is clear. Kind 1 with flags 0x2040 prints as
    // L#-A--#-T--.
    text[2] = (f & 0x0020) ? 'R' : '-';
    text[3] = (f & 0x0040) ? 'A' : '-';
    text[4] = (f & 0x0080) ? 'P' : '-';
    text[5] = (f & 0x0100) ? 'N' : '-';
    text[6] = '#';
    text[7] = (f & 0x1000) ? 'R' : '-';
    text[8] = (f & 0x2000) ? 'T' : '-';
    text[9] = (f & 0x4000) ? 'D' : '-';
    text[10] = (f & 0x8000) ? 'I' : '-';
    text[11] = 0;
    RiDiagnosticBegin(XF_DEBUG, 366, RI_MODULE_TRANSFORMS);
    RiDiagnosticString(text);
    RiDiagnosticInt32(t->references);
    RiDiagnosticEnd();
    return t->cls->ops.debug(t);
}

} // extern "C"
