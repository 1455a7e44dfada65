// Test prototypes of the tone part: tone shaders that scale "Co" and log
// their tone, inverse and set-up entries; background and foreground shaders
// that log their runs; a colour shader for refusals.
#ifndef QUARN_TESTS_SHADER_TONE_HELPERS_H
#define QUARN_TESTS_SHADER_TONE_HELPERS_H

#include <string>

#include "quarn/ritone.h"
#include "shader/shader_fixture.h"

// What the test entries did, in order: "T1" tone entry of tag 1, "I1" its
// inverse entry, "S1" its set-up, "B" the background, "F" the foreground.
struct ToneLog {
    std::string calls;
    RtInt32 failTag = -1;      // the tone / set-up entry of this tag fails
    RtStatus failStatus = 0x40000002u;
    RtStatus backgroundStatus = 0;
    RtStatus foregroundStatus = 0;
    RtDouble Cb[3] = {0.1, 0.2, 0.3}; // what the background writes
    RtDouble setTone[3] = {0, 0, 0};  // with setToneOn, what a tone entry writes
    bool setToneOn = false;
    int setupRecordSeen = 0; // set-ups that found a current record
};

inline ToneLog &toneLog() {
    static ToneLog log;
    return log;
}

inline RtInt32 tagOf(void *block) {
    RtData d{};
    RiShaderArgBlockGet(static_cast<RtShaderArgBlock *>(block), 1, 0, &d);
    return d.u.i32;
}

inline RtStatus toneEntry(void *, void *globals, void *block) {
    auto *g = static_cast<RtShadingGlobals *>(globals);
    const RtInt32 tag = tagOf(block);
    toneLog().calls += "T" + std::to_string(tag);
    if (toneLog().setToneOn)
        for (int i = 0; i < 3; ++i) g->Co[i] = toneLog().setTone[i];
    else
        for (int i = 0; i < 3; ++i) g->Co[i] *= 2;
    return tag == toneLog().failTag ? toneLog().failStatus : 0;
}

inline RtStatus toneInverse(void *block) {
    toneLog().calls += "I" + std::to_string(tagOf(block));
    return 0;
}

// The kernel's abort status word.
inline RtNat32 *abortWord() {
    RtData w{};
    RiControlGet(RI_CONTROL_EXECUTE_STATUS, &w);
    return static_cast<RtNat32 *>(w.u.ptr);
}

// A set-up of the failing tag asks the kernel to stop (an abort).
inline RtStatus toneSetup(void *block) {
    const RtInt32 tag = tagOf(block);
    toneLog().calls += "S" + std::to_string(tag);
    if (RiShaderAutoSetupGet()) toneLog().setupRecordSeen++;
    if (tag == toneLog().failTag) *abortWord() |= 0x40;
    return 0;
}

inline RtStatus backgroundEntry(void *, void *globals, void *) {
    auto *g = static_cast<RtShadingGlobals *>(globals);
    toneLog().calls += "B";
    for (int i = 0; i < 3; ++i) g->Cb[i] = toneLog().Cb[i];
    return toneLog().backgroundStatus;
}

inline RtStatus foregroundEntry(void *, void *, void *) {
    toneLog().calls += "F";
    return toneLog().foregroundStatus;
}

class ToneTest : public ShaderTest {
protected:
    void SetUp() override {
        ShaderTest::SetUp();
        toneLog() = ToneLog{};
        define(RI_SHADER_CLASS_TONE, "test tone",
               {{2, (RtFunc)toneEntry}, {14, (RtFunc)toneInverse}, {15, (RtFunc)toneSetup}});
        define(RI_SHADER_CLASS_BACKGROUND, "test background", {{2, (RtFunc)backgroundEntry}});
        define(RI_SHADER_CLASS_FOREGROUND, "test foreground", {{2, (RtFunc)foregroundEntry}});
        define(RI_SHADER_CLASS_COLOUR, "test colour", {});
        capturedDiagnostics().clear();
    }
    void TearDown() override {
        *abortWord() = 0;
        RiToneListSet(nullptr);
        RiBackgroundSet(nullptr);
        RiForegroundSet(nullptr);
        for (RtGenericReference *l : lists) RiShaderReferenceDestroy(l, 0);
        for (RtShader *s : shaders) RiShaderDestroy(s);
        ShaderTest::TearDown();
    }

    void define(RtShaderClass cls, const char *name, std::initializer_list<std::pair<RtNat32, RtFunc>> entries) {
        ASSERT_EQ(createShader(cls, name, {arg("tag", makeInt32(0))}), 0u);
        for (auto &e : entries) {
            RtData f = makeFunc(e.second);
            ASSERT_EQ(RiShaderSetEntry(e.first, &f), 0u);
        }
        ASSERT_EQ(RiShaderPrototypeCommit(0), 0u);
    }

    // A new shader of the class (owned by the test) with its tag.
    RtShader *make(RtShaderClass cls, const char *name, RtInt32 tag = 0) {
        RtShader *s = RiShaderCreate(cls, name);
        EXPECT_NE(s, nullptr);
        if (!s) return nullptr;
        RtData t = makeInt32(tag);
        EXPECT_EQ(RiShaderSetArg(s, "tag", &t), 0u);
        shaders.push_back(s);
        return s;
    }
    RtShader *tone(RtInt32 tag) { return make(RI_SHADER_CLASS_TONE, "test tone", tag); }

    // A list of the shaders in run order (owned by the test).
    RtGenericReference *listOf(std::initializer_list<RtShader *> items) {
        RtGenericReference *l = nullptr;
        for (RtShader *s : items) l = RiShaderReferenceAppend(l, RiShaderReferenceCreate(s));
        lists.push_back(l);
        return l;
    }

    // The shaders of a list in run order.
    static std::vector<RtShader *> runOf(RtGenericReference *list) {
        std::vector<RtShader *> out;
        if (!list) return out;
        RtGenericReference *n = list;
        do {
            n = n->next;
            out.push_back(static_cast<RtShader *>(n->datum));
        } while (n != list);
        return out;
    }

    void setCo(double r, double g, double b) {
        globals()->Co[0] = r, globals()->Co[1] = g, globals()->Co[2] = b;
    }

    std::vector<RtShader *> shaders;
    std::vector<RtGenericReference *> lists;
};

#endif
