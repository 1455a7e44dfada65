// vm_module.cpp - the bytecode machine module (154, "rivm"): its query
// function, start and terminate, the callback table through which other
// modules reach it, and the native registry of (name, stub) pairs.
//
// The registry keeps its own copy of every name, so an entry stays valid when
// the module that registered it (a plug-in, say) goes away. Each entry also
// keeps the shape noted for its stub (RiVMStubShapeSet): the loader proves a
// program's native calls from it without calling any stub.
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include "quarn/rimemman.h"
#include "quarn/risystem.h"
#include "quarn/risysthread.h"
#include "quarn/rivm.h"
#include "risystem/modentry.h"
#include "rivm/vmint.h"

namespace rivm {

State *g_state = nullptr;

namespace {

// ---- Stub shapes ------------------------------------------------------------------------

// The shapes noted for stubs, kept for the whole process: stubs note theirs
// when their library loads, before the machine starts and across its
// restarts. Made on first use, so that libraries loading earlier find it.
struct ShapeBook {
    std::mutex lock; // libraries may load on any thread
    std::unordered_map<RtVMStub, Shape> shapes;
};

ShapeBook &shapeBook() {
    static ShapeBook book;
    return book;
}

Shape shapeOf(RtVMStub stub) {
    if (!stub) return Shape{};
    ShapeBook &book = shapeBook();
    std::lock_guard<std::mutex> hold(book.lock);
    auto at = book.shapes.find(stub);
    return at == book.shapes.end() ? Shape{} : at->second;
}

// ---- Context functions -------------------------------------------------------------------

RtStatus contextCopy(void *record, void **copy) {
    if (!copy) return RI_ERR_BAD_ARG;
    auto *c = static_cast<State *>(RiAllocate(sizeof(State)));
    if (!c) return RI_ERR_NO_MEMORY;
    // The copy is a plain snapshot of the record's words; it owns nothing.
    std::memcpy(static_cast<void *>(c), record, sizeof(State));
    *copy = c;
    return 0;
}
RtStatus contextDestroy(void *record) {
    RiDeallocate(record);
    return 0;
}
RtStatus contextMerge(void *, void *) { return 0; }

// ---- Controls: none -----------------------------------------------------------------------

RtStatus controlSet(RtControlId, const RtData *) { return 2; }
RtStatus controlGet(RtControlId, RtData *) { return 2; }

void doNothing() {}

RtStatus callBack(RtInt32 mode, RtControlId id, RtFunc *function) {
    if (mode != 0) return 0; // a set request changes nothing
    RtFunc f = nullptr;
    switch (id) {
    case RI_CALLBACK_VM_RESERVED: f = (RtFunc)doNothing; break;
    case RI_CALLBACK_VM_FREE: f = (RtFunc)RiVMFree; break;
    case RI_CALLBACK_VM_PROGRAM_LOAD: f = (RtFunc)RiVMProgramLoad; break;
    case RI_CALLBACK_VM_PROGRAM_DESTROY: f = (RtFunc)RiVMProgramDestroy; break;
    case RI_CALLBACK_VM_PROGRAM_CALL_BY_NAME: f = (RtFunc)RiVMProgramCallByName; break;
    case RI_CALLBACK_VM_PROGRAM_FUNCTION_INDEX: f = (RtFunc)RiVMProgramFunctionIndex; break;
    case RI_CALLBACK_VM_PROGRAM_CALL: f = (RtFunc)RiVMProgramCall; break;
    case RI_CALLBACK_VM_PROGRAM_LIST_FUNCTIONS: f = (RtFunc)RiVMProgramListFunctions; break;
    case RI_CALLBACK_VM_PROGRAM_LIST_GLOBALS: f = (RtFunc)RiVMProgramListGlobals; break;
    case RI_CALLBACK_VM_PROGRAM_FIND_GLOBAL: f = (RtFunc)RiVMProgramFindGlobal; break;
    case RI_CALLBACK_VM_PROGRAM_GLOBAL_INDEX: f = (RtFunc)RiVMProgramGlobalIndex; break;
    case RI_CALLBACK_VM_PROGRAM_GET_GLOBAL: f = (RtFunc)RiVMProgramGetGlobal; break;
    case RI_CALLBACK_VM_GLOBAL_GET_NAME: f = (RtFunc)RiVMGlobalGetName; break;
    case RI_CALLBACK_VM_GLOBAL_SET_NAME: f = (RtFunc)RiVMGlobalSetName; break;
    case RI_CALLBACK_VM_GLOBAL_GET_VALUE: f = (RtFunc)RiVMGlobalGetValue; break;
    case RI_CALLBACK_VM_GLOBAL_SET_VALUE: f = (RtFunc)RiVMGlobalSetValue; break;
    case RI_CALLBACK_VM_PROGRAM_HAS_FUNCTION: f = (RtFunc)RiVMProgramHasFunction; break;
    case RI_CALLBACK_VM_PROGRAM_FUNCTION_HAS_CODE: f = (RtFunc)RiVMProgramFunctionHasCode; break;
    case RI_CALLBACK_VM_IMAGE_GET_SIZE: f = (RtFunc)RiVMImageGetSize; break;
    case RI_CALLBACK_VM_NATIVE_REGISTER: f = (RtFunc)RiVMNativeRegister; break;
    case RI_CALLBACK_VM_NATIVE_UNREGISTER: f = (RtFunc)RiVMNativeUnregister; break;
    case RI_CALLBACK_VM_NATIVE_FIND: f = (RtFunc)RiVMNativeFind; break;
    default: return 2;
    }
    if (function) *function = f;
    return 0;
}

RtStatus moduleStart() { return RiVMStart(); }
RtStatus moduleTerminate() { return RiVMTerminate(); }

const RtModuleDescription vmModule = {
    .id = RI_MODULE_VM,
    .name = "rivm",
    .buildTag = "rivm 7.41.25",
    .buildTime = 0x4017D83Cu,
    .controlSet = controlSet,
    .controlGet = controlGet,
    .start = moduleStart,
    .purge = nullptr,
    .execute = nullptr,
    .terminate = moduleTerminate,
    .update = nullptr,
    .callBack = callBack,
    .progressSet = nullptr,
    .progressGet = nullptr,
    .processText = nullptr,
    .preTerminate = nullptr,
};

// Frees everything a state holds, then the state.
RtStatus destroyState(State *st) {
    RtStatus s = 0;
    if (st->registry) {
        for (RtNat32 i = 0; i < st->count; i++) RiDeallocate(st->registry[i].name);
        RiDeallocate(st->registry);
    } else {
        s |= RI_VM_ERR_FAILED;
    }
    st->registry = nullptr;
    st->nameIndex.clear();
    st->capacity = st->count = 0;
    if (st->frames) s |= RiFreeListDestroy(st->frames);
    heapClear(st);
    clearHandles();
    RiDeallocate(st->localsStack);
    RiDeallocate(st->argStack);
    RiDeallocate(st->natives);
    if (st->operands) RiDeallocate(st->operands - 1);
    st->~State();
    RiDeallocate(st);
    return s;
}

} // namespace

} // namespace rivm

using namespace rivm;

extern "C" {

RtStatus RiEntryVM(RtNat32 query, RtData *answer) {
    if (!answer) return RI_ERR_BAD_ARG;
    if (query == RI_QUERY_VERSION) {
        // The module's own version word.
        RtStatus s = RiModuleAnswerQuery(&vmModule, query, answer);
        answer->type = RI_TYPE_NAT32;
        answer->u.n32 = 0x07041319u;
        return s;
    }
    return RiModuleAnswerQuery(&vmModule, query, answer);
}

RtStatus RiVMStart(void) {
    if (g_state) return 0;
    void *memory = RiAllocate(sizeof(State));
    if (!memory) return RI_ERR_NO_MEMORY;
    std::memset(memory, 0, sizeof(State));
    State *st = new (memory) State();
    RtStatus s = RiContextRegister(RI_MODULE_VM, st, contextCopy, contextDestroy, contextMerge);
    if (s) {
        st->~State();
        RiDeallocate(memory);
        return s;
    }
    st->localsStack = static_cast<RtNat8 *>(RiAllocate(LOCALS_STACK_BYTES));
    st->argStack = static_cast<RtNat8 *>(RiAllocate(ARG_STACK_BYTES));
    st->natives = static_cast<RtData *>(RiAllocate(NATIVE_BYTES));
    // One slot more, in front: the run loop reads the slot below an empty
    // operand stack (and never uses what it reads there).
    auto *operands = static_cast<uint64_t *>(RiAllocate(sizeof(uint64_t) * (OPERAND_SLOTS + 1)));
    if (operands) operands[0] = 0;
    st->operands = operands ? operands + 1 : nullptr;
    st->frames = RiFreeListCreate(0x9A0008u, (RtNat32)sizeof(Frame));
    if (!st->localsStack || !st->argStack || !st->natives || !st->operands || !st->frames) {
        destroyState(st);
        RiContextUnregister(RI_MODULE_VM);
        return RI_ERR_NO_MEMORY;
    }
    std::memset(st->natives, 0, NATIVE_BYTES);
    std::memset(st->argStack, 0, ARG_STACK_BYTES);
    std::memset(st->localsStack, 0, LOCALS_STACK_BYTES);
    initialiseAddressSpace(st);
    RtStatus registry = 0;
    st->registry = static_cast<State::Native *>(RiAllocate(sizeof(State::Native) * REGISTRY_START));
    if (st->registry) st->capacity = REGISTRY_START;
    else registry = RI_VM_ERR_FAILED;
    g_state = st;
    RtStatus names = registry ? 0 : registerRuntimeLibrary();
    if (registry || names) {
        g_state = nullptr;
        destroyState(st);
        RiContextUnregister(RI_MODULE_VM);
        return registry | names;
    }
    return 0;
}

RtStatus RiVMTerminate(void) {
    State *st = g_state;
    if (!st || st->running) return RI_VM_ERR_FAILED; // not while a program runs (a native may ask)
    g_state = nullptr;
    RtStatus s = destroyState(st);
    s |= RiContextUnregister(RI_MODULE_VM);
    return s;
}

RtStatus RiVMNativeRegister(const char *name, RtVMStub stub) {
    State *st = g_state;
    if (!st || !st->registry || !name) return RI_VM_ERR_FAILED;
    if (st->count >= st->capacity) {
        auto *grown = static_cast<State::Native *>(
            RiReallocate(st->registry, sizeof(State::Native) * (st->capacity + REGISTRY_STEP)));
        if (!grown) return RI_VM_ERR_FAILED;
        st->registry = grown;
        st->capacity += REGISTRY_STEP;
    }
    size_t n = std::strlen(name);
    auto *copy = static_cast<char *>(RiAllocate(n + 1));
    if (!copy) return RI_VM_ERR_FAILED;
    std::memcpy(copy, name, n + 1);
    Shape shape;
    try {
        shape = shapeOf(stub);
        st->nameIndex.emplace(std::string_view(copy, n), st->count); // an earlier entry stays
    } catch (const std::exception &) { // no memory, or the shapes' lock failing
        RiDeallocate(copy);
        return RI_VM_ERR_FAILED;
    }
    st->registry[st->count++] = State::Native{copy, stub, shape};
    return 0;
}

RtStatus RiVMStubShapeSet(RtVMStub stub, RtBoolean givesValue, RtNat32 parameters) {
    if (!stub) return RI_ERR_BAD_ARG;
    Shape shape;
    shape.givesValue = givesValue ? 1 : 0;
    shape.parameters = parameters;
    try {
        ShapeBook &book = shapeBook();
        std::lock_guard<std::mutex> hold(book.lock);
        book.shapes[stub] = shape;
    } catch (const std::exception &) {
        return RI_ERR_BAD_ARG;
    }
    // Entries made before the note take it too.
    if (State *st = g_state; st && st->registry)
        for (RtNat32 i = 0; i < st->count; i++)
            if (st->registry[i].stub == stub) st->registry[i].shape = shape;
    return 0;
}

RtStatus RiVMNativeUnregister(const char *name) {
    State *st = g_state;
    if (!st || !st->registry || !name) return RI_VM_ERR_FAILED;
    auto at = st->nameIndex.find(std::string_view(name));
    if (at == st->nameIndex.end()) return RI_VM_ERR_FAILED;
    RtNat32 i = at->second;
    // Positions after the entry move down by one; a later entry of the same
    // name may become the earliest: the index is made again.
    st->nameIndex.clear();
    RiDeallocate(st->registry[i].name);
    std::memmove(st->registry + i, st->registry + i + 1, sizeof(State::Native) * (st->count - i - 1));
    st->count--;
    try {
        for (RtNat32 k = 0; k < st->count; k++) st->nameIndex.emplace(std::string_view(st->registry[k].name), k);
    } catch (const std::bad_alloc &) {
        st->nameIndex.clear();
    }
    if (st->capacity > REGISTRY_STEP && st->count < st->capacity - REGISTRY_STEP) {
        auto *shrunk = static_cast<State::Native *>(
            RiReallocate(st->registry, sizeof(State::Native) * (st->capacity - REGISTRY_STEP)));
        if (shrunk) {
            st->registry = shrunk;
            st->capacity -= REGISTRY_STEP;
        }
    }
    return 0;
}

RtVMStub RiVMNativeFind(const char *name) {
    State *st = g_state;
    if (!st || !st->registry || !name) return nullptr;
    auto at = st->nameIndex.find(std::string_view(name));
    return at == st->nameIndex.end() ? nullptr : st->registry[at->second].stub;
}

} // extern "C"

bool rivm::findNative(const char *name, RtVMStub *stub, Shape *shape) {
    State *st = g_state;
    if (!st || !st->registry || !name) return false;
    auto at = st->nameIndex.find(std::string_view(name));
    if (at == st->nameIndex.end()) return false;
    const State::Native &entry = st->registry[at->second];
    *stub = entry.stub;
    *shape = entry.shape;
    return true;
}

extern "C" {

RtStatus RiVMNativeCount(RtNat32 *count, RtNat32 *capacity) {
    State *st = g_state;
    if (count) *count = st ? st->count : 0;
    if (capacity) *capacity = st ? st->capacity : 0;
    return 0;
}

} // extern "C"
