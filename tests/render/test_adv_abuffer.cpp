// The A-buffer of the advanced renderer: coverage of half-planes against the
// analytic pixel overlap, the sample masks and runs a shader sees through
// the fragment callbacks, and super-sampling of the shared engine.
#include <algorithm>

#include "quarn/rishadevent.h"
#include "render/adv_fixture.h"

namespace {

using Pt = std::array<double, 2>;

// Area of the unit pixel (x, y) on the side n.(p - a) >= 0 of a line.
double halfPlaneArea(int x, int y, Pt a, Pt n) {
    std::vector<Pt> poly = {{(double)x, (double)y}, {x + 1.0, (double)y}, {x + 1.0, y + 1.0}, {(double)x, y + 1.0}};
    std::vector<Pt> out;
    auto side = [&](const Pt &p) { return n[0] * (p[0] - a[0]) + n[1] * (p[1] - a[1]); };
    for (size_t k = 0; k < poly.size(); ++k) {
        const Pt &p = poly[k], &q = poly[(k + 1) % poly.size()];
        const double sp = side(p), sq = side(q);
        if (sp >= 0) out.push_back(p);
        if ((sp >= 0) != (sq >= 0)) {
            const double t = sp / (sp - sq);
            out.push_back({p[0] + t * (q[0] - p[0]), p[1] + t * (q[1] - p[1])});
        }
    }
    double area = 0;
    for (size_t k = 0; k < out.size(); ++k) {
        const Pt &p = out[k], &q = out[(k + 1) % out.size()];
        area += p[0] * q[1] - q[0] * p[1];
    }
    return std::fabs(area) / 2;
}

// Samples seen by the probe shader at one pixel.
struct Probe {
    int x = -1, y = -1;
    int calls = 0;
    double coverage = -1;
    double runs[4][2] = {};
    RtPrim *prim = nullptr;
    int pieceVertices = 0;
    double pieceLow[2] = {1e9, 1e9}, pieceHigh[2] = {-1e9, -1e9};
    double xs = -2, ys = -2;  // the screen position the shader saw
};
Probe g_probe;

// The picture extent of the fragment's polygon clipped to the pixel.
void probePiece() {
    void *piece = reinterpret_cast<RtAdvFragmentPolygon>(RiCallBackGet(RI_CALLBACK_ADVREN_FRAGMENT_POLYGON))();
    if (!piece || !g_probe.prim) return;
    RtData d{};
    if (RiPolygonGetProperty(g_probe.prim, piece, RI_POLY_VREFS, &d) != 0 || !d.u.ptr) return;
    RtGeomReference *ring = nullptr;
    std::memcpy(&ring, d.u.ptr, sizeof ring);
    RtData res{};
    ASSERT_EQ(RiViewParamGet(12, &res), 0u);
    const RtNat32 *size = static_cast<const RtNat32 *>(res.u.ptr);
    RtGeomReference *n = ring;
    g_probe.pieceVertices = 0;
    do {
        n = n->next;
        RtData v{};
        if (RiVertexGetProperty(g_probe.prim, n->entity, RI_VERT_SCREEN, &v) != 0 || !v.u.ptr) continue;
        const double *sc = static_cast<const double *>(v.u.ptr);
        const double at[2] = {sc[0] / sc[3] * size[0], sc[1] / sc[3] * size[1]};
        for (int k = 0; k < 2; ++k) {
            g_probe.pieceLow[k] = std::min(g_probe.pieceLow[k], at[k]);
            g_probe.pieceHigh[k] = std::max(g_probe.pieceHigh[k], at[k]);
        }
        ++g_probe.pieceVertices;
    } while (n != ring && g_probe.pieceVertices < 100);
}

// The shades of polygons' points, and the polygon set-ups signalled.
int g_shades = 0, g_polygonSetUps = 0;

RtStatus countPolygonSetUp(RtShadingState *, RtNat32, void *) {
    ++g_polygonSetUps;
    return 0;
}

RtStatus probeColour(void *, RtShadingGlobals *g, void *) {
    if (g->poly) ++g_shades;
    if (g->Ci) std::memcpy(g->Co, g->Ci, sizeof g->Co);
    if (g->xp == g_probe.x && g->yp == g_probe.y) {
        ++g_probe.calls;
        g_probe.xs = g->xs, g_probe.ys = g->ys;
        g_probe.coverage = reinterpret_cast<RtAdvFragmentCoverage>(RiCallBackGet(RI_CALLBACK_ADVREN_FRAGMENT_COVERAGE))();
        g_probe.prim = reinterpret_cast<RtAdvFragmentPrimitive>(RiCallBackGet(RI_CALLBACK_ADVREN_FRAGMENT_PRIMITIVE))();
        reinterpret_cast<RtAdvFragmentRuns>(RiCallBackGet(RI_CALLBACK_ADVREN_FRAGMENT_RUNS))(
            g_probe.runs[0], g_probe.runs[1], g_probe.runs[2], g_probe.runs[3]);
        probePiece();
    }
    return 0;
}

class AdvRenABuffer : public AdvRenderTest {
protected:
    void SetUp() override {
        AdvRenderTest::SetUp();
        if (!RiShaderPrototypeFind(RI_SHADER_CLASS_COLOUR, "advren probe")) {
            RtStatus st = createShader(RI_SHADER_CLASS_COLOUR, "advren probe", {});
            const RtData p = makeFunc((RtFunc)probeColour);
            RiShaderSetEntry(2, &p);
            RiShaderSetEntry(3, &p);
            ASSERT_EQ(RiShaderPrototypeCommit(st), 0u);
        }
        ASSERT_EQ(RiMaterialSetShaderByPrototype(material, RI_SHADER_CLASS_COLOUR, "advren probe"), 0u);
        g_probe = Probe{};
        RtData f{};
        ASSERT_EQ(RiControlGet(RI_CONTROL_STDREN_OUTPUT_FORMAT, &f), 0u);
        oldFormat = f.u.n32;
        setNat(RI_CONTROL_STDREN_OUTPUT_FORMAT, RI_STDREN_FORMAT_RGB_DOUBLE, RI_TYPE_ENUM);
    }
    void TearDown() override {
        setNat(RI_CONTROL_STDREN_OUTPUT_FORMAT, oldFormat, RI_TYPE_ENUM);
        AdvRenderTest::TearDown();
    }
    // A black polygon given in picture positions on the plane z = 0.
    void blackPolygon(const std::vector<Pt> &pts) {
        std::vector<StdPos> w;
        for (const Pt &p : pts) w.push_back(pictureToWorld(p[0], p[1], W, H));
        polygon(w, {0, 0, 0});
    }
    // One polygon of one colour, as a primitive of its own.
    void polygon(const std::vector<StdPos> &w, const StdPos &colour, RtMaterial *with = nullptr) {
        std::vector<StdPos> colours(w.size(), colour);
        RtPropertyId ids[2] = {RI_VERT_WORLD, RI_VERT_COLOUR};
        RtData data[2] = {makePointer((void *)w.data()), makePointer((void *)colours.data())};
        const RtNat32 nverts[1] = {(RtNat32)w.size()};
        std::vector<RtNat32> idx(w.size());
        for (size_t k = 0; k < w.size(); ++k) idx[k] = (RtNat32)k;
        RtPrim *p = RiPrimitiveCreateMesh(1, nullptr, nverts, idx.data(), 2, ids, data);
        ASSERT_NE(p, nullptr);
        RiPrimitiveSetSidedness(p, 1);
        ASSERT_EQ(RiPrimitiveSetMaterial(p, with ? with : material), 0u);
        prims.push_back(p);
    }
    static constexpr int W = 32, H = 24;
    RtNat32 oldFormat = RI_STDREN_FORMAT_RGB8;
};

TEST_F(AdvRenABuffer, BlackHalfPlaneGivesOneMinusCoverage) {
    struct Row {
        const char *name;
        Pt a, b;  // the edge; the covered side is to its right (rows down)
    };
    const Row rows[] = {
        {"vertical", {10.375, -10}, {10.375, 40}},
        {"diagonal", {-4, -10}, {46, 40}},
        {"rising", {70, -3}, {-30, 47}},
        {"flat", {-30, -3}, {70, 47}},
        {"falling", {36, -10}, {-14, 40}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        camera(W, H, {0, 0, 10}, {0, 0, 0}, 40, RI_VIEW_PARALLEL);
        whiteBackground();
        const Pt d = {r.b[0] - r.a[0], r.b[1] - r.a[1]};
        const Pt n = {-d[1], d[0]};  // rows down: to the right of the direction
        const double len = std::sqrt(n[0] * n[0] + n[1] * n[1]);
        const Pt far = {n[0] / len * 200, n[1] / len * 200};
        blackPolygon({r.a, r.b, {r.b[0] + far[0], r.b[1] + far[1]}, {r.a[0] + far[0], r.a[1] + far[1]}});
        setScene();
        StdPicture pic;
        ASSERT_EQ(render(RI_EXECUTE_ADVREN_FULL, pic, W, H), 0u);
        int partial = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const double cover = halfPlaneArea(x, y, r.a, n);
                partial += cover > 0 && cover < 1;
                for (int c = 0; c < 3; ++c)
                    ASSERT_NEAR(pic.at(x, y, c), 1.0 - cover, 1.0 / 32 + 1e-9) << x << "," << y;
            }
        EXPECT_GT(partial, 10);
        RiPrimitiveListSet(nullptr);
        for (RtPrim *p : prims) {
            RiPrimitiveSetMaterial(p, nullptr);
            RiPrimitiveDestroy(p);
        }
        prims.clear();
    }
}

TEST_F(AdvRenABuffer, ShadersSeeTheFragmentMaskAndItsSampleRuns) {
    struct Row {
        const char *name;
        std::vector<Pt> polygon;  // relative to the probed pixel
        double coverage;
        double runs[4][2];
    };
    const Row rows[] = {
        // The top row's samples 2 to 5 only.
        {"top row", {{0.25, 0}, {0.75, 0}, {0.75, 0.25}, {0.25, 0.25}}, 0.125,
         {{0.3125, 0.125}, {0.6875, 0.125}, {0.3125, 0.125}, {0.6875, 0.125}}},
        // The right half: the table entry of the segment at x = 0.5.
        {"right half", {{0.5, -3}, {6, -3}, {6, 4}, {0.5, 4}}, 0.5,
         {{0.5625, 0.125}, {0.9375, 0.125}, {0.5625, 0.875}, {0.9375, 0.875}}},
        // The middle rows, left three quarters.
        {"middle rows", {{-3, 0.25}, {0.75, 0.25}, {0.75, 0.75}, {-3, 0.75}}, 0.375,
         {{0.0625, 0.375}, {0.6875, 0.375}, {0.0625, 0.625}, {0.6875, 0.625}}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        camera(W, H, {0, 0, 10}, {0, 0, 0}, 40, RI_VIEW_PARALLEL);
        g_probe = Probe{};
        g_probe.x = 12, g_probe.y = 9;
        std::vector<Pt> pts;
        for (const Pt &p : r.polygon) pts.push_back({p[0] + 12, p[1] + 9});
        blackPolygon(pts);
        setScene();
        StdPicture pic;
        ASSERT_EQ(render(RI_EXECUTE_ADVREN_FULL, pic, W, H), 0u);
        ASSERT_GE(g_probe.calls, 1);
        EXPECT_DOUBLE_EQ(g_probe.coverage, r.coverage);
        EXPECT_NE(g_probe.prim, nullptr);
        // The polygon clipped to the pixel lies inside it.
        EXPECT_GE(g_probe.pieceVertices, 3);
        EXPECT_GE(g_probe.pieceLow[0], 12 - 1e-6);
        EXPECT_LE(g_probe.pieceHigh[0], 13 + 1e-6);
        EXPECT_GE(g_probe.pieceLow[1], 9 - 1e-6);
        EXPECT_LE(g_probe.pieceHigh[1], 10 + 1e-6);
        // The screen position is the fragment's, also for the polygon's
        // first fragment (whose set-up clears it).
        EXPECT_GE(g_probe.xs, 12.0 / W);
        EXPECT_LE(g_probe.xs, 13.0 / W);
        EXPECT_GE(g_probe.ys, 9.0 / H);
        EXPECT_LE(g_probe.ys, 10.0 / H);
        for (int k = 0; k < 4; ++k) {
            EXPECT_DOUBLE_EQ(g_probe.runs[k][0], r.runs[k][0]) << k;
            EXPECT_DOUBLE_EQ(g_probe.runs[k][1], r.runs[k][1]) << k;
        }
        RiPrimitiveListSet(nullptr);
        for (RtPrim *p : prims) {
            RiPrimitiveSetMaterial(p, nullptr);
            RiPrimitiveDestroy(p);
        }
        prims.clear();
    }
}

TEST_F(AdvRenABuffer, EveryFragmentShadedSignalsItsPolygonsSetUp) {
    // A handler of the polygon event sees a set-up for every fragment, also
    // where the polygon is current from the fragment before.
    RtEventHandler *h = RiEventHandlerCreate();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(RiEventHandlerCallBackSet(h, RI_EVENT_POLYGON_SETUP, countPolygonSetUp), 0u);
    ASSERT_EQ(RiEventHandlerRegister(h), 0u);
    camera(W, H, {0, 0, 10}, {0, 0, 0}, 40, RI_VIEW_PARALLEL);
    blackPolygon({{4.3, 3.6}, {20.2, 5.1}, {9.7, 17.4}});
    setScene();
    g_shades = g_polygonSetUps = 0;
    StdPicture pic;
    ASSERT_EQ(render(RI_EXECUTE_ADVREN_FULL, pic, W, H), 0u);
    EXPECT_GT(g_shades, 50);
    EXPECT_EQ(g_polygonSetUps, g_shades);
    ASSERT_EQ(RiEventHandlerUnregister(h), 0u);
    RiEventHandlerDestroy(h);
}

TEST_F(AdvRenABuffer, SeamOfOneMeshIsNotDarkened) {
    // A white quad of two triangles sharing a diagonal, on no background: the
    // pixels along the diagonal add up to full coverage.
    camera(W, H, {0, 0, 10}, {0, 0, 0}, 40, RI_VIEW_PARALLEL);
    const Pt corners[4] = {{4.3, 3.1}, {27.6, 2.2}, {26.2, 20.7}, {5.1, 21.4}};
    std::vector<StdPos> w;
    for (const Pt &c : corners) w.push_back(pictureToWorld(c[0], c[1], W, H));
    std::vector<StdPos> colours(4, StdPos{1, 1, 1});
    RtPropertyId ids[2] = {RI_VERT_WORLD, RI_VERT_COLOUR};
    RtData data[2] = {makePointer((void *)w.data()), makePointer((void *)colours.data())};
    const RtNat32 nverts[2] = {3, 3}, idx[6] = {0, 1, 2, 0, 2, 3};
    RtPrim *p = RiPrimitiveCreateMesh(2, nullptr, nverts, idx, 2, ids, data);
    ASSERT_NE(p, nullptr);
    RiPrimitiveSetSidedness(p, 1);
    ASSERT_EQ(RiPrimitiveSetMaterial(p, material), 0u);
    prims.push_back(p);
    setScene();
    StdPicture pic;
    ASSERT_EQ(render(RI_EXECUTE_ADVREN_FULL, pic, W, H), 0u);
    int seam = 0;
    for (int x = 7; x <= 24; ++x) {
        // The diagonal from corner 0 to corner 2 at this column.
        const double t = (x + 0.5 - corners[0][0]) / (corners[2][0] - corners[0][0]);
        const int y = (int)(corners[0][1] + t * (corners[2][1] - corners[0][1]));
        for (int c = 0; c < 3; ++c) ASSERT_NEAR(pic.at(x, y, c), 1.0, 1e-9) << x << "," << y;
        ++seam;
    }
    EXPECT_GT(seam, 10);
    // Outside the quad: black.
    EXPECT_EQ(pic.at(0, 0, 0), 0.0);
}

TEST_F(AdvRenABuffer, CrossingSurfacesBlendOnlyWhereTheyInterpenetrate) {
    camera(33, 25);
    const StdPos G = {0, 1, 0}, R = {1, 0, 0};
    polygon({StdPos{-3, -3, 0}, StdPos{3, -3, 0}, StdPos{3, 3, 0}, StdPos{-3, 3, 0}}, G);
    polygon({StdPos{-3, -3, -1.5}, StdPos{3, -3, 1.5}, StdPos{3, 3, 1.5}, StdPos{-3, 3, -1.5}}, R);
    setScene();
    StdPicture pic;
    ASSERT_EQ(render(RI_EXECUTE_ADVREN_FULL, pic, 33, 25), 0u);
    const int row = 12;
    const double cross = worldToPicture({0, 0, 0}, 33, 25)[0];
    const int from = (int)worldToPicture({-2.5, 0, 0}, 33, 25)[0], to = (int)worldToPicture({2.5, 0, 0}, 33, 25)[0];
    int blended = 0;
    for (int x = from; x <= to; ++x) {
        SCOPED_TRACE(x);
        const double r = pic.at(x, row, 0), g = pic.at(x, row, 1);
        EXPECT_NEAR(r + g, 1.0, 1e-9);
        if (std::fabs(x + 0.5 - cross) > 1.5) {
            EXPECT_EQ(x + 0.5 < cross ? g : r, 1.0);
        } else if (r > 0 && g > 0) {
            ++blended;
        }
    }
    EXPECT_GE(blended, 1);
}

// A background that varies over the picture: its colour is the position.
RtStatus positionSky(void *, RtShadingGlobals *g, void *) {
    g->Cb[0] = g->xs, g->Cb[1] = g->ys, g->Cb[2] = 0.5;
    return 0;
}

TEST_F(AdvRenABuffer, EachEmptyPixelOfARunIsShadedAtItsOwnPosition) {
    // A square in the middle of the picture leaves runs of empty pixels on
    // both sides of it: with a background each one is shaded where it is,
    // without one each is black.
    camera(33, 25);
    polygon({StdPos{-1, -1, 0}, StdPos{1, -1, 0}, StdPos{1, 1, 0}, StdPos{-1, 1, 0}}, StdPos{1, 1, 1});
    setScene();
    const int row = 12, left = (int)worldToPicture({-1, 0, 0}, 33, 25)[0] - 1,
              right = (int)worldToPicture({1, 0, 0}, 33, 25)[0] + 1;
    ASSERT_GT(left, 3);
    ASSERT_LT(right, 30);
    for (bool sky : {true, false}) {
        SCOPED_TRACE(sky ? "background" : "none");
        if (sky) {
            if (!RiShaderPrototypeFind(RI_SHADER_CLASS_BACKGROUND, "advren position")) {
                RtStatus st = createShader(RI_SHADER_CLASS_BACKGROUND, "advren position", {});
                const RtData p = makeFunc((RtFunc)positionSky);
                RiShaderSetEntry(2, &p);
                RiShaderSetEntry(3, &p);
                ASSERT_EQ(RiShaderPrototypeCommit(st), 0u);
            }
            RtShader *bg = RiShaderCreate(RI_SHADER_CLASS_BACKGROUND, "advren position");
            ASSERT_NE(bg, nullptr);
            shaders.push_back(bg);
            ASSERT_EQ(RiBackgroundSet(bg), 0u);
        } else {
            ASSERT_EQ(RiBackgroundSet(nullptr), 0u);
        }
        StdPicture pic;
        ASSERT_EQ(render(RI_EXECUTE_ADVREN_FULL, pic, 33, 25), 0u);
        for (int y : {0, row, 24})
            for (int x = 0; x < 33; ++x) {
                if (y == row && x >= left && x <= right) continue;
                SCOPED_TRACE(testing::Message() << x << "," << y);
                EXPECT_NEAR(pic.at(x, y, 0), sky ? (x + 0.5) / 33 : 0.0, 1e-9);
                EXPECT_NEAR(pic.at(x, y, 1), sky ? (y + 0.5) / 25 : 0.0, 1e-9);
                EXPECT_EQ(pic.at(x, y, 2), sky ? 0.5 : 0.0);
            }
        // The square itself is white either way.
        EXPECT_EQ(pic.at((left + right) / 2, row, 0), 1.0);
    }
}

TEST_F(AdvRenABuffer, TheNextFrameOfTheSceneIsTheSame) {
    // Two meshes of triangles sharing their edges, crossing many rows: the
    // second frame's polygons take the vertices the first one's gave back,
    // and make the same picture.
    camera(40, 30);
    for (int m = 0; m < 2; ++m) {
        std::vector<StdPos> w, colours;
        std::vector<RtNat32> nverts, idx;
        const double z = m ? 0.5 : 0;
        for (int j = 0; j <= 4; ++j)
            for (int i = 0; i <= 4; ++i) {
                w.push_back({-3 + 1.5 * i + m * 0.7, -3 + 1.5 * j + 0.3 * i, z + 0.1 * i * j});
                colours.push_back({0.2 * i, 0.2 * j, m ? 1.0 : 0.5});
            }
        for (RtNat32 j = 0; j < 4; ++j)
            for (RtNat32 i = 0; i < 4; ++i) {
                const RtNat32 a = 5 * j + i;
                for (RtNat32 v : {a, a + 1, a + 6, a, a + 6, a + 5}) idx.push_back(v);
                nverts.push_back(3), nverts.push_back(3);
            }
        RtPropertyId ids[2] = {RI_VERT_WORLD, RI_VERT_COLOUR};
        RtData data[2] = {makePointer((void *)w.data()), makePointer((void *)colours.data())};
        RtPrim *p = RiPrimitiveCreateMesh((RtNat32)nverts.size(), nullptr, nverts.data(), idx.data(), 2, ids, data);
        ASSERT_NE(p, nullptr);
        RiPrimitiveSetSidedness(p, 1);
        ASSERT_EQ(RiPrimitiveSetMaterial(p, material), 0u);
        prims.push_back(p);
    }
    setScene();
    StdPicture first, second;
    ASSERT_EQ(render(RI_EXECUTE_ADVREN_FULL, first, 40, 30), 0u);
    ASSERT_EQ(render(RI_EXECUTE_ADVREN_FULL, second, 40, 30), 0u);
    int covered = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            covered += first.at(x, y, 2) > 0;
            for (int c = 0; c < 3; ++c) ASSERT_EQ(second.at(x, y, c), first.at(x, y, c)) << x << "," << y;
        }
    EXPECT_GT(covered, 100);
}

RtStatus blueFallback(RtDouble out[3]) {
    out[0] = 0, out[1] = 0, out[2] = 1;
    return 0;
}

// The vertex colour, half transparent.
RtStatus abufHalfClearColour(void *, RtShadingGlobals *g, void *) {
    if (g->Ci) std::memcpy(g->Co, g->Ci, sizeof g->Co);
    g->To[0] = g->To[1] = g->To[2] = 0.5;
    return 0;
}

TEST_F(AdvRenABuffer, AtTheTransparencyDepthLimitOnlyWhatIsSeenThroughTakesTheFallback) {
    // A red square in front of a green one. Within the limits the front
    // surface's colour; at a transparency depth of 1 an opaque front square
    // still shows its own colour (nothing behind it needs a ray), while a
    // half transparent one takes the fallback's colour for the ray that is
    // not traced.
    if (!RiShaderPrototypeFind(RI_SHADER_CLASS_COLOUR, "advren half clear")) {
        RtStatus st = createShader(RI_SHADER_CLASS_COLOUR, "advren half clear", {});
        const RtData p = makeFunc((RtFunc)abufHalfClearColour);
        RiShaderSetEntry(2, &p);
        RiShaderSetEntry(3, &p);
        ASSERT_EQ(RiShaderPrototypeCommit(st), 0u);
    }
    RtMaterial *clear = RiMaterialCreate();
    ASSERT_NE(clear, nullptr);
    ASSERT_EQ(RiMaterialSetShaderByPrototype(clear, RI_SHADER_CLASS_COLOUR, "advren half clear"), 0u);
    ASSERT_EQ(RiMaterialSetShaderByPrototype(clear, RI_SHADER_CLASS_REFLECTANCE, "stdren unlit"), 0u);
    const RtFunc savedFallback = RiCallBackGet(RI_CALLBACK_STDREN_RAY_FALLBACK);
    ASSERT_EQ(RiCallBackSet(RI_CALLBACK_STDREN_RAY_FALLBACK, (RtFunc)blueFallback), 0u);
    RiSystemUpdate();
    RtData limit{};
    ASSERT_EQ(RiControlGet(RI_CONTROL_STDREN_RAY_DEPTH_TRANSPARENCY, &limit), 0u);
    camera(W, H);
    const auto centre = worldToPicture({0, 0, 1}, W, H);
    const int cx = (int)centre[0], cy = (int)centre[1];
    struct Row {
        bool transparent;
        RtNat32 limit;
        std::array<double, 3> centre;
    };
    const Row rows[] = {{false, 10, {1.0, 0.0, 0.0}}, {false, 1, {1.0, 0.0, 0.0}}, {true, 1, {0.0, 0.0, 1.0}}};
    polygon({StdPos{-3, -3, 0}, StdPos{3, -3, 0}, StdPos{3, 3, 0}, StdPos{-3, 3, 0}}, {0, 1, 0});
    polygon({StdPos{-1, -1, 1}, StdPos{1, -1, 1}, StdPos{1, 1, 1}, StdPos{-1, 1, 1}}, {1, 0, 0});
    setScene();
    RtPrim *front = prims.back();
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.transparent << " " << r.limit);
        ASSERT_EQ(RiPrimitiveSetMaterial(front, r.transparent ? clear : material), 0u);
        setNat(RI_CONTROL_STDREN_RAY_DEPTH_TRANSPARENCY, r.limit);
        StdPicture pic;
        ASSERT_EQ(render(RI_EXECUTE_ADVREN_FULL, pic, W, H), 0u);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(pic.at(cx, cy, c), r.centre[(size_t)c], 1e-9) << c;
    }
    setNat(RI_CONTROL_STDREN_RAY_DEPTH_TRANSPARENCY, limit.u.n32);
    RiCallBackSet(RI_CALLBACK_STDREN_RAY_FALLBACK, savedFallback);
    RiSystemUpdate();
    RiPrimitiveSetMaterial(front, material);
    RiMaterialDestroy(clear);
}

TEST_F(AdvRenABuffer, FragmentsOfOneSurfaceMergeUnlessMergingIsOff) {
    // A tilted quad of two triangles of one mesh; at a pixel on the shared
    // diagonal the shader sees one merged fragment covering the pixel, or,
    // with merging off, the two parts.
    const Pt corners[4] = {{4.3, 3.1}, {27.6, 2.2}, {26.2, 20.7}, {5.1, 21.4}};
    struct Row {
        double threshold;
        bool merged;
    };
    const Row rows[] = {{0.99, true}, {-1.0, false}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.threshold);
        camera(W, H, {0, 0, 10}, {0, 0, 0}, 40, RI_VIEW_PARALLEL);
        std::vector<StdPos> w;
        for (const Pt &c : corners) {
            StdPos p = pictureToWorld(c[0], c[1], W, H);
            p[2] = 0.2 * p[0];
            w.push_back(p);
        }
        std::vector<StdPos> colours(4, StdPos{1, 1, 1});
        RtPropertyId ids[2] = {RI_VERT_WORLD, RI_VERT_COLOUR};
        RtData data[2] = {makePointer((void *)w.data()), makePointer((void *)colours.data())};
        const RtNat32 nverts[2] = {3, 3}, idx[6] = {0, 1, 2, 0, 2, 3};
        RtPrim *p = RiPrimitiveCreateMesh(2, nullptr, nverts, idx, 2, ids, data);
        ASSERT_NE(p, nullptr);
        RiPrimitiveSetSidedness(p, 1);
        ASSERT_EQ(RiPrimitiveSetMaterial(p, material), 0u);
        prims.push_back(p);
        setScene();
        RtData t{};
        t.type = RI_TYPE_FLOAT;
        t.u.d = r.threshold;
        ASSERT_EQ(RiControlSet(RI_CONTROL_ADVREN_MERGE_THRESHOLD, &t), 0u);
        g_probe = Probe{};
        g_probe.x = 12, g_probe.y = 9;
        StdPicture pic;
        ASSERT_EQ(render(RI_EXECUTE_ADVREN_FULL, pic, W, H), 0u);
        t.u.d = 0.99;
        ASSERT_EQ(RiControlSet(RI_CONTROL_ADVREN_MERGE_THRESHOLD, &t), 0u);
        if (r.merged) {
            EXPECT_EQ(g_probe.calls, 1);
            EXPECT_DOUBLE_EQ(g_probe.coverage, 1.0);
        } else {
            EXPECT_EQ(g_probe.calls, 2);
            EXPECT_GT(g_probe.coverage, 0.0);
            EXPECT_LT(g_probe.coverage, 1.0);
        }
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(pic.at(12, 9, c), 1.0, 1e-9);
        RiPrimitiveListSet(nullptr);
        RiPrimitiveSetMaterial(p, nullptr);
        RiPrimitiveDestroy(p);
        prims.clear();
    }
}

TEST_F(AdvRenABuffer, AFragmentSampledOnItsPolygonsLowestRowTakesItsOwnColour) {
    // A red sliver in front of a green square. In pixel (9, 8) the sliver
    // reaches only its lowest vertex, on the row of the fragment's sample
    // point, where none of its edges spans the row; the fragment is still
    // shaded from the sliver, not given the colour of the last fragment
    // shaded (the green square's, in the pixel before).
    camera(W, H, {0, 0, 10}, {0, 0, 0}, 40, RI_VIEW_PARALLEL);
    const Pt sliver[3] = {{8.5, 5.7578125}, {6.671875, 7.70703125}, {9.49609375, 8.625}};
    std::vector<StdPos> back;
    for (const Pt &c : std::vector<Pt>{{2, 2}, {20, 2}, {20, 20}, {2, 20}}) {
        StdPos q = pictureToWorld(c[0], c[1], W, H);
        q[2] = -1;
        back.push_back(q);
    }
    polygon(back, {0, 1, 0});
    std::vector<StdPos> front;
    for (const Pt &c : sliver) front.push_back(pictureToWorld(c[0], c[1], W, H));
    polygon(front, {1, 0, 0});
    setScene();
    StdPicture pic;
    ASSERT_EQ(render(RI_EXECUTE_ADVREN_FULL, pic, W, H), 0u);
    // Each pixel is opaque red over opaque green: its red is the share of
    // its 32 samples the sliver covers, a whole number of 32nds (a fragment
    // given a blend of other pixels' colours would break this), and the two
    // add up to one.
    for (int y = 5; y <= 9; ++y)
        for (int x = 6; x <= 10; ++x) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            const double red = pic.at(x, y, 0) * 32;
            EXPECT_NEAR(red, std::round(red), 1e-9);
            EXPECT_NEAR(pic.at(x, y, 0) + pic.at(x, y, 1), 1.0, 1e-9);
            EXPECT_EQ(pic.at(x, y, 2), 0.0);
        }
    EXPECT_GT(pic.at(9, 8, 0), 0.0);
}

} // namespace

namespace {

class AdvRenSuperSample : public AdvRenderTest {};

TEST_F(AdvRenSuperSample, FourTimesEqualsTheLargeRenderBoxFilteredDown) {
    const RtNat32 ids[] = {RI_EXECUTE_ADVREN_PREVIEW, RI_EXECUTE_ADVREN_INTERMEDIATE, RI_EXECUTE_ADVREN_FULL, RI_EXECUTE_STDREN_FLAT,
                           RI_EXECUTE_STDREN_GOURAUD};
    triangle({StdPos{-3, -3, 0}, StdPos{3, -2, 0.5}, StdPos{0.5, 3, -0.5}}, {StdPos{1, 0, 0}, StdPos{0, 1, 0}, StdPos{0, 0, 1}});
    triangle({StdPos{-4, 1, -1}, StdPos{2, 2.5, 1}, StdPos{-2, -3.5, 0.2}}, {StdPos{1, 1, 0}, StdPos{0, 1, 1}, StdPos{1, 0, 1}});
    setScene();
    constexpr int w = 16, h = 12, s = 4;
    for (RtNat32 id : ids) {
        SCOPED_TRACE(testing::Message() << std::hex << id);
        camera(w * s, h * s);
        setNat(RI_CONTROL_STDREN_SUPERSAMPLE, 1);
        ASSERT_EQ(renderToImage(id, w * s, h * s), 0u);
        std::vector<int> large((size_t)w * s * h * s * 3);
        for (int y = 0; y < h * s; ++y)
            for (int x = 0; x < w * s; ++x)
                for (int c = 0; c < 3; ++c) large[((size_t)y * w * s + x) * 3 + c] = pixel(x, y)[c];
        camera(w, h);
        setNat(RI_CONTROL_STDREN_SUPERSAMPLE, s);
        ASSERT_EQ(renderToImage(id, w, h), 0u);
        setNat(RI_CONTROL_STDREN_SUPERSAMPLE, 1);
        int mixed = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) {
                    int sum = 0, lo = 255, hi = 0;
                    for (int j = 0; j < s; ++j)
                        for (int i = 0; i < s; ++i) {
                            const int v = large[((size_t)(y * s + j) * w * s + x * s + i) * 3 + c];
                            sum += v, lo = std::min(lo, v), hi = std::max(hi, v);
                        }
                    mixed += lo != hi;
                    ASSERT_NEAR(pixel(x, y)[c], sum / (double)(s * s), 1.0) << x << "," << y << " channel " << c;
                }
        EXPECT_GT(mixed, 10);
    }
}

} // namespace
