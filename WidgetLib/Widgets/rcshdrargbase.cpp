// rcshdrargbase.cpp - what the argument editors share: the row lists and
// the construction of each kind of row, the choice of row for an argument,
// the content height, Tab among the edit boxes and the tool tips over
// colour rows.

#include <cmath>

#include "quarnfw/rcshdr3d.h"
#include "quarnfw/rcshdrchoice.h"
#include "quarnfw/rcshdrpointer.h"
#include "quarnfw/rcshdrshdr.h"
#include "quarnfw/rcshdrslider.h"
#include "quarnfw/rcshdrthumb.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rfstatic.h"
#include "quarnfw/rfwindows.h"
#include "rcshdrargint.h"

using namespace rcshdrarg;

namespace {

constexpr uint32_t ROW_CHILD = WN_WS_CHILD | WN_WS_VISIBLE;
constexpr uint32_t OWN_ROW_STYLE = 0x5000008Cu;
constexpr uint32_t EM_SCROLLCARET = 0x00B7u;
constexpr double SLIDER_LIMIT = 50000.0;
// Stands for a missing limit. It lies far beyond SLIDER_LIMIT, so in numericRule an argument open
// at one side gets no slider unless its style asks for one.
constexpr double NO_LIMIT = 1.0e20;

const char *sargHelp(uint16_t argument) {
    const char *text = RfGetShaderHelpString(argument);
    return text ? text : "";
}

int sargMetric(int index) {
    RcApplication *app = RfApp();
    return app ? app->GetMetrics(index) : 0;
}

}   // namespace

// ------------------------------------------------------------ shared helpers

bool RfShdrArgList(RtEntity *entity, int privateArgs, std::vector<uint16_t> *out) {
    // The list is cleared first, so it is empty after a failure. A null pointer with a count of
    // zero is a valid empty list, while a null pointer with a count is refused. The ids are
    // copied, so the caller does not depend on the queried array.
    out->clear();
    if (!entity) return false;
    RtData list{};
    if (RI_STATUS_FAILED(RcShdrQueryArgumentInfo(entity, 0, privateArgs ? Q_LIST_PRIVATE : Q_LIST, &list)))
        return false;
    if (list.type != RI_TYPE_NAT16_ARRAY) return false;
    const auto *ids = static_cast<const uint16_t *>(list.u.arr.data);
    if (!ids && list.u.arr.count) return false;
    out->assign(ids, ids + list.u.arr.count);
    return true;
}

bool RfShdrArgWord(RtEntity *entity, uint16_t argument, uint32_t query, uint32_t *out) {
    RtData value{};
    if (RI_STATUS_FAILED(RcShdrQueryArgumentInfo(entity, argument, query, &value))) return false;
    *out = value.u.n32;
    return true;
}

// Shared creation of the editors: make chooses the class, this function the order of steps. The
// editor starts without rows, which the first RFM_SetActive builds. It is deleted here if its
// window cannot be made and is handed to the widget once that succeeds.
RtStatus RfShdrArgCreate(RcBaseWindow *widget, WcWnd *parent, const char *name, uint32_t controlId, int shaderMask,
                         RcShdrArgEditorBase *(*make)(WcWnd *parent)) {
    RcResourceGuard guard;
    if (!widget) return REFUSED;
    widget->SetBaseType(11);
    RcShdrArgEditorBase *editor = make(parent);
    if (!editor) return NO_MEMORY;
    if (!editor->Create(nullptr, "shader arg editor", WN_WS_CHILD | WN_WS_VISIBLE, WnRect{0, 0, 0, 0}, parent,
                        controlId)) {
        delete editor;
        return REFUSED;
    }
    if (shaderMask) {
        const RtInt32 kinds[2] = {4, 3};
        editor->RegenerateDragDropParent(RiEntityMaskOperation(RI_ENTITY_MASK_ALL, 1, 2, kinds));
    }
    editor->SetWindowText(name ? name : "");
    widget->SetWindow(editor);
    editor->RFM_ModifyStyle(0, 0x20000);
    return 0;
}

// ------------------------------------------------------------ the base

RcShdrArgEditorBase::RcShdrArgEditorBase() = default;

// The 1 keeps ClearRows from sending messages to the parent out of a half destroyed editor.
RcShdrArgEditorBase::~RcShdrArgEditorBase() { ClearRows(1); }

// A new row kind needs a case here and in RowWindow and RowArgument. TotalRows runs through the
// kind numbers from 0 and relies on this switch; a kind left out simply counts as no rows.
unsigned RcShdrArgEditorBase::RowCount(RtShdrArgRowKind kind) const {
    switch (kind) {
    case RC_SHDR_ROW_COLOUR: return m_colour.Count();
    case RC_SHDR_ROW_STRING: return m_string.Count();
    case RC_SHDR_ROW_SHADER: return m_shader.Count();
    case RC_SHDR_ROW_ENUM: return m_enum.Count();
    case RC_SHDR_ROW_SLIDER: return m_slider.Count();
    case RC_SHDR_ROW_THUMB: return m_thumb.Count();
    case RC_SHDR_ROW_3D: return m_3d.Count();
    case RC_SHDR_ROW_BOOL: return m_bool.Count();
    case RC_SHDR_ROW_BITFIELD: return m_bitfield.Count();
    case RC_SHDR_ROW_POINTER: return m_pointer.Count();
    default: return 0;
    }
}

unsigned RcShdrArgEditorBase::TotalRows() const {
    unsigned n = 0;
    for (int k = 0; k < RC_SHDR_ROW_KINDS; ++k) n += RowCount((RtShdrArgRowKind)k);
    return n;
}

WcWnd *RcShdrArgEditorBase::RowWindow(RtShdrArgRowKind kind, unsigned i) const {
    switch (kind) {
    case RC_SHDR_ROW_COLOUR: return m_colour.At(i);
    case RC_SHDR_ROW_STRING: return m_string.At(i);
    case RC_SHDR_ROW_SHADER: return m_shader.At(i);
    case RC_SHDR_ROW_ENUM: return m_enum.At(i);
    case RC_SHDR_ROW_SLIDER: return m_slider.At(i);
    case RC_SHDR_ROW_THUMB: return m_thumb.At(i);
    case RC_SHDR_ROW_3D: return m_3d.At(i);
    case RC_SHDR_ROW_BOOL: return m_bool.At(i);
    case RC_SHDR_ROW_BITFIELD: return m_bitfield.At(i);
    case RC_SHDR_ROW_POINTER: return m_pointer.At(i);
    default: return nullptr;
    }
}

uint16_t RcShdrArgEditorBase::RowArgument(RtShdrArgRowKind kind, unsigned i) const {
    switch (kind) {
    case RC_SHDR_ROW_COLOUR: return m_colour.ArgumentAt(i);
    case RC_SHDR_ROW_STRING: return m_string.ArgumentAt(i);
    case RC_SHDR_ROW_SHADER: return m_shader.ArgumentAt(i);
    case RC_SHDR_ROW_ENUM: return m_enum.ArgumentAt(i);
    case RC_SHDR_ROW_SLIDER: return m_slider.ArgumentAt(i);
    case RC_SHDR_ROW_THUMB: return m_thumb.ArgumentAt(i);
    case RC_SHDR_ROW_3D: return m_3d.ArgumentAt(i);
    case RC_SHDR_ROW_BOOL: return m_bool.ArgumentAt(i);
    case RC_SHDR_ROW_BITFIELD: return m_bitfield.ArgumentAt(i);
    case RC_SHDR_ROW_POINTER: return m_pointer.ArgumentAt(i);
    default: return 0;
    }
}

WnFont RcShdrArgEditorBase::rowFont() const { return m_font ? (WnFont)m_font->GetSafeHandle() : nullptr; }

void RcShdrArgEditorBase::entityChangedToParent(RtEntity *entity, uint32_t flags) {
    RfSendGenMsgToParent(this, RFM_ID_UPDATEENTITYCHANGED, (RtMessageValue)entity, flags, 0, 0);
}

// Destroys the rows and resets the layout, so the next ones start at the top margin with the first
// id again. The parent is told just before and just after the shader rows go, unless the editor
// itself is being destroyed or has no window. m_hot points to a colour row and must be cleared
// too, or onMouseMove would compare against a row that is gone.
void RcShdrArgEditorBase::ClearRows(int destroying) {
    m_colour.DestroyRows();
    m_string.DestroyRows();
    m_enum.DestroyRows();
    if (!destroying && m_hWnd) entityChangedToParent(nullptr, FLAGS_ROWS_GOING);
    m_shader.DestroyRows();
    if (!destroying && m_hWnd) entityChangedToParent(nullptr, FLAGS_ROWS_GONE);
    m_thumb.DestroyRows();
    m_3d.DestroyRows();
    m_bool.DestroyRows();
    m_bitfield.DestroyRows();
    m_pointer.DestroyRows();
    m_slider.DestroyRows();
    m_hot = nullptr;
    m_cursor = sargMetric(1);
    m_nextId = RC_SHDR_FIRST_ROW_ID;
}

// The editor window itself is one tool with an empty text; the mouse handlers fill in the help of
// the colour row under the pointer.
void RcShdrArgEditorBase::startToolTip() {
    m_toolTip.ToolTipCreate(this);
    m_toolTip.ToolTipAddTool(this, "");
}

int RcShdrArgEditorBase::measureRowHeight(int plusOne) {
    WnSize size{0, 0};
    RfGetTextExtent(this, rowFont(), "SOME TEXT", &size);
    // One and a half text heights, rounded down: 16 gives 24, or 25 with plusOne; 13 gives 19 or
    // 20.
    return (int)std::floor(size.cy * 1.5 + (plusOne ? 1.0 : 0.0));
}

void RcShdrArgEditorBase::SetContentHeight(int height, int redraw) {
    RcApplication *app = RfApp();
    RcWidget *widget = app && m_hWnd ? app->WidgetFromWinObject(this) : nullptr;
    if (!widget) return;
    const int top = app->GetMetrics(1);
    // Rows begin at top, so a height taken from m_cursor already contains that margin once; adding
    // it again leaves the same space below. One scroll step is a row with its spacing.
    widget->SetScrollWindowSize(RcRect(0, 0, 0, height + top));
    widget->SetScrollWindowStep(m_rowHeight + m_spacing);
    const WnWindow parent = WnGetParent(m_hWnd);
    WcWnd *parentObject = WcWnd::FromHandlePermanent(parent);
    RcWidget *holder = parentObject ? app->WidgetFromWinObject(parentObject) : nullptr;
    if (!holder && parent) {
        WcWnd *grand = WcWnd::FromHandlePermanent(WnGetParent(parent));
        holder = grand ? app->WidgetFromWinObject(grand) : nullptr;
    }
    // A height above top means that at least one row was placed. Without rows the redraw happens
    // only when asked for, and in either case only if the holder is a shader editor.
    if ((height > top || redraw) && holder && holder->GetType() == RC_KIND_SHADER_EDITOR)
        if (auto *container = dynamic_cast<RcWidgetContainer *>(holder)) container->ReDrawWidget(widget, 1);
}

void RcShdrArgEditorBase::disableChildren() {
    if (!m_hWnd) return;
    const WnWindow first = WnGetWindow(m_hWnd, WN_GW_CHILD);
    for (WnWindow c = first; c;) {
        WnEnableWindow(c, 0);
        c = WnGetWindow(c, WN_GW_HWNDNEXT);
        // The walk covers direct children only and ends at the last sibling; this test also ends
        // it should the chain come back to the first window.
        if (c == first) break;
    }
}

void RcShdrArgEditorBase::refreshRows() {
    for (unsigned i = 0; i < m_colour.Count(); ++i) m_colour.At(i)->Refresh();
    for (unsigned i = 0; i < m_string.Count(); ++i) m_string.At(i)->Refresh();
    for (unsigned i = 0; i < m_shader.Count(); ++i) m_shader.At(i)->Refresh();
    for (unsigned i = 0; i < m_enum.Count(); ++i) m_enum.At(i)->Refresh();
    for (unsigned i = 0; i < m_thumb.Count(); ++i) m_thumb.At(i)->Refresh();
    for (unsigned i = 0; i < m_3d.Count(); ++i) m_3d.At(i)->Refresh();
    for (unsigned i = 0; i < m_bool.Count(); ++i) m_bool.At(i)->Refresh();
    for (unsigned i = 0; i < m_slider.Count(); ++i) m_slider.At(i)->Refresh();
}

// True only on the first call, which RFM_SetActive takes as the sign to build the rows. The
// control parent style added here lets the dialog keyboard handling in PreTranslateMessage move
// into the row windows.
bool RcShdrArgEditorBase::firstActivation() {
    if (m_activated) return false;
    if (m_hWnd)
        WnSetWindowLongPtr(m_hWnd, WN_GWL_EXSTYLE,
                           WnGetWindowLongPtr(m_hWnd, WN_GWL_EXSTYLE) | WN_WS_EX_CLIENTEDGE | WN_WS_EX_CONTROLPARENT);
    m_activated = 1;
    return true;
}

// ------------------------------------------------------------ messages

bool RcShdrArgEditorBase::styleOption(uint64_t remove, uint64_t add, uint32_t option, int *state) {
    // The editor's own options sit in the upper 32 bits of the style words. For option 4, an add
    // of 0x400000000 returns true with *state 1, the same value in remove gives *state 0, and with
    // the bit in both, add wins. *state is written only when the option is touched.
    const uint32_t changed = (uint32_t)((remove | add) >> 32), added = (uint32_t)(add >> 32);
    if (!(changed & option)) return false;
    if (state) *state = (added & option) ? 1 : 0;
    return true;
}

RtStatus RcShdrArgEditorBase::RFM_SetActive(int active, int second) {
    RcCWnd::RFM_SetActive(active, second);
    if (firstActivation()) rebuildRows(0);
    return 0;
}

RtStatus RcShdrArgEditorBase::RFM_SetEntity(RtEntity *entity, int flag) {
    m_entity = entity;
    if (flag) rebuildRows(flag);
    return 0;
}

void RcShdrArgEditorBase::levelControl(uintptr_t value) {
    // Values above LEVEL2 become LEVEL3. The comparison is made on the full value, before the cast
    // could cut it down to a small number.
    m_level = value <= RT_SHADER_EDITOR_LEVEL2 ? (uint32_t)value : RT_SHADER_EDITOR_LEVEL3;
}

// value carries a plain number in a pointer. Cases that break go on to a full rebuild. The
// writable switch returns at once, and WindowProc reads m_writable anew at each mouse message.
// Unknown ids go to the base class without a rebuild.
RtStatus RcShdrArgEditorBase::RFM_ModifyControl(uint32_t controlId, void *value, int flag) {
    const uintptr_t v = (uintptr_t)value;
    switch (controlId) {
    case RC_SHDR_CTL_ARG_MODE: m_argMode = (int)v; break;
    case RC_SHDR_CTL_LEVEL: levelControl(v); break;
    case RC_SHDR_CTL_WRITABLE: m_writable = v != 0; return 0;
    case RC_SHDR_CTL_SPACING: m_spacing = (int)v; break;
    case RC_SHDR_CTL_ARG_LEVEL: m_level = (uint32_t)v; break;
    case RC_SHDR_CTL_PRIVATE: m_privateArgs = v != 0; break;
    default: return RcCWnd::RFM_ModifyControl(controlId, value, flag);
    }
    rebuildRows(1);
    return 0;
}

RtStatus RcShdrArgEditorBase::RFM_EntityChanged(RtEntity *entity, uint32_t flags) {
    // Two cases refresh: a null entity with flags of exactly 0x80, and the edited entity with bit
    // 0x20 set. For m_entity, 0x28 refreshes and 0x08 does not; for a null entity 0xA0 does not.
    if ((!entity && flags == 0x80u) || (entity && entity == m_entity && (flags & 0x20u))) refreshRows();
    return 0;
}

RtStatus RcShdrArgEditorBase::RFM_UpdateMessage(uint32_t message, intptr_t key) {
    if (message == WN_WM_KEYDOWN && key == WN_VK_TAB) tabKey(m_tabBackward, m_tabSelects);
    RcCWnd::RFM_UpdateMessage(message, key);
    return 0;
}

void RcShdrArgEditorBase::argumentWritten(RtMessageValue drag) {
    entityChangedToParent(m_entity, FLAGS_CHANGED);
    RfSendGenMsgToParent(this, RFM_ID_UPDATEPREVIEW, drag, 0, 0, 0);
}

RtStatus RcShdrArgEditorBase::RFM_GenUserMsg(uint32_t id, RtMessageValue a, RtMessageValue, RtMessageValue) {
    if ((id & ~(RFM_ID_POSTED | RFM_ID_OWNS_LIST)) != RC_SHDR_MSG_WRITTEN) return REFUSED;
    argumentWritten(a);
    return 0;
}

// ------------------------------------------------------------ row choice

void RcShdrArgEditorBase::numericRule(RtEntity *entity, uint16_t argument, double *minimum, double *maximum,
                                      bool *slider) {
    // Works out the range of a number and whether it gets a slider or a thumb wheel. Each side
    // starts open at NO_LIMIT and is narrowed only where the has-limits pair marks it as set. A
    // failed constraint query counts as no constraint.
    uint32_t constraint = 0, style = 0;
    m_constraint = RfShdrArgWord(entity, argument, Q_CONSTRAINT, &constraint) && constraint != 0;
    if (!RfShdrArgWord(entity, argument, Q_STYLE, &style)) style = 0;
    style &= 0xFFu;
    *minimum = -NO_LIMIT;
    *maximum = NO_LIMIT;
    bool wordsBack = false, bothSet = false;
    if (m_constraint) {
        RtData limitType{}, words{}, limits{};
        RcShdrQueryArgumentInfo(entity, argument, Q_LIMIT_TYPE, &limitType);
        const bool haveWords = !RI_STATUS_FAILED(RcShdrQueryArgumentInfo(entity, argument, Q_HAS_LIMITS, &words));
        const bool haveLimits = !RI_STATUS_FAILED(RcShdrQueryArgumentInfo(entity, argument, Q_LIMITS, &limits));
        const auto *has = haveWords ? static_cast<const RtBoolean *>(words.u.ptr) : nullptr;
        const void *values = haveLimits ? limits.u.ptr : nullptr;
        if (has) {
            wordsBack = true;
            if (has[0]) *minimum = RfGetLimitValue(values, limitType.u.n32, 0);
            if (has[1]) *maximum = RfGetLimitValue(values, limitType.u.n32, 1);
            bothSet = has[0] && has[1];
        }
    }
    // Style 2 forces the wheel and style 1 the slider. For other styles the limits decide: 0 to 1
    // gives a slider, 0 to 100000 exceeds SLIDER_LIMIT and gives a wheel, and a lower limit alone
    // leaves the maximum at 1e20, again a wheel.
    if (style == 2) *slider = false;
    else if (style == 1) *slider = true;
    else if (!m_constraint) *slider = false;
    else *slider = *minimum >= -SLIDER_LIMIT && *maximum <= SLIDER_LIMIT && (!wordsBack || bothSet);
}

// Picks the rows for one argument: first one for its value by type, then perhaps a shader row, so
// an argument can get two rows, one or none. A value that cannot be read or a type without a case
// is skipped and still returns 0; only a failed kind query is refused.
RtStatus RcShdrArgEditorBase::addArgumentRow(RtEntity *entity, uint16_t argument, const RowRules &rules) {
    uint32_t kind = 0;
    if (!RfShdrArgWord(entity, argument, Q_KIND, &kind)) return REFUSED;
    m_rowHeight = measureRowHeight(rules.heightPlusOne);
    if (kind != 1) {
        RtData value{};
        if (!RI_STATUS_FAILED(RcShdrQueryArgument(entity, argument, &value))) {
            switch (value.type) {
            case RI_TYPE_INT32:
            case RI_TYPE_NAT32:
            case RI_TYPE_FLOAT:
            case RI_TYPE_DOUBLE: {
                double minimum = -NO_LIMIT, maximum = NO_LIMIT;
                bool slider = false;
                numericRule(entity, argument, &minimum, &maximum, &slider);
                if (slider) addSliderRow(entity, argument, minimum, maximum, rules.sliderSteps, rules.label);
                else addThumbRow(entity, argument, minimum, maximum, rules.label, 0, 0, 1);
                break;
            }
            case RI_TYPE_ENUM: addEnumRow(entity, argument); break;
            case RI_TYPE_BOOLEAN: addBoolRow(entity, argument); break;
            case RI_TYPE_COLOUR: addColourRow(entity, argument, rules.label); break;
            case RI_TYPE_VECTOR:
            case RI_TYPE_POINT:
            case RI_TYPE_DOUBLEPOINT:
            case RI_TYPE_DOUBLEVECTOR: add3DRow(entity, argument); break;
            case RI_TYPE_STRING: addStringRow(entity, argument); break;
            case RI_TYPE_GENERICPTR:
                if (rules.pointerRows) addPointerRow(entity, argument);
                break;
            case RI_TYPE_NAT16_ARRAY: addBitfieldRow(entity, argument); break;
            default: break;
            }
        }
    }
    // Mode 2 gives an argument of kind 1 a shader row. Mode 1 gives one to kinds 1 and 2, but only
    // if the attached query succeeds; with kind 2 it stands below any value row.
    bool shaderRow = m_argMode == 2 && kind == 1;
    if (!shaderRow && m_argMode == 1 && (kind == 1 || kind == 2)) {
        RtData attached{};
        shaderRow = !RI_STATUS_FAILED(RcShdrQueryArgumentInfo(entity, argument, Q_ATTACHED, &attached));
    }
    if (shaderRow) addShaderRow(entity, argument);
    if (rules.heightAfterRow) SetContentHeight(m_cursor, 1);
    return 0;
}

// ------------------------------------------------------------ the rows

void RcShdrArgEditorBase::rowAdded(WcWnd *window, uint16_t argument, int withTip, int steps) {
    if (withTip) m_toolTip.ToolTipAddTool(window, sargHelp(argument));
    // m_cursor is the top of the next row. With a row height of 24 and a spacing of 4, one step
    // moves it by 28 and the two steps of a 3-D row by 56.
    m_cursor += steps * (m_rowHeight + m_spacing);
}

namespace {

// The window of a row with a title and a style of its own.
auto sargTitled(WcWnd *editor, const char *title, uint32_t style) {
    return [=](auto *row, unsigned id) { return row->Create(title, style, WnRect{0, 0, 0, 0}, editor, id); };
}

// The window of the rows drawn by their own class (3-D and shader rows).
auto sargOwnClass(WcWnd *editor) {
    return [=](auto *row, unsigned id) {
        return row->Create(nullptr, "", OWN_ROW_STYLE, WnRect{0, 0, 0, 0}, editor, id);
    };
}

// The setup of the row kinds that take nothing beyond the argument and the
// layout.
auto sargSetup(unsigned *nextId, RtEntity *entity, uint16_t argument, int rowHeight, int rowTop) {
    // rowHeight and rowTop are copies taken when sargSetup is called, so m_cursor must hold this
    // row's top by then. nextId stays a pointer to the editor's counter, so ids that Setup takes
    // from it count for later rows as well.
    return [=](auto *row, WnFont font) {
        row->Setup(nextId, entity, argument, rowHeight, rowTop, font);
        return true;
    };
}

}   // namespace

bool RcShdrArgEditorBase::addThumbRow(RtEntity *entity, uint16_t argument, double minimum, double maximum,
                                      const char *label, uint16_t linked, uint32_t linkFlags, int withTip) {
    // addRow gets three callbacks: make the object, create its window, set it up. The last one
    // here refers to the arguments by reference and is valid only during this call. The range and
    // the hide switch are set before Setup, in the slider row too.
    return addRow(
        m_thumb, argument, withTip, 1, [](WnFont) { return new RcShdrThumbEdit(sargMetric(2)); },
        sargTitled(this, "thumb", ROW_CHILD | WN_BS_BITMAP | WN_BS_OWNERDRAW),
        [&](RcShdrThumbEdit *row, WnFont font) {
            row->SetHideEdit(m_hideEdits);
            row->SetRange(minimum, maximum);
            row->Setup(&m_nextId, entity, argument, m_rowHeight, m_cursor, font, label, linked, linkFlags);
            return true;
        });
}

bool RcShdrArgEditorBase::addSliderRow(RtEntity *entity, uint16_t argument, double minimum, double maximum,
                                       int steps, const char *label) {
    return addRow(
        m_slider, argument, 1, 1, [](WnFont) { return new RcShdrSliderEdit(sargMetric(2)); },
        [&](RcShdrSliderEdit *row, unsigned id) {
            return row->Create(WN_TRACKBAR_CLASS, "", ROW_CHILD | WN_TBS_NOTICKS, WnRect{0, 0, 0, 0}, this, id);
        },
        [&](RcShdrSliderEdit *row, WnFont font) {
            row->SetHideEdit(m_hideEdits);
            row->SetRange(minimum, maximum);
            row->Setup(&m_nextId, entity, argument, m_rowHeight, m_cursor, font, steps, label, 0, 0);
            return true;
        });
}

bool RcShdrArgEditorBase::addColourRow(RtEntity *entity, uint16_t argument, const char *label) {
    return addRow(m_colour, argument, 1, 1, [](WnFont) { return new RcShdrColEdit(); },
                  sargTitled(this, "", ROW_CHILD), [&](RcShdrColEdit *row, WnFont font) {
                      row->SetHideEdit(m_hideEdits);
                      row->Setup(&m_nextId, entity, argument, m_rowHeight, m_cursor, font, label);
                      return true;
                  });
}

bool RcShdrArgEditorBase::addEnumRow(RtEntity *entity, uint16_t argument) {
    return addRow(
        m_enum, argument, 1, 1, [](WnFont) { return new RcShdrEnumEdit(); },
        [&](RcShdrEnumEdit *row, unsigned id) {
            return row->Create(ROW_CHILD | WN_WS_VSCROLL | WN_WS_TABSTOP | WN_CBS_DROPDOWNLIST, WnRect{0, 0, 0, 0},
                               this, id);
        },
        [&](RcShdrEnumEdit *row, WnFont font) {
            // The list shows without the sunken edge.
            WnSetWindowLongPtr(row->m_hWnd, WN_GWL_EXSTYLE,
                               WnGetWindowLongPtr(row->m_hWnd, WN_GWL_EXSTYLE) & ~(intptr_t)WN_WS_EX_CLIENTEDGE);
            return sargSetup(&m_nextId, entity, argument, m_rowHeight, m_cursor)(row, font);
        });
}

bool RcShdrArgEditorBase::addBoolRow(RtEntity *entity, uint16_t argument) {
    // This check box style does not toggle by itself on a click, so the mark has to be set by
    // code.
    return addRow(m_bool, argument, 1, 1, [](WnFont) { return new RcShdrBoolEdit(); },
                  sargTitled(this, "", ROW_CHILD | WN_BS_CHECKBOX),
                  sargSetup(&m_nextId, entity, argument, m_rowHeight, m_cursor));
}

bool RcShdrArgEditorBase::addStringRow(RtEntity *entity, uint16_t argument) {
    return addRow(
        m_string, argument, 1, 1, [](WnFont) { return new RcShdrStrEdit(); },
        [&](RcShdrStrEdit *row, unsigned id) {
            return row->Create(ROW_CHILD | WN_WS_TABSTOP | WN_ES_AUTOHSCROLL, WnRect{0, 0, 0, 0}, this, id);
        },
        sargSetup(&m_nextId, entity, argument, m_rowHeight, m_cursor));
}

bool RcShdrArgEditorBase::addBitfieldRow(RtEntity *entity, uint16_t argument) {
    return addRow(m_bitfield, argument, 1, 1, [](WnFont) { return new RcShdrBitfieldEdit(); },
                  sargTitled(this, "...", ROW_CHILD), sargSetup(&m_nextId, entity, argument, m_rowHeight, m_cursor));
}

bool RcShdrArgEditorBase::addPointerRow(RtEntity *entity, uint16_t argument) {
    // A pointer row whose setup fails is given up.
    return addRow(m_pointer, argument, 1, 1, [](WnFont) { return new RcShdrPointerEdit(); },
                  sargTitled(this, "...", ROW_CHILD), [&](RcShdrPointerEdit *row, WnFont font) {
                      return !RI_STATUS_FAILED(row->Setup(&m_nextId, entity, argument, m_rowHeight, m_cursor, font));
                  });
}

bool RcShdrArgEditorBase::add3DRow(RtEntity *entity, uint16_t argument) {
    // Two row heights, without a tool tip of its own.
    return addRow(
        m_3d, argument, 0, 2,
        [](WnFont font) {
            auto *row = new RcShdr3DEdit(font);
            if (row) row->SetRowFont(font);
            return row;
        },
        sargOwnClass(this), sargSetup(&m_nextId, entity, argument, m_rowHeight, m_cursor));
}

bool RcShdrArgEditorBase::addShaderRow(RtEntity *entity, uint16_t argument) {
    // Shader rows get the font at construction; RFM_SetFont hands them a later one through
    // SetRowFont.
    return addRow(m_shader, argument, 0, 1, [](WnFont font) { return new RcShdrShdrEdit(font); }, sargOwnClass(this),
                  sargSetup(&m_nextId, entity, argument, m_rowHeight, m_cursor));
}

// ------------------------------------------------------------ font

RtStatus RcShdrArgEditorBase::RFM_SetFont(WcFont *font) {
    RcCWnd::RFM_SetFont(font);
    if (!font || !m_hWnd) return 0;
    const WnFont handle = (WnFont)font->GetSafeHandle();
    const WnWindow first = WnGetWindow(m_hWnd, WN_GW_CHILD);
    for (WnWindow c = first; c;) {
        WnSendMessage(c, WN_WM_SETFONT, (WnWParam)handle, 1);
        c = WnGetWindow(c, WN_GW_HWNDNEXT);
        if (c == first) break;
    }
    for (unsigned i = 0; i < m_shader.Count(); ++i) m_shader.At(i)->SetRowFont(handle);
    return 0;
}

// ------------------------------------------------------------ Tab

WcWnd *RcShdrArgEditorBase::findEdit(int from, int to) const {
    // Looks through the control ids from one end to the other, both included, upwards or downwards
    // by their order. Only a window whose object is a WcEdit counts; other controls are passed
    // over. The end test comes after the look-up, so equal ends still examine one id.
    const int step = from <= to ? 1 : -1;
    for (int id = from;; id += step) {
        if (id >= (int)RC_SHDR_FIRST_ROW_ID) {
            const WnWindow h = WnGetDlgItem(m_hWnd, id);
            if (h && dynamic_cast<WcEdit *>(WcWnd::FromHandlePermanent(h))) return WcWnd::FromHandlePermanent(h);
        }
        if (id == to) break;
    }
    return nullptr;
}

// Moves the focus to the next edit box, wrapping round. With row ids 100 to 105 and the focus on
// 103, Tab tries 104 and 105, then 100 to 103; with Shift it tries 102 down to 100, then 105 down
// to 103. The second range includes the start itself, so a lone edit box keeps the focus.
void RcShdrArgEditorBase::tabKey(int allowShift, int select) {
    const WnWindow focus = WnGetFocus();
    const int c = focus ? WnGetDlgCtrlID(focus) : 0;
    if (!c || !m_hWnd) return;
    // m_nextId is the first free id, so the last one in use is one less; without rows last is
    // below first.
    const int first = (int)RC_SHDR_FIRST_ROW_ID, last = (int)m_nextId - 1;
    WcWnd *found = nullptr;
    // Shift is held when its key state has the high bit set.
    if (allowShift && WnGetKeyState(WN_VK_SHIFT) < 0) {
        if (c - 1 >= first) found = findEdit(c - 1, first);
        if (!found && last >= c) found = findEdit(last, c);
    } else {
        if (last >= c + 1) found = findEdit(c + 1, last);
        if (!found && c >= first) found = findEdit(first, c);
    }
    if (!found) return;
    found->SetFocus();
    if (select) {
        // 0 and -1 select the whole text; the caret is then scrolled into view.
        found->SendMessage(WN_EM_SETSEL, 0, (WnLParam)-1);
        found->SendMessage(EM_SCROLLCARET, 0, 0);
    }
}

// ------------------------------------------------------------ mouse

RcShdrColEdit *RcShdrArgEditorBase::colourRowAt(WnPoint point) const {
    // The rectangle of a child window is given in its parent's client coordinates, the same as the
    // mouse point, so no conversion is needed. Right and bottom are exclusive: a row from 30 to 54
    // is hit at y = 53 but not at 54, where a touching row would begin.
    for (unsigned i = 0; i < m_colour.Count(); ++i) {
        RcShdrColEdit *row = m_colour.At(i);
        WnWindowPlacement placement{};
        // Windows expects the length to be filled in before the call.
        placement.length = sizeof placement;
        if (!row->m_hWnd || !WnGetWindowPlacement(row->m_hWnd, &placement)) continue;
        const WnRect &r = placement.rcNormalPosition;
        if (point.x >= r.left && point.x < r.right && point.y >= r.top && point.y < r.bottom) return row;
    }
    return nullptr;
}

const char *RcShdrArgEditorBase::colourHelp(RcShdrColEdit *row) const {
    for (unsigned i = 0; i < m_colour.Count(); ++i)
        if (m_colour.At(i) == row) return sargHelp(m_colour.ArgumentAt(i));
    return "";
}

void RcShdrArgEditorBase::relay(uint32_t message, WnWParam wParam, WnLParam lParam) {
    // WindowProc has only the separate parameters, while the tool tip takes a whole message, so
    // one is put together here.
    const WnMessage m{m_hWnd, message, wParam, lParam, 0, {WN_GET_X_LPARAM(lParam), WN_GET_Y_LPARAM(lParam)}};
    m_toolTip.ToolTipRelayEvent(&m);
}

void RcShdrArgEditorBase::onButtonDown(WnWParam wParam, WnLParam lParam) {
    const WnPoint point{WN_GET_X_LPARAM(lParam), WN_GET_Y_LPARAM(lParam)};
    // The help text is set before the press is relayed. ChooseColour comes last, and row is not
    // used after it. Off the colour rows the text is emptied, so that no earlier help stays
    // behind.
    if (RcShdrColEdit *row = colourRowAt(point)) {
        m_toolTip.ToolTipUpdateText(this, colourHelp(row));
        relay(WN_WM_LBUTTONDOWN, wParam, lParam);
        row->ChooseColour();
    } else {
        m_toolTip.ToolTipUpdateText(this, "");
    }
}

void RcShdrArgEditorBase::onButtonUp(WnWParam wParam, WnLParam lParam) {
    const WnPoint point{WN_GET_X_LPARAM(lParam), WN_GET_Y_LPARAM(lParam)};
    RcShdrColEdit *row = colourRowAt(point);
    m_toolTip.ToolTipUpdateText(this, row ? colourHelp(row) : "");
    relay(WN_WM_LBUTTONUP, wParam, lParam);
}

void RcShdrArgEditorBase::onMouseMove(WnWParam wParam, WnLParam lParam) {
    const WnPoint point{WN_GET_X_LPARAM(lParam), WN_GET_Y_LPARAM(lParam)};
    RcShdrColEdit *row = colourRowAt(point);
    if (!row) {
        m_hot = nullptr;
        m_toolTip.ToolTipUpdateText(this, "");
        return;
    }
    // The text is set only on entering a row. Leaving clears m_hot, so coming back to the same row
    // sets it again.
    if (row != m_hot) {
        m_toolTip.ToolTipUpdateText(this, colourHelp(row));
        m_hot = row;
    }
    relay(WN_WM_MOUSEMOVE, wParam, lParam);
}

// The left press is acted on before the base class sees it; release and move go to the base first.
// Those two still reach the base in a read-only editor, and only their tool tip work is left out.
WnResult RcShdrArgEditorBase::WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) {
    switch (message) {
    case WN_WM_LBUTTONDOWN:
        // A read-only editor swallows the press.
        if (!m_writable) return 0;
        onButtonDown(wParam, lParam);
        return RcCWnd::WindowProc(message, wParam, lParam);
    case WN_WM_LBUTTONUP: {
        const WnResult r = RcCWnd::WindowProc(message, wParam, lParam);
        if (m_writable) onButtonUp(wParam, lParam);
        return r;
    }
    case WN_WM_MOUSEMOVE: {
        const WnResult r = RcCWnd::WindowProc(message, wParam, lParam);
        if (m_writable) onMouseMove(wParam, lParam);
        return r;
    }
    case WN_WM_KEYDOWN: {
        const WnResult r = RcCWnd::WindowProc(message, wParam, lParam);
        if (wParam == WN_VK_TAB) SetFocus();
        return r;
    }
    // Added to the base's answer so that Tab, Return and the arrows reach this window as key
    // messages instead of being used up by dialog navigation.
    case WN_WM_GETDLGCODE: return RcCWnd::WindowProc(message, wParam, lParam) | WN_DLGC_WANTALLKEYS;
    default: return RcCWnd::WindowProc(message, wParam, lParam);
    }
}

bool RcShdrArgEditorBase::PreTranslateMessage(WnMessage *msg) {
    // True means the message is dealt with. A left press is dispatched here directly, so it skips
    // the dialog handling and must not be dispatched a second time. The rest is offered to the
    // dialog handling, which itself sends on what it takes.
    if (RcCWnd::PreTranslateMessage(msg)) return true;
    if (msg->message == WN_WM_LBUTTONDOWN) {
        WnTranslateMessage(msg);
        WnDispatchMessage(msg);
        return true;
    }
    return m_hWnd && WnIsDialogMessage(m_hWnd, msg) != 0;
}
