// A running kernel with the driver module, the display driver, the OpenGL
// device and the GL utilities started on the window layer's offscreen
// platform, and helpers for pictures: the red/blue quadrant clear and
// ImageMagick references.
#ifndef QUARN_TESTS_GLDEV_FIXTURE_H
#define QUARN_TESTS_GLDEV_FIXTURE_H

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "quarn/riglutil.h"
#include "quarn/riogldrv.h"
#include "quarn/rishaddb.h"
#include "quarn/riview.h"
#include "quarngl.h"
#include "riogldrv/gldevice.h"
#include "windrv/windrv_fixture.h"

// The bytes a command writes on its standard output.
inline std::vector<uint8_t> commandBytes(const std::string &command) {
    std::vector<uint8_t> out;
    FILE *p = popen(command.c_str(), "r");
    if (!p) return out;
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.insert(out.end(), buffer, buffer + n);
    pclose(p);
    return out;
}

// ImageMagick's picture of a width x height black canvas whose top-left
// quadrant is red and bottom-right quadrant blue, as RGB bytes, top row
// first.
inline std::vector<uint8_t> quadrantReference(int width, int height) {
    char command[512];
    std::snprintf(command, sizeof command,
                  "convert -size %dx%d xc:black -fill red -draw 'rectangle 0,0 %d,%d' -fill blue "
                  "-draw 'rectangle %d,%d %d,%d' -depth 8 rgb:-",
                  width, height, width / 2 - 1, height / 2 - 1, width / 2, height / 2, width - 1, height - 1);
    return commandBytes(command);
}

// Clears the current GL drawable black, its top-left quadrant red and its
// bottom-right quadrant blue (GL rows count from the bottom).
inline void drawQuadrants(int width, int height) {
    glViewport(0, 0, width, height);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, height - height / 2, width / 2, height / 2);
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glScissor(width / 2, 0, width - width / 2, height - height / 2);
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    glFinish();
}

class GlDeviceTest : public WinDriverTest {
protected:
    void SetUp() override {
        WinDriverTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(start(32));
        ASSERT_EQ(RiInstallModule(RiEntryShaderDatabase), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryView), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryOpenGLDevice), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryGLUtilities), 0u);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
        capturedDiagnostics().clear();
    }
    void TearDown() override {
        WinDriverTest::TearDown();
        WgTestDrainPool();
    }

    static void setDeviceFlag(RtControlId id, RtNat32 value) {
        RtData v = makeNat32(value, id == RI_CONTROL_OPENGL_DEVICE_MODE ? RI_TYPE_ENUM : RI_TYPE_BOOLEAN);
        ASSERT_EQ(RiControlSet(id, &v), 0u);
    }
    static void setResolution(RtNat32 width, RtNat32 height) {
        ASSERT_EQ(RiViewSetResolution(nullptr, width, height, 1.0), 0u);
    }

    // A window the device accepts (it clips its children) with a client
    // area of width x height, made the display driver's target.
    WnWindow makeGlWindow(int width, int height, uint32_t style = WN_WS_CLIPCHILDREN | WN_WS_CLIPSIBLINGS) {
        static bool registered = false;
        if (!registered) {
            WnWindowClass c{};
            c.proc = hostProc;
            c.className = "gldev_host";
            registered = WnRegisterClass(&c) != 0;
        }
        WnWindow w = WnCreateWindow(0, "gldev_host", "gl", WN_WS_POPUP | WN_WS_VISIBLE | style, 0, 0, width, height,
                                    nullptr, nullptr, nullptr, nullptr);
        EXPECT_NE(w, nullptr);
        pump();
        return w;
    }
    void attachWindow(WnWindow w, int width, int height) {
        setControl(RI_CONTROL_DRIVER_WINDOW, makePointer(w));
        setControl(RI_CONTROL_DRIVER_WIDTH, makeNat32((RtNat32)width));
        setControl(RI_CONTROL_DRIVER_HEIGHT, makeNat32((RtNat32)height));
        ASSERT_FALSE(RI_STATUS_FAILED(RiDriverSet(drv)));
    }
    // The in-memory image driver made current on image.
    void attachImage(RtImage *image) {
        ASSERT_FALSE(RI_STATUS_FAILED(RiDriverSet(img)));
        RtData v = makePointer(image);
        ASSERT_EQ(RiDriverSetControl(img, RI_CONTROL_DRIVER_IMAGE, &v), 0u);
    }

    // A window surface as RGB bytes, top row first.
    std::vector<uint8_t> surfaceRgb(WnWindow w, int width, int height) {
        std::vector<uint32_t> px = surface(w, width, height);
        std::vector<uint8_t> out;
        for (uint32_t p : px) out.insert(out.end(), {(uint8_t)(p >> 16), (uint8_t)(p >> 8), (uint8_t)p});
        return out;
    }
};

// An image's pixels as RGB bytes, top row first: 24 and 32 bits by
// channel, 8 bits through the 3-3-2 palette of the 8-bit DIB format.
inline std::vector<uint8_t> imageRgb(const RtImage *image) {
    std::vector<uint8_t> out;
    const size_t bytes = image->bitsPerPixel / 8;
    const size_t row = image->rowSize ? image->rowSize : image->width * bytes;
    for (RtNat32 y = 0; y < image->height; ++y) {
        for (RtNat32 x = 0; x < image->width; ++x) {
            const RtNat8 *p = image->data + y * row + x * bytes;
            if (bytes == 1) {
                out.push_back((uint8_t)((*p & 7) * 255 / 7));
                out.push_back((uint8_t)(((*p >> 3) & 7) * 255 / 7));
                out.push_back((uint8_t)(((*p >> 6) & 3) * 255 / 3));
            } else {
                out.insert(out.end(), {p[0], p[1], p[2]});
            }
        }
    }
    return out;
}

#endif
