// Mouse interaction and picking on session views: the interaction record
// every session view carries, the session manager's table of the 24
// built-in mouse actions, the event handling that turns the host's mouse
// events into handler calls, and the picks at a pixel of a view.
#ifndef QUARN_SMSVMOUSE_H
#define QUARN_SMSVMOUSE_H

#include <stdint.h>

#include "quarn/ridriver.h"
#include "quarn/risesman.h"
#include "quarn/riview.h"

struct SessionViewEntity;
struct RtPickResult;
struct RtGeomReference;
typedef struct RtGenericReference RtGenericReference;
typedef struct RtPrim RtPrim;

#pragma GCC visibility push(default)

// A mouse handler: (session-view entity, mode, a, b). Mode bits below.
typedef RtStatus (*RtMouseHandler)(RtEntity *view, RtNat32 mode, RtInt32 a, RtInt32 b);

// Mode bits of a handler call (the event flags keep their bits above 0xFF).
#define RI_MOUSE_BUTTON 0x1u      // the primary button is held
#define RI_MOUSE_START 0x2u       // an interaction starts; (a, b) is the press position
#define RI_MOUSE_CHANGED 0x4u     // the primary-button state changed: the end of a drag
#define RI_MOUSE_MOTION 0x8u      // the pointer moved; (a, b) is the motion in pixels
#define RI_MOUSE_UPDATE 0x10u     // event: update the view after the event
#define RI_MOUSE_SUSPEND 0x20u    // event: ignore events until the next press
#define RI_MOUSE_CLASS_2 0x40u    // a call of handler 2; (a, b) the event position
#define RI_MOUSE_CLASS_3 0x80u    // a call of handler 3

// Interaction state bits.
#define RI_INTERACTION_CLASS_CALLED 0x1u
#define RI_INTERACTION_SUSPENDED 0x2u
#define RI_INTERACTION_GUARDS 0xF0000u          // delegation guards of handlers 0-3 (0x10000 << n)
#define RI_INTERACTION_FIRST_COMPLETE 0x1000000u
#define RI_INTERACTION_SECOND_COMPLETE 0x2000000u

// Motion flags (control 0x170032, the defaults of every event).
#define RI_MOTION_ORBIT_SIGN 0x1u
#define RI_MOTION_TRACK_SIGN 0x2u
#define RI_MOTION_PAN_SIGN 0x4u
#define RI_MOTION_ROLL_SIGN 0x8u
#define RI_MOTION_MOVE_SIGN 0x10u
#define RI_MOTION_FROM_CENTRE 0x20u

// Handler codes: 0-23 a slot of the table, 24 the application's function.
#define RI_MOUSE_ACTION_COUNT 24u
#define RI_MOUSE_ACTION_APPLICATION 24u

// Pick flags.
#define RI_PICK_IMAGE 0x1u
#define RI_PICK_FROM_MASK 0x2u
#define RI_PICK_NEAREST 0x4u
#define RI_PICK_NO_SCENE 0x8u
#define RI_PICK_CONSTRAINT 0x10u
#define RI_PICK_SCENERY 0x20000u
#define RI_PICK_LIGHTS 0x40000u
#define RI_PICK_DIRECT_LIGHT 0x80000u
#define RI_PICK_FINAL_GATHER 0x100000u
#define RI_PICK_LOCATE 0x400000u
#define RI_PICK_RAY_BITS 0x790000u

// A constraint of the locator: a point, a vector and the source codes of
// both (low byte the point's, next byte the vector's; 9 given explicitly).
// The first constraint also uses the kind word (low byte 0 none, 1 plane,
// 2 sphere; next byte the radius source, 0xFF given) and the radius.
struct ConstraintSpec {
    RtDouble point[3];
    RtDouble vector[3];
    RtNat32 sources;
    RtNat32 kind;
    RtDouble radius;
};

// The mouse-interaction state of one session view.
struct ViewInteraction {
    RtMouseHandler handler[4]; // 0: motion with the button held; 1: without; 2: class 0x40; 3: class 0x80
    RtNat32 action[4];         // the code of each handler: 0-23 a table slot, 24 the application's
    RtNat32 lastMode;          // bit 2: the next motion starts a new interaction
    RtInt32 press[2];          // where the interaction started (image pixels)
    RtInt32 last[2];           // position of the previous event
    RtInt32 current[2];        // position of the current event
    RtInt32 motion[2];         // accumulated since the press
    RtDouble scale[2];         // speed / image width, speed / image height
    RtDouble speed;            // 1.0
    RtNat32 pickOptions;       // high half: pick flags added to every pick; low half: selection edit mode
    RtDouble pickRay[6];       // origin and direction of the last pick ray
    RtPickResult *pickResult;  // the view's current pick result, owned
    RtEntityMask locatorMask;  // what may be located; the None mask 1 at start
    RtNat32 locatorMode;
    RtNat32 locatorArgument;   // 1 at start
    RtEntity *located;
    RtPrim *locatedPrimitive;
    RtNat32 locatorVariable;
    ConstraintSpec first, second;
    SessionViewEntity *sessionView; // the record holding this interaction
    RtView view;                    // the view's kernel view, taken at every event
    RtNat32 motionFlags;            // copied from the table's defaults at every event
    RtNat32 state;
    RtMouseHandler dragHandler;     // the handler of the motion in progress
    RtInt32 threshold[2];           // copied from the table at every event
};

// Photometric final-gather functions cached from the lighting module.
typedef RtStatus (*RtFinalGatherBeginFunc)(void *list, RtInt32 argument, void **session);
typedef RtStatus (*RtFinalGatherEndFunc)(void *session);
typedef RtStatus (*RtFinalGatherIrradianceFunc)(void *session, const RtDouble point[3], const RtDouble normal[3],
                                                RtDouble colour[3], RtInt32 *out);

// The session manager's table of the built-in mouse actions. The default
// motion flags are the session manager's word of control 0x170032.
struct MouseActionTable {
    ViewInteraction *current; // the interaction being handled; null between events
    RtMouseHandler slot[RI_MOUSE_ACTION_COUNT];
    RtInt32 threshold[2];     // both 0: any movement counts as motion
    RtFinalGatherBeginFunc finalGatherBegin;
    RtFinalGatherEndFunc finalGatherEnd;
    RtFinalGatherIrradianceFunc finalGatherIrradiance;
    RtNat32 nesting;          // events being handled one inside another
    RtFunc savedInterruptCheck; // the driver's own check while events are handled
    RtDriver *hookedDriver;     // the driver whose check was replaced
    RtNat32 selectionStamp;     // counts the selections changed by rectangles
};

extern "C" {
// Area steps of the table.
RtStatus RiMouseActionInitialise(MouseActionTable *table);
RtStatus RiMouseActionCreateDefaults(MouseActionTable *table);
RtStatus RiMouseActionReset(MouseActionTable *table);
RtStatus RiMouseActionTerminate(MouseActionTable *table);

// The interaction being handled (null between events); built-in handlers
// find their interaction through it.
ViewInteraction *RiMouseActionCurrentInteraction(void);

// A view's interaction at creation, as a copy of another view's, and its
// release with the view.
void RiSessionViewInteractionInit(ViewInteraction *interaction, SessionViewEntity *record);
void RiSessionViewInteractionCopy(ViewInteraction *to, const ViewInteraction *from, SessionViewEntity *record);
void RiSessionViewInteractionRelease(ViewInteraction *interaction);
// Sets handler 0-3 from a variable's value: up to 23 a table slot, else the
// application's function. Reading answers the code, or the function.
RtStatus RiSessionViewInteractionSetHandler(ViewInteraction *interaction, RtInt32 index, RtFunc value);
RtFunc RiSessionViewInteractionGetHandler(const ViewInteraction *interaction, RtInt32 index);

// One mouse event (x, y, event flags) on a session view; the session
// view's mouse-event action holds the render queue around it.
RtStatus RiSessionViewMouseEvent(SessionViewEntity *record, RtInt32 x, RtInt32 y, RtNat32 flags);
// The session view's mouse-event action (0xB08002) and pick action
// (0xB08005): the checks of the view flags, the render-queue hold and,
// for the pick, the click played with the given pick flags.
RtStatus RiSessionViewMouseAction(SessionViewEntity *record, RtInt32 x, RtInt32 y, RtNat32 flags);
RtStatus RiSessionViewPickAction(SessionViewEntity *record, RtInt32 x, RtInt32 y, RtNat32 pickFlags);

// Picks at the interaction's current position. A ray pick answers 1 when
// something was picked, else 0; an image pick (flags & 0x790001 == 1) the
// primitive reference list (its nearest node only with 0x4), null when
// nothing was hit.
intptr_t RiSessionViewPick(ViewInteraction *interaction, RtNat32 flags, RtInt32 notify);
// Makes the pick result describe a point on the current pick ray without a
// primitive; a distance of 1e20 is measured along the ray to the point.
RtStatus RiSessionViewSetPickPoint(ViewInteraction *interaction, RtDouble distance, const RtDouble *point,
                                   const RtDouble *normal);
// Computes the pick ray of the current position into the interaction; 0x20000012 outside the image.
RtStatus RiSessionViewPickRay(ViewInteraction *interaction);
// Tests the points of an entity (variables 0x8048, 0x8049 and, when the
// target was read, 0x8020) against the cursor: a point nearer than *best
// (squared pixels) lowers it and is stored; answers the variable taken or 0.
// The session view's view must be current.
RtNat32 RiSessionViewPointNearCursor(ViewInteraction *interaction, RtEntity *entity, RtDouble *best,
                                     RtDouble point[3]);
// The primitives of the scene's list inside an image rectangle {x0, x1, y0,
// y1}: references appended to *out, a primitive list as selections keep
// them. Test flags: 0x1 bounds only, 0x2 a primitive touching the
// rectangle counts.
RtStatus RiSessionViewPrimitivesInRectangle(const RtInt32 rectangle[4], RtDouble nearDistance, RtDouble farDistance,
                                            RtNat32 testFlags, RtGenericReference **out);
// 0 inside, 2 outside, else an error status; the viewport must be set.
RtStatus RiSessionViewPrimitiveTest(RtPrim *primitive, RtNat32 testFlags);
// The image rectangle {x0, x1, y0, y1} of the drag in progress (zoom-out
// when allowed and the drag went left in corner mode).
void RiSessionViewDragRectangle(const ViewInteraction *interaction, RtInt32 width, RtInt32 height, RtInt32 zoomOut,
                                RtInt32 rectangle[4]);
}

// The locator's side (built with the locator): completing the first
// constraint, the constraint pick of pick flag 0x10 (0 when it set the pick
// point), and the handlers of table slots 14-16 and 21-23. The table and the
// picks reach them as weak references: a slot whose handler is absent holds
// the no-op, and a pick with 0x10 then drops that flag.
extern "C" {
RtStatus RiSessionViewLocatorCompleteFirst(ViewInteraction *interaction);
RtStatus RiSessionViewLocatorConstraintPick(ViewInteraction *interaction);
RtStatus RiSessionViewLocatorScale(RtEntity *view, RtNat32 mode, RtInt32 a, RtInt32 b);
RtStatus RiSessionViewLocatorTranslate(RtEntity *view, RtNat32 mode, RtInt32 a, RtInt32 b);
RtStatus RiSessionViewLocatorRotate(RtEntity *view, RtNat32 mode, RtInt32 a, RtInt32 b);
RtStatus RiSessionViewLocatorDragFirst(RtEntity *view, RtNat32 mode, RtInt32 a, RtInt32 b);
RtStatus RiSessionViewLocatorDragSecond(RtEntity *view, RtNat32 mode, RtInt32 a, RtInt32 b);
RtStatus RiSessionViewLocatorSetAtPick(RtEntity *view, RtNat32 mode, RtInt32 a, RtInt32 b);
}

// The image size of a session view's picture: the render size once a
// render set it, else the requested size, else the device's. False when
// either is 0.
bool smSessionViewImageSize(const SessionViewEntity *record, RtInt32 *width, RtInt32 *height);

#pragma GCC visibility pop

#endif
