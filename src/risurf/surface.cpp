// surface.cpp - surface classes, surface primitives and their properties,
// the surface flags, direct evaluation through the class and the normal
// rules of evaluators (Reversed, Left-Handed and the box searches where a
// surface degenerates).
#include <new>
#include <unordered_map>

#include "risurf/surfint.h"

namespace {

// One tolerance serves both the parameter comparisons made with surfEqual and the vector lengths
// in the normal code. Changing it moves the accepted uv range and the point at which a surface
// counts as degenerate.
constexpr double EPS = 1e-10;

// Indexed by callback number, so the order here must follow the callbacks array of the class,
// which classPrint walks side by side with it.
const char *const CALLBACK_NAMES[11] = {"destroy", "point",  "normal", "derivs1", "derivs2", "bound",
                                        "prop",    "copy",   "write",  "read",    "debug"};

// Initial values of the surface properties.
const double EMPTY_BOUND[6] = {0, -1, 0, -1, 0, -1};
const double EMPTY_UV_BOUND[4] = {0, -1, 0, -1};
// Source of the initial value for the ids without a bound array. It has to be at least as long as
// the largest size valueSize gives for them, which is one double or one pointer.
const unsigned char ZEROS[64] = {};

// Users of data shared between a primitive and its copies (a class without
// copy callback): the data is destroyed when its last holder goes.
std::unordered_map<void *, RtNat32> *g_shared = nullptr;

// The property call yields the address of the value, not the value. The address can be that of a
// constant handed out by propDefault, so code that writes goes through storedSlot instead.
void *propAddress(RtPrim *prim, RtPropertyId id) {
    RtData d{};
    if (!prim || RiPrimitiveGetProperty(prim, id, &d) != 0) return nullptr;
    return d.u.ptr;
}

// Two steps: find the slot, then copy out the pointer kept in it. A null primitive or a property
// that cannot be read gives null, so callers need no check of their own. Copying by bytes asks
// nothing of the slot's alignment.
void *loadPtr(RtPrim *prim, RtPropertyId id) {
    void *a = propAddress(prim, id);
    void *v = nullptr;
    if (a) std::memcpy(&v, a, sizeof v);
    return v;
}

RtNat32 loadNat(RtPrim *prim, RtPropertyId id) {
    void *a = propAddress(prim, id);
    RtNat32 v = 0;
    if (a) std::memcpy(&v, a, sizeof v);
    return v;
}

double loadDouble(RtPrim *prim, RtPropertyId id) {
    void *a = propAddress(prim, id);
    double v = 0;
    if (a) std::memcpy(&v, a, sizeof v);
    return v;
}

// The stored slot of a property (null when the primitive's contents lack it).
void *storedSlot(RtPrim *prim, RtPropertyId id) {
    // The contents are asked first because callers write through the result. Without this test a
    // primitive lacking the property could lead them to the constants of propDefault, which all
    // primitives share.
    if (!prim || RiContentsFindOffset(prim->contents, id) < 0) return nullptr;
    return propAddress(prim, id);
}

const void *initialValue(RtPropertyId id) {
    if (id == RI_SURF_PROP_BOUND) return EMPTY_BOUND;
    if (id == RI_SURF_PROP_UV_BOUND) return EMPTY_UV_BOUND;
    return ZEROS;
}

size_t valueSize(RtPropertyId id) {
    switch (id) {
    case RI_SURF_PROP_BOUND: return sizeof EMPTY_BOUND;
    case RI_SURF_PROP_UV_BOUND: return sizeof EMPTY_UV_BOUND;
    case RI_SURF_PROP_U_PERIOD: case RI_SURF_PROP_V_PERIOD: return sizeof(double);
    case RI_SURF_PROP_FLAGS: case RI_SURF_PROP_NUM_U_DISC: case RI_SURF_PROP_NUM_V_DISC: return sizeof(RtNat32);
    default: return sizeof(void *);
    }
}

// The callback receives a primitive but no property id, so the id is built in as a template
// argument and each property gets its own function. A primitive whose contents lack the property
// is left alone and still counts as success.
template <RtPropertyId ID> RtStatus propInitialise(RtPrim *prim) {
    if (void *slot = storedSlot(prim, ID)) std::memcpy(slot, initialValue(ID), valueSize(ID));
    return 0;
}

// Answers with the address of a constant that stays valid for the whole run. The const is cast
// away just to fit RtData, so receivers must treat the value as read-only.
template <RtPropertyId ID> RtStatus propDefault(RtPrim *, RtData *out) {
    if (!out) return SURF_BAD;
    *out = RtData{};
    out->type = RI_TYPE_GENERICPTR;
    out->u.ptr = const_cast<void *>(initialValue(ID));
    return 0;
}

// Destroys a primitive's data once ("class" and "data" both call this; the
// first finds the data and clears it). Data shared with copies is destroyed
// with its last holder.
RtStatus destroyData(RtPrim *prim) {
    void *slot = storedSlot(prim, RI_SURF_PROP_DATA);
    if (!slot) return 0;
    void *data = nullptr;
    std::memcpy(&data, slot, sizeof data);
    if (!data) return 0;
    // Cleared before the destroy callback runs, so the second of the two release callbacks finds
    // null and returns at once.
    std::memset(slot, 0, sizeof data);
    if (g_shared) {
        auto it = g_shared->find(data);
        if (it != g_shared->end()) {
            // A primitive and one copy give a count of 2. The first release lowers it to 1 and
            // returns; the second reaches 0, drops the entry and goes on to the destroy callback.
            // Data without an entry has a single holder and goes there directly.
            if (--it->second > 0) return 0;
            g_shared->erase(it);
        }
    }
    // The destroy callback is found through the primitive, so the class slot must still be filled
    // at this point. classRelease keeps to that by calling here before it clears the slot.
    RtSurfaceClass *c = (RtSurfaceClass *)loadPtr(prim, RI_SURF_PROP_CLASS);
    if (c && c->callbacks[RI_SURF_CB_DESTROY]) return ((RtSurfDestroyFunc)c->callbacks[RI_SURF_CB_DESTROY])(data);
    // The primitive itself goes on: the warning is left in the run-state word.
    surfRunState(SURF_WARN);
    return 0;
}

// Class records in use by primitives are kept until their last primitive
// goes, even after RiSurfaceClassDestroy.
struct ClassUse {
    // Number of primitives holding the record. An entry whose count falls to zero is removed by
    // classUnuse.
    RtNat32 users;
    // Set by surfClassRecordRelease when the class is given up while still in use. It tells
    // classUnuse that the last primitive must also free the record.
    bool released;
};
std::unordered_map<RtSurfaceClass *, ClassUse> *g_classUse = nullptr;

// False when the class's first use cannot be recorded (no memory).
bool classUse(RtSurfaceClass *c) {
    if (!c || !g_classUse) return true;
    try {
        (*g_classUse)[c].users++;
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

// Counterpart of classUse. A class without an entry was never counted, so it is left as it is.
void classUnuse(RtSurfaceClass *c) {
    if (!c || !g_classUse) return;
    auto it = g_classUse->find(c);
    if (it == g_classUse->end()) return;
    if (it->second.users > 0) it->second.users--;
    if (it->second.users == 0) {
        // Read before the erase, which makes the iterator invalid.
        const bool released = it->second.released;
        g_classUse->erase(it);
        if (released && surfState()) RiFreeListDeallocate(surfState()->classList, c);
    }
}

RtStatus classRelease(RtPrim *prim) {
    // The data goes first because its destroy callback is looked up in the class, and classUnuse
    // below may free that class record.
    RtStatus st = destroyData(prim);
    if (void *slot = storedSlot(prim, RI_SURF_PROP_CLASS)) {
        RtSurfaceClass *c = nullptr;
        std::memcpy(&c, slot, sizeof c);
        std::memset(slot, 0, sizeof c);
        classUnuse(c);
    }
    return st;
}

// The copy points to the same class record as the source and counts as one more user, which its
// own classRelease gives back.
RtStatus classCopy(RtPrim *src, RtPrim *dst) {
    RtSurfaceClass *c = (RtSurfaceClass *)loadPtr(src, RI_SURF_PROP_CLASS);
    if (void *slot = storedSlot(dst, RI_SURF_PROP_CLASS)) std::memcpy(slot, &c, sizeof c);
    classUse(c);
    return 0;
}

RtStatus dataCopy(RtPrim *src, RtPrim *dst) {
    void *slot = storedSlot(dst, RI_SURF_PROP_DATA);
    if (!slot) return 0;
    void *data = loadPtr(src, RI_SURF_PROP_DATA);
    // Taken from the source, so the result does not depend on whether classCopy has already filled
    // the destination.
    RtSurfaceClass *c = (RtSurfaceClass *)loadPtr(src, RI_SURF_PROP_CLASS);
    void *copy = nullptr;
    RtStatus st = 0;
    // With a copy callback the destination gets data of its own. Without one both primitives hold
    // the same pointer, and the warning status tells the caller so. Null data stays null and gives
    // no warning.
    if (data && c && c->callbacks[RI_SURF_CB_COPY]) {
        copy = ((RtSurfCopyFunc)c->callbacks[RI_SURF_CB_COPY])(data);
    } else if (data) {
        copy = data;
        st = SURF_WARN;
        if (g_shared) {
            auto it = g_shared->find(data);
            // The first sharing starts at 2, for the source and this copy; a second copy makes it
            // 3. destroyData counts back down.
            if (it == g_shared->end()) (*g_shared)[data] = 2;
            else it->second++;
        }
        surfRunState(SURF_WARN);
    }
    std::memcpy(slot, &copy, sizeof copy);
    return st;
}

RtStatus faceLoopRelease(RtPrim *prim) {
    // A primitive destroyed while the read that made it goes on leaves the
    // read's pending check; a damaged record it held is refused there and
    // not walked here.
    surfArchiveForget(prim);
    // Asked before the record is touched, since the answer decides whether it may be read at all
    // below. A refused record is dropped from the slot without following its pointer.
    const bool refused = surfReadForget(prim);
    void *slot = storedSlot(prim, RI_SURF_PROP_FACE_LOOP);
    if (!slot) return 0;
    RtSfFace *record = nullptr;
    std::memcpy(&record, slot, sizeof record);
    if (!record) return 0;
    // No facets were made from a record still pending its check (the read
    // that made it is not over), and a refused one cannot be walked.
    if (!refused) surfReleaseFacets(prim);
    std::memset(slot, 0, sizeof record);
    if (refused) return 0;
    // A shared record names the first primitive; a copy going first leaves it.
    if (record->primitive == prim && record->refCount > 1) record->primitive = nullptr;
    // A record whose own value the read has not handed out yet stays for it.
    if (record->refCount <= 1 && surfArchiveKeepRecord(record)) {
        // The record outlives this primitive, so its link back must not go on naming it.
        if (record->primitive == prim) record->primitive = nullptr;
        return 0;
    }
    return surfRecordRelease(record);
}

// Copies share one face record and add to its reference count. The record goes on naming the
// primitive it named before, not the copy.
RtStatus faceLoopCopy(RtPrim *src, RtPrim *dst) {
    RtSfFace *record = (RtSfFace *)loadPtr(src, RI_SURF_PROP_FACE_LOOP);
    if (void *slot = storedSlot(dst, RI_SURF_PROP_FACE_LOOP)) std::memcpy(slot, &record, sizeof record);
    if (record) record->refCount++;
    return 0;
}

// Frees the array but leaves its count alone. surfDiscOf answers 0 when the array is null,
// whatever the count says.
template <RtPropertyId ID> RtStatus discRelease(RtPrim *prim) {
    void *slot = storedSlot(prim, ID);
    if (!slot) return 0;
    void *array = nullptr;
    std::memcpy(&array, slot, sizeof array);
    RiDeallocate(array);
    std::memset(slot, 0, sizeof array);
    return 0;
}

// Unlike the face record, the array is duplicated, so each primitive frees its own in discRelease.
// The length comes from the source's COUNT property: 3 values take 24 bytes. A source with no
// array or a zero count gives a null pointer.
template <RtPropertyId ID, RtPropertyId COUNT> RtStatus discCopy(RtPrim *src, RtPrim *dst) {
    void *slot = storedSlot(dst, ID);
    if (!slot) return 0;
    const double *from = (const double *)loadPtr(src, ID);
    const RtNat32 n = loadNat(src, COUNT);
    double *copy = nullptr;
    if (from && n) {
        copy = (double *)RiAllocate(n * sizeof(double));
        if (!copy) {
            // Leaves nothing for a later discRelease of the destination to free.
            std::memset(slot, 0, sizeof copy);
            return SURF_NOMEM;
        }
        std::memcpy(copy, from, n * sizeof(double));
    }
    std::memcpy(slot, &copy, sizeof copy);
    return 0;
}

// ---- Debug dumps ----
RtStatus classPrint(RtPrim *prim) {
    RtSurfaceClass *c = (RtSurfaceClass *)loadPtr(prim, RI_SURF_PROP_CLASS);
    RiDiagnosticBegin(RI_SEVERITY_DEBUG, 402, SURF_MODULE);
    RiDiagnosticGenericPtr(c);
    RiDiagnosticEnd();
    for (int i = 0; i < 11; ++i) {
        RiDiagnosticBegin(RI_SEVERITY_DEBUG, 403, SURF_MODULE);
        RiDiagnosticString(CALLBACK_NAMES[i]);
        // The pointer itself is not shown: a filled callback prints 3567 and an empty one, or a
        // missing class, prints 0.
        RiDiagnosticInt32(c && c->callbacks[i] ? 3567 : 0);
        RiDiagnosticEnd();
    }
    return 0;
}

RtStatus dataPrint(RtPrim *prim) {
    void *data = loadPtr(prim, RI_SURF_PROP_DATA);
    RiDiagnosticBegin(RI_SEVERITY_DEBUG, 404, SURF_MODULE);
    RiDiagnosticGenericPtr(data);
    RiDiagnosticEnd();
    RtSurfaceClass *c = (RtSurfaceClass *)loadPtr(prim, RI_SURF_PROP_CLASS);
    // The content of the data is known to the class alone, so without a debug callback the dump
    // ends at the address above.
    if (c && c->callbacks[RI_SURF_CB_DEBUG]) return ((RtSurfDebugFunc)c->callbacks[RI_SURF_CB_DEBUG])(data);
    return 0;
}

void flagLine(const char *name, RtInt32 value) {
    RiDiagnosticBegin(RI_SEVERITY_DEBUG, 409, SURF_MODULE);
    RiDiagnosticString(name);
    RiDiagnosticInt32(value);
    RiDiagnosticEnd();
}

RtStatus flagsPrint(RtPrim *prim) {
    // Indexed by bit number. Entries 13 and 14 are empty because bits 12 to 14 are printed
    // together as one number under entry 12.
    static const char *const NAMES[24] = {"V-Min Pole:",  "U-Max Pole:",  "V-Max Pole:",  "U-Min Pole:",
                                          "U-Closed:",    "V-Closed:",    "U-Linear:",    "V-Linear:",
                                          "Planar:",      "UV-Planar:",   "Reversed:",    "Left-Handed:",
                                          "Facet-Mode:",  "",             "",             "Bit-15:",
                                          "Share-Vmin:",  "Share-Umax:",  "Share-Vmax:",  "Share-Umin:",
                                          "Share-Useam:", "Share-Vseam:", "Bit-22:",      "Bit-23:"};
    const RtBitfield f = loadNat(prim, RI_SURF_PROP_FLAGS);
    // The top eight bits have no names and are ignored, so a word with nothing but those set
    // prints as having no flags.
    if (!(f & 0xFFFFFFu)) {
        flagLine("All-Flags:", 0);
        return 0;
    }
    // The poles come out as U-Min, U-Max, V-Min, V-Max, which is not their bit order; the
    // remaining flags follow in bit order.
    for (int bit : {3, 1, 0, 2})
        if (f & (1u << bit)) flagLine(NAMES[bit], 1);
    for (int bit = 4; bit < 24; ++bit) {
        if (bit == 13 || bit == 14) continue;
        if (bit == 12) {
            // The three bits are shifted down to a value from 0 to 7. Flags of 0x2000 print as 2,
            // and a value of 0 prints no line.
            if (f & 0x7000u) flagLine(NAMES[12], (RtInt32)((f >> 12) & 7u));
            continue;
        }
        if (f & (1u << bit)) flagLine(NAMES[bit], 1);
    }
    return 0;
}

template <RtPropertyId ID, RtPropertyId COUNT> RtStatus discPrint(RtPrim *prim) {
    const double *values = (const double *)loadPtr(prim, ID);
    if (values) surfDumpReals(ID == RI_SURF_PROP_U_DISC ? "U-Discs" : "V-Discs", loadNat(prim, COUNT), values);
    return 0;
}

// One row of the declaration table. The id is the one the name must yield when declared, because
// the rest of the module uses fixed ids; a null callback means the property needs no special
// handling for that event.
struct Decl {
    RtPropertyId id;
    const char *name;
    RtType type;
    RtNat32 count;
    RtFunc initialise, defaultValue, release, copy, print;
};

// Brings callbacks of different signatures to the one type the table holds. A template with two
// arguments needs a second pair of brackets around it, or the macro would take its comma as
// separating two macro arguments.
#define F(x) ((RtFunc)(x))

} // namespace

// ---- Services of the module's parts ----

bool surfIsSurface(RtPrim *prim) { return prim && (prim->flags & RI_PRIM_TYPE_MASK) == RI_PRIM_SURFACE; }
RtSurfaceClass *surfClassOf(RtPrim *prim) { return (RtSurfaceClass *)loadPtr(prim, RI_SURF_PROP_CLASS); }
void *surfDataOf(RtPrim *prim) { return loadPtr(prim, RI_SURF_PROP_DATA); }
RtBitfield surfFlagsOf(RtPrim *prim) { return loadNat(prim, RI_SURF_PROP_FLAGS); }
RtSfFace *surfRecordOf(RtPrim *prim) { return (RtSfFace *)loadPtr(prim, RI_SURF_PROP_FACE_LOOP); }

// Filled with the empty bound first, so a primitive without the property yields 0, -1, 0, -1
// rather than whatever the caller's array held.
void surfUvBoundOf(RtPrim *prim, double out[4]) {
    std::memcpy(out, EMPTY_UV_BOUND, sizeof EMPTY_UV_BOUND);
    if (void *a = propAddress(prim, RI_SURF_PROP_UV_BOUND)) std::memcpy(out, a, 4 * sizeof(double));
}

double surfPeriodOf(RtPrim *prim, bool v) { return loadDouble(prim, v ? RI_SURF_PROP_V_PERIOD : RI_SURF_PROP_U_PERIOD); }

// A count and an array are both required. If either is missing the answer is 0 with a null array,
// so a caller can loop up to the result without further tests. Passing null for values asks for
// the count alone.
RtNat32 surfDiscOf(RtPrim *prim, bool v, const double **values) {
    const RtNat32 n = loadNat(prim, v ? RI_SURF_PROP_NUM_V_DISC : RI_SURF_PROP_NUM_U_DISC);
    const double *a = (const double *)loadPtr(prim, v ? RI_SURF_PROP_V_DISC : RI_SURF_PROP_U_DISC);
    if (!n || !a) {
        if (values) *values = nullptr;
        return 0;
    }
    if (values) *values = a;
    return n;
}

RtStatus surfSetPtr(RtPrim *prim, RtPropertyId id, void *value) {
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    // The setter is given the address of the value, and here the value is itself a pointer.
    // Passing value directly would make it read the bytes of the object pointed to.
    d.u.ptr = &value;
    return RiPrimitiveSetProperty(prim, id, &d);
}

RtStatus surfReleaseFacets(RtPrim *prim) {
    // The release function is looked up by number at the time of the call. If none is registered
    // this is a success with nothing done.
    auto release = (RtStatus(*)(RtPrim *))RiCallBackGet(0xD0003u);
    return release ? release(prim) : 0;
}

// Gate for evaluation: a surface with a class, whose u and v intervals both have some width. An
// interval from 2 to 2 is refused.
bool surfCheckPrimitive(RtPrim *prim) {
    if (!surfIsSurface(prim) || !surfClassOf(prim)) return false;
    double b[4];
    surfUvBoundOf(prim, b);
    return !surfEqual(b[0], b[1], EPS) && !surfEqual(b[2], b[3], EPS);
}

RtStatus surfPropertiesDeclare() {
    // The tables are made once and kept if this runs again. They come before the declarations
    // because the release and copy callbacks count in them.
    if (!g_shared) g_shared = new (std::nothrow) std::unordered_map<void *, RtNat32>();
    if (!g_classUse) g_classUse = new (std::nothrow) std::unordered_map<RtSurfaceClass *, ClassUse>();
    if (!g_shared || !g_classUse) return SURF_NOMEM;
    // Each id appears in its row, in its name and in the template arguments, and these must agree.
    // The two arrays also name their count property: 281 goes with 274, and 283 with 275.
    const Decl decls[] = {
        {277, "risurf:class:277", RI_TYPE_GENERICPTR, 1, F(propInitialise<277>), F(propDefault<277>), F(classRelease),
         F(classCopy), F(classPrint)},
        {278, "risurf:data:278", RI_TYPE_GENERICPTR, 1, F(propInitialise<278>), F(propDefault<278>), F(destroyData),
         F(dataCopy), F(dataPrint)},
        {279, "risurf:flags:279", RI_TYPE_BITFIELD, 1, F(propInitialise<279>), F(propDefault<279>), nullptr, nullptr,
         F(flagsPrint)},
        {276, "risurf:surf_bound:276", RI_TYPE_FLOAT, 6, F(propInitialise<276>), F(propDefault<276>), nullptr,
         nullptr, nullptr},
        {280, "risurf:surf_uv_bound:280", RI_TYPE_DOUBLE, 4, F(propInitialise<280>), F(propDefault<280>), nullptr,
         nullptr, nullptr},
        {282, "risurf:u_period:282", RI_TYPE_DOUBLE, 1, F(propInitialise<282>), F(propDefault<282>), nullptr, nullptr,
         nullptr},
        {284, "risurf:v_period:284", RI_TYPE_DOUBLE, 1, F(propInitialise<284>), F(propDefault<284>), nullptr, nullptr,
         nullptr},
        {274, "risurf:num_u_disc:274", RI_TYPE_NAT32, 1, F(propInitialise<274>), F(propDefault<274>), nullptr,
         nullptr, nullptr},
        {281, "risurf:u_disc:281", RI_TYPE_GENERICPTR, 1, F(propInitialise<281>), F(propDefault<281>),
         F(discRelease<281>), F((discCopy<281, 274>)), F((discPrint<281, 274>))},
        {275, "risurf:num_v_disc:275", RI_TYPE_NAT32, 1, F(propInitialise<275>), F(propDefault<275>), nullptr,
         nullptr, nullptr},
        {283, "risurf:v_disc:283", RI_TYPE_GENERICPTR, 1, F(propInitialise<283>), F(propDefault<283>),
         F(discRelease<283>), F((discCopy<283, 275>)), F((discPrint<283, 275>))},
        {273, "risurf:face_loop:273", RI_TYPE_GENERICPTR, 1, F(propInitialise<273>), F(propDefault<273>),
         F(faceLoopRelease), F(faceLoopCopy), nullptr},
        {303, "risurf:surf_contents:303", RI_TYPE_GENERICPTR, 1, F(propInitialise<303>), F(propDefault<303>),
         nullptr, nullptr, nullptr},
    };
    RtStatus st = 0;
    for (const Decl &d : decls) {
        RtPropertyId id = RiPrimitiveDeclareProperty(d.name, d.type, d.count);
        if (id != d.id) {
            // Getting a different id is accepted if the wanted one is already known. Otherwise the
            // status is marked and the loop goes on, so one clash does not stop the other
            // properties. In both cases no callbacks are set for this row.
            if (RiPropertyEnquire(d.id, nullptr, nullptr, nullptr, nullptr) != 0) st |= 2;
            continue;
        }
        RiPropertySetCallBack(id, 1, d.copy);
        RiPropertySetCallBack(id, 2, d.initialise);
        RiPropertySetCallBack(id, 3, d.print);
        RiPropertySetCallBack(id, 4, d.defaultValue);
        RiPropertySetCallBack(id, 5, d.release);
    }
    RiPrimitiveDeclareProperty("risurf:topo-data:298", RI_TYPE_GENERICPTR, 1);
    RiPolygonDeclareProperty("risurf:topo-data:532", RI_TYPE_GENERICPTR, 1);
    RiVertexDeclareProperty("risurf:topo-data:1040", RI_TYPE_GENERICPTR, 1);
    return st;
}

void surfClassUse(RtSurfaceClass *c) { classUse(c); }

// The pointers are set to null as well, so a later surfPropertiesDeclare builds fresh tables.
void surfPropertiesForget() {
    delete g_shared;
    g_shared = nullptr;
    delete g_classUse;
    g_classUse = nullptr;
}

// Frees the record at once if no primitive uses it. With two primitives alive it is just marked;
// the first to go lowers the count to 1, and the second makes classUnuse free it.
void surfClassRecordRelease(RtSurfaceClass *c) {
    SurfState *s = surfState();
    if (!s || !c) return;
    if (g_classUse) {
        auto it = g_classUse->find(c);
        if (it != g_classUse->end() && it->second.users > 0) {
            it->second.released = true; // freed with its last primitive
            return;
        }
    }
    RiFreeListDeallocate(s->classList, c);
}

extern "C" {

// ---- Surface classes ----

RtSurfaceClass *RiSurfaceClassCreate(void) {
    SurfState *s = surfState();
    // A missing module state and a full memory end the same way here, as null with SURF_NOMEM in
    // the run-state word.
    RtSurfaceClass *c = s ? surfNew<RtSurfaceClass>(s->classList) : nullptr;
    if (!c) {
        surfRunState(SURF_NOMEM);
        return nullptr;
    }
    c->dataObjectType = -1;
    c->next = s->classes;
    s->classes = c;
    surfRunState(0);
    return c;
}

RtStatus RiSurfaceClassDestroy(RtSurfaceClass *cls) {
    RiSurfaceClassRelease(cls);
    return surfRunState(0);
}

RtStatus RiSurfaceClassSetName(void *cls, const char *name) {
    if (!cls || !name || !*name) return surfRunState(SURF_BAD);
    char *field = static_cast<char *>(cls); // both class kinds begin with the name
    // At most 31 characters are kept and the 32nd byte ends the string, since strncpy writes no
    // end for a longer name. A name of 40 characters loses its last 9.
    std::strncpy(field, name, 31);
    field[31] = '\0';
    return surfRunState(0);
}

RtStatus RiSurfaceClassSetCallBack(RtSurfaceClass *cls, RtNat32 index, RtFunc f) {
    // Valid numbers are 0 to 10. A null function is refused, so a callback can be replaced through
    // this call but not removed.
    if (!cls || !f || index > 10) return surfRunState(SURF_BAD);
    cls->callbacks[index] = f;
    return surfRunState(0);
}

RtPrim *RiPrimitiveCreateSurface(RtSurfaceClass *cls, void *data) {
    if (!cls) {
        surfRunState(SURF_BAD);
        return nullptr;
    }
    RtPrim *p = RiPrimitiveCreate(RiPrimTypeGetDefaultContents(RI_PRIM_SURFACE), RI_PRIM_SURFACE);
    if (!p) {
        surfRunState(SURF_NOMEM);
        return nullptr;
    }
    RtStatus st = surfSetPtr(p, RI_SURF_PROP_CLASS, cls);
    // A use that cannot be recorded fails the creation (the class's
    // records of use have no entry to give back).
    if (!st && !classUse(cls)) st = SURF_NOMEM;
    // Set last, once the class is in place and counted, so that the primitive takes on the data
    // after the other steps have succeeded.
    if (!st) st = surfSetPtr(p, RI_SURF_PROP_DATA, data);
    if (RI_STATUS_FAILED(st)) {
        // The data stays the caller's.
        if (void *slot = storedSlot(p, RI_SURF_PROP_DATA)) std::memset(slot, 0, sizeof(void *));
        RiPrimitiveDestroy(p);
        surfRunState(st);
        return nullptr;
    }
    surfRunState(0);
    return p;
}

RtStatus RiPrimitiveSetSurfaceFlags(RtPrim *prim, RtBitfield value, RtBitfield mask) {
    if (!surfIsSurface(prim)) return surfRunState(SURF_BAD);
    // Old bits under the mask are dropped and the new value is put in. With old flags 6, mask 3
    // and value 1, the old part leaves 4 and the result is 5.
    RtBitfield f = value | (surfFlagsOf(prim) & ~mask);
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = &f;
    return surfRunState(RiPrimitiveSetProperty(prim, RI_SURF_PROP_FLAGS, &d));
}

// A result of 0 can mean that none of the bits are set or that this is not a surface; the
// run-state word tells the two apart.
RtBitfield RiPrimitiveGetSurfaceFlags(RtPrim *prim, RtBitfield mask) {
    if (!surfIsSurface(prim)) {
        surfRunState(SURF_BAD);
        return 0;
    }
    surfRunState(0);
    return surfFlagsOf(prim) & mask;
}

RtStatus RiSurfaceSetCallBackJournalFile(void *) { return 0; }

RtStatus RiSurfaceWriteObject(RtNat32 type, void *value, void *stream) {
    SurfState *s = surfState();
    // Without a writer installed in the module state there is nothing to forward to. The status
    // goes straight back to the caller and is not put in the run-state word; the same holds for
    // reading below.
    if (!s || !s->dataWrite) return SURF_BAD;
    return ((RtStatus(*)(RtNat32, void *, void *))s->dataWrite)(type, value, stream);
}

RtStatus RiSurfaceReadObject(RtNat32 type, void *value, void *stream) {
    SurfState *s = surfState();
    if (!s || !s->dataRead) return SURF_BAD;
    return ((RtStatus(*)(RtNat32, void *, void *))s->dataRead)(type, value, stream);
}

// ---- Direct evaluation through the class ----

} // extern "C"

namespace {

// The class callback for a checked request, or null (status in *st).
RtFunc checkRequest(RtPrim *prim, const double uv[2], int index, RtStatus *st) {
    *st = SURF_BAD;
    if (!surfCheckPrimitive(prim) || !uv) return nullptr;
    double b[4];
    surfUvBoundOf(prim, b);
    // The ends count as inside even when rounding has put the value just past them. For a bound of
    // 0 to 1, a u of 1.5 is refused.
    auto within = [](double x, double lo, double hi) {
        return (lo < x && x < hi) || surfEqual(x, lo, EPS) || surfEqual(x, hi, EPS);
    };
    if (!within(uv[0], b[0], b[1]) || !within(uv[1], b[2], b[3])) return nullptr;
    // A class without this callback leaves the status at SURF_BAD, so callers test the returned
    // function and need not tell a bad request from a missing callback.
    RtFunc f = surfClassOf(prim)->callbacks[index];
    if (f) *st = 0;
    return f;
}

} // namespace

extern "C" {

// The callback receives the class's data, not the primitive. When the request is refused, P is not
// written; the other three evaluations follow the same pattern.
RtStatus RiPrimitiveSurfacePoint(RtPrim *prim, const double uv[2], double P[3]) {
    RtStatus st;
    RtFunc f = checkRequest(prim, uv, RI_SURF_CB_POINT, &st);
    if (f) st = ((RtSurfPointFunc)f)(surfDataOf(prim), uv, P);
    return surfRunState(st);
}

// Passes on the class's own normal unchanged. Reversed is not applied and a vanishing normal is
// not searched for, in contrast to classNormal.
RtStatus RiPrimitiveSurfaceNormal(RtPrim *prim, const double uv[2], double N[3]) {
    RtStatus st;
    RtFunc f = checkRequest(prim, uv, RI_SURF_CB_NORMAL, &st);
    if (f) st = ((RtSurfNormalFunc)f)(surfDataOf(prim), uv, N);
    return surfRunState(st);
}

RtStatus RiPrimitiveSurfaceDerivs1(RtPrim *prim, const double uv[2], double P[3], double Pu[3], double Pv[3]) {
    RtStatus st;
    RtFunc f = checkRequest(prim, uv, RI_SURF_CB_DERIVS1, &st);
    if (f) st = ((RtSurfDerivs1Func)f)(surfDataOf(prim), uv, P, Pu, Pv);
    return surfRunState(st);
}

RtStatus RiPrimitiveSurfaceDerivs2(RtPrim *prim, const double uv[2], double P[3], double Pu[3], double Pv[3],
                                   double Puu[3], double Puv[3], double Pvv[3]) {
    RtStatus st;
    RtFunc f = checkRequest(prim, uv, RI_SURF_CB_DERIVS2, &st);
    if (f) st = ((RtSurfDerivs2Func)f)(surfDataOf(prim), uv, P, Pu, Pv, Puu, Puv, Pvv);
    return surfRunState(st);
}

} // extern "C"

// ---- Normals of evaluators ----

namespace {

double length(const double v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// The result must not share storage with an input, because n is written while a and b are still
// being read.
void cross(const double a[3], const double b[3], double n[3]) {
    n[0] = a[1] * b[2] - a[2] * b[1];
    n[1] = a[2] * b[0] - a[0] * b[2];
    n[2] = a[0] * b[1] - a[1] * b[0];
}

void negate(double v[3]) {
    for (int i = 0; i < 3; ++i) v[i] = -v[i];
}

// The box searches: A sums the evaluator's normals at the corners, B the
// unit normals of the corner derivatives.
RtStatus boxSearch(RtSurfaceEvaluator *e, const double uv[2], const double *bounds, bool byNormals, double N[3]) {
    SurfState *s = surfState();
    double b[4];
    double du, dv;
    if (bounds) {
        std::memcpy(b, bounds, sizeof b);
        // Steps are one hundredth of the width in each direction, so a u range of 0 to 2 grows by
        // 0.02 a pass. Without bounds from the caller there is no such width to rely on, and the
        // step is a fixed 0.01.
        du = 0.01 * (b[1] - b[0]);
        dv = 0.01 * (b[3] - b[2]);
    } else {
        if (s) std::memcpy(b, s->defaultBounds, sizeof b);
        else {
            b[0] = b[2] = -1e20;
            b[1] = b[3] = 1e20;
        }
        du = dv = 0.01;
    }
    double u0 = uv[0], u1 = uv[0], v0 = uv[1], v1 = uv[1];
    const RtNat32 f = e->flags;
    const bool rev = f & RI_SURF_REVERSED, left = f & RI_SURF_LEFT_HANDED;
    // Each pass moves the box sides one more step away from uv, clamped to the bounds, until the
    // corners give a usable direction. At u = 0 in a range of 0 to 1, the box spans 0 to 0.01
    // first and 0 to 0.05 in the fifth pass.
    for (int pass = 0; pass < 5; ++pass) {
        u0 = std::max(u0 - du, b[0]);
        u1 = std::min(u1 + du, b[1]);
        v0 = std::max(v0 - dv, b[2]);
        v1 = std::min(v1 + dv, b[3]);
        const double corners[4][2] = {{u0, v0}, {u1, v0}, {u1, v1}, {u0, v1}};
        double S[3] = {0, 0, 0};
        int ok = 0;
        for (const auto &c : corners) {
            double n[3];
            if (byNormals) {
                if (e->methods->normal(e, c, n) != 0) continue;
                ++ok;
            } else {
                double P[3], Pu[3], Pv[3];
                if (e->methods->derivs1(e, c, P, Pu, Pv) != 0) continue;
                ++ok;
                cross(Pu, Pv, n);
                const double l = length(n);
                // A degenerate corner, such as one on the pole itself, adds no direction but has
                // still been counted as evaluated. That keeps it apart from a failed call and lets
                // the search go on to a larger box.
                if (l < EPS) continue;
                for (double &x : n) x /= l;
            }
            for (int i = 0; i < 3; ++i) S[i] += n[i];
        }
        // Not one corner could be evaluated, so the search stops without trying larger boxes, and
        // N is not written here.
        if (ok == 0) return SURF_NONE;
        // Corner normals that point against each other can cancel to almost nothing; then the
        // next, wider box is tried.
        if (length(S) >= EPS) {
            for (double &x : S)
                if (std::fabs(x) < EPS) x = 0.0;
            const double l = length(S);
            for (int i = 0; i < 3; ++i) N[i] = S[i] / l;
            // Summed class normals follow Reversed alone. Directions from Pu x Pv depend on
            // handedness too, so they flip when exactly one of the two flags is set; with both set
            // the flips cancel.
            if (byNormals ? rev : (rev != left)) negate(N);
            return 0;
        }
    }
    // After five passes without a direction N still gets a unit vector, and SURF_NONE tells the
    // caller that it does not come from the surface.
    N[0] = N[1] = 0.0;
    N[2] = 1.0;
    return SURF_NONE;
}

// The class normal with the Reversed rule, searching where it vanishes.
RtStatus classNormal(RtSurfaceEvaluator *e, const double uv[2], const double *bounds, double N[3]) {
    if (RtStatus st = e->methods->normal(e, uv, N)) return st;
    // Returns directly because boxSearch applies Reversed itself; going on to the line below would
    // flip the normal twice. A normal that does not vanish keeps the length the class gave it.
    if (length(N) < EPS) return boxSearch(e, uv, bounds, true, N);
    if (e->flags & RI_SURF_REVERSED) negate(N);
    return 0;
}

} // namespace

extern "C" {

RtStatus RiSurfaceNormalFromDerivs(RtSurfaceEvaluator *e, const double uv[2], const double *bounds, const double Pu[3],
                                   const double Pv[3], double N[3]) {
    if (!e || !uv || !Pu || !Pv || !N) return SURF_BAD;
    double n[3];
    cross(Pu, Pv, n);
    const double l = length(n);
    // For Pu = (2,0,0) and Pv = (0,3,0) the product is (0,0,6) with length 6, so N is (0,0,1).
    // With Left-Handed set and Reversed clear it becomes (0,0,-1).
    if (l >= EPS) {
        for (int i = 0; i < 3; ++i) N[i] = n[i] / l;
        if (((e->flags & RI_SURF_REVERSED) != 0) != ((e->flags & RI_SURF_LEFT_HANDED) != 0)) negate(N);
        return 0;
    }
    // The derivatives are parallel or vanish here. A normal method is preferred; failing that, the
    // search needs derivs1 for the corners, so an evaluator with neither is refused.
    if (!(e->flags & RI_EVAL_HAS_NORMAL)) {
        if (!(e->flags & RI_EVAL_HAS_DERIVS1)) return SURF_BAD;
        return boxSearch(e, uv, bounds, false, N);
    }
    return classNormal(e, uv, bounds, N);
}

RtStatus RiSurfaceCalculateNormal(RtSurfaceEvaluator *e, const double uv[2], const double *bounds, double N[3]) {
    if (!e || !uv || !N) return SURF_BAD;
    if (e->flags & RI_EVAL_HAS_NORMAL) return classNormal(e, uv, bounds, N);
    if (e->flags & RI_EVAL_HAS_DERIVS1) {
        double P[3], Pu[3], Pv[3];
        if (RtStatus st = e->methods->derivs1(e, uv, P, Pu, Pv)) return st;
        // The normal flag is known to be clear on this path, so degenerate derivatives lead to the
        // box search by derivatives and not to classNormal.
        return RiSurfaceNormalFromDerivs(e, uv, bounds, Pu, Pv, N);
    }
    return SURF_BAD;
}

} // extern "C"
