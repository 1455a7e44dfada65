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

#include "quarn/risesman.h"
#include "quarnfw/rfpropsheet.h"

class RcBaseWindow;
class RcThumbEdit;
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

#endif
