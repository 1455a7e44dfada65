// rcshdreditbind.cpp - what the shader editor edits: the entities it takes,
// how it shows them, the shader combo, the texture space of a material,
// apply and cancel over the edit state of shader-based entities, closing,
// and its reactions to entity notifications.

#include <cstring>
#include <string>

#include "quarn/ribase.h"
#include "quarn/rishaddb.h"
#include "quarnfw/rcshdreditor.h"
#include "quarnfw/rcshdrsub.h"
#include "quarnfw/rcshdrthumb.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfentityhelp.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rfwindows.h"
#include "quarnfw/rfwinhelp.h"

namespace {

// Status values these methods return. SEB_NOTHING_DONE means a call changed nothing, for instance
// because the apply question is open; SEB_REFUSED means the entity is unreadable or does not fit
// the class filter; SEB_NOT_CREATED comes from Refresh before creation has succeeded.
constexpr RtStatus SEB_REFUSED = 0x40000002;
constexpr RtStatus SEB_NOTHING_DONE = 0x20000000;
constexpr RtStatus SEB_NOT_CREATED = 0x40000082;
constexpr RtNat32 SEB_TYPE_MATERIAL = 3, SEB_TYPE_SCENE = 8, SEB_TYPE_TEXTURE_SPACE = 13;
// The classes are consecutive, and Refresh picks the argument editor by testing ranges of them, so
// their order matters: 0x50001 to 0x50004 are the material's components and 0x50005 to 0x50008 the
// rest. SEB_ALL lies outside both ranges.
constexpr RtShaderClass SEB_COLOUR = 0x50001u, SEB_REFLECTANCE = 0x50002u, SEB_TRANSPARENCY = 0x50003u,
                        SEB_DISPLACEMENT = 0x50004u, SEB_TEXTURE_SPACE = 0x50005u, SEB_FOREGROUND = 0x50006u,
                        SEB_BACKGROUND = 0x50007u, SEB_PREVIEW_CLASS = 0x50008u, SEB_ALL = 0x5000Bu;
constexpr RtNat32 SEB_VAR_RESOLVED = 4, SEB_VAR_CLASS = 0x47u, SEB_VAR_INDEX = 0x8045u, SEB_VAR_EDIT = 0x8046u,
                  SEB_VAR_INDEX_CHECK = 0x18045u, SEB_VAR_TS_SHADER = 0xD00000u, SEB_VAR_TS_INDEX = 0xD08001u,
                  SEB_VAR_TS_EDIT = 0xD08002u;
// The edit state is driven by one variable. SEB_EDIT_CHANGED is the bit read back to learn whether
// edits are pending; the other three are written as commands, to take the present values, to go
// back to the taken ones, or to end editing. A state of 0 means that nothing has been taken yet.
constexpr RtNat32 SEB_EDIT_CHANGED = 4, SEB_EDIT_TAKE = 0x100, SEB_EDIT_RESTORE = 0x200, SEB_EDIT_DROP = 0x400;
constexpr uint32_t SEB_QUERY_FLAGS = 0x170023u, SEB_NOT_REPLACEABLE = 0x40;
constexpr RtNat32 SEB_INDEX_BACKGROUND = 87, SEB_INDEX_FOREGROUND = 80;
constexpr uint32_t SEB_FLAG_OWN = 0x20, SEB_SCENE_FLAGS = 0x28;
constexpr unsigned SEB_MB_TOPMOST = 0x40000;
constexpr uint64_t SEB_SHOW_ARGS = (uint64_t)RC_SHDR_OPT_SHOW_ARGS << 32;

bool sebIsType(RtEntity *entity, RtNat32 type) { return entity && RiEntityIsType(entity, type) != 0; }

// Fails on a null entity or an unreadable variable and then leaves *out as it was, so callers
// either test the result or preset the number.
bool sebReadNumber(RtEntity *entity, RtNat32 id, RtNat32 *out) {
    RtData value{};
    if (!entity || RI_STATUS_FAILED(RiEntityGetVariable(entity, id, &value))) return false;
    *out = value.u.n32;
    return true;
}

// What the entity resolves to (itself when it is no reference).
RtEntity *sebResolved(RtEntity *entity) {
    RtData value{};
    // Every failure falls back to the entity itself, null included, so callers can compare two
    // results without checking for errors first.
    if (!entity || RI_STATUS_FAILED(RiEntityGetVariable(entity, SEB_VAR_RESOLVED, &value)) || !value.u.ptr)
        return entity;
    return static_cast<RtEntity *>(value.u.ptr);
}

// An entity counts as shader-based when this variable can be read at all; its value is not looked
// at.
bool sebShaderBased(RtEntity *entity) {
    RtData value{};
    return entity && !RI_STATUS_FAILED(RiEntityGetVariable(entity, SEB_VAR_INDEX_CHECK, &value));
}

// A texture space keeps its shader index and edit state under variable ids of its own. Going
// through this function and sebEditVariable lets the rest of the code treat a texture space like
// any other shader entity.
RtNat32 sebIndexVariable(RtEntity *entity) {
    return sebIsType(entity, SEB_TYPE_TEXTURE_SPACE) ? SEB_VAR_TS_INDEX : SEB_VAR_INDEX;
}

RtNat32 sebEditVariable(RtEntity *entity) {
    return sebIsType(entity, SEB_TYPE_TEXTURE_SPACE) ? SEB_VAR_TS_EDIT : SEB_VAR_EDIT;
}

// The type must be set together with the number: indices are written as RI_TYPE_NAT32 and edit
// states as RI_TYPE_BITFIELD.
bool sebWriteNumber(RtEntity *entity, RtNat32 id, RtType type, RtNat32 number) {
    RtData value{};
    value.type = type;
    value.u.n32 = number;
    return entity && !RI_STATUS_FAILED(RiEntitySetVariable(entity, id, &value));
}

std::string sebMessage(int id) {
    WcString text;
    RfGetNotifyResourceString(id, text);
    return std::string((const char *)text);
}

// The name text of the question for a class; 0 for a class outside the
// table.
int sebClassNameText(RtNat32 shaderClass) {
    switch (shaderClass) {
    case SEB_COLOUR: return 8502;
    case SEB_REFLECTANCE: return 8504;
    case SEB_TRANSPARENCY: return 8505;
    case SEB_DISPLACEMENT: return 8506;
    case SEB_TEXTURE_SPACE: return 8148;
    case SEB_FOREGROUND: return 8520;
    case SEB_BACKGROUND: return 8521;
    case SEB_PREVIEW_CLASS: return 8147;
    default: return 0;
    }
}

// The question's text: the format's first %s replaced by the name (the
// format is never handed to a printf, whatever it holds).
std::string sebFormatOnce(const std::string &format, const std::string &name) {
    // With "Apply %s?" and the name "colour", at is 6, so the result is "Apply " + "colour" + "?".
    // Later %s marks stay as they are, and a format without one comes back unchanged.
    const size_t at = format.find("%s");
    if (at == std::string::npos) return format;
    return format.substr(0, at) + name + format.substr(at + 2);
}

}   // namespace

// ---------------------------------------------------------------- helpers

int RcShaderEditor::editStateOf(RtEntity *entity, int *state) const {
    // Returns whether the state could be read, not the state itself, so an entity without an edit
    // state (0 returned) stays distinct from one whose state is 0. *state is written only on
    // success.
    RtNat32 value = 0;
    if (!sebReadNumber(entity, sebEditVariable(entity), &value)) return 0;
    if (state) *state = (int)value;
    return 1;
}

void RcShaderEditor::writeEditState(RtEntity *entity, RtNat32 bits) {
    if (entity) sebWriteNumber(entity, sebEditVariable(entity), RI_TYPE_BITFIELD, bits);
}

// With changedOnly set, components without pending edits are left alone, as apply and cancel want
// it. finishClose passes 0 because editing has to end for every component.
void RcShaderEditor::writeComponentsEditState(RtNat32 bits, int changedOnly) {
    for (RtEntity *c : {m_pColour, m_pReflectance, m_pDisplacement, m_pTransparency, m_pTextureSpace})
        if (c && (!changedOnly || HasChanges(c))) writeEditState(c, bits);
}

// Without a window or a parent the message is dropped silently. This lets closing code call it at
// any stage of the window's destruction.
void RcShaderEditor::sendParentChanged(RtEntity *entity, uint32_t flags) {
    if (m_hWnd && WnGetParent(m_hWnd))
        RfSendGenMsgToParent(this, RFM_ID_UPDATEENTITYCHANGED, (RtMessageValue)entity, flags, 0, 0);
}

void RcShaderEditor::sendSelfChanged(RtEntity *entity, uint32_t flags) {
    if (m_hWnd) RfSendGenMsgToWindow(this, RFM_ID_UPDATEENTITYCHANGED, (RtMessageValue)entity, flags, 0, 0);
}

void RcShaderEditor::sendParentPreview() {
    if (m_hWnd && WnGetParent(m_hWnd)) RfSendGenMsgToParent(this, RFM_ID_UPDATEPREVIEW, 0, 0, 0, 0);
}

void RcShaderEditor::showInArgEditor(RtEntity *entity) {
    if (m_argEditor && m_argEditor->GetWindow()) m_argEditor->SetEntity(entity, 1);
}

// Sets the same entity again through the base class, so that the derived handles are worked out
// afresh for the present mode. The two flags are opposites: components per class in material mode,
// one shader of the filter otherwise. It neither asks to apply nor redraws, so callers follow it
// with Refresh where the display has to change.
void RcShaderEditor::rederive() {
    m_perClass = m_materialMode ? 1 : 0;
    m_deriveFiltered = m_materialMode ? 0 : 1;
    RcEntityManager::SetEntity(m_pEntity);
}

void RcShaderEditor::dropExtraTextureSpace() {
    // Lets go of the texture space the editor holds beside the edited entity. It is destroyed only
    // if m_ownsExtra says it is the editor's; a material's own child is merely forgotten. The flag
    // ends at 1, the state in which a newly created texture space can be stored.
    RtEntity *extra = m_pDefaultTextureSpace;
    m_pDefaultTextureSpace = nullptr;
    if (extra && m_ownsExtra) {
        // Nothing derived may keep the handle of what goes.
        if (m_pShader == extra) m_pShader = nullptr;
        if (m_pTextureSpace == extra) m_pTextureSpace = nullptr;
        RiEntityDestroy(extra);
    }
    m_ownsExtra = 1;
}

// On success the new entity holds the shader and the caller owns the entity. If the entity cannot
// be made, the shader has no holder and is destroyed here.
RtEntity *RcShaderEditor::CreateTextureSpaceByIndex(RtNat32 index) {
    RtShader *shader = RiShaderCreateByIndex(SEB_TEXTURE_SPACE, index);
    if (!shader) return nullptr;
    RtEntity *space = RiEntityCreateTextureSpace("texture space", shader);
    if (!space) RiShaderDestroy(shader);
    return space;
}

// Maps a shader index to its row in the combo, or -1 if it is not listed. SetCurSel(-1) clears a
// combo's selection, so the result can go straight to selectPosition.
int RcShaderEditor::comboPositionOf(int index) const {
    for (int i = 0; i < m_comboCount; ++i)
        if ((int)m_comboIndices[i] == index) return i;
    return -1;
}

void RcShaderEditor::selectPosition(int position) {
    m_selection = position;
    if (m_combo && m_combo->m_hWnd) m_combo->SetCurSel(position);
}

// ---------------------------------------------------------------- showing

void RcShaderEditor::FillShaderCombo(RtNat32 shaderClass, RtNat32 interfaceClass) {
    // Rows of the combo and entries of m_comboIndices must stay in step, since chooseShader and
    // comboPositionOf translate between them. Both are therefore emptied and refilled together,
    // and an early return leaves both empty.
    if (!m_created || !m_combo || !m_combo->m_hWnd) return;
    m_combo->ResetContent();
    if (m_comboIndices) RiDeallocate(m_comboIndices);
    m_comboIndices = nullptr;
    m_comboCount = 0;
    RtNat32 flags = 0, count = 0;
    RtNat16 *indices = nullptr;
    if (RiShaderClassGetIndices(shaderClass, interfaceClass, &flags, &count, &indices) & 0x2) return;
    if (!indices) count = 0;
    // A texture space combo in subset mode gets one extra row at the top, with index 0, for no
    // texture space. With 3 shaders listed, total is 4 and the shaders take positions 1 to 3.
    const int subset = m_texSpSubset && shaderClass == SEB_TEXTURE_SPACE ? 1 : 0;
    const RtNat32 total = count + (RtNat32)subset;
    if (total == 0) return;
    m_comboIndices = static_cast<RtNat16 *>(RiAllocate(total * sizeof(RtNat16)));
    if (!m_comboIndices) return;
    if (subset) {
        m_comboIndices[m_comboCount++] = 0;
        m_combo->AddString(sebMessage(8640).c_str());
    }
    for (RtNat32 i = 0; i < count; ++i) {
        const char *text = (const char *)RiShaderIndexGetString(indices[i]);
        m_comboIndices[m_comboCount++] = indices[i];
        m_combo->AddString(text ? text : "");
    }
    // Without the extra row, or when no texture space is wanted, the first row is preselected.
    // Otherwise the former position is kept until Refresh selects by the entity's real index.
    if (!subset || m_noTextureSpace) m_selection = 0;
    m_combo->SetCurSel(m_selection);
}

RtStatus RcShaderEditor::Refresh() {
    RcResourceGuard guard;
    // A Refresh that arrives while UseArgumentEditor is swapping would work on a half-changed
    // m_argEditor, so it returns at once. The retired editor is removed only after this test.
    if (m_replacing) return 0;
    destroyRetired();
    if (!m_created) return SEB_NOT_CREATED;
    // Nothing is shown anew while the apply question is open or after
    // editing was closed.
    if (m_asking || m_closing) return 0;

    // Without a readable entity the display is emptied rather than left alone, so no arguments of
    // a former entity stay editable.
    if (!m_pEntity || !RfEntityHaveReadAccess(m_pEntity)) {
        showInArgEditor(nullptr);
        enableChoice(0);
        setChangesPending(0);
        return 0;
    }
    const int writable = RfEntityHaveWriteAccess(m_pEntity) ? 1 : 0;
    // The class found on the entity wins over the filter. With a filter of SEB_ALL and nothing
    // derived, the class stays 0x5000B, kind stays 0 below and the present argument editor is
    // kept.
    const RtNat32 shaderClass = m_derivedClass ? m_derivedClass : m_classFilter;
    const RtNat32 interfaceClass = m_interfaceClass ? m_interfaceClass : m_interfaceClassBase;
    if (!m_materialMode) FillShaderCombo(shaderClass, interfaceClass);
    uint16_t kind = 0;
    if (m_materialMode) {
        if (shaderClass >= SEB_COLOUR && shaderClass <= SEB_DISPLACEMENT) kind = RC_KIND_MATERIAL_ARG_EDITOR;
        else if (shaderClass >= SEB_TEXTURE_SPACE && shaderClass <= SEB_PREVIEW_CLASS) kind = RC_KIND_SHADER_ARG_EDITOR;
    } else if (shaderClass >= SEB_COLOUR && shaderClass <= SEB_PREVIEW_CLASS) {
        kind = RC_KIND_SHADER_ARG_EDITOR;
    }
    if (kind) UseArgumentEditor(kind);
    argEditorControl(RC_SHDR_CTL_WRITABLE, (uintptr_t)writable);

    if (m_materialMode) {
        enableChoice(0);
        RtEntity *components[] = {m_pColour, m_pReflectance, m_pDisplacement, m_pTransparency, m_pTextureSpace};
        bool any = false;
        for (RtEntity *c : components) any = any || c;
        if (!any) {
            // A material without components shows nothing when it is writable; a read-only one is
            // still handed to the argument editor whole.
            showInArgEditor(writable ? nullptr : m_pEntity);
            return 0;
        }
        // Only components still at state 0 have their values taken. Taking them again on each
        // Refresh would make pending edits the new base, and cancel could no longer undo them.
        if (writable)
            for (RtEntity *c : components) {
                RtNat32 index = 0;
                int state = 0;
                if (c && sebReadNumber(c, sebIndexVariable(c), &index) && editStateOf(c, &state) && state == 0)
                    writeEditState(c, SEB_EDIT_TAKE);
            }
        setChangesPending(HasChanges(nullptr));
        showInArgEditor(m_pEntity);
        return 0;
    }

    RtEntity *derived = m_pShader;
    RtNat32 index = 0;
    int state = 0;
    if (writable && derived && sebReadNumber(derived, sebIndexVariable(derived), &index) &&
        editStateOf(derived, &state)) {
        // True when the row for no texture space exists and has been chosen. The texture space is
        // still derived then, but row 0 is selected and the argument editor stays empty.
        const bool nothingShown = m_texSpSubset && m_noTextureSpace && comboPositionOf(0) == 0;
        // The state is read again after the take, because the pending flag below has to reflect
        // the entity as it is now.
        if (state == 0) {
            writeEditState(derived, SEB_EDIT_TAKE);
            editStateOf(derived, &state);
        }
        setChangesPending((state & SEB_EDIT_CHANGED) ? 1 : 0);
        // An index the combo does not list leaves the combo without a
        // selection; the arguments are still shown.
        selectPosition(nothingShown ? 0 : comboPositionOf((int)(index & 0xFFFFu)));
        // The entity's own shader can forbid being exchanged. That disables the combo and the
        // label, while the arguments remain editable.
        RtData flags{};
        const bool fixed = !RI_STATUS_FAILED(RcShdrQueryArgumentInfo(derived, 0, SEB_QUERY_FLAGS, &flags)) &&
                           (flags.u.n32 & SEB_NOT_REPLACEABLE);
        enableChoice(fixed ? 0 : 1);
        showInArgEditor(nothingShown ? nullptr : derived);
        return 0;
    }

    // A scene without a background or foreground shader still offers a choice: a default row is
    // selected and the combo stays enabled, and chooseShader creates the entity once another row
    // is picked.
    if (sebIsType(m_pEntity, SEB_TYPE_SCENE) && (m_classFilter == SEB_BACKGROUND || m_classFilter == SEB_FOREGROUND)) {
        selectPosition(comboPositionOf(m_classFilter == SEB_BACKGROUND ? SEB_INDEX_BACKGROUND : SEB_INDEX_FOREGROUND));
        enableChoice(1);
        setChangesPending(0);
        showInArgEditor(nullptr);
        return 0;
    }

    enableChoice(0);
    setChangesPending(0);
    if (writable) {
        showInArgEditor(nullptr);
    } else if (derived) {
        if (sebReadNumber(derived, sebIndexVariable(derived), &index)) selectPosition(comboPositionOf((int)(index & 0xFFFFu)));
        showInArgEditor(derived);
    } else {
        // A read-only entity without a shader of the class is shown
        // through a private copy, so that no edit reaches it.
        if (!m_copyMonitor) {
            m_copyMonitor = new RcEntityManager;
            if (!m_copyMonitor) {
                showInArgEditor(nullptr);
                return 0;
            }
        }
        m_copyMonitor->m_classFilter = m_classFilter;
        // The monitor lets go of the old copy before it is destroyed, so it does not keep a dead
        // handle. The new copy lives until the next pass through here or until the destructor
        // destroys it.
        RtEntity *previous = m_copyMonitor->m_pEntity;
        m_copyMonitor->SetEntity(nullptr);
        if (previous) RiEntityDestroy(previous);
        RtEntity *copy = RiEntityCopy(m_pEntity, nullptr);
        m_copyMonitor->SetEntity(copy);
        RtEntity *shown = m_copyMonitor->m_pShader;
        if (shown && sebReadNumber(shown, sebIndexVariable(shown), &index))
            selectPosition(comboPositionOf((int)(index & 0xFFFFu)));
        showInArgEditor(shown);
    }
    return 0;
}

// ---------------------------------------------------------------- entities

RtStatus RcShaderEditor::RFM_SetEntity(RtEntity *entity, int) {
    RcResourceGuard guard;
    // While the question is open, AskToApply is still on the call stack and works on the present
    // entity; replacing it now would apply the answer to the wrong one.
    if (m_asking || m_closing) return SEB_NOTHING_DONE;
    if (entity && !RfEntityHaveReadAccess(entity)) return SEB_REFUSED;
    const bool material = sebIsType(entity, SEB_TYPE_MATERIAL), scene = sebIsType(entity, SEB_TYPE_SCENE),
               space = sebIsType(entity, SEB_TYPE_TEXTURE_SPACE);
    if (entity && (material || scene || space || sebShaderBased(entity)) && !IsEntity(entity)) {
        const RtShaderClass filter = m_classFilter;
        bool materialTextureSpace = false;
        if (material) {
            // In texture space mode a material is taken for the sake of its texture space, which
            // UseMaterialTextureSpace sets up after the entity is set. Other filters accept a
            // material only for its four components or for SEB_ALL.
            if (filter == SEB_TEXTURE_SPACE) materialTextureSpace = !m_materialMode;
            else if (!((filter >= SEB_COLOUR && filter <= SEB_DISPLACEMENT) || filter == SEB_ALL)) return SEB_REFUSED;
        } else if (space) {
            if (filter != SEB_TEXTURE_SPACE && filter != SEB_ALL) return SEB_REFUSED;
            // Position 1 is the first real texture space when the combo begins with the row for
            // none.
            if (m_texSp2D) {
                m_noTextureSpace = 0;
                m_selection = 1;
            }
        } else if (scene) {
            if (filter != SEB_BACKGROUND && filter != SEB_FOREGROUND && filter != SEB_ALL) return SEB_REFUSED;
        } else {
            RtNat32 cls = 0;
            // An entity whose class cannot be read is let through; only a class that was read and
            // differs from the filter is refused.
            if (sebReadNumber(entity, SEB_VAR_CLASS, &cls) && cls != filter && filter != SEB_ALL) return SEB_REFUSED;
        }
        // The question comes after all refusals, so a rejected entity never triggers it, and
        // before SetEntity, because apply and cancel write to the entity still being edited.
        AskToApply();
        if (m_orphaned) {
            // The window went while the question was open: nothing is
            // shown any more, and the object goes now.
            delete this;
            return SEB_NOTHING_DONE;
        }
        m_perClass = m_materialMode ? 1 : 0;
        m_deriveFiltered = m_materialMode ? 0 : 1;
        RcEntityManager::SetEntity(entity);
        if (materialTextureSpace) UseMaterialTextureSpace(entity);
        Refresh();
        return 0;
    }
    // Null detaches the present entity without the apply question. With nothing set, the call
    // falls through to SEB_NOTHING_DONE.
    if (!entity && m_pEntity) {
        RcEntityManager::SetEntity(nullptr);
        Refresh();
        return 0;
    }
    return SEB_NOTHING_DONE;
}

void RcShaderEditor::UseMaterialTextureSpace(RtEntity *material) {
    if (!material) return;
    RtEntity *child = RfEntityGetChildOfType(material, SEB_TYPE_TEXTURE_SPACE);
    // Reset first, so a material without a texture space child does not inherit the index of the
    // one edited before.
    m_rememberedTexSpIndex = 0;
    if (child) {
        // Whatever the editor held is released before the child takes its place. The child belongs
        // to the material, hence m_ownsExtra 0, which keeps dropExtraTextureSpace from destroying
        // it.
        if (child != m_pDefaultTextureSpace) dropExtraTextureSpace();
        m_pDefaultTextureSpace = child;
        m_ownsExtra = 0;
        RtData value{};
        if (!RI_STATUS_FAILED(RiEntityGetVariable(child, SEB_VAR_TS_SHADER, &value)) && value.u.ptr)
            m_rememberedTexSpIndex = RiShaderGetIndex(static_cast<RtShader *>(value.u.ptr)) & 0xFFFFu;
    }
    const bool uses = child || RfEntityMaterialUsesTextureSpace(material);
    // With a child but m_autoTexSp off, this only clears the handle, as the child is not owned.
    // With a child and m_autoTexSp on, the child stays as the default. Without a child an older
    // private texture space is destroyed, and the next step makes a new one if the material needs
    // it.
    if (!child || !uses || !m_autoTexSp) dropExtraTextureSpace();
    if (!m_pDefaultTextureSpace && uses && m_autoTexSp) {
        m_pDefaultTextureSpace = RfCreateLayoutTextureSpace();
        m_ownsExtra = 1;
    }
    rederive();
    argEditorStyle(0, SEB_SHOW_ARGS);
    // Written after rederive; the index is 0 when the material has no texture space child whose
    // shader could be read.
    sebWriteNumber(material, SEB_VAR_TS_INDEX, RI_TYPE_NAT32, m_rememberedTexSpIndex);
    m_noTextureSpace = 0;
}

// ---------------------------------------------------------------- shader choice

void RcShaderEditor::chooseShader(int position) {
    // Picking the selected row again does nothing, which also spares the entity a needless write.
    // The range test protects the read of m_comboIndices just below.
    if (position == m_selection || !m_pEntity || position < 0 || position >= m_comboCount) return;
    m_selection = position;
    const RtNat32 index = m_comboIndices[position];
    RcShdrCancelRender();
    RtEntity *derived = m_pShader;
    const bool material = sebIsType(m_pEntity, SEB_TYPE_MATERIAL);

    // A scene has no shader entity to change yet, so one is built and attached. On success it
    // belongs to the scene; if attaching fails it is destroyed here. There is no Refresh in this
    // branch: RFM_AddEntity derives and shows a child reported as added to the scene.
    if (!derived && sebIsType(m_pEntity, SEB_TYPE_SCENE) &&
        (m_classFilter == SEB_BACKGROUND || m_classFilter == SEB_FOREGROUND)) {
        const bool background = m_classFilter == SEB_BACKGROUND;
        RtShader *shader = RiShaderCreateByIndex(m_classFilter, index);
        RtEntity *made = nullptr;
        if (shader) {
            made = background ? RiEntityCreateBackground("background", shader)
                              : RiEntityCreateForeground("foreground", shader);
            if (!made) RiShaderDestroy(shader);
        }
        if (made && RI_STATUS_FAILED(RiEntitySetEntity(m_pEntity, made, nullptr, 0x30000))) {
            RiEntityDestroy(made);
            made = nullptr;
        }
        sendSelfChanged(m_pEntity, SEB_SCENE_FLAGS);
        sendParentPreview();
        return;
    }

    if (derived && sebIsType(derived, SEB_TYPE_TEXTURE_SPACE)) {
        if (!material) {
            // The derived texture space may be the very one dropped here, so the local handle must
            // not be used from this point on. rederive finds the new one.
            dropExtraTextureSpace();
            if (RtEntity *made = CreateTextureSpaceByIndex(index)) {
                m_pDefaultTextureSpace = made;
                m_ownsExtra = 1;
            }
            rederive();
            argEditorStyle(0, SEB_SHOW_ARGS);
            sebWriteNumber(m_pEntity, sebIndexVariable(m_pEntity), RI_TYPE_NAT32, index);
        } else if (index != 0) {
            dropExtraTextureSpace();
            if (RtEntity *made = CreateTextureSpaceByIndex(index)) {
                // A successful call hands the new texture space to the material, so it is not
                // stored as the editor's own; only a failed one has to be destroyed.
                if (RI_STATUS_FAILED(RiEntitySetEntity(m_pEntity, made, nullptr, 0x30000))) RiEntityDestroy(made);
            }
            rederive();
            argEditorStyle(0, SEB_SHOW_ARGS);
            m_noTextureSpace = 0;
        } else {
            // The entry for no texture space: the material's texture
            // space is taken off and kept by the editor.
            if (RtEntity *child = RfEntityGetChildOfType(m_pEntity, SEB_TYPE_TEXTURE_SPACE)) {
                if (!RI_STATUS_FAILED(RiEntitySetEntity(nullptr, child, nullptr, 0x10000))) {
                    // The child may already be the stored default. Dropping it then would lose the
                    // handle just taken off the material, so only a different texture space is
                    // released. Being detached, the child now belongs to the editor.
                    if (child != m_pDefaultTextureSpace) dropExtraTextureSpace();
                    m_pDefaultTextureSpace = child;
                    m_ownsExtra = 1;
                }
            }
            argEditorStyle(SEB_SHOW_ARGS, 0);
            m_selection = 0;
            m_noTextureSpace = 1;
        }
    } else if (derived) {
        // Other shaders are exchanged in place by writing the new index; the entity itself stays.
        // A different shader can change whether the material uses a texture space, so that is
        // worked out again.
        sebWriteNumber(derived, sebIndexVariable(derived), RI_TYPE_NAT32, index);
        if (material) UseMaterialTextureSpace(m_pEntity);
    } else {
        return;
    }
    Refresh();
    // Sent after Refresh, so m_pShader is the newly derived entity. SEB_FLAG_OWN is the flag
    // RFM_UpdateEntityChanged looks for before it handles m_alwaysApply and the buttons.
    sendSelfChanged(m_pShader, SEB_FLAG_OWN);
    sendParentPreview();
}

// ---------------------------------------------------------------- apply and cancel

int RcShaderEditor::HasChanges(RtEntity *entity) {
    // An entity whose state cannot be read counts as unchanged. With state 4 the test gives 1;
    // with state 0 it gives 0.
    auto changed = [this](RtEntity *e) {
        int state = 0;
        return e && editStateOf(e, &state) && (state & SEB_EDIT_CHANGED) ? 1 : 0;
    };
    if (entity) return changed(entity);
    if (m_materialMode)
        return changed(m_pColour) || changed(m_pDisplacement) || changed(m_pReflectance) || changed(m_pTransparency) ||
                       changed(m_pTextureSpace)
                   ? 1
                   : 0;
    return changed(m_pShader);
}

RtStatus RcShaderEditor::RFM_Apply(int flag) {
    RcResourceGuard guard;
    // Not while the apply question is open: its answer decides.
    if (m_asking || !m_pEntity || !HasChanges(nullptr)) return 0;
    RcShdrCancelRender();
    // Marks the notifications set off by the write as the editor's own, so RFM_EntityChanged does
    // not refresh in the middle of applying. The mark is lifted around UpdateButtons and set again
    // for the message to the parent.
    m_ownNotification = 1;
    if (m_materialMode) writeComponentsEditState(SEB_EDIT_TAKE, 1);
    else writeEditState(m_pShader, SEB_EDIT_TAKE);
    m_ownNotification = 0;
    if (flag) UpdateButtons();
    m_ownNotification = 1;
    sendParentChanged(m_pEntity, SEB_FLAG_OWN);
    m_ownNotification = 0;
    return 0;
}

RtStatus RcShaderEditor::RFM_Cancel(int flag) {
    RcResourceGuard guard;
    // Mirrors RFM_Apply but writes SEB_EDIT_RESTORE. Since the visible values go back, the
    // parent's preview is renewed as well.
    if (m_asking || !m_pEntity || !HasChanges(nullptr)) return 0;
    RcShdrCancelRender();
    m_ownNotification = 1;
    if (m_materialMode) writeComponentsEditState(SEB_EDIT_RESTORE, 1);
    else writeEditState(m_pShader, SEB_EDIT_RESTORE);
    m_ownNotification = 0;
    if (flag) UpdateButtons();
    m_ownNotification = 1;
    sendParentChanged(m_pEntity, SEB_FLAG_OWN);
    m_ownNotification = 0;
    sendParentPreview();
    return 0;
}

void RcShaderEditor::AskToApply() {
    RcResourceGuard guard;
    // One question at a time: a message arriving while the box is open
    // does not ask again.
    if (m_asking || !m_pEntity || !HasChanges(nullptr)) return;
    // A class without a name text, such as SEB_ALL, cannot be asked about; its edits are cancelled
    // without a question.
    const int nameText = m_materialMode ? 8146 : sebClassNameText(m_derivedClass ? m_derivedClass : m_classFilter);
    if (!nameText) {
        RFM_Cancel(0);
        return;
    }
    const std::string text = sebFormatOnce(sebMessage(8515), sebMessage(nameText)) + sebMessage(8118);
    const std::string caption = sebMessage(8104);
    // The message box runs its own message loop, so other handlers of this object can be called
    // before it returns. They test m_asking and keep from changing the edited entity.
    m_asking = 1;
    const int answer = RfMessageBox(nullptr, text.c_str(), caption.c_str(),
                                    SEB_MB_TOPMOST | WN_MB_ICONQUESTION | WN_MB_YESNO, 1);
    // Must be cleared before the answer is carried out, because RFM_Apply and RFM_Cancel return at
    // once while it is set.
    m_asking = 0;
    if (answer == WN_IDYES) RFM_Apply(0);
    else RFM_Cancel(0);
    // A close that arrived during the question was only noted. It is finished here, after the
    // answer has been applied, because dropping the edit state earlier would leave nothing to
    // apply or restore.
    if (m_closePending) {
        m_closePending = 0;
        finishClose();
    }
}

RtStatus RcShaderEditor::RFM_UpdateEntityChanged(RtEntity *entity, uint32_t flags) {
    RcResourceGuard guard;
    if (!(flags & SEB_FLAG_OWN)) return RcBaseWnd::RFM_UpdateEntityChanged(entity, flags);
    m_ownNotification = 1;
    // Without apply and cancel buttons, bit 1 is added to what the base class passes on: flags
    // 0x20 become 0x21. m_ownNotification keeps the editor from reacting to the echo.
    const RtStatus status = RcBaseWnd::RFM_UpdateEntityChanged(entity, flags | (m_applyCancel ? 0u : 1u));
    m_ownNotification = 0;
    // Comes before the buttons are set, so with m_alwaysApply they show the state after applying.
    if (m_alwaysApply) RFM_Apply(0);
    setChangesPending(HasChanges(nullptr));
    return status;
}

void RcShaderEditor::UpdateButtons() {
    // Takes the cheap path only when the combo's row still matches the entity's index. A mismatch,
    // an unreadable index or index 0 needs a full Refresh, since the shader itself may have
    // changed.
    RtNat32 index = 0;
    const int selected = m_combo && m_combo->m_hWnd ? m_combo->GetCurSel() : -1;
    if (!m_pShader || !sebReadNumber(m_pShader, sebIndexVariable(m_pShader), &index) ||
        ComboIndex(selected) != (int)(index & 0xFFFFu) || index == 0) {
        Refresh();
        return;
    }
    setChangesPending(HasChanges(m_pShader));
}

// ---------------------------------------------------------------- closing

void RcShaderEditor::closeEditing() {
    // m_closing makes a second call harmless, so editing is closed only once.
    if (m_closing) return;
    // The question open already decides; editing closes once it is answered.
    if (m_asking) {
        m_closePending = 1;
        return;
    }
    AskToApply();
    finishClose();
}

void RcShaderEditor::finishClose() {
    // Set before any message goes out, so notifications coming back during the close are ignored.
    // It is set even if there is nothing to drop.
    m_closing = 1;
    if (!m_pShader && !(m_materialMode && (m_pColour || m_pReflectance || m_pDisplacement || m_pTransparency ||
                                           m_pTextureSpace)))
        return;
    // The two messages with a null entity, this one and the last one below, bracket the dropping
    // of the edit states; every path past this point must send both.
    sendParentChanged(nullptr, 0x20000000u);
    m_ownNotification = 1;
    // In single-shader mode the drop is written only with write access, since a read-only entity
    // was never given an edit state by Refresh.
    if (m_materialMode) writeComponentsEditState(SEB_EDIT_DROP, 0);
    else if (RfEntityHaveWriteAccess(m_pEntity ? m_pEntity : m_pShader)) writeEditState(m_pShader, SEB_EDIT_DROP);
    sendParentChanged(m_pEntity, SEB_FLAG_OWN);
    m_ownNotification = 0;
    sendParentChanged(nullptr, 0x40000000u);
}

void RcShaderEditor::PostNcDestroy() {
    // The window can go while AskToApply is still running on this object. Raising m_inCreate
    // around the base call keeps the object alive, as it does during a failed creation; m_orphaned
    // then tells RFM_SetEntity to delete it once the question has returned.
    if (m_asking) {
        const int inCreate = m_inCreate;
        m_inCreate = 1;
        RcCWndContainer::PostNcDestroy();
        m_inCreate = inCreate;
        m_orphaned = 1;
        return;
    }
    RcCWndContainer::PostNcDestroy();
}

WnResult RcShaderEditor::OnShaderEditorDestroy(WnWParam wParam, WnLParam lParam) {
    // Runs before the base handler, while the window and its parent can still receive the closing
    // messages.
    closeEditing();
    return RcCWndContainer::OnDestroyMessage(wParam, lParam);
}

// ---------------------------------------------------------------- notifications

RtStatus RcShaderEditor::RFM_SetActive(int active, int flag) {
    if (m_created && m_combo && m_combo->m_hWnd) WnSetFocus(m_combo->m_hWnd);
    Refresh();
    return RcBaseWnd::RFM_SetActive(active, flag);
}

RtStatus RcShaderEditor::RFM_ParentNotify(uint32_t type) {
    // Looks for the material's texture space again, since the child or the need for one may have
    // changed since the entity was set.
    if (type == 1 && !m_asking && !m_closing && sebIsType(m_pEntity, SEB_TYPE_MATERIAL) &&
        m_classFilter == SEB_TEXTURE_SPACE && !m_materialMode) {
        UseMaterialTextureSpace(m_pEntity);
        Refresh();
    }
    return RcMsgMap::RFM_ParentNotify(type);
}

RtStatus RcShaderEditor::RFM_EntityChanged(RtEntity *entity, uint32_t flags) {
    RcResourceGuard guard;
    if (!m_created || m_asking || m_closing) return 0;
    // Two kinds of notification matter here: one carrying SEB_FLAG_OWN, or exactly 0x80 without an
    // entity. References are compared by what they resolve to, so a change reported through
    // another reference is still recognised.
    const bool passes = (flags & SEB_FLAG_OWN) || (flags == 0x80 && !entity);
    const bool own = m_ownNotification != 0;
    RtEntity *resolved = sebResolved(entity);
    if (!own && passes && entity && m_pEntity && resolved == sebResolved(m_pEntity)) {
        Refresh();
        return 0;
    }
    RtEntity *components[] = {m_pTransparency, m_pReflectance, m_pDisplacement, m_pColour, m_pTextureSpace};
    bool anyComponent = false;
    for (RtEntity *c : components) anyComponent = anyComponent || c;
    if (!own && passes) {
        // A derived shader settles the matter: flags 0x20020 for it end here with UpdateButtons
        // and never reach the 0x20000 test below. That test serves the editor's own notifications
        // and those that did not pass.
        if (m_pShader) {
            if (entity && (entity == m_pShader || resolved == m_pShader)) UpdateButtons();
            return 0;
        }
        if (anyComponent) {
            for (RtEntity *c : components)
                if (c && entity && (entity == c || resolved == c)) {
                    UpdateButtons();
                    break;
                }
            return 0;
        }
    }
    if ((flags & 0x20000) && entity) {
        bool ours = entity == m_pShader;
        for (RtEntity *c : components) ours = ours || (c && entity == c);
        if (ours) Refresh();
    }
    return 0;
}

RtStatus RcShaderEditor::RFM_AddEntity(RtEntity *parent, RtEntity *child) {
    if (m_asking || m_closing || !parent || parent != m_pEntity) return 0;
    if (!sebIsType(m_pEntity, SEB_TYPE_MATERIAL) && !sebIsType(m_pEntity, SEB_TYPE_SCENE)) return 0;
    if (!sebShaderBased(child) && !sebIsType(child, SEB_TYPE_TEXTURE_SPACE)) return 0;
    // With a shader already derived, a new child changes nothing shown. Otherwise the handles are
    // worked out again, but the display is redrawn only if there were no components before.
    if (m_pShader) return 0;
    const bool hadComponents = m_pColour || m_pReflectance || m_pDisplacement || m_pTransparency || m_pTextureSpace;
    rederive();
    if (!hadComponents) Refresh();
    return 0;
}

RtStatus RcShaderEditor::RFM_ExchangeEntity(RtEntity *oldEntity, RtEntity *newEntity, uint32_t code) {
    RcResourceGuard guard;
    if (m_asking || m_closing) return 0;
    if (IsUserChangeCode(code) && IsWatched(oldEntity, newEntity, code)) {
        // Pending edits are applied before OnExchange moves the handles, while they still name the
        // entity that was edited.
        RFM_Apply(0);
        if (m_classFilter == SEB_TEXTURE_SPACE && !m_materialMode && sebIsType(newEntity, SEB_TYPE_MATERIAL)) {
            OnExchange(oldEntity, newEntity, code);
            UseMaterialTextureSpace(newEntity);
        } else {
            OnExchange(oldEntity, newEntity, code);
        }
        Refresh();
        return 0;
    }
    RtEntity *base = nullptr;
    if (code == 0xC08806u && oldEntity) base = oldEntity;
    else if (IsClassChangeCode(code) && (code == 0xC08403u || code == 0xC0840Du)) base = oldEntity;
    if (!base || !m_pEntity) return 0;
    RtData name{};
    // The edited entity may sit somewhere below the one being exchanged. It is searched for by
    // name, and since several entities can share a name, the results are then compared by handle.
    if (RI_STATUS_FAILED(RiEntityGetVariable(m_pEntity, 0x8001u, &name)) || !name.u.str) return 0;
    RtEntityRef *found = nullptr;
    RiEntityFind(base, (RtConstGString)name.u.str, RI_ENTITY_MASK_ENTITIES, nullptr, -1, 0, -1, &found);
    RiGStringDestroy((RtGString)name.u.str);   // the name read is the caller's
    bool among = false;
    for (RtEntityRef *n = found; n; n = n->next) among = among || n->entity == m_pEntity;
    if (found) RiEntityRefDestroy(found);
    // The edited entity is part of what is going, so its edits are applied and the editor lets go
    // of it.
    if (among) {
        RFM_Apply(0);
        RcEntityManager::SetEntity(nullptr);
        Refresh();
    }
    return 0;
}

RtStatus RcShaderEditor::RFM_RemoveEntity(RtEntity *parent, RtEntity *child) {
    RcResourceGuard guard;
    // Called before the early returns, so a removal is noted even while the question is open or
    // editing has closed.
    NoteRemoval(parent, child);
    if (!child || m_asking || m_closing) return 0;
    bool ours = child == m_pEntity || child == m_pShader;
    for (RtEntity *c : {m_pColour, m_pReflectance, m_pDisplacement, m_pTransparency, m_pTextureSpace})
        ours = ours || (c && child == c);
    if (!ours) return 0;
    // Applies while the handles are still set. If only a component or the derived shader was
    // removed, the edited entity stays and is shown again.
    RFM_Apply(0);
    if (child == m_pEntity) RcEntityManager::SetEntity(nullptr);
    Refresh();
    return 0;
}

RtStatus RcShaderEditor::RFM_DeleteEntity(RtEntity *entity, const char *name) {
    RcResourceGuard guard;
    // The handles go in any case, also while the apply question is open:
    // nothing may be written to an entity that is gone.
    const bool watched = entity && entity == m_pEntity;
    if (entity == m_pDefaultTextureSpace) {
        // The entity is already going, so the handle is cleared directly; dropExtraTextureSpace
        // would destroy it a second time.
        m_pDefaultTextureSpace = nullptr;
        m_ownsExtra = 1;
    }
    // Refresh is used only when the edited entity itself went; for a derived one it is enough to
    // empty the argument editor.
    if (ForgetEntity(entity)) {
        if (!m_asking && !m_closing) {
            if (watched) Refresh();
            else showInArgEditor(nullptr);
        }
    }
    return RcBaseWnd::RFM_DeleteEntity(entity, name);
}
