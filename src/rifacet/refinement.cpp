// refinement.cpp - facet refinements (reference-counted sets of faceting
// criteria set by number) and the working criteria of one faceting run
// derived from the refinement in force.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "quarn/risystem.h"
#include "rifacet/facetint.h"

namespace {

constexpr RtModuleId MODULE = RI_MODULE_FACETER;
constexpr RtStatus REFUSED = RI_FACET_REFUSED;
// Turns degrees into the radians std::cos takes: a normDev of 90 becomes about 1.5708.
constexpr double DEG = 0.017453292519943295;

// Every byte is zeroed first, so a criterion not named here reads as inactive. The flags are
// written by hand to go with the values, since deriveActive runs only on a refinement marked
// changed: bits 0 and 6 of 0x441 are the places it gives flatness and aspectRatio.
RtFacetRefinement builtinDefault() {
    RtFacetRefinement r;
    std::memset(&r, 0, sizeof r);
    r.flatness = 0.5;
    r.aspectRatio = 4.0;
    r.flags = 0x441u;
    r.minLevel = 0;
    r.maxLevel = 10;
    r.refcount = 1;
    return r;
}

// Hands back REFUSED so that a caller can report and return in one statement. Only the pointer
// value of r is reported, so a null or destroyed refinement can be passed.
RtStatus refuse(RtInt32 number, RtNat32 id, RtFacetRefinement *r) {
    RiDiagnosticBegin(REFUSED, number, MODULE);
    RiDiagnosticNat32(id);
    RiDiagnosticGenericPtr(r);
    RiDiagnosticEnd();
    return REFUSED;
}

bool realOf(const RtData *v, double *out) {
    if (v->type == RI_TYPE_DOUBLE || v->type == RI_TYPE_FLOAT) {
        *out = v->u.d;
        return true;
    }
    return false;
}

bool levelOf(const RtData *v, RtNat16 *out) {
    if (v->type == RI_TYPE_NAT32) {
        *out = (RtNat16)v->u.n32; // kept in 16 bits as the record holds it
        return true;
    }
    if (v->type == RI_TYPE_INT32 && v->u.i32 >= 0) {
        *out = (RtNat16)v->u.i32;
        return true;
    }
    return false;
}

// Maps a criterion number to the field that holds it, so setting and getting share one table. Null
// means the number is not a real-valued criterion; the callers then try the levels and the user
// flags before refusing.
double *realSlot(RtFacetRefinement *r, RtNat32 id) {
    switch (id) {
    case RI_FACET_CRIT_FLATNESS: return &r->flatness;
    case RI_FACET_CRIT_SIL_TOL: return &r->silTol;
    case RI_FACET_CRIT_MIN_PIXEL_AREA: return &r->minPixelArea;
    case RI_FACET_CRIT_SURF_DEV: return &r->surfDev;
    case RI_FACET_CRIT_NORM_DEV: return &r->normDev;
    case RI_FACET_CRIT_MIN_FACET_SIZE: return &r->minFacetSize;
    case RI_FACET_CRIT_ASPECT_RATIO: return &r->aspectRatio;
    case RI_FACET_CRIT_BDY_FACTOR: return &r->bdyFactor;
    case RI_FACET_CRIT_ARC_LENGTH: return &r->arcLength;
    default: return nullptr;
    }
}

// A magnitude under 1e-10 counts as not set, so writing 0 to a criterion switches it off. The sign
// does not matter.
bool active(double x) { return std::fabs(x) >= 1e-10; }

// The active bits of a refinement derived from its values.
void deriveActive(RtFacetRefinement *r) {
    // The position in this array is the bit number: flatness gives bit 0, aspectRatio bit 6.
    // Reordering the entries would change which criterion each bit reports.
    const double values[8] = {r->flatness, r->silTol, r->minPixelArea, r->surfDev,
                              r->normDev, r->minFacetSize, r->aspectRatio, r->uvFlatness};
    RtNat32 bits = 0;
    for (int i = 0; i < 8; ++i)
        if (active(values[i])) bits |= 1u << i;
    if (active(r->arcLength)) bits |= RI_FACET_ARC_LENGTH;
    if (r->minLevel) bits |= RI_FACET_MIN_LEVEL;
    if (r->maxLevel) bits |= RI_FACET_MAX_LEVEL;
    if (active(r->bdyFactor)) bits |= RI_FACET_BDY_FACTOR;
    // The upper half holds the user flags and is kept. The lower half is rebuilt from nothing, so
    // a bit there survives only if a value above sets it again.
    r->flags = (r->flags & 0xFFFF0000u) | bits;
}

} // namespace

extern "C" {

// Must come before refinements are made: New and Duplicate return null while there is no list. A
// list already present means a second start, which is refused without touching the state.
RtStatus RiFacetRefinementStart(void) {
    RtFacetState *s = RiFacetState();
    if (!s || s->refinements.list) return REFUSED;
    s->refinements.list = RiFacetFreeListCreate(RI_FACET_LIST_REFINEMENT, (RtNat32)sizeof(RtFacetRefinement));
    if (!s->refinements.list) return RI_FACET_NO_MEMORY;
    s->controls.viewIndependent = 0;
    s->refinements.builtin = builtinDefault();
    s->controls.defaultRefinement = nullptr;
    s->refinements.archiveType = nullptr;
    s->refinements.streamType = nullptr;
    return 0;
}

RtStatus RiFacetRefinementPurge(void) {
    RtFacetState *s = RiFacetState();
    if (!s || !s->refinements.list) return REFUSED;
    return RiFreeListPurge(s->refinements.list);
}

// Clearing the list pointer lets Start run again. With the default cleared too, Prepare falls back
// to the built-in refinement, which stays in the state.
RtStatus RiFacetRefinementStop(void) {
    RtFacetState *s = RiFacetState();
    if (!s || !s->refinements.list) return REFUSED;
    RtStatus status = RiFreeListDestroy(s->refinements.list);
    s->refinements.list = nullptr;
    s->controls.defaultRefinement = nullptr;
    return status;
}

// The new record starts as a copy of the default refinement in force, or of the built-in one if
// none is set, so criteria the caller leaves alone keep those values. The caller owns the single
// reference.
RtFacetRefinement *RiFacetRefinementNew(void) {
    RtFacetState *s = RiFacetState();
    if (!s || !s->refinements.list) return nullptr;
    auto *r = static_cast<RtFacetRefinement *>(RiFacetFreeListAllocate(s->refinements.list));
    if (!r) return nullptr;
    const RtFacetRefinement *from =
        s->controls.defaultRefinement ? s->controls.defaultRefinement : &s->refinements.builtin;
    *r = *from;
    r->refcount = 1;
    // The default it was copied from may already be marked destroyed; the copy must not inherit
    // that, or setting its criteria would be refused.
    r->flags &= ~RI_FACET_DESTROYED;
    return r;
}

RtFacetRefinement *RiFacetRefinementCreate(void) { return RiFacetRefinementNew(); }

// The copy carries over the user flags and any pending changed mark, but has its own count of 1,
// whatever number of holders the source has.
RtFacetRefinement *RiFacetRefinementDuplicate(RtFacetRefinement *source) {
    if (!source || (source->flags & RI_FACET_DESTROYED)) return nullptr;
    RtFacetState *s = RiFacetState();
    if (!s || !s->refinements.list) return nullptr;
    auto *r = static_cast<RtFacetRefinement *>(RiFacetFreeListAllocate(s->refinements.list));
    if (!r) return nullptr;
    *r = *source;
    r->refcount = 1;
    return r;
}

RtFacetRefinement *RiFacetRefinementCopy(RtFacetRefinement *source) { return RiFacetRefinementDuplicate(source); }

// Drops one reference and returns the record to the free list when the count reaches 0. A null
// refinement is accepted and does nothing.
RtStatus RiFacetRefinementRelease(RtFacetRefinement *r) {
    if (!r) return 0;
    if (r->refcount > 0) --r->refcount;
    if (r->refcount == 0) {
        RtFacetState *s = RiFacetState();
        if (s && s->refinements.list) RiFacetFreeListDeallocate(s->refinements.list, r);
    }
    return 0;
}

// Marks the refinement and gives up one reference. With a count of 2 the record stays for the
// other holder, but setting, getting and duplicating are refused from then on. The mark also makes
// a second destroy fail instead of taking the other holder's reference.
RtStatus RiFacetRefinementDestroy(RtFacetRefinement *r) {
    if (!r) return 0;
    if (r->flags & RI_FACET_DESTROYED) return REFUSED;
    r->flags |= RI_FACET_DESTROYED;
    return RiFacetRefinementRelease(r);
}

// Edits the user flags kept in the upper 16 bits. Only bit 0 may be named: 0x40000001 sets it,
// 0x80000001 clears it, and a plain 0 or 1 replaces the whole user half. With both top bits given,
// setting wins.
RtStatus RiFacetRefinementUpdateFlags(RtFacetRefinement *r, RtNat32 v) {
    if (!r) return REFUSED;
    // Tested before the mode bits, so 0x40000002 is refused just as 2 is, with the flags
    // unchanged.
    if (v & 0xFFFEu) return REFUSED;
    RtNat32 user = r->flags >> 16;
    if (v & 0x40000000u) user |= (v & 0xFFFFu);
    else if (v & 0x80000000u) user &= ~(v & 0xFFFFu);
    else if (v & 0xFFFF0000u) return REFUSED;
    else user = v;
    r->flags = (r->flags & 0xFFFFu) | (user << 16);
    return 0;
}

RtNat32 RiFacetRefinementGetFlags(RtFacetRefinement *r) { return r ? r->flags >> 16 : 0; }

// Stores a value as given; squaring and cosines wait for Prepare. The active bits are not updated
// here either: the changed mark makes Prepare derive them, so several criteria can be set in turn
// at no extra cost. A refused value leaves the refinement as it was.
RtStatus RiFacetRefinementSetCriterion(RtFacetRefinement *r, RtNat32 id, RtData *value) {
    if (!r || !value || (r->flags & RI_FACET_DESTROYED)) return refuse(634, id, r);
    if (double *slot = realSlot(r, id)) {
        double x;
        if (!realOf(value, &x)) return refuse(634, id, r);
        *slot = x;
    } else if (id == RI_FACET_CRIT_MIN_LEVEL || id == RI_FACET_CRIT_MAX_LEVEL) {
        RtNat16 level;
        if (!levelOf(value, &level)) return refuse(634, id, r);
        (id == RI_FACET_CRIT_MIN_LEVEL ? r->minLevel : r->maxLevel) = level;
    } else if (id == RI_FACET_CRIT_USER_FLAGS) {
        if (value->type != RI_TYPE_BITFIELD) return refuse(634, id, r);
        if (RiFacetRefinementUpdateFlags(r, value->u.n32) != 0) return refuse(634, id, r);
        // Returns before the changed mark is set, because the user flags play no part in deriving
        // the active bits.
        return 0;
    } else {
        return refuse(634, id, r);
    }
    r->flags |= RI_FACET_CHANGED;
    return 0;
}

// Gives the stored value whether or not its criterion is active. Reals come back as double and
// levels as nat32, whatever type they were set with.
RtStatus RiFacetRefinementGetCriterion(RtFacetRefinement *r, RtNat32 id, RtData *out) {
    if (!r || !out || (r->flags & RI_FACET_DESTROYED)) return refuse(635, id, r);
    if (double *slot = realSlot(r, id)) {
        out->type = RI_TYPE_DOUBLE;
        out->u.d = *slot;
    } else if (id == RI_FACET_CRIT_MIN_LEVEL || id == RI_FACET_CRIT_MAX_LEVEL) {
        out->type = RI_TYPE_NAT32;
        out->u.n32 = id == RI_FACET_CRIT_MIN_LEVEL ? r->minLevel : r->maxLevel;
    } else if (id == RI_FACET_CRIT_USER_FLAGS) {
        out->type = RI_TYPE_BITFIELD;
        out->u.n32 = r->flags >> 16;
    } else {
        return refuse(635, id, r);
    }
    return 0;
}

RtStatus RiFacetRefinementDebug(RtFacetRefinement *r) {
    const RtStatus DEBUG = 0x10000000u;
    RiDiagnosticBegin(DEBUG, 387, MODULE);
    RiDiagnosticGenericPtr(r);
    RiDiagnosticEnd();
    // A null refinement still gets the first message, with its pointer, but there are no fields to
    // report.
    if (!r) return 0;
    RiDiagnosticBegin(DEBUG, 388, MODULE);
    RiDiagnosticDouble(r->flatness);
    RiDiagnosticDouble(r->silTol);
    RiDiagnosticDouble(r->minPixelArea);
    RiDiagnosticEnd();
    RiDiagnosticBegin(DEBUG, 389, MODULE);
    RiDiagnosticDouble(r->surfDev);
    RiDiagnosticDouble(r->normDev);
    RiDiagnosticDouble(r->minFacetSize);
    RiDiagnosticDouble(r->aspectRatio);
    RiDiagnosticDouble(r->bdyFactor);
    RiDiagnosticEnd();
    RiDiagnosticBegin(DEBUG, 390, MODULE);
    RiDiagnosticInt32(r->minLevel);
    RiDiagnosticInt32(r->maxLevel);
    RiDiagnosticEnd();
    RiDiagnosticBegin(DEBUG, 391, MODULE);
    RiDiagnosticDouble(r->uvFlatness);
    RiDiagnosticInt32((RtInt32)r->flags);
    RiDiagnosticInt32(r->refcount);
    RiDiagnosticEnd();
    return 0;
}

// Works in three stages: choose the source, settle conflicts and fill gaps in a copy, then convert
// the copy to the forms the run compares against. The source's values are left alone, though its
// active bits may be refreshed. It also works without a faceter state, using the built-in values.
RtStatus RiFacetRefinementPrepare(RtFacetRefinement *source, RtFacetCriteria *out) {
    if (!out) return REFUSED;
    RtFacetState *s = RiFacetState();
    const bool viewIndependent = s && s->controls.viewIndependent;
    RtFacetRefinement builtin = s ? s->refinements.builtin : builtinDefault();
    bool isBuiltin = false;
    if (!source) source = s ? s->controls.defaultRefinement : nullptr;
    if (!source) {
        source = &builtin;
        isBuiltin = true;
    }
    // The boundary limits are filled in only for active criteria, so the others must start at 0.
    std::memset(out, 0, sizeof *out);
    RtFacetRefinement &k = out->r;
    bool warn = false;
    // The built-in values need no settling for a view-dependent run. A view-independent one still
    // goes through the rules below, since the built-in set has neither surfDev nor normDev.
    if (isBuiltin && !viewIndependent) {
        k = *source;
    } else {
        // Updates the source itself, so its flags match its values before they are copied.
        if (source->flags & RI_FACET_CHANGED) deriveActive(source);
        k = *source;
        RtNat32 &f = k.flags;
        // Silhouettes.
        if ((f & RI_FACET_FLATNESS) && (f & RI_FACET_SIL_TOL) && k.silTol > k.flatness) {
            k.silTol = 0;
            f &= ~RI_FACET_SIL_TOL;
        } else if (!(f & RI_FACET_FLATNESS) && (f & RI_FACET_SIL_TOL)) {
            // A silhouette tolerance given alone becomes the flatness for everything. With both
            // given, one looser than flatness, say 0.8 against 0.5, was dropped above because it
            // would add nothing.
            k.flatness = k.silTol;
            f |= RI_FACET_FLATNESS;
            k.silTol = 0;
            f &= ~RI_FACET_SIL_TOL;
        }
        // Boundary factor: used only below 1.
        if ((f & RI_FACET_BDY_FACTOR) &&
            (k.bdyFactor > 1.0 || std::fabs(k.bdyFactor - 1.0) < (std::fabs(k.bdyFactor) + 2.0) * 1e-10)) {
            k.bdyFactor = 0;
            f &= ~RI_FACET_BDY_FACTOR;
        }
        if (viewIndependent) {
            // Without a surface deviation, a view-independent run is held by a normal deviation of
            // 20 degrees and a level limit of 10, each supplied only where missing.
            if (!(f & RI_FACET_SURF_DEV)) {
                if (!(f & RI_FACET_NORM_DEV)) {
                    k.normDev = 20.0;
                    f |= RI_FACET_NORM_DEV;
                }
                if (!(f & RI_FACET_MAX_LEVEL)) {
                    k.maxLevel = 10;
                    f |= RI_FACET_MAX_LEVEL;
                }
            }
            f |= RI_FACET_VIEW_INDEPENDENT;
        } else if (!(f & (RI_FACET_FLATNESS | RI_FACET_SURF_DEV | RI_FACET_MAX_LEVEL))) {
            if (f & (RI_FACET_SIL_TOL | RI_FACET_MIN_PIXEL_AREA)) {
                k.flatness = 0.5;
                f |= RI_FACET_FLATNESS;
            } else {
                if (!(f & RI_FACET_NORM_DEV)) {
                    k.normDev = 20.0;
                    f |= RI_FACET_NORM_DEV;
                }
                k.maxLevel = 10;
                f |= RI_FACET_MAX_LEVEL;
            }
            warn = true;
        }
        // From here on a maximum level is present and at most 255, so subdivision depth has a
        // bound whatever the caller asked for.
        if (f & RI_FACET_MAX_LEVEL) {
            if (k.maxLevel > 255) k.maxLevel = 255;
        } else {
            k.maxLevel = 255;
            f |= RI_FACET_MAX_LEVEL;
        }
        // Runs after the maximum is settled: a minimum of 12 with a maximum of 10 becomes 10.
        if (k.minLevel > k.maxLevel) k.minLevel = k.maxLevel;
    }
    // Conversion to the working forms.
    const RtNat32 f = k.flags;
    // Limits kept as squares need the boundary factor squared too. Flatness 0.5 with factor 0.5
    // gives 0.25 inside and 0.0625 on the boundary. An inactive factor gives boundary limits of 0.
    const double b2 = k.bdyFactor * k.bdyFactor;
    if (f & RI_FACET_FLATNESS) {
        k.flatness *= k.flatness;
        out->bdyFlatness = k.flatness * b2;
    }
    if (f & RI_FACET_SIL_TOL) k.silTol *= k.silTol;
    if (f & RI_FACET_SURF_DEV) {
        k.surfDev *= k.surfDev;
        out->bdySurfDev = k.surfDev * b2;
    }
    if (f & RI_FACET_NORM_DEV) {
        // Angles become 1 - cos, which grows with the angle up to the cap of 90 degrees: 20
        // degrees gives about 0.0603. The boundary limit is computed first from the angle itself,
        // before normDev is overwritten.
        double a = std::min(std::fabs(k.normDev), 90.0);
        out->bdyNormal = 1.0 - std::cos(a * k.bdyFactor * DEG);
        k.normDev = 1.0 - std::cos(a * DEG);
    }
    if (f & RI_FACET_ASPECT_RATIO) k.aspectRatio *= 0.5;
    if (warn) {
        RiDiagnosticBegin(0x20000000u, 636, MODULE);
        RiDiagnosticGenericPtr(source == &builtin ? nullptr : source);
        RiDiagnosticEnd();
    }
    return 0;
}

// Expects criteria already converted by Prepare, since it treats the distances as squares: factor
// 2 takes a flatness of 0.25 to 1.0. It changes them in place, so repeated calls build on each
// other.
RtStatus RiFacetRefinementScale(RtFacetCriteria *c, RtDouble factor, RtInt32 levelOffset) {
    if (!c) return REFUSED;
    RtFacetRefinement &k = c->r;
    const double s2 = factor * factor;
    if (k.flags & RI_FACET_FLATNESS) {
        k.flatness *= s2;
        c->bdyFlatness *= s2;
    }
    if (k.flags & RI_FACET_SIL_TOL) k.silTol *= s2;
    if (k.flags & RI_FACET_SURF_DEV) {
        k.surfDev *= s2;
        c->bdySurfDev *= s2;
    }
    if (k.flags & RI_FACET_NORM_DEV) {
        // The angle must be recovered before scaling, as 1 - cos is not linear: with factor 2,
        // 0.0603 goes back to 20 degrees, then to 40, giving about 0.234.
        k.normDev = 1.0 - std::cos(factor * std::acos(1.0 - k.normDev));
        c->bdyNormal = 1.0 - std::cos(factor * std::acos(1.0 - c->bdyNormal));
    }
    // Levels shift by the offset only where active; an offset of -3 takes a level of 10 to 7.
    if (k.flags & RI_FACET_MIN_LEVEL) k.minLevel = (RtNat16)(k.minLevel + levelOffset);
    if (k.flags & RI_FACET_MAX_LEVEL) k.maxLevel = (RtNat16)(k.maxLevel + levelOffset);
    return 0;
}

} // extern "C"
