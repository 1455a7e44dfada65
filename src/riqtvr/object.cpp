// object.cpp - object movies: the scene rendered from a pan and tilt grid of
// cameras orbiting the view's target, each frame encoded by the JPEG driver
// enabled beside the current driver (so it is shown while it is written),
// with the scene's lights optionally carried along with the camera.
#include <cmath>
#include <cstring>
#include <vector>

#include "qtvrint.h"
#include "quarn/ridriver.h"
#include "quarn/rigeom.h"
#include "quarn/riimage.h"
#include "quarn/rilight.h"
#include "quarn/rishaddb.h"
#include "quarn/rishadexec.h"
#include "quarn/risysref.h"
#include "quarn/risystem.h"
#include "quarn/ritone.h"
#include "quarn/rixform.h"

namespace qtvr {
namespace {

// The lights that follow the camera: the scene's list, the copy made
// current, the start camera transform (world to the first camera) and the
// lights whose shadow data the movie rebuilt.
struct LightContext {
    RtGenericReference *scene = nullptr;
    RtGenericReference *copy = nullptr;
    RtTransform *start = nullptr;
    std::vector<RtShader *> shadowed;
    bool active = false;
};

// The camera frame of the current view: its axes as rows and its eye as the
// last row (camera to world, row vectors); false when it cannot be read.
bool cameraFrame(RtMatrix m) {
    RtPoint from, to;
    RtVector up;
    RtEnum projection = 0;
    RtDouble dimension = 0;
    RiViewEvaluate(nullptr);
    if (RiViewGetPinhole(nullptr, from, to, up, &projection, &dimension) != 0) return false;
    RtDouble z[3] = {to[0] - from[0], to[1] - from[1], to[2] - from[2]};
    RtDouble n = std::sqrt(z[0] * z[0] + z[1] * z[1] + z[2] * z[2]);
    if (n <= 0) return false;
    for (double &c : z) c /= n;
    RtDouble x[3] = {z[1] * up[2] - z[2] * up[1], z[2] * up[0] - z[0] * up[2], z[0] * up[1] - z[1] * up[0]};
    n = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
    if (n <= 0) return false;
    for (double &c : x) c /= n;
    const RtDouble y[3] = {x[1] * z[2] - x[2] * z[1], x[2] * z[0] - x[0] * z[2], x[0] * z[1] - x[1] * z[0]};
    for (int i = 0; i < 3; ++i) {
        m[0][i] = x[i];
        m[1][i] = y[i];
        m[2][i] = z[i];
        m[3][i] = from[i];
    }
    m[0][3] = m[1][3] = m[2][3] = 0;
    m[3][3] = 1;
    return true;
}

// The inverse of a camera frame: world to camera.
void invertFrame(const RtMatrix m, RtMatrix inv) {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) inv[i][j] = m[j][i];
        inv[i][3] = 0;
    }
    for (int j = 0; j < 3; ++j) inv[3][j] = -(m[3][0] * m[j][0] + m[3][1] * m[j][1] + m[3][2] * m[j][2]);
    inv[3][3] = 1;
}

// The shaders of a light list in list order (a circular list named by its
// last node).
std::vector<RtShader *> lightsOf(RtGenericReference *list) {
    std::vector<RtShader *> out;
    if (!list) return out;
    RtGenericReference *first = list->next, *r = first;
    do {
        out.push_back(static_cast<RtShader *>(r->datum));
        r = r->next;
    } while (r && r != first);
    return out;
}

bool named(RtShader *light, const char *name) {
    const char *n = RiShaderGetPrototypeName(light);
    return n && std::strcmp(n, name) == 0;
}

RtPrim *primitiveOf(RtShader *light) {
    RtData d{};
    if (RiShaderGetArg(light, "primitive", &d) != 0) return nullptr;
    return static_cast<RtPrim *>(d.u.ptr);
}

// Sets the light's "primitive" argument, keeping the argument's own type.
void setPrimitive(RtShader *light, RtPrim *prim) {
    RtData d{};
    if (RiShaderGetArg(light, "primitive", &d) != 0) return;
    const RtType type = d.type;
    d = RtData{};
    d.type = type;
    d.u.ptr = prim;
    RiShaderSetArg(light, "primitive", &d);
}

// Undoes the light context: the copied primitives destroyed, the rebuilt
// shadows dropped, the start transform and the copied list destroyed, the
// scene's list current again.
void endLights(LightContext *c) {
    for (RtShader *l : c->shadowed) RiLightDestroyShadow(l);
    c->shadowed.clear();
    for (RtShader *l : lightsOf(c->copy)) {
        if (l && named(l, "area")) {
            if (RtPrim *p = primitiveOf(l)) {
                RiPrimitiveDestroy(p);
                setPrimitive(l, nullptr);
            }
        }
    }
    if (c->start) RiTransformDestroy(c->start);
    c->start = nullptr;
    if (c->active) RiLightListSet(c->scene);
    if (c->copy) RiShaderReferenceDestroy(c->copy, 1);
    c->copy = nullptr;
    c->active = false;
}

RtStatus beginLights(LightContext *c) {
    c->scene = RiLightListGet();
    if (!c->scene) return 0;
    c->copy = RiShaderReferenceCopy(c->scene, 1);
    if (!c->copy) return RI_ERR_ALLOC;
    RtMatrix frame, inverse;
    if (!cameraFrame(frame)) {
        endLights(c);
        return RI_ERR_ALLOC;
    }
    invertFrame(frame, inverse);
    c->start = RiTransformDefine(inverse);
    if (!c->start) {
        endLights(c);
        return RI_ERR_ALLOC;
    }
    // Area lights get primitives of their own, so that moving them never
    // touches the scene's.
    for (RtShader *l : lightsOf(c->copy)) {
        if (!l || !named(l, "area")) continue;
        RtPrim *p = primitiveOf(l);
        if (!p) continue;
        RtPrim *own = RiPrimitiveCopy(p, nullptr);
        if (!own) {
            setPrimitive(l, nullptr); // the scene's primitive is not the copy's to destroy
            endLights(c);
            return RI_ERR_ALLOC;
        }
        setPrimitive(l, own);
    }
    RiLightListSet(c->copy);
    c->active = true;
    return 0;
}

void carry(RtShader *from, RtShader *to, const char *arg, RtTransform *t) {
    RtData d{};
    if (RiShaderGetArg(from, arg, &d) != 0) return;
    RtPoint p = {d.u.dv[0], d.u.dv[1], d.u.dv[2]}, q;
    if (RiTransformPoint(q, p, t) != 0) return;
    d.u.dv[0] = q[0], d.u.dv[1] = q[1], d.u.dv[2] = q[2];
    RiShaderSetArg(to, arg, &d);
}

bool shadowsOn(RtShader *light) {
    RtData on{}, resolution{};
    if (RiShaderGetArg(light, "shadows", &on) != 0 || !on.u.n32) return false;
    if (RiShaderGetArg(light, "shadow resolution", &resolution) != 0) return false;
    return resolution.type == RI_TYPE_FLOAT || resolution.type == RI_TYPE_DOUBLE ? resolution.u.d >= 1
                                                                                  : resolution.u.i32 >= 1;
}

// Places the copied lights for the current camera: each starts from the
// scene light's own position, carried by the start transform (world to the
// first camera) and then this camera's frame (camera to world).
RtStatus placeLights(LightContext *c) {
    RtMatrix frame;
    if (!cameraFrame(frame)) return RI_ERR_FAILURE;
    RtTransform *camera = RiTransformDefine(frame);
    RtTransform *combined = camera ? RiTransformCopy(c->start) : nullptr;
    if (!combined || RiTransformConcatenate(combined, camera) != 0) {
        if (combined) RiTransformDestroy(combined);
        if (camera) RiTransformDestroy(camera);
        return RI_ERR_FAILURE;
    }
    const std::vector<RtShader *> copies = lightsOf(c->copy), scenes = lightsOf(c->scene);
    for (size_t i = 0; i < copies.size() && i < scenes.size(); ++i) {
        RtShader *copy = copies[i], *scene = scenes[i];
        if (!copy || !scene) continue;
        bool known = true;
        if (named(copy, "point")) {
            carry(scene, copy, "location", combined);
        } else if (named(copy, "spot") || named(copy, "distant")) {
            carry(scene, copy, "location", combined);
            carry(scene, copy, "to", combined);
        } else if (named(copy, "area")) {
            RtPrim *own = primitiveOf(copy), *theirs = primitiveOf(scene);
            if (own && theirs) {
                RtTransform *base = RiPrimitiveGetTransform(theirs);
                RtTransform *t = base ? RiTransformCopy(base) : RiTransformCopy(combined);
                if (t && base) RiTransformConcatenate(t, combined);
                if (t) {
                    RiPrimitiveSetTransform(own, t);
                    RiTransformDestroy(t);
                }
            }
        } else {
            known = false;
        }
        if (known && shadowsOn(copy)) {
            RiLightDestroyShadow(copy);
            if (RiLightCreateShadow(copy) == 0) {
                bool listed = false;
                for (RtShader *l : c->shadowed) listed = listed || l == copy;
                if (!listed) c->shadowed.push_back(copy);
            }
        }
    }
    RiTransformDestroy(combined);
    RiTransformDestroy(camera);
    return 0;
}

bool drawsIntoImage(RtNat32 renderer) { return renderer == 0xA0001 || renderer == 0x190001 || renderer == 0x190002; }

struct Grid {
    RtNat32 columns = 1, rows = 1;
    RtDouble firstPan = 0, panStep = 0, firstTilt = 0, tiltStep = 0;
};

Grid gridOf(const State *s) {
    Grid g;
    const RtDouble pan = s->panEnd - s->panStart;
    g.columns = std::fabs(pan) < 0.00001 || s->panSteps == 0 ? 1 : s->panSteps;
    const bool circle = std::fabs(pan - 360) < (std::fabs(pan) + 361) * 0.001;
    if (circle) {
        g.firstPan = s->panStart;
        g.panStep = g.columns > 1 ? pan / g.columns : 0;
    } else if (g.columns > 1) {
        g.firstPan = s->panStart;
        g.panStep = pan / (g.columns - 1);
    } else {
        g.firstPan = (s->panStart + s->panEnd) / 2;
    }
    const RtDouble tilt = s->tiltEnd - s->tiltStart;
    if (std::fabs(tilt) >= 0.00001 && s->tiltSteps > 1) {
        g.rows = s->tiltSteps;
        g.firstTilt = s->tiltEnd;
        g.tiltStep = tilt / (g.rows - 1);
    } else {
        g.rows = 1;
        g.firstTilt = (s->tiltStart + s->tiltEnd) / 2;
    }
    return g;
}

struct FrameContext {
    FILE *stream;
    RtDriver *current;
    RtDriver *jpeg;
    RtImage *image;
    LightContext *lights;
    RtPoint from, to;
    RtVector up;
    RtEnum projection;
    RtDouble dimension;
};

RtStatus oneFrame(FrameContext &f, RtDouble pan, RtDouble tilt, RtNat32 count) {
    State *s = g;
    RiViewSetPinhole(nullptr, f.from, f.to, f.up, f.projection, f.dimension);
    RiViewOrbit(nullptr, pan + 180, tilt);
    if (f.lights->active) {
        const RtStatus placed = placeLights(f.lights);
        if (placed) return placed;
    }
    const off_t before = ftello(f.stream);
    RiViewAutoClipping(nullptr);
    RtStatus r;
    if (s->frameCallback) {
        r = s->frameCallback(f.image, s->written + 1, count);
        if (!RI_STATUS_FAILED(r)) r = RiDriverCopyImage(nullptr, f.image);
    } else if (drawsIntoImage(s->renderer)) {
        RtDriver *image = RiDriverFindFromName(RI_DRIVER_NAME_IMAGE);
        if (!image) return RI_ERR_FAILURE;
        r = RiDriverSet(image);
        void *previous = nullptr;
        if (r == 0) previous = imageDriverTarget(image, f.image, &r);
        if (r == 0) r = renderFrame(f.image, s->written + 1, count);
        // The image driver draws into what it drew into before: the frame
        // image is the movie's.
        imageDriverRestore(image, previous);
        if (f.current) r |= RiDriverSet(f.current);
        r |= RiDriverEnable(f.jpeg);
        if (!RI_STATUS_FAILED(r)) r = RiDriverCopyImage(nullptr, f.image);
    } else {
        r = renderFrame(f.image, s->written + 1, count);
    }
    const off_t after = ftello(f.stream);
    if (RI_STATUS_FAILED(r)) return r;
    if (before < 0 || after < before) return writeFailed();
    const RtStatus added = addSample((RtNat32)(after - before));
    return added;
}

// Frame rendering: the JPEG driver enabled beside the current driver, every
// grid position rendered and encoded, then everything undone.
RtStatus frames(FILE *stream, JpegControls *jc, RtNat32 *frameWidth, RtNat32 *frameHeight) {
    State *s = g;
    FrameContext f{};
    f.stream = stream;
    f.current = RiDriverGet();
    f.jpeg = jpegTakeOver(stream, jc);
    if (!f.jpeg) return 0x80;
    RtStatus status = RiDriverEnable(f.jpeg);
    if (RI_STATUS_FAILED(status)) return status;
    const Grid grid = gridOf(s);

    RtInt32 rect[4] = {0, -1, 0, -1};
    if (RiViewGetSubImage(nullptr, rect) != 0) rect[0] = 0, rect[1] = -1, rect[2] = 0, rect[3] = -1;
    const RtInt32 w = rect[1] - rect[0] + 1, h = rect[3] - rect[2] + 1;
    *frameWidth = w > 0 ? (RtNat32)w : 0;
    *frameHeight = h > 0 ? (RtNat32)h : 0;
    LightContext lights;
    f.lights = &lights;
    if (s->frameCallback || drawsIntoImage(s->renderer)) {
        f.image = RiImageCreate();
        if (!f.image) status = 6;
        else if (*frameWidth == 0 || *frameHeight == 0) {
            RiImageDestroy(f.image);
            f.image = nullptr;
            if (f.current) RiDriverSet(f.current);
            return 0;
        } else {
            f.image->width = *frameWidth;
            f.image->height = *frameHeight;
            const RtStatus a = RiImageAllocateData(f.image);
            if (a) status = a;
        }
    }
    s->expected = grid.rows * grid.columns;
    if (!RI_STATUS_FAILED(status) && s->lightsFollow) status = beginLights(&lights);
    if (!RI_STATUS_FAILED(status)) {
        RiViewGetPinhole(nullptr, f.from, f.to, f.up, &f.projection, &f.dimension);
        for (RtNat32 row = 0; row < grid.rows && !RI_STATUS_FAILED(status); ++row) {
            const RtDouble tilt = grid.firstTilt - row * grid.tiltStep;
            for (RtNat32 column = 0; column < grid.columns; ++column) {
                status |= oneFrame(f, grid.firstPan + column * grid.panStep, tilt, s->expected);
                if (RI_STATUS_FAILED(status)) break;
            }
        }
    }
    endLights(&lights);
    if (f.image) RiImageDestroy(f.image);
    if (f.current) status |= RiDriverSet(f.current);
    return status;
}

} // namespace
} // namespace qtvr

using namespace qtvr;

extern "C" RtStatus RiQuickTimeVRObjectMovie(void *streamArg) {
    FILE *stream = static_cast<FILE *>(streamArg);
    if (!stream) return 2;
    if (!g) return RI_NOT_STARTED;
    // Atom sizes are written by seeking back: a stream that cannot seek is
    // refused before anything is written.
    if (!seekable(stream)) return 2;
    RtStatus status = prepareWorkingView();
    if (status == 0) {
        Writer w(stream);
        JpegControls jc;
        if (fseeko(stream, 0, SEEK_SET) != 0) w.fail();
        const int64_t mdat = w.begin("mdat");
        RtNat32 width = 0, height = 0;
        if (w.ok()) status = frames(stream, &jc, &width, &height);
        if (!RI_STATUS_FAILED(status) && w.ok()) {
            w.finish(mdat);
            writeObjectHeader(w, g->written, width, height, jpegQuality(jc.driver));
        }
        jpegRestore(&jc);
        if (!w.ok() || fflush(stream) != 0 || ferror(stream)) status |= writeFailed();
    }
    status |= closeStream(stream);
    restoreView();
    return status;
}
