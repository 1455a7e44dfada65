// background.cpp - the background of a real-time frame: plain colours
// become the clear colour; gradients, images and environments are drawn as
// one screen-filling quad with depth testing and lighting off; backgrounds
// GL cannot draw directly are baked into an image by the kernel and drawn as
// a texture. Textures are cached per background shader and share group.
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "quarn/rishaddb.h"
#include "quarn/rishadesetup.h"
#include "quarn/ritone.h"
#include "quarn/riview.h"
#include "riopengl/glstate.h"

using namespace glren;

namespace {

typedef void (*ActiveTexture)(GLenum);
typedef void (*MultiTexCoord2d)(GLenum, GLdouble, GLdouble);
typedef void (*MultiTexCoord3dv)(GLenum, const GLdouble *);

// Null without multitexturing, so callers test it before use. The slots of multitextureProcs are
// untyped, and each cast has to fit its slot: 0 here, 3 for two double coordinates and 7 for a
// vector of three.
ActiveTexture activeTexture(const RtOpenGLContext *c) {
    return (c && c->multitexture) ? reinterpret_cast<ActiveTexture>(c->multitextureProcs[0]) : nullptr;
}

// Brightens a texture beyond one by binding it additively into further
// texture units, one per whole step of `intensity`, which keeps the rest.
// Answers how many units are in use, 0 when none was added; unit 0 is
// active again afterwards.
template <class Bind>
int addTextureUnits(const RtOpenGLContext *c, ActiveTexture active, bool multi, double &intensity, Bind bind) {
    int units = 0;
    // The extra units need their own texture coordinates, so without the `multi` function none is
    // added.
    if (intensity > 1 && c && c->multitexture && c->textureAdd && active && multi) {
        // With intensity 2.5 and four units, unit 1 leaves 1.5 and unit 2 leaves 0.5, and the
        // answer is 3. Unit 0 then draws at 0.5 and the two others add 1 each, which makes 2.5. If
        // the units run out first, the rest stays above 1.
        for (int u = 1; u < c->textureUnits && intensity > 1; ++u) {
            active(GL_TEXTURE0_ARB + u);
            bind(GL_ADD);
            intensity -= 1;
            units = u + 1;
        }
        active(GL_TEXTURE0_ARB);
    }
    return units;
}

// The screen quad: corners top right, top left, bottom left, bottom right;
// corner(i) sets the colour or texture coordinates of corner i.
template <typename Corner> void screenQuad(Corner corner) {
    // The texture matrix is replaced and not pushed, so it is still the identity after the quad.
    // The projection and modelview matrices are put back.
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    // Attribute groups do not include the matrices, which is why those are pushed separately
    // above. With both at identity, coordinates from -1 to 1 cover the whole viewport.
    glPushAttrib(GL_TEXTURE_BIT | GL_HINT_BIT | GL_ENABLE_BIT | GL_LIGHTING_BIT | GL_POLYGON_BIT);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glShadeModel(GL_SMOOTH);
    glDisable(GL_LIGHTING);
    // With the depth test off GL does not write depth either, so the quad cannot hide the scene
    // drawn after it.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    static const double XY[4][2] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
    glBegin(GL_POLYGON);
    for (int i = 0; i < 4; ++i) {
        // GL takes the colour and texture coordinates that are current when a vertex is given, so
        // they have to be set first.
        corner(i);
        glVertex2d(XY[i][0], XY[i][1]);
    }
    glEnd();
    glPopAttrib();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
}

// Collects the buffers to clear besides colour. Bit 0x2 of `clear` asks for depth, and stencil is
// added when shadows are on and the context has stencil bits.
GLbitfield clearMask(State *s) {
    GLbitfield mask = (s->clear & 0x2u) ? GL_DEPTH_BUFFER_BIT : 0;
    if (s->shadow.enabled && s->current && s->current->stencilBits > 0) {
        // A clear respects the stencil write mask, so all bits have to be writable or old counts
        // would survive.
        glStencilMask(~0u);
        mask |= GL_STENCIL_BUFFER_BIT;
    }
    return mask;
}

RtStatus defaultFill(State *s, GLbitfield mask) {
    glClearColor((GLfloat)s->backgroundColour[0], (GLfloat)s->backgroundColour[1], (GLfloat)s->backgroundColour[2],
                 (GLfloat)s->backgroundColour[3]);
    glClear(mask | GL_COLOR_BUFFER_BIT);
    return 0;
}

// An argument that cannot be read gives black, so the caller can draw with it and still pass the
// status on.
RtStatus colourArg(RtShader *b, const char *name, double rgb[3]) {
    RtData d{};
    const RtStatus st = RiShaderGetArg(b, name, &d);
    for (int i = 0; i < 3; ++i) rgb[i] = st == 0 ? d.u.dv[i] : 0.0;
    return st;
}

double realArg(RtShader *b, const char *name, double missing) {
    RtData d{};
    if (!shaderArg(b, name, &d)) return missing;
    return d.u.d;
}

const char *prototypeName(RtShader *b) {
    RtShaderClass cls = 0;
    const char *name = nullptr;
    RtNat32 count = 0;
    const char *const *names = nullptr;
    if (RiShaderEnquire(b, &cls, &name, &count, &names) != 0) return nullptr;
    return name;
}

RtShader *shaderArgument(RtShader *b, const char *name) {
    RtData d{};
    if (!shaderArg(b, name, &d)) return nullptr;
    return static_cast<RtShader *>(d.u.ptr);
}

// ---- Cache entries ----

RtOpenGLBackgroundTexture *usableEntry(State *s, RtShader *b) {
    // A texture name is valid only within the share group it was made in. An entry from another
    // group is dropped, and the caller builds a new one as if nothing had been cached.
    auto *e = static_cast<RtOpenGLBackgroundTexture *>(RiOpenGLCacheFind(s->backgroundCache, b));
    if (!e) return nullptr;
    if (e->group != currentDeviceGroup()) {
        RiOpenGLCacheRemove(s->backgroundCache, b);
        return nullptr;
    }
    return e;
}

// The entry belongs to the caller until the cache has accepted it. Before it has a texture
// RiDeallocate is enough to drop it; afterwards freeEntry has to be used.
RtOpenGLBackgroundTexture *newEntry(RtShader *b) {
    auto *e = static_cast<RtOpenGLBackgroundTexture *>(RiAllocate(sizeof(RtOpenGLBackgroundTexture)));
    if (!e) return nullptr;
    std::memset(e, 0, sizeof *e);
    e->shader = b;
    e->aspect = 1.0;
    e->group = currentDeviceGroup();
    return e;
}

void freeEntry(RtOpenGLBackgroundTexture *e) {
    // The texture is deleted for the group noted at its creation, which need not be the current
    // one. Environment entries have no texture of their own.
    if (e->texture) RiOpenGLTextureDelete(e->texture, e->group);
    RiDeallocate(e);
}

// The source image of an image background as tightly packed RGB bytes,
// whatever the image's depth and row padding (8-bit images are grey, the
// fourth byte of 32-bit pixels is dropped, float pixels are clamped).
bool packedRGB(const RtImage *image, std::vector<GLubyte> &out) {
    if (!image || !image->data || image->width == 0 || image->height == 0) return false;
    const RtNat32 w = image->width, h = image->height;
    size_t bytes;
    // Format 3 holds three floats for each pixel, 12 bytes in all. Other formats are accepted only
    // at 8, 24 or 32 bits.
    if (image->format == 3) bytes = 12;
    else if (image->bitsPerPixel == 8 || image->bitsPerPixel == 24 || image->bitsPerPixel == 32)
        bytes = image->bitsPerPixel / 8;
    else return false;
    // A row size of 0 means rows without padding. A stated size too small for the width is
    // refused, since reading the pixels would run past the row.
    const size_t row = image->rowSize ? image->rowSize : w * bytes;
    if (row < w * bytes) return false;
    out.resize((size_t)w * h * 3);
    for (RtNat32 y = 0; y < h; ++y) {
        const RtNat8 *src = image->data + (size_t)y * row;
        GLubyte *dst = out.data() + (size_t)y * w * 3;
        for (RtNat32 x = 0; x < w; ++x) {
            if (bytes == 12) {
                const float *f = reinterpret_cast<const float *>(src + x * 12);
                for (int c = 0; c < 3; ++c) {
                    const float v = f[c] < 0 ? 0 : f[c] > 1 ? 1 : f[c];
                    // Rounds to the nearest step: 0.5 gives 127.5 and becomes 128.
                    dst[x * 3 + c] = (GLubyte)std::lround(v * 255.0f);
                }
            } else if (bytes == 1) {
                dst[x * 3] = dst[x * 3 + 1] = dst[x * 3 + 2] = src[x];
            } else {
                std::memcpy(dst + x * 3, src + x * bytes, 3);
            }
        }
    }
    return true;
}

// The image of an image background: a copy of "image", else "file name"
// read; null when there is none.
RtImage *sourceImage(RtShader *b) {
    RtData d{};
    // A copy is taken because the callers destroy the image they get. If copying fails, the file
    // name is tried next.
    if (shaderArg(b, "image", &d) && d.u.ptr) {
        RtImage *copy = nullptr;
        if (RiImageDup(static_cast<RtImage *>(d.u.ptr), &copy) == 0 && copy) return copy;
    }
    if (shaderArg(b, "file name", &d) && d.u.str && d.u.str[0]) return RiImageRead(d.u.str);
    return nullptr;
}

// Scales the source into a tight width x height RGB buffer.
bool scaled(RtImage *source, RtNat32 width, RtNat32 height, std::vector<GLubyte> &out) {
    std::vector<GLubyte> packed;
    if (!packedRGB(source, packed)) return false;
    out.assign((size_t)width * height * 3, 0);
    // The rows are packed, while GL expects them padded to four bytes by default. A row five
    // pixels wide has 15 bytes, and GL would otherwise step 16 and skew the picture.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    return gluScaleImage(GL_RGB, (GLint)source->width, (GLint)source->height, GL_UNSIGNED_BYTE, packed.data(),
                         (GLint)width, (GLint)height, GL_UNSIGNED_BYTE, out.data()) == 0;
}

// Loads only the base level. GL's default minifying filter wants mipmaps, so the texture cannot be
// used for drawing until textureSettings has chosen a plain filter.
GLuint loadTexture(const std::vector<GLubyte> &pixels, RtNat32 width, RtNat32 height, bool repeat) {
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    if (repeat) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, 3, (GLsizei)width, (GLsizei)height, 0, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return name;
}

// Acts on the texture bound at the moment, so binding comes first. Quality 1 takes the nearest
// texel and other values smooth. Coordinate generation is switched off, or it would replace the
// coordinates given for the corners.
void textureSettings(State *s, GLenum env) {
    const GLint filter = s->backgroundQuality == 1 ? GL_NEAREST : GL_LINEAR;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, (GLint)env);
    glDisable(GL_TEXTURE_GEN_S);
    glDisable(GL_TEXTURE_GEN_T);
}

// Draws a 2-D texture over the screen with the given corner coordinates.
void texturedQuad(State *s, GLuint texture, const double st[4][2]) {
    glPushAttrib(GL_TEXTURE_BIT | GL_HINT_BIT | GL_ENABLE_BIT);
    glBindTexture(GL_TEXTURE_2D, texture);
    glEnable(GL_TEXTURE_2D);
    // Replacing ignores the current colour, so whatever colour was set earlier does not tint the
    // background.
    textureSettings(s, GL_REPLACE);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_FASTEST);
    screenQuad([&](int i) { glTexCoord2d(st[i][0], st[i][1]); });
    glBindTexture(GL_TEXTURE_2D, 0);
    glPopAttrib();
}

// ---- Kinds ----

RtStatus imageBackground(State *s, RtShader *b) {
    RtOpenGLBackgroundTexture *e = usableEntry(s, b);
    if (!e) {
        e = newEntry(b);
        if (!e) return REFUSED;
        RtImage *source = sourceImage(b);
        if (!source) {
            RiDeallocate(e);
            return REFUSED;
        }
        // The texture is made to fit the view, but the drawing below reckons with the source's own
        // size. A cached texture therefore still tiles correctly after the view has been resized.
        const RtNat32 w = RiOpenGLTextureSizeFit(s->viewSize[0], s->maxBackgroundTextureSize);
        const RtNat32 h = RiOpenGLTextureSizeFit(s->viewSize[1], s->maxBackgroundTextureSize);
        std::vector<GLubyte> pixels;
        const bool ok = scaled(source, w, h, pixels);
        e->imageWidth = source->width;
        e->imageHeight = source->height;
        e->aspect = (double)source->width / (double)source->height;
        // The source is freed before the result is tested, so the failing path does not leak it.
        // Its size has been noted by then.
        RiImageDestroy(source);
        if (!ok) {
            RiDeallocate(e);
            return REFUSED;
        }
        e->texture = loadTexture(pixels, w, h, true);
        const RtStatus added = RiOpenGLCacheAdd(s->backgroundCache, b, e);
        // The cache did not take the entry, so it is still owned here and its texture has to go
        // with it.
        if (added != 0) {
            freeEntry(e);
            return added;
        }
    }
    // Each source pixel covers one screen pixel and the image repeats. A view of 800 x 600 with an
    // image of 256 x 300 gives 3.125 by 2 repeats. Coordinate 0, 0 lies at the top left corner, so
    // the tiling starts there.
    const double sw = (double)s->viewSize[0] / e->imageWidth, th = (double)s->viewSize[1] / e->imageHeight;
    const double st[4][2] = {{sw, 0}, {0, 0}, {0, th}, {sw, th}};
    texturedQuad(s, e->texture, st);
    return 0;
}

RtStatus bakedBackground(State *s, RtShader *b) {
    RtOpenGLBackgroundTexture *e = usableEntry(s, b);
    if (!e) {
        e = newEntry(b);
        if (!e) return REFUSED;
        RtInt32 x = 0, y = 0, found = 0;
        // The largest allowed size is used unless the shader reports a resolution with both sides
        // above 0. Either way the size is fitted to the limit before baking.
        RtNat32 w = s->maxBackgroundTextureSize, h = s->maxBackgroundTextureSize;
        if (RiShaderGetWrappedResolution(b, &x, &y, &found) == 0 && found && x > 0 && y > 0) {
            w = (RtNat32)x;
            h = (RtNat32)y;
        }
        w = RiOpenGLTextureSizeFit(w, s->maxBackgroundTextureSize);
        h = RiOpenGLTextureSizeFit(h, s->maxBackgroundTextureSize);
        RtImage *image = nullptr;
        RtStatus st = RiShaderCreateBackgroundTextureMap(b, (RtInt32)w, (RtInt32)h, 1, &image);
        // Only bit 2 means failure. An image may have been handed back even then, so it is freed
        // before leaving.
        if (st & 0x2u) {
            if (image) RiImageDestroy(image);
            RiDeallocate(e);
            return st == RI_ERR_BAD_ARG ? TOLERATED : st;
        }
        std::vector<GLubyte> pixels;
        if (!image || !packedRGB(image, pixels)) {
            if (image) RiImageDestroy(image);
            RiDeallocate(e);
            return REFUSED;
        }
        e->imageWidth = image->width;
        e->imageHeight = image->height;
        e->aspect = (double)image->width / (double)image->height;
        e->texture = loadTexture(pixels, image->width, image->height, true);
        RiImageDestroy(image);
        st = RiOpenGLCacheAdd(s->backgroundCache, b, e);
        if (st != 0) {
            freeEntry(e);
            return st;
        }
    }
    // The baked picture covers the screen exactly once, whatever the shape of the view.
    static const double ST[4][2] = {{1, 0}, {0, 0}, {0, 1}, {1, 1}};
    texturedQuad(s, e->texture, ST);
    return 0;
}

RtStatus environmentBackground(State *s, RtShader *b) {
    if (!usableEntry(s, b)) {
        // This entry carries no texture and only records that the shader has been used. Without it
        // RiOpenGLBackgroundInvalidate would refuse the shader. The picture comes from the shared
        // environment texture.
        RtOpenGLBackgroundTexture *e = newEntry(b);
        if (!e) return REFUSED;
        if (RiOpenGLCacheAdd(s->backgroundCache, b, e) != 0) {
            RiDeallocate(e);
            return REFUSED;
        }
    }
    RtOpenGLEnvironmentTexture *env = RiOpenGLEnvironmentTextureGet();
    if (!env || !env->valid || !env->texture) return REFUSED;
    double intensity = realArg(b, "intensity", 1.0);
    RtOpenGLContext *c = s->current;
    if (env->kind == 2) {
        // A sphere map: how it should fill the background is open; the
        // texture is bound and every corner takes its centre.
        glPushAttrib(GL_TEXTURE_BIT | GL_HINT_BIT | GL_ENABLE_BIT);
        glBindTexture(GL_TEXTURE_2D, env->texture);
        glEnable(GL_TEXTURE_2D);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
        glDisable(GL_TEXTURE_GEN_S);
        glDisable(GL_TEXTURE_GEN_T);
        screenQuad([](int) { glTexCoord2d(0, 0); });
        glBindTexture(GL_TEXTURE_2D, 0);
        glPopAttrib();
        return 0;
    }
    if (env->kind != 1) return REFUSED;
    // Directions through the corners of the screen, from the eye.
    RtData origin{}, edges{};
    if (!s->view || RiViewGetParameter(s->view, 15, &origin) != 0 || !origin.u.ptr ||
        RiViewGetParameter(s->view, 14, &edges) != 0 || !edges.u.ptr)
        return REFUSED;
    const double *P = static_cast<const double *>(origin.u.ptr);
    // The second parameter holds two edge vectors, one after the other, with three numbers each.
    const double *U = static_cast<const double *>(edges.u.ptr), *V = U + 3;
    double dir[4][3];
    for (int k = 0; k < 3; ++k) {
        // The corners come in screenQuad's order: top right, top left, bottom left, bottom right.
        // So P is the top left corner, U runs along the top edge and V down the left one. A cube
        // map looks only at the direction, so the vectors need not be normalised.
        const double p = P[k] - s->eye[k];
        dir[0][k] = p + U[k];
        dir[1][k] = p;
        dir[2][k] = p + V[k];
        dir[3][k] = p + U[k] + V[k];
    }
    glPushAttrib(GL_TEXTURE_BIT | GL_HINT_BIT | GL_ENABLE_BIT | GL_CURRENT_BIT);
    ActiveTexture active = activeTexture(c);
    auto multi = c && c->multitexture ? reinterpret_cast<MultiTexCoord3dv>(c->multitextureProcs[7]) : nullptr;
    auto bindCube = [&](GLenum env_mode) {
        glBindTexture(GL_TEXTURE_CUBE_MAP_ARB, env->texture);
        glEnable(GL_TEXTURE_CUBE_MAP_ARB);
        glTexParameteri(GL_TEXTURE_CUBE_MAP_ARB, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_CUBE_MAP_ARB, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glDisable(GL_TEXTURE_GEN_S);
        glDisable(GL_TEXTURE_GEN_T);
        glDisable(GL_TEXTURE_GEN_R);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, (GLint)env_mode);
    };
    // The helper answers 0 when it added nothing, but unit 0 is in use in any case.
    const int units = std::max(1, addTextureUnits(c, active, multi != nullptr, intensity, bindCube));
    // Unit 0 is bound after the helper, when `intensity` holds only the remainder, and the colour
    // carries that remainder. For 1.5, unit 0 gives half the texture and unit 1 adds it once in
    // full.
    bindCube(GL_MODULATE);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    glColor4d(intensity, intensity, intensity, 1);
    screenQuad([&](int i) {
        if (units > 1)
            for (int u = 0; u < units; ++u) multi(GL_TEXTURE0_ARB + u, dir[i]);
        else glTexCoord3dv(dir[i]);
    });
    // Counts down so that unit 0 is the active one at the end, as the rest of the renderer's
    // single-texture calls here expect.
    for (int u = units - 1; u >= 0; --u) {
        if (active) active(GL_TEXTURE0_ARB + u);
        glBindTexture(GL_TEXTURE_CUBE_MAP_ARB, 0);
        glDisable(GL_TEXTURE_CUBE_MAP_ARB);
    }
    glPopAttrib();
    return 0;
}

// Reduces the argument to 0, 90, 180 or 270. Floating values get a small tolerance: at 89.9 the
// limit is (89.9 + 91) * 0.001, about 0.18, so the difference of 0.1 passes, while 89 is too far
// off and gives 0. Negative turns are folded over, -90 to 270 and -270 to 90. Whole numbers must
// match exactly.
int rotationOf(RtShader *b) {
    RtData d{};
    if (!shaderArg(b, "rotation", &d)) return 0;
    if (d.type == RI_TYPE_FLOAT || d.type == RI_TYPE_DOUBLE) {
        const double v = d.u.d, a = std::fabs(v);
        if (std::fabs(v - 90) < (a + 91) * 0.001 || std::fabs(v + 270) < (a + 271) * 0.001) return 90;
        if (std::fabs(a - 180) < (a + 181) * 0.001) return 180;
        if (std::fabs(v + 90) < (a + 91) * 0.001 || std::fabs(v - 270) < (a + 271) * 0.001) return 270;
        return 0;
    }
    const RtInt32 r = d.u.i32;
    return (r == 90 || r == 180 || r == 270) ? r : 0;
}

RtStatus scaledImageBackground(State *s, RtShader *b) {
    RtData d{};
    int m;
    // "aspect mode" goes first. Without it "keep aspect" decides between mode 1 and mode 0.
    if (shaderArg(b, "aspect mode", &d)) m = (int)d.u.n32;
    else m = (shaderArg(b, "keep aspect", &d) && d.u.n32) ? 1 : 0;
    RtOpenGLContext *c = s->current;
    RtStatus status = 0;
    RtOpenGLBackgroundTexture *e = usableEntry(s, b);
    if (!e) {
        e = newEntry(b);
        if (!e) return REFUSED;
        RtImage *source = sourceImage(b);
        if (!source) {
            RiDeallocate(e);
            return REFUSED;
        }
        // Fitted from the image's own size and not from the view, because the placement below does
        // the scaling.
        const RtNat32 w = RiOpenGLTextureSizeFit(source->width, s->maxBackgroundTextureSize);
        const RtNat32 h = RiOpenGLTextureSizeFit(source->height, s->maxBackgroundTextureSize);
        std::vector<GLubyte> pixels;
        const bool ok = scaled(source, w, h, pixels);
        e->imageWidth = source->width;
        e->imageHeight = source->height;
        e->aspect = (double)source->width / (double)source->height;
        RiImageDestroy(source);
        if (!ok) {
            RiDeallocate(e);
            return REFUSED;
        }
        // Modes 2 and 3 can show space beside the picture, which should be black. Where GL cannot
        // clamp to a border colour, the edge texels are stretched outwards instead, so they are
        // blackened here. The black edge is part of the cached texture and stays until that is
        // built again.
        if ((m == 2 || m == 3) && !(c && c->borderClamp)) {
            for (RtNat32 y = 0; y < h; ++y)
                for (RtNat32 x = 0; x < w; ++x)
                    if (y == 0 || y == h - 1 || x == 0 || x == w - 1)
                        std::memset(&pixels[((size_t)y * w + x) * 3], 0, 3);
        }
        e->texture = loadTexture(pixels, w, h, false);
        status = RiOpenGLCacheAdd(s->backgroundCache, b, e);
        if (status != 0) {
            freeEntry(e);
            return status;
        }
    }
    double xo = 0, yo = 0;
    // The offsets from the shader count only in modes 0 and 1. Modes 2 and 3 work out their own to
    // centre the picture.
    if (m == 0 || m == 1) {
        xo = (float)realArg(b, "x offset", 0);
        yo = (float)realArg(b, "y offset", 0);
    }
    const int r = rotationOf(b);
    double W = s->viewSize[0], H = s->viewSize[1];
    // After a quarter turn the image's width runs along the height of the view, so the proportions
    // are compared with the sides exchanged.
    if (r == 90 || r == 270) std::swap(W, H);
    const double IW = e->imageWidth, IH = e->imageHeight;
    double ss = 1, ts = 1;
    // Compares the proportions without dividing: `a` is less than `bb` exactly when the view is
    // wider in shape than the image.
    const double a = H * IW, bb = W * IH;
    GLint wrap = GL_REPEAT;
    switch (m) {
    // Fills the view and crops what does not fit. A view of 800 x 400 and an image of 400 x 400
    // give a = 160000 and bb = 320000, so ts is 0.5: the full width is shown but only half of the
    // height.
    case 1:
        if (a < bb) ts = a / bb;
        else ss = bb / a;
        break;
    // Shows the whole image with space beside it. For the same 800 x 400 view and 400 x 400 image,
    // ss is 2 and xo is 0.25, so s runs from -0.5 to 1.5 and the picture fills the middle half of
    // the width.
    case 2:
        if (a < bb) {
            ss = bb / a;
            xo = (1 - a / bb) / 2;
            yo = 0;
        } else {
            ts = a / bb;
            xo = 0;
            yo = (1 - bb / a) / 2;
        }
        break;
    // Matches the image's shorter side to the view's shorter side. A view of 800 x 400 and an
    // image of 600 x 400 give rw = 0.5 and xo = (1 - 1.5 * 400 / 800) / 2 = 0.125, so the picture
    // is 600 pixels wide with 100 free on each side. A tall image gets a negative yo instead and
    // loses its top and bottom.
    case 3: {
        const double q = std::min(IW, IH), rw = (IW - q) / q, rh = (IH - q) / q;
        if (W > H) {
            xo = (1 - (rw + 1) * H / W) / 2;
            yo = -rh / 2;
        } else {
            xo = -rw / 2;
            yo = (1 - (rh + 1) * W / H) / 2;
        }
        // The centred picture reaches from the offset to one minus the offset, so the scale is one
        // over that length. For 0.125 this is 0.5 / 0.375, or 1.33.
        ts = 0.5 / (0.5 - yo);
        ss = 0.5 / (0.5 - xo);
        break;
    }
    default: break;
    }
    // The corner formulas below use the offsets along the screen's axes, while these were worked
    // out along the image's. Exchanging and negating them here makes the centring come out right
    // after the turn.
    if (m == 2 || m == 3) {
        const double x = xo, y = yo;
        if (r == 90) xo = -y, yo = x;
        else if (r == 180) xo = -x, yo = -y;
        else if (r == 270) xo = y, yo = -x;
        wrap = (c && c->borderClamp) ? GL_CLAMP_TO_BORDER_ARB : GL_CLAMP;
    }
    double k = realArg(b, "image brightness", 1.0);
    glPushAttrib(GL_TEXTURE_BIT | GL_HINT_BIT | GL_ENABLE_BIT | GL_CURRENT_BIT);
    static const GLfloat BORDER[4] = {0, 0, 0, 1};
    // The wrap mode is set on each draw and not at loading, since the texture is cached and the
    // aspect mode may have changed since.
    auto bind = [&](GLenum env) {
        glBindTexture(GL_TEXTURE_2D, e->texture);
        glEnable(GL_TEXTURE_2D);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
        glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, BORDER);
        textureSettings(s, env);
    };
    ActiveTexture active = activeTexture(c);
    auto multi = c && c->multitexture ? reinterpret_cast<MultiTexCoord2d>(c->multitextureProcs[3]) : nullptr;
    const int units = addTextureUnits(c, active, multi != nullptr, k, bind);
    bind(GL_MODULATE);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_FASTEST);
    // `k` is what the additional units left over, so unit 0 supplies only the rest of the
    // brightness.
    glColor4d(k, k, k, 1);
    static const double UV[4][2] = {{1, 0}, {0, 0}, {0, 1}, {1, 1}};
    screenQuad([&](int i) {
        const double u = UV[i][0], v = UV[i][1];
        double sc, tc;
        // Turns the picture by changing which screen axis each coordinate follows. At 90 degrees
        // without offsets, the screen's top right corner (u = 1, v = 0) gets 0, 0, the image's top
        // left, which is a quarter turn clockwise.
        switch (r) {
        case 90: sc = ss * (v - yo), tc = ts * (xo + 1 - u); break;
        case 180: sc = ss * (xo + 1 - u), tc = ts * (yo + 1 - v); break;
        case 270: sc = ss * (yo + 1 - v), tc = ts * (u - xo); break;
        default: sc = ss * (u - xo), tc = ts * (v - yo); break;
        }
        if (units > 1)
            for (int n = 0; n < units; ++n) multi(GL_TEXTURE0_ARB + n, sc, tc);
        else glTexCoord2d(sc, tc);
    });
    // The helper answers 0 when only unit 0 was used, and that unit still has to be unbound. Going
    // downwards leaves unit 0 active.
    for (int n = (units > 1 ? units : 1) - 1; n >= 0; --n) {
        if (active) active(GL_TEXTURE0_ARB + n);
        glBindTexture(GL_TEXTURE_2D, 0);
        glDisable(GL_TEXTURE_2D);
    }
    glPopAttrib();
    return status;
}

} // namespace

extern "C" {

// Frees the GL texture together with the record. Null is accepted and does nothing.
RtStatus RiOpenGLBackgroundCacheRelease(void *entry) {
    if (entry) freeEntry(static_cast<RtOpenGLBackgroundTexture *>(entry));
    return 0;
}

RtStatus RiOpenGLBackgroundSet(RtShader *b) {
    State *s = state();
    if (!s) return REFUSED;
    GLbitfield mask = clearMask(s);
    // Without bit 0x1 the colour buffer is to be kept, so only depth and stencil are cleared, as
    // far as they were asked for.
    if (!(s->clear & 0x1u)) {
        glClear(mask);
        return 0;
    }
    if (!b) b = RiBackgroundGet();
    if (!b) return defaultFill(s, mask);
    const RtInt32 kind = RiOpenGLBackgroundKindFromName(prototypeName(b));
    switch (kind) {
    case RI_OPENGL_BACKGROUND_PLAIN: {
        double rgb[3];
        const RtStatus st = colourArg(b, "colour", rgb);
        glClearColor((GLfloat)rgb[0], (GLfloat)rgb[1], (GLfloat)rgb[2], 1.0f);
        glClear(mask | GL_COLOR_BUFFER_BIT);
        return st;
    }
    case RI_OPENGL_BACKGROUND_GRADUATED: {
        double top[3], bottom[3];
        const RtStatus st = colourArg(b, "top colour", top) | colourArg(b, "bottom colour", bottom);
        // Qualities 0 and 3 draw no quad and clear to the mean of both colours. A top of 0, 0, 1
        // and a bottom of 1, 1, 1 give 0.5, 0.5, 1.
        if (s->backgroundQuality == 0 || s->backgroundQuality == 3) {
            glClearColor((GLfloat)((top[0] + bottom[0]) / 2), (GLfloat)((top[1] + bottom[1]) / 2),
                         (GLfloat)((top[2] + bottom[2]) / 2), 1.0f);
            mask |= GL_COLOR_BUFFER_BIT;
        } else {
            // Corners 0 and 1 are the upper ones. The clear that follows has no colour bit on this
            // path, so the gradient stays.
            screenQuad([&](int i) { glColor3dv(i < 2 ? top : bottom); });
        }
        glClear(mask);
        return st;
    }
    case RI_OPENGL_BACKGROUND_TWO_PLANES:
    case RI_OPENGL_BACKGROUND_RAY_CUBE: {
        RtShader *inner = shaderArgument(b, kind == RI_OPENGL_BACKGROUND_TWO_PLANES ? "front shader" : "primary shader");
        // A background that names itself would recurse without end.
        if (!inner || inner == b) return defaultFill(s, mask);
        return RiOpenGLBackgroundSet(inner);
    }
    case RI_OPENGL_BACKGROUND_NONE:
        glClearColor(0, 0, 0, 1);
        glClear(mask | GL_COLOR_BUFFER_BIT);
        return 0;
    default: break;
    }
    // The kinds below need a texture, and at these two qualities they are replaced by the default
    // colour, which counts as success.
    if (s->backgroundQuality == 0 || s->backgroundQuality == 3) return defaultFill(s, mask);
    RtStatus st;
    switch (kind) {
    case RI_OPENGL_BACKGROUND_IMAGE: st = imageBackground(s, b); break;
    case RI_OPENGL_BACKGROUND_SCALED_IMAGE: st = scaledImageBackground(s, b); break;
    case RI_OPENGL_BACKGROUND_ENVIRONMENT: st = environmentBackground(s, b); break;
    // A kind without its own drawing code is baked by the kernel, so an unknown background shader
    // can still be shown.
    default: st = bakedBackground(s, b); break;
    }
    if (st == 0) {
        // The quad has already supplied the colour, so only the other buffers are cleared.
        glClear(mask);
        return 0;
    }
    // The frame still starts from a defined colour, but the caller receives the status that
    // explains why the background is missing.
    defaultFill(s, mask);
    return st;
}

RtStatus RiOpenGLBackgroundInvalidate(RtShader *b, RtBitfield flags) {
    State *s = state();
    if (!b || !s) return REFUSED;
    const RtInt32 kind = RiOpenGLBackgroundKindFromName(prototypeName(b));
    // Textures are cached under the shader that was drawn, so this follows the same argument that
    // RiOpenGLBackgroundSet followed.
    if (kind == RI_OPENGL_BACKGROUND_TWO_PLANES || kind == RI_OPENGL_BACKGROUND_RAY_CUBE) {
        RtShader *inner = shaderArgument(b, kind == RI_OPENGL_BACKGROUND_TWO_PLANES ? "front shader" : "primary shader");
        if (!inner || inner == b) return REFUSED;
        return RiOpenGLBackgroundInvalidate(inner, flags);
    }
    // Answers REFUSED when nothing is cached for this shader, so a caller can tell that from a
    // removal.
    if (!RiOpenGLCacheFind(s->backgroundCache, b)) return REFUSED;
    return RiOpenGLCacheRemove(s->backgroundCache, b);
}

} // extern "C"
