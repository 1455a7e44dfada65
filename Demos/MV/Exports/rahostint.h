/*
 * rahostint.h - internals of the host functions that tests and the later
 * host modules reach: the widget library's registration step of the start,
 * and the naming of the host's session files.
 */
#ifndef QUARN_DEMOS_MV_RAHOSTINT_H
#define QUARN_DEMOS_MV_RAHOSTINT_H

#include <functional>
#include <string>
#include <vector>

#include "quarn/ra.h"
#include "quarn/ribase.h"
#include "quarn/risesman.h"
#include "modeller.h"

// The widget library's registration, run by the start after the framework;
// a status with bit 0x2 fails the start. Until the editors are part of the
// library the step answers 0. Null puts that default back.
typedef RtStatus (*RhWidgetLibRegisterFunc)(void);
RA_API void RhSetWidgetLibRegister(RhWidgetLibRegisterFunc registerFunc);

// An entity's name (its variable 0x8001); "" for a null entity or none.
RA_API std::string RhEntityName(RtEntity *entity);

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

// ---- Host geometry: meshes, base-colour materials, instances ----

class RcExMVSession;

// Whether a primitive reference list (held by its last node; null: empty)
// has a node naming the primitive.
RA_API bool RhListHolds(RtGeomReference *list, const void *prim);
// The host session wrapper of the name in the running application, or null.
RA_API RcExMVSession *RhFindMVSession(const char *name);
// The host session whose lists hold the primitive: its complete, views or
// instance list, or the components of an instance there. Null for a null
// handle and for an address that no live host session knows (a primitive
// of a destroyed session, or none at all).
RA_API RcExMVSession *RhPrimitiveSession(RtPrim *prim);

// The kernel colour (red, green, blue in [0, 1]) of a colour value
// 0x00BBGGRR; bits 24-31 are ignored.
RA_API void RhColourComponents(unsigned long colour, RtDouble rgb[3]);
// The name of the base-colour material of a colour and a transparency in
// percent: "BC<red>,<green>,<blue>(<transparency truncated toward zero>)".
RA_API std::string RhBaseColourName(unsigned long colour, double transparency);
// The fraction of light a material lets through at a transparency in
// percent: 1 - transparency / 100, held to [0, 1].
RA_API double RhTransmittedFraction(double transparency);
// The entity directly in or below the repository whose name is exactly the
// given one (wildcard characters in it are taken literally); null when none.
RA_API RtEntity *RhFindEntityNamed(RtEntity *repository, const char *name, RtInt32 depth);
// The name of the primitive's material entity; "" when it has none.
RA_API std::string RhPrimitiveMaterialName(RtPrim *prim);
// Links the primitive to the session's base-colour material of the colour
// and transparency, making the material (under the session) when the
// session has none of that name.
RA_API void RhLinkBaseColourMaterial(RcExMVSession *session, RtPrim *prim, unsigned long colour, double transparency);

// The corners of faceted polygons, one entry per corner (x, y, z each),
// positions and normals in step; every polygon is added as triangles.
struct RhFacetLists {
    std::vector<double> positions;
    std::vector<double> normals;
    size_t Corners() const { return positions.size() / 3; }
};
// Adds a polygon of n corners as the n - 2 triangles of a fan around its
// first corner (a triangle as itself); fewer than three corners add none.
RA_API void RhAddFacetPolygon(RhFacetLists &lists, const indexed_polygon &polygon);
// The entity's facets from the modeller (through a mesh manager of its own
// that is made current for the call and replaced by the previous one on
// every way out), face by face in the modeller's order; twoSided is set
// when a face with facets is double-sided. After a modeller error the
// corners of the faces read before it are kept.
RA_API RhFacetLists RhFacetEntity(ENTITY *entity, bool *twoSided);
// One mesh primitive of the lists' triangles with "world" and "normal"
// vertex data; null when there is no triangle or the kernel refuses.
RA_API RtPrim *RhMeshFromFacetLists(const RhFacetLists &lists);

// ---- Modeller faces as surface primitives ----

// Releases the surface class of modeller faces and the surface-curve class
// of modeller coedges that adding a body's faces made. The library's stop
// calls it after the sessions (and with them every surface primitive on the
// classes) are gone and before the kernel stops; a later start makes the
// classes again on first need.
RA_API void RhSurfaceClassesRelease();

#endif
