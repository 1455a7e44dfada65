// The core texture spaces: their registered tables, the coordinates and
// derivatives the planes, "uv", the 2-D transform spaces, "spherical",
// "cylindrical", the automatic-axis spaces and "arbitrary plane" give at a
// shading point. The spherical and cylindrical angles are checked against an
// independent atan2 computation of the same frame, and the fixed fallbacks
// at their degenerate points against the values worked out by hand.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "coreshd/prototype_rows.h"
#include "quarn/rigeom.h"
#include "quarn/rishadesetup.h"
#include "quarn/rixform.h"

namespace {

using namespace coreshd_rows;

constexpr double PI = 3.14159265358979323846;
constexpr RtVersion V56 = 0x05060300u, V60 = 0x06000300u, V70 = 0x07000300u, V71 = 0x07010300u,
                    V72 = 0x07020300u;

struct Vec {
    double x, y, z;
};
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec operator*(double k, Vec a) { return {k * a.x, k * a.y, k * a.z}; }
double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec cross(Vec a, Vec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double len(Vec a) { return std::sqrt(dot(a, a)); }
Vec unit(Vec a) { return (1 / len(a)) * a; }

// The outputs of a texture space at one point.
struct Result {
    double s, t, ds, dt;
    Vec dPds, dPdt;
};

class CoreCTextureSpace : public CoreShaderTest {
public:
    void SetUp() override {
        CoreShaderTest::SetUp();
        for (auto define :
             {RiShaderDefineTextureSpaceZPlane, RiShaderDefineTextureSpaceYPlane, RiShaderDefineTextureSpaceXPlane,
              RiShaderDefineTextureSpaceUV, RiShaderDefineTextureSpaceTransformation,
              RiShaderDefineTextureSpaceLayout, RiShaderDefineTextureSpaceSpherical,
              RiShaderDefineTextureSpaceCylindrical, RiShaderDefineTextureSpaceAutoAxis,
              RiShaderDefineTextureSpaceLocalAutoAxis, RiShaderDefineTextureSpaceArbitraryPlane})
            ASSERT_EQ(define(), 0u);
        // The shading core points the vector globals at its own buffers
        // before a texture space runs; so does the fixture.
        RtShadingGlobals *g = globals();
        saved = *g;
        g->P = P;
        g->Pw = Pw;
        g->N = N;
        g->dPds = dPds;
        g->dPdt = dPdt;
        g->dPdu = dPdu;
        g->dPdv = dPdv;
        g->prim = nullptr;
        capturedDiagnostics().clear();
    }
    void TearDown() override {
        RtShadingGlobals *g = globals();
        g->P = saved.P, g->Pw = saved.Pw, g->N = saved.N, g->dPds = saved.dPds, g->dPdt = saved.dPdt;
        g->dPdu = saved.dPdu, g->dPdv = saved.dPdv, g->prim = saved.prim;
        CoreShaderTest::TearDown();
    }

    RtShader *space(const char *name) {
        RtShader *s = create(RI_SHADER_CLASS_TEXTURE_SPACE, name);
        if (s) {
            EXPECT_EQ(RiShaderReset(s), 0u);
        }
        return s;
    }
    static void setVec(RtShader *s, const char *name, RtType type, Vec v) {
        RtData d{};
        d.type = type;
        d.u.dv[0] = v.x, d.u.dv[1] = v.y, d.u.dv[2] = v.z;
        set(s, name, d);
    }
    // Runs the shade (point-sampled and filtered slots alike) at P, with N
    // (also the world position and normal).
    Result shade(RtShader *s, Vec p, Vec n = {0, 0, 1}) {
        Result r[2]{};
        for (RtInt32 mode : {2, 3}) {
            RtShadingGlobals *g = globals();
            P[0] = Pw[0] = p.x, P[1] = Pw[1] = p.y, P[2] = Pw[2] = p.z;
            N[0] = n.x, N[1] = n.y, N[2] = n.z;
            g->s = g->t = g->ds = g->dt = -99;
            for (int i = 0; i < 3; ++i) dPds[i] = dPdt[i] = -99;
            EXPECT_EQ(RiShaderCallActiveEntry(s, g, mode), 0u);
            r[mode - 2] = Result{g->s, g->t, g->ds, g->dt, {dPds[0], dPds[1], dPds[2]}, {dPdt[0], dPdt[1], dPdt[2]}};
        }
        EXPECT_EQ(r[0].s, r[1].s);
        EXPECT_EQ(r[0].t, r[1].t);
        return r[0];
    }
    // Runs a 2-D transform space on the incoming coordinates.
    Result map(RtShader *s, double sIn, double tIn, double dsIn = 1, double dtIn = 1) {
        RtShadingGlobals *g = globals();
        g->s = sIn, g->t = tIn, g->ds = dsIn, g->dt = dtIn;
        dPds[0] = 1, dPds[1] = dPds[2] = 0;
        dPdt[1] = -1, dPdt[0] = dPdt[2] = 0;
        EXPECT_EQ(RiShaderCallActiveEntry(s, g, 3), 0u);
        return Result{g->s, g->t, g->ds, g->dt, {dPds[0], dPds[1], dPds[2]}, {dPdt[0], dPdt[1], dPdt[2]}};
    }
    static void expectVec(Vec got, Vec want, const std::string &what, double tolerance = 1e-12) {
        EXPECT_NEAR(got.x, want.x, tolerance) << what;
        EXPECT_NEAR(got.y, want.y, tolerance) << what;
        EXPECT_NEAR(got.z, want.z, tolerance) << what;
    }

    RtDouble P[3] = {}, Pw[3] = {}, N[3] = {}, dPds[3] = {}, dPdt[3] = {}, dPdu[3] = {}, dPdv[3] = {};
    RtShadingGlobals saved{};
};

// A deterministic stream of points in a cube around the origin.
struct Points {
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    double next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return ((double)(state >> 11) / (double)(1ull << 53)) * 8 - 4;
    }
    Vec point() { return {next(), next(), next()}; }
};

std::vector<UniformRow> floats(RtNat32 n) {
    std::vector<UniformRow> rows;
    for (RtNat32 i = 0; i < n; ++i) rows.push_back({"Unnamed", RI_TYPE_FLOAT, 0x100, 0, i});
    return rows;
}

UniformRow privateRow(RtType type, RtNat32 id) { return {"Unnamed", type, 0x100, 0, id}; }

TEST_F(CoreCTextureSpace, PrototypesAreRegisteredWithTheirTables) {
    const std::vector<const char *> plane = {"P", "s", "t", "dPds", "dPdt", "ds", "dt"};
    const std::vector<const char *> transform = {"s", "t", "dPds", "dPdt", "ds", "dt"};
    const ArgRow scale = {"scale", 1, RI_TYPE_FLOAT, V56, 22, 0};
    const ArgRow t2d = {"texture transformation 2d", 5, RI_TYPE_GENERICPTR, V56, 18, 0};
    struct Entry {
        ShaderRow row;
        RtBitfield flags[8];
    };
    const Entry entries[] = {
        {{"z plane", {scale}, {}, floats(2), plane, 0, nullptr}, {3, 0, 4, 0x440023, 0, 0, 0, 0}},
        {{"y plane", {scale}, {}, floats(2), plane, 0, nullptr}, {3, 0, 4, 0x440023, 0, 0, 0, 0}},
        {{"x plane", {scale}, {}, floats(2), plane, 0, nullptr}, {3, 0, 4, 0x440023, 0, 0, 0, 0}},
        {{"uv",
          {{"u scale", 1, RI_TYPE_FLOAT, V56, 22, 0}, {"v scale", 1, RI_TYPE_FLOAT, V56, 23, 0}},
          {},
          floats(4),
          {"s", "t", "dPds", "dPdt", "u", "v", "dPdu", "dPdv", "du", "dv", "ds", "dt"},
          0,
          nullptr},
         {3, 0, 4, 0x440023, 0, 1, 0, 0}},
        {{"transformation",
          {{"transformation", 1, RI_TYPE_GENERICPTR, V56, 22, 0}, t2d},
          {},
          {privateRow(RI_TYPE_GENERICPTR, 0)},
          transform,
          0,
          nullptr},
         {1, 0, 3, 0x440023, 0, 0, 0, 0}},
        {{"layout",
          {{"rotation", 1, RI_TYPE_FLOAT, V56, 22, 0},
           {"s scale", 1, RI_TYPE_FLOAT, V56, 23, 0},
           {"t scale", 1, RI_TYPE_FLOAT, V56, 24, 0},
           {"s offset", 1, RI_TYPE_FLOAT, V56, 25, 0},
           {"t offset", 1, RI_TYPE_FLOAT, V56, 26, 0},
           t2d},
          {},
          {privateRow(RI_TYPE_GENERICPTR, 0)},
          transform,
          0,
          nullptr},
         {1, 0, 3, 0x440023, 0, 0, 0, 0}},
        {{"spherical",
          {{"latitude scale", 1, RI_TYPE_FLOAT, V56, 22, 0},
           {"longitude scale", 1, RI_TYPE_FLOAT, V56, 23, 0},
           {"centre point", 0x81, RI_TYPE_POINT, V72, 24, 0},
           {"origin", 0x81, RI_TYPE_POINT, V72, 25, 0},
           {"axis direction", 1, RI_TYPE_VECTOR, V56, 26, 0},
           {"origin", 1, RI_TYPE_POINT, V56, 28, 0},
           {"centre point", 1, RI_TYPE_POINT, V56, 27, 0}},
          {{2, 6}, {3, 5}},
          {privateRow(RI_TYPE_FLOAT, 0), privateRow(RI_TYPE_FLOAT, 1), privateRow(RI_TYPE_FLOAT, 2),
           privateRow(RI_TYPE_FLOAT, 3), privateRow(RI_TYPE_VECTOR, 4), privateRow(RI_TYPE_VECTOR, 5),
           privateRow(RI_TYPE_VECTOR, 6)},
          plane,
          0,
          nullptr},
         {3, 0, 4, 0x440023, 0, 0, 0, 0}},
        {{"cylindrical",
          {{"scale around axis", 1, RI_TYPE_FLOAT, V56, 22, 0},
           {"scale along axis", 1, RI_TYPE_FLOAT, V56, 23, 0},
           {"centre point", 0x81, RI_TYPE_POINT, V72, 24, 0},
           {"axis direction", 1, RI_TYPE_VECTOR, V56, 25, 0},
           {"origin", 0x81, RI_TYPE_POINT, V72, 26, 0},
           {"origin", 1, RI_TYPE_POINT, V56, 28, 0},
           {"centre point", 1, RI_TYPE_POINT, V56, 27, 0}},
          {{2, 6}, {4, 5}},
          {privateRow(RI_TYPE_FLOAT, 0), privateRow(RI_TYPE_FLOAT, 1), privateRow(RI_TYPE_FLOAT, 2),
           privateRow(RI_TYPE_FLOAT, 3), privateRow(RI_TYPE_POINT, 4), privateRow(RI_TYPE_VECTOR, 5),
           privateRow(RI_TYPE_VECTOR, 6), privateRow(RI_TYPE_VECTOR, 7)},
          plane,
          0,
          nullptr},
         {3, 0, 4, 0x440023, 0, 0, 0, 0}},
        {{"auto axis",
          {{"scale", 1, RI_TYPE_FLOAT, V71, 10072, 0},
           {"scale", 1, RI_TYPE_FLOAT, V56, 24, 0},
           {"scale", 0x12, RI_TYPE_FLOAT, V60, 10001, 10001}},
          {{0, 1}},
          floats(2),
          {"Pw", "N", "s", "t", "dPds", "dPdt", "ds", "dt"},
          0,
          nullptr},
         {3, 0, 4, 0x440023, 0, 1, 0, 0}},
        {{"local auto axis",
          {scale},
          {},
          {privateRow(RI_TYPE_FLOAT, 0), privateRow(RI_TYPE_FLOAT, 1), privateRow(RI_TYPE_GENERICPTR, 2),
           privateRow(RI_TYPE_FLOAT, 3), privateRow(RI_TYPE_FLOAT, 4), privateRow(RI_TYPE_FLOAT, 5)},
          {"P", "N", "s", "t", "dPds", "dPdt", "ds", "dt"},
          0,
          nullptr},
         {3, 0, 4, 0x440023, 0, 0, 0, 0}},
        {{"arbitrary plane",
          {{"scale", 1, RI_TYPE_FLOAT, V70, 22, 0},
           {"aspect ratio", 1, RI_TYPE_FLOAT, V56, 23, 0},
           {"origin", 0x81, RI_TYPE_POINT, V71, 24, 0},
           {"normal vector", 1, RI_TYPE_VECTOR, V56, 25, 0},
           {"up", 2, RI_TYPE_VECTOR, V60, 10003, 10003},
           {"up vector", 1, RI_TYPE_VECTOR, V56, 30, 0},
           {"origin", 1, RI_TYPE_POINT, V56, 27, 0},
           {"scale", 1, RI_TYPE_FLOAT, V60, 28, 0},
           {"scale", 1, RI_TYPE_FLOAT, V56, 29, 0}},
          {{0, 8}, {2, 6}, {4, 5}},
          {privateRow(RI_TYPE_VECTOR, 0), privateRow(RI_TYPE_VECTOR, 1), privateRow(RI_TYPE_FLOAT, 2),
           privateRow(RI_TYPE_FLOAT, 3), privateRow(RI_TYPE_FLOAT, 4), privateRow(RI_TYPE_FLOAT, 5)},
          plane,
          0,
          nullptr},
         {3, 0, 4, 0x440023, 0, 0, 0, 0}},
    };
    for (const Entry &e : entries) expectPrototype(RI_SHADER_CLASS_TEXTURE_SPACE, e.row, *this, e.flags);
    // The three forms of the "auto axis" scale: the newest a copy of the
    // dictionary's 10072 sharing its constraints, the middle the dictionary's
    // own 10001.
    RtShaderPrototype *p = RiShaderPrototypeFind(RI_SHADER_CLASS_TEXTURE_SPACE, "auto axis");
    auto *h = reinterpret_cast<RtCollection *>(element(p->histories, 0));
    EXPECT_EQ(count(h), 3u);
    RtParameter *dict = nullptr;
    RiDataDictionaryFindDefinition(RiDataDictionaryGet(1), 10072, &dict);
    ASSERT_NE(dict, nullptr);
    EXPECT_EQ(element(p->parameters, 0)->constraint4, dict->constraint4);
}

TEST_F(CoreCTextureSpace, ArgumentsCarryTheirRangesAndSoftRanges) {
    auto vec = [](double x, double y, double z) {
        RtData d{};
        d.type = RI_TYPE_VECTOR;
        d.u.dv[0] = x, d.u.dv[1] = y, d.u.dv[2] = z;
        return d;
    };
    struct Check {
        const char *shader;
        RtNat32 position;
        int attribute;
        RtData value;
        bool accepted;
    } checks[] = {
        {"z plane", 0, 4, real(0), true},
        {"z plane", 0, 4, real(-0.1), false},
        {"uv", 1, 4, real(1e30), true},
        {"layout", 0, 4, real(180), true},
        {"layout", 0, 4, real(-180.5), false},
        {"layout", 1, 4, real(-1e30), true},
        {"spherical", 4, 4, vec(5, -7, 9), true},
        {"spherical", 4, 3, vec(0.5, -1, 1), true},
        {"spherical", 4, 3, vec(0, 0, 1.5), false},
        {"cylindrical", 2, 4, vec(1e19, -1e19, 3), true},
        {"arbitrary plane", 5, 4, vec(0, 1.5, 0), false},
        {"arbitrary plane", 7, 4, real(100000), true},
        {"arbitrary plane", 7, 4, real(100001), false},
        {"local auto axis", 0, 4, real(-1), false},
    };
    for (const Check &c : checks) {
        RtParameter *d =
            element(RiShaderPrototypeFind(RI_SHADER_CLASS_TEXTURE_SPACE, c.shader)->parameters, c.position);
        ASSERT_NE(d, nullptr);
        RtParamConstraint *k = c.attribute == 4 ? d->constraint4 : d->constraint3;
        ASSERT_NE(k, nullptr) << c.shader << " " << c.position;
        RtBoolean valid = 2;
        EXPECT_EQ(RiParamConstraintCheckValue(k, &c.value, &valid), 0u);
        EXPECT_EQ(valid, c.accepted ? 1u : 0u) << c.shader << " " << c.position << " " << c.attribute;
    }
    // Arguments with no range at all.
    for (auto [shader, position] : {std::pair{"transformation", 0u}, std::pair{"layout", 5u}}) {
        RtParameter *d = element(RiShaderPrototypeFind(RI_SHADER_CLASS_TEXTURE_SPACE, shader)->parameters, position);
        EXPECT_EQ(d->constraint4, nullptr) << shader;
        EXPECT_EQ(d->constraint3, nullptr) << shader;
    }
}

TEST_F(CoreCTextureSpace, PlanesProjectThePositionScaled) {
    struct Case {
        const char *shader;
        double scale;
        Vec p;
        double s, t, d;
        Vec dPds, dPdt;
    } cases[] = {
        {"z plane", 2, {4, 6, 1}, 2, -3, 2, {1, 0, 0}, {0, -1, 0}},
        {"y plane", 0, {1, 2, 3}, -1, -3, 1, {-1, 0, 0}, {0, 0, -1}},
        {"x plane", 1, {1, 2, 3}, 2, -3, 1, {0, 1, 0}, {0, 0, -1}},
        {"x plane", 0.5, {-1, -2, 4}, -4, -8, 0.5, {0, 1, 0}, {0, 0, -1}},
        {"z plane", 4, {-8, 2, 100}, -2, -0.5, 4, {1, 0, 0}, {0, -1, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shader);
        RtShader *s = space(c.shader);
        set(s, "scale", real(c.scale));
        const Result r = shade(s, c.p);
        EXPECT_DOUBLE_EQ(r.s, c.s);
        EXPECT_DOUBLE_EQ(r.t, c.t);
        EXPECT_DOUBLE_EQ(r.ds, c.d);
        EXPECT_DOUBLE_EQ(r.dt, c.d);
        expectVec(r.dPds, c.dPds, "dPds");
        expectVec(r.dPdt, c.dPdt, "dPdt");
    }
}

TEST_F(CoreCTextureSpace, UvScalesTheSurfaceParameters) {
    struct Case {
        double uScale, vScale, u, v, du, dv;
        double s, t, ds, dt;
    } cases[] = {
        {0.5, 0, 0.25, 0.25, 0.1, 0.2, 0.5, 0.75, 0.05, 0.2},
        {1, 1, 0.6, 0.1, 1, 1, 0.6, 0.9, 1, 1},
        {4, 0.25, 2, 3, 0.5, 2, 0.5, -8, 2, 0.5},
    };
    RtShader *s = space("uv");
    for (const Case &c : cases) {
        set(s, "u scale", real(c.uScale));
        set(s, "v scale", real(c.vScale));
        RtShadingGlobals *g = globals();
        g->u = c.u, g->v = c.v, g->du = c.du, g->dv = c.dv;
        dPdu[0] = 1, dPdu[1] = 2, dPdu[2] = 3;
        dPdv[0] = -4, dPdv[1] = 5, dPdv[2] = 0;
        const Result r = shade(s, {9, 9, 9});
        EXPECT_DOUBLE_EQ(r.s, c.s) << c.uScale;
        EXPECT_DOUBLE_EQ(r.t, c.t) << c.vScale;
        EXPECT_DOUBLE_EQ(r.ds, c.ds);
        EXPECT_DOUBLE_EQ(r.dt, c.dt);
        expectVec(r.dPds, {1, 2, 3}, "dPds copies dPdu");
        expectVec(r.dPdt, {4, -5, 0}, "dPdt negates dPdv");
    }
}

TEST_F(CoreCTextureSpace, LayoutMapsIncomingCoordinatesThroughTheInverse) {
    struct Case {
        double rotation, sScale, tScale, sOffset, tOffset;
        double sIn, tIn;
        double s, t;
    } cases[] = {
        {0, 1, 1, 0, 0, 0.3, -0.7, 0.3, -0.7},   // the defaults: the identity
        {0, 2, 1, 0, 0, 1, 1, 0.5, 1},           // s scale 2 halves s
        {0, 1, 4, 0.5, -1, 1.5, 3, 1, 1},        // offsets come off first
        {90, 1, 1, 0, 0, 0, 1, 1, 0},            // a quarter turn: (1, 0) lands on (0, 1)
        {90, 2, 1, 1, 0, 1, 2, 1, 0},            // scale, then turn, then move
    };
    RtShader *s = space("layout");
    for (const Case &c : cases) {
        set(s, "rotation", real(c.rotation));
        set(s, "s scale", real(c.sScale));
        set(s, "t scale", real(c.tScale));
        set(s, "s offset", real(c.sOffset));
        set(s, "t offset", real(c.tOffset));
        EXPECT_EQ(flag(s, 5), 5u);
        const Result r = map(s, c.sIn, c.tIn);
        EXPECT_NEAR(r.s, c.s, 1e-6) << c.rotation << " " << c.sScale;
        EXPECT_NEAR(r.t, c.t, 1e-6) << c.rotation << " " << c.sScale;
    }
    // The argument holds the transform the space applies.
    auto *t = static_cast<RtTransform *>(argOf(s, "texture transformation 2d").u.ptr);
    ASSERT_NE(t, nullptr);
    RtDoublePoint from = {1, 0, 0}, to = {};
    ASSERT_EQ(RiTransformDoublePoint(to, from, t), 0u);
    EXPECT_NEAR(to[0], 1, 1e-6); // (2, 0) turned to (0, 2), moved by (1, 0)
    EXPECT_NEAR(to[1], 2, 1e-6);
}

TEST_F(CoreCTextureSpace, SingularOrMissingTransformsLeaveCoordinatesAlone) {
    // A layout with s scale 0 still updates; its space cannot map.
    RtShader *layout = space("layout");
    set(layout, "s scale", real(0));
    EXPECT_NE(argOf(layout, "texture transformation 2d").u.ptr, nullptr);
    Result r = map(layout, 0.25, 0.5, 2, 3);
    EXPECT_EQ(r.s, 0.25);
    EXPECT_EQ(r.t, 0.5);
    EXPECT_EQ(r.ds, 2);
    EXPECT_EQ(r.dt, 3);
    // A transformation with no transform: the identity, and no transform
    // kept for the renderers.
    RtShader *plain = space("transformation");
    EXPECT_EQ(flag(plain, 5), 5u);
    EXPECT_EQ(argOf(plain, "texture transformation 2d").u.ptr, nullptr);
    r = map(plain, 0.25, 0.5, 2, 3);
    EXPECT_DOUBLE_EQ(r.s, 0.25);
    EXPECT_DOUBLE_EQ(r.t, 0.5);
    // An instance whose update never ran has no space: the shade answers 2
    // and changes nothing.
    RtShader *fresh = create(RI_SHADER_CLASS_TEXTURE_SPACE, "layout");
    RtShadingGlobals *g = globals();
    g->s = 0.125, g->t = 0.375;
    EXPECT_EQ(RiTextureSpaceTransform2DShade(nullptr, g, block(fresh)), 2u);
    EXPECT_EQ(g->s, 0.125);
    EXPECT_EQ(g->t, 0.375);
}

TEST_F(CoreCTextureSpace, TransformationKeepsItsOwnCopies) {
    RtTransform *given = RiTransformCreate();
    ASSERT_NE(given, nullptr);
    ASSERT_EQ(RiTransformScale(given, 2, 4, 1), 0u);
    RtShader *s = space("transformation");
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = given;
    set(s, "transformation", d);
    void *first = argOf(s, "texture transformation 2d").u.ptr;
    EXPECT_NE(first, nullptr);
    EXPECT_NE(first, given);
    // A second update replaces both (the first ones are released: the leak
    // check sees it).
    ASSERT_EQ(RiShaderReset(s), 0u);
    EXPECT_NE(uniformOf(s, 0).u.ptr, nullptr);
    EXPECT_NE(argOf(s, "texture transformation 2d").u.ptr, nullptr);
    // The caller's transform may go: the shader maps through its copies.
    RiTransformDestroy(given);
    const Result r = map(s, 1, 1, 1, 1);
    EXPECT_DOUBLE_EQ(r.s, 0.5);
    EXPECT_DOUBLE_EQ(r.t, 0.25);
    // The instance's free gives everything back.
    RiShaderDestroy(s);
    made.erase(std::find(made.begin(), made.end(), s));
}

// ---- Spherical and cylindrical against an independent computation ----

struct Frame {
    Vec centre, origin, axis;
};

// Longitude in (0, 2π]: a point on the reference half-plane counts as a full
// turn, as the shader's branch on the side direction gives.
double turn(double y, double x) {
    const double a = std::atan2(y, x);
    return a <= 0 ? a + 2 * PI : a;
}

TEST_F(CoreCTextureSpace, SphericalMatchesAtan2OnItsOwnFrame) {
    const Frame frames[] = {
        {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}},
        {{1, -2, 0.5}, {1, 1, 0.5}, {0, 0, 3}},
        {{0.3, 0.2, -1}, {2, 0.5, 1}, {0.2, 1, 0.4}}, // reference not perpendicular to the axis
    };
    const double scales[][2] = {{1, 1}, {0.5, 2}};
    RtShader *s = space("spherical");
    for (const Frame &f : frames) {
        for (const auto &sc : scales) {
            setVec(s, "centre point", RI_TYPE_POINT, f.centre);
            setVec(s, "origin", RI_TYPE_POINT, f.origin);
            setVec(s, "axis direction", RI_TYPE_VECTOR, f.axis);
            set(s, "latitude scale", real(sc[0]));
            set(s, "longitude scale", real(sc[1]));
            // The frame: R towards the origin, the pole axis made
            // perpendicular to R, the side direction completing it.
            const Vec R = unit(f.origin - f.centre);
            const Vec A = unit(f.axis);
            const Vec pole = unit(A - dot(A, R) * R);
            const Vec B = unit(cross(pole, R));
            Points points;
            for (int i = 0; i < 50; ++i) {
                const Vec p = points.point();
                const Vec D = p - f.centre;
                const double h = dot(D, pole);
                const Vec radial = D - h * pole;
                const double longitude = turn(dot(D, B), dot(D, R));
                const double polar = std::atan2(len(radial), -h);
                const Result r = shade(s, p);
                SCOPED_TRACE(testing::Message() << p.x << " " << p.y << " " << p.z);
                EXPECT_NEAR(r.s, longitude / (2 * PI * sc[0]), 1e-9);
                EXPECT_NEAR(r.t, -polar / (PI * sc[1]), 1e-9);
                EXPECT_NEAR(r.ds, len(radial) * 2 * PI * sc[0], 1e-9);
                EXPECT_NEAR(r.dt, len(D) * PI * sc[1], 1e-9);
                // dPds runs around the pole, dPdt along the meridian.
                EXPECT_NEAR(dot(r.dPds, pole), 0, 1e-9);
                EXPECT_NEAR(dot(r.dPds, D), 0, 1e-9);
                EXPECT_NEAR(dot(r.dPdt, r.dPds), 0, 1e-9);
                EXPECT_NEAR(len(r.dPdt), 1, 1e-9);
            }
        }
    }
}

TEST_F(CoreCTextureSpace, SphericalEdgeCases) {
    struct Case {
        Vec centre, origin, p;
        double s, t, ds, dt;
        bool checkDerivatives;
        Vec dPds, dPdt;
    } cases[] = {
        // Defaults: R = x, B = y, pole = z.
        {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 0.25, -0.5, 2 * PI, PI, false, {}, {}},
        // On the reference direction itself: a full turn.
        {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, 1, -0.5, 2 * PI, PI, false, {}, {}},
        // Opposite the axis: the polar angle stops at 0.001; on the axis the
        // radial part has no direction (a quarter turn back from the
        // reference) and the derivatives are fixed.
        {{0, 0, 0}, {1, 0, 0}, {0, 0, -1}, 0.75, -0.001 / PI, 1, 1, true, {0, 1, 0}, {0, 0, 1}},
        // Along the axis.
        {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, 0.75, -1, 1, 1, true, {0, 1, 0}, {0, 0, 1}},
        // The centre itself.
        {{0, 0, 0}, {1, 0, 0}, {0, 0, 0}, 0.75, -0.001 / PI, 1, 1, true, {0, 1, 0}, {0, 0, 1}},
        // Origin on the centre: R falls back to (-1, 0, 0), B to (0, -1, 0).
        {{0, 0, 0}, {0, 0, 0}, {-1, 0, 0}, 1, -0.5, 2 * PI, PI, false, {}, {}},
        {{0, 0, 0}, {0, 0, 0}, {0, -1, 0}, 0.25, -0.5, 2 * PI, PI, false, {}, {}},
    };
    RtShader *s = space("spherical");
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.p.x << " " << c.p.y << " " << c.p.z);
        setVec(s, "centre point", RI_TYPE_POINT, c.centre);
        setVec(s, "origin", RI_TYPE_POINT, c.origin);
        const Result r = shade(s, c.p);
        EXPECT_NEAR(r.s, c.s, 1e-12);
        EXPECT_NEAR(r.t, c.t, 1e-12);
        EXPECT_NEAR(r.ds, c.ds, 1e-12);
        EXPECT_NEAR(r.dt, c.dt, 1e-12);
        if (c.checkDerivatives) {
            expectVec(r.dPds, c.dPds, "dPds");
            expectVec(r.dPdt, c.dPdt, "dPdt");
        }
    }
    // Scales below 1e-6 (and NaN) count as 1e-6.
    const double nan = std::nan("");
    for (double tiny : {0.0, 1e-9, nan}) {
        block(s)->parameters[0] = real(tiny);
        block(s)->parameters[1] = real(tiny);
        setVec(s, "origin", RI_TYPE_POINT, {1, 0, 0});
        EXPECT_NEAR(uniformOf(s, 0).u.d, 2 * PI * 1e-6, 1e-18);
        EXPECT_NEAR(uniformOf(s, 2).u.d, PI * 1e-6, 1e-18);
        const Result r = shade(s, {0, 1, 0});
        EXPECT_NEAR(r.s, 0.25 / 1e-6, 1e-3);
    }
}

TEST_F(CoreCTextureSpace, CylindricalMatchesAtan2AroundItsAxis) {
    const Frame frames[] = {
        {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}},
        {{1, 2, 3}, {1, 5, 7}, {1, 0, 0}}, // the origin's foot on the axis is the centre
        {{-0.5, 0.2, 0}, {1, 1, 1}, {0, 2, 1}},
    };
    const double scales[][2] = {{1, 1}, {0.25, 3}};
    RtShader *s = space("cylindrical");
    for (const Frame &f : frames) {
        for (const auto &sc : scales) {
            setVec(s, "centre point", RI_TYPE_POINT, f.centre);
            setVec(s, "origin", RI_TYPE_POINT, f.origin);
            setVec(s, "axis direction", RI_TYPE_VECTOR, f.axis);
            set(s, "scale around axis", real(sc[0]));
            set(s, "scale along axis", real(sc[1]));
            const Vec A = unit(f.axis);
            const Vec foot = {f.centre.x + dot(f.origin - f.centre, A) * A.x,
                              f.centre.y + dot(f.origin - f.centre, A) * A.y,
                              f.centre.z + dot(f.origin - f.centre, A) * A.z};
            const Vec R = unit(f.origin - foot);
            const Vec B = unit(cross(A, R));
            Points points;
            for (int i = 0; i < 50; ++i) {
                const Vec p = points.point();
                const Vec D = p - foot;
                const double h = dot(D, A);
                const double radius = len(D - h * A);
                const Result r = shade(s, p);
                SCOPED_TRACE(testing::Message() << p.x << " " << p.y << " " << p.z);
                EXPECT_NEAR(r.s, turn(dot(D, B), dot(D, R)) / (2 * PI * sc[0]), 1e-9);
                EXPECT_NEAR(r.t, -h / sc[1], 1e-9);
                EXPECT_NEAR(r.ds, radius * 2 * PI * sc[0], 1e-9);
                EXPECT_NEAR(r.dt, sc[1], 1e-12);
                expectVec(r.dPdt, -1 * A, "dPdt");
                expectVec(r.dPds, unit(cross(A, D - h * A)), "dPds", 1e-9);
            }
        }
    }
}

TEST_F(CoreCTextureSpace, CylindricalEdgeCases) {
    RtShader *s = space("cylindrical");
    struct Case {
        double along;
        Vec p;
        double s, t, ds, dt;
        Vec dPds;
    } cases[] = {
        {1, {0, 1, 5}, 0.25, -5, 2 * PI, 1, {-1, 0, 0}},
        // On the reference ray the angle stops at 0.001, on the far side.
        {1, {2, 0, 0}, (2 * PI - 0.001) / (2 * PI), 0, 4 * PI, 1, {0, 1, 0}},
        // A zero scale along the axis counts as 1.
        {0, {0, -1, 2}, 0.75, -2, 2 * PI, 1, {1, 0, 0}},
        // On the axis: the side direction, and the smallest radius.
        {1, {0, 0, 3}, 0.75, -3, 0.001 * 2 * PI, 1, {0, 1, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.p.x << " " << c.p.y << " " << c.p.z);
        set(s, "scale along axis", real(c.along));
        const Result r = shade(s, c.p);
        EXPECT_NEAR(r.s, c.s, 1e-12);
        EXPECT_NEAR(r.t, c.t, 1e-12);
        EXPECT_NEAR(r.ds, c.ds, 1e-12);
        EXPECT_NEAR(r.dt, c.dt, 1e-12);
        expectVec(r.dPds, c.dPds, "dPds");
        expectVec(r.dPdt, {0, 0, -1}, "dPdt");
    }
}

// ---- The automatic-axis spaces ----

TEST_F(CoreCTextureSpace, AutoAxisFollowsTheDominantNormalComponent) {
    struct Case {
        Vec n;
        double s, t;
        Vec dPds, dPdt;
    } cases[] = {
        // Pw = (2, 4, 6), scale 2.
        {{1, 0.2, 0.3}, 2, -3, {0, 1, 0}, {0, 0, -1}},
        {{-1, 0.2, 0.3}, -2, -3, {0, -1, 0}, {0, 0, -1}},
        {{0.1, 1, 0}, -1, -3, {-1, 0, 0}, {0, 0, -1}},
        {{0.1, -1, 0}, 1, -3, {1, 0, 0}, {0, 0, -1}},
        {{0, 0, 1}, 1, -2, {1, 0, 0}, {0, -1, 0}},
        {{0, 0, -1}, 1, 2, {1, 0, 0}, {0, 1, 0}},
        // Ties: x against y goes to y; anything against z goes to z.
        {{1, 1, 0}, -1, -3, {-1, 0, 0}, {0, 0, -1}},
        {{0, 1, 1}, 1, -2, {1, 0, 0}, {0, -1, 0}},
        {{1, 0, 1}, 1, -2, {1, 0, 0}, {0, -1, 0}},
        {{-1, -1, -1}, 1, 2, {1, 0, 0}, {0, 1, 0}},
    };
    RtShader *s = space("auto axis");
    set(s, "scale", real(2));
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.n.x << " " << c.n.y << " " << c.n.z);
        const Result r = shade(s, {2, 4, 6}, c.n);
        EXPECT_DOUBLE_EQ(r.s, c.s);
        EXPECT_DOUBLE_EQ(r.t, c.t);
        EXPECT_DOUBLE_EQ(r.ds, 2);
        EXPECT_DOUBLE_EQ(r.dt, 2);
        expectVec(r.dPds, c.dPds, "dPds");
        expectVec(r.dPdt, c.dPdt, "dPdt");
    }
    // The example of a downward normal.
    const Result r = shade(s, {2, 4, 0}, {0, 0, -1});
    EXPECT_DOUBLE_EQ(r.s, 1);
    EXPECT_DOUBLE_EQ(r.t, 2);
}

TEST_F(CoreCTextureSpace, LocalAutoAxisWorksInThePrimitivesSpace) {
    RtShader *world = space("auto axis");
    RtShader *local = space("local auto axis");
    set(world, "scale", real(0.5));
    set(local, "scale", real(0.5));
    RtShadingGlobals *g = globals();
    // Without a primitive transform it is "auto axis" on P and N.
    RtPrim *prim = RiPrimitiveCreate(nullptr, RI_PRIM_MESH);
    ASSERT_NE(prim, nullptr);
    g->prim = prim;
    for (Vec n : {Vec{1, 0, 0}, Vec{0, -1, 0.5}, Vec{0.2, 0.1, -1}}) {
        const Result a = shade(world, {1, 2, 3}, n), b = shade(local, {1, 2, 3}, n);
        EXPECT_DOUBLE_EQ(a.s, b.s);
        EXPECT_DOUBLE_EQ(a.t, b.t);
        EXPECT_DOUBLE_EQ(a.ds, b.ds);
        EXPECT_DOUBLE_EQ(a.dt, b.dt);
    }
    // A primitive scaled by (2, 3, 4) and moved by (10, 0, 0).
    RtTransform *t = RiTransformCreate();
    ASSERT_EQ(RiTransformScale(t, 2, 3, 4), 0u);
    const RtVector move = {10, 0, 0};
    ASSERT_EQ(RiTransformTranslate(t, move), 0u);
    ASSERT_EQ(RiPrimitiveSetTransform(prim, t), 0u);
    // Without flag 0x20000000 the position stays, the normal goes back
    // through the transform; ds and dt use the factors of 1 from the update.
    Result r = shade(local, {12, 3, 8}, {0, 0, 1});
    EXPECT_DOUBLE_EQ(r.s, 24);
    EXPECT_DOUBLE_EQ(r.t, -6);
    EXPECT_DOUBLE_EQ(r.ds, 0.5);
    // A normal (1, 0, 0.9) in world space is (2, 0, 3.6) in the primitive:
    // its x side no longer dominates.
    r = shade(local, {12, 3, 8}, {1, 0, 0.9});
    expectVec(r.dPds, {1, 0, 0}, "z side");
    // With the flag: the position goes back into the primitive and is
    // scaled by the primitive's own factors.
    ASSERT_EQ(RiPrimitiveSetFlags(prim, RiPrimitiveGetFlags(prim) | 0x20000000u), 0u);
    r = shade(local, {12, 3, 8}, {0, 0, 1});
    EXPECT_NEAR(r.s, (1 * 2) * 2, 1e-6);  // local x 1, times 2, over scale 0.5
    EXPECT_NEAR(r.t, -(1 * 3) * 2, 1e-6); // local y 1
    EXPECT_NEAR(r.ds, 0.5 / 2, 1e-9);
    EXPECT_NEAR(r.dt, 0.5 / 3, 1e-9);
    EXPECT_EQ(uniformOf(local, 2).u.ptr, prim);
    r = shade(local, {12, 3, 8}, {1, 0, 0});
    EXPECT_NEAR(r.ds, 0.5 / 3, 1e-9);
    EXPECT_NEAR(r.dt, 0.5 / 4, 1e-9);
    // An update forgets the primitive.
    set(local, "scale", real(0.25));
    EXPECT_EQ(uniformOf(local, 2).u.ptr, nullptr);
    EXPECT_EQ(uniformOf(local, 3).u.d, 1);
    EXPECT_EQ(uniformOf(local, 0).u.d, 4);
    g->prim = nullptr;
    RiPrimitiveSetTransform(prim, nullptr);
    RiTransformDestroy(t);
    RiPrimitiveDestroy(prim);
}

TEST_F(CoreCTextureSpace, ArbitraryPlaneProjectsAlongItsFrame) {
    struct Case {
        double scale, aspect;
        Vec origin, normal, up, p;
        double s, t, ds, dt;
        Vec dPds, dPdt;
    } cases[] = {
        // The defaults.
        {1, 1, {0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {3, 4, 7}, 3, -4, 1, 1, {1, 0, 0}, {0, -1, 0}},
        // Scale and aspect ratio, an origin.
        {2, 4, {1, 1, 0}, {0, 0, 1}, {0, 1, 0}, {5, 9, 2}, 2, -1, 2, 8, {1, 0, 0}, {0, -1, 0}},
        // An up vector along the normal: the perpendicular of the normal.
        {1, 1, {0, 0, 0}, {0, 0, 2}, {0, 0, 1}, {1, 2, 3}, -1, 2, 1, 1, {-1, 0, 0}, {0, 1, 0}},
        {1, 1, {0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 2, 3}, 2, -3, 1, 1, {0, 1, 0}, {0, 0, -1}},
        // An aspect ratio below 0.001 counts as 1; a zero scale as 1.
        {1, 0.0001, {0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {3, 4, 7}, 3, -4, 1, 1, {1, 0, 0}, {0, -1, 0}},
        {0, 5, {0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {3, 4, 7}, 3, -4, 1, 1, {1, 0, 0}, {0, -1, 0}},
        // A vanishing normal counts as z.
        {1, 1, {0, 0, 0}, {0, 0, 0}, {0, 1, 0}, {3, 4, 7}, 3, -4, 1, 1, {1, 0, 0}, {0, -1, 0}},
    };
    RtShader *s = space("arbitrary plane");
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.scale << " " << c.aspect << " " << c.normal.x << c.normal.y
                                        << c.normal.z);
        set(s, "scale", real(c.scale));
        set(s, "aspect ratio", real(c.aspect));
        setVec(s, "origin", RI_TYPE_POINT, c.origin);
        setVec(s, "normal vector", RI_TYPE_VECTOR, c.normal);
        setVec(s, "up", RI_TYPE_VECTOR, c.up);
        const Result r = shade(s, c.p);
        EXPECT_NEAR(r.s, c.s, 1e-12);
        EXPECT_NEAR(r.t, c.t, 1e-12);
        EXPECT_NEAR(r.ds, c.ds, 1e-12);
        EXPECT_NEAR(r.dt, c.dt, 1e-12);
        expectVec(r.dPds, c.dPds, "dPds");
        expectVec(r.dPdt, c.dPdt, "dPdt");
    }
}

// The shading core runs a texture space at a shade context and hands back
// what it wrote.
TEST_F(CoreCTextureSpace, TheShadingCoreEvaluatesThem) {
    RtShader *s = space("z plane");
    set(s, "scale", real(2));
    RtShadeContext *context = RiShadeContextCreate();
    ASSERT_NE(context, nullptr);
    RiShadeContextClear(context);
    const RtDouble p[3] = {4, 6, 1}, n[3] = {0, 0, 1};
    RiShadeContextSetP(context, p);
    RiShadeContextSetPw(context, p);
    RiShadeContextSetN(context, n);
    RtDouble sOut = 0, tOut = 0, ds = 0, dt = 0, dPdsOut[3] = {}, dPdtOut[3] = {};
    EXPECT_EQ(RiShaderEvaluateTextureCoordinatesExtended(context, s, &sOut, &tOut, &ds, &dt, dPdsOut, dPdtOut), 0u);
    EXPECT_DOUBLE_EQ(sOut, 2);
    EXPECT_DOUBLE_EQ(tOut, -3);
    RiShadeContextDestroy(context);
}

} // namespace
