// Random mutations of valid images (a small stand-in for the fuzz target in
// the sanitizer test build): each mutant either loads and runs under a cell
// budget, or is refused with diagnostic 1368; nothing else may happen.
#include <random>

#include "vm/vmtest.h"

using vmasm::Bytes;
using vmasm::Image;

namespace {

// Builds two valid images that between them use externals, data blocks, globals, a counted loop, a
// nested call and a table switch, then damages copies of their bytes at random. Each damaged copy
// goes through the loader, and those accepted are called and destroyed before the next round.
std::vector<Image> parents() {
    std::vector<Image> out;
    Image a;
    a.externals = {"strlen", "memcpy"};
    a.blocks = {Bytes{'a', 'b', 'c', 0}, Bytes(24, 1)};
    a.globals = {{"n", RI_TYPE_INT32, {3, 0, 0, 0}}, {"d", RI_TYPE_DOUBLE_ARRAY, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}};
    vmasm::Code &c = a.function("f", 6, 1);
    c.op(476).op32(452, 0).op(493).op16(475, 0).op32(452, 1).opD(555, 2.0).op(115);
    c.embedded(584, 1, 0, {}).op(152).op(433).op(247).op32(377, 16).op(113).op32(226, 5).op(379).op(112);
    vmasm::Code &g = a.function("g", 4, 4);
    g.op16(87, 3).opD(138, 0.5).opD(245, 0.25).op16(99, 2).op16(4, (uint32_t)-2).op(387).op(112);
    out.push_back(a);
    Image b;
    // Unedited, the switch finds 5 and jumps 2 cells to a halt with 5. If an edit makes it miss,
    // the default jumps 3 to the addition: 5 + (41 + 1) = 47.
    b.function("f", 4, 1).op32_16(453, 8, 1).op32(456, 41).op32(456, 1).op(474).op(126).tableSwitch({3, 5, 2}).op(121).op(112).op(247).op(112);
    b.function("g", 4, 1).op32(504, 0).op(150).op32(504, 4).op(150).op(247).op8(111, 1);
    out.push_back(b);
    return out;
}

TEST_F(VMTest, MutatedImagesLoadOrAreRefused) {
    RiVMSetCellBudget(5000);
    unsigned seed = testSeed();
    std::mt19937 rng(seed);
    int loaded = 0, refused = 0;
    for (const Image &parent : parents()) {
        const Bytes original = parent.build();
        for (int round = 0; round < 1500; round++) {
            // Starting from the intact bytes keeps edits from piling up over the rounds.
            Bytes b = original;
            int edits = 1 + (int)(rng() % 4);
            for (int e = 0; e < edits; e++) {
                size_t at = rng() % b.size();
                switch (rng() % 3) {
                case 0: b[at] = (uint8_t)rng(); break;
                case 1: b[at] ^= (uint8_t)(1u << (rng() % 8)); break;
                default: b[at] = (uint8_t)(rng() % 2 ? 0xFF : 0); break;
                }
            }
            // Undoes any edit to the first four bytes, so mutants differ from their parent only
            // after the size word.
            vmasm::put32At(b, 0, (uint32_t)b.size());
            // Without this, a 1368 from an earlier round could satisfy the check below.
            capturedDiagnostics().clear();
            RtVMProgram *p = nullptr;
            if (RiVMProgramLoadImage(b.data(), b.size(), RI_VM_ORIGIN_DOCUMENT, &p) != 0) {
                refused++;
                ASSERT_TRUE(sawDiagnostic(1368)) << "seed " << seed << " round " << round;
                continue;
            }
            loaded++;
            RtData args[2] = {integer(2), RtData{}};
            args[1].type = RI_TYPE_VECTOR;
            // Neither parent defines a function 2, so that index is tried as well; the arguments
            // need not suit the function called.
            for (RtNat32 f = 0; f < 3; f++) {
                RtData r{};
                RtStatus s = RiVMProgramCall(p, f, args, 2, &r);
                EXPECT_TRUE(s == 0 || s == RI_VM_ERR_FAILED);
            }
            RiVMProgramDestroy(p);
        }
    }
    // Both counts must be positive, or one branch above was never exercised.
    EXPECT_GT(loaded, 0);
    EXPECT_GT(refused, 0);
}

} // namespace
