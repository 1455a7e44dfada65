// module.cpp - the geometry output module's entry (module 59, "rigeoout"):
// the query function, the state with its start, update and terminate
// handlers, the two controls, the callback table, the execute request that
// writes the scene's primitive list, the flattening of that list, and the
// two callbacks that write a single primitive or single polygons.
#include <cstring>
#include <fcntl.h>
#include <vector>

#include "quarn/ridriver.h"
#include "quarn/rimemman.h"
#include "quarn/risysref.h"
#include "quarn/risystem.h"
#include "rigeoout/geooutint.h"
#include "risystem/modentry.h"

namespace {

constexpr RtModuleId MODULE = RI_MODULE_GEOMETRY_OUTPUT;
constexpr RtControlId DRIVER_CHECK_INTERRUPT = 0x1A001Au;
constexpr RtModuleId FACETER = 13;
constexpr RtControlId FACETER_OPTIONS = 0xD0004u;
constexpr RtBitfield FACETER_FLATTEN_OPTIONS = 0x3F0000u;
constexpr RtNat32 EXPAND_FLAGS = 0x26;
constexpr RtStatus START_FAILED = 6;
constexpr RtStatus UNKNOWN_EXECUTE = 0x40000000u;
constexpr RtInt32 DIAG_TEXT = 357;      // "%s"
constexpr RtInt32 DIAG_NULL_ARG = 1224; // "Null %s where one is required"
constexpr RtInt32 DIAG_FAILED = 1173;   // "%s failed"

GeometryOutputState *g_state = nullptr;

void forgetContents(GeometryOutputState *s) {
    std::memset(&s->offsets, 0, sizeof s->offsets);
    s->offsets.contents = nullptr;
}

void refreshBindings(GeometryOutputState *s) {
    s->checkInterrupt = (RtStatus(*)(void))RiCallBackGet(DRIVER_CHECK_INTERRUPT);
    s->statusWord = nullptr;
    RtData word{};
    if (RiControlGet(RI_CONTROL_EXECUTE_STATUS, &word) == 0 && word.type == RI_TYPE_GENERICPTR)
        s->statusWord = static_cast<RtNat32 *>(word.u.ptr);
}

RtStatus nullArgument(const char *what) {
    RiDiagnosticBegin(RI_GEOOUT_ERR_ARG, DIAG_NULL_ARG, MODULE);
    RiDiagnosticString(what);
    RiDiagnosticEnd();
    return RI_GEOOUT_ERR_ARG;
}

// A node naming p follows the list; false when no node can be had.
bool appendRef(RtGeomReference **list, void *p) {
    RtGeomReference *before = *list;
    RtGeomReference *after = RiPrimitiveReferenceAppend(before, p);
    if (!after || after == before) return false;
    *list = after;
    return true;
}

// The nodes of ring `add` follow those of *list.
void joinRings(RtGeomReference **list, RtGeomReference *add) {
    if (!add) return;
    if (*list) {
        RtGeomReference *first = (*list)->next;
        (*list)->next = add->next;
        add->next = first;
    }
    *list = add;
}

template <class F> void eachNode(RtGeomReference *list, F f) {
    if (!list) return;
    RtGeomReference *r = list;
    do {
        r = r->next;
        f(r);
    } while (r != list);
}

// Restores the faceter's options when the flattening changed them.
struct FaceterOptions {
    bool saved = false;
    RtData old{};
    FaceterOptions() {
        if (RiModuleIsInitialised(FACETER, 0) != 0) return;
        if (RiControlGet(FACETER_OPTIONS, &old) != 0) return;
        RtData v{};
        v.type = old.type;
        v.u.n32 = FACETER_FLATTEN_OPTIONS;
        saved = RiControlSet(FACETER_OPTIONS, &v) == 0;
    }
    ~FaceterOptions() {
        if (saved) RiControlSet(FACETER_OPTIONS, &old);
    }
};

// Builds the flattened list of the scene list and the list of detached
// components in the state: polygons, meshes and polylines without a
// transform as they are, every other primitive by its expansion (itself
// when it cannot be expanded). 64 when interrupted.
RtStatus flatten(GeometryOutputState *s, RtGenericReference *scene) {
    FaceterOptions faceter;
    RtGenericReference *r = scene;
    do {
        r = r->next;
        auto *prim = static_cast<RtPrim *>(r->datum);
        if (!prim) continue;
        const RtPrimFlag flags = RiPrimitiveGetFlags(prim);
        const RtPrimFlag type = flags & RI_PRIM_TYPE_MASK;
        if ((type == RI_PRIM_POLYGON || type == RI_PRIM_MESH || type == RI_PRIM_POLYLINE) &&
            !(flags & RI_PRIM_HAS_TRANSFORM)) {
            if (!appendRef(&s->flattened, prim)) return RI_ERR_NO_MEMORY;
            continue;
        }
        RtGeomReference *parts = RiPrimitiveExpand(prim, nullptr, EXPAND_FLAGS);
        if (!parts) {
            if (!appendRef(&s->flattened, prim)) return RI_ERR_NO_MEMORY;
        } else {
            bool ok = true;
            // Components made for this run belong to it: they lose the
            // mark that would let a contraction destroy them and are
            // destroyed with the detached list.
            eachNode(parts, [&](RtGeomReference *n) {
                auto *p = static_cast<RtPrim *>(n->entity);
                if (!ok || !p) return;
                const RtPrimFlag f = RiPrimitiveGetFlags(p);
                if (!(f & RI_PRIM_EXPANDED)) return;
                RiPrimitiveSetFlags(p, f & ~RI_PRIM_EXPANDED);
                if (!appendRef(&s->detached, p)) {
                    RiPrimitiveSetFlags(p, f);
                    ok = false;
                }
            });
            joinRings(&s->flattened, parts);
            if (!ok) return RI_ERR_NO_MEMORY;
        }
        if (geooutInterruptTest(s) != 0) return GEOOUT_INTERRUPTED;
    } while (r != scene);
    return 0;
}

// Releases the flattened list (its references only) and destroys the
// detached components.
RtStatus releaseFlattened(GeometryOutputState *s) {
    RtStatus st = 0;
    if (s->flattened) st |= RiPrimitiveReferenceDestroy(s->flattened, 0);
    if (s->detached) st |= RiPrimitiveReferenceDestroy(s->detached, 1);
    s->flattened = nullptr;
    s->detached = nullptr;
    return st;
}

// Writes every primitive of the list (nodes of the shape {next, primitive},
// named by the last node) and then the list statement of those written.
template <class Node> RtStatus writeList(GeometryOutputState *s, Node *list, void *(*entry)(Node *)) {
    std::vector<RtPrim *> written;
    RtStatus st = 0;
    Node *n = list;
    do {
        n = n->next;
        auto *prim = static_cast<RtPrim *>(entry(n));
        if (prim) {
            bool wrote = false;
            st = geooutWritePrimitive(s, prim, &wrote);
            if (st != 0) return st;
            if (wrote) {
                try {
                    written.push_back(prim);
                } catch (...) {
                    return RI_ERR_NO_MEMORY;
                }
            }
        }
        if (geooutInterruptTest(s) != 0) return GEOOUT_INTERRUPTED;
    } while (n != list);
    if (written.empty()) return 0;
    return geooutWriteList(s, list->next, written.data(), (RtNat32)written.size());
}

void *genericEntry(RtGenericReference *n) { return n->datum; }
void *geomEntry(RtGeomReference *n) { return n->entity; }

RtStatus beginRun(GeometryOutputState *s) {
    s->writeFailed = false;
    geooutClearStatus(s);
    return geooutFileCheck(s);
}

// The run's status with the file's buffered text handed over.
RtStatus endRun(GeometryOutputState *s, RtStatus st) {
    const RtStatus flushed = geooutFileFlush(s);
    return st != 0 ? st : flushed;
}

// ---- Execute ----
RtStatus executeWrite(GeometryOutputState *s) {
    geooutClearStatus(s);
    RtGenericReference *scene = RiPrimitiveListGet();
    if (!scene) return 0;
    RtStatus st = beginRun(s);
    if (st != 0) return st;
    if (!s->expand) return endRun(s, writeList(s, scene, genericEntry));
    releaseFlattened(s); // nothing is left from an earlier run; be sure
    st = flatten(s, scene);
    if (st == 0 && s->flattened) st = writeList(s, s->flattened, geomEntry);
    releaseFlattened(s); // the release of references and copies does not change the run's answer
    return endRun(s, st);
}

RtStatus moduleExecute(RtNat32 id) {
    GeometryOutputState *s = g_state;
    if (!s) return RI_NOT_STARTED;
    if (id != RI_EXECUTE_GEOOUT_WRITE) return UNKNOWN_EXECUTE;
    return executeWrite(s);
}

// ---- Controls ----
RtStatus controlSet(RtControlId id, const RtData *value) {
    GeometryOutputState *s = g_state;
    if (!s) return RI_NOT_STARTED;
    if (!value) return RI_ERR_BAD_ARG;
    switch (id) {
    case RI_CONTROL_GEOOUT_FILE: s->file = static_cast<FILE *>(value->u.ptr); return 0;
    case RI_CONTROL_GEOOUT_EXPAND: s->expand = value->u.n32 ? RI_TRUE : RI_FALSE; return 0;
    default: return 2;
    }
}

RtStatus controlGet(RtControlId id, RtData *value) {
    GeometryOutputState *s = g_state;
    if (!s) return RI_NOT_STARTED;
    if (!value) return RI_ERR_BAD_ARG;
    RtData d{};
    switch (id) {
    case RI_CONTROL_GEOOUT_FILE:
        d.type = RI_TYPE_GENERICPTR;
        d.u.ptr = s->file;
        break;
    case RI_CONTROL_GEOOUT_EXPAND:
        d.type = RI_TYPE_BOOLEAN;
        d.u.n32 = s->expand;
        break;
    default: return 2;
    }
    *value = d;
    return 0;
}

// ---- Callbacks ----
RtStatus moduleCallBack(RtInt32 mode, RtControlId id, RtFunc *function) {
    if (!function) return RI_ERR_BAD_ARG;
    if (mode == 1) return RI_ERR_BAD_ARG; // the writers cannot be replaced
    switch (id) {
    case RI_CALLBACK_GEOOUT_POLYGONS: *function = (RtFunc)RiGeometryOutputPolygons; return 0;
    case RI_CALLBACK_GEOOUT_PRIMITIVE: *function = (RtFunc)RiGeometryOutputPrimitive; return 0;
    default: *function = nullptr; return RI_ERR_BAD_ARG;
    }
}

// ---- Start, update and terminate ----
RtStatus moduleStart() {
    if (g_state) {
        refreshBindings(g_state);
        return 0;
    }
    auto *s = static_cast<GeometryOutputState *>(RiAllocate(sizeof(GeometryOutputState)));
    if (!s) return START_FAILED;
    std::memset(static_cast<void *>(s), 0, sizeof *s);
    s->file = nullptr;
    s->expand = RI_FALSE;
    s->line = static_cast<char *>(RiAllocate(GEOOUT_LINE_SIZE));
    if (!s->line) {
        RiDeallocate(s);
        return START_FAILED;
    }
    s->line[0] = '\0';
    s->flattened = nullptr;
    s->detached = nullptr;
    forgetContents(s);
    refreshBindings(s);
    g_state = s;
    return 0;
}

RtStatus moduleUpdate() {
    if (g_state) refreshBindings(g_state);
    return 0;
}

RtStatus moduleTerminate() {
    GeometryOutputState *s = g_state;
    if (!s) return 0;
    releaseFlattened(s);
    forgetContents(s);
    g_state = nullptr;
    RiDeallocate(s->line);
    RiDeallocate(s);
    return 0;
}

const RtModuleDescription geometryOutputModule = {
    .id = MODULE,
    .name = "rigeoout",
    .buildTag = "rigeoout 7.41.25",
    .buildTime = 0x4017D7A2u,
    .controlSet = controlSet,
    .controlGet = controlGet,
    .start = moduleStart,
    .purge = nullptr,
    .execute = moduleExecute,
    .terminate = moduleTerminate,
    .update = moduleUpdate,
    .callBack = moduleCallBack,
    .progressSet = nullptr,
    .progressGet = nullptr,
    .processText = nullptr,
    .preTerminate = nullptr,
};

} // namespace

GeometryOutputState *geooutState() { return g_state; }

void geooutClearStatus(GeometryOutputState *s) {
    if (s->statusWord) *s->statusWord = 0;
}

RtStatus geooutInterruptTest(GeometryOutputState *s) {
    if (s->checkInterrupt && s->checkInterrupt() != 0) {
        if (s->statusWord) *s->statusWord |= RI_INTERRUPTED;
        return GEOOUT_INTERRUPTED;
    }
    if (s->statusWord && (*s->statusWord & RI_INTERRUPTED)) return GEOOUT_INTERRUPTED;
    return 0;
}

RtStatus geooutFileCheck(GeometryOutputState *s) {
    if (!s->file) return 0;
    // A stream without a descriptor (a memory stream) is checked by its writes.
    const int fd = fileno(s->file);
    if (fd < 0) return 0;
    const int mode = fcntl(fd, F_GETFL);
    if (mode >= 0 && (mode & O_ACCMODE) != O_RDONLY) return 0;
    RiDiagnosticBegin(RI_ERR_FAILURE, DIAG_TEXT, MODULE);
    RiDiagnosticString(mode < 0 ? "The geometry output file is closed"
                                : "The geometry output file is not open for writing");
    RiDiagnosticEnd();
    return RI_ERR_FAILURE;
}

RtStatus geooutWriteFailed(GeometryOutputState *s) {
    if (!s->writeFailed) {
        s->writeFailed = true;
        RiDiagnosticBegin(RI_ERR_FAILURE, DIAG_FAILED, MODULE);
        RiDiagnosticString("Writing the geometry script");
        RiDiagnosticEnd();
    }
    return RI_ERR_FAILURE;
}

RtStatus geooutFileFlush(GeometryOutputState *s) {
    if (!s->file || std::fflush(s->file) == 0) return 0;
    return geooutWriteFailed(s);
}

extern "C" RtStatus RiEntryGeometryOutput(RtNat32 query, RtData *answer) {
    return RiModuleAnswerQuery(&geometryOutputModule, query, answer);
}

extern "C" RtStatus RiGeometryOutputPrimitive(RtPrim *prim) {
    GeometryOutputState *s = g_state;
    if (!s) return RI_NOT_STARTED;
    if (!prim) return nullArgument("primitive");
    RtStatus st = beginRun(s);
    if (st != 0) return st;
    return endRun(s, geooutWritePrimitive(s, prim, nullptr));
}

extern "C" RtStatus RiGeometryOutputPolygons(RtPrim *prim, void *poly) {
    GeometryOutputState *s = g_state;
    if (!s) return RI_NOT_STARTED;
    if (!prim) return nullArgument("primitive");
    geooutClearStatus(s);
    RtContents *c = RiPrimitiveGetContents(prim);
    if (!c || RiContentsFindOffset(c, RI_VERT_SCREEN) < 0) return 2;
    geooutOffsetsFor(s, prim);
    const GeometryOutputOffsets &o = s->offsets;
    // The polygons of the primitive in list order.
    std::vector<void *> polygons;
    try {
        RtData d{};
        if (RiPrimitiveGetProperty(prim, RI_PROP_POLYS, &d) == 0 && d.type == RI_TYPE_GENERICPTR && d.u.ptr) {
            void *first = nullptr;
            std::memcpy(&first, d.u.ptr, sizeof first);
            for (void *p = first; p;) {
                polygons.push_back(p);
                if (o.polyNext < 0) break;
                std::memcpy(&p, (char *)p + o.polyNext, sizeof p);
                if (p == first) break;
            }
        }
    } catch (...) {
        return RI_ERR_NO_MEMORY;
    }
    if (poly) {
        // Only a polygon of this primitive is read with its layout.
        bool member = false;
        for (void *p : polygons) member = member || p == poly;
        if (!member) {
            RiDiagnosticBegin(RI_GEOOUT_ERR_ARG, DIAG_TEXT, MODULE);
            RiDiagnosticString("The polygon to write is not a polygon of the primitive");
            RiDiagnosticEnd();
            return RI_GEOOUT_ERR_ARG;
        }
    }
    RtStatus st = beginRun(s);
    if (st != 0) return st;
    if (poly) return endRun(s, geooutWriteLonePolygon(s, prim, poly, nullptr));
    for (void *p : polygons) {
        st = geooutWriteLonePolygon(s, prim, p, nullptr);
        if (st == 0) st = geooutInterruptTest(s);
        if (st != 0) break;
    }
    return endRun(s, st);
}
