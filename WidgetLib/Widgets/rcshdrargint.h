// rcshdrargint.h - what the three argument editors' sources share beyond
// their common base class: queries, constants, the create functions' common
// path and the row-making steps of the base class.
#ifndef QUARN_RCSHDRARGINT_H
#define QUARN_RCSHDRARGINT_H

#include <cstdint>
#include <vector>

#include "quarnfw/rcshdrargs.h"

namespace rcshdrarg {

constexpr RtStatus REFUSED = 0x40000002;
constexpr RtStatus NO_MEMORY = 0x40000006;

// Argument queries of the shader description (action 10).
constexpr uint32_t Q_VALUE = 0x170002u;
constexpr uint32_t Q_LEVEL = 0x170004u;
constexpr uint32_t Q_STYLE = 0x170005u;
constexpr uint32_t Q_KIND = 0x170007u;
constexpr uint32_t Q_ATTACHED = 0x170009u;
constexpr uint32_t Q_NAME = 0x17000Cu;
constexpr uint32_t Q_LIST = 0x170027u;
constexpr uint32_t Q_LIST_PRIVATE = 0x170028u;
constexpr uint32_t Q_CONSTRAINT = 0x9B0001u;
constexpr uint32_t Q_LIMIT_TYPE = 0x9B0002u;
constexpr uint32_t Q_HAS_LIMITS = 0x9B0004u;
constexpr uint32_t Q_LIMITS = 0x9B0005u;

// Framework messages to the parent.
constexpr uint32_t FLAGS_CHANGED = 0x20u;
constexpr uint32_t FLAGS_ROWS_GOING = 0x20000000u;
constexpr uint32_t FLAGS_ROWS_GONE = 0x40000000u;

constexpr uint32_t TYPE_TEXTURE_SPACE = 13;
constexpr uint32_t TYPE_MATERIAL = 3;

}   // namespace rcshdrarg

/* The argument list of the entity's shader (query 0x170027, or 0x170028
 * with privateArgs), copied: the session manager answers one list buffer
 * that the next listing of another shader overwrites. False when the query
 * failed or did not answer a list. */
bool RfShdrArgList(RtEntity *entity, int privateArgs, std::vector<uint16_t> *out);
/* A 32-bit answer of an argument query; false when the query failed. */
bool RfShdrArgWord(RtEntity *entity, uint16_t argument, uint32_t query, uint32_t *out);
/* What the create functions share: the resource guard, the null widget
 * (0x40000002), the base type, the editor object made by make (0x40000006
 * when it cannot be), its window (named "shader arg editor"), the
 * drag-and-drop parent (shaders and materials when shaderMask is set), the
 * window text, the widget's window and the background option. The editor is
 * destroyed when its window cannot be made (0x40000002). */
RtStatus RfShdrArgCreate(RcBaseWindow *widget, WcWnd *parent, const char *name, uint32_t controlId, int shaderMask,
                         RcShdrArgEditorBase *(*make)(WcWnd *parent));

template <class Row, class Make, class MakeWindow, class Setup>
bool RcShdrArgEditorBase::addRow(RcShdrArgRowList<Row> &list, uint16_t argument, int withTip, int steps, Make make,
                                 MakeWindow create, Setup setup) {
    if (!list.Reserve()) return false;
    const WnFont font = rowFont();
    Row *row = make(font);
    if (!row) return false;
    // No control id is taken by a window that cannot be made.
    if (!create(row, m_nextId)) {
        delete row;
        return false;
    }
    ++m_nextId;
    if (font) WnSendMessage(row->m_hWnd, WN_WM_SETFONT, (WnWParam)font, 0);
    if (!setup(row, font)) {
        row->DestroyWindow();
        delete row;
        return false;
    }
    list.Append(row, argument);
    rowAdded(row, argument, withTip, steps);
    return true;
}

#endif
