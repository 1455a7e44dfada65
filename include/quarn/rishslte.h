/*
 * rishslte.h - the core shader library (module 73, "rishslte"): the module's
 * query function and name bindings, the data dictionary of standard shader
 * arguments, the definition functions of the core shaders and the entry
 * functions they install.
 *
 * Definition functions take no arguments and answer the status of their
 * prototype's commit; the shader catalogue runs each once at start.
 * Shade entries take (prototype, shading globals, argument block); update,
 * initialise and free entries take the argument block.
 */
#ifndef QUARN_RISHSLTE_H
#define QUARN_RISHSLTE_H

#include "quarn/ribase.h"
#include "quarn/rishaddb.h"
#include "quarn/rishader.h"
#include "quarn/risysparam.h"

RI_EXTERN_C_BEGIN

#define RI_MODULE_SUPERLITE_SHADERS 73u

/* ---- Module ------------------------------------------------------------------ */

RI_API RtStatus RiEntrySuperLiteShaders(RtNat32 query, RtData *answer);
/* Update handler: binds "RiEntrySuperLiteShaders" and
 * "RiInitialiseSuperLiteShaders" in the bytecode machine once. */
RI_API RtStatus RiSuperLiteShadersBindNames(void);
/* Does nothing; 0. */
RI_API RtStatus RiInitialiseSuperLiteShaders(void);

/* The shared entry that does nothing. */
RI_API void RiShaderNoOp(void);

/* A parameter history of the definitions at the `count` listed positions of
 * `definitions`, added in list order (newest first), stopping at the first
 * failure (whose status is answered); 0x20000006 (*out null) when the
 * history cannot be made. */
RI_API RtStatus RiParameterHistoryCreateFromIndices(RtParameter *const *definitions, RtNat32 count,
                                                    const RtNat32 *positions, RtParameterHistory **out);

/* ---- Data dictionary --------------------------------------------------------- */

RI_API RtStatus RiDataDictionaryDefineShaderArguments(void);

/* ---- Reflectance shaders (class 0x50002) --------------------------------------- */

RI_API RtStatus RiShaderDefineReflectancePlastic(void);
RI_API RtStatus RiShaderDefineReflectancePhong(void);
RI_API RtStatus RiShaderDefineReflectanceMetal(void);
RI_API RtStatus RiShaderDefineReflectanceMatte(void);
RI_API RtStatus RiShaderDefineReflectanceConstant(void);

RI_API void RiShaderReflectancePlasticShade(RtShaderPrototype *prototype, RtShadingGlobals *globals,
                                            RtShaderArgBlock *block);
RI_API void RiShaderReflectancePlasticUpdate(RtShaderArgBlock *block);
RI_API void RiShaderReflectancePlasticInitialise(RtShaderArgBlock *block);
RI_API void RiShaderReflectancePhongShade(RtShaderPrototype *prototype, RtShadingGlobals *globals,
                                          RtShaderArgBlock *block);
RI_API void RiShaderReflectancePhongUpdate(RtShaderArgBlock *block);
RI_API void RiShaderReflectanceMetalShade(RtShaderPrototype *prototype, RtShadingGlobals *globals,
                                          RtShaderArgBlock *block);
RI_API void RiShaderReflectanceMetalUpdate(RtShaderArgBlock *block);
RI_API void RiShaderReflectanceMetalInitialise(RtShaderArgBlock *block);
RI_API void RiShaderReflectanceMatteShade(RtShaderPrototype *prototype, RtShadingGlobals *globals,
                                          RtShaderArgBlock *block);
RI_API void RiShaderReflectanceMatteUpdate(RtShaderArgBlock *block);
RI_API void RiShaderReflectanceMatteInitialise(RtShaderArgBlock *block);
RI_API void RiShaderReflectanceConstantInitialise(RtShaderArgBlock *block);

/* ---- Transparency shaders (class 0x50003) -------------------------------------- */

RI_API RtStatus RiShaderDefineTransparencyNone(void);
RI_API RtStatus RiShaderDefineTransparencyPlain(void);
RI_API RtStatus RiShaderDefineTransparencyPlainCoverage(void);

RI_API void RiShaderTransparencyPlainShade(RtShaderPrototype *prototype, RtShadingGlobals *globals,
                                           RtShaderArgBlock *block);
RI_API void RiShaderTransparencyPlainUpdate(RtShaderArgBlock *block);
RI_API void RiShaderTransparencyPlainCoverageShade(RtShaderPrototype *prototype, RtShadingGlobals *globals,
                                                   RtShaderArgBlock *block);
RI_API void RiShaderTransparencyPlainCoverageUpdate(RtShaderArgBlock *block);
RI_API void RiShaderTransparencyPlainCoverageInitialise(RtShaderArgBlock *block);

/* ---- Colour shaders (class 0x50001) -------------------------------------------- */

RI_API RtStatus RiShaderDefineColourPlain(void);
RI_API RtStatus RiShaderDefineColourWrappedImage(void);
RI_API RtStatus RiShaderDefineColourWrappedFilteredImage(void);

/* The update of "wrapped image"; other libraries' shaders with the same
 * argument and uniform layout share it. */
RI_API RtStatus RiShaderImageMapUpdate(RtShaderArgBlock *block);

RI_EXTERN_C_END

#endif
