// rcshdrbase.cpp - what the argument rows share: argument query and write,
// the numeric value channel with linked arguments, the row layout, labels
// and help tips.

#include <cmath>
#include <cstdint>
#include <limits>

#include "quarnfw/rcshdrsub.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfcwnd.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfstatic.h"

namespace {

// Bit 0x2 is set here, the bit the 3-D row and the bit-set dialog test on a query's status.
// RcShdrQueryArgumentInfo and RcShdrWriteArgument return this value for a null entity or value,
// before the kernel is called.
constexpr RtStatus SHB_BAD = 0x40000002u;
constexpr RtNat32 SHB_ACTION_QUERY = 10u;
constexpr RtNat32 SHB_ACTION_SET = 0x8009u;
constexpr RtNat32 SHB_QUERY_VALUE = 0x170002u;
constexpr uint32_t SHB_LABEL_STYLE = 0x50000000u;   // visible child

bool shbIsNumber(RtType type) {
    return type == RI_TYPE_INT32 || type == RI_TYPE_NAT32 || type == RI_TYPE_FLOAT || type == RI_TYPE_DOUBLE;
}

bool shbIsVector(RtType type) {
    return type == RI_TYPE_VECTOR || type == RI_TYPE_POINT || type == RI_TYPE_DOUBLEPOINT ||
           type == RI_TYPE_DOUBLEVECTOR;
}

// The number a value of types 1 to 4 holds; 0.0 for any other type.
double shbNumber(const RtData &data) {
    switch (data.type) {
    case RI_TYPE_INT32: return (double)data.u.i32;
    case RI_TYPE_NAT32: return (double)data.u.n32;
    // A float argument is also held as a double in u.d, so both types read the same member.
    // shbStore relies on the same layout when it writes.
    case RI_TYPE_FLOAT:
    case RI_TYPE_DOUBLE: return data.u.d;
    default: return 0.0;
    }
}

// The vector component the link flags choose (x first); -1 for none.
int shbComponent(uint32_t linkFlags) {
    if (linkFlags & RC_SHDR_LINK_X) return 0;
    if (linkFlags & RC_SHDR_LINK_Y) return 1;
    if (linkFlags & RC_SHDR_LINK_Z) return 2;
    return -1;
}

// A number stored into a value of its own numeric type. Integers are
// truncated toward zero and held to their type's range (a number outside
// it, or one that is not a number, cannot be converted as it comes).
void shbStore(RtData &data, double v) {
    switch (data.type) {
    case RI_TYPE_INT32:
        // The test for not-a-number must come first: such a value fails both range comparisons and
        // would reach the cast, which is undefined for it. For the rest, 3.9 stores 3, -3.9 stores
        // -3 and 3e9 stores 2147483647.
        if (std::isnan(v)) data.u.i32 = 0;
        else if (v >= 2147483647.0) data.u.i32 = std::numeric_limits<RtInt32>::max();
        else if (v <= -2147483648.0) data.u.i32 = std::numeric_limits<RtInt32>::min();
        else data.u.i32 = (RtInt32)v;
        break;
    case RI_TYPE_NAT32:
        if (std::isnan(v) || v <= 0.0) data.u.n32 = 0;
        else if (v >= 4294967295.0) data.u.n32 = std::numeric_limits<RtNat32>::max();
        else data.u.n32 = (RtNat32)v;
        break;
    case RI_TYPE_FLOAT:
    case RI_TYPE_DOUBLE: data.u.d = v; break;
    default: break;
    }
}

// The linked argument's number (types 1 to 4; anything else and a failed
// query count as 0.0).
double shbLinkedNumber(RtEntity *entity, uint16_t linked) {
    // The 0.0 fallback reaches the link arithmetic of both callers. In ReadValue a sum then shows
    // the argument alone and a product shows 0, while ApplyValue refuses to undo a product or a
    // quotient by it.
    RtData data{};
    if (RI_STATUS_FAILED(RcShdrQueryArgument(entity, linked, &data))) return 0.0;
    return shbNumber(data);
}

// The parent of a window as a framework control window, or null.
RcCWnd *shbControlParent(WcWnd *window) {
    if (!window || !window->m_hWnd) return nullptr;
    return dynamic_cast<RcCWnd *>(WcWnd::FromHandlePermanent(WnGetParent(window->m_hWnd)));
}

// Width times fraction, truncated. The fractions are decimal (0.5125 of 400
// is 205): a product that falls a rounding error short of a whole pixel
// counts as that pixel.
int shbPixels(int32_t width, double fraction) {
    const double x = (double)width * fraction;
    // The cast truncates toward zero, so the nudge goes away from zero on either side. A negative
    // width can come from RcShdrPlaceInRow when the parent is narrower than a scroll bar. The
    // nudge is far too small to round up a true fraction: 0.325 of 399 is 129.675 and stays 129.
    return (int)(x + (x >= 0.0 ? 1e-7 : -1e-7));
}

}   // namespace

// ------------------------------------------------------------ argument access

RtStatus RcShdrQueryArgument(RtEntity *entity, uint16_t argument, RtData *value) {
    return RcShdrQueryArgumentInfo(entity, argument, SHB_QUERY_VALUE, value);
}

RtStatus RcShdrQueryArgumentInfo(RtEntity *entity, uint16_t argument, uint32_t query, RtData *value) {
    if (!entity || !value) return SHB_BAD;
    return RiEntityAction(entity, SHB_ACTION_QUERY, (RtNat32)argument, (RtNat32)query, value);
}

RtStatus RcShdrWriteArgument(RtEntity *entity, uint16_t argument, const RtData *value) {
    if (!entity || !value) return SHB_BAD;
    // The action takes a writable value but only reads it: hand it a copy.
    RtData copy = *value;
    return RiEntityAction(entity, SHB_ACTION_SET, (RtNat32)argument, &copy);
}

void RcShdrCancelRender() {
    if (RcApplication *app = RfApp()) app->RenderCancel();
}

void RcShdrNotifyWritten(WcWnd *window, int live) {
    if (!window || !window->m_hWnd || !WnGetParent(window->m_hWnd)) return;
    RfSendGenMsgToParent(window, RC_SHDR_MSG_WRITTEN, (RtMessageValue)(live ? 1 : 0), 0, 0, 0);
}

// ------------------------------------------------------------ labels, tips, mouse

void RcShdrAddHelpTip(WcWnd *window, const char *text) {
    if (!text) return;
    if (RcCWnd *parent = shbControlParent(window)) parent->ToolTip().ToolTipAddTool(window, text);
}

void RcShdrRelayMouse(WcWnd *window, uint32_t message, WnWParam wParam, WnLParam lParam) {
    if (!window || !window->m_hWnd) return;
    WnWindow parent = WnGetParent(window->m_hWnd);
    if (RcCWnd *control = shbControlParent(window)) {
        const WnMessage m{window->m_hWnd, message, wParam, lParam, 0, {WN_GET_X_LPARAM(lParam), WN_GET_Y_LPARAM(lParam)}};
        control->ToolTip().ToolTipRelayEvent(&m);
    }
    // After a click the editor keeps the keyboard focus.
    const bool buttonUp = message == WN_WM_LBUTTONUP || message == WN_WM_RBUTTONUP || message == WN_WM_MBUTTONUP;
    if (buttonUp && parent) WnSetFocus(parent);
}

// Tells whether a button release was a click. The flag behind clicked is the one the button's own
// click notice sets while the default handling runs, so it is cleared before that call and again
// after it. The caller passes result on as the answer to the message.
bool RcShdrButtonReleaseClicked(WcButton *button, int *clicked, WnWParam wParam, WnLParam lParam,
                                WnResult *result) {
    *clicked = 0;
    WnRect client{};
    button->GetClientRect(&client);
    const int x = WN_GET_X_LPARAM(lParam), y = WN_GET_Y_LPARAM(lParam);
    // The pushed state and the position are taken before the default handling, because that
    // handling ends the push and the state would then read as released.
    const bool pushed = (button->GetState() & WN_BST_PUSHED) != 0;
    const bool inside = x >= client.left && x < client.right && y >= client.top && y < client.bottom;
    const WnWindow parent = WnGetParent(button->m_hWnd);
    const bool offered = parent && WcWnd::FromHandlePermanent(parent);
    *result = button->WcButton::WindowProc(WN_WM_LBUTTONUP, wParam, lParam);
    // A parent that is no framework window offers no notice back to the button, so there the
    // pushed state and the position decide instead. The window is tested first because the click's
    // handling may have destroyed it, and then no click is reported.
    const bool click = button->m_hWnd && (*clicked || (!offered && pushed && inside));
    *clicked = 0;
    return click;
}

// The caller owns the returned label and has to delete it, as the bit-set row does in its
// destructor. Null means that there was no parent window or that creation failed.
RcStatic *RcShdrCreateLabel(WcWnd *parent, unsigned *nextId, const char *text, uint16_t argument, WnFont font) {
    if (!parent || !parent->m_hWnd) return nullptr;
    if (!text) text = (const char *)RiShaderIndexGetString(argument);
    RcStatic *label = new RcStatic(font);
    // The id is used up even if the creation below fails, so later controls do not get it again.
    // Without a counter the label gets 0xFFFF.
    const uint32_t id = nextId ? (*nextId)++ : 0xFFFFu;
    const WnRect empty{0, 0, 0, 0};
    if (!label->Create(nullptr, text ? text : "", SHB_LABEL_STYLE, empty, parent, id)) {
        delete label;
        return nullptr;
    }
    return label;
}

void RcShdrPlaceInRow(WcWnd *window, WcWnd *parent, double from, double to, int top, int height) {
    if (!window || !window->m_hWnd || !parent || !parent->m_hWnd) return;
    WnRect r{};
    parent->GetWindowRect(&r);
    // Room for a vertical scroll bar is kept free whether or not one is showing. With a parent 417
    // wide and a bar of 17, the width is 400, and the fractions 0.025 to 0.325 give pixels 10 to
    // 130.
    const int32_t width = r.right - r.left - WnGetSystemMetrics(WN_SM_CXVSCROLL);
    const int left = shbPixels(width, from);
    // The width is the difference of two rounded edges, not a rounded width, so windows given the
    // same fraction share an edge exactly. At width 399 the edges 9 and 129 give 120, where 0.3 of
    // 399 would give 119.
    window->MoveWindow(left, top, shbPixels(width, to) - left, height, true);
    window->Invalidate();
}

// ------------------------------------------------------------ value channel

RcShdrEditBase::~RcShdrEditBase() = default;

// The fields are set before the read because ReadValue works from them. If the read fails, the row
// already refers to the new argument but keeps the number and type it had.
RtStatus RcShdrEditBase::SetArgument(RtEntity *entity, uint16_t argument, uint16_t linked, uint32_t linkFlags) {
    m_entity = entity;
    m_argument = argument;
    m_linked = linked;
    m_linkFlags = linkFlags;
    const RtStatus status = ReadValue();
    return RI_STATUS_FAILED(status) ? status : 0;
}

bool RcShdrEditBase::hasLink() const { return m_linked != 0 && m_linked != m_argument; }

// Turns the stored argument into the number the row shows, applying the link if there is one. It
// only updates the members; the control itself is not touched here.
RtStatus RcShdrEditBase::ReadValue() {
    RtData data{};
    const RtStatus status = RcShdrQueryArgument(m_entity, m_argument, &data);
    // An argument that cannot be read keeps what the row shows.
    if (RI_STATUS_FAILED(status)) return status;
    m_type = data.type;
    double shown = m_value;
    if (shbIsNumber(data.type)) {
        shown = shbNumber(data);
    } else if (shbIsVector(data.type)) {
        const int c = shbComponent(m_linkFlags);
        shown = c < 0 ? 0.0 : data.u.dv[c];
    }
    if (hasLink() && (m_linkFlags & RC_SHDR_LINK_RELATIVE)) {
        const double l = shbLinkedNumber(m_entity, m_linked);
        // Exactly one operation bit has to be set; a combination matches no case and leaves the
        // number as it is. With operation 0x04, a linked 2 and an argument of 3 show 5, and
        // ApplyValue later takes the 2 off again.
        switch (m_linkFlags & 0xFCu) {
        case 0x04: shown = l + shown; break;
        case 0x08: shown = shown - l; break;
        case 0x10: shown = l - shown; break;
        case 0x20: shown = l * shown; break;
        // A quotient by zero has no number to show: the row shows the
        // argument as it is.
        case 0x40: if (l != 0.0) shown = shown / l; break;
        case 0x80: if (shown != 0.0) shown = l / shown; break;
        default: break;
        }
    }
    // ApplyValue compares the control with m_value, so a control that still holds the number just
    // read causes no write.
    m_value = shown;
    m_lastWritten = shown;
    return 0;
}

void RcShdrEditBase::OnWriteRefused() { ReadValue(); }

RtStatus RcShdrEditBase::writeOwn(const RtData &data, bool &refused) {
    const RtStatus status = RcShdrWriteArgument(m_entity, m_argument, &data);
    if (RI_STATUS_FAILED(status)) refused = true;
    return status;
}

RtStatus RcShdrEditBase::ApplyValue(int live) {
    WcWnd *window = Window();
    if (!window || !window->m_hWnd) return 2;
    const double v = GetControlValue();
    // An unchanged number is skipped, except for a final apply after an earlier one went through.
    // A live change to 5 writes and reports live; the final call, still at 5, then writes once
    // more and reports that the change is no longer live.
    if (v == m_value && (live || !m_applied)) return 0;
    m_value = v;
    m_lastWritten = v;
    m_applied = 1;
    RcShdrCancelRender();

    // The argument's value as it is to be written.
    RtData data{};
    bool writable = true;
    if (shbIsNumber((RtType)m_type)) {
        data.type = (RtType)m_type;
        shbStore(data, v);
    } else if (shbIsVector((RtType)m_type)) {
        // The whole vector is read afresh and one component replaced, so the other two keep their
        // current values. If no component is chosen, the vector is written back as it was read.
        writable = !RI_STATUS_FAILED(RcShdrQueryArgument(m_entity, m_argument, &data)) && shbIsVector(data.type);
        const int c = shbComponent(m_linkFlags);
        if (writable && c >= 0) data.u.dv[c] = v;
    } else {
        writable = false;
    }

    RtStatus status = 0;
    bool refused = false;   // nothing of the number the row shows was stored
    if (hasLink()) {
        // This flag takes precedence over the relative one: the argument gets the number as
        // entered, not the result of undoing the link. If that first write is refused, the linked
        // argument is left alone.
        if (m_linkFlags & RC_SHDR_LINK_WRITE_BOTH) {
            if (writable) status = writeOwn(data, refused);
            if (writable && !refused) {
                // The linked argument is rewritten after the argument: with
                // operation 0x100 as the sum, otherwise unchanged (the other
                // operations only combine into the value written last).
                RtData other{};
                if (!RI_STATUS_FAILED(RcShdrQueryArgument(m_entity, m_linked, &other))) {
                    const double l = shbNumber(other);
                    const bool number = shbIsNumber(other.type);
                    switch (m_linkFlags & 0x3F00u) {
                    case 0x100: if (number) shbStore(other, l + v); break;
                    // From here on only m_lastWritten changes. With 7 entered and a linked 2 it
                    // becomes 5, while the argument holds 7 and the linked argument is rewritten
                    // as 2. A zero divisor leaves it at the entered number.
                    case 0x200: if (number) m_lastWritten = v - l; break;
                    case 0x400: if (number) m_lastWritten = l - v; break;
                    case 0x800: if (number) m_lastWritten = l * v; break;
                    case 0x1000: if (number && l != 0.0) m_lastWritten = v / l; break;
                    case 0x2000: if (number && v != 0.0) m_lastWritten = l / v; break;
                    default: break;
                    }
                    // This status replaces that of the first write. A failure here is returned to
                    // the caller but does not count as refused, since the argument itself has
                    // already been stored.
                    status = RcShdrWriteArgument(m_entity, m_linked, &other);
                }
            }
        } else if ((m_linkFlags & RC_SHDR_LINK_RELATIVE) && shbIsNumber((RtType)m_type)) {
            const double l = shbLinkedNumber(m_entity, m_linked);
            double stored = v;
            bool defined = true;
            // Each case solves the matching one in ReadValue for the argument, so the two switches
            // must change together. With 0x10, a linked 10 and a shown 3 store 7, which reads back
            // as 3; with 0x20, a linked 4 and a shown 2 store 0.5.
            switch (m_linkFlags & 0xFCu) {
            case 0x04: stored = v - l; break;
            case 0x08: stored = v + l; break;
            case 0x10: stored = l - v; break;
            case 0x20: defined = l != 0.0; if (defined) stored = v / l; break;
            case 0x40: defined = l != 0.0; if (defined) stored = v * l; break;
            case 0x80: defined = v != 0.0; if (defined) stored = l / v; break;
            default: break;
            }
            // A quotient by zero stores nothing: the argument stays.
            if (!defined) {
                refused = true;
            } else {
                shbStore(data, stored);
                status = writeOwn(data, refused);
            }
        }
    } else if (writable) {
        status = writeOwn(data, refused);
    }
    // The row shows again what the argument holds.
    if (refused) OnWriteRefused();
    // The parent is told last, after any re-read, and also when the write was refused.
    RcShdrNotifyWritten(window, live);
    return RI_STATUS_FAILED(status) ? status : 0;
}

// ------------------------------------------------------------ row layout

RcShaderResize::~RcShaderResize() = default;

RtStatus RcShaderResize::LayoutRow(int top, int height, WcWnd *a, uint32_t aFlags, WcWnd *b, uint32_t bFlags,
                                   WcWnd *c, uint32_t cFlags) {
    WcWnd *self = Window();
    if (!self || !self->m_hWnd) return 2;
    WnWindow parent = WnGetParent(self->m_hWnd);
    if (!parent || !WnIsWindow(parent)) return 2;
    WnRect pr{};
    WnGetWindowRect(parent, &pr);
    const int32_t width = pr.right - pr.left;

    WcWnd *windows[3] = {a, b, c};
    const uint32_t flags[3] = {aFlags, bFlags, cFlags};
    int n = 0;
    // Only null and HIDE windows reduce the number of columns. A HIDE_KEEP_SLOT window still
    // counts, so its column stays as a gap. At a parent width of 400, one window fewer gives two
    // columns, 10 to 195 and 205 to 390.
    for (int i = 0; i < 3; ++i)
        if (!windows[i] || (flags[i] & HIDE)) ++n;
    static const double slots3[3][2] = {{0.025, 0.325}, {0.35, 0.65}, {0.675, 0.975}};
    static const double slots2[2][2] = {{0.025, 0.4875}, {0.5125, 0.975}};
    static const double slots1[1][2] = {{0.025, 0.975}};
    const double(*slots)[2] = n == 0 ? slots3 : n == 1 ? slots2 : slots1;
    const int count = n == 0 ? 3 : n == 1 ? 2 : 1;

    int slot = 0;
    for (int i = 0; i < 3; ++i) {
        WcWnd *w = windows[i];
        if (!w || !w->m_hWnd) continue;
        const uint32_t f = flags[i];
        if ((f & (HIDE | HIDE_KEEP_SLOT)) || slot >= count) {
            // Collapsed (or, with every slot taken, nowhere to go).
            w->MoveWindow(0, 0, 0, 0, true);
            if (f & HIDE_KEEP_SLOT) ++slot;
            continue;
        }
        const int from = shbPixels(width, slots[slot][0]);
        const int to = shbPixels(width, slots[slot][1]);
        if (f & KEEP_SIZE) {
            WnRect r{};
            w->GetWindowRect(&r);
            const int ownWidth = r.right - r.left, ownHeight = r.bottom - r.top;
            // The window is centred at its own size: 40 wide in a slot from 10 to 130 starts at
            // 50. One larger than its slot sticks out on both sides.
            w->MoveWindow(from + (to - from - ownWidth) / 2, top + (height - ownHeight) / 2, ownWidth, ownHeight, true);
        } else {
            // Spanning does not use up the next slot, so the following window needs HIDE_KEEP_SLOT
            // or it lands on top of this one. At width 400, the first of three columns then runs
            // from 10 to 260. In the last slot the flag has no effect.
            const int end = (f & SPAN_NEXT) && slot + 1 < count ? shbPixels(width, slots[slot + 1][1]) : to;
            w->MoveWindow(from, top, end - from, height, true);
        }
        w->Invalidate();
        ++slot;
    }
    return 0;
}

// ------------------------------------------------------------- row site

bool RcShdrRowSite::setupSite(RtEntity *entity, uint32_t argument, int rowHeight, int rowTop, WnFont font,
                              uint32_t type, RtData *value) {
    // The site is stored before anything can fail, so the fields are set even when the result is
    // false. True needs a successful query and exactly the expected type.
    m_entity = entity;
    m_argument = (uint16_t)(argument & 0xFFFFu);
    m_rowHeight = rowHeight;
    m_rowTop = rowTop;
    m_font = font;
    if (!value) return false;
    *value = RtData{};
    const RtStatus status = RcShdrQueryArgument(m_entity, m_argument, value);
    return !RI_STATUS_FAILED(status) && value->type == type;
}

// The label takes the left third and the button the right, with the middle left empty. Both are
// placed by the width of the button's parent, so the label must be a child of that same parent.
void RcShdrRowSite::placeLabelAndButton(WcWnd *window, WcWnd *label) const {
    if (!window || !window->m_hWnd) return;
    WcWnd *parent = window->GetParent();
    if (!parent) return;
    if (label && label->m_hWnd) RcShdrPlaceInRow(label, parent, 0.025, 0.325, m_rowTop, m_rowHeight);
    RcShdrPlaceInRow(window, parent, 0.675, 0.975, m_rowTop, m_rowHeight);
}

// A failed query returns its own status, while wrongType stands for a null value pointer or
// another type, so callers can tell the two apart.
RtStatus RcShdrRowSite::readSite(uint32_t type, RtData *value, RtStatus wrongType) const {
    if (!value) return wrongType;
    *value = RtData{};
    const RtStatus status = RcShdrQueryArgument(m_entity, m_argument, value);
    if (RI_STATUS_FAILED(status)) return status;
    return value->type == type ? 0 : wrongType;
}
