/*
 * vmstub.h - marshalling stubs through which the bytecode machine calls
 * public functions by name, and the registration of a module's list of
 * names with the machine's native registry.
 *
 * A stub (RtVMStub: argument records, their count, result record) reads
 * exactly as many argument records as its function has parameters, calls the
 * function once and writes the result: type word 0 with the value at byte 8
 * (pointer-sized for addresses, a double for floating-point results, else the
 * 32-bit word), or type word 1 with the value bytes untouched for a function
 * returning nothing. A stub handed fewer records than its function takes
 * calls nothing and writes type word RI_VM_STUB_REFUSED. Whether it gives a
 * value and how many parameters it reads (its shape) is noted with the
 * machine when the stub's library loads (RiVMStubShapeSet): the machine
 * reads the shape from the registration, never by calling the stub. A stub
 * written by hand notes its shape with VMSTUB_SHAPE. Called with null records
 * and RI_VM_STUB_DESCRIBE a stub still only describes itself, for callers
 * that ask. The stub answers a 32-bit result itself, 0 for any other.
 *
 * While the bytecode machine runs a native call it installs a translator:
 * pointer parameters are then the machine's 32-bit addresses, checked against
 * the machine's regions (at least the size of the pointed-to value, a
 * terminated text for a constant text, a handle for a function address or an
 * opaque record; a record, whose addresses the function would follow, only
 * from a program of the kit's plug-in folder, else a handle) and translated; a
 * pointer result becomes a machine word. A text buffer the function fills is
 * checked for the length its binding names (VMSTUB_BIND_SIZED: the parameter
 * that gives the buffer's size, VMSTUB_BIND_COUNTED: the parameter that
 * counts every pointer parameter's elements); one of no known length, text
 * or untyped bytes the function may write, is taken only from a program of
 * the kit (else a handle). A pointer to a pointer the function
 * reads or sets (an out or in-out pointer) is a 32-bit word in the machine:
 * the function gets a slot of the stub's holding the host pointer the word
 * names, and the word is set afterwards to name what the function left there.
 * A handle names an object, never bytes: from a document's program it is not
 * taken where the function reads or writes untyped bytes or text.
 * A parameter that cannot be translated refuses the call. Without a
 * translator (host code calling a stub directly) pointers are taken as they
 * stand.
 */
#ifndef QUARN_VMSTUB_H
#define QUARN_VMSTUB_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

#include "quarn/risystem.h"
#include "quarn/rivm.h"

namespace vmstub {

typedef RtVMStub Stub;

// How a pointer parameter is checked.
enum PointerMode {
    POINTER_SIZED = 0,  // a region holding at least `bytes` bytes, or a handle
    POINTER_TEXT = 1,   // a region holding a terminated text, or a handle
    POINTER_OPAQUE = 2, // any region address, or a handle
    POINTER_HANDLE = 3, // a handle only (function addresses, opaque records)
    POINTER_WRITE = 0x10, // flag: the function may write through the pointer
    POINTER_RECORD = 0x20, // flag: the pointee is a record, which may hold addresses
    POINTER_UNBOUNDED = 0x40, // flag: the function writes a length nothing bounds
    POINTER_BYTES = 0x80 // flag: the function reads or writes untyped bytes or text
};

// No length is given for a parameter.
constexpr size_t NO_LENGTH = ~(size_t)0;

// The slot of an out or in-out pointer parameter: the host pointer passed to
// the function, and the machine word it is written back to (null when the
// parameter is no such pointer).
struct Indirect {
    void *host = nullptr;
    RtNat32 *word = nullptr;
};

struct Translator {
    void *context;
    // Host pointer for a machine word; sets *ok false when the word cannot
    // be passed this way. The word 0 is the null pointer.
    void *(*toHost)(void *context, RtNat32 word, size_t bytes, int mode, bool *ok);
    // Machine word for a host pointer (0 for null).
    RtNat32 (*toWord)(void *context, const void *host);
};

} // namespace vmstub

// The calling thread's translator slot (one per process, kept by the
// machine so that stubs built into any library or program see it).
extern "C" RI_API void *RiVMTranslatorSlot(void);

namespace vmstub {

#if defined(quarn_EXPORTS)
// Inside the kernel library the slot is read in place: a hidden thread-local
// is reached within the library (no call through the procedure linkage
// table on every stub call). The exported function returns the address of
// this same variable. The default model for a shared library keeps the
// library loadable at run time (dlopen).
extern thread_local constinit const Translator *kernelTranslator __attribute__((visibility("hidden")));

// The translator of the native call running on this thread, or null.
inline const Translator *&activeTranslator() { return kernelTranslator; }
#else
// The translator of the native call running on this thread, or null.
inline const Translator *&activeTranslator() { return *static_cast<const Translator **>(RiVMTranslatorSlot()); }
#endif

template <class U, class = void> struct IsComplete : std::false_type {};
template <class U> struct IsComplete<U, std::void_t<decltype(sizeof(U))>> : std::true_type {};

// How a pointer to U is checked (mode) and how many bytes it must hold.
template <class U> int pointerMode(size_t &bytes, size_t length) {
    using V = std::remove_cv_t<U>;
    int mode;
    bytes = 0;
    if constexpr (std::is_function_v<U>) mode = POINTER_HANDLE;
    else if constexpr (std::is_void_v<V>) {
        // Bytes of a length a parameter gives: exactly that many. Without
        // one, bytes the function reads are any address; bytes it may write
        // have no known length.
        if (length != NO_LENGTH) mode = POINTER_SIZED, bytes = length;
        else if constexpr (std::is_const_v<U>) mode = POINTER_OPAQUE;
        else mode = POINTER_OPAQUE | POINTER_UNBOUNDED;
    } else if constexpr (std::is_same_v<V, char> && std::is_const_v<U>) {
        if (length != NO_LENGTH) mode = POINTER_SIZED, bytes = length;
        else mode = POINTER_TEXT;
    } else if constexpr (std::is_same_v<V, char>) {
        // A text buffer the function fills: as long as its size parameter
        // says, else of no known length.
        if (length != NO_LENGTH) mode = POINTER_SIZED, bytes = length;
        else mode = POINTER_OPAQUE | POINTER_UNBOUNDED;
    } else if constexpr (!IsComplete<V>::value) mode = POINTER_HANDLE;
    else if (length != NO_LENGTH) {
        // An array of as many elements as a parameter counts (a huge count
        // cannot fit any region).
        mode = POINTER_SIZED;
        bytes = length > NO_LENGTH / sizeof(V) ? NO_LENGTH : length * sizeof(V);
    } else mode = POINTER_SIZED, bytes = sizeof(V);
    if constexpr (!std::is_const_v<U> && !std::is_function_v<U>) mode |= POINTER_WRITE;
    if constexpr (std::is_class_v<V> || std::is_union_v<V>) mode |= POINTER_RECORD;
    if constexpr (std::is_void_v<V> || std::is_same_v<V, char>) mode |= POINTER_BYTES;
    return mode;
}

// `slot` null: a pointer to pointers is taken as a record of addresses.
template <class T> T pointerArgument(const RtData &d, const Translator *t, bool &ok, Indirect *slot, size_t length) {
    if (!t) return (T)d.u.ptr;
    if (!d.u.n32) return nullptr; // the null pointer, in every mode
    using U = std::remove_pointer_t<T>;
    using V = std::remove_cv_t<U>;
    size_t bytes = 0;
    bool good = true;
    if constexpr (std::is_pointer_v<V> && !std::is_const_v<U>) {
        if (slot) {
            // An out or in-out pointer: the machine holds it as a 32-bit word.
            if (!d.u.n32) return nullptr;
            auto *word = static_cast<RtNat32 *>(
                t->toHost(t->context, d.u.n32, sizeof(RtNat32), POINTER_SIZED | POINTER_WRITE, &good));
            if (!good || !word) {
                ok = false;
                return nullptr;
            }
            int inner = pointerMode<std::remove_pointer_t<V>>(bytes, NO_LENGTH);
            slot->host = *word ? t->toHost(t->context, *word, bytes, inner, &good) : nullptr;
            if (!good) {
                ok = false;
                return nullptr;
            }
            slot->word = word;
            return static_cast<T>(static_cast<void *>(&slot->host));
        }
    }
    int mode = pointerMode<U>(bytes, length);
    // A pointer to pointers the function only reads: a record of addresses.
    if constexpr (std::is_pointer_v<V>) mode |= POINTER_RECORD;
    void *host = t->toHost(t->context, d.u.n32, bytes, mode, &good);
    if (!good) ok = false;
    return (T)host;
}

template <class T> T argument(const RtData &d, const Translator *t, bool &ok, Indirect &slot, size_t length = NO_LENGTH) {
    if constexpr (std::is_pointer_v<T>) return pointerArgument<T>(d, t, ok, &slot, length);
    else if constexpr (std::is_floating_point_v<T>) return (T)d.u.d;
    else if constexpr (sizeof(T) > sizeof(RtNat32)) return t ? (T)d.u.n32 : (T)(intptr_t)d.u.ptr; // pointer-sized integers
    else return (T)d.u.n32;
}

// Without a slot, a pointer to pointers is a record of addresses: from a
// document's program only a handle.
template <class T> T argument(const RtData &d, const Translator *t, bool &ok) {
    if constexpr (std::is_pointer_v<T>) return pointerArgument<T>(d, t, ok, nullptr, NO_LENGTH);
    else {
        Indirect slot;
        return argument<T>(d, t, ok, slot);
    }
}

template <class T> T argument(const RtData &d) {
    bool ok = true;
    return argument<T>(d, activeTranslator(), ok);
}

inline RtNat32 refuse(RtData *r) {
    if (r) r->type = RI_VM_STUB_REFUSED;
    return RI_ERR_BAD_ARG;
}

// The describe request: answers true (and writes the description) when the
// call is one.
inline bool describe(const RtData *a, RtNat32 count, RtData *r, bool givesValue, RtNat32 parameters) {
    if (a || count != RI_VM_STUB_DESCRIBE) return false;
    if (r) r->type = givesValue ? RI_VM_STUB_VALUE : RI_VM_STUB_NO_VALUE, r->u.n32 = parameters;
    return true;
}

// After the call: each out pointer's word names what the function left in
// its slot.
inline void setWords(const Translator *t, Indirect *slots, size_t count) {
    if (!t) return;
    for (size_t i = 0; i < count; ++i)
        if (slots[i].word) *slots[i].word = t->toWord(t->context, slots[i].host);
}

template <class R> RtNat32 writeResult(R value, RtData *r, const Translator *t) {
    if (r) {
        r->type = RI_VM_STUB_VALUE;
        // The 8 value bytes in one store: the caller reads them as one word.
        uint64_t bits = 0;
        if constexpr (std::is_pointer_v<R>) {
            if (t) bits = t->toWord(t->context, (const void *)value);
            else bits = (uint64_t)(uintptr_t)(const void *)value;
        } else if constexpr (std::is_floating_point_v<R>) {
            double d = (double)value;
            std::memcpy(&bits, &d, sizeof d);
        } else if constexpr (sizeof(R) > sizeof(RtNat32)) {
            if (t) bits = (RtNat32)value;
            else bits = (uint64_t)(intptr_t)value;
        } else {
            bits = (RtNat32)value;
        }
        std::memcpy(&r->u, &bits, sizeof bits);
    }
    if constexpr (std::is_pointer_v<R> || std::is_floating_point_v<R> || sizeof(R) > sizeof(RtNat32)) return 0;
    else return (RtNat32)value;
}
template <class R> RtNat32 writeResult(R value, RtData *r) { return writeResult<R>(value, r, activeTranslator()); }

// An out or in-out pointer parameter (a pointer to a non-const pointer),
// which takes a slot (see pointerArgument).
template <class T> constexpr bool isIndirect() {
    if constexpr (std::is_pointer_v<T>) {
        using U = std::remove_pointer_t<T>;
        return std::is_pointer_v<std::remove_cv_t<U>> && !std::is_const_v<U>;
    } else {
        return false;
    }
}

// Position of no parameter; as BUFFER: every pointer parameter is counted by
// LENGTH.
constexpr size_t EVERY_POINTER = NO_LENGTH - 1;

// The stub of F. BUFFER and LENGTH, when given, are the positions of a buffer
// the function reads or fills and of the parameter giving its size (in bytes
// for text and untyped bytes, else in elements); BUFFER EVERY_POINTER counts
// all pointer parameters by LENGTH.
template <auto F, size_t BUFFER = NO_LENGTH, size_t LENGTH = NO_LENGTH> struct Marshal;
template <class R, class... A, R (*F)(A...), size_t BUFFER, size_t LENGTH> struct Marshal<F, BUFFER, LENGTH> {
    static_assert(BUFFER == NO_LENGTH || ((BUFFER < sizeof...(A) || BUFFER == EVERY_POINTER) && LENGTH < sizeof...(A)),
                  "buffer and size positions");
    template <size_t... I> static RtNat32 call([[maybe_unused]] const RtData *a, RtData *r, std::index_sequence<I...>) {
        [[maybe_unused]] const Translator *t = activeTranslator();
        [[maybe_unused]] bool ok = true;
        [[maybe_unused]] Indirect slots[sizeof...(A) ? sizeof...(A) : 1];
        [[maybe_unused]] size_t length = NO_LENGTH;
        if constexpr (BUFFER != NO_LENGTH) length = (size_t)a[LENGTH].u.n32; // a negative size is refused as huge
        std::tuple<A...> args{
            argument<A>(a[I], t, ok, slots[I], I == BUFFER || BUFFER == EVERY_POINTER ? length : NO_LENGTH)...};
        if (!ok) return refuse(r);
        // Only out pointers have words to set afterwards.
        constexpr bool indirect = (isIndirect<A>() || ... || false);
        if constexpr (std::is_void_v<R>) {
            std::apply(F, args);
            if constexpr (indirect) setWords(t, slots, sizeof...(A));
            if (r) r->type = RI_VM_STUB_NO_VALUE;
            return 0;
        } else {
            R value = std::apply(F, args);
            if constexpr (indirect) setWords(t, slots, sizeof...(A));
            return writeResult<R>(value, r, t);
        }
    }
    static constexpr bool GIVES_VALUE = !std::is_void_v<R>;
    static constexpr RtNat32 PARAMETERS = sizeof...(A);
    static const bool shaped;
    static RtNat32 stub(const RtData *a, RtNat32 count, RtData *r) {
        (void)&shaped;
        if (describe(a, count, r, GIVES_VALUE, PARAMETERS)) return 0;
        if (count < sizeof...(A) || (!a && sizeof...(A))) return refuse(r);
        return call(a, r, std::index_sequence_for<A...>{});
    }
};
// The stub's shape, noted when its library loads: the stub refers to it, so
// every stub that is made is noted.
template <class R, class... A, R (*F)(A...), size_t BUFFER, size_t LENGTH>
const bool Marshal<F, BUFFER, LENGTH>::shaped = RiVMStubShapeSet(&stub, GIVES_VALUE, PARAMETERS) == 0;

struct Binding {
    const char *name;
    Stub stub;
};

// Registers a module's names, the first being its probe: nothing when the
// bytecode machine is absent or the probe is registered already; else the
// OR of the registrations, all made in list order.
inline RtStatus registerNames(const Binding *list, size_t count) {
    auto reg = (RtStatus(*)(const char *, Stub))RiCallBackGet(RI_CALLBACK_VM_NATIVE_REGISTER);
    if (!reg || !count) return 0;
    auto find = (Stub(*)(const char *))RiCallBackGet(RI_CALLBACK_VM_NATIVE_FIND);
    if (find && find(list[0].name)) return 0;
    RtStatus st = 0;
    for (size_t i = 0; i < count; ++i) st |= reg(list[i].name, list[i].stub);
    return st;
}

} // namespace vmstub

// Notes the shape of a stub written by hand (see RiVMStubShapeSet) when its
// library loads; at namespace scope, after the stub.
#define VMSTUB_SHAPE(stub, givesValue, parameters)                                                                 \
    [[maybe_unused]] const bool stub##Shaped = RiVMStubShapeSet(stub, givesValue, parameters) == 0

#define VMSTUB_BIND(f) {#f, vmstub::Marshal<f>::stub}
// A function filling a text buffer (parameter `buffer`, counted from 0) of the
// size its parameter `size` gives.
#define VMSTUB_BIND_SIZED(f, buffer, size) {#f, vmstub::Marshal<f, buffer, size>::stub}
// A function whose every pointer parameter is a buffer of as many elements
// (bytes for untyped ones) as its parameter `count` gives.
#define VMSTUB_BIND_COUNTED(f, count) {#f, vmstub::Marshal<f, vmstub::EVERY_POINTER, count>::stub}

#endif
