// vm_ops.cpp - the opcode table and the cell handlers of the bytecode machine.
//
// Each of the 585 opcodes has one row: the operand kind the translator reads,
// the handler that runs its cell, and what the load-time proof needs to know
// (how control leaves the cell, how many slots it needs and how it changes
// the operand-stack depth). Handlers trust what the proof established (stack
// depths, jump targets, table indices) and check everything that depends on
// run-time values: every address, divisor and argument-area write.
#include <cmath>
#include <cstring>

#include "quarn/risysrandom.h"
#include "rivm/vmint.h"

namespace rivm {
namespace {

// ---- Slots ----------------------------------------------------------------------------

inline uint64_t &T(Frame *f) { return f->stack[f->sp - 1]; }
// S and U reach two and three slots below sp without looking at the depth. That holds because the
// table row of an opcode states how many slots it needs, and the load-time proof has accepted that
// depth before the cell runs.
inline uint64_t &S(Frame *f) { return f->stack[f->sp - 2]; }
inline uint64_t &U(Frame *f) { return f->stack[f->sp - 3]; }
// A slot is 64 bits wide, but word operations use the low half alone. Dropping the high half here
// means a slot that last held a double can still be read as a word, giving the low 32 bits of its
// pattern.
inline RtNat32 w(uint64_t s) { return (RtNat32)s; }
// The step through RtNat32 drops the high half before the sign is taken, so a slot holding
// 0x00000000FFFFFFFF reads as -1 and not as 4294967295.
inline RtInt32 si(uint64_t s) { return (RtInt32)(RtNat32)s; }
// The bytes are copied, not converted: a slot holds the bit pattern of a double. A cast of the
// integer would turn the pattern into a huge number, and reading through a double pointer would
// break the aliasing rules.
inline double dbl(uint64_t s) {
    double d;
    std::memcpy(&d, &s, 8);
    return d;
}
inline uint64_t fromD(double d) {
    uint64_t s;
    std::memcpy(&s, &d, 8);
    return s;
}
// Zero-extends, so a word result leaves the high half of its slot clear, also when the word stands
// for a negative number.
inline uint64_t fromW(RtNat32 v) { return v; }
// No limit is tested here. The depth each opcode adds is the delta in its table row, and it is the
// proof that keeps sp inside the frame's stack, so a handler that pushed more than its row says
// would write past it.
inline void push(Frame *f, uint64_t v) { f->stack[f->sp++] = v; }
inline const Cell &cell(Frame *f) { return f->cells[f->pc]; }
inline RtNat32 A(Frame *f) { return cell(f).op.w.a; }
inline RtNat32 B(Frame *f) { return cell(f).op.w.b; }
inline double D(Frame *f) { return cell(f).op.d; }
// Offsets count cells from the jumping cell itself, not from the one after it. The sum wraps
// modulo 2^32, which makes backward jumps work: at pc 10 an offset of 0xFFFFFFFD gives 7.
inline void jump(Frame *f, RtNat32 offset) { f->pc += offset; }

#define HANDLER(name) void name([[maybe_unused]] State *st, [[maybe_unused]] Frame *f)

// The tolerance grows with the operands, and the added 1.0 keeps it from vanishing near zero. With
// e = 0.00001, 0 and 0.000005 are equal (the bound is just over 0.00001), and so are 1000000 and
// 1000010 (a difference of 10 against about 20). A NaN makes the test false, so a NaN is near to
// nothing, itself included.
bool nearlyEqual(double s, double t, double e) { return std::fabs(s - t) < (std::fabs(s) + std::fabs(t) + 1.0) * e; }

// ---- Comparisons ------------------------------------------------------------------------

struct Eq { static bool of(uint64_t s, uint64_t t) { return w(s) == w(t); } };
struct Ne { static bool of(uint64_t s, uint64_t t) { return w(s) != w(t); } };
struct Near5 { static bool of(uint64_t s, uint64_t t) { return nearlyEqual(dbl(s), dbl(t), 0.00001); } };
struct Near6 { static bool of(uint64_t s, uint64_t t) { return nearlyEqual(dbl(s), dbl(t), 0.000001); } };
// The negation is taken of the finished test, so a NaN operand makes this true, in line with the
// way != treats NaN.
struct NotNear5 { static bool of(uint64_t s, uint64_t t) { return !nearlyEqual(dbl(s), dbl(t), 0.00001); } };
struct NotNear6 { static bool of(uint64_t s, uint64_t t) { return !nearlyEqual(dbl(s), dbl(t), 0.000001); } };
// The ending of the name picks how the same bits are read. With s = 0xFFFFFFFF and t = 0, GeS
// compares -1 with 0 and is false, while GeU compares 4294967295 with 0 and is true.
struct GeS { static bool of(uint64_t s, uint64_t t) { return si(s) >= si(t); } };
// With a NaN on either side the four double orderings are all false. GeD is therefore not the
// opposite of LtD, and one can't be swapped for the other with its jump reversed.
struct GeD { static bool of(uint64_t s, uint64_t t) { return dbl(s) >= dbl(t); } };
struct GeU { static bool of(uint64_t s, uint64_t t) { return w(s) >= w(t); } };
struct GtS { static bool of(uint64_t s, uint64_t t) { return si(s) > si(t); } };
struct GtD { static bool of(uint64_t s, uint64_t t) { return dbl(s) > dbl(t); } };
struct GtU { static bool of(uint64_t s, uint64_t t) { return w(s) > w(t); } };
struct LeS { static bool of(uint64_t s, uint64_t t) { return si(s) <= si(t); } };
struct LeD { static bool of(uint64_t s, uint64_t t) { return dbl(s) <= dbl(t); } };
struct LeU { static bool of(uint64_t s, uint64_t t) { return w(s) <= w(t); } };
struct LtS { static bool of(uint64_t s, uint64_t t) { return si(s) < si(t); } };
struct LtD { static bool of(uint64_t s, uint64_t t) { return dbl(s) < dbl(t); } };
struct LtU { static bool of(uint64_t s, uint64_t t) { return w(s) < w(t); } };

// ---- No operation and jumps -----------------------------------------------------------

HANDLER(nop) { f->pc++; }
HANDLER(jumpA) { jump(f, A(f)); }
HANDLER(jumpAbs) { f->pc = A(f); }
// The value is copied before sp goes down, because T is worked out from sp and would name the slot
// below afterwards. When the jump isn't taken the offset is 1, the next cell.
HANDLER(popJumpNonZero) {
    RtNat32 v = w(T(f));
    f->sp--;
    jump(f, v ? A(f) : 1);
}
HANDLER(popJumpZero) {
    RtNat32 v = w(T(f));
    f->sp--;
    jump(f, v ? 1 : A(f));
}
// A magnitude exactly equal to e counts as at least e. A NaN fails both comparisons, so neither
// form jumps on it.
template <int E, bool AtLeast> HANDLER(popJumpMagnitude) {
    const double e = E == 5 ? 0.00001 : 0.000001;
    double x = std::fabs(dbl(T(f)));
    f->sp--;
    bool take = AtLeast ? x >= e : x < e;
    jump(f, take ? A(f) : 1);
}
// Both operands stay on the stack whichever way control goes, which is why the table gives these
// opcodes a depth change of 0. The code at both ends of the jump finds them there.
template <class C> HANDLER(compareJump) { jump(f, C::of(S(f), T(f)) ? A(f) : 1); }
// The result is worked out before the pop, since S and T move with sp. After the pop T names the
// old S, so two operands become one truth value.
template <class C> HANDLER(cmpReplace) {
    RtNat32 r = C::of(S(f), T(f)) ? 1u : 0u;
    f->sp--;
    T(f) = fromW(r);
    f->pc++;
}
// Unlike cmpReplace, this keeps both operands and puts the truth value above them, so the stack
// grows by one slot.
template <class C> HANDLER(cmpPush) {
    RtNat32 r = C::of(S(f), T(f)) ? 1u : 0u;
    push(f, fromW(r));
    f->pc++;
}

// ---- Counter registers ------------------------------------------------------------------

HANDLER(setRegister) {
    // A names the register and B holds the value. The bytecode has one operand here, so
    // impliedOperands moves it to B and fills in A.
    f->r[A(f)] = (RtInt32)B(f);
    f->pc++;
}
HANDLER(registerFromT) {
    f->r[A(f)] = si(T(f));
    f->pc++;
}
HANDLER(pushRegister) {
    push(f, fromW((RtNat32)f->r[A(f)]));
    f->pc++;
}
// Falls through while the counter is still above zero and jumps by B once it isn't: a register of
// 3 gives 2 and 1, which go on, then 0, which jumps. The subtraction is unsigned so that INT32_MIN
// wraps instead of overflowing a signed value.
HANDLER(decrementJump) {
    RtInt32 &r = f->r[A(f)];
    r = (RtInt32)((RtNat32)r - 1u);
    jump(f, r > 0 ? 1 : B(f));
}
// Both halves of the operand are taken, A for the step and B for the offset, so the register
// number has to come from the template argument instead of from the cell.
template <int K> HANDLER(subtractJump) {
    RtInt32 &r = f->r[K];
    r = (RtInt32)((RtNat32)r - A(f));
    jump(f, r > 0 ? 1 : B(f));
}
// Counts up to a signed limit in A. Starting at 0 with a limit of 3, the values 1 and 2 fall
// through and 3 jumps by B.
template <int K> HANDLER(incrementJump) {
    RtInt32 &r = f->r[K];
    r = (RtInt32)((RtNat32)r + 1u);
    jump(f, r < (RtInt32)A(f) ? 1 : B(f));
}

HANDLER(tableSwitch) {
    const SwitchTable *t = cell(f).op.table;
    RtInt32 v = si(T(f));
    // words[0] is the default offset, and after it come pairs of a value and its offset. With a
    // count of 5 the loop looks at i = 1 and i = 3. Testing i + 1 keeps a last value without an
    // offset from being used. If a value occurs twice, the first pair wins.
    for (RtNat32 i = 1; i + 1 < t->count; i += 2)
        if (t->words[i] == v) {
            jump(f, (RtNat32)t->words[i + 1]);
            return;
        }
    // The offset counts from this cell, as in any relative jump, and the tested value is left on
    // the stack, matching the row's depth change of 0.
    jump(f, (RtNat32)t->words[0]);
}

// ---- Calls and stops --------------------------------------------------------------------

HANDLER(returnCall) { doReturn(st, f, A(f) != 0); }
HANDLER(halt) {
    // Clearing running is what makes the run loop leave. The frame stays current, with its pc just
    // past the halt.
    st->running = 0;
    f->pc++;
}
HANDLER(prepare) {
    if (!frameCreate(st, B(f), A(f))) return;
    f->pc++;
}
// The pc moves on before the frames are switched, so the caller carries on at the cell after the
// call when control comes back. The prepared frame is taken out of st first, so one prepared frame
// can't be entered by two calls.
HANDLER(call) {
    Frame *callee = st->prepared;
    f->pc++;
    st->prepared = nullptr;
    if (!callee) return fault(st);
    // There is nothing to run, so the frame's locals space is given back and the frame destroyed
    // here, and the caller stays current.
    if (!callee->cells) {
        // A function without code returns at once with nothing.
        st->localsTop = callee->localsBase;
        frameDestroy(st, callee);
        return;
    }
    st->current = callee;
}
HANDLER(localsGrow) {
    // The sum is made in 64 bits so that a huge A can't wrap past the limit. With a top of 100 and
    // A = 0xFFFFFFFF, 32 bits would give 99, while here 4294967395 is compared.
    uint64_t top = (uint64_t)f->localsTop + A(f);
    if (top > LOCALS_STACK_BYTES) return fault(st);
    f->localsTop = (RtNat32)top;
    // The state keeps a copy of the running frame's top. Both must move together, because the call
    // and return paths set st->localsTop back from a frame's base.
    st->localsTop = f->localsTop;
    f->pc++;
}
HANDLER(localsAddress) {
    // What goes on the stack is an address in the machine's own 32-bit space, not a host pointer.
    // A isn't compared with the size of the locals here: the load or store that uses the address
    // does its own check.
    push(f, fromW(LOCALS_BASE + f->localsBase + A(f)));
    f->pc++;
}
HANDLER(argumentAddress) {
    push(f, fromW(ARG_BASE + f->argBase + A(f)));
    f->pc++;
}

template <int W> HANDLER(argumentImmediate) {
    const Cell &c = cell(f);
    // The first W bytes of the operand are passed, which on a little-endian machine are its
    // low-order ones. When the bytes are refused the pc stays on this cell.
    if (!pushArgumentBytes(st, st->prepared, &c.op, W)) return;
    f->pc++;
}
template <int W> HANDLER(argumentFromT) {
    uint64_t v = T(f);
    // The value is popped before the push of the argument is tried, so after a refusal the stack
    // is already one slot shorter.
    f->sp--;
    if (!pushArgumentBytes(st, st->prepared, &v, W)) return;
    f->pc++;
}
// Copies a block of A bytes from the address on top. That address stays on the stack, whereas
// argumentCopyT takes the size from the top, pops the size alone and also leaves the address.
HANDLER(argumentCopyA) {
    RtNat32 n = A(f);
    const RtNat8 *from = hostOf(st, w(T(f)), n, false);
    if (!from || !pushArgumentBytes(st, st->prepared, from, n)) return fault(st);
    f->pc++;
}
HANDLER(argumentCopyT) {
    RtNat32 n = w(T(f));
    const RtNat8 *from = hostOf(st, w(S(f)), n, false);
    if (!from || !pushArgumentBytes(st, st->prepared, from, n)) return fault(st);
    f->sp--;
    f->pc++;
}

// ---- Native calls -------------------------------------------------------------------------

HANDLER(nativeReset) {
    st->nativeCount = 0;
    f->pc++;
}
// Records fill from natives[0] upwards until nativeReset sets the count back to 0. The limit is
// tested before the count moves, so the record one past the end is never written. All 8 bytes of
// the value go into the union whatever the type.
bool nativeArgument(State *st, RtType type, uint64_t value) {
    if (st->nativeCount >= NATIVE_RECORDS) {
        fault(st);
        return false;
    }
    RtData &r = st->natives[st->nativeCount++];
    r.type = type;
    r.reserved = 0;
    std::memcpy(&r.u, &value, 8);
    return true;
}
// Clears what lies above the W bytes, so that a record holds no leftovers from a slot or an
// operand. For W = 2, -1 becomes 0x000000000000FFFF. Narrowing a second time changes nothing,
// which nativeRun relies on.
template <RtType Type, int W> uint64_t narrow(uint64_t v) {
    if constexpr (W == 1) return (RtNat8)v;
    else if constexpr (W == 2) return (RtNat16)v;
    else if constexpr (W == 4) return (RtNat32)v;
    else return v;
}
template <RtType Type, int W> HANDLER(nativeImmediate) {
    uint64_t v;
    std::memcpy(&v, &cell(f).op, 8);
    if (!nativeArgument(st, Type, narrow<Type, W>(v))) return;
    f->pc++;
}
template <RtType Type, int W> HANDLER(nativeFromT) {
    uint64_t v = T(f);
    f->sp--;
    if (!nativeArgument(st, Type, narrow<Type, W>(v))) return;
    f->pc++;
}
HANDLER(nativeRecordAddress) {
    push(f, fromW(NATIVE_BASE + A(f) * (RtNat32)sizeof(RtData)));
    f->pc++;
}
// The pc isn't moved here: doNative does that, as nativeRun's test of the pc after its own call to
// it shows.
HANDLER(nativeCall) { doNative(st, f, A(f)); }

// ---- Program data ----------------------------------------------------------------------

HANDLER(dataAddress) {
    const Region *r = nullptr;
    // An index past the table, or a block of size 0, pushes address 0 instead of stopping the
    // call.
    RtNat32 index = A(f);
    // Data blocks stand first among the call's regions, in table order.
    if (index < st->program->blockCount && st->program->blocks[index].size) r = &st->regions[index];
    push(f, fromW(r ? r->base : 0));
    f->pc++;
}
HANDLER(shadingGlobalAddress) {
    push(f, fromW(st->shaderGlobals ? SG_BASE + shadingGlobalOffset(A(f)) : 0));
    f->pc++;
}
HANDLER(vertexValue) {
    push(f, fromW(wordOf(st, st->vertex)));
    f->pc++;
}
// The shader globals and the vertex have no number among the program's globals, so their records
// sit right after them. With 5 globals they are records 5 and 6. Other indices pass through
// unchecked, as the proof has already looked at them.
RtNat32 shadowIndex(State *st, RtNat32 index) {
    if (index == RI_VM_GLOBAL_SHADER_GLOBALS) return st->program->globalCount;
    if (index == RI_VM_GLOBAL_VERTEX) return st->program->globalCount + 1;
    return index;
}
HANDLER(globalRecord) {
    RtNat32 j = shadowIndex(st, A(f));
    push(f, fromW(st->shadowBase + j * (RtNat32)sizeof(RtData)));
    f->pc++;
}
HANDLER(globalValue) {
    RtNat32 j = shadowIndex(st, A(f));
    const RtData &g = st->shadow[j];
    RtNat32 base;
    // For an array, the low 32 bits of the data pointer are the machine address of the elements,
    // not a host pointer to follow. An array with no elements gives 0.
    if (isArrayType(g.type)) base = g.u.arr.count ? (RtNat32)(uintptr_t)g.u.arr.data : 0;
    else base = st->shadowBase + j * (RtNat32)sizeof(RtData) + 8;
    // B is added only to a real base. Adding it to 0 as well would turn a missing array into a
    // small address that no longer looks empty.
    push(f, fromW(base ? base + B(f) : 0));
    f->pc++;
}

// ---- Stack and constants ------------------------------------------------------------------

HANDLER(dup) {
    push(f, T(f));
    f->pc++;
}
HANDLER(swap) {
    uint64_t t = T(f);
    T(f) = S(f);
    S(f) = t;
    f->pc++;
}
HANDLER(drop) {
    f->sp--;
    f->pc++;
}
HANDLER(removeA) {
    // The number of slots removed is known only from the operand, so the table row can't state it.
    // The row says 0 and carries the role R_REMOVE instead.
    f->sp -= A(f);
    f->pc++;
}
HANDLER(pushA) {
    push(f, fromW(A(f)));
    f->pc++;
}
HANDLER(pushZero) {
    push(f, 0);
    f->pc++;
}
HANDLER(zeroT) {
    // Clears the full 64 bits, so the slot reads as 0 both as a word and as a double.
    T(f) = 0;
    f->pc++;
}
HANDLER(pushD) {
    push(f, fromD(D(f)));
    f->pc++;
}

// Host bytes of a load or store: the two stacks, where most go, and the
// call's region used last are found without the search of the address map
// (same answer as hostOf: both stacks are wholly writable, and regions do not
// overlap).
inline RtNat8 *hostAt(State *st, RtNat32 a, RtNat32 len, bool write) {
    // The subtraction is unsigned, so an address below the base wraps to a huge offset and fails
    // the same test that catches one past the end. The length is compared with the room left
    // instead of adding it to off, since that sum could wrap: 4 bytes from the end, a length of 8
    // fails because 8 is more than 4.
    RtNat32 off = a - ARG_BASE;
    if (off < ARG_STACK_BYTES && len <= ARG_STACK_BYTES - off) return st->argStack + off;
    off = a - LOCALS_BASE;
    if (off < LOCALS_STACK_BYTES && len <= LOCALS_STACK_BYTES - off) return st->localsStack + off;
    // The call's region used last (the hint is a position, checked here as
    // hostOf checks any region).
    const Region *r = st->regions.data() + st->regionHint;
    // The hint may lie at or past the end of the regions, for instance when there are none, so it
    // is tested before r is read.
    if (r < st->regions.data() + st->regions.size()) {
        off = a - r->base;
        // Reading needs the range inside the region, and writing also needs it inside writeFrom to
        // writeTo. The sum off + len can't wrap here, because the test before it has shown that it
        // is at most r->size.
        if (off < r->size && len <= r->size - off && (!write || (off >= r->writeFrom && off + len <= r->writeTo)))
            return r->host + off;
    }
    // A miss above isn't yet a refusal. This search has the last word, and a null from it is what
    // callers treat as one.
    return hostOf(st, a, len, write);
}

// ---- Loads --------------------------------------------------------------------------------

enum LoadKind { L_I8, L_U8, L_I16, L_U16, L_W32, L_Q64 };
template <LoadKind K> constexpr RtNat32 widthOf() {
    return K == L_I8 || K == L_U8 ? 1 : K == L_I16 || K == L_U16 ? 2 : K == L_W32 ? 4 : 8;
}
// Reads the value at the address into *out; false (and the call stops) when
// the address is not readable.
template <LoadKind K> bool load(State *st, RtNat32 address, uint64_t *out) {
    const RtNat8 *p = hostAt(st, address, widthOf<K>(), false);
    if (!p) {
        fault(st);
        return false;
    }
    // Signed loads extend to 32 bits and no further: a byte 0xFF becomes 0x00000000FFFFFFFF. The
    // high half of the slot is clear, as for any other word.
    if constexpr (K == L_I8) *out = (RtNat32)(RtInt32)(int8_t)p[0];
    else if constexpr (K == L_U8) *out = p[0];
    else if constexpr (K == L_I16) {
        int16_t v;
        std::memcpy(&v, p, 2);
        *out = (RtNat32)(RtInt32)v;
    } else if constexpr (K == L_U16) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        *out = v;
    } else if constexpr (K == L_W32) {
        RtNat32 v;
        std::memcpy(&v, p, 4);
        *out = v;
    } else {
        std::memcpy(out, p, 8);
    }
    return true;
}
template <LoadKind K> HANDLER(loadAtT) {
    // The address is passed by value before the slot is written, so the same slot can take the
    // result. When the load is refused the slot keeps the address and the pc stays here.
    if (!load<K>(st, w(T(f)), &T(f))) return;
    f->pc++;
}
template <LoadKind K> HANDLER(loadIndexed) {
    // A counts elements, not bytes. The arithmetic wraps at 32 bits, so negative indices work: for
    // a 4-byte load, an A of 0xFFFFFFFF adds 0xFFFFFFFC, which is 4 bytes back.
    if (!load<K>(st, w(T(f)) + widthOf<K>() * A(f), &T(f))) return;
    f->pc++;
}
template <LoadKind K> HANDLER(loadStride) {
    // Elements are A units wide and T picks one. For 4-byte values with A = 3 and T = 2, the
    // address is 4 * 3 * 2 = 24 bytes past the base in S. The base stays, and the result replaces
    // the index.
    if (!load<K>(st, w(S(f)) + widthOf<K>() * A(f) * w(T(f)), &T(f))) return;
    f->pc++;
}
template <LoadKind K> HANDLER(loadRow) {
    // Finds an element of a table with rows of A elements, where U is the base, S the row and T
    // the column. For 8-byte values with A = 4, row 2 and column 1, that is 8 * (4 * 2 + 1) = 72
    // bytes on. Base and row stay on the stack.
    if (!load<K>(st, w(U(f)) + widthOf<K>() * (A(f) * w(S(f)) + w(T(f))), &T(f))) return;
    f->pc++;
}

// ---- Stores --------------------------------------------------------------------------------

template <int W> bool store(State *st, RtNat32 address, uint64_t value) {
    RtNat8 *p = hostAt(st, address, W, true);
    if (!p) {
        fault(st);
        return false;
    }
    // Copies the first W bytes of the 64-bit value, which are the low-order ones on a
    // little-endian machine. Nothing is written unless all W bytes were allowed.
    std::memcpy(p, &value, W);
    return true;
}
// Gives the value that stays on the stack after a store as a signed load would read it back:
// storing 0x1FF as one byte leaves 0xFFFFFFFF, not 0x1FF.
template <int W> uint64_t stored(uint64_t v) {
    if constexpr (W == 1) return (RtNat32)(RtInt32)(int8_t)v;
    else if constexpr (W == 2) return (RtNat32)(RtInt32)(int16_t)v;
    else if constexpr (W == 4) return (RtNat32)v;
    else return v;
}
// The address lies under the value. After the pop T names the slot that held the address, and the
// value takes its place, so the store can be part of a longer expression.
template <int W> HANDLER(storeTReplace) {
    uint64_t v = T(f);
    if (!store<W>(st, w(S(f)), v)) return;
    f->sp--;
    T(f) = stored<W>(v);
    f->pc++;
}
// Here the address is on top and the value below it. Popping the address leaves the value as it
// was, without the narrowing that storeTReplace applies.
template <int W> HANDLER(storeSAtT) {
    if (!store<W>(st, w(T(f)), S(f))) return;
    f->sp--;
    f->pc++;
}
// Drops the value and leaves the address moved on by W, ready for the next element. After the pop
// both uses of T name the slot with the address.
template <int W> HANDLER(storeTAdvance) {
    if (!store<W>(st, w(S(f)), T(f))) return;
    f->sp--;
    T(f) = fromW(w(T(f)) + W);
    f->pc++;
}
template <int W> HANDLER(storeTPop2) {
    if (!store<W>(st, w(S(f)), T(f))) return;
    f->sp -= 2;
    f->pc++;
}
template <int W> uint64_t immediate(Frame *f) {
    uint64_t v;
    // The whole operand is read whatever W is, and store then copies the first W bytes of it.
    std::memcpy(&v, &cell(f).op, 8);
    return v;
}
template <int W> HANDLER(storeImmediate) {
    if (!store<W>(st, w(T(f)), immediate<W>(f))) return;
    f->pc++;
}
template <int W> HANDLER(storeImmediateAdvance) {
    // The slot and its address are taken before the store, which may write
    // anywhere the compiler knows of.
    uint64_t &t = T(f);
    const RtNat32 address = w(t);
    if (!store<W>(st, address, immediate<W>(f))) return;
    t = fromW(address + W);
    f->pc++;
}
template <int W> HANDLER(storeImmediatePop) {
    if (!store<W>(st, w(T(f)), immediate<W>(f))) return;
    f->sp--;
    f->pc++;
}
// Moves the three doubles of a vector. Both ranges are checked before a byte moves, so a refusal
// leaves the target as it was, and memmove allows them to overlap. The source address is popped
// and the target's stays.
HANDLER(copyVector) {
    const RtNat8 *from = hostOf(st, w(T(f)), 24, false);
    RtNat8 *to = hostOf(st, w(S(f)), 24, true);
    if (!from || !to) return fault(st);
    std::memmove(to, from, 24);
    f->sp--;
    f->pc++;
}

// ---- Integer arithmetic ------------------------------------------------------------------------

#define BINARY32(name, expr)                                                                                    \
    HANDLER(name) {                                                                                            \
        RtNat32 s = w(S(f)), t = w(T(f));                                                                      \
        (void)s, (void)t;                                                                                      \
        f->sp--;                                                                                               \
        T(f) = fromW(expr);                                                                                    \
        f->pc++;                                                                                               \
    }
#define UNARY32(name, expr)                                                                                     \
    HANDLER(name) {                                                                                            \
        RtNat32 t = w(T(f)), a = A(f);                                                                         \
        (void)a;                                                                                               \
        T(f) = fromW(expr);                                                                                    \
        f->pc++;                                                                                               \
    }
// This group works on unsigned words, so results wrap modulo 2^32 and the signed opcodes can share
// the handlers. Shift counts are masked to 0 to 31, because a shift by 32 or more is undefined in
// C++: a count of 33 shifts by 1. Only the two sar handlers go through a signed value, to bring
// the sign in from the left.
BINARY32(add2, s + t)
BINARY32(sub2, s - t)
BINARY32(mul2, s * t)
BINARY32(and2, s & t)
BINARY32(or2, s | t)
BINARY32(xor2, s ^ t)
BINARY32(shl2, s << (t & 31))
BINARY32(sar2, (RtNat32)((RtInt32)s >> (t & 31)))
BINARY32(shr2, s >> (t & 31))
BINARY32(addScaled4, s + 4 * t)
BINARY32(addScaled8, s + 8 * t)
UNARY32(addA, t + a)
UNARY32(subA, t - a)
UNARY32(mulA, t * a)
UNARY32(andA, t & a)
UNARY32(orA, t | a)
UNARY32(xorA, t ^ a)
UNARY32(shlA, t << (a & 31))
UNARY32(sarA, (RtNat32)((RtInt32)t >> (a & 31)))
UNARY32(shrA, t >> (a & 31))
UNARY32(negate, 0u - t)
UNARY32(bitNot, ~t)
UNARY32(logicalNot, t == 0 ? 1u : 0u)
UNARY32(addA4, t + 4 * a)
UNARY32(addA8, t + 8 * a)
HANDLER(mulAddA) {
    // Adds a scaled index to a base: with S = 100, T = 3 and A = 8 the result is 124.
    RtNat32 s = w(S(f)), t = w(T(f));
    f->sp--;
    T(f) = fromW(s + A(f) * t);
    f->pc++;
}

// INT32_MIN / -1 doesn't fit in 32 bits, is undefined in C++ and traps on common processors, so it
// is answered first with the wrapped result, INT32_MIN. The caller must have ruled out a zero
// divisor.
RtNat32 divSigned(RtNat32 s, RtNat32 t) {
    if ((RtInt32)s == INT32_MIN && (RtInt32)t == -1) return s;
    return (RtNat32)((RtInt32)s / (RtInt32)t);
}
RtNat32 remSigned(RtNat32 s, RtNat32 t) {
    // The remainder by -1 is 0 for any dividend, and answering it here avoids the undefined
    // INT32_MIN % -1. Otherwise the result has the sign of the dividend: -7 by 3 gives -1.
    if ((RtInt32)t == -1) return 0;
    return (RtNat32)((RtInt32)s % (RtInt32)t);
}
template <bool Signed, bool Remainder> HANDLER(divide2) {
    RtNat32 s = w(S(f)), t = w(T(f));
    // The divisor is tested before the pop, so the stack still holds both operands when the call
    // stops.
    if (!t) return fault(st);
    f->sp--;
    RtNat32 r = Signed ? (Remainder ? remSigned(s, t) : divSigned(s, t)) : (Remainder ? s % t : s / t);
    T(f) = fromW(r);
    f->pc++;
}
template <bool Signed, bool Remainder> HANDLER(divideA) {
    RtNat32 t = w(T(f)), a = A(f);
    // The divisor comes from the bytecode and not from the stack, yet it can still be zero there,
    // so it is tested in the same way.
    if (!a) return fault(st);
    RtNat32 r = Signed ? (Remainder ? remSigned(t, a) : divSigned(t, a)) : (Remainder ? t % a : t / a);
    T(f) = fromW(r);
    f->pc++;
}

// ---- Double arithmetic ----------------------------------------------------------------------

#define BINARYD(name, expr)                                                                                     \
    HANDLER(name) {                                                                                            \
        double s = dbl(S(f)), t = dbl(T(f));                                                                   \
        f->sp--;                                                                                               \
        T(f) = fromD(expr);                                                                                    \
        f->pc++;                                                                                               \
    }
// The name t is marked as possibly unused because the two integer conversions defined through this
// macro read the slot themselves.
#define UNARYD(name, expr)                                                                                      \
    HANDLER(name) {                                                                                            \
        [[maybe_unused]] double t = dbl(T(f));                                                                 \
        T(f) = fromD(expr);                                                                                    \
        f->pc++;                                                                                               \
    }
#define UNARYDD(name, expr)                                                                                     \
    HANDLER(name) {                                                                                            \
        double t = dbl(T(f)), d = D(f);                                                                        \
        T(f) = fromD(expr);                                                                                    \
        f->pc++;                                                                                               \
    }
// No operand of this group stops the call, in contrast to the integer divisions. Results follow
// IEEE arithmetic: 1.0 / 0.0 gives infinity, and the logarithm of a negative number gives NaN.
BINARYD(dAdd2, s + t)
BINARYD(dSub2, s - t)
BINARYD(dMul2, s * t)
BINARYD(dDiv2, s / t)
BINARYD(dMod2, std::fmod(s, t))
BINARYD(dPow, std::pow(s, t))
BINARYD(dAtan2, std::atan2(s, t))
UNARYDD(dAddD, t + d)
UNARYDD(dSubD, t - d)
UNARYDD(dMulD, t * d)
UNARYDD(dDivD, t / d)
UNARYDD(dModD, std::fmod(t, d))
UNARYD(dNeg, -t)
UNARYD(dSin, std::sin(t))
UNARYD(dCos, std::cos(t))
UNARYD(dTan, std::tan(t))
UNARYD(dExp, std::exp(t))
UNARYD(dFloor, std::floor(t))
UNARYD(dCeil, std::ceil(t))
UNARYD(dRound, std::round(t))
UNARYD(dAbs, std::fabs(t))
UNARYD(dAsin, std::asin(t))
UNARYD(dAcos, std::acos(t))
UNARYD(dAtan, std::atan(t))
UNARYD(dSinh, std::sinh(t))
UNARYD(dCosh, std::cosh(t))
UNARYD(dTanh, std::tanh(t))
UNARYD(dLog, std::log(t))
UNARYD(dLog10, std::log10(t))
HANDLER(dIsZero) {
    // Compares as doubles, so -0.0 counts as zero although its bits aren't all clear, and NaN
    // doesn't. The result is a word, not a double.
    T(f) = fromW(dbl(T(f)) == 0.0 ? 1u : 0u);
    f->pc++;
}
HANDLER(randomRemainder) {
    RtNat32 t = w(T(f));
    // A zero divisor is refused before a random number is drawn. The division goes through
    // remSigned, so a divisor of 0xFFFFFFFF, which is -1 there, gives 0 instead of overflowing.
    if (!t) return fault(st);
    T(f) = fromW(remSigned((RtNat32)RiRandomInt32(), t));
    f->pc++;
}

// ---- Conversions -----------------------------------------------------------------------------

// Doubles outside the 32-bit range (and NaN) give 0x80000000, as the
// processor's own conversion does.
RtNat32 toInt32(double x) {
    // The test is written as the negation of "in range" so that NaN, which fails both comparisons,
    // lands with the values out of range. The upper bound is strict because 2147483648 itself
    // doesn't fit: 2147483647.5 passes and is cut to 2147483647.
    if (!(x >= -2147483648.0 && x < 2147483648.0)) return 0x80000000u;
    return (RtNat32)(RtInt32)x;
}
// The macro's expression is evaluated before the slot is overwritten, so it may read T itself. A
// slot of 0xFFFFFFFF gives -1.0 here and 4294967295.0 in the unsigned form.
UNARYD(signedToDouble, (double)si(T(f)))
UNARYD(unsignedToDouble, (double)w(T(f)))
#define TOINT(name, expr)                                                                                       \
    HANDLER(name) {                                                                                            \
        double t = dbl(T(f));                                                                                  \
        T(f) = fromW(toInt32(expr));                                                                           \
        f->pc++;                                                                                               \
    }
TOINT(floorToInt, std::floor(t))
TOINT(ceilToInt, std::ceil(t))
TOINT(truncToInt, std::trunc(t))
TOINT(roundToInt, std::round(t))
TOINT(halfUpToInt, std::trunc(t) + (t - std::trunc(t) >= 0.5 ? 1.0 : 0.0))

// ---- Memory blocks -------------------------------------------------------------------------------

HANDLER(allocateA) {
    RtNat32 a = heapAllocate(st, A(f));
    // Address 0 stands for a block that couldn't be had. The call stops at this cell, so the
    // bytecode never receives a zero address from here.
    if (!a) return fault(st);
    push(f, fromW(a));
    f->pc++;
}
HANDLER(allocateT) {
    RtNat32 a = heapAllocate(st, w(T(f)));
    if (!a) return fault(st);
    T(f) = fromW(a);
    f->pc++;
}
HANDLER(freeT) {
    if (!heapFree(st, w(T(f)))) return fault(st);
    f->sp--;
    f->pc++;
}
bool fill(State *st, RtNat32 address, RtNat32 byte, RtNat32 count) {
    // A count of 0 succeeds before the address is looked at, so filling nothing is allowed through
    // any address, 0 included.
    if (!count) return true;
    RtNat8 *p = hostOf(st, address, count, true);
    if (!p) return false;
    std::memset(p, (int)(byte & 0xFF), count);
    return true;
}
bool copy(State *st, RtNat32 to, RtNat32 from, RtNat32 count) {
    if (!count) return true;
    // Both ranges are looked up before anything is written, so a refused copy changes nothing. The
    // ranges may overlap, as memmove handles that.
    const RtNat8 *src = hostOf(st, from, count, false);
    RtNat8 *dst = hostOf(st, to, count, true);
    if (!src || !dst) return false;
    std::memmove(dst, src, count);
    return true;
}
// Takes the target from U, the byte from S and the count from T, and leaves the three on the
// stack. The fill and copy handlers don't pop their operands, except copyAPop, which drops the
// source address.
HANDLER(fillU) {
    if (!fill(st, w(U(f)), w(S(f)), w(T(f)))) return fault(st);
    f->pc++;
}
HANDLER(fillS) {
    if (!fill(st, w(S(f)), A(f), w(T(f)))) return fault(st);
    f->pc++;
}
HANDLER(fillT) {
    if (!fill(st, w(T(f)), A(f), B(f))) return fault(st);
    f->pc++;
}
HANDLER(copyAPop) {
    if (!copy(st, w(S(f)), w(T(f)), A(f))) return fault(st);
    f->sp--;
    f->pc++;
}
HANDLER(copyA) {
    if (!copy(st, w(S(f)), w(T(f)), A(f))) return fault(st);
    f->pc++;
}
HANDLER(copyT) {
    if (!copy(st, w(U(f)), w(S(f)), w(T(f)))) return fault(st);
    f->pc++;
}

// ---- Vectors --------------------------------------------------------------------------------------

bool vectorAt(State *st, RtNat32 address, double v[3]) {
    const RtNat8 *p = hostOf(st, address, 24, false);
    if (!p) return false;
    std::memcpy(v, p, 24);
    return true;
}
// The vector goes through a local array because the host bytes carry no promise of being aligned
// for a double. The range must be writable, and the same check serves the read.
bool scale(State *st, RtNat32 address, double k) {
    RtNat8 *p = hostOf(st, address, 24, true);
    if (!p) return false;
    double v[3];
    std::memcpy(v, p, 24);
    for (double &x : v) x *= k;
    std::memcpy(p, v, 24);
    return true;
}
enum FactorKind { FK_SIGNED, FK_UNSIGNED, FK_DOUBLE };
template <FactorKind K> double factor(uint64_t slot) {
    if constexpr (K == FK_SIGNED) return (double)si(slot);
    else if constexpr (K == FK_UNSIGNED) return (double)w(slot);
    else return dbl(slot);
}
// Both vectors are copied out before the first is written, so S and T may name the same vector or
// overlapping ones: subtracting a vector from itself gives three zeros. T's address is popped and
// the result's stays.
template <bool Subtract> HANDLER(vectorAddSub) {
    double t[3];
    if (!vectorAt(st, w(T(f)), t)) return fault(st);
    RtNat8 *p = hostOf(st, w(S(f)), 24, true);
    if (!p) return fault(st);
    double s[3];
    std::memcpy(s, p, 24);
    for (int i = 0; i < 3; i++) s[i] = Subtract ? s[i] - t[i] : s[i] + t[i];
    std::memcpy(p, s, 24);
    f->sp--;
    f->pc++;
}
// Pops is 1 to leave the vector's address on the stack and 2 to drop it too. It must match the
// depth change in the opcode's table row.
template <FactorKind K, int Pops> HANDLER(scaleSByT) {
    if (!scale(st, w(S(f)), factor<K>(T(f)))) return fault(st);
    f->sp -= Pops;
    f->pc++;
}
// The order is the reverse of scaleSByT: the vector's address is on top and the factor below it.
// Popping just the top would leave the factor and not the address, so both go.
template <FactorKind K> HANDLER(scaleTByS) {
    if (!scale(st, w(T(f)), factor<K>(S(f)))) return fault(st);
    f->sp -= 2;
    f->pc++;
}
template <FactorKind K, int Pops> HANDLER(scaleTByA) {
    // The factor comes from the operand, and K says which part of the operand holds it: a word in
    // A, read as signed or unsigned, or the double that fills it.
    double k = K == FK_SIGNED ? (double)(RtInt32)A(f) : K == FK_UNSIGNED ? (double)A(f) : D(f);
    if (!scale(st, w(T(f)), k)) return fault(st);
    f->sp -= Pops;
    f->pc++;
}

// ---- Fused cells ----------------------------------------------------------------------------
//
// A cell that begins a common sequence of two to four cells runs them all in
// one dispatch: the fused handler is the first handler, then each next one
// while control falls through to its cell and the call goes on, all inlined,
// so operands and the stack top stay in registers between them. Only the
// first cell's handler changes: the others keep their own for control that
// jumps to them, and every check each handler makes is made.
// The load-time proof runs on the cells as translated, before any fusing.

template <Handler H> inline bool step(State *st, Frame *f, RtNat32 expect) {
    // A handler that refuses leaves the pc on its own cell, and one that jumps sets it elsewhere.
    // In both cases the pc isn't the expected one and the sequence ends.
    if (f->pc != expect || !st->running) return false;
    H(st, f);
    return true;
}
// The steps are joined with &&, so the first that returns false skips the rest. The frame is read
// before each step, so a handler after which it may be gone, such as returnCall, can only stand
// last.
template <Handler H1, Handler... Hs> __attribute__((flatten)) HANDLER(fused) {
    const RtNat32 start = f->pc;
    H1(st, f);
    RtNat32 k = 0;
    (void)(step<Hs>(st, f, start + ++k) && ...);
}

// Three 8-byte constants stored through the address on top, the first two
// moving it on (a colour or vector written component by component), and,
// when RETURN, the return after them. When the 24 bytes are writable as one
// range, one region holds them, so each store's own check would pass: the
// three are made after the one check. Otherwise the cells run one by one as
// any fused sequence does, each checked, stopping at the first store refused.
template <bool RETURN> HANDLER(storeTriple) {
    const Cell *c = &cell(f);
    uint64_t &t = T(f);
    const RtNat32 address = w(t);
    RtNat8 *p = hostAt(st, address, 24, true);
    if (!p) {
        if constexpr (RETURN)
            fused<storeImmediateAdvance<8>, storeImmediateAdvance<8>, storeImmediate<8>, returnCall>(st, f);
        else
            fused<storeImmediateAdvance<8>, storeImmediateAdvance<8>, storeImmediate<8>>(st, f);
        return;
    }
    // c[1] and c[2] are the two cells after this one. They exist and hold 8-byte constants,
    // because fuseCells sets this handler only where the whole sequence has matched.
    std::memcpy(p, &c[0].op, 8);
    std::memcpy(p + 8, &c[1].op, 8);
    std::memcpy(p + 16, &c[2].op, 8);
    // Moves on by 16 and not 24: the third store of the sequence leaves the address where it is.
    // An address of 100 goes to 108, then 116, and stays there.
    t = fromW(address + 16);
    f->pc += 3;
    // The pc has already been moved to the fourth cell, which is needed because returnCall reads
    // its operand through the pc.
    if constexpr (RETURN) returnCall(st, f);
}

// A native call with immediate arguments, run from its opcode-476 cell: the
// reset, the k argument cells that follow (A holds k), the call, and, when B
// is set, the drop of its result that follows it. The argument cells' values
// are stored narrowed when the run is made (their own handlers narrow them
// the same way again), so each record is a type and the cell's 8 bytes. The
// call goes through the same path as opcode 475's.
constexpr RtType IMMEDIATE_TYPES[8] = {RI_TYPE_NAT8,  RI_TYPE_INT16, RI_TYPE_INT32, RI_TYPE_NAT8,
                                       RI_TYPE_NAT16, RI_TYPE_NAT32, RI_TYPE_FLOAT, RI_TYPE_DOUBLE}; // 477 to 484
// The range must agree with IMMEDIATE_TYPES, which is indexed by the opcode less 477, and with the
// cases of immediateValue.
bool immediateNative(RtNat32 opcode) { return opcode >= 477 && opcode <= 484; }
uint64_t immediateValue(const Cell &c) {
    uint64_t v;
    std::memcpy(&v, &c.op, 8);
    // The widths are those of the nativeImmediate rows in the table. Opcodes 483 and 484 carry
    // doubles and fall to the default, which keeps the 8 bytes whole.
    switch (c.opcode) {
    case 477: case 480: return (RtNat8)v;
    case 478: case 481: return (RtNat16)v;
    case 479: case 482: return (RtNat32)v;
    default: return v;
    }
}
HANDLER(nativeRun) {
    const Cell *c = &cell(f);
    const RtNat32 k = c->op.w.a, start = f->pc;
    // Writes the records straight from the first one, without the limit test of nativeArgument.
    // That holds because fuseCells makes no run of more than NATIVE_RECORDS arguments.
    RtData *r = st->natives;
    for (RtNat32 i = 1; i <= k; i++, r++) {
        r->type = IMMEDIATE_TYPES[c[i].opcode - 477];
        r->reserved = 0;
        std::memcpy(&r->u, &c[i].op, 8);
    }
    st->nativeCount = k;
    // Puts the pc on the call's own cell, as if the cells before it had run one by one. With start
    // = 10 and k = 2 the arguments are cells 11 and 12, the call is 13 and the drop is 14.
    f->pc = start + k + 1;
    const RtNat32 index = c[k + 1].op.w.a;
    const bool dropAfter = c->op.w.b != 0, gives = st->program->externalValue[index] != 0;
    // A value the drop would take off again is not pushed.
    doNative(st, f, index, dropAfter && gives);
    // When the function gives no value, the drop takes off the slot that was on top before the
    // call, so it still has to be carried out here. That is right only if the native call went
    // through and control stands on the drop cell, start + k + 2.
    if (dropAfter && !gives && f->pc == start + k + 2 && st->running) {
        f->sp--;
        f->pc++;
    }
}

// One sequence to look for and the handler that replaces that of its first cell. Entries of cells
// from count on are null and aren't compared.
struct Fusion {
    Handler cells[4];
    RtNat32 count;
    Handler fused;
};
#define FUSE(h1, h2) Fusion{{h1, h2}, 2, fused<h1, h2>}
#define FUSE3(h1, h2, h3) Fusion{{h1, h2, h3}, 3, fused<h1, h2, h3>}
#define FUSE4(h1, h2, h3, h4) Fusion{{h1, h2, h3, h4}, 4, fused<h1, h2, h3, h4>}
// Row order matters little, because fuseCells takes the longest match; among equal lengths the
// first row wins. The two storeTriple rows are spelled out because their handler isn't the plain
// fused one.
const Fusion FUSIONS[] = {
    // Longer sequences: a parameter read and scaled, a fractional part
    // (x - floor(x)), a colour constant stored (and the return after it).
    FUSE3(argumentAddress, loadAtT<L_Q64>, dMulD),
    FUSE3(dup, dFloor, dSub2),
    Fusion{{storeImmediateAdvance<8>, storeImmediateAdvance<8>, storeImmediate<8>, returnCall}, 4, storeTriple<true>},
    Fusion{{storeImmediateAdvance<8>, storeImmediateAdvance<8>, storeImmediate<8>}, 3, storeTriple<false>},
    // An argument's or local's value: its address, then the load.
    FUSE(argumentAddress, loadAtT<L_W32>),
    FUSE(argumentAddress, loadAtT<L_Q64>),
    FUSE(localsAddress, loadAtT<L_W32>),
    FUSE(localsAddress, loadAtT<L_Q64>),
    // Arithmetic on a constant, and a constant tested against.
    FUSE(dAddD, dMulD),
    FUSE(dMulD, dAddD),
    FUSE(dMulD, dup),
    FUSE(dup, dFloor),
    FUSE(dFloor, dSub2),
    FUSE(pushD, compareJump<LtD>),
    FUSE(pushD, compareJump<LeD>),
    FUSE(pushD, compareJump<GtD>),
    FUSE(pushD, compareJump<GeD>),
    FUSE(drop, drop),
    // A counted loop's test and its jump back.
    FUSE(decrementJump, jumpA),
    // Colours and vectors stored component by component, then the return.
    FUSE(storeImmediateAdvance<8>, storeImmediateAdvance<8>),
    FUSE(storeImmediateAdvance<8>, storeImmediate<8>),
    FUSE(storeImmediate<8>, returnCall),
    // Native calls: the reset, immediate arguments, the call, its result
    // dropped.
    FUSE(nativeReset, (nativeImmediate<RI_TYPE_NAT32, 4>)),
    FUSE((nativeImmediate<RI_TYPE_NAT32, 4>), (nativeImmediate<RI_TYPE_NAT32, 4>)),
    FUSE((nativeImmediate<RI_TYPE_NAT32, 4>), nativeCall),
    FUSE(nativeCall, drop),
};
#undef FUSE
#undef FUSE3
#undef FUSE4

// ---- The run loop ---------------------------------------------------------------------------
//
// The common cells run inside one loop that keeps the frame, the cell and
// the operand-stack pointer in registers; any other cell is run by its
// handler, with the frame's pc and sp written before and read back after.
// Each code below does exactly what its opcode's handler does, with the same
// checks (every address through hostAt, as the handlers' loads and stores).
//
// The budget is charged when control goes back to a cell at or before the
// one that ran (the distance in cells plus one: about the cells of one turn
// of the loop) and when a call changes the frame. Every endless run of cells
// loops back or recurses, so the budget still ends it; straight code, which
// its length bounds, is not counted cell by cell.

enum FastCode : RtNat16 {
    // The codes index the label array in runCells, so the two lists must have the same order, and
    // a new code needs its label at the same position. This first one sends the cell to its
    // handler.
    FC_HANDLER,
    FC_NOP, FC_JUMP, FC_JUMP_ABS, FC_POP_JUMP_NONZERO, FC_POP_JUMP_ZERO, FC_DECREMENT_JUMP, FC_RETURN, FC_HALT,
    FC_CJ_EQ, FC_CJ_NE, FC_CJ_LTD, FC_CJ_LED, FC_CJ_GTD, FC_CJ_GED, FC_CJ_LTS, FC_CJ_LES, FC_CJ_GTS, FC_CJ_GES,
    FC_DUP, FC_SWAP, FC_DROP, FC_PUSH_A, FC_PUSH_D, FC_PUSH_ZERO, FC_ZERO_T,
    FC_ARGUMENT_ADDRESS, FC_LOCALS_ADDRESS, FC_PUSH_REGISTER, FC_SET_REGISTER,
    // The two FC_STORE3 codes stand for a sequence and have no row in FAST_CODES, like the four
    // sequence codes at the end of the list. It is fuseCells that sets them.
    FC_LOAD_W32, FC_LOAD_Q64, FC_STORE_IMM8, FC_STORE_IMM_ADVANCE8, FC_STORE_IMM_POP8, FC_STORE3, FC_STORE3_RETURN,
    FC_DADD2, FC_DSUB2, FC_DMUL2, FC_DDIV2, FC_DADDD, FC_DSUBD, FC_DMULD, FC_DDIVD, FC_DFLOOR,
    FC_ADD2, FC_SUB2, FC_ADDA, FC_SUBA, FC_SIGNED_TO_DOUBLE,
    // Sequences the loop runs as one (the cells after the first keep their
    // own codes, for control that jumps to them).
    FC_DADDD_DMULD, FC_DMULD_DADDD, FC_FRACTION, FC_COUNTED_JUMP_BACK,
    // Sizes the label array. A label left out there would leave a null entry at the end of it.
    FC_COUNT
};

// Pairs a handler with the code in the run loop that does the same work. A handler without a row
// still runs correctly, through the general path, so adding a row is a matter of speed.
const struct {
    Handler handler;
    FastCode code;
} FAST_CODES[] = {
    {nop, FC_NOP}, {jumpA, FC_JUMP}, {jumpAbs, FC_JUMP_ABS}, {popJumpNonZero, FC_POP_JUMP_NONZERO},
    {popJumpZero, FC_POP_JUMP_ZERO}, {decrementJump, FC_DECREMENT_JUMP}, {returnCall, FC_RETURN}, {halt, FC_HALT},
    {compareJump<Eq>, FC_CJ_EQ}, {compareJump<Ne>, FC_CJ_NE}, {compareJump<LtD>, FC_CJ_LTD},
    {compareJump<LeD>, FC_CJ_LED}, {compareJump<GtD>, FC_CJ_GTD}, {compareJump<GeD>, FC_CJ_GED},
    {compareJump<LtS>, FC_CJ_LTS}, {compareJump<LeS>, FC_CJ_LES}, {compareJump<GtS>, FC_CJ_GTS},
    {compareJump<GeS>, FC_CJ_GES},
    {dup, FC_DUP}, {swap, FC_SWAP}, {drop, FC_DROP}, {pushA, FC_PUSH_A}, {pushD, FC_PUSH_D},
    {pushZero, FC_PUSH_ZERO}, {zeroT, FC_ZERO_T},
    {argumentAddress, FC_ARGUMENT_ADDRESS}, {localsAddress, FC_LOCALS_ADDRESS}, {pushRegister, FC_PUSH_REGISTER},
    {setRegister, FC_SET_REGISTER},
    {loadAtT<L_W32>, FC_LOAD_W32}, {loadAtT<L_Q64>, FC_LOAD_Q64}, {storeImmediate<8>, FC_STORE_IMM8},
    {storeImmediateAdvance<8>, FC_STORE_IMM_ADVANCE8}, {storeImmediatePop<8>, FC_STORE_IMM_POP8},
    {dAdd2, FC_DADD2}, {dSub2, FC_DSUB2}, {dMul2, FC_DMUL2}, {dDiv2, FC_DDIV2}, {dAddD, FC_DADDD},
    {dSubD, FC_DSUBD}, {dMulD, FC_DMULD}, {dDivD, FC_DDIVD}, {dFloor, FC_DFLOOR},
    {add2, FC_ADD2}, {sub2, FC_SUB2}, {addA, FC_ADDA}, {subA, FC_SUBA}, {signedToDouble, FC_SIGNED_TO_DOUBLE},
};

// Searches the list from the front. It is called while cells are prepared, once for a cell, and
// not while they run.
FastCode fastCode(Handler h) {
    for (const auto &k : FAST_CODES)
        if (k.handler == h) return k.code;
    return FC_HANDLER;
}

} // namespace

// Runs cells from st->current until the call ends, jumping from the code of one cell straight to
// that of the next through an array of label addresses, a GCC and Clang extension. The position
// and stack top live in local variables, so f->pc and f->sp are stale between cells, and SYNC has
// to come before anything that reads them from the frame. A current frame with cells is required
// on entry.
void runCells(State *st) {
    static const void *const LABELS[FC_COUNT] = {
        &&handler,
        &&nop, &&jump, &&jumpAbs, &&popJumpNonZero, &&popJumpZero, &&decrementJump, &&ret, &&halt,
        &&cjEq, &&cjNe, &&cjLtD, &&cjLeD, &&cjGtD, &&cjGeD, &&cjLtS, &&cjLeS, &&cjGtS, &&cjGeS,
        &&dup, &&swap, &&drop, &&pushA, &&pushD, &&pushZero, &&zeroT,
        &&argumentAddress, &&localsAddress, &&pushRegister, &&setRegister,
        &&loadW32, &&loadQ64, &&storeImm8, &&storeImmAdvance8, &&storeImmPop8, &&store3, &&store3Return,
        &&dAdd2, &&dSub2, &&dMul2, &&dDiv2, &&dAddD, &&dSubD, &&dMulD, &&dDivD, &&dFloor,
        &&add2, &&sub2, &&addA, &&subA, &&signedToDouble,
        &&dAddDMulD, &&dMulDAddD, &&fraction, &&countedJumpBack,
    };
    Frame *f = st->current;
    const Cell *cells = f->cells;
    const Cell *c = cells + f->pc;
    uint64_t *sp = f->stack + f->sp; // one past the top slot
    // The top slot, also kept here: each cell reads it from the register and
    // writes it to both, so the stack in memory is always whole. Below an
    // empty stack this reads the slot before it (the block has one there).
    uint64_t tos = sp[-1];
    // The budget is counted down in this local copy and written back on leaving. Paths out of the
    // loop therefore go through the leave label.
    uint64_t budget = st->budget;

// Turns the two pointers back into the indices the frame stores. The stack contents need no such
// step, as the macros below write them to memory at once.
#define SYNC() (f->pc = (RtNat32)(c - cells), f->sp = (RtNat32)(sp - f->stack))
#define DISPATCH() goto *LABELS[c->fast]
#define NEXT()                                                                                                  \
    do {                                                                                                        \
        c++;                                                                                                    \
        DISPATCH();                                                                                             \
    } while (0)
// Compares before subtracting, because the budget is unsigned and would wrap to a huge number. A
// budget of 5 covers a charge of 5 and becomes 0; the next charge, even of 1, ends the call.
#define CHARGE(n)                                                                                               \
    do {                                                                                                        \
        const uint64_t n_ = (n);                                                                                \
        if (budget < n_) goto exhausted;                                                                        \
        budget -= n_;                                                                                           \
    } while (0)
#define SEC sp[-2]
#define SET_TOP(v) (tos = (v), sp[-1] = tos)
// Reads the new top from memory, which works only because SET_TOP and PUSH keep memory up to date.
#define POP() (sp--, tos = sp[-1])
// The value goes to tos first and sp moves after, so an expression that uses the old sp or tos is
// still evaluated against the old stack.
#define PUSH(v) (tos = (v), *sp++ = tos)
#define OPA (c->op.w.a)

    DISPATCH();

// The general path, for cells that have no code of their own in the loop. The handler may change
// the frame, the pc and the stack, so the local copies are all loaded again afterwards.
handler: {
    const RtNat32 at = (RtNat32)(c - cells);
    SYNC();
    c->handler(st, f);
    // Tested before the frame is touched again, since a handler that ended the call may have
    // destroyed it and left no current frame.
    if (!st->running) goto leave;
    Frame *now = st->current;
    // A changed frame costs 1. In the same frame a move from cell 20 back to cell 15 costs 6, and
    // a move forward costs nothing. A cell that jumps to itself costs 1, so it can't run forever.
    const uint64_t charge = now != f ? 1 : now->pc <= at ? (uint64_t)at - now->pc + 1 : 0;
    f = now;
    cells = f->cells;
    c = cells + f->pc;
    sp = f->stack + f->sp;
    tos = sp[-1];
    // Charged after the local copies are loaded, so that if the budget has run out, SYNC writes
    // the state of the frame that is now current.
    if (charge) CHARGE(charge);
    DISPATCH();
}

    // Control.
nop:
    NEXT();
jump:
takeA: {
    // The proof keeps every target inside the function.
    const int64_t off = (RtInt32)OPA;
    // The same price as on the general path, worked out from the offset: -5 costs 6 and 0 costs 1.
    // It is charged before c moves, so a call that runs out stops with its pc on the jumping cell.
    if (off <= 0) CHARGE((uint64_t)(1 - off));
    c += off;
    DISPATCH();
}
takeB: {
    const int64_t off = (RtInt32)c->op.w.b;
    if (off <= 0) CHARGE((uint64_t)(1 - off));
    c += off;
    DISPATCH();
}
jumpAbs: {
    const RtNat32 at = (RtNat32)(c - cells), to = OPA;
    // Here the operand is the target's index and not a distance, so the distance is worked out
    // first. A forward target is free.
    if (to <= at) CHARGE((uint64_t)at - to + 1);
    c = cells + to;
    DISPATCH();
}
popJumpNonZero: {
    const RtNat32 v = (RtNat32)tos;
    POP();
    // The pop is done before the branch, so both ways out see the same depth. c still points at
    // this cell, which takeA needs to read the offset.
    if (v) goto takeA;
    NEXT();
}
popJumpZero: {
    const RtNat32 v = (RtNat32)tos;
    POP();
    if (!v) goto takeA;
    NEXT();
}
decrementJump: {
    RtInt32 &r = f->r[OPA];
    r = (RtInt32)((RtNat32)r - 1u);
    if (r > 0) NEXT();
    goto takeB;
}
#define COMPARE_JUMP(label, C)                                                                                  \
    label:                                                                                                      \
    if (C::of(SEC, tos)) goto takeA;                                                                            \
    NEXT();
    COMPARE_JUMP(cjEq, Eq)
    COMPARE_JUMP(cjNe, Ne)
    COMPARE_JUMP(cjLtD, LtD)
    COMPARE_JUMP(cjLeD, LeD)
    COMPARE_JUMP(cjGtD, GtD)
    COMPARE_JUMP(cjGeD, GeD)
    COMPARE_JUMP(cjLtS, LtS)
    COMPARE_JUMP(cjLeS, LeS)
    COMPARE_JUMP(cjGtS, GtS)
    COMPARE_JUMP(cjGeS, GeS)
#undef COMPARE_JUMP
ret: {
    // With no caller there is no frame to go back to. The frame is destroyed here, so SYNC isn't
    // called and nothing on the way out reads f.
    if (!f->caller) {
        // The outermost return passes nothing back (see doReturn).
        st->localsTop = f->localsBase;
        // A call may have been prepared and never made. Its frame is released here together with
        // the one that returns.
        if (st->prepared) frameDestroy(st, st->prepared);
        st->prepared = nullptr;
        frameDestroy(st, f);
        st->current = nullptr;
        st->running = 0;
        goto leave;
    }
    // doReturn works on the frame in memory, so the position and depth must be written out first.
    // Afterwards the current frame is a different one, and the local copies are loaded from it.
    SYNC();
    doReturn(st, f, OPA != 0);
    if (!st->running) goto leave;
    f = st->current;
    cells = f->cells;
    c = cells + f->pc;
    sp = f->stack + f->sp;
    tos = sp[-1];
    // A return isn't charged. Recursion is still bounded, because the call cell takes the general
    // path and pays there for the change of frame.
    DISPATCH();
}
halt:
    st->running = 0;
    c++;
    SYNC();
    goto leave;

    // Stack and constants.
dup:
    *sp++ = tos;
    NEXT();
swap: {
    const uint64_t t = tos;
    // SEC is read before it is overwritten, and the old top comes from t, since SET_TOP has
    // replaced it by then.
    SET_TOP(SEC);
    SEC = t;
    NEXT();
}
drop:
    POP();
    NEXT();
pushA:
    PUSH(fromW(OPA));
    NEXT();
pushD:
    PUSH(fromD(c->op.d));
    NEXT();
pushZero:
    PUSH(0);
    NEXT();
zeroT:
    SET_TOP(0);
    NEXT();
argumentAddress:
    PUSH(fromW(ARG_BASE + f->argBase + OPA));
    NEXT();
localsAddress:
    PUSH(fromW(LOCALS_BASE + f->localsBase + OPA));
    NEXT();
pushRegister:
    PUSH(fromW((RtNat32)f->r[OPA]));
    NEXT();
setRegister:
    f->r[OPA] = (RtInt32)c->op.w.b;
    NEXT();

    // Loads and stores, each address checked.
loadW32: {
    const RtNat8 *p = hostAt(st, w(tos), 4, false);
    // c hasn't moved, so the state that refused writes out has the pc on the load that failed and
    // the address still on the stack.
    if (!p) goto refused;
    RtNat32 v;
    std::memcpy(&v, p, 4);
    // The word is widened without its sign, as loadAtT does for 32-bit values.
    SET_TOP(v);
    NEXT();
}
loadQ64: {
    const RtNat8 *p = hostAt(st, w(tos), 8, false);
    if (!p) goto refused;
    uint64_t v;
    std::memcpy(&v, p, 8);
    SET_TOP(v);
    NEXT();
}
storeImm8: {
    RtNat8 *p = hostAt(st, w(tos), 8, true);
    if (!p) goto refused;
    std::memcpy(p, &c->op, 8);
    NEXT();
}
storeImmAdvance8: {
    const RtNat32 address = w(tos);
    RtNat8 *p = hostAt(st, address, 8, true);
    if (!p) goto refused;
    std::memcpy(p, &c->op, 8);
    SET_TOP(fromW(address + 8));
    NEXT();
}
storeImmPop8: {
    RtNat8 *p = hostAt(st, w(tos), 8, true);
    if (!p) goto refused;
    std::memcpy(p, &c->op, 8);
    POP();
    NEXT();
}
store3:
store3Return: {
    // Three 8-byte constants through the address on top (see storeTriple):
    // one check when the 24 bytes are writable as one range, else the cells
    // one by one, each checked.
    const RtNat32 address = w(tos);
    RtNat8 *p = hostAt(st, address, 24, true);
    // Runs the first store alone and goes on to the next cell, which has its own code. Stores up
    // to the first one refused keep their effect, just as if the sequence had never been joined.
    if (!p) goto storeImmAdvance8;
    std::memcpy(p, &c[0].op, 8);
    std::memcpy(p + 8, &c[1].op, 8);
    std::memcpy(p + 16, &c[2].op, 8);
    SET_TOP(fromW(address + 16));
    // One piece of code serves both labels, because in the longer sequence the cell reached here
    // is the return, which the dispatch then runs.
    c += 3;
    DISPATCH();
}

    // Arithmetic.
#define BINARY_D(label, OPER)                                                                                     \
    label : {                                                                                                   \
        const double s = dbl(SEC), t = dbl(tos); \
        sp--;                                                                                                   \
        SET_TOP(fromD(s OPER t)); \
        NEXT();                                                                                                 \
    }
#define CONSTANT_D(label, OPER)                                                                                   \
    label:                                                                                                      \
    SET_TOP(fromD(dbl(tos) OPER c->op.d)); \
    NEXT();
    // The left operand is the lower slot: with 5 below 3, dSub2 gives 2. Both are read before sp
    // moves, and the result lands in the slot of the left one.
    BINARY_D(dAdd2, +)
    BINARY_D(dSub2, -)
    BINARY_D(dMul2, *)
    BINARY_D(dDiv2, /)
    CONSTANT_D(dAddD, +)
    CONSTANT_D(dSubD, -)
    CONSTANT_D(dMulD, *)
    CONSTANT_D(dDivD, /)
#undef BINARY_D
#undef CONSTANT_D
dFloor:
    SET_TOP(fromD(std::floor(dbl(tos))));
    NEXT();
add2: {
    const RtNat32 s = w(SEC), t = w(tos);
    sp--;
    SET_TOP(fromW(s + t));
    NEXT();
}
sub2: {
    const RtNat32 s = w(SEC), t = w(tos);
    sp--;
    SET_TOP(fromW(s - t));
    NEXT();
}
addA:
    SET_TOP(fromW(w(tos) + OPA));
    NEXT();
subA:
    SET_TOP(fromW(w(tos) - OPA));
    NEXT();
signedToDouble:
    SET_TOP(fromD((double)si(tos)));
    NEXT();

    // Sequences: each cell's work in turn, control falling through.
dAddDMulD: {
    // The sum in between isn't written to the stack, since no other cell can see it. The second
    // constant is read from the next cell.
    const double x = dbl(tos) + c[0].op.d;
    SET_TOP(fromD(x * c[1].op.d));
    c += 2;
    DISPATCH();
}
dMulDAddD: {
    const double x = dbl(tos) * c[0].op.d;
    SET_TOP(fromD(x + c[1].op.d));
    c += 2;
    DISPATCH();
}
fraction: {
    // dup, floor, subtract: the slot above the top the two leave is dead.
    const double x = dbl(tos);
    // For negative numbers the result is still measured upwards from the floor: -1.25 has the
    // floor -2 and gives 0.75.
    SET_TOP(fromD(x - std::floor(x)));
    c += 3;
    DISPATCH();
}
countedJumpBack: {
    // The counter's test, then (while it goes on) the jump of the next cell.
    RtInt32 &r = f->r[OPA];
    r = (RtInt32)((RtNat32)r - 1u);
    // The offset in B counts from this cell, so the branch is taken before c moves.
    if (r <= 0) goto takeB;
    // The code at jump reads its offset from the cell under c, which has to be the jump cell by
    // then. The charge for going back is made there as well.
    c++;
    goto jump;
}

refused:
    SYNC();
    fault(st);
    goto leave;
// Reached from a charge the budget couldn't cover. The call stops by the same fault as a refused
// address, and the budget left over is still written back.
exhausted:
    SYNC();
    fault(st);
leave:
    st->budget = budget;
#undef SYNC
#undef DISPATCH
#undef NEXT
#undef CHARGE
#undef SEC
#undef SET_TOP
#undef POP
#undef PUSH
#undef OPA
}

namespace {

// ---- The table -----------------------------------------------------------------------------------

struct Table {
    OpInfo rows[OPCODE_COUNT];
    Table();
    void def(std::initializer_list<int> ops, Handler h, OperandKind k, RtNat8 need, int8_t delta,
             Flow flow = F_NEXT, Role role = R_PLAIN, RtNat8 argWidth = 0) {
        // The parameters of def come in a different order from the fields filled in here: flow and
        // role stand before need and delta. A row is replaced whole, so a number listed twice
        // would keep its last definition. Rows that no def names stay zeroed by the constructor.
        for (int op : ops) rows[op] = OpInfo{h, k, flow, role, need, delta, argWidth, true};
    }
};

// Each row has to agree with its handler: need is the deepest slot the handler reads, and delta is
// what it does to sp. The proof works from these numbers and the handlers make no depth checks, so
// a wrong number here becomes a read or write outside the stack.
Table::Table() : rows{} {
    // No operation.
    def({0, 3, 446, 447, 448, 449}, nop, K_NONE, 0, 0);
    def({1, 2}, nop, K_SPECIAL, 0, 0);
    // Jumps.
    def({4}, jumpA, K_INT16, 0, 0, F_JUMP_A);
    // Many opcodes come in two forms that differ only in the width of the operand in the bytecode.
    // The operand kind settles that during translation, so both forms share a handler.
    def({5}, jumpA, K_WORD, 0, 0, F_JUMP_A);
    def({6}, jumpAbs, K_WORD, 0, 0, F_ABS);
    def({7, 13, 15}, popJumpNonZero, K_INT16, 1, -1, F_BRANCH_A);
    def({8, 14, 16}, popJumpNonZero, K_WORD, 1, -1, F_BRANCH_A);
    def({17, 23, 25}, popJumpZero, K_INT16, 1, -1, F_BRANCH_A);
    def({18, 24, 26}, popJumpZero, K_WORD, 1, -1, F_BRANCH_A);
    def({9}, popJumpMagnitude<5, true>, K_INT16, 1, -1, F_BRANCH_A);
    def({10}, popJumpMagnitude<5, true>, K_WORD, 1, -1, F_BRANCH_A);
    def({11}, popJumpMagnitude<6, true>, K_INT16, 1, -1, F_BRANCH_A);
    def({12}, popJumpMagnitude<6, true>, K_WORD, 1, -1, F_BRANCH_A);
    def({19}, popJumpMagnitude<5, false>, K_INT16, 1, -1, F_BRANCH_A);
    def({20}, popJumpMagnitude<5, false>, K_WORD, 1, -1, F_BRANCH_A);
    def({21}, popJumpMagnitude<6, false>, K_INT16, 1, -1, F_BRANCH_A);
    def({22}, popJumpMagnitude<6, false>, K_WORD, 1, -1, F_BRANCH_A);
    // Compare and jump: (int16 opcodes, word32 opcodes).
    auto cj = [&](std::initializer_list<int> i16, std::initializer_list<int> w32, Handler h) {
        // The depth change is 0, because compareJump leaves both compared values on the stack on
        // either path.
        def(i16, h, K_INT16, 2, 0, F_BRANCH_A);
        def(w32, h, K_WORD, 2, 0, F_BRANCH_A);
    };
    cj({27, 33, 35}, {28, 34, 36}, compareJump<Eq>);
    cj({29}, {30}, compareJump<Near5>);
    cj({31}, {32}, compareJump<Near6>);
    cj({37, 43, 45}, {38, 44, 46}, compareJump<Ne>);
    cj({39}, {40}, compareJump<NotNear5>);
    cj({41}, {42}, compareJump<NotNear6>);
    cj({47}, {48}, compareJump<GeS>);
    cj({49, 51}, {50, 52}, compareJump<GeD>);
    cj({53, 55}, {54, 56}, compareJump<GeU>);
    cj({57}, {58}, compareJump<GtS>);
    cj({59, 61}, {60, 62}, compareJump<GtD>);
    cj({63, 65}, {64, 66}, compareJump<GtU>);
    cj({67}, {68}, compareJump<LeS>);
    cj({69, 71}, {70, 72}, compareJump<LeD>);
    cj({73, 75}, {74, 76}, compareJump<LeU>);
    cj({77}, {78}, compareJump<LtS>);
    cj({79, 81}, {80, 82}, compareJump<LtD>);
    cj({83, 85}, {84, 86}, compareJump<LtU>);
    // Counter registers (the register index is the implied operand A).
    def({87, 88, 89}, setRegister, K_INT16, 0, 0);
    def({93, 94, 95}, setRegister, K_WORD, 0, 0);
    def({90, 91, 92}, registerFromT, K_NONE, 1, 0);
    def({96, 97, 98}, pushRegister, K_NONE, 0, 1);
    // F_BRANCH_B tells the proof that the offset is in B, since A holds the register here.
    def({99, 100, 101}, decrementJump, K_INT16, 0, 0, F_BRANCH_B);
    def({102, 103, 104}, decrementJump, K_WORD, 0, 0, F_BRANCH_B);
    def({105}, subtractJump<0>, K_NAT16_WORD, 0, 0, F_BRANCH_B);
    def({106}, subtractJump<1>, K_NAT16_WORD, 0, 0, F_BRANCH_B);
    def({107}, subtractJump<2>, K_NAT16_WORD, 0, 0, F_BRANCH_B);
    def({108}, incrementJump<0>, K_WORD_WORD, 0, 0, F_BRANCH_B);
    def({109}, incrementJump<1>, K_WORD_WORD, 0, 0, F_BRANCH_B);
    def({110}, incrementJump<2>, K_WORD_WORD, 0, 0, F_BRANCH_B);
    def({496}, tableSwitch, K_SPECIAL, 1, 0, F_SWITCH);
    // Calls and stops.
    def({111}, returnCall, K_NAT8, 0, 0, F_RETURN, R_RETURN);
    def({112}, halt, K_NONE, 0, 0, F_HALT);
    def({453}, prepare, K_WORD_NAT16, 0, 0, F_NEXT, R_PREPARE);
    def({474}, call, K_NONE, 0, 0, F_NEXT, R_CALL);
    def({451}, localsGrow, K_WORD, 0, 0);
    def({450}, localsAddress, K_WORD, 0, 1);
    def({504}, argumentAddress, K_WORD, 0, 1);
    // Arguments of a prepared call.
    def({454}, argumentImmediate<1>, K_INT8, 0, 0, F_NEXT, R_ARG, 1);
    def({457}, argumentImmediate<1>, K_NAT8, 0, 0, F_NEXT, R_ARG, 1);
    def({455}, argumentImmediate<2>, K_INT16, 0, 0, F_NEXT, R_ARG, 2);
    def({458}, argumentImmediate<2>, K_NAT16, 0, 0, F_NEXT, R_ARG, 2);
    def({456, 459}, argumentImmediate<4>, K_WORD, 0, 0, F_NEXT, R_ARG, 4);
    def({460, 461}, argumentImmediate<8>, K_DOUBLE, 0, 0, F_NEXT, R_ARG, 8);
    // A width of 0 marks a copy whose size isn't fixed by the opcode. Here it is in the operand,
    // and for opcode 473 it is known only at run time.
    def({462}, argumentCopyA, K_WORD, 1, 0, F_NEXT, R_ARG, 0);
    def({463, 466}, argumentFromT<1>, K_NONE, 1, -1, F_NEXT, R_ARG, 1);
    def({464, 467}, argumentFromT<2>, K_NONE, 1, -1, F_NEXT, R_ARG, 2);
    def({465, 468, 472}, argumentFromT<4>, K_NONE, 1, -1, F_NEXT, R_ARG, 4);
    def({469, 470}, argumentFromT<8>, K_NONE, 1, -1, F_NEXT, R_ARG, 8);
    def({471}, argumentFromT<8>, K_NONE, 1, -1, F_NEXT, R_ARG, 8); // the word, then 4 bytes of nothing
    def({473}, argumentCopyT, K_NONE, 2, -1, F_NEXT, R_ARG, 0);
    // Native calls.
    def({476}, nativeReset, K_NONE, 0, 0);
    def({477}, nativeImmediate<RI_TYPE_NAT8, 1>, K_INT8, 0, 0);
    // Opcodes 477 and 480 differ in whether the byte is read as signed. Narrowing to 8 bits
    // removes that difference, so both make the same record.
    def({480}, nativeImmediate<RI_TYPE_NAT8, 1>, K_NAT8, 0, 0);
    def({478}, nativeImmediate<RI_TYPE_INT16, 2>, K_INT16, 0, 0);
    def({479}, nativeImmediate<RI_TYPE_INT32, 4>, K_WORD, 0, 0);
    def({481}, nativeImmediate<RI_TYPE_NAT16, 2>, K_NAT16, 0, 0);
    def({482}, nativeImmediate<RI_TYPE_NAT32, 4>, K_WORD, 0, 0);
    def({483}, nativeImmediate<RI_TYPE_FLOAT, 8>, K_DOUBLE, 0, 0);
    def({484}, nativeImmediate<RI_TYPE_DOUBLE, 8>, K_DOUBLE, 0, 0);
    def({485, 488}, nativeFromT<RI_TYPE_NAT8, 1>, K_NONE, 1, -1);
    def({486}, nativeFromT<RI_TYPE_INT16, 2>, K_NONE, 1, -1);
    def({487}, nativeFromT<RI_TYPE_INT32, 4>, K_NONE, 1, -1);
    def({489}, nativeFromT<RI_TYPE_NAT16, 2>, K_NONE, 1, -1);
    def({490}, nativeFromT<RI_TYPE_NAT32, 4>, K_NONE, 1, -1);
    def({491}, nativeFromT<RI_TYPE_FLOAT, 8>, K_NONE, 1, -1);
    def({492}, nativeFromT<RI_TYPE_DOUBLE, 8>, K_NONE, 1, -1);
    def({493}, nativeFromT<RI_TYPE_GENERICPTR, 4>, K_NONE, 1, -1);
    def({494}, nativeFromT<RI_TYPE_FUNC, 4>, K_NONE, 1, -1);
    def({495}, nativeRecordAddress, K_WORD, 0, 1, F_NEXT, R_NATIVE_RECORD);
    def({475}, nativeCall, K_NAT16, 0, 0, F_NEXT, R_NATIVE);
    // Program data.
    def({452}, dataAddress, K_WORD, 0, 1, F_NEXT, R_DATA);
    def({505}, shadingGlobalAddress, K_NAT16, 0, 1);
    def({507}, vertexValue, K_NONE, 0, 1);
    def({583}, globalRecord, K_WORD, 0, 1, F_NEXT, R_GLOBAL);
    def({584}, globalValue, K_WORD_WORD, 0, 1, F_NEXT, R_GLOBAL);
    // Stack and constants.
    def({113}, dup, K_NONE, 1, 1);
    def({114}, swap, K_NONE, 2, 0);
    def({115}, drop, K_NONE, 1, -1);
    def({116}, removeA, K_NAT16, 0, 0, F_NEXT, R_REMOVE);
    def({117, 118, 533}, pushA, K_WORD, 0, 1);
    def({119}, pushA, K_INT16, 0, 1);
    // These opcodes carry no operand in the bytecode. impliedOperands writes the constant into A,
    // from -1 for opcode 120 to 15 for opcode 136.
    def({120, 121, 122, 123, 124, 125, 126, 127, 128, 129, 130, 131, 132, 133, 134, 135, 136}, pushA, K_NONE, 0, 1);
    def({137}, pushA, K_INT16, 0, 1, F_NEXT, R_IMMEDIATE);
    def({138, 142}, pushD, K_DOUBLE, 0, 1);
    def({139, 143}, pushD, K_NONE, 0, 1);
    def({140, 141, 144, 145}, pushD, K_INT16, 0, 1, F_NEXT, R_IMMEDIATE);
    def({497}, mulAddA, K_WORD, 2, -1);
    def({518, 520, 522, 519, 521}, pushA, K_NONE, 0, 1);
    // These opcodes have a word operand, so the translator must read it to stay in step with the
    // bytecode, but the handler pushes 0 whatever it says.
    def({506, 531, 532}, pushZero, K_WORD, 0, 1);
    def({534, 539, 546, 548}, pushZero, K_NONE, 0, 1);
    def({535, 536, 545, 547}, zeroT, K_NONE, 1, 0);
    // Loads.
    def({146}, loadAtT<L_I8>, K_NONE, 1, 0);
    def({147}, loadAtT<L_U8>, K_NONE, 1, 0);
    def({148}, loadAtT<L_I16>, K_NONE, 1, 0);
    def({149}, loadAtT<L_U16>, K_NONE, 1, 0);
    def({150, 151, 153, 155}, loadAtT<L_W32>, K_NONE, 1, 0);
    def({152, 154}, loadAtT<L_Q64>, K_NONE, 1, 0);
    def({156}, loadIndexed<L_I8>, K_INT16, 1, 0);
    def({157}, loadIndexed<L_U8>, K_INT16, 1, 0);
    def({166}, loadIndexed<L_I8>, K_WORD, 1, 0);
    def({167}, loadIndexed<L_U8>, K_WORD, 1, 0);
    def({158}, loadIndexed<L_I16>, K_INT16, 1, 0);
    def({159}, loadIndexed<L_U16>, K_INT16, 1, 0);
    def({168}, loadIndexed<L_I16>, K_WORD, 1, 0);
    def({169}, loadIndexed<L_U16>, K_WORD, 1, 0);
    def({160, 161, 163, 165}, loadIndexed<L_W32>, K_INT16, 1, 0);
    def({170, 171, 173, 175}, loadIndexed<L_W32>, K_WORD, 1, 0);
    def({162, 164}, loadIndexed<L_Q64>, K_INT16, 1, 0);
    def({172, 174}, loadIndexed<L_Q64>, K_WORD, 1, 0);
    def({176}, loadStride<L_I8>, K_INT16, 2, 0);
    def({177}, loadStride<L_U8>, K_INT16, 2, 0);
    def({178}, loadStride<L_I16>, K_INT16, 2, 0);
    def({179}, loadStride<L_U16>, K_INT16, 2, 0);
    def({180, 181, 183, 185}, loadStride<L_W32>, K_INT16, 2, 0);
    def({182, 184}, loadStride<L_Q64>, K_INT16, 2, 0);
    def({186}, loadRow<L_I8>, K_INT16, 3, 0);
    def({187}, loadRow<L_U8>, K_INT16, 3, 0);
    def({188}, loadRow<L_I16>, K_INT16, 3, 0);
    def({189}, loadRow<L_U16>, K_INT16, 3, 0);
    def({190, 191, 193, 195}, loadRow<L_W32>, K_INT16, 3, 0);
    def({192, 194}, loadRow<L_Q64>, K_INT16, 3, 0);
    // Stores.
    def({196}, storeTReplace<1>, K_NONE, 2, -1);
    def({197}, storeTReplace<2>, K_NONE, 2, -1);
    def({198, 200, 202}, storeTReplace<4>, K_NONE, 2, -1);
    def({199, 201}, storeTReplace<8>, K_NONE, 2, -1);
    def({203}, storeSAtT<1>, K_NONE, 2, -1);
    def({204}, storeSAtT<2>, K_NONE, 2, -1);
    def({205, 207, 209}, storeSAtT<4>, K_NONE, 2, -1);
    def({206, 208}, storeSAtT<8>, K_NONE, 2, -1);
    def({210}, storeTAdvance<1>, K_NONE, 2, -1);
    def({211}, storeTAdvance<2>, K_NONE, 2, -1);
    def({212, 214, 216}, storeTAdvance<4>, K_NONE, 2, -1);
    def({213, 215}, storeTAdvance<8>, K_NONE, 2, -1);
    def({217}, storeTPop2<1>, K_NONE, 2, -2);
    def({218}, storeTPop2<2>, K_NONE, 2, -2);
    def({219, 221, 223}, storeTPop2<4>, K_NONE, 2, -2);
    def({220, 222}, storeTPop2<8>, K_NONE, 2, -2);
    def({224}, storeImmediate<1>, K_INT16, 1, 0);
    def({225}, storeImmediate<2>, K_INT16, 1, 0);
    def({226}, storeImmediate<4>, K_WORD, 1, 0);
    def({227, 228}, storeImmediate<8>, K_DOUBLE, 1, 0);
    def({229}, storeImmediateAdvance<1>, K_INT16, 1, 0);
    def({230}, storeImmediateAdvance<2>, K_INT16, 1, 0);
    def({231}, storeImmediateAdvance<4>, K_WORD, 1, 0);
    def({232, 233}, storeImmediateAdvance<8>, K_DOUBLE, 1, 0);
    def({234}, storeImmediatePop<1>, K_INT16, 1, -1);
    def({235}, storeImmediatePop<2>, K_INT16, 1, -1);
    def({236}, storeImmediatePop<4>, K_WORD, 1, -1);
    def({237, 238}, storeImmediatePop<8>, K_DOUBLE, 1, -1);
    def({537, 538}, copyVector, K_NONE, 2, -1);
    // Integer arithmetic.
    def({247, 249, 498, 499}, add2, K_NONE, 2, -1);
    // The opcodes listed with K_NONE add a fixed amount that impliedOperands puts in A, so one
    // handler serves them and the forms with an operand.
    def({240, 241, 242, 239, 508, 509}, addA, K_NONE, 1, 0);
    def({243}, addA, K_INT16, 1, 0);
    def({244, 502, 511}, addA, K_WORD, 1, 0);
    def({259, 261, 500, 501}, sub2, K_NONE, 2, -1);
    def({503}, sub2, K_WORD, 2, -1);
    def({252, 253, 254, 251, 513, 514}, subA, K_NONE, 1, 0);
    def({255}, subA, K_INT16, 1, 0);
    def({256, 516}, subA, K_WORD, 1, 0);
    def({266, 268}, mul2, K_NONE, 2, -1);
    def({263}, mulA, K_INT16, 1, 0);
    def({264}, mulA, K_WORD, 1, 0);
    def({274}, divide2<true, false>, K_NONE, 2, -1);
    def({276}, divide2<false, false>, K_NONE, 2, -1);
    def({271}, divideA<true, false>, K_INT16, 1, 0);
    def({272}, divideA<true, false>, K_WORD, 1, 0);
    def({283}, divideA<false, false>, K_NAT16, 1, 0);
    def({284}, divideA<false, false>, K_WORD, 1, 0);
    def({291}, divide2<true, true>, K_NONE, 2, -1);
    def({292}, divide2<false, true>, K_NONE, 2, -1);
    def({285}, divideA<true, true>, K_INT16, 1, 0);
    def({286}, divideA<true, true>, K_WORD, 1, 0);
    def({289}, divideA<false, true>, K_NAT16, 1, 0);
    def({290}, divideA<false, true>, K_WORD, 1, 0);
    def({279, 280}, negate, K_NONE, 1, 0);
    def({295}, and2, K_NONE, 2, -1);
    def({298}, or2, K_NONE, 2, -1);
    def({301}, xor2, K_NONE, 2, -1);
    def({296}, andA, K_INT16, 1, 0);
    def({297}, andA, K_WORD, 1, 0);
    def({299}, orA, K_INT16, 1, 0);
    def({300}, orA, K_WORD, 1, 0);
    def({302}, xorA, K_INT16, 1, 0);
    def({303}, xorA, K_WORD, 1, 0);
    def({304}, bitNot, K_NONE, 1, 0);
    def({305, 306, 308, 310}, logicalNot, K_NONE, 1, 0);
    def({311}, shl2, K_NONE, 2, -1);
    def({312}, sar2, K_NONE, 2, -1);
    def({313}, shr2, K_NONE, 2, -1);
    def({314}, shlA, K_INT16, 1, 0);
    def({315}, sarA, K_INT16, 1, 0);
    def({316}, shrA, K_INT16, 1, 0);
    // Address arithmetic.
    def({523, 525, 524, 526, 577}, addA, K_NONE, 1, 0);
    def({527, 529, 528, 530}, subA, K_NONE, 1, 0);
    def({540, 543, 544}, addA4, K_WORD, 1, 0);
    def({541, 542}, addA8, K_WORD, 1, 0);
    def({578, 581, 582}, addScaled4, K_NONE, 2, -1);
    def({579, 580}, addScaled8, K_NONE, 2, -1);
    // Double arithmetic.
    def({248, 250}, dAdd2, K_NONE, 2, -1);
    def({245, 246}, dAddD, K_DOUBLE, 1, 0);
    def({510, 512, 515, 517}, dAddD, K_NONE, 1, 0);
    def({260, 262}, dSub2, K_NONE, 2, -1);
    def({257, 258}, dSubD, K_DOUBLE, 1, 0);
    def({267, 269}, dMul2, K_NONE, 2, -1);
    def({265, 270}, dMulD, K_DOUBLE, 1, 0);
    def({275, 277}, dDiv2, K_NONE, 2, -1);
    def({273, 278}, dDivD, K_DOUBLE, 1, 0);
    def({293, 294}, dMod2, K_NONE, 2, -1);
    def({287, 288}, dModD, K_DOUBLE, 1, 0);
    def({281, 282}, dNeg, K_NONE, 1, 0);
    def({307, 309}, dIsZero, K_NONE, 1, 0);
    // Comparisons replacing S by the truth value (pop), and pushing it.
    auto rep = [&](std::initializer_list<int> ops, Handler h) { def(ops, h, K_NONE, 2, -1); };
    // The two helpers differ in the depth change alone: -1 where the truth value replaces both
    // operands, and +1 where it is pushed above them.
    auto psh = [&](std::initializer_list<int> ops, Handler h) { def(ops, h, K_NONE, 2, 1); };
    rep({317, 319, 321}, cmpReplace<Eq>);
    rep({322, 324, 326}, cmpReplace<Ne>);
    rep({318}, cmpReplace<Near5>);
    rep({320}, cmpReplace<Near6>);
    rep({323}, cmpReplace<NotNear5>);
    rep({325}, cmpReplace<NotNear6>);
    rep({327}, cmpReplace<GtS>);
    rep({328, 331}, cmpReplace<GtD>);
    rep({329, 330}, cmpReplace<GtU>);
    rep({332}, cmpReplace<LtS>);
    rep({333, 336}, cmpReplace<LtD>);
    rep({334, 335}, cmpReplace<LtU>);
    rep({337}, cmpReplace<GeS>);
    rep({338, 341}, cmpReplace<GeD>);
    rep({339, 340}, cmpReplace<GeU>);
    rep({342}, cmpReplace<LeS>);
    rep({343, 346}, cmpReplace<LeD>);
    rep({344, 345}, cmpReplace<LeU>);
    psh({347, 350, 351}, cmpPush<Eq>);
    psh({352, 355, 356}, cmpPush<Ne>);
    psh({348}, cmpPush<Near5>);
    psh({349}, cmpPush<Near6>);
    psh({353}, cmpPush<NotNear5>);
    psh({354}, cmpPush<NotNear6>);
    psh({357}, cmpPush<GtS>);
    psh({358, 359}, cmpPush<GtD>);
    psh({360, 361}, cmpPush<GtU>);
    psh({362}, cmpPush<LtS>);
    psh({363, 364}, cmpPush<LtD>);
    psh({365, 366}, cmpPush<LtU>);
    psh({367}, cmpPush<GeS>);
    psh({368, 369}, cmpPush<GeD>);
    psh({370, 371}, cmpPush<GeU>);
    psh({372}, cmpPush<LeS>);
    psh({373, 374}, cmpPush<LeD>);
    psh({375, 376}, cmpPush<LeU>);
    // Memory blocks.
    def({377}, allocateA, K_WORD, 0, 1);
    def({378}, allocateT, K_NONE, 1, 0);
    def({379}, freeT, K_NONE, 1, -1);
    def({380}, fillU, K_NONE, 3, 0);
    def({381}, fillS, K_NAT16, 2, 0);
    def({382}, fillT, K_NAT16_WORD, 1, 0);
    def({384}, copyAPop, K_WORD, 2, -1);
    def({383}, copyT, K_NONE, 3, 0);
    def({386}, copyA, K_WORD, 2, 0);
    // Shares copyT with opcode 383: a copy that allows overlapping ranges also serves for separate
    // ones.
    def({385}, copyT, K_NONE, 3, 0);
    // Mathematical functions.
    def({387, 406}, dSin, K_NONE, 1, 0);
    def({388, 407}, dCos, K_NONE, 1, 0);
    def({389, 408}, dTan, K_NONE, 1, 0);
    def({390, 409}, dPow, K_NONE, 2, -1);
    def({391, 410}, dExp, K_NONE, 1, 0);
    def({392}, randomRemainder, K_NONE, 1, 0);
    def({393, 411}, dFloor, K_NONE, 1, 0);
    def({394, 412}, dCeil, K_NONE, 1, 0);
    def({395, 413}, dRound, K_NONE, 1, 0);
    def({396, 414}, dAbs, K_NONE, 1, 0);
    def({397, 415}, dAsin, K_NONE, 1, 0);
    def({398, 416}, dAcos, K_NONE, 1, 0);
    def({399, 417}, dAtan, K_NONE, 1, 0);
    def({400, 418}, dAtan2, K_NONE, 2, -1);
    def({401, 419}, dSinh, K_NONE, 1, 0);
    def({402, 420}, dCosh, K_NONE, 1, 0);
    def({403, 421}, dTanh, K_NONE, 1, 0);
    def({404, 422}, dLog, K_NONE, 1, 0);
    def({405, 423}, dLog10, K_NONE, 1, 0);
    // Conversions.
    def({424, 427}, signedToDouble, K_NONE, 1, 0);
    def({425, 428}, unsignedToDouble, K_NONE, 1, 0);
    // Nothing has to change in the slot, so nop serves, but the row still asks for one slot to be
    // there.
    def({426, 429}, nop, K_NONE, 1, 0);
    def({431, 435, 439, 443}, floorToInt, K_NONE, 1, 0);
    def({432, 436, 440, 444}, ceilToInt, K_NONE, 1, 0);
    def({433, 437, 441, 445}, truncToInt, K_NONE, 1, 0);
    def({430, 434}, roundToInt, K_NONE, 1, 0);
    // The two roundings part on negative halves: roundToInt takes -2.5 to -3, while halfUpToInt
    // cuts it to -2 and adds nothing, as the difference of -0.5 isn't at least 0.5. Both take 2.5
    // to 3.
    def({438, 442}, halfUpToInt, K_NONE, 1, 0);
    // Vectors.
    def({573, 575}, vectorAddSub<false>, K_NONE, 2, -1);
    def({574, 576}, vectorAddSub<true>, K_NONE, 2, -1);
    def({549, 561}, scaleSByT<FK_SIGNED, 1>, K_NONE, 2, -1);
    def({550, 562}, scaleSByT<FK_UNSIGNED, 1>, K_NONE, 2, -1);
    def({551, 552, 563}, scaleSByT<FK_DOUBLE, 1>, K_NONE, 2, -1);
    // The second template argument and the depth change are two statements of the same fact, here
    // two slots popped, and must be changed together.
    def({564}, scaleSByT<FK_DOUBLE, 2>, K_NONE, 2, -2);
    def({557, 569}, scaleTByS<FK_SIGNED>, K_NONE, 2, -2);
    def({558, 570}, scaleTByS<FK_UNSIGNED>, K_NONE, 2, -2);
    def({559, 560, 571, 572}, scaleTByS<FK_DOUBLE>, K_NONE, 2, -2);
    def({553, 565}, scaleTByA<FK_SIGNED, 0>, K_WORD, 1, 0);
    def({554, 566}, scaleTByA<FK_UNSIGNED, 0>, K_WORD, 1, 0);
    def({555, 556}, scaleTByA<FK_DOUBLE, 0>, K_DOUBLE, 1, 0);
    def({567, 568}, scaleTByA<FK_DOUBLE, 1>, K_DOUBLE, 1, -1);
}

const Table &table() {
    // Built on the first call and kept from then on. The language makes this first use safe when
    // several threads arrive at once.
    static const Table t;
    return t;
}

} // namespace

// A number past the table gets the row of opcode 0, a cell that does nothing, so the lookup never
// reads outside the array.
const OpInfo &opInfo(RtNat32 opcode) { return table().rows[opcode < OPCODE_COUNT ? opcode : 0]; }

void fuseCells(Function &fn) {
    // The run loop's codes, from the cells' own handlers (fusing below keeps
    // what a cell does when run alone).
    for (RtNat32 c = 0; fn.cells && c < fn.cellCount; c++) {
        Cell &cell = fn.cells[c];
        // The loop's own code is used only if the cell still has the handler of its opcode. A cell
        // that was given another one must run that one, so it gets FC_HANDLER.
        cell.fast = cell.handler == opInfo(cell.opcode).handler ? fastCode(cell.handler) : FC_HANDLER;
    }
    for (RtNat32 c = 0; fn.cells && c < fn.cellCount; c++) {
        // This pass looks for native calls whose arguments are all constants. It comes after the
        // first pass, which needs the handlers unchanged, and before the last, which skips the
        // cells marked here.
        if (fn.cells[c].opcode != 476) continue;
        RtNat32 k = 0;
        // The loop may count one argument past the limit, which is how the test below sees that
        // there are too many. Such a run is left alone, and its cells stop the call at the record
        // that doesn't fit.
        while (c + 1 + k < fn.cellCount && k <= NATIVE_RECORDS && immediateNative(fn.cells[c + 1 + k].opcode) &&
               fn.cells[c + 1 + k].handler == opInfo(fn.cells[c + 1 + k].opcode).handler)
            k++;
        RtNat32 at = c + 1 + k;
        if (k > NATIVE_RECORDS || at >= fn.cellCount || fn.cells[at].opcode != 475) continue;
        for (RtNat32 i = 1; i <= k; i++) {
            // Narrowing here saves doing it at each call. The cells can still be run one by one,
            // because narrowing an already narrowed value gives the same value.
            uint64_t v = immediateValue(fn.cells[c + i]);
            std::memcpy(&fn.cells[c + i].op, &v, 8);
        }
        fn.cells[c].handler = nativeRun;
        // Opcode 476 has no operand and its own handler reads none, so both words of the cell are
        // free to hold the argument count and the drop flag.
        fn.cells[c].op.w.a = k;
        fn.cells[c].op.w.b = at + 1 < fn.cellCount && fn.cells[at + 1].opcode == 115 ? 1 : 0;
    }
    // The cells' own handlers (cells read by an opcode-1 cell keep the ones
    // the translator gave them, and match nothing).
    auto own = [&](RtNat32 i) {
        Handler h = opInfo(fn.cells[i].opcode).handler;
        // The null for a changed handler equals no entry that is compared in FUSIONS, so a
        // sequence never runs across such a cell.
        return fn.cells[i].handler == h ? h : nullptr;
    };
    for (RtNat32 c = 0; fn.cells && c + 1 < fn.cellCount; c++) {
        if (fn.cells[c].handler == nativeRun) continue;
        const Fusion *best = nullptr;
        for (const Fusion &u : FUSIONS) {
            // Skips a sequence that would run past the last cell, and one no longer than the best
            // so far. For dup, floor and subtract this picks the three-cell row over the dup and
            // floor pair.
            if (c + u.count > fn.cellCount || (best && best->count >= u.count)) continue;
            bool match = true;
            // The cells after the first must still have their own handlers. They do, because the
            // pass goes forward and changes the handler of cell c only after looking at the ones
            // behind it, so a sequence can begin inside another one.
            for (RtNat32 i = 0; i < u.count && match; i++) match = own(c + i) == u.cells[i];
            if (match) best = &u;
        }
        if (!best) continue;
        // The run loop calls this handler only for a cell whose code is FC_HANDLER. A first cell
        // with a code of its own goes on under that code, except for the six sequences below,
        // which get a code for the whole.
        fn.cells[c].handler = best->fused;
        if (best->fused == storeTriple<true>) fn.cells[c].fast = FC_STORE3_RETURN;
        else if (best->fused == storeTriple<false>) fn.cells[c].fast = FC_STORE3;
        else if (best->fused == fused<dAddD, dMulD>) fn.cells[c].fast = FC_DADDD_DMULD;
        else if (best->fused == fused<dMulD, dAddD>) fn.cells[c].fast = FC_DMULD_DADDD;
        else if (best->fused == fused<dup, dFloor, dSub2>) fn.cells[c].fast = FC_FRACTION;
        else if (best->fused == fused<decrementJump, jumpA>) fn.cells[c].fast = FC_COUNTED_JUMP_BACK;
    }
}

// Fills in what the opcode number itself implies, so that handlers find their operands in the same
// places whether or not the bytecode spelled them out. An operand that was read must already be in
// the cell, as several cases compute from it.
void impliedOperands(Cell &c) {
    RtNat32 op = c.opcode;
    auto setA = [&](RtNat32 a) { c.op.w.a = a; };
    if (op >= 87 && op <= 104) {
        // Counter registers: A names the register, B holds the operand.
        static const RtNat8 reg[18] = {0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2};
        // The operand has to be saved in B before A is overwritten with the register number.
        // Opcodes 90 to 92 and 96 to 98 carry no operand and need just the register. For opcode
        // 100 the index is 13, which gives register 1.
        if (op <= 89 || (op >= 93 && op <= 95) || op >= 99) c.op.w.b = c.op.w.a;
        setA(reg[op - 87]);
        return;
    }
    // Opcode 120 gives -1, stored as 0xFFFFFFFF, 121 gives 0 and 136 gives 15.
    if (op >= 120 && op <= 136) return setA((RtNat32)((RtInt32)op - 121));
    switch (op) {
    case 137: {
        // The operand is an exponent: 10 gives 1024. From 31 up the power doesn't fit in a signed
        // word, so the cell gets 0x80000000 and the undefined conversion is avoided. A negative
        // exponent gives a fraction, which is cut to 0.
        double p = std::ldexp(1.0, (RtInt32)c.op.w.a);
        c.op.w.a = p >= 2147483648.0 ? 0x80000000u : (RtNat32)(RtInt32)p;
        return;
    }
    case 139: case 143: c.op.d = 1.0; return;
    // The double shares its storage with A, so the exponent is read in full before the result
    // overwrites it.
    case 140: case 144: c.op.d = std::ldexp(1.0, (RtInt32)c.op.w.a); return;
    // One less than a power of two: an exponent of 8 gives 255.0.
    case 141: case 145: c.op.d = std::ldexp(1.0, (RtInt32)c.op.w.a) - 1.0; return;
    // Opcodes 240 to 242 add and 252 to 254 subtract, and the table gives them addA and subA, so
    // the amount here is positive in both groups.
    case 240: case 252: return setA(2);
    case 241: case 253: return setA(3);
    case 242: case 254: return setA(4);
    case 239: case 508: case 509: case 251: case 513: case 514: return setA(1);
    case 523: case 525: case 527: case 529: return setA(4);
    case 524: case 526: case 577: case 528: case 530: return setA(8);
    case 518: case 520: case 522: return setA(4);
    case 519: case 521: return setA(8);
    case 510: case 512: c.op.d = 1.0; return;
    // Counting a double down uses the same handler as counting it up, dAddD, so here the sign is
    // in the constant.
    case 515: case 517: c.op.d = -1.0; return;
    default: return;
    }
}

} // namespace rivm
