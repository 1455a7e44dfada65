// rcshdrargedit.cpp - the shader-argument editor (kind 67): one row per
// argument of the shader of one entity; with the 2-D texture-space option of
// its shader editor, a private "st layout" texture space stands in for the
// edited one.

#include "quarnfw/rcshdrsub.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfwindows.h"
#include "rcshdrargint.h"

using namespace rcshdrarg;

namespace {

// The 2-D layout of a texture space: what the private texture space mirrors.
constexpr RtNat32 SARG_LAYOUT_VARIABLES[] = {0xD0800Au, 0xD0800Bu, 0xD0800Cu, 0xD0800Du, 0xD0800Eu, 0xD0C003u};

void sargCopyLayout(RtEntity *from, RtEntity *to) {
    if (!from || !to) return;
    for (RtNat32 id : SARG_LAYOUT_VARIABLES) {
        RtData value{};
        if (RI_STATUS_FAILED(RiEntityGetVariable(from, id, &value))) continue;
        RiEntitySetVariable(to, id, &value);
    }
}

}   // namespace

RcShaderArgEditor::RcShaderArgEditor(WcWnd *parentEditor) : m_parentEditor(parentEditor) {}

RcShaderArgEditor::~RcShaderArgEditor() {
    ClearRows(1);
    if (m_private) RiEntityDestroy(m_private);
    m_private = nullptr;
}

bool RcShaderArgEditor::twoD() const {
    return m_parentEditor && RfShaderEditorIs2DTextureSpace(m_parentEditor) != 0;
}

void RcShaderArgEditor::CopyLayoutToPrivate() { sargCopyLayout(m_saved ? m_saved : m_entity, m_private); }

void RcShaderArgEditor::CopyLayoutFromPrivate() { sargCopyLayout(m_private, m_entity); }

void RcShaderArgEditor::Rebuild(int redraw) {
    ClearRows(0);
    startToolTip();
    if (!m_entity) {
        SetContentHeight(m_cursor, redraw);
        return;
    }
    bool standIn = false;
    if (twoD()) {
        if (!m_private) m_private = RfCreateLayoutTextureSpace();
        if (m_private) {
            m_saved = m_entity;
            CopyLayoutToPrivate();
            m_entity = m_private;
            standIn = true;
        }
    }
    if (m_showArgs) {
        if (RfShdrArgList(m_entity, m_privateArgs, &m_args) && !m_args.empty()) {
            const RowRules rules;
            for (uint16_t argument : m_args) {
                uint32_t level = 0;
                if (!RfShdrArgWord(m_entity, argument, Q_LEVEL, &level)) continue;
                if (level <= m_level) addArgumentRow(m_entity, argument, rules);
            }
            SetContentHeight(m_cursor, 1);
        } else {
            SetContentHeight(0, 1);
        }
    }
    if (!m_writable) disableChildren();
    if (standIn) {
        m_entity = m_saved;
        m_saved = nullptr;
    }
}

RtStatus RcShaderArgEditor::RFM_SetActive(int active, int second) {
    RcCWnd::RFM_SetActive(active, second);
    if (firstActivation()) Rebuild(0);
    return 0;
}

RtStatus RcShaderArgEditor::RFM_SetEntity(RtEntity *entity, int flag) {
    m_entity = entity;
    if (flag) Rebuild(flag);
    return 0;
}

RtStatus RcShaderArgEditor::RFM_ModifyStyle(uint64_t remove, uint64_t add) {
    const uint32_t changed = (uint32_t)((remove | add) >> 32), added = (uint32_t)(add >> 32);
    if (changed & RC_SHDR_OPT_HIDE_EDITS) {
        m_hideEdits = (added & RC_SHDR_OPT_HIDE_EDITS) ? 1 : 0;
        Rebuild(0);
    }
    if (changed & RC_SHDR_OPT_SHOW_ARGS) {
        m_showArgs = (added & RC_SHDR_OPT_SHOW_ARGS) ? 1 : 0;
        Rebuild(0);
    }
    return RcCWnd::RFM_ModifyStyle(remove, add);
}

RtStatus RcShaderArgEditor::RFM_ModifyControl(uint32_t controlId, void *value, int flag) {
    const uintptr_t v = (uintptr_t)value;
    switch (controlId) {
    case RC_SHDR_CTL_ARG_MODE: m_argMode = (int)v; break;
    case RC_SHDR_CTL_LEVEL: m_level = v <= RT_SHADER_EDITOR_LEVEL2 ? (uint32_t)v : RT_SHADER_EDITOR_LEVEL3; break;
    case RC_SHDR_CTL_WRITABLE: m_writable = v != 0; return 0;
    case RC_SHDR_CTL_SPACING: m_spacing = (int)v; break;
    case RC_SHDR_CTL_ARG_LEVEL: m_level = (uint32_t)v; break;
    case RC_SHDR_CTL_PRIVATE: m_privateArgs = v != 0; break;
    default: return RcCWnd::RFM_ModifyControl(controlId, value, flag);
    }
    Rebuild(1);
    return 0;
}

RtStatus RcShaderArgEditor::RFM_EntityChanged(RtEntity *entity, uint32_t flags) {
    const bool relevant = (flags & (0x20u | 0x400u)) || (!entity && flags == 0x80u);
    if (!relevant || !m_entity) return 0;
    refreshRows();
    return 0;
}

RtStatus RcShaderArgEditor::RFM_UpdateMessage(uint32_t message, intptr_t key) {
    if (message == WN_WM_KEYDOWN && key == WN_VK_TAB) tabKey(1, 1);
    RcCWnd::RFM_UpdateMessage(message, key);
    return 0;
}

RtStatus RcShaderArgEditor::RFM_GenUserMsg(uint32_t id, RtMessageValue a, RtMessageValue, RtMessageValue) {
    if ((id & ~(RFM_ID_POSTED | RFM_ID_OWNS_LIST)) != RC_SHDR_MSG_WRITTEN) return REFUSED;
    if (twoD() && m_private) CopyLayoutFromPrivate();
    entityChangedToParent(m_entity, FLAGS_CHANGED);
    RfSendGenMsgToParent(this, RFM_ID_UPDATEPREVIEW, a, 0, 0, 0);
    return 0;
}

RtStatus RfCreateShaderArgEditor(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t, uint32_t controlId) {
    RcResourceGuard guard;
    if (!widget) return REFUSED;
    widget->SetBaseType(11);
    auto *editor = new RcShaderArgEditor(parent);
    if (!editor) return NO_MEMORY;
    return RfShdrArgFinishCreate(widget, editor, parent, name, controlId, 1);
}
