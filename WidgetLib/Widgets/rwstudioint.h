// rwstudioint.h - what the light studio editor and the studio light
// options share: reading and writing a studio's variables, the fixed-in-
// world and shadow-resolution writes both make, and their controls' small
// helpers.
#ifndef QUARN_RWSTUDIOINT_H
#define QUARN_RWSTUDIOINT_H

#include "quarn/risesman.h"

class WcWnd;
struct WnRect;

namespace rwstudio {

// The variable into data (emptied first); false without entity or when the
// read fails.
bool Read(RtEntity *entity, RtNat32 variable, RtData *data);
// One word written; a refused write shows in the next refresh.
void WriteWord(RtEntity *entity, RtNat32 variable, RtType type, RtNat32 value);
// Cancels a running render before a write.
void CancelRender();
// The studio fixed in the world (or not) through the flag word's add and
// clear forms; false, with nothing written, when the flag word cannot be
// read.
bool WriteFixed(RtEntity *studio, int fixed);
// The shadow resolution: its flag set, then the value.
void WriteResolution(RtEntity *studio, RtNat32 value);

void SetText(WcWnd *dialog, int control, int message);
void Enable(WcWnd *dialog, int control, bool enable);
void Check(WcWnd *dialog, int control, bool check);
// The control's rectangle in the dialog's client coordinates.
bool Rect(WcWnd *dialog, int control, WnRect *rect);
// The control at x with width w, keeping its top and height.
void Place(WcWnd *dialog, int control, int x, int w);

}   // namespace rwstudio

#endif
