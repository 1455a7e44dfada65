/*
 * ristart.h - host-side start and stop of the whole kernel: the kit folder,
 * the fixed installation order of the kernel modules, the session manager's
 * start, and the catalogue of built-in compiled shaders.
 */
#ifndef QUARN_RISTART_H
#define QUARN_RISTART_H

#include "quarn/ribase.h"
#include "quarn/risystem.h"

RI_EXTERN_C_BEGIN

/* The host's single start call: RiKernelStartModules with no diagnostics
 * callback and no window, then RiKernelStartSessionManager with flags 2; the
 * OR of both. Any non-zero result is a failed start. */
RI_API RtStatus RiKernelInitialise(void);
/* Initialises the kernel, installs the memory manager, the message file of
 * the kit folder, the driver module and every other module in their fixed
 * order, and starts them. With a window, the display driver draws into it. */
RI_API RtStatus RiKernelStartModules(RtDiagnosticCallBack diagnostics, void *window);
/* Installs the kernel modules in their fixed order; the status of the closing
 * RiSystemStart. */
RI_API RtStatus RiKernelInstallModules(void);
RI_API RtStatus RiKernelStartSessionManager(RtNat32 startupFlags);
/* Gives the named driver the session manager's text input and output. */
RI_API RtStatus RiDriverSetTextCallBacks(const char *driverName);
/* RiSystemTerminate, then closes the message file of RiKernelStartModules. */
RI_API RtStatus RiKernelTerminate(void);

/* Defines the library's compiled shaders in their fixed order; a definition
 * that fails does not stop the later ones. */
RI_API void RiInitialiseBuiltInShaders(void);

/* The name of the kit folder "Sunmills" next to the executable. */
#define RI_KIT_FOLDER_NAME "Sunmills"

RI_EXTERN_C_END

#endif
