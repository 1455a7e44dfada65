// A stand-in for the OpenGL device (module 116) for the renderer's tests:
// every frame gets a new EGL pbuffer context (surfaceless Mesa) sized to the
// in-memory image driver's image, made in one share group with a root
// context, and the picture is read back into that image, upright and in RGB
// order, at image end. The program's definitions take the place of the
// device functions the renderer references weakly.
#ifndef QUARN_TESTS_GLREN_EGL_DEVICE_H
#define QUARN_TESTS_GLREN_EGL_DEVICE_H

#include "quarn/ribase.h"

namespace egldev {

struct Log {
    int imageBegins = 0, imageEnds = 0, swaps = 0, terminates = 0, groupBegins = 0;
    int contextsMade = 0;
};

Log &log();
void reset();
// The next image begin fails with this status (0: succeeds).
void failNextBegin(unsigned status);
// Whether the stand-in can make contexts on this machine.
bool available();
// Counts the root contexts made: a new share group after a terminate.
unsigned rootGeneration();
// Entry points of the Cg runtime: the device answers a name with what this
// function returns (null: absent, as on this platform). A program with a
// fake runtime installs its lookup here; null removes it.
using CgLookup = RtFunc (*)(const char *name);
void setCgLookup(CgLookup lookup);

} // namespace egldev

#endif
