// The session manager's built-in compiled shaders, driven through the
// kernel's shader calls: their definitions and constraints, the "st layout"
// and "uv layout" maps with their derivatives, "concatenate" with and
// without its first shader, and the "light studio" interface shader.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "quarn/rigeom.h"
#include "quarn/ripoly.h"
#include "quarn/rishadexec.h"
#include "quarn/rishader.h"
#include "quarn/rixform.h"
#include "rishader/shadint.h"
#include "risesman/appearance/smbuiltin.h"
#include "sesman_fixture.h"
#include "risesman/appearance/smtexsp.h"

namespace {

// Serves the types whose value lies in the 32-bit member n32: whole numbers, enumerations, bit
// fields and booleans.
RtData number(RtType type, RtNat32 n) {
    RtData d{};
    d.type = type;
    d.u.n32 = n;
    return d;
}
RtData real(double x) {
    RtData d{};
    d.type = RI_TYPE_FLOAT;
    d.u.d = x;
    return d;
}
RtData shaderValue(RtShader *s) {
    RtData d{};
    d.type = RI_TYPE_SHADER;
    d.u.ptr = s;
    return d;
}

// One argument of a case: a name and its value.
struct Arg {
    const char *name;
    RtData value;
};

// The reset comes after the last argument, so that the shader's update sees the whole set; a later
// change of an argument needs another RiShaderReset. A refused argument is reported but the shader
// is still returned; only a failed creation gives null.
RtShader *made(RtShaderClass cls, const char *name, const std::vector<Arg> &args) {
    RtShader *s = RiShaderCreate(cls, name);
    EXPECT_NE(s, nullptr) << name;
    if (!s) return nullptr;
    for (const Arg &a : args) EXPECT_EQ(RiShaderSetArg(s, a.name, &a.value), 0u) << a.name;
    EXPECT_EQ(RiShaderReset(s), 0u);
    return s;
}

RtShader *texture(const char *name, const std::vector<Arg> &args) {
    return made(RI_SHADER_CLASS_TEXTURE_SPACE, name, args);
}

} // namespace

// A kernel with the shader database and the shading module beside the
// session manager, which defines its shaders when it is initialised.
class BuiltinShaderTest : public SessionManagerTest {
protected:
    void SetUp() override {
        // These modules go in before the session manager, so that they end
        // after it and the shaders of its default entities.
        KernelTest::SetUp();
        for (RtModuleEntry entry : {RiEntryShaderDatabase, RiEntryTransforms, RiEntryGeometry, RiEntryPolygons,
                                    RiEntryShader})
            ASSERT_EQ(RiInstallModule(entry), 0u);
        ASSERT_EQ(smInstallWithRequiredModules(), 0u);
        ASSERT_NE(smState, nullptr);
        ASSERT_EQ(initialise(), RI_OK);
        // The globals are borrowed from the kernel, so they are fetched after the modules have
        // started and are not freed here.
        g = RiShaderGetGlobals();
        ASSERT_NE(g, nullptr);
    }
    void TearDown() override {
        // The shaders are destroyed while the kernel and its modules still run.
        for (RtShader *s : shaders) RiShaderDestroy(s);
        // Entry 2 is the plain one, and a filtered execution may have left 3 behind. The state is
        // tested for null because SetUp may have stopped before the shading module was there.
        if (RtShadingState *state = RiShadingStateGet()) state->entryIndex = 2;
        SessionManagerTest::TearDown();
    }
    // Passes its argument through, so that a creation can be wrapped in it, and leaves out null,
    // so that TearDown has only real shaders to destroy.
    RtShader *keep(RtShader *s) {
        if (s) shaders.push_back(s);
        return s;
    }
    // A point on the plane z = 0 with unit derivatives along x and y.
    void point(double s, double t, double u = 0, double v = 0) {
        // A shade writes its results over these globals, so the point has to be set again before
        // each execution whose input matters.
        g->s = s, g->t = t, g->u = u, g->v = v;
        g->ds = g->dt = g->du = g->dv = 1;
        const double x[3] = {1, 0, 0}, y[3] = {0, 1, 0}, z[3] = {0, 0, 1};
        memcpy(g->dPdsStore, x, sizeof x);
        memcpy(g->dPdtStore, y, sizeof y);
        // dPdu and dPdv go into the fixture's own arrays, to which the globals are pointed below,
        // whereas the other vectors are written into stores inside the globals. The arrays must
        // therefore outlive the shade.
        memcpy(dPdu, x, sizeof x);
        memcpy(dPdv, y, sizeof y);
        memcpy(g->NStore, z, sizeof z);
        g->N = g->NStore;
        g->dPdu = dPdu;
        g->dPdv = dPdv;
        g->transform = nullptr;
    }
    RtStatus execute(RtShader *s, bool filtered = false) {
        // The entry is chosen on each call, 3 for the filtered one and 2 for the plain one, so the
        // choice of an earlier execution does not carry over.
        RiShadingStateGet()->entryIndex = filtered ? 3 : 2;
        return RiShaderExecute(s);
    }
    RtShadingGlobals *g = nullptr;
    double dPdu[3] = {}, dPdv[3] = {};
    std::vector<RtShader *> shaders;
};

using BuiltinShaderDefinitions = BuiltinShaderTest;
using BuiltinShaderStLayout = BuiltinShaderTest;
using BuiltinShaderUvLayout = BuiltinShaderTest;
using BuiltinShaderConcatenate = BuiltinShaderTest;
using BuiltinShaderLightStudio = BuiltinShaderTest;

// ---- Definitions --------------------------------------------------------------------------

TEST_F(BuiltinShaderDefinitions, PrototypesCarryTheirArgumentsAndFlagWords) {
    // A row gives the argument count, the first and last names in the order of definition, and the
    // eight flag words. For "concatenate" the count is 2, so names[0] is "3D to 2D" and names[1]
    // is "2D to 2D".
    struct Case {
        RtShaderClass cls;
        const char *name;
        RtNat32 visible;        // arguments besides the predefined ones
        const char *first, *last;
        RtBitfield flags[8];
    } cases[] = {
        {RI_SHADER_CLASS_TEXTURE_SPACE, "uv layout", 8, "angle", "offset centre", {3, 0, 4, 0x440023, 0, 1, 0, 0}},
        {RI_SHADER_CLASS_TEXTURE_SPACE, "st layout", 11, "rotation", "decal mode", {1, 0, 3, 0x440023, 0, 0, 0, 0}},
        {RI_SHADER_CLASS_TEXTURE_SPACE, "concatenate", 2, "3D to 2D", "2D to 2D", {0, 0, 4, 0x440023, 0x10, 0, 0, 0}},
        {RI_SHADER_CLASS_INTERFACE, "light studio", 18, "shadows", "bounds", {0, 0, 4, 0x440023, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RtShader *s = keep(RiShaderCreate(c.cls, c.name));
        ASSERT_NE(s, nullptr);
        RtShaderClass cls = 0;
        const char *name = nullptr;
        RtNat32 count = 0;
        const char *const *names = nullptr;
        ASSERT_EQ(RiShaderEnquire(s, &cls, &name, &count, &names), 0u);
        EXPECT_EQ(cls, c.cls);
        ASSERT_EQ(count, c.visible);
        EXPECT_STREQ(names[0], c.first);
        EXPECT_STREQ(names[count - 1], c.last);
        for (RtNat32 i = 0; i < 8; ++i) {
            // Starts with all bits set, a value that no row expects, so that a call which leaves
            // the word unwritten shows up.
            RtBitfield word = 0xFFFFFFFFu;
            ASSERT_EQ(RiShaderGetFlags(s, i, &word), 0u);
            EXPECT_EQ(word, c.flags[i]) << "flag word " << i;
        }
        // Defined once: a second definition leaves the registered one.
        EXPECT_EQ(RiShaderPrototypeExists(c.cls, c.name), 1);
    }
    // The four are already defined at this point, and status 0 shows that a repeated definition
    // counts as success and not as an error.
    EXPECT_EQ(RiUvLayoutShaderDefine(), 0u);
    EXPECT_EQ(RiStLayoutShaderDefine(), 0u);
    EXPECT_EQ(RiConcatenateShaderDefine(), 0u);
    EXPECT_EQ(RiLightStudioShaderDefine(), 0u);
}

TEST_F(BuiltinShaderDefinitions, ConstraintsRefuseValuesOutsideTheirRange) {
    // Several rows lie on the two sides of a limit: a shadow resolution of 8000 is taken and 8001
    // refused, a rotation of 180 taken and 181 refused. The usage field takes 5 but not 8, which
    // has a bit beyond the lowest three.
    struct Case {
        RtShaderClass cls;
        const char *shader, *arg;
        RtData value;
        bool accepted;
    } cases[] = {
        {RI_SHADER_CLASS_INTERFACE, "light studio", "shadow resolution", number(RI_TYPE_NAT32, 8000), true},
        // Outside the usual range [50, 2048] only reports.
        {RI_SHADER_CLASS_INTERFACE, "light studio", "shadow resolution", number(RI_TYPE_NAT32, 20), true},
        {RI_SHADER_CLASS_INTERFACE, "light studio", "shadow resolution", number(RI_TYPE_NAT32, 8001), false},
        {RI_SHADER_CLASS_INTERFACE, "light studio", "shadow type", number(RI_TYPE_ENUM, 64), true},
        {RI_SHADER_CLASS_INTERFACE, "light studio", "shadow type", number(RI_TYPE_ENUM, 1), false},
        {RI_SHADER_CLASS_INTERFACE, "light studio", "orientation", number(RI_TYPE_ENUM, 5), false},
        {RI_SHADER_CLASS_INTERFACE, "light studio", "usage", number(RI_TYPE_BITFIELD, 5), true},
        {RI_SHADER_CLASS_INTERFACE, "light studio", "usage", number(RI_TYPE_BITFIELD, 8), false},
        {RI_SHADER_CLASS_TEXTURE_SPACE, "st layout", "decal mode", number(RI_TYPE_ENUM, 2), true},
        {RI_SHADER_CLASS_TEXTURE_SPACE, "st layout", "decal mode", number(RI_TYPE_ENUM, 3), false},
        {RI_SHADER_CLASS_TEXTURE_SPACE, "st layout", "rotation", real(180), true},
        {RI_SHADER_CLASS_TEXTURE_SPACE, "st layout", "rotation", real(181), false},
        {RI_SHADER_CLASS_TEXTURE_SPACE, "uv layout", "u scale", real(-1e19), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.shader) + " " + c.arg);
        RtShader *s = keep(RiShaderCreate(c.cls, c.shader));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(RiShaderSetArg(s, c.arg, &c.value) == 0, c.accepted);
    }
    RtShader *studio = keep(RiShaderCreate(RI_SHADER_CLASS_INTERFACE, "light studio"));
    RtData below{};
    below.type = RI_TYPE_DOUBLEVECTOR;
    // dv[1] keeps its zero, so the vector is (1, 0, 1): one component out of range is enough to
    // have the whole scale refused.
    below.u.dv[0] = below.u.dv[2] = 1;
    EXPECT_NE(RiShaderSetArg(studio, "scale", &below), 0u);
}

TEST_F(BuiltinShaderDefinitions, SharedParameterDefinitions) {
    struct Case {
        RtStatus (*create)(RtParameter **);
        RtBitfield kind;
        RtType type;
        RtNat32 id;
        RtEnum flags;
        RtVersion version;
    } cases[] = {
        {RiInterfaceDataParameterCreate, 5, RI_TYPE_GENERICPTR, 21, 0, 0x07030300},
        {RiParameterCreateUnnamed1, 256, RI_TYPE_FLOAT, 1, 0x16AD0C0, 0},
        {RiParameterCreateUnnamed2, 256, RI_TYPE_FLOAT, 2, 0, 0},
        {RiParameterCreateUnnamed9, 256, RI_TYPE_FLOAT, 9, 0, 0},
        {RiParameterCreateUnnamed10, 256, RI_TYPE_FLOAT, 10, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        RtParameter *p = nullptr;
        ASSERT_EQ(c.create(&p), 0u);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->paramType, c.kind);
        EXPECT_EQ(p->type, c.type);
        EXPECT_EQ(p->uid, c.id);
        EXPECT_EQ(p->flags, c.flags);
        EXPECT_EQ(p->version, c.version);
        EXPECT_STREQ(p->name, c.kind == 5 ? "interface data" : "Unnamed");
        RiParameterDestroy(p, 0);
    }
}

// Without the shader database nothing is defined.
class BuiltinShaderWithoutDatabase : public SessionManagerTest {};

TEST_F(BuiltinShaderWithoutDatabase, DefinitionsAnswerNotStarted) {
    // The session manager itself starts without the shader database; it is the shader definitions
    // that answer RI_NOT_STARTED.
    ASSERT_EQ(initialise(), RI_OK);
    for (RtStatus (*define)() : {RiUvLayoutShaderDefine, RiStLayoutShaderDefine, RiConcatenateShaderDefine,
                                 RiLightStudioShaderDefine})
        EXPECT_EQ(define(), RI_NOT_STARTED);
}

// ---- "st layout" ---------------------------------------------------------------------------

TEST_F(BuiltinShaderStLayout, MapsTextureCoordinates) {
    // Mode 1 leaves the origin out of the map, so the rows that use it show their other arguments
    // alone; mode 2 takes the origin from "s origin" and "t origin".
    const RtData single = number(RI_TYPE_ENUM, 1), fromOrigin = number(RI_TYPE_ENUM, 2), yes = number(RI_TYPE_BOOLEAN, 1);
    // The outputs can be worked out by hand. Origin and offset are subtracted: 0.4 - (-1) = 1.4 by
    // default, and 0.3 - 0.25 = 0.05 for an offset of 0.25. A scale divides, 1 / 2 = 0.5, and a
    // reflection gives one minus the result, 1 - 0.4 = 0.6. A scale of 0 is replaced, so 0.001
    // becomes 0.001 * -10000 = -10. A rotation of 90 degrees takes (0.3, 0.4) to (0.4, -0.3).
    struct Case {
        const char *what;
        std::vector<Arg> args;
        double s, t;           // in
        double sOut, tOut;     // out
        double dPdsX, ds;      // x of dPds and ds after the shade
    } cases[] = {
        {"defaults: origin (0, -1)", {}, 0.3, 0.4, 0.3, 1.4, 1, 1},
        {"decal mode single: identity", {{"decal mode", single}}, 0.3, 0.4, 0.3, 0.4, 1, 1},
        {"s scale 2", {{"decal mode", single}, {"s scale", real(2)}}, 1, 0.4, 0.5, 0.4, 1, 2},
        {"s scale 2 reflected", {{"decal mode", single}, {"s scale", real(2)}, {"s reflect", yes}}, 1, 0.4, 0.5, 0.4,
         -1, 2},
        {"t reflected", {{"decal mode", single}, {"t reflect", yes}}, 0.3, 0.4, 0.3, 0.6, 1, 1},
        {"tiny scale counts as -10000", {{"decal mode", single}, {"s scale", real(0)}}, 0.001, 0, -10, 0, -1, 0.0001},
        {"own origin", {{"decal mode", fromOrigin}, {"s origin", real(0.25)}, {"t origin", real(0.5)}}, 0.3, 0.4, 0.05,
         -0.1, 1, 1},
        {"offsets", {{"decal mode", single}, {"s offset", real(0.25)}, {"t offset", real(-0.5)}}, 0.3, 0.4, 0.05, 0.9,
         1, 1},
        {"offset centre", {{"decal mode", single}, {"s offset", real(0.25)}, {"offset centre", yes}}, 0.3, 0.4, 0.05,
         0.4, 1, 1},
        {"rotation 90", {{"decal mode", single}, {"rotation", real(90)}}, 0.3, 0.4, 0.4, -0.3, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RtShader *s = keep(texture("st layout", c.args));
        ASSERT_NE(s, nullptr);
        point(c.s, c.t);
        EXPECT_FALSE(RI_STATUS_FAILED(execute(s)));
        EXPECT_NEAR(g->s, c.sOut, 1e-9);
        EXPECT_NEAR(g->t, c.tOut, 1e-9);
        // A scale does not lengthen dPds but goes into ds: scale 2 leaves x at 1 and makes ds 2. A
        // reflection in s turns x to -1 and leaves ds positive.
        EXPECT_NEAR(g->dPds[0], c.dPdsX, 1e-9);
        EXPECT_NEAR(g->ds, c.ds, 1e-9);
        // The argument holds the inverse of the map: it takes the mapped
        // point back to the incoming one.
        RtData held{};
        RtInt32 found = 0;
        ASSERT_EQ(RiShaderGetPredefinedArg(s, "texture transformation 2d", &held, &found), 0u);
        ASSERT_EQ(found, 1);
        ASSERT_NE(held.u.ptr, nullptr);
        // The transform works on three coordinates and the map on two, so z is 0. In the row with
        // s scale 2, the mapped s of 0.5 must come back as 1.
        const double mapped[3] = {g->s, g->t, 0};
        double back[3] = {};
        ASSERT_EQ(RiTransformDoublePoint(back, mapped, (RtTransform *)held.u.ptr), 0u);
        EXPECT_NEAR(back[0], c.s, 1e-9);
        EXPECT_NEAR(back[1], c.t, 1e-9);
    }
}

TEST_F(BuiltinShaderStLayout, EachUpdateRenewsTheTransformAndACopyStartsWithoutOne) {
    RtShader *s = keep(texture("st layout", {{"s scale", real(2)}}));
    ASSERT_NE(s, nullptr);
    RtData first{}, second{};
    RtInt32 found = 0;
    ASSERT_EQ(RiShaderGetPredefinedArg(s, "texture transformation 2d", &first, &found), 0u);
    const RtData half = real(0.5);
    ASSERT_EQ(RiShaderSetArg(s, "s scale", &half), 0u);
    // The reset runs the shader's update with the new scale, after which an incoming s of 1 must
    // give 1 / 0.5 = 2.
    ASSERT_EQ(RiShaderReset(s), 0u);
    ASSERT_EQ(RiShaderGetPredefinedArg(s, "texture transformation 2d", &second, &found), 0u);
    ASSERT_NE(second.u.ptr, nullptr);
    point(1, 0);
    ASSERT_FALSE(RI_STATUS_FAILED(execute(s)));
    EXPECT_NEAR(g->s, 2, 1e-9);
    // A copy owns no transform until its own update.
    RtShader *copy = keep(RiShaderCopy(s));
    ASSERT_NE(copy, nullptr);
    RtData copied{};
    ASSERT_EQ(RiShaderGetPredefinedArg(copy, "texture transformation 2d", &copied, &found), 0u);
    // A pointer carried over from s would leave two shaders holding one transform.
    EXPECT_EQ(copied.u.ptr, nullptr);
    (void)first;
}

// ---- "uv layout" ---------------------------------------------------------------------------

TEST_F(BuiltinShaderUvLayout, MapsSurfaceParameters) {
    const RtData yes = number(RI_TYPE_BOOLEAN, 1);
    // Without arguments s = u and t = 1 - v, so 0.4 gives 0.6, and "v reflect" cancels that flip.
    // "offset centre" adds a half before the flip: s = 0.3 + 0.5 = 0.8 and t = 1 - (0.4 + 0.5) =
    // 0.1. An angle of 90 first gives (0.4, -0.3), and then t = 1 + 0.3 = 1.3.
    struct Case {
        const char *what;
        std::vector<Arg> args;
        double u, v, s, t;
    } cases[] = {
        {"defaults flip v", {}, 0.3, 0.4, 0.3, 0.6},
        {"v reflect keeps v", {{"v reflect", yes}}, 0.3, 0.4, 0.3, 0.4},
        {"u reflect", {{"u reflect", yes}}, 0.3, 0.4, 0.7, 0.6},
        {"u scale 2", {{"u scale", real(2)}}, 0.3, 0.4, 0.15, 0.6},
        {"u offset", {{"u offset", real(0.1)}}, 0.3, 0.4, 0.2, 0.6},
        {"offset centre", {{"offset centre", yes}}, 0.3, 0.4, 0.8, 0.1},
        {"angle 90", {{"angle", real(90)}}, 0.3, 0.4, 0.4, 1.3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RtShader *s = keep(texture("uv layout", c.args));
        ASSERT_NE(s, nullptr);
        for (bool filtered : {false, true}) {
            // s and t start at 9, far from the expected results, so a shade that leaves them
            // alone, or reads them in place of u and v, fails.
            point(9, 9, c.u, c.v);
            EXPECT_FALSE(RI_STATUS_FAILED(execute(s, filtered)));
            EXPECT_NEAR(g->s, c.s, 1e-9) << filtered;
            EXPECT_NEAR(g->t, c.t, 1e-9) << filtered;
        }
    }
}

TEST_F(BuiltinShaderUvLayout, FilteredEntryMakesDerivativesFromUAndV) {
    const RtData yes = number(RI_TYPE_BOOLEAN, 1);
    // In the third row s = 1 - u / 0.5, so s runs twice as fast as u and backwards, which gives ds
    // = 2 and an x of -1 for dPds. There t still falls as v grows, hence -1 for the y of dPdt.
    struct Case {
        std::vector<Arg> args;
        double dPdsX, dPdtY, ds;
    } cases[] = {
        {{}, 1, -1, 1},                               // t runs against v
        {{{"v reflect", yes}}, 1, 1, 1},
        {{{"u reflect", yes}, {"u scale", real(0.5)}}, -1, -1, 2},
    };
    for (const Case &c : cases) {
        RtShader *s = keep(texture("uv layout", c.args));
        ASSERT_NE(s, nullptr);
        point(0, 0, 0.5, 0.5);
        ASSERT_FALSE(RI_STATUS_FAILED(execute(s, true)));
        EXPECT_NEAR(g->dPds[0], c.dPdsX, 1e-9);
        EXPECT_NEAR(g->dPdt[1], c.dPdtY, 1e-9);
        EXPECT_NEAR(g->ds, c.ds, 1e-9);
    }
}

// ---- "concatenate" -------------------------------------------------------------------------

TEST_F(BuiltinShaderConcatenate, RunsBothShadersInTurn) {
    const RtData single = number(RI_TYPE_ENUM, 1);
    RtShader *first = keep(texture("uv layout", {}));
    RtShader *second = keep(texture("st layout", {{"decal mode", single}, {"s scale", real(2)}}));
    RtShader *c = keep(texture("concatenate", {{"3D to 2D", shaderValue(first)}, {"2D to 2D", shaderValue(second)}}));
    ASSERT_NE(c, nullptr);
    RtData inUse{};
    // Uniform 0 holds the first shader actually in use, which the reset in made() has settled;
    // here it is the one given.
    ASSERT_EQ(RiShaderGetUniform(c, 0, &inUse), 0u);
    EXPECT_EQ(inUse.u.ptr, first);
    // "uv layout" takes (0.6, 0.2) to (0.6, 0.8), and "st layout" with s scale 2 takes that to
    // (0.3, 0.8). The 9s would show through if the first shader had been skipped.
    point(9, 9, 0.6, 0.2);
    EXPECT_FALSE(RI_STATUS_FAILED(execute(c)));
    EXPECT_NEAR(g->s, 0.3, 1e-9);
    EXPECT_NEAR(g->t, 0.8, 1e-9);
}

TEST_F(BuiltinShaderConcatenate, WithoutAFirstShaderTheDefaultTextureSpaceServes) {
    const RtData single = number(RI_TYPE_ENUM, 1);
    RtShader *second = keep(texture("st layout", {{"decal mode", single}, {"t scale", real(2)}}));
    RtShader *c = keep(texture("concatenate", {{"2D to 2D", shaderValue(second)}}));
    ASSERT_NE(c, nullptr);
    RtData inUse{};
    ASSERT_EQ(RiShaderGetUniform(c, 0, &inUse), 0u);
    // The default may be null, and then the uniform must be null too, so the comparison holds in
    // both cases.
    RtShader *expected = RiTextureSpaceGetDefault();
    EXPECT_EQ(inUse.u.ptr, expected);
    if (!expected) {
        // Without texture-space entities only the layout maps.
        point(0.3, 0.4);
        EXPECT_FALSE(RI_STATUS_FAILED(execute(c)));
        // The second shader divides t by its scale, 0.4 / 2 = 0.2, and s passes unchanged.
        EXPECT_NEAR(g->s, 0.3, 1e-9);
        EXPECT_NEAR(g->t, 0.2, 1e-9);
    }
}

TEST_F(BuiltinShaderConcatenate, AChainThatLeadsBackToItselfStops) {
    RtShader *c = keep(RiShaderCreate(RI_SHADER_CLASS_TEXTURE_SPACE, "concatenate"));
    ASSERT_NE(c, nullptr);
    const RtData self = shaderValue(c);
    // Naming the shader as its own first part is accepted as an argument; the loop has to be
    // caught at execution, with a failing status instead of endless recursion.
    ASSERT_EQ(RiShaderSetArg(c, "3D to 2D", &self), 0u);
    RiShaderReset(c);
    point(0.3, 0.4);
    EXPECT_TRUE(RI_STATUS_FAILED(execute(c)));
}

// ---- "light studio" ------------------------------------------------------------------------

TEST_F(BuiltinShaderLightStudio, InstancesReportTheLightStudioInterfaceClass) {
    RtShader *s = keep(RiShaderCreate(RI_SHADER_CLASS_INTERFACE, "light studio"));
    ASSERT_NE(s, nullptr);
    RtData cls{};
    RtInt32 found = 0;
    ASSERT_EQ(RiShaderGetPredefinedArg(s, "interface class", &cls, &found), 0u);
    ASSERT_EQ(found, 1);
    EXPECT_EQ(cls.u.n32, 0x8C0007u);
    RtShader *copy = keep(RiShaderCopy(s));
    // The copy has to report the same class without a reset of its own.
    ASSERT_EQ(RiShaderGetPredefinedArg(copy, "interface class", &cls, &found), 0u);
    EXPECT_EQ(cls.u.n32, 0x8C0007u);
    // "interface data" is the settable predefined argument that names the studio.
    RtData none{};
    // The pointer is null, which is still accepted as a value of the right type.
    none.type = RI_TYPE_GENERICPTR;
    ASSERT_EQ(RiShaderSetPredefinedArg(s, "interface data", &none, &found), 0u);
    EXPECT_EQ(found, 1);
}

TEST_F(BuiltinShaderLightStudio, UpdateWithoutAStudioChangesNothing) {
    // made() runs the reset, and with it the update, while "interface data" has not been set; the
    // arguments must come through as they were given.
    RtShader *s = keep(made(RI_SHADER_CLASS_INTERFACE, "light studio",
                            {{"shadows", number(RI_TYPE_ENUM, 2)}, {"usage", number(RI_TYPE_BITFIELD, 3)}}));
    ASSERT_NE(s, nullptr);
    RtData usage{};
    ASSERT_EQ(RiShaderGetArg(s, "usage", &usage), 0u);
    EXPECT_EQ(usage.u.n32, 3u);
    RtData resolution{};
    ASSERT_EQ(RiShaderGetArg(s, "shadow resolution", &resolution), 0u);
    // Neither the resolution nor the scale was given above, so 256 and 1.0 are their defaults,
    // which the update must leave in place.
    EXPECT_EQ(resolution.u.n32, 256u);
    RtData scale{};
    ASSERT_EQ(RiShaderGetArg(s, "scale", &scale), 0u);
    EXPECT_EQ(scale.u.dv[2], 1.0);
}
