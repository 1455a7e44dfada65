// The update road of a session view: the update request, the redisplay of
// the kept picture with its highlights and borders, the execution of a
// render on the view's driver (private image, resumable rows, interrupt
// poll), and the render methods chosen by the holder's capabilities.
#ifndef QUARN_SMSVUPDATE_H
#define QUARN_SMSVUPDATE_H

#include "risesman/views/smsview.h"

struct ViewRenderState;

#pragma GCC visibility push(default)

// Update request bits (bits 0-7: methods).
#define RI_SVIEW_UPDATE_STANDARD 0x1u
#define RI_SVIEW_UPDATE_REFRESH 0x2u
#define RI_SVIEW_UPDATE_REDISPLAY 0x4u
#define RI_SVIEW_UPDATE_ACTIVE 0x8u
#define RI_SVIEW_UPDATE_AUTO 0x10u
#define RI_SVIEW_UPDATE_METHODS 0x19u
#define RI_SVIEW_UPDATE_BRACKETED 0x80000000u

// Modes of RiSessionViewExecute.
#define RI_SVIEW_EXECUTE_CLEAR 0x1u
#define RI_SVIEW_EXECUTE_PRIVATE 0x2u
#define RI_SVIEW_EXECUTE_NO_PRIVATE 0x4u
#define RI_SVIEW_EXECUTE_RESUMABLE 0x8u

// Update state bits (SessionViewEntity::updateState).
#define RI_SVIEW_STATE_REDISPLAY 0x2u
#define RI_SVIEW_STATE_HIGHLIGHTS 0x4u
#define RI_SVIEW_STATE_INTERRUPTS 0x20000u

// Internal flags (view_int_flags) the update road reads and sets.
#define RI_SVIEW_REGION 0x10u
#define RI_SVIEW_NO_POLL 0x100u
#define RI_SVIEW_RENDER_MESSAGE 0x1000u
#define RI_SVIEW_VIEW_CHANGED 0x20000u
#define RI_SVIEW_CLEAR_CHANGES 0x60000u
#define RI_SVIEW_PRIVATE_IMAGE 0x100000u

// User flags (view_flags) the update road reads.
#define RI_SVIEW_FLAG_CENTRE 0x800u
#define RI_SVIEW_FLAG_NO_HIGHLIGHTS 0x2000u
#define RI_SVIEW_FLAG_REDUCED 0x40000u
#define RI_SVIEW_FLAG_NEVER_CLEAR 0x4000000u

// Statuses.
#define RI_SVIEW_INTERRUPTED 0x40u

// The reduced-resolution pass: one at a time, process-wide while it runs.
struct RtReducedResolution {
    RtFunc savedImageBegin;
    RtFunc savedPixel;
    RtInt32 x0, y0, x1, y1;
    RtInt32 firstBlockRow;
    RtInt32 across, down;
    RtInt32 block;
    RtInt32 lastWidth, lastHeight;
    RtInt32 rowStep;
    RtNat32 *expanded;   // render width 32-bit pixels
    RtNat8 *pixelCopy;   // render width pixels of the pixel operation's size
    RtNat32 pixelBytes;  // bytes per pixel of the pixel operation
    RtNat32 pixelOperation;
    RtInt32 partial;
};

extern "C" {
RtStatus RiSessionViewUpdate(SessionViewEntity *record, RtNat32 request);
RenderStyleHolder *RiSessionViewRefreshHolder(SessionViewEntity *record);
RtStatus RiSessionViewRedisplay(SessionViewEntity *record);
RtStatus RiSessionViewDrawHighlights(SessionViewEntity *record);
RtStatus RiSessionViewExecute(SessionViewEntity *record, RtNat32 executeId, RtNat32 mode);
RtStatus RiSessionViewSetPrivateImage(SessionViewEntity *record, RtInt32 on);
RtStatus RiSessionViewClearBorders(SessionViewEntity *record);

RtStatus RiSessionViewRenderBody(ViewRenderState *state, SessionViewEntity *record);
RtStatus RiSessionViewRenderMethod(ViewRenderState *state, SessionViewEntity *record);
RtStatus RiSessionViewApplyToneMapping(void *renderState, RtSessionView *view, RtNat32 mode, RtInt32 changed,
                                       void *toneSlot);
RtStatus RiSessionViewRealTimeDraw(ViewRenderState *state, SessionViewEntity *record, void *list, RtNat32 kind,
                                   RtNat32 mode, RtInt32 first, RtInt32 last);
RtStatus RiSessionViewRealTimeDrawList(ViewRenderState *state, void *list, RtNat32 kind);
void RiSessionViewReducedSetUp(SessionViewEntity *record, RtReducedResolution *reduced, RtInt32 block);
RtStatus RiRadiosityViewRenderStep(RtSessionView *view);
}

// Shared between the update and the render methods (sn_vupdate.cpp).
// The interrupt poll of the view being rendered, installed on the current
// driver's interrupt check; nested installs share one replacement.
void smSessionViewPollInstall(SessionViewEntity *record);
void smSessionViewPollRemove(void);
// The row operations of the current driver replaced by one that records
// each accepted row as the view's resume row; nested by a count.
void smSessionViewResumeInstall(SessionViewEntity *record);
void smSessionViewResumeRemove(void);
// The real-time method (sn_vrealtime.cpp): the scene drawn by the OpenGL
// renderer into the view's window.
RtStatus smSessionViewRealTimeMethod(ViewRenderState *state, SessionViewEntity *record);
// The selection list the highlights show: the own selection while a
// preview list is shown or without a session, else the slot's list.
RtGenericReference *smSessionViewSelection(SessionViewEntity *record);
// The device size of a view: dev_width/dev_height, else width/height.
void smSessionViewDeviceSize(const SessionViewEntity *record, RtNat32 *width, RtNat32 *height);
// The capability bits of a holder present among bits (0 without one).
RtNat32 smSessionViewHolderTest(RenderStyleHolder *holder, RtNat32 bits);
// The render view as the view functions take it: null (the current view)
// while it is current.
RtView smSessionViewRenderView(const SessionViewEntity *record);
// The session entity of a view, or null.
RtEntity *smSessionViewSessionEntity(const SessionViewEntity *record);
// Destroys the view's incremental re-rendering cache (no longer the
// module's current one first); viewGoes: the view is being destroyed and is
// forgotten as the view that made the last cache.
extern "C" void smSessionViewIIRRelease(SessionViewEntity *record, RtInt32 viewGoes);
// Destroys the tone list the view's tone mapping set up (none is current
// afterwards when it was the current one).
extern "C" void smSessionViewToneRelease(SessionViewEntity *record);
// Destroys the screen buffer of the view's post-processed renders.
extern "C" void smSessionViewScreenBufferRelease(SessionViewEntity *record);

#pragma GCC visibility pop

#endif
