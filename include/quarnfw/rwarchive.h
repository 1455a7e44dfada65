/*
 * rwarchive.h - the archive tools of the widget library: the archive
 * manager (kind 78), the library browser (kind 64) and the pre-defined
 * archive manager dialog (template 632).
 *
 * The archive manager shows the archives of the current session below a
 * root (the session's archive folder of one entity kind, or its archive
 * repository) as a tree or a list, and makes, opens, closes and saves
 * archive files (".sma") from its tool bar 631. Every change it makes to
 * the entity tree is bracketed by the root's write permissions 0x92
 * (added before, removed after).
 *
 * The library browser is an entity explorer on the session's archive
 * repository with two check boxes under it (tree pane shown, list view
 * type); its commands 1309 to 1312 (tool bar 615, menu type 12) open,
 * close, make and save archives, which it names by their full path and
 * attaches under the session itself.
 *
 * The pre-defined archive manager lists the session's pre-defined archive
 * directory and adds archive files to it or removes them.
 */
#ifndef QUARN_RWARCHIVE_H
#define QUARN_RWARCHIVE_H

#include <cstdint>

#include "quarn/risesman.h"
#include "quarnfw/rfbasewnd.h"
#include "quarnfw/rfwidgets.h"
#include "quarnwincls.h"

/* Create functions (widget, parent window, name, 64-bit style, control
 * id): 0; 0x40000002 for a null widget or a window that cannot be made,
 * 0x40000006 when the object cannot be allocated. */
RC_API RtStatus RfCreateArchiveManager(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t style,
                                       uint32_t controlId);
RC_API RtStatus RfCreateLibrary(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t style,
                                uint32_t controlId);

/* The archive manager's window. */
class RC_API RcArchiveManager : public RcCWndContainer {
public:
    RcArchiveManager();
    ~RcArchiveManager() override;

    RtStatus RFM_ModifyControl(uint32_t id, void *value, int passOn) override;
    RtStatus RFM_ButtonPress(RcBar *bar, uint32_t command) override;
    RtStatus RFM_SetEntity(RtEntity *entity, int flag) override;
    RtStatus RFM_UpdateSetEntity(RtEntityRef *list, RtMessageValue value) override;
    RtStatus RFM_UpdateSelectEntity(RtEntityRef *list, RtMessageValue value) override;
    RtStatus RFM_DeleteEntity(RtEntity *entity, const char *name) override;
    RtStatus RFM_UpdateDeleteEntity(RtEntityRef *list) override;
    RtStatus RFM_UpdateMessage(uint32_t a, intptr_t b) override;
    RtStatus RFM_ExchangeEntity(RtEntity *entity, RtEntity *other, uint32_t code) override;
    RtStatus RFM_SetFont(WcFont *font) override;

    WnResult OnArchiveCreate(WnWParam wParam, WnLParam lParam);
    WC_DECLARE_MESSAGE_MAP()

    unsigned GetArchiveType() const { return m_archiveType; }
    unsigned GetLevel() const { return m_level; }
    unsigned GetConfiguration() const { return m_configuration; }
    int IsTreeMode() const { return m_treeMode; }
    RtEntity *GetRoot() const { return m_root; }
    RtEntity *GetSelected() const { return m_selected; }
    RtEntity *GetShown() const { return m_shown; }
    RcWidgetTreeCtrl &Tree() { return m_tree; }
    RcWidgetListCtrl &List() { return m_list; }

    // Finds the root of the archive type and the current session.
    void FindRoot();
    // Shows the root in the tree or the list, as the mode says.
    void BuildView();
    // Makes tool bar 631 anew with the buttons of the configuration.
    void BuildToolBar();
    // Enables the buttons for the session, the root and the selection.
    void UpdateButtons();

private:
    RtStatus NewArchive();
    RtStatus OpenArchive();
    RtStatus CloseArchive();
    RtStatus SaveArchive();
    RtStatus CopyIntoSelection();
    RtStatus PredefinedArchives();
    RtStatus UpOneLevel();
    // The selection itself when it is an archive, else the archive that
    // holds it; null when there is none.
    RtEntity *SelectedArchive() const;
    // The root's write permissions added (on) or removed around a change.
    void RootPermissions(bool on) const;

    RcWidgetTreeCtrl m_tree;
    RcWidgetListCtrl m_list;
    unsigned m_archiveType = 0;
    unsigned m_level = 0;
    RtEntityMask m_filter = RI_ENTITY_MASK_ENTITIES;
    RtEntityMask m_typeMask = RI_ENTITY_MASK_ALL;
    unsigned m_configuration = 0xE0;
    int m_treeMode = 1;
    RtEntity *m_root = nullptr;
    RtEntity *m_selected = nullptr;
    RtEntity *m_shown = nullptr;
    int m_selecting = 0;
};

/* The library browser's window. */
class RC_API RcLibrary : public RcCWndContainer {
public:
    RcLibrary();
    ~RcLibrary() override;

    RtStatus RFM_ButtonPress(RcBar *bar, uint32_t command) override;
    RtStatus RFM_MenuPress(uint32_t command) override;
    RtStatus RFM_ModifyControl(uint32_t id, void *value, int passOn) override;
    RtStatus RFM_GetValue(uint32_t id, RtData *value) override;
    RtStatus RFM_UpdateSelectEntity(RtEntityRef *list, RtMessageValue value) override;
    RtStatus RFM_DeleteEntity(RtEntity *entity, const char *name) override;
    RtStatus RFM_UpdateSetEntity(RtEntityRef *list, RtMessageValue value) override;
    RtStatus RFM_SetFont(WcFont *font) override;
    bool OnCommand(WnWParam wParam, WnLParam lParam) override;

    WnResult OnLibraryCreate(WnWParam wParam, WnLParam lParam);
    WC_DECLARE_MESSAGE_MAP()

    int IsCreated() const { return m_created; }
    int IsTreeShown() const { return m_treeShown; }
    int IsListView() const { return m_listView; }
    RtEntity *GetSelected() const { return m_selected; }
    RtEntity *GetShown() const { return m_shown; }
    RtEntityMask GetLibraryMask() const { return m_libraryMask; }
    RcWidgetEntityExplorer *Explorer() const { return m_explorer; }

private:
    // Runs command 1309 to 1312; 0 for the others too.
    RtStatus Command(uint32_t command);
    RtStatus OpenArchive();
    RtStatus CloseArchive();
    RtStatus NewArchive();
    RtStatus SaveArchive();
    // The file the user names in the open (open set) or save dialog; empty
    // when cancelled.
    bool AskFile(bool open, char *path, unsigned size);
    void ToggleTree();
    void ToggleListView();

    RcWidgetEntityExplorer *m_explorer = nullptr;
    RcWidgetTreeCtrl *m_tree = nullptr;
    RcWidgetListCtrl *m_list = nullptr;
    RtEntity *m_selected = nullptr;
    RtEntity *m_shown = nullptr;
    int m_created = 0;
    RcWidgetAnyWindow *m_firstBox = nullptr;
    RcWidgetAnyWindow *m_secondBox = nullptr;
    WcButton *m_treeBox = nullptr;
    WcButton *m_viewBox = nullptr;
    int m_treeShown = 0;
    int m_listView = 0;
    RtEntityMask m_libraryMask = RI_ENTITY_MASK_ENTITIES;
};

/* The pre-defined archive manager (template 632), run modally. */
class RC_API RcPDAManager : public WcDialog {
public:
    explicit RcPDAManager(WcWnd *parent);
    ~RcPDAManager() override;

    bool OnInitDialog() override;
    void OnOK() override;

    // Enables Remove while the session has a pre-defined archive directory.
    void UpdateButtons();
    // Asks for an archive file and adds it to the pre-defined archives.
    void OnAdd();
    // Removes the archive selected in the list from them.
    void OnRemove();
    void OnClose();
    WC_DECLARE_MESSAGE_MAP()

    RcWidgetListCtrl *List() const { return m_list; }
    RcWidgetCWndContainer *Container() const { return m_container; }

private:
    RcWidgetListCtrl *m_list = nullptr;
    RcWidgetCWndContainer *m_container = nullptr;
};

#endif
