// Error injection, the interrupt answer and the records tests read.
#include <BRepBuilderAPI_MakeVertex.hxx>
#include <BRepExtrema_DistShapeShape.hxx>
#include <Standard_Failure.hxx>
#include <gp_Pnt.hxx>

#include "modeller_occt.h"
#include "modeller_test.h"

namespace {

// Keeps one process-wide state that the modeller's calls write and the tests read.
// ModellerCountCall advances a counter and throws once it reaches the number armed by
// ModellerTestInjectError, while the record functions append pointers in call order. The accessors
// return references into this state, so a list a test holds keeps growing and is emptied by
// ModellerTestReset.
struct TestState {
  int inject_at = 0;
  err_mess_type inject_code = 0;
  int calls = 0;
  int interrupted = 0;
  std::vector<MESH_MANAGER*> managers;
  std::vector<COEDGE*> curves;
};

TestState& State() {
  static TestState state;
  return state;
}

}  // namespace

void ModellerCountCall() {
  TestState& state = State();
  ++state.calls;
  if (state.inject_at > 0 && state.calls == state.inject_at) {
    // Disarmed before the throw, so one injection fails one call and later calls go on.
    state.inject_at = 0;
    throw modeller_error(state.inject_code);
  }
}

void ModellerRecordMeshManager(MESH_MANAGER* manager) { State().managers.push_back(manager); }

void ModellerRecordAddedCurve(COEDGE* coedge) { State().curves.push_back(coedge); }

void ModellerTestInjectError(int nth_call, err_mess_type code) {
  TestState& state = State();
  // Turns the relative number into an absolute one: after 5 counted calls, nth_call 1 stores 6,
  // which the next call reaches.
  state.inject_at = nth_call > 0 ? state.calls + nth_call : 0;
  state.inject_code = code;
}

void ModellerTestSetInterrupted(int answer) { State().interrupted = answer; }

int modeller_interrupted() { return State().interrupted; }

const std::vector<MESH_MANAGER*>& ModellerTestMeshManagerChanges() { return State().managers; }

const std::vector<COEDGE*>& ModellerTestAddedCurves() { return State().curves; }

int ModellerTestCallCount() { return State().calls; }

void ModellerTestReset() { State() = TestState(); }

double ModellerTestDistanceToFace(const FACE* face, const SPAposition& point) {
  if (face == nullptr) {
    return -1.0;
  }
  try {
    const TopoDS_Shape vertex = BRepBuilderAPI_MakeVertex(gp_Pnt(point.x(), point.y(), point.z())).Shape();
    BRepExtrema_DistShapeShape distance(vertex, face->face_data().face);
    // A distance is not negative, so -1 cannot be mistaken for one.
    return distance.IsDone() && distance.NbSolution() > 0 ? distance.Value() : -1.0;
  } catch (const Standard_Failure&) {
    return -1.0;
  }
}
