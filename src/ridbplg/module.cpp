// module.cpp - the plug-in database module (module 158, "ridbplg"): the
// handler of plug-in class 5, the list of the class-5 plug-ins it keeps, and
// four numeric settings for those plug-ins.
//
// The handler is registered with the plug-in module at start, so it is in
// place before the session manager loads the plug-ins.
#include <dlfcn.h>

#include <cstring>

#include "quarn/ridbplg.h"
#include "quarn/rimemman.h"
#include "quarn/risystem.h"
#include "quarn/risysthread.h"
#include "risystem/modentry.h"

namespace {

constexpr RtModuleId MODULE = RI_MODULE_PLUGIN_DATABASE;

// What one list node stands for. The pair owns neither pointer: freeKept releases the pair and its
// node but leaves the plug-in and the library alone.
struct Kept {
    void *library;
    RtPlugIn *plugin;
};

// Allocated as one block at start and zeroed, so the list begins empty and the handler null until
// each is filled in.
struct State {
    RtPlugInReference *kept; // nodes whose datum is a Kept pair
    RtPlugInHandler *handler;
    RtNat32 setting4;
    RtNat32 setting3;
    RtNat32 setting2;
    RtNat32 setting1;
};

// Null before moduleStart and after moduleTerminate; the functions that read it test for that
// first.
State *g_state = nullptr;

// Shared by controlSet and controlGet, so both accept the same ids. An unknown id gives null,
// which they turn into RI_ERR_BAD_ARG.
RtNat32 *settingOf(State *s, RtControlId id) {
    switch (id) {
    case RI_CONTROL_DBPLG_SETTING_1: return &s->setting1;
    case RI_CONTROL_DBPLG_SETTING_2: return &s->setting2;
    case RI_CONTROL_DBPLG_SETTING_3: return &s->setting3;
    case RI_CONTROL_DBPLG_SETTING_4: return &s->setting4;
    default: return nullptr;
    }
}

RtStatus controlSet(RtControlId id, const RtData *value) {
    State *s = g_state;
    // A module that is not started also yields a null setting, so the one test below covers both
    // that and an unknown id.
    RtNat32 *setting = s ? settingOf(s, id) : nullptr;
    if (!setting || !value) return RI_ERR_BAD_ARG;
    *setting = value->u.n32;
    return RI_OK;
}

RtStatus controlGet(RtControlId id, RtData *value) {
    State *s = g_state;
    RtNat32 *setting = s ? settingOf(s, id) : nullptr;
    if (!setting || !value) return RI_ERR_BAD_ARG;
    // The answer is built complete, type tag included, and copied out only on success; a refused
    // call leaves the caller's value as it was.
    RtData d{};
    d.type = RI_TYPE_NAT32;
    d.u.n32 = *setting;
    *value = d;
    return RI_OK;
}

// The module offers no callbacks.
RtStatus callBack(RtInt32 mode, RtControlId, RtFunc *function) {
    if (mode == 0 && function) *function = nullptr;
    return RI_NOTHING;
}

RtStatus moduleExecute(RtNat32) { return 256; }
RtStatus preTerminate() { return RI_OK; }
const char *processText(char *) { return nullptr; }

// A shallow copy: the settings become separate, but the list and the handler are still those of
// the source record.
RtStatus copyState(void *record, void **copy) {
    auto *to = static_cast<State *>(RiAllocate(sizeof(State)));
    if (!to) return RI_ERR_NO_MEMORY;
    *to = *static_cast<State *>(record);
    *copy = to;
    return RI_OK;
}

// Frees only the block, because the list and handler it points to are shared with the record it
// was copied from.
RtStatus releaseCopy(void *record) {
    RiDeallocate(record);
    return RI_OK;
}

// Each node is unlinked before it is freed, and the remaining list is carried in the return value.
// The cast undoes the one made when the pair was stored, since the node's datum is a Kept and not
// a real plug-in.
void freeKept(RtPlugInReference *list) {
    while (list) {
        RtPlugInReference *node = nullptr;
        list = RiPlugInReferenceRemove(list, &node);
        RiDeallocate(reinterpret_cast<Kept *>(node->plugin));
        RiDeallocate(node);
    }
}

RtStatus moduleStart() {
    // A repeated start keeps the existing state, with its list and any changed settings.
    if (g_state) return RI_OK;
    auto *s = static_cast<State *>(RiAllocate(sizeof(State)));
    if (!s) return RI_ERR_NO_MEMORY;
    std::memset(s, 0, sizeof *s);
    s->setting1 = 1;
    s->setting2 = 5;
    s->setting3 = 1;
    s->setting4 = 20;
    // Registration comes before g_state is set, so when it fails the block can be freed with
    // nothing pointing to it.
    RtStatus st = RiContextRegister(MODULE, s, copyState, releaseCopy, nullptr);
    if (st) {
        RiDeallocate(s);
        return st;
    }
    g_state = s;
    s->handler = RiPlugInHandlerCreate();
    if (!s->handler) return 6;
    RtData v{};
    v.type = RI_TYPE_ENUM;
    v.u.n32 = RI_PLUGIN_CLASS_DATABASE;
    // Statuses are OR-ed together so that every step runs and any failure leaves a nonzero result.
    // Two different failures mix their bits, 1 and 2 giving 3 for instance, so test the result
    // against zero and not for a particular code.
    st |= RiPlugInHandlerSetArg(s->handler, "SMD:class", &v);
    v.type = RI_TYPE_BITFIELD;
    v.u.n32 = RI_PLUGIN_BASE_MASK;
    st |= RiPlugInHandlerSetArg(s->handler, "SMD:SMA enabled level", &v);
    v.type = RI_TYPE_ENUM;
    v.u.n32 = RI_PLUGIN_KERNEL_VERSION;
    st |= RiPlugInHandlerSetArg(s->handler, "SMD:version", &v);
    st |= RiPlugInHandlerSetArg(s->handler, "SMD:required version", &v);
    // Cleared before the function pointer goes in, so nothing of the earlier number remains in the
    // value.
    v = RtData{};
    v.type = RI_TYPE_FUNC;
    v.u.func = (RtFunc)RiPlugInDatabaseHandlerInitialise;
    st |= RiPlugInHandlerSetArg(s->handler, "SMD:initialise function", &v);
    // Comes last, so the handler has its class, versions and initialise function before it is
    // installed.
    st |= RiPlugInHandlerSet(s->handler, RI_PLUGIN_CLASS_DATABASE);
    return st;
}

RtStatus moduleTerminate() {
    State *s = g_state;
    if (!s) return RI_OK;
    RtStatus st = RI_OK;
    // The handler can be null here, because a start that could not create one leaves the state in
    // place.
    if (s->handler) st |= RiPlugInHandlerDestroy(s->handler);
    freeKept(s->kept);
    g_state = nullptr;
    RiDeallocate(s);
    RiContextUnregister(MODULE);
    return st;
}

RtStatus moduleUpdate() { return RI_OK; }

const RtModuleDescription databaseModule = {
    .id = MODULE,
    .name = "ridbplg",
    .buildTag = "ridbplg 7.41.25",
    .buildTime = 0x4017D83Cu,
    .controlSet = controlSet,
    .controlGet = controlGet,
    .start = moduleStart,
    .purge = nullptr,
    .execute = moduleExecute,
    .terminate = moduleTerminate,
    .update = moduleUpdate,
    .callBack = callBack,
    .progressSet = nullptr,
    .progressGet = nullptr,
    .processText = processText,
    .preTerminate = preTerminate,
};

void report(RtStatus severity, RtInt32 number, const char *name) {
    RiDiagnosticBegin(severity, number, MODULE);
    RiDiagnosticString(name ? name : "Unknown");
    RiDiagnosticEnd();
}

} // namespace

extern "C" {

RtStatus RiEntryPlugInDatabase(RtNat32 query, RtData *answer) {
    return RiModuleAnswerQuery(&databaseModule, query, answer);
}

// Set as the handler's initialise function in moduleStart. It finds the library's exported
// initialise function, runs it and, on success, adds the plug-in to the list.
RtStatus RiPlugInDatabaseHandlerInitialise(RtPlugIn *plugin, RtFunc callBackGet, RtFunc callBackSet) {
    State *s = g_state;
    if (!plugin || !s) return RI_NOTHING;
    RtData d{};
    RtStatus st = RiPlugInGetArg(plugin, "SMD:type", 0, &d);
    if (st) return st;
    // A type of 0 is accepted without loading or keeping anything; other types except
    // RI_PLUGIN_TYPE_DLL are passed over with RI_NOTHING.
    if (d.u.n32 == 0) return RI_OK;
    if (d.u.n32 != RI_PLUGIN_TYPE_DLL) return RI_NOTHING;
    if (RiPlugInGetArg(plugin, "SMD:handle", 0, &d) != RI_OK) return RI_NOTHING;
    void *library = d.u.ptr;
    if (!library) return RI_NO_HANDLER;
    auto init = reinterpret_cast<RtPlugInInitialiseFunc>(dlsym(library, RI_PLUGIN_EXPORT_INITIALISE));
    if (!init) return RI_NO_HANDLER;
    RtData name{};
    const RtStatus nameStatus = RiPlugInGetArg(plugin, "SMD:name", 0, &name);
    // A missing name does not stop the initialisation: report prints "Unknown" for null.
    const char *text = nameStatus == RI_OK ? name.u.str : nullptr;
    if (init(plugin, callBackGet, callBackSet) != RI_OK) {
        // Not kept: the plug-in module destroys a plug-in whose handler fails.
        report(RI_SEVERITY_WARNING, RI_DBPLG_DIAG_FAILED, text);
        return RI_ERR_BAD_ARG;
    }
    auto *pair = static_cast<Kept *>(RiAllocate(sizeof(Kept)));
    // The reference list carries RtPlugIn pointers, so the pair is cast to fit. Code that walks
    // the list must cast back to Kept before using a datum.
    RtPlugInReference *node = pair ? RiPlugInReferenceCreate(reinterpret_cast<RtPlugIn *>(pair)) : nullptr;
    if (!node) {
        RiDeallocate(pair);
        return RI_NOTHING;
    }
    pair->library = library;
    pair->plugin = plugin;
    s->kept = RiPlugInReferenceAppend(s->kept, node);
    report(RI_SEVERITY_INFO, RI_DBPLG_DIAG_INITIALISED, text);
    return nameStatus;
}

// Counts plug-ins whose own initialise function succeeded and that were added to the list; 0 when
// the module is not started.
RtNat32 RiPlugInDatabaseCount(void) { return g_state ? RiPlugInReferenceCount(g_state->kept) : 0; }

} // extern "C"
