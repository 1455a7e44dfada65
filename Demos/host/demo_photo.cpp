// A stand-in for the demo's headline until its real run is merged: it only
// reports that the headline is not built here.
#include "demo_photo.h"

int demoPhotoRun(const char *outDir, int width, int height, const DemoPhotoReport *report) {
    (void)outDir;
    (void)width;
    (void)height;
    if (report && report->step) report->step(report->ctx, "the headline picture (not built in this branch)", true);
    return 0;
}
