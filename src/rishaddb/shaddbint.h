// shaddbint.h - the shader database's records and the functions its files
// share: the module state, class entries, prototypes, version records,
// entry-code records, instances and argument blocks, set-up records and the
// data dictionary. Nothing here is public; other modules use rishaddb.h.
#ifndef QUARN_SHADDBINT_H
#define QUARN_SHADDBINT_H

#include "quarn/rimemman.h"
#include "quarn/rishaddb.h"
#include "quarn/risysparam.h"
#include "quarn/risysref.h"
#include "quarn/risystem.h"

RI_EXTERN_C_BEGIN

// ---- Numbers --------------------------------------------------------------------

#define SHADDB_FREELIST_INSTANCES 0x9B0001u
#define SHADDB_FREELIST_PROTOTYPES 0x9B0002u
#define SHADDB_FREELIST_VERSIONS 0x50003u

#define SHADDB_CLASS_BUILTIN_FIRST 0x50001u
#define SHADDB_CLASS_BUILTIN_LAST 0x5000Fu
#define SHADDB_CLASS_RANGE_FIRST 0x50000u
#define SHADDB_CLASS_RANGE_LAST 0x5FFFFu
#define SHADDB_CLASS_BUILTIN_COUNT 15u
#define SHADDB_CLASS_TABLE_SIZE 25u

#define SHADDB_ACCESSOR_COUNT 50u
#define SHADDB_COMPARE_ROOM 32u
#define SHADDB_UPDATE_MIGRATING 1410u
#define SHADDB_DEFAULT_ARG_CHECKING 15u
#define SHADDB_DEFAULT_VERSION 0x07040300u
#define SHADDB_OLDEST_VERSION 0x05060300u

// Native entry slots of a prototype, in record order: entries 9, 5, 11, 13,
// 14, 15, 10, 2, 3, 4, 6.
enum ShaddbNativeSlot {
    SHADDB_SLOT_9 = 0,
    SHADDB_SLOT_5,
    SHADDB_SLOT_11,
    SHADDB_SLOT_13,
    SHADDB_SLOT_14,
    SHADDB_SLOT_15,
    SHADDB_SLOT_10,
    SHADDB_SLOT_2,
    SHADDB_SLOT_3,
    SHADDB_SLOT_4,
    SHADDB_SLOT_6,
    SHADDB_NATIVE_SLOT_COUNT
};

// Code slots of an entry-code record, in record order: entries 9, 7, 5, 11,
// 13, 14, 15, 10, 12, 2, 3, 8, 4, 6, 17.
#define SHADDB_CODE_SLOT_COUNT 15u

// Program function numbers of interpreted shaders.
enum ShaddbProgramFunction {
    SHADDB_FN_SHADE = 0,
    SHADDB_FN_PRIVATE_CREATE = 1,
    SHADDB_FN_INITIALISE = 2,
    SHADDB_FN_FREE = 3,
    SHADDB_FN_PRIVATE_FREE = 4,
    SHADDB_FN_UPDATE = 6,
    SHADDB_FN_ARG_SET = 8,
    SHADDB_FN_PRERENDER = 9,
    SHADDB_FN_POSTRENDER = 10,
    SHADDB_FN_INVERSE = 11,
    SHADDB_FN_AUTO_SETUP = 12
};

// Cached archive-module callbacks (index into RtShaderDatabaseState::archive).
enum ShaddbArchiveCallBack {
    SHADDB_AR_ELEMENT_RELEASE = 0, // 0x96041E
    SHADDB_AR_ATTR_SET,            // 0x960420
    SHADDB_AR_421,                 // 0x960421
    SHADDB_AR_ATTR_WRITE,          // 0x960422
    SHADDB_AR_ELEMENT_END,         // 0x960423
    SHADDB_AR_USER_DATA_GET,       // 0x960424
    SHADDB_AR_USER_DATA_SET,       // 0x960425
    SHADDB_AR_PARENT,              // 0x960426
    SHADDB_AR_ATTR_GET,            // 0x960428
    SHADDB_AR_OBJECT_SET,          // 0x960429
    SHADDB_AR_CHILDREN,            // 0x96042B
    SHADDB_AR_TYPE,                // 0x96042C
    SHADDB_AR_TYPE_DEFINE,         // 0x96042E
    SHADDB_AR_TYPE_ADD_ATTR,       // 0x96042F
    SHADDB_AR_TYPE_FIND,           // 0x960431
    SHADDB_AR_CHILD_WRITE,         // 0x960432
    SHADDB_AR_COUNT
};
// The callback ids of the entries above, in the same order.
extern const RtControlId shaddbArchiveCallBackIds[SHADDB_AR_COUNT];

// The flag word of a parameter definition that the database reads (owned,
// may predate the first version, predefined, removed, uniform).
#define SHADDB_PARAM_FLAGS(definition) ((definition)->paramType)

// ---- Records -----------------------------------------------------------------------

typedef struct RtShaderVersion {
    RtNat32 tag; // 0x1120
    RtShaderClass shaderClass;
    const char *name;
    RtVersion version;
    RtCollection *parameters; // definitions valid at this version, or null
    RtFunc upgrade;           // native entry 16 for this version
    void *upgradeCode;        // bytecode entry 16 for this version
    RtNat32 visibleCount;
    const char **visibleNames; // visibleCount names (the definitions' own texts)
    RtNat32 *visibleSlots;     // visibleCount positions in `parameters`
} RtShaderVersion;

typedef struct RtShaderEntryCode {
    RtNat32 tag; // 0x1000
    RtInt32 language;
    void *slots[SHADDB_CODE_SLOT_COUNT];
} RtShaderEntryCode;

// The record entry 17 holds for the GPU languages: owned by the prototype
// (its text array and the texts in it are freed with it).
typedef struct RtShaderProgramData {
    char *text;
    char **texts; // null-terminated
} RtShaderProgramData;

// One "SMD:locale name" pair, both texts owned by the prototype.
typedef struct RtShaderLocalePair {
    char *locale;
    char *text;
} RtShaderLocalePair;

struct RtShaderPrototype {
    RtNat32 tag; // 0x1120 once complete
    RtShaderClass shaderClass;
    const char *name; // the definer's text (not copied)
    RtVersion version;
    RtShaderVersion *current;
    RtCollection *parameters; // "SMD:parameters"
    RtCollection *histories;  // "SMD:histories"
    RtCollection *uniforms;   // "SMD:uniforms"
    RtHistory *versionHistory; // "SMD:names": RtShaderVersionHeader records
    RtHistory *versions;       // RtShaderVersion records
    RtNat32 usesRayTracing;
    RtNat32 needsTextureSpace;
    RtNat32 globalCount;
    RtNat8 *globalUse; // globalCount bytes, or null
    RtFunc entries[SHADDB_NATIVE_SLOT_COUNT];
    RtFunc accessors[SHADDB_ACCESSOR_COUNT];
    RtCollection *entryCode; // RtShaderEntryCode records, numbered by language
    RtFunc active[2];        // point-sampled, filtered
    RtGenericReference *localeNames; // RtShaderLocalePair data
    RtBitfield defaultFlags[8];
    RtInt32 defaultMode;
    RtNat32 lightData[3];
    RtNat32 referenceCount;
    void *archiveElements;
};

struct RtShaderArgBlock {
    RtNat32 parameterCount;
    RtNat32 uniformCount;
    RtNat32 privateCount;
    RtData *parameters;
    RtData *uniforms;
    RtData *privates;
    RtBitfield flags[8];
    RtNat32 updateState;
    RtInt32 defaultMode;
    RtNat32 interpreted;
};

struct RtShader {
    RtShaderPrototype *prototype;
    void *data; // the argument block, or for a light shader the generic light
    RtNat32 referenceCount;
    RtNat32 tableIndex;
    RtNat32 id;
    RtNat32 needsTextureSpace;
    RtVersion version;
    void *archiveElements;
    // The argument block itself, also for light shaders (where `data` is the
    // generic light that wraps it): the database never reads inside a light.
    RtShaderArgBlock *block;
    // Shaders an archive or object-stream read put into the arguments: the
    // arguments hold plain pointers (as every setter's value), so the
    // instance keeps one reference to each and releases it at its last
    // release.
    RtShader **held;
    RtNat32 heldCount;
};

typedef struct RtShaderPrototypeSet {
    RtCollection *collection; // by name (index 2)
    RtNat32 count;
    RtShaderPrototype **array; // cached, or null
} RtShaderPrototypeSet;

struct RtShaderClassEntry {
    RtShaderClass code;
    const char *name; // kept by reference
    RtShaderPrototypeSet *set;
};

struct RtShaderAutoSetup {
    void *buffer;
    RtDouble scale;
    RtNat32 render;
    RtNat32 keep;
    RtShader *renderStyle;
};

struct RtDataDictionary {
    RtShaderPrototype *prototype;
    RtNat32 number;
};

typedef struct RtShaderDatabaseState {
    RtNat32 *abortStatus; // the kernel's execute status word, or null
    RtFreeList *instances;
    RtFreeList *prototypes;
    RtFreeList *versions;
    const char **compareBuffer; // SHADDB_COMPARE_ROOM names, made on first use
    RtBitfield argChecking;
    RtShaderAutoSetup *currentAutoSetup;
    RtShaderAutoSetup defaultAutoSetup;
    RtNat32 idCounter;
    RtNat32 changeCounter;
    RtShaderPrototype *defining;
    RtNat32 runtimeClassCount;
    RtShaderClassEntry classes[SHADDB_CLASS_TABLE_SIZE];
    RtEnum version;     // control 0x9B0002
    RtBitfield control3; // control 0x9B0003
    RtDataDictionary *dictionary;
    RtBoolean control5; // control 0x9B0005
    RtFunc driverCheckInterrupt; // 0x1A001A
    RtFunc postListSet;          // 0x440001
    RtFunc postListGet;          // 0x440002
    RtFunc archive[SHADDB_AR_COUNT];
    char *textBuffer; // "SMD:name" / "SMD:locale name" reads
    RtNat32 archiveTypesRegistered;
} RtShaderDatabaseState;

// ---- Module state (module.cpp) -----------------------------------------------------

// The calling context's state record; null while the module is not started.
RtShaderDatabaseState *shaddbState(void);
// The kernel's abort status word (0 when it cannot be read).
RtNat32 shaddbAbortStatus(void);
void shaddbAbortStatusSet(RtNat32 value);
// Releases kept archive elements through the archive module (nothing when
// there are none or the archive module is absent).
RtStatus shaddbReleaseElements(void *elements);

// ---- Collections (proto_version.cpp) ---------------------------------------------------
// The count of a collection's index (0 for none or on failure) and one of
// its elements (null for none or on failure).
RtNat32 shaddbCollectionCount(RtCollection *c, RtNat32 index);
void *shaddbCollectionElement(RtCollection *c, RtNat32 index, RtNat32 position);

// ---- Classes (classes.cpp) -----------------------------------------------------------

RtStatus shaddbClassTableInitialise(RtShaderDatabaseState *s);
RtStatus shaddbClassTableTerminate(RtShaderDatabaseState *s);
RtStatus shaddbClassConstraintRegister(void);
// The display name of a class, or null when it is not in the table.
const char *shaddbClassName(RtShaderClass code);
// 1 for a built-in class or one entered at run time.
RtInt32 shaddbClassIsKnown(RtShaderClass code);

// ---- Prototypes (proto.cpp) -----------------------------------------------------------

// Releases one reference; at 0 frees the prototype. `destroyParameter`
// destroys each parameter of the parameter set (null: only those flagged
// owned are destroyed, with RiParameterDestroy).
RtStatus shaddbPrototypeRelease(RtShaderPrototype *prototype, RtCollectionElementDestroy destroyParameter);
// Creates a prototype the way RiShaderPrototypeCreate does (class checked,
// made the one being defined, interfaces built).
RtStatus shaddbPrototypeDefine(RtShaderClass code, RtHistory *versions, RtCollection *parameters,
                               RtCollection *histories, RtCollection *uniforms);
// Reads / writes a native entry (1-6, 9-11, 13-16, 100-150) of a prototype.
RtStatus shaddbPrototypeSetEntry(RtShaderPrototype *p, RtNat32 entry, const RtData *data);
RtStatus shaddbPrototypeGetEntry(RtShaderPrototype *p, RtNat32 entry, RtData *out);
// 1 when the record carries the complete tag.
RtInt32 shaddbPrototypeIsComplete(const RtShaderPrototype *p);
// The record valid at `version` (mode -1) or at exactly it (mode 0).
RtStatus shaddbVersionFind(RtShaderPrototype *p, RtVersion version, RtInt32 mode, RtShaderVersion **out);
// Shading-global look-up: the global's index and texture-coordinate mark;
// 0 when the name is not a shading global.
RtInt32 shaddbGlobalFind(const char *name, RtNat32 *index, RtInt32 *textureMark);
// Number of shading globals (the shading core's when it is present).
RtNat32 shaddbGlobalCount(void);

// ---- Instances (instance.cpp) ---------------------------------------------------------

RtStatus RiShaderArgBlockCreate(RtShaderPrototype *prototype, RtShaderArgBlock **out);
RtStatus RiShaderArgBlockFree(RtShaderArgBlock *block);
RtStatus RiShaderInitialise(RtShader *shader);
// 1 for a shader of the light class.
RtInt32 shaddbIsLight(const RtShader *shader);

// ---- Entries and program code (entries.cpp) -------------------------------------------

// The prototype's entry-code record of a language, or null.
RtShaderEntryCode *shaddbEntryCodeFind(const RtShaderPrototype *p, RtInt32 language);
// The language-1 code of an entry (2-15, 17), or null.
void *shaddbProgramCode(const RtShaderPrototype *p, RtNat32 entry);
// Runs a program function (operation) of an interpreted shader through the
// plug-in module; 0x10000082 (absent) while that module or the bytecode
// machine is not running.
RtStatus shaddbProgramCall(void *program, RtInt32 function, RtNat32 argCount, const RtData *args,
                           RtData *results);
// Runs entry `entry` (4, 5, 6, 11, 13, 14, 15) with the block word: the
// language-1 program's function when the prototype has one, else the native
// entry. *ran (when given) tells whether anything was called.
RtStatus shaddbRunEntry(RtShaderPrototype *p, RtNat32 entry, void *blockWord, RtInt32 *ran);
RtStatus shaddbEntryCodeDestroyAll(RtShaderPrototype *p);
RtStatus RiShaderSetArgAtIndex(RtShader *shader, RtNat32 index, const RtData *value);
void shaddbAutoSetupDefaults(RtShaderAutoSetup *record);

// ---- Accessors (accessors.cpp) --------------------------------------------------------

// Slot of an accessor entry (100-144 -> 0-44, 146-150 -> 45-49), or
// 0x40000022 for another number.
RtStatus RiShaderContextAccessorSlot(RtNat32 entry, RtNat32 *slot);

// ---- Dictionary (dictionary.cpp) ------------------------------------------------------

RtStatus shaddbDictionaryTerminate(RtShaderDatabaseState *s);

// ---- Versions (proto_version*.cpp) ----------------------------------------------------

// Frees a version record: its visible arrays, its parameter set (not the
// definitions); the record goes back to free list 0x50003.
RtStatus RiShaderVersionDestroy(RtShaderPrototype *prototype, RtShaderVersion *version);
RtStatus RiShaderPrototypeSetVersion(RtShaderPrototype *prototype, RtVersion version);
// Synchronises an instance with its prototype's version before argument
// access (migrating its values when needed); answers the migration's status.
RtStatus RiShaderSynchronise(RtShader *shader);

// ---- Archive types (proto_archive*.cpp) ------------------------------------------------

// Frees what reading an archive made for a prototype (its name and version
// header, the definitions its release does not destroy, the program images
// and texts of its entry code). Called once the prototype's version records
// go in its last release (any later call does nothing).
void shaddbArchiveForget(RtShaderPrototype *prototype);

/* A copy of the text on the kernel allocator (the caller frees it with
 * RiDeallocate); null for a null text or when memory runs out. */
char *shaddbCopyText(const char *text);

// Gives the copy of a placeholder shader (prototype "unknown") a record of its
// own in place of the source's record it took over with the argument values,
// as the prototype's instance-free entry frees each instance's record. 0 when
// the copy owns its record (or the source is no placeholder); 0x20000006 when
// memory runs out: the copy then keeps no record.
RtStatus shaddbUnknownCopyRecord(const RtShader *source, RtShader *copy);

// ---- Argument values (argcheck*.cpp) ---------------------------------------------------

RtStatus RiShaderStoreValue(RtShader *shader, RtNat32 slot, const RtData *value);
RtStatus RiShaderPropagateValue(RtShader *shader, RtNat32 slot, const RtData *value);
RtStatus RiShaderSetValueChecked(RtShader *shader, RtParameter *definition, RtNat32 slot, const RtData *value);

// ---- Attributes (protoattr*.cpp) -------------------------------------------------------

// Frees the module's "SMD:" text buffer (module end).
void shaddbAttrTerminate(RtShaderDatabaseState *s);

RI_EXTERN_C_END

#endif
