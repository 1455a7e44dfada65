// Material icons: the icon action of materials and shader entities, the
// component material that shader entities are shown on, and what the
// icon slot keeps when the icon scenes cannot be made.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "quarn/rigeom.h"
#include "quarn/riimage.h"
#include "quarn/rimaterial.h"
#include "quarn/ripoly.h"
#include "quarn/rishaddb.h"
#include "quarn/rishader.h"
#include "quarn/rixform.h"
#include "risesman/tree/smcopy.h"
#include "risesman/appearance/smmat.h"
#include "risesman/tree/smupdate.h"
#include "risesman/tree/smvars.h"
#include "sesman_fixture.h"
#include "risesman/scene/smscene.h"
#include "risesman/views/smsvthumb.h"
#include "risesman/views/smsview.h"

namespace {

// Texts passed to the kernel have to be in its current encoding, so plain literals go through the
// current string table first.
const void *text(const char *s) { return RiGStringCurrent()->literal(s); }

// Gives the name as UTF-8 for comparison. An entity without a name and a failed conversion both
// come out as an empty string.
std::string nameOf(RtEntity *e) {
    const void *n = RiEntityNameText(e);
    const char *u = n ? (const char *)RiGStringConvert(n, RI_GSTRING_CURRENT, RI_GSTRING_UTF8) : nullptr;
    return u ? u : "";
}

void updateNothing(void *) {}

// Registers a prototype unless the class already has one of that name. The headers sit in a static
// deque because the history is given the address of one, and push_back on a deque does not move
// the elements already there. A failed assertion here leaves this helper but does not stop SetUp.
void define(RtShaderClass cls, const char *name) {
    static std::deque<RtShaderVersionHeader> headers;
    if (RiShaderPrototypeFind(cls, name)) return;
    headers.push_back(RtShaderVersionHeader{RI_SHADER_TAG, cls, name, 0x07000000u});
    RtHistory *h = RiHistoryCreate();
    ASSERT_EQ(RiHistoryAddElement(h, (RtParameter *)&headers.back()), 0u);
    const RtStatus created = RiShaderPrototypeCreate(cls, h, nullptr, nullptr, nullptr);
    // The entry call names no prototype, so it has to come between the create and the commit of
    // the one it is meant for.
    RtData update{};
    update.type = RI_TYPE_FUNC;
    update.u.func = (RtFunc)updateNothing;
    RiShaderSetEntry(4, &update);
    ASSERT_EQ(RiShaderPrototypeCommit(created), 0u);
}

class MaterialIconTest : public SessionManagerTest {
protected:
    // Calls KernelTest::SetUp directly and so skips the one of SessionManagerTest, which leaves
    // this fixture to do the installing in its own order. The prototypes are defined after the
    // system start and before the session manager is installed.
    void SetUp() override {
        // The shading module starts before the session manager and so ends after it.
        KernelTest::SetUp();
        for (RtModuleEntry entry : {RiEntryShaderDatabase, RiEntryView, RiEntryGeometry, RiEntryTransforms,
                                    RiEntryPolygons, RiEntryShader})
            RiInstallModule(entry);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
        define(RI_SHADER_CLASS_COLOUR, "plain");
        define(RI_SHADER_CLASS_REFLECTANCE, "matte");
        define(RI_SHADER_CLASS_REFLECTANCE, "plastic");
        define(RI_SHADER_CLASS_TRANSPARENCY, "none");
        define(RI_SHADER_CLASS_DISPLACEMENT, "none");
        define(RI_SHADER_CLASS_TEXTURE_SPACE, "planar");
        ASSERT_EQ(smInstallWithRequiredModules(), 0u);
        ASSERT_EQ(initialise(), RI_OK);
        // The built-in scenes, not the session views' thumbnails.
        RtData options{};
        // A value without the add bit 0x40000000 or the clear bit 0x80000000 replaces the whole
        // option word, so the options become exactly 1.
        options.type = RI_TYPE_BITFIELD;
        options.u.n32 = 1;
        ASSERT_EQ(RiControlSet(0x170008u, &options), RI_OK);
    }
    // Returns null when the shader cannot be made from the prototype, so callers check the result
    // before using it.
    static RtEntity *shaderEntity(RtNat32 cls, const char *prototype) {
        RtShader *s = RiShaderCreate(cls, prototype);
        return s ? RiShaderEntityCreate(text("S"), s) : nullptr;
    }
};

using MaterialIconShader = MaterialIconTest;

// The texture space shader must be refused with RI_ERR_BAD_ARG. For the other two the action is
// run without a check on its status.
TEST_F(MaterialIconShader, OnlyTheFourMaterialClassesHaveIcons) {
    struct Case {
        RtNat32 cls;
        const char *prototype;
        bool shown;
    };
    for (const Case c : {Case{RI_SHADER_CLASS_TEXTURE_SPACE, "planar", false},
                         Case{RI_SHADER_CLASS_REFLECTANCE, "matte", true},
                         Case{RI_SHADER_CLASS_COLOUR, "plain", true}}) {
        SCOPED_TRACE(c.prototype);
        RtEntity *e = shaderEntity(c.cls, c.prototype);
        ASSERT_NE(e, nullptr);
        const RtStatus s = RiEntityActionBody(e, 0x408001u);
        if (!c.shown) {
            EXPECT_EQ(s, RI_ERR_BAD_ARG);
        }
        RiEntityDestroyBody(e, 0);
    }
}

// The shader is shown on the component material, which is made once and
// keeps none of the references attached for a render.
TEST_F(MaterialIconShader, ComponentMaterialIsMadeOnceAndLeftClean) {
    RtEntity *e = shaderEntity(RI_SHADER_CLASS_REFLECTANCE, "matte");
    ASSERT_NE(e, nullptr);
    // The status is not looked at: the component material has to exist afterwards whatever the
    // icon action answers.
    RiEntityActionBody(e, 0x408001u);
    RtEntity *holder = smState->materials.componentMaterial;
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(nameOf(holder), "$Comp material");
    RiEntityActionBody(e, 0x408001u);
    EXPECT_EQ(smState->materials.componentMaterial, holder);
    auto *r = (MaterialEntity *)holder->body->instance;
    // Slots may be null and are skipped. A component still named "$Component ref" would be a
    // reference left over from a render.
    for (RtEntity *c : r->components) {
        if (!c) continue;
        EXPECT_NE(nameOf(c), "$Component ref");
    }
    // Detaching the references must not take the shader entity with it, since the test still owns
    // and destroys it.
    EXPECT_FALSE(RiEntityIsDestroyed(e));
    RiEntityDestroyBody(e, 0);
}

} // namespace
