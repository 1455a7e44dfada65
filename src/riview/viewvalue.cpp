// The object-stream value of a view (data-object type 32, version 3): the
// camera is written as general parameters (version 3), pinhole parameters
// (version 1) or the world-to-screen matrix (version 2), then the resolution.
#include <cstring>

#include "quarn/riobject.h"
#include "quarn/risystem.h"
#include "quarn/riview.h"
#include "riview/viewint.h"

namespace {

constexpr RtNat32 TYPE_VIEW = 32, VIEW_VERSION = 3;

RtStatus viewWrite(void *value, RtObjectStream *s) {
    RtView view = (RtView)value;
    if (!view) return 0x40000012u;
    RtStatus st = RiViewEvaluate(view);
    RtNat32 version = RiDataObjectGetVersion(s, TYPE_VIEW);
    switch (version ? version : VIEW_VERSION) {
    case 1: {
        double from[3], to[3], up[3], dim;
        RtEnum projection;
        st |= RiViewGetPinhole(view, from, to, up, &projection, &dim);
        RtNat32 p = projection;
        st |= RiDataObjectWrite(RI_DOT_POINT, from, s) | RiDataObjectWrite(RI_DOT_POINT, to, s) |
              RiDataObjectWrite(RI_DOT_VECTOR, up, s) | RiDataObjectWrite(RI_DOT_NAT32, &p, s) |
              RiDataObjectWrite(RI_DOT_DOUBLE, &dim, s);
        break;
    }
    case 2: {
        RtMatrix w2s;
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
    if (RI_STATUS_FAILED(r)) return st | r;
    return st | r | RiViewSetResolution(view, width, height, aspect);
}

void *viewCreate(size_t) { return RiViewCreate(); }
void viewDestroy(void *object) { RiViewDestroy((RtView)object); }

} // namespace

// Declares the view value with the object I/O manager (callback 0x950006);
// 0 also when it is declared already or the manager is absent.
RtStatus viewValueRegister() {
    auto declare = (RtObjectDeclareFunc)RiCallBackGet(0x950006u);
    if (!declare) return 0;
    const RtStatus st = declare(TYPE_VIEW, VIEW_VERSION, viewWrite, viewRead, viewCreate, viewDestroy);
    return st == 2 ? 0 : st;
}
