// Generated Cg programs of the OpenGL renderer: the descriptions and text of
// program pairs from core shaders and lights (checked as text, whole texts
// against files written from the rules of the program layout), and the
// build, bind and uniforms of a material through a fake Cg runtime
// installed in the device's entry-point lookup; without the runtime the
// programmable switch draws the fixed-function picture.
#include <gtest/gtest.h>

#include <unistd.h>

#include <GL/gl.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "glren/egl_device.h"
#include "glren/image_frame.h"
#include "gpucg/cgfake.h"
#include "quarn/ridriver.h"
#include "quarn/riimage.h"
#include "quarn/rimaterial.h"
#include "quarn/rimemman.h"
#include "quarn/rigeom.h"
#include "quarn/riopengl.h"
#include "quarn/ritone.h"
#include "quarn/rishaddb.h"
#include "quarn/ristart.h"
#include "quarn/risystem.h"
#include "quarn/riview.h"
#include "riopengl/glmaterial.h"
#include "riopengl/glstate.h"
#include "riopengl/gpuglsl.h"
#include "riopengl/gpuprog.h"

namespace {

// Both the GL viewport and the read-back use this size. At four bytes a pixel, a Picture holds 32
// * 32 * 4 = 4096 bytes.
constexpr int W = 32, H = 32;

// Holds copies of the message strings, so a record stays valid after the callback's argument array
// is gone.
struct Diagnostic {
    RtInt32 number;
    RtStatus status;
    RtModuleId module;
    std::vector<std::string> texts;
};
// One list shared by the callback and the tests. A test that counts messages must clear it just
// before the step it measures, because everything reported since SetUp is still in it.
std::vector<Diagnostic> &diagnostics() {
    static std::vector<Diagnostic> all;
    return all;
}
// Handed to RiKernelStartModules as the message callback. An argument that is not a string, or is
// a null string, is kept as an empty text, so positions in texts match positions in args.
void capture(RtStatus status, RtInt32 number, RtModuleId module, RtInt32 count, const RtData *args) {
    Diagnostic d{number, status, module, {}};
    for (RtInt32 i = 0; i < count; ++i)
        d.texts.push_back(args[i].type == RI_TYPE_STRING && args[i].u.str ? args[i].u.str : "");
    diagnostics().push_back(d);
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t occurrences(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A file that cannot be opened gives an empty string, so a missing file shows up in the callers as
// a text mismatch and not as an error of its own.
std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

using Picture = std::vector<unsigned char>;

// Owns everything a test makes through its helpers and releases it in TearDown, also when the test
// stops early. The exception is the RtOpenGLMaterial objects, which each test destroys itself
// while the GL context is still open.
class GpuCgTest : public ::testing::Test {
protected:
    // The fake is removed first, so a test runs without a Cg runtime unless it installs one. The
    // second clear drops whatever the kernel start reported, so tests see only their own messages.
    void SetUp() override {
        cgfake::install(false);
        diagnostics().clear();
        egldev::reset();
        ASSERT_EQ(RiKernelStartModules(capture, nullptr), 0u);
        diagnostics().clear();
    }
    // The order matters. The pair, the materials and the light functions go first, while the
    // renderer still runs; the shaders they were made from follow after the renderer ends, and the
    // kernel stops after the image frame is closed. The fake is removed last, so its entry points
    // still answer during the releases above.
    void TearDown() override {
        if (pair) RiOpenGLProgramPairFree(pair);
        for (RtMaterial *m : materials) RiMaterialDestroy(m);
        RiOpenGLGpuLightsRelease();
        if (open) RiOpenGLImageEnd();
        RiOpenGLTerminate();
        for (RtShader *s : shaders) RiShaderDestroy(s);
        egldev::closeImageFrame(image, view);
        RiKernelTerminate();
        cgfake::install(false);
    }

    // The shader is recorded for TearDown, so callers must not destroy it. A failed creation marks
    // the test as failed but still returns null, because EXPECT does not stop.
    RtShader *shader(RtShaderClass cls, const char *name) {
        RtShader *s = RiShaderCreate(cls, name);
        EXPECT_NE(s, nullptr) << name;
        if (s) shaders.push_back(s);
        return s;
    }

    // A null name leaves that shader class unset on the material; this is how tests ask for a pair
    // without opacity outputs.
    RtMaterial *material(const char *colour, const char *reflectance, const char *transparency = nullptr) {
        RtMaterial *m = RiMaterialCreate();
        materials.push_back(m);
        if (colour) {
            EXPECT_EQ(RiMaterialSetShader(m, shader(RI_SHADER_CLASS_COLOUR, colour)), 0u);
        }
        if (reflectance) {
            EXPECT_EQ(RiMaterialSetShader(m, shader(RI_SHADER_CLASS_REFLECTANCE, reflectance)), 0u);
        }
        if (transparency) {
            EXPECT_EQ(RiMaterialSetShader(m, shader(RI_SHADER_CLASS_TRANSPARENCY, transparency)), 0u);
        }
        return m;
    }

    // Sets the program light functions from lights of the given kinds.
    void lights(const std::vector<const char *> &kinds) {
        std::vector<void *> ls;
        for (const char *k : kinds) ls.push_back(shader(RI_SHADER_CLASS_LIGHT, k));
        // No kinds means a null ring, so lights({}) selects no lights at all. The ring itself
        // lives only for the update, while the light shaders stay in the fixture's list until
        // TearDown.
        RtGenericReference *ring = ls.empty() ? nullptr : RiShaderListCreate((RtInt32)ls.size(), ls.data());
        EXPECT_EQ(RiOpenGLProgramLightsUpdate(ring), 0u);
        if (ring) RiShaderReferenceDestroy(ring, 0);
    }

    // Describes and generates the pair of `m`: the fragment and vertex texts.
    std::pair<std::string, std::string> generate(RtMaterial *m) {
        // Only one pair is kept. A second call frees the first, so pointers taken from pair
        // earlier are dead afterwards; the returned texts are copies and stay usable.
        if (pair) RiOpenGLProgramPairFree(pair);
        pair = static_cast<RtOpenGLProgramPair *>(RiAllocate(sizeof(RtOpenGLProgramPair)));
        // Fields that describing does not fill stay null, which the two checks on fragment and
        // vertex below rely on.
        std::memset(static_cast<void *>(pair), 0, sizeof *pair);
        RiMaterialReset(m); // as the build does before describing
        EXPECT_EQ(RiOpenGLProgramDescribe(m, pair), 0u);
        EXPECT_EQ(RiOpenGLProgramGenerate(pair), 0u);
        const char *f = pair->fragment ? pair->fragment->source : nullptr;
        const char *v = pair->vertex ? pair->vertex->source : nullptr;
        return {f ? f : "", v ? v : ""};
    }

    // Writes the texts of the current pair again (after a test changed its records).
    std::pair<std::string, std::string> regenerate() {
        // Needs a pair from generate. Dropping the buffer and zeroing all its counters makes the
        // generator start from an empty text, while the described records, such as uniforms,
        // globals and libraries, are kept with the test's changes.
        for (RtOpenGLProgramDesc *d : {pair->fragment, pair->vertex}) {
            RiDeallocate(d->source);
            d->source = nullptr;
            d->capacity = d->length = d->position = 0;
        }
        EXPECT_EQ(RiOpenGLProgramGenerate(pair), 0u);
        return {pair->fragment->source ? pair->fragment->source : "", pair->vertex->source ? pair->vertex->source : ""};
    }

    // A frame's GL context on a W x H image.
    void begin() {
        if (!egldev::available()) GTEST_SKIP() << "no EGL surfaceless context here";
        ASSERT_NO_FATAL_FAILURE(egldev::openImageFrame(W, H, image, view));
        // Set only once the frame is really open, since TearDown ends the image on the strength of
        // this flag.
        open = true;
        glViewport(0, 0, W, H);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        // The box is wider than the square that draw() paints, so a black border remains. One unit
        // is 32 / 2.5 = 12.8 pixels, and the edges at -1 and 1 fall at pixels 3.2 and 28.8,
        // covering 26 pixels each way.
        glOrtho(-1.25, 1.25, -1.25, 1.25, -20, 20);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
    }

    // The value is stored through n32 whatever the type is, so this helper suits only types held
    // in that member, such as booleans and enums. The type tag must be the one the control
    // expects.
    void control(RtControlId id, RtNat32 value, RtType type = RI_TYPE_BOOLEAN) {
        RtData d{};
        d.type = type;
        d.u.n32 = value;
        ASSERT_EQ(RiControlSet(id, &d), 0u) << std::hex << id;
    }

    // Runs one complete pass: clear, begin the material, paint a square of two triangles facing
    // +z, end the material, read back. With the fake installed, the calls of a whole pass are
    // therefore recorded once per draw.
    Picture draw(RtOpenGLMaterial *m) {
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        RtBitfield flags = 0;
        RiOpenGLMaterialBeginPass(m, nullptr, 0, &flags);
        glBegin(GL_TRIANGLES);
        glNormal3d(0, 0, 1);
        glVertex3d(-1, -1, 0), glVertex3d(1, -1, 0), glVertex3d(1, 1, 0);
        glVertex3d(-1, -1, 0), glVertex3d(1, 1, 0), glVertex3d(-1, 1, 0);
        glEnd();
        RiOpenGLMaterialEndPass(m);
        Picture p((size_t)W * H * 4);
        // Rows are read without padding, 32 * 4 = 128 bytes each, whatever alignment earlier code
        // left set; the buffer is sized for exactly that.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
        return p;
    }

    std::vector<RtMaterial *> materials;
    std::vector<RtShader *> shaders;
    // The pair made by the latest generate(), owned by the fixture. Tests may edit its records but
    // must leave it in a state that can be freed.
    RtOpenGLProgramPair *pair = nullptr;
    RtImage *image = nullptr;
    RtView view = nullptr;
    bool open = false;
};

// ---- Text ----------------------------------------------------------------------------

TEST_F(GpuCgTest, TwoSpotLightsShareOneDefinitionWithNumberedUniforms) {
    lights({"spot", "spot"});
    const auto [fragment, vertex] = generate(material("plain", "plastic"));
    EXPECT_EQ(occurrences(fragment, "void SpotLight("), 1u);
    // A call is told from the definition by its line start: two spaces and no "void". Both lights
    // must call the one shared function.
    EXPECT_EQ(occurrences(fragment, "\n  SpotLight(\n"), 2u);
    EXPECT_NE(fragment.find("SpotLight0ShadowTexCoords"), std::string::npos);
    EXPECT_NE(fragment.find("SpotLight1Colour"), std::string::npos);
    EXPECT_EQ(occurrences(vertex, "float4x4 SpotLight0ShadowMatrix,"), 1u);
    EXPECT_EQ(occurrences(vertex, "float4x4 SpotLight1ShadowMatrix,"), 1u);
    // TEXCOORD numbers run from 0 without gaps, the same in both programs.
    std::vector<int> numbers;
    // The search is case sensitive, so names like SpotLight0ShadowTexCoords do not count. Adding 8
    // skips the word itself, and "TEXCOORD3" yields 3.
    for (size_t at = fragment.find("TEXCOORD"); at != std::string::npos; at = fragment.find("TEXCOORD", at + 1))
        numbers.push_back(std::atoi(fragment.c_str() + at + 8));
    ASSERT_FALSE(numbers.empty());
    for (size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], (int)i);
    EXPECT_EQ(occurrences(vertex, "  :  TEXCOORD"), numbers.size() + 5); // five vertex inputs use TEXCOORDn too
    EXPECT_NE(vertex.find("SpotLight1ShadowTexCoords = mul(shadow_Pw, SpotLight1ShadowMatrix);"), std::string::npos);
}

TEST_F(GpuCgTest, LightSelectionKeepsSixLightsAndThreeShadowingOnes) {
    struct Case {
        const char *kind;
        int count;
        size_t functions;
    } cases[] = {{"point", 7, 6}, {"distant", 4, 3}, {"spot", 5, 3}};
    // Each round replaces the previous light selection. Seven point lights leave six functions,
    // four distant lights leave three and five spots leave three, so both limits are passed by at
    // least one light.
    for (const Case &c : cases) {
        lights(std::vector<const char *>(c.count, c.kind));
        RtNat32 n = 0, shadows = 0;
        RiOpenGLProgramLightsGet(nullptr, &n, nullptr, &shadows, nullptr);
        EXPECT_EQ(n, c.functions) << c.kind;
        const auto [fragment, vertex] = generate(material("plain", "plastic"));
        std::string name = c.kind;
        // Turns the kind into the function's prefix: "spot" becomes "Spot", and the text is
        // searched for "SpotLight(".
        name[0] = (char)std::toupper(name[0]);
        EXPECT_EQ(occurrences(fragment, "\n  " + name + "Light(\n"), c.functions) << c.kind;
        EXPECT_EQ(occurrences(fragment, "void " + name + "Light("), 1u) << c.kind;
        // The comma and line end restrict the match to parameter lines, leaving out the
        // multiplications that use the matrix. Point lights get no shadow matrix, so none may
        // appear for them.
        EXPECT_EQ(occurrences(vertex, "ShadowMatrix,\n"), std::string(c.kind) == "point" ? 0u : c.functions);
    }
}

TEST_F(GpuCgTest, ColourAlphaOnlyWithOpacityOutputs) {
    lights({"point"});
    const auto opaque = generate(material("plain", "plastic")).first;
    EXPECT_EQ(opaque.find("Colour.a"), std::string::npos);
    const auto blended = generate(material("plain", "plastic", "plain")).first;
    EXPECT_NE(blended.find("  Colour.a   = Alpha;\n"), std::string::npos);
    // With a transparency shader the program also drops fragments whose alpha is exactly zero.
    EXPECT_NE(blended.find("\n  if (Alpha == 0.0)\n    discard;\n"), std::string::npos);
}

TEST_F(GpuCgTest, WithoutLightsTheReflectanceIsDefinedButNotCalled) {
    lights({});
    const auto fragment = generate(material("plain", "plastic")).first;
    // The definition is written from the material alone; the calls come from the lights, so
    // without lights there is nothing to call it for.
    EXPECT_EQ(occurrences(fragment, "void PlasticReflect("), 1u);
    EXPECT_EQ(occurrences(fragment, "\n  PlasticReflect("), 0u);
}

// Whole texts, written from the layout rules of the two programs.
TEST_F(GpuCgTest, WholeTextsMatchTheLayout) {
    struct Case {
        const char *file;
        std::vector<const char *> lights;
        const char *colour, *reflectance, *transparency;
    } cases[] = {
        {"plastic_nolights", {}, "plain", "plastic", nullptr},
        {"plastic_spot", {"spot"}, "plain", "plastic", nullptr},
        {"plastic_point_trans", {"point"}, "plain", "plastic", "plain"},
    };
    for (const Case &c : cases) {
        lights(c.lights);
        const auto [fragment, vertex] = generate(material(c.colour, c.reflectance, c.transparency));
        const std::string base = std::string(QUARN_TEST_DATA_DIR) + "/expected/" + c.file;
        // With this variable set, the expected files are overwritten before they are read, so the
        // comparison below passes trivially and the new files must be checked by eye. Each
        // temporary stream closes at the end of its statement, so readFile sees the full text.
        if (std::getenv("GPUCG_WRITE")) {
            std::ofstream(base + ".frag.cg", std::ios::binary) << fragment;
            std::ofstream(base + ".vert.cg", std::ios::binary) << vertex;
        }
        EXPECT_EQ(fragment, readFile(base + ".frag.cg")) << c.file;
        EXPECT_EQ(vertex, readFile(base + ".vert.cg")) << c.file;
    }
}

TEST_F(GpuCgTest, FunctionsWithoutUniformsTakeAndPassVoid) {
    // A function record without uniforms, written and called by the generator.
    lights({"point"});
    RtMaterial *m = material("plain", "plastic");
    generate(m);
    RtOpenGLGpuFunction *colour = pair->fragment->colour;
    ASSERT_NE(colour, nullptr);
    // The array is set aside only while the text is written again. It must be back, with its
    // count, before the pair is freed in TearDown, or the uniforms would no longer be reachable
    // through the record.
    RtOpenGLUniform *kept = colour->uniforms;
    const RtNat32 count = colour->uniformCount;
    colour->uniforms = nullptr;
    colour->uniformCount = 0;
    const std::string fragment = regenerate().first;
    colour->uniforms = kept;
    colour->uniformCount = count;
    EXPECT_NE(fragment.find("void PlainColour( void ){\n"), std::string::npos);
    EXPECT_NE(fragment.find("\n  PlainColour( );\n"), std::string::npos);
}

// The fragment program reads the filter colour "Ti" as COLOR1; no vertex
// input carries one, so the vertex program writes that output with the
// shading globals' initial filter (black) instead of leaving it undefined.
TEST_F(GpuCgTest, FilterColourOutputIsWrittenByTheVertexProgram) {
    lights({});
    generate(material("plain", "plastic"));
    // The bit is raised on the fragment description only, yet both texts must change: the vertex
    // program has to supply each input the fragment program reads.
    pair->fragment->globals |= 0x80;
    const auto [fragment, vertex] = regenerate();
    EXPECT_NE(fragment.find("                 float3      globals_Ti  :  COLOR1,\n"), std::string::npos);
    EXPECT_NE(fragment.find("  Ti = globals_Ti;\n"), std::string::npos);
    EXPECT_NE(vertex.find("            out float3  globals_Ti  :  COLOR1,\n"), std::string::npos);
    EXPECT_NE(vertex.find("  globals_Ti = float3(0.0,0.0,0.0);\n"), std::string::npos);
}

TEST_F(GpuCgTest, PairsGoStaleWhenTheLightListChanges) {
    lights({"point"});
    generate(material("plain", "plastic"));
    EXPECT_EQ(RiOpenGLProgramPairIsCurrent(pair), 1);
    // New shader objects of the same kind are made here, so the pair's validity depends on the
    // selection and not on the identity of the lights.
    lights({"point"}); // the same selection: nothing rebuilt
    EXPECT_EQ(RiOpenGLProgramPairIsCurrent(pair), 1);
    lights({"point", "spot"});
    EXPECT_EQ(RiOpenGLProgramPairIsCurrent(pair), 0);
    EXPECT_EQ(RiOpenGLProgramPairIsCurrent(nullptr), 0);
}

TEST_F(GpuCgTest, SourceBufferGrowsInWholeSteps) {
    RtOpenGLProgramDesc *d = RiOpenGLProgramDescCreate();
    ASSERT_NE(d, nullptr);
    // Appending nothing allocates nothing, so source can still be null after a successful append.
    EXPECT_EQ(RiOpenGLSourceAppend(d, ""), 0u);
    EXPECT_EQ(d->source, nullptr);
    // 2046 characters and the terminator take 2047 bytes, just below one step of 2048.
    const std::string a(2046, 'a');
    EXPECT_EQ(RiOpenGLSourceAppend(d, a.c_str()), 0u);
    EXPECT_EQ(d->capacity, 2048u);
    // The buffer grows when the needed size equals the capacity, not only when it exceeds it, so
    // 2048 bytes already lead to 4096.
    EXPECT_EQ(RiOpenGLSourceAppend(d, "b"), 0u); // 2046 + 1 + 1 reaches the capacity
    EXPECT_EQ(d->capacity, 4096u);
    const std::string c(5000, 'c');
    EXPECT_EQ(RiOpenGLSourceAppend(d, c.c_str()), 0u);
    // The growth follows the length of the added text: 5000 rounds up to three steps of 2048,
    // which is 6144, giving 10240 in all. The shortfall alone (2047 + 5000 + 1 = 7048 against
    // 4096) would have needed only two steps.
    EXPECT_EQ(d->capacity, 4096u + 6144u);
    EXPECT_EQ(std::string(d->source), a + "b" + c);
    RiOpenGLProgramDescFree(d);
}

// ---- Build through the fake runtime -------------------------------------------------

std::vector<std::string> between(const std::vector<std::string> &calls, const std::string &from,
                                 const std::string &to) {
    // Both end markers are left out and only the first match of from counts. If to never follows,
    // everything up to the end is returned; if from is missing, the result is empty.
    std::vector<std::string> out;
    bool on = false;
    for (const std::string &c : calls) {
        if (!on && c == from) {
            on = true;
            continue;
        }
        if (on && c == to) break;
        if (on) out.push_back(c);
    }
    return out;
}

TEST_F(GpuCgTest, BuildSetsUniformsInLightShadowMaterialOrder) {
    // The fake goes in before the context is opened and the switch is set, because its entry
    // points answer null until then. The check on cg below confirms that they were found.
    cgfake::install(true);
    begin();
    control(RI_CONTROL_OPENGL_PROGRAMMABLE_SHADING, 1);
    ASSERT_NE(glren::state()->current, nullptr);
    ASSERT_TRUE(glren::state()->current->cg);
    lights({"spot", "point"});
    RtMaterial *k = material("plain", "plastic");
    RtOpenGLMaterial *m = RiOpenGLMaterialCreate(k);
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->cgProgram, nullptr);
    EXPECT_TRUE(diagnostics().empty());
    const auto &calls = cgfake::runtime().calls;
    EXPECT_NE(std::find(calls.begin(), calls.end(), "cgCreateProgram 4112 6150 mainVertexShader"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "cgCreateProgram 4112 6149 mainFragmentShader"), calls.end());
    // Between the fragment bind and the first profile disable: every uniform.
    std::vector<std::string> names;
    // rfind with position 0 tests for a prefix. The text after the last space is the parameter
    // name, so "cgGetNamedParameter SpotLight0Colour" yields "SpotLight0Colour".
    for (const std::string &c : between(calls, "cgGLBindProgram mainFragmentShader", "cgGLDisableProfile 6150"))
        if (c.rfind("cgGetNamedParameter ", 0) == 0) names.push_back(c.substr(c.rfind(' ') + 1));
    std::vector<std::string> expected;
    // Appends a function's uniform names in their stored order; a null function adds nothing.
    auto add = [&](const RtOpenGLGpuFunction *f) {
        for (RtNat32 i = 0; f && i < f->uniformCount; ++i) expected.push_back(f->uniforms[i].programName);
    };
    const RtOpenGLProgramDesc *f = m->cgProgram->fragment;
    for (RtNat32 i = 0; i < f->lightCount; ++i) add(&f->lights[i]);
    // The spot light is the only one here with a shadow matrix, so one name stands between the
    // light uniforms and those of the material.
    expected.push_back("SpotLight0ShadowMatrix");
    add(f->colour);
    add(f->reflectance);
    EXPECT_EQ(names, expected);
    ASSERT_GE(names.size(), 4u);
    EXPECT_EQ(names.front().rfind("SpotLight0", 0), 0u);
    EXPECT_EQ(names.back().rfind("PlasticReflect0", 0), 0u);
    RiOpenGLMaterialDestroy(m);
}

TEST_F(GpuCgTest, FailedCompileReportsTwiceAndBindsTheRedPair) {
    struct Case {
        bool vertex, fragment;
    } cases[] = {{false, true}, {true, false}};
    for (const Case &c : cases) {
        // Installing again resets the record, so the programs checked at the end of a round belong
        // to that round alone.
        cgfake::install(true);
        // Both switches are assigned in each round, so exactly one of the two programs fails to
        // compile.
        cgfake::runtime().failVertex = c.vertex;
        cgfake::runtime().failFragment = c.fragment;
        // The second round keeps the context of the first; opening another would lose the image
        // and view that TearDown closes.
        if (!open) begin();
        // A failed assertion or a skip inside begin() leaves only begin(), so the test has to
        // check for both and return by itself.
        if (HasFatalFailure() || IsSkipped()) return;
        control(RI_CONTROL_OPENGL_PROGRAMMABLE_SHADING, 1);
        lights({"point"});
        diagnostics().clear();
        RtOpenGLMaterial *m = RiOpenGLMaterialCreate(material("plain", "plastic"));
        ASSERT_NE(m, nullptr);
        // One failed compile gives two messages in a fixed order: the error text first, then the
        // compiler listing.
        ASSERT_EQ(diagnostics().size(), 2u);
        for (const Diagnostic &d : diagnostics()) {
            EXPECT_EQ(d.number, 939);
            EXPECT_EQ(d.status, 0x20000000u);
            EXPECT_EQ(d.module, (RtModuleId)RI_MODULE_OPENGL);
        }
        EXPECT_EQ(diagnostics()[0].texts, std::vector<std::string>{cgfake::runtime().errorText});
        EXPECT_EQ(diagnostics()[1].texts, std::vector<std::string>{cgfake::runtime().listing});
        ASSERT_NE(m->cgProgram, nullptr);
        auto *vp = static_cast<cgfake::Program *>(m->cgProgram->vertexProgram);
        auto *fp = static_cast<cgfake::Program *>(m->cgProgram->fragmentProgram);
        ASSERT_NE(vp, nullptr);
        ASSERT_NE(fp, nullptr);
        // Generated programs contain this marker, so its absence shows that the vertex program was
        // replaced too, even when only the fragment program failed.
        EXPECT_EQ(vp->source.find("Main Function Body"), std::string::npos);
        EXPECT_NE(fp->source.find("Colour.rgb = float3(1.0, 0.0, 0.0);"), std::string::npos);
        // The pass binds the red pair.
        cgfake::runtime().calls.clear();
        draw(m);
        const auto &calls = cgfake::runtime().calls;
        EXPECT_NE(std::find(calls.begin(), calls.end(), "cgGLBindProgram mainFragmentShader"), calls.end());
        RiOpenGLMaterialDestroy(m);
        // Both programs of the pair are destroyed with it; the generated one that compiled was replaced.
        for (cgfake::Program *p : cgfake::runtime().programs) EXPECT_TRUE(p->destroyed) << p->entry;
    }
}

// A runtime accepted through the arbfp1 / arbvp1 pair has no fp30: the
// fragment program is compiled for the profile it does support.
TEST_F(GpuCgTest, FragmentProfileFollowsTheAcceptedPair) {
    cgfake::install(true);
    // Must be set after install, which resets the record, and before the context opens. Without
    // 6149 in the set, the fragment program has to fall back to 7000.
    cgfake::runtime().profiles = {6150, 7000};
    begin();
    control(RI_CONTROL_OPENGL_PROGRAMMABLE_SHADING, 1);
    ASSERT_TRUE(glren::state()->current->cg);
    lights({"point"});
    RtOpenGLMaterial *m = RiOpenGLMaterialCreate(material("plain", "plastic"));
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(diagnostics().empty());
    const auto &calls = cgfake::runtime().calls;
    EXPECT_NE(std::find(calls.begin(), calls.end(), "cgCreateProgram 4112 7000 mainFragmentShader"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "cgGLEnableProfile 7000"), calls.end());
    auto *fp = static_cast<cgfake::Program *>(m->cgProgram->fragmentProgram);
    ASSERT_NE(fp, nullptr);
    // The marker shows that the generated text was compiled for the other profile and not replaced
    // by the red pair.
    EXPECT_NE(fp->source.find("Main Function Body"), std::string::npos);
    RiOpenGLMaterialDestroy(m);
}

// With the dump flag raised, a build writes both generated texts to
// numbered files in the current directory; the flag falls with the build.
TEST_F(GpuCgTest, DumpFlagWritesBothTextsOnce) {
    cgfake::install(true);
    begin();
    control(RI_CONTROL_OPENGL_PROGRAMMABLE_SHADING, 1);
    lights({"point"});
    char folder[] = "/tmp/gpucg_dumpXXXXXX";
    // mkdtemp writes the final name over the X characters, so folder must be a writable array and
    // holds the real path from here on.
    ASSERT_NE(mkdtemp(folder), nullptr);
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    // The dump uses relative names, so the process moves into the temporary folder for both
    // builds.
    ASSERT_EQ(chdir(folder), 0);
    RiOpenGLProgramDumpSet(1);
    RtOpenGLMaterial *m = RiOpenGLMaterialCreate(material("plain", "plastic"));
    EXPECT_EQ(glren::state()->programDump, 0);
    // Built with the flag already down. It must write nothing, which the check for a file numbered
    // 001 confirms.
    RtOpenGLMaterial *second = RiOpenGLMaterialCreate(material("plain", "plastic"));
    // The old directory is restored before m is checked, so a failed build cannot leave later
    // tests running in the temporary folder.
    ASSERT_EQ(chdir(previous), 0);
    ASSERT_NE(m, nullptr);
    auto *vp = static_cast<cgfake::Program *>(m->cgProgram->vertexProgram);
    auto *fp = static_cast<cgfake::Program *>(m->cgProgram->fragmentProgram);
    const std::string base(folder);
    EXPECT_EQ(readFile(base + "/vertexprog000.cg"), vp->source);
    EXPECT_EQ(readFile(base + "/fragmentprog000.cg"), fp->source);
    EXPECT_FALSE(std::ifstream(base + "/vertexprog001.cg").good());
    // rmdir removes only empty folders, so the two files go first.
    for (const char *f : {"/vertexprog000.cg", "/fragmentprog000.cg"}) std::remove((base + f).c_str());
    rmdir(folder);
    RiOpenGLMaterialDestroy(m);
    if (second) RiOpenGLMaterialDestroy(second);
}

TEST_F(GpuCgTest, PerPassUniformsAndChangedShaders) {
    cgfake::install(true);
    begin();
    control(RI_CONTROL_OPENGL_PROGRAMMABLE_SHADING, 1);
    control(RI_CONTROL_OPENGL_SHADOWS, 1, RI_TYPE_ENUM);
    lights({"point"});
    RtOpenGLMaterial *m = RiOpenGLMaterialCreate(material("plain", "plastic"));
    ASSERT_NE(m, nullptr);
    // Drops the calls of the build, which sends every uniform, so that only those of the pass are
    // examined.
    cgfake::runtime().calls.clear();
    draw(m);
    auto calls = cgfake::runtime().calls;
    EXPECT_NE(std::find(calls.begin(), calls.end(), "cgGLSetParameter1dv AreShadowsOn 1.000000"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "cgGLSetMatrixParameterdr textureMatrix"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "cgGLSetMatrixParameterdr InvViewMatrix"), calls.end());
    // A shader's own uniforms are sent at the build; an ordinary pass does not repeat them.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "cgGLSetParameter3dv PlainColour0Colour"), 0);
    // Marks the colour shader as changed by hand. The next pass must send its colour once and
    // clear the mask, so that a further pass would not send it again.
    m->changedShaders = 0x1;
    cgfake::runtime().calls.clear();
    draw(m);
    calls = cgfake::runtime().calls;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "cgGLSetParameter3dv PlainColour0Colour"), 1);
    EXPECT_EQ(m->changedShaders, 0u);
    RiOpenGLMaterialDestroy(m);
}

// A texture uniform (the baked-image colour shader's texture map) becomes a
// GL texture: sent by name at the build, enabled for the pass, disabled
// after it, and deleted with the material.
TEST_F(GpuCgTest, TextureUniformsFollowTheirGlTexture) {
    cgfake::install(true);
    begin();
    control(RI_CONTROL_OPENGL_PROGRAMMABLE_SHADING, 1);
    lights({"point"});
    RtImage *picture = RiImageCreate();
    picture->width = picture->height = 4;
    ASSERT_EQ(RiImageSetBitsPerPixel(picture, 24), 0u);
    ASSERT_EQ(RiImageAllocateData(picture), 0u);
    // The size is rowSize times the height, not width times three, because rows may carry padding.
    std::memset(picture->data, 0x80, (size_t)picture->rowSize * 4);
    RtMaterial *k = material("gl wrapped image", "plastic");
    RtData value{};
    value.type = RI_TYPE_GENERICPTR;
    value.u.ptr = picture; // the shader takes the image over
    ASSERT_EQ(RiShaderSetArg(RiMaterialGetShader(k, RI_SHADER_CLASS_COLOUR), "image", &value), 0u);
    RtOpenGLMaterial *m = RiOpenGLMaterialCreate(k);
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->cgProgram, nullptr);
    const RtOpenGLGpuFunction *colour = m->cgProgram->fragment->colour;
    ASSERT_NE(colour, nullptr);
    // The name is built from the shader's name with each word capitalised and the spaces dropped,
    // followed by the class. Uniform names in the program then add a number and the parameter, as
    // in GlWrappedImageColour0TextureMap.
    EXPECT_STREQ(colour->name, "GlWrappedImageColour");
    const RtOpenGLUniform *map = nullptr;
    for (RtNat32 i = 0; i < colour->uniformCount; ++i)
        if (std::strcmp(colour->uniforms[i].parameterName, "TextureMap") == 0) map = &colour->uniforms[i];
    ASSERT_NE(map, nullptr);
    EXPECT_STREQ(map->cgType, "sampler2D");
    ASSERT_NE(map->value.u.ptr, nullptr);
    // The GL name is copied out now because the texture object must not be read after the material
    // is destroyed, and the last check still needs the number.
    const GLuint texture = static_cast<RtOpenGLTextureObject *>(map->value.u.ptr)->name;
    EXPECT_TRUE(glIsTexture(texture));
    // A reference, not a copy: after the clear below it shows the calls of the pass.
    const auto &calls = cgfake::runtime().calls;
    const std::string sent = "cgGLSetTextureParameter GlWrappedImageColour0TextureMap " + std::to_string(texture);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), sent), 1);
    cgfake::runtime().calls.clear();
    draw(m);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "cgGLEnableTextureParameter GlWrappedImageColour0TextureMap"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "cgGLDisableTextureParameter GlWrappedImageColour0TextureMap"), 1);
    RiOpenGLMaterialDestroy(m);
    EXPECT_FALSE(glIsTexture(texture));
}

// GPU libraries: made once per name and shared, listed once per program,
// their text and uniforms written once into the fragment program.
TEST_F(GpuCgTest, LibrariesAreSharedAndListedOnce) {
    // No fake is installed here; the libraries and the text generation are exercised without a Cg
    // runtime.
    begin();
    RtOpenGLGpuLibrary *noise = nullptr, *again = nullptr, *none = nullptr;
    ASSERT_EQ(RiOpenGLLibraryGet("SMD noise", &noise), 0u);
    ASSERT_NE(noise, nullptr);
    ASSERT_EQ(RiOpenGLLibraryGet("SMD noise", &again), 0u);
    EXPECT_EQ(again, noise);
    EXPECT_EQ(RiOpenGLLibraryGet("no such library", &none), 0x102u);
    EXPECT_EQ(none, nullptr);
    ASSERT_NE(noise->cgText, nullptr);
    ASSERT_EQ(noise->cgUniformCount, 1u);
    EXPECT_STREQ(noise->cgUniforms[0].programName, "lib_0smd_noise3_LUT");
    // The list ends with a null. Of its four names only two become entries: the repeated "SMD
    // noise" is skipped and "SMD dump source" adds none, leaving perlin noise followed by noise.
    const char *names[] = {"SMD noise", "SMD dump source", "SMD noise", "SMD perlin noise", nullptr};
    lights({});
    generate(material("plain", "plastic"));
    // New entries go in front, so the returned head has to replace the old one.
    pair->fragment->libraries = RiOpenGLLibraryListAdd(pair->fragment->libraries, const_cast<char **>(names));
    ASSERT_NE(pair->fragment->libraries, nullptr);
    EXPECT_STREQ(pair->fragment->libraries->library->name, "SMD perlin noise"); // newest first
    ASSERT_NE(pair->fragment->libraries->next, nullptr);
    EXPECT_EQ(pair->fragment->libraries->next->library, noise);
    EXPECT_EQ(pair->fragment->libraries->next->next, nullptr);
    const std::string fragment = regenerate().first;
    EXPECT_EQ(occurrences(fragment, noise->cgText), 1u);
    const std::string type = noise->cgUniforms[0].cgType ? noise->cgUniforms[0].cgType : "";
    EXPECT_EQ(occurrences(fragment, type + "  smd_noise3_LUT;\n"), 1u);
    // The uniform reaches the program as a parameter with the lib_0 prefix, and the body copies it
    // to the global of the plain name that the library text uses. Each of the three lines must
    // appear once.
    EXPECT_EQ(occurrences(fragment, "\n         uniform " + type + "  lib_0smd_noise3_LUT,"), 1u);
    EXPECT_EQ(occurrences(fragment, "  smd_noise3_LUT = lib_0smd_noise3_LUT;\n"), 1u);
}

// ---- Without the runtime ---------------------------------------------------------------

TEST_F(GpuCgTest, WithoutTheRuntimeProgrammableShadingDrawsTheFixedPicture) {
    begin();
    ASSERT_FALSE(glren::state()->current->cg);
    RtMaterial *k = material("plain", "plastic");
    RtData c{};
    c.type = RI_TYPE_COLOUR;
    // Three different channel values make a swapped or missing channel visible in the comparison.
    c.u.dv[0] = 0.2, c.u.dv[1] = 0.6, c.u.dv[2] = 0.9;
    ASSERT_EQ(RiShaderSetArg(RiMaterialGetShader(k, RI_SHADER_CLASS_COLOUR), "colour", &c), 0u);
    control(RI_CONTROL_OPENGL_PROGRAMMABLE_SHADING, 0);
    RtOpenGLMaterial *fixed = RiOpenGLMaterialCreate(k);
    ASSERT_NE(fixed, nullptr);
    const Picture a = draw(fixed);
    RiOpenGLMaterialDestroy(fixed);
    control(RI_CONTROL_OPENGL_PROGRAMMABLE_SHADING, 1);
    RtOpenGLMaterial *programmable = RiOpenGLMaterialCreate(k);
    ASSERT_NE(programmable, nullptr);
    // Creation succeeds without a runtime but attaches no program pair, which leaves the pass to
    // the fixed-function path.
    EXPECT_EQ(programmable->cgProgram, nullptr);
    const Picture b = draw(programmable);
    RiOpenGLMaterialDestroy(programmable);
    EXPECT_EQ(a, b);
    // Guards against two empty pictures comparing equal: the clear sets all four channels to zero,
    // so an undrawn picture would consist of zero bytes only.
    EXPECT_NE(std::count(a.begin(), a.end(), 0), (long)a.size()); // something was drawn
}

} // namespace
