// The shading module's name bindings, watched through a stand-in for the
// bytecode machine's native registry: the names are registered once per
// kernel, the first name registered being the one the module looks for
// before it registers anything; a failing registration does not stop the
// others; the stubs call the functions by name.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "quarn/rishadevent.h"
#include "shader/shader_fixture.h"

namespace {

// The stubs share this one signature, whatever function they wrap: arguments come in as an array
// of RtData and the answer goes out through result as well as the return value.
typedef RtNat32 (*Stub)(const RtData *arguments, RtNat32 count, RtData *result);

// The stand-in: every register call in order, every name looked up, and a
// name whose registration fails.
struct Registry {
    // Holds failed registrations too, so it is a record of attempts rather than of names that are
    // in force.
    std::vector<std::pair<std::string, Stub>> registered;
    std::vector<std::string> lookedUp;
    std::string failing;
};
Registry &registry() {
    static Registry r;
    return r;
}

// The name is recorded before the status is chosen, which lets a test see that a refused name was
// tried, and how often.
RtStatus vmRegister(const char *name, Stub stub) {
    registry().registered.emplace_back(name, stub);
    return registry().failing == name ? RI_ERR_BAD_ARG : 0;
}
// Each lookup is logged whether or not it succeeds. The first entry of that name wins, and null
// tells the caller that the name is not registered yet.
Stub vmFind(const char *name) {
    registry().lookedUp.emplace_back(name);
    for (auto &e : registry().registered)
        if (e.first == name) return e.second;
    return nullptr;
}
// Hands out the two registry functions by id. A mode other than 0, a null target or another id is
// refused, and then the target is left as it was.
RtStatus vmCallBack(RtInt32 mode, RtControlId id, RtFunc *f) {
    if (mode != 0 || !f) return RI_ERR_BAD_ARG;
    if (id == 0x9A0014u) *f = (RtFunc)vmRegister;
    else if (id == 0x9A0016u) *f = (RtFunc)vmFind;
    else return RI_ERR_BAD_ARG;
    return 0;
}
RtStatus vmStart() { return 0; }
// The answer is cleared first, so a query that is not handled here still answers 0 with an empty
// value.
RtStatus vmEntry(RtNat32 q, RtData *a) {
    *a = RtData{};
    switch (q) {
    case RI_QUERY_INTERFACE_VERSION: a->type = RI_TYPE_INT32, a->u.i32 = RI_INTERFACE_VERSION; break;
    case RI_QUERY_MODULE_ID: a->type = RI_TYPE_NAT32, a->u.n32 = RI_MODULE_VM; break;
    case RI_QUERY_NAME: a->type = RI_TYPE_STRING, a->u.str = (char *)"vm stand-in"; break;
    case RI_QUERY_START: a->type = RI_TYPE_FUNC, a->u.func = (RtFunc)vmStart; break;
    case RI_QUERY_CALLBACK: a->type = RI_TYPE_FUNC, a->u.func = (RtFunc)vmCallBack; break;
    default: break;
    }
    return 0;
}

// Asks the shading module's entry for its update function, so a test can run that one pass without
// starting the other modules again.
RtProcVoid shadingUpdate() {
    RtData d{};
    RiEntryShader(RI_QUERY_UPDATE, &d);
    return (RtProcVoid)d.u.func;
}

class ShadingNamesTest : public ShaderTest {
protected:
    void SetUp() override {
        ShaderTest::SetUp();
        // The registry is static, so names left by an earlier test would make the module find its
        // probe and register nothing.
        registry() = Registry{};
    }
    // Installs the stand-in; the start pass runs every module's update.
    void installRegistry() {
        // A failed assertion leaves only this helper, not the test that called it. The status of
        // the start is not looked at here.
        ASSERT_EQ(RiInstallModule(vmEntry), 0u);
        RiSystemStart();
    }
    static std::vector<std::string> names() {
        std::vector<std::string> out;
        for (auto &e : registry().registered) out.push_back(e.first);
        return out;
    }
    static Stub stub(const char *name) {
        for (auto &e : registry().registered)
            if (e.first == name) return e.second;
        return nullptr;
    }
};

TEST_F(ShadingNamesTest, NothingIsRegisteredWithoutTheBytecodeMachine) {
    // The pass has to succeed without a machine to talk to; the empty lists then show that it did
    // not reach the registry.
    EXPECT_EQ(shadingUpdate()(), 0u);
    EXPECT_TRUE(registry().registered.empty());
    EXPECT_TRUE(registry().lookedUp.empty());
}

TEST_F(ShadingNamesTest, NamesAreRegisteredOnceBehindTheProbe) {
    installRegistry();
    const std::vector<std::string> atStart = names();
    // The start pass runs the other modules as well, so only the count of the probe is checked
    // here, not the whole list.
    EXPECT_EQ(std::count(atStart.begin(), atStart.end(), "RiEntryShader"), 1);
    // The shading module's update alone, on an empty registry.
    registry() = Registry{};
    RtProcVoid update = shadingUpdate();
    EXPECT_EQ(update(), 0u);
    const std::vector<std::string> first = names();
    ASSERT_FALSE(first.empty());
    // The probe is asked for before anything is registered, and it is the
    // first name registered.
    ASSERT_EQ(registry().lookedUp.size(), 1u);
    EXPECT_EQ(registry().lookedUp[0], first.front());
    EXPECT_EQ(first.front(), "RiEntryShader");
    // Each name once, each with a stub.
    EXPECT_EQ(std::set<std::string>(first.begin(), first.end()).size(), first.size());
    for (auto &e : registry().registered) EXPECT_NE(e.second, nullptr) << e.first;
    const std::set<std::string> all(first.begin(), first.end());
    for (const char *n :
         {"RiShadingDebugDump", "RiShaderAddGlobal", "RiShaderGetGlobals", "RiShaderPushEnvironment",
          "RiShaderPopEnvironment", "RiEventHandlerCallBackGet", "RiEventHandlerCallBackSet", "RiEventHandlerCreate",
          "RiEventHandlerDataGet", "RiEventHandlerDataSet", "RiEventHandlerDestroy", "RiEventHandlerDestructorSet",
          "RiEventHandlerRegister", "RiEventHandlerUnregister", "RiEventSignal", "RiTextureDataFree",
          "RiTextureDataGet", "RiTextureDataIsLinked", "RiTextureDataLink", "RiTextureDataSize",
          "RiTextureDataUnlink"})
        EXPECT_EQ(all.count(n), 1u) << n;

    // Later update passes find the probe and register nothing.
    EXPECT_EQ(update(), 0u);
    EXPECT_EQ(update(), 0u);
    EXPECT_EQ(names(), first);
    // One lookup from each of the three update calls: the first missed and led to the
    // registrations, the other two found the name and stopped there.
    EXPECT_EQ(registry().lookedUp, std::vector<std::string>(3, first.front()));
}

TEST_F(ShadingNamesTest, AFailingRegistrationIsReportedAndTheOthersGoOn) {
    // Has to be set before the start, because the names are registered during the start pass.
    registry().failing = "RiEventHandlerCreate";
    ASSERT_EQ(RiInstallModule(vmEntry), 0u);
    RtStatus st = RiSystemStart();
    // Only the bits of RI_ERR_BAD_ARG are tested, so other bits in the status of the start do not
    // matter.
    EXPECT_EQ(st & RI_ERR_BAD_ARG, RI_ERR_BAD_ARG);
    // The failed name was tried once and the names after it were still
    // registered.
    const std::vector<std::string> all = names();
    auto failed = std::find(all.begin(), all.end(), "RiEventHandlerCreate");
    ASSERT_NE(failed, all.end());
    EXPECT_EQ(std::count(all.begin(), all.end(), "RiEventHandlerCreate"), 1);
    // The search begins at the failed name, so finding RiEventSignal proves that it was registered
    // after the failure and not before it.
    EXPECT_NE(std::find(failed, all.end(), "RiEventSignal"), all.end());
}

TEST_F(ShadingNamesTest, StubsCallTheEventAndTextureFunctions) {
    installRegistry();
    Stub create = stub("RiEventHandlerCreate"), set = stub("RiEventHandlerCallBackSet"),
         get = stub("RiEventHandlerCallBackGet"), signal = stub("RiEventSignal"),
         destroy = stub("RiEventHandlerDestroy"), size = stub("RiTextureDataSize"),
         linked = stub("RiTextureDataIsLinked");
    ASSERT_TRUE(create && set && get && signal && destroy && size && linked);

    RtData result{};
    // A value other than the expected type, so the check below shows that the stub wrote the type
    // itself.
    result.type = 7;
    create(nullptr, 0, &result);
    EXPECT_EQ(result.type, (RtType)RI_TYPE_NULL);
    auto *h = static_cast<RtEventHandler *>(result.u.ptr);
    ASSERT_NE(h, nullptr);

    // One array serves the set, get and destroy stubs: handler in slot 0, event in slot 1,
    // callback in slot 2. The slots left over stay zero.
    RtData args[5]{};
    args[0].u.ptr = h;
    args[1].u.n32 = 28;
    // 28 is out of range, and the refusal has to show up both as the return value and in the
    // result.
    EXPECT_EQ(set(args, sizeof args / sizeof args[0], &result), RI_ERR_BAD_ARG);
    EXPECT_EQ(result.u.n32, RI_ERR_BAD_ARG);
    args[1].u.n32 = 3;
    // The unary plus turns the lambda into a plain function pointer, which can then be cast to the
    // void pointer that an argument carries.
    args[2].u.ptr = (void *)+[](RtShadingState *, RtNat32, void *) -> RtStatus { return 5; };
    EXPECT_EQ(set(args, sizeof args / sizeof args[0], &result), 0u);
    get(args, sizeof args / sizeof args[0], &result);
    EXPECT_EQ(result.u.ptr, args[2].u.ptr);
    EXPECT_EQ(RiEventHandlerRegister(h), 0u);

    RtData signalArgs[2]{};
    signalArgs[0].u.n32 = 3;
    // h is the one handler registered by this test and its callback answers 5, so the 5 comes all
    // the way back through the signal and its stub.
    EXPECT_EQ(signal(signalArgs, sizeof signalArgs / sizeof signalArgs[0], &result), 5u);
    EXPECT_EQ(result.type, (RtType)RI_TYPE_NULL);
    EXPECT_EQ(result.u.n32, 5u);
    EXPECT_EQ(destroy(args, sizeof args / sizeof args[0], &result), 0u);

    RtNat32 bytes = 0;
    RtData sizeArgs[5]{};
    sizeArgs[0].u.i32 = 4;
    sizeArgs[1].u.i32 = 4;
    sizeArgs[2].u.n32 = 3;
    sizeArgs[3].u.n32 = 1;
    sizeArgs[4].u.ptr = &bytes;
    // The return value is only the status. The size itself is written through the pointer in the
    // fifth argument.
    EXPECT_EQ(size(sizeArgs, sizeof sizeArgs / sizeof sizeArgs[0], &result), 0u);
    EXPECT_EQ(bytes, 115u);
    RtTexture texture{};
    RtData textureArg{};
    textureArg.u.ptr = &texture;
    // A zeroed texture has detached at 0 and counts as linked; setting that field to 1 turns the
    // answer to 0.
    EXPECT_EQ(linked(&textureArg, 1, &result), 1u);
    texture.detached = 1;
    EXPECT_EQ(linked(&textureArg, 1, &result), 0u);
}

} // namespace
