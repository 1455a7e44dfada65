// The managers' pictures: a colour chosen in the material manager's editor
// reaches the kernel's shader argument and the manager's preview shows
// exactly what the renderer makes of the preview scene; a light unticked in
// the light-studio manager darkens a kernel render of the session.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/app_fixture.h"
#include "picture_compare.h"
#include "quarn/rimaterial.h"
#include "quarn/rishaddb.h"
#include "quarnfw/rcexgeneditor.h"
#include "quarnfw/rcexkindmgrs.h"
#include "quarnfw/rcshdrargs.h"
#include "quarnfw/rcshdrchoice.h"
#include "quarnfw/rcshdrsub.h"
#include "quarnfw/rwrendertofile.h"
#include "quarnfw/rwwidgetlib.h"

namespace {

constexpr RtNat32 kmpViewDriver = 0xB08017u, kmpViewTarget = 0xB08018u, kmpViewWidth = 0xB08015u,
                  kmpViewHeight = 0xB08016u, kmpViewUpdate = 0xB08001u;

// The colour the scripted user picks in the colour chooser.
constexpr WnColour kmpChosen = 0x0030C0E0u;   // 0x00BBGGRR

void kmpPump() {
    WnMessage m;
    while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) {
        WnTranslateMessage(&m);
        WnDispatchMessage(&m);
    }
}

void kmpChooseColour(const WnCommonDialogAsk *ask, WnCommonDialogAnswer *answer, void *context) {
    if (ask->call == 0) ++*static_cast<int *>(context);
    answer->action = WN_CDLG_OK;
    answer->colour = kmpChosen;
}

// The first argument editor below window that shows a colour row.
RcShdrArgEditorBase *kmpColourEditor(WnWindow window) {
    for (WnWindow c = WnGetWindow(window, WN_GW_CHILD); c; c = WnGetWindow(c, WN_GW_HWNDNEXT)) {
        if (auto *e = dynamic_cast<RcShdrArgEditorBase *>(WcWnd::FromHandlePermanent(c)))
            if (e->RowWindow(RC_SHDR_ROW_COLOUR, 0)) return e;
        if (RcShdrArgEditorBase *e = kmpColourEditor(c)) return e;
    }
    return nullptr;
}

// The session view rendered at once (standard update) into the in-memory
// image driver, its own driver and target put back afterwards.
std::vector<uint32_t> kmpImageDriverPicture(RtEntity *view, int width, int height) {
    std::vector<uint32_t> px;
    RtImage *target = RiImageCreate();
    EXPECT_NE(target, nullptr);
    if (!target) return px;
    RtData driver{}, device{};
    EXPECT_EQ(RiEntityGetVariable(view, kmpViewDriver, &driver), 0u);
    EXPECT_EQ(RiEntityGetVariable(view, kmpViewTarget, &device), 0u);
    RtData v{};
    v.type = RI_TYPE_GENERICPTR;
    v.u.ptr = RiDriverFindFromName("ridrvimg");
    EXPECT_EQ(RiEntitySetVariable(view, kmpViewDriver, &v), 0u);
    v.u.ptr = target;
    EXPECT_EQ(RiEntitySetVariable(view, kmpViewTarget, &v), 0u);
    EXPECT_EQ(RiEntityAction(view, kmpViewUpdate, (RtNat32)1), 0u);
    px = piccmp::imagePixels(target, width, height);
    v.u.ptr = driver.u.ptr;
    RiEntitySetVariable(view, kmpViewDriver, &v);
    v.u.ptr = device.u.ptr;
    RiEntitySetVariable(view, kmpViewTarget, &v);
    RiImageDestroy(target);
    return px;
}

// The pixels (0x00RRGGBB) the preview's window shows.
std::vector<uint32_t> kmpSurface(RcExWidgetPreview *preview, int width, int height) {
    std::vector<uint32_t> px((size_t)width * height, 0xDEADBEEF);
    if (!WnTestReadSurface(preview->GetWindow()->m_hWnd, 0, 0, width, height, px.data())) return {};
    for (uint32_t &p : px) p &= 0xFFFFFFu;
    return px;
}

// ImageMagick's count of differing pixels.
std::string kmpCompare(const std::string &a, const std::string &b) {
    std::string out;
    if (FILE *p = popen(("compare -metric AE '" + a + "' '" + b + "' null: 2>&1").c_str(), "r")) {
        char buffer[128];
        while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
        pclose(p);
    }
    return out;
}

// ImageMagick's mean of the picture in the file (0 to 1).
double kmpMean(const std::string &path) {
    double mean = -1;
    if (FILE *p = popen(("convert '" + path + "' -format '%[fx:mean]' info: 2>/dev/null").c_str(), "r")) {
        if (std::fscanf(p, "%lf", &mean) != 1) mean = -1;
        pclose(p);
    }
    return mean;
}

// A copy of the session view rendered by the application's renderer into
// the in-memory image driver at its own output size, written to a BMP file.
bool kmpRenderCopy(RtEntity *view, const std::string &bmp) {
    RtEntity *copy = RiEntityCopy(view, nullptr);
    if (!copy) return false;
    RtData d{};
    d.type = RI_TYPE_BITFIELD;
    d.u.n32 = 0x8000000Cu;   // neither shared nor an object's view
    RiEntitySetVariable(copy, 0xB0800Bu, &d);
    d.type = RI_TYPE_ENUM;
    d.u.n32 = 0x200001u;
    RiEntitySetVariable(copy, 0xB08014u, &d);
    RtImage *image = RiImageCreate();
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = RiDriverFindFromName("ridrvimg");
    bool ok = RiEntitySetVariable(copy, kmpViewDriver, &d) == 0;
    d.u.ptr = image;
    ok = ok && RiEntitySetVariable(copy, kmpViewTarget, &d) == 0;
    ok = ok && RfRenderViewAndWait(copy) == 0;
    RfApp()->SetRenderSessionView(nullptr);
    ok = ok && RiImageWriteToFile(RiDriverFindFromName("ridrvbmp"), image, bmp.c_str()) == 0;
    RiImageDestroy(image);
    RiEntityDestroy(copy);
    return ok;
}

// A distant light shining from the point given towards the origin.
void kmpAim(RtShader *light, double x, double y, double z) {
    RtData v{};
    v.type = RI_TYPE_POINT;
    v.u.dv[0] = x, v.u.dv[1] = y, v.u.dv[2] = z;
    ASSERT_EQ(RiShaderSetArg(light, "location", &v), 0u);
    v.u.dv[0] = v.u.dv[1] = v.u.dv[2] = 0;
    ASSERT_EQ(RiShaderSetArg(light, "to", &v), 0u);
}

class KindMgrPicture : public AppTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(AppTest::SetUp());
        ASSERT_EQ(RfWidgetLibRegister(), 0u);
        ASSERT_FALSE(RI_STATUS_FAILED(RfApp()->SetMetrics(RC_METRIC_RENDER_IN_CALLER, 1)));
        session = makeSceneSession("Pictures");
        ASSERT_NE(session, nullptr);
        ASSERT_TRUE(host.CreateEx(0, nullptr, "host", WN_WS_POPUP | WN_WS_VISIBLE, 0, 0, 800, 600, nullptr, 0));
    }
    void TearDown() override {
        WnTestSetCommonDialogScript(nullptr, nullptr);
        if (manager && manager->GetWindow()) manager->GetWindow()->DestroyWindow();
        manager.reset();
        if (host.m_hWnd) host.DestroyWindow();
        AppTest::TearDown();
    }

    RcExSession *session = nullptr;
    WcWnd host;
    std::unique_ptr<RcExFloatManager> manager;
};

TEST_F(KindMgrPicture, ColourChosenInTheEditorShowsInThePreviewAsRendered) {
    ASSERT_NO_FATAL_FAILURE(piccmp::setDriverGamma("ridrvwin", 1.0));
    piccmp::setDriverGamma("ridrvimg", 1.0);   // refused where the driver keeps no gamma
    RtEntity *material = RiEntityCreateMaterial("Lacquer", nullptr);
    ASSERT_NE(material, nullptr);
    ASSERT_EQ(RiEntitySetEntity(session->GetRtEntity(), material, nullptr, 0x30000u), 0u);

    // Level 0: one shader editor with every material shader, beside the
    // preview of the material.
    manager = std::make_unique<RcExMaterialManager>();
    RcExManagerBaseMode mode(RcExManagerBaseMode::TWO_COLUMNS);
    mode.SetManagerWidgets(RcExManagerBaseMode::WIDGET_REPOSITORY | RcExManagerBaseMode::WIDGET_PREVIEW |
                           RcExManagerBaseMode::WIDGET_NAME | RcExManagerBaseMode::WIDGET_EDITOR);
    mode.SetManagerLevel(RcExManagerBaseMode::LEVEL_BASIC);
    manager->SetManagerMode(&mode);
    ASSERT_EQ(manager->Create(&host, "", 0x261), 0u);
    manager->GetWindow()->MoveWindow(0, 0, 800, 600, 1);
    ASSERT_EQ(manager->SetActive(1, 1), 0u);
    kmpPump();
    RfApp()->WaitForRenderer();
    manager->OnSelectEntity(material, nullptr);
    kmpPump();
    RfApp()->WaitForRenderer();

    // The preview of the material as first shown.
    RcExWidgetPreview *preview = manager->GetPreview();
    ASSERT_NE(preview->GetWindow(), nullptr);
    RtEntity *view = preview->GetRtSessionView();
    ASSERT_NE(view, nullptr);
    RtData w{}, h{};
    ASSERT_EQ(RiEntityGetVariable(view, kmpViewWidth, &w), 0u);
    ASSERT_EQ(RiEntityGetVariable(view, kmpViewHeight, &h), 0u);
    const int width = (int)w.u.n32, height = (int)h.u.n32;
    ASSERT_GT(width, 16);
    ASSERT_GT(height, 16);
    const std::vector<uint32_t> first = kmpSurface(preview, width, height);
    ASSERT_EQ(first.size(), (size_t)width * height);
    // Selecting another material shows it in the preview; selecting the
    // first again brings its picture back.
    RtMaterial *red = RiMaterialCreate();
    ASSERT_NE(red, nullptr);
    ASSERT_EQ(RiMaterialSetShaderByPrototype(red, RI_SHADER_CLASS_COLOUR, "plain"), 0u);
    RtData redColour{};
    redColour.type = RI_TYPE_COLOUR;
    redColour.u.dv[0] = 1;
    ASSERT_EQ(RiShaderSetArg(RiMaterialGetShader(red, RI_SHADER_CLASS_COLOUR), "colour", &redColour), 0u);
    RtEntity *other = RiEntityCreateMaterial("Red", red);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(RiEntitySetEntity(session->GetRtEntity(), other, nullptr, 0x30000u), 0u);
    for (RtEntity *e : {other, material}) {
        manager->OnSelectEntity(e, nullptr);
        kmpPump();
        RfApp()->WaitForRenderer();
        kmpPump();
        EXPECT_EQ(kmpSurface(preview, width, height) == first, e == material);
    }

    RcExGeneralEditor *general = manager->GetGeneralEditor();
    ASSERT_NE(general, nullptr);
    ASSERT_NE(general->GetWindow(), nullptr);
    RcShdrArgEditorBase *arguments = kmpColourEditor(general->GetWindow()->m_hWnd);
    ASSERT_NE(arguments, nullptr);
    auto *colourRow = dynamic_cast<RcShdrColEdit *>(arguments->RowWindow(RC_SHDR_ROW_COLOUR, 0));
    ASSERT_NE(colourRow, nullptr);
    RtEntity *edited = colourRow->SiteEntity();
    const uint16_t argument = colourRow->SiteArgument();
    RtData before{};
    ASSERT_EQ(RcShdrQueryArgument(edited, argument, &before), 0u);

    // The scripted user clicks the colour row and picks a colour.
    int asked = 0;
    WnTestSetCommonDialogScript(kmpChooseColour, &asked);
    WnRect r{};
    WnGetClientRect(colourRow->m_hWnd, &r);
    WnTestInjectMouse(colourRow->m_hWnd, WN_WM_LBUTTONDOWN, r.right / 2, r.bottom / 2, WN_MK_LBUTTON);
    WnTestInjectMouse(colourRow->m_hWnd, WN_WM_LBUTTONUP, r.right / 2, r.bottom / 2, 0);
    kmpPump();
    RfApp()->WaitForRenderer();
    kmpPump();
    EXPECT_EQ(asked, 1);

    // The kernel's argument reads back the chosen colour.
    RtData after{};
    ASSERT_EQ(RcShdrQueryArgument(edited, argument, &after), 0u);
    ASSERT_EQ(after.type, RI_TYPE_COLOUR);
    const double expected[3] = {(kmpChosen & 0xFF) / 255.0, ((kmpChosen >> 8) & 0xFF) / 255.0,
                                ((kmpChosen >> 16) & 0xFF) / 255.0};
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(after.u.dv[i], expected[i], 1.0 / 255) << i;
    EXPECT_NE(std::vector<double>(before.u.dv, before.u.dv + 3),
              std::vector<double>(after.u.dv, after.u.dv + 3));

    // The preview shows the new colour, as the renderer itself pictures
    // the preview scene.
    const std::vector<uint32_t> shown = kmpSurface(preview, width, height);
    ASSERT_EQ(shown.size(), first.size());
    EXPECT_NE(shown, first);
    const std::vector<uint32_t> rendered = kmpImageDriverPicture(view, width, height);
    ASSERT_EQ(rendered.size(), shown.size());
    EXPECT_NE(std::count(rendered.begin(), rendered.end(), rendered[0]), (long)rendered.size());
    size_t differing = 0;
    for (size_t i = 0; i < shown.size(); ++i) differing += shown[i] != rendered[i];
    EXPECT_EQ(differing, 0u);
}

// Unticking the studio's light in the light-studio manager switches it off
// (bit 0 of its flags) and the session renders darker; ticking it again
// brings the same picture back.
TEST_F(KindMgrPicture, UntickedLightDarkensTheRender) {
    RtEntity *studio = RiEntityCreateLightStudio((RtConstGString) "Lamp studio");
    ASSERT_NE(studio, nullptr);
    RtShader *shader = RiShaderCreate(RI_SHADER_CLASS_LIGHT, "distant");
    ASSERT_NE(shader, nullptr);
    // Both lights shine on the boxes from the camera's side.
    kmpAim(shader, 4, 5, 9);
    RtEntity *light = RiEntityCreateLight((RtConstGString) "Lamp", shader);
    ASSERT_NE(light, nullptr);
    ASSERT_FALSE(RI_STATUS_FAILED(RiEntitySetEntity(studio, light, nullptr, 0x30000)));
    // A second light stays on, so the studio never goes dark altogether.
    RtShader *second = RiShaderCreate(RI_SHADER_CLASS_LIGHT, "distant");
    ASSERT_NE(second, nullptr);
    kmpAim(second, -3, 6, 8);
    RtEntity *fill = RiEntityCreateLight((RtConstGString) "Fill", second);
    ASSERT_NE(fill, nullptr);
    ASSERT_FALSE(RI_STATUS_FAILED(RiEntitySetEntity(studio, fill, nullptr, 0x30000)));
    ASSERT_EQ(RiEntitySetEntity(session->GetRtEntity(), studio, nullptr, 0x30000u), 0u);
    ASSERT_EQ(session->SetCurrentEntity(studio) & 0x2u, 0u);
    RtData current{};
    ASSERT_EQ(RiEntityGetVariable(session->GetRtEntity(), 0xC0880Bu, &current), 0u);
    RtEntity *view = static_cast<RtEntity *>(current.u.ptr);
    ASSERT_NE(view, nullptr);
    const std::string dir = ::testing::TempDir();
    const std::string lit = dir + "kmp_lit.bmp", dark = dir + "kmp_dark.bmp", again = dir + "kmp_again.bmp";
    ASSERT_TRUE(kmpRenderCopy(view, lit));

    int changed = 0;
    EXPECT_EQ(LightTickBoxToggle(light, &changed), 0);   // now unticked
    EXPECT_EQ(changed, 1);
    RtData flags{};
    ASSERT_EQ(RiEntityGetVariable(light, 0x70C001u, &flags), 0u);
    EXPECT_EQ(flags.u.n32 & 1u, 1u);
    ASSERT_TRUE(kmpRenderCopy(view, dark));
    const double litMean = kmpMean(lit), darkMean = kmpMean(dark);
    ASSERT_GE(litMean, 0.0);
    ASSERT_GE(darkMean, 0.0);
    EXPECT_LT(darkMean, litMean);

    EXPECT_EQ(LightTickBoxToggle(light, &changed), 1);   // ticked again
    ASSERT_TRUE(kmpRenderCopy(view, again));
    EXPECT_EQ(kmpCompare(lit, again), "0");
    for (const std::string &path : {lit, dark, again}) std::remove(path.c_str());
}

} // namespace
