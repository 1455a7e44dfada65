// module.cpp - the plug-in module (module 148, "riplugin"): its query
// function, its state record, the enabled and folder controls, the callback
// table, and start, update and terminate.
//
// Start makes the state and the module's own handlers (class 3, shader
// plug-ins; class 6, plain native plug-ins). Update binds the module's names
// for bytecode programs and registers the "PlugIn" archive type once the
// archive module runs. Terminate destroys the loaded plug-ins.
#include <cstring>

#include "sys/sysplat.h"
#include "quarn/ristart.h"
#include "quarn/risystem.h"
#include "quarn/risysthread.h"
#include "riplugin/plugint.h"
#include "risystem/modentry.h"

namespace {

constexpr RtModuleId MODULE = RI_MODULE_PLUGIN;

// Null before start and after terminate, so the functions here test it before they use the state.
RtPlugInState *g_state = nullptr;

// Given to the context registration in moduleStart together with releaseCopy. Only the folder
// string is duplicated; the lists, the tree and the other pointers in a copy still belong to the
// original.
RtStatus copyState(void *record, void **copy) {
    auto *from = static_cast<RtPlugInState *>(record);
    auto *to = static_cast<RtPlugInState *>(RiAllocate(sizeof(RtPlugInState)));
    if (!to) return RI_ERR_NO_MEMORY;
    *to = *from;
    to->folder = nullptr;
    if (from->folder) {
        const size_t n = std::strlen(from->folder) + 1;
        to->folder = static_cast<char *>(RiAllocate(n));
        if (!to->folder) {
            RiDeallocate(to);
            return RI_ERR_NO_MEMORY;
        }
        std::memcpy(to->folder, from->folder, n);
    }
    *copy = to;
    return RI_OK;
}

// Frees just what copyState allocated. freeState must not be used on a copy, as it would destroy
// the lists and the tree that the original still uses.
RtStatus releaseCopy(void *record) {
    auto *s = static_cast<RtPlugInState *>(record);
    if (!s) return RI_OK;
    RiDeallocate(s->folder);
    RiDeallocate(s);
    return RI_OK;
}

// ---- Controls ----

RtStatus controlSet(RtControlId id, const RtData *value) {
    RtPlugInState *s = g_state;
    if (!s || !value) return RI_ERR_BAD_ARG;
    switch (id) {
    case RI_CONTROL_PLUGIN_ENABLED: s->enabled = value->u.n32; return RI_OK;
    // A null string removes the folder, after which RiPlugInFolderGet answers with the kit folder.
    case RI_CONTROL_PLUGIN_FOLDER: {
        char *copy = nullptr;
        if (value->u.str) {
            const size_t n = std::strlen(value->u.str) + 1;
            copy = static_cast<char *>(RiAllocate(n));
            if (!copy) return 6;
            std::memcpy(copy, value->u.str, n);
        }
        // The old string goes only after the copy is made: a failed allocation leaves the folder
        // as it was, and a value that points at the current folder, which controlGet hands out,
        // can still be read.
        RiDeallocate(s->folder);
        s->folder = copy;
        return RI_OK;
    }
    default: return RI_ERR_BAD_ARG;
    }
}

RtStatus controlGet(RtControlId id, RtData *value) {
    RtPlugInState *s = g_state;
    if (!s || !value) return RI_ERR_BAD_ARG;
    RtData d{};
    switch (id) {
    case RI_CONTROL_PLUGIN_ENABLED:
        d.type = RI_TYPE_BOOLEAN;
        d.u.n32 = s->enabled;
        break;
    case RI_CONTROL_PLUGIN_FOLDER:
        d.type = RI_TYPE_STRING;
        // This is the state's own string, not a copy: it is valid until the folder is set again or
        // the module terminates.
        d.u.str = s->folder;
        break;
    default: return RI_ERR_BAD_ARG;
    }
    *value = d;
    return RI_OK;
}

// ---- Callbacks: setting is accepted and ignored ----

RtStatus callBack(RtInt32 mode, RtControlId id, RtFunc *function) {
    RtFunc f = nullptr;
    switch (id) {
    case RI_CALLBACK_PLUGIN_INITIALISE: f = (RtFunc)RiPlugInInitialise; break;
    case RI_CALLBACK_PLUGIN_TERMINATE: f = (RtFunc)RiPlugInTerminate; break;
    case RI_CALLBACK_PLUGIN_SET_ARG: f = (RtFunc)RiPlugInSetArg; break;
    case RI_CALLBACK_PLUGIN_GET_ARG: f = (RtFunc)RiPlugInGetArg; break;
    case RI_CALLBACK_PLUGINS_FIND: f = (RtFunc)RiPlugInsFind; break;
    case RI_CALLBACK_PLUGINS_VALIDATE: f = (RtFunc)RiPlugInsValidate; break;
    case RI_CALLBACK_PLUGIN_CREATE: f = (RtFunc)RiPlugInCreate; break;
    case RI_CALLBACK_PLUGIN_DESTROY: f = (RtFunc)RiPlugInDestroy; break;
    case RI_CALLBACK_PLUGINS_LOAD: f = (RtFunc)RiPlugInsLoad; break;
    case RI_CALLBACK_PLUGIN_SHADER_DEFINE: f = (RtFunc)RiPlugInShaderDefine; break;
    case RI_CALLBACK_SMA_ENABLED_LEVEL: f = (RtFunc)RiSMAEnabledLevel; break;
    default:
        // A caller that ignores the status of an unknown id gets null and no stale pointer.
        if (mode == 0 && function) *function = nullptr;
        return RI_ERR_BAD_ARG;
    }
    if (mode != 0) return RI_OK;
    if (!function) return RI_ERR_BAD_ARG;
    *function = f;
    return RI_OK;
}

RtStatus moduleExecute(RtNat32) { return 256; }

// ---- Start, update, terminate ----

RtPlugInHandler *makeOwnHandler(RtNat32 pluginClass, RtNat32 tag, RtPlugInInitialiseFunc init) {
    RtPlugInHandler *h = RiPlugInHandlerCreate();
    if (!h) return nullptr;
    h->handlerClass = pluginClass;
    h->requiredMask = RI_PLUGIN_BASE_MASK;
    h->version = RI_PLUGIN_KERNEL_VERSION;
    h->requiredVersion = RI_PLUGIN_KERNEL_VERSION;
    h->initialise = (RtFunc)init;
    h->archiveTag = tag;
    return h;
}

// Also takes a half-built state: moduleStart zeroes the record first, and the lists and the tree
// are tested here before they are destroyed.
RtStatus freeState(RtPlugInState *s) {
    if (!s) return RI_OK;
    RtStatus st = RI_OK;
    if (s->handlerTree) RiBinaryTreeDestroy(s->handlerTree);
    if (s->plugIns) st |= RiFreeListDestroy(s->plugIns);
    if (s->handlers) st |= RiFreeListDestroy(s->handlers);
    RiDeallocate(s->folder);
    RiDeallocate(s);
    return st;
}

// A second start finds the state and changes nothing. The lists and the tree come first, then the
// context registration, then g_state and the module's own handlers; a failure up to the
// registration frees the state and leaves g_state null.
RtStatus moduleStart() {
    if (g_state) return RI_OK;
    auto *s = static_cast<RtPlugInState *>(RiAllocate(sizeof(RtPlugInState)));
    if (!s) return RI_ERR_NO_MEMORY;
    std::memset(s, 0, sizeof *s);
    s->enabled = 1;
    s->plugIns = RiFreeListCreate(RI_ID(MODULE, 1), sizeof(RtPlugIn));
    s->handlers = RiFreeListCreate(RI_ID(MODULE, 2), sizeof(RtPlugInHandler));
    s->handlerTree = RiBinaryTreeCreate(nullptr);
    if (!s->plugIns || !s->handlers || !s->handlerTree) {
        freeState(s);
        return RI_ERR_NO_MEMORY;
    }
    RtStatus st = RiContextRegister(MODULE, s, copyState, releaseCopy, nullptr);
    if (st) {
        freeState(s);
        return st;
    }
    g_state = s;
    s->own[0] = makeOwnHandler(RI_PLUGIN_CLASS_SHADER, PLUG_TAG_SHADER_PROTOTYPE, RiPlugInShaderHandlerInitialise);
    s->own[1] = makeOwnHandler(RI_PLUGIN_CLASS_DLL, 0xFFFFFFFFu, RiPlugInDLLHandlerInitialise);
    RtStatus handlers = (!s->own[0] || !s->own[1]) ? RI_ERR_NO_MEMORY : RI_OK;
    if (!handlers) handlers |= RiPlugInHandlerSet(s->own[0], RI_PLUGIN_CLASS_SHADER);
    if (!handlers) handlers |= RiPlugInHandlerSet(s->own[1], RI_PLUGIN_CLASS_DLL);
    // The module starts even without its own handlers: if either cannot be made or registered,
    // both are destroyed and their slots cleared, so that moduleTerminate skips them, and the
    // result is still RI_OK.
    if (handlers) {
        for (RtPlugInHandler *&h : s->own) {
            if (h) RiPlugInHandlerDestroy(h);
            h = nullptr;
        }
    }
    return RI_OK;
}

// Can run many times. The archive type's flag is set only on success, so a failed registration is
// tried again at the next update, while plugRegisterNames runs at each one.
RtStatus moduleUpdate() {
    RtPlugInState *s = g_state;
    if (!s) return RI_OK;
    RtStatus st = RI_OK;
    if (!s->archiveTypeRegistered && RiModuleIsInitialised(RI_MODULE_ARCHIVE, 0) == RI_OK) {
        const RtStatus a = RiPlugInArchiveTypeRegister();
        if (a == RI_OK) s->archiveTypeRegistered = 1;
        st |= a;
    }
    st |= plugRegisterNames();
    return st;
}

// The handlers and the loaded plug-ins go while the state is still in place. g_state is cleared
// before freeState, so that plugState cannot hand out a freed record. A second call returns RI_OK
// at once.
RtStatus moduleTerminate() {
    RtPlugInState *s = g_state;
    if (!s) return RI_OK;
    RtStatus st = RI_OK;
    for (RtPlugInHandler *&h : s->own) {
        if (h) st |= RiPlugInHandlerDestroy(h);
        h = nullptr;
    }
    st |= RiPlugInReferenceDestroy(s->loaded, 1);
    s->loaded = nullptr;
    g_state = nullptr;
    st |= freeState(s);
    RiContextUnregister(MODULE);
    return st;
}

const RtModuleDescription plugInModule = {
    .id = MODULE,
    .name = "riplugin",
    .buildTag = "riplugin 7.41.25",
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
    .processText = nullptr,
    .preTerminate = nullptr,
};

} // namespace

RtPlugInState *plugState() { return g_state; }

extern "C" {

RtStatus RiEntryPlugIn(RtNat32 query, RtData *answer) { return RiModuleAnswerQuery(&plugInModule, query, answer); }

// The state keeps ownership of these references; moduleTerminate destroys them.
RtPlugInReference *RiPlugInsLoaded(void) { return g_state ? g_state->loaded : nullptr; }

// The folder set by the control comes first, the kit folder is the fallback. A buffer that is too
// small gives RI_ERR_BAD_ARG, never a cut path.
RtStatus RiPlugInFolderGet(char *buffer, RtNat32 size) {
    RtPlugInState *s = g_state;
    if (!s || !buffer || size == 0) return RI_ERR_BAD_ARG;
    if (s->folder) {
        // The terminator counts: "/opt/p" needs a size of 7.
        if (std::strlen(s->folder) + 1 > size) return RI_ERR_BAD_ARG;
        std::strcpy(buffer, s->folder);
        return RI_OK;
    }
    // The kit folder lies next to the executable.
    char exe[4096];
    if (SysExecutableFolder(exe, sizeof exe) != 0) return RI_ERR_BAD_ARG;
    // The whole length is checked before the first copy, so a refusal leaves the buffer untouched.
    // No separator is added between the executable's folder and the kit folder name.
    const size_t need = std::strlen(exe) + std::strlen(RI_KIT_FOLDER_NAME "/" RI_PLUGIN_KIT_SUBFOLDER) + 1;
    if (need > size) return RI_ERR_BAD_ARG;
    std::strcpy(buffer, exe);
    std::strcat(buffer, RI_KIT_FOLDER_NAME "/" RI_PLUGIN_KIT_SUBFOLDER);
    return RI_OK;
}

} // extern "C"
