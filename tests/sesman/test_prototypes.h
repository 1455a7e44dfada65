// Test shader prototypes for the entity-kind tests: a prototype of a class
// and name with the given parameters (their values are the defaults) and an
// update entry that does nothing, defined once per kernel run.
#ifndef QUARN_TESTS_SESMAN_TEST_PROTOTYPES_H
#define QUARN_TESTS_SESMAN_TEST_PROTOTYPES_H

#include <gtest/gtest.h>

#include <deque>
#include <initializer_list>

#include "quarn/rishaddb.h"
#include "quarn/risysparam.h"

namespace test_prototypes {

inline void updateNothing(void *) {}

inline RtData number(RtType type, double value) {
    RtData d{};
    d.type = type;
    if (type == RI_TYPE_FLOAT || type == RI_TYPE_DOUBLE) d.u.d = value;
    else d.u.n32 = (RtNat32)value;
    return d;
}

inline RtData noShader() {
    RtData d{};
    d.type = RI_TYPE_SHADER;
    return d;
}

struct Param {
    const char *name;
    RtData value;
};

// Defines a test prototype unless one of that class and name exists. Its
// version is the oldest a file holds, so files of every version take it.
inline void define(RtShaderClass cls, const char *name, std::initializer_list<Param> params) {
    if (RiShaderPrototypeExists(cls, name)) return;
    static std::deque<RtShaderVersionHeader> headers; // kept by reference
    headers.push_back(RtShaderVersionHeader{RI_SHADER_TAG, cls, name, 0x05060300u});
    RtHistory *h = RiHistoryCreate();
    ASSERT_EQ(RiHistoryAddElement(h, (RtParameter *)&headers.back()), 0u);
    RtCollection *c = params.size() ? RiCollectionCreate("test parameters") : nullptr;
    for (const Param &p : params) {
        RtParameter *d = nullptr;
        ASSERT_EQ(RiParameterCreate(RI_SHADER_PARAM_OWNED, p.value.type, 0, p.name, &p.value, 0x05060300u, 0, &d), 0u);
        ASSERT_EQ(RiCollectionAddElement(c, d), 0u);
    }
    RtStatus st = RiShaderPrototypeCreate(cls, h, c, nullptr, nullptr);
    RtData update{};
    update.type = RI_TYPE_FUNC;
    update.u.func = (RtFunc)updateNothing;
    RiShaderSetEntry(4, &update);
    ASSERT_EQ(RiShaderPrototypeCommit(st), 0u);
}

} // namespace test_prototypes

#endif
