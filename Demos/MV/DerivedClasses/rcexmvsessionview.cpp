// The host's session-view wrapper: its render styles and the place of its
// drop zone; and the host's select mouse action.
#include "rcexmvsessionview.h"

#include "quarn/riitface.h"
#include "quarn/rishaddb.h"
#include "quarnfw/rcexapp.h"
#include "quarnfw/rcexselect.h"

namespace {

constexpr RtNat32 STYLE_INTERFACE_CLASS = 0x8C0001u;
// A render style's update methods (bit 1 standard, 8 active, 16 automatic).
constexpr RtNat32 STYLE_FLAGS = 0x1108005u;
// Sets one argument of a shader-based entity's shader by shader-table index.
constexpr RtNat32 SET_SHADER_ARGUMENT = 0x8009u;
// The view's current entity of kind 17 (render style), filed by its method.
constexpr RtNat32 VIEW_RENDER_STYLE = 0xB08411u;
constexpr RtNat32 VIEW_DEFAULT_UPDATE = 0xB08024u;

constexpr uint32_t METHOD_STANDARD = 1, METHOD_ACTIVE = 8, METHOD_AUTOMATIC = 16;
constexpr RtStatus NO_DROP_ZONE = 2;

// A render-style entity of the interface prototype with the update methods
// it serves; null when the shader or the entity cannot be made.
RtEntity *makeRenderStyle(const char *prototype, uint32_t methods) {
    void *shader = RiInterfaceCreate(STYLE_INTERFACE_CLASS, prototype);
    if (!shader) return nullptr;
    RtEntity *style = RiEntityCreateRenderStyle(nullptr, shader);
    if (!style) {
        // A refused shader stays the caller's.
        RiShaderDestroy((RtShader *)shader);
        return nullptr;
    }
    RtData flags{};
    flags.type = RI_TYPE_BITFIELD;
    flags.u.n32 = methods;
    RiEntitySetVariable(style, STYLE_FLAGS, &flags);
    return style;
}

void setShaderArgument(RtEntity *style, RtNat32 index, RtType type, RtNat32 value) {
    RtData data{};
    data.type = type;
    data.u.n32 = value;
    RiEntityAction(style, SET_SHADER_ARGUMENT, index, &data);
}

} // namespace

// ------------------------------------------------------------ RcExMVSessionView

RcExMVSessionView::~RcExMVSessionView() = default;

RcExMVSessionView *RcExMVSessionView::AsMVSessionView(RcExStdSessionView *view) {
    return dynamic_cast<RcExMVSessionView *>(view);
}

void RcExMVSessionView::CreateRenderStyles() {
    m_standardStyle = makeRenderStyle("photorealistic", METHOD_STANDARD);
    if (m_standardStyle) {
        // Arguments of the photorealistic shader, by their shader-table
        // indices: two switched on and one choice set to its second value.
        setShaderArgument(m_standardStyle, 1379, RI_TYPE_BOOLEAN, 1);
        setShaderArgument(m_standardStyle, 1382, RI_TYPE_BOOLEAN, 1);
        setShaderArgument(m_standardStyle, 1383, RI_TYPE_ENUM, 1);
        SetVarGenericPtr(VIEW_RENDER_STYLE, m_standardStyle);
    }
    m_automaticStyle = makeRenderStyle("photorealistic", METHOD_AUTOMATIC);
    if (m_automaticStyle) SetVarGenericPtr(VIEW_RENDER_STYLE, m_automaticStyle);
    m_activeStyle = makeRenderStyle("real time shaded", METHOD_ACTIVE);
    if (m_activeStyle) SetVarGenericPtr(VIEW_RENDER_STYLE, m_activeStyle);
    // An update that names no method renders with the automatic style.
    SetVarBitfield(VIEW_DEFAULT_UPDATE, METHOD_AUTOMATIC);
}

RtStatus RcExMVSessionView::CreateDropZone() {
    // The framework has no drop-zone widget to lay over the host window:
    // the view goes without one, which rendering does not need.
    return NO_DROP_ZONE;
}

RtStatus RcExMVSessionView::ResizeDropZone() {
    // Without a drop zone there is nothing to fit to the window.
    return 0;
}

// ------------------------------------------------------------ RcExMVMouseActionSelect

RcExMVMouseActionSelect::~RcExMVMouseActionSelect() = default;

RtStatus RcExMVMouseActionSelect::ClickAction(RcExRenderView *view, int32_t x, int32_t y) {
    RcExMouseActionSelect::ClickAction(view, x, y);
    RcExSelect(nullptr, view).SetCurrentEntitiesFromSelection();
    return 0;
}
