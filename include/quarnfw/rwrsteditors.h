/*
 * rwrsteditors.h - the render-style (kind 91), view (kind 96) and
 * radiosity-reference (kind 92) editors, and the radiosity editors
 * (kinds 80 and 81).
 *
 * The first three are dialog widgets that hold a shader editor (kind 51)
 * for the entity's interface shader and check boxes for the bits of one
 * bit-field variable of the entity. A click cancels any running render,
 * writes the variable at once and tells the parent with
 * RFM_UpdateEntityChanged (change code 0x100000).
 *
 * The radiosity editors set the mode, quality and accuracy of the current
 * session's radiosity reference, making one when a mode is chosen and
 * destroying it when "none" is chosen.
 */
#ifndef QUARN_RWRSTEDITORS_H
#define QUARN_RWRSTEDITORS_H

#include <cstdint>

#include "quarnfw/rfbasewnd.h"
#include "quarnfw/rfpropsheet.h"
#include "quarnfw/rwwidgets.h"

class WcDataExchange;

/* Create functions (widget, parent window, name, 64-bit style, control
 * id): 0; 0x40000002 for a null widget or a window that cannot be made,
 * 0x40000006 when the object cannot be allocated. */
RC_API RtStatus RfCreateRenderStyleEditor(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t style,
                                          uint32_t controlId);
RC_API RtStatus RfCreateRadiosityRefEditor(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t style,
                                           uint32_t controlId);
RC_API RtStatus RfCreateViewEditor(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t style,
                                   uint32_t controlId);
RC_API RtStatus RfCreateRadiosityEditorBasic(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t style,
                                             uint32_t controlId);
RC_API RtStatus RfCreateRadiosityEditor(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t style,
                                        uint32_t controlId);

// ---- render-style, view and radiosity-reference editors ----

/* What tells the three flag editors apart: the entity type they edit, the
 * flag variable, the template, and their check boxes with their bits. */
struct RcFlagEditorSpec {
    uint32_t entityType;
    RtNat32 variable;
    uint32_t templateId;
    uint32_t firstControl, lastControl;   // enabled and disabled together
    unsigned boxCount;
    uint32_t boxes[3];
    RtNat32 bits[3];
    uint32_t texts[4];   // catalogue texts of firstControl.. (0: none)
    int hasExtControls;
};

class RC_API RcFlagEditor : public RcDialog {
public:
    explicit RcFlagEditor(const RcFlagEditorSpec &spec);
    ~RcFlagEditor() override;

    bool OnInitDialog() override;
    void DoDataExchange(WcDataExchange *dx) override;
    bool OnCommand(WnWParam wParam, WnLParam lParam) override;

    using RcMsgMap::RFM_SetEntity;
    RtStatus RFM_SetEntity(RtEntity *entity, int flag) override;
    RtStatus RFM_SetSessionView(RtEntity *view, int flag) override;
    RtStatus RFM_ExchangeEntity(RtEntity *entity, RtEntity *other, uint32_t code) override;
    RtStatus RFM_SetFont(WcFont *font) override;
    RtStatus RFM_ModifyStyle(uint64_t removeMask, uint64_t addMask) override;
    // The edited entity removed or deleted: dropped, the boxes disabled.
    RtStatus RFM_RemoveEntity(RtEntity *parent, RtEntity *entity) override;
    RtStatus RFM_DeleteEntity(RtEntity *entity, const char *name) override;

    WnResult OnEditorSize(WnWParam wParam, WnLParam lParam);
    WC_DECLARE_MESSAGE_MAP()

    // Shows the flags of the edited entity (see the .cpp).
    void Refresh();
    // Lays the shader editor and the boxes out in the dialog.
    void Layout();

    RtEntity *GetEntity() const { return m_entity; }
    RtEntity *GetSessionView() const { return m_sessionView; }
    int GetExtControls() const { return m_extControls; }
    int GetBoxValue(unsigned index) const { return index < 3 ? m_values[index] : 0; }
    RcWidgetShaderEditor &GetShaderEditorWidget() { return m_shaderEditor; }

protected:
    void enableControls(bool on);
    void boxClicked(unsigned index);

    const RcFlagEditorSpec &m_spec;
    RtEntity *m_sessionView = nullptr;
    RcWidgetShaderEditor m_shaderEditor;
    RtEntity *m_entity = nullptr;
    int m_values[3] = {0, 0, 0};
    int m_extControls = 0;
    int m_initialised = 0;
};

class RC_API RcRenderStyleEditor : public RcFlagEditor {
public:
    RcRenderStyleEditor();
    ~RcRenderStyleEditor() override;
};

class RC_API RcRadiosityRefEditor : public RcFlagEditor {
public:
    RcRadiosityRefEditor();
    ~RcRadiosityRefEditor() override;
};

class RC_API RcViewEditor : public RcFlagEditor {
public:
    RcViewEditor();
    ~RcViewEditor() override;
};

// ---- radiosity editors ----

/* The basic radiosity editor (kind 81, template 633): the mode combo box
 * (0 none, 1 to 5 the reference's mode 0 to 4), quality and accuracy
 * sliders (0 to 10) with their number boxes. */
class RC_API RcRadiosityEditorBasic : public RcDialog {
public:
    RcRadiosityEditorBasic();
    ~RcRadiosityEditorBasic() override;

    bool OnInitDialog() override;
    void DoDataExchange(WcDataExchange *dx) override;
    bool OnCommand(WnWParam wParam, WnLParam lParam) override;

    RtStatus RFM_UpdateSetEntity(RtEntityRef *list, RtMessageValue value) override;
    RtStatus RFM_ExchangeEntity(RtEntity *entity, RtEntity *other, uint32_t code) override;
    RtStatus RFM_EntityChanged(RtEntity *entity, uint32_t code) override;
    RtStatus RFM_RemoveEntity(RtEntity *parent, RtEntity *entity) override;
    RtStatus RFM_DeleteEntity(RtEntity *entity, const char *name) override;
    RtStatus RFM_ParentNotify(uint32_t type) override;
    RtStatus RFM_SetFont(WcFont *font) override;

    WnResult OnBasicSize(WnWParam wParam, WnLParam lParam);
    WnResult OnBasicHScroll(WnWParam wParam, WnLParam lParam);
    WC_DECLARE_MESSAGE_MAP()

    // The reference's variables into mode, quality and accuracy (the
    // defaults without a reference); a failed read keeps that field and
    // those after it.
    void ReadVariables();
    // Mode, quality and accuracy into the reference: the OR of the statuses
    // (0 without a reference).
    RtStatus WriteVariables();
    // The values into the combo box and sliders; controls 50002 to 50007
    // enabled with a reference only.
    void Show();
    // Parent notification (1): placed in the parent with the margins;
    // else the controls in three columns. 0x40000000 without parent or
    // window.
    RtStatus Layout(int fromParent);

    RtEntity *GetReference() const { return m_reference; }
    int GetMode() const { return m_mode; }
    unsigned GetQuality() const { return m_quality; }
    unsigned GetAccuracy() const { return m_accuracy; }
    int IsListening() const { return m_listening; }

protected:
    void modeChosen();
    void valueTyped();
    void restoreDefaults();

    RtEntity *m_reference = nullptr;
    int m_listening = 1;
    int m_inOwnResize = 0;
    int m_mode = 0;
    unsigned m_quality = 3;
    unsigned m_accuracy = 3;
    int m_initialised = 0;
};

/* The radiosity editor (kind 80): a container holding one basic editor. */
class RC_API RcRadiosityEditor : public RcCWndContainer {
public:
    RcRadiosityEditor();
    ~RcRadiosityEditor() override;

    WnResult OnRadiosityCreate(WnWParam wParam, WnLParam lParam);
    WC_DECLARE_MESSAGE_MAP()

    RcWidgetRadiosityEditorBasic &GetBasic() { return m_basic; }

protected:
    RcWidgetRadiosityEditorBasic m_basic;
};

#endif
