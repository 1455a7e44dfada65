// Orientation records: how a light studio or a scenery is placed around the
// model (centre and extent of the model's bounds, a frame of three axes
// chosen from the view, a user scale, user rotations and a user offset), the
// placement transform they yield, their object-stream and archive forms,
// and the orientation area of the session manager's state.
#ifndef QUARN_SMORIENT_H
#define QUARN_SMORIENT_H

#include "quarn/riobject.h"
#include "quarn/risesman.h"
#include "quarn/rixform.h"

#pragma GCC visibility push(default)

struct RtArchiveElement;

// Flag bits of an orientation.
#define RI_ORIENT_USER_SCALE 0x01u
#define RI_ORIENT_ROTATE_X 0x02u
#define RI_ORIENT_ROTATE_Y 0x04u
#define RI_ORIENT_ROTATE_Z 0x08u
#define RI_ORIENT_USER_OFFSET 0x10u
#define RI_ORIENT_FIXED_BOUNDS 0x20u
#define RI_ORIENT_FIXED_AXES 0x40u
#define RI_ORIENT_KEEP_BASE 0x80u
#define RI_ORIENT_NO_FIT 0x100u
#define RI_ORIENT_SCALE_EDITED 0x200u
#define RI_ORIENT_ROTATION_EDITED 0x400u
#define RI_ORIENT_OFFSET_EDITED 0x800u

// The archive object type of an orientation and the owners it is read into.
#define RI_ORIENT_TAG 0x170073u
#define RI_ORIENT_TAG_VERSION 0x7040000u
#define RI_ORIENT_PARENT_LIGHT_STUDIO 0x170017u
#define RI_ORIENT_PARENT_SCENERY 0x17001Au

// The placement record embedded in light-studio and scenery records.
struct Orientation {
    RtDouble scale[3];        // extent of the bounds
    RtDouble offset[3];       // centre of the bounds
    RtDouble uAxis[3];
    RtDouble vAxis[3];
    RtDouble wAxis[3];        // always u x v
    RtDouble userScale[3];
    RtDouble userRotation[3]; // degrees about x, y, z
    RtDouble userOffset[3];   // along u, v, w
    RtNat16 flags;
    RtNat32 axisCode;         // 0 to 4
    RtNat32 scaleType;        // 0 to 3
    RtArchiveElement *element; // archive element kept from reading
};

// The orientation area: the default size (0.1 once initialised, 0 before;
// it is the initialised mark) and the view vectors used without a view.
struct RtSmOrientationState {
    RtDouble defaultSize;
    RtDouble up[3];
    RtDouble direction[3];
};

extern "C" {
RtStatus RiOrientationInitialise(RtSmOrientationState *area);
RtStatus RiOrientationReset(RtSmOrientationState *area);
RtStatus RiOrientationTerminate(RtSmOrientationState *area);

RtStatus RiOrientationSetDefault(Orientation *orientation, RtInt32 axisCode, RtInt32 scaleType);
RtStatus RiOrientationCopy(Orientation *destination, const Orientation *source);
RtStatus RiOrientationWrite(Orientation *orientation, RtObjectStream *stream);
RtStatus RiOrientationRead(Orientation *orientation, RtObjectStream *stream);
// A new placement transform (the caller's), or null. Bounds are three pairs
// (minimum, maximum) for x, y, z; null takes the scene bounds of the view.
RtTransform *RiOrientationGetTransform(Orientation *orientation, const RtBounds bounds, RtEntity *sessionView);
RtStatus RiOrientationSetBounds(Orientation *orientation, const RtBounds bounds, RtInt32 fixAxes,
                                RtEntity *sessionView);
RtStatus RiOrientationGetBounds(Orientation *orientation, RtEntity *sessionView, RtBounds bounds);
RtStatus RiOrientationUpdateFlags(Orientation *orientation);
RtStatus RiOrientationComputeAxes(RtInt32 axisCode, RtEntity *sessionView, RtDouble u[3], RtDouble v[3],
                                  RtDouble w[3]);
RtStatus RiOrientationGetViewVectors(RtEntity *sessionView, RtDouble up[3], RtDouble direction[3]);
// Appends the scale of a scale type to the transform (none when null) and
// answers the scale type's value.
RtDouble RiOrientationApplyScale(RtTransform *transform, RtInt32 scaleType, RtDouble x, RtDouble y, RtDouble z);
}

#pragma GCC visibility pop

#endif
