// rcthumbwheel.cpp - the wheel's pictures and drawing, the free-standing
// thumb wheel that reports the mouse to its parent, and the combo box that
// relays the mouse to its parent's tool tip.

#include <cstring>

#include "quarnfw/rcshdrthumb.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfbasewnd.h"
#include "quarnfw/rfcwnd.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfmsg.h"

namespace {

// The order is what the indices rely on: slots 0 to 2 are the turning phases, 3 the disabled
// wheel, and 4 the mask, which is not drawn itself.
constexpr uintptr_t TWL_BITMAPS[5] = {600, 601, 602, 630, 604};
constexpr int TWL_DISABLED = 3;
constexpr int TWL_MASK = 4;

// The parent's tool tip, when the parent is a framework control window or
// a framework container window.
RcToolTip *twlParentToolTip(WcWnd *window) {
    // Null means that there is no parent or that it is neither kind of framework window. The tool
    // tip remains the parent's, so callers must not delete it.
    WcWnd *parent = window ? window->GetParent() : nullptr;
    if (!parent) return nullptr;
    if (auto *control = dynamic_cast<RcCWnd *>(parent)) return &control->ToolTip();
    if (auto *container = dynamic_cast<RcCWndContainer *>(parent)) return &container->ToolTip();
    return nullptr;
}

}   // namespace

// ---------------------------------------------------------------- pictures

void RcThumbMaskToFace(WnBitmap picture, WnBitmap mask) {
    // Recolours the picture itself wherever the mask is white, so that the wheel's surroundings
    // match the dialog. The face colour is fixed into the pixels at that moment; a later change of
    // the system colours shows only after the pictures are loaded again.
    WnSize size{}, maskSize{};
    if (!picture || !mask || !WnGetBitmapSize(picture, &size) || !WnGetBitmapSize(mask, &maskSize)) return;
    WnDc pictureDc = WnCreateCompatibleDC(nullptr), maskDc = WnCreateCompatibleDC(nullptr);
    if (pictureDc && maskDc) {
        WnObject oldPicture = WnSelectObject(pictureDc, picture), oldMask = WnSelectObject(maskDc, mask);
        const WnColour face = WnGetSysColor(WN_COLOR_BTNFACE);
        // Only the area common to both bitmaps is visited. Outside a bitmap the pixel query
        // returns an all-ones failure value, which the comparison below would take for white.
        const int width = size.cx < maskSize.cx ? size.cx : maskSize.cx;
        const int height = size.cy < maskSize.cy ? size.cy : maskSize.cy;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if ((WnGetPixel(maskDc, x, y) & 0xFFFFFF) == 0xFFFFFF) WnSetPixel(pictureDc, x, y, face);
        // The bitmaps must be out of the device contexts before these go, since a bitmap that is
        // still selected can't be deleted.
        if (oldPicture) WnSelectObject(pictureDc, oldPicture);
        if (oldMask) WnSelectObject(maskDc, oldMask);
    }
    // Tested separately because one context may have been created and the other not.
    if (pictureDc) WnDeleteDC(pictureDc);
    if (maskDc) WnDeleteDC(maskDc);
}

// As a member of the wheel classes this runs after the body of their destructors, which destroy
// the window, so no painting can follow with deleted bitmaps.
RcThumbImages::~RcThumbImages() {
    for (WnBitmap &b : image)
        if (b) {
            WnDeleteObject(b);
            b = nullptr;
        }
}

// Can be called again; the earlier bitmaps are deleted first. One failure doesn't stop the rest
// from loading: the status reports it, and the empty slot is later drawn as a plain face.
RtStatus RcThumbImages::Load() {
    RtStatus status = 0;
    for (int i = 0; i < 5; ++i) {
        if (image[i]) WnDeleteObject(image[i]);
        image[i] = WnLoadBitmap(nullptr, TWL_BITMAPS[i]);
        if (!image[i]) status = 0x40000002;
    }
    // Needs its own loop because the mask sits in the last slot and is loaded after the pictures.
    // Slots that stayed empty are passed over by the function itself.
    for (int i = 0; i < TWL_MASK; ++i) RcThumbMaskToFace(image[i], image[TWL_MASK]);
    return status;
}

void RcThumbDrawItem(const WnDrawItemStruct *item, WnBitmap shown, int stretch) {
    if (!item || !item->hDC) return;
    const WnRect &r = item->rcItem;
    if (!shown) {
        // A plain button face.
        WnFillRect(item->hDC, &r, WnGetSysColorBrush(WN_COLOR_BTNFACE));
        return;
    }
    WnSize size{};
    if (!WnGetBitmapSize(shown, &size)) return;
    WnDc from = WnCreateCompatibleDC(item->hDC);
    if (!from) return;
    WnObject old = WnSelectObject(from, shown);
    // With stretch the whole picture is fitted to the item's rectangle; without it the picture is
    // copied pixel for pixel from its top left corner, and a smaller rectangle cuts it off.
    if (stretch)
        WnStretchBlt(item->hDC, r.left, r.top, r.right - r.left, r.bottom - r.top, from, 0, 0, size.cx, size.cy,
                     WN_SRCCOPY);
    else
        WnBitBlt(item->hDC, r.left, r.top, r.right - r.left, r.bottom - r.top, from, 0, 0, WN_SRCCOPY);
    if (old) WnSelectObject(from, old);
    WnDeleteDC(from);
}

void RcThumbRemoveRangeEntries(WnMenu steps) {
    if (!steps) return;
    // The loop relies on the range commands having consecutive numbers from the minimum to the
    // second separator. A command that isn't in the menu makes the deletion fail without effect,
    // so a menu that got no range entries can be passed as well.
    for (uint32_t command = RC_THUMB_CMD_MINIMUM; command <= RC_THUMB_CMD_SEPARATOR2; ++command)
        WnDeleteMenu(steps, command, WN_MF_BYCOMMAND);
    // Separators may keep no command of their own: the ones left at the
    // top and at the end go by position.
    auto separatorAt = [steps](int position) {
        // A position that doesn't exist yields all ones, which would seem to have the separator
        // bit set; the second test rules that out.
        return position >= 0 && (WnGetMenuState(steps, (uint32_t)position, WN_MF_BYPOSITION) & WN_MF_SEPARATOR) != 0 &&
               WnGetMenuState(steps, (uint32_t)position, WN_MF_BYPOSITION) != 0xFFFFFFFFu;
    };
    if (separatorAt(0)) WnDeleteMenu(steps, 0, WN_MF_BYPOSITION);
    // Counted after the deletion at the top, because that one shifts the positions. An empty menu
    // gives -1 and is left alone.
    const int last = WnGetMenuItemCount(steps) - 1;
    if (last > 0 && separatorAt(last)) WnDeleteMenu(steps, (uint32_t)last, WN_MF_BYPOSITION);
}

// ---------------------------------------------------------------- RcThumbEdit

RcThumbEdit::RcThumbEdit(int reportMoves) : m_reportMoves(reportMoves) {}

// The menu handle was detached from its wrapper in Initialise, so it is destroyed here.
RcThumbEdit::~RcThumbEdit() {
    if (m_menu) WnDestroyMenu(m_menu);
    if (m_hWnd) DestroyWindow();
}

// Loads the pictures and the step menu. It can run before the window exists, but then the wheel
// isn't sized to its picture and MoveAndSizeToBitmap has to do that later. Running it again also
// brings back menu entries that RemoveMenuItems has deleted.
RtStatus RcThumbEdit::Initialise() {
    RcResourceGuard guard;
    m_images.Load();
    WnSize size{};
    if (m_hWnd && m_images.image[0] && WnGetBitmapSize(m_images.image[0], &size))
        SetWindowPos(nullptr, 0, 0, size.cx, size.cy, WN_SWP_NOMOVE | WN_SWP_NOZORDER | WN_SWP_NOACTIVATE);
    m_shown = 0;
    if (RcApplication *app = RfApp()) {
        if (WcMenu *made = app->CreateMenu(RC_THUMB_MENU_FULL)) {
            if (m_menu) WnDestroyMenu(m_menu);
            // Detach keeps the menu alive when the wrapper is deleted on the next line.
            m_menu = made->Detach();
            delete made;
        }
    }
    SetMenuCheck();
    if (m_hWnd) {
        Invalidate(false);
        UpdateWindow();
    }
    return 0;
}

void RcThumbEdit::MoveAndSizeToBitmap(int x, int y) {
    // Does nothing until Initialise has loaded the first picture, whose size is used.
    WnSize size{};
    if (!m_hWnd || !m_images.image[0] || !WnGetBitmapSize(m_images.image[0], &size)) return;
    MoveWindow(x, y, size.cx, size.cy, true);
}

// Limits the steps offered in the menu, not the value. Both ends are included: 0.01 to 1.0 leaves
// 0.01, 0.1 and 1.0. The limit is applied when the menu is next opened.
void RcThumbEdit::SetSubRange(double low, double high) {
    m_subLow = low;
    m_subHigh = high;
    m_subRangeSet = 1;
}

// These codes are not the menu commands less 1300: code 5 is 1.0, while command 1305 has no step.
// Code 3 and unknown codes give 0.01. The check mark follows when the menu is next opened.
void RcThumbEdit::SetResolution(int code) {
    switch (code) {
    case 1: m_step = 0.0001; break;
    case 2: m_step = 0.001; break;
    case 4: m_step = 0.1; break;
    case 5: m_step = 1.0; break;
    case 6: m_step = 10.0; break;
    case 7: m_step = 100.0; break;
    case 8: m_step = 1000.0; break;
    default: m_step = 0.01; break;
    }
}

void RcThumbEdit::showImage(int index) {
    m_shown = index;
    if (m_hWnd) {
        Invalidate(false);
        UpdateWindow();
    }
}

void RcThumbEdit::UpdateBitmap() {
    // The phase comes from the whole distance since the press, so it doesn't depend on how many
    // move messages arrived: 6 pixels to the right show picture 1.
    showImage(m_enabled ? RcThumbWheelImage(m_current.x - m_press.x) : TWL_DISABLED);
}

// Deleted entries stay away until Initialise builds a new menu, so widening the range or the
// limits later doesn't bring them back by itself.
void RcThumbEdit::RemoveMenuItems(WnMenu menu) {
    if (!menu) return;
    const struct { uint32_t command; double step; } big[] = {{1308, 1000.0}, {1306, 100.0}, {1307, 10.0}, {1303, 1.0}};
    for (const auto &b : big)
        if (m_maximum < b.step && m_minimum > -b.step) WnDeleteMenu(menu, b.command, WN_MF_BYCOMMAND);
    if (!m_subRangeSet) return;
    for (uint32_t command = 1300; command <= 1308; ++command) {
        const double step = RcThumbStepOfCommand(command);
        if (step != 0.0 && !(m_subLow <= step && step <= m_subHigh)) WnDeleteMenu(menu, command, WN_MF_BYCOMMAND);
    }
}

// All steps are unchecked first, since m_step may have changed through SetResolution since the
// last time. A step outside the table leaves the menu without a mark.
void RcThumbEdit::SetMenuCheck() {
    WnMenu steps = m_menu ? WnGetSubMenu(m_menu, 0) : nullptr;
    if (!steps) return;
    for (uint32_t command = 1300; command <= 1308; ++command)
        if (RcThumbStepOfCommand(command) != 0.0) WnCheckMenuItem(steps, command, WN_MF_BYCOMMAND | WN_MF_UNCHECKED);
    if (uint32_t command = RcThumbCommandOfStep(m_step))
        WnCheckMenuItem(steps, command, WN_MF_BYCOMMAND | WN_MF_CHECKED);
}

void RcThumbEdit::report(uint32_t message, WnPoint point, int withStep) {
    // The block lives on the stack, so the parent must copy what it wants to keep. Without
    // withStep the step field stays zeroed, and the parent has to remember the step from the
    // press.
    RcThumbReport block{};
    block.x = point.x;
    block.y = point.y;
    if (withStep) {
        block.step.type = RI_TYPE_DOUBLE;
        block.step.u.d = m_step;
    }
    RfSendGenMsgToParent(this, RC_THUMB_MSG_MOUSE, message, (RtMessageValue)this, (RtMessageValue)&block, 0);
}

WnResult RcThumbEdit::WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) {
    const WnPoint point{WN_GET_X_LPARAM(lParam), WN_GET_Y_LPARAM(lParam)};
    switch (message) {
    case WN_WM_LBUTTONDOWN: {
        // The press counts as already reported, so a move message at the same point sends nothing.
        m_press = m_current = m_lastReported = point;
        m_dragging = 1;
        WnSetCapture(m_hWnd);
        const WnResult r = WcButton::WindowProc(message, wParam, lParam);
        // Only the press carries the step. The wheel holds no value of its own to change; the
        // parent works it out from the points it is sent.
        report(WN_WM_LBUTTONDOWN, point, 1);
        return r;
    }
    case WN_WM_MOUSEMOVE:
        if (m_dragging) {
            m_current = point;
            // The picture turns even when moves are not reported to the parent.
            UpdateBitmap();
            // Vertical movement is reported too, although only the horizontal distance turns the
            // picture.
            if (m_reportMoves && (point.x != m_lastReported.x || point.y != m_lastReported.y)) {
                report(WN_WM_MOUSEMOVE, point, 0);
                m_lastReported = point;
            }
        }
        return WcButton::WindowProc(message, wParam, lParam);
    case WN_WM_LBUTTONUP: {
        m_dragging = 0;
        if (WnGetCapture() == m_hWnd) WnReleaseCapture();
        const WnResult r = WcButton::WindowProc(message, wParam, lParam);
        // The focus goes back to the parent before the release is reported, so a handler that sets
        // the focus itself has the last word.
        if (WcWnd *parent = GetParent()) parent->SetFocus();
        report(WN_WM_LBUTTONUP, point, 0);
        return r;
    }
    case WN_WM_RBUTTONDOWN: {
        WnMenu steps = m_menu ? WnGetSubMenu(m_menu, 0) : nullptr;
        if (steps) {
            SetMenuCheck();
            RemoveMenuItems(steps);
            WnPoint at{};
            WnGetCursorPos(&at);
            WcWnd *parent = GetParent();
            const int command = WnTrackPopupMenu(steps, WN_TPM_RETURNCMD | WN_TPM_NONOTIFY | WN_TPM_RIGHTBUTTON, at.x,
                                                 at.y, 0, parent ? parent->m_hWnd : m_hWnd, nullptr);
            // A menu closed without a choice returns 0, which is no step, so the old one is kept.
            const double step = RcThumbStepOfCommand((uint32_t)command);
            if (step != 0.0) m_step = step;
            // The handle is checked because the menu may have been destroyed while it was open.
            // This wheel adds no range entries; the call just tidies separators left at the top or
            // the end.
            if (WnIsMenu(steps)) RcThumbRemoveRangeEntries(steps);
        }
        return WcButton::WindowProc(message, wParam, lParam);
    }
    case WN_WM_ENABLE:
        m_enabled = wParam != 0;
        // Only the index changes here. The repaint waits until the button has processed the
        // message, so it happens once and in the new state.
        if (m_shown >= 0 && m_shown < TWL_DISABLED && !m_enabled) m_shown = TWL_DISABLED;
        else if (m_shown == TWL_DISABLED && m_enabled) m_shown = 0;
        {
            const WnResult r = WcButton::WindowProc(message, wParam, lParam);
            if (m_hWnd) {
                Invalidate(false);
                UpdateWindow();
            }
            return r;
        }
    default: return WcButton::WindowProc(message, wParam, lParam);
    }
}

bool RcThumbEdit::OnChildNotify(uint32_t message, WnWParam wParam, WnLParam lParam, WnResult *result) {
    if (message == WN_WM_DRAWITEM && lParam) {
        // The limit of 4 keeps the mask from being drawn; an index outside the pictures gives a
        // plain face.
        RcThumbDrawItem(reinterpret_cast<const WnDrawItemStruct *>(lParam),
                        m_shown >= 0 && m_shown < 4 ? m_images.image[m_shown] : nullptr, m_stretch);
        if (result) *result = 1;
        return true;
    }
    return WcButton::OnChildNotify(message, wParam, lParam, result);
}

// ---------------------------------------------------------------- RcComboBox

RcComboBox::RcComboBox(int enlarge) : m_enlarge(enlarge) {}

RcComboBox::~RcComboBox() {
    if (m_hWnd) DestroyWindow();
}

WnResult RcComboBox::WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) {
    switch (message) {
    case WN_WM_LBUTTONDOWN: case WN_WM_LBUTTONUP: case WN_WM_MOUSEMOVE: {
        const WnResult r = WcComboBox::WindowProc(message, wParam, lParam);
        // The relay comes after the box's own processing. Under a parent of another kind it is
        // simply left out.
        if (RcToolTip *tip = twlParentToolTip(this)) {
            WnMessage m{};
            m.window = m_hWnd;
            m.message = message;
            m.wParam = wParam;
            m.lParam = lParam;
            tip->ToolTipRelayEvent(&m);
        }
        return r;
    }
    case WN_WM_SIZE: {
        const WnResult r = WcComboBox::WindowProc(message, wParam, lParam);
        // MoveWindow sends another size message before it returns. Without the guard that nested
        // message would enlarge the box again, and so on without end.
        if (m_enlarge && !m_guard && m_hWnd) {
            m_guard = 1;
            WnWindowPlacement placement{};
            // The call requires the structure's length to be filled in beforehand.
            placement.length = sizeof placement;
            if (WnGetWindowPlacement(m_hWnd, &placement)) {
                const WnRect &n = placement.rcNormalPosition;
                // For a drop-down box the height given here includes the opened list, so the
                // factor makes room for the list: 24 becomes 96. Position and width stay as they
                // are.
                MoveWindow(n.left, n.top, n.right - n.left, 4 * (n.bottom - n.top), true);
            }
            m_guard = 0;
        }
        return r;
    }
    default: return WcComboBox::WindowProc(message, wParam, lParam);
    }
}
