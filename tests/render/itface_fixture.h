// A running kernel with the shader database, the shading module, the driver
// layer and the interface module started (so the built-in shader catalogue
// has defined the render styles), and stand-in kernel modules for the
// renderers and the other modules whose controls the render styles change:
// each stand-in answers its controls from a table, logs every control write
// and every execute, and answers an execute with the status a test sets.
#ifndef QUARN_TESTS_RENDER_ITFACE_FIXTURE_H
#define QUARN_TESTS_RENDER_ITFACE_FIXTURE_H

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "quarn/ridriver.h"
#include "quarn/riitface.h"
#include "quarn/rishader.h"
#include "quarn/rishadesetup.h"
#include "shader/shader_fixture.h"

namespace itface_test {

struct ControlWrite {
    RtControlId id;
    RtData before;
    RtData value;
};

// What every stand-in module shares: the control values, the logs and the
// answers of the executes.
struct StandInLog {
    std::map<RtControlId, RtData> controls;
    std::set<RtControlId> unreadable;
    std::vector<ControlWrite> writes;
    std::vector<RtNat32> executed;
    std::map<RtNat32, RtStatus> answers;
    std::map<RtControlId, RtData> atExecute; // the controls while the last execute ran
    RtShader *styleAtExecute = nullptr;      // the running style at the last execute
    void (*onExecute)(RtNat32 id) = nullptr; // called inside every execute

    static StandInLog &get() {
        static StandInLog log;
        return log;
    }
    void reset() { *this = StandInLog(); }
};

inline RtData word(RtType type, RtNat32 value) {
    RtData d{};
    d.type = type;
    d.u.n32 = value;
    return d;
}

inline RtData fraction(double value) {
    RtData d{};
    d.type = RI_TYPE_FLOAT;
    d.u.d = value;
    return d;
}

inline bool sameValue(const RtData &a, const RtData &b) {
    if (a.type != b.type) return false;
    if (a.type == RI_TYPE_FLOAT || a.type == RI_TYPE_DOUBLE) return a.u.d == b.u.d;
    return a.u.n32 == b.u.n32;
}

inline RtStatus standInControlSet(RtControlId id, const RtData *value) {
    StandInLog &log = StandInLog::get();
    auto at = log.controls.find(id);
    if (!value || at == log.controls.end() || value->type != at->second.type) return RI_ERR_BAD_ARG;
    log.writes.push_back(ControlWrite{id, at->second, *value});
    at->second = *value;
    return 0;
}

inline RtStatus standInControlGet(RtControlId id, RtData *value) {
    StandInLog &log = StandInLog::get();
    auto at = log.controls.find(id);
    if (!value || at == log.controls.end() || log.unreadable.count(id)) return RI_ERR_BAD_ARG;
    *value = at->second;
    return 0;
}

inline RtStatus standInExecute(RtNat32 id) {
    StandInLog &log = StandInLog::get();
    log.executed.push_back(id);
    log.atExecute = log.controls;
    log.styleAtExecute = RiRenderStyleGetCurrent();
    if (log.onExecute) log.onExecute(id);
    auto at = log.answers.find(id);
    return at == log.answers.end() ? 0 : at->second;
}

inline RtStatus standInNothing() { return 0; }

template <RtModuleId ID> RtStatus standInEntry(RtNat32 query, RtData *a) {
    static const std::string name = "standin" + std::to_string(ID);
    std::memset(a, 0, sizeof *a);
    switch (query) {
    case 1: a->type = RI_TYPE_FUNC, a->u.func = (RtFunc)standInControlSet; break;
    case 2: a->type = RI_TYPE_FUNC, a->u.func = (RtFunc)standInControlGet; break;
    case 3: a->type = RI_TYPE_INT32, a->u.i32 = RI_INTERFACE_VERSION; break;
    case 4: a->type = RI_TYPE_NAT32, a->u.n32 = ID; break;
    case 5:
    case 9: a->type = RI_TYPE_FUNC, a->u.func = (RtFunc)standInNothing; break;
    case 6: a->type = RI_TYPE_STRING, a->u.str = (char *)name.c_str(); break;
    case 8: a->type = RI_TYPE_FUNC, a->u.func = (RtFunc)standInExecute; break;
    default: break;
    }
    return 0;
}

// The standard renderer's controls at their defaults: super-sampling 1,
// depth limits 10, thresholds 0.05, 0.05, 0.0005, 0.0005.
inline void standardRendererDefaults(StandInLog &log) {
    log.controls[0xC000Eu] = word(RI_TYPE_NAT32, 1);
    for (RtControlId id : {0xC0013u, 0xC0015u, 0xC0016u, 0xC0017u}) log.controls[id] = word(RI_TYPE_NAT32, 10);
    log.controls[0xC0014u] = fraction(0.05);
    log.controls[0xC0018u] = fraction(0.05);
    log.controls[0xC0019u] = fraction(0.0005);
    log.controls[0xC001Au] = fraction(0.0005);
}

// The hidden-line module's controls.
inline void hiddenLineDefaults(StandInLog &log) {
    log.controls[0x190001u] = word(RI_TYPE_BITFIELD, 0xFFFFFFFFu);
    log.controls[0x190002u] = word(RI_TYPE_BITFIELD, 0x1);
    log.controls[0x190006u] = word(RI_TYPE_BOOLEAN, RI_FALSE);
    log.controls[0x19001Au] = word(RI_TYPE_BITFIELD, 0);
}

// The controls of other modules that the styles change and this kernel
// answers itself.
constexpr RtControlId KERNEL_CONTROLS[] = {0x2000Bu, 0x5001Cu, 0x50007u};

} // namespace itface_test

class ItfaceTest : public ShaderTest {
protected:
    void SetUp() override {
        itface_test::StandInLog::get().reset();
        ShaderTest::SetUp();
        ASSERT_EQ(RiInstallModule(RiEntryInterfaces), 0u);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
        ASSERT_EQ(RiModuleIsInitialised(140, 0), 0u);
        capturedDiagnostics().clear();
    }
    void TearDown() override {
        for (RtShader *s : made) RiShaderDestroy(s);
        made.clear();
        ShaderTest::TearDown();
        itface_test::StandInLog::get().reset();
    }

    // Installs and starts stand-ins for the renderers (modules 10, 12, 32
    // and 136), with the standard renderer's default controls.
    void installRenderers() {
        using namespace itface_test;
        standardRendererDefaults(StandInLog::get());
        for (RtModuleEntry e : {standInEntry<10>, standInEntry<12>, standInEntry<32>, standInEntry<136>})
            ASSERT_EQ(RiInstallModule(e), 0u);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
    }
    void install(RtModuleEntry e) {
        ASSERT_EQ(RiInstallModule(e), 0u);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
    }

    RtShader *style(const char *name) {
        auto *s = static_cast<RtShader *>(RiInterfaceCreate(RI_INTERFACE_RENDER_STYLE, name));
        EXPECT_NE(s, nullptr) << name;
        if (s) made.push_back(s);
        return s;
    }
    static void setArg(RtShader *s, const char *name, RtData value) {
        EXPECT_EQ(RiShaderSetArg(s, name, &value), 0u) << name;
    }

    std::vector<RtShader *> made;
};

#endif
