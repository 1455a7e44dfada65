// gpuupload.cpp - the upload of a texture description into a GL texture
// object of its target (1-D, 2-D, 3-D, cube map, rectangle), format,
// component type and sampling state. 2-D and cube-map textures are rescaled
// on the CPU to power-of-two sizes under the texture size limit; 1-D and
// 3-D sizes must already be powers of two. Nothing reaches GL before the
// format, type and target checks pass.
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glu.h>

#include <cstring>

#include "quarn/rimemman.h"
#include "riopengl/glstate.h"
#include "riopengl/gpuprog.h"

using namespace glren;

namespace {

constexpr RtStatus BAD_SIZE = 2;
constexpr RtStatus NO_MEMORY = 0x20000006u;
constexpr RtStatus CANNOT = 0x20000102u;

constexpr GLenum TARGETS[] = {GL_TEXTURE_1D, GL_TEXTURE_2D, 0x806F /* 3-D */, 0x8513 /* cube map */,
                              0x84F5 /* rectangle */};
enum { T1D = 0, T2D = 1, T3D = 2, TCUBE = 3, TRECT = 4 };

// Description fields by selector.
enum {
    F_DATA = 0, F_WIDTH = 1, F_HEIGHT = 2, F_DEPTH = 3, F_FORMAT = 4, F_TYPE = 5, F_TARGET = 6,
    F_MIN = 7, F_MAG = 8, F_WRAP_S = 9, F_WRAP_T = 10, F_WRAP_R = 11, F_MIPMAPS = 12
};

RtNat32 field(const RtTextureDescription *d, RtInt32 selector) {
    RtData v{};
    RiTextureDescriptionGetArg(const_cast<RtTextureDescription *>(d), selector, &v);
    return v.u.n32;
}

GLint wrapOf(RtNat32 code) {
    switch (code) {
    case 1: return GL_CLAMP;
    case 2: return 0x812F; // clamp to edge
    case 3: return 0x812D; // clamp to border
    default: return GL_REPEAT;
    }
}

// A rectangle texture never repeats.
GLint rectangleWrapOf(RtNat32 code) {
    switch (code) {
    case 0:
    case 1: return GL_CLAMP;
    case 2: return 0x812F;
    case 3: return 0x812D;
    default: return GL_REPEAT;
    }
}

bool isPowerOfTwo(RtNat32 n) { return n != 0 && (n & (n - 1)) == 0; }

} // namespace

extern "C" {

RtStatus RiOpenGLTextureUpload(const RtTextureDescription *d, RtOpenGLTextureObject *texture) {
    if (!d || !texture) return RI_ERR_BAD_ARG;
    State *s = state();
    const RtOpenGLContext *c = s ? s->current : nullptr;
    RtStatus status = 0;

    // 1. Format and components. A one-component texture is uploaded as
    // luminance: the enumeration the format table once named for it is not
    // a pixel format, and GL refuses it.
    GLenum format = GL_RGBA;
    GLint internal = GL_RGBA;
    RtNat32 components = 4;
    const RtNat32 formatCode = field(d, F_FORMAT);
    switch (formatCode) {
    case 0: format = GL_RGB, components = 3; break;
    case 1: format = GL_RGBA, components = 4; break;
    case 2: format = GL_LUMINANCE, components = 1; break;
    case 3: format = GL_ALPHA, components = 1; break;
    default: status |= BAD_SIZE; break;
    }
    internal = (GLint)format;

    // 2. Component type.
    const RtNat32 kind = field(d, F_TARGET);
    GLenum type = GL_UNSIGNED_BYTE;
    RtNat32 componentBytes = 1;
    switch (field(d, F_TYPE)) {
    case 0: break;
    case 1:
        type = GL_FLOAT;
        componentBytes = 4;
        if (c && c->floatTextures) {
            internal = format == GL_RGB ? 0x8815 : format == GL_RGBA ? 0x8814 : format == GL_ALPHA ? 0x8816 : 0x8818;
        } else if (c && c->floatBuffers) {
            internal = format == GL_RGB ? 0x8882 : format == GL_RGBA ? 0x8883 : 0x8880;
            if (kind != TRECT) status |= CANNOT;
        }
        break;
    default: status |= CANNOT; break;
    }

    // 3. Filters.
    const bool mipmaps = field(d, F_MIPMAPS) != 0 && kind != T3D && kind != TRECT;
    GLint mag = field(d, F_MAG) ? GL_LINEAR : GL_NEAREST;
    GLint min = field(d, F_MIN) ? GL_LINEAR : GL_NEAREST;
    if (mipmaps) min = field(d, F_MIN) ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST;
    else if (kind == TRECT && type == GL_FLOAT) mag = min = GL_NEAREST;

    // The target and what the context must offer for it.
    if (kind > TRECT) status |= CANNOT;
    else if (kind == T3D && !(c && c->texture3D && c->texture3DProcs[0])) status |= CANNOT;
    else if (kind == TCUBE && !(c && c->cubeMap)) status |= CANNOT;

    // 4. Nothing is sent to GL for a refused description.
    if (status) return status;

    // 5. and 6. Alignments and the size limit.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    RtNat32 limit = 0;
    if (s && s->clampImageTextures) {
        limit = s->maxImageTextureSize;
    } else if (c && c->maxTextureSize > 0) {
        limit = (RtNat32)c->maxTextureSize;
    } else {
        GLint v = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &v);
        limit = v > 0 ? (RtNat32)v : 0;
    }

    // 7. and 8. Sizes by target.
    const unsigned char *data = static_cast<const unsigned char *>(
        [&] {
            RtData v{};
            RiTextureDescriptionGetArg(const_cast<RtTextureDescription *>(d), F_DATA, &v);
            return v.u.ptr;
        }());
    const RtNat32 width = field(d, F_WIDTH), height = field(d, F_HEIGHT), depth = field(d, F_DEPTH);
    const size_t texelBytes = (size_t)components * componentBytes;
    RtNat32 w = width, h = height;
    const GLenum target = TARGETS[kind];
    unsigned char *scaled[6] = {};
    int scaledCount = 0;
    auto release = [&] {
        for (int i = 0; i < scaledCount; ++i) RiDeallocate(scaled[i]);
    };
    switch (kind) {
    case T1D:
        if (RiOpenGLTextureSizeFit(width, limit) != width) return BAD_SIZE;
        break;
    case T2D:
    case TCUBE: {
        w = RiOpenGLTextureSizeFit(width, limit);
        h = RiOpenGLTextureSizeFit(height, limit);
        // Without pixels (or with an empty size) there is nothing to
        // rescale: the texture is made at its rounded size.
        if ((w == width && h == height) || !data || width == 0 || height == 0) break;
        const int faces = kind == TCUBE ? 6 : 1;
        const size_t inFace = (size_t)width * height * texelBytes;
        for (int f = 0; f < faces; ++f) {
            scaled[f] = static_cast<unsigned char *>(RiAllocate((size_t)w * h * texelBytes));
            if (!scaled[f]) {
                release();
                return NO_MEMORY;
            }
            scaledCount = f + 1;
            gluScaleImage(format, (GLint)width, (GLint)height, type, data + inFace * f, (GLint)w, (GLint)h, type,
                          scaled[f]);
        }
        break;
    }
    case T3D:
        if (RiOpenGLTextureSizeFit(width, limit) != width || RiOpenGLTextureSizeFit(height, limit) != height ||
            RiOpenGLTextureSizeFit(depth, limit) != depth || !isPowerOfTwo(width) || !isPowerOfTwo(height) ||
            !isPowerOfTwo(depth))
            return BAD_SIZE;
        break;
    default: break;
    }

    // 9. The texture name and its filters.
    GLuint name = texture->name;
    if (!name) glGenTextures(1, &name);
    glBindTexture(target, name);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, mag);
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, min);

    // 10. The pixels.
    switch (kind) {
    case T1D:
        if (mipmaps) gluBuild1DMipmaps(target, internal, (GLint)w, format, type, data);
        else glTexImage1D(target, 0, internal, (GLsizei)w, 0, format, type, data);
        glTexParameteri(target, GL_TEXTURE_WRAP_S, wrapOf(field(d, F_WRAP_S)));
        break;
    case T2D: {
        const void *pixels = scaledCount ? scaled[0] : data;
        if (mipmaps && pixels) gluBuild2DMipmaps(target, internal, (GLint)w, (GLint)h, format, type, pixels);
        else glTexImage2D(target, 0, internal, (GLsizei)w, (GLsizei)h, 0, format, type, pixels);
        glTexParameteri(target, GL_TEXTURE_WRAP_S, wrapOf(field(d, F_WRAP_S)));
        glTexParameteri(target, GL_TEXTURE_WRAP_T, wrapOf(field(d, F_WRAP_T)));
        break;
    }
    case T3D: {
        using TexImage3D = void (*)(GLenum, GLint, GLenum, GLsizei, GLsizei, GLsizei, GLint, GLenum, GLenum,
                                    const void *);
        reinterpret_cast<TexImage3D>(c->texture3DProcs[0])(target, 0, (GLenum)internal, (GLsizei)w, (GLsizei)h,
                                                           (GLsizei)depth, 0, format, type, data);
        glTexParameteri(target, GL_TEXTURE_WRAP_S, wrapOf(field(d, F_WRAP_S)));
        glTexParameteri(target, GL_TEXTURE_WRAP_T, wrapOf(field(d, F_WRAP_T)));
        glTexParameteri(target, 0x8072, wrapOf(field(d, F_WRAP_R)));
        break;
    }
    case TCUBE: {
        const size_t face = (size_t)w * h * texelBytes;
        for (int f = 0; f < 6; ++f) {
            const GLenum side = 0x8515 + (GLenum)f;
            const void *pixels = scaledCount ? scaled[f] : data ? data + face * f : nullptr;
            if (mipmaps && pixels) gluBuild2DMipmaps(side, internal, (GLint)w, (GLint)h, format, type, pixels);
            else glTexImage2D(side, 0, internal, (GLsizei)w, (GLsizei)h, 0, format, type, pixels);
        }
        glTexParameteri(target, GL_TEXTURE_WRAP_S, wrapOf(field(d, F_WRAP_S)));
        glTexParameteri(target, GL_TEXTURE_WRAP_T, wrapOf(field(d, F_WRAP_T)));
        break;
    }
    case TRECT:
        glTexImage2D(target, 0, internal, (GLsizei)w, (GLsizei)h, 0, format, type, data);
        glTexParameteri(target, GL_TEXTURE_WRAP_S, rectangleWrapOf(field(d, F_WRAP_S)));
        glTexParameteri(target, GL_TEXTURE_WRAP_T, rectangleWrapOf(field(d, F_WRAP_T)));
        break;
    default: break;
    }

    // 11. and 12.
    release();
    texture->name = name;
    texture->type = type;
    texture->target = target;
    texture->format = format;
    texture->width = w;
    texture->height = h;
    texture->depth = depth;
    return 0;
}

} // extern "C"
