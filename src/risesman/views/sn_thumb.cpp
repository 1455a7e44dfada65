// Thumbnails: the 48 x 48 pictures of materials, light studios and render
// styles. Four small scenes are built on first use from ordinary entities
// below one "$Thumbnails" directory, each with its own session view; a
// thumbnail is the thing shown put into its scene and one immediate update
// of the scene's view into a fresh image.

#include <math.h>
#include <string.h>

#include "quarn/rigeom.h"
#include "quarn/riimage.h"
#include "quarn/rimaterial.h"
#include "quarn/ripoly.h"
#include "quarn/rishader.h"
#include "quarn/risysref.h"
#include "quarn/riview.h"
#include "quarn/rixform.h"
#include "risesman/scene/smarch.h"
#include "risesman/scene/smback.h"
#include "risesman/tree/smdirs.h"
#include "risesman/tree/smfind.h"
#include "risesman/core/smint.h"
#include "risesman/scene/smlight.h"
#include "risesman/appearance/smmat.h"
#include "risesman/scene/smprim.h"
#include "risesman/scene/smscene.h"
#include "risesman/core/smsessions.h"
#include "risesman/appearance/smshidx.h"
#include "risesman/views/smsview.h"
#include "risesman/views/smsvthumb.h"
#include "risesman/appearance/smtexsp.h"
#include "risesman/tree/smupdate.h"
#include "risesman/tree/smvars.h"

namespace {

constexpr RtStatus BAD = RI_ERR_BAD_ARG;
constexpr RtStatus NO_MEMORY = RI_ERR_NO_MEMORY;
constexpr RtStatus NOT_STARTED = 0x20000012u;
// The render functions return this when a scene exists but its view has no preview geometry. The
// caller's slot is left as it was, so an earlier picture in it survives.
constexpr RtStatus NOT_HANDLED = 2;

// attach() passes this value whole for a child that already has a parent, and with
// RI_SET_ENTITY_DETACH removed for one that has none.
constexpr RtNat32 ATTACH_QUIET = 0x40030000u;
constexpr RtNat32 QUIET_DESTROY = 0x40000001u;
constexpr RtNat32 MARK = 0x40000092u;
constexpr RtNat32 ENTITY_FLAGS = 0x88009u;
constexpr RtNat32 PRIMITIVE_FLAGS = 0xA0C001u;
constexpr RtNat32 PRIMITIVE_FLAG_ADD = 0x40000002u;
constexpr RtNat32 STUDIO_ENUM = 0x60800Au;
constexpr RtNat32 STUDIO_ENUM_IDS = 0x62800Au;
constexpr RtNat32 STUDIO_FLAGS = 0x60C001u;
constexpr RtNat32 STUDIO_FLAG_ADD = 0x40000010u;
constexpr RtNat32 SCENERY_FLAGS = 0x90C001u;
constexpr RtNat32 SCENERY_ENUM_A = 0x90800Au;
constexpr RtNat32 SCENERY_ENUM_B = 0x90800Bu;
constexpr RtNat32 SHADER_INDEX = 0x408002u;
constexpr RtNat32 STYLE_CAPABILITIES = 0x1100006u;
constexpr RtNat32 STYLE_INDEX = 0x1108002u;

constexpr RtNat32 VIEW_UPDATE = 0xB08001u;
constexpr RtNat32 VIEW_PREVIEW = 0xB08003u;
constexpr RtNat32 VIEW_APPLY = 0xB08004u;
constexpr RtNat32 VIEW_FLAGS = 0xB0800Bu;
constexpr RtNat32 VIEW_KERNEL_VIEW = 0xB0800Du;
constexpr RtNat32 VIEW_METHOD = 0xB08014u;
constexpr RtNat32 VIEW_WIDTH = 0xB08015u;
constexpr RtNat32 VIEW_HEIGHT = 0xB08016u;
constexpr RtNat32 VIEW_DEVICE = 0xB08018u;
constexpr RtNat32 VIEW_STYLE = 0xB08035u;
constexpr RtNat32 RENDER_AT_ONCE = 0x840000u;

constexpr RtNat32 MATERIAL_TYPE = 3;
constexpr RtNat32 TEXTURE_SPACE_TYPE = 13;
constexpr RtNat32 COLOUR_COMPONENT_TYPE = 0xC0;
constexpr RtNat32 WRAPPED_IMAGE_INDEX = 25;
constexpr RtNat32 VECTOR_STYLE_INDEX = 1395;
constexpr RtNat32 MESSAGE_REALTIME_STYLE = 213;

constexpr RtShaderClass COLOUR_CLASS = 0x50001u;
constexpr RtShaderClass REFLECTANCE_CLASS = 0x50002u;
constexpr RtShaderClass TRANSPARENCY_CLASS = 0x50003u;
constexpr RtShaderClass TEXTURE_SPACE_CLASS = 0x50005u;
constexpr RtShaderClass BACKGROUND_CLASS = 0x50007u;
constexpr RtShaderClass LIGHT_CLASS = 0x50008u;

constexpr RtPropertyId PROPERTY_MATERIAL = 271;
constexpr RtPropertyId PROPERTY_TEXSPACE = 272;

// Null before RiThumbnailInitialise, after RiThumbnailTerminate and while there is no session
// manager state. The public entry points that take no ThumbnailState start here and turn null into
// NOT_STARTED or, for the geometry getters, into a null pointer.
ThumbnailState *area() { return smState && smState->thumbnails.started ? &smState->thumbnails : nullptr; }

const void *text(const char *s) { return RiGStringCurrent()->literal(s); }

// ---- Scale of the scenes --------------------------------------------------------------

// The session manager's scene scale; an unusable value counts as unscaled.
double sceneScale() {
    const double g = smState ? smState->application.scaleFactors[0] : 1.0;
    // NaN, an infinity and zero all become 1, so the divisions in coordinate() and size() always
    // have a finite, non-zero divisor.
    return isfinite(g) && g != 0.0 ? g : 1.0;
}

// Coordinates are divided by the scale only when it differs from 1 by more
// than the tolerance; sizes always are.
double coordinate(double c) {
    const double g = sceneScale();
    // The tolerance grows with the scale. For g = 1.00002 the difference 0.00002 is below 3.00002
    // * 0.00001, about 0.00003, so c is returned unchanged; for g = 2 the difference 1 exceeds
    // 0.00004 and a coordinate of 3 becomes 1.5.
    return fabs(g - 1.0) >= (fabs(g) + 2.0) * 0.00001 ? c / g : c;
}

// Has no tolerance, so at a scale of 1.00002 a size is divided although a coordinate is not. At a
// scale of 2 the outer sphere's 1.7 becomes 0.85.
double size(double s) { return s / sceneScale(); }

void scaled(RtPoint out, double x, double y, double z) {
    out[0] = coordinate(x);
    out[1] = coordinate(y);
    out[2] = coordinate(z);
}

// ---- Entities ---------------------------------------------------------------------------

RtStatus setVariable(RtEntity *e, RtNat32 id, RtType type, RtNat32 n, void *p = nullptr) {
    // A missing entity gives BAD and no crash, which lets the scene builders set variables without
    // checking first; most of them also ignore the result. The value travels either as a pointer
    // or as a 32-bit number, so this helper does not suit doubles, strings or vectors.
    if (smEntityGone(e)) return BAD;
    RtData d{};
    d.type = type;
    if (type == RI_TYPE_GENERICPTR) d.u.ptr = p;
    else d.u.n32 = n;
    return RiEntitySetVariableBody(e, id, &d);
}

void mark(RtEntity *e) { setVariable(e, ENTITY_FLAGS, RI_TYPE_BITFIELD, MARK); }

// Marks the child and attaches it under the parent. When either is missing
// nothing is attached and a child without parent is destroyed.
bool attach(RtEntity *child, RtEntity *parent) {
    // Attaching consumes the child on failure: on each path that returns false the child was
    // either missing already or has just been destroyed. A caller must drop its pointer then, and
    // may pass the result of a create call directly, since a null child is simply refused.
    if (smEntityGone(child)) return false;
    if (smEntityGone(parent)) {
        smEntityDestroy(child, QUIET_DESTROY);
        return false;
    }
    mark(child);
    // A fresh entity has no parent to be detached from, so the detach bit is taken out for it. An
    // entity that already hangs somewhere keeps the bit.
    const RtNat32 how = child->parent ? ATTACH_QUIET : (ATTACH_QUIET & ~RI_SET_ENTITY_DETACH);
    if (RI_STATUS_FAILED(RiEntitySetEntityBody(child, parent, nullptr, how))) {
        smEntityDestroy(child, QUIET_DESTROY);
        return false;
    }
    return true;
}

// Returns null both when the directory cannot be created and when the parent refuses it. In the
// second case attach() has already destroyed it, so the caller has nothing to release.
RtEntity *directory(const char *name, RtEntity *parent) {
    RtEntity *d = RiDirectoryEntityCreate(text(name), RI_ENTITY_MASK_ENTITIES);
    return attach(d, parent) ? d : nullptr;
}

// ---- Shaders ------------------------------------------------------------------------------

// Sets an argument in the type the shader declares it with; a name the
// shader does not have is left alone.
void argument(RtShader *s, const char *name, const double *v, RtNat32 count, const char *string = nullptr) {
    RtData d{};
    // The current value is read just to learn the declared type. A null shader ends here too,
    // which is why plainColour() and wrappedImage() can set arguments without checking that their
    // shader was created.
    if (!s || RiShaderGetArg(s, name, &d) != RI_OK) return;
    const RtType type = d.type;
    // The read filled the union with the argument's old value. Clearing it and putting back only
    // the type keeps stale numbers out of the components that are not written below.
    d = RtData{};
    d.type = type;
    switch (type) {
    case RI_TYPE_FLOAT: case RI_TYPE_DOUBLE: d.u.d = v[0]; break;
    case RI_TYPE_SINGLE: d.u.f32 = (RtSingle)v[0]; break;
    case RI_TYPE_INT32: d.u.i32 = (RtInt32)v[0]; break;
    // The double is converted to the declared integer kind, so real(d, "shadows", 1) arrives as 1
    // whether the shader declares a number or a boolean.
    case RI_TYPE_NAT32: case RI_TYPE_ENUM: case RI_TYPE_BOOLEAN: case RI_TYPE_BITFIELD: d.u.n32 = (RtNat32)v[0]; break;
    case RI_TYPE_STRING: d.u.str = (char *)string; break;
    default:
        // Any other type is taken as a row of doubles, at most six. Components beyond count stay
        // zero: real() on a three-component argument would set v, 0, 0.
        for (RtNat32 i = 0; i < count && i < 6; ++i) d.u.dv[i] = v[i];
        break;
    }
    // A numeric helper used on a string argument has no string to offer, so the shader keeps the
    // value it has and is not handed a null pointer.
    if (type == RI_TYPE_STRING && !string) return;
    RiShaderSetArg(s, name, &d);
}

void real(RtShader *s, const char *name, double v) { argument(s, name, &v, 1); }
void triple(RtShader *s, const char *name, double x, double y, double z) {
    const double v[3] = {x, y, z};
    argument(s, name, v, 3);
}
void words(RtShader *s, const char *name, const char *value) {
    // Gives argument() a readable v[0] in case the shader declares the name as a number; that
    // argument would then be set to zero.
    const double none = 0;
    argument(s, name, &none, 0, value);
}

RtShader *transparency(ThumbnailState *t) {
    // Made on demand and kept for the life of the state. While the shader database is not
    // initialised or has no such prototype the result is null and the next call tries again. The
    // shader belongs to the state: callers put it into their materials but must not destroy it, as
    // RiThumbnailTerminate does that.
    if (!t->transparency && RiModuleIsInitialised(RI_MODULE_SHADDB, 0) == RI_OK &&
        RiShaderPrototypeExists(TRANSPARENCY_CLASS, "none"))
        t->transparency = RiShaderCreate(TRANSPARENCY_CLASS, "none");
    return t->transparency;
}

// A material of a colour shader and "matte" with the given factors, then
// the state's transparency shader; null when a shader is missing.
RtMaterial *matteMaterial(ThumbnailState *t, RtShader *colour, double ambient, double diffuse) {
    // Consumes the colour shader: it is destroyed below on success and on failure alike, so
    // callers pass a freshly made one and forget it. A null colour is accepted and gives a null
    // material.
    RtShader *matte = RiShaderCreate(REFLECTANCE_CLASS, "matte");
    RtMaterial *m = colour && matte ? RiMaterialCreate() : nullptr;
    if (m) {
        real(matte, "ambient factor", ambient);
        real(matte, "diffuse factor", diffuse);
        RtShader *clear = transparency(t);
        // A material lacking one of its three shaders is thrown away whole. The shared
        // transparency shader is not destroyed with the two local ones, since the state keeps it
        // for the next material.
        if (RI_STATUS_FAILED(RiMaterialSetShader(m, colour)) || RI_STATUS_FAILED(RiMaterialSetShader(m, matte)) ||
            !clear || RI_STATUS_FAILED(RiMaterialSetShader(m, clear))) {
            RiMaterialDestroy(m);
            m = nullptr;
        }
    }
    if (colour) RiShaderDestroy(colour);
    if (matte) RiShaderDestroy(matte);
    return m;
}

RtShader *plainColour(double r, double g, double b) {
    RtShader *s = RiShaderCreate(COLOUR_CLASS, "plain");
    triple(s, "colour", r, g, b);
    return s;
}

RtShader *wrappedImage(const char *file) {
    RtShader *s = RiShaderCreate(COLOUR_CLASS, "wrapped image");
    words(s, "file name", file);
    return s;
}

// ---- Geometry -----------------------------------------------------------------------------

RtPrim *quad(ThumbnailState *t, const double corners[4][3]) {
    RtPoint p[4];
    for (int i = 0; i < 4; ++i) scaled(p[i], corners[i][0], corners[i][1], corners[i][2]);
    const RtPropertyId property = t->vertexProperty;
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = (void *)p;
    return RiPrimitiveCreatePolygon(4, 1, &property, &d);
}

// A mesh of six four-sided faces over eight corners.
RtPrim *box(ThumbnailState *t, const double corners[8][3], const RtNat32 faces[24]) {
    // The faces array holds six groups of four corner indices, 24 in all, each index from 0 to 7.
    // The order inside a group sets which way the face looks, so the room and the small box use
    // different lists over the same corner layout.
    double p[24];
    for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 3; ++k) p[i * 3 + k] = coordinate(corners[i][k]);
    static const RtNat32 fours[6] = {4, 4, 4, 4, 4, 4};
    const RtPropertyId property = t->vertexProperty;
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = p;
    return RiPrimitiveCreateMesh(6, nullptr, fours, faces, 1, &property, &d);
}

// Eight corners: four at z = low and the same x and y at z = high.
void boxCorners(double out[8][3], const double xy[4][2], double low, double high) {
    // Corner i and corner i + 4 lie above each other, and the index tables depend on that. In 0,
    // 1, 5, 4 the first two are the lower edge of a side and 5 and 4 the upper edge, walked back,
    // which closes the face without crossing itself.
    for (int i = 0; i < 4; ++i) {
        out[i][0] = out[i + 4][0] = xy[i][0];
        out[i][1] = out[i + 4][1] = xy[i][1];
        out[i][2] = low;
        out[i + 4][2] = high;
    }
}

// Appends a primitive to a scene's geometry; false (and the primitive
// destroyed) when no node can be had.
bool append(ThumbnailScene *s, RtPrim *prim) {
    if (!prim) return false;
    auto *list = (RtGeomReference *)s->geometry;
    RtGeomReference *grown = RiPrimitiveReferenceAppend(list, prim);
    // A node that was added shows as a changed list head; an unchanged head means nothing was
    // added. The primitive is then still this function's to destroy, so callers must not touch it
    // after a false result. The new head has to be stored, or the added primitive would be lost to
    // freeScene().
    if (grown == list) {
        RiPrimitiveDestroy(prim);
        return false;
    }
    s->geometry = grown;
    return true;
}

// The transform T of the material scene's spheres.
RtTransform *translation(double x, double y, double z) {
    // The caller owns the transform and destroys it once it has been set on its primitives. The
    // offset is scaled like the corners, so spheres and quads keep their places relative to each
    // other.
    RtTransform *t = RiTransformCreate();
    if (!t) return nullptr;
    const RtVector offset = {coordinate(x), coordinate(y), coordinate(z)};
    RiTransformTranslate(t, offset);
    return t;
}

// ---- Scenes -----------------------------------------------------------------------------

// What a build made that the scene needs: without it the scene cannot be
// rendered and the build fails.
struct Build {
    bool complete = true;
    // One failure sticks: later successes do not turn complete back to true. The argument is
    // evaluated before the call, so later primitives are still appended or destroyed after an
    // earlier one failed, and a builder can test the outcome once at the end.
    void need(bool made) { complete = complete && made; }
};

// Allocates a scene record into the state's field.
RtStatus newScene(ThumbnailScene **field) {
    auto *s = (ThumbnailScene *)RiAllocate(sizeof(ThumbnailScene));
    if (!s) return NO_MEMORY;
    // The zeroes matter for clean-up: freeScene() can then run on a record that is only partly
    // built, because missing parts are null. The record is placed in the state's field at once, so
    // a builder has to clear the field through failBuild() when it gives up.
    memset(s, 0, sizeof *s);
    *field = s;
    return RI_OK;
}

// Frees a scene: its view and scene entity are destroyed, its own
// primitives with the list (the primitive entities of the scene own theirs),
// then its directory with everything below it.
RtStatus freeScene(ThumbnailScene *&s, bool listed, RtEntity *folder = nullptr) {
    // Takes the state's field by reference and clears it, so freeing twice does no harm. The
    // statuses of the destroy calls are combined with OR: the result tells that something failed,
    // but after several failures it need not be one proper code.
    if (!s) return RI_OK;
    RtStatus status = RI_OK;
    // The built-in geometry ids name the scenes' primitives.
    for (RtNat32 id : {20u, 21u, 22u}) RiPrimitiveGeometryIdForget(id);
    // The view has to be destroyed by name because sceneView() marks it but does not attach it to
    // a parent, so destroying the folder would not reach it.
    if (!smEntityGone(s->view)) status |= smEntityDestroy(s->view, QUIET_DESTROY);
    // listed tells the two kinds of scene apart. The material, studio and render-style scenes own
    // a scene entity and a primitive list. The wrapped-image scene passes false: its geometry is
    // an entity rather than a list, and that entity and its material go with the folder.
    if (listed && !smEntityGone(s->entity)) status |= smEntityDestroy(s->entity, QUIET_DESTROY);
    if (listed && s->geometry) status |= RiPrimitiveReferenceDestroy((RtGeomReference *)s->geometry, 1);
    if (!smEntityGone(folder)) status |= smEntityDestroy(folder, QUIET_DESTROY);
    RiDeallocate(s);
    s = nullptr;
    return status;
}

// A failed build leaves nothing behind, so the next request tries again.
RtStatus failBuild(ThumbnailScene *&s, bool listed, RtEntity *folder) {
    // Any failed step is reported as NO_MEMORY, whatever its cause. Because the field is null
    // again, ensure() and the render functions see no scene and build from the start next time.
    freeScene(s, listed, folder);
    return NO_MEMORY;
}

// The light studio of the material and render-style scenes.
void lightStudio(RtEntity *scene, double ambient, double distant, const double location[3]) {
    // Nothing here is reported back. If the studio or one of its lights cannot be made, the scene
    // goes on without it, unlike the primitives that a Build insists on.
    RtEntity *studio = RiLightStudioEntityCreate(text("$Light studio"));
    if (!studio) return;
    setVariable(studio, STUDIO_ENUM, RI_TYPE_ENUM, 0);
    setVariable(studio, STUDIO_FLAGS, RI_TYPE_BITFIELD, STUDIO_FLAG_ADD);
    if (RtShader *a = RiShaderCreate(LIGHT_CLASS, "ambient")) {
        real(a, "intensity", ambient);
        RtEntity *light = RiLightEntityCreate(text("$Ambient"), a);
        // The shader is still ours only when no entity took it. The attach() that follows is
        // harmless with a null light.
        if (!light) RiShaderDestroy(a);
        attach(light, studio);
    }
    if (RtShader *d = RiShaderCreate(LIGHT_CLASS, "distant")) {
        real(d, "intensity", distant);
        // The light's position is a point in the scene and must shrink with it. Its target is the
        // origin, which no scale moves.
        triple(d, "location", coordinate(location[0]), coordinate(location[1]), coordinate(location[2]));
        triple(d, "to", 0, 0, 0);
        real(d, "shadows", 1);
        real(d, "shadow resolution", 256);
        real(d, "shadow quality", 8);
        real(d, "shadow softness", 2.0);
        RtEntity *light = RiLightEntityCreate(text("$Distant"), d);
        if (!light) RiShaderDestroy(d);
        attach(light, studio);
    }
    attach(studio, scene);
}

// A scenery of the studio and render-style scenes.
RtEntity *scenery(const char *name, RtEntity *scene) {
    RtEntity *e = RiSceneryEntityCreate(text(name), 0);
    // A null result tells the caller that the primitive meant for this scenery has no home and is
    // still the caller's to destroy.
    if (!attach(e, scene)) return nullptr;
    setVariable(e, SCENERY_FLAGS, RI_TYPE_BITFIELD, 0x2000u);
    setVariable(e, SCENERY_ENUM_B, RI_TYPE_ENUM, 0);
    setVariable(e, SCENERY_ENUM_A, RI_TYPE_ENUM, 0);
    return e;
}

// The session view of a scene: it follows the current session, renders
// with the view-render state's default driver and gets the kernel view
// made for it.
RtEntity *sceneView(const char *name, const double from[3], const double to[3], const double up[3],
                    RtEnum projection, double dimension, bool scaleDimension, RtNat32 previewCode,
                    RtEntity *previewEntity, RtNat32 method, RtNat32 extraFlags = 0) {
    RtView view = RiViewCreate();
    if (!view) return nullptr;
    RtPoint f, t;
    scaled(f, from[0], from[1], from[2]);
    scaled(t, to[0], to[1], to[2]);
    const RtVector u = {up[0], up[1], up[2]};
    // The wrapped-image view asks for its dimension of 1.0 to be scaled, so that it keeps fitting
    // the unit square, whose corners shrink as well. The other three views pass values that stay
    // the same at any scale. The up vector is a direction and is not scaled either.
    RiViewSetPinhole(view, f, t, u, projection, scaleDimension ? size(dimension) : dimension);
    RtDriver *driver = smState->viewRender.defaultDriver ? smState->viewRender.defaultDriver
                                                         : smState->sessionViews.imageDriver;
    RtEntity *e = RiSessionViewEntityCreate(text(name), 1, driver, nullptr, view);
    // The kernel view is destroyed here only if no entity was made for it; otherwise it stays with
    // the entity and is later read back by getScene() through VIEW_KERNEL_VIEW.
    if (!e) {
        RiViewDestroy(view);
        return nullptr;
    }
    mark(e);
    if (extraFlags) setVariable(e, VIEW_FLAGS, RI_TYPE_BITFIELD, 0x40000000u | extraFlags);
    // The preview and the method are the view's own business: a view that
    // does not show its scene is refused at render time.
    RiEntityActionBody(e, VIEW_PREVIEW, 4u, previewCode, previewEntity);
    setVariable(e, VIEW_METHOD, RI_TYPE_ENUM, method);
    // The entity is returned without a parent, so the scene record holds the pointer through which
    // it must be freed.
    return e;
}

// One quad of the material scene: its material, and the texture space when
// it has one, each with an entity of its name under the directory.
struct QuadRow {
    const char *name;
    double corners[4][3];
    const char *image; // null: plain white
    double ambient, diffuse;
    bool textured;
    double origin[3], normal[3], up[3];
    bool castsShadows;
};

// All positions are unscaled: quad() scales the corners and materialQuad() the texture origins.
// The first row has no image and no texture space, so its zero vectors are not read. It lies at z
// = -2.4, a little below the floor at z = -2.
const QuadRow QUADS[] = {
    {"$Shadowed", {{-3, -2.5, -2.4}, {2.5, -2.5, -2.4}, {2.5, 2.7, -2.4}, {-3, 2.7, -2.4}}, nullptr, 1.2, 1.2, false,
     {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, false},
    {"$Back", {{-2.4, -2, -2}, {-2.4, 4, -2}, {-2.4, 4, 1.2}, {-2.4, -2, 1.2}}, "textures/patterns/bluegreychecks.tif",
     4.5, 1.0, true, {-2, -2, -2}, {1, 0, 0}, {0, 0, 1}, true},
    {"$Floor", {{-2.4, -2, -2}, {0, -2, -2}, {0, 4, -2}, {-2.4, 4, -2}}, "textures/patterns/bluewhitechecks.tif", 2.5,
     0.9, true, {-2.4, -2, -2}, {0, 0, 1}, {1, 0, 0}, true},
    {"$Left", {{-2.4, -2, 1.2}, {0, -2, 1.2}, {0, -2, -4}, {-2.4, -2, -4}}, "textures/patterns/blackgreychecks.tif",
     5.0, 0.9, true, {-2, -2, -2}, {0, 1, 0}, {0, 0, 1}, false},
};

// A quad is an extra: when its primitive, material or texture space cannot be made the scene is
// built without that part, and the build does not fail.
void materialQuad(ThumbnailState *t, ThumbnailScene *s, RtEntity *folder, const QuadRow &row) {
    RtPrim *prim = quad(t, row.corners);
    if (!prim) return;
    if (!row.castsShadows) RiPrimitiveSetShadowCast(prim, 0);
    RtShader *colour = row.image ? wrappedImage(row.image) : plainColour(1, 1, 1);
    // matteMaterial() has already disposed of the colour shader, whatever it returns. The material
    // is set on the primitive and also given an entity under the folder.
    if (RtMaterial *m = matteMaterial(t, colour, row.ambient, row.diffuse)) {
        RiPrimitiveSetMaterial(prim, m);
        attach(RiMaterialEntityCreate(text(row.name), m), folder);
    }
    if (row.textured) {
        if (RtShader *space = RiShaderCreate(TEXTURE_SPACE_CLASS, "arbitrary plane")) {
            // The plane's scale and origin are divided like the quad it lies on, so the pattern
            // keeps its size relative to the quad. At a scene scale of 2 the 1.6 becomes 0.8. The
            // normal and up vectors are directions and stay as they are.
            real(space, "scale", size(1.6));
            real(space, "aspect ratio", 1);
            triple(space, "origin", size(row.origin[0]), size(row.origin[1]), size(row.origin[2]));
            triple(space, "normal vector", row.normal[0], row.normal[1], row.normal[2]);
            triple(space, "up", row.up[0], row.up[1], row.up[2]);
            RiPrimitiveSetTextureSpace(prim, space);
            attach(RiTextureSpaceEntityCreate(text(row.name), space), folder);
        }
    }
    append(s, prim);
}

// The background of the material scene.
void materialBackground(RtEntity *scene) {
    RtShader *primaryShader = RiShaderCreateByIndexBody(BACKGROUND_CLASS, 88);
    RtEntity *primary = nullptr;
    if (primaryShader) {
        triple(primaryShader, "colour", 1, 1, 1);
        primary = RiBackgroundEntityCreate(text("primary shader"), primaryShader);
    }
    RtShader *outerShader = RiShaderCreateByIndexBody(BACKGROUND_CLASS, 406);
    RtEntity *outer = outerShader ? RiBackgroundEntityCreate(text("$Background"), outerShader) : nullptr;
    // The primary background normally hangs below the outer one. Without an outer one it goes
    // straight under the scene, and the graduated secondary is not made at all.
    if (!outer) {
        attach(primary, scene);
        return;
    }
    attach(primary, outer);
    if (RtShader *graduated = RiShaderCreate(BACKGROUND_CLASS, "graduated")) {
        triple(graduated, "top colour", 0.7, 0.7, 0.7);
        triple(graduated, "bottom colour", 1.2, 1.2, 1.2);
        attach(RiBackgroundEntityCreate(text("secondary shader"), graduated), outer);
    }
    attach(outer, scene);
}

// ---- Rendering ---------------------------------------------------------------------------

// Whether a scene's view shows the scene's geometry instead of the
// session's model; a thumbnail rendered without it would show the model.
bool showsPreview(RtEntity *view) {
    // Each render function asks this after the scene is built and before it draws. A gone view, a
    // failed read and a null pointer all count as not showing the preview.
    if (smEntityGone(view)) return false;
    RtData d{};
    return RiEntityGetVariableBody(view, 0xB0000Au, &d) == RI_OK && d.u.ptr;
}

RtStatus ensure(ThumbnailScene *ThumbnailState::*field, RtStatus (*build)(ThumbnailState *), ThumbnailState *t) {
    // The presence of the record is the sign that the scene is complete. This holds because
    // failBuild() clears the field; a builder that returned an error with the record still in
    // place would make later calls use half a scene.
    if (t->*field) return RI_OK;
    return build(t);
}

RtStatus getScene(ThumbnailScene *ThumbnailState::*field, RtStatus (*build)(ThumbnailState *), RtEntity **scene,
                  RtView *view) {
    ThumbnailState *t = area();
    if (!t) return NOT_STARTED;
    // Asking for a scene builds it on first use. Both outputs are optional. A kernel view that
    // cannot be read comes back as null while the status is still RI_OK, so callers must check the
    // pointer too.
    const RtStatus built = ensure(field, build, t);
    if (RI_STATUS_FAILED(built)) return built;
    ThumbnailScene *s = t->*field;
    if (scene) *scene = s->entity;
    if (view) {
        RtData d{};
        *view = RiEntityGetVariableBody(s->view, VIEW_KERNEL_VIEW, &d) == RI_OK ? (RtView)d.u.ptr : nullptr;
    }
    return RI_OK;
}

void *getGeometry(ThumbnailScene *ThumbnailState::*field, RtStatus (*build)(ThumbnailState *)) {
    ThumbnailState *t = area();
    if (!t || RI_STATUS_FAILED(ensure(field, build, t))) return nullptr;
    // The pointer is the scene's own primitive list, still owned by the state. It lives until the
    // scene is freed, so the caller must not destroy it.
    return (t->*field)->geometry;
}

// The first child of a type of an entity; the list is the caller's to free.
RtEntity *firstChild(RtEntity *entity, RtNat32 type, RtEntityRef **list) {
    *list = nullptr;
    RiEntityGetChildrenBody(entity, RiEntityMaskFromType((RtInt32)type), 0x1000000u, list);
    return *list ? (*list)->entity : nullptr;
}

// The first component of a role (0xC0 colour ...) of a material entity. The
// components are shader entities that the material lists by their role: the
// material's own children callback is asked, since the tree's listing keeps
// only children whose entity type the mask holds.
RtEntity *firstComponent(RtEntity *material, RtNat32 role, RtEntityRef **list) {
    *list = nullptr;
    RtEntityClass *c = smEntityGone(material) ? nullptr : material->body->entityClass;
    auto children = c ? (RtEntityChildrenFunc)c->callbacks[RI_ENTITY_CB_CHILDREN] : nullptr;
    // An entity without a children callback or an instance has no components to list. The result
    // is then null with a null list, which callers still pass to RiEntityRefDestroyBody.
    if (!children || !material->body->instance) return nullptr;
    children(material, material->body->instance, RiEntityMaskFromType((RtInt32)role), RI_CHILDREN_HIDDEN, list);
    return *list ? (*list)->entity : nullptr;
}

// The wrapped-image scene: a unit square seen from above, unlit.
RtStatus wrappedImageBuild(ThumbnailState *t) {
    ThumbnailScene *&s = t->wrappedImage;
    if (newScene(&s) != RI_OK) return NO_MEMORY;
    // The folder needs t->directory, so RiThumbnailCreateDefaults must have run before. Without
    // the directory attach() refuses the folder and the build ends with NO_MEMORY.
    RtEntity *folder = directory("$Wrapped image material", t->directory);
    if (!folder) return failBuild(s, false, nullptr);
    static const double SQUARE[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    RtPrim *plane = quad(t, SQUARE);
    RtMaterial *m = RiMaterialCreate();
    RtShader *clear = transparency(t);
    if (m && (RI_STATUS_FAILED(RiMaterialSetShaderByPrototype(m, COLOUR_CLASS, "plain")) ||
              RI_STATUS_FAILED(RiMaterialSetShaderByPrototype(m, REFLECTANCE_CLASS, "constant")) || !clear ||
              RI_STATUS_FAILED(RiMaterialSetShader(m, clear)))) {
        RiMaterialDestroy(m);
        m = nullptr;
    }
    RtShader *space = RiShaderCreate(TEXTURE_SPACE_CLASS, "arbitrary plane");
    // Up to this point the plane, the material and the texture space belong to this function, so
    // the ones that were made are released by hand. RiThumbnailPrimitiveEntityCreate takes over
    // all three even when it fails, which is why the next failure path only frees the folder.
    if (!plane || !m || !space) {
        if (plane) RiPrimitiveDestroy(plane);
        if (m) RiMaterialDestroy(m);
        if (space) RiShaderDestroy(space);
        return failBuild(s, false, folder);
    }
    RtEntity *entity = RiThumbnailPrimitiveEntityCreate(folder, text("$Wrapped-image plane"), plane, m, space);
    if (!entity) return failBuild(s, false, folder);
    // For this scene geometry holds the primitive entity, not a reference list, hence the false
    // passed for listed in each clean-up. The scene's entity is the material below the plane;
    // wrappedImageRender() hangs its references there.
    s->geometry = entity;
    RtEntityRef *found = nullptr;
    s->entity = firstChild(entity, MATERIAL_TYPE, &found);
    RiEntityRefDestroyBody(found);
    static const double FROM[3] = {0.5, 0.5, 1}, TO[3] = {0.5, 0.5, 0}, UP[3] = {0, 1, 0};
    // The camera stands one unit above the middle of the square, at 0.5, 0.5, 1, and looks
    // straight down at 0.5, 0.5, 0.
    s->view = sceneView("$Wrapped-image view", FROM, TO, UP, 1, 1.0, true, 255, entity, 0x200001u, 0x410u);
    if (!s->entity || !s->view) return failBuild(s, false, folder);
    return RI_OK;
}

// Replaces a slot's image by a new one, destroying the old.
void replace(RtImage **slot, RtImage *image) {
    // The comparison keeps an image alive when the slot already holds that same one; destroying it
    // would leave the slot with a dead pointer.
    if (*slot && *slot != image) RiImageDestroy(*slot);
    *slot = image;
}

RtStatus wrappedImageRender(ThumbnailState *t, RtEntity *material, RtEntity *imageShader, RtImage **slot) {
    if (!t->wrappedImage) {
        const RtStatus built = wrappedImageBuild(t);
        if (RI_STATUS_FAILED(built)) return built;
    }
    ThumbnailScene *s = t->wrappedImage;
    if (!showsPreview(s->view)) return NOT_HANDLED;
    // The material shown is not copied into the scene. A reference to its image shader is attached
    // below the plane's material, so the picture uses the shader as it is now. If attach() fails
    // it has destroyed the reference.
    RtEntity *colour = RiReferenceEntityCreate(text("$Material ref"), nullptr, imageShader);
    if (!attach(colour, s->entity)) return NO_MEMORY;
    RtEntity *spaceRef = nullptr;
    RtEntityRef *spaces = nullptr;
    // With this option bit set the material's own texture space is ignored. A material that has
    // none also goes on without a reference; neither case is an error.
    if (!(smState->application.optionFlags & 0x8u)) {
        if (RtEntity *space = firstChild(material, TEXTURE_SPACE_TYPE, &spaces)) {
            spaceRef = RiReferenceEntityCreate(text("$Material tex-sp ref"), nullptr, space);
            if (!attach(spaceRef, s->entity)) spaceRef = nullptr;
        }
    }
    // The plane's children have just changed, so its entity is updated before the view is
    // rendered.
    RiEntityUpdateBody((RtEntity *)s->geometry, 0, nullptr);
    const RtStatus status = RiThumbnailRenderView(t, s->view, slot);
    // The texture-space reference is removed after each render, also after a failed one, so that
    // it does not carry over to the next material, which may have no texture space of its own.
    if (spaceRef && !smEntityGone(spaceRef)) smEntityDestroy(spaceRef, QUIET_DESTROY);
    RiEntityRefDestroyBody(spaces);
    return status;
}

RtStatus studioEnum(RtEntity *studio, RtData *value, bool set) {
    return set ? RiEntitySetVariableBody(studio, STUDIO_ENUM_IDS, value)
               : RiEntityGetVariableBody(studio, STUDIO_ENUM_IDS, value);
}

} // namespace

ThumbnailState *smThumbnailArea(void) { return area(); }

extern "C" {

// ---- Life of the area ----------------------------------------------------------------------

RtStatus RiThumbnailInitialise(ThumbnailState *t) {
    if (!t) return BAD;
    // The flag is read before the record is cleared, so the caller must hand in memory whose
    // started field is already zero. A second call on a running state is refused; clearing it
    // would lose the scenes it owns.
    if (t->started) return NOT_STARTED;
    memset(t, 0, sizeof *t);
    t->width = t->height = 48;
    t->vertexProperty = RI_VERT_WORLD;
    t->started = 1;
    // An early attempt whose failure does no harm: if the shader database is not up yet, the first
    // material asks again.
    transparency(t);
    return RI_OK;
}

RtStatus RiThumbnailCreateDefaults(ThumbnailState *t) {
    if (!t || !t->started) return NOT_STARTED;
    // While the directory exists further calls change nothing, so the scenes already built below
    // it are kept.
    if (!smEntityGone(t->directory)) return RI_OK;
    t->directory = RiDirectoryEntityCreate(text("$Thumbnails"), RI_ENTITY_MASK_ENTITIES);
    if (!t->directory) return NO_MEMORY;
    t->archive = RiArchiveEntityCreate(text("$Thumbnails"), nullptr, t->directory);
    if (!t->archive) return NO_MEMORY;
    mark(t->directory);
    return RI_OK;
}

// Only reports whether the state is running. Built scenes and the transparency shader are left in
// place.
RtStatus RiThumbnailReset(ThumbnailState *t) { return t && t->started ? RI_OK : NOT_STARTED; }

RtStatus RiThumbnailTerminate(ThumbnailState *t) {
    if (!t || !t->started) return NOT_STARTED;
    RtStatus status = RI_OK;
    // The scenes go first because their views hang outside the thumbnail directory and would
    // survive its destruction. No folders are passed here, as they fall with the top entity below.
    status |= freeScene(t->material, true);
    status |= freeScene(t->studio, true);
    status |= freeScene(t->renderStyle, true);
    status |= freeScene(t->wrappedImage, false);
    if (t->transparency) {
        // When the shader database ended first the shader went with it.
        if (RiModuleIsInitialised(RI_MODULE_SHADDB, 0) == RI_OK) RiShaderDestroy(t->transparency);
        t->transparency = nullptr;
    }
    // Once the archive exists it stands above the directory, so destroying it is enough. The
    // directory is destroyed on its own only when there is no archive.
    RtEntity *top = !smEntityGone(t->archive) ? t->archive : t->directory;
    if (!smEntityGone(top)) status |= smEntityDestroy(top, QUIET_DESTROY);
    t->archive = t->directory = nullptr;
    // From here on area() gives null and requests are refused, and RiThumbnailInitialise accepts
    // the record again.
    t->started = 0;
    return status;
}

// ---- Primitive entities -------------------------------------------------------------------

// The primitive, material and texture space are the entity's, or destroyed
// when no entity is made.
RtEntity *RiThumbnailPrimitiveEntityCreate(RtEntity *parent, const void *name, RtPrim *prim, RtMaterial *material,
                                           RtShader *textureSpace) {
    auto drop = [&]() {
        if (material) RiMaterialDestroy(material);
        if (textureSpace) RiShaderDestroy(textureSpace);
    };
    if (!prim) {
        drop();
        return nullptr;
    }
    // The primitive's own material and texture space are taken out, since this entity gets them as
    // child entities instead.
    RiPrimitiveRemoveContents(prim, PROPERTY_MATERIAL, PROPERTY_TEXSPACE, 0);
    RtEntity *e = RiPrimitiveEntityCreate(name, 2, prim);
    if (!e) {
        RiPrimitiveDestroy(prim);
        drop();
        return nullptr;
    }
    // A primitive entity that cannot be attached goes with its primitive.
    if (!attach(e, parent)) {
        drop();
        return nullptr;
    }
    setVariable(e, PRIMITIVE_FLAGS, RI_TYPE_BITFIELD, PRIMITIVE_FLAG_ADD);
    if (material) attach(RiMaterialEntityCreate(name, material), e);
    if (textureSpace) attach(RiTextureSpaceEntityCreate(name, textureSpace), e);
    return e;
}

// ---- Scene builds ---------------------------------------------------------------------------

RtStatus RiMaterialThumbnailBuild(ThumbnailState *t) {
    if (!t || !t->started) return NOT_STARTED;
    if (t->material) return RI_OK;
    ThumbnailScene *&s = t->material;
    if (newScene(&s) != RI_OK) return NO_MEMORY;
    RtEntity *folder = directory("$General material", t->directory);
    if (!folder) return failBuild(s, true, nullptr);
    const double g = sceneScale();

    // The two spheres share the transform T and a spherical texture space.
    RtTransform *placement = translation(-0.6, -0.2, -0.2);
    RtPrim *outer = RiSimpleShapeCreate(3, 0, size(1.7), 0, 0, 0, nullptr);
    RtShader *space = RiShaderCreate(TEXTURE_SPACE_CLASS, "spherical");
    if (space) {
        real(space, "latitude scale", g);
        real(space, "longitude scale", g);
        triple(space, "origin", size(1), 0, 0);
        triple(space, "axis direction", 0, 0, 1);
    }
    // Copied after the arguments are set, so the inner sphere gets the same mapping. It must be a
    // shader of its own because each one is handed to a separate texture-space entity.
    RtShader *innerSpace = space ? RiShaderCopy(space) : nullptr;
    if (outer) {
        if (placement) RiPrimitiveSetTransform(outer, placement);
        RiPrimitiveSetShadowCast(outer, 1);
        RiPrimitiveSetSidedness(outer, 1);
        if (space) RiPrimitiveSetTextureSpace(outer, space);
    }
    if (space) attach(RiTextureSpaceEntityCreate(text("$Outer sphere"), space), folder);
    Build build;
    // The two spheres are what the picture is about, so missing either fails the build. The quads
    // added later by materialQuad() are not checked.
    build.need(append(s, outer));
    RtPrim *inner = RiSimpleShapeCreate(3, 8, size(1.3), 0, 0, 0, nullptr);
    if (inner) {
        if (placement) RiPrimitiveSetTransform(inner, placement);
        RiPrimitiveSetShadowCast(inner, 0);
        RiPrimitiveSetShadowReceive(inner, 0);
        RiPrimitiveSetSidedness(inner, 1);
        if (innerSpace) RiPrimitiveSetTextureSpace(inner, innerSpace);
    }
    // Destroyed only now because the inner sphere was the second user of the same transform.
    if (placement) RiTransformDestroy(placement);
    if (innerSpace) attach(RiTextureSpaceEntityCreate(text("$Inner sphere"), innerSpace), folder);
    build.need(append(s, inner));
    for (const QuadRow &row : QUADS) materialQuad(t, s, folder, row);

    s->entity = RiSceneEntityCreate(text("$Material scene"));
    build.need(attach(s->entity, folder));
    // Tested before the background, the lights and the view are made, as these need the scene
    // entity and would be wasted on a scene that is given up.
    if (!build.complete) return failBuild(s, true, folder);
    materialBackground(s->entity);
    static const double LOCATION[3] = {3, -2, 5};
    lightStudio(s->entity, 0.1, 0.9, LOCATION);

    static const double FROM[3] = {3, -5.4687, 1.4}, TO[3] = {-0.919165, -0.623629, -0.7}, UP[3] = {0, 0, 1};
    s->view = sceneView("$General material", FROM, TO, UP, 2, 41.5548, false, 20, nullptr, 0x890001u);
    if (!s->view) return failBuild(s, true, folder);
    return RI_OK;
}

RtStatus RiStudioThumbnailBuild(ThumbnailState *t) {
    if (!t || !t->started) return NOT_STARTED;
    if (t->studio) return RI_OK;
    ThumbnailScene *&s = t->studio;
    if (newScene(&s) != RI_OK) return NO_MEMORY;
    RtEntity *folder = directory("$Studio", t->directory);
    if (!folder) return failBuild(s, true, nullptr);
    s->entity = RiSceneEntityCreate(text("$Studio scene"));
    if (!attach(s->entity, folder)) {
        // attach() has already destroyed the entity. The field is cleared so that freeScene() does
        // not look at a dead pointer.
        s->entity = nullptr;
        return failBuild(s, true, folder);
    }

    // The room: a box whose faces look inwards, in a scenery of its own.
    static const double ROOM_XY[4][2] = {{0.8, -0.5}, {0.8, 0.5}, {-0.5, 0.5}, {-0.5, -0.5}};
    // The first face, 0, 1, 2, 3, runs counterclockwise seen from above, so by the right-hand rule
    // it looks up into the room. OUTWARD below starts with 3, 2, 1, 0, which turns the same face
    // downwards, away from its box.
    static const RtNat32 INWARD[24] = {0, 1, 2, 3, 7, 6, 5, 4, 4, 5, 1, 0, 5, 6, 2, 1, 6, 7, 3, 2, 7, 4, 0, 3};
    double corners[8][3];
    boxCorners(corners, ROOM_XY, -0.5, 0.5);
    RtPrim *room = box(t, corners, INWARD);
    // One white material serves as the pattern. The room, the small box and the sphere each get a
    // copy, so each entity owns its material and the pattern can be destroyed at the end. If it
    // could not be made they are built without a material.
    RtMaterial *white = matteMaterial(t, plainColour(1, 1, 1), 1.0, 1.0);
    RtEntity *roomScenery = scenery("$Studio icon scenery", s->entity);
    if (room && roomScenery) {
        RtMaterial *roomMaterial = white ? RiMaterialCopy(white) : nullptr;
        RiThumbnailPrimitiveEntityCreate(roomScenery, text("$Studio icon scenery box"), room, roomMaterial, nullptr);
    } else if (room) {
        RiPrimitiveDestroy(room);
    }

    Build build;
    // A small box and a sphere standing in the room.
    static const double BOX_XY[4][2] = {
        {-0.27638301, 0.0996048}, {-0.073488101, -0.0127449}, {0.061517902, 0.23106501}, {-0.141377, 0.34341401}};
    static const RtNat32 OUTWARD[24] = {3, 2, 1, 0, 4, 5, 6, 7, 0, 1, 5, 4, 1, 2, 6, 5, 2, 3, 7, 6, 3, 0, 4, 7};
    // The box starts at z = -0.5, the height of the room's floor, so it stands on it; its top is
    // at -0.26193701.
    boxCorners(corners, BOX_XY, -0.5, -0.26193701);
    RtPrim *small = box(t, corners, OUTWARD);
    if (small && white) {
        RtMaterial *copy = RiMaterialCopy(white);
        if (copy) {
            RiPrimitiveSetMaterial(small, copy);
            attach(RiMaterialEntityCreate(text("$Studio box"), copy), folder);
        }
    }
    build.need(append(s, small));
    RtPrim *sphere = RiSimpleShapeCreate(3, 0, size(0.178), 0, 0, 0, nullptr);
    if (sphere) {
        if (RtTransform *move = translation(0.159, -0.144, -0.315)) {
            RiPrimitiveSetTransform(sphere, move);
            RiTransformDestroy(move);
        }
        if (white) {
            RtMaterial *copy = RiMaterialCopy(white);
            if (copy) {
                RiPrimitiveSetMaterial(sphere, copy);
                attach(RiMaterialEntityCreate(text("$Studio sphere"), copy), folder);
            }
        }
    }
    build.need(append(s, sphere));
    // Comes before the completeness check, so that the failing and the succeeding path both
    // release the pattern.
    if (white) RiMaterialDestroy(white);
    if (!build.complete) return failBuild(s, true, folder);

    static const double FROM[3] = {1.73205, -0.1, -0.15}, TO[3] = {0, 0, -0.35}, UP[3] = {0, 0, 1};
    // The scene has no lights of its own. RiStudioThumbnailRender attaches a reference to the
    // studio being shown, and that lights the room.
    s->view = sceneView("$Studio icon view", FROM, TO, UP, 2, 27.4, false, 21, nullptr, 0x200002u);
    if (!s->view) return failBuild(s, true, folder);
    return RI_OK;
}

RtStatus RiRenderStyleThumbnailBuild(ThumbnailState *t) {
    if (!t || !t->started) return NOT_STARTED;
    if (t->renderStyle) return RI_OK;
    ThumbnailScene *&s = t->renderStyle;
    if (newScene(&s) != RI_OK) return NO_MEMORY;
    RtEntity *folder = directory("$Render Style", t->directory);
    if (!folder) return failBuild(s, true, nullptr);
    s->entity = RiSceneEntityCreate(text("$Render Style scene"));
    if (!attach(s->entity, folder)) {
        s->entity = nullptr;
        return failBuild(s, true, folder);
    }

    // The base: a large white square under the cube, in a scenery.
    static const double BASE[4][3] = {{100, -100, -0.5}, {100, 100, -0.5}, {-100, 100, -0.5}, {-100, -100, -0.5}};
    RtPrim *base = quad(t, BASE);
    if (base) RiPrimitiveSetShadowCast(base, 0);
    RtMaterial *white = matteMaterial(t, plainColour(1, 1, 1), 1.2, 1.2);
    RtEntity *baseScenery = scenery("$Render Style icon scenery", s->entity);
    if (base && baseScenery) {
        // Takes over the base and the white material whatever the outcome. In the other branch
        // nothing took them, so both are released there.
        RiThumbnailPrimitiveEntityCreate(baseScenery, text("$Render Style icon scenery base"), base, white, nullptr);
    } else {
        if (base) RiPrimitiveDestroy(base);
        if (white) RiMaterialDestroy(white);
    }

    if (RtShader *plain = RiShaderCreate(BACKGROUND_CLASS, "plain")) {
        triple(plain, "colour", 1, 1, 1);
        RtEntity *background = RiBackgroundEntityCreate(text("$Render style background"), plain);
        attach(background, s->entity);
    }
    static const double LOCATION[3] = {1.32, -0.39, 2.5};
    lightStudio(s->entity, 0.4, 0.6, LOCATION);

    // The red cube, one quad per face.
    RtMaterial *red = matteMaterial(t, plainColour(1, 0, 0), 1.0, 1.0);
    static const double CUBE_XY[4][2] = {{0.5, -0.5}, {0.5, 0.5}, {-0.5, 0.5}, {-0.5, -0.5}};
    static const int FACES[6][4] = {{3, 2, 1, 0}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
    double corners[8][3];
    boxCorners(corners, CUBE_XY, -0.5, 0.5);
    Build build;
    for (const auto &face : FACES) {
        const double q[4][3] = {{corners[face[0]][0], corners[face[0]][1], corners[face[0]][2]},
                                {corners[face[1]][0], corners[face[1]][1], corners[face[1]][2]},
                                {corners[face[2]][0], corners[face[2]][1], corners[face[2]][2]},
                                {corners[face[3]][0], corners[face[3]][1], corners[face[3]][2]}};
        RtPrim *side = quad(t, q);
        if (side && red) {
            if (RtMaterial *copy = RiMaterialCopy(red)) {
                RiPrimitiveSetMaterial(side, copy);
                attach(RiMaterialEntityCreate(text("$Render style box"), copy), folder);
            }
        }
        // Every one of the six faces is required: a cube with a hole would pass for a picture of
        // the style, so a single missing face fails the whole build. A face without a material is
        // let through.
        build.need(append(s, side));
    }
    if (red) RiMaterialDestroy(red);
    if (!build.complete) return failBuild(s, true, folder);

    static const double FROM[3] = {0.662, 1.413, 0.8}, TO[3] = {-0.039, 0.073, -0.103}, UP[3] = {0, 0, 1};
    s->view = sceneView("$Render Style icon view", FROM, TO, UP, 2, 60, false, 22, nullptr, 0x200004u);
    if (!s->view) return failBuild(s, true, folder);
    return RI_OK;
}

// ---- Geometry and scenes -------------------------------------------------------------------

void *RiMaterialThumbnailGetGeometry(void) {
    return getGeometry(&ThumbnailState::material, RiMaterialThumbnailBuild);
}
void *RiStudioThumbnailGetGeometry(void) { return getGeometry(&ThumbnailState::studio, RiStudioThumbnailBuild); }
void *RiRenderStyleThumbnailGetGeometry(void) {
    return getGeometry(&ThumbnailState::renderStyle, RiRenderStyleThumbnailBuild);
}

RtStatus RiMaterialThumbnailGetScene(RtEntity **scene, RtView *view) {
    return getScene(&ThumbnailState::material, RiMaterialThumbnailBuild, scene, view);
}
RtStatus RiStudioThumbnailGetScene(RtEntity **scene, RtView *view) {
    return getScene(&ThumbnailState::studio, RiStudioThumbnailBuild, scene, view);
}
RtStatus RiRenderStyleThumbnailGetScene(RtEntity **scene, RtView *view) {
    return getScene(&ThumbnailState::renderStyle, RiRenderStyleThumbnailBuild, scene, view);
}

// ---- Rendering --------------------------------------------------------------------------------

RtStatus RiThumbnailRenderView(ThumbnailState *t, RtEntity *view, RtImage **slot) {
    if (!t || !t->started) return NOT_STARTED;
    if (!slot || smEntityGone(view)) return BAD;
    RtImage *image = RiImageCreate();
    if (!image) return NO_MEMORY;
    // The steps form a chain: each runs only if the one before succeeded, so the view is not
    // updated with a wrong size or without its target image. The size is set again on each render
    // from the state's width and height.
    RtStatus status = setVariable(view, VIEW_WIDTH, RI_TYPE_NAT32, t->width);
    if (!RI_STATUS_FAILED(status)) status = setVariable(view, VIEW_HEIGHT, RI_TYPE_NAT32, t->height);
    if (!RI_STATUS_FAILED(status)) status = setVariable(view, VIEW_DEVICE, RI_TYPE_GENERICPTR, 0, image);
    if (!RI_STATUS_FAILED(status)) status = RiEntityActionBody(view, VIEW_UPDATE, RENDER_AT_ONCE);
    // The view lets go of the image either way: it then belongs to the slot
    // or is destroyed, and the view must not keep its address.
    setVariable(view, VIEW_DEVICE, RI_TYPE_GENERICPTR, 0, nullptr);
    // On failure the slot is not touched and keeps its previous image. The old image is destroyed
    // only once a new one has been rendered.
    if (RI_STATUS_FAILED(status)) {
        RiImageDestroy(image);
        return status;
    }
    replace(slot, image);
    return status;
}

RtStatus RiMaterialThumbnailRender(RtEntity *material, RtNat32 flags, RtImage **slot) {
    ThumbnailState *t = area();
    if (!t) return NOT_STARTED;
    if (!slot || smEntityGone(material)) return BAD;
    RtEntity *imageShader = nullptr;
    // Bit 0 of the flags allows the flat picture for materials whose colour shader is a wrapped
    // image. Without it, or with any other colour shader, the material is shown on the spheres.
    if (flags & 1u) {
        RtEntityRef *colours = nullptr;
        if (RtEntity *colour = firstComponent(material, COLOUR_COMPONENT_TYPE, &colours)) {
            RtData index{};
            // Only the low 16 bits hold the number compared here. An index of 0x10019 gives 0x19,
            // which is 25, and counts as a wrapped image.
            if (RiEntityGetVariableBody(colour, SHADER_INDEX, &index) == RI_OK &&
                (index.u.n32 & 0xFFFFu) == WRAPPED_IMAGE_INDEX)
                imageShader = colour;
        }
        RiEntityRefDestroyBody(colours);
    }
    if (imageShader) return wrappedImageRender(t, material, imageShader, slot);
    const RtStatus built = RiMaterialThumbnailBuild(t);
    if (RI_STATUS_FAILED(built)) return built;
    ThumbnailScene *s = t->material;
    // Without its preview the view would show, and paint, the session's model.
    if (!showsPreview(s->view)) return NOT_HANDLED;
    // The material is applied through the view, so the scene needs no reference entity as in the
    // wrapped-image case. If this fails nothing is rendered, as the picture would show some other
    // material.
    const RtStatus applied = RiEntityActionBody(s->view, VIEW_APPLY, MATERIAL_TYPE, material, 4u);
    if (RI_STATUS_FAILED(applied)) return applied;
    return RiThumbnailRenderView(t, s->view, slot);
}

RtStatus RiStudioThumbnailRender(RtEntity *studio, RtImage **slot) {
    ThumbnailState *t = area();
    if (!t) return NOT_STARTED;
    if (!slot || smEntityGone(studio)) return BAD;
    const RtStatus built = RiStudioThumbnailBuild(t);
    if (RI_STATUS_FAILED(built)) return built;
    ThumbnailScene *s = t->studio;
    if (!showsPreview(s->view)) return NOT_HANDLED;
    RtEntity *reference = RiReferenceEntityCreate(text("$Studio Reference"), nullptr, studio);
    if (!reference) return NO_MEMORY;
    // The scene keeps one light studio: the new reference replaces the
    // previous one.
    if (!attach(reference, s->entity)) return NO_MEMORY;
    RtData saved{};
    RtStatus status = studioEnum(studio, &saved, false);
    // The value must be read before it is changed. If it cannot be, the function stops here, since
    // it would have nothing to put back afterwards.
    if (RI_STATUS_FAILED(status)) return status;
    RtData zero{};
    zero.type = RI_TYPE_ENUM;
    // This changes the user's own studio, not a copy: the variable is set to 0 for the length of
    // the render.
    status = studioEnum(studio, &zero, true);
    if (RI_STATUS_FAILED(status)) return status;
    status = RiThumbnailRenderView(t, s->view, slot);
    // Restores the studio's value before the render status is returned, so a failed render leaves
    // the studio as it was as well.
    studioEnum(studio, &saved, true);
    return status;
}

RtStatus RiRenderStyleThumbnailRender(RtEntity *style, RtImage **slot) {
    ThumbnailState *t = area();
    if (!t) return NOT_STARTED;
    if (!slot || smEntityGone(style)) return BAD;
    const RtStatus built = RiRenderStyleThumbnailBuild(t);
    if (RI_STATUS_FAILED(built)) return built;
    ThumbnailScene *s = t->renderStyle;
    if (!showsPreview(s->view)) return NOT_HANDLED;
    RtData capabilities{};
    RtStatus status = RiEntityGetVariableBody(style, STYLE_CAPABILITIES, &capabilities);
    // If the capabilities cannot be read the style is treated as an ordinary one and handed to the
    // view below.
    if (status == RI_OK && (capabilities.u.n32 & 0x1u)) {
        // A real-time style cannot draw into an image: a built-in method
        // stands in for it, and the application hears of it once.
        if (!(t->onceFlags & RI_THUMBNAIL_ONCE_REALTIME)) {
            RtSessionData *current = smSessionArea.current;
            RiSessionSendMessage(current ? current->entity : nullptr, 2, MESSAGE_REALTIME_STYLE, nullptr);
            // The flag lives in the state, so the message is sent once between
            // RiThumbnailInitialise and RiThumbnailTerminate, not once for each style.
            t->onceFlags |= RI_THUMBNAIL_ONCE_REALTIME;
        }
        RtData index{};
        const bool vector =
            RiEntityGetVariableBody(style, STYLE_INDEX, &index) == RI_OK && index.u.n32 == VECTOR_STYLE_INDEX;
        status = setVariable(s->view, VIEW_METHOD, RI_TYPE_ENUM, vector ? 0xA0001u : 0xC0003u);
    } else {
        status = setVariable(s->view, VIEW_STYLE, RI_TYPE_GENERICPTR, 0, style);
    }
    // Stops before rendering when the style or method could not be set; otherwise the slot would
    // receive a picture made with the view's earlier setting.
    if (RI_STATUS_FAILED(status)) return status;
    return RiThumbnailRenderView(t, s->view, slot);
}

} // extern "C"
