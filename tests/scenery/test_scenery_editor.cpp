// The scenery editor and its pages: the type selector's write and notices,
// the scale and rotation pages by scenery type, the parts page and its
// check box, the options page's flag words and its own-change flag, and the
// exchange codes every widget ignores.

#include "scn_fixture.h"

#include <algorithm>
#include <string>

#include "quarnfw/rcshdrthumb.h"

namespace {

constexpr RtNat32 SED_VAR_TYPE = 0x908002u, SED_VAR_SCALE = 0x90800Cu, SED_VAR_ROTATION = 0x90800Du;
constexpr RtNat32 SED_VAR_SCENE_FLAGS = 0x80C001u, SED_VAR_SCENERY_FLAGS = 0x90C001u, SED_VAR_PART = 0xA0C001u;
constexpr RtNat32 SED_VAR_CURRENT_SCENE = 0xC08808u, SED_VAR_CURRENT_SCENERY = 0xC08809u;

class SceneryEditor : public scnfix::Fixture {
protected:
    template <class Page, class W>
    static Page *pageOf(W *w) {
        return dynamic_cast<Page *>(w->GetWindow());
    }
    // A scale message from one of the scaling page's rows.
    static RtStatus scaleBy(RcSceneryScaling *page, int row, double value) {
        return (RtStatus)RfSendGenMsgToWindow(page, 0xC00C9u, (RtMessageValue)&value,
                                              (RtMessageValue)page->Scale(row), 1, 0);
    }
    static bool shown(WcWnd *w) { return w && (w->GetStyle() & WN_WS_VISIBLE) != 0; }
    static bool checked(WcWnd *dialog, int id) {
        return WnIsDlgButtonChecked(dialog->GetSafeHwnd(), id) == WN_BST_CHECKED;
    }
};

// Choosing another type writes it and tells the parent (the scenery again,
// then a preview); choosing the type it has writes and sends nothing.
TEST_F(SceneryEditor, ChoosingATypeWritesItAndTellsTheParent) {
    RtEntity *scenery = nullptr;
    RtEntity *scene = sceneWithScenery(2, &scenery);
    auto *w = open<RcWidgetSceneryEditor>();
    auto *editor = pageOf<RcSceneryEditor>(w);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->IsCreated(), 1);
    for (int i = 0; i < 3; ++i) EXPECT_NE(editor->Page(i), nullptr);
    w->SetEntity(scene, 1);
    pump();
    ASSERT_EQ(editor->Scenery(), scenery);
    RcComboBox *combo = editor->TypeCombo();
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->GetCount(), 4);
    EXPECT_EQ(combo->GetCurSel(), 1);
    char text[32] = {0};
    combo->GetLBText(2, text);
    EXPECT_STREQ(text, "Cyclorama");

    auto choose = [&](int index) {
        combo->SetCurSel(index);
        editor->SendMessage(WN_WM_COMMAND, WN_MAKEWPARAM(RC_SCENERY_TYPE_ID, WN_CBN_SELCHANGE), (WnLParam)combo->m_hWnd);
        pump();
    };
    host.all.clear();
    choose(2);
    EXPECT_EQ(word(scenery, SED_VAR_TYPE), 3u);
    ASSERT_EQ(host.all.size(), 2u);
    EXPECT_EQ(host.all[0].id, (uint32_t)RFM_ID_SETENTITY);
    EXPECT_EQ(host.all[0].entity, scenery);
    EXPECT_EQ(host.all[0].b, 1u);
    EXPECT_EQ(host.all[1].id, (uint32_t)RFM_ID_UPDATEPREVIEW);
    EXPECT_EQ(host.all[1].a, 0u);

    host.all.clear();
    choose(2);
    EXPECT_TRUE(host.all.empty());
    EXPECT_EQ(word(scenery, SED_VAR_TYPE), 3u);
}

// The arrangement: label and type box in a top row, the parts page below,
// the scaling and rotation pages side by side at the bottom.
TEST_F(SceneryEditor, TheEditorArrangesItsRowAndPages) {
    auto *w = open<RcWidgetSceneryEditor>();
    auto *editor = pageOf<RcSceneryEditor>(w);
    ASSERT_NE(editor, nullptr);
    ASSERT_EQ(editor->IsCreated(), 1);
    editor->MoveWindow(0, 0, 600, 400, true);
    pump();
    auto rectOf = [&](WcWnd *child) {
        WnRect r{};
        EXPECT_TRUE(child && RfChildRectInParent(editor->m_hWnd, child->m_hWnd, &r));
        return r;
    };
    const WnRect label = rectOf(editor->GetDlgItem(RC_SCENERY_LABEL_ID));
    const WnRect combo = rectOf(editor->TypeCombo());
    const WnRect scaling = rectOf(editor->Page(0)->GetWindow());
    const WnRect rotation = rectOf(editor->Page(1)->GetWindow());
    const WnRect parts = rectOf(editor->Page(2)->GetWindow());
    EXPECT_LE(label.right, combo.left);
    EXPECT_GT(combo.right - combo.left, label.right - label.left);
    EXPECT_LE(label.bottom, parts.top);
    EXPECT_LE(parts.bottom, scaling.top);
    EXPECT_GT(parts.bottom - parts.top, scaling.bottom - scaling.top);
    EXPECT_EQ(scaling.top, rotation.top);
    EXPECT_LE(scaling.right, rotation.left);
    EXPECT_LT(label.bottom - label.top, parts.bottom - parts.top);
}

// A scene without a scenery leaves the current one; one with a scenery (or
// a scenery itself) becomes current; other entities are ignored.
TEST_F(SceneryEditor, SettingAnEntityTakesOnlyASceneryOrASceneWithOne) {
    RtEntity *first = nullptr, *second = nullptr;
    RtEntity *scene = sceneWithScenery(4, &first);
    sceneWithScenery(3, &second);
    RtEntity *bare = keep(RiEntityCreateScene((RtConstGString) "Bare"));
    auto *w = open<RcWidgetSceneryEditor>();
    auto *editor = pageOf<RcSceneryEditor>(w);
    w->SetEntity(scene, 1);
    EXPECT_EQ(editor->Scenery(), first);
    EXPECT_EQ(editor->TypeCombo()->GetCurSel(), 3);
    w->SetEntity(bare, 1);
    EXPECT_EQ(editor->Scenery(), first);
    w->SetEntity(second, 1);
    EXPECT_EQ(editor->Scenery(), second);
    EXPECT_EQ(editor->TypeCombo()->GetCurSel(), 2);
    // The pages got the scenery through the container.
    auto *scaling = dynamic_cast<RcSceneryScaling *>(editor->Page(0)->GetWindow());
    ASSERT_NE(scaling, nullptr);
    EXPECT_EQ(scaling->Scenery(), second);
}

// Which rows show for each type and which components a row moves.
TEST_F(SceneryEditor, ScaleRowsFollowTheSceneryType) {
    struct Case {
        RtNat32 type;
        bool shown[3];
        double first[3], second[3];   // the vector after (1,1,1) with row 0 = 2, then row 1 = 3
    };
    const Case cases[] = {
        {1, {false, false, false}, {1, 1, 1}, {1, 1, 1}},
        {2, {true, true, true}, {2, 1, 1}, {2, 3, 1}},
        {3, {true, true, false}, {2, 2, 1}, {2, 2, 3}},
        {4, {true, false, false}, {2, 2, 2}, {2, 2, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        RtEntity *scenery = nullptr;
        sceneWithScenery(c.type, &scenery);
        auto *w = open<RcWidgetSceneryScaling>();
        auto *page = pageOf<RcSceneryScaling>(w);
        ASSERT_NE(page, nullptr);
        for (int i = 0; i < 3; ++i) EXPECT_FALSE(shown(page->Scale(i))) << i;   // hidden until a scenery comes
        w->SetEntity(scenery, 1);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(shown(page->Scale(i)), c.shown[i]) << i;
        host.all.clear();
        EXPECT_EQ(scaleBy(page, 0, 2.0), 0u);
        EXPECT_EQ(vec(scenery, SED_VAR_SCALE), std::vector<double>(c.first, c.first + 3));
        EXPECT_EQ(scaleBy(page, 1, 3.0), 0u);
        EXPECT_EQ(vec(scenery, SED_VAR_SCALE), std::vector<double>(c.second, c.second + 3));
        // A preview request (value 1) for each write, none without a change.
        int writes = 0;
        for (const double *v : {c.first, c.second}) writes += v[0] != 1 || v[1] != 1 || v[2] != 1;
        if (c.first[0] == c.second[0] && c.first[1] == c.second[1] && c.first[2] == c.second[2] && writes == 2)
            writes = 1;
        EXPECT_EQ((int)host.of(RFM_ID_UPDATEPREVIEW).size(), writes);
        for (const scnfix::Msg &m : host.of(RFM_ID_UPDATEPREVIEW)) EXPECT_EQ(m.a, 1u);
        // Other messages are refused; a row that is not the page's changes nothing.
        EXPECT_EQ(RfSendGenMsgToWindow(page, 0xC00CAu, 0, 0, 0, 0), 0x40000002u);
        double v = 7.0;
        EXPECT_EQ(RfSendGenMsgToWindow(page, 0xC00C9u, (RtMessageValue)&v, (RtMessageValue)&host, 0, 0), 0u);
        EXPECT_EQ(vec(scenery, SED_VAR_SCALE), std::vector<double>(c.second, c.second + 3));
    }
}

// A cyclorama's rows hold x and z; dragging the first wheel moves x and y.
TEST_F(SceneryEditor, DraggingTheCycloramaWheelMovesXAndY) {
    RtEntity *scenery = nullptr;
    sceneWithScenery(3, &scenery);
    setVec(scenery, SED_VAR_SCALE, 2.0, 2.0, 5.0);
    auto *w = open<RcWidgetSceneryScaling>();
    auto *page = pageOf<RcSceneryScaling>(w);
    w->SetEntity(scenery, 1);
    EXPECT_DOUBLE_EQ(page->Scale(0)->Value(), 2.0);
    EXPECT_DOUBLE_EQ(page->Scale(1)->Value(), 5.0);
    RcSceneryScale *wheel = page->Scale(0);
    for (auto [message, x] : {std::pair{WN_WM_LBUTTONDOWN, 5}, {WN_WM_MOUSEMOVE, 15}, {WN_WM_LBUTTONUP, 15}}) {
        WnTestInjectMouse(wheel->m_hWnd, message, x, 3, message == WN_WM_LBUTTONUP ? 0 : WN_MK_LBUTTON);
        pump();
    }
    const std::vector<double> v = vec(scenery, SED_VAR_SCALE);
    EXPECT_DOUBLE_EQ(v[0], 2.1);
    EXPECT_DOUBLE_EQ(v[1], 2.1);
    EXPECT_DOUBLE_EQ(v[2], 5.0);
}

// The rotation page: hidden for type 1, the angle about z, and a write only
// when the angle changed.
TEST_F(SceneryEditor, RotationPageEditsTheAngleAboutZ) {
    RtEntity *none = nullptr, *box = nullptr;
    sceneWithScenery(1, &none);
    sceneWithScenery(2, &box);
    setVec(box, SED_VAR_ROTATION, 10.0, 20.0, 90.0);
    auto *w = open<RcWidgetSceneryRotation>();
    auto *page = pageOf<RcSceneryRotation>(w);
    ASSERT_NE(page, nullptr);
    ASSERT_NE(page->Rotate(), nullptr);
    w->SetEntity(none, 1);
    EXPECT_FALSE(shown(page->Rotate()));
    w->SetEntity(box, 1);
    EXPECT_TRUE(shown(page->Rotate()));
    EXPECT_DOUBLE_EQ(page->Rotate()->Value(), 90.0);
    EXPECT_EQ(page->Rotate()->SendMessage(WN_TBM_GETPOS), 250);
    host.all.clear();
    double angle = 45.0;
    EXPECT_EQ(RfSendGenMsgToWindow(page, 0xC00CAu, (RtMessageValue)&angle, (RtMessageValue)page->Rotate(), 0, 0), 0u);
    EXPECT_EQ(vec(box, SED_VAR_ROTATION), (std::vector<double>{10.0, 20.0, 45.0}));
    EXPECT_EQ(host.of(RFM_ID_UPDATEPREVIEW).size(), 1u);
    EXPECT_EQ(RfSendGenMsgToWindow(page, 0xC00CAu, (RtMessageValue)&angle, (RtMessageValue)page->Rotate(), 0, 0), 0u);
    EXPECT_EQ(host.of(RFM_ID_UPDATEPREVIEW).size(), 1u);
    EXPECT_EQ(RfSendGenMsgToWindow(page, 0xC00C9u, 0, 0, 0, 0), 0x40000002u);

    // The layout: at the left margin, two thirds of the parent less margins.
    EXPECT_EQ(page->RFM_ParentNotify(1), 0x40000000u);
    w->ModifyStyle(0, 0x80);
    EXPECT_EQ(page->RFM_ParentNotify(0), 0u);
    WnRect r{};
    ASSERT_TRUE(RfChildRectInParent(host.m_hWnd, page->m_hWnd, &r));
    WnRect parent{};
    host.GetWindowRect(&parent);
    const int m0 = RfApp()->GetMetrics(RC_METRIC_MARGIN_X);
    EXPECT_EQ(r.left, m0);
    EXPECT_EQ(r.right - r.left, ((parent.right - parent.left) - 2 * m0) / 3 * 2 - m0);
}

// The parts: names in order, the check box against the selected part's
// bit 0, and a removed scenery's parts forgotten.
TEST_F(SceneryEditor, PartsPageListsPartsAndTogglesTheLeftOutBit) {
    RtEntity *scenery = nullptr;
    sceneWithScenery(2, &scenery);
    auto *w = open<RcWidgetSceneryParts>();
    auto *page = pageOf<RcSceneryParts>(w);
    ASSERT_NE(page, nullptr);
    w->SetEntity(scenery, 1);
    RcComboBox *combo = page->Combo();
    ASSERT_EQ(combo->GetCount(), 3);
    // The names in the order of the scenery's children.
    std::vector<std::string> names, listed;
    RtEntityRef *children = nullptr;
    RiEntityGetChildren(scenery, RI_ENTITY_MASK_ENTITIES, 0, &children);
    for (RtEntityRef *r = children; r; r = r->next) {
        RtData name{};
        ASSERT_EQ(RiEntityGetVariable(r->entity, 0x8001u, &name), 0u);
        names.emplace_back((const char *)name.u.ptr);
        RiGStringDestroy(name.u.ptr);
    }
    RiEntityRefDestroy(children);
    for (int i = 0; i < 3; ++i) {
        char text[32] = {0};
        combo->GetLBText(i, text);
        listed.emplace_back(text);
    }
    EXPECT_EQ(listed, names);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"Base", "Sides", "Top"}));
    EXPECT_EQ(page->Selected(), 0);
    EXPECT_EQ(page->Check()->GetCheck(), 1);

    combo->SetCurSel(1);
    page->SendMessage(WN_WM_COMMAND, WN_MAKEWPARAM(2000, WN_CBN_SELCHANGE), (WnLParam)combo->m_hWnd);
    RtEntity *sides = page->SelectedPart();
    ASSERT_NE(sides, nullptr);
    host.all.clear();
    page->Check()->SendMessage(WN_BM_CLICK, 0, 0);
    pump();
    EXPECT_EQ(word(sides, SED_VAR_PART) & 1u, 1u);
    EXPECT_EQ(page->Check()->GetCheck(), 0);
    EXPECT_EQ(host.of(RFM_ID_UPDATEPREVIEW).size(), 1u);

    // Removal: the entries and the child list go; a click only flips the state.
    page->RFM_RemoveEntity(nullptr, scenery);
    EXPECT_EQ(page->Scenery(), nullptr);
    EXPECT_EQ(combo->GetCount(), 0);
    EXPECT_EQ(page->SelectedPart(), nullptr);
    host.all.clear();
    page->Check()->SendMessage(WN_BM_CLICK, 0, 0);
    combo->SendMessage(WN_WM_COMMAND, WN_MAKEWPARAM(2000, WN_CBN_SELCHANGE), (WnLParam)combo->m_hWnd);
    pump();
    EXPECT_TRUE(host.of(RFM_ID_UPDATEPREVIEW).empty());
    EXPECT_EQ(word(sides, SED_VAR_PART) & 1u, 1u);

    // A scenery without parts: no entries, a click only inverts the state.
    RtEntity *empty = nullptr;
    sceneWithScenery(1, &empty);
    w->SetEntity(empty, 1);
    EXPECT_EQ(combo->GetCount(), 0);
    EXPECT_EQ(page->Selected(), -1);
    const int before = page->LeftOut();
    page->Check()->SendMessage(WN_BM_CLICK, 0, 0);
    EXPECT_EQ(page->LeftOut(), 1 - before);
    EXPECT_TRUE(host.of(RFM_ID_UPDATEPREVIEW).empty());
}

// Options: unchecking a box sets the scene's bit and sends the preview and
// change notices; the notice of its own write does not refresh the page,
// the next one does.
TEST_F(SceneryEditor, OptionsWriteSceneBitsAndSkipTheirOwnNotice) {
    RtEntity *scenery = nullptr;
    RtEntity *scene = sceneWithScenery(2, &scenery);
    RtData current{};
    current.type = RI_TYPE_GENERICPTR;
    current.u.ptr = scene;   // its scenery becomes the current scenery
    RtEntity *session = keep(RiEntityCreateSession((RtConstGString) "Scenery options", nullptr));
    ASSERT_NE(session, nullptr);
    ASSERT_FALSE(RI_STATUS_FAILED(RiSessionSet(session)));
    ASSERT_EQ(RiEntitySetVariable(nullptr, SED_VAR_CURRENT_SCENE, &current), 0u);
    ASSERT_EQ(RiEntityGetVariable(nullptr, SED_VAR_CURRENT_SCENERY, &current), 0u);
    ASSERT_EQ(current.u.ptr, (void *)scenery);
    setWord(scene, SED_VAR_SCENE_FLAGS, RI_TYPE_BITFIELD, 0);
    auto *w = open<RcWidgetSceneryOptions>();
    auto *page = pageOf<RcSceneryOptions>(w);
    ASSERT_NE(page, nullptr);
    w->SetEntity(scene, 1);
    EXPECT_EQ(page->Scene(), scene);
    EXPECT_EQ(page->Scenery(), scenery);
    for (int id : {50000, 50001, 50002}) EXPECT_TRUE(checked(page, id)) << id;

    struct Case {
        int box;
        RtNat32 bit;
        uintptr_t code;
    };
    RtNat32 expected = 0;
    for (const Case &c : {Case{50002, 0x4, 0x80}, Case{50000, 0x1, 0xA0}}) {
        SCOPED_TRACE(c.box);
        host.all.clear();
        page->GetDlgItem(c.box)->SendMessage(WN_BM_CLICK, 0, 0);
        pump();
        expected |= c.bit;
        EXPECT_EQ(word(scene, SED_VAR_SCENE_FLAGS), expected);
        EXPECT_FALSE(checked(page, c.box));
        ASSERT_EQ(host.all.size(), 2u);
        EXPECT_EQ(host.all[0].id, (uint32_t)RFM_ID_UPDATEPREVIEW);
        EXPECT_EQ(host.all[1].id, (uint32_t)RFM_ID_UPDATEENTITYCHANGED);
        EXPECT_EQ(host.all[1].a, (uintptr_t)scene);
        EXPECT_EQ(host.all[1].b, c.code);
    }

    // Changed elsewhere: the notice of the own write is skipped once.
    setWord(scene, SED_VAR_SCENE_FLAGS, RI_TYPE_BITFIELD, 0);
    EXPECT_EQ(page->OwnChange(), 1);
    page->RFM_EntityChanged(scene, 0x80);
    EXPECT_FALSE(checked(page, 50002));
    EXPECT_EQ(page->OwnChange(), 0);
    page->RFM_EntityChanged(scene, 0x80);
    EXPECT_TRUE(checked(page, 50002));

    // The base-fixed box writes the scenery's bit 12.
    const RtNat32 sceneryFlags = word(scenery, SED_VAR_SCENERY_FLAGS);
    host.all.clear();
    page->GetDlgItem(50003)->SendMessage(WN_BM_CLICK, 0, 0);
    EXPECT_EQ(word(scenery, SED_VAR_SCENERY_FLAGS) & 0x1000u, (sceneryFlags & 0x1000u) ^ 0x1000u);
    ASSERT_EQ(host.of(RFM_ID_UPDATEENTITYCHANGED).size(), 1u);
    EXPECT_EQ(host.of(RFM_ID_UPDATEENTITYCHANGED)[0].a, (uintptr_t)scenery);
}

// Exchange notices are followed only for codes whose low 12 bits lie in
// 0x400-0xBFF, by all five widgets.
TEST_F(SceneryEditor, ExchangeCodesOutsideTheUserRangeAreIgnored) {
    RtEntity *scenery = nullptr, *other = nullptr;
    RtEntity *scene = sceneWithScenery(2, &scenery);
    RtEntity *otherScene = sceneWithScenery(3, &other);
    auto *editor = pageOf<RcSceneryEditor>(open<RcWidgetSceneryEditor>());
    auto *scaling = pageOf<RcSceneryScaling>(open<RcWidgetSceneryScaling>());
    auto *rotation = pageOf<RcSceneryRotation>(open<RcWidgetSceneryRotation>());
    auto *parts = pageOf<RcSceneryParts>(open<RcWidgetSceneryParts>());
    auto *options = pageOf<RcSceneryOptions>(open<RcWidgetSceneryOptions>());
    ASSERT_TRUE(editor && scaling && rotation && parts && options);
    struct Case {
        uint32_t code;
        bool follows;
    };
    for (const Case &c : {Case{0x3FF, false}, Case{0xC00, false}, Case{0x1FFF, false}, Case{0x400, true},
                          Case{0x10BFF, true}}) {
        SCOPED_TRACE(c.code);
        editor->RFM_SetEntity(scenery, 1);
        scaling->RFM_SetEntity(scenery, 1);
        rotation->RFM_SetEntity(scenery, 1);
        parts->RFM_SetEntity(scenery, 1);
        options->RFM_SetEntity(scene, 0);
        editor->RFM_ExchangeEntity(scenery, other, c.code);
        scaling->RFM_ExchangeEntity(scenery, other, c.code);
        rotation->RFM_ExchangeEntity(scenery, other, c.code);
        parts->RFM_ExchangeEntity(scenery, other, c.code);
        options->RFM_ExchangeEntity(scene, otherScene, c.code);
        RtEntity *now = c.follows ? other : scenery;
        EXPECT_EQ(editor->Scenery(), now);
        EXPECT_EQ(scaling->Scenery(), now);
        EXPECT_EQ(rotation->Scenery(), now);
        EXPECT_EQ(parts->Scenery(), now);
        EXPECT_EQ(options->Scene(), c.follows ? otherScene : scene);
    }
    EXPECT_EQ(scaling->Type(), 3u);   // re-read from the new scenery
}

}   // namespace
