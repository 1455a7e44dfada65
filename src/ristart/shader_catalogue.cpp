// The catalogue of the library's compiled shaders, in their fixed order.
// Later definitions may use the argument definitions and prototypes of earlier
// ones, so the order never changes.

#include "quarn/ristart.h"
#include "quarn/rianiso.h"
#include "quarn/rienv.h"
#include "quarn/riiir.h"
#include "quarn/riopengl.h"
#include "quarn/rishclas.h"
#include "quarn/rishlite.h"
#include "quarn/rishpost.h"
#include "quarn/rishslte.h"

namespace {

// Runs the shader library's definition functions one after another from a fixed table.
// RiInitialiseBuiltInShaders is the entry point: it counts from 0 to DEFINITION_COUNT - 1, asks
// definitionAt for the function at each index and calls it before fetching the next. The table and
// the count are kept apart, so an edit to one needs the same edit to the other. Nothing here
// records that a run has taken place, so a second call goes through the whole table again. Every
// entry shares one signature, with no arguments and an RtStatus result, which lets a single loop
// drive them all.
typedef RtStatus (*Definition)(void);

// Returns the definition function at position i without calling it. The index must lie from 0 to
// 97, since it goes straight into the array with no range check; the loop below keeps to this by
// stopping at DEFINITION_COUNT.
Definition definitionAt(int i) {
    // Being static, the table exists once and is shared by all calls instead of being filled again
    // for each index. Its size comes from the initialiser list, so the compiler does not compare
    // it with DEFINITION_COUNT. RiDataDictionaryDefineShaderArguments holds index 0 and so runs
    // ahead of every shader definition; a new entry belongs after whatever it depends on.
    static const Definition catalogue[] = {
        RiDataDictionaryDefineShaderArguments,
        RiShaderDefineBackgroundGraduated,
        RiShaderDefineBackgroundImage,
        RiShaderDefineBackgroundPlain,
        RiShaderDefineBackgroundNone,
        RiShaderDefineBackgroundClouds,
        RiShaderDefineBackgroundMixed,
        RiShaderDefineBackgroundScaledImage,
        RiShaderDefineBackgroundRayCube,
        RiShaderDefineBackgroundTwoPlanes,
        RiShaderDefineBackgroundEnvironment,
        RiShaderDefineForegroundNone,
        RiShaderDefineForegroundDepthCue,
        RiShaderDefineForegroundFog,
        RiShaderDefineForegroundSnow,
        RiShaderDefineForegroundFogLight,
        RiShaderDefineForegroundGroundFog,
        RiShaderDefineColourPlain,
        RiShaderDefineColourWrappedImage,
        RiShaderDefineColourWrappedFilteredImage,
        RiShaderDefineColourBase,
        RiShaderDefineColourBlueMarble,
        RiShaderDefineColourChrome,
        RiShaderDefineColourCubes,
        RiShaderDefineColourSimpleWood,
        RiShaderDefineColourSolidClouds,
        RiShaderDefineColourSolidPolka,
        RiShaderDefineColourWrappedBrick,
        RiShaderDefineColourWrappedChecker,
        RiShaderDefineColourWrappedGrid,
        RiShaderDefineColourWrappedDiagonal,
        RiShaderDefineColourWrappedPolka,
        RiShaderDefineColourWrappedSStripe,
        RiShaderDefineColourWrappedTStripe,
        RiShaderDefineColourTurbulent,
        RiShaderDefineDisplacementNone,
        RiShaderDefineDisplacementCasting,
        RiShaderDefineDisplacementRough,
        RiShaderDefineDisplacementWrappedBumpMap,
        RiShaderDefineDisplacementWrappedDimple,
        RiShaderDefineDisplacementWrappedRough,
        RiShaderDefineDisplacementWrappedTreadPlate,
        RiShaderDefineTextureSpaceArbitraryPlane,
        RiShaderDefineTextureSpaceAutoAxis,
        RiShaderDefineTextureSpaceCylindrical,
        RiShaderDefineTextureSpaceLayout,
        RiShaderDefineTextureSpaceLocalAutoAxis,
        RiShaderDefineTextureSpaceSpherical,
        RiShaderDefineTextureSpaceTransformation,
        RiShaderDefineTextureSpaceUV,
        RiShaderDefineTextureSpaceXPlane,
        RiShaderDefineTextureSpaceYPlane,
        RiShaderDefineTextureSpaceZPlane,
        RiShaderDefineTransparencyNone,
        RiShaderDefineTransparencyPlain,
        RiShaderDefineTransparencyPlainCoverage,
        RiShaderDefineTransparencyBase,
        RiShaderDefineTransparencyEroded,
        RiShaderDefineTransparencyWrappedChecker,
        RiShaderDefineTransparencyWrappedGrid,
        RiShaderDefineTransparencyWrappedImage,
        RiShaderDefineTransparencyWrappedMask,
        RiShaderDefineTransparencyWrappedSquare,
        RiShaderDefineLightAmbient,
        RiShaderDefineLightDistant,
        RiShaderDefineLightEye,
        RiShaderDefineLightPoint,
        RiShaderDefineLightSpot,
        RiShaderDefineLightProjector,
        RiShaderDefineReflectanceConstant,
        RiShaderDefineReflectanceMatte,
        RiShaderDefineReflectanceMetal,
        RiShaderDefineReflectancePhong,
        RiShaderDefineReflectancePlastic,
        RiShaderDefineReflectanceBase,
        RiShaderDefineReflectanceChrome2D,
        RiShaderDefineReflectanceEnvironment,
        RiShaderDefineReflectanceWrappedMirrorMap,
        RiShaderDefineReflectanceTranslucency,
        RiShaderDefinePostprocessFfaaPropagator,
        RiShaderDefinePostprocessFfaaSeed,
        RiShaderDefinePostprocessNone,
        RiShaderDefineRenderStyleIIR,
        RiShaderDefineRenderStylePhotorealistic,
        RiShaderDefineRenderStyleSimpleShaded,
        RiShaderDefineRenderStyleRealTimeShaded,
        RiShaderDefineRenderStyleRealTimeVector,
        RiShaderDefineRenderStyleVector,
        RiShaderDefineEnvironmentInfiniteCubeMap,
        RiShaderDefineEnvironmentFixedCubeMap,
        RiShaderDefineEnvironmentSphereMap,
        RiShaderDefineEnvironmentInfiniteCrossMap,
        RiShaderDefineEnvironmentFixedCrossMap,
        RiShaderDefineEnvironmentNone,
        RiShaderDefineColourGlWrappedImage,
        RiShaderDefineOpenGLSMDNoise,
        RiShaderDefineOpenGLSMDSimpleNoise,
        RiShaderDefineOpenGLSMDPerlinNoise,
    };
    return catalogue[i];
}

// Must equal the number of entries in the catalogue, whose last index is 97. If it were too small,
// the definitions at the end would silently never run; if too large, definitionAt would read past
// the array.
constexpr int DEFINITION_COUNT = 98;

} // namespace

// Has C linkage, so C code can call it by its plain name. It returns nothing, so a caller cannot
// learn from it whether a definition failed. The pointer is tested before the call, so a null
// entry would be skipped and the loop would carry on with the next index.
extern "C" void RiInitialiseBuiltInShaders(void) {
    // The definitions' statuses are not looked at: one failing definition
    // leaves the later ones to run.
    for (int i = 0; i < DEFINITION_COUNT; i++)
        if (Definition d = definitionAt(i)) d();
}
