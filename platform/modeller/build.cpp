// Bodies from STEP, IGES and BREP files and from shapes built in code.
#include <BRepGProp.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepTools.hxx>
#include <BRepTools_WireExplorer.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <GProp_GProps.hxx>
#include <Geom2d_Curve.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <IGESControl_Reader.hxx>
#include <STEPControl_Reader.hxx>
#include <Standard_Failure.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Wire.hxx>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <string>

#include "modeller_occt.h"

namespace {

// Turns Open CASCADE shapes into the modeller's own tree of body, faces, loops and coedges. A
// shape read from a file or built as a block goes to ModellerBodyFromShape, which has AddFace
// build each distinct face and LoopOfWire each of its wires. A face must hold its Open CASCADE
// face before its loops are built, because the loops read it to find their parameter curves. The
// area query goes the other way, from stored faces back to Open CASCADE.
std::unique_ptr<LOOP> LoopOfWire(FACE* face, const TopoDS_Wire& wire) {
  auto loop = std::make_unique<LOOP>(face);
  const TopoDS_Face& occ_face = face->face_data().face;
  // The wire explorer follows the edges by their connections, so the coedge ring runs in the
  // wire's order. A seam edge, as on a cylinder, is met twice with opposite orientations and gives
  // two coedges.
  for (BRepTools_WireExplorer walk(wire, occ_face); walk.More(); walk.Next()) {
    const TopoDS_Edge& edge = walk.Current();
    auto data = std::make_unique<ModellerEdgeData>();
    data->edge = edge;
    data->face = occ_face;
    const REVBIT sense = edge.Orientation() == TopAbs_REVERSED ? REVERSED : FORWARD;
    COEDGE* coedge = loop->add_coedge(std::make_unique<COEDGE>(loop.get(), sense, std::move(data)));
    // Null when the edge has no curve on this face, so a coedge's geometry() can be null.
    coedge->set_geometry(ModellerCurveOnFace(edge, occ_face));
  }
  return loop;
}

void AddFace(BODY* body, const TopoDS_Face& occ_face) {
  auto data = std::make_unique<ModellerFaceData>();
  data->face = occ_face;
  FACE* face = body->add_face(std::make_unique<FACE>(body, std::move(data)));
  face->set_geometry(std::make_unique<SURFACE>(ModellerSurfaceOfFace(occ_face)));
  // The outer loop comes first.
  const TopoDS_Wire outer = BRepTools::OuterWire(occ_face);
  if (!outer.IsNull()) {
    face->add_loop(LoopOfWire(face, outer));
  }
  for (TopExp_Explorer wires(occ_face, TopAbs_WIRE); wires.More(); wires.Next()) {
    const TopoDS_Wire& wire = TopoDS::Wire(wires.Current());
    // IsSame ignores orientation, so the outer wire is recognised however it is turned and is not
    // added twice: a face with one hole gets two loops.
    if (!wire.IsSame(outer)) {
      face->add_loop(LoopOfWire(face, wire));
    }
  }
}

// Answers the lower-case text after the last dot: "part.v2.STEP" gives "step"; a path without a
// dot gives an empty string, which matches no format.
std::string Extension(const std::string& path) {
  const std::size_t dot = path.find_last_of('.');
  std::string extension = dot == std::string::npos ? std::string() : path.substr(dot + 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

BODY* Fail(outcome* result, err_mess_type code) {
  if (result != nullptr) {
    *result = outcome(code);
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<PCURVE> ModellerCurveOnFace(const TopoDS_Edge& edge, const TopoDS_Face& face) {
  double first = 0.0;
  double last = 0.0;
  Handle(Geom2d_Curve) curve = BRep_Tool::CurveOnSurface(edge, face, first, last);
  if (curve.IsNull()) {
    return nullptr;
  }
  auto geometry = std::make_shared<ModellerCurveGeometry>();
  geometry->curve = curve;
  // The interval runs in the edge's own direction whatever its orientation; the coedge's sense
  // records that, and PCURVE::equation(1) gives the reversed curve.
  return std::make_unique<PCURVE>(pcurve(SPAinterval(first, last), std::move(geometry)));
}

surface ModellerSurfaceOfFace(const TopoDS_Face& face) {
  double u0 = 0.0;
  double u1 = 0.0;
  double v0 = 0.0;
  double v1 = 0.0;
  BRepTools::UVBounds(face, u0, u1, v0, v1);
  const SPApar_box range(SPAinterval(u0, u1), SPAinterval(v0, v1));
  // The surface with the face's location applied (a copy when placed).
  Handle(Geom_Surface) placed = BRep_Tool::Surface(face);
  // Only the rectangle is kept here, so evaluable() is false.
  if (placed.IsNull()) {
    return surface(range);
  }
  auto geometry = std::make_shared<ModellerSurfaceGeometry>();
  geometry->surface = placed;
  return surface(range, std::move(geometry));
}

// The map compares faces without orientation, so a face shared by two solids enters the body once,
// as first met. The caller owns the body.
BODY* ModellerBodyFromShape(const TopoDS_Shape& shape) {
  TopTools_IndexedMapOfShape faces;
  TopExp::MapShapes(shape, TopAbs_FACE, faces);
  if (faces.IsEmpty()) {
    return nullptr;
  }
  auto body = std::make_unique<BODY>();
  for (int i = 1; i <= faces.Extent(); ++i) {
    AddFace(body.get(), TopoDS::Face(faces(i)));
  }
  return body.release();
}

BODY* ModellerReadFile(const char* path, outcome* result) {
  if (result != nullptr) {
    *result = outcome();
  }
  if (path == nullptr || !std::ifstream(path).good()) {
    return Fail(result, MODELLER_FILE_UNREADABLE);
  }
  const std::string extension = Extension(path);
  TopoDS_Shape shape;
  try {
    if (extension == "step" || extension == "stp") {
      STEPControl_Reader reader;
      if (reader.ReadFile(path) != IFSelect_RetDone) {
        return Fail(result, MODELLER_FILE_UNREADABLE);
      }
      reader.TransferRoots();
      // OneShape wraps several transferred roots in one compound, so a file with two parts still
      // gives one body.
      shape = reader.OneShape();
    } else if (extension == "iges" || extension == "igs") {
      IGESControl_Reader reader;
      if (reader.ReadFile(path) != IFSelect_RetDone) {
        return Fail(result, MODELLER_FILE_UNREADABLE);
      }
      reader.TransferRoots();
      shape = reader.OneShape();
    } else if (extension == "brep") {
      BRep_Builder builder;
      if (!BRepTools::Read(shape, path, builder)) {
        return Fail(result, MODELLER_FILE_UNREADABLE);
      }
    } else {
      return Fail(result, MODELLER_FILE_UNREADABLE);
    }
  } catch (const Standard_Failure&) {
    return Fail(result, MODELLER_FILE_UNREADABLE);
  }
  // A file that reads well but holds no faces, only wires for example, is reported apart from an
  // unreadable one.
  BODY* body = shape.IsNull() ? nullptr : ModellerBodyFromShape(shape);
  return body != nullptr ? body : Fail(result, MODELLER_NO_SHAPE);
}

BODY* ModellerMakeBlock(double dx, double dy, double dz) {
  // Written as negations so that NaN is refused as well as zero and negative sizes.
  if (!(dx > 0.0) || !(dy > 0.0) || !(dz > 0.0)) {
    return nullptr;
  }
  return ModellerBodyFromShape(BRepPrimAPI_MakeBox(dx, dy, dz).Shape());
}

// Integrates over a compound of the body's faces or the single face; null or another kind of
// entity leaves it empty and gives 0. A 2 by 3 by 4 block gives 2 * (6 + 8 + 12) = 52.
double ModellerSurfaceArea(ENTITY* entity) {
  BRep_Builder builder;
  TopoDS_Compound compound;
  builder.MakeCompound(compound);
  if (auto* body = dynamic_cast<BODY*>(entity)) {
    for (const auto& face : body->faces()) {
      builder.Add(compound, face->face_data().face);
    }
  } else if (auto* face = dynamic_cast<FACE*>(entity)) {
    builder.Add(compound, face->face_data().face);
  }
  GProp_GProps properties;
  BRepGProp::SurfaceProperties(compound, properties);
  return properties.Mass();
}
