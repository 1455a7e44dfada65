// interp.cpp - interpreted plug-ins: shader prototypes whose entries are
// bytecode programs. RiRunTimeInterpCallFunction drives one program instance
// per shader instance through the bytecode machine; the class-3 handler
// registers, merges or offers to keep the prototypes that plug-ins carry.
//
// Programs come from documents: the machine validates every image before
// it runs, and this file only ever hands the machine program instances that
// it made itself (a block whose private values hold anything else is
// refused, never followed).
#include <sys/stat.h>

#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "quarn/rimemman.h"
#include "quarn/rishaddb.h"
#include "quarn/risysparam.h"
#include "quarn/risystem.h"
#include "quarn/rivm.h"
#include "riplugin/plugint.h"
#include "quarn/risesman.h"
#include "risesman/core/smstr.h"

namespace {

constexpr RtNat32 OP_COUNT = 13;
// The one answer after which RiPlugInArchiveSave goes on to write a file.
constexpr RtNat32 REPLY_YES = 2;
constexpr RtNat32 MESSAGE_KIND_QUESTION = 4;

// The bytecode machine's functions, fetched by callback id.
struct Machine {
    RtStatus (*load)(const void *, RtVMProgram **);
    RtStatus (*destroy)(RtVMProgram *);
    // A status of 2 is read here as "no function of that name", which create and release both
    // accept.
    RtStatus (*callByName)(RtVMProgram *, const char *, const RtData *, RtNat32, RtData *);
    RtStatus (*call)(RtVMProgram *, RtNat32, const RtData *, RtNat32, RtData *);
    RtBoolean (*hasCode)(RtVMProgram *, RtNat32);
    RtStatus (*findGlobal)(RtVMProgram *, const char *, RtVMGlobal **);
    RtStatus (*globalIndex)(RtVMProgram *, const char *, RtNat32 *);
    RtStatus (*getGlobal)(RtVMProgram *, RtNat32, RtVMGlobal **);
    RtStatus (*getValue)(RtVMGlobal *, RtData *);
    RtStatus (*setValue)(RtVMGlobal *, const RtData *);
};

// The cast is unchecked: the type of the slot has to match the function registered under the id.
template <class F> void fetch(F &slot, RtControlId id) { slot = reinterpret_cast<F>(RiCallBackGet(id)); }

// Returns true only if no slot came back null. After false, only operations 5, 7 and 8 go on, as
// they can do without the machine.
bool machine(Machine &m) {
    fetch(m.load, RI_CALLBACK_VM_PROGRAM_LOAD);
    fetch(m.destroy, RI_CALLBACK_VM_PROGRAM_DESTROY);
    fetch(m.callByName, RI_CALLBACK_VM_PROGRAM_CALL_BY_NAME);
    fetch(m.call, RI_CALLBACK_VM_PROGRAM_CALL);
    fetch(m.hasCode, RI_CALLBACK_VM_PROGRAM_FUNCTION_HAS_CODE);
    fetch(m.findGlobal, RI_CALLBACK_VM_PROGRAM_FIND_GLOBAL);
    fetch(m.globalIndex, RI_CALLBACK_VM_PROGRAM_GLOBAL_INDEX);
    fetch(m.getGlobal, RI_CALLBACK_VM_PROGRAM_GET_GLOBAL);
    fetch(m.getValue, RI_CALLBACK_VM_GLOBAL_GET_VALUE);
    fetch(m.setValue, RI_CALLBACK_VM_GLOBAL_SET_VALUE);
    return m.load && m.destroy && m.callByName && m.call && m.hasCode && m.findGlobal && m.globalIndex &&
           m.getGlobal && m.getValue && m.setValue;
}

// The binding table of one instance: the counts, then one global index per
// parameter and per uniform (-1: none).
struct Binding {
    RtInt32 parameterCount;
    RtInt32 uniformCount;
    // Trailing array, allocated longer than declared. Parameter i sits at index[i], uniform i at
    // index[parameterCount + i]: with 3 parameters and 2 uniforms, the uniforms are at 3 and 4.
    RtInt32 index[1];
};

// Program instances and binding tables made here and not yet released; a
// block's private values are followed only when they are among them.
struct Live {
    std::mutex lock;
    std::set<const void *> items;
    void add(const void *p) {
        std::lock_guard<std::mutex> g(lock);
        items.insert(p);
    }
    void erase(const void *p) {
        std::lock_guard<std::mutex> g(lock);
        items.erase(p);
    }
    // Compares the address and never reads through it, so a stale or foreign pointer can be
    // tested. Null is never a member.
    bool count(const void *p) {
        std::lock_guard<std::mutex> g(lock);
        return p && items.count(p) != 0;
    }
};
// One set for the whole process, built on first use. Binding tables have a set of their own, so
// the address of one kind cannot pass for the other.
Live &livePrograms() {
    static Live s;
    return s;
}
Live &liveBindings() {
    static Live s;
    return s;
}

RtData pointer(void *p) {
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = p;
    return d;
}

RtShaderArgBlock *blockOf(const RtData *args) { return args ? static_cast<RtShaderArgBlock *>(args[0].u.ptr) : nullptr; }

// Reads group 4 of the block: index 0 holds the program instance, index 2 the binding table. A
// null block or a failed read gives null, which both live sets reject.
void *privateValue(RtShaderArgBlock *b, RtNat32 index) {
    RtData d{};
    if (!b || RiShaderArgBlockGet(b, 4, index, &d) != RI_OK) return nullptr;
    return d.u.ptr;
}

// The cast comes only after the address is found in the live set. Callers must test for null,
// which stands for a missing, released or foreign program.
RtVMProgram *programOf(RtShaderArgBlock *b) {
    void *p = privateValue(b, 0);
    return livePrograms().count(p) ? static_cast<RtVMProgram *>(p) : nullptr;
}

Binding *bindingOf(RtShaderArgBlock *b) {
    void *t = privateValue(b, 2);
    return liveBindings().count(t) ? static_cast<Binding *>(t) : nullptr;
}

// Passes no arguments and takes no result: values reach the program and leave it through its
// globals.
RtStatus callIndex(const Machine &m, RtVMProgram *p, RtNat32 index) {
    return m.call(p, index, nullptr, 0, nullptr);
}

// The sign is tested before the cast, because -1, the mark for unbound, would turn into a huge
// index.
RtVMGlobal *globalAt(const Machine &m, RtVMProgram *p, RtInt32 index) {
    RtVMGlobal *g = nullptr;
    if (index < 0 || m.getGlobal(p, (RtNat32)index, &g) != RI_OK) return nullptr;
    return g;
}

RtCollection *collectionArg(void *prototype, const char *key, RtNat32 *count) {
    RtData d{};
    *count = 0;
    if (RiShaderPrototypeGetArg(static_cast<RtShaderPrototype *>(prototype), key, nullptr, &d) != RI_OK) return nullptr;
    auto *c = static_cast<RtCollection *>(d.u.ptr);
    if (c) RiCollectionGetCount(c, RI_INDEX_INSERTION, count);
    return c;
}

RtParameter *definitionAt(RtCollection *c, RtNat32 i) {
    void *e = nullptr;
    if (!c || RiCollectionGetElement(c, RI_INDEX_INSERTION, i, &e) != RI_OK) return nullptr;
    return static_cast<RtParameter *>(e);
}

// The address leaves the set before the memory is freed. In the other order another thread could
// be given the same address and add it, and the erase would then remove that live entry.
void releaseBinding(Binding *t) {
    if (!t) return;
    liveBindings().erase(t);
    RiDeallocate(t);
}

void releaseProgram(const Machine &m, RtVMProgram *p) {
    if (!p) return;
    livePrograms().erase(p);
    m.destroy(p);
}

// Operation 1: a new program instance bound to the prototype's parameters.
RtStatus create(const Machine &m, void *code, RtData *args, RtData *results) {
    void *prototype = args ? args[0].u.ptr : nullptr;
    // Cleared first, so that each failure below leaves the caller two null pointers.
    if (results) results[0] = pointer(nullptr), results[1] = pointer(nullptr);
    RtVMProgram *program = nullptr;
    RtStatus st = m.load(code, &program);
    if (st != RI_OK || !program) return st ? st : RI_VM_ERR_FAILED;
    livePrograms().add(program);
    RtNat32 np = 0, nu = 0;
    RtCollection *parameters = collectionArg(prototype, "SMD:parameters", &np);
    RtCollection *uniforms = collectionArg(prototype, "SMD:uniforms", &nu);
    Binding *table = nullptr;
    if (np + nu > 0) {
        // Binding already holds one index, so there is a spare element: 3 parameters and 2
        // uniforms get 2 counts and 6 indexes.
        table = static_cast<Binding *>(RiAllocate(sizeof(Binding) + sizeof(RtInt32) * (np + nu)));
        if (!table) st = RI_ERR_NO_MEMORY;
    }
    if (table) {
        liveBindings().add(table);
        table->parameterCount = (RtInt32)np;
        table->uniformCount = (RtInt32)nu;
        for (RtNat32 i = 0; i < np + nu; ++i) table->index[i] = -1;
        for (RtNat32 i = 0; i < np; ++i) {
            RtParameter *d = definitionAt(parameters, i);
            if (!d || !d->name) break;
            // A removed parameter keeps its place with index -1, so later entries still match the
            // parameter numbers of the argument block.
            if (d->paramType & RI_SHADER_PARAM_REMOVED) continue;
            std::string name(d->name);
            // The program's names have underscores for blanks: "base colour" is looked up as
            // "base_colour".
            for (char &c : name)
                if (c == ' ') c = '_';
            RtNat32 index = 0;
            RtVMGlobal *g = nullptr;
            // The first parameter without a global ends the binding: if number 1 of 4 is not
            // found, entries 1 to 3 stay -1 and setting them later changes only the block.
            if (m.globalIndex(program, name.c_str(), &index) != RI_OK || m.getGlobal(program, index, &g) != RI_OK)
                break;
            // Without a default, the global gets a zero value that carries the parameter's type.
            RtData value{};
            if (d->defaultValue) value = *d->defaultValue;
            else value.type = d->type;
            m.setValue(g, &value);
            table->index[i] = (RtInt32)index;
        }
        // Here a missing definition or global skips just the one uniform, and names are looked up
        // unchanged.
        for (RtNat32 i = 0; i < nu; ++i) {
            RtParameter *d = definitionAt(uniforms, i);
            RtNat32 index = 0;
            if (d && d->name && m.globalIndex(program, d->name, &index) == RI_OK) table->index[np + i] = (RtInt32)index;
        }
    }
    if (!st) {
        // Runs after the defaults are in the globals, so the program's initialiser can read or
        // replace them.
        const RtStatus init = m.callByName(program, "$initialise", nullptr, 0, nullptr);
        if (init != 2) st = init; // a program without "$initialise" needs none
    }
    if (st) {
        releaseBinding(table);
        releaseProgram(m, program);
        return st;
    }
    // Both stay in the live sets until operation 4 releases them.
    if (results) results[0] = pointer(program), results[1] = pointer(table);
    return RI_OK;
}

// Operation 0: the block comes in the third record, not the first. The shader globals (second) and
// the vertex (fourth, may be null) go into the program's globals before the call.
RtStatus shade(const Machine &m, RtData *args) {
    if (!args) return RI_ERR_BAD_ARG;
    auto *block = static_cast<RtShaderArgBlock *>(args[2].u.ptr);
    RtVMProgram *p = programOf(block);
    if (!p) return RI_ERR_BAD_ARG;
    RtVMGlobal *g = nullptr;
    if (args[3].u.ptr && m.getGlobal(p, RI_VM_GLOBAL_VERTEX, &g) == RI_OK) {
        RtData v = pointer(args[3].u.ptr);
        m.setValue(g, &v);
    }
    if (m.getGlobal(p, RI_VM_GLOBAL_SHADER_GLOBALS, &g) == RI_OK) {
        RtData v = pointer(args[1].u.ptr);
        m.setValue(g, &v);
    }
    // Function 1 runs only if the default mode is 0 and the program has code for it; otherwise
    // function 0 does.
    const bool second = RiShaderArgBlockGetDefaultMode(block) == 0 && m.hasCode(p, 1);
    return callIndex(m, p, second ? 1 : 0);
}

// Operation 2: points "$flags" at the block's flag words, then runs function 2. A program without
// "$flags" is not run and gives RI_NO_HANDLER.
RtStatus flags(const Machine &m, RtShaderArgBlock *block) {
    RtVMProgram *p = programOf(block);
    if (!p) return RI_ERR_BAD_ARG;
    RtVMGlobal *g = nullptr;
    if (m.findGlobal(p, "$flags", &g) != RI_OK || !g) return RI_NO_HANDLER;
    // The program's own value of "$flags" is an address of the machine, not
    // of this process: only the block's flag words are handed over.
    RtData address{};
    if (RiShaderArgBlockGet(block, 5, 0, &address) != RI_OK) return RI_ERR_BAD_ARG;
    RtData v = pointer(address.u.ptr);
    m.setValue(g, &v);
    return callIndex(m, p, 2);
}

// Operation 6: runs function 3, then copies each bound uniform from its global into group 2 of the
// block. If the function fails, nothing is copied.
RtStatus executeEntry(const Machine &m, RtShaderArgBlock *block) {
    RtVMProgram *p = programOf(block);
    if (!p) return RI_ERR_BAD_ARG;
    RtStatus st = callIndex(m, p, 3);
    if (st) return st;
    Binding *t = bindingOf(block);
    if (!t) return RI_OK;
    for (RtInt32 i = 0; i < t->uniformCount; ++i) {
        RtVMGlobal *g = globalAt(m, p, t->index[t->parameterCount + i]);
        if (!g) continue;
        RtData v{};
        // Statuses are joined with OR, so one failure does not stop the copy; the result does not
        // tell which uniform failed.
        st |= m.getValue(g, &v);
        st |= RiShaderArgBlockSet(block, 2, (RtNat32)i, &v);
    }
    return st;
}

// Operation 4: frees the table, lets the program run "$terminate" while it still exists, then
// destroys it. The private values are set to null, so a second call finds neither and returns
// RI_OK.
RtStatus release(const Machine &m, RtShaderArgBlock *block) {
    RtStatus st = RI_OK;
    if (Binding *t = bindingOf(block)) {
        releaseBinding(t);
        RtData none = pointer(nullptr);
        st |= RiShaderArgBlockSet(block, 4, 2, &none);
    }
    RtVMProgram *p = programOf(block);
    if (!p) return st;
    const RtStatus term = m.callByName(p, "$terminate", nullptr, 0, nullptr);
    if (term != 2) st |= term;
    releaseProgram(m, p);
    RtData none = pointer(nullptr);
    RiShaderArgBlockSet(block, 4, 0, &none);
    return st;
}

// Operation 5: a nonzero second record stores the caller's word in the block, zero fetches into
// it. The third record is the word's index, 0 to 7. A failed fetch leaves the caller's word as it
// was.
RtStatus flagWord(RtData *args) {
    RtShaderArgBlock *block = blockOf(args);
    if (!block) return RI_ERR_BAD_ARG;
    const RtNat32 index = args[2].u.n32;
    auto *word = static_cast<RtNat32 *>(args[3].u.ptr);
    if (index > 7 || !word) return RI_ERR_BAD_ARG;
    if (args[1].u.n32) {
        RtData v{};
        v.type = RI_TYPE_ENUM;
        v.u.n32 = *word;
        return RiShaderArgBlockSet(block, 0, index, &v);
    }
    RtData v{};
    RtStatus st = RiShaderArgBlockGet(block, 0, index, &v);
    if (!st) *word = v.u.n32;
    return st;
}

// Operation 8: stores a parameter in the block and, if it is bound, in the program's global too,
// so that the next call sees it. Without the machine, m is null and only the block changes.
RtStatus setParameter(RtData *args, const Machine *m) {
    RtShaderArgBlock *block = blockOf(args);
    if (!block) return RI_ERR_BAD_ARG;
    // The shader database hands the new value itself as the third record; a
    // record of type RtData pointer (29) carries its address instead.
    const RtData *value = args[2].type == RI_TYPE_DATA_PTR ? static_cast<const RtData *>(args[2].u.ptr) : &args[2];
    if (!value) return RI_ERR_BAD_ARG;
    const RtNat32 index = args[1].u.n32;
    RtStatus st = RiShaderArgBlockSet(block, 1, index, value);
    if (st || !m) return st;
    Binding *t = bindingOf(block);
    RtVMProgram *p = programOf(block);
    // Indexes from parameterCount on belong to uniforms in the table, so they are not looked up.
    // The block already has the value, and st is RI_OK here.
    if (!t || !p || index >= (RtNat32)t->parameterCount) return st;
    if (RtVMGlobal *g = globalAt(*m, p, t->index[index])) st |= m->setValue(g, value);
    return st;
}

// ---- Prototypes carried by plug-ins ----

// The prototype's name, copied: a prototype answers its texts in one buffer
// that its next answer of a text reuses.
struct PrototypeName {
    std::string text;
    bool present = false;
    // Null means the prototype gave no name; an empty name gives "". The pointer lives only as
    // long as this object, so callers keep the object beside it.
    const char *get() const { return present ? text.c_str() : nullptr; }
};

PrototypeName prototypeName(void *prototype) {
    PrototypeName name;
    RtData d{};
    if (RiShaderPrototypeGetArg(static_cast<RtShaderPrototype *>(prototype), "SMD:name", nullptr, &d) != RI_OK ||
        !d.u.str)
        return name;
    name.text = d.u.str;
    name.present = true;
    return name;
}

// Gives 0 when the prototype does not answer, so one without a version counts as the lowest.
RtNat32 prototypeWord(void *prototype, const char *key) {
    RtData d{};
    if (RiShaderPrototypeGetArg(static_cast<RtShaderPrototype *>(prototype), key, nullptr, &d) != RI_OK) return 0;
    return d.u.n32;
}

RtVersion prototypeVersion(void *prototype) {
    return prototypeWord(prototype, "SMD:version");
}

bool sessionManagerRuns() { return RiModuleIsInitialised(RI_MODULE_SESMAN, 0) == RI_OK; }

// A name that can stand as a file name inside the plug-in folder: no
// separator of either kind, no "." or "..", nothing below a blank.
bool plainFileName(const char *name) {
    if (!name || !*name || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
    // The cast matters: where char is signed, bytes from 0x80 up would be negative and so below
    // 0x20, and UTF-8 names would be refused.
    for (const char *c = name; *c; ++c)
        if (*c == '/' || *c == '\\' || (unsigned char)*c < 0x20 || *c == ':') return false;
    return true;
}

} // namespace

// Its address is also a mark: a plug-in record with this destructor owns its prototype, and
// clearing the destructor ends that ownership.
RtStatus plugArchivedPrototypeDestroy(void *prototype) {
    return prototype ? RiShaderPrototypeDestroyInstance(static_cast<RtShaderPrototype *>(prototype)) : RI_OK;
}

extern "C" {

// Serves the operations that need only the block first, then those with a function of their own,
// then plain calls of one program function. Apart from operation 1, the instance is found through
// the argument block, not through code.
RtStatus RiRunTimeInterpCallFunction(void *code, RtNat32 operation, RtData *args, RtData *results) {
    if (!code || operation >= OP_COUNT) return RI_ERR_BAD_ARG;
    Machine m{};
    const bool haveMachine = machine(m);
    switch (operation) {
    case 5: return flagWord(args);
    case 7: {
        RtShaderArgBlock *block = blockOf(args);
        auto *out = args ? static_cast<RtData *>(args[2].u.ptr) : nullptr;
        if (!block || !out) return RI_ERR_BAD_ARG;
        return RiShaderArgBlockGet(block, 1, args[1].u.n32, out);
    }
    case 8: return setParameter(args, haveMachine ? &m : nullptr);
    default: break;
    }
    if (!haveMachine) return RI_ERR_BAD_ARG;
    switch (operation) {
    case 0: return shade(m, args);
    case 1: return create(m, code, args, results);
    case 2: return flags(m, blockOf(args));
    case 4: return release(m, blockOf(args));
    case 6: return executeEntry(m, blockOf(args));
    default: break;
    }
    // Operations that call one program function: 3, 9, 10, 11, 12.
    RtVMProgram *p = programOf(blockOf(args));
    if (!p) return RI_ERR_BAD_ARG;
    switch (operation) {
    // The operation number is not the function index: 3 runs function 6 and 9 runs function 4.
    case 3: return callIndex(m, p, 6);
    case 9: return callIndex(m, p, 4);
    case 10: return callIndex(m, p, 5);
    case 11: return callIndex(m, p, 7);
    default: return callIndex(m, p, 8);
    }
}

// After the version, mask and name checks there are three ways: an unknown prototype is
// registered, a known one is merged during startup, and later on a known one is only offered for
// saving. Native plug-ins run their own initialiser instead.
RtStatus RiPlugInShaderHandlerInitialise(RtPlugIn *plugin, RtFunc callBackGet, RtFunc callBackSet) {
    if (!plugin) return RI_ERR_BAD_ARG;
    if (plugin->type == RI_PLUGIN_TYPE_DLL) {
        plugRunInitialise(plugin, callBackGet, callBackSet, RI_PLUGIN_DIAG_REFUSED, RI_PLUGIN_DIAG_SHADER_OK);
        return RI_OK;
    }
    if (plugin->type != RI_PLUGIN_TYPE_INTERPRETED || !plugin->data) return RI_ERR_BAD_ARG;
    void *prototype = plugin->data;
    const PrototypeName held = prototypeName(prototype);
    const char *name = held.get();
    const RtNat32 shaderClass = prototypeWord(prototype, "SMD:class");
    const bool exists = name && RiShaderPrototypeExists(shaderClass, name) == 1;
    const RtBitfield mask = RiSMAEnabledLevel();
    const bool versionOk = plugin->requiredVersion <= RI_PLUGIN_KERNEL_VERSION;
    // One common bit is enough: 0x6 against an enabled level of 0x2 passes, 0x4 does not. A
    // required mask of 0 is always refused.
    const bool maskOk = (plugin->requiredMask & mask) != 0;
    if (!versionOk || !maskOk || !name) {
        plugDiagnose(RI_SEVERITY_WARNING, RI_PLUGIN_DIAG_REFUSED, name ? name : "NULL");
        if (!maskOk) plugDiagnose2(RI_SEVERITY_WARNING, RI_PLUGIN_DIAG_MASK, plugin->requiredMask, mask);
        if (!versionOk)
            plugDiagnose2(RI_SEVERITY_WARNING, RI_PLUGIN_DIAG_VERSION, plugin->requiredVersion,
                          RI_PLUGIN_KERNEL_VERSION);
        return RI_ERR_UNSUPPORTED;
    }
    if (!exists) {
        RtStatus st = RiPlugInPrototypeAdd(prototype, plugin);
        if (st) return st;
        plugDiagnose(RI_SEVERITY_WARNING, RI_PLUGIN_DIAG_SHADER_OK, name);
        return RI_OK;
    }
    if (RiSystemGetStartupFlag()) {
        // The registered prototype may take the code of this one, which
        // therefore stays.
        if (plugin->destructor == (RtFunc)plugArchivedPrototypeDestroy) plugin->destructor = nullptr;
        RtStatus st = RiPlugInPrototypeMerge(prototype, plugin);
        if (!st) {
            plugDiagnose(RI_SEVERITY_WARNING, RI_PLUGIN_DIAG_SHADER_OK, name);
            return RI_OK;
        }
        plugDiagnose(RI_SEVERITY_WARNING, RI_PLUGIN_DIAG_REFUSED, name);
        return st;
    }
    RtInt32 reply = 0;
    RtStatus st = RiPlugInArchiveSave(prototype, plugin, &reply);
    if (st) {
        plugDiagnose(RI_SEVERITY_WARNING, RI_PLUGIN_DIAG_OFFER_FAILED, name);
        return st;
    }
    if (reply == (RtInt32)REPLY_YES) plugDiagnose(RI_SEVERITY_WARNING, RI_PLUGIN_DIAG_KEPT, name);
    return RI_OK;
}

// Registers the prototype. If the session manager runs and the "light studio" interface shader
// exists, it also goes to a callback and, outside startup, is offered for saving.
RtStatus RiPlugInPrototypeAdd(void *prototype, RtPlugIn *plugin) {
    RtStatus st = RiShaderPrototypeRegister(static_cast<RtShaderPrototype *>(prototype));
    if (st) return st;
    // The registry holds the prototype now, not the record.
    if (plugin && plugin->data == prototype && plugin->destructor == (RtFunc)plugArchivedPrototypeDestroy)
        plugin->destructor = nullptr;
    if (!sessionManagerRuns() || RiShaderPrototypeExists(RI_SHADER_CLASS_INTERFACE, "light studio") != 1)
        return RI_OK;
    using TableAdd = RtStatus (*)(void *, RtNat32);
    auto add = reinterpret_cast<TableAdd>(RiCallBackGet(0x1704B0u));
    st = add ? add(prototype, 3) : RI_OK;
    if (st || RiSystemGetStartupFlag()) return st;
    RtInt32 reply = 0;
    return RiPlugInArchiveSave(prototype, plugin, &reply);
}

// Updates the registered prototype of the same class and name: first bytecode and version, then
// the code of two GPU languages, each part by its own rule. If none is registered, the result is
// RI_OK and nothing changes.
RtStatus RiPlugInPrototypeMerge(void *archived, RtPlugIn *) {
    if (!archived) return RI_ERR_BAD_ARG;
    const PrototypeName held = prototypeName(archived);
    const char *name = held.get();
    const RtNat32 shaderClass = prototypeWord(archived, "SMD:class");
    RtShaderPrototype *registered = name ? RiShaderPrototypeFindFromName(shaderClass, name) : nullptr;
    if (!registered) return RI_OK;
    auto *a = static_cast<RtShaderPrototype *>(archived);
    const RtVersion archivedVersion = prototypeVersion(a);
    const RtVersion registeredVersion = prototypeVersion(registered);
    RtStatus st = RI_OK;
    // Only a strictly newer archive replaces the bytecode: registered 2 against archived 3 does, 3
    // against 3 just writes the diagnostic.
    if (registeredVersion < archivedVersion) {
        RtData code{};
        st |= RiShaderPrototypeGetEntryCode(a, 3, RI_SHADER_LANGUAGE_BYTECODE, &code);
        if (code.u.ptr) {
            // One program serves entries 2 to 15, since the operation number picks the function
            // inside it.
            for (RtNat32 entry = 2; entry <= 15; ++entry)
                st |= RiShaderPrototypeSetEntryCode(registered, entry, RI_SHADER_LANGUAGE_BYTECODE, &code);
            RtData v{};
            v.type = RI_TYPE_ENUM;
            v.u.n32 = archivedVersion;
            // The version is stored only along with new code. registeredVersion keeps the old
            // number, which the GPU part below still compares.
            st |= RiShaderPrototypeSetArg(registered, "SMD:version", nullptr, &v);
        }
    } else {
        RiDiagnosticBegin(RI_SEVERITY_DEBUG, RI_PLUGIN_DIAG_NOT_NEWER, RI_MODULE_PLUGIN);
        RiDiagnosticNat32(archivedVersion);
        RiDiagnosticNat32(registeredVersion);
        RiDiagnosticEnd();
    }
    bool forceNext = false;
    for (RtInt32 language : {RI_SHADER_LANGUAGE_GPU_A, RI_SHADER_LANGUAGE_GPU_B}) {
        bool hasOwn = false;
        for (RtNat32 entry : {3u, 2u, 4u}) {
            RtData c{};
            RiShaderPrototypeGetEntryCode(registered, entry, language, &c);
            hasOwn |= c.u.ptr != nullptr;
        }
        // Registered GPU code is kept only if its prototype is strictly newer: 5 against 4 skips,
        // 4 against 4 copies. A failed copy for the first language lifts this for the second.
        if (hasOwn && registeredVersion > archivedVersion && !forceNext) continue;
        RtStatus copy = RI_OK;
        for (RtNat32 entry : {3u, 2u, 4u}) {
            RtData c{};
            RiShaderPrototypeGetEntryCode(a, entry, language, &c);
            if (c.u.ptr) copy |= RiShaderPrototypeSetEntryCode(registered, entry, language, &c);
        }
        forceNext = language == RI_SHADER_LANGUAGE_GPU_A && RI_STATUS_FAILED(copy);
        st |= copy;
    }
    return st;
}

// Asks through the session manager and, on yes, writes the plug-in to a new file. RI_OK also
// covers a refusal and a file that was there already.
RtStatus RiPlugInArchiveSave(void *prototype, RtPlugIn *plugin, RtInt32 *reply) {
    if (!prototype || !plugin) return RI_ERR_BAD_ARG;
    if (!sessionManagerRuns()) {
        RiDiagnosticBegin(RI_SEVERITY_DEBUG, RI_PLUGIN_DIAG_NO_SAVE, RI_MODULE_PLUGIN);
        RiDiagnosticEnd();
        return RI_SEVERITY_DEBUG;
    }
    const PrototypeName held = prototypeName(prototype);
    const char *name = held.get();
    if (!name) return RI_ERR_BAD_ARG;
    RtData replyValue{};
    const RtInt32 answer =
        RiSessionSendMessage(nullptr, MESSAGE_KIND_QUESTION, RI_PLUGIN_MESSAGE_KEEP, &replyValue, RiGStringFromSystem(name));
    // Stored before the answer is judged, so the caller can tell yes from no although both may end
    // in RI_OK.
    if (reply) *reply = answer;
    if (answer != (RtInt32)REPLY_YES) return RI_OK;
    // The file is kept directly inside the plug-in folder, under the
    // prototype's name: a name that would lead anywhere else is refused.
    if (!plainFileName(name)) return RI_ERR_BAD_ARG;
    char folder[4096];
    if (RiPlugInFolderGet(folder, sizeof folder) != RI_OK || folder[0] != '/') return RI_ERR_BAD_ARG;
    // Trailing slashes go, but a lone "/" stays: "/a/b//" becomes "/a/b", and a prototype x gives
    // "/a/b/x" plus the suffix.
    std::string path(folder);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    path += "/";
    path += name;
    path += RI_PLUGIN_ARCHIVE_SUFFIX;
    struct stat existing {};
    // lstat does not follow links, so a link whose target is gone also counts as present.
    if (lstat(path.c_str(), &existing) == 0) {
        // Something of that name is there already: it is left untouched.
        plugDiagnose(RI_SEVERITY_DEBUG, RI_PLUGIN_DIAG_NO_SAVE, name);
        return RI_OK;
    }
    RtEntity *entity = RiEntityCreatePlugIn(RiGStringFromSystem(name), plugin, 0);
    if (!entity) return RI_ERR_NO_MEMORY;
    RtStatus st = RiEntitySave(entity, RiGStringFromSystem(path.c_str()));
    if (st) {
        RiDiagnosticBegin(RI_SEVERITY_INFO, RI_PLUGIN_DIAG_SAVE_FAILED, RI_MODULE_PLUGIN);
        RiDiagnosticString(name);
        RiDiagnosticString(path.c_str());
        RiDiagnosticEnd();
    }
    // The entity is destroyed whether or not the save worked.
    st |= RiEntityDestroy(entity);
    return st;
}

} // extern "C"
