// rcstdcommands.cpp - the standard commands every container window offers
// without code of its own: the buttons of the standard tool bars, the
// standard menu items, a few keys and the texts of two status-bar panes,
// and the state of those buttons and items kept in step with the
// container. The flags the commands change (auto render, OpenGL
// previewing, view mode, update method, update rendering) belong to the
// container's window half (RcBaseWnd).

#include <cstdint>
#include <string>

#include "quarnfw/rfapp.h"
#include "quarnfw/rfbasewnd.h"
#include "quarnfw/rfentityhelp.h"
#include "quarnfw/rfhandler.h"
#include "quarnfw/rfmenu.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rftoolbar.h"
#include "quarnfw/rfwindows.h"
#include "quarnwincls.h"

namespace {

constexpr RtStatus REFUSED = 0x40000002;
constexpr RtStatus NO_BAR = 0x40000000;

constexpr uint32_t CONTROL_ENTITY_FILTER = 0x10002u, CONTROL_VIEW_MODE = 0x10006u;
constexpr uint32_t VARIABLE_NAME = 0x8001u, VARIABLE_ACCESS = 10u, VARIABLE_CHILD_MASK = 25u;
constexpr uint32_t VARIABLE_CURRENT_VIEW = 0xC0880Bu, VARIABLE_RADIOSITY = 0xB08414u;
// Whether a session view can update progressively (method 1) and
// incrementally (method 2): the menu items and the buttons ask each their
// own variable.
constexpr uint32_t VIEW_MENU_PROGRESSIVE = 0xB08022u, VIEW_MENU_INCREMENTAL = 0xB08021u;
constexpr uint32_t VIEW_BUTTON_PROGRESSIVE = 0xB0003Au, VIEW_BUTTON_INCREMENTAL = 0xB00039u;
constexpr uint32_t RADIOSITY_SOLUTION = 1432u, RADIOSITY_DISPLAY = 1433u, ACTION_QUERY = 10u,
                   QUERY_BOOLEAN = 0x170002u;
constexpr uint32_t ACCESS_WRITE = 0x2u;
constexpr uint32_t TEXT_PANE_WRITABLE = 8100, TEXT_PANE_NO_NAME = 8101, TEXT_ACCESS_WRITE = 8102,
                   TEXT_ACCESS_READ = 8103, TEXT_PANE_READ_ONLY = 8124;

// Refresh bits of a render: standard and repaint; and those of an update
// render by update method (0, 1, 2).
constexpr uint32_t RENDER_BITS = 5;
constexpr uint32_t UPDATE_BITS[3] = {0x1, 0x10, 0x8};

// The bars whose buttons follow the update method.
constexpr int RENDER_TOOL_BARS[] = {551, 552, 553, 554, 558};

// The entity filter buttons and the entity type each lets through.
struct FilterButton {
    uint32_t command;
    int32_t type;
};
constexpr FilterButton FILTER_BUTTONS[] = {{1019, 3}, {1020, 6}, {1021, 4}, {1022, 13}, {1023, 7}};

// View mode bits: two exclusive modes and an option.
constexpr uint32_t VIEW_FIRST = 1, VIEW_SECOND = 2, VIEW_OPTION = 4;

WcWnd *W(void *window) { return static_cast<WcWnd *>(window); }
RtEntity *firstOf(RtEntityRef *list) { return list ? list->entity : nullptr; }
bool keyDown(int key) { return WnGetKeyState(key) < 0; }

// Non-zero when the entity's variable reads as a non-zero word.
bool variableSet(RtEntity *entity, uint32_t variable) {
    RtData value{};
    return entity && RiEntityGetVariable(entity, variable, &value) == 0 && value.u.n32 != 0;
}

// The catalogue's text of a message (empty when it has none).
std::string catalogueText(uint32_t id) {
    WcString text;
    if (RfGetNotifyResourceString((int)id, text) == 0 && text.GetLength() > 0) return std::string((const char *)text);
    return std::string();
}

// The text with its first "%s" replaced by name and "%%" made "%"; nothing
// else of it is read as a format.
std::string withName(const std::string &text, const char *name) {
    std::string out;
    bool filled = false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') {
            out += '%';
            ++i;
        } else if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == 's' && !filled) {
            out += name;
            filled = true;
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The state of the clipboard commands, shared by the menu items and the
// tool-bar buttons.
bool canCut(RcBaseWnd *mixin) {
    RtEntityRef *selection = mixin->GetSelectedEntity();
    return selection ? RfEntityCanCut(selection) != 0 : RfEditCanCut() != 0;
}
bool canCopy(RcBaseWnd *mixin) {
    if (RfEditCanCopy()) return true;
    RtEntityRef *selection = mixin->GetSelectedEntity();
    return selection && RfEntityCanCopy(selection);
}
bool canPaste(RcBaseWnd *mixin) { return RfCanPaste(firstOf(mixin->GetSelectedEntity())) != 0; }
bool canDelete(RcBaseWnd *mixin) {
    RtEntityRef *selection = mixin->GetSelectedEntity();
    return selection ? RfEntityCanDelete(selection) != 0 : RfEditCanCopy() != 0;
}

// Pressed: both the pressed and the checked state.
void pressButton(RcToolBar &bar, uint32_t command, bool on) {
    bar.PressButton(command, on ? 1 : 0);
    bar.CheckButton(command, on ? 1 : 0);
}

// The filter mask the buttons ask for: all entities less the types of the
// buttons not checked. A wrapper without bar: all entities.
RtEntityMask filterFromButtons(RcToolBar &bar) {
    RtEntityMask mask = RI_ENTITY_MASK_ENTITIES;
    if (!bar.GetWindow()) return mask;
    for (const FilterButton &b : FILTER_BUTTONS)
        if (!bar.IsButtonChecked(b.command)) mask = RiEntityMaskFlagOperation(mask, 2, b.type);
    return mask;
}

// The view mode the buttons ask for after the press of command: the two
// exclusive buttons check each other out; the option button adds its bit.
uint32_t viewModeFromButtons(RcToolBar &bar, uint32_t command) {
    if (!bar.GetWindow()) return 0;
    uint32_t mode = 0;
    if (command == 1076) {
        bar.CheckButton(1076, 1);
        bar.CheckButton(1077, 0);
        mode = VIEW_FIRST;
    } else if (command == 1077) {
        bar.CheckButton(1076, 0);
        bar.CheckButton(1077, 1);
        mode = VIEW_SECOND;
    }
    if (bar.IsButtonChecked(1078)) mode |= VIEW_OPTION;
    return mode;
}

// The radiosity buttons from the current session view's radiosity
// control: the solution button as the solution is on, the display and
// refine buttons usable only with a solution. A failed read of the
// current view answers its status and leaves the buttons.
RtStatus radiosityButtons(RcToolBar &bar) {
    RtData current{};
    const RtStatus st = RiEntityGetVariable(nullptr, VARIABLE_CURRENT_VIEW, &current);
    if (RI_STATUS_FAILED(st)) return st;
    auto *view = static_cast<RtEntity *>(current.u.ptr);
    if (!view) return 0;
    RtData controlValue{};
    RtEntity *control = nullptr;
    if (RiEntityGetVariable(view, VARIABLE_RADIOSITY, &controlValue) == 0)
        control = static_cast<RtEntity *>(controlValue.u.ptr);
    if (!control) {
        for (uint32_t command : {1101u, 1114u, 1102u}) bar.EnableButton(command, 0);
        return 0;
    }
    RtData solution{};
    RtStatus result = RiEntityAction(control, ACTION_QUERY, RADIOSITY_SOLUTION, QUERY_BOOLEAN, &solution);
    bar.EnableButton(1101, 1);
    bar.CheckButton(1101, solution.u.n32 ? 1 : 0);
    if (solution.u.n32) {
        bar.EnableButton(1114, 1);
        bar.EnableButton(1102, 1);
        RtData display{};
        result |= RiEntityAction(control, ACTION_QUERY, RADIOSITY_DISPLAY, QUERY_BOOLEAN, &display);
        bar.CheckButton(1114, display.u.n32 ? 1 : 0);
    } else {
        bar.CheckButton(1114, 0);
        bar.EnableButton(1114, 0);
        bar.EnableButton(1102, 0);
    }
    return result;
}

bool isViewCommand(uint32_t command) {
    return (command >= 1104 && command <= 1112) || command == 1118 || command == 1125 || command == 1126 ||
           command == 1133 || (command >= 1155 && command <= 1161);
}

// Whether a window belongs to a framework widget: it or one of its
// ancestors is a widget's window.
bool inFrameworkWidget(WnWindow window) {
    RcApplication *app = RfApp();
    for (WnWindow w = window; w && app; w = WnGetParent(w))
        if (WcWnd *object = WcWnd::FromHandlePermanent(w))
            if (app->WidgetFromWinObject(object)) return true;
    return false;
}

// The status-bar pane text: one buffer for all handlers, valid until the
// next call.
std::string &paneText() {
    static std::string text;
    return text;
}

// The handler's container half as it is now (a command may end the window).
RcBaseWnd *mixinOf(RcHandler &handler) { return RfBaseWndFromWinObject(W(handler.GetHandledWindow())); }

// The render bars the container has, brought up to date through the
// handler's UpdateStandardToolBar.
void updateRenderToolBars(RcHandler &handler) {
    for (int id : RENDER_TOOL_BARS) {
        RcBaseWnd *mixin = mixinOf(handler);
        if (!mixin) return;
        if (RcBar *found = mixin->FindToolBar(id)) {
            RcToolBar bar(found);
            handler.UpdateStandardToolBar(bar);
        }
    }
}

// Update rendering switched over; an update render once it is on again.
RtStatus toggleUpdateRendering(RcHandler &handler, RcBaseWnd *mixin) {
    mixin->DisableUpdateRender(mixin->IsUpdateRenderDisabled() ? 0 : 1);
    if ((mixin = mixinOf(handler)) && !mixin->IsUpdateRenderDisabled()) return handler.OnUpdateRenderNow();
    return 0;
}

}   // namespace

// ------------------------------------------------------- render commands

RtStatus RcHandler::OnRenderNow() {
    RcResourceGuard guard;
    RcBaseWnd *mixin = Mixin();
    if (mixin && mixin->IsActive()) refresh(mixin, RENDER_BITS, 0);
    return 0;
}

RtStatus RcHandler::OnUpdateRenderNow() {
    RcResourceGuard guard;
    RcBaseWnd *mixin = Mixin();
    if (!mixin || !mixin->IsActive()) return 0;
    const uint32_t method = mixin->GetUpdateMethod(nullptr);
    refresh(mixin, method < 3 ? UPDATE_BITS[method] : UPDATE_BITS[0], 0);
    return 0;
}

// ------------------------------------------------------ filter, view mode

RtStatus RcHandler::OnEntityFilter(RtEntityMask *mask) {
    RcResourceGuard guard;
    if (!Mixin()) return 0;
    RfSendGenMsgToChildren(W(m_handled), RFM_ID_MODIFYCONTROL, CONTROL_ENTITY_FILTER, (RtMessageValue)mask, 0, 1);
    return 0;
}

RtStatus RcHandler::OnEntityViewMode(uint32_t mode) {
    RcResourceGuard guard;
    RcBaseWnd *mixin = Mixin();
    if (!mixin) return 0;
    mixin->SetEntityViewMode(mode);
    RfSendGenMsgToChildren(W(m_handled), RFM_ID_MODIFYCONTROL, CONTROL_VIEW_MODE, (RtMessageValue)mode, 0, 1);
    return 0;
}

// ---------------------------------------------------------- tool-bar buttons

RtStatus RcHandler::OnButtonPress(RcToolBar &bar, uint32_t command) {
    RcResourceGuard guard;
    if (!m_handled) return REFUSED;
    RcBaseWnd *mixin = Mixin();
    if (!mixin) return 0;
    switch (command) {
    case 1013: return OnCutEntity((RtEntity *)nullptr);
    case 1014: return CopyEntity((RtEntity *)nullptr);
    case 1015: return PasteEntity(0);
    case 1016: return OnDeleteEntity((RtEntity *)nullptr);
    case 1017: {
        // A new entity of the kinds the first selected entity may hold.
        RtEntity *parent = firstOf(mixin->GetSelectedEntity());
        RtEntityMask mask = RI_ENTITY_MASK_ENTITIES;
        RtData kinds{};
        if (parent && RiEntityGetVariable(parent, VARIABLE_CHILD_MASK, &kinds) == 0)
            mask = (RtEntityMask)(uintptr_t)kinds.u.ptr;
        return OnNew(parent, &mask, nullptr);
    }
    case 1018: return OnSave(nullptr, nullptr);
    case 1019: case 1020: case 1021: case 1022: case 1023: {
        RtEntityMask mask = filterFromButtons(bar);
        return OnEntityFilter(&mask);
    }
    case 1026: mixin->SetAutoRender(mixin->GetAutoRender() ? 0 : 1); return 0;
    case 1027: case 1089: return OnRenderNow();
    case 1028: case 1090: return OnInterrupt();
    case 1030: return OnApply();
    case 1031: return OnCancel();
    case 1032:
        mixin->SetOpenGLPreviewing(mixin->GetOpenGLPreviewing() ? 0 : 1, 0);
        return OnRenderNow();
    case 1076: case 1077: case 1078: return OnEntityViewMode(viewModeFromButtons(bar, command));
    case 1091: return OnUpdateRenderNow();
    case 1092: case 1093: case 1094: {
        // Only an enabled method button counts; the render bars follow in
        // either case.
        if (!bar.GetWindow() || !bar.IsButtonEnabled(command)) return 0;
        const uint32_t method = command - 1092;
        RtStatus result = 0;
        if (mixin->GetUpdateMethod(nullptr) != method) {
            mixin->SetUpdateMethod(method);
            result = OnUpdateRenderNow();
        }
        updateRenderToolBars(*this);
        return result;
    }
    case 1095: return toggleUpdateRendering(*this, mixin);
    case 1101: case 1102: case 1114: return mixin->ProcessRadiosityCommand(command, bar);
    case 1115: case 1116: case 1117: return mixin->ProcessPreviewPercentSizeCommand(command);
    default: break;
    }
    if (isViewCommand(command)) return mixin->ProcessViewCommand(bar, command);
    // Commands of the window's own: offered to its children.
    RfSendGenMsgToChildren(W(m_handled), RFM_ID_BUTTONPRESS, (RtMessageValue)bar.GetWindow(), command, 0, 0);
    return 0;
}

// ------------------------------------------------------------ menu commands

RtStatus RcHandler::OnMenuPress(uint32_t command) {
    RcResourceGuard guard;
    RcBaseWnd *mixin = Mixin();
    if (!mixin) return 0;
    RtStatus result = 0;
    switch (command) {
    case 1002: result = OnCancel(); break;
    case 1006: result = OnCutEntity((RtEntity *)nullptr); break;
    case 1007: result = CopyEntity((RtEntity *)nullptr); break;
    case 1008: result = PasteEntity(0); break;
    case 1012: result = OnDeleteEntity((RtEntity *)nullptr); break;
    case 1024: mixin->SetAutoRender(mixin->GetAutoRender() ? 0 : 1); break;
    case 1025: case 1089: result = OnRenderNow(); break;
    case 1033: mixin->SetOpenGLPreviewing(mixin->GetOpenGLPreviewing() ? 0 : 1, 0); break;
    case 1035: {
        RtEntityMask mask = RI_ENTITY_MASK_ENTITIES;
        result = OnNew(nullptr, &mask, nullptr);
        break;
    }
    case 1036: result = OnSave(nullptr, nullptr); break;
    case 1047: result = OnApply(); break;
    case 1048: case 1090: result = OnInterrupt(); break;
    case 1073: result = OnEntityViewMode((mixin->GetEntityViewMode() | VIEW_FIRST) & ~VIEW_SECOND); break;
    case 1074: result = OnEntityViewMode((mixin->GetEntityViewMode() | VIEW_SECOND) & ~VIEW_FIRST); break;
    case 1075: result = OnEntityViewMode(mixin->GetEntityViewMode() ^ VIEW_OPTION); break;
    case 1091: result = OnUpdateRenderNow(); break;
    case 1092: case 1093: case 1094: {
        const uint32_t method = command - 1092;
        if (mixin->GetUpdateMethod(nullptr) != method) {
            mixin->SetUpdateMethod(method);
            updateRenderToolBars(*this);
            result = OnUpdateRenderNow();
        }
        break;
    }
    case 1095: result = toggleUpdateRendering(*this, mixin); break;
    default:
        RfSendGenMsgToChildren(W(m_handled), RFM_ID_MENUPRESS, command, 0, 0, 0);
        break;
    }
    if ((mixin = Mixin())) mixin->UpdateToolBars(nullptr);
    return result;
}

// ------------------------------------------------------------- menu items

RtStatus RcHandler::OnInitMenu(RcMenu &menu) {
    RcResourceGuard guard;
    return InitStandardMenu(menu);
}

RtStatus RcHandler::OnMenuSelect(uint32_t, uint32_t, RcMenu &) { return 0; }

RtStatus RcHandler::InitStandardMenu(RcMenu &menu) {
    RcResourceGuard guard;
    const WnMenu handle = menu.Handle();
    if (!handle) return REFUSED;
    RcBaseWnd *mixin = Mixin();
    if (!mixin) return 0;
    RtEntity *view = nullptr;
    const uint32_t method = mixin->GetUpdateMethod(&view);
    const uint32_t mode = mixin->GetEntityViewMode();
    auto enable = [](WnMenu m, int position, bool on) {
        WnEnableMenuItem(m, (uint32_t)position, (uint32_t)WN_MF_BYPOSITION | (on ? (uint32_t)WN_MF_ENABLED : (uint32_t)WN_MF_GRAYED));
    };
    auto check = [](WnMenu m, int position, bool on) {
        WnCheckMenuItem(m, (uint32_t)position, (uint32_t)WN_MF_BYPOSITION | (on ? (uint32_t)WN_MF_CHECKED : (uint32_t)WN_MF_UNCHECKED));
    };
    // Every item of every pop-up, pop-ups inside pop-ups too.
    auto walk = [&](auto &self, WnMenu m, int depth) -> void {
        const int count = WnGetMenuItemCount(m);
        for (int i = 0; i < count; ++i) {
            if (WnMenu sub = WnGetSubMenu(m, i)) {
                if (depth < 8) self(self, sub, depth + 1);
                continue;
            }
            switch (WnGetMenuItemID(m, i)) {
            case 1006: enable(m, i, canCut(mixin)); break;
            case 1007: enable(m, i, canCopy(mixin)); break;
            case 1008: enable(m, i, canPaste(mixin)); break;
            case 1012: enable(m, i, canDelete(mixin)); break;
            case 1024: check(m, i, mixin->GetAutoRender() != 0); break;
            case 1033: check(m, i, mixin->GetOpenGLPreviewing() != 0); break;
            case 1073: check(m, i, (mode & VIEW_FIRST) != 0); break;
            case 1074: check(m, i, (mode & VIEW_SECOND) != 0); break;
            case 1075: check(m, i, (mode & VIEW_OPTION) != 0); break;
            case 1092: check(m, i, method == 0); break;
            case 1093:
                check(m, i, method == 1);
                if (view) enable(m, i, variableSet(view, VIEW_MENU_PROGRESSIVE));
                break;
            case 1094:
                check(m, i, method == 2);
                if (view) enable(m, i, variableSet(view, VIEW_MENU_INCREMENTAL));
                break;
            case 1095: check(m, i, mixin->IsUpdateRenderDisabled() != 0); break;
            default: break;
            }
        }
    };
    walk(walk, handle, 0);
    return 0;
}

// ---------------------------------------------------------- tool-bar state

RtStatus RcHandler::UpdateStandardToolBar(RcToolBar &bar) {
    RcResourceGuard guard;
    if (!bar.GetWindow()) return NO_BAR;
    RcBaseWnd *mixin = Mixin();
    if (!mixin) return 0;
    RtEntity *view = nullptr;
    const uint32_t method = mixin->GetUpdateMethod(&view);
    const int count = bar.GetButtonCount();
    for (int i = 0; i < count && bar.GetWindow(); ++i) {
        const uint32_t command = bar.GetButtonID(i);
        switch (command) {
        case 0: break;
        case 1013: bar.EnableButton(command, canCut(mixin)); break;
        case 1014: bar.EnableButton(command, canCopy(mixin)); break;
        case 1015: bar.EnableButton(command, canPaste(mixin)); break;
        case 1016: bar.EnableButton(command, canDelete(mixin)); break;
        case 1026: pressButton(bar, command, mixin->GetAutoRender() != 0); break;
        case 1030: case 1031: bar.EnableButton(command, mixin->HasEntityChanged() ? 1 : 0); break;
        case 1032: pressButton(bar, command, mixin->GetOpenGLPreviewing() != 0); break;
        case 1092: pressButton(bar, command, method == 0); break;
        case 1093:
            pressButton(bar, command, method == 1);
            if (view) bar.EnableButton(command, variableSet(view, VIEW_BUTTON_PROGRESSIVE));
            break;
        case 1094:
            pressButton(bar, command, method == 2);
            if (view) bar.EnableButton(command, variableSet(view, VIEW_BUTTON_INCREMENTAL));
            break;
        case 1095: pressButton(bar, command, mixin->IsUpdateRenderDisabled() == 0); break;
        case 1101: radiosityButtons(bar); break;
        case 1115: pressButton(bar, command, mixin->GetPreviewPercentSize() == 100); break;
        case 1116: pressButton(bar, command, mixin->GetPreviewPercentSize() == 50); break;
        case 1117: pressButton(bar, command, mixin->GetPreviewPercentSize() == 25); break;
        default:
            // The view buttons show pressed while their mouse action is
            // the preview's (1: yes; 0 no, 2 no preview).
            if ((command >= 1104 && command <= 1110) || command == 1133 || (command >= 1155 && command <= 1161))
                pressButton(bar, command, mixin->IsViewMethodEnabled(command) == 1);
            break;
        }
        if (!(mixin = Mixin())) break;
    }
    return 0;
}

// ------------------------------------------------------------ keys, mouse

RtStatus RcHandler::OnUpdateMessage(uint32_t message, long key) {
    RcResourceGuard guard;
    RcBaseWnd *mixin = Mixin();
    if (!mixin) return 0;
    if (message == WN_WM_KEYDOWN) {
        const bool control = keyDown(WN_VK_CONTROL);
        if (key == WN_VK_DELETE) {
            if (inFrameworkWidget(WnGetFocus())) OnDeleteEntity((RtEntity *)nullptr);
        } else if (control && key == 'C') {
            CopyEntity((RtEntity *)nullptr);
        } else if (control && key == 'V') {
            // Entities only: an edit control pastes text on its own.
            PasteEntity(1);
        } else if (control && key == 'X') {
            OnCutEntity((RtEntity *)nullptr);
        }
        // F2 renames in the select window's entity list or tree, which
        // take the key themselves.
    } else if (message != WN_WM_KEYUP && message != WN_WM_LBUTTONUP) {
        return 0;
    }
    if ((mixin = Mixin())) mixin->UpdateToolBars(nullptr);
    return 0;
}

// ---------------------------------------------------------- status panes

const char *RcHandler::OnUpdateStatusBarPaneText(uint32_t pane) {
    RcResourceGuard guard;
    std::string &text = paneText();
    text.clear();
    RcBaseWnd *mixin = Mixin();
    RtEntity *entity = mixin ? firstOf(mixin->GetEntity()) : nullptr;
    if (pane == 2 && mixin) {
        if (!entity) {
            text = withName(catalogueText(TEXT_PANE_READ_ONLY), "");
        } else {
            RtData name{};
            if (RiEntityGetVariable(entity, VARIABLE_NAME, &name) == 0 && name.u.str) {
                const uint32_t id = RfEntityHaveWriteAccess(entity) ? TEXT_PANE_WRITABLE : TEXT_PANE_READ_ONLY;
                text = withName(catalogueText(id), name.u.str);
                RiGStringDestroy(name.u.str);
            } else {
                text = catalogueText(TEXT_PANE_NO_NAME);
            }
        }
    } else if (pane == 4 && entity) {
        RtData access{};
        if (RiEntityGetVariable(entity, VARIABLE_ACCESS, &access) == 0)
            text = catalogueText((access.u.n32 & ACCESS_WRITE) ? TEXT_ACCESS_WRITE : TEXT_ACCESS_READ);
    }
    return text.c_str();
}
