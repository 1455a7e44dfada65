// wireint.h - the wireframe renderer's module state, shared by the module
// frame (module.cpp) and the drawing of the scene (draw.cpp).
#ifndef QUARN_WIREINT_H
#define QUARN_WIREINT_H

#include "quarn/ridriver.h"
#include "quarn/rirenwir.h"

struct WireframeState {
    // Controls.
    RtBoolean boxes = RI_FALSE;
    RtInt32 expandLimit = -1;
    RtBoolean allEdges = RI_FALSE;
    // The current view's image window (x0, x1, y0, y1), handed to ImageBegin.
    const RtNat32 *window = nullptr;
    // The current driver's operations.
    RtDrvOpImageBegin imageBegin = nullptr;
    RtDrvOpVoid imageEnd = nullptr;
    RtDrvOpPointer polylineBegin = nullptr;
    RtDrvOpVoid polylineEnd = nullptr;
    RtDrvOpVoid checkInterrupt = nullptr;
    RtDrvOpIndex imageType = nullptr;
    RtDrvOpPrimitive imagePrimitive = nullptr;
    RtDrvOpPointer primGeometry = nullptr;
    // The kernel's render-status word.
    RtNat32 *statusWord = nullptr;
    // Edge flags that make an edge of a primitive's edge list visible.
    RtNat32 edgeListMask = 0x280u;
};

WireframeState *wireState();

// Reads the image-window address of the current view (null when there is
// no view to read it from).
const RtNat32 *wireImageWindow();

// Execute RI_EXECUTE_WIREFRAME.
RtStatus wireRender(WireframeState *s);

#endif
