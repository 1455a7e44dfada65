// Seed images of the fuzz target: each loads and runs here; with
// QUARN_VM_SEED_DIR set they are also written there (fuzz/corpus/vmload).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "vm/vmtest.h"

using vmasm::Bytes;
using vmasm::Image;

namespace {

// Each name serves twice in the test below, as the label of a failure and as the file name of the
// written image.
std::vector<std::pair<std::string, Image>> seeds() {
    std::vector<std::pair<std::string, Image>> out;
    Image halt;
    halt.function("main", 4, 1).op(122).op(112);
    out.push_back({"halt", halt});

    // Two functions, of which the test calls only the first by its index 0.
    Image nested;
    nested.function("f", 4, 1).op32_16(453, 4, 1).op32(456, 41).op(474).op(112);
    nested.function("g", 4, 1).op32(504, 0).op(150).op(239).op8(111, 1);
    out.push_back({"nested", nested});

    Image natives;
    // Both names are among the natives that the machine's start registers.
    natives.externals = {"strlen", "memcmp"};
    natives.blocks = {Bytes{'a', 'b', 'c', 0}};
    natives.function("f", 4, 1).op(476).op32(452, 0).op(493).op16(475, 0).op(112);
    out.push_back({"natives", natives});

    Image loop;
    loop.globals = {{"n", RI_TYPE_INT32, {3, 0, 0, 0}}};
    // The reference points into the image's function vector, so no further function may be added
    // while it is in use.
    vmasm::Code &c = loop.function("f", 4, 4);
    // The operand -2 is cut to its low 16 bits and written as FE FF.
    c.op16(87, 5).opD(138, 0.5).opD(245, 0.25).op16(99, 2).op16(4, (uint32_t)-2).op(387).op(112);
    out.push_back({"loop", loop});

    Image memory;
    memory.function("f", 4, 1).op32(377, 32).op(113).op32(226, 40).op(113).op(150).op(114).op(379).op(112);
    out.push_back({"memory", memory});

    Image vector;
    vector.function("f").op32(504, 4).op(150).opD(555, 2.0).op8(111, 0);
    out.push_back({"vector", vector});

    Image sw;
    // Three words: default offset 3, then case 5 with offset 2.
    sw.function("f", 4, 1).op(126).tableSwitch({3, 5, 2}).op(121).op(112).op(122).op(112);
    out.push_back({"switch", sw});
    return out;
}

TEST_F(VMTest, SeedImagesLoadAndRun) {
    const char *dir = std::getenv("QUARN_VM_SEED_DIR");
    for (auto &s : seeds()) {
        // load() keeps the built image in the fixture's bytes, so the file written below holds
        // exactly what was loaded here.
        RtVMProgram *p = load(s.second);
        ASSERT_NE(p, nullptr) << s.first;
        // All seeds get the same two records, the integer 3 and a zero vector, whether they read
        // them or not.
        RtData args[2] = {integer(3), RtData{}};
        args[1].type = RI_TYPE_VECTOR;
        EXPECT_EQ(RiVMProgramCall(p, 0, args, 2, nullptr), 0u) << s.first;
        // A failed call doesn't stop the test, so its image is still written; a failed load does.
        // The directory must already exist, as fopen makes none.
        if (!dir) continue;
        std::string path = std::string(dir) + "/" + s.first + ".img";
        FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr) << path;
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

} // namespace
