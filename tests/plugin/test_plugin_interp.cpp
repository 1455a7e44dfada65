// Interpreted plug-ins: shaders whose entries are bytecode programs, run one
// program instance per shader instance; the class-3 handler's merge; the
// plug-in folder kept safe when a plug-in is offered for keeping.
#include <cstdio>

#include "persist/memory_archive.h"
#include "plugin/plugin_fixture.h"
#include "quarn/rimemman.h"
#include "quarn/rishader.h"
#include "quarn/rismaio.h"
#include "rimemman/memint.h"
#include "risystem/vmstub.h"
#include "vm/vmasm.h"

namespace {

using vmasm::Bytes;
using vmasm::Code;
using vmasm::Image;

int g_initialised = 0;
int g_terminated = 0;
void countInitialise() { ++g_initialised; }
void countTerminate() { ++g_terminated; }

Bytes doubleBytes(double d) {
    Bytes b;
    vmasm::putD(b, d);
    return b;
}

// The shader's program: function 0 shades Co from the global
// "max_display_luminance" L: c = L / (L + 1), Co = (c, c / 2, c / 4).
// "$initialise" and "$terminate" call natives the test counts.
Image luminanceProgram() {
    Image im;
    im.externals = {"plugTestInitialise", "plugTestTerminate"};
    im.globals = {{"max_display_luminance", RI_TYPE_DOUBLE, doubleBytes(0.0)}};
    Code &c = im.function("shade", 8, 0);
    c.embedded(584, 0, 0, {}).op(152);      // L
    c.op(113).opD(245, 1.0).op(275);        // c = L / (L + 1)
    c.op(113).op16(505, 1).op(206).op(115); // Co[0] = c
    c.op(113).opD(265, 0.5).op16(505, 1).op(524).op(206).op(115);        // Co[1] = c / 2
    c.opD(265, 0.25).op16(505, 1).op(524).op(524).op(206).op(112);       // Co[2] = c / 4
    im.functions.push_back(vmasm::Function{"unused", 8, 0, {}, true, -1}); // index 1: no code
    im.function("$initialise", 4, 0).op(476).op16(475, 0).op(112);
    im.function("$terminate", 4, 0).op(476).op16(475, 1).op(112);
    return im;
}

// The same formula in python3, the reference.
std::vector<double> pythonColour(double l) {
    char cmd[256];
    std::snprintf(cmd, sizeof cmd,
                  "/usr/bin/python3 -c \"L=%.17g; c=L/(L+1.0); print('%%.17g %%.17g %%.17g' %% (c, c/2, c/4))\"", l);
    FILE *p = popen(cmd, "r");
    std::vector<double> out(3, -1.0);
    if (!p) return out;
    if (std::fscanf(p, "%lf %lf %lf", &out[0], &out[1], &out[2]) != 3) out.assign(3, -1.0);
    pclose(p);
    return out;
}

RtData number(double d) {
    RtData v{};
    v.type = RI_TYPE_FLOAT;
    v.u.d = d;
    return v;
}

class InterpTest : public PlugInTest {
protected:
    void SetUp() override {
        PlugInTest::SetUp();
        g_initialised = g_terminated = 0;
        ASSERT_EQ(RiVMNativeRegister("plugTestInitialise", vmstub::Marshal<countInitialise>::stub), 0u);
        ASSERT_EQ(RiVMNativeRegister("plugTestTerminate", vmstub::Marshal<countTerminate>::stub), 0u);
    }
    // A colour prototype with the parameter "max display luminance" whose
    // entries 2 to 15 run `image`.
    RtShaderPrototype *define(const char *name, const Bytes &image, RtVersion version = 0x07040300u) {
        images.push_back(image);
        RtStatus st = createShader(RI_SHADER_CLASS_COLOUR, name, {arg("max display luminance", number(250.0), 0, RI_SHADER_PARAM_OWNED, version)}, {},
                                   {version});
        if (RiShaderPrototypeCommit(st) != 0) return nullptr;
        RtShaderPrototype *p = RiShaderPrototypeFind(RI_SHADER_CLASS_COLOUR, name);
        if (!p) return nullptr;
        RtData code{};
        code.type = RI_TYPE_GENERICPTR;
        code.u.ptr = images.back().data();
        for (RtNat32 entry = 2; entry <= 15; ++entry)
            EXPECT_EQ(RiShaderPrototypeSetEntryCode(p, entry, RI_SHADER_LANGUAGE_BYTECODE, &code), 0u);
        return p;
    }
    std::deque<Bytes> images;
};

TEST_F(InterpTest, ShadesFromTheBoundParameterLikePython) {
    ASSERT_NE(define("luminance", luminanceProgram().build()), nullptr);
    RtShader *shader = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "luminance");
    ASSERT_NE(shader, nullptr);
    EXPECT_EQ(g_initialised, 1);
    RtShadingGlobals g{};
    ASSERT_EQ(RiShaderCallActiveEntry(shader, &g, 2), 0u);
    std::vector<double> want = pythonColour(250.0);
    for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(g.Co[i], want[i]) << i;
    // A new value of the parameter reaches the program's global.
    RtData v = number(80.0);
    ASSERT_EQ(RiShaderSetArg(shader, "max display luminance", &v), 0u);
    ASSERT_EQ(RiShaderCallActiveEntry(shader, &g, 2), 0u);
    want = pythonColour(80.0);
    for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(g.Co[i], want[i]) << i;
    // A second instance has a program of its own.
    RtShader *other = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "luminance");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(g_initialised, 2);
    EXPECT_EQ(g_terminated, 0);
    RiShaderDestroy(other);
    EXPECT_EQ(g_terminated, 1);
    RiShaderDestroy(shader);
    EXPECT_EQ(g_initialised, 2);
    EXPECT_EQ(g_terminated, 2);
}

// A program the machine refuses leaves the shader without a program: its
// operations fail with a status and nothing is run or followed.
TEST_F(InterpTest, RefusedProgramFailsWithAStatus) {
    Image bad = luminanceProgram();
    bad.functions[0].code.op(585);
    ASSERT_NE(define("refused", bad.build()), nullptr);
    RtShader *shader = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "refused");
    ASSERT_NE(shader, nullptr);
    EXPECT_EQ(g_initialised, 0);
    RtShadingGlobals g{};
    g.Co[0] = -7.0;
    RtData args[4] = {};
    args[1].u.ptr = &g;
    args[2].u.ptr = RiShaderGetData(shader);
    EXPECT_NE(RiRunTimeInterpCallFunction(images.back().data(), 0, args, nullptr), 0u);
    EXPECT_EQ(g.Co[0], -7.0);
    RtData block{};
    block.u.ptr = RiShaderGetData(shader);
    EXPECT_NE(RiRunTimeInterpCallFunction(images.back().data(), 9, &block, nullptr), 0u);
    RiShaderDestroy(shader);
    EXPECT_EQ(g_terminated, 0);
}

TEST_F(InterpTest, OperationArgumentsAreChecked) {
    Bytes image = luminanceProgram().build();
    EXPECT_EQ(RiRunTimeInterpCallFunction(nullptr, 0, nullptr, nullptr), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiRunTimeInterpCallFunction(image.data(), 13, nullptr, nullptr), RI_ERR_BAD_ARG);
    // "$flags" is absent from the program: operation 2 answers 2.
    ASSERT_NE(define("flagless", image), nullptr);
    RtShader *shader = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "flagless");
    ASSERT_NE(shader, nullptr);
    RtData block{};
    block.u.ptr = RiShaderGetData(shader);
    EXPECT_EQ(RiRunTimeInterpCallFunction(image.data(), 2, &block, nullptr), 2u);
    // Operation 5 reads and writes flag words 0 to 7 only.
    RtNat32 word = 0xABCDu;
    RtData args[4] = {};
    args[0].u.ptr = RiShaderGetData(shader);
    args[1].u.n32 = 1;
    args[2].u.n32 = 3;
    args[3].u.ptr = &word;
    EXPECT_EQ(RiRunTimeInterpCallFunction(image.data(), 5, args, nullptr), 0u);
    word = 0;
    args[1].u.n32 = 0;
    EXPECT_EQ(RiRunTimeInterpCallFunction(image.data(), 5, args, nullptr), 0u);
    EXPECT_EQ(word, 0xABCDu);
    args[2].u.n32 = 8;
    EXPECT_EQ(RiRunTimeInterpCallFunction(image.data(), 5, args, nullptr), RI_ERR_BAD_ARG);
    RiShaderDestroy(shader);
}

// At start-up an archived prototype updates the registered one only when it
// is newer; otherwise debug 1364 and nothing taken.
TEST_F(InterpTest, MergeTakesCodeOnlyFromAHigherVersion) {
    Image changed = luminanceProgram();
    changed.globals[0].value = doubleBytes(1.0);
    // The archived prototype: same class and name, a higher version, not registered.
    RtShaderPrototype *archived = define("merged", changed.build(), 0x07040300u);
    ASSERT_NE(archived, nullptr);
    const void *newCode = images.back().data();
    ASSERT_EQ(RiShaderPrototypeUnregister(archived), 0u);
    RtShaderPrototype *registered = define("merged", luminanceProgram().build(), 0x07040200u);
    ASSERT_NE(registered, nullptr);
    ASSERT_NE(registered, archived);
    const void *oldCode = images.back().data();
    RtPlugIn *plugin = RiPlugInCreate();
    ASSERT_NE(plugin, nullptr);
    RtData code{};

    // The registered prototype merged into itself is not newer: 1364.
    EXPECT_EQ(RiPlugInPrototypeMerge(registered, plugin), 0u);
    const CapturedDiagnostic *d = lastDiagnostic(RI_PLUGIN_DIAG_NOT_NEWER);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->args[0].u.n32, 0x07040200u);
    ASSERT_EQ(RiShaderPrototypeGetEntryCode(registered, 3, RI_SHADER_LANGUAGE_BYTECODE, &code), 0u);
    EXPECT_EQ(code.u.ptr, oldCode);

    // The newer one gives its code to entries 2 to 15 and its version.
    capturedDiagnostics().clear();
    EXPECT_EQ(RiPlugInPrototypeMerge(archived, plugin), 0u);
    EXPECT_FALSE(sawDiagnostic(RI_PLUGIN_DIAG_NOT_NEWER));
    for (RtNat32 entry : {2u, 7u, 15u}) {
        ASSERT_EQ(RiShaderPrototypeGetEntryCode(registered, entry, RI_SHADER_LANGUAGE_BYTECODE, &code), 0u);
        EXPECT_EQ(code.u.ptr, newCode) << entry;
    }
    RtData version{};
    ASSERT_EQ(RiShaderPrototypeGetArg(registered, "SMD:version", nullptr, &version), 0u);
    EXPECT_EQ(version.u.n32, 0x07040300u);
    // Shading now runs the merged program, whose global starts at 1.0 but is
    // bound to the parameter's default.
    RtShader *shader = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "merged");
    ASSERT_NE(shader, nullptr);
    RtShadingGlobals g{};
    ASSERT_EQ(RiShaderCallActiveEntry(shader, &g, 2), 0u);
    EXPECT_DOUBLE_EQ(g.Co[0], pythonColour(250.0)[0]);
    RiShaderDestroy(shader);
    EXPECT_EQ(RiPlugInDestroy(plugin), 0u);
    RiShaderPrototypeDestroyInstance(archived);
}

// The class-3 handler refuses a plug-in that needs a newer kernel.
TEST_F(InterpTest, HandlerRefusesNewerRequiredVersion) {
    ASSERT_NE(define("needsnewer", luminanceProgram().build()), nullptr);
    RtPlugIn *plugin = RiPlugInCreate();
    ASSERT_NE(plugin, nullptr);
    plugin->type = RI_PLUGIN_TYPE_INTERPRETED;
    plugin->pluginClass = RI_PLUGIN_CLASS_SHADER;
    plugin->requiredVersion = 0x07040301u;
    plugin->requiredMask = RI_PLUGIN_BASE_MASK;
    plugin->data = RiShaderPrototypeFind(RI_SHADER_CLASS_COLOUR, "needsnewer");
    EXPECT_EQ(RiPlugInShaderHandlerInitialise(plugin, (RtFunc)RiCallBackGet, (RtFunc)RiCallBackSet),
              RI_ERR_UNSUPPORTED);
    EXPECT_TRUE(sawDiagnostic(RI_PLUGIN_DIAG_REFUSED));
    const CapturedDiagnostic *v = lastDiagnostic(RI_PLUGIN_DIAG_VERSION);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->args[0].u.n32, 0x07040301u);
    plugin->data = nullptr;
    EXPECT_EQ(RiPlugInDestroy(plugin), 0u);
}

// "PlugIn" objects in archives: a plug-in carrying an interpreted prototype,
// written and read back through the class-3 handler, which registers the
// prototype it carries.
class PlugInArchiveTest : public InterpTest {
protected:
    void installMore() override { ASSERT_EQ(RiInstallModule(RiEntrySMAIO), 0u); }
    void SetUp() override {
        InterpTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_NE(RiSMAObjectTypeFind(RI_SMA_TAG_PLUGIN), nullptr);
        ASSERT_NE(RiSMAObjectTypeFind(0x9B0001u), nullptr);
    }
    void TearDown() override {
        for (RtPlugIn *p : read) {
            RtShaderPrototype *prototype = static_cast<RtShaderPrototype *>(p->data);
            p->data = nullptr;
            RiPlugInDestroy(p);
            if (prototype) {
                RiShaderPrototypeUnregister(prototype);
                RiShaderPrototypeDestroyInstance(prototype);
            }
        }
        read.clear();
        InterpTest::TearDown();
    }
    // The archive of a "PlugIn" object carrying a colour prototype `name`
    // that runs `image`; the prototype is gone afterwards, so that reading
    // the archive registers it anew.
    std::vector<RtNat8> archive(const char *name, const Bytes &image, RtInt32 text,
                                RtVersion requiredVersion = RI_PLUGIN_KERNEL_VERSION) {
        RtShaderPrototype *prototype = define(name, image);
        EXPECT_NE(prototype, nullptr);
        if (!prototype) return {};
        RtPlugIn *plugin = RiPlugInCreate();
        EXPECT_NE(plugin, nullptr);
        if (!plugin) return {};
        plugin->pluginClass = RI_PLUGIN_CLASS_SHADER;
        plugin->type = RI_PLUGIN_TYPE_INTERPRETED;
        plugin->version = 3;
        plugin->requiredVersion = requiredVersion;
        plugin->requiredMask = RI_PLUGIN_BASE_MASK;
        plugin->data = prototype;
        RtStatus st = 1;
        std::vector<RtNat8> bytes = writePair((RtInt32)RI_SMA_TAG_PLUGIN, plugin, text, &st);
        EXPECT_EQ(st, 0u);
        plugin->data = nullptr;
        EXPECT_EQ(RiPlugInDestroy(plugin), 0u);
        EXPECT_EQ(RiShaderPrototypeUnregister(prototype), 0u);
        RiShaderPrototypeDestroyInstance(prototype);
        EXPECT_EQ(RiShaderPrototypeFind(RI_SHADER_CLASS_COLOUR, name), nullptr);
        return bytes;
    }
    // Reads the archive: the plug-in it holds, its prototype registered.
    RtPlugIn *readBack(const std::vector<RtNat8> &bytes, RtInt32 text) {
        RtArchivePair pair{};
        EXPECT_EQ(readPair(bytes, text, &pair), 0u);
        EXPECT_EQ(pair.type, (RtInt32)RI_SMA_TAG_PLUGIN);
        auto *p = static_cast<RtPlugIn *>(pair.value);
        if (p) read.push_back(p);
        return p;
    }
    std::vector<RtPlugIn *> read;
};

TEST_F(PlugInArchiveTest, ArchivedProgramShadesLikePythonAndWritesBackUnchanged) {
    {
        const RtInt32 text = 0; // the form of the kit's archive plug-ins
        const char *name = "luminance";
        std::vector<RtNat8> bytes = archive(name, luminanceProgram().build(), text);
        ASSERT_FALSE(bytes.empty());
        images.clear(); // the prototype read keeps its own copy of the program
        RtPlugIn *plugin = readBack(bytes, text);
        ASSERT_NE(plugin, nullptr);
        EXPECT_EQ(plugin->pluginClass, RI_PLUGIN_CLASS_SHADER);
        EXPECT_EQ(plugin->version, 3u);
        ASSERT_NE(plugin->data, nullptr);
        EXPECT_EQ(RiShaderPrototypeFind(RI_SHADER_CLASS_COLOUR, name), plugin->data);

        g_initialised = g_terminated = 0;
        RtShader *shader = RiShaderCreate(RI_SHADER_CLASS_COLOUR, name);
        ASSERT_NE(shader, nullptr);
        EXPECT_EQ(g_initialised, 1);
        for (double luminance : {250.0, 80.0, 0.5}) {
            RtData v = number(luminance);
            ASSERT_EQ(RiShaderSetArg(shader, "max display luminance", &v), 0u);
            RtShadingGlobals g{};
            ASSERT_EQ(RiShaderCallActiveEntry(shader, &g, 2), 0u);
            std::vector<double> want = pythonColour(luminance);
            for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(g.Co[i], want[i]) << luminance << " " << i;
        }
        RiShaderDestroy(shader);
        EXPECT_EQ(g_terminated, 1);

        RtStatus st = 1;
        EXPECT_EQ(writePair((RtInt32)RI_SMA_TAG_PLUGIN, plugin, text, &st), bytes);
        EXPECT_EQ(st, 0u);
    }
}

// A program the machine refuses: the prototype is registered all the same,
// its shader fails with a status and runs nothing, and the plug-in writes
// back the archive it came from, byte for byte.
TEST_F(PlugInArchiveTest, RefusedProgramFailsAndWritesBackUnchanged) {
    {
        const RtInt32 text = 0;
        const char *name = "refused";
        Image bad = luminanceProgram();
        bad.functions[0].code.op(585);
        std::vector<RtNat8> bytes = archive(name, bad.build(), text);
        ASSERT_FALSE(bytes.empty());
        images.clear();
        RtPlugIn *plugin = readBack(bytes, text);
        ASSERT_NE(plugin, nullptr);
        ASSERT_NE(plugin->data, nullptr);

        g_initialised = g_terminated = 0;
        capturedDiagnostics().clear();
        RtShader *shader = RiShaderCreate(RI_SHADER_CLASS_COLOUR, name);
        ASSERT_NE(shader, nullptr);
        EXPECT_TRUE(sawDiagnostic(RI_VM_DIAG_BAD_IMAGE));
        // The shade entry the shading core calls answers a failure and
        // changes nothing.
        RtFunc *active = RiShaderGetActiveEntries(shader);
        ASSERT_NE(active, nullptr);
        ASSERT_NE(active[0], nullptr);
        using ShadeEntry = RtStatus (*)(void *, void *, void *);
        RtShadingGlobals g{};
        g.Co[0] = -7.0;
        EXPECT_TRUE(RI_STATUS_FAILED(
            reinterpret_cast<ShadeEntry>(active[0])(plugin->data, &g, RiShaderGetData(shader))));
        EXPECT_EQ(g.Co[0], -7.0);
        RiShaderDestroy(shader);
        EXPECT_EQ(g_initialised, 0);
        EXPECT_EQ(g_terminated, 0);

        RtStatus st = 1;
        EXPECT_EQ(writePair((RtInt32)RI_SMA_TAG_PLUGIN, plugin, text, &st), bytes);
        EXPECT_EQ(st, 0u);
    }
}

// Shader prototypes alive, counted through the free-list callbacks
// while a test swaps them in.
struct PrototypeWatch {
    static inline RtFunc allocate, deallocate;
    static inline int live;
    static bool watched(RtFreeList *list) { return list && list->id == 0x9B0002u; } // the prototypes' list
    static void *watchAllocate(RtFreeList *list) {
        void *item = ((RtFreeListAllocateProc)allocate)(list);
        if (item && watched(list)) ++live;
        return item;
    }
    static RtStatus watchDeallocate(RtFreeList *list, void *item) {
        if (item && watched(list)) --live;
        return ((RtFreeListDeallocateProc)deallocate)(list, item);
    }
    static void start() {
        allocate = RiCallBackGet(RI_CALLBACK_FREELIST_ALLOCATE);
        deallocate = RiCallBackGet(RI_CALLBACK_FREELIST_DEALLOCATE);
        live = 0;
        RiCallBackSet(RI_CALLBACK_FREELIST_ALLOCATE, (RtFunc)watchAllocate);
        RiCallBackSet(RI_CALLBACK_FREELIST_DEALLOCATE, (RtFunc)watchDeallocate);
    }
    static void stop() {
        RiCallBackSet(RI_CALLBACK_FREELIST_ALLOCATE, allocate);
        RiCallBackSet(RI_CALLBACK_FREELIST_DEALLOCATE, deallocate);
    }
};

// A prototype read with its plug-in that the class-3 handler does not
// register (the plug-in needs a newer kernel, or a prototype of its name is
// registered already and the archived one is only offered for keeping) is
// the record's: it goes when the record is released. One that is
// registered stays, the registry's.
TEST_F(PlugInArchiveTest, APrototypeTheHandlerDoesNotRegisterGoesWithItsRecord) {
    struct Case {
        const char *name;
        RtVersion requiredVersion;
        bool registeredBefore; // a prototype of the name is registered when the archive is read
    };
    const Case cases[] = {
        {"needsnewer", 0x07040301u, false},
        {"namedtwice", RI_PLUGIN_KERNEL_VERSION, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<RtNat8> bytes = archive(c.name, luminanceProgram().build(), 0, c.requiredVersion);
        ASSERT_FALSE(bytes.empty());
        RtShaderPrototype *before = c.registeredBefore ? define(c.name, luminanceProgram().build()) : nullptr;
        if (c.registeredBefore) ASSERT_NE(before, nullptr);
        PrototypeWatch::start();
        RtArchivePair pair{};
        // Past the start-up, a prototype of a registered name is offered
        // for keeping (during it, the registered one merges its code).
        RiSystemSetStartupFlag(0);
        capturedDiagnostics().clear();
        readPair(bytes, 0, &pair);
        RiSystemSetStartupFlag(1);
        EXPECT_TRUE(sawDiagnostic(c.registeredBefore ? RI_PLUGIN_DIAG_NO_SAVE : RI_PLUGIN_DIAG_REFUSED));
        if (pair.value) {
            RtArchiveValue v{pair.type, pair.value, 0, 0, 0, 0};
            RiSMAValueRelease(&v);
        }
        PrototypeWatch::stop();
        EXPECT_EQ(PrototypeWatch::live, 0);
        EXPECT_EQ(RiShaderPrototypeFind(RI_SHADER_CLASS_COLOUR, c.name), before);
        if (before) {
            EXPECT_EQ(RiShaderPrototypeUnregister(before), 0u);
            RiShaderPrototypeDestroyInstance(before);
        }
    }
    // Registered: the prototype stays after its record goes.
    std::vector<RtNat8> bytes = archive("kept", luminanceProgram().build(), 0);
    PrototypeWatch::start();
    RtArchivePair pair{};
    EXPECT_EQ(readPair(bytes, 0, &pair), 0u);
    RtShaderPrototype *kept = RiShaderPrototypeFind(RI_SHADER_CLASS_COLOUR, "kept");
    ASSERT_NE(kept, nullptr);
    if (pair.value) {
        RtArchiveValue v{pair.type, pair.value, 0, 0, 0, 0};
        RiSMAValueRelease(&v);
    }
    PrototypeWatch::stop();
    EXPECT_EQ(PrototypeWatch::live, 1);
    EXPECT_EQ(RiShaderPrototypeFind(RI_SHADER_CLASS_COLOUR, "kept"), kept);
    EXPECT_EQ(RiShaderPrototypeUnregister(kept), 0u);
    RiShaderPrototypeDestroyInstance(kept);
}

} // namespace
