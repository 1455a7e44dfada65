// The object-stream value of a view (data-object type 32, version 3): the
// camera is written as general parameters (version 3), pinhole parameters
// (version 1) or the world-to-screen matrix (version 2), then the resolution.
#include <cstring>

#include "quarn/riobject.h"
#include "quarn/risysclock.h"
#include "quarn/risystem.h"
#include "quarn/riview.h"
#include "riview/viewint.h"

namespace {

// Supplies the write, read, create and destroy functions through which views and dates travel in
// object streams, and registers them with the object I/O manager. Each writer has a reader that
// must use the same element types for the same version, so a changed layout needs a new version
// number and a new case on both sides. For views the version picks how the camera is expressed,
// and the resolution follows in the same form for the three versions. A failed read of the camera
// or date leaves before the target object is changed.
constexpr RtNat32 TYPE_VIEW = 32, VIEW_VERSION = 3;

RtStatus viewWrite(void *value, RtObjectStream *s) {
    RtView view = (RtView)value;
    if (!view) return 0x40000012u;
    RtStatus st = RiViewEvaluate(view);
    RtNat32 version = RiDataObjectGetVersion(s, TYPE_VIEW);
    // Version 0 selects the current layout, 3. The reader has no such substitution and answers 2
    // for version 0.
    switch (version ? version : VIEW_VERSION) {
    case 1: {
        double from[3], to[3], up[3], dim;
        RtEnum projection;
        st |= RiViewGetPinhole(view, from, to, up, &projection, &dim);
        // Copied to an RtNat32 because the stream element is written through a pointer to that
        // type, while the getter fills an RtEnum.
        RtNat32 p = projection;
        st |= RiDataObjectWrite(RI_DOT_POINT, from, s) | RiDataObjectWrite(RI_DOT_POINT, to, s) |
              RiDataObjectWrite(RI_DOT_VECTOR, up, s) | RiDataObjectWrite(RI_DOT_NAT32, &p, s) |
              RiDataObjectWrite(RI_DOT_DOUBLE, &dim, s);
        break;
    }
    case 2: {
        RtMatrix w2s;
        // Just the world-to-screen matrix is stored. The reader likewise passes null for the
        // inverse, so a version 2 view comes back as a matrix view whatever its type was.
        st |= RiViewGetMatrices(view, w2s, nullptr);
        st |= RiDataObjectWrite(RI_DOT_MATRIX, w2s, s);
        break;
    }
    case 3: {
        double from[3], to[3], up[3], vpn[3], vpr[3], size;
        RtEnum projection;
        st |= RiViewGetGeneral(view, from, to, up, &projection, &size, vpn, vpr);
        RtNat32 p = projection;
        st |= RiDataObjectWrite(RI_DOT_DPOINT, from, s) | RiDataObjectWrite(RI_DOT_DPOINT, to, s) |
              RiDataObjectWrite(RI_DOT_DVECTOR, up, s) | RiDataObjectWrite(RI_DOT_NAT32, &p, s) |
              RiDataObjectWrite(RI_DOT_DOUBLE, &size, s) | RiDataObjectWrite(RI_DOT_DVECTOR, vpn, s) |
              RiDataObjectWrite(RI_DOT_DVECTOR, vpr, s);
        break;
    }
    // An unknown version leaves before the resolution, so nothing at all has been written.
    default: return 2;
    }
    RtNat32 width = 0, height = 0;
    double aspect = 1;
    st |= RiViewGetResolution(view, &width, &height, &aspect);
    st |= RiDataObjectWrite(RI_DOT_NAT32, &width, s) | RiDataObjectWrite(RI_DOT_NAT32, &height, s) |
          RiDataObjectWrite(RI_DOT_DOUBLE, &aspect, s);
    return st;
}

RtStatus viewRead(void *object, RtObjectStream *s) {
    RtView view = (RtView)object;
    if (!view) return 0x40000012u;
    RtStatus st = 0;
    switch (RiDataObjectGetVersion(s, TYPE_VIEW)) {
    case 1: {
        double from[3], to[3], up[3], dim = 0;
        RtNat32 p = 0;
        st |= RiDataObjectRead(RI_DOT_POINT, from, s) | RiDataObjectRead(RI_DOT_POINT, to, s) |
              RiDataObjectRead(RI_DOT_VECTOR, up, s) | RiDataObjectRead(RI_DOT_NAT32, &p, s) |
              RiDataObjectRead(RI_DOT_DOUBLE, &dim, s);
        // The point and vector arrays start uninitialised, so a failed read must return before
        // they reach the setter.
        if (RI_STATUS_FAILED(st)) return st;
        st |= RiViewSetPinhole(view, from, to, up, p, dim);
        break;
    }
    case 2: {
        RtMatrix w2s;
        st |= RiDataObjectRead(RI_DOT_MATRIX, w2s, s);
        if (RI_STATUS_FAILED(st)) return st;
        st |= RiViewSetMatrices(view, w2s, nullptr);
        break;
    }
    case 3: {
        double from[3], to[3], up[3], vpn[3], vpr[3], size = 0;
        RtNat32 p = 0;
        st |= RiDataObjectRead(RI_DOT_DPOINT, from, s) | RiDataObjectRead(RI_DOT_DPOINT, to, s) |
              RiDataObjectRead(RI_DOT_DVECTOR, up, s) | RiDataObjectRead(RI_DOT_NAT32, &p, s) |
              RiDataObjectRead(RI_DOT_DOUBLE, &size, s) | RiDataObjectRead(RI_DOT_DVECTOR, vpn, s) |
              RiDataObjectRead(RI_DOT_DVECTOR, vpr, s);
        if (RI_STATUS_FAILED(st)) return st;
        st |= RiViewSetGeneral(view, from, to, up, p, size, vpn, vpr);
        break;
    }
    default: return 2;
    }
    RtNat32 width = 0, height = 0;
    double aspect = 0;
    RtStatus r = RiDataObjectRead(RI_DOT_NAT32, &width, s) | RiDataObjectRead(RI_DOT_NAT32, &height, s) |
                 RiDataObjectRead(RI_DOT_DOUBLE, &aspect, s);
    // The camera is already set at this point. When the resolution cannot be read, the view
    // therefore keeps the new camera together with its previous resolution.
    if (RI_STATUS_FAILED(r)) return st | r;
    return st | r | RiViewSetResolution(view, width, height, aspect);
}

// The size argument is ignored because the view module allocates its own objects.
void *viewCreate(size_t) { return RiViewCreate(); }
void viewDestroy(void *object) { RiViewDestroy((RtView)object); }

constexpr RtNat32 TYPE_DATE = 0x5000A;

// Date (type 0x5000A, version 1): year (type 1), month, day, hours, minutes,
// seconds (type 2) and the offset (type 1).
RtStatus dateWrite(void *value, RtObjectStream *s) {
    auto *t = (RtTimeDate *)value;
    RtInt32 year = 0, offset = 0;
    RtNat32 month = 0, day = 0, hours = 0, minutes = 0, seconds = 0;
    RtStatus st = RiTimeDateGetDate(t, &year, &month, &day) | RiTimeDateGetTime(t, &hours, &minutes, &seconds, &offset);
    // Leaves before the first write, so a date that cannot be split into its parts puts nothing
    // into the stream.
    if (RI_STATUS_FAILED(st)) return st;
    return st | RiDataObjectWrite(RI_DOT_INT32, &year, s) | RiDataObjectWrite(RI_DOT_NAT32, &month, s) |
           RiDataObjectWrite(RI_DOT_NAT32, &day, s) | RiDataObjectWrite(RI_DOT_NAT32, &hours, s) |
           RiDataObjectWrite(RI_DOT_NAT32, &minutes, s) | RiDataObjectWrite(RI_DOT_NAT32, &seconds, s) |
           RiDataObjectWrite(RI_DOT_INT32, &offset, s);
}
RtStatus dateRead(void *object, RtObjectStream *s) {
    auto *t = (RtTimeDate *)object;
    if (!t) return 0x40000012u;
    RtInt32 year = 0, offset = 0;
    RtNat32 month = 0, day = 0, hours = 0, minutes = 0, seconds = 0;
    RtStatus st = RiDataObjectRead(RI_DOT_INT32, &year, s) | RiDataObjectRead(RI_DOT_NAT32, &month, s) |
                  RiDataObjectRead(RI_DOT_NAT32, &day, s) | RiDataObjectRead(RI_DOT_NAT32, &hours, s) |
                  RiDataObjectRead(RI_DOT_NAT32, &minutes, s) | RiDataObjectRead(RI_DOT_NAT32, &seconds, s) |
                  RiDataObjectRead(RI_DOT_INT32, &offset, s);
    // All seven parts must have been read before the object is touched; otherwise it keeps its
    // previous date and time.
    if (RI_STATUS_FAILED(st)) return st;
    return st | RiTimeDateSetDate(t, year, month, day) | RiTimeDateSetTime(t, hours, minutes, seconds, offset);
}
void *dateCreate(size_t) { return RiTimeDateCreate(); }
void dateDestroy(void *object) { RiTimeDateDestroy((RtTimeDate *)object); }

} // namespace

// Declares the view and date values with the object I/O manager (callback 0x950006);
// 0 also when it is declared already or the manager is absent.
RtStatus viewValueRegister() {
    auto declare = (RtObjectDeclareFunc)RiCallBackGet(0x950006u);
    if (!declare) return 0;
    RtStatus result = 0;
    // Status 2 counts as success, other statuses accumulate, and a failure of the first
    // declaration does not stop the second. For example, 2 for the view and 0 for the date give 0.
    auto add = [&](RtStatus st) { result |= st == 2 ? 0 : st; };
    add(declare(TYPE_VIEW, VIEW_VERSION, viewWrite, viewRead, viewCreate, viewDestroy));
    add(declare(TYPE_DATE, 1, dateWrite, dateRead, dateCreate, dateDestroy));
    return result;
}
