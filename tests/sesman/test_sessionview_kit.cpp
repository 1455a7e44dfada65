// The kit's shader table against the view module's camera shaders: with the
// shader database running, view configurations (and so session views) are
// made only from shaders the table knows, so the kit lists all five with
// arguments that fit the prototypes' parameters.
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>
#include "quarn/rigeom.h"
#include "quarn/ripoly.h"
#include "quarn/rishaddb.h"
#include "quarn/rishader.h"
#include "quarn/risesman.h"
#include "quarn/riview.h"
#include "quarn/rixform.h"
#include "quarn/riimage.h"
#include "quarn/rilight.h"
#include "quarn/riitface.h"
#include "quarn/rishslte.h"
#include "rishader/lightcurrent.h"
#include "risesman/tree/smfind.h"
#include "risesman/core/smsessions.h"
#include "risesman/appearance/smshade.h"
#include "risesman/views/smsvbracket.h"
#include "risesman/views/smsview.h"
#include "risesman/tree/smvars.h"
#include "sesman_fixture.h"

namespace {

const void *text(const char *s) { return RiGStringCurrent()->literal(s); }

std::string nameOf(RtEntity *e) {
    const void *n = RiEntityNameText(e);
    const char *u = n ? (const char *)RiGStringConvert(n, RI_GSTRING_CURRENT, RI_GSTRING_UTF8) : nullptr;
    return u ? u : "";
}

std::vector<RtEntity *> children(RtEntity *e) {
    RtEntityRef *list = nullptr;
    RiEntityGetChildrenBody(e, RI_ENTITY_MASK_ALL, 0x1000000u, &list);
    std::vector<RtEntity *> out;
    for (RtEntityRef *n = list; n; n = n->next) out.push_back(n->entity);
    RiEntityRefDestroyBody(list);
    return out;
}

RtEntity *child(RtEntity *e, const char *name) {
    for (RtEntity *c : children(e))
        if (nameOf(c) == name) return c;
    return nullptr;
}

// The shader entry of the interface class with this name; null when absent.
ShaderTableEntry *interfaceShader(const char *name) {
    ShaderTableEntry *cls = RiShaderTableFindClass(RI_SHADER_CLASS_INTERFACE);
    if (!cls) return nullptr;
    for (ShaderTableEntry *s = RiShaderTableFirstChild(cls, SHT_KIND_SHADER); s;
         s = RiShaderTableNextSibling(s, SHT_KIND_SHADER))
        if (std::string(s->name) == name) return s;
    return nullptr;
}

// The argument entries of a shader entry by name.
std::map<std::string, ShaderTableEntry *> arguments(ShaderTableEntry *shader) {
    std::map<std::string, ShaderTableEntry *> out;
    for (ShaderTableEntry *a = RiShaderTableFirstChild(shader, SHT_KIND_ARG); a;
         a = RiShaderTableNextSibling(a, SHT_KIND_ARG))
        out[a->name] = a;
    return out;
}

// The parameters of a prototype: name and type.
std::map<std::string, RtType> parameters(RtShaderPrototype *prototype) {
    std::map<std::string, RtType> out;
    RtData answer{};
    if (RiShaderPrototypeEnquire(prototype, 0x9B0004u, nullptr, &answer) != RI_OK || !answer.u.ptr) return out;
    auto *list = (RtCollection *)answer.u.ptr;
    RtNat32 count = 0;
    RiCollectionGetCount(list, 0, &count);
    for (RtNat32 i = 0; i < count; ++i) {
        void *element = nullptr;
        if (RiCollectionGetElement(list, 0, i, &element) == RI_OK && element)
            out[((RtParameter *)element)->name] = ((RtParameter *)element)->type;
    }
    return out;
}

// The values of an enumeration or bit definition by name.
std::map<std::string, RtNat32> values(RtNat32 definition) {
    std::map<std::string, RtNat32> out;
    ShaderTableEntry *d = RiShaderTableGetEntry(definition, SHT_KIND_ENUM_DEF);
    if (!d) return out;
    for (ShaderTableEntry *v = RiShaderTableFirstChild(d, SHT_KIND_ENUM_VALUE); v;
         v = RiShaderTableNextSibling(v, SHT_KIND_ENUM_VALUE))
        out[v->name] = v->word;
    return out;
}

const char *const VIEW_SHADERS[] = {"unknown view", "pinhole view", "matrix view", "opengl view", "general view"};

// The session manager on the shader database and the view, geometry and
// shading modules, with the kit's shader table as it stands: no run-time
// entries are added.
class SessionViewKitTest : public SessionManagerTest {
protected:
    void SetUp() override {
        // The shading modules start before the session manager and so end after it.
        KernelTest::SetUp();
        for (RtModuleEntry entry : {RiEntryShaderDatabase, RiEntryView, RiEntryGeometry, RiEntryTransforms,
                                    RiEntryPolygons, RiEntryShader, RiEntrySuperLiteShaders, RiEntryInterfaces})
            RiInstallModule(entry);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
        ASSERT_EQ(smInstallWithRequiredModules(), 0u);
        ASSERT_NE(smState, nullptr);
        ASSERT_EQ(initialise(), RI_OK);
    }
};

} // namespace

TEST_F(SessionViewKitTest, SessionViewsAreMadeWithTheirCameraFromTheKitTable) {
    RtEntity *session = RiEntityCreateSessionBody(text("S"), nullptr);
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(RiSessionSet(session), RI_OK);
    // Under the given session and under the current one alike.
    for (RtEntity *owner : {session, (RtEntity *)nullptr}) {
        SCOPED_TRACE(owner ? "given session" : "current session");
        RtEntity *view = RiEntityCreateSessionView(text(owner ? "Given" : "Current"), owner, nullptr, (void *)1,
                                                   nullptr);
        ASSERT_NE(view, nullptr);
        RtEntity *configuration = child(view, "$View");
        ASSERT_NE(configuration, nullptr);
        auto *record = (SessionViewEntity *)view->body->instance;
        EXPECT_EQ(sm_sn_entity_table_get(&record->base.entities, RI_VIEW_CONFIGURATION_TYPE), configuration);
    }
}

TEST_F(SessionViewKitTest, ViewShadersAreListedWithArgumentsFittingTheirPrototypes) {
    for (const char *name : VIEW_SHADERS) {
        SCOPED_TRACE(name);
        RtShaderPrototype *prototype = RiShaderPrototypeFind(RI_SHADER_CLASS_INTERFACE, name);
        ASSERT_NE(prototype, nullptr);
        ShaderTableEntry *shader = interfaceShader(name);
        ASSERT_NE(shader, nullptr);
        // A kit entry, not one added at run time.
        EXPECT_LT(shader->id, SHT_FIRST_DYNAMIC_ID);
        EXPECT_FALSE(shader->flags & SHT_FLAG_DISABLED);
        const auto params = parameters(prototype);
        const auto args = arguments(shader);
        ASSERT_FALSE(params.empty());
        // Every parameter has an enabled argument of its type, and no
        // argument is left over.
        EXPECT_EQ(args.size(), params.size());
        for (const auto &[param, type] : params) {
            SCOPED_TRACE(param);
            auto a = args.find(param);
            ASSERT_NE(a, args.end());
            EXPECT_EQ(RiShaderTableArgKindType(a->second->kind), type);
            EXPECT_FALSE(a->second->flags & SHT_FLAG_DISABLED);
        }
    }
}

TEST_F(SessionViewKitTest, EnumeratedViewArgumentsNameTheirValues) {
    struct Case {
        const char *shader;
        const char *argument;
        RtNat32 kind;
        std::map<std::string, RtNat32> values;
    };
    const std::map<std::string, RtNat32> projection = {{"parallel", 1}, {"perspective", 2}};
    const Case cases[] = {
        {"pinhole view", "projection", SHT_KIND_ENUM_ARG, projection},
        {"opengl view", "projection", SHT_KIND_ENUM_ARG, projection},
        {"general view", "projection", SHT_KIND_ENUM_ARG, projection},
        {"opengl view", "flags", SHT_KIND_BITFIELD_ARG,
         {{"model matrix", 1}, {"projection matrix", 2}, {"volume", 4}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.shader) + " / " + c.argument);
        ShaderTableEntry *shader = interfaceShader(c.shader);
        ASSERT_NE(shader, nullptr);
        const auto args = arguments(shader);
        auto a = args.find(c.argument);
        ASSERT_NE(a, args.end());
        EXPECT_EQ(a->second->kind, c.kind);
        EXPECT_EQ(values(a->second->value.u.n32), c.values);
    }
}

// The shading core's default light list is current until someone sets
// another; the update bracket, which lights the scene with the default
// studio's lights, puts exactly that list back (a plain get and set would
// leave no list at all, and every later render unlit).
TEST_F(SessionViewKitTest, TheBracketPutsTheDefaultLightListBack) {
    RtEntity *session = RiEntityCreateSessionBody(text("S"), nullptr);
    ASSERT_NE(session, nullptr);
    RtImage *target = RiImageCreate(); // drawn into by the image driver (device 9)
    ASSERT_NE(target, nullptr);
    RtEntity *view = RiEntityCreateSessionView(text("Lit"), session, (void *)(intptr_t)9, target, nullptr);
    ASSERT_NE(view, nullptr);
    auto *record = (SessionViewEntity *)view->body->instance;
    record->inUse = &record->standard;
    record->width = record->devWidth = 32;
    record->height = record->devHeight = 24;
    RiSystemUpdate(); // the shading module makes its default light list
    RtGenericReference *before = riLightListCurrent();
    ASSERT_NE(before, nullptr);
    ASSERT_EQ(RiLightListGet(), nullptr); // the default list reads as none
    ASSERT_EQ(RiSessionViewBegin(record, 0), RI_OK);
    EXPECT_EQ(RiSessionViewEnd(RiViewRenderStateGet()), RI_OK);
    EXPECT_EQ(riLightListCurrent(), before);
    EXPECT_EQ(RiLightListGet(), nullptr);
    RiEntityDestroy(view);
    RiImageDestroy(target);
}
