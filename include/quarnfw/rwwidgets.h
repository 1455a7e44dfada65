/*
 * rwwidgets.h - the programs' wrappers of the widget library's editors.
 * A wrapper is a framework widget that stores its widget kind; Create
 * reaches the create function registered for that kind, and every option
 * travels to the implementing window either as a bit of the 64-bit style
 * (ModifyStyle) or as a numbered control (ModifyControl(id, value, 0)).
 * Every option setter answers the window's status, or 0x40000082 with
 * notice 8029 while the widget has no window: options are set after
 * Create.
 */
#ifndef QUARN_RWWIDGETS_H
#define QUARN_RWWIDGETS_H

#include <cstdint>

#include "quarn/rishaddb.h"
#include "quarn/risesman.h"
#include "quarnfw/rcshdreditor.h"
#include "quarnfw/rfbase.h"
#include "quarnfw/rfpreview.h"
#include "quarnfw/rfpropsheet.h"
#include "quarnfw/rfwidgets.h"
#include "quarnfw/rfwindows.h"

// ----------------------------------------------- shader and material editors

/* The shader editor (kind 51). */
class RC_API RcWidgetShaderEditor : public RcWidgetCWndContainer {
public:
    RcWidgetShaderEditor();
    ~RcWidgetShaderEditor() override;

    RtStatus ShowShaderCombo(int on);                     // bit 34, set when off
    RtStatus EnableAlwaysApplyChanges(int on);            // bit 35
    RtStatus ShowAllMaterialShaders(int on);              // bit 36
    RtStatus ShowTextureSpaceSubset(int on);              // bit 37
    RtStatus SetTextureSpace2DEditor(int on);             // bit 39
    RtStatus EnableBasicMaterialEditorTexSpArgs(int on);  // bit 40
    RtStatus EnableAutoGenerateTextureSpace(int on);      // bit 42
    RtStatus EnableApplyCancel(int on);                   // bit 31
    RtStatus EnableAddEntityOnDrop(int on);               // bit 32
    RtStatus ShowEditBoxes(int on);                       // bit 33, set when off
    RtStatus SetShaderEditorType(RtShaderClass shaderClass);   // control 0x330000
    RtStatus SetShaderArgMode(unsigned mode);                  // control 0x330001
    RtStatus SetLevel(RtShaderEditorLevel level);              // control 0x330002
    RtStatus SetShaderArgLevel(RtShaderEditorLevel level) { return SetLevel(level); }   // control 0x330002
    RtStatus SetShaderArgumentSpacing(unsigned spacing);       // control 0x330004
    RtStatus SetShaderArgLevel(unsigned level);                // control 0x330005
    RtStatus ShowPrivateArgs(int on);                          // control 0x330006, the flag as value
    RtStatus MonitorEntityVarType(unsigned type);              // control 0x10007
};

/* The shader-argument editor (kind 67). */
class RC_API RcWidgetShaderArgEditor : public RcWidgetCWnd {
public:
    RcWidgetShaderArgEditor();
    ~RcWidgetShaderArgEditor() override;
    RtStatus ShowEditBoxes(int on);            // bit 33, set when on
    RtStatus ShowShaderArgs(int on);           // bit 38
    RtStatus EnableAddEntityOnDrop(int on);    // bit 32
    RtStatus SetShaderArgMode(unsigned mode);  // control 0x330001
};

/* The material argument editor (kind 68). */
class RC_API RcWidgetShaderArgEditorBasic : public RcWidgetCWnd {
public:
    RcWidgetShaderArgEditorBasic();
    ~RcWidgetShaderArgEditorBasic() override;
    RtStatus ShowEditBoxes(int on);            // bit 33, set when off
    RtStatus EnableAddEntityOnDrop(int on);    // bit 32
    RtStatus SetShaderArgMode(unsigned mode);  // control 0x330001
};

/* The texture-space argument editor (kind 63). */
class RC_API RcWidgetTextureSpaceShaderArgEditor : public RcWidgetCWnd {
public:
    RcWidgetTextureSpaceShaderArgEditor();
    ~RcWidgetTextureSpaceShaderArgEditor() override;
    RtStatus ShowEditBoxes(int on);            // bit 33, set when off
    RtStatus EnableAddEntityOnDrop(int on);    // bit 32
    RtStatus SetShaderArgMode(unsigned mode);  // control 0x330001
};

/* The texture-space editor (kind 62). */
class RC_API RcWidgetTextureSpaceEditor : public RcWidgetCWndContainer {
public:
    RcWidgetTextureSpaceEditor();
    ~RcWidgetTextureSpaceEditor() override;
};

/* The material scale (kind 79). */
class RC_API RcWidgetMaterialScale : public RcWidgetCWnd {
public:
    RcWidgetMaterialScale();
    ~RcWidgetMaterialScale() override;
};

// ------------------------------------------------------ the other editors
//
// Option setters answer the window's status (0x40000082 with notice 8029
// before Create). Child accessors answer null when the child is missing,
// also while the wrapper has no window.

class RcToolBar;

// ---- dialog editors (base kind 14)

/* The scenery options editor (kind 55). */
class RC_API RcWidgetSceneryOptions : public RcWidgetDialog {
public:
    RcWidgetSceneryOptions();
    ~RcWidgetSceneryOptions() override;
};

/* The render options editor (kind 56). */
class RC_API RcWidgetRenderOptions : public RcWidgetDialog {
public:
    RcWidgetRenderOptions();
    ~RcWidgetRenderOptions() override;
};

/* The file render options editor (kind 58). */
class RC_API RcWidgetFileRenderOptions : public RcWidgetDialog {
public:
    RcWidgetFileRenderOptions();
    ~RcWidgetFileRenderOptions() override;
};

/* The studio-light options editor (kind 61). */
class RC_API RcWidgetStudioLightsOptions : public RcWidgetDialog {
public:
    RcWidgetStudioLightsOptions();
    ~RcWidgetStudioLightsOptions() override;
};

/* The basic light-studio editor (kind 69). */
class RC_API RcWidgetLightStudioEditorBasic : public RcWidgetDialog {
public:
    RcWidgetLightStudioEditorBasic();
    ~RcWidgetLightStudioEditorBasic() override;
    RtStatus ExposeFixedStudioControl(int on);        // bit 16
    RtStatus ExposeShadowResolutionControl(int on);   // bit 17
};

/* The background editor (kind 70). */
class RC_API RcWidgetBackgroundEditor : public RcWidgetDialog {
public:
    RcWidgetBackgroundEditor();
    ~RcWidgetBackgroundEditor() override;
    RtStatus ExposeCloudControl(int on);         // bit 16
    RtStatus EnablePersistentControls(int on);   // bit 17
};

/* The basic render options editor (kind 74). */
class RC_API RcWidgetRenderOptionsBasic : public RcWidgetDialog {
public:
    RcWidgetRenderOptionsBasic();
    ~RcWidgetRenderOptionsBasic() override;
    RtStatus HideUpdateOptions(int on);      // bit 16
    RtStatus HideRadiosityOptions(int on);   // bit 17
};

/* The render-to-file panel (kind 75). */
class RC_API RcWidgetRenderToFile : public RcWidgetDialog {
public:
    RcWidgetRenderToFile();
    ~RcWidgetRenderToFile() override;
    RtStatus ExposeQTVRControls(int on);   // bit 16
    RtStatus DisableRendering(int on);     // bit 17
};

/* The basic scenery editor (kind 76). Its three material buttons ask the
 * pick hooks: the defaults write 2 into *handled (when given) and answer no
 * entity, so that the editor opens its own picker; a program's subclass
 * answers an entity and writes 0. A material dropped on a button asks
 * OnDropMaterial. */
class RC_API RcWidgetSceneryEditorBasic : public RcWidgetDialog {
public:
    RcWidgetSceneryEditorBasic();
    ~RcWidgetSceneryEditorBasic() override;
    virtual RtEntity *OnPickTopMaterial(uint32_t *handled);
    virtual RtEntity *OnPickSidesMaterial(uint32_t *handled);
    virtual RtEntity *OnPickBaseMaterial(uint32_t *handled);
    // A reference to the dropped entity attached under the target (flags
    // 0x30000): the attachment's status, 2 when no reference can be made.
    virtual RtStatus OnDropMaterial(RtEntity *target, RtEntity *dropped, uint32_t flags);
    RtStatus SetTextureResolution(unsigned n);   // control 0x4C0000
    RtStatus SetScaleResolution(unsigned n);     // control 0x4C0001
    RtStatus EnableBoxTopEditing(int on);        // bit 16
    RtStatus EnableMaterialDropZones(int on);    // bit 17
};

/* The basic radiosity editor (kind 81). */
class RC_API RcWidgetRadiosityEditorBasic : public RcWidgetDialog {
public:
    RcWidgetRadiosityEditorBasic();
    ~RcWidgetRadiosityEditorBasic() override;
};

/* The scenery attributes editor (kind 83): hooks of its material and
 * texture-space buttons and of both drop zones, as the basic editor's. */
class RC_API RcWidgetSceneryEditorAttributes : public RcWidgetDialog {
public:
    RcWidgetSceneryEditorAttributes();
    ~RcWidgetSceneryEditorAttributes() override;
    virtual RtEntity *OnPickMaterial(uint32_t *handled);
    virtual RtEntity *OnPickTextureSpace(uint32_t *handled);
    virtual RtStatus OnDropMaterial(RtEntity *target, RtEntity *dropped, uint32_t flags);
};

/* The scenery configuration editor (kind 84). */
class RC_API RcWidgetSceneryEditorConfiguration : public RcWidgetDialog {
public:
    RcWidgetSceneryEditorConfiguration();
    ~RcWidgetSceneryEditorConfiguration() override;
};

/* The scenery options editor of the scenery entity editor (kind 85). */
class RC_API RcWidgetSceneryEditorOptions : public RcWidgetDialog {
public:
    RcWidgetSceneryEditorOptions();
    ~RcWidgetSceneryEditorOptions() override;
};

/* The render-style options editor (kind 89). */
class RC_API RcWidgetRenderOptionsStyle : public RcWidgetDialog {
public:
    RcWidgetRenderOptionsStyle();
    ~RcWidgetRenderOptionsStyle() override;
};

/* The entity locator (kind 90). */
class RC_API RcWidgetEntityLocator : public RcWidgetDialog {
public:
    RcWidgetEntityLocator();
    ~RcWidgetEntityLocator() override;
    RtStatus SetLevel(unsigned level);   // control 0x5A0001
};

/* The render-style editor (kind 91). */
class RC_API RcWidgetRenderStyleEditor : public RcWidgetDialog {
public:
    RcWidgetRenderStyleEditor();
    ~RcWidgetRenderStyleEditor() override;
    RtStatus ShowExtControls(int on);   // bit 31
    // The first child of kind 51.
    RcWidgetShaderEditor *GetShaderEditor() const;
};

/* The radiosity-reference editor (kind 92). */
class RC_API RcWidgetRadiosityRefEditor : public RcWidgetDialog {
public:
    RcWidgetRadiosityRefEditor();
    ~RcWidgetRadiosityRefEditor() override;
    RtStatus ShowExtControls(int on);   // bit 31
    RcWidgetShaderEditor *GetShaderEditor() const;
};

/* The view editor (kind 96). */
class RC_API RcWidgetViewEditor : public RcWidgetDialog {
public:
    RcWidgetViewEditor();
    ~RcWidgetViewEditor() override;
    RcWidgetShaderEditor *GetShaderEditor() const;
};

/* The simple scenery editor (kind 99). */
class RC_API RcWidgetSceneryEditorSimple : public RcWidgetDialog {
public:
    RcWidgetSceneryEditorSimple();
    ~RcWidgetSceneryEditorSimple() override;
    RtStatus SetScaleResolution(unsigned n);   // control 0x630001
};

// ---- plain windows (base kind 11)

/* The scenery scale control (kind 53). */
class RC_API RcWidgetSceneryScaling : public RcWidgetCWnd {
public:
    RcWidgetSceneryScaling();
    ~RcWidgetSceneryScaling() override;
};

/* The scenery parts view (kind 54). */
class RC_API RcWidgetSceneryParts : public RcWidgetCWnd {
public:
    RcWidgetSceneryParts();
    ~RcWidgetSceneryParts() override;
};

/* The scenery rotate control (kind 57). */
class RC_API RcWidgetSceneryRotation : public RcWidgetCWnd {
public:
    RcWidgetSceneryRotation();
    ~RcWidgetSceneryRotation() override;
};

/* Interactive light placement, plan view (kind 59). */
class RC_API RcWidgetLightInteractivePlan : public RcWidgetCWnd {
public:
    RcWidgetLightInteractivePlan();
    ~RcWidgetLightInteractivePlan() override;
    RtStatus SetPreview(RcWidgetPreview *preview);   // control 0x3B0000
};

/* Interactive light placement, side view (kind 60). */
class RC_API RcWidgetLightInteractiveSide : public RcWidgetCWnd {
public:
    RcWidgetLightInteractiveSide();
    ~RcWidgetLightInteractiveSide() override;
    RtStatus SetPreview(RcWidgetPreview *preview);   // control 0x3C0000
};

// ---- containers (base kind 12)

/* The scenery editor (kind 52). */
class RC_API RcWidgetSceneryEditor : public RcWidgetCWndContainer {
public:
    RcWidgetSceneryEditor();
    ~RcWidgetSceneryEditor() override;
};

/* The library browser (kind 64). */
class RC_API RcWidgetLibrary : public RcWidgetCWndContainer {
public:
    RcWidgetLibrary();
    ~RcWidgetLibrary() override;
    RtStatus SetLibraryMask(RtEntityMask mask);   // control 0x400000
    // Value 1000 of the window; null when it fails or without window.
    RcWidgetEntityExplorer *GetWidgetEntityExplorer() const;
};

/* The second basic scenery editor (kind 77). */
class RC_API RcWidgetSceneryEditorBasic2 : public RcWidgetCWndContainer {
public:
    RcWidgetSceneryEditorBasic2();
    ~RcWidgetSceneryEditorBasic2() override;
    RtStatus AddDefaultScenery(int on);   // bit 31
};

/* The archive manager (kind 78). A press of its tool bar goes to its own
 * window (RFM_ButtonPress), which handles its buttons. */
class RC_API RcWidgetArchiveManager : public RcWidgetCWndContainer {
public:
    RcWidgetArchiveManager();
    ~RcWidgetArchiveManager() override;
    RtStatus OnButtonPress(RcToolBar &bar, uint32_t command) override;   // 0
    RtStatus SetArchiveType(unsigned type);              // control 0x4E0000
    RtStatus SetLevel(unsigned level);                   // control 0x4E0001
    RtStatus SetToolbarConfiguration(unsigned bits);     // control 0x4E0002
    RtStatus SetEntityFilter(RtEntityMask mask);         // control 0x10002
    // The first child of kind 6 (tree) or 5 (list).
    RcWidgetTreeCtrl *GetTreeCtrl() const;
    RcWidgetListCtrl *GetListCtrl() const;
};

/* The radiosity editor (kind 80). */
class RC_API RcWidgetRadiosityEditor : public RcWidgetCWndContainer {
public:
    RcWidgetRadiosityEditor();
    ~RcWidgetRadiosityEditor() override;
};

/* The interactive entity locator (kind 93); tool-bar presses go to its
 * window as the archive manager's do. */
class RC_API RcWidgetEntityLocatorInteractive : public RcWidgetCWndContainer {
public:
    RcWidgetEntityLocatorInteractive();
    ~RcWidgetEntityLocatorInteractive() override;
    RtStatus OnButtonPress(RcToolBar &bar, uint32_t command) override;   // 0
    // The first child of kind 7.
    RcWidgetPreview *GetPreview() const;
};

// ---- paged editors (property sheets, base kind 8)
//
// Each class remembers, class-wide, the page that was active when its last
// sheet went (LastPageSetActiveAfterDestroy, called by the sheet's window),
// so that the next sheet of the class can open on it. The child pointers
// are filled by the create functions and forgotten by Reset.

/* The paged material editor (kind 95): colour, reflectance, transparency,
 * displacement and texture-space pages. */
class RC_API RcWidgetMaterialEditorPages : public RcWidgetPropertySheet {
public:
    RcWidgetMaterialEditorPages();
    ~RcWidgetMaterialEditorPages() override;
    void LastPageSetActiveAfterDestroy(int page) override;
    void Reset() override;
    static int GetLastActivePage() { return m_last_page_set_active; }
    RcWidgetShaderEditor *GetColourEditor() const { return m_colourEditor; }
    RcWidgetShaderEditor *GetReflectanceEditor() const { return m_reflectanceEditor; }
    RcWidgetShaderEditor *GetTransparencyEditor() const { return m_transparencyEditor; }
    RcWidgetShaderEditor *GetDisplacementEditor() const { return m_displacementEditor; }
    RcWidgetShaderEditor *GetTextureSpaceEditor() const { return m_textureSpaceEditor; }
    // ---- composite editors ----
    // A page with a shader editor of the class (0x50001 to 0x50005) at the
    // argument level; 2 for another class, 0x40000006 without memory.
    RtStatus AddEditorNewPage(RtShaderClass shaderClass, unsigned level);
    // The page of the class taken out of the sheet and its editor
    // forgotten; 0 (nothing changes when the page is absent), 2 for another
    // class.
    RtStatus RemovePage(RtShaderClass shaderClass);
    void SetColPage(RcWidgetPropertyPage *page) { m_colourPage = page; }
    void SetReflPage(RcWidgetPropertyPage *page) { m_reflectancePage = page; }
    void SetTranPage(RcWidgetPropertyPage *page) { m_transparencyPage = page; }
    void SetDispPage(RcWidgetPropertyPage *page) { m_displacementPage = page; }
    void SetTexspPage(RcWidgetPropertyPage *page) { m_textureSpacePage = page; }
    // Control 0x330005 to each page editor there is; the OR of the statuses.
    RtStatus SetShaderArgLevel(unsigned level);
    friend RtStatus RfCreateMaterialEditorPages(RcBaseWindow *, WcWnd *, const char *, uint64_t, uint32_t);

protected:
    // The editor and page slots and the title message of the class; false
    // for another class.
    bool classSlots(RtShaderClass shaderClass, RcWidgetShaderEditor **&editor, RcWidgetPropertyPage **&page,
                    unsigned &title);
    // ---- end of composite editors ----
    RcWidgetShaderEditor *m_colourEditor = nullptr;
    RcWidgetShaderEditor *m_reflectanceEditor = nullptr;
    RcWidgetShaderEditor *m_transparencyEditor = nullptr;
    RcWidgetShaderEditor *m_displacementEditor = nullptr;
    RcWidgetShaderEditor *m_textureSpaceEditor = nullptr;
    RcWidgetPropertyPage *m_colourPage = nullptr;
    RcWidgetPropertyPage *m_reflectancePage = nullptr;
    RcWidgetPropertyPage *m_transparencyPage = nullptr;
    RcWidgetPropertyPage *m_displacementPage = nullptr;
    RcWidgetPropertyPage *m_textureSpacePage = nullptr;
    static int m_last_page_set_active;
};

/* The paged lighting editor (kind 98). */
class RC_API RcWidgetLightingEditorPages : public RcWidgetPropertySheet {
public:
    RcWidgetLightingEditorPages();
    ~RcWidgetLightingEditorPages() override;
    void LastPageSetActiveAfterDestroy(int page) override;
    void Reset() override;
    static int GetLastActivePage() { return m_last_page_set_active; }
    RcWidgetShaderEditor *GetShaderEditor() const { return m_lightEditor; }
    RcWidgetEntityLocatorInteractive *GetInteractiveEditor() const { return m_interactiveEditor; }
    // ---- composite editors ----
    // Control 0x330005 (argument level) to the light shader editor; 0
    // without one.
    RtStatus SetShaderArgLevel(unsigned level);
    friend RtStatus RfCreateLightingEditorPages(RcBaseWindow *, WcWnd *, const char *, uint64_t, uint32_t);
    // ---- end of composite editors ----

protected:
    RcWidgetShaderEditor *m_lightEditor = nullptr;
    RcWidgetEntityLocatorInteractive *m_interactiveEditor = nullptr;
    static int m_last_page_set_active;
};

/* The scenery entity editor (kind 94). */
class RC_API RcWidgetSceneryEntityEditor : public RcWidgetPropertySheet {
public:
    RcWidgetSceneryEntityEditor();
    ~RcWidgetSceneryEntityEditor() override;
    void LastPageSetActiveAfterDestroy(int page) override;
    static int GetLastActivePage() { return m_last_page_set_active; }

protected:
    static int m_last_page_set_active;
};

/* The light editor (kind 73). */
class RC_API RcWidgetLightEditor : public RcWidgetPropertySheet {
public:
    RcWidgetLightEditor();
    ~RcWidgetLightEditor() override;
    void LastPageSetActiveAfterDestroy(int page) override;
    void Reset() override;
    static int GetLastActivePage() { return m_last_page_set_active; }
    // The light shader editor of the second page.
    RcWidgetShaderEditor *GetLightEditor() const { return m_lightEditor; }
    // ---- composite editors: its create function records the children.
    friend RtStatus RfCreateLightEditor(RcBaseWindow *, WcWnd *, const char *, uint64_t, uint32_t);

protected:
    RcWidgetShaderEditor *m_lightEditor = nullptr;
    static int m_last_page_set_active;
};

/* The scene editor (kind 72). */
class RC_API RcWidgetSceneEditor : public RcWidgetPropertySheet {
public:
    RcWidgetSceneEditor();
    ~RcWidgetSceneEditor() override;
    void LastPageSetActiveAfterDestroy(int page) override;
    static int GetLastActivePage() { return m_last_page_set_active; }

protected:
    static int m_last_page_set_active;
};

/* The texture-space edit (kind 87): texture-space and layout pages. */
class RC_API RcWidgetTextureSpaceEdit : public RcWidgetPropertySheet {
public:
    RcWidgetTextureSpaceEdit();
    ~RcWidgetTextureSpaceEdit() override;
    void LastPageSetActiveAfterDestroy(int page) override;
    void Reset() override;
    static int GetLastActivePage() { return m_last_page_set_active; }
    RcWidgetShaderEditor *GetTextureSpaceEditor() const { return m_textureSpaceEditor; }
    RcWidgetShaderEditor *GetLayoutEditor() const { return m_layoutEditor; }
    // ---- composite editors: its create function records the children.
    friend RtStatus RfCreateTextureSpaceEdit(RcBaseWindow *, WcWnd *, const char *, uint64_t, uint32_t);

protected:
    RcWidgetShaderEditor *m_textureSpaceEditor = nullptr;
    RcWidgetShaderEditor *m_layoutEditor = nullptr;
    static int m_last_page_set_active;
};

// ---- composite editors (containers of a paged or a single editor)

/* The material editor (kind 71): its paged editor or its single shader
 * editor (paged after construction). */
class RC_API RcWidgetMaterialEditor : public RcWidgetCWndContainer {
public:
    RcWidgetMaterialEditor();
    ~RcWidgetMaterialEditor() override;
    RcWidgetMaterialEditorPages *GetMaterialEditorPages() { return &m_pages; }
    RcWidgetShaderEditor *GetMaterialEditorShader() { return &m_shaderEditor; }
    int IsMaterialPageEditorEnabled() const { return m_paged; }
    // ---- composite editors ----
    // The paged child (1) or the single shader editor (0): a flag as the
    // current one changes nothing; before the widget has children it is
    // only recorded; else the children are destroyed and the chosen one
    // made. The OR of the statuses.
    RtStatus EnableMaterialPageEditor(int flag);
    friend RtStatus RfCreateMaterialEditor(RcBaseWindow *, WcWnd *, const char *, uint64_t, uint32_t);

private:
    // The chosen child made in the container as its only cell.
    RtStatus CreateWidgets();
    // ---- end of composite editors ----

protected:
    RcWidgetMaterialEditorPages m_pages;
    RcWidgetShaderEditor m_shaderEditor;
    int m_paged = 1;
};

/* The lighting editor (kind 97), as the material editor. */
class RC_API RcWidgetLightingEditor : public RcWidgetCWndContainer {
public:
    RcWidgetLightingEditor();
    ~RcWidgetLightingEditor() override;
    RcWidgetLightingEditorPages *GetLightingEditorPages() { return &m_pages; }
    RcWidgetShaderEditor *GetLightingEditorShader() { return &m_shaderEditor; }
    int IsLightingPageEditorEnabled() const { return m_paged; }
    // ---- composite editors ----
    // As EnableMaterialPageEditor.
    RtStatus EnableLightingPageEditor(int flag);
    friend RtStatus RfCreateLightingEditor(RcBaseWindow *, WcWnd *, const char *, uint64_t, uint32_t);

private:
    RtStatus CreateWidgets();
    // ---- end of composite editors ----

protected:
    RcWidgetLightingEditorPages m_pages;
    RcWidgetShaderEditor m_shaderEditor;
    int m_paged = 1;
};

// ---- the interactive preview (kind 7)

/* A preview that picks: in select mode a left-button release picks on the
 * preview's session view at the point; the end of a mouse action asks the
 * parent for a new preview (RFM_UpdatePreview). */
class RC_API RcWidgetPreviewInteractive : public RcWidgetPreview {
public:
    RcWidgetPreviewInteractive();
    ~RcWidgetPreviewInteractive() override;
    // The widget's Create, then preview object 253, active update on, the
    // model view off, session-view style 0x40800344 and mouse action 0;
    // answers the status of the last.
    RtStatus Create(WcWnd *parent, const char *name, uint64_t style) override;
    unsigned OnLButtonUp(int x, int y) override;          // 0
    unsigned OnPostMouseAction(unsigned event) override;  // 0
    void SetSelectMode(int on) { m_selectMode = on; }
    int GetSelectMode() const { return m_selectMode; }

private:
    int m_selectMode = 0;
};

#endif
