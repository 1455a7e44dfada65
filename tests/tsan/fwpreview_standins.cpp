// Stand-ins for what the preview control and its engine use of the rest of
// the framework and of the kernel:
//  - the kernel's session views of the window display driver: variables
//    and an update action that renders into the view's window (a few rows
//    drawn through a device context of the window and a send to it per
//    step, stopping when the render is interrupted) or repaints the kept
//    picture; the render reads the output size, the camera and the scene
//    without locks, as the kernel's renderer does, so that a write from the
//    user-interface thread during a render is a race;
//  - views (cameras), entity lists, directories, controls, the driver;
//  - the application's registry of widgets (a registered window answers an
//    object of no framework class: found, but no widget cast succeeds),
//    menus and notices;
//  - the drop target of control windows: the window layer's drag loop
//    reaches the window's handlers, a drop hands them the target entity;
//  - text extents, menu helpers and tool-tip relays.

#include <stdlib.h>

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "fw_standins.h"
#include "quarn/ridriver.h"
#include "quarn/riview.h"
#include "quarn/risystem.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfappfriend.h"
#include "quarnfw/rfbasewnd.h"
#include "quarnfw/rfoledt.h"
#include "quarnfw/rfpopup.h"
#include "quarnfw/rfstatic.h"
#include "quarnfw/rftooltip.h"
#include "quarnfw/rfwinhelp.h"

// A camera: where the eye turned to.
struct RtViewData {
    int turn = 0;
};

namespace {

constexpr RtStatus FWP_NO_VARIABLE = 0x20000012;
constexpr RtNat32 FWP_UPDATE = 0xB08001u, FWP_MOUSE_EVENT = 0xB08002u;
constexpr RtNat32 FWP_REPAINTABLE = 0xB00025u, FWP_VIEW = 0xB0800Du, FWP_OUTPUT_WIDTH = 0xB08015u,
                  FWP_OUTPUT_HEIGHT = 0xB08016u;
constexpr int FWP_RENDER_STEPS = 6;

struct FwpView {
    WnWindow window = nullptr;
    // What the render reads: written on the user-interface thread only
    // while no render runs.
    RtNat32 outputWidth = 0, outputHeight = 0;
    RtView camera = nullptr;
    // A picture was rendered and can be repainted.
    std::atomic<int> repaintable{0};
    // The other variables (written and read on the user-interface thread;
    // guarded anyway, as the kernel's variable store is).
    std::mutex lock;
    std::map<RtNat32, RtData> others;
};

std::mutex fwpLock;
std::set<RtEntity *> fwpViews;
std::set<RtEntity *> fwpDirectories;
std::set<WcWnd *> fwpWidgetWindows;

FwpView *fwpView(RtEntity *entity) { return reinterpret_cast<FwpView *>(entity); }

void fwpDestroyCamera(RtView view) {
    if ((uintptr_t)view > 24) delete view;
}

// One row of the picture drawn into the window, as the driver draws.
void fwpDrawRow(FwpView *v, int row, int shade) {
    if (!v->window) return;
    WnDc dc = WnGetDC(v->window);
    if (!dc) return;
    const int width = (int)(v->outputWidth < 64 ? v->outputWidth : 64);
    for (int x = 0; x < width; x += 4) WnSetPixel(dc, x, row, (WnColour)(shade & 0xFFFFFF));
    WnReleaseDC(v->window, dc);
}

RtStatus fwpRender(FwpView *v) {
    fwPreviewRenders.fetch_add(1);
    const int turn = v->camera && (uintptr_t)v->camera > 24 ? v->camera->turn : 0;
    const int scene = fwPreviewScene;
    const int height = (int)v->outputHeight;
    for (int step = 0; step < FWP_RENDER_STEPS; ++step) {
        RcApplication *app = RfApp();
        if (app && app->IsRendererInterrupted()) {
            fwPreviewInterrupted.fetch_add(1);
            return 0x40;
        }
        fwpDrawRow(v, height ? step % height : 0, turn + scene + step);
        if (v->window) WnSendMessage(v->window, WN_WM_APP + 8, (WnWParam)step, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    v->repaintable = 1;
    return 0;
}

RtStatus fwpRepaint(FwpView *v) {
    fwPreviewRepaints.fetch_add(1);
    RcApplication *app = RfApp();
    RcRenderer *renderer = app ? app->GetRenderer() : nullptr;
    if (renderer && renderer->ThreadId() && renderer->ThreadId() == WnGetCurrentThreadId())
        fwPreviewRenderThreadRepaints.fetch_add(1);
    fwpDrawRow(v, 0, (int)v->outputWidth);
    return 0;
}

}   // namespace

int fwPreviewScene = 0;
std::atomic<int> fwPreviewRenders{0};
std::atomic<int> fwPreviewInterrupted{0};
std::atomic<int> fwPreviewRepaints{0};
std::atomic<int> fwPreviewRenderThreadRepaints{0};

bool FwPreviewIsView(RtEntity *entity) {
    if (!entity) return false;
    std::lock_guard<std::mutex> g(fwpLock);
    return fwpViews.count(entity) != 0;
}

RtStatus FwPreviewViewGet(RtEntity *view, RtNat32 id, RtData *value) {
    if (!value) return 2;
    *value = RtData{};
    FwpView *v = fwpView(view);
    switch (id) {
    case FWP_REPAINTABLE: value->type = RI_TYPE_NAT32; value->u.n32 = (RtNat32)v->repaintable.load(); return 0;
    case FWP_VIEW: value->type = RI_TYPE_GENERICPTR; value->u.ptr = v->camera; return 0;
    case FWP_OUTPUT_WIDTH: value->type = RI_TYPE_NAT32; value->u.n32 = v->outputWidth; return 0;
    case FWP_OUTPUT_HEIGHT: value->type = RI_TYPE_NAT32; value->u.n32 = v->outputHeight; return 0;
    default: break;
    }
    std::lock_guard<std::mutex> g(v->lock);
    auto it = v->others.find(id);
    if (it == v->others.end()) return FWP_NO_VARIABLE;
    *value = it->second;
    return 0;
}

RtStatus FwPreviewViewSet(RtEntity *view, RtNat32 id, const RtData *value) {
    if (!value) return 2;
    FwpView *v = fwpView(view);
    switch (id) {
    case FWP_VIEW:
        if (v->camera != value->u.ptr) fwpDestroyCamera(v->camera);
        v->camera = static_cast<RtView>(value->u.ptr);
        return 0;
    case FWP_OUTPUT_WIDTH: v->outputWidth = value->u.n32; return 0;
    case FWP_OUTPUT_HEIGHT: v->outputHeight = value->u.n32; return 0;
    default: break;
    }
    std::lock_guard<std::mutex> g(v->lock);
    RtData &held = v->others[id];
    if (value->type == RI_TYPE_BITFIELD && (value->u.n32 & 0xC0000000u)) {
        const RtNat32 bits = value->u.n32 & 0x3FFFFFFFu;
        held.type = RI_TYPE_BITFIELD;
        held.u.n32 = (value->u.n32 & 0x40000000u) ? (held.u.n32 | bits) : (held.u.n32 & ~bits);
    } else {
        held = *value;
    }
    return 0;
}

RtStatus FwPreviewViewAction(RtEntity *view, RtNat32 action, va_list args) {
    FwpView *v = fwpView(view);
    if (action == FWP_UPDATE) {
        const RtNat32 mode = va_arg(args, RtNat32);
        return mode == 2 || mode == 4 || mode == 6 ? fwpRepaint(v) : fwpRender(v);
    }
    if (action == FWP_MOUSE_EVENT) {
        // The gesture turns the camera the render looks through.
        const RtInt32 x = va_arg(args, RtInt32);
        if (v->camera && (uintptr_t)v->camera > 24) v->camera->turn += x;
    }
    return 0;
}

void FwPreviewRegisterWidgetWindow(WcWnd *window, int on) {
    std::lock_guard<std::mutex> g(fwpLock);
    if (on) fwpWidgetWindows.insert(window);
    else fwpWidgetWindows.erase(window);
}

// ------------------------------------------------------------ the kernel

extern "C" {
RtEntity *RiEntityCreateSessionView(RtConstGString, RtEntity *, void *, void *handle, void *view) {
    auto *v = new FwpView;
    v->window = static_cast<WnWindow>(handle);
    v->camera = static_cast<RtView>(view);
    auto *entity = reinterpret_cast<RtEntity *>(v);
    std::lock_guard<std::mutex> g(fwpLock);
    fwpViews.insert(entity);
    return entity;
}

RtEntity *RiEntityCreateDirectory(RtConstGString, RtEntityMask) {
    auto *entity = reinterpret_cast<RtEntity *>(new int(0));
    std::lock_guard<std::mutex> g(fwpLock);
    fwpDirectories.insert(entity);
    return entity;
}

RtStatus RiEntityDestroy(RtEntity *entity) {
    std::unique_lock<std::mutex> g(fwpLock);
    if (fwpViews.erase(entity)) {
        g.unlock();
        FwpView *v = fwpView(entity);
        fwpDestroyCamera(v->camera);
        delete v;
        return 0;
    }
    if (fwpDirectories.erase(entity)) {
        delete reinterpret_cast<int *>(entity);
        return 0;
    }
    return 2;
}

RtStatus RiEntitySetVariable(RtEntity *entity, RtNat32 id, RtData *value) {
    return FwPreviewIsView(entity) ? FwPreviewViewSet(entity, id, value) : FWP_NO_VARIABLE;
}

RtNat32 RiEntityGetType(RtEntity *, RtNat32 *referenceType) {
    if (referenceType) *referenceType = 0;
    return 0;
}

RtEntityRef *RiEntityRefPrepend(RtEntityRef *list, RtEntity *entity) {
    auto *node = static_cast<RtEntityRef *>(malloc(sizeof(RtEntityRef)));
    if (!node) return list;
    node->entity = entity;
    node->next = list;
    return node;
}

RtStatus RiEntityRefDestroy(RtEntityRef *list) {
    while (list) {
        RtEntityRef *next = list->next;
        free(list);
        list = next;
    }
    return 0;
}

RtView RiViewCreate(void) { return new RtViewData; }
RtView RiViewCopy(RtView view) { return view ? new RtViewData(*view) : nullptr; }
RtStatus RiViewDestroy(RtView view) {
    delete view;
    return 0;
}
RtStatus RiViewGetPinhole(RtView, RtPoint, RtPoint, RtVector, RtEnum *, RtDouble *) { return 2; }

RtStatus RiControlGet(RtControlId, RtData *value) {
    if (value) *value = RtData{};
    return FWP_NO_VARIABLE;
}
RtFunc RiCallBackGet(RtControlId) { return nullptr; }

RtDriver *RiDriverFindFromName(const char *) {
    static int driver;
    return reinterpret_cast<RtDriver *>(&driver);
}
}

// ------------------------------------------------------------ the application

RcWidget *RcApplication::WidgetFromWinObject(WcWnd *window) {
    std::lock_guard<std::mutex> g(fwpLock);
    return fwpWidgetWindows.count(window) ? static_cast<RcWidget *>(FwPreviewStandInWidget()) : nullptr;
}
RcDialogWindow *RcApplication::DialogFromWinObject(WcWnd *) { return nullptr; }
RcFrameWindow *RcApplication::FrameFromWinObject(WcWnd *) { return nullptr; }
RtStatus RcApplication::DestroyWidgetOfWindow(WcWnd *window) {
    FwPreviewRegisterWidgetWindow(window, 0);
    return 0;
}
RtStatus RcApplication::Notify(int32_t, uintptr_t, uintptr_t, uintptr_t) { return 0; }
RtStatus RcApplication::EntityChanged(RtEntity *, uint32_t) { return 0; }
WcMenu *RcApplication::CreateMenu(int) { return nullptr; }
RtStatus RcApplicationFriend::ApplicationHelp(RcApplication *, WnPoint *, unsigned, void *, void *, void *) { return 0; }

// ------------------------------------------------------------ the drop target

RcOLEDT::RcOLEDT() : m_dropTarget(new RcOleDropTarget(this)) {}
RcOLEDT::~RcOLEDT() { delete m_dropTarget; }
int RcOLEDT::Register(WcWnd *window) { return m_dropTarget && m_dropTarget->Register(window) ? 1 : 0; }
void RcOLEDT::Revoke() {
    if (m_dropTarget) m_dropTarget->Revoke();
}
unsigned RcOLEDT::ODTDragEnterOverride(WnPoint, unsigned *, int) { return 2; }
unsigned RcOLEDT::ODTInDragDropOverride(WnPoint, unsigned *, int) { return 2; }
unsigned RcOLEDT::ODTOverrideStandardDrop(RtEntity *, RtEntity *, RtEntity *, unsigned, int) { return 2; }

RcOleDropTarget::RcOleDropTarget(RcOLEDT *owner) : m_owner(owner) {}
RcOleDropTarget::~RcOleDropTarget() = default;
uint32_t RcOleDropTarget::OnDragEnter(WcWnd *, WcOleDataObject *, uint32_t, WnPoint point) {
    m_target = m_owner ? m_owner->ODTDragEnter(point) : nullptr;
    return m_target ? WN_DROPEFFECT_COPY : WN_DROPEFFECT_NONE;
}
uint32_t RcOleDropTarget::OnDragOver(WcWnd *, WcOleDataObject *, uint32_t, WnPoint point) {
    m_target = m_owner ? m_owner->ODTInDragDrop(point) : nullptr;
    return m_target ? WN_DROPEFFECT_COPY : WN_DROPEFFECT_NONE;
}
void RcOleDropTarget::OnDragLeave(WcWnd *) {
    if (m_owner) m_owner->ODTDragLeave();
    m_target = nullptr;
}
bool RcOleDropTarget::OnDrop(WcWnd *, WcOleDataObject *, uint32_t effect, WnPoint) {
    if (!m_owner || !m_target) return false;
    m_owner->ODTDragDrop();
    m_owner->ODTAddRcObjects(m_target, m_target, effect);
    m_target = nullptr;
    return true;
}
uint32_t RcOleDropTarget::OnDropEx(WcWnd *, WcOleDataObject *, uint32_t, uint32_t, WnPoint) { return (uint32_t)-1; }

// ------------------------------------------------------------ helpers

RtStatus RfGetTextExtent(WcWnd *, WnFont, const char *, WnSize *size) {
    if (size) *size = WnSize{60, 14};
    return 0;
}
int RfMenuRemoveSeparators(WnMenu) { return 0; }
void RfMenuRaiseCommands(WnMenu, uint32_t) {}
int RfMenuHoldsCommand(WnMenu, uint32_t) { return 0; }
RcBaseWnd *RfBaseWndFromWinObject(WcWnd *) { return nullptr; }
RtStatus RcToolTip::ToolTipRelayEvent(const WnMessage *) { return 0; }
