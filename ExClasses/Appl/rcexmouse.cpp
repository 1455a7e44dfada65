// Mouse actions: what a click on a render view does. Selecting (with the
// options' selection mode, or a plain pick while Ctrl is held), making the
// selection's entities current, and measuring the illuminance at the
// clicked point or on a 5 x 5 grid of points around it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "quarn/riphoto.h"
#include "quarn/riselect.h"
#include "quarn/risysfile.h"
#include "quarnfw/rcexapp.h"
#include "quarnfw/rcexmouse.h"
#include "quarnfw/rcexselect.h"
#include "quarnfw/rcexview.h"

namespace {

constexpr uint32_t VIEW_PICK = 0xB08005u;
constexpr uint32_t VIEW_PICK_RESULT = 0xB00029u;
constexpr uint32_t VIEW_DEVICE_WIDTH = 0xB0801Du;
constexpr uint32_t VIEW_DEVICE_HEIGHT = 0xB0801Eu;
// Pick flags of the measuring picks: direct light, the final gather of the
// radiosity solution, or both.
constexpr uint32_t PICK_DIRECT = 0x90000u, PICK_INDIRECT = 0x110000u, PICK_TOTAL = 0x190000u;
constexpr uint32_t PICK_PLAIN = 0x10000u;
constexpr RtStatus NOTHING_FOUND = 2;
constexpr RtStatus CANNOT_OPEN = 0x40000022u;
// The grid: 5 x 5 points one pixel apart.
constexpr int32_t GRID_POINTS = 5;

// The wait cursor shown while the measuring runs.
class WaitCursor {
public:
    WaitCursor() : m_previous(WnSetCursor(WnLoadCursor(nullptr, WN_IDC_WAIT))) {}
    ~WaitCursor() { WnSetCursor(m_previous); }
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;

private:
    WnCursor m_previous;
};

// Picks at the point with the flags; the pick's status.
RtStatus pickAt(RtEntity *sessionView, int32_t x, int32_t y, uint32_t flags) {
    return RiEntityAction(sessionView, VIEW_PICK, x, y, flags);
}

// The illuminance in lux of the session view's last pick; false when the
// pick hit nothing.
bool lastPickIlluminance(RtEntity *sessionView, double *lux) {
    RtData result{};
    if (RiEntityGetVariable(sessionView, VIEW_PICK_RESULT, &result) != 0 || !result.u.ptr) return false;
    RtData colour{};
    RiPickResultGet(static_cast<RtPickResult *>(result.u.ptr), RI_PICK_ITEM_USER_VALUE, &colour);
    const RtDouble rgb[3] = {colour.u.dv[0], colour.u.dv[1], colour.u.dv[2]};
    *lux = RiPhotoConvertToPhoto(rgb);
    return true;
}

// The grid file: in the folder the TEMP variable names, else in /tmp.
std::string gridFilePath() {
    const char *folder = std::getenv("TEMP");
    return std::string(folder && *folder ? folder : "/tmp") + "/RadiosityGrid.txt";
}

// Creates (or empties) the grid file for writing. The name is fixed and the
// folder shared, so whatever another user placed there is never followed or
// written through: a symbolic link, or anything but a plain file, at the
// name makes the open fail.
FILE *createGridFile(const std::string &path) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return nullptr;
    }
    FILE *file = fdopen(fd, "w+b");
    if (!file) close(fd);
    return file;
}

// 'origin' - 2 kept inside [0, extent - 5], so that the whole grid lies on
// the device.
int32_t gridOrigin(int32_t clicked, uint32_t extent) {
    int64_t origin = (int64_t)clicked - 2;
    if (origin > (int64_t)extent - GRID_POINTS) origin = (int64_t)extent - GRID_POINTS;
    if (origin < 0) origin = 0;
    return (int32_t)origin;
}

} // namespace

WnWindow RcExMouseActionIllumAtPoint::m_status_bar = nullptr;

RcExMouseAction::~RcExMouseAction() = default;
RcExMouseActionSelect::~RcExMouseActionSelect() = default;
RcExMouseActionSetCurrEntity::~RcExMouseActionSetCurrEntity() = default;
RcExMouseActionIllumAtPoint::~RcExMouseActionIllumAtPoint() = default;

RtStatus RcExMouseActionSelect::ClickAction(RcExRenderView *view, int32_t x, int32_t y) {
    RcExOptions *options = RcExApp::GetOptions();
    if (!options) return 0;
    RcExSelectionMode *mode = options->GetSelectMode();
    // The layer reports a held key in the state's top bit.
    const bool controlHeld = (WnGetKeyState(WN_VK_CONTROL) & 0x8000) != 0;
    if (m_controlKey == 0 || !controlHeld || (mode->GetSelectMode() & 0xFFFFu) != 0) {
        RcExSelect(mode, view).SelectionClickEvent(x, y, 1);
    } else {
        RcExSelectionMode pick(3, RC_EX_SELECT_PICK);
        RcExSelect(&pick, view).SelectionClickEvent(x, y, 1);
    }
    return 0;
}

RtStatus RcExMouseActionSetCurrEntity::ClickAction(RcExRenderView *view, int32_t x, int32_t y) {
    (void)x;
    (void)y;
    RcExSelect(nullptr, view).SetCurrentEntitiesFromSelection();
    return 0;
}

RtStatus RcExMouseActionIllumAtPoint::ClickAction(RcExRenderView *view, int32_t x, int32_t y) {
    RtEntity *sessionView = view ? view->GetRtSessionView() : nullptr;
    if (!sessionView) return NOTHING_FOUND;
    uint32_t flags = PICK_PLAIN;
    const char *label = "";
    switch (m_kind) {
    case RC_EX_ILLUM_TOTAL: flags = PICK_TOTAL; label = "Total"; break;
    case RC_EX_ILLUM_DIRECT: flags = PICK_DIRECT; label = "Direct"; break;
    case RC_EX_ILLUM_INDIRECT: flags = PICK_INDIRECT; label = "Indirect"; break;
    case RC_EX_ILLUM_RADIOSITY_GRID: flags = PICK_DIRECT; break;
    }
    const auto show = [](const char *text) {
        if (m_status_bar && *text) WnSendMessage(m_status_bar, WN_SB_SETTEXT, 1, (WnLParam)text);
    };
    WaitCursor wait;

    if (m_kind != RC_EX_ILLUM_RADIOSITY_GRID) {
        const RtStatus status = pickAt(sessionView, x, y, flags);
        if (RI_STATUS_FAILED(status)) return status;
        double lux = 0;
        std::string text = "No geometry intersection at selected point";
        if (lastPickIlluminance(sessionView, &lux)) {
            char buffer[128];
            std::snprintf(buffer, sizeof buffer, "%s%s%f", label, "Illuminance = ", lux);
            text = buffer;
        }
        show(text.c_str());
        return 0;
    }

    RtData width{}, height{};
    RtStatus status = RiEntityGetVariable(sessionView, VIEW_DEVICE_WIDTH, &width);
    if (status != 0) return status;
    status = RiEntityGetVariable(sessionView, VIEW_DEVICE_HEIGHT, &height);
    if (status != 0) return status;
    const int32_t left = gridOrigin(x, width.u.n32), top = gridOrigin(y, height.u.n32);

    const std::string path = gridFilePath();
    FILE *file = createGridFile(path);
    if (!file) {
        const std::string text = "Error: Cannot open file '" + path + "'";
        show(text.c_str());
        return CANNOT_OPEN;
    }
    std::fprintf(file, "RadiosityGrid - source file : %s \n", path.c_str());
    std::fprintf(file, "Rows              :  %d, spacing %.2f units \n", GRID_POINTS, 1.0);
    std::fprintf(file, "Columns           :  %d, spacing %.2f units \n", GRID_POINTS, 1.0);
    std::fprintf(file, "Illuminance Units :  lux");
    std::fprintf(file, "\n\n");
    for (int32_t i = left; i < left + GRID_POINTS; ++i)
        for (int32_t j = top; j < top + GRID_POINTS; ++j) {
            status = pickAt(sessionView, i, j, PICK_DIRECT);
            if (RI_STATUS_FAILED(status)) {
                // No half-measured grid is left behind.
                RiFileClose(file);
                unlink(path.c_str());
                return status;
            }
            double lux = 0;
            if (lastPickIlluminance(sessionView, &lux))
                std::fprintf(file, "[ %d %d ] = %.2f\n", i, j, lux);
            else
                std::fprintf(file, "[ %d %d ] (no intersection with geometry)\n", i, j);
        }
    std::fprintf(file, "\n");
    RiFileClose(file);
    WnShellOpen(path.c_str());
    return 0;
}
