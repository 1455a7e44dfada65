/*
 * riunits.h - units of length of the geometry module (module 2): the
 * collection "Sunmills Units" of the known units and the current units,
 * through which lights, photometric code and the session manager convert
 * lengths and areas between scene units and metres.
 *
 * Unit ids: 0 inches, 1 feet, 2 yards, 3 miles, 4 millimetres,
 * 5 centimetres, 6 metres (current after module start), 7 kilometres,
 * 33 application defined (scaled by control 0x20004). Control 0x20005
 * selects the current units, control 0x20040 the display units (9: none).
 */
#ifndef QUARN_RIUNITS_H
#define QUARN_RIUNITS_H

#include "quarn/ribase.h"

RI_EXTERN_C_BEGIN

#define RI_UNITS_INCHES 0u
#define RI_UNITS_FEET 1u
#define RI_UNITS_YARDS 2u
#define RI_UNITS_MILES 3u
#define RI_UNITS_MILLIMETRES 4u
#define RI_UNITS_CENTIMETRES 5u
#define RI_UNITS_METRES 6u
#define RI_UNITS_KILOMETRES 7u
#define RI_UNITS_CURRENT 9u /* RiUnitsGetArg: the current units; control 0x20040: none */
#define RI_UNITS_APPLICATION 33u

/* Multiply *value in place by the current units' linear, inverse linear,
 * square or inverse square scale (a length or area in the current units
 * times the linear or square scale gives metres); answer value. Null, or
 * the module not started: value unchanged. */
RI_API double *RiUnitsLinearScale(double *value);
RI_API double *RiUnitsInverseLinearScale(double *value);
RI_API double *RiUnitsSquareScale(double *value);
RI_API double *RiUnitsInverseSquareScale(double *value);

/* Selector 0 writes (RtFloat, linear scale) of the units id (9: the current
 * units), selector 1 (RtFloat, inverse linear scale); other selectors write
 * nothing. 0x20000012 for a null out or no current units; an unknown id
 * answers the collection search's status with nothing written. */
RI_API RtStatus RiUnitsGetArg(RtNat32 units, RtNat32 selector, RtNat32 reserved, RtData *out);

RI_EXTERN_C_END

#endif
