// The demo CAD host: it drives the library through the host functions only,
// as a modelling program would. It reads a real part with its own solid
// modeller, names a session after the model in a scratch folder, hands the
// library the part's facets, an instance of the part moved beside it and
// the transforms, renders into its view window with the progress shown in
// its status line, picks a part, writes the window as host-view.png, opens
// the Rendering Manager on its material page (rendering-manager.png),
// exports the view through the export window as host-export.bmp and saves
// the session next to the model.
//
//   quarn_hostdemo <output folder> [model file]
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "modeller.h"
#include "quarn/ra.h"

namespace {

const char *const DEFAULT_MODEL = "/usr/share/opencascade/data/step/linkrods.step";
constexpr int VIEW_WIDTH = 640, VIEW_HEIGHT = 480, STATUS_HEIGHT = 22;

int failures = 0;

void check(const char *what, bool ok) {
    printf("  [%s] %s\n", ok ? "ok" : "FAILED", what);
    if (!ok) ++failures;
}

// What the view window heard of the renders.
struct Progress {
    int started = 0, ended = 0, last = -1;
    WnWindow status = nullptr;
};
Progress progress;

WnResult viewProc(WnWindow window, uint32_t message, WnWParam wParam, WnLParam lParam) {
    char line[96];
    switch (message) {
    case RA_MSG_RENDER_STARTED:
        ++progress.started;
        progress.last = 0;
        WnSendMessage(progress.status, WN_SB_SETTEXT, 0, (WnLParam) "Rendering...");
        return 0;
    case RA_MSG_RENDER_PROGRESS:
        progress.last = (int)wParam;
        snprintf(line, sizeof line, "Rendering: %d%%", (int)wParam);
        WnSendMessage(progress.status, WN_SB_SETTEXT, 0, (WnLParam)line);
        return 0;
    case RA_MSG_RENDER_ENDED:
        ++progress.ended;
        WnSendMessage(progress.status, WN_SB_SETTEXT, 0, (WnLParam) "Ready");
        return 0;
    case RA_MSG_STATUS_TEXT:
        if (lParam) WnSendMessage(progress.status, WN_SB_SETTEXT, 1, lParam);
        return 0;
    default:
        return WnDefWindowProc(window, message, wParam, lParam);
    }
}

void pump() {
    WnMessage m;
    for (int i = 0; i < 10000 && WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE); ++i) {
        WnTranslateMessage(&m);
        WnDispatchMessage(&m);
    }
}

// Serves the window until the render has ended (or five minutes have passed).
bool waitForRender(int endsBefore) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    while (progress.ended == endsBefore && std::chrono::steady_clock::now() < limit) {
        pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pump();
    return progress.ended > endsBefore;
}

// The OpenGL matrices of a camera looking at the part's box from above and
// in front, with a perspective that holds the whole box (OpenGL's arrays,
// which are the library's row-vector rows).
void frameBox(const SPAposition &low, const SPAposition &high, double model[16], double projection[16]) {
    const double centre[3] = {(low.x() + high.x()) / 2, (low.y() + high.y()) / 2, (low.z() + high.z()) / 2};
    const double dx = high.x() - low.x(), dy = high.y() - low.y(), dz = high.z() - low.z();
    const double radius = 0.5 * std::sqrt(dx * dx + dy * dy + dz * dz);
    const double distance = radius / std::sin(25.0 * M_PI / 180.0);
    double dir[3] = {0.55, -0.7, 0.45}; // from the centre towards the eye
    const double length = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
    for (double &c : dir) c /= length;
    const double eye[3] = {centre[0] + dir[0] * distance, centre[1] + dir[1] * distance, centre[2] + dir[2] * distance};
    // gluLookAt with z up.
    const double f[3] = {-dir[0], -dir[1], -dir[2]};
    const double up[3] = {0, 0, 1};
    double s[3] = {f[1] * up[2] - f[2] * up[1], f[2] * up[0] - f[0] * up[2], f[0] * up[1] - f[1] * up[0]};
    const double sl = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
    for (double &c : s) c /= sl;
    const double u[3] = {s[1] * f[2] - s[2] * f[1], s[2] * f[0] - s[0] * f[2], s[0] * f[1] - s[1] * f[0]};
    const double rows[3][3] = {{s[0], s[1], s[2]}, {u[0], u[1], u[2]}, {-f[0], -f[1], -f[2]}};
    for (int i = 0; i < 16; ++i) model[i] = 0;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) model[c * 4 + r] = rows[r][c];
        model[12 + r] = -(rows[r][0] * eye[0] + rows[r][1] * eye[1] + rows[r][2] * eye[2]);
    }
    model[15] = 1;
    // gluPerspective, 50 degrees vertically.
    const double nearPlane = std::max(distance - 2 * radius, distance * 0.05), farPlane = distance + 2 * radius;
    const double aspect = (double)VIEW_WIDTH / VIEW_HEIGHT, t = 1 / std::tan(25.0 * M_PI / 180.0);
    for (int i = 0; i < 16; ++i) projection[i] = 0;
    projection[0] = t / aspect;
    projection[5] = t;
    projection[10] = (farPlane + nearPlane) / (nearPlane - farPlane);
    projection[11] = -1;
    projection[14] = 2 * farPlane * nearPlane / (nearPlane - farPlane);
}

} // namespace

// The descendant of the window with the control id, or null.
WnWindow findControl(WnWindow root, int id) {
    for (WnWindow c = WnGetWindow(root, WN_GW_CHILD); c; c = WnGetWindow(c, WN_GW_HWNDNEXT)) {
        if (WnGetDlgCtrlID(c) == id) return c;
        if (WnWindow found = findControl(c, id)) return found;
    }
    return nullptr;
}

// The user of the export window: one step per tick of a timer that runs
// while the window's loop serves the thread. The user picks the Windows
// bitmap type, names the file through the panel's save dialog, renders
// and closes the window.
struct ExportUser {
    std::string file;
    int step = 0;
    bool typed = false, named = false, rendered = false, closed = false;
    uintptr_t timer = 0;
};
ExportUser exportUser;
const char *const EXPORT_TITLE = "Marvane: Export Image to File";

void exportSaveDialog(const WnCommonDialogAsk *, WnCommonDialogAnswer *answer, void *) {
    answer->action = WN_CDLG_OK;
    answer->files = exportUser.file.c_str();
}

void pressOn(WnWindow control) {
    WnSendMessage(WnGetParent(control), WN_WM_COMMAND,
                  (WnWParam)((uint32_t)WnGetDlgCtrlID(control) | (WN_BN_CLICKED << 16)), (WnLParam)control);
}

void exportStep(WnWindow, uint32_t, uintptr_t, uint32_t) {
    WnWindow window = WnFindWindow(nullptr, EXPORT_TITLE);
    if (!window) return;
    switch (exportUser.step++) {
    case 0: {   // the type list: Windows bitmap
        WnWindow type = findControl(window, 50001);
        const int count = type ? (int)WnSendMessage(type, WN_CB_GETCOUNT, 0, 0) : 0;
        for (int i = 0; i < count && !exportUser.typed; ++i) {
            char text[128] = {};
            WnSendMessage(type, WN_CB_GETLBTEXT, (WnWParam)i, (WnLParam)text);
            if (std::string(text).find("Bitmap") == std::string::npos) continue;
            WnSendMessage(type, WN_CB_SETCURSEL, (WnWParam)i, 0);
            WnSendMessage(WnGetParent(type), WN_WM_COMMAND, (WnWParam)(50001u | (WN_CBN_SELCHANGE << 16)),
                          (WnLParam)type);
            exportUser.typed = true;
        }
        break;
    }
    case 1:   // the file, chosen in the save dialog
        if (WnWindow browse = findControl(window, 50008)) {
            WnTestSetCommonDialogScript(exportSaveDialog, nullptr);
            pressOn(browse);
            WnTestSetCommonDialogScript(nullptr, nullptr);
            char text[1024] = {};
            if (WnWindow field = findControl(window, 50007)) WnGetWindowText(field, text, (int)sizeof text);
            exportUser.named = exportUser.file == text;
        }
        break;
    case 2:   // render
        if (WnWindow render = findControl(window, 50009)) {
            pressOn(render);
            exportUser.rendered = true;
        }
        break;
    default:
        WnPostMessage(window, WN_WM_CLOSE, 0, 0);
        exportUser.closed = true;
        WnKillTimer(nullptr, exportUser.timer);
        exportUser.timer = 0;
        break;
    }
}

int main(int argc, char **argv) {
    // Absolute, as the save dialog answers the export window's file.
    std::error_code absent;
    std::string outputFolder = argc > 1 ? argv[1] : ".";
    if (std::filesystem::path whole = std::filesystem::absolute(outputFolder, absent); !absent)
        outputFolder = whole.lexically_normal().string();
    while (outputFolder.size() > 1 && outputFolder.back() == '/') outputFolder.pop_back();
    const std::string source = argc > 2 ? argv[2] : DEFAULT_MODEL;
    printf("The demo CAD host: %s through the host functions\n", source.c_str());
    if (access(source.c_str(), R_OK) != 0) {
        printf("  the model %s cannot be read (the occt-misc package holds it)\n", source.c_str());
        return 1;
    }
    // The host keeps its model in a scratch folder; the session file goes
    // beside it.
    char pattern[] = "/tmp/quarn-hostdemo-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::filesystem::path folder = pattern;
    const std::filesystem::path model = folder / std::filesystem::path(source).filename();
    std::error_code error;
    std::filesystem::copy_file(source, model, error);
    check("the model copied into the host's folder", !error);

    check("RaInitialiseDLL starts the library", RaInitialiseDLL() == 0);

    // The host's frame: a view window above a status line.
    WnWindowClass cls{};
    cls.proc = viewProc;
    cls.className = "quarn_hostdemo_view";
    WnRegisterClass(&cls);
    WnWindowClass frameClass{};
    frameClass.proc = WnDefWindowProc;
    frameClass.background = (WnBrush)(intptr_t)(WN_COLOR_BTNFACE + 1);
    frameClass.className = "quarn_hostdemo_frame";
    WnRegisterClass(&frameClass);
    WnWindow frame = WnCreateWindow(0, "quarn_hostdemo_frame", "Host", WN_WS_POPUP | WN_WS_VISIBLE, 0, 0, VIEW_WIDTH,
                                    VIEW_HEIGHT + STATUS_HEIGHT, nullptr, nullptr, nullptr, nullptr);
    WnWindow view = WnCreateWindow(0, "quarn_hostdemo_view", "", WN_WS_CHILD | WN_WS_VISIBLE, 0, 0, VIEW_WIDTH,
                                   VIEW_HEIGHT, frame, nullptr, nullptr, nullptr);
    progress.status = WnCreateWindow(0, WN_STATUSCLASSNAME, "", WN_WS_CHILD | WN_WS_VISIBLE, 0, VIEW_HEIGHT,
                                     VIEW_WIDTH, STATUS_HEIGHT, frame, nullptr, nullptr, nullptr);
    const int32_t parts[2] = {200, -1};
    WnSendMessage(progress.status, WN_SB_SETPARTS, 2, (WnLParam)parts);
    check("the host's view window and status line", frame && view && progress.status);

    // The session, named after the model file.
    const std::string sessionName = model.filename().string();
    WcString given;
    RaSession session = RaCreateSession(sessionName.c_str(), given, WcString(model.c_str()));
    check("RaCreateSession names a session after the model", session != nullptr);
    const WcString name(sessionName.c_str());

    // The host's modeller reads the part; the library gets its facets.
    outcome read;
    BODY *body = ModellerReadFile(model.c_str(), &read);
    check("the host's modeller reads the part", body != nullptr);
    RtPrim *part = nullptr;
    if (body) {
        // The part's faces are two-sided, so its mesh is lit from either side.
        for (const auto &face : body->faces()) face->set_sides(DOUBLE_SIDED);
        const unsigned added = RaAddACISFacets(name, part, body, WcString(""), 0x00B07030, 0.0, true, true);
        check("RaAddACISFacets makes the part's mesh", added == 0 && part);
    }
    SPAposition low, high;
    if (body) {
        ENTITY_LIST whole;
        whole.add(body);
        api_get_entity_box(whole, nullptr, low, high);
    }
    // A second copy of the part, an instance beside the first; the first
    // turned a little about its vertical axis.
    if (part) {
        std::vector<RtPrim *> components{part};
        RtPrim *instance = nullptr;
        check("RaAddInstance places an instance of the part", RaAddInstance(name, instance, components) == 0);
        const double shift = 1.15 * (high.x() - low.x());
        check("RaSetTransform moves the instance beside the part",
              RaSetTransform(name, instance, 0, 0, 0, shift, 0, 0) == 0);
        check("RaSetTransform turns the part", RaSetTransform(name, part, 0, 0, 10, 0, 0, 0) == 0);
        low = SPAposition(low.x() - 0.2 * shift, low.y(), low.z());
        high = SPAposition(high.x() + shift, high.y(), high.z());
        check("RaUpdateSessionGeometry shows the part and its instance", RaUpdateSessionGeometry(name) == 0);
    }

    // The view on the host's window, the camera, and a standard render.
    RaSessionView sessionView = RaCreateSessionView(sessionName.c_str(), view);
    check("RaCreateSessionView on the host's window", sessionView != nullptr);
    double modelMatrix[16], projection[16];
    frameBox(low, high, modelMatrix, projection);
    check("RaSetView gives the view the host's camera", RaSetView(view, modelMatrix, projection) == 0);
    const int ends = progress.ended;
    RaRender(view, RA_RENDER_STANDARD);
    const bool rendered = waitForRender(ends);
    printf("  progress: %d start(s), last percentage %d, %d end(s)\n", progress.started, progress.last,
           progress.ended);
    check("the render ran with its progress in the status line", rendered && progress.started > 0);

    // A click on the middle of the picture picks a part.
    RaPick(view, VIEW_WIDTH / 2, VIEW_HEIGHT / 2, 0);
    const WcString material = RaGetMaterialName(name, part);
    printf("  picked at the middle of the view; the part's material is \"%s\"\n", (const char *)material);
    check("the part has its base-colour material", material == WcString("BC48,112,176(0)"));
    RaRender(view, RA_RENDER_REPAINT);
    pump();

    const std::string png = outputFolder + "/host-view.png";
    remove(png.c_str());
    check("host-view.png is the host's window", WnTestGrabWindowToPng(frame, png.c_str()) != 0);
    printf("  %s\n", png.c_str());

    // The Rendering Manager on its material page, beside the host.
    check("RaMaterialManager opens the Rendering Manager", RaMaterialManager(frame) == 0);
    for (int i = 0; i < 30; ++i) {
        pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    WnWindow manager = WnFindWindow(nullptr, "Rendering Manager");
    const std::string managerPng = outputFolder + "/rendering-manager.png";
    remove(managerPng.c_str());
    check("rendering-manager.png is the Rendering Manager on its material page",
          manager && WnTestGrabWindowToPng(manager, managerPng.c_str()) != 0);
    printf("  %s\n", managerPng.c_str());

    // The view exported through the export window as a Windows bitmap.
    exportUser.file = outputFolder + "/host-export.bmp";
    remove(exportUser.file.c_str());
    exportUser.timer = WnSetTimer(nullptr, 0, 200, exportStep);
    RaExportToFile(view);
    if (exportUser.timer) WnKillTimer(nullptr, exportUser.timer);
    const bool written = std::filesystem::exists(exportUser.file);
    printf("  export window: type %s, file %s, rendered %s, closed %s; %s %s\n", exportUser.typed ? "chosen" : "not chosen",
           exportUser.named ? "named" : "not named", exportUser.rendered ? "yes" : "no",
           exportUser.closed ? "yes" : "no", exportUser.file.c_str(), written ? "written" : "missing");
    check("RaExportToFile writes the view as host-export.bmp and returns when the window is closed",
          exportUser.typed && exportUser.named && exportUser.rendered && exportUser.closed && written);

    RaSaveSession(name, WcString(model.c_str()));
    const std::filesystem::path sessionFile = folder / (model.filename().string() + ".mva");
    check("RaSaveSession writes the session beside the model", std::filesystem::exists(sessionFile));

    RaDestroySessionView(sessionName.c_str(), view);
    RaDestroySession(sessionName.c_str());
    if (body) api_del_entity(body);
    WnDestroyWindow(frame);
    pump();
    check("RaTerminateDLL stops the library", RaTerminateDLL() == 0);
    std::filesystem::remove_all(folder, error);
    printf("The demo CAD host: %s\n", failures ? "FAILED" : "done");
    return failures ? 1 : 0;
}
