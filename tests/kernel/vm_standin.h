// A stand-in for the bytecode machine (module 154) that answers its native
// registry's register and find callbacks, so that the names other modules
// register from their update handlers can be watched and their stubs called.
#ifndef QUARN_TESTS_VM_STANDIN_H
#define QUARN_TESTS_VM_STANDIN_H

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "quarn/risystem.h"

namespace vmstandin {

typedef RtNat32 (*Stub)(const RtData *arguments, RtNat32 count, RtData *result);

// Every registration in order (the registry appends duplicates).
inline std::vector<std::pair<std::string, Stub>> &registry() {
    static std::vector<std::pair<std::string, Stub>> r;
    return r;
}
inline RtStatus vmRegister(const char *name, Stub stub) {
    registry().emplace_back(name, stub);
    return 0;
}
// The first stub registered under the name, or null.
inline Stub vmFind(const char *name) {
    for (auto &e : registry())
        if (e.first == name) return e.second;
    return nullptr;
}
inline RtStatus vmCallBack(RtInt32 mode, RtControlId id, RtFunc *f) {
    if (mode != 0 || !f) return RI_ERR_BAD_ARG;
    if (id == 0x9A0014u) *f = (RtFunc)vmRegister;
    else if (id == 0x9A0016u) *f = (RtFunc)vmFind;
    else return RI_ERR_BAD_ARG;
    return 0;
}
inline RtStatus vmStart() { return 0; }
inline RtStatus vmEntry(RtNat32 q, RtData *a) {
    std::memset((void *)a, 0, sizeof *a);
    switch (q) {
    case RI_QUERY_INTERFACE_VERSION: a->type = RI_TYPE_INT32, a->u.i32 = RI_INTERFACE_VERSION; break;
    case RI_QUERY_MODULE_ID: a->type = RI_TYPE_NAT32, a->u.n32 = RI_MODULE_VM; break;
    case RI_QUERY_NAME: a->type = RI_TYPE_STRING, a->u.str = (char *)"vmstandin"; break;
    case RI_QUERY_START: a->type = RI_TYPE_FUNC, a->u.func = (RtFunc)vmStart; break;
    case RI_QUERY_CALLBACK: a->type = RI_TYPE_FUNC, a->u.func = (RtFunc)vmCallBack; break;
    default: break;
    }
    return 0;
}
// The names registered, in order.
inline std::vector<std::string> names() {
    std::vector<std::string> out;
    for (auto &e : registry()) out.push_back(e.first);
    return out;
}

} // namespace vmstandin

#endif
