/*
 * rcshdrpointer.h - the row of a record-valued shader argument: a label and
 * a "..." button that opens the record's dialog. Two arguments hold
 * records: the date and time of the sky and sun shaders (RtTimeDate) and
 * the sky type (RtSkyType); both are kept behind an RtGenericPtr. Other
 * pointer arguments get no row.
 *
 * The dialogs: RcDateTimeDlg (a month calendar and a time field; the
 * record's moment is shown as the machine's local day and time and stored
 * as universal day and time with a zone offset of 0) and RcSkyTypeDlg (cloudiness, pressure, Angstrom alpha
 * and aerosol optical depth). OK writes the argument and the row sends
 * 0xC00CB (first value 0) to its parent; Cancel writes nothing.
 *
 * User-interface thread only.
 */
#ifndef QUARN_RCSHDRPOINTER_H
#define QUARN_RCSHDRPOINTER_H

#include <cstdint>

#include "quarn/risesman.h"
#include "quarnfw/rfbase.h"
#include "quarnfw/rcshdrsub.h"
#include "quarnfw/rfmsg.h"
#include "quarnwincls.h"

class RcStatic;

/* The record-valued arguments of the shader table. */
enum : uint16_t {
    RC_SHDR_ARG_TIME_DATE = 1000,   // RtTimeDate
    RC_SHDR_ARG_SKY_TYPE = 1001     // RtSkyType
};

/* The posted message that opens the row's dialog after the click. */
enum : uint32_t { RC_SHDR_MSG_POINTER_OPEN = 0xC00FE };

/* Dialog templates and their controls. */
enum : uint32_t { RC_DATETIME_DLG = 642, RC_SKYTYPE_DLG = 643 };
enum : int {
    RC_DATETIME_PICKER = 639, RC_DATETIME_CALENDAR = 640, RC_DATETIME_LABEL = 641,
    RC_SKY_CLOUD_LABEL = 644, RC_SKY_CLOUD_BAR = 645, RC_SKY_CLOUD_BOX = 646,
    RC_SKY_ALPHA_LIST = 647, RC_SKY_AOD_LABEL = 648, RC_SKY_AOD_BAR = 649, RC_SKY_AOD_BOX = 650,
    RC_SKY_PRESSURE_LABEL = 651, RC_SKY_PRESSURE_BAR = 652, RC_SKY_PRESSURE_BOX = 653,
    RC_SKY_ALPHA_LABEL = 654, RC_SKY_ALPHA_BOX = 655
};

class RC_API RcShdrPointerEdit : public WcButton, public RcMsgMap, public RcShdrRowSite {
public:
    RC_KERNEL_ALLOCATION
    RcShdrPointerEdit();
    ~RcShdrPointerEdit() override;

    // Stores the row, checks the argument (an RtGenericPtr at index 1000 or
    // 1001; otherwise 0x40000102 and nothing is made), makes the label and
    // lays the row out. 0.
    RtStatus Setup(unsigned *nextId, RtEntity *entity, uint32_t argument, int rowHeight, int rowTop, WnFont font);
    // The label at 0.025 to 0.325 of the row, the button at 0.675 to 0.975.
    void LayoutRow();
    // Runs the argument's dialog with this button as its parent: IDOK sends
    // 0xC00CB (0) to the parent. 0, or 2 when the dialog could not be run
    // (or the row has no record argument).
    RtStatus OpenDialog();

    RcStatic *Label() const { return m_label; }
    uint32_t ValueType() const { return m_type; }
    RtEntity *Entity() const { return m_entity; }
    uint16_t Argument() const { return m_argument; }

    WcWnd *Window() override { return this; }
    RtStatus RFM_ParentNotify(uint32_t type) override;
    RtStatus RFM_GenUserMsg(uint32_t id, RtMessageValue a, RtMessageValue b, RtMessageValue c) override;
    WnResult WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) override;
    // BN_CLICKED coming back from the parent marks the click.
    bool OnChildNotify(uint32_t message, WnWParam wParam, WnLParam lParam, WnResult *result) override;

protected:
    RcStatic *m_label = nullptr;
    uint32_t m_type = 0;
    using RcShdrRowSite::m_font;
    int m_layoutEnabled = 1;
    int m_clicked = 0;
};

/* The date and time of a time-date argument. */
class RC_API RcDateTimeDlg : public WcDialog {
public:
    RC_KERNEL_ALLOCATION
    RcDateTimeDlg(RtEntity *entity, uint16_t argument, WcWnd *parent = nullptr);

    bool OnInitDialog() override;
    void OnOK() override;

protected:
    RtEntity *m_entity;
    uint16_t m_argument;
};

/* The sky type of a sky-type argument. */
class RC_API RcSkyTypeDlg : public WcDialog {
public:
    RC_KERNEL_ALLOCATION
    RcSkyTypeDlg(RtEntity *entity, uint16_t argument, WcWnd *parent = nullptr);

    bool OnInitDialog() override;
    void OnOK() override;
    bool OnCommand(WnWParam wParam, WnLParam lParam) override;
    WnResult WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) override;
    // Shows the four values in the controls.
    void Synchronise();

    float Cloudiness() const { return m_cloudiness; }
    float Pressure() const { return m_pressure; }
    float Alpha() const { return m_alpha; }
    float OpticalDepth() const { return m_opticalDepth; }

protected:
    RtEntity *m_entity;
    uint16_t m_argument;
    WcComboBox m_alphaList;
    WcWnd m_cloudBar;
    WcWnd m_pressureBar;
    WcWnd m_depthBar;
    float m_cloudiness = 0.0f;
    float m_pressure = 1013.0f;
    float m_alpha = 1.14f;
    float m_opticalDepth = 0.2f;
};

#endif
