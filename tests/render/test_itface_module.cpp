// The interface-class module: its queries, callbacks and name bindings, the
// creation of interface shaders, capabilities, the run of a render style
// and the primitive property "interface".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/vm_standin.h"
#include "render/itface_fixture.h"

namespace {

using namespace itface_test;

// ---- A render style made for the tests: its entries log what runs -----------------------

struct Probe {
    // Names of the entries in the order they ran. probeStyle empties it last, so a test sees only
    // what its own run of the style logs.
    std::vector<std::string> calls;
    RtStatus renderStatus = 0;     // handed over by the execute entry when non-zero
    // The execute entry takes the pointer out before it runs the style, so one setting gives one
    // nested run.
    RtShader *nested = nullptr;    // run from inside the execute entry
    RtStatus nestedAnswer = 0;
    // Both pointers are sampled inside the execute entry, because RiRenderStyleGetCurrent answers
    // null again as soon as the run is over.
    RtShader *currentAtExecute = nullptr;
    RtShader *currentAfterNested = nullptr;
    // The entries are plain functions with no pointer to the test, so they reach their log through
    // this one shared instance. It outlives each test, which is why SetUp overwrites it with a
    // fresh Probe.
    static Probe &get() {
        static Probe p;
        return p;
    }
};

void probeUpdate(void *) { Probe::get().calls.push_back("update"); }
void probePrerender(void *) { Probe::get().calls.push_back("prerender"); }
void probePostrender(void *) { Probe::get().calls.push_back("postrender"); }
// Stands for a renderer. It returns 0 in every case and hands its status over through
// RiRenderStyleSetStatus alone, so a non-zero answer of RiRenderStyleExecute cannot have come from
// the return value of this entry.
RtStatus probeExecute(void *, void *, void *) {
    Probe &p = Probe::get();
    p.calls.push_back("execute");
    p.currentAtExecute = RiRenderStyleGetCurrent();
    // Handed over before the nested run starts, so that the outer status is already pending when
    // the inner style runs and has to survive it. A zero is not handed over, which gives the tests
    // a run that sets no status at all.
    if (p.renderStatus) RiRenderStyleSetStatus(p.renderStatus);
    if (RtShader *inner = p.nested) {
        // Cleared before the call: if the inner style were a probe style as well, its execute
        // entry would otherwise start yet another nested run.
        p.nested = nullptr;
        // The outer status has been handed over by now, so this value can reach only a probe style
        // run as the inner one, which would then hand over 0x2 in place of the outer status.
        p.renderStatus = 0x2;
        p.nestedAnswer = RiRenderStyleExecute(inner);
        p.currentAfterNested = RiRenderStyleGetCurrent();
    }
    return 0;
}

class ItfaceModule : public ItfaceTest {
protected:
    // The base fixture goes first. The Probe is then reset as a whole, since a status or nested
    // style left by an earlier test would change the next run.
    void SetUp() override {
        ItfaceTest::SetUp();
        Probe::get() = Probe();
    }
    // A render style "probe" (or, without an update entry, "probe no update").
    RtShader *probeStyle(bool withUpdate) {
        // The two variants need names of their own: a prototype is looked up by name below and not
        // defined again, so under a shared name the second variant would get the entries of the
        // first.
        const char *name = withUpdate ? "probe" : "probe no update";
        // The definition is made by the first call that needs it; later calls, as in a test that
        // loops over statuses, go straight to making the shader.
        if (!RiShaderPrototypeFind(RI_SHADER_CLASS_INTERFACE, name)) {
            // st gathers the status bits of the creation and of each entry set after it. The
            // commit at the end receives the sum, so a failure in any step reaches it.
            RtStatus st = createShader(RI_SHADER_CLASS_INTERFACE, keep(name),
                                       {arg("interface class", word(RI_TYPE_NAT32, RI_INTERFACE_RENDER_STYLE), 19, 5),
                                        arg("capabilities", word(RI_TYPE_BITFIELD, 0x20), 20, 5)});
            const RtData execute = makeFunc((RtFunc)probeExecute);
            const RtData update = makeFunc((RtFunc)probeUpdate);
            const RtData pre = makeFunc((RtFunc)probePrerender);
            const RtData post = makeFunc((RtFunc)probePostrender);
            // Entries 2 and 3 share one function. The tests expect a single "execute" in the log,
            // so a run must call just one of the two.
            st |= RiShaderSetEntry(2, &execute);
            st |= RiShaderSetEntry(3, &execute);
            // Leaving entry 4 out is the whole difference between the variants: without it the
            // reset of the style fails, and a run must skip the execute entry.
            if (withUpdate) st |= RiShaderSetEntry(4, &update);
            st |= RiShaderSetEntry(11, &pre);
            st |= RiShaderSetEntry(13, &post);
            EXPECT_EQ(RiShaderPrototypeCommit(st), 0u);
        }
        RtShader *s = style(name);
        // Whatever making the shader may have logged is dropped here, so the log starts empty for
        // the run under test. Tests must therefore set up their expectations on the log after this
        // call, not before it.
        Probe::get().calls.clear();
        return s;
    }
};

TEST_F(ItfaceModule, QueriesAnswerTheModule) {
    struct Row {
        RtNat32 query;
        RtType type;
    } rows[] = {
        {3, RI_TYPE_INT32},  {4, RI_TYPE_NAT32},   {5, RI_TYPE_FUNC},   {6, RI_TYPE_STRING}, {9, RI_TYPE_FUNC},
        {10, RI_TYPE_FUNC},  {11, RI_TYPE_STRING}, {12, RI_TYPE_FUNC},  {13, RI_TYPE_NAT32}, {14, RI_TYPE_STRING},
        {15, RI_TYPE_NAT32}, {16, RI_TYPE_BOOLEAN}, {1, RI_TYPE_NULL},  {2, RI_TYPE_NULL},   {7, RI_TYPE_NULL},
        {8, RI_TYPE_NULL},   {20, RI_TYPE_NULL},
    };
    for (const Row &r : rows) {
        RtData a{};
        // A type that no row expects. A query that returned 0 without writing its answer would
        // leave 99 behind and fail, also for the rows that expect the type Null.
        a.type = 99;
        EXPECT_EQ(RiEntryInterfaces(r.query, &a), 0u) << r.query;
        EXPECT_EQ(a.type, r.type) << r.query;
    }
    // One record serves all the value checks below, so each check belongs to the query directly
    // above it and the pairs must stay together.
    RtData a{};
    RiEntryInterfaces(3, &a);
    EXPECT_EQ(a.u.i32, 8);
    RiEntryInterfaces(4, &a);
    // The same number that a diagnostic of this module carries in its module field, as the
    // creation test checks for diagnostic 1311.
    EXPECT_EQ(a.u.n32, 140u);
    RiEntryInterfaces(6, &a);
    EXPECT_STREQ(a.u.str, "riitface");
    RiEntryInterfaces(13, &a);
    EXPECT_EQ(a.u.n32, 0x07041319u);
    RiEntryInterfaces(16, &a);
    EXPECT_EQ(a.u.n32, 0u);
}

TEST_F(ItfaceModule, CallbacksPublishTheFiveFunctionsAndRefuseSets) {
    const struct {
        RtControlId id;
        RtFunc function;
    } rows[] = {
        {0x8C0400u, (RtFunc)RiRenderStyleExecute},       {0x8C0401u, (RtFunc)RiInterfaceGetClass},
        {0x8C0402u, (RtFunc)RiInterfaceCreate},          {0x8C0403u, (RtFunc)RiInterfaceGetCapabilities},
        {0x8C0404u, (RtFunc)RiRenderStyleSetStatus},
    };
    RtData a{};
    ASSERT_EQ(RiEntryInterfaces(12, &a), 0u);
    // Query 12 answers the module's own callback handler. It is called directly here, because
    // RiCallBackGet only reads; the first argument is 1 for a set and 0 for a get.
    auto handler = (RtProcCallBack)a.u.func;
    for (const auto &r : rows) {
        EXPECT_EQ(RiCallBackGet(r.id), r.function) << std::hex << r.id;
        // Preset to a function that is not null, so that the null found afterwards proves that the
        // handler wrote it while refusing the set.
        RtFunc f = (RtFunc)standInNothing;
        EXPECT_EQ(handler(1, r.id, &f), RI_ERR_BAD_ARG) << std::hex << r.id;
        EXPECT_EQ(f, nullptr);
    }
    RtFunc f = (RtFunc)standInNothing;
    // The first id after the five published ones, 0x8C0400 to 0x8C0404. Even a get is refused for
    // it, and the output is still cleared to null.
    EXPECT_EQ(handler(0, 0x8C0405u, &f), RI_ERR_BAD_ARG);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(RiCallBackGet(0x8C0405u), nullptr);
}

// Starts nothing itself: it looks at what the fixture's set-up has left declared, so it fails if
// the module's start skips or loses one of the declarations.
TEST_F(ItfaceModule, StartDeclaresThePropertyTheClassesAndTheBuiltInStyles) {
    const char *name = nullptr;
    RtType type = 0;
    RtNat32 count = 0;
    ASSERT_EQ(RiPropertyEnquire(RI_PROP_INTERFACE, &name, &type, &count, nullptr), 0u);
    EXPECT_STREQ(name, "riitface:interface"); // the id is the declaration's, not part of the name
    EXPECT_EQ(type, (RtType)RI_TYPE_GENERICPTR);
    EXPECT_EQ(count, 1u);
    EXPECT_NE(RiShaderClassFind(0x440001u), nullptr);
    EXPECT_NE(RiShaderClassFind(0x6F0001u), nullptr);
    for (const char *s : {"vector", "simple shaded", "photorealistic"})
        EXPECT_NE(RiShaderPrototypeFind(RI_SHADER_CLASS_INTERFACE, s), nullptr) << s;
    // No built-in render style was refused by the definition protocol.
    EXPECT_FALSE(sawDiagnostic(1251));
    // Nothing runs until a style does.
    EXPECT_EQ(RiRenderStyleGetCurrent(), nullptr);
}

TEST_F(ItfaceModule, NamesAreBoundOnceWithTheMachine) {
    using namespace vmstandin;
    ASSERT_EQ(RiInstallModule(vmEntry), 0u);
    ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
    RtData a{};
    ASSERT_EQ(RiEntryInterfaces(10, &a), 0u);
    auto update = (RtProcVoid)a.u.func;
    // Names bound by the start are thrown away, so that the list compared below can come only from
    // the one update call that follows.
    registry().clear();
    EXPECT_EQ(update(), 0u);
    EXPECT_EQ(names(), (std::vector<std::string>{"RiEntryInterfaces", "RiInterfaceCreate", "RiInterfaceGetCapabilities",
                                                 "RiInterfaceGetClass", "RiPrimitiveGetInterface",
                                                 "RiPrimitiveSetInterface", "RiRenderStyleExecute"}));
    // A repeated update must not bind the names a second time: the registry still holds 7 entries,
    // not 14.
    EXPECT_EQ(update(), 0u);
    EXPECT_EQ(registry().size(), 7u);

    // A stub reads its arguments from the values of the argument records and
    // leaves the result's type Null.
    RtShader *vector = style("vector");
    // Two records are passed although RiInterfaceGetClass takes one shader. The stub works from
    // the first; the second stays zeroed.
    RtData args[2]{};
    args[0].type = RI_TYPE_GENERICPTR;
    args[0].u.ptr = vector;
    RtData result{};
    // Preset to something other than Null, so that the check below shows the stub writing the
    // type. The value itself still arrives in u.n32, which means a caller has to know the result's
    // type beforehand.
    result.type = 5;
    vmFind("RiInterfaceGetClass")(args, sizeof args / sizeof args[0], &result);
    EXPECT_EQ(result.type, (RtType)RI_TYPE_NULL);
    EXPECT_EQ(result.u.n32, RI_INTERFACE_RENDER_STYLE);
}

// ---- Creation and class ------------------------------------------------------------------

TEST_F(ItfaceModule, CreateTakesAnyClassOfTheRangeAndThePrototypeDecides) {
    // The class asked for is only checked against the range 0x8C0000 to 0x8C000A and never
    // compared with the prototype. The second row asks for 0x8C0001 with "pinhole view" and gets a
    // shader whose class reads 0x8C0006, the prototype's own.
    const struct {
        RtNat32 interfaceClass;
        const char *prototype;
        bool made;
        RtNat32 classRead;
    } rows[] = {
        {0x8C0006u, "pinhole view", true, 0x8C0006u}, {0x8C0001u, "pinhole view", true, 0x8C0006u},
        {0x8C0000u, "vector", true, 0x8C0001u},       {0x8C000Au, "simple shaded", true, 0x8C0001u},
        {0x8C0001u, "no such style", false, 0},       {0x8C0001u, nullptr, false, 0},
    };
    for (const auto &r : rows) {
        auto *s = static_cast<RtShader *>(RiInterfaceCreate(r.interfaceClass, r.prototype));
        EXPECT_EQ(s != nullptr, r.made) << (r.prototype ? r.prototype : "null");
        // For the rows that make nothing s is null, and the class read must then be 0, so one
        // check covers both kinds of row.
        EXPECT_EQ(RiInterfaceGetClass(s), r.classRead) << (r.prototype ? r.prototype : "null");
        if (s) made.push_back(s);
    }
    // An unknown or null prototype name gives a null result without diagnostic 1311. That one is
    // kept for a class outside the range, as the next loop shows.
    EXPECT_FALSE(sawDiagnostic(1311));
    // One past the upper end 0x8C000A, one below the lower end 0x8C0000, and zero. The prototype
    // name is a good one, so only the class can be the reason for the refusal.
    for (RtNat32 outside : {0x8C000Bu, 0x8BFFFFu, 0u}) {
        // Emptied in each round, or lastDiagnostic could find the 1311 of the round before and
        // hide a missing one.
        capturedDiagnostics().clear();
        EXPECT_EQ(RiInterfaceCreate(outside, "vector"), nullptr);
        const CapturedDiagnostic *d = lastDiagnostic(1311);
        ASSERT_NE(d, nullptr) << std::hex << outside;
        EXPECT_EQ(d->status, RI_ERR_BAD_ARG);
        EXPECT_EQ(d->module, 140u);
        EXPECT_TRUE(d->args.empty());
    }
    EXPECT_EQ(RiInterfaceGetClass(nullptr), 0u);
}

// ---- Capabilities ------------------------------------------------------------------------

TEST_F(ItfaceModule, CapabilitiesOfTheBuiltInStyles) {
    const struct {
        const char *name;
        RtBitfield bits;
    } rows[] = {{"vector", 0x10}, {"simple shaded", 0x20}, {"photorealistic", 0x8}};
    for (const auto &r : rows) {
        RtShader *s = style(r.name);
        // A pattern no style answers, set again before the second call, so that each of the two
        // functions has to write the bits itself. For a render style both must agree.
        RtBitfield bits = 0xDEAD;
        EXPECT_EQ(RiRenderStyleGetCapabilities(s, &bits), 0u) << r.name;
        EXPECT_EQ(bits, r.bits) << r.name;
        bits = 0xDEAD;
        EXPECT_EQ(RiInterfaceGetCapabilities(s, &bits), 0u) << r.name;
        EXPECT_EQ(bits, r.bits) << r.name;
    }
}

// The two functions part ways for an interface that is no render style:
// RiRenderStyleGetCapabilities refuses it and leaves the output alone, while
// RiInterfaceGetCapabilities succeeds and answers 0 bits.
TEST_F(ItfaceModule, CapabilitiesOfOtherInterfacesAndBadArguments) {
    auto *view = static_cast<RtShader *>(RiInterfaceCreate(RI_INTERFACE_VIEW, "pinhole view"));
    ASSERT_NE(view, nullptr);
    made.push_back(view);
    RtBitfield bits = 0xDEAD;
    EXPECT_EQ(RiRenderStyleGetCapabilities(view, &bits), RI_ERR_BAD_ARG);
    EXPECT_EQ(bits, 0xDEADu);
    EXPECT_EQ(RiInterfaceGetCapabilities(view, &bits), 0u);
    EXPECT_EQ(bits, 0u);

    RtShader *vector = style("vector");
    // Set once for the four refused calls below. The single check at the end shows that neither of
    // the two calls that got the pointer wrote through it.
    bits = 0xDEAD;
    EXPECT_EQ(RiRenderStyleGetCapabilities(nullptr, &bits), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiRenderStyleGetCapabilities(vector, nullptr), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiInterfaceGetCapabilities(nullptr, &bits), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiInterfaceGetCapabilities(vector, nullptr), RI_ERR_BAD_ARG);
    EXPECT_EQ(bits, 0xDEADu);
}

TEST_F(ItfaceModule, PhotorealisticCapabilitiesFollowAntiAliasingAndTheFullRayTracer) {
    RtShader *photo = style("photorealistic");
    RtBitfield bits = 0;
    // Without the full ray tracer anti-aliasing makes no difference.
    setArg(photo, "anti aliasing", word(RI_TYPE_BOOLEAN, RI_TRUE));
    EXPECT_EQ(RiInterfaceGetCapabilities(photo, &bits), 0u);
    EXPECT_EQ(bits, 0x8u);
    install(standInEntry<137>);
    setArg(photo, "anti aliasing", word(RI_TYPE_BOOLEAN, RI_FALSE));
    EXPECT_EQ(RiInterfaceGetCapabilities(photo, &bits), 0u);
    EXPECT_EQ(bits, 0x8u);
    setArg(photo, "anti aliasing", word(RI_TYPE_BOOLEAN, RI_TRUE));
    EXPECT_EQ(RiInterfaceGetCapabilities(photo, &bits), 0u);
    EXPECT_EQ(bits, 0x4u);
    // Switching the argument back must bring 0x8 back, so the bits follow the present argument and
    // are not kept from the 0x4 answer.
    setArg(photo, "anti aliasing", word(RI_TYPE_BOOLEAN, RI_FALSE));
    EXPECT_EQ(RiRenderStyleGetCapabilities(photo, &bits), 0u);
    EXPECT_EQ(bits, 0x8u);
}

// ---- Running a style ---------------------------------------------------------------------

TEST_F(ItfaceModule, ExecuteRunsTheEntriesInOrderAndAnswersTheRendererStatus) {
    // 0 stands for a renderer that hands nothing over. 64 and RI_ERR_FAILURE must both come out
    // unchanged, and the postrender entry must run after each of the three.
    const RtStatus statuses[] = {0, 64, RI_ERR_FAILURE};
    for (RtStatus renderStatus : statuses) {
        RtShader *s = probeStyle(true);
        Probe::get().renderStatus = renderStatus;
        EXPECT_EQ(RiRenderStyleExecute(s), renderStatus);
        EXPECT_EQ(Probe::get().calls, (std::vector<std::string>{"update", "prerender", "execute", "postrender"}));
        EXPECT_EQ(Probe::get().currentAtExecute, s);
        EXPECT_EQ(RiRenderStyleGetCurrent(), nullptr);
        // The pending status was cleared: a style that hands nothing over
        // answers 0 next time.
        Probe::get().renderStatus = 0;
        Probe::get().calls.clear();
        setArg(s, "capabilities", word(RI_TYPE_BITFIELD, 0x21)); // the update runs again
        EXPECT_EQ(RiRenderStyleExecute(s), 0u);
    }
    // A null style is refused with a status of its own, without running anything.
    EXPECT_EQ(RiRenderStyleExecute(nullptr), RI_ERR_BAD_ARG);
    // With no style running the function still answers the very status it was given.
    EXPECT_EQ(RiRenderStyleSetStatus(0x40u), 0x40u);
}

TEST_F(ItfaceModule, AStyleWhoseResetFailsIsNotExecutedButItsPostrenderRuns) {
    // Without an update entry the reset answers a failure.
    RtShader *s = probeStyle(false);
    // Only "not zero" is asked of the status, as the exact bits of the failed reset are not what
    // this test fixes.
    const RtStatus status = RiRenderStyleExecute(s);
    EXPECT_NE(status, 0u);
    // Prerender and postrender stay a pair even when the execute entry is skipped, so a style can
    // rely on its postrender to undo what its prerender changed.
    EXPECT_EQ(Probe::get().calls, (std::vector<std::string>{"prerender", "postrender"}));
    EXPECT_EQ(RiRenderStyleGetCurrent(), nullptr);
}

// The outer style hands over 64 and then runs an inner style that fails. The inner failure must
// show in the nested answer alone, and the outer run must end with its own 64 and not with the
// failure or 0.
TEST_F(ItfaceModule, ANestedRunGivesTheOuterRunItsStyleAndStatusBack) {
    RtShader *outer = probeStyle(true);
    RtShader *inner = style("simple shaded"); // runs 0xC0001, which nothing answers
    Probe::get().nested = inner;
    Probe::get().renderStatus = 64;
    const RtStatus status = RiRenderStyleExecute(outer);
    EXPECT_NE(Probe::get().nestedAnswer & RI_FAILED_BIT, 0u);
    EXPECT_EQ(Probe::get().currentAfterNested, outer);
    EXPECT_EQ(status, 64u);
    EXPECT_EQ(RiRenderStyleGetCurrent(), nullptr);
}

// ---- The property "interface" -------------------------------------------------------------

TEST_F(ItfaceModule, ThePropertyHoldsThePointerWithoutAReference) {
    RtPrim *prim = RiPrimitiveCreate(RiPrimTypeGetDefaultContents(RI_PRIM_POLYGON), RI_PRIM_POLYGON);
    ASSERT_NE(prim, nullptr);
    RtShader *first = style("vector");
    RtShader *second = style("simple shaded");
    // Reads the count by taking a reference and giving it straight back, so the shader is left as
    // it was. The numbers are only compared with others read the same way.
    auto references = [](RtShader *s) {
        const RtNat32 n = RiShaderIncrementReferenceCount(s);
        RiShaderDecrementReferenceCount(s);
        return n;
    };
    // Read before the first set, so that equal numbers later on prove that the property took no
    // reference.
    const RtNat32 firstCount = references(first), secondCount = references(second);

    EXPECT_EQ(RiPrimitiveGetInterface(prim), nullptr);
    RtContents *before = RiPrimitiveGetContents(prim);
    // A negative offset means that the contents have no such property. Were it there already, the
    // first set would replace a value and the expectation of new contents below would be wrong.
    ASSERT_LT(RiContentsFindOffset(before, RI_PROP_INTERFACE), 0);
    EXPECT_EQ(RiPrimitiveSetInterface(prim, first), 0u);
    RtContents *with = RiPrimitiveGetContents(prim);
    // Adding the property moves the primitive to other contents, so a contents pointer fetched
    // before the first set no longer describes it.
    EXPECT_NE(with, before);
    EXPECT_GE(RiContentsFindOffset(with, RI_PROP_INTERFACE), 0);
    EXPECT_EQ(RiPrimitiveGetInterface(prim), first);
    EXPECT_EQ(references(first), firstCount);

    // A second set replaces the pointer in place, releasing nothing.
    EXPECT_EQ(RiPrimitiveSetInterface(prim, second), 0u);
    // The property is already in the contents, so this time the pointer fetched after the first
    // set stays good.
    EXPECT_EQ(RiPrimitiveGetContents(prim), with);
    EXPECT_EQ(RiPrimitiveGetInterface(prim), second);
    EXPECT_EQ(references(first), firstCount);
    EXPECT_EQ(references(second), secondCount);

    // Bad arguments change nothing.
    EXPECT_EQ(RiPrimitiveSetInterface(prim, nullptr), 18u);
    EXPECT_EQ(RiPrimitiveSetInterface(nullptr, first), 18u);
    EXPECT_EQ(RiPrimitiveGetInterface(prim), second);
    EXPECT_EQ(RiPrimitiveGetInterface(nullptr), nullptr);

    // Destroying the primitive leaves the shader to its owner.
    EXPECT_EQ(RiPrimitiveDestroy(prim), 0u);
    // Had the destroy released the shader, the count would now be lower than the one read at the
    // start.
    EXPECT_EQ(references(second), secondCount);
    EXPECT_EQ(RiInterfaceGetClass(second), RI_INTERFACE_RENDER_STYLE);
}

} // namespace

namespace {

using namespace itface_test;

// ---- The arguments of the built-in styles ---------------------------------------------------

using ItfaceDefinitions = ItfaceTest;

// No argument is set on the shaders here, so what RiShaderGetArg answers is the default from the
// definition.
TEST_F(ItfaceDefinitions, TheBuiltInStylesHaveTheirArgumentsAndDefaults) {
    struct Row {
        const char *style;
        const char *name;
        RtData value;
    };
    auto b = [](RtBoolean v) { return word(RI_TYPE_BOOLEAN, v); };
    auto n = [](RtNat32 v) { return word(RI_TYPE_NAT32, v); };
    auto bits = [](RtBitfield v) { return word(RI_TYPE_BITFIELD, v); };
    auto e = [](RtEnum v) { return word(RI_TYPE_ENUM, v); };
    const Row rows[] = {
        {"vector", "show all edges", b(RI_TRUE)},
        {"vector", "line colour", makeColour(0, 0, 0)},
        {"vector", "visible edges", bits(0x8)},
        {"vector", "show intersections", b(RI_FALSE)},
        {"vector", "ignore edges", bits(0xF010)},
        {"vector", "exclude marked edges", b(RI_TRUE)},
        {"vector", "edge rendering flags", bits(0x1)},
        {"simple shaded", "use smoothing", b(RI_FALSE)},
        {"simple shaded", "smoothing effect", e(0)},
        {"photorealistic", "transparency", b(RI_TRUE)},
        {"photorealistic", "reflections", b(RI_TRUE)},
        {"photorealistic", "anti aliasing", b(RI_FALSE)},
        {"photorealistic", "max ray bounces", n(6)},
        {"photorealistic", "min ray contribution", fraction(5.0)},
        {"photorealistic", "anti alias edges", b(RI_FALSE)},
        {"photorealistic", "texture quality", e(0)},
        {"photorealistic", "anti alias reflections", b(RI_FALSE)},
        {"photorealistic", "anti alias shadows", b(RI_FALSE)},
        {"photorealistic", "override global bounces", b(RI_FALSE)},
        {"photorealistic", "max reflections", n(3)},
        {"photorealistic", "max refractions", n(3)},
        {"photorealistic", "oversampling level", n(1)},
        {"photorealistic", "override global contribution", b(RI_FALSE)},
        {"photorealistic", "min reflection ray contribution", fraction(5.0)},
        {"photorealistic", "min refraction ray contribution", fraction(0.05)},
        {"photorealistic", "number of threads", n(0)},
        {"photorealistic", "contract geometry", b(RI_TRUE)},
    };
    for (const Row &r : rows) {
        RtShader *s = style(r.style);
        RtData v{};
        // Fatal on failure, since the comparison below would otherwise look at the zeroed record
        // and report a misleading difference.
        ASSERT_EQ(RiShaderGetArg(s, r.name, &v), 0u) << r.style << ": " << r.name;
        EXPECT_EQ(v.type, r.value.type) << r.name;
        // A colour is compared component by component through u.dv; the other types go through
        // sameValue.
        if (r.value.type == RI_TYPE_COLOUR) {
            for (int i = 0; i < 3; ++i) EXPECT_EQ(v.u.dv[i], r.value.u.dv[i]) << r.name;
        } else {
            EXPECT_TRUE(sameValue(v, r.value)) << r.style << ": " << r.name;
        }
    }
    // Out-of-range values are refused by the constraints.
    const struct {
        const char *style;
        const char *name;
        RtData value;
    } refused[] = {
        {"vector", "visible edges", bits(0x2)},
        {"vector", "ignore edges", bits(0x1)},
        {"vector", "line colour", makeColour(-1, 0, 0)},
        {"simple shaded", "smoothing effect", e(2)},
        {"photorealistic", "oversampling level", n(17)},
        {"photorealistic", "oversampling level", n(0)},
        {"photorealistic", "min ray contribution", fraction(101)},
        {"photorealistic", "texture quality", e(2)},
    };
    // Several rows sit right at a limit: "oversampling level" is refused at 0 and at 17, while its
    // default 1 is taken, and the two enumerations refuse 2. Widening a constraint in a style's
    // definition therefore breaks a row here.
    for (const auto &r : refused) {
        RtShader *s = style(r.style);
        EXPECT_NE(RiShaderSetArg(s, r.name, &r.value), 0u) << r.style << ": " << r.name;
    }
    // Each style reads as a render style of its kind.
    // The newest argument of "vector" ("edge rendering flags") is of 7.3.3.
    const struct {
        const char *name;
        RtVersion latest;
    } styles[] = {{"vector", 0x07030300u}, {"simple shaded", 0x07000300u}, {"photorealistic", 0x07000300u}};
    for (const auto &[name, latest] : styles) {
        RtShader *s = style(name);
        RtData v{};
        RtInt32 found = 0;
        EXPECT_EQ(RiShaderGetPredefinedArg(s, "interface class", &v, &found), 0u);
        EXPECT_TRUE(found);
        EXPECT_EQ(v.u.n32, RI_INTERFACE_RENDER_STYLE) << name;
        // The version holds one number per byte: 0x07030300 reads as 7.3.3 and 0x07000300 as
        // 7.0.3. An argument of a later version added to a style raises the number expected here.
        EXPECT_EQ(RiShaderPrototypeGetLatestVersion(RiShaderPrototypeFind(RI_SHADER_CLASS_INTERFACE, name)), latest)
            << name;
    }
}

TEST_F(ItfaceDefinitions, ThePredefinedArgumentBuilders) {
    const struct {
        RtStatus (*build)(RtParameter **);
        const char *name;
        RtType type;
        RtNat32 id;
    } rows[] = {{RiShaderParamCreateInterfaceClass, "interface class", RI_TYPE_NAT32, 19},
                {RiShaderParamCreateCapabilities, "capabilities", RI_TYPE_BITFIELD, 20}};
    for (const auto &r : rows) {
        RtParameter *p = nullptr;
        ASSERT_EQ(r.build(&p), 0u);
        ASSERT_NE(p, nullptr);
        // Kind 5 and the ids 19 and 20 are the same values that probeStyle passes by hand for
        // these two arguments, so the builders and the hand-made definition describe the same
        // thing.
        EXPECT_EQ(p->paramType, 5u) << r.name;
        EXPECT_EQ(p->version, 0x07000300u) << r.name;
        EXPECT_EQ(p->uid, r.id);
        EXPECT_STREQ(p->name, r.name);
        EXPECT_EQ(p->type, r.type);
        ASSERT_NE(p->defaultValue, nullptr);
        // The default is 0 for both, which is no render style's class, so a prototype has to
        // supply its own value. Reading u.n32 serves the bit field as well.
        EXPECT_EQ(p->defaultValue->u.n32, 0u);
        // The caller owns what a builder made and destroys it here; the refused call with a null
        // output below leaves nothing to destroy.
        RiParameterDestroy(p, 0);
        EXPECT_EQ(r.build(nullptr), RI_ERR_BAD_ARG);
    }
}

} // namespace
