// vm_load.cpp - program images: reading, translation into threaded code, the
// load-time proof, and the program and global interfaces.
//
// A program runs only after the loader has shown that it is safe to run:
// every table and every function's code lies inside the image, counts fit
// the bytes that carry them, every jump, switch and counter offset lands on
// a cell of its function, no path runs off the last cell, the operand stack
// never goes below 0 or above the function's depth and has one depth on
// every path into a cell, argument writes of a prepared call stay in its
// area, and every function, external, global, data-block and native-record
// index is in range. A failure anywhere frees what was read, emits
// diagnostic 1368 and answers RI_VM_ERR_FAILED.
#include <cstring>
#include <new>
#include <vector>

#include "quarn/rimemman.h"
#include "quarn/risystem.h"
#include "rivm/vmint.h"

namespace rivm {
namespace {

// Turns a byte image into a program that can run, and answers questions about its functions and
// globals. RiVMProgramLoadImage allocates a zeroed program and gives it to parse, which reads the
// tables, translates the code into cells, proves each function and then fuses the cells. The
// Loader methods share that program and fill it step by step; as its counts and pointers start at
// zero, freeProgram can release it half built. The order matters: names and return kinds need the
// function count, and the proof needs the finished tables and each function's returnsValue.
constexpr RtNat32 MAX_ARRAY_WITHOUT_DATA = 0x10000; // records of arrays the image holds no bytes for

// Bounded little-endian reads of the image.
struct Image {
    const RtNat8 *bytes;
    size_t size;

    // Written as a subtraction because offset + count could wrap. The first test keeps size -
    // offset from going below 0. With size 10, offset 8 admits a count of 2 but not 3, and offset
    // 10 admits just a count of 0.
    bool has(uint64_t offset, uint64_t count) const { return offset <= size && count <= size - offset; }
    bool u8(uint64_t off, RtNat32 *v) const {
        if (!has(off, 1)) return false;
        *v = bytes[off];
        return true;
    }
    // Assembled byte by byte, so neither alignment nor the host's byte order matters: the bytes 34
    // 12 (hex) give 0x1234. On failure the output is left as it was.
    bool u16(uint64_t off, RtNat32 *v) const {
        if (!has(off, 2)) return false;
        *v = (RtNat32)bytes[off] | ((RtNat32)bytes[off + 1] << 8);
        return true;
    }
    bool u32(uint64_t off, RtNat32 *v) const {
        if (!has(off, 4)) return false;
        *v = (RtNat32)bytes[off] | ((RtNat32)bytes[off + 1] << 8) | ((RtNat32)bytes[off + 2] << 16) |
             ((RtNat32)bytes[off + 3] << 24);
        return true;
    }
    bool f64(uint64_t off, double *v) const {
        if (!has(off, 8)) return false;
        // Copied because an image offset need not be aligned for a double.
        std::memcpy(v, bytes + off, 8);
        return true;
    }
};

// The bytes need no terminator; one is added, which is why length + 1 is allocated. Null means
// that memory ran out, as an empty text still gets its one byte.
char *copyText(const RtNat8 *bytes, RtNat32 length) {
    auto *s = static_cast<char *>(RiAllocate((size_t)length + 1));
    if (!s) return nullptr;
    if (length) std::memcpy(s, bytes, length);
    s[length] = 0;
    return s;
}

char *copyText(const char *text) { return copyText(reinterpret_cast<const RtNat8 *>(text), (RtNat32)std::strlen(text)); }

// Frees storage just when the global owns it. The value record keeps its old pointer afterwards,
// so the caller must overwrite the value or drop the global.
void freeGlobalValue(RtVMGlobal &g) {
    if (g.owned) {
        if (g.value.type == RI_TYPE_STRING) RiDeallocate(g.value.u.str);
        else if (isArrayType(g.value.type)) RiDeallocate(g.value.u.arr.data);
    }
    g.owned = 0;
}

// Serves both a finished program and one whose loading stopped halfway. Each loop first checks
// that its array exists, and entries not yet reached are still zero. What the elements point to
// goes before the array that holds them.
void freeProgram(RtVMProgram *p) {
    RiDeallocate(p->shaderGlobals.name);
    RiDeallocate(p->vertex.name);
    if (p->functionNames)
        for (RtNat32 i = 0; i < p->functionCount; i++) RiDeallocate(p->functionNames[i]);
    RiDeallocate(p->functionNames);
    RiDeallocate(p->returnKinds);
    if (p->blocks)
        for (RtNat32 i = 0; i < p->blockCount; i++) RiDeallocate(p->blocks[i].bytes);
    RiDeallocate(p->blocks);
    if (p->globals)
        for (RtNat32 i = 0; i < p->globalCount; i++) {
            RiDeallocate(p->globals[i].name);
            freeGlobalValue(p->globals[i]);
        }
    RiDeallocate(p->globals);
    RiDeallocate(p->externals);
    RiDeallocate(p->externalValue);
    RiDeallocate(p->externalRelease);
    if (p->functions)
        for (RtNat32 i = 0; i < p->functionCount; i++) {
            Function &f = p->functions[i];
            if (!f.cells) continue;
            // Opcode 496 is the one whose operand is a pointer to a heap table; in other cells the
            // same storage holds numbers, so the opcode must be tested first. A switch cell whose
            // table was never made holds null and is skipped.
            for (RtNat32 c = 0; c < f.cellCount; c++)
                if (f.cells[c].opcode == 496 && f.cells[c].op.table) {
                    RiDeallocate(f.cells[c].op.table->words);
                    RiDeallocate(f.cells[c].op.table);
                }
            RiDeallocate(f.cells);
        }
    RiDeallocate(p->functions);
    RiDeallocate(p);
}

// Null means either a count of 0 or a failure, so callers whose count may be 0 test count &&
// !array. The memory is zeroed without running constructors, so zero bytes must be a valid
// starting state for T.
template <class T> T *allocateArray(uint64_t count) {
    if (!count) return nullptr;
    if (count > (SIZE_MAX / sizeof(T))) return nullptr;
    auto *a = static_cast<T *>(RiAllocate(sizeof(T) * count));
    if (a) std::memset(static_cast<void *>(a), 0, sizeof(T) * count);
    return a;
}

struct Loader {
    Image img;
    // Borrowed: RiVMProgramLoadImage frees the program when loading fails.
    RtVMProgram *p;
    RtVMOrigin origin;
    // Upper bound for the native-call indices that prove checks.
    RtNat32 externalCount = 0;

    bool dataBlocks(RtNat32 off);
    bool externals(RtNat32 off);
    bool functionTable(RtNat32 off);
    bool translate(Function &f, uint64_t start, uint64_t end);
    bool functionNames(RtNat32 off);
    bool returnKinds(RtNat32 off);
    bool globals(RtNat32 off);
    bool readGlobalValue(uint64_t &pos, RtVMGlobal &g);
    bool prove(RtNat32 index);
};

bool Loader::dataBlocks(RtNat32 off) {
    RtNat32 count;
    if (!img.u32(off, &count)) return false;
    // Every block takes at least its 4-byte size.
    if (!img.has((uint64_t)off + 4, (uint64_t)count * 4)) return false;
    p->blocks = allocateArray<DataBlock>(count);
    if (count && !p->blocks) return false;
    // Set after the array exists; blocks not read yet have null bytes when freeProgram walks them.
    p->blockCount = count;
    uint64_t pos = (uint64_t)off + 4;
    for (RtNat32 i = 0; i < count; i++) {
        RtNat32 z;
        if (!img.u32(pos, &z) || !img.has(pos + 4, z)) return false;
        p->blocks[i].size = z;
        // An empty block still gets one byte, so bytes is non-null for each block of a loaded
        // program.
        p->blocks[i].bytes = static_cast<RtNat8 *>(RiAllocate(z ? z : 1));
        if (!p->blocks[i].bytes) return false;
        if (z) std::memcpy(p->blocks[i].bytes, img.bytes + pos + 4, z);
        pos += 4 + (uint64_t)z;
    }
    return true;
}

bool Loader::externals(RtNat32 off) {
    RtNat32 count;
    if (!img.u16(off, &count)) return false;
    if (!img.has((uint64_t)off + 2, (uint64_t)count * 2)) return false;
    p->externals = allocateArray<RtVMStub>(count);
    p->externalValue = allocateArray<RtNat8>(count);
    p->externalRelease = allocateArray<RtNat8>(count);
    if (count && (!p->externals || !p->externalValue || !p->externalRelease)) return false;
    p->externalCount = count;
    uint64_t pos = (uint64_t)off + 2;
    for (RtNat32 i = 0; i < count; i++) {
        RtNat32 n;
        if (!img.u16(pos, &n) || !img.has(pos + 2, n)) return false;
        char *name = copyText(img.bytes + pos + 2, n);
        if (!name) return false;
        pos += 2 + (uint64_t)n;
        RtVMStub stub = nullptr;
        Shape shape;
        // A name fails when the registry does not know it, when it has no stub, or when isFileName
        // accepts it and the program's origin is not the kit. The three cases give the same
        // diagnostic, which carries the name.
        if (!findNative(name, &stub, &shape) || !stub || (origin != RI_VM_ORIGIN_KIT && isFileName(name))) {
            RiDiagnosticBegin(RI_SEVERITY_ERROR, RI_VM_DIAG_UNRESOLVED, RI_MODULE_VM);
            RiDiagnosticString(name);
            RiDiagnosticEnd();
            RiDeallocate(name);
            return false;
        }
        // What the call leaves comes from the registration; the stub is not
        // called before the program runs.
        p->externalRelease[i] = shape.givesValue < 0 ? 0 : releasedArgument(name, shape.parameters);
        // Freed here because the release lookup above still needed the name; the early return
        // below then leaks nothing.
        RiDeallocate(name);
        if (shape.givesValue < 0) return false; // a stub of no known shape cannot be proved
        p->externals[i] = stub;
        // prove uses this as the change in stack depth that a call of this external makes.
        p->externalValue[i] = (RtNat8)shape.givesValue;
    }
    return true;
}

// Turns instructions of varying length into cells of one size, so that jump offsets can count
// cells instead of bytes. An instruction gives one cell, except opcode 1 with an embedded global
// reference, which gives two. Bytes left over after the last cell are ignored.
bool Loader::translate(Function &f, uint64_t pos, uint64_t end) {
    RtNat32 n = f.cellCount;
    f.cells = allocateArray<Cell>(n);
    if (!f.cells) return false;
    // The same bytes with the function's end as the size: offsets stay absolute, while a read past
    // the function fails even if the image goes on.
    Image code{img.bytes, (size_t)end};
    for (RtNat32 c = 0; c < n; c++) {
        RtNat32 op;
        if (!code.u16(pos, &op)) return false;
        pos += 2;
        // Tested before opInfo is asked about the opcode.
        if (op >= OPCODE_COUNT) return false; // no such opcode
        Cell &cell = f.cells[c];
        cell.opcode = op;
        const OpInfo &info = opInfo(op);
        cell.handler = info.handler;
        RtNat32 a = 0, b = 0;
        switch (info.kind) {
        case K_NONE: break;
        case K_INT8:
            if (!code.u8(pos, &a)) return false;
            // Sign-extended to 32 bits: the byte 0xFE becomes 0xFFFFFFFE, which prove reads back
            // as the offset -2.
            a = (RtNat32)(RtInt32)(int8_t)a, pos += 1;
            break;
        case K_NAT8:
            if (!code.u8(pos, &a)) return false;
            pos += 1;
            break;
        case K_INT16:
            if (!code.u16(pos, &a)) return false;
            a = (RtNat32)(RtInt32)(int16_t)a, pos += 2;
            break;
        case K_NAT16:
            if (!code.u16(pos, &a)) return false;
            pos += 2;
            break;
        case K_WORD:
            if (!code.u32(pos, &a)) return false;
            pos += 4;
            break;
        case K_DOUBLE:
            if (!code.f64(pos, &cell.op.d)) return false;
            pos += 8;
            break;
        case K_NAT16_WORD:
            if (!code.u16(pos, &a) || !code.u32(pos + 2, &b)) return false;
            pos += 6;
            break;
        case K_WORD_WORD:
            if (!code.u32(pos, &a) || !code.u32(pos + 4, &b)) return false;
            pos += 8;
            break;
        case K_WORD_NAT16:
            if (!code.u32(pos, &a) || !code.u16(pos + 4, &b)) return false;
            pos += 6;
            break;
        case K_SPECIAL:
            if (op == 496) {
                RtNat32 m;
                // The count must be odd because the table is one offset followed by pairs whose
                // second word is an offset. With m = 5 the offsets are words 0, 2 and 4. The
                // length check covers the whole table, so the reads in the loop below cannot fail.
                if (!code.u32(pos, &m) || m == 0 || m % 2 == 0 || !code.has(pos + 4, (uint64_t)m * 4)) return false;
                auto *t = static_cast<SwitchTable *>(RiAllocate(sizeof(SwitchTable)));
                if (!t) return false;
                t->count = m;
                t->words = allocateArray<RtInt32>(m);
                // Attached to the cell before the words are checked, so that freeProgram finds the
                // table if their allocation failed.
                cell.op.table = t;
                if (!t->words) return false;
                for (RtNat32 i = 0; i < m; i++) {
                    RtNat32 v;
                    code.u32(pos + 4 + 4 * (uint64_t)i, &v);
                    t->words[i] = (RtInt32)v;
                }
                pos += 4 + (uint64_t)m * 4;
                // Skips the common ending, which would overwrite the table pointer with a and b.
                continue;
            } else {
                RtNat32 flag, hi, lo;
                if (!code.u8(pos, &flag) || !code.u8(pos + 1, &hi) || !code.u16(pos + 2, &lo)) return false;
                // The length has 24 bits, its high byte stored ahead of the low 16: hi = 1 and lo
                // = 2 give 0x10002.
                RtNat32 length = (hi << 16) | lo;
                pos += 4;
                if (op == 2) a = flag, b = length;
                if (op == 1 && flag == 1) {
                    // An embedded global reference, translated into the next cell.
                    RtNat32 x;
                    // The reference fills a cell of its own, so a second cell must still be
                    // available within the declared count.
                    if (c + 1 >= n || !code.u16(pos, &x) || (x != 583 && x != 584)) return false;
                    pos += 2;
                    Cell &next = f.cells[c + 1];
                    next.opcode = x;
                    next.handler = opInfo(x).handler;
                    if (!code.u32(pos, &next.op.w.a)) return false;
                    pos += 4;
                    if (x == 584) {
                        if (!code.u32(pos, &next.op.w.b)) return false;
                        pos += 4;
                    }
                    // In this form the 32-bit length after the reference replaces the 24-bit one
                    // read above.
                    if (!code.u32(pos, &length)) return false;
                    pos += 4;
                    cell.op.w.a = cell.op.w.b = 0;
                    // The next cell is already filled, so the loop must not translate into it
                    // again.
                    c++;
                }
                // The payload is checked to lie inside the function and then stepped over; its
                // bytes are not kept in the cell.
                if (!code.has(pos, length)) return false;
                pos += length;
                if (op == 2) cell.op.w.a = a, cell.op.w.b = b;
                continue;
            }
        }
        // The double shares its storage with a and b, so storing them would destroy it.
        if (info.kind != K_DOUBLE) cell.op.w.a = a, cell.op.w.b = b;
        impliedOperands(cell);
    }
    return true;
}

// The table is a 16-bit count followed by 8 bytes for each function: code offset and code size.
// The code itself opens with two words, the cell count and the stack depth.
bool Loader::functionTable(RtNat32 off) {
    RtNat32 count;
    if (!img.u16(off, &count) || !img.has((uint64_t)off + 2, (uint64_t)count * 8)) return false;
    p->functions = allocateArray<Function>(count);
    if (count && !p->functions) return false;
    p->functionCount = count;
    for (RtNat32 j = 0; j < count; j++) {
        RtNat32 codeOff, codeSize;
        img.u32((uint64_t)off + 2 + 8 * (uint64_t)j, &codeOff);
        img.u32((uint64_t)off + 6 + 8 * (uint64_t)j, &codeSize);
        // A function without code keeps its index, so calls by number still match. It has no
        // cells, prove accepts it, and RiVMProgramFunctionHasCode answers 0 for it.
        if (!codeSize) continue;
        if (!img.has(codeOff, codeSize)) return false;
        Function &f = p->functions[j];
        RtNat32 n, d = 0;
        if (!img.u32(codeOff, &n) || codeSize < 4) return false;
        if (!n) continue;
        // Both header words must be present once there are cells. The limit below then bounds the
        // allocation by the image: a code size of 28 leaves 20 bytes, so more than 10 cells are
        // refused.
        if (codeSize < 8 || !img.u32((uint64_t)codeOff + 4, &d)) return false;
        // Every instruction takes at least its 2-byte opcode.
        if (n > (codeSize - 8) / 2 || d > MAX_DEPTH) return false;
        // Set before the translation, which sizes its array by it; freeProgram also needs it to
        // find switch tables after a failure halfway.
        f.cellCount = n;
        f.depth = d;
        if (!translate(f, (uint64_t)codeOff + 8, (uint64_t)codeOff + codeSize)) return false;
    }
    return true;
}

bool Loader::functionNames(RtNat32 off) {
    // This table has no count of its own, so the function table must have been read before it. The
    // same holds for the return kinds.
    RtNat32 count = p->functionCount;
    if (!img.has(off, (uint64_t)count * 4)) return false;
    p->functionNames = allocateArray<char *>(count);
    if (count && !p->functionNames) return false;
    uint64_t pos = off;
    for (RtNat32 j = 0; j < count; j++) {
        RtNat32 n;
        // The check above allowed for the length words alone; each text is checked here as its
        // length becomes known.
        if (!img.u32(pos, &n) || !img.has(pos + 4, n)) return false;
        p->functionNames[j] = copyText(img.bytes + pos + 4, n);
        if (!p->functionNames[j]) return false;
        pos += 4 + (uint64_t)n;
    }
    return true;
}

bool Loader::returnKinds(RtNat32 off) {
    RtNat32 count = p->functionCount;
    if (!img.has(off, (uint64_t)count * 4)) return false;
    p->returnKinds = allocateArray<RtNat32>(count);
    if (count && !p->returnKinds) return false;
    for (RtNat32 j = 0; j < count; j++) img.u32((uint64_t)off + 4 * (uint64_t)j, &p->returnKinds[j]);
    return true;
}

// Reads the bytes that the type calls for and moves pos just past them, since the next global
// begins there. The caller sets the type first. A false answer leaves the global in a state that
// freeProgram can release.
bool Loader::readGlobalValue(uint64_t &pos, RtVMGlobal &g) {
    RtData &v = g.value;
    RtType t = v.type;
    // One copy serves scalars, vectors and boxes, as they share the start of the union. For k = 3
    // it takes 24 bytes.
    auto doubles = [&](int k) {
        if (!img.has(pos, 8 * (uint64_t)k)) return false;
        std::memcpy(v.u.dv, img.bytes + pos, 8 * (size_t)k);
        pos += 8 * (uint64_t)k;
        return true;
    };
    switch (t) {
    case 1: case 2: case 5: case 6: case 21: case 39:
        if (!img.u32(pos, &v.u.n32)) return false;
        pos += 4;
        break;
    case 3: case 4: return doubles(1);
    case 7: case 8: case 9: case 42: case 43: return doubles(3);
    case 31: case 49: return doubles(4);
    case 44: return doubles(6);
    case 48: return doubles(2);
    case 33: case 34: {
        RtNat32 x;
        if (!img.u16(pos, &x)) return false;
        v.u.n16 = (RtNat16)x;
        pos += 2;
        break;
    }
    case 45: {
        RtNat32 x;
        if (!img.u8(pos, &x)) return false;
        v.u.n8 = (RtNat8)x;
        pos += 1;
        break;
    }
    case 10: {
        RtNat32 n;
        if (!img.u32(pos, &n) || !img.has(pos + 4, n)) return false;
        // An empty string stays a null pointer that is not owned.
        if (n) {
            v.u.str = copyText(img.bytes + pos + 4, n);
            if (!v.u.str) return false;
            g.owned = 1;
        }
        pos += 4 + (uint64_t)n;
        break;
    }
    case 23: case 24: case 25: case 26: case 27: case 30: case 32: case 37: case 38: case 41: case 47: {
        RtNat32 n;
        if (!img.u32(pos, &n)) return false;
        pos += 4;
        // Types 30 and 32 store a count but no elements. As no image bytes back that count, it is
        // limited by MAX_ARRAY_WITHOUT_DATA, and the elements start as zero bytes.
        bool inImage = t != 30 && t != 32;
        uint64_t bytes = (uint64_t)n * elementSize(t);
        if (inImage ? !img.has(pos, (uint64_t)n * (t == 32 ? 0 : elementSize(t))) : n > MAX_ARRAY_WITHOUT_DATA)
            return false;
        v.u.arr.count = n;
        if (n) {
            v.u.arr.data = RiAllocate(bytes);
            if (!v.u.arr.data) return false;
            // Tells freeProgram to release the buffer, also when a later global fails to load.
            g.owned = 1;
            if (inImage) std::memcpy(v.u.arr.data, img.bytes + pos, bytes), pos += bytes;
            else std::memset(v.u.arr.data, 0, bytes);
        }
        break;
    }
    default:
        // Pointers and function addresses start null; RtData and other types
        // carry no value in the image.
        g.owned = 0;
        break;
    }
    return true;
}

bool Loader::globals(RtNat32 off) {
    RtNat32 count;
    if (!img.u32(off, &count)) return false;
    // Every global takes at least its name length and type.
    if (!img.has((uint64_t)off + 4, (uint64_t)count * 8)) return false;
    p->globals = allocateArray<RtVMGlobal>(count);
    if (count && !p->globals) return false;
    p->globalCount = count;
    uint64_t pos = (uint64_t)off + 4;
    for (RtNat32 j = 0; j < count; j++) {
        RtVMGlobal &g = p->globals[j];
        RtNat32 n, t;
        if (!img.u32(pos, &n) || !img.has(pos + 4, n)) return false;
        g.name = copyText(img.bytes + pos + 4, n);
        if (!g.name) return false;
        pos += 4 + (uint64_t)n;
        if (!img.u32(pos, &t)) return false;
        pos += 4;
        g.value.type = t;
        if (!readGlobalValue(pos, g)) return false;
    }
    return true;
}

// The proof of one function's code (see the file comment).
bool Loader::prove(RtNat32 index) {
    // Walks the code without running it, tracking stack depth and the call being prepared. A cell
    // is queued on its first arrival and its entry state recorded; a later arrival has to bring
    // the same state. Each cell is thus examined at most once, so loops in the code cannot keep
    // the walk going.
    const Function &fn = p->functions[index];
    RtNat32 n = fn.cellCount;
    if (!fn.cells) return true;
    struct In {
        RtInt32 depth = -1; // -1: not reached yet
        // Index of the function whose call is being prepared, or -1 for none.
        RtInt32 prepared = -1;
        int64_t written = 0; // -1: not known
        // Size of the argument area that the prepare instruction asked for.
        RtNat32 area = 0;
        bool operator!=(const In &o) const {
            return depth != o.depth || prepared != o.prepared || written != o.written || area != o.area;
        }
    };
    std::vector<In> in(n);
    std::vector<RtNat32> work;
    // Execution starts at cell 0 with an empty stack and no call in preparation.
    in[0].depth = 0;
    work.push_back(0);
    auto reach = [&](int64_t target, const In &s) {
        // Also catches falling off the end: in a function of 5 cells, cell 4 going on to the next
        // one asks for cell 5 and fails.
        if (target < 0 || target >= (int64_t)n) return false;
        In &t = in[(size_t)target];
        if (t.depth < 0) {
            t = s;
            work.push_back((RtNat32)target);
            return true;
        }
        // Paths that meet must agree on everything, not just on depth; two branches that prepared
        // different functions cannot join.
        return !(t != s);
    };
    while (!work.empty()) {
        RtNat32 c = work.back();
        work.pop_back();
        // A copy, because s becomes the state after the instruction while in[c] must stay the
        // state on entry.
        In s = in[c];
        const Cell &cell = fn.cells[c];
        const OpInfo &info = opInfo(cell.opcode);
        RtNat32 a = cell.op.w.a, b = cell.op.w.b;
        // need is how many operands must be on the stack beforehand, delta the net change. Some
        // roles replace them with values taken from the operands or from what is called.
        int64_t need = info.need, delta = info.delta;
        switch (info.role) {
        case R_REMOVE: need = a, delta = -(int64_t)a; break;
        case R_RETURN: need = a ? 1 : 0; break;
        case R_NATIVE:
            if (a >= p->externalCount) return false;
            delta = p->externalValue[a];
            break;
        case R_CALL:
            if (s.prepared < 0) return false;
            // Depends on returnsValue of the called function, which may stand later in the table;
            // parse therefore settles it for each function before the first proof.
            delta = p->functions[s.prepared].returnsValue ? 1 : 0;
            s.prepared = -1, s.written = 0, s.area = 0;
            break;
        case R_PREPARE:
            // Calls are prepared one at a time: a second prepare before the pending call is
            // refused.
            if (s.prepared >= 0 || b >= p->functionCount) return false;
            s.prepared = (RtInt32)b, s.area = a, s.written = 0;
            break;
        case R_ARG: {
            if (s.prepared < 0) return false;
            // Opcode 462 carries its width as an operand; -1 stands for a width not known here.
            // The sum may reach the area but not pass it: an area of 16 takes two widths of 8 and
            // refuses any more.
            int64_t width = cell.opcode == 462 ? (int64_t)a : cell.opcode == 473 ? -1 : info.argWidth;
            if (width < 0 || s.written < 0) s.written = -1;
            else if ((s.written += width) > (int64_t)s.area) return false;
            break;
        }
        case R_DATA:
            if (a >= p->blockCount) return false;
            break;
        case R_GLOBAL:
            // The two reserved indices lie outside the table and name the program's built-in
            // globals.
            if (a >= p->globalCount && a != RI_VM_GLOBAL_SHADER_GLOBALS && a != RI_VM_GLOBAL_VERTEX) return false;
            break;
        case R_NATIVE_RECORD:
            if (a >= NATIVE_RECORDS) return false;
            break;
        default: break;
        }
        // Checked apart from the resulting depth. An instruction with need 2 and delta -1 at depth
        // 1 would end at 0, which looks valid, although it read below the stack.
        if (s.depth < need) return false;
        int64_t after = s.depth + delta;
        if (after < 0 || after > (int64_t)fn.depth) return false;
        s.depth = (RtInt32)after;
        int64_t here = c;
        switch (info.flow) {
        case F_NEXT:
            if (!reach(here + 1, s)) return false;
            break;
        case F_JUMP_A:
            // The offset counts cells from the jump itself and is signed: 0xFFFFFFFE at cell 7
            // leads to cell 5.
            if (!reach(here + (RtInt32)a, s)) return false;
            break;
        case F_ABS:
            // Here a is the number of the target cell, not an offset.
            if (!reach(a, s)) return false;
            break;
        case F_BRANCH_A:
            if (!reach(here + 1, s) || !reach(here + (RtInt32)a, s)) return false;
            break;
        case F_BRANCH_B:
            if (!reach(here + 1, s) || !reach(here + (RtInt32)b, s)) return false;
            break;
        case F_SWITCH: {
            const SwitchTable *t = cell.op.table;
            // Word 0 is an offset by itself; the loop then takes the second word of each pair.
            if (!reach(here + t->words[0], s)) return false;
            for (RtNat32 i = 1; i + 1 < t->count; i += 2)
                if (!reach(here + t->words[i + 1], s)) return false;
            break;
        }
        case F_RETURN:
        // The path ends, so there is no successor to check.
        case F_HALT:
            break;
        }
    }
    return true;
}

struct Entry {
    // Kept apart from the size because a required table may be listed yet empty.
    bool present = false;
    RtNat32 offset = 0, size = 0;
};

// Reads the whole image into p; false on any failure.
bool parse(Loader &L) {
    const Image &img = L.img;
    RtNat32 sections, first = 0, sectionOffset = 0;
    // Byte 4, after the image's size word, counts the sections; each has a 9-byte record beginning
    // with its type and a 32-bit offset. The first section of type 1 is the one used.
    if (!img.u8(4, &sections) || !img.has(5, (uint64_t)sections * 9)) return false;
    bool found = false;
    for (RtNat32 i = 0; i < sections && !found; i++) {
        RtNat32 type = 0;
        img.u8(5 + 9 * (uint64_t)i, &type);
        if (type == 1) found = true, first = i;
    }
    if (!found) return false;
    img.u32(5 + 9 * (uint64_t)first + 1, &sectionOffset);
    RtNat32 entries;
    if (!img.u8(sectionOffset, &entries) || !img.has((uint64_t)sectionOffset + 1, (uint64_t)entries * 9)) return false;
    Entry kinds[10];
    for (RtNat32 i = 0; i < entries; i++) {
        uint64_t at = (uint64_t)sectionOffset + 1 + 9 * (uint64_t)i;
        RtNat32 kind = 10, off = 0, size = 0; // read whole: the entries were checked to fit
        img.u8(at, &kind);
        img.u32(at + 1, &off);
        img.u32(at + 5, &size);
        // Unknown kinds are passed over, not refused. If a kind is listed twice, the later entry
        // wins.
        if (kind >= 10) continue;
        if (size && !img.has(off, size)) return false; // a table past the image's end
        kinds[kind] = Entry{true, off, size};
    }
    // Kinds 5 and 9, data blocks and globals, may be missing; these four may not.
    for (RtNat32 k : {1u, 3u, 7u, 8u})
        if (!kinds[k].present) return false;
    if (kinds[5].size && !L.dataBlocks(kinds[5].offset)) return false;
    if (kinds[1].size && !L.externals(kinds[1].offset)) return false;
    if (!L.functionTable(kinds[3].offset)) return false;
    if (kinds[7].size && !L.functionNames(kinds[7].offset)) return false;
    if (kinds[8].size && !L.returnKinds(kinds[8].offset)) return false;
    if (kinds[9].size && !L.globals(kinds[9].offset)) return false;
    // A function returns a value at every return or at none.
    for (RtNat32 j = 0; j < L.p->functionCount; j++) {
        Function &f = L.p->functions[j];
        // -1 until a return is seen, then 0 or 1 by whether that return passes a value. A function
        // without opcode 111 ends with returnsValue 0.
        int passing = -1;
        for (RtNat32 c = 0; f.cells && c < f.cellCount; c++) {
            if (f.cells[c].opcode != 111) continue;
            int flag = f.cells[c].op.w.a != 0;
            if (passing >= 0 && passing != flag) return false;
            passing = flag;
        }
        f.returnsValue = passing == 1;
    }
    for (RtNat32 j = 0; j < L.p->functionCount; j++)
        if (!L.prove(j)) return false;
    // Done once the whole program is proved, because prove reads opcodes and offsets as translate
    // left them.
    for (RtNat32 j = 0; j < L.p->functionCount; j++) fuseCells(L.p->functions[j]);
    return true;
}

// Emits the diagnostic and supplies the status, so a caller can return its result directly.
RtStatus badImage() {
    RiDiagnosticBegin(RI_SEVERITY_ERROR, RI_VM_DIAG_BAD_IMAGE, RI_MODULE_VM);
    RiDiagnosticEnd();
    return RI_VM_ERR_FAILED;
}

} // namespace

// Functions that end the life of what a handle argument names: every
// "...Destroy" of the kernel's names takes the object it destroys first; the
// others are listed with the position of the argument they free. After such
// a call the handle names nothing, so a second call with it is refused
// instead of handing the kernel a freed pointer.
RtNat8 releasedArgument(const char *name, RtNat32 parameters) {
    static const struct {
        const char *name;
        RtNat8 argument;
    } listed[] = {
        {"RiDeallocate", 1},
        {"RiReallocate", 1 | RELEASE_ON_VALUE},
        {"RiFreeListDeallocate", 2},
        {"RiShaderPrototypeDestroyInstance", 1},
        {"RiPhotoFreeColourHandle", 1},
        {"RiFileClose", 1},
        {"fclose", 1},
    };
    // The low 7 bits give the argument's position counted from 1, and RELEASE_ON_VALUE is a flag
    // beside them. A position beyond the parameter count answers 0, as for RiFreeListDeallocate
    // with a single parameter.
    for (const auto &l : listed)
        if (std::strcmp(l.name, name) == 0) return (RtNat32)(l.argument & 0x7F) <= parameters ? l.argument : 0;
    size_t n = std::strlen(name);
    constexpr size_t SUFFIX = sizeof "Destroy" - 1;
    // Something must stand between the prefix and the suffix: RiViewDestroy answers 1, while
    // RiDestroy, at exactly 9 characters, answers 0.
    if (parameters >= 1 && n > SUFFIX + 2 && std::strncmp(name, "Ri", 2) == 0 &&
        std::strcmp(name + n - SUFFIX, "Destroy") == 0)
        return 1;
    return 0;
}

} // namespace rivm

using namespace rivm;

extern "C" {

RtNat32 RiVMImageGetSize(const void *image) {
    if (!image) return 0;
    RtNat32 v;
    // Reads 4 bytes without knowing the buffer's length, so the caller must supply at least that
    // many.
    std::memcpy(&v, image, 4);
    return v;
}

RtStatus RiVMProgramLoadImage(const void *image, size_t size, RtVMOrigin origin, RtVMProgram **out) {
    if (!out) return RI_VM_ERR_FAILED;
    auto *p = static_cast<RtVMProgram *>(RiAllocate(sizeof(RtVMProgram)));
    if (!p) return RI_VM_ERR_FAILED;
    // freeProgram depends on this zeroing if loading stops early.
    std::memset(static_cast<void *>(p), 0, sizeof *p);
    Loader L{Image{static_cast<const RtNat8 *>(image), size}, p, origin};
    // The size check comes before RiVMImageGetSize reads the first word. Five bytes cover that
    // word and the section count, and the stored size must match the given one exactly.
    bool good = image && size >= 5 && RiVMImageGetSize(image) == size;
    // The proof's work lists are the reading's own: memory running out there
    // fails the reading as any other failure inside it does.
    try {
        good = good && parse(L);
    } catch (const std::bad_alloc &) {
        good = false;
    }
    if (good) {
        p->origin = origin;
        p->shaderGlobals.name = copyText("$shader_globals");
        p->vertex.name = copyText("$vertex");
        good = p->shaderGlobals.name && p->vertex.name;
    }
    // Failures from here give up the partial program and leave *out unset.
    if (!good) {
        freeProgram(p);
        return badImage();
    }
    *out = p;
    return 0;
}

RtStatus RiVMProgramLoad(const void *image, RtVMProgram **out) {
    // The length comes from the image's own first word, so the buffer must really hold that many
    // bytes. A null image gives size 0 and fails in the loader.
    return RiVMProgramLoadImage(image, RiVMImageGetSize(image), RI_VM_ORIGIN_DOCUMENT, out);
}

RtStatus RiVMProgramDestroy(RtVMProgram *program) {
    State *st = state();
    if (!program) return RI_ERR_BAD_ARG;
    if (st && st->running && st->program == program) return RI_VM_ERR_FAILED; // in use by the call in progress
    // A failed purge is reported in the result, but the program is freed all the same.
    RtStatus s = st && st->frames ? RiFreeListPurge(st->frames) : 0;
    // Must precede freeProgram: kept regions are found by the program's address, which means
    // nothing once the memory is released.
    if (st) forgetKeptRegions(st, program);
    freeProgram(program);
    return s;
}

RtStatus RiVMFree(void *block) {
    RiDeallocate(block);
    return 0;
}

// Copies the names, so the caller owns both the list and each string in it, and the result
// outlives the program. With no names the answer is 0 with a null list.
static RtStatus listNames(RtNat32 count, char *const *names, RtNat32 *outCount, char ***out) {
    if (!outCount || !out) return RI_ERR_BAD_ARG;
    *outCount = 0;
    *out = nullptr;
    if (!count || !names) return 0;
    auto **list = static_cast<char **>(RiAllocate(sizeof(char *) * count));
    if (!list) return RI_ERR_NO_MEMORY;
    for (RtNat32 i = 0; i < count; i++) {
        list[i] = copyText(names[i] ? names[i] : "");
        if (!list[i]) {
            // Releases the copies made so far; entry i itself is null.
            for (RtNat32 k = 0; k < i; k++) RiDeallocate(list[k]);
            RiDeallocate(list);
            return RI_ERR_NO_MEMORY;
        }
    }
    *outCount = count;
    *out = list;
    return 0;
}

RtStatus RiVMProgramListFunctions(RtVMProgram *program, RtNat32 *count, char ***names) {
    if (!program) return RI_ERR_BAD_ARG;
    return listNames(program->functionNames ? program->functionCount : 0, program->functionNames, count, names);
}

RtStatus RiVMProgramListGlobals(RtVMProgram *program, RtNat32 *count, char ***names) {
    if (!program) return RI_ERR_BAD_ARG;
    // The names sit inside the global records, so their pointers are gathered into one array for
    // listNames, which makes the copies.
    std::vector<char *> n;
    try {
        n.resize(program->globalCount);
    } catch (const std::bad_alloc &) {
        // The exception is turned into a status here so that it does not leave a function with C
        // linkage.
        if (count) *count = 0;
        if (names) *names = nullptr;
        return RI_ERR_NO_MEMORY;
    }
    for (RtNat32 i = 0; i < program->globalCount; i++) n[i] = program->globals[i].name;
    return listNames(program->globalCount, n.data(), count, names);
}

RtStatus RiVMProgramGlobalIndex(RtVMProgram *program, const char *name, RtNat32 *index) {
    if (!program || !name) return 2;
    RtNat32 i = 0;
    // The reserved names are compared first, so a global of the image with such a name cannot be
    // found by name. Among equal names in the table the lowest index wins.
    if (std::strcmp(name, "$shader_globals") == 0) i = RI_VM_GLOBAL_SHADER_GLOBALS;
    else if (std::strcmp(name, "$vertex") == 0) i = RI_VM_GLOBAL_VERTEX;
    else {
        for (i = 0; i < program->globalCount; i++)
            if (std::strcmp(program->globals[i].name, name) == 0) break;
        if (i == program->globalCount) return 2;
    }
    if (index) *index = i;
    return 0;
}

RtStatus RiVMProgramGetGlobal(RtVMProgram *program, RtNat32 index, RtVMGlobal **global) {
    if (!program || !global) return RI_ERR_BAD_ARG;
    // The pointer leads into the program itself and is valid until the program is destroyed.
    if (index == RI_VM_GLOBAL_SHADER_GLOBALS) *global = &program->shaderGlobals;
    else if (index == RI_VM_GLOBAL_VERTEX) *global = &program->vertex;
    else if (index < program->globalCount) *global = &program->globals[index];
    else return RI_ERR_BAD_ARG;
    return 0;
}

RtStatus RiVMProgramFindGlobal(RtVMProgram *program, const char *name, RtVMGlobal **global) {
    RtNat32 index;
    if (RiVMProgramGlobalIndex(program, name, &index) != 0) return 2;
    return RiVMProgramGetGlobal(program, index, global);
}

RtStatus RiVMGlobalGetName(RtVMGlobal *global, char **name, RtNat32 *length) {
    if (!global || !name) return RI_ERR_BAD_ARG;
    const char *n = global->name ? global->name : "";
    *name = copyText(n);
    if (!*name) return RI_ERR_NO_MEMORY;
    // The length excludes the terminator. The copied name belongs to the caller.
    if (length) *length = (RtNat32)std::strlen(n);
    return 0;
}

RtStatus RiVMGlobalSetName(RtVMGlobal *global, const char *name) {
    if (!global || !name) return RI_ERR_BAD_ARG;
    // Copied before the old name is freed: the argument may be the global's own name, and a
    // failure leaves the global unchanged.
    char *copy = copyText(name);
    if (!copy) return RI_ERR_NO_MEMORY;
    RiDeallocate(global->name);
    global->name = copy;
    return 0;
}

RtStatus RiVMGlobalGetValue(RtVMGlobal *global, RtData *value) {
    if (!global || !value) return RI_ERR_BAD_ARG;
    *value = global->value;
    return 0;
}

RtStatus RiVMGlobalSetValue(RtVMGlobal *global, const RtData *value) {
    if (!global || !value) return RI_ERR_BAD_ARG;
    // Called while both the old and the new value are still intact.
    noteGlobalSet(global->value, *value);
    // The value the global already owns, set back (as read by
    // RiVMGlobalGetValue): it stays owned rather than freed under the global.
    const RtData &old = global->value;
    const bool same = global->owned && value->type == old.type &&
                      ((old.type == RI_TYPE_STRING && value->u.str == old.u.str) ||
                       (isArrayType(old.type) && value->u.arr.data == old.u.arr.data));
    if (same) {
        // The pointer is unchanged but other parts, such as an array's count, may differ, so the
        // record is still copied.
        global->value = *value;
        return 0;
    }
    freeGlobalValue(*global);
    global->value = *value;
    // The new value is borrowed: the program will not free its string or array, and the caller
    // must keep that storage alive while the global refers to it.
    global->owned = 0;
    return 0;
}

RtBoolean RiVMProgramHasFunction(RtVMProgram *program, const char *name) {
    RtNat32 index;
    return RiVMProgramFunctionIndex(program, name, &index) == 0 ? 1 : 0;
}

RtBoolean RiVMProgramFunctionHasCode(RtVMProgram *program, RtNat32 index) {
    // A null program, an index out of range and a function without cells all answer 0.
    return program && index < program->functionCount && program->functions[index].cellCount ? 1 : 0;
}

} // extern "C"
