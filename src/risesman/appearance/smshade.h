// The shader table: the numbered catalogue of shader classes, shaders,
// shader arguments and enumerations that editors and entity kinds address by
// id. Loaded from "shaders.rob", compiled from its text source, and grown at
// run time for shader prototypes defined after start-up.
#ifndef QUARN_SMSHADE_H
#define QUARN_SMSHADE_H

#include <stdarg.h>

#include "quarn/rimemman.h"
#include "quarn/risesman.h"

// The session manager's own functions are visible to the tests.
#pragma GCC visibility push(default)

struct RtShader;
struct RtShaderPrototype;
struct RtParameter;
struct RtObjectStream;

// Entry kinds.
#define SHT_KIND_CLASS 0x281u
#define SHT_KIND_SHADER 0x82u
#define SHT_KIND_ENUM_DEF 0x83u
#define SHT_KIND_ENUM_VALUE 0x285u
#define SHT_KIND_OPEN_VALUE 0x84u
#define SHT_KIND_ENUM_ARG 0x305u
#define SHT_KIND_BITFIELD_ARG 0x327u
#define SHT_KIND_ARG 0x100u // filter: every argument kind

// Entry flags.
#define SHT_FLAG_INVALID 0x01u
#define SHT_FLAG_DISABLED 0x02u
#define SHT_FLAG_OBSOLETE 0x04u
#define SHT_FLAG_SCALE 0x08u
#define SHT_FLAG_IGNORE 0x10u
#define SHT_FLAG_SETUP 0x80u

// Ids of the source lie below this; run-time entries take ids from it upward.
#define SHT_FIRST_DYNAMIC_ID 4000u
#define SHT_SLOT_STEP 500u
#define SHT_MAX_CLASS_SHADERS 256u
#define SHT_MAX_ENQUIRY_ARGS 64u

// Object-stream and archive types of the table.
#define SHT_OBJECT_TYPE 0x170003u
#define SHT_OBJECT_VERSION 3u
#define SHT_ARCHIVE_TABLE 0x170070u
#define SHT_ARCHIVE_ENTRY 0x170071u

struct ShaderTableEntry {
    char *name;    // internal name (UTF-8), owned
    void *display; // display text in the current encoding, owned; made on first use
    RtNat16 id;
    RtNat16 parent;
    RtNat16 firstChild;
    RtNat16 next;
    RtNat16 kind;
    RtNat16 flags;
    // Tail. Classes: the class code; enumeration values: the value; shaders:
    // the cached interface class (shaders of class 0x8C0001 only).
    RtNat32 word;
    RtNat8 product; // shaders
    // Arguments: the table value (RtEnum/RtNat32 holding the id of the
    // enumeration definition for enumerated and bit-field arguments, Null
    // otherwise), group, link, style, level and order.
    RtData value;
    RtNat16 group;
    RtNat16 link;
    RtNat8 style;
    RtNat8 level;
    RtNat8 order;
};

struct ShaderEnquiry {
    RtNat32 shaderClass;
    RtNat32 flags;
    RtNat32 count;
    RtNat16 args[SHT_MAX_ENQUIRY_ARGS];
};

struct ShaderTable {
    RtFreeList *enumPool;   // 0x170051: enumeration definitions and values; null: not initialised
    RtFreeList *classPool;  // 0x170054
    RtFreeList *shaderPool; // 0x170052
    RtFreeList *argPool;    // 0x170053
    char *ident;            // owned; "unknown" when the source had none
    RtNat32 version;
    RtNat32 nEntries;
    RtNat32 size;
    ShaderTableEntry **slots;
    RtNat16 nextDynamicId;
    void *fileName; // the table file set through control 0x170010 (current encoding, owned), null when none
    RtNat16 classHead;
    RtNat16 enumHead;
    RtNat32 enquiryId;
    ShaderEnquiry enquiry;
    ShaderEnquiry enquiryWork;
    RtNat32 scratchBytes;
    RtDouble *scratch;
    RtFunc photometricDuplicate; // callback 0x4C0011 while module 76 runs
    RtFunc photometricFree;      // callback 0x4C000C
    // Result buffers of the index operations, each valid until the next call
    // of the same operation: the shaders of a class, the values of an
    // enumeration, the values of a bit field read in table form, and a file
    // name read in the current encoding.
    RtNat16 classList[256];
    RtNat16 enumList[256];
    RtNat16 bitList[256];
    unsigned char fileText[2048];
};

extern "C" {
// Area steps.
RtStatus RiShaderTableInitialise(ShaderTable *table);
RtStatus RiShaderTableCreateDefaults(ShaderTable *table);
RtStatus RiShaderTableTerminate(ShaderTable *table);
RtStatus RiShaderTableLoad(RtNat32 allowCompile);

// Control 0x170010 and the shader database's data version.
RtStatus RiShaderTableSetFileName(const void *name);
const void *RiShaderTableGetFileName(void);
RtStatus RiShaderTableSetDataVersion(RtNat32 version);

// Entry access.
ShaderTableEntry *RiShaderTableGetEntry(RtNat32 id, RtNat32 kindFilter);
ShaderTableEntry *RiShaderTableNextSibling(ShaderTableEntry *entry, RtNat32 kindFilter);
ShaderTableEntry *RiShaderTableFirstChild(ShaderTableEntry *entry, RtNat32 kind);
RtInt32 RiShaderTableIsChild(RtNat32 parent, RtNat32 child);
ShaderTableEntry *RiShaderTableFindClass(RtNat32 classCode);
const char *RiShaderTableIndexGetName(RtNat32 id);
// The shader class of the class entry, shader or argument the id names (0
// when none); a shader entry's pending set-up runs first.
RtNat32 RiShaderTableIndexGetClass(RtNat32 id);
void RiShaderTableEntryFree(ShaderTable *table, ShaderTableEntry *entry);
// The entry's display text (made on first use), current encoding; null when none.
const void *RiShaderTableEntryDisplayText(ShaderTableEntry *entry);
void *RiShaderTableMakeDisplayText(const char *name);
// Empties the table (entries, slots, ident, version, counts, heads, enquiry cache).
void RiShaderTableEmpty(ShaderTable *table);

RtStatus RiShaderObjectWrite(RtShader *shader, RtObjectStream *stream);
RtStatus RiShaderObjectRead(RtShader **shader, RtObjectStream *stream);

RtStatus RiShaderTableReport(RtInt32 severity, const char *format, ...) __attribute__((format(printf, 2, 3)));

RtStatus RiShaderTableSortShaders(RtInt32 reverseArguments);
RtNat16 RiShaderTableReverseChildren(RtNat32 id);
RtStatus RiShaderTableReverseEnums(void);

RtStatus RiShaderTableObjectWrite(void *table, RtObjectStream *stream);
RtStatus RiShaderTableObjectRead(void *table, RtObjectStream *stream);
void *RiShaderTableObjectGet(size_t size);
// The table as the one object of an object-stream file (open, write or read, close).
RtStatus RiShaderTableFileWrite(void *file);
RtStatus RiShaderTableFileRead(void *file);

// Compiler and run-time entries.
RtStatus RiShaderTableCompile(const void *sourcePath);
ShaderTableEntry *RiShaderTableEntryAlloc(const ShaderTableEntry *header, const char *keyword, RtNat32 kind);
RtStatus RiShaderTableAddEntry(ShaderTableEntry *entry);
RtStatus RiShaderTableCheckVersion(void);
RtStatus RiShaderTableCheckShaders(void);
// Checks the arguments of a shader entry against the shader's parameters.
RtStatus RiShaderTableCheckArgs(ShaderTableEntry *entry, RtShader *shader, RtInt32 listNew);
RtStatus RiShaderTableDynamicUpdate(RtShaderPrototype *prototype, RtNat32 flags);
// The kernel type an argument kind takes (0 for a kind that is no argument).
RtType RiShaderTableArgKindType(RtNat32 kind);
}

#pragma GCC visibility pop

#endif
