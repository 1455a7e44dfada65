// The Open CASCADE side of the modeller's entities, shared by its sources.
#pragma once

#include <Geom2d_Curve.hxx>
#include <Geom_Surface.hxx>
#include <TopoDS_Edge.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Shape.hxx>

#include "modeller.h"

struct ModellerEdgeData {
  TopoDS_Edge edge;
  TopoDS_Face face;
};

// A face's surface with the face's placement applied.
struct ModellerSurfaceGeometry {
  Handle(Geom_Surface) surface;
};

// An edge's curve in the parameter space of one face.
struct ModellerCurveGeometry {
  Handle(Geom2d_Curve) curve;
};

struct ModellerFaceData {
  TopoDS_Face face;
};

// Counts a call for error injection; throws the injected error at its call.
void ModellerCountCall();
// Notes a manager made current and a coedge given a new curve.
void ModellerRecordMeshManager(MESH_MANAGER* manager);
void ModellerRecordAddedCurve(COEDGE* coedge);
// A body over every distinct face of a shape, in exploration order; null
// when the shape has no face.
BODY* ModellerBodyFromShape(const TopoDS_Shape& shape);
// The parameter curve of an edge on a face, or null when it has none.
// The curve evaluates through the edge's curve on the face.
std::unique_ptr<PCURVE> ModellerCurveOnFace(const TopoDS_Edge& edge, const TopoDS_Face& face);
// The surface equation of a face over its parameter rectangle, evaluating
// through the face's surface.
surface ModellerSurfaceOfFace(const TopoDS_Face& face);
