// rwscenerypages.cpp - the scaling (53) and rotation (57) pages of the
// scenery editor: rows that show and change the scenery's scale factors and
// its rotation about z.

#include <cstring>

#include "quarnfw/rcscenerysub.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rwscenery.h"

namespace {

// Both pages run the same cycle. Refresh reads the scenery into a member vector and passes the
// numbers to child controls; a control answers with a user message holding a pointer to a double.
// RFM_GenUserMsg puts that number into the member vector and hands the vector to scpWriteVector,
// and the parent is asked to update its preview if something was written. m_scenery is a plain
// pointer, so the exchange and remove notices have to keep it current. CreateControls needs an
// existing window, and the other methods skip controls that have not been made.
constexpr RtStatus SCP_NO_PARENT = 0x40000000;
constexpr RtStatus SCP_REFUSED = 0x40000002;
constexpr RtStatus SCP_NO_MEMORY = 0x40000006;
constexpr RtNat32 SCP_TYPE_SCENERY = 9;
constexpr RtNat32 SCP_VAR_TYPE = 0x908002u, SCP_VAR_SCALE = 0x90800Cu, SCP_VAR_ROTATION = 0x90800Du;
constexpr uint32_t SCP_MSG_SCALE = 0xC00C9, SCP_MSG_ROTATE = 0xC00CA;
constexpr uint32_t SCP_CHANGE_REREAD = 0x2000;
constexpr int SCP_ROW_PITCH = 24;
constexpr unsigned SCP_FIRST_ID = 2000;
constexpr int SCP_TEXT_ROTATION = 8526;
constexpr int SCP_TEXT_WIDTH = 8510, SCP_TEXT_DEPTH = 8511, SCP_TEXT_HEIGHT = 8509, SCP_TEXT_RADIUS = 8513,
              SCP_TEXT_SIZE = 8514;

bool scpIsScenery(RtEntity *entity) { return entity && RiEntityIsType(entity, SCP_TYPE_SCENERY); }

// Just the low 12 bits decide, and 0x400 to 0xBFF is accepted: a code of 0x12800 gives 0x800 and
// passes, 0x12C00 gives 0xC00 and does not.
bool scpExchangeCode(uint32_t code) {
    const uint32_t low = code & 0xFFF;
    return low >= 0x400 && low <= 0xBFF;
}

// With a null scenery or a failed read *type is left alone, so a page keeps the type it had.
void scpReadType(RtEntity *scenery, uint32_t *type) {
    RtData value{};
    if (scenery && RiEntityGetVariable(scenery, SCP_VAR_TYPE, &value) == 0) *type = value.u.n32;
}

// The vector variable into v; the fallback when it cannot be read.
void scpReadVector(RtEntity *scenery, RtNat32 variable, double *v, double fallback) {
    RtData value{};
    // The type is tested before dv is used, so a value of another type ends in the fallback
    // instead of being taken for three doubles.
    if (scenery && RiEntityGetVariable(scenery, variable, &value) == 0 && value.type == RI_TYPE_DOUBLEVECTOR) {
        for (int i = 0; i < 3; ++i) v[i] = value.u.dv[i];
        return;
    }
    for (int i = 0; i < 3; ++i) v[i] = fallback;
}

// Writes the vector when it differs from what the scenery holds: an
// unchanged write would still mark the placement as edited and rebuild it.
// The render is cancelled before a write.
RtStatus scpWriteVector(RtEntity *scenery, RtNat32 variable, const double *v, bool *written) {
    *written = false;
    if (!scenery) return 0;
    RtData held{};
    // The comparison is exact, so even a tiny change is written. If the held value cannot be read
    // or is not a vector, the test fails and the write goes ahead.
    if (RiEntityGetVariable(scenery, variable, &held) == 0 && held.type == RI_TYPE_DOUBLEVECTOR &&
        held.u.dv[0] == v[0] && held.u.dv[1] == v[1] && held.u.dv[2] == v[2])
        return 0;
    if (RcApplication *app = RfApp()) app->RenderCancel();
    RtData value{};
    value.type = RI_TYPE_DOUBLEVECTOR;
    for (int i = 0; i < 3; ++i) value.u.dv[i] = v[i];
    const RtStatus status = RiEntitySetVariable(scenery, variable, &value);
    *written = status == 0;
    return status;
}

WnFont scpFont(WcFont *font) { return font ? (WnFont)font->GetSafeHandle() : nullptr; }

void scpSetChildFonts(WcWnd *window, WcFont *font) {
    if (!window || !window->m_hWnd || !font) return;
    for (WnWindow child = WnGetWindow(window->m_hWnd, WN_GW_CHILD); child; child = WnGetWindow(child, WN_GW_HWNDNEXT))
        WnSendMessage(child, WN_WM_SETFONT, (WnWParam)font->GetSafeHandle(), 1);
}

}   // namespace

// ---------------------------------------------------------------- scaling page

RcSceneryScaling::RcSceneryScaling() { m_autoResizable = 1; }

RcSceneryScaling::~RcSceneryScaling() {
    // Looping by reference lets the array slot itself be cleared. A slot that was never filled is
    // null, and deleting null does nothing.
    for (RcSceneryScale *&scale : m_scales) {
        delete scale;
        scale = nullptr;
    }
}

RtStatus RcSceneryScaling::CreateControls() {
    RcResourceGuard guard;
    if (!m_hWnd) return SCP_REFUSED;
    unsigned nextId = SCP_FIRST_ID;
    const uint32_t style = WN_WS_CHILD | WN_WS_VISIBLE | WN_BS_BITMAP | WN_BS_OWNERDRAW;
    for (int i = 0; i < 3; ++i) {
        if (m_scales[i]) continue;
        auto *scale = new RcSceneryScale;
        if (!scale) return SCP_NO_MEMORY;
        if (!scale->Create("", style, WnRect{0, 0, 0, 0}, this, nextId++)) {
            delete scale;
            return SCP_REFUSED;
        }
        m_scales[i] = scale;
        scale->Create(&nextId, SCP_MSG_SCALE, 0, i * SCP_ROW_PITCH, 1.0, scpFont(m_font));
        // Rows stay hidden until Refresh knows the type and which rows it uses.
        scale->Show(0);
    }
    return 0;
}

void RcSceneryScaling::Refresh() {
    if (!m_scenery) return;
    scpReadType(m_scenery, &m_type);
    scpReadVector(m_scenery, SCP_VAR_SCALE, m_scale, 1.0);
    struct Row {
        int text;
        int shown;
    };
    const Row none[3] = {{0, 0}, {0, 0}, {0, 0}};
    const Row box[3] = {{SCP_TEXT_WIDTH, 1}, {SCP_TEXT_DEPTH, 1}, {SCP_TEXT_HEIGHT, 1}};
    const Row cyclorama[3] = {{SCP_TEXT_RADIUS, 1}, {SCP_TEXT_HEIGHT, 1}, {0, 0}};
    const Row sphere[3] = {{SCP_TEXT_SIZE, 1}, {0, 0}, {0, 0}};
    // Type 1 hides all three rows. A type outside 1 to 4 gives a null table: labels and visibility
    // then stay as they are, while the values are still set.
    const Row *rows = m_type == 1 ? none : m_type == 2 ? box : m_type == 3 ? cyclorama : m_type == 4 ? sphere : nullptr;
    for (int i = 0; i < 3; ++i) {
        RcSceneryScale *scale = m_scales[i];
        if (!scale) continue;
        if (rows) {
            if (rows[i].text) {
                WcString text;
                RfGetNotifyResourceString(rows[i].text, text);
                scale->SetLabel((const char *)text);
            }
            scale->Show(rows[i].shown);
        }
        // The second row holds z for a cyclorama, y otherwise.
        const int component = (i == 1 && m_type == 3) ? 2 : i;
        scale->SetValue(m_scale[component]);
    }
    Invalidate(true);
}

RtStatus RcSceneryScaling::RFM_SetEntity(RtEntity *entity, int) {
    RcResourceGuard guard;
    if (!scpIsScenery(entity)) return 0;
    m_scenery = entity;
    // What was just read is what the scenery holds: nothing is written back.
    Refresh();
    return 0;
}

RtStatus RcSceneryScaling::RFM_SetFont(WcFont *font) {
    // The base handler comes first because the rest works from m_font, not from the argument.
    const RtStatus status = RcMsgMap::RFM_SetFont(font);
    scpSetChildFonts(this, m_font);
    for (RcSceneryScale *scale : m_scales)
        if (scale && m_font) scale->SetFont(scpFont(m_font));
    return status;
}

RtStatus RcSceneryScaling::RFM_ExchangeEntity(RtEntity *entity, RtEntity *other, uint32_t code) {
    if (scpExchangeCode(code) && entity && entity == m_scenery) {
        // If the replacement is not a scenery the page lets go: Refresh then returns at once, and
        // RFM_GenUserMsg ignores the rows until another scenery is set.
        m_scenery = scpIsScenery(other) ? other : nullptr;
        Refresh();
    }
    return 0;
}

RtStatus RcSceneryScaling::RFM_RemoveEntity(RtEntity *, RtEntity *entity) {
    // The pointer is dropped so that no later message reaches the removed entity. The rows go on
    // showing their last values.
    if (entity && entity == m_scenery) m_scenery = nullptr;
    return 0;
}

RtStatus RcSceneryScaling::RFM_EntityChanged(RtEntity *entity, uint32_t code) {
    // A null entity counts as a change that may concern this scenery, so it rereads too. A notice
    // without the 0x2000 bit is ignored.
    if ((code & SCP_CHANGE_REREAD) && m_scenery && (!entity || entity == m_scenery)) Refresh();
    return 0;
}

RtStatus RcSceneryScaling::RFM_ParentNotify(uint32_t type) {
    if (type != 0 || !m_hWnd || !WnGetParent(m_hWnd)) return SCP_NO_PARENT;
    return RfSendGenMsgToChildren(this, RFM_ID_PARENTNOTIFY, 0, 0, 0, 0);
}

// Turns one row's number into a full scale vector. The pointer in b is compared with the three
// rows to find the index, and an unknown control changes nothing. The posted bits are masked off,
// so sent and posted forms of the message are treated alike.
RtStatus RcSceneryScaling::RFM_GenUserMsg(uint32_t id, RtMessageValue a, RtMessageValue b, RtMessageValue) {
    RcResourceGuard guard;
    if ((id & ~RFM_ID_POSTED) != SCP_MSG_SCALE) return SCP_REFUSED;
    const auto *value = reinterpret_cast<const double *>(a);
    auto *control = reinterpret_cast<RcSceneryScale *>(b);
    if (!m_scenery || !value || !control) return 0;
    int index = -1;
    for (int i = 0; i < 3; ++i)
        if (m_scales[i] == control) index = i;
    if (index < 0) return 0;
    const double v = *value;
    double next[3] = {m_scale[0], m_scale[1], m_scale[2]};
    // For type 3 the first row is a radius, so x and y move together: from {1, 1, 2}, a 3 in row 0
    // gives {3, 3, 2}, and a 5 in row 1 then gives {3, 3, 5}. Type 4 sets all three alike. For
    // other types next keeps the old factors.
    switch (m_type) {
    case 2: next[index] = v; break;
    case 3:
        if (index == 0) next[0] = next[1] = v;
        else if (index == 1) next[2] = v;
        break;
    case 4:
        if (index == 0) next[0] = next[1] = next[2] = v;
        break;
    default: break;
    }
    for (int i = 0; i < 3; ++i) m_scale[i] = next[i];
    bool written = false;
    const RtStatus status = scpWriteVector(m_scenery, SCP_VAR_SCALE, m_scale, &written);
    if (written && GetParent()) RfSendGenMsgToParent(this, RFM_ID_UPDATEPREVIEW, 1, 0, 0, 0);
    return status;
}

// ---------------------------------------------------------------- rotation page

RcSceneryRotation::RcSceneryRotation() = default;

RcSceneryRotation::~RcSceneryRotation() {
    delete m_rotate;
    m_rotate = nullptr;
}

RtStatus RcSceneryRotation::CreateControls() {
    RcResourceGuard guard;
    if (!m_hWnd) return SCP_REFUSED;
    if (m_rotate) return 0;
    unsigned nextId = SCP_FIRST_ID;
    auto *rotate = new RcSceneryRotate;
    if (!rotate) return SCP_NO_MEMORY;
    WcString text;
    RfGetNotifyResourceString(SCP_TEXT_ROTATION, text);
    if (!rotate->Create(WN_TRACKBAR_CLASS, (const char *)text, WN_WS_CHILD | WN_WS_VISIBLE | WN_TBS_NOTICKS,
                        WnRect{0, 0, 0, 0}, this, nextId++)) {
        delete rotate;
        return SCP_REFUSED;
    }
    // Stored before the second Create, so the destructor frees the control even if that call
    // reports a failure. Its status goes to the caller.
    m_rotate = rotate;
    return rotate->Create(&nextId, SCP_MSG_ROTATE, 0, 0, scpFont(m_font), 1000.0);
}

void RcSceneryRotation::Refresh() {
    if (!m_scenery) return;
    scpReadType(m_scenery, &m_type);
    // Type 1 hides the control, but its value is still read and set.
    if (m_rotate) m_rotate->Show(m_type != 1);
    scpReadVector(m_scenery, SCP_VAR_ROTATION, m_rotation, 0.0);
    Invalidate(true);
    // The control shows z alone. The x and y just read stay in m_rotation, so that a later write
    // can hand them back unchanged.
    if (m_rotate) m_rotate->SetValue(m_rotation[2]);
}

RtStatus RcSceneryRotation::RFM_SetEntity(RtEntity *entity, int flag) {
    RcResourceGuard guard;
    if (!scpIsScenery(entity)) return 0;
    m_scenery = entity;
    // What was just read is what the scenery holds: nothing is written back.
    Refresh();
    return RcMsgMap::RFM_SetEntity(entity, flag);
}

RtStatus RcSceneryRotation::RFM_SetFont(WcFont *font) {
    const RtStatus status = RcMsgMap::RFM_SetFont(font);
    scpSetChildFonts(this, m_font);
    if (m_rotate && m_font) m_rotate->SetFont(scpFont(m_font));
    return status;
}

RtStatus RcSceneryRotation::RFM_ExchangeEntity(RtEntity *entity, RtEntity *other, uint32_t code) {
    if (scpExchangeCode(code) && entity && entity == m_scenery) {
        m_scenery = scpIsScenery(other) ? other : nullptr;
        Refresh();
    }
    return 0;
}

RtStatus RcSceneryRotation::RFM_RemoveEntity(RtEntity *, RtEntity *entity) {
    if (entity && entity == m_scenery) m_scenery = nullptr;
    return 0;
}

RtStatus RcSceneryRotation::RFM_EntityChanged(RtEntity *entity, uint32_t code) {
    if ((code & SCP_CHANGE_REREAD) && m_scenery && (!entity || entity == m_scenery)) Refresh();
    return 0;
}

RtStatus RcSceneryRotation::RFM_ParentNotify(uint32_t type) {
    if (type != 0 || !m_hWnd) return SCP_NO_PARENT;
    WcWnd *parent = GetParent();
    if (!parent) return SCP_NO_PARENT;
    if (IsAutoResizable()) {
        RcApplication *app = RfApp();
        const int m0 = app ? app->GetMetrics(RC_METRIC_MARGIN_X) : 0;
        WnRect pr{}, own{};
        parent->GetWindowRect(&pr);
        GetWindowRect(&own);
        WnPoint top{own.left, own.top};
        // GetWindowRect gives screen coordinates, while MoveWindow wants the parent's client ones.
        // Only y is kept, as x becomes the margin.
        WnScreenToClient(parent->m_hWnd, &top);
        // About two thirds of the parent's width inside the margins, less one more margin. A
        // parent 324 wide with a margin of 3 gives 318 / 3 * 2 - 3 = 209. The division comes
        // first, so its remainder is dropped.
        const int width = ((pr.right - pr.left) - 2 * m0) / 3 * 2 - m0;
        MoveWindow(m0, top.y, width, own.bottom - own.top, true);
    }
    return RfSendGenMsgToChildren(this, RFM_ID_PARENTNOTIFY, 0, 0, 0, 0);
}

RtStatus RcSceneryRotation::RFM_GenUserMsg(uint32_t id, RtMessageValue a, RtMessageValue b, RtMessageValue) {
    RcResourceGuard guard;
    if ((id & ~RFM_ID_POSTED) != SCP_MSG_ROTATE) return SCP_REFUSED;
    const auto *value = reinterpret_cast<const double *>(a);
    if (!m_scenery || !value || reinterpret_cast<RcSceneryRotate *>(b) != m_rotate) return 0;
    m_rotation[2] = *value;
    bool written = false;
    const RtStatus status = scpWriteVector(m_scenery, SCP_VAR_ROTATION, m_rotation, &written);
    if (written) RfSendGenMsgToParent(this, RFM_ID_UPDATEPREVIEW, 0, 0, 0, 0);
    return status;
}
