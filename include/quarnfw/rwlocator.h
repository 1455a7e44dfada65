/*
 * rwlocator.h - the entity locators of the widget library.
 *
 * The entity locator (kind 90) is a dialog from template 656 that edits
 * the two points placing a light: its source (location, variable 0x8048)
 * and its target (0x8049), three numbers each, typed into edits or dragged
 * with value swatches. It works on the current light of the current
 * session and re-reads it when a light changes elsewhere.
 *
 * Every value read from or written to the light keeps three significant
 * digits (RfLocatorRound). A write cancels a running render first, writes
 * only the point the user changed and asks the parent for a preview
 * (0xC0004, 0). User-interface thread only.
 */
#ifndef QUARN_RWLOCATOR_H
#define QUARN_RWLOCATOR_H

#include <cstdint>

#include "quarn/riview.h"
#include "quarn/risesman.h"
#include "quarnfw/rfbasewnd.h"
#include "quarnfw/rfpropsheet.h"

class RcBaseWindow;
class RcThumbEdit;
class RcWidgetPreviewInteractive;
class WcButton;
class WcComboBox;
class WcEdit;
class WcWnd;

/* Template, controls and variables of the entity locator. */
enum : uint32_t {
    RC_LOCATOR_TEMPLATE = 656,
    RC_LOCATOR_SOURCE_GROUP = 50006,
    RC_LOCATOR_SOURCE_X = 50008,
    RC_LOCATOR_SOURCE_Y = 50010,
    RC_LOCATOR_SOURCE_Z = 50012,
    RC_LOCATOR_TARGET_GROUP = 50014,
    RC_LOCATOR_TARGET_X = 50016,
    RC_LOCATOR_TARGET_Y = 50018,
    RC_LOCATOR_TARGET_Z = 50020,
    RC_LOCATOR_SWATCH_FIRST = 50023,   // source x, y, z, target x, y, z: 50023 to 50028
    RC_LOCATOR_VAR_LOCATION = 0x8048,
    RC_LOCATOR_VAR_TARGET = 0x8049,
    RC_LOCATOR_VAR_CURRENT_LIGHT = 0xC08807,
};

/* The value at three significant digits: formatted with "%.2e" and read
 * back with "%lf" (1234.5 gives 1230, 0.012345 gives 0.0123). */
RC_API double RfLocatorRound(double value);

/* The entity locator (kind 90). */
class RC_API RcEntityLocator : public RcDialog {
public:
    RC_KERNEL_ALLOCATION
    RcEntityLocator();
    // Destroys the six swatches.
    ~RcEntityLocator() override;

    // Auto resizing on, the six swatches, the session's current light,
    // read and update.
    bool OnInitDialog() override;
    void DoDataExchange(WcDataExchange *dx) override;

    // The light's points into the values (three significant digits) and
    // the valid flags; 0x40000002 without a light.
    RtStatus ReadLight();
    // The changed points that can be read to the light, then 0xC0004 (0)
    // to the parent; the OR of the writes' statuses, 0x40000002 without a
    // light.
    RtStatus WriteLight();
    // The values into the edits; each group enabled by its valid flag.
    void UpdateControls();
    // The groups and rows in the window's width; 0x40000000 without auto
    // resizing or the source group.
    RtStatus Layout();

    RtEntity *Light() const { return m_light; }
    // 0-2 source x, y, z; 3-5 target x, y, z.
    double Value(int index) const { return index >= 0 && index < 6 ? m_values[index] : 0.0; }
    int SourceValid() const { return m_sourceValid; }
    int TargetValid() const { return m_targetValid; }
    int Following() const { return m_following; }
    // How many times the light has been read since creation.
    unsigned Reads() const { return m_reads; }
    RcThumbEdit *Swatch(int index) const { return index >= 0 && index < 6 ? m_swatches[index] : nullptr; }

    RtStatus RFM_SetEntity(RtEntity *entity, int flag) override;
    using RcMsgMap::RFM_SetEntity;
    RtStatus RFM_Notify(RtEntity *session, uint32_t id, const void *args, const char *text) override;
    RtStatus RFM_ParentNotify(uint32_t type) override;
    RtStatus RFM_GenUserMsg(uint32_t id, RtMessageValue a, RtMessageValue b, RtMessageValue c) override;

    void OnEditKillFocus();
    WnResult OnLocatorSize(WnWParam wParam, WnLParam lParam);
    WC_DECLARE_MESSAGE_MAP()

protected:
    // Adds delta to the value paired with the swatch (three significant
    // digits) and marks its point changed.
    void applySwatch(RcThumbEdit *swatch, double delta);

    RtEntity *m_light = nullptr;
    double m_values[6] = {};
    RcThumbEdit *m_swatches[6] = {};
    int m_sourceValid = 0, m_targetValid = 0;
    // Which points the user changed since the last write.
    int m_sourceChanged = 0, m_targetChanged = 0;
    int m_following = 1;
    int m_dragging = 0;
    double m_dragStep = 0.0;
    int32_t m_startX = 0, m_lastX = 0;
    int m_ownSize = 0;
    unsigned m_reads = 0;
};

/* The create function of kind 90. */
RC_API RtStatus RfCreateEntityLocator(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t style,
                                      uint32_t controlId);

/* Controls, tool bar and elevations of the interactive entity locator. */
enum : uint32_t {
    RC_LOCATORI_SELECT_SOURCE = 1100,
    RC_LOCATORI_SOURCE_X = 1101,   // 1101 to 1103: source x, y, z
    RC_LOCATORI_SELECT_TARGET = 1107,
    RC_LOCATORI_TARGET_X = 1108,   // 1108 to 1110: target x, y, z
    RC_LOCATORI_ELEVATIONS = 1150,
    RC_LOCATORI_TOOLBAR = 572,
    RC_LOCATORI_CMD_LIGHT_VIEW = 1140,
    RC_LOCATORI_CMD_REFIT = 1147,
    RC_LOCATORI_CMD_FIT_LIGHT = 1148,
    RC_LOCATORI_CMD_SHADING = 1149,
};
/* The items of the elevation list, by index. */
enum : int {
    RC_ELEVATION_SEPARATOR = 0,
    RC_ELEVATION_FRONT = 1,
    RC_ELEVATION_BACK = 2,
    RC_ELEVATION_TOP = 3,
    RC_ELEVATION_BOTTOM = 4,
    RC_ELEVATION_LEFT = 5,
    RC_ELEVATION_RIGHT = 6,
    RC_ELEVATION_ISOMETRIC = 7,
    RC_ELEVATION_CUSTOM = 8,
    RC_ELEVATION_PLAN = 9,
    RC_ELEVATION_SIDE = 10,
};

/* The interactive entity locator (kind 93): a real-time preview with a
 * tool bar of camera and mouse modes and a list of elevations, the light's
 * points in six edits with swatches, and "Select..." buttons that set a
 * point to the centre of a primitive picked in the preview. The render
 * style of the preview and, while looking through the light, the copied
 * session view belong to the window. */
class RC_API RcEntityLocatorInteractive : public RcCWndContainer {
public:
    RC_KERNEL_ALLOCATION
    RcEntityLocatorInteractive();
    // Destroys the swatches, the controls, the light-view copy and the
    // render style.
    ~RcEntityLocatorInteractive() override;

    bool Create(const char *className, const char *windowName, uint32_t style, const WnRect &rect, WcWnd *parent,
                uint32_t id, void *createParams = nullptr) override;

    // Both points at three significant digits and their valid flags;
    // 0x40000002 without a light.
    RtStatus ReadLight();
    // The changed points that can be read to the light; 0x40000002 without
    // a light.
    RtStatus WriteLight();
    // Tool-bar state, enabled controls, the edits, and a preview refresh.
    void UpdateControls();
    // Applies the elevation (an index of the list); the separators keep
    // the previous choice. 0, or 0x40000002 for an index out of the list.
    RtStatus SetElevation(int item);
    // The controls at the right of the rectangle; the preview takes the
    // container's layout.
    RtStatus Layout(const WnRect &rect);
    // Refreshes the preview (synchronously when renders run in the caller).
    void RefreshPreview();

    RtEntity *Light() const { return m_light; }
    RcWidgetPreviewInteractive *Preview() const { return m_preview; }
    RtEntity *RenderStyle() const { return m_renderStyle; }
    int Elevation() const { return m_elevation; }
    int MouseMode() const { return m_mouseMode; }
    int Shading() const { return m_shading; }
    int LightView() const { return m_lightView; }
    RtEntity *SavedSessionView() const { return m_savedView; }
    RtEntity *LightViewCopy() const { return m_viewCopy; }
    int PickMode() const { return m_pickMode; }
    double Value(int index) const { return index >= 0 && index < 6 ? m_values[index] : 0.0; }
    int SourceValid() const { return m_sourceValid; }
    int TargetValid() const { return m_targetValid; }
    int Animate() const { return m_animate; }
    RcThumbEdit *Swatch(int index) const { return index >= 0 && index < 6 ? m_swatches[index] : nullptr; }
    // How many preview refreshes the window asked for since creation.
    unsigned Refreshes() const { return m_refreshes; }
    RtEntity *PreviewSessionView() const;

    RtStatus RFM_SetEntity(RtEntity *entity, int flag) override;
    using RcBaseWnd::RFM_SetEntity;
    RtStatus RFM_Notify(RtEntity *session, uint32_t id, const void *args, const char *text) override;
    RtStatus RFM_UpdatePreview(uint32_t flags) override;
    RtStatus RFM_ButtonPress(RcBar *bar, uint32_t buttonId) override;
    RtStatus RFM_GenUserMsg(uint32_t id, RtMessageValue a, RtMessageValue b, RtMessageValue c) override;
    RtStatus RFM_SetFont(WcFont *font) override;
    RtStatus RFM_ParentNotify(uint32_t type) override;

    void OnElevationChosen();
    void OnSelectSource();
    void OnSelectTarget();
    void OnEditKillFocus();
    WnResult OnLocatorSize(WnWParam wParam, WnLParam lParam);
    WC_DECLARE_MESSAGE_MAP()

protected:
    void makeRenderStyle();
    void buildToolBar();
    void updateToolBar();
    void restoreMouseAction();
    void switchLightView();
    void startPick(int mode);
    void endPick(const void *args);
    void setMouse(int mode, uint32_t action);
    // The camera towards the new pinhole, in 25 steps while animating.
    void moveCamera(const RtPoint from, const RtPoint to, const RtVector up);
    // Plan and Side: false when no camera can be computed.
    bool planOrSide(int item, RtPoint from, RtPoint to, RtVector up);
    void refitSessionView();

    RtEntity *m_light = nullptr;
    RcWidgetPreviewInteractive *m_preview = nullptr;
    RtEntity *m_renderStyle = nullptr;
    WcComboBox *m_combo = nullptr;
    WcEdit *m_edits[6] = {};
    WcButton *m_buttons[2] = {};
    RcThumbEdit *m_swatches[6] = {};
    double m_values[6] = {};
    int m_sourceValid = 0, m_targetValid = 0;
    int m_sourceChanged = 0, m_targetChanged = 0;
    int m_elevation = RC_ELEVATION_ISOMETRIC;
    int m_mouseMode = 1;
    int m_shading = 1;
    int m_lightView = 0;
    RtEntity *m_savedView = nullptr;
    RtEntity *m_viewCopy = nullptr;
    int m_pickMode = 0;
    int m_ready = 0;
    int m_dragging = 0;
    double m_dragStep = 0.0;
    int32_t m_lastX = 0;
    int m_animate = 0;
    unsigned m_refreshes = 0;
};

/* The create function of kind 93. */
RC_API RtStatus RfCreateEntityLocatorInteractive(RcBaseWindow *widget, WcWnd *parent, const char *name,
                                                 uint64_t style, uint32_t controlId);

#endif
