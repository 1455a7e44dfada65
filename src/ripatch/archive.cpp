// archive.cpp - the patch module's archive object types ("Patch" heads and
// the kind elements around them, the 2-D curves) and its table of names for
// the bytecode machine.
//
// A kind element carries its own attributes and one "Patch" child with the
// common head; a mesh element also carries its sub-patches as children and,
// after the fields of its head, the grid's dimensions, the whole grid and
// each sub-patch's point numbers, from which the sub-patches find their
// points again when read back.
#include <vector>

#include "quarn/rismaio.h"
#include "quarn/risysref.h"
#include "ripatch/patchint.h"
#include "risystem/vmstub.h"

namespace {

constexpr RtVersion VERSION = 0x7040000u;
// These ids link the writers, the parent check in headRead and the registrations at the end, so
// the numbers are part of the stored format.
constexpr RtNat32 T_PATCH = 0x180001u, T_BICUBIC = 0x180002u, T_BILINEAR = 0x180004u, T_CURVE = 0x180005u,
                  T_BSPLINE = 0x180006u, T_MESH = 0x180007u, T_LINE = 0x180008u;

PatchState *S() { return patchState(); }

// The attribute number must be the one given to the same element in patchArchiveRegister.
// Sixteen-bit fields such as nu widen to 32 bits on the way. Callers combine the statuses with a
// bitwise or.
RtStatus setNat(RcTagAttributes *t, RtNat32 n, RtNat32 v) {
    RtData d{};
    d.type = RI_TYPE_NAT32;
    d.u.n32 = v;
    return RiSMAAttributesSetValue(t, n, &d, 0);
}
RtStatus setDouble(RcTagAttributes *t, RtNat32 n, double v) {
    RtData d{};
    d.type = RI_TYPE_DOUBLE;
    d.u.d = v;
    return RiSMAAttributesSetValue(t, n, &d, 0);
}
RtStatus setDoubles(RcTagAttributes *t, RtNat32 n, const double *v, RtNat32 count) {
    RtData d{};
    d.type = RI_TYPE_DOUBLE_ARRAY;
    d.u.arr.count = count;
    // An empty array is passed with a null pointer, a combination getDoubles accepts for a count
    // of 0.
    d.u.arr.data = count ? const_cast<double *>(v) : nullptr;
    return RiSMAAttributesSetValue(t, n, &d, 0);
}

// The 32-bit member is read without a look at the type. curveRead relies on this for its boolean
// attribute, which curveWrite stores through the same member.
bool getNat(RtArchiveElement *e, RtNat32 n, RtNat32 *out) {
    RtData *d = RiSMAElementGetAttribute(e, n, 1);
    if (!d) return false;
    *out = d->u.n32;
    return true;
}
bool getDouble(RtArchiveElement *e, RtNat32 n, double *out) {
    RtData *d = RiSMAElementGetAttribute(e, n, 1);
    if (!d) return false;
    *out = d->u.d;
    return true;
}
// A copy (RiAllocate) of an array attribute of exactly `count` doubles.
bool getDoubles(RtArchiveElement *e, RtNat32 n, RtNat32 count, double **out) {
    *out = nullptr;
    RtData *d = RiSMAElementGetAttribute(e, n, 1);
    // The length must match exactly, so a caller that computed the count from the sizes it read
    // can index the copy without further checks. On failure *out is null.
    if (!d || d->type != RI_TYPE_DOUBLE_ARRAY || d->u.arr.count != count || (count && !d->u.arr.data)) return false;
    *out = (double *)RiAllocate((size_t)count * sizeof(double) + 1);
    // The extra byte in the size above keeps a request for zero doubles from being a request for
    // zero bytes, so null can be taken as lack of memory.
    if (!*out) return false;
    if (count) std::memcpy(*out, d->u.arr.data, (size_t)count * sizeof(double));
    return true;
}

// Collects the child values into a vector, so that meshRead can change their type and value while
// going through them.
std::vector<RtArchiveValue *> children(RtArchiveElement *e) {
    std::vector<RtArchiveValue *> out;
    RtGenericReference *list = RiSMAElementGetChildren(e);
    if (!list) return out;
    // The list is a ring: the walk begins at the node after the handle and stops on coming back to
    // it, which visits the handle's own node last.
    RtGenericReference *n = list->next;
    do {
        auto *v = (RtArchiveValue *)n->datum;
        // A type of -1 marks a value that has been taken over, as meshRead does with its
        // sub-patches.
        if (v && v->type != -1) out.push_back(v);
        n = n->next;
    } while (n != list->next);
    return out;
}

// Takes the address of the common head. The archive's pointers are cast both to RtPatch and to the
// larger records, so the head must remain their first member.
void release(void *record) {
    if (record) patchDestroyRecord((RtPatch *)record);
}

// ---- "Patch": the common head ----

RtStatus headWrite(RcElementHandler *w, void *object, RcTagAttributes *t) {
    auto *p = (RtPatch *)object;
    if (!p) return PATCH_REFUSED;
    // The type must be written with its mesh bit and kind bits intact, because headRead compares
    // it with the record the parent element made.
    RtStatus st = setNat(t, 1, p->type) | setNat(t, 2, p->flags) | setNat(t, 3, p->nu) | setNat(t, 4, p->nv);
    // A sub-patch that shares its mesh's grid has no points of its own to store; the mesh element
    // keeps their numbers in the grid. Otherwise a 4 x 4 net with a stride of 4 writes 64 doubles.
    if (!(p->flags & RI_PATCH_SHARED_MESH)) st |= setDoubles(t, 5, p->points, (RtNat32)p->nu * p->nv * patchStride(p));
    st |= RiSMAElementWriteAttributes(w, T_PATCH, t);
    return st;
}

// The kind of record a patch type is kept in, as the module's destroy tells
// the kinds apart.
int recordKind(RtNat32 type) {
    // The mesh bit is tested first because a mesh type also carries the kind of its sub-patches in
    // the low bits. Types that match nothing else count as B-splines.
    return (type & RI_PATCH_MESH) ? K_MESH
           : type == RI_PATCH_BILINEAR ? K_BILINEAR
           : type == RI_PATCH_BICUBIC  ? K_BICUBIC
                                       : K_BSPLINE;
}

// Fills the record that kindCreate hung on the parent element. The parent's own read function then
// checks the head's fields and attaches the record, so nothing is released here on failure.
RtStatus headRead(RtArchiveElement *e, RtStatus prior) {
    if (RI_STATUS_FAILED(prior)) return prior;
    // Only a patch kind element holds a record as its user datum: any other
    // parent's datum is that element's own (a damaged archive can put the
    // head anywhere), and would be filled and kept as a record it is not.
    RtArchiveElement *parent = RiSMAElementGetParent(e);
    const RtNat32 kind = parent ? (RtNat32)RiSMAElementGetType(parent) : 0u;
    if (kind != T_BICUBIC && kind != T_BILINEAR && kind != T_BSPLINE && kind != T_MESH) return 2;
    auto *p = (RtPatch *)RiSMAElementGetUserData(parent);
    if (!p) return PATCH_NOMEM;
    RtNat32 v[4];
    for (RtNat32 i = 0; i < 4; ++i)
        if (!getNat(e, i + 1, &v[i])) return 2;
    // The sizes are narrowed to 16 bits below; a value of 65537 would otherwise turn into 1 and no
    // longer fit the stored points.
    if (v[2] > 65535 || v[3] > 65535) return 2;
    // The head cannot turn the record its kind element made into another
    // kind: it would be used and freed as a record it is not.
    if (recordKind(v[0]) != recordKind(p->type)) return 2;
    p->refcount = 1;
    p->type = (RtNat16)v[0];
    p->flags = (RtNat8)v[1];
    p->nu = (RtNat16)v[2];
    p->nv = (RtNat16)v[3];
    // The parent may already have had a head read into the same record, so its arrays are released
    // before the pointers are overwritten.
    RiDeallocate(p->points);
    RiDeallocate(p->shared);
    p->points = nullptr;
    p->shared = nullptr;
    // No points are expected here for a sub-patch; meshRead restores the link to the grid once it
    // has the point numbers.
    if (p->flags & RI_PATCH_SHARED_MESH) return 0;
    RtNat32 count = 0;
    // The count follows from the type, flags and sizes just stored, so these must be set before
    // the call. The array has to match it exactly.
    if (!patchValueCount(p, &count)) return 2;
    return getDoubles(e, 5, count, &p->points) ? 0 : 2;
}

// ---- Kind elements ----

template <int K> RtStatus kindCreate(RtArchiveElement *e) {
    // Makes an empty record of the element's kind and stores it as user data, where the nested
    // head looks for it. It becomes the element's object later, when the kind's read function has
    // checked it.
    RtPatch *p = nullptr;
    switch (K) {
    case K_BILINEAR: p = bilinearNew(); break;
    case K_BICUBIC: {
        RtBiCubicPatch *b = bicubicNew();
        p = b ? &b->head : nullptr;
        break;
    }
    case K_BSPLINE: {
        RtBSplinePatch *b = bsplineNew();
        p = b ? &b->head : nullptr;
        break;
    }
    default: {
        RtPatchMesh *m = meshNew();
        p = m ? &m->head : nullptr;
        // Set at once so that recordKind already sees a mesh: headRead would refuse a mesh head
        // for a record of another kind.
        if (m) m->head.type = RI_PATCH_MESH;
        break;
    }
    }
    if (!p) return PATCH_NOMEM;
    const RtStatus st = RiSMAElementSetUserData(e, p);
    // The element did not take the record, so it is released here, where the last pointer to it
    // is.
    if (RI_STATUS_FAILED(st)) release(p);
    return st;
}

// Frees the record still held by an archive value and clears the pointer, so a second call does
// nothing. Values emptied by meshRead are passed over, because their records belong to the mesh by
// then.
void kindRelease(RtArchiveValue *v) {
    if (!v || !v->value) return;
    release(v->value);
    v->value = nullptr;
}

// Ends a kind read: the record becomes the element's object, or is released.
RtStatus finish(RtArchiveElement *e, RtPatch *p, RtStatus st) {
    // Nonzero statuses of either kind release the record, so the read functions must not touch it
    // after this call.
    if (st == 0) st = RiSMAElementSetObject(e, p);
    if (st != 0) release(p);
    return st;
}

// Runs after the nested head has been read, so the fields it checks come from there. A failed
// earlier status still goes through finish, because the record made by kindCreate has to be
// released.
RtStatus bilinearRead(RtArchiveElement *e, RtStatus prior) {
    auto *p = (RtPatch *)RiSMAElementGetUserData(e);
    if (!p) return PATCH_NOMEM;
    if (RI_STATUS_FAILED(prior)) return finish(e, p, prior);
    // A bilinear patch has exactly 2 x 2 points, either its own or shared with a mesh.
    const bool sound = p->type == RI_PATCH_BILINEAR && p->nu == 2 && p->nv == 2 && (p->points || p->flags & RI_PATCH_SHARED_MESH);
    return finish(e, p, sound ? 0 : 2);
}

// The element has no attributes of its own; its contents are the nested head, written from the
// same pointer after the element's attributes.
RtStatus bilinearWrite(RcElementHandler *w, void *object, RcTagAttributes *t) {
    if (!object) return PATCH_REFUSED;
    RtStatus st = RiSMAElementWriteAttributes(w, T_BILINEAR, t);
    st |= RiSMAObjectWrite(T_PATCH, w, 0, 0, object);
    return st;
}

// A standard basis is recognised by its address, not by its numbers: a private matrix equal to a
// standard one still gets 99 and is stored in full.
RtNat32 basisCode(const RtBasis *B) {
    PatchState *s = S();
    for (RtNat32 i = 0; i < 4; ++i)
        if (B == &s->bases[i]) return i;
    return 99;
}

RtStatus bicubicWrite(RcElementHandler *w, void *object, RcTagAttributes *t) {
    auto *b = (RtBiCubicPatch *)object;
    if (!b) return PATCH_REFUSED;
    const RtNat32 cu = basisCode(b->u_basis), cv = basisCode(b->v_basis);
    RtStatus st = setNat(t, 1, cu) | setNat(t, 2, cv);
    // A matrix is written just for code 99, and bicubicRead asks for it under the same condition.
    // The u matrix has number 3, the v matrix number 4.
    if (cu == 99) st |= setDoubles(t, 3, &b->u_basis->m[0][0], 16);
    if (cv == 99) st |= setDoubles(t, 4, &b->v_basis->m[0][0], 16);
    st |= RiSMAElementWriteAttributes(w, T_BICUBIC, t);
    st |= RiSMAObjectWrite(T_PATCH, w, 0, 0, b);
    return st;
}

RtStatus bicubicRead(RtArchiveElement *e, RtStatus prior) {
    auto *b = (RtBiCubicPatch *)RiSMAElementGetUserData(e);
    if (!b) return PATCH_NOMEM;
    if (RI_STATUS_FAILED(prior)) return finish(e, &b->head, prior);
    RtNat32 codes[2];
    if (!getNat(e, 1, &codes[0]) || !getNat(e, 2, &codes[1])) return finish(e, &b->head, 2);
    // Checked before any basis is read: the patch must be 4 x 4 and have points, or be marked as
    // sharing those of a mesh.
    if (b->head.type != RI_PATCH_BICUBIC || b->head.nu != 4 || b->head.nv != 4 ||
        !(b->head.points || (b->head.flags & RI_PATCH_SHARED_MESH)))
        return finish(e, &b->head, 2);
    // One block holds the private matrices, 16 doubles for one and 32 for two, so the record has a
    // single basis_store whichever direction needs it.
    const int own = (codes[0] == 99) + (codes[1] == 99);
    PatchState *s = S();
    if (own) {
        b->basis_store = (double *)RiAllocate(16 * own * sizeof(double));
        if (!b->basis_store) return finish(e, &b->head, PATCH_NOMEM);
    }
    double *at = b->basis_store;
    const RtBasis **dst[2] = {&b->u_basis, &b->v_basis};
    for (int i = 0; i < 2; ++i) {
        // A private matrix is copied to the next free place in the block, so a lone v matrix sits
        // at its start. Codes 1 to 3 select a standard basis; 0 and unknown values such as 7
        // select basis 0.
        if (codes[i] == 99) {
            double *m = nullptr;
            if (!getDoubles(e, 3 + i, 16, &m)) return finish(e, &b->head, 2);
            std::memcpy(at, m, 16 * sizeof(double));
            RiDeallocate(m);
            *dst[i] = (const RtBasis *)at;
            at += 16;
        } else {
            *dst[i] = &s->bases[codes[i] >= 1 && codes[i] <= 3 ? codes[i] : 0];
        }
    }
    return finish(e, &b->head, 0);
}

RtStatus bsplineWrite(RcElementHandler *w, void *object, RcTagAttributes *t) {
    auto *b = (RtBSplinePatch *)object;
    if (!b) return PATCH_REFUSED;
    RtStatus st = setNat(t, 1, b->u_order) | setNat(t, 2, b->v_order);
    // A knot vector has as many entries as control points plus order: 7 points of order 4 need 11
    // knots.
    st |= setDoubles(t, 3, b->u_knots, (RtNat32)b->head.nu + b->u_order);
    st |= setDoubles(t, 4, b->v_knots, (RtNat32)b->head.nv + b->v_order);
    st |= RiSMAElementWriteAttributes(w, T_BSPLINE, t);
    st |= RiSMAObjectWrite(T_PATCH, w, 0, 0, b);
    return st;
}

RtStatus bsplineRead(RtArchiveElement *e, RtStatus prior) {
    auto *b = (RtBSplinePatch *)RiSMAElementGetUserData(e);
    if (!b) return PATCH_NOMEM;
    if (RI_STATUS_FAILED(prior)) return finish(e, &b->head, prior);
    RtNat32 uo = 0, vo = 0;
    // Missing orders are noted rather than returned at once, so the record reaches finish at the
    // end and is released there.
    RtStatus st = 0;
    if (!getNat(e, 1, &uo)) st |= 2;
    if (!getNat(e, 2, &vo)) st |= 2;
    // The evaluators walk order-sized windows of the net: orders beyond it are refused.
    if (!st && (uo < 1 || vo < 1 || uo > b->head.nu || vo > b->head.nv || b->head.type != RI_PATCH_BSPLINE ||
                !b->head.points))
        st = 2;
    b->u_order = (RtNat16)uo;
    b->v_order = (RtNat16)vo;
    // The expected length comes from the checked order and the net size, so a knot vector of any
    // other length is refused.
    if (!st && !getDoubles(e, 3, (RtNat32)b->head.nu + uo, &b->u_knots)) st = 2;
    if (!st && !getDoubles(e, 4, (RtNat32)b->head.nv + vo, &b->v_knots)) st = 2;
    return finish(e, &b->head, st);
}

// Writes the corner parameters, the grid, the point numbers of the sub-patches, the head and then
// the sub-patches. Sharing in memory is by pointer, which cannot be stored, so pointers into the
// grid become point numbers.
RtStatus meshWrite(RcElementHandler *w, void *object, RcTagAttributes *t) {
    auto *m = (RtPatchMesh *)object;
    if (!m || !m->sub_kind || !m->sub_patches) return PATCH_REFUSED;
    const RtNat32 stride = patchStride(&m->head), subs = (RtNat32)m->head.nu * m->head.nv;
    // Points per sub-patch: 2 x 2 for a bilinear mesh, 4 x 4 otherwise. meshRead uses the same
    // rule, so the two must change together.
    const RtNat32 per = (m->head.type & 0xF) == RI_PATCH_BILINEAR ? 4u : 16u;
    std::vector<double> idx((size_t)per * subs, 0.0);
    for (RtNat32 k = 0; k < subs; ++k) {
        const RtPatch *sp = m->sub_patches[k];
        // The distance from the start of the grid divided by the stride is the point number: a
        // pointer 12 doubles in, with a stride of 3, is point 4. Numbers are kept as doubles
        // because the attribute is a double array.
        for (RtNat32 q = 0; sp && sp->shared && q < per && q < (RtNat32)sp->nu * sp->nv; ++q)
            idx[(size_t)k * per + q] = (double)((sp->shared[q] - m->head.points) / stride);
    }
    RtStatus st = setDouble(t, 1, m->u_min) | setDouble(t, 2, m->u_max) | setDouble(t, 3, m->v_min) |
                  setDouble(t, 4, m->v_max);
    st |= setNat(t, 5, m->grid_nu) | setNat(t, 6, m->grid_nv);
    st |= setDoubles(t, 7, m->head.points, m->grid_nu * m->grid_nv * stride);
    st |= setDoubles(t, 8, idx.data(), (RtNat32)idx.size());
    st |= RiSMAElementWriteAttributes(w, T_MESH, t);
    st |= RiSMAObjectWrite(T_PATCH, w, 0, 0, m);
    // The children follow the order of sub_patches, which is also the order of the number groups
    // in attribute 8; reading relies on both. Writing stops at the first failure.
    for (RtNat32 k = 0; k < subs && !RI_STATUS_FAILED(st); ++k)
        st |= RiSMAObjectWrite((RtNat32)m->sub_kind->objectType, w, 0, 0, m->sub_patches[k]);
    return st;
}

RtStatus meshRead(RtArchiveElement *e, RtStatus prior) {
    auto *m = (RtPatchMesh *)RiSMAElementGetUserData(e);
    if (!m) return PATCH_NOMEM;
    // Used until the sub-patch array is in place. With nu and nv at 0 the release sees a mesh
    // without sub-patches and does not go looking for them.
    auto fail = [&](RtStatus st) {
        // Nothing of the sub-patches belongs to the record yet.
        m->head.nu = m->head.nv = 0;
        return finish(e, &m->head, st);
    };
    if (RI_STATUS_FAILED(prior)) return fail(prior);
    RtStatus st = 0;
    double r[4];
    for (RtNat32 i = 0; i < 4; ++i)
        if (!getDouble(e, i + 1, &r[i])) st |= 2;
    m->sub_kind = patchSubKind(m->head.type);
    // The ranges are tested as not greater, which also refuses NaN; a plain test for less or equal
    // would let it pass.
    if (!st && (!m->sub_kind || !(m->head.type & RI_PATCH_MESH) || !(r[1] > r[0]) || !(r[3] > r[2]))) st = 2;
    if (st) return fail(st);
    m->u_min = r[0], m->u_max = r[1], m->v_min = r[2], m->v_max = r[3];
    // headRead has limited both sizes to 65535, so the product still fits in 32 bits.
    const RtNat32 subs = (RtNat32)m->head.nu * m->head.nv;
    if (!subs) return fail(2);
    m->sub_patches = (RtPatch **)RiAllocate(subs * sizeof(RtPatch *));
    if (!m->sub_patches) return fail(PATCH_NOMEM);
    // Cleared at once, since a failure while the array is being filled releases the mesh with the
    // remaining places still empty.
    std::memset(m->sub_patches, 0, subs * sizeof(RtPatch *));
    RtNat32 taken = 0;
    bool surplus = false;
    for (RtArchiveValue *v : children(e)) {
        // Children of other types, such as the nested head, are passed over.
        if ((RtNat32)v->type != (RtNat32)m->sub_kind->objectType || !v->value) continue;
        if (taken >= subs) {
            // Sub-patches beyond the expected number stay with the archive, which still owns them;
            // the mesh is refused after the loop.
            surplus = true;
            continue;
        }
        m->sub_patches[taken++] = (RtPatch *)v->value;
        // Ownership moves to the mesh. Clearing the value keeps kindRelease from freeing the
        // record a second time, and the type makes children skip it.
        v->type = -1;
        v->value = nullptr;
    }
    // From here on nu and nv are left in place, so the release covers the sub-patches already
    // taken.
    if (surplus || taken != subs) return finish(e, &m->head, 2);
    // The grid and the sub-patches' point numbers.
    RtNat32 gu = 0, gv = 0;
    double *grid = nullptr, *idx = nullptr;
    const RtNat32 per = (m->head.type & 0xF) == RI_PATCH_BILINEAR ? 4u : 16u;
    // The limits keep the 32-bit counts from wrapping: 16 numbers for each of 0x1000000
    // sub-patches make 0x10000000, and the grid's count fits for strides below 64.
    if (!getNat(e, 5, &gu) || !getNat(e, 6, &gv) || gu == 0 || gv == 0 || gu > 65535 || gv > 65535 ||
        (unsigned long long)gu * gv > 0x4000000ull || subs > 0x1000000u ||
        !getDoubles(e, 7, gu * gv * patchStride(&m->head), &grid) || !getDoubles(e, 8, per * subs, &idx)) {
        // The point numbers are fetched last, so on failure there are none to free; the grid may
        // have been read already.
        RiDeallocate(grid);
        return finish(e, &m->head, 2);
    }
    // The points read with the head give way to the whole grid, which the sub-patches point into
    // and the record now owns.
    RiDeallocate(m->head.points);
    m->head.points = grid;
    m->grid_nu = gu;
    m->grid_nv = gv;
    // The numbers are needed just for this call, which links the sub-patches to the grid again. If
    // it fails, the mesh is refused together with its grid.
    const bool ok = meshRebuild(m, idx);
    RiDeallocate(idx);
    return finish(e, &m->head, ok ? 0 : 2);
}

// ---- 2-D curves ----

RtStatus curveWrite(RcElementHandler *w, void *object, RcTagAttributes *t) {
    auto *c = (RtBSplineCurve2D *)object;
    if (!c) return PATCH_REFUSED;
    // Stored as a boolean but through the 32-bit member, where getNat finds it again in curveRead.
    RtData b{};
    b.type = RI_TYPE_BOOLEAN;
    b.u.n32 = c->rational ? 1 : 0;
    RtStatus st = setNat(t, 1, c->n) | setNat(t, 2, c->order) | RiSMAAttributesSetValue(t, 3, &b, 0);
    st |= setDoubles(t, 4, c->knots, (RtNat32)c->n + c->order);
    // Three doubles go out for every control point, whether or not the curve is rational.
    st |= setDoubles(t, 5, c->uv_control_points, 3u * c->n);
    st |= RiSMAElementWriteAttributes(w, T_CURVE, t);
    return st;
}

RtStatus curveRead(RtArchiveElement *e, RtStatus prior) {
    // Curves have no create function, so at this point there is no record to release and the
    // status can be returned directly.
    if (RI_STATUS_FAILED(prior)) return prior;
    RtNat32 n = 0, order = 0, rational = 0;
    if (!getNat(e, 1, &n) || !getNat(e, 2, &order) || !getNat(e, 3, &rational)) return 2;
    // The limits also keep the counts below in range: at most 3 * 65535 = 196605 doubles. The
    // order may not exceed the number of control points.
    if (n < 1 || n > 65535 || order < 1 || order > n) return 2;
    double *knots = nullptr, *pts = nullptr;
    if (!getDoubles(e, 4, n + order, &knots) || !getDoubles(e, 5, 3 * n, &pts)) {
        // The points are read last and are null on failure, so the knots are the one array that
        // may need freeing.
        RiDeallocate(knots);
        return 2;
    }
    // The record takes the control points as they are stored (homogeneous triples).
    RtBSplineCurve2D *c = RiBSplineCurve2DCreate(1, n, order, knots, pts);
    // Freed whether or not the curve was made, since the arrays were temporary copies of the
    // attributes.
    RiDeallocate(knots);
    RiDeallocate(pts);
    if (!c) return PATCH_NOMEM;
    // The curve was created as rational so that the triples are taken unchanged; the stored flag
    // is put back afterwards.
    c->rational = rational ? 1 : 0;
    const RtStatus st = RiSMAElementSetObject(e, c);
    // The element did not accept the curve, so it is still owned here.
    if (st) RiBSplineCurve2DDestroy(c);
    return st;
}

void curveRelease(RtArchiveValue *v) {
    if (!v || !v->value) return;
    RiBSplineCurve2DDestroy((RtBSplineCurve2D *)v->value);
    v->value = nullptr;
}

RtStatus lineWrite(RcElementHandler *w, void *object, RcTagAttributes *t) {
    auto *c = (RtPieceWiseLine2D *)object;
    if (!c) return PATCH_REFUSED;
    RtStatus st = setNat(t, 1, c->npoints);
    st |= setDoubles(t, 2, c->params, c->npoints);
    // Two coordinates follow for each parameter value, in the order of the points.
    st |= setDoubles(t, 3, c->uv_points, 2 * c->npoints);
    st |= RiSMAElementWriteAttributes(w, T_LINE, t);
    return st;
}

RtStatus lineRead(RtArchiveElement *e, RtStatus prior) {
    if (RI_STATUS_FAILED(prior)) return prior;
    RtNat32 n = 0;
    // A line needs two points at least, and the upper limit keeps 2 * n within 32 bits.
    if (!getNat(e, 1, &n) || n < 2 || n > 0x0FFFFFFFu) return 2;
    double *params = nullptr, *uv = nullptr;
    if (!getDoubles(e, 2, n, &params) || !getDoubles(e, 3, 2 * n, &uv)) {
        RiDeallocate(params);
        return 2;
    }
    RtPieceWiseLine2D *c = RiPieceWiseLine2DCreate(n, params, uv);
    RiDeallocate(params);
    RiDeallocate(uv);
    if (!c) return PATCH_NOMEM;
    const RtStatus st = RiSMAElementSetObject(e, c);
    // As with the curves, a record the element refuses has to be destroyed here.
    if (st) RiPieceWiseLine2DDestroy(c);
    return st;
}

void lineRelease(RtArchiveValue *v) {
    if (!v || !v->value) return;
    RiPieceWiseLine2DDestroy((RtPieceWiseLine2D *)v->value);
    v->value = nullptr;
}

// One row of an element's attribute table. The number is what the readers and writers use; the
// name and type are given to the archive with it.
struct Attr {
    RtNat32 number;
    const char *name;
    RtType type;
};

// Registers one element type with its functions and attributes. An attribute that fails does not
// stop the rest, but its status is kept in the result.
RtStatus define(RtNat32 id, const char *name, RtSMACreateFunc create, RtSMAReadFunc read, RtSMAWriteFunc write,
                RtSMAReleaseFunc rel, std::initializer_list<Attr> attrs) {
    RcTagIntBase *t = RiSMAObjectTypeDefineVersion(id, name, VERSION, create, read, write, rel, nullptr, nullptr, nullptr);
    if (!t) return 2;
    RtStatus st = 0;
    for (const Attr &a : attrs) st |= RiSMAObjectTypeAddAttribute(t, a.number, a.name, a.type);
    return st;
}

} // namespace

// Ties the ids, functions and attribute numbers together. The numbers must agree with the literals
// in the read and write functions above. A type that fails is reported in the combined status
// while the others are still registered.
RtStatus patchArchiveRegister() {
    const RtType NAT = RI_TYPE_NAT32, DBL = RI_TYPE_DOUBLE, ARR = RI_TYPE_DOUBLE_ARRAY;
    RtStatus st = define(T_PATCH, "Patch", nullptr, headRead, headWrite, nullptr,
                         {{1, "type", NAT}, {2, "flags", NAT}, {3, "nu", NAT}, {4, "nv", NAT}, {5, "points", ARR}});
    st |= define(T_BICUBIC, "BiCubicPatch", kindCreate<K_BICUBIC>, bicubicRead, bicubicWrite, kindRelease,
                 {{1, "u_basis_type", NAT}, {2, "v_basis_type", NAT}, {3, "u_basis", ARR}, {4, "v_basis", ARR}});
    // The empty list is intended: a bilinear patch is described by its nested head alone.
    st |= define(T_BILINEAR, "BiLinearPatch", kindCreate<K_BILINEAR>, bilinearRead, bilinearWrite, kindRelease, {});
    st |= define(T_CURVE, "BSplineCurve2D", nullptr, curveRead, curveWrite, curveRelease,
                 {{1, "n", NAT},
                  {2, "order", NAT},
                  {3, "rational", RI_TYPE_BOOLEAN},
                  {4, "knots", ARR},
                  {5, "uv_control_points", ARR}});
    // Attributes 3 and 4 hold the knot vectors here, in spite of their names; in the bicubic
    // element the same names stand for 4 x 4 matrices.
    st |= define(T_BSPLINE, "BSplinePatch", kindCreate<K_BSPLINE>, bsplineRead, bsplineWrite, kindRelease,
                 {{1, "u_order", NAT}, {2, "v_order", NAT}, {3, "u_basis", ARR}, {4, "v_basis", ARR}});
    st |= define(T_MESH, "PatchMesh", kindCreate<K_MESH>, meshRead, meshWrite, kindRelease,
                 {{1, "u_min", DBL},
                  {2, "u_max", DBL},
                  {3, "v_min", DBL},
                  {4, "v_max", DBL},
                  {5, "grid_nu", NAT},
                  {6, "grid_nv", NAT},
                  {7, "grid", ARR},
                  {8, "grid_indices", ARR}});
    // Like the curve, this type has no create function: lineRead makes the record once the sizes
    // and arrays are known.
    st |= define(T_LINE, "PieceWiseLine2D", nullptr, lineRead, lineWrite, lineRelease,
                 {{1, "npoints", NAT}, {2, "params", ARR}, {3, "uv_points", ARR}});
    return st;
}

RtStatus patchBindNames() {
    // The table is static, so its address stays valid after the function returns. The count passed
    // below is computed from it, so a new name needs just its own row.
    static const vmstub::Binding names[] = {
        VMSTUB_BIND(RiEntryPatchGeometry),
        VMSTUB_BIND(RiFaceEdgeCreateBSpline),
        VMSTUB_BIND(RiFaceEdgeCreateLinear),
        VMSTUB_BIND(RiGetStandardCubicBasis),
        VMSTUB_BIND(RiPrimitiveBSplineTrimming),
        VMSTUB_BIND(RiPrimitiveCreateBSplinePatch),
        VMSTUB_BIND(RiPrimitiveCreateBezierPatch),
        VMSTUB_BIND(RiPrimitiveCreateBiCubicMesh),
        VMSTUB_BIND(RiPrimitiveCreateBiCubicPatch),
        VMSTUB_BIND(RiPrimitiveCreateBiLinearMesh),
        VMSTUB_BIND(RiPrimitiveCreateBiLinearPatch),
        VMSTUB_BIND(RiPrimitiveGetBases),
        VMSTUB_BIND(RiPrimitiveLinearTrimming),
        VMSTUB_BIND(RiPrimitiveSetBases),
    };
    return vmstub::registerNames(names, sizeof names / sizeof names[0]);
}
