/*
 * rcexmanager.h - the entity managers of the application layer.
 *
 * RcExManagerBase is the container widget from which every entity manager
 * window is built: it manages the entities of one kind, shows the session's
 * repository of that kind in a repository view (a list, a tree, a tree list
 * or an explorer) and, as its layout mode (RcExManagerBaseMode, declared
 * with the application options) asks, an archive browser, a name field, a
 * render preview and a general editor. Selecting an entity makes it the
 * session's current entity of the kind; applying one performs the
 * session's default action on it and redraws the connected view or the
 * manager's own preview.
 *
 * RcExFloatManager is the manager that either floats (preview beside the
 * repository) or is docked (no preview, one column).
 *
 * RcExConnector links managers to the render view on which their changes
 * show, and refuses while the manager's own preview renders an update.
 *
 * User-interface thread only.
 */
#ifndef QUARN_RCEXMANAGER_H
#define QUARN_RCEXMANAGER_H

#include <cstdint>

#include "quarnfw/rcexgeneditor.h"
#include "quarnfw/rcexoptions.h"
#include "quarnfw/rcexpreview.h"
#include "quarnfw/rcexview.h"
#include "quarnfw/rfwidgets.h"
#include "quarnfw/rwwidgets.h"

class RcExManagerBase;

// The link between managers and the render view they redraw. The view and
// the manager are not owned.
class RC_API RcExConnector : public virtual RcExBase {
public:
    RC_KERNEL_ALLOCATION
    explicit RcExConnector(RcExRenderView *view = nullptr, RcExManagerBase *manager = nullptr);
    RcExConnector(const RcExConnector &) = default;
    RcExConnector &operator=(const RcExConnector &) = default;
    ~RcExConnector() override;

    void SetRenderView(RcExRenderView *view) { m_renderView = view; }
    virtual RcExRenderView *GetRenderView();
    void SetManagerBase(RcExManagerBase *manager) { m_manager = manager; }
    virtual RcExManagerBase *GetManagerBase();

    // The view's operation of the same name, or 2 without calling it when
    // there is no view, no manager in charge (the own one, else the one
    // passed), or that manager shows a preview that is rendering an update.
    virtual RtStatus Repaint(RcExManagerBase *manager);
    virtual RtStatus RedrawStandard(RcExManagerBase *manager);
    virtual RtStatus RedrawRefresh(RcExManagerBase *manager);
    // As above, except that with no manager in charge at all it redraws.
    virtual RtStatus RedrawAuto(unsigned value, RcExManagerBase *manager);
    virtual RtStatus RedrawActive(RcExManagerBase *manager);

private:
    // The view when the gate lets the operation go ahead, else null.
    RcExRenderView *gate(RcExManagerBase *manager, int withoutManager);

    RcExRenderView *m_renderView = nullptr;
    RcExManagerBase *m_manager = nullptr;
};

class RC_API RcExManagerBase : public RcWidgetCWndContainer, public RcExEditorCustomiser {
public:
    RC_KERNEL_ALLOCATION
    // The kind of repository view; values outside 1 to 4 give a list.
    enum RcExManagerBaseReposMode : int32_t {
        REPOS_LIST = 0,
        REPOS_TREE = 1,
        REPOS_TREE_LIST_1 = 2,
        REPOS_TREE_LIST_2 = 3,
        REPOS_EXPLORER = 4
    };
    // Layout widget ids, the values of the layout mode's columns.
    static constexpr unsigned WIDGET_PREVIEW = 1, WIDGET_REPOSITORY = 2, WIDGET_ARCHIVE = 4, WIDGET_EDITOR = 8,
                              WIDGET_NAME = 0x10;

    explicit RcExManagerBase(RcExManagerBaseReposMode reposMode = REPOS_LIST, unsigned entityType = 0);
    // The embedded widgets own windows: a manager is not copied.
    RcExManagerBase(const RcExManagerBase &) = delete;
    RcExManagerBase &operator=(const RcExManagerBase &) = delete;
    ~RcExManagerBase() override;

    RcWidgetTreeCtrl *GetTreeCtrl() { return &m_tree; }
    RcWidgetTreeList *GetTreeList() { return &m_treeList; }
    RcWidgetListCtrl *GetListCtrl() { return &m_list; }
    RcWidgetEntityExplorer *GetEntityExplorer() { return &m_explorer; }
    RcExWidgetPreview *GetPreview() { return &m_preview; }
    RcWidgetName *GetName() { return &m_name; }
    RcWidgetArchiveManager *GetArchive() { return &m_archive; }
    // The general editor; null before one was made and once the framework
    // dropped it with its window.
    RcExGeneralEditor *GetGeneralEditor() const;
    RcExManagerBaseMode *GetManagerMode() { return &m_layoutMode; }
    RcExManagerBaseReposMode GetReposMode() const { return m_reposMode; }
    unsigned GetEntityType() const { return m_entityType; }
    RtEntity *GetManagerSelectedEntity() const { return m_selected; }
    int IsSelectedEntityChanged() const { return m_selectedChanged; }

    // A non-null mode is copied in and fixes the layout for the next
    // Create; null lets Create take the application's default again.
    void SetManagerMode(RcExManagerBaseMode *mode);
    void SetConnector(RcExConnector *connector) { m_connector = connector; }
    RcExConnector *GetConnector() const { return m_connector; }

    // The container (style | 0x50000), then the child widgets the layout
    // mode shows, customised and laid out; answers the OR of the steps, or
    // the container's failure at once.
    RtStatus Create(WcWnd *parent, const char *name, uint64_t style) override;
    void Reset() override;

    RtStatus OnSelectEntity(RtEntity *entity, void *source) override;
    RtStatus OnSetEntity(RtEntity *entity, void *source) override;
    RtStatus OnEntityChanged(RtEntity *entity, uint32_t code) override;
    RtStatus OnEntityDeleted(RtEntity *entity, const char *name) override;
    RtStatus OnUpdatePreview(uint32_t value) override;
    using RcWidgetCWndContainer::OnSelectEntity;
    using RcWidgetCWndContainer::OnSetEntity;

    // The per-kind managers' hook, called with null once per Create (after
    // the child widgets were made, before they are laid out) and by the
    // general editor with the editor widget it puts in place: 0 here.
    RtStatus CustomiseWidgets(RcWidget *widget) override;

protected:
    virtual RcExGeneralEditor *NewGeneralEditor();
    virtual RtStatus CreateRenderWidget();
    virtual RtStatus CreateName();
    virtual RtStatus CreateArchive();
    virtual RtStatus CreateRepos();
    virtual RtStatus CreateGeneralEditor(unsigned entityType);
    virtual RtStatus AddWidgets();
    // Binds the preview's drop zone to the preview's place in the layout;
    // refused while the preview has none (0x40000002 or the container's
    // answer).
    RtStatus BindPreviewDropZone();

private:
    RcWidget *WidgetFromManagerBaseWidget(unsigned id);
    // The session's repository of the kind, and the read status.
    RtEntity *repository(RtStatus *status) const;
    RcWidget *editorWidget() const;

    int m_modeSet = 0;
    RtEntity *m_selected = nullptr;
    int m_selectedChanged = 0;
    RcExManagerBaseReposMode m_reposMode;
    unsigned m_entityType;
    // Made with the auto-delete option: once it has its window the
    // framework deletes it with that window; before, it is the manager's.
    RcExGeneralEditor *m_generalEditor = nullptr;
    int m_editorCreated = 0;
    RcWidgetTreeCtrl m_tree;
    RcWidgetTreeList m_treeList;
    RcWidgetListCtrl m_list;
    RcWidgetEntityExplorer m_explorer;
    RcExWidgetPreview m_preview;
    RcWidgetName m_name;
    RcWidgetArchiveManager m_archive;
    RcExConnector *m_connector = nullptr;
    RcExManagerBaseMode m_layoutMode{0};
};

// A manager that floats (float mode non-zero: preview beside the
// repository, two columns) or is docked (0: no preview, one column).
class RC_API RcExFloatManager : public RcExManagerBase {
public:
    RC_KERNEL_ALLOCATION
    explicit RcExFloatManager(RcExManagerBaseReposMode reposMode = REPOS_LIST, unsigned entityType = 0);
    ~RcExFloatManager() override;

    // Rewrites the layout mode for the floating or docked layout and lays
    // the widgets out again; the same value again does nothing.
    void SetFloatMode(int floating);
    int GetFloatMode() const { return m_floatMode; }

private:
    int m_floatMode = 1;
};

#endif
