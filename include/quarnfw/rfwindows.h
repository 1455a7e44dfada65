/*
 * rfwindows.h - the framework's window objects: what every framework
 * window object keeps (RcBaseWindow) and the classes the application's
 * registries hold (widgets, container widgets, dialogs and frames).
 *
 * A window object is what a program holds; the class-framework window
 * (WcWnd) standing for it is its "window". The object records that window,
 * its kind and base kind (which select the create function), a 64-bit style
 * (bit 0 visible), the kinds of entity it accepts, its name, two colours and
 * the kernel entity standing for it in the entity tree, which it owns.
 */
#ifndef QUARN_RFWINDOWS_H
#define QUARN_RFWINDOWS_H

#include <cstdint>

#include "quarn/risesman.h"
#include "quarnfw/rfbase.h"
#include "wcstring.h"

class WcWnd;

class RC_API RcBaseWindow {
public:
    RC_KERNEL_ALLOCATION
    RcBaseWindow(const RcBaseWindow &) = delete;
    RcBaseWindow &operator=(const RcBaseWindow &) = delete;
    virtual ~RcBaseWindow();

    WcWnd *GetWindow() const { return m_window; }
    void SetWindow(WcWnd *window) { m_window = window; }
    uint16_t GetType() const { return m_kind; }
    void SetType(uint16_t kind) { m_kind = kind; }
    uint16_t GetBaseType() const { return m_baseKind; }
    void SetBaseType(uint16_t kind) { m_baseKind = kind; }
    uint64_t GetStyle() const { return m_style; }
    void SetStyle(uint64_t style) { m_style = style; }
    RtEntityMask GetEntityMask() const { return m_entityMask; }
    void SetEntityMask(RtEntityMask mask) { m_entityMask = mask; }
    RtEntity *GetEntityRep() const { return m_debugEntity; }
    // The entity becomes the window's (and is destroyed with it); an entity
    // held before is destroyed.
    void SetEntityRep(RtEntity *entity);
    int32_t GetBGColour() const { return m_bgColour; }
    void SetBGColour(int32_t colour) { m_bgColour = colour; }
    int32_t GetFGColour() const { return m_fgColour; }
    void SetFGColour(int32_t colour) { m_fgColour = colour; }
    const WcString &GetName() const { return *m_name; }

protected:
    explicit RcBaseWindow(uint16_t kind = 0);

    WcString *m_name;            // owned
    WcWnd *m_window = nullptr;   // not owned
    uint16_t m_kind;
    uint16_t m_baseKind;
    uint64_t m_style = 0;
    RtEntityMask m_entityMask = RI_ENTITY_MASK_ENTITIES;
    RtEntity *m_debugEntity = nullptr;   // owned
    int32_t m_bgColour = (int32_t)0xFF000000;
    int32_t m_fgColour = (int32_t)0xFF000000;
};

// A window inside another framework window.
class RC_API RcWidget : public virtual RcBaseWindow {
public:
    explicit RcWidget(uint16_t kind = 17);
    ~RcWidget() override;
};

// A window that holds widgets in a layout: the base of frames, dialogs and
// container widgets.
class RC_API RcContainerWindow : public virtual RcBaseWindow {
public:
    explicit RcContainerWindow(uint16_t kind = 0);
    ~RcContainerWindow() override;
};

// A widget that is itself a container.
class RC_API RcWidgetContainer : public RcWidget, public RcContainerWindow {
public:
    explicit RcWidgetContainer(uint16_t kind = 12);
    ~RcWidgetContainer() override;
};

// A framework dialog; style bit 0x10 makes it modeless. The parent it was
// created with is where its update messages go.
class RC_API RcDialogWindow : public RcContainerWindow {
public:
    explicit RcDialogWindow(uint16_t kind = 600);
    ~RcDialogWindow() override;
    WcWnd *GetParentWnd() const { return m_parent; }
    void SetParentWnd(WcWnd *parent) { m_parent = parent; }

protected:
    WcWnd *m_parent = nullptr;
};

// A framework frame window.
class RC_API RcFrameWindow : public RcContainerWindow {
public:
    explicit RcFrameWindow(uint16_t kind = 800);
    ~RcFrameWindow() override;
};

#endif
