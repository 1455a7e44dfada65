// Pictures of the A-buffer kept from a known-good render: overlapping,
// intersecting and transparent polygons, edges shared by neighbours,
// sub-pixel slivers and polygons ending exactly on pixel boundaries. Every
// channel must stay within one 8-bit level of the kept picture. With
// ABG_RECORD set in the environment the test prints the pictures instead.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "render/adv_fixture.h"

namespace {

using AbgPt = std::array<double, 2>;

// Colour from the vertices, half transparent.
RtStatus abgGlassColour(void *, RtShadingGlobals *g, void *) {
    // When no vertex colour is supplied, Co keeps the value it came in with.
    if (g->Ci) std::memcpy(g->Co, g->Ci, sizeof g->Co);
    g->To[0] = g->To[1] = g->To[2] = 0.5;
    return 0;
}

// One picture is 20 * 14 = 280 pixels, or 1680 hex digits at six per pixel. onPicture and
// renderHex use the same size, so changing it makes the kept pictures and the polygon positions
// invalid together.
constexpr int ABG_W = 20, ABG_H = 14;

// The name is the key by which check finds the picture, so it has to match the text that the test
// passes.
struct AbgScene {
    const char *name;
    const char *picture;  // ABG_W x ABG_H pixels, rows top down, two hex digits per channel
};

// The adjacent string pieces join into one string, each piece holding one row of 20 * 6 = 120
// digits. A missing or shortened piece changes the total length, which check compares before it
// looks at a single pixel.
const AbgScene ABG_SCENES[] = {
    {"overlap",
     "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f7ffb7b7ffffffffffffffffffffffffffffffffffffffffffff"
     "ffffffff9f9fff4040ff6060ff8080ff9f9fffbfbfffbfbfffdfdfffffffc7c7ff2828ff0000ffcfcfffffffffffffffffffffffffffffffffffffff"
     "ffffffffcfcfff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000df0020bf0040bf0040c72860ff8080ffb7b7ffffffffffffffffffffffff"
     "ffffffffffffff5050ff00009f60008080009f6000bf4000df2000ff0000ff0000ff0000ff0000ff0000ef2838ffefefffffffffffffffffffffffff"
     "ffffffffffffffafafff0000cf300000ff0000ff0000ff0000ff0000ff0020df0040bf00609f00808000186087a7e7bfdfffdfffffffffffffffffff"
     "ffffffffffffffffffff1818ff000050af0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0008ff08b7ffb7ffffff"
     "fffffffffffff7f7ffb7488fff0000cf300000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0008ff08b7ffb7ffffffffffff"
     "ffffffd7d7ff3838ff1800e7f70008ff000050af0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000f7080048b7cfcfffffffffffffff"
     "d7d7ff2828ff0000ff0000ff8f0070ff0000cf300000ff0000ff0000ff0000ff0000ff0000ff0000ff0000df200028d70000ff3030fff7f7ffffffff"
     "ffffffffffffffffffdfdfffd7a7cfff0000ff000050af0000ff0000ff0000ff0000ff0000ff0000d7280020df0000ff0000ff0000ff8f8fffffffff"
     "ffffffffffffffffffffffffffffffff3030ff0000cf300000ff0000ff0000ff0000ff0048ff489fafef8080ff6060ff4040ff2020ff0808ffcfcfff"
     "ffffffffffffffffffffffffffffffffafafff0000ff808050ff5000ff0000ff0050ff50f7fff7ffffffffffffffffffffffffffffffffffffefefff"
     "fffffffffffffffffffffffffffffffff7f7ff7878ffffffe7ffe708ff0860ff60f7fff7ffffffffffffffffffffffffffffffffffffffffffffffff"
     "ffffffffffffffffffffffffffffffffffffffffffffffffffffffcfffcfffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"},
    {"fan",
     "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "0000000000000000000000000000000000000000000e17101c2f212649313d7d534595620a1a10000000000000000000000000000000000000000000"
     "00000000000000000000000000000000000027372989bf9389c79889cf9e88d6a37ddaa04cbd78091b10000000000000000000000000000000000000"
     "000000000000000000000000000000000000708e6ea1c4a3b1d6b8b1ddbdb1e6c396e5b572e29f44c479081c10000000000000000000000000000000"
     "0000000000000000000000000000001b1f189cb194b3c7afcadccad8ecddd5f3e0b0f0ca8cedb469ea9f3ac274000000000000000000000000000000"
     "0000000000000000000000000000005b5d4eafb29ec6c9bbdbddd4f0f1edf3f7f3caecd5a7dcb883cf9a295739000000000000000000000000000000"
     "000000000000000000000000000000050504685f55baaa9fd0beb8e5d3d2ebc9cfe8c1c7c5b1a991947e040504000000000000000000000000000000"
     "000000000000000000000000000000000000000000413431b48f8ccf9fa2d4969eda8c9bde8195533638000000000000000000000000000000000000"
     "000000000000000000000000000000000000000000000000171011301f20180f10000000000000000000000000000000000000000000000000000000"
     "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"},
    {"intersect",
     "ffffffffffffffffffffffffffffffffffffffffffdfdfff9f9fff6060ff2020ff8080ffffffffffffffffffffffffffffffffffffffffffffffffff"
     "fffffffffffffffffffffffffffffffffffff7f7ff0808ff0000ff0000ff0000ffafaffffffffffffffffffffffff7f7ffffffffffffffffffffffff"
     "ffffffffffffffffffffffffffffffffffffffffff3030ff0000ff0000ff0000ffdf4868ff4040ff2020ff0000ff8f8fffffffffffffffffffffffff"
     "ffffffffffffffffffffffff70ff7040e72840bf0010509f0000ff0000ff2000dfff0000ff0000ff0000ff0000df7050ffffffffffffffffffffffff"
     "ffffffffffffffffffffffff40ff4000ff0000ff00009f600000ff0000ff5000afff0000ff0000ff0000ff0000ef5040ffffffffffffffffffffffff"
     "ffffffffffffffffffffffff40ff4000ff0000ff0000df200000ff0000ff800080ff0000ff0000ff0000ff0000ff3030ffffffffffffffffffffffff"
     "ffffffffffffffffffffffff40ff4000ff0000ff0000ff000010ef0000ffd2002dff0000ff0000ff0000ff0000ff1010ffffffffffffffffffffffff"
     "ffffffffffffffffffffffff40ff4000ff0000ff0000ff0000ab54870078ff0000ff0000ff0000ff0000ff0000ff0000ffefefffffffffffffffffff"
     "ffffffffffffffffffffffff40ff4000ff0000ff0000ff0000ff0004fb00ff0000ff0000ff0000ff0000ff0000ff0000ffcfcfffffffffffffffffff"
     "ffffffffffffffffffffffff40ff4000ff0000ff0000ff0000ff0003fc00ff0000ff0000ff0000ff0000ff0000ff0000ffafafffffffffffffffffff"
     "ffffffffffffffffffffffff70ff7040ff4040ff4040ff4040ff4029e640ff2020ff0000ff0000ff0000ff0000ff0000ff8f8fffffffffffffffffff"
     "ffffffffffffffffffffffffffffffffffffffffffffffffffffffd7d7ffffffffffffffffffffffdfdfffbfbfffbfbfffdfdfffffffffffffffffff"
     "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
     "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"},
    {"glass",
     "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
     "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
     "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffeffffff7ffffffffffffffffffffffffffffffffffffffffffffffffffffff"
     "fffffffffffffffffffffffff1c67eecb353ecb353ecb353ecb353ffd24df2c76cd8baa1e6f2ffd9ecffe6f2ffffffffffffffffffffffffffffffff"
     "ffffffffffffffffffffffffecb353e6991ad599479799ed99ccffd1fcffbae9ff99ccff99ccff99ccffc6e2ffffffffffffffffffffffffffffffff"
     "ffffffffffffffffffffffffecb353e5991aca996599ccff99ccffdcffffc6f2ff99ccff99ccff99ccffbfdfffffffffffffffffffffffffffffffff"
     "ffffffffffffffffffffffffecb353e6991abe998399ccff99ccffe7ffffd1fcff99ccff99ccff99ccffb9dcffffffffffffffffffffffffffffffff"
     "ffffffffffffffffffffffffecb353e5991ab9999399ccff99ccfffdffffdcffff99ccff99ccff99ccffb3d9ffffffffffffffffffffffffffffffff"
     "ffffffffffffffffffffffffecb353e6991ab399a299ccff99ccffffffffe7ffff99ccff99ccff99ccffacd6ffffffffffffffffffffffffffffffff"
     "ffffffffffffffffffffffffecb353e6991ad2994eb99993b99993ffff64fff28ca5a1e1b3d9ffa6d2ffa6d2ffffffffffffffffffffffffffffffff"
     "fffffffffffffffffffffffff1c67eecb353ecb353ecb353ecb353ffff34ffff3aeebc68ffffffffffffffffffffffffffffffffffffffffffffffff"
     "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffff97ffffafffffffffffffffffffffffffffffffffffffffffffffffffffffff"
     "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffff87ffffa7ffffffffffffffffffffffffffffffffffffffffffffffffffffff"
     "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"},
    {"slivers",
     "000000000000202020202020000000000000000000000000000000180c00000000000000000000000000000000000000000000000000000000000000"
     "000000000000000000000000000000202020202020202020404040404040202020000000000000000000000000000000000000000000000000000000"
     "000000000000000000000000000000000000000000000000201000000000202020282828202020404040404040404040404040202020000000000000"
     "000000000000000000000000000000000000000000100800100800000000000000000000000000000000000000000000202020404040484848202020"
     "000000000000000000000000000000000000000000202010000808000000000000000000000000000000000000000000000000000000000000000000"
     "000000000000000000000000000000000000180c00080400000808001818000000000000000000000000000000000000000000000000000000000000"
     "000000000000000000000000000000000000402000000000000000000808000808000000000000000000000000000000000000000000000000000000"
     "000000000000000000000000000000201000000000000000000000000000000000005050001010000000000000000000000000000000000000000000"
     "000000000000000000000000080400381c00000000000000000000000000000000000000002828002828000000000000000000000000000000000000"
     "000000000000000000000000603000000000000000000000000000000000000000000000200020002020003838000000000000000000000000000000"
     "000000000000000000180c00281400080800000000000000000000000000000000000000000000000000000808005050001010000000000000000000"
     "000000000000000000603000000000000000000000000000000000000000000000000000000000000000000000000000003838003030000000000000"
     "000000000000301800301800000000000000000000000000000000000000000000000000000000000000000000000000000000002020003838000000"
     "000000000000201000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"},
    {"aligned",
     "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
     "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff00ff00ffffffffffffffffffffffff"
     "ffffffffffffff0000ff0000ff0000ff0000ff0000ff00000000ff0000ff0000ff0000ff0000ffffffffffffff00ff00ffffffffffffffffffffffff"
     "ffffffffffffff0000ff0000ff0000ff0000ff0000ff00000000ff0000ff0000ff0000ff0000ffffffffffffff00ff00ffffffffffffffffffffffff"
     "ffffffffffffff0000ff0000ff0000ff0000ff0000ff00000000ff0000ff0000ff0000ff0000ffffffffffffff00ff00ffffffffffffffffffffffff"
     "ffffffffffffff0000ff0000ff0000ff0000ff0000ff00000000ffffff00ffff00ffff00ffff00ffff00ffff8000ff00ffffffffffffffffffffffff"
     "ffffffffffffff0000ff0000ff0000ff0000ff0000ff00000000ffffff00ffff00ffff00ffff00ffff00ffff8000ff00ffffffffffffffffffffffff"
     "ffffffffffffff0000ff0000ff0000ff0000ff0000ff00000000ffffff00ffff00ffff00ffff00ffff00ffff8000ff00ffffffffffffffffffffffff"
     "ffffffffffffff0000ff0000ff0000ff0000ff0000ff00000000ffffff00ffff00ffff00ffff00ffff00ffff8000ff00ffffffffffffffffffffffff"
     "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffff00ffff00ffff00ffff00ffff00ffff8000ff00ffffffffffffffffffffffff"
     "ffffffffffffffffffdfccf2af80df8b46d18033cc8033cc8033ccffff00ffff00ffff00ffff00ffff00bf996600ff00af80dfdfccf2ffffffffffff"
     "fffffffffffffffffffffffffffffffbf9fdcfb3ec9f66d98033ccbf9966bf9966bf9966bf9966c7a669dfccb300ff00ffffffffffffffffffffffff"
     "fffffffffffffffffffffffffffffffffffffffffffffffff7f2fcbf99e68f4dd29f66d9cfb3ecf7f2fcffffff00ff00ffffffffffffffffffffffff"
     "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"},
    {"layers",
     "ffbfbfff8080ff8080ff8080ff8080ff8080ff8080ff8080ff8080ff8080ff8080ff8080ff9f9fffbfbfffbfbfffbfbfffbfbfffbfbfffbfbfffdfdf"
     "ff8080ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff8080"
     "ff8080ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff8080"
     "ff8080ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff8080"
     "ff8f8fff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff8f8f"
     "ff9f9fff0000ff0000ff0000ff0000df2020bf4040bf4040df2020ff0000ff0000ff0000df2020bf4040bf4040bf4040bf4040bf40409f6060afcfcf"
     "ff9f9fff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff9f9f"
     "ff9f9fff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff9f9f"
     "ff9f9fff4800ffbf00ff9f00ff8000ff8000ff8000ff8000ff3000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff9f9f"
     "ff9f9fff5000ffff00ffff00ffff00ffff00ffff00ffff00ff5000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff9f9f"
     "ff9f9fff4000ffff00ffff00fff700ffbf00ffff00ffff00ff4000ff0000ff0000ff0000d91a80c626bfc626bfc626bfc626bfde1670ff0000ff9f9f"
     "ff9f9fff3000ffff00ffc700ff2800ff0000ff6000ffef00ff3000ff0000ff0000ff0000d41d8fb3b3ffb3b3ffb3b3ffb3b3ffcf209fff0000ff9f9f"
     "ffafafff1800ff6000ff0000ff0000ff0000ff0000ff1000ff0800ff0000ff0000ff0000e71050bc2ddfb3b3ffb3b3ffb3b3ffd41d8fff0000ffafaf"
     "ffefefffbfbfffbfbfffbfbfffbfbfffbfbfffbfbfffbfbfffbfbfffbfbfffbfbfff9f9fff8080ff8080ff8080ff8080ff8080ff8080ff8080ffdfdf"},
    {"stack",
     "a9b3f58c99f28c99f28c99f27080ef5366ec5366ec5366ec5366ec5366ec5366ec5366ec5366ec5366ec5366ec5366ec5366ec5366ec5366ec7e8cf1"
     "5366ec9b1664c60d39c60d39c60d39a913568c1a738c1a738c1a738c1a738c1a738c1a738c1a738c1a738c1a738c1a738c1a738c1a734529ba6173ed"
     "6173edc60d39ff0000ff0000d92b2bcc3939cc3939cc3939cc3939cc3939cc3939cc3939cc3939cc3939d6291d975300ff0000ff00007e1d817080ef"
     "7080efc60d39ff0000ff000066acac33e6e633e5e533e6e633e6e633e6e633e6e633e6e633e6e633e6e633e5e528d68ff70600ff00008c1a737080ef"
     "7080efc60d39ff0000ff000066acac33e6e633e6e633e5e533e5e533e6e633e5e533e5e533e5e533e5e533e5e520dc8fcf2600ff0000f24080968ef4"
     "7080efb71048ff0000ff000066acac33e5e533e5e533e5e533e5e533e6e633e5e533e6e633e6e633e5e533e5e520dc8faf4000ff0000f240808989f2"
     "7080efa91356ff0000ff000066acac33e6e64ef6d82ee3ce21dd951bda7a1bda7a1bda7a1bda7a1bda7a1bda7a13d5548f5900ff0000a623767682f0"
     "7080efa91356ff0000ff0000ff0000ef0d0064870000cc0000cc0000cc0000cc0000cc0000cc0000cc0000cc0000cc00608000ff00009b16647080ef"
     "7080efa91356ff0000f7060080660010bf0000cc0000cc0000cc0000cc0000cc0000cc0000cc0000cc0000cc0000cc0030a600ff0000a913567080ef"
     "7080efa91356df1a0058860020b30000cc0000cc0000cc0000cc0000cc0000cc0000cc0000cc0000cc0000cc0000cc0010bf00ff0000a913567080ef"
     "7080ef9b1664ff0000ff0000ff0000ff0000df1a009f4d0080660060800040990020b30000cc0000cc0000cc0000cc0000cc00ef0d00a913567080ef"
     "7080ef8c1a73ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000df1a00bf33009f4d00806600608000d72000b710487080ef"
     "7080ef5326ac8c1a738c1a738c1a738c19738c19738c1a738c1a738c1a738c1a7370208f5326ac5326ac5326ac5326ac5326ac5326ac4529ba7080ef"
     "b7bff78c99f28c99f28c99f28c99f27080ef5366ec5366ec5366ec5366ec5366ec5366ec5366ec5366ec5366ec5366ec5366ec5366ec5366ec939ff3"},
};

// Adds a half-transparent material and polygon builders to the advanced renderer's fixture. A test
// sets the camera, and the background if it wants one, then adds polygons through onPicture, flat
// or mesh, which collect in prims, and ends with check. That call builds the scene from prims,
// renders it and compares the result with the kept picture of the given name.
class AdvAbGolden : public AdvRenderTest {
protected:
    // The base set-up has to run first: it starts the kernel and commits the "stdren unlit" shader
    // that the glass material asks for by name further down.
    void SetUp() override {
        AdvRenderTest::SetUp();
        // The prototype is defined only if the kernel does not know it yet, as for the shaders of
        // the base fixtures.
        if (!RiShaderPrototypeFind(RI_SHADER_CLASS_COLOUR, "abg glass")) {
            RtStatus st = createShader(RI_SHADER_CLASS_COLOUR, "abg glass", {});
            const RtData p = makeFunc((RtFunc)abgGlassColour);
            RiShaderSetEntry(2, &p);
            RiShaderSetEntry(3, &p);
            ASSERT_EQ(RiShaderPrototypeCommit(st), 0u);
        }
        glass = RiMaterialCreate();
        ASSERT_NE(glass, nullptr);
        ASSERT_EQ(RiMaterialSetShaderByPrototype(glass, RI_SHADER_CLASS_COLOUR, "abg glass"), 0u);
        ASSERT_EQ(RiMaterialSetShaderByPrototype(glass, RI_SHADER_CLASS_REFLECTANCE, "stdren unlit"), 0u);
        RtData f{};
        ASSERT_EQ(RiControlGet(RI_CONTROL_STDREN_OUTPUT_FORMAT, &f), 0u);
        // Kept so that TearDown can put the control back to what it was before this test.
        oldFormat = f.u.n32;
        // Doubles keep the renderer's values unrounded, so the one rounding to 8 bits takes place
        // in renderHex. The base render then uses three channels per pixel, which is what the six
        // digits per pixel rely on.
        setNat(RI_CONTROL_STDREN_OUTPUT_FORMAT, RI_STDREN_FORMAT_RGB_DOUBLE, RI_TYPE_ENUM);
    }
    void TearDown() override {
        // The control is written while the kernel is still running, before the base class takes it
        // down.
        setNat(RI_CONTROL_STDREN_OUTPUT_FORMAT, oldFormat, RI_TYPE_ENUM);
        // The primitives go before the glass material, both before the kernel.
        RiPrimitiveListSet(nullptr);
        if (scene) RiGenericReferenceDestroy(scene, nullptr);
        // Set to null because the base TearDown destroys any scene that is still set, and would
        // destroy this one a second time. The list of primitives is emptied below for the same
        // reason.
        scene = nullptr;
        for (RtPrim *p : prims) {
            RiPrimitiveSetMaterial(p, nullptr);
            RiPrimitiveDestroy(p);
        }
        prims.clear();
        // By now no primitive of the test refers to the glass. The pointer is still null if set-up
        // stopped before creating it.
        if (glass) RiMaterialDestroy(glass);
        AdvRenderTest::TearDown();
    }
    // One mesh primitive: faces of vertex indices, one colour per vertex.
    void mesh(const std::vector<StdPos> &w, const std::vector<StdPos> &colours,
              const std::vector<std::vector<RtNat32>> &faces, RtMaterial *m) {
        // Positions and colours go in as bare pointers without a length, so both arrays need an
        // entry for every vertex index that the faces use.
        RtPropertyId ids[2] = {RI_VERT_WORLD, RI_VERT_COLOUR};
        RtData data[2] = {makePointer((void *)w.data()), makePointer((void *)colours.data())};
        // The faces are flattened into a list of corner counts and one run of indices. Faces {0,
        // 1, 2} and {0, 2, 3} give counts 3, 3 and indices 0, 1, 2, 0, 2, 3.
        std::vector<RtNat32> counts, idx;
        for (const auto &f : faces) {
            counts.push_back((RtNat32)f.size());
            idx.insert(idx.end(), f.begin(), f.end());
        }
        RtPrim *p = RiPrimitiveCreateMesh((RtNat32)faces.size(), nullptr, counts.data(), idx.data(), 2, ids, data);
        // A failed assertion leaves only this helper. The test goes on without the primitive, and
        // prims gets no null entry.
        ASSERT_NE(p, nullptr);
        RiPrimitiveSetSidedness(p, 1);
        ASSERT_EQ(RiPrimitiveSetMaterial(p, m), 0u);
        prims.push_back(p);
    }
    // One polygon of one colour.
    void flat(const std::vector<StdPos> &w, const StdPos &colour, RtMaterial *m = nullptr) {
        // The corners are used in the order given, as a single face 0, 1, 2 and so on, so they
        // must run around the outline. The colour is repeated once per corner, because mesh
        // expects one for each vertex.
        std::vector<RtNat32> face;
        for (size_t k = 0; k < w.size(); ++k) face.push_back((RtNat32)k);
        // Without a material of its own the polygon gets the opaque one that the base fixture
        // made.
        mesh(w, std::vector<StdPos>(w.size(), colour), {face}, m ? m : material);
    }
    // A polygon given in picture positions (parallel camera), at depth z.
    void onPicture(const std::vector<AbgPt> &pts, const StdPos &colour, double z = 0, RtMaterial *m = nullptr) {
        std::vector<StdPos> w;
        for (const AbgPt &p : pts) {
            // Needs the camera to be set already, since the conversion reads the matrices of the
            // current view. It answers the point on the plane z = 0 that is seen at this picture
            // position.
            StdPos q = pictureToWorld(p[0], p[1], ABG_W, ABG_H);
            // The point is moved along z after the conversion. With a parallel camera looking down
            // the z axis this changes its depth but not its place in the picture; in perspective
            // the outline would shift. The camera stands at z = 10, so a larger z is nearer.
            q[2] = z;
            w.push_back(q);
        }
        flat(w, colour, m);
    }

    // Renders and answers the picture in hex, 8 bits per channel.
    std::string renderHex() {
        // Takes up the primitives added so far, so one added after this point would not be in the
        // picture.
        setScene();
        StdPicture pic;
        EXPECT_EQ(render(RI_EXECUTE_ADVREN_FULL, pic, ABG_W, ABG_H), 0u);
        std::string out;
        char buf[3];
        for (double v : pic.values) {
            // Brings a channel into the range 0 to 1. The -1 that render leaves in rows that were
            // not sent becomes 0 here, so such rows read as black.
            const double c = v < 0 ? 0 : v > 1 ? 1 : v;
            // Rounds to the nearest level with halves going up: 0.5 * 255 = 127.5 gives 128,
            // written as 80. As the value is at most 255, two digits and the closing zero fit the
            // three bytes of buf.
            std::snprintf(buf, sizeof buf, "%02x", (unsigned)std::lround(c * 255));
            out += buf;
        }
        return out;
    }
    void check(const char *name) {
        SCOPED_TRACE(name);
        const std::string got = renderHex();
        // It is enough for the variable to exist, whatever its value. The picture is printed in
        // the form of a table entry, as one unbroken string, and nothing is compared, so a
        // recording run says nothing about whether the pictures still match.
        if (std::getenv("ABG_RECORD")) {
            std::printf("{\"%s\",\n \"%s\"},\n", name, got.c_str());
            return;
        }
        std::string want;
        // A name that the table lacks leaves the wanted text empty, and the length check below
        // then fails the test.
        for (const AbgScene &s : ABG_SCENES)
            if (std::string(s.name) == name) want = s.picture;
        // Stops before the loop, which cuts both strings at the same places and relies on equal
        // lengths.
        ASSERT_EQ(got.size(), want.size());
        int worst = 0, lit = 0;
        for (size_t k = 0; k < got.size(); k += 2) {
            const int a = std::stoi(got.substr(k, 2), nullptr, 16), b = std::stoi(want.substr(k, 2), nullptr, 16);
            // The position k counts hex digits: two per channel, six per pixel. For k = 128 the
            // pixel is 128 / 6 = 21, so column 21 % 20 = 1 and row 21 / 20 = 1, and the channel is
            // 64 % 3 = 1, the green one.
            EXPECT_LE(std::abs(a - b), 1) << "pixel " << (k / 6) % ABG_W << "," << k / 6 / ABG_W << " channel " << (k / 2) % 3;
            worst = std::max(worst, std::abs(a - b));
            // Counts the channels of the kept picture that are not zero.
            lit += b != 0;
        }
        EXPECT_LE(worst, 1);
        // Guards against a kept picture that is black throughout. It would agree with a render
        // that sent no rows, because those turn into zeros as well.
        EXPECT_GT(lit, 0);
    }

    // Made anew for each test, and destroyed by TearDown after the primitives that use it.
    RtMaterial *glass = nullptr;
    // The starting value is what TearDown writes back if set-up ends before the control has been
    // read.
    RtNat32 oldFormat = RI_STDREN_FORMAT_RGB8;
};


TEST_F(AdvAbGolden, OverlappingPolygonsAndSharedEdges) {
    // The parallel projection is required by onPicture, and the camera has to be set before the
    // first polygon because the conversion uses its view.
    camera(ABG_W, ABG_H, {0, 0, 10}, {0, 0, 0}, 40, RI_VIEW_PARALLEL);
    whiteBackground();
    // Three overlapping triangles at three depths.
    onPicture({{1.3, 1.2}, {15.7, 2.6}, {6.2, 12.9}}, {1, 0, 0}, 0.0);
    // Nearer to the camera than the red triangle at z = 0, so it covers that one where they
    // overlap.
    onPicture({{4.1, 3.3}, {18.8, 5.1}, {9.4, 13.6}}, {0, 1, 0}, 0.5);
    // Added last but the farthest away at z = -0.5. Drawing in the order of the list would put it
    // on top, so the picture depends on the depths being compared.
    onPicture({{0.2, 8.7}, {12.5, 0.4}, {19.6, 11.2}}, {0, 0, 1}, -0.5);
    check("overlap");
}

TEST_F(AdvAbGolden, FanOfNeighboursSharingEdges) {
    // One mesh of six triangles around a centre, tilted, in perspective,
    // without background: the shared edges must not show.
    camera(ABG_W, ABG_H, {1.5, 2, 10}, {0, 0, 0});
    // Vertex 0 is the white centre that all six triangles share; the loop appends the ring as
    // vertices 1 to 6.
    std::vector<StdPos> w = {{0.1, -0.2, 0.3}}, colours = {{1, 1, 1}};
    std::vector<std::vector<RtNat32>> faces;
    for (int k = 0; k < 6; ++k) {
        // The corners are 60 degrees apart, and the extra 0.2 radians turns the ring so that no
        // spoke runs exactly along the x or y axis.
        const double a = k * 3.14159265358979 / 3 + 0.2;
        // The z term goes up and down twice around the ring, so the triangles do not lie in one
        // plane. For k = 0 the angle is 0.2 and the corner is about (2.55, 0.42, 0.37).
        w.push_back({2.6 * std::cos(a), 2.1 * std::sin(a), 0.4 * std::cos(2 * a)});
        // Stays within 0 to 1 for all six corners: k = 5 gives 0.85, 0.4 and 0.5.
        colours.push_back({0.2 + 0.13 * k, 0.9 - 0.1 * k, 0.5});
        // The remainder closes the ring: k = 5 gives the triangle 0, 6, 1. Neighbours use the same
        // two vertex indices for their common edge, so its position and colours are identical on
        // both sides.
        faces.push_back({0, (RtNat32)(1 + k), (RtNat32)(1 + (k + 1) % 6)});
    }
    mesh(w, colours, faces, material);
    check("fan");
}

TEST_F(AdvAbGolden, IntersectingSurfaces) {
    // A perspective camera, so the polygons are given as world points through flat; onPicture
    // works only with a parallel view.
    camera(ABG_W, ABG_H);
    whiteBackground();
    // Lies flat in the plane z = 0 and serves as the reference that the next two polygons pass
    // through.
    flat({StdPos{-3, -2, 0}, StdPos{3, -2, 0}, StdPos{3, 2, 0}, StdPos{-3, 2, 0}}, {0, 1, 0});
    // Here z is close to 0.4 * x, from -1.2 on the left to 1.2 on the right. It is behind the
    // green polygon where x is negative and in front where x is positive, so they cut along a line
    // near x = 0.
    flat({StdPos{-3, -2, -1.2}, StdPos{3, -2, 1.2}, StdPos{2.5, 2.4, 1.0}, StdPos{-2.8, 2.2, -1.1}}, {1, 0, 0});
    // Leans the other way, from z = -2 at the bottom to z = 2 at the top, and so cuts through both
    // others. No order of whole polygons from back to front is right for this scene; the choice
    // has to be made place by place.
    flat({StdPos{-0.5, -3, -2}, StdPos{0.7, 3, 2}, StdPos{-1.3, 2.5, 2}}, {0, 0, 1});
    check("intersect");
}

TEST_F(AdvAbGolden, TransparentInFront) {
    camera(ABG_W, ABG_H);
    whiteBackground();
    // The opaque polygon at z = 0, ending at x = 1, so that it lies behind only part of the glass.
    flat({StdPos{-3, -2, 0}, StdPos{1, -2, 0}, StdPos{1, 2, 0}, StdPos{-3, 2, 0}}, {0.9, 0.6, 0.1});
    // Nearer, at z = 1, and reaching to about x = 2.3. Its left part has the opaque polygon behind
    // it and its right part just the background, which puts both cases into one picture.
    flat({StdPos{-1.7, -1.1, 1}, StdPos{2.3, -1.4, 1}, StdPos{2.1, 1.6, 1}, StdPos{-1.5, 1.3, 1}}, {0.1, 0.3, 1}, glass);
    // A narrow wedge at z = 2, in front of the other glass. It runs from y = -2.5 to 2.5, beyond
    // the other two at top and bottom, so it meets the background directly as well as a second
    // transparent layer.
    flat({StdPos{-0.4, -2.5, 2}, StdPos{0.3, -2.5, 2}, StdPos{0.0, 2.5, 2}}, {1, 1, 0}, glass);
    check("glass");
}

TEST_F(AdvAbGolden, SliversAndSubPixelTriangles) {
    camera(ABG_W, ABG_H, {0, 0, 10}, {0, 0, 0}, 40, RI_VIEW_PARALLEL);
    // Long thin slivers, less than a pixel wide, and triangles smaller than
    // a pixel, over no background.
    onPicture({{0.5, 0.5}, {19.5, 3.2}, {19.5, 3.6}}, {1, 1, 1});
    // The steep counterpart of the first sliver: 0.35 pixels wide at the bottom, narrowing to a
    // point over some 13 rows. Together with the diagonal one after it, this tests partial
    // coverage in different directions.
    onPicture({{2.2, 13.5}, {2.55, 13.5}, {9.7, 0.3}}, {1, 0.5, 0});
    onPicture({{3.3, 1.1}, {18.9, 12.9}, {18.5, 13.0}}, {0, 1, 1});
    // Lies wholly inside the pixel at column 12, row 9, without touching its borders.
    onPicture({{12.2, 9.3}, {12.7, 9.4}, {12.4, 9.8}}, {1, 0, 1});
    // A right triangle with sides of 0.25 and 0.15 pixels, so it covers 0.5 * 0.25 * 0.15 = 0.019
    // of the pixel at column 5, row 10.
    onPicture({{5.05, 10.05}, {5.3, 10.05}, {5.05, 10.2}}, {1, 1, 0});
    // Also smaller than a pixel, but placed around the pixel corner (16, 2), so its small area is
    // split between neighbouring pixels.
    onPicture({{15.9, 1.9}, {16.1, 2.05}, {15.95, 2.1}}, {0.5, 1, 0.5});
    check("slivers");
}

TEST_F(AdvAbGolden, PolygonsOnPixelBoundaries) {
    camera(ABG_W, ABG_H, {0, 0, 10}, {0, 0, 0}, 40, RI_VIEW_PARALLEL);
    whiteBackground();
    // Corners exactly on pixel corners, neighbours meeting on a pixel
    // column, a quad one pixel wide and a triangle with a vertex on a
    // pixel corner.
    onPicture({{2, 2}, {8, 2}, {8, 9}, {2, 9}}, {1, 0, 0});
    // Meets the red polygon at x = 8, where column 7 ends and column 8 begins. Both are at the
    // same depth, so a pixel claimed by the wrong one, by both or by neither would change the
    // picture.
    onPicture({{8, 2}, {13, 2}, {13, 9}, {8, 9}}, {0, 0, 1});
    // Spans x = 15 to 16 and so fills column 15 exactly. Counting either border one pixel too far
    // would colour column 14 or 16.
    onPicture({{15, 1}, {16, 1}, {16, 13}, {15, 13}}, {0, 1, 0});
    // The upper edge lies on the row boundary y = 10 and the lowest corner on the pixel corner
    // (11, 13), while the two slanted sides cross pixels freely.
    onPicture({{3, 10}, {11, 13}, {18, 10}}, {0.5, 0.2, 0.8});
    // Mixes both kinds of border: the left and top edges lie on pixel boundaries, the right and
    // bottom ones run through the middle of column 14 and row 11. At z = 0.5 it is in front of the
    // polygons it overlaps.
    onPicture({{9, 5}, {14.5, 5}, {14.5, 11.5}, {9, 11.5}}, {1, 1, 0}, 0.5);
    check("aligned");
}

TEST_F(AdvAbGolden, LayersOverWholePixels) {
    camera(ABG_W, ABG_H, {0, 0, 10}, {0, 0, 0}, 40, RI_VIEW_PARALLEL);
    whiteBackground();
    // A large polygon covering whole pixels; on its plane a later, smaller
    // one; a plane turned a few degrees about an axis through the first
    // one's plane (close enough to count as the same surface), a concave
    // polygon with corners inside pixel rows in front, a thin sliver in
    // front of all, and glass over part of it.
    onPicture({{0.5, 0.5}, {19.5, 0.7}, {19.3, 13.5}, {0.7, 13.2}}, {1, 0, 0});
    // Has the same z = 0 as the red polygon around it, so depth alone cannot decide between the
    // two.
    onPicture({{3.2, 2.4}, {9.6, 2.7}, {9.3, 7.5}, {3.4, 7.7}}, {0, 0, 1});
    {
        // The slope of z against x. Its arc tangent is about 4 degrees, the small turn described
        // above.
        const double tilt = 0.07;
        std::vector<StdPos> w;
        for (const AbgPt &p : std::vector<AbgPt>{{11.2, 1.6}, {18.6, 2.1}, {18.1, 9.4}, {11.6, 9.9}}) {
            StdPos q = pictureToWorld(p[0], p[1], ABG_W, ABG_H);
            // Only z is changed, so under the parallel camera the outline stays where the picture
            // positions put it. The points lie right of the middle column 10, where x is positive,
            // which brings them slightly in front of the red plane.
            q[2] = tilt * q[0];
            w.push_back(q);
        }
        flat(w, {0, 1, 0});
    }
    // The fourth corner, at (5.2, 10.6), lies above its two neighbours and cuts a notch into the
    // lower side. Rows through the notch cross the outline four times instead of twice.
    onPicture({{1.6, 8.3}, {8.4, 8.6}, {8.1, 12.4}, {5.2, 10.6}, {1.9, 12.8}}, {1, 1, 0}, 0.5);
    // It spans nearly the whole width but is only 0.3 pixels high at its thicker right end. At z =
    // 1.0 it is the nearest polygon of the scene, so it crosses in front of the others without
    // filling any pixel.
    onPicture({{0.4, 5.2}, {19.6, 5.6}, {19.6, 5.9}}, {0, 1, 1}, 1.0);
    // At z = 0.8 it comes after the sliver and before the concave polygon in depth.
    onPicture({{12.3, 10.2}, {17.7, 10.4}, {17.5, 13.1}, {12.6, 12.8}}, {0.2, 0.2, 1}, 0.8, glass);
    check("layers");
}

TEST_F(AdvAbGolden, StackBehindWholePixels) {
    camera(ABG_W, ABG_H, {0, 0, 10}, {0, 0, 0}, 40, RI_VIEW_PARALLEL);
    whiteBackground();
    // Opaque polygons covering whole pixels with others behind them: a
    // triangle edge and glass in front of them, a plane behind on the left
    // of the picture and in front on the right, close enough in direction
    // to count as the same surface, a polygon sloping through the red one
    // and a polygon far behind all.
    onPicture({{0.3, 0.4}, {19.7, 0.3}, {19.6, 13.7}, {0.4, 13.6}}, {0.1, 0.2, 0.9}, -2.0);
    onPicture({{1.2, 1.3}, {18.4, 1.6}, {18.7, 12.2}, {1.5, 12.6}}, {1, 0, 0}, 0.0);
    // Stands 0.4 in front of the red polygon. Its long slanted edge runs across the area that the
    // glass and the two sloping polygons also use, so pixels along it can hold several surfaces.
    onPicture({{2.5, 9.6}, {15.8, 2.2}, {17.3, 11.8}}, {0, 0.8, 0}, 0.4);
    // At the same depth as the green triangle, with which it overlaps around picture position (13,
    // 7), for example. This makes a tie in depth between an opaque and a transparent surface.
    onPicture({{6.6, 3.1}, {13.4, 3.3}, {13.2, 7.9}, {6.8, 8.1}}, {1, 1, 0}, 0.4, glass);
    {
        // A slope of 0.1 is a turn of about 5.7 degrees against the red plane, somewhat more than
        // the one used in the layers scene.
        const double tilt = 0.1;
        std::vector<StdPos> w;
        for (const AbgPt &p : std::vector<AbgPt>{{0.8, 4.3}, {19.2, 4.1}, {19.1, 6.2}, {0.9, 6.4}}) {
            StdPos q = pictureToWorld(p[0], p[1], ABG_W, ABG_H);
            // The sign of x decides the side: left of the middle column z is negative and the
            // strip is behind the red plane, right of it z is positive and the strip is in front.
            // They cross at x = 0, picture column 10.
            q[2] = tilt * q[0];
            w.push_back(q);
        }
        flat(w, {0.9, 0.5, 1});
    }
    // A polygon sloping through the red one and the glass, its sides
    // crossing pixels where they meet.
    {
        std::vector<StdPos> w;
        for (const AbgPt &p : std::vector<AbgPt>{{4.3, 2.7}, {15.6, 2.9}, {15.8, 11.4}, {4.1, 11.2}}) {
            StdPos q = pictureToWorld(p[0], p[1], ABG_W, ABG_H);
            // Slopes with y instead of x, by about 17 degrees. World y points up, so the upper
            // part is nearer. It passes the red plane at y = 0, picture row 7, and the depth 0.4
            // of the glass at y = 0.4 / 0.3, about 1.33.
            q[2] = 0.3 * q[1];
            w.push_back(q);
        }
        flat(w, {0.2, 0.9, 0.9});
    }
    check("stack");
}

} // namespace
