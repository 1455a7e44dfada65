// View records, the current view and the view stack, the view types with
// their camera arguments, evaluation, the image window and the projections.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "quarn/rimatrix.h"
#include "quarn/rimemman.h"
#include "quarn/rishaddb.h"
#include "quarn/risysthread.h"
#include "quarn/risystem.h"
#include "riview/viewint.h"

using namespace vmath;


namespace {

// Pinhole arguments hold a perspective angle in degrees, evaluations and frames hold it in
// radians. These factors convert between the two: 90.0 becomes 1.5708 in viewEvaluateArgs and
// turns back into 90 in RiViewGetPinhole.
constexpr double DEG = 0.017453292519943295, RAD = 57.29577951308232;
// Indexed by view type, 0 to 4. holderFor creates interface shaders by these names and
// RiViewSetInterface finds a shader's type by comparing its prototype name with entries 1 to 4, so
// a changed string breaks both directions at once.
const char *const PROTOTYPE[5] = {"unknown view", "pinhole view", "matrix view", "opengl view", "general view"};

void report(RtStatus status, RtInt32 number) {
    RiDiagnosticBegin(status, number, RI_MODULE_VIEW);
    RiDiagnosticEnd();
}
// The view named by a diagnostic: the given one, or the current view for
// null and for the current-view area.
void reportView(RtInt32 number, const void *view) {
    if (ViewModuleState *s = viewState(); s && (!view || view == &s->area)) view = s->current;
    RiDiagnosticBegin(RI_ERR_BAD_ARG, number, RI_MODULE_VIEW);
    RiDiagnosticGenericPtr(view);
    RiDiagnosticEnd();
}
void reportDouble(RtStatus status, RtInt32 number, double v) {
    RiDiagnosticBegin(status, number, RI_MODULE_VIEW);
    RiDiagnosticDouble(v);
    RiDiagnosticEnd();
}

// ---- Clip planes -------------------------------------------------------------
double subXMax(const double *p, const ViewModuleState *s) { return s->area.screen->x1 * p[3] - p[0]; }
double subXMin(const double *p, const ViewModuleState *s) { return p[0] - s->area.screen->x0 * p[3]; }
double subYMin(const double *p, const ViewModuleState *s) { return p[1] - s->area.screen->y0 * p[3]; }
double subYMax(const double *p, const ViewModuleState *s) { return s->area.screen->y1 * p[3] - p[1]; }
// The order is a contract: evaluateClipPlanes replaces entries 0 to 3 by index (x max, x min, y
// min, y max) when a sub-image is set, and viewPlanesPlain compares a view's planes with this
// table entry by entry.
const ViewClipPlane PLAIN[6] = {planeXMax, planeXMin, planeYMin, planeYMax, planeNear, planeFar};

// ---- Holders and classes -----------------------------------------------------
RtStatus setShaderArg(ViewHolder *h, const char *name, RtType type, const void *value, size_t size) {
    // A holder without a shader is a normal state, not a failure: its own arguments then serve
    // evaluation directly, so the setters can call this without testing first.
    if (!h->shader) return 0;
    RtData d{};
    d.type = type;
    std::memcpy(&d.u, value, size);
    return RiShaderSetArg((RtShader *)h->shader, name, &d);
}

// Class functions of the types with holders: the holder goes back to its
// type's pool with its shader released; a copy comes from the same pool.
template <RtViewType T> void releaseHolder(RtView, ViewHolder *h) {
    if (!h) return;
    // The shader goes first, because the pointer to it lives in the holder that the next line
    // gives up.
    if (h->shader) RiShaderDestroy((RtShader *)h->shader);
    viewPoolFree(viewHolderPool(T), h);
}

// A copy of the holder: pinhole and general shaders are copied; matrix and
// opengl shaders are duplicated (a new interface of the same prototype with
// the argument values, the matrices copied into its own).
template <RtViewType T> ViewHolder *copyHolder(RtView, ViewHolder *h) {
    if (!h) return nullptr;
    auto *c = (ViewHolder *)viewPoolAllocate(viewHolderPool(T));
    if (!c) return nullptr;
    // The pull comes before the structure copy, so that the copy starts from the arguments as the
    // pull leaves them.
    viewPullArgs(h, T);
    *c = *h;
    // The structure copy also duplicated the shader pointer. Clearing it keeps two holders from
    // owning one shader, which releaseHolder would otherwise destroy twice, and makes the early
    // return below yield a holder that works from its arguments alone.
    c->shader = nullptr;
    if (!h->shader) return c;
    c->shader = T == 1 || T == 4 ? RiShaderCopy((RtShader *)h->shader) : RiViewInterfaceDuplicate(h->shader);
    // Without its shader the copy is given up as a whole; copyData reads the null result as out of
    // memory.
    if (!c->shader) {
        viewPoolFree(viewHolderPool(T), c);
        return nullptr;
    }
    return c;
}

// Class evaluate of the unknown type: no shader, the fixed camera.
RtStatus evaluateUnknown(RtView view, ViewHolder *) { return viewEvaluateArgs(viewLive(view), 0, nullptr); }

// Class evaluate of the types with holders: the held interface shader's
// evaluate entry runs through the shader database and fills the evaluation
// of the view its "interface data" names; a holder without a shader (no
// shader database) is evaluated from its own arguments by the same rules.
template <RtViewType T> RtStatus evaluateHeld(RtView view, ViewHolder *h) {
    if (!h) return RI_ERR_BAD_ARG;
    // Neither the view nor the holder is handed to the shader here. It learns its view from the
    // "interface data" argument, which is why the code that attaches or replaces a shader sets
    // that argument afterwards.
    if (h->shader) return RiShaderExecuteEntry((RtShader *)h->shader, 2, nullptr);
    return viewEvaluateArgs(viewLive(view), T, &h->args);
}

// Declared ahead because viewEvaluateArgs uses it before the later unnamed namespace defines it.
void projectionFromVolume(RtEnum projection, const double *v, RtMatrix P);

} // namespace

// Doubles as the mark that the module is running: viewInit sets it first, viewEnd clears it last,
// and while it is null viewState answers null even on a thread that has a context of its own.
ViewModuleState *g_mainViewState = nullptr;
// The calling thread's module state: a worker thread of a render has its own
// copy (current view included) through the kernel's context table.
ViewModuleState *viewState() {
    if (!g_mainViewState) return nullptr;
    auto *s = static_cast<ViewModuleState *>(RiContext(RI_MODULE_VIEW));
    // A thread without a context of its own works on the main state and therefore on the main
    // current view.
    return s ? s : g_mainViewState;
}

extern "C" RtView RiViewGetCurrentData(void *state) {
    return state ? &((ViewModuleState *)state)->area : nullptr;
}

// Finds where a view's data lives at the moment. A view that is not current has `data` pointing at
// its own record; the current one has it pointing at the module's area, while its own record goes
// stale until RiViewSet or RiViewPush copies the area back. Setters and getters therefore go
// through this function rather than reading the record they were given.
RtViewData *viewLive(RtView view) {
    ViewModuleState *s = viewState();
    if (!view) view = s ? s->current : nullptr;
    return view ? view->data : nullptr;
}

// ---- Record pools ------------------------------------------------------------------------------
// View data, screens, frames, evaluations, class records and interface
// holders come from free lists of their own while the module runs; without
// a pool (module not started) the kernel heap serves.

namespace {
struct PoolKind {
    RtControlId id;
    size_t size;
};
// Indexed by the VIEW_POOL_ constants, so the rows must follow their order. The four holder types
// share one structure yet have a pool each, and viewHolderPool picks the matching one.
const PoolKind POOL[VIEW_POOL_COUNT] = {
    {0x90001u, sizeof(RtViewData)},       {0x90002u, sizeof(RtViewScreen)}, {0x90003u, sizeof(RtViewFrame)},
    {0x90005u, sizeof(RtViewEvaluation)}, {0x90006u, sizeof(RtViewClass)},  {0x90011u, sizeof(ViewHolder)},
    {0x90012u, sizeof(ViewHolder)},       {0x90014u, sizeof(ViewHolder)},   {0x90015u, sizeof(ViewHolder)},
};
RtFreeList *g_viewPools[VIEW_POOL_COUNT] = {};
} // namespace

// An existing pool is left as it is, so a repeated call succeeds without losing the records
// already handed out.
RtStatus viewPoolCreate(int which) {
    if (g_viewPools[which]) return 0;
    g_viewPools[which] = RiFreeListCreate(POOL[which].id, (RtNat32)POOL[which].size);
    return g_viewPools[which] ? 0 : RI_ERR_NO_MEMORY;
}

// Records must be back before their pool goes. Once the entry is null, viewPoolFree takes an item
// for kernel heap memory and viewPoolAllocate serves from that heap.
void viewPoolDestroy(int which) {
    if (g_viewPools[which]) RiFreeListDestroy(g_viewPools[which]);
    g_viewPools[which] = nullptr;
}

// The contents of a new record are not set here; callers clear it or overwrite it as a whole
// before use.
void *viewPoolAllocate(int which) {
    return g_viewPools[which] ? RiFreeListAllocate(g_viewPools[which]) : RiAllocate(POOL[which].size);
}

void viewPoolFree(int which, void *item) {
    // Accepting null lets allocateView give back a partly allocated set and freeView return an
    // evaluation that was not made.
    if (!item) return;
    if (g_viewPools[which])
        RiFreeListDeallocate(g_viewPools[which], item);
    else
        RiDeallocate(item);
}

// Type 0 has no holder and yields -1, which must not reach the pool functions, since they use the
// number as an index unchecked.
int viewHolderPool(RtViewType type) {
    switch (type) {
    case 1: return VIEW_POOL_PINHOLE;
    case 2: return VIEW_POOL_MATRIX;
    case 3: return VIEW_POOL_OPENGL;
    case 4: return VIEW_POOL_GENERAL;
    default: return -1;
    }
}

// ---- Class table -----------------------------------------------------------------------------

namespace {
constexpr RtNat32 CLASS_TABLE_STEP = 10;

RtStatus classTableCreate(ViewModuleState *s) {
    auto *t = (ViewClassTable *)RiAllocate(sizeof(ViewClassTable));
    auto **slots = (RtViewClass **)RiAllocate(CLASS_TABLE_STEP * sizeof(RtViewClass *));
    if (!t || !slots) {
        RiDeallocate(t), RiDeallocate(slots);
        return RI_ERR_NO_MEMORY;
    }
    // A null slot means that no class is registered for that type. Fresh slots must start so, or
    // viewClassRegister would write through a garbage pointer.
    std::memset((void *)slots, 0, CLASS_TABLE_STEP * sizeof(RtViewClass *));
    t->count = CLASS_TABLE_STEP, t->slots = slots;
    s->classes = t;
    return 0;
}

// Every class record back to the class pool, then the table itself.
void classTableDestroy(ViewModuleState *s) {
    ViewClassTable *t = s->classes;
    if (!t) return;
    // Needs the class pool still in place, so viewEnd calls this before it destroys that pool.
    // Empty slots are passed over by viewPoolFree.
    for (RtNat32 i = 0; i < t->count; ++i) viewPoolFree(VIEW_POOL_CLASS, t->slots[i]);
    RiDeallocate(t->slots);
    RiDeallocate(t);
    s->classes = nullptr;
}
} // namespace

// Null stands alike for a stopped module, a type beyond the table and a type not registered.
const RtViewClass *viewClass(RtViewType type) {
    const ViewClassTable *t = viewState() ? viewState()->classes : nullptr;
    return t && type < t->count ? t->slots[type] : nullptr;
}

// Registers or replaces a type's class. A type that already has a record keeps it and gets new
// functions written into it, so views whose `klass` points at the record follow the change and
// typeOf still recognises them.
RtStatus viewClassRegister(RtViewType type, void (*destroy)(RtView, ViewHolder *),
                           ViewHolder *(*copy)(RtView, ViewHolder *), RtStatus (*evaluate)(RtView, ViewHolder *)) {
    ViewClassTable *t = viewState() ? viewState()->classes : nullptr;
    if (!t) return RI_ERR_BAD_ARG;
    if (type >= t->count) {
        // Grown by whole steps, so that a type far beyond the table fits too.
        const size_t count = (size_t(type) / CLASS_TABLE_STEP + 1) * CLASS_TABLE_STEP;
        if (count > 0xFFFFFFFFu) return RI_ERR_BAD_ARG; // the count would not fit its 32 bits
        // The slot array may move, but the class records do not, because the slots hold pointers.
        // The `klass` pointers kept in views stay valid.
        auto **slots = (RtViewClass **)RiReallocate(t->slots, count * sizeof(RtViewClass *));
        if (!slots) return RI_ERR_NO_MEMORY;
        // Clears just the new tail; growing from 10 to 30 slots zeroes twenty and leaves the
        // registered ones untouched.
        std::memset((void *)(slots + t->count), 0, (count - t->count) * sizeof(RtViewClass *));
        t->slots = slots, t->count = (RtNat32)count;
    }
    RtViewClass *c = t->slots[type];
    if (!c && !(c = (RtViewClass *)viewPoolAllocate(VIEW_POOL_CLASS))) return RI_ERR_NO_MEMORY;
    c->destroy = destroy, c->copy = copy, c->evaluate = evaluate;
    t->slots[type] = c;
    return 0;
}

// Marks a view's live data for evaluation and gives back the evaluation held in the view's own
// record. For the current view the flag lands in the area while the area's evaluation record stays
// allocated, and RiViewEvaluate fills it again. Pointers into a view's evaluation must not be kept
// across this call.
void viewInvalidate(RtView view) {
    ViewModuleState *s = viewState();
    if (!s) return;
    if (!view || view == &s->area) view = s->current;
    if (!view) return;
    view->data->flags |= VIEW_NEEDS_EVAL;
    if (view->evaluation && view != &s->area) {
        viewPoolFree(VIEW_POOL_EVALUATION, view->evaluation);
        view->evaluation = nullptr;
    }
}

// A distance above zero means inside; a point exactly on a plane counts as outside in the callers
// here. The planes and the sub-image bounds behind them are those of the last evaluation in this
// thread's area, and the state must exist, as it is used without a test.
double viewClipDistance(int plane, const double *p) {
    ViewModuleState *s = viewState();
    return s->area.planes[plane](p, s);
}

// Clips a polygon of homogeneous points against the six planes in turn, the output of one plane
// being the input of the next. Returns the number of vertices written, 0 for empty input, failed
// memory or a polygon wholly outside.
int viewClipPolygon(int count, const double (*in)[4], int capacity, double (*out)[4]) {
    if (count <= 0 || capacity <= 0) return 0;
    // Two working rings; each plane can add at most one vertex per edge crossing.
    const int room = count + 12;
    // One block holds both rings. A triangle gives room for 15 points in each, 30 in all, and `b`
    // below is the second half of the block, so a single release covers both.
    auto *a = (double(*)[4])RiAllocate(sizeof(double[4]) * room * 2);
    if (!a) return 0;
    double(*b)[4] = a + room;
    std::memcpy(a, in, sizeof(double[4]) * count);
    int n = count;
    // The loop stops early once nothing is left, which also keeps the modulo below from dividing
    // by zero.
    for (int plane = 0; plane < 6 && n; ++plane) {
        int m = 0;
        for (int i = 0; i < n && m < room; ++i) {
            // For i = 0 the previous vertex is the last one, which closes the polygon.
            const double *cur = a[i], *prev = a[(i + n - 1) % n];
            const double dc = viewClipDistance(plane, cur), dp = viewClipDistance(plane, prev);
            // Exactly one end lies strictly inside, so dp - dc cannot be zero. With dp = -1 and dc
            // = 3, t = 0.25, and the new point is a quarter of `cur` plus three quarters of
            // `prev`; its distance is 0.25 * 3 - 0.75 * 1 = 0, on the plane.
            if ((dc > 0) != (dp > 0)) {
                const double t = dp / (dp - dc);
                for (int k = 0; k < 4; ++k) b[m][k] = t * cur[k] + (1 - t) * prev[k];
                ++m;
            }
            // The crossing point is written before the vertex itself, which keeps the vertices in
            // their order around the polygon when an edge enters.
            if (dc > 0 && m < room) std::memcpy(b[m++], cur, sizeof(double[4]));
        }
        std::memcpy(a, b, sizeof(double[4]) * m);
        n = m;
    }
    // A result larger than the caller's array is cut off at its end, and the returned count is the
    // shortened one.
    if (n > capacity) n = capacity;
    std::memcpy(out, a, sizeof(double[4]) * n);
    RiDeallocate(a);
    return n;
}

namespace {

// ---- Records -------------------------------------------------------------------
RtViewType typeOf(const RtViewData *d) {
    const ViewClassTable *t = viewState() ? viewState()->classes : nullptr;
    for (RtViewType i = 0; t && d->klass && i < t->count; ++i)
        if (d->klass == t->slots[i]) return i;
    return 0;
}

// Copies the view data of `from` into `to`: `to` keeps its own screen and
// frame records and receives their contents.
RtStatus copyData(RtViewData *to, const RtViewData *from, bool withInterface) {
    if (to == from) return 0;
    // Must run before the assignment below overwrites the holder and the class that knows how to
    // release it. A holder that both records already share is left alone.
    if (withInterface && to->holder && to->holder != from->holder && to->klass->destroy) {
        to->klass->destroy(to, to->holder);
        to->holder = nullptr;
    }
    // These four belong to the destination record and not to its contents, so they are saved
    // across the whole-structure assignment and put back after it.
    RtViewScreen *screen = to->screen;
    RtViewFrame *frame = to->frame;
    RtViewEvaluation *ev = to->evaluation;
    RtView link = to->stackLink;
    *to = *from;
    to->screen = screen, to->frame = to->frameAlias = frame, to->evaluation = ev, to->stackLink = link;
    *screen = *from->screen;
    *frame = *from->frame;
    RtStatus st = 0;
    if (withInterface) {
        to->holder = from->holder && from->klass->copy ? from->klass->copy(to, from->holder) : nullptr;
        if (from->holder && !to->holder) st = RI_ERR_NO_MEMORY;
        // The copied shader still names the source view, and without this it would write its
        // results into the source's evaluation.
        if (to->holder) setShaderArg(to->holder, "interface data", RI_TYPE_GENERICPTR, &to, sizeof to);
    }
    // A valid evaluation travels with the data, which spares a fresh one after a change of the
    // current view. One marked as out of date is not copied; the flag came over with the data and
    // tells RiViewEvaluate to work again.
    if (from->evaluation && !(from->flags & VIEW_NEEDS_EVAL)) {
        if (!to->evaluation) to->evaluation = (RtViewEvaluation *)viewPoolAllocate(VIEW_POOL_EVALUATION);
        if (to->evaluation) *to->evaluation = *from->evaluation, to->evaluation->view = to;
    }
    // The assignment may have brought the current mark along; RiViewSet raises it again on the
    // area after its copy.
    to->flags &= ~VIEW_CURRENT;
    // Makes the destination its own live data again. Copying the area back to a view thus also
    // ends the redirection that viewLive follows, and a caller that wants the redirection must set
    // `data` after this call.
    to->data = to;
    return st;
}

// Makes a view's record with its screen and frame, or nothing. All three are zeroed, and `data` is
// still null at the end: setDefaults or copyData has to run before viewLive can find the view's
// data.
RtView allocateView() {
    auto *v = (RtViewData *)viewPoolAllocate(VIEW_POOL_DATA);
    auto *sc = (RtViewScreen *)viewPoolAllocate(VIEW_POOL_SCREEN);
    auto *fr = (RtViewFrame *)viewPoolAllocate(VIEW_POOL_FRAME);
    if (!v || !sc || !fr) {
        viewPoolFree(VIEW_POOL_DATA, v), viewPoolFree(VIEW_POOL_SCREEN, sc), viewPoolFree(VIEW_POOL_FRAME, fr);
        return nullptr;
    }
    std::memset((void *)v, 0, sizeof *v);
    std::memset((void *)sc, 0, sizeof *sc);
    std::memset((void *)fr, 0, sizeof *fr);
    v->screen = sc, v->frame = v->frameAlias = fr;
    return v;
}

// Expects a view that is not current, for the holder is taken from the view's own record.
// RiViewDestroy makes the default view current first, which brings the live data home.
void freeView(RtView v) {
    if (v->holder && v->klass && v->klass->destroy) v->klass->destroy(v, v->holder);
    viewPoolFree(VIEW_POOL_EVALUATION, v->evaluation);
    viewPoolFree(VIEW_POOL_FRAME, v->frame);
    viewPoolFree(VIEW_POOL_SCREEN, v->screen);
    viewPoolFree(VIEW_POOL_DATA, v);
}

// Defaults of a new view (or the module's default view).
RtStatus setDefaults(RtView v) {
    v->klass = viewClass(0);
    v->holder = nullptr;
    v->evaluation = nullptr;
    // Has to stand before the setters below, since they reach the record through viewLive, which
    // follows this pointer.
    v->data = v;
    v->stackLink = nullptr;
    v->flags = 0;
    std::memcpy(v->planes, PLAIN, sizeof PLAIN);
    const RtPoint from = {1, 0, 0}, to = {0, 0, 0};
    const RtVector up = {0, 0, 1};
    // From (1, 0, 0) towards the origin with z up and 90 degrees of perspective. The camera comes
    // before clipping and resolution because attaching its holder clears the flags those two
    // setters raise.
    RtStatus st = RiViewSetPinhole(v, from, to, up, 2, 90.0);
    st |= RiViewSetClipping(v, 1.0, 1000.0);
    st |= RiViewSetResolution(v, 768, 576, 1.0);
    v->screen->shutter = 0;
    // The evaluation divides by this distance, so it must not stay at the zero left by clearing.
    // With 1.0 and 90 degrees the screen size is 2 * tan(45) * 1 = 2.
    v->frame->screenDistance = 1.0;
    v->serial = 0;
    set(v->frame->eye, 1, 0, 0);
    set(v->frame->target, 0, 0, 0);
    // This assignment also drops the aspect and clipping flags raised just above. RiViewEvaluate
    // raises them again when the camera supplies no aspect or not both distances.
    v->flags = VIEW_NEEDS_EVAL;
    return st;
}

// The holder of type t for the view: its own when it has that type, else a
// new one (the interface shader made when the shader database is present).
ViewHolder *holderFor(RtViewData *d, RtViewType t, bool *fresh) {
    *fresh = false;
    // A view of the same type is changed in place, which keeps its shader and the arguments a
    // setter does not touch. A holder reported as fresh belongs to no view yet, and the caller
    // must attach it through attachHolder.
    if (typeOf(d) == t && d->holder) {
        viewPullArgs(d->holder, t);
        return d->holder;
    }
    auto *h = (ViewHolder *)viewPoolAllocate(viewHolderPool(t));
    if (!h) return nullptr;
    std::memset((void *)h, 0, sizeof *h);
    if (viewState()->interfaces) {
        h->shader = RiInterfaceCreate(0x8C0006u, PROTOTYPE[t]);
        // With the shader database present a holder without a shader is not accepted, and nothing
        // has been attached to the view at this point.
        if (!h->shader) {
            viewPoolFree(viewHolderPool(t), h);
            return nullptr;
        }
    }
    *fresh = true;
    return h;
}

// The view's own record (the current view for null or the current-view
// area): what the "interface data" of its shader holds. Entries reach the
// live data through the record's data pointer, so the shader stays right
// when the view is made current or leaves the area again.
RtView ownRecord(RtView view) {
    ViewModuleState *s = viewState();
    return !view || (s && view == &s->area) ? (s ? s->current : nullptr) : view;
}

} // namespace

// ---- Public record functions ----------------------------------------------------

extern "C" RtView RiViewCreate(void) {
    if (!viewState()) return nullptr;
    RtView v = allocateView();
    if (!v) return nullptr;
    if (setDefaults(v) != 0) {
        freeView(v);
        return nullptr;
    }
    return v;
}

// Copies the live data, so for the current view the area and not its stale record. The result has
// its own holder and shader, is neither current nor on the stack, and changes to it do not reach
// the source.
extern "C" RtView RiViewCopy(RtView view) {
    ViewModuleState *s = viewState();
    RtViewData *src = viewLive(view);
    if (!s || !src) return nullptr;
    RtView v = allocateView();
    if (!v) return nullptr;
    // Gives the record a class before copyData, which brings in the source's class in its place.
    v->klass = viewClass(0);
    if (copyData(v, src, true) != 0) {
        freeView(v);
        return nullptr;
    }
    v->stackLink = nullptr;
    return v;
}

// Makes a view current by moving data: the area goes back to the old current view, the new view's
// data comes into the area, and its `data` pointer is turned to the area. Handles held by callers
// stay valid throughout, since viewLive follows that pointer.
extern "C" RtStatus RiViewSet(RtView view) {
    ViewModuleState *s = viewState();
    if (!s) return RI_NOT_STARTED;
    // A view on the stack (its link set, or the top itself) stays there until
    // popped: made current meanwhile, the pop would destroy it while current.
    if (!view || view == &s->area || view->data->stackLink || view == s->stackTop) {
        reportView(210, view);
        return RI_ERR_BAD_ARG;
    }
    if (view == s->current) return 0;
    RtView old = s->current;
    // True while the old view's live data sits in the area. The holder goes home with the copy, as
    // a bare pointer without duplication, and the copy turns `data` back to the record itself.
    if (old && old->data != old) {
        RtView oldLink = old->stackLink;
        copyData(old, &s->area, false);
        old->stackLink = oldLink;
    }
    copyData(&s->area, view, false);
    if (s->area.evaluation) s->area.evaluation->view = &s->area;
    s->area.stackLink = nullptr;
    // From here on a change made through the view's handle lands in the area. It must follow the
    // copies above, because copyData resets `data`.
    view->data = &s->area;
    // Raised after the copy, which clears this flag in its destination.
    s->area.flags |= VIEW_CURRENT;
    s->current = view;
    return 0;
}

extern "C" RtView RiViewGet(void) { return viewState() ? viewState()->current : nullptr; }

// The default view, the area and views on the stack are refused. The current view may be
// destroyed: the default view takes its place, and setting it brings the view's data out of the
// area before freeView releases the holder.
extern "C" RtStatus RiViewDestroy(RtView view) {
    ViewModuleState *s = viewState();
    if (!s) return RI_NOT_STARTED;
    if (!view || view == &s->defaultView || view == &s->area || view->stackLink || view == s->stackTop) {
        reportView(209, view);
        return RI_ERR_BAD_ARG;
    }
    // The current view gives way to the default view first (the set reports
    // its own refusal).
    if (view == s->current && RiViewSet(&s->defaultView) != 0) return RI_ERR_BAD_ARG;
    freeView(view);
    return 0;
}

// Saves the current view by putting it on the stack and goes on with a copy, which is returned.
// With A current, a push puts A on the stack and makes its copy B current; changes to B leave A as
// it was, and RiViewPop brings A back and destroys B.
extern "C" RtView RiViewPush(void) {
    ViewModuleState *s = viewState();
    if (!s) return nullptr;
    RtView cur = s->current;
    if (!cur || !cur->data) {
        reportView(208, cur);
        return nullptr;
    }
    RtView copy = RiViewCopy(cur);
    if (!copy) return nullptr;
    // The old current view leaves the area and joins the stack.
    copyData(cur, &s->area, false);
    // The data of the old view is already home. With no current view, RiViewSet does not copy the
    // area back a second time.
    s->current = nullptr;
    cur->stackLink = s->stackTop;
    s->stackTop = cur;
    RiViewSet(copy);
    return copy;
}

extern "C" RtStatus RiViewPop(void) {
    ViewModuleState *s = viewState();
    if (!s) return RI_NOT_STARTED;
    if (!s->stackTop) return RI_ERR_BAD_ARG;
    RtView top = s->stackTop;
    // The view leaves the stack before it is set, as RiViewSet refuses the stack's top and views
    // with a link.
    s->stackTop = top->stackLink;
    top->stackLink = nullptr;
    RtView previous = s->current;
    RiViewSet(top);
    // The view that was current is destroyed unless it is the default view, which belongs to the
    // module. It is no longer current here, so this does not switch views again.
    if (previous && previous != &s->defaultView && RiViewDestroy(previous) != 0) {
        // Reported by the destroy; the pop itself succeeded.
    }
    return 0;
}

extern "C" RtInt32 RiViewSize(void) { return 1288; }

// ---- Types ------------------------------------------------------------------------

extern "C" RtStatus RiViewAttachInterface(RtView view, RtViewType type, void *holder) {
    ViewModuleState *s = viewState();
    RtViewData *d = viewLive(view);
    const RtViewClass *klass = viewClass(type);
    if (!s || !d || !klass) return RI_ERR_BAD_ARG;
    // The holder being replaced is released, whatever its type (one of the
    // same type would otherwise be lost).
    if (d->holder && d->holder != holder && d->klass && d->klass->destroy) d->klass->destroy(view, d->holder);
    d->holder = (ViewHolder *)holder;
    d->klass = klass;
    RtView own = ownRecord(view);
    viewInvalidate(own);
    // The new camera may bring its own aspect and near and far distances, so the view's values
    // step back; RiViewEvaluate calls on them again when the camera leaves them out. A viewport
    // made for the old camera ends here too.
    d->flags &= ~(VIEW_ASPECT_FROM_RES | VIEW_CLIP_FROM_VIEW | VIEW_VIEWPORT);
    if (!d->holder) return 0;
    return setShaderArg(d->holder, "interface data", RI_TYPE_GENERICPTR, &own, sizeof own);
}

// The holder is lent, not given: it stays with the view and is released when the view's holder is
// replaced or the view is destroyed.
extern "C" RtStatus RiViewGetType(RtView view, RtViewType *type, void **holder) {
    RtViewData *d = viewLive(view);
    if (!d || !type) return RI_ERR_BAD_ARG;
    *type = typeOf(d);
    if (holder) *holder = d->holder;
    return 0;
}

extern "C" void *RiViewGetInterface(RtView view) {
    RtViewData *d = viewLive(view);
    return d && d->holder ? d->holder->shader : nullptr;
}

// On success the view owns the shader: it will be destroyed with the holder or when another
// replaces it. If the prototype name is not one of the four known ones, the call is refused and
// the view stays as it was.
extern "C" RtStatus RiViewSetInterface(RtView view, void *shader) {
    RtViewData *d = viewLive(view);
    if (!d || !shader) return 2;
    // The shader's prototype tells the view's type: a shader of another type
    // comes with a holder of that type, attached in place of the old one.
    RtShaderClass code = 0;
    const char *name = nullptr;
    RtViewType t = 0;
    if (RiShaderEnquire((RtShader *)shader, &code, &name, nullptr, nullptr) == 0 && name)
        for (RtViewType i = 1; i < 5; ++i)
            if (std::strcmp(name, PROTOTYPE[i]) == 0) t = i;
    if (t == 0) return RI_ERR_BAD_ARG; // not a view's interface
    if (typeOf(d) != t || !d->holder) {
        auto *h = (ViewHolder *)viewPoolAllocate(viewHolderPool(t));
        if (!h) return RI_ERR_NO_MEMORY;
        std::memset((void *)h, 0, sizeof *h);
        h->shader = shader;
        // Lets the new holder's arguments be taken from the shader. On the path below, for a view
        // that already has this type, no pull is made here; the getters, holderFor and copyHolder
        // make one before they use the arguments.
        viewPullArgs(h, t);
        return RiViewAttachInterface(view, t, h);
    }
    // Passing the shader the view already has must not destroy it, hence the comparison.
    if (d->holder->shader && d->holder->shader != shader) RiShaderDestroy((RtShader *)d->holder->shader);
    d->holder->shader = shader;
    RtView own = ownRecord(view);
    viewInvalidate(own);
    return setShaderArg(d->holder, "interface data", RI_TYPE_GENERICPTR, &own, sizeof own);
}

namespace {

// The common end of the camera setters. A fresh holder is attached, which also releases the old
// one; a holder already in the view has been changed in place, so just the invalidation and the
// flag changes of RiViewAttachInterface remain to be done.
RtStatus attachHolder(RtView view, RtViewType type, ViewHolder *h, bool fresh, RtStatus st) {
    if (fresh) return st | RiViewAttachInterface(view, type, h);
    viewInvalidate(view);
    RtViewData *d = viewLive(view);
    d->flags &= ~(VIEW_ASPECT_FROM_RES | VIEW_CLIP_FROM_VIEW | VIEW_VIEWPORT);
    return st;
}

// The holder's slot is written first and the shader receives the slot's value, so both hold the
// same and a holder without a shader is complete as well.
RtStatus setPoint(ViewHolder *h, const char *name, RtType type, double *slot, const double *v) {
    copy(slot, v);
    return setShaderArg(h, name, type, slot, 3 * sizeof(double));
}
RtStatus setDouble(ViewHolder *h, const char *name, double *slot, double v) {
    *slot = v;
    return setShaderArg(h, name, RI_TYPE_DOUBLE, slot, sizeof v);
}
RtStatus setEnum(ViewHolder *h, const char *name, RtEnum *slot, RtEnum v) {
    *slot = v;
    return setShaderArg(h, name, RI_TYPE_ENUM, slot, sizeof v);
}

} // namespace

extern "C" RtStatus RiViewSetPinhole(RtView view, const RtPoint from, const RtPoint to, const RtVector up,
                                     RtEnum projection, RtDouble dimension) {
    RtViewData *d = viewLive(view);
    if (!d || !from || !to || !up || (projection != 1 && projection != 2)) return RI_ERR_BAD_ARG;
    RtStatus st = 0;
    // This check and the next both run before the return, so a call with two bad arguments reports
    // both. Nothing in the view has changed by then.
    if (length(up) < 1e-10) {
        RiDiagnosticBegin(18, 496, RI_MODULE_VIEW);
        RiDiagnosticDouble(up[0]), RiDiagnosticDouble(up[1]), RiDiagnosticDouble(up[2]);
        RiDiagnosticEnd();
        st |= 18;
    }
    // Written as a negated comparison so that a NaN is refused too.
    if (!(dimension > 1e-10)) {
        reportDouble(18, 489, dimension);
        st |= 18;
    }
    if (st) return st;
    // An angle of 180 degrees would need an infinite window, so it is lowered and the call goes
    // on; `st` is 0 here and the diagnostic carries that status. For a parallel projection the
    // dimension is a size, and 250 stays 250.
    if (projection == 2 && dimension > 179) {
        reportDouble(st, 489, dimension);
        dimension = 179;
    }
    bool fresh;
    ViewHolder *h = holderFor(d, 1, &fresh);
    if (!h) return RI_ERR_NO_MEMORY;
    st |= setPoint(h, "from", RI_TYPE_POINT, h->args.from, from);
    st |= setPoint(h, "to", RI_TYPE_POINT, h->args.to, to);
    st |= setPoint(h, "up", RI_TYPE_VECTOR, h->args.up, up);
    st |= setEnum(h, "projection", &h->args.projection, projection);
    st |= setDouble(h, "view dimension", &h->args.dimension, dimension);
    return attachHolder(view, 1, h, fresh, st);
}

extern "C" RtStatus RiViewSetGeneral(RtView view, const RtPoint from, const RtPoint to, const RtVector up,
                                     RtEnum projection, RtDouble screenSize, const RtVector vpnIn,
                                     const RtVector vprIn) {
    RtViewData *d = viewLive(view);
    if (!d || !from || !to || !up || (projection != 1 && projection != 2)) return RI_ERR_BAD_ARG;
    double vpn[3], vpr[3];
    // An omitted plane normal becomes the line of sight, and an omitted right vector becomes the
    // normal crossed with up. From (1, 0, 0) to the origin with up (0, 0, 1) that gives (-1, 0, 0)
    // and (0, 1, 0).
    if (vpnIn) copy(vpn, vpnIn);
    else sub(to, from, vpn);
    if (vprIn) copy(vpr, vprIn);
    else cross(vpn, up, vpr);
    RtStatus st = 0;
    if (length(up) < 1e-10) {
        RiDiagnosticBegin(RI_ERR_BAD_ARG, 496, RI_MODULE_VIEW);
        RiDiagnosticDouble(up[0]), RiDiagnosticDouble(up[1]), RiDiagnosticDouble(up[2]);
        RiDiagnosticEnd();
        st |= RI_ERR_BAD_ARG;
    }
    if (!(screenSize > 1e-10)) {
        reportDouble(RI_ERR_BAD_ARG, 1113, screenSize);
        st |= RI_ERR_BAD_ARG;
    }
    if (st) return st;
    if (projection == 2 && screenSize > 179) {
        reportDouble(st, 489, screenSize);
        screenSize = 179;
    }
    bool fresh;
    ViewHolder *h = holderFor(d, 4, &fresh);
    if (!h) return RI_ERR_NO_MEMORY;
    st |= setPoint(h, "from", RI_TYPE_DOUBLEPOINT, h->args.from, from);
    st |= setPoint(h, "to", RI_TYPE_DOUBLEPOINT, h->args.to, to);
    st |= setPoint(h, "up", RI_TYPE_DOUBLEVECTOR, h->args.up, up);
    st |= setEnum(h, "projection", &h->args.projection, projection);
    // The same slot holds the pinhole's dimension, but not in the same unit: evaluation takes this
    // value directly as the screen size, whereas a perspective pinhole's value is an angle in
    // degrees.
    st |= setDouble(h, "screen size", &h->args.dimension, screenSize);
    st |= setPoint(h, "vpn", RI_TYPE_DOUBLEVECTOR, h->args.vpn, vpn);
    st |= setPoint(h, "vpr", RI_TYPE_DOUBLEVECTOR, h->args.vpr, vpr);
    return attachHolder(view, 4, h, fresh, st);
}

extern "C" RtStatus RiViewSetMatrices(RtView view, const RtMatrix w2s, const RtMatrix s2w) {
    RtViewData *d = viewLive(view);
    if (!d || (!w2s && !s2w)) return RI_ERR_BAD_ARG;
    // When both matrices are given the test rests on the screen to world one. The two are stored
    // as they come, so the caller must pass matrices that are inverses of each other.
    const double det = RiMatrixDeterminant(s2w ? s2w : w2s);
    // Refuses singular matrices and, by the negated form, a determinant that is not a number.
    // Mirroring matrices, with a negative determinant, are refused next.
    if (!(std::fabs(det) >= 1e-20)) {
        report(RI_ERR_BAD_ARG, 514);
        return RI_ERR_BAD_ARG;
    }
    if (det < 0) {
        report(RI_ERR_BAD_ARG, 1205);
        return RI_ERR_BAD_ARG;
    }
    RtMatrix a, b;
    if (w2s) RiMatrixAssign(a, w2s);
    if (s2w) RiMatrixAssign(b, s2w);
    // The missing matrix is made from the given one with the determinant computed above, so the
    // holder ends up with the pair: world to screen in m0, screen to world in m1.
    if (!w2s && RiMatrixInverse(s2w, det, a) != 0) return RI_ERR_BAD_ARG;
    if (!s2w && RiMatrixInverse(w2s, det, b) != 0) return RI_ERR_BAD_ARG;
    bool fresh;
    ViewHolder *h = holderFor(d, 2, &fresh);
    if (!h) return RI_ERR_NO_MEMORY;
    RiMatrixAssign(h->args.m0, a);
    RiMatrixAssign(h->args.m1, b);
    return attachHolder(view, 2, h, fresh, viewPushArgs(h, 2));
}

namespace {
// Fills a fresh holder with a complete camera, because the setters may supply just a model, just a
// projection or just a volume, and the rest has to mean something.
ViewHolder *openGLHolder(RtViewData *d, bool *fresh) {
    ViewHolder *h = holderFor(d, 3, fresh);
    if (h && *fresh) {
        // The default camera: at (1, 0, 0) looking at the origin with z up.
        RiMatrixSetZero(h->args.m0);
        // Points are row vectors: the new x is the old y, the new y is the old z, and the new z is
        // x - 1. The eye (1, 0, 0) goes to the origin and the world's origin to (0, 0, -1), in
        // front of a camera that looks down negative z.
        h->args.m0[0][2] = 1, h->args.m0[1][0] = 1, h->args.m0[2][1] = 1, h->args.m0[3][2] = -1,
        h->args.m0[3][3] = 1;
        RiMatrixSetZero(h->args.m1);
        // The same camera volume as below in matrix form: 1 / 1.33333 = 0.75, -(1000 + 1) / 999 =
        // -1.002 and -2 * 1000 / 999 = -2.002.
        h->args.m1[0][0] = 0.75, h->args.m1[1][1] = 1, h->args.m1[2][2] = -1.002, h->args.m1[2][3] = -1,
        h->args.m1[3][2] = -2.002;
        const double vol[6] = {-1.33333, 1.33333, -1.0, 1.0, 1.0, 1000.0};
        std::memcpy(h->args.volume, vol, sizeof vol);
        h->args.projection = 2;
        h->args.glFlags = 7;
    }
    return h;
}
} // namespace

extern "C" RtStatus RiViewSetOpenGLMatrices(RtView view, const RtMatrix model, const RtMatrix projection) {
    RtViewData *d = viewLive(view);
    if (!d) return RI_ERR_BAD_ARG;
    bool fresh;
    ViewHolder *h = openGLHolder(d, &fresh);
    if (!h) return RI_ERR_NO_MEMORY;
    if (model) RiMatrixAssign(h->args.m0, model), h->args.glFlags |= 1;
    // A new projection matrix makes the stored volume out of date, so its flag goes down;
    // RiViewGetOpenGLViewingVolume derives a new one when asked. A null matrix leaves the stored
    // one in place.
    if (projection) RiMatrixAssign(h->args.m1, projection), h->args.glFlags = (h->args.glFlags | 2) & ~4u;
    RtStatus st = viewPushArgs(h, 3);
    return attachHolder(view, 3, h, fresh, st);
}

extern "C" RtStatus RiViewSetOpenGLViewingVolume(RtView view, RtEnum projection, RtDouble l, RtDouble r, RtDouble b,
                                                 RtDouble t, RtDouble n, RtDouble f) {
    RtViewData *d = viewLive(view);
    if (!d || (projection != 1 && projection != 2)) return RI_ERR_BAD_ARG;
    // A tolerance relative to the size of the values, with 1 added for values near zero: 0 and
    // 1e-11 count as equal, 0 and 0.001 do not. It protects the divisions by r - l, t - b and f -
    // n in projectionFromVolume.
    auto differ = [](double a, double c) { return std::fabs(a - c) >= (std::fabs(a) + std::fabs(c) + 1) * 1e-10; };
    if (!differ(l, r) || !differ(b, t) || !differ(n, f)) return RI_ERR_BAD_ARG;
    bool fresh;
    ViewHolder *h = openGLHolder(d, &fresh);
    if (!h) return RI_ERR_NO_MEMORY;
    // Evaluation prefers a projection matrix over a volume, so the matrix flag must go down for
    // the new volume to take effect.
    h->args.glFlags &= ~2u;
    RtStatus st = setEnum(h, "projection", &h->args.projection, projection);
    static const char *const names[6] = {"left", "right", "bottom", "top", "near distance", "far distance"};
    const double v[6] = {l, r, b, t, n, f};
    for (int i = 0; i < 6; ++i) st |= setDouble(h, names[i], &h->args.volume[i], v[i]);
    h->args.glFlags |= 4;
    st |= setShaderArg(h, "flags", RI_TYPE_BITFIELD, &h->args.glFlags, sizeof(RtBitfield));
    return attachHolder(view, 3, h, fresh, st);
}

// ---- Evaluation -----------------------------------------------------------------------

extern "C" RtStatus RiViewEvaluationSet(RtView view, RtNat32 number, const void *value) {
    RtViewData *d = viewLive(view);
    RtViewEvaluation *e = d ? d->evaluation : nullptr;
    if (!e || !(e->given & G_RUNNING) || !value) {
        reportView(1096, d);
        return RI_ERR_BAD_ARG;
    }
    const double *v = (const double *)value;
    switch (number) {
    case 3: case 35: e->aspect = v[0], e->given |= G_ASPECT; return 0;
    case 4: case 36: copy(e->from, v), e->given |= G_FROM; return 0;
    case 11: {
        RtEnum p;
        // Copied by bytes, as the value here is an enumeration and must not be read through the
        // double pointer.
        std::memcpy(&p, value, sizeof p);
        e->perspective = p == 2;
        e->given |= G_PROJ;
        return 0;
    }
    case 17: case 37: copy(e->to, v), e->given |= G_TO; return 0;
    case 18: case 38: copy(e->up, v), e->given |= G_UP; return 0;
    case 19: case 39: copy(e->direction, v), e->given |= G_DIR; return 0;
    case 20: case 40: e->nearDistance = v[0], e->given |= G_NEAR; return 0;
    case 21: case 41: e->farDistance = v[0], e->given |= G_FAR; return 0;
    case 23: case 42: copy(e->vpn, v), e->given |= G_VPN; return 0;
    case 24: case 43: e->angle = v[0], e->given |= G_ANGLE; return 0;
    case 33: case 47: e->screenSize = v[0], e->given |= G_SIZE; return 0;
    case 31: case 32: {
        RtMatrix m;
        std::memcpy(m, value, sizeof m);
        RtMatrix w2s;
        if (number == 31) RiMatrixAssign(w2s, m);
        else if (RiMatrixInverse(m, RiMatrixDeterminant(m), w2s) != 0) break;
        const double det = RiMatrixDeterminant(w2s);
        if (!(std::fabs(det) >= 1e-20)) break;
        // When both matrices arrive, the second must agree with the first in determinant. A matrix
        // and an unrelated "inverse" are thereby refused in many cases, though equal determinants
        // do not prove them inverse.
        if (e->determinant != 0 && !vmath::near(det, e->determinant, 1e-10)) break;
        e->determinant = det;
        if (number == 31) RiMatrixAssign(e->worldToScreen, m), e->given |= G_W2S;
        else RiMatrixAssign(e->screenToWorld, m), e->given |= G_S2W;
        return 0;
    }
    default: break;
    }
    reportView(1097, d);
    return RI_ERR_BAD_ARG;
}

namespace {

void eyeAndDirection(RtViewEvaluation *e, const ViewArgs &a) {
    copy(e->from, a.from);
    sub(a.to, a.from, e->direction);
    // With eye and target in one place there is no direction, so the view looks along negative x
    // at a point one unit away.
    if (normalise(e->direction) < 1e-10) {
        set(e->direction, -1, 0, 0);
        set(e->to, a.from[0] - 1, a.from[1], a.from[2]);
    } else copy(e->to, a.to);
    copy(e->up, a.up);
    double c[3];
    cross(e->direction, e->up, c);
    // An up vector nearly parallel to the direction cannot fix the horizon, so another is chosen:
    // y when looking along z, otherwise z. Looking along (0, 0, -1) with up (0, 0, 1) the cross
    // product is zero and up becomes (0, 1, 0).
    if (length(c) < 0.001) {
        if (std::fabs(e->direction[0]) < 1e-10 && std::fabs(e->direction[1]) < 1e-10) set(e->up, 0, 1, 0);
        else set(e->up, 0, 0, 1);
    }
}

} // namespace

// Computes the camera from the holder's arguments into the running evaluation, without a shader.
// Type 0 needs no arguments; the others do. Types 0, 1 and 4 leave parameters, types 2 and 3 leave
// matrices, and RiViewEvaluate derives the other half.
RtStatus viewEvaluateArgs(RtViewData *d, RtViewType t, const ViewArgs *a) {
    ViewModuleState *s = viewState();
    RtViewEvaluation *e = d ? d->evaluation : nullptr;
    if (!s || !e || !(e->given & G_RUNNING) || (t != 0 && !a)) {
        reportView(1096, d);
        return RI_ERR_BAD_ARG;
    }
    switch (t) {
    case 0:
        set(e->from, 1, 0, 0), set(e->to, 0, 0, 0), set(e->direction, -1, 0, 0), set(e->up, 0, 0, 1);
        e->perspective = 1;
        e->angle = M_PI / 2;
        e->screenSize = 2 * std::tan(e->angle / 2) * d->frame->screenDistance;
        e->given |= 0x83F;
        return 0;
    case 1:
        e->perspective = a->projection == 2;
        eyeAndDirection(e, *a);
        if (e->perspective) {
            e->angle = a->dimension * DEG;
            // The full width of a window at the screen distance: 60 degrees at distance 1 gives 2
            // * tan(30) = 1.1547.
            e->screenSize = 2 * std::tan(e->angle / 2) * d->frame->screenDistance;
        } else e->angle = e->screenSize = a->dimension;
        e->given |= 0x83F;
        return 0;
    case 4:
        e->perspective = a->projection == 2;
        eyeAndDirection(e, *a);
        // The general camera states its size directly and sets no angle; step 12 of RiViewEvaluate
        // works it out when G_ANGLE is absent.
        e->screenSize = a->dimension;
        copy(e->vpn, a->vpn);
        copy(e->vpr, a->vpr);
        e->given |= 0xFF;
        return 0;
    case 2:
        RiMatrixAssign(e->worldToScreen, a->m0);
        RiMatrixAssign(e->screenToWorld, a->m1);
        e->given |= G_W2S | G_S2W;
        return 0;
    case 3: {
        // The projection: as given (flag 0x2), else from the viewing volume
        // (flag 0x4), else the identity; with the model (flag 0x1) first.
        RtMatrix P, t, w2s;
        if (a->glFlags & 2) RiMatrixAssign(P, a->m1);
        else if (a->glFlags & 4) projectionFromVolume(a->projection, a->volume, P);
        else RiMatrixSetIdentity(P);
        // With row vectors the leftmost matrix acts first: model, then projection, then the map
        // from clip space to the unit screen.
        if (a->glFlags & 1) RiMatrixMultiply(t, a->m0, P);
        else RiMatrixAssign(t, P);
        RiMatrixMultiply(w2s, t, s->clipToScreen);
        // `d` is live data whose `data` pointer names itself, so the call reaches the same
        // evaluation. Going through it adds the check for a singular matrix.
        return RiViewEvaluationSet(d, 31, w2s);
    }
    default: return RI_ERR_BAD_ARG;
    }
}

namespace {

void projectionFromVolume(RtEnum projection, const double *v, RtMatrix P) {
    const double l = v[0], r = v[1], b = v[2], t = v[3], n = v[4], f = v[5];
    // Maps the near plane to -1 and the far plane to 1. With n = 1 and f = 3 in perspective,
    // P[2][2] = -2 and P[3][2] = -3: a point at z = -1 gives z = -1 with w = 1, and one at z = -3
    // gives 3 with w = 3, thus 1.
    RiMatrixSetZero(P);
    if (projection == 2) {
        P[0][0] = 2 * n / (r - l), P[1][1] = 2 * n / (t - b), P[2][0] = (r + l) / (r - l),
        P[2][1] = (t + b) / (t - b), P[2][2] = -(f + n) / (f - n), P[2][3] = -1, P[3][2] = -2 * f * n / (f - n);
    } else {
        P[0][0] = 2 / (r - l), P[1][1] = 2 / (t - b), P[2][2] = -2 / (f - n), P[3][0] = -(r + l) / (r - l),
        P[3][1] = -(t + b) / (t - b), P[3][2] = -(f + n) / (f - n), P[3][3] = 1;
    }
}

// Image evaluation: resolution, pixel window, sub-image fractions, aspect.
void evaluateImage(RtViewData *d) {
    RtViewScreen *sc = d->screen;
    // A size of zero becomes 1, because the fractions and the aspect below divide by it.
    sc->width = d->width ? d->width : 1;
    sc->height = d->height ? d->height : 1;
    if (d->subImageSet) {
        // The window's values are unsigned.
        const RtNat32 w[4] = {(RtNat32)d->subImage[0], (RtNat32)d->subImage[1], (RtNat32)d->subImage[2],
                              (RtNat32)d->subImage[3]};
        // The end is limited to the last pixel, so a window larger than the image still ends
        // inside it. The subtraction cannot wrap, since the width is at least 1.
        const RtNat32 x0 = std::min(w[0], w[1]), x1 = std::min(std::max(w[0], w[1]), sc->width - 1);
        const RtNat32 y0 = std::min(w[2], w[3]), y1 = std::min(std::max(w[2], w[3]), sc->height - 1);
        sc->pixel[0] = (RtInt32)x0, sc->pixel[1] = (RtInt32)x1, sc->pixel[2] = (RtInt32)y0, sc->pixel[3] = (RtInt32)y1;
        // Pixel numbers include the last one, hence the + 1. In an image 768 wide, pixels 192 to
        // 383 give 0.25 to 384 / 768 = 0.5.
        sc->x0 = double(x0) / sc->width, sc->x1 = (double(x1) + 1) / sc->width;
        sc->y0 = double(y0) / sc->height, sc->y1 = (double(y1) + 1) / sc->height;
    } else {
        sc->pixel[0] = 0, sc->pixel[1] = sc->width - 1, sc->pixel[2] = 0, sc->pixel[3] = sc->height - 1;
        sc->x0 = 0, sc->x1 = 1, sc->y0 = 0, sc->y1 = 1;
    }
    sc->z0 = 0, sc->z1 = 1;
    // Overrides an aspect the camera may have given. The default 768 by 576 with square pixels
    // gives 1.3333.
    if (d->flags & VIEW_ASPECT_FROM_RES) {
        d->evaluation->aspect = double(sc->width) * d->pixelAspect / sc->height;
        d->evaluation->given |= G_ASPECT;
    }
}

void evaluateClipPlanes(RtViewData *d) {
    RtViewEvaluation *e = d->evaluation;
    if (d->flags & VIEW_CLIP_FROM_VIEW) {
        // The caller may set the two distances in either order; they are sorted here.
        e->nearDistance = std::min(d->nearDistance, d->farDistance);
        e->farDistance = std::max(d->nearDistance, d->farDistance);
        e->given |= G_NEAR | G_FAR;
    }
    // Starts from the plain planes, so that sub-image planes of an earlier evaluation do not
    // remain. The bounds read below come from evaluateImage, which must have run before.
    std::memcpy(d->planes, PLAIN, sizeof PLAIN);
    if (d->subImageSet) {
        RtViewScreen *sc = d->screen;
        // A bound within a thousandth of the image's edge is taken as the edge, which keeps the
        // plain plane and lets RiViewClassifyScreenPoints use its quicker path.
        if (sc->x0 < 0.001) sc->x0 = 0;
        else d->planes[1] = subXMin;
        if (sc->x1 > 0.999) sc->x1 = 1;
        else d->planes[0] = subXMax;
        if (sc->y0 < 0.001) sc->y0 = 0;
        else d->planes[2] = subYMin;
        if (sc->y1 > 0.999) sc->y1 = 1;
        else d->planes[3] = subYMax;
    }
}

} // namespace

// Brings the live data up to date. The interface supplies parameters or matrices, whatever is
// missing is derived, then the screen and frame records are filled for the projection functions. A
// failure returns before the flag is cleared at the end, so the next call tries again.
extern "C" RtStatus RiViewEvaluate(RtView view) {
    ViewModuleState *s = viewState();
    if (!s) return RI_NOT_STARTED;
    RtViewData *d = viewLive(view);
    if (!d) return RI_ERR_BAD_ARG;
    // Makes the call cheap when nothing has changed, so the projection functions can call it for
    // each point.
    if (!(d->flags & VIEW_NEEDS_EVAL)) return 0;
    if (!d->evaluation) {
        d->evaluation = (RtViewEvaluation *)viewPoolAllocate(VIEW_POOL_EVALUATION);
        if (!d->evaluation) return RI_ERR_NO_MEMORY;
        std::memset((void *)d->evaluation, 0, sizeof *d->evaluation);
    }
    RtViewEvaluation *e = d->evaluation;
    e->view = d;
    // Eye and target start from the last frame, for an interface that does not supply them.
    copy(e->from, d->frame->eye);
    copy(e->to, d->frame->target);
    d->serial = ++s->evaluationCounter;
    // 4. The interface fills the evaluation.
    e->determinant = 0;
    // Opens the evaluation for RiViewEvaluationSet and viewEvaluateArgs and forgets what earlier
    // runs had given. The flag goes down right after the interface returns and before its status
    // is looked at, so a failed run does not leave it open.
    e->given = G_RUNNING;
    RtView who = view ? view : s->current;
    RtStatus st = d->klass && d->klass->evaluate ? d->klass->evaluate(who, d->holder) : RI_ERR_BAD_ARG;
    e->given &= ~G_RUNNING;
    if (st != 0) {
        reportView(1093, who);
        return RI_ERR_BAD_ARG;
    }
    // 5. Sufficiency.
    const bool matrices = (e->given & (G_W2S | G_S2W)) != 0;
    if (matrices) {
        if ((e->given & (G_W2S | G_S2W)) == G_W2S) {
            if (RiMatrixInverse(e->worldToScreen, RiMatrixDeterminant(e->worldToScreen), e->screenToWorld) != 0) {
                reportView(1093, who);
                return RI_ERR_BAD_ARG;
            }
            e->given |= G_S2W;
        }
        // If these flags stay up, the image and clipping steps may add an aspect or distances to
        // `given`, and step 10 then rebuilds the matrices from the camera's parameters. The two
        // option bits let given matrices win over the view's resolution and clipping.
        if (s->matrixOptions & 1) d->flags &= ~VIEW_ASPECT_FROM_RES;
        if (s->matrixOptions & 2) d->flags &= ~VIEW_CLIP_FROM_VIEW;
    } else {
        const RtNat32 g = e->given;
        bool ok = (g & 0x34) == 0x34;
        if (ok) {
            // A parallel camera needs a direction, or both points to form one. A perspective
            // camera needs its eye in every case, plus a target or a direction.
            if (!e->perspective) ok = (g & G_DIR) || (g & (G_FROM | G_TO)) == (G_FROM | G_TO);
            else ok = (g & G_FROM) && (g & (G_TO | G_DIR));
        }
        if (!ok) {
            reportView(1093, who);
            return RI_ERR_BAD_ARG;
        }
        if (!(g & G_DIR)) {
            sub(e->to, e->from, e->direction);
            normalise(e->direction);
        }
        if (g & G_VPN) {
            normalise(e->vpn);
            // The plane normal is turned to the side the camera looks to; a caller may pass either
            // of the two opposite normals.
            if (dot(e->vpn, e->direction) < 0) set(e->vpn, -e->vpn[0], -e->vpn[1], -e->vpn[2]);
        } else copy(e->vpn, e->direction);
        // A camera that leaves out either distance uses the view's own pair, and one without an
        // aspect takes it from the resolution. Both flags are read by the steps below.
        if ((g & (G_NEAR | G_FAR)) != (G_NEAR | G_FAR)) d->flags |= VIEW_CLIP_FROM_VIEW;
        if (!(g & G_ASPECT)) d->flags |= VIEW_ASPECT_FROM_RES;
    }
    // 6. Camera parameters of matrices.
    double E[3], dist = 0, window = 0, down[3];
    if (matrices) {
        const RtNat32 r = RiViewDecomposeMatrices(e, E, &dist, &window, down);
        if (r & 1) {
            reportView(1202, who);
            return RI_ERR_BAD_ARG;
        }
        e->given |= r & (G_OBLIQUE | G_SKEWED);
        if (!(e->given & G_SIZE))
            e->screenSize = e->perspective ? window * d->frame->screenDistance / e->nearDistance : window;
    }
    // 7.
    if (normalise(e->up) < 1e-10) return RI_ERR_BAD_ARG;
    // Remembered so that step 10 can tell whether the image or clipping step has supplied
    // something the matrices were not made with.
    const RtNat32 before = e->given;
    // 8-9.
    evaluateImage(d);
    evaluateClipPlanes(d);
    // 10. Matrices.
    double centre[3], vpr[3];
    if (matrices && ((before ^ e->given) & 0x7FF) == 0) {
        // The given matrices stand; world to screen from screen to world
        // when the interface gave only the latter.
        if (!(e->given & G_W2S)) {
            if (RiMatrixInverse(e->screenToWorld, RiMatrixDeterminant(e->screenToWorld), e->worldToScreen) != 0) {
                reportView(1093, who);
                return RI_ERR_BAD_ARG;
            }
            e->given |= G_W2S;
        }
        // Keeps step 12 from computing the angle for a camera whose matrices stand as given.
        e->given |= G_ANGLE;
        copy(centre, E);
        cross(e->vpn, e->up, vpr);
        copy(vpr, e->vpr);
    } else {
        double n = e->nearDistance, f = e->farDistance;
        if (f < n) std::swap(n, f);
        if (e->perspective) {
            // In perspective the near plane must lie in front of the eye. Near 0 with far 1000
            // becomes max(1000 * 0.001, 0.001) = 1.
            if (f < 0.001) f = 0.001;
            if (n < 0.001) n = std::max(f * 0.001, 0.001);
        }
        // Equal distances would leave no depth and are spread apart: 5 and 5 become 4.995 and
        // 5.005. Very small ones are set to 0.001 and 0.002, so that near does not fall to zero.
        if (vmath::near(n, f, 1e-10)) {
            if (f >= 0.002) {
                const double m = std::max(f * 0.001, 0.001);
                n -= m, f += m;
            } else n = 0.001, f = 0.002;
        }
        e->nearDistance = n, e->farDistance = f;
        // In perspective the matrices are built for a window on the near plane, so the size is
        // scaled from the screen distance to `n`: size 2 at distance 1 gives 1 for n = 0.5.
        window = e->perspective ? e->screenSize * n / d->frame->screenDistance : e->screenSize;
        const RtNat32 r = RiViewBuildMatrices(e->from, e->direction, e->up, e->vpn, (e->given & G_VPR) ? e->vpr : nullptr,
                                              window, e->aspect, e->perspective, n, f, centre, &dist, vpr, down,
                                              e->worldToScreen, e->screenToWorld);
        if (r & 1) {
            reportView(1203, who);
            return RI_ERR_BAD_ARG;
        }
        e->given |= r & (G_OBLIQUE | G_SKEWED);
        copy(e->vpr, vpr);
        e->determinant = RiMatrixDeterminant(e->worldToScreen);
    }
    // 11. Screen record, with the viewport: V takes viewport screen points to
    // full-image ones (x sx + ox, y sy + oy).
    if (d->flags & VIEW_VIEWPORT) {
        RtMatrix V, Vinv, t;
        RiMatrixSetIdentity(V);
        V[0][0] = d->viewport[2], V[1][1] = d->viewport[3], V[3][0] = d->viewport[0], V[3][1] = d->viewport[1];
        if (RiMatrixInverse(V, RiMatrixDeterminant(V), Vinv) != 0) return RI_ERR_BAD_ARG;
        // A viewport point goes to the full image before it goes to the world, and a world point
        // comes out of the full image into the viewport last. That puts V on the left here and its
        // inverse on the right below, and the two results stay inverse to each other.
        RiMatrixMultiply(t, V, e->screenToWorld);
        RiMatrixAssign(e->screenToWorld, t);
        RiMatrixMultiply(t, e->worldToScreen, Vinv);
        RiMatrixAssign(e->worldToScreen, t);
        d->screen->width = d->baseWidth ? d->baseWidth : 1;
        d->screen->height = d->baseHeight ? d->baseHeight : 1;
        d->screen->pixel[0] = 0, d->screen->pixel[1] = RtInt32(d->screen->width - 1);
        d->screen->pixel[2] = 0, d->screen->pixel[3] = RtInt32(d->screen->height - 1);
        // The camera now describes the viewport's window: its centre, and
        // with unequal scales its aspect and size.
        const double mid[4] = {0.5, 0.5, 0, 1};
        double c4[4] = {0, 0, 0, 0};
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k) c4[j] += mid[k] * e->screenToWorld[k][j];
        if (std::fabs(c4[3]) > 1e-300) {
            const double c[3] = {c4[0] / c4[3], c4[1] / c4[3], c4[2] / c4[3]};
            if (e->perspective) {
                double toward[3], old[3];
                sub(c, e->from, toward);
                sub(e->to, e->from, old);
                const double reach = length(old), cd = length(toward);
                if (cd > 1e-300 && dist > 1e-300) {
                    copy(e->direction, toward);
                    normalise(e->direction);
                    // The target keeps its proportion to the window: with the old centre at
                    // distance 1 and the old target at 10, the new target is ten times the vector
                    // to the new centre. `dist` is replaced afterwards, since this line still
                    // needs the old one.
                    addScaled(e->from, toward, reach / dist, e->to);
                    dist = cd;
                }
            } else {
                double shift[3];
                sub(c, centre, shift);
                // A parallel camera does not turn; eye and target slide sideways with the window.
                addScaled(e->from, shift, 1, e->from);
                addScaled(e->to, shift, 1, e->to);
            }
            copy(centre, c);
        }
        const double sx = d->viewport[2], sy = d->viewport[3];
        // The screen size measures the shorter side, so with unequal scales the factor depends on
        // which side is shorter before and after. With aspect 1.3333, sx = 0.5 and sy = 1 the new
        // aspect is 0.6667, the width is now the shorter side, and k = 0.6667 of the old height.
        double k = sx;
        if (!near(sx, sy, 1e-10)) {
            const double oldAspect = e->aspect, newAspect = oldAspect * sx / sy;
            if (oldAspect > 1) k = newAspect > 1 ? sy : newAspect * sy;
            else k = newAspect > 1 ? sx / newAspect : sx;
            e->aspect = newAspect;
        }
        e->screenSize *= k;
        window *= k;
        // The angle of the whole image does not hold for the part, so step 12 measures it again.
        e->given &= ~G_ANGLE;
        // A part away from the image's middle is seen at a slant: the line to its centre is no
        // longer perpendicular to the right vector.
        if (std::fabs(dot(vpr, e->direction)) >= 1e-10) e->given |= G_OBLIQUE;
        else e->given &= ~G_OBLIQUE;
    }
    RiMatrixAssign(d->screen->worldToScreen, e->worldToScreen);
    RiMatrixAssign(d->screen->screenToWorld, e->screenToWorld);
    d->screen->projection = e->perspective ? 2 : 1;
    // 12. Angle.
    if (!(e->given & G_ANGLE)) {
        if (e->perspective) {
            const double half = window / 2;
            double a[3], b[3], eo[3];
            sub(centre, e->from, eo);
            // Measured across the shorter side, as the screen size is. The angle lies between the
            // two edge midpoints as seen from the eye, which also holds off centre. A window of 2
            // at distance 1 gives perpendicular vectors and thus 90 degrees.
            const double *axis = e->aspect > 1 ? down : vpr;
            addScaled(eo, axis, half, a);
            addScaled(eo, axis, -half, b);
            const double la = length(a), lb = length(b);
            double c = dot(a, b) / (la * lb);
            // Rounding can take the cosine slightly past 1, where acos has no value.
            e->angle = std::acos(c > 1 ? 1 : c < -1 ? -1 : c);
        } else e->angle = e->screenSize;
    }
    // 13. Frame.
    RtViewFrame *fr = d->frame;
    copy(fr->eye, e->from), copy(fr->target, e->to), copy(fr->up, e->up), copy(fr->direction, e->direction);
    copy(fr->vpn, e->vpn), copy(fr->right, vpr), copy(fr->down, down);
    fr->dimension = e->angle;
    fr->screenSize = e->screenSize;
    fr->nearDistance = e->nearDistance, fr->farDistance = e->farDistance;
    fr->aspect = e->aspect, fr->invAspect = e->aspect != 0 ? 1 / e->aspect : 0;
    for (int i = 0; i < 3; ++i) {
        // The shorter side has the screen size as its length. Size 2 with aspect 1.3333 gives
        // edges of 2.667 and 2; with aspect 0.5 they are 2 and 4.
        if (e->aspect > 1) fr->xEdge[i] = e->screenSize * e->aspect * vpr[i], fr->yEdge[i] = e->screenSize * down[i];
        else fr->xEdge[i] = e->screenSize * vpr[i], fr->yEdge[i] = e->screenSize / e->aspect * down[i];
    }
    double along;
    // The way from the eye to the centre of the window at the screen distance, measured along the
    // direction. Normally it is scaled up from the near plane; with a near distance of about zero
    // the slant of the plane is used instead, to avoid the division.
    if (e->nearDistance < 1e-10) along = fr->screenDistance / dot(e->vpn, e->direction);
    else along = fr->screenDistance * dist / e->nearDistance;
    // Half of both edges is taken off the centre, so the origin is the corner where pixel (0, 0)
    // begins and RiViewProjectImageToWorld can add fractions of the edges to it.
    for (int i = 0; i < 3; ++i)
        fr->origin[i] = e->from[i] + e->direction[i] * along - (fr->xEdge[i] + fr->yEdge[i]) / 2;
    if (e->perspective && e->angle > 0) {
        // Divided by the longer side of the image: 90 degrees over 768 pixels is 1.5708 / 768 =
        // 0.002045.
        fr->anglePerPixel = e->angle / std::max(d->screen->width, d->screen->height);
        fr->tanAnglePerPixel = std::tan(fr->anglePerPixel);
    } else fr->anglePerPixel = fr->tanAnglePerPixel = 0;
    d->flags &= ~VIEW_NEEDS_EVAL;
    return 0;
}

// ---- Getters of the types --------------------------------------------------------------

extern "C" RtStatus RiViewGetPinhole(RtView view, RtPoint from, RtPoint to, RtVector up, RtEnum *projection,
                                     RtDouble *dimension) {
    RtViewData *d = viewLive(view);
    if (!d || !from || !to || !up || !projection || !dimension) return RI_ERR_BAD_ARG;
    // A pinhole view answers with the arguments it was set with, without an evaluation, so a
    // viewport does not show in them. Other types are evaluated and expressed as a pinhole.
    if (typeOf(d) == 1 && d->holder) {
        viewPullArgs(d->holder, 1);
        const ViewArgs &a = d->holder->args;
        copy(from, a.from), copy(to, a.to), copy(up, a.up);
        *projection = a.projection, *dimension = a.dimension;
        return 0;
    }
    RtStatus st = RiViewEvaluate(view);
    if (st) return st;
    const RtViewEvaluation *e = d->evaluation;
    copy(from, e->from), copy(to, e->to), copy(up, e->up);
    *projection = e->perspective ? 2 : 1;
    *dimension = e->perspective ? e->angle * RAD : e->screenSize;
    // A pinhole has no place for a tilted plane or a skewed right vector. The outputs are filled
    // with the nearest description all the same, but the status tells the caller that they do not
    // reproduce the view.
    if (e->given & (G_OBLIQUE | G_SKEWED)) {
        reportView(1099, d);
        return RI_ERR_BAD_ARG;
    }
    return 0;
}

extern "C" RtStatus RiViewGetGeneral(RtView view, RtPoint from, RtPoint to, RtVector up, RtEnum *projection,
                                     RtDouble *screenSize, RtVector vpn, RtVector vpr) {
    RtViewData *d = viewLive(view);
    if (!d || !from || !to || !up || !projection || !screenSize || !vpn || !vpr) return RI_ERR_BAD_ARG;
    if (typeOf(d) == 4 && d->holder) {
        viewPullArgs(d->holder, 4);
        const ViewArgs &a = d->holder->args;
        copy(from, a.from), copy(to, a.to), copy(up, a.up), copy(vpn, a.vpn), copy(vpr, a.vpr);
        *projection = a.projection, *screenSize = a.dimension;
        return 0;
    }
    RtStatus st = RiViewEvaluate(view);
    if (st) return st;
    const RtViewEvaluation *e = d->evaluation;
    // No refusal for slanted cameras here, unlike the pinhole getter, because the plane normal and
    // the right vector are part of the answer.
    copy(from, e->from), copy(to, e->to), copy(up, e->up), copy(vpn, e->vpn), copy(vpr, e->vpr);
    *projection = e->perspective ? 2 : 1;
    *screenSize = e->screenSize;
    return 0;
}

extern "C" RtStatus RiViewGetMatrices(RtView view, RtMatrix w2s, RtMatrix s2w) {
    RtViewData *d = viewLive(view);
    if (!d) return RI_ERR_BAD_ARG;
    // A matrix view returns the pair it was given. For the other types the evaluated pair is
    // returned, with any viewport already included.
    if (typeOf(d) == 2 && d->holder) {
        viewPullArgs(d->holder, 2);
        if (w2s) RiMatrixAssign(w2s, d->holder->args.m0);
        if (s2w) RiMatrixAssign(s2w, d->holder->args.m1);
        return 0;
    }
    RtStatus st = RiViewEvaluate(view);
    if (st) return st;
    if (w2s) RiMatrixAssign(w2s, d->evaluation->worldToScreen);
    if (s2w) RiMatrixAssign(s2w, d->evaluation->screenToWorld);
    return 0;
}

extern "C" RtStatus RiViewGetOpenGLMatrices(RtView view, RtMatrix model, RtMatrix projection) {
    ViewModuleState *s = viewState();
    RtViewData *d = viewLive(view);
    if (!s || !d) return RI_ERR_BAD_ARG;
    if (typeOf(d) == 3 && d->holder) {
        viewPullArgs(d->holder, 3);
        ViewArgs &a = d->holder->args;
        // A holder without a model gets the identity stored, so the caller reads a defined matrix.
        // The flag stays down, and evaluation goes on without a model, which amounts to the same.
        if (!(a.glFlags & 1)) {
            RiMatrixSetIdentity(a.m0);
            viewPushArgs(d->holder, 3);
        }
        if (model) RiMatrixAssign(model, a.m0);
        if (projection) {
            // The same choice as in viewEvaluateArgs, a matrix before a volume before the
            // identity, so the caller sees the projection that evaluation uses.
            if (a.glFlags & 2) RiMatrixAssign(projection, a.m1);
            else if (a.glFlags & 4) projectionFromVolume(a.projection, a.volume, projection);
            else RiMatrixSetIdentity(projection);
        }
        return 0;
    }
    RtStatus st = RiViewEvaluate(view);
    if (st) return st;
    const RtViewEvaluation *e = d->evaluation;
    double n[3], r[3], u[3];
    copy(n, e->vpn);
    // An orthogonal frame from the plane normal: right, then up made perpendicular to both. It
    // fails when up is parallel to the normal.
    cross(n, e->up, r);
    if (normalise(r) < 1e-300) return RI_ERR_BAD_ARG;
    cross(r, n, u);
    RtMatrix T, Rm, M, Minv, t;
    const RtVector negFrom = {-e->from[0], -e->from[1], -e->from[2]};
    RiMatrixCreateTranslation(T, nullptr, negFrom);
    RiMatrixSetIdentity(Rm);
    // The axes stand in columns because points are row vectors. The normal is negated because an
    // OpenGL camera looks down its negative z axis.
    for (int i = 0; i < 3; ++i) Rm[i][0] = r[i], Rm[i][1] = u[i], Rm[i][2] = -n[i];
    RiMatrixMultiply(M, T, Rm);
    if (e->given & G_SKEWED) {
        const double c = dot(r, e->vpr);
        double angle = std::acos(c > 1 ? 1 : c < -1 ? -1 : c);
        if (dot(u, e->vpr) > 0) angle = -angle;
        RtMatrix sh, sc;
        const RtVector ax = {1, 0, 0}, ay = {0, 1, 0};
        if (RiMatrixCreateShear(sh, nullptr, ax, ay, angle) == 0 && RiMatrixCreateScale(sc, nullptr, nullptr, 1 / c, 1, 1) == 0) {
            RiMatrixMultiply(t, M, sh);
            RiMatrixMultiply(M, t, sc);
        }
    }
    if (model) RiMatrixAssign(model, M);
    if (projection) {
        if (RiMatrixInverse(M, RiMatrixDeterminant(M), Minv) != 0) return RI_ERR_BAD_ARG;
        // Taking the projection as the inverse model times the whole chain makes model times
        // projection equal world to screen to clip. Whatever the model matrix does not express
        // ends up in the projection.
        RiMatrixMultiply(t, Minv, e->worldToScreen);
        RiMatrixMultiply(projection, t, s->screenToClip);
    }
    return 0;
}

extern "C" RtStatus RiViewGetOpenGLViewingVolume(RtView view, RtEnum *projection, RtDouble *l, RtDouble *r,
                                                 RtDouble *b, RtDouble *t, RtDouble *n, RtDouble *f) {
    RtViewData *d = viewLive(view);
    if (!d || !projection || !l || !r || !b || !t || !n || !f) return RI_ERR_BAD_ARG;
    const bool gl = typeOf(d) == 3 && d->holder;
    if (gl) viewPullArgs(d->holder, 3);
    if (gl && (d->holder->args.glFlags & 4)) { // a stored volume is answered as it stands
        const ViewArgs &a = d->holder->args;
        *projection = a.projection;
        *l = a.volume[0], *r = a.volume[1], *b = a.volume[2], *t = a.volume[3], *n = a.volume[4], *f = a.volume[5];
        return 0;
    }
    RtMatrix P, Pinv;
    RtStatus st = RiViewGetOpenGLMatrices(view, nullptr, P);
    if (st) return st;
    auto fail = [&]() -> RtStatus {
        // The diagnostic is for OpenGL views; for other types the status alone says that no volume
        // could be found.
        if (gl) reportView(1208, d);
        return RI_ERR_BAD_ARG;
    };
    if (RiMatrixInverse(P, RiMatrixDeterminant(P), Pinv) != 0) return fail();
    auto map = [&](double x, double y, double z, double out[4]) {
        const double p[4] = {x, y, z, 1};
        for (int j = 0; j < 4; ++j) out[j] = p[0] * Pinv[0][j] + p[1] * Pinv[1][j] + p[2] * Pinv[2][j] + p[3] * Pinv[3][j];
        return std::fabs(out[3]) >= 1e-10;
    };
    double lo[4], hi[4], fa[4];
    // The volume is read off by taking clip points back through the inverse: two opposite near
    // corners give the four sides and the near distance, the middle of the far plane gives the far
    // distance. With n = 1 and f = 3, (0, 0, 1) comes back at z = -3, thus 3.
    if (!map(-1, -1, -1, lo) || !map(1, 1, -1, hi) || !map(0, 0, 1, fa)) return fail();
    *l = lo[0] / lo[3], *b = lo[1] / lo[3], *n = -lo[2] / lo[3];
    *r = hi[0] / hi[3], *t = hi[1] / hi[3];
    *f = -fa[2] / fa[3];
    // A parallel projection leaves w at 1, so its last column must be 0, 0, 0, 1.
    const bool parallel = std::fabs(P[0][3]) < 1e-10 && std::fabs(P[1][3]) < 1e-10 && std::fabs(P[2][3]) < 1e-10 &&
                          std::fabs(P[3][3] - 1) < 1e-10;
    *projection = parallel ? 1 : 2;
    // Kept in the holder, so the next call answers at once. The matrix flag is not touched, and
    // where it is up evaluation goes on using the matrix.
    if (gl) {
        ViewArgs &a = d->holder->args;
        const double v[6] = {*l, *r, *b, *t, *n, *f};
        std::memcpy(a.volume, v, sizeof v);
        a.projection = *projection;
        a.glFlags |= 4;
        viewPushArgs(d->holder, 3);
    }
    return 0;
}

// ---- Image window and clipping ---------------------------------------------------------

extern "C" RtStatus RiViewSetResolution(RtView view, RtNat32 width, RtNat32 height, RtDouble pixelAspect) {
    RtViewData *d = viewLive(view);
    if (!d) return RI_ERR_BAD_ARG;
    RtStatus st = 0;
    if (!width) RiDiagnosticBegin(18, 487, RI_MODULE_VIEW), RiDiagnosticNat32(width), RiDiagnosticEnd(), st = 18;
    if (!height) RiDiagnosticBegin(18, 487, RI_MODULE_VIEW), RiDiagnosticNat32(height), RiDiagnosticEnd(), st = 18;
    if (!(pixelAspect > 0.00001)) reportDouble(18, 488, pixelAspect), st = 18;
    if (st) return st;
    // Setting the same resolution again, with no sub-image and the aspect already taken from the
    // resolution, keeps the evaluation.
    if (width != d->width || height != d->height || pixelAspect != d->pixelAspect || d->subImageSet ||
        !(d->flags & VIEW_ASPECT_FROM_RES)) {
        d->width = width, d->height = height, d->pixelAspect = pixelAspect;
        // The window becomes the whole image, which is what RiViewGetSubImage then returns, while
        // `subImageSet` at 0 leaves the plain planes in use.
        d->subImage[0] = 0, d->subImage[1] = RtInt32(width - 1), d->subImage[2] = 0, d->subImage[3] = RtInt32(height - 1);
        d->subImageSet = 0;
        viewInvalidate(view ? view : (viewState() ? viewState()->current : nullptr));
        d->flags |= VIEW_NEEDS_EVAL;
    }
    d->flags = (d->flags | VIEW_ASPECT_FROM_RES) & ~VIEW_VIEWPORT;
    return 0;
}

extern "C" RtStatus RiViewGetResolution(RtView view, RtNat32 *width, RtNat32 *height, RtDouble *pixelAspect) {
    RtViewData *d = viewLive(view);
    if (!d) return RI_ERR_BAD_ARG;
    if (width) *width = d->width;
    if (height) *height = d->height;
    if (pixelAspect) *pixelAspect = d->pixelAspect;
    return 0;
}

extern "C" RtStatus RiViewSetSubImage(RtView view, const RtInt32 rect[4]) {
    RtViewData *d = viewLive(view);
    if (!d || !rect) return RI_ERR_BAD_ARG;
    // The order is x first, x last, y first, y last, both ends included. The comparison is
    // unsigned, so -1 counts as 4294967295 and the pair (-1, 5) is refused. Ends beyond the image
    // are accepted here and limited by evaluateImage.
    if (RtNat32(rect[0]) > RtNat32(rect[1]) || RtNat32(rect[2]) > RtNat32(rect[3])) return 18;
    if (!d->subImageSet || std::memcmp(d->subImage, rect, sizeof d->subImage) != 0) {
        std::memcpy(d->subImage, rect, sizeof d->subImage);
        d->subImageSet = 1;
        viewInvalidate(view);
        d->flags |= VIEW_NEEDS_EVAL;
    }
    d->flags &= ~VIEW_VIEWPORT;
    return 0;
}

extern "C" RtStatus RiViewGetSubImage(RtView view, RtInt32 rect[4]) {
    RtViewData *d = viewLive(view);
    if (!d || !rect) return RI_ERR_BAD_ARG;
    std::memcpy(rect, d->subImage, sizeof d->subImage);
    return 0;
}

extern "C" RtStatus RiViewScaleImage(RtView view, RtInt32 factor) {
    RtViewData *d = viewLive(view);
    if (!d) return RI_ERR_BAD_ARG;
    if (factor == 0) {
        RiDiagnosticBegin(18, 487, RI_MODULE_VIEW), RiDiagnosticInt32(0), RiDiagnosticEnd();
        return 18;
    }
    // Sizes and the window are unsigned; a result beyond 32 bits (or a
    // negative factor) is refused and nothing changes.
    const int64_t k = factor;
    // All six results are computed in 64 bits before any is stored, so a refusal leaves the view
    // untouched. A negative factor wraps here and is caught by its sign in the loop below.
    uint64_t scaled[6] = {d->width * (uint64_t)k, d->height * (uint64_t)k};
    for (int i = 0; i < 4; ++i) {
        const uint64_t w = (RtNat32)d->subImage[i];
        // The last pixel is scaled as an end, not as a position: with factor 2 the window 10 to 19
        // becomes 20 to (19 + 1) * 2 - 1 = 39, twice as many pixels.
        scaled[2 + i] = i & 1 ? (w + 1) * k - 1 : w * k;
    }
    for (uint64_t v : scaled)
        if (k < 0 || v > 0xFFFFFFFFu) return RI_ERR_BAD_ARG;
    d->width = (RtNat32)scaled[0], d->height = (RtNat32)scaled[1];
    for (int i = 0; i < 4; ++i) d->subImage[i] = (RtInt32)(RtNat32)scaled[2 + i];
    viewInvalidate(view);
    d->flags = (d->flags | VIEW_NEEDS_EVAL) & ~VIEW_VIEWPORT;
    return 0;
}

extern "C" RtStatus RiViewSetClipping(RtView view, RtDouble nearD, RtDouble farD) {
    RtViewData *d = viewLive(view);
    if (!d) return RI_ERR_BAD_ARG;
    if (nearD != d->nearDistance || farD != d->farDistance || !(d->flags & VIEW_CLIP_FROM_VIEW)) {
        // Stored as given, in either order; the evaluation sorts them and raises values too small
        // for perspective. RiViewGetClipping therefore returns what was set and not what is used.
        d->nearDistance = nearD, d->farDistance = farD;
        viewInvalidate(view);
        d->flags |= VIEW_NEEDS_EVAL;
    }
    d->flags |= VIEW_CLIP_FROM_VIEW;
    return 0;
}

extern "C" RtStatus RiViewGetClipping(RtView view, RtDouble *nearD, RtDouble *farD) {
    RtViewData *d = viewLive(view);
    if (!d) return RI_ERR_BAD_ARG;
    if (nearD) *nearD = d->nearDistance;
    if (farD) *farD = d->farDistance;
    return 0;
}

extern "C" RtStatus RiViewSetShutterInterval(RtView view, RtDouble interval) {
    RtViewData *d = viewLive(view);
    if (!d) return RI_ERR_BAD_ARG;
    // Lives in the screen record, whose contents copyData carries along, so the interval follows
    // the view into the area and into copies.
    d->screen->shutter = interval;
    viewInvalidate(view);
    d->flags |= VIEW_NEEDS_EVAL;
    return 0;
}

extern "C" RtDouble RiViewGetShutterInterval(RtView view) {
    RtViewData *d = viewLive(view);
    return d ? d->screen->shutter : 0;
}

// ---- Conversions with the current view --------------------------------------------------

extern "C" RtStatus RiViewProjectWorldToScreen(const RtPoint world, RtHPoint screen) {
    ViewModuleState *s = viewState();
    if (!s || !world || !screen) return RI_ERR_BAD_ARG;
    // The setters only mark the view, so the evaluation is made here on demand. The result stays
    // homogeneous; the caller or RiViewProjectScreenToImage divides by w.
    RiViewEvaluate(nullptr);
    mapAffine(world, s->area.screen->worldToScreen, screen);
    return 0;
}

extern "C" RtStatus RiViewProjectScreenToWorld(const RtHPoint p, RtPoint world) {
    ViewModuleState *s = viewState();
    if (!s || !p || !world) return RI_ERR_BAD_ARG;
    RiViewEvaluate(nullptr);
    const RtMatrix &m = s->area.screen->screenToWorld;
    double r[4];
    for (int j = 0; j < 4; ++j) r[j] = p[0] * m[0][j] + p[1] * m[1][j] + p[2] * m[2][j] + p[3] * m[3][j];
    // For a w near zero the division is left out and the coordinates are returned undivided, in
    // place of huge or infinite ones.
    const double w = std::fabs(r[3]) >= 0.00001 ? r[3] : 1;
    for (int j = 0; j < 3; ++j) world[j] = r[j] / w;
    return 0;
}

extern "C" RtStatus RiViewProjectScreenToImage(const RtHPoint p, RtInt32 pixel[2]) {
    ViewModuleState *s = viewState();
    if (!s || !p || !pixel) return RI_ERR_BAD_ARG;
    RiViewEvaluate(nullptr);
    const RtViewScreen *sc = s->area.screen;
    double x = p[0], y = p[1];
    if (p[3] != 1.0 && p[3] != 0) x /= p[3], y /= p[3];
    // Points outside the window are moved to its first or last pixel. In a whole image 768 wide, x
    // = 0.5 gives pixel 384, and x = 1 gives 767 rather than 768.
    pixel[0] = x < sc->x0 ? sc->pixel[0] : x >= sc->x1 ? sc->pixel[1] : RtInt32(x * sc->width);
    pixel[1] = y < sc->y0 ? sc->pixel[2] : y >= sc->y1 ? sc->pixel[3] : RtInt32(y * sc->height);
    return 0;
}

extern "C" RtStatus RiViewProjectWorldToImage(const RtPoint world, RtInt32 pixel[2]) {
    double h[4];
    RtStatus st = RiViewProjectWorldToScreen(world, h);
    return st ? st : RiViewProjectScreenToImage(h, pixel);
}

extern "C" RtStatus RiViewProjectImageToWorld(const RtInt32 pixel[2], RtPoint point, RtVector direction) {
    ViewModuleState *s = viewState();
    if (!s || !pixel || !point || !direction) return RI_ERR_BAD_ARG;
    RiViewEvaluate(nullptr);
    const RtViewScreen *sc = s->area.screen;
    const RtViewFrame *fr = s->area.frame;
    // The half takes the ray through the pixel's centre: column 0 of 768 lies at 0.5 / 768 of the
    // x edge. Rows follow the y edge, which points down.
    const double a = (pixel[1] + 0.5) / sc->height, b = (pixel[0] + 0.5) / sc->width;
    double q[3];
    for (int i = 0; i < 3; ++i) q[i] = fr->origin[i] + b * fr->xEdge[i] + a * fr->yEdge[i];
    // In perspective the rays start at the eye and spread out; in a parallel view they start on
    // the window and share the view's direction.
    if (sc->projection == 2) {
        copy(point, fr->eye);
        sub(q, fr->eye, direction);
        normalise(direction);
    } else {
        copy(point, q);
        copy(direction, fr->direction);
    }
    return 0;
}

// Compares functions, not results: true when no edge of a sub-image has replaced a plane.
bool viewPlanesPlain(const ViewModuleState *s) {
    bool plain = true;
    for (int plane = 0; plane < 6; ++plane) plain = plain && s->area.planes[plane] == PLAIN[plane];
    return plain;
}

// Returns 0 when one plane has every point behind it, 2 when no plane has any, otherwise 1. Points
// that are all outside but beyond different planes give 1, since the shape between them may still
// cross the screen. Empty input gives 2.
extern "C" RtInt32 RiViewClassifyScreenPoints(RtInt32 count, const RtHPoint *points) {
    ViewModuleState *s = viewState();
    if (!s || count <= 0 || !points) return 2;
    // With the plain planes of a whole image the six distances are taken
    // here, point by point, from the planes' own distances (viewPlainBehind):
    // a plane behind which every point lies gives 0, one behind which some
    // lie 1 (in whichever order the planes are met).
    if (viewPlanesPlain(s)) {
        // A bit for each plane: the AND over the points keeps the planes that reject all of them,
        // the OR collects those that reject at least one. One point behind plane 1 and another
        // behind plane 2 leave the AND at 0 and give 1.
        unsigned all = 63, any = 0;
        for (int i = 0; i < count; ++i) {
            const unsigned behind = viewPlainBehind(points[i]);
            all &= behind;
            any |= behind;
        }
        return all ? 0 : any ? 1 : 2;
    }
    bool some = false;
    for (int plane = 0; plane < 6; ++plane) {
        int behind = 0;
        for (int i = 0; i < count; ++i)
            if (!(viewClipDistance(plane, points[i]) > 0)) ++behind;
        if (behind == count) return 0;
        if (behind) some = true;
    }
    return some ? 1 : 2;
}

// ---- Module state ----------------------------------------------------------------------

namespace {
// A type with holders: its holder pool, then its class.
template <RtViewType T> RtStatus startType() {
    RtStatus st = viewPoolCreate(viewHolderPool(T));
    return st ? st : viewClassRegister(T, releaseHolder<T>, copyHolder<T>, evaluateHeld<T>);
}
} // namespace

RtStatus viewInit(ViewModuleState *s) {
    // Must come first, because class registration and the setters below find the state through it.
    g_mainViewState = s;
    // Each step stops the start at its first failure; viewEnd undoes what
    // was made.
    RtStatus st = viewPoolCreate(VIEW_POOL_CLASS);
    if (!st) st = classTableCreate(s);
    if (!st) st = viewClassRegister(0, nullptr, nullptr, evaluateUnknown);
    if (!st) st = viewPoolCreate(VIEW_POOL_EVALUATION);
    if (!st) st = startType<1>();
    if (!st) st = startType<2>();
    if (!st) st = startType<3>();
    if (!st) st = startType<4>();
    if (st) return st;
    RiMatrixSetZero(s->clipToScreen);
    // Takes clip space from -1..1 to 0..1 and turns y over, so that row 0 is at the top: clip (-1,
    // 1, -1) becomes (0, 0, 0). The matrix after it is the inverse.
    s->clipToScreen[0][0] = 0.5, s->clipToScreen[1][1] = -0.5, s->clipToScreen[2][2] = 0.5;
    s->clipToScreen[3][0] = 0.5, s->clipToScreen[3][1] = 0.5, s->clipToScreen[3][2] = 0.5, s->clipToScreen[3][3] = 1;
    RiMatrixSetZero(s->screenToClip);
    s->screenToClip[0][0] = 2, s->screenToClip[1][1] = -2, s->screenToClip[2][2] = 2;
    s->screenToClip[3][0] = -1, s->screenToClip[3][1] = 1, s->screenToClip[3][2] = -1, s->screenToClip[3][3] = 1;
    for (int pool : {VIEW_POOL_DATA, VIEW_POOL_SCREEN, VIEW_POOL_FRAME})
        if ((st = viewPoolCreate(pool)) != 0) return st;
    // The area and the default view use records embedded in the state, not pool records, so they
    // must not go through freeView.
    s->area.screen = &s->areaScreen, s->area.frame = s->area.frameAlias = &s->areaFrame;
    s->area.klass = viewClass(0);
    s->area.data = &s->area;
    s->defaultView.screen = &s->defaultScreen;
    s->defaultView.frame = s->defaultView.frameAlias = &s->defaultFrame;
    // Needs the classes and the holder pools from above, since the default camera is a real
    // pinhole with a holder.
    st = setDefaults(&s->defaultView);
    if (st) return st;
    st = RiViewSet(&s->defaultView);
    if (st) return st;
    std::memcpy(s->area.planes, PLAIN, sizeof PLAIN);
    return 0;
}

void viewEnd(ViewModuleState *s) {
    // This pointer is set after the classes and pools stand, so a start that failed earlier skips
    // the views and goes on to the pools.
    if (s->defaultView.screen) {
        while (s->stackTop) RiViewPop();
        if (s->current && s->current != &s->defaultView) RiViewSet(&s->defaultView);
        // The default view's data comes home from the current-view area; then
        // its interface and the evaluation records are released.
        RtViewData *d = &s->defaultView;
        if (d->data == &s->area) copyData(d, &s->area, false);
        if (d->holder && d->klass && d->klass->destroy) d->klass->destroy(d, d->holder);
        d->holder = nullptr;
        // The two records may name one evaluation; it must go back to the pool once.
        if (s->area.evaluation != d->evaluation) viewPoolFree(VIEW_POOL_EVALUATION, s->area.evaluation);
        viewPoolFree(VIEW_POOL_EVALUATION, d->evaluation);
        s->area.evaluation = d->evaluation = nullptr;
    }
    s->current = nullptr;
    // The pools in the reverse order of their making: view records, the
    // holders of general, OpenGL, matrix and pinhole views, the class records
    // and their pool, the evaluations.
    for (int pool : {VIEW_POOL_DATA, VIEW_POOL_SCREEN, VIEW_POOL_FRAME, VIEW_POOL_GENERAL, VIEW_POOL_OPENGL,
                     VIEW_POOL_MATRIX, VIEW_POOL_PINHOLE})
        viewPoolDestroy(pool);
    classTableDestroy(s);
    viewPoolDestroy(VIEW_POOL_CLASS);
    viewPoolDestroy(VIEW_POOL_EVALUATION);
    // Cleared last, as the steps above still reach the state through viewState.
    g_mainViewState = nullptr;
}

// Makes a thread's private state: its own area, default view, holder and shader, so that
// evaluating there does not disturb the source. The stack is not copied, and the source's current
// view, pushed or not, becomes the copy's default view.
RtStatus viewContextCopy(void *record, void **out) {
    if (!out) return RI_ERR_BAD_ARG;
    *out = nullptr;
    auto *src = (ViewModuleState *)record;
    if (!src) return RI_ERR_BAD_ARG;
    auto *c = (ViewModuleState *)RiAllocate(sizeof(ViewModuleState));
    if (!c) return RI_ERR_NO_MEMORY;
    std::memset((void *)c, 0, sizeof *c);
    c->evaluationCounter = src->evaluationCounter;
    RiMatrixAssign(c->clipToScreen, src->clipToScreen);
    RiMatrixAssign(c->screenToClip, src->screenToClip);
    // Shared, not copied: the source must outlive the context, and viewContextDestroy leaves the
    // table alone.
    c->classes = src->classes;
    c->motionGeneral = src->motionGeneral, c->fitAfterMotion = src->fitAfterMotion;
    c->executeId = src->executeId, c->fitMargin = src->fitMargin, c->matrixOptions = src->matrixOptions;
    c->interfaces = src->interfaces;
    c->firstPoint = true;
    c->area.screen = &c->areaScreen, c->area.frame = c->area.frameAlias = &c->areaFrame;
    c->area.data = &c->area;
    c->defaultView.screen = &c->defaultScreen;
    c->defaultView.frame = c->defaultView.frameAlias = &c->defaultFrame;
    const RtViewData *live = src->current ? src->current->data : &src->defaultView;
    RtStatus st = copyData(&c->defaultView, live, true);
    // The copy's default view is its current view: its data lives in the area.
    st |= copyData(&c->area, &c->defaultView, false);
    if (c->area.evaluation) c->area.evaluation->view = &c->area;
    std::memcpy(c->area.planes, PLAIN, sizeof PLAIN);
    c->area.flags |= VIEW_CURRENT;
    c->defaultView.data = &c->area;
    c->current = &c->defaultView;
    // Checked once `current` is set, because viewContextDestroy reads it to decide which record's
    // holder to release.
    if (st) {
        viewContextDestroy(c);
        return st;
    }
    *out = c;
    return 0;
}

RtStatus viewContextDestroy(void *record) {
    auto *c = (ViewModuleState *)record;
    if (!c) return 0;
    // Copies have no stack; the area holds the default view's interface.
    RtViewData *d = c->current == &c->defaultView ? &c->area : &c->defaultView;
    if (d->holder && d->klass && d->klass->destroy) d->klass->destroy(d, d->holder);
    if (c->area.evaluation != c->defaultView.evaluation) viewPoolFree(VIEW_POOL_EVALUATION, c->defaultView.evaluation);
    viewPoolFree(VIEW_POOL_EVALUATION, c->area.evaluation);
    RiDeallocate(c);
    return 0;
}

// ---- Bounds to image and viewports ----------------------------------------------------------

extern "C" RtInt32 RiViewProjectBoundsToImage(const RtBounds bounds, RtInt32 rect[4]) {
    ViewModuleState *s = viewState();
    if (!s || !bounds || !rect) return 0;
    RiViewEvaluate(nullptr);
    const RtViewScreen *sc = s->area.screen;
    RtNat32 outside = 0;
    RtNat32 common = 0x3F;
    bool anyVisible = false, nearer = false;
    RtInt32 ext[4] = {0, 0, 0, 0};
    for (int c = 0; c < 8; ++c) {
        // The three bits of `c` choose between minimum and maximum for x, y and z: c = 5 takes
        // bounds[1], bounds[2] and bounds[5].
        const double corner[3] = {bounds[c & 1], bounds[2 + (c >> 1 & 1)], bounds[4 + (c >> 2 & 1)]};
        double h[4];
        mapAffine(corner, sc->worldToScreen, h);
        RtNat32 side = 0; // 1 left, 2 right, 4 above, 8 below, 16 near, 32 far
        // A corner level with the eye or behind it has no place on the screen, since dividing by
        // its w would mirror it. It counts as nearer than near and adds nothing to the extent.
        if (!(h[3] > 0)) {
            side = 16;
            nearer = true;
        } else {
            const double x = h[0] / h[3], y = h[1] / h[3], z = h[2] / h[3];
            if (x < sc->x0) side |= 1;
            if (x >= sc->x1) side |= 2;
            if (y < sc->y0) side |= 4;
            if (y >= sc->y1) side |= 8;
            if (z < 0) side |= 16, nearer = true;
            if (z > 1) side |= 32;
            const double p[4] = {x, y, z, 1};
            RtInt32 px[2];
            RiViewProjectScreenToImage(p, px);
            if (!anyVisible) ext[0] = ext[1] = px[0], ext[2] = ext[3] = px[1];
            ext[0] = std::min(ext[0], px[0]), ext[1] = std::max(ext[1], px[0]);
            ext[2] = std::min(ext[2], px[1]), ext[3] = std::max(ext[3], px[1]);
            anyVisible = true;
        }
        if (side) ++outside;
        // Keeps the sides that all corners so far lie beyond. Only if one such side remains after
        // eight corners is the box out of view; otherwise it may still surround the whole screen.
        common &= side;
    }
    if (outside == 8 && common) return 0;
    if (outside == 0) {
        std::memcpy(rect, ext, sizeof ext);
        return 2;
    }
    // Some corners outside, none nearer than near: the corners' extent; all
    // outside on different sides, or one nearer: the whole pixel window.
    if (!nearer && outside < 8) {
        std::memcpy(rect, ext, sizeof ext);
        return 1;
    }
    std::memcpy(rect, sc->pixel, sizeof sc->pixel);
    return 1;
}

extern "C" RtStatus RiViewSetViewport(RtView view, const RtInt32 rect[4], RtInt32 options) {
    RtViewData *d = viewLive(view);
    if (!d || !rect) return RI_ERR_BAD_ARG;
    if (rect[0] == 0 && rect[1] == 0 && rect[2] == 0 && rect[3] == 0) {
        d->flags &= ~VIEW_VIEWPORT;
        viewInvalidate(view);
        d->flags |= VIEW_NEEDS_EVAL;
        return 0;
    }
    if (rect[0] == rect[1] || rect[2] == rect[3]) return RI_ERR_BAD_ARG;
    if (options & 0x100) return RI_ERR_UNSUPPORTED; // fractions: not part of this build
    // The first viewport, or option bit 1, starts from the whole image. Without it the rectangle
    // is relative to the viewport in force, so repeated calls zoom in step by step.
    if (!(d->flags & VIEW_VIEWPORT) || (options & 1)) {
        d->viewport[0] = d->viewport[1] = 0, d->viewport[2] = d->viewport[3] = 1;
        d->baseWidth = d->width, d->baseHeight = d->height;
    }
    if (!d->baseWidth || !d->baseHeight) return RI_ERR_BAD_ARG;
    // With a base of 800 by 600 the rectangle 200, 599, 150, 449 gives fractions 0.5 and 0.5 at
    // offsets 0.25 and 0.25.
    double f = double(rect[1] - rect[0] + 1) / d->baseWidth, e = double(rect[3] - rect[2] + 1) / d->baseHeight;
    double x0 = double(rect[0]) / d->baseWidth, y0 = double(rect[2]) / d->baseHeight;
    // Bit 2 gives the image the rectangle's own size. Otherwise the size stays, and the smaller
    // fraction is widened about its middle to avoid distortion: f = 0.5, e = 0.25 and y0 = 0.25
    // become e = 0.5 and y0 = 0.125, with the middle still at 0.375.
    if (options & 2) {
        d->baseWidth = RtNat32(std::fabs(f) * d->baseWidth), d->baseHeight = RtNat32(std::fabs(e) * d->baseHeight);
    } else if (e < f) {
        y0 -= (f - e) / 2, e = f;
    } else {
        x0 -= (e - f) / 2, f = e;
    }
    // Composed with the viewport in force. Offset 0.25 and scale 0.5 applied twice give offset
    // 0.25 + 0.25 * 0.5 = 0.375 and scale 0.25. The offsets come first because they need the old
    // scales.
    d->viewport[0] += x0 * d->viewport[2];
    d->viewport[1] += y0 * d->viewport[3];
    d->viewport[2] *= f, d->viewport[3] *= e;
    d->flags |= VIEW_VIEWPORT;
    d->subImageSet = 0;
    viewInvalidate(view);
    d->flags |= VIEW_NEEDS_EVAL;
    if (!(options & 4)) return 0;
    // Folded into the camera: the evaluated camera becomes a general view
    // (which drops the viewport), with the viewport's size as resolution
    // when asked.
    RtStatus st = RiViewEvaluate(view);
    if (st) return st;
    d = viewLive(view);
    // Copied by value, since setting the general view invalidates the view and may return this
    // evaluation record to its pool. The sizes are read beforehand for the same call.
    const RtViewEvaluation ev = *d->evaluation;
    const RtNat32 bw = d->baseWidth, bh = d->baseHeight;
    const double aspect = d->pixelAspect;
    st = RiViewSetGeneral(view, ev.from, ev.to, ev.up, ev.perspective ? 2 : 1, ev.screenSize, ev.vpn, ev.vpr);
    if (!st && (options & 2)) st = RiViewSetResolution(view, bw, bh, aspect);
    return st;
}

extern "C" RtStatus RiViewGetViewport(RtView view, RtInt32 rect[4]) {
    RtViewData *d = viewLive(view);
    if (!d || !rect) return RI_ERR_BAD_ARG;
    // The reverse of RiViewSetViewport for a single viewport: width 800 with offset 0.25 and scale
    // 0.5 gives 200 and 400 + 200 - 1 = 599. The fractions are cut to whole pixels.
    rect[0] = RtInt32(d->width * d->viewport[0]);
    rect[2] = RtInt32(d->height * d->viewport[1]);
    rect[1] = RtInt32(d->width * d->viewport[2]) + rect[0] - 1;
    rect[3] = RtInt32(d->height * d->viewport[3]) + rect[2] - 1;
    return 0;
}
