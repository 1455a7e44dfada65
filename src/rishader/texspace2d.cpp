// texspace2d.cpp - 2-D texture spaces: the record with its three family
// records and the method set of the current family, the numbered argument
// protocol, and the transform (kind 5) and row-offset (kind 6) families.
// The tiling family (kinds 1 to 4) is in texspacetile.cpp.
#include <cmath>
#include <cstring>

#include "quarn/rimatrix.h"
#include "quarn/ritexspace2d.h"
#include "quarn/ritexture.h"
#include "rishader/shadint.h"

namespace {

// Answers both a transform or row-offset record that is null or not ready and an argument that
// none of the three families took.
constexpr RtStatus NOT_ACCEPTED = 16;
constexpr RtStatus NO_DATA = 2;
constexpr RtStatus SINGULAR = 10;
// Comes from rowsSetArg for a scale whose size is below TINY, or one that is not a number.
constexpr RtStatus SCALE_TOO_SMALL = 0x2000000Au;
// Marks a transform record without a state slot. transformDestroy then has nothing to hand back,
// and transformMap refuses the general path.
constexpr RtNat32 NO_SLOT = 0xFFFFFFFFu;
constexpr RtDouble TINY = 1e-6;

// The value lives in space->family and selects which of the three records space->current points
// to. install treats a value other than the first two as the row-offset family.
enum { FAMILY_TILING = 0, FAMILY_TRANSFORM = 1, FAMILY_ROWS = 2 };
// PATH_NONE is 0 on purpose of use: a zeroed record starts there, and transformMap refuses it
// until transformReset has chosen one of the other two.
enum { PATH_NONE = 0, PATH_AXIS = 1, PATH_GENERAL = 2 };

// Gives null while there is no shading state, so callers must test the result before they
// allocate, read or free a slot.
RtShadersInUse *stateTable() {
    RtShadingState *s = shState();
    return s ? &s->materials.inUse : nullptr;
}

// ---- Transform family --------------------------------------------------------------------

ShSpaceTransform *transformCreate() {
    auto *r = static_cast<ShSpaceTransform *>(RiAllocate(sizeof(ShSpaceTransform)));
    if (!r) return nullptr;
    std::memset(r, 0, sizeof *r);
    RtShadersInUse *table = stateTable();
    // The memset left slot at 0, which does not mean "none", so the missing-table case has to
    // store NO_SLOT explicitly.
    r->slot = table ? RiTextureSpaceStateAllocate(table) : NO_SLOT;
    return r;
}

// The record owns both transforms and its state slot. A null record counts as success, and a slot
// is handed back only while the state table can still be reached.
RtStatus transformDestroy(void *record) {
    auto *r = static_cast<ShSpaceTransform *>(record);
    if (!r) return 0;
    if (r->slot != NO_SLOT)
        if (RtShadersInUse *table = stateTable()) RiTextureSpaceStateFree(table, r->slot);
    if (r->transform) RiTransformDestroy(r->transform);
    if (r->inverse) RiTransformDestroy(r->inverse);
    RiDeallocate(r);
    return 0;
}

// Copies the plain fields by assignment, then replaces everything the record owns: both transforms
// and the slot. A null result means nothing was kept.
ShSpaceTransform *transformCopy(const ShSpaceTransform *from) {
    auto *r = static_cast<ShSpaceTransform *>(RiAllocate(sizeof(ShSpaceTransform)));
    if (!r) return nullptr;
    *r = *from;
    // After the assignment r still holds the source's pointers. Both must be replaced before
    // transformDestroy can run on r, or it would free the source's transforms.
    r->transform = from->transform ? RiTransformCopy(from->transform) : nullptr;
    r->inverse = from->inverse ? RiTransformCopy(from->inverse) : nullptr;
    RtShadersInUse *table = stateTable();
    // The copy takes a slot of its own, because destroying either record frees the slot that it
    // names.
    r->slot = table ? RiTextureSpaceStateAllocate(table) : NO_SLOT;
    // A null copy is a failure only where the source had something to copy. By now r owns all it
    // holds, so transformDestroy can undo the whole record.
    if ((from->transform && !r->transform) || (from->inverse && !r->inverse)) {
        transformDestroy(r);
        return nullptr;
    }
    return r;
}

// Takes kind 5 under id 1 and a transform pointer under id 12, which is copied so that the caller
// keeps its own. A null pointer clears the transform, and transformReset then creates a default
// pair.
RtStatus transformSetArg(ShSpaceTransform *r, RtInt32 id, const RtData *v) {
    if (!r || !v) return SH_REFUSED;
    if (id == 1) {
        if (v->type != RI_TYPE_ENUM || v->u.n32 != 5) return SH_REFUSED;
        r->kind = 5;
        return 0;
    }
    if (id != 12 || v->type != RI_TYPE_GENERICPTR) return SH_REFUSED;
    // The copy is made before the old transform is destroyed, so running out of memory leaves the
    // record as it was.
    RtTransform *copy = nullptr;
    if (v->u.ptr) {
        copy = RiTransformCopy(static_cast<RtTransform *>(v->u.ptr));
        if (!copy) return SH_NO_MEMORY;
    }
    if (r->transform) RiTransformDestroy(r->transform);
    if (r->inverse) RiTransformDestroy(r->inverse);
    r->transform = copy;
    // With the inverse gone transformMap answers NOT_ACCEPTED, so a new transform cannot be used
    // before the next reset has derived its inverse, path and mirror flag.
    r->inverse = nullptr;
    return 0;
}

// Hands out a fresh copy that the record does not keep track of, so it belongs to the caller. The
// value holds null when no transform is set or the copy failed.
RtStatus transformGetArg(ShSpaceTransform *r, RtInt32 id, RtData *v) {
    if (!r || id != 12) return SH_REFUSED;
    *v = shDataPointer(RI_TYPE_GENERICPTR, r->transform ? RiTransformCopy(r->transform) : nullptr);
    return 0;
}

// Derives what transformMap needs: a transform reduced to two dimensions, its inverse, the mirror
// flag and the path. Until kind 5 has been set it does nothing and reports success.
RtStatus transformReset(void *record) {
    auto *r = static_cast<ShSpaceTransform *>(record);
    if (!r) return NOT_ACCEPTED;
    if (r->kind != 5) return 0;
    // The old inverse goes first. If the new transform turns out singular or memory runs out
    // below, mapping is refused rather than done with stale data.
    if (r->inverse) RiTransformDestroy(r->inverse);
    r->inverse = nullptr;
    if (!r->transform) {
        r->transform = RiTransformCreate();
        r->inverse = RiTransformCreate();
        r->mirror = 0;
        r->path = PATH_AXIS;
        return r->transform && r->inverse ? 0 : SH_NO_MEMORY;
    }
    RtMatrix m;
    RiTransformGetMatrix(r->transform, m);
    RtMatrix reduced;
    // Only the 2 x 2 part and the translation in row 3 are carried over. The rest stays identity,
    // so depth and perspective terms cannot affect s and t.
    RiMatrixSetIdentity(reduced);
    reduced[0][0] = m[0][0];
    reduced[0][1] = m[0][1];
    reduced[1][0] = m[1][0];
    reduced[1][1] = m[1][1];
    reduced[3][0] = m[3][0];
    reduced[3][1] = m[3][1];
    // The determinant of the 2 x 2 part alone decides both whether an inverse exists and, by its
    // sign, whether the transform mirrors.
    const RtDouble det = reduced[0][0] * reduced[1][1] - reduced[0][1] * reduced[1][0];
    if (det == 0) return SINGULAR;
    RtTransform *t = RiTransformDefine(reduced);
    // Starts as a second copy of the same matrix and is inverted in place further down, once both
    // allocations are known to have worked.
    RtTransform *inverse = RiTransformDefine(reduced);
    if (!t || !inverse) {
        if (t) RiTransformDestroy(t);
        if (inverse) RiTransformDestroy(inverse);
        return SH_NO_MEMORY;
    }
    RiTransformInvert(inverse);
    // The caller's transform is replaced by the reduced one, so a later query of argument 12
    // returns the reduced matrix.
    RiTransformDestroy(r->transform);
    r->transform = t;
    r->inverse = inverse;
    // Scaling s by -1 and t by 1 gives a determinant of -1 and sets the flag. A quarter turn has
    // determinant 1 and does not.
    r->mirror = det < 0;
    // With both cross terms 0, s and t map independently and the cheap path is enough. A quarter
    // turn has non-zero cross terms and needs the general one.
    r->path = reduced[1][0] == 0 && reduced[0][1] == 0 ? PATH_AXIS : PATH_GENERAL;
    return 0;
}

RtStatus axisPath(ShSpaceTransform *r, RtDouble *s, RtDouble *t, RtDouble *ds, RtDouble *dt) {
    RtMatrix a;
    RiTransformGetMatrix(r->inverse, a);
    *s = *s * a[0][0] + a[3][0];
    *t = *t * a[1][1] + a[3][1];
    if (ds && dt) {
        *ds = *ds / a[0][0];
        *dt = *dt / a[1][1];
    }
    return 0;
}

RtDouble length(const RtDouble v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// Sends the point through the inverse, then carries the two derivative vectors through the forward
// transform, expressed in their own frame. When ds and dt are given they hold the vectors'
// lengths, and dPds and dPdt their directions.
RtStatus generalPath(ShSpaceTransform *r, RtDouble *s, RtDouble *t, RtDouble *ds, RtDouble *dt, RtDouble *dPds,
                     RtDouble *dPdt) {
    const RtDouble in[3] = {*s, *t, 0};
    RtDouble out[3] = {0, 0, 0};
    RiTransformDoublePoint(out, in, r->inverse);
    if (!dPds || !dPdt) {
        *s = out[0];
        *t = out[1];
        // Without both vectors no new lengths can be worked out, so the two sizes are set to 0
        // rather than left at their old values.
        if (ds && dt) *ds = *dt = 0;
        return 0;
    }
    // The derivative transform D = F x T x F^-1 in the frame F of the
    // derivative vectors (identity when the frame is singular).
    RtMatrix frame, frameInverse, transform, product, d;
    // Starting from identity keeps the fourth row and column neutral, since only the upper 3 x 3
    // part is filled below.
    RiMatrixSetIdentity(frame);
    for (int k = 0; k < 3; ++k) {
        frame[0][k] = dPds[k];
        frame[1][k] = dPdt[k];
    }
    // The third row is the cross product of the first two, so the determinant is its squared
    // length and becomes 0 when the vectors are parallel or zero. (2,0,0) and (0,3,0) give (0,0,6)
    // and the determinant 36.
    frame[2][0] = dPds[1] * dPdt[2] - dPds[2] * dPdt[1];
    frame[2][1] = dPds[2] * dPdt[0] - dPds[0] * dPdt[2];
    frame[2][2] = dPds[0] * dPdt[1] - dPds[1] * dPdt[0];
    const RtDouble det = RiMatrixDeterminant(frame);
    if (det != 0 && RiMatrixInverse(frame, det, frameInverse) == 0) {
        RiTransformGetMatrix(r->transform, transform);
        RiMatrixMultiply(product, frame, transform);
        RiMatrixMultiply(d, product, frameInverse);
    } else {
        // An identity here leaves the vectors unchanged, while s and t have still been mapped.
        RiMatrixSetIdentity(d);
    }
    const bool scaled = ds && dt;
    RtDouble a[3], b[3];
    for (int k = 0; k < 3; ++k) {
        // Direction times length restores the full vector before it is transformed. Without ds and
        // dt the vectors are taken to have their full length already.
        a[k] = scaled ? dPds[k] * *ds : dPds[k];
        b[k] = scaled ? dPdt[k] * *dt : dPdt[k];
    }
    RtDouble a2[3], b2[3];
    for (int k = 0; k < 3; ++k) {
        a2[k] = a[0] * d[k][0] + a[1] * d[k][1] + a[2] * d[k][2];
        b2[k] = b[0] * d[k][0] + b[1] * d[k][1] + b[2] * d[k][2];
    }
    // Splits each result into length and unit direction again, the form in which the caller passed
    // them. A vector of length 0 is not divided.
    if (scaled) {
        const RtDouble la = length(a2), lb = length(b2);
        *ds = la;
        *dt = lb;
        for (int k = 0; k < 3; ++k) {
            if (la > 0) a2[k] /= la;
            if (lb > 0) b2[k] /= lb;
        }
    }
    *s = out[0];
    *t = out[1];
    std::memcpy(dPds, a2, sizeof a2);
    std::memcpy(dPdt, b2, sizeof b2);
    return 0;
}

// Picks the path that transformReset chose, then handles the mirror flag. It refuses a record that
// was never reset or whose transform changed since.
RtStatus transformMap(void *record, void *, RtDouble *s, RtDouble *t, RtInt32 *tile, RtDouble *ds, RtDouble *dt,
                      RtDouble *dPds, RtDouble *dPdt) {
    auto *r = static_cast<ShSpaceTransform *>(record);
    if (!r) return NO_DATA;
    RtShadersInUse *table = stateTable();
    // The general path requires an entry in the state table. Its contents are not read here; the
    // test is only whether it is there.
    RtData *state = table && r->slot != NO_SLOT ? RiTextureSpaceStateGet(table, r->slot) : nullptr;
    if (r->path == PATH_NONE || !r->inverse || !s || !t || (r->path == PATH_GENERAL && !state))
        return NOT_ACCEPTED;
    const RtStatus st = r->path == PATH_AXIS ? axisPath(r, s, t, ds, dt) : generalPath(r, s, t, ds, dt, dPds, dPdt);
    // A mirroring transform flips the global orientation flag on every call that gets this far, so
    // two calls for one sample would cancel out.
    if (r->mirror) {
        RtShadingState *sh = shState();
        if (sh && sh->globals) sh->globals->orientation = sh->globals->orientation ? 0 : 1;
    }
    // This family has no cells, so the tile number is a constant 0.
    if (tile) *tile = 0;
    return st;
}

// ---- Row-offset family -------------------------------------------------------------------

ShSpaceRows *rowsCreate() {
    auto *r = static_cast<ShSpaceRows *>(RiAllocate(sizeof(ShSpaceRows)));
    if (!r) return nullptr;
    std::memset(r, 0, sizeof *r);
    // A scale never set counts as 1: a factor of 0 would send every point
    // to the same place.
    r->scaleFactor = 1;
    return r;
}

// The texture is borrowed, not owned, so only the record itself is freed. The texture must outlive
// the use of the space.
RtStatus rowsDestroy(void *record) {
    RiDeallocate(record);
    return 0;
}

// Stores the row-offset arguments: 13 texture, 14 direction, 15 offset and 16 scale. The border is
// derived from them later, by rowsReset.
RtStatus rowsSetArg(ShSpaceRows *r, RtInt32 id, const RtData *v) {
    if (!r || !v) return SH_REFUSED;
    switch (id) {
    case 1:
        if (v->type != RI_TYPE_ENUM || v->u.n32 != 6) return SH_REFUSED;
        r->kind = 6;
        return 0;
    case 13:
        if (v->type != RI_TYPE_GENERICPTR) return SH_REFUSED;
        // Only the pointer is kept and no reference is taken. rowsGetArg hands back this same
        // pointer.
        r->texture = static_cast<RtTexture *>(v->u.ptr);
        return 0;
    case 14:
        if (v->type != RI_TYPE_ENUM) return SH_REFUSED;
        r->direction = (RtInt32)v->u.n32;
        return 0;
    case 15:
        if (v->type != RI_TYPE_FLOAT) return SH_REFUSED;
        r->rowOffset = v->u.d;
        return 0;
    case 16:
        if (v->type != RI_TYPE_FLOAT) return SH_REFUSED;
        // Written as a negated comparison so that a value that is not a number is refused too.
        if (!(std::fabs(v->u.d) >= TINY)) return SCALE_TOO_SMALL;
        // The reciprocal is stored because rowsMap multiplies by it. A scale of 4 is held as 0.25,
        // and rowsGetArg turns it back into 4.
        r->scaleFactor = 1 / v->u.d;
        return 0;
    default: return SH_REFUSED;
    }
}

RtStatus rowsGetArg(ShSpaceRows *r, RtInt32 id, RtData *v) {
    if (!r) return SH_REFUSED;
    // The answer is built locally, so an unknown id leaves the caller's value untouched.
    RtData d{};
    switch (id) {
    case 13: d = shDataPointer(RI_TYPE_GENERICPTR, r->texture); break;
    case 14: d = shDataNumber(RI_TYPE_ENUM, (RtNat32)r->direction); break;
    case 15:
        d.type = RI_TYPE_FLOAT;
        d.u.d = r->rowOffset;
        break;
    case 16:
        d.type = RI_TYPE_FLOAT;
        d.u.d = 1 / r->scaleFactor;
        break;
    default: return SH_REFUSED;
    }
    *v = d;
    return 0;
}

// Derives the border from the texture's size across the rows. Without a texture it reports
// NO_DATA, with the border already at 0.
RtStatus rowsReset(void *record) {
    auto *r = static_cast<ShSpaceRows *>(record);
    if (!r) return NOT_ACCEPTED;
    if (r->kind != 6) return 0;
    r->border = 0;
    if (!r->texture) return NO_DATA;
    RtData size{};
    // Direction 1 stacks rows along t and asks for the texture's height (property 1); direction 2
    // stacks them along s and asks for its width (property 0). Other values have no rows.
    const RtInt32 selector = r->direction == 1 ? 1 : r->direction == 2 ? 0 : -1;
    // The border stands for two texels as a share of one row: a texture 256 texels high gives 2 /
    // 256 = 0.0078125. If the size cannot be had, it stays 0.
    if (selector >= 0 && RiTexturePropertyGet(r->texture, selector, &size) == 0 && size.u.n32 > 2)
        r->border = 2.0 / size.u.n32;
    // With next to no offset, rowsMap then skips both border and shift. The stored direction is
    // overwritten, so a larger offset set later needs the direction set again.
    if (std::fabs(r->rowOffset) < TINY) r->direction = 0;
    return 0;
}

// Scales the point, then squeezes it within its row and slides it along by the row number times
// the offset. Rows are counted after scaling, so the offset is in scaled units.
RtStatus rowsMap(void *record, void *, RtDouble *s, RtDouble *t, RtInt32 *, RtDouble *ds, RtDouble *dt, RtDouble *,
                 RtDouble *) {
    auto *r = static_cast<ShSpaceRows *>(record);
    if (!r) return 18;
    if (!s || !t) return NOT_ACCEPTED;
    *s *= r->scaleFactor;
    *t *= r->scaleFactor;
    if (ds && dt) {
        *ds /= r->scaleFactor;
        *dt /= r->scaleFactor;
    }
    RtDouble *across = r->direction == 1 ? t : r->direction == 2 ? s : nullptr;
    RtDouble *along = r->direction == 1 ? s : t;
    if (across) {
        // With direction 1, border 0.01, offset 0.5 and t = 2.25, the row is 2, t becomes 2 + 0.01
        // + 0.98 x 0.25 = 2.255 and s grows by 1. Rounding down keeps rows in order below 0 as
        // well.
        const RtDouble row = std::floor(*across);
        *across = row + r->border + (1 - 2 * r->border) * (*across - row);
        *along += row * r->rowOffset;
    }
    return 0;
}

// Lets RiTextureSpace2DFilter succeed for families that have no footprint to measure.
RtStatus noFilter(void *, void *) { return 0; }

// ---- Method sets -------------------------------------------------------------------------

RtStatus tilingResetMethod(void *record) { return shTilingReset(static_cast<ShTiling *>(record)); }
RtStatus tilingDestroyMethod(void *record) { return shTilingDestroy(static_cast<ShTiling *>(record)); }
RtStatus tilingFilterMethod(void *record, void *work) {
    return shTilingFootprint(static_cast<ShTiling *>(record), static_cast<ShTilingWork *>(work));
}

// Switches record and methods together, so that a method never meets another family's record. For
// the tiling family the transform method is left alone, and installTilingKind must follow.
void install(RtTextureSpace2D *space, RtInt32 family) {
    space->family = family;
    switch (family) {
    case FAMILY_TILING:
        space->current = space->tiling;
        space->createData = (RtFunc)shTilingCreate;
        space->destroyData = tilingDestroyMethod;
        space->reset = tilingResetMethod;
        space->filter = tilingFilterMethod;
        break;
    case FAMILY_TRANSFORM:
        space->current = space->transform;
        space->createData = (RtFunc)transformCreate;
        space->destroyData = transformDestroy;
        space->reset = transformReset;
        space->transformMethod = transformMap;
        space->filter = noFilter;
        break;
    default:
        space->current = space->rows;
        space->createData = (RtFunc)rowsCreate;
        space->destroyData = rowsDestroy;
        space->reset = rowsReset;
        space->transformMethod = rowsMap;
        space->filter = noFilter;
        break;
    }
}

// Each tiling kind has its own lookup while the rest of the tiling methods are shared, so a change
// of kind within the family needs no more than this.
void installTilingKind(RtTextureSpace2D *space, RtInt32 kind) {
    space->transformMethod = (ShSpaceTransformMethod)shTilingLookupOf(kind);
}

// Frees whatever family records a space holds, then the space.
void freeSpace(RtTextureSpace2D *space) {
    if (space->tiling) shTilingDestroy(space->tiling);
    if (space->transform) transformDestroy(space->transform);
    if (space->rows) rowsDestroy(space->rows);
    RiDeallocate(space);
}

} // namespace

extern "C" {

// All three family records are made up front and live as long as the space, so arguments can be
// stored for a family that is not current.
RtTextureSpace2D *RiTextureSpace2DCreate(void) {
    auto *space = static_cast<RtTextureSpace2D *>(RiAllocate(sizeof(RtTextureSpace2D)));
    if (!space) return nullptr;
    std::memset(space, 0, sizeof *space);
    space->tiling = shTilingCreate();
    space->transform = transformCreate();
    space->rows = rowsCreate();
    // Checked once for all three. The space was zeroed, so freeSpace can tell which records exist.
    if (!space->tiling || !space->transform || !space->rows) {
        freeSpace(space);
        return nullptr;
    }
    space->kind = 1;
    // Matches the kind 1 that shTilingCreate puts in its record, so space, record and lookup agree
    // from the start.
    install(space, FAMILY_TILING);
    installTilingKind(space, 1);
    return space;
}

RtStatus RiTextureSpace2DDestroy(RtTextureSpace2D *space) {
    if (!space) return 0;
    // The count holds the references beyond the first. At 1, the first call lowers it to 0 and the
    // second one frees the space.
    if (space->references) {
        --space->references;
        return 0;
    }
    RtStatus st = 0;
    // A pointer is cleared only when its destroy reports success. If one is left over, the space
    // stays allocated and the caller gets NO_DATA.
    if (space->tiling && shTilingDestroy(space->tiling) == 0) space->tiling = nullptr;
    if (space->transform && transformDestroy(space->transform) == 0) space->transform = nullptr;
    if (space->rows && rowsDestroy(space->rows) == 0) space->rows = nullptr;
    if (space->tiling || space->transform || space->rows) st = NO_DATA;
    else RiDeallocate(space);
    return st;
}

RtTextureSpace2D *RiTextureSpace2DCopy(RtTextureSpace2D *space) {
    if (!space) return nullptr;
    auto *copy = static_cast<RtTextureSpace2D *>(RiAllocate(sizeof(RtTextureSpace2D)));
    if (!copy) return nullptr;
    *copy = *space;
    copy->tiling = space->tiling ? shTilingCopy(space->tiling) : nullptr;
    copy->transform = space->transform ? transformCopy(space->transform) : nullptr;
    // Cleared first so that a failed allocation shows up as null in the check below instead of as
    // the source's record.
    copy->rows = nullptr;
    if (space->rows) {
        copy->rows = static_cast<ShSpaceRows *>(RiAllocate(sizeof(ShSpaceRows)));
        // A plain assignment is enough, as the record owns nothing. Both spaces then refer to the
        // same texture.
        if (copy->rows) *copy->rows = *space->rows;
    }
    if ((space->tiling && !copy->tiling) || (space->transform && !copy->transform) || (space->rows && !copy->rows)) {
        freeSpace(copy);
        return nullptr;
    }
    // The assignment left current pointing at the source's record. Without this the copy would
    // read and change the other space's data.
    copy->current = space->family == FAMILY_TILING ? (void *)copy->tiling
                    : space->family == FAMILY_TRANSFORM ? (void *)copy->transform
                                                       : (void *)copy->rows;
    return copy;
}

// Must run after arguments have changed, since SetArg stores values and the derived ones are
// computed here. Only the current family is reset.
RtStatus RiTextureSpace2DReset(RtTextureSpace2D *space) {
    if (!space || !space->reset || !space->current) return NO_DATA;
    return space->reset(space->current);
}

// Id 1 first switches the family or the tiling lookup; then the argument is offered to the three
// records in turn, and the first to accept it ends the search. Values for a family that is not
// current are stored too.
RtStatus RiTextureSpace2DSetArg(RtTextureSpace2D *space, RtInt32 id, const RtData *value) {
    if (!space || !space->current || !value) return NO_DATA;
    if (id == 1) {
        if (value->type != RI_TYPE_ENUM || value->u.n32 < 1 || value->u.n32 > 6) return NO_DATA;
        const RtInt32 kind = (RtInt32)value->u.n32;
        if (kind <= 4) {
            if (space->family != FAMILY_TILING) install(space, FAMILY_TILING);
            installTilingKind(space, kind);
        } else {
            const RtInt32 family = kind == 5 ? FAMILY_TRANSFORM : FAMILY_ROWS;
            if (space->family != family) install(space, family);
        }
        space->kind = kind;
    }
    if (shTilingSetArg(space->tiling, id, value) == 0) return 0;
    if (transformSetArg(space->transform, id, value) == 0) return 0;
    if (rowsSetArg(space->rows, id, value) == 0) return 0;
    // Whatever reasons the records gave, such as a scale that is too small, reach the caller as
    // this one status.
    return NOT_ACCEPTED;
}

RtStatus RiTextureSpace2DGetArg(RtTextureSpace2D *space, RtInt32 id, RtData *value) {
    if (!space || !value) return NO_DATA;
    // Answered from the space itself: the tiling record keeps its last tiling kind and would
    // otherwise report that while kind 5 or 6 is current.
    if (id == 1) {
        *value = shDataNumber(RI_TYPE_ENUM, (RtNat32)space->kind);
        return 0;
    }
    if (shTilingGetArg(space->tiling, id, value) == 0) return 0;
    if (transformGetArg(space->transform, id, value) == 0) return 0;
    if (rowsGetArg(space->rows, id, value) == 0) return 0;
    return NO_DATA;
}

RtStatus RiTextureSpace2DTransform(RtTextureSpace2D *space, RtDouble *s, RtDouble *t, RtInt32 *tile, RtDouble *ds,
                                   RtDouble *dt, RtDouble *dPds, RtDouble *dPdt) {
    if (!space || !space->current || !space->transformMethod) return NO_DATA;
    // The null work area makes a tiling lookup use the one inside its record. The other two
    // families ignore it.
    return space->transformMethod(space->current, nullptr, s, t, tile, ds, dt, dPds, dPdt);
}

// For a tiling this fills the results that arguments 7 to 10 read back, so it comes before those
// queries.
RtStatus RiTextureSpace2DFilter(RtTextureSpace2D *space) {
    if (!space || !space->current || !space->filter) return NOT_ACCEPTED;
    return space->filter(space->current, nullptr);
}

} // extern "C"
