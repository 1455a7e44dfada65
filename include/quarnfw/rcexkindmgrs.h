/*
 * rcexkindmgrs.h - the managers of the single entity kinds and the tick-box
 * functions their repository views use.
 *
 * Tick-box functions (given to list and tree controls):
 * - a value function answers 1 when the entity's tick box is ticked;
 * - a toggle function flips the entity's state and answers the tick state
 *   after the click, setting *changed to 1 when the entity was changed.
 *   A refused change answers the state before the click and leaves
 *   *changed alone.
 * Lights and primitives are ticked while bit 0 (switched off) of their flag
 * word (0x70C001, 0xA0C001) is clear; any entity is ticked while bit
 * 0x100000 (disabled) of its generic flag word 0x8009 is clear.
 */
#ifndef QUARN_RCEXKINDMGRS_H
#define QUARN_RCEXKINDMGRS_H

#include "quarn/risesman.h"
#include "quarnfw/rcexbase.h"

// Light tick boxes: ticked while the light is switched on.
RC_API int LightTickBoxValue(RtEntity *light);
RC_API int LightTickBoxToggle(RtEntity *light, int *changed);
// Entity tick boxes: ticked while the entity is enabled.
RC_API int EnabledTickBoxValue(RtEntity *entity);
RC_API int EnabledTickBoxToggle(RtEntity *entity, int *changed);
// Primitive tick boxes: ticked while the primitive is switched on.
RC_API int PrimitiveTickBoxValue(RtEntity *primitive);
RC_API int PrimitiveTickBoxToggle(RtEntity *primitive, int *changed);

#endif
