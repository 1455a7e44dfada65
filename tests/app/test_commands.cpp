// Named-entity commands: an entity whose name is a command text runs the
// command when offered to a session: turns of the current scenery and of
// primitives picked by material (checked against the rotation numpy builds),
// update file names, tone mapping and the click actions of a render view.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "app/app_fixture.h"
#include "quarn/rimaterial.h"
#include "quarn/riimage.h"
#include "quarnfw/rcexmouse.h"
#include "quarnfw/rcexselect.h"
#include "quarnfw/rcexsession.h"
#include "quarnfw/rcexview.h"

namespace {

using CmdMatrix = std::array<double, 16>;

// A render view on a kernel session view that counts automatic redraws.
class CmdRenderView : public RcExRenderView {
public:
    explicit CmdRenderView(RtEntity *sessionView) : m_sessionView(sessionView) {}
    RtEntity *GetRtSessionView() override { return m_sessionView; }
    RtStatus Repaint() override { return 0; }
    RtStatus RedrawStandard() override { return 0; }
    RtStatus RedrawRefresh() override { return 0; }
    RtStatus RedrawAuto(int32_t) override {
        ++autoRedraws;
        return 0;
    }
    RtStatus RedrawActive() override { return 0; }
    int autoRedraws = 0;

private:
    RtEntity *m_sessionView;
};

// An entity that carries the command text as its name.
RtEntity *cmdEntityNamed(const char *name) { return RiEntityCreateDirectory((RtConstGString)name, RI_ENTITY_MASK_ALL); }

// The session's main primitives.
std::vector<RtPrim *> cmdMainPrimitives(RtEntity *session) {
    std::vector<RtPrim *> prims;
    RtData list{};
    if (RiEntityGetVariable(session, 0xC0000Au, &list) != 0 || !list.u.ptr) return prims;
    auto *handle = static_cast<RtGeomReference *>(list.u.ptr);
    RtGeomReference *node = handle;
    do {
        node = node->next;
        prims.push_back(static_cast<RtPrim *>(node->entity));
    } while (node != handle);
    return prims;
}

CmdMatrix cmdMatrixOf(RtPrim *prim) {
    CmdMatrix out{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    if (RtTransform *t = RiPrimitiveGetTransform(prim)) {
        RtMatrix m;
        EXPECT_EQ(RiTransformGetMatrix(t, m), 0u);
        for (int i = 0; i < 16; ++i) out[i] = m[i / 4][i % 4];
    }
    return out;
}

CmdMatrix cmdProduct(const CmdMatrix &a, const CmdMatrix &b) {
    CmdMatrix c{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k) c[i * 4 + j] += a[i * 4 + k] * b[k * 4 + j];
    return c;
}

// The rotation by the angle about the unit axis through the origin as numpy
// builds it (Rodrigues' formula on numpy arrays), in the row-vector form
// p' = p M; empty when no python3 with numpy can be run.
std::vector<double> cmdNumpyRotation(const double axis[3], double degrees) {
    char script[640];
    std::snprintf(script, sizeof script,
                  "import numpy as np; a = np.array([%.17g, %.17g, %.17g]); t = np.radians(%.17g); "
                  "K = np.array([[0, -a[2], a[1]], [a[2], 0, -a[0]], [-a[1], a[0], 0]]); "
                  "R = np.eye(3) + np.sin(t) * K + (1 - np.cos(t)) * K @ K; M = np.eye(4); M[:3, :3] = R.T; "
                  "print(\" \".join(\"%%.17g\" %% v for v in M.flatten()))",
                  axis[0], axis[1], axis[2], degrees);
    // The first python3 on the path may lack numpy; the system's has it.
    const std::string command = std::string("python3 -c '") + script + "' 2>/dev/null || /usr/bin/python3 -c '" +
                                script + "' 2>/dev/null";
    std::vector<double> values;
    if (FILE *pipe = popen(command.c_str(), "r")) {
        double v;
        while (std::fscanf(pipe, "%lf", &v) == 1) values.push_back(v);
        pclose(pipe);
    }
    if (values.size() != 16) values.clear();
    return values;
}

// The same rotation written out for the y axis (x' = x cos + z sin,
// z' = z cos - x sin) as the rows of p' = p M.
CmdMatrix cmdRotationAboutY(double degrees) {
    const double t = degrees * M_PI / 180.0, c = std::cos(t), s = std::sin(t);
    return {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1};
}

// A session of three boxes: two of one kernel material (the middle one in
// front of the camera, the other beside it, moved by a translation) and one
// of another; a 64 x 64 session view looks at the middle box.
class NamedCommandTest : public AppTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(AppTest::SetUp());
        RtEntity *kernelSession = RiEntityCreateSession((RtConstGString) "Commands", nullptr);
        ASSERT_NE(kernelSession, nullptr);
        session = app->CreateSession(kernelSession);
        ASSERT_NE(session, nullptr);
        app->SetCurrentSession(session);
        ASSERT_EQ(app->GetCurrentSession(), session);
        shared = RiMaterialCreate();
        other = RiMaterialCreate();
        RtPrim *middle = meshBox(-1, -1, -1, 1, 1, 1), *beside = meshBox(3, -1, -1, 4, 1, 1),
               *apart = meshBox(-4, -1, -1, -3, 1, 1);
        ASSERT_TRUE(middle && beside && apart);
        RiPrimitiveSetMaterial(middle, shared);
        RiPrimitiveSetMaterial(beside, shared);
        RiPrimitiveSetMaterial(apart, other);
        RtTransform *moved = RiTransformCreate();
        const RtVector up = {0, 2, 0};
        RiTransformTranslate(moved, up);
        RiPrimitiveSetTransform(beside, moved);
        RiTransformDestroy(moved);
        // The session takes the primitives.
        RtGeomReference *list = nullptr;
        for (RtPrim *p : {middle, beside, apart}) list = RiPrimitiveReferenceAppend(list, p);
        RcExPrimTravTool(session, nullptr).AddPrimitives(list);
        target = RiImageCreate();
        sessionView =
            RiEntityCreateSessionView((RtConstGString) "Front", kernelSession, (void *)(intptr_t)9, target, nullptr);
        ASSERT_NE(sessionView, nullptr);
        const RtPoint from = {0, 0, 12}, to = {0, 0, 0};
        ASSERT_EQ(aimSessionView(sessionView, from, to, 64, 64), 0u);
        view = new CmdRenderView(sessionView);
        session->SetDropPoint(32, 32);
    }
    void TearDown() override {
        delete view;
        if (sessionView) RiEntityDestroy(sessionView);
        if (app && session) app->DestroySession(session);
        if (target) RiImageDestroy(target);
        if (shared) RiMaterialDestroy(shared);
        if (other) RiMaterialDestroy(other);
        AppTest::TearDown();
    }
    // Offers an entity of the name to the session as a command.
    RtStatus run(const char *name) {
        RtEntity *entity = cmdEntityNamed(name);
        EXPECT_NE(entity, nullptr);
        const RtStatus status = session->ActionNamedEntity(view, entity, 0);
        RiEntityDestroy(entity);
        return status;
    }
    std::map<RtPrim *, CmdMatrix> matrices() {
        std::map<RtPrim *, CmdMatrix> out;
        for (RtPrim *p : cmdMainPrimitives(*session)) out[p] = cmdMatrixOf(p);
        return out;
    }

    RcExSession *session = nullptr;
    RtEntity *sessionView = nullptr;
    RtImage *target = nullptr;
    RtMaterial *shared = nullptr, *other = nullptr;
    CmdRenderView *view = nullptr;
};

} // namespace

// The primitives of the material under the drop point turn about the y
// axis by the rotation numpy builds; one that had a transform keeps it
// before the turn; the other material's primitive stays; 0 and 200 degrees
// turn nothing.
TEST_F(NamedCommandTest, RotationAboutAnAxisTurnsThePrimitivesOfThePickedMaterial) {
    const auto before = matrices();
    ASSERT_EQ(before.size(), 3u);
    for (const char *ignored : {"Transform - Rotate about Y-axis by 0", "Transform - Rotate about Y-axis by 200",
                                "Transform - Rotate about W-axis by 90"}) {
        EXPECT_EQ(run(ignored), 0u) << ignored;
        EXPECT_EQ(matrices(), before) << ignored;
    }
    EXPECT_EQ(view->autoRedraws, 0);

    ASSERT_EQ(run("Transform - Rotate about Y-axis by 90"), 0u);
    EXPECT_EQ(view->autoRedraws, 1);
    const CmdMatrix rotation = cmdRotationAboutY(90);
    const double yAxis[3] = {0, 1, 0};
    const std::vector<double> numpy = cmdNumpyRotation(yAxis, 90);
    if (numpy.empty()) ADD_FAILURE() << "python3 with numpy is needed (scripts/setup installs it)";
    int turned = 0;
    for (const auto &[prim, after] : matrices()) {
        const bool ofShared = RiPrimitiveGetMaterial(prim) == shared;
        turned += ofShared;
        const CmdMatrix expected = ofShared ? cmdProduct(before.at(prim), rotation) : before.at(prim);
        CmdMatrix fromNumpy = before.at(prim);
        if (ofShared && !numpy.empty()) {
            CmdMatrix n;
            std::copy(numpy.begin(), numpy.end(), n.begin());
            fromNumpy = cmdProduct(before.at(prim), n);
        }
        for (int i = 0; i < 16; ++i) {
            EXPECT_NEAR(after[i], expected[i], 1e-9) << i;
            if (!numpy.empty()) EXPECT_NEAR(after[i], fromNumpy[i], 1e-9) << i;
        }
    }
    EXPECT_EQ(turned, 2);
}

// Prefix commands take the rest of the name as argument; a name that only
// resembles a command is none (0x40000002).
TEST_F(NamedCommandTest, SceneryTurnUpdateNamesAndToneMapping) {
    RtEntity *scenery = RiEntityCreateScenery((RtConstGString) "Hills", 0);
    ASSERT_NE(scenery, nullptr);
    ASSERT_EQ(session->SetCurrentEntity(scenery), 0u);
    auto rotation = [&] {
        RtData d{};
        EXPECT_EQ(RiEntityGetVariable(scenery, 0x90800Du, &d), 0u);
        return std::array<double, 3>{d.u.dv[0], d.u.dv[1], d.u.dv[2]};
    };
    auto toneMapping = [&] {
        RtData d{};
        EXPECT_EQ(RiEntityGetVariable(*session, 0xC08010u, &d), 0u);
        return d.u.i32;
    };
    const std::array<double, 3> start = rotation();
    EXPECT_EQ(run("Scenery Rotation45"), 0x40000002u);
    EXPECT_EQ(rotation(), start);
    EXPECT_EQ(run("Scenery Rotation 45"), 0u);
    EXPECT_EQ(rotation(), (std::array<double, 3>{0, 0, 45}));

    EXPECT_EQ(run("Update Begin SMC file: begin.smc"), 0u);
    ASSERT_NE(session->GetBeginUpdateSmcFilename(), nullptr);
    EXPECT_STREQ(session->GetBeginUpdateSmcFilename(), "begin.smc");
    EXPECT_EQ(run("Update Begin SMC file: None"), 0u);
    EXPECT_EQ(session->GetBeginUpdateSmcFilename(), nullptr);
    EXPECT_EQ(run("Update End SMC file: nonesuch"), 0u);
    ASSERT_NE(session->GetEndUpdateSmcFilename(), nullptr);
    EXPECT_STREQ(session->GetEndUpdateSmcFilename(), "nonesuch");

    EXPECT_EQ(run("Tone mapping - Linear"), 0u);
    EXPECT_EQ(toneMapping(), 1);
    EXPECT_EQ(run("Tone mapping - off"), 0x40000002u);
    EXPECT_EQ(toneMapping(), 1);
    EXPECT_EQ(run("Tone mapping - Off"), 0u);
    EXPECT_EQ(toneMapping(), 0);
}

// The default click actions (select, then make current) give way to one
// illuminance action of the grid kind.
TEST_F(NamedCommandTest, ClickActionCommandsReplaceTheViewsActions) {
    ASSERT_EQ(run("Click Action - Default"), 0u);
    ASSERT_EQ(view->GetMouseActionCount(), 2u);
    EXPECT_NE(dynamic_cast<RcExMouseActionSelect *>(view->GetMouseAction(0)), nullptr);
    EXPECT_NE(dynamic_cast<RcExMouseActionSetCurrEntity *>(view->GetMouseAction(1)), nullptr);

    ASSERT_EQ(run("Click Action - Radiosity Grid Illumination"), 0u);
    ASSERT_EQ(view->GetMouseActionCount(), 1u);
    auto *grid = dynamic_cast<RcExMouseActionIllumAtPoint *>(view->GetMouseAction(0));
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->GetKind(), RC_EX_ILLUM_RADIOSITY_GRID);
}
