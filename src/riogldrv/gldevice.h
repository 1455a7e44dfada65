// gldevice.h - the OpenGL device's context records, share groups and
// context table, and the operations on them that the module's interface
// reaches.
#ifndef QUARN_RIOGLDRV_GLDEVICE_H
#define QUARN_RIOGLDRV_GLDEVICE_H

#include "quarn/riogldrv.h"
#include "quarngl.h"

RI_EXTERN_C_BEGIN

typedef struct RtOpenGLDeviceContext {
    RtImage *image;              /* image contexts: the image drawn into */
    WgBitmap dib;                /* DIB section of image and memory-window contexts */
    WnBitmapInfoHeader *header;  /* its header, followed by room for three masks */
    void *dibPixels;
    WgBitmap previousBitmap;     /* selected into the memory DC before the DIB */
    WnWindow window;             /* window and memory-window contexts */
    WgDc dc;
    WnPalette palette;
    WgContext glContext;
    RtInt32 groupId;
    RtBoolean doubleBuffered;
    RtBoolean memoryWindow;
    RtNat32 bitsPerPixel;
    RtNat32 savedControlWord;
    RtInt32 pixelFormat;
    RtOpenGLContextInfo info;
    struct RtOpenGLDeviceContext *next;
} RtOpenGLDeviceContext;

typedef struct RtOpenGLShareGroup {
    RtOpenGLDeviceContext *master;
    RtInt32 pixelFormat;
    RtInt32 groupId;
    struct RtOpenGLShareGroup *next;
} RtOpenGLShareGroup;

typedef struct RtOpenGLContextTable {
    RtInt32 groupCounter;
    RtOpenGLShareGroup *groups;
    RtOpenGLDeviceContext *secondary;
    RtBoolean bound;
    RtOpenGLDeviceContext *contexts;
    RtOpenGLDeviceContext *current;
    RtOpenGLDeviceDescriptor *currentDescriptor;
    RtBoolean imageBegun;
    RtNat32 savedControlWord;
    WnInstance instance;
    const char *imageClass;
    const char *childImageClass;
} RtOpenGLContextTable;

/* Pixel format choice over the DC's formats; 0 when none fits. */
RI_API RtInt32 RiOpenGLDeviceChoosePixelFormat(WgDc dc, RtNat32 requiredFlags, RtInt32 acceleration, RtInt32 colour,
                                               RtInt32 depth, RtInt32 buffering, RtInt32 exactColourBits);
RI_API RtOpenGLDeviceContext *RiOpenGLDeviceWindowContextCreate(WnWindow window, RtInt32 pixelFormat);
RI_API RtStatus RiOpenGLDeviceDIBCreate(RtOpenGLDeviceContext *record, RtInt32 width, RtInt32 height,
                                        RtBoolean withPalette);
RI_API WnPalette RiOpenGLDevicePaletteCreate(WgDc dc);
RI_API RtStatus RiOpenGLDeviceContextActivate(RtOpenGLDeviceContext *record);
/* The context table and the current context (null before start). */
RI_API RtOpenGLContextTable *RiOpenGLDeviceContextTable(void);

RI_EXTERN_C_END

#endif
