// rfbridgenotice.cpp - the bridge's notices: a box when the catalogue has
// no title for the notice, the text added to the notice dialog showing the
// thread's progress, a modal notice dialog of its own, or the dialog that
// collects the notices of an entity-tree restore.

#include <string>

#include "quarnfw/rcnoticedlg.h"
#include "quarnfw/rfnotify.h"
#include "rfbridgeint.h"

namespace rfbridge {

namespace {
constexpr uint32_t MB_TOPMOST = 0x00040000u;
constexpr uint32_t CENTRED_TOPMOST = RC_NOTICE_ADD | RC_NOTICE_CENTRED | RC_NOTICE_TOPMOST;
}   // namespace

bool isLiveNotice(const RcNoticeDlg *notice) { return RcNoticeDlg::IsLive(notice); }

RcProgressInterface *displayOf(RcNoticeDlg *notice) { return notice; }

RcNoticeDlg *newNoticeDisplay(uint32_t flags) {
    auto *dialog = new RcNoticeDlg(nullptr);
    if (dialog) dialog->ModifyFlags(RC_NOTICE_ADD | flags);
    return dialog;
}

int showNotice(Context &c, int32_t noticeId, const char *text) {
    WcString title;
    if (noticeId && RfGetNotifyResourceString(noticeId, title) != 0) {
        // Readable without the catalogue: the built-in English captions.
        const char *caption = noticeId == 8031 ? "Information" : noticeId == 8032 ? "Warning"
                                                              : noticeId == 8033 ? "Error" : "";
        const uint32_t icon = noticeId == 8031 ? WN_MB_ICONINFORMATION : noticeId == 8032 ? WN_MB_ICONWARNING
                                                                     : noticeId == 8033 ? WN_MB_ICONERROR : 0;
        messageBox(text, caption, icon | MB_TOPMOST);
        return 0;
    }
    if (RcNoticeDlg *shown = c.topNotice()) {
        shown->AddText(text);
        return 5;
    }
    if (c.collectingDepth == -1) {
        RcNoticeDlg dialog(nullptr);
        dialog.SetContext(title);
        dialog.AddText(text);
        dialog.ModifyFlags(CENTRED_TOPMOST);
        return dialog.DoModal() == WN_IDOK ? 0 : 5;
    }
    if (c.collecting && !isLiveNotice(c.collecting)) c.collecting = nullptr;   // closed by the user meanwhile
    if (!c.collecting) {
        auto *dialog = new RcNoticeDlg(nullptr);
        if (!dialog) return 0;
        if (!dialog->Create(nullptr)) {
            delete dialog;
            return 0;
        }
        dialog->ModifyFlags(CENTRED_TOPMOST);
        if (!c.operationText.empty()) dialog->SetContext(c.operationText.c_str());
        c.collecting = dialog;
    }
    c.collecting->AddText(text);
    return 0;
}

void finishCollecting(Context &c) {
    RcNoticeDlg *dialog = c.collecting;
    c.collecting = nullptr;
    if (dialog && isLiveNotice(dialog)) dialog->DoModal();   // it goes with its window
}

}   // namespace rfbridge
