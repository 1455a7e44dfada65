/*
 * risysparam.h - parameter definitions, value constraints and constraint
 * kinds; collections (ordered sets of kernel records with sorted indexes),
 * histories (collections of definitions ordered by version) and parameter
 * histories (the successive definitions of one parameter).
 *
 * Kernel records: any record whose first 32-bit word (its tag) has
 * tag & 0xF000 == 0x1000. The second word is its number; when the tag has
 * 0x11 in bits 8-15 the next field is a pointer to its name text; for a
 * parameter definition (tag & 0xFFF0 == 0x1120) the field after the name is
 * its version. RtKernelRecord shows the layout every such record starts with.
 */
#ifndef QUARN_RISYSPARAM_H
#define QUARN_RISYSPARAM_H

#include <stdio.h>

#include "quarn/ribase.h"
#include "quarn/risysref.h"

RI_EXTERN_C_BEGIN

/* ---- Kernel records ---------------------------------------------------------- */

#define RI_RECORD_TAG_MASK 0xF000u
#define RI_RECORD_TAG 0x1000u
#define RI_RECORD_NAMED_MASK 0xFF00u
#define RI_RECORD_NAMED 0x1100u /* tag & 0xFF00: the record carries a name */
#define RI_TAG_COLLECTION 0x1110u
#define RI_TAG_HISTORY 0x1111u
#define RI_TAG_PARAMETER 0x1120u
#define RI_TAG_CONSTRAINT_TYPE 0x1200u

typedef struct RtKernelRecord {
    RtNat32 tag;
    RtNat32 number;
    const char *name; /* present only when (tag & 0xFF00) == 0x1100 */
} RtKernelRecord;

/* ---- Constraints and constraint kinds ---------------------------------------- */

typedef struct RtParamConstraintType RtParamConstraintType;

/* Every constraint record starts with this head; the kind's own data follow.
 * count is the number of holders (definitions that took the constraint). */
typedef struct RtParamConstraint {
    RtParamConstraintType *kind;
    RtNat32 count;
} RtParamConstraint;

/* Function codes of a kind (RiParamConstraintTypeSetFunc). */
enum {
    RI_CONSTRAINT_FUNC_CHECK = 0,
    RI_CONSTRAINT_FUNC_CONVERT = 1,
    RI_CONSTRAINT_FUNC_CREATE = 2,
    RI_CONSTRAINT_FUNC_DESTROY = 3,
    RI_CONSTRAINT_FUNC_ENQUIRE = 4,
    RI_CONSTRAINT_FUNC_MODIFY = 5,
    RI_CONSTRAINT_FUNC_TEXT = 6,
    RI_CONSTRAINT_FUNC_COMPARE = 7,
    RI_CONSTRAINT_FUNC_COUNT = 8
};

/* Built-in kinds. */
enum {
    RI_CONSTRAINT_RANGE = 1,
    RI_CONSTRAINT_ENUMERATION = 2,
    RI_CONSTRAINT_TEXT_LIST = 3,
    RI_CONSTRAINT_BITFIELD = 4,
    RI_CONSTRAINT_SHADER = 5 /* registered by the shader database */
};

/* Signatures of the kind functions, given to RiParamConstraintTypeSetFunc
 * as RtFunc.
 * create: a new record (RiAllocate; head first) for a value type, or null
 *   when the kind does not serve that type. Required.
 * check: *valid 1 or 0. Required.
 * convert: converts a value before it is checked.
 * destroy: frees the record and its data (else the record is RiDeallocate'd).
 * enquire: codes other than 0 and 1 of RiParamConstraintEnquire.
 * modify: a null-terminated list of settings, each a pointer to an RtData.
 * text: writes the constraint as text into buffer (size bytes, always ended).
 * compare: *equal 1 when the two constraints (of this kind) are equal. */
typedef RtParamConstraint *(*RtParamConstraintCreateFunc)(RtType valueType);
typedef RtStatus (*RtParamConstraintCheckFunc)(RtParamConstraint *constraint, const RtData *value, RtBoolean *valid);
typedef RtStatus (*RtParamConstraintConvertFunc)(const RtData *in, RtData *out);
typedef RtStatus (*RtParamConstraintDestroyFunc)(RtParamConstraint *constraint);
typedef RtStatus (*RtParamConstraintEnquireFunc)(RtParamConstraint *constraint, RtNat32 code, RtData *out);
typedef RtStatus (*RtParamConstraintModifyFunc)(RtParamConstraint *constraint, const RtData *const *settings);
typedef RtStatus (*RtParamConstraintTextFunc)(RtParamConstraint *constraint, char *buffer, RtNat32 size);
typedef RtStatus (*RtParamConstraintCompareFunc)(RtParamConstraint *a, RtParamConstraint *b, RtBoolean *equal);

/* A registered kind: tag 0x1200, its number, its eight function slots. */
struct RtParamConstraintType {
    RtNat32 tag;
    RtNat32 kind;
    RtFunc functions[RI_CONSTRAINT_FUNC_COUNT];
};

/* Size of the shared text buffer answered by RiParamConstraintEnquire code 0. */
#define RI_CONSTRAINT_TEXT_SIZE 1024u

/* A new constraint of a registered kind for a value type, holder count 0;
 * null for an unknown kind (diagnostic 1269) or a type the kind does not
 * serve. */
RI_API RtParamConstraint *RiParamConstraintCreate(RtType valueType, RtNat32 kind);
/* Drops one holder; frees the constraint when it had at most one. */
RI_API RtStatus RiParamConstraintDestroy(RtParamConstraint *constraint);
/* Code 0: RtString of the constraint's text in a shared buffer (overwritten
 * by the next call; "NOT AVAILABLE" when the kind has no text function);
 * code 1: RtEnum kind number; other codes: the kind's enquire function.
 * Built-in kinds: 6 count (RtNat32); 7 range limits / enumeration values /
 * texts (RtGenericPtr); range: 8 base type (RtEnum), 9 limit flags
 * (RtBoolean *); enumeration and bit field: 8 names (RtGenericPtr).
 * Arrays answered belong to the constraint. */
RI_API RtStatus RiParamConstraintEnquire(RtParamConstraint *constraint, RtNat32 code, RtData *out);
/* *valid 1 when the value passes. Status 0 when the check could be made
 * (*valid then says whether the value passes); 0x20000012 with *valid 0 when
 * the constraint cannot judge the value (wrong value type, no values set,
 * fewer than two texts in a text list). */
RI_API RtStatus RiParamConstraintCheckValue(RtParamConstraint *constraint, const RtData *value, RtBoolean *valid);
/* Sets the kind's data from a null-terminated list of settings:
 * range: count (RtNat32), limits (RtGenericPtr: per component minimum and
 *   maximum, 4-byte integers or doubles by base type), flags (type 17:
 *   per component has-minimum, has-maximum as 32-bit Booleans);
 * enumeration and bit field: count (RtNat32), values (RtGenericPtr, 32-bit
 *   numbers), optionally names (RtGenericPtr, array of count texts);
 * text list: count (RtNat32), texts (RtGenericPtr, array of count texts).
 * The constraint keeps copies of the arrays and texts; the caller's stay the
 * caller's. 0x20000012 when the kind has no modify function or the settings
 * are refused (nothing changes then). */
RI_API RtStatus RiParamConstraintModify(RtParamConstraint *constraint, const RtData *const *settings);

/* Kind registration: Create (or Clone) makes the pending kind, SetFunc fills
 * its slots, Commit registers it (create and check required). */
RI_API RtStatus RiParamConstraintTypeCreate(RtNat32 kind);
RI_API RtStatus RiParamConstraintTypeClone(RtNat32 newKind, RtNat32 existingKind);
RI_API RtStatus RiParamConstraintTypeSetFunc(RtNat32 code, RtFunc function);
RI_API RtStatus RiParamConstraintTypeCommit(void);

/* ---- Parameter definitions ------------------------------------------------- */

/* One locale entry of a definition: all owned by the definition except the
 * texts the names list points to, which stay the caller's (they must outlive
 * the definition). */
typedef struct RtParamLocaleEntry {
    char *locale; /* null: the entry of no locale */
    char *name;   /* localised name or null */
    RtNat32 nameCount;
    char **names; /* array of nameCount text pointers, or null */
} RtParamLocaleEntry;

typedef struct RtParameter {
    RtNat32 tag; /* 0x1120 */
    RtNat32 uid;
    char *name; /* owned copy */
    RtVersion version;
    RtBitfield paramType; /* 0x1 archived default and constraints, 0x8 withdrawn */
    RtType type;
    RtData *defaultValue;          /* owned, or null; an RtString default owns its text */
    RtParamConstraint *constraint4; /* the value constraint (code 4) */
    RtParamConstraint *constraint3; /* the second constraint (code 3) */
    RtGenericReference *locales;    /* circular list of RtParamLocaleEntry, or null */
    void *archiveHandle;            /* kept unknown archive elements, released at destroy */
    RtEnum flags;
} RtParameter;

/* Keys of RiParameterSetArg / RiParameterGetArg. */
#define RI_PARAM_KEY_LOCALE_NAME "SMD:locale name"
#define RI_PARAM_KEY_ENUM_NAMES "SMD:enum names"
#define RI_PARAM_KEY_BITFIELD_NAMES "SMD:bitfield names"

/* Element destroyer of RiCollectionDestroy: (element, 0). */
typedef RtStatus (*RtCollectionElementDestroy)(void *element, RtNat32 reserved);

/* A new definition; the name is copied, the default (when given) copied
 * into a value the definition owns. 0x20000012 (and *out null) for a type
 * without size, a missing name, a version with bits 0xC00 or a null out. */
RI_API RtStatus RiParameterCreate(RtBitfield paramType, RtType type, RtEnum flags, const char *name,
                                  const RtData *defaultValue, RtVersion version, RtNat32 uid, RtParameter **out);
/* A new definition with the source's type and flags; name, default and
 * version fall back to the source's when null / 0 (copied, never shared);
 * the constraints are shared (each gains a holder); locale entries and the
 * archive handle are not copied. */
RI_API RtStatus RiParameterClone(const RtParameter *source, RtBitfield paramType, const char *name,
                                 const RtData *defaultValue, RtVersion version, RtNat32 uid, RtParameter **out);
/* Frees the definition (an RtParameter) and all it owns; releases its
 * constraints. It has the type of a collection's element destroyer
 * (RtCollectionElementDestroy) so that it can be one; the second argument is
 * ignored. */
RI_API RtStatus RiParameterDestroy(void *definition, RtNat32 ignored);
/* Code 3 / 4 with an RtGenericPtr: replaces that constraint (null clears);
 * code 5: replaces the default (value type the definition's type or its
 * transfer type; diagnostic 1263 otherwise). */
RI_API RtStatus RiParameterOverride(RtParameter *definition, RtNat32 code, const RtData *value);
/* Fills out by code (0 param_type, 1 type, 2 name, 3 / 4 constraints,
 * 5 default, 6 version, 7 uid, 8 localised name, 9 / 11 values of
 * constraint 4, 10 / 12 names list, 22 flags). For codes 8, 10 and 12 the
 * locale is the text of out when out is an RtString on entry. Texts and
 * arrays answered belong to the definition or its constraint. */
RI_API RtStatus RiParameterEnquire(const RtParameter *definition, RtNat32 code, RtData *out);
/* "SMD:locale name" (RtString value) or "SMD:enum names" / "SMD:bitfield
 * names" (type 32 value: count and array of texts) for a locale (RtString,
 * or null / a null text for no locale). The name is copied, the names array
 * is copied but not the texts. */
RI_API RtStatus RiParameterSetArg(RtParameter *definition, const char *key, const RtData *locale,
                                  const RtData *value);
/* Names lists as Enquire 10 / 12; "SMD:locale name" as Enquire 8, answered
 * capitalised word by word in a buffer the system keeps (overwritten by the
 * next such call). */
RI_API RtStatus RiParameterGetArg(const RtParameter *definition, const char *key, const RtData *locale,
                                  RtData *out);

/* ---- Collections ---------------------------------------------------------- */

typedef struct RtCollection RtCollection;
/* Histories and parameter histories are collections tagged 0x1111. */
typedef struct RtCollection RtHistory;
typedef struct RtCollection RtParameterHistory;

/* Key comparison: -1, 0 or 1 as the key is below, equal to or above the
 * element. Element comparison: qsort-style, given pointers to two element
 * pointers. */
typedef int (*RtCollectionKeyCompare)(const RtData *key, const void *element);
typedef int (*RtCollectionElementCompare)(const void *a, const void *b);
/* Writes one element of a dump; answers a status. */
typedef RtStatus (*RtCollectionElementPrint)(FILE *file, void *element);

/* Index numbers: 0 insertion order, 1 by number, 2 by name, 3 by version,
 * 256 and above: indexes made by RiCollectionCreateIndex. */
enum {
    RI_INDEX_INSERTION = 0,
    RI_INDEX_NUMBER = 1,
    RI_INDEX_NAME = 2,
    RI_INDEX_VERSION = 3,
    RI_INDEX_FIRST_EXTRA = 256
};

/* A new collection with indexes 0 and 1; the name is kept by pointer (the
 * caller keeps it alive). Null on failure. */
RI_API RtCollection *RiCollectionCreate(const char *name);
/* With a destroyer, destroys the elements (nested collections recursively)
 * last first, stopping at the first failure (the collection then stays with
 * the elements not destroyed); then frees the collection. */
RI_API RtStatus RiCollectionDestroy(RtCollection *collection, RtCollectionElementDestroy destroyer);
RI_API RtStatus RiCollectionAddElement(RtCollection *collection, void *element);
RI_API RtStatus RiCollectionAddList(RtCollection *collection, RtNat32 count, void *const *elements);
RI_API RtStatus RiCollectionCreateIndex(RtCollection *collection, RtNat32 index, RtCollectionKeyCompare keyCompare,
                                        RtCollectionElementCompare elementCompare, RtNat32 count,
                                        void *const *elements, RtNat32 reserved);
/* Does nothing; 0. */
RI_API RtStatus RiCollectionAddToIndex(RtCollection *collection, RtNat32 index, void *element);
RI_API RtStatus RiCollectionGetCount(RtCollection *collection, RtNat32 index, RtNat32 *count);
RI_API RtStatus RiCollectionGetElement(RtCollection *collection, RtNat32 index, RtNat32 position, void **element);
RI_API RtStatus RiCollectionGetPosition(RtCollection *collection, RtNat32 index, const void *element,
                                        RtNat32 *position);
/* Mode -1: the greatest element below the key when none equals it; 1: the
 * smallest above; other modes: only an equal one. Among equal elements the
 * first in index order is answered. */
RI_API RtStatus RiCollectionSearchBy(RtCollection *collection, RtNat32 index, const RtData *key, RtInt32 mode,
                                     RtNat32 *position, void **element);
RI_API RtStatus RiCollectionRemoveFromIndex(RtCollection *collection, RtNat32 index, const void *element,
                                            const RtData *key);
RI_API RtStatus RiCollectionRemoveElement(RtCollection *collection, const void *element);
RI_API RtStatus RiCollectionDump(FILE *file, RtCollection *collection, RtCollectionElementPrint printer);

/* ---- Histories ------------------------------------------------------------ */

RI_API RtHistory *RiHistoryCreate(void);
RI_API RtStatus RiHistoryAddElement(RtHistory *history, RtParameter *definition);
RI_API RtStatus RiHistoryAddList(RtHistory *history, RtNat32 count, RtParameter *const *definitions);
RI_API RtStatus RiHistoryGetEarliestElement(RtHistory *history, RtParameter **out);
RI_API RtStatus RiHistoryGetLatestElement(RtHistory *history, RtParameter **out);
/* Mode -1: the definition valid at the version (the latest not above it). */
RI_API RtStatus RiHistoryGetElementAtVersion(RtHistory *history, RtVersion version, RtInt32 mode,
                                             RtParameter **out);
RI_API RtStatus RiHistoryDestroy(RtHistory *history, RtCollectionElementDestroy destroyer);

/* ---- Parameter histories -------------------------------------------------- */

RI_API RtParameterHistory *RiParameterHistoryCreate(void);
/* The same function as RiHistoryDestroy. */
RI_API RtStatus RiParameterHistoryDestroy(RtParameterHistory *history, RtCollectionElementDestroy destroyer);
RI_API RtStatus RiParameterHistoryAddVersion(RtParameterHistory *history, RtParameter *definition);
RI_API RtStatus RiParameterHistoryGetDefAtVersion(RtParameterHistory *history, RtVersion version,
                                                  RtParameter **out);
RI_API RtStatus RiParameterHistorySetEarliestVersion(RtParameterHistory *history, RtVersion version);
RI_API RtStatus RiParameterHistorySetLatestVersion(RtParameterHistory *history, RtVersion version);
RI_API RtStatus RiParameterHistoryGetEarliestVersion(RtParameterHistory *history, RtVersion *version);
RI_API RtStatus RiParameterHistoryGetLatestVersion(RtParameterHistory *history, RtVersion *version);
RI_API RtStatus RiParameterHistoryGetEarliestDef(RtParameterHistory *history, RtParameter **out);
RI_API RtStatus RiParameterHistoryGetLatestDef(RtParameterHistory *history, RtParameter **out);
/* *change: 0 nothing changed in the version, 2 withdrawn, 4 introduced, else
 * the differences from the definition before: 1 name, 8 type, 16 constraint
 * 4, 32 constraint 3, 64 default. */
RI_API RtStatus RiParameterHistoryChangeInVersion(RtParameterHistory *history, RtVersion version,
                                                  RtBitfield *change);

RI_EXTERN_C_END

#endif
