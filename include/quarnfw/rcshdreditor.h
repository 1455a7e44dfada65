/*
 * rcshdreditor.h - the shader and material editors of the widget library:
 * what they share (widget kinds, the numbered controls and class options
 * every one of them reads, and the texture-space helpers), the shader
 * editor (kind 51) that edits the shader of an entity with a shader combo,
 * apply and cancel over an embedded argument editor, and the texture-space
 * editor (kind 62), a list of the session's texture spaces above a shader
 * editor.
 *
 * The argument editors (kinds 63, 67 and 68) are in rcshdrargs.h, the
 * material scale (kind 79) in rcmatscale.h, and the programs' wrappers of
 * all of them in rwwidgets.h.
 *
 * User-interface thread only.
 */
#ifndef QUARN_RCSHDREDITOR_H
#define QUARN_RCSHDREDITOR_H

#include <cstdint>

#include "quarn/risesman.h"
#include "quarnfw/rfbase.h"

class RcBaseWindow;
class WcWnd;

/* Widget kinds of the shader and material editors. */
enum : uint16_t {
    RC_KIND_SHADER_EDITOR = 51,
    RC_KIND_TEXSP_EDITOR = 62,
    RC_KIND_TEXSP_ARG_EDITOR = 63,
    RC_KIND_SHADER_ARG_EDITOR = 67,
    RC_KIND_MATERIAL_ARG_EDITOR = 68,
    RC_KIND_MATERIAL_SCALE = 79
};

/* Controls of the shader editor, which it passes on to its argument editor
 * under the same numbers (whatever the argument editor's own kind). */
enum : uint32_t {
    RC_SHDR_CTL_CLASS = 0x330000,       // shader class edited (RtShaderClass)
    RC_SHDR_CTL_ARG_MODE = 0x330001,    // shader-valued argument rows: 0 none, 1, 2
    RC_SHDR_CTL_LEVEL = 0x330002,       // editor level (0, 1, 2, else 3); basic selection
    RC_SHDR_CTL_WRITABLE = 0x330003,    // the user may edit
    RC_SHDR_CTL_SPACING = 0x330004,     // gap below every row, pixels
    RC_SHDR_CTL_ARG_LEVEL = 0x330005,   // argument level, any unsigned number
    RC_SHDR_CTL_PRIVATE = 0x330006,     // list private arguments too
    RC_SHDR_CTL_MONITOR_VAR = 0x10007   // monitored variable type of the entity monitor
};

/* Class options in the upper 32 bits of a shader editor's 64-bit style
 * (the values below are those of the upper word). */
enum : uint32_t {
    RC_SHDR_OPT_ADD_ON_DROP = 0x1,       // style bit 32
    RC_SHDR_OPT_HIDE_EDITS = 0x2,        // bit 33: numeric edit boxes collapsed
    RC_SHDR_OPT_HIDE_COMBO = 0x4,        // bit 34
    RC_SHDR_OPT_ALWAYS_APPLY = 0x8,      // bit 35
    RC_SHDR_OPT_MATERIAL = 0x10,         // bit 36: all material shaders
    RC_SHDR_OPT_TEXSP_SUBSET = 0x20,     // bit 37
    RC_SHDR_OPT_SHOW_ARGS = 0x40,        // bit 38: rows are made at all
    RC_SHDR_OPT_TEXSP_2D = 0x80,         // bit 39: 2-D texture-space editor
    RC_SHDR_OPT_BASIC_TEXSP = 0x100,     // bit 40: basic material texture-space arguments
    RC_SHDR_OPT_BASIC = 0x200,           // bit 41: basic material selection
    RC_SHDR_OPT_AUTO_TEXSP = 0x400       // bit 42: auto-generate texture space
};
/* Editor levels: an argument is shown when its level is not above the
 * editor's. Control 0x330002 takes these; 0x330005 any unsigned number. */
enum RtShaderEditorLevel : uint32_t {
    RT_SHADER_EDITOR_LEVEL0 = 0,
    RT_SHADER_EDITOR_LEVEL1 = 1,
    RT_SHADER_EDITOR_LEVEL2 = 2,
    RT_SHADER_EDITOR_LEVEL3 = 3
};

/* The low option of the shader editor that shows apply and cancel. */
constexpr uint64_t RC_SHDR_OPT_APPLY_CANCEL = 0x80000000ull;

/* A new "st layout" texture space (shader of class 0x50005 made into a
 * texture-space entity named "texture space", without parent); null when
 * either cannot be made (the shader is then destroyed). */
RC_API RtEntity *RfCreateLayoutTextureSpace();
/* The number of arguments in which the texture space's shader differs from
 * a fresh shader of the same table index (0 for none); -1 when the texture
 * space has no readable shader or the fresh one cannot be made. */
RC_API int RfTextureSpaceChangedArgs(RtEntity *textureSpace);
/* Element `which` (0 or 1) of a limits array of the element type (RtInt32,
 * RtNat32, RtFloat or RtDouble) as a double; 0 for other types or no
 * array. */
RC_API double RfGetLimitValue(const void *limits, uint32_t elementType, int which);

/* Create functions (framework widget, parent window, name, 64-bit style,
 * control id): 0, 0x40000002 for a null widget or a window that cannot be
 * made, 0x40000006 when the object cannot be allocated. */
RC_API RtStatus RfCreateShaderEditor(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t style,
                                     uint32_t controlId);
RC_API RtStatus RfCreateTexSpEditor(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t style,
                                    uint32_t controlId);

/* Whether the window is a shader editor with the 2-D texture-space option
 * on (0 for any other window, null included). */
RC_API int RfShaderEditorIs2DTextureSpace(WcWnd *window);

// ---- shader editor and texture-space editor classes ----

#include "quarnfw/rfbasewnd.h"
#include "quarnfw/rfentitymgr.h"

class RcWidget;
class RcWidgetAnyWindow;
class RcWidgetListCtrl;
class RcWidgetShaderEditor;
class RcComboBox;
class RcStatic;
class RcGenButton;
class WcBitmap;

/* The shader editor (kind 51): a combo of the shaders of the edited class,
 * a label, apply and cancel buttons and an embedded argument editor (kind
 * 67 or 68) in its split layout. It watches one entity through its
 * RcEntityManager part and edits the shader worked out from it (or, in
 * material mode, the material's components) through the edit state of
 * shader-based entities: showing an entity takes a restore point, apply
 * takes a new one, cancel returns to it, closing drops it after asking. */
class RC_API RcShaderEditor : public RcCWndContainer, public RcEntityManager {
public:
    RC_KERNEL_ALLOCATION
    // Control ids and bitmaps of the editor's own controls.
    static constexpr uint32_t ID_APPLY = 50000, ID_CANCEL = 50001, ID_COMBO = 50002, ID_LABEL = 1001;
    static constexpr int BITMAP_APPLY = 532, BITMAP_CANCEL = 533, BITMAP_APPLY_IDLE = 536, BITMAP_CANCEL_IDLE = 537;

    explicit RcShaderEditor(uint64_t style = 0x30261);
    // The read-only copy and its monitor, the combo indices, the bitmaps,
    // the wrappers and controls go; the extra texture space when owned.
    ~RcShaderEditor() override;

    WcWnd *Window() override { return this; }

    using WcWnd::Create;
    // The window, then the children; false when the window or a child
    // cannot be made (children made are destroyed).
    bool Create(const char *className, const char *windowName, uint32_t style, const WnRect &rect, WcWnd *parent,
                uint32_t id, void *createParams = nullptr) override;
    bool OnCommand(WnWParam wParam, WnLParam lParam) override;
    // A left press is dispatched at once; other input gets the dialog
    // keys (Tab among the controls).
    bool PreTranslateMessage(WnMessage *msg) override;
    // A window that goes while the apply question is open leaves its
    // object until the question is answered.
    void PostNcDestroy() override;

    using RcBaseWnd::RFM_SetEntity;
    RtStatus RFM_SetActive(int active, int flag) override;
    RtStatus RFM_SetEntity(RtEntity *entity, int flag) override;
    RtStatus RFM_DeleteEntity(RtEntity *entity, const char *name) override;
    RtStatus RFM_ModifyStyle(uint64_t remove, uint64_t add) override;
    RtStatus RFM_ModifyControl(uint32_t id, void *value, int flag) override;
    RtStatus RFM_SetFont(WcFont *font) override;
    RtStatus RFM_AddEntity(RtEntity *parent, RtEntity *child) override;
    RtStatus RFM_ExchangeEntity(RtEntity *oldEntity, RtEntity *newEntity, uint32_t code) override;
    RtStatus RFM_RemoveEntity(RtEntity *parent, RtEntity *child) override;
    RtStatus RFM_Cancel(int flag) override;
    RtStatus RFM_EntityChanged(RtEntity *entity, uint32_t flags) override;
    RtStatus RFM_Apply(int flag) override;
    RtStatus RFM_UpdateEntityChanged(RtEntity *entity, uint32_t flags) override;
    RtStatus RFM_DestroyWidget(void *widgetWindow) override;
    RtStatus RFM_ParentNotify(uint32_t type) override;

    // Shows the watched entity (or nothing) in the controls and the
    // argument editor; 0x40000082 before every child was attached.
    RtStatus Refresh();
    // The combo lists the shaders of the class.
    void FillShaderCombo(RtNat32 shaderClass, RtNat32 interfaceClass);
    // The argument editor becomes one of the kind (67 or 68); 0, or
    // 0x40000006 when the widget cannot be allocated.
    RtStatus UseArgumentEditor(uint16_t kind);
    // Whether the entity's edit state carries changes (null: the edited
    // components or derived shader).
    int HasChanges(RtEntity *entity);
    // Asks whether to apply pending changes; applies or cancels.
    void AskToApply();
    void UpdateButtons();
    // The material's texture space becomes the edited one (see the
    // texture-space subset combo).
    void UseMaterialTextureSpace(RtEntity *material);
    // A new texture-space entity of the table index; null on failure.
    static RtEntity *CreateTextureSpaceByIndex(RtNat32 index);

    // Lays the children out in the split tree.
    void Arrange();

    RcWidget *GetArgumentEditor() const { return m_argEditor; }
    RcWidget *GetRetiredArgumentEditor() const { return m_retiredArgEditor; }
    RcComboBox *GetCombo() const { return m_combo; }
    RcStatic *GetLabel() const { return m_label; }
    RcGenButton *GetApplyButton() const { return m_applyButton; }
    RcGenButton *GetCancelButton() const { return m_cancelButton; }
    int IsCreated() const { return m_created; }
    int ChangesPending() const { return m_changesPending; }
    int Is2DTextureSpaceEditor() const { return m_texSp2D; }
    int NoTextureSpaceChosen() const { return m_noTextureSpace; }
    RtEntity *GetExtraTextureSpace() const { return m_pDefaultTextureSpace; }
    int OwnsExtraTextureSpace() const { return m_ownsExtra; }
    // The shader-table index of combo entry i; -1 outside the entries.
    int ComboIndex(int i) const { return i >= 0 && i < m_comboCount ? (int)m_comboIndices[i] : -1; }
    int ComboCount() const { return m_comboCount; }

    WnResult OnShaderEditorDestroy(WnWParam wParam, WnLParam lParam);
    WC_DECLARE_MESSAGE_MAP()

private:
    void rearrange();
    void sizeButtons();
    void showImages();
    void setChangesPending(int on);
    void enableChoice(int on);
    void rederive();
    void dropExtraTextureSpace();
    void destroyRetired();
    void showInArgEditor(RtEntity *entity);
    void argEditorStyle(uint64_t remove, uint64_t add);
    void argEditorControl(uint32_t id, uintptr_t value);
    int comboPositionOf(int index) const;
    void selectPosition(int position);
    int editStateOf(RtEntity *entity, int *state) const;
    void writeEditState(RtEntity *entity, RtNat32 bits);
    void writeComponentsEditState(RtNat32 bits, int changedOnly);
    void chooseShader(int position);
    void sendSelfChanged(RtEntity *entity, uint32_t flags);
    void sendParentChanged(RtEntity *entity, uint32_t flags);
    void sendParentPreview();
    void closeEditing();
    void finishClose();

    RcWidgetAnyWindow *m_comboWidget = nullptr, *m_labelWidget = nullptr, *m_applyWidget = nullptr,
                      *m_cancelWidget = nullptr;
    RcWidget *m_argEditor = nullptr;
    RcWidget *m_retiredArgEditor = nullptr;
    RcComboBox *m_combo = nullptr;
    RcStatic *m_label = nullptr;
    RcGenButton *m_applyButton = nullptr, *m_cancelButton = nullptr;
    WcBitmap *m_bitmaps[4] = {};
    WcFont *m_font = nullptr;
    int m_created = 0;
    uint32_t m_level = 3;
    int m_levelIsBasic = 0;
    uint32_t m_spacing = 0;
    uint32_t m_argMode = 0;
    int m_privateArgs = 0;
    int m_applyCancel = 0;
    int m_comboHidden = 0;
    int m_alwaysApply = 0;
    int m_materialMode = 0;
    int m_texSpSubset = 0;
    int m_texSp2D = 0;
    int m_basicTexSp = 0;
    int m_hideEdits = 0;
    int m_autoTexSp = 1;
    int m_changesPending = 0;
    int m_ownNotification = 0;
    int m_replacing = 0;
    int m_noTextureSpace = 0;
    int m_asking = 0;        // the apply question is open
    int m_closing = 0;       // editing was closed (the window is going)
    int m_closePending = 0;  // the window went while the question was open
    int m_orphaned = 0;      // the window is gone; the object waits for the answer
    RtNat16 *m_comboIndices = nullptr;   // kernel allocator
    int m_comboCount = 0;
    int m_selection = -1;    // none yet
    int m_ownsExtra = 1;
    RtNat32 m_rememberedTexSpIndex = 0;
    RcEntityManager *m_copyMonitor = nullptr;
};

/* The texture-space editor (kind 62): the list of the current session's
 * texture spaces above a shader editor fixed to the texture-space class. */
class RC_API RcTexSpEditor : public RcCWndContainer {
public:
    RC_KERNEL_ALLOCATION
    RcTexSpEditor();
    ~RcTexSpEditor() override;

    WcWnd *Window() override { return this; }
    using WcWnd::Create;
    // The window, the list and the shader editor; false when the window or
    // either child cannot be made.
    bool Create(const char *className, const char *windowName, uint32_t style, const WnRect &rect, WcWnd *parent,
                uint32_t id, void *createParams = nullptr) override;

    RtStatus RFM_UpdateSetEntity(RtEntityRef *list, RtMessageValue window) override;
    RtStatus RFM_SetFont(WcFont *font) override;

    RcWidgetListCtrl *GetList() const { return m_list; }
    RcWidgetShaderEditor *GetShaderEditor() const { return m_editor; }
    RtEntity *GetRepository() const { return m_repository; }

private:
    RcWidgetListCtrl *m_list = nullptr;
    RcWidgetShaderEditor *m_editor = nullptr;
    RtEntity *m_repository = nullptr;
};

#endif
