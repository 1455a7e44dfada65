// A running kernel with the shader database, the shading module, the
// interface module (so the shader catalogue has defined "none" and the two
// ffaa shaders), the view, multithreading, driver, colour and screen-buffer
// modules and the post-process module; helpers for buffers, test
// post-process shaders defined here, and outside reference tools.
#ifndef QUARN_TESTS_SHPOST_FIXTURE_H
#define QUARN_TESTS_SHPOST_FIXTURE_H

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <deque>

#include "shader/shader_fixture.h"
#include "quarn/ricolour.h"
#include "quarn/ridriver.h"
#include "quarn/riitface.h"
#include "quarn/rimultit.h"
#include "quarn/riscrbuf.h"
#include "quarn/rishader.h"
#include "quarn/rishpost.h"
#include "quarn/ritone.h"
#include "quarn/riview.h"
#include "quarn/rishaddb.h"
#include "quarn/risysparam.h"
#include <unistd.h>

namespace shpost_test {

// The kernel of the test convolution shader: width x height RGB weights,
// row by row; the shader's update shrinks "Fwidth" and "Fheight" to it.
struct Kernel {
    int width = 1, height = 1;
    std::vector<double> weights{1, 1, 1};
};
inline Kernel &kernel() {
    static Kernel k;
    return k;
}

// The gather shader's contribution: Co = Ci * w(xf, yf) + bias * (xf + 2 yf).
struct Gather {
    int half = 1;
    std::vector<double> weights; // (2 half + 1)^2
    double bias = 0.01;
    int calls = 0;
    RtStatus failWith = 0;
};
inline Gather &gatherShader() {
    static Gather g;
    return g;
}

inline void convolveEntry(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *) {
    const Kernel &k = kernel();
    const int i = g->yf + k.height / 2, j = g->xf + k.width / 2;
    for (int c = 0; c < 3; ++c) g->Co[c] = k.weights[(size_t)((i * k.width + j) * 3 + c)];
}
inline RtStatus convolveUpdate(RtShaderArgBlock *) {
    RtShadingGlobals *g = RiShaderGetGlobals();
    g->Fwidth = kernel().width;
    g->Fheight = kernel().height;
    return 0;
}
inline void gatherEntry(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *) {
    Gather &s = gatherShader();
    ++s.calls;
    const int n = 2 * s.half + 1;
    const double w = s.weights[(size_t)((g->yf + s.half) * n + g->xf + s.half)];
    for (int c = 0; c < 3; ++c) g->Co[c] = g->Ci[c] * w + s.bias * (g->xf + 2 * g->yf);
}
inline RtStatus gatherUpdate(RtShaderArgBlock *) {
    RtShadingGlobals *g = RiShaderGetGlobals();
    g->Fwidth = g->Fheight = 2 * gatherShader().half + 1;
    return gatherShader().failWith;
}

// Defines a post-process test shader with the mode word, through the
// shader database's definition protocol: identity history, prototype
// without arguments, the globals it uses, default flags, entries, commit.
inline RtStatus defineTestShader(const char *name, RtInt32 mode, RtFunc entry, RtFunc update) {
    static std::deque<RtShaderVersionHeader> identities;
    identities.push_back(RtShaderVersionHeader{RI_SHADER_TAG, RI_SHADER_CLASS_POSTPROCESS, name, 0x05060300u});
    static const RtBitfield flags[8] = {0, 0, 4, 0x440023u, 0, 0, 0, 0};
    static const char *const globals[] = {"Bi", "Bo", "Fwidth", "Fheight", "xf", "yf", "Co", "Ci"};
    RtHistory *identity = RiHistoryCreate();
    if (!identity) return RI_ERR_NO_MEMORY;
    RtStatus st = RiHistoryAddElement(identity, reinterpret_cast<RtParameter *>(&identities.back()));
    st |= RiShaderPrototypeCreate(RI_SHADER_CLASS_POSTPROCESS, identity, nullptr, nullptr, nullptr);
    RtShaderPrototype *p = RiShaderPrototypeGetCurrent();
    for (const char *g : globals) RiShaderUseGlobal(g);
    RtData words = makePointer((void *)flags);
    RiShaderPrototypeSetArg(p, "SMD:default flags", nullptr, &words);
    const struct {
        RtNat32 slot;
        RtFunc f;
    } slots[] = {{2, entry}, {3, entry}, {4, update}};
    for (const auto &s : slots) {
        RtData f{};
        f.type = RI_TYPE_FUNC;
        f.u.func = s.f;
        RiShaderSetEntry(s.slot, &f);
    }
    st |= RiShaderPrototypeCommit(st);
    p = RiShaderPrototypeFind(RI_SHADER_CLASS_POSTPROCESS, name);
    if (!p) return st | 2;
    RtData m = makeInt32(mode);
    return st | RiShaderPrototypeSetArg(p, "SMD:default mode", nullptr, &m);
}

// The python interpreter that has numpy (setup installs python3-numpy for
// the system interpreter).
inline std::string python() {
    return std::system("/usr/bin/python3 -c 'import numpy' >/dev/null 2>&1") == 0 ? "/usr/bin/python3" : "python3";
}

inline std::string tempPath(const std::string &name) {
    const char *dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/shpost_" + std::to_string(::getpid()) + "_" + name;
}

// 16-bit binary PPM of width x height RGB values in 0..65535.
inline bool writePpm16(const std::string &path, int width, int height, const std::vector<unsigned> &rgb) {
    std::ofstream f(path, std::ios::binary);
    f << "P6\n" << width << " " << height << "\n65535\n";
    for (unsigned v : rgb) {
        const char b[2] = {(char)(v >> 8), (char)(v & 0xFF)};
        f.write(b, 2);
    }
    return (bool)f;
}

inline bool readPpm16(const std::string &path, int width, int height, std::vector<unsigned> &rgb) {
    std::ifstream f(path, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, max = 0;
    f >> magic >> w >> h >> max;
    f.get();
    if (magic != "P6" || w != width || h != height || max != 65535) return false;
    rgb.assign((size_t)w * h * 3, 0);
    for (unsigned &v : rgb) {
        unsigned char b[2];
        if (!f.read((char *)b, 2)) return false;
        v = (unsigned)b[0] << 8 | b[1];
    }
    return true;
}

class PostprocessTest : public ShaderTest {
protected:
    void SetUp() override {
        ShaderTest::SetUp();
        for (RtModuleEntry e : {RiEntryMultiThread, RiEntryInterfaces, RiEntryColourUtilities, RiEntryScreenBuffer,
                                RiEntryPostprocess})
            ASSERT_EQ(RiInstallModule(e), 0u);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
        capturedDiagnostics().clear();
    }
    void TearDown() override {
        RiPostprocessListSet(nullptr);
        if (RiScreenBufferGet()) RiScreenBufferSet(nullptr);
        for (RtScreenBuffer *b : buffers) {
            RiScreenBufferDestroy(b);
        }
        for (RtGenericReference *l : lists) {
            RiShaderReferenceDestroy(l, 1);
        }
        ShaderTest::TearDown();
    }

    RtScreenBuffer *make(RtNat32 width, RtNat32 height, RtBitfield mask = RI_SCREEN_BUFFER_PLANE_COLOUR) {
        RtScreenBuffer *b = RiScreenBufferCreate();
        EXPECT_NE(b, nullptr);
        if (!b) return nullptr;
        buffers.push_back(b);
        const RtNat32 size[2] = {width, height};
        RtData v = makePointer((void *)size);
        EXPECT_EQ(RiScreenBufferSetControl(b, RI_CONTROL_SCREEN_BUFFER_SIZE, &v), 0u);
        EXPECT_EQ(RiScreenBufferSetControl(b, RI_CONTROL_SCREEN_BUFFER_SIZE, &v), 0u);
        if (mask) {
            EXPECT_EQ(RiScreenBufferAllocateData(b, mask), 0u);
        }
        return b;
    }
    void forget(RtScreenBuffer *b) { std::erase(buffers, b); }

    // Rows of RGB doubles: the whole buffer.
    static void fill(RtScreenBuffer *b, RtNat32 width, RtNat32 height, const std::vector<double> &rgb) {
        for (RtNat32 y = 0; y < height; ++y)
            ASSERT_EQ(RiScreenBufferSetScanRGBFloat(b, y, rgb.data() + (size_t)y * width * 3), 0u);
    }
    static std::vector<double> read(RtScreenBuffer *b, RtNat32 width, RtNat32 height) {
        std::vector<double> rgb((size_t)width * height * 3);
        for (RtNat32 y = 0; y < height; ++y)
            EXPECT_EQ(RiScreenBufferGetScanRGBFloat(b, y, rgb.data() + (size_t)y * width * 3), 0u);
        return rgb;
    }

    // A list of new instances of the prototypes (owned by the test).
    RtGenericReference *listOf(std::initializer_list<const char *> names) {
        RtGenericReference *list = nullptr;
        for (const char *n : names) {
            RtShader *s = RiShaderCreate(RI_SHADER_CLASS_POSTPROCESS, n);
            EXPECT_NE(s, nullptr) << n;
            if (!s) continue;
            RtGenericReference *node = RiShaderReferenceCreate(s);
            list = list ? RiShaderReferenceAppend(list, node) : node;
        }
        if (list) lists.push_back(list);
        return list;
    }

    std::vector<RtScreenBuffer *> buffers;
    std::vector<RtGenericReference *> lists;
};

} // namespace shpost_test

#endif
