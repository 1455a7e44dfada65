/*
 * ridrvwin.h - the display driver (module 30, "ridrvwin"): the driver that
 * draws rendered pictures into a window, keeps the window's picture in a
 * store for repaints, reports the pointer and lets the user stop a render.
 *
 * A session view gives it its target window (RI_CONTROL_DRIVER_WINDOW), size
 * and offsets and makes it current; the window's owner calls RiDriverRefresh
 * to repaint the window from the store.
 */
#ifndef QUARN_RIDRVWIN_H
#define QUARN_RIDRVWIN_H

#include "quarn/ribase.h"

RI_EXTERN_C_BEGIN

/* Control of this driver only: a Boolean the caller sets and reads back. */
#define RI_CONTROL_DRIVER_USER_FLAG 0x1A002Du

/* Private messages posted to the driver's text window (stand-alone mode). */
#define RI_TEXT_INPUT_FULL 0x83FDu   /* the input buffer is full */
#define RI_TEXT_INPUT_CANCEL 0x83FEu /* Ctrl+C */
#define RI_TEXT_INPUT_DONE 0x83FFu   /* the line is complete */

/* Pointer state bits (GetPointingDevice, NextPointingDevice). */
#define RI_POINTER_LEFT_DOWN 0x1u
#define RI_POINTER_LEFT_UP 0x2u
#define RI_POINTER_LEFT_DOUBLE 0x4u
#define RI_POINTER_MIDDLE_DOWN 0x10u
#define RI_POINTER_MIDDLE_UP 0x20u
#define RI_POINTER_MIDDLE_DOUBLE 0x40u
#define RI_POINTER_RIGHT_DOWN 0x100u
#define RI_POINTER_RIGHT_UP 0x200u
#define RI_POINTER_RIGHT_DOUBLE 0x400u
#define RI_POINTER_MOVED 0x100000u
#define RI_POINTER_INSIDE 0x200000u

RI_API RtStatus RiEntryDriverWin(RtNat32 query, RtData *answer);

RI_EXTERN_C_END

#endif
