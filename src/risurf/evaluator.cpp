// evaluator.cpp - surface evaluators: the evaluated surface over a surface
// primitive's class, the disc surface standing for one rectangle between
// discontinuities (one-sided derivatives, exact points), the discontinuous
// surface curve, and the registry of surface classes.
#include "risurf/surfint.h"

// RiSurfaceClassRelease calls this only after it has unlinked the record, so the registry list no
// longer leads to it by then.
void surfClassRecordRelease(RtSurfaceClass *c);

namespace {

// RiSurfaceEvaluatorInitialise puts this function and undefinedType into a method table that lacks
// a name or a type id, so both can be called on an initialised evaluator without testing the slot.
const char *undefinedName(RtSurfaceEvaluator *) { return "undefined_surface"; }
RtNat32 undefinedType(RtSurfaceEvaluator *) { return 0xE0001u; }

// ---- Evaluated surface ----
RtEvaluatedSurface *es(RtSurfaceEvaluator *e) { return reinterpret_cast<RtEvaluatedSurface *>(e); }
// The result is null both when no class is bound and when the class leaves the slot empty, so the
// callers below need a single test.
RtFunc cb(RtSurfaceEvaluator *e, int i) { return es(e)->surfaceClass ? es(e)->surfaceClass->callbacks[i] : nullptr; }

// The record goes back to its free list, while the class, the primitive and the data it points to
// are left alone. Without a module state there is no list to return it to, and the call still
// answers 0.
RtStatus esDestroy(RtSurfaceEvaluator *e) {
    if (SurfState *s = surfState()) RiFreeListDeallocate(s->evaluatorList, e);
    return 0;
}
const char *esName(RtSurfaceEvaluator *) { return "evaluated_surface"; }
RtNat32 esType(RtSurfaceEvaluator *) { return 0xE0002u; }
// The boolean picks the direction, false for u and true for v, here and in the discontinuity
// queries. A period of 0.0 means not periodic, which is how RiSurfaceEvaluatorBind reads it.
double esUPeriod(RtSurfaceEvaluator *e) { return surfPeriodOf(es(e)->primitive, false); }
double esVPeriod(RtSurfaceEvaluator *e) { return surfPeriodOf(es(e)->primitive, true); }
// The bound comes back as u low, u high, v low, v high; esVRange takes the second pair. Both ends
// are written even when the range is empty or reversed, and only the return value tells the caller
// so.
RtInt32 esURange(RtSurfaceEvaluator *e, double *a, double *b) {
    double r[4];
    surfUvBoundOf(es(e)->primitive, r);
    *a = r[0];
    *b = r[1];
    return r[1] > r[0];
}
RtInt32 esVRange(RtSurfaceEvaluator *e, double *a, double *b) {
    double r[4];
    surfUvBoundOf(es(e)->primitive, r);
    *a = r[2];
    *b = r[3];
    return r[3] > r[2];
}
RtNat32 esUDisc(RtSurfaceEvaluator *e, const double **v) { return surfDiscOf(es(e)->primitive, false, v); }
RtNat32 esVDisc(RtSurfaceEvaluator *e, const double **v) { return surfDiscOf(es(e)->primitive, true, v); }
// The class callbacks: a class without the one asked for answers a bad
// argument rather than being called through a null address.
RtStatus esPoint(RtSurfaceEvaluator *e, const double uv[2], double P[3]) {
    // Callbacks are stored under one generic function type and must be cast back to their real
    // signature before the call. They receive the class data as first argument, not the evaluator.
    RtFunc f = cb(e, RI_SURF_CB_POINT);
    return f ? ((RtSurfPointFunc)f)(es(e)->data, uv, P) : SURF_BAD;
}
RtStatus esNormal(RtSurfaceEvaluator *e, const double uv[2], double N[3]) {
    RtFunc f = cb(e, RI_SURF_CB_NORMAL);
    return f ? ((RtSurfNormalFunc)f)(es(e)->data, uv, N) : SURF_BAD;
}
RtStatus esDerivs1(RtSurfaceEvaluator *e, const double uv[2], double P[3], double Pu[3], double Pv[3]) {
    RtFunc f = cb(e, RI_SURF_CB_DERIVS1);
    return f ? ((RtSurfDerivs1Func)f)(es(e)->data, uv, P, Pu, Pv) : SURF_BAD;
}
RtStatus esDerivs2(RtSurfaceEvaluator *e, const double uv[2], double P[3], double Pu[3], double Pv[3], double Puu[3],
                   double Puv[3], double Pvv[3]) {
    RtFunc f = cb(e, RI_SURF_CB_DERIVS2);
    return f ? ((RtSurfDerivs2Func)f)(es(e)->data, uv, P, Pu, Pv, Puu, Puv, Pvv) : SURF_BAD;
}
// Without a callback the answer is 2 here and in esProperty, not the SURF_BAD of the point, normal
// and derivative methods. dsProperty gives the same 2, so callers can treat both kinds of
// evaluator alike.
RtStatus esBound(RtSurfaceEvaluator *e, const double rect[4], double box[6]) {
    RtFunc f = cb(e, RI_SURF_CB_BOUND);
    return f ? ((RtSurfBoundFunc)f)(es(e)->data, rect, box) : 2;
}
RtStatus esProperty(RtSurfaceEvaluator *e, void *a, void *b, void *c) {
    RtFunc f = cb(e, RI_SURF_CB_PROP);
    return f ? ((RtSurfPropFunc)f)(es(e)->data, a, b, c) : 2;
}
void *esCopy(RtSurfaceEvaluator *e) {
    RtFunc f = cb(e, RI_SURF_CB_COPY);
    return f ? ((RtSurfCopyFunc)f)(es(e)->data) : nullptr;
}
// A class without a debug callback counts as success, since nothing was asked of it that it had to
// deliver.
RtStatus esDebug(RtSurfaceEvaluator *e) {
    RtFunc f = cb(e, RI_SURF_CB_DEBUG);
    return f ? ((RtSurfDebugFunc)f)(es(e)->data) : 0;
}

// ---- Disc surface ----
RtDiscSurface *ds(RtSurfaceEvaluator *e) { return reinterpret_cast<RtDiscSurface *>(e); }

// Only the disc record is returned. The inner evaluator is borrowed, so its owner must keep it
// alive as long as this surface is used and destroy it separately.
RtStatus dsDestroy(RtSurfaceEvaluator *e) {
    if (SurfState *s = surfState()) RiFreeListDeallocate(s->discSurfaceList, e);
    return 0;
}
const char *dsName(RtSurfaceEvaluator *) { return "disc-surface"; }
RtNat32 dsType(RtSurfaceEvaluator *) { return 0xE0003u; }
// The flag tested is the disc surface's own, not the inner one's. RiDiscSurfaceCreate clears it in
// a split direction, so a piece of a periodic surface reports 0.0 there while an unsplit direction
// still passes the inner period on.
double dsUPeriod(RtSurfaceEvaluator *e) {
    RtSurfaceEvaluator *in = ds(e)->inner;
    return (e->flags & RI_EVAL_U_PERIODIC) ? in->methods->uPeriod(in) : 0.0;
}
double dsVPeriod(RtSurfaceEvaluator *e) {
    RtSurfaceEvaluator *in = ds(e)->inner;
    return (e->flags & RI_EVAL_V_PERIODIC) ? in->methods->vPeriod(in) : 0.0;
}
RtInt32 dsURange(RtSurfaceEvaluator *e, double *a, double *b) {
    *a = ds(e)->u0;
    *b = ds(e)->u1;
    return *b > *a;
}
RtInt32 dsVRange(RtSurfaceEvaluator *e, double *a, double *b) {
    *a = ds(e)->v0;
    *b = ds(e)->v1;
    return *b > *a;
}
// This serves both directions. The caller's array pointer is cleared to match the count of zero,
// and v may be null when only the count is wanted.
RtNat32 dsNoDisc(RtSurfaceEvaluator *, const double **v) {
    if (v) *v = nullptr;
    return 0;
}

// The evaluation point moved 0.1 % of the piece inside at a discontinuity side.
void nudge(RtSurfaceEvaluator *e, const double uv[2], double out[2]) {
    // Only sides flagged as discontinuities move the point; an outer border of the surface is
    // evaluated where it is. With u0 = 2, u1 = 4 and uNudge = 0.002, a u of 2 becomes 2.002 and a
    // u of 4 becomes 3.998, both inside the piece, so the inner surface answers from this side of
    // the break.
    RtDiscSurface *d = ds(e);
    const double u = uv[0], v = uv[1];
    out[0] = u;
    out[1] = v;
    if ((e->flags & RI_EVAL_DISC_U0) && surfEqual(u, d->u0)) out[0] = u + d->uNudge;
    else if ((e->flags & RI_EVAL_DISC_U1) && surfEqual(u, d->u1)) out[0] = u - d->uNudge;
    // v is tested independently of u, so a corner where two discontinuities meet is moved in both
    // directions.
    if ((e->flags & RI_EVAL_DISC_V0) && surfEqual(v, d->v0)) out[1] = v + d->vNudge;
    else if ((e->flags & RI_EVAL_DISC_V1) && surfEqual(v, d->v1)) out[1] = v - d->vNudge;
}

// This gives the position at the unmoved uv. The flags were copied from the inner evaluator at
// creation, so they tell whether that one has a point callback; if not, the position is taken from
// its first derivatives call and the tangents are dropped.
RtStatus exactPoint(RtSurfaceEvaluator *e, const double uv[2], double P[3]) {
    RtSurfaceEvaluator *in = ds(e)->inner;
    if (e->flags & RI_EVAL_HAS_POINT) return in->methods->point(in, uv, P);
    double Pu[3], Pv[3];
    return in->methods->derivs1(in, uv, P, Pu, Pv);
}

// The position is asked at uv itself. Only normals and derivatives need the nudge, because they
// are what may differ between the two sides of a break.
RtStatus dsPoint(RtSurfaceEvaluator *e, const double uv[2], double P[3]) {
    RtSurfaceEvaluator *in = ds(e)->inner;
    return in->methods->point(in, uv, P);
}
RtStatus dsNormal(RtSurfaceEvaluator *e, const double uv[2], double N[3]) {
    double w[2];
    nudge(e, uv, w);
    RtSurfaceEvaluator *in = ds(e)->inner;
    return in->methods->normal(in, w, N);
}
RtStatus dsDerivs1(RtSurfaceEvaluator *e, const double uv[2], double P[3], double Pu[3], double Pv[3]) {
    double w[2];
    nudge(e, uv, w);
    RtSurfaceEvaluator *in = ds(e)->inner;
    // nudge copies coordinates through unchanged unless a flagged side was hit, so an exact
    // comparison is enough here. In the usual interior case one inner call delivers everything.
    if (w[0] == uv[0] && w[1] == uv[1]) return in->methods->derivs1(in, uv, P, Pu, Pv);
    // The tangents come from the moved point, then exactPoint overwrites P with the position at
    // the original uv. Without that second call the piece's edge would be drawn slightly inside,
    // and neighbouring pieces would no longer meet.
    if (RtStatus st = in->methods->derivs1(in, w, P, Pu, Pv)) return st;
    return exactPoint(e, uv, P);
}
RtStatus dsDerivs2(RtSurfaceEvaluator *e, const double uv[2], double P[3], double Pu[3], double Pv[3], double Puu[3],
                   double Puv[3], double Pvv[3]) {
    double w[2];
    nudge(e, uv, w);
    RtSurfaceEvaluator *in = ds(e)->inner;
    if (w[0] == uv[0] && w[1] == uv[1]) return in->methods->derivs2(in, uv, P, Pu, Pv, Puu, Puv, Pvv);
    // As in dsDerivs1, only P is replaced afterwards; first and second derivatives all stay those
    // of the moved point.
    if (RtStatus st = in->methods->derivs2(in, w, P, Pu, Pv, Puu, Puv, Pvv)) return st;
    return exactPoint(e, uv, P);
}
// A piece shares the parameter space of its inner surface, so the rectangle passes through without
// any remapping.
RtStatus dsBound(RtSurfaceEvaluator *e, const double rect[4], double box[6]) {
    RtSurfaceEvaluator *in = ds(e)->inner;
    return in->methods->bound(in, rect, box);
}
RtStatus dsProperty(RtSurfaceEvaluator *e, void *a, void *b, void *c) {
    RtSurfaceEvaluator *in = ds(e)->inner;
    // Both tests are needed: an evaluated surface has a property method in its table whatever its
    // class offers, and only the flag tells whether a callback stands behind it. The flag is read
    // from the inner evaluator, so a later bind is seen.
    if (!(in->flags & RI_EVAL_HAS_PROP) || !in->methods->property) return 2;
    return in->methods->property(in, a, b, c);
}
void *dsCopy(RtSurfaceEvaluator *) { return nullptr; }
RtStatus dsDebug(RtSurfaceEvaluator *e) {
    RtDiscSurface *d = ds(e);
    RiDiagnosticBegin(RI_SEVERITY_DEBUG, 778, SURF_MODULE);
    RiDiagnosticGenericPtr(d->inner);
    for (double x : {d->u0, d->u1, d->v0, d->v1, d->uNudge, d->vNudge}) RiDiagnosticDouble(x);
    RiDiagnosticEnd();
    return 0;
}

// ---- Discontinuous surface curve ----
RtDiscSurfaceCurve *dc(RtCurve *c) { return reinterpret_cast<RtDiscSurfaceCurve *>(c); }
// The inner curve is used without a null test throughout this section; RiDiscSurfaceCurveCreate
// keeps that true by refusing a null inner curve.
RtCurveMethods *im(RtCurve *c) { return dc(c)->inner->methods; }

// Neither the surface nor the inner curve is destroyed here; both stay with their owners.
RtStatus dcDestroy(RtCurve *c) {
    if (SurfState *s = surfState()) RiFreeListDeallocate(s->discCurveList, c);
    return 0;
}
const char *dcName(RtCurve *) { return "discont-surf-curve"; }
// This is the same number dsType gives, so the id alone does not tell a disc curve from a disc
// surface. surfIsDiscCurve compares method tables instead.
RtNat32 dcType(RtCurve *) { return 0xE0003u; }
// The same function fills both slot3 and closed in the curve's method table, so a change here
// affects both.
RtInt32 dcZero(RtCurve *) { return 0; }
double dcPeriod(RtCurve *) { return 0.0; }
// Optional inner methods are tested before use. When the inner curve has no range method the
// answer is 0 and a and b are left unwritten, so callers must check the result first.
RtInt32 dcRange(RtCurve *c, double *a, double *b) {
    return im(c)->range ? im(c)->range(dc(c)->inner, a, b) : 0;
}
RtInt32 dcLinear(RtCurve *c) { return im(c)->linear ? im(c)->linear(dc(c)->inner) : 0; }
RtNat32 dcDisc(RtCurve *c, const double **p) {
    if (im(c)->discontinuities) return im(c)->discontinuities(dc(c)->inner, p);
    if (p) *p = nullptr;
    return 0;
}
RtSurfaceEvaluator *dcSurface(RtCurve *c) { return dc(c)->surface; }
// uvPoint and uvDeriv are called without a test, so an inner curve must supply both; the position
// and derivative methods below are built on them.
RtStatus dcUv(RtCurve *c, double t, double uv[2]) { return im(c)->uvPoint(dc(c)->inner, t, uv); }
RtStatus dcUvDeriv(RtCurve *c, double t, double uv[2], double duv[2]) {
    return im(c)->uvDeriv(dc(c)->inner, t, uv, duv);
}
// The inner curve only supplies uv; the position comes from the surface stored with this curve,
// which may differ from the inner curve's own. That surface may be null, which is answered with
// SURF_BAD.
RtStatus dcPoint(RtCurve *c, double t, double P[3]) {
    double uv[2];
    if (RtStatus st = dcUv(c, t, uv)) return st;
    RtSurfaceEvaluator *e = dc(c)->surface;
    return e ? e->methods->point(e, uv, P) : SURF_BAD;
}
RtStatus dcPointDeriv(RtCurve *c, double t, double P[3], double dP[3]) {
    double uv[2], duv[2];
    if (RtStatus st = dcUvDeriv(c, t, uv, duv)) return st;
    RtSurfaceEvaluator *e = dc(c)->surface;
    if (!e) return SURF_BAD;
    // The position goes to a local first, so P may be null, as dcDeriv passes it, and neither P
    // nor dP is touched when an evaluation fails.
    double Q[3], Pu[3], Pv[3];
    if (RtStatus st = e->methods->derivs1(e, uv, Q, Pu, Pv)) return st;
    // This is the chain rule, dP/dt = Pu * du/dt + Pv * dv/dt. With duv = (2, 0.5), Pu = (1, 0, 0)
    // and Pv = (0, 4, 0) it gives (2, 2, 0). When the surface is a disc surface, its one-sided
    // tangents carry over to the curve.
    for (int i = 0; i < 3; ++i) dP[i] = Pu[i] * duv[0] + Pv[i] * duv[1];
    if (P) std::memcpy(P, Q, sizeof Q);
    return 0;
}
RtStatus dcDeriv(RtCurve *c, double t, double dP[3]) { return dcPointDeriv(c, t, nullptr, dP); }
RtStatus dcProperty(RtCurve *c, double t, void *a, void *b) {
    return im(c)->surfaceProperty ? im(c)->surfaceProperty(dc(c)->inner, t, a, b) : SURF_BAD;
}
RtStatus dcDebug(RtCurve *c) {
    RiDiagnosticBegin(RI_SEVERITY_DEBUG, 779, SURF_MODULE);
    RiDiagnosticGenericPtr(dc(c)->surface);
    RiDiagnosticGenericPtr(dc(c)->inner);
    RiDiagnosticDouble(0.0);
    RiDiagnosticDouble(0.0);
    RiDiagnosticEnd();
    return 0;
}

} // namespace

// The address of the shared method table is what marks a curve as one made by
// RiDiscSurfaceCurveCreate.
bool surfIsDiscCurve(RtCurve *c) {
    SurfState *s = surfState();
    return c && s && c->methods == s->discCurveMethods;
}

RtStatus surfEvaluatorsStart(SurfState *s) {
    // The method table doubles as the mark of a finished start, so a repeated call does nothing
    // and succeeds. surfDiscStart, by contrast, refuses a second call.
    if (s->evaluatorMethods) return 0;
    s->classList = RiFreeListCreate(FL_CLASSES, sizeof(RtSurfaceClass));
    s->evaluatorList = RiFreeListCreate(FL_EVALUATORS, sizeof(RtEvaluatedSurface));
    s->evaluatorMethods = (RtSurfaceEvaluatorMethods *)RiAllocate(sizeof(RtSurfaceEvaluatorMethods));
    if (!s->classList || !s->evaluatorList || !s->evaluatorMethods) return RI_ERR_NO_MEMORY;
    // Value initialisation leaves any slot not assigned below null. The finished table is copied
    // into the allocated block, which all evaluated surfaces then share.
    RtSurfaceEvaluatorMethods m{};
    m.destroy = esDestroy;
    m.name = esName;
    m.typeId = esType;
    m.uPeriod = esUPeriod;
    m.uRange = esURange;
    m.uDisc = esUDisc;
    m.vPeriod = esVPeriod;
    m.vRange = esVRange;
    m.vDisc = esVDisc;
    m.point = esPoint;
    m.normal = esNormal;
    m.derivs1 = esDerivs1;
    m.derivs2 = esDerivs2;
    m.bound = esBound;
    m.property = esProperty;
    m.copy = esCopy;
    m.debug = esDebug;
    *s->evaluatorMethods = m;
    s->classes = nullptr;
    return 0;
}

RtStatus surfEvaluatorsTerminate(SurfState *s) {
    if (!s->evaluatorMethods) return 0;
    if (s->classList) RiFreeListDestroy(s->classList);
    if (s->evaluatorList) RiFreeListDestroy(s->evaluatorList);
    RiDeallocate(s->evaluatorMethods);
    s->classList = s->evaluatorList = nullptr;
    s->evaluatorMethods = nullptr;
    // The registry head is cleared along with the lists, so that no class record can be reached
    // through it afterwards.
    s->classes = nullptr;
    return 0;
}

RtStatus surfDiscStart(SurfState *s) {
    if (s->discMethods) return SURF_BAD;
    s->discSurfaceList = RiFreeListCreate(FL_DISC_SURFACES, sizeof(RtDiscSurface));
    s->discCurveList = RiFreeListCreate(FL_DISC_CURVES, sizeof(RtDiscSurfaceCurve));
    s->discMethods = (RtSurfaceEvaluatorMethods *)RiAllocate(sizeof(RtSurfaceEvaluatorMethods));
    s->discCurveMethods = (RtCurveMethods *)RiAllocate(sizeof(RtCurveMethods));
    // Whatever was obtained stays recorded in s. surfDiscTerminate looks at each list by itself,
    // so the rollback in moduleStart can clear a half-finished start.
    if (!s->discSurfaceList || !s->discCurveList || !s->discMethods || !s->discCurveMethods) return RI_ERR_NO_MEMORY;
    RtSurfaceEvaluatorMethods m{};
    m.destroy = dsDestroy;
    m.name = dsName;
    m.typeId = dsType;
    m.uPeriod = dsUPeriod;
    m.uRange = dsURange;
    m.uDisc = dsNoDisc;
    m.vPeriod = dsVPeriod;
    m.vRange = dsVRange;
    m.vDisc = dsNoDisc;
    m.point = dsPoint;
    m.normal = dsNormal;
    m.derivs1 = dsDerivs1;
    m.derivs2 = dsDerivs2;
    m.bound = dsBound;
    m.property = dsProperty;
    m.copy = dsCopy;
    m.debug = dsDebug;
    *s->discMethods = m;
    RtCurveMethods c{};
    c.destroy = dcDestroy;
    c.name = dcName;
    c.typeId = dcType;
    c.slot3 = dcZero;
    c.period = dcPeriod;
    c.range = dcRange;
    c.closed = dcZero;
    c.linear = dcLinear;
    c.discontinuities = dcDisc;
    c.surface = dcSurface;
    c.uvPoint = dcUv;
    c.uvDeriv = dcUvDeriv;
    c.point = dcPoint;
    c.deriv = dcDeriv;
    c.surfaceProperty = dcProperty;
    c.pointDeriv = dcPointDeriv;
    c.debug = dcDebug;
    *s->discCurveMethods = c;
    return 0;
}

RtStatus surfDiscPurge(SurfState *s) {
    if (!s->discMethods) return SURF_BAD;
    RiFreeListPurge(s->discSurfaceList);
    RiFreeListPurge(s->discCurveList);
    return 0;
}

RtStatus surfDiscTerminate(SurfState *s) {
    // A start that failed part way leaves some of the records: they go too.
    const bool started = s->discMethods != nullptr;
    if (s->discSurfaceList) RiFreeListDestroy(s->discSurfaceList);
    if (s->discCurveList) RiFreeListDestroy(s->discCurveList);
    RiDeallocate(s->discMethods);
    RiDeallocate(s->discCurveMethods);
    s->discSurfaceList = s->discCurveList = nullptr;
    s->discMethods = nullptr;
    s->discCurveMethods = nullptr;
    // The flag was read before the pointers were cleared. A start that never got its surface
    // method table is therefore cleaned up here and still answers SURF_BAD.
    return started ? 0 : SURF_BAD;
}

extern "C" {

RtStatus RiSurfaceEvaluatorInitialise(RtSurfaceEvaluator *e, RtSurfaceEvaluatorMethods *methods, RtNat32 flags) {
    if (!e || !methods) return SURF_BAD;
    // Missing entries are filled in the caller's own table, so it must be writable, and the change
    // shows in every evaluator sharing it. The table is kept by address and has to outlive the
    // evaluator.
    if (!methods->name) methods->name = undefinedName;
    if (!methods->typeId) methods->typeId = undefinedType;
    e->methods = methods;
    e->flags = flags;
    return 0;
}

// The new evaluator has the shared methods and no flags yet; RiSurfaceEvaluatorBind must follow to
// attach class, primitive and data. Null comes back when the module is not started or no record
// could be had.
RtSurfaceEvaluator *RiSurfaceEvaluatorCreate(void) {
    SurfState *s = surfState();
    auto *e = s ? surfNew<RtEvaluatedSurface>(s->evaluatorList) : nullptr;
    if (!e) return nullptr;
    RiSurfaceEvaluatorInitialise((RtSurfaceEvaluator *)e, s->evaluatorMethods, 0);
    return (RtSurfaceEvaluator *)e;
}

RtInt32 RiSurfaceEvaluatorBind(RtSurfaceEvaluator *e, RtSurfaceClass *cls, RtPrim *prim, void *data) {
    // The answer is 1 for bound and 0 for refused, the reverse of an RtStatus. A refusal leaves
    // the evaluator as it was.
    if (!e || !cls || !prim) return 0;
    // One of the two is enough, because a position can also be taken from a first derivatives
    // call, as exactPoint does.
    if (!cls->callbacks[RI_SURF_CB_POINT] && !cls->callbacks[RI_SURF_CB_DERIVS1]) return 0;
    RtEvaluatedSurface *x = es(e);
    x->surfaceClass = cls;
    x->primitive = prim;
    x->data = data;
    // The flags are built afresh: the low twelve bits come from the primitive, and the periodic
    // bits are set from its actual periods.
    RtNat32 f = surfFlagsOf(prim) & 0xFFFu;
    if (surfPeriodOf(prim, false) != 0.0) f |= RI_EVAL_U_PERIODIC;
    if (surfPeriodOf(prim, true) != 0.0) f |= RI_EVAL_V_PERIODIC;
    // Bits 16 to 21 of the evaluator's previous flags survive a new bind; all its other old bits
    // are dropped.
    f |= e->flags & 0x3F0000u;
    static const RtNat32 HAS[6] = {RI_EVAL_HAS_POINT,   RI_EVAL_HAS_NORMAL, RI_EVAL_HAS_DERIVS1,
                                   RI_EVAL_HAS_DERIVS2, RI_EVAL_HAS_BOUND,  RI_EVAL_HAS_PROP};
    // This relies on the six callback slots following each other from RI_SURF_CB_POINT in the
    // order of HAS. For i = 2 the first derivatives slot is tested and RI_EVAL_HAS_DERIVS1 is set;
    // reordering either list alone would give wrong flags.
    for (int i = 0; i < 6; ++i)
        if (cls->callbacks[RI_SURF_CB_POINT + i]) f |= HAS[i];
    e->flags = f;
    return 1;
}

RtStatus RiSurfaceEvaluatorDebug(RtSurfaceEvaluator *e) { return e ? e->methods->debug(e) : SURF_BAD; }

// rect is the whole parameter rectangle as u low, u high, v low, v high, and u0 to v1 bound the
// piece within it. The inner evaluator is borrowed, not owned.
RtSurfaceEvaluator *RiDiscSurfaceCreate(RtSurfaceEvaluator *inner, const double rect[4], double u0, double u1,
                                        double v0, double v1, RtInt32 splitU, RtInt32 splitV) {
    SurfState *s = surfState();
    if (!inner || !rect) return nullptr;
    auto *d = s ? surfNew<RtDiscSurface>(s->discSurfaceList) : nullptr;
    if (!d) return nullptr;
    // The flags are a copy taken now, so binding the inner evaluator again later does not update
    // them.
    RtNat32 f = inner->flags;
    d->inner = inner;
    d->u0 = u0;
    d->u1 = u1;
    d->v0 = v0;
    d->v1 = v1;
    if (splitU) {
        // A piece cut in u no longer wraps round, even when the whole surface does, so the closed
        // and periodic flags must go.
        f &= ~(RI_SURF_U_CLOSED | RI_EVAL_U_PERIODIC);
        // A side that is not the border of rect is a break: it loses its pole flag and gets
        // nudged. For rect u 0 to 10 and a piece 0 to 4, the low side keeps its flags, the high
        // side becomes RI_EVAL_DISC_U1, and uNudge is 0.004. The comparison is exact, so outer
        // sides must be passed as the very values in rect.
        if (u0 != rect[0]) f = (f & ~RI_SURF_UMIN_POLE) | RI_EVAL_DISC_U0;
        if (u1 != rect[1]) f = (f & ~RI_SURF_UMAX_POLE) | RI_EVAL_DISC_U1;
        d->uNudge = 0.001 * (u1 - u0);
    }
    if (splitV) {
        f &= ~(RI_SURF_V_CLOSED | RI_EVAL_V_PERIODIC);
        if (v0 != rect[2]) f = (f & ~RI_SURF_VMIN_POLE) | RI_EVAL_DISC_V0;
        if (v1 != rect[3]) f = (f & ~RI_SURF_VMAX_POLE) | RI_EVAL_DISC_V1;
        d->vNudge = 0.001 * (v1 - v0);
    }
    RiSurfaceEvaluatorInitialise((RtSurfaceEvaluator *)d, s->discMethods, f);
    return (RtSurfaceEvaluator *)d;
}

// The surface may be null, in which case the position and derivative methods answer SURF_BAD; the
// inner curve may not. Both are only referred to.
RtCurve *RiDiscSurfaceCurveCreate(RtSurfaceEvaluator *e, RtCurve *inner) {
    SurfState *s = surfState();
    if (!inner) return nullptr;
    auto *c = s ? surfNew<RtDiscSurfaceCurve>(s->discCurveList) : nullptr;
    if (!c) return nullptr;
    c->surface = e;
    c->inner = inner;
    RiCurveInitialise((RtCurve *)c, s->discCurveMethods);
    return (RtCurve *)c;
}

// Names are compared case by case from the head of the list, so the first of two equal names wins.
// A null or empty name finds nothing.
RtSurfaceClass *RiSurfaceClassFind(const char *name) {
    SurfState *s = surfState();
    if (!s || !name || !*name) return nullptr;
    for (RtSurfaceClass *c = s->classes; c; c = c->next)
        if (std::strcmp(c->name, name) == 0) return c;
    return nullptr;
}

RtStatus RiSurfaceClassRelease(RtSurfaceClass *cls) {
    SurfState *s = surfState();
    if (!s || !cls) return 0;
    // Primitives a given-up read left for later go while their class is here.
    surfArchiveReadsOver();
    // p points at the link that leads to the record, so removing the head needs no special case.
    // With A, B, C on the list, releasing B makes A's link point to C. A class not on the list is
    // left untouched, and the answer is still 0.
    for (RtSurfaceClass **p = &s->classes; *p; p = &(*p)->next)
        if (*p == cls) {
            *p = cls->next;
            cls->next = nullptr;
            surfClassRecordRelease(cls);
            break;
        }
    return 0;
}

RtStatus RiSurfaceClassSetObjectType(RtSurfaceClass *cls, RtInt32 type) {
    if (!cls) return SURF_BAD;
    cls->dataObjectType = type;
    return 0;
}

} // extern "C"
