// A running kernel with the OpenGL renderer drawing through the OpenGL
// device into the in-memory image driver's image, scene builders (grids,
// instances, lights), and a Mesa reference: a GL context of the test's own
// (EGL pbuffer, surfaceless Mesa) in which the test draws what the renderer
// should have drawn with plain fixed-function GL, read back the same way.
#ifndef QUARN_TESTS_GLDRAW_FIXTURE_H
#define QUARN_TESTS_GLDRAW_FIXTURE_H

#include <gtest/gtest.h>

#include <GL/gl.h>

#include <functional>
#include <vector>

#include "quarn/ridriver.h"
#include "quarn/rigeom.h"
#include "quarn/rigeops.h"
#include "quarn/riimage.h"
#include "quarn/rilight.h"
#include "quarn/rimaterial.h"
#include "quarn/riopengl.h"
#include "quarn/ripoly.h"
#include "quarn/rishaddb.h"
#include "quarn/ristart.h"
#include "quarn/risysref.h"
#include "quarn/risystem.h"
#include "quarn/riview.h"
#include "quarn/rixform.h"
#include "riopengl/gldraw.h"
#include "riopengl/glstate.h"

namespace gldraw {

// An RGB picture, rows top down.
struct Picture {
    int w = 0, h = 0;
    std::vector<unsigned char> rgb;
    const unsigned char *at(int x, int y) const { return rgb.data() + 3 * ((size_t)y * w + x); }
};

// The largest channel difference and how many pixels differ by more than
// `level`.
struct Difference {
    int largest = 0;
    int over = 0;
};
Difference compare(const Picture &a, const Picture &b, int level);

// A GL context of the test's own, w x h, current while the object lives
// (the renderer's frames make their own contexts current).
class MesaReference {
public:
    MesaReference(int w, int h);
    ~MesaReference();
    bool ok() const { return ok_; }
    // Loads the projection and model-view matrices of a view.
    void loadView(RtView view);
    Picture read();

private:
    bool ok_ = false;
    int w_, h_;
    void *surface_ = nullptr, *context_ = nullptr;
};

// A square grid of n x n quadrilaterals of side `size` centred at the
// origin in the plane z, with normals (0, 0, 1) when asked; optional
// per-vertex colours from a function of (x, y).
RtPrim *grid(int n, double size, double z, bool normals,
             std::function<void(double, double, double *)> colour = nullptr);
// A bumpy grid (z = a sin x cos y) with its exact normals.
RtPrim *bumps(int n, double size, double a);

class GlDrawTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    void target(int w, int h);
    void control(RtControlId id, RtNat32 value, RtType type = RI_TYPE_ENUM);
    void controlDouble(RtControlId id, double value);
    // Sets the scene's primitives and renders one frame.
    RtStatus render();
    Picture picture() const;
    void scene(const std::vector<RtPrim *> &top);
    RtShader *light(const char *kind);
    void lights(const std::vector<RtShader *> &list);
    void setArg(RtShader *shader, const char *name, const RtData &value);
    void setColour(RtShader *shader, const char *name, double r, double g, double b);
    void setPoint(RtShader *shader, const char *name, double x, double y, double z);
    void setFloat(RtShader *shader, const char *name, double v);
    void setEnum(RtShader *shader, const char *name, RtNat32 v);
    RtMaterial *material(const char *reflectance, double r, double g, double b);
    // An instance of the elements with its own transform (null: none).
    RtPrim *instance(const std::vector<RtPrim *> &elements, RtTransform *t);

    RtImage *image = nullptr;
    RtView view = nullptr;
    int width = 0, height = 0;
    bool initialised = false;
    std::vector<RtPrim *> prims;    // destroyed at the end (top level)
    std::vector<RtPrim *> elements; // instances' elements, destroyed after them
    std::vector<RtShader *> shaders;
    std::vector<RtMaterial *> materials;
    RtGenericReference *primList = nullptr, *lightList = nullptr;
};

} // namespace gldraw

#endif
