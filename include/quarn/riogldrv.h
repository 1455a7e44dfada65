/*
 * riogldrv.h - the OpenGL device (module 116, "riogldrv"): owns every GL
 * rendering context of the process and binds one to what the current output
 * driver draws into (a window, a kernel image, or a private image handed to
 * the driver at image end), so that a renderer can draw a frame between an
 * image begin and an image end without knowing where the pixels go.
 *
 * Contexts of one pixel format share display lists and textures through
 * share groups; a renderer keys its cached GL objects by the group id.
 * Windows are the window layer's handles (WnWindow), passed as void *.
 */
#ifndef QUARN_RIOGLDRV_H
#define QUARN_RIOGLDRV_H

#include "quarn/ribase.h"
#include "quarn/riimage.h"

RI_EXTERN_C_BEGIN

/* Controls (RtEnum / RtBoolean). */
#define RI_CONTROL_OPENGL_DEVICE_MODE 0x740001u          /* 0 automatic, 1 caller-selected, 2 external */
#define RI_CONTROL_OPENGL_DEVICE_DOUBLE_BUFFER 0x740002u /* default true */
#define RI_CONTROL_OPENGL_DEVICE_SOFTWARE 0x740003u      /* default false */
#define RI_CONTROL_OPENGL_DEVICE_SHARE_LISTS 0x740004u   /* default true */
#define RI_CONTROL_OPENGL_DEVICE_OFFSCREEN 0x740005u     /* default true */

#define RI_OPENGL_DEVICE_MODE_AUTOMATIC 0u
#define RI_OPENGL_DEVICE_MODE_SELECTED 1u
#define RI_OPENGL_DEVICE_MODE_EXTERNAL 2u

/* Callback ids (query 12). Sets are accepted for 0x740003, 0x740004,
 * 0x740005 and 0x74000C to 0x74000F only. */
#define RI_CALLBACK_OPENGL_DEVICE_RECT_SET 0x740001u
#define RI_CALLBACK_OPENGL_DEVICE_PRESENT 0x740002u
#define RI_CALLBACK_OPENGL_DEVICE_INTERRUPT_CHECK 0x740003u
#define RI_CALLBACK_OPENGL_DEVICE_REDRAW_TIMER_START 0x740004u
#define RI_CALLBACK_OPENGL_DEVICE_REDRAW_TIMER_HANDLE 0x740005u
#define RI_CALLBACK_OPENGL_DEVICE_WINDOW_MAKE_CURRENT 0x740006u
#define RI_CALLBACK_OPENGL_DEVICE_WINDOW_SELECT 0x740007u
#define RI_CALLBACK_OPENGL_DEVICE_WINDOW_DESTROY 0x740008u
#define RI_CALLBACK_OPENGL_DEVICE_IMAGE_MAKE_CURRENT 0x740009u
#define RI_CALLBACK_OPENGL_DEVICE_IMAGE_SELECT 0x74000Au
#define RI_CALLBACK_OPENGL_DEVICE_IMAGE_DESTROY 0x74000Bu
#define RI_CALLBACK_OPENGL_DEVICE_GROUP_ID_HOOK 0x74000Cu
#define RI_CALLBACK_OPENGL_DEVICE_HOOK_D 0x74000Du
#define RI_CALLBACK_OPENGL_DEVICE_HOOK_E 0x74000Eu
#define RI_CALLBACK_OPENGL_DEVICE_RELEASE_NOTIFY 0x74000Fu
#define RI_CALLBACK_OPENGL_DEVICE_DESCRIPTOR_CREATE 0x740010u
#define RI_CALLBACK_OPENGL_DEVICE_DESCRIPTOR_DESTROY 0x740011u
#define RI_CALLBACK_OPENGL_DEVICE_DESCRIPTOR_SET 0x740012u
#define RI_CALLBACK_OPENGL_DEVICE_DESCRIPTOR_GET 0x740013u
#define RI_CALLBACK_OPENGL_DEVICE_DESCRIPTOR_MAKE_CURRENT 0x740014u
#define RI_CALLBACK_OPENGL_DEVICE_DESCRIPTOR_DESTROY_CONTEXT 0x740015u
#define RI_CALLBACK_OPENGL_DEVICE_DESCRIPTOR_GET_CURRENT 0x740016u
#define RI_CALLBACK_OPENGL_DEVICE_DESCRIPTOR_SELECT 0x740017u

/* Descriptor items. */
#define RI_OPENGL_DESCRIPTOR_WINDOW 1u
#define RI_OPENGL_DESCRIPTOR_IMAGE 2u
#define RI_OPENGL_DESCRIPTOR_PIXEL_FORMAT 3u
#define RI_OPENGL_DESCRIPTOR_KIND 64u

/* Items of RiOpenGLDeviceQuery. */
#define RI_OPENGL_QUERY_RED_BITS 1u
#define RI_OPENGL_QUERY_GREEN_BITS 2u
#define RI_OPENGL_QUERY_BLUE_BITS 3u
#define RI_OPENGL_QUERY_ALPHA_BITS 4u
#define RI_OPENGL_QUERY_DEPTH_BITS 5u
#define RI_OPENGL_QUERY_STENCIL_BITS 6u
#define RI_OPENGL_QUERY_PIXEL_FORMAT 7u
#define RI_OPENGL_QUERY_ACCELERATION 8u
#define RI_OPENGL_QUERY_KIND 9u
#define RI_OPENGL_QUERY_SWAP_METHOD 10u
#define RI_OPENGL_QUERY_DOUBLE_BUFFERED 11u

/* A target for explicit context selection: four 32-bit words in the
 * original; the window and image are pointer-sized here. */
typedef struct RtOpenGLDeviceDescriptor {
    RtImage *image;
    void *window;
    RtInt32 pixelFormat;
    RtEnum kind; /* 0 none, 1 window, 2 image */
} RtOpenGLDeviceDescriptor;

/* The description of a context's pixel format (eleven 32-bit words). */
typedef struct RtOpenGLContextInfo {
    RtNat32 redBits, greenBits, blueBits, alphaBits, depthBits, stencilBits;
    RtNat32 glPixelFormat; /* 0x1908, GL_RGBA */
    RtNat32 doubleBuffered;
    RtNat32 kind;          /* 1 with a window, 2 without */
    RtNat32 acceleration;  /* 0 generic, 1 accelerated, 2 memory window */
    RtNat32 swapMethod;    /* 0 undefined, 1 copy, 2 exchange */
} RtOpenGLContextInfo;

/* Slot shapes. */
typedef RtInt32 (*RtOpenGLInterruptCheck)(void *window);
typedef RtStatus (*RtOpenGLRedrawTimerStart)(void *window, RtNat32 delayMs);
typedef RtStatus (*RtOpenGLRedrawTimerHandle)(void *window, RtNat32 timerId);
typedef RtInt32 (*RtOpenGLGroupIdHook)(void);
typedef void (*RtOpenGLReleaseNotify)(RtInt32 groupId);

RI_API RtStatus RiEntryOpenGLDevice(RtNat32 query, RtData *answer);

/* ---- Callback functions (also reachable through query 12). ---- */
RI_API void RiOpenGLDeviceRectSet(RtInt32 x, RtInt32 y, RtInt32 width, RtInt32 height);
RI_API RtStatus RiOpenGLDevicePresent(void);
RI_API RtInt32 RiOpenGLDeviceInterruptCheck(void *window);
RI_API RtStatus RiOpenGLDeviceRedrawTimerStart(void *window, RtNat32 delayMs);
RI_API RtStatus RiOpenGLDeviceRedrawTimerHandle(void *window, RtNat32 timerId);
RI_API RtStatus RiOpenGLDeviceWindowMakeCurrent(void *window, RtInt32 pixelFormat);
RI_API RtStatus RiOpenGLDeviceWindowSelect(void *window);
RI_API RtStatus RiOpenGLDeviceWindowDestroy(void *window);
RI_API RtStatus RiOpenGLDeviceImageMakeCurrent(RtImage *image, RtInt32 ignored);
RI_API RtStatus RiOpenGLDeviceImageSelect(RtImage *image);
RI_API RtStatus RiOpenGLDeviceImageDestroy(RtImage *image);
RI_API RtOpenGLDeviceDescriptor *RiOpenGLDeviceDescriptorCreate(void);
RI_API RtStatus RiOpenGLDeviceDescriptorDestroy(RtOpenGLDeviceDescriptor *descriptor);
RI_API RtStatus RiOpenGLDeviceDescriptorSet(RtOpenGLDeviceDescriptor *descriptor, RtNat32 item, const RtData *value);
RI_API RtStatus RiOpenGLDeviceDescriptorGet(RtOpenGLDeviceDescriptor *descriptor, RtNat32 item, RtData *value);
RI_API RtStatus RiOpenGLDeviceDescriptorMakeCurrent(RtOpenGLDeviceDescriptor *descriptor);
RI_API RtStatus RiOpenGLDeviceDescriptorDestroyContext(RtOpenGLDeviceDescriptor *descriptor);
RI_API RtOpenGLDeviceDescriptor *RiOpenGLDeviceDescriptorGetCurrent(void);
RI_API RtStatus RiOpenGLDeviceDescriptorSelect(RtOpenGLDeviceDescriptor *descriptor);

/* ---- Direct operations. ---- */
/* Binds a context to the current driver's target (mode 0) and makes it
 * current: 18 when an image is already begun. */
RI_API RtStatus RiOpenGLDeviceImageBegin(void);
/* Releases the context, copies the picture to its window or image and, in
 * mode 0, removes the frame's context: 18 when no image is begun. */
RI_API RtStatus RiOpenGLDeviceImageEnd(void);
RI_API RtStatus RiOpenGLDeviceSwap(void);
/* The share-group id of the current context; the external hook's answer
 * in mode 2; -1 when there is neither. */
RI_API RtInt32 RiOpenGLDeviceGroupId(void);
/* Makes a context of the group current (0: the current context), e.g. to
 * delete a GL object of another group; RiOpenGLDeviceEnd undoes it. */
RI_API RtStatus RiOpenGLDeviceBegin(RtInt32 groupId);
RI_API RtStatus RiOpenGLDeviceEnd(void);
/* Destroys every context and share group. */
RI_API RtStatus RiOpenGLDeviceTerminate(void);
/* 0 when GL_EXTENSIONS holds the name as a whole word, else 256. */
RI_API RtStatus RiOpenGLDeviceExtensionSupported(const char *name);
/* 0 found, 256 not found (*address := null), 16 for a null out. */
RI_API RtStatus RiOpenGLDeviceGetProc(const char *name, RtFunc *address);
RI_API RtStatus RiOpenGLDeviceGetCgProc(const char *name, RtFunc *address);
/* Pixel-format facts of the current context (items above). */
RI_API RtStatus RiOpenGLDeviceQuery(RtNat32 item, RtData *out);
/* Screen position and size of the current window's client area. */
RI_API RtStatus RiOpenGLDeviceWindowRect(RtInt32 *x, RtInt32 *y, RtInt32 *width, RtInt32 *height);

RI_EXTERN_C_END

#endif
