// Foreground entities (type 18) and background entities (type 19): each
// wraps one foreground or background shader in a shader description, keeps
// the kernel shader built from it and an icon picture.
#ifndef QUARN_SMBACK_H
#define QUARN_SMBACK_H

#include "quarn/rimemman.h"
#include "quarn/riimage.h"
#include "quarn/rishaddb.h"
#include "quarn/risesman.h"

struct RtEntityClass;
struct RtArchiveElement;
struct ShaderDesc;

#pragma GCC visibility push(default)

#define RI_FOREGROUND_TYPE 18u
#define RI_BACKGROUND_TYPE 19u

// Foreground and background records share one layout.
struct BackgroundEntity {
    ShaderDesc *description; // the foreground or background shader's description
    RtShader *shader;        // built by the update; null before the first one
    RtImage *icon;           // null when none
    RtArchiveElement *element;
};
typedef BackgroundEntity ForegroundEntity;

// The session manager's private icon scene: made on the first icon render.
struct RtSmBackgroundIconCache {
    RtEntity *backgroundScene; // "$BG icon scene"
    RtEntity *foregroundScene; // "$FG icon scene"
    RtEntity *primitive;       // "$FG icon primitive"
    RtEntity *view;            // "$BG+FG icon view"
};

// The area of foregrounds and backgrounds; the foreground pool marks it
// initialised.
struct RtSmBackgroundState {
    RtFreeList *foregrounds; // free list 0x17002F
    RtFreeList *backgrounds; // free list 0x170030
    RtEntityClass *foregroundClass;
    RtEntityClass *backgroundClass;
    RtSmBackgroundIconCache *icons; // null until the first icon render
    // The view-render state's shader hook, called with (shader, 3) when a
    // background's update rebuilt its kernel shader; null when absent.
    RtStatus (*shaderHook)(RtShader *shader, RtInt32 reason);
    // The view-render state's default driver for the icon view; null: none.
    void *iconDriver;
};

extern "C" {
RtStatus RiForegroundBackgroundEntityInitialise(RtSmBackgroundState *area);
RtStatus RiForegroundBackgroundEntityPurge(RtSmBackgroundState *area);
RtStatus RiForegroundBackgroundEntityTerminate(RtSmBackgroundState *area);

RtEntity *RiForegroundEntityCreate(const void *name, RtShader *shader);
RtEntity *RiBackgroundEntityCreate(const void *name, RtShader *shader);
ForegroundEntity *RiForegroundRecordCreate(ShaderDesc *description, RtImage *icon);
BackgroundEntity *RiBackgroundRecordCreate(ShaderDesc *description, RtImage *icon);
RtStatus RiForegroundBackgroundIconRender(RtEntity *entity, BackgroundEntity *record, RtImage **icon);
}

#pragma GCC visibility pop

#endif
