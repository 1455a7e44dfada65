// rwcomposite.cpp - the composite and paged editors: create functions that
// build property sheets and containers out of other widgets (made through
// the framework by their kinds), and the paged wrappers' page operations.

#include "quarnfw/rwcomposite.h"

#include "quarn/risesman.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rfpropsheet.h"
#include "quarnfw/rfregister.h"
#include "quarnfw/rfvalues.h"
#include "quarnfw/rfwidgets.h"
#include "quarnfw/rfwindows.h"
#include "quarnwin.h"
#include "wcwnd.h"

namespace {

// The three statuses serve different answers: CMP_REFUSED for a widget of the wrong class or
// without a window, CMP_NO_MEMORY for a null allocation, and CMP_OTHER_CLASS for a shader class
// that classSlots has no page for.
constexpr RtStatus CMP_REFUSED = 0x40000002, CMP_NO_MEMORY = 0x40000006, CMP_OTHER_CLASS = 2;
constexpr uint16_t CMP_KIND_SHEET = 8, CMP_KIND_CONTAINER = 12;
// Style given to the pages and to the children inside them. The sheets and containers themselves
// take the style their create function was called with.
constexpr uint64_t CMP_CHILD_STYLE = 0x261;
constexpr uint64_t CMP_PASS_UP = uint64_t{1} << 25;
constexpr uint32_t CMP_SUNKEN_EDGE = 0x400, CMP_SCROLLS = 0x80;
constexpr int CMP_TOOLBAR = 511, CMP_MENU = 3;
constexpr uint32_t CMP_EDITOR_NAME = 8111, CMP_SHEET_NAME = 8115;
constexpr RtShaderClass CMP_COLOUR = 0x50001, CMP_REFLECTANCE = 0x50002, CMP_TRANSPARENCY = 0x50003,
                        CMP_DISPLACEMENT = 0x50004, CMP_TEXSP = 0x50005, CMP_FOREGROUND = 0x50006,
                        CMP_BACKGROUND = 0x50007, CMP_LIGHT = 0x50008;
constexpr uint32_t CMP_ARG_MODE = 0x330001;
constexpr uintptr_t CMP_ARG_MODE_SHADERS = 2;
constexpr RtNat32 CMP_SESSION_CHECK = 0xC00C06u, CMP_CURRENT_STUDIO = 0xC08806u, CMP_CURRENT_SCENE = 0xC08808u;
constexpr unsigned CMP_ARCHIVE_LIGHT_STUDIOS = 6;

// The catalogue text of the message ("" when it has none).
WcString cmpText(uint32_t id) {
    // Callers keep the returned string in a named local while they pass it on as const char *, so
    // the characters outlive the create call that reads them.
    WcString text;
    // The text is emptied again on failure, so a missing message leads to an untitled page or
    // window and does not stop the creation.
    if (RI_STATUS_FAILED(RfGetNotifyResourceString((int)id, text))) text = "";
    return text;
}

// A create step failed: its status has the failure bit or the widget got
// no window (a kind without create function answers 0x40000100 and makes
// none). The status to answer for it.
bool cmpFailed(const RcBaseWindow *w, RtStatus status) { return RI_STATUS_FAILED(status) || !w->GetWindow(); }
// Status 0 without a window becomes CMP_REFUSED, so a missing window is not reported as success. A
// nonzero status passes unchanged even when it lacks the failure bit, which is why callers test
// the pointer or the window as well as the status.
RtStatus cmpFailure(RtStatus status) { return status ? status : CMP_REFUSED; }

// Tool bar 511 and menu 3 recorded on the widget.
void cmpToolBarAndMenu(RcWidget *w) {
    w->SetToolBarResource(CMP_TOOLBAR);
    w->SetMenuResource(CMP_MENU);
}

// The widget's property sheet (kind 8, named by message 8115).
RtStatus cmpMakeSheet(RcWidget *w, WcWnd *parent, uint64_t style, uint32_t controlId) {
    const WcString name = cmpText(CMP_SHEET_NAME);
    const RtStatus status = RfCreateWidgetBasic(CMP_KIND_SHEET, w, parent, (const char *)name, style, controlId);
    return cmpFailed(w, status) ? cmpFailure(status) : status;
}

// The child created in the window with the name and style and made
// auto-delete. A child that got no window is deleted again (child null).
template <class W> RtStatus cmpChild(WcWnd *in, W *&child, const char *name, uint64_t style = CMP_CHILD_STYLE) {
    // Callers pass the result of new straight in, so a null child is answered here before its
    // first use.
    if (!child) return CMP_NO_MEMORY;
    const RtStatus status = child->Create(in, name, style);
    if (cmpFailed(child, status)) {
        // The child is still the caller's at this point, so it is deleted by hand. Nulling it
        // through the reference tells the caller that there is nothing left to configure or add.
        delete child;
        child = nullptr;
        return cmpFailure(status);
    }
    // Auto-delete comes last, so the delete above only meets a child that is not yet auto-delete.
    // If this call fails, the child stays non-null and the failure shows only in the status.
    return child->EnableAutoDelete(1);
}

// A property page titled by the message, created under the sheet's window
// with the child style, added to the sheet and made auto-delete (page null
// when it could not be made or added).
RtStatus cmpPage(RcWidget *sheet, uint32_t title, RcWidgetPropertyPage *&page) {
    // There are three outcomes: page null with a failure, page set with a failure (the sheet
    // already holds it), and page set with success. Callers therefore test both the pointer and
    // the status.
    page = new RcWidgetPropertyPage;
    if (!page) return CMP_NO_MEMORY;
    const WcString text = cmpText(title);
    // The page needs the sheet's window as parent, so the sheet must have been created before its
    // first page.
    RtStatus status = page->Create(sheet->GetWindow(), (const char *)text, CMP_CHILD_STYLE);
    if (cmpFailed(page, status)) {
        delete page;
        page = nullptr;
        return cmpFailure(status);
    }
    status = sheet->AddWidget(page);
    if (RI_STATUS_FAILED(status)) {
        // A page the sheet does not hold is the caller's to drop; one it
        // holds goes with the sheet.
        auto *sheetWidget = dynamic_cast<RcWidgetPropertySheet *>(sheet);
        // The index is the proof of ownership: below 0 means the sheet does not list the page. If
        // the widget is not a property sheet there is no list to ask, and the page counts as not
        // held.
        if (!sheetWidget || sheetWidget->GetPageIndex(page) < 0) {
            delete page;
            page = nullptr;
        } else {
            page->EnableAutoDelete(1);
        }
        // The answer is the status of the failed add; the result of EnableAutoDelete on a page
        // that stays is not mixed in.
        return status;
    }
    return page->EnableAutoDelete(1);
}

// A shader editor made in the page's window with an empty name, made
// auto-delete and added to the page (editor null when it could not be made).
RtStatus cmpPageEditor(RcWidgetPropertyPage *page, RcWidgetShaderEditor *&editor) {
    editor = new RcWidgetShaderEditor;
    RtStatus status = cmpChild(page->GetWindow(), editor, "");
    // A null editor means cmpChild has already deleted it, so it must not reach AddWidget.
    if (!editor) return status;
    // Statuses are joined with | here and in the functions below: a failure bit from either step
    // survives, but the other bits may be a mixture. 0x40000002 | 0x40000006 gives 0x40000006, so
    // test the result for failure and do not compare it with one code.
    return status | page->AddWidget(editor);
}

// Control 0x330001 (argument mode 2) set on the sheet and passed on to
// every editor inside.
RtStatus cmpArgModeToAll(RcWidget *sheet) {
    // The number 2 itself travels in the pointer argument; it is not an address. The create
    // functions call this after their editors are in place, and AddEditorNewPage repeats it for
    // the editor it adds.
    return sheet->ModifyControl(CMP_ARG_MODE, (void *)CMP_ARG_MODE_SHADERS, 1);
}

// Steps 1 to 3 of the material and lighting editors: tool bar and menu,
// the container named by message 8111, style bit 25.
RtStatus cmpMakeContainer(RcWidgetContainer *w, WcWnd *parent, uint64_t style, uint32_t controlId) {
    cmpToolBarAndMenu(w);
    const WcString name = cmpText(CMP_EDITOR_NAME);
    const RtStatus status = RfCreateWidgetBasic(CMP_KIND_CONTAINER, w, parent, (const char *)name, style, controlId);
    if (RI_STATUS_FAILED(status)) return status;
    // No window without a failure bit: 0 turns into CMP_REFUSED, but another nonzero status goes
    // back as it is. cmpCreateShaderContainer therefore checks the window again before it makes
    // the cell.
    if (!w->GetWindow()) return cmpFailure(status);
    // The first argument names the bits to take away, the second those to add: nothing is removed
    // and bit 25, 0x2000000, is set.
    return w->ModifyStyle(0, CMP_PASS_UP);
}

// The child member made in the container as its only cell, without sunken
// edge, and the container activated.
RtStatus cmpOnlyCell(RcWidgetContainer *container, RcWidget *child) {
    // The child is a member of the editor and not a heap object, so it is created directly.
    // cmpChild would delete it on failure and make it auto-delete on success, and both are wrong
    // for a member.
    const RtStatus made = child->Create(container->GetWindow(), "", CMP_CHILD_STYLE);
    if (cmpFailed(child, made)) return cmpFailure(made);
    RtStatus status = container->AddWidget(child, nullptr, 0, 0, 0.0);
    // This changes the child's placement in the container, so it has to follow the AddWidget that
    // puts the child there.
    status |= container->ModifyWidgetPlacementStyle(child, CMP_SUNKEN_EDGE, 0);
    status |= container->SetActive(1, 1);
    return status;
}

// The session variable holding an entity; the read's status.
RtStatus cmpSessionEntity(RtNat32 variable, RtEntity **entity) {
    RtData value{};
    // Status and entity are separate answers: a read that succeeds can still yield a null pointer,
    // and a caller that needs the entity must test for both.
    const RtStatus status = RiEntityGetVariable(nullptr, variable, &value);
    *entity = RI_STATUS_FAILED(status) ? nullptr : (RtEntity *)value.u.ptr;
    return status;
}

// A scenery page editor (kind 83 or 84) in a scrolling container on the page.
template <class Editor> RtStatus cmpScrollingPage(RcWidget *sheet, uint32_t title) {
    RcWidgetPropertyPage *page = nullptr;
    RtStatus status = cmpPage(sheet, title, page);
    if (!page || RI_STATUS_FAILED(status)) return status;
    // The nesting is page, container, editor. Each level is created in the window of the one
    // before it, and cmpChild takes over the cleanup of each new object.
    auto *container = new RcWidgetCWndContainer;
    status = cmpChild(page->GetWindow(), container, "");
    if (!container) return status;
    // All three calls run whatever the others answer; a failure in one of them ends the page
    // before an editor is made for it.
    status |= container->EnableAutoResize(1) | container->ModifyStyle(0, CMP_PASS_UP) | page->AddWidget(container);
    if (RI_STATUS_FAILED(status)) return status;
    auto *editor = new Editor;
    status = cmpChild(container->GetWindow(), editor, "");
    if (!editor) return status;
    // The scroll height is the height of the editor's window as created, measured before the
    // container takes the editor in. It is a difference because the rectangle need not start at 0:
    // top 120 and bottom 520 give 400. The width is passed as 0, so only the height is stated.
    WnRect r{};
    if (editor->GetWindow()) editor->GetWindow()->GetWindowRect(&r);
    editor->SetScrollWindowSize(RcRect(0, 0, 0, r.bottom - r.top));
    editor->SetScrollWindowStep(10);
    status |= container->AddWidget(editor, nullptr, CMP_SCROLLS, 0, 0.0);
    status |= container->ModifyWidgetPlacementStyle(editor, CMP_SUNKEN_EDGE, 0);
    return status;
}

// A child of the kind made in the page's window, named, auto-delete and
// added to the page; placed at the rectangle when one is given.
template <class W>
RtStatus cmpPageChild(RcWidgetPropertyPage *page, W *&child, const char *name, const int *rect = nullptr) {
    child = new W;
    RtStatus status = cmpChild(page->GetWindow(), child, name);
    if (!child) return status;
    status |= page->AddWidget(child);
    // The four numbers are x, y, width and height, not two corners. The status of the move is not
    // part of the answer.
    if (rect) child->MoveWindow(rect[0], rect[1], rect[2], rect[3], 0);
    return status;
}

// The create step of the material and lighting editors: the container's
// window, then the one cell it shows (the shader editor or its pages),
// made by the editor's createWidgets (private: the editor's create function
// hands it over).
template <class Editor>
RtStatus cmpCreateShaderContainer(RcBaseWindow *widget, WcWnd *parent, uint64_t style, uint32_t controlId,
                                  RtStatus (Editor::*createWidgets)()) {
    // The guard is a named local, so it lives until the function returns and spans the text
    // lookups and create calls made below.
    RcResourceGuard guard;
    // The framework hands over a base pointer; a widget of another class is refused before any
    // window is made or setting changed.
    auto *editor = dynamic_cast<Editor *>(widget);
    if (!editor) return CMP_REFUSED;
    const RtStatus status = cmpMakeContainer(editor, parent, style, controlId);
    // The window is tested besides the status because cmpMakeContainer can return a nonzero status
    // without a failure bit when there is no window, and the cell needs that window as its parent.
    if (RI_STATUS_FAILED(status) || !editor->GetWindow()) return status;
    return (editor->*createWidgets)();
}

}   // namespace

// ------------------------------------------------------- the paged wrappers

bool RcWidgetMaterialEditorPages::classSlots(RtShaderClass shaderClass, RcWidgetShaderEditor **&editor,
                                             RcWidgetPropertyPage **&page, unsigned &title) {
    // The caller gets the addresses of the members, not their values, so it can both fill and
    // clear them. CMP_REFLECTANCE, for example, yields m_reflectanceEditor, m_reflectancePage and
    // title 8504. For a class outside the five the outputs stay untouched, and the result must be
    // checked before they are used.
    switch (shaderClass) {
    case CMP_COLOUR:
        editor = &m_colourEditor, page = &m_colourPage, title = 8502;
        return true;
    case CMP_REFLECTANCE:
        editor = &m_reflectanceEditor, page = &m_reflectancePage, title = 8504;
        return true;
    case CMP_TRANSPARENCY:
        editor = &m_transparencyEditor, page = &m_transparencyPage, title = 8505;
        return true;
    case CMP_DISPLACEMENT:
        editor = &m_displacementEditor, page = &m_displacementPage, title = 8506;
        return true;
    case CMP_TEXSP:
        editor = &m_textureSpaceEditor, page = &m_textureSpacePage, title = 8500;
        return true;
    default:
        return false;
    }
}

// Adds the page and editor of one shader class to a sheet that already has its window, records
// both in the members that classSlots picks, and brings the new page to the front. The answer is
// the status of adding the editor to the page; the results of the later settings are dropped.
RtStatus RcWidgetMaterialEditorPages::AddEditorNewPage(RtShaderClass shaderClass, unsigned level) {
    RcResourceGuard guard;
    RcWidgetShaderEditor **editorSlot = nullptr;
    RcWidgetPropertyPage **pageSlot = nullptr;
    unsigned title = 0;
    if (!classSlots(shaderClass, editorSlot, pageSlot, title)) return CMP_OTHER_CLASS;
    RcWidgetPropertyPage *page = nullptr;
    RtStatus status = cmpPage(this, title, page);
    // A page the sheet holds comes back even with a failing status. It is recorded before the
    // status is examined, so that RemovePage can still find it and take it out.
    if (!page) return status;
    *pageSlot = page;
    if (RI_STATUS_FAILED(status)) return status;
    auto *editor = new RcWidgetShaderEditor;
    status = cmpChild(page->GetWindow(), editor, "");
    if (!editor) return status;
    // Kept apart from status because this is the value returned at the end, after the settings
    // below.
    const RtStatus added = page->AddWidget(editor);
    *editorSlot = editor;
    editor->SetShaderEditorType(shaderClass);
    editor->SetShaderArgLevel(level);
    page->SetActive(1, 1);
    editor->SetActive(1, 1);
    // Posted and not sent, so the size message is handled from the message loop after this
    // function has returned, when page and editor are complete. A sheet without a window handle
    // gets none.
    if (m_window && m_window->m_hWnd) WnPostMessage(m_window->m_hWnd, WN_WM_SIZE, WN_SIZE_RESTORED, 0);
    // Goes to the whole sheet, so editors that were there before receive the same mode once more
    // along with the new one.
    cmpArgModeToAll(this);
    return added;
}

RtStatus RcWidgetMaterialEditorPages::RemovePage(RtShaderClass shaderClass) {
    RcResourceGuard guard;
    RcWidgetShaderEditor **editorSlot = nullptr;
    RcWidgetPropertyPage **pageSlot = nullptr;
    unsigned title = 0;
    if (!classSlots(shaderClass, editorSlot, pageSlot, title)) return CMP_OTHER_CLASS;
    // A page that is not there counts as removed, so calling this twice for one class is harmless
    // and answers 0 both times.
    if (!*pageSlot) return 0;
    // The index is looked up at each removal and not stored, since positions shift as pages come
    // and go. It must be read before the slot is cleared.
    const int index = GetPageIndex(*pageSlot);
    // The page's window goes with it; the page and its editor are
    // auto-delete, so their pointers are dropped first.
    *pageSlot = nullptr;
    *editorSlot = nullptr;
    // The qualified name picks the sheet's removal by index and not this function, which has the
    // same name but takes a shader class.
    if (index >= 0) RcWidgetPropertySheet::RemovePage(index);
    return 0;
}

RtStatus RcWidgetMaterialEditorPages::SetShaderArgLevel(unsigned level) {
    RtStatus status = 0;
    // Classes without an editor are skipped, and a failure in one editor does not keep the level
    // from the rest. With no editors at all the answer is 0.
    for (RcWidgetShaderEditor *editor :
         {m_colourEditor, m_reflectanceEditor, m_transparencyEditor, m_displacementEditor, m_textureSpaceEditor})
        if (editor) status |= editor->SetShaderArgLevel(level);
    return status;
}

RtStatus RcWidgetLightingEditorPages::SetShaderArgLevel(unsigned level) {
    // Before the light editor has been made there is nothing to set; the answer is then 0 and the
    // level is not remembered.
    return m_lightEditor ? m_lightEditor->SetShaderArgLevel(level) : 0;
}

// ---------------------------------------------- material and lighting editors

RtStatus RcWidgetMaterialEditor::CreateWidgets() {
    // Both candidates are members that live as long as the editor; m_paged decides which one gets
    // a window. The cast gives the two branches of the conditional a common pointer type.
    return cmpOnlyCell(this, m_paged ? static_cast<RcWidget *>(&m_pages) : &m_shaderEditor);
}

// Switches between the single shader editor and the paged one. The flag is stored first because
// CreateWidgets reads it; then the present cell is removed and the other one created.
RtStatus RcWidgetMaterialEditor::EnableMaterialPageEditor(int flag) {
    RcResourceGuard guard;
    // Brought to 0 or 1 so that the comparison holds for any nonzero flag: 5 becomes 1 and equals
    // an m_paged of 1, which leaves the cell alone.
    const int paged = flag ? 1 : 0;
    if (paged == m_paged) return 0;
    m_paged = paged;
    // With neither child window in existence the editor has not been built yet. Storing the flag
    // is enough, since the create function calls CreateWidgets later.
    if (!m_pages.GetWindow() && !m_shaderEditor.GetWindow()) return 0;
    // The old cell has to go first because CreateWidgets adds its child as the only one. The new
    // cell is attempted even when the removal failed, and the status joins both.
    const RtStatus status = RemoveAllWidgets(1, 0);
    return status | CreateWidgets();
}

RtStatus RcWidgetLightingEditor::CreateWidgets() {
    return cmpOnlyCell(this, m_paged ? static_cast<RcWidget *>(&m_pages) : &m_shaderEditor);
}

// Works like EnableMaterialPageEditor: the flag is stored at any time, and the cell is exchanged
// only when one of the two children has a window.
RtStatus RcWidgetLightingEditor::EnableLightingPageEditor(int flag) {
    RcResourceGuard guard;
    const int paged = flag ? 1 : 0;
    if (paged == m_paged) return 0;
    m_paged = paged;
    if (!m_pages.GetWindow() && !m_shaderEditor.GetWindow()) return 0;
    const RtStatus status = RemoveAllWidgets(1, 0);
    return status | CreateWidgets();
}

// The name handed in is ignored; the window is named by message 8111 in cmpMakeContainer.
RtStatus RfCreateMaterialEditor(RcBaseWindow *widget, WcWnd *parent, const char *, uint64_t style,
                                uint32_t controlId) {
    return cmpCreateShaderContainer(widget, parent, style, controlId, &RcWidgetMaterialEditor::CreateWidgets);
}

RtStatus RfCreateLightingEditor(RcBaseWindow *widget, WcWnd *parent, const char *, uint64_t style,
                                uint32_t controlId) {
    return cmpCreateShaderContainer(widget, parent, style, controlId, &RcWidgetLightingEditor::CreateWidgets);
}

// ------------------------------------------------------------- paged editors

RtStatus RfCreateMaterialEditorPages(RcBaseWindow *widget, WcWnd *parent, const char *, uint64_t style,
                                     uint32_t controlId) {
    RcResourceGuard guard;
    auto *sheet = dynamic_cast<RcWidgetMaterialEditorPages *>(widget);
    if (!sheet) return CMP_REFUSED;
    cmpToolBarAndMenu(sheet);
    RtStatus status = cmpMakeSheet(sheet, parent, style, controlId);
    if (RI_STATUS_FAILED(status)) return status;
    // The pages are added in the order of this list, so reordering it reorders the adds.
    for (RtShaderClass shaderClass : {CMP_COLOUR, CMP_REFLECTANCE, CMP_TRANSPARENCY, CMP_DISPLACEMENT, CMP_TEXSP}) {
        RcWidgetShaderEditor **editorSlot = nullptr;
        RcWidgetPropertyPage **pageSlot = nullptr;
        unsigned title = 0;
        // The result needs no test because each class in the list has a case in classSlots. A
        // class added to the list without a case would leave pageSlot null for the write below.
        sheet->classSlots(shaderClass, editorSlot, pageSlot, title);
        RcWidgetPropertyPage *page = nullptr;
        status = cmpPage(sheet, title, page);
        if (page) *pageSlot = page;
        if (!page || RI_STATUS_FAILED(status)) return status;
        RcWidgetShaderEditor *editor = nullptr;
        status = cmpPageEditor(page, editor);
        if (!editor) return status;
        status |= editor->SetShaderEditorType(shaderClass) | editor->EnableAddEntityOnDrop(1);
        // Only the texture space editor gets this setting; the other four classes do not use it.
        if (shaderClass == CMP_TEXSP) status |= editor->ShowTextureSpaceSubset(1);
        *editorSlot = editor;
        // The slots are filled by now. An early return undoes nothing here: pages made so far stay
        // with the sheet and in their slots.
        if (RI_STATUS_FAILED(status)) return status;
    }
    return cmpArgModeToAll(sheet);
}

RtStatus RfCreateLightingEditorPages(RcBaseWindow *widget, WcWnd *parent, const char *, uint64_t style,
                                     uint32_t controlId) {
    RcResourceGuard guard;
    auto *sheet = dynamic_cast<RcWidgetLightingEditorPages *>(widget);
    if (!sheet) return CMP_REFUSED;
    cmpToolBarAndMenu(sheet);
    RtStatus status = cmpMakeSheet(sheet, parent, style, controlId);
    if (RI_STATUS_FAILED(status)) return status;
    RcWidgetPropertyPage *page = nullptr;
    status = cmpPage(sheet, 8730, page);
    if (!page || RI_STATUS_FAILED(status)) return status;
    RcWidgetShaderEditor *editor = nullptr;
    status = cmpPageEditor(page, editor);
    if (!editor) return status;
    // The sheet has a single editor, so argument mode 2 is set on it directly and not passed down
    // from the sheet.
    status |= editor->EnableAlwaysApplyChanges(1) | editor->SetShaderArgMode(2);
    status |= editor->SetShaderEditorType(CMP_LIGHT);
    // Recorded even if a setting failed, because the editor exists on its page and
    // SetShaderArgLevel works through this pointer.
    sheet->m_lightEditor = editor;
    return status;
}

RtStatus RfCreateSceneryEntityEditor(RcBaseWindow *widget, WcWnd *parent, const char *, uint64_t style,
                                     uint32_t controlId) {
    RcResourceGuard guard;
    // A cast to the general widget class is enough, as nothing is recorded in members of the
    // sheet. The light and texture space editors need their own class for that.
    auto *sheet = dynamic_cast<RcWidget *>(widget);
    if (!sheet) return CMP_REFUSED;
    RtStatus status = cmpMakeSheet(sheet, parent, style, controlId);
    if (RI_STATUS_FAILED(status)) return status;
    // The first two pages wrap their editor in a scrolling container; the options page further
    // down holds its widget directly.
    status = cmpScrollingPage<RcWidgetSceneryEditorAttributes>(sheet, 8654);
    if (RI_STATUS_FAILED(status)) return status;
    status = cmpScrollingPage<RcWidgetSceneryEditorConfiguration>(sheet, 8661);
    if (RI_STATUS_FAILED(status)) return status;
    RcWidgetPropertyPage *page = nullptr;
    status = cmpPage(sheet, 8672, page);
    if (!page || RI_STATUS_FAILED(status)) return status;
    RcWidgetSceneryEditorOptions *options = nullptr;
    return cmpPageChild(page, options, "");
}

RtStatus RfCreateLightEditor(RcBaseWindow *widget, WcWnd *parent, const char *, uint64_t style,
                             uint32_t controlId) {
    RcResourceGuard guard;
    auto *sheet = dynamic_cast<RcWidgetLightEditor *>(widget);
    if (!sheet) return CMP_REFUSED;
    RtEntity *unused = nullptr, *studio = nullptr;
    // The check asks whether there is a session to answer: a current
    // session that does not keep the variable still is one.
    RtStatus status = cmpSessionEntity(CMP_SESSION_CHECK, &unused);
    // Only a failed read together with no current session ends the creation; the entity that was
    // read is not used.
    if (RI_STATUS_FAILED(status) && !RiSessionGet()) return status;
    // Read before the sheet is made, so a failing read returns without leaving a half-built
    // window. The studio is used at the very end, for the options page.
    status = cmpSessionEntity(CMP_CURRENT_STUDIO, &studio);
    if (RI_STATUS_FAILED(status)) return status;
    status = cmpMakeSheet(sheet, parent, style, controlId);
    if (RI_STATUS_FAILED(status)) return status;

    // The archive of light studios.
    RcWidgetPropertyPage *page = nullptr;
    status = cmpPage(sheet, 8516, page);
    if (!page || RI_STATUS_FAILED(status)) return status;
    static const int archiveRect[4] = {3, 3, 270, 200};
    page->MoveWindow(archiveRect[0], archiveRect[1], archiveRect[2], archiveRect[3], 0);
    RcWidgetArchiveManager *archive = nullptr;
    // A named string and not a temporary inside a longer expression, so the pointer taken from it
    // stays valid through the call below.
    const WcString archiveName = cmpText(8638);
    status = cmpPageChild(page, archive, (const char *)archiveName, archiveRect);
    if (!archive) return status;
    status |= archive->SetArchiveType(CMP_ARCHIVE_LIGHT_STUDIOS) | archive->SetLevel(1) | archive->EnableAutoResize(1);
    if (RI_STATUS_FAILED(status)) return status;

    // The light shader editor; the page stays empty without it.
    status = cmpPage(sheet, 8517, page);
    if (!page || RI_STATUS_FAILED(status)) return status;
    RcWidgetShaderEditor *editor = nullptr;
    status = cmpPageEditor(page, editor);
    // Unlike on the other pages a missing editor does not end the creation: its status is
    // overwritten by the next cmpPage, and m_lightEditor is not assigned.
    if (editor) {
        editor->SetShaderEditorType(CMP_LIGHT);
        // Applied to this editor alone, not to the sheet, so the widgets on the other pages are
        // not reached.
        cmpArgModeToAll(editor);
        editor->EnableApplyCancel(1);
        sheet->m_lightEditor = editor;
    }

    // Plan and side placement views.
    status = cmpPage(sheet, 8518, page);
    if (!page || RI_STATUS_FAILED(status)) return status;
    // As x, y, width, height the plan covers 3 to 132 across and the side view starts at 135,
    // which leaves a gap of 3 between two equal squares.
    static const int planRect[4] = {3, 3, 129, 129}, sideRect[4] = {135, 3, 129, 129};
    RcWidgetLightInteractivePlan *plan = nullptr;
    status = cmpPageChild(page, plan, "", planRect);
    if (!plan || RI_STATUS_FAILED(status)) return status;
    RcWidgetLightInteractiveSide *side = nullptr;
    status = cmpPageChild(page, side, "", sideRect);
    if (!side || RI_STATUS_FAILED(status)) return status;

    // The studio-light options, kept on the current light studio.
    status = cmpPage(sheet, 8519, page);
    if (!page || RI_STATUS_FAILED(status)) return status;
    static const int optionsRect[4] = {3, 3, 264, 170};
    RcWidgetStudioLightsOptions *options = nullptr;
    status = cmpPageChild(page, options, "", optionsRect);
    if (!options || RI_STATUS_FAILED(status)) return status;
    return options->SetEntity(studio, 1) | options->AllowSetEntity(0);
}

RtStatus RfCreateSceneEditor(RcBaseWindow *widget, WcWnd *parent, const char *, uint64_t style,
                             uint32_t controlId) {
    RcResourceGuard guard;
    auto *sheet = dynamic_cast<RcWidget *>(widget);
    if (!sheet) return CMP_REFUSED;
    RtStatus status = cmpMakeSheet(sheet, parent, style, controlId);
    if (RI_STATUS_FAILED(status)) return status;

    RcWidgetPropertyPage *page = nullptr;
    status = cmpPage(sheet, 8121, page);
    if (!page || RI_STATUS_FAILED(status)) return status;
    static const int sceneryRect[4] = {3, 3, 270, 200};
    RcWidgetSceneryEditor *scenery = nullptr;
    const WcString sceneryName = cmpText(8121);
    status = cmpPageChild(page, scenery, (const char *)sceneryName, sceneryRect);
    if (!scenery) return status;
    status |= scenery->EnableAutoResize(1);
    if (RI_STATUS_FAILED(status)) return status;

    // Kept outside the loop because the scene is given to both editors only after the last page
    // has been made.
    RcWidgetShaderEditor *shaders[2] = {nullptr, nullptr};
    const uint32_t titles[2] = {8520, 8521};
    const RtShaderClass classes[2] = {CMP_FOREGROUND, CMP_BACKGROUND};
    // The arrays run in step: index 0 pairs title 8520 with the foreground class, index 1 title
    // 8521 with the background class.
    for (int i = 0; i < 2; ++i) {
        status = cmpPage(sheet, titles[i], page);
        if (!page || RI_STATUS_FAILED(status)) return status;
        status = cmpPageEditor(page, shaders[i]);
        if (!shaders[i]) return status;
        status |= shaders[i]->SetShaderArgMode(2) | shaders[i]->SetShaderEditorType(classes[i]) |
                  shaders[i]->EnableApplyCancel(1) | shaders[i]->EnableAddEntityOnDrop(1);
        if (RI_STATUS_FAILED(status)) return status;
    }

    status = cmpPage(sheet, 8522, page);
    if (!page || RI_STATUS_FAILED(status)) return status;
    RcWidgetSceneryOptions *options = nullptr;
    status = cmpPageChild(page, options, "Scenery Options");
    if (!options || RI_STATUS_FAILED(status)) return status;

    RtEntity *scene = nullptr;
    // A failed read and a read that gives no scene get the same answer, since the editors below
    // need a scene to work on.
    if (RI_STATUS_FAILED(cmpSessionEntity(CMP_CURRENT_SCENE, &scene)) || !scene) return CMP_REFUSED;
    // The casts bring the three pointers to one type, which a braced list in a range-for requires.
    // The scenery widget of the first page is not among them.
    for (RcWidget *editor : {static_cast<RcWidget *>(shaders[0]), static_cast<RcWidget *>(shaders[1]),
                             static_cast<RcWidget *>(options)}) {
        editor->SetActive(1, 0);
        // The entity is set before AllowSetEntity(0), so this call is made while setting one is
        // still allowed.
        editor->SetEntity(scene, 1);
        editor->AllowSetEntity(0);
    }
    return 0;
}

RtStatus RfCreateTextureSpaceEdit(RcBaseWindow *widget, WcWnd *parent, const char *, uint64_t style,
                                  uint32_t controlId) {
    RcResourceGuard guard;
    auto *sheet = dynamic_cast<RcWidgetTextureSpaceEdit *>(widget);
    if (!sheet) return CMP_REFUSED;
    cmpToolBarAndMenu(sheet);
    RtStatus status = cmpMakeSheet(sheet, parent, style, controlId);
    if (RI_STATUS_FAILED(status)) return status;

    RcWidgetPropertyPage *page = nullptr;
    status = cmpPage(sheet, 8500, page);
    if (!page || RI_STATUS_FAILED(status)) return status;
    RcWidgetShaderEditor *editor = nullptr;
    status = cmpPageEditor(page, editor);
    if (!editor) return status;
    // Both editors of this sheet are of the texture space class and differ by their settings: this
    // one has the subset switched off and keeps its shader combo.
    status |= editor->SetShaderEditorType(CMP_TEXSP) | editor->EnableAddEntityOnDrop(1) |
              editor->ShowTextureSpaceSubset(0) | editor->SetLevel(RT_SHADER_EDITOR_LEVEL3) |
              editor->EnableAlwaysApplyChanges(1);
    sheet->m_textureSpaceEditor = editor;
    if (RI_STATUS_FAILED(status)) return status;

    status = cmpPage(sheet, 8685, page);
    if (!page || RI_STATUS_FAILED(status)) return status;
    RcWidgetShaderEditor *layout = nullptr;
    status = cmpPageEditor(page, layout);
    if (!layout) return status;
    // The layout editor turns the subset and the 2D editor on and hides the shader combo.
    status |= layout->SetShaderEditorType(CMP_TEXSP) | layout->EnableAddEntityOnDrop(1) |
              layout->ShowTextureSpaceSubset(1) | layout->ShowShaderCombo(0) | layout->SetTextureSpace2DEditor(1) |
              layout->SetLevel(RT_SHADER_EDITOR_LEVEL3) | layout->EnableAlwaysApplyChanges(1);
    sheet->m_layoutEditor = layout;
    if (RI_STATUS_FAILED(status)) return status;
    // Run after both editors have been added, so that the one call on the sheet reaches the two of
    // them.
    return cmpArgModeToAll(sheet);
}
