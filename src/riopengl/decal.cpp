// decal.cpp - layered (decal) materials: a material whose colour is a
// "decal" (a decal colour laid over a base colour through a decal
// transparency and a texture space of its own), or whose reflectance is a
// "decal" (a decal reflectance over a base reflectance, chosen by a
// selector), is flattened into a chain of "decal" colours, and every level of
// the chain is baked into one RGBA texture layer (colour, coverage in alpha).
// The passes that draw the layers live in layers.cpp.
#include <GL/gl.h>
#include <GL/glu.h>

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "quarn/rimaterial.h"
#include "quarn/rimemman.h"
#include "quarn/rishaddb.h"
#include "quarn/rishadesetup.h"
#include "quarn/risysref.h"
#include "quarn/ritone.h"
#include "riopengl/gldecal.h"
#include "riopengl/glstate.h"

using namespace glren;

namespace {

// A layered material is built in two steps. RiOpenGLDecalFlatten turns nested "decal" reflectances
// into colour shaders kept on the record's decalShaders. RiOpenGLLayerAdd then hands a "decal"
// colour to expand, which walks it from the top decal down to the base, pushing layers on the
// record and baking their textures through bakeHead and RiOpenGLLayerTextureMake. Because layers
// are pushed at the head, the finished list runs from the base up to the outermost decal.
// RiOpenGLLayerReflectance comes after the layers, since it reads the average colour they leave on
// the record. The baking calls OpenGL directly, so a context has to be current, and the expansion
// path is one unlocked global.
constexpr RtStatus NOT_DECAL = 0x8000000u;
// Returned when a shader, a reference node or a texture layer cannot be created.
constexpr RtStatus NO_SHADER = 0x20000006u;
// A chain of decals nested deeper than this is taken for a loop.
constexpr int NESTING_LIMIT = 64;

// The values have to match what RiOpenGLReflectanceKindFromName returns. There is no name for 3,
// so that kind takes the default branch of RiOpenGLLayerReflectance like an unknown one.
enum Kind { PLASTIC = 0, MATTE = 1, CONSTANT = 2, PHONG = 4, METAL = 5, GLASS = 6 };

// Null comes back for a missing argument, for one of another type and for a shader argument that
// is itself null, so callers cannot tell these cases apart.
RtShader *shaderArgument(RtShader *shader, const char *name) {
    RtData d{};
    if (!shaderArg(shader, name, &d) || d.type != RI_TYPE_SHADER) return nullptr;
    return static_cast<RtShader *>(d.u.ptr);
}

RtStatus setShaderArgument(RtShader *shader, const char *name, RtShader *value) {
    RtData d{};
    d.type = RI_TYPE_SHADER;
    d.u.ptr = value;
    return RiShaderSetArg(shader, name, &d);
}

// Widens the numeric types to double. On failure *out is left untouched, which numberOr relies on
// to keep its fallback.
bool number(RtShader *shader, const char *name, double *out) {
    RtData d{};
    if (!shaderArg(shader, name, &d)) return false;
    switch (d.type) {
    case RI_TYPE_INT32: *out = d.u.i32; break;
    case RI_TYPE_NAT32:
    case RI_TYPE_ENUM:
    case RI_TYPE_BOOLEAN: *out = d.u.n32; break;
    case RI_TYPE_SINGLE: *out = d.u.f32; break;
    case RI_TYPE_FLOAT:
    case RI_TYPE_DOUBLE: *out = d.u.d; break;
    default: return false;
    }
    return true;
}

double numberOr(RtShader *shader, const char *name, double fallback) {
    double v = fallback;
    number(shader, name, &v);
    return v;
}

// Leaves out untouched on failure, so a caller puts its default there first: black for plastic and
// phong highlights, the average colour for unknown reflectances.
bool colourArg(RtShader *shader, const char *name, double out[3]) {
    RtData d{};
    if (!shaderArg(shader, name, &d) || (d.type != RI_TYPE_COLOUR && d.type != RI_TYPE_POINT)) return false;
    for (int i = 0; i < 3; ++i) out[i] = d.u.dv[i];
    return true;
}

// All bits set stands for "no flags could be read". It matches no numbered case in
// RiOpenGLLayerAdd, and RiOpenGLLayerTransparency excludes it by hand.
RtNat32 flagWord(RtShader *shader, RtNat32 index) {
    RtBitfield v = 0;
    if (!shader || RiShaderGetFlags(shader, index, &v) != 0) return 0xFFFFFFFFu;
    return v;
}

// Sets the diffuse alpha to 1 - t with t capped at 0.75, so a surface keeps at least a quarter of
// its opacity: 0.3 gives alpha 0.7, while 0.9 gives 0.25. The negated test also turns NaN away
// along with zero and negative values.
void transmission(RtOpenGLMaterial *m, double t) {
    if (!(t > 0)) return;
    if (t > 0.75) t = 0.75;
    m->diffuse[3] = (float)(1.0 - t);
    m->flags |= RI_OPENGL_MATERIAL_TRANSPARENT;
}

// ---- The "decal" prototypes ----

void updateNothing(void *) {}

// What defineShaderOfShaders needs for one prototype; count has to equal the length of the args
// array, as nothing else marks its end.
struct Parameters {
    const char *name;
    RtShaderClass cls;
    const char *const *args;
    int count;
};

// These strings are the keys expand and flatten look the arguments up by, so a spelling changed
// here has to change there too.
const char *const COLOUR_ARGS[] = {"base colour", "decal colour", "decal transparency", "decal texture space"};
const char *const REFLECTANCE_ARGS[] = {"base colour",       "base reflectance",   "base transparency",
                                        "base displacement", "decal colour",       "decal reflectance",
                                        "decal transparency", "decal displacement", "selector",
                                        "decal texture space"};

// Defines a prototype whose arguments are all shaders (null by default);
// its only entry is an update that does nothing: the renderer reads the
// arguments and never evaluates the shader itself.
RtStatus defineShaderOfShaders(const Parameters &p) {
    // An existing prototype is left alone, which makes the definition repeatable and keeps the
    // static header below from being rewritten while a prototype is using it.
    if (RiShaderPrototypeExists(p.cls, p.name)) return 0;
    // The version header stays the definer's for the prototype's life.
    static RtShaderVersionHeader headers[2];
    // One slot for each of the two classes defined here. A further class would land on the
    // reflectance's slot and overwrite a header still in use.
    RtShaderVersionHeader &h = headers[p.cls == RI_SHADER_CLASS_COLOUR ? 0 : 1];
    h = RtShaderVersionHeader{RI_SHADER_TAG, p.cls, p.name, 0x05060300u};
    RtHistory *history = RiHistoryCreate();
    RtCollection *c = RiCollectionCreate("decal parameters");
    if (!history || !c) return RI_ERR_NO_MEMORY;
    RtStatus st = RiHistoryAddElement(history, (RtParameter *)&h);
    // The first failure ends the loop with its status in st, and the prototype is then not created
    // at all.
    for (int i = 0; i < p.count && st == 0; ++i) {
        RtData none{};
        none.type = RI_TYPE_SHADER;
        RtParameter *d = nullptr;
        st = RiParameterCreate(RI_SHADER_PARAM_OWNED, RI_TYPE_SHADER, 0, p.args[i], &none, 0x05060300u, 0, &d);
        if (st == 0) st = RiCollectionAddElement(c, d);
    }
    if (st != 0) return st;
    st = RiShaderPrototypeCreate(p.cls, history, c, nullptr, nullptr);
    RtData update{};
    update.type = RI_TYPE_FUNC;
    update.u.func = (RtFunc)updateNothing;
    RiShaderSetEntry(4, &update);
    return RiShaderPrototypeCommit(st);
}

// The image's pixels as packed RGB of w x h, rescaled when its size
// differs; null when memory fails.
unsigned char *packedAt(const RtImage *image, RtNat32 w, RtNat32 h) {
    // The cast to size_t comes first so that the product is not computed in 32 bits. Rows are
    // packed with no padding, whatever row size the image has.
    auto *packed = static_cast<unsigned char *>(RiAllocate((size_t)image->width * image->height * 3));
    if (!packed) return nullptr;
    for (RtNat32 y = 0; y < image->height; ++y)
        for (RtNat32 x = 0; x < image->width; ++x) imagePixel(image, x, y, packed + ((size_t)y * image->width + x) * 3);
    if (image->width == w && image->height == h) return packed;
    auto *out = static_cast<unsigned char *>(RiAllocate((size_t)w * h * 3));
    // gluScaleImage obeys the current pixel store alignment. Both buffers have unpadded rows, so
    // pack and unpack alignment must be 1 here, as RiOpenGLLayerTextureMake sets them: a row of 5
    // pixels is 15 bytes, which an alignment of 4 would read as 16.
    if (out && gluScaleImage(GL_RGB, (GLint)image->width, (GLint)image->height, GL_UNSIGNED_BYTE, packed, (GLint)w,
                             (GLint)h, GL_UNSIGNED_BYTE, out) != 0) {
        RiDeallocate(out);
        out = nullptr;
    }
    RiDeallocate(packed);
    return out;
}

// Gives a uniform source the same packed form as an image, so that the texel loop has one kind of
// input. The caller frees the result.
unsigned char *filledAt(const RtOpenGLLayerSource *source, RtNat32 w, RtNat32 h) {
    RtImage *image = RiImageCreate();
    if (!image) return nullptr;
    unsigned char *out = nullptr;
    if (RiOpenGLImageFillColour(source, w, h, image) == 0) out = packedAt(image, w, h);
    RiImageDestroy(image);
    return out;
}

// The new layer becomes the head of the list, and callers then reach it as m->layers.
RtOpenGLTextureLayer *pushLayer(RtOpenGLMaterial *m) {
    RtOpenGLTextureLayer *l = RiOpenGLTextureLayerCreate();
    if (!l) return nullptr;
    l->next = m->layers;
    m->layers = l;
    return l;
}

// Drops the layers pushed on m above `keep`, with their textures (made in
// the context current during the build).
void dropLayersAbove(RtOpenGLMaterial *m, RtOpenGLTextureLayer *keep) {
    // A null keep empties the list. So would a keep that is not on it, so the pointer has to be
    // the head saved before the pushes.
    while (m->layers && m->layers != keep) {
        RtOpenGLTextureLayer *l = m->layers;
        m->layers = l->next;
        // Name 0 means that no texture was baked for this layer.
        if (l->texture) {
            const GLuint name = l->texture;
            glDeleteTextures(1, &name);
        }
        RiDeallocate(l);
    }
}

// Clearing the pointer makes a second call on the same source do nothing.
void destroySourceImage(RtOpenGLLayerSource &src) {
    if (src.image) RiImageDestroy(src.image);
    src.image = nullptr;
}

// A transparency source left at this kind makes RiOpenGLLayerTextureMake build an RGB texture
// without alpha; a colour source left at it is filled from its rgb.
RtOpenGLLayerSource emptySource() {
    RtOpenGLLayerSource s{};
    s.kind = RI_OPENGL_SOURCE_NONE;
    s.opacity = 1.0f;
    return s;
}

// The "decal" colours being expanded, outermost first (the build runs on
// the rendering thread only): one met again contains itself.
RtShader *expansionPath[NESTING_LIMIT + 1];
// Raised and lowered by Nesting alone, so it is back at 0 once the outermost expansion returns.
int expansionDepth = 0;

// The layers of a colour shader.
RtStatus expand(RtShader *kc, RtOpenGLMaterial *m);

// The layer stack of one "decal" level whose transparency is its own.
RtStatus bakeHead(RtOpenGLMaterial *m, RtShader *colour, RtShader *transparency, RtOpenGLLayerSource &g,
                  RtOpenGLLayerSource &h, bool border, RtNat32 *w, RtNat32 *hh) {
    // The colour goes first because it pushes the layer that receives the texture below. It also
    // fills g, as the next call fills h, and the bake reads both.
    RtStatus st = RiOpenGLLayerAdd(colour, transparency, m, &g);
    st |= RiOpenGLLayerTransparency(transparency, m, &h);
    // The name is 0 when the texture cannot be made; the layer stays on the list all the same.
    if (m->layers) m->layers->texture = RiOpenGLLayerTextureMake(m->layers, &g, &h, border ? 1 : 0, w, hh);
    // An assignment, not an "or": the average colour, textured or transparent bits that the two
    // calls above may have set are replaced by the layered bit alone.
    m->flags = RI_OPENGL_MATERIAL_LAYERED;
    return st;
}

// Holds one entry of the expansion path for the length of an expand call. A refused shader is
// entered too, so that the destructor can lower the depth unconditionally. That is why the path
// has one slot more than the limit: at depth 64 the entry goes to index 64, and expand returns
// before going deeper.
struct Nesting {
    bool refused = false;
    explicit Nesting(RtShader *kc) {
        // Shaders are compared by address. The same shader in two separate branches is accepted,
        // because its first entry has been dropped by the time the second is made.
        for (int i = 0; i < expansionDepth && !refused; ++i) refused = expansionPath[i] == kc;
        if (expansionDepth >= NESTING_LIMIT) refused = true;
        expansionPath[expansionDepth++] = kc;
    }
    ~Nesting() { --expansionDepth; }
};

RtStatus expand(RtShader *kc, RtOpenGLMaterial *m) {
    State *s = state();
    if (!s || !m) return REFUSED;
    const Nesting nesting(kc);
    if (nesting.refused) return REFUSED; // a decal that contains itself
    RtOpenGLLayerSource g = emptySource(), h = emptySource();
    RtStatus result = 0;
    // The material's own transparency applies to the plain colour at the bottom of the chain; the
    // decals above bring their own. Without a kernel material it is null and that bottom layer is
    // baked without alpha.
    RtShader *kt = m->kernelMaterial ? RiMaterialGetShader(m->kernelMaterial, RI_SHADER_CLASS_TRANSPARENCY) : nullptr;
    if (!shaderNamed(kc, "decal")) {
        // A plain colour ends the recursion.
        bakeHead(m, kc, kt, g, h, false, nullptr, nullptr);
        if (m->layers) m->layers->textureSpace = nullptr;
    } else {
        RtShader *b = shaderArgument(kc, "base colour"), *dc = shaderArgument(kc, "decal colour");
        RtShader *dt = shaderArgument(kc, "decal transparency"), *space = shaderArgument(kc, "decal texture space");
        // The texture space is the one argument that may be missing.
        if (!b || !dc || !dt) {
            result = REFUSED;
        } else if (!shaderNamed(dc, "decal")) {
            // The decal is pushed before its base, which puts the base nearer the head. For A over
            // (B over C) the pushes are A, B, C and the list reads C, B, A.
            bakeHead(m, dc, dt, g, h, false, nullptr, nullptr);
            if (m->layers) m->layers->textureSpace = space;
            result = expand(b, m);
        } else if (!shaderNamed(dt, "wrapped square")) {
            result = expand(dc, m);
        } else {
            // A decal placed in a square: its texture, inside a border of
            // clear texels, covers the unit square from ("s min", "t min").
            const double sMin = numberOr(dt, "s min", 0), tMin = numberOr(dt, "t min", 0);
            RtShader *b2 = shaderArgument(dc, "base colour"), *d2 = shaderArgument(dc, "decal colour");
            RtShader *t2 = shaderArgument(dc, "decal transparency"), *s2 = shaderArgument(dc, "decal texture space");
            // A null transparency would give an RGB texture, and the border around the square
            // would then have no alpha to be clear in.
            if (!t2 || shaderNamed(t2, "none")) t2 = s->fullCoverage;
            RtNat32 w = 0, hh = 0;
            // The sizes returned in w and hh include the border, one texel on each side.
            bakeHead(m, d2, t2, g, h, true, &w, &hh);
            if (RtOpenGLTextureLayer *l = m->layers) {
                // The inner decal's own space wins; the outer decal's space is the fallback.
                l->textureSpace = s2 ? s2 : space;
                // Without a texel inside the border there is nothing to map. The sizes are also
                // still 0 if the bake stopped before it chose any.
                if (w > 2 && hh > 2) {
                    // Used as coordinate * scale + offset, this puts "s min" on the inner edge of
                    // the first border texel and "s min" + 1 on that of the last. With w = 64 and
                    // "s min" = 0.25 the scale is 62/64 = 0.96875 and the offset 1/64 - 0.2421875
                    // = -0.2265625, so 0.25 goes to 1/64 and 1.25 to 63/64. The t direction works
                    // the same way.
                    l->sScale = (double)(w - 2) / w;
                    l->sOffset = 1.0 / w - sMin * l->sScale;
                    l->tScale = (double)(hh - 2) / hh;
                    l->tOffset = 1.0 / hh - tMin * l->tScale;
                }
            }
            if (b2) {
                result = expand(b2, m);
                if (m->layers) m->layers->textureSpace = nullptr;
            } else {
                result = REFUSED;
            }
        }
    }
    // The pixels were copied into the textures by the bake, so the source images are no longer
    // needed.
    destroySourceImage(g);
    destroySourceImage(h);
    return result;
}

// Flattening with the reflectances on the path from the top, so that a
// reflectance that contains itself ends the walk instead of the stack.
RtStatus flatten(RtShader *e, RtShader *r, RtShader **outRefl, RtShader **outTransp, RtShader **outDisp,
                 RtGenericReference **refs, RtShader **path, int depth) {
    // This answer ends the recursion: a null or plain reflectance is a leaf, and the level above
    // then takes the leaf's colour from its own arguments.
    if (!r || !shaderNamed(r, "decal")) return NOT_DECAL;
    for (int i = 0; i < depth; ++i)
        if (path[i] == r) return REFUSED;
    if (depth >= NESTING_LIMIT) return REFUSED;
    // Entries at this depth and below are overwritten when the walk goes on to a sibling; the loop
    // above reads just the ancestors of r.
    path[depth] = r;
    RtShader *d = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "decal");
    if (!d) return NO_SHADER;
    RtGenericReference *node = RiGenericReferenceCreate(d);
    if (!node) {
        // Until the node is on the list nothing else refers to d, so it has to be destroyed here.
        // Later failures leave it on *refs for the caller.
        RiShaderDestroy(d);
        return NO_SHADER;
    }
    *refs = RiGenericReferenceAppend(*refs, node);
    setShaderArgument(d, "decal texture space", shaderArgument(r, "decal texture space"));
    // The selector that chooses between the two reflectances becomes the transparency that lays
    // the decal colour over the base colour.
    setShaderArgument(d, "decal transparency", shaderArgument(r, "selector"));
    // The base has to be walked before the decal side: that makes the node appended next the
    // base's own, which is what node->next is used for below.
    RtStatus st = flatten(e, shaderArgument(r, "base reflectance"), outRefl, outTransp, outDisp, refs, path, depth + 1);
    if (st & REFUSED) return st;
    if (st == NOT_DECAL) {
        // A colour passed in as e replaces the leaf colours on both sides; with a null e each
        // level keeps the colours of its own reflectance.
        setShaderArgument(d, "base colour", e ? e : shaderArgument(r, "base colour"));
        // The output pointers are handed down the base side and withheld from the decal side, so
        // they receive the values of the innermost base.
        if (outRefl) *outRefl = shaderArgument(r, "base reflectance");
        if (outTransp) *outTransp = shaderArgument(r, "base transparency");
        if (outDisp) *outDisp = shaderArgument(r, "base displacement");
    } else if (st == 0) {
        // The colour made for the base is the node after this level's.
        setShaderArgument(d, "base colour", static_cast<RtShader *>(node->next->datum));
    } else {
        return st;
    }
    // Remembers the place in the list before the decal side adds to it. The lookup through
    // before->next below needs *refs to stand on the node appended last.
    RtGenericReference *before = *refs;
    st = flatten(e, shaderArgument(r, "decal reflectance"), nullptr, nullptr, nullptr, refs, path, depth + 1);
    if (st & REFUSED) return st;
    if (st == NOT_DECAL) {
        setShaderArgument(d, "decal colour", e ? e : shaderArgument(r, "decal colour"));
    } else if (st == 0) {
        // The first node appended by the decal's flattening.
        setShaderArgument(d, "decal colour", before ? static_cast<RtShader *>(before->next->datum) : nullptr);
    } else {
        return st;
    }
    return 0;
}

} // namespace

extern "C" {

RtStatus RiOpenGLDecalShadersDefine(void) {
    // The two prototypes share a name and are told apart by class. The second is attempted even
    // when the first fails, and the statuses are merged.
    RtStatus st = defineShaderOfShaders({"decal", RI_SHADER_CLASS_COLOUR, COLOUR_ARGS, 4});
    st |= defineShaderOfShaders({"decal", RI_SHADER_CLASS_REFLECTANCE, REFLECTANCE_ARGS, 10});
    return st;
}

RtStatus RiOpenGLImageFillColour(const RtOpenGLLayerSource *src, RtNat32 w, RtNat32 h, RtImage *image) {
    if (!src || !image || w == 0 || h == 0) return REFUSED;
    image->width = w;
    image->height = h;
    if (RiImageSetBitsPerPixel(image, 24) != 0 || RiImageAllocateData(image) != 0) return RI_ERR_NO_MEMORY;
    unsigned char c[3];
    for (int i = 0; i < 3; ++i) {
        // Components are clamped to 0..1 before scaling, then truncated: 0.5 becomes 127, and
        // values above 1 become 255.
        const float v = src->rgb[i] < 0 ? 0.0f : src->rgb[i] > 1 ? 1.0f : src->rgb[i];
        c[i] = (unsigned char)(255.0f * v);
    }
    // Read back from the image instead of assuming three, so the writes below follow the depth the
    // image really has.
    const RtNat32 bytes = image->bitsPerPixel / 8;
    for (RtNat32 y = 0; y < h; ++y)
        for (RtNat32 x = 0; x < w; ++x) {
            // Rows are stepped by rowSize, which may include padding, and not by width times pixel
            // size.
            unsigned char *p = image->data + (size_t)y * image->rowSize + (size_t)x * bytes;
            p[0] = c[0];
            if (bytes >= 3) p[1] = c[1], p[2] = c[2];
            if (bytes >= 4) p[3] = 0;
        }
    return 0;
}

// Bakes a colour source and a transparency source into one texture and returns its name, or 0 on
// failure. The size is reported as soon as it is chosen, so width and height may be set although
// no texture results. The kinds of the sources can be changed to "image" on the way; their images
// remain the caller's to destroy.
RtNat32 RiOpenGLLayerTextureMake(RtOpenGLTextureLayer *, RtOpenGLLayerSource *c, RtOpenGLLayerSource *t,
                                 RtInt32 border, RtNat32 *width, RtNat32 *height) {
    State *s = state();
    if (!s || !c || !t) return 0;
    // 1. Size of the texture, and of the image area inside its border.
    RtNat32 W = 0, H = 0;
    layerTextureSize(c, t, s->maxTextureSize, &W, &H);
    if (width) *width = W;
    if (height) *height = H;
    // A border takes two texels from each direction, so 3 is the smallest size that leaves one for
    // the image.
    if (border && (W < 3 || H < 3)) return 0;
    const RtNat32 w = border ? W - 2 : W, h = border ? H - 2 : H;
    // 2. and 3. Colour and transparency pixels of the image area.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Pack alignment matters as well as unpack, because gluScaleImage writes its result to client
    // memory under it.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // A colour without an image is filled from its rgb, whatever its kind says.
    unsigned char *colour = (c->kind == RI_OPENGL_SOURCE_IMAGE && c->image) ? packedAt(c->image, w, h) : filledAt(c, w, h);
    c->kind = RI_OPENGL_SOURCE_IMAGE;
    unsigned char *transparency = nullptr;
    RtNat32 tk = t->kind;
    if (tk == RI_OPENGL_SOURCE_UNIFORM) {
        // A uniform transparency is spread over the whole area and from here on treated as an
        // image, so the texel loop mixes it by the general rule.
        transparency = filledAt(t, w, h);
        tk = t->kind = RI_OPENGL_SOURCE_IMAGE;
    } else if ((tk == RI_OPENGL_SOURCE_IMAGE || tk == RI_OPENGL_SOURCE_OPACITY_IMAGE) && t->image) {
        transparency = packedAt(t->image, w, h);
    } else {
        // Also reached by an image kind that has no image: the texture is then RGB.
        tk = RI_OPENGL_SOURCE_NONE;
    }
    if (!colour || (tk != RI_OPENGL_SOURCE_NONE && !transparency)) {
        RiDeallocate(colour);
        RiDeallocate(transparency);
        return 0;
    }
    // 4. Texels; with a border every image row is framed by clear texels
    // and the first and last rows are clear.
    const int n = transparency ? 4 : 3;
    auto *texels = static_cast<unsigned char *>(RiAllocate((size_t)W * H * n));
    if (!texels) {
        RiDeallocate(colour);
        RiDeallocate(transparency);
        return 0;
    }
    // Zeroing the buffer is what makes the border clear, as the loop below writes just the texels
    // inside it.
    std::memset(texels, 0, (size_t)W * H * n);
    const RtNat32 b = border ? 1 : 0;
    for (RtNat32 y = 0; y < h; ++y)
        for (RtNat32 x = 0; x < w; ++x) {
            const unsigned char *cp = colour + ((size_t)y * w + x) * 3;
            // The border shifts the image by one texel each way. With W = 66 and four components,
            // image pixel (0, 0) goes to texel 1 * 66 + 1 = 67, at byte 268.
            unsigned char *o = texels + ((size_t)(y + b) * W + (x + b)) * n;
            if (!transparency) {
                o[0] = cp[0], o[1] = cp[1], o[2] = cp[2];
                continue;
            }
            const unsigned char *tp = transparency + ((size_t)y * w + x) * 3;
            // An opacity image gives alpha directly from its first channel and leaves the colour
            // unmixed.
            if (tk == RI_OPENGL_SOURCE_OPACITY_IMAGE) {
                o[0] = cp[0], o[1] = cp[1], o[2] = cp[2];
                o[3] = tp[0];
            } else {
                // The mean of the transparency pixel is the coverage q, and its colour shows
                // through the remaining 1 - q. For a pixel of (51, 51, 51), q is 0.2: a colour
                // component of 200 becomes 0.2 * 200 + 0.8 * 51 = 80.8, stored as 80, with alpha
                // 51.
                double q = (tp[0] + tp[1] + tp[2]) / (3.0 * 255.0);
                if (q < 1e-6) q = 0;
                for (int k = 0; k < 3; ++k) o[k] = (unsigned char)(q * cp[k] + (1 - q) * tp[k]);
                o[3] = (unsigned char)(q * 255.0);
            }
        }
    // 5. and 6. The texture object.
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    // Clamping makes coordinates outside the square read the clear edge texels, so the decal
    // appears once; a texture without a border repeats.
    const GLint wrap = border ? GL_CLAMP : GL_REPEAT;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
    const bool mipmaps = s->mipmaps != 0;
    const GLenum format = n == 4 ? GL_RGBA : GL_RGB;
    // n serves as the internal format too, in the old form where it counts components.
    if (mipmaps) gluBuild2DMipmaps(GL_TEXTURE_2D, n, (GLint)W, (GLint)H, format, GL_UNSIGNED_BYTE, texels);
    else glTexImage2D(GL_TEXTURE_2D, 0, n, (GLsizei)W, (GLsizei)H, 0, format, GL_UNSIGNED_BYTE, texels);
    if (border) {
        // Linear filtering would blend the clear border into the decal's edge. With GL_NEAREST for
        // minification the base level alone is sampled, even when mipmaps were built.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    } else {
        setTextureFilters(s->textureQuality, mipmaps);
    }
    // 7.
    RiDeallocate(colour);
    RiDeallocate(transparency);
    RiDeallocate(texels);
    return name;
}

// Adds the layers of one colour to m and describes the colour in src. A plain colour gets one
// layer, still without a texture, and the caller may bake it from src; a "decal" is expanded into
// layers that have been baked already. An image left in src belongs to the caller.
RtStatus RiOpenGLLayerAdd(RtShader *kc, RtShader *kt, RtOpenGLMaterial *m, RtOpenGLLayerSource *src) {
    State *s = state();
    if (!s || !m || !src) return REFUSED;
    if (shaderNamed(kc, "decal")) {
        // A decal that cannot be expanded fails the layer step with the
        // expansion's status, and none of the layers it had made stay.
        RtOpenGLTextureLayer *const before = m->layers;
        // Saved because bakeHead overwrites the flags, so a failed expansion could not be undone
        // from their value alone.
        const RtBitfield flags = m->flags;
        const RtStatus st = expand(kc, m);
        if (st != 0) {
            dropLayersAbove(m, before);
            m->flags = flags;
            return st;
        }
        src->kind = RI_OPENGL_SOURCE_DECAL;
        m->flags |= RI_OPENGL_MATERIAL_LAYERED;
        return 0;
    }
    RtOpenGLTextureLayer *l = pushLayer(m);
    if (!l) return NO_SHADER;
    // A temporary material around a copy of the colour: the average and the texture map are
    // computed from it, and the copy's "scale" can be changed without touching the scene's shader.
    RtMaterial *p = RiMaterialCreate();
    RtShader *copy = kc ? RiShaderCopy(kc) : nullptr;
    if (p && copy) RiMaterialSetShader(p, copy);
    // Each plain layer overwrites the record's average. In an expansion the base is added last, so
    // the average that remains for the reflectance is the base's.
    if (p) RiMaterialGetAverageColour(p, m->averageColour);
    for (int i = 0; i < 3; ++i) {
        m->flatColour[i] = (float)m->averageColour[i];
        src->rgb[i] = (float)m->averageColour[i];
    }
    // Cases 2 and above, and unreadable flags, leave src->kind as the caller set it; a bake then
    // uses the average stored in src->rgb.
    switch (flagWord(kc, 0)) {
    case 0:
        src->kind = RI_OPENGL_SOURCE_UNIFORM;
        m->flags |= shaderNamed(kc, "base") ? RI_OPENGL_MATERIAL_BASE_COLOUR : RI_OPENGL_MATERIAL_AVERAGE_COLOUR;
        break;
    case 1: {
        RtInt32 w = 0, h = 0, found = 0;
        RtNat32 width, height;
        if (copy) RiShaderReset(copy);
        if (RiShaderGetWrappedResolution(kc, &w, &h, &found) == 0 && found && w > 0 && h > 0) {
            // With clamping on, the shader's own resolution is fitted to the limit for image
            // textures. A shader that reports no usable resolution gets the general texture limit
            // in both directions.
            if (s->clampImageTextures) {
                width = RiOpenGLTextureSizeFit((RtNat32)w, s->maxImageTextureSize);
                height = RiOpenGLTextureSizeFit((RtNat32)h, s->maxImageTextureSize);
            } else {
                width = RiOpenGLTextureExtent((RtNat32)w);
                height = RiOpenGLTextureExtent((RtNat32)h);
            }
        } else {
            width = height = RiOpenGLTextureSizeFit(s->maxTextureSize, s->maxTextureSize);
        }
        double k = 0;
        if (copy && number(kc, "scale", &k)) {
            RiOpenGLTextureLayerScale(l, kc, kt);
            const double v = l->colourScale;
            // The copy takes the layer's scale when that differs from the shader's own by more
            // than a small tolerance, else 1. With an own scale of 2, a layer scale of 2 gives a
            // difference of 0 against 0.005 and the copy gets 1; a layer scale of 4 gives 2
            // against 0.007 and the copy gets 4.
            setRealArg(copy, "scale", std::fabs(v - k) >= 0.001 * (std::fabs(v) + std::fabs(k) + 1) ? v : 1.0);
        }
        RtImage *image = nullptr;
        if (p && copy && RiShaderCreateColourTextureMap(p, (RtInt32)width, (RtInt32)height, 1, &image) == 0 && image) {
            src->image = image;
            src->kind = RI_OPENGL_SOURCE_IMAGE;
            m->flags |= RI_OPENGL_MATERIAL_TEXTURED;
        } else {
            // The call can fail and still have set an image, which is released before falling back
            // to the uniform average colour.
            if (image) RiImageDestroy(image);
            src->kind = RI_OPENGL_SOURCE_UNIFORM;
            m->flags |= RI_OPENGL_MATERIAL_AVERAGE_COLOUR;
        }
        break;
    }
    case 2: m->flags |= RI_OPENGL_MATERIAL_COLOUR_PER_POINT; break;
    default: m->flags |= RI_OPENGL_MATERIAL_AVERAGE_COLOUR; break;
    }
    if (copy) RiShaderDestroy(copy);
    if (p) RiMaterialDestroy(p);
    return 0;
}

// The rollback lives in RiOpenGLLayerAdd, not here: after a failed call, layers pushed so far are
// still on m.
RtStatus RiOpenGLDecalExpand(RtShader *kc, RtOpenGLMaterial *m) { return expand(kc, m); }

// A missing transparency is not an error: src keeps its kind, and with an empty source the bake
// gives a texture without alpha.
RtStatus RiOpenGLLayerTransparency(RtShader *t, RtOpenGLMaterial *m, RtOpenGLLayerSource *src) {
    if (!t || !m || !src) return 0;
    const RtStatus st = RiOpenGLMaterialSetTransparency(t, m, src);
    // A uniform transparency always gives a uniform source and a
    // transparent layer, whatever the opacity.
    if (flagWord(t, 1) != 0 && flagWord(t, 1) != 0xFFFFFFFFu && flagWord(t, 0) == 0) {
        src->kind = RI_OPENGL_SOURCE_UNIFORM;
        m->flags |= RI_OPENGL_MATERIAL_TRANSPARENT;
    }
    return st;
}

// Derives the lighting terms from the average colour on the record, so the layers have to be added
// first. For the named kinds a missing factor counts as 0 and darkens its term; for other
// reflectances it leaves the term at full colour.
RtStatus RiOpenGLLayerReflectance(RtShader *r, RtOpenGLMaterial *m) {
    if (!m) return 0;
    const char *name = shaderPrototypeName(r);
    RtInt32 kind = RiOpenGLReflectanceKindFromName(name);
    const double *avg = m->averageColour;
    double f = 0;
    switch (kind) {
    case PLASTIC:
    case PHONG: {
        m->ambientFactor = numberOr(r, "ambient factor", 0);
        m->diffuseFactor = numberOr(r, "diffuse factor", 0);
        m->specularFactor = numberOr(r, "specular factor", 0);
        scaleClamped(m->ambient, avg, m->ambientFactor);
        scaleClamped(m->diffuse, avg, m->diffuseFactor);
        double sc[3] = {0, 0, 0};
        colourArg(r, "specular colour", sc);
        scaleClamped(m->specular, sc, m->specularFactor);
        if (kind == PLASTIC) shininessFromRoughness(m, numberOr(r, "roughness", 0));
        else setShininess(m, numberOr(r, "exponent", 0));
        break;
    }
    case MATTE:
        m->ambientFactor = numberOr(r, "ambient factor", 0);
        m->diffuseFactor = numberOr(r, "diffuse factor", 0);
        scaleClamped(m->ambient, avg, m->ambientFactor);
        scaleClamped(m->diffuse, avg, m->diffuseFactor);
        break;
    case CONSTANT:
        // The colour is emitted instead of lit, so it does not depend on the lights.
        for (int i = 0; i < 3; ++i) m->emission[i] = (float)avg[i];
        m->unlit = 1;
        break;
    case METAL:
        m->ambientFactor = numberOr(r, "ambient factor", 0);
        m->specularFactor = numberOr(r, "specular factor", 0);
        scaleClamped(m->ambient, avg, m->ambientFactor);
        // A metal's highlight takes the colour of the material, where plastic and phong read a
        // "specular colour" of their own.
        scaleClamped(m->specular, avg, m->specularFactor);
        shininessFromRoughness(m, numberOr(r, "roughness", 0));
        break;
    case GLASS:
        // Takes the average from the whole kernel material again, replacing what the layers left.
        // avg points at the same array and sees the new values.
        if (m->kernelMaterial) RiMaterialGetAverageColour(m->kernelMaterial, m->averageColour);
        scaleClamped(m->diffuse, m->averageColour, 0.5);
        m->specularFactor = numberOr(r, "specular factor", 0);
        scaleClamped(m->specular, m->averageColour, m->specularFactor);
        shininessFromRoughness(m, numberOr(r, "roughness", 0));
        m->diffuseFactor = 0.5;
        transmission(m, numberOr(r, "transmission factor", 0));
        break;
    default: {
        double c[3] = {avg[0], avg[1], avg[2]};
        scaleClamped(m->ambient, c, 1.0);
        if (number(r, "ambient factor", &f)) m->ambientFactor = f, scaleClamped(m->ambient, c, f);
        scaleClamped(m->diffuse, c, 1.0);
        if (number(r, "diffuse factor", &f)) m->diffuseFactor = f, scaleClamped(m->diffuse, c, f);
        double sc[3] = {avg[0], avg[1], avg[2]};
        colourArg(r, "specular colour", sc);
        scaleClamped(m->specular, sc, 1.0);
        if (number(r, "specular factor", &f)) m->specularFactor = f, scaleClamped(m->specular, sc, f);
        if (number(r, "roughness", &f)) shininessFromRoughness(m, f);
        // Read after "roughness", so the exponent decides the shininess when a shader has both.
        if (number(r, "exponent", &f)) setShininess(m, f);
        if (number(r, "transmission factor", &f)) transmission(m, f);
        break;
    }
    }
    return 0;
}

// Makes one "decal" colour shader for each "decal" reflectance reached and appends them to *refs.
// The shaders made before a failure remain there, so the caller has to release the list whatever
// the status.
RtStatus RiOpenGLDecalFlatten(RtShader *e, RtShader *r, RtShader **outRefl, RtShader **outTransp,
                              RtShader **outDisp, RtGenericReference **refs) {
    if (!r || !shaderNamed(r, "decal")) return NOT_DECAL;
    if (!refs) return REFUSED;
    // flatten creates shaders from the colour prototype, so it has to exist before the walk
    // starts.
    if (!RiShaderPrototypeExists(RI_SHADER_CLASS_COLOUR, "decal")) RiOpenGLDecalShadersDefine();
    RtShader *path[NESTING_LIMIT];
    return flatten(e, r, outRefl, outTransp, outDisp, refs, path, 0);
}

RtStatus RiOpenGLMaterialBuildLayered(RtMaterial *k, RtOpenGLMaterial *m) {
    if (!m) return REFUSED;
    RtStatus status = RiOpenGLMaterialInit(m);
    // Set before any layer is added, because expand reads the material's transparency through it.
    m->kernelMaterial = k;
    if (k) RiMaterialReset(k);
    RtShader *kc = k ? RiMaterialGetShader(k, RI_SHADER_CLASS_COLOUR) : nullptr;
    RtShader *r = k ? RiMaterialGetShader(k, RI_SHADER_CLASS_REFLECTANCE) : nullptr;
    RtShader *t = k ? RiMaterialGetShader(k, RI_SHADER_CLASS_TRANSPARENCY) : nullptr;
    // Releases the shaders of an earlier build. The list must be null before flattening, which
    // appends to it and is expected to put the top decal first.
    if (m->decalShaders) RiShaderReferenceDestroy(m->decalShaders, 1);
    m->decalShaders = nullptr;
    RtShader *baseRefl = nullptr, *baseTransp = nullptr;
    const RtStatus flat = RiOpenGLDecalFlatten(nullptr, r, &baseRefl, &baseTransp, nullptr, &m->decalShaders);
    if (flat == 0) {
        // The top decal is fetched through next, which relies on decalShaders standing on the last
        // node with the list closing on its first. A single decal is then its own successor.
        if (m->decalShaders && m->decalShaders->next)
            kc = static_cast<RtShader *>(m->decalShaders->next->datum);
        if (baseRefl) r = baseRefl;
        // The transparency found under the decals is a fallback for a material that has none of
        // its own.
        if (baseTransp && (!t || shaderNamed(t, "none"))) t = baseTransp;
    } else if (flat != NOT_DECAL) {
        // NOT_DECAL is the ordinary answer for a plain reflectance. Other failures are reported in
        // the status, but the build goes on with the material's own shaders.
        status |= flat;
    }
    RtOpenGLLayerSource colour = emptySource();
    status |= RiOpenGLLayerAdd(kc, t, m, &colour);
    status |= RiOpenGLLayerReflectance(r, m);
    // Undoes the alpha and the transparent flag that the transmission of a reflectance or a
    // transparent layer may have set; coverage is carried in the alpha of the layer textures.
    m->diffuse[3] = 1.0f;
    m->flags &= ~(RtBitfield)RI_OPENGL_MATERIAL_TRANSPARENT;
    destroySourceImage(colour);
    m->passCount = RiOpenGLLayeredGetNumPasses;
    m->beginPass = RiOpenGLLayeredBeginPass;
    m->endPass = RiOpenGLLayeredEndPass;
    RtNat32 n = 0;
    // Counted at the end because one colour can push many layers, and a failed expansion takes its
    // own off again.
    for (RtOpenGLTextureLayer *l = m->layers; l; l = l->next) ++n;
    m->layerCount = n;
    m->textureSpace = k ? RiMaterialGetTextureSpace(k) : nullptr;
    return status;
}

} // extern "C"
