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

// Copies the layout variables one by one; despite its position in this file it works in either
// direction. A null on either side makes it a no-op, which covers an editor whose private texture
// space could not be created.
void sargCopyLayout(RtEntity *from, RtEntity *to) {
    if (!from || !to) return;
    for (RtNat32 id : SARG_LAYOUT_VARIABLES) {
        RtData value{};
        // A variable that cannot be read is skipped, so the target keeps its own value for it and
        // the rest are still copied.
        if (RI_STATUS_FAILED(RiEntityGetVariable(from, id, &value))) continue;
        RiEntitySetVariable(to, id, &value);
    }
}

}   // namespace

RcShaderArgEditor::RcShaderArgEditor(WcWnd *parentEditor) : m_parentEditor(parentEditor) {}

RcShaderArgEditor::~RcShaderArgEditor() {
    // The rows may have been built on m_private, so they must go before it is destroyed.
    ClearRows(1);
    if (m_private) RiEntityDestroy(m_private);
    m_private = nullptr;
}

bool RcShaderArgEditor::twoD() const {
    return m_parentEditor && RfShaderEditorIs2DTextureSpace(m_parentEditor) != 0;
}

// During Rebuild m_entity is about to be swapped for the private space, so m_saved, when set, is
// the real source.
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
            // From here until the end of Rebuild m_entity is the private space, so the rows made
            // below bind to it and not to the edited entity. The layout has to be copied first so
            // that they show the edited values. If no private space can be made, the rows edit the
            // entity directly.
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
                // With m_level 1, arguments of level 0 and 1 get a row and one of level 2 does
                // not.
                if (level <= m_level) addArgumentRow(m_entity, argument, rules);
            }
            SetContentHeight(m_cursor, 1);
        } else {
            SetContentHeight(0, 1);
        }
    }
    if (!m_writable) disableChildren();
    // The swap lasts only for the row building. Each path after it must reach this restore, or
    // later calls would take the private space for the edited entity.
    if (standIn) {
        m_entity = m_saved;
        m_saved = nullptr;
    }
}

RtStatus RcShaderArgEditor::RFM_ModifyStyle(uint64_t remove, uint64_t add) {
    if (styleOption(remove, add, RC_SHDR_OPT_HIDE_EDITS, &m_hideEdits)) Rebuild(0);
    if (styleOption(remove, add, RC_SHDR_OPT_SHOW_ARGS, &m_showArgs)) Rebuild(0);
    return RcCWnd::RFM_ModifyStyle(remove, add);
}

RtStatus RcShaderArgEditor::RFM_EntityChanged(RtEntity *entity, uint32_t flags) {
    // A change counts when flag 0x20 or 0x400 is set, among whatever other flags. Without an
    // entity, flags equal to exactly 0x80 count too, so 0x80 combined with an unrelated bit is
    // ignored.
    const bool relevant = (flags & (0x20u | 0x400u)) || (!entity && flags == 0x80u);
    if (!relevant || !m_entity) return 0;
    refreshRows();
    return 0;
}

void RcShaderArgEditor::argumentWritten(RtMessageValue drag) {
    // In 2-D mode the row wrote to the private space, so the layout is carried back before the
    // base class handles the write and the edited entity is already up to date by then.
    if (twoD() && m_private) CopyLayoutFromPrivate();
    RcShdrArgEditorBase::argumentWritten(drag);
}

RtStatus RfCreateShaderArgEditor(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t, uint32_t controlId) {
    return RfShdrArgCreate(widget, parent, name, controlId, 1,
                           [](WcWnd *editorParent) -> RcShdrArgEditorBase * {
                               // The parent handed over here is the window twoD() later asks for
                               // the 2-D option.
                               return new RcShaderArgEditor(editorParent);
                           });
}
