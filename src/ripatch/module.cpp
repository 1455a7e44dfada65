// module.cpp - the patch module's frame: its query function, control of the
// angle tolerance, callback ids, start, update, purge and terminate; and the
// operations every patch kind shares (the record head, its stream form, the
// homogeneous point cache and the debug dump).
#include "quarn/riobject.h"
#include "quarn/rismaio.h"
#include "ripatch/patchint.h"
#include "risystem/modentry.h"

namespace {

// Null unless the module is started: moduleStart sets it and moduleTerminate clears it. Functions
// here that need the state test it first, and what they return without it differs from one to the
// next.
PatchState *g_state = nullptr;

constexpr double DEG = 0.017453292519943295;
constexpr RtModuleId MODULE_ARCHIVE = 150;

// Turns the angle into the two cosine forms kept in the state. For 2.5 degrees, cosTol is about
// 0.999048 and oneMinusCos about 0.000952. Zero degrees stores an exact 0.0, which controlGet
// takes as its sign to skip acos.
void setTolerance(PatchState *s, double degrees) {
    s->cosTol = std::cos(degrees * DEG);
    s->oneMinusCos = degrees != 0.0 ? std::fabs(1.0 - s->cosTol) : 0.0;
}

// An id other than the angle tolerance returns 0 and changes nothing. The tolerance lives in the
// module state, so it can be set only between start and terminate, and a restart puts it back to
// 2.5.
RtStatus controlSet(RtControlId id, const RtData *value) {
    if (id != RI_CONTROL_PATCH_ANGLE_TOLERANCE) return 0;
    if (!value || value->type != RI_TYPE_DOUBLE || !g_state) return PATCH_REFUSED;
    setTolerance(g_state, value->u.d);
    return 0;
}

RtStatus controlGet(RtControlId id, RtData *out) {
    if (id != RI_CONTROL_PATCH_ANGLE_TOLERANCE) return 0;
    if (!out || !g_state) return PATCH_REFUSED;
    *out = RtData{};
    out->type = RI_TYPE_DOUBLE;
    // The angle is recovered from its cosine, so it comes back within 0 to 180 degrees: a
    // tolerance set as -2.5 reads as 2.5.
    out->u.d = g_state->oneMinusCos != 0.0 ? std::acos(g_state->cosTol) * 57.29577951308232 : 0.0;
    return 0;
}

// An unknown id nulls *function and fails. A known id with a nonzero mode also fails but leaves
// *function as the caller had it.
RtStatus callBack(RtInt32 mode, RtControlId id, RtFunc *function) {
    if (!function) return RI_ERR_BAD_ARG;
    RtFunc f = nullptr;
    switch (id) {
    case 0x180400u: f = (RtFunc)RiGetStandardCubicBasis; break;
    case 0x180401u: f = (RtFunc)RiPrimitiveGetBases; break;
    case 0x180402u: f = (RtFunc)RiPrimitiveSetBases; break;
    case 0x180403u: f = (RtFunc)RiPrimitiveBSplineTrimming; break;
    case 0x180404u: f = (RtFunc)RiPrimitiveLinearTrimming; break;
    case 0x180405u: f = (RtFunc)RiPrimitiveCreateBSplinePatch; break;
    case 0x180406u: f = (RtFunc)RiPrimitiveCreateBezierPatch; break;
    case 0x180407u: f = (RtFunc)RiPrimitiveCreateBiCubicMesh; break;
    case 0x180408u: f = (RtFunc)RiPrimitiveCreateBiCubicPatch; break;
    case 0x180409u: f = (RtFunc)RiPrimitiveCreateBiLinearMesh; break;
    case 0x18040Au: f = (RtFunc)RiPrimitiveCreateBiLinearPatch; break;
    case 0x18040Bu: f = (RtFunc)RiFaceEdgeCreateBSpline; break;
    case 0x18040Cu: f = (RtFunc)RiFaceEdgeCreateLinear; break;
    default: *function = nullptr; return RI_ERR_BAD_ARG;
    }
    if (mode != 0) return RI_ERR_BAD_ARG;
    *function = f;
    return 0;
}

RtStatus moduleTerminate();

RtStatus moduleStart() {
    if (g_state) return PATCH_REFUSED;
    // The kinds started below create surface classes, so the surfaces module must be up first; its
    // status goes back unchanged and nothing has been allocated yet.
    const RtStatus surf = RiModuleIsInitialised(RI_MODULE_SURFACES, 0);
    if (surf != 0) return surf;
    auto *s = (PatchState *)RiAllocate(sizeof(PatchState));
    if (!s) return PATCH_NOMEM;
    // The zeroed state is what lets moduleTerminate clean up after a start that stopped halfway:
    // classes and lists not yet made are null and get skipped.
    std::memset((void *)s, 0, sizeof *s);
    // Must be set before the first step that can fail, because moduleTerminate finds the state
    // through g_state.
    g_state = s;
    RtStatus st = curvesStart(s);
    if (!RI_STATUS_FAILED(st)) {
        if (s->cacheStarted) st = PATCH_REFUSED;
        s->cacheStarted = true;
    }
    if (!RI_STATUS_FAILED(st)) st = bilinearKindStart(s);
    if (!RI_STATUS_FAILED(st)) st = bicubicKindStart(s);
    if (!RI_STATUS_FAILED(st)) {
        st = bsplineKindStart(s);
        setTolerance(s, 2.5);
    }
    if (!RI_STATUS_FAILED(st)) st = bezierKindStart(s);
    if (!RI_STATUS_FAILED(st)) st = meshKindStart(s);
    if (RI_STATUS_FAILED(st)) {
        // The result of the cleanup is dropped so that the caller sees the status of the step that
        // failed.
        moduleTerminate();
        return st;
    }
    return 0;
}

RtStatus modulePurge() {
    PatchState *s = g_state;
    if (!s) return PATCH_REFUSED;
    // The curves part goes first; if it fails, the point cache and the free lists stay as they
    // were.
    RtStatus st = curvesPurge(s);
    if (RI_STATUS_FAILED(st)) return st;
    // The cache can go at any time because patchHomogeneous rebuilds it on demand, but a pointer
    // that function returned from it is dead after this.
    RiDeallocate(s->cache);
    s->cache = nullptr;
    s->cacheOwner = nullptr;
    const PatchKindIndex order[] = {K_BILINEAR, K_BICUBIC, K_BSPLINE, K_BEZIER, K_MESH};
    for (PatchKindIndex k : order) {
        // No free list is purged for the Bezier kind; its class is checked instead, to see that
        // the kind was started.
        if (k == K_BEZIER) {
            if (!s->classes[K_BEZIER]) return PATCH_REFUSED;
            continue;
        }
        if (!s->lists[k]) return PATCH_REFUSED;
        st = RiFreeListPurge(s->lists[k]);
        if (RI_STATUS_FAILED(st)) return st;
    }
    return 0;
}

// Also serves as the failure path of moduleStart, so it must cope with a partly built state. The
// value returned is the one from curvesStop, and the remaining steps run even if that failed.
RtStatus moduleTerminate() {
    PatchState *s = g_state;
    if (!s) return PATCH_REFUSED;
    RtStatus st = curvesStop(s);
    RiDeallocate(s->cache);
    s->cache = nullptr;
    s->cacheOwner = nullptr;
    s->cacheStarted = false;
    // Runs while the classes and lists still exist, since the loop below destroys them.
    bsplineKindStop(s);
    for (int k = 0; k < K_KINDS; ++k) {
        if (s->classes[k]) RiSurfaceClassDestroy(s->classes[k]);
        if (s->lists[k]) RiFreeListDestroy(s->lists[k]);
        s->classes[k] = nullptr;
        s->lists[k] = nullptr;
    }
    s->locMesh = nullptr;
    s->locSub = nullptr;
    g_state = nullptr;
    RiDeallocate(s);
    return st;
}

// With no state this returns 0, unlike start, purge and terminate, which refuse when the state is
// not as they need it.
RtStatus moduleUpdate() {
    PatchState *s = g_state;
    if (!s) return 0;
    RtStatus st = 0;
    if (RiModuleIsInitialised(MODULE_ARCHIVE, 0) != 0) {
        // Forgetting the registration while the archive is down makes the first update after it
        // returns register the types again.
        s->archiveTypes = false;
    } else if (!s->archiveTypes || !RiSMAObjectTypeFind(0x180001u)) {
        // The archive forgets its types when it restarts: define them again then.
        st |= patchArchiveRegister();
        s->archiveTypes = true;
    }
    // Runs on each update, whatever the archive's condition. Statuses are joined with |=, so a
    // failure in the registration still shows in the result.
    st |= patchBindNames();
    return st;
}

const RtModuleDescription patchModule = {
    .id = PATCH_MODULE,
    .name = "ripatch",
    .buildTag = "ripatch 7.4.24",
    .buildTime = 0x4017D7DAu,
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

// Indexed by bit number: patchDebug prints entry b when flag bit 1 << b is set, so the order here
// must follow the flag bits.
const char *const FLAG_NAMES[7] = {"Shared-Mesh:", "Reversed:", "Planarity:", "Planar:",
                                   "Boundable:",   "Bounded:",  "Rational:"};

} // namespace

PatchState *patchState() { return g_state; }

// ---- Common record operations ----

void patchInitialise(RtPatch *p, RtNat16 type, RtNat8 flags, RtNat16 nu, RtNat16 nv, void *array) {
    p->refcount = 1;
    p->type = type;
    p->flags = flags;
    p->nu = nu;
    p->nv = nv;
    // The patch keeps the pointer itself, not a copy, and patchFreeArrays later hands it to
    // RiDeallocate. The flag decides whether it is a table of point pointers or one packed block;
    // the other field is null.
    if (flags & RI_PATCH_SHARED_MESH) {
        p->shared = (double **)array;
        p->points = nullptr;
    } else {
        p->points = (double *)array;
        p->shared = nullptr;
    }
}

void patchFreeArrays(RtPatch *p) {
    RiDeallocate(p->points);
    RiDeallocate(p->shared);
    p->points = nullptr;
    p->shared = nullptr;
    PatchState *s = g_state;
    // The cache is matched by patch address alone. Left in place, it could be served to a later
    // patch allocated at the same address.
    if (s && s->cacheOwner == p) {
        RiDeallocate(s->cache);
        s->cache = nullptr;
        s->cacheOwner = nullptr;
    }
}

// Returns four doubles per point. A rational patch with its own packed points already has that
// form and is returned directly; others go through a cache that holds one patch at a time. The
// result is therefore borrowed: a call for another patch, a purge or patchFreeArrays can free it.
const double *patchHomogeneous(const RtPatch *p) {
    const bool rational = p->flags & RI_PATCH_RATIONAL, shared = p->flags & RI_PATCH_SHARED_MESH;
    if (rational && !shared) return p->points;
    PatchState *s = g_state;
    if (!s) return nullptr;
    if (s->cacheOwner == p && s->cache) return s->cache;
    RiDeallocate(s->cache);
    // Cleared before the allocation, so that a failure leaves no owner recorded for a missing
    // cache.
    s->cacheOwner = nullptr;
    // The cast makes the product unsigned 32-bit, which holds even 65535 * 65535; plain 16-bit
    // operands would be multiplied as int and could overflow.
    const RtNat32 n = (RtNat32)p->nu * p->nv;
    s->cache = (double *)RiAllocate((size_t)n * 4 * sizeof(double) + 1);
    if (!s->cache) return nullptr;
    for (RtNat32 k = 0; k < n; ++k) {
        const double *q = patchPoint(p, k);
        double *h = s->cache + 4 * (size_t)k;
        h[0] = q[0], h[1] = q[1], h[2] = q[2];
        // A plain point (1, 2, 3) becomes (1, 2, 3, 1); a rational one keeps its own weight.
        h[3] = rational ? q[3] : 1.0;
    }
    s->cacheOwner = p;
    return s->cache;
}

RtStatus patchPutNat(void *s, RtNat32 v) { return RiSurfaceWriteObject(RI_DOT_NAT32, &v, s); }
RtStatus patchGetNat(void *s, RtNat32 *v) { return RiSurfaceReadObject(RI_DOT_NAT32, v, s); }

RtStatus patchPutDoubles(void *s, const double *v, RtNat32 n) {
    RtDataObjectArray a{};
    a.count = n;
    a.elementType = RI_DOT_DOUBLE;
    a.elements = n ? (void *)v : nullptr;
    return RiSurfaceWriteObject(RI_DOT_ARRAY, &a, s);
}

// On success the caller owns *out, which is non-null even for n = 0 thanks to the extra byte
// requested. On failure *out is null.
RtStatus patchGetDoubles(void *s, RtNat32 n, double **out) {
    *out = nullptr;
    RtDataObjectArray a{};
    RtStatus st = RiSurfaceReadObject(RI_DOT_ARRAY, &a, s);
    // The stored count must equal the one worked out from the head, since later code indexes the
    // points by nu and nv.
    if (!RI_STATUS_FAILED(st) && (a.count != n || (n && (a.elementType != RI_DOT_DOUBLE || !a.elements))))
        st = PATCH_REFUSED;
    if (!RI_STATUS_FAILED(st)) {
        *out = (double *)RiAllocate((size_t)n * sizeof(double) + 1);
        if (!*out) st = PATCH_NOMEM;
        else if (n) std::memcpy(*out, a.elements, (size_t)n * sizeof(double));
    }
    // Reached on success and failure alike; the values were copied out above, so the array from
    // the stream can be released.
    RiDataObjectDeallocateArray(&a);
    return st;
}

RtStatus patchWriteHead(const RtPatch *p, void *stream) {
    // Two packed words: type above flags, then nv above nu. A net with nu = 4 and nv = 5 gives
    // 0x00050004 as the second. patchReadHead must unpack the same layout.
    RtStatus st = patchPutNat(stream, ((RtNat32)p->type << 16) | p->flags);
    st |= patchPutNat(stream, (RtNat32)p->nu | ((RtNat32)p->nv << 16));
    if (!(p->flags & RI_PATCH_SHARED_MESH)) st |= patchPutDoubles(stream, p->points, (RtNat32)p->nu * p->nv * patchStride(p));
    return st;
}

RtStatus patchReadHead(RtPatch *p, void *stream) {
    RtNat32 a = 0, b = 0;
    // Nulled before the first read, so that patchFreeArrays never meets stale pointers after a
    // failed read.
    p->points = nullptr;
    p->shared = nullptr;
    RtStatus st = patchGetNat(stream, &a);
    if (!RI_STATUS_FAILED(st)) st = patchGetNat(stream, &b);
    if (RI_STATUS_FAILED(st)) return st;
    p->refcount = 1;
    p->type = (RtNat16)(a >> 16);
    p->flags = (RtNat8)(a & 0xFFu);
    p->nu = (RtNat16)(b & 0xFFFFu);
    p->nv = (RtNat16)(b >> 16);
    // The head of a shared mesh carries no points, so both pointers are still null on return.
    if (p->flags & RI_PATCH_SHARED_MESH) return st;
    RtNat32 count = 0;
    if (!patchValueCount(p, &count)) return PATCH_REFUSED;
    return patchGetDoubles(stream, count, &p->points);
}

bool patchValueCount(const RtPatch *p, RtNat32 *count) {
    // Worked in 64 bits because 65535 * 65535 * 4 does not fit in 32. Empty nets and those above
    // 0x10000000 values (2 GiB of doubles) are refused, and *count is then left unset.
    const unsigned long long n = (unsigned long long)p->nu * p->nv * patchStride(p);
    if (n == 0 || n > 0x10000000ull) return false;
    *count = (RtNat32)n;
    return true;
}

void patchDebugKnots(const double *knots, RtNat32 count) {
    RtNat32 i = 0;
    // Writing the test as i + 2 < count avoids count - 2, which would wrap for fewer than two
    // knots. Eight knots print as 0-2 and 3-5, and the branch below prints 6-7.
    for (; i + 2 < count; i += 3) {
        RiDiagnosticBegin(PATCH_DEBUG, 420, PATCH_MODULE);
        RiDiagnosticNat32(i);
        RiDiagnosticNat32(i + 2);
        for (int k = 0; k < 3; ++k) RiDiagnosticDouble(knots[i + k]);
        RiDiagnosticEnd();
    }
    if (count % 3 == 1) {
        RiDiagnosticBegin(PATCH_DEBUG, 418, PATCH_MODULE);
        RiDiagnosticNat32(count - 1);
        RiDiagnosticNat32(count - 1);
        RiDiagnosticDouble(knots[count - 1]);
        RiDiagnosticEnd();
    } else if (count % 3 == 2) {
        RiDiagnosticBegin(PATCH_DEBUG, 419, PATCH_MODULE);
        RiDiagnosticNat32(count - 2);
        RiDiagnosticNat32(count - 1);
        RiDiagnosticDouble(knots[count - 2]);
        RiDiagnosticDouble(knots[count - 1]);
        RiDiagnosticEnd();
    }
}

void patchDebug(const char *kind, const RtPatch *p, void (*own)(const RtPatch *)) {
    RiDiagnosticBegin(PATCH_DEBUG, 410, PATCH_MODULE);
    RiDiagnosticString(kind);
    RiDiagnosticGenericPtr(p);
    RiDiagnosticNat32(p->type);
    RiDiagnosticNat32(p->refcount);
    RiDiagnosticNat32(p->nu);
    RiDiagnosticNat32(p->nv);
    RiDiagnosticEnd();
    for (int b = 0; b < 7; ++b) {
        if (!(p->flags & (1u << b))) continue;
        RiDiagnosticBegin(PATCH_DEBUG, 411, PATCH_MODULE);
        RiDiagnosticString(FLAG_NAMES[b]);
        RiDiagnosticNat32(1);
        RiDiagnosticEnd();
    }
    if (own) own(p);
    // For a mesh, the output ends with what the own callback printed; the point listing is for
    // single patches.
    if (p->type & RI_PATCH_MESH) return;
    if (!p->points && !p->shared) return;
    RiDiagnosticBegin(PATCH_DEBUG, 421, PATCH_MODULE);
    RiDiagnosticEnd();
    const bool rational = p->flags & RI_PATCH_RATIONAL;
    for (RtNat32 j = 0; j < p->nv; ++j)
        for (RtNat32 i = 0; i < p->nu; ++i) {
            const double *q = patchPoint(p, i + j * p->nu);
            RiDiagnosticBegin(PATCH_DEBUG, rational ? 423 : 422, PATCH_MODULE);
            RiDiagnosticNat32(i);
            RiDiagnosticNat32(j);
            for (RtNat32 c = 0; c < (rational ? 4u : 3u); ++c) RiDiagnosticDouble(q[c]);
            RiDiagnosticEnd();
        }
}

// A copy is the same record with one more reference, so a change made through one holder is seen
// by the others. Null passes through.
void *patchCopySlot(void *data) {
    auto *p = (RtPatch *)data;
    if (p) ++p->refcount;
    return p;
}

RtStatus patchPropSlot(void *, void *, void *, void *) { return PATCH_REFUSED; }

RtStatus patchDestroyRecord(RtPatch *p) {
    PatchState *s = g_state;
    if (!p || !s) return 0;
    const RtNat16 t = p->type;
    // Mesh is tested as a bit and before the exact types. A type matching none of the tests goes
    // to the B-spline entry, which is how Bezier patches are handled unless they carry another
    // tested type.
    const int k = (t & RI_PATCH_MESH) ? K_MESH : t == RI_PATCH_BILINEAR ? K_BILINEAR : t == RI_PATCH_BICUBIC ? K_BICUBIC : K_BSPLINE;
    return s->kinds[k].destroy ? ((RtSurfDestroyFunc)s->kinds[k].destroy)(p) : 0;
}

// Fills box as min and max pairs per axis. With a stride of 4 the coordinates are divided by the
// weight first. If there are no points, or each weight is near zero, it returns false and box is
// untouched.
bool patchNetBounds(const double *pts, RtNat32 count, RtNat32 stride, double box[6]) {
    bool any = false, pos = false, neg = false;
    for (RtNat32 k = 0; k < count; ++k) {
        const double *q = pts + (size_t)k * stride;
        double w = 1.0;
        if (stride == 4) {
            w = q[3];
            if (std::fabs(w) < PATCH_EPS) continue;
            (w > 0 ? pos : neg) = true;
        }
        for (int a = 0; a < 3; ++a) {
            const double x = q[a] / w;
            if (!any || x < box[2 * a]) box[2 * a] = x;
            if (!any || x > box[2 * a + 1]) box[2 * a + 1] = x;
        }
        any = true;
    }
    // With weights of both signs the projected points no longer enclose the surface, so each axis
    // is widened to be symmetric about zero: -1 to 3 becomes -3 to 3.
    if (any && pos && neg)
        for (int a = 0; a < 3; ++a) {
            const double h = std::fmax(std::fabs(box[2 * a]), std::fabs(box[2 * a + 1]));
            box[2 * a] = -h;
            box[2 * a + 1] = h;
        }
    return any;
}

// Query 13 is answered here and needs no started module; the rest, and a 13 with a null answer, go
// to the shared responder along with the description table.
extern "C" RtStatus RiEntryPatchGeometry(RtNat32 query, RtData *answer) {
    if (query == 13 && answer) {
        // The module's own packed version.
        *answer = RtData{};
        answer->type = RI_TYPE_NAT32;
        answer->u.n32 = 0x07041319u;
        return 0;
    }
    return RiModuleAnswerQuery(&patchModule, query, answer);
}
