// Host-side start and stop of the kernel: the kit folder beside the
// executable, the system and memory manager, the message file, the driver
// module and the display driver, the other modules in their fixed order, and
// the session manager with its base directory and device callbacks.

#include <stdio.h>
#include <string.h>

#include "quarn/ridriver.h"
#include "quarn/rimemman.h"
#include "quarn/ristart.h"
#include "quarn/risysfile.h"
#include "startup_int.h"
#include "sys/sysplat.h"
#include "quarn/ridrvwin.h"
#include "quarn/riobject.h"
#include "quarn/risesman.h"

namespace {

constexpr RtModuleId MODULE_DRIVER = 26;
constexpr RtModuleId MODULE_DATA_OBJECTS = 112;
constexpr RtModuleId MODULE_SESSION_MANAGER = 23;
constexpr RtControlId CONTROL_DRIVER_MODE = 0x1A0011u;
constexpr RtControlId CONTROL_DRIVER_WINDOW = 0x1A0012u;
constexpr RtNat32 DRIVER_TEXT_INPUT = 0x1A0016u;
constexpr RtNat32 DRIVER_TEXT_OUTPUT = 0x1A0017u;
constexpr RtControlId CONTROL_SESMAN_BASE_DIRECTORY = 0x170007u;
constexpr RtControlId CONTROL_SESMAN_CREATE_DEVICE = 0x170009u;
constexpr RtControlId CONTROL_SESMAN_DESTROY_DEVICE = 0x17000Au;

void *messageFile; // opened by RiKernelStartModules, closed by RiKernelTerminate

// The kit folder: the executable's folder (ending with its separator)
// followed directly by "Sunmills". False when the path cannot be had.
bool kitFolder(char *buffer, size_t size) {
    char folder[4096];
    if (SysExecutableFolder(folder, sizeof folder) != 0) return false;
    int n = snprintf(buffer, size, "%s%s", folder, RI_KIT_FOLDER_NAME);
    return n > 0 && (size_t)n < size;
}

RtData typed(RtType type) {
    RtData d;
    memset(&d, 0, sizeof d);
    d.type = type;
    return d;
}

} // namespace

extern "C" {

RtStatus RiKernelStartModules(RtDiagnosticCallBack diagnostics, void *window) {
    char kit[4096];
    bool haveKit = kitFolder(kit, sizeof kit);
    RtStatus status = RiSystemInitialise();
    if (RI_STATUS_FAILED(status)) return status;
    RiInstallModule(RiEntryMemory);
    if (diagnostics) RiCallBackSet(RI_CALLBACK_DIAGNOSTIC, (RtFunc)diagnostics);

    char path[4200];
    messageFile = nullptr;
    if (haveKit) {
        snprintf(path, sizeof path, "%s/messages/english/diagnos", kit);
        messageFile = RiFileOpen(path, RI_FILE_READ);
    }
    RtData file = typed(RI_TYPE_GENERICPTR);
    file.u.ptr = messageFile;
    RiControlSet(RI_CONTROL_MESSAGE_FILE, &file);

    RiInstallModule(RiEntryDriver);
    RiSystemStart();
    if (RiModuleIsInitialised(MODULE_DRIVER, 0) == RI_OK) {
        RtData mode = typed(RI_TYPE_BITFIELD);
        mode.u.n32 = 1;
        RiControlSet(CONTROL_DRIVER_MODE, &mode);
        RiDriverSetTextCallBacks("ridrvnul");
        RiDriverSetTextCallBacks("ridrvimg");
    }
    RiInstallModule(RiEntryDriverWin);

    status = RiKernelInstallModules();
    if (RI_STATUS_FAILED(status) || !window) return status;

    // The display driver draws into the host's window; these statuses are
    // not looked at.
    if (RtDriver *display = RiDriverFindFromName("ridrvwin")) {
        RtData w = typed(RI_TYPE_GENERICPTR);
        w.u.ptr = window;
        RiDriverSet(display);
        RiControlSet(CONTROL_DRIVER_WINDOW, &w);
    }
    return status;
}

RtStatus RiKernelInstallModules(void) {
    // The statuses of the single installs are not looked at.
    for (const RtModuleOrderEntry &m : riModuleOrder) RiInstallModule(m.entry);
    return RiSystemStart();
}

RtStatus RiDriverSetTextCallBacks(const char *driverName) {
    RtDriver *driver = RiDriverFindFromName(driverName);
    RtStatus status = RiDriverSetCallBack(driver, DRIVER_TEXT_INPUT, (RtFunc)RiSessionTextInput);
    status |= RiDriverSetCallBack(driver, DRIVER_TEXT_OUTPUT, (RtFunc)RiSessionTextOutput);
    return status;
}

RtStatus RiKernelStartSessionManager(RtNat32 startupFlags) {
    char kit[4096];
    if (!kitFolder(kit, sizeof kit)) kit[0] = '\0';
    bool installed = false;
    if (RiModuleIsInitialised(MODULE_DATA_OBJECTS, 0) != RI_OK) {
        RtStatus s = RiInstallModule(RiEntryObject);
        if (s != RI_OK) return s;
        installed = true;
    }
    if (RiModuleIsInitialised(MODULE_SESSION_MANAGER, 0) != RI_OK) {
        RtStatus s = RiInstallModule(RiEntrySessionManager);
        if (s != RI_OK) return s;
        installed = true;
    }
    if (installed) {
        RtStatus s = RiSystemStart();
        if (RI_STATUS_FAILED(s)) return s;
    }
    // Without a session manager in the build there is nothing more to start.

    RtData base = typed(RI_TYPE_STRING);
    base.u.str = kit;
    RtStatus status = RiControlSet(CONTROL_SESMAN_BASE_DIRECTORY, &base);
    if (RI_STATUS_FAILED(status)) return status;
    status |= RiSessionManagerInitialise(startupFlags);
    RtData create = typed(RI_TYPE_FUNC);
    create.u.func = (RtFunc)RiSessionCreateDevice;
    status |= RiControlSet(CONTROL_SESMAN_CREATE_DEVICE, &create);
    RtData destroy = typed(RI_TYPE_FUNC);
    destroy.u.func = (RtFunc)RiSessionDestroyDevice;
    status |= RiControlSet(CONTROL_SESMAN_DESTROY_DEVICE, &destroy);
    return status;
}

RtStatus RiKernelInitialise(void) {
    RtStatus status = RiKernelStartModules(nullptr, nullptr);
    status |= RiKernelStartSessionManager(2);
    return status;
}

RtStatus RiKernelTerminate(void) {
    RtStatus status = RiSystemTerminate();
    if (messageFile) {
        // The kernel's file services have stopped with it; when their close
        // is no longer there the file is closed directly, so it never leaks.
        if (RiFileClose(messageFile) == RI_NO_HANDLER) fclose((FILE *)messageFile);
        messageFile = nullptr;
    }
    return status;
}

} // extern "C"
