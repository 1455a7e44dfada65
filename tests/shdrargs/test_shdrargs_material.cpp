// test_shdrargs_material.cpp - the material argument editor (kind 68) over
// kit materials: the components' rows, the basic choice, the material scale
// row and the generated texture space.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarnfw/rcshdrargs.h"
#include "quarnfw/rcshdrslider.h"
#include "quarnfw/rcshdrsub.h"
#include "quarnfw/rcshdrthumb.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rfstatic.h"
#include "quarnfw/rwwidgets.h"
#include "risesman/appearance/smshade.h"
#include "risesman/tree/smentity.h"
#include "shdrargs_fixture.h"

namespace {

// Kit shaders of the components.
constexpr uint16_t SAM_PLAIN = 20, SAM_PLAIN_COLOUR = 21;                 // colour
constexpr uint16_t SAM_FILTERED = 2054;                                  // colour, mapped
constexpr uint16_t SAM_FILE_NAME = 2055, SAM_FILTER_COLOUR = 2056, SAM_FILTERED_SCALE = 2057;
constexpr uint16_t SAM_GLASS = 2215;                                     // reflectance
constexpr uint16_t SAM_GLASS_SPECULAR = 2216, SAM_GLASS_MIRROR = 2218, SAM_GLASS_REFRACTION = 2220;
constexpr uint16_t SAM_PHONG = 2234, SAM_PHONG_SPECULAR = 2237, SAM_PHONG_SPECULAR_COLOUR = 2239;
constexpr uint16_t SAM_TRANSP_PLAIN = 2406;                              // transparency: one colour
constexpr uint16_t SAM_ERODED = 2401, SAM_ERODED_COVERAGE = 2403;
constexpr uint16_t SAM_LAYOUT_S_SCALE = 1211;                            // "st layout"
constexpr RtNat32 SAM_MATERIAL_FLAGS = 0x308003u;

std::string samMessage(int id) {
    WcString text;
    RfGetNotifyResourceString(id, text);
    return std::string((const char *)text);
}

// The parent: records the updates that reach it.
class SamHost : public fwtest::FrameworkHost {
public:
    std::vector<std::pair<RtEntity *, uint32_t>> changed;
    std::vector<uint32_t> previews;
    RtStatus RFM_UpdateEntityChanged(RtEntity *e, uint32_t code) override {
        changed.emplace_back(e, code);
        return 0;
    }
    RtStatus RFM_UpdatePreview(uint32_t flags) override {
        previews.push_back(flags);
        return 0;
    }
    RtStatus RFM_UpdateMessage(uint32_t, intptr_t) override { return 0; }
};

class ShdrArgsMaterial
    : public sargfix::EditorFixture<SamHost, RcWidgetShaderArgEditorBasic, RcShaderArgMaterialEditor> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(EditorFixture::SetUp());
        widget->SetActive(1, 0);
    }

    // A material with the shaders of the table indices as its components.
    RtEntity *material(std::initializer_list<uint16_t> shaders) {
        RtEntity *m = keep(RiEntityCreateMaterial((RtConstGString) "sam material", nullptr));
        if (!m) return nullptr;
        for (uint16_t index : shaders) {
            RtEntity *s = RiEntityCreateShader((RtConstGString) "sam component", (void *)(uintptr_t)index);
            EXPECT_NE(s, nullptr);
            if (s) EXPECT_FALSE(RI_STATUS_FAILED(RiEntitySetEntity(m, s, nullptr, 0x30000u))) << index;
        }
        RiEntityUpdate(m, 0);
        return m;
    }
    RtNat32 flagsOf(RtEntity *m) {
        RtData v{};
        EXPECT_EQ(RiEntityGetVariable(m, SAM_MATERIAL_FLAGS, &v), 0u);
        return v.u.n32;
    }
    RtEntity *textureSpaceOf(RtEntity *m) {
        RtEntityRef *list = nullptr;
        RiEntityGetChildren(m, RI_ENTITY_MASK_ALL, 0, &list);
        RtEntity *found = nullptr;
        for (RtEntityRef *n = list; n; n = n->next)
            if (RiEntityGetType(n->entity, nullptr) == 13) found = n->entity;
        RiEntityRefDestroy(list);
        return found;
    }
    void option(uint32_t upper, bool on) {
        const uint64_t bit = (uint64_t)upper << 32;
        widget->ModifyStyle(on ? 0 : bit, on ? bit : 0);
    }
    bool isShown(uint16_t argument) const { return kindOf(argument) >= 0; }
    // The label text of a numeric row of the argument.
    std::string labelOf(uint16_t argument) const {
        for (unsigned i = 0; i < editor->RowCount(RC_SHDR_ROW_THUMB); ++i)
            if (editor->RowArgument(RC_SHDR_ROW_THUMB, i) == argument && editor->ThumbRow(i)->Label())
                return windowText(editor->ThumbRow(i)->Label());
        for (unsigned i = 0; i < editor->RowCount(RC_SHDR_ROW_SLIDER); ++i)
            if (editor->RowArgument(RC_SHDR_ROW_SLIDER, i) == argument && editor->SliderRow(i)->Label())
                return windowText(editor->SliderRow(i)->Label());
        return "?";
    }
    static std::string windowText(WcWnd *w) {
        char buffer[256] = {};
        w->GetWindowText(buffer, sizeof buffer);
        return buffer;
    }

};

}   // namespace

// Basic mode keeps the texts, the first two colours, the first specular,
// mirror and refraction arguments (labelled) and the coverage only.
TEST_F(ShdrArgsMaterial, BasicModeShowsAFixedChoicePerComponent) {
    option(RC_SHDR_OPT_AUTO_TEXSP, false);
    control(RC_SHDR_CTL_LEVEL, 1);
    ASSERT_EQ(editor->Basic(), 1);
    const std::string specular = samMessage(8627), mirror = samMessage(8628);
    // The kit's catalogue may lack the label texts: a row then keeps its
    // argument's own name.

    show(material({SAM_FILTERED, SAM_GLASS, SAM_TRANSP_PLAIN}));
    EXPECT_EQ(editor->RowCount(RC_SHDR_ROW_STRING), 1u);
    EXPECT_EQ(editor->RowArgument(RC_SHDR_ROW_STRING, 0), SAM_FILE_NAME);
    EXPECT_EQ(editor->RowCount(RC_SHDR_ROW_COLOUR), 1u);
    EXPECT_EQ(editor->RowArgument(RC_SHDR_ROW_COLOUR, 0), SAM_FILTER_COLOUR);
    EXPECT_TRUE(isShown(SAM_GLASS_SPECULAR) && isShown(SAM_GLASS_MIRROR) && isShown(SAM_GLASS_REFRACTION));
    if (!specular.empty()) EXPECT_EQ(labelOf(SAM_GLASS_SPECULAR), specular);
    if (!mirror.empty()) EXPECT_EQ(labelOf(SAM_GLASS_MIRROR), mirror);
    // A transparency whose first colour is not named coverage: nothing.
    EXPECT_EQ(editor->TotalRows(), 5u);

    // A second "specular" argument is not shown; the coverage is.
    show(material({SAM_PLAIN, SAM_PHONG, SAM_ERODED}));
    EXPECT_TRUE(isShown(SAM_PLAIN_COLOUR));
    EXPECT_TRUE(isShown(SAM_PHONG_SPECULAR));
    if (!specular.empty()) EXPECT_EQ(labelOf(SAM_PHONG_SPECULAR), specular);
    EXPECT_FALSE(isShown(SAM_PHONG_SPECULAR_COLOUR));
    EXPECT_TRUE(isShown(SAM_ERODED_COVERAGE));
    EXPECT_EQ(editor->TotalRows(), 3u);
}

// Control 0x330005 sets the level and keeps the selection by level.
TEST_F(ShdrArgsMaterial, ArgumentLevelControlKeepsTheSelectionByLevel) {
    option(RC_SHDR_OPT_AUTO_TEXSP, false);
    control(RC_SHDR_CTL_ARG_LEVEL, 3);
    EXPECT_EQ(editor->Basic(), 0);
    show(material({SAM_PLAIN, SAM_PHONG, SAM_ERODED}));
    EXPECT_TRUE(isShown(SAM_PHONG_SPECULAR_COLOUR));
    EXPECT_TRUE(isShown(SAM_ERODED_COVERAGE));
    // Entities that are not materials are ignored.
    RtEntity *plain = shader(SAM_PLAIN);
    ASSERT_NE(plain, nullptr);
    RtEntity *before = editor->Material();
    show(plain);
    EXPECT_EQ(editor->Material(), before);
}

// A mapped material without texture space shows a generated one; its first
// change away from the defaults attaches it to the material, where the
// next rebuild finds it. A material that is not mapped shows none.
TEST_F(ShdrArgsMaterial, TheGeneratedTextureSpaceIsAttachedOnceChanged) {
    RtEntity *unmapped = material({SAM_PLAIN});
    ASSERT_EQ(flagsOf(unmapped) & 0x10000u, 0u);
    show(unmapped);
    EXPECT_EQ(editor->Component(RcShaderArgMaterialEditor::TEXTURE_SPACE), nullptr);
    EXPECT_FALSE(isShown(SAM_LAYOUT_S_SCALE));

    RtEntity *m = material({SAM_FILTERED});
    ASSERT_NE(flagsOf(m) & 0x10000u, 0u);
    show(m);
    RtEntity *generated = editor->GeneratedTextureSpace();
    ASSERT_NE(generated, nullptr);
    EXPECT_EQ(editor->GeneratedInUse(), 1);
    EXPECT_EQ(editor->Component(RcShaderArgMaterialEditor::TEXTURE_SPACE), generated);
    EXPECT_TRUE(isShown(SAM_LAYOUT_S_SCALE));
    // A change notice without change attaches nothing.
    EXPECT_EQ(RfSendGenMsgToWindow(editor, RC_SHDR_MSG_WRITTEN, 0, 0, 0, 0), 0u);
    EXPECT_EQ(textureSpaceOf(m), nullptr);
    EXPECT_EQ(editor->GeneratedInUse(), 1);
    // The user's change.
    RtData scale{};
    scale.type = RI_TYPE_FLOAT;
    scale.u.d = 2.5;
    ASSERT_FALSE(RI_STATUS_FAILED(RcShdrWriteArgument(generated, SAM_LAYOUT_S_SCALE, &scale)));
    EXPECT_EQ(RfSendGenMsgToWindow(editor, RC_SHDR_MSG_WRITTEN, 0, 0, 0, 0), 0u);
    EXPECT_EQ(textureSpaceOf(m), generated);
    EXPECT_EQ(editor->GeneratedInUse(), 0);
    EXPECT_EQ(editor->GeneratedTextureSpace(), nullptr);
    show(m);
    EXPECT_EQ(editor->Component(RcShaderArgMaterialEditor::TEXTURE_SPACE), generated);
    EXPECT_EQ(editor->GeneratedInUse(), 0);
}

// A texture space the user attached while the generated one is shown stays
// attached when a change leaves the generated one at its defaults.
TEST_F(ShdrArgsMaterial, AUserTextureSpaceIsNeverTakenAway) {
    RtEntity *m = material({SAM_FILTERED});
    show(m);
    ASSERT_EQ(editor->GeneratedInUse(), 1);
    RtEntity *mine = RfCreateLayoutTextureSpace();
    ASSERT_NE(mine, nullptr);
    ASSERT_FALSE(RI_STATUS_FAILED(RiEntitySetEntity(m, mine, nullptr, 0x30000u)));
    EXPECT_EQ(RfSendGenMsgToWindow(editor, RC_SHDR_MSG_WRITTEN, 0, 0, 0, 0), 0u);
    EXPECT_EQ(textureSpaceOf(m), mine);
}

// A value change tells the parent about each of the five components and
// then updates the preview.
TEST_F(ShdrArgsMaterial, AValueChangeNamesEveryComponent) {
    option(RC_SHDR_OPT_AUTO_TEXSP, false);
    show(material({SAM_PLAIN, SAM_GLASS}));
    host.changed.clear();
    host.previews.clear();
    EXPECT_EQ(RfSendGenMsgToWindow(editor, RC_SHDR_MSG_WRITTEN, 1, 0, 0, 0), 0u);
    ASSERT_EQ(host.changed.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(host.changed[i].first, editor->Component(i));
        EXPECT_EQ(host.changed[i].second, 0x20u);
    }
    EXPECT_EQ(editor->Component(RcShaderArgMaterialEditor::TEXTURE_SPACE), nullptr);
    EXPECT_EQ(host.previews, std::vector<uint32_t>{1u});
    EXPECT_EQ(RfSendGenMsgToWindow(editor, 0xC00CCu, 0, 0, 0, 0), 0x40000002u);
}

// A material with a scale shows the material scale row first, above every
// argument row.
TEST_F(ShdrArgsMaterial, TheMaterialScaleRowComesFirst) {
    // No kit shader carries a scale argument; the table marks one here.
    ShaderTableEntry *shaderEntry = RiShaderTableGetEntry(SAM_FILTERED, SHT_KIND_SHADER);
    ShaderTableEntry *scaleEntry = RiShaderTableGetEntry(SAM_FILTERED_SCALE, SHT_KIND_ARG);
    ASSERT_TRUE(shaderEntry && scaleEntry);
    const RtNat16 shaderFlags = shaderEntry->flags, scaleFlags = scaleEntry->flags;
    shaderEntry->flags |= SHT_FLAG_SCALE;
    scaleEntry->flags |= SHT_FLAG_SCALE;
    option(RC_SHDR_OPT_AUTO_TEXSP, false);
    RtEntity *m = material({SAM_FILTERED});
    shaderEntry->flags = shaderFlags;
    scaleEntry->flags = scaleFlags;
    // The table's last enquiry is kept: make it another shader's.
    RiShaderEnquireByIndex(SAM_PLAIN, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(flagsOf(m) & 0x20000u, 0u);
    show(m);
    ASSERT_EQ(editor->MaterialScaleShown(), 1);
    ASSERT_GE(editor->RowCount(RC_SHDR_ROW_THUMB), 2u);
    EXPECT_EQ(editor->RowArgument(RC_SHDR_ROW_THUMB, 0), 0u);
    const int scaleTop = fwtest::boxIn(editor->ThumbRow(0)->m_hWnd, editor->m_hWnd).y;
    for (unsigned i = 1; i < editor->RowCount(RC_SHDR_ROW_THUMB); ++i)
        EXPECT_LT(scaleTop, fwtest::boxIn(editor->ThumbRow(i)->m_hWnd, editor->m_hWnd).y);
    EXPECT_EQ(editor->ThumbRow(0)->Minimum(), 0.00001);
}

// A generated texture space that the editor never attached goes with the
// editor, also when the material shown last has a texture space of its own.
TEST_F(ShdrArgsMaterial, AnUnattachedGeneratedTextureSpaceGoesWithTheEditor) {
    show(material({SAM_FILTERED}));
    RtEntity *generated = editor->GeneratedTextureSpace();
    ASSERT_NE(generated, nullptr);
    RtEntity *owner = material({SAM_FILTERED});
    RtEntity *own = RfCreateLayoutTextureSpace();
    ASSERT_NE(own, nullptr);
    ASSERT_FALSE(RI_STATUS_FAILED(RiEntitySetEntity(owner, own, nullptr, 0x30000u)));
    show(owner);
    EXPECT_EQ(editor->GeneratedInUse(), 0);
    EXPECT_EQ(editor->GeneratedTextureSpace(), generated);
    EXPECT_FALSE(RiEntityIsDestroyed(generated));
    delete widget;
    widget = nullptr;
    sargfix::Pump();
    EXPECT_TRUE(RiEntityIsDestroyed(generated));
    EXPECT_FALSE(RiEntityIsDestroyed(own));
}
