// A stand-in kernel module for the geometry tests: it answers the module
// queries with its id and name and publishes the functions it is given by
// callback id, so that the geometry module's calls to modules of later
// issues (shading, views) can be watched.
#ifndef QUARN_TESTS_GEOM_FAKE_MODULE_H
#define QUARN_TESTS_GEOM_FAKE_MODULE_H

#include <cstring>
#include <map>

#include "quarn/risystem.h"

struct FakeModule {
    RtModuleId id = 0;
    const char *name = "";
    std::map<RtControlId, RtFunc> callbacks;
    int executes = 0;          // runs of the module's execute handler
    RtStatus executeStatus = 0; // what it answers
};

template <int N> FakeModule &fakeModule() {
    static FakeModule m;
    return m;
}

template <int N> RtStatus fakeModuleCallBack(RtInt32 mode, RtControlId id, RtFunc *function) {
    if (mode != 0 || !function) return RI_ERR_BAD_ARG;
    const auto &m = fakeModule<N>().callbacks;
    auto it = m.find(id);
    if (it == m.end()) return RI_ERR_BAD_ARG;
    *function = it->second;
    return 0;
}

template <int N> RtStatus fakeModuleStart() { return 0; }

template <int N> RtStatus fakeModuleExecute(RtNat32) {
    ++fakeModule<N>().executes;
    return fakeModule<N>().executeStatus;
}

template <int N> RtStatus fakeModuleEntry(RtNat32 query, RtData *answer) {
    std::memset(answer, 0, sizeof *answer);
    const FakeModule &m = fakeModule<N>();
    switch (query) {
    case RI_QUERY_INTERFACE_VERSION: answer->type = RI_TYPE_INT32; answer->u.i32 = 8; break;
    case RI_QUERY_MODULE_ID: answer->type = RI_TYPE_NAT32; answer->u.n32 = m.id; break;
    case RI_QUERY_START: answer->type = RI_TYPE_FUNC; answer->u.func = (RtFunc)fakeModuleStart<N>; break;
    case RI_QUERY_NAME: answer->type = RI_TYPE_STRING; answer->u.str = (char *)m.name; break;
    case RI_QUERY_CALLBACK: answer->type = RI_TYPE_FUNC; answer->u.func = (RtFunc)fakeModuleCallBack<N>; break;
    case RI_QUERY_EXECUTE: answer->type = RI_TYPE_FUNC; answer->u.func = (RtFunc)fakeModuleExecute<N>; break;
    case RI_QUERY_VERSION: answer->type = RI_TYPE_NAT32; answer->u.n32 = 0x07041319; break;
    default: break;
    }
    return 0;
}

// Installs and starts fake module N with the given id, name and callbacks;
// the kernel's termination at the end of the test removes it again.
template <int N> RtStatus installFakeModule(RtModuleId id, const char *name, std::map<RtControlId, RtFunc> callbacks) {
    FakeModule &m = fakeModule<N>();
    m.id = id;
    m.name = name;
    m.callbacks = std::move(callbacks);
    m.executes = 0;
    m.executeStatus = 0;
    RtStatus st = RiInstallModule(fakeModuleEntry<N>);
    return st ? st : RiSystemStart();
}

#endif
