// Fault injection for the sweeps: the k-th allocation of the kernel (its
// allocator's system functions and the C++ allocations made by the library's
// own code) or the k-th write, read or seek of a stream opened through the
// kernel's file services fails. Off unless armed.
#ifndef QUARN_TESTS_SWEEP_FAULTS_H
#define QUARN_TESTS_SWEEP_FAULTS_H

#include <cstddef>
#include <cstdint>

#include "quarn/ribase.h"

// AddressSanitizer builds (gcc says so with __SANITIZE_ADDRESS__, clang with
// __has_feature): the leak checks and stack traces of the sweeps.
#if defined(__SANITIZE_ADDRESS__)
#define QUARN_SWEEP_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUARN_SWEEP_ASAN 1
#endif
#endif

namespace sweep {

// CxxAllocation: the library's C++ allocations only (operator new).
enum class Fault { Allocation, Write, Read, Seek, CxxAllocation };

// Counting starts when armed; the failAt-th counted call fails (0: none).
// Answers the calls counted since arming.
void arm(Fault kind, long failAt);
long disarm();
// The calls counted since arming, armed still.
long counted();
// True once the armed fault was delivered.
bool delivered();
// An operation that was answered success but got a wrong or partial result
// says so here (cleared when armed): a failure answered 0.
void resultWrong();
bool wasResultWrong();

// Installs the allocator hook (idempotent) and the stream open callback on
// a started kernel. The open callback opens as the default one and wraps
// the stream so that stream faults can reach it.
void installAllocatorHook();
RtStatus installStreamHook();

} // namespace sweep

#endif
