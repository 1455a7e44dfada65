// rwrtofile.cpp - the render-to-file panel (widget kind 75, template 623):
// output type, quality, resolution and file name, shared by every panel of
// the process, and a render of a copy of the session view into the file,
// so that the view itself keeps its driver, size, target and method.

#include <cstdio>
#include <cstring>
#include <string>

#include "quarn/ridriver.h"
#include "quarn/riqtvr.h"
#include "quarn/risystem.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rfwindows.h"
#include "quarnfw/rfwinhelp.h"
#include "quarnfw/rwprint.h"
#include "quarnfw/rwrendertofile.h"
#include "quarnfw/rwdialogedit.h"

namespace {
// The values must stay consecutive: Refresh enables and disables the run from RTF_FORMAT_LABEL to
// RTF_RENDER in a loop, and RTF_QTVR lies outside it on purpose of its separate handling.
enum : uint32_t {
    RTF_FORMAT_LABEL = 50000, RTF_TYPE = 50001, RTF_RESOLUTION = 50002, RTF_CUSTOM = 50003, RTF_QUALITY_LABEL = 50004,
    RTF_QUALITY = 50005, RTF_GROUP = 50006, RTF_FILE = 50007, RTF_FILE_BUTTON = 50008, RTF_RENDER = 50009,
    RTF_QTVR = 50010,
};
constexpr RtNat32 RTF_FLAGS = 0xB0800Bu, RTF_METHOD = 0xB08014u, RTF_WIDTH = 0xB08015u, RTF_HEIGHT = 0xB08016u,
                  RTF_DRIVER = 0xB08017u, RTF_TARGET = 0xB08018u, RTF_MOVIE_OUTPUT = 0xB08028u,
                  RTF_CURRENT_VIEW = 0xC0880Bu;

// One output type. The row index is what the settings store as outputType and what the code
// compares with fixed numbers, so rows must not be reordered. The position in the combo box is a
// different number, as unavailable rows are left out.
struct RtfRow {
    const char *driver;
    // Message id of the description in the save dialog; 0 adds no description.
    uint32_t fileType;
    uint32_t listText;
    // Held with its dot, which Browse skips for the default extension. Null, as for the printer
    // row, means that file names are left unchanged.
    const char *extension;
    // Null while the type cannot be used, otherwise the driver found by name or RTF_MOVIE_MARK.
    void *available;
};
// The process-wide output-type table (its availability is refilled).
RtfRow rtfRows[RC_RTF_ROW_COUNT + 1] = {
    {"ridrvtga", 403, 9443, ".tga", nullptr}, {"ridrvtif", 404, 9442, ".tif", nullptr},
    {"ridrvjpg", 402, 9444, ".jpg", nullptr}, {"ridrvbmp", 401, 9445, ".bmp", nullptr},
    {"ridrvepx", 412, 9462, ".epx", nullptr}, {"ridrvps", 406, 9446, ".ps", nullptr},
    {"ridrvsmi", 405, 9463, ".smi", nullptr}, {"ridrvhdr", 416, 9464, ".hdr", nullptr},
    {"ridrvexr", 417, 9465, ".exr", nullptr}, {"", 409, 9461, ".mov", nullptr},
    {"", 410, 9460, ".mov", nullptr},         {"ridrvwpp", 0, 9459, nullptr, nullptr},
    {nullptr, 0, 0, nullptr, nullptr},
};
// Only marks a movie row as available. It is no real address, so it must not be followed or set as
// a driver; RenderFile compares against it for that reason.
void *const RTF_MOVIE_MARK = (void *)(uintptr_t)1;
// Indexed by the quality setting 0 to 2. The quality list has a fourth entry, 3, which has no code
// and leaves the method of the copied view in force.
constexpr uint32_t RTF_QUALITY_CODES[3] = {0x170001u, 0x170002u, 0x170003u};

// Gives an empty string when the resource cannot be read, so callers can use c_str() without a
// test.
std::string rtfText(uint32_t id) {
    WcString text;
    if (RfGetNotifyResourceString((int)id, text) != 0 || !text.GetString()) return std::string();
    return text.GetString();
}

void rtfSetText(WcWnd *dialog, uint32_t id, uint32_t message) {
    if (WcWnd *item = dialog->GetDlgItem((int)id)) item->SetWindowText(rtfText(message).c_str());
}

void rtfEnable(WcWnd *dialog, uint32_t id, bool on) {
    if (WcWnd *item = dialog->GetDlgItem((int)id)) item->EnableWindow(on);
}

// The type must match the variable, as the value travels in a union and only the type tells which
// member is meant.
RtStatus rtfSetWord(RtEntity *view, RtNat32 id, RtType type, RtNat32 value) {
    RtData d{};
    d.type = type;
    d.u.n32 = value;
    return RiEntitySetVariable(view, id, &d);
}

RtStatus rtfSetPointer(RtEntity *view, RtNat32 id, void *value) {
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = value;
    return RiEntitySetVariable(view, id, &d);
}

void rtfRefusal() { RfRenderToFileRefusal(); }

// The output size of a resolution choice; false when it has none (the
// printer page, until a print context gives one).
bool rtfSize(int choice, int *width, int *height) {
    const RcRenderToFileSettings &s = RfRenderToFileSettings();
    switch (choice) {
    case 0: *width = s.customWidth, *height = s.customHeight; return true;
    case 1: *width = 768, *height = 576; return true;
    case 2: *width = 648, *height = 486; return true;
    // Choice 3, the last entry of the resolution list, ends here; its size comes from the print
    // context and can be refused.
    default: return RfRenderToFilePrinterPageSize(width, height) == 0;
    }
}
}   // namespace

RcRenderToFileSettings &RfRenderToFileSettings() {
    // Created on the first call and kept to the end of the process, so references to it stay
    // valid. Other open panels are not told of a change; they pick it up at their next Refresh.
    static RcRenderToFileSettings settings;
    return settings;
}

// Rebuilds the availability of every row and returns how many are usable. Since list positions are
// counted from this column, a list filled before the call may no longer match the table
// afterwards.
int RfRenderToFileAvailability(int movies, int ownFormat) {
    int count = 0;
    for (int row = 0; row < RC_RTF_ROW_COUNT; ++row) {
        RtfRow &r = rtfRows[row];
        r.available = nullptr;
        if (*r.driver) {
            // The ridrvsmi row is looked up only when ownFormat is set; strcmp gives 0 for exactly
            // that name. Rows with an empty driver name depend on movies alone.
            if (std::strcmp(r.driver, "ridrvsmi") != 0 || ownFormat) r.available = RiDriverFindFromName(r.driver);
        } else if (movies) {
            r.available = RTF_MOVIE_MARK;
        }
        if (r.available) ++count;
    }
    // Row 4, ridrvepx, also needs module 132. It has already been counted in the loop, so the
    // count is taken back with it.
    if (rtfRows[4].available && RiModuleIsInitialised(132, 0) != RI_OK) {
        rtfRows[4].available = nullptr;
        --count;
    }
    return count;
}

void *RfRenderToFileRowAvailability(int row) {
    return row >= 0 && row < RC_RTF_ROW_COUNT ? rtfRows[row].available : nullptr;
}

// Counts the available rows before this one. With rows 0, 2 and 5 available, row 5 is at position
// 2, and row 1 gives RC_RTF_NONE.
int RfRenderToFileListPosition(int row) {
    if (row < 0 || row >= RC_RTF_ROW_COUNT || !rtfRows[row].available) return RC_RTF_NONE;
    int position = 0;
    for (int i = 0; i < row; ++i)
        if (rtfRows[i].available) ++position;
    return position;
}

// The inverse of RfRenderToFileListPosition. The position is counted down only on available rows:
// with rows 0 and 2 available, position 1 drops to 0 at row 0, passes row 1 untouched and matches
// at row 2.
int RfRenderToFileRowAt(int position) {
    if (position < 0) return RC_RTF_NONE;
    for (int row = 0; row < RC_RTF_ROW_COUNT; ++row)
        if (rtfRows[row].available && position-- == 0) return row;
    return RC_RTF_NONE;
}

const char *RfRenderToFileExtension(int row) {
    return row >= 0 && row < RC_RTF_ROW_COUNT ? rtfRows[row].extension : nullptr;
}

// Changes the end of the path only, and only on an exact, case-sensitive match: "a.tga/b.tga" from
// .tga to .tif becomes "a.tga/b.tif", while "b.TGA" stays as it is. A null extension on either
// side returns the path unchanged.
std::string RfReplaceTrailingExtension(const std::string &path, const char *oldExt, const char *newExt) {
    if (!oldExt || !newExt) return path;
    const size_t n = std::strlen(oldExt);
    // The length is tested first, because path.size() - n would wrap round for a path shorter than
    // the extension.
    if (path.size() < n || path.compare(path.size() - n, n, oldExt) != 0) return path;
    return path.substr(0, path.size() - n) + newExt;
}

// ------------------------------------------------------------------ panel

WC_BEGIN_MESSAGE_MAP(RcRenderToFile, RcDialog)
    WC_ON_MESSAGE(WN_WM_SIZE, OnSizeMessage2)
WC_END_MESSAGE_MAP()

RcRenderToFile::RcRenderToFile() = default;
RcRenderToFile::~RcRenderToFile() = default;

bool RcRenderToFile::OnInitDialog() {
    const bool focus = RcDialog::OnInitDialog();
    m_autoResize = 1;
    const uint32_t texts[][2] = {{RTF_FORMAT_LABEL, 9441}, {RTF_CUSTOM, 9458},      {RTF_QUALITY_LABEL, 9452},
                                 {RTF_GROUP, 9447},        {RTF_FILE_BUTTON, 9456}, {RTF_RENDER, 9457},
                                 {RTF_QTVR, 9368}};
    for (const auto &t : texts) rtfSetText(this, t[0], t[1]);
    if (WcWnd *res = GetDlgItem((int)RTF_RESOLUTION)) {
        res->SendMessage(WN_CB_RESETCONTENT);
        // The order of the entries is the meaning of the resolution setting, 0 to 3, as read by
        // rtfSize. The temporary string lives until SendMessage returns, which is long enough for
        // the list to copy it.
        for (uint32_t id : {9448u, 9449u, 9450u, 9451u})
            res->SendMessage(WN_CB_ADDSTRING, 0, (WnLParam)rtfText(id).c_str());
    }
    if (WcWnd *quality = GetDlgItem((int)RTF_QUALITY)) {
        quality->SendMessage(WN_CB_RESETCONTENT);
        for (uint32_t id : {9453u, 9454u, 9455u, 9493u})
            quality->SendMessage(WN_CB_ADDSTRING, 0, (WnLParam)rtfText(id).c_str());
    }
    for (uint32_t id : {RTF_TYPE, RTF_RESOLUTION, RTF_CUSTOM, RTF_FILE, RTF_FILE_BUTTON, RTF_RENDER, RTF_QTVR})
        if (const char *tip = RfGetWidgetHelpString(RC_KIND_RENDER_TO_FILE, (int)id))
            if (WcWnd *item = GetDlgItem((int)id)) m_toolTip.ToolTipAddTool(item, tip);
    // The type list must be filled before Refresh, which selects an entry in it by position and
    // needs the default type chosen there.
    FillTypeList();
    RtData d{};
    if (RiEntityGetVariable(nullptr, RTF_CURRENT_VIEW, &d) == RI_OK) m_view = static_cast<RtEntity *>(d.u.ptr);
    Refresh();
    return focus;
}

bool RcRenderToFile::OnCommand(WnWParam wParam, WnLParam lParam) {
    const uint32_t id = (uint32_t)(wParam & 0xFFFF), code = (uint32_t)((wParam >> 16) & 0xFFFF);
    RcRenderToFileSettings &s = RfRenderToFileSettings();
    if (code == WN_BN_CLICKED) {
        switch (id) {
        case RTF_CUSTOM: CustomSize(); return true;
        case RTF_FILE_BUTTON: Browse(); return true;
        case RTF_RENDER: Render(); return true;
        case RTF_QTVR:
            // This button has two roles: with movies on it opens the object-movie options,
            // otherwise it carries the render text and starts the render.
            if (m_movies)
                RfCustomiseObjectMovie(this, Font());
            else
                Render();
            return true;
        default: break;
        }
    }
    // m_updating is set while Refresh fills the controls, so changes made by the program are not
    // taken for the user's.
    if (code == WN_CBN_SELCHANGE && !m_updating) {
        if (id == RTF_TYPE) return SelectType(), true;
        WcWnd *combo = GetDlgItem((int)id);
        // The list answers -1 when nothing is selected; the tests for sel >= 0 keep that out of
        // the settings.
        const int sel = combo ? (int)combo->SendMessage(WN_CB_GETCURSEL) : -1;
        if (id == RTF_QUALITY && sel >= 0) return s.quality = sel, Refresh(), true;
        if (id == RTF_RESOLUTION && sel >= 0) return s.resolution = sel, Refresh(), true;
    }
    if (code == WN_EN_CHANGE && id == RTF_FILE && !m_updating) {
        // The whole path is kept, however long.
        WcString text;
        if (WcWnd *edit = GetDlgItem((int)RTF_FILE)) edit->GetWindowText(text);
        s.fileName = text.GetString() ? text.GetString() : "";
        const uint32_t render = m_movies ? RTF_RENDER : RTF_QTVR;
        // Only the render button is updated here. A full Refresh would write the text back into
        // the edit field at each keystroke and move the caret. The printer needs no file name.
        rtfEnable(this, render, m_view && (s.outputType == RC_RTF_PRINTER || !s.fileName.empty()));
        return true;
    }
    return RcDialog::OnCommand(wParam, lParam);
}

// Left empty so that Enter and Escape, which a dialog turns into OK and Cancel, do not close the
// panel.
void RcRenderToFile::OnOK() {}
void RcRenderToFile::OnCancel() {}

RtStatus RcRenderToFile::RFM_SetSessionView(RtEntity *view, int) {
    m_view = view;
    Refresh();
    return 0;
}

RtStatus RcRenderToFile::RFM_DeleteEntity(RtEntity *entity, const char *name) {
    // The view is forgotten before the message goes on, as Render would otherwise copy a deleted
    // entity.
    if (entity && entity == m_view) {
        m_view = nullptr;
        Refresh();
    }
    return RcDialog::RFM_DeleteEntity(entity, name);
}

RtStatus RcRenderToFile::RFM_ExchangeEntity(RtEntity *entity, RtEntity *other, uint32_t code) {
    // The code is the id of the changed variable; only a change of the current view to an entity
    // of type 11 replaces the view held here.
    if (code == RTF_CURRENT_VIEW && other && RiEntityGetType(other, nullptr) == 11) RFM_SetSessionView(other, 1);
    return RcDialog::RFM_ExchangeEntity(entity, other, code);
}

RtStatus RcRenderToFile::RFM_ModifyStyle(uint64_t removeMask, uint64_t addMask) {
    const uint64_t both = removeMask | addMask;
    // Each style bit counts when it is in either mask, and addMask gives its new value. The movie
    // bit holds only if the QTVR module is initialised, and it changes which rows are available,
    // so the list is refilled before Refresh selects in it.
    if (both & 0x10000) {
        m_movies = (addMask & 0x10000) ? 1 : 0;
        if (RiModuleIsInitialised(RI_MODULE_QTVR, 1) != RI_OK) m_movies = 0;
        FillTypeList();
        Refresh();
    }
    if (both & 0x20000) m_disabled = (addMask & 0x20000) ? 1 : 0;
    if (both & 0x80) m_autoResize = (addMask & 0x80) ? 1 : 0;
    return RcDialog::RFM_ModifyStyle(removeMask, addMask);
}

RtStatus RcRenderToFile::RFM_ParentNotify(uint32_t type) {
    // Type 0 fits the panel to its parent again, unless automatic sizing is off; type 1 only
    // updates the controls.
    if (type == 0 && m_autoResize) Layout(0);
    if (type == 1) Refresh();
    return 0;
}

void RcRenderToFile::FillTypeList() {
    WcWnd *combo = GetDlgItem((int)RTF_TYPE);
    if (!combo) return;
    combo->SendMessage(WN_CB_RESETCONTENT);
    // The second argument is 0, so the ridrvsmi row is never offered in this list.
    const int count = RfRenderToFileAvailability(m_movies, 0);
    if (count == 0) {
        for (WnWindow child = WnGetWindow(m_hWnd, WN_GW_CHILD); child; child = WnGetWindow(child, WN_GW_HWNDNEXT))
            WnEnableWindow(child, 0);
        return;
    }
    RcRenderToFileSettings &s = RfRenderToFileSettings();
    for (int row = 0; row < RC_RTF_ROW_COUNT; ++row)
        if (rtfRows[row].available) combo->SendMessage(WN_CB_ADDSTRING, 0, (WnLParam)rtfText(rtfRows[row].listText).c_str());
    // A type is chosen only if none is set yet, so the choice made in another panel is kept.
    if (s.outputType == RC_RTF_NONE) s.outputType = RfRenderToFileRowAt(0);
}

void RcRenderToFile::Refresh() {
    if (!m_hWnd) return;
    RcRenderToFileSettings &s = RfRenderToFileSettings();
    if (!m_view) {
        for (uint32_t id = RTF_FORMAT_LABEL; id <= RTF_RENDER; ++id) rtfEnable(this, id, false);
        return;
    }
    // Everything is enabled first and the exceptions are taken away below, so each later step may
    // only rely on what has not been disabled before it.
    for (uint32_t id = RTF_FORMAT_LABEL; id <= RTF_RENDER; ++id) rtfEnable(this, id, true);
    m_updating = 1;
    if (WcWnd *res = GetDlgItem((int)RTF_RESOLUTION)) {
        char first[256];
        std::snprintf(first, sizeof first, "%s (%d*%d)", rtfText(9448).c_str(), s.customWidth, s.customHeight);
        // Entry 0 is replaced to show the current custom size, for instance "(800*600)" after its
        // text. Inserting at 0 again keeps the other entries at their indexes, and the selection
        // is set last because deleting the selected entry loses it.
        res->SendMessage(WN_CB_DELETESTRING, 0);
        res->SendMessage(WN_CB_INSERTSTRING, 0, (WnLParam)first);
        res->SendMessage(WN_CB_SETCURSEL, (WnWParam)s.resolution);
    }
    if (WcWnd *type = GetDlgItem((int)RTF_TYPE))
        type->SendMessage(WN_CB_SETCURSEL, (WnWParam)RfRenderToFileListPosition(s.outputType));
    if (WcWnd *quality = GetDlgItem((int)RTF_QUALITY)) quality->SendMessage(WN_CB_SETCURSEL, (WnWParam)s.quality);
    // Type 4 is the ridrvepx row, for which no quality can be chosen.
    if (s.outputType == 4) {
        rtfEnable(this, RTF_QUALITY_LABEL, false);
        rtfEnable(this, RTF_QUALITY, false);
    }
    if (WcWnd *file = GetDlgItem((int)RTF_FILE)) file->SetWindowText(s.fileName.c_str());
    WcWnd *qtvr = GetDlgItem((int)RTF_QTVR), *render = GetDlgItem((int)RTF_RENDER);
    if (qtvr) {
        qtvr->ShowWindow(WN_SW_SHOW);
        qtvr->SetWindowText(rtfText(m_movies ? 9368 : 9457).c_str());
    }
    if (render) {
        render->SetWindowText(rtfText(9457).c_str());
        render->ShowWindow(m_movies ? WN_SW_SHOW : WN_SW_HIDE);
    }
    const bool printer = s.outputType == RC_RTF_PRINTER;
    rtfEnable(this, m_movies ? RTF_RENDER : RTF_QTVR, printer || !s.fileName.empty());
    if (m_movies) rtfEnable(this, RTF_QTVR, s.outputType == RC_RTF_OBJECT);
    // These are the two choices CustomSize can edit: 0 opens the size dialog, 3 the print options.
    rtfEnable(this, RTF_CUSTOM, s.resolution == 0 || s.resolution == 3);
    if (m_movies && s.outputType == RC_RTF_PANORAMIC) {
        rtfEnable(this, RTF_CUSTOM, false);
        rtfEnable(this, RTF_RESOLUTION, false);
    }
    if (printer) {
        rtfEnable(this, RTF_FILE, false);
        rtfEnable(this, RTF_FILE_BUTTON, false);
    }
    m_updating = 0;
    // Comes last so that it overrides everything enabled above when no output type is set.
    if (s.outputType == RC_RTF_NONE)
        for (uint32_t id = RTF_FORMAT_LABEL; id <= RTF_RENDER; ++id) rtfEnable(this, id, false);
}

void RcRenderToFile::SelectType() {
    RcRenderToFileSettings &s = RfRenderToFileSettings();
    WcWnd *combo = GetDlgItem((int)RTF_TYPE);
    const int row = RfRenderToFileRowAt(combo ? (int)combo->SendMessage(WN_CB_GETCURSEL) : -1);
    // Only the file name's own extension changes; a folder that happens to
    // hold the same letters keeps them.
    s.fileName = RfReplaceTrailingExtension(s.fileName, RfRenderToFileExtension(s.outputType),
                                            RfRenderToFileExtension(row));
    // Stored only after the name has been changed, because the old type supplies the extension to
    // be replaced.
    s.outputType = row;
    Refresh();
}

RtStatus RcRenderToFile::Browse() {
    RcRenderToFileSettings &s = RfRenderToFileSettings();
    std::string filter;
    int counted = 0;
    for (int row = 0; row < RC_RTF_ROW_COUNT; ++row) {
        const RtfRow &r = rtfRows[row];
        if (!r.available) continue;
        ++counted;
        if (r.fileType) {
            // The text is in the catalogue's work buffer, which is not ours.
            if (RtGString text = RiMessageIdGetGString((RtInt32)r.fileType)) filter += static_cast<const char *>(text);
            filter += " ";
        }
        // Each type adds a description and a pattern, such as "(*.tga)" and "*.tga". The printer
        // row adds no pair; being the last row, it does not shift the filter numbers of the
        // others.
        if (r.extension) filter += std::string("(*") + r.extension + ")|*" + r.extension + "|";
    }
    // The dialog expects null-separated strings with an extra null at the end. They are built with
    // bars, which are turned into nulls in one go below.
    if (counted) filter += "|";
    for (char &c : filter)
        if (c == '|') c = '\0';
    // Serves as both the suggested name and the place for the answer.
    char file[4096];
    std::snprintf(file, sizeof file, "%s", s.fileName.c_str());
    const char *ext = RfRenderToFileExtension(s.outputType);
    WnOpenFileName ofn{};
    ofn.structSize = sizeof ofn;
    ofn.owner = m_hWnd;
    ofn.filter = filter.c_str();
    // Filters are counted from 1, list positions from 0; the same step is undone when the chosen
    // filter is read back.
    ofn.filterIndex = (uint32_t)RfRenderToFileListPosition(s.outputType) + 1;
    ofn.file = file;
    ofn.maxFile = sizeof file;
    ofn.flags = WN_OFN_OVERWRITEPROMPT | WN_OFN_HIDEREADONLY;
    ofn.defExt = ext ? ext + 1 : nullptr;
    // Zero means cancelled or failed, and the settings have not been touched up to here.
    if (!WnGetSaveFileName(&ofn)) return 2;
    const int row = RfRenderToFileRowAt((int)ofn.filterIndex - 1);
    // The old type must still be in outputType here: going from .tga to .tif turns "shot.tga" into
    // "shot.tif".
    s.fileName = RfReplaceTrailingExtension(file, RfRenderToFileExtension(s.outputType), RfRenderToFileExtension(row));
    s.outputType = row;
    Refresh();
    return 0;
}

RtStatus RcRenderToFile::CustomSize() {
    RcRenderToFileSettings &s = RfRenderToFileSettings();
    if (s.resolution == 3) {
        // The print options edit a working copy of the stored context; a
        // copy has no printer settings, so it takes the default printer's.
        if (RfPrintContextMakeReady() != 0 || !RfPrintContextGet()) return 0x40000002u;
        auto *copy = new RcPrintContext(*RfPrintContextGet());
        if (!copy) return 0x40000002u;
        if (!copy->TakeDefaultPrinter()) {
            delete copy;
            return 0x40000002u;
        }
        // Measured only after the printer has been taken, since the page belongs to that printer.
        copy->MeasurePage();
        RcCustomisePrinter dialog(this, Font());
        if (dialog.DoModal(copy, s.outputType != RC_RTF_PRINTER) == 1) {
            // On acceptance the copy goes to the stored context and is not deleted here; on every
            // other way out it is deleted.
            RfPrintContextReplace(copy);
        } else {
            delete copy;
        }
        Refresh();
        return 0;
    }
    // The dialog works on local values, so a cancelled dialog leaves the shared size as it was.
    int width = s.customWidth, height = s.customHeight;
    RcCustomiseSize dialog(this, Font());
    if (dialog.DoModal(&width, &height) != 1) return 2;
    s.customWidth = width;
    s.customHeight = height;
    Refresh();
    return 0;
}

RtStatus RcRenderToFile::Render() {
    if (m_disabled) {
        rtfRefusal();
        return 2;
    }
    if (!m_view) return 2;
    RtEntity *copy = RiEntityCopy(m_view, nullptr);
    if (!copy) return 2;
    // Replaces the whole flag word of the copy, not single bits; the session view keeps its own.
    rtfSetWord(copy, RTF_FLAGS, RI_TYPE_BITFIELD, 0x8000000Cu);
    if (RcApplication *app = RfApp()) app->RenderCancel();
    RtStatus status;
    if (RfRenderToFileSettings().outputType == RC_RTF_PRINTER) {
        status = RfRenderToFilePrint(copy);
    } else {
        status = RenderFile(copy);
    }
    // Reached after success and failure alike, so the copy never outlives the call. RenderFile has
    // finished with the output by then.
    RiEntityDestroy(copy);
    return status;
}

RtStatus RcRenderToFile::RenderFile(RtEntity *copy) {
    const RcRenderToFileSettings &s = RfRenderToFileSettings();
    RcApplication *app = RfApp();
    const int row = s.outputType;
    // Also stops the case where no type is set, before row is used as an index.
    if (row < 0 || row >= RC_RTF_ROW_COUNT) return 2;
    // Everything that can refuse the render is asked before the file is
    // touched, so that a refused render leaves an existing file as it was.
    int width = 0, height = 0;
    if (!rtfSize(s.resolution, &width, &height)) {
        rtfRefusal();
        return 2;
    }
    void *available = rtfRows[row].available;
    if (!available) {
        if (app) app->Notify(8008, (uintptr_t) "No driver found");
        return 0x40000002u;
    }
    const bool movie = row == RC_RTF_PANORAMIC || row == RC_RTF_OBJECT;
    RcRenderOutput output;
    if (RfRenderOutputOpen(&output, s.fileName.c_str()) != 0) {
        if (app) app->Notify(8007, (uintptr_t)s.fileName.c_str());
        return 0x40000002u;
    }
    // A quality of 3 writes nothing. For the two movie types the lines below overwrite whatever
    // was set here.
    if (s.quality >= 0 && s.quality < 3) rtfSetWord(copy, RTF_METHOD, RI_TYPE_ENUM, RTF_QUALITY_CODES[s.quality]);
    if (row == RC_RTF_PANORAMIC) rtfSetWord(copy, RTF_METHOD, RI_TYPE_ENUM, 0x500001u);
    if (row == RC_RTF_OBJECT) rtfSetWord(copy, RTF_METHOD, RI_TYPE_ENUM, 0x500002u);
    if (available != RTF_MOVIE_MARK) rtfSetPointer(copy, RTF_DRIVER, available);
    // Movies get the file through a variable of their own; the other types get it as the render
    // target.
    rtfSetPointer(copy, movie ? RTF_MOVIE_OUTPUT : RTF_TARGET, output.file);
    rtfSetWord(copy, RTF_WIDTH, RI_TYPE_NAT32, (RtNat32)width);
    rtfSetWord(copy, RTF_HEIGHT, RI_TYPE_NAT32, (RtNat32)height);
    // A failure is not returned at once but passed to RfRenderOutputFinish, so the opened output
    // is finished in either case.
    const bool rendered = RfRenderViewAndWait(copy) == 0;
    // The application must let go of the copy here, as Render destroys it right after this method
    // returns.
    if (app) app->SetRenderSessionView(nullptr);
    return RfRenderOutputFinish(&output, copy, movie ? 1 : 0, rendered ? 1 : 0);
}

// With inSize 0 the panel is first fitted into its parent, then its controls are placed; with 1
// only the controls are placed, from the panel's own client area.
RtStatus RcRenderToFile::Layout(int inSize) {
    RcApplication *app = RfApp();
    WcWnd *parent = GetParent();
    if (!app || (!inSize && !parent)) return 0x40000000u;
    const int m0 = app->GetMetrics(0), m1 = app->GetMetrics(1);
    WnRect ref{};
    if (inSize)
        GetClientRect(&ref);
    else
        parent->GetClientRect(&ref);
    const int refW = ref.right - ref.left, refH = ref.bottom - ref.top;
    if (!inSize) {
        if (refW - 2 * m0 <= 0 || refH - 2 * m1 <= 0) return 0;
        // MoveWindow sends the size message before it returns. The flag lets OnSizeMessage2 answer
        // it with Layout(1); size messages from elsewhere find it 0 and start no layout.
        m_inLayout = 1;
        MoveWindow(m0, m1, refW - 2 * m0, refH - 2 * m1, true);
        m_inLayout = 0;
    }
    const int W = refW - 2 * m0;
    auto frame = [this](uint32_t id, WnRect *r) {
        WcWnd *item = GetDlgItem((int)id);
        if (!item || !RfChildRectInParent(m_hWnd, item->m_hWnd, r)) return (WcWnd *)nullptr;
        return item;
    };
    // Changes only the horizontal position and the width, at least 1; top and height stay as they
    // are.
    auto place = [&frame](uint32_t id, int x, int width) {
        WnRect r{};
        if (WcWnd *item = frame(id, &r)) item->MoveWindow(x, r.top, width < 1 ? 1 : width, r.bottom - r.top, true);
    };
    place(RTF_GROUP, inSize ? m0 : 0, W);
    WnRect label{};
    frame(RTF_FORMAT_LABEL, &label);
    // The left edge of the format label serves as the inner margin on both sides. With W 400, f 10
    // and m0 10, S is 380: the left column runs from 10 to 190 and the right one from 210 to 390.
    // The label is put back at f, so repeated layouts do not drift.
    const int f = label.left, S = W - 2 * f;
    for (uint32_t id : {RTF_FORMAT_LABEL, RTF_QUALITY_LABEL, RTF_CUSTOM}) place(id, f, S / 2 - m0);
    place(RTF_FILE_BUTTON, f, S / 4 - m0);
    for (uint32_t id : {RTF_QUALITY, RTF_RESOLUTION, RTF_TYPE}) place(id, f + S / 2 + m0, S / 2 - m0);
    place(RTF_FILE, f + S / 4 + m0, 3 * S / 4 - m0);
    // Both buttons get the same left edge and width, since without movies RTF_QTVR stands in for
    // the hidden render button.
    for (uint32_t id : {RTF_RENDER, RTF_QTVR}) place(id, f + S / 4 + m0, S / 2 - m0);
    RfFitChildrenToTextHeight(this, GetDlgItem((int)RTF_QUALITY_LABEL), (void *)SendMessage(WN_WM_GETFONT));
    return 0;
}

WnResult RcRenderToFile::OnSizeMessage2(WnWParam wParam, WnLParam lParam) {
    WnResult r = RcDialog::OnSizeMessage(wParam, lParam);
    if (m_inLayout) Layout(1);
    return r;
}

RtStatus RfCreateRenderToFile(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t, uint32_t) {
    // Fills the table with movies and the ridrvsmi row allowed; FillTypeList later refills it to
    // suit the panel.
    if (widget) RfRenderToFileAvailability(1, 1);
    return RfCreateDialogEditor(widget, widget ? new RcRenderToFile : nullptr, RC_TEMPLATE_RENDER_TO_FILE, parent,
                                name);
}
