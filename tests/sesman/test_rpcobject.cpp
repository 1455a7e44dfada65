// Remote-object entities against a scriptable stand-in for the
// remote-object module (kernel module 147): without the module nothing is
// made or read; with it the primitive is bound to the interface shader on
// creation, copy and read, a copy whose primitive cannot be had leaves
// nothing behind, and the stored forms carry the shader without its
// primitive.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "quarn/rigeom.h"
#include "quarn/riiomgr.h"
#include "quarn/rishaddb.h"
#include "risesman/tree/smcopy.h"
#include "risesman/tree/smentityio.h"
#include "risesman/scene/smscene.h"
#include "risesman/tree/smupdate.h"
#include "risesman/tree/smvars.h"
#include "sesman/entity_file_helpers.h"
#include "sesman/sesman_fixture.h"

namespace {

const void *text(const char *s) { return RiGStringCurrent()->literal(s); }

// ---- The stand-in module ------------------------------------------------------------------

// What the stand-in does: whether it makes primitives, and the ones it made.
struct RemoteScript {
    bool refuse = false;
    int made = 0;
    std::set<RtPrim *> live;
} script;

RtPrim *remoteCreate() {
    if (script.refuse) return nullptr;
    RtPrim *p = RiPrimitiveCreate(nullptr, 0);
    if (p) {
        ++script.made;
        script.live.insert(p);
    }
    return p;
}

RtStatus remoteCallBack(RtInt32 mode, RtControlId id, RtFunc *function) {
    if (!function) return RI_ERR_BAD_ARG;
    *function = nullptr;
    if (mode != 0) return RI_ERR_BAD_ARG;
    if (id == 0x930001u) *function = (RtFunc)remoteCreate;
    else if (id == 0x930002u || id == 0x930003u) *function = (RtFunc)remoteCallBack;
    else return RI_ERR_BAD_ARG;
    return RI_OK;
}

RtStatus remoteStart() { return RI_OK; }
RtStatus remoteStop() { return RI_OK; }

// The stand-in's query function: a module of its own id with a start, a
// terminate and the callback handler.
RtStatus remoteEntry(RtNat32 query, RtData *answer) {
    if (!answer) return RI_ERR_BAD_ARG;
    *answer = RtData{};
    auto function = [&](RtFunc f) {
        answer->type = RI_TYPE_FUNC;
        answer->u.func = f;
    };
    auto text = [&](const char *t) {
        answer->type = RI_TYPE_STRING;
        answer->u.str = (char *)t;
    };
    switch (query) {
    case RI_QUERY_INTERFACE_VERSION:
        answer->type = RI_TYPE_INT32;
        answer->u.i32 = RI_INTERFACE_VERSION;
        break;
    case RI_QUERY_MODULE_ID:
        answer->type = RI_TYPE_NAT32;
        answer->u.n32 = 147;
        break;
    case RI_QUERY_VERSION:
        answer->type = RI_TYPE_NAT32;
        answer->u.n32 = RI_KERNEL_VERSION;
        break;
    case RI_QUERY_START: function((RtFunc)remoteStart); break;
    case RI_QUERY_TERMINATE: function((RtFunc)remoteStop); break;
    case RI_QUERY_CALLBACK: function((RtFunc)remoteCallBack); break;
    case RI_QUERY_NAME: text("rirpc stand-in"); break;
    case RI_QUERY_BUILD_TAG: text("rirpc stand-in"); break;
    case RI_QUERY_BANNER: text(RI_KERNEL_BANNER); break;
    default: break;
    }
    return RI_OK;
}

// ---- Shaders ------------------------------------------------------------------------------

void updateNothing(void *) {}

// Instance initialise of the stand-in prototype: it serves as a remote
// object's interface (its fourth argument is the interface class).
RtStatus remoteInitialise(void *block) {
    RtData d{};
    d.type = RI_TYPE_NAT32;
    d.u.n32 = 0x8C0005u;
    return RiShaderArgBlockSet((RtShaderArgBlock *)block, 1, 3, &d);
}

// A remote-object interface prototype with the arguments the kind uses.
void defineRemoteShader() {
    if (RiModuleIsInitialised(RI_MODULE_SHADDB, 0) != 0) {
        ASSERT_EQ(RiInstallModule(RiEntryShaderDatabase), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
    }
    if (RiShaderPrototypeExists(RI_SHADER_CLASS_INTERFACE, "rpc stand-in")) return;
    static RtShaderVersionHeader header{RI_SHADER_TAG, RI_SHADER_CLASS_INTERFACE, "rpc stand-in", 0x07040300u};
    RtHistory *versions = RiHistoryCreate();
    ASSERT_EQ(RiHistoryAddElement(versions, (RtParameter *)&header), 0u);
    RtCollection *parameters = RiCollectionCreate("rpc stand-in parameters");
    struct Arg {
        const char *name;
        RtType type;
    };
    for (const Arg a : {Arg{"primitive", RI_TYPE_GENERICPTR}, Arg{"rpc object", RI_TYPE_GENERICPTR},
                        Arg{"file name", RI_TYPE_STRING}}) {
        RtData none{};
        none.type = a.type;
        if (a.type == RI_TYPE_STRING) none.u.str = (char *)"";
        RtParameter *p = nullptr;
        ASSERT_EQ(RiParameterCreate(RI_SHADER_PARAM_OWNED, a.type, 0, a.name, &none, 0x07040300u, 0, &p), 0u);
        ASSERT_EQ(RiCollectionAddElement(parameters, p), 0u);
    }
    RtData noClass{};
    noClass.type = RI_TYPE_NAT32;
    RtParameter *interfaceClass = nullptr;
    ASSERT_EQ(RiParameterCreate(5, RI_TYPE_NAT32, 0, "interface class", &noClass, 0x07040300u, 19, &interfaceClass), 0u);
    ASSERT_EQ(RiCollectionAddElement(parameters, interfaceClass), 0u);
    RtStatus defined = RiShaderPrototypeCreate(RI_SHADER_CLASS_INTERFACE, versions, parameters, nullptr, nullptr);
    RtData update{};
    update.type = RI_TYPE_FUNC;
    update.u.func = (RtFunc)updateNothing;
    ASSERT_EQ(RiShaderSetEntry(4, &update), 0u);
    update.u.func = (RtFunc)remoteInitialise;
    ASSERT_EQ(RiShaderSetEntry(5, &update), 0u);
    ASSERT_EQ(RiShaderPrototypeCommit(defined), 0u);
}

RtShader *remoteShader() { return RiShaderCreate(RI_SHADER_CLASS_INTERFACE, "rpc stand-in"); }

void *primitiveArg(RtShader *shader) {
    RtData d{};
    if (!shader || RiShaderGetArg(shader, "primitive", &d) != RI_OK) return (void *)-1;
    return d.u.ptr;
}

RPCObjectEntity *recordOf(RtEntity *e) { return (RPCObjectEntity *)e->body->instance; }
RtShader *shaderOf(RtEntity *e) { return recordOf(e)->description->shader; }

RtData get(RtEntity *e, RtNat32 id, RtStatus *status = nullptr) {
    RtData d{};
    const RtStatus s = RiEntityGetVariableBody(e, id, &d);
    if (status) *status = s;
    return d;
}

RtStatus classAction(RtEntity *e, RtNat32 action, ...) {
    va_list arguments;
    va_start(arguments, action);
    auto f = (RtEntityActionFunc)e->body->entityClass->callbacks[RI_ENTITY_CB_ACTION];
    const RtStatus s = f(e, e->body->instance, action, arguments);
    va_end(arguments);
    return s;
}

// Starts the geometry module (the primitives) and, when asked, the stand-in
// before the session manager proper, whose defaults look the module up.
void startModules(bool remote) {
    script = RemoteScript{};
    if (RiModuleIsInitialised(2, 0) != 0) {
        ASSERT_EQ(RiInstallModule(RiEntryGeometry), 0u);
    }
    if (remote) {
        ASSERT_EQ(RiInstallModule(remoteEntry), 0u);
    }
    ASSERT_EQ(RiSystemStart(), 0u);
    defineRemoteShader();
}

class RpcObjectTest : public SessionManagerTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        // The shader database and the primitives end after the session manager.
        RiInstallModule(RiEntryShaderDatabase);
        RiInstallModule(RiEntryGeometry);
        ASSERT_EQ(smInstallWithRequiredModules(), 0u);
        startModules(true);
        ASSERT_EQ(initialise(), RI_OK);
    }
    RtEntity *remote() {
        RtShader *shader = remoteShader();
        EXPECT_NE(shader, nullptr);
        RtEntity *e = RiRPCObjectEntityCreate(text("Remote"), shader);
        EXPECT_NE(e, nullptr);
        return e;
    }
};

class RpcObjectWithoutModuleTest : public SessionManagerTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        // The shader database and the primitives end after the session manager.
        RiInstallModule(RiEntryShaderDatabase);
        RiInstallModule(RiEntryGeometry);
        ASSERT_EQ(smInstallWithRequiredModules(), 0u);
        startModules(false);
        ASSERT_EQ(initialise(), RI_OK);
    }
};

TEST_F(RpcObjectWithoutModuleTest, NothingIsMadeButTheKindIsKnown) {
    EXPECT_NE(RiEntityClassFromType(RI_RPC_OBJECT_TYPE), nullptr);
    EXPECT_EQ(smState->scenes.rpcObjects.create, nullptr);
    RtShader *shader = remoteShader();
    ASSERT_NE(shader, nullptr);
    EXPECT_EQ(RiRPCObjectEntityCreate(text("Remote"), shader), nullptr);
    // The shader stays the caller's.
    EXPECT_EQ(primitiveArg(shader), nullptr);
    RiShaderDestroy(shader);
    EXPECT_EQ(RiEntityCreateRPCObject(text("Remote"), nullptr), nullptr);
}

// The file search used while a remote object's shader is reset: names are
// looked up along the application's path lists.
TEST_F(RpcObjectWithoutModuleTest, FileSearchUsesTheApplicationPaths) {
    const char *found = nullptr;
    ASSERT_EQ(RiRPCFileFind("shaders.rob", nullptr, &found, 0), RI_OK);
    ASSERT_NE(found, nullptr);
    const std::string path = found;
    EXPECT_EQ(path.substr(path.size() - std::string("/shaders.rob").size()), "/shaders.rob");
    found = nullptr;
    EXPECT_EQ(RiRPCFileFind("no such model.rpc", nullptr, &found, 0), 2u);
    EXPECT_EQ(found, nullptr);
}

// The module's primitive is bound to the shader: the shader points at it.
TEST_F(RpcObjectTest, CreationBindsThePrimitive) {
    ASSERT_NE(smState->scenes.rpcObjects.create, nullptr);
    RtEntity *e = remote();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(RiEntityGetTypeBody(e, nullptr), RI_RPC_OBJECT_TYPE);
    EXPECT_EQ(script.made, 1);
    RPCObjectEntity *r = recordOf(e);
    ASSERT_NE(r->primitive, nullptr);
    EXPECT_EQ(primitiveArg(shaderOf(e)), (void *)r->primitive);
    struct Case {
        RtNat32 id;
        RtType type;
    };
    for (const Case c : {Case{78, RI_TYPE_GENERICPTR}, Case{0x1600008u, RI_TYPE_GENERICPTR}}) {
        const RtData d = get(e, c.id);
        EXPECT_EQ(d.type, c.type);
        EXPECT_EQ(d.u.ptr, (void *)r->primitive);
    }
    EXPECT_EQ(get(e, 79).u.n32, 0x8C0005u);
    EXPECT_EQ(get(e, 0x1600009u).u.n32, 0x8C0005u);
    RiEntityDestroyBody(e, 0);
}

// The public creator takes a remote-object interface shader; anything
// else, or a table index of no such shader, makes nothing.
TEST_F(RpcObjectTest, PublicCreatorChecksTheShader) {
    RtShader *shader = remoteShader();
    ASSERT_NE(shader, nullptr);
    RtEntity *e = RiEntityCreateRPCObject(text("Remote"), shader);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(shaderOf(e), shader);
    EXPECT_EQ(primitiveArg(shader), (void *)recordOf(e)->primitive);
    RiEntityDestroyBody(e, 0);
    const int made = script.made;
    struct Case {
        const char *what;
        void *shader;
    };
    for (const Case c : {Case{"none", nullptr}, Case{"class entry", (void *)(uintptr_t)12},
                         Case{"unknown index", (void *)(uintptr_t)3999}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RiEntityCreateRPCObject(text("Remote"), c.shader), nullptr);
    }
    EXPECT_EQ(script.made, made);
}

TEST_F(RpcObjectTest, RefusedPrimitiveMakesNoEntity) {
    script.refuse = true;
    RtShader *shader = remoteShader();
    ASSERT_NE(shader, nullptr);
    EXPECT_EQ(RiRPCObjectEntityCreate(text("Remote"), shader), nullptr);
    RiShaderDestroy(shader);
}

// A copy gets its own primitive from the module; when the module has none
// the copy fails and leaves nothing behind.
TEST_F(RpcObjectTest, CopyTakesAFreshPrimitive) {
    RtEntity *e = remote();
    ASSERT_NE(e, nullptr);
    // Descriptions are copied with their shader-table index.
    recordOf(e)->description->index = 77;
    RtEntity *copy = RiEntityCopyBody(nullptr, e, 0);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(script.made, 2);
    RPCObjectEntity *r = recordOf(copy);
    EXPECT_NE(r->primitive, recordOf(e)->primitive);
    EXPECT_EQ(primitiveArg(shaderOf(copy)), (void *)r->primitive);
    EXPECT_EQ(primitiveArg(shaderOf(e)), (void *)recordOf(e)->primitive);
    script.refuse = true;
    EXPECT_EQ(RiEntityCopyBody(nullptr, e, 0), nullptr);
    RiEntityDestroyBody(copy, 0);
    RiEntityDestroyBody(e, 0);
}

TEST_F(RpcObjectTest, VariableAndActionRules) {
    RtEntity *e = remote();
    ASSERT_NE(e, nullptr);
    RtData point{};
    point.type = RI_TYPE_POINT;
    RtData vector{};
    vector.type = RI_TYPE_VECTOR;
    EXPECT_EQ(RiEntitySetVariableBody(e, 0x8048u, &point), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiEntitySetVariableBody(e, 0x804Au, &vector), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiEntitySetVariableBody(e, 0x8048u | 0x10000u, &point), RI_OK);
    EXPECT_EQ(RiEntitySetVariableBody(e, 0x16080FFu, &point), 2u);
    EXPECT_EQ(classAction(e, 0x8010u), RI_OK);
    EXPECT_EQ(classAction(e, 0x8010u | 0x20000u), 2u);
    EXPECT_EQ(classAction(e, 0x8001u | 0x10000u), RI_OK);
    EXPECT_EQ(classAction(e, 0x1600001u | 0x20000u), 2u);
    RiEntityDestroyBody(e, 0);
}

// The update applies the description and points the applied shader at the
// primitive.
TEST_F(RpcObjectTest, UpdateBindsTheAppliedShader) {
    RtEntity *e = remote();
    ASSERT_NE(e, nullptr);
    RtNat32 state = 0;
    RiEntityUpdateBody(e, 0, &state);
    RPCObjectEntity *r = recordOf(e);
    ASSERT_NE(r->shader, nullptr);
    EXPECT_EQ(get(e, 65).u.ptr, (void *)r->shader);
    EXPECT_EQ(primitiveArg(r->shader), (void *)r->primitive);
    RiEntityDestroyBody(e, 0);
}

// The archive form: the shader goes without its primitive (and keeps it
// afterwards); reading binds a new one. (The object stream reads a
// description back through its shader-table index.)
class RpcObjectFileTest : public SessionManagerTest {
protected:
    std::string folder;
    RtData savedVersion{};
    void SetUp() override {
        KernelTest::SetUp();
        RiInstallModule(RiEntryShaderDatabase);
        RiInstallModule(RiEntryGeometry);
        ASSERT_EQ(startWithObjectFiles(), 0u);
        startModules(true);
        ASSERT_EQ(initialise(), RI_OK);
        ASSERT_EQ(RiControlGet(RI_CONTROL_IOM_VERSION, &savedVersion), RI_OK);
        char pattern[] = "/tmp/rpcobjectXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        RiControlSet(RI_CONTROL_IOM_VERSION, &savedVersion);
        RiEntityIOVersionSelect(RI_ENTITY_IO_OWN_VERSION);
        std::string command = "rm -rf '" + folder + "'";
        EXPECT_EQ(system(command.c_str()), 0);
        SessionManagerTest::TearDown();
    }
};

TEST_F(RpcObjectFileTest, StoredFormsBindANewPrimitive) {
    struct Case {
        const char *form;
        RtNat32 kernel;
        const char *file;
    };
    for (const Case c : {Case{"archive", RI_ENTITY_IO_OWN_VERSION, "remote.sma"}}) {
        SCOPED_TRACE(c.form);
        RtShader *shader = remoteShader();
        ASSERT_NE(shader, nullptr);
        RtEntity *e = RiRPCObjectEntityCreate(text("Remote"), shader);
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(setEnumControl(RI_CONTROL_IOM_VERSION, c.kernel), 0u);
        const std::string path = folder + "/" + c.file;
        FILE *f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(RiEntityWriteBody(e, f, nullptr, 0), RI_OK);
        fclose(f);
        EXPECT_EQ(primitiveArg(shaderOf(e)), (void *)recordOf(e)->primitive);
        const int before = script.made;
        f = fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        RtEntity *back = RiEntityReadBody(f, nullptr, 0);
        fclose(f);
        ASSERT_NE(back, nullptr);
        ASSERT_EQ(RiEntityGetTypeBody(back, nullptr), RI_RPC_OBJECT_TYPE);
        EXPECT_EQ(script.made, before + 1);
        RPCObjectEntity *r = recordOf(back);
        ASSERT_NE(r->primitive, nullptr);
        EXPECT_NE(r->primitive, recordOf(e)->primitive);
        EXPECT_EQ(primitiveArg(shaderOf(back)), (void *)r->primitive);
        RiEntityDestroyBody(back, 0);
        RiEntityDestroyBody(e, 0);
    }
}

} // namespace
