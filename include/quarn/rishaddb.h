/*
 * rishaddb.h - the shader database (module 155, "rishaddb"): shader classes,
 * shader prototypes and the definition protocol, shader instances and their
 * argument blocks, entries and program code, prerender / postrender /
 * inverse / automatic set-up, prototype versions, archive types of
 * prototypes and placeholder shaders, the data dictionary, shading-context
 * value accessors, argument values and checks, prototype attributes.
 *
 * Ownership in short: a prototype is reference-counted; its registration
 * under its class holds the creation reference. Instances are
 * reference-counted too; RiShaderCreate and RiShaderCopy hand back one
 * reference that the caller releases with RiShaderDestroy. Version headers
 * and parameter definitions given to RiShaderPrototypeCreate stay the
 * definer's (except definitions flagged 0x1, which the prototype destroys).
 */
#ifndef QUARN_RISHADDB_H
#define QUARN_RISHADDB_H

#include "quarn/ribase.h"
#include "quarn/risysparam.h"

RI_EXTERN_C_BEGIN

/* ---- Types ------------------------------------------------------------------ */

typedef RtNat32 RtShaderClass;
typedef struct RtShaderPrototype RtShaderPrototype;
typedef struct RtShader RtShader;
typedef struct RtShaderArgBlock RtShaderArgBlock;
typedef struct RtShaderClassEntry RtShaderClassEntry;
typedef struct RtShaderAutoSetup RtShaderAutoSetup;
typedef struct RtDataDictionary RtDataDictionary;

/* Built-in shader classes. */
#define RI_SHADER_CLASS_COLOUR 0x50001u
#define RI_SHADER_CLASS_REFLECTANCE 0x50002u
#define RI_SHADER_CLASS_TRANSPARENCY 0x50003u
#define RI_SHADER_CLASS_DISPLACEMENT 0x50004u
#define RI_SHADER_CLASS_TEXTURE_SPACE 0x50005u
#define RI_SHADER_CLASS_FOREGROUND 0x50006u
#define RI_SHADER_CLASS_BACKGROUND 0x50007u
#define RI_SHADER_CLASS_LIGHT 0x50008u
#define RI_SHADER_CLASS_REFLECTANCE_USE 0x50009u
#define RI_SHADER_CLASS_FILTER 0x5000Au
#define RI_SHADER_CLASS_ALL 0x5000Bu
#define RI_SHADER_CLASS_TONE 0x5000Cu
#define RI_SHADER_CLASS_DICTIONARY 0x5000Du
#define RI_SHADER_CLASS_PIPELINE 0x5000Eu
#define RI_SHADER_CLASS_VERTEX 0x5000Fu
#define RI_SHADER_CLASS_INTERFACE 0x8C0001u

/* The tag of a complete prototype or version header; always tested masked. */
#define RI_SHADER_TAG 0x1120u
#define RI_SHADER_TAG_MASK 0xFFF0u

/* Parameter flags read by the shader database. */
#define RI_SHADER_PARAM_OWNED 0x1u
#define RI_SHADER_PARAM_PRE_FIRST 0x2u
#define RI_SHADER_PARAM_PREDEFINED 0x4u
#define RI_SHADER_PARAM_REMOVED 0x8u
#define RI_SHADER_PARAM_UNIFORM 0x100u

/* One version of a shader definition: a kernel record laid out like every
 * definition (tag, number, name, version), the number being the class code.
 * Definers keep their headers alive for the life of the prototype. */
typedef struct RtShaderVersionHeader {
    RtNat32 tag; /* 0x1120 */
    RtShaderClass shaderClass;
    const char *name;
    RtVersion version;
} RtShaderVersionHeader;

/* Module controls. */
#define RI_CONTROL_SHADDB_ARG_CHECKING 0x9B0001u
#define RI_CONTROL_SHADDB_VERSION 0x9B0002u
#define RI_CONTROL_SHADDB_0x9B0003 0x9B0003u
#define RI_CONTROL_SHADDB_0x9B0005 0x9B0005u

/* The module's query function. */
RI_API RtStatus RiEntryShaderDatabase(RtNat32 query, RtData *answer);

/* ---- Change counter ------------------------------------------------------------ */

/* Answers the counter before the increment; *after (when given) gets it after. */
RI_API RtNat32 RiShaderChangeCountIncrement(RtNat32 *after);
RI_API RtNat32 RiShaderChangeCountGet(void);
RI_API void RiShaderChangeCountInvalidate(void);

/* ---- Shader classes ------------------------------------------------------------ */

RI_API RtStatus RiShaderClassCreate(RtShaderClass code, const char *name);
/* *array stays owned by the class; valid until its prototype set changes. */
RI_API RtStatus RiShaderGetPrototypes(RtShaderClass code, RtNat32 *count, RtShaderPrototype ***array);
RI_API RtShaderPrototype *RiShaderPrototypeFindFromName(RtShaderClass code, const char *name);
RI_API RtInt32 RiShaderPrototypeExists(RtShaderClass code, const char *name);
RI_API RtShaderPrototype *RiShaderPrototypeFind(RtShaderClass code, const char *name);
RI_API RtShaderClassEntry *RiShaderClassFind(RtShaderClass code);
RI_API RtNat32 RiShaderClassGetCount(void);
RI_API RtShaderClassEntry *RiShaderClassGetByIndex(RtNat32 index);
RI_API RtStatus RiShaderClassAddPrototype(RtShaderClassEntry *entry, RtShaderPrototype *prototype);
RI_API RtStatus RiShaderClassRemovePrototype(RtShaderClassEntry *entry, RtShaderPrototype *prototype);
/* The check and text functions of constraint kind 5 (shader class list). */
RI_API RtStatus RiShaderClassConstraintCheck(RtParamConstraint *constraint, const RtData *value, RtBoolean *valid);
RI_API RtStatus RiShaderClassConstraintToText(RtParamConstraint *constraint, char *buffer, RtNat32 size);

/* ---- Prototypes and the definition protocol ---------------------------------------- */

RI_API RtStatus RiShaderPrototypeCreate(RtShaderClass code, RtHistory *versions, RtCollection *parameters,
                                        RtCollection *histories, RtCollection *uniforms);
RI_API RtShaderPrototype *RiShaderPrototypeGetCurrent(void);
RI_API RtStatus RiShaderPrototypeCommit(RtStatus status);
RI_API RtStatus RiShaderUseGlobal(const char *name);
/* Shader null: the prototype being defined. */
RI_API RtStatus RiShaderSetEntry(RtNat32 entry, const RtData *data);
RI_API RtStatus RiShaderGetEntry(RtShader *shader, RtNat32 entry, RtData *out);
RI_API RtStatus RiShaderSetGlobalUse(RtShader *shader, const char *name);
RI_API RtInt32 RiShaderGetGlobalUse(RtShader *shader, const char *name);
RI_API RtStatus RiShaderPrototypeRegister(RtShaderPrototype *prototype);
RI_API RtStatus RiShaderPrototypeUnregister(RtShaderPrototype *prototype);
RI_API RtShaderPrototype *RiShaderPrototypeCreateInstance(void);
RI_API RtStatus RiShaderPrototypeDestroyInstance(RtShaderPrototype *prototype);

/* ---- Instances and argument blocks ---------------------------------------------- */

RI_API RtShader *RiShaderCreate(RtShaderClass code, const char *prototypeName);
RI_API RtShader *RiShaderCopy(RtShader *shader);
RI_API RtStatus RiShaderReplace(RtShader *shader, const char *prototypeName);
RI_API RtStatus RiShaderDestroy(RtShader *shader);
RI_API RtNat32 RiShaderIncrementReferenceCount(RtShader *shader);
RI_API RtNat32 RiShaderDecrementReferenceCount(RtShader *shader);
RI_API RtStatus RiShaderSetId(RtShader *shader, RtNat32 id);
RI_API RtNat32 RiShaderGetId(RtShader *shader);
RI_API RtNat32 RiShaderGetTableIndex(RtShader *shader);
RI_API RtStatus RiShaderSetTableIndex(RtShader *shader, RtNat32 index);
RI_API RtNat32 RiShaderRecordSize(void);
RI_API RtShader *RiShaderRecordCopy(const RtShader *record);
RI_API RtStatus RiShaderRecordFree(RtShader *record);
RI_API RtStatus RiShaderGetFlags(RtShader *shader, RtNat32 index, RtBitfield *out);
RI_API RtStatus RiShaderGetUniform(RtShader *shader, RtNat32 index, RtData *out);
/* *array: allocated, freed by the caller with RiDataArrayDestroy. */
RI_API RtStatus RiShaderGetUniformParameters(RtShader *shader, RtBitfield mask, RtParameter ***array,
                                             RtNat32 *count);
/* The argument-block word: the block, or the generic light of a light shader. */
RI_API void *RiShaderGetData(RtShader *shader);
RI_API RtStatus RiShaderArgBlockGet(RtShaderArgBlock *block, RtNat32 kind, RtNat32 index, RtData *out);
RI_API RtStatus RiShaderArgBlockSet(RtShaderArgBlock *block, RtNat32 kind, RtNat32 index, const RtData *value);
RI_API RtInt32 RiShaderArgBlockGetDefaultMode(RtShaderArgBlock *block);
RI_API RtInt32 RiShaderNeedsTextureSpace(RtShader *shader);
RI_API RtInt32 RiShaderUsesRayTracing(RtShader *shader);

/* ---- Entries, program code, prerender, postrender, inverse, set-up -------------- */

/* Languages of entry code. */
#define RI_SHADER_LANGUAGE_NATIVE 0
#define RI_SHADER_LANGUAGE_BYTECODE 1
#define RI_SHADER_LANGUAGE_GPU_A 2
#define RI_SHADER_LANGUAGE_GPU_B 3

RI_API RtStatus RiShaderExecuteEntry(RtShader *shader, RtNat32 operation, RtData *data);
RI_API RtStatus RiShaderPrerender(RtShader *shader);
RI_API RtStatus RiShaderPostrender(RtShader *shader);
RI_API RtStatus RiShaderInverse(RtShader *shader);
RI_API RtStatus RiShaderAliasPrerender(RtShader *shader, void *block);
RI_API RtStatus RiShaderAliasPostrender(RtShader *shader, void *block);
RI_API RtStatus RiShaderAutoSetup(RtShader *shader, RtShaderAutoSetup *record);
/* Address of the prototype's two active shading entries (point-sampled,
 * filtered); null for a shader without a prototype. */
RI_API RtFunc *RiShaderGetActiveEntries(RtShader *shader);
RI_API RtStatus RiShaderCallActiveEntry(RtShader *shader, void *globals, RtInt32 mode);
RI_API RtStatus RiShaderPrototypeSetEntryCode(RtShaderPrototype *prototype, RtNat32 entry, RtInt32 language,
                                              const RtData *code);
RI_API RtStatus RiShaderPrototypeGetEntryCode(RtShaderPrototype *prototype, RtNat32 entry, RtInt32 language,
                                              RtData *out);
RI_API RtStatus RiShaderGetProgramText(RtShader *shader, RtInt32 kind, const char **text);
RI_API RtStatus RiShaderGetProgramData(RtShader *shader, RtInt32 language, char ***texts);
RI_API RtShaderAutoSetup *RiShaderAutoSetupCreate(void);
RI_API RtStatus RiShaderAutoSetupDestroy(RtShaderAutoSetup *record);
RI_API RtStatus RiShaderAutoSetupSetArg(RtShaderAutoSetup *record, RtNat32 item, const RtData *value);
RI_API RtStatus RiShaderAutoSetupGetArg(RtShaderAutoSetup *record, RtNat32 item, RtData *out);
RI_API RtShaderAutoSetup *RiShaderAutoSetupGet(void);
RI_API RtStatus RiShaderAutoSetupSet(RtShaderAutoSetup *record);
RI_API RtStatus RiShaderAutoSetupSetBuffer(RtShaderAutoSetup *record);
RI_API RtStatus RiShaderAutoSetupResetBuffer(RtShaderAutoSetup *record);
RI_API RtStatus RiShaderAutoSetupPostProcess(RtShader *shader);

/* ---- Versions and argument histories ---------------------------------------------- */

RI_API RtStatus RiShaderPrototypeCreateInterfaces(RtShaderPrototype *prototype);
RI_API RtStatus RiShaderPrototypeOverride(RtShaderPrototype *prototype, RtNat32 query, const RtData *value);
RI_API RtNat32 RiShaderPrototypeGetArgCount(RtShaderPrototype *prototype);
RI_API RtVersion RiShaderPrototypeGetLatestVersion(RtShaderPrototype *prototype);
RI_API RtStatus RiShaderPrototypeGetVersionParameters(RtShaderPrototype *prototype, RtVersion version,
                                                      RtCollection **out);
RI_API RtStatus RiShaderPrototypeFindParameterHistory(RtShaderPrototype *prototype, const RtParameter *definition,
                                                      RtParameterHistory **out);
RI_API RtStatus RiShaderDatabaseSetVersion(RtVersion version);
RI_API RtStatus RiShaderMigrate(RtShader *shader);

/* ---- Archive types and placeholder shaders ----------------------------------------- */

RI_API RtStatus RiShaderArchiveTypesRegister(void);
RI_API RtShader *RiShaderCreateUnknown(RtShaderClass code, RtVersion version, const char *name, RtShader *extra,
                                       RtNat32 count);
/* Keeps a value under the name in a placeholder's record: a copy of a text,
 * and for a shader value a reference of the record's own (released when the
 * value is replaced or the record freed; the caller keeps its reference). */
RI_API RtStatus RiShaderUnknownSetValue(RtShader *shader, const char *name, const RtData *value);
RI_API RtStatus RiShaderUnknownGetValue(RtShader *shader, const char *name, RtData *out);
RI_API RtStatus RiShaderGetUnknownData(RtShader *shader, RtShaderClass *code, RtVersion *version, const char **name,
                                       RtNat32 *count, const char *const **names);
RI_API void **RiShaderGetUnknownElements(RtShader *shader);
/* Frees a placeholder's record (the "shader data" of an "unknown" shader):
 * its names, values and extra shader. For the instance-free entry of the
 * prototypes named "unknown". */
RI_API RtStatus RiShaderUnknownDataDestroy(void *record);

/* ---- Data dictionary ------------------------------------------------------------------ */

RI_API RtDataDictionary *RiDataDictionaryGet(RtNat32 number);
RI_API RtStatus RiDataDictionaryAdd(RtDataDictionary *dictionary, RtHistory *versions, RtCollection *parameters,
                                    RtCollection *histories);
RI_API RtStatus RiDataDictionaryFindDefinition(RtDataDictionary *dictionary, RtNat32 id, RtParameter **out);
RI_API RtStatus RiDataDictionaryFindHistory(RtDataDictionary *dictionary, const char *name,
                                            RtParameterHistory **out);
RI_API RtStatus RiDataDictionaryDestroy(RtDataDictionary *dictionary);

/* ---- Shading-context value accessors ------------------------------------------------- */

/* An accessor installed as entry 100-144 or 146-150: (block word, out buffer). */
typedef RtStatus (*RtShaderContextAccessor)(void *block, void *out);

#define RI_SHADER_CONTEXT_GETTERS(X)                                                                          \
    X(Ci) X(Co) X(Cb) X(Ti) X(To) X(Pw) X(P) X(E) X(Ng) X(N) X(I) X(s) X(t) X(dPds) X(dPdt) X(xi) X(yi) X(xp)  \
    X(yp) X(unitI) X(modI) X(reverse) X(alpha) X(u) X(v) X(dPdu) X(dPdv) X(du) X(dv) X(ds) X(dt)              \
    X(phong_power) X(specular_power) X(kgauss) X(kmean) X(kabs) X(kmin) X(kmax) X(xf) X(yf) X(Fwidth)       \
    X(Fheight) X(Bi) X(Bo) X(xs) X(ys) X(inside_solid) X(inside_shadow) X(glob_kt) X(sample_type)
#define RI_SHADER_CONTEXT_DECLARE(name) RI_API RtStatus RiShaderContextGet##name(RtShader *shader, void *out);
RI_SHADER_CONTEXT_GETTERS(RI_SHADER_CONTEXT_DECLARE)
#undef RI_SHADER_CONTEXT_DECLARE

/* ---- Argument values, checks and reset --------------------------------------------- */

RI_API RtStatus RiShaderSetArg(RtShader *shader, const char *name, const RtData *value);
RI_API RtStatus RiShaderGetArg(RtShader *shader, const char *name, RtData *out);
RI_API RtStatus RiShaderSetArgById(RtShader *shader, RtNat32 id, const RtData *value);
RI_API RtStatus RiShaderGetArgById(RtShader *shader, RtNat32 id, RtData *out);
RI_API RtStatus RiShaderSetPredefinedArg(RtShader *shader, const char *name, const RtData *value, RtInt32 *set);
RI_API RtStatus RiShaderGetPredefinedArg(RtShader *shader, const char *name, RtData *out, RtInt32 *found);
RI_API RtStatus RiShaderSetColour(RtShader *shader, const RtFloat colour[3]);
RI_API RtStatus RiShaderGetArgByIndex(RtShader *shader, RtNat32 index, RtData *out);
RI_API RtStatus RiShaderHasArg(RtShader *shader, const char *name, RtInt32 *flag);
RI_API RtStatus RiShaderEnquire(RtShader *shader, RtShaderClass *code, const char **name, RtNat32 *count,
                                const char *const **names);
/* *list: the module's comparison buffer (valid until the next comparison). */
RI_API RtStatus RiShaderCompare(RtShader *a, RtShader *b, RtInt32 *result, const char *const **list);
RI_API RtStatus RiShaderReset(RtShader *shader);

/* ---- Prototype attributes and queries ------------------------------------------------- */

RI_API RtStatus RiShaderPrototypeSetArg(RtShaderPrototype *prototype, const char *key, const RtData *extra,
                                        const RtData *value);
RI_API RtStatus RiShaderPrototypeGetArg(RtShaderPrototype *prototype, const char *key, const RtData *extra,
                                        RtData *out);
RI_API RtStatus RiShaderPrototypeEnquire(RtShaderPrototype *prototype, RtNat32 query, const RtData *extra,
                                         RtData *out);
RI_API RtParameter *RiShaderArgFindFromName(RtShaderPrototype *prototype, const char *name);
RI_API RtStatus RiShaderParameterEnquire(RtShader *shader, const char *name, RtNat32 query, RtData *out);

RI_EXTERN_C_END

#endif
