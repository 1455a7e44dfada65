// vmasm.h - a small assembler of bytecode program images for the tests: code
// is written instruction by instruction, and the builder lays out the image
// (header, program section, tables) the way the machine reads it.
#ifndef QUARN_TESTS_VM_VMASM_H
#define QUARN_TESTS_VM_VMASM_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vmasm {

using Bytes = std::vector<uint8_t>;

// Keeps the low byte only. The wider writers are built on it and so store the low byte first:
// put16 of 0x1234 appends 34 12.
inline void put8(Bytes &b, uint32_t v) { b.push_back((uint8_t)v); }
inline void put16(Bytes &b, uint32_t v) {
    put8(b, v);
    put8(b, v >> 8);
}
inline void put32(Bytes &b, uint32_t v) {
    put16(b, v);
    put16(b, v >> 16);
}
// Appends the eight bytes of the double's own bit pattern, low word first: 42.0 is
// 0x4045000000000000 and ends in 45 40. The memcpy reads the bits without breaking the aliasing
// rules.
inline void putD(Bytes &b, double d) {
    uint64_t v;
    std::memcpy(&v, &d, 8);
    put32(b, (uint32_t)v);
    put32(b, (uint32_t)(v >> 32));
}
// Overwrites four bytes that must already exist; nothing is appended and the range isn't checked.
// Used to fill in offsets and sizes once they are known.
inline void put32At(Bytes &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = (uint8_t)(v >> (8 * i));
}

// The code of one function: each emitter writes one instruction and counts
// one cell.
struct Code {
    Bytes bytes;
    // Written in front of the code as its cell count, unless the function overrides it, so it must
    // be kept in step with the bytes.
    uint32_t cells = 0;

    // The base of the other emitters: 16 bits of opcode and one cell. Returning the object lets
    // the instructions be chained.
    Code &op(uint32_t opcode) {
        put16(bytes, opcode);
        cells++;
        return *this;
    }
    // The comma expressions run left to right: opcode, operands, then the object as the result.
    // Operands add bytes but no cells.
    Code &op8(uint32_t opcode, uint32_t a) { return op(opcode), put8(bytes, a), *this; }
    Code &op16(uint32_t opcode, uint32_t a) { return op(opcode), put16(bytes, a), *this; }
    Code &op32(uint32_t opcode, uint32_t a) { return op(opcode), put32(bytes, a), *this; }
    Code &opD(uint32_t opcode, double d) { return op(opcode), putD(bytes, d), *this; }
    Code &op16_32(uint32_t opcode, uint32_t a, uint32_t b) { return op(opcode), put16(bytes, a), put32(bytes, b), *this; }
    Code &op32_32(uint32_t opcode, uint32_t a, uint32_t b) { return op(opcode), put32(bytes, a), put32(bytes, b), *this; }
    Code &op32_16(uint32_t opcode, uint32_t a, uint32_t b) { return op(opcode), put32(bytes, a), put16(bytes, b), *this; }
    // Opcode 496: default offset, then (case, offset) pairs.
    Code &tableSwitch(const std::vector<int32_t> &words) {
        // One cell, however many words follow.
        op(496);
        // The count is of words, not of pairs: {3, 5, 2} writes 3 and then the three words, so a
        // well-formed list has an odd length.
        put32(bytes, (uint32_t)words.size());
        for (int32_t w : words) put32(bytes, (uint32_t)w);
        return *this;
    }
    // Opcode 2: inline data of `length` bytes.
    Code &inlineData(uint32_t flag, const Bytes &data) {
        op(2);
        put8(bytes, flag);
        // A 24-bit length with its high byte first and the low 16 bits after it in low-byte order:
        // 0x012345 gives 01 45 23. Larger sizes lose their top bits.
        put8(bytes, (uint32_t)data.size() >> 16);
        put16(bytes, (uint32_t)data.size());
        bytes.insert(bytes.end(), data.begin(), data.end());
        return *this;
    }
    // Opcode 1 with flag 1: an embedded 583 (one operand) or 584 (two), then
    // a 32-bit length of inline data. Two cells.
    Code &embedded(uint32_t x, uint32_t a, uint32_t b, const Bytes &data) {
        op(1);
        put8(bytes, 1);
        put8(bytes, 0);
        put16(bytes, 0);
        put16(bytes, x);
        put32(bytes, a);
        // For 583, or any other value, the second operand is dropped.
        if (x == 584) put32(bytes, b);
        put32(bytes, (uint32_t)data.size());
        bytes.insert(bytes.end(), data.begin(), data.end());
        // The second cell; op(1) has counted the first.
        cells++;
        return *this;
    }
    // Raw bytes counted as `cellCount` cells (for malformed code).
    Code &raw(const Bytes &b, uint32_t cellCount) {
        // The count is taken on trust, so it may disagree with the bytes.
        bytes.insert(bytes.end(), b.begin(), b.end());
        cells += cellCount;
        return *this;
    }
};

struct Function {
    std::string name;
    // Goes into the function's code header, right after the cell count.
    uint32_t depth = 8;
    // Kept apart from the code, in the table of kind 8.
    uint32_t returnKind = 0;
    Code code;
    // Leaves the function's offset and size pair at zero, while the function is still counted,
    // named and given a return kind.
    bool noCode = false;
    int64_t cellCountOverride = -1; // the cell count written, when not the counted one
};

struct Global {
    std::string name;
    uint32_t type;
    // No length is written for it, so its size must be what the reader expects of the type, such
    // as four bytes for a 32-bit number.
    Bytes value; // the bytes that follow the type
};

struct Image {
    std::vector<std::string> externals;
    std::vector<Function> functions;
    std::vector<Bytes> blocks;
    std::vector<Global> globals;
    // When false, the table is empty but its sub-entry stays, with size 0; omitKinds removes the
    // sub-entry itself. The same holds for returnKinds.
    bool functionNames = true;
    bool returnKinds = true;
    // Puts a section of kind 2 with zero offset and size ahead of the program's.
    bool leadingOtherSection = false;
    std::vector<uint32_t> omitKinds; // sub-entries left out

    Code &function(const std::string &name, uint32_t depth = 8, uint32_t returnKind = 0) {
        // Functions are numbered in the order they are added. The returned reference holds only
        // until the next call, since push_back may move the vector.
        functions.push_back(Function{name, depth, returnKind, {}, false, -1});
        return functions.back().code;
    }

    // Lays out the total size, a section count, nine-byte section entries (kind, offset, size),
    // then the program's sub-entry count, its nine-byte sub-entries and the tables. Offsets count
    // from the start of the image. With one section and all six kinds the program starts at 14,
    // its sub-entries at 15 and the tables at 69.
    Bytes build() const {
        Bytes out(4, 0);
        uint32_t sections = leadingOtherSection ? 2 : 1;
        put8(out, sections);
        size_t sectionAt = out.size();
        out.resize(out.size() + 9 * sections);
        size_t programAt = out.size();
        // Sub-entries: kinds 1, 3, 5, 7, 8, 9.
        std::vector<uint32_t> kinds = {1, 3, 5, 7, 8, 9};
        std::vector<uint32_t> present;
        for (uint32_t k : kinds) {
            bool omit = false;
            for (uint32_t o : omitKinds) omit |= o == k;
            if (!omit) present.push_back(k);
        }
        put8(out, (uint32_t)present.size());
        size_t entriesAt = out.size();
        out.resize(out.size() + 9 * present.size());
        // Covers the count byte and the sub-entries but not the tables behind them: 1 + 6 * 9 = 55
        // when nothing is omitted.
        uint32_t programSize = (uint32_t)(out.size() - programAt);
        for (size_t i = 0; i < present.size(); i++) {
            uint32_t k = present[i];
            Bytes t = table(k);
            size_t at = out.size();
            out.insert(out.end(), t.begin(), t.end());
            size_t e = entriesAt + 9 * i;
            out[e] = (uint8_t)k;
            put32At(out, e + 1, (uint32_t)at);
            put32At(out, e + 5, (uint32_t)t.size());
            // Must wait until the table is in place, as only then is its absolute position known.
            if (k == 3) patchCode(out, at);
        }
        size_t s = sectionAt;
        if (leadingOtherSection) {
            out[s] = 2;
            put32At(out, s + 1, 0);
            put32At(out, s + 5, 0);
            s += 9;
        }
        out[s] = 1;
        put32At(out, s + 1, (uint32_t)programAt);
        put32At(out, s + 5, programSize);
        // Filled in last, when the length is final.
        put32At(out, 0, (uint32_t)out.size());
        return out;
    }

private:
    // The function table holds (offset, size) pairs; code follows it.
    Bytes table(uint32_t kind) const {
        Bytes t;
        switch (kind) {
        case 1:
            // An empty list gives a table of no bytes, not a zero count. The function table
            // differs: it always carries its count.
            if (externals.empty()) return t;
            // The count and the name lengths are 16 bits wide here and 32 bits in the later
            // tables.
            put16(t, (uint32_t)externals.size());
            for (auto &n : externals) put16(t, (uint32_t)n.size()), t.insert(t.end(), n.begin(), n.end());
            return t;
        case 3: {
            put16(t, (uint32_t)functions.size());
            size_t pairs = t.size();
            t.resize(t.size() + 8 * functions.size());
            for (size_t j = 0; j < functions.size(); j++) {
                const Function &f = functions[j];
                if (f.noCode) continue;
                uint32_t at = (uint32_t)t.size();
                uint32_t n = f.cellCountOverride >= 0 ? (uint32_t)f.cellCountOverride : f.code.cells;
                put32(t, n);
                put32(t, f.depth);
                t.insert(t.end(), f.code.bytes.begin(), f.code.bytes.end());
                put32At(t, pairs + 8 * j, at); // relative: patched to absolute later
                // The size includes the eight header bytes, cell count and depth, as well as the
                // code.
                put32At(t, pairs + 8 * j + 4, (uint32_t)(t.size() - at));
            }
            return t;
        }
        case 5:
            if (blocks.empty()) return t;
            put32(t, (uint32_t)blocks.size());
            for (auto &b : blocks) put32(t, (uint32_t)b.size()), t.insert(t.end(), b.begin(), b.end());
            return t;
        case 7:
            if (!functionNames) return t;
            // No count is written: there is one name for each function, in the same order.
            for (auto &f : functions) put32(t, (uint32_t)f.name.size()), t.insert(t.end(), f.name.begin(), f.name.end());
            return t;
        case 8:
            if (!returnKinds) return t;
            for (auto &f : functions) put32(t, f.returnKind);
            return t;
        case 9:
            if (globals.empty()) return t;
            put32(t, (uint32_t)globals.size());
            for (auto &g : globals) {
                put32(t, (uint32_t)g.name.size());
                t.insert(t.end(), g.name.begin(), g.name.end());
                put32(t, g.type);
                t.insert(t.end(), g.value.begin(), g.value.end());
            }
            return t;
        }
        return t;
    }
    void patchCode(Bytes &out, size_t tableAt) const {
        for (size_t j = 0; j < functions.size(); j++) {
            // A zero pair has to stay zero; adding the table's position would make it point at
            // something.
            if (functions[j].noCode) continue;
            // Skips the 16-bit count to reach pair j.
            size_t e = tableAt + 2 + 8 * j;
            uint32_t rel = (uint32_t)out[e] | (uint32_t)out[e + 1] << 8 | (uint32_t)out[e + 2] << 16 |
                           (uint32_t)out[e + 3] << 24;
            // For one function in a table at 69, the relative offset is 2 + 8 = 10 and the
            // absolute one 79.
            put32At(out, e, (uint32_t)(tableAt + rel));
        }
    }
};

} // namespace vmasm

#endif
