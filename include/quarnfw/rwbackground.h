/*
 * rwbackground.h - the background editor (kind 70): a dialog that chooses
 * the kind of a scene's background (none, plain colour, scaled image,
 * graduated, clouds) and edits its colours, its image file with a preview
 * and the clouds settings through a modal clouds dialog.
 *
 * The editor works on a background entity (type 19) directly or on a
 * scene (type 8), whose first background child it edits; with a scene a
 * change of kind attaches a new background entity to the scene. Every
 * change is written to the kernel at once.
 */
#ifndef QUARN_RWBACKGROUND_H
#define QUARN_RWBACKGROUND_H

#include <cstdint>
#include <string>

#include "quarnfw/rfpropsheet.h"
#include "quarnfw/rfwindows.h"
#include "quarnfw/rwwidgets.h"

class RcDialogWindow;
struct RtShader;

/* The create function of kind 70 (widget, parent window, name, 64-bit
 * style, control id): 0; 0x40000002 for a null widget or a dialog that
 * cannot be made, 0x40000006 when the editor cannot be allocated. */
RC_API RtStatus RfCreateBackgroundEditor(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t style,
                                         uint32_t controlId);

/* The editable values of every kind of background. */
struct RcBackgroundValues {
    double plain[3] = {1.0, 1.0, 1.0};
    double top[3] = {1.0, 1.0, 1.0};
    double bottom[3] = {0.0, 0.0, 0.0};
    double clouds[3] = {1.0, 1.0, 1.0};
    double cloudsBackground[3] = {0.0, 0.0, 1.0};
    double scale = 1.0;
    int32_t detail = 2;
    std::string fileName;
};

class RC_API RcBackGroundEditor : public RcDialog {
public:
    // The kinds of background, in the order of the shader indexes.
    enum Kind : int { KIND_NONE = 0, KIND_PLAIN = 1, KIND_IMAGE = 2, KIND_GRADUATED = 3, KIND_CLOUDS = 4 };
    // The arguments, in the order of the argument indexes.
    enum Arg : int {
        ARG_COLOUR = 0,
        ARG_FILE_NAME,
        ARG_TOP,
        ARG_BOTTOM,
        ARG_CLOUDS_COLOUR,
        ARG_CLOUDS_BACKGROUND,
        ARG_SCALE,
        ARG_DETAIL,
        ARG_COUNT_USED
    };

    RcBackGroundEditor();
    ~RcBackGroundEditor() override;

    bool OnInitDialog() override;
    bool OnCommand(WnWParam wParam, WnLParam lParam) override;
    // Enter and Escape do nothing in an editor.
    void OnOK() override {}
    void OnCancel() override {}

    using RcMsgMap::RFM_SetEntity;
    RtStatus RFM_SetEntity(RtEntity *entity, int flag) override;
    RtStatus RFM_ModifyStyle(uint64_t removeMask, uint64_t addMask) override;
    RtStatus RFM_SetFont(WcFont *font) override;
    RtStatus RFM_ExchangeEntity(RtEntity *entity, RtEntity *other, uint32_t code) override;
    RtStatus RFM_RemoveEntity(RtEntity *parent, RtEntity *entity) override;
    RtStatus RFM_DeleteEntity(RtEntity *entity, const char *name) override;
    RtStatus RFM_EntityChanged(RtEntity *entity, uint32_t code) override;
    RtStatus RFM_UpdateOK() override;
    RtStatus RFM_UpdateCancel() override;
    RtStatus RFM_UpdatePreview(uint32_t flags) override;
    RtStatus RFM_ParentNotify(uint32_t type) override;

    WnResult OnEditorSize(WnWParam wParam, WnLParam lParam);
    WnResult OnEditorPaint(WnWParam wParam, WnLParam lParam);
    WnResult OnEditorLButtonDown(WnWParam wParam, WnLParam lParam);
    WnResult OnEditorDestroy(WnWParam wParam, WnLParam lParam);
    WC_DECLARE_MESSAGE_MAP()

    // Reads the background in use, its kind and the kind's arguments,
    // enables the kind's controls, rebuilds the preview and, with preview
    // set, sends RFM_UpdatePreview (0) to the parent. Only while active.
    void Refresh(int preview);
    // The choice of a kind (see the .cpp); nothing without an edited entity
    // or for the current kind.
    void ChooseKind(int kind);
    // Asks the user for the image file (the session manager's file
    // request) and writes the chosen name to the background in use: 0;
    // 0x40000002 without a background in use or when no file was chosen or
    // taken (the previous name then stays).
    RtStatus Browse();
    // Runs the clouds dialog modally; 0x40000002 without a background in
    // use or when the dialog cannot be made.
    RtStatus EditCloudsDetails();
    // Rebuilds the image preview from the file name: 0 (also for an empty
    // name); 0x40000002 when the file cannot be opened or read as an image
    // (the preview then stays as it was).
    RtStatus UpdatePreview();
    // Lays the controls out in the dialog (fromParent 0) or the dialog in
    // its parent (1). 0x40000000 without window.
    RtStatus Layout(int fromParent);

    RtEntity *GetEntity() const { return m_entity; }
    RtEntity *GetBackground() const { return m_background; }
    int GetKind() const { return m_kind; }
    const RcBackgroundValues &GetValues() const { return m_values; }
    int IsCloudsExposed() const { return m_exposeClouds; }
    int IsPersistent() const { return m_persistent; }
    int IsDialogRunning() const { return m_dialogRunning; }
    int GetDialogResult() const { return m_dialogAccepted; }
    RcDialogWindow *GetDetailsDialog() const { return m_details; }
    RtNat32 GetShaderIndex(int kind) const { return kind >= 0 && kind < 5 ? m_shaderIndex[kind] : 0; }
    RtNat32 GetArgIndex(int arg) const { return arg >= 0 && arg < ARG_COUNT_USED ? m_argIndex[arg] : 0; }
    // The preview box (the size of the preview control in the template)
    // and its top-left corner in the dialog.
    WnSize GetPreviewBox() const { return m_previewBox; }
    WnPoint GetPreviewOrigin() const { return m_previewOrigin; }
    WcBitmap &GetPreviewBitmap() { return m_preview; }

    // The values every editor leaves behind when its window goes, loaded
    // by an editor with persistent controls.
    static RcBackgroundValues &PersistentValues();

protected:
    void lookUpIndexes();
    void paintSwatches();
    void enableKindControls();
    int kindOfShader(RtNat32 index) const;
    void readArguments(RtEntity *background);
    RtStatus setKindArguments(RtEntity *target, int kind);
    RtStatus setShaderFileName(RtShader *shader);
    void applyKind(int kind);
    void swatchClicked(int arg, double colour[3]);
    void showCloudsControls();
    void placePreview(int width, int height);

    RtEntity *m_entity = nullptr;       // the edited entity: a scene or a background
    RtEntity *m_background = nullptr;   // the background in use, derived at each refresh
    int m_kind = KIND_NONE;
    RcBackgroundValues m_values;
    RtNat32 m_shaderIndex[5] = {0, 0, 0, 0, 0};
    RtNat32 m_argIndex[ARG_COUNT_USED] = {};
    int m_exposeClouds = 0;
    int m_persistent = 0;
    int m_busy = 0;
    int m_dialogRunning = 0;
    int m_dialogAccepted = 0;
    RcDialogWindow *m_details = nullptr;
    WcBitmap m_preview;
    WnSize m_previewBox{0, 0};
    WnPoint m_previewOrigin{0, 0};
    int m_initialised = 0;
    int m_inOwnResize = 0;
};

#endif
