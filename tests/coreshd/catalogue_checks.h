// Checks of the start-up catalogue shared by the core shader tests: every
// listed shader is defined without a refusal, and definitions run without
// the data dictionary fail or succeed as a table says.
#ifndef QUARN_TESTS_CORESHD_CATALOGUE_CHECKS_H
#define QUARN_TESTS_CORESHD_CATALOGUE_CHECKS_H

#include <cstddef>

#include "quarn/rishslte.h"
#include "rishaddb/shaddbint.h"
#include "shader/shader_fixture.h"

namespace coreshd_catalogue {

// A shader prototype by class and name.
struct Defined {
    RtShaderClass cls;
    const char *name;
};

// Every listed prototype exists and no refusal (diagnostic 1251) names it.
template <size_t N> void expectDefinedWithoutRefusal(const Defined (&defined)[N]) {
    for (const Defined &s : defined) EXPECT_NE(RiShaderPrototypeFind(s.cls, s.name), nullptr) << s.name;
    for (auto &diagnostic : capturedDiagnostics()) {
        if (diagnostic.number != 1251) continue;
        for (const Defined &s : defined) EXPECT_STRNE(diagnostic.text(0), s.name);
    }
}

// A definition entry and the status it answers without the dictionary.
struct DefinitionRow {
    RtStatus (*define)(void);
    RtShaderClass cls;
    const char *name;
    RtStatus status;
};

// Runs each definition: a refused one reports 1251 and leaves neither a
// prototype nor a current prototype behind; an accepted one is registered.
template <size_t N> void expectDefinitionStatuses(const DefinitionRow (&rows)[N]) {
    for (const DefinitionRow &r : rows) {
        capturedDiagnostics().clear();
        EXPECT_EQ(r.define(), r.status) << r.name;
        EXPECT_EQ(RiShaderPrototypeFind(r.cls, r.name) != nullptr, r.status == 0) << r.name;
        bool refused = false;
        for (auto &diagnostic : capturedDiagnostics()) refused = refused || diagnostic.number == 1251;
        EXPECT_EQ(refused, r.status != 0) << r.name;
        if (r.status != 0) {
            EXPECT_EQ(RiShaderPrototypeGetCurrent(), nullptr) << r.name;
        }
    }
}

} // namespace coreshd_catalogue

#endif
