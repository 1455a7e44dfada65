// Scheme entities (type 21), view-configuration entities (type 23) and
// plug-in entities (type 24): their records, their areas of the session
// manager's state and their functions.
#ifndef QUARN_SMKINDS_H
#define QUARN_SMKINDS_H

#include "quarn/rimemman.h"
#include "quarn/risesman.h"
#include "quarn/riview.h"

struct RtEntityClass;
struct RtArchiveElement;
struct RtDirectoryContents;

#pragma GCC visibility push(default)

// ---- Schemes ----------------------------------------------------------------------

#define RI_SCHEME_TYPE 21u
#define RI_SCHEME_VAR_MASK 0x150C001u

struct SchemeEntity {
    RtDirectoryContents *members; // the allowed-type mask is the scheme's mask
    RtArchiveElement *element;
};

// The schemes' area: the record pool (free list 0x170032; null while not
// initialised) and the class.
struct RtSmSchemeState {
    RtFreeList *pool;
    RtEntityClass *schemeClass;
};

// ---- View configurations ------------------------------------------------------------

#define RI_VIEW_ENTITY_TYPE 23u
// Selectors of a view source: the low three bits choose the camera.
#define RI_VIEW_SOURCE_SESSION 0u
#define RI_VIEW_SOURCE_SESSION_VIEW 1u
#define RI_VIEW_SOURCE_CURRENT 2u
#define RI_VIEW_SOURCE_DEFAULT 3u
#define RI_VIEW_SOURCE_COPY_CHANGED 0x8u
#define RI_VIEW_SOURCE_SNAPSHOT 0x10u
#define RI_VIEW_SOURCE_OWN 24u
// Variables.
#define RI_VIEW_ENTITY_VAR_CLASS 0x1700004u
#define RI_VIEW_ENTITY_VAR_INTERFACE 0x1700006u
#define RI_VIEW_ENTITY_VAR_INDEX 0x1708003u
#define RI_VIEW_ENTITY_VAR_EDIT 0x1708005u
#define RI_VIEW_ENTITY_VAR_VIEW 0x1700008u
#define RI_VIEW_ENTITY_VAR_SOURCE 0x1708007u
#define RI_VIEW_ENTITY_VAR_FLAGS 0x170C001u
// view_flags bit: the current view's parameter 11 reads 1.
#define RI_VIEW_FLAG_CODE_ONE 0x4u
// flags bit: the current view is the record's own (a copy).
#define RI_VIEW_OWNED 0x1u

// A selector 0-24, or a kernel view (any value above 24).
typedef void *ViewSource;

struct ViewEntity {
    struct ShaderDesc *description; // the view's shader description (its camera shader)
    ViewSource source;
    RtView current;
    RtView ownCopy;
    RtView lastSource;
    RtNat32 lastChange;
    RtBitfield viewFlags;
    RtNat32 flags;
    RtArchiveElement *element;
};

struct RtSmViewEntityState {
    RtFreeList *pool; // free list 0x170034
    RtEntityClass *viewClass;
};

// ---- Plug-ins ----------------------------------------------------------------------

#define RI_PLUGIN_TYPE 24u
#define RI_PLUGIN_VAR_PLUGIN 0x1800001u

struct PlugInEntity {
    void *plugIn;
    RtNat32 ownsUse;
    RtArchiveElement *element;
};

struct RtSmPlugInState {
    RtFreeList *pool; // free list 0x170035
    RtEntityClass *plugInClass;
};

// The three areas together (the state record's field "kinds").
struct RtSmKindsState {
    RtSmSchemeState schemes;
    RtSmViewEntityState views;
    RtSmPlugInState plugIns;
};

extern "C" {
RtEntity *RiSchemeEntityCreate(const void *name, RtEntity *source, RtEntityMask mask);
RtStatus RiSchemeEntityInitialise(RtSmSchemeState *area);
RtStatus RiSchemeEntityPurge(RtSmSchemeState *area);
RtStatus RiSchemeEntityTerminate(RtSmSchemeState *area);

RtEntity *RiViewEntityCreate(const void *name, ViewSource source);
RtStatus RiViewEntitySetSource(ViewEntity *record, ViewSource source);
RtStatus RiViewEntityResolve(ViewEntity *record);
RtStatus RiViewEntityInitialise(RtSmViewEntityState *area);
RtStatus RiViewEntityPurge(RtSmViewEntityState *area);
RtStatus RiViewEntityTerminate(RtSmViewEntityState *area);

RtEntity *RiPlugInEntityCreate(const void *name, void *plugIn, RtInt32 ownUse);
RtStatus RiPlugInEntityInitialise(RtSmPlugInState *area);
RtStatus RiPlugInEntityPurge(RtSmPlugInState *area);
RtStatus RiPlugInEntityTerminate(RtSmPlugInState *area);
}

#pragma GCC visibility pop

#endif
