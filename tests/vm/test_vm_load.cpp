// Loading program images: what loads, and every image the loader must refuse
// (diagnostic 1368, status 0x40000022, no sanitizer report).
#include <functional>

#include "vm/vmtest.h"

using vmasm::Bytes;
using vmasm::Image;

namespace {

// A small valid program: pushes 1 and halts.
Image base() {
    // Main takes function index 0, so edits to functions[0] change it and functions a test adds
    // start at index 1. Its two instructions are two cells, which is why a cell count of 3 already
    // runs past the code.
    Image im;
    im.function("main", 4, 1).op(122).op(112);
    return im;
}

// One way to spoil the base image. The edit suits faults the builder can express, such as bad code
// or a missing table. The patch suits faults in the finished bytes, such as a count or offset the
// builder would write correctly.
struct Refusal {
    const char *name;
    std::function<void(Image &)> edit;          // changes the program
    // Left null where the edit alone makes the image bad; calling an empty std::function throws,
    // so the test checks it first.
    std::function<void(Bytes &)> patch = nullptr; // then the built bytes
};

// Lowest byte first, the order the image uses for its words: le32(5) gives 5, 0, 0, 0.
Bytes le32(uint32_t v) { return Bytes{(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)}; }

// Offset of the sub-entry of `kind` in a built image.
size_t subEntry(const Bytes &b, uint32_t kind) {
    // Byte 4, after the four-byte length word, counts the sections. Their nine-byte entries follow
    // from byte 5: one byte of type, four of offset, four of size.
    uint32_t sections = b[4];
    size_t s = 5;
    // The break skips the step, so s stays on the entry of type 1. Without such an entry s would
    // end just past the table, so the image must hold a program section.
    for (uint32_t i = 0; i < sections; i++, s += 9)
        if (b[s] == 1) break;
    // The top byte is widened to unsigned before its shift, because a byte of 0x80 or more shifted
    // by 24 does not fit a signed int.
    uint32_t at = b[s + 1] | b[s + 2] << 8 | b[s + 3] << 16 | (uint32_t)b[s + 4] << 24;
    // The program section opens with a one-byte count, then nine-byte sub-entries: kind, offset,
    // size. Sub-entry 2 therefore starts at at + 19.
    uint32_t n = b[at];
    for (uint32_t i = 0; i < n; i++)
        if (b[at + 1 + 9 * i] == kind) return at + 1 + 9 * i;
    // Zero can stand for "not found" because offset 0 holds the length word and no sub-entry can
    // start there.
    return 0;
}
// Offset of a table's first byte, counted from the start of the image, so the result indexes b
// directly. The kind must be present: for an absent one subEntry gives 0 and the bytes read here
// would come from the image's header.
uint32_t tableOffset(const Bytes &b, uint32_t kind) {
    size_t e = subEntry(b, kind);
    return b[e + 1] | b[e + 2] << 8 | b[e + 3] << 16 | (uint32_t)b[e + 4] << 24;
}

// Each row breaks one rule of an otherwise valid image. In the patches, subEntry(b, 3) + 1 is the
// function table's offset and + 5 its size. Large counts also test arithmetic: 0x40000000 times a
// four-byte element wraps to 0 in 32 bits, so a bound checked after such a product would pass.
// Jump rows count cells: in AbsoluteJumpOutside the code is cells 0 and 1 and the target is 2. In
// DepthsDifferOnTwoPaths the halt at cell 3 is reached by the branch, or through cell 2, which
// pushes one value more. Truncated rewrites the length word so that it agrees with the halved
// size.
const Refusal REFUSALS[] = {
    {"FirstWordDisagrees", [](Image &) {}, [](Bytes &b) { vmasm::put32At(b, 0, (uint32_t)b.size() + 1); }},
    {"TablePastEnd", [](Image &) {},
     [](Bytes &b) { vmasm::put32At(b, subEntry(b, 3) + 1, (uint32_t)b.size() - 2); }},
    {"TableSizePastEnd", [](Image &) {}, [](Bytes &b) { vmasm::put32At(b, subEntry(b, 3) + 5, 0x7FFFFFFFu); }},
    {"SectionCountPastEnd", [](Image &) {}, [](Bytes &b) { b[4] = 200; }},
    {"NoProgramSection", [](Image &) {}, [](Bytes &b) { b[5] = 2; }},
    {"ExternalCountOverflows", [](Image &im) { im.externals = {"strlen"}; },
     [](Bytes &b) { b[tableOffset(b, 1)] = 0xFF, b[tableOffset(b, 1) + 1] = 0xFF; }},
    {"BlockCountOverflows", [](Image &im) { im.blocks = {Bytes{1, 2}}; },
     [](Bytes &b) { vmasm::put32At(b, tableOffset(b, 5), 0xFFFFFFFFu); }},
    {"BlockSizeOverflows", [](Image &im) { im.blocks = {Bytes{1, 2}}; },
     [](Bytes &b) { vmasm::put32At(b, tableOffset(b, 5) + 4, 0xFFFFFFF0u); }},
    {"GlobalCountOverflows", [](Image &im) { im.globals = {{"g", 1, le32(5)}}; },
     [](Bytes &b) { vmasm::put32At(b, tableOffset(b, 9), 0x40000000u); }},
    {"GlobalArrayCountOverflows", [](Image &im) { im.globals = {{"g", 26, le32(0x20000000u)}}; }},
    {"DataArrayTooLarge", [](Image &im) { im.globals = {{"g", 30, le32(0x10000000u)}}; }},
    {"FunctionCountOverflows", [](Image &) {},
     [](Bytes &b) { b[tableOffset(b, 3)] = 0xFF, b[tableOffset(b, 3) + 1] = 0xFF; }},
    {"CellCountTooLarge", [](Image &im) { im.functions[0].cellCountOverride = 0x7FFFFFFF; }},
    {"CellCountPastCode", [](Image &im) { im.functions[0].cellCountOverride = 3; }},
    {"DepthTooLarge", [](Image &im) { im.functions[0].depth = 0x7FFFFFFF; }},
    {"OpcodeAbove584", [](Image &im) { im.function("bad").op(585).op(112); }},
    {"OperandPastCode", [](Image &im) { im.function("bad").raw(Bytes{138, 0, 1, 2}, 1); }},
    {"EmbeddedNotGlobal", [](Image &im) { im.function("bad").raw(Bytes{1, 0, 1, 0, 0, 0, 117, 0}, 2); }},
    {"SwitchTableEven", [](Image &im) { im.function("bad").op(121).tableSwitch({1, 1}).op(112); }},
    {"JumpOutside", [](Image &im) { im.function("bad").op16(4, 100).op(112); }},
    {"JumpBackOutside", [](Image &im) { im.function("bad").op16(4, 0xFFFF).op(112); }},
    {"AbsoluteJumpOutside", [](Image &im) { im.function("bad").op32(6, 2).op(112); }},
    {"SwitchOffsetOutside", [](Image &im) { im.function("bad").op(121).tableSwitch({1, 0, 9}).op(112); }},
    {"CounterJumpOutside", [](Image &im) { im.function("bad").op16(99, 40).op(112); }},
    {"RunsOffLastCell", [](Image &im) { im.function("bad").op(121).op(115); }},
    {"BranchFallsOffEnd", [](Image &im) { im.function("bad").op(121).op16(7, -1); }},
    {"DepthBelowZero", [](Image &im) { im.function("bad").op(115).op(112); }},
    {"DepthAboveLimit", [](Image &im) { im.function("bad", 1).op(121).op(121).op(112); }},
    {"DepthsDifferOnTwoPaths",
     [](Image &im) { im.function("bad").op(121).op16(7, 2).op(122).op(112); }},
    {"ReturnValueWithoutSlot", [](Image &im) { im.function("bad").op8(111, 1); }},
    {"MixedReturns", [](Image &im) { im.function("bad").op(121).op16(7, 2).op8(111, 0).op(121).op8(111, 1); }},
    {"CallWritesMoreThanArea",
     [](Image &im) { im.function("bad").op32_16(453, 4, 0).op32(456, 1).op32(456, 2).op(474).op(112); }},
    {"ArgumentWithoutPrepare", [](Image &im) { im.function("bad").op32(456, 1).op(112); }},
    {"CallWithoutPrepare", [](Image &im) { im.function("bad").op(474).op(112); }},
    {"PrepareTwice", [](Image &im) { im.function("bad").op32_16(453, 0, 0).op32_16(453, 0, 0).op(112); }},
    {"FunctionIndexOutOfRange", [](Image &im) { im.function("bad").op32_16(453, 0, 7).op(474).op(112); }},
    {"ExternalIndexOutOfRange", [](Image &im) { im.function("bad").op16(475, 0).op(112); }},
    {"GlobalIndexOutOfRange", [](Image &im) { im.function("bad").op32(583, 0).op(112); }},
    {"GlobalValueIndexOutOfRange", [](Image &im) { im.function("bad").embedded(584, 3, 0, {}).op(112); }},
    {"DataBlockIndexOutOfRange", [](Image &im) { im.function("bad").op32(452, 0).op(112); }},
    {"NativeRecordIndexOutOfRange", [](Image &im) { im.function("bad").op32(495, 512).op(112); }},
    {"FunctionNamesMissing", [](Image &im) { im.omitKinds = {7}; }},
    {"ReturnKindsMissing", [](Image &im) { im.omitKinds = {8}; }},
    {"FunctionTableMissing", [](Image &im) { im.omitKinds = {3}; }},
    {"ExternalsMissing", [](Image &im) { im.omitKinds = {1}; }},
    {"Truncated", [](Image &) {}, [](Bytes &b) { b.resize(b.size() / 2), vmasm::put32At(b, 0, (uint32_t)b.size()); }},
};

// Joins the VM fixture, with its captured diagnostics, to a row of the table, so each row runs as
// a test of its own.
class Refused : public VMTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(Refused, WithDiagnostic1368) {
    Image im = base();
    // The edit must come before build(), which turns the description into bytes, and the patch
    // after it, since it finds its targets by reading the built tables.
    GetParam().edit(im);
    Bytes b = im.build();
    if (GetParam().patch) GetParam().patch(b);
    // A marker that is never dereferenced. Starting from null could not tell a loader that leaves
    // the output alone from one that clears it.
    RtVMProgram *p = reinterpret_cast<RtVMProgram *>(0x1);
    EXPECT_EQ(RiVMProgramLoadImage(b.data(), b.size(), RI_VM_ORIGIN_KIT, &p), RI_VM_ERR_FAILED);
    EXPECT_EQ(p, reinterpret_cast<RtVMProgram *>(0x1)); // not written
    // Looked up by number, since another diagnostic may come with it: an unresolved external, for
    // instance, reports 1369 before 1368.
    const CapturedDiagnostic *d = lastDiagnostic(1368);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->module, RI_MODULE_VM);
    EXPECT_EQ(d->status, RI_SEVERITY_ERROR);
}

// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Images, Refused, ::testing::ValuesIn(REFUSALS),
                         [](const ::testing::TestParamInfo<Refusal> &i) { return std::string(i.param.name); });

// The control for the refusals: the unedited base loads, runs and reports nothing, so a refused
// row fails because of its own change.
TEST_F(VMTest, BaseImageLoadsAndRuns) {
    RtData r{};
    EXPECT_EQ(run(base(), &r), 0u);
    EXPECT_EQ(r.type, (RtType)RI_TYPE_INT32);
    EXPECT_EQ(r.u.i32, 1);
    EXPECT_TRUE(capturedDiagnostics().empty());
}

TEST_F(VMTest, UnregisteredExternalGives1369ThenFails) {
    // Main never calls the external, yet listing it is enough to refuse the image: names are
    // resolved at load, not at the first call.
    Image im = base();
    im.externals = {"NoSuchNativeName"};
    EXPECT_EQ(load(im), nullptr);
    ASSERT_EQ(numbers(), (std::vector<RtInt32>{1369, 1368}));
    EXPECT_STREQ(capturedDiagnostics()[0].text(0), "NoSuchNativeName");
}

// File-touching names resolve only for programs of the kit's plug-in folder.
TEST_F(VMTest, FileNamesResolveOnlyForKitPrograms) {
    for (const char *name : {"remove", "rename", "fputs", "fread"}) {
        Image im = base();
        im.externals = {name};
        // Emptied on each round, because the exact list compared below would otherwise still hold
        // the numbers of the names before.
        capturedDiagnostics().clear();
        EXPECT_EQ(load(im, RI_VM_ORIGIN_DOCUMENT), nullptr) << name;
        EXPECT_EQ(numbers(), (std::vector<RtInt32>{1369, 1368})) << name;
        // The same image now loads, so the origin alone decides. The program is loaded but not
        // run, and no file is touched.
        EXPECT_NE(load(im, RI_VM_ORIGIN_KIT), nullptr) << name;
    }
}

TEST_F(VMTest, LoadReadsTheFirstWordAsLength) {
    Bytes b = base().build();
    EXPECT_EQ(RiVMImageGetSize(b.data()), (RtNat32)b.size());
    EXPECT_EQ(RiVMImageGetSize(nullptr), 0u);
    RtVMProgram *p = nullptr;
    // This entry point is given no size, so the image's own first word is all that tells it where
    // the bytes end.
    ASSERT_EQ(RiVMProgramLoad(b.data(), &p), 0u);
    RiVMProgramDestroy(p);
}

TEST_F(VMTest, SecondSectionOfTypeOneIsUsed) {
    Image im = base();
    // Puts a section of another type ahead of the program's, so a loader that took the first entry
    // without checking its type would fail here.
    im.leadingOtherSection = true;
    RtData r{};
    EXPECT_EQ(run(im, &r), 0u);
    EXPECT_EQ(r.u.i32, 1);
}

TEST_F(VMTest, EmptyFunctionNamesLoad) {
    Image im = base();
    // The names are left empty but their table stays in the image. Omitting the table altogether
    // (kind 7) is a refusal, as FunctionNamesMissing shows. Without names, lookup and call by name
    // answer 2, while the program itself still loads.
    im.functionNames = false;
    RtVMProgram *p = load(im);
    ASSERT_NE(p, nullptr);
    // The count starts at 9 so that the 0 expected below proves the listing wrote it.
    RtNat32 index = 0, count = 9;
    char **names = nullptr;
    EXPECT_EQ(RiVMProgramFunctionIndex(p, "main", &index), 2u);
    EXPECT_EQ(RiVMProgramCallByName(p, "main", nullptr, 0, nullptr), 2u);
    EXPECT_EQ(RiVMProgramHasFunction(p, "main"), 0u);
    EXPECT_EQ(RiVMProgramListFunctions(p, &count, &names), 0u);
    EXPECT_EQ(count, 0u);
    RiVMFree(names);
}

TEST_F(VMTest, FunctionsWithoutCodeRunNothing) {
    Image im = base();
    // Gives three functions: 0 is main, 1 has no code and 2 has a cell count of 0. Index 3 is out
    // of range: asking whether it has code answers 0, but calling it fails, unlike calling an
    // empty function.
    im.function("nothing");
    im.functions.back().noCode = true;
    im.function("zero", 4, 4); // cell count 0
    RtVMProgram *p = load(im);
    ASSERT_NE(p, nullptr);
    // A value no call here produces: still finding 7.5 after both calls shows that an empty
    // function succeeds without touching the result, even one declared with a return kind.
    RtData r = number(7.5);
    EXPECT_EQ(RiVMProgramCall(p, 1, nullptr, 0, &r), 0u);
    EXPECT_EQ(RiVMProgramCall(p, 2, nullptr, 0, &r), 0u);
    EXPECT_EQ(r.u.d, 7.5);
    EXPECT_EQ(RiVMProgramFunctionHasCode(p, 0), 1u);
    EXPECT_EQ(RiVMProgramFunctionHasCode(p, 1), 0u);
    EXPECT_EQ(RiVMProgramFunctionHasCode(p, 2), 0u);
    EXPECT_EQ(RiVMProgramFunctionHasCode(p, 3), 0u);
    EXPECT_EQ(RiVMProgramCall(p, 3, nullptr, 0, &r), RI_VM_ERR_FAILED);
}

TEST_F(VMTest, GlobalsDecodeByType) {
    Image im = base();
    // Three doubles with no count before them, 24 bytes in all, whereas the string and the array
    // each start with a four-byte count.
    Bytes vec;
    for (double d : {1.0, 2.0, 3.0}) vmasm::putD(vec, d);
    Bytes text = le32(5);
    for (char ch : std::string("hello")) text.push_back((uint8_t)ch);
    Bytes ints = le32(2);
    for (uint32_t v : {7u, 9u}) vmasm::put32(ints, v);
    // Values lie one after another, so a wrong size for one type would shift every later global.
    // The generic pointer carries no bytes. Table order gives the indices used below: "s" is 3,
    // and 7 is the first index out of range.
    im.globals = {{"empty", RI_TYPE_STRING, le32(0)}, {"v", RI_TYPE_DOUBLEVECTOR, vec}, {"n", RI_TYPE_NAT32, le32(42)},
                  {"s", RI_TYPE_STRING, text},     {"a", RI_TYPE_INT32_ARRAY, ints}, {"$vertex", RI_TYPE_NAT32, le32(1)},
                  {"p", RI_TYPE_GENERICPTR, {}}};
    RtVMProgram *p = load(im);
    ASSERT_NE(p, nullptr);
    RtVMGlobal *g = nullptr;
    RtData v{};
    ASSERT_EQ(RiVMProgramFindGlobal(p, "empty", &g), 0u);
    RiVMGlobalGetValue(g, &v);
    // A string of length 0 decodes to a null pointer, not to an empty text, so readers of a string
    // global must allow for null.
    EXPECT_EQ(v.u.str, nullptr);
    ASSERT_EQ(RiVMProgramFindGlobal(p, "v", &g), 0u);
    RiVMGlobalGetValue(g, &v);
    EXPECT_EQ(v.u.dv[2], 3.0);
    ASSERT_EQ(RiVMProgramFindGlobal(p, "n", &g), 0u); // right after the 24 bytes
    RiVMGlobalGetValue(g, &v);
    EXPECT_EQ(v.u.n32, 42u);
    ASSERT_EQ(RiVMProgramFindGlobal(p, "s", &g), 0u);
    RiVMGlobalGetValue(g, &v);
    EXPECT_STREQ(v.u.str, "hello");
    ASSERT_EQ(RiVMProgramFindGlobal(p, "a", &g), 0u);
    RiVMGlobalGetValue(g, &v);
    ASSERT_EQ(v.u.arr.count, 2u);
    EXPECT_EQ(static_cast<RtInt32 *>(v.u.arr.data)[1], 9);
    RtNat32 index = 0;
    // Names with a dollar sign answer with fixed indices. "$shader_globals" is found although the
    // image declares no such global, while an undeclared ordinary name answers 2.
    EXPECT_EQ(RiVMProgramGlobalIndex(p, "$vertex", &index), 0u);
    EXPECT_EQ(index, RI_VM_GLOBAL_VERTEX);
    EXPECT_EQ(RiVMProgramGlobalIndex(p, "$shader_globals", &index), 0u);
    EXPECT_EQ(index, RI_VM_GLOBAL_SHADER_GLOBALS);
    EXPECT_EQ(RiVMProgramGetGlobal(p, 7, &g), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiVMProgramGlobalIndex(p, "none", &index), 2u);

    RtNat32 count = 0;
    char **names = nullptr;
    ASSERT_EQ(RiVMProgramListGlobals(p, &count, &names), 0u);
    ASSERT_EQ(count, 7u);
    EXPECT_STREQ(names[3], "s");
    // The caller owns each name as well as the array, and must free the names first, while the
    // array can still be read.
    for (RtNat32 i = 0; i < count; i++) RiVMFree(names[i]);
    RiVMFree(names);

    char *name = nullptr;
    RtNat32 length = 0;
    ASSERT_EQ(RiVMProgramGetGlobal(p, 3, &g), 0u);
    ASSERT_EQ(RiVMGlobalSetName(g, "renamed"), 0u);
    ASSERT_EQ(RiVMGlobalGetName(g, &name, &length), 0u);
    EXPECT_STREQ(name, "renamed");
    // The length leaves out the terminating zero: "renamed" has 7 letters.
    EXPECT_EQ(length, 7u);
    RiVMFree(name);
    // Setting a value releases the owned string (the leak check sees it).
    RtData replacement{};
    // g is still global 3, holding "hello", so this replaces a string with a value of another
    // type.
    replacement.type = RI_TYPE_NAT32;
    replacement.u.n32 = 3;
    EXPECT_EQ(RiVMGlobalSetValue(g, &replacement), 0u);
}

} // namespace
