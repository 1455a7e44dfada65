// The general editor: which editor each entity kind shows, when the layout
// is rebuilt, which settings an editor gets once and which every time, and
// what a failed creation or a kind without editor leaves behind.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fw/fw_app_fixture.h"
#include "quarn/rigeom.h"
#include "quarn/riitface.h"
#include "quarn/ripoly.h"
#include "quarn/rishaddb.h"
#include "quarn/risesman.h"
#include "quarnfw/rcexgeneditor.h"
#include "quarnfw/rcshdreditor.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rwrsteditors.h"
#include "quarnfw/rwwidgetlib.h"
#include "quarnfw/rwwidgets.h"

// Qt's font set-up keeps its fontconfig objects to the end of the process.
extern "C" const char *__lsan_default_suppressions();
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

constexpr uint64_t GED_STYLE = 0x261;
constexpr uint64_t GED_ALWAYS_APPLY = uint64_t{1} << 35;
constexpr RtStatus GED_CREATE_FAILED = 0x40000002;

// Whether the view editor's create function refuses (set by a test).
bool gedFailViewEditor = false;

RtStatus gedViewEditorCreate(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t style,
                             uint32_t controlId) {
    if (gedFailViewEditor) return GED_CREATE_FAILED;
    return RfCreateViewEditor(widget, parent, name, style, controlId);
}

// A manager stand-in: records every editor it is asked to adjust.
class GedCustomiser : public RcContainerWindow, public RcExEditorCustomiser {
public:
    std::vector<RcWidget *> adjusted;
    RtStatus CustomiseWidgets(RcWidget *widget) override {
        adjusted.push_back(widget);
        return 0;
    }
};

// A material editor that records the entities handed to it.
class GedMaterialProbe : public RcWidgetMaterialEditor {
public:
    std::vector<RtEntity *> received;
    using RcWidgetMaterialEditor::SetEntity;
    RtStatus SetEntity(RtEntity *entity, int flag) override {
        received.push_back(entity);
        return RcWidgetMaterialEditor::SetEntity(entity, flag);
    }
};

// A general editor whose material editor is the probe, as a manager may
// give its own.
class GedProbedEditor : public RcExGeneralEditor {
public:
    GedMaterialProbe probe;
    RcWidgetMaterialEditor *GetMaterialEditor() override { return &probe; }
    using RcExGeneralEditor::AddEditor;
};

class GedFixture : public FwApplication {
protected:
    WcWnd host;
    RtEntity *session = nullptr;
    std::vector<RtEntity *> owned;

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(FwApplication::SetUp());
        WnTestSetDialogScript([](const WnDialogScriptInfo *, void *) { return 1; }, nullptr);
        gedFailViewEditor = false;
        // The view editor goes through a create function the tests can
        // make refuse; the library then keeps the id registered here.
        RfApp()->RegisterObject(RC_KIND_WIDGET, 96, gedViewEditorCreate, "view editor");
        RfWidgetLibRegister();
        session = RiEntityCreateSession((RtConstGString) "Geneditor", nullptr);
        ASSERT_NE(session, nullptr);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSessionSet(session)));
        ASSERT_TRUE(host.CreateEx(0, nullptr, "host", WN_WS_OVERLAPPEDWINDOW | WN_WS_VISIBLE, 0, 0, 640, 480, nullptr,
                                  0));
    }
    void TearDown() override {
        gedFailViewEditor = false;
        if (host.m_hWnd) host.DestroyWindow();
        for (RtEntity *e : owned) RiEntityDestroy(e);
        if (session) RiEntityDestroy(session);
        FwApplication::TearDown();
    }
    RtEntity *keep(RtEntity *e) {
        if (e) owned.push_back(e);
        return e;
    }
    RtEntity *material(const char *name) { return keep(RiEntityCreateMaterial((RtConstGString)name, nullptr)); }
    RtEntity *foreground() {
        return keep(RiEntityCreateForeground((RtConstGString) "Haze", RiShaderCreate(RI_SHADER_CLASS_FOREGROUND, "fog")));
    }
    RtEntity *view() {
        return keep(RiEntityCreateView((RtConstGString) "View", RiInterfaceCreate(RI_INTERFACE_VIEW, "pinhole view")));
    }
    RtEntity *primitive() {
        double pts[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
        RtPropertyId world = RI_VERT_WORLD;
        RtData d{};
        d.type = RI_TYPE_GENERICPTR;
        d.u.ptr = pts;
        RtPrim *triangle = RiPrimitiveCreatePolygon(3, 1, &world, &d);
        return triangle ? keep(RiEntityCreatePrimitive((RtConstGString) "Triangle", 2, triangle)) : nullptr;
    }
    RtEntity *archive() {
        RtEntity *folder = keep(RiEntityCreateDirectory((RtConstGString) "Folder", RI_ENTITY_MASK_ENTITIES));
        return folder ? keep(RiEntityCreateArchive((RtConstGString) "Archive", nullptr, folder)) : nullptr;
    }
    // Whether the widget is in the general editor's layout.
    static bool shown(const RcExGeneralEditor &editor, RcWidget *widget) {
        RcWidget *out[8] = {};
        const unsigned n = editor.FindManagedWidget(widget->GetType(), out, 8);
        for (unsigned i = 0; i < n; ++i)
            if (out[i] == widget) return true;
        return false;
    }
};

// Each kind shows its editor; an environment or a session empties the pane
// and leaves no editor to receive the entity.
TEST_F(GedFixture, KindTableChoosesTheEditor) {
    RcExGeneralEditor editor;
    ASSERT_EQ(editor.Create(&host, "", GED_STYLE), 0u);
    struct Row {
        const char *what;
        std::function<RtEntity *()> make;
        std::function<RcWidget *(RcExGeneralEditor &)> expected;   // null: an empty pane
    };
    const std::vector<Row> rows = {
        {"primitive", [&] { return primitive(); }, [](RcExGeneralEditor &g) -> RcWidget * { return g.GetSceneryEditor(); }},
        {"scheme", [&] { return keep(RiEntityCreateScheme((RtConstGString) "Scheme", nullptr, RI_ENTITY_MASK_ENTITIES)); },
         [](RcExGeneralEditor &g) -> RcWidget * { return g.GetDirectoryEditor(); }},
        {"environment", [&] { return keep(RiEntityCreateEnvironment((RtConstGString) "Cube", (void *)(uintptr_t)1514)); },
         nullptr},
        {"archive", [&] { return archive(); }, [](RcExGeneralEditor &g) -> RcWidget * { return g.GetDirectoryEditor(); }},
        {"session", [&] { return session; }, nullptr},
        {"material", [&] { return material("Oak"); },
         [](RcExGeneralEditor &g) -> RcWidget * { return g.GetMaterialEditor(); }},
        {"foreground", [&] { return foreground(); },
         [](RcExGeneralEditor &g) -> RcWidget * { return g.GetForegroundEditor(); }},
        {"view", [&] { return view(); }, [](RcExGeneralEditor &g) -> RcWidget * { return g.GetViewEditor(); }},
    };
    RcWidget *before = editor.GetCurrentEditor();
    ASSERT_NE(before, nullptr);   // the empty page
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        RtEntity *entity = row.make();
        ASSERT_NE(entity, nullptr);
        EXPECT_FALSE(RI_STATUS_FAILED(editor.SetEntity(entity, nullptr, 0)));
        RcWidget *want = row.expected ? row.expected(editor) : nullptr;
        if (before != want) EXPECT_FALSE(shown(editor, before));
        if (want) {
            EXPECT_EQ(editor.GetCurrentEditor(), want);
            EXPECT_NE(want->GetWindow(), nullptr);
            EXPECT_TRUE(shown(editor, want));
            before = want;
        } else {
            EXPECT_EQ(editor.GetCurrentEditor(), nullptr);
        }
    }
}

// Create shows the empty page; a null entity rebuilds the layout each time,
// a second material keeps the material editor in place.
TEST_F(GedFixture, SameKindKeepsTheEditorAndNoEntityAlwaysRebuilds) {
    RcExGeneralEditor editor;
    ASSERT_EQ(editor.Create(&host, "", GED_STYLE), 0u);
    EXPECT_TRUE(editor.GetStyle() & 0x2000000u);
    RcWidget *empty = editor.GetCurrentEditor();
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(shown(editor, empty));

    GedCustomiser manager;
    EXPECT_EQ(editor.SetEntity(nullptr, &manager, 0), 0u);
    EXPECT_EQ(editor.SetEntity(nullptr, &manager, 0), 0u);
    EXPECT_EQ(manager.adjusted, (std::vector<RcWidget *>{empty, empty}));
    EXPECT_TRUE(shown(editor, empty));

    RtEntity *oak = material("Oak"), *ash = material("Ash");
    ASSERT_NE(oak, nullptr);
    ASSERT_NE(ash, nullptr);
    EXPECT_FALSE(RI_STATUS_FAILED(editor.SetEntity(oak, &manager, 0)));
    EXPECT_EQ(editor.SetEntity(ash, &manager, 0), 0u);
    RcWidget *materials = editor.GetMaterialEditor();
    EXPECT_EQ(manager.adjusted, (std::vector<RcWidget *>{empty, empty, materials}));
    EXPECT_EQ(editor.GetCurrentEditor(), materials);
    EXPECT_TRUE(shown(editor, materials));
    EXPECT_FALSE(shown(editor, empty));
    // The material pages apply their changes at once.
    RcWidgetMaterialEditorPages *pages = editor.GetMaterialEditor()->GetMaterialEditorPages();
    ASSERT_NE(pages->GetColourEditor(), nullptr);
    EXPECT_TRUE(pages->GetColourEditor()->GetStyle() & GED_ALWAYS_APPLY);
}

// Each material reaches the material editor; an entity of a kind without
// editor empties the pane and reaches no editor.
TEST_F(GedFixture, EntitiesReachOnlyTheEditorOfTheirKind) {
    GedProbedEditor editor;
    ASSERT_EQ(editor.Create(&host, "", GED_STYLE), 0u);
    RtEntity *oak = material("Oak"), *ash = material("Ash");
    ASSERT_NE(oak, nullptr);
    ASSERT_NE(ash, nullptr);
    EXPECT_FALSE(RI_STATUS_FAILED(editor.SetEntity(oak, nullptr, 7)));
    EXPECT_EQ(editor.SetEntity(ash, nullptr, 7), 0u);
    EXPECT_EQ(editor.probe.received, (std::vector<RtEntity *>{oak, ash}));
    EXPECT_EQ(editor.GetCurrentEditor(), &editor.probe);

    EXPECT_EQ(editor.SetEntity(session, nullptr, 7), 0u);
    EXPECT_EQ(editor.SetEntity(session, nullptr, 7), 0u);
    EXPECT_EQ(editor.probe.received, (std::vector<RtEntity *>{oak, ash}));
    EXPECT_EQ(editor.GetCurrentEditor(), nullptr);
    EXPECT_FALSE(shown(editor, &editor.probe));

    EXPECT_FALSE(RI_STATUS_FAILED(editor.SetEntity(oak, nullptr, 7)));
    EXPECT_TRUE(shown(editor, &editor.probe));
    EXPECT_EQ(editor.probe.received, (std::vector<RtEntity *>{oak, ash, oak}));
}

// The foreground editor gets its shader settings when it is made only: an
// option turned off afterwards stays off when the editor is shown again.
TEST_F(GedFixture, ForegroundEditorGetsItsSettingsOnce) {
    RcExGeneralEditor editor;
    ASSERT_EQ(editor.Create(&host, "", GED_STYLE), 0u);
    RtEntity *haze = foreground(), *oak = material("Oak");
    ASSERT_NE(haze, nullptr);
    ASSERT_NE(oak, nullptr);
    RcWidgetShaderEditor *fg = editor.GetForegroundEditor();

    EXPECT_FALSE(RI_STATUS_FAILED(editor.SetEntity(haze, nullptr, 0)));
    ASSERT_NE(fg->GetWindow(), nullptr);
    EXPECT_TRUE(fg->GetStyle() & GED_ALWAYS_APPLY);
    EXPECT_EQ(fg->EnableAlwaysApplyChanges(0), 0u);

    EXPECT_FALSE(RI_STATUS_FAILED(editor.SetEntity(oak, nullptr, 0)));
    WcWnd *window = fg->GetWindow();
    EXPECT_EQ(editor.SetEntity(haze, nullptr, 0), 0u);   // made before: status 0
    EXPECT_EQ(editor.GetCurrentEditor(), fg);
    EXPECT_EQ(fg->GetWindow(), window);
    EXPECT_FALSE(fg->GetStyle() & GED_ALWAYS_APPLY);
}

// Kinds whose entities are not made here, chosen by kind: the
// radiosity-control editor gets its settings each time it is shown.
TEST_F(GedFixture, RadiosityControlEditorGetsItsSettingsEachTime) {
    GedProbedEditor editor;
    ASSERT_EQ(editor.Create(&host, "", GED_STYLE), 0u);
    RcWidgetShaderEditor *control = editor.GetRadiosityControlEditor();
    EXPECT_FALSE(RI_STATUS_FAILED(editor.AddEditor(20, nullptr)));
    ASSERT_NE(control->GetWindow(), nullptr);
    EXPECT_EQ(editor.GetCurrentEditor(), control);
    EXPECT_TRUE(control->GetStyle() & GED_ALWAYS_APPLY);
    EXPECT_EQ(control->EnableAlwaysApplyChanges(0), 0u);
    EXPECT_EQ(editor.AddEditor(20, nullptr), 0u);   // the kind shown: nothing changes
    EXPECT_FALSE(control->GetStyle() & GED_ALWAYS_APPLY);
    EXPECT_FALSE(RI_STATUS_FAILED(editor.AddEditor(3, nullptr)));
    EXPECT_EQ(editor.AddEditor(20, nullptr), 0u);
    EXPECT_TRUE(control->GetStyle() & GED_ALWAYS_APPLY);
    EXPECT_TRUE(shown(editor, control));
}

// A failed creation empties the pane, answers the failure and leaves no
// editor current and no kind recorded: the same kind is tried again, and
// the kind shown before is put back when asked for.
TEST_F(GedFixture, FailedCreationIsRetried) {
    RcExGeneralEditor editor;
    ASSERT_EQ(editor.Create(&host, "", GED_STYLE), 0u);
    RtEntity *camera = view(), *oak = material("Oak");
    ASSERT_NE(camera, nullptr);
    ASSERT_NE(oak, nullptr);
    GedCustomiser manager;
    EXPECT_FALSE(RI_STATUS_FAILED(editor.SetEntity(oak, &manager, 0)));
    RcWidget *materials = editor.GetMaterialEditor();

    gedFailViewEditor = true;
    EXPECT_TRUE(RI_STATUS_FAILED(editor.SetEntity(camera, &manager, 0)));
    EXPECT_EQ(editor.GetViewEditor()->GetWindow(), nullptr);
    EXPECT_EQ(editor.GetCurrentEditor(), nullptr);
    EXPECT_FALSE(shown(editor, materials));
    EXPECT_TRUE(RI_STATUS_FAILED(editor.SetEntity(camera, &manager, 0)));

    gedFailViewEditor = false;
    EXPECT_FALSE(RI_STATUS_FAILED(editor.SetEntity(camera, &manager, 0)));
    EXPECT_NE(editor.GetViewEditor()->GetWindow(), nullptr);
    EXPECT_EQ(editor.GetCurrentEditor(), editor.GetViewEditor());
    EXPECT_TRUE(shown(editor, editor.GetViewEditor()));

    gedFailViewEditor = true;
    editor.SetEntity(oak, &manager, 0);
    EXPECT_EQ(editor.GetCurrentEditor(), materials);
    EXPECT_TRUE(shown(editor, materials));
    // Adjusted: the material editor twice, the view editor once (failed
    // creations are not shown to the manager).
    EXPECT_EQ(manager.adjusted, (std::vector<RcWidget *>{materials, editor.GetViewEditor(), materials}));
}

}   // namespace
