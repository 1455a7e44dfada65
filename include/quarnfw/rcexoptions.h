/*
 * rcexoptions.h - the application options: how a click selects, the
 * application mode, how dragged entities are highlighted and dropped, and
 * the managers' layout mode. One RcExOptions is embedded in the application
 * object (RcExApp::GetOptions).
 */
#ifndef QUARN_RCEXOPTIONS_H
#define QUARN_RCEXOPTIONS_H

#include <cstdint>

#include "quarnfw/rcexbase.h"

// How a click selects.
enum RcExSelectionModeAux : int32_t {
    RC_EX_SELECT_PICK = 0,         // the primitive under the point
    RC_EX_SELECT_BY_MATERIAL = 1,  // every primitive sharing its material
    RC_EX_SELECT_ALL = 2           // every primitive
};

// The selection mode: the pick flags handed to the kernel and the kind of
// selection. Setting one half resets the other.
class RC_API RcExSelectionMode : public RcExBase {
public:
    RcExSelectionMode() = default;
    RcExSelectionMode(uint32_t modeWord, RcExSelectionModeAux kind) : m_mode(modeWord), m_kind(kind) {}
    RcExSelectionMode(const RcExSelectionMode &) = default;
    RcExSelectionMode &operator=(const RcExSelectionMode &) = default;
    ~RcExSelectionMode() override;

    void SetSelectMode(uint32_t modeWord) { m_mode = modeWord; m_kind = RC_EX_SELECT_PICK; }
    void SetSelectMode(RcExSelectionModeAux kind) { m_mode = 0; m_kind = kind; }
    uint32_t GetSelectMode() const { return m_mode; }
    RcExSelectionModeAux GetSelectModeAux() const { return m_kind; }

private:
    uint32_t m_mode = 0;
    RcExSelectionModeAux m_kind = RC_EX_SELECT_PICK;
};

// How entities dragged over views are highlighted and what a drop does.
class RC_API RcExEntityDragDropMode : public RcExBase {
public:
    explicit RcExEntityDragDropMode(uint32_t action = 0) : m_action(action) {}
    RcExEntityDragDropMode(const RcExEntityDragDropMode &) = default;
    RcExEntityDragDropMode &operator=(const RcExEntityDragDropMode &) = default;
    ~RcExEntityDragDropMode() override;

    int32_t IsHighLighting() const { return m_highlighting; }
    void SetHightlighting(int32_t on) { m_highlighting = on; }
    uint32_t GetDragDropAction() const { return m_action; }
    void SetDragDropAction(uint32_t action) { m_action = action; }

private:
    int32_t m_highlighting = 1;
    uint32_t m_action = 0;
};

// The managers' layout mode: which of a manager's five widgets it shows
// (mask bits and column entries: 1 preview, 2 repository, 4 archive, 8
// general editor, 0x10 name), in two columns (mode 0), two rows (1), one
// column (2) or one row (3), in which order, and the editing level the
// per-kind managers give their editors. Mode 0: level 2, mask 0x1F, both
// column lists empty.
class RC_API RcExManagerBaseMode : public virtual RcExBase {
public:
    enum RcExManagerMode : uint32_t { TWO_COLUMNS = 0, TWO_ROWS = 1, ONE_COLUMN = 2, ONE_ROW = 3 };
    enum RcExManagerLevel : int32_t { LEVEL_BASIC = 0, LEVEL_ADVANCED = 1, LEVEL_FULL = 2 };
    static constexpr unsigned MAX_COLUMN_WIDGETS = 5;
    static constexpr unsigned WIDGET_PREVIEW = 1, WIDGET_REPOSITORY = 2, WIDGET_ARCHIVE = 4, WIDGET_EDITOR = 8,
                              WIDGET_NAME = 0x10;

    explicit RcExManagerBaseMode(uint32_t managerMode = 0);
    RcExManagerBaseMode(const RcExManagerBaseMode &) = default;
    RcExManagerBaseMode &operator=(const RcExManagerBaseMode &) = default;
    ~RcExManagerBaseMode() override;

    RcExManagerMode GetManagerMode() const { return m_mode; }
    void SetManagerMode(RcExManagerMode mode) { m_mode = mode; }
    RcExManagerLevel GetManagerLevel() const { return m_level; }
    void SetManagerLevel(RcExManagerLevel level) { m_level = level; }
    unsigned GetManagerWidgets() const { return m_widgets; }
    void SetManagerWidgets(unsigned mask) { m_widgets = mask; }
    // Older names of the level and the mask.
    int32_t GetLevel() const { return m_level; }
    uint32_t GetWidgetSet() const { return m_widgets; }

    // The entry of the column (or row); an index of 5 or more lies outside
    // the record: the getters answer 0 and the setters refuse it
    // (0x40000002) without writing.
    unsigned GetColumnRow1Widget(unsigned index) const;
    unsigned GetColumnRow2Widget(unsigned index) const;
    RtStatus SetColumnRow1Widget(unsigned index, unsigned id);
    RtStatus SetColumnRow2Widget(unsigned index, unsigned id);
    // The non-zero entries of the column; gaps are skipped, not an end.
    unsigned NumColumnRow1Widgets() const;
    unsigned NumColumnRow2Widgets() const;

    // Non-zero when the widget is shown: from the mask when it is non-zero,
    // else from the columns.
    unsigned IsWidgetShown(unsigned id) const;
    unsigned IsPreviewShown() const { return IsWidgetShown(WIDGET_PREVIEW); }
    unsigned IsRepositoryShown() const { return IsWidgetShown(WIDGET_REPOSITORY); }
    unsigned IsArchiveShown() const { return IsWidgetShown(WIDGET_ARCHIVE); }
    unsigned IsEditorShown() const { return IsWidgetShown(WIDGET_EDITOR); }
    unsigned IsNameShown() const { return IsWidgetShown(WIDGET_NAME); }

    // Makes columns and mask agree: columns given by the caller (column 1's
    // first entry set) define the mask unless force is non-zero; otherwise
    // the columns are rebuilt from the mask, which stays as it is.
    void SetUpDefaultFromShownWidgets(int force);

private:
    void SetManagerWidgetVarFromMode();

    unsigned m_column1[MAX_COLUMN_WIDGETS] = {};
    unsigned m_column2[MAX_COLUMN_WIDGETS] = {};
    // Copied with the record; the layout does not read it.
    [[maybe_unused]] int32_t m_reserved = 1;
    RcExManagerMode m_mode = TWO_COLUMNS;
    RcExManagerLevel m_level = LEVEL_FULL;
    unsigned m_widgets = 0x1F;
};

class RC_API RcExStdOptions : public RcExBase {
public:
    RcExStdOptions() = default;
    RcExStdOptions(const RcExStdOptions &) = default;
    RcExStdOptions &operator=(const RcExStdOptions &) = default;
    ~RcExStdOptions() override;

    RcExSelectionMode *GetSelectMode() { return &m_select; }
    void SetSelectMode(uint32_t modeWord) { m_select.SetSelectMode(modeWord); }
    void SetSelectMode(RcExSelectionModeAux kind) { m_select.SetSelectMode(kind); }
    int32_t GetAppMode() const { return m_appMode; }
    void SetAppMode(int32_t mode) { m_appMode = mode; }

private:
    int32_t m_appMode = 0;
    RcExSelectionMode m_select{0x60000, RC_EX_SELECT_PICK};
};

class RC_API RcExMFCOptions : public RcExStdOptions {
public:
    RcExMFCOptions() = default;
    ~RcExMFCOptions() override;
};

class RC_API RcExGUIFWOptions : public RcExMFCOptions {
public:
    RcExGUIFWOptions() = default;
    ~RcExGUIFWOptions() override;

    RcExEntityDragDropMode *GetEntityDragDropMode() { return &m_dragDrop; }
    RcExManagerBaseMode *GetManagerBaseMode() { return &m_managerMode; }

private:
    RcExEntityDragDropMode m_dragDrop{0};
    RcExManagerBaseMode m_managerMode{0};
};

class RC_API RcExOptions : public RcExGUIFWOptions {
public:
    RcExOptions() = default;
    ~RcExOptions() override;
};

#endif
