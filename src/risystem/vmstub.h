/*
 * vmstub.h - marshalling stubs through which the bytecode machine calls
 * public functions by name, and the registration of a module's list of
 * names with the machine's native registry.
 *
 * A stub reads exactly as many argument records as its function has
 * parameters (addresses from the pointer word, floating-point values as
 * doubles, everything else as the 32-bit word), calls the function once and
 * writes the result: type word 0 with the value at byte 8 (pointer-sized for
 * addresses, a double for floating-point results, else the 32-bit word), or
 * type word 1 with the value bytes untouched for a function returning
 * nothing. Integers wider than 32 bits travel in the pointer word. The stub
 * answers a 32-bit result itself, 0 for any other.
 */
#ifndef QUARN_VMSTUB_H
#define QUARN_VMSTUB_H

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "quarn/risystem.h"

namespace vmstub {

typedef RtNat32 (*Stub)(const RtData *arguments, const char *name, RtData *result);

template <class T> T argument(const RtData &d) {
    if constexpr (std::is_pointer_v<T>) return (T)d.u.ptr;
    else if constexpr (std::is_floating_point_v<T>) return (T)d.u.d;
    else if constexpr (sizeof(T) > sizeof(RtNat32)) return (T)(intptr_t)d.u.ptr; // pointer-sized integers
    else return (T)d.u.n32;
}

template <auto F> struct Marshal;
template <class R, class... A, R (*F)(A...)> struct Marshal<F> {
    template <size_t... I> static RtNat32 call(const RtData *a, RtData *r, std::index_sequence<I...>) {
        if constexpr (std::is_void_v<R>) {
            F(argument<A>(a[I])...);
            if (r) r->type = 1;
            return 0;
        } else {
            R value = F(argument<A>(a[I])...);
            if (r) *r = RtData{};
            if constexpr (std::is_pointer_v<R>) {
                if (r) r->u.ptr = (void *)value;
                return 0;
            } else if constexpr (std::is_floating_point_v<R>) {
                if (r) r->u.d = (double)value;
                return 0;
            } else if constexpr (sizeof(R) > sizeof(RtNat32)) {
                if (r) r->u.ptr = (void *)(intptr_t)value;
                return 0;
            } else {
                if (r) r->u.n32 = (RtNat32)value;
                return (RtNat32)value;
            }
        }
    }
    static RtNat32 stub(const RtData *a, const char *, RtData *r) {
        if (!a && sizeof...(A)) return RI_ERR_BAD_ARG;
        return call(a, r, std::index_sequence_for<A...>{});
    }
};

struct Binding {
    const char *name;
    Stub stub;
};

// Registers a module's names, the first being its probe: nothing when the
// bytecode machine is absent or the probe is registered already; else the
// OR of the registrations, all made in list order.
inline RtStatus registerNames(const Binding *list, size_t count) {
    auto reg = (RtStatus(*)(const char *, Stub))RiCallBackGet(0x9A0014u);
    if (!reg || !count) return 0;
    auto find = (Stub(*)(const char *))RiCallBackGet(0x9A0016u);
    if (find && find(list[0].name)) return 0;
    RtStatus st = 0;
    for (size_t i = 0; i < count; ++i) st |= reg(list[i].name, list[i].stub);
    return st;
}

} // namespace vmstub

#define VMSTUB_BIND(f) {#f, vmstub::Marshal<f>::stub}

#endif
