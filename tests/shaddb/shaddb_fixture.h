// A running kernel with the shader database installed and started, and
// helpers that define prototypes through the definition protocol. The
// version headers of the prototypes defined live in the fixture, which
// outlives the module's termination at the end of each test.
#ifndef QUARN_TESTS_SHADDB_FIXTURE_H
#define QUARN_TESTS_SHADDB_FIXTURE_H

#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

#include "kernel/kernel_fixture.h"
#include "quarn/rishaddb.h"
#include "quarn/risysparam.h"

// One argument definition for defineShader.
struct ArgSpec {
    const char *name;
    RtData defaultValue;
    RtVersion version = 0x07040300u;
    RtNat32 id = 0;
    RtBitfield flags = RI_SHADER_PARAM_OWNED; // the prototype destroys it
};

inline ArgSpec arg(const char *name, RtData value, RtNat32 id = 0, RtBitfield flags = RI_SHADER_PARAM_OWNED,
                   RtVersion version = 0x07040300u) {
    return ArgSpec{name, value, version, id, flags};
}

inline RtData makeColour(double r, double g, double b) {
    RtData d{};
    d.type = RI_TYPE_COLOUR;
    d.u.dv[0] = r;
    d.u.dv[1] = g;
    d.u.dv[2] = b;
    return d;
}

inline RtData makeFunc(RtFunc f) {
    RtData d{};
    d.type = RI_TYPE_FUNC;
    d.u.func = f;
    return d;
}

class ShaddbTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        if (RiModuleIsInitialised(RI_MODULE_SHADDB, 0) != 0) {
            ASSERT_EQ(RiInstallModule(RiEntryShaderDatabase), 0u);
            ASSERT_EQ(RiSystemStart(), 0u);
        }
        ASSERT_EQ(RiModuleIsInitialised(RI_MODULE_SHADDB, 0), 0u);
        capturedDiagnostics().clear();
    }

    // A definition made of parameters and uniforms: parameter i is slot i.
    // Versions (oldest first) become the version history; the latest version
    // header names the prototype. Answers the create's status; the caller
    // commits.
    RtStatus createShader(RtShaderClass cls, const char *name, std::initializer_list<ArgSpec> params,
                          std::initializer_list<ArgSpec> uniforms = {},
                          std::initializer_list<RtVersion> versions = {0x07040300u},
                          RtCollection *histories = nullptr) {
        RtHistory *h = RiHistoryCreate();
        for (RtVersion v : versions) {
            headers.push_back(RtShaderVersionHeader{RI_SHADER_TAG, cls, keep(name), v});
            EXPECT_EQ(RiHistoryAddElement(h, reinterpret_cast<RtParameter *>(&headers.back())), 0u);
        }
        RtCollection *p = params.size() ? RiCollectionCreate("test parameters") : nullptr;
        for (const ArgSpec &a : params) EXPECT_EQ(RiCollectionAddElement(p, makeDefinition(a)), 0u);
        RtCollection *u = uniforms.size() ? RiCollectionCreate("test uniforms") : nullptr;
        for (const ArgSpec &a : uniforms) {
            ArgSpec b = a;
            b.flags |= RI_SHADER_PARAM_UNIFORM;
            EXPECT_EQ(RiCollectionAddElement(u, makeDefinition(b)), 0u);
        }
        return RiShaderPrototypeCreate(cls, h, p, histories, u);
    }

    // Creates and commits; answers the registered prototype (null on failure).
    RtShaderPrototype *defineShader(RtShaderClass cls, const char *name, std::initializer_list<ArgSpec> params,
                                    std::initializer_list<ArgSpec> uniforms = {}) {
        RtStatus st = createShader(cls, name, params, uniforms);
        if (RiShaderPrototypeCommit(st) != 0) return nullptr;
        return RiShaderPrototypeFind(cls, name);
    }

    static RtParameter *makeDefinition(const ArgSpec &a) {
        RtParameter *d = nullptr;
        EXPECT_EQ(RiParameterCreate(a.flags, a.defaultValue.type, 0, a.name, &a.defaultValue, a.version, a.id, &d),
                  0u);
        return d;
    }

    // Texts that must outlive the prototypes (names are kept by reference).
    const char *keep(const char *text) {
        texts.emplace_back(text);
        return texts.back().c_str();
    }

    std::deque<RtShaderVersionHeader> headers;
    std::deque<std::string> texts;
};

#endif
