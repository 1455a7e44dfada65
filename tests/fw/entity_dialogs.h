// Helpers of the tests of the framework's right-click menus, renaming and
// entity dialogs: a menu's layout, an entity's name, the texts of a dialog,
// a callback handler that trims names or not and records applies, and a
// registered dialog's window that records the entity changes broadcast.
#ifndef QUARN_TESTS_FW_ENTITY_DIALOGS_H
#define QUARN_TESTS_FW_ENTITY_DIALOGS_H

#include <string>
#include <vector>

#include "fw_host.h"
#include "quarn/risesman.h"
#include "quarnfw/rfcallback.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfwindows.h"
#include "quarnwin.h"
#include "quarnwincls.h"

namespace entitydialogs {

// One entry of a menu: ">" for a pop-up, "-" for a separator (with
// separators; else they are left out), else the command.
inline std::vector<std::string> menuLayout(WnMenu menu, bool separators) {
    std::vector<std::string> out;
    for (int i = 0; menu && i < WnGetMenuItemCount(menu); ++i) {
        WnMenuItemInfo info{};
        info.size = sizeof info;
        info.mask = WN_MIIM_ID | WN_MIIM_FTYPE | WN_MIIM_SUBMENU;
        WnGetMenuItemInfo(menu, (uint32_t)i, 1, &info);
        if (info.subMenu) out.push_back(">");
        else if (info.type & WN_MFT_SEPARATOR) {
            if (separators) out.push_back("-");
        } else out.push_back(std::to_string(info.id));
    }
    return out;
}

// The entity's name ("" when it has none).
inline std::string entityName(RtEntity *entity) {
    RtData name{};
    if (RI_STATUS_FAILED(RiEntityGetVariable(entity, 0x8001u, &name)) || !name.u.str) return {};
    std::string out = name.u.str;
    RiGStringDestroy(name.u.str);
    return out;
}

// The text of a dialog's control.
inline std::string dlgItemText(WnWindow dialog, int id) {
    char buffer[256] = {};
    WnGetDlgItemText(dialog, id, buffer, sizeof buffer);
    return buffer;
}

// A dialog's caption.
inline std::string captionOf(WnWindow dialog) {
    char buffer[256] = {};
    WnGetWindowText(dialog, buffer, sizeof buffer);
    return buffer;
}

// A callback handler that trims names or not, and records the entities it
// is asked to apply, answering APPLY_ANSWER.
class NameHandler : public RcCallBackHandler {
public:
    static constexpr RtStatus APPLY_ANSWER = 7;

    explicit NameHandler(int trim) : m_trim(trim) {}
    int RemoveTrailingWhiteSpacesFromEntityNames() override { return m_trim; }
    RtStatus ApplyEntity(RtEntity *entity) override {
        applied.push_back(entity);
        return APPLY_ANSWER;
    }
    std::vector<RtEntity *> applied;

private:
    int m_trim;
};

// A registered dialog's window: records the entities of the broadcast
// changes of one code (2: name, 4: image).
class ChangeHost : public fwtest::FrameworkHost {
public:
    explicit ChangeHost(uint32_t code) : m_code(code) {}
    RtStatus RFM_EntityChanged(RtEntity *entity, uint32_t code) override {
        if (code == m_code) changes.push_back(entity);
        return 0;
    }
    std::vector<RtEntity *> changes;

private:
    uint32_t m_code;
};
// The dialog record a ChangeHost is registered with.
struct HostDialog : RcDialogWindow {};

}   // namespace entitydialogs

#endif
