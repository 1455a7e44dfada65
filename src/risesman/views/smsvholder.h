// Render-style holders of session views (the style of each update method,
// the code-to-style table, method selection and capabilities) and the
// primitive-list set of a session view (slots joined into one circle, the
// slot-number table of scene-part types, list edits, world bounds, tree
// destruction and the scene bounds of a view).
#ifndef QUARN_SMSVHOLDER_H
#define QUARN_SMSVHOLDER_H

#include "quarn/rimemman.h"
#include "quarn/risesman.h"
#include "quarn/risyshash.h"
#include "risesman/views/smsvtable.h"

struct RenderStyleHolder;
struct SessionViewEntity;
struct SessionViewListSet;
struct RtSessionData;
struct RtShader;
struct RtObjectStream;
struct RtGenericReference;
struct RtPrim;

// Render-method codes that name no style of their own.
#define RI_RENDER_METHOD_USE_ACTIVE 0x170014u
#define RI_RENDER_METHOD_USE_AUTO 0x170015u
#define RI_RENDER_METHOD_USE_STANDARD 0x170016u
#define RI_RENDER_METHOD_PANORAMIC_1 0x500001u
#define RI_RENDER_METHOD_PANORAMIC_2 0x500002u
#define RI_RENDER_METHOD_EPIX 0x840001u
// Capability bits a holder adds to its style's.
#define RI_HOLDER_CAP_PANORAMIC 0x80u
#define RI_HOLDER_CAP_EPIX 0x100u

// Slots of the primitive-list set.
#define RI_SVIEW_SLOT_MODEL 0u
#define RI_SVIEW_SLOT_SCENERY 1u
#define RI_SVIEW_SLOT_LIGHTS 2u
#define RI_SVIEW_SLOT_ENVIRONMENT 3u
#define RI_SVIEW_SLOT_TEXTURE_SPACE 4u
#define RI_SVIEW_SLOT_FIRST_PART 5u

// Modes of RiPrimitiveListEdit.
#define RI_LIST_EDIT_REPLACE 0u
#define RI_LIST_EDIT_ADD 1u
#define RI_LIST_EDIT_REMOVE 2u
#define RI_LIST_EDIT_TOGGLE 3u
#define RI_LIST_EDIT_QUIET 0x20u

#pragma GCC visibility push(default)

extern "C" {

// ---- Render-style holders ----------------------------------------------------------

void RiRenderStyleHolderInit(RenderStyleHolder *holder);
RtStatus RiRenderStyleHolderRelease(RenderStyleHolder *holder);
RtStatus RiRenderStyleHolderSetMethod(RenderStyleHolder *holder, RtNat32 code);
RtShader *RiRenderStyleHolderMakeShader(RtNat32 code);
RtStatus RiRenderStyleHolderSetEntity(RenderStyleHolder *holder, RtEntity *entity);
RtStatus RiRenderStyleHolderCopy(RenderStyleHolder *destination, RenderStyleHolder *source);
RtStatus RiRenderStyleHolderRefresh(RenderStyleHolder *holder);
RtEntity *RiRenderStyleHolderGetEntity(RenderStyleHolder *holder);
RtStatus RiRenderStyleHolderGetCapabilities(RenderStyleHolder *holder, RtBitfield *capabilities);
RtBitfield RiRenderStyleHolderTestCapabilities(RenderStyleHolder *holder, RtBitfield bits);
RtInt32 RiRenderStyleHolderDiffer(RenderStyleHolder *a, RenderStyleHolder *b);
void RiRenderStyleHolderMove(RenderStyleHolder *source, RenderStyleHolder *destination);
RtStatus RiRenderStyleHolderReplace(RenderStyleHolder *destination, RenderStyleHolder *source);
RtStatus RiRenderStyleHolderWrite(RenderStyleHolder *holder, RtObjectStream *stream);
RtStatus RiRenderStyleHolderRead(RenderStyleHolder *holder, RtObjectStream *stream);
// The holder that renders a method of a view (1 standard, 8 active, 0x10
// auto, anything else the shared default), with fall-backs and
// redirections; visited starts at 0. Never null while the table is created.
RenderStyleHolder *RiSessionViewGetStyleHolder(SessionViewEntity *record, RtNat32 method, RtNat32 visited);
// The shared default holder: the view-render state's when the update
// bracket answers RiViewRenderStateGetDefaultHolder, else the session-view
// table's (the vector style until given another); null while neither is
// there.
RenderStyleHolder *RiSessionViewDefaultHolder(void);

// ---- Slot-number table -------------------------------------------------------------

RtNat32 RiSessionViewSlotForType(RtNat32 type);

// ---- Primitive-list set ------------------------------------------------------------

RtStatus RiSessionViewSlotSet(SessionViewListSet *set, RtNat32 slot, RtGenericReference *list, RtInt32 *changed);
RtGenericReference *RiSessionViewSlotTake(SessionViewListSet *set, RtNat32 slot);
RtStatus RiSessionViewSlotMove(SessionViewListSet *from, SessionViewListSet *to, RtNat32 slot);
// parts: 1 model, 2 scenery (slot 1), 4 environment (slot 3), 8 lights
// (slot 2), 0x10 texture space (slot 4).
RtStatus RiSessionViewBuildLists(SessionViewEntity *record, RtSessionData *session, RtEntity *scene, RtNat32 parts);

// ---- List edits, bounds and destruction ----------------------------------------------

// mode: replace, add, remove or toggle, plus RI_LIST_EDIT_QUIET. The owner's
// model entities are never destroyed by an edit: a primitive to remove that
// the list does not hold is only dropped from the edit.
RtStatus RiPrimitiveListEdit(RtGenericReference **slot, RtNat32 mode, RtGenericReference *list, RtEntity *owner,
                             RtInt32 *changed);
RtStatus RiPrimitiveListRemoveMatching(RtGenericReference **slot, RtGenericReference *list, RtInt32 *removed);
RtStatus RiPrimitiveGetWorldBounds(RtPrim *primitive, RtDouble *bounds);
RtStatus RiPrimitiveListGetWorldBounds(void *list, RtDouble *bounds);
RtStatus RiPrimitiveTreeDestroy(RtPrim *primitive);
RtStatus RiPrimitiveListDestroy(void *list);
RtStatus RiSessionViewGetSceneBounds(RtEntity *sessionView, RtBounds bounds);

// The view-render state of the update bracket (sn_vbracket.cpp): the view
// it is rendering (null outside an update) and its shared default holder
// (null while the state is not set up; the session-view table's holder is
// the shared one then).
SessionViewEntity *RiViewRenderStateGetView(void);
RenderStyleHolder *RiViewRenderStateGetDefaultHolder(void);
}

#pragma GCC visibility pop

#endif
