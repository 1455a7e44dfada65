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

// The managers' layout mode; its contents belong to the managers. Mode 0:
// level 2, widget set 31, both column lists empty.
class RC_API RcExManagerBaseMode : public virtual RcExBase {
public:
    explicit RcExManagerBaseMode(uint32_t managerMode = 0);
    RcExManagerBaseMode(const RcExManagerBaseMode &) = default;
    RcExManagerBaseMode &operator=(const RcExManagerBaseMode &) = default;
    ~RcExManagerBaseMode() override;

    uint32_t GetManagerMode() const { return m_mode; }
    int32_t GetLevel() const { return m_level; }
    uint32_t GetWidgetSet() const { return m_widgets; }

private:
    uint32_t m_mode = 0;
    int32_t m_level = 2;
    uint32_t m_widgets = 31;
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
