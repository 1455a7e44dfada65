/*
 * rcexmvpages.h - the two pages of the host's Rendering Manager that have
 * layouts of their own.
 *
 * RcExMVArchives is the archives page: an archive viewer on the current
 * session's "Pre-defined" entity, with the archive tree beside the list
 * (and, with the preview flag set, the viewer's preview in front of them).
 *
 * RcExMVBasicEditors is the basic editors page: the material editor (its
 * single shader editor), the basic light-studio editor, a preview and a
 * page manager with the background and foreground shader editors, laid out
 * side by side. The editors show the current session's current material,
 * light studio, background and foreground: the material and light-studio
 * editors when the page updates them (UpdateAllEditors, and the host's
 * pick through UpdateMatEditor), the background and foreground editors
 * also on their own, as they follow the session's current-entity
 * variables. RcExBasicEditorPages is that page manager.
 *
 * The pages are members of the Rendering Manager's frame, made once per
 * frame on first display; their sub-widgets are members of the pages.
 * None of them is copied. User-interface thread only.
 */
#ifndef QUARN_DEMOS_MV_RCEXMVPAGES_H
#define QUARN_DEMOS_MV_RCEXMVPAGES_H

#include <cstdint>

#include "quarn/ra.h"
#include "quarnfw/rcexarchviewer.h"
#include "quarnfw/rcexmanager.h"
#include "quarnfw/rcexpagemgr.h"
#include "quarnfw/rcexpreview.h"
#include "quarnfw/rwwidgets.h"

// The archives page.
class RA_API RcExMVArchives : public RcExArchiveViewer {
public:
    RC_KERNEL_ALLOCATION
    RcExMVArchives();
    ~RcExMVArchives() override;

    // The viewer (style | 0x10000); when it was made, the current session's
    // entity named "Pre-defined" (found below the session's kernel entity)
    // is set on the archive tree, which takes no other entity afterwards.
    // The viewer's status; 0 when there is no current session.
    RtStatus Create(WcWnd *parent, const char *name, uint64_t style) override;
    // The page places no archive manager: 0, nothing made.
    RtStatus CreateArchiveManager() override;
    // The tree's window made when it has none; with the preview flag: the
    // preview, the tree at its left (0.4), the list below it (0.6); without:
    // the tree, the list below it (0.6). The statuses ORed.
    RtStatus AddWidgets() override;
    // For all widgets (null) only: the list and the tree configured for the
    // archive (menus, drag types, sorting, directories only in the tree);
    // the statuses ORed. 0 for a single widget.
    RtStatus CustomiseWidgets(RcWidget *widget) override;

    // A new flag is stored and the layout rebuilt (the page activated); the
    // flag held already changes nothing.
    void SetPreviewFlag(int flag);
    int GetPreviewFlag() const { return m_previewFlag; }

private:
    int m_previewFlag = 0;
};

// The page manager of the basic editors page: a "Background" and a
// "Foreground" page, each with a shader editor.
class RA_API RcExBasicEditorPages : public RcExPageManager {
public:
    RC_KERNEL_ALLOCATION
    RcExBasicEditorPages();
    ~RcExBasicEditorPages() override;

    // The sheet, its two pages, the editors bound to the session's current
    // background (0xC08813) and foreground (0xC08812) variables, brought up
    // to date, the first page active. The sheet's failure at once, else the
    // statuses ORed.
    RtStatus Create(WcWnd *parent, const char *name, uint64_t style) override;
    // With a current session, each editor that has its window shows the
    // session's current background (kind 19) or foreground (kind 18). 0.
    RtStatus UpdateEditors();

    RcWidgetShaderEditor *GetBackgroundEditor() { return &m_background; }
    RcWidgetShaderEditor *GetForegroundEditor() { return &m_foreground; }

private:
    RcWidgetShaderEditor m_background;
    RcWidgetShaderEditor m_foreground;
};

// The basic editors page.
class RA_API RcExMVBasicEditors : public RcWidgetCWndContainer {
public:
    RC_KERNEL_ALLOCATION
    RcExMVBasicEditors();
    ~RcExMVBasicEditors() override;
    RcExMVBasicEditors(const RcExMVBasicEditors &) = delete;
    RcExMVBasicEditors &operator=(const RcExMVBasicEditors &) = delete;

    // The container (style | 0x10000; its failure at once), the four
    // sub-widgets, the layout when all four were made, and the editors
    // brought up to date. The statuses ORed.
    RtStatus Create(WcWnd *parent, const char *name, uint64_t style) override;
    // The material editor with its single shader editor, which lists all
    // material shaders at level 2, applies every change at once and shows
    // texture-space arguments.
    virtual RtStatus CreateMatEditor();
    virtual RtStatus CreateLightStudioEditor();
    virtual RtStatus CreatePreview();
    virtual RtStatus CreateBasicEditorPages();

    // With a current session, the editor (when it has its window) shows the
    // session's current material (kind 3) or light studio (kind 6). 0.
    virtual RtStatus UpdateMatEditor();
    virtual RtStatus UpdateLightStudioEditor();
    // The page manager's editors brought up to date. 0.
    virtual RtStatus UpdateBasicEditorPages();
    // The three updates, ORed.
    virtual RtStatus UpdateAllEditors();

    // Offered to the preview (an automatic redraw with the code) first;
    // without a preview window, or when it fails, the framework's default.
    RtStatus OnUpdatePreview(uint32_t code) override;

    // A new mode is stored and the layout rebuilt (the page activated); the
    // mode held already changes nothing. Non-zero: the preview beside the
    // material editor; 0: one column without preview.
    void SetFloatMode(int mode);
    int GetFloatMode() const { return m_floatMode; }
    // The layout of the float mode, the material editor first. The
    // statuses ORed.
    virtual RtStatus AddWidgets();

    // The connector stays the caller's.
    void SetConnector(RcExConnector *connector) { m_connector = connector; }
    RcExConnector *GetConnector() const { return m_connector; }

    RcWidgetMaterialEditor *GetMaterialEditor() { return &m_matEditor; }
    RcWidgetLightStudioEditorBasic *GetLightStudioEditor() { return &m_lightStudioEditor; }
    RcExBasicEditorPages *GetBasicEditorPages() { return &m_pages; }
    RcExWidgetPreview *GetPreview() { return &m_preview; }

private:
    RcWidgetMaterialEditor m_matEditor;
    RcWidgetLightStudioEditorBasic m_lightStudioEditor;
    RcExBasicEditorPages m_pages;
    RcExWidgetPreview m_preview;
    RcExConnector *m_connector = nullptr;
    int m_floatMode = 0;
};

#endif
