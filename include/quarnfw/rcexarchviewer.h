/*
 * rcexarchviewer.h - the archive viewer: one container widget (kind 12)
 * through which a user browses archives, with a tree of the archives on
 * the left, a preview on the right and a list below the preview.
 *
 * Setting an entity from the viewer's own views applies it to the current
 * session through the connector's render view (or the viewer's own
 * preview); selections that come from other windows are treated as
 * settings. Hosts derive their archives window from it and may supply
 * their own preview (NewPreview) or place the archive-manager widget the
 * viewer keeps for them.
 *
 * User-interface thread only.
 */
#ifndef QUARN_RCEXARCHVIEWER_H
#define QUARN_RCEXARCHVIEWER_H

#include <cstdint>

#include "quarn/risesman.h"
#include "quarnfw/rcexmanager.h"
#include "quarnfw/rcexpreview.h"
#include "quarnfw/rfwidgets.h"
#include "quarnfw/rwwidgets.h"

class RC_API RcExArchiveViewer : public RcWidgetCWndContainer {
public:
    RC_KERNEL_ALLOCATION
    RcExArchiveViewer();
    // Deletes the preview it made (its window goes with it).
    ~RcExArchiveViewer() override;
    // The widgets own windows: a viewer is not copied.
    RcExArchiveViewer(const RcExArchiveViewer &) = delete;
    RcExArchiveViewer &operator=(const RcExArchiveViewer &) = delete;

    RcWidgetListCtrl *GetListCtrl() { return &m_list; }
    RcWidgetTreeCtrl *GetTreeCtrl() { return &m_tree; }
    RcWidgetArchiveManager *GetArchiveManager() { return &m_archiveManager; }
    RcExWidgetPreview *GetPreview() const { return m_preview; }
    // The connector stays the caller's.
    void SetConnector(RcExConnector *connector) { m_connector = connector; }
    RcExConnector *GetConnector() const { return m_connector; }

    // The container (style bit 0x10000 added); when it was made, the
    // preview, the list, the layout, CustomiseWidgets and UpdateWidgets,
    // whose statuses are ORed into the answer; the viewer is activated in
    // any case.
    RtStatus Create(WcWnd *parent, const char *name, uint64_t style) override;
    // A new preview, null when none can be made; a subclass may supply
    // its own (allocated with new: the viewer deletes it).
    virtual RcExWidgetPreview *NewPreview();
    virtual RtStatus CreateTreeWindow();
    virtual RtStatus CreateListWindow();
    // Makes a new preview (replacing one made before) and its window;
    // 0x40000002 when none can be made, else 0 whatever the window's
    // creation answers.
    virtual RtStatus CreatePreview();
    // Kept for subclasses: the viewer never creates or places it itself.
    virtual RtStatus CreateArchiveManager();
    // The tree (created when it has no window), the preview over the whole
    // area, the tree at its left (0.4), the list below it (0.6); the OR.
    virtual RtStatus AddWidgets();
    // Hooks of subclasses: 0 here.
    virtual RtStatus CustomiseWidgets(RcWidget *widget);
    virtual RtStatus UpdateWidgets(RcWidget *widget);

    // A selection of the viewer's own views selects the entity in the
    // viewer (0); one from elsewhere is also handled as a setting.
    RtStatus OnSelectEntity(RtEntity *entity, void *data) override;
    using RcWidgetCWndContainer::OnSelectEntity;
    // A setting of the viewer's own views (not a directory or an archive)
    // is applied to the current session through the connector's render
    // view, else the preview's, and the connector asked to redraw; the
    // action's status. Anything else goes to the handler's own setting.
    RtStatus OnSetEntity(RtEntity *entity, void *data) override;
    using RcWidgetCWndContainer::OnSetEntity;

private:
    // Non-zero when the data of a selection or setting is the viewer's
    // window or the window of a view inside it.
    bool IsOwnViewData(void *data);

    RcWidgetListCtrl m_list;
    RcWidgetTreeCtrl m_tree;
    RcWidgetArchiveManager m_archiveManager;
    RcExWidgetPreview *m_preview = nullptr;
    RcExConnector *m_connector = nullptr;
};

#endif
