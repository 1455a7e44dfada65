// Test controls of the modeller: an error thrown at a chosen call, the
// interrupt answer, and records of mesh-manager changes and added curves.
#pragma once

#include <vector>

#include "modeller.h"

// The nth counted call from now (1 = the next) throws modeller_error with the
// code; 0 switches injection off. Counted calls: every api_ call, af_query and
// sg_add_pcurve_to_coedge.
void ModellerTestInjectError(int nth_call, err_mess_type code);
// What modeller_interrupted answers.
void ModellerTestSetInterrupted(int answer);
// Every manager api_set_mesh_manager made current, in order.
const std::vector<MESH_MANAGER*>& ModellerTestMeshManagerChanges();
// Every coedge sg_add_pcurve_to_coedge gave a new curve, in order.
const std::vector<COEDGE*>& ModellerTestAddedCurves();
// Counted calls since the last reset.
int ModellerTestCallCount();
// The distance from a point to a face (its trimmed, placed shape), measured
// by Open CASCADE apart from the face's equations; -1 when it cannot.
double ModellerTestDistanceToFace(const FACE* face, const SPAposition& point);
// Clears the records, the injection and the interrupt answer.
void ModellerTestReset();
