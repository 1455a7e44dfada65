// names.cpp - the shader database's public functions by name in the bytecode
// machine's native registry ("RiEntryShaderDatabase" first: it is the probe that keeps
// the list from being registered twice).
#include "quarn/rishaddb.h"
#include "rishaddb/shaddbint.h"
#include "risystem/vmstub.h"

namespace {

// "RiShaderDebug" does nothing and answers 0.
RtStatus doNothing() { return 0; }

// "RiShaderGetShaderPrototype": the shader's prototype, none for no shader.
RtShaderPrototype *shaderPrototype(RtShader *shader) { return shader ? shader->prototype : nullptr; }

// Shorthand for rows whose public name is the function's own. The two rows written out in full
// bind local helpers under a public name that differs from the helper's.
#define B(f) VMSTUB_BIND(f)
// After the probe in first place the rows run in alphabetical order, which makes a missing or
// doubled name easy to spot. A function put in front of the probe would take over its part in the
// test for an earlier registration.
const vmstub::Binding NAMES[] = {
    B(RiEntryShaderDatabase), B(RiShaderAliasPostrender), B(RiShaderAliasPrerender), B(RiShaderArgFindFromName),
    B(RiShaderAutoSetup), B(RiShaderAutoSetupCreate), B(RiShaderAutoSetupDestroy), B(RiShaderAutoSetupGet),
    B(RiShaderAutoSetupGetArg), B(RiShaderAutoSetupPostProcess), B(RiShaderAutoSetupResetBuffer),
    B(RiShaderAutoSetupSet), B(RiShaderAutoSetupSetArg), B(RiShaderAutoSetupSetBuffer), B(RiShaderClassCreate),
    B(RiShaderCompare), B(RiShaderCopy), B(RiShaderCreate), {"RiShaderDebug", vmstub::Marshal<doNothing>::stub},
    B(RiShaderDecrementReferenceCount), B(RiShaderDestroy), B(RiShaderEnquire), B(RiShaderExecuteEntry),
    B(RiShaderGetArg), B(RiShaderGetArgById), B(RiShaderGetData), B(RiShaderGetEntry), B(RiShaderGetFlags),
    B(RiShaderGetGlobalUse), B(RiShaderGetId), B(RiShaderGetPredefinedArg), B(RiShaderGetPrototypes),
    {"RiShaderGetShaderPrototype", vmstub::Marshal<shaderPrototype>::stub}, B(RiShaderIncrementReferenceCount),
    B(RiShaderInverse), B(RiShaderParameterEnquire), B(RiShaderPostrender), B(RiShaderPrerender),
    B(RiShaderPrototypeCommit), B(RiShaderPrototypeCreate), B(RiShaderPrototypeCreateInstance),
    B(RiShaderPrototypeCreateInterfaces), B(RiShaderPrototypeDestroyInstance), B(RiShaderPrototypeEnquire),
    B(RiShaderPrototypeFindFromName), B(RiShaderPrototypeGetArg), B(RiShaderPrototypeGetEntryCode),
    B(RiShaderPrototypeOverride), B(RiShaderPrototypeRegister), B(RiShaderPrototypeSetArg),
    B(RiShaderPrototypeSetEntryCode), B(RiShaderPrototypeUnregister), B(RiShaderReplace), B(RiShaderReset),
    B(RiShaderSetArg), B(RiShaderSetArgById), B(RiShaderSetColour), B(RiShaderSetEntry), B(RiShaderSetGlobalUse),
    B(RiShaderSetId), B(RiShaderSetPredefinedArg), B(RiShaderUseGlobal),
};
#undef B
// Adding or removing a row stops the build until this number is changed too, so the set of bound
// names cannot shift unnoticed.
static_assert(sizeof NAMES / sizeof NAMES[0] == 62, "62 names are bound");

} // namespace

// moduleUpdate calls this at every update and merges the status into its own, so repeated calls
// are normal and rely on the probe. The count is taken from the table itself and follows its
// length.
extern "C" RtStatus RiShaderDatabaseVMRegister(void) { return vmstub::registerNames(NAMES, sizeof NAMES / sizeof NAMES[0]); }
