// rwfileopts.cpp - the file render options panel (widget kind 58, template
// 610): a file name with a browse button, a fixed list of file types, the
// image size and a button that renders the session view itself into the
// file, its output settings restored afterwards.

#include <cstdio>
#include <cstring>

#include "quarn/ridriver.h"
#include "quarn/riqtvr.h"
#include "quarn/risystem.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rfwindows.h"
#include "quarnfw/rfwinhelp.h"
#include "quarnfw/rwrendertofile.h"
#include "quarnfw/rwdialogedit.h"

namespace {
enum : uint32_t {
    FRO_TYPE = 50000, FRO_FILE = 50001, FRO_WIDTH = 50002, FRO_HEIGHT = 50003, FRO_BROWSE = 50004,
    FRO_FILE_GROUP = 50005, FRO_TYPE_GROUP = 50006, FRO_RENDER = 50007, FRO_SIZE_GROUP = 50008,
    FRO_QTVR = 50009, FRO_HEIGHT_LABEL = 50076, FRO_WIDTH_LABEL = 50077,
};
constexpr RtNat32 FRO_DRIVER = 0xB08017u, FRO_TARGET = 0xB08018u, FRO_METHOD = 0xB08014u, FRO_OUT_WIDTH = 0xB08015u,
                  FRO_OUT_HEIGHT = 0xB08016u, FRO_MOVIE_OUTPUT = 0xB08028u;
constexpr int FRO_LARGEST = 8912;

// The movie rows have a null driver, so a driver name may be read just for entries below 5. The
// extension keeps its dot; Browse skips it where the bare letters are needed.
struct FroType {
    const char *text;
    const char *driver;
    const char *extension;
};
// The position in this table is the key that ties the panel together. It is the combo box index
// and the filter number less one; entries from 5 up are movies, and entry 6 brings up the FRO_QTVR
// button. Moving or adding a row means changing FRO_FILTER and the literal 5, 6 and 7 in the code
// below as well.
constexpr FroType FRO_TYPES[7] = {
    {"Windows Bitmap", "ridrvbmp", ".bmp"}, {"PostScript", "ridrvps", ".ps"},   {"Targa", "ridrvtga", ".tga"},
    {"Tiff", "ridrvtif", ".tif"},           {"Sunmills Image", "ridrvsmi", ".smi"},
    {"QTVR Panoramic Movie", nullptr, ".mov"}, {"QTVR Object Movie", nullptr, ".mov"},
};
// Pairs of label and pattern in the same order as FRO_TYPES, because Browse converts between
// filter number and table index by adding or taking away 1.
constexpr const char *FRO_FILTER =
    "Windows Bitmap (*.bmp)|*.bmp|PostScript (*.ps)|*.ps|Targa (*.tga)|*.tga|Tiff (*.tif)|*.tif|Sunmills Image "
    "(*.smi)|*.smi|QTVR Panoramic Movie (*.mov)|*.mov|QTVR Object Movie (*.mov)|*.mov||";
// Each pair is a control id and the number of the string that OnInitDialog puts on that control.
constexpr uint32_t FRO_TEXTS[][2] = {{FRO_BROWSE, 9361},     {FRO_WIDTH_LABEL, 9362}, {FRO_HEIGHT_LABEL, 9363},
                                     {FRO_RENDER, 9364},     {FRO_SIZE_GROUP, 9365},  {FRO_TYPE_GROUP, 9366},
                                     {FRO_FILE_GROUP, 9367}, {FRO_QTVR, 9368}};
constexpr uint32_t FRO_TIPS[] = {FRO_TYPE, FRO_FILE, FRO_WIDTH, FRO_HEIGHT, FRO_QTVR, FRO_RENDER, FRO_BROWSE};

WcWnd *froCombo(WcWnd *dialog) { return dialog->GetDlgItem((int)FRO_TYPE); }

// The result can always index FRO_TYPES: a missing combo box, no selection (-1) or an index past
// the table all fall back to entry 0, the bitmap.
int froSelected(WcWnd *dialog) {
    WcWnd *combo = froCombo(dialog);
    const int sel = combo ? (int)combo->SendMessage(WN_CB_GETCURSEL) : 0;
    return sel >= 0 && sel < 7 ? sel : 0;
}

// Keeps a size within 1 to FRO_LARGEST: 0 and -5 become 1, 640 stays, 10000 becomes 8912.
int froClampSize(int v) { return v <= 0 ? 1 : v > FRO_LARGEST ? FRO_LARGEST : v; }

// The caller names the type because enum and natural number values travel in the same 32-bit
// field, and the tag alone tells them apart.
RtStatus froSetWord(RtEntity *view, RtNat32 id, RtType type, RtNat32 value) {
    RtData d{};
    d.type = type;
    d.u.n32 = value;
    return RiEntitySetVariable(view, id, &d);
}
RtStatus froSetPointer(RtEntity *view, RtNat32 id, void *value) {
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = value;
    return RiEntitySetVariable(view, id, &d);
}
}   // namespace

WC_BEGIN_MESSAGE_MAP(RcOptionsFileRender, RcDialog)
    WC_ON_MESSAGE(WN_WM_SIZE, OnSizeMessage2)
WC_END_MESSAGE_MAP()

RcOptionsFileRender::RcOptionsFileRender() = default;

RcOptionsFileRender::~RcOptionsFileRender() = default;

// The order matters: the base call comes first, then the edits are subclassed and the combo box is
// filled, and Refresh runs last. Refresh writes the sizes through the subclassed edits and reads
// the combo box selection, so an earlier call would leave the edits without their numbers.
bool RcOptionsFileRender::OnInitDialog() {
    const bool focus = RcDialog::OnInitDialog();
    for (const auto &t : FRO_TEXTS) {
        WcString text;
        // A result of 0 means the string was found. Otherwise the control keeps the text it
        // already has.
        if (RfGetNotifyResourceString((int)t[1], text) == 0)
            if (WcWnd *item = GetDlgItem((int)t[0])) item->SetWindowText(text);
    }
    for (uint32_t id : FRO_TIPS)
        if (const char *tip = RfGetWidgetHelpString(RC_KIND_FILE_RENDER_OPTIONS, (int)id))
            if (WcWnd *item = GetDlgItem((int)id)) m_toolTip.ToolTipAddTool(item, tip);
    if (m_widthEdit.SubclassDlgItem(FRO_WIDTH, this)) m_widthEdit.m_owner = this;
    if (m_heightEdit.SubclassDlgItem(FRO_HEIGHT, this)) m_heightEdit.m_owner = this;
    if (WcWnd *combo = froCombo(this)) {
        combo->SendMessage(WN_CB_RESETCONTENT);
        for (const FroType &t : FRO_TYPES) combo->SendMessage(WN_CB_ADDSTRING, 0, (WnLParam)t.text);
        combo->SendMessage(WN_CB_SETCURSEL, 0);
    }
    Refresh();
    return focus;
}

bool RcOptionsFileRender::OnCommand(WnWParam wParam, WnLParam lParam) {
    // The low word carries the control id and the high word the notification code. Both are
    // tested, so other notifications from these controls still reach the base class.
    const uint32_t id = (uint32_t)(wParam & 0xFFFF), code = (uint32_t)((wParam >> 16) & 0xFFFF);
    if (code == WN_BN_CLICKED && id == FRO_BROWSE) return Browse(), true;
    if (code == WN_BN_CLICKED && id == FRO_RENDER) return RenderToFile(), true;
    if (code == WN_BN_CLICKED && id == FRO_QTVR) return RfCustomiseObjectMovie(this, nullptr), true;
    if (code == WN_CBN_SELCHANGE && id == FRO_TYPE) return Refresh(), true;
    return RcDialog::OnCommand(wParam, lParam);
}

// Neither this nor OnCancel calls the base class, so confirming takes over the typed sizes and
// cancelling does nothing; the panel is not ended by either.
void RcOptionsFileRender::OnOK() { CommitSize(); }
void RcOptionsFileRender::OnCancel() {}
void RcOptionsFileRender::OnNumberEditLeave() { CommitSize(); }

// A size that the view cannot supply leaves the earlier number in place. A null view keeps both
// numbers too, and Refresh then disables the controls.
RtStatus RcOptionsFileRender::RFM_SetSessionView(RtEntity *view, int) {
    m_view = view;
    if (view) {
        RtData d{};
        if (RiEntityGetVariable(view, FRO_OUT_WIDTH, &d) == RI_OK) m_width = (int)d.u.n32;
        if (RiEntityGetVariable(view, FRO_OUT_HEIGHT, &d) == RI_OK) m_height = (int)d.u.n32;
    }
    Refresh();
    return 0;
}

// The view pointer is dropped when its entity goes, so that a later render cannot reach it; the
// controls turn grey until another view is set.
RtStatus RcOptionsFileRender::RFM_DeleteEntity(RtEntity *entity, const char *name) {
    if (entity && entity == m_view) {
        m_view = nullptr;
        Refresh();
    }
    return RcDialog::RFM_DeleteEntity(entity, name);
}

RtStatus RcOptionsFileRender::RFM_ModifyStyle(uint64_t removeMask, uint64_t addMask) {
    // Bit 0x80 switches the automatic layout. Adding wins over removing when both masks hold it,
    // and when neither does, the setting stays as it was.
    if ((removeMask | addMask) & 0x80) m_autoResize = (addMask & 0x80) ? 1 : 0;
    return RcDialog::RFM_ModifyStyle(removeMask, addMask);
}

// Brings the controls in line with the members. Text typed into the size edits is overwritten
// here, which is why CommitSize reads both edits before calling this. Without a window it does
// nothing, so a view may be set before the panel exists.
void RcOptionsFileRender::Refresh() {
    if (!m_hWnd) return;
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%d", m_width);
    if (m_widthEdit.m_hWnd) m_widthEdit.SetWindowText(buffer);
    std::snprintf(buffer, sizeof buffer, "%d", m_height);
    if (m_heightEdit.m_hWnd) m_heightEdit.SetWindowText(buffer);
    if (WcWnd *qtvr = GetDlgItem((int)FRO_QTVR)) qtvr->ShowWindow(froSelected(this) == 6 ? WN_SW_SHOW : WN_SW_HIDE);
    // Visits the direct children one after the other, group boxes and labels included, and enables
    // them just while there is a view.
    for (WnWindow child = WnGetWindow(m_hWnd, WN_GW_CHILD); child; child = WnGetWindow(child, WN_GW_HWNDNEXT))
        WnEnableWindow(child, m_view ? 1 : 0);
    Invalidate(true);
}

void RcOptionsFileRender::CommitSize() {
    WcString text;
    int v = 0;
    if (m_widthEdit.m_hWnd) {
        m_widthEdit.GetWindowText(text);
        // A size edit without a number keeps the size it showed.
        m_width = froClampSize(std::sscanf(text, "%d", &v) == 1 ? v : m_width);
    }
    if (m_heightEdit.m_hWnd) {
        m_heightEdit.GetWindowText(text);
        m_height = froClampSize(std::sscanf(text, "%d", &v) == 1 ? v : m_height);
    }
    Refresh();
}

// Returns 2 when no file was chosen, with the edit and the combo box unchanged. Otherwise the
// chosen path goes to the edit, and the file type picked in the dialog becomes the panel's type.
RtStatus RcOptionsFileRender::Browse() {
    const int entry = froSelected(this);
    char file[1024] = "";
    if (WcWnd *edit = GetDlgItem((int)FRO_FILE)) edit->GetWindowText(file, (int)sizeof file);
    // The filter in the dialog's form: '|' separators become NULs.
    char filter[512];
    std::snprintf(filter, sizeof filter, "%s", FRO_FILTER);
    // The scan ends at the string's own terminator, since a replaced character is stepped over
    // before the next test. The closing "||" thus gives the two NULs in a row that end the list.
    for (char *p = filter; *p; ++p)
        if (*p == '|') *p = '\0';
    WnOpenFileName ofn{};
    ofn.structSize = sizeof ofn;
    ofn.owner = m_hWnd;
    ofn.filter = filter;
    // Filter numbers start at 1: Targa is entry 2 here and filter 3 in the dialog, and comes back
    // as 3 - 1 = 2.
    ofn.filterIndex = (uint32_t)entry + 1;
    ofn.file = file;
    ofn.maxFile = sizeof file;
    ofn.flags = WN_OFN_OVERWRITEPROMPT | WN_OFN_HIDEREADONLY;
    // Skips the dot, as the default extension is given without one: ".tga" becomes "tga".
    ofn.defExt = FRO_TYPES[entry].extension + 1;
    if (!WnGetSaveFileName(&ofn)) return 2;
    if (WcWnd *edit = GetDlgItem((int)FRO_FILE)) edit->SetWindowText(file);
    if (ofn.filterIndex >= 1 && ofn.filterIndex <= 7)
        if (WcWnd *combo = froCombo(this)) combo->SendMessage(WN_CB_SETCURSEL, ofn.filterIndex - 1);
    Refresh();
    return 0;
}

// Borrows the view's own output settings for one render. It returns 2 when there is no view or
// file name, and 0x40000002 when the driver or the file cannot be had; in these cases the view has
// not been changed yet.
RtStatus RcOptionsFileRender::RenderToFile() {
    WcString path;
    if (WcWnd *edit = GetDlgItem((int)FRO_FILE)) edit->GetWindowText(path);
    if (!m_view || !path.GetString() || !*path.GetString()) return 2;
    RcApplication *app = RfApp();
    const int entry = froSelected(this);
    const bool movie = entry >= 5;
    // The driver is found before any file is touched, so that a missing
    // driver leaves an existing file as it was.
    RtDriver *driver = nullptr;
    if (!movie) {
        driver = RiDriverFindFromName(FRO_TYPES[entry].driver);
        if (!driver) {
            if (app) app->Notify(8008, (uintptr_t)FRO_TYPES[entry].driver);
            return 0x40000002u;
        }
    }
    RcRenderOutput output;
    if (RfRenderOutputOpen(&output, path) != 0) {
        if (app) app->Notify(8007, (uintptr_t)path.GetString());
        return 0x40000002u;
    }
    RtData kept[5]{};
    const RtNat32 keptIds[5] = {FRO_DRIVER, FRO_METHOD, FRO_TARGET, FRO_OUT_WIDTH, FRO_OUT_HEIGHT};
    bool read[5];
    // Remembers which settings could be read, because just those are written back; an unread slot
    // would put a zero into the view.
    for (int i = 0; i < 5; ++i) read[i] = RiEntityGetVariable(m_view, keptIds[i], &kept[i]) == RI_OK;
    // The type tags are set by hand, so the write-back does not depend on what the reads left in
    // them. The positions follow keptIds: 0 and 2 are pointers, 1 is the enum, 3 and 4 are the
    // sizes.
    kept[0].type = kept[2].type = RI_TYPE_GENERICPTR;
    kept[1].type = RI_TYPE_ENUM;
    kept[3].type = kept[4].type = RI_TYPE_NAT32;
    if (movie) {
        froSetWord(m_view, FRO_OUT_WIDTH, RI_TYPE_NAT32, (RtNat32)m_width);
        froSetWord(m_view, FRO_OUT_HEIGHT, RI_TYPE_NAT32, (RtNat32)m_height);
        // The view's method is about to be replaced by a movie method, so the one it had is first
        // handed over as the renderer for the movie. This has to use the kept value, read before
        // the change.
        if (read[1]) {
            RtData method{};
            method.type = RI_TYPE_ENUM;
            method.u.n32 = kept[1].u.n32;
            RiControlSet(RI_CONTROL_QTVR_RENDERER, &method);
        }
        froSetWord(m_view, FRO_METHOD, RI_TYPE_ENUM, entry == 5 ? 0x500001u : 0x500002u);
        froSetPointer(m_view, FRO_MOVIE_OUTPUT, output.file);
    } else {
        froSetPointer(m_view, FRO_DRIVER, driver);
        froSetPointer(m_view, FRO_TARGET, output.file);
        froSetWord(m_view, FRO_OUT_WIDTH, RI_TYPE_NAT32, (RtNat32)m_width);
        froSetWord(m_view, FRO_OUT_HEIGHT, RI_TYPE_NAT32, (RtNat32)m_height);
    }
    // The render has to be over before the loop below puts the settings back, hence the call that
    // waits. A failure is noted and not returned at once, so that the restoring still takes place.
    const bool rendered = RfRenderViewAndWait(m_view) == 0;
    for (int i = 0; i < 5; ++i)
        if (read[i]) RiEntitySetVariable(m_view, keptIds[i], &kept[i]);
    return RfRenderOutputFinish(&output, m_view, movie ? 1 : 0, rendered ? 1 : 0);
}

// Spreads the controls over the parent's width; their tops and heights stay as they are in
// place(). With W = 320, d = 10 and m0 = 4, the file edit runs from 10 to 206 and the browse
// button from 214 to 310, leaving a gap of 2 * m0 between them and d at the right.
RtStatus RcOptionsFileRender::Layout() {
    WcWnd *parent = GetParent();
    WcWnd *fileGroup = GetDlgItem((int)FRO_FILE_GROUP);
    RcApplication *app = RfApp();
    if (!parent || !fileGroup || !app) return 0x40000000u;
    const int m0 = app->GetMetrics(0), m1 = app->GetMetrics(1);
    WnRect pr{};
    parent->GetClientRect(&pr);
    const int W = (pr.right - pr.left) - 2 * m0, H = (pr.bottom - pr.top) - 2 * m1;
    if (W <= 0 || H <= 0) return 0;
    // The rectangle comes from the parent's client area and not from the panel's own size, so a
    // size message caused by this move asks for the same rectangle again and the layout settles.
    MoveWindow(m0, m1, W, H, true);
    auto place = [this](uint32_t id, int x, int width) {
        WcWnd *item = GetDlgItem((int)id);
        WnRect r{};
        if (!item || !RfChildRectInParent(m_hWnd, item->m_hWnd, &r)) return;
        // A narrow parent can make the computed width zero or negative; it is raised to 1.
        item->MoveWindow(x, r.top, width < 1 ? 1 : width, r.bottom - r.top, true);
    };
    auto left = [this](uint32_t id) {
        WcWnd *item = GetDlgItem((int)id);
        WnRect r{};
        if (!item || !RfChildRectInParent(m_hWnd, item->m_hWnd, &r)) return 0;
        return (int)r.left;
    };
    auto width = [this](uint32_t id) {
        WcWnd *item = GetDlgItem((int)id);
        WnRect r{};
        if (item) item->GetWindowRect(&r);
        return (int)(r.right - r.left);
    };
    for (uint32_t id : {FRO_FILE_GROUP, FRO_TYPE_GROUP, FRO_SIZE_GROUP}) place(id, 0, W);
    const int d = left(FRO_FILE);
    place(FRO_FILE, d, 2 * (W - 2 * d) / 3 - m0);
    place(FRO_BROWSE, d + 2 * (W - 2 * d) / 3 + m0, (W - 2 * d) / 3 - m0);
    // Labels take a quarter and edits three quarters of S. With S = 300, f = 10 and m0 = 4, a
    // label runs from 10 to 81 and its edit from 89 to 310.
    const int f = left(FRO_TYPE), S = W - 2 * f;
    place(FRO_TYPE, f, S);
    place(FRO_WIDTH_LABEL, f, S / 4 - m0);
    place(FRO_HEIGHT_LABEL, f, S / 4 - m0);
    place(FRO_WIDTH, f + S / 4 + m0, 3 * S / 4 - m0);
    place(FRO_HEIGHT, f + S / 4 + m0, 3 * S / 4 - m0);
    for (uint32_t id : {FRO_QTVR, FRO_RENDER}) place(id, (W - width(id)) / 2, width(id));
    RfFitChildrenToTextHeight(this, GetDlgItem((int)FRO_WIDTH_LABEL), (void *)SendMessage(WN_WM_GETFONT));
    return 0;
}

// The base class handles the message first and its result is returned; the layout follows just
// when style bit 0x80 has switched it on.
WnResult RcOptionsFileRender::OnSizeMessage2(WnWParam wParam, WnLParam lParam) {
    WnResult r = RcDialog::OnSizeMessage(wParam, lParam);
    if (m_autoResize) Layout();
    return r;
}

// Without a widget no panel is allocated, and a null editor is passed on.
RtStatus RfCreateFileRenderOptions(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t, uint32_t) {
    return RfCreateDialogEditor(widget, widget ? new RcOptionsFileRender : nullptr, RC_TEMPLATE_FILE_RENDER_OPTIONS,
                                parent, name);
}
