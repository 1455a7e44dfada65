/*
 * rcexbasicmgr.h - the basic manager: one container widget (kind 12) that
 * holds a render window of the current session, a tree of an archive (the
 * session's pre-defined archive unless archive names are given) from which
 * entities are picked, a material editor and a light-studio editor.
 *
 * Setting an entity on the manager (a double click in its tree sends the
 * set-entity update up) applies a copy of it to the current session through
 * the session's default action and redraws the render window.
 *
 * Derived managers customise it by overriding the steps of Create
 * (AddRenderWindow, AddTreeWindow, AddMaterialEditor, AddLightStudioEditor,
 * CustomiseWidgets, UpdateWidgets) and by choosing the archive names (the
 * constructor, SetArchiveName, SetArchiveNameAux) before Create. The member
 * widgets are the manager's own (never auto-deleted) and are reached through
 * the Get... accessors.
 *
 * User-interface thread only.
 */
#ifndef QUARN_RCEXBASICMGR_H
#define QUARN_RCEXBASICMGR_H

#include <cstdint>

#include "quarnfw/rcexarchive.h"
#include "quarnfw/rcexpreview.h"
#include "quarnfw/rcexrenderinfo.h"
#include "quarnfw/rfvalues.h"
#include "quarnfw/rfwidgets.h"
#include "quarnfw/rwwidgets.h"

class RC_API RcExBasicManager : public RcWidgetCWndContainer {
public:
    // Style bit of Create: the container has a status bar that shows the
    // render durations and the preview's resolution.
    static constexpr uint64_t STYLE_STATUS_BAR = 0x80000;

    // archiveName: file of the first archive shown in the tree (empty:
    // none); wideLayout non-zero: the render window takes 0.7 of the width,
    // zero: 0.3; auxiliaryArchiveName: file of an archive shown inside the
    // first (empty: none). Without names the tree shows the current
    // session's pre-defined archive.
    RcExBasicManager(RcString archiveName, int wideLayout, RcString auxiliaryArchiveName);
    RcExBasicManager();
    ~RcExBasicManager() override;
    // The archive handler and the widgets cannot be shared by two managers.
    RcExBasicManager(const RcExBasicManager &) = delete;
    RcExBasicManager &operator=(const RcExBasicManager &) = delete;

    RcWidgetTreeCtrl *GetTreeCtrl() { return &m_tree; }
    RcExRenderWindow *GetRenderWindow() { return &m_renderWindow; }
    RcWidgetLightStudioEditorBasic *GetLightStudioEditor() { return &m_lightStudioEditor; }
    RcWidgetShaderEditor *GetMaterialEditor() { return &m_materialEditor; }
    RcExArchive *GetArchiveHandler() { return &m_archive; }
    RcExRenderInfoHandler *GetRenderInfoHandler() { return &m_renderInfo; }
    RcString GetArchiveName() const { return m_archiveName; }
    RcString GetArchiveNameAux() const { return m_auxArchiveName; }
    int GetWideLayout() const { return m_wideLayout; }

    // Take effect the next time the tree is built (Create). 0.
    RtStatus SetArchiveName(RcString name);
    RtStatus SetArchiveNameAux(RcString name);

    // The container (style bit 0x10000 added), its status-bar layout, then
    // every step below in order; with STYLE_STATUS_BAR the status bar goes
    // to the render-information handler; the saved layout is applied and the
    // container activated. The creation's failure, or the OR of the steps.
    RtStatus Create(WcWnd *parent, const char *name, uint64_t style) override;

    // The steps of Create. Each creates its widget in the container and
    // places it (a failed creation is answered at once, nothing placed).
    virtual RtStatus AddRenderWindow();        // the whole area
    virtual RtStatus AddTreeWindow();          // right of the render window; loads the archives
    virtual RtStatus AddLightStudioEditor();   // below the material editor
    virtual RtStatus AddMaterialEditor();      // below the tree
    // The current session's current material and light studio shown in
    // the editors that have windows; the OR of the settings.
    virtual RtStatus UpdateWidgets();
    // Filters and options of the tree, mouse actions and scene of the
    // preview, no update-rendering button. 0.
    virtual RtStatus CustomiseWidgets();

    // A directory or an archive is ignored (0); anything else is copied and
    // the copy applied to the current session (its default action with
    // flags 2); on success the editors are refreshed and the render window
    // redrawn. The action's status (2 without a current session or copy).
    // The copy belongs to the session's action.
    RtStatus OnSetEntity(RtEntity *entity, void *data) override;
    using RcHandler::OnSetEntity;
    RtStatus OnSelectEntity(RtEntity *entity, void *data) override;
    using RcHandler::OnSelectEntity;
    // With STYLE_STATUS_BAR, the preview's resolution in pane 2 of the
    // status bar; then the handler's own update.
    void OnUpdateToolBars() override;

private:
    RcExArchive m_archive;
    RcExRenderInfoHandler m_renderInfo;
    RcWidgetTreeCtrl m_tree;
    RcString m_archiveName;
    RcString m_auxArchiveName;
    int m_wideLayout = 1;
    RcExRenderWindow m_renderWindow;
    RcWidgetLightStudioEditorBasic m_lightStudioEditor;
    RcWidgetShaderEditor m_materialEditor;
};

#endif
