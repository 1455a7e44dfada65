// rcshdr3d.cpp - the 3-D row of the shader editors: a vector or point
// argument shown as its name, an optional point-pick button and three
// numeric edits; and the pick button, which asks the host for a point in its
// 3-D view and writes the picked point into the argument.

#include "quarnfw/rcshdr3d.h"

#include "quarn/rimemman.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfcallback.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfnotify.h"

namespace {

constexpr RtStatus SHDR3D_REFUSED = 0x40000002;   // wrong argument type, no host, no pending pick
constexpr uint32_t SHDR3D_PICK_TEXT = 8613;
constexpr RtNat32 SHDR3D_SESSION_STUDIO = 0xC08806u;   // the session's current light studio
constexpr RtNat32 SHDR3D_STUDIO_FLAGS = 0x60C001u;     // the studio's flag word
constexpr RtNat32 SHDR3D_STUDIO_BIT = 0x10u;
constexpr RtNat32 SHDR3D_BITS_ADD = 0x40000000u;
constexpr RtNat32 SHDR3D_BITS_CLEAR = 0x80000000u;
constexpr RtMessageValue SHDR3D_STUDIO_CHANGE = 0x420;

bool shdr3dIsVectorType(uint32_t type) {
    return type == RI_TYPE_VECTOR || type == RI_TYPE_POINT || type == RI_TYPE_DOUBLEPOINT ||
           type == RI_TYPE_DOUBLEVECTOR;
}

// Set by a pick button's own click notice (BN_CLICKED offered back to the
// button), which comes during the button's default handling of the release.
bool shdr3dClicked = false;

// The one pick that may run at a time and the point the host fills in.
RcShdrPtPickButt *shdr3dPending = nullptr;
double shdr3dPoint[3] = {0.0, 0.0, 0.0};

RtStatus shdr3dPickCompleted(double point[3], void *) {
    RcShdrPtPickButt *button = shdr3dPending;
    if (!button) return SHDR3D_REFUSED;
    const double *p = point ? point : shdr3dPoint;
    return button->PointPicked(p[0], p[1], p[2]);
}

RcCallBackHandler *shdr3dCallBack() {
    RcApplication *app = RfApp();
    return app ? app->GetCallBackHandler() : nullptr;
}

}   // namespace

// ------------------------------------------------------------ the edits' owner

RcEdit::RcEdit(RcShdr3DEdit *owner, uint32_t type, double value, double minimum, double maximum)
    : m_owner3D(owner), m_type(type), m_value(value), m_minimum(minimum), m_maximum(maximum), m_commitNotice(0) {
    m_notify = [](RcEdit *edit) {
        if (edit && edit->m_owner3D) edit->m_owner3D->ApplyFields();
    };
}

// ------------------------------------------------------------ the 3-D row

RcShdr3DEdit::RcShdr3DEdit(WnFont font) : RcStatic(font), m_rowFont(font) {}

RcShdr3DEdit::~RcShdr3DEdit() { destroyChildren(); }

void RcShdr3DEdit::destroyChildren() {
    // A slot is emptied before its edit goes, so that a commit the
    // destruction causes (the edit losing the focus) finds no full row.
    for (RcEdit *&slot : m_edits) {
        RcEdit *edit = slot;
        slot = nullptr;
        delete edit;
    }
    RcShdrPtPickButt *pick = m_pick;
    m_pick = nullptr;
    delete pick;
}

RtStatus RcShdr3DEdit::Setup(unsigned *nextId, RtEntity *entity, uint32_t argument, int rowHeight, int rowTop,
                             WnFont font) {
    m_entity = entity;
    m_argument = (uint16_t)(argument & 0xFFFFu);
    m_rowHeight = rowHeight;
    m_rowTop = rowTop;
    if (font) m_rowFont = font;
    RtData value{};
    const RtStatus status = RcShdrQueryArgument(m_entity, m_argument, &value);
    if ((status & 0x2) || !shdr3dIsVectorType(value.type)) return SHDR3D_REFUSED;
    m_type = value.type;
    for (int i = 0; i < 3; ++i) m_xyz[i] = value.u.dv[i];
    if (!m_hWnd || !nextId) return SHDR3D_REFUSED;

    m_font = m_rowFont;
    SendMessage(WN_WM_SETFONT, (WnWParam)m_rowFont, 0);
    const char *name = (const char *)RiShaderIndexGetString(m_argument);
    SetWindowText(name ? name : "");

    WcWnd *parent = GetParent();
    const WnRect empty{0, 0, 0, 0};
    RcCallBackHandler *handler = shdr3dCallBack();
    if (parent && handler && handler->Pick3DPoint(this, nullptr, nullptr) == 0) {
        WcString text;
        RfGetNotifyResourceString((int)SHDR3D_PICK_TEXT, text);
        auto *pick = new RcShdrPtPickButt(this, m_entity, m_argument, m_rowFont);
        if (pick->Create((const char *)text, WN_WS_CHILD | WN_WS_VISIBLE | WN_BS_PUSHBUTTON, empty, parent,
                         (*nextId)++)) {
            pick->SendMessage(WN_WM_SETFONT, (WnWParam)m_rowFont, 0);
            m_pick = pick;
        } else {
            delete pick;
        }
    }

    const char *help = RfGetShaderHelpString(m_argument);
    for (int i = 0; i < 3 && parent; ++i) {
        auto *edit = new RcEdit(this, m_type, m_xyz[i], m_minimum, m_maximum);
        if (!edit->Create(WN_WS_CHILD | WN_WS_VISIBLE | WN_WS_TABSTOP | WN_ES_AUTOHSCROLL | WN_ES_RIGHT, empty,
                          parent, (*nextId)++)) {
            delete edit;
            continue;
        }
        edit->SendMessage(WN_WM_SETFONT, (WnWParam)m_rowFont, 0);
        const intptr_t ex = WnGetWindowLongPtr(edit->m_hWnd, WN_GWL_EXSTYLE);
        WnSetWindowLongPtr(edit->m_hWnd, WN_GWL_EXSTYLE, ex | (intptr_t)WN_WS_EX_CLIENTEDGE);
        RcShdrAddHelpTip(edit, help);
        m_edits[i] = edit;
    }

    LayoutRows();
    UpdateWindow();
    return 0;
}

void RcShdr3DEdit::LayoutRows() {
    if (!m_layoutEnabled || !m_hWnd) return;
    WcWnd *parent = GetParent();
    if (!parent) return;
    RcShdrPlaceInRow(this, parent, 0.025, 0.325, m_rowTop, m_rowHeight);
    if (m_pick && m_pick->m_hWnd) RcShdrPlaceInRow(m_pick, parent, 0.35, 0.65, m_rowTop, m_rowHeight);
    static const double slots[3][2] = {{0.025, 0.325}, {0.35, 0.65}, {0.675, 0.975}};
    for (int i = 0; i < 3; ++i)
        if (m_edits[i] && m_edits[i]->m_hWnd)
            RcShdrPlaceInRow(m_edits[i], parent, slots[i][0], slots[i][1], m_rowTop + m_rowHeight, m_rowHeight);
}

RtStatus RcShdr3DEdit::Refresh() {
    RtData value{};
    const RtStatus status = RcShdrQueryArgument(m_entity, m_argument, &value);
    if (!(status & 0x2) && shdr3dIsVectorType(value.type))
        for (int i = 0; i < 3; ++i) m_xyz[i] = value.u.dv[i];
    for (int i = 0; i < 3; ++i)
        if (m_edits[i]) m_edits[i]->SetValue(m_xyz[i]);
    return 0;
}

RtStatus RcShdr3DEdit::ApplyFields() {
    if (!m_edits[0] || !m_edits[1] || !m_edits[2]) return SHDR3D_REFUSED;
    const double shown[3] = {m_edits[0]->GetValue(), m_edits[1]->GetValue(), m_edits[2]->GetValue()};
    if (shown[0] == m_xyz[0] && shown[1] == m_xyz[1] && shown[2] == m_xyz[2]) return 0;
    for (int i = 0; i < 3; ++i) m_xyz[i] = shown[i];
    RcShdrCancelRender();
    RtData value{};
    value.type = m_type;
    for (int i = 0; i < 3; ++i) value.u.dv[i] = m_xyz[i];
    RcShdrWriteArgument(m_entity, m_argument, &value);
    RcShdrNotifyWritten(this, 0);
    return 0;
}

RtStatus RcShdr3DEdit::SetPoint(double x, double y, double z) {
    const double xyz[3] = {x, y, z};
    for (int i = 0; i < 3; ++i)
        if (m_edits[i]) m_edits[i]->SetValue(xyz[i]);
    return ApplyFields();
}

WnResult RcShdr3DEdit::WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) {
    if (message == RFM_MESSAGE) {
        // The row is no message-map window: of the framework messages it
        // only takes the editor's request to lay the rows out again.
        const uint32_t id = (uint32_t)lParam;
        auto *block = reinterpret_cast<RtMessageGeneral *>(wParam);
        WnResult result = 0;
        if ((id & ~(RFM_ID_POSTED | RFM_ID_OWNS_LIST)) == RFM_ID_PARENTNOTIFY && block && block->a == 0) LayoutRows();
        else result = 2;
        if ((id & RFM_ID_POSTED) && wParam) {
            // A posted block (and a list made for it) is the receiver's.
            if ((id & RFM_ID_ENTITY) && (id & RFM_ID_OWNS_LIST))
                if (RtEntityRef *list = reinterpret_cast<RtMessageEntity *>(wParam)->list) RiEntityRefDestroy(list);
            RiDeallocate(reinterpret_cast<void *>(wParam));
        }
        return result;
    }
    return RcStatic::WindowProc(message, wParam, lParam);
}

// ------------------------------------------------------------ the pick button

RcShdrPtPickButt::RcShdrPtPickButt(RcShdr3DEdit *owner, RtEntity *entity, uint16_t argument, WnFont font)
    : m_owner(owner), m_entity(entity), m_argument(argument), m_font(font) {}

RcShdrPtPickButt::~RcShdrPtPickButt() {
    // A pick the host still runs must not reach a button that is gone.
    if (shdr3dPending == this) shdr3dPending = nullptr;
}

RcShdrPtPickButt *RcShdrPtPickButt::PendingPick() { return shdr3dPending; }

RtStatus RcShdrPtPickButt::StartPick() {
    shdr3dPending = this;
    RcCallBackHandler *handler = shdr3dCallBack();
    if (!handler) return SHDR3D_REFUSED;
    return handler->Pick3DPoint(this, shdr3dPoint, shdr3dPickCompleted);
}

RtStatus RcShdrPtPickButt::PointPicked(double x, double y, double z) {
    RtData point{};
    point.type = RI_TYPE_POINT;
    point.u.dv[0] = x;
    point.u.dv[1] = y;
    point.u.dv[2] = z;
    RcShdrCancelRender();

    // The current light studio gets bit 0x10 for the write when it has it
    // clear, and loses it again afterwards.
    RtEntity *studio = nullptr;
    bool bitSet = false;
    RtData current{};
    if (RtEntity *session = RiSessionGet(); session && RiEntityGetVariable(session, SHDR3D_SESSION_STUDIO, &current) == 0)
        studio = (RtEntity *)current.u.ptr;
    RtData flags{};
    if (studio && RiEntityGetVariable(studio, SHDR3D_STUDIO_FLAGS, &flags) == 0 && !(flags.u.n32 & SHDR3D_STUDIO_BIT)) {
        RtData add{};
        add.type = RI_TYPE_BITFIELD;
        add.u.n32 = SHDR3D_BITS_ADD | SHDR3D_STUDIO_BIT;
        if (RiEntitySetVariable(studio, SHDR3D_STUDIO_FLAGS, &add) == 0) {
            bitSet = true;
            RfSendGenMsgToParent(this, RFM_ID_UPDATEENTITYCHANGED, (RtMessageValue)studio, SHDR3D_STUDIO_CHANGE, 0, 0);
        }
    }

    RcShdrWriteArgument(m_entity, m_argument, &point);

    if (bitSet) {
        RtData clear{};
        clear.type = RI_TYPE_BITFIELD;
        clear.u.n32 = SHDR3D_BITS_CLEAR | SHDR3D_STUDIO_BIT;
        RiEntitySetVariable(studio, SHDR3D_STUDIO_FLAGS, &clear);
        RfSendGenMsgToParent(this, RFM_ID_UPDATEENTITYCHANGED, (RtMessageValue)studio, SHDR3D_STUDIO_CHANGE, 0, 0);
    }

    if (m_owner) m_owner->SetPoint(x, y, z);
    return 0;
}

RtStatus RcShdrPtPickButt::RFM_GenUserMsg(uint32_t id, RtMessageValue a, RtMessageValue b, RtMessageValue c) {
    if (id == RC_SHDR_MSG_PICK_POINT) {
        StartPick();
        return 0;
    }
    return RcMsgMap::RFM_GenUserMsg(id, a, b, c);
}

bool RcShdrPtPickButt::OnChildNotify(uint32_t message, WnWParam wParam, WnLParam lParam, WnResult *result) {
    if (message == WN_WM_COMMAND && WN_HIWORD(wParam) == WN_BN_CLICKED) {
        shdr3dClicked = true;
        if (result) *result = 0;
        return true;
    }
    return WcButton::OnChildNotify(message, wParam, lParam, result);
}

WnResult RcShdrPtPickButt::WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) {
    switch (message) {
    case RFM_MESSAGE: return RFM_MsgMapTranslate(wParam, lParam);
    case WN_WM_LBUTTONUP: {
        shdr3dClicked = false;
        const WnResult result = WcButton::WindowProc(message, wParam, lParam);
        if (shdr3dClicked && m_hWnd) RfSendGenMsgToWindow(this, RC_SHDR_MSG_PICK_POINT, 0, 0, 0, 1);
        if (WcWnd *parent = m_hWnd ? GetParent() : nullptr) parent->SetFocus();
        return result;
    }
    default: return WcButton::WindowProc(message, wParam, lParam);
    }
}
