// rcshdrpointer.cpp - the row of a record-valued argument (date and time,
// sky type) and the two dialogs that edit the records.

#include "quarnfw/rcshdrpointer.h"

#include <cstdio>
#include <ctime>
#include <tuple>
#include <utility>

#include "quarn/rishclas.h"
#include "quarn/risysclock.h"
#include "quarnfw/rcshdrsub.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rfstatic.h"

namespace {

constexpr RtStatus kPtrWrongType = 0x40000102;

// Track-bar messages the sky dialog sends to its bars.
constexpr uint32_t kPtrTbmGetPos = 0x0400;
constexpr uint32_t kPtrTbmSetPos = 0x0405;
constexpr uint32_t kPtrTbmSetRange = 0x0406;

// Message ids of the dialogs' texts.
constexpr int kPtrMsgCancel = 9321;
constexpr int kPtrMsgOk = 9322;
constexpr int kPtrMsgDateCaption = 9551;
constexpr int kPtrMsgDateTime = 9552;
constexpr int kPtrMsgSkyCaption = 9553;
constexpr int kPtrMsgSkyLabels[4] = {9554, 9555, 9556, 9557};
constexpr int kPtrMsgAlphaEntries[3] = {9558, 9559, 9563};
// Subscripts match kPtrMsgAlphaEntries and the entries of the sky dialog's list. Synchronise
// compares against the first two values as literals, so a change here must be made there too.
constexpr float kPtrAlphaValues[3] = {0.5f, 1.14f, 2.0f};

// The record behind a pointer argument, or null.
void *ptrRecordOf(RtEntity *entity, uint16_t argument) {
    // The pointer returned is borrowed: the record belongs to the argument and callers must not
    // destroy it. A failed query, another type and an empty argument all give null.
    RtData value{};
    RtStatus st = RcShdrQueryArgument(entity, argument, &value);
    if (RI_STATUS_FAILED(st) || value.type != RI_TYPE_GENERICPTR) return nullptr;
    return value.u.ptr;
}

// The argument receives the pointer itself, not the record's fields. After success a newly made
// record belongs to the argument; after a failure the caller still has to destroy it.
RtStatus ptrWriteRecord(RtEntity *entity, uint16_t argument, void *record) {
    RtData value{};
    value.type = RI_TYPE_GENERICPTR;
    value.u.ptr = record;
    return RcShdrWriteArgument(entity, argument, &value);
}

// A window's text from the message catalogue; the template's text stays
// when the catalogue has none.
void ptrSetCatalogueText(WnWindow window, int message) {
    if (!window) return;
    WcString text;
    if (RfGetNotifyResourceString(message, text) != 0 || text.IsEmpty()) return;
    WnSetWindowText(window, text.GetString());
}

}   // namespace

// ---- The row ---------------------------------------------------------------------------------

RcShdrPointerEdit::RcShdrPointerEdit() = default;

RcShdrPointerEdit::~RcShdrPointerEdit() {
    if (m_label) {
        if (m_label->m_hWnd) m_label->DestroyWindow();
        delete m_label;
        m_label = nullptr;
    }
    // The window goes while the object is still a complete RcShdrPointerEdit, so messages sent
    // during its destruction can still reach the overrides here.
    if (m_hWnd) DestroyWindow();
}

RtStatus RcShdrPointerEdit::Setup(unsigned *nextId, RtEntity *entity, uint32_t argument, int rowHeight, int rowTop,
                                  WnFont font) {
    RtData value{};
    if (!setupSite(entity, argument, rowHeight, rowTop, font, RI_TYPE_GENERICPTR, &value)) return kPtrWrongType;
    m_type = value.type;
    // Only these two records have a dialog; OpenDialog chooses between the same two arguments.
    if (m_argument != RC_SHDR_ARG_TIME_DATE && m_argument != RC_SHDR_ARG_SKY_TYPE) return kPtrWrongType;
    if (!m_label) m_label = RcShdrCreateLabel(GetParent(), nextId, nullptr, m_argument, font);
    LayoutRow();
    return 0;
}

void RcShdrPointerEdit::LayoutRow() {
    if (m_layoutEnabled) placeLabelAndButton(this, m_label);
}

RtStatus RcShdrPointerEdit::OpenDialog() {
    if (!m_hWnd) return 2;
    intptr_t result;
    {
        // The guard and the dialog live in an inner scope, so both are gone before the
        // notification below runs.
        RcResourceGuard guard;
        if (m_argument == RC_SHDR_ARG_TIME_DATE) {
            RcDateTimeDlg dialog(m_entity, m_argument, this);
            result = dialog.DoModal();
        } else if (m_argument == RC_SHDR_ARG_SKY_TYPE) {
            RcSkyTypeDlg dialog(m_entity, m_argument, this);
            result = dialog.DoModal();
        } else {
            return 2;
        }
    }
    // DoModal gives -1 when the dialog could not be created.
    if (result == -1) return 2;
    // The row's window is tested again because it may be closed while the dialog runs. Cancel
    // returns 0 without a notification, since the argument is unchanged.
    if (result == WN_IDOK && m_hWnd) RcShdrNotifyWritten(this, 0);
    return 0;
}

bool RcShdrPointerEdit::OnChildNotify(uint32_t message, WnWParam wParam, WnLParam lParam, WnResult *result) {
    if (message == WN_WM_COMMAND && WN_HIWORD(wParam) == WN_BN_CLICKED) {
        // The click is only recorded here, as it arrives while the button is still handling the
        // release. WindowProc passes the flag to RcShdrButtonReleaseClicked and then posts the
        // message that RFM_GenUserMsg answers with OpenDialog.
        m_clicked = 1;
        if (result) *result = 0;
        return true;
    }
    return WcButton::OnChildNotify(message, wParam, lParam, result);
}

RtStatus RcShdrPointerEdit::RFM_ParentNotify(uint32_t type) {
    if (type == 0) LayoutRow();
    return 0;
}

RtStatus RcShdrPointerEdit::RFM_GenUserMsg(uint32_t id, RtMessageValue a, RtMessageValue b, RtMessageValue c) {
    if ((id & ~RFM_ID_POSTED) == RC_SHDR_MSG_POINTER_OPEN) return OpenDialog();
    return RcMsgMap::RFM_GenUserMsg(id, a, b, c);
}

WnResult RcShdrPointerEdit::WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) {
    switch (message) {
    case RFM_MESSAGE: return RFM_MsgMapTranslate(wParam, lParam);
    case WN_WM_LBUTTONUP: {
        // The dialog opens from a posted message, once the release is handled.
        WnResult r = 0;
        if (RcShdrButtonReleaseClicked(this, &m_clicked, wParam, lParam, &r))
            RfSendGenMsgToWindow(this, RC_SHDR_MSG_POINTER_OPEN, 0, 0, 0, 1);
        // Handling the release can end the window, and then there is nothing left to relay from.
        if (!m_hWnd) return r;
        RcShdrRelayMouse(this, message, wParam, lParam);
        return r;
    }
    case WN_WM_LBUTTONDOWN:
    case WN_WM_MOUSEMOVE: return RcShdrRelayAfterDefault<WcButton>(this, message, wParam, lParam);
    default: return WcButton::WindowProc(message, wParam, lParam);
    }
}

// ---- Date and time ---------------------------------------------------------------------------

RcDateTimeDlg::RcDateTimeDlg(RtEntity *entity, uint16_t argument, WcWnd *parent)
    : WcDialog(RC_DATETIME_DLG, parent), m_entity(entity), m_argument(argument) {}

bool RcDateTimeDlg::OnInitDialog() {
    WcDialog::OnInitDialog();
    ptrSetCatalogueText(m_hWnd, kPtrMsgDateCaption);
    ptrSetCatalogueText(WnGetDlgItem(m_hWnd, RC_DATETIME_LABEL), kPtrMsgDateTime);
    ptrSetCatalogueText(WnGetDlgItem(m_hWnd, WN_IDCANCEL), kPtrMsgCancel);
    ptrSetCatalogueText(WnGetDlgItem(m_hWnd, WN_IDOK), kPtrMsgOk);

    // Without a record the calendar and the time field keep the values they started with.
    if (auto *record = static_cast<RtTimeDate *>(ptrRecordOf(m_entity, m_argument))) {
        RtInt32 year = 0, zone = 0;
        RtNat32 month = 0, day = 0, hours = 0, minutes = 0, seconds = 0;
        RiTimeDateGetDate(record, &year, &month, &day);
        RiTimeDateGetTime(record, &hours, &minutes, &seconds, &zone);
        // The record's time less its zone is universal time. The dialog
        // shows that moment in the machine's local time: the calendar its
        // local day, the field its local time (the record's own day would
        // be a day off whenever the zone moves the moment past midnight).
        std::tm utc{};
        utc.tm_year = year - 1900;
        utc.tm_mon = (int)month - 1;
        utc.tm_mday = (int)day;
        // The hour may leave the range 0 to 23, and timegm carries it into the day: 23:00 in zone
        // -5 gives hour 28, which is 04:00 on the next day.
        utc.tm_hour = (int)hours - zone;
        utc.tm_min = (int)minutes;
        utc.tm_sec = (int)seconds;
        const std::time_t at = timegm(&utc);
        std::tm local{};
        if (at != (std::time_t)-1 && localtime_r(&at, &local)) {
            // tm counts years from 1900 and months from 0, the system time from 0 and 1: 124 and 2
            // become 2024 and 3. The zero in third place is the day of the week.
            WnSystemTime shown{(uint16_t)(local.tm_year + 1900), (uint16_t)(local.tm_mon + 1), 0,
                               (uint16_t)local.tm_mday, (uint16_t)local.tm_hour, (uint16_t)local.tm_min,
                               (uint16_t)local.tm_sec, 0};
            WnSendDlgItemMessage(m_hWnd, RC_DATETIME_CALENDAR, WN_MCM_SETCURSEL, 0, (WnLParam)&shown);
            WnSendDlgItemMessage(m_hWnd, RC_DATETIME_PICKER, WN_DTM_SETSYSTEMTIME, WN_GDT_VALID, (WnLParam)&shown);
        }
    }

    if (RcApplication *app = RfApp())
        if (WcFont *font = app->GetFont()) {
            RfSetWindowFont(this, font, 0);
            for (int id : {(int)RC_DATETIME_LABEL, (int)RC_DATETIME_PICKER, (int)WN_IDOK, (int)WN_IDCANCEL})
                if (WcWnd *c = GetDlgItem(id)) RfSetWindowFont(c, font, 0);
        }
    return true;
}

void RcDateTimeDlg::OnOK() {
    // The calendar's day at the field's time, both local, as universal time.
    WnSystemTime shown{2000, 1, 6, 1, 0, 0, 0, 0};
    WnSendDlgItemMessage(m_hWnd, RC_DATETIME_PICKER, WN_DTM_GETSYSTEMTIME, 0, (WnLParam)&shown);
    WnSystemTime selected{2000, 1, 6, 1, 0, 0, 0, 0};
    WnSendDlgItemMessage(m_hWnd, RC_DATETIME_CALENDAR, WN_MCM_GETCURSEL, 0, (WnLParam)&selected);
    std::tm local{};
    // The day comes from the calendar alone and the time from the field alone; the field's own
    // date is ignored.
    local.tm_year = selected.wYear - 1900;
    local.tm_mon = selected.wMonth - 1;
    local.tm_mday = selected.wDay;
    local.tm_hour = shown.wHour;
    local.tm_min = shown.wMinute;
    local.tm_sec = shown.wSecond;
    // With -1 mktime works out itself whether summer time applies on that day. A fixed 0 would put
    // a July time an hour off where clocks change.
    local.tm_isdst = -1;
    const std::time_t at = mktime(&local);
    std::tm utc{};
    if (at == (std::time_t)-1 || !gmtime_r(&at, &utc)) {
        // A moment the C library cannot place: the day and time as given.
        utc = std::tm{};
        utc.tm_year = selected.wYear - 1900;
        utc.tm_mon = selected.wMonth - 1;
        utc.tm_mday = selected.wDay;
        utc.tm_hour = shown.wHour;
        utc.tm_min = shown.wMinute;
        utc.tm_sec = shown.wSecond;
    }

    // A render may be reading the record: it stops before the record
    // changes.
    RcShdrCancelRender();
    // The record is fetched afresh instead of being kept from OnInitDialog, because the argument
    // may have changed while the dialog was open.
    auto *record = static_cast<RtTimeDate *>(ptrRecordOf(m_entity, m_argument));
    RtTimeDate *made = nullptr;
    // made stays null for an existing record, and so marks whether this method has to clean up.
    if (!record) record = made = RiTimeDateCreate();
    if (!record) {
        EndDialog(WN_IDCANCEL);
        return;
    }
    // The fields are universal time, so the zone written is 0. A record of 23:00 in zone -5 comes
    // back as 04:00 on the next day: other fields, same moment.
    RiTimeDateSetDate(record, utc.tm_year + 1900, (RtNat32)(utc.tm_mon + 1), (RtNat32)utc.tm_mday);
    RiTimeDateSetTime(record, (RtNat32)utc.tm_hour, (RtNat32)utc.tm_min, (RtNat32)utc.tm_sec, 0);
    // An existing record has already been changed in place, so only a new one that is refused ends
    // the dialog as cancelled.
    if (RI_STATUS_FAILED(ptrWriteRecord(m_entity, m_argument, record)) && made) {
        // A refused record is not the argument's: it goes again.
        RiTimeDateDestroy(made);
        EndDialog(WN_IDCANCEL);
        return;
    }
    EndDialog(WN_IDOK);
}

// ---- Sky type --------------------------------------------------------------------------------

RcSkyTypeDlg::RcSkyTypeDlg(RtEntity *entity, uint16_t argument, WcWnd *parent)
    : WcDialog(RC_SKYTYPE_DLG, parent), m_entity(entity), m_argument(argument) {}

bool RcSkyTypeDlg::OnInitDialog() {
    WcDialog::OnInitDialog();
    RfSetWindowFont(this, nullptr, 0);
    ptrSetCatalogueText(m_hWnd, kPtrMsgSkyCaption);
    const int labels[4] = {RC_SKY_CLOUD_LABEL, RC_SKY_PRESSURE_LABEL, RC_SKY_ALPHA_LABEL, RC_SKY_AOD_LABEL};
    for (int i = 0; i < 4; ++i) ptrSetCatalogueText(WnGetDlgItem(m_hWnd, labels[i]), kPtrMsgSkyLabels[i]);
    ptrSetCatalogueText(WnGetDlgItem(m_hWnd, WN_IDCANCEL), kPtrMsgCancel);
    ptrSetCatalogueText(WnGetDlgItem(m_hWnd, WN_IDOK), kPtrMsgOk);

    m_alphaList.SubclassDlgItem(RC_SKY_ALPHA_LIST, this);
    m_cloudBar.SubclassDlgItem(RC_SKY_CLOUD_BAR, this);
    m_pressureBar.SubclassDlgItem(RC_SKY_PRESSURE_BAR, this);
    m_depthBar.SubclassDlgItem(RC_SKY_AOD_BAR, this);
    if (m_alphaList.m_hWnd) {
        // OnCommand turns an entry's position into a value, so the entries must stay in the order
        // of kPtrAlphaValues. A missing text is replaced by the number, such as 1.14.
        m_alphaList.ResetContent();
        for (int i = 0; i < 3; ++i) {
            WcString text;
            if (RfGetNotifyResourceString(kPtrMsgAlphaEntries[i], text) != 0 || text.IsEmpty()) {
                char number[16];
                std::snprintf(number, sizeof number, "%g", (double)kPtrAlphaValues[i]);
                text = number;
            }
            m_alphaList.AddString(text.GetString());
        }
    }
    // Track bars hold whole numbers. Cloudiness and optical depth use tenths, so 0 to 10 stands
    // for 0.0 to 1.0, while the pressure bar holds its value directly.
    for (auto [bar, low, high] : {std::tuple<WcWnd *, int, int>{&m_cloudBar, 0, 10},
                                  {&m_pressureBar, 900, 1100},
                                  {&m_depthBar, 0, 10}})
        if (bar->m_hWnd) bar->SendMessage(kPtrTbmSetRange, 1, (WnLParam)WN_MAKELPARAM(low, high));

    // The record's values, or a default record's when the argument holds
    // none.
    auto *record = static_cast<RtSkyType *>(ptrRecordOf(m_entity, m_argument));
    // The temporary record only supplies defaults and is destroyed below; cancelling leaves the
    // argument without a record.
    RtSkyType *temporary = record ? nullptr : RiSkyTypeCreate();
    if (RtSkyType *sky = record ? record : temporary) {
        float *fields[4] = {&m_cloudiness, &m_pressure, &m_alpha, &m_opticalDepth};
        const RtInt32 codes[4] = {RI_SKY_CLOUDINESS, RI_SKY_PRESSURE, RI_SKY_ALPHA, RI_SKY_AEROSOL};
        for (int i = 0; i < 4; ++i) {
            RtData value{};
            // A value that cannot be read, or is not a float, leaves its member as it was.
            if (RiSkyTypeGetArg(sky, codes[i], &value) == 0 && value.type == RI_TYPE_FLOAT)
                *fields[i] = (float)value.u.d;
        }
    }
    if (temporary) RiSkyTypeDestroy(temporary);
    // The ranges must be set by now: a track bar limits a new position to its range, so a pressure
    // of 1013 would be cut off under a smaller one.
    Synchronise();
    return true;
}

// Copies the members to the controls, never back. Bar positions are truncated, so a cloudiness of
// 0.35 puts the bar at 3 while its box shows 0.35 and the member keeps it.
void RcSkyTypeDlg::Synchronise() {
    if (m_cloudBar.m_hWnd) m_cloudBar.SendMessage(kPtrTbmSetPos, 1, (WnLParam)(int)(m_cloudiness * 10.0f));
    if (m_pressureBar.m_hWnd) m_pressureBar.SendMessage(kPtrTbmSetPos, 1, (WnLParam)(int)m_pressure);
    if (m_depthBar.m_hWnd) m_depthBar.SendMessage(kPtrTbmSetPos, 1, (WnLParam)(int)(m_opticalDepth * 10.0f));
    // Any value other than the first two selects the third entry. An alpha of 1 is thus listed
    // under 2.0, but its box shows 1 and OK writes 1 unless the user picks an entry.
    const int entry = m_alpha == 0.5f ? 0 : m_alpha == 1.14f ? 1 : 2;
    if (m_alphaList.m_hWnd) m_alphaList.SetCurSel(entry);
    const std::pair<int, float> boxes[4] = {{RC_SKY_CLOUD_BOX, m_cloudiness},
                                            {RC_SKY_PRESSURE_BOX, m_pressure},
                                            {RC_SKY_ALPHA_BOX, m_alpha},
                                            {RC_SKY_AOD_BOX, m_opticalDepth}};
    for (const auto &[id, value] : boxes) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", (double)value);
        WnSetDlgItemText(m_hWnd, id, text);
    }
}

bool RcSkyTypeDlg::OnCommand(WnWParam wParam, WnLParam lParam) {
    if (WN_LOWORD(wParam) == RC_SKY_ALPHA_LIST && WN_HIWORD(wParam) == WN_CBN_SELENDOK) {
        const int entry = m_alphaList.m_hWnd ? m_alphaList.GetCurSel() : -1;
        m_alpha = entry == 0 ? kPtrAlphaValues[0] : entry == 1 ? kPtrAlphaValues[1] : kPtrAlphaValues[2];
        Synchronise();
        return true;
    }
    return WcDialog::OnCommand(wParam, lParam);
}

WnResult RcSkyTypeDlg::WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) {
    // lParam names the control that scrolled; it is zero for the window's own scroll bar.
    if (message == WN_WM_HSCROLL && lParam) {
        const WnWindow bar = (WnWindow)lParam;
        // The bar is asked for its position because wParam carries one only for the thumb's scroll
        // codes.
        const int position = (int)WnSendMessage(bar, kPtrTbmGetPos, 0, 0);
        bool ours = true;
        // Position 3 becomes 0.3, which Synchronise turns back into 3, so the bar stays where the
        // user left it.
        if (bar == m_cloudBar.m_hWnd) m_cloudiness = (float)(position * 0.1);
        else if (bar == m_depthBar.m_hWnd) m_opticalDepth = (float)(position * 0.1);
        else if (bar == m_pressureBar.m_hWnd) m_pressure = (float)position;
        else ours = false;
        if (ours) Synchronise();
    }
    return WcDialog::WindowProc(message, wParam, lParam);
}

void RcSkyTypeDlg::OnOK() {
    // A render may be reading the record: it stops before the record
    // changes.
    RcShdrCancelRender();
    auto *record = static_cast<RtSkyType *>(ptrRecordOf(m_entity, m_argument));
    RtSkyType *made = nullptr;
    if (!record) record = made = RiSkyTypeCreate();
    if (!record) {
        EndDialog(WN_IDCANCEL);
        return;
    }
    const std::pair<RtInt32, float> values[4] = {{RI_SKY_CLOUDINESS, m_cloudiness},
                                                 {RI_SKY_PRESSURE, m_pressure},
                                                 {RI_SKY_ALPHA, m_alpha},
                                                 {RI_SKY_AEROSOL, m_opticalDepth}};
    for (const auto &[code, v] : values) {
        RtData value{};
        value.type = RI_TYPE_FLOAT;
        // Widening to double loses nothing: 1.14f read back and narrowed in OnInitDialog is the
        // same float, so the exact comparison in Synchronise still finds its entry.
        value.u.d = (double)v;
        RiSkyTypeSetArg(record, code, &value);
    }
    if (RI_STATUS_FAILED(ptrWriteRecord(m_entity, m_argument, record)) && made) {
        RiSkyTypeDestroy(made);
        EndDialog(WN_IDCANCEL);
        return;
    }
    // WN_IDOK is what makes OpenDialog notify that the argument was written.
    EndDialog(WN_IDOK);
}
