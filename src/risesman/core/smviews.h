// The least record of a session view that the session manager itself
// touches (its output device, the view copy it renders with, its entity
// table and its bindings), the render-state record of a session view, and
// the operations on both. The session views add to these records.
#ifndef QUARN_SMVIEWS_H
#define QUARN_SMVIEWS_H

#include "quarn/risesman.h"
#include "quarn/riview.h"
#include "risesman/tree/smfind.h"

struct RtSessionData;
struct RtGenericReference;

// View flags of a session view.
#define RI_SESSION_VIEW_DEVICE_MADE 0x40u  // the device was made by the session's device-create callback
#define RI_SESSION_VIEW_NO_DEVICE 0x2000u  // the view was set to no device
// Render flags: the view is locked (its camera is not refreshed).
#define RI_SESSION_VIEW_LOCKED 0x2u
// The device value that leaves a view without a device.
#define RI_SESSION_VIEW_DEVICE_NONE ((void *)1)
// Entity type of view configurations and their variable holding the view
// (an RtGenericPtr).
#define RI_VIEW_CONFIGURATION_TYPE 23u
#define RI_VIEW_CONFIGURATION_VAR_VIEW 0x1700008u

struct RtSessionView {
    RtEntity *entity;        // the session view's entity
    RtSessionData *session;  // the session it is bound to; null: it follows the current one
    void *device;            // null, or a driver
    RtNat32 viewFlags;
    RtNat32 renderFlags;
    RtEntityTable entities;  // current entities by type
    RtView view;             // the copy the view renders with, owned; null when none
    RtView viewSource;       // the view that copy was made from (compared only)
};

// Render-state record of a session view: four words, a distance (10.0), a
// word, the session view, then the device resource, the shader list and
// room, all zero at start.
struct RtSessionViewRenderState {
    RtNat32 words[4];
    RtDouble distance;
    RtNat32 active; // cleared by the release
    RtSessionView *sessionView;
    void *deviceResource;         // the device's rendering context, null when none
    RtGenericReference *shaders;  // held shader references, null when none
    RtNat8 reserved[16];
};

#pragma GCC visibility push(default)

// The rendering-context services of the view-render state: present once a
// device module provides them (null before). The release of a render state
// uses them to give up its device resource.
struct RtSmViewGLServices {
    void *(*current)(void);              // the current context, or null
    RtStatus (*makeCurrent)(void *context); // null: no context current
    RtStatus (*destroy)(void *context);
};
extern const RtSmViewGLServices *smViewGLServices;

extern "C" {
RtStatus RiSessionViewSetDevice(RtSessionView *view, void *device);
RtStatus RiSessionViewUpdateView(RtSessionView *view);
RtStatus RiSessionViewRecordInit(RtSessionViewRenderState *record, RtSessionView *view);
RtStatus RiSessionViewRecordRelease(RtSessionViewRenderState *record);
}
#pragma GCC visibility pop

#endif
