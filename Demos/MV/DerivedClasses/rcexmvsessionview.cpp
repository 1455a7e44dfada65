// The host's session-view wrapper: its render styles and the drop zone over
// the host window; the host's drop zone and its select mouse action.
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
// Visible, splittable, set-entity and set-entity-indirectly allowed.
constexpr uint64_t DROP_ZONE_STYLE = 0x261;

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

// The members do it in order: the drop zone, then the host window's object.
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
    WnWindow host = GetHWND();
    if (!host || !WnIsWindow(host)) return NO_DROP_ZONE;
    if (m_dropZone.GetWindow()) return NO_DROP_ZONE;
    // An object left from a zone whose window went with the host's old one.
    m_zoneParent.reset();
    std::unique_ptr<WcWnd> parent(new WcWnd);
    // Attached, not subclassed: the host window keeps its own procedure. A
    // window that another object stands for already is not taken.
    if (!parent || !parent->Attach(host)) return NO_DROP_ZONE;
    const RtStatus status = m_dropZone.Create(parent.get(), "", DROP_ZONE_STYLE);
    if (RI_STATUS_FAILED(status)) return status;
    if (!m_dropZone.GetWindow()) return NO_DROP_ZONE;
    m_zoneParent = std::move(parent);
    m_dropZone.SetDZWindow(m_zoneParent.get());
    m_dropZone.SetRenderView(this);
    ResizeDropZone();
    return 0;
}

RtStatus RcExMVSessionView::ResizeDropZone() {
    WcWnd *zone = m_dropZone.GetWindow();
    WnWindow host = GetHWND();
    WnRect rect{};
    if (!zone || !zone->m_hWnd || !host || !WnGetWindowRect(host, &rect)) return 0;
    m_dropZone.MoveWindow(0, 0, rect.right - rect.left, rect.bottom - rect.top, 1);
    return 0;
}

// ------------------------------------------------------------ RcExMVDropZone

RcExMVDropZone::~RcExMVDropZone() = default;

RtStatus RcExMVDropZone::Create(WcWnd *parent, const char *name, uint64_t style) {
    const RtStatus status = RcWidget::Create(parent, name, style);
    // Kernel memory: null when there is none, and the zone keeps what it had.
    if (RcExMouseAction *select = new RcExMVMouseActionSelect(0)) {
        RcExMouseAction *only[] = {select};
        SetMouseActions(only, 1);
    }
    return status;
}

// ------------------------------------------------------------ RcExMVMouseActionSelect

RcExMVMouseActionSelect::~RcExMVMouseActionSelect() = default;

RtStatus RcExMVMouseActionSelect::ClickAction(RcExRenderView *view, int32_t x, int32_t y) {
    RcExMouseActionSelect::ClickAction(view, x, y);
    RcExSelect(nullptr, view).SetCurrentEntitiesFromSelection();
    return 0;
}
