// test_scenerybasic_editor.cpp - the basic scenery editor (kind 76): the
// part check boxes (turning other sceneries into boxes), the material drop
// zones and button, the base-fixed flag and the warning of a refresh, the
// thumb drags of the scenery scale and the scale controls' states.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fw/drag_helpers.h"
#include "quarnfw/rfdropzone.h"
#include "quarnfw/rfentityhelp.h"
#include "quarnfw/rfole.h"
#include "quarnfw/rfoledt.h"
#include "risesman/tree/smentity.h"
#include "scenerybasic/sbt_fixture.h"

namespace {

using sbtfix::Fixture;

class SbtBasic : public Fixture {};

// Drags the entity onto the zone's window with the layer's scripted drag.
void sbtDrag(WcWnd *zone, RtEntity *entity) {
    RtEntityRef *list = RiEntityRefPrepend(nullptr, entity);
    WcOleDataSource *source = RfOleCreateDataSource(list, 0, 0);
    RiEntityRefDestroy(list);
    ASSERT_NE(source, nullptr);
    draghelp::Plan plan{zone->m_hWnd, WnPoint{3, 3}, 0};
    WnTestSetDragTimeLimit(5000);
    WnTestSetDragScript(draghelp::planStep, &plan);
    RcOleDropSource feedback;
    source->DoDragDrop(7, &feedback);
    WnTestSetDragScript(nullptr, nullptr);
    delete source;
    Fixture::pump();
}

// A thumb-wheel report as the wheel sends it to the editor.
RtStatus sbtThumb(RcSceneryEditorBasic *editor, uint32_t mouse, RcThumbEdit *thumb, int x, double step) {
    RcThumbReport report{};
    report.x = x;
    if (mouse == WN_WM_LBUTTONDOWN) {
        report.step.type = RI_TYPE_DOUBLE;
        report.step.u.d = step;
    }
    return (RtStatus)RfSendGenMsgToWindow(editor, RC_THUMB_MSG_MOUSE, mouse, (RtMessageValue)thumb,
                                          (RtMessageValue)&report, 0);
}

// ---- part check boxes --------------------------------------------------------------------------

// A click on a group's check box: a scenery of another type becomes a box
// holding only that part (the others left out with flag word 1); on a box
// the clicked part alone changes.
TEST_F(SbtBasic, PartCheckBoxMakesABoxAndLeavesTheOtherPartsOut) {
    struct Case {
        RtNat32 type;
        int control;
        RtNat32 wantBase, wantSides, wantTop;   // flag words after the click (bit 0: left out)
    } cases[] = {
        {3, RC_SCENERYBASIC_SIDES_CHECK, 1, 0, 1},   // cyclorama, sides
        {1, RC_SCENERYBASIC_BASE_CHECK, 0, 1, 1},    // none, base
        {4, RC_SCENERYBASIC_TOP_CHECK, 1, 1, 0},     // spherical, top
        {2, RC_SCENERYBASIC_BASE_CHECK, 1, 0, 0},    // box, base: left out
    };
    RcSceneryEditorBasic *editor = openBasic();
    ASSERT_NE(editor, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " control " << c.control);
        RtEntity *s = scenery(c.type);
        ASSERT_EQ(editor->RFM_SetEntity(s, 1), 0u);
        host.ups.clear();
        RfApp()->ResetInterrupt();
        ASSERT_NO_FATAL_FAILURE(click(editor, c.control));
        EXPECT_EQ(number(s, sbtfix::VAR_TYPE), 2u);
        ASSERT_NE(part(s, 2), nullptr);
        ASSERT_NE(part(s, 3), nullptr);
        ASSERT_NE(part(s, 4), nullptr);
        EXPECT_EQ(number(part(s, 2), sbtfix::VAR_PART_FLAGS) & 1u, c.wantBase);
        EXPECT_EQ(number(part(s, 3), sbtfix::VAR_PART_FLAGS) & 1u, c.wantSides);
        EXPECT_EQ(number(part(s, 4), sbtfix::VAR_PART_FLAGS) & 1u, c.wantTop);
        if (c.type != 2) {
            // The left-out parts carry exactly flag word 1.
            for (RtNat32 kind = 2; kind <= 4; ++kind) {
                RtNat32 want = kind == 2 ? c.wantBase : kind == 3 ? c.wantSides : c.wantTop;
                if (want) EXPECT_EQ(number(part(s, kind), sbtfix::VAR_PART_FLAGS), 1u) << kind;
            }
        }
        EXPECT_EQ(RfApp()->IsRendererInterrupted(), 1);
        auto previews = host.of(RFM_ID_UPDATEPREVIEW);
        ASSERT_EQ(previews.size(), 1u);
        EXPECT_EQ(previews[0].a, 0u);
        // The editor shows the box: the enabled parts checked.
        EXPECT_EQ(editor->GroupEnabled(RC_SCENERYBASIC_BASE), c.wantBase ? 0 : 1);
        EXPECT_EQ(editor->GroupEnabled(RC_SCENERYBASIC_SIDES), c.wantSides ? 0 : 1);
    }
}

// ---- material drop zones and button ------------------------------------------------------------

TEST_F(SbtBasic, DropZonesTakeMaterialsOnlyAndAttachAReferenceUnderThePart) {
    RcWidgetSceneryEditorBasic *wrapper = nullptr;
    RcSceneryEditorBasic *editor = openBasic(&wrapper);
    ASSERT_NE(editor, nullptr);
    RtEntity *s = scenery(2);
    ASSERT_EQ(editor->RFM_SetEntity(s, 1), 0u);
    RcSEMatDropZone *zone = editor->DropZone(RC_SCENERYBASIC_SIDES);
    ASSERT_NE(zone, nullptr);
    auto *window = dynamic_cast<RcDropZone *>(zone->GetWindow());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(zone->Part(), part(s, 3));
    const RtEntityMask filter = window->EntityFilter();
    EXPECT_EQ(RiEntityMaskFlagOperation(filter, 4, 3), filter);
    EXPECT_NE(RiEntityMaskFlagOperation(filter, 4, 13), filter);

    // Without the option the zone has no size; with it, it covers its button.
    WnRect r{};
    window->GetClientRect(&r);
    EXPECT_EQ(r.right - r.left, 0);
    ASSERT_EQ(wrapper->EnableMaterialDropZones(1), 0u);
    WnRect button{};
    editor->GetDlgItem(RC_SCENERYBASIC_SIDES_BUTTON)->GetClientRect(&button);
    window->GetClientRect(&r);
    EXPECT_GT(r.right, 0);
    EXPECT_EQ(r.right, button.right);
    EXPECT_EQ(r.bottom, button.bottom);

    RtEntity *sides = part(s, 3);
    const size_t before = children(sides).size();
    RtEntity *space = keep(RiEntityCreateTextureSpace((RtConstGString) "Planar", nullptr));
    host.ups.clear();
    ASSERT_NO_FATAL_FAILURE(sbtDrag(window, space));
    EXPECT_EQ(children(sides).size(), before);
    EXPECT_EQ(host.count(RFM_ID_UPDATEPREVIEW), 0u);

    RtEntity *oak = keep(RiEntityCreateMaterial((RtConstGString) "Oak", nullptr));
    ASSERT_NO_FATAL_FAILURE(sbtDrag(window, oak));
    const std::vector<RtEntity *> after = children(sides);
    ASSERT_EQ(after.size(), before + 1);
    RtEntity *attached = RfEntityGetChildOfType(sides, 3);
    ASSERT_NE(attached, nullptr);
    EXPECT_NE(attached, oak);                       // a reference, not the material itself
    EXPECT_EQ(draghelp::parentOf(oak), nullptr);    // the material stays where it was
    EXPECT_EQ(editor->GroupMaterial(RC_SCENERYBASIC_SIDES), attached);
    EXPECT_EQ(host.count(RFM_ID_UPDATEPREVIEW), 1u);
}

// A material button asks the wrapper's pick hook; a material it hands over
// (flag word 0) goes under the part as a reference; one it leaves to the
// picker changes nothing here.
TEST_F(SbtBasic, MaterialButtonAttachesWhatTheHookPicked) {
    sbtfix::PickingWrapper *wrapper = nullptr;
    RcSceneryEditorBasic *editor = openBasic(&wrapper);
    ASSERT_NE(editor, nullptr);
    RtEntity *s = scenery(2);
    ASSERT_EQ(editor->RFM_SetEntity(s, 1), 0u);
    RtEntity *base = part(s, 2);
    RtEntity *oak = keep(RiEntityCreateMaterial((RtConstGString) "Oak", nullptr));
    wrapper->picked = oak;
    wrapper->answer = 2;
    ASSERT_NO_FATAL_FAILURE(click(editor, RC_SCENERYBASIC_BASE_BUTTON));
    EXPECT_EQ(wrapper->asked, 1);
    EXPECT_EQ(RfEntityGetChildOfType(base, 3), nullptr);

    wrapper->answer = 0;
    host.ups.clear();
    ASSERT_NO_FATAL_FAILURE(click(editor, RC_SCENERYBASIC_BASE_BUTTON));
    RtEntity *attached = RfEntityGetChildOfType(base, 3);
    ASSERT_NE(attached, nullptr);
    EXPECT_NE(attached, oak);
    EXPECT_EQ(editor->GroupMaterial(RC_SCENERYBASIC_BASE), attached);
    EXPECT_EQ(host.count(RFM_ID_UPDATEPREVIEW), 1u);
}

// ---- refresh: the base-fixed flag, access and the warning --------------------------------------

// The base-fixed bit is written once, when it is missing; later refreshes
// leave the scenery unmodified. A scenery that may not be written is not
// written and is shown with every control disabled.
TEST_F(SbtBasic, RefreshFixesTheBaseOnlyWhenMissingAndAllowed) {
    RcSceneryEditorBasic *editor = openBasic();
    ASSERT_NE(editor, nullptr);
    RtEntity *s = scenery(2);
    ASSERT_EQ(number(s, sbtfix::VAR_FLAGS) & 0x1000u, 0u);
    RfApp()->ResetInterrupt();
    ASSERT_EQ(editor->RFM_SetEntity(s, 1), 0u);
    EXPECT_NE(number(s, sbtfix::VAR_FLAGS) & 0x1000u, 0u);
    EXPECT_EQ(RfApp()->IsRendererInterrupted(), 1);   // the write stopped the render first
    // Clear the modified mark, then refresh through change notices: no
    // write, no cancelled render.
    s->body->flags &= ~RI_ENTITY_FLAG_MODIFIED;
    RfApp()->ResetInterrupt();
    for (int i = 0; i < 3; ++i) editor->RFM_EntityChanged(s, 0x2000);
    EXPECT_EQ(s->body->flags & RI_ENTITY_FLAG_MODIFIED, 0u);
    EXPECT_EQ(RfApp()->IsRendererInterrupted(), 0);
    EXPECT_TRUE(enabled(editor, RC_SCENERYBASIC_BASE_CHECK));

    RtEntity *locked = scenery(2, "Locked");
    RtData flags{};
    ASSERT_EQ(RiEntityGetVariable(locked, sbtfix::VAR_ENTITY_FLAGS, &flags), 0u);
    flags.u.n32 &= ~(0x2u | 0x10u | 0x80u);
    ASSERT_EQ(RiEntitySetVariable(locked, sbtfix::VAR_ENTITY_FLAGS, &flags), 0u);
    ASSERT_EQ(RfEntityHaveWriteAccess(locked), 0);
    ASSERT_EQ(editor->RFM_SetEntity(locked, 1), 0u);
    EXPECT_EQ(number(locked, sbtfix::VAR_FLAGS) & 0x1000u, 0u);
    for (int control : {RC_SCENERYBASIC_BASE_CHECK, RC_SCENERYBASIC_SIDES_BUTTON, RC_SCENERYBASIC_SCALE_THUMB})
        EXPECT_FALSE(enabled(editor, control)) << control;
}

// A cyclorama or sphere: only the overall scale stays enabled, and the
// warning shows once per scenery however often the editor refreshes.
TEST_F(SbtBasic, OtherSceneriesWarnOncePerScenery) {
    RcSceneryEditorBasic *editor = openBasic();
    ASSERT_NE(editor, nullptr);
    RtEntity *round = scenery(3, "Round");
    ASSERT_EQ(editor->RFM_SetEntity(round, 1), 0u);
    EXPECT_EQ(boxes(), 1);
    WnMessageBoxRecord record{};
    ASSERT_TRUE(WnTestMessageBox(WnTestMessageBoxCount() - 1, &record));
    WcString text;
    RfGetNotifyResourceString(8635, text);
    EXPECT_EQ(std::string(record.text), std::string((const char *)text));
    for (int i = 0; i < 3; ++i) editor->RFM_EntityChanged(round, 0x2000);
    EXPECT_EQ(boxes(), 1);
    EXPECT_TRUE(enabled(editor, RC_SCENERYBASIC_SCALE_THUMB));
    EXPECT_TRUE(enabled(editor, RC_SCENERYBASIC_SCALE_LABEL_TOP));
    for (int control : {RC_SCENERYBASIC_BASE_CHECK, RC_SCENERYBASIC_SIDES_CHECK, RC_SCENERYBASIC_BASE_BUTTON})
        EXPECT_FALSE(enabled(editor, control)) << control;

    RtEntity *dome = scenery(4, "Dome");
    ASSERT_EQ(editor->RFM_SetEntity(dome, 1), 0u);
    EXPECT_EQ(boxes(), 2);
}

// The overall scale wheel: off for a scenery of type none and for a box
// whose parts are all left out, on for a box with a part.
TEST_F(SbtBasic, ScaleWheelNeedsABoxWithAPart) {
    RcSceneryEditorBasic *editor = openBasic();
    ASSERT_NE(editor, nullptr);
    RtEntity *none = scenery(1, "None");
    RtEntity *box = scenery(2, "Box");
    RtEntity *empty = scenery(2, "Empty");
    for (RtNat32 kind = 2; kind <= 4; ++kind) setNumber(part(empty, kind), sbtfix::VAR_PART_FLAGS, RI_TYPE_BITFIELD, 1);
    const struct {
        RtEntity *scenery;
        bool on;
    } cases[] = {{none, false}, {box, true}, {empty, false}};
    for (const auto &c : cases) {
        ASSERT_EQ(editor->RFM_SetEntity(c.scenery, 1), 0u);
        EXPECT_EQ(enabled(editor, RC_SCENERYBASIC_SCALE_THUMB), c.on);
    }
}

// ---- thumb drags -------------------------------------------------------------------------------

// Dragging the scale wheel adds delta to each component; one that would
// fall below zero becomes the drag's step. Each step reports the change
// (0xC0009 with 0x2000, a preview with 1); the release after changes
// reports 0.
TEST_F(SbtBasic, ScaleDragClampsEachComponentToTheStep) {
    RcSceneryEditorBasic *editor = openBasic();
    ASSERT_NE(editor, nullptr);
    RtEntity *s = scenery(2);
    RtData v{};
    v.type = RI_TYPE_DOUBLEVECTOR;
    v.u.dv[0] = 0.6;
    v.u.dv[1] = 2.0;
    v.u.dv[2] = 3.0;
    ASSERT_EQ(RiEntitySetVariable(s, sbtfix::VAR_SCALE, &v), 0u);
    ASSERT_EQ(editor->RFM_SetEntity(s, 1), 0u);
    RcThumbEdit *thumb = editor->Thumb(RC_SCENERYBASIC_SCALE_THUMB);
    ASSERT_NE(thumb, nullptr);
    host.ups.clear();
    EXPECT_EQ(sbtThumb(editor, WN_WM_LBUTTONDOWN, thumb, 10, 0.5), 0u);
    EXPECT_TRUE(host.ups.empty());
    RfApp()->ResetInterrupt();
    EXPECT_EQ(sbtThumb(editor, WN_WM_MOUSEMOVE, thumb, 8, 0.0), 0u);   // delta -1
    RtData got{};
    ASSERT_EQ(RiEntityGetVariable(s, sbtfix::VAR_SCALE, &got), 0u);
    EXPECT_DOUBLE_EQ(got.u.dv[0], 0.5);
    EXPECT_DOUBLE_EQ(got.u.dv[1], 1.0);
    EXPECT_DOUBLE_EQ(got.u.dv[2], 2.0);
    EXPECT_EQ(RfApp()->IsRendererInterrupted(), 1);
    auto changed = host.of(RFM_ID_UPDATEENTITYCHANGED);
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].a, (uintptr_t)s);
    EXPECT_EQ(changed[0].b, 0x2000u);
    EXPECT_EQ(host.of(RFM_ID_UPDATEPREVIEW).back().a, 1u);
    EXPECT_EQ(editor->SelfChange(), 0);

    EXPECT_EQ(sbtThumb(editor, WN_WM_LBUTTONUP, thumb, 8, 0.0), 0u);
    EXPECT_EQ(host.count(RFM_ID_UPDATEENTITYCHANGED), 2u);
    EXPECT_EQ(host.of(RFM_ID_UPDATEPREVIEW).back().a, 0u);
    // A press and release in place changes and reports nothing.
    host.ups.clear();
    sbtThumb(editor, WN_WM_LBUTTONDOWN, thumb, 8, 0.5);
    sbtThumb(editor, WN_WM_LBUTTONUP, thumb, 8, 0.0);
    EXPECT_TRUE(host.ups.empty());
    EXPECT_EQ(RfSendGenMsgToWindow(editor, 0xC00C9u, 0, 0, 0, 0), (RtMessageValue)0x40000002u);
}

// The shader-table indices of the "auto axis" and "local auto axis"
// texture spaces.
RtNat32 sbtTexSpaceIndex(const char *name) {
    return RiShaderStringGetIndex((RtConstGString) "texture space", (RtConstGString)name, nullptr);
}

// The texture-scale argument of a texture space, or -1.
double sbtTextureScale(RtEntity *space) {
    const RtNat32 index = RiShaderStringGetIndex((RtConstGString) "texture space", (RtConstGString) "auto axis",
                                                 (RtConstGString) "scale");
    RtData value{};
    if (RI_STATUS_FAILED(RiEntityAction(space, 10u, index, 0x170002u, &value))) return -1.0;
    return value.u.d;
}
void sbtSetTextureScale(RtEntity *space, double v) {
    const RtNat32 index = RiShaderStringGetIndex((RtConstGString) "texture space", (RtConstGString) "auto axis",
                                                 (RtConstGString) "scale");
    RtData value{};
    value.type = RI_TYPE_FLOAT;
    value.u.d = v;
    ASSERT_EQ(RiEntityAction(space, 0x8009u, index, &value), 0u);
}

// Every part of a box without texture space receives an "auto axis" one
// (the part's pending bit taken off again); the texture wheels drag its
// scale, a result below zero (for the sides: not above zero) becoming the
// drag's step.
TEST_F(SbtBasic, TextureWheelsDragTheAutoAxisScale) {
    RcSceneryEditorBasic *editor = openBasic();
    ASSERT_NE(editor, nullptr);
    RtEntity *s = scenery(2);
    ASSERT_EQ(editor->RFM_SetEntity(s, 1), 0u);
    for (RtNat32 kind = 2; kind <= 4; ++kind) {
        RtEntity *space = RfEntityGetChildOfType(part(s, kind), 13);
        ASSERT_NE(space, nullptr) << kind;
        EXPECT_EQ(number(space, 0xD08001u), sbtTexSpaceIndex("auto axis"));
        EXPECT_EQ(number(part(s, kind), sbtfix::VAR_PART_FLAGS) & 2u, 0u);
    }
    struct Case {
        int group;
        double start;
        int dx;
        double step, want;
    } cases[] = {
        {RC_SCENERYBASIC_BASE, 1.0, 4, 0.25, 2.0},
        {RC_SCENERYBASIC_SIDES, 1.0, -2, 0.5, 0.5},   // not above zero: the step
        {RC_SCENERYBASIC_TOP, 1.0, -6, 0.5, 0.5},     // below zero: the step
    };
    const int thumbs[3] = {RC_SCENERYBASIC_BASE_THUMB, RC_SCENERYBASIC_SIDES_THUMB, RC_SCENERYBASIC_TOP_THUMB};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "group " << c.group << " dx " << c.dx);
        RtEntity *space = editor->GroupTextureSpace(c.group);
        ASSERT_NE(space, nullptr);
        ASSERT_NO_FATAL_FAILURE(sbtSetTextureScale(space, c.start));
        RcThumbEdit *thumb = editor->Thumb((uint32_t)thumbs[c.group]);
        ASSERT_NE(thumb, nullptr);
        host.ups.clear();
        sbtThumb(editor, WN_WM_LBUTTONDOWN, thumb, 10, c.step);
        sbtThumb(editor, WN_WM_LBUTTONUP, thumb, 10 + c.dx, 0.0);
        EXPECT_DOUBLE_EQ(sbtTextureScale(space), c.want);
        EXPECT_EQ(host.count(RFM_ID_UPDATEENTITYCHANGED), 1u);
        EXPECT_EQ(host.of(RFM_ID_UPDATEPREVIEW).back().a, 0u);
    }
}

// A texture space of another kind does not follow the wheel; the editor
// offers to make it an "auto axis" one: declined, it is not asked again;
// accepted, the space becomes one and follows.
TEST_F(SbtBasic, OtherTextureSpacesAreOfferedTheAutoAxis) {
    RcSceneryEditorBasic *editor = openBasic();
    ASSERT_NE(editor, nullptr);
    RtEntity *s = scenery(2);
    ASSERT_EQ(editor->RFM_SetEntity(s, 1), 0u);
    RtEntity *space = editor->GroupTextureSpace(RC_SCENERYBASIC_BASE);
    ASSERT_NE(space, nullptr);
    const RtNat32 local = sbtTexSpaceIndex("local auto axis");
    ASSERT_NE(local, 0u);
    setNumber(space, 0xD08001u, RI_TYPE_NAT32, local);
    ASSERT_EQ(number(space, 0xD08001u), local);
    RcThumbEdit *thumb = editor->Thumb(RC_SCENERYBASIC_BASE_THUMB);
    const int before = boxes();
    WnTestSetMessageBoxAnswer(WN_IDNO);
    for (int i = 0; i < 2; ++i) {
        sbtThumb(editor, WN_WM_LBUTTONDOWN, thumb, 10, 0.5);
        sbtThumb(editor, WN_WM_LBUTTONUP, thumb, 14, 0.0);
    }
    EXPECT_EQ(boxes(), before + 1);
    EXPECT_EQ(number(space, 0xD08001u), local);
    WnMessageBoxRecord record{};
    ASSERT_TRUE(WnTestMessageBox(WnTestMessageBoxCount() - 1, &record));
    EXPECT_EQ(record.style & 0xFu, (uint32_t)WN_MB_YESNO);

    // A change notice forgets the answer; yes makes it an "auto axis" one.
    editor->RFM_EntityChanged(s, 0x10);
    WnTestSetMessageBoxAnswer(WN_IDYES);
    ASSERT_NO_FATAL_FAILURE(sbtSetTextureScale(space, 1.0));
    sbtThumb(editor, WN_WM_LBUTTONDOWN, thumb, 10, 0.5);
    sbtThumb(editor, WN_WM_LBUTTONUP, thumb, 12, 0.0);
    EXPECT_EQ(boxes(), before + 2);
    EXPECT_EQ(number(space, 0xD08001u), sbtTexSpaceIndex("auto axis"));
    EXPECT_DOUBLE_EQ(sbtTextureScale(space), 2.0);
}

// The wrapper's options reach the editor: top editing shows the top group
// and the scale label of the top layout; the resolutions set the wheels'
// steps.
TEST_F(SbtBasic, OptionsShowTheTopGroupAndSetTheSteps) {
    RcWidgetSceneryEditorBasic *wrapper = nullptr;
    RcSceneryEditorBasic *editor = openBasic(&wrapper);
    ASSERT_NE(editor, nullptr);
    auto visible = [editor](int control) {
        WcWnd *item = editor->GetDlgItem(control);
        return item && WnIsWindowVisible(item->m_hWnd);
    };
    EXPECT_FALSE(visible(RC_SCENERYBASIC_TOP_CHECK));
    EXPECT_TRUE(visible(RC_SCENERYBASIC_SCALE_LABEL));
    ASSERT_EQ(wrapper->EnableBoxTopEditing(1), 0u);
    EXPECT_TRUE(visible(RC_SCENERYBASIC_TOP_CHECK));
    EXPECT_TRUE(visible(RC_SCENERYBASIC_SCALE_LABEL_TOP));
    EXPECT_FALSE(visible(RC_SCENERYBASIC_SCALE_LABEL));
    ASSERT_EQ(wrapper->SetTextureResolution(5), 0u);
    ASSERT_EQ(wrapper->SetScaleResolution(8), 0u);
    EXPECT_DOUBLE_EQ(editor->Thumb(RC_SCENERYBASIC_BASE_THUMB)->Step(), 1.0);
    EXPECT_DOUBLE_EQ(editor->Thumb(RC_SCENERYBASIC_TOP_THUMB)->Step(), 1.0);
    EXPECT_DOUBLE_EQ(editor->Thumb(RC_SCENERYBASIC_SCALE_THUMB)->Step(), 1000.0);
}

// Only sceneries and scenes are taken (a scene's first scenery is edited);
// the same entity again is refused.
TEST_F(SbtBasic, SetEntityTakesSceneriesAndScenes) {
    RcSceneryEditorBasic *editor = openBasic();
    ASSERT_NE(editor, nullptr);
    RtEntity *scene = keep(RiEntityCreateScene((RtConstGString) "Scene"));
    RtEntity *inner = RiEntityCreateScenery((RtConstGString) "Inner", 2);
    ASSERT_NE(inner, nullptr);
    ASSERT_FALSE(RiEntitySetEntity(scene, inner, nullptr, 0x30000) & 2);
    RtEntity *oak = keep(RiEntityCreateMaterial((RtConstGString) "Oak", nullptr));
    EXPECT_EQ(editor->RFM_SetEntity(oak, 1), 0x20000000u);
    EXPECT_EQ(editor->Entity(), nullptr);
    EXPECT_EQ(editor->RFM_SetEntity(scene, 1), 0u);
    EXPECT_EQ(editor->Scenery(), inner);
    EXPECT_EQ(editor->GroupPart(RC_SCENERYBASIC_SIDES), part(inner, 3));
    EXPECT_EQ(editor->RFM_SetEntity(scene, 1), 0x20000000u);
    editor->RFM_RemoveEntity(nullptr, scene);
    EXPECT_EQ(editor->Entity(), nullptr);
    EXPECT_EQ(editor->GroupPart(RC_SCENERYBASIC_SIDES), nullptr);
    EXPECT_FALSE(enabled(editor, RC_SCENERYBASIC_SIDES_CHECK));
}

// Exchange notices whose code's low 12 bits lie in 0x800-0xBFF replace the
// edited entity; others are ignored.
TEST_F(SbtBasic, ExchangeReplacesTheEditedEntityInItsCodeRange) {
    RcSceneryEditorBasic *editor = openBasic();
    ASSERT_NE(editor, nullptr);
    RtEntity *first = scenery(2, "First");
    RtEntity *second = scenery(2, "Second");
    ASSERT_EQ(editor->RFM_SetEntity(first, 1), 0u);
    const struct {
        uint32_t code;
        bool taken;
    } cases[] = {{0x400, false}, {0x7FF, false}, {0xC00, false}, {0x1800, true}, {0xBFF, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code);
        RtEntity *from = editor->Entity();
        RtEntity *to = from == first ? second : first;
        editor->RFM_ExchangeEntity(from, to, c.code);
        EXPECT_EQ(editor->Entity(), c.taken ? to : from);
        EXPECT_EQ(editor->GroupPart(RC_SCENERYBASIC_BASE), part(editor->Entity(), 2));
    }
}

// The material buttons show a picture for an enabled part (its material's
// or the stand-in material's) and none for a left-out part without one.
TEST_F(SbtBasic, MaterialButtonsShowAPictureForEnabledParts) {
    RcSceneryEditorBasic *editor = openBasic();
    ASSERT_NE(editor, nullptr);
    RtEntity *s = scenery(2);
    setNumber(part(s, 3), sbtfix::VAR_PART_FLAGS, RI_TYPE_BITFIELD, 1);
    ASSERT_EQ(editor->RFM_SetEntity(s, 1), 0u);
    auto image = [editor](int control) {
        return editor->GetDlgItem(control)->SendMessage(WN_BM_GETIMAGE, WN_IMAGE_BITMAP, 0);
    };
    EXPECT_NE(image(RC_SCENERYBASIC_BASE_BUTTON), 0);
    EXPECT_EQ(image(RC_SCENERYBASIC_SIDES_BUTTON), 0);
    // The stand-in's name shows for the enabled part without material.
    char text[128] = {};
    editor->GetDlgItem(RC_SCENERYBASIC_BASE_NAME)->GetWindowText(text, (int)sizeof text);
    WcString name;
    RfGetNotifyResourceString(9519, name);
    EXPECT_EQ(std::string(text), std::string((const char *)name));
}

}   // namespace

// Fontconfig's caches under the off-screen platform live until exit.
extern "C" const char *__lsan_default_suppressions();
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig\n"; }
