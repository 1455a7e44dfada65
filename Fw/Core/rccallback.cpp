// rccallback.cpp - the default decisions of the callback handler: how the
// framework makes new entities, chooses colours, and what it leaves to the
// bridge (progress, notifications).

#include "quarnfw/rfcallback.h"

#include <cstring>

#include "quarn/ridriver.h"
#include "quarn/rishader.h"
#include "quarn/risystem.h"
#include "quarn/riview.h"
#include "quarnfw/rcnewdlg.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfnotify.h"
#include "quarnwincls.h"

namespace {

// Contains the 0x2 bit that RfInitialise tests as failure, so an unhandled request does not look
// like success.
constexpr RtStatus NOT_HANDLED = 0x40000002;
constexpr RtModuleId RPC_MODULE = 147;

WnColour toWindowsColour(const double c[3]) {
    auto channel = [](double v) -> uint32_t {
        // Written as a negated test so that a NaN also ends up as 0 instead of reaching the
        // conversion below.
        if (!(v > 0)) return 0;
        if (v >= 1) return 255;
        // Adding 0.5 rounds to the nearest step: 0.5 * 255 = 127.5 becomes 128.
        return (uint32_t)(v * 255.0 + 0.5);
    };
    // Red takes the lowest byte and blue the third, so {1, 0.5, 0} gives 0x0080FF.
    return (WnColour)(channel(c[0]) | channel(c[1]) << 8 | channel(c[2]) << 16);
}

void fromWindowsColour(WnColour colour, double c[3]) {
    // The way back works in steps of 1/255: 128 returns as about 0.502, not the 0.5 it may have
    // come from.
    c[0] = (colour & 0xFF) / 255.0;
    c[1] = ((colour >> 8) & 0xFF) / 255.0;
    c[2] = ((colour >> 16) & 0xFF) / 255.0;
}

// The user picks one shader of the class (of the interface class 0x8C0001:
// one whose interface class is `filter`) in the new-object dialog; the
// shader made from the chosen index, or null. With `orDefault`, a choice
// the user cancels gives the class's default shader instead.
RtShader *chooseShader(WcWnd *parent, RtNat32 shaderClass, RtNat32 filter, int title, bool orDefault = false) {
    RtNat32 defaultIndex = 0, count = 0;
    RtNat16 *indices = nullptr;
    // The filter counts only for class 0x8C0001; for the others 0 is passed, whatever the caller
    // gave.
    if (RI_STATUS_FAILED(RiShaderClassGetIndices(shaderClass, shaderClass == 0x8C0001u ? filter : 0, &defaultIndex,
                                                 &count, &indices)) ||
        !indices || count == 0)
        return nullptr;
    auto *items = static_cast<RcNewObjectItem *>(RiAllocate(sizeof(RcNewObjectItem) * count));
    if (!items) return nullptr;
    bool defaultListed = false;
    for (RtNat32 i = 0; i < count; ++i) {
        const char *text = (const char *)RiShaderIndexGetString(indices[i]);
        // The item carries the shader's index rather than its place in the list, so the dialog's
        // choice can go straight to RiShaderCreateByIndex. A missing text is shown as an empty
        // one.
        items[i] = RcNewObjectItem{(int)indices[i], 0, text ? text : ""};
        defaultListed = defaultListed || indices[i] == defaultIndex;
    }
    // If the class's default is not among the listed shaders, the first listed one takes its
    // place: indices 4 and 7 with default 9 give 4.
    if (!defaultListed) defaultIndex = indices[0];
    WcString caption;
    RfGetNotifyResourceString(title, caption);
    RcApplication *app = RfApp();
    int chosen = -1;
    RcNewObject dialog(&chosen, caption, items, (int)count, parent, app ? app->GetFont() : nullptr);
    const intptr_t answer = dialog.DoModal();
    // The dialog was given this array, so it can be released only after DoModal has returned.
    RiDeallocate(items);
    // OK with nothing selected leaves chosen at -1 and is treated like a cancel. Both give null
    // unless orDefault asks for the default shader.
    if (answer != WN_IDOK || chosen < 0) {
        if (!orDefault) return nullptr;
        chosen = (int)defaultIndex;
    }
    return RiShaderCreateByIndex(shaderClass, (RtNat32)chosen);
}

// The entity the creator made of the shader; the shader is destroyed when
// the kernel refused it (the kernel keeps a shader only with its entity).
template <typename Create>
RtEntity *entityOf(RtShader *shader, Create create) {
    // Lets the callers pass on the result of chooseShader or RiShaderCreate unchecked: a cancelled
    // choice or failed creation simply gives a null entity.
    if (!shader) return nullptr;
    RtEntity *e = create(shader);
    if (!e) RiShaderDestroy(shader);
    return e;
}

}   // namespace

RcCallBackHandler::~RcCallBackHandler() = default;

RtEntity *RcCallBackHandler::NewLight(WcWnd *parent) {
    RcResourceGuard guard;
    RtEntity *made = nullptr;
    RcLightNewDlg dialog(parent);
    // The entity counts only if the dialog ended with OK; after a cancel the caller gets null.
    return dialog.DoModal(&made) == WN_IDOK ? made : nullptr;
}

RtEntity *RcCallBackHandler::NewRenderStyle(WcWnd *parent) {
    RcResourceGuard guard;
    // Unlike NewView and NewEnvironment, a cancel here makes nothing, since orDefault stays false.
    RtShader *shader = chooseShader(parent, 0x8C0001u, 0x8C0001u, 8145);
    return entityOf(shader, [](RtShader *sh) { return RiEntityCreateRenderStyle(nullptr, sh); });
}

RtEntity *RcCallBackHandler::NewView(WcWnd *parent) {
    RcResourceGuard guard;
    // A cancelled choice still makes a view configuration, of the default
    // view interface.
    return entityOf(chooseShader(parent, 0x8C0001u, 0x8C0006u, 8319, true),
                    [](RtShader *sh) { return RiEntityCreateView(nullptr, sh); });
}

RtEntity *RcCallBackHandler::NewForeground(WcWnd *parent) {
    RcResourceGuard guard;
    RtShader *shader = chooseShader(parent, 0x50006u, 0, 8179);
    return entityOf(shader, [](RtShader *sh) { return RiEntityCreateForeground(nullptr, sh); });
}

RtEntity *RcCallBackHandler::NewBackground(WcWnd *parent) {
    RcResourceGuard guard;
    RtShader *shader = chooseShader(parent, 0x50007u, 0, 8178);
    return entityOf(shader, [](RtShader *sh) { return RiEntityCreateBackground(nullptr, sh); });
}

RtEntity *RcCallBackHandler::NewEnvironment(WcWnd *parent) {
    RcResourceGuard guard;
    return entityOf(chooseShader(parent, 0x8C0001u, 0x8C000Au, 8191, true),
                    [](RtShader *sh) { return RiEntityCreateEnvironment(nullptr, sh); });
}

RtEntity *RcCallBackHandler::NewTextureSpace(WcWnd *parent) {
    RcResourceGuard guard;
    RtShader *shader = chooseShader(parent, 0x50005u, 0, 8143);
    return entityOf(shader, [](RtShader *sh) { return RiEntityCreateTextureSpace(nullptr, sh); });
}

RtEntity *RcCallBackHandler::NewShader(WcWnd *parent, RtEntityMask mask) {
    RcResourceGuard guard;
    RtEntity *made = nullptr;
    RcNewShaderDlg dialog(parent);
    // The mask is this function's own copy, so whatever the dialog does to it does not reach the
    // caller.
    return dialog.DoModal(&made, &mask) == WN_IDOK ? made : nullptr;
}

RtEntity *RcCallBackHandler::NewRadiosityRef(WcWnd *) {
    RcResourceGuard guard;
    // No dialog here: the shader is fixed by name, and the parent window is unused.
    // NewRadiosityCtrl works the same way.
    RtShader *shader = RiShaderCreate(0x8C0002, "radiosity refinement");
    return entityOf(shader, [](RtShader *sh) { return RiEntityCreateRadiosityRef(nullptr, sh); });
}

RtEntity *RcCallBackHandler::NewRadiosityCtrl(WcWnd *) {
    RcResourceGuard guard;
    RtShader *shader = RiShaderCreate(0x8C0004, "radiosity control");
    return entityOf(shader, [](RtShader *sh) { return RiEntityCreateRadiosityControl(nullptr, sh); });
}

RtEntity *RcCallBackHandler::NewRPCObject(WcWnd *) {
    RcResourceGuard guard;
    // Without the RPC module the answer is null and the entity creator is not called.
    if (RiModuleIsInitialised(RPC_MODULE, 0) != 0) return nullptr;
    return RiEntityCreateRPCObject(nullptr, (void *)(uintptr_t)1465);
}

RtEntity *RcCallBackHandler::NewLightStudio(WcWnd *) {
    RcResourceGuard guard;
    RtEntity *studio = RiEntityCreateLightStudio(nullptr);
    if (studio) {
        // The studio's flags gain 0x10 (a bit operation on its flag word).
        RtData flags{};
        flags.type = RI_TYPE_NAT32;
        flags.u.n32 = 0x40000010u;
        RiEntitySetVariable(studio, 0x60C001u | 0x4000u, &flags);
    }
    return studio;
}

RtEntity *RcCallBackHandler::NewMaterial(WcWnd *) {
    RcResourceGuard guard;
    return RiEntityCreateMaterial(nullptr, nullptr);
}

RtEntity *RcCallBackHandler::NewDecal(WcWnd *) {
    RcResourceGuard guard;
    return RiEntityCreateDecal(nullptr, nullptr, nullptr, nullptr, nullptr);
}

RtEntity *RcCallBackHandler::NewArchive(WcWnd *parent) {
    RcResourceGuard guard;
    char file[4096] = "";
    char title[1024] = "";
    char filter[256];
    // Label and pattern alternate between the bars; the call turns them into the list form that
    // the file dialog expects in filter.
    WnCommonFilterFromBars("Sunmills Archive (*.sma)|*.sma|All Files (*.*)|*.*||", filter, sizeof filter);
    WcString caption;
    RfGetNotifyResourceString(109, caption);
    WnOpenFileName ofn{};
    ofn.structSize = sizeof ofn;
    ofn.owner = WcGetSafeHwnd(parent);
    ofn.filter = filter;
    ofn.filterIndex = 1;
    ofn.file = file;
    ofn.maxFile = sizeof file;
    ofn.fileTitle = title;
    ofn.maxFileTitle = sizeof title;
    // With a null title the dialog shows its standard caption, so a missing resource string does
    // not leave the title bar blank.
    ofn.title = caption.IsEmpty() ? nullptr : (const char *)caption;
    ofn.flags = WN_OFN_FILEMUSTEXIST | WN_OFN_HIDEREADONLY;
    ofn.defExt = "sma";
    // A cancel ends here, before any entity is created.
    if (!WnGetOpenFileName(&ofn)) return nullptr;
    return RiEntityCreateArchive(title, title, nullptr);
}

RtEntity *RcCallBackHandler::NewScheme(WcWnd *) {
    RcResourceGuard guard;
    return RiEntityCreateScheme(nullptr, nullptr, RI_ENTITY_MASK_ENTITIES);
}

RtEntity *RcCallBackHandler::NewDirectory(WcWnd *, RtEntity *entity) {
    RcResourceGuard guard;
    RtData mask{};
    // The mask is read from the given entity, so a null entity or a failed query means there is no
    // directory to make.
    if (!entity || RiEntityGetVariable(entity, 25, &mask) != 0) return nullptr;
    return RiEntityCreateDirectory(nullptr, (RtEntityMask)mask.u.ptr);
}

RtEntity *RcCallBackHandler::NewScenery() {
    RcResourceGuard guard;
    WcString name;
    RfGetNotifyResourceString(429, name);
    return RiEntityCreateScenery(name, 2);
}

RtEntity *RcCallBackHandler::NewSessionView(WcWnd *) {
    RcResourceGuard guard;
    RtView view = nullptr;
    RtEntity *session = RiSessionGet();
    RtData current{}, camera{};
    // Each step needs the one before it: the session gives its current entity, that gives a
    // camera. The && chain stops at the first failure or null, leaving view null.
    if (session && RiEntityGetVariable(session, 0xC0880Bu, &current) == 0 && current.u.ptr &&
        RiEntityGetVariable((RtEntity *)current.u.ptr, 0xB00027u, &camera) == 0 && camera.u.ptr)
        view = RiViewCopy((RtView)camera.u.ptr);
    // Reached with a copy of the camera, so the new session view does not share the current one's;
    // failing that, a fresh view is made.
    if (!view) view = RiViewCreate();
    return RiEntityCreateSessionView(nullptr, nullptr, RiDriverFindFromName("ridrvwin"), nullptr, view);
}

RtStatus RcCallBackHandler::SelectColour(WcWnd *parent, const double colourIn[3], double colourOut[3]) {
    RcResourceGuard guard;
    // Static, so the sixteen custom colours a user mixes are still there the next time the dialog
    // opens, whichever caller opens it.
    static WnColour custom[16];
    WnChooseColorStruct cc{};
    cc.structSize = sizeof cc;
    cc.owner = WcGetSafeHwnd(parent);
    cc.rgbResult = toWindowsColour(colourIn);
    cc.customColours = custom;
    cc.flags = WN_CC_RGBINIT | WN_CC_FULLOPEN;
    WnChooseColor(&cc);   // a cancel leaves the initial colour
    // The input was read before this write, so both parameters may name the same array. After a
    // cancel the output is the input rounded to 8 bits per channel, and the status is 0 either
    // way.
    if (colourOut) fromWindowsColour(cc.rgbResult, colourOut);
    return 0;
}

RtStatus RcCallBackHandler::UpdateControls() { return 0; }
// The default does nothing and says so; a program that wants the request carried out overrides the
// method in its own handler and installs it with SetCallBackHandler.
RtStatus RcCallBackHandler::ShowEntityUsage(RtEntity *) { return NOT_HANDLED; }
RtStatus RcCallBackHandler::ApplyEntity(RtEntity *) { return NOT_HANDLED; }
RtStatus RcCallBackHandler::RemoveEntity(RtEntity *) { return NOT_HANDLED; }
RtStatus RcCallBackHandler::ProgressHandler(uint32_t, double) { return 2; }
RtStatus RcCallBackHandler::ProgressContext(const char *, int) { return 2; }
RtStatus RcCallBackHandler::GetEntityUsage(RtEntity **) { return NOT_HANDLED; }
RtStatus RcCallBackHandler::Pick3DPoint(WcWnd *, double *, RcPickCallback) { return NOT_HANDLED; }
RtStatus RcCallBackHandler::ConfigureAppPreview(RcFrameWindow *, RcWidget *, int) { return NOT_HANDLED; }
// Only message 312 is claimed by default, and ProcessWindowsMessage below then answers it with 0.
// An override that claims more messages should override that method as well.
int RcCallBackHandler::IsWindowsMessageHandled(uint32_t message) { return message == 312 ? 1 : 0; }
intptr_t RcCallBackHandler::ProcessWindowsMessage(int32_t, uintptr_t, intptr_t) { return 0; }
int RcCallBackHandler::RemoveTrailingWhiteSpacesFromEntityNames() { return 0; }
int32_t RcCallBackHandler::SessionNotifyHandler(RtEntity *, uint32_t, int32_t, const char *, RtData *, va_list) {
    return 7;
}
int RcCallBackHandler::StringIDIsUserMesgOrResource(int) { return 0; }
