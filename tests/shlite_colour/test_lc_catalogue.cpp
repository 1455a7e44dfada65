// The kernel's catalogue of compiled definitions defines every colour,
// foreground and background shader of the pattern library without a
// refusal, and without the data dictionary the ones that take dictionary
// arguments are refused while the others are defined.
#include "coreshd/catalogue_checks.h"
#include "quarn/rishlite.h"
#include "quarn/ristart.h"

namespace {

using coreshd_catalogue::Defined;

constexpr RtShaderClass C = RI_SHADER_CLASS_COLOUR, FG = RI_SHADER_CLASS_FOREGROUND, BG = RI_SHADER_CLASS_BACKGROUND;

const Defined LIBRARY[] = {
    {C, "base"},          {C, "blue marble"},      {C, "chrome"},          {C, "cubes"},
    {C, "simple wood"},   {C, "solid clouds"},     {C, "solid polka"},     {C, "wrapped brick"},
    {C, "wrapped checker"}, {C, "wrapped grid"},   {C, "wrapped diagonal"}, {C, "wrapped polka"},
    {C, "wrapped s stripe"}, {C, "wrapped t stripe"}, {FG, "depth cue"},   {FG, "fog"},
    {FG, "snow"},         {BG, "clouds"},          {BG, "mixed"},          {BG, "scaled image"},
};

using LcCatalogue = ShaderTest;

TEST_F(LcCatalogue, TheCatalogueDefinesEveryShader) {
    capturedDiagnostics().clear();
    RiInitialiseBuiltInShaders();
    coreshd_catalogue::expectDefinedWithoutRefusal(LIBRARY);
}

TEST_F(LcCatalogue, WithoutTheDictionaryOnlyTheDictionaryShadersFail) {
    const coreshd_catalogue::DefinitionRow rows[] = {
        {RiShaderDefineColourWrappedTStripe, C, "wrapped t stripe", 0x20000012u},
        {RiShaderDefineColourWrappedGrid, C, "wrapped grid", 0x20000012u},
        {RiShaderDefineColourSolidClouds, C, "solid clouds", 0x20000012u},
        {RiShaderDefineColourChrome, C, "chrome", 0},
        {RiShaderDefineColourBase, C, "base", 0},
        {RiShaderDefineForegroundSnow, FG, "snow", 0},
        {RiShaderDefineBackgroundScaledImage, BG, "scaled image", 0},
    };
    coreshd_catalogue::expectDefinitionStatuses(rows);
}

} // namespace
