// A scriptable radiosity module (module 6) with its byte-stream module
// (module 70) for the radiosity tests: parameter sets kept in maps, the
// module's controls in a table the test fills, executes answered by a
// script, and a solution of bytes that parking writes through the byte
// writer and loading reads back through the byte reader. Everything is in
// an anonymous namespace: each test file has its own copy.
#ifndef QUARN_TESTS_SESMAN_RADIOSITY_FAKE_H
#define QUARN_TESTS_SESMAN_RADIOSITY_FAKE_H

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "quarn/risystem.h"

namespace {

// Two module entries answer the kernel's queries with plain function pointers, and the functions
// behind them keep what happens in the one FakeRadiosity that the global pointer names. A test
// points it at a live object before those functions run, fills controls or a script, and
// afterwards reads the recorded sets, joins and executes. Saving and restoring depend on order:
// the byte-stream callback must first have stored a writer and a reader. A save then sends a
// length followed by the bytes, and a restore reads them back in the same order.
struct FakeSet {
    std::map<RtNat32, RtData> parameters;
    RtInt32 kind = 1;
    bool released = false;
};

struct FakeRadiosity {
    std::map<RtNat32, RtData> controls;
    // Held by pointer because a set's address is the handle given out: the vector may move its
    // elements as it grows, but the sets stay where they are.
    std::vector<std::unique_ptr<FakeSet>> sets;
    std::vector<RtNat32> parameterOrder; // numbers set, in order
    std::vector<std::pair<RtShader *, void *>> joins;
    std::vector<RtNat32> executes;
    std::function<RtStatus(RtNat32)> script; // answers executes; none: 0
    void *mesh = nullptr;                    // the solution mesh's answer
    std::string solution;                    // the loaded solution
    RtFunc writer = nullptr, reader = nullptr;
    int saves = 0, restores = 0;

    // The type picks the union member, and number() has to pick the same one to read it back.
    // Float and double both use the double member; other types are cut to a whole number, so 2.7
    // set as RI_TYPE_NAT32 reads back as 2.
    void setNumber(RtNat32 id, RtType type, double value) {
        RtData d{};
        d.type = type;
        if (type == RI_TYPE_FLOAT || type == RI_TYPE_DOUBLE) d.u.d = value;
        else d.u.n32 = (RtNat32)value;
        controls[id] = d;
    }
    double number(RtNat32 id) {
        auto it = controls.find(id);
        // Tells a control that is missing from one that holds 0.
        if (it == controls.end()) return -1;
        const RtData &d = it->second;
        return d.type == RI_TYPE_FLOAT || d.type == RI_TYPE_DOUBLE ? d.u.d : (double)d.u.n32;
    }
    int count(RtNat32 execute) const {
        int n = 0;
        for (RtNat32 e : executes) n += e == execute;
        return n;
    }
};

FakeRadiosity *fake = nullptr;

void *fakeMesh(RtStatus) { return fake->mesh; }
void *fakeCreateSet() {
    fake->sets.push_back(std::make_unique<FakeSet>());
    return fake->sets.back().get();
}
// Marks the set but keeps its memory, so a test can still look at it after the release. A handle
// that matches no set is answered RI_OK too.
RtStatus fakeRelease(void *handle) {
    for (auto &s : fake->sets)
        if (s.get() == handle) s->released = true;
    return RI_OK;
}
RtStatus fakeSetParameter(void *set, RtNat32 number, const RtData *value) {
    // The map below drops order and repeats; this list keeps both, across the sets.
    fake->parameterOrder.push_back(number);
    ((FakeSet *)set)->parameters[number] = *value;
    return RI_OK;
}
RtStatus fakeGetParameter(void *set, RtNat32 number, RtData *value) {
    auto &p = ((FakeSet *)set)->parameters;
    // Tested before the lookup, because operator[] would insert an empty parameter for a missing
    // number.
    if (!p.count(number)) return RI_ERR_BAD_ARG;
    *value = p[number];
    return RI_OK;
}
RtInt32 fakeKind(void *set) { return ((FakeSet *)set)->kind; }
RtStatus fakeSave() {
    ++fake->saves;
    auto write = (RtStatus(*)(const void *, RtNat32))fake->writer;
    if (!write) return RI_ERR_BAD_ARG;
    const RtNat32 n = (RtNat32)fake->solution.size();
    // The length goes first so that the restore knows how much to ask for. Both writes run even if
    // the first fails, and their statuses are combined; an empty solution is a length of 0 and a
    // write of no bytes.
    RtStatus s = write(&n, sizeof n);
    return s | write(fake->solution.data(), n);
}
RtStatus fakeRestore() {
    ++fake->restores;
    auto read = (RtStatus(*)(void *, RtNat32, RtNat32 *))fake->reader;
    if (!read) return RI_ERR_BAD_ARG;
    RtNat32 n = 0, done = 0;
    if (read(&n, sizeof n, &done) != RI_OK || !done) return RI_ERR_BAD_ARG;
    std::string bytes(n, '\0');
    // A length of 0 skips the second read, so an empty solution restores as an empty string.
    if (n && (read(bytes.data(), n, &done) != RI_OK || !done)) return RI_ERR_BAD_ARG;
    // Replaced after both reads have succeeded; a failed restore leaves the old solution in place.
    fake->solution = bytes;
    return RI_OK;
}
RtStatus fakeJoin(RtShader *shader, void *set) {
    fake->joins.push_back({shader, set});
    return RI_OK;
}

RtStatus fakeCallBack(RtInt32 mode, RtControlId id, RtFunc *function) {
    if (mode != 0) return RI_ERR_BAD_ARG;
    switch (id) {
    case 0x60001u: *function = (RtFunc)fakeMesh; break;
    case 0x60002u: *function = (RtFunc)fakeCreateSet; break;
    case 0x60004u: *function = (RtFunc)fakeRelease; break;
    case 0x60005u: *function = (RtFunc)fakeSetParameter; break;
    case 0x60006u: *function = (RtFunc)fakeGetParameter; break;
    case 0x60008u: *function = (RtFunc)fakeKind; break;
    case 0x6000Bu: *function = (RtFunc)fakeSave; break;
    case 0x6000Cu: *function = (RtFunc)fakeRestore; break;
    case 0x6001Eu: *function = (RtFunc)fakeJoin; break;
    // An unknown id is answered with a null function and RI_OK, not with an error.
    default: *function = nullptr; break;
    }
    return RI_OK;
}
RtStatus fakeControlSet(RtControlId id, const RtData *value) {
    fake->controls[id] = *value;
    return RI_OK;
}
RtStatus fakeControlGet(RtControlId id, RtData *value) {
    auto it = fake->controls.find(id);
    if (it == fake->controls.end()) return RI_ERR_BAD_ARG;
    *value = it->second;
    return RI_OK;
}
RtStatus fakeExecute(RtNat32 id) {
    // Recorded before the script runs, so a script that calls count() finds its own execute
    // included.
    fake->executes.push_back(id);
    return fake->script ? fake->script(id) : RI_OK;
}
RtStatus fakeNothing() { return RI_OK; }

RtStatus bytesCallBack(RtInt32 mode, RtControlId id, RtFunc *function) {
    RtFunc *slot = id == 0x460001u ? &fake->writer : id == 0x460002u ? &fake->reader : nullptr;
    if (!slot) return RI_ERR_BAD_ARG;
    if (mode == 1) *slot = *function;
    else *function = *slot;
    return RI_OK;
}
RtStatus bytesControlSet(RtControlId, const RtData *) { return RI_OK; }

RtStatus fakeEntry(RtNat32 module, const char *name, RtNat32 query, RtData *answer) {
    // Queries without a case, and the control-get and execute queries of the byte-stream module,
    // return RI_OK with this zeroed answer.
    memset(answer, 0, sizeof *answer);
    auto word = [&](RtType type, RtNat32 value) {
        answer->type = type;
        answer->u.n32 = value;
    };
    auto function = [&](RtFunc f) {
        answer->type = RI_TYPE_FUNC;
        answer->u.func = f;
    };
    const bool radiosity = module == 6;
    switch (query) {
    case RI_QUERY_INTERFACE_VERSION: word(RI_TYPE_INT32, RI_INTERFACE_VERSION); break;
    case RI_QUERY_MODULE_ID: word(RI_TYPE_NAT32, module); break;
    case RI_QUERY_NAME:
        answer->type = RI_TYPE_STRING;
        answer->u.str = (char *)name;
        break;
    case RI_QUERY_VERSION: word(RI_TYPE_NAT32, RI_KERNEL_VERSION); break;
    case RI_QUERY_START: case RI_QUERY_TERMINATE: function((RtFunc)fakeNothing); break;
    case RI_QUERY_CALLBACK: function(radiosity ? (RtFunc)fakeCallBack : (RtFunc)bytesCallBack); break;
    case RI_QUERY_CONTROL_SET: function(radiosity ? (RtFunc)fakeControlSet : (RtFunc)bytesControlSet); break;
    case RI_QUERY_CONTROL_GET:
        if (radiosity) function((RtFunc)fakeControlGet);
        break;
    case RI_QUERY_EXECUTE:
        if (radiosity) function((RtFunc)fakeExecute);
        break;
    default: break;
    }
    return RI_OK;
}
// The kernel's entry signature has no room for a module number or name, so one wrapper per module
// supplies them.
RtStatus fakeRadiosityEntry(RtNat32 query, RtData *answer) { return fakeEntry(6, "radiosity fake", query, answer); }
RtStatus fakeBytesEntry(RtNat32 query, RtData *answer) { return fakeEntry(70, "byte stream fake", query, answer); }

} // namespace

#endif
