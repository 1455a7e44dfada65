// Stand-ins for the emission-set operations while they are not part of the
// library: plain copies of the arrays with the creation checks that the
// readers rely on. Dropped once the library provides them.
#include <cstdlib>
#include <cstring>

#include "quarn/riemission.h"

extern "C" {

RtEmissionSet *RiEmissionSetCreate(RtNat32 hc, const RtDouble *h, RtNat32 vc, const RtDouble *v, const RtDouble *values,
                                   RtNat32 flags) {
    if (vc < 2 || (hc < 2 && vc < 3)) return nullptr;
    const bool ab = flags & 3u;
    auto bad = [&](const RtDouble *a, RtNat32 n) {
        for (RtNat32 i = 0; i < n; ++i) {
            if (i && !(a[i] > a[i - 1])) return true;
            if (ab ? (a[i] < -90 || a[i] > 90) : a[i] < 0) return true;
        }
        return false;
    };
    if ((hc >= 2 && bad(h, hc)) || bad(v, vc)) return nullptr;
    if (hc < 2) hc = 1;
    auto *s = (RtEmissionSet *)calloc(1, sizeof(RtEmissionSet));
    s->horizontalCount = hc;
    s->verticalCount = vc;
    s->valueCount = hc * vc;
    if (hc > 1) {
        s->horizontalAngles = (RtDouble *)malloc(hc * sizeof(double));
        memcpy(s->horizontalAngles, h, hc * sizeof(double));
    }
    s->verticalAngles = (RtDouble *)malloc(vc * sizeof(double));
    memcpy(s->verticalAngles, v, vc * sizeof(double));
    s->values = (RtDouble *)malloc(hc * vc * sizeof(double));
    memcpy(s->values, values, hc * vc * sizeof(double));
    s->flags = flags;
    return s;
}

RtStatus RiEmissionSetDestroy(RtEmissionSet *s) {
    if (!s) return 0x40000012u;
    free(s->horizontalAngles);
    free(s->verticalAngles);
    free(s->values);
    free(s);
    return 0;
}

RtStatus RiEmissionSetPreProcess(RtEmissionSet *s) {
    if (!s) return 0x40000012u;
    s->flags |= 0x10000u;
    return 0;
}
}
