// Environment entities (type 14): the picture that reflective surfaces
// mirror, held as the description of an environment interface shader. The
// update builds the kernel environment map from the shader; for the two
// cube maps of the shader table the entity also reaches the six face
// images by face and builds a preview cube of six textured squares.

#include <string.h>

#include <algorithm>

#include "quarn/rienv.h"
#include "quarn/riimage.h"
#include "quarn/rimaterial.h"
#include "quarn/riobject.h"
#include "quarn/ripoly.h"
#include "quarn/rismaio.h"
#include "risesman/tree/smentityio.h"
#include "risesman/core/smgate.h"
#include "risesman/core/smint.h"
#include "risesman/scene/smscene.h"
#include "risesman/appearance/smshdes.h"
#include "risesman/appearance/smshidx.h"
#include "risesman/core/smstr.h"
#include "risesman/core/smuserdata.h"
#include "risesman/views/smsvholder.h"
#include "quarn/riitface.h"

namespace {

constexpr RtStatus BAD = RI_ERR_BAD_ARG;
constexpr RtStatus NO_MEMORY = RI_ERR_NO_MEMORY;
constexpr RtStatus NOT_HANDLED = 2;
constexpr RtStatus UNCHANGED = 0x08000000u;
constexpr RtNat32 CHECK_ONLY = 0x10000u;
constexpr RtNat32 CALL_FLAGS = 0xF0000u;
constexpr RtNat32 ENVIRONMENT_TAG = 0x17001Bu;
constexpr RtNat32 MAP_TAG = 0x170067u;
constexpr RtNat32 DESC_TAG = 0x170065u;
constexpr RtNat32 IMAGE_OBJECT = 0x1000025u;
constexpr RtNat32 INTERFACE_SHADER_CLASS = 0x8C0001u;
constexpr RtNat32 ENVIRONMENT_INTERFACE = 0x8C000Au;
// Every argument access through the description passes this selector and these options, for
// reading in queryArg and for writing in cbSetVariable, so both name arguments in the same way.
constexpr RtNat32 ARG_SELECTOR = 0x170002u;
constexpr RtNat32 ARG_OPTIONS = 19;
constexpr RtNat32 NO_MAP_INDEX = 1564;
constexpr RtNat32 CENTRE_ARG = 1527;
constexpr RtNat32 SIZE_ARG = 1528;
// Each cube map has twelve face arguments in a row, an image and a file name per face. For the
// fixed cube they are 1515 to 1526, just before the centre at 1527 and the size at 1528; for the
// infinite cube they are 1530 to 1541.
constexpr RtNat32 FIXED_FACES = 1515;
constexpr RtNat32 INFINITE_FACES = 1530;
constexpr RtNat32 QUIET_DESTROY = 0x40000001u;
// The trailing word of the stream form: 0 ends it; 1 says the description
// follows, written for an environment that is neither cube map.
constexpr RtNat32 DESCRIPTION_FOLLOWS = 1;
constexpr RtPropertyId PROP_WORLD = 1025;
constexpr RtPropertyId PROP_TEXCOORDS = 1034;
// Face pair numbers by face (+x, -x, +y, -y, +z, -z).
constexpr RtNat32 FACE_PAIR[6] = {1, 0, 3, 2, 5, 4};

RtSmEnvironmentState *area() { return smState ? &smState->scenes.environments : nullptr; }

// Gives 0 when there is no record or description, which faceStart then treats like any shader that
// is not a cube map.
RtNat32 indexOf(const EnvironmentEntity *r) { return r && r->description ? RiShaderDescGetIndex(r->description) : 0; }

// The first face argument of a cube map, 0 for any other shader.
RtNat32 faceStart(RtNat32 index) {
    return index == RI_ENVIRONMENT_FIXED_CUBE ? FIXED_FACES : index == RI_ENVIRONMENT_INFINITE_CUBE ? INFINITE_FACES : 0;
}
// The pair table swaps the two faces of each axis. For the fixed cube, face 0 (+x) has pair 1 and
// so image argument 1517, while face 1 (-x) has 1515. The file name of a face is always the
// argument after its image.
RtNat32 imageArg(RtNat32 start, int face) { return start + 2 * FACE_PAIR[face]; }

// The record takes the description only on success; on null it stays with the caller. A new record
// has no kernel shader, map or preview, and is marked stale so that the first request for the
// preview builds it.
EnvironmentEntity *recordNew(ShaderDesc *description) {
    if (!area() || !area()->pool) return nullptr;
    auto *r = (EnvironmentEntity *)RiFreeListAllocate(area()->pool);
    if (!r) return nullptr;
    memset(r, 0, sizeof *r);
    r->description = description;
    r->select[0] = 4;
    r->select[1] = 0;
    r->flags = RI_ENVIRONMENT_PREVIEW_STALE;
    return r;
}

// The preview squares and the materials they hold.
void previewDestroy(EnvironmentEntity *r) {
    // Clears the pointer as well, because preview() appends new squares to whatever list the
    // record holds.
    if (r->preview) RiPrimitiveReferenceDestroy(r->preview, 1);
    r->preview = nullptr;
}

// Everything but the description; the record goes back to its pool.
void recordFree(EnvironmentEntity *r) {
    // The caller must have dealt with the description already. The images read from a stream go
    // after the kernel shader, map and preview, so that they outlive the things built from them.
    if (!r) return;
    if (r->shader) RiShaderDestroy(r->shader);
    if (r->map) RiEnvironmentDestroy(r->map);
    previewDestroy(r);
    for (RtImage *&image : r->readImages) {
        if (image) RiImageDestroy(image);
        image = nullptr;
    }
    smKeptElementRelease(&r->element);
    if (area() && area()->pool) RiFreeListDeallocate(area()->pool, r);
}

RtStatus queryArg(RtEntity *e, EnvironmentEntity *r, RtNat32 index, RtData *value) {
    return RiShaderDescQueryArg(e, r->description, index, ARG_SELECTOR, ARG_OPTIONS, value);
}

// ---- Preview cube ------------------------------------------------------------------------

// The faces of the cube [-0.5, 0.5]^3, corners in the order that makes each
// square face inward.
constexpr RtDouble CORNERS[6][4][3] = {
    {{0.5, -0.5, -0.5}, {0.5, -0.5, 0.5}, {0.5, 0.5, 0.5}, {0.5, 0.5, -0.5}},
    {{-0.5, 0.5, -0.5}, {-0.5, 0.5, 0.5}, {-0.5, -0.5, 0.5}, {-0.5, -0.5, -0.5}},
    {{0.5, 0.5, -0.5}, {0.5, 0.5, 0.5}, {-0.5, 0.5, 0.5}, {-0.5, 0.5, -0.5}},
    {{-0.5, -0.5, -0.5}, {-0.5, -0.5, 0.5}, {0.5, -0.5, 0.5}, {0.5, -0.5, -0.5}},
    {{-0.5, -0.5, 0.5}, {-0.5, 0.5, 0.5}, {0.5, 0.5, 0.5}, {0.5, -0.5, 0.5}},
    {{-0.5, 0.5, -0.5}, {-0.5, -0.5, -0.5}, {0.5, -0.5, -0.5}, {0.5, 0.5, -0.5}},
};

// One face as the shader holds it: an image, or a file name.
struct Face {
    RtImage *image;
    // Points into the string of the caller's RtData and is not a copy, so the array of names has
    // to live as long as the faces are used.
    const char *fileName;
};

// The six faces of the description's cube map.
RtStatus RiEnvironmentGetFaces(RtEntity *e, EnvironmentEntity *r, Face faces[6], RtData names[6]) {
    // Only the two cube maps have faces; anything else is refused. An image is preferred, and the
    // file name is asked for only when there is none. A face with neither stays empty in both
    // members and is not an error.
    const RtNat32 start = faceStart(indexOf(r));
    if (!start) return BAD;
    for (int f = 0; f < 6; ++f) {
        RtData image{};
        faces[f] = Face{nullptr, nullptr};
        if (queryArg(e, r, imageArg(start, f), &image) == RI_OK && image.u.ptr) {
            faces[f].image = (RtImage *)image.u.ptr;
            continue;
        }
        if (queryArg(e, r, imageArg(start, f) + 1, &names[f]) == RI_OK && names[f].type == RI_TYPE_STRING)
            faces[f].fileName = names[f].u.str;
    }
    return RI_OK;
}

// Makes one square: a polygon of the four corners with texture coordinates, coloured by the face's
// image or file. The new square is appended to the list through the pointer, so that calling this
// for each face builds up the whole cube. On failure the list is as it was.
RtStatus RiEnvironmentBuildPreview(RtGeomReference **list, const RtDouble corners[4][3], RtImage *image,
                                   const char *fileName, RtTransform *placement) {
    RtMaterial *material = RiMaterialCreate();
    if (!material) return NO_MEMORY;
    RtStatus status = RiMaterialSetShaderByPrototype(material, RI_SHADER_CLASS_REFLECTANCE, "constant");
    status |= RiMaterialSetShaderByPrototype(material, RI_SHADER_CLASS_TRANSPARENCY, "none");
    status |= RiMaterialSetShaderByPrototype(material, RI_SHADER_CLASS_DISPLACEMENT, "none");
    status |= RiMaterialSetShaderByPrototype(material, RI_SHADER_CLASS_COLOUR, "wrapped image");
    if (!RI_STATUS_FAILED(status)) {
        RtShader *colour = RiMaterialGetShader(material, RI_SHADER_CLASS_COLOUR);
        RtData v{};
        if (image) {
            v.type = RI_TYPE_GENERICPTR;
            v.u.ptr = image;
            status |= RiShaderSetArg(colour, "image", &v);
        } else {
            v.type = RI_TYPE_STRING;
            // A face with neither image nor file is given an empty name, so the argument is always
            // a valid string.
            v.u.str = (char *)(fileName ? fileName : "");
            status |= RiShaderSetArg(colour, "file name", &v);
        }
    }
    const RtDouble texcoords[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    const RtPropertyId props[2] = {PROP_WORLD, PROP_TEXCOORDS};
    RtData data[2]{};
    data[0].type = RI_TYPE_GENERICPTR;
    data[0].u.ptr = (void *)corners;
    data[1].type = RI_TYPE_GENERICPTR;
    data[1].u.ptr = (void *)texcoords;
    RtPrim *square = RI_STATUS_FAILED(status) ? nullptr : RiPrimitiveCreatePolygon(4, 2, props, data);
    if (!square) {
        RiMaterialDestroy(material);
        return NO_MEMORY;
    }
    RiPrimitiveSetMaterial(square, material);
    RiMaterialDestroy(material); // the square holds it
    RiPrimitiveSetTransform(square, placement);
    RiPrimitiveSetShadowCast(square, 0);
    RtGeomReference *grown = RiPrimitiveReferenceAppend(*list, square);
    // A list pointer that did not change is taken to mean that nothing was appended; the square is
    // then still ours to destroy.
    if (grown == *list) {
        RiPrimitiveDestroy(square);
        return NO_MEMORY;
    }
    *list = grown;
    return RI_OK;
}

// The placement of the preview cube, or none with the status.
RtTransform *previewPlacement(RtEntity *e, EnvironmentEntity *r, RtStatus *status) {
    const RtNat32 index = indexOf(r);
    RtDouble centre[3] = {0, 0, 0};
    RtDouble size = 1;
    if (index == RI_ENVIRONMENT_FIXED_CUBE) {
        RtData c{}, s{};
        if (queryArg(e, r, CENTRE_ARG, &c) == RI_OK) memcpy(centre, c.u.dv, sizeof centre);
        if (queryArg(e, r, SIZE_ARG, &s) == RI_OK) size = s.u.d;
    } else if (index == RI_ENVIRONMENT_INFINITE_CUBE) {
        // The bounds hold the minimum and maximum of each axis in turn and start as the unit cube.
        // With x 0 to 4, y 0 to 2 and z 0 to 1 the centre is (2, 1, 0.5), the largest extent 4 and
        // the size 6, so the cube reaches from -1 to 5 in x and encloses the scene.
        RtBounds b = {-0.5, 0.5, -0.5, 0.5, -0.5, 0.5};
        RiSessionViewGetSceneBounds(nullptr, b);
        RtDouble extent = 0;
        for (int i = 0; i < 3; ++i) {
            centre[i] = (b[2 * i] + b[2 * i + 1]) / 2;
            extent = std::max(extent, b[2 * i + 1] - b[2 * i]);
        }
        size = 1.5 * extent;
    } else {
        *status = BAD;
        return nullptr;
    }
    RtTransform *t = RiTransformCreate();
    if (!t) {
        *status = NO_MEMORY;
        return nullptr;
    }
    RiTransformScale(t, size, size, size);
    RiTransformTranslate(t, centre);
    *status = RI_OK;
    return t;
}

// The placement is worked out on each call, because that of an infinite cube follows the scene's
// bounds. Squares that are still good are only moved; stale ones are thrown away and built again.
// The caller receives a copy of the list and the record keeps its own.
RtGeomReference *preview(RtEntity *e, EnvironmentEntity *r, RtStatus *status) {
    RtTransform *placement = previewPlacement(e, r, status);
    if (!placement) return nullptr;
    if (r->preview && !(r->flags & RI_ENVIRONMENT_PREVIEW_STALE)) {
        RtGeomReference *n = r->preview;
        do {
            // Stepping before use visits the node after the head first and the head last, so each
            // square of the ring is moved exactly once.
            n = n->next;
            RiPrimitiveSetTransform((RtPrim *)n->entity, placement);
        } while (n != r->preview);
    } else {
        previewDestroy(r);
        // The faces may point into the names, so both arrays stay in scope until the last square
        // is built.
        Face faces[6];
        RtData names[6]{};
        *status = RiEnvironmentGetFaces(e, r, faces, names);
        for (int f = 0; f < 6 && *status == RI_OK; ++f)
            *status = RiEnvironmentBuildPreview(&r->preview, CORNERS[f], faces[f].image, faces[f].fileName, placement);
        // A half-built cube is not kept. The stale flag stays set in that case, so the next
        // request tries again, and it is cleared only once all six squares exist.
        if (*status != RI_OK) previewDestroy(r);
        else r->flags &= (RtNat16)~RI_ENVIRONMENT_PREVIEW_STALE;
    }
    RiTransformDestroy(placement);
    return r->preview ? RiPrimitiveReferenceCopy(r->preview, 0) : nullptr;
}

// ---- Class callbacks ------------------------------------------------------------------------

RtStatus cbDestroy(RtEntity *, void *instance, RtNat32 flags) {
    auto *r = (EnvironmentEntity *)instance;
    if (!r) return RI_OK;
    if (r->description) {
        const RtStatus s = RiShaderDescDestroy(r->description, flags);
        if (s & RI_FAILED_BIT) return s;
        r->description = nullptr;
    }
    recordFree(r);
    return RI_OK;
}

// The copy gets its own description and the two selections. The kernel shader, map and preview are
// not copied: the copy starts without them, and its own update and preview request make them.
RtStatus cbCopy(RtEntity *, void *instance, RtEntity *, RtNat32 flags, void **out) {
    auto *r = (EnvironmentEntity *)instance;
    *out = nullptr;
    if (!r || !r->description) return BAD;
    ShaderDesc *d = nullptr;
    RtStatus s = RiShaderDescCopy(r->description, flags, &d);
    if ((s & RI_FAILED_BIT) || !d) return (s & RI_FAILED_BIT) ? s : NO_MEMORY;
    EnvironmentEntity *copy = recordNew(d);
    if (!copy) {
        RiShaderDescDestroy(d, QUIET_DESTROY);
        return NO_MEMORY;
    }
    copy->select[0] = r->select[0];
    copy->select[1] = r->select[1];
    // The copied shader points at the images the original owns: the copy
    // gets images of its own.
    const RtNat32 start = faceStart(indexOf(r));
    for (int f = 0; f < 6 && start; ++f) {
        RtData v{};
        const RtNat32 raw = SHX_OPT_NO_ENUM | SHX_OPT_NO_BITFIELD | SHX_OPT_NO_SCALE;
        // Only a face that still uses the image read from the stream needs a duplicate. If the
        // face was given another image since then, the shader's pointer differs from the record's
        // and the face is left alone.
        if (!r->readImages[f] ||
            RiShaderQueryArgByIndexBody(d->shader, imageArg(start, f), SHX_QUERY_VALUE, &v, raw) != RI_OK ||
            v.u.ptr != r->readImages[f])
            continue;
        RtImage *image = nullptr;
        if (RiImageDup(r->readImages[f], &image) != RI_OK) image = nullptr;
        v.type = RI_TYPE_GENERICPTR;
        v.u.ptr = image; // without a copy the face goes empty rather than shared
        if (RI_STATUS_FAILED(RiShaderSetArgByIndexBody(d->shader, imageArg(start, f), &v, 0))) {
            if (image) RiImageDestroy(image);
        } else {
            // Recorded only after the shader took the image, so the copy will destroy it together
            // with its own record.
            copy->readImages[f] = image;
        }
    }
    *out = copy;
    return RI_OK;
}

// The face number is the id less RI_ENVIRONMENT_VAR_FACE, from 0 to 5 in the order of the pair
// table.
bool faceVariable(RtNat32 base) { return base >= RI_ENVIRONMENT_VAR_FACE && base < RI_ENVIRONMENT_VAR_FACE + 6; }

// The id is checked against the whole list first, so that a check-only call gets a true answer
// without a record or value. The index and the edit word go to the description, the selections are
// kept in the record, and faces, centre and size become shader arguments.
RtStatus cbSetVariable(RtEntity *e, void *instance, RtNat32 id, RtData *value) {
    auto *r = (EnvironmentEntity *)instance;
    const RtNat32 base = id & ~CALL_FLAGS;
    const bool known = base == 0x8045u || base == RI_ENVIRONMENT_VAR_INDEX || base == 0x8046u ||
                       base == RI_ENVIRONMENT_VAR_EDIT || faceVariable(base) || base == RI_ENVIRONMENT_VAR_SELECT_FIRST ||
                       base == RI_ENVIRONMENT_VAR_SELECT_SECOND || base == RI_ENVIRONMENT_VAR_CENTRE ||
                       base == RI_ENVIRONMENT_VAR_SIZE;
    if (!known) return NOT_HANDLED;
    if (id & CHECK_ONLY) return RI_OK;
    if (!r || !r->description || !value) return BAD;
    ShaderDesc *d = r->description;
    if (base == 0x8045u || base == RI_ENVIRONMENT_VAR_INDEX) {
        if (value->type != RI_TYPE_NAT32) return BAD;
        return RiShaderDescSetIndex(e, d, value->u.n32);
    }
    if (base == 0x8046u || base == RI_ENVIRONMENT_VAR_EDIT) {
        if (value->type != RI_TYPE_BITFIELD) return BAD;
        return RiShaderDescSetVariable(e, d, value->u.n32);
    }
    if (base == RI_ENVIRONMENT_VAR_SELECT_FIRST || base == RI_ENVIRONMENT_VAR_SELECT_SECOND) {
        if (value->type != RI_TYPE_ENUM || value->u.n32 > 5) return BAD;
        // The slot number is the distance from the first id, so the two selection ids must stay
        // consecutive; the array has just two places.
        RtNat8 &slot = r->select[base - RI_ENVIRONMENT_VAR_SELECT_FIRST];
        if (slot == value->u.n32) return UNCHANGED;
        slot = (RtNat8)value->u.n32;
        r->flags = RI_ENVIRONMENT_PREVIEW_STALE;
        return RI_OK;
    }
    RtNat32 argument = 0;
    if (faceVariable(base)) {
        const RtNat32 start = faceStart(indexOf(r));
        if (!start) return BAD;
        // The value's type picks the argument. For face 2 (+y) of the fixed cube the pair is 3, so
        // an image goes to 1521 and a file name to 1522.
        if (value->type == RI_TYPE_GENERICPTR) argument = imageArg(start, (int)(base - RI_ENVIRONMENT_VAR_FACE));
        else if (value->type == RI_TYPE_STRING) argument = imageArg(start, (int)(base - RI_ENVIRONMENT_VAR_FACE)) + 1;
        else return BAD;
    } else if (base == RI_ENVIRONMENT_VAR_CENTRE) {
        if (value->type != RI_TYPE_POINT) return BAD;
        argument = CENTRE_ARG;
    } else {
        if (value->type != RI_TYPE_DOUBLE) return BAD;
        argument = SIZE_ARG;
    }
    const RtStatus s = RiShaderDescSetArg(e, d, argument, ARG_SELECTOR, ARG_OPTIONS, value);
    // The preview is marked stale only if the argument was really set; a refused value leaves the
    // built squares in use.
    if (!(s & RI_FAILED_BIT)) r->flags |= RI_ENVIRONMENT_PREVIEW_STALE;
    return s;
}

// Checks the id in the same order as cbSetVariable. The shader and map come back as the record's
// own pointers, and both are null until an update has made them.
RtStatus cbGetVariable(RtEntity *e, void *instance, RtNat32 id, RtData *value) {
    auto *r = (EnvironmentEntity *)instance;
    const RtNat32 base = id & ~CALL_FLAGS;
    const bool known = base == 65 || base == RI_ENVIRONMENT_VAR_SHADER || base == 71 ||
                       base == RI_ENVIRONMENT_VAR_CLASS || base == 79 || base == RI_ENVIRONMENT_VAR_INTERFACE ||
                       base == 0x8045u || base == RI_ENVIRONMENT_VAR_INDEX || base == 0x8046u ||
                       base == RI_ENVIRONMENT_VAR_EDIT || base == RI_ENVIRONMENT_VAR_MAP ||
                       base == RI_ENVIRONMENT_VAR_PREVIEW || faceVariable(base) || base == RI_ENVIRONMENT_VAR_CENTRE ||
                       base == RI_ENVIRONMENT_VAR_SIZE;
    if (!known) return NOT_HANDLED;
    if (id & CHECK_ONLY) return RI_OK;
    if (!r || !r->description || !value) return BAD;
    auto word = [&](RtType type, RtNat32 n) {
        value->type = type;
        value->u.n32 = n;
        return RI_OK;
    };
    switch (base) {
    case 65:
    case RI_ENVIRONMENT_VAR_SHADER:
        value->type = RI_TYPE_SHADER;
        value->u.ptr = r->shader;
        return RI_OK;
    case 71:
    case RI_ENVIRONMENT_VAR_CLASS: return word(RI_TYPE_BITFIELD, INTERFACE_SHADER_CLASS);
    case 79:
    case RI_ENVIRONMENT_VAR_INTERFACE: return word(RI_TYPE_BITFIELD, ENVIRONMENT_INTERFACE);
    case 0x8045u:
    case RI_ENVIRONMENT_VAR_INDEX: return word(RI_TYPE_NAT32, indexOf(r));
    case 0x8046u:
    case RI_ENVIRONMENT_VAR_EDIT: return word(RI_TYPE_BITFIELD, RiShaderDescGetEditState(r->description));
    case RI_ENVIRONMENT_VAR_MAP:
        value->type = RI_TYPE_GENERICPTR;
        // For this one index no map is reported, even though the record may hold one from an
        // update.
        value->u.ptr = indexOf(r) == NO_MAP_INDEX ? nullptr : r->map;
        return RI_OK;
    case RI_ENVIRONMENT_VAR_PREVIEW: {
        RtStatus status = RI_OK;
        // Asking for the preview may build it, so this read can change the record. The caller gets
        // a new copy of the list each time, and the status tells why it is null.
        RtGeomReference *list = preview(e, r, &status);
        value->type = RI_TYPE_GENERICPTR;
        value->u.ptr = list;
        return status;
    }
    case RI_ENVIRONMENT_VAR_CENTRE: return queryArg(e, r, CENTRE_ARG, value);
    case RI_ENVIRONMENT_VAR_SIZE: return queryArg(e, r, SIZE_ARG, value);
    default: {
        // Only face variables are left here, since the list above has turned away unknown ids. The
        // answer is the face's image argument, and a shader that is not a cube map has none.
        const RtNat32 start = faceStart(indexOf(r));
        if (!start) return BAD;
        return queryArg(e, r, imageArg(start, (int)(base - RI_ENVIRONMENT_VAR_FACE)), value);
    }
    }
}

// Applies the description to the kernel shader and then fills the environment map from it on each
// update, whatever the description reports as its own outcome. The map is allocated once and
// reused. The outcome stays 1 if the work stops before the map is filled and becomes 4 after that
// step.
RtStatus cbUpdate(RtEntity *, void *instance, RtNat32, RtNat32 *outcome) {
    auto *r = (EnvironmentEntity *)instance;
    if (outcome) *outcome = 1;
    if (!r || !r->description) return BAD;
    RtNat32 applied = 0;
    RtStatus status = RiShaderDescApply(r->description, &r->shader, &applied);
    if (status & RI_FAILED_BIT) return status;
    if (!r->map) {
        r->map = RiEnvironmentAllocate();
        if (!r->map) return NO_MEMORY;
    }
    status = RiEnvironmentInitFromShader(r->map, r->shader);
    if (status & RI_FAILED_BIT) {
        // A map that could not be filled is dropped, so that readers see no map instead of an
        // unusable one and the next update allocates afresh.
        RiEnvironmentDestroy(r->map);
        r->map = nullptr;
    }
    if (outcome) *outcome = 4;
    return status;
}

RtStatus cbAction(RtEntity *e, void *instance, RtNat32 action, va_list arguments) {
    auto *r = (EnvironmentEntity *)instance;
    if (!r || !r->description) return BAD;
    return RiShaderDescAction(e, r->description, action, arguments);
}

// The stream holds a word, six faces, a centre, a size and a trailing word, and cbRead must take
// them in exactly this order. The faces, centre and size are written for each environment so that
// the layout stays fixed; a shader that is no cube map fills them with empty names and default
// numbers.
RtStatus cbWrite(RtEntity *e, void *instance, RtObjectStream *stream) {
    auto *r = (EnvironmentEntity *)instance;
    if (!r || !r->description || !RiEntityIOVersionCheck(3, 0)) return BAD;
    const RtNat32 index = indexOf(r);
    const RtNat32 start = faceStart(index);
    Face faces[6] = {};
    RtData names[6]{};
    if (start) RiEnvironmentGetFaces(e, r, faces, names);
    // Bits 0 to 5 say which faces follow as images, bits 16 to 23 hold the first selection and
    // bits 24 to 31 the second. Selections 4 and 0 with images on faces 0 and 2 give 0x40005.
    RtNat32 word = (RtNat32)r->select[0] << 16 | (RtNat32)r->select[1] << 24;
    for (int f = 0; f < 6; ++f)
        if (faces[f].image) word |= 1u << f;
    RtStatus status = RiDataObjectWrite(RI_DOT_NAT32, &word, stream);
    for (int f = 0; f < 6 && !RI_STATUS_FAILED(status); ++f) {
        if (faces[f].image) status |= RiDataObjectWrite(IMAGE_OBJECT, &faces[f].image, stream);
        else status |= RiGStringWrite(RiGStringFromSystem(faces[f].fileName ? faces[f].fileName : ""), stream);
    }
    RtDouble centre[3] = {1, 1, 1};
    // A size of 0 is what marks an infinite cube for cubeFromStream; only a fixed cube writes its
    // real size.
    RtDouble size = 0;
    if (index == RI_ENVIRONMENT_FIXED_CUBE) {
        RtData c{}, s{};
        if (queryArg(e, r, CENTRE_ARG, &c) == RI_OK) memcpy(centre, c.u.dv, sizeof centre);
        if (queryArg(e, r, SIZE_ARG, &s) == RI_OK) size = s.u.d;
    }
    status |= RiDataObjectWrite(RI_DOT_POINT, centre, stream);
    status |= RiDataObjectWrite(RI_DOT_FLOAT, &size, stream);
    // The faces, centre and size say everything about a cube map; any other
    // environment shader follows as the description, so that it is read
    // back as itself.
    RtNat32 tail = start ? 0 : DESCRIPTION_FOLLOWS;
    status |= RiDataObjectWrite(RI_DOT_NAT32, &tail, stream);
    if (tail == DESCRIPTION_FOLLOWS && !RI_STATUS_FAILED(status)) status |= RiShaderDescWrite(r->description, stream);
    return status;
}

// A new cube-map description from the faces, centre and size read.
// A face that cannot be set (a file that cannot be found) stays empty;
// used[f] tells which images the shader took.
ShaderDesc *cubeFromStream(RtImage *images[6], void *names[6], const RtDouble centre[3], RtDouble size,
                           RtStatus *status, bool used[6]) {
    // The size alone decides which cube is made: a size of 10 gives the fixed map with its centre
    // and size set, and 0 gives the infinite one, where the centre is ignored.
    const bool fixed = size > 0;
    const RtNat32 index = fixed ? RI_ENVIRONMENT_FIXED_CUBE : RI_ENVIRONMENT_INFINITE_CUBE;
    auto *shader = (RtShader *)RiInterfaceCreate(ENVIRONMENT_INTERFACE, fixed ? "fixed cube map" : "infinite cube map");
    if (!shader) {
        *status = BAD;
        return nullptr;
    }
    // Collects only failures, so that warnings from setting the centre or size do not change the
    // status of the read.
    auto set = [&](RtNat32 argument, RtData value) {
        const RtStatus s = RiShaderSetArgByIndexBody(shader, argument, &value, 0);
        if (RI_STATUS_FAILED(s)) *status |= s;
    };
    if (fixed) {
        RtData c{};
        c.type = RI_TYPE_POINT;
        memcpy(c.u.dv, centre, 3 * sizeof(RtDouble));
        set(CENTRE_ARG, c);
        RtData s{};
        s.type = RI_TYPE_DOUBLE;
        s.u.d = size;
        set(SIZE_ARG, s);
    }
    const RtNat32 start = faceStart(index);
    for (int f = 0; f < 6 && !RI_STATUS_FAILED(*status); ++f) {
        RtData v{};
        if (images[f]) {
            v.type = RI_TYPE_GENERICPTR;
            v.u.ptr = images[f];
            // The result goes into used and not into the status: an image the shader refuses
            // leaves that face empty, and the caller then releases the image.
            used[f] = !RI_STATUS_FAILED(RiShaderSetArgByIndexBody(shader, imageArg(start, f), &v, 0));
        } else if (names[f]) {
            v.type = RI_TYPE_STRING;
            v.u.ptr = names[f];
            RiShaderSetArgByIndexBody(shader, imageArg(start, f) + 1, &v, 0);
        }
    }
    if (*status & RI_FAILED_BIT) {
        // On failure the shader is destroyed here, because no description owns it yet. The caller
        // still holds all the images and names.
        RiShaderDestroy(shader);
        return nullptr;
    }
    ShaderDesc *d = RiShaderDescCreate(shader, index);
    if (!d) {
        RiShaderDestroy(shader);
        *status = NO_MEMORY;
    }
    return d;
}

// Reads back what cbWrite stored. Each read is skipped once one has failed, so the later values
// keep their zeros. A trailing word of 1 means that the real shader follows as a description; in
// any other case a cube is made from the faces.
RtStatus cbRead(RtEntity *, RtObjectStream *stream, void **instance) {
    *instance = nullptr;
    RtNat32 word = 0;
    RtStatus status = RiDataObjectRead(RI_DOT_NAT32, &word, stream);
    RtImage *images[6] = {};
    void *names[6] = {};
    for (int f = 0; f < 6 && !RI_STATUS_FAILED(status); ++f) {
        // The face's bit in the word decides what is next in the stream, so the word has to be
        // read before any face.
        if (word & (1u << f)) status |= RiDataObjectRead(IMAGE_OBJECT, &images[f], stream);
        else status |= RiGStringRead(stream, &names[f]);
    }
    RtDouble centre[3] = {0, 0, 0};
    RtDouble size = 0;
    RtNat32 tail = 0;
    if (!RI_STATUS_FAILED(status)) status |= RiDataObjectRead(RI_DOT_POINT, centre, stream);
    if (!RI_STATUS_FAILED(status)) status |= RiDataObjectRead(RI_DOT_FLOAT, &size, stream);
    if (!RI_STATUS_FAILED(status)) status |= RiDataObjectRead(RI_DOT_NAT32, &tail, stream);
    ShaderDesc *d = nullptr;
    bool used[6] = {};
    if (!RI_STATUS_FAILED(status)) {
        if (tail == DESCRIPTION_FOLLOWS) status |= RiShaderDescRead(stream, &d);
        else d = cubeFromStream(images, names, centre, size, &status, used);
    }
    EnvironmentEntity *r = RI_STATUS_FAILED(status) || !d ? nullptr : recordNew(d);
    // The texts read are copied by the shader; the images it points at go
    // to the record, the others are released.
    for (int f = 0; f < 6; ++f) {
        // Used stays false throughout when a description was read, and there is no record when
        // something failed; in both cases the images are released here.
        if (images[f] && r && used[f]) r->readImages[f] = images[f];
        else if (images[f]) RiImageDestroy(images[f]);
        if (names[f]) RiGStringCurrent()->free(names[f]);
    }
    if (!r) {
        if (d) RiShaderDescDestroy(d, QUIET_DESTROY);
        // A failed status is reported as it is. Otherwise a description without a record means
        // that memory ran out, and no description at all means bad data.
        return RI_STATUS_FAILED(status) ? status : d ? NO_MEMORY : BAD;
    }
    r->select[0] = (RtNat8)(word >> 16);
    r->select[1] = (RtNat8)(word >> 24);
    r->flags = (RtNat16)(RI_ENVIRONMENT_PREVIEW_STALE | (word & 0x3Fu));
    *instance = r;
    return status;
}

RtStatus cbDebug(void *instance, RtNat32 flags) {
    auto *r = (EnvironmentEntity *)instance;
    return r && r->description ? RiShaderDescDebug(r->description, flags) : RI_OK;
}

// ---- Archive form ---------------------------------------------------------------------------

RtStatus archiveWrite(RcElementHandler *writer, void *object, RcTagAttributes *table) {
    auto *r = (EnvironmentEntity *)object;
    if (!r || !r->description || !table) return BAD;
    RtData flags{};
    flags.type = RI_TYPE_BITFIELD;
    // The record's flags are 16 bits wide and fill the lower half of the word, which leaves the
    // upper half for the two selections, placed as in the stream form.
    flags.u.n32 = r->flags | (RtNat32)r->select[0] << 16 | (RtNat32)r->select[1] << 24;
    RtStatus status = RiSMAAttributesSetValue(table, 1, &flags, 0);
    if (!RI_STATUS_FAILED(status)) status |= RiSMAElementWriteAttributes(writer, ENVIRONMENT_TAG, table);
    if (!RI_STATUS_FAILED(status)) status |= RiSMAObjectWrite(DESC_TAG, writer, 0, 0, r->description);
    return status;
}

// Takes the first usable description out of the element's children and makes a record of it. The
// child's type and pointer are cleared when it is taken, so that the element no longer refers to
// it. Without a description the result carries 2 and no object is set.
RtStatus archiveEnd(RtArchiveElement *element, RtStatus) {
    RtStatus result = RI_OK;
    ShaderDesc *d = nullptr;
    bool seen = false;
    RtGenericReference *list = RiSMAElementGetChildren(element);
    if (list) {
        RtGenericReference *n = list->next;
        do {
            auto *v = (RtArchiveValue *)n->datum;
            if (v && v->type == (RtInt32)DESC_TAG && !v->borrowed) {
                if (seen) {
                    result |= 0x20000000u;
                } else if (!v->value) {
                    result |= 2;
                } else {
                    d = (ShaderDesc *)v->value;
                    v->type = -1;
                    v->value = nullptr;
                }
                // Set for an empty description too, so a second one is reported as a duplicate
                // even when the first had no value. Borrowed ones are passed over and do not
                // count.
                seen = true;
            }
            n = n->next;
        } while (n != list->next);
    }
    if (!d) return result | 2;
    EnvironmentEntity *r = recordNew(d);
    if (!r) {
        RiShaderDescDestroy(d, QUIET_DESTROY);
        return NO_MEMORY;
    }
    // Only the selections are restored. The flags in the lower half are ignored, since a new
    // record has no preview and must stay stale. Without the attribute the defaults 4 and 0
    // remain.
    if (const RtData *flags = RiSMAElementGetAttribute(element, 1, 1)) {
        r->select[0] = (RtNat8)(flags->u.n32 >> 16);
        r->select[1] = (RtNat8)(flags->u.n32 >> 24);
    }
    const RtStatus status = RiSMAElementSetObject(element, r);
    if (status != RI_OK) {
        // The record owns the description by now, so cbDestroy is used to release both.
        cbDestroy(nullptr, r, QUIET_DESTROY);
        return status;
    }
    return result;
}

// Empties the value before the record goes, and destroys the description as well, which recordFree
// alone would leave behind.
void archiveRelease(RtArchiveValue *value) {
    auto *r = (EnvironmentEntity *)value->value;
    value->value = nullptr;
    if (r) cbDestroy(nullptr, r, QUIET_DESTROY);
}

// The environment-map element is known and never read or written.
RtStatus mapWrite(RcElementHandler *, void *, RcTagAttributes *) { return BAD; }
RtStatus mapEnd(RtArchiveElement *, RtStatus) { return BAD; }

} // namespace

extern "C" {

// Takes over the shader only on success; on null the caller still has it. The shader's class is
// not checked here but in RiEntityCreateEnvironment.
RtEntity *RiEnvironmentEntityCreate(const void *name, RtShader *shader) {
    if (!area() || !area()->environmentClass || !shader) return nullptr;
    ShaderDesc *d = RiShaderDescCreate(shader, 0);
    if (!d) return nullptr;
    EnvironmentEntity *r = recordNew(d);
    if (!r) {
        // The shader stays the caller's.
        d->shader = nullptr;
        RiShaderDescDestroy(d, QUIET_DESTROY);
        return nullptr;
    }
    RtEntity *e = RiEntityCreateBody(name, area()->environmentClass, r);
    if (!e) {
        // Detached so that destroying the description in cbDestroy does not take the caller's
        // shader along.
        r->description->shader = nullptr;
        cbDestroy(nullptr, r, QUIET_DESTROY);
    }
    return e;
}

// Refuses to start twice, with the pool as the sign of a running state. The pool and class are
// stored before the element types are defined, because later steps do not undo them.
RtStatus RiEnvironmentEntityInitialise(RtSmEnvironmentState *a) {
    if (!a || a->pool) return BAD;
    RtFreeList *p = nullptr;
    RtEntityClass *c = smKindClassCreate("environment", RI_ENVIRONMENT_TYPE, (RtInt32)ENVIRONMENT_TAG,
                                         {{RI_ENTITY_CB_DESTROY, (RtFunc)cbDestroy},
                                          {RI_ENTITY_CB_COPY, (RtFunc)cbCopy},
                                          {RI_ENTITY_CB_SET_VARIABLE, (RtFunc)cbSetVariable},
                                          {RI_ENTITY_CB_GET_VARIABLE, (RtFunc)cbGetVariable},
                                          {RI_ENTITY_CB_UPDATE, (RtFunc)cbUpdate},
                                          {RI_ENTITY_CB_ACTION, (RtFunc)cbAction},
                                          {RI_ENTITY_CB_WRITE, (RtFunc)cbWrite},
                                          {RI_ENTITY_CB_READ, (RtFunc)cbRead},
                                          {RI_ENTITY_CB_DEBUG, (RtFunc)cbDebug}},
                                         0x170027u, sizeof(EnvironmentEntity), &p);
    if (!c) return NO_MEMORY;
    a->pool = p;
    a->environmentClass = c;
    smRegisterPublicFunction(0x170446u, (RtFunc)RiEntityCreateEnvironment);
    RtStatus status = RI_OK;
    // Each element type is looked up before it is defined, as it may remain from an earlier start.
    // Attribute 1 is the word that archiveWrite sets and archiveEnd reads, so its number must stay
    // the same in all three places.
    if (!RiSMAObjectTypeFind(ENVIRONMENT_TAG)) {
        RcTagIntBase *t = RiSMAObjectTypeDefine(ENVIRONMENT_TAG, "EnvironmentEntity", nullptr, archiveEnd, archiveWrite,
                                                archiveRelease, nullptr, smKeptElementSlot<EnvironmentEntity>, nullptr);
        if (!t) return 2;
        status |= RiSMAObjectTypeAddAttribute(t, 1, "envmp_flags", RI_TYPE_BITFIELD);
        status |= RiSMAObjectTypeAddAttribute(t, 2, "centre", RI_TYPE_POINT);
        status |= RiSMAObjectTypeAddAttribute(t, 3, "size", RI_TYPE_FLOAT);
        status |= RiSMAObjectTypeAddAttribute(t, 4, "resolution", RI_TYPE_NAT32);
    }
    if (!RiSMAObjectTypeFind(MAP_TAG)) {
        RcTagIntBase *t =
            RiSMAObjectTypeDefine(MAP_TAG, "EnvironmentMap", nullptr, mapEnd, mapWrite, nullptr, nullptr, nullptr, nullptr);
        if (!t) return 2;
        status |= RiSMAObjectTypeAddAttribute(t, 1, "id", RI_TYPE_NAT8);
        status |= RiSMAObjectTypeAddAttribute(t, 2, "filename", RI_TYPE_STRING);
    }
    return status;
}

RtStatus RiEnvironmentEntityPurge(RtSmEnvironmentState *a) {
    if (!a || !a->pool) return BAD;
    RiFreeListPurge(a->pool);
    return RI_OK;
}

// Only forgets the pool and class. From then on recordNew returns null, recordFree releases the
// parts of a record but has no pool to return it to, and initialising again is allowed.
RtStatus RiEnvironmentEntityTerminate(RtSmEnvironmentState *a) {
    if (!a || !a->pool) return BAD;
    a->pool = nullptr;
    a->environmentClass = nullptr;
    return RI_OK;
}

// Turns the argument into a shader of the environment interface, either the caller's own or a new
// one made from a table index, and hands it to the plain creator. A closed gate or a null argument
// gives null before anything is made.
RtEntity *RiEntityCreateEnvironment(RtConstGString name, void *shader) {
    SmGate gate(0x17030Fu);
    if (!gate || !shader) return nullptr;
    RtShader *checked = RiSesmanShaderCheck(shader, INTERFACE_SHADER_CLASS, ENVIRONMENT_INTERFACE);
    if (!checked) return nullptr;
    RtEntity *e = RiEnvironmentEntityCreate(name, checked);
    // A shader made from a table index is the creator's to release.
    if (!e && checked != shader) RiShaderDestroy(checked);
    return e;
}

} // extern "C"
