// photoint.h - the photometry module's private record, shared by its
// colour handles, its tone map and its query function.
#ifndef QUARN_RIPHOTO_PHOTOINT_H
#define QUARN_RIPHOTO_PHOTOINT_H

#include "quarn/rimemman.h"

struct PhotoModule {
    RtFreeList *colourHandles; // the colour-handle pool
    int measuring;             // 1 while a tone map's measuring render runs
};

// The record while the module is started, else null.
PhotoModule *photoModule();

#endif
