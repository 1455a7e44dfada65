// The GL layer over EGL pbuffers on the surfaceless platform: pixel formats,
// DCs with DIB sections, contexts with deferred sharing and a pool of
// backend contexts per format and share group.
#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>
#include <dlfcn.h>
#include <fenv.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "quarngl.h"

namespace {

// ------------------------------------------------------------ pixel formats

WgPixelFormat makeFormat(uint32_t flags, uint8_t colour, uint8_t r, uint8_t rs, uint8_t g, uint8_t gs, uint8_t b,
                         uint8_t bs, uint8_t a, uint8_t as, uint8_t depth, uint8_t stencil) {
    // Flags, bit counts and shifts come from the caller; the rest is the same for each entry. The
    // shifts give a channel's lowest bit in the pixel, so red 8 at shift 16 fills bits 16 to 23.
    WgPixelFormat f{};
    f.size = sizeof(WgPixelFormat);
    f.version = 1;
    f.flags = flags | WG_PFD_SUPPORT_OPENGL | WG_PFD_GENERIC_FORMAT;
    f.pixelType = WG_PFD_TYPE_RGBA;
    f.colorBits = colour;
    f.redBits = r, f.redShift = rs, f.greenBits = g, f.greenShift = gs, f.blueBits = b, f.blueShift = bs;
    f.alphaBits = a, f.alphaShift = as;
    f.depthBits = depth, f.stencilBits = stencil;
    return f;
}

// The built-in list: window formats (double- and single-buffered) and
// bitmap formats of 32, 24, 16 and 8 bits, each with a 32-bit depth buffer
// and a 24-bit depth with 8 stencil bits.
std::vector<WgPixelFormat> builtinFormats() {
    // The order of this list is the public numbering: formatAt maps index 1 to the first entry, so
    // moving an entry changes what a stored format index means.
    const uint32_t win = WG_PFD_DRAW_TO_WINDOW;
    const uint32_t bmp = WG_PFD_DRAW_TO_BITMAP | WG_PFD_SUPPORT_GDI;
    return {
        makeFormat(win | WG_PFD_DOUBLEBUFFER | WG_PFD_SWAP_COPY, 32, 8, 16, 8, 8, 8, 0, 8, 24, 24, 8),
        makeFormat(win | WG_PFD_DOUBLEBUFFER | WG_PFD_SWAP_COPY, 32, 8, 16, 8, 8, 8, 0, 8, 24, 32, 0),
        makeFormat(win | WG_PFD_SUPPORT_GDI, 32, 8, 16, 8, 8, 8, 0, 8, 24, 24, 8),
        makeFormat(win | WG_PFD_SUPPORT_GDI, 32, 8, 16, 8, 8, 8, 0, 8, 24, 32, 0),
        makeFormat(bmp, 32, 8, 16, 8, 8, 8, 0, 8, 24, 32, 0),
        makeFormat(bmp, 32, 8, 16, 8, 8, 8, 0, 8, 24, 24, 8),
        makeFormat(bmp, 24, 8, 16, 8, 8, 8, 0, 0, 0, 32, 0),
        makeFormat(bmp, 24, 8, 16, 8, 8, 8, 0, 0, 0, 24, 8),
        makeFormat(bmp, 16, 5, 11, 6, 5, 5, 0, 0, 0, 32, 0),
        makeFormat(bmp, 16, 5, 11, 6, 5, 5, 0, 0, 0, 24, 8),
        makeFormat(bmp | WG_PFD_NEED_PALETTE, 8, 3, 0, 3, 3, 2, 6, 0, 0, 32, 0),
        makeFormat(bmp | WG_PFD_NEED_PALETTE, 8, 3, 0, 3, 3, 2, 6, 0, 0, 24, 8),
    };
}

// ----------------------------------------------------------------- records

struct Bitmap {
    // A DIB section, or the placeholder inside a memory DC. The bitmap owns its bits until
    // WgDeleteBitmap hands them to dropBits. Its pbuffer appears at the first WgMakeCurrent on it,
    // and surfaceConfig records what that pbuffer was made with, because the surface pool needs
    // the configuration back.
    WnBitmapInfoHeader header{};
    uint32_t masks[3] = {};
    WnRgbQuad colours[256] = {};
    uint8_t *bits = nullptr;
    int width = 0, height = 0, bpp = 0, stride = 0;
    bool bottomUp = true;
    // Set for the placeholder in a Dc. It has no pixel memory, so readIntoBitmap, WgBitBlt and
    // WgSetDIBColorTable test this before they touch bits.
    bool stock = false;
    EGLSurface surface = EGL_NO_SURFACE;
    EGLConfig surfaceConfig = nullptr;
};

// A device context for a window or for memory. For a memory DC, bitmap is set at creation and
// WgSelectBitmap stores no null there, so code that has checked memory may follow the pointer. A
// window's format is not kept here but in g_windows, so that all DCs of one window agree on it.
struct Dc {
    bool memory = false;
    WnWindow window = nullptr;
    Bitmap *bitmap = nullptr;   // memory DC: the selected bitmap
    Bitmap stock;               // memory DC: the 1 x 1 bitmap selected at creation
    int format = 0;             // memory DC: its pixel format
    WnPalette palette = nullptr;
};

// A window's GL drawable: its pixel format and the pbuffer it is drawn in.
struct WindowRec {
    int format = 0;
    EGLSurface surface = EGL_NO_SURFACE;
    int width = 0, height = 0;
};

// A context as the caller sees it. Its backend, the real EGL context, is made at the first
// WgMakeCurrent or when a context sharing its lists needs it. Until then WgShareLists can still
// choose a root, which EGL accepts only at creation.
struct Context {
    int format = 0;
    EGLConfig config = nullptr;
    EGLContext backend = EGL_NO_CONTEXT;
    Context *root = nullptr;     // the context whose lists this one shares
    bool madeCurrent = false;    // viewport set at the first make-current
    bool fromPool = false;       // the backend came from the pool: reset at next make-current
    // True while some thread has this context current. Other threads can't see t_context, so this
    // flag is how they learn that they must not take or delete it.
    bool current = false;
};

// A backend whose Context was deleted, kept for reuse. It already shares lists with root's
// backend, so it may go only to a context with the same root and the same configuration.
struct PoolEntry {
    Context *root;
    EGLConfig config;
    EGLContext backend;
};

// An unused pbuffer. Configuration and size must both match for takeSurface to hand it out again.
struct SurfaceEntry {
    EGLConfig config;
    int width, height;
    EGLSurface surface;
};

// The limit holds per root, not for the whole pool: with three roots, up to twelve backends may
// wait in g_pool.
constexpr size_t POOL_PER_GROUP = 4;
constexpr size_t SURFACE_POOL = 6;

// Guards the g_ variables. The helpers in this namespace take no lock themselves and count on the
// entry point that called them to hold it. The t_ variables need none, since each thread has its
// own.
std::recursive_mutex g_lock;
EGLDisplay g_display = EGL_NO_DISPLAY;
bool g_displayTried = false;
std::vector<WgPixelFormat> g_formats = builtinFormats();
std::set<Dc *> g_dcs;
std::set<Bitmap *> g_bitmaps;
std::set<Context *> g_contexts;
std::map<WnWindow, WindowRec> g_windows;
std::vector<PoolEntry> g_pool;
std::vector<SurfaceEntry> g_surfaces;
// Counts successful eglCreateContext calls and is not lowered when a backend is destroyed; a
// backend taken from the pool does not raise it.
int g_backendsMade = 0;
// Pixel memory of deleted DIB sections, kept for the next DIB of the same
// size: a frame's DIB is made and deleted every frame, and fresh pages of a
// large block cost more than the frame.
// The blocks go with the process: freed when the pool itself goes.
struct SpareBits : std::vector<std::pair<size_t, uint8_t *>> {
    ~SpareBits() {
        for (const auto &spare : *this) ::operator delete(spare.second);
    }
};
SpareBits g_spareBits;
constexpr size_t SPARE_BITS = 2;

// Only an exact size matches. A reused block still holds the old picture, so the caller must clear
// it; null comes back when memory runs out.
uint8_t *takeBits(size_t size) {
    for (size_t i = 0; i < g_spareBits.size(); ++i) {
        if (g_spareBits[i].first == size) {
            uint8_t *bits = g_spareBits[i].second;
            g_spareBits.erase(g_spareBits.begin() + (long)i);
            return bits;
        }
    }
    return static_cast<uint8_t *>(::operator new(size, std::nothrow));
}

void dropBits(size_t size, uint8_t *bits) {
    if (!bits) return;
    // The newest block goes to the back and the oldest leaves from the front. With a limit of 2,
    // the third block dropped frees the first.
    g_spareBits.emplace_back(size, bits);
    if (g_spareBits.size() > SPARE_BITS) {
        ::operator delete(g_spareBits.front().second);
        g_spareBits.erase(g_spareBits.begin());
    }
}

// What is current on this thread. t_surface is kept apart from t_dc so that dropSurface can tell
// whether a pbuffer it is about to pool is still bound here, even after WgReleaseDC has cleared
// t_dc.
thread_local Context *t_context = nullptr;
thread_local Dc *t_dc = nullptr;
thread_local EGLSurface t_surface = EGL_NO_SURFACE;

using Guard = std::lock_guard<std::recursive_mutex>;

EGLDisplay display() {
    // The display is opened once. A failed attempt is remembered too, so later calls return
    // EGL_NO_DISPLAY at once instead of trying again.
    if (g_display != EGL_NO_DISPLAY || g_displayTried) return g_display;
    g_displayTried = true;
    auto getPlatformDisplay = (PFNEGLGETPLATFORMDISPLAYEXTPROC)eglGetProcAddress("eglGetPlatformDisplayEXT");
    if (!getPlatformDisplay) return EGL_NO_DISPLAY;
    EGLDisplay d = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (d == EGL_NO_DISPLAY || !eglInitialize(d, &major, &minor)) return EGL_NO_DISPLAY;
    g_display = d;
    return d;
}

const WgPixelFormat *formatAt(int index) {
    // Indices start at 1, and 0 stands for no format set. An unset DC therefore gets null here,
    // which callers treat as failure.
    if (index < 1 || index > (int)g_formats.size()) return nullptr;
    return &g_formats[(size_t)index - 1];
}

// The EGL configuration that draws exactly the format's bits (an 8-bit
// palette format draws into 8-8-8 and is packed to 3-3-2 when read).
std::map<uint64_t, EGLConfig> g_configs; // by bit counts: the search is slow

EGLConfig configFor(const WgPixelFormat &f) {
    EGLDisplay d = display();
    if (d == EGL_NO_DISPLAY) return nullptr;
    int r = f.redBits, g = f.greenBits, b = f.blueBits, a = f.alphaBits;
    if (f.colorBits == 8) r = g = b = 8, a = 0;
    // Each count is an 8-bit field, so a byte apiece keeps the keys distinct. For 8-8-8-8 with 24
    // depth and 8 stencil bits the key is 0x081808080808.
    const uint64_t key = (uint64_t)r | (uint64_t)g << 8 | (uint64_t)b << 16 | (uint64_t)a << 24 |
                         (uint64_t)f.depthBits << 32 | (uint64_t)f.stencilBits << 40;
    auto known = g_configs.find(key);
    if (known != g_configs.end()) return known->second;
    const EGLint attributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLint count = 0;
    if (!eglChooseConfig(d, attributes, nullptr, 0, &count) || count <= 0) return nullptr;
    // The first call only counted the matches. The sizes are compared by hand below because
    // eglChooseConfig treats them as minimums and could return a deeper configuration than the
    // format promises.
    std::vector<EGLConfig> configs((size_t)count);
    eglChooseConfig(d, attributes, configs.data(), count, &count);
    for (EGLint i = 0; i < count; ++i) {
        EGLint v[7];
        const EGLint names[7] = {EGL_RED_SIZE, EGL_GREEN_SIZE, EGL_BLUE_SIZE, EGL_ALPHA_SIZE, EGL_DEPTH_SIZE,
                                 EGL_STENCIL_SIZE, EGL_SAMPLES};
        for (int k = 0; k < 7; ++k) eglGetConfigAttrib(d, configs[(size_t)i], names[k], &v[k]);
        if (v[0] == r && v[1] == g && v[2] == b && v[3] == a && v[4] == f.depthBits && v[5] == f.stencilBits &&
            v[6] == 0)
            return g_configs[key] = configs[(size_t)i];
    }
    // A search without a match is stored as null as well, so a format that can't be drawn costs
    // one search and not one per call.
    return g_configs[key] = nullptr;
}

// ----------------------------------------------------------------- surfaces

EGLSurface takeSurface(EGLConfig config, int width, int height) {
    // A pooled pbuffer keeps whatever was last drawn in it. When none fits, a new one is made, and
    // EGL_NO_SURFACE is returned if that fails.
    for (size_t i = 0; i < g_surfaces.size(); ++i) {
        if (g_surfaces[i].config == config && g_surfaces[i].width == width && g_surfaces[i].height == height) {
            EGLSurface s = g_surfaces[i].surface;
            g_surfaces.erase(g_surfaces.begin() + (long)i);
            return s;
        }
    }
    const EGLint attributes[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    return eglCreatePbufferSurface(display(), config, attributes);
}

void dropSurface(EGLConfig config, int width, int height, EGLSurface surface) {
    if (surface == EGL_NO_SURFACE) return;
    // A pbuffer still bound on this thread is unbound before it enters the pool; otherwise the
    // next owner would share it with the old context. That also ends the current context here, so
    // callers must not rely on t_context or t_dc afterwards.
    if (t_surface == surface) {
        eglMakeCurrent(display(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (t_context) t_context->current = false;
        t_context = nullptr, t_dc = nullptr, t_surface = EGL_NO_SURFACE;
    }
    g_surfaces.push_back(SurfaceEntry{config, width, height, surface});
    if (g_surfaces.size() > SURFACE_POOL) {
        eglDestroySurface(display(), g_surfaces.front().surface);
        g_surfaces.erase(g_surfaces.begin());
    }
}

bool windowClient(WnWindow window, int &width, int &height) {
    WnRect r{};
    if (!WnGetClientRect(window, &r)) return false;
    // A window with an empty client area still gets a 1 by 1 drawable, as a pbuffer without pixels
    // would be of no use to draw in.
    width = std::max(1, r.right - r.left);
    height = std::max(1, r.bottom - r.top);
    return true;
}

// Forgets windows that are gone, giving back their pbuffers.
void sweepWindows() {
    for (auto it = g_windows.begin(); it != g_windows.end();) {
        if (!WnIsWindow(it->first)) {
            // The format is looked up again because the surface pool needs the configuration,
            // which WindowRec does not store. A record without a surface is simply erased.
            const WgPixelFormat *f = formatAt(it->second.format);
            if (it->second.surface != EGL_NO_SURFACE && f)
                dropSurface(configFor(*f), it->second.width, it->second.height, it->second.surface);
            it = g_windows.erase(it);
        } else {
            ++it;
        }
    }
}

// ---------------------------------------------------------------- reading

// Reads the current drawable (width by height from its lower left corner)
// in the given layout at pack alignment 4, rows bottom first.
void readPixels(int width, int height, GLenum format, GLenum type, void *out) {
    GLint readFb = 0, packBuffer = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFb);
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuffer);
    // With a framebuffer object bound, the read would come from the application's own buffers, and
    // with a pack buffer bound, GL would take out as an offset into it. Both are unbound for the
    // read and put back afterwards, so the application notices nothing.
    if (readFb) glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    if (packBuffer) glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    // Alignment 4 gives the same row length as a DIB's stride. A 24-bit row of 5 pixels has 15
    // bytes and is padded to 16 by GL, and the stride formula in WgCreateDIBSection gives 16 too.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_SKIP_ROWS, 0);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_PACK_SWAP_BYTES, GL_FALSE);
    glPixelStorei(GL_PACK_LSB_FIRST, GL_FALSE);
    glReadPixels(0, 0, width, height, format, type, out);
    glPopClientAttrib();
    if (packBuffer) glBindBuffer(GL_PIXEL_PACK_BUFFER, (GLuint)packBuffer);
    if (readFb) glBindFramebuffer(GL_READ_FRAMEBUFFER, (GLuint)readFb);
}

// Writes what GL drew into the DIB's own layout.
void readIntoBitmap(Bitmap *b) {
    if (!b || !b->bits || b->stock) return;
    switch (b->bpp) {
    case 32: readPixels(b->width, b->height, GL_BGRA, GL_UNSIGNED_BYTE, b->bits); break;
    case 24: readPixels(b->width, b->height, GL_BGR, GL_UNSIGNED_BYTE, b->bits); break;
    case 16:
        // Green at 0x3E0 means 5-5-5, where blue is in the low bits and red starts at bit 10; GL's
        // 1-5-5-5 reversed layout puts them there and the alpha in bit 15. Otherwise the masks are
        // 5-6-5 with red on top, since WgCreateDIBSection accepts no third layout.
        if (b->masks[1] == 0x3E0)
            readPixels(b->width, b->height, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, b->bits);
        else
            readPixels(b->width, b->height, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, b->bits);
        break;
    // Red goes to bits 0 to 2, green to 3 to 5 and blue to 6 and 7, as the 8-bit formats' shifts
    // say: full red gives 0x07, full blue 0xC0.
    case 8: readPixels(b->width, b->height, GL_RGB, GL_UNSIGNED_BYTE_2_3_3_REV, b->bits); break;
    default: break;
    }
}

// Copies the current window drawable into the window's surface.
void copyToWindow(WnWindow window, int width, int height) {
    std::vector<uint8_t> pixels;
    try {
        pixels.resize((size_t)width * height * 4);
    } catch (const std::bad_alloc &) {
        return;
    }
    // Reads from whatever is current on this thread, so the caller must first have made sure that
    // this is the window's own pbuffer.
    readPixels(width, height, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
    WnBitmapInfo info{};
    info.header.size = 40;
    info.header.width = width;
    // A positive height marks the rows as bottom first, which is how readPixels delivers them, so
    // the picture needs no flipping.
    info.header.height = height;
    info.header.planes = 1;
    info.header.bitCount = 32;
    info.header.compression = WN_BI_RGB;
    WnDc dc = WnGetDC(window);
    if (!dc) return;
    WnSetDIBitsToDevice(dc, 0, 0, (uint32_t)width, (uint32_t)height, 0, 0, 0, (uint32_t)height, pixels.data(), &info,
                        WN_DIB_RGB_COLORS);
    WnReleaseDC(window, dc);
}

// Brings the target of the thread's current DC up to date.
void flushCurrent(bool release) {
    // Either may be null, for instance after WgReleaseDC has freed the DC under a current context.
    // Then there is no target to write to.
    if (!t_context || !t_dc) return;
    if (t_dc->memory) {
        readIntoBitmap(t_dc->bitmap);
        return;
    }
    const WgPixelFormat *f = formatAt(t_context->format);
    bool single = f && !(f->flags & WG_PFD_DOUBLEBUFFER);
    // A memory DC is read back at each flush, but a window only when a single-buffered context is
    // let go or made current again. Double-buffered pictures reach the window through
    // WgSwapBuffers alone, so an unfinished frame is not shown here.
    if (release && single) {
        auto it = g_windows.find(t_dc->window);
        if (it != g_windows.end()) copyToWindow(t_dc->window, it->second.width, it->second.height);
    }
}

// ---------------------------------------------------------------- backends

void pushDefaults() {
    // Must run while the state is still GL's default, right after the first make-current. The
    // saved copy lies at the bottom of both stacks, where resetDefaults finds it by popping
    // everything.
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glPushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
}

// Gives a pooled backend GL's default state again: the attribute stacks
// are popped to the defaults pushed at creation, the matrix stacks reset,
// and the bindings outside the attribute groups cleared.
void resetDefaults() {
    GLint depth = 0;
    // Pops whatever the last owner left pushed as well as the defaults. If the owner left two
    // levels of its own, the depth is 3 and the third pop restores the defaults.
    glGetIntegerv(GL_ATTRIB_STACK_DEPTH, &depth);
    for (; depth > 0; --depth) glPopAttrib();
    glGetIntegerv(GL_CLIENT_ATTRIB_STACK_DEPTH, &depth);
    for (; depth > 0; --depth) glPopClientAttrib();
    GLint units = 1;
    glGetIntegerv(GL_MAX_TEXTURE_UNITS, &units);
    // Counting down leaves texture unit 0 active at the end, as in a new context.
    for (GLint u = units - 1; u >= 0; --u) {
        glActiveTexture(GL_TEXTURE0 + (GLenum)u);
        glMatrixMode(GL_TEXTURE);
        glGetIntegerv(GL_TEXTURE_STACK_DEPTH, &depth);
        // The lowest matrix of a stack can't be popped, so the loop stops at depth 1 and that
        // matrix is set to identity. Attribute groups do not cover matrix contents, so the pops
        // above left them alone.
        for (; depth > 1; --depth) glPopMatrix();
        glLoadIdentity();
        glBindTexture(GL_TEXTURE_1D, 0);
        glBindTexture(GL_TEXTURE_2D, 0);
        glBindTexture(GL_TEXTURE_3D, 0);
        glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    }
    // Model-view comes last so that it stays the selected matrix mode, which is GL's default.
    const GLenum modes[] = {GL_PROJECTION, GL_MODELVIEW};
    const GLenum depths[] = {GL_PROJECTION_STACK_DEPTH, GL_MODELVIEW_STACK_DEPTH};
    for (int i = 0; i < 2; ++i) {
        glMatrixMode(modes[i]);
        glGetIntegerv(depths[i], &depth);
        for (; depth > 1; --depth) glPopMatrix();
        glLoadIdentity();
    }
    glUseProgram(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glBindVertexArray(0);
    // Clears errors the last owner left or the reset raised, so that the next owner's first
    // glGetError does not report them.
    while (glGetError() != GL_NO_ERROR) {
    }
    // The stacks are empty now, so the defaults are saved again for the next time this backend
    // goes through the pool.
    pushDefaults();
}

EGLContext backendOf(Context *c);

EGLContext makeBackend(Context *c) {
    EGLContext share = EGL_NO_CONTEXT;
    // The root's backend must exist first, since EGL fixes sharing when a context is created. A
    // context can be its own root: after sharing A to B, sharing B to A sets A's root to A. The
    // comparison with c keeps that from recursing without end.
    if (c->root && c->root != c) share = backendOf(c->root);
    if (c->root && c->root != c) {
        for (size_t i = 0; i < g_pool.size(); ++i) {
            if (g_pool[i].root == c->root && g_pool[i].config == c->config) {
                EGLContext b = g_pool[i].backend;
                g_pool.erase(g_pool.begin() + (long)i);
                // The state can't be reset here, as the backend is not current yet; WgMakeCurrent
                // does it when it sees this flag.
                c->fromPool = true;
                return b;
            }
        }
    }
    // The API choice belongs to the calling thread and decides what kind of context
    // eglCreateContext makes, so it is set each time and not once at start.
    eglBindAPI(EGL_OPENGL_API);
    EGLContext b = eglCreateContext(display(), c->config, share, nullptr);
    if (b != EGL_NO_CONTEXT) ++g_backendsMade;
    return b;
}

EGLContext backendOf(Context *c) {
    // A failed creation leaves EGL_NO_CONTEXT in place, so the next call tries again.
    if (c->backend == EGL_NO_CONTEXT) c->backend = makeBackend(c);
    return c->backend;
}

void destroyPoolOf(Context *root) {
    // The index moves on only when nothing was erased, because erasing shifts the next entry into
    // the current place.
    for (size_t i = 0; i < g_pool.size();) {
        if (g_pool[i].root == root) {
            eglDestroyContext(display(), g_pool[i].backend);
            g_pool.erase(g_pool.begin() + (long)i);
        } else {
            ++i;
        }
    }
}

Dc *dcOf(WgDc h) {
    Dc *d = reinterpret_cast<Dc *>(h);
    // The handle is only compared with the live set and not followed, so a stale, foreign or null
    // handle gives null. bitmapOf and contextOf work the same way.
    return g_dcs.count(d) ? d : nullptr;
}
Bitmap *bitmapOf(WgBitmap h) {
    Bitmap *b = reinterpret_cast<Bitmap *>(h);
    return g_bitmaps.count(b) ? b : nullptr;
}
Context *contextOf(WgContext h) {
    Context *c = reinterpret_cast<Context *>(h);
    return g_contexts.count(c) ? c : nullptr;
}

int dcFormat(Dc *d) {
    if (d->memory) return d->format;
    // Returns 0 for a window that has no record yet, the same value as for a memory DC without a
    // format.
    auto it = g_windows.find(d->window);
    return it == g_windows.end() ? 0 : it->second.format;
}

void releaseCurrent(bool flush) {
    // The flush reads pixels through GL, so it has to come before the context is unbound.
    if (flush) flushCurrent(true);
    eglMakeCurrent(display(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (t_context) t_context->current = false;
    t_context = nullptr, t_dc = nullptr, t_surface = EGL_NO_SURFACE;
}

} // namespace
// Filters the names for WgGetProcAddress. The filter matters because eglGetProcAddress may return
// a non-null address even for a function that does not exist.
bool supportedName(const char *name);
namespace {

} // namespace

extern "C" {

// ---------------------------------------------------------- pixel formats

int WgDescribePixelFormat(WgDc dc, int index, uint32_t size, WgPixelFormat *out) {
    Guard g(g_lock);
    const WgPixelFormat *f = formatAt(index);
    if (!f) return 0;
    // Copies no more than the caller's size, so a shorter structure gets only its leading fields.
    // With a null out the call just returns the number of formats, which is also the highest
    // index.
    if (out) std::memcpy(out, f, std::min<size_t>(size, sizeof(WgPixelFormat)));
    return (int)g_formats.size();
}

int WgSetPixelFormat(WgDc h, int index, const WgPixelFormat *) {
    Guard g(g_lock);
    Dc *d = dcOf(h);
    const WgPixelFormat *f = formatAt(index);
    if (!d || !f) return 0;
    if (d->memory) {
        // A format can be set once. Repeating the same index succeeds and any other fails, because
        // contexts and drawables may already depend on it.
        if (d->format) return d->format == index;
        if (!(f->flags & WG_PFD_DRAW_TO_BITMAP)) return 0;
        // A selected DIB must have the format's colour depth. The placeholder is exempt, so the
        // format may also be set before a DIB is selected.
        if (d->bitmap && !d->bitmap->stock && d->bitmap->bpp != f->colorBits) return 0;
        d->format = index;
        return 1;
    }
    if (!WnIsWindow(d->window) || !(f->flags & WG_PFD_DRAW_TO_WINDOW)) return 0;
    // Creates the record if the window has none. It belongs to the window, so the format outlives
    // this DC and holds for the window's later DCs.
    WindowRec &w = g_windows[d->window];
    if (w.format) return w.format == index;
    w.format = index;
    return 1;
}

int WgGetPixelFormat(WgDc h) {
    Guard g(g_lock);
    Dc *d = dcOf(h);
    return d ? dcFormat(d) : 0;
}

// --------------------------------------------------------------- DCs

WgDc WgGetDC(WnWindow window) {
    Guard g(g_lock);
    if (!WnIsWindow(window)) return nullptr;
    // Nothing reports a closed window to this layer, so each request for a window DC is used to
    // drop the records of those that are gone.
    sweepWindows();
    Dc *d = new (std::nothrow) Dc;
    if (!d) return nullptr;
    d->window = window;
    g_dcs.insert(d);
    return reinterpret_cast<WgDc>(d);
}

int WgReleaseDC(WnWindow window, WgDc h) {
    Guard g(g_lock);
    Dc *d = dcOf(h);
    if (!d || d->memory || d->window != window) return 0;
    // The context stays current without a DC: flushes then do nothing, but dropSurface still knows
    // the bound pbuffer through t_surface.
    if (t_dc == d) t_dc = nullptr;
    g_dcs.erase(d);
    delete d;
    return 1;
}

WgDc WgCreateMemoryDC(void) {
    Guard g(g_lock);
    Dc *d = new (std::nothrow) Dc;
    if (!d) return nullptr;
    d->memory = true;
    d->stock.stock = true;
    d->stock.width = d->stock.height = 1;
    // From here on the DC has a bitmap. The placeholder is part of the Dc and not in g_bitmaps, so
    // WgDeleteBitmap refuses it.
    d->bitmap = &d->stock;
    g_dcs.insert(d);
    return reinterpret_cast<WgDc>(d);
}

int WgDeleteDC(WgDc h) {
    Guard g(g_lock);
    Dc *d = dcOf(h);
    if (!d || !d->memory) return 0;
    // Unbinds without reading back, so drawing since the last flush does not reach the bitmap.
    // Callers that want it call WgGdiFlush first.
    if (t_dc == d) releaseCurrent(false);
    g_dcs.erase(d);
    delete d;
    return 1;
}

WgBitmap WgCreateDIBSection(const WnBitmapInfo *info, uint32_t usage, void **bits) {
    Guard g(g_lock);
    if (bits) *bits = nullptr;
    if (!info) return nullptr;
    const WnBitmapInfoHeader &hd = info->header;
    int bpp = hd.bitCount;
    if (bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return nullptr;
    // A negative height means the rows are stored top first. The sign is removed in 64 bits, since
    // the lowest 32-bit value has no positive counterpart.
    int64_t height = hd.height < 0 ? -(int64_t)hd.height : hd.height;
    if (hd.width <= 0 || height <= 0 || (int64_t)hd.width * height > ((int64_t)1 << 27)) return nullptr;
    auto *b = new (std::nothrow) Bitmap;
    if (!b) return nullptr;
    b->header = hd;
    b->width = hd.width;
    b->height = (int)height;
    b->bpp = bpp;
    b->bottomUp = hd.height > 0;
    // Rows are rounded up to whole 32-bit words: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32
    // gives 3 words, so the stride is 12 bytes for 9 bytes of pixels.
    b->stride = ((b->width * bpp + 31) / 32) * 4;
    // The masks or the colour table follow the 40-byte header directly.
    const uint8_t *table = reinterpret_cast<const uint8_t *>(info) + 40;
    if (bpp == 16) {
        if (hd.compression == WN_BI_BITFIELDS) {
            std::memcpy(b->masks, table, sizeof b->masks);
        } else {
            b->masks[0] = 0x7C00, b->masks[1] = 0x3E0, b->masks[2] = 0x1F;
        }
        bool is565 = b->masks[0] == 0xF800 && b->masks[1] == 0x7E0 && b->masks[2] == 0x1F;
        bool is555 = b->masks[0] == 0x7C00 && b->masks[1] == 0x3E0 && b->masks[2] == 0x1F;
        // Only these two layouts are accepted, because readIntoBitmap and WgBitBlt tell them apart
        // by the green mask alone.
        if (!is565 && !is555) {
            delete b;
            return nullptr;
        }
    } else if (bpp == 8 && usage == WN_DIB_RGB_COLORS) {
        // A clrUsed of 0 means a full table of 256 entries, and larger counts are cut to 256, the
        // size of colours.
        uint32_t n = hd.clrUsed ? std::min<uint32_t>(hd.clrUsed, 256) : 256;
        std::memcpy(b->colours, table, n * sizeof(WnRgbQuad));
    }
    b->bits = takeBits((size_t)b->stride * b->height);
    if (!b->bits) {
        delete b;
        return nullptr;
    }
    // The block may come from g_spareBits with an old picture in it, and a new DIB has to start
    // out black.
    std::memset(b->bits, 0, (size_t)b->stride * b->height);
    g_bitmaps.insert(b);
    if (bits) *bits = b->bits;
    return reinterpret_cast<WgBitmap>(b);
}

int WgDeleteBitmap(WgBitmap h) {
    Guard g(g_lock);
    Bitmap *b = bitmapOf(h);
    if (!b) return 0;
    for (Dc *d : g_dcs)
        if (d->bitmap == b) return 0; // still selected
    // The pbuffer goes back under the size and configuration it was made with, so this must happen
    // before the record is deleted.
    dropSurface(b->surfaceConfig, b->width, b->height, b->surface);
    g_bitmaps.erase(b);
    dropBits((size_t)b->stride * b->height, b->bits);
    delete b;
    return 1;
}

WgBitmap WgSelectBitmap(WgDc h, WgBitmap bitmap) {
    Guard g(g_lock);
    Dc *d = dcOf(h);
    if (!d || !d->memory) return nullptr;
    // The placeholder is not in g_bitmaps, so its handle is compared directly. That lets a caller
    // restore the bitmap it got back from its first selection, though only in the DC that handle
    // came from.
    Bitmap *b = bitmap == reinterpret_cast<WgBitmap>(&d->stock) ? &d->stock : bitmapOf(bitmap);
    if (!b) return nullptr;
    for (Dc *o : g_dcs)
        if (o != d && o->bitmap == b && !b->stock) return nullptr; // one DC at a time
    // The pbuffer in use belongs to the old bitmap. The picture is written there before the
    // switch, and the context is unbound, so the caller must call WgMakeCurrent again to draw into
    // the new one.
    if (t_dc == d) releaseCurrent(true);
    Bitmap *previous = d->bitmap;
    d->bitmap = b;
    return reinterpret_cast<WgBitmap>(previous);
}

uint32_t WgSetDIBColorTable(WgDc h, uint32_t start, uint32_t count, const WnRgbQuad *colours) {
    Guard g(g_lock);
    Dc *d = dcOf(h);
    if (!d || !d->memory || !colours || d->bitmap->stock || d->bitmap->bpp != 8 || start >= 256) return 0;
    // Entries past the table's end are dropped: start 250 with count 10 sets 6 and returns 6.
    uint32_t n = std::min<uint32_t>(count, 256 - start);
    std::memcpy(d->bitmap->colours + start, colours, n * sizeof(WnRgbQuad));
    return n;
}

int WgGdiFlush(WgDc h) {
    Guard g(g_lock);
    Dc *d = dcOf(h);
    if (!d) return 0;
    if (t_dc == d) flushCurrent(false);
    return 1;
}

int WgBitBlt(WnDc dst, int32_t x, int32_t y, int32_t width, int32_t height, WgDc h, int32_t xSrc, int32_t ySrc) {
    Guard g(g_lock);
    Dc *d = dcOf(h);
    if (!d || !d->memory || !dst) return 0;
    // GL draws into the pbuffer, not the DIB, so the pixels are fetched first if this DC is the
    // one being drawn to.
    if (t_dc == d) flushCurrent(false);
    Bitmap *b = d->bitmap;
    if (b->stock || width <= 0 || height <= 0) return 1;
    // The part of the rectangle on the bitmap, as 32-bit top-down rows.
    int x0 = std::max(0, xSrc), y0 = std::max(0, ySrc);
    // The sums are made in 64 bits so that a large offset plus width can't overflow. With xSrc -5,
    // width 20 and a bitmap 10 wide, x0 is 0 and x1 is 10, so 10 columns are copied.
    int x1 = (int)std::min<int64_t>((int64_t)xSrc + width, b->width);
    int y1 = (int)std::min<int64_t>((int64_t)ySrc + height, b->height);
    if (x1 <= x0 || y1 <= y0) return 1;
    int w = x1 - x0, hh = y1 - y0;
    std::vector<uint32_t> pixels;
    try {
        pixels.resize((size_t)w * hh);
    } catch (const std::bad_alloc &) {
        return 0;
    }
    for (int v = 0; v < hh; ++v) {
        int top = y0 + v;
        // A bottom-up DIB keeps its top row last: with height 10, top row 0 is read from stored
        // row 9.
        const uint8_t *row = b->bits + (size_t)(b->bottomUp ? b->height - 1 - top : top) * b->stride;
        for (int u = 0; u < w; ++u) {
            int px = x0 + u;
            uint32_t r = 0, gg = 0, bb = 0;
            switch (b->bpp) {
            case 32:
            case 24: {
                const uint8_t *p = row + (size_t)px * (b->bpp / 8);
                bb = p[0], gg = p[1], r = p[2];
                break;
            }
            case 16: {
                uint16_t p;
                std::memcpy(&p, row + 2 * px, 2);
                if (b->masks[1] == 0x7E0) {
                    // Each channel is scaled to the full range and not just shifted, so that its
                    // maximum becomes 255: a 5-bit 31 gives 255 and 16 gives 131.
                    r = ((p >> 11) & 31) * 255 / 31, gg = ((p >> 5) & 63) * 255 / 63, bb = (p & 31) * 255 / 31;
                } else {
                    r = ((p >> 10) & 31) * 255 / 31, gg = ((p >> 5) & 31) * 255 / 31, bb = (p & 31) * 255 / 31;
                }
                break;
            }
            default: {
                // For 8 bits the byte is an index into the DIB's own table. GL has stored 3-3-2
                // values there, so the colours are right only if the table was filled to match
                // that layout.
                const WnRgbQuad &q = b->colours[row[px]];
                r = q.red, gg = q.green, bb = q.blue;
                break;
            }
            }
            pixels[(size_t)v * w + u] = (r << 16) | (gg << 8) | bb;
        }
    }
    WnBitmapInfo info{};
    info.header.size = 40;
    info.header.width = w;
    // Negative because the rows were gathered top first.
    info.header.height = -hh;
    info.header.planes = 1;
    info.header.bitCount = 32;
    info.header.compression = WN_BI_RGB;
    // The target moves by what was clipped off at the left and top. In the example with xSrc -5
    // the copy starts at x + 5, so each pixel lands where it would have without clipping.
    return WnSetDIBitsToDevice(dst, x + (x0 - xSrc), y + (y0 - ySrc), (uint32_t)w, (uint32_t)hh, 0, 0, 0,
                               (uint32_t)hh, pixels.data(), &info, WN_DIB_RGB_COLORS) != 0;
}

WnPalette WgSelectPalette(WgDc h, WnPalette palette, int) {
    Guard g(g_lock);
    Dc *d = dcOf(h);
    if (!d) return nullptr;
    // A DC that has had no palette selected reports the default one, so the caller has a handle to
    // select back later.
    WnPalette previous = d->palette ? d->palette : WnGetStockObject(WN_DEFAULT_PALETTE);
    d->palette = palette;
    return previous;
}

uint32_t WgRealizePalette(WgDc h) {
    Guard g(g_lock);
    Dc *d = dcOf(h);
    if (!d || !d->palette) return 0;
    return WnGetPaletteEntries(d->palette, 0, 0, nullptr);
}

int WgScreen565(void) { return 1; }

// ------------------------------------------------------------- contexts

WgContext WgCreateContext(WgDc h) {
    Guard g(g_lock);
    Dc *d = dcOf(h);
    if (!d) return nullptr;
    // The DC must already have a format: index 0 gives no entry in formatAt, and the call fails.
    int index = dcFormat(d);
    const WgPixelFormat *f = formatAt(index);
    if (!f) return nullptr;
    EGLConfig config = configFor(*f);
    if (!config) return nullptr;
    auto *c = new (std::nothrow) Context;
    if (!c) return nullptr;
    c->format = index;
    c->config = config;
    g_contexts.insert(c);
    return reinterpret_cast<WgContext>(c);
}

int WgDeleteContext(WgContext h) {
    Guard g(g_lock);
    Context *c = contextOf(h);
    if (!c) return 0;
    if (t_context == c) releaseCurrent(true);
    // If it was current on this thread, the line above has cleared the flag, so one still set
    // belongs to another thread.
    if (c->current) return 0; // current on another thread
    // Pooled backends are found by their root's address, which is about to become invalid, so none
    // may stay behind.
    destroyPoolOf(c);
    // A sharer without a backend would later ask this context for one, so its root is cleared and
    // it will start a group of its own. One that has a backend keeps its lists through EGL and
    // needs the root no more for that.
    for (Context *o : g_contexts)
        if (o->root == c && o->backend == EGL_NO_CONTEXT) o->root = nullptr;
    if (c->backend != EGL_NO_CONTEXT) {
        bool pooled = false;
        // The root may have been deleted already, so it is looked up in g_contexts before use.
        // Contexts without another root are not pooled, since makeBackend searches the pool only
        // for sharers.
        if (c->root && c->root != c && g_contexts.count(c->root)) {
            size_t n = 0;
            for (const PoolEntry &e : g_pool)
                if (e.root == c->root) ++n;
            if (n < POOL_PER_GROUP) {
                g_pool.push_back(PoolEntry{c->root, c->config, c->backend});
                pooled = true;
            }
        }
        if (!pooled) eglDestroyContext(display(), c->backend);
    }
    g_contexts.erase(c);
    delete c;
    return 1;
}

int WgMakeCurrent(WgDc hdc, WgContext hctx) {
    Guard g(g_lock);
    if (!hdc && !hctx) {
        if (t_context) releaseCurrent(true);
        return 1;
    }
    Dc *d = dcOf(hdc);
    Context *c = contextOf(hctx);
    if (!d || !c) return 0;
    // A context may be current on one thread at a time. Making it current again on its own thread
    // is allowed, for example with another DC.
    if (c->current && t_context != c) return 0; // current on another thread
    if (dcFormat(d) != c->format) return 0;
    // The old target is written while its context and pbuffer are still bound. After
    // eglMakeCurrent, or after dropSurface below on a resize, its pixels could no longer be read.
    if (t_context) flushCurrent(true);
    // The drawable: the window's pbuffer at its client size, or the DIB's.
    EGLSurface surface = EGL_NO_SURFACE;
    int width = 1, height = 1;
    if (d->memory) {
        Bitmap *b = d->bitmap;
        width = b->width, height = b->height;
        // The pbuffer stays with the bitmap between calls and is replaced only if the context has
        // another configuration, since the surface must match its context.
        if (b->surface == EGL_NO_SURFACE || b->surfaceConfig != c->config) {
            if (b->surface != EGL_NO_SURFACE) dropSurface(b->surfaceConfig, b->width, b->height, b->surface);
            b->surface = takeSurface(c->config, width, height);
            b->surfaceConfig = c->config;
        }
        surface = b->surface;
    } else {
        auto it = g_windows.find(d->window);
        if (it == g_windows.end() || !windowClient(d->window, width, height)) return 0;
        WindowRec &w = it->second;
        // A resize is noticed here and nowhere else, so a window keeps drawing at its old size
        // until the next WgMakeCurrent. The new pbuffer does not take over the old picture.
        if (w.surface == EGL_NO_SURFACE || w.width != width || w.height != height) {
            if (w.surface != EGL_NO_SURFACE) dropSurface(c->config, w.width, w.height, w.surface);
            w.surface = takeSurface(c->config, width, height);
            w.width = width, w.height = height;
        }
        surface = w.surface;
    }
    if (surface == EGL_NO_SURFACE) return 0;
    EGLContext backend = backendOf(c);
    if (backend == EGL_NO_CONTEXT) return 0;
    eglBindAPI(EGL_OPENGL_API);
    if (!eglMakeCurrent(display(), surface, surface, backend)) return 0;
    // The previous context is given up only after the switch succeeded. It may already be null
    // here, if dropSurface unbound it.
    if (t_context && t_context != c) t_context->current = false;
    t_context = c, t_dc = d, t_surface = surface;
    c->current = true;
    // Both branches leave exactly one saved copy of the defaults on the attribute stacks, as
    // resetDefaults ends with pushDefaults. This must come before the viewport is set, so that the
    // drawable's size is not saved as a default.
    if (c->fromPool) {
        resetDefaults();
        c->fromPool = false;
    } else if (!c->madeCurrent) {
        pushDefaults();
    }
    // A pooled backend still knows its last owner's size, so both rectangles are set here by hand.
    // Later calls leave them alone, since by then they belong to the application.
    if (!c->madeCurrent) {
        glViewport(0, 0, width, height);
        glScissor(0, 0, width, height);
        c->madeCurrent = true;
    }
    return 1;
}

WgContext WgGetCurrentContext(void) { return reinterpret_cast<WgContext>(t_context); }
WgDc WgGetCurrentDC(void) { return reinterpret_cast<WgDc>(t_dc); }

int WgShareLists(WgContext first, WgContext second) {
    Guard g(g_lock);
    Context *a = contextOf(first), *b = contextOf(second);
    // The second context must not have a backend yet, because EGL can't join lists after creation.
    // The first may have one.
    if (!a || !b || a == b || b->backend != EGL_NO_CONTEXT || a->config != b->config) return 0;
    // Takes over the first context's root and not the first itself: if B shares with A and C then
    // shares with B, C's root is A too, and both draw on the same pool entries.
    b->root = a->root ? a->root : a;
    return 1;
}

int WgSwapBuffers(WgDc h) {
    Guard g(g_lock);
    Dc *d = dcOf(h);
    if (!d) return 0;
    if (d->memory) {
        // A memory DC has no second buffer to swap, so the swap only brings the DIB up to date.
        if (t_dc == d) flushCurrent(false);
        return 1;
    }
    auto it = g_windows.find(d->window);
    if (it == g_windows.end()) return 0;
    const WgPixelFormat *f = formatAt(it->second.format);
    if (!f || !(f->flags & WG_PFD_DOUBLEBUFFER)) return 0;
    // The picture goes to the window when this thread draws into it.
    if (!t_context || !t_dc || t_dc->memory || t_dc->window != d->window) return 0;
    // Uses the size the pbuffer was made with, which may differ from the client area if the window
    // was resized since. The pbuffer keeps its picture, as the swap is a plain copy.
    copyToWindow(d->window, it->second.width, it->second.height);
    return 1;
}

WgProc WgGetProcAddress(const char *name) {
    Guard g(g_lock);
    if (!name || !t_context || !supportedName(name)) return nullptr;
    return reinterpret_cast<WgProc>(eglGetProcAddress(name));
}

// ------------------------------------------------------------ Cg runtime

void *WgLoadLibrary(const char *) { return nullptr; }
WgProc WgGetLibraryProc(void *, const char *) { return nullptr; }
int WgFreeLibrary(void *module) { return module == nullptr ? 0 : 1; }

// ------------------------------------------------- floating-point control

uint32_t WgFpControlGet(void) { return (uint32_t)fegetexcept(); }
void WgFpControlSet(uint32_t word) {
    // A set bit in word means the exception traps. Bits not set are switched off first and the
    // others on, so a word from WgFpControlGet restores that state exactly.
    fedisableexcept(FE_ALL_EXCEPT & ~(int)word);
    feenableexcept((int)word & FE_ALL_EXCEPT);
}
void WgFpMaskInvalid(void) { fedisableexcept(FE_INVALID); }
int WgFpClearInvalid(void) {
    // Reports the invalid flag alone but clears all exception flags, so a caller interested in
    // others must read them first.
    int raised = fetestexcept(FE_INVALID);
    feclearexcept(FE_ALL_EXCEPT);
    return raised != 0;
}

// ------------------------------------------------------------ test hooks

void WgTestSetPixelFormats(const WgPixelFormat *formats, int count) {
    Guard g(g_lock);
    // DCs, windows and contexts hold indices, not copies, so after a change of list an old index
    // means the new entry at that place. The configuration cache stays valid, being keyed by bit
    // counts.
    if (!formats || count <= 0)
        g_formats = builtinFormats();
    else
        g_formats.assign(formats, formats + count);
}

int WgTestLiveContexts(void) {
    Guard g(g_lock);
    return (int)g_contexts.size();
}
int WgTestBackendsMade(void) {
    Guard g(g_lock);
    return g_backendsMade;
}
int WgTestBackendsPooled(void) {
    Guard g(g_lock);
    return (int)g_pool.size();
}
void WgTestDrainPool(void) {
    Guard g(g_lock);
    // Empties the three pools only. Backends, pbuffers and pixel blocks still held by contexts,
    // windows and bitmaps are left alone, and later drops fill the pools again.
    for (const PoolEntry &e : g_pool) eglDestroyContext(display(), e.backend);
    g_pool.clear();
    for (const SurfaceEntry &s : g_surfaces) eglDestroySurface(display(), s.surface);
    g_surfaces.clear();
    for (const auto &spare : g_spareBits) ::operator delete(spare.second);
    // The list must be emptied after its blocks are freed, or its destructor would free them a
    // second time at exit.
    g_spareBits.clear();
}

} // extern "C"
