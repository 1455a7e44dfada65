/*
 * rwrenderopts.h - the render options editors of the widget library: the
 * basic render options (kind 74: quality, progressive rendering, update
 * method, saving of the radiosity solution), the render method choice
 * (kind 56: one radio button per renderer of the standard update method and
 * a "render now" button) and the render style editor (kind 89: the session
 * view's post-process render style in an embedded shader editor).
 *
 * All three follow one session view: the current session's current view at
 * initialisation, then whatever RFM_SetSessionView gives them.
 * User-interface thread only.
 */
#ifndef QUARN_RWRENDEROPTS_H
#define QUARN_RWRENDEROPTS_H

#include <cstdint>

#include "quarn/risesman.h"
#include "quarnfw/rfpropsheet.h"

class RcWidget;

class RcBaseWindow;
class WcWnd;

/* Dialog templates and control ids of the editors. */
enum : uint32_t {
    RC_RENDEROPTS_BASIC_TEMPLATE = 622,
    RC_RENDEROPTS_METHOD_TEMPLATE = 608,
    RC_RENDEROPTS_STYLE_TEMPLATE = 638,
};

/* Session and session-view variables the editors read and write. */
enum : RtNat32 {
    RC_RENDEROPTS_VAR_CURRENT_VIEW = 0xC0880Bu,   // session: current session view
    RC_RENDEROPTS_VAR_SESSION_FLAGS = 0xC0C00Bu,  // session flags; 0x100 save radiosity solution
    RC_RENDEROPTS_VAR_VIEW_FLAGS = 0xB0800Bu,     // view flags; 0x40000 progressive
    RC_RENDEROPTS_VAR_STANDARD = 0xB08014u,       // standard update method's render method code
    RC_RENDEROPTS_VAR_ACTIVE = 0xB08021u,         // active update method's code
    RC_RENDEROPTS_VAR_AUTO = 0xB08022u,           // auto update method's code
    RC_RENDEROPTS_VAR_UPDATE = 0xB08024u,         // update-method word: 1 standard, 8 active, 0x10 auto
    RC_RENDEROPTS_VAR_STYLE = 0xB08411u,          // the view's current render-style entity
};

/* The basic render options (kind 74), a dialog from template 622. Style
 * bit 16 hides the update-method buttons, bit 17 the radiosity group (which
 * stays hidden anyway while kernel module 6 is not initialised). Every
 * change cancels a running render, writes the view at once and sends the
 * parent 0xC0009 (the view, 0x100000). */
class RC_API RcRenderOptionsBasic : public RcDialog {
public:
    RC_KERNEL_ALLOCATION
    RcRenderOptionsBasic();
    ~RcRenderOptionsBasic() override;

    bool OnInitDialog() override;
    // Shows the view's settings; disables the controls without a view.
    void Refresh();
    // Enables or disables the controls and shows those the options allow.
    void EnableControls(int enable);
    // Places the controls; 0x40000000 without the window or its controls.
    RtStatus Layout();

    RtEntity *SessionView() const { return m_sessionView; }
    RtEnum QualityCode() const { return m_quality; }
    int BlankEntryPresent() const { return m_blankPresent; }
    int BlankEntryRemoved() const { return m_blankRemoved; }
    int UpdateOptionsHidden() const { return m_hideUpdate; }
    int RadiosityOptionsHidden() const { return m_hideRadiosity; }
    int RadiosityUnavailable() const { return m_noRadiosity; }
    int SelfChange() const { return m_selfChange; }

    RtStatus RFM_SetSessionView(RtEntity *view, int flag) override;
    RtStatus RFM_DeleteEntity(RtEntity *entity, const char *name) override;
    RtStatus RFM_ExchangeEntity(RtEntity *entity, RtEntity *other, uint32_t code) override;
    RtStatus RFM_EntityChanged(RtEntity *entity, uint32_t code) override;
    RtStatus RFM_ModifyStyle(uint64_t removeMask, uint64_t addMask) override;
    RtStatus RFM_ParentNotify(uint32_t type) override;

    void OnQualityChange();
    void OnStandardMethod();
    void OnAutoMethod();
    void OnActiveMethod();
    void OnProgressive();
    void OnSaveSolution();
    WnResult OnBasicSize(WnWParam wParam, WnLParam lParam);
    WC_DECLARE_MESSAGE_MAP()

protected:
    // Selects the update method of the bit (1, 0x10 or 8).
    void chooseMethod(RtBitfield bit);
    // Marks the change as this widget's own and tells the parent.
    void changed();

    int m_inLayout = 0;
    int m_blankRemoved = 0;
    int m_blankPresent = 0;
    int m_hideUpdate = 0;
    int m_noRadiosity = 0;
    int m_hideRadiosity = 0;
    int m_selfChange = 0;
    RtEntity *m_sessionView = nullptr;
    RtEnum m_quality = 0;
    int m_progressive = 1;
    int m_saveSolution = 0;
    RtBitfield m_updateWord = 0;
};

/* The render method choice (kind 56), a dialog from template 608: each
 * radio button sets the standard update method's render method code of the
 * view; "render now" starts a render of the view without waiting. */
class RC_API RcOptionsRender : public RcDialog {
public:
    RC_KERNEL_ALLOCATION
    RcOptionsRender();
    ~RcOptionsRender() override;

    bool OnInitDialog() override;
    // Checks the button of the view's code; disables every child without
    // a view.
    void Refresh();
    // Places the controls; 0x40000000 without the window or group 50014.
    RtStatus Layout();

    RtEntity *SessionView() const { return m_sessionView; }
    RtEnum MethodCode() const { return m_method; }

    RtStatus RFM_SetSessionView(RtEntity *view, int flag) override;
    RtStatus RFM_DeleteEntity(RtEntity *entity, const char *name) override;
    RtStatus RFM_ParentNotify(uint32_t type) override;

    void OnMethodButton(uint32_t controlId);
    void OnIncrementalButton();
    void OnRenderNow();
    WnResult OnMethodSize(WnWParam wParam, WnLParam lParam);
    WC_DECLARE_MESSAGE_MAP()

protected:
    RtEntity *m_sessionView = nullptr;
    RtEnum m_method = 0x200001u;
};

/* The render style editor (kind 89), a dialog from template 638 whose
 * static 50000 is covered by a container holding a shader editor set to the
 * post-process class 0x440001. It shows the view's current render style;
 * for a view without one it shows a private style "Style" that is given to
 * the view once an edit makes it non-empty, and taken back when it becomes
 * empty again. */
class RC_API RcRenderOptionsStyle : public RcDialog {
public:
    RC_KERNEL_ALLOCATION
    RcRenderOptionsStyle();
    // Destroys a private style the view never got.
    ~RcRenderOptionsStyle() override;

    bool OnInitDialog() override;
    // Shows the view's render style, or a private one without; answers the
    // failure of reading the view's style (nothing shown then), else 0.
    RtStatus LoadStyle();
    // Places the container over the static; 0x40000000 without the static
    // or a parent.
    RtStatus Layout();

    RtEntity *SessionView() const { return m_sessionView; }
    RtEntity *StyleEntity() const { return m_style; }
    int IsPrivate() const { return m_private; }
    int IsAttached() const { return m_attached; }
    RcWidget *Container() const { return m_container; }
    RcWidget *Editor() const { return m_editor; }

    RtStatus RFM_SetSessionView(RtEntity *view, int flag) override;
    RtStatus RFM_ExchangeEntity(RtEntity *entity, RtEntity *other, uint32_t code) override;
    RtStatus RFM_EntityChanged(RtEntity *entity, uint32_t code) override;
    RtStatus RFM_ParentNotify(uint32_t type) override;

    WnResult OnStyleSize(WnWParam wParam, WnLParam lParam);
    WC_DECLARE_MESSAGE_MAP()

protected:
    // Gives the private style to the view, or takes it back, by whether it
    // is empty.
    void attachOrDetach();

    int m_inLayout = 0;
    int m_selfChange = 0;
    RtEntity *m_sessionView = nullptr;
    int m_private = 0;
    int m_attached = 0;
    RtEntity *m_style = nullptr;
    RcWidget *m_container = nullptr;
    RcWidget *m_editor = nullptr;
};

/* Whether a render style counts as empty: null, its shader index (variable
 * 0x1108002) unreadable, or the index of the empty post-process shader
 * (1095). */
RC_API int RfRenderStyleIsEmpty(RtEntity *style);

/* The render method code of a radio button of kind 56 (0 for another
 * control), and the button of a code (0 for a code without one). */
RC_API RtEnum RfRenderMethodOfControl(uint32_t controlId);
RC_API uint32_t RfRenderMethodControl(RtEnum code);

/* Create functions of kinds 74 and 56 (widget, parent window, name, style,
 * control id): mark the widget a dialog widget (14), make the dialog from
 * its template as a child of the parent, set its text to the name and store
 * it. 0; 0x40000002 without widget or when the dialog cannot be made,
 * 0x40000006 when the object cannot be allocated. */
RC_API RtStatus RfCreateRenderOptionsBasic(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t style,
                                           uint32_t controlId);
RC_API RtStatus RfCreateRenderOptions(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t style,
                                      uint32_t controlId);
/* Create function of kind 89, as those of kinds 74 and 56. */
RC_API RtStatus RfCreateRenderOptionsStyle(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t style,
                                           uint32_t controlId);

#endif
