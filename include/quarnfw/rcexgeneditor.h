/*
 * rcexgeneditor.h - the general editor: the editor pane of the entity
 * managers. One container widget holds a ready-made editor widget for
 * every kind of entity and shows exactly one of them, the one that fits the
 * kind of the entity set last; a manager places it in its layout and calls
 * SetEntity when its selection changes.
 *
 * The editor widgets are members, constructed with the general editor;
 * each gets its window the first time its kind is shown and keeps it for
 * the general editor's life. Switching kinds only takes the editors out of
 * the container's layout and adds the chosen one.
 */
#ifndef QUARN_RCEXGENEDITOR_H
#define QUARN_RCEXGENEDITOR_H

#include <cstdint>

#include "quarn/risesman.h"
#include "quarnfw/rfbase.h"
#include "quarnfw/rfpropsheet.h"
#include "quarnfw/rfwidgets.h"
#include "quarnfw/rfwindows.h"
#include "quarnfw/rwwidgets.h"

// What a container that places a general editor may offer it: the chance
// to adjust an editor each time the general editor puts it in place. The
// general editor asks the window handed to SetEntity for this face; a
// window without it adjusts nothing.
class RC_API RcExEditorCustomiser {
public:
    virtual ~RcExEditorCustomiser();
    // The editor about to be shown; its status is not looked at.
    virtual RtStatus CustomiseWidgets(RcWidget *widget) = 0;
};

class RC_API RcExGeneralEditor : public RcWidgetCWndContainer {
public:
    RC_KERNEL_ALLOCATION
    RcExGeneralEditor();
    ~RcExGeneralEditor() override;

    // The container (a failure is answered unchanged), style bit 25 added,
    // then SetEntity with no entity: the empty page is shown.
    RtStatus Create(WcWnd *parent, const char *name, uint64_t style) override;
    using RcWidgetCWndContainer::SetEntity;
    // The kind of the entity (0 for none; a reference or link counts as
    // the type it stands for unless that is 0 or 2) chooses the editor
    // (AddEditor with the window); then the editor shown gets the entity
    // with the flag. Answers AddEditor's status.
    virtual RtStatus SetEntity(RtEntity *entity, RcContainerWindow *window, int flag);

    virtual RcWidgetMaterialEditor *GetMaterialEditor();
    virtual RcWidgetShaderEditor *GetLightStudioEditor();
    virtual RcWidgetSceneryEntityEditor *GetSceneryEditor();
    virtual RcWidgetListCtrl *GetSceneEditor();
    virtual RcWidgetLightingEditor *GetLightEditor();
    virtual RcWidgetRadiosityRefEditor *GetRadiosityRefEditor();
    virtual RcWidgetShaderEditor *GetRadiosityControlEditor();
    virtual RcWidgetShaderEditor *GetTextureSpaceEditor();
    virtual RcWidgetListCtrl *GetDecalEditor();
    virtual RcWidgetListCtrl *GetSessionViewEditor();
    virtual RcWidgetRenderStyleEditor *GetRenderStyleEditor();
    virtual RcWidgetShaderEditor *GetRPCObjectEditor();
    virtual RcWidgetShaderEditor *GetForegroundEditor();
    virtual RcWidgetShaderEditor *GetBackgroundEditor();
    virtual RcWidgetViewEditor *GetViewEditor();
    virtual RcWidgetListCtrl *GetDirectoryEditor();

    // The editor shown (null before Create, for a kind without editor and
    // after a failed creation) and the kind it was chosen for.
    RcWidget *GetCurrentEditor() const { return m_currentEditor; }
    uint32_t GetCurrentKind() const { return m_currentKind; }

protected:
    // Puts the editor of the kind in the container, making its window the
    // first time; the window, when given and able to, adjusts it first. A
    // kind already shown (other than 0) changes nothing and answers 0; a
    // kind without editor empties the pane and answers 0. Otherwise the
    // creation's status (0 for an editor made before; for kinds 0 and 3 the
    // status of adding it to the layout), ORed with the activation's when
    // the editor was made or failed in this call. A failed creation leaves
    // the pane empty with no editor and no kind shown, so that the next
    // request for any kind tries again.
    virtual RtStatus AddEditor(uint32_t kind, RcContainerWindow *window);

private:
    // The editor of the kind, null for a kind without editor.
    RcWidget *editorOfKind(uint32_t kind);
    // The settings of the kind applied on creation (created: the creation
    // succeeded) and those applied every time before and after adding.
    void settingsOnCreation(uint32_t kind, RcWidget *editor, bool created);
    void settingsBeforeAdding(uint32_t kind, RcWidget *editor);
    void settingsAfterAdding(uint32_t kind, RcWidget *editor);

    RcWidgetMaterialEditor m_materialEditor;
    RcWidgetShaderEditor m_lightStudioEditor;
    RcWidgetSceneryEntityEditor m_sceneryEditor;
    RcWidgetListCtrl m_sceneEditor;
    RcWidgetLightingEditor m_lightEditor;
    RcWidgetRadiosityRefEditor m_radiosityRefEditor;
    RcWidgetShaderEditor m_radiosityControlEditor;
    RcWidgetViewEditor m_viewEditor;
    RcWidgetShaderEditor m_textureSpaceEditor;
    RcWidgetListCtrl m_decalEditor;
    RcWidgetListCtrl m_sessionViewEditor;
    RcWidgetRenderStyleEditor m_renderStyleEditor;
    RcWidgetShaderEditor m_foregroundEditor;
    RcWidgetShaderEditor m_rpcObjectEditor;
    RcWidgetShaderEditor m_backgroundEditor;
    RcWidgetListCtrl m_directoryEditor;
    RcWidgetShaderEditor m_shaderEditor;
    RcWidgetDialog m_emptyPage;

    RcWidget *m_currentEditor = nullptr;   // one of the members, or null
    uint32_t m_currentKind = 0;
};

#endif
