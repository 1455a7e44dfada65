// names.cpp - the transforms module's names in the bytecode machine's native
// registry: one marshalling stub per public function, which calls the
// function with the values of its RtData arguments in order (addresses from
// the pointer word, angles and factors as doubles, other values as their
// 32-bit word) and answers an RtData of type Null carrying the result
// (pointer-sized for results that are addresses).
#include <cstdint>
#include <type_traits>
#include <utility>

#include "quarn/risystem.h"
#include "rixform/xformint.h"

namespace {

typedef RtNat32 (*Stub)(const RtData *arguments, const char *name, RtData *result);

template <class T> T argument(const RtData &d) {
    if constexpr (std::is_pointer_v<T>) return (T)d.u.ptr;
    else if constexpr (std::is_floating_point_v<T>) return (T)d.u.d;
    else return (T)d.u.n32;
}

template <auto F> struct Marshal;
template <class R, class... A, R (*F)(A...)> struct Marshal<F> {
    template <size_t... I> static RtNat32 call(const RtData *a, RtData *r, std::index_sequence<I...>) {
        if (r) *r = RtData{};
        if constexpr (std::is_void_v<R>) {
            F(argument<A>(a[I])...);
            return 0;
        } else {
            R value = F(argument<A>(a[I])...);
            if constexpr (std::is_pointer_v<R>) {
                if (r) r->u.ptr = (void *)value;
                return value ? 1u : 0u;
            } else {
                if (r) r->u.n32 = (RtNat32)value;
                return (RtNat32)value;
            }
        }
    }
    static RtNat32 stub(const RtData *a, const char *, RtData *r) {
        if (!a && sizeof...(A)) return XF_REFUSED;
        return call(a, r, std::index_sequence_for<A...>{});
    }
};

struct Binding {
    const char *name;
    Stub stub;
};

#define B(f) {#f, Marshal<f>::stub}

const Binding BINDINGS[] = {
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

RtStatus xfBindNames(void) {
    auto reg = (RtStatus(*)(const char *, Stub))RiCallBackGet(0x9A0014u);
    if (!reg) return 0;
    auto find = (Stub(*)(const char *))RiCallBackGet(0x9A0016u);
    if (find && find(BINDINGS[0].name)) return 0;
    RtStatus st = 0;
    for (const Binding &b : BINDINGS) st |= reg(b.name, b.stub);
    return st;
}
