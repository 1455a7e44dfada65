// devstate.h - the OpenGL device's module state, shared by its files.
#ifndef QUARN_RIOGLDRV_DEVSTATE_H
#define QUARN_RIOGLDRV_DEVSTATE_H

#include "quarn/ridriver.h"
#include "riogldrv/gldevice.h"

namespace ogldev {

constexpr RtModuleId MODULE = 116;

typedef RtStatus (*DriverCheck)(RtDriver *driver);

struct DeviceState {
    RtOpenGLContextTable *table;
    RtEnum mode;
    RtBoolean doubleBuffer;
    RtBoolean software;
    RtBoolean shareLists;
    RtBoolean offscreen;
    // A part of the memory DIB. The same numbers, shifted by the driver's offsets, place it in the
    // window. They count only while copySet is true.
    RtInt32 copyX, copyY, copyWidth, copyHeight;
    RtBoolean copySet;
    // Owned here from a frame's begin to its end, when the driver is neither the window nor the
    // image driver.
    RtImage *privateImage;
    RtOpenGLInterruptCheck interruptCheck;
    RtOpenGLRedrawTimerStart timerStart;
    RtOpenGLRedrawTimerHandle timerHandle;
    RtOpenGLGroupIdHook groupHook;
    RtFunc hookD, hookE;
    RtOpenGLReleaseNotify releaseNotify;
    // Not null once started: moduleStart and moduleUpdate fall back to noInterrupt.
    DriverCheck driverCheck;
    void *cg, *cgGL;
    uintptr_t redrawTimer;
};

// Null until moduleStart has filled the record, and null again after moduleTerminate.
extern DeviceState *g_device;
// The last share-group id handed out in this process.
extern RtInt32 g_groupIds;

RtStatus remove(RtOpenGLDeviceContext *c);
RtStatus release(RtOpenGLDeviceContext *c);
RtStatus windowMakeCurrent(WnWindow window, RtInt32 pixelFormat);
RtStatus imageMakeCurrent(RtImage *image);
RtStatus windowDestroy(WnWindow window);
RtStatus imageDestroy(RtImage *image);
RtStatus terminateContexts();

} // namespace ogldev

#endif
