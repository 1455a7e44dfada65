// vmint.h - the bytecode machine's private records: the machine state, frames,
// threaded-code cells, loaded programs, the opcode table and the machine's
// 32-bit address space.
//
// Files: vm_module.cpp (query function, start and terminate, callbacks, native
// registry), vm_load.cpp (image reading, translation, the load-time proof),
// vm_ops.cpp (the opcode table and the cell handlers), vm_run.cpp (calls,
// frames, address space, native calls), vm_rtl.cpp (runtime-library names).
#ifndef QUARN_RIVM_VMINT_H
#define QUARN_RIVM_VMINT_H

#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quarn/rimemman.h"
#include "quarn/rivm.h"
#include "risystem/vmstub.h"

namespace rivm {

struct State;
struct Frame;

// What the loader knows of a stub (RiVMStubShapeSet): whether its function
// gives a value (-1: nothing was noted) and how many parameters it reads.
struct Shape {
    int8_t givesValue = -1;
    RtNat32 parameters = 0;
};

typedef void (*Handler)(State *st, Frame *f);

// The table of opcode 496: word 0 the default offset, then (case, offset) pairs.
struct SwitchTable {
    RtNat32 count;
    RtInt32 *words;
};

// One cell of threaded code: handler and decoded operands. `fast` names the
// run loop's own code for the cell's opcode (0: the loop calls `handler`).
struct Cell {
    RtNat32 opcode;
    RtNat16 fast;
    Handler handler;
    union {
        struct {
            RtNat32 a;
            RtNat32 b;
        } w;
        double d;
        SwitchTable *table;
    } op;
};

struct Function {
    RtNat32 cellCount;
    RtNat32 depth;
    Cell *cells;        // null when the function has no code
    bool returnsValue;  // every return of the function passes its top slot
};

struct DataBlock {
    RtNat32 size;
    RtNat8 *bytes;
};

} // namespace rivm

struct RtVMGlobal {
    char *name;
    RtData value;
    RtNat32 owned;
};

struct RtVMProgram {
    rivm::Function *functions;
    RtVMGlobal *globals;
    rivm::DataBlock *blocks;
    RtVMStub *externals;
    RtNat32 functionCount;
    RtNat32 globalCount;
    RtNat32 blockCount;
    RtNat32 externalCount;
    char **functionNames;
    RtNat32 *returnKinds;
    RtVMGlobal shaderGlobals;
    RtVMGlobal vertex;
    RtNat8 *externalValue; // per external: 1 when its stub gives a value
    // Per external: the argument whose handle the function ends the life of
    // (its position + 1), 0 for none; RELEASE_ON_VALUE set: only when the
    // function gives a non-null value (a block moved by reallocation).
    RtNat8 *externalRelease;
    RtVMOrigin origin;
};

namespace rivm {

// ---- Sizes and the address map -------------------------------------------------------

constexpr RtNat32 ARG_STACK_BYTES = 0x80000;
constexpr RtNat32 LOCALS_STACK_BYTES = 0x100000;
constexpr RtNat32 NATIVE_RECORDS = 512;
constexpr RtNat32 NATIVE_BYTES = NATIVE_RECORDS * sizeof(RtData);
constexpr RtNat32 REGISTRY_START = 3000;
constexpr RtNat32 REGISTRY_STEP = 1000;
constexpr RtNat32 MAX_DEPTH = 0x10000;         // operand-stack slots of one function
constexpr RtNat32 OPERAND_SLOTS = 0x40000;     // operand-stack slots of all frames of a call
constexpr RtNat32 MAX_HEAP_BLOCK = 0x1000000;  // bytes of one block of opcodes 377 and 378
constexpr size_t MAX_HEAP_TOTAL = 0x4000000;   // bytes of all live blocks
constexpr RtNat32 MAX_HANDLES = 0x100000;

// Addresses: fixed regions low, per-call regions from PROG_BASE, blocks from
// HEAP_BASE, handles (host pointers natives hand out) from HANDLE_BASE.
// Nothing lives below 0x10000, so small constants name nothing.
constexpr RtNat32 NATIVE_BASE = 0x00010000;
constexpr RtNat32 ARG_BASE = 0x00100000;
constexpr RtNat32 LOCALS_BASE = 0x00200000;
constexpr RtNat32 SG_BASE = 0x00400000;
constexpr RtNat32 PROG_BASE = 0x01000000;
constexpr RtNat32 HEAP_BASE = 0x40000000;
constexpr RtNat32 HANDLE_BASE = 0xC0000000;

// A range of the address space backed by host memory. Writes are allowed in
// [writeFrom, writeTo).
struct Region {
    RtNat32 base;
    RtNat32 size;
    RtNat8 *host;
    RtNat32 writeFrom;
    RtNat32 writeTo;
    // The bytes a program may load (offsets). The shading-globals view keeps
    // its record's pointer slots out: their bytes are host addresses.
    RtNat32 readFrom = 0;
    RtNat32 readTo = 0xFFFFFFFFu;
};

struct Frame {
    Frame *caller;
    RtInt32 r[3];
    RtNat32 pc;
    RtNat32 sp;
    RtNat32 capacity;
    uint64_t *stack;
    RtNat32 argBase;   // byte offsets in the argument stack
    RtNat32 argTop;
    RtNat32 argWrite;
    RtNat32 argCount;
    RtNat32 localsBase; // byte offsets in the locals stack
    RtNat32 localsTop;
    const Cell *cells;
    RtNat32 function;
};

struct State {
    // The fields of the module's record, in the order the module fixes.
    RtNat32 running;
    Function *functions;
    RtVMStub *externals;
    RtData *natives;
    RtNat32 nativeCount;
    RtNat8 *argStack;
    RtNat32 argTop;
    RtNat8 *localsStack;
    RtNat32 localsTop;
    Frame *current;
    Frame *prepared;
    RtFreeList *frames;
    struct Native {
        char *name;
        RtVMStub stub;
        Shape shape; // as noted for the stub when the entry was made
    } *registry;
    RtNat32 capacity;
    RtNat32 count;
    // Registry position of the earliest entry of each name (the keys are the
    // registry's own copies).
    std::unordered_map<std::string_view, RtNat32> nameIndex;
    DataBlock *blocks;
    RtVMGlobal *globals;
    RtNat32 *returnKinds;
    void *shaderGlobals;
    void *vertex;

    // Operand stacks of the frames, taken in frame order from one block.
    uint64_t *operands;
    RtNat32 operandTop;

    // The call in progress.
    RtVMProgram *program;
    bool fault;
    uint64_t budget;
    uint64_t budgetLimit;
    const RtData *callerArgs;
    RtNat32 callerCount;
    // Shadow records of the globals as programs see them (G + 2 records).
    std::vector<RtData> shadow;
    RtNat32 shadowBase;
    std::vector<Region> regions;   // per-call regions, sorted by base
    RtNat32 regionHint = 0;        // where the last search in `regions` ended
    RtNat32 heapHint = 0;          // and in `heap`
    RtNat32 nextProgAddress;
    std::vector<Region> heap;      // blocks of opcodes 377 and 378, sorted by base
    RtNat32 nextHeapAddress;
    size_t heapBytes;
    Region fixed[4];   // native records, argument stack, locals stack, shading globals
    vmstub::Translator translator;

    // Frame records given back, kept for the next calls (frames come and go
    // with every call; the free list is for the rest).
    static constexpr RtNat32 SPARE_FRAMES = 64;
    Frame *spare[SPARE_FRAMES];
    RtNat32 spareCount;

    // The per-call regions of the program called last, kept while its
    // globals still name the same host bytes: a call of the same program
    // starts from them instead of building the table again.
    struct GlobalKey {
        RtType type;
        const void *host;
        RtNat32 count; // array elements, text length
    };
    struct {
        RtVMProgram *program;
        RtNat32 regionCount;
        RtNat32 nextProgAddress;
        std::vector<RtData> shadow;  // the shadow records as built
        std::vector<GlobalKey> keys; // what each global named then
    } kept;

    // Changes of the per-call region table (regions added, dropped, kept
    // regions forgotten, blocks freed) and of what globals name: a plan
    // holds the values it was made at.
    uint64_t regionStamp = 0;
    uint64_t globalsStamp = 0;

    // What a top-level call of one function sets up that the next call of
    // it with the same argument records does not change: the region table
    // with the argument regions in place, the shadow records as they start,
    // the outermost frame and how each argument is written. Used while the
    // program, the argument array, the argument types, the region table and
    // the globals are unchanged; any other call drops it.
    struct ArgStep {
        RtType type;
        RtNat32 offset;  // in the argument stack
        RtNat32 width;   // bytes written
        bool fixed;      // the word of a record in the caller's array
        uint64_t word;
    };
    struct {
        RtVMProgram *program;
        RtNat32 index;
        RtNat32 count;
        const RtData *arguments;
        uint64_t regionStamp;
        uint64_t globalsStamp;
        std::vector<ArgStep> steps;
        std::vector<RtData> shadow;            // globals, shading globals, vertex
        std::vector<RtNat32> inlineGlobals;    // copied in and written back
        std::vector<RtNat32> stringGlobals;    // whose length is checked
        std::vector<RtNat32> stringLengths;
        Frame frame;                           // the outermost frame, ready to run
        RtNat32 argBytes;
    } plan;
    // The outermost frame of a call the plan serves (see plan); never in the
    // free list or among the spare records.
    Frame outer;
};

// Forgets the plan of repeated calls.
inline void dropPlan(State *st) { st->plan.program = nullptr; }
// A global's value is about to become `now`: what programs see of it changes
// unless it stays an inline value of the same type, or the same value.
void noteGlobalSet(const RtData &before, const RtData &now);

// Forgets the kept regions (of `program`, or of any program when null).
void forgetKeptRegions(State *st, const RtVMProgram *program);

// The machine's state: null before start and after terminate.
extern State *g_state;
inline State *state() { return g_state; }

// ---- Opcodes -------------------------------------------------------------------------

enum OperandKind : RtNat8 {
    K_NONE, K_INT8, K_NAT8, K_INT16, K_NAT16, K_WORD, K_DOUBLE,
    K_NAT16_WORD, K_WORD_WORD, K_WORD_NAT16, K_SPECIAL
};

// How control leaves a cell.
enum Flow : RtNat8 {
    F_NEXT,       // the next cell
    F_JUMP_A,     // always jump by A
    F_ABS,        // pc = A
    F_BRANCH_A,   // jump by A or the next cell
    F_BRANCH_B,   // jump by B or the next cell
    F_SWITCH,     // the switch table
    F_RETURN,
    F_HALT
};

// Special stack or call behaviour the proof must know.
enum Role : RtNat8 {
    R_PLAIN, R_PREPARE, R_ARG, R_CALL, R_NATIVE, R_REMOVE, R_RETURN, R_DATA, R_GLOBAL, R_NATIVE_RECORD, R_IMMEDIATE
};

struct OpInfo {
    Handler handler;
    OperandKind kind;
    Flow flow;
    Role role;
    RtNat8 need;    // slots that must be on the stack
    int8_t delta;   // change of the depth
    RtNat8 argWidth; // bytes an argument opcode writes (0: computed)
    bool defined;
};

const OpInfo &opInfo(RtNat32 opcode);
constexpr RtNat32 OPCODE_COUNT = 585;

// Gives cells that begin a common sequence of two the handler that runs both
// (after the load-time proof, which reads the cells as translated).
void fuseCells(Function &fn);

// Runs the current frame's cells until the call stops (a halt, the outermost
// return, a fault or the budget spent).
void runCells(State *st);

// Fills the operands an opcode implies (registers, constants) after decoding.
void impliedOperands(Cell &cell);

// ---- Address space -------------------------------------------------------------------

// Sets up the fixed regions and the translator of a new state.
void initialiseAddressSpace(State *st);
// Host bytes for `len` bytes at `address`; null when the range is not inside
// one live region (or not writable when `write`).
RtNat8 *hostOf(State *st, RtNat32 address, RtNat32 len, bool write);
// The region holding `address`, or null.
const Region *regionOf(State *st, RtNat32 address);
// The machine word naming a host pointer: its place in a region, or a handle
// (made on first sight). 0 for null, and when the handle table is full.
RtNat32 wordOf(State *st, const void *host);
// Ends the life of a handle: the word names nothing from now on, and the host
// pointer gets a new word if a native hands it out again.
void releaseHandle(State *st, RtNat32 word);
// The handle of a host pointer outside the machine's regions (made on first
// sight; 0 for null and when the table is full). Handles are the process's:
// they also die when the memory they name is given back by any path.
RtNat32 handleOf(void *host);
// The host pointer a handle names; null for a word that is no live handle.
void *handleTarget(RtNat32 word);
// Kills every handle (the machine stops).
void clearHandles();
// Whether a handle died with its memory since the last time this was asked.
bool handlesDied();
// A new block of opcodes 377 and 378: its address, or 0.
RtNat32 heapAllocate(State *st, RtNat32 size);
bool heapFree(State *st, RtNat32 address);
void heapClear(State *st);

// Array types: a count at byte 8 and the element pointer at byte 16.
bool isArrayType(RtType type);
// Bytes of one element of an array type (0 for others).
RtNat32 elementSize(RtType type);
// Byte offset of shading global k (0 to 50) in the shading-globals record; 0
// above 50.
RtNat32 shadingGlobalOffset(RtNat32 k);

// ---- Calls ---------------------------------------------------------------------------

void fault(State *st);
Frame *frameCreate(State *st, RtNat32 function, RtNat32 areaSize);
// Gives a frame record back (the state's own outermost record stays).
inline void frameDestroy(State *st, Frame *f) {
    st->operandTop = (RtNat32)(f->stack - st->operands);
    if (f == &st->outer) return;
    if (st->spareCount < State::SPARE_FRAMES) st->spare[st->spareCount++] = f;
    else RiFreeListDeallocate(st->frames, f);
}
void doReturn(State *st, Frame *f, bool passValue);
// doNative: see the end of this file.

bool pushArgumentBytes(State *st, Frame *callee, const void *bytes, RtNat32 width);

// ---- Loading -------------------------------------------------------------------------

// The earliest registry entry of `name`: its stub and the shape it was
// registered with (the loader's only source for what a native call leaves on
// the operand stack). False when the name is not registered.
bool findNative(const char *name, RtVMStub *stub, Shape *shape);

// The argument a bound function releases (see RtVMProgram::externalRelease)
// for a native of `parameters` parameters.
constexpr RtNat8 RELEASE_ON_VALUE = 0x80;
RtNat8 releasedArgument(const char *name, RtNat32 parameters);

// The runtime-library names (entries 0 to 42).
RtStatus registerRuntimeLibrary();
bool isFileName(const char *name);

// ---- Native calls ------------------------------------------------------------------

// The translator slot of the calling thread is vmstub::kernelTranslator
// (RiVMTranslatorSlot gives its address). The machine reads and sets it on
// every native call, through one reach of the slot's address.

// A native call (opcode 475) of external `index` with the records written so
// far: moves the frame past the cell, calls the stub with the machine's
// translator installed, ends the life of a handle the function releases, and
// pushes the value the stub gives (unless `dropValue`: the cell after the
// call drops it, and is passed over too). Anything else than what the stub
// said it gives ends the call.
inline void doNative(State *st, Frame *f, RtNat32 index, bool dropValue = false) {
    RtVMStub stub = st->externals[index];
    bool value = st->program->externalValue[index] != 0;
    f->pc++;
    if (!stub) return;
    RtData result;
    result.type = 0xFFFFFFFFu; // a stub writes the type word and at most 8 value bytes
    result.u.d = 0;
    const vmstub::Translator *&slot = vmstub::kernelTranslator;
    const vmstub::Translator *saved = slot;
    slot = &st->translator;
    stub(st->natives, st->nativeCount, &result);
    slot = saved;
    if (st->fault) return;
    if (RtNat8 release = st->program->externalRelease[index]; release && result.type != RI_VM_STUB_REFUSED) {
        RtNat32 k = (release & 0x7F) - 1u;
        bool moved = !(release & RELEASE_ON_VALUE) || (result.type == RI_VM_STUB_VALUE && result.u.n32 != 0 &&
                                                       result.u.n32 != st->natives[k].u.n32);
        if (k < st->nativeCount && moved) releaseHandle(st, st->natives[k].u.n32);
    }
    if (result.type == RI_VM_STUB_VALUE && value) {
        if (dropValue) {
            f->pc++;
            return;
        }
        uint64_t slot;
        std::memcpy(&slot, &result.u, 8);
        f->stack[f->sp++] = slot;
    } else if (!(result.type == RI_VM_STUB_NO_VALUE && !value)) {
        fault(st); // refused, or not what the stub said it gives
    }
}

} // namespace rivm

#endif
