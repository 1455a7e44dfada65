// egl_device.cpp - see egl_device.h.
#include "glren/egl_device.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>

#include <cstring>
#include <vector>

#include "quarn/ridriver.h"
#include "quarn/riimage.h"
#include "quarn/risystem.h"

namespace {

// Carries out the renderer's OpenGL device calls on EGL pbuffers, with one static record holding
// the contexts and counters. The root context is made on demand and lasts until terminate. Each
// frame context lasts from image begin to image end and shares GL objects with the root, so a
// texture made in one frame is there in the next. Image end reads pixels from the current context,
// so the frame must still be bound when it is called. Group begin and end bind the root for a
// while and then go back to an open frame.
struct Device {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLConfig config = nullptr;
    EGLContext root = EGL_NO_CONTEXT;
    EGLSurface rootSurface = EGL_NO_SURFACE;
    EGLContext frame = EGL_NO_CONTEXT;
    EGLSurface frameSurface = EGL_NO_SURFACE;
    RtImage *image = nullptr;
    bool begun = false, secondary = false;
    unsigned failStatus = 0;
    unsigned generation = 0;
    egldev::Log log;
};

Device &dev() {
    static Device d;
    return d;
}

bool openDisplay() {
    Device &d = dev();
    // The display is stored only after a config was found, so a display here also means a valid
    // config; a failed attempt is tried again on the next call.
    if (d.display != EGL_NO_DISPLAY) return true;
    auto getPlatformDisplay = (PFNEGLGETPLATFORMDISPLAYEXTPROC)eglGetProcAddress("eglGetPlatformDisplayEXT");
    if (!getPlatformDisplay) return false;
    EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) return false;
    const EGLint attributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8,
                                 EGL_BLUE_SIZE, 8, EGL_DEPTH_SIZE, 24, EGL_STENCIL_SIZE, 8,
                                 EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLint count = 0;
    if (!eglChooseConfig(display, attributes, &d.config, 1, &count) || count < 1) return false;
    // EGL starts out bound to OpenGL ES; without this the contexts would be created for that API.
    eglBindAPI(EGL_OPENGL_API);
    d.display = display;
    return true;
}

EGLSurface pbuffer(int w, int h) {
    const EGLint attributes[] = {EGL_WIDTH, w, EGL_HEIGHT, h, EGL_NONE};
    return eglCreatePbufferSurface(dev().display, dev().config, attributes);
}

bool ensureRoot() {
    Device &d = dev();
    if (!openDisplay()) return false;
    if (d.root != EGL_NO_CONTEXT) return true;
    d.root = eglCreateContext(d.display, d.config, EGL_NO_CONTEXT, nullptr);
    d.rootSurface = pbuffer(8, 8);
    ++d.generation;
    return d.root != EGL_NO_CONTEXT && d.rootSurface != EGL_NO_SURFACE;
}

RtImage *driverImage() {
    RtData v{};
    if (RiDriverGetControl(nullptr, RI_CONTROL_DRIVER_IMAGE, &v) != 0) return nullptr;
    return static_cast<RtImage *>(v.u.ptr);
}

} // namespace

namespace egldev {
namespace {
CgLookup g_cgLookup = nullptr;
} // namespace
Log &log() { return dev().log; }
// Leaves the contexts, the generation and the Cg lookup as they are, so a test that installs a
// lookup must remove it itself.
void reset() { dev().log = Log{}; dev().failStatus = 0; }
void failNextBegin(unsigned status) { dev().failStatus = status; }
bool available() { return ensureRoot(); }
unsigned rootGeneration() { return dev().generation; }
void setCgLookup(CgLookup lookup) { g_cgLookup = lookup; }
} // namespace egldev

extern "C" {

RtStatus RiOpenGLDeviceImageBegin(void) {
    Device &d = dev();
    if (d.begun) return 18;
    // The planned failure is used up by one begin: after failNextBegin(2) the next begin returns 2
    // and the one after it proceeds. A begin refused with 18 does not use it up.
    if (d.failStatus) {
        const unsigned s = d.failStatus;
        d.failStatus = 0;
        return s;
    }
    if (!ensureRoot()) return 2;
    RtImage *image = driverImage();
    if (!image || !image->width || !image->height) return 2;
    d.frame = eglCreateContext(d.display, d.config, d.root, nullptr);
    d.frameSurface = pbuffer((int)image->width, (int)image->height);
    if (d.frame == EGL_NO_CONTEXT || d.frameSurface == EGL_NO_SURFACE ||
        !eglMakeCurrent(d.display, d.frameSurface, d.frameSurface, d.frame))
        return 2;
    ++d.log.contextsMade;
    d.image = image;
    d.begun = true;
    ++d.log.imageBegins;
    return 0;
}

RtStatus RiOpenGLDeviceImageEnd(void) {
    Device &d = dev();
    if (!d.begun) return 18;
    ++d.log.imageEnds;
    RtImage *image = d.image;
    const int w = (int)image->width, h = (int)image->height;
    std::vector<unsigned char> rgba((size_t)w * h * 4);
    // The buffer holds rows of exactly w * 4 bytes. A pack alignment of 8 left by earlier drawing
    // would pad a 5 pixel row from 20 to 24 bytes and overrun it.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    const int bytes = (int)image->bitsPerPixel / 8;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // GL rows run upwards and image rows downwards: with h = 30, image row 0 takes GL row
            // 29.
            const unsigned char *p = &rgba[((size_t)(h - 1 - y) * w + x) * 4];
            unsigned char *q = image->data + (size_t)y * image->rowSize + (size_t)x * bytes;
            if (bytes == 1) q[0] = p[0];
            else std::memcpy(q, p, bytes >= 3 ? 3 : bytes);
        }
    // EGL only marks a context for deletion while it is current, so it is released before being
    // destroyed.
    eglMakeCurrent(d.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroySurface(d.display, d.frameSurface);
    eglDestroyContext(d.display, d.frame);
    d.frame = EGL_NO_CONTEXT;
    d.frameSurface = EGL_NO_SURFACE;
    d.begun = false;
    d.image = nullptr;
    return 0;
}

RtStatus RiOpenGLDeviceSwap(void) {
    ++dev().log.swaps;
    return 0;
}

RtInt32 RiOpenGLDeviceGroupId(void) { return dev().begun ? 1 : -1; }

RtStatus RiOpenGLDeviceBegin(RtInt32 group) {
    Device &d = dev();
    // Also refuses the -1 that RiOpenGLDeviceGroupId gives outside a frame. Group 0 then needs an
    // open frame and binds nothing; group 1 needs only the root.
    if (group < 0) return 2;
    if (group == 0) return d.begun ? 0 : 2;
    if (group != 1 || d.root == EGL_NO_CONTEXT) return 2;
    ++d.log.groupBegins;
    d.secondary = true;
    return eglMakeCurrent(d.display, d.rootSurface, d.rootSurface, d.root) ? 0 : 2;
}

RtStatus RiOpenGLDeviceEnd(void) {
    Device &d = dev();
    if (!d.secondary) return 2;
    d.secondary = false;
    if (d.begun) return eglMakeCurrent(d.display, d.frameSurface, d.frameSurface, d.frame) ? 0 : 2;
    eglMakeCurrent(d.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    return 0;
}

RtStatus RiOpenGLDeviceTerminate(void) {
    Device &d = dev();
    ++d.log.terminates;
    if (d.root != EGL_NO_CONTEXT) {
        eglMakeCurrent(d.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroySurface(d.display, d.rootSurface);
        eglDestroyContext(d.display, d.root);
        d.root = EGL_NO_CONTEXT;
        d.rootSurface = EGL_NO_SURFACE;
    }
    return 0;
}

RtStatus RiOpenGLDeviceExtensionSupported(const char *name) {
    const char *all = reinterpret_cast<const char *>(glGetString(GL_EXTENSIONS));
    if (!all || !name) return 256;
    const size_t n = std::strlen(name);
    // A hit counts only between blanks or the ends of the list: GL_EXT_texture must not match
    // inside GL_EXT_texture3D, and the search goes on after such a hit.
    for (const char *p = all; (p = std::strstr(p, name)) != nullptr; p += n)
        if ((p == all || p[-1] == ' ') && (p[n] == '\0' || p[n] == ' ')) return 0;
    return 256;
}

// A lookup answers an entry point only when its extension is offered
// (EGL answers non-null for any name).
RtStatus RiOpenGLDeviceGetProc(const char *name, RtFunc *out) {
    if (!out) return 16;
    *out = nullptr;
    static const char *const SUFFIXES[][2] = {{"ARB", "GL_ARB_"}, {"EXT", "GL_EXT_"}, {"NV", "GL_NV_"}};
    const size_t n = std::strlen(name);
    bool offered = false;
    for (const auto &s : SUFFIXES) {
        const size_t k = std::strlen(s[0]);
        if (n > k && std::strcmp(name + n - k, s[0]) == 0) {
            const char *all = reinterpret_cast<const char *>(glGetString(GL_EXTENSIONS));
            // The check goes by family: a name ending in ARB passes once the list contains GL_ARB_
            // anywhere. Names with none of the three suffixes are answered 256.
            offered = all && std::strstr(all, s[1]) != nullptr;
        }
    }
    if (!offered) return 256;
    *out = reinterpret_cast<RtFunc>(eglGetProcAddress(name));
    return *out ? 0 : 256;
}

RtStatus RiOpenGLDeviceGetCgProc(const char *name, RtFunc *out) {
    if (!out) return 16;
    *out = name && egldev::g_cgLookup ? egldev::g_cgLookup(name) : nullptr;
    return *out ? 0 : 256;
}

RtStatus RiOpenGLDeviceQuery(RtNat32 item, RtData *out) {
    if (!out || item < 1 || item > 11) return 16;
    if (item > 6) return 16;
    GLint v = 0;
    // The six bit-depth enums are consecutive from GL_RED_BITS: red, green, blue, alpha, depth,
    // stencil, so item 5 reads the depth bits.
    glGetIntegerv(GL_RED_BITS + (item - 1), &v);
    out->type = RI_TYPE_NAT32;
    out->u.n32 = (RtNat32)v;
    return 0;
}

} // extern "C"
