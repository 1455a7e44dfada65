// Render-style holders of session views: the style and arguments each
// render-method code builds (with option values from the renderer modules'
// controls), capabilities, copies and comparison, the choice of the holder
// for an update method, and holders in the object-stream and archive forms
// of a session view.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "quarn/riitface.h"
#include "quarn/rishaddb.h"
#include "quarn/rishader.h"
#include "quarn/rigeom.h"
#include "quarn/ripoly.h"
#include "quarn/rixform.h"
#include "risesman/tree/smcopy.h"
#include "risesman/tree/smentityio.h"
#include "risesman/tree/smfind.h"
#include "risesman/appearance/smrstyle.h"
#include "risesman/appearance/smshdes.h"
#include "risesman/views/smsview.h"
#include "risesman/views/smsvholder.h"
#include "risesman/tree/smvars.h"
#include "sesman/entity_file_helpers.h"
#include "sesman/sesman_fixture.h"

namespace {

const void *text(const char *s) { return RiGStringCurrent()->literal(s); }

SessionViewEntity *recordOf(RtEntity *e) { return (SessionViewEntity *)e->body->instance; }

RtData word(RtType type, RtNat32 value) {
    RtData d{};
    d.type = type;
    d.u.n32 = value;
    return d;
}

// RI_TYPE_FLOAT data carries its value in the double member, so arguments of this type are
// compared through u.d and not u.n32.
RtData real(double value) {
    RtData d{};
    d.type = RI_TYPE_FLOAT;
    d.u.d = value;
    return d;
}

// Controls of stand-in renderer modules, answered from a table.
std::map<RtControlId, RtData> &standInControls() {
    static std::map<RtControlId, RtData> controls;
    return controls;
}

RtStatus standInSet(RtControlId id, const RtData *value) {
    auto at = standInControls().find(id);
    if (!value || at == standInControls().end()) return RI_ERR_BAD_ARG;
    at->second = *value;
    return RI_OK;
}

RtStatus standInGet(RtControlId id, RtData *value) {
    auto at = standInControls().find(id);
    // The error for an unlisted id matters to the tests: a style that reads options from controls
    // sees it as a control that cannot be read.
    if (!value || at == standInControls().end()) return RI_ERR_BAD_ARG;
    *value = at->second;
    return RI_OK;
}

RtStatus standInNothing() { return RI_OK; }

// A template, so that each module number gets an entry function of its own with its own static
// name. The query hands out a pointer into that string, which must therefore outlive the call.
template <RtModuleId ID> RtStatus standInEntry(RtNat32 query, RtData *a) {
    static const std::string name = "holders standin " + std::to_string(ID);
    // Cleared first, so a query the switch does not handle still returns RI_OK with empty data and
    // not whatever the caller had there.
    memset(a, 0, sizeof *a);
    switch (query) {
    case 1: a->type = RI_TYPE_FUNC, a->u.func = (RtFunc)standInSet; break;
    case 2: a->type = RI_TYPE_FUNC, a->u.func = (RtFunc)standInGet; break;
    case 3: a->type = RI_TYPE_INT32, a->u.i32 = RI_INTERFACE_VERSION; break;
    case 4: a->type = RI_TYPE_NAT32, a->u.n32 = ID; break;
    case 5:
    case 9: a->type = RI_TYPE_FUNC, a->u.func = (RtFunc)standInNothing; break;
    case 6: a->type = RI_TYPE_STRING, a->u.str = (char *)name.c_str(); break;
    default: break;
    }
    return RI_OK;
}

std::string styleName(RtShader *s) {
    const char *name = nullptr;
    RtShaderClass code = 0;
    // A null shader, a failed enquiry and a missing name all give an empty string, so a comparison
    // with a style name fails cleanly where it would otherwise build a string from a null pointer.
    if (!s || RiShaderEnquire(s, &code, &name, nullptr, nullptr) != RI_OK || !name) return "";
    return name;
}

RtData arg(RtShader *s, const char *name) {
    RtData d{};
    // A missing argument is reported here with its name and the test goes on with zeroed data, so
    // a following check against zero or off can pass although the test has already failed.
    EXPECT_EQ(RiShaderGetArg(s, name, &d), 0u) << name;
    return d;
}

// Keeps the holders that holder() hands out and frees them itself, so that their shaders are let
// go while the modules that made them are still running. Tests may release a holder early but must
// not delete it.
class SessionViewHolderTest : public SessionManagerTest {
protected:
    std::string folder;
    RtData savedVersion{};
    std::vector<RenderStyleHolder *> holders;

    void SetUp() override {
        KernelTest::SetUp();
        standInControls().clear();
        // The shading modules go in first, so that they end after the
        // session manager and the shaders its holders keep; the views go in
        // before them.
        for (RtModuleEntry entry : {RiEntryView, RiEntryShaderDatabase, RiEntryGeometry, RiEntryTransforms, RiEntryPolygons,
                                    RiEntryShader, RiEntryInterfaces})
            RiInstallModule(entry);
        ASSERT_FALSE(RI_STATUS_FAILED(startWithObjectFiles()));
        // The start check lets through a status that is not counted as a failure, so this makes
        // sure that module 140 really came up before the session manager is initialised.
        ASSERT_EQ(RiModuleIsInitialised(140, 0), 0u);
        ASSERT_EQ(initialise(), RI_OK);
        ASSERT_EQ(RiControlGet(RI_CONTROL_IOM_VERSION, &savedVersion), RI_OK);
        char pattern[] = "/tmp/svholderXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        // Release lets go of the shader and style, delete frees the struct. Both come before the
        // base TearDown. A holder that a test already released passes through Release a second
        // time, so that has to work on an empty holder.
        for (RenderStyleHolder *h : holders) {
            RiRenderStyleHolderRelease(h);
            delete h;
        }
        holders.clear();
        RiControlSet(RI_CONTROL_IOM_VERSION, &savedVersion);
        RiEntityIOVersionSelect(RI_ENTITY_IO_OWN_VERSION);
        // The folder name is still empty if SetUp stopped before mkdtemp; then there is nothing to
        // remove.
        if (!folder.empty()) {
            std::string command = "rm -rf '" + folder + "'";
            EXPECT_EQ(system(command.c_str()), 0);
        }
        SessionManagerTest::TearDown();
        standInControls().clear();
    }
    RenderStyleHolder *holder(RtNat32 code = 0) {
        // Value-initialised, so a holder made with code 0 has no method, shader, style or
        // panoramic mark. It is recorded before the method is set, so it is freed even if that
        // fails.
        auto *h = new RenderStyleHolder{};
        holders.push_back(h);
        if (code) {
            EXPECT_EQ(RiRenderStyleHolderSetMethod(h, code), 0u);
        }
        return h;
    }
    // Installs a stand-in module answering the given controls.
    template <RtModuleId ID> void standIn(std::initializer_list<std::pair<const RtControlId, RtData>> controls) {
        // Filled before the module is installed, so that a control read during its start already
        // finds a value. Entries add to those of earlier calls in the same test.
        for (const auto &c : controls) standInControls()[c.first] = c.second;
        ASSERT_EQ(RiInstallModule(standInEntry<ID>), 0u);
        // The system is already running, so it is started again to bring up the module just
        // installed. A failed ASSERT in here leaves this function but not the test that called it.
        ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
        ASSERT_EQ(RiModuleIsInitialised(ID, 0), 0u);
    }
    // A render-style entity of a built-in style.
    RtEntity *styleEntity(const char *name, const char *style) {
        // The new shader passes to the entity, so callers destroy the entity, or let its owner do
        // so, and never this shader directly.
        auto *shader = (RtShader *)RiInterfaceCreate(RI_INTERFACE_RENDER_STYLE, style);
        EXPECT_NE(shader, nullptr);
        RtEntity *e = RiEntityCreateRenderStyle(text(name), shader);
        EXPECT_NE(e, nullptr);
        // A table index of its own, as styles from the shader table have.
        if (e) ((RenderStyleEntity *)e->body->instance)->description->index = 77;
        return e;
    }
    // Writes the entity at a kernel version and reads it back.
    RtEntity *roundTrip(RtEntity *e, RtNat32 kernel) {
        EXPECT_EQ(setEnumControl(RI_CONTROL_IOM_VERSION, kernel), 0u);
        const std::string path = folder + (kernel == RI_ENTITY_IO_OWN_VERSION ? "/view.sma" : "/view.rob");
        FILE *f = fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (!f) return nullptr;
        const RtStatus status = RiEntityWriteBody(e, f, nullptr, 0);
        fclose(f);
        EXPECT_FALSE(RI_STATUS_FAILED(status)) << std::hex << status;
        // The failure has been reported in hex just above; the nullptr then stops the caller at
        // its own null check.
        if (RI_STATUS_FAILED(status)) return nullptr;
        f = fopen(path.c_str(), "rb");
        EXPECT_NE(f, nullptr);
        if (!f) return nullptr;
        RtEntity *back = RiEntityReadBody(f, nullptr, 0);
        fclose(f);
        return back;
    }
};

struct ArgCase {
    const char *name;
    // Compared through u.n32 alone, so a case can hold enums, booleans and other 32-bit values but
    // not a real.
    RtData value;
};

struct MethodCase {
    RtNat32 code;
    const char *style;
    RtBitfield capability; // a bit the style's capabilities hold
    std::vector<ArgCase> args;
};

} // namespace

TEST_F(SessionViewHolderTest, EachMethodCodeBuildsItsStyleWithItsArguments) {
    const RtData on = word(RI_TYPE_BOOLEAN, RI_TRUE), off = word(RI_TYPE_BOOLEAN, RI_FALSE);
    const MethodCase cases[] = {
        {0xA0001u, "vector", RI_STYLE_VECTOR, {{"show all edges", on}}},
        {0x190001u, "vector", RI_STYLE_VECTOR, {{"show all edges", off}}},
        {0xC0001u, "simple shaded", RI_STYLE_SIMPLE_SHADED, {{"use smoothing", off}}},
        {0xC0002u, "simple shaded", RI_STYLE_SIMPLE_SHADED,
         {{"use smoothing", on}, {"smoothing effect", word(RI_TYPE_ENUM, 0)}}},
        {0xC0003u, "simple shaded", RI_STYLE_SIMPLE_SHADED,
         {{"use smoothing", on}, {"smoothing effect", word(RI_TYPE_ENUM, 1)}}},
        {0x170001u, "photorealistic", 0, {{"anti aliasing", off}, {"transparency", on}, {"reflections", on}}},
        {0x880001u, "photorealistic", 0, {{"anti aliasing", off}, {"transparency", on}, {"reflections", on}}},
        {0x200002u, "photorealistic", 0,
         {{"transparency", on},
          {"reflections", on},
          {"anti aliasing", on},
          {"anti alias edges", on},
          {"texture quality", word(RI_TYPE_ENUM, 1)}}},
        {0x890001u, "photorealistic", 0,
         {{"transparency", on}, {"anti aliasing", on}, {"anti alias edges", on}, {"anti alias shadows", on}}},
        {0x200001u, "photorealistic", 0, {{"transparency", off}, {"anti aliasing", off}, {"reflections", on}}},
    };
    for (const MethodCase &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code);
        RenderStyleHolder *h = holder(c.code);
        EXPECT_EQ(h->method, c.code);
        ASSERT_NE(h->shader, nullptr);
        EXPECT_EQ(styleName(h->shader), c.style);
        for (const ArgCase &a : c.args) {
            const RtData got = arg(h->shader, a.name);
            // The type tags are not compared: an argument that comes back as another 32-bit type
            // with the same value still passes.
            EXPECT_EQ(got.u.n32, a.value.u.n32) << a.name;
        }
        if (c.capability) {
            // The test call returns those of the asked bits that the holder has, so getting the
            // whole mask back means that all of them are present. Rows with capability 0 skip
            // this.
            EXPECT_EQ(RiRenderStyleHolderTestCapabilities(h, c.capability), c.capability);
        }
        // A holder renders no panoramic movie and is no EPIX holder.
        EXPECT_EQ(RiRenderStyleHolderTestCapabilities(h, RI_HOLDER_CAP_PANORAMIC | RI_HOLDER_CAP_EPIX), 0u);
    }
    // Codes that name no style keep the code and build nothing.
    for (RtNat32 code : {0x170014u, 0x170015u, 0x170016u, 0x840001u, 0x123456u}) {
        RenderStyleHolder *h = holder(code);
        EXPECT_EQ(h->method, code);
        EXPECT_EQ(h->shader, nullptr);
        // Starts non-zero so that the 0 expected below proves the call cleared it. A holder
        // without a shader gives status 2, which keeps it apart from the bad-argument status of a
        // null holder.
        RtBitfield bits = 0xFFu;
        EXPECT_EQ(RiRenderStyleHolderGetCapabilities(h, &bits), 2u) << std::hex << code;
        EXPECT_EQ(bits, 0u);
        EXPECT_EQ(RiRenderStyleHolderTestCapabilities(h, 0xFFFFFFFFu), 0u);
    }
    RtBitfield bits = 1;
    EXPECT_EQ(RiRenderStyleHolderGetCapabilities(nullptr, &bits), RI_ERR_BAD_ARG);
    EXPECT_EQ(bits, 0u);
    EXPECT_EQ(RiRenderStyleHolderTestCapabilities(nullptr, 0x10u), 0u);
}

TEST_F(SessionViewHolderTest, RayTraceOptionsComeFromTheRenderersControlsWhileEachStepSucceeds) {
    // Without the standard renderer the first option cannot be read: the
    // later ones stay at the style's own values.
    RenderStyleHolder *before = holder(0x200001u);
    ASSERT_NE(before->shader, nullptr);
    // The style's own values are read here and the control is later set to this number plus 4, so
    // the two can be told apart whatever the style's default is.
    const RtNat32 ownBounces = arg(before->shader, "max ray bounces").u.n32;
    const double ownContribution = arg(before->shader, "min ray contribution").u.d;
    standIn<12>({{0xC000Eu, word(RI_TYPE_NAT32, 3)},
                 {0xC0013u, word(RI_TYPE_NAT32, ownBounces + 4)},
                 {0xC0014u, real(0.02)}});
    RtData contract{};
    ASSERT_EQ(RiControlGet(0x2000Bu, &contract), 0u);
    for (RtNat32 code : {0x200001u, 0x170001u, 0x170002u}) {
        SCOPED_TRACE(testing::Message() << std::hex << code);
        RenderStyleHolder *h = holder(code);
        ASSERT_NE(h->shader, nullptr);
        EXPECT_EQ(arg(h->shader, "oversampling level").u.n32, 3u);
        EXPECT_EQ(arg(h->shader, "contract geometry").u.n32 != 0, contract.u.n32 != 0);
        // The control holds 0.02 and the style argument becomes 2.0: the value is scaled by 100 on
        // the way from a fraction to a percentage.
        EXPECT_DOUBLE_EQ(arg(h->shader, "min ray contribution").u.d, 2.0);
        EXPECT_EQ(arg(h->shader, "max ray bounces").u.n32, ownBounces + 4);
    }
    // Options are read when a method is set. The holder built before the module came up keeps the
    // style's own values and does not follow the controls afterwards.
    EXPECT_EQ(arg(before->shader, "max ray bounces").u.n32, ownBounces);
    EXPECT_DOUBLE_EQ(arg(before->shader, "min ray contribution").u.d, ownContribution);
    // 0x170003 takes no ray-trace options.
    RenderStyleHolder *full = holder(0x170003u);
    ASSERT_NE(full->shader, nullptr);
    // The control now says ownBounces + 4, so getting the plain default shows that this code did
    // not read it.
    EXPECT_EQ(arg(full->shader, "max ray bounces").u.n32, ownBounces);
}

TEST_F(SessionViewHolderTest, HiddenLineCodeTakesTheHiddenLineModulesControls) {
    standIn<25>({{0x190001u, word(RI_TYPE_BITFIELD, 0xFFFF0FFFu)},
                 {0x190002u, word(RI_TYPE_BITFIELD, 0x1u)},
                 {0x190006u, word(RI_TYPE_BOOLEAN, RI_TRUE)},
                 {0x19001Au, word(RI_TYPE_BITFIELD, 0x400000u)}});
    // Built by a code whose style is also "vector", to supply the default edge set that the last
    // check starts from.
    RenderStyleHolder *plain = holder(0xA0001u);
    // 0x190001 is a method code here and a control id in the table above; the two are separate
    // numberings that happen to share a value.
    RenderStyleHolder *h = holder(0x190001u);
    ASSERT_NE(h->shader, nullptr);
    EXPECT_EQ(arg(h->shader, "show all edges").u.n32, (RtNat32)RI_FALSE);
    EXPECT_EQ(arg(h->shader, "show intersections").u.n32, (RtNat32)RI_TRUE);
    EXPECT_EQ(arg(h->shader, "visible edges").u.n32, 0x1u);
    EXPECT_EQ(arg(h->shader, "exclude marked edges").u.n32, (RtNat32)RI_TRUE);
    // Edges the module draws are taken out of the style's default set.
    const RtNat32 defaults = arg(plain->shader, "ignore edges").u.n32;
    // The control's mask is 0xFFFF0FFF and its complement is 0xF000. Removing the drawn edges from
    // the default set therefore leaves defaults & 0xF000, whatever the defaults are.
    EXPECT_EQ(arg(h->shader, "ignore edges").u.n32, defaults & 0xF000u);
}

TEST_F(SessionViewHolderTest, PanoramicCodesOnlyMarkTheHolder) {
    RenderStyleHolder *h = holder(0xC0002u);
    RtShader *shader = h->shader;
    ASSERT_NE(shader, nullptr);
    ASSERT_EQ(RiRenderStyleHolderSetMethod(h, 0x500001u), 0u);
    EXPECT_EQ(h->method, 0xC0002u);
    // The same pointer, not just an equal shader: a panoramic code must not rebuild the style.
    EXPECT_EQ(h->shader, shader);
    EXPECT_EQ(h->panoramic, 0x500001u);
    // The two bits have different sources, the panoramic one from the mark and the shaded one from
    // the style, and one call reports both.
    EXPECT_EQ(RiRenderStyleHolderTestCapabilities(h, RI_HOLDER_CAP_PANORAMIC | RI_STYLE_SIMPLE_SHADED),
              RI_HOLDER_CAP_PANORAMIC | RI_STYLE_SIMPLE_SHADED);
    // A copy takes the method with a shader of its own, not the panoramic mark.
    RenderStyleHolder *copy = holder();
    ASSERT_EQ(RiRenderStyleHolderCopy(copy, h), 0u);
    EXPECT_EQ(copy->method, 0xC0002u);
    EXPECT_NE(copy->shader, nullptr);
    EXPECT_NE(copy->shader, shader);
    EXPECT_EQ(copy->panoramic, 0u);
    // The mark takes no part in the comparison: h still has 0x500001 and the copy has 0, yet they
    // count as equal because their shaders are.
    EXPECT_EQ(RiRenderStyleHolderDiffer(copy, h), 0);
    // Another code replaces everything but the mark.
    ASSERT_EQ(RiRenderStyleHolderSetMethod(h, 0xA0001u), 0u);
    EXPECT_EQ(RiRenderStyleHolderDiffer(copy, h), 1);
    EXPECT_EQ(styleName(h->shader), "vector");
    // Release is what clears the mark; setting another method, as above, does not.
    ASSERT_EQ(RiRenderStyleHolderRelease(h), 0u);
    EXPECT_EQ(h->method, 0u);
    EXPECT_EQ(h->shader, nullptr);
    EXPECT_EQ(h->panoramic, 0u);
}

TEST_F(SessionViewHolderTest, DifferMoveAndReplace) {
    struct Case {
        RtNat32 a, b;
        RtInt32 differ;
    } cases[] = {
        {0xC0002u, 0xC0002u, 0}, // equal shaders
        {0xC0002u, 0xC0003u, 1}, // shaders with other arguments
        {0x170014u, 0x170014u, 0}, // no shaders: the codes decide
        {0x170014u, 0x170015u, 1},
        {0xA0001u, 0x170014u, 1}, // one shader only
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.a << " " << c.b);
        // With a shader on both sides the arguments decide, with none the codes do, and with one
        // the holders differ. So 0xC0002 and 0xC0003 differ although both build "simple shaded".
        EXPECT_EQ(RiRenderStyleHolderDiffer(holder(c.a), holder(c.b)), c.differ);
    }
    EXPECT_EQ(RiRenderStyleHolderDiffer(nullptr, holder(0xA0001u)), 1);
    RenderStyleHolder *from = holder(0xC0001u), *to = holder(0xA0001u);
    RtShader *shader = from->shader;
    // The destination comes first here. Its old vector shader is let go and the source's shader
    // changes hands as the same pointer, which leaves the source empty.
    ASSERT_EQ(RiRenderStyleHolderReplace(to, from), 0u);
    EXPECT_EQ(to->shader, shader);
    EXPECT_EQ(to->method, 0xC0001u);
    EXPECT_EQ(from->shader, nullptr);
    EXPECT_EQ(from->method, 0u);
    // The source comes first here, the other way round from Replace: the shader goes from "to"
    // back into "from". Swapping the arguments of either call would move the empty holder over the
    // full one.
    RiRenderStyleHolderMove(to, from);
    EXPECT_EQ(from->shader, shader);
    EXPECT_EQ(to->shader, nullptr);
}

TEST_F(SessionViewHolderTest, EntityHolderUsesTheStylesShaderAndReleasingDestroysIt) {
    RtEntity *style = styleEntity("Shaded", "simple shaded");
    ASSERT_NE(style, nullptr);
    RenderStyleHolder *h = holder(0xA0001u);
    // Taking an entity drops the method code and with it the vector style: a holder is driven by a
    // code or by an entity, and code 0 goes with the entity.
    ASSERT_EQ(RiRenderStyleHolderSetEntity(h, style), 0u);
    EXPECT_EQ(h->method, 0u);
    EXPECT_EQ(RiRenderStyleHolderGetEntity(h), style);
    ASSERT_EQ(RiRenderStyleHolderRefresh(h), 0u);
    RtData shader{};
    ASSERT_EQ(RiEntityGetVariableBody(style, RI_RENDER_STYLE_VAR_SHADER, &shader), 0u);
    // The holder points at the entity's own shader and has no copy of it, so who frees it depends
    // on who owns the entity.
    EXPECT_EQ(h->shader, shader.u.ptr);
    EXPECT_EQ(RiRenderStyleHolderTestCapabilities(h, RI_STYLE_SIMPLE_SHADED), RI_STYLE_SIMPLE_SHADED);
    // A copy holds a copy of the entity.
    RenderStyleHolder *copy = holder();
    ASSERT_EQ(RiRenderStyleHolderCopy(copy, h), 0u);
    ASSERT_NE(copy->style, nullptr);
    EXPECT_NE(copy->style, style);
    EXPECT_EQ(RiEntityGetTypeBody(copy->style, nullptr), RI_RENDER_STYLE_TYPE);
    // The copy goes first, and since it has an entity of its own, releasing it must leave the
    // original for the next call.
    ASSERT_EQ(RiRenderStyleHolderRelease(copy), 0u);
    ASSERT_EQ(RiRenderStyleHolderRelease(h), 0u);
    // This style has no parent, so the holder was its owner and releasing the holder destroys it.
    // A style that sits in a folder is left alone, which the next test relies on.
    EXPECT_TRUE(RiEntityIsDestroyed(style));
    EXPECT_EQ(h->style, nullptr);
    EXPECT_EQ(h->shader, nullptr);
    EXPECT_EQ(RiRenderStyleHolderRefresh(h), 2u);
    EXPECT_EQ(RiRenderStyleHolderRefresh(nullptr), RI_ERR_BAD_ARG);
}

// A view that names a style entity of a folder borrows the style's shader
// while it renders with it: letting the style go (the view destroyed, the
// holder emptied or given another style) leaves that shader to its entity.
// A shader freed under the entity would be handed out again to the next
// shader of its kind.
TEST_F(SessionViewHolderTest, ViewsLettingAStyleGoLeaveItsShaderToTheEntity) {
    enum Release { VIEW_DESTROYED, HOLDER_EMPTIED, OTHER_STYLE };
    for (Release how : {VIEW_DESTROYED, HOLDER_EMPTIED, OTHER_STYLE}) {
        SCOPED_TRACE(how);
        // An entity directory, which hides the fixture's path string of the same name within this
        // loop.
        RtEntity *folder = RiEntityCreateDirectory((RtConstGString) "Styles", RI_ENTITY_MASK_ALL);
        ASSERT_NE(folder, nullptr);
        RtEntity *style = styleEntity("Shaded", "simple shaded");
        RtEntity *other = styleEntity("Other", "simple shaded");
        ASSERT_TRUE(style && other);
        // Gives the styles an owner other than the view. Without a parent, letting the style go
        // would destroy it along with its shader.
        ASSERT_EQ(RiEntitySetEntityBody(style, folder, nullptr, 0), RI_OK);
        ASSERT_EQ(RiEntitySetEntityBody(other, folder, nullptr, 0), RI_OK);
        RtData shader{};
        ASSERT_EQ(RiEntityGetVariableBody(style, RI_RENDER_STYLE_VAR_SHADER, &shader), RI_OK);
        ASSERT_NE(shader.u.ptr, nullptr);
        RtEntity *view = RiSessionViewEntityCreate(text("V"), 1, nullptr, nullptr, nullptr);
        ASSERT_NE(view, nullptr);
        RtData value{};
        value.type = RI_TYPE_GENERICPTR;
        value.u.ptr = style;
        // Variable 0xB08035 puts the entity in the view's standard holder; a null pointer in the
        // same variable empties that holder again.
        ASSERT_EQ(RiEntitySetVariableBody(view, 0xB08035u, &value), RI_OK);
        // Reading the capabilities makes the holder take up the style's shader.
        RtData bits{};
        ASSERT_EQ(RiEntityGetVariableBody(view, 0xB00038u, &bits), RI_OK);
        EXPECT_EQ(bits.u.n32 & RI_STYLE_SIMPLE_SHADED, RI_STYLE_SIMPLE_SHADED);
        switch (how) {
        case VIEW_DESTROYED: ASSERT_EQ(RiEntityDestroyBody(view, 0), RI_OK); break;
        case HOLDER_EMPTIED: value.u.ptr = nullptr; ASSERT_EQ(RiEntitySetVariableBody(view, 0xB08035u, &value), RI_OK); break;
        case OTHER_STYLE: value.u.ptr = other; ASSERT_EQ(RiEntitySetVariableBody(view, 0xB08035u, &value), RI_OK); break;
        }
        RtData still{};
        ASSERT_EQ(RiEntityGetVariableBody(style, RI_RENDER_STYLE_VAR_SHADER, &still), RI_OK);
        // Not enough alone, since the entity would still show the old pointer if the shader had
        // been freed. Creating another shader of the same kind below shows whether that address
        // was given back for reuse.
        EXPECT_EQ(still.u.ptr, shader.u.ptr);
        auto *next = (RtShader *)RiInterfaceCreate(RI_INTERFACE_RENDER_STYLE, "simple shaded");
        ASSERT_NE(next, nullptr);
        EXPECT_NE((void *)next, shader.u.ptr);
        RiShaderDestroy(next);
        // The view goes before the folder, so the style it may still name exists while its holder
        // is emptied. In the first round it has already been destroyed.
        if (how != VIEW_DESTROYED) RiEntityDestroyBody(view, 0);
        // Takes both styles with it, which is why they are not destroyed one by one.
        RiEntityDestroyBody(folder, 0);
    }
}

TEST_F(SessionViewHolderTest, MethodChoiceFallsBackAndFollowsRedirections) {
    RtEntity *view = RiSessionViewEntityCreate(text("V"), 1, nullptr, nullptr, nullptr);
    ASSERT_NE(view, nullptr);
    SessionViewEntity *r = recordOf(view);
    RenderStyleHolder *shared = RiSessionViewDefaultHolder();
    ASSERT_NE(shared, nullptr);
    // The shared holder is the one the update bracket's state keeps.
    EXPECT_EQ(shared, RiViewRenderStateGetDefaultHolder());
    EXPECT_EQ(shared->method, 0xA0001u);
    EXPECT_NE(shared->shader, nullptr);
    // The values index the expected[] array in the loop below, so both must keep the same order.
    enum Which { STANDARD, ACTIVE, AUTO, SHARED };
    struct Case {
        const char *what;
        RtNat32 standard, active, automatic;
        // Method 1 asks for the standard holder, 8 for the active one and 0x10 for the auto one; 2
        // stands for a method that belongs to none of them.
        RtNat32 method;
        Which expected;
    } cases[] = {
        {"standard has a style", 0xC0001u, 0, 0, 1, STANDARD},
        {"empty active falls back to auto", 0xC0001u, 0, 0xC0002u, 8, AUTO},
        {"empty active and auto fall back to standard", 0xC0001u, 0, 0, 8, STANDARD},
        {"active with a style", 0xC0001u, 0xC0003u, 0xC0002u, 8, ACTIVE},
        {"empty auto falls back to standard", 0xC0001u, 0xC0003u, 0, 0x10, STANDARD},
        {"nothing anywhere gives the shared holder", 0, 0, 0, 8, SHARED},
        {"standard uses the active holder", 0x170014u, 0xC0003u, 0, 1, ACTIVE},
        {"standard redirected to active and back: a cycle", 0x170014u, 0x170016u, 0xC0002u, 1, SHARED},
        {"auto redirected to standard", 0xC0001u, 0, 0x170016u, 0x10, STANDARD},
        {"a holder without a shader is skipped", 0x840001u, 0, 0, 1, SHARED},
        {"any other method gives the shared holder", 0xC0001u, 0xC0003u, 0xC0002u, 2, SHARED},
    };
    // In the cycle row, method 1 starts at the standard holder, whose 0x170014 leads to the active
    // one, whose 0x170016 leads back to standard. That was already visited, so the shared holder
    // is returned, even though the auto holder has a usable style.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Code 0 empties a holder, so each row replaces all that the previous row left in the
        // three holders.
        ASSERT_EQ(RiRenderStyleHolderSetMethod(&r->standard, c.standard), 0u);
        ASSERT_EQ(RiRenderStyleHolderSetMethod(&r->active, c.active), 0u);
        ASSERT_EQ(RiRenderStyleHolderSetMethod(&r->autoHolder, c.automatic), 0u);
        RenderStyleHolder *expected[] = {&r->standard, &r->active, &r->autoHolder, shared};
        EXPECT_EQ(RiSessionViewGetStyleHolder(r, c.method, 0), expected[c.expected]);
    }
    // Methods already visited are not tried again.
    ASSERT_EQ(RiRenderStyleHolderSetMethod(&r->standard, 0xC0001u), 0u);
    // The last argument marks methods as visited. With 1 the standard holder is passed over
    // although it has just been given a shader, and the shared holder comes back.
    EXPECT_EQ(RiSessionViewGetStyleHolder(r, 1, 1), shared);
    // The view's capability variables: standard, active, auto.
    ASSERT_EQ(RiRenderStyleHolderSetMethod(&r->autoHolder, 0xA0001u), 0u);
    ASSERT_EQ(RiRenderStyleHolderSetMethod(&r->active, 0x840001u), 0u);
    // The rows are the standard, auto and active holders in that order. Bit 0 stands for a holder
    // with a code but no shader, for which the whole word must be 0.
    struct Capability {
        RtNat32 id;
        RtBitfield bit;
    } capabilities[] = {{0xB00038u, RI_STYLE_SIMPLE_SHADED}, {0xB0003Au, RI_STYLE_VECTOR}, {0xB00039u, 0}};
    for (const Capability &c : capabilities) {
        RtData bits{};
        ASSERT_EQ(RiEntityGetVariableBody(view, c.id, &bits), 0u) << std::hex << c.id;
        if (c.bit) {
            // Masked with both style bits, so a holder that reported the other style as well would
            // fail.
            EXPECT_EQ(bits.u.n32 & (RI_STYLE_SIMPLE_SHADED | RI_STYLE_VECTOR), c.bit) << std::hex << c.id;
        } else {
            EXPECT_EQ(bits.u.n32, 0u) << std::hex << c.id; // no style built
        }
    }
    RiEntityDestroyBody(view, 0);
}

TEST_F(SessionViewHolderTest, HoldersComeBackFromObjectStreamsAndArchives) {
    for (RtNat32 kernel : {0x7030300u, (RtNat32)RI_ENTITY_IO_OWN_VERSION}) {
        SCOPED_TRACE(testing::Message() << std::hex << kernel);
        RtEntity *view = RiSessionViewEntityCreate(text("V"), 1, nullptr, nullptr, nullptr);
        ASSERT_NE(view, nullptr);
        SessionViewEntity *r = recordOf(view);
        RtEntity *style = styleEntity("Shaded", "simple shaded");
        ASSERT_NE(style, nullptr);
        // Files keep a style's description by its shader-table index: the
        // kit's table has no render styles, so a shader it holds stands in.
        ShaderDesc *description = ((RenderStyleEntity *)style->body->instance)->description;
        RtShader *indexed = RiShaderCreate(RI_SHADER_CLASS_TEXTURE_SPACE, "uv layout");
        ASSERT_NE(indexed, nullptr);
        // The description's first shader is destroyed before its pointer is overwritten, as
        // nothing else would free it. Index 0 then replaces the 77 that styleEntity gave.
        RiShaderDestroy(description->shader);
        description->shader = indexed;
        description->index = 0;
        RtData value{};
        value.type = RI_TYPE_GENERICPTR;
        value.u.ptr = style;
        ASSERT_EQ(RiEntitySetVariableBody(view, 0xB08035u, &value), 0u);
        // The view's holder now has this parentless style, so it goes with the view at the end of
        // the round and is not destroyed here.
        ASSERT_EQ(r->standard.style, style);
        value = word(RI_TYPE_ENUM, 0xC0003u);
        ASSERT_EQ(RiEntitySetVariableBody(view, 0xB08022u, &value), 0u); // auto
        value = word(RI_TYPE_ENUM, 0x170016u);
        ASSERT_EQ(RiEntitySetVariableBody(view, 0xB08021u, &value), 0u); // active
        RtEntity *back = roundTrip(view, kernel);
        ASSERT_NE(back, nullptr);
        SessionViewEntity *b = recordOf(back);
        ASSERT_NE(b, nullptr);
        ASSERT_NE(b->standard.style, nullptr);
        // The holder came back through its entity, so it has no method code, just as when an
        // entity is set directly.
        EXPECT_EQ(b->standard.method, 0u);
        RtEntity *read = RiRenderStyleHolderGetEntity(&b->standard);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(RiEntityGetTypeBody(read, nullptr), RI_RENDER_STYLE_TYPE);
        EXPECT_EQ(b->autoHolder.method, 0xC0003u);
        ASSERT_NE(b->autoHolder.shader, nullptr);
        // The two holders have separately built shaders; they count as equal because the
        // comparison looks at the arguments and not at the pointers.
        EXPECT_EQ(RiRenderStyleHolderDiffer(&b->autoHolder, &r->autoHolder), 0);
        EXPECT_EQ(b->active.method, 0x170016u);
        // 0x170016 is a redirection to the standard holder: the code is kept across the file, but
        // there is no style to build for it.
        EXPECT_EQ(b->active.shader, nullptr);
        RiEntityDestroyBody(back, 0);
        RiEntityDestroyBody(view, 0);
    }
}


TEST_F(SessionViewHolderTest, TheOldestStreamsReadBackWhatWasWritten) {
    // Data version 2 keeps no internal flags, no geometry id and only the
    // standard method code; reading takes exactly what was written.
    RtEntity *view = RiSessionViewEntityCreate(text("V"), 1, nullptr, nullptr, nullptr);
    ASSERT_NE(view, nullptr);
    SessionViewEntity *r = recordOf(view);
    r->width = 21;
    r->yOffset = 4;
    r->defUpdate = 0x10001u;
    r->interaction.action[0] = 3;
    r->fillColour[2] = 0.5;
    // The two versions lie on either side of a change: 0x5060000 brings back the update setting
    // 0x10001, while 0x5000000 gives the default. The same view is written both times, so any
    // difference comes from the file form.
    for (RtNat32 kernel : {0x5000000u, 0x5060000u}) {
        SCOPED_TRACE(testing::Message() << std::hex << kernel);
        RtEntity *back = roundTrip(view, kernel);
        ASSERT_NE(back, nullptr);
        SessionViewEntity *b = recordOf(back);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->width, 21u);
        EXPECT_EQ(b->yOffset, 4u);
        EXPECT_EQ(b->interaction.action[0], 3u);
        EXPECT_DOUBLE_EQ(b->fillColour[2], 0.5);
        EXPECT_EQ(b->standard.method, 0x200001u);
        EXPECT_EQ(b->defUpdate, kernel >= 0x5060000u ? 0x10001u : (RtNat32)RI_SVIEW_DEFAULT_UPDATE);
        RiEntityDestroyBody(back, 0);
    }
    RiEntityDestroyBody(view, 0);
}
