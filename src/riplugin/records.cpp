// records.cpp - plug-in records and handlers: creation and release, their
// "SMD:" attributes, the per-class handler registry, the capability mask the
// running kernel offers, and plug-in reference lists.
#include <dlfcn.h>

#include <cstring>

#include "quarn/rishaddb.h"
#include "quarn/risystem.h"
#include "quarn/risysversion.h"
#include "riplugin/plugint.h"

namespace {

// Marks a new handler as having no archive tag, since 0 in a cleared record would read as a real
// value.
constexpr RtNat32 NO_TAG = 0xFFFFFFFFu;

// How an attribute is stored: a 32-bit word or a pointer-sized value.
enum Kind { WORD, POINTER };

// One row ties an attribute name to a byte offset, so setting and getting share one lookup. The
// kind must match the field's real width: POINTER copies sizeof(void *) bytes, so a 32-bit field
// marked POINTER would spill into its neighbour on a 64-bit build. The type is only reported to
// readers; setField does not compare it with the value's own type.
struct Key {
    const char *key;
    RtType type;
    Kind kind;
    bool settable;
    size_t offset;
};

#define PLUG_FIELD(f) offsetof(RtPlugIn, f)
// The library handle and the name can be read but not set, because RiPlugInDestroy closes the one
// and deallocates the other. A caller's pointer stored there would be released as if the record
// owned it.
const Key PLUGIN_KEYS[] = {
    {"SMD:class", RI_TYPE_ENUM, WORD, true, PLUG_FIELD(pluginClass)},
    {"SMD:type", RI_TYPE_ENUM, WORD, true, PLUG_FIELD(type)},
    {"SMD:version", RI_TYPE_ENUM, WORD, true, PLUG_FIELD(version)},
    {"SMD:required version", RI_TYPE_ENUM, WORD, true, PLUG_FIELD(requiredVersion)},
    {"SMD:SMA enabled level", RI_TYPE_BITFIELD, WORD, true, PLUG_FIELD(requiredMask)},
    {"SMD:data", RI_TYPE_GENERICPTR, POINTER, true, PLUG_FIELD(data)},
    {"SMD:destructor", RI_TYPE_FUNC, POINTER, true, PLUG_FIELD(destructor)},
    {"SMD:floating point precision", RI_TYPE_NAT32, WORD, true, PLUG_FIELD(precision)},
    {"SMD:multithread support", RI_TYPE_BOOLEAN, WORD, true, PLUG_FIELD(multithread)},
    {"SMD:SMA tag", RI_TYPE_NAT32, WORD, true, PLUG_FIELD(archiveTag)},
    {"SMD:handle", RI_TYPE_GENERICPTR, POINTER, false, PLUG_FIELD(library)},
    {"SMD:name", RI_TYPE_STRING, POINTER, false, PLUG_FIELD(name)},
};
#undef PLUG_FIELD

#define HANDLER_FIELD(f) offsetof(RtPlugInHandler, f)
// Each row here is settable, which is why RiPlugInHandlerSetArg has no settable test. A read-only
// row added to this table would need that test too.
const Key HANDLER_KEYS[] = {
    {"SMD:class", RI_TYPE_ENUM, WORD, true, HANDLER_FIELD(handlerClass)},
    {"SMD:version", RI_TYPE_ENUM, WORD, true, HANDLER_FIELD(version)},
    {"SMD:required version", RI_TYPE_ENUM, WORD, true, HANDLER_FIELD(requiredVersion)},
    {"SMD:SMA enabled level", RI_TYPE_BITFIELD, WORD, true, HANDLER_FIELD(requiredMask)},
    {"SMD:data", RI_TYPE_GENERICPTR, POINTER, true, HANDLER_FIELD(data)},
    {"SMD:initialise function", RI_TYPE_FUNC, POINTER, true, HANDLER_FIELD(initialise)},
    {"SMD:destructor", RI_TYPE_FUNC, POINTER, true, HANDLER_FIELD(destructor)},
    {"SMD:floating point precision", RI_TYPE_NAT32, WORD, true, HANDLER_FIELD(precision)},
    {"SMD:multithread support", RI_TYPE_BOOLEAN, WORD, true, HANDLER_FIELD(multithread)},
    {"SMD:SMA tag", RI_TYPE_NAT32, WORD, true, HANDLER_FIELD(archiveTag)},
};
#undef HANDLER_FIELD

// Taking the array by reference lets N be deduced, so one function serves both tables. Names must
// match whole and in case: "SMD:Class" passes the substring test but still gives null.
template <size_t N> const Key *findKey(const Key (&table)[N], const char *key) {
    if (!std::strstr(key, "SMD")) return nullptr;
    for (const Key &k : table)
        if (std::strcmp(k.key, key) == 0) return &k;
    return nullptr;
}

// Only the union member that fits the row's kind is read, so the caller must have filled u.ptr for
// POINTER rows and u.n32 for WORD rows.
RtStatus setField(void *record, const Key *k, const RtData *value) {
    char *at = static_cast<char *>(record) + k->offset;
    if (k->kind == POINTER) std::memcpy(at, &value->u.ptr, sizeof(void *));
    else std::memcpy(at, &value->u.n32, sizeof(RtNat32));
    return RI_OK;
}

RtStatus getField(const void *record, const Key *k, RtData *out) {
    const char *at = static_cast<const char *>(record) + k->offset;
    // The type comes from the table row, so the reader knows which union member holds the answer.
    RtData d{};
    d.type = k->type;
    if (k->kind == POINTER) std::memcpy(&d.u.ptr, at, sizeof(void *));
    else std::memcpy(&d.u.n32, at, sizeof(RtNat32));
    *out = d;
    return RI_OK;
}

bool moduleRuns(RtModuleId id) { return RiModuleIsInitialised(id, 0) == RI_OK; }

// The module test comes first, so while the shader database is not running the answer is false and
// the lookup is not called.
bool prototypeExists(RtNat32 shaderClass, const char *name) {
    return moduleRuns(RI_MODULE_SHADDB) && RiShaderPrototypeExists(shaderClass, name) == 1;
}

} // namespace

void plugDiagnose(RtStatus severity, RtInt32 number, const char *text) {
    RiDiagnosticBegin(severity, number, RI_MODULE_PLUGIN);
    if (text) RiDiagnosticString(text);
    RiDiagnosticEnd();
}

void plugDiagnose2(RtStatus severity, RtInt32 number, RtNat32 a, RtNat32 b) {
    RiDiagnosticBegin(severity, number, RI_MODULE_PLUGIN);
    RiDiagnosticNat32(a);
    RiDiagnosticNat32(b);
    RiDiagnosticEnd();
}

const char *plugName(const RtPlugIn *plugin, const char *fallback) {
    return plugin && plugin->name ? plugin->name : fallback;
}

// A null handle counts as released, so callers can pass a record's library without testing it.
RtStatus plugReleaseLibrary(void *library) {
    if (!library) return RI_OK;
    return dlclose(library) == 0 ? RI_OK : RI_NO_HANDLER;
}

RtFunc plugLibrarySymbol(const RtPlugIn *plugin, const char *name) {
    if (!plugin || !plugin->library) return nullptr;
    return reinterpret_cast<RtFunc>(dlsym(plugin->library, name));
}

void plugPinLibrary(RtPlugIn *plugin) {
    if (!plugin || !plugin->library) return;
    // Re-opening the loaded library with RTLD_NODELETE keeps it mapped after
    // its last handle is closed.
    Dl_info info{};
    // The record keeps only the bare file name, so the library's path is recovered from the
    // address of its query export.
    RtFunc any = plugLibrarySymbol(plugin, RI_PLUGIN_EXPORT_QUERY);
    if (!any || !dladdr(reinterpret_cast<void *>(any), &info) || !info.dli_fname) return;
    // RTLD_NOLOAD makes dlopen find the library already mapped and load nothing new. The extra
    // handle is closed at once, because the no-delete flag stays with the library while the
    // record's own handle still has its one close to come.
    if (void *again = dlopen(info.dli_fname, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD | RTLD_NODELETE)) dlclose(again);
}

extern "C" {

// ---- Plug-in records ----

RtPlugIn *RiPlugInCreate(void) {
    RtPlugInState *s = plugState();
    if (!s) return nullptr;
    auto *p = static_cast<RtPlugIn *>(RiFreeListAllocate(s->plugIns));
    // The release code relies on the cleared fields: a null destructor, library or name means
    // there is nothing to release, and a use count of 0 means no reference was added.
    if (p) std::memset(p, 0, sizeof *p);
    return p;
}

RtStatus RiPlugInAddReference(RtPlugIn *plugin) {
    if (!plugin) return RI_ERR_BAD_ARG;
    plugin->useCount++;
    return RI_OK;
}

// A count of 0 and a count of 1 both lead to the release. A record that got no reference goes at
// the first call, while one with a count of 2 drops to 1 and stays, so two added references need
// two destroy calls, not three.
RtStatus RiPlugInDestroy(RtPlugIn *plugin) {
    if (!plugin) return RI_ERR_BAD_ARG;
    if (plugin->useCount > 0) {
        plugin->useCount--;
        if (plugin->useCount > 0) return RI_OK;
    }
    RtStatus st = RI_OK;
    // The destructor runs before the library is closed, as its code may lie in that library.
    // Status bits are ORed together, so a failing destructor does not stop the rest of the
    // release.
    if (plugin->destructor) st |= reinterpret_cast<RtPlugInDestructor>(plugin->destructor)(plugin->data);
    st |= plugReleaseLibrary(plugin->library);
    plugin->library = nullptr;
    if (plugin->heldArchive) {
        using Release = void (*)(void *);
        if (auto release = reinterpret_cast<Release>(RiCallBackGet(0x96041Eu))) release(plugin->heldArchive);
        plugin->heldArchive = nullptr;
    }
    RiDeallocate(plugin->name);
    plugin->name = nullptr;
    // Without the module state there is no free list to take the record back; what the record held
    // has been released by then.
    RtPlugInState *s = plugState();
    if (s) st |= RiFreeListDeallocate(s->plugIns, plugin);
    return st;
}

RtStatus RiPlugInSetArg(RtPlugIn *plugin, const char *key, RtNat32, const RtData *value) {
    if (!plugin || !key || !value) return RI_ERR_BAD_ARG;
    const Key *k = findKey(PLUGIN_KEYS, key);
    // An unknown name and a read-only one give the same status here, whereas RiPlugInGetArg also
    // answers for the read-only rows.
    if (!k || !k->settable) return RI_ERR_UNSUPPORTED;
    return setField(plugin, k, value);
}

RtStatus RiPlugInGetArg(RtPlugIn *plugin, const char *key, RtNat32, RtData *out) {
    if (!plugin || !key || !out) return RI_ERR_BAD_ARG;
    const Key *k = findKey(PLUGIN_KEYS, key);
    if (!k) return RI_ERR_UNSUPPORTED;
    return getField(plugin, k, out);
}

// ---- Handlers ----

RtPlugInHandler *RiPlugInHandlerCreate(void) {
    RtPlugInState *s = plugState();
    if (!s) return nullptr;
    auto *h = static_cast<RtPlugInHandler *>(RiFreeListAllocate(s->handlers));
    if (!h) return nullptr;
    std::memset(h, 0, sizeof *h);
    // A new handler is enabled but cannot be registered yet: its requiredMask is 0, and
    // RiPlugInHandlerSet wants a bit in common with the enabled level.
    h->enabled = 1;
    h->archiveTag = NO_TAG;
    return h;
}

RtStatus RiPlugInHandlerDestroy(RtPlugInHandler *handler) {
    if (!handler) return RI_ERR_BAD_ARG;
    RtPlugInState *s = plugState();
    if (!s) return RI_ERR_BAD_ARG;
    // A registered handler leaves the registry with its record.
    uintptr_t key = 0, last = 0;
    // The tree is keyed by class, not by record, so it is walked from the smallest key to the
    // largest until the datum is this handler. If either end cannot be found, the walk is skipped.
    if (RiBinaryTreeGetFirstNode(s->handlerTree, &key) == RI_OK &&
        RiBinaryTreeGetLastNode(s->handlerTree, &last) == RI_OK) {
        for (;;) {
            void *datum = nullptr;
            RiBinaryTreeGetData(s->handlerTree, key, &datum);
            // The walk stops at the match, since the removed key can no longer lead to the next
            // node.
            if (datum == handler) {
                RiBinaryTreeRemove(s->handlerTree, key);
                break;
            }
            // The walk wraps round after the largest key.
            if (key == last || RiBinaryTreeGetNextNode(key, s->handlerTree, &key) != RI_OK) break;
        }
    }
    return RiFreeListDeallocate(s->handlers, handler);
}

RtStatus RiPlugInHandlerSetArg(RtPlugInHandler *handler, const char *key, const RtData *value) {
    if (!handler || !key || !value) return RI_ERR_BAD_ARG;
    const Key *k = findKey(HANDLER_KEYS, key);
    if (!k) return RI_ERR_UNSUPPORTED;
    return setField(handler, k, value);
}

RtStatus RiPlugInHandlerGetArg(RtPlugInHandler *handler, const char *key, RtData *out) {
    if (!handler || !key || !out) return RI_ERR_BAD_ARG;
    const Key *k = findKey(HANDLER_KEYS, key);
    if (!k) return RI_ERR_UNSUPPORTED;
    return getField(handler, k, out);
}

RtStatus RiPlugInHandlerSet(RtPlugInHandler *handler, RtNat32 pluginClass) {
    RtPlugInState *s = plugState();
    if (!s) return RI_ERR_BAD_ARG;
    // A null handler unregisters the class. Finding nothing registered counts as success, so the
    // call can be repeated. The handler record itself is not deallocated.
    if (!handler) {
        void *old = nullptr;
        if (RiBinaryTreeGetData(s->handlerTree, pluginClass, &old) != RI_OK || !old) return RI_OK;
        RtStatus st = RiBinaryTreeRemove(s->handlerTree, pluginClass);
        if (st) {
            RiDiagnosticBegin(RI_SEVERITY_WARNING, RI_PLUGIN_DIAG_HANDLER_REMOVE, RI_MODULE_PLUGIN);
            RiDiagnosticNat32(pluginClass);
            RiDiagnosticEnd();
        }
        return st;
    }
    // One shared capability bit is enough here, whereas RiPlugInsValidate demands all of a
    // plug-in's bits. With a level of 0x7, a mask of 0x9 is accepted because both have 0x1, while
    // masks of 0x8 and 0 are refused.
    const bool accepted = (RiSMAEnabledLevel() & handler->requiredMask) != 0 &&
                          handler->requiredVersion <= RI_PLUGIN_KERNEL_VERSION &&
                          (handler->handlerClass == RI_PLUGIN_CLASS_ANY || handler->handlerClass == pluginClass);
    RtStatus st = RI_ERR_BAD_ARG;
    if (accepted) {
        void *old = nullptr;
        // The old entry goes first, so a class has one handler at a time. The replaced record is
        // not deallocated here.
        if (RiBinaryTreeGetData(s->handlerTree, pluginClass, &old) == RI_OK && old)
            RiBinaryTreeRemove(s->handlerTree, pluginClass);
        st = RiBinaryTreeInsert(s->handlerTree, pluginClass, handler);
        if (st == RI_OK) return RI_OK;
    }
    // Reached when the checks refuse the handler, with RI_ERR_BAD_ARG, and when the insertion
    // fails, with the tree's own status.
    RiDiagnosticBegin(RI_SEVERITY_WARNING, RI_PLUGIN_DIAG_HANDLER_SET, RI_MODULE_PLUGIN);
    RiDiagnosticNat32(pluginClass);
    RiDiagnosticEnd();
    return st;
}

RtPlugInHandler *RiPlugInHandlerGet(RtNat32 pluginClass) {
    RtPlugInState *s = plugState();
    if (!s) return nullptr;
    void *h = nullptr;
    if (RiBinaryTreeGetData(s->handlerTree, pluginClass, &h) != RI_OK) return nullptr;
    return static_cast<RtPlugInHandler *>(h);
}

// The switch is kept in the handler, so a class without one has nothing to switch: that gives a
// warning but still RI_OK. A disabled handler stays registered, and RiPlugInInitialise and
// RiPlugInsLoad pass it over.
RtStatus RiPlugInClassEnable(RtNat32 pluginClass, RtBoolean enabled) {
    RtPlugInHandler *h = RiPlugInHandlerGet(pluginClass);
    if (!h) {
        RiDiagnosticBegin(RI_SEVERITY_WARNING, RI_PLUGIN_DIAG_NO_HANDLER, RI_MODULE_PLUGIN);
        RiDiagnosticNat32(pluginClass);
        RiDiagnosticEnd();
        return RI_OK;
    }
    h->enabled = enabled;
    return RI_OK;
}

RtStatus RiPlugInInitialise(RtPlugIn *plugin, RtFunc callBackGet, RtFunc callBackSet) {
    RtPlugInState *s = plugState();
    // RI_OK does not prove that the plug-in was initialised: a disabled module, a null plug-in and
    // a missing, disabled or empty handler give it as well.
    if (!s || !s->enabled || !plugin) return RI_OK;
    RtPlugInHandler *h = RiPlugInHandlerGet(plugin->pluginClass);
    if (!h || !h->enabled || !h->initialise) return RI_OK;
    return reinterpret_cast<RtPlugInInitialiseFunc>(h->initialise)(plugin, callBackGet, callBackSet);
}

RtStatus RiPlugInTerminate(RtPlugIn *) { return RI_OK; }

// The mask is worked out anew on each call, so two calls can differ when modules or shader
// prototypes have come or gone in between.
RtBitfield RiSMAEnabledLevel(void) {
    RtBitfield m = 0x1u | RI_PLUGIN_BASE_MASK;
    if (moduleRuns(RI_MODULE_SESMAN)) m |= 0x2u;
    if (moduleRuns(71)) m |= 0x4u;
    if (moduleRuns(80)) m |= 0x8u;
    if (moduleRuns(67)) m |= 0x10u;
    if (prototypeExists(RI_SHADER_CLASS_REFLECTANCE, "glass")) m |= 0x20u;
    if (moduleRuns(138)) m |= 0x40u;
    if (prototypeExists(RI_SHADER_CLASS_LIGHT, "area goniometric")) m |= 0x80u;
    if (moduleRuns(6)) m |= 0x100u;
    if (moduleRuns(25)) m |= 0x200u;
    if (moduleRuns(111)) m |= 0x400u;
    if (moduleRuns(133)) m |= 0x800u;
    if (moduleRuns(130)) m |= 0x1000u;
    if (prototypeExists(RI_SHADER_CLASS_COLOUR, "simple wood")) m |= 0x2000u;
    if (prototypeExists(RI_SHADER_CLASS_COLOUR, "birch")) m |= 0x4000u;
    if (prototypeExists(RI_SHADER_CLASS_COLOUR, "draft angle evaluation")) m |= 0x8000u;
    if (prototypeExists(0x440001u, "lens flares")) m |= 0x10000u;
    // These upper bits follow from lower ones and must therefore come last. When "birch" exists,
    // for example, 0x4000 is set above and brings 0x2000000 with it.
    if (m & 0x4000u) m |= 0x2000000u;
    if (m & 0x8000u) m |= 0x4000000u;
    if (m & 0x80u) m |= 0x8000000u;
    if (m & 0x100u) m |= 0x10000000u;
    if (m & 0x10000u) m |= 0x20000000u;
    return m;
}

// ---- Reference lists ----

RtPlugInReference *RiPlugInReferenceCreate(RtPlugIn *plugin) {
    auto *n = static_cast<RtPlugInReference *>(RiAllocate(sizeof(RtPlugInReference)));
    if (!n) return nullptr;
    // A single node is a ring of one, which is the form append and remove expect.
    n->next = n;
    n->plugin = plugin;
    return n;
}

// A list is named by its last node, whose next is the first, so appending needs no walk. For A, B,
// C named by C, appending D makes D point to A and C point to D, and D is returned as the new name
// of the list. The caller must keep that result.
RtPlugInReference *RiPlugInReferenceAppend(RtPlugInReference *list, RtPlugInReference *node) {
    if (!list) return node;
    if (!node) return list;
    RtPlugInReference *first = list->next;
    list->next = node->next;
    node->next = first;
    return node;
}

// The node argument is an output; the node taken is the first of the list. From A, B, C named by
// C, A comes off, C then points to B and still names the list. Removing the last node left gives
// null. With a null node argument the removed node is deallocated, otherwise it passes to the
// caller as a ring of one.
RtPlugInReference *RiPlugInReferenceRemove(RtPlugInReference *list, RtPlugInReference **node) {
    if (!list) {
        if (node) *node = nullptr;
        return nullptr;
    }
    RtPlugInReference *first = list->next;
    RtPlugInReference *rest = first == list ? nullptr : list;
    if (rest) list->next = first->next;
    first->next = first;
    if (node) *node = first;
    else RiDeallocate(first);
    return rest;
}

RtStatus RiPlugInReferenceDestroy(RtPlugInReference *list, RtInt32 destroyPlugIns) {
    RtStatus st = RI_OK;
    while (list) {
        RtPlugInReference *node = nullptr;
        list = RiPlugInReferenceRemove(list, &node);
        // Records go only on request, so lists that share them, as in RiPlugInsLoad, can free
        // their nodes alone.
        if (destroyPlugIns && node->plugin) st |= RiPlugInDestroy(node->plugin);
        RiDeallocate(node);
    }
    return st;
}

RtNat32 RiPlugInReferenceCount(const RtPlugInReference *list) {
    if (!list) return 0;
    RtNat32 n = 0;
    const RtPlugInReference *r = list;
    // The test follows the step because the walk starts and ends at the same node; a ring of one
    // counts 1.
    do {
        ++n;
        r = r->next;
    } while (r != list);
    return n;
}

} // extern "C"
