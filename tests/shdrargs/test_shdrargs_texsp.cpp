// test_shdrargs_texsp.cpp - the texture-space argument editor (kind 63):
// thumb-wheel rows only, the fixed layouts of the texture-space shaders and
// what it does with entities that are no texture spaces.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "quarn/rishaddb.h"
#include "quarnfw/rcshdrargs.h"
#include "quarnfw/rcshdrsub.h"
#include "quarnfw/rcshdrthumb.h"
#include "quarnfw/rwwidgets.h"
#include "risesman/appearance/smshade.h"
#include "risesman/core/smstr.h"
#include "shdrargs_fixture.h"

namespace {

constexpr uint16_t TSA_CYLINDRICAL = 71;            // kit: two scales, three points
constexpr uint16_t TSA_CYL_AROUND = 2708, TSA_CYL_ALONG = 2709;
constexpr uint16_t TSA_ST_LAYOUT = 1209;            // kit: no fixed layout
constexpr uint16_t TSA_PLAIN = 20;                  // a colour shader

class TsaHost : public fwtest::FrameworkHost {
public:
    int rebuilds = 0;   // rows cleared with the parent told
    std::vector<uint32_t> previews;
    RtStatus RFM_UpdateEntityChanged(RtEntity *, uint32_t code) override {
        if (code == 0x20000000u) ++rebuilds;
        return 0;
    }
    RtStatus RFM_UpdatePreview(uint32_t flags) override {
        previews.push_back(flags);
        return 0;
    }
    RtStatus RFM_UpdateMessage(uint32_t, intptr_t) override { return 0; }
};

// A shader entry added to the table for one test: a texture-space shader
// under a table index that the kit's table leaves free, for a prototype of
// the shading library that the kit does not list.
bool tsaAddShader(uint16_t id, const char *prototype, std::initializer_list<std::pair<const char *, const char *>> args,
                  uint16_t firstArgument) {
    if (RiShaderTableGetEntry(id, 0) || !RiShaderPrototypeExists(0x50005u, prototype)) return false;
    ShaderTableEntry header{};
    header.id = id;
    header.parent = 5;
    header.name = RiSesmanStringDuplicate(prototype);
    ShaderTableEntry *e = RiShaderTableEntryAlloc(&header, "SHADER", 0);
    if (!e || RI_STATUS_FAILED(RiShaderTableAddEntry(e))) return false;
    // The table keeps a shader's arguments in the reverse order of their
    // addition.
    const std::vector<std::pair<const char *, const char *>> list(args);
    for (size_t i = list.size(); i-- > 0;) {
        ShaderTableEntry a{};
        a.id = (RtNat16)(firstArgument + i);
        a.parent = id;
        a.name = RiSesmanStringDuplicate(list[i].first);
        ShaderTableEntry *made = RiShaderTableEntryAlloc(&a, list[i].second, 0);
        if (!made || RI_STATUS_FAILED(RiShaderTableAddEntry(made))) return false;
    }
    return true;
}

class ShdrArgsTexSp
    : public sargfix::EditorFixture<TsaHost, RcWidgetTextureSpaceShaderArgEditor, RcTexSpShdrArgEditor> {
protected:
    struct Row {
        uint16_t argument, linked;
        uint32_t link;
        bool operator==(const Row &o) const { return argument == o.argument && linked == o.linked && link == o.link; }
    };
    std::vector<Row> rows() const {
        std::vector<Row> out;
        for (unsigned i = 0; i < editor->RowCount(RC_SHDR_ROW_THUMB); ++i) {
            RcShdrThumbEdit *t = editor->ThumbRow(i);
            out.push_back({editor->RowArgument(RC_SHDR_ROW_THUMB, i), t->LinkedArgument(), t->LinkFlags()});
        }
        return out;
    }

};

}   // namespace

// Index 71 shows its first two arguments only; a shader without fixed
// layout one thumb wheel per argument, whatever its type.
TEST_F(ShdrArgsTexSp, FixedLayoutsAndThumbWheelsForTheRest) {
    show(textureSpace(TSA_CYLINDRICAL));
    EXPECT_EQ(rows(), (std::vector<Row>{{TSA_CYL_AROUND, 0, 0}, {TSA_CYL_ALONG, 0, 0}}));
    EXPECT_EQ(editor->TotalRows(), 2u);
    show(textureSpace(TSA_ST_LAYOUT));
    EXPECT_EQ(editor->RowCount(RC_SHDR_ROW_THUMB), 11u);
    EXPECT_EQ(editor->TotalRows(), 11u);
}

// Indices 59 and 65 show each component of their three vector arguments
// as a row of its own; index 51 links its first two arguments, and a list
// shorter than the layout makes fewer rows.
TEST_F(ShdrArgsTexSp, VectorsAreShownComponentByComponent) {
    const uint16_t first = 60001;
    if (!tsaAddShader(59, "spherical",
                      {{"latitude scale", "FLOAT"}, {"longitude scale", "FLOAT"}, {"centre point", "POINT"},
                       {"origin", "POINT"}, {"axis direction", "VECTOR"}},
                      first) ||
        !tsaAddShader(51, "local auto axis", {{"scale", "FLOAT"}}, 60010))
        GTEST_SKIP() << "the shading library's texture spaces cannot be listed under free table indices";
    show(textureSpace(59));
    const uint32_t X = RC_SHDR_LINK_X, Y = RC_SHDR_LINK_Y, Z = RC_SHDR_LINK_Z;
    const std::vector<Row> expected = {{first, 0, 0},         {first + 1, 0, 0},     {first + 2, 0, X},
                                       {first + 2, 0, Y},     {first + 2, 0, Z},     {first + 3, 0, X},
                                       {first + 3, 0, Y},     {first + 3, 0, Z},     {first + 4, 0, X},
                                       {first + 4, 0, Y},     {first + 4, 0, Z}};
    EXPECT_EQ(rows(), expected);
    // Layout 51 wants three arguments; the one there is shown, unlinked.
    show(textureSpace(51));
    EXPECT_EQ(rows(), (std::vector<Row>{{60010, 0, 0x2001u}}));
}

// The layouts of 59 and 65 differ only in the labels of positions 3 and 4,
// which are exchanged.
TEST(ShdrArgsTexSpLayouts, SixtyFiveIsFiftyNineWithTwoLabelsExchanged) {
    unsigned n59 = 0, n65 = 0;
    const RtTexSpArgRow *a = RfTexSpShdrArgLayout(59, &n59);
    const RtTexSpArgRow *b = RfTexSpShdrArgLayout(65, &n65);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(n59, 11u);
    ASSERT_EQ(n65, n59);
    for (unsigned i = 0; i < n59; ++i) {
        EXPECT_EQ(a[i].position, b[i].position);
        EXPECT_EQ(a[i].link, b[i].link);
        const int shift = a[i].position == 3 ? 3 : a[i].position == 4 ? -3 : 0;
        EXPECT_EQ(b[i].label, a[i].label + shift) << i;
    }
    unsigned none = 1;
    EXPECT_EQ(RfTexSpShdrArgLayout(TSA_ST_LAYOUT, &none), nullptr);
    EXPECT_EQ(none, 0u);
}

// An entity that is no texture space leaves the editor empty; activating
// rebuilds every time; value changes reach the parent.
TEST_F(ShdrArgsTexSp, OnlyTextureSpacesAreEdited) {
    RtEntity *plain = shader(TSA_PLAIN);
    ASSERT_NE(plain, nullptr);
    show(plain);
    EXPECT_EQ(editor->TotalRows(), 0u);
    EXPECT_EQ(editor->Rebuild(), 0x40000002u);
    show(textureSpace(TSA_CYLINDRICAL));
    host.rebuilds = 0;
    widget->SetActive(1, 0);
    widget->SetActive(1, 0);
    EXPECT_EQ(host.rebuilds, 2);
    EXPECT_EQ(editor->TotalRows(), 2u);
    EXPECT_EQ(RfSendGenMsgToWindow(editor, RC_SHDR_MSG_WRITTEN, 1, 0, 0, 0), 0u);
    EXPECT_EQ(host.previews, std::vector<uint32_t>{1u});
}
