// rcexmanagermode.cpp - the managers' layout mode: which widgets a manager
// shows and in which columns (or rows) they stand.
#include "quarnfw/rcexoptions.h"

namespace {

constexpr RtStatus MGRMODE_REFUSED = 0x40000002;

// Counts the non-zero slots wherever they stand, so the result is no index of the next free slot:
// a column starting 4, 0, 2 with the rest empty counts 2, though slot 2 is in use.
unsigned mgrmodeCount(const unsigned *column) {
    unsigned n = 0;
    for (unsigned i = 0; i < RcExManagerBaseMode::MAX_COLUMN_WIDGETS; ++i)
        if (column[i]) ++n;
    return n;
}

}   // namespace

RcExManagerBaseMode::RcExManagerBaseMode(uint32_t managerMode) : m_mode(static_cast<RcExManagerMode>(managerMode)) {}
RcExManagerBaseMode::~RcExManagerBaseMode() = default;

// An index past the end answers 0, the same as an empty slot.
unsigned RcExManagerBaseMode::GetColumnRow1Widget(unsigned index) const {
    return index < MAX_COLUMN_WIDGETS ? m_column1[index] : 0;
}

unsigned RcExManagerBaseMode::GetColumnRow2Widget(unsigned index) const {
    return index < MAX_COLUMN_WIDGETS ? m_column2[index] : 0;
}

// Changes the slot alone; m_widgets follows only when SetManagerWidgetVarFromMode runs.
RtStatus RcExManagerBaseMode::SetColumnRow1Widget(unsigned index, unsigned id) {
    if (index >= MAX_COLUMN_WIDGETS) return MGRMODE_REFUSED;
    m_column1[index] = id;
    return 0;
}

RtStatus RcExManagerBaseMode::SetColumnRow2Widget(unsigned index, unsigned id) {
    if (index >= MAX_COLUMN_WIDGETS) return MGRMODE_REFUSED;
    m_column2[index] = id;
    return 0;
}

unsigned RcExManagerBaseMode::NumColumnRow1Widgets() const { return mgrmodeCount(m_column1); }
unsigned RcExManagerBaseMode::NumColumnRow2Widgets() const { return mgrmodeCount(m_column2); }

unsigned RcExManagerBaseMode::IsWidgetShown(unsigned id) const {
    // A non-zero mask decides alone, and the answer is the matching bits rather than 1: mask 6
    // with id 4 gives 4.
    if (m_widgets) return m_widgets & id;
    for (unsigned i = 0; i < MAX_COLUMN_WIDGETS; ++i)
        if ((m_column1[i] & id) || (m_column2[i] & id)) return 1;
    return 0;
}

void RcExManagerBaseMode::SetManagerWidgetVarFromMode() {
    unsigned mask = 0;
    for (unsigned i = 0; i < MAX_COLUMN_WIDGETS; ++i) {
        mask |= m_column1[i];
        // In the single modes, ids left in the second column stay stored but out of the mask.
        if (m_mode == TWO_COLUMNS || m_mode == TWO_ROWS) mask |= m_column2[i];
    }
    m_widgets = mask;
}

void RcExManagerBaseMode::SetUpDefaultFromShownWidgets(int force) {
    // A filled first slot counts as an existing layout, and the mask is derived from it;
    // otherwise, or when forced, the columns are derived from the mask.
    if (m_column1[0] && !force) {
        SetManagerWidgetVarFromMode();
        return;
    }
    for (unsigned i = 0; i < MAX_COLUMN_WIDGETS; ++i) m_column1[i] = m_column2[i] = 0;
    unsigned n1 = 0, n2 = 0;
    // The index moves only when an id is placed, so the column has no gaps. Nothing checks the
    // bound here: up to four ids go into one column.
    auto put1 = [&](unsigned id) { if (m_widgets & id) m_column1[n1++] = id; };
    auto put2 = [&](unsigned id) { if (m_widgets & id) m_column2[n2++] = id; };
    if (m_mode == ONE_COLUMN || m_mode == ONE_ROW) {
        // One column or row: the preview has no place.
        put1(WIDGET_REPOSITORY);
        put1(WIDGET_NAME);
        put1(WIDGET_EDITOR);
        put1(WIDGET_ARCHIVE);
    } else {
        put1(WIDGET_REPOSITORY);
        put1(WIDGET_ARCHIVE);
        put2(WIDGET_PREVIEW);
        put2(WIDGET_NAME);
        put2(WIDGET_EDITOR);
    }
}
