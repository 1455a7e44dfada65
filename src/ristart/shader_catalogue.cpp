// The catalogue of the library's compiled shaders, in their fixed order.
// Later definitions may use the argument definitions and prototypes of earlier
// ones, so the order never changes. A definition whose library is not part of
// this build yet is a null weak reference and is skipped.

#include "quarn/ristart.h"

extern "C" {
#define RI_WEAK_DEFINITION(fn) RtStatus fn(void) __attribute__((weak));
RI_WEAK_DEFINITION(RiDataDictionaryDefineShaderArguments)
RI_WEAK_DEFINITION(RiShaderDefineBackgroundGraduated)
RI_WEAK_DEFINITION(RiShaderDefineBackgroundImage)
RI_WEAK_DEFINITION(RiShaderDefineBackgroundPlain)
RI_WEAK_DEFINITION(RiShaderDefineBackgroundNone)
RI_WEAK_DEFINITION(RiShaderDefineBackgroundClouds)
RI_WEAK_DEFINITION(RiShaderDefineBackgroundMixed)
RI_WEAK_DEFINITION(RiShaderDefineBackgroundScaledImage)
RI_WEAK_DEFINITION(RiShaderDefineBackgroundRayCube)
RI_WEAK_DEFINITION(RiShaderDefineBackgroundTwoPlanes)
RI_WEAK_DEFINITION(RiShaderDefineBackgroundEnvironment)
RI_WEAK_DEFINITION(RiShaderDefineForegroundNone)
RI_WEAK_DEFINITION(RiShaderDefineForegroundDepthCue)
RI_WEAK_DEFINITION(RiShaderDefineForegroundFog)
RI_WEAK_DEFINITION(RiShaderDefineForegroundSnow)
RI_WEAK_DEFINITION(RiShaderDefineForegroundFogLight)
RI_WEAK_DEFINITION(RiShaderDefineForegroundGroundFog)
RI_WEAK_DEFINITION(RiShaderDefineColourPlain)
RI_WEAK_DEFINITION(RiShaderDefineColourWrappedImage)
RI_WEAK_DEFINITION(RiShaderDefineColourWrappedFilteredImage)
RI_WEAK_DEFINITION(RiShaderDefineColourBase)
RI_WEAK_DEFINITION(RiShaderDefineColourBlueMarble)
RI_WEAK_DEFINITION(RiShaderDefineColourChrome)
RI_WEAK_DEFINITION(RiShaderDefineColourCubes)
RI_WEAK_DEFINITION(RiShaderDefineColourSimpleWood)
RI_WEAK_DEFINITION(RiShaderDefineColourSolidClouds)
RI_WEAK_DEFINITION(RiShaderDefineColourSolidPolka)
RI_WEAK_DEFINITION(RiShaderDefineColourWrappedBrick)
RI_WEAK_DEFINITION(RiShaderDefineColourWrappedChecker)
RI_WEAK_DEFINITION(RiShaderDefineColourWrappedGrid)
RI_WEAK_DEFINITION(RiShaderDefineColourWrappedDiagonal)
RI_WEAK_DEFINITION(RiShaderDefineColourWrappedPolka)
RI_WEAK_DEFINITION(RiShaderDefineColourWrappedSStripe)
RI_WEAK_DEFINITION(RiShaderDefineColourWrappedTStripe)
RI_WEAK_DEFINITION(RiShaderDefineColourTurbulent)
RI_WEAK_DEFINITION(RiShaderDefineDisplacementNone)
RI_WEAK_DEFINITION(RiShaderDefineDisplacementCasting)
RI_WEAK_DEFINITION(RiShaderDefineDisplacementRough)
RI_WEAK_DEFINITION(RiShaderDefineDisplacementWrappedBumpMap)
RI_WEAK_DEFINITION(RiShaderDefineDisplacementWrappedDimple)
RI_WEAK_DEFINITION(RiShaderDefineDisplacementWrappedRough)
RI_WEAK_DEFINITION(RiShaderDefineDisplacementWrappedTreadPlate)
RI_WEAK_DEFINITION(RiShaderDefineTextureSpaceArbitraryPlane)
RI_WEAK_DEFINITION(RiShaderDefineTextureSpaceAutoAxis)
RI_WEAK_DEFINITION(RiShaderDefineTextureSpaceCylindrical)
RI_WEAK_DEFINITION(RiShaderDefineTextureSpaceLayout)
RI_WEAK_DEFINITION(RiShaderDefineTextureSpaceLocalAutoAxis)
RI_WEAK_DEFINITION(RiShaderDefineTextureSpaceSpherical)
RI_WEAK_DEFINITION(RiShaderDefineTextureSpaceTransformation)
RI_WEAK_DEFINITION(RiShaderDefineTextureSpaceUV)
RI_WEAK_DEFINITION(RiShaderDefineTextureSpaceXPlane)
RI_WEAK_DEFINITION(RiShaderDefineTextureSpaceYPlane)
RI_WEAK_DEFINITION(RiShaderDefineTextureSpaceZPlane)
RI_WEAK_DEFINITION(RiShaderDefineTransparencyNone)
RI_WEAK_DEFINITION(RiShaderDefineTransparencyPlain)
RI_WEAK_DEFINITION(RiShaderDefineTransparencyPlainCoverage)
RI_WEAK_DEFINITION(RiShaderDefineTransparencyBase)
RI_WEAK_DEFINITION(RiShaderDefineTransparencyEroded)
RI_WEAK_DEFINITION(RiShaderDefineTransparencyWrappedChecker)
RI_WEAK_DEFINITION(RiShaderDefineTransparencyWrappedGrid)
RI_WEAK_DEFINITION(RiShaderDefineTransparencyWrappedImage)
RI_WEAK_DEFINITION(RiShaderDefineTransparencyWrappedMask)
RI_WEAK_DEFINITION(RiShaderDefineTransparencyWrappedSquare)
RI_WEAK_DEFINITION(RiShaderDefineLightAmbient)
RI_WEAK_DEFINITION(RiShaderDefineLightDistant)
RI_WEAK_DEFINITION(RiShaderDefineLightEye)
RI_WEAK_DEFINITION(RiShaderDefineLightPoint)
RI_WEAK_DEFINITION(RiShaderDefineLightSpot)
RI_WEAK_DEFINITION(RiShaderDefineLightProjector)
RI_WEAK_DEFINITION(RiShaderDefineReflectanceConstant)
RI_WEAK_DEFINITION(RiShaderDefineReflectanceMatte)
RI_WEAK_DEFINITION(RiShaderDefineReflectanceMetal)
RI_WEAK_DEFINITION(RiShaderDefineReflectancePhong)
RI_WEAK_DEFINITION(RiShaderDefineReflectancePlastic)
RI_WEAK_DEFINITION(RiShaderDefineReflectanceBase)
RI_WEAK_DEFINITION(RiShaderDefineReflectanceChrome2D)
RI_WEAK_DEFINITION(RiShaderDefineReflectanceEnvironment)
RI_WEAK_DEFINITION(RiShaderDefineReflectanceWrappedMirrorMap)
RI_WEAK_DEFINITION(RiShaderDefineReflectanceTranslucency)
RI_WEAK_DEFINITION(RiShaderDefinePostprocessFfaaPropagator)
RI_WEAK_DEFINITION(RiShaderDefinePostprocessFfaaSeed)
RI_WEAK_DEFINITION(RiShaderDefinePostprocessNone)
RI_WEAK_DEFINITION(RiShaderDefineRenderStyleIIR)
RI_WEAK_DEFINITION(RiShaderDefineRenderStylePhotorealistic)
RI_WEAK_DEFINITION(RiShaderDefineRenderStyleSimpleShaded)
RI_WEAK_DEFINITION(RiShaderDefineRenderStyleRealTimeShaded)
RI_WEAK_DEFINITION(RiShaderDefineRenderStyleRealTimeVector)
RI_WEAK_DEFINITION(RiShaderDefineRenderStyleVector)
RI_WEAK_DEFINITION(RiShaderDefineEnvironmentInfiniteCubeMap)
RI_WEAK_DEFINITION(RiShaderDefineEnvironmentFixedCubeMap)
RI_WEAK_DEFINITION(RiShaderDefineEnvironmentSphereMap)
RI_WEAK_DEFINITION(RiShaderDefineEnvironmentInfiniteCrossMap)
RI_WEAK_DEFINITION(RiShaderDefineEnvironmentFixedCrossMap)
RI_WEAK_DEFINITION(RiShaderDefineEnvironmentNone)
RI_WEAK_DEFINITION(RiShaderDefineColourGlWrappedImage)
RI_WEAK_DEFINITION(RiShaderDefineOpenGLSMDNoise)
RI_WEAK_DEFINITION(RiShaderDefineOpenGLSMDSimpleNoise)
RI_WEAK_DEFINITION(RiShaderDefineOpenGLSMDPerlinNoise)
}

namespace {

typedef RtStatus (*Definition)(void);

Definition definitionAt(int i) {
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

constexpr int DEFINITION_COUNT = 98;

} // namespace

extern "C" void RiInitialiseBuiltInShaders(void) {
    // The definitions' statuses are not looked at: one failing definition
    // leaves the later ones to run.
    for (int i = 0; i < DEFINITION_COUNT; i++)
        if (Definition d = definitionAt(i)) d();
}
