/*
 * rahostint.h - internals of the host functions that tests and the later
 * host modules reach: the widget library's registration step of the start,
 * and the naming of the host's session files.
 */
#ifndef QUARN_DEMOS_MV_RAHOSTINT_H
#define QUARN_DEMOS_MV_RAHOSTINT_H

#include <functional>
#include <string>

#include "quarn/ra.h"
#include "quarn/ribase.h"
#include "modeller.h"

// The widget library's registration, run by the start after the framework;
// a status with bit 0x2 fails the start. Until the editors are part of the
// library the step answers 0. Null puts that default back.
typedef RtStatus (*RhWidgetLibRegisterFunc)(void);
RA_API void RhSetWidgetLibRegister(RhWidgetLibRegisterFunc registerFunc);

// The base name of a model path: the part after its last separator ('\'
// or '/'), with its extension; the whole path when it has none.
RA_API std::string RhModelBaseName(const char *modelPath);
// The session file of a model: the model path with the base name's final
// ".dm" extension (in any case) replaced by ".mva", or with ".mva" appended
// when the base name has no such extension. Folder names are left alone,
// and the session file never names the model itself. "" for an empty path.
RA_API std::string RhSessionFilePath(const char *modelPath);

// Runs a sequence of calls into the solid modeller inside its error
// bracket: an error the modeller throws ends the calls and becomes the
// outcome, and the modeller's state is put back on every way out. The
// outcome is the caller's to ignore (the host functions report none).
RA_API outcome RhModellerBracket(const std::function<void()> &calls);

// ---- Modeller faces as surface primitives ----

// Releases the surface class of modeller faces and the surface-curve class
// of modeller coedges that adding a body's faces made. The library's stop
// calls it after the sessions (and with them every surface primitive on the
// classes) are gone and before the kernel stops; a later start makes the
// classes again on first need.
RA_API void RhSurfaceClassesRelease();

#endif
