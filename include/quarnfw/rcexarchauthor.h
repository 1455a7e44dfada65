/*
 * rcexarchauthor.h - the archive author: the window in which a user builds
 * archives. One container widget (kind 12) holds a tree of the archive
 * directory (every archive the author's handler has open), the general
 * editor of the entity selected in that tree and a render window of the
 * current session. The author is also the application's archive handler
 * for the archives it shows.
 *
 * Setting an entity on it (a double click in its views) applies the entity
 * itself to the current session; selecting a material in its own views
 * while the render window shows a preview geometry makes a reference to
 * that material the session's current material; deleting entities first
 * offers to save the archive they belong to.
 *
 * One slot shared by every author holds the reference made for the last
 * material chosen as current; the next choice (by any author) replaces it.
 *
 * User-interface thread only.
 */
#ifndef QUARN_RCEXARCHAUTHOR_H
#define QUARN_RCEXARCHAUTHOR_H

#include <cstdint>

#include "quarn/risesman.h"
#include "quarnfw/rcexarchive.h"
#include "quarnfw/rcexgeneditor.h"
#include "quarnfw/rcexmanager.h"
#include "quarnfw/rcexpreview.h"
#include "quarnfw/rcexrenderinfo.h"
#include "quarnfw/rfwidgets.h"

class RC_API RcExArchiveAuthor : public RcWidgetCWndContainer, public RcExArchive, public RcExEditorCustomiser {
public:
    RC_KERNEL_ALLOCATION
    // Style bit of Create: the container has a status bar that shows the
    // render information and the preview's resolution.
    static constexpr uint64_t STYLE_STATUS_BAR = 0x80000;

    RcExArchiveAuthor();
    // Closes every open archive, offering to save modified ones, before
    // the widgets and the handler's directory go.
    ~RcExArchiveAuthor() override;
    // The archive handler and the widgets own windows and entities: an
    // author is not copied.
    RcExArchiveAuthor(const RcExArchiveAuthor &) = delete;
    RcExArchiveAuthor &operator=(const RcExArchiveAuthor &) = delete;

    RcWidgetTreeCtrl *GetTreeCtrl() { return &m_tree; }
    RcExRenderWindow *GetRenderWindow() { return &m_renderWindow; }
    RcExGeneralEditor *GetGeneralEditor() { return &m_generalEditor; }
    RcExRenderInfoHandler *GetRenderInfoHandler() { return &m_renderInfo; }
    // The connector stays the caller's.
    void SetConnector(RcExConnector *connector) { m_connector = connector; }
    RcExConnector *GetConnector() const { return m_connector; }
    // Kinds that may be created new in the author's views: all entities
    // but scenes, sessions, primitives, shaders, decals, environments and
    // remote objects.
    RtEntityMask GetNewEntityMask() const { return m_newEntityMask; }
    // The reference held in the shared slot (null when none was made).
    static RtEntity *GetCurrentMaterialReference();

    // The container (style bit 0x10000 added; with STYLE_STATUS_BAR its
    // status bar laid out in four panes), then every step below, the
    // author's own customisation and UpdateWidgets; the status bar goes to
    // the render-information handler and the saved layout is applied. The
    // author is activated in any case. The creation's failure, or the OR of
    // the steps.
    RtStatus Create(WcWnd *parent, const char *name, uint64_t style) override;
    // The steps of Create; a failed creation is answered at once.
    virtual RtStatus CreateRenderWindow();
    virtual RtStatus CreateTreeWindow();
    virtual RtStatus CreateGeneralEditor();
    // Render window over the whole area, tree at its left (0.4), general
    // editor below it (0.6); the OR of the three.
    virtual RtStatus AddWidgets();

    // A reference to the entity placed in the archive directory (opened
    // for the move only); 0 for a null entity or when no reference can be
    // made, else the move's status.
    RtStatus AddEntityAsReferenceToArchive(RtEntity *entity);

    // Null: the author's own customisation (mouse actions, scene and drop
    // mode of the preview, the tree's new-entity mask). The general
    // editor's directory editor gets the new-entity mask; other widgets
    // are left alone. 0.
    RtStatus CustomiseWidgets(RcWidget *widget) override;
    // Nothing to refresh: 0.
    virtual RtStatus UpdateWidgets(RcWidget *widget);

    // A directory or an archive is ignored, so is everything while the
    // render window shows a preview geometry (0); anything else is applied
    // as it is to the current session (its default action with flags
    // 0x408); the preview is updated unless the connector redraws. The
    // action's status (2 without a current session).
    RtStatus OnSetEntity(RtEntity *entity, void *data) override;
    using RcWidgetCWndContainer::OnSetEntity;
    // A selection of the author's own views goes to the general editor; a
    // material selected while the render window shows a preview geometry
    // is made current through a reference of its own.
    RtStatus OnSelectEntity(RtEntity *entity, void *data) override;
    using RcWidgetCWndContainer::OnSelectEntity;
    // Offers to save the entity's archive (null: the first selected
    // entity's), then deletes with the archive directory open.
    RtStatus OnDeleteEntity(RtEntity *entity) override;
    using RcWidgetCWndContainer::OnDeleteEntity;
    // With STYLE_STATUS_BAR, the preview's resolution in pane 2 of the
    // status bar; then the handler's own update.
    void OnUpdateToolBars() override;

private:
    // Non-zero when the data of a selection or setting is the author's
    // window or the window of a view inside it.
    bool IsOwnViewData(void *data);
    // The open archive of the author whose tree holds the entity (the
    // entity itself when it is an archive), or null.
    RtEntity *ArchiveHolding(RtEntity *entity);

    RcWidgetTreeCtrl m_tree;
    RcExGeneralEditor m_generalEditor;
    RcExRenderInfoHandler m_renderInfo;
    RcExRenderWindow m_renderWindow;
    RcExConnector *m_connector = nullptr;
    RtEntityMask m_newEntityMask;
};

#endif
