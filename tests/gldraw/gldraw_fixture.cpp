// gldraw_fixture.cpp - see gldraw_fixture.h.
#include "gldraw/gldraw_fixture.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace gldraw {

namespace {

// Gives the drawing tests two pictures of a scene and a way to compare them: one rendered by the
// kernel into an image, the other drawn with plain OpenGL on an off-screen EGL surface. Both come
// out as packed RGB with the top row first, so compare() can go pixel by pixel. On the kernel side
// a test calls target(), fills the scene and lights, then calls render() and picture(); on the
// other it builds a MesaReference, loads the same view, draws and reads. The fixture records much
// of what it creates and frees it in TearDown, where the order matters.
struct Egl {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLConfig config = nullptr;
};

// One display serves the whole process. It is stored only after the last step has succeeded, so
// EGL_NO_DISPLAY means that EGL is not usable here, and a failed set-up is tried again on the next
// call.
Egl &egl() {
    static Egl e;
    if (e.display != EGL_NO_DISPLAY) return e;
    auto get = (PFNEGLGETPLATFORMDISPLAYEXTPROC)eglGetProcAddress("eglGetPlatformDisplayEXT");
    if (!get) return e;
    // The surfaceless platform needs no window system, so the reference also works on a machine
    // without a display server.
    EGLDisplay d = get(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (d == EGL_NO_DISPLAY || !eglInitialize(d, nullptr, nullptr)) return e;
    const EGLint attributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8,
                                 EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8, EGL_DEPTH_SIZE, 24,
                                 EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLint count = 0;
    // eglChooseConfig reports success even when nothing matches, so the count has to be checked as
    // well.
    if (!eglChooseConfig(d, attributes, &e.config, 1, &count) || count < 1) return e;
    e.display = d;
    return e;
}

} // namespace

// Writes a binary PPM for looking at by eye, and only when the environment variable names a
// directory. The directory must exist already; if the file can't be opened the dump is skipped and
// the test goes on.
void dump(const Picture &p, const std::string &name) {
    const char *dir = std::getenv("QUARN_GLDRAW_DUMP");
    if (!dir) return;
    FILE *f = std::fopen((std::string(dir) + "/" + name + ".ppm").c_str(), "wb");
    if (!f) return;
    std::fprintf(f, "P6\n%d %d\n255\n", p.w, p.h);
    std::fwrite(p.rgb.data(), 1, p.rgb.size(), f);
    std::fclose(f);
}

// A pixel's difference is that of its worst channel. For (10, 20, 30) against (12, 20, 25) it is
// 5, so the pixel counts as over at level 4 but not at level 5.
Difference compare(const Picture &a, const Picture &b, int level) {
    // Counts calls over the whole process, so each comparison dumps a pair of its own: cmp1a and
    // cmp1b, then cmp2a and cmp2b.
    static int n = 0;
    ++n;
    dump(a, "cmp" + std::to_string(n) + "a");
    dump(b, "cmp" + std::to_string(n) + "b");
    Difference d;
    if (a.w != b.w || a.h != b.h) {
        // Two bytes differ by 255 at most, so 256 marks pictures of unequal size and exceeds any
        // limit a test could sensibly set.
        d.largest = 256;
        d.over = a.w * a.h;
        return d;
    }
    for (int y = 0; y < a.h; ++y)
        for (int x = 0; x < a.w; ++x) {
            int worst = 0;
            for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(a.at(x, y)[k] - b.at(x, y)[k]));
            d.largest = std::max(d.largest, worst);
            if (worst > level) ++d.over;
        }
    return d;
}

// Leaves the new context current, so the caller's GL calls go to it. When EGL or one of the steps
// fails, ok_ is not set to true and no GL call is made.
MesaReference::MesaReference(int w, int h) : w_(w), h_(h) {
    Egl &e = egl();
    if (e.display == EGL_NO_DISPLAY) return;
    // EGL starts out bound to OpenGL ES, so desktop OpenGL must be chosen before the context is
    // created.
    eglBindAPI(EGL_OPENGL_API);
    const EGLint attributes[] = {EGL_WIDTH, w, EGL_HEIGHT, h, EGL_NONE};
    EGLSurface s = eglCreatePbufferSurface(e.display, e.config, attributes);
    EGLContext c = eglCreateContext(e.display, e.config, EGL_NO_CONTEXT, nullptr);
    // Stored before the check, so the destructor frees whichever of the two was made even if the
    // other failed.
    surface_ = s;
    context_ = c;
    ok_ = s != EGL_NO_SURFACE && c != EGL_NO_CONTEXT && eglMakeCurrent(e.display, s, s, c);
    if (!ok_) return;
    glViewport(0, 0, w, h);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glShadeModel(GL_SMOOTH);
}

MesaReference::~MesaReference() {
    Egl &e = egl();
    if (e.display == EGL_NO_DISPLAY) return;
    // EGL puts off destroying a context or surface that is still current, so both are released
    // first.
    eglMakeCurrent(e.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (context_) eglDestroyContext(e.display, (EGLContext)context_);
    if (surface_) eglDestroySurface(e.display, (EGLSurface)surface_);
}

// Builds the projection from the viewing volume and takes only the model matrix from the kernel;
// proj is filled but not used. The view is evaluated first because the volume and matrices are
// read from it. The matrix mode is left at GL_MODELVIEW, so transforms the caller adds act on the
// model side.
void MesaReference::loadView(RtView view) {
    RtEnum projection = 0;
    double l = 0, r = 0, b = 0, t = 0, n = 0, f = 0;
    RiViewEvaluate(view);
    RiViewGetOpenGLViewingVolume(view, &projection, &l, &r, &b, &t, &n, &f);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    if (projection == 2) glFrustum(l, r, b, t, n, f);
    else glOrtho(l, r, b, t, n, f);
    RtMatrix model, proj;
    RiViewGetOpenGLMatrices(view, model, proj);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glMultMatrixd(&model[0][0]);
}

Picture MesaReference::read() {
    Picture p;
    p.w = w_;
    p.h = h_;
    p.rgb.resize((size_t)w_ * h_ * 3);
    glFinish();
    // With the default alignment of 4 a row of 5 pixels would take 16 bytes instead of 15, and the
    // read would run past the end of the buffer.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    std::vector<unsigned char> up((size_t)w_ * h_ * 3);
    glReadPixels(0, 0, w_, h_, GL_RGB, GL_UNSIGNED_BYTE, up.data());
    // GL returns the bottom row first. With a height of 4, row 0 of the picture comes from row 3
    // of the buffer.
    for (int y = 0; y < h_; ++y) std::memcpy(&p.rgb[(size_t)y * w_ * 3], &up[(size_t)(h_ - 1 - y) * w_ * 3], (size_t)w_ * 3);
    return p;
}

namespace {

// Joins (n + 1) * (n + 1) vertices, stored row by row, into n * n quads. With n = 2 the cell i =
// 1, j = 1 starts at vertex 4 and becomes 4, 5, 8, 7, which runs anticlockwise seen from +z when x
// grows with i and y with j.
RtPrim *mesh(int n, const std::vector<double> &pos, const std::vector<double> *nrm, const std::vector<double> *col) {
    std::vector<RtNat32> counts((size_t)n * n, 4), idx;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const RtNat32 a = (RtNat32)(j * (n + 1) + i);
            idx.insert(idx.end(), {a, a + 1, a + (RtNat32)n + 2, a + (RtNat32)n + 1});
        }
    std::vector<RtPropertyId> ids = {RI_VERT_WORLD};
    std::vector<RtData> data(1);
    data[0].type = RI_TYPE_GENERICPTR;
    data[0].u.ptr = const_cast<double *>(pos.data());
    // Normals and colours are optional. An id and its data are pushed together, so the two arrays
    // stay matched by index.
    for (auto p : {std::make_pair((RtPropertyId)RI_VERT_NORMAL, nrm), std::make_pair((RtPropertyId)RI_VERT_COLOUR, col)})
        if (p.second) {
            ids.push_back(p.first);
            RtData d{};
            d.type = RI_TYPE_GENERICPTR;
            d.u.ptr = const_cast<double *>(p.second->data());
            data.push_back(d);
        }
    return RiPrimitiveCreateMesh((RtNat32)counts.size(), nullptr, counts.data(), idx.data(), (RtNat32)ids.size(),
                                 ids.data(), data.data());
}

} // namespace

// A flat square centred on the z axis and facing +z. With n = 2 and size 4 the vertices stand at
// -2, 0 and 2 in x and y; n must be at least 1 because it divides.
RtPrim *grid(int n, double size, double z, bool normals, std::function<void(double, double, double *)> colour) {
    std::vector<double> pos, nrm, col;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            const double x = -size / 2 + size * i / n, y = -size / 2 + size * j / n;
            pos.insert(pos.end(), {x, y, z});
            nrm.insert(nrm.end(), {0, 0, 1});
            // White is the starting value, so a callback may set just the channels it cares about.
            double c[3] = {1, 1, 1};
            if (colour) colour(x, y, c);
            col.insert(col.end(), {c[0], c[1], c[2]});
        }
    return mesh(n, pos, normals ? &nrm : nullptr, colour ? &col : nullptr);
}

// The surface z = a * sin(x) * cos(y) with exact normals from its slopes: (-dx, -dy, 1) divided by
// its length. At the origin with a = 1 the slopes are 1 and 0, giving about (-0.71, 0, 0.71). The
// length is never below 1, so the division can't fail.
RtPrim *bumps(int n, double size, double a) {
    std::vector<double> pos, nrm;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            const double x = -size / 2 + size * i / n, y = -size / 2 + size * j / n;
            const double z = a * std::sin(x) * std::cos(y);
            const double dx = a * std::cos(x) * std::cos(y), dy = -a * std::sin(x) * std::sin(y);
            const double l = std::sqrt(dx * dx + dy * dy + 1);
            pos.insert(pos.end(), {x, y, z});
            nrm.insert(nrm.end(), {-dx / l, -dy / l, 1 / l});
        }
    return mesh(n, pos, &nrm, nullptr);
}

void GlDrawTest::SetUp() {
    ASSERT_EQ(RiKernelStartModules(nullptr, nullptr), 0u);
    ASSERT_EQ(RiModuleIsInitialised(RI_MODULE_OPENGL, 0), 0u);
}

// Also runs after a failed SetUp or a test that stopped early, hence the null checks. Users go
// before what they use: the current lists are unset before they are destroyed, and the kernel
// stops last.
void GlDrawTest::TearDown() {
    RiPrimitiveListSet(nullptr);
    RiLightListSet(nullptr);
    if (primList) RiGenericReferenceDestroy(primList, nullptr);
    if (lightList) RiGenericReferenceDestroy(lightList, nullptr);
    // An instance frees only its element list: the elements go on their own.
    for (RtPrim *p : prims) RiPrimitiveDestroy(p);
    // An inner instance is recorded after its own elements, so going backwards destroys it before
    // them. Elements that are also in prims are already gone and must not be destroyed twice.
    for (auto e = elements.rbegin(); e != elements.rend(); ++e)
        if (std::find(prims.begin(), prims.end(), *e) == prims.end()) RiPrimitiveDestroy(*e);
    for (RtShader *s : shaders) {
        // Done while OpenGL is still initialised, which ends a few lines further down.
        RiOpenGLShaderInvalidate(s, 3);
        RiShaderDestroy(s);
    }
    if (initialised) RiOpenGLTerminate();
    for (RtMaterial *m : materials) RiMaterialDestroy(m);
    if (view) {
        RiViewSet(nullptr);
        RiViewDestroy(view);
    }
    if (image) {
        RtData none{};
        none.type = RI_TYPE_GENERICPTR;
        // The driver's image control is cleared first, so it doesn't keep pointing at a freed
        // image.
        RiControlSet(RI_CONTROL_DRIVER_IMAGE, &none);
        RiImageDestroy(image);
    }
    RiKernelTerminate();
}

// Must come before render() and picture(), which use the image and size set here. A failed ASSERT
// returns from this method only, so the test body carries on unless it checks for the failure.
void GlDrawTest::target(int w, int h) {
    width = w;
    height = h;
    RtDriver *drv = RiDriverFindFromName("ridrvimg");
    ASSERT_NE(drv, nullptr);
    ASSERT_EQ(RiDriverSet(drv), 0u);
    image = RiImageCreate();
    ASSERT_NE(image, nullptr);
    image->width = (RtNat32)w;
    image->height = (RtNat32)h;
    ASSERT_EQ(RiImageAllocateData(image), 0u);
    RtData v{};
    v.type = RI_TYPE_GENERICPTR;
    v.u.ptr = image;
    ASSERT_EQ(RiControlSet(RI_CONTROL_DRIVER_IMAGE, &v), 0u);
    view = RiViewCreate();
    const RtPoint from = {0, 0, 10}, to = {0, 0, 0};
    const RtVector up = {0, 1, 0};
    ASSERT_EQ(RiViewSetPinhole(view, from, to, up, RI_VIEW_PERSPECTIVE, 40), 0u);
    ASSERT_EQ(RiViewSetResolution(view, (RtNat32)w, (RtNat32)h, 1.0), 0u);
    ASSERT_EQ(RiViewSet(view), 0u);
    // The zeroed value is black, the same background MesaReference clears to, so pixels that
    // nothing covers agree.
    RtData black{};
    black.type = RI_TYPE_COLOUR;
    RiControlSet(RI_CONTROL_OPENGL_BACKGROUND_COLOUR, &black);
}

// The value goes into the 32-bit member whatever type is given. A double needs controlDouble(),
// which fills a different member.
void GlDrawTest::control(RtControlId id, RtNat32 value, RtType type) {
    RtData d{};
    d.type = type;
    d.u.n32 = value;
    ASSERT_EQ(RiControlSet(id, &d), 0u) << std::hex << id;
}

void GlDrawTest::controlDouble(RtControlId id, double value) {
    RtData d{};
    d.type = RI_TYPE_DOUBLE;
    d.u.d = value;
    ASSERT_EQ(RiControlSet(id, &d), 0u) << std::hex << id;
}

// OpenGL is initialised on the first render, which lets a test set controls before that, and the
// flag tells TearDown to end it. Returns 2 if the start fails, otherwise the status of the render.
RtStatus GlDrawTest::render() {
    if (!initialised) {
        if (RiOpenGLInitialise() != 0) return 2;
        initialised = true;
    }
    // Clears the previous picture, so a render that writes nothing can't pass on old pixels.
    std::memset(image->data, 0, (size_t)image->rowSize * image->height);
    return RiOpenGLRender();
}

// Copies width * 3 bytes a row and steps by rowSize, which leaves out any padding at the row ends.
// The image already has its top row first, so unlike MesaReference::read() nothing is turned over.
Picture GlDrawTest::picture() const {
    Picture p;
    p.w = width;
    p.h = height;
    p.rgb.resize((size_t)width * height * 3);
    for (int y = 0; y < height; ++y)
        std::memcpy(&p.rgb[(size_t)y * width * 3], image->data + (size_t)y * image->rowSize, (size_t)width * 3);
    return p;
}

// Can be called again to replace the scene: the old list is unset before it is destroyed. The
// primitives are not recorded here, so a test that wants TearDown to free them must put them in
// prims.
void GlDrawTest::scene(const std::vector<RtPrim *> &top) {
    RiPrimitiveListSet(nullptr);
    if (primList) RiGenericReferenceDestroy(primList, nullptr);
    primList = RiPrimitiveListCreate((RtInt32)top.size(), (void *const *)top.data());
    ASSERT_EQ(RiPrimitiveListSet(primList), 0u);
}

// The shader is recorded for TearDown, so the caller must not destroy it. Returns null, with a
// test failure, if the kind can't be created.
RtShader *GlDrawTest::light(const char *kind) {
    RtShader *s = RiShaderCreate(RI_SHADER_CLASS_LIGHT, kind);
    EXPECT_NE(s, nullptr) << kind;
    if (s) shaders.push_back(s);
    return s;
}

void GlDrawTest::lights(const std::vector<RtShader *> &list) {
    RiLightListSet(nullptr);
    if (lightList) RiGenericReferenceDestroy(lightList, nullptr);
    lightList = RiGenericListCreate((RtInt32)list.size(), (void *const *)list.data());
    ASSERT_EQ(RiLightListSet(lightList), 0u);
}

void GlDrawTest::setArg(RtShader *shader, const char *name, const RtData &value) {
    ASSERT_EQ(RiShaderSetArg(shader, name, &value), 0u) << name;
}
void GlDrawTest::setColour(RtShader *shader, const char *name, double r, double g, double b) {
    RtData d{};
    d.type = RI_TYPE_COLOUR;
    d.u.dv[0] = r, d.u.dv[1] = g, d.u.dv[2] = b;
    setArg(shader, name, d);
}
void GlDrawTest::setPoint(RtShader *shader, const char *name, double x, double y, double z) {
    RtData d{};
    d.type = RI_TYPE_POINT;
    d.u.dv[0] = x, d.u.dv[1] = y, d.u.dv[2] = z;
    setArg(shader, name, d);
}
void GlDrawTest::setFloat(RtShader *shader, const char *name, double v) {
    RtData d{};
    d.type = RI_TYPE_FLOAT;
    d.u.d = v;
    setArg(shader, name, d);
}
void GlDrawTest::setEnum(RtShader *shader, const char *name, RtNat32 v) {
    RtData d{};
    d.type = RI_TYPE_ENUM;
    d.u.n32 = v;
    setArg(shader, name, d);
}

// The material is recorded before its shaders are made, so it is freed even if one of them is
// missing. The two shaders are let go here and not put in shaders, so TearDown doesn't handle
// them.
RtMaterial *GlDrawTest::material(const char *reflectance, double r, double g, double b) {
    RtMaterial *m = RiMaterialCreate();
    EXPECT_NE(m, nullptr);
    if (!m) return nullptr;
    materials.push_back(m);
    RtShader *colour = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "plain");
    if (colour) {
        setColour(colour, "colour", r, g, b);
        RiMaterialSetShader(m, colour);
        RiShaderDestroy(colour);
    }
    RtShader *refl = RiShaderCreate(RI_SHADER_CLASS_REFLECTANCE, reflectance);
    if (refl) {
        RiMaterialSetShader(m, refl);
        RiShaderDestroy(refl);
    }
    return m;
}

RtPrim *GlDrawTest::instance(const std::vector<RtPrim *> &elements, RtTransform *t) {
    RtGeomReference *list = nullptr;
    for (RtPrim *e : elements) {
        list = RiPrimitiveReferenceAppend(list, e);
        // The parameter hides the member of the same name, hence this->. Only the elements are
        // recorded: the new instance itself must go into prims or become an element of another
        // instance to be freed.
        this->elements.push_back(e);
    }
    RtPrim *p = RiPrimitiveCreateInstance(list);
    EXPECT_NE(p, nullptr);
    RiPrimitiveReferenceDestroy(list, 0); // the instance keeps a list of its own
    if (p && t) {
        EXPECT_EQ(RiPrimitiveSetTransform(p, t), 0u);
    }
    return p;
}

} // namespace gldraw
