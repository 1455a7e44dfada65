// The session manager on the shading modules, with argument-less stand-ins
// for the shaders the session views' preview and thumbnail scenes are made
// of; shared by the preview, preview-render and thumbnail tests.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <initializer_list>
#include <utility>

#include "quarn/rishaddb.h"
#include "quarn/rishader.h"
#include "sesman_fixture.h"

namespace sviewscene {

inline void updateNothing(void *) {}

// A shader prototype without arguments, standing in for a built-in one
// (nothing when a module already defines it).
inline void define(RtShaderClass cls, const char *name) {
    static std::deque<RtShaderVersionHeader> headers;
    if (RiShaderPrototypeFind(cls, name)) return;
    headers.push_back(RtShaderVersionHeader{RI_SHADER_TAG, cls, name, 0x07000000u});
    RtHistory *h = RiHistoryCreate();
    ASSERT_EQ(RiHistoryAddElement(h, (RtParameter *)&headers.back()), 0u);
    const RtStatus created = RiShaderPrototypeCreate(cls, h, nullptr, nullptr, nullptr);
    RtData update{};
    update.type = RI_TYPE_FUNC;
    update.u.func = (RtFunc)updateNothing;
    RiShaderSetEntry(4, &update);
    ASSERT_EQ(RiShaderPrototypeCommit(created), 0u);
}

class SceneShadersTest : public SessionManagerTest {
protected:
    // Installs `modules` (they start before the session manager and so end
    // after it), starts the kernel, defines the scene's shaders and starts
    // the session manager.
    void startWithSceneShaders(std::initializer_list<RtModuleEntry> modules) {
        KernelTest::SetUp();
        for (RtModuleEntry entry : modules) RiInstallModule(entry);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
        const std::pair<RtShaderClass, const char *> shaders[] = {
            {RI_SHADER_CLASS_COLOUR, "plain"},          {RI_SHADER_CLASS_COLOUR, "wrapped image"},
            {RI_SHADER_CLASS_REFLECTANCE, "matte"},     {RI_SHADER_CLASS_REFLECTANCE, "constant"},
            {RI_SHADER_CLASS_TRANSPARENCY, "none"},     {RI_SHADER_CLASS_DISPLACEMENT, "none"},
            {RI_SHADER_CLASS_TEXTURE_SPACE, "spherical"}, {RI_SHADER_CLASS_TEXTURE_SPACE, "arbitrary plane"},
            {0x50007u, "plain"},                        {0x50007u, "graduated"},
            {0x50008u, "ambient"},                      {0x50008u, "distant"}};
        for (const auto &[cls, name] : shaders) define(cls, name);
        ASSERT_EQ(smInstallWithRequiredModules(), 0u);
        ASSERT_NE(smState, nullptr);
        ASSERT_EQ(initialise(), RI_OK);
    }
};

} // namespace sviewscene
