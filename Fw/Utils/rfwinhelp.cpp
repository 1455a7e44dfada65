// rfwinhelp.cpp - the window helpers on strings, message boxes, menus,
// child layout, drawing and colours (the bitmap helpers are in
// rfbitmaphelp.cpp).

#include "quarnfw/rfwinhelp.h"

#include <cstring>
#include <string>
#include <vector>

#include "quarn/rimemman.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rftoolbar.h"
#include "quarnwincls.h"

namespace {

// Trims menus and tool bars, rescales child windows, paints areas and converts colours, with small
// wrappers around the window system's calls. Nothing is remembered between calls: the state lives
// in the menus, windows and device contexts passed in. The New pop-up is prepared by filtering one
// table of entity types against type masks, then collapsing what is left. Fitting to text height
// measures a control, then hands a factor to the scaling routine, which reads each child through
// the parent-relative rectangle helper. A device context obtained here has to be given back with
// the same window.
constexpr RtStatus BAD_ARGUMENT = RI_ERR_FAILURE; // 0x40000002
constexpr RtStatus NO_MEMORY = RI_ERR_ALLOC;      // 0x40000006

// The longest window text RfFitChildrenToTextHeight measures.
constexpr int MEASURED_TEXT_LIMIT = 1024;

bool winhelpIsSeparator(WnMenu menu, int position) {
    const uint32_t state = WnGetMenuState(menu, (uint32_t)position, WN_MF_BYPOSITION);
    // For a pop-up item the high byte of the state holds its number of entries, so a pop-up with 8
    // entries carries 0x800, the same bit as a separator. The pop-up test keeps it from being
    // taken for one. 0xFFFFFFFF means that there is no such item and would pass the bit test too.
    return state != 0xFFFFFFFFu && (state & WN_MF_SEPARATOR) && !(state & WN_MF_POPUP);
}

// One pass over the menu: the position of the first separator to remove
// (at the first or last position, or after another separator with only
// pop-ups between them), -1 when there is none.
int winhelpRedundantSeparator(WnMenu menu) {
    const int count = WnGetMenuItemCount(menu);
    bool previousSeparator = false;
    for (int position = 0; position < count; ++position) {
        if (winhelpIsSeparator(menu, position)) {
            // With item, separator, pop-up, separator, item, position 1 opens a run, the pop-up at
            // 2 leaves it open, and 3 is returned.
            if (position == 0 || position == count - 1 || previousSeparator) return position;
            previousSeparator = true;
        } else if (WnGetSubMenu(menu, position) == nullptr) {
            previousSeparator = false; // a pop-up item leaves a run open
        }
    }
    return -1;
}

// The entity types that can be made from the New pop-up, in the pop-up's
// order, with their commands.
struct NewCommand {
    RtInt32 type;
    uint32_t command;
};
// A command missing from this table is never filtered out of the pop-up, but still counts as one
// of its remaining commands.
constexpr NewCommand NEW_COMMANDS[] = {
    {1, 1049},   {21, 1153},  {3, 1050},   {15, 1164},  {4, 1051},   {192, 1062}, {193, 1063},
    {194, 1065}, {195, 1064}, {19, 1066},  {18, 1067},  {199, 1069}, {198, 1068}, {5, 1052},
    {6, 1053},   {7, 1054},   {8, 1055},   {9, 1056},   {10, 1057},  {17, 1098},  {16, 1100},
    {20, 1113},  {11, 1058},  {12, 1059},  {13, 1060},  {14, 1061},  {22, 1154},  {23, 1165},
};
// Catalogue names of the shader types' single New command.
constexpr struct {
    uint32_t command;
    int message;
} SHADER_NEW_NAMES[] = {{1062, 8203}, {1063, 8204}, {1064, 8205}, {1065, 8206}};
// Default entity names are messages 420 + type for the types up to this.
constexpr RtInt32 LAST_NAMED_TYPE = 24;
// Type 3, for example, takes its name from message 423.
constexpr int DEFAULT_NAME_BASE = 420;

// The current user may write the entity (its access bits hold 2).
bool winhelpMayWrite(RtEntity *entity) {
    RtData rights{};
    return RiEntityGetVariable(entity, 10, &rights) == RI_OK && (rights.u.n32 & 2u);
}

bool winhelpMaskHas(RtEntityMask mask, RtInt32 type) {
    // The mask is combined with a list of one type, so anything other than the empty mask means
    // that the type is in it.
    return RiEntityMaskOperation(mask, 1, 1, &type) != RI_ENTITY_MASK_NONE;
}

// The text of the plain item that stands for the pop-up's single command.
std::string winhelpNewItemText(WnMenu popup, uint32_t command) {
    // The shader types lie above LAST_NAMED_TYPE, so the default-name loop would pass them over
    // and they are looked up here first.
    for (const auto &shader : SHADER_NEW_NAMES)
        if (shader.command == command) {
            WcString text;
            RfGetNotifyResourceString(shader.message, text);
            return text.GetString();
        }
    for (const NewCommand &entry : NEW_COMMANDS)
        if (entry.command == command && entry.type <= LAST_NAMED_TYPE) {
            // The session manager's work string, not ours to free.
            RtGString name = RiMessageIdGetGString(DEFAULT_NAME_BASE + entry.type);
            return name ? (const char *)name : "New Entity";
        }
    // Reached by types such as 198 and 199, which have neither a catalogue nor a default name: the
    // pop-up's own text is used, cut to 255 characters. The pop-up must therefore still exist.
    char text[256] = {};
    WnGetMenuString(popup, command, text, sizeof text, WN_MF_BYCOMMAND);
    return text;
}

} // namespace

// Returns a copy in a block from RiAllocate that the caller owns, or null for null text or a
// failed allocation. The block is larger than the text needs: "abc" gets 16 bytes, of which 4 are
// written.
char *RfNewString(const char *text) {
    RcResourceGuard guard;
    if (!text) return nullptr;
    const size_t length = std::strlen(text);
    char *copy = (char *)RiAllocate(4 * length + 4);
    if (!copy) return nullptr;
    std::memcpy(copy, text, length + 1);
    return copy;
}

// The window argument is ignored and the box has no owner. Only the low byte of taskModal counts,
// so 0x100 leaves the type unchanged.
int RfMessageBox(WnWindow, const char *text, const char *caption, unsigned type, int taskModal) {
    RcResourceGuard guard;
    if (taskModal & 0xFF) type |= WN_MB_TASKMODAL;
    return WnMessageBox(nullptr, text, caption, type);
}

int RfMenuRemoveSeparators(WnMenu menu) {
    RcResourceGuard guard;
    // The scan starts afresh after each removal, because positions shift and a new separator can
    // end up at an edge. Separator, separator, item, separator loses positions 0, 0 and 1, leaving
    // the item. A refused removal has to end the loop, or the same position would be found
    // forever.
    for (int position; (position = winhelpRedundantSeparator(menu)) >= 0;)
        if (!WnRemoveMenu(menu, (uint32_t)position, WN_MF_BYPOSITION)) break;
    return 0;
}

// ---- tool bars

namespace {

bool winhelpIsToolSeparator(WnWindow bar, int index) {
    WnTbButton button{};
    return WnSendMessage(bar, WN_TB_GETBUTTON, (WnWParam)index, (WnLParam)&button) != 0 &&
           (button.fsStyle & WN_BTNS_SEP) != 0;
}

}   // namespace

// Removes the first button with this command, then merges adjacent separators even if no button
// matched. A single separator at either end of the bar stays. The result is 0 in every case.
unsigned RfToolBarRemoveButton(RcToolBar *bar, int command) {
    RcResourceGuard guard;
    RcBar *tools = bar ? bar->GetWindow() : nullptr;
    WnWindow h = tools ? tools->m_hWnd : nullptr;
    if (!h || command == 0) return 0;
    const int count = (int)WnSendMessage(h, WN_TB_BUTTONCOUNT, 0, 0);
    for (int i = 0; i < count; ++i) {
        WnTbButton button{};
        if (WnSendMessage(h, WN_TB_GETBUTTON, (WnWParam)i, (WnLParam)&button) && !(button.fsStyle & WN_BTNS_SEP) &&
            button.idCommand == command) {
            WnSendMessage(h, WN_TB_DELETEBUTTON, (WnWParam)i, 0);
            break;
        }
    }
    // Of two adjacent separators the second goes, until none are left.
    for (int i = 1; i < (int)WnSendMessage(h, WN_TB_BUTTONCOUNT, 0, 0);) {
        // The index stays put after a deletion so that the next button is compared with the same
        // left neighbour. Button and three separators: index 2 is deleted twice, and the loop ends
        // when the count, read anew each time, reaches 2.
        if (winhelpIsToolSeparator(h, i - 1) && winhelpIsToolSeparator(h, i)) {
            if (!WnSendMessage(h, WN_TB_DELETEBUTTON, (WnWParam)i, 0)) break;
        } else {
            ++i;
        }
    }
    return 0;
}

int RfMenuPrepareNewSubMenu(WnMenu menu, unsigned position, RtEntity *parent, RtEntityMask *allowed) {
    RcResourceGuard guard;
    RtData childMask{};
    WnMenu popup = WnGetSubMenu(menu, (int)position);
    // A missing or read-only parent, an unreadable mask or an item without a pop-up all remove the
    // whole entry.
    if (!parent || !winhelpMayWrite(parent) || RiEntityGetVariable(parent, 25, &childMask) != RI_OK || !popup) {
        WnDeleteMenu(menu, position, WN_MF_BYPOSITION);
        return 0;
    }
    RtEntityMask mask = (RtEntityMask)childMask.u.ptr;
    // The first call only counts the types, the second fills the buffer. A null or empty `allowed`
    // sets no restriction.
    const RtInt32 listed = allowed ? RiEntityMaskGetFlags(*allowed, nullptr) : 0;
    if (listed > 0) {
        std::vector<RtInt32> ids((size_t)listed);
        RiEntityMaskGetFlags(*allowed, ids.data());
        mask = RiEntityMaskOperation(mask, 1, listed, ids.data());
        if (mask == RI_ENTITY_MASK_NONE) {
            WnDeleteMenu(menu, position, WN_MF_BYPOSITION);
            return 0;
        }
    }
    for (const NewCommand &entry : NEW_COMMANDS)
        if (!winhelpMaskHas(mask, entry.type)) WnDeleteMenu(popup, entry.command, WN_MF_BYCOMMAND);
    std::vector<uint32_t> commands;
    for (int i = 0; i < WnGetMenuItemCount(popup); ++i) {
        const uint32_t state = WnGetMenuState(popup, (uint32_t)i, WN_MF_BYPOSITION);
        // A nested pop-up has no command of its own and reports 0xFFFFFFFF, so it is not counted.
        const uint32_t command = WnGetMenuItemID(popup, i);
        if (!(state & WN_MF_SEPARATOR) && command != 0xFFFFFFFFu) commands.push_back(command);
    }
    if (commands.empty()) {
        WnDeleteMenu(menu, position, WN_MF_BYPOSITION);
    } else if (commands.size() == 1) {
        // The text is fetched before the deletion, which destroys the pop-up it may be read from.
        // The plain item then takes over the same position and command.
        std::string text = winhelpNewItemText(popup, commands[0]);
        WnDeleteMenu(menu, position, WN_MF_BYPOSITION);
        WnMenuItemInfo item{};
        item.size = sizeof item;
        item.mask = WN_MIIM_TYPE | WN_MIIM_ID;
        item.type = WN_MFT_STRING;
        item.id = commands[0];
        item.typeData = text.data();
        item.cch = (uint32_t)text.size();
        WnInsertMenuItem(menu, position, 1, &item);
    }
    return 0;
}

RtStatus RfFitChildrenToTextHeight(WcWnd *parent, WcWnd *control, void *font) {
    RcResourceGuard guard;
    if (!parent || !control || !parent->m_hWnd || !control->m_hWnd) return BAD_ARGUMENT;
    char text[MEASURED_TEXT_LIMIT + 1] = {};
    const int length = WnGetWindowText(control->m_hWnd, text, sizeof text);
    WnDc dc = WnGetDC(parent->m_hWnd);
    if (!dc) return BAD_ARGUMENT;
    WnObject previous = font ? WnSelectObject(dc, (WnFont)font) : nullptr;
    WnSize extent{0, 0};
    WnGetTextExtentPoint32(dc, text, length > 0 ? length : 0, &extent);
    // The caller's font must not stay selected in a context that is being released.
    if (previous) WnSelectObject(dc, previous);
    WnReleaseDC(parent->m_hWnd, dc);
    WnRect place{};
    WnGetWindowRect(control->m_hWnd, &place);
    const int controlHeight = place.bottom - place.top;
    // Children are only ever enlarged, and the zero test protects the division. A text 24 high in
    // a control 16 high gives (24 + 8) / 16, so all the parent's children are scaled by 2.
    if (controlHeight > 0 && extent.cy > controlHeight)
        RfScaleChildrenVertically(parent, (double)(extent.cy + 8) / controlHeight);
    return RI_OK;
}

int RfScaleChildrenVertically(WcWnd *parent, double factor) {
    RcResourceGuard guard;
    if (!parent || !parent->m_hWnd) return 0;
    for (WnWindow child = WnGetWindow(parent->m_hWnd, WN_GW_CHILD); child;
         child = WnGetWindow(child, WN_GW_HWNDNEXT)) {
        WnRect place;
        if (!RfChildRectInParent(parent->m_hWnd, child, &place)) continue;
        const double top = place.top * factor, bottom = place.bottom * factor;
        // Left edge and width are kept. Top and height are truncated separately: edges 15 and 28
        // times 1.5 give 22.5 and 42, hence top 22 and height 19.
        WnMoveWindow(child, place.left, (int32_t)top, place.right - place.left, (int32_t)(bottom - top), 1);
    }
    return 0;
}

// The context covers the client area only. Give it back through RfReleaseWindowDC with the same
// window.
WcDC *RfGetWindowDC(WcWnd *window) {
    RcResourceGuard guard;
    if (!window || !window->m_hWnd) return nullptr;
    return WcDC::FromHandle(WnGetDC(window->m_hWnd));
}

void RfReleaseWindowDC(WcWnd *window, WcDC *dc) {
    RcResourceGuard guard;
    if (!window || !window->m_hWnd) return;
    // Without a wrapper a handle is fetched just to be released, so that the pending repaint below
    // still happens.
    WnDc handle = dc ? dc->m_hDC : WnGetDC(window->m_hWnd);
    if (handle && WnReleaseDC(window->m_hWnd, handle)) WnUpdateWindow(window->m_hWnd);
}

int RfDrawFilledRect(WcDC *dc, WnRect *rect, WnColour colour) {
    RcResourceGuard guard;
    if (!dc || !dc->m_hDC || !rect) return (int)BAD_ARGUMENT;
    // The pen has the brush's colour, so the outline does not show. The right and bottom edges of
    // the rectangle are not painted.
    WnPen pen = WnCreatePen(WN_PS_SOLID, 1, colour);
    WnBrush brush = WnCreateSolidBrush(colour);
    if (!pen || !brush) {
        if (pen) WnDeleteObject(pen);
        if (brush) WnDeleteObject(brush);
        return (int)NO_MEMORY;
    }
    WnObject oldPen = WnSelectObject(dc->m_hDC, pen);
    WnObject oldBrush = WnSelectObject(dc->m_hDC, brush);
    WnRectangle(dc->m_hDC, rect->left, rect->top, rect->right, rect->bottom);
    // The old objects go back first, since a pen or brush must not be deleted while selected.
    if (oldPen) WnSelectObject(dc->m_hDC, oldPen);
    if (oldBrush) WnSelectObject(dc->m_hDC, oldBrush);
    WnDeleteObject(pen);
    WnDeleteObject(brush);
    return 0;
}

void RfFillWindow(WcWnd *window, WnColour colour) {
    RcResourceGuard guard;
    if (!window || !window->m_hWnd) return;
    WnDc dc = WnGetDC(window->m_hWnd);
    if (!dc) return;
    WnRect client{};
    WnGetClientRect(window->m_hWnd, &client);
    WnBrush brush = WnCreateSolidBrush(colour);
    if (brush) {
        WnFillRect(dc, &client, brush);
        WnDeleteObject(brush);
    }
    WnReleaseDC(window->m_hWnd, dc);
}

WnColour RfSelectColour(WcWnd *parent, WnColour initial) {
    RcResourceGuard guard;
    // The dialog requires room for 16 custom colours. The array is local, so colours the user
    // defines are lost on return.
    WnColour custom[16] = {};
    WnChooseColorStruct choice{};
    choice.structSize = sizeof choice;
    choice.owner = parent ? parent->m_hWnd : nullptr;
    choice.rgbResult = initial;
    choice.customColours = custom;
    choice.flags = WN_CC_RGBINIT;
    // Cancelling or a failing dialog gives back the initial colour.
    return WnChooseColor(&choice) ? choice.rgbResult : initial;
}

WnColour RfColourToCOLORREF(const double colour[3]) {
    RcResourceGuard guard;
    if (!colour) return 0;
    // Out-of-range components keep the low byte of their truncated value,
    // computed without an overflowing conversion.
    auto byte = [](double component) -> uint32_t {
        const double scaled = component * 255.0;
        // Written so that NaN, which fails both comparisons, also yields 0.
        if (!(scaled > -2147483648.0 && scaled < 2147483648.0)) return 0;
        // Component 0.5 becomes 127, and 1.01 becomes 257 and wraps to 1.
        return (uint32_t)(int32_t)scaled & 0xFFu;
    };
    // Red is the lowest byte: {1.0, 0.5, 0.0} gives 0x7FFF.
    return byte(colour[0]) | byte(colour[1]) << 8 | byte(colour[2]) << 16;
}

void RfCOLORREFToColour(WnColour value, double colour[3]) {
    RcResourceGuard guard;
    if (!colour) return;
    colour[0] = (value & 0xFFu) / 255.0;
    colour[1] = (value >> 8 & 0xFFu) / 255.0;
    colour[2] = (value >> 16 & 0xFFu) / 255.0;
}

// Gives the child's rectangle in the parent's client coordinates, which is what moving a child
// window expects. On failure `rect` may already hold screen coordinates, so use it only after
// true.
bool RfChildRectInParent(WnWindow parent, WnWindow child, WnRect *rect) {
    if (!parent || !child || !rect || !WnGetWindowRect(child, rect)) return false;
    WnPoint corners[2] = {{rect->left, rect->top}, {rect->right, rect->bottom}};
    if (!WnScreenToClient(parent, &corners[0]) || !WnScreenToClient(parent, &corners[1])) return false;
    *rect = {corners[0].x, corners[0].y, corners[1].x, corners[1].y};
    return true;
}
