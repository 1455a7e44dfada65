// rwwidgetlib.cpp - the widget library's registration: its widget kinds
// with their create functions and names, and its menu function.

#include "quarnfw/rwwidgetlib.h"

#include <cstddef>
#include <new>

#include "quarnfw/rcmatscale.h"
#include "quarnfw/rcshdrargs.h"
#include "quarnfw/rcshdreditor.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rwarchive.h"
#include "quarnfw/rwbackground.h"
#include "quarnfw/rwcomposite.h"
#include "quarnfw/rwlightplace.h"
#include "quarnfw/rwlocator.h"
#include "quarnfw/rwrenderopts.h"
#include "quarnfw/rwrendertofile.h"
#include "quarnfw/rwrsteditors.h"
#include "quarnfw/rwscenery.h"
#include "quarnfw/rwscenerybasic.h"
#include "quarnfw/rwscenerycfg.h"
#include "quarnfw/rwstudio.h"
#include "quarnwincls.h"

namespace {

constexpr RtStatus WLB_NO_APPLICATION = 0x40000082;
constexpr RtStatus WLB_REFUSED = 0x40000002;
constexpr RtStatus WLB_FAILURE_BIT = 0x2;

// ---------------------------------------------------------------- kinds

struct WlbKind {
    uint16_t id;
    int nameMessage;
    RcCreateObjectFunc create;
};

// Registration order of the library's kinds.
const WlbKind WLB_KINDS[] = {
    {51, 8545, RfCreateShaderEditor},
    {67, 8595, RfCreateShaderArgEditor},
    {68, 8600, RfCreateShaderArgMaterialEditor},
    {52, 8546, RfCreateSceneryEditor},
    {53, 8547, RfCreateSceneryScaling},
    {54, 8548, RfCreateSceneryParts},
    {57, 8549, RfCreateSceneryRotation},
    {55, 8550, RfCreateSceneryOptions},
    {56, 8551, RfCreateRenderOptions},
    {74, 8623, RfCreateRenderOptionsBasic},
    {75, 8624, RfCreateRenderToFile},
    {89, 8699, RfCreateRenderOptionsStyle},
    {58, 8552, RfCreateFileRenderOptions},
    {59, 8553, RfCreateLightInteractivePlan},
    {60, 8554, RfCreateLightInteractiveSide},
    {61, 8555, RfCreateStudioLightOptions},
    {62, 8556, RfCreateTexSpEditor},
    {87, 8556, RfCreateTextureSpaceEdit},
    {63, 8557, RfCreateTexSpShdrArgEditor},
    {64, 8558, RfCreateLibrary},
    {69, 8616, RfCreateLightStudioEditor},
    {71, 8619, RfCreateMaterialEditor},
    {95, 8723, RfCreateMaterialEditorPages},
    {79, 8622, RfCreateMaterialScale},
    {73, 8620, RfCreateLightEditor},
    {72, 8621, RfCreateSceneEditor},
    {70, 8617, RfCreateBackgroundEditor},
    {76, 8633, RfCreateSceneryEditorBasic},
    {77, 8633, RfCreateSceneryEditorBasic2},
    {78, 8638, RfCreateArchiveManager},
    {80, 8641, RfCreateRadiosityEditor},
    {81, 8642, RfCreateRadiosityEditorBasic},
    {83, 8654, RfCreateSceneryEditorAttributes},
    {84, 8661, RfCreateSceneryEditorConfiguration},
    {85, 8672, RfCreateSceneryEditorOptions},
    {90, 8720, RfCreateEntityLocator},
    {93, 8721, RfCreateEntityLocatorInteractive},
    {91, 8702, RfCreateRenderStyleEditor},
    {92, 8707, RfCreateRadiosityRefEditor},
    {94, 8722, RfCreateSceneryEntityEditor},
    {96, 8725, RfCreateViewEditor},
    {97, 8730, RfCreateLightingEditor},
    {98, 8731, RfCreateLightingEditorPages},
    {99, 8732, RfCreateSceneryEditorSimple},
};

// ---------------------------------------------------------------- menus

struct WlbMenuItem {
    int text;
    uint32_t command;
};

struct WlbMenu {
    int type;
    int title;
    const WlbMenuItem *items;
    size_t count;
};

// Archives: open, close, new, save (tool bar 615).
const WlbMenuItem WLB_MENU_12[] = {{9309, 1309}, {9310, 1310}, {9311, 1311}, {9312, 1312}};
// Tool bar 616's commands.
const WlbMenuItem WLB_MENU_13[] = {{9314, 1314}, {9315, 1315}, {9316, 1316}, {9317, 1317}, {9318, 1318}};
// Every step of a value wheel, smallest first; the commands are not in step
// order (1304 is 0.1, 1303 is 1).
const WlbMenuItem WLB_MENU_14[] = {{9300, 1300}, {9301, 1301}, {9302, 1302}, {9303, 1304},
                                   {9304, 1303}, {9305, 1307}, {9306, 1306}, {9307, 1308}};
// Tool bar 619's commands; the last two share their text.
const WlbMenuItem WLB_MENU_16[] = {{9393, 1393}, {9394, 1394}, {9399, 1399}, {9395, 1395}, {9396, 1396},
                                   {9397, 1397}, {9398, 1398}, {9400, 1400}, {9401, 1401}, {9401, 1402}};
// The whole-number steps of a value wheel: 1 to 1000.
const WlbMenuItem WLB_MENU_17[] = {{9521, 1303}, {9522, 1307}, {9523, 1306}, {9524, 1308}};

template <size_t N> constexpr WlbMenu wlbMenu(int type, int title, const WlbMenuItem (&items)[N]) {
    return WlbMenu{type, title, items, N};
}

const WlbMenu WLB_MENUS[] = {
    wlbMenu(12, 9313, WLB_MENU_12), wlbMenu(13, 9319, WLB_MENU_13), wlbMenu(14, 9308, WLB_MENU_14),
    wlbMenu(16, 9403, WLB_MENU_16), wlbMenu(17, 9525, WLB_MENU_17),
};

const WlbMenu *wlbMenuOfType(int type) {
    for (const WlbMenu &m : WLB_MENUS)
        if (m.type == type) return &m;
    return nullptr;
}

}   // namespace

RtStatus RfWidgetLibRegister() {
    RcApplication *app = RfApp();
    if (!app) return WLB_NO_APPLICATION;
    // The registry refuses a function it lists already: the library was
    // registered before, and its kinds are offered again so that each one
    // taken is reported.
    const RtStatus menuStatus = app->RegisterMenuFunc(RfWidgetLibCreateMenu);
    if ((menuStatus & WLB_FAILURE_BIT) && menuStatus != WLB_REFUSED) return menuStatus;
    // Every kind is tried; one that cannot be registered fails the whole,
    // since the library would otherwise go on with a kind missing or held
    // by someone else.
    RtStatus status = 0;
    for (const WlbKind &kind : WLB_KINDS) {
        WcString name;
        RfGetNotifyResourceString(kind.nameMessage, name);   // empty when the catalogue has none
        status |= app->RegisterObject(RC_KIND_WIDGET, kind.id, kind.create, name);
    }
    return status;
}

WcMenu *RfWidgetLibCreateMenu(int menuType) {
    const WlbMenu *menu = wlbMenuOfType(menuType);
    if (!menu) return nullptr;
    WnMenu bar = WnCreateMenu();
    if (!bar) return nullptr;
    WnMenu popup = WnCreatePopupMenu();
    if (!popup) {
        WnDestroyMenu(bar);
        return nullptr;
    }
    for (size_t i = 0; i < menu->count; ++i) {
        WcString text;
        if (RfGetNotifyResourceString(menu->items[i].text, text) == 0)
            WnAppendMenu(popup, WN_MF_STRING, menu->items[i].command, text);
    }
    // A pop-up that does not get onto the bar belongs to nobody: it goes.
    WcString title;
    if (RfGetNotifyResourceString(menu->title, title) != 0 || !WnAppendMenu(bar, WN_MF_POPUP, (uintptr_t)popup, title))
        WnDestroyMenu(popup);
    auto *made = new (std::nothrow) WcMenu;
    if (!made) {
        WnDestroyMenu(bar);
        return nullptr;
    }
    made->Attach(bar);
    return made;
}
