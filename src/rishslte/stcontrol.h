// stcontrol.h - what the render styles share: typed reads and writes of
// other modules' kernel controls, typed access to an instance's private
// values, and the hand-over of a renderer's status to the running style.
#ifndef QUARN_RISHSLTE_STCONTROL_H
#define QUARN_RISHSLTE_STCONTROL_H

#include "quarn/riitface.h"
#include "quarn/risystem.h"
#include "rishslte/slpattern.h"

namespace st {

constexpr RtVersion VERSION_STYLE = 0x07000300u;

// Reads a control's 32-bit word (Boolean, Nat32, Int32, Bitfield); false
// when the read fails.
inline bool readWord(RtControlId id, RtNat32 *value) {
    RtData d{};
    if (RiControlGet(id, &d) != 0) return false;
    *value = d.u.n32;
    return true;
}

inline bool readReal(RtControlId id, double *value) {
    RtData d{};
    if (RiControlGet(id, &d) != 0) return false;
    *value = d.u.d;
    return true;
}

inline RtStatus writeWord(RtControlId id, RtType type, RtNat32 value) {
    RtData d{};
    d.type = type;
    d.u.n32 = value;
    return RiControlSet(id, &d);
}

inline RtStatus writeReal(RtControlId id, double value) {
    RtData d{};
    d.type = RI_TYPE_FLOAT;
    d.u.d = value;
    return RiControlSet(id, &d);
}

// A percentage read back from a fraction equals the argument when they
// agree to within rounding (p * 0.01 * 100 need not give p back exactly).
inline bool samePercent(double a, double b) {
    const double scale = (b < 0 ? -b : b) > 1 ? (b < 0 ? -b : b) : 1;
    const double d = a - b;
    return (d < 0 ? -d : d) <= 1e-9 * scale;
}

// Parameter values of an instance by position.
inline RtNat32 wordArg(RtShaderArgBlock *b, RtNat32 position) {
    const RtData *d = sl::parameter(b, position);
    return d ? d->u.n32 : 0;
}
inline bool flagArg(RtShaderArgBlock *b, RtNat32 position) { return wordArg(b, position) != 0; }

// Private values of an instance by position.
inline RtNat32 word(RtShaderArgBlock *b, RtNat32 position) {
    const RtData *d = sl::uniformValue(b, position);
    return d ? d->u.n32 : 0;
}
inline double real(RtShaderArgBlock *b, RtNat32 position) {
    const RtData *d = sl::uniformValue(b, position);
    return d ? d->u.d : 0.0;
}
inline void *address(RtShaderArgBlock *b, RtNat32 position) {
    const RtData *d = sl::uniformValue(b, position);
    return d ? d->u.ptr : nullptr;
}
inline void setWord(RtShaderArgBlock *b, RtNat32 position, RtType type, RtNat32 value) {
    if (RtData *d = sl::uniformValue(b, position)) {
        d->type = type;
        d->u.n32 = value;
    }
}
inline void setReal(RtShaderArgBlock *b, RtNat32 position, double value) {
    if (RtData *d = sl::uniformValue(b, position)) {
        d->type = RI_TYPE_FLOAT;
        d->u.d = value;
    }
}
inline void setAddress(RtShaderArgBlock *b, RtNat32 position, void *value) {
    if (RtData *d = sl::uniformValue(b, position)) {
        d->type = RI_TYPE_GENERICPTR;
        d->u.ptr = value;
    }
}

// Sets a predefined argument's value in the instance's block.
inline void setPredefined(RtShaderArgBlock *b, RtNat32 position, RtType type, RtNat32 value) {
    if (RtData *d = sl::parameter(b, position)) {
        d->type = type;
        d->u.n32 = value;
    }
}

// The restore mask: a prerender that changes a control saves its old value
// in a private value and adds the control's bit to the mask kept at maskAt,
// so that the postrender puts back exactly what was changed.
inline void markChanged(RtShaderArgBlock *b, RtNat32 maskAt, RtBitfield bit) {
    setWord(b, maskAt, RI_TYPE_BITFIELD, word(b, maskAt) | bit);
}

// Saves a 32-bit control at saveAt and sets it to wanted when it differs
// (always when `always`), marking bit; false when the read failed (nothing
// saved or changed).
inline bool adjustWord(RtShaderArgBlock *b, RtNat32 maskAt, RtControlId id, RtType type, RtNat32 saveAt,
                       RtNat32 wanted, RtBitfield bit, bool always = false) {
    RtNat32 v = 0;
    if (!readWord(id, &v)) return false;
    setWord(b, saveAt, type, v);
    if ((always || v != wanted) && writeWord(id, type, wanted) == 0) markChanged(b, maskAt, bit);
    return true;
}

// The same for a fraction set from a percentage (and `also` with it): saved
// times 100.
inline void adjustPercent(RtShaderArgBlock *b, RtNat32 maskAt, RtControlId id, RtNat32 saveAt, double wanted,
                          RtBitfield bit, RtControlId also = 0) {
    double v = 0;
    if (!readReal(id, &v)) return;
    setReal(b, saveAt, v * 100);
    if (samePercent(v * 100, wanted)) return;
    RtStatus status = writeReal(id, wanted * 0.01);
    if (status == 0 && also) status = writeReal(also, wanted * 0.01);
    if (status == 0) markChanged(b, maskAt, bit);
}

// The private values of a render style: "Unnamed" uniforms of the given
// types, each with its position as its id.
inline void unnamedUniforms(const RtType *types, RtNat32 count, sl::Arg *out) {
    for (RtNat32 i = 0; i < count; ++i) out[i] = sl::uniform(sl::KIND_PRIVATE_UNIFORM, types[i], "Unnamed", i);
}

// Runs a renderer; a non-zero answer goes to the running style's status.
inline void runRenderer(RtNat32 executeId) {
    const RtStatus status = RiExecute(executeId);
    if (status != 0) RiRenderStyleSetStatus(status);
}

// True when the module is installed and started.
inline bool present(RtModuleId id) { return RiModuleIsInitialised(id, 0) == 0; }

} // namespace st

#endif
