// The API gate: one call record per API id (and per API id and sub id),
// entered and left by every public function of the session manager.
#ifndef QUARN_SMGATE_H
#define QUARN_SMGATE_H

#include "quarn/ribase.h"

// The session manager's own functions are visible to the tests.
#pragma GCC visibility push(default)

struct RtSessionManagerState;

struct RtApiCallRecord {
    RtNat32 apiId;
    RtNat32 subId;
    RtNat32 lock;
    RtNat32 spare;
    RtInt32 depth;
    RtNat32 flags; // 0x1 active, 0x2 lock owned, 0x4 entered, 0x8 re-entry allowed, 0x1000000 refusal reported
    RtApiCallRecord *next;
};

#define SM_CALL_ACTIVE 0x1u
#define SM_CALL_LOCK_OWNED 0x2u
#define SM_CALL_ENTERED 0x4u
#define SM_CALL_REENTRY 0x8u
#define SM_CALL_REPORTED 0x1000000u

RtApiCallRecord *sm_sn_func_begin(RtNat32 apiId, RtNat32 subId);
RtStatus sm_sn_func_end(RtApiCallRecord *record);
RtApiCallRecord *sm_sn_func_record_new(RtSessionManagerState *state, RtNat32 apiId, RtNat32 subId);
// The call record of an API id (and sub id), or null; for tests and debugging.
RtApiCallRecord *sm_sn_func_record_find(RtNat32 apiId, RtNat32 subId);

// Enters the gate for the life of the guard, so that every path leaves it.
struct SmGate {
    RtApiCallRecord *record;
    SmGate(RtNat32 apiId, RtNat32 subId = 0) : record(sm_sn_func_begin(apiId, subId)) {}
    ~SmGate() { sm_sn_func_end(record); }
    SmGate(const SmGate &) = delete;
    SmGate &operator=(const SmGate &) = delete;
    explicit operator bool() const { return record != nullptr; }
};

// Hands a public function out as a callback of the session manager (the
// read-only ids of the module's callback table).
extern "C" RtStatus smRegisterPublicFunction(RtControlId id, RtFunc function);

// The shader check of the public creators: a shader-table index below 4000
// becomes a new shader of the class (0x5000B: any of colour, reflectance,
// transparency and displacement); a shader must be of the class; class
// 0x8C0001 also needs the interface class. The shader, or null (a shader made
// from an index is destroyed again when refused).
struct RtShader;
extern "C" RtShader *RiSesmanShaderCheck(void *shaderOrIndex, RtNat32 shaderClass, RtNat32 interfaceClass);

// The refusal value of functions returning a status.
#define SM_REFUSED 0x40000082u

#pragma GCC visibility pop

#endif
