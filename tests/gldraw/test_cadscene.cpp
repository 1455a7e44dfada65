// The CAD-like benchmark scene (a tessellation of it made by the shared
// folder's generator) drawn by the OpenGL renderer and by the Gouraud
// scan-line renderer with "matte" materials, a distant and an ambient light
// at a usual level (0.3) and smooth shading: the pictures differ by more
// than three levels on at most 1% of the pixels, and only on silhouettes.
// The scene has 50k triangles by default to keep the sanitizer run short;
// QUARN_CADSCENE_TRIS asks for another size (the full scene is 100000).
#include "gldraw/gldraw_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "../bench/cadscene.h"
#include "quarn/rirenstd.h"

namespace gldraw {
namespace {

std::vector<unsigned char> g_rows;
int g_w = 0, g_h = 0;
RtStatus collect(RtInt32 row, void *buffer) {
    if (row < 0 || row >= g_h) return 0;
    std::memcpy(&g_rows[(size_t)row * g_w * 3], buffer, (size_t)g_w * 3);
    return 0;
}

TEST_F(GlDrawTest, CadSceneMatchesTheGouraudScanLineRendererOffSilhouettes) {
    const char *tmp = std::getenv("TMPDIR");
    const std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/quarn_gldraw_cad_" + std::to_string(getpid());
    const char *asked = std::getenv("QUARN_CADSCENE_TRIS");
    const int tris = asked && std::atoi(asked) > 0 ? std::atoi(asked) : 50000;
    const std::string cmd = "python3 '" QUARN_SOURCE_DIR "/../shared/bench/gen_scene.py' --tris " +
                            std::to_string(tris) + " --out '" + base + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "the scene generator did not run";
    quarnbench::CadMesh m;
    ASSERT_TRUE(quarnbench::loadCadMesh((base + ".mesh").c_str(), m, 5));
    std::remove((base + ".mesh").c_str());
    std::remove((base + ".view").c_str());
    const int W = 640, H = 360;
    target(W, H);
    static const double COLOURS[5][3] = {
        {0.55, 0.55, 0.5}, {0.6, 0.65, 0.75}, {0.9, 0.5, 0.15}, {0.25, 0.25, 0.3}, {0.8, 0.15, 0.15}};
    std::vector<RtMaterial *> mats;
    for (const auto &c : COLOURS) mats.push_back(material("matte", c[0], c[1], c[2]));
    quarnbench::forEachCadRun(m, 1u << 16, [&](const quarnbench::CadRun &r) {
        const std::vector<double> pos = r.gather(m.pos), nrm = r.gather(m.nrm);
        RtPrim *p = quarnbench::createCadRunMesh(r, {{RI_VERT_WORLD, &pos}, {RI_VERT_NORMAL, &nrm}});
        ASSERT_NE(p, nullptr);
        RiPrimitiveSetMaterial(p, mats[m.mat[r.start] % 5]);
        prims.push_back(p);
    });
    scene(prims);
    quarnbench::setCadView(W, H, 1, 1000);
    RtShader *sun = light("distant");
    setPoint(sun, "location", 0.35, 1, 0.55);
    setPoint(sun, "to", 0, 0, 0);
    setFloat(sun, "intensity", 0.8);
    RtShader *amb = light("ambient");
    setFloat(amb, "intensity", 0.3);
    lights({sun, amb});
    ASSERT_EQ(render(), 0u);
    const Picture gl = picture();

    g_w = W, g_h = H;
    g_rows.assign((size_t)W * H * 3, 0);
    RtData f{};
    f.type = RI_TYPE_ENUM;
    f.u.n32 = RI_STDREN_FORMAT_RGB8;
    RiControlSet(RI_CONTROL_STDREN_OUTPUT_FORMAT, &f);
    RiCallBackSet(RI_CALLBACK_STDREN_SCANLINE_OVERRIDE, (RtFunc)collect);
    const RtStatus st = RiExecute(RI_EXECUTE_STDREN_GOURAUD);
    RiCallBackSet(RI_CALLBACK_STDREN_SCANLINE_OVERRIDE, nullptr);
    ASSERT_FALSE(RI_STATUS_FAILED(st)) << std::hex << st;
    Picture scan;
    scan.w = W, scan.h = H;
    scan.rgb = g_rows;
    const Difference d = compare(gl, scan, 3);
    EXPECT_LE(d.over, W * H / 100) << "largest " << d.largest;
    // Every pixel that differs lies on a silhouette: its neighbourhood in
    // one of the pictures holds a step of more than 24 levels.
    auto edge = [&](const Picture &p, int x, int y) {
        int lo = 255, hi = 0;
        for (int j = std::max(0, y - 1); j <= std::min(H - 1, y + 1); ++j)
            for (int i = std::max(0, x - 1); i <= std::min(W - 1, x + 1); ++i)
                for (int k = 0; k < 3; ++k) lo = std::min(lo, (int)p.at(i, j)[k]), hi = std::max(hi, (int)p.at(i, j)[k]);
        return hi - lo > 24;
    };
    int inside = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            int worst = 0;
            for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(gl.at(x, y)[k] - scan.at(x, y)[k]));
            if (worst > 3 && !edge(gl, x, y) && !edge(scan, x, y)) ++inside;
        }
    EXPECT_EQ(inside, 0);
}

} // namespace
} // namespace gldraw
