// The query side of a recording test driver: a driver struct D derives from
// QueryDriver<D>, gives its name (NAME), its module id (MODULE_ID) and
// `static RtFunc function(RtNat32 code)` for the functions it records, and
// hands D::query to RiDriverCreate. The driver keeps no controls of its own
// and answers its name to RI_CONTROL_DRIVER_NAME; its function table can
// only be read.
#ifndef QUARN_TESTS_QUERYDRIVER_H
#define QUARN_TESTS_QUERYDRIVER_H

#include <cstring>

#include "quarn/ridriver.h"
#include "quarn/risystem.h"

namespace quarntest {

template <class D> struct QueryDriver {
    static RtStatus getFunction(RtInt32 set, RtNat32 code, RtFunc *f) {
        if (set) return RI_ERR_BAD_ARG;
        *f = D::function(code);
        return 0;
    }
    static RtStatus setControl(RtControlId, const RtData *) { return RI_NOTHING; }
    static RtStatus getControl(RtControlId id, RtData *v) {
        std::memset(v, 0, sizeof *v);
        if (id != RI_CONTROL_DRIVER_NAME) return RI_NOTHING;
        v->type = RI_TYPE_STRING, v->u.str = (char *)D::NAME;
        return 0;
    }
    static RtStatus query(RtNat32 q, RtData *a) {
        std::memset(a, 0, sizeof *a);
        switch (q) {
        case RI_QUERY_CONTROL_SET: a->type = RI_TYPE_FUNC, a->u.func = (RtFunc)setControl; break;
        case RI_QUERY_CONTROL_GET: a->type = RI_TYPE_FUNC, a->u.func = (RtFunc)getControl; break;
        case RI_QUERY_CALLBACK: a->type = RI_TYPE_FUNC, a->u.func = (RtFunc)getFunction; break;
        case RI_QUERY_MODULE_ID: a->type = RI_TYPE_NAT32, a->u.n32 = D::MODULE_ID; break;
        case RI_QUERY_NAME: a->type = RI_TYPE_STRING, a->u.str = (char *)D::NAME; break;
        default: break;
        }
        return 0;
    }
};

} // namespace quarntest

#endif
