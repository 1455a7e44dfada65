// The widget library's wrappers: the kind each one reaches, every option
// as the exact style change or control its window receives (and refused
// before Create), the child accessors, the default hooks, the tool-bar
// presses handed to the own window, the class-wide page memory and the
// interactive preview. Every wrapper's window is a recording window of a
// stand-in create function registered for its kind.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <vector>

#include "app/app_fixture.h"
#include "fw/fw_app_fixture.h"
#include "fw/fw_host.h"
#include "quarnfw/rfbasewnd.h"
#include "quarnfw/rfcallback.h"
#include "quarnfw/rfcwnd.h"
#include "quarnfw/rftoolbar.h"
#include "quarnfw/rwwidgets.h"

namespace wrapperstest {

// Option setters called before Create are expected to answer the first code. wrpMakeRecorder
// itself answers the second one when it gets no widget or its window cannot be created.
constexpr RtStatus WRP_NOT_INITIALISED = 0x40000082, WRP_REFUSED = 0x40000002;
// Lies outside wrpKinds, whose entries run from 51 to 99, so it can be registered beside them.
// makeAs and the preview tests borrow it for widgets whose own kind has no recorder here.
constexpr uint16_t WRP_RECORDING_KIND = 331;
// The two entity types the drop test tells apart: the type a child has itself, and the type of
// what it refers to.
constexpr RtNat32 WRP_TYPE_REFERENCE = 2, WRP_TYPE_MATERIAL = 3;

// One change that reached a recording window: a style change ('s': remove,
// add), a control ('c': id, value, pass-on flag) or a tool-bar press ('b':
// bar, button id).
struct WrpRec {
    char what;
    uint64_t a, b;
    // Takes part in the comparison. wrpStyle and wrpControl leave it at 0, so an expectation built
    // with them also demands that a control arrived with pass-on flag 0.
    int flag = 0;
    bool operator==(const WrpRec &o) const { return what == o.what && a == o.a && b == o.b && flag == o.flag; }
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// WrpRec. Without it a failed comparison would print raw bytes instead of the recorded change.
void PrintTo(const WrpRec &r, std::ostream *out) {
    *out << r.what << std::hex << " 0x" << r.a << " 0x" << r.b << " flag " << r.flag;
}
// Argument order is remove first, then add, as in RFM_ModifyStyle. Setting bit 16 is therefore
// wrpStyle(0, 0x10000) and clearing it is wrpStyle(0x10000, 0).
WrpRec wrpStyle(uint64_t remove, uint64_t add) { return {'s', remove, add}; }
WrpRec wrpControl(uint32_t id, uint64_t value) { return {'c', id, value}; }

// What the recording windows saw, what they answer to changes, and the
// values they answer (value id to pointer).
std::vector<WrpRec> wrpSeen;
// Returned by every style change and control of a recording window, so a test can check that a
// wrapper hands the window's status on. It has to be 0 again before the next Create, which may
// send changes of its own.
RtStatus wrpAnswer = 0;
// An id that is missing here makes RFM_GetValue answer 2, so an empty map stands for a window that
// knows no values. The map holds plain pointers and owns nothing.
std::map<uint32_t, void *> wrpValues;

// The window class is a parameter so that the same overrides serve both the plain control window
// and the container window. The inherited constructors let the container variant be built with a
// style argument.
template <class Base> struct WrpRecorder : Base {
    using Base::Base;
    RtStatus RFM_ModifyStyle(uint64_t remove, uint64_t add) override {
        wrpSeen.push_back(wrpStyle(remove, add));
        return wrpAnswer;
    }
    RtStatus RFM_ModifyControl(uint32_t id, void *value, int flag) override {
        // The value is kept as an integer, so a number and a pointer compare alike and a pointer
        // handed over as a value is not followed here.
        wrpSeen.push_back({'c', id, (uintptr_t)value, flag});
        return wrpAnswer;
    }
    RtStatus RFM_ButtonPress(RcBar *bar, uint32_t id) override {
        // A press is noted by the bar's address and the button id. The answer is fixed at 0 and
        // does not follow wrpAnswer, unlike the two overrides above.
        wrpSeen.push_back({'b', (uintptr_t)bar, id});
        return 0;
    }
    RtStatus RFM_GetValue(uint32_t id, RtData *value) override {
        auto found = wrpValues.find(id);
        // Leaves the out-value untouched for an unknown id; the caller has to go by the status.
        if (found == wrpValues.end()) return 2;
        value->u.ptr = found->second;
        return 0;
    }
};

// The stand-in create function: a recording container window for
// container wrappers, a recording control window for every other.
RtStatus wrpMakeRecorder(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t, uint32_t id) {
    if (!widget) return WRP_REFUSED;
    WcWnd *made = nullptr;
    bool ok = false;
    // Base kind 12 is the container family in the table of kinds below, for example 51 and 78.
    // Base kinds 8, 11 and 14 take the other branch.
    if (widget->GetBaseType() == 12) {
        auto *w = new WrpRecorder<RcCWndContainer>(widget->GetStyle());
        // The mark is raised just for the Create call and lowered again before the result is
        // looked at, so it is down on the failure path too.
        w->SetInCreate(1);
        ok = w->Create(nullptr, name, WN_WS_CHILD | WN_WS_VISIBLE, WnRect{0, 0, 60, 40}, parent, id);
        w->SetInCreate(0);
        made = w;
    } else {
        auto *w = new WrpRecorder<RcCWnd>;
        ok = w->Create(nullptr, name, WN_WS_CHILD | WN_WS_VISIBLE, WnRect{0, 0, 60, 40}, parent, id);
        made = w;
    }
    // Both branches set made before this test, so a window object whose Create failed is deleted
    // here and the widget is left without a window.
    if (!ok) {
        delete made;
        return WRP_REFUSED;
    }
    // Linking comes last, once the window exists. The accessors and setters under test reach the
    // recorder through this link, and it is what GetWindow answers afterwards.
    widget->SetWindow(made);
    return 0;
}

// SetUp registers the recorder for each of these. A kind added to the table in the first test must
// be added here as well, or its Create has no recorder to reach.
const uint16_t wrpKinds[] = {51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 67, 68, 69, 70, 71, 72, 73, 74,
                             75, 76, 77, 78, 79, 80, 81, 83, 84, 85, 87, 89, 90, 91, 92, 93, 94, 95, 96, 97, 98, 99};

// Keeps just the ids, in order of arrival. That is enough to tell one notice 8029 from none or
// from several.
struct WrpNotices : RcCallBackHandler {
    std::vector<int32_t> ids;
    int32_t SessionNotifyHandler(RtEntity *, uint32_t, int32_t id, const char *, RtData *, va_list) override {
        ids.push_back(id);
        return 0;
    }
};

// The framework window the wrappers live in: it notes the preview updates
// that reach it.
struct WrpHost : fwtest::FrameworkHost {
    // One entry per update, holding its flags, so a test can tell a missing update from one sent
    // with flags 0.
    std::vector<uint32_t> previews;
    RtStatus RFM_UpdatePreview(uint32_t flags) override {
        previews.push_back(flags);
        return 0;
    }
};

// Supplies the running application, the recorder registrations and a visible host window. The host
// and the notice handler are members, so both outlive the widgets a test body creates as locals.
class WrpTest : public FwApplication {
protected:
    WrpHost host;
    WrpNotices notices;
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(FwApplication::SetUp());
        // The recording variables are globals shared by every test in the program. Whatever an
        // earlier test left in them has to go before the first window is made.
        wrpSeen.clear();
        wrpValues.clear();
        wrpAnswer = 0;
        for (uint16_t kind : wrpKinds)
            ASSERT_EQ(RfApp()->RegisterObject(RC_KIND_WIDGET, kind, wrpMakeRecorder, "Wrapped editor"), 0u) << kind;
        ASSERT_EQ(RfApp()->RegisterObject(RC_KIND_WIDGET, WRP_RECORDING_KIND, wrpMakeRecorder, "Recording"), 0u);
        ASSERT_TRUE(host.CreateEx(0, nullptr, "host", WN_WS_POPUP | WN_WS_VISIBLE, 0, 0, 400, 300, nullptr, 0));
        // Installed last, so notices raised while registering kinds or creating the host are not
        // collected.
        RfApp()->SetCallBackHandler(&notices);
    }
    void TearDown() override {
        // The application holds a bare pointer to a member of this fixture, so it is taken back
        // before the fixture goes away.
        RfApp()->SetCallBackHandler(nullptr);
        // The host window is destroyed while the framework is still up, hence before the base
        // TearDown. The test for a handle covers a SetUp that stopped before CreateEx.
        if (host.m_hWnd) host.DestroyWindow();
        FwApplication::TearDown();
    }
    // The widget made through the recording kind, then given its own kind.
    RtStatus makeAs(RcWidget &w, uint16_t kind, WcWnd *parent) {
        // Create picks its function by the kind the widget has at that moment. Under kind 331 the
        // recorder is used; the real kind is put on afterwards, even when Create failed, so that
        // lookups by kind see it.
        w.SetType(WRP_RECORDING_KIND);
        const RtStatus status = w.Create(parent, "child", 1);
        w.SetType(kind);
        return status;
    }
};

using WrpFactory = std::function<std::unique_ptr<RcWidget>()>;
// Each call of the returned function makes a fresh widget owned by the caller. Tables can thus
// list wrapper classes without constructing any of them until a case runs.
template <class W> WrpFactory wrpFactory() {
    return [] { return std::unique_ptr<RcWidget>(new W); };
}

// ------------------------------------------------------------------- kinds

// Every wrapper stores its kind on its base kind, and Create reaches the
// function registered for that kind.
TEST_F(WrpTest, EveryWrapperReachesTheCreateFunctionOfItsKind) {
    struct Case {
        WrpFactory make;
        uint16_t kind, base;
    } cases[] = {
        {wrpFactory<RcWidgetShaderEditor>(), 51, 12},
        {wrpFactory<RcWidgetSceneryEditor>(), 52, 12},
        {wrpFactory<RcWidgetSceneryScaling>(), 53, 11},
        {wrpFactory<RcWidgetSceneryParts>(), 54, 11},
        {wrpFactory<RcWidgetSceneryOptions>(), 55, 14},
        {wrpFactory<RcWidgetRenderOptions>(), 56, 14},
        {wrpFactory<RcWidgetSceneryRotation>(), 57, 11},
        {wrpFactory<RcWidgetFileRenderOptions>(), 58, 14},
        {wrpFactory<RcWidgetLightInteractivePlan>(), 59, 11},
        {wrpFactory<RcWidgetLightInteractiveSide>(), 60, 11},
        {wrpFactory<RcWidgetStudioLightsOptions>(), 61, 14},
        {wrpFactory<RcWidgetTextureSpaceEditor>(), 62, 12},
        {wrpFactory<RcWidgetTextureSpaceShaderArgEditor>(), 63, 11},
        {wrpFactory<RcWidgetLibrary>(), 64, 12},
        {wrpFactory<RcWidgetShaderArgEditor>(), 67, 11},
        {wrpFactory<RcWidgetShaderArgEditorBasic>(), 68, 11},
        {wrpFactory<RcWidgetLightStudioEditorBasic>(), 69, 14},
        {wrpFactory<RcWidgetBackgroundEditor>(), 70, 14},
        {wrpFactory<RcWidgetMaterialEditor>(), 71, 12},
        {wrpFactory<RcWidgetSceneEditor>(), 72, 8},
        {wrpFactory<RcWidgetLightEditor>(), 73, 8},
        {wrpFactory<RcWidgetRenderOptionsBasic>(), 74, 14},
        {wrpFactory<RcWidgetRenderToFile>(), 75, 14},
        {wrpFactory<RcWidgetSceneryEditorBasic>(), 76, 14},
        {wrpFactory<RcWidgetSceneryEditorBasic2>(), 77, 12},
        {wrpFactory<RcWidgetArchiveManager>(), 78, 12},
        {wrpFactory<RcWidgetMaterialScale>(), 79, 11},
        {wrpFactory<RcWidgetRadiosityEditor>(), 80, 12},
        {wrpFactory<RcWidgetRadiosityEditorBasic>(), 81, 14},
        {wrpFactory<RcWidgetSceneryEditorAttributes>(), 83, 14},
        {wrpFactory<RcWidgetSceneryEditorConfiguration>(), 84, 14},
        {wrpFactory<RcWidgetSceneryEditorOptions>(), 85, 14},
        {wrpFactory<RcWidgetTextureSpaceEdit>(), 87, 8},
        {wrpFactory<RcWidgetRenderOptionsStyle>(), 89, 14},
        {wrpFactory<RcWidgetEntityLocator>(), 90, 14},
        {wrpFactory<RcWidgetRenderStyleEditor>(), 91, 14},
        {wrpFactory<RcWidgetRadiosityRefEditor>(), 92, 14},
        {wrpFactory<RcWidgetEntityLocatorInteractive>(), 93, 12},
        {wrpFactory<RcWidgetSceneryEntityEditor>(), 94, 8},
        {wrpFactory<RcWidgetMaterialEditorPages>(), 95, 8},
        {wrpFactory<RcWidgetViewEditor>(), 96, 14},
        {wrpFactory<RcWidgetLightingEditor>(), 97, 12},
        {wrpFactory<RcWidgetLightingEditorPages>(), 98, 8},
        {wrpFactory<RcWidgetSceneryEditorSimple>(), 99, 14},
    };
    // Catches a wrapper added to just one of the two lists. Only the lengths are compared; a
    // mismatch between the kinds themselves shows up in the loop, at GetType or Create.
    ASSERT_EQ(std::size(cases), std::size(wrpKinds));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        // The widget lives for one turn of the loop, so at most one editor is on the host at a
        // time.
        std::unique_ptr<RcWidget> w = c.make();
        EXPECT_EQ(w->GetType(), c.kind);
        EXPECT_EQ(w->GetBaseType(), c.base);
        ASSERT_EQ(w->Create(&host, "editor", 0), 0u);
        EXPECT_NE(w->GetWindow(), nullptr);
        // Checks the way back as well: from the window object the application must find this very
        // widget, not merely one of the same kind.
        EXPECT_EQ(RfApp()->WidgetFromWinObject(w->GetWindow()), w.get());
    }
    // Kind 7 is not in wrpKinds, so only the constructed state is checked here. The preview tests
    // at the end create it through the recording kind.
    RcWidgetPreviewInteractive preview;
    EXPECT_EQ(preview.GetType(), 7);
    EXPECT_EQ(preview.GetBaseType(), 11);
    EXPECT_EQ(preview.GetSelectMode(), 0);
}

// ----------------------------------------------------------------- options

// One option: a style bit (set when the flag is given, or when it is not
// for an inverted option) or a control with the value given.
struct WrpOption {
    // Shown by SCOPED_TRACE when a case fails. It begins with the wrapper's kind, which tells
    // apart setters of the same name in different classes.
    const char *name;
    WrpFactory make;
    // Takes the argument as uintptr_t so that flags, numbers, enumerators and pointers fit one
    // signature. The lambda inside casts it back to the setter's real parameter type.
    std::function<RtStatus(RcWidget &, uintptr_t)> set;
    // Chooses which of the remaining fields count: bit and inverted when true, control and value
    // when false. The helpers fill the unused ones with zeros.
    bool isBit;
    unsigned bit;
    bool inverted;
    uint32_t control;
    uintptr_t value;
};

// The factory and the cast use the same W, so the dynamic_cast matches the widget that make
// returns. Handing the function a widget of another class would throw std::bad_cast.
template <class W> WrpOption wrpBit(const char *name, RtStatus (W::*fn)(int), unsigned bit, bool inverted = false) {
    return {name, wrpFactory<W>(),
            [fn](RcWidget &w, uintptr_t on) { return (dynamic_cast<W &>(w).*fn)((int)on); }, true, bit, inverted,
            0, 0};
}
// V is spelled out at the calls, and this is what selects an overload. SetShaderArgLevel is listed
// once with RtShaderEditorLevel and once with unsigned, and each entry binds a different member
// function.
template <class W, class V> WrpOption wrpCtl(const char *name, RtStatus (W::*fn)(V), uint32_t control, V value) {
    return {name, wrpFactory<W>(), [fn](RcWidget &w, uintptr_t v) { return (dynamic_cast<W &>(w).*fn)((V)v); },
            false, 0, false, control, (uintptr_t)value};
}

using SE = RcWidgetShaderEditor;
using AE = RcWidgetShaderArgEditor;
using AB = RcWidgetShaderArgEditorBasic;
using TA = RcWidgetTextureSpaceShaderArgEditor;
using AM = RcWidgetArchiveManager;
using SB = RcWidgetSceneryEditorBasic;

// A made-up address with no object behind it. The tests compare only its bits, so it must not be
// given to code that would follow the pointer.
RcWidgetPreview *const wrpSomePreview = reinterpret_cast<RcWidgetPreview *>(uintptr_t{0x5150});

// In most entries the upper half of a control id is the wrapper's kind: 0x330001 >> 16 is 51 and
// 0x4E0000 >> 16 is 78. The ids 0x10002 and 0x10007 do not follow this. One setter name can have
// opposite senses: ShowEditBoxes uses bit 33 everywhere, but is inverted for 51, 63 and 68 and not
// for 67.
const std::vector<WrpOption> &wrpOptions() {
    // Built on the first call and shared afterwards. It holds factories rather than widgets, so no
    // wrapper is constructed while the table is being filled.
    static const std::vector<WrpOption> options = {
        wrpBit<SE>("51 ShowShaderCombo", &SE::ShowShaderCombo, 34, true),
        wrpBit<SE>("51 EnableAlwaysApplyChanges", &SE::EnableAlwaysApplyChanges, 35),
        wrpBit<SE>("51 ShowAllMaterialShaders", &SE::ShowAllMaterialShaders, 36),
        wrpBit<SE>("51 ShowTextureSpaceSubset", &SE::ShowTextureSpaceSubset, 37),
        wrpBit<SE>("51 SetTextureSpace2DEditor", &SE::SetTextureSpace2DEditor, 39),
        wrpBit<SE>("51 EnableBasicMaterialEditorTexSpArgs", &SE::EnableBasicMaterialEditorTexSpArgs, 40),
        wrpBit<SE>("51 EnableAutoGenerateTextureSpace", &SE::EnableAutoGenerateTextureSpace, 42),
        wrpBit<SE>("51 EnableApplyCancel", &SE::EnableApplyCancel, 31),
        wrpBit<SE>("51 EnableAddEntityOnDrop", &SE::EnableAddEntityOnDrop, 32),
        wrpBit<SE>("51 ShowEditBoxes", &SE::ShowEditBoxes, 33, true),
        wrpCtl<SE, RtShaderClass>("51 SetShaderEditorType", &SE::SetShaderEditorType, 0x330000, 0x50003),
        wrpCtl<SE, unsigned>("51 SetShaderArgMode", &SE::SetShaderArgMode, 0x330001, 2),
        wrpCtl<SE, RtShaderEditorLevel>("51 SetLevel", &SE::SetLevel, 0x330002, (RtShaderEditorLevel)3),
        wrpCtl<SE, RtShaderEditorLevel>("51 SetShaderArgLevel (level)", &SE::SetShaderArgLevel, 0x330002,
                                        (RtShaderEditorLevel)2),
        wrpCtl<SE, unsigned>("51 SetShaderArgumentSpacing", &SE::SetShaderArgumentSpacing, 0x330004, 6),
        wrpCtl<SE, unsigned>("51 SetShaderArgLevel (number)", &SE::SetShaderArgLevel, 0x330005, 9),
        wrpCtl<SE, int>("51 ShowPrivateArgs", &SE::ShowPrivateArgs, 0x330006, 1),
        wrpCtl<SE, unsigned>("51 MonitorEntityVarType", &SE::MonitorEntityVarType, 0x10007, 0x8046),
        wrpBit<AE>("67 ShowEditBoxes", &AE::ShowEditBoxes, 33),
        wrpBit<AE>("67 ShowShaderArgs", &AE::ShowShaderArgs, 38),
        wrpBit<AE>("67 EnableAddEntityOnDrop", &AE::EnableAddEntityOnDrop, 32),
        wrpCtl<AE, unsigned>("67 SetShaderArgMode", &AE::SetShaderArgMode, 0x330001, 1),
        wrpBit<AB>("68 ShowEditBoxes", &AB::ShowEditBoxes, 33, true),
        wrpBit<AB>("68 EnableAddEntityOnDrop", &AB::EnableAddEntityOnDrop, 32),
        wrpCtl<AB, unsigned>("68 SetShaderArgMode", &AB::SetShaderArgMode, 0x330001, 2),
        wrpBit<TA>("63 ShowEditBoxes", &TA::ShowEditBoxes, 33, true),
        wrpBit<TA>("63 EnableAddEntityOnDrop", &TA::EnableAddEntityOnDrop, 32),
        wrpCtl<TA, unsigned>("63 SetShaderArgMode", &TA::SetShaderArgMode, 0x330001, 2),
        wrpCtl<AM, unsigned>("78 SetArchiveType", &AM::SetArchiveType, 0x4E0000, 6),
        wrpCtl<AM, unsigned>("78 SetLevel", &AM::SetLevel, 0x4E0001, 1),
        wrpCtl<AM, unsigned>("78 SetToolbarConfiguration", &AM::SetToolbarConfiguration, 0x4E0002, 0x15),
        wrpCtl<AM, RtEntityMask>("78 SetEntityFilter", &AM::SetEntityFilter, 0x10002, 0x48),
        wrpCtl<RcWidgetLibrary, RtEntityMask>("64 SetLibraryMask", &RcWidgetLibrary::SetLibraryMask, 0x400000, 0x88),
        wrpCtl<SB, unsigned>("76 SetTextureResolution", &SB::SetTextureResolution, 0x4C0000, 64),
        wrpCtl<SB, unsigned>("76 SetScaleResolution", &SB::SetScaleResolution, 0x4C0001, 10),
        wrpBit<SB>("76 EnableBoxTopEditing", &SB::EnableBoxTopEditing, 16),
        wrpBit<SB>("76 EnableMaterialDropZones", &SB::EnableMaterialDropZones, 17),
        wrpCtl<RcWidgetSceneryEditorSimple, unsigned>(
            "99 SetScaleResolution", &RcWidgetSceneryEditorSimple::SetScaleResolution, 0x630001, 12),
        wrpBit<RcWidgetSceneryEditorBasic2>("77 AddDefaultScenery", &RcWidgetSceneryEditorBasic2::AddDefaultScenery,
                                            31),
        wrpCtl<RcWidgetEntityLocator, unsigned>("90 SetLevel", &RcWidgetEntityLocator::SetLevel, 0x5A0001, 2),
        wrpCtl<RcWidgetLightInteractivePlan, RcWidgetPreview *>(
            "59 SetPreview", &RcWidgetLightInteractivePlan::SetPreview, 0x3B0000, wrpSomePreview),
        wrpCtl<RcWidgetLightInteractiveSide, RcWidgetPreview *>(
            "60 SetPreview", &RcWidgetLightInteractiveSide::SetPreview, 0x3C0000, wrpSomePreview),
        wrpBit<RcWidgetLightStudioEditorBasic>(
            "69 ExposeFixedStudioControl", &RcWidgetLightStudioEditorBasic::ExposeFixedStudioControl, 16),
        wrpBit<RcWidgetLightStudioEditorBasic>(
            "69 ExposeShadowResolutionControl", &RcWidgetLightStudioEditorBasic::ExposeShadowResolutionControl, 17),
        wrpBit<RcWidgetBackgroundEditor>("70 ExposeCloudControl", &RcWidgetBackgroundEditor::ExposeCloudControl, 16),
        wrpBit<RcWidgetBackgroundEditor>("70 EnablePersistentControls",
                                         &RcWidgetBackgroundEditor::EnablePersistentControls, 17),
        wrpBit<RcWidgetRenderToFile>("75 ExposeQTVRControls", &RcWidgetRenderToFile::ExposeQTVRControls, 16),
        wrpBit<RcWidgetRenderToFile>("75 DisableRendering", &RcWidgetRenderToFile::DisableRendering, 17),
        wrpBit<RcWidgetRenderOptionsBasic>("74 HideUpdateOptions", &RcWidgetRenderOptionsBasic::HideUpdateOptions,
                                           16),
        wrpBit<RcWidgetRenderOptionsBasic>("74 HideRadiosityOptions",
                                           &RcWidgetRenderOptionsBasic::HideRadiosityOptions, 17),
        wrpBit<RcWidgetRenderStyleEditor>("91 ShowExtControls", &RcWidgetRenderStyleEditor::ShowExtControls, 31),
        wrpBit<RcWidgetRadiosityRefEditor>("92 ShowExtControls", &RcWidgetRadiosityRefEditor::ShowExtControls, 31),
    };
    return options;
}

// Before Create every option is refused with notice 8029 and sends
// nothing; afterwards it sends exactly its style change or control and
// answers what the window answers.
TEST_F(WrpTest, EveryOptionSendsItsStyleBitOrControl) {
    // Any value other than 0 would do; it proves that the setter returns the window's own status
    // instead of a fixed success.
    constexpr RtStatus ANSWER = 0x40;
    for (const WrpOption &o : wrpOptions()) {
        SCOPED_TRACE(o.name);
        std::unique_ptr<RcWidget> w = o.make();
        // Emptied for each option, so the comparison below demands exactly one notice from this
        // one call.
        notices.ids.clear();
        EXPECT_EQ(o.set(*w, o.isBit ? 1 : o.value), WRP_NOT_INITIALISED);
        EXPECT_EQ(notices.ids, std::vector<int32_t>{8029});
        // Create runs with answer 0, because a wrapper may send changes while it is being created
        // and would otherwise get the test status back.
        wrpAnswer = 0;
        ASSERT_EQ(w->Create(&host, "editor", 0), 0u);
        // Drops whatever Create itself sent, leaving only the changes of the setter calls below.
        wrpSeen.clear();
        wrpAnswer = ANSWER;
        if (o.isBit) {
            // The shift is done in 64 bits because the table goes up to bit 42. Bit 34, for
            // example, gives 0x400000000, which a 32-bit value could not hold.
            const uint64_t mask = uint64_t{1} << o.bit;
            EXPECT_EQ(o.set(*w, 1), ANSWER);
            EXPECT_EQ(o.set(*w, 0), ANSWER);
            // The setter was called with 1 and then with 0. For bit 16 that gives add 0x10000,
            // then remove 0x10000. For the inverted bit 34 it gives remove 0x400000000, then add
            // it, since showing the combo means the bit is absent.
            const std::vector<WrpRec> want = o.inverted
                                                 ? std::vector<WrpRec>{wrpStyle(mask, 0), wrpStyle(0, mask)}
                                                 : std::vector<WrpRec>{wrpStyle(0, mask), wrpStyle(mask, 0)};
            EXPECT_EQ(wrpSeen, want);
        } else {
            EXPECT_EQ(o.set(*w, o.value), ANSWER);
            EXPECT_EQ(wrpSeen, std::vector<WrpRec>{wrpControl(o.control, o.value)});
        }
        // Reset before the widget is destroyed at the end of this turn and before the next one
        // creates its window.
        wrpAnswer = 0;
    }
}

// The two argument-level setters of the shader editor, chosen by the
// argument's type as a program writes them.
TEST_F(WrpTest, ShaderArgLevelOverloadsPickTheirControls) {
    RcWidgetShaderEditor editor;
    ASSERT_EQ(editor.Create(&host, "editor", 0), 0u);
    wrpSeen.clear();
    // The variables have exactly the types of the two overloads, so each call below resolves
    // without a conversion.
    const RtShaderEditorLevel level = (RtShaderEditorLevel)1;
    const unsigned number = 4;
    EXPECT_EQ(editor.SetShaderArgLevel(level), 0u);
    EXPECT_EQ(editor.SetShaderArgLevel(number), 0u);
    // The level goes out as 0x330002, the control SetLevel also uses, and the number as 0x330005.
    // The values 1 and 4 differ so that swapped calls would show.
    EXPECT_EQ(wrpSeen, (std::vector<WrpRec>{wrpControl(0x330002, 1), wrpControl(0x330005, 4)}));
    // The level form answers what SetLevel answers, also without a window.
    RcWidgetShaderEditor windowless;
    // Compares the two answers with each other rather than with a fixed code, so the forms must
    // agree in the refused case as well as with a window.
    EXPECT_EQ(windowless.SetShaderArgLevel(level), windowless.SetLevel(level));
    EXPECT_EQ(editor.SetShaderArgLevel(level), editor.SetLevel(level));
}

// ---------------------------------------------------------------- accessors

// A child accessor answers the first child of its kind in the wrapper's
// window, null before the window exists and while there is no such child.
TEST_F(WrpTest, ChildAccessorsFindTheFirstChildOfTheirKind) {
    struct Case {
        const char *name;
        WrpFactory make;
        // Given apart from the factory because makeAs needs the number: it overwrites the child's
        // kind for Create and then puts this one on.
        uint16_t childKind;
        WrpFactory makeChild;
        std::function<RcWidget *(RcWidget &)> get;
    } cases[] = {
        {"78 tree", wrpFactory<AM>(), 6, wrpFactory<RcWidgetTreeCtrl>(),
         [](RcWidget &w) -> RcWidget * { return dynamic_cast<AM &>(w).GetTreeCtrl(); }},
        {"78 list", wrpFactory<AM>(), 5, wrpFactory<RcWidgetListCtrl>(),
         [](RcWidget &w) -> RcWidget * { return dynamic_cast<AM &>(w).GetListCtrl(); }},
        {"93 preview", wrpFactory<RcWidgetEntityLocatorInteractive>(), 7, wrpFactory<RcWidgetPreviewInteractive>(),
         [](RcWidget &w) -> RcWidget * { return dynamic_cast<RcWidgetEntityLocatorInteractive &>(w).GetPreview(); }},
        {"91 shader editor", wrpFactory<RcWidgetRenderStyleEditor>(), 51, wrpFactory<SE>(),
         [](RcWidget &w) -> RcWidget * { return dynamic_cast<RcWidgetRenderStyleEditor &>(w).GetShaderEditor(); }},
        {"92 shader editor", wrpFactory<RcWidgetRadiosityRefEditor>(), 51, wrpFactory<SE>(),
         [](RcWidget &w) -> RcWidget * { return dynamic_cast<RcWidgetRadiosityRefEditor &>(w).GetShaderEditor(); }},
        {"96 shader editor", wrpFactory<RcWidgetViewEditor>(), 51, wrpFactory<SE>(),
         [](RcWidget &w) -> RcWidget * { return dynamic_cast<RcWidgetViewEditor &>(w).GetShaderEditor(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<RcWidget> w = c.make();
        notices.ids.clear();
        EXPECT_EQ(c.get(*w), nullptr);
        // Unlike the option setters, an accessor used before Create stays silent: it answers null
        // and raises no notice 8029.
        EXPECT_TRUE(notices.ids.empty());
        ASSERT_EQ(w->Create(&host, "editor", 1), 0u);
        EXPECT_EQ(c.get(*w), nullptr);
        // A child of another kind is passed over.
        RcWidgetCWnd other;
        // The decoy gets kind 5, or 6 when 5 is the kind looked for. It is made before the wanted
        // child, so an accessor that simply took the first child would answer the wrong widget
        // here.
        ASSERT_EQ(makeAs(other, c.childKind == 5 ? 6 : 5, w->GetWindow()), 0u);
        EXPECT_EQ(c.get(*w), nullptr);
        std::unique_ptr<RcWidget> child = c.makeChild();
        ASSERT_EQ(makeAs(*child, c.childKind, w->GetWindow()), 0u);
        // The same object must come back, not just one of the right kind. The child and the decoy
        // are declared after w and are therefore destroyed before their parent.
        EXPECT_EQ(c.get(*w), child.get());
    }
}

// The library's explorer is what its window answers as value 1000.
TEST_F(WrpTest, LibraryExplorerIsTheWindowsValue) {
    RcWidgetLibrary library;
    notices.ids.clear();
    EXPECT_EQ(library.GetWidgetEntityExplorer(), nullptr);
    EXPECT_TRUE(notices.ids.empty());
    ASSERT_EQ(library.Create(&host, "library", 1), 0u);
    EXPECT_EQ(library.GetWidgetEntityExplorer(), nullptr);   // the window answers a failure
    RcWidgetEntityExplorer explorer;
    // The recording window now answers id 1000 with this address, and the accessor must pass the
    // pointer through unchanged.
    wrpValues[1000] = &explorer;
    EXPECT_EQ(library.GetWidgetEntityExplorer(), &explorer);
}

// Paged wrappers start without children; composites hold their paged
// editor and single shader editor as members, paged after construction.
TEST_F(WrpTest, PagedAndCompositeAccessorsStartEmpty) {
    RcWidgetMaterialEditorPages material;
    for (RcWidgetShaderEditor *e : {material.GetColourEditor(), material.GetReflectanceEditor(),
                                    material.GetTransparencyEditor(), material.GetDisplacementEditor(),
                                    material.GetTextureSpaceEditor()})
        EXPECT_EQ(e, nullptr);
    RcWidgetLightingEditorPages lighting;
    EXPECT_EQ(lighting.GetShaderEditor(), nullptr);
    EXPECT_EQ(lighting.GetInteractiveEditor(), nullptr);
    // A temporary is enough, because only the state left by the constructor is looked at.
    EXPECT_EQ(RcWidgetLightEditor().GetLightEditor(), nullptr);
    RcWidgetTextureSpaceEdit texsp;
    EXPECT_EQ(texsp.GetTextureSpaceEditor(), nullptr);
    EXPECT_EQ(texsp.GetLayoutEditor(), nullptr);

    RcWidgetMaterialEditor me;
    // An ASSERT, because the next line goes through the pointer and a null one would end the whole
    // test program.
    ASSERT_NE(me.GetMaterialEditorPages(), nullptr);
    EXPECT_EQ(me.GetMaterialEditorPages()->GetType(), 95);
    EXPECT_EQ(me.GetMaterialEditorShader()->GetType(), 51);
    EXPECT_EQ(me.IsMaterialPageEditorEnabled(), 1);
    RcWidgetLightingEditor le;
    EXPECT_EQ(le.GetLightingEditorPages()->GetType(), 98);
    EXPECT_EQ(le.GetLightingEditorShader()->GetType(), 51);
    EXPECT_EQ(le.IsLightingPageEditorEnabled(), 1);
}

// Reset forgets the child editors a create function recorded.
TEST_F(WrpTest, ResetForgetsThePagedChildren) {
    // These local classes derive from the wrappers in order to write the child pointers directly,
    // taking the part of a create function, so the test needs no window.
    struct Material : RcWidgetMaterialEditorPages {
        void fill(RcWidgetShaderEditor *e) {
            m_colourEditor = m_reflectanceEditor = m_transparencyEditor = m_displacementEditor =
                m_textureSpaceEditor = e;
        }
    } material;
    struct Lighting : RcWidgetLightingEditorPages {
        void fill(RcWidgetShaderEditor *e, RcWidgetEntityLocatorInteractive *l) {
            m_lightEditor = e;
            m_interactiveEditor = l;
        }
    } lighting;
    struct Light : RcWidgetLightEditor {
        void fill(RcWidgetShaderEditor *e) { m_lightEditor = e; }
    } light;
    struct Texsp : RcWidgetTextureSpaceEdit {
        void fill(RcWidgetShaderEditor *e) { m_textureSpaceEditor = m_layoutEditor = e; }
    } texsp;
    // The editor and the locator are automatic objects, so Reset may only drop the pointers to
    // them; deleting through them would be undefined behaviour.
    RcWidgetShaderEditor editor;
    RcWidgetEntityLocatorInteractive locator;
    material.fill(&editor);
    lighting.fill(&editor, &locator);
    light.fill(&editor);
    texsp.fill(&editor);
    // Shows that fill really reached the members the accessors read. Otherwise the null checks
    // after Reset would pass without proving anything.
    ASSERT_EQ(material.GetTransparencyEditor(), &editor);
    ASSERT_EQ(lighting.GetInteractiveEditor(), &locator);
    // The calls go through RcWidget pointers, so the checks below hold only if the Reset of each
    // paged class itself is run.
    for (RcWidget *w : std::initializer_list<RcWidget *>{&material, &lighting, &light, &texsp}) w->Reset();
    EXPECT_EQ(material.GetColourEditor(), nullptr);
    EXPECT_EQ(material.GetReflectanceEditor(), nullptr);
    EXPECT_EQ(material.GetTransparencyEditor(), nullptr);
    EXPECT_EQ(material.GetDisplacementEditor(), nullptr);
    EXPECT_EQ(material.GetTextureSpaceEditor(), nullptr);
    EXPECT_EQ(lighting.GetShaderEditor(), nullptr);
    EXPECT_EQ(lighting.GetInteractiveEditor(), nullptr);
    EXPECT_EQ(light.GetLightEditor(), nullptr);
    EXPECT_EQ(texsp.GetTextureSpaceEditor(), nullptr);
    EXPECT_EQ(texsp.GetLayoutEditor(), nullptr);
}

// Each paged class remembers the last page of its sheets class-wide, apart
// from the other classes.
TEST_F(WrpTest, LastActivePageIsRememberedPerClass) {
    // The setter is called on an object while last is a static member function, which is how the
    // test sees that the value belongs to the class and not to one sheet.
    struct Case {
        WrpFactory make;
        std::function<int()> last;
    } cases[] = {
        {wrpFactory<RcWidgetMaterialEditorPages>(), &RcWidgetMaterialEditorPages::GetLastActivePage},
        {wrpFactory<RcWidgetLightingEditorPages>(), &RcWidgetLightingEditorPages::GetLastActivePage},
        {wrpFactory<RcWidgetSceneryEntityEditor>(), &RcWidgetSceneryEntityEditor::GetLastActivePage},
        {wrpFactory<RcWidgetLightEditor>(), &RcWidgetLightEditor::GetLastActivePage},
        {wrpFactory<RcWidgetSceneEditor>(), &RcWidgetSceneEditor::GetLastActivePage},
        {wrpFactory<RcWidgetTextureSpaceEdit>(), &RcWidgetTextureSpaceEdit::GetLastActivePage},
    };
    // Nothing was remembered yet: the first page.
    for (const Case &c : cases) EXPECT_EQ(c.last(), 0);
    // Class i gets page 10 + i, so the six values run from 10 to 15. They differ from each other,
    // from the initial 0 and from the 2 used later.
    const int base = 10;
    for (size_t i = 0; i < std::size(cases); ++i) {
        // The sheet is gone at the end of each turn, so the second loop reads values whose sheets
        // no longer exist.
        std::unique_ptr<RcWidget> sheet = cases[i].make();
        dynamic_cast<RcWidgetPropertySheet &>(*sheet).LastPageSetActiveAfterDestroy(base + (int)i);
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cases[i].last(), base + (int)i);
        // The memory outlives the sheet: a later one of the class sets it.
        std::unique_ptr<RcWidget> next = cases[i].make();
        dynamic_cast<RcWidgetPropertySheet &>(*next).LastPageSetActiveAfterDestroy(2);
        EXPECT_EQ(cases[i].last(), 2);
        // Setting class i to 2 must leave its neighbour alone. With i = 0, the first class now
        // answers 2 while the second still answers 11.
        if (i + 1 < std::size(cases)) EXPECT_EQ(cases[i + 1].last(), base + (int)i + 1);
    }
    // The values live as long as the program. Page 0 is put back so that other tests, or a
    // repeated run of this one, start from the first page again.
    for (const Case &c : cases) dynamic_cast<RcWidgetPropertySheet &>(*c.make()).LastPageSetActiveAfterDestroy(0);
}

// -------------------------------------------------------------------- hooks

// The default pick hooks answer no entity and leave 2 for the editor's own
// picker; a null out-value is allowed.
TEST_F(WrpTest, DefaultPickHooksLeaveThePickToTheEditor) {
    RcWidgetSceneryEditorBasic basic;
    RcWidgetSceneryEditorAttributes attributes;
    // The lambdas bring the hooks of two classes to one signature. They hold references to the two
    // local wrappers, which are declared first and so outlive them.
    const std::function<RtEntity *(uint32_t *)> hooks[] = {
        [&](uint32_t *f) { return basic.OnPickTopMaterial(f); },
        [&](uint32_t *f) { return basic.OnPickSidesMaterial(f); },
        [&](uint32_t *f) { return basic.OnPickBaseMaterial(f); },
        [&](uint32_t *f) { return attributes.OnPickMaterial(f); },
        [&](uint32_t *f) { return attributes.OnPickTextureSpace(f); },
    };
    for (size_t i = 0; i < std::size(hooks); ++i) {
        SCOPED_TRACE(i);
        // Starts at 0 so that the 2 found afterwards can only have been written by the hook.
        uint32_t handled = 0;
        EXPECT_EQ(hooks[i](&handled), nullptr);
        EXPECT_EQ(handled, 2u);
        EXPECT_EQ(hooks[i](nullptr), nullptr);
    }
}

// A dropped material is attached under the target as a reference to it;
// nothing to refer to answers 2, a refused attachment its failure.
TEST_F(WrpTest, DroppedMaterialIsAttachedAsAReference) {
    RcWidgetSceneryEditorBasic basic;
    RcWidgetSceneryEditorAttributes attributes;
    const std::function<RtStatus(RtEntity *, RtEntity *)> drops[] = {
        [&](RtEntity *t, RtEntity *d) { return basic.OnDropMaterial(t, d, 0); },
        [&](RtEntity *t, RtEntity *d) { return attributes.OnDropMaterial(t, d, 0); },
    };
    for (size_t i = 0; i < std::size(drops); ++i) {
        SCOPED_TRACE(i);
        RtEntity *part = RiEntityCreateDirectory("Part", RI_ENTITY_MASK_ENTITIES);
        RtEntity *material = RiEntityCreateMaterial("Oak", nullptr);
        ASSERT_NE(part, nullptr);
        ASSERT_NE(material, nullptr);
        // Asks only that the status is no failure, as opposed to the exact 2 expected further down
        // when there is nothing to refer to.
        EXPECT_FALSE(RI_STATUS_FAILED(drops[i](part, material)));
        RtEntityRef *children = nullptr;
        // The count has to be exactly 1: the drop adds one child, not both the material and a
        // reference. It is also what makes reading children->entity below valid.
        ASSERT_EQ(RiEntityGetChildren(part, RI_ENTITY_MASK_ENTITIES, 0, &children), 1);
        RtNat32 own = 0;
        // For a reference the call returns the type of the entity referred to, here 3, and puts
        // the entity's own type, 2, into the out-value. A material attached directly would not
        // show 2 there.
        EXPECT_EQ(RiEntityGetType(children->entity, &own), WRP_TYPE_MATERIAL);
        EXPECT_EQ(own, WRP_TYPE_REFERENCE);
        // The child list is handed to the caller and is released here; the entities themselves are
        // destroyed further down.
        RiEntityRefDestroy(children);

        EXPECT_EQ(drops[i](part, nullptr), 2u);
        EXPECT_TRUE(RI_STATUS_FAILED(drops[i](nullptr, material)));
        // The part goes first and takes its reference along, so the material is destroyed when
        // nothing under the part refers to it any more.
        RiEntityDestroy(part);
        RiEntityDestroy(material);
    }
}

// A tool-bar press of the archive manager or the interactive locator goes
// to its own window; without window nothing is sent.
TEST_F(WrpTest, ToolBarPressesGoToTheOwnWindow) {
    // Only an address to recognise again; no bar exists behind it. It must come out of the wrapper
    // unchanged as the first value of the recorded press.
    RcBar *const someBar = reinterpret_cast<RcBar *>(uintptr_t{0x7770});
    RcToolBar bar(static_cast<void *>(someBar));
    AM manager;
    RcWidgetEntityLocatorInteractive locator;
    for (RcWidgetCWndContainer *w : std::initializer_list<RcWidgetCWndContainer *>{&manager, &locator}) {
        SCOPED_TRACE(w->GetType());
        wrpSeen.clear();
        // Without a window the press still answers 0, so an empty wrpSeen is the only sign that
        // nothing was sent.
        EXPECT_EQ(w->OnButtonPress(bar, 40002), 0u);
        EXPECT_TRUE(wrpSeen.empty());
        ASSERT_EQ(w->Create(&host, "editor", 1), 0u);
        // Changes sent during Create are dropped, so the list compared below can hold the press
        // alone.
        wrpSeen.clear();
        EXPECT_EQ(w->OnButtonPress(bar, 40002), 0u);
        EXPECT_EQ(wrpSeen, (std::vector<WrpRec>{{'b', (uintptr_t)someBar, 40002}}));
    }
}

// ------------------------------------------------------ interactive preview

// Create sets the preview object, active update, the object view, the
// session-view style and the mouse action, in that order; the end of a
// mouse action asks the parent for a new preview.
TEST_F(WrpTest, InteractivePreviewCreatesWithItsSettings) {
    RcWidgetPreviewInteractive preview;
    // Kind 7 has no recorder registered by this fixture, so Create runs under the recording kind
    // and the real kind returns straight afterwards, as makeAs does it.
    preview.SetType(WRP_RECORDING_KIND);
    ASSERT_EQ(preview.Create(&host, "preview", 1), 0u);
    preview.SetType(7);
    // Must stop the test on failure: with fewer than five records, end() - 5 below would point
    // before the start of the vector.
    ASSERT_GE(wrpSeen.size(), 5u);
    // Only the tail is compared, since Create may send other changes before its own settings.
    const std::vector<WrpRec> last(wrpSeen.end() - 5, wrpSeen.end());
    // The order is part of the check. The two style records are opposite in direction: bit 22 is
    // added, then bit 18 is removed.
    EXPECT_EQ(last, (std::vector<WrpRec>{wrpControl(0x70002, 253), wrpStyle(0, 1ull << 22), wrpStyle(1ull << 18, 0),
                                         wrpControl(0x70001, 0x40800344), wrpControl(0x70004, 0)}));

    // A non-zero argument answers 0 but must not reach the host. Only the second call, with 0,
    // leads to one update, and that one carries flags 0.
    EXPECT_EQ(preview.OnPostMouseAction(1), 0u);
    EXPECT_TRUE(host.previews.empty());
    EXPECT_EQ(preview.OnPostMouseAction(0), 0u);
    EXPECT_EQ(host.previews, std::vector<uint32_t>{0});
}

// A click in select mode picks on the preview's session view at the point
// with flags 0x10000 (the session manager's pick notice 508 tells where);
// outside select mode, or without a session view of the preview, a click
// picks nothing.
struct WrpPickNotices : RcCallBackHandler {
    struct Pick {
        RtEntity *view;
        RtInt32 x, y;
        RtNat32 flags;
    };
    std::vector<Pick> picks;
    int32_t SessionNotifyHandler(RtEntity *, uint32_t, int32_t id, const char *, RtData *, va_list args) override {
        // Other notices carry other arguments, and reading those with the types below would be
        // undefined behaviour, so the id is tested before the list is touched.
        if (id != 508) return 0;
        Pick p{};
        // The arguments have to be taken in exactly this order and with these types. Separate
        // statements fix the order, which the arguments of a single function call would not.
        p.view = va_arg(args, RtEntity *);
        p.x = va_arg(args, RtInt32);
        p.y = va_arg(args, RtInt32);
        p.flags = va_arg(args, RtNat32);
        picks.push_back(p);
        return 0;
    }
};

// Built on AppTest because picking needs a real scene session. Only the recording kind is
// registered, since the preview is the one widget made here.
class WrpPickTest : public AppTest {
protected:
    WrpHost host;
    WrpPickNotices notices;
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(AppTest::SetUp());
        wrpSeen.clear();
        wrpValues.clear();
        wrpAnswer = 0;
        ASSERT_EQ(RfApp()->RegisterObject(RC_KIND_WIDGET, WRP_RECORDING_KIND, wrpMakeRecorder, "Recording"), 0u);
        ASSERT_TRUE(host.CreateEx(0, nullptr, "host", WN_WS_POPUP | WN_WS_VISIBLE, 0, 0, 200, 150, nullptr, 0));
    }
    void TearDown() override {
        // The application is asked for again and may be null at this point. If it is there, it
        // must let go of the handler, which is a member of this fixture.
        if (RcApplication *a = RfApp()) a->SetCallBackHandler(nullptr);
        if (host.m_hWnd) host.DestroyWindow();
        AppTest::TearDown();
    }
};

TEST_F(WrpPickTest, SelectModeClicksPickOnThePreviewsSessionView) {
    RcExSession *session = makeSceneSession("WrpPick");
    ASSERT_NE(session, nullptr);
    RtEntity *view = session->GetSessionViewHead()->GetRtEntity();
    RcWidgetPreviewInteractive preview;
    preview.SetType(WRP_RECORDING_KIND);
    ASSERT_EQ(preview.Create(&host, "preview", 1), 0u);
    preview.SetType(7);
    // Installed after the session and the preview are made, so notices from building them are not
    // collected.
    RfApp()->SetCallBackHandler(&notices);

    // Select mode on, but the preview answers no session view: the current
    // session view (the scene's) is not the one clicked on, and is left.
    preview.SetSelectMode(1);
    // wrpValues is still empty, so the window answers 2 for the view. The scene's own view exists
    // all the same, and the click must not fall back to it.
    EXPECT_EQ(preview.OnLButtonUp(32, 30), 0u);
    EXPECT_TRUE(notices.picks.empty());
    // Value id 2 is how the preview learns its session view. From here on select mode is the only
    // condition that differs between the two clicks.
    wrpValues[2] = view;
    preview.SetSelectMode(0);
    EXPECT_EQ(preview.OnLButtonUp(32, 30), 0u);
    EXPECT_TRUE(notices.picks.empty());
    preview.SetSelectMode(1);
    // Both conditions hold now, so exactly one pick arrives, with the view from wrpValues and the
    // point 32, 30 passed on unchanged.
    EXPECT_EQ(preview.OnLButtonUp(32, 30), 0u);
    ASSERT_EQ(notices.picks.size(), 1u);
    EXPECT_EQ(notices.picks[0].view, view);
    EXPECT_EQ(notices.picks[0].x, 32);
    EXPECT_EQ(notices.picks[0].y, 30);
    EXPECT_EQ(notices.picks[0].flags, 0x10000u);
}

}   // namespace wrapperstest

// Fonts measured by the windows leave fontconfig's caches behind.
extern "C" const char *__lsan_default_suppressions();
// LeakSanitizer looks this function up by its unmangled name, hence extern "C", and applies the
// returned rule to the whole test program. Leaks whose stack matches libfontconfig are left out of
// the report; others still fail the run.
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig\n"; }
