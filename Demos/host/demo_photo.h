// Demos/host/demo_photo.h
#pragma once

#include "quarn/ridriver.h"
#include "quarnwin.h"

// The demo's headline: a real part on a floor, rendered through a session
// view in the "photorealistic" style, written as TIFF and JPEG, and the same
// view through the scan-line, A-buffer and OpenGL styles.
struct DemoPhotoReport {
    void *ctx;
    // One step of the headline and its result ("ok" or not), one line each.
    void (*step)(void *ctx, const char *what, bool ok);
    // A file written, with what it shows.
    void (*file)(void *ctx, const char *path, const char *what);
};
// The kernel is started (with the kit) by the caller and stays started.
// Writes into outDir; width x height is the picture size (1280 x 960 in the
// demo). Returns the number of failed steps.
int demoPhotoRun(const char *outDir, int width, int height, const DemoPhotoReport *report);

// The demo's windows: their procedure repaints from demoPaintingDriver's
// picture store (when set); demoPumpMessages dispatches what is queued.
extern RtDriver *demoPaintingDriver;
WnResult demoWindowProc(WnWindow w, uint32_t message, WnWParam wParam, WnLParam lParam);
void demoPumpMessages();
