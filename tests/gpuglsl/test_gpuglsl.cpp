// GPU programs on Mesa (EGL, with the renderer tests' stand-in for the
// OpenGL device): the noise libraries' tables and GLSL texts (values from a
// float render target against the lattice noise evaluated here), texture
// upload read back from GL against GLU's gluScaleImage, GLSL material
// programs drawing a colour argument and a texel of an ImageMagick-made
// image, the fallback of a refused GLSL text, and "gl wrapped image".
#define GL_GLEXT_PROTOTYPES 1
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glu.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "glren/egl_device.h"
#include "glren/image_frame.h"
#include "quarn/ridriver.h"
#include "quarn/riimage.h"
#include "quarn/rimaterial.h"
#include "quarn/riopengl.h"
#include "quarn/rishaddb.h"
#include "quarn/ristart.h"
#include "quarn/risystem.h"
#include "quarn/risysparam.h"
#include "quarn/ritexmisc.h"
#include "quarn/riview.h"
#include "riopengl/glhooks.h"
#include "riopengl/glmaterial.h"
#include "riopengl/glstate.h"
#include "riopengl/gpuglsl.h"

namespace {

constexpr int W = 64, H = 64;
constexpr RtShaderClass REALTIME_LIBS = 0x6F0001u;

// The caller picks the type because the same 32-bit payload serves as a number, an enumeration or
// a boolean; control() and switchOn() differ in just that.
RtData word(RtType type, RtNat32 v) {
    RtData d{};
    d.type = type;
    d.u.n32 = v;
    return d;
}

// A null p still gives a value of pointer type, which is how the tests take an image away from a
// control or a shader argument.
RtData pointer(void *p) {
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = p;
    return d;
}

RtData colour(double r, double g, double b) {
    RtData d{};
    d.type = RI_TYPE_COLOUR;
    d.u.dv[0] = r, d.u.dv[1] = g, d.u.dv[2] = b;
    return d;
}

RtData real(double v) {
    RtData d{};
    d.type = RI_TYPE_FLOAT;
    d.u.d = v;
    return d;
}

// Description fields by selector.
enum { F_DATA = 0, F_WIDTH = 1, F_HEIGHT = 2, F_DEPTH = 3, F_FORMAT = 4, F_TYPE = 5, F_TARGET = 6, F_MIN = 7,
       F_MAG = 8, F_WRAP_S = 9, F_WRAP_T = 10, F_MIPMAPS = 12 };

// The checks here are EXPECT and not ASSERT because the ASSERT macros can only be used in
// functions returning void.
RtNat32 field(RtTextureDescription *d, RtInt32 selector) {
    RtData v{};
    EXPECT_EQ(RiTextureDescriptionGetArg(d, selector, &v), 0u);
    return v.u.n32;
}

void *dataOf(RtTextureDescription *d) {
    RtData v{};
    EXPECT_EQ(RiTextureDescriptionGetArg(d, F_DATA, &v), 0u);
    return v.u.ptr;
}

// Owns one texture description for the length of a scope. The setters return a reference so that
// calls chain without copying; keep it that way, since two copies would both destroy d. The pixel
// buffers handed to data() in these tests are declared before the description and so outlive it.
struct Description {
    RtTextureDescription *d = RiTextureDescriptionCreate();
    ~Description() { RiTextureDescriptionDestroy(d, 0); }
    Description &set(RtInt32 selector, RtNat32 v) {
        const RtData value = word(RI_TYPE_NAT32, v);
        EXPECT_EQ(RiTextureDescriptionSetArg(d, selector, &value), 0u);
        return *this;
    }
    Description &data(const void *p) {
        // RtData holds a plain void pointer, hence the cast; the tests only ever pass pixels that
        // are to be read.
        const RtData value = pointer(const_cast<void *>(p));
        EXPECT_EQ(RiTextureDescriptionSetArg(d, F_DATA, &value), 0u);
        return *this;
    }
};

// A binary PPM (as ImageMagick writes it): width, height and RGB bytes.
bool readPpm(const std::string &path, int *w, int *h, std::vector<unsigned char> *rgb) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxval = 0;
    // A comment in the PPM header makes the number extraction fail, so such a file is refused like
    // one with the wrong magic or a maximum value other than 255.
    if (!(in >> magic >> *w >> *h >> maxval) || magic != "P6" || maxval != 255) return false;
    // Exactly one whitespace byte separates the header from the pixels. Skipping whitespace with
    // the stream operator instead would also eat leading pixel bytes that happen to equal a space
    // or a newline.
    in.get();
    rgb->resize((size_t)*w * *h * 3);
    // A file shorter than width * height * 3 bytes (48 for a 4 x 4 image) sets the stream's fail
    // bit, so the result is false.
    return (bool)in.read(reinterpret_cast<char *>(rgb->data()), (std::streamsize)rgb->size());
}

// The process id keeps test processes running side by side from overwriting one another's files.
std::string tempPath(const char *name) {
    return "/tmp/gpuglsl_" + std::to_string(::getpid()) + "_" + name;
}

// ---- Diagnostics seen ----

struct Seen {
    // One reported diagnostic. The arguments are copied into the record so that a test can look at
    // them after the callback has returned.
    RtInt32 number;
    RtModuleId module;
    RtStatus status;
    std::vector<RtData> args;
};
// The callback receives no user pointer, so its records go to this shared list; SetUp() empties it
// before a test starts.
std::vector<Seen> &seen() {
    static std::vector<Seen> s;
    return s;
}
// Installed through a cast to RtFunc, so the compiler does not check this parameter list against
// what the kernel passes; keep the two in step by hand.
void capture(RtStatus status, RtInt32 number, RtModuleId module, RtInt32 count, const RtData *args) {
    seen().push_back(Seen{number, module, status, std::vector<RtData>(args, args + count)});
}

// ---- Test shaders carrying GLSL text ----

// The pipeline shader: argument "colour" copied into the GLSL uniform
// "colour", and the GLSL texture uniform "tex" describing `sourceImage`
// (nearest sampling, no mipmaps). The vertex shader: uniform "scale" from its
// argument. Both count their updates.
RtImage *sourceImage = nullptr;
// Shared by all instances of the test shaders and set to zero in SetUp(). Tests compare values
// before and after a draw to see which side's update function ran.
int vertexUpdates = 0, pipelineUpdates = 0;

// Returns the address of the block's own value, so writing through it changes the block. In this
// file kind 6 is used for arguments and kind 7 for uniforms, with index counting in the order the
// definitions were listed. A failed lookup gives null, which the callers check.
RtData *slot(RtShaderArgBlock *b, RtNat32 kind, RtNat32 index) {
    RtData d{};
    if (RiShaderArgBlockGet(b, kind, index, &d) != 0) return nullptr;
    return static_cast<RtData *>(d.u.ptr);
}

// Gives the "tex" uniform a description that belongs to this shader instance; pipelineUpdate()
// fills it in and pipelineFree() destroys it.
RtStatus pipelineInitialise(RtShaderArgBlock *b) {
    if (RtData *u = slot(b, 7, 1)) *u = pointer(RiTextureDescriptionCreate());
    return 0;
}
// Counts the call first, so an update is seen even when nothing could be copied. The colour goes
// from argument 0 to uniform 0, then the description in uniform 1 is pointed at the source image.
RtStatus pipelineUpdate(RtShaderArgBlock *b) {
    ++pipelineUpdates;
    const RtData *c = slot(b, 6, 0);
    if (RtData *u = slot(b, 7, 0); u && c) *u = *c;
    RtData *t = slot(b, 7, 1);
    auto *d = t ? static_cast<RtTextureDescription *>(t->u.ptr) : nullptr;
    // Tests that never call source() leave sourceImage null; the description then keeps the values
    // it was created with.
    if (d && sourceImage) {
        // The description is handed the image's own pixel address, so the image has to outlive the
        // shaders. TearDown() destroys sourceImage after them for that reason.
        const RtData data = pointer(sourceImage->data);
        RiTextureDescriptionSetArg(d, F_DATA, &data);
        const RtData w = word(RI_TYPE_NAT32, sourceImage->width), h = word(RI_TYPE_NAT32, sourceImage->height);
        RiTextureDescriptionSetArg(d, F_WIDTH, &w);
        RiTextureDescriptionSetArg(d, F_HEIGHT, &h);
        const RtData zero = word(RI_TYPE_NAT32, 0);
        RiTextureDescriptionSetArg(d, F_MIN, &zero);
        RiTextureDescriptionSetArg(d, F_MAG, &zero);
        RiTextureDescriptionSetArg(d, F_MIPMAPS, &zero);
    }
    return 0;
}
// Counterpart of pipelineInitialise(). The slot is set to null after the destroy so that no stale
// address stays in the block.
RtStatus pipelineFree(RtShaderArgBlock *b) {
    if (RtData *u = slot(b, 7, 1)) {
        RiTextureDescriptionDestroy(static_cast<RtTextureDescription *>(u->u.ptr), 0);
        *u = pointer(nullptr);
    }
    return 0;
}
// Same pattern as the pipeline update with a single value: argument "scale" into uniform "scale".
RtStatus vertexUpdate(RtShaderArgBlock *b) {
    ++vertexUpdates;
    const RtData *s = slot(b, 6, 0);
    if (RtData *u = slot(b, 7, 0); u && s) *u = *s;
    return 0;
}

// The varying st comes from the unscaled vertex, so quad corners at -1 and 1 map to 0 and 1: the
// vertex (-1, 1) gets st = (0, 1). Changing "scale" would resize the quad without moving the
// texture on it.
const char VERTEX_TEXT[] = "uniform float scale;\n"
                           "varying vec2 st;\n"
                           "void main() {\n"
                           "    st = gl_Vertex.xy * 0.5 + 0.5;\n"
                           "    gl_Position = gl_ModelViewProjectionMatrix * vec4(gl_Vertex.xyz * scale, 1.0);\n"
                           "}\n";
// Left half: the colour argument; right half: the texel under (s, t).
const char PIPELINE_TEXT[] = "uniform vec3 colour;\n"
                             "uniform sampler2D tex;\n"
                             "varying vec2 st;\n"
                             "void main() {\n"
                             "    vec3 t = texture2D(tex, st).rgb;\n"
                             "    gl_FragColor = vec4(st.x < 0.5 ? colour : t, 1.0);\n"
                             "}\n";
// A colour on a vec4 uniform: green when it arrives as (r, g, b, 0). The
// texture uniform "tex" is not declared here and is skipped.
const char VEC4_TEXT[] = "uniform vec4 colour;\n"
                         "void main() {\n"
                         "    gl_FragColor = colour.a == 0.0 ? vec4(0.0, 1.0, 0.0, 1.0) : vec4(1.0, 0.0, 1.0, 1.0);\n"
                         "}\n";
// Samplers of two types: the program validates, and the 1-D one, which no
// uniform of the shader feeds, leaves the picture alone.
const char TWO_SAMPLERS_TEXT[] = "uniform vec3 colour;\n"
                                 "uniform sampler2D tex;\n"
                                 "uniform sampler1D lut;\n"
                                 "varying vec2 st;\n"
                                 "void main() {\n"
                                 "    vec3 t = texture2D(tex, st).rgb;\n"
                                 "    gl_FragColor = vec4(st.x < 0.5 ? colour : t, 1.0);\n"
                                 "    if (texture1D(lut, 0.5).r > 2.0) gl_FragColor = vec4(0.0);\n"
                                 "}\n";
// The undeclared identifier makes the compile fail. Its name matters: the fallback test searches
// Mesa's log for it.
const char BROKEN_TEXT[] = "varying vec2 st;\n"
                           "void main() { gl_FragColor = vec4(undeclaredThing, 1.0); }\n";

// Uniform definitions pass a null default; parameters pass the address of one. A failed creation
// is reported with the parameter's name and returns null.
RtParameter *definition(RtBitfield kind, RtType type, const char *name, const RtData *def, RtNat32 id,
                        RtVersion version) {
    RtParameter *p = nullptr;
    EXPECT_EQ(RiParameterCreate(kind, type, 0, name, def, version, id, &p), 0u) << name;
    return p;
}

RtCollection *collection(const std::string &name, std::vector<RtParameter *> items) {
    static std::vector<std::string> names;
    names.push_back(name);
    RtCollection *c = RiCollectionCreate(names.back().c_str());
    EXPECT_EQ(RiCollectionAddList(c, (RtNat32)items.size(), reinterpret_cast<void *const *>(items.data())), 0u);
    return c;
}

// Registers one shader class member that carries GLSL: identity, parameters and uniforms go into a
// prototype, then flags and functions are set on the current prototype, then it is committed,
// looked up by name and given its text. Statuses are or-ed together, so 0 means that the calls
// whose status is collected succeeded. The name and text pointers are stored or passed on as they
// are, and callers use string literals and static arrays.
RtStatus defineGlslShader(RtShaderClass cls, const char *name, const char *text, bool pipeline) {
    // A deque keeps its elements in place when it grows at the end. The history is given the
    // address of an element, so a vector, which moves its elements when it reallocates, would not
    // do here.
    static std::deque<RtShaderVersionHeader> identities;
    identities.push_back(RtShaderVersionHeader{RI_SHADER_TAG, cls, name, 0x05060300u});
    static const RtBitfield flags[8] = {0, 0, 4, 0x440023u, 0, 0, 0, 0};
    RtHistory *identity = RiHistoryCreate();
    RtStatus st = RiHistoryAddElement(identity, reinterpret_cast<RtParameter *>(&identities.back()));
    const std::string n = name;
    RtCollection *params, *uniforms;
    if (pipeline) {
        const RtData red = colour(1, 0, 0);
        params = collection(n + "_params", {definition(1, RI_TYPE_COLOUR, "colour", &red, 22, 0x05060300u)});
        // The order and the position numbers 0 and 1 have to match the indices pipelineUpdate()
        // passes to slot(): colour first, texture second.
        uniforms = collection(n + "_uniforms", {definition(0x500, RI_TYPE_COLOUR, "colour", nullptr, 0, 0),
                                                definition(0xD00, RI_TYPE_GENERICPTR, "tex", nullptr, 1, 0)});
    } else {
        const RtData one = real(1.0);
        params = collection(n + "_params", {definition(1, RI_TYPE_FLOAT, "scale", &one, 22, 0x05060300u)});
        uniforms = collection(n + "_uniforms", {definition(0x500, RI_TYPE_FLOAT, "scale", nullptr, 0, 0)});
    }
    st |= RiShaderPrototypeCreate(cls, identity, params, nullptr, uniforms);
    // Creating the prototype makes it the current one; the flags below and the RiShaderSetEntry
    // calls, which name no prototype, depend on that until the commit.
    RtShaderPrototype *p = RiShaderPrototypeGetCurrent();
    RtData words = pointer((void *)flags);
    RiShaderPrototypeSetArg(p, "SMD:default flags", nullptr, &words);
    // Entry 4 takes the update function, 5 the initialiser and 6 the free function. The vertex
    // shader owns no description, so its last two stay null and the loop skips them.
    const struct {
        RtNat32 slot;
        RtFunc f;
    } slots[] = {{4, pipeline ? (RtFunc)pipelineUpdate : (RtFunc)vertexUpdate},
                 {5, pipeline ? (RtFunc)pipelineInitialise : nullptr},
                 {6, pipeline ? (RtFunc)pipelineFree : nullptr}};
    for (const auto &s : slots) {
        if (!s.f) continue;
        RtData f{};
        f.type = RI_TYPE_FUNC;
        f.u.func = s.f;
        RiShaderSetEntry(s.slot, &f);
    }
    // The status so far is handed to the commit, so the calls that feed st have to come before it.
    st |= RiShaderPrototypeCommit(st);
    p = RiShaderPrototypeFind(cls, name);
    // The or with 2 makes the result non-zero even if the earlier calls all reported success.
    if (!p) return st | 2;
    const RtData code = pointer((void *)text);
    return st | RiShaderPrototypeSetEntryCode(p, 3, RI_SHADER_LANGUAGE_GPU_B, &code);
}

using Picture = std::vector<unsigned char>;

// Common fixture: SetUp() starts the kernel, helpers record what they create in the member lists,
// and TearDown() gives it all back in dependency order. Opening a GL frame is left to begin(), so
// tests that look only at shader data, such as the noise tables, run without one.
class GpuTest : public ::testing::Test {
protected:
    void SetUp() override {
        egldev::reset();
        ASSERT_EQ(RiKernelStartModules(nullptr, nullptr), 0u);
        seen().clear();
        vertexUpdates = pipelineUpdates = 0;
    }
    // The order matters. GL material records and textures go while the frame is still open, kernel
    // materials before the shaders set on them, and the images after whatever refers to them.
    // Members keep their null or empty defaults if a test stopped early, so the checks below skip
    // what was never made.
    void TearDown() override {
        for (RtOpenGLMaterial *m : slots)
            if (m) RiOpenGLMaterialRelease(m);
        for (RtMaterial *m : materials) RiMaterialDestroy(m);
        for (RtShader *s : shaders) RiShaderDestroy(s);
        // Has to come before RiOpenGLImageEnd(), since deleting textures needs a current context.
        for (GLuint t : textures) glDeleteTextures(1, &t);
        if (open) RiOpenGLImageEnd();
        // Only a context record made by begin() is deleted here. The global state is made to
        // forget it first, so that RiOpenGLTerminate() does not meet a freed pointer.
        if (ownContext) {
            glren::State *s = glren::state();
            if (s && s->procContext == ownContext) s->procContext = nullptr;
            delete ownContext;
        }
        RiOpenGLTerminate();
        if (view) {
            // The view is taken out of use before it is destroyed, so the kernel is not left with
            // a dead current view; the driver image below is handled the same way.
            RiViewSet(nullptr);
            RiViewDestroy(view);
        }
        if (image) {
            RtData none = pointer(nullptr);
            RiControlSet(RI_CONTROL_DRIVER_IMAGE, &none);
            RiImageDestroy(image);
        }
        if (sourceImage) RiImageDestroy(sourceImage);
        sourceImage = nullptr;
        // Taken off before the kernel ends, so diagnostics raised by the shutdown itself do not
        // reach capture().
        RiCallBackSet(RI_CALLBACK_DIAGNOSTIC, nullptr);
        RiKernelTerminate();
    }

    void begin() {
        if (!egldev::available()) GTEST_SKIP() << "no EGL surfaceless context here";
        ASSERT_NO_FATAL_FAILURE(egldev::openImageFrame(W, H, image, view));
        // Set only after the frame has opened, because TearDown() uses it to decide whether there
        // is a frame to end.
        open = true;
        glren::State *s = glren::state();
        ASSERT_NE(s->current, nullptr);
        // A record is supplied only where the device has not provided one; ownContext remembers
        // that this fixture has to delete it.
        if (!s->procContext) {
            ownContext = new RtOpenGLProcRenContext{};
            s->procContext = ownContext;
        }
        glViewport(0, 0, W, H);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        // Maps x in -1.25 to 1.25 onto the 64 pixels as (x + 1.25) / 2.5 * 64.
        // GlslMaterialTest::at() repeats this formula, so change both together.
        glOrtho(-1.25, 1.25, -1.25, 1.25, -20, 20);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glDisable(GL_CULL_FACE);
    }

    void control(RtControlId id, RtNat32 v) {
        const RtData d = word(RI_TYPE_ENUM, v);
        ASSERT_EQ(RiControlSet(id, &d), 0u) << std::hex << id;
    }

    void switchOn(RtControlId id) {
        const RtData d = word(RI_TYPE_BOOLEAN, 1);
        ASSERT_EQ(RiControlSet(id, &d), 0u) << std::hex << id;
    }

    // Records the shader for TearDown(). A failed creation returns null and is not recorded, so
    // callers can assert on the result.
    RtShader *shader(RtShaderClass cls, const char *name) {
        RtShader *s = RiShaderCreate(cls, name);
        if (s) shaders.push_back(s);
        return s;
    }

    // Sets the same "plain" colour and "matte" reflectance whatever else is asked for. That makes
    // material(nullptr, nullptr) the reference picture for a material whose GLSL is refused: the
    // two differ only in the shaders that fall away.
    RtMaterial *material(RtShader *vertex, RtShader *pipeline) {
        RtMaterial *m = RiMaterialCreate();
        materials.push_back(m);
        RtShader *col = shader(RI_SHADER_CLASS_COLOUR, "plain");
        RtData c = colour(0.2, 0.6, 0.9);
        EXPECT_EQ(RiShaderSetArg(col, "colour", &c), 0u);
        EXPECT_EQ(RiMaterialSetShader(m, col), 0u);
        EXPECT_EQ(RiMaterialSetShader(m, shader(RI_SHADER_CLASS_REFLECTANCE, "matte")), 0u);
        if (vertex) {
            EXPECT_EQ(RiMaterialSetShader(m, vertex), 0u);
        }
        if (pipeline) {
            EXPECT_EQ(RiMaterialSetShader(m, pipeline), 0u);
        }
        return m;
    }

    // No texture coordinates are sent, as the test vertex shader derives them from the position.
    // The normal is current state in GL, so one call covers the four vertices.
    static void quad() {
        glBegin(GL_QUADS);
        glNormal3d(0, 0, 1);
        glVertex3d(-1, -1, 0), glVertex3d(1, -1, 0), glVertex3d(1, 1, 0), glVertex3d(-1, 1, 0);
        glEnd();
    }

    // Rows come bottom first, 4 bytes a pixel and without padding, which is the layout at()
    // indexes.
    static Picture read() {
        Picture p((size_t)W * H * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
        return p;
    }

    // Draws a quad with the kernel material the way primitive drawing does:
    // find, pass count, per pass begin, geometry, end.
    Picture draw(RtMaterial *k, RtOpenGLMaterial **out = nullptr) {
        // Starts with a new null slot for the find call to fill. If the slot before it already
        // holds the record for k, the new one is dropped and the old one used, so drawing k twice
        // in a row keeps its program and loaded uniforms. Only the latest slot is looked at:
        // drawing k, another material, then k gives k a second slot.
        slots.push_back(nullptr);
        RtOpenGLMaterial **slot = &slots.back();
        if (slots.size() > 1 && slots[slots.size() - 2] && slots[slots.size() - 2]->kernelMaterial == k) {
            // The same primitive drawn again keeps its slot.
            slots.pop_back();
            // The address points into the vector and is good only until the next push_back, so it
            // is not kept beyond this call.
            slot = &slots.back();
        }
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // Runs before the pass count is asked for, because it is what puts the GL record into the
        // slot.
        EXPECT_EQ(RiOpenGLMaterialFind(k, slot), 0u);
        const RtNat32 passes = RiOpenGLMaterialPassCount(*slot);
        for (RtNat32 i = 0; i < passes; ++i) {
            RtBitfield flags = 0;
            RiOpenGLMaterialBeginPassAt(*slot, nullptr, nullptr, i, &flags);
            quad();
            RiOpenGLMaterialEndPassAt(*slot, i);
        }
        // GL errors stay pending until read, so this check also catches one raised by setup code
        // earlier in the test.
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
        if (out) *out = *slot;
        return read();
    }

    // An RtImage of the RGB pixels (rows top first, as in the file).
    RtImage *imageOf(int w, int h, const std::vector<unsigned char> &rgb) {
        // The caller takes over the image: source() leaves it to TearDown(), and the wrapped image
        // test leaves it to the shaders that hold it.
        RtImage *m = RiImageCreate();
        m->width = (RtNat32)w;
        m->height = (RtNat32)h;
        // Width, height and depth have to be set before the allocation, which takes its size from
        // them.
        EXPECT_EQ(RiImageSetBitsPerPixel(m, 24), 0u);
        EXPECT_EQ(RiImageAllocateData(m), 0u);
        // Copies row by row because the image's rowSize can be larger than the 3 * w bytes of a
        // packed row. For w = 4, row 2 starts at byte 24 of rgb but at 2 * rowSize in the image.
        for (int y = 0; y < h; ++y) std::memcpy(m->data + (size_t)y * m->rowSize, &rgb[(size_t)y * w * 3], (size_t)w * 3);
        return m;
    }

    std::vector<RtMaterial *> materials;
    std::vector<RtShader *> shaders;
    std::vector<GLuint> textures;
    // GL records found by draw(), one per run of draws with the same material. A null entry means
    // there is nothing left to release, so a test that releases a record itself has to null its
    // entry.
    std::vector<RtOpenGLMaterial *> slots;
    RtImage *image = nullptr;
    RtView view = nullptr;
    bool open = false;
    RtOpenGLProcRenContext *ownContext = nullptr;
};

} // namespace

namespace {

// ---- Noise libraries ----

const float *tableOf(RtShader *library, RtNat32 position, RtNat32 *rows) {
    // Reads the table through the description in the library's uniform at this position. Its width
    // is the number of rows, each row being one texel of four floats. The returned pointer belongs
    // to the library, and rows is left alone when there is no description.
    RtData u{};
    EXPECT_EQ(RiShaderGetUniform(library, position, &u), 0u);
    auto *d = static_cast<RtTextureDescription *>(u.u.ptr);
    if (!d) return nullptr;
    *rows = field(d, F_WIDTH);
    return static_cast<const float *>(dataOf(d));
}

// The lattice noise of the libraries' GLSL texts, in doubles, over rows
// 0 to 255 of `table`: the three-fold hash through the fourth column, the
// gradient dotted with the corner offset, smooth-step interpolation, and
// (v + 0.60) * 0.85.
struct Lattice {
    // Not owned: the table lives in the noise library shader, which has to outlast this object.
    const float *table;
    // k has to be a whole number within the table; wrap() brings the sums in at() into 0 to 255.
    const float *row(double k) const { return table + 4 * (int)k; }
    // Floor makes this work for negative coordinates too: -1 gives -1 + 256 = 255, and 300 gives
    // 44. std::fmod would return -1 for the first and index before the table.
    static double wrap(double x) { return x - 256.0 * std::floor(x / 256.0); }
    // Contribution of one lattice corner. The hash chains z, then y, then x through the fourth
    // column and wraps each sum: a permutation value of 200 at iy = 100 gives 300, hence row 44.
    // The f arguments are the offsets from this corner to the point.
    double at(double ix, double iy, double iz, double fx, double fy, double fz) const {
        double x = wrap(iz);
        x = wrap(iy + row(x)[3]);
        x = wrap(ix + row(x)[3]);
        // Needs no wrap, as the fourth column holds 0 to 255 and so is a valid row number itself.
        x = row(x)[3];
        const float *g = row(x);
        return g[0] * fx + g[1] * fy + g[2] * fz;
    }
    // Blends the eight corners of the cell around the point, first along x, then y, then z. For px
    // = -3.3 the cell starts at ix = -4 with offset 0.7, and the far corner's offset is -0.3.
    double noise3(double px, double py, double pz) const {
        const double ix = std::floor(px), iy = std::floor(py), iz = std::floor(pz);
        const double fx0 = px - ix, fy0 = py - iy, fz0 = pz - iz;
        const double fx1 = fx0 - 1, fy1 = fy0 - 1, fz1 = fz0 - 1;
        // The weight 3f^2 - 2f^3 runs from 0 to 1 with zero slope at both ends: 0.25 becomes
        // 0.15625 and 0.5 stays 0.5.
        auto s = [](double f) { return f * f * (3 - 2 * f); };
        auto mix = [](double a, double b, double w) { return a + (b - a) * w; };
        const double wx = s(fx0), wy = s(fy0), wz = s(fz0);
        const double a = mix(at(ix, iy, iz, fx0, fy0, fz0), at(ix + 1, iy, iz, fx1, fy0, fz0), wx);
        const double b = mix(at(ix, iy + 1, iz, fx0, fy1, fz0), at(ix + 1, iy + 1, iz, fx1, fy1, fz0), wx);
        const double c = mix(at(ix, iy, iz + 1, fx0, fy0, fz1), at(ix + 1, iy, iz + 1, fx1, fy0, fz1), wx);
        const double d = mix(at(ix, iy + 1, iz + 1, fx0, fy1, fz1), at(ix + 1, iy + 1, iz + 1, fx1, fy1, fz1), wx);
        // On a lattice point only one corner has weight, and its offset is zero, so the blend is 0
        // and the result 0.60 * 0.85 = 0.51.
        return (mix(mix(a, b, wy), mix(c, d, wy), wz) + 0.60) * 0.85;
    }
};

TEST_F(GpuTest, NoiseTablesHoldUnitGradientsAndAPermutation) {
    struct Case {
        const char *name;
        RtNat32 cgRows, glslRows;
    };
    // The two counts differ only for "SMD noise", whose first uniform describes 514 rows while the
    // second describes 256 rows of the same memory.
    for (const Case &c : {Case{"SMD perlin noise", 256, 256}, Case{"SMD simple noise", 256, 256},
                          Case{"SMD noise", 514, 256}}) {
        SCOPED_TRACE(c.name);
        RtShader *lib = shader(REALTIME_LIBS, c.name);
        ASSERT_NE(lib, nullptr);
        RtNat32 rows = 0, glslRows = 0;
        const float *t = tableOf(lib, 0, &rows);
        const float *g = tableOf(lib, 1, &glslRows);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(rows, c.cgRows);
        EXPECT_EQ(glslRows, c.glslRows);
        // Both descriptions have to point at one table, so the checks below on t also cover what
        // the GLSL side reads.
        EXPECT_EQ(g, t);
        std::set<int> p;
        for (int r = 0; r < 256; ++r) {
            const float *row = t + 4 * r;
            EXPECT_NEAR(std::sqrt(row[0] * row[0] + row[1] * row[1] + row[2] * row[2]), 1.0, 1e-5) << r;
            // Ensures that the cast to int in the next line loses nothing.
            EXPECT_EQ(row[3], std::floor(row[3]));
            p.insert((int)row[3]);
        }
        // 256 distinct whole numbers with smallest 0 and largest 255 can only be a permutation of
        // 0 to 255, so these three checks together are enough.
        EXPECT_EQ(p.size(), 256u);
        EXPECT_EQ(*p.begin(), 0);
        EXPECT_EQ(*p.rbegin(), 255);
        if (rows == 514) {
            // The longer table goes on by repeating itself. The last two rows compare with the
            // repeated part: row 513 equals row 257, which equals row 1.
            for (int r = 256; r < 514; ++r)
                for (int k = 0; k < 4; ++k) EXPECT_EQ(t[4 * r + k], t[4 * (r - 256) + k]) << r;
        }
        // The texts are there in both languages.
        const char *cg = nullptr, *glsl = nullptr;
        EXPECT_EQ(RiShaderGetProgramText(lib, 100, &cg), 0u);
        EXPECT_EQ(RiShaderGetProgramText(lib, 101, &glsl), 0u);
        EXPECT_NE(cg, nullptr);
        EXPECT_NE(glsl, nullptr);
    }
    RtNat32 rows = 0;
    const float *g256 = tableOf(shader(REALTIME_LIBS, "SMD perlin noise"), 0, &rows);
    // The f suffix rounds the literals to float as the table's values are, so exact comparison
    // works. Checking the first and last row also catches a table that is shifted or cut short.
    const float first[4] = {-0.000463f, -0.752717f, 0.658344f, 252}, last[4] = {0.493629f, -0.383387f, -0.780605f, 11};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(g256[k], first[k]);
        EXPECT_EQ(g256[4 * 255 + k], last[k]);
    }
    // Noise is 0.51 at every lattice point.
    const Lattice l{g256};
    // Negative coordinates are included so that wrap() is exercised below zero.
    for (double x : {-3.0, 0.0, 7.0})
        for (double z : {-1.0, 2.0}) EXPECT_NEAR(l.noise3(x, 5.0, z), 0.51, 1e-12);
}

// Compiles the texts as one source, joined in order; the null length array tells GL that they end
// in a zero byte. The compile status is not returned, so callers judge by the log or by linking.
// The shader object is the caller's to delete.
GLuint compile(GLenum kind, const std::vector<const char *> &texts, std::string *log) {
    const GLuint s = glCreateShader(kind);
    glShaderSource(s, (GLsizei)texts.size(), texts.data(), nullptr);
    glCompileShader(s);
    GLint length = 0;
    glGetShaderiv(s, GL_INFO_LOG_LENGTH, &length);
    // GL reports a length of 0 when there is no log, and the minimum of 1 keeps the buffer valid
    // then. The assignment below goes through c_str(), which drops the terminator, so an empty log
    // compares equal to "".
    std::string text((size_t)std::max(length, 1), '\0');
    glGetShaderInfoLog(s, (GLsizei)text.size(), nullptr, text.data());
    *log = text.c_str();
    return s;
}

// Links a program with a fragment shader only, leaving vertices to the fixed-function stage. The
// log joins compiler and linker messages, so an empty one means that neither had anything to say.
// Returns 0 if linking failed, with the program already deleted.
GLuint linkFragment(const std::vector<const char *> &texts, std::string *log) {
    std::string compileLog;
    const GLuint f = compile(GL_FRAGMENT_SHADER, texts, &compileLog);
    const GLuint p = glCreateProgram();
    glAttachShader(p, f);
    glLinkProgram(p);
    GLint length = 0;
    glGetProgramiv(p, GL_INFO_LOG_LENGTH, &length);
    std::string text((size_t)std::max(length, 1), '\0');
    glGetProgramInfoLog(p, (GLsizei)text.size(), nullptr, text.data());
    *log = compileLog + text.c_str();
    // Only marks the shader for deletion while it is attached; GL frees it together with the
    // program.
    glDeleteShader(f);
    GLint linked = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &linked);
    if (!linked) {
        glDeleteProgram(p);
        return 0;
    }
    return p;
}

// For each library the GLSL text is run over a 16 x 16 float target, one noise sample per pixel,
// and read back against Lattice using the same table. Both a general grid and whole-number points
// are drawn.
TEST_F(GpuTest, GlslNoiseTextsCompileCleanAndAgreeWithTheLatticeFormula) {
    begin();
    constexpr int N = 16;
    struct Case {
        const char *library;
        const char *sampler;
    };
    // Two grids: a general one, and lattice points (0.51 everywhere).
    const char *grids[] = {"vec3 p = vec3(-3.3, 2.1, 0.37) + vec3(gl_FragCoord.xy * vec2(0.173, 0.131), 0.0);\n",
                           "vec3 p = vec3(floor(gl_FragCoord.xy) - 7.0, 3.0);\n"};
    for (const Case &c : {Case{"SMD perlin noise", "smd_perlin_noise_LUT"}, Case{"SMD noise", "smd_noise3_LUT"}}) {
        SCOPED_TRACE(c.library);
        RtShader *lib = shader(REALTIME_LIBS, c.library);
        ASSERT_NE(lib, nullptr);
        const char *text = nullptr;
        ASSERT_EQ(RiShaderGetProgramText(lib, 101, &text), 0u);
        ASSERT_NE(text, nullptr);
        RtData u{};
        // Position 1 is the table for the GLSL text; position 0 is the one for the Cg text.
        ASSERT_EQ(RiShaderGetUniform(lib, 1, &u), 0u);
        RtOpenGLTextureObject lut{};
        ASSERT_EQ(RiOpenGLTextureUpload(static_cast<RtTextureDescription *>(u.u.ptr), &lut), 0u);
        // Recorded at once, so that TearDown() deletes the texture even if a later assertion ends
        // the test.
        textures.push_back(lut.name);
        EXPECT_EQ(lut.target, (RtNat32)GL_TEXTURE_1D);
        EXPECT_EQ(lut.width, 256u);
        const Lattice lattice{static_cast<const float *>(dataOf(static_cast<RtTextureDescription *>(u.u.ptr)))};

        GLuint target = 0, fbo = 0;
        glGenTextures(1, &target);
        glBindTexture(GL_TEXTURE_2D, target);
        // A 32-bit float target neither clamps nor rounds the noise to 8 bits, whose steps of
        // about 0.004 would be coarser than the 1e-3 tolerance.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, N, N, 0, GL_RGBA, GL_FLOAT, nullptr);
        // The default minifying filter expects mipmaps, which this single-level texture does not
        // have.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
        ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), (GLenum)GL_FRAMEBUFFER_COMPLETE);
        for (int grid = 0; grid < 2; ++grid) {
            // The library text comes first in the joined source, so main() can call its functions.
            // One draw yields 3-D, 2-D and 1-D noise in red, green and blue.
            const std::string main = std::string("void main() {\n") + grids[grid] +
                                     "gl_FragColor = vec4(smd_noise3(p), smd_noise2(p.xy), smd_noise1(p.x), 1.0);\n}\n";
            std::string log;
            const GLuint program = linkFragment({text, main.c_str()}, &log);
            ASSERT_NE(program, 0u) << log;
            EXPECT_EQ(log, "");
            // The sampler is set after this because glUniform1i acts on the program in use. Unit 0
            // then has to hold the 1-D table.
            glUseProgram(program);
            glUniform1i(glGetUniformLocation(program, c.sampler), 0);
            glActiveTexture(GL_TEXTURE0);
            glBindTexture(GL_TEXTURE_1D, lut.name);
            // With the viewport equal to the target and identity matrices, the quad from -1 to 1
            // covers the 256 pixels exactly, one sample each.
            glViewport(0, 0, N, N);
            glMatrixMode(GL_PROJECTION);
            glLoadIdentity();
            glMatrixMode(GL_MODELVIEW);
            glLoadIdentity();
            glBegin(GL_QUADS);
            glVertex2d(-1, -1), glVertex2d(1, -1), glVertex2d(1, 1), glVertex2d(-1, 1);
            glEnd();
            std::vector<float> out((size_t)N * N * 4);
            glReadPixels(0, 0, N, N, GL_RGBA, GL_FLOAT, out.data());
            glUseProgram(0);
            glDeleteProgram(program);
            for (int j = 0; j < N; ++j)
                for (int i = 0; i < N; ++i) {
                    float px, py, pz;
                    if (grid == 0) {
                        // Repeats the shader's arithmetic in float, with gl_FragCoord at pixel
                        // centres: pixel 0 gives -3.3 + 0.5 * 0.173 = -3.2135.
                        px = -3.3f + (float)(i + 0.5) * 0.173f;
                        py = 2.1f + (float)(j + 0.5) * 0.131f;
                        pz = 0.37f;
                    } else {
                        // floor() of the centre i + 0.5 is i, so the points run from -7 to 8 in x
                        // and y.
                        px = (float)i - 7.0f, py = (float)j - 7.0f, pz = 3.0f;
                    }
                    const float *o = &out[(size_t)(j * N + i) * 4];
                    const double n3 = lattice.noise3(px, py, pz);
                    EXPECT_NEAR(o[0], n3, 1e-3) << i << "," << j;
                    // The lower-dimensional noises are expected to be slices of the 3-D one with
                    // the missing coordinates at zero.
                    EXPECT_NEAR(o[1], lattice.noise3(px, py, 0), 1e-3) << i << "," << j;
                    EXPECT_NEAR(o[2], lattice.noise3(px, 0, 0), 1e-3) << i << "," << j;
                    if (grid == 1) {
                        // On lattice points the result does not depend on interpolation, so a much
                        // tighter tolerance holds.
                        EXPECT_NEAR(o[0], 0.51, 1e-6);
                    }
                }
        }
        // Returns to the default framebuffer before the one in use is deleted along with its
        // target.
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &fbo);
        glDeleteTextures(1, &target);
    }
    // The simple noise text compiles and links cleanly too.
    const char *simple = nullptr;
    ASSERT_EQ(RiShaderGetProgramText(shader(REALTIME_LIBS, "SMD simple noise"), 101, &simple), 0u);
    std::string log;
    const GLuint program =
        linkFragment({simple, "void main() { gl_FragColor = vec4(smd_simple_noise2(gl_FragCoord.xy)); }\n"}, &log);
    EXPECT_NE(program, 0u);
    EXPECT_EQ(log, "");
    // Works even if linking failed and the test went on, as GL ignores a program name of 0.
    glDeleteProgram(program);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// ---- Texture upload ----

std::vector<unsigned char> pattern(size_t n, unsigned seed) {
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i) {
        // Unsigned arithmetic wraps by definition, so the same seed gives the same bytes
        // everywhere. The byte is taken from bits 16 to 23 because the low bits of such a
        // generator repeat after short periods.
        seed = seed * 1103515245u + 12345u;
        v[i] = (unsigned char)(seed >> 16);
    }
    return v;
}

// Asks GL for the size or format it really stored, independent of what the upload wrote in its
// record. For cube maps the target is a single face.
GLint level0(GLenum target, GLenum what) {
    GLint v = 0;
    glGetTexLevelParameteriv(target, 0, what, &v);
    return v;
}

TEST_F(GpuTest, Upload2DRescalesToPowersOfTwoWithGluScaleImage) {
    begin();
    const std::vector<unsigned char> pixels = pattern(100 * 60 * 3, 7);
    Description d;
    // Neither side is a power of two, so both get rescaled: 100 to 128 and 60 to 64.
    d.data(pixels.data()).set(F_FORMAT, 0).set(F_WIDTH, 100).set(F_HEIGHT, 60);
    RtOpenGLTextureObject t{};
    ASSERT_EQ(RiOpenGLTextureUpload(d.d, &t), 0u);
    textures.push_back(t.name);
    EXPECT_NE(t.name, 0u);
    EXPECT_EQ(t.target, (RtNat32)GL_TEXTURE_2D);
    EXPECT_EQ(t.format, (RtNat32)GL_RGB);
    EXPECT_EQ(t.type, (RtNat32)GL_UNSIGNED_BYTE);
    EXPECT_EQ(t.width, 128u);
    EXPECT_EQ(t.height, 64u);
    glBindTexture(GL_TEXTURE_2D, t.name);
    EXPECT_EQ(level0(GL_TEXTURE_2D, GL_TEXTURE_WIDTH), 128);
    EXPECT_EQ(level0(GL_TEXTURE_2D, GL_TEXTURE_HEIGHT), 64);
    std::vector<unsigned char> got(128 * 64 * 3), want(128 * 64 * 3);
    // gluScaleImage obeys the same pixel store modes as GL itself, so both alignments are set to
    // match the tightly packed vectors before either result is produced.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, got.data());
    ASSERT_EQ(gluScaleImage(GL_RGB, 100, 60, GL_UNSIGNED_BYTE, pixels.data(), 128, 64, GL_UNSIGNED_BYTE, want.data()), 0);
    // Byte equality, with no tolerance, ties the upload to GLU's own filter; another scaler of
    // similar quality would fail here.
    EXPECT_EQ(got, want);
    // A second upload into the record reuses its texture name.
    const RtNat32 name = t.name;
    ASSERT_EQ(RiOpenGLTextureUpload(d.d, &t), 0u);
    EXPECT_EQ(t.name, name);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(GpuTest, UploadCubeMapRescalesEachFaceInFaceOrder) {
    begin();
    if (!glren::state()->current->cubeMap) GTEST_SKIP() << "no cube maps";
    const size_t face = 100 * 100 * 3;
    const std::vector<unsigned char> pixels = pattern(face * 6, 11);
    Description d;
    // Target 3 selects a cube map. The six faces lie one after another in the buffer, 30000 bytes
    // apart.
    d.data(pixels.data()).set(F_TARGET, 3).set(F_FORMAT, 0).set(F_WIDTH, 100).set(F_HEIGHT, 100).set(F_MIPMAPS, 0);
    RtOpenGLTextureObject t{};
    ASSERT_EQ(RiOpenGLTextureUpload(d.d, &t), 0u);
    textures.push_back(t.name);
    EXPECT_EQ(t.target, (RtNat32)GL_TEXTURE_CUBE_MAP);
    EXPECT_EQ(t.width, 128u);
    EXPECT_EQ(t.height, 128u);
    glBindTexture(GL_TEXTURE_CUBE_MAP, t.name);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (int f = 0; f < 6; ++f) {
        // The six face targets are consecutive in GL, in the order +X, -X, +Y, -Y, +Z, -Z, so face
        // f of the data belongs to the target f steps after +X.
        const GLenum side = GL_TEXTURE_CUBE_MAP_POSITIVE_X + (GLenum)f;
        EXPECT_EQ(level0(side, GL_TEXTURE_WIDTH), 128) << f;
        EXPECT_EQ(level0(side, GL_TEXTURE_HEIGHT), 128) << f;
        std::vector<unsigned char> got(128 * 128 * 3), want(128 * 128 * 3);
        glGetTexImage(side, 0, GL_RGB, GL_UNSIGNED_BYTE, got.data());
        gluScaleImage(GL_RGB, 100, 100, GL_UNSIGNED_BYTE, pixels.data() + face * f, 128, 128, GL_UNSIGNED_BYTE,
                      want.data());
        EXPECT_EQ(got, want) << f;
    }
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(GpuTest, UploadRefusesBadDescriptionsWithoutMakingATexture) {
    begin();
    // Large enough for the 64 x 64 x 64 RGBA upload at the end, 1048576 bytes, and so for the
    // smaller refused cases too.
    const std::vector<unsigned char> pixels = pattern(64 * 64 * 64 * 4, 3);
    struct Case {
        const char *what;
        RtNat32 target, format, type, width, height, depth;
        RtStatus status;
    };
    const Case cases[] = {
        {"1-D width 100", 0, 0, 0, 100, 0, 0, 2},
        {"1-D width 1", 0, 0, 0, 1, 0, 0, 2},
        {"3-D 64x64x30", 2, 1, 0, 64, 64, 30, 2},
        {"format 4", 1, 4, 0, 8, 8, 0, 2},
        {"component type 2", 1, 0, 2, 8, 8, 0, 0x20000102},
        {"target 5", 5, 0, 0, 8, 8, 0, 0x20000102},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the bindings so that the queries after the upload show whether the refused call
        // left a texture bound.
        glBindTexture(GL_TEXTURE_1D, 0);
        glBindTexture(GL_TEXTURE_2D, 0);
        Description d;
        d.data(pixels.data()).set(F_TARGET, c.target).set(F_FORMAT, c.format).set(F_TYPE, c.type);
        d.set(F_WIDTH, c.width).set(F_HEIGHT, c.height).set(F_DEPTH, c.depth);
        // Starts zeroed, so a name and width of 0 afterwards mean that the refusal wrote neither.
        RtOpenGLTextureObject t{};
        EXPECT_EQ(RiOpenGLTextureUpload(d.d, &t), c.status);
        EXPECT_EQ(t.name, 0u);
        EXPECT_EQ(t.width, 0u);
        GLint bound = -1;
        glGetIntegerv(GL_TEXTURE_BINDING_1D, &bound);
        EXPECT_EQ(bound, 0);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        EXPECT_EQ(bound, 0);
    }
    // 64 x 64 x 64 uploads unscaled.
    if (glren::state()->current->texture3D) {
        Description d;
        d.data(pixels.data()).set(F_TARGET, 2).set(F_FORMAT, 1).set(F_WIDTH, 64).set(F_HEIGHT, 64).set(F_DEPTH, 64);
        RtOpenGLTextureObject t{};
        EXPECT_EQ(RiOpenGLTextureUpload(d.d, &t), 0u);
        textures.push_back(t.name);
        EXPECT_EQ(t.depth, 64u);
        EXPECT_EQ(level0(GL_TEXTURE_3D, GL_TEXTURE_DEPTH), 64);
    }
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(GpuTest, UploadFloatRgbaKeepsExactFloatsInAFloatFormat) {
    begin();
    ASSERT_TRUE(glren::state()->current->floatTextures) << "Mesa offers float textures";
    std::vector<float> texels(8 * 4 * 4);
    // Values reach beyond 1 in both directions, so clamping or an 8-bit format along the way would
    // show up in the comparison.
    for (size_t i = 0; i < texels.size(); ++i) texels[i] = (float)std::sin((double)i * 1.7) * 1234.5678f;
    Description d;
    d.data(texels.data()).set(F_FORMAT, 1).set(F_TYPE, 1).set(F_WIDTH, 8).set(F_HEIGHT, 4).set(F_MIPMAPS, 0);
    RtOpenGLTextureObject t{};
    ASSERT_EQ(RiOpenGLTextureUpload(d.d, &t), 0u);
    textures.push_back(t.name);
    EXPECT_EQ(t.type, (RtNat32)GL_FLOAT);
    glBindTexture(GL_TEXTURE_2D, t.name);
    EXPECT_EQ(level0(GL_TEXTURE_2D, GL_TEXTURE_INTERNAL_FORMAT), 0x8814);
    std::vector<float> got(texels.size());
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, got.data());
    // Exact equality is possible because 8 x 4 is already a power-of-two size, so no filter
    // touches the values.
    EXPECT_EQ(got, texels);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// One-component textures upload as luminance (the enumeration 0x8071 is not
// a pixel format and GL refuses it); a rectangle keeps its size and clamps.
TEST_F(GpuTest, UploadOneComponentAndRectangle) {
    begin();
    // Sized for the 30 x 20 rectangle; the 16 x 16 texture reads the first 256 of these 600 bytes.
    const std::vector<unsigned char> pixels = pattern(30 * 20, 5);
    Description d;
    d.data(pixels.data()).set(F_FORMAT, 2).set(F_WIDTH, 16).set(F_HEIGHT, 16).set(F_MIPMAPS, 0);
    RtOpenGLTextureObject t{};
    ASSERT_EQ(RiOpenGLTextureUpload(d.d, &t), 0u);
    textures.push_back(t.name);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    glBindTexture(GL_TEXTURE_2D, t.name);
    EXPECT_EQ(level0(GL_TEXTURE_2D, GL_TEXTURE_WIDTH), 16);
    std::vector<unsigned char> got(16 * 16);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, got.data());
    // The range is that of got, so the unused tail of pixels is not compared.
    EXPECT_TRUE(std::equal(got.begin(), got.end(), pixels.begin()));

    Description r;
    // Target 4 is the rectangle. Neither 30 nor 20 is a power of two, so unchanged sizes show that
    // no rescaling took place.
    r.data(pixels.data()).set(F_TARGET, 4).set(F_FORMAT, 2).set(F_WIDTH, 30).set(F_HEIGHT, 20).set(F_WRAP_S, 0);
    RtOpenGLTextureObject rt{};
    ASSERT_EQ(RiOpenGLTextureUpload(r.d, &rt), 0u);
    textures.push_back(rt.name);
    EXPECT_EQ(rt.width, 30u);
    EXPECT_EQ(rt.height, 20u);
    glBindTexture(GL_TEXTURE_RECTANGLE, rt.name);
    GLint wrap = 0;
    glGetTexParameteriv(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_S, &wrap);
    EXPECT_EQ(wrap, GL_CLAMP);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// A description without pixels (a wrapped image not yet given one) makes an
// empty texture instead of rescaling from nothing.
TEST_F(GpuTest, UploadWithoutPixelsMakesAnEmptyTexture) {
    begin();
    // No setter is called, so the upload sees the description exactly as created and the 2 x 2
    // size below follows from its defaults.
    Description d;
    RtOpenGLTextureObject t{};
    ASSERT_EQ(RiOpenGLTextureUpload(d.d, &t), 0u);
    textures.push_back(t.name);
    EXPECT_EQ(t.width, 2u);
    EXPECT_EQ(t.height, 2u);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// ---- GLSL material programs ----

class GlslMaterialTest : public GpuTest {
protected:
    // Registers the shaders after the kernel has started, and again for each test, because
    // TearDown() ends the kernel every time.
    void SetUp() override {
        GpuTest::SetUp();
        ASSERT_EQ(defineGlslShader(RI_SHADER_CLASS_VERTEX, "glsl test vertex", VERTEX_TEXT, false), 0u);
        ASSERT_EQ(defineGlslShader(RI_SHADER_CLASS_PIPELINE, "glsl test pipeline", PIPELINE_TEXT, true), 0u);
        ASSERT_EQ(defineGlslShader(RI_SHADER_CLASS_PIPELINE, "glsl broken pipeline", BROKEN_TEXT, true), 0u);
        ASSERT_EQ(defineGlslShader(RI_SHADER_CLASS_PIPELINE, "glsl vec4 pipeline", VEC4_TEXT, true), 0u);
        ASSERT_EQ(defineGlslShader(RI_SHADER_CLASS_PIPELINE, "glsl two samplers", TWO_SAMPLERS_TEXT, true), 0u);
    }

    // A 4 x 4 image made by ImageMagick, every texel different.
    void source() {
        const std::string path = tempPath("source.ppm");
        // Red depends only on the column (0.1, 0.35, 0.6, 0.85) and green only on the row (0.05,
        // 0.3, 0.55, 0.8), so a swapped or mirrored axis changes the picture. Needs ImageMagick's
        // convert command on the path.
        const std::string command = "convert -size 4x4 xc:black -channel R -fx 'i/4+0.1' -channel G -fx 'j/4+0.05' "
                                    "-channel B -fx '0.7' +channel -depth 8 ppm:" +
                                    path;
        ASSERT_EQ(std::system(command.c_str()), 0);
        // Expected texels are read back from the file and not computed from the formula, so
        // ImageMagick's rounding does not matter.
        ASSERT_TRUE(readPpm(path, &sw, &sh, &rgb));
        std::remove(path.c_str());
        sourceImage = imageOf(sw, sh, rgb);
    }

    // The pixel of the picture (rows bottom first) at texture coordinates
    // (s, t) of the unit quad.
    static const unsigned char *at(const Picture &p, double s, double t) {
        // Undoes the vertex shader's mapping and then applies the projection of begin(). For s =
        // 0.2 and t = 0.6 this is 0.65 / 2.5 * 64 = 16.64 and 1.45 / 2.5 * 64 = 37.12, so pixel
        // (16, 37) at byte 9536.
        const int x = (int)std::floor(((2 * s - 1) + 1.25) / 2.5 * W);
        const int y = (int)std::floor(((2 * t - 1) + 1.25) / 2.5 * H);
        return &p[(size_t)(y * W + x) * 4];
    }

    void expectColour(const Picture &p, double r, double g, double b) {
        // s = 0.2 lies in the half that shows the colour argument. The tolerance of 1 allows for
        // rounding, as 0.5 * 255 is 127.5.
        const unsigned char *c = at(p, 0.2, 0.6);
        EXPECT_NEAR(c[0], r * 255, 1);
        EXPECT_NEAR(c[1], g * 255, 1);
        EXPECT_NEAR(c[2], b * 255, 1);
    }

    // Texel (i, j) of the source is drawn at the centre of its cell.
    void expectTexels(const Picture &p) {
        for (int j = 0; j < 4; ++j)
            for (int i = 2; i < 4; ++i) {
                // Starts at column 2 because the columns before it fall in the colour half: i = 2
                // gives s = 0.625. Row j of the file is expected at t = (j + 0.5) / 4 with no
                // flip, since the first row uploaded lies at t = 0 and t grows upward in the
                // picture.
                const unsigned char *c = at(p, (i + 0.5) / 4, (j + 0.5) / 4);
                const unsigned char *e = &rgb[(size_t)(j * sw + i) * 3];
                EXPECT_EQ((int)c[0], (int)e[0]) << i << "," << j;
                EXPECT_EQ((int)c[1], (int)e[1]) << i << "," << j;
                EXPECT_EQ((int)c[2], (int)e[2]) << i << "," << j;
            }
    }

    // Filled by source() and read by expectTexels(), so source() has to run first.
    int sw = 0, sh = 0;
    std::vector<unsigned char> rgb;
};

TEST_F(GlslMaterialTest, DrawsTheColourArgumentAndTheTexelAndReloadsOnlyTheChangedSide) {
    begin();
    source();
    switchOn(RI_CONTROL_OPENGL_MATERIAL_PROGRAMS);
    control(RI_CONTROL_OPENGL_COLOUR_QUALITY, 3);
    RtShader *vertex = shader(RI_SHADER_CLASS_VERTEX, "glsl test vertex");
    RtShader *pipeline = shader(RI_SHADER_CLASS_PIPELINE, "glsl test pipeline");
    ASSERT_NE(vertex, nullptr);
    ASSERT_NE(pipeline, nullptr);
    RtData c = colour(0.25, 0.5, 0.75);
    ASSERT_EQ(RiShaderSetArg(pipeline, "colour", &c), 0u);
    RtMaterial *k = material(vertex, pipeline);
    RtOpenGLMaterial *m = nullptr;
    Picture p = draw(k, &m);
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->glslProgram, nullptr);
    // One uniform on the vertex side, "scale", and two on the fragment side, "colour" and "tex".
    EXPECT_EQ(m->glslProgram->vertexCount, 1u);
    EXPECT_EQ(m->glslProgram->fragmentCount, 2u);
    expectColour(p, 0.25, 0.5, 0.75);
    expectTexels(p);

    // Nothing changed: the next pass loads nothing.
    const int v0 = vertexUpdates, f0 = pipelineUpdates;
    // Reuses the slot of the first draw, so the unchanged counters show that the record found
    // again kept its loaded uniforms.
    p = draw(k);
    EXPECT_EQ(vertexUpdates, v0);
    EXPECT_EQ(pipelineUpdates, f0);

    // Only the pipeline shader changed: only the fragment uniforms reload.
    c = colour(0.9, 0.1, 0.3);
    ASSERT_EQ(RiShaderSetArg(pipeline, "colour", &c), 0u);
    const int f1 = pipelineUpdates;
    // Tells the GL side that the pipeline part of this material is out of date. The vertex counter
    // staying at v0 shows that the mask left the other side alone.
    ASSERT_EQ(RiOpenGLMaterialInvalidate(k, 0x8000), 0u);
    p = draw(k);
    EXPECT_EQ(vertexUpdates, v0);
    // Asks only for more updates than before, not for an exact number, so the test does not fix
    // how often one reload calls the function.
    EXPECT_GT(pipelineUpdates, f1);
    expectColour(p, 0.9, 0.1, 0.3);
    expectTexels(p);
}

TEST_F(GlslMaterialTest, ARefusedTextReportsTheMaterialAndDrawsTheFixedFunctionPicture) {
    begin();
    RiCallBackSet(RI_CALLBACK_DIAGNOSTIC, (RtFunc)capture);
    switchOn(RI_CONTROL_OPENGL_MATERIAL_PROGRAMS);
    control(RI_CONTROL_OPENGL_COLOUR_QUALITY, 3);
    // Mesa's log names what it refuses.
    std::string log;
    // Compiles the text directly first, to make sure that the refusal below comes from the
    // undeclared name and not from some other part of the setup.
    const GLuint s = compile(GL_FRAGMENT_SHADER, {BROKEN_TEXT}, &log);
    glDeleteShader(s);
    EXPECT_NE(log.find("undeclaredThing"), std::string::npos) << log;

    RtMaterial *broken = material(shader(RI_SHADER_CLASS_VERTEX, "glsl test vertex"),
                                  shader(RI_SHADER_CLASS_PIPELINE, "glsl broken pipeline"));
    RtMaterial *plain = material(nullptr, nullptr);
    RtOpenGLMaterial *m = nullptr;
    const Picture a = draw(broken, &m);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->glslProgram, nullptr);
    const Picture b = draw(plain);
    // Byte-for-byte equality holds because both materials carry the same colour and reflectance
    // shaders.
    EXPECT_EQ(a, b);
    // Guards the comparison above: two entirely black pictures would be equal as well, so some
    // byte has to be non-zero.
    EXPECT_NE(std::count(a.begin(), a.end(), 0), (long)a.size());
    int reports = 0;
    for (const Seen &d : seen()) {
        // Other diagnostics may arrive during the test; only this number is counted.
        if (d.number != 1380) continue;
        ++reports;
        EXPECT_EQ(d.module, 111u);
        ASSERT_EQ(d.args.size(), 1u);
        EXPECT_EQ(d.args[0].u.ptr, (void *)broken);
    }
    // Exactly one report is expected for the broken material, and none for the plain one drawn
    // after it.
    EXPECT_EQ(reports, 1);
}

// Mesa refuses to validate a program whose samplers of different types share
// a unit; the program still builds and draws.
TEST_F(GlslMaterialTest, SamplersOfTwoTypesValidateAndDraw) {
    begin();
    source();
    switchOn(RI_CONTROL_OPENGL_MATERIAL_PROGRAMS);
    control(RI_CONTROL_OPENGL_COLOUR_QUALITY, 3);
    // The text compares a "lut" texel with 2.0, which keeps that sampler in use after linking,
    // though a normalised texel never gets that high. The picture therefore has to match the
    // one-sampler program's.
    RtShader *pipeline = shader(RI_SHADER_CLASS_PIPELINE, "glsl two samplers");
    RtData c = colour(0.25, 0.5, 0.75);
    ASSERT_EQ(RiShaderSetArg(pipeline, "colour", &c), 0u);
    RtMaterial *k = material(shader(RI_SHADER_CLASS_VERTEX, "glsl test vertex"), pipeline);
    RtOpenGLMaterial *m = nullptr;
    const Picture p = draw(k, &m);
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->glslProgram, nullptr);
    expectColour(p, 0.25, 0.5, 0.75);
    expectTexels(p);
}

// Releasing the material deletes its program and both shader objects.
TEST_F(GlslMaterialTest, ReleasingTheMaterialDeletesItsProgramAndShaderObjects) {
    begin();
    switchOn(RI_CONTROL_OPENGL_MATERIAL_PROGRAMS);
    control(RI_CONTROL_OPENGL_COLOUR_QUALITY, 3);
    RtMaterial *k = material(shader(RI_SHADER_CLASS_VERTEX, "glsl test vertex"),
                             shader(RI_SHADER_CLASS_PIPELINE, "glsl vec4 pipeline"));
    RtOpenGLMaterial *m = nullptr;
    draw(k, &m);
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->glslProgram, nullptr);
    // The names are copied out first because the record they come from is given up by the release
    // below.
    const GLuint program = m->glslProgram->program, vertex = m->glslProgram->vertexShader,
                 fragment = m->glslProgram->fragmentShader;
    EXPECT_TRUE(glIsProgram(program));
    EXPECT_TRUE(glIsShader(vertex));
    EXPECT_TRUE(glIsShader(fragment));
    ASSERT_EQ(RiOpenGLMaterialRelease(m), 0u);
    // TearDown() releases whatever is left in slots, so without this the same record would be
    // released twice.
    slots.back() = nullptr;
    // GL keeps answering true for a shader that is marked for deletion but still attached, so
    // false for both shaders means that they are really gone.
    EXPECT_FALSE(glIsProgram(program));
    EXPECT_FALSE(glIsShader(vertex));
    EXPECT_FALSE(glIsShader(fragment));
}

TEST_F(GlslMaterialTest, AColourOnAVec4UniformArrivesWithZeroAlpha) {
    begin();
    switchOn(RI_CONTROL_OPENGL_MATERIAL_PROGRAMS);
    control(RI_CONTROL_OPENGL_COLOUR_QUALITY, 3);
    RtMaterial *k = material(shader(RI_SHADER_CLASS_VERTEX, "glsl test vertex"),
                             shader(RI_SHADER_CLASS_PIPELINE, "glsl vec4 pipeline"));
    RtOpenGLMaterial *m = nullptr;
    const Picture p = draw(k, &m);
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->glslProgram, nullptr);
    // The centre maps to pixel (32, 32), well inside the quad. Green alone is the pass colour:
    // magenta would mean a non-zero alpha, and the cleared background is black.
    const unsigned char *c = at(p, 0.5, 0.5);
    EXPECT_EQ((int)c[0], 0);
    EXPECT_EQ((int)c[1], 255);
    EXPECT_EQ((int)c[2], 0);
}

// With only NV float buffers a float texture must be a rectangle.
TEST_F(GpuTest, WhatTheContextCannotDoIsRefusedBeforeATextureIsMade) {
    begin();
    RtOpenGLContext *c = glren::state()->current;
    const RtInt32 ati = c->floatTextures, nv = c->floatBuffers;
    // Alters the live context's capabilities to imitate a lesser one. Only EXPECT checks stand
    // between here and the restoring lines, so a failure cannot leave the test with the altered
    // values in place.
    c->floatTextures = 0;
    c->floatBuffers = 1;
    const std::vector<float> texels(4 * 4 * 4, 0.5f);
    Description d;
    // No target is set, so the float texels are offered for the description's default target,
    // which is not a rectangle.
    d.data(texels.data()).set(F_FORMAT, 1).set(F_TYPE, 1).set(F_WIDTH, 4).set(F_HEIGHT, 4);
    RtOpenGLTextureObject t{};
    EXPECT_EQ(RiOpenGLTextureUpload(d.d, &t), 0x20000102u);
    EXPECT_EQ(t.name, 0u);
    c->floatTextures = ati;
    c->floatBuffers = nv;
    // A cube map or 3-D texture the context cannot make is refused before a
    // texture name is made.
    const RtInt32 cube = c->cubeMap, three = c->texture3D;
    c->cubeMap = 0;
    c->texture3D = 0;
    // Holds 1536 bytes: exactly the 8 x 8 x 8 RGB volume, and more than the 1152 bytes of six 8 x
    // 8 faces.
    const std::vector<unsigned char> pixels(8 * 8 * 8 * 3, 7);
    for (RtNat32 target : {3u, 2u}) {
        Description e;
        e.data(pixels.data()).set(F_TARGET, target).set(F_FORMAT, 0).set(F_WIDTH, 8).set(F_HEIGHT, 8).set(F_DEPTH, 8);
        GLuint before = 0;
        // Relies on Mesa handing out texture names in sequence: if before is 5, after has to be 6,
        // and a name made and kept by the upload would push it to 7.
        glGenTextures(1, &before);
        RtOpenGLTextureObject u{};
        EXPECT_EQ(RiOpenGLTextureUpload(e.d, &u), 0x20000102u) << target;
        EXPECT_EQ(u.name, 0u);
        GLuint after = 0;
        glGenTextures(1, &after);
        EXPECT_EQ(after, before + 1) << "no name was generated in between";
        glDeleteTextures(1, &before);
        glDeleteTextures(1, &after);
    }
    // Put back before TearDown(), which releases resources through this same context.
    c->cubeMap = cube;
    c->texture3D = three;
}

// ---- "gl wrapped image" ----

TEST_F(GpuTest, WrappedImageTakesItsImageAndASharedImageIsDestroyedOnce) {
    // No GL frame is opened here, as the shader only fills in a description. The image is never
    // destroyed by the test itself: the two shaders take it over, so img must not be touched after
    // the second destroy.
    RtImage *img = imageOf(4, 2, pattern(4 * 2 * 3, 9));
    // Created directly and not through shader(), because the test destroys both itself and
    // TearDown() would do it again.
    RtShader *a = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "gl wrapped image");
    RtShader *b = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "gl wrapped image");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    const RtData given = pointer(img), none = pointer(nullptr);
    const RtData s2 = real(2), t4 = real(4);
    for (RtShader *w : {a, b}) {
        ASSERT_EQ(RiShaderSetArg(w, "image", &given), 0u);
        ASSERT_EQ(RiShaderSetArg(w, "s scale", &s2), 0u);
        ASSERT_EQ(RiShaderSetArg(w, "t scale", &t4), 0u);
        // Setting arguments is not enough on its own; the reset makes the shader take them over
        // into its uniforms.
        RiShaderReset(w);
        RiShaderReset(w); // the same image twice keeps it
        RtData params{}, map{};
        ASSERT_EQ(RiShaderGetUniform(w, 1, &params), 0u);
        // The uniform holds the reciprocals of the scales: 1 / 2 and 1 / 4.
        EXPECT_EQ(params.u.dv[0], 0.5);
        EXPECT_EQ(params.u.dv[1], 0.25);
        ASSERT_EQ(RiShaderGetUniform(w, 0, &map), 0u);
        auto *d = static_cast<RtTextureDescription *>(map.u.ptr);
        ASSERT_NE(d, nullptr);
        // The description points at the image's own pixels and not at a copy, which is why the
        // shader needs a claim on the image.
        EXPECT_EQ(dataOf(d), (void *)img->data);
        EXPECT_EQ(field(d, F_WIDTH), 4u);
        EXPECT_EQ(field(d, F_HEIGHT), 2u);
        RtBitfield mask = 0;
        EXPECT_EQ(RiShaderGetFlags(w, 7, &mask), 0u);
        EXPECT_EQ(mask, 0x620u);
    }
    // The first instance lets its image go; the second still holds it.
    ASSERT_EQ(RiShaderSetArg(a, "image", &none), 0u);
    RiShaderReset(a);
    RtData map{};
    ASSERT_EQ(RiShaderGetUniform(a, 0, &map), 0u);
    EXPECT_EQ(dataOf(static_cast<RtTextureDescription *>(map.u.ptr)), nullptr);
    EXPECT_EQ(field(static_cast<RtTextureDescription *>(map.u.ptr), F_WIDTH), 0u);
    // Instance b is not reset in between, so its description has to be untouched by what a did.
    ASSERT_EQ(RiShaderGetUniform(b, 0, &map), 0u);
    const auto *pixels = static_cast<const unsigned char *>(dataOf(static_cast<RtTextureDescription *>(map.u.ptr)));
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(pixels[0], img->data[0]); // still alive
    RiShaderDestroy(a);
    RiShaderDestroy(b); // the last claim destroys the image (once)
}

} // namespace
