// Session-view entities (type 11, class "view"): the instance record, the
// render-style holder it keeps per update method, the kind's area of the
// session manager's state and the kind's functions.
#ifndef QUARN_SMSVIEW_H
#define QUARN_SMSVIEW_H

#include "quarn/ridriver.h"
#include "quarn/rimemman.h"
#include "quarn/risesman.h"
#include "risesman/views/smsvmouse.h"
#include "risesman/views/smsvstate.h"
#include "risesman/core/smviews.h"

struct RtEntityClass;
struct RtArchiveElement;
struct RtDirectoryContents;
struct RtShader;
struct RtEnvironment;

#pragma GCC visibility push(default)

#define RI_SESSION_VIEW_TYPE 11u
#define RI_SESSION_VIEW_IO_TYPE 0x17001Eu

// Internal flags (view_int_flags) the kind sets.
#define RI_SVIEW_PROJECTION_1 0x1u
#define RI_SVIEW_PROJECTION_2 0x2u
#define RI_SVIEW_FIT 0x4u
#define RI_SVIEW_SUB_IMAGE 0x20u
#define RI_SVIEW_SELECTION_SHOWN 0x200u
#define RI_SVIEW_GL_ATTACHED 0x400u
#define RI_SVIEW_CHANGED 0xF0000u
#define RI_SVIEW_FOLLOWING 0x2000000u
#define RI_SVIEW_TARGET_WINDOW 0x4000000u
#define RI_SVIEW_TARGET_FILE 0x8000000u
#define RI_SVIEW_TARGET_IMAGE 0x10000000u
#define RI_SVIEW_TARGETS 0x1C000000u
#define RI_SVIEW_READ_BITS 0x1E000000u

// User flags (view_flags) the kind reads itself.
#define RI_SVIEW_FLAG_NO_UPDATES 0x1u
#define RI_SVIEW_FLAG_NO_MOUSE 0x2u
#define RI_SVIEW_FLAG_FIT 0x4u
#define RI_SVIEW_FLAG_LIGHT_GEOMETRY 0x40u
#define RI_SVIEW_FLAG_HIDE_SCENERY 0x80u
#define RI_SVIEW_FLAG_PROJECTION 0x1000u
#define RI_SVIEW_FLAG_ENV_GEOMETRY 0x8000u

#define RI_SVIEW_DEFAULT_UPDATE 0x40005u
#define RI_SVIEW_METHOD_VECTOR 0xA0001u
#define RI_SVIEW_HOLDER_ENTITY 0x170063u
#define RI_SVIEW_LIST_SLOTS 10u

// The render style of one update method: a method code with the interface
// shader built for it, or a render-style entity (type 17); all zero when
// empty. The panoramic code is kept apart.
struct RenderStyleHolder {
    RtNat32 method;
    RtShader *shader;
    RtEntity *style;
    RtNat32 panoramic;
};

// The lists that make up the rendered geometry.
struct SessionViewListSet {
    void *combined;
    void **slots;
    RtNat32 count;
    RtNat32 stamp;
};

struct SessionViewEntity {
    RtSessionView base;      // entity, session, device, internal flags, entity table, render view
    RtDriver *driver;
    RtDriver *imageDriver;   // the kind's image driver while the driver is a window driver
    RtImage *keptImage;
    RtView ownView;          // the view given at creation when it is a kernel view
    void *previewList;
    RtNat32 geomId;
    void *ownSelection;
    RtNat32 ownSelectionWord;
    void *highlightList;
    RtDouble highlightColour[3];
    RtNat32 geometryStamp;
    void **selectionSlot;
    SessionViewListSet lists;
    RtEntityMask viewMask;
    void *lightList;
    void *lightGroupList;
    RtDouble fillColour[3];
    RtDouble bounds[6];
    RtNat32 width, height, renderWidth, renderHeight;
    RtNat32 xOffset, yOffset, renderXOffset, renderYOffset;
    RtNat32 devWidth, devHeight;
    RtNat32 subImage[4];
    RtNat32 resumeRow;
    RtNat32 defUpdate;
    RenderStyleHolder standard, active, autoHolder;
    RenderStyleHolder lastCopy;
    RenderStyleHolder *inUse;
    RenderStyleHolder *last;
    RtInt32 lastToneMode;
    struct RtGenericReference *tones; // the tone list set up by the last tone mapping, or null
    void *postProcess;                // the post-processing module's list when the render began
    struct RtScreenBuffer *screenBuffer; // the buffer post-processed renders go into, or null
    RtNat32 currentMethods, previousMethods;
    ViewInteraction interaction;
    RtNat32 viewStamp;
    RtBitfield viewFlags;    // user flags; the internal ones are base.viewFlags
    void *applicationData;
    void *iirCache;
    void *realTime;
    RtNat32 realTimeValid;
    RtNat32 radioFlags;
    RtDouble radioValue;
    RtBitfield lfrtFlags;
    RtFunc displayFunction;
    RtBitfield updateState;
    // Preview state.
    RtEntity *savedScene;
    RtEntity *previewScene;
    RtNat32 previewFlags;
    RtArchiveElement *element;
    // Scene state and change stamps of the update bracket.
    RtShader *background;
    RtShader *foreground;
    RtEnvironment *environment;
    RtEntity *sceneUsed;
    RtShader *substituteBackground; // "two planes" made for a background used through it
    RtShader *substituteBack;       // its "plain" back shader
    RtNat32 sceneryStamp, sceneStamp;
    RtNat32 materialStamp, textureSpaceStamp;
    void **contextSlot;             // the real-time context pair the update uses
    // Preview state (action 0xB08003) beside savedScene/previewScene/previewFlags.
    RtView savedView;               // the render view a thumbnail scene's view replaced
    RenderStyleHolder savedStandard; // the standard holder a thumbnail scene replaced
    RtPrim *previewPrimitive;       // the built-in geometry's primitive shown
};

extern "C" {
RtEntity *RiSessionViewEntityCreate(const void *name, intptr_t session, void *driver, void *device, RtView view);
RtStatus RiSessionViewBindDriver(SessionViewEntity *record, RtDriver *driver);
RtStatus RiSessionViewSetSessionBody(void *arguments);
RtStatus RiSessionViewsFollowSession(RtSessionData *session);
void RiSessionViewDropRenderData(SessionViewEntity *record, RtInt32 reinitialise);
RtStatus RiSessionViewLinkEntity(SessionViewEntity *record, RtNat32 type, RtEntity *entity);
RtStatus smSessionViewsRegisterPublicFunctions(void);
}

// Internal to the kind (sn_view.cpp, sn_sview.cpp, sn_viewio.cpp).
RtSmSessionViewState *smSessionViewArea(void);
SessionViewEntity *smSessionViewRecordNew(RtDriver *driver, void *device);
void smSessionViewRecordFree(SessionViewEntity *record);
void smSessionViewDeriveMask(SessionViewEntity *record);
// Frees what a preview holds (primitive, list, saved view and holder)
// without putting anything back: for a view being destroyed.
void smSessionViewPreviewRelease(SessionViewEntity *record);
RtStatus smSessionViewAttachConfiguration(SessionViewEntity *record, RtEntity *entity, RtView view);
void smSessionViewJoinFollowing(SessionViewEntity *record, RtEntity *entity);
void smSessionViewLeaveFollowing(RtEntity *entity);
void smHolderRelease(RenderStyleHolder *holder);
// Releases only what the holder owns itself: a style entity it names stays
// with the entity tree, and so does the shader it borrowed from it.
void smHolderReleaseOwn(RenderStyleHolder *holder);
RtStatus smHolderSetMethod(RenderStyleHolder *holder, RtNat32 code);
RtEntity *smHolderEntity(const RenderStyleHolder *holder);
RtStatus smSessionViewSetVariable(RtEntity *entity, void *instance, RtNat32 id, RtData *value);
RtStatus smSessionViewGetVariable(RtEntity *entity, void *instance, RtNat32 id, RtData *value);
RtStatus smSessionViewAction(RtEntity *entity, void *instance, RtNat32 action, va_list arguments);
RtStatus smSessionViewWrite(RtEntity *entity, void *instance, RtObjectStream *stream);
RtStatus smSessionViewRead(RtEntity *entity, RtObjectStream *stream, void **instance);
RtStatus smSessionViewArchiveDeclare(void);
// An update request merged with a default update word, group by group.
RtNat32 smSessionViewMergeRequest(RtNat32 request, RtNat32 defUpdate);

#pragma GCC visibility pop

#endif
