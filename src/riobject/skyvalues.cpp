// skyvalues.cpp - the object-stream values of sky types (type 0x5000B) and
// goniometric emission sets (type 0x5000C), declared by the data-object
// module at its start.
//
// Neither record belongs to this module. Sky types are made and read
// through the classic shaders' sky-type functions; emission sets come from
// the photometry module, reached only through its callbacks, which the
// module start keeps in the module record. Without that module an emission
// set is neither written nor read: the codecs answer a failing status and
// the handle stays null.
//
// A sky type is its four values by argument code 1, 4, 3, 2, each a type-4
// double. An emission set is read in place (the reader fills the caller's
// handle with a set it creates from the values read): the theta count, the
// theta angles when there are more than one, the phi count, the phi angles
// when there are any, the intensities when the product of the two counts is
// not 0 (each list an array of type-4 doubles), and the flag word.
#include <stdint.h>
#include <string.h>

#include "quarn/risystem.h"
#include "riobject/objint.h"
#include "quarn/rishclas.h"

extern "C" {
// Sky-type record of the shader libraries; this module only passes it on.
typedef struct RtSkyType RtSkyType;
}

namespace {

constexpr RtNat32 TYPE_SKY = 0x5000Bu;
constexpr RtNat32 TYPE_EMISSION = 0x5000Cu;
constexpr RtStatus MODULE_ABSENT = 0x102u;     // the record's module is not there
constexpr RtStatus NULL_RECORD = 0x40000012u;
constexpr RtNat32 EMISSION_PREPROCESSED = 0x10000u;

// The stored order of the sky values by argument code.
constexpr RtInt32 SKY_CODES[4] = {1, 4, 3, 2};

typedef void *(*EmissionCreateFunc)(RtNat32 thetaCount, const double *thetas, RtNat32 phiCount, const double *phis,
                                    const double *values, RtNat32 flags);
typedef RtStatus (*EmissionEnquireFunc)(void *set, RtNat32 *thetaCount, double **thetas, RtNat32 *phiCount,
                                        double **phis, double **values, RtNat32 *flags);
typedef RtStatus (*EmissionDestroyFunc)(void *set);

// ---- Sky types --------------------------------------------------------------------------------

void *skyCreate(size_t) { return RiSkyTypeCreate(); }

void skyDestroy(void *object) {
    if (object) RiSkyTypeDestroy((RtSkyType *)object);
}

RtStatus skyWrite(void *value, RtObjectStream *s) {
    if (!value) return NULL_RECORD;
    RtStatus status = RI_OK;
    for (RtInt32 code : SKY_CODES) {
        RtData d;
        memset(&d, 0, sizeof d);
        RtStatus got = RiSkyTypeGetArg((RtSkyType *)value, code, &d);
        if (RI_STATUS_FAILED(got)) return status | got;
        if (d.type != RI_TYPE_FLOAT) return status | got | RI_ERR_BAD_ARG;
        double v = d.u.d;
        status |= got | RiDataObjectWrite(RI_DOT_FLOAT, &v, s);
        if (RI_STATUS_FAILED(status)) break;
    }
    return status;
}

RtStatus skyRead(void *object, RtObjectStream *s) {
    if (!object) return NULL_RECORD;
    RtStatus status = RI_OK;
    for (RtInt32 code : SKY_CODES) {
        double v = 0;
        status |= RiDataObjectRead(RI_DOT_FLOAT, &v, s);
        if (RI_STATUS_FAILED(status)) break;
        RtData d;
        memset(&d, 0, sizeof d);
        d.type = RI_TYPE_FLOAT;
        d.u.d = v;
        status |= RiSkyTypeSetArg((RtSkyType *)object, code, &d);
        if (RI_STATUS_FAILED(status)) break;
    }
    return status;
}

// ---- Emission sets ----------------------------------------------------------------------------

EmissionCreateFunc emissionCreateFunc() {
    ObjState *state = riObjState();
    return state ? (EmissionCreateFunc)state->emissionCreate : nullptr;
}

EmissionEnquireFunc emissionEnquireFunc() {
    ObjState *state = riObjState();
    return state ? (EmissionEnquireFunc)state->emissionEnquire : nullptr;
}

void emissionDestroy(void *object) {
    ObjState *state = riObjState();
    if (object && state && state->emissionDestroy) ((EmissionDestroyFunc)state->emissionDestroy)(object);
}

RtStatus putCount(RtNat32 count, RtObjectStream *s) { return RiDataObjectWrite(RI_DOT_NAT32, &count, s); }

RtStatus putDoubles(RtNat32 count, double *values, RtObjectStream *s) {
    if (!values) return NULL_RECORD;
    RtDataObjectArray a;
    a.count = count;
    a.elementType = RI_DOT_FLOAT;
    a.elements = values;
    return RiDataObjectWrite(RI_DOT_ARRAY, &a, s);
}

// Reads an array that must hold exactly `count` type-4 doubles.
RtStatus getDoubles(RtNat32 count, RtDataObjectArray *a, RtObjectStream *s) {
    memset(a, 0, sizeof *a);
    RtStatus status = RiDataObjectRead(RI_DOT_ARRAY, a, s);
    if (RI_STATUS_FAILED(status)) return status;
    if ((a->elementType & (RI_DOT_ID_MASK | RI_DOT_BY_REFERENCE)) != RI_DOT_FLOAT || a->count != count) {
        riObjDiagLength("emission-set array count", a->count, count);
        return status | OBJ_STATUS_FAIL;
    }
    return status;
}

RtStatus emissionWrite(void *value, RtObjectStream *s) {
    if (!value) return NULL_RECORD;
    EmissionEnquireFunc enquire = emissionEnquireFunc();
    if (!enquire) return MODULE_ABSENT;
    RtNat32 thetaCount = 0, phiCount = 0, flags = 0;
    double *thetas = nullptr, *phis = nullptr, *values = nullptr;
    RtStatus status = enquire(value, &thetaCount, &thetas, &phiCount, &phis, &values, &flags);
    if (status != RI_OK) return status | OBJ_STATUS_FAIL;
    uint64_t product = (uint64_t)thetaCount * phiCount;
    if (product > 0xFFFFFFFFu) return RI_ERR_BAD_ARG;
    status |= putCount(thetaCount, s);
    if (!RI_STATUS_FAILED(status) && thetaCount > 1) status |= putDoubles(thetaCount, thetas, s);
    if (!RI_STATUS_FAILED(status)) status |= putCount(phiCount, s);
    if (!RI_STATUS_FAILED(status) && phiCount) status |= putDoubles(phiCount, phis, s);
    if (!RI_STATUS_FAILED(status) && product) status |= putDoubles((RtNat32)product, values, s);
    if (!RI_STATUS_FAILED(status)) status |= putCount(flags, s);
    return status;
}

// Read in place: `object` is the caller's handle, which receives the new set
// (null on any failure).
RtStatus emissionRead(void *object, RtObjectStream *s) {
    if (!object) return NULL_RECORD;
    void *set = nullptr;
    memcpy(object, &set, sizeof set);
    RtNat32 thetaCount = 0, phiCount = 0, flags = 0;
    RtDataObjectArray thetas{}, phis{}, values{};
    RtStatus status = RiDataObjectRead(RI_DOT_NAT32, &thetaCount, s);
    if (!RI_STATUS_FAILED(status) && thetaCount > 1) status |= getDoubles(thetaCount, &thetas, s);
    if (!RI_STATUS_FAILED(status)) status |= RiDataObjectRead(RI_DOT_NAT32, &phiCount, s);
    // The lists the writer leaves out (no phi angle, no intensity) are not read.
    uint64_t product = (uint64_t)thetaCount * phiCount;
    if (!RI_STATUS_FAILED(status) && phiCount) status |= getDoubles(phiCount, &phis, s);
    if (!RI_STATUS_FAILED(status) && product) {
        if (product > 0xFFFFFFFFu) {
            riObjDiagLength("emission-set phi count", phiCount, 0xFFFFFFFFu / thetaCount);
            status |= OBJ_STATUS_FAIL;
        } else {
            status |= getDoubles((RtNat32)product, &values, s);
        }
    }
    if (!RI_STATUS_FAILED(status)) status |= RiDataObjectRead(RI_DOT_NAT32, &flags, s);
    if (!RI_STATUS_FAILED(status)) {
        EmissionCreateFunc create = emissionCreateFunc();
        if (!create) {
            status |= MODULE_ABSENT;
        } else {
            set = create(thetaCount, thetaCount > 1 ? (const double *)thetas.elements : nullptr, phiCount,
                         (const double *)phis.elements, (const double *)values.elements,
                         flags & ~EMISSION_PREPROCESSED);
            // The photometry module refuses sets it cannot use.
            if (!set) status |= OBJ_STATUS_FAIL;
        }
    }
    RiDataObjectDeallocateArray(&thetas);
    RiDataObjectDeallocateArray(&phis);
    RiDataObjectDeallocateArray(&values);
    if (!RI_STATUS_FAILED(status)) memcpy(object, &set, sizeof set);
    return status;
}

} // namespace

extern "C" RtStatus riObjDeclareSkyTypes(void) {
    // Sky types are made by their module when it is there; an emission set
    // has no create function: its reader makes it in the caller's handle.
    return riObjDeclareObjectType(TYPE_SKY, 1, skyWrite, skyRead, skyCreate, skyDestroy,
                                  0, 0) |
           riObjDeclareObjectType(TYPE_EMISSION, 1, emissionWrite, emissionRead, nullptr, emissionDestroy,
                                  RI_DOT_FLAG_IN_PLACE, (RtNat32)sizeof(void *));
}
