// vm_run.cpp - running programs: top-level calls, frames, nested and native
// calls, and the machine's 32-bit address space.
//
// Programs see memory only through machine words. A word names a place in a
// region: the fixed blocks of the machine (native-argument records, argument
// and locals stacks, a view of the shading globals), the regions of the call
// in progress (data blocks, the globals as programs see them, strings and
// arrays of globals and arguments, the value bytes of record arguments) and
// the blocks programs allocate. Host pointers that natives hand out become
// handles: words that name no bytes, passed back to natives as they were.
// A handle dies when a native releases its object and when the memory it
// names is given back by any path (the memory manager tells the machine of
// every block given back while handles exist).
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include "quarn/rimemman.h"
#include "quarn/rishader.h"
#include "rimemman/memwatch.h"
#include "rivm/vmint.h"

namespace rivm {

namespace {

RtNat32 align16(uint64_t v) { return (RtNat32)((v + 15) & ~(uint64_t)15); }

const Region *find(const std::vector<Region> &v, RtNat32 a) {
    auto it = std::upper_bound(v.begin(), v.end(), a, [](RtNat32 x, const Region &r) { return x < r.base; });
    if (it == v.begin()) return nullptr;
    --it;
    return a - it->base < it->size ? &*it : nullptr;
}

// The region holding `a`, tried first where the last search ended (code
// mostly goes on using the region it used last). Regions do not overlap, so
// the answer is the search's; the hint is only a position, checked each time.
const Region *findHinted(const std::vector<Region> &v, RtNat32 a, RtNat32 &hint) {
    if (hint < v.size()) {
        const Region &r = v[hint];
        if (a - r.base < r.size) return &r;
    }
    const Region *r = find(v, a);
    if (r) hint = (RtNat32)(r - v.data());
    return r;
}

bool inlineType(RtType t) {
    switch (t) {
    case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 21: case 31: case 33: case 34:
    case 39: case 42: case 43: case 44: case 45: case 48: case 49:
        return true;
    default:
        return false;
    }
}

bool pointerType(RtType t) {
    return (t >= 11 && t <= 20) || t == 22 || t == 29 || t == 35 || t == 36 || t == 40 || t == 46 || t == 50 ||
           t == 51;
}

// Arrays whose elements hold host addresses (pointers, RtData records): a
// program gets a handle to such an array, never its bytes, so that it
// neither reads the addresses nor plants its own where the host follows them.
bool holdsAddresses(RtType t) { return t == RI_TYPE_DATA_ARRAY || t == RI_TYPE_GENERICPTR_ARRAY; }

// Adds a region of the call in progress; its word, or 0 when the range of
// per-call addresses is spent.
RtNat32 addRegion(State *st, void *host, RtNat32 size, RtNat32 writeFrom, RtNat32 writeTo) {
    uint64_t base = st->nextProgAddress;
    if (base + size + 16 > HEAP_BASE) return 0;
    st->regionStamp++;
    st->regions.push_back(Region{(RtNat32)base, size, static_cast<RtNat8 *>(host), writeFrom, writeTo});
    st->nextProgAddress = align16(base + size + 16);
    return (RtNat32)base;
}

// The per-call regions of a program: data blocks (first, in table order), the
// globals' shadow records, and the strings and arrays they refer to.
bool buildRegions(State *st, RtVMProgram *p) {
    st->regions.clear();
    st->regionStamp++;
    st->nextProgAddress = PROG_BASE;
    for (RtNat32 i = 0; i < p->blockCount; i++) {
        const DataBlock &b = p->blocks[i];
        if (!addRegion(st, b.bytes, b.size, 0, b.size)) return false;
    }
    RtNat32 g = p->globalCount;
    st->shadow.assign((size_t)g + 2, RtData{});
    RtNat32 shadowBytes = (g + 2) * (RtNat32)sizeof(RtData);
    st->shadowBase = addRegion(st, st->shadow.data(), shadowBytes, 0, shadowBytes);
    if (!st->shadowBase) return false;
    for (RtNat32 j = 0; j < g; j++) {
        const RtData &v = p->globals[j].value;
        RtData &s = st->shadow[j];
        s.type = v.type;
        if (inlineType(v.type)) {
            std::memcpy(&s.u, &v.u, sizeof s.u);
        } else if (v.type == RI_TYPE_STRING) {
            if (v.u.str) {
                RtNat32 n = (RtNat32)std::strlen(v.u.str);
                RtNat32 word = addRegion(st, v.u.str, n + 1, 0, n);
                if (!word) return false;
                s.u.ptr = (void *)(uintptr_t)word;
            }
        } else if (isArrayType(v.type)) {
            s.u.arr.count = v.u.arr.count;
            RtNat32 bytes = v.u.arr.count * elementSize(v.type);
            if (holdsAddresses(v.type)) {
                s.u.arr.data = (void *)(uintptr_t)(v.u.arr.count ? handleOf(v.u.arr.data) : 0);
            } else if (v.u.arr.count && v.u.arr.data) {
                RtNat32 word = addRegion(st, v.u.arr.data, bytes, 0, bytes);
                if (!word) return false;
                s.u.arr.data = (void *)(uintptr_t)word;
            }
        } else if (pointerType(v.type)) {
            s.u.ptr = (void *)(uintptr_t)wordOf(st, v.u.ptr);
        }
    }
    return true;
}

// What global j names now, for the kept regions.
State::GlobalKey keyOf(const RtVMGlobal &global) {
    const RtData &v = global.value;
    State::GlobalKey k{v.type, nullptr, 0};
    if (inlineType(v.type)) return k;
    if (v.type == RI_TYPE_STRING) {
        k.host = v.u.str;
        k.count = v.u.str ? (RtNat32)std::strlen(v.u.str) : 0;
    } else if (isArrayType(v.type)) {
        k.host = v.u.arr.data;
        k.count = v.u.arr.count;
    } else if (pointerType(v.type)) {
        k.host = v.u.ptr;
    }
    return k;
}

// The shading-globals and vertex records, which change from call to call.
void setSpecialShadows(State *st, RtVMProgram *p) {
    RtNat32 g = p->globalCount;
    RtData &sg = st->shadow[g];
    sg.type = p->shaderGlobals.value.type;
    sg.u.ptr = (void *)(uintptr_t)(st->shaderGlobals ? SG_BASE : 0);
    RtData &vx = st->shadow[g + 1];
    vx.type = p->vertex.value.type;
    vx.u.ptr = (void *)(uintptr_t)(st->vertex ? wordOf(st, st->vertex) : 0);
}

// The regions of a call of `p`: the kept ones when the program and what its
// globals name are unchanged (only the inline values are copied again, and
// the shadow records start as built, whatever the last call wrote there),
// else built anew and kept.
bool prepareRegions(State *st, RtVMProgram *p) {
    auto &kept = st->kept;
    RtNat32 g = p->globalCount;
    bool same = kept.program == p && kept.keys.size() == g && st->shadow.size() == (size_t)g + 2 &&
                st->regions.size() >= kept.regionCount;
    for (RtNat32 j = 0; same && j < g; j++) {
        State::GlobalKey k = keyOf(p->globals[j]);
        const State::GlobalKey &was = kept.keys[j];
        same = k.type == was.type && k.host == was.host && k.count == was.count;
    }
    if (same) {
        st->regions.resize(kept.regionCount);
        st->regionStamp++;
        st->nextProgAddress = kept.nextProgAddress;
        if (g) std::memcpy(static_cast<void *>(st->shadow.data()), kept.shadow.data(), sizeof(RtData) * g);
        for (RtNat32 j = 0; j < g; j++) {
            const RtData &v = p->globals[j].value;
            if (inlineType(v.type)) std::memcpy(&st->shadow[j].u, &v.u, sizeof v.u);
        }
        setSpecialShadows(st, p);
        return true;
    }
    kept.program = nullptr;
    // Memory running out while the tables grow fails the call as a region
    // that cannot be placed does.
    bool built = false;
    try {
        built = buildRegions(st, p);
    } catch (const std::bad_alloc &) {
        built = false;
    }
    if (!built) return false;
    try {
        kept.keys.resize(g);
        for (RtNat32 j = 0; j < g; j++) kept.keys[j] = keyOf(p->globals[j]);
        kept.shadow.assign(st->shadow.begin(), st->shadow.begin() + g);
        kept.regionCount = (RtNat32)st->regions.size();
        kept.nextProgAddress = st->nextProgAddress;
        kept.program = p;
    } catch (const std::bad_alloc &) {
        kept.program = nullptr; // built each time, as before
    }
    setSpecialShadows(st, p);
    return true;
}

// Copies the values programs may change in place back to the globals.
void writeBack(State *st, RtVMProgram *p) {
    for (RtNat32 j = 0; j < p->globalCount && j < st->shadow.size(); j++) {
        RtData &v = p->globals[j].value;
        if (inlineType(v.type)) std::memcpy(&v.u, &st->shadow[j].u, sizeof v.u);
    }
}

// Writes one top-level argument into the outermost frame's area at byte
// `write` of the argument stack, and moves `write` past it. The frame's
// fields are set once after the last argument.
bool pushTopArgument(State *st, const RtData &a, RtNat32 &write) {
    // The value as one 64-bit word (read back whole, never from narrower stores).
    uint64_t value = 0;
    RtNat32 width = 0;
    switch (a.type) {
    case 1: case 2: case 5: case 6: case 21: case 22: case 39:
        if (a.type == 22) {
            value = wordOf(st, (const void *)a.u.func);
        } else {
            value = a.u.n32;
        }
        width = 4;
        break;
    case 3: case 4: std::memcpy(&value, &a.u.d, 8), width = 8; break;
    case 33: case 34: value = a.u.n16, width = 2; break;
    case 45: value = a.u.n8, width = 1; break;
    case 7: case 8: case 9: case 31: case 42: case 43: case 44: case 48: case 49: {
        // The address of the caller's value: the program writes through it.
        RtNat32 n = a.type == 31 || a.type == 49 ? 32 : a.type == 44 ? 48 : a.type == 48 ? 16 : 24;
        RtNat32 word = addRegion(st, const_cast<RtData *>(&a), (RtNat32)sizeof(RtData), 8, 8 + n);
        if (!word) return false;
        word += 8;
        value = word;
        width = 8;
        break;
    }
    case 10: {
        RtNat32 word = 0;
        if (a.u.str) {
            RtNat32 n = (RtNat32)std::strlen(a.u.str);
            word = addRegion(st, a.u.str, n + 1, 0, 0);
            if (!word) return false;
        }
        value = word;
        width = 8;
        break;
    }
    case 11: case 12: case 13: case 14: case 15: case 16: case 17: case 18: case 19: case 20: case 29: case 35:
    case 36: case 40: case 46: case 50: {
        RtNat32 word = wordOf(st, a.u.ptr);
        value = word;
        width = 8;
        break;
    }
    case 23: case 24: case 25: case 26: case 27: case 30: case 32: case 37: case 38: case 41: case 47: {
        RtNat32 word = 0;
        if (holdsAddresses(a.type)) {
            word = a.u.arr.count ? handleOf(a.u.arr.data) : 0;
        } else if (a.u.arr.count && a.u.arr.data) {
            RtNat32 n = a.u.arr.count * elementSize(a.type);
            word = addRegion(st, a.u.arr.data, n, 0, n);
            if (!word) return false;
        }
        value = word;
        width = 8;
        break;
    }
    default:
        break; // RtData (28), Null and others write nothing
    }
    if ((uint64_t)write + width > ARG_STACK_BYTES) return false;
    RtNat8 *to = st->argStack + write;
    switch (width) {
    case 8: std::memcpy(to, &value, 8); break;
    case 4: { RtNat32 v = (RtNat32)value; std::memcpy(to, &v, 4); break; }
    case 2: { RtNat16 v = (RtNat16)value; std::memcpy(to, &v, 2); break; }
    case 1: *to = (RtNat8)value; break;
    default: break;
    }
    write += width;
    return true;
}

// How pushTopArgument writes an argument of type `t` when that depends on the
// type alone: its width, and whether it is the word of the caller's record
// (fixed while the argument array stays where it is). False for types whose
// word depends on the value (texts, arrays, pointers).
bool plannedArgument(RtType t, RtNat32 &width, bool &record) {
    record = false;
    switch (t) {
    case 1: case 2: case 5: case 6: case 21: case 39: width = 4; return true;
    case 3: case 4: width = 8; return true;
    case 33: case 34: width = 2; return true;
    case 45: width = 1; return true;
    case 7: case 8: case 9: case 31: case 42: case 43: case 44: case 48: case 49: width = 8, record = true; return true;
    case 10: case 22: case 11: case 12: case 13: case 14: case 15: case 16: case 17: case 18: case 19: case 20:
    case 29: case 35: case 36: case 40: case 46: case 50: case 23: case 24: case 25: case 26: case 27: case 30:
    case 32: case 37: case 38: case 41: case 47:
        return false;
    default:
        width = 0; // writes nothing
        return true;
    }
}

// Makes the plan of repeated calls from the call just set up, before it
// runs: `f` is its outermost frame with the arguments written.
void makePlan(State *st, RtVMProgram *p, RtNat32 index, const RtData *arguments, RtNat32 count, const Frame &f) {
    auto &pl = st->plan;
    dropPlan(st);
    if (st->kept.program != p || st->shadow.size() != (size_t)p->globalCount + 2) return;
    try {
        pl.steps.resize(count);
        RtNat32 offset = f.argBase;
        for (RtNat32 i = 0; i < count; i++) {
            State::ArgStep &step = pl.steps[i];
            step.type = arguments[i].type;
            if (!plannedArgument(step.type, step.width, step.fixed)) return;
            step.offset = offset;
            step.word = 0;
            if (step.fixed) std::memcpy(&step.word, st->argStack + offset, 8);
            offset += step.width;
        }
        if (offset != f.argTop || (uint64_t)offset + 8 > ARG_STACK_BYTES) return;
        pl.shadow.assign(st->shadow.begin(), st->shadow.end());
        pl.inlineGlobals.clear();
        pl.stringGlobals.clear();
        pl.stringLengths.clear();
        for (RtNat32 j = 0; j < p->globalCount; j++) {
            const RtData &v = p->globals[j].value;
            if (inlineType(v.type)) {
                pl.inlineGlobals.push_back(j);
            } else if (v.type == RI_TYPE_STRING && v.u.str) {
                pl.stringGlobals.push_back(j);
                pl.stringLengths.push_back((RtNat32)std::strlen(v.u.str));
            }
        }
    } catch (const std::bad_alloc &) {
        dropPlan(st);
        return;
    }
    pl.frame = f;
    pl.argBytes = f.argTop;
    pl.index = index;
    pl.count = count;
    pl.arguments = arguments;
    pl.regionStamp = st->regionStamp;
    pl.globalsStamp = st->globalsStamp;
    pl.program = p;
}

// Whether the plan serves a call of function `index` of `p` with these
// arguments.
inline bool planServes(State *st, RtVMProgram *p, RtNat32 index, const RtData *arguments, RtNat32 count) {
    const auto &pl = st->plan;
    if (pl.program != p || pl.index != index || pl.count != count || pl.arguments != arguments ||
        pl.regionStamp != st->regionStamp || pl.globalsStamp != st->globalsStamp)
        return false;
    for (size_t k = 0; k < pl.stringGlobals.size(); k++)
        if (std::strlen(p->globals[pl.stringGlobals[k]].value.u.str) != pl.stringLengths[k]) return false;
    return true;
}

// Writes the arguments of a call the plan serves; false when an argument's
// type is not the planned one (the call then takes the long way, which
// writes them again).
inline bool writePlannedArguments(State *st, const RtData *arguments) {
    const auto &pl = st->plan;
    RtNat8 *to = st->argStack;
    const State::ArgStep *step = pl.steps.data();
    for (RtNat32 i = 0, n = pl.count; i < n; i++, step++) {
        const RtData &a = arguments[i];
        if (a.type != step->type) return false;
        // Eight bytes each time: the value's own bytes first (little-endian,
        // as the narrowing writes them), the rest overwritten by the next
        // argument or left past the area's end (the plan leaves room).
        uint64_t v;
        std::memcpy(&v, &a.u, 8);
        if (step->fixed) v = step->word;
        std::memcpy(to + step->offset, &v, 8);
    }
    return true;
}

// Sets up the rest of a call the plan serves: the outermost frame as planned
// (in the state's own record, which the call's end does not give back), the
// shadow records as they start. The program's tables, the shading-globals and
// vertex pointers and the region table are those of the call that made or
// last used the plan: any call of another function, or with other records,
// drops the plan, and so does any change of a global or of the regions.
inline void setUpPlanned(State *st, RtVMProgram *p) {
    const auto &pl = st->plan;
    Frame *f = &st->outer;
    *f = pl.frame;
    st->current = f;
    st->prepared = nullptr;
    st->nativeCount = 0;
    st->argTop = pl.argBytes;
    st->localsTop = 0;
    st->operandTop = pl.frame.capacity;
    // The shading-globals and vertex records last, fixed in size.
    RtData *shadow = st->shadow.data();
    const RtData *from = pl.shadow.data();
    const RtNat32 g = p->globalCount;
    if (g) std::memcpy(static_cast<void *>(shadow), from, sizeof(RtData) * g);
    shadow[g] = from[g];
    shadow[g + 1] = from[g + 1];
    for (RtNat32 j : pl.inlineGlobals) std::memcpy(&shadow[j].u, &p->globals[j].value.u, sizeof(RtData::u));
}

inline void freeFrames(State *st) {
    if (st->prepared) frameDestroy(st, st->prepared);
    st->prepared = nullptr;
    for (Frame *f = st->current; f;) {
        Frame *caller = f->caller;
        frameDestroy(st, f);
        f = caller;
    }
    st->current = nullptr;
}

// The host pointer a program's result word stands for: a handle's pointer or
// a block's bytes; null for words that name nothing lasting.
void *resultPointer(State *st, RtNat32 word) {
    if (word >= HANDLE_BASE) return handleTarget(word);
    if (word >= HEAP_BASE) {
        const Region *r = find(st->heap, word);
        return r ? r->host + (word - r->base) : nullptr;
    }
    return nullptr;
}

// The result of a halted call: the top slot as the function's return kind.
void storeResult(State *st, RtData *result) {
    Frame *f = st->current;
    if (!st->fault && result && f && f->sp && st->returnKinds) {
        uint64_t slot = f->stack[f->sp - 1];
        RtNat32 word = (RtNat32)slot;
        double d;
        std::memcpy(&d, &slot, 8);
        switch (st->returnKinds[f->function]) {
        case 1: result->type = RI_TYPE_INT32, result->u.i32 = (RtInt32)word; break;
        case 2: result->type = RI_TYPE_NAT32, result->u.n32 = word; break;
        case 3: result->type = RI_TYPE_FLOAT, result->u.d = d; break;
        case 4: result->type = RI_TYPE_DOUBLE, result->u.d = d; break;
        case 11: result->type = RI_TYPE_GENERICPTR, result->u.ptr = resultPointer(st, word); break;
        case 22: {
            result->type = RI_TYPE_FUNC;
            void *p = word >= HANDLE_BASE ? resultPointer(st, word) : nullptr;
            result->u.func = reinterpret_cast<RtFunc>(p);
            break;
        }
        default: break;
        }
    }
}

// Ends a call: its result, its frames, the globals written back and its
// argument regions gone. Inlined into the top-level call's normal end; the
// other ends call `finish`.
inline __attribute__((always_inline)) void finishCall(State *st, RtData *result) {
    storeResult(st, result);
    freeFrames(st);
    if (st->program && st->program->globalCount) writeBack(st, st->program);
    // A call the plan serves keeps its argument regions for the next call
    // with the same records (nothing reads them between calls, and a call
    // with other records drops them first). Otherwise the regions of this
    // call's arguments go; those kept stay for the next.
    if (st->plan.program && st->plan.program == st->program && !st->fault) {
        // kept as they are
    } else {
        dropPlan(st);
        if (st->program && st->kept.program == st->program && st->regions.size() >= st->kept.regionCount)
            st->regions.resize(st->kept.regionCount);
        else
            st->regions.clear();
        st->regionStamp++;
    }
    st->running = 0;
    st->program = nullptr;
    st->callerArgs = nullptr;
}

__attribute__((noinline)) void finish(State *st, RtData *result) { finishCall(st, result); }

// The end of a call the plan serves that ran to its end with the plan still
// in place: as finishCall, with the plan and the regions kept.
inline void finishPlanned(State *st, RtVMProgram *p, RtData *result) {
    if (st->current || st->prepared) {
        // Halted (the outermost return leaves no frame).
        if (result && st->current) storeResult(st, result);
        freeFrames(st);
    }
    if (p->globalCount) writeBack(st, p);
    st->running = 0;
    st->program = nullptr;
    st->callerArgs = nullptr;
}

// ---- The translator natives use while the machine calls them -----------------------------

void *translateToHost(void *context, RtNat32 word, size_t bytes, int mode, bool *ok) {
    State *st = static_cast<State *>(context);
    if (!word) return nullptr;
    int kind = mode & 0xF;
    bool write = (mode & vmstub::POINTER_WRITE) != 0;
    // A record in the machine's memory may hold words where the function
    // expects host addresses: only programs of the kit may pass one.
    bool trusted = st->program && st->program->origin == RI_VM_ORIGIN_KIT;
    if (word >= HANDLE_BASE) {
        // A handle names an object, not bytes: a function that reads or
        // writes untyped bytes or text through it would show a document's
        // program the object's bytes (the host addresses in it among them).
        // A released handle names nothing any more.
        void *host = (mode & vmstub::POINTER_BYTES) && !trusted ? nullptr : handleTarget(word);
        if (!host) *ok = false;
        return host;
    }
    bool handleOnly = kind == vmstub::POINTER_HANDLE ||
                      ((mode & (vmstub::POINTER_RECORD | vmstub::POINTER_UNBOUNDED)) && !trusted);
    const Region *r = handleOnly ? nullptr : regionOf(st, word);
    if (!r) {
        *ok = false;
        return nullptr;
    }
    RtNat32 off = word - r->base, avail = r->size - off;
    // What a program may not load itself, it may not hand to a function to
    // read either (a kit program may pass the whole globals record).
    if (!trusted && (off < r->readFrom || off >= r->readTo)) {
        *ok = false;
        return nullptr;
    }
    if (!trusted && r->readTo - off < avail) avail = r->readTo - off;
    bool good = true;
    if (kind == vmstub::POINTER_SIZED) good = bytes <= avail;
    else if (kind == vmstub::POINTER_TEXT) good = std::memchr(r->host + off, 0, avail) != nullptr;
    if (good && write) {
        size_t span = kind == vmstub::POINTER_SIZED ? bytes : avail;
        good = off >= r->writeFrom && off + span <= r->writeTo;
    }
    if (!good) {
        *ok = false;
        return nullptr;
    }
    return r->host + off;
}

RtNat32 translateToWord(void *context, const void *host) { return wordOf(static_cast<State *>(context), host); }

} // namespace


bool isArrayType(RtType t) {
    switch (t) {
    case 23: case 24: case 25: case 26: case 27: case 30: case 32: case 37: case 38: case 41: case 47:
        return true;
    default:
        return false;
    }
}

RtNat32 elementSize(RtType t) {
    switch (t) {
    case 23: case 24: case 27: case 41: return 4;
    case 25: case 26: return 8;
    case 37: case 38: return 2;
    case 47: return 1;
    case 32: return (RtNat32)sizeof(void *);
    case 30: return (RtNat32)sizeof(RtData);
    default: return 0;
    }
}

RtNat32 shadingGlobalOffset(RtNat32 k) {
#define AT(field) (RtNat32) offsetof(RtShadingGlobals, field)
    static const RtNat32 offsets[51] = {
        AT(Ci),      AT(Co),      AT(Cb),      AT(Ti),          AT(To),             AT(Pw),     AT(P),
        AT(E),       AT(Ng),      AT(N),       AT(I),           AT(s),              AT(t),      AT(dPds),
        AT(dPdt),    AT(xi),      AT(yi),      AT(xp),          AT(yp),             AT(unitI),  AT(modI),
        AT(reverse), AT(alpha),   AT(u),       AT(v),           AT(dPdu),           AT(dPdv),   AT(du),
        AT(dv),      AT(ds),      AT(dt),      AT(phong_power), AT(specular_power), AT(kgauss), AT(kmean),
        AT(kabs),    AT(kmin),    AT(kmax),    AT(xf),          AT(yf),             AT(Fwidth), AT(Fheight),
        AT(Bi),      AT(Bo),      AT(xs),      AT(ys),          AT(inside_solid),   AT(inside_shadow),
        AT(glob_kt), AT(sample_type), AT(reserved3)};
#undef AT
    return k < 51 ? offsets[k] : 0;
}

void initialiseAddressSpace(State *st) {
    st->fixed[0] = Region{NATIVE_BASE, NATIVE_BYTES, reinterpret_cast<RtNat8 *>(st->natives), 0, NATIVE_BYTES};
    st->fixed[1] = Region{ARG_BASE, ARG_STACK_BYTES, st->argStack, 0, ARG_STACK_BYTES};
    st->fixed[2] = Region{LOCALS_BASE, LOCALS_STACK_BYTES, st->localsStack, 0, LOCALS_STACK_BYTES};
    st->fixed[3] = Region{SG_BASE, 0, nullptr, 0, 0};
    st->translator = vmstub::Translator{st, translateToHost, translateToWord};
    st->nextHeapAddress = HEAP_BASE;
    st->budgetLimit = 0xFFFFFFFFu;
}

const Region *regionOf(State *st, RtNat32 a) {
    if (a < PROG_BASE) {
        for (const Region &r : st->fixed)
            if (a - r.base < r.size) return &r;
        return nullptr;
    }
    if (a < HEAP_BASE) return findHinted(st->regions, a, st->regionHint);
    if (a < HANDLE_BASE) return findHinted(st->heap, a, st->heapHint);
    return nullptr;
}

RtNat8 *hostOf(State *st, RtNat32 a, RtNat32 len, bool write) {
    const Region *r = regionOf(st, a);
    if (!r) return nullptr;
    RtNat32 off = a - r->base;
    if (len > r->size - off) return nullptr;
    if (off < r->readFrom || off + len > r->readTo) return nullptr;
    if (write && (off < r->writeFrom || off + len > r->writeTo)) return nullptr;
    return r->host + off;
}

RtNat32 wordOf(State *st, const void *host) {
    if (!host) return 0;
    auto p = reinterpret_cast<uintptr_t>(host);
    auto inside = [&](const Region &r) { return r.host && p - (uintptr_t)r.host < r.size; };
    for (const Region &r : st->fixed)
        if (inside(r)) return r.base + (RtNat32)(p - (uintptr_t)r.host);
    for (const Region &r : st->regions)
        if (inside(r)) return r.base + (RtNat32)(p - (uintptr_t)r.host);
    for (const Region &r : st->heap)
        if (inside(r)) return r.base + (RtNat32)(p - (uintptr_t)r.host);
    return handleOf(const_cast<void *>(host));
}

// ---- Handles ----------------------------------------------------------------------------

namespace {

// The host pointers natives have handed out, by handle (word HANDLE_BASE +
// 8 * index), and the live ones by address. The memory manager's watch may
// run on any thread: changes are made under the lock, and entries are read
// and cleared atomically, so the machine's thread reads them without it.
struct HandleTable {
    std::mutex lock;
    std::vector<void *> targets;           // null: the handle is dead
    std::map<uintptr_t, RtNat32> byAddress; // the live handles
    // Bounds of the live addresses (never narrowed until the table empties):
    // blocks outside them are passed over without the lock.
    std::atomic<uintptr_t> low{UINTPTR_MAX};
    std::atomic<uintptr_t> high{0};
    // A handle died by the watch since the last call began.
    std::atomic<bool> died{false};
};

// Made on first use and never destroyed: memory is given back (and the
// watch asked) until the process ends.
HandleTable &handles() {
    static HandleTable *table = new HandleTable;
    return *table;
}

// Kills the handle at `it` (the lock held).
std::map<uintptr_t, RtNat32>::iterator kill(HandleTable &t, std::map<uintptr_t, RtNat32>::iterator it) {
    __atomic_store_n(&t.targets[(it->second - HANDLE_BASE) / 8], nullptr, __ATOMIC_RELEASE);
    return t.byAddress.erase(it);
}

// The memory manager's watch: the handles naming bytes of a block given back
// die with it.
void watchReleases(const void *block, size_t bytes) {
    HandleTable &t = handles();
    const uintptr_t from = reinterpret_cast<uintptr_t>(block);
    const uintptr_t to = bytes > UINTPTR_MAX - from ? UINTPTR_MAX : from + bytes;
    if (to <= t.low.load(std::memory_order_relaxed) || from > t.high.load(std::memory_order_relaxed)) return;
    std::lock_guard<std::mutex> hold(t.lock);
    bool any = false;
    for (auto it = t.byAddress.lower_bound(from); it != t.byAddress.end() && it->first < to; any = true)
        it = kill(t, it);
    if (any) t.died.store(true, std::memory_order_release);
}

} // namespace

RtNat32 handleOf(void *host) {
    if (!host) return 0;
    HandleTable &t = handles();
    const auto at = reinterpret_cast<uintptr_t>(host);
    std::lock_guard<std::mutex> hold(t.lock);
    auto it = t.byAddress.find(at);
    if (it != t.byAddress.end()) return it->second;
    if (t.targets.size() >= MAX_HANDLES) return 0;
    RtNat32 word = HANDLE_BASE + 8 * (RtNat32)t.targets.size();
    // Out of memory is "no room" like the handle limit: the table and its index stay in step.
    try {
        t.targets.push_back(host);
    } catch (const std::bad_alloc &) {
        return 0;
    }
    try {
        t.byAddress.emplace(at, word);
    } catch (const std::bad_alloc &) {
        t.targets.pop_back();
        return 0;
    }
    if (at < t.low.load(std::memory_order_relaxed)) t.low.store(at, std::memory_order_relaxed);
    if (at > t.high.load(std::memory_order_relaxed)) t.high.store(at, std::memory_order_relaxed);
    riMemoryWatchReleases(watchReleases);
    return word;
}

void *handleTarget(RtNat32 word) {
    if (word < HANDLE_BASE || (word - HANDLE_BASE) % 8) return nullptr;
    HandleTable &t = handles();
    RtNat32 i = (word - HANDLE_BASE) / 8;
    // Only the machine's thread adds handles, so the size read here is its own.
    return i < t.targets.size() ? __atomic_load_n(&t.targets[i], __ATOMIC_ACQUIRE) : nullptr;
}

void releaseHandle(State *st, RtNat32 word) {
    if (word < HANDLE_BASE || (word - HANDLE_BASE) % 8) return;
    HandleTable &t = handles();
    {
        std::lock_guard<std::mutex> hold(t.lock);
        RtNat32 i = (word - HANDLE_BASE) / 8;
        if (i >= t.targets.size() || !t.targets[i]) return;
        auto it = t.byAddress.find(reinterpret_cast<uintptr_t>(t.targets[i]));
        if (it != t.byAddress.end()) kill(t, it);
    }
    forgetKeptRegions(st, nullptr); // a kept shadow record may hold the word
}

void clearHandles() {
    riMemoryWatchReleases(nullptr);
    HandleTable &t = handles();
    std::lock_guard<std::mutex> hold(t.lock);
    t.targets.clear();
    t.byAddress.clear();
    t.low.store(UINTPTR_MAX, std::memory_order_relaxed);
    t.high.store(0, std::memory_order_relaxed);
    t.died.store(false, std::memory_order_relaxed);
}

bool handlesDied() {
    HandleTable &t = handles();
    return t.died.load(std::memory_order_acquire) && t.died.exchange(false, std::memory_order_acq_rel);
}

RtNat32 heapAllocate(State *st, RtNat32 size) {
    if (size > MAX_HEAP_BLOCK || st->heapBytes + size > MAX_HEAP_TOTAL) return 0;
    uint64_t base = st->nextHeapAddress;
    if (base + size + 16 > HANDLE_BASE) return 0;
    auto *host = static_cast<RtNat8 *>(RiAllocate(size ? size : 1));
    if (!host) return 0;
    std::memset(host, 0, size ? size : 1);
    try {
        st->heap.push_back(Region{(RtNat32)base, size, host, 0, size});
    } catch (const std::bad_alloc &) {
        RiDeallocate(host); // no room to record the block: give it back and answer "no room"
        return 0;
    }
    st->heapBytes += size;
    st->nextHeapAddress = align16(base + size + 16);
    return (RtNat32)base;
}

bool heapFree(State *st, RtNat32 a) {
    auto it = std::lower_bound(st->heap.begin(), st->heap.end(), a,
                               [](const Region &r, RtNat32 x) { return r.base < x; });
    if (it == st->heap.end() || it->base != a) return false;
    RiDeallocate(it->host);
    st->regionStamp++; // a word kept in a plan may name the block
    st->heapBytes -= it->size;
    st->heap.erase(it);
    return true;
}

void heapClear(State *st) {
    for (Region &r : st->heap) RiDeallocate(r.host);
    st->heap.clear();
    st->regionStamp++;
    st->heapBytes = 0;
}

// ---- Frames and calls -------------------------------------------------------------------------

void fault(State *st) {
    st->fault = true;
    st->running = 0;
}

namespace {
// A new frame of `function` with an argument area of `areaSize` bytes (see
// frameCreate); inlined into the top-level call.
inline __attribute__((always_inline)) Frame *makeFrame(State *st, RtNat32 function, RtNat32 areaSize) {
    if (st->prepared) {
        frameDestroy(st, st->prepared);
        st->prepared = nullptr;
    }
    const Function &fn = st->functions[function];
    uint64_t top = (uint64_t)st->argTop + areaSize;
    if (top > ARG_STACK_BYTES) {
        fault(st);
        return nullptr;
    }
    auto *f = st->spareCount ? st->spare[--st->spareCount] : static_cast<Frame *>(RiFreeListAllocate(st->frames));
    if (!f) {
        fault(st);
        return nullptr;
    }
    // Frames end in the reverse order of their making, so their operand
    // stacks are taken from one block like a stack.
    if ((uint64_t)st->operandTop + fn.depth > OPERAND_SLOTS) {
        st->spare[st->spareCount++] = f; // just taken: there is room
        fault(st);
        return nullptr;
    }
    uint64_t *stack = st->operands + st->operandTop;
    st->operandTop += fn.depth;
    // Every field once.
    *f = Frame{st->current, {0, 0, 0}, 0, 0, fn.depth, stack, st->argTop, (RtNat32)top, st->argTop, 0,
               st->localsTop, st->localsTop, fn.cells, function};
    st->argTop = (RtNat32)top;
    st->prepared = f;
    return f;
}
} // namespace

Frame *frameCreate(State *st, RtNat32 function, RtNat32 areaSize) { return makeFrame(st, function, areaSize); }

void forgetKeptRegions(State *st, const RtVMProgram *program) {
    if (!program || st->kept.program == program) st->kept.program = nullptr;
    if (!program || st->plan.program == program) dropPlan(st);
    st->regionStamp++;
}

void noteGlobalSet(const RtData &before, const RtData &now) {
    State *st = state();
    if (!st || before.type != now.type) {
        if (st) st->globalsStamp++;
        return;
    }
    // The same value again (the shading loop sets the shading-globals and
    // vertex pointers before every call) changes nothing programs see.
    if (inlineType(now.type) || std::memcmp(&before.u, &now.u, sizeof now.u) == 0) return;
    st->globalsStamp++;
}

void doReturn(State *st, Frame *f, bool passValue) {
    Frame *caller = f->caller;
    st->localsTop = f->localsBase;
    if (caller && passValue && f->sp) caller->stack[caller->sp++] = f->stack[f->sp - 1];
    if (st->prepared) frameDestroy(st, st->prepared);
    st->prepared = nullptr;
    frameDestroy(st, f);
    st->current = caller;
    if (!caller) st->running = 0;
}

bool pushArgumentBytes(State *st, Frame *callee, const void *bytes, RtNat32 width) {
    if (!callee || (uint64_t)callee->argWrite + width > callee->argTop) {
        fault(st);
        return false;
    }
    std::memcpy(st->argStack + callee->argWrite, bytes, width);
    callee->argWrite += width;
    callee->argCount++;
    return true;
}

} // namespace rivm

namespace vmstub {
thread_local constinit const Translator *kernelTranslator __attribute__((visibility("hidden"))) = nullptr;
}

using namespace rivm;

extern "C" {

void *RiVMTranslatorSlot(void) { return &vmstub::kernelTranslator; }

// A top-level call set up in full (and the plan of repeated calls made).
static __attribute__((noinline)) RtStatus callInFull(State *st, RtVMProgram *program, RtNat32 index,
                                                     const RtData *arguments, RtNat32 count, RtData *result) {
    if (!st || !program || index >= program->functionCount) return RI_VM_ERR_FAILED;
    const Function &fn = program->functions[index];
    if (!fn.cellCount) return 0;
    if (!fn.cells || st->running) return RI_VM_ERR_FAILED;
    if (count && !arguments) return RI_VM_ERR_FAILED;
    void *const shaderGlobals = program->shaderGlobals.value.type ? program->shaderGlobals.value.u.ptr : nullptr;
    dropPlan(st);
    st->running = 1;
    st->program = program;
    st->functions = program->functions;
    st->externals = program->externals;
    st->blocks = program->blocks;
    st->globals = program->globals;
    st->returnKinds = program->returnKinds;
    st->shaderGlobals = shaderGlobals;
    st->vertex = program->vertex.value.type ? program->vertex.value.u.ptr : nullptr;
    st->current = st->prepared = nullptr;
    st->nativeCount = 0;
    st->argTop = 0;
    st->localsTop = 0;
    st->operandTop = 0;
    st->fault = false;
    st->budget = st->budgetLimit;
    st->callerArgs = arguments;
    st->callerCount = count;
    {
        // The shading-globals view: set again only when the record moved (the
        // shading loop passes the same one each time). A program reads and
        // writes the values from "alpha" to "glob_kt"; the slots before and
        // after them hold host addresses, which it may neither read nor change.
        if (st->fixed[3].host != st->shaderGlobals) {
            constexpr RtNat32 valuesFrom = (RtNat32)offsetof(RtShadingGlobals, alpha);
            constexpr RtNat32 valuesTo = (RtNat32)(offsetof(RtShadingGlobals, glob_kt) + sizeof(RtDouble));
            st->fixed[3] = st->shaderGlobals
                               ? Region{SG_BASE, (RtNat32)sizeof(RtShadingGlobals),
                                        static_cast<RtNat8 *>(st->shaderGlobals), valuesFrom, valuesTo,
                                        valuesFrom, valuesTo}
                               : Region{SG_BASE, 0, nullptr, 0, 0};
        }

        if (!prepareRegions(st, program)) {
            st->fault = true;
            finish(st, nullptr);
            return RI_VM_ERR_FAILED;
        }
        Frame *f = makeFrame(st, index, 0);
        st->prepared = nullptr;
        if (!f) {
            finish(st, nullptr);
            return RI_VM_ERR_FAILED;
        }
        st->current = f;
        RtNat32 write = f->argWrite;
        for (RtNat32 i = 0; i < count; i++)
            if (!pushTopArgument(st, arguments[i], write)) {
                st->fault = true;
                finish(st, nullptr);
                return RI_VM_ERR_FAILED;
            }
        f->argWrite = f->argTop = st->argTop = write;
        f->argCount = count;
        makePlan(st, program, index, arguments, count, *f);
    }

    runCells(st);
    bool failed = st->fault;
    finishCall(st, result);
    return failed ? RI_VM_ERR_FAILED : 0;
}

RtStatus RiVMProgramCall(RtVMProgram *program, RtNat32 index, const RtData *arguments, RtNat32 count,
                         RtData *result) {
    State *st = g_state;
    // Handles that died with their memory since the last call may stand in
    // the kept shadow records: those are made again.
    if (st && !st->running && handlesDied()) forgetKeptRegions(st, nullptr);
    // A repeated call the plan serves (it was made by a call of this
    // function that passed every check) sets up only what a call changes.
    if (st && program && !st->running && planServes(st, program, index, arguments, count)) {
        void *const shaderGlobals =
            program->shaderGlobals.value.type ? program->shaderGlobals.value.u.ptr : nullptr;
        if (st->fixed[3].host == shaderGlobals && st->shaderGlobals == shaderGlobals &&
            writePlannedArguments(st, arguments)) {
            st->running = 1;
            st->program = program;
            st->fault = false;
            st->budget = st->budgetLimit;
            st->callerArgs = arguments;
            setUpPlanned(st, program);
            runCells(st);
            if (st->fault || st->plan.program != program) {
                // Stopped, or the plan was dropped while the call ran (a
                // native changed a global or the regions): the full end.
                const bool failed = st->fault;
                finish(st, result);
                return failed ? RI_VM_ERR_FAILED : 0;
            }
            finishPlanned(st, program, result);
            return 0;
        }
    }
    return callInFull(st, program, index, arguments, count, result);
}

RtStatus RiVMProgramFunctionIndex(RtVMProgram *program, const char *name, RtNat32 *index) {
    if (!program || !name || !program->functionNames) return 2;
    for (RtNat32 i = 0; i < program->functionCount; i++)
        if (program->functionNames[i] && std::strcmp(program->functionNames[i], name) == 0) {
            if (index) *index = i;
            return 0;
        }
    return 2;
}

RtStatus RiVMProgramCallByName(RtVMProgram *program, const char *name, const RtData *arguments, RtNat32 count,
                               RtData *result) {
    RtNat32 index = 0;
    if (RiVMProgramFunctionIndex(program, name, &index) != 0) return 2;
    return RiVMProgramCall(program, index, arguments, count, result);
}

RtStatus RiVMSetCellBudget(uint64_t cells) {
    State *st = state();
    if (!st) return RI_VM_ERR_FAILED;
    st->budgetLimit = cells ? cells : 0xFFFFFFFFu;
    return 0;
}

} // extern "C"
