// Radiosity references (type 16) and radiosity controls (type 20): shader
// descriptions of the radiosity shader and of the radiosity control shader,
// the reference's meshing levels turned into a parameter set of the
// radiosity module; and the radiosity state of each session with the
// parking of a solution while another session's is loaded in the module.
// The radiosity module (module 6) is looked up at run time; without it no
// reference or control can be made.

#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "quarn/riobject.h"
#include "quarn/rismaio.h"
#include "quarn/risystem.h"
#include "risesman/tree/smentityio.h"
#include "risesman/core/smfiles.h"
#include "risesman/core/smgate.h"
#include "risesman/core/smint.h"
#include "risesman/scene/smrad.h"
#include "risesman/appearance/smshdes.h"
#include "risesman/core/smsessions.h"
#include "risesman/core/smuserdata.h"
#include "risesman/tree/smvars.h"

namespace {

constexpr RtStatus BAD = RI_ERR_BAD_ARG;
constexpr RtStatus NO_MEMORY = RI_ERR_NO_MEMORY;
constexpr RtStatus MISSING = 0x20000022u;
constexpr RtNat32 REF_TAG = 0x17001Cu;
constexpr RtNat32 CONTROL_TAG = 0x170021u;
constexpr RtNat32 STATE_TAG = 0x170064u;
constexpr RtNat32 DESC_TAG = 0x170065u;
constexpr RtNat32 DOT_SOLUTION = 0x60002u;
constexpr RtNat32 DOT_PARAMETER_SET = 0x1060001u;
// One of the bits that CALL_FLAGS strips from a variable id. With it set, the variable callbacks
// report whether they know the variable and touch neither the record nor the value. For example,
// 0x18045 is the check-only form of variable 0x8045.
constexpr RtNat32 CHECK_ONLY = 0x10000u;
constexpr RtNat32 CALL_FLAGS = 0xF0000u;
constexpr RtNat32 QUIET_DESTROY = 0x40000001u;
// Shader arguments numerically below this are table indices passed in a pointer, not addresses.
constexpr RtNat32 TABLE_INDEX_LIMIT = 4000;
constexpr RtNat32 RADIOSITY_MODULE = 6;
constexpr RtNat32 FACETER_MODULE = 13;
constexpr RtNat32 RADIOSITY_INTERFACE = 0x8C0002u;
constexpr RtNat32 CONTROL_INTERFACE = 0x8C0004u;
constexpr RtNat32 EXECUTE_DISCARD = 0x60003u;
constexpr RtNat32 BYTE_MODE = 0x460002u;
constexpr RtNat32 BYTE_WRITER = 0x460001u;
constexpr RtNat32 BYTE_READER = 0x460002u;

RtSmRadiosityArea *area() { return smState ? &smState->radiosity : nullptr; }
// Gives the address of the table inside the area, so it is non-null whenever smState is set, even
// when the radiosity module is absent. Each function pointer therefore needs its own test before a
// call.
const RtRadiosityModuleFunctions *module() { return area() ? &area()->module : nullptr; }
// The solutionMesh pointer stands for the module as a whole: RiRadiosityEntityCreateDefaults fills
// it when the module is initialised and clears the table when it is not.
bool available() { return module() && module()->solutionMesh; }

// ---- Parameter sets -----------------------------------------------------------------

RtStatus setParameter(void *set, RtNat32 number, const char *name, RtType type, RtDouble d, RtNat32 n) {
    RtData v{};
    v.type = type;
    if (type == RI_TYPE_FLOAT) v.u.d = d;
    else v.u.n32 = n;
    // The name serves the trace alone; the module picks the parameter by its number, so the two
    // must be kept in step by hand at each call.
    smTrace("radiosity parameter %s\n", name);
    // module() is dereferenced without a test, so callers must already know that smState is set.
    return module()->setParameter ? module()->setParameter(set, number, &v) : BAD;
}

// Sets the parameters that the levels given in flags encode.
RtStatus setLevels(void *set, RtBitfield flags, RtNat32 mesh, RtNat32 criterion) {
    // Both tables are indexed by criterion level. Levels of 10 and above, including the 255 of a
    // fresh record, share the last entry.
    static const RtNat32 MAX_SAMPLES[11] = {1, 1, 1, 1, 3, 3, 4, 4, 6, 6, 9};
    static const RtNat32 FF_ACCURACY[11] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 2, 2};
    // Statuses are combined with a bitwise or, so one refused parameter does not keep the others
    // from being set, yet it still shows in the result.
    RtStatus status = RI_OK;
    RtDouble maxArea = 0.0;
    // Runs before the mesh block because maxArea, worked out here, limits the element area there.
    // A group whose flag is missing is not written, so its parameters keep what the set already
    // holds.
    if (flags & RI_RADIOSITY_CRITERION_GIVEN) {
        const RtNat32 c = criterion;
        // A geometric scale from 7.0 down to 0.2 in ten steps: the factor is the tenth root of 0.2
        // / 7. Level 3 gives about 2.41 and level 7 about 0.58; from level 10 on the end value is
        // used directly.
        maxArea = c == 0 ? 7.0 : c < 10 ? 7.0 * pow(0.7007985515957754, c) : 0.2;
        status |= setParameter(set, 4, "MAX_AREA", RI_TYPE_FLOAT, maxArea, 0);
        // The step at level 4 matches MAX_SAMPLES, which goes from 1 to 3 there, so the minimum
        // does not exceed the maximum at any level. Changing one means checking the other.
        status |= setParameter(set, 8, "MIN_SAMPLES", RI_TYPE_NAT32, 0, c < 4 ? 1 : 3);
        status |= setParameter(set, 9, "MAX_SAMPLES", RI_TYPE_NAT32, 0, MAX_SAMPLES[c < 10 ? c : 10]);
        status |= setParameter(set, 10, "FF_ACCURACY", RI_TYPE_ENUM, 0, FF_ACCURACY[c < 10 ? c : 10]);
    }
    if (flags & RI_RADIOSITY_MESH_GIVEN) {
        const RtNat32 m = mesh;
        // The same kind of scale, from 2.14 at level 0 to 0.65 at level 10 and above. Level 3
        // gives about 1.50, level 7 about 0.93.
        RtDouble elementArea = m == 0 ? 2.14 : m < 10 ? 2.14 * pow(0.8876667619343367, m) : 0.65;
        RtNat32 bits = 5;
        // An element may not be larger than the area limit set by the criterion. Mesh 7 with
        // criterion 3 compares 0.93 with 2.41, keeps 0.93 and leaves the bits at 5. Mesh 3 with
        // criterion 7 compares 1.50 with 0.58, so the element area becomes 0.58 and the bits
        // become 1.
        if (elementArea >= maxArea) {
            elementArea = maxArea;
            bits = 1;
        }
        status |= setParameter(set, 13, "MAX_ELT_AREA", RI_TYPE_FLOAT, elementArea, 0);
        // Rises with the level, from 30 to 70, while the minimum area below falls from 0.05 to
        // 0.0005; level 5 gives a minimum area of about 0.005.
        status |= setParameter(set, 2, "MESH_ACCURACY", RI_TYPE_FLOAT,
                               m == 0 ? 30.0 : m < 10 ? 30.0 * pow(1.0884229198901703, m) : 70.0, 0);
        status |= setParameter(set, 3, "MIN_AREA", RI_TYPE_FLOAT,
                               m == 0 ? 0.05 : m < 10 ? 0.05 * pow(0.6309573444801932, m) : 0.0005, 0);
        // Adaptive meshing starts at mesh level 2; levels 0 and 1 switch it off explicitly, so a
        // reused set does not keep an earlier setting.
        status |= setParameter(set, 0, "ADAP_MESHING", RI_TYPE_BOOLEAN, 0, m > 1 ? 1 : 0);
        status |= setParameter(set, 15, "MESH_BITS", RI_TYPE_BITFIELD, 0, bits);
    }
    return status;
}

// ---- Records ------------------------------------------------------------------------

void freeElement(RtArchiveElement **slot) {
    RtArchiveElement *none = nullptr;
    RiSesmanElementSlotAccess(slot, &none, 1);
}

// Makes a record that takes over the description. When null comes back the description still
// belongs to the caller, who has to destroy it; every caller here does so.
RadiosityRefEntity *newReference(ShaderDesc *d) {
    if (!area() || !area()->references) return nullptr;
    auto *r = (RadiosityRefEntity *)RiFreeListAllocate(area()->references);
    if (!r) return nullptr;
    // Clears what the free list hands out. The null shader, parameter set and element matter,
    // because destroyReference tests the first two to decide what there is to free.
    memset(r, 0, sizeof *r);
    r->description = d;
    // 255 marks a level that was not chosen. The flags come from preset 0, which is set up with no
    // flags, so setLevels skips both groups until a level or a quality is set.
    r->meshLevel = 255;
    r->criterionLevel = 255;
    r->radioFlags = area()->presets[0].radioFlags;
    return r;
}

// Releases everything the record owns, then the record itself. It also copes with half-built
// records, since members that are still null are skipped.
void destroyReference(RadiosityRefEntity *r, RtNat32 flags) {
    if (!r) return;
    if (r->description) RiShaderDescDestroy(r->description, flags);
    if (r->shader) RiShaderDestroy(r->shader);
    // The set was made by the module and has to go back through it. Once the function table has
    // been cleared there is nothing to call, and the pointer is dropped with the record.
    if (r->parameterSet && module() && module()->release) module()->release(r->parameterSet);
    freeElement(&r->element);
    // After RiRadiosityEntityTerminate the area has no free list any more, so this step is skipped
    // for records destroyed later.
    if (area() && area()->references) RiFreeListDeallocate(area()->references, r);
}

// The control's counterpart of newReference, with the same ownership rule: on null the description
// stays with the caller. A control has no levels, so zeroed memory is its complete starting state.
RadiosityControlEntity *newControl(ShaderDesc *d) {
    if (!area() || !area()->controls) return nullptr;
    auto *r = (RadiosityControlEntity *)RiFreeListAllocate(area()->controls);
    if (!r) return nullptr;
    memset(r, 0, sizeof *r);
    r->description = d;
    return r;
}

void destroyControl(RadiosityControlEntity *r, RtNat32 flags) {
    if (!r) return;
    if (r->description) RiShaderDescDestroy(r->description, flags);
    if (r->shader) RiShaderDestroy(r->shader);
    freeElement(&r->element);
    if (area() && area()->controls) RiFreeListDeallocate(area()->controls, r);
}

// The levels and quality word of the stored forms: mesh level in the low
// byte, criterion level in the next, quality above.
RtNat32 levelWord(const RadiosityRefEntity *r) {
    // Mesh 3, criterion 7 and quality 4 give 0x40703. A fresh record with both levels at 255 and
    // quality 0 gives 0xFFFF.
    return (RtNat32)r->meshLevel | (RtNat32)r->criterionLevel << 8 | (RtNat32)r->quality << 16;
}
void takeLevelWord(RadiosityRefEntity *r, RtNat32 w) {
    // The casts cut out the fields: from 0x40703 the low byte 0x03 is the mesh level, 0x07 the
    // criterion level and 4 the quality. No range is checked here.
    r->meshLevel = (RtNat8)w;
    r->criterionLevel = (RtNat8)(w >> 8);
    r->quality = (RtNat16)(w >> 16);
}

// ---- Reference callbacks ------------------------------------------------------------

RtStatus refDestroy(RtEntity *, void *instance, RtNat32 flags) {
    destroyReference((RadiosityRefEntity *)instance, flags);
    return RI_OK;
}

// Copies the description and the settings but not the shader or the parameter set. Those stay null
// in the copy until refUpdate builds them, so two records do not own, and later release, the same
// objects.
RtStatus refCopy(RtEntity *, void *instance, RtEntity *, RtNat32 flags, void **out) {
    auto *r = (RadiosityRefEntity *)instance;
    *out = nullptr;
    if (!r || !r->description) return NO_MEMORY;
    ShaderDesc *d = nullptr;
    if (RiShaderDescCopy(r->description, flags, &d) != RI_OK || !d) return NO_MEMORY;
    RadiosityRefEntity *c = newReference(d);
    if (!c) {
        // newReference did not take the description, so the copy just made must be destroyed here.
        RiShaderDescDestroy(d, QUIET_DESTROY);
        return NO_MEMORY;
    }
    c->meshLevel = r->meshLevel;
    c->criterionLevel = r->criterionLevel;
    c->quality = r->quality;
    c->radioFlags = r->radioFlags;
    c->criterionFlags = r->criterionFlags;
    *out = c;
    return RI_OK;
}

// Works in three stages: find the type the variable wants, answer a check-only call, then verify
// the value and store it. Unknown variables give 2, bad instances, values or types give BAD. Index
// and edit-state variables are passed on to the shader description.
RtStatus refSetVariable(RtEntity *entity, void *instance, RtNat32 id, RtData *value) {
    auto *r = (RadiosityRefEntity *)instance;
    const RtNat32 base = id & ~CALL_FLAGS;
    RtType expected;
    switch (base) {
    case 0x8045u: case 0x1008007u: case RI_RADIOSITY_VAR_MESH: case RI_RADIOSITY_VAR_CRITERION:
        expected = RI_TYPE_NAT32;
        break;
    case 0x8046u: case 0x1008008u: case RI_RADIOSITY_VAR_FLAGS: case RI_RADIOSITY_VAR_CRITERION_FLAGS:
        expected = RI_TYPE_BITFIELD;
        break;
    case RI_RADIOSITY_VAR_QUALITY: expected = RI_TYPE_ENUM; break;
    default: return 2;
    }
    // Comes before the tests on the instance and value, so a check may be made with both of them
    // null.
    if (id & CHECK_ONLY) return RI_OK;
    if (!r || !value) return BAD;
    if (value->type != expected) {
        smTrace("RiEntitySetVariable(): Bad type (%u) expected %u for variable 0x%x\n", (unsigned)value->type,
                (unsigned)expected, id);
        return BAD;
    }
    const RtNat32 n = value->u.n32;
    switch (base) {
    case 0x8045u: case 0x1008007u: return r->description ? RiShaderDescSetIndex(entity, r->description, n) : 2;
    case 0x8046u: case 0x1008008u: return r->description ? RiShaderDescSetVariable(entity, r->description, n) : 2;
    case RI_RADIOSITY_VAR_MESH:
        // Storing a level also sets its GIVEN bit, because setLevels looks at the bits and not at
        // the level. The new value reaches the parameter set at the next
        // RiRadiosityRefApplyLevels, which refUpdate calls.
        r->meshLevel = (RtNat8)n;
        r->radioFlags |= RI_RADIOSITY_MESH_GIVEN;
        return RI_OK;
    case RI_RADIOSITY_VAR_CRITERION:
        r->criterionLevel = (RtNat8)n;
        r->radioFlags |= RI_RADIOSITY_CRITERION_GIVEN;
        return RI_OK;
    // Replaces the whole word, including the GIVEN bits. Setting the flags after a level can thus
    // switch that level off again.
    case RI_RADIOSITY_VAR_FLAGS: r->radioFlags = n; return RI_OK;
    case RI_RADIOSITY_VAR_CRITERION_FLAGS: r->criterionFlags = n; return RI_OK;
    default: break;
    }
    // A quality preset: its flags when it is a new one, then its levels.
    if (n > 5) return BAD;
    const RtRadiosityPreset &p = area()->presets[n];
    // Choosing the quality already held resets the two levels but keeps the other flag bits, so
    // flags set by hand survive. A different quality replaces the flags as a whole and needs the
    // module; without it the call returns 2 with the record unchanged.
    if (n != r->quality) {
        if (!available()) return 2;
        r->quality = (RtNat16)n;
        r->radioFlags = p.radioFlags;
    }
    r->meshLevel = p.meshLevel;
    r->criterionLevel = p.criterionLevel;
    // Added after the preset's flags were copied, so the levels just taken are in force whatever
    // the preset or the caller had put in those two bits.
    r->radioFlags |= RI_RADIOSITY_MESH_GIVEN | RI_RADIOSITY_CRITERION_GIVEN;
    return RI_OK;
}

void answer(RtData *v, RtType type, RtNat32 n) {
    v->type = type;
    v->u.n32 = n;
}

// The first switch decides whether the variable is known, the second answers from the record
// itself, and what remains is asked of the description. A new variable therefore has to be added
// to the first switch as well, or it is reported as unknown.
RtStatus refGetVariable(RtEntity *, void *instance, RtNat32 id, RtData *value) {
    auto *r = (RadiosityRefEntity *)instance;
    const RtNat32 base = id & ~CALL_FLAGS;
    switch (base) {
    case 0x41u: case 0x44u: case RI_RADIOSITY_VAR_SET: case 0x47u: case 0x1000006u: case 0x4Fu: case 0x100000Bu:
    case 0x8045u: case 0x1008007u: case 0x8046u: case 0x1008008u: case RI_RADIOSITY_VAR_QUALITY:
    case RI_RADIOSITY_VAR_MESH: case RI_RADIOSITY_VAR_CRITERION: case RI_RADIOSITY_VAR_FLAGS:
    case RI_RADIOSITY_VAR_CRITERION_FLAGS: break;
    default: return 2;
    }
    if (id & CHECK_ONLY) return RI_OK;
    if (!r || !value) return BAD;
    switch (base) {
    // Hands out the record's own pointer without taking a reference. It is null until refUpdate
    // has run, and the record remains the owner; the same goes for the parameter set below.
    case 0x41u: value->type = RI_TYPE_SHADER; value->u.ptr = r->shader; return RI_OK;
    case 0x44u: case RI_RADIOSITY_VAR_SET: value->type = RI_TYPE_GENERICPTR; value->u.ptr = r->parameterSet; return RI_OK;
    case 0x4Fu: case 0x100000Bu: answer(value, RI_TYPE_BITFIELD, RADIOSITY_INTERFACE); return RI_OK;
    case RI_RADIOSITY_VAR_QUALITY: answer(value, RI_TYPE_ENUM, r->quality); return RI_OK;
    case RI_RADIOSITY_VAR_MESH: answer(value, RI_TYPE_NAT32, r->meshLevel); return RI_OK;
    case RI_RADIOSITY_VAR_CRITERION: answer(value, RI_TYPE_NAT32, r->criterionLevel); return RI_OK;
    case RI_RADIOSITY_VAR_FLAGS: answer(value, RI_TYPE_BITFIELD, r->radioFlags); return RI_OK;
    case RI_RADIOSITY_VAR_CRITERION_FLAGS: answer(value, RI_TYPE_BITFIELD, r->criterionFlags); return RI_OK;
    default: break;
    }
    if (!r->description) return 2;
    // The ids left at this point form three pairs: class, index and edit state. The last branch
    // takes the edit state by elimination, so an id added above without its own answer would end
    // up there.
    if (base == 0x47u || base == 0x1000006u) answer(value, RI_TYPE_BITFIELD, RiShaderDescGetClass(r->description));
    else if (base == 0x8045u || base == 0x1008007u) answer(value, RI_TYPE_NAT32, RiShaderDescGetIndex(r->description));
    else answer(value, RI_TYPE_BITFIELD, RiShaderDescGetEditState(r->description));
    return RI_OK;
}

// Brings shader and parameter set in line with the description and the levels. The outcome is 1 on
// every failing path and becomes 4 after both steps have succeeded.
RtStatus refUpdate(RtEntity *, void *instance, RtNat32, RtNat32 *outcome) {
    auto *r = (RadiosityRefEntity *)instance;
    if (outcome) *outcome = 1;
    if (!available()) return 2;
    if (!r || !r->description || !r->description->shader) return BAD;
    RtNat32 result = 1;
    RtStatus status = RiShaderReset(r->description->shader);
    // Fills r->shader, which the module joins to the parameter set in the next step; applying the
    // levels first would join the shader from before this update, or none.
    status |= RiShaderDescApply(r->description, &r->shader, &result);
    if (RI_STATUS_FAILED(status)) return status;
    status = RiRadiosityRefApplyLevels(r);
    if (!RI_STATUS_FAILED(status) && outcome) *outcome = 4;
    return status;
}

// Shared by both kinds: it needs nothing from the record type but a description member. The class
// tables register one instance of the template for each kind.
template <typename R> RtStatus kindAction(RtEntity *entity, void *instance, RtNat32 action, va_list arguments) {
    auto *r = (R *)instance;
    if (!r || !r->description) return 2;
    return RiShaderDescAction(entity, r->description, action, arguments);
}

template <typename R> RtStatus kindDebug(void *instance, RtNat32 flags) {
    auto *r = (R *)instance;
    return r && r->description ? RiShaderDescDebug(r->description, flags) : RI_OK;
}

// The fields written depend on the target version, and refRead must take them in the same order.
// Version 12 holds flags, level word and parameter set; version 19 holds description, flags, level
// word, parameter set and criterion flags; version 20 is the same without the parameter set. Below
// version 9 a reference cannot be written.
RtStatus refWrite(RtEntity *, void *instance, RtObjectStream *stream) {
    auto *r = (RadiosityRefEntity *)instance;
    if (!r || !r->description || !RiEntityIOVersionCheck(9, 0)) return BAD;
    RtStatus status = RI_OK;
    if (RiEntityIOVersionCheck(15, 0)) status |= RiShaderDescWrite(r->description, stream);
    // Local copies, because the writer wants addresses and the levels and quality exist as one
    // word only here.
    RtNat32 flags = r->radioFlags, word = levelWord(r), criterion = r->criterionFlags;
    if (!RI_STATUS_FAILED(status)) status |= RiDataObjectWrite(RI_DOT_NAT32, &flags, stream);
    if (!RI_STATUS_FAILED(status)) status |= RiDataObjectWrite(RI_DOT_NAT32, &word, stream);
    if (!RI_STATUS_FAILED(status) && !RiEntityIOVersionCheck(20, 0)) {
        void *set = r->parameterSet;
        status |= RiDataObjectWrite(DOT_PARAMETER_SET, &set, stream);
    }
    if (!RI_STATUS_FAILED(status) && RiEntityIOVersionCheck(19, 0))
        status |= RiDataObjectWrite(RI_DOT_NAT32, &criterion, stream);
    return status;
}

// The reading side follows the version of the data being read.
bool readVersionAtLeast(RtObjectStream *stream, RtNat32 version) {
    return RiDataObjectGetVersion(stream, 0x170002u) >= version;
}

// Reads the layouts listed at refWrite. The instance stays null unless a complete record was made,
// and a description or parameter set obtained on the way is released on every later failure.
RtStatus refRead(RtEntity *, RtObjectStream *stream, void **instance) {
    *instance = nullptr;
    const RtNat32 version = RiDataObjectGetVersion(stream, 0x170002u);
    if (version < 9) return BAD;
    ShaderDesc *d = nullptr;
    RtStatus status = RI_OK;
    if (version >= 15) {
        status = RiShaderDescRead(stream, &d);
        if (RI_STATUS_FAILED(status)) return status;
    }
    RtNat32 flags = 0, word = 0, criterion = 0;
    void *set = nullptr;
    status |= RiDataObjectRead(RI_DOT_NAT32, &flags, stream);
    if (!RI_STATUS_FAILED(status)) status |= RiDataObjectRead(RI_DOT_NAT32, &word, stream);
    // Versions 15 to 19 hold both a description and a set. The set must still be read there to
    // bring the stream to the criterion flags, although the description is what gets used.
    if (!RI_STATUS_FAILED(status) && version < 20) status |= RiDataObjectRead(DOT_PARAMETER_SET, &set, stream);
    if (!RI_STATUS_FAILED(status) && version >= 19) status |= RiDataObjectRead(RI_DOT_NAT32, &criterion, stream);
    // Reached with a set and no description in versions 9 to 14, where the shader was not stored.
    if (!RI_STATUS_FAILED(status) && !d && set && module() && module()->writeSet) {
        // Older data: the parameter set becomes the shader of a description.
        RtShader *shader = RiShaderCreate(RI_SHADER_CLASS_INTERFACE, "radiosity refinement");
        if (shader && module()->writeSet(set, shader) == RI_OK) d = RiShaderDescCreate(shader, 0);
        // When no description was made, the shader has no other holder and is destroyed here.
        // Otherwise the description has it, and later failures destroy the description alone.
        if (!d && shader) RiShaderDestroy(shader);
    }
    // The set that was read is not kept in the record; RiRadiosityRefApplyLevels makes a new one
    // from the levels. It is released whether or not the reading succeeded.
    if (set && module() && module()->release) module()->release(set);
    if (RI_STATUS_FAILED(status) || !d) {
        if (d) RiShaderDescDestroy(d, QUIET_DESTROY);
        // MISSING covers data that was read properly but yields no description, such as version 12
        // data loaded while the module is absent and the set cannot be turned into a shader.
        return RI_STATUS_FAILED(status) ? status : MISSING;
    }
    RadiosityRefEntity *r = newReference(d);
    if (!r) {
        RiShaderDescDestroy(d, QUIET_DESTROY);
        return NO_MEMORY;
    }
    // Stored values replace all the defaults from newReference, including the 255 levels, so the
    // record returns to the state it was written in.
    r->radioFlags = flags;
    takeLevelWord(r, word);
    r->criterionFlags = criterion;
    *instance = r;
    return status;
}

// ---- Control callbacks --------------------------------------------------------------

RtStatus controlDestroy(RtEntity *, void *instance, RtNat32 flags) {
    destroyControl((RadiosityControlEntity *)instance, flags);
    return RI_OK;
}

// As with refCopy, the applied shader is left out, and the copy has none until controlUpdate runs
// for it.
RtStatus controlCopy(RtEntity *, void *instance, RtEntity *, RtNat32 flags, void **out) {
    auto *r = (RadiosityControlEntity *)instance;
    *out = nullptr;
    if (!r || !r->description) return NO_MEMORY;
    ShaderDesc *d = nullptr;
    if (RiShaderDescCopy(r->description, flags, &d) != RI_OK || !d) return NO_MEMORY;
    RadiosityControlEntity *c = newControl(d);
    if (!c) {
        RiShaderDescDestroy(d, QUIET_DESTROY);
        return NO_MEMORY;
    }
    c->radioFlags = r->radioFlags;
    *out = c;
    return RI_OK;
}

// Child handling belongs to the description, which is told the control's type so that it can act
// for this kind. A record without a description answers 1.
RtInt32 controlChild(RtEntity *parent, void *instance, RtEntity *child, RtEntity *, RtNat32 op) {
    auto *r = (RadiosityControlEntity *)instance;
    if (!r || !r->description) return 1;
    return RiShaderDescChildCallBack(parent, r->description, child, RI_RADIOSITY_CONTROL_TYPE, op);
}

// Without a description the count is 0 and the caller's list pointer is left untouched.
RtInt32 controlChildren(RtEntity *, void *instance, RtEntityMask mask, RtNat32 flags, RtEntityRef **list) {
    auto *r = (RadiosityControlEntity *)instance;
    return r && r->description ? RiShaderDescGetChildren(r->description, mask, flags, list) : 0;
}

// Follows the same stages as refSetVariable, with check-only calls answered before instance and
// value are looked at. The flags live in the record and can be set without a description; the
// other variables need one.
RtStatus controlSetVariable(RtEntity *entity, void *instance, RtNat32 id, RtData *value) {
    auto *r = (RadiosityControlEntity *)instance;
    const RtNat32 base = id & ~CALL_FLAGS;
    RtType expected;
    switch (base) {
    case 0x8045u: case 0x1408002u: expected = RI_TYPE_NAT32; break;
    case 0x8046u: case 0x1408003u: case RI_RADIOSITY_CONTROL_VAR_FLAGS: expected = RI_TYPE_BITFIELD; break;
    default: return 2;
    }
    if (id & CHECK_ONLY) return RI_OK;
    if (!r || !value) return BAD;
    if (value->type != expected) {
        smTrace("RiEntitySetVariable(): Bad type (%u) expected %u for variable 0x%x\n", (unsigned)value->type,
                (unsigned)expected, id);
        return BAD;
    }
    if (base == RI_RADIOSITY_CONTROL_VAR_FLAGS) {
        r->radioFlags = value->u.n32;
        return RI_OK;
    }
    if (!r->description) return 2;
    // With the flags dealt with above, the expected type alone tells the rest apart: a number is
    // the index, a bitfield the edit state.
    if (expected == RI_TYPE_NAT32) return RiShaderDescSetIndex(entity, r->description, value->u.n32);
    return RiShaderDescSetVariable(entity, r->description, value->u.n32);
}

RtStatus controlGetVariable(RtEntity *, void *instance, RtNat32 id, RtData *value) {
    auto *r = (RadiosityControlEntity *)instance;
    const RtNat32 base = id & ~CALL_FLAGS;
    switch (base) {
    case 0x41u: case RI_RADIOSITY_CONTROL_VAR_SHADER: case 0x47u: case 0x1400001u: case 0x4Fu: case 0x1400006u:
    case 0x8045u: case 0x1408002u: case 0x8046u: case 0x1408003u: case RI_RADIOSITY_CONTROL_VAR_FLAGS: break;
    default: return 2;
    }
    if (id & CHECK_ONLY) return RI_OK;
    if (!r || !value) return BAD;
    switch (base) {
    case 0x41u: case RI_RADIOSITY_CONTROL_VAR_SHADER:
        value->type = RI_TYPE_SHADER;
        value->u.ptr = r->shader;
        return RI_OK;
    case 0x4Fu: case 0x1400006u: answer(value, RI_TYPE_BITFIELD, CONTROL_INTERFACE); return RI_OK;
    case RI_RADIOSITY_CONTROL_VAR_FLAGS: answer(value, RI_TYPE_BITFIELD, r->radioFlags); return RI_OK;
    default: break;
    }
    if (!r->description) return 2;
    if (base == 0x47u || base == 0x1400001u) answer(value, RI_TYPE_BITFIELD, RiShaderDescGetClass(r->description));
    else if (base == 0x8045u || base == 0x1408002u) answer(value, RI_TYPE_NAT32, RiShaderDescGetIndex(r->description));
    else answer(value, RI_TYPE_BITFIELD, RiShaderDescGetEditState(r->description));
    return RI_OK;
}

// Unlike refUpdate this needs neither the module nor a parameter set, and the outcome comes
// straight from applying the description.
RtStatus controlUpdate(RtEntity *, void *instance, RtNat32, RtNat32 *outcome) {
    auto *r = (RadiosityControlEntity *)instance;
    if (outcome) *outcome = 1;
    if (!r || !r->description || !r->description->shader) return BAD;
    RtStatus status = RiShaderReset(r->description->shader);
    return status | RiShaderDescApply(r->description, &r->shader, outcome);
}

// Controls can be stored from version 18 on, as the description followed by the flags; controlRead
// expects that order and the same lowest version.
RtStatus controlWrite(RtEntity *, void *instance, RtObjectStream *stream) {
    auto *r = (RadiosityControlEntity *)instance;
    if (!r || !r->description || !RiEntityIOVersionCheck(18, 0)) return BAD;
    RtStatus status = RiShaderDescWrite(r->description, stream);
    RtNat32 flags = r->radioFlags;
    if (!RI_STATUS_FAILED(status)) status |= RiDataObjectWrite(RI_DOT_NAT32, &flags, stream);
    return status;
}

RtStatus controlRead(RtEntity *, RtObjectStream *stream, void **instance) {
    *instance = nullptr;
    if (!readVersionAtLeast(stream, 18)) return BAD;
    ShaderDesc *d = nullptr;
    RtStatus status = RiShaderDescRead(stream, &d);
    RtNat32 flags = 0;
    if (!RI_STATUS_FAILED(status)) status |= RiDataObjectRead(RI_DOT_NAT32, &flags, stream);
    if (RI_STATUS_FAILED(status) || !d) {
        if (d) RiShaderDescDestroy(d, QUIET_DESTROY);
        return RI_STATUS_FAILED(status) ? status : BAD;
    }
    RadiosityControlEntity *r = newControl(d);
    if (!r) {
        RiShaderDescDestroy(d, QUIET_DESTROY);
        return NO_MEMORY;
    }
    r->radioFlags = flags;
    *instance = r;
    return status;
}

// ---- Archive forms ----------------------------------------------------------------------

RtStatus setAttribute(RcTagAttributes *table, RtNat32 number, RtType type, RtNat32 n) {
    RtData d{};
    d.type = type;
    d.u.n32 = n;
    return RiSMAAttributesSetValue(table, number, &d, 0);
}

// Takes the one description among the element's children; status 2 when
// there is none.
RtStatus takeDescription(RtArchiveElement *element, ShaderDesc **out) {
    *out = nullptr;
    RtStatus result = RI_OK;
    if (RtGenericReference *list = RiSMAElementGetChildren(element)) {
        // The children form a ring and the list pointer names its last node, so the walk starts at
        // list->next and ends on coming back to it. The step to the next node is taken before the
        // child is examined.
        RtGenericReference *n = list->next;
        do {
            auto *v = (RtArchiveValue *)n->datum;
            n = n->next;
            if (!v || v->type != (RtInt32)DESC_TAG) continue;
            if (!v->value) result |= 2;
            else if (*out || v->borrowed) result |= 0x20000000u;
            else {
                *out = (ShaderDesc *)v->value;
                // Ownership moves to the caller: with the entry emptied and its type gone,
                // releasing the element does not destroy the description a second time.
                v->type = -1;
                v->value = nullptr;
            }
        } while (n != list->next);
    }
    return *out ? result : (result | 2);
}

// Attribute 1 (named "radio_flags") carries criterion_flags and attribute
// 2 (named "criterion_flags") radio_flags, as the stored files have them.
RtStatus refArchiveWrite(RcElementHandler *writer, void *object, RcTagAttributes *table) {
    auto *r = (RadiosityRefEntity *)object;
    if (!r || !r->description || !table) return BAD;
    RtStatus status = setAttribute(table, 1, RI_TYPE_BITFIELD, r->criterionFlags);
    status |= setAttribute(table, 2, RI_TYPE_BITFIELD, r->radioFlags);
    status |= setAttribute(table, 3, RI_TYPE_BITFIELD, levelWord(r));
    if (RI_STATUS_FAILED(status)) return status;
    // The element's attributes go out before the description, which follows as a child object;
    // refArchiveEnd looks for it among the children.
    status |= RiSMAElementWriteAttributes(writer, REF_TAG, table);
    if (!RI_STATUS_FAILED(status)) status |= RiSMAObjectWrite(DESC_TAG, writer, 0, 0, r->description);
    return status;
}

RtStatus refArchiveEnd(RtArchiveElement *element, RtStatus) {
    const RtData *a1 = RiSMAElementGetAttribute(element, 1, 1);
    const RtData *a2 = RiSMAElementGetAttribute(element, 2, 1);
    const RtData *a3 = RiSMAElementGetAttribute(element, 3, 1);
    ShaderDesc *d = nullptr;
    RtStatus result = takeDescription(element, &d);
    if (!a1 || !a2 || !a3) result |= 2;
    // All three attributes and the description are required. The description has already been
    // taken from the element at this point, so it must be destroyed before giving up.
    if (!d || !a1 || !a2 || !a3) {
        if (d) RiShaderDescDestroy(d, QUIET_DESTROY);
        return result;
    }
    RadiosityRefEntity *r = newReference(d);
    if (!r) {
        RiShaderDescDestroy(d, QUIET_DESTROY);
        return NO_MEMORY;
    }
    r->criterionFlags = a1->u.n32;
    r->radioFlags = a2->u.n32;
    takeLevelWord(r, a3->u.n32);
    // On success the element holds the record and refArchiveRelease frees it. If the element
    // refuses it, nobody else knows the record, and destroying it takes the description along.
    if (RiSMAElementSetObject(element, r) != RI_OK) {
        destroyReference(r, QUIET_DESTROY);
        return 2;
    }
    return result;
}

void refArchiveRelease(RtArchiveValue *value) {
    auto *r = (RadiosityRefEntity *)value->value;
    // Detached before it is destroyed, so the archive value does not point at a freed record.
    value->value = nullptr;
    destroyReference(r, QUIET_DESTROY);
}

RtStatus controlArchiveWrite(RcElementHandler *writer, void *object, RcTagAttributes *table) {
    auto *r = (RadiosityControlEntity *)object;
    if (!r || !r->description || !table) return BAD;
    RtStatus status = setAttribute(table, 1, RI_TYPE_BITFIELD, r->radioFlags);
    if (RI_STATUS_FAILED(status)) return status;
    status |= RiSMAElementWriteAttributes(writer, CONTROL_TAG, table);
    if (!RI_STATUS_FAILED(status)) status |= RiSMAObjectWrite(DESC_TAG, writer, 0, 0, r->description);
    return status;
}

RtStatus controlArchiveEnd(RtArchiveElement *element, RtStatus) {
    ShaderDesc *d = nullptr;
    const RtStatus result = takeDescription(element, &d);
    // The only child that matters is the description; the status already says why it is absent.
    if (!d) return result;
    RadiosityControlEntity *r = newControl(d);
    if (!r) {
        RiShaderDescDestroy(d, QUIET_DESTROY);
        return NO_MEMORY;
    }
    // Optional, unlike the attributes of a reference: without it the flags keep the 0 given by
    // newControl.
    if (const RtData *a1 = RiSMAElementGetAttribute(element, 1, 1)) r->radioFlags = a1->u.n32;
    if (RiSMAElementSetObject(element, r) != RI_OK) {
        destroyControl(r, QUIET_DESTROY);
        return 2;
    }
    return result;
}

void controlArchiveRelease(RtArchiveValue *value) {
    auto *r = (RadiosityControlEntity *)value->value;
    value->value = nullptr;
    destroyControl(r, QUIET_DESTROY);
}

// ---- Parking a solution ---------------------------------------------------------------

FILE *parkingFile = nullptr; // the file the byte writer and reader work on

// Called by the module while park runs. The callback receives no context, which is why the file is
// reached through parkingFile. An empty block is accepted even with a null pointer; a short write,
// for instance on a full disk, gives BAD.
RtStatus writeBytes(const void *bytes, RtNat32 count) {
    if (!parkingFile || (count && !bytes)) return BAD;
    return fwrite(bytes, 1, count, parkingFile) == count ? RI_OK : BAD;
}

RtStatus readBytes(void *bytes, RtNat32 size, RtNat32 *count) {
    const bool read = parkingFile && bytes && fread(bytes, 1, size, parkingFile) == size;
    // The count tells blocks and not bytes: 1 when the whole block was read, 0 otherwise. A partly
    // filled block counts as a failure.
    if (count) *count = read ? 1 : 0;
    return read ? RI_OK : BAD;
}

// Selects the same mode before saving and before restoring, so both directions treat the bytes
// alike.
RtStatus byteMode() {
    RtData mode{};
    mode.type = RI_TYPE_ENUM;
    mode.u.n32 = 1;
    return RiControlSet(BYTE_MODE, &mode);
}

// Saves whatever solution the module holds at this moment into the state's file. Nothing checks
// that it belongs to this state, so callers must pass the state that is loaded.
RtStatus park(RadiosityState *s) {
    if (!module() || !module()->save) return BAD;
    // An existing file is overwritten from its start. A new one comes from tmpfile, has no name to
    // manage and vanishes when it is closed.
    if (s->dumpFile) rewind(s->dumpFile);
    else s->dumpFile = tmpfile();
    if (!s->dumpFile) return MISSING;
    byteMode();
    parkingFile = s->dumpFile;
    RiCallBackSet(BYTE_WRITER, (RtFunc)writeBytes);
    const RtStatus status = module()->save();
    // Writer and file are set for the duration of the save alone, so a later write by the module
    // cannot land in this state's file.
    RiCallBackSet(BYTE_WRITER, nullptr);
    fflush(s->dumpFile);
    parkingFile = nullptr;
    return status;
}

RtStatus load(RadiosityState *s) {
    if (!module() || !module()->restore || !s->dumpFile) return BAD;
    // Needed for two reasons: the position is at the end after writing, and the C library requires
    // a repositioning between writing and reading on one stream.
    rewind(s->dumpFile);
    byteMode();
    parkingFile = s->dumpFile;
    RiCallBackSet(BYTE_READER, (RtFunc)readBytes);
    const RtStatus status = module()->restore();
    RiCallBackSet(BYTE_READER, nullptr);
    parkingFile = nullptr;
    return status;
}

void closeFile(RadiosityState *s) {
    // The temporary file disappears with this, and the parked solution too. A later load of the
    // state then fails until something has been stored again.
    if (s->dumpFile) fclose(s->dumpFile);
    s->dumpFile = nullptr;
}

void relativeFromAbsolute(RadiosityState *s) {
    // With convergence 0.8 an absolute limit of 0.2 becomes 0.25 and one of 0.8 becomes 1. A
    // convergence of zero or less gives 0 instead of a division by it.
    for (int i = 0; i < 3; ++i) s->relative[i] = s->convergence > 0 ? s->absolute[i] / s->convergence : 0.0;
}

// Returns a reference, so the running state can be assigned through it. It does not test smState,
// which must be set before the call.
RadiosityState *&current() { return smState->radiosityRunning; }

void releaseSets(RtSmRadiosityArea *a) {
    for (void *&set : a->presetSets) {
        if (set && a->module.release) a->module.release(set);
        set = nullptr;
    }
    // defaultSet is a second pointer to the last preset set, not a set of its own, so it is
    // cleared without a release.
    a->defaultSet = nullptr;
}

// The cast is unchecked: the id and the function type given by the caller must belong together.
template <typename F> F lookUp(RtNat32 id) { return (F)RiCallBackGet(id); }

// Before a state's stored form is written or read: the state whose
// solution the module holds is parked; the module's solution is then
// discarded so that the module holds nothing that belongs to another
// state, and no state is current. The stored solution goes through the
// state's own file.
RtStatus leaveCurrent(RadiosityState *s) {
    RadiosityState *other = current();
    // If the state itself is running, its solution stays in the module and remains current.
    if (!other || other == s) return RI_OK;
    RtStatus status = RI_OK;
    // Phase -1 means the state has no solution, so there is nothing to park or discard.
    if (other->phase != -1) {
        status = park(other);
        // A partly written file must not be restored later. Without the file, load fails and
        // RiRadiosityStateActivate turns the state into an empty one.
        if (RI_STATUS_FAILED(status)) closeFile(other);
        const RtStatus discarded = RiExecute(EXECUTE_DISCARD);
        if (!RI_STATUS_FAILED(discarded)) {
            other->changeCount++;
            // Keeps the chosen mode and drops all other flags, then marks the state to be read
            // again, because its solution is no longer in the module.
            other->stateFlags = (other->stateFlags & RI_RADSTATE_MODE_BITS) | RI_RADSTATE_READ_AGAIN;
        }
        if (area()) area()->switches++;
    }
    current() = nullptr;
    return RI_STATUS_FAILED(status) ? status : RI_OK;
}

RtStatus stateSolutionFile(RadiosityState *s, FILE **file) {
    *file = nullptr;
    // A null file together with RI_OK means that the solution is in the module and not in the
    // state's file.
    if (current() == s) return RI_OK;
    if (!s->dumpFile) s->dumpFile = tmpfile();
    if (!s->dumpFile) return MISSING;
    // Both writing out and reading in start at the beginning of the file.
    rewind(s->dumpFile);
    *file = s->dumpFile;
    return RI_OK;
}

// ---- State archive form ---------------------------------------------------------------

RtStatus stateArchiveWrite(RcElementHandler *writer, void *object, RcTagAttributes *table) {
    auto *s = (RadiosityState *)object;
    if (!s || !table) return BAD;
    leaveCurrent(s);
    RtData d{};
    // The phase can be -1, so it goes out as a signed value and not through setAttribute.
    d.type = RI_TYPE_INT32;
    d.u.i32 = s->phase;
    RtStatus status = RiSMAAttributesSetValue(table, 1, &d, 0);
    status |= setAttribute(table, 2, RI_TYPE_ENUM, s->mode);
    status |= setAttribute(table, 3, RI_TYPE_BOOLEAN, s->word);
    status |= setAttribute(table, 4, RI_TYPE_NAT32, s->stateFlags);
    d = RtData{};
    d.type = RI_TYPE_FLOAT;
    d.u.d = s->convergence;
    status |= RiSMAAttributesSetValue(table, 5, &d, 0);
    // Converted into a local array that the attribute points to. The element's attributes are
    // written further down in this same function, while the array still exists.
    RtFloat limits[3] = {s->absolute[0], s->absolute[1], s->absolute[2]};
    d = RtData{};
    d.type = RI_TYPE_FLOAT_ARRAY;
    d.u.arr.count = 3;
    d.u.arr.data = limits;
    status |= RiSMAAttributesSetValue(table, 6, &d, 0);
    if (RI_STATUS_FAILED(status)) return status;
    status |= RiSMAElementWriteAttributes(writer, STATE_TAG, table);
    FILE *file = nullptr;
    if (!RI_STATUS_FAILED(status)) status |= stateSolutionFile(s, &file);
    // Written after the attributes and left out when no file was given, which is the case for the
    // running state.
    if (!RI_STATUS_FAILED(status) && file) status |= RiSMAObjectWrite(DOT_SOLUTION, writer, 0, 0, file);
    return status;
}

} // namespace

extern "C" {

RtStatus RiRadiosityRefApplyLevels(RadiosityRefEntity *r) {
    if (!r || !available()) return BAD;
    // The set is made once and used again by later calls; destroyReference releases it.
    if (!r->parameterSet) {
        r->parameterSet = module()->createSet ? module()->createSet() : nullptr;
        if (!r->parameterSet) return NO_MEMORY;
    }
    RtStatus status = setLevels(r->parameterSet, r->radioFlags, r->meshLevel, r->criterionLevel);
    // Joins the set to the applied shader, so r->shader has to be up to date; refUpdate applies
    // the description first for that reason.
    status |= module()->join ? module()->join(r->shader, r->parameterSet) : BAD;
    return status;
}

// ---- States ---------------------------------------------------------------------------------

RtNat32 RiRadiosityStateGetMode(void *state) {
    auto *s = (RadiosityState *)state;
    if (!s) return 0;
    // The mode is read from the flag bits and not from the mode field. Should both bits be set,
    // mode 1 wins.
    if (s->stateFlags & RI_RADSTATE_MODE1) return 1;
    if (s->stateFlags & RI_RADSTATE_MODE2) return 2;
    return 0;
}

RtStatus RiRadiosityStateSetMode(void *state, RtNat32 mode) {
    auto *s = (RadiosityState *)state;
    if (!s || mode > 2) return BAD;
    // Clears both mode bits before setting one, so the two modes exclude each other and mode 0
    // leaves neither. The change counter moves only if the word really differs; setting the same
    // mode twice counts once.
    const RtNat32 flags = (s->stateFlags & ~RI_RADSTATE_MODE_BITS) |
                          (mode == 1 ? RI_RADSTATE_MODE1 : mode == 2 ? RI_RADSTATE_MODE2 : 0u);
    if (flags != s->stateFlags) s->changeCount++;
    s->stateFlags = flags;
    return RI_OK;
}

// Makes this state the running one: the previous solution is parked and discarded, then this
// state's own is loaded. A state whose solution cannot be loaded is still made current, as an
// empty one.
RtStatus RiRadiosityStateActivate(RadiosityState *s) {
    if (!s || !smState) return BAD;
    if (current() == s) return RI_OK;
    RtSmRadiosityArea *a = area();
    if (RadiosityState *previous = current(); previous && previous->phase != -1) {
        // Parking must come before the discard, which removes the solution from the module. If
        // parking fails the file is closed, so that no partial solution is restored later.
        if (RI_STATUS_FAILED(park(previous))) closeFile(previous);
        const RtStatus discarded = RiExecute(EXECUTE_DISCARD);
        a->switches++;
        if (!RI_STATUS_FAILED(discarded)) {
            s->changeCount++;
            s->stateFlags = (s->stateFlags & RI_RADSTATE_MODE_BITS) | RI_RADSTATE_READ_AGAIN;
        }
    }
    // This also covers a state that has no file yet. It gets phase -1, keeps its mode and loses
    // its other flags.
    if (RI_STATUS_FAILED(load(s))) {
        closeFile(s);
        s->phase = -1;
        s->stateFlags &= RI_RADSTATE_MODE_BITS;
        s->changeCount++;
    }
    s->stateFlags |= RI_RADSTATE_READ_AGAIN;
    // Unloading and loading are counted separately: exchanging one solution for another adds two,
    // activating with nothing loaded adds one.
    a->switches++;
    current() = s;
    return RI_OK;
}

RtStatus RiRadiosityStateSave(RadiosityState *s, RtObjectStream *stream) {
    if (!s || !smState) return BAD;
    // Without a stream the solution is merely parked in the state's own file, and the fields are
    // not written.
    if (!stream) return park(s);
    if (!current()) RiRadiosityStateActivate(s);
    else leaveCurrent(s);
    // The order and types here must match RiRadiosityStateRestore exactly, since the stream
    // carries no names for these fields. The solution comes last.
    RtStatus status = RiDataObjectWrite(RI_DOT_INT32, &s->phase, stream);
    status |= RiDataObjectWrite(RI_DOT_WORD, &s->mode, stream);
    status |= RiDataObjectWrite(RI_DOT_NAT32, &s->word, stream);
    status |= RiDataObjectWrite(RI_DOT_NAT32, &s->stateFlags, stream);
    status |= RiDataObjectWrite(RI_DOT_FLOAT, &s->convergence, stream);
    for (RtDouble &limit : s->absolute) status |= RiDataObjectWrite(RI_DOT_FLOAT, &limit, stream);
    if (RI_STATUS_FAILED(status)) return status;
    FILE *file = nullptr;
    status |= stateSolutionFile(s, &file);
    if (!RI_STATUS_FAILED(status)) status |= RiDataObjectWrite(DOT_SOLUTION, &file, stream);
    return status;
}

RtStatus RiRadiosityStateRestore(RadiosityState *s, RtObjectStream *stream) {
    if (!s || !smState) return BAD;
    // The counterpart of saving without a stream: the module takes the solution back from the
    // state's own file.
    if (!stream) return load(s);
    // Moves another state's solution out of the module before this state is replaced. What is then
    // read from the stream goes into this state's file, and RiRadiosityStateActivate loads it into
    // the module.
    leaveCurrent(s);
    RtStatus status = RiDataObjectRead(RI_DOT_INT32, &s->phase, stream);
    status |= RiDataObjectRead(RI_DOT_WORD, &s->mode, stream);
    status |= RiDataObjectRead(RI_DOT_NAT32, &s->word, stream);
    status |= RiDataObjectRead(RI_DOT_NAT32, &s->stateFlags, stream);
    status |= RiDataObjectRead(RI_DOT_FLOAT, &s->convergence, stream);
    for (RtDouble &limit : s->absolute) status |= RiDataObjectRead(RI_DOT_FLOAT, &limit, stream);
    // The fields read so far have already been overwritten at this point, so after a failure the
    // state is a mixture of old and new values.
    if (RI_STATUS_FAILED(status)) return status;
    // The relative limits are not stored. They follow from the convergence and the absolute
    // limits, so both must have been read first.
    relativeFromAbsolute(s);
    FILE *file = nullptr;
    status |= stateSolutionFile(s, &file);
    if (!RI_STATUS_FAILED(status)) status |= RiDataObjectRead(DOT_SOLUTION, &file, stream);
    return status;
}

RtInt32 RiRadiosityPhaseGetMessageId(RtInt32 kind) {
    switch (kind) {
    case 1: return 610;
    case 2: return 611;
    case 3: return 612;
    case 4: case 6: return 613;
    case 5: {
        const RadiosityState *s = smState ? current() : nullptr;
        if (!s || s->phase < 2 || s->phase > 4) return 0;
        // The running state's phases 2, 3 and 4 give 614, 615 and 616. Any other phase, or no
        // running state, gives 0.
        return 614 + (s->phase - 2);
    }
    default: return 0;
    }
}

// ---- Kinds ------------------------------------------------------------------------------------

RtEntity *RiRadiosityRefEntityCreate(const void *name, RtShader *shader) {
    // A refusal here leaves the shader with the caller. Once past this line the function takes
    // charge of it, and a failure no longer leaves it for the caller to destroy.
    if (!available() || !shader || !area()->referenceClass) return nullptr;
    ShaderDesc *d = RiShaderDescCreate(shader, 0);
    if (!d) {
        RiShaderDestroy(shader);
        return nullptr;
    }
    RadiosityRefEntity *r = newReference(d);
    RtEntity *e = r ? RiEntityCreateBody(name, area()->referenceClass, r) : nullptr;
    if (!e) {
        // The record, if there is one, owns the description; otherwise it is still held here.
        // Exactly one of the two is destroyed, since doing both would free the description twice.
        if (r) destroyReference(r, QUIET_DESTROY);
        else RiShaderDescDestroy(d, QUIET_DESTROY);
    }
    return e;
}

RtEntity *RiRadiosityControlEntityCreate(const void *name, RtShader *shader) {
    // Controls depend on the radiosity module too, although their record holds nothing made by it.
    if (!available() || !shader || !area()->controlClass) return nullptr;
    ShaderDesc *d = RiShaderDescCreate(shader, 0);
    if (!d) {
        RiShaderDestroy(shader);
        return nullptr;
    }
    RadiosityControlEntity *r = newControl(d);
    RtEntity *e = r ? RiEntityCreateBody(name, area()->controlClass, r) : nullptr;
    // The same cleanup as for references: the record takes its description along, or the
    // description goes alone.
    if (!e) {
        if (r) destroyControl(r, QUIET_DESTROY);
        else RiShaderDescDestroy(d, QUIET_DESTROY);
    }
    return e;
}

RtStatus RiRadiosityEntityInitialise(RtSmRadiosityArea *a) {
    // A set references pointer marks a started area, so a second start is refused. The purge,
    // defaults and terminate functions test the same pointer.
    if (!a || a->references) return BAD;
    // Indexed by quality, 0 to 5, which is the range refSetVariable accepts. Quality 0 has no
    // flags and no chosen levels.
    static const RtRadiosityPreset PRESETS[6] = {{0, 255, 255},     {0x12B1F, 3, 3}, {0x12B1F, 7, 3},
                                                 {0x12B1F, 5, 4}, {0x12B1F, 3, 7}, {0x12B1F, 1, 1}};
    RtFreeList *rp = nullptr, *cp = nullptr;
    RtEntityClass *rc = smKindClassCreate("radiosity-ref", RI_RADIOSITY_REF_TYPE, (RtInt32)REF_TAG,
                                          {{RI_ENTITY_CB_DESTROY, (RtFunc)refDestroy},
                                           {RI_ENTITY_CB_COPY, (RtFunc)refCopy},
                                           {RI_ENTITY_CB_ACTION, (RtFunc)kindAction<RadiosityRefEntity>},
                                           {RI_ENTITY_CB_SET_VARIABLE, (RtFunc)refSetVariable},
                                           {RI_ENTITY_CB_GET_VARIABLE, (RtFunc)refGetVariable},
                                           {RI_ENTITY_CB_WRITE, (RtFunc)refWrite},
                                           {RI_ENTITY_CB_READ, (RtFunc)refRead},
                                           {RI_ENTITY_CB_UPDATE, (RtFunc)refUpdate},
                                           {RI_ENTITY_CB_DEBUG, (RtFunc)kindDebug<RadiosityRefEntity>}},
                                          0x17002Du, sizeof(RadiosityRefEntity), &rp);
    if (!rc) return NO_MEMORY;
    *a = RtSmRadiosityArea{};
    // Must follow the clearing of the area, which would wipe the presets; the phases are
    // registered after it as well.
    memcpy(a->presets, PRESETS, sizeof PRESETS);
    RiRadiosityPhasesRegister(a);
    RtEntityClass *cc = smKindClassCreate("radiosity-control", RI_RADIOSITY_CONTROL_TYPE, (RtInt32)CONTROL_TAG,
                                          {{RI_ENTITY_CB_DESTROY, (RtFunc)controlDestroy},
                                           {RI_ENTITY_CB_COPY, (RtFunc)controlCopy},
                                           {RI_ENTITY_CB_CHILD, (RtFunc)controlChild},
                                           {RI_ENTITY_CB_CHILDREN, (RtFunc)controlChildren},
                                           {RI_ENTITY_CB_ACTION, (RtFunc)kindAction<RadiosityControlEntity>},
                                           {RI_ENTITY_CB_SET_VARIABLE, (RtFunc)controlSetVariable},
                                           {RI_ENTITY_CB_GET_VARIABLE, (RtFunc)controlGetVariable},
                                           {RI_ENTITY_CB_UPDATE, (RtFunc)controlUpdate},
                                           {RI_ENTITY_CB_WRITE, (RtFunc)controlWrite},
                                           {RI_ENTITY_CB_READ, (RtFunc)controlRead},
                                           {RI_ENTITY_CB_DEBUG, (RtFunc)kindDebug<RadiosityControlEntity>}},
                                          0x170031u, sizeof(RadiosityControlEntity), &cp);
    if (!cc) return NO_MEMORY;
    // Lists and classes are entered once both kinds exist, so an area whose start failed halfway
    // does not look started.
    a->references = rp;
    a->controls = cp;
    a->referenceClass = rc;
    a->controlClass = cc;
    smRegisterPublicFunction(0x170444u, (RtFunc)RiEntityCreateRadiosityControl);
    smRegisterPublicFunction(0x170445u, (RtFunc)RiEntityCreateRadiosityRef);
    // RiRadiosityEntityTerminate leaves the archive types defined, and defining them again on the
    // next start is avoided by looking for one of them.
    if (RiSMAObjectTypeFind(REF_TAG)) return RI_OK; // registered by an earlier start
    RcTagIntBase *ct = RiSMAObjectTypeDefine(CONTROL_TAG, "RadiosityControlEntity", nullptr, controlArchiveEnd,
                                             controlArchiveWrite, controlArchiveRelease, nullptr,
                                             smKeptElementSlot<RadiosityControlEntity>, nullptr);
    RcTagIntBase *rt = RiSMAObjectTypeDefine(REF_TAG, "RadiosityRefEntity", nullptr, refArchiveEnd, refArchiveWrite,
                                             refArchiveRelease, nullptr, smKeptElementSlot<RadiosityRefEntity>,
                                             nullptr);
    // A state gets a write callback but neither an end nor a release callback, unlike the two
    // kinds above.
    RcTagIntBase *st = RiSMAObjectTypeDefine(STATE_TAG, "RadiosityState", nullptr, nullptr, stateArchiveWrite,
                                             nullptr, nullptr, nullptr, nullptr);
    if (!ct || !rt || !st) return NO_MEMORY;
    // The numbers must agree with those used by the archive write and end functions above, which
    // address attributes by number and not by name.
    RtStatus status = RiSMAObjectTypeAddAttribute(ct, 1, "radio_flags", RI_TYPE_BITFIELD);
    status |= RiSMAObjectTypeAddAttribute(rt, 1, "radio_flags", RI_TYPE_BITFIELD);
    status |= RiSMAObjectTypeAddAttribute(rt, 2, "criterion_flags", RI_TYPE_BITFIELD);
    // Despite its name this attribute carries the full word of levelWord: both levels and the
    // quality.
    status |= RiSMAObjectTypeAddAttribute(rt, 3, "quality", RI_TYPE_BITFIELD);
    status |= RiSMAObjectTypeAddAttribute(st, 1, "phase", RI_TYPE_INT32);
    status |= RiSMAObjectTypeAddAttribute(st, 2, "mode", RI_TYPE_ENUM);
    status |= RiSMAObjectTypeAddAttribute(st, 3, "overridden_shadows", RI_TYPE_BOOLEAN);
    status |= RiSMAObjectTypeAddAttribute(st, 4, "int_flags", RI_TYPE_NAT32);
    status |= RiSMAObjectTypeAddAttribute(st, 5, "convergence", RI_TYPE_FLOAT);
    status |= RiSMAObjectTypeAddAttribute(st, 6, "phase_limit", RI_TYPE_FLOAT_ARRAY);
    return RI_STATUS_FAILED(status) ? NO_MEMORY : RI_OK;
}

RtStatus RiRadiosityEntityPurge(RtSmRadiosityArea *a) {
    if (!a || !a->references) return BAD;
    RiFreeListPurge(a->references);
    // Both lists are entered together at the start, so the test on references covers this one as
    // well.
    RiFreeListPurge(a->controls);
    return RI_OK;
}


RtStatus RiRadiosityEntityCreateDefaults(RtSmRadiosityArea *a) {
    if (!a || !a->references) return BAD;
    RtRadiosityModuleFunctions &m = a->module;
    if (RiModuleIsInitialised(RADIOSITY_MODULE, 0) != RI_OK) {
        // The module is gone: what it made went with it.
        for (void *&set : a->presetSets) set = nullptr;
        a->defaultSet = nullptr;
        // Clearing the table makes available() false, so no further references or controls are
        // created and no stale function is called.
        m = RtRadiosityModuleFunctions{};
        return RI_OK;
    }
    // Has to run before the lookups, so that sets from an earlier call are released through the
    // functions that were in place for them.
    releaseSets(a);
    m.solutionMesh = lookUp<decltype(m.solutionMesh)>(0x60001u);
    m.createSet = lookUp<decltype(m.createSet)>(0x60002u);
    m.release = lookUp<decltype(m.release)>(0x60004u);
    m.setParameter = lookUp<decltype(m.setParameter)>(0x60005u);
    m.getParameter = lookUp<decltype(m.getParameter)>(0x60006u);
    m.setKind = lookUp<decltype(m.setKind)>(0x60008u);
    m.tag = lookUp<decltype(m.tag)>(0x60009u);
    m.save = lookUp<decltype(m.save)>(0x6000Bu);
    m.restore = lookUp<decltype(m.restore)>(0x6000Cu);
    m.join = lookUp<decltype(m.join)>(0x6001Eu);
    m.writeSet = lookUp<decltype(m.writeSet)>(0x6001Fu);
    m.kept[0] = RiCallBackGet(0x60003u);
    m.kept[1] = RiCallBackGet(0x60007u);
    m.kept[2] = RiCallBackGet(0x6000Au);
    m.kept[3] = RiCallBackGet(0x6000Du);
    // No solution mesh function means the module counts as absent. That is not an error, and no
    // preset sets are made.
    if (!m.solutionMesh) return RI_OK;
    RtStatus status = RI_OK;
    for (int i = 0; i < 6 && m.createSet; ++i) {
        a->presetSets[i] = m.createSet();
        // Slot 0 keeps its set as createSet returned it, because preset 0 has no levels to apply.
        // A slot that could not be made is skipped.
        if (!a->presetSets[i] || i == 0) continue;
        const RtRadiosityPreset &p = a->presets[i];
        // Both groups are asked for regardless of the preset's flags, since the mesh group needs
        // the area limit from the criterion group.
        status |= setLevels(a->presetSets[i], RI_RADIOSITY_MESH_GIVEN | RI_RADIOSITY_CRITERION_GIVEN, p.meshLevel,
                            p.criterionLevel);
        // Zero-initialised, so with the boolean type this value means false; it switches parameter
        // 1 off in each set.
        RtData off{};
        off.type = RI_TYPE_BOOLEAN;
        if (m.setParameter) m.setParameter(a->presetSets[i], 1, &off);
    }
    // An alias of slot 5, not another set. A null here, also when createSet could not be found,
    // fails the call.
    a->defaultSet = a->presetSets[5];
    if (!a->defaultSet) return NO_MEMORY;
    // Optional, as it depends on the faceter module. The set is made once and kept over repeated
    // calls until RiRadiosityEntityTerminate frees it.
    if (RiModuleIsInitialised(FACETER_MODULE, 0) == RI_OK && !a->refinement) {
        using Create = void *(*)(void);
        using Set = RtStatus (*)(void *, RtNat32, const RtData *);
        auto create = lookUp<Create>(0xD000Au);
        auto set = lookUp<Set>(0xD000Eu);
        a->refinement = create ? create() : nullptr;
        if (!a->refinement) return NO_MEMORY;
        if (set) {
            RtData d{};
            d.type = RI_TYPE_DOUBLE;
            d.u.d = 0.0;
            set(a->refinement, 0, &d);
            d.u.d = 20.0;
            set(a->refinement, 4, &d);
            // Cleared before switching from floating to integer values, so nothing of the 20.0
            // stays behind in the union.
            d = RtData{};
            d.type = RI_TYPE_NAT32;
            d.u.n32 = 1;
            set(a->refinement, 7, &d);
            d.u.n32 = 4;
            set(a->refinement, 8, &d);
        }
    }
    return RI_STATUS_FAILED(status) ? status : RI_OK;
}

RtStatus RiRadiosityEntityTerminate(RtSmRadiosityArea *a) {
    if (!a || !a->references) return BAD;
    // Needs the module's release function, so it must come before the table is cleared at the end.
    releaseSets(a);
    if (a->refinement) {
        using Free = RtStatus (*)(void *);
        if (auto f = lookUp<Free>(0xD000Bu)) f(a->refinement);
        a->refinement = nullptr;
    }
    // From here on the area counts as not started: no new records can be made, and
    // RiRadiosityEntityInitialise accepts it again.
    a->references = nullptr;
    a->controls = nullptr;
    a->referenceClass = nullptr;
    a->controlClass = nullptr;
    a->module = RtRadiosityModuleFunctions{};
    return RI_OK;
}

// The shader argument goes through the creators' shared shader check: a
// table index below 4000 makes an interface shader; a shader must be an
// interface shader of the wanted interface class. A shader made from an
// index is destroyed again when the module is missing.
namespace {
RtEntity *createRadiosityChecked(bool reference, RtConstGString name, void *shader) {
    RtShader *s = RiSesmanShaderCheck(shader, RI_SHADER_CLASS_INTERFACE,
                                      reference ? RADIOSITY_INTERFACE : CONTROL_INTERFACE);
    if (!s) return nullptr;
    if (!available()) {
        // Tests the argument as it was passed, because s is a real pointer in both cases. A shader
        // supplied by the caller is left alone.
        if ((uintptr_t)shader < TABLE_INDEX_LIMIT) RiShaderDestroy(s);
        return nullptr;
    }
    return reference ? RiRadiosityRefEntityCreate(name, s) : RiRadiosityControlEntityCreate(name, s);
}
} // namespace

RtEntity *RiEntityCreateRadiosityRef(RtConstGString name, void *shader) {
    // The gate object lives until the function returns, so it spans both the shader check and the
    // creation.
    SmGate gate(0x170311u);
    if (!gate) return nullptr;
    return createRadiosityChecked(true, name, shader);
}

RtEntity *RiEntityCreateRadiosityControl(RtConstGString name, void *shader) {
    SmGate gate(0x170315u);
    if (!gate) return nullptr;
    return createRadiosityChecked(false, name, shader);
}

} // extern "C"
