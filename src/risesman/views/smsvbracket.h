// The view-render state and the update bracket of session views: the one
// record of the view being updated (with the hooks fetched from optional
// kernel modules and the kernel state kept while a view renders), and the
// steps that begin, perform and end a render of a session view.
#ifndef QUARN_SMSVBRACKET_H
#define QUARN_SMSVBRACKET_H

#include "risesman/views/smsview.h"

struct RtSessionData;
struct RtGenericReference;
struct RtEnvironment;

#pragma GCC visibility push(default)

// Flags of the view-render state.
#define RI_VRS_GL_INITIALISED 0x1u  // the OpenGL renderer answered its initialisation
#define RI_VRS_GL_TRIED 0x2u        // the OpenGL initialisation was tried
#define RI_VRS_NO_WRAPPING 0x4u     // backgrounds are never wrapped (no shader 409)
#define RI_VRS_RT_INTERRUPTS 0x8u   // interrupt polls honoured during a real-time render

// Apply word: which entity classes changed since the view's last update.
#define RI_VRS_APPLY_MATERIALS 0x1u
#define RI_VRS_APPLY_TEXTURE_SPACES 0x2u
#define RI_VRS_APPLY_ANY 0x20000u

// Update-state bits of a view record.
#define RI_SVIEW_STATE_BEGUN 0x1u
#define RI_SVIEW_STATE_INTERRUPTS 0x20000u

// Internal view flags the bracket sets or reads.
#define RI_SVIEW_REGION_COLLECT 0x8u
#define RI_SVIEW_REGION_RENDER 0x10u
#define RI_SVIEW_DEVICE_MADE_BIT 0x40u
#define RI_SVIEW_NO_POLLS 0x100u
#define RI_SVIEW_DEVICE_NONE_BIT 0x2000u
#define RI_SVIEW_SCENE_CHANGED 0x10000u
#define RI_SVIEW_VIEW_CHANGED 0x20000u
#define RI_SVIEW_GEOMETRY_CHANGED 0x40000u
#define RI_SVIEW_SCENERY_CHANGED 0x80000u
#define RI_SVIEW_PRIVATE_IMAGE 0x100000u

// Request bits the bracket reads.
#define RI_SVIEW_REQUEST_PREPARE 0x40000000u
#define RI_SVIEW_REQUEST_SAVE 0x80000000u

// Hook ids the view-render state fetches from optional modules.
#define RI_VRS_HOOK_COUNT 44u

// The kernel state a render changes, kept by begin and restored by end.
struct ViewRenderSaved {
    RtNat32 active;                 // 1 between begin and end
    RtGenericReference *primitives; // the scene's primitive list
    RtDouble bounds[6];             // the scene bounds with it
    RtGenericReference *lights;
    RtGenericReference *tones;
    RtGenericReference *lightGroups;
    RtShader *background;
    RtShader *foreground;
    RtEnvironment *environment;
    RtDriver *driver;               // the current driver
    RtView view;                    // the current view
    void *postProcess;              // answer of the post-process get hook
    void *module130;                // answer of module 130's get hook
    RtFunc linkedHook;              // callback 0x204C4
    RtFunc files[3];                // file callbacks 0x10012, 0x10013, 0x10014
    RtNat32 shading;                // control 0xC000F (0xC0001 when unreadable)
    RtNat32 smoothing;              // control 0x50008 (1 when unreadable)
    RtNat32 module72;               // control 0x48001F, put back when it was read
    RtNat32 module72Read;
};

// The one record of the view being updated.
struct ViewRenderState {
    void *device;                     // device of the view being redisplayed
    RtDriver *defaultDriver;          // the kind's image driver
    RtDriver *epixDriver;             // "ridrvepx" when module 131 is installed, else null
    SessionViewEntity *view;          // the view being updated; null outside an update
    RtEntity *viewEntity;
    RtEntity *sessionEntity;
    RtNat32 applyWord;                // RI_VRS_APPLY_* for this update's linked-entity hook
    RenderStyleHolder defaultHolder;  // method code 0xA0001 from start-up on
    RtNat32 hookIds[RI_VRS_HOOK_COUNT];
    RtFunc hooks[RI_VRS_HOOK_COUNT];  // fetched once; null for absent modules
    RtFunc glFlagHook;                // the session manager's OpenGL flag hook; null without OpenGL
    RtFunc glPassWord;                // callback 0x6F0020 kept by the target set-up
    RtNat32 flags;                    // RI_VRS_*
    RtNat32 initialised;
    void *module142Datum;             // answer of module 142's hook 0x8E0004
    RtNat32 progress;                 // 1 while the update's progress record is open
    ViewRenderSaved saved;
};

extern "C" {
RtStatus RiViewRenderStateInitialise(ViewRenderState *state);
RtStatus RiViewRenderStateCreateDefaults(ViewRenderState *state);
RtStatus RiViewRenderStateReset(ViewRenderState *state);
RtStatus RiViewRenderStateTerminate(ViewRenderState *state);
// The session manager's view-render state; null while it is not started.
ViewRenderState *RiViewRenderStateGet(void);
// A hook of an optional module by its callback id: the one fetched at
// start-up, or (for the OpenGL hooks fetched at every call) the current
// one; null when the module is absent.
RtFunc RiViewRenderStateHook(ViewRenderState *state, RtNat32 id);

RtStatus RiSessionViewBegin(SessionViewEntity *record, RtNat32 request);
RtStatus RiSessionViewEnd(ViewRenderState *state);
RtStatus RiSessionViewBeginFailed(ViewRenderState *state, const void *text);
RtStatus RiSessionViewPerform(SessionViewEntity *record, RtNat32 request);
RtStatus RiSessionViewSetSize(SessionViewEntity *record);
RtStatus RiSessionViewSetTarget(SessionViewEntity *record);
RtStatus RiSessionViewCheckGeometry(SessionViewEntity *record);
RtStatus RiSessionViewCheckStamps(ViewRenderState *state, SessionViewEntity *record);
RtStatus RiSessionViewLoadScene(ViewRenderState *state, SessionViewEntity *record, RtSessionData *session,
                                RtInt32 prepareOnly);
RtStatus RiSessionViewFindChangedRegion(ViewRenderState *state, SessionViewEntity *record);
// Renders the view inside the bracket (the view-render state's render entry).
RtStatus RiSessionViewRender(RtSessionView *view);
}

#pragma GCC visibility pop

#endif
