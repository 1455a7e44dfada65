// rcshdrargmat.cpp - the material argument editor (kind 68): arguments of the
// colour, transparency, displacement and reflectance shaders and the
// texture space of a material in one stack, filtered by level or, in basic
// mode, by a fixed choice; a generated "st layout" texture space stands in
// for a missing one until the user changes it.

#include <cstring>

#include "quarn/rishaddb.h"
#include "quarnfw/rcshdrsub.h"
#include "quarnfw/rcshdrthumb.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rfwindows.h"
#include "wcstring.h"
#include "rcshdrargint.h"

using namespace rcshdrarg;

namespace {

constexpr RtNat32 MAT_VAR_FLAGS = 0x308003u;
// MAT_FLAG_MAPPED decides whether texture-space rows and the generated texture space are
// considered at all; MAT_FLAG_SCALE adds the scale row on top of the stack.
constexpr RtNat32 MAT_FLAG_MAPPED = 0x10000u;
constexpr RtNat32 MAT_FLAG_SCALE = 0x20000u;
constexpr RtNat32 SHADER_VAR_CLASS = 0x400003u;
constexpr RtNat32 TEXSP_VAR_SHADER = 0xD00000u;
constexpr RtNat32 TEXSP_VAR_INDEX = 0xD08001u;
constexpr uint32_t LAYOUT_SHADER_INDEX = 1209;
constexpr int MSG_COVERAGE = 8626, MSG_SPECULAR = 8627, MSG_MIRROR = 8628;

bool matIsMaterial(RtEntity *entity) { return entity && RiEntityGetType(entity, nullptr) == TYPE_MATERIAL; }

// A null material or a failed read gives 0, which turns off both the texture-space handling and
// the scale row.
RtNat32 matFlags(RtEntity *material) {
    RtData value{};
    if (!material || RI_STATUS_FAILED(RiEntityGetVariable(material, MAT_VAR_FLAGS, &value))) return 0;
    return value.u.n32;
}

// The texture-space child of the material, or null.
RtEntity *matTextureSpaceChild(RtEntity *material) {
    if (!material) return nullptr;
    RtEntityRef *list = nullptr;
    RiEntityGetChildren(material, RI_ENTITY_MASK_ALL, 0, &list);
    RtEntity *found = nullptr;
    // Stops at the first match. A failed listing leaves list null, so the result is null as well.
    for (RtEntityRef *n = list; n && !found; n = n->next)
        if (RiEntityGetType(n->entity, nullptr) == TYPE_TEXTURE_SPACE) found = n->entity;
    // Releases the reference list only; the entity found stays valid for the caller.
    RiEntityRefDestroy(list);
    return found;
}

// The raw name of the argument (empty when it cannot be read).
bool matArgName(RtEntity *entity, uint16_t argument, const char **name) {
    RtData value{};
    // On failure *name is left untouched, so callers have to test the result before they read it.
    if (RI_STATUS_FAILED(RcShdrQueryArgumentInfo(entity, argument, Q_NAME, &value)) || !value.u.str) return false;
    *name = value.u.str;
    return true;
}

// The type is taken from the argument's current value; 0 stands for a value that could not be
// read.
uint32_t matValueType(RtEntity *entity, uint16_t argument) {
    RtData value{};
    if (RI_STATUS_FAILED(RcShdrQueryArgument(entity, argument, &value))) return 0;
    return value.type;
}

}   // namespace

RcShaderArgMaterialEditor::RcShaderArgMaterialEditor() { SetDropFlags(16); }

RcShaderArgMaterialEditor::~RcShaderArgMaterialEditor() {
    // Rows may refer to the generated texture space, so they are removed before it is destroyed.
    ClearRows(1);
    // A generated texture space that was never attached is the editor's.
    if (m_generated) RiEntityDestroy(m_generated);
    m_generated = nullptr;
}

RtStatus RcShaderArgMaterialEditor::ODTAddRcObjects(RtEntity *, RtEntity *, unsigned) { return 2; }

// Resets the shader behind the generated texture space, so that edits made for one material do not
// show up as the starting values of the next. Does nothing while no texture space is generated.
void RcShaderArgMaterialEditor::ResetGeneratedTextureSpace() {
    RtData value{};
    if (!m_generated || RI_STATUS_FAILED(RiEntityGetVariable(m_generated, TEXSP_VAR_SHADER, &value))) return;
    if (value.u.ptr) RiShaderReset(static_cast<RtShader *>(value.u.ptr));
}

void RcShaderArgMaterialEditor::AddMaterialScaleRow() {
    // Measured before the row is made, because the setup step passes m_rowHeight on.
    m_rowHeight = measureRowHeight(0);
    // The list holds thumb-wheel rows; the steps below reach the scale row
    // through made.
    RcShdrMaterialScale *made = nullptr;
    const bool added = addRow(
        m_thumb, 0, 0, 1,
        [&](WnFont) {
            RcApplication *app = RfApp();
            // Keeps the derived type: the list and the later steps only see RcShdrThumbEdit, while
            // Create, SetHideEdit and Setup are wanted on the scale row itself.
            made = new RcShdrMaterialScale(app ? app->GetMetrics(2) : 0);
            return made;
        },
        [&](RcShdrThumbEdit *, unsigned id) {
            return made->Create("thumb", WN_WS_CHILD | WN_WS_VISIBLE | WN_BS_BITMAP | WN_BS_OWNERDRAW,
                                WnRect{0, 0, 0, 0}, this, id);
        },
        [&](RcShdrThumbEdit *, WnFont font) {
            made->SetHideEdit(m_hideEdits);
            // The lower bound is above zero, so the range excludes a scale of zero.
            made->SetRange(0.00001, 1.0e20);
            // addRow has already moved m_nextId past the row's own id, so Setup receives the next
            // free id and can advance it for further windows.
            made->Setup(&m_nextId, m_entity, m_rowHeight, m_cursor, font);
            return true;
        });
    // When addRow fails after make, it has deleted the row and made dangles, so it must not be
    // used past this point.
    if (!added) return;
    m_scaleRow = made;
    const char *help = RfGetWidgetHelpString(RC_KIND_MATERIAL_ARG_EDITOR, 50000);
    m_toolTip.ToolTipAddTool(made, help ? help : "");
    SetContentHeight(m_cursor, 1);
}

// Decides in basic mode whether an argument gets a row, and may put a replacement label into
// m_label. The counters belong to the caller and last for one component, so the answer depends on
// the arguments seen before. Displacement falls to the default case and has no rows in basic mode.
bool RcShaderArgMaterialEditor::basicSelect(int component, uint16_t argument, uint32_t level, uint32_t flags,
                                            int *colours, int *matched, int *transparencyDone) {
    RtEntity *entity = m_components[component];
    // A fixed cut-off that takes the place of m_level. It comes first, so a hidden argument uses
    // up neither a colour slot nor a word match.
    if (level >= 2) return false;
    switch (component) {
    case COLOUR: {
        const uint32_t type = matValueType(entity, argument);
        if (type == RI_TYPE_STRING) return true;
        // Only the first two colours pass: the counter is 0 and 1 for them and 2 for the third,
        // which is refused. Strings are not counted.
        if (type == RI_TYPE_COLOUR) return (*colours)++ < 2;
        return false;
    }
    case REFLECTANCE: {
        const char *name = nullptr;
        if (!matArgName(entity, argument, &name)) return false;
        static const char *const WORDS[3] = {"specular", "mirror", "refraction"};
        static const int LABELS[3] = {MSG_SPECULAR, MSG_MIRROR, 0};
        for (int w = 0; w < 3; ++w) {
            // Each word is used once. After one name containing "specular" has been taken, a
            // second is shown only if it also contains "mirror" or "refraction" and that word is
            // still free.
            if (matched[w] || !std::strstr(name, WORDS[w])) continue;
            matched[w] = 1;
            // "refraction" has no message of its own, so m_label stays empty and no replacement
            // label is passed on.
            if (LABELS[w]) {
                WcString text;
                RfGetNotifyResourceString(LABELS[w], text);
                std::strncpy(m_label, (const char *)text, sizeof m_label - 1);
            }
            return true;
        }
        return false;
    }
    case TRANSPARENCY: {
        if (*transparencyDone) return false;
        if (matValueType(entity, argument) == RI_TYPE_COLOUR) {
            WcString text;
            RfGetNotifyResourceString(MSG_COVERAGE, text);
            std::strncpy(m_label, (const char *)text, sizeof m_label - 1);
            *transparencyDone = 1;
        }
        const char *name = nullptr;
        return matArgName(entity, argument, &name) && std::strstr(name, "coverage");
    }
    // Stricter than the other components: only level 0 passes, and only for a mapped material with
    // the option set.
    case TEXTURE_SPACE: return m_basicTexSp && (flags & MAT_FLAG_MAPPED) && level == 0;
    default: return false;
    }
}

// Rebuilds the whole stack: find the components among the material's children, supply a generated
// texture space if one is wanted and missing, then add the scale row and the rows of each
// component. Runs again for the same material on option changes, so state that must outlive a
// rebuild is kept in m_generated, m_attached and m_lastMaterial.
void RcShaderArgMaterialEditor::Rebuild(int redraw) {
    ClearRows(0);
    // The scale row was one of the rows just cleared, so the pointer must not survive it.
    m_scaleRow = nullptr;
    startToolTip();
    // Cleared before the early return, so that without an entity no pointer to a child of the
    // former material remains.
    for (RtEntity *&c : m_components) c = nullptr;
    if (!m_entity) {
        SetContentHeight(m_cursor, redraw);
        return;
    }
    // The components (the material's children: its shader entities, known
    // by their class, and its texture space). The session manager's child
    // listing filters a material's children by their own entity types, so
    // the component roles are told apart here rather than by a role mask.
    RtEntityRef *list = nullptr;
    RiEntityGetChildren(m_entity, RI_ENTITY_MASK_ALL, 0, &list);
    for (RtEntityRef *n = list; n; n = n->next) {
        RtEntity *child = n->entity;
        if (RiEntityGetType(child, nullptr) == TYPE_TEXTURE_SPACE) {
            // If several children fill the same role, the last one in the list wins.
            m_components[TEXTURE_SPACE] = child;
            continue;
        }
        RtData shaderClass{};
        if (RI_STATUS_FAILED(RiEntityGetVariable(child, SHADER_VAR_CLASS, &shaderClass))) continue;
        switch (shaderClass.u.n32) {
        case 0x50001u: m_components[COLOUR] = child; break;
        case 0x50002u: m_components[REFLECTANCE] = child; break;
        case 0x50003u: m_components[TRANSPARENCY] = child; break;
        case 0x50004u: m_components[DISPLACEMENT] = child; break;
        default: break;
        }
    }
    RiEntityRefDestroy(list);
    // An attachment of this editor that the material no longer holds is
    // no longer the editor's to take back.
    if (m_components[TEXTURE_SPACE] != m_attached) m_attached = nullptr;

    const RtNat32 flags = matFlags(m_entity);
    m_generatedInUse = 0;
    // Needs three things at once: no texture space on the material, the automatic option, and the
    // mapped flag. The generated space is made once and reused by later rebuilds; until it is
    // attached the editor owns it, and m_generatedInUse records that it fills the component slot.
    if (!m_components[TEXTURE_SPACE] && m_autoTexSp && (flags & MAT_FLAG_MAPPED)) {
        if (!m_generated) m_generated = RfCreateLayoutTextureSpace();
        if (m_generated) {
            m_components[TEXTURE_SPACE] = m_generated;
            m_generatedInUse = 1;
        }
    }
    // The reset happens only on a change of material. A rebuild for the same one, for example
    // after a style change, keeps what was entered in the generated space.
    if (m_entity != m_lastMaterial) {
        if (m_generatedInUse) ResetGeneratedTextureSpace();
        m_lastMaterial = m_entity;
    }
    if (flags & MAT_FLAG_SCALE) AddMaterialScaleRow();

    // The order of the rows on screen, below the scale row.
    static const int ORDER[COMPONENTS] = {COLOUR, TRANSPARENCY, DISPLACEMENT, REFLECTANCE, TEXTURE_SPACE};
    for (int component : ORDER) {
        RtEntity *entity = m_components[component];
        if (!entity || !RfShdrArgList(entity, m_privateArgs, &m_args)) continue;
        // Fresh for every component, because basicSelect counts within one argument list.
        int colours = 0, matched[3] = {0, 0, 0}, transparencyDone = 0;
        // The loop runs over a copy, so it stays valid even if m_args is refilled while rows are
        // being made.
        const std::vector<uint16_t> arguments = m_args;
        for (uint16_t argument : arguments) {
            // Must be cleared for each argument; otherwise a "refraction" row following "mirror"
            // would take over the mirror label.
            m_label[0] = '\0';
            uint32_t level = 0;
            if (!RfShdrArgWord(entity, argument, Q_LEVEL, &level)) continue;
            bool shown;
            if (!m_basic) {
                shown = level <= m_level;
                // Outside basic mode texture-space arguments pass the level test like the others,
                // but also need the option and the mapped flag.
                if (component == TEXTURE_SPACE) shown = shown && m_basicTexSp && (flags & MAT_FLAG_MAPPED);
            } else {
                shown = basicSelect(component, argument, level, flags, &colours, matched, &transparencyDone);
            }
            if (!shown) continue;
            RowRules rules;
            rules.heightPlusOne = 0;
            rules.sliderSteps = 1000;
            rules.pointerRows = 0;
            rules.heightAfterRow = 1;
            // Points into m_label, whose text is only good until the next argument clears it; null
            // means no replacement label.
            rules.label = m_label[0] ? m_label : nullptr;
            addArgumentRow(entity, argument, rules);
        }
    }
    // With no rows at all nothing above has set the height, so it is set to zero here.
    if (TotalRows() == 0) SetContentHeight(0, 1);
    if (!m_writable) disableChildren();
}

void RcShaderArgMaterialEditor::CommitGeneratedTextureSpace() {
    RtEntity *space = m_components[TEXTURE_SPACE];
    if (!space) return;
    const int changed = RfTextureSpaceChangedArgs(space);
    // A generated space is attached only once at least one of its arguments has changed, so merely
    // viewing a material does not add a texture space to it.
    if (changed > 0 && m_generatedInUse && m_generated && m_lastMaterial) {
        // Rendering is cancelled before the material is altered.
        RcShdrCancelRender();
        if (!RI_STATUS_FAILED(RiEntitySetEntity(m_lastMaterial, m_generated, nullptr, 0x30000u))) {
            // Ownership passes to the material: with m_generated null the destructor leaves the
            // entity alone. The component slot still holds the same entity, so the existing rows
            // stay usable. If attaching fails, nothing changes hands and the next write tries
            // again.
            m_attached = m_generated;
            m_generated = nullptr;
            m_generatedInUse = 0;
        }
    } else if (changed == 0 && m_generatedInUse) {
        // Only a texture space this editor attached itself is taken away
        // again; one the user attached stays.
        RtEntity *child = matTextureSpaceChild(m_lastMaterial);
        RtData index{};
        if (child && child == m_attached && !RI_STATUS_FAILED(RiEntityGetVariable(child, TEXSP_VAR_INDEX, &index)) &&
            (index.u.n32 & 0xFFFFu) == LAYOUT_SHADER_INDEX) {
            RiEntityDestroy(child);
            m_attached = nullptr;
        }
    }
}

RtStatus RcShaderArgMaterialEditor::RFM_SetEntity(RtEntity *entity, int flag) {
    // An entity that is not a material is ignored and the current one stays; null goes on to the
    // base class.
    if (entity && !matIsMaterial(entity)) return 0;
    return RcShdrArgEditorBase::RFM_SetEntity(entity, flag);
}

RtStatus RcShaderArgMaterialEditor::RFM_ModifyStyle(uint64_t remove, uint64_t add) {
    // The first two options only update their members. They are taken before the other two, so a
    // rebuild started below already works with their new values.
    styleOption(remove, add, RC_SHDR_OPT_BASIC, &m_basic);
    styleOption(remove, add, RC_SHDR_OPT_AUTO_TEXSP, &m_autoTexSp);
    if (styleOption(remove, add, RC_SHDR_OPT_HIDE_EDITS, &m_hideEdits)) Rebuild(0);
    if (styleOption(remove, add, RC_SHDR_OPT_BASIC_TEXSP, &m_basicTexSp)) Rebuild(0);
    return RcCWnd::RFM_ModifyStyle(remove, add);
}

void RcShaderArgMaterialEditor::levelControl(uintptr_t value) {
    m_level = (uint32_t)value;
    // The option bit sits in the upper half of the 64-bit style word. The cast has to come before
    // the shift, since shifting a 32-bit value by 32 is undefined.
    const uint64_t basic = (uint64_t)RC_SHDR_OPT_BASIC << 32;
    RcApplication *app = RfApp();
    if (RcWidget *widget = app && m_hWnd ? app->WidgetFromWinObject(this) : nullptr)
        widget->SetStyle(widget->GetStyle() | basic);
    RFM_ModifyStyle(0, basic);
}

void RcShaderArgMaterialEditor::argumentWritten(RtMessageValue drag) {
    // Which component the written argument belongs to is not known here, so every slot is reported
    // as changed.
    for (RtEntity *component : m_components) entityChangedToParent(component, FLAGS_CHANGED);
    RfSendGenMsgToParent(this, RFM_ID_UPDATEPREVIEW, drag, 0, 0, 0);
    // After a successful attach m_generated is null, so later writes go straight to the material's
    // own texture space and skip this step.
    if (matIsMaterial(m_entity) && m_generated) CommitGeneratedTextureSpace();
}

RtStatus RfCreateShaderArgMaterialEditor(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t,
                                         uint32_t controlId) {
    // Unlike the plain shader-argument editor, this one makes no use of the parent window, so the
    // factory ignores it.
    return RfShdrArgCreate(widget, parent, name, controlId, 1,
                           [](WcWnd *) -> RcShdrArgEditorBase * { return new RcShaderArgMaterialEditor(); });
}
