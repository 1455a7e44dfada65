// classes.cpp - the transform classes: the slot protocol, the identity class,
// the linear class, procedural classes (user classes, the general class and
// the linear-motion class) with their procedural data, and the transform list.
#include <cmath>
#include <cstring>
#include <vector>

#include "quarn/rimatrix.h"
#include "quarn/risystem.h"
#include "quarn/risystime.h"
#include "rixform/xformint.h"

namespace {

// Supplies the operation tables through which a transform is freed, copied, saved, updated,
// inverted and applied, one table per class kind. Identity and linear tables refuse the value
// slots because those two kinds are computed directly elsewhere; procedural and list tables do the
// computing themselves. A procedural transform holds a counted record with the user's datum and a
// cached transform, and an update refreshes that cache from the matrix callback before the generic
// operations read it. A list holds a chain of elements it owns and passes each value through them
// in order. Records come from free lists in the shared state, which also holds the buffers for a
// list's matrix product.
constexpr double SMALL = 1e-10;

// Fills slots where a class has nothing to do but must still answer with success.
RtStatus zeroStatus(RtTransform *) { return 0; }

// A vector shorter than SMALL becomes zero, so no near-zero length is divided by; (0, 3, 4) has
// length 5 and becomes (0, 0.6, 0.8).
void normalise3(double *v) {
    const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (l >= SMALL) {
        v[0] /= l;
        v[1] /= l;
        v[2] /= l;
    } else {
        v[0] = v[1] = v[2] = 0;
    }
}

// Every value and normal slot gets a function, because the dispatch in arith.cpp calls the slot
// without testing it for null. There is no slot for inverse vectors.
void setAllValueSlots(XfOps &o, XfValueOp v, XfNormalOp n) {
    o.point = o.vector = o.planeEquation = o.hpoint = o.bounds = o.inversePoint = v;
    o.doublePoint = o.doubleVector = o.doublePlaneEquation = o.doubleHPoint = o.inverseDoublePoint = v;
    o.normal = o.inverseNormal = o.doubleNormal = o.inverseDoubleNormal = n;
}

void setName(RtTransformClass *c, const char *name) {
    // Clearing the whole field keeps its last byte zero, so a name that is too long is cut and
    // still terminated.
    std::memset(c->name, 0, sizeof c->name);
    std::strncpy(c->name, name, sizeof c->name - 1);
}

// ---- Identity class -------------------------------------------------------------------

RtStatus idFree(RtTransform *) { return 0; }
// Hands on the same pointer without making a record, which matches idFree releasing nothing.
void *idCopy(RtTransform *t) { return t->data; }
// There is no stored matrix to point at; elementMatrix tests for the identity first and supplies a
// constant one instead.
RtStatus idGetMatrix(RtTransform *, const RtMatrix **, const RtMatrix **) { return XF_REFUSED; }
// Update functions answer 0 for unchanged, 1 for changed and 2 for failure. The count is optional,
// and an identity reports 1 each time.
RtNat32 idUpdate(RtTransform *, RtNat32 *count) {
    if (count) *count = 1;
    return 0;
}

// ---- Linear class ---------------------------------------------------------------------

RtStatus linFree(RtTransform *t) {
    if (!t->data) return 0;
    return RiFreeListDeallocate(t->cls->state->linears, t->data);
}

// Null comes back both when there is nothing to copy and when no record could be allocated.
void *linCopy(RtTransform *t) {
    if (!t->data) return nullptr;
    XfLinear *n = xfLinearNew(t->cls->state);
    if (n) std::memcpy(n, t->data, sizeof *n);
    return n;
}

// Only the matrix goes to the stream; linRead derives the inverse and the scale again, so the two
// must agree on the type number 19.
RtStatus linWrite(RtTransform *t, void *stream) {
    auto *l = (XfLinear *)t->data;
    if (!l) return XF_REFUSED;
    return xfDataWrite(t->cls->state, 19, l->matrix, stream);
}

void *linRead(RtTransform *t, void *stream) {
    XfState *s = t->cls->state;
    XfLinear *l = xfLinearNew(s);
    if (!l) return nullptr;
    if (RI_STATUS_FAILED(xfDataRead(s, 19, l->matrix, stream))) {
        // The new record is not yet attached to the transform, so it has to be given back here.
        RiFreeListDeallocate(s->linears, l);
        return nullptr;
    }
    bool mirror = false;
    l->scale = 0;
    // Rebuilds the inverse and scale that were not saved. The mirror answer is dropped here;
    // linUpdate asks for it again when it sets the flag.
    xfClassify4(l->matrix, l->inverse, &l->scale, &mirror);
    return l;
}

// The answers point into the live record: they last no longer than the record does, and a later
// linInvert changes what they show. Either output may be null.
RtStatus linGetMatrix(RtTransform *t, const RtMatrix **m, const RtMatrix **inv) {
    auto *l = (XfLinear *)t->data;
    if (!l) return XF_REFUSED;
    if (m) *m = &l->matrix;
    if (inv) *inv = &l->inverse;
    return 0;
}

RtStatus linInvert(RtTransform *t) {
    auto *l = (XfLinear *)t->data;
    // A singular matrix has no usable inverse to swap in, so the transform is left as it was.
    if (!l || (t->flags & RI_XFORM_SINGULAR)) return XF_REFUSED;
    // The swap needs a third matrix, since the first assignment overwrites the original.
    RtMatrix tmp;
    RiMatrixAssign(tmp, l->matrix);
    RiMatrixAssign(l->matrix, l->inverse);
    RiMatrixAssign(l->inverse, tmp);
    return 0;
}

// Reclassifies the matrix after it may have been edited. It reports 0 and a count of 1 even when
// the class or the flags change.
RtNat32 linUpdate(RtTransform *t, RtNat32 *count) {
    auto *l = (XfLinear *)t->data;
    if (count) *count = 1;
    if (!l) return 0;
    bool mirror = false;
    const RtNat32 f = xfClassify4(l->matrix, l->inverse, &l->scale, &mirror);
    // A classification of 0 resets the transform, which can leave it an identity; l is not touched
    // after this point.
    if (f == 0) xfReset(t);
    else if (mirror) t->flags |= RI_XFORM_MIRRORED;
    return 0;
}

// Sends the title and then the sixteen numbers row by row as one diagnostic.
void matrixDiagnostic(const char *title, const RtMatrix m) {
    RiDiagnosticBegin(XF_DEBUG, 367, RI_MODULE_TRANSFORMS);
    RiDiagnosticString(title);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) RiDiagnosticDouble(m[i][j]);
    RiDiagnosticEnd();
}

RtStatus linDebug(RtTransform *t) {
    auto *l = (XfLinear *)t->data;
    if (!l) return 0;
    RiDiagnosticBegin(XF_DEBUG, 895, RI_MODULE_TRANSFORMS);
    RiDiagnosticDouble(l->scale);
    RiDiagnosticEnd();
    matrixDiagnostic("Transformation matrix", l->matrix);
    matrixDiagnostic("Inverse transformation matrix", l->inverse);
    return 0;
}

// ---- Procedural classes ------------------------------------------------------------------

XfProcData *procNew(RtTransformClass *c, void *datum) {
    XfState *s = c->state;
    RtTransform *cached = xfNew(s);
    if (!cached) return nullptr;
    auto *d = (XfProcData *)RiFreeListAllocate(s->procData);
    if (!d) {
        // The cached transform was made first, so it must be released when the record cannot be
        // had.
        xfRelease(cached);
        return nullptr;
    }
    d->datum = datum;
    d->cached = cached;
    d->updateCount = 1;
    d->references = 1;
    // Counts records, not transforms: copies that share one record add nothing.
    // RiTransformClassDestroy refuses while this is above zero.
    c->users++;
    return d;
}

// Drops one reference and tears the record down with the last. After one shared copy the count is
// 2, so the first free only lowers it to 1 and the second does the work.
RtStatus procFree(RtTransform *t) {
    auto *d = (XfProcData *)t->data;
    if (!d) return 0;
    if (--d->references > 0) return 0;
    RtTransformClass *c = t->cls;
    XfState *s = c->state;
    RtStatus st = 0;
    // The record goes first: releasing the cached transform may end a retired state.
    RtTransform *cached = d->cached;
    // Both pointers are read out before the record returns to the free list, where its contents
    // may no longer be relied on.
    void *datum = d->datum;
    // Statuses are combined with OR so that a failing step does not stop the remaining ones.
    st |= RiFreeListDeallocate(s->procData, d);
    // The test keeps the count from passing below zero, and the class is touched before the cached
    // transform is released.
    if (c->users) c->users--;
    if (c->destroyCb) st |= c->destroyCb(datum);
    st |= xfRelease(cached);
    return st;
}

// With a copy callback the new transform gets its own datum, cache and count; without one both
// transforms share a single record.
void *procCopy(RtTransform *t) {
    auto *d = (XfProcData *)t->data;
    if (!d) return nullptr;
    RtTransformClass *c = t->cls;
    if (!c->copyCb) {
        // Sharing means that an update through either transform changes the matrix and the count
        // seen by the other.
        d->references++;
        return d;
    }
    void *datum = c->copyCb(d->datum);
    if (!datum) return nullptr;
    // The copy starts with the matrix cached so far, so it can be used before its own first
    // update.
    RtTransform *cached = RiTransformCopy(d->cached);
    auto *n = cached ? (XfProcData *)RiFreeListAllocate(c->state->procData) : nullptr;
    if (!n) {
        if (cached) xfRelease(cached);
        // Undoes the user's copy, which nothing else refers to yet. Without a destroy callback the
        // datum is simply dropped.
        if (c->destroyCb) c->destroyCb(datum);
        return nullptr;
    }
    n->datum = datum;
    n->cached = cached;
    n->updateCount = 1;
    n->references = 1;
    c->users++;
    return n;
}

// The class name goes first and the user's data after it, the order in which procRead takes them.
RtStatus procWrite(RtTransform *t, void *stream) {
    RtTransformClass *c = t->cls;
    // The data-object writer takes a text value as the text itself (its
    // reader answers the address of a new copy).
    RtStatus st = xfDataWrite(c->state, 6, c->name, stream);
    // Nothing of the datum is written behind a name that failed.
    if (RI_STATUS_FAILED(st)) return st;
    auto *d = (XfProcData *)t->data;
    // The writer is called even when the transform has no record, and must then accept a null
    // datum.
    if (c->writeCb) return c->writeCb(d ? d->datum : nullptr, stream);
    return 0;
}

void *procRead(RtTransform *t, void *stream) {
    XfState *s = t->cls->state;
    char *name = nullptr;
    if (RI_STATUS_FAILED(xfDataRead(s, 6, &name, stream)) || !name) {
        RiDeallocate(name);
        return nullptr;
    }
    RtTransformClass *found = nullptr;
    // Newer classes stand at the front of this chain, so of two classes with the same name the one
    // created last is found.
    for (RtTransformClass *c = s->proceduralClasses; c && !found; c = c->next)
        if (std::strcmp(c->name, name) == 0) found = c;
    // The reader handed over a fresh copy of the name, which is finished with once the search is
    // done.
    RiDeallocate(name);
    if (!found) return nullptr;
    // No callback type installs a user-datum reader: without one the datum is null.
    void *datum = found->readCb ? found->readCb(stream) : nullptr;
    XfProcData *d = procNew(found, datum);
    // The transform moves to the class that procNew counted the record under, so that procFree
    // later lowers the count and runs the callbacks of the same class.
    if (d) t->cls = found;
    return d;
}

// The caller's output pointers go to the callback unchanged, so a callback must allow for either
// being null, as motionGetMatrix does.
RtStatus procGetMatrix(RtTransform *t, const RtMatrix **m, const RtMatrix **inv) {
    auto *d = (XfProcData *)t->data;
    if (!d || !t->cls->getMatrixCb) return XF_REFUSED;
    return t->cls->getMatrixCb(d->datum, m, inv);
}

RtStatus procInvert(RtTransform *) { return 2; }

// Asks the user's callback whether the datum changed and, if so, refreshes the cached transform
// that the generic operations use.
RtNat32 procUpdate(RtTransform *t, RtNat32 *count) {
    auto *d = (XfProcData *)t->data;
    RtTransformClass *c = t->cls;
    if (!d) {
        if (count) *count = 1;
        return 0;
    }
    // With no update callback the transform counts as constant: the result is 0 and the count
    // stays where it is.
    if (!c->updateCb) {
        if (count) *count = d->updateCount;
        return 0;
    }
    const RtNat32 r = c->updateCb(d->datum);
    if (r == 0) {
        if (count) *count = d->updateCount;
        return 0;
    }
    if (r != 1) return 2; // 2, and any answer outside 0 to 2, is a failure
    if (c->getMatrixCb) {
        const RtMatrix *m = nullptr, *inv = nullptr;
        // The inverse is requested but not used here; only a failing status or a missing matrix
        // ends the update, with the cache and count untouched.
        if (c->getMatrixCb(d->datum, &m, &inv) != 0 || !m) return 2;
        XfState *s = c->state;
        // The cache is emptied first because the next call adds to what it holds: a translation of
        // 2 refreshed to 3 would otherwise end up as 5.
        xfReset(d->cached);
        xfConcatenate(d->cached, xfClassifyIntoTemp(s, *m));
    }
    // Raised only after the cache has been refreshed, so a count differing from an earlier one
    // tells of a new matrix. The first change takes it from 1 to 2.
    d->updateCount++;
    if (count) *count = d->updateCount;
    return 1;
}

RtStatus procDebug(RtTransform *t) {
    auto *d = (XfProcData *)t->data;
    RtTransformClass *c = t->cls;
    // One letter per callback that is set, a dash for one that is not, with capitals for the
    // inverse pair. The linear-motion class shows d-gud----, the second d being its debug
    // callback.
    char text[10] = {c->destroyCb ? 'd' : '-', c->copyCb ? 'c' : '-', c->getMatrixCb ? 'g' : '-',
                     c->updateCb ? 'u' : '-', c->debugCb ? 'd' : '-', c->pointCb ? 'p' : '-',
                     c->normalCb ? 'n' : '-', c->inversePointCb ? 'P' : '-', c->inverseNormalCb ? 'N' : '-', 0};
    RiDiagnosticBegin(XF_DEBUG, 896, RI_MODULE_TRANSFORMS);
    RiDiagnosticString(text);
    RiDiagnosticGenericPtr(d ? d->datum : nullptr);
    RiDiagnosticNat32(d ? d->updateCount : 0);
    RiDiagnosticNat32(d ? d->references : 0);
    RiDiagnosticEnd();
    // The user's debug function needs a datum, so it is skipped when the transform has no record.
    if (c->debugCb && d) return c->debugCb(d->datum);
    return 0;
}

// Generic operations: the interface operation applied to the cached transform.
RtTransform *cachedOf(RtTransform *t) {
    // Null for a transform without a record, which makes each generic operation below refuse.
    auto *d = (XfProcData *)t->data;
    return d ? d->cached : nullptr;
}
// The call goes back through the public function, so the cached transform is handled according to
// its own class. Nothing here updates it: the result reflects the last successful procUpdate.
#define GENERIC_VALUE(name, fn)                                                                                  \
    RtStatus name(RtDouble *dst, const RtDouble *src, RtTransform *t) {                                        \
        RtTransform *c = cachedOf(t);                                                                          \
        return c ? fn(dst, src, c) : XF_REFUSED;                                                               \
    }
#define GENERIC_NORMAL(name, fn)                                                                                 \
    RtStatus name(RtDouble *dst, const RtDouble *p, const RtDouble *n, RtTransform *t) {                       \
        RtTransform *c = cachedOf(t);                                                                          \
        return c ? fn(dst, p, n, c) : XF_REFUSED;                                                              \
    }
GENERIC_VALUE(genPoint, RiTransformPoint)
GENERIC_VALUE(genDoublePoint, RiTransformDoublePoint)
GENERIC_VALUE(genVector, RiTransformVector)
GENERIC_VALUE(genDoubleVector, RiTransformDoubleVector)
GENERIC_VALUE(genPlaneEquation, RiTransformPlaneEquation)
GENERIC_VALUE(genDoublePlaneEquation, RiTransformDoublePlaneEquation)
GENERIC_VALUE(genHPoint, RiTransformHPoint)
GENERIC_VALUE(genDoubleHPoint, RiTransformDoubleHPoint)
GENERIC_VALUE(genBounds, RiTransformBounds)
GENERIC_VALUE(genInversePoint, RiTransformInversePoint)
GENERIC_VALUE(genInverseDoublePoint, RiTransformInverseDoublePoint)
GENERIC_NORMAL(genNormal, RiTransformNormal)
GENERIC_NORMAL(genDoubleNormal, RiTransformDoubleNormal)
GENERIC_NORMAL(genInverseNormal, RiTransformInverseNormal)
GENERIC_NORMAL(genInverseDoubleNormal, RiTransformInverseDoubleNormal)

// Operations through the user's point and normal callbacks. The single-precision
// form works on copies so that source and destination may be the same value.
void *datumOf(RtTransform *t) {
    auto *d = (XfProcData *)t->data;
    return d ? d->datum : nullptr;
}
// With copy set, the callback works on local arrays and dst is written only on success. Without
// it, the callback sees the caller's pointers and must itself cope with dst and src being the
// same.
RtStatus viaPoint(RtTransformPointFunc f, RtDouble *dst, const RtDouble *src, RtTransform *t, bool copy) {
    // The record is tested, not the datum: a transform made with a null datum still reaches the
    // callback.
    if (!f || !t->data) return XF_REFUSED;
    if (!copy) return f(dst, src, datumOf(t));
    // Starting from zeros gives defined output even if the callback reports success without
    // filling all three values.
    double in[3], out[3] = {0, 0, 0};
    std::memcpy(in, src, sizeof in);
    RtStatus st = f(out, in, datumOf(t));
    if (!RI_STATUS_FAILED(st)) std::memcpy(dst, out, sizeof out);
    return st;
}
RtStatus viaNormal(RtTransformNormalFunc f, RtDouble *dst, const RtDouble *p, const RtDouble *n, RtTransform *t,
                   bool copy) {
    // The point is not tested here; throughNormal has already refused a missing one for transforms
    // that are not the identity.
    if (!f || !t->data) return XF_REFUSED;
    if (!copy) return f(dst, p, n, datumOf(t));
    double pin[3], nin[3], out[3] = {0, 0, 0};
    std::memcpy(pin, p, sizeof pin);
    std::memcpy(nin, n, sizeof nin);
    RtStatus st = f(out, pin, nin, datumOf(t));
    if (!RI_STATUS_FAILED(st)) std::memcpy(dst, out, sizeof out);
    return st;
}
// The paired functions below share one user callback and differ only in whether it works on
// copies.
RtStatus cbPoint(RtDouble *d, const RtDouble *s, RtTransform *t) { return viaPoint(t->cls->pointCb, d, s, t, true); }
RtStatus cbDoublePoint(RtDouble *d, const RtDouble *s, RtTransform *t) {
    return viaPoint(t->cls->pointCb, d, s, t, false);
}
RtStatus cbInversePoint(RtDouble *d, const RtDouble *s, RtTransform *t) {
    return viaPoint(t->cls->inversePointCb, d, s, t, true);
}
RtStatus cbInverseDoublePoint(RtDouble *d, const RtDouble *s, RtTransform *t) {
    return viaPoint(t->cls->inversePointCb, d, s, t, false);
}
RtStatus cbNormal(RtDouble *d, const RtDouble *p, const RtDouble *n, RtTransform *t) {
    return viaNormal(t->cls->normalCb, d, p, n, t, true);
}
RtStatus cbDoubleNormal(RtDouble *d, const RtDouble *p, const RtDouble *n, RtTransform *t) {
    return viaNormal(t->cls->normalCb, d, p, n, t, false);
}
RtStatus cbInverseNormal(RtDouble *d, const RtDouble *p, const RtDouble *n, RtTransform *t) {
    return viaNormal(t->cls->inverseNormalCb, d, p, n, t, true);
}
RtStatus cbInverseDoubleNormal(RtDouble *d, const RtDouble *p, const RtDouble *n, RtTransform *t) {
    return viaNormal(t->cls->inverseNormalCb, d, p, n, t, false);
}

// ---- Transform list ---------------------------------------------------------------------

XfListNode *nodeNew(XfState *s, RtTransform *e) {
    auto *n = (XfListNode *)RiFreeListAllocate(s->listNodes);
    if (!n) return nullptr;
    n->element = e;
    n->next = nullptr;
    return n;
}

RtStatus chainFree(XfState *s, XfListNode *n) {
    RtStatus st = 0;
    while (n) {
        // The link is read before the node goes back to the free list.
        XfListNode *next = n->next;
        st |= xfRelease(n->element);
        st |= RiFreeListDeallocate(s->listNodes, n);
        n = next;
    }
    return st;
}

// A chain of copies of the elements (or of t itself when it is no list).
XfListNode *chainCopy(XfState *s, RtTransform *t, bool elements) {
    XfListNode *first = nullptr, *last = nullptr;
    XfListNode *src = elements ? (XfListNode *)t->data : nullptr;
    // Walks the source list, or runs exactly once for a single transform, where src is null and
    // only the once flag lets the loop start.
    for (bool once = !elements; src || once; src = src ? src->next : nullptr, once = false) {
        RtTransform *c = RiTransformCopy(elements ? src->element : t);
        XfListNode *n = c ? nodeNew(s, c) : nullptr;
        if (!n) {
            // A copy that got no node is not in the chain yet, so chainFree would miss it.
            if (c) xfRelease(c);
            chainFree(s, first);
            return nullptr;
        }
        if (last) last->next = n;
        else first = n;
        last = n;
        if (!elements) break;
    }
    return first;
}

RtStatus listFree(RtTransform *t) { return chainFree(t->cls->state, (XfListNode *)t->data); }

void *listCopy(RtTransform *t) {
    if (!t->data) return nullptr;
    return chainCopy(t->cls->state, t, true);
}

RtStatus listWrite(RtTransform *t, void *stream) {
    XfState *s = t->cls->state;
    RtStatus st = 0;
    for (auto *n = (XfListNode *)t->data; n; n = n->next) st |= xfDataWrite(s, XF_TYPE_TRANSFORM | XF_BY_REFERENCE, &n->element, stream);
    // A null transform marks the end of the list, which is how listRead knows where to stop.
    RtTransform *end = nullptr;
    st |= xfDataWrite(s, XF_TYPE_TRANSFORM | XF_BY_REFERENCE, &end, stream);
    return st;
}

void *listRead(RtTransform *t, void *stream) {
    XfState *s = t->cls->state;
    XfListNode *first = nullptr, *last = nullptr;
    for (;;) {
        RtTransform *e = nullptr;
        RtStatus st = xfDataRead(s, XF_TYPE_TRANSFORM | XF_BY_REFERENCE, &e, stream);
        // A null in first place means an empty list, which gives null data just as a failed read
        // does.
        if (RI_STATUS_FAILED(st) || (!e && !first)) {
            if (e) xfRelease(e);
            chainFree(s, first);
            return nullptr;
        }
        // The end mark was reached with at least one element read, so the chain is complete.
        if (!e) return first;
        XfListNode *n = nodeNew(s, e);
        if (!n) {
            xfRelease(e);
            chainFree(s, first);
            return nullptr;
        }
        if (last) last->next = n;
        else first = n;
        last = n;
    }
}

const RtMatrix &identityMatrix() {
    // Static storage keeps the address valid for callers that hold on to the returned pointer.
    static const RtMatrix m = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    return m;
}

// An element's matrices; identity elements (a linear element may have become
// one through its update) answer the identity.
RtStatus elementMatrix(RtTransform *e, const RtMatrix **m, const RtMatrix **inv) {
    if (xfIsIdentity(e)) {
        *m = *inv = &identityMatrix();
        return 0;
    }
    *m = *inv = nullptr;
    RtStatus st = e->cls->ops.getMatrix(e, m, inv);
    // A user's callback can report success and still leave a pointer unset; listGetMatrix reads
    // through both, so that counts as a refusal.
    if (!RI_STATUS_FAILED(st) && (!*m || !*inv)) return XF_REFUSED;
    return st;
}

// The product is built in buffers of the shared state, so the answer holds only until the next
// list asks for its matrix.
RtStatus listGetMatrix(RtTransform *t, const RtMatrix **mOut, const RtMatrix **invOut) {
    XfState *s = t->cls->state;
    auto *n = (XfListNode *)t->data;
    if (!n) return XF_REFUSED;
    const RtMatrix *m, *inv;
    RtStatus st = elementMatrix(n->element, &m, &inv);
    if (RI_STATUS_FAILED(st)) return st;
    RiMatrixAssign(s->product, *m);
    RiMatrixAssign(s->inverseProduct, *inv);
    for (n = n->next; n; n = n->next) {
        st = elementMatrix(n->element, &m, &inv);
        if (RI_STATUS_FAILED(st)) return st;
        // Points are row vectors, so later elements multiply on the right and their inverses on
        // the left. Scaling by 2 and then moving by 3 takes 1 to 5; the inverse must first
        // subtract 3 and then halve to get back to 1.
        RiMatrixMultiply(s->product, s->product, *m);
        RiMatrixMultiply(s->inverseProduct, *inv, s->inverseProduct);
    }
    if (mOut) *mOut = &s->product;
    if (invOut) *invOut = &s->inverseProduct;
    return st;
}

RtStatus listInvert(RtTransform *) { return 2; }

RtStatus listReserved7(RtTransform *t) {
    RtStatus st = 0;
    for (auto *n = (XfListNode *)t->data; n; n = n->next) st |= n->element->cls->ops.reserved7(n->element);
    return st;
}
RtStatus listReserved9(RtTransform *t) {
    RtStatus st = 0;
    for (auto *n = (XfListNode *)t->data; n; n = n->next) st |= n->element->cls->ops.reserved9(n->element);
    return st;
}

// Reports the strongest result and the highest count among the elements. Results 0 and 1 with
// counts 1 and 4 give result 1 and count 4.
RtNat32 listUpdate(RtTransform *t, RtNat32 *count) {
    RtNat32 c = 1, result = 0;
    for (auto *n = (XfListNode *)t->data; n; n = n->next) {
        RtNat32 ec = 1;
        // Identity elements are passed over as unchanged, with the count of 1 set above.
        const RtNat32 r = xfIsIdentity(n->element) ? 0 : n->element->cls->ops.update(n->element, &ec);
        // A failing element ends the walk: later elements are not updated and the caller's count
        // is not written.
        if (r == 2) return 2;
        if (r > result) result = r;
        if (ec > c) c = ec;
    }
    if (count) *count = c;
    return result;
}

RtStatus listDebug(RtTransform *t) {
    RtStatus st = 0;
    for (auto *n = (XfListNode *)t->data; n; n = n->next) {
        RiDiagnosticBegin(XF_DEBUG, 386, RI_MODULE_TRANSFORMS);
        RiDiagnosticGenericPtr(n->element);
        RiDiagnosticEnd();
        st |= n->element->cls->ops.debug(n->element);
    }
    return st;
}

// Each element's operation in order, the result of one the source of the next.
template <RtStatus (*F)(RtDouble *, const RtDouble *, RtTransform *), int N>
RtStatus listChain(RtDouble *dst, const RtDouble *src, RtTransform *t) {
    auto *n = (XfListNode *)t->data;
    if (!n) return XF_REFUSED;
    // Working in local buffers lets dst and src be the same array and leaves dst untouched when an
    // element refuses.
    double a[N], b[N];
    std::memcpy(a, src, sizeof a);
    // For bounds, each step boxes the previous box, so the result can be larger than needed: a
    // unit square turned by 45 degrees twice ends with side 2, though a single quarter turn keeps
    // side 1.
    for (; n; n = n->next) {
        RtStatus st = F(b, a, n->element);
        if (RI_STATUS_FAILED(st)) return st;
        std::memcpy(a, b, sizeof a);
    }
    std::memcpy(dst, a, sizeof a);
    return 0;
}

// These wrappers give the templates functions with exactly the parameter types that F asks for.
RtStatus pointOp(RtDouble *d, const RtDouble *s, RtTransform *t) { return RiTransformPoint(d, s, t); }
RtStatus dPointOp(RtDouble *d, const RtDouble *s, RtTransform *t) { return RiTransformDoublePoint(d, s, t); }
RtStatus vectorOp(RtDouble *d, const RtDouble *s, RtTransform *t) { return RiTransformVector(d, s, t); }
RtStatus dVectorOp(RtDouble *d, const RtDouble *s, RtTransform *t) { return RiTransformDoubleVector(d, s, t); }
RtStatus planeOp(RtDouble *d, const RtDouble *s, RtTransform *t) { return RiTransformPlaneEquation(d, s, t); }
RtStatus dPlaneOp(RtDouble *d, const RtDouble *s, RtTransform *t) { return RiTransformDoublePlaneEquation(d, s, t); }
RtStatus hpointOp(RtDouble *d, const RtDouble *s, RtTransform *t) { return RiTransformHPoint(d, s, t); }
RtStatus dHPointOp(RtDouble *d, const RtDouble *s, RtTransform *t) { return RiTransformDoubleHPoint(d, s, t); }
RtStatus boundsOp(RtDouble *d, const RtDouble *s, RtTransform *t) { return RiTransformBounds(d, s, t); }

// Normals travel as the plane through the point and are normalised at the end.
template <RtStatus (*F)(RtDouble *, const RtDouble *, RtTransform *)>
RtStatus listNormal(RtDouble *dst, const RtDouble *p, const RtDouble *n, RtTransform *t) {
    // A plane carries the position along with the direction, so no separate point has to be moved
    // through the elements. Normal (0, 0, 1) at (0, 0, 5) becomes (0, 0, 1, -5).
    const double plane[4] = {n[0], n[1], n[2], -(p[0] * n[0] + p[1] * n[1] + p[2] * n[2])};
    double out[4];
    RtStatus st = listChain<F, 4>(out, plane, t);
    if (RI_STATUS_FAILED(st)) return st;
    // Only the first three numbers are normalised and returned; the plane's distance has served
    // its purpose.
    normalise3(out);
    std::memcpy(dst, out, 3 * sizeof(double));
    return 0;
}

// Nodes link forwards only, so the inverse operations collect the elements here to walk them
// backwards. The pointers are borrowed and the list remains the owner.
std::vector<RtTransform *> elementsOf(RtTransform *t) {
    std::vector<RtTransform *> out;
    for (auto *n = (XfListNode *)t->data; n; n = n->next) out.push_back(n->element);
    return out;
}

template <RtStatus (*F)(RtDouble *, const RtDouble *, RtTransform *)>
RtStatus listInversePoint(RtDouble *dst, const RtDouble *src, RtTransform *t) {
    std::vector<RtTransform *> e = elementsOf(t);
    if (e.empty()) return XF_REFUSED;
    double a[3], b[3];
    std::memcpy(a, src, sizeof a);
    // The last transform applied must be undone first. The index is tested before it is lowered,
    // so three elements are visited as 2, 1, 0 and the unsigned value never wraps inside the loop.
    for (size_t i = e.size(); i-- > 0;) {
        RtStatus st = F(b, a, e[i]);
        if (RI_STATUS_FAILED(st)) return st;
        std::memcpy(a, b, sizeof a);
    }
    std::memcpy(dst, a, sizeof a);
    return 0;
}
RtStatus invPointOp(RtDouble *d, const RtDouble *s, RtTransform *t) { return RiTransformInversePoint(d, s, t); }
RtStatus invDPointOp(RtDouble *d, const RtDouble *s, RtTransform *t) {
    return RiTransformInverseDoublePoint(d, s, t);
}

// The normal by the transpose of the list's matrix: each element's inverse
// normal from the last element to the first, the surface point carried back
// through the elements' inverses, normalised at the end.
RtStatus listInverseNormal(RtDouble *dst, const RtDouble *p, const RtDouble *n, RtTransform *t) {
    std::vector<RtTransform *> e = elementsOf(t);
    if (e.empty()) return XF_REFUSED;
    double point[3], normal[3], next[3];
    std::memcpy(point, p, sizeof point);
    std::memcpy(normal, n, sizeof normal);
    for (size_t i = e.size(); i-- > 0;) {
        // The normal is taken back before the point, because this element needs the point as it
        // lies on its own output side.
        RtStatus st = RiTransformInverseNormal(next, point, normal, e[i]);
        if (RI_STATUS_FAILED(st)) return st;
        std::memcpy(normal, next, sizeof normal);
        // After the first element no further normal is computed, so the point need not be carried
        // back again.
        if (i > 0) {
            st = RiTransformInversePoint(next, point, e[i]);
            if (RI_STATUS_FAILED(st)) return st;
            std::memcpy(point, next, sizeof point);
        }
    }
    normalise3(normal);
    std::memcpy(dst, normal, sizeof normal);
    return 0;
}

RtStatus listInverseDoubleNormal(RtDouble *, const RtDouble *, const RtDouble *, RtTransform *) { return 2; }

// ---- Linear motion ------------------------------------------------------------------------

RtStatus motionDestroy(void *datum) {
    auto *m = (XfMotion *)datum;
    if (!m) return 0;
    // The datum remembers the free list it came from, since a destroy callback is given nothing
    // but the datum.
    return RiFreeListDeallocate(m->home, m);
}

RtStatus motionGetMatrix(void *datum, const RtMatrix **matrix, const RtMatrix **inverse) {
    auto *m = (XfMotion *)datum;
    if (!m) return XF_REFUSED;
    if (matrix) *matrix = &m->matrix;
    if (inverse) *inverse = &m->inverse;
    return 0;
}

RtNat32 motionUpdate(void *datum) {
    auto *m = (XfMotion *)datum;
    if (!m) return 2;
    const double now = RiTimeGet();
    // An unchanged time means the matrices still hold. This test also makes several updates at one
    // time cost a single computation.
    if (now == m->time) return 0;
    m->time = now;
    RiMatrixSetIdentity(m->matrix);
    RiMatrixSetIdentity(m->inverse);
    for (int j = 0; j < 3; ++j) {
        // The translation sits in the last row, as row vectors require. Velocity 2 along x at time
        // 3 gives 6 in the matrix and -6 in the inverse.
        m->matrix[3][j] = now * m->velocity[j];
        m->inverse[3][j] = -now * m->velocity[j];
    }
    return 1;
}

RtStatus motionDebug(void *) { return 0; }

RtTransformClass *classNew(XfState *s) {
    auto *c = (RtTransformClass *)RiFreeListAllocate(s->classes);
    if (!c) return nullptr;
    // Zeroing leaves every callback null and the user count at zero, which the slot selection and
    // RiTransformClassDestroy rely on.
    std::memset((void *)c, 0, sizeof *c);
    setName(c, "sm:unnamed-transform");
    xfProceduralOpsInit(&c->ops);
    c->kind = RI_XFORM_KIND_PROCEDURAL;
    c->archiveChildType = -1;
    c->state = s;
    // Joining the front of the chain makes the class visible to procRead, and lets it win over an
    // older class of the same name.
    c->next = s->proceduralClasses;
    s->proceduralClasses = c;
    return c;
}

// These four classes are members of the state itself, so they must never go to the class free
// list. The linear-motion class is not among them, because it is allocated and needs its callbacks
// set through the public function.
bool builtIn(const XfState *s, const RtTransformClass *c) {
    return c == &s->identityClass || c == &s->linearClass || c == &s->generalClass || c == &s->listClass;
}

} // namespace

// ---- Set-up ---------------------------------------------------------------------------------

RtStatus xfRefuseValue(RtDouble *, const RtDouble *, RtTransform *) { return XF_REFUSED; }
RtStatus xfRefuseNormal(RtDouble *, const RtDouble *, const RtDouble *, RtTransform *) { return XF_REFUSED; }

XfLinear *xfLinearNew(XfState *s) { return (XfLinear *)RiFreeListAllocate(s->linears); }

// Gives a built-in class its common start: debug and the reserved slots succeed, values are
// refused. The remaining slots are null until the class's own set-up fills them, and write and
// read stay null for the identity.
static void baseInit(XfState *s, RtTransformClass *c, const char *name, RtInt32 kind) {
    std::memset((void *)c, 0, sizeof *c);
    setName(c, name);
    c->kind = kind;
    c->archiveChildType = -1;
    c->state = s;
    c->ops.reserved7 = c->ops.reserved9 = zeroStatus;
    c->ops.debug = zeroStatus;
    setAllValueSlots(c->ops, xfRefuseValue, xfRefuseNormal);
}

void xfIdentityClassInit(XfState *s, RtTransformClass *c) {
    baseInit(s, c, "sm:identity-transform", RI_XFORM_KIND_IDENTITY);
    c->ops.freeData = idFree;
    c->ops.copyData = idCopy;
    c->ops.getMatrix = idGetMatrix;
    c->ops.invert = zeroStatus;
    c->ops.update = idUpdate;
}

void xfLinearClassInit(XfState *s, RtTransformClass *c) {
    baseInit(s, c, "sm:linear-transform", RI_XFORM_KIND_LINEAR);
    c->ops.freeData = linFree;
    c->ops.copyData = linCopy;
    c->ops.write = linWrite;
    c->ops.read = linRead;
    c->ops.getMatrix = linGetMatrix;
    c->ops.invert = linInvert;
    c->ops.update = linUpdate;
    c->ops.debug = linDebug;
}

// The refusing functions also serve as marks: RiTransformClassSetCallBack compares slots with them
// to see which are still free.
void xfProceduralOpsInit(XfOps *o) {
    o->freeData = procFree;
    o->copyData = procCopy;
    o->write = procWrite;
    o->read = procRead;
    o->getMatrix = procGetMatrix;
    o->invert = procInvert;
    o->reserved7 = o->reserved9 = zeroStatus;
    o->update = procUpdate;
    o->debug = procDebug;
    setAllValueSlots(*o, xfRefuseValue, xfRefuseNormal);
}

void xfGeneralClassInit(XfState *s, RtTransformClass *c) {
    // A procedural class: a transform whose class name is not found while
    // reading keeps it without data, and every operation that needs data refuses.
    baseInit(s, c, "sm:general-transform", RI_XFORM_KIND_PROCEDURAL);
    xfProceduralOpsInit(&c->ops);
}

void xfListClassInit(XfState *s, RtTransformClass *c) {
    baseInit(s, c, "sm:transform-list", RI_XFORM_KIND_LIST);
    XfOps &o = c->ops;
    o.freeData = listFree;
    o.copyData = listCopy;
    o.write = listWrite;
    o.read = listRead;
    o.getMatrix = listGetMatrix;
    o.invert = listInvert;
    o.reserved7 = listReserved7;
    o.reserved9 = listReserved9;
    o.update = listUpdate;
    o.debug = listDebug;
    // The number is the count of doubles in the value and sizes the buffers of listChain, so it
    // must match the operation: 3, 4 for planes and homogeneous points, 6 for bounds.
    o.point = listChain<pointOp, 3>;
    o.doublePoint = listChain<dPointOp, 3>;
    o.vector = listChain<vectorOp, 3>;
    o.doubleVector = listChain<dVectorOp, 3>;
    o.planeEquation = listChain<planeOp, 4>;
    o.doublePlaneEquation = listChain<dPlaneOp, 4>;
    o.hpoint = listChain<hpointOp, 4>;
    o.doubleHPoint = listChain<dHPointOp, 4>;
    o.bounds = listChain<boundsOp, 6>;
    // Normals run through the plane operations, which is why no per-element normal wrapper exists.
    o.normal = listNormal<planeOp>;
    o.doubleNormal = listNormal<dPlaneOp>;
    o.inversePoint = listInversePoint<invPointOp>;
    o.inverseDoublePoint = listInversePoint<invDPointOp>;
    o.inverseNormal = listInverseNormal;
    o.inverseDoubleNormal = listInverseDoubleNormal;
}

// No point or normal callbacks are installed, so setting the matrix callback routes all values
// through the cached transform.
RtStatus xfMotionClassCreate(XfState *s) {
    RtTransformClass *c = classNew(s);
    if (!c) return XF_NO_MEMORY;
    setName(c, "sm:linear-motion");
    RiTransformClassSetCallBack(c, RI_XFORM_CB_DESTROY, (RtFunc)motionDestroy);
    RiTransformClassSetCallBack(c, RI_XFORM_CB_GET_MATRIX, (RtFunc)motionGetMatrix);
    RiTransformClassSetCallBack(c, RI_XFORM_CB_UPDATE, (RtFunc)motionUpdate);
    RiTransformClassSetCallBack(c, RI_XFORM_CB_DEBUG, (RtFunc)motionDebug);
    s->motionClass = c;
    return 0;
}

// Gives the datum for a linear-motion transform, with the velocity copied in; null without a
// running state, a velocity or memory.
XfMotion *xfMotionNew(const RtVector velocity) {
    XfState *s = xfState();
    if (!s || !velocity) return nullptr;
    auto *m = (XfMotion *)RiFreeListAllocate(s->motions);
    if (!m) return nullptr;
    std::memcpy(m->velocity, velocity, sizeof m->velocity);
    // Not-a-number compares unequal to everything, itself included, so motionUpdate cannot mistake
    // the fresh record for a current one.
    m->time = std::nan(""); // the first update always computes
    RiMatrixSetIdentity(m->matrix);
    RiMatrixSetIdentity(m->inverse);
    m->home = s->motions;
    return m;
}

// Appends copies of other's elements to t, turning t into a list when it is not one yet. When
// memory runs out, t is left as it was.
RtStatus xfListConcatenate(RtTransform *t, RtTransform *other) {
    XfState *s = t->cls->state;
    // The copy is finished before t changes, so t may be appended to itself. A list contributes
    // its elements one by one instead of becoming a nested list.
    XfListNode *chain = chainCopy(s, other, other->cls->kind == RI_XFORM_KIND_LIST);
    if (!chain) return XF_NO_MEMORY;
    if (t->cls->kind == RI_XFORM_KIND_LIST) {
        auto *last = (XfListNode *)t->data;
        if (!last) {
            t->data = chain;
            return 0;
        }
        while (last->next) last = last->next;
        last->next = chain;
        return 0;
    }
    // The present content of t moves into a new first element, so that t keeps its address and
    // callers' pointers still name the whole transform.
    RtTransform *former = xfNew(s);
    XfListNode *first = former ? nodeNew(s, former) : nullptr;
    if (!first) {
        if (former) xfRelease(former);
        chainFree(s, chain);
        return XF_NO_MEMORY;
    }
    former->cls = t->cls;
    // The data changes owner without being copied, so reference and user counts stay as they are.
    // From here on, t must take its new data and class.
    former->data = t->data;
    // The destroyed mark belongs to t itself and must not pass to the element.
    former->flags = (RtNat16)(t->flags & ~RI_XFORM_DESTROYED);
    first->next = chain;
    t->data = first;
    t->cls = &s->listClass;
    return 0;
}

extern "C" {

RtTransformClass *RiTransformClassCreate(void) {
    XfState *s = xfState();
    return s ? classNew(s) : nullptr;
}

RtStatus RiTransformClassSetName(RtTransformClass *c, const char *name) {
    if (!c || !name || !*name) return XF_REFUSED;
    // A name that is too long is cut to fit. Saved procedural transforms find their class by this
    // name, so renaming between writing and reading breaks the match.
    setName(c, name);
    return 0;
}

RtStatus RiTransformClassSetCallBack(RtTransformClass *c, RtNat32 type, RtFunc fn) {
    if (!c) return XF_REFUSED;
    // Only procedural classes carry user callbacks.
    if (c->kind != RI_XFORM_KIND_PROCEDURAL || builtIn(c->state, c)) return XF_REFUSED;
    XfOps &o = c->ops;
    switch (type) {
    case RI_XFORM_CB_DESTROY: c->destroyCb = (RtTransformDestroyFunc)fn; return 0;
    case RI_XFORM_CB_COPY: c->copyCb = (RtTransformCopyFunc)fn; return 0;
    case RI_XFORM_CB_UPDATE: c->updateCb = (RtTransformUpdateFunc)fn; return 0;
    case RI_XFORM_CB_DEBUG: c->debugCb = (RtTransformDebugFunc)fn; return 0;
    case RI_XFORM_CB_GET_MATRIX:
        c->getMatrixCb = (RtTransformGetMatrixFunc)fn;
        if (!fn) return 0;
        // Only slots that still refuse are taken, so a user's own point or normal function keeps
        // precedence whichever callback is set first.
        if (o.point == xfRefuseValue) {
            o.point = genPoint;
            o.doublePoint = genDoublePoint;
        }
        if (o.normal == xfRefuseNormal) {
            o.normal = genNormal;
            o.doubleNormal = genDoubleNormal;
        }
        if (o.inversePoint == xfRefuseValue) {
            o.inversePoint = genInversePoint;
            o.inverseDoublePoint = genInverseDoublePoint;
        }
        if (o.inverseNormal == xfRefuseNormal) {
            o.inverseNormal = genInverseNormal;
            o.inverseDoubleNormal = genInverseDoubleNormal;
        }
        // These values have no user callback of their own, so the cached transform can serve them
        // without a test.
        o.vector = genVector;
        o.planeEquation = genPlaneEquation;
        o.hpoint = genHPoint;
        o.bounds = genBounds;
        o.doubleVector = genDoubleVector;
        o.doublePlaneEquation = genDoublePlaneEquation;
        o.doubleHPoint = genDoubleHPoint;
        return 0;
    case RI_XFORM_CB_POINT:
        c->pointCb = (RtTransformPointFunc)fn;
        // Clearing the callback falls back to the cached matrix when there is a matrix callback
        // and to refusal otherwise. Single and double slots change together.
        o.point = fn ? cbPoint : c->getMatrixCb ? genPoint : xfRefuseValue;
        o.doublePoint = fn ? cbDoublePoint : c->getMatrixCb ? genDoublePoint : xfRefuseValue;
        return 0;
    case RI_XFORM_CB_NORMAL:
        c->normalCb = (RtTransformNormalFunc)fn;
        o.normal = fn ? cbNormal : c->getMatrixCb ? genNormal : xfRefuseNormal;
        o.doubleNormal = fn ? cbDoubleNormal : c->getMatrixCb ? genDoubleNormal : xfRefuseNormal;
        return 0;
    case RI_XFORM_CB_INVERSE_POINT:
        c->inversePointCb = (RtTransformPointFunc)fn;
        o.inversePoint = fn ? cbInversePoint : c->getMatrixCb ? genInversePoint : xfRefuseValue;
        o.inverseDoublePoint = fn ? cbInverseDoublePoint : c->getMatrixCb ? genInverseDoublePoint : xfRefuseValue;
        return 0;
    case RI_XFORM_CB_INVERSE_NORMAL:
        c->inverseNormalCb = (RtTransformNormalFunc)fn;
        o.inverseNormal = fn ? cbInverseNormal : c->getMatrixCb ? genInverseNormal : xfRefuseNormal;
        o.inverseDoubleNormal = fn ? cbInverseDoubleNormal : c->getMatrixCb ? genInverseDoubleNormal : xfRefuseNormal;
        return 0;
    default: return XF_REFUSED;
    }
}

RtStatus RiTransformClassDestroy(RtTransformClass *c) {
    if (!c) return XF_REFUSED;
    XfState *s = c->state;
    // Built-in classes are not the caller's to destroy; a class whose
    // transforms are still alive must outlive them.
    if (!s || builtIn(s, c) || c == s->motionClass || c->users) return XF_REFUSED;
    // Walking the links by address removes the first class as simply as any other. The class must
    // leave the chain before it is freed, or procRead would still search it.
    for (RtTransformClass **p = &s->proceduralClasses; *p; p = &(*p)->next)
        if (*p == c) {
            *p = c->next;
            break;
        }
    return RiFreeListDeallocate(s->classes, c);
}

// Accepts user classes and the linear-motion class. The cached transform is not filled here; it
// takes the callback's matrix at the first update that reports a change.
RtTransform *RiTransformCreateProcedural(RtTransformClass *c, void *datum) {
    if (!c || c->kind != RI_XFORM_KIND_PROCEDURAL || builtIn(c->state, c)) return nullptr;
    RtTransform *t = xfNew(c->state);
    if (!t) return nullptr;
    XfProcData *d = procNew(c, datum);
    if (!d) {
        // The transform has not been given the class yet, so releasing it does not reach procFree.
        // The datum stays with the caller.
        xfRelease(t);
        return nullptr;
    }
    t->cls = c;
    t->data = d;
    return t;
}

} // extern "C"
