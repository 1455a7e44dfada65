/*
 * rfcallback.h - the decisions the framework leaves to its host: how new
 * entities are made when the user asks for one, how a colour is chosen,
 * what happens on progress, picking and kernel notifications. A host
 * derives from RcCallBackHandler, overrides what it needs and installs its
 * object (RcApplication::SetCallBackHandler); the framework calls the
 * handler through its virtual operations only.
 */
#ifndef QUARN_RFCALLBACK_H
#define QUARN_RFCALLBACK_H

#include <cstdarg>
#include <cstdint>

#include "quarn/risesman.h"
#include "quarnfw/rfbase.h"

class WcWnd;
class RcFrameWindow;
class RcWidget;

// The point-pick callback of Pick3DPoint.
typedef RtStatus (*RcPickCallback)(double point[3], void *data);

class RC_API RcCallBackHandler {
public:
    RC_KERNEL_ALLOCATION
    RcCallBackHandler() = default;
    virtual ~RcCallBackHandler();

    virtual RtEntity *NewLight(WcWnd *parent);
    virtual RtEntity *NewRenderStyle(WcWnd *parent);
    virtual RtEntity *NewRadiosityRef(WcWnd *parent);
    virtual RtEntity *NewRadiosityCtrl(WcWnd *parent);
    virtual RtEntity *NewRPCObject(WcWnd *parent);
    virtual RtEntity *NewView(WcWnd *parent);
    virtual RtEntity *NewLightStudio(WcWnd *parent);
    virtual RtEntity *NewForeground(WcWnd *parent);
    virtual RtEntity *NewBackground(WcWnd *parent);
    virtual RtEntity *NewEnvironment(WcWnd *parent);
    virtual RtEntity *NewMaterial(WcWnd *parent);
    virtual RtEntity *NewDecal(WcWnd *parent);
    virtual RtEntity *NewShader(WcWnd *parent, RtEntityMask mask);
    virtual RtEntity *NewArchive(WcWnd *parent);
    virtual RtEntity *NewScheme(WcWnd *parent);
    virtual RtEntity *NewDirectory(WcWnd *parent, RtEntity *entity);
    virtual RtEntity *NewScenery();
    virtual RtEntity *NewTextureSpace(WcWnd *parent);
    virtual RtEntity *NewSessionView(WcWnd *parent);
    // Colours are red, green, blue in 0..1.
    virtual RtStatus SelectColour(WcWnd *parent, const double colourIn[3], double colourOut[3]);
    virtual RtStatus UpdateControls();
    virtual RtStatus ShowEntityUsage(RtEntity *entity);
    virtual RtStatus ApplyEntity(RtEntity *entity);
    virtual RtStatus RemoveEntity(RtEntity *entity);
    // Called with 0 and 0.0 before a display starts (an answer of 0: the
    // host shows progress itself), then 1 start, 2 value, 3 end; 64 stops.
    virtual RtStatus ProgressHandler(uint32_t type, double value);
    virtual RtStatus ProgressContext(const char *text, int context);
    virtual RtStatus GetEntityUsage(RtEntity **entity);
    virtual RtStatus Pick3DPoint(WcWnd *window, double point[3], RcPickCallback callback);
    virtual RtStatus ConfigureAppPreview(RcFrameWindow *frame, RcWidget *widget, int value);
    virtual int IsWindowsMessageHandled(uint32_t message);
    // A window message offered to the host first: a control's colour
    // request comes as (colour type, device context, control window) and a
    // non-zero answer is the brush to use; 0 leaves it to the framework.
    virtual intptr_t ProcessWindowsMessage(int32_t a, uintptr_t b, intptr_t c);
    virtual int RemoveTrailingWhiteSpacesFromEntityNames();
    // Offered every kernel notification first; any answer but 7 is final.
    virtual int32_t SessionNotifyHandler(RtEntity *session, uint32_t kind, int32_t id, const char *text,
                                         RtData *reply, va_list args);
    virtual int StringIDIsUserMesgOrResource(int id);

private:
    [[maybe_unused]] int32_t m_unused = 0;
};

#endif
