// rctexsparg.cpp - the texture-space argument editor (kind 63): thumb-wheel
// rows only, with fixed layouts for the texture-space shaders whose vector
// arguments are shown component by component.

#include <array>
#include <cstring>

#include "quarnfw/rcshdrsub.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfwindows.h"
#include "quarnfw/rfnotify.h"
#include "wcstring.h"
#include "rcshdrargint.h"

using namespace rcshdrarg;

namespace {

// Rebuild reads this variable from the entity and uses the low 16 bits of its value to choose a
// layout.
constexpr RtNat32 TSA_SHADER_INDEX = 0xD08001u;

constexpr uint32_t TSA_AXES[3] = {RC_SHDR_LINK_X, RC_SHDR_LINK_Y, RC_SHDR_LINK_Z};

// The three rows of a vector argument shown component by component: the
// component's link bit, labels from the first one on.
constexpr RtTexSpArgRow tsaComponent(int position, int firstLabel, int axis) {
    // Position picks the argument, axis picks the label and the link bit: tsaComponent(2, 8577, 1)
    // is a row for argument 2 with label 8578 and the Y bit. The -1 means that no other argument
    // is linked.
    return RtTexSpArgRow{position, firstLabel + axis, -1, TSA_AXES[axis]};
}

// The first two rows name each other as linked argument, row 0 pointing to position 1 and row 1 to
// position 0. The last three all edit the argument at position 2, with labels 8577 to 8579.
constexpr RtTexSpArgRow TSA_51[] = {{0, 8575, 1, 0x2001u}, {1, 8576, 0, 0x22u}, tsaComponent(2, 8577, 0),
                                    tsaComponent(2, 8577, 1), tsaComponent(2, 8577, 2)};
// Label 0 makes Rebuild hand over no label text for the row. Arguments at positions a layout does
// not list get no row.
constexpr RtTexSpArgRow TSA_FIRST[] = {{0, 0, -1, 0}};
constexpr RtTexSpArgRow TSA_FIRST_TWO[] = {{0, 0, -1, 0}, {1, 0, -1, 0}};

// Two scales, then three vector arguments component by component: the
// labels of the vectors at positions 3 and 4 start at the given messages.
constexpr std::array<RtTexSpArgRow, 11> tsaScalesAndVectors(int third, int fourth) {
    std::array<RtTexSpArgRow, 11> rows{};
    rows[0] = {0, 0, -1, 0};
    rows[1] = {1, 0, -1, 0};
    const int firstLabels[3] = {8580, third, fourth};
    // Fills rows 2 to 10, three per vector, right behind the two scales: vector 1 with axis 2
    // lands in rows[7] and edits position 3. Another vector would need a larger array.
    for (int vector = 0; vector < 3; ++vector)
        for (int axis = 0; axis < 3; ++axis)
            rows[(size_t)(2 + 3 * vector + axis)] = tsaComponent(2 + vector, firstLabels[vector], axis);
    return rows;
}
// The tables for 59 and 65 differ only in labels: positions 3 and 4 swap the message groups that
// start at 8583 and 8586.
constexpr std::array<RtTexSpArgRow, 11> TSA_59 = tsaScalesAndVectors(8583, 8586);
constexpr std::array<RtTexSpArgRow, 11> TSA_65 = tsaScalesAndVectors(8586, 8583);

// The count comes from the array type, so a table can grow without a second number to keep in
// step. The returned pointer refers to a constant table and stays valid.
template <size_t N>
const RtTexSpArgRow *tsaLayout(const RtTexSpArgRow (&rows)[N], unsigned *count) {
    *count = (unsigned)N;
    return rows;
}

template <size_t N>
const RtTexSpArgRow *tsaLayout(const std::array<RtTexSpArgRow, N> &rows, unsigned *count) {
    *count = (unsigned)N;
    return rows.data();
}

}   // namespace

// Returns null and a count of 0 for a shader without a fixed layout, which makes Rebuild give each
// argument one plain row. A null count is accepted and replaced by a local.
const RtTexSpArgRow *RfTexSpShdrArgLayout(uint32_t index, unsigned *count) {
    unsigned ignored = 0;
    if (!count) count = &ignored;
    *count = 0;
    switch (index) {
    case 51: return tsaLayout(TSA_51, count);
    case 57:
    case 74:
    case 76:
    case 78: return tsaLayout(TSA_FIRST, count);
    case 59: return tsaLayout(TSA_59, count);
    case 65: return tsaLayout(TSA_65, count);
    case 71: return tsaLayout(TSA_FIRST_TWO, count);
    default: return nullptr;
    }
}

RcTexSpShdrArgEditor::RcTexSpShdrArgEditor() {
    // Tab goes forward only and leaves the text unselected.
    m_tabBackward = 0;
    m_tabSelects = 0;
}

RcTexSpShdrArgEditor::~RcTexSpShdrArgEditor() { ClearRows(1); }

// The caller's flag is dropped and the base gets 1, so the zeros that Rebuild passes make no
// difference.
void RcTexSpShdrArgEditor::SetContentHeight(int height, int) { RcShdrArgEditorBase::SetContentHeight(height, 1); }

// Discards the rows and makes them anew from m_entity, so whatever changes the rows' look or
// number ends in this call. An entity that is not a texture space leaves no rows and is refused.
RtStatus RcTexSpShdrArgEditor::Rebuild() {
    ClearRows(0);
    startToolTip();
    m_rowHeight = measureRowHeight(0);
    if (!m_entity || RiEntityGetType(m_entity, nullptr) != TYPE_TEXTURE_SPACE) {
        SetContentHeight(m_cursor, 0);
        return REFUSED;
    }
    if (m_showArgs) {
        RtData index{};
        const bool haveIndex = !RI_STATUS_FAILED(RiEntityGetVariable(m_entity, TSA_SHADER_INDEX, &index));
        if (!haveIndex || !RfShdrArgList(m_entity, 0, &m_args)) {
            SetContentHeight(0, 0);
        } else if (!m_args.empty()) {
            unsigned layoutRows = 0;
            // Only the low 16 bits select the layout: a value of 0x5003B would select 59.
            const RtTexSpArgRow *layout = RfTexSpShdrArgLayout(index.u.n32 & 0xFFFFu, &layoutRows);
            const size_t count = m_args.size();
            // Expects a position below count; both loops below see to that before calling.
            auto addRow = [&](size_t position, int label, int linked, uint32_t link) {
                const uint16_t argument = m_args[position];
                double minimum = 0, maximum = 0;
                bool slider = false;
                numericRule(m_entity, argument, &minimum, &maximum, &slider);
                // Declared outside the condition because addThumbRow receives a pointer into this
                // string.
                WcString text;
                if (label) RfGetNotifyResourceString(label, text);
                // A link beyond the end of the list becomes 0. With layout 51 and a single
                // argument, row 0 asks for position 1, which is not below count 1.
                const uint16_t linkedArgument = linked >= 0 && (size_t)linked < count ? m_args[(size_t)linked] : 0;
                addThumbRow(m_entity, argument, minimum, maximum, label ? (const char *)text : nullptr,
                            linkedArgument, link, 0);
                SetContentHeight(m_cursor, 0);
            };
            if (layout) {
                // A shorter list than the layout expects makes fewer rows.
                for (unsigned i = 0; i < layoutRows; ++i)
                    if ((size_t)layout[i].position < count)
                        addRow((size_t)layout[i].position, layout[i].label, layout[i].linked, layout[i].link);
            } else {
                for (size_t i = 0; i < count; ++i) addRow(i, 0, -1, 0);
            }
        }
    }
    // Has to follow the row creation, since it acts on the child windows that exist by then.
    if (!m_writable) disableChildren();
    return 0;
}

RtStatus RcTexSpShdrArgEditor::RFM_SetActive(int active, int second) {
    RcCWnd::RFM_SetActive(active, second);
    firstActivation();
    Rebuild();
    return 0;
}

RtStatus RcTexSpShdrArgEditor::RFM_ModifyStyle(uint64_t remove, uint64_t add) {
    if (styleOption(remove, add, RC_SHDR_OPT_HIDE_EDITS, nullptr)) Rebuild();
    if (styleOption(remove, add, RC_SHDR_OPT_SHOW_ARGS, &m_showArgs)) Rebuild();
    return RcCWnd::RFM_ModifyStyle(remove, add);
}

RtStatus RcTexSpShdrArgEditor::RFM_ModifyControl(uint32_t controlId, void *value, int flag) {
    const uintptr_t v = (uintptr_t)value;
    switch (controlId) {
    case RC_SHDR_CTL_ARG_MODE: Rebuild(); return 0;
    case RC_SHDR_CTL_WRITABLE: m_writable = v != 0; return 0;
    case RC_SHDR_CTL_SPACING:
        m_spacing = (int)v;
        Rebuild();
        return 0;
    default: return RcCWnd::RFM_ModifyControl(controlId, value, flag);
    }
}

RtStatus RcTexSpShdrArgEditor::ODTAddRcObjects(RtEntity *, RtEntity *, unsigned) { return 2; }

RtStatus RfCreateTexSpShdrArgEditor(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t,
                                    uint32_t controlId) {
    return RfShdrArgCreate(widget, parent, name, controlId, 0,
                           [](WcWnd *) -> RcShdrArgEditorBase * { return new RcTexSpShdrArgEditor(); });
}
