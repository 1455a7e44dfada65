/*
 * rwstudio.h - the editors of a light studio's own settings: the light
 * studio editor (kind 69: brightness, studio shadows and their edges, and,
 * as options, fixed in world and the shadow resolution) and the studio
 * light options (kind 61: a compact dialog of three-way choices for the
 * studio's shadow mode and edges, fixed in world and the resolution).
 *
 * Every edit cancels a running render, writes the studio at once and
 * tells the parent (0xC0009 with the studio and a change code, 0xC0004 for
 * a new preview). User-interface thread only.
 */
#ifndef QUARN_RWSTUDIO_H
#define QUARN_RWSTUDIO_H

#include <cstdint>

#include "quarn/risesman.h"
#include "quarnfw/rcshdrsub.h"
#include "quarnfw/rfpropsheet.h"

class RcBaseWindow;
class RcThumbEdit;
class RcWidgetButtons;
class WcWnd;
struct RcThumbReport;

/* Dialog templates of the two editors. */
enum : uint32_t {
    RC_LIGHT_STUDIO_EDITOR_TEMPLATE = 620,
    RC_STUDIO_LIGHT_OPTIONS_TEMPLATE = 613,
};

/* Light studio variables the editors read and write. */
enum : RtNat32 {
    RC_STUDIO_VAR_SHADOW_RES = 0x608004u,   // RtNat32: 256, 512 or 1024
    RC_STUDIO_VAR_INTENSITY = 0x608005u,    // RtDouble: brightness multiplier
    RC_STUDIO_VAR_FLAGS = 0x60C001u,        // RtBitfield: "light_studio_flags"
};

/* Bits of the studio flag word; bit 30 of a written word adds its bits,
 * bit 31 clears them, neither replaces the word. */
enum : RtBitfield {
    RC_STUDIO_SHADOWS_OFF = 0x1u,
    RC_STUDIO_SHADOWS_ON = 0x2u,
    RC_STUDIO_RESOLUTION_SET = 0x4u,
    RC_STUDIO_FIXED = 0x10u,
    RC_STUDIO_EDGES_SOFT = 0x40u,
    RC_STUDIO_EDGES_HARD = 0x80u,
    RC_STUDIO_FLAGS_ADD = 0x40000000u,
    RC_STUDIO_FLAGS_CLEAR = 0x80000000u,
};

/* Controls of the light studio editor (template 620); the resolution
 * buttons of its button bar carry the numbers of their labels. */
enum : int {
    RC_LSE_SHADOW_GROUP = 50000,
    RC_LSE_SHADOWS = 50001,
    RC_LSE_HARD = 50002,
    RC_LSE_SOFT = 50003,
    RC_LSE_BRIGHTNESS_LABEL = 50004,
    RC_LSE_BRIGHTNESS = 50005,
    RC_LSE_SWATCH = 50006,
    RC_LSE_FIXED_GROUP = 50007,
    RC_LSE_FIXED = 50008,
    RC_LSE_RESOLUTION_GROUP = 50009,
    RC_LSE_OWN_EDGES = 50013,
    RC_LSE_RES_256 = 9566,
    RC_LSE_RES_512 = 9567,
    RC_LSE_RES_1024 = 9568,
};

/* Controls of the studio light options (template 613). */
enum : int {
    RC_SLO_FIXED = 50002,
    RC_SLO_MODE_ON = 50005,
    RC_SLO_MODE_OFF = 50006,
    RC_SLO_MODE_LIGHTS = 50007,
    RC_SLO_FIXED_GROUP = 50010,
    RC_SLO_MODE_GROUP = 50011,
    RC_SLO_RESOLUTION_GROUP = 50012,
    RC_SLO_RES_256 = 50013,
    RC_SLO_RES_512 = 50014,
    RC_SLO_RES_1024 = 50015,
    RC_SLO_EDGE_GROUP = 50016,
    RC_SLO_EDGE_HARD = 50017,
    RC_SLO_EDGE_SOFT = 50018,
    RC_SLO_EDGE_LIGHTS = 50019,
};

/* The light studio editor (kind 69), a dialog from template 620: the
 * studio's brightness (an edit and a swatch dragged left or right), its
 * shadows check box (off, or each light's own setting), the edge choice
 * (hard, soft, each light's own) and, when the options show them, the
 * fixed-in-world check box (class style bit 16) and the shadow resolution
 * buttons (bit 17). */
class RC_API RcLightStudioEditor : public RcDialog, public RcShaderResize {
public:
    RC_KERNEL_ALLOCATION
    RcLightStudioEditor();
    // Deletes the swatch and the button bar's wrapper.
    ~RcLightStudioEditor() override;

    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    WcWnd *Window() override { return this; }

    // Shows the studio, or disables every control without a studio that
    // can be read and written.
    void Refresh();
    // Places the controls; 0x40000000 without window, parent or automatic
    // resizing. parentRect: against the parent's rectangle.
    RtStatus Layout(bool parentRect);

    RtEntity *Studio() const { return m_studio; }
    RcThumbEdit *Swatch() const { return m_swatch; }
    RcWidgetButtons *Bar() const { return m_bar; }
    int FixedShown() const { return m_showFixed; }
    int ResolutionShown() const { return m_showResolution; }

    RtStatus RFM_SetActive(int active, int update) override;
    RtStatus RFM_SetEntity(RtEntity *entity, int update) override;
    using RcDialog::RFM_SetEntity;
    RtStatus RFM_ModifyStyle(uint64_t remove, uint64_t add) override;
    RtStatus RFM_SetFont(WcFont *font) override;
    RtStatus RFM_ExchangeEntity(RtEntity *entity, RtEntity *other, uint32_t code) override;
    RtStatus RFM_RemoveEntity(RtEntity *parent, RtEntity *entity) override;
    RtStatus RFM_EntityChanged(RtEntity *entity, uint32_t code) override;
    RtStatus RFM_ParentNotify(uint32_t type) override;
    RtStatus RFM_GenUserMsg(uint32_t id, RtMessageValue a, RtMessageValue b, RtMessageValue c) override;

    void OnShadows();
    void OnHard();
    void OnSoft();
    void OnOwnEdges();
    void OnFixed();
    void OnBrightnessTyped();
    WnResult OnStudioSize(WnWParam wParam, WnLParam lParam);
    WC_DECLARE_MESSAGE_MAP()

protected:
    void enableAll(bool enable);
    void shadowChoice(int control);
    void resolution(int button);
    void swatchMouse(uint32_t message, int x, const RcThumbReport *report);
    void brightnessChanged(int moving);

    RtEntity *m_studio = nullptr;
    uint32_t m_exchangeCode = 0;
    int m_updating = 0;
    int m_selfChange = 0;
    int m_settingChecks = 0;
    int m_typing = 0;
    int m_shadowsOff = 0;
    int m_edges = 4;   // 1 soft, 2 hard, 4 each light's own
    int m_fixed = 0;
    int m_showFixed = 0;
    int m_showResolution = 0;
    int m_dragging = 0;
    double m_dragStep = 0.01;
    int m_startX = 0;
    int m_lastX = 0;
    int m_moved = 0;
    RcThumbEdit *m_swatch = nullptr;
    RcWidgetButtons *m_bar = nullptr;
};

/* The studio light options (kind 61), a dialog from template 613: the
 * studio's shadow mode (on, off, each light's), its shadow edges (hard,
 * soft, each light's), fixed in world and the shadow resolution. */
class RC_API RcStudioLightOptions : public RcDialog {
public:
    RC_KERNEL_ALLOCATION
    RcStudioLightOptions();
    // Deletes the button bar's wrapper.
    ~RcStudioLightOptions() override;

    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

    // Shows the studio; without one the dialog is disabled.
    void Refresh();
    // Places the controls; 0x40000000 without window, parent, controls or
    // automatic resizing.
    RtStatus Layout();

    RtEntity *Studio() const { return m_studio; }
    RcWidgetButtons *Bar() const { return m_bar; }
    // 2 on, 1 off, 0 each light's, as last shown or chosen.
    int Mode() const { return m_mode; }

    RtStatus RFM_SetActive(int active, int update) override;
    RtStatus RFM_SetEntity(RtEntity *entity, int update) override;
    using RcDialog::RFM_SetEntity;
    RtStatus RFM_SetFont(WcFont *font) override;
    RtStatus RFM_ExchangeEntity(RtEntity *entity, RtEntity *other, uint32_t code) override;
    RtStatus RFM_RemoveEntity(RtEntity *parent, RtEntity *entity) override;
    RtStatus RFM_EntityChanged(RtEntity *entity, uint32_t code) override;
    RtStatus RFM_ParentNotify(uint32_t type) override;
    RtStatus RFM_GenUserMsg(uint32_t id, RtMessageValue a, RtMessageValue b, RtMessageValue c) override;

    void OnFixed();
    void OnModeOn();
    void OnModeOff();
    void OnModeLights();
    void OnEdgeHard();
    void OnEdgeSoft();
    void OnEdgeLights();
    WnResult OnOptionsSize(WnWParam wParam, WnLParam lParam);
    WC_DECLARE_MESSAGE_MAP()

protected:
    void mode(int chosen);
    void edges(int control);
    void resolution(int button);
    bool readFlags(RtBitfield *flags);

    RtEntity *m_studio = nullptr;
    uint32_t m_exchangeCode = 0;
    int m_settingChecks = 0;
    int m_selfChange = 0;
    int m_fixed = 0;
    int m_mode = 0;
    int m_inLayout = 0;
    RcWidgetButtons *m_bar = nullptr;
};

/* Create functions of kinds 69 and 61 (widget, parent window, name,
 * style, control id): the widget becomes a dialog widget (14), the dialog
 * is made from its template as a child of the parent, takes the name as
 * its text and is stored in the widget. 0; 0x40000002 without widget or
 * when the dialog cannot be made; 0x40000006 when the object cannot be
 * allocated. */
RC_API RtStatus RfCreateLightStudioEditor(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t style,
                                          uint32_t controlId);
RC_API RtStatus RfCreateStudioLightOptions(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t style,
                                           uint32_t controlId);

#endif
