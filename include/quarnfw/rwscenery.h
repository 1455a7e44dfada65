/*
 * rwscenery.h - the scenery editor (kind 52) and its pages: scaling (53),
 * parts (54) and rotation (57), and the scenery options page (55).
 *
 * The editor is a container: a type selector (none, box, cyclorama,
 * spherical) above the parts page, with the scaling and rotation pages side
 * by side below. The pages edit the scenery's scale (0x90800C), rotation
 * about z (0x90800D) and its parts (the children, each with a left-out bit
 * in 0xA0C001); the options page switches the scene's background,
 * foreground and scenery (0x80C001 bits 0-2) and fixes the scenery's base
 * (0x90C001 bit 12). Every edit is written at once and followed by a
 * preview request to the parent (0xC0004).
 *
 * User-interface thread only.
 */
#ifndef QUARN_RWSCENERY_H
#define QUARN_RWSCENERY_H

#include <cstdint>

#include "quarn/risesman.h"
#include "quarnfw/rfbase.h"
#include "quarnfw/rfbasewnd.h"
#include "quarnfw/rfcwnd.h"
#include "quarnfw/rfpropsheet.h"

class RcBaseWindow;
class RcComboBox;
class RcStatic;
class RcSceneryScale;
class RcSceneryRotate;
class RcWidgetAnyWindow;
class RcWidgetListCtrl;
class WcButton;

/* Create functions (widget, parent window, name, 64-bit style, control
 * id). 0 on success; 0x40000002 for a null widget or a window that cannot
 * be made, 0x40000006 when an object cannot be allocated; the pages answer
 * the status of building their controls. */
RC_API RtStatus RfCreateSceneryEditor(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t style,
                                      uint32_t controlId);
RC_API RtStatus RfCreateSceneryScaling(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t style,
                                       uint32_t controlId);
RC_API RtStatus RfCreateSceneryParts(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t style,
                                     uint32_t controlId);
RC_API RtStatus RfCreateSceneryOptions(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t style,
                                       uint32_t controlId);
RC_API RtStatus RfCreateSceneryRotation(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t style,
                                        uint32_t controlId);

/* Control ids of the editor's label and type combo box. */
enum : uint32_t { RC_SCENERY_LABEL_ID = 2005, RC_SCENERY_TYPE_ID = 2006 };

class RC_API RcSceneryEditor : public RcCWndContainer {
public:
    RC_KERNEL_ALLOCATION
    RcSceneryEditor();
    ~RcSceneryEditor() override;

    using WcWnd::Create;
    bool Create(const char *className, const char *windowName, uint32_t style, const WnRect &rect, WcWnd *parent,
                uint32_t id, void *createParams = nullptr) override;
    bool OnCommand(WnWParam wParam, WnLParam lParam) override;

    using RcBaseWnd::RFM_SetEntity;
    RtStatus RFM_SetEntity(RtEntity *entity, int flag) override;
    RtStatus RFM_SetFont(WcFont *font) override;
    RtStatus RFM_ExchangeEntity(RtEntity *entity, RtEntity *other, uint32_t code) override;
    RtStatus RFM_RemoveEntity(RtEntity *parent, RtEntity *entity) override;
    RtStatus RFM_EntityChanged(RtEntity *entity, uint32_t code) override;

    // Selects the scenery's type in the combo box (created editor only).
    void RefreshType();
    RtEntity *Scenery() const { return m_scenery; }
    int IsCreated() const { return m_created; }
    RcComboBox *TypeCombo() const { return m_combo; }
    RcWidget *Page(int index) const { return index >= 0 && index < 3 ? m_pages[index] : nullptr; }

protected:
    int m_created = 0;
    RcStatic *m_label = nullptr;
    RcComboBox *m_combo = nullptr;
    RcWidgetAnyWindow *m_labelWidget = nullptr;
    RcWidgetAnyWindow *m_comboWidget = nullptr;
    RcWidget *m_pages[3] = {};   // scaling, rotation, parts
    RtEntity *m_scenery = nullptr;
};

class RC_API RcSceneryScaling : public RcCWnd {
public:
    RC_KERNEL_ALLOCATION
    RcSceneryScaling();
    // Deletes the scale controls.
    ~RcSceneryScaling() override;

    // Makes the three scale rows, hidden. 0; 0x40000002 / 0x40000006.
    RtStatus CreateControls();
    // Reads the scenery's type and scale into the rows.
    void Refresh();

    using RcMsgMap::RFM_SetEntity;
    RtStatus RFM_SetEntity(RtEntity *entity, int flag) override;
    RtStatus RFM_SetFont(WcFont *font) override;
    RtStatus RFM_ExchangeEntity(RtEntity *entity, RtEntity *other, uint32_t code) override;
    RtStatus RFM_RemoveEntity(RtEntity *parent, RtEntity *entity) override;
    RtStatus RFM_EntityChanged(RtEntity *entity, uint32_t code) override;
    RtStatus RFM_ParentNotify(uint32_t type) override;
    RtStatus RFM_GenUserMsg(uint32_t id, RtMessageValue a, RtMessageValue b, RtMessageValue c) override;

    RtEntity *Scenery() const { return m_scenery; }
    RcSceneryScale *Scale(int index) const { return index >= 0 && index < 3 ? m_scales[index] : nullptr; }
    const double *Vector() const { return m_scale; }
    uint32_t Type() const { return m_type; }

protected:
    RtEntity *m_scenery = nullptr;
    RcSceneryScale *m_scales[3] = {};
    double m_scale[3] = {1.0, 1.0, 1.0};
    uint32_t m_type = 0;
};

class RC_API RcSceneryRotation : public RcCWnd {
public:
    RC_KERNEL_ALLOCATION
    RcSceneryRotation();
    // Deletes the rotate control.
    ~RcSceneryRotation() override;

    // Makes the rotation row. 0; 0x40000002 / 0x40000006.
    RtStatus CreateControls();
    void Refresh();

    using RcMsgMap::RFM_SetEntity;
    RtStatus RFM_SetEntity(RtEntity *entity, int flag) override;
    RtStatus RFM_SetFont(WcFont *font) override;
    RtStatus RFM_ExchangeEntity(RtEntity *entity, RtEntity *other, uint32_t code) override;
    RtStatus RFM_RemoveEntity(RtEntity *parent, RtEntity *entity) override;
    RtStatus RFM_EntityChanged(RtEntity *entity, uint32_t code) override;
    RtStatus RFM_ParentNotify(uint32_t type) override;
    RtStatus RFM_GenUserMsg(uint32_t id, RtMessageValue a, RtMessageValue b, RtMessageValue c) override;

    RtEntity *Scenery() const { return m_scenery; }
    RcSceneryRotate *Rotate() const { return m_rotate; }
    const double *Vector() const { return m_rotation; }

protected:
    RtEntity *m_scenery = nullptr;
    RcSceneryRotate *m_rotate = nullptr;
    double m_rotation[3] = {0.0, 0.0, 0.0};
    uint32_t m_type = 0;
};

class RC_API RcSceneryParts : public RcCWnd {
public:
    RC_KERNEL_ALLOCATION
    RcSceneryParts();
    // Frees the child list, deletes the combo box, the check box and the
    // list widget.
    ~RcSceneryParts() override;

    // Makes the part combo box, the check box and the list widget. 0;
    // 0x40000002 / 0x40000006.
    RtStatus CreateControls();
    // Lays out and, with a scenery, lists its parts; the reads' status.
    RtStatus Refresh();
    bool OnCommand(WnWParam wParam, WnLParam lParam) override;

    using RcMsgMap::RFM_SetEntity;
    RtStatus RFM_SetEntity(RtEntity *entity, int flag) override;
    RtStatus RFM_SetFont(WcFont *font) override;
    RtStatus RFM_ExchangeEntity(RtEntity *entity, RtEntity *other, uint32_t code) override;
    RtStatus RFM_RemoveEntity(RtEntity *parent, RtEntity *entity) override;
    RtStatus RFM_EntityChanged(RtEntity *entity, uint32_t code) override;
    RtStatus RFM_ParentNotify(uint32_t type) override;
    RtStatus RFM_UpdateAddEntity(RtEntity *parent, RtEntity *entity) override;

    WnResult OnPartsSize(WnWParam wParam, WnLParam lParam);
    WC_DECLARE_MESSAGE_MAP()

    RtEntity *Scenery() const { return m_scenery; }
    RcComboBox *Combo() const { return m_combo; }
    WcButton *Check() const { return m_check; }
    int Selected() const { return m_selected; }
    int LeftOut() const { return m_leftOut; }
    RtEntity *SelectedPart() const;

protected:
    void showPart();
    void clearParts();

    RtEntity *m_scenery = nullptr;
    RcComboBox *m_combo = nullptr;
    WcButton *m_check = nullptr;
    RcWidgetListCtrl *m_list = nullptr;
    RtEntityRef *m_children = nullptr;
    int m_selected = -1;
    int m_leftOut = 0;
};

class RC_API RcSceneryOptions : public RcDialog {
public:
    RcSceneryOptions();
    ~RcSceneryOptions() override;

    bool OnInitDialog() override;
    bool OnCommand(WnWParam wParam, WnLParam lParam) override;

    RtStatus RFM_SetActive(int active, int second) override;
    using RcMsgMap::RFM_SetEntity;
    RtStatus RFM_SetEntity(RtEntity *entity, int flag) override;
    RtStatus RFM_SetFont(WcFont *font) override;
    RtStatus RFM_ExchangeEntity(RtEntity *entity, RtEntity *other, uint32_t code) override;
    RtStatus RFM_RemoveEntity(RtEntity *parent, RtEntity *entity) override;
    RtStatus RFM_EntityChanged(RtEntity *entity, uint32_t code) override;
    RtStatus RFM_ParentNotify(uint32_t type) override;

    WnResult OnOptionsSize(WnWParam wParam, WnLParam lParam);
    WC_DECLARE_MESSAGE_MAP()

    // The check boxes from the scene's and the scenery's flag words.
    void Refresh();
    RtStatus Layout();
    RtEntity *Scene() const { return m_scene; }
    RtEntity *Scenery() const { return m_scenery; }
    int OwnChange() const { return m_ownChange; }

protected:
    void boxClicked(int index);
    void enable(const int *ids, int count, bool on);

    RtEntity *m_scene = nullptr;
    RtEntity *m_scenery = nullptr;
    int m_checks[3] = {0, 0, 0};   // background, foreground, scenery enabled
    int m_baseFixed = 0;
    int m_ownChange = 0;
    int m_initialised = 0;
};

#endif
