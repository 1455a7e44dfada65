// test_shdreditor_edit.cpp - what the shader editor edits: apply, cancel
// and closing over the edit state, the shader combo, a material's texture
// space through the subset combo, and a scene's background.

#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "quarn/risysparam.h"
#include "quarnfw/rfentityhelp.h"
#include "sed_fixture.h"

namespace {

class ShdrEditorEdit : public sedfix::Fixture {
protected:
    // A plain colour shader shown in an editor with apply and cancel, then
    // the user's edit as a row would make and report it.
    RtEntity *showAndEdit(bool alwaysApply) {
        open([&](RcWidgetShaderEditor &w) {
            w.EnableApplyCancel(1);
            w.EnableAlwaysApplyChanges(alwaysApply ? 1 : 0);
        });
        RtEntity *e = plainColour(0.1, 0.2, 0.3);
        EXPECT_EQ(widget->SetEntity(e, 1), 0u);
        EXPECT_EQ(number(e, sedfix::VAR_EDIT), 2u);   // a restore point
        before = shaderCopy(e);
        setColour(e, 0.9, 0.8, 0.7);
        reportWrite(e);
        return e;
    }
    void send(uint32_t id, int flag) { RfSendGenMsgToWindow(editor, id, (RtMessageValue)flag, 0, 0, 0); }

    RtShader *before = nullptr;
};

// Cancel returns to the restore point; apply takes a new one, so a cancel
// after it keeps the new values; with always apply every change is applied
// at once and cancel has nothing to undo.
TEST_F(ShdrEditorEdit, CancelRestoresWhatApplyHasNotTaken) {
    struct Case {
        const char *name;
        bool alwaysApply, applyFirst, restored;
    } const cases[] = {
        {"cancel", false, false, true},
        {"apply, then cancel", false, true, false},
        {"always apply, cancel", true, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RtEntity *e = showAndEdit(c.alwaysApply);
        ASSERT_NE(before, nullptr);
        EXPECT_EQ(editor->ChangesPending(), c.alwaysApply ? 0 : 1);
        if (c.applyFirst) send(RFM_ID_APPLY, 1);
        const size_t mark = host.ups.size();
        send(RFM_ID_CANCEL, 1);
        EXPECT_EQ(differing(e, before) == 0, c.restored);
        EXPECT_EQ(editor->ChangesPending(), 0);
        EXPECT_EQ(number(e, sedfix::VAR_EDIT), 2u);
        // Only a cancel that had something to undo tells the parent.
        EXPECT_EQ(host.of(RFM_ID_UPDATEPREVIEW, mark).size(), c.restored ? 1u : 0u);
        if (c.restored) {
            const auto changed = host.of(RFM_ID_UPDATEENTITYCHANGED, mark);
            ASSERT_FALSE(changed.empty());
            EXPECT_EQ(changed.back().a, (uintptr_t)e);
            EXPECT_EQ(changed.back().b & 0x20u, 0x20u);
        }
        closeEditor();
    }
}

// Closing with changes pending asks once; Yes keeps the changes, No
// returns to the restore point, and the restore point is dropped either
// way. Messages arriving while the question is open (another entity, a
// cancel) change nothing and ask nothing more.
TEST_F(ShdrEditorEdit, ClosingAsksOnceAndTheAnswerDecides) {
    struct Case {
        const char *name;
        int answer;
        bool reentrant, kept;
    } const cases[] = {
        {"yes", WN_IDYES, false, true},
        {"no", WN_IDNO, false, false},
        {"yes with messages during the question", WN_IDYES, true, true},
    };
    struct During {
        RcShaderEditor *editor;
        RtEntity *other;
        int answer;
        bool reentrant;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RtEntity *e = showAndEdit(false);
        During during{editor, plainColour(0, 0, 1), c.answer, c.reentrant};
        WnTestSetDialogScript(
            [](const WnDialogScriptInfo *info, void *context) -> int {
                auto *d = static_cast<During *>(context);
                if (info->call == 0 && d->reentrant) {
                    RfSendEntityMsgToWindow(d->editor, RFM_ID_SETENTITY, nullptr, d->other, 1, 0, 0);
                    RfSendGenMsgToWindow(d->editor, RFM_ID_CANCEL, 1, 0, 0, 0);
                    RfSendGenMsgToWindow(d->editor, RFM_ID_ENTITYCHANGED, 0, 0x80, 0, 0);
                }
                return d->answer;
            },
            &during);
        const int boxes = WnTestMessageBoxCount();
        closeEditor();
        WnTestSetDialogScript(nullptr, nullptr);
        ASSERT_EQ(WnTestMessageBoxCount(), boxes + 1);
        WnMessageBoxRecord box{};
        ASSERT_TRUE(WnTestMessageBox(boxes, &box));
        EXPECT_EQ(box.style & (WN_MB_YESNO | WN_MB_ICONQUESTION), (uint32_t)(WN_MB_YESNO | WN_MB_ICONQUESTION));
        EXPECT_EQ(differing(e, before) != 0, c.kept);
        EXPECT_EQ(number(e, sedfix::VAR_EDIT), 0u);
    }
}

// Closing with nothing pending asks nothing.
TEST_F(ShdrEditorEdit, ClosingWithoutChangesAsksNothing) {
    open();
    RtEntity *e = plainColour(0.5, 0.5, 0.5);
    ASSERT_EQ(widget->SetEntity(e, 1), 0u);
    const int boxes = WnTestMessageBoxCount();
    closeEditor();
    EXPECT_EQ(WnTestMessageBoxCount(), boxes);
    EXPECT_EQ(number(e, sedfix::VAR_EDIT), 0u);
}

// Choosing a shader in the combo gives the entity a new shader of that
// table index and tells the parent.
TEST_F(ShdrEditorEdit, ComboChoiceReplacesTheShader) {
    open();
    widget->SetShaderEditorType(sedfix::COLOUR);
    RtEntity *e = plainColour(0.5, 0.5, 0.5);
    ASSERT_EQ(widget->SetEntity(e, 1), 0u);
    ASSERT_GE(editor->ComboCount(), 2);
    const int shown = editor->GetCombo()->GetCurSel();
    ASSERT_GE(shown, 0);
    EXPECT_EQ(editor->ComboIndex(shown), (int)number(e, sedfix::VAR_INDEX));
    const int other = shown == 0 ? 1 : 0;
    const size_t mark = host.ups.size();
    choose(other);
    EXPECT_EQ((int)number(e, sedfix::VAR_INDEX), editor->ComboIndex(other));
    EXPECT_EQ(editor->GetCombo()->GetCurSel(), other);
    EXPECT_EQ(host.of(RFM_ID_UPDATEPREVIEW, mark).size(), 1u);
    bool told = false;
    for (const sedfix::Up &u : host.of(RFM_ID_UPDATEENTITYCHANGED, mark)) told = told || (u.b & 0x20u);
    EXPECT_TRUE(told);
}

// With the texture-space subset, the first entry takes a material's texture
// space off (the editor keeps it); another entry gives the material a new
// texture space made from that shader.
TEST_F(ShdrEditorEdit, SubsetComboDetachesAndAttachesAMaterialsTextureSpace) {
    open([](RcWidgetShaderEditor &w) {
        w.SetShaderEditorType(sedfix::TEXTURE_SPACE);
        w.ShowTextureSpaceSubset(1);
    });
    RtEntity *material = keep(RiEntityCreateMaterial("m", nullptr));
    RtEntity *space = RfCreateLayoutTextureSpace();
    ASSERT_NE(space, nullptr);
    ASSERT_FALSE(RI_STATUS_FAILED(RiEntitySetEntity(material, space, nullptr, 0x30000)));
    ASSERT_EQ(widget->SetEntity(material, 1), 0u);
    ASSERT_GE(editor->ComboCount(), 3);
    EXPECT_EQ(editor->ComboIndex(0), 0);
    EXPECT_NE(editor->GetCombo()->GetCurSel(), 0);

    choose(0);
    EXPECT_EQ(RfEntityGetChildOfType(material, 13), nullptr);
    EXPECT_EQ(editor->GetExtraTextureSpace(), space);
    EXPECT_TRUE(editor->OwnsExtraTextureSpace());
    EXPECT_TRUE(editor->NoTextureSpaceChosen());

    choose(2);
    RtEntity *attached = RfEntityGetChildOfType(material, 13);
    ASSERT_NE(attached, nullptr);
    EXPECT_NE(attached, space);
    EXPECT_EQ((int)number(attached, sedfix::VAR_TS_INDEX), editor->ComboIndex(2));
    EXPECT_FALSE(editor->NoTextureSpaceChosen());
}

// In material mode showing a material opens editing of every component;
// closing drops every restore point again, also when nothing was changed.
TEST_F(ShdrEditorEdit, MaterialModeOpensAndClosesEditingOfEveryComponent) {
    open([](RcWidgetShaderEditor &w) { w.ShowAllMaterialShaders(1); });
    RtEntity *material = keep(RiEntityCreateMaterial("m", nullptr));
    ASSERT_EQ(widget->SetEntity(material, 1), 0u);
    std::vector<RtEntity *> components;
    for (RtEntity *c : {editor->m_pColour, editor->m_pReflectance, editor->m_pTransparency, editor->m_pDisplacement})
        if (c) components.push_back(c);
    ASSERT_FALSE(components.empty());
    for (RtEntity *c : components) EXPECT_EQ(number(c, sedfix::VAR_EDIT), 2u);
    EXPECT_EQ(sedfix::Fixture::lastEntityTold(), (uintptr_t)material);
    const int boxes = WnTestMessageBoxCount();
    closeEditor();
    EXPECT_EQ(WnTestMessageBoxCount(), boxes);
    for (RtEntity *c : components) EXPECT_EQ(number(c, sedfix::VAR_EDIT), 0u);
}

// Notifications about the watched entity: a change made elsewhere shows
// as pending changes; a removal applies what is pending and ends the watch;
// a deletion ends the watch at once (nothing more is written to it).
TEST_F(ShdrEditorEdit, NotificationsAboutTheWatchedEntity) {
    struct Case {
        const char *name;
        uint32_t message;
        bool watched, pending;
        RtNat32 editState;
    } const cases[] = {
        {"changed elsewhere", RFM_ID_ENTITYCHANGED, true, true, 6},
        {"removed", RFM_ID_REMOVEENTITY, false, false, 2},
        {"deleted", RFM_ID_DELETEENTITY, false, false, 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        open();
        RtEntity *e = plainColour(0.2, 0.2, 0.2);
        ASSERT_EQ(widget->SetEntity(e, 1), 0u);
        EXPECT_EQ(editor->ChangesPending(), 0);
        setColour(e, 0.7, 0.1, 0.1);   // written by someone else
        switch (c.message) {
        case RFM_ID_ENTITYCHANGED: RfSendGenMsgToWindow(editor, c.message, (RtMessageValue)e, 0x20, 0, 0); break;
        case RFM_ID_REMOVEENTITY: RfSendGenMsgToWindow(editor, c.message, 0, (RtMessageValue)e, 0, 0); break;
        default: RfSendGenMsgToWindow(editor, c.message, (RtMessageValue)e, (RtMessageValue) "Plain", 0, 0); break;
        }
        EXPECT_EQ(editor->m_pEntity == e, c.watched);
        EXPECT_EQ(editor->ChangesPending(), c.pending ? 1 : 0);
        EXPECT_EQ(number(e, sedfix::VAR_EDIT), c.editState);
        if (!c.watched) EXPECT_EQ(sedfix::Fixture::lastEntityTold(), 0u);
        const int boxes = WnTestMessageBoxCount();
        closeEditor();
        // Only the still watched entity is asked about.
        EXPECT_EQ(WnTestMessageBoxCount(), boxes + (c.watched ? 1 : 0));
    }
}

// The current light studio is exchanged while the editor shows an entity:
// the editor looks the entity up by name under the old studio, and the
// name it read is its own to free (the leak checker watches it).
TEST_F(ShdrEditorEdit, StudioExchangeLooksTheEntityUpWithoutLeaking) {
    open();
    RtEntity *studio = keep(RiEntityCreateDirectory((RtConstGString) "Old studio", RI_ENTITY_MASK_ALL));
    RtEntity *other = keep(RiEntityCreateDirectory((RtConstGString) "New studio", RI_ENTITY_MASK_ALL));
    RtEntity *e = RiEntityCreateShader((RtConstGString) "Plain", RiShaderCreate(sedfix::COLOUR, "plain"));
    ASSERT_NE(e, nullptr);
    ASSERT_FALSE(RI_STATUS_FAILED(RiEntitySetEntity(studio, e, nullptr, 0x30000u)));
    ASSERT_EQ(widget->SetEntity(e, 1), 0u);
    ASSERT_EQ(editor->m_pEntity, e);
    EXPECT_EQ(RfSendGenMsgToWindow(editor, RFM_ID_EXCHANGEENTITY, (RtMessageValue)studio, (RtMessageValue)other,
                                   0xC08806u, 0),
              0u);
    closeEditor();
}

// Without the subset option the first entry is an ordinary texture-space
// shader: choosing it gives the material a texture space of that shader.
TEST_F(ShdrEditorEdit, WithoutSubsetTheFirstEntryIsAnOrdinaryShader) {
    open([](RcWidgetShaderEditor &w) { w.SetShaderEditorType(sedfix::TEXTURE_SPACE); });
    RtEntity *material = keep(RiEntityCreateMaterial("m", nullptr));
    RtEntity *space = RfCreateLayoutTextureSpace();
    ASSERT_NE(space, nullptr);
    ASSERT_FALSE(RI_STATUS_FAILED(RiEntitySetEntity(material, space, nullptr, 0x30000)));
    ASSERT_EQ(widget->SetEntity(material, 1), 0u);
    ASSERT_NE(editor->ComboIndex(0), 0);
    ASSERT_NE(editor->GetCombo()->GetCurSel(), 0);
    choose(0);
    RtEntity *attached = RfEntityGetChildOfType(material, 13);
    ASSERT_NE(attached, nullptr);
    EXPECT_EQ((int)number(attached, sedfix::VAR_TS_INDEX), editor->ComboIndex(0));
    EXPECT_FALSE(editor->NoTextureSpaceChosen());
}

// A scene under the background class positions the combo on table index
// 87, or on no entry when the shader table has no such entry (as the kit's
// has not), and shows no arguments.
TEST_F(ShdrEditorEdit, SceneUnderBackgroundClassSelectsIndex87AndShowsNoRows) {
    open();
    widget->SetShaderEditorType(sedfix::BACKGROUND);
    RtEntity *scene = keep(RiEntityCreateScene("s"));
    ASSERT_EQ(widget->SetEntity(scene, 1), 0u);
    ASSERT_GT(editor->ComboCount(), 0);
    int position87 = -1;
    for (int i = editor->ComboCount() - 1; i >= 0; --i)
        if (editor->ComboIndex(i) == 87) position87 = i;
    EXPECT_EQ(editor->GetCombo()->GetCurSel(), position87);
    EXPECT_TRUE(WnIsWindowEnabled(editor->GetCombo()->m_hWnd));
    EXPECT_EQ(sedfix::Fixture::lastEntityTold(), 0u);
    EXPECT_EQ(editor->ChangesPending(), 0);
}

// A shader whose table index the combo does not list (a prototype of the
// class outside the shader table): the combo shows no entry rather than a
// shader that is not the edited one, and the arguments are still shown.
TEST_F(ShdrEditorEdit, AnUnlistedIndexLeavesTheComboWithoutSelectionAndShowsTheArguments) {
    static RtShaderVersionHeader header{RI_SHADER_TAG, sedfix::COLOUR, "shdreditor private", 0x07040300u};
    RtHistory *history = RiHistoryCreate();
    ASSERT_NE(history, nullptr);
    RiHistoryAddElement(history, reinterpret_cast<RtParameter *>(&header));
    ASSERT_EQ(RiShaderPrototypeCommit(RiShaderPrototypeCreate(sedfix::COLOUR, history, nullptr, nullptr, nullptr)), 0u);
    RtShader *shader = RiShaderCreate(sedfix::COLOUR, "shdreditor private");
    ASSERT_NE(shader, nullptr);
    RtEntity *e = keep(RiEntityCreateShader((RtConstGString) "private", shader));
    open();
    widget->SetShaderEditorType(sedfix::COLOUR);
    // First a listed shader, so that a selection is in place.
    ASSERT_EQ(widget->SetEntity(plainColour(1, 1, 1), 1), 0u);
    ASSERT_GE(editor->GetCombo()->GetCurSel(), 0);
    ASSERT_EQ(widget->SetEntity(e, 1), 0u);
    const int index = (int)number(e, sedfix::VAR_INDEX);
    for (int i = 0; i < editor->ComboCount(); ++i) ASSERT_NE(editor->ComboIndex(i), index);
    EXPECT_EQ(editor->GetCombo()->GetCurSel(), -1);
    EXPECT_EQ(sedfix::Fixture::lastEntityTold(), (uintptr_t)e);
    // Any entry is then a choice.
    choose(0);
    EXPECT_EQ((int)number(e, sedfix::VAR_INDEX), editor->ComboIndex(0));
}

// The texture-space editor: the session's texture spaces in a list above a
// shader editor fixed to the texture-space class.
TEST_F(ShdrEditorEdit, TextureSpaceEditorListsTheRepositoryAboveATextureSpaceEditor) {
    RcWidgetTextureSpaceEditor outer;
    ASSERT_EQ(outer.Create(&host, "spaces", 0x261), 0u);
    auto *tse = dynamic_cast<RcTexSpEditor *>(outer.GetWindow());
    ASSERT_NE(tse, nullptr);
    ASSERT_NE(tse->GetList(), nullptr);
    ASSERT_NE(tse->GetShaderEditor(), nullptr);
    char name[64] = "";
    WnGetWindowText(tse->GetList()->GetWindow()->m_hWnd, name, sizeof name);
    EXPECT_STREQ(name, "Current file Texture Spaces");
    RtEntity *repository = nullptr;
    RtData v{};
    if (RtEntity *session = RiSessionGet())
        if (!RI_STATUS_FAILED(RiEntityGetVariable(session, 0xC0840Du, &v))) repository = (RtEntity *)v.u.ptr;
    EXPECT_EQ(tse->GetRepository(), repository);
    auto *se = dynamic_cast<RcShaderEditor *>(tse->GetShaderEditor()->GetWindow());
    ASSERT_NE(se, nullptr);
    EXPECT_EQ(se->m_classFilter, sedfix::TEXTURE_SPACE);
    EXPECT_EQ(tse->GetShaderEditor()->SetEntity(plainColour(1, 0, 0), 1), 0x40000002u);
    RtEntity *space = keep(RfCreateLayoutTextureSpace());
    EXPECT_EQ(tse->GetShaderEditor()->SetEntity(space, 1), 0u);
    EXPECT_EQ(se->m_pShader, space);
}

// The editor's window going while the question about another entity is
// open: the answer still decides, editing is closed without a second
// question, and nothing touches the editor afterwards.
TEST_F(ShdrEditorEdit, WindowGoingDuringTheQuestionKeepsTheAnswer) {
    struct Case {
        const char *name;
        int answer;
        bool kept;
    } const cases[] = {{"yes", WN_IDYES, true}, {"no", WN_IDNO, false}};
    struct Going {
        RcShaderEditor *editor;
        int answer;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RtEntity *e = showAndEdit(false);
        RtEntity *other = plainColour(0, 0, 1);
        Going going{editor, c.answer};
        WnTestSetDialogScript(
            [](const WnDialogScriptInfo *info, void *context) -> int {
                auto *g = static_cast<Going *>(context);
                if (info->call == 0) g->editor->DestroyWindow();
                return g->answer;
            },
            &going);
        const int boxes = WnTestMessageBoxCount();
        EXPECT_EQ(RfSendEntityMsgToWindow(editor, RFM_ID_SETENTITY, nullptr, other, 1, 0, 0), 0x20000000u);
        WnTestSetDialogScript(nullptr, nullptr);
        editor = nullptr;
        EXPECT_EQ(WnTestMessageBoxCount(), boxes + 1);
        EXPECT_EQ(differing(e, before) != 0, c.kept);
        EXPECT_EQ(number(e, sedfix::VAR_EDIT), 0u);
        EXPECT_EQ(number(other, sedfix::VAR_EDIT), 0u);
        closeEditor();
    }
}

}   // namespace
