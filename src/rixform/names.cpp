// names.cpp - the transforms module's names in the bytecode machine's native
// registry: one marshalling stub per public function, which calls the
// function with the values of its RtData arguments in order (addresses from
// the pointer word, angles and factors as doubles, other values as their
// 32-bit word) and answers an RtData of type Null carrying the result
// (pointer-sized for results that are addresses).
#include "risystem/vmstub.h"
#include "rixform/xformint.h"

namespace {

#define B(f) VMSTUB_BIND(f)

const vmstub::Binding BINDINGS[] = {
    B(RiEntryTransforms),
    B(RiTransformPoint), B(RiTransformBounds), B(RiTransformCreate), B(RiTransformCopy),
    B(RiTransformConcatenate), B(RiPrimitiveSetTransform), B(RiTransformDestroy), B(RiTransformInversePoint),
    B(RiTransformVector), B(RiTransformGetType), B(RiTransformNormal), B(RiTransformInverseNormal),
    B(RiTransformInverseVector), B(RiTransformUpdate), B(RiTransformAssign), B(RiPrimitiveGetTransform),
    B(RiTransformDebug), B(RiTransformGetComponents), B(RiTransformMirror), B(RiTransformRotateMatrix),
    B(RiTransformSkew), B(RiTransformScale), B(RiTransformRotateAxis), B(RiTransformTranslate),
    B(RiTransformInverseDoubleNormal), B(RiTransformInverseDoublePoint), B(RiTransformDoublePlaneEquation),
    B(RiTransformDoublePlane), B(RiTransformDoubleHPoint), B(RiTransformDoubleVector), B(RiTransformDoubleNormal),
    B(RiTransformDoublePoint), B(RiTransformPlaneEquation), B(RiTransformPlane), B(RiTransformHPoint),
    B(RiTransformInvert), B(RiTransformReset), B(RiTransformGetMatrix), B(RiTransformSetType),
    B(RiTransformCreateProcedural), B(RiTransformClassDestroy), B(RiTransformClassSetCallBack),
    B(RiTransformClassSetName), B(RiTransformClassCreate), B(RiTransformDefine),
};
static_assert(sizeof BINDINGS / sizeof BINDINGS[0] == 46, "46 names are bound");

} // namespace

RtStatus xfBindNames(void) { return vmstub::registerNames(BINDINGS, sizeof BINDINGS / sizeof BINDINGS[0]); }
