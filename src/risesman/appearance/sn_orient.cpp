// Orientation records: defaults, copy, flag refresh, the axes chosen from
// the view, the scale types, the placement transform, fixed bounds, the
// object-stream and archive forms, and the orientation area steps.
//
// An owner whose archive element holds an orientation ("LightStudioEntity",
// "SceneryEntity") gives its element the address of that orientation as the
// element's user datum (RiSMAElementSetUserData) before its children are
// read; the "Orientation" element fills it from its attributes.
#include <math.h>
#include <string.h>

#include "quarn/rismaio.h"
#include "quarn/riview.h"
#include "risesman/core/smint.h"
#include "risesman/appearance/smorient.h"
#include "risesman/core/smsessions.h"
#include "risesman/tree/smvars.h"
#include "risesman/views/smsvholder.h"

namespace {

// Tolerance below which a length, angle, offset or extent counts as zero, and within which a user
// scale counts as 1.
constexpr RtDouble SMALL = 1e-10;
constexpr RtNat32 VAR_SESSION_VIEW = 0xC0800Du; // a session's kernel view
constexpr RtNat32 VAR_VIEW_KERNEL = 0xB00027u;   // a session view's kernel view
// These two are parameter numbers for RiViewGetParameter, not entity variables like the two above.
constexpr RtNat32 VIEW_UP = 18;
constexpr RtNat32 VIEW_DIRECTION = 19;
constexpr RtStatus NOT_OWNER = 2;

// A nonzero defaultSize doubles as the mark that the area is running: RiOrientationInitialise sets
// it last of its checks, and RiOrientationTerminate puts it back to 0.
RtSmOrientationState *area() { return smState && smState->orientation.defaultSize != 0 ? &smState->orientation : nullptr; }

RtDouble defaultSize() {
    const RtSmOrientationState *a = area();
    return a ? a->defaultSize : 0;
}

void set3(RtDouble to[3], RtDouble x, RtDouble y, RtDouble z) {
    to[0] = x;
    to[1] = y;
    to[2] = z;
}

void copy3(RtDouble to[3], const RtDouble from[3]) { memcpy(to, from, 3 * sizeof(RtDouble)); }

// The result is built in a local array first, so out may be the same array as a or b.
void cross(RtDouble out[3], const RtDouble a[3], const RtDouble b[3]) {
    const RtDouble r[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    copy3(out, r);
}

RtDouble length(const RtDouble a[3]) { return sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }

void scaleBy(RtDouble a[3], RtDouble f) {
    for (int i = 0; i < 3; ++i) a[i] *= f;
}

// A sign of 0 gives the zero vector, which RiOrientationComputeAxes can ask for when the up vector
// is zero.
void unit(RtDouble out[3], int axis, RtDouble sign) {
    set3(out, 0, 0, 0);
    out[axis] = sign;
}

void toFloat(RtVector out, const RtDouble in[3]) {
    for (int i = 0; i < 3; ++i) out[i] = (RtFloat)in[i];
}

// The kernel view behind a variable of an entity, or null.
RtView viewOf(RtEntity *e, RtNat32 id) {
    if (!e) return nullptr;
    RtData d{};
    // A variable of another type is refused, because its value would otherwise be read as a
    // pointer.
    if (RiEntityGetVariableBody(e, id, &d) != RI_OK || d.type != RI_TYPE_GENERICPTR) return nullptr;
    return (RtView)d.u.ptr;
}

// Leaves out untouched when the view does not supply the parameter.
bool viewVector(RtView view, RtNat32 number, RtDouble out[3]) {
    RtData d{};
    if (RiViewGetParameter(view, number, &d) != RI_OK) return false;
    copy3(out, d.u.dv);
    return true;
}

// The scene bounds of the view; the unit box round the origin when neither
// the view nor the current session has bounds.
void sceneBounds(RtEntity *sessionView, RtBounds bounds) {
    if (RiSessionViewGetSceneBounds(sessionView, bounds) == RI_OK) return;
    for (int i = 0; i < 3; ++i) {
        bounds[2 * i] = -0.5f;
        bounds[2 * i + 1] = 0.5f;
    }
}

// Turns low and high pairs into size and centre: x from 1 to 5 gives scale 4 and offset 3.
// RiOrientationGetBounds does the reverse.
void takeBounds(Orientation *o, const RtBounds bounds) {
    for (int i = 0; i < 3; ++i) {
        o->scale[i] = (RtDouble)bounds[2 * i + 1] - (RtDouble)bounds[2 * i];
        o->offset[i] = ((RtDouble)bounds[2 * i + 1] + (RtDouble)bounds[2 * i]) / 2;
    }
}

// Flags go in the upper 16 bits, the scale type in bits 8 to 15 and the axis code in the lowest 8.
// Flags 1, scale type 2 and axis code 3 give 0x00010203. Codes above 255 lose their upper bits.
RtNat32 packed(const Orientation *o) {
    return (RtNat32)o->flags << 16 | (o->scaleType & 0xFFu) << 8 | (o->axisCode & 0xFFu);
}

void unpack(Orientation *o, RtNat32 word) {
    o->flags = (RtNat16)(word >> 16);
    o->scaleType = (word >> 8) & 0xFFu;
    o->axisCode = word & 0xFFu;
}

// The vectors that the flags call for, in stored order, with the attribute
// number each has in the archive form.
struct StoredVector {
    RtNat32 attribute;
    // Points into the orientation itself, so the same list serves to write the vectors and to read
    // them back in place.
    RtDouble *value;
};

// The flags alone decide which vectors appear, so a reader must unpack the flags before calling
// this. The order is part of the object-stream form, which stores no tags or count. At most 2 + 2
// + 1 + 1 + 1 = 7 entries are made, the size of out.
int storedVectors(Orientation *o, StoredVector out[7]) {
    int n = 0;
    if (o->flags & RI_ORIENT_FIXED_BOUNDS) {
        out[n++] = {2, o->scale};
        out[n++] = {3, o->offset};
    }
    if (o->flags & RI_ORIENT_FIXED_AXES) {
        // The third axis is not stored; both readers rebuild it as the cross product of these two.
        out[n++] = {4, o->uAxis};
        out[n++] = {5, o->vAxis};
    }
    if (o->flags & RI_ORIENT_USER_SCALE) out[n++] = {6, o->userScale};
    if (o->flags & (RI_ORIENT_ROTATE_X | RI_ORIENT_ROTATE_Y | RI_ORIENT_ROTATE_Z)) out[n++] = {7, o->userRotation};
    if (o->flags & RI_ORIENT_USER_OFFSET) out[n++] = {8, o->userOffset};
    return n;
}

// ---- Archive form ------------------------------------------------------------------------

RtStatus archiveWrite(RcElementHandler *writer, void *object, RcTagAttributes *table) {
    auto *o = (Orientation *)object;
    if (!o || !table) return RI_ERR_BAD_ARG;
    // Pending edits must be folded into the flags first, or a changed user scale, rotation or
    // offset could be left out of the list.
    RiOrientationUpdateFlags(o);
    RtData word{};
    word.type = RI_TYPE_BITFIELD;
    word.u.n32 = packed(o);
    RtStatus status = RiSMAAttributesSetValue(table, 1, &word, 0);
    StoredVector vectors[7];
    const int n = storedVectors(o, vectors);
    for (int i = 0; i < n; ++i) {
        RtData v{};
        v.type = RI_TYPE_VECTOR;
        copy3(v.u.dv, vectors[i].value);
        // Results are gathered with OR and tested once after the loop, so a failure in one vector
        // still keeps the element from being written.
        status |= RiSMAAttributesSetValue(table, vectors[i].attribute, &v, 0);
    }
    if (RI_STATUS_FAILED(status)) return status;
    return status | RiSMAElementWriteAttributes(writer, RI_ORIENT_TAG, table);
}

RtStatus archiveRead(RtArchiveElement *element, RtStatus children) {
    if (RI_STATUS_FAILED(children)) return children;
    RtArchiveElement *parent = RiSMAElementGetParent(element);
    // Type 0 stands for no parent and fails the test below like any foreign parent.
    const RtInt32 type = parent ? RiSMAElementGetType(parent) : 0;
    if (type != (RtInt32)RI_ORIENT_PARENT_LIGHT_STUDIO && type != (RtInt32)RI_ORIENT_PARENT_SCENERY) {
        smTrace("orientation: an element outside a light studio or scenery\n");
        return NOT_OWNER;
    }
    auto *o = (Orientation *)RiSMAElementGetUserData(parent);
    if (!o) {
        smTrace("orientation: the owner gives no orientation to fill\n");
        return NOT_OWNER;
    }
    // A missing or differently typed word leaves the flags and codes of the owner's record as they
    // are.
    if (const RtData *word = RiSMAElementGetAttribute(element, 1, 1))
        if (word->type == RI_TYPE_BITFIELD || word->type == RI_TYPE_NAT32 || word->type == RI_TYPE_INT32)
            unpack(o, word->u.n32);
    // Indexed by attribute number, so entries 0 and 1 stay empty. The numbers must agree with
    // storedVectors and with the names in registerType.
    RtDouble *targets[9] = {nullptr, nullptr, o->scale, o->offset, o->uAxis, o->vAxis,
                            o->userScale, o->userRotation, o->userOffset};
    bool axes = false;
    for (RtNat32 a = 2; a <= 8; ++a) {
        const RtData *v = RiSMAElementGetAttribute(element, a, 1);
        // Here presence decides, not the flags: a vector found in the element is taken even if its
        // flag is clear.
        if (!v || v->type != RI_TYPE_VECTOR) continue;
        copy3(targets[a], v->u.dv);
        if (a == 4 || a == 5) axes = true;
    }
    // One new axis is enough to rebuild w; the other then comes from what the record already held.
    if (axes) cross(o->wAxis, o->uAxis, o->vAxis);
    // The element's object is the owner's own record and not a copy, which is why archiveRelease
    // just drops the pointer.
    return RiSMAElementSetObject(element, o);
}

// The orientation belongs to its owner's record: the archive frees nothing.
void archiveRelease(RtArchiveValue *value) { value->value = nullptr; }

RtStatus registerType() {
    if (RiSMAObjectTypeFind(RI_ORIENT_TAG)) return RI_OK; // registered by an earlier start
    RcTagIntBase *t = RiSMAObjectTypeDefineVersion(RI_ORIENT_TAG, "Orientation", RI_ORIENT_TAG_VERSION, nullptr,
                                                   archiveRead, archiveWrite, archiveRelease, nullptr,
                                                   smKeptElementSlot<Orientation>, nullptr);
    if (!t) return 2;
    static const char *const names[9] = {nullptr,
                                         "orient_flags",
                                         "orient_scale",
                                         "orient_offset",
                                         "orient_u_axis",
                                         "orient_v_axis",
                                         "orient_user_scale",
                                         "orient_user_rotation",
                                         "orient_user_offset"};
    // Attribute 1 is the packed word and 2 to 8 are vectors. The position in names is the
    // attribute number.
    for (RtNat32 a = 1; a <= 8; ++a) {
        const RtStatus s = RiSMAObjectTypeAddAttribute(t, a, names[a], a == 1 ? RI_TYPE_BITFIELD : RI_TYPE_VECTOR);
        if (s != RI_OK) return s;
    }
    return RI_OK;
}

} // namespace

extern "C" {

// ---- Area --------------------------------------------------------------------------------

RtStatus RiOrientationInitialise(RtSmOrientationState *a) {
    if (!a || a->defaultSize != 0) return RI_ERR_BAD_ARG;
    // Registration comes before defaultSize is set, so a failure leaves the area marked as not
    // running and the start can be repeated.
    const RtStatus status = registerType();
    if (status != RI_OK) return status;
    a->defaultSize = 0.1;
    set3(a->up, 0, 0, 1);
    set3(a->direction, -1, 0, 0);
    return RI_OK;
}

RtStatus RiOrientationReset(RtSmOrientationState *a) { return a && a->defaultSize != 0 ? RI_OK : RI_ERR_BAD_ARG; }

// The archive type stays registered; registerType finds it at the next start and does not define
// it twice.
RtStatus RiOrientationTerminate(RtSmOrientationState *a) {
    if (!a || a->defaultSize == 0) return RI_ERR_BAD_ARG;
    a->defaultSize = 0;
    return RI_OK;
}

// ---- Record ------------------------------------------------------------------------------

RtStatus RiOrientationSetDefault(Orientation *o, RtInt32 axisCode, RtInt32 scaleType) {
    // Scale, offset and the three fixed axes are not initialised here. With flags at 0,
    // RiOrientationGetTransform works them out before it uses them.
    if (!o) return RI_ERR_BAD_ARG;
    o->axisCode = (RtNat32)axisCode;
    o->scaleType = (RtNat32)scaleType;
    set3(o->userScale, 1, 1, 1);
    set3(o->userRotation, 0, 0, 0);
    set3(o->userOffset, 0, 0, 0);
    o->flags = 0;
    o->element = nullptr;
    return RI_OK;
}

RtStatus RiOrientationCopy(Orientation *destination, const Orientation *source) {
    if (!destination || !source) return RI_ERR_BAD_ARG;
    // Copies the element pointer along with the rest, so both records then name the same element.
    // The test avoids memcpy on overlapping memory.
    if (destination != source) memcpy(destination, source, sizeof *destination);
    return RI_OK;
}

// Recomputes the flag bits of those parts that are marked as edited and leaves the others alone.
// The edit marks are cleared at the end, so a second call changes nothing.
RtStatus RiOrientationUpdateFlags(Orientation *o) {
    if (!o) return RI_ERR_BAD_ARG;
    RtNat32 f = o->flags;
    if (f & RI_ORIENT_SCALE_EDITED) {
        // One component that is neither about 0 nor about 1 is enough. (1, 1, 2) sets the flag,
        // while (0, 1, 1) does not, since 0 counts as no scale given.
        f &= ~RI_ORIENT_USER_SCALE;
        for (int i = 0; i < 3; ++i)
            if (fabs(o->userScale[i]) >= SMALL && fabs(o->userScale[i] - 1) >= SMALL) f |= RI_ORIENT_USER_SCALE;
    }
    if (f & RI_ORIENT_ROTATION_EDITED) {
        static const RtNat32 bits[3] = {RI_ORIENT_ROTATE_X, RI_ORIENT_ROTATE_Y, RI_ORIENT_ROTATE_Z};
        // Rotation has a bit for each axis, so that RiOrientationGetTransform can skip the turns
        // that are zero.
        for (int i = 0; i < 3; ++i) {
            if (fabs(o->userRotation[i]) >= SMALL) f |= bits[i];
            else f &= ~bits[i];
        }
    }
    if (f & RI_ORIENT_OFFSET_EDITED) {
        f &= ~RI_ORIENT_USER_OFFSET;
        for (int i = 0; i < 3; ++i)
            if (fabs(o->userOffset[i]) >= SMALL) f |= RI_ORIENT_USER_OFFSET;
    }
    f &= ~(RI_ORIENT_SCALE_EDITED | RI_ORIENT_ROTATION_EDITED | RI_ORIENT_OFFSET_EDITED);
    o->flags = (RtNat16)f;
    return RI_OK;
}

RtStatus RiOrientationGetViewVectors(RtEntity *sessionView, RtDouble up[3], RtDouble direction[3]) {
    if (!up || !direction) return RI_ERR_BAD_ARG;
    // The current session's view comes first; the view passed in is used only when the session has
    // none.
    RtView view = viewOf(RiSesmanCurrentSession(), VAR_SESSION_VIEW);
    if (!view) view = viewOf(sessionView, VAR_VIEW_KERNEL);
    // Read into locals so that the caller gets both vectors from the same source, never one from
    // the view and one from the defaults.
    RtDouble u[3], d[3];
    if (view && viewVector(view, VIEW_UP, u) && viewVector(view, VIEW_DIRECTION, d)) {
        copy3(up, u);
        copy3(direction, d);
        return RI_OK;
    }
    if (const RtSmOrientationState *a = area()) {
        copy3(up, a->up);
        copy3(direction, a->direction);
    } else {
        set3(up, 0, 0, 1);
        set3(direction, -1, 0, 0);
    }
    return RI_OK;
}

RtStatus RiOrientationComputeAxes(RtInt32 axisCode, RtEntity *sessionView, RtDouble u[3], RtDouble v[3],
                                  RtDouble w[3]) {
    if (!u || !v || !w) return RI_ERR_BAD_ARG;
    RtDouble U[3], D[3];
    // Other codes take the world axes and need no view, so U and D stay unset for them.
    if (axisCode >= 1 && axisCode <= 4) RiOrientationGetViewVectors(sessionView, U, D);
    switch (axisCode) {
    case 1:
    case 2: {
        // The world axis along which the up vector is largest.
        const int B = (fabs(U[2]) > fabs(U[1]) && fabs(U[2]) > fabs(U[0])) ? 2 : (fabs(U[1]) > fabs(U[0]) ? 1 : 0);
        // The other two axes in cyclic order, so that E, G, B is right-handed. For B = 2 they are
        // x and y. When up components tie, the lower axis becomes B.
        const int E = (B + 1) % 3, G = (B + 2) % 3;
        const bool upward = U[B] > 0;
        // Code 2 follows the up vector alone and ignores where the viewer stands. Both branches
        // give a right-handed frame; for a downward up vector u and v trade places and all signs
        // turn.
        if (axisCode == 2) {
            if (upward) {
                unit(w, B, 1);
                unit(u, E, 1);
                unit(v, G, 1);
            } else {
                unit(w, B, -1);
                unit(v, E, -1);
                unit(u, G, -1);
            }
            return RI_OK;
        }
        unit(w, B, U[B] > 0 ? 1 : (U[B] < 0 ? -1 : 0));
        unit(u, E, 1);
        unit(v, G, 1);
        // The direction back towards the viewer, flattened into the plane across B; its signs
        // choose the quadrant for u and v.
        RtDouble N[3] = {-D[0], -D[1], -D[2]};
        N[B] = 0;
        // The small negative limit makes a component of zero count as positive, so rounding noise
        // does not flip the axes.
        const bool s1 = N[E] > -0.00001; // N . u
        const bool s2 = N[G] > -0.00001; // N . v
        // With up = (0, 0, 1) and direction (-1, 0, 0), N is (1, 0, 0), both signs are true and u,
        // v stay +x, +y. With direction (0, 1, 0), N is (0, -1, 0), s2 is false, and u becomes -y
        // and v +x, so u points to the viewer.
        if (upward == (s1 == s2)) {
            if (!s1) {
                scaleBy(u, -1);
                scaleBy(v, -1);
            }
        } else if (s1) {
            unit(u, G, -1);
            unit(v, E, 1);
        } else {
            unit(u, G, 1);
            unit(v, E, -1);
        }
        return RI_OK;
    }
    case 3: {
        RtDouble c[3];
        cross(c, D, U);
        const RtDouble lc = length(c), lu = length(U);
        // Fails when the view looks along the up vector, since no sideways axis exists then. The
        // outputs have not been written yet at this point.
        if (lc < SMALL || lu < SMALL) return RI_ERR_BAD_ARG;
        copy3(v, c);
        scaleBy(v, 1 / lc);
        copy3(w, U);
        scaleBy(w, 1 / lu);
        // u comes out as the view direction with its share along up removed, so w stays exactly on
        // the up vector even in a tilted view.
        cross(u, w, v);
        return RI_OK;
    }
    case 4: {
        const RtDouble ld = length(D);
        if (ld < SMALL) return RI_ERR_BAD_ARG;
        RtDouble a[3] = {-D[0] / ld, -D[1] / ld, -D[2] / ld}, c[3];
        cross(c, a, U);
        const RtDouble lc = length(c);
        if (lc < SMALL) return RI_ERR_BAD_ARG;
        copy3(u, a);
        copy3(v, c);
        scaleBy(v, 1 / lc);
        // Here u is held exactly against the view direction and w is derived last, so in a tilted
        // view w is not parallel to the up vector. Code 3 makes the opposite choice.
        cross(w, u, v);
        return RI_OK;
    }
    default:
        set3(u, 1, 0, 0);
        set3(v, 0, 1, 0);
        set3(w, 0, 0, 1);
        return RI_OK;
    }
}

// Returns the factor used along the third axis, which the caller needs to keep an object's base in
// place. A null transform gives just the number.
RtDouble RiOrientationApplyScale(RtTransform *t, RtInt32 scaleType, RtDouble x, RtDouble y, RtDouble z) {
    const RtDouble size = defaultSize();
    // A flat extent would make the transform singular, so it is replaced by the default size. With
    // 0.1 as default, (2, 0, 3) scales by 3, 3, 3 under type 1, by 2, 2, 3 under type 2 and by 2,
    // 0.1, 3 under type 3.
    if (fabs(x) < SMALL) x = size;
    if (fabs(y) < SMALL) y = size;
    if (fabs(z) < SMALL) z = size;
    switch (scaleType) {
    case 0: return 1;
    case 1: {
        const RtDouble s = fmax(x, fmax(y, z));
        if (t) RiTransformScale(t, s, s, s);
        return s;
    }
    case 2: {
        const RtDouble s = fmax(x, y);
        if (t) RiTransformScale(t, s, s, z);
        return z;
    }
    case 3:
        if (t) RiTransformScale(t, x, y, z);
        return z;
    default: return 1;
    }
}

// Builds scale, then rotation, then translation, and returns a new transform that the caller must
// destroy, or null on failure. The orientation is changed too: pending edits are folded in, and
// fitted bounds are stored in its scale and offset.
RtTransform *RiOrientationGetTransform(Orientation *o, const RtBounds bounds, RtEntity *sessionView) {
    if (!o) return nullptr;
    RtTransform *t = RiTransformCreate();
    if (!t) return nullptr;
    if (o->flags & (RI_ORIENT_SCALE_EDITED | RI_ORIENT_ROTATION_EDITED | RI_ORIENT_OFFSET_EDITED))
        RiOrientationUpdateFlags(o);
    const RtNat32 f = o->flags;
    const bool fit = !(f & RI_ORIENT_NO_FIT);
    // Fixed bounds are kept as stored. Otherwise the given bounds win over those of the scene.
    if (fit && !(f & RI_ORIENT_FIXED_BOUNDS)) {
        RtBounds b;
        if (bounds) memcpy(b, bounds, sizeof b);
        else sceneBounds(sessionView, b);
        takeBounds(o, b);
    }
    RtDouble u[3], v[3], w[3];
    if (f & RI_ORIENT_FIXED_AXES) {
        copy3(u, o->uAxis);
        copy3(v, o->vAxis);
        copy3(w, o->wAxis);
    } else if (RiOrientationComputeAxes((RtInt32)o->axisCode, sessionView, u, v, w) != RI_OK) {
        RiTransformDestroy(t);
        return nullptr;
    }
    // The rotation: user angles about z, x, y, then the frame of the axes.
    const RtPoint origin = {0, 0, 0};
    // The order z, x, y is part of the result, as rotations do not commute. The index picks the
    // matching angle from userRotation, which is stored as x, y, z.
    static const struct {
        RtNat32 bit;
        int index;
        RtVector axis;
    } turns[3] = {{RI_ORIENT_ROTATE_Z, 2, {0, 0, 1}}, {RI_ORIENT_ROTATE_X, 0, {1, 0, 0}}, {RI_ORIENT_ROTATE_Y, 1, {0, 1, 0}}};
    for (const auto &turn : turns)
        if (f & turn.bit) RiTransformRotateAxis(t, origin, turn.axis, o->userRotation[turn.index]);
    RtVector fu, fv, fw;
    toFloat(fu, u);
    toFloat(fv, v);
    toFloat(fw, w);
    RiTransformRotateMatrix(t, fu, fv, fw);
    // Kept aside because t is reused twice before the rotation is needed again: inverted for
    // measuring, then reset to collect the scale.
    RtTransform *rotation = RiTransformCopy(t);
    if (!rotation) {
        RiTransformDestroy(t);
        return nullptr;
    }
    // The inverse carries the bounds from the world into the placement frame, where the scale is
    // going to act.
    RiTransformInvert(t);
    // The extents of the bounds in the placement frame.
    RtDouble extent[3];
    // The unturned size stands in if the turned bounds cannot be computed.
    copy3(extent, o->scale);
    if (fit) {
        RtBounds box, turned;
        for (int i = 0; i < 3; ++i) {
            // The box is centred on the origin because the real centre, o->offset, is added at the
            // end as a translation.
            box[2 * i] = (RtFloat)(-o->scale[i] / 2);
            box[2 * i + 1] = (RtFloat)(o->scale[i] / 2);
        }
        if (RiTransformBounds(turned, box, t) == RI_OK)
            for (int i = 0; i < 3; ++i) extent[i] = (RtDouble)turned[2 * i + 1] - (RtDouble)turned[2 * i];
    }
    RiTransformReset(t);
    const RtInt32 type = (RtInt32)o->scaleType;
    const RtDouble *us = o->userScale;
    if (!fit) {
        if (f & RI_ORIENT_USER_SCALE) RiOrientationApplyScale(t, type, us[0], us[1], us[2]);
    } else if (f & RI_ORIENT_KEEP_BASE) {
        const RtDouble h = RiOrientationApplyScale(t, type, extent[0], extent[1], extent[2]);
        // Raises the object by half of the height it gained, so its lower face stays put. Extents
        // 4, 2, 1 under type 1 give h = 4 and a lift of 1.5: a unit object then reaches down to -2
        // + 1.5 = -0.5, the old base.
        RtDouble lift = (h - extent[2]) / 2;
        // The user scale adds its own growth on top. A factor of 2 on h = 4 adds 2, which makes
        // the lift 3.5, and -4 + 3.5 is again -0.5.
        if (f & RI_ORIENT_USER_SCALE) lift += (RiOrientationApplyScale(t, type, us[0], us[1], us[2]) - 1) * h / 2;
        if (fabs(lift) >= SMALL) {
            const RtVector up = {0, 0, (RtFloat)lift};
            // Done before the rotation is joined on, so the lift follows the object's own third
            // axis and not the world's z.
            RiTransformTranslate(t, up);
        }
    } else {
        RiOrientationApplyScale(t, type, extent[0], extent[1], extent[2]);
        if (f & RI_ORIENT_USER_SCALE) RiOrientationApplyScale(t, type, us[0], us[1], us[2]);
    }
    RiTransformConcatenate(t, rotation);
    RtDouble move[3] = {0, 0, 0};
    if (fit) copy3(move, o->offset);
    // The user offset is measured along u, v and w: (0, 0, 2) moves the object two units along w,
    // whatever way that points.
    if (f & RI_ORIENT_USER_OFFSET)
        for (int i = 0; i < 3; ++i) move[i] += o->userOffset[0] * u[i] + o->userOffset[1] * v[i] + o->userOffset[2] * w[i];
    RtVector fm;
    toFloat(fm, move);
    // Comes last so that neither scale nor rotation alters the distance.
    RiTransformTranslate(t, fm);
    RiTransformDestroy(rotation);
    return t;
}

// Null bounds or a zero fixAxes leave that half of the record as it was, so the two can be fixed
// in separate calls.
RtStatus RiOrientationSetBounds(Orientation *o, const RtBounds bounds, RtInt32 fixAxes, RtEntity *sessionView) {
    if (!o) return RI_ERR_BAD_ARG;
    if (bounds) {
        takeBounds(o, bounds);
        o->flags |= RI_ORIENT_FIXED_BOUNDS;
    }
    if (fixAxes) {
        const RtStatus status = RiOrientationComputeAxes((RtInt32)o->axisCode, sessionView, o->uAxis, o->vAxis, o->wAxis);
        // The flag is set only once the axes are known. Bounds fixed just above remain fixed even
        // when this fails.
        if (status != RI_OK) return status;
        o->flags |= RI_ORIENT_FIXED_AXES;
    }
    return RI_OK;
}

RtStatus RiOrientationGetBounds(Orientation *o, RtEntity *sessionView, RtBounds bounds) {
    if (!bounds) return RI_ERR_BAD_ARG;
    // A null orientation is allowed and gives the scene bounds, like one without fixed bounds.
    if (o && (o->flags & RI_ORIENT_FIXED_BOUNDS)) {
        for (int i = 0; i < 3; ++i) {
            bounds[2 * i] = (RtFloat)(o->offset[i] - o->scale[i] / 2);
            bounds[2 * i + 1] = (RtFloat)(o->offset[i] + o->scale[i] / 2);
        }
        return RI_OK;
    }
    sceneBounds(sessionView, bounds);
    return RI_OK;
}

// ---- Object-stream form ------------------------------------------------------------------

RtStatus RiOrientationWrite(Orientation *o, RtObjectStream *stream) {
    if (!o || !stream) return RI_ERR_BAD_ARG;
    RiOrientationUpdateFlags(o);
    // The packed word goes first, because the reader needs the flags in it to know which vectors
    // follow.
    RtNat32 word = packed(o);
    RtStatus status = RiDataObjectWrite(RI_DOT_NAT32, &word, stream);
    StoredVector vectors[7];
    const int n = storedVectors(o, vectors);
    for (int i = 0; i < n && !RI_STATUS_FAILED(status); ++i)
        status |= RiDataObjectWrite(RI_DOT_VECTOR, vectors[i].value, stream);
    return status;
}

RtStatus RiOrientationRead(Orientation *o, RtObjectStream *stream) {
    if (!o || !stream) return RI_ERR_BAD_ARG;
    RtNat32 word = 0;
    RtStatus status = RiDataObjectRead(RI_DOT_NAT32, &word, stream);
    if (RI_STATUS_FAILED(status)) return status;
    // Must come before storedVectors, which reads the new flags. The word replaces flags, scale
    // type and axis code even if a vector fails to read afterwards.
    unpack(o, word);
    StoredVector vectors[7];
    const int n = storedVectors(o, vectors);
    for (int i = 0; i < n && !RI_STATUS_FAILED(status); ++i)
        status |= RiDataObjectRead(RI_DOT_VECTOR, vectors[i].value, stream);
    // Rebuilds the axis that the stream does not hold, and only after both its sources were read.
    if (!RI_STATUS_FAILED(status) && (o->flags & RI_ORIENT_FIXED_AXES)) cross(o->wAxis, o->uAxis, o->vAxis);
    return status;
}

} // extern "C"
