// rcentityview.cpp - what the entity tree and the entity list share: the
// entity menu and its client records, renaming from a label, pasting, the
// item pictures and the widget's removal (see rcentityview.h).

#include "rcentityview.h"

#include <cstring>
#include <new>
#include <string>

#include <unistd.h>

#include "quarn/ribase.h"
#include "quarnfw/rfappfriend.h"
#include "quarnfw/rfcallback.h"
#include "quarnfw/rfentityhelp.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfwindows.h"
#include "quarnfw/rfwinhelp.h"

namespace rcview {

bool newWindowBitmap(WcWnd *window, int width, int height, WcBitmap &out) {
    if (!window || !window->m_hWnd) return false;
    WnDc dc = WnGetDC(window->m_hWnd);
    if (!dc) return false;
    WnBitmap bitmap = WnCreateCompatibleBitmap(dc, width, height);
    WnReleaseDC(window->m_hWnd, dc);
    if (!bitmap) return false;
    out.DeleteObject();
    if (!out.Attach(bitmap)) {
        WnDeleteObject(bitmap);
        return false;
    }
    return true;
}

namespace {

constexpr RtStatus NO_MENU = 0x40000006;

// Configuration bits of the removable items (the New sub-menu's bit is
// handled apart: it is pruned rather than only removed).
constexpr unsigned CONF_NEW_SUBMENU = 0x200;
struct ConfItem {
    unsigned bit;
    unsigned command;
};
constexpr ConfItem CONF_ITEMS[] = {{0x1, CMD_NEW_ANY},   {0x2, CMD_SAVE},         {0x4, CMD_CUT},
                                   {0x8, CMD_COPY},      {0x10, CMD_PASTE},       {0x20, CMD_DELETE},
                                   {0x40, CMD_RENAME},   {0x80, CMD_COMMAND_1045}, {0x100, CMD_REGENERATE},
                                   {0x400, CMD_APPLY},   {0x800, CMD_SET_ENTITY}};

// The New sub-menu's commands and the entity kind each creates.
struct NewCommand {
    unsigned command;
    int32_t kind;
};
constexpr NewCommand NEW_COMMANDS[] = {
    {1049, 1},   {1153, 21},  {1050, 3},   {1164, 15},  {1051, 4},   {1062, 192}, {1063, 193},
    {1064, 195}, {1065, 194}, {1066, 19},  {1067, 18},  {1052, 5},   {1053, 6},   {1054, 7},
    {1055, 8},   {1056, 9},   {1057, 10},  {1058, 11},  {1059, 12},  {1060, 13},  {1061, 14},
    {1098, 17},  {1100, 16},  {1113, 20},  {1154, 22},  {1165, 23}};

// The entity variable of an entity's name and the change codes broadcast.
constexpr uint32_t VARIABLE_NAME = 0x8001u;
constexpr uint32_t CHANGE_NAME = 2, CHANGE_IMAGES = 4;

// Clipboard.
constexpr RtNat32 ATTACH = 0x30000;   // attach under the target, leaving the old parent
constexpr int NOTICE_NOTHING_TO_PASTE = 8003;

// Pictures.
constexpr RtNat32 VAR_THUMBNAIL = 0x8040u;
constexpr RtNat32 VAR_CLASS_ICON = 0x13u;
constexpr RtNat32 VAR_NO_FOLLOW = 0x80000u;
constexpr unsigned TYPE_ARCHIVE = 5;

// The tool bar and menu resources of an entity view's widget.
constexpr int TOOL_BAR_RESOURCE = 511, MENU_RESOURCE = 3;
constexpr uint32_t SCROLL_PERIOD_MS = 100;

// Widget kinds that remove their children's widgets.
constexpr uint16_t KIND_CONTAINER = 12, KIND_PAGE_CONTAINER = 13;

bool isSeparator(const rclickmenu &record) {
    return (record.info.mask & (WN_MIIM_TYPE | WN_MIIM_FTYPE)) && (record.info.type & WN_MFT_SEPARATOR);
}

// Copies text into buffer, cut to size - 1 bytes but never inside a UTF-8
// character, and ends it with a NUL.
void copyCut(const char *text, char *buffer, int size) {
    size_t n = std::strlen(text);
    if (n > (size_t)size - 1) {
        n = (size_t)size - 1;
        while (n > 0 && ((unsigned char)text[n] & 0xC0) == 0x80) --n;
    }
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
}

bool sameProcess(int process) { return process == (int)getpid(); }

void destroyEntities(RtEntityRef *list) {
    for (RtEntityRef *n = list; n; n = n->next)
        if (n->entity) RiEntityDestroy(n->entity);
}

// Puts the picture on a cleared bitmap of the list's image size at (0, 0)
// when the sizes differ (the badge column, or a picture that converted at
// another size), and stamps the entity's shader badges with overlays.
// The result replaces picture. False when the wider bitmap cannot be made.
bool fitToList(WcWnd *window, WcBitmap &picture, int listWidth, int listHeight, RtEntity *badgesOf, bool overlays,
               bool small) {
    const WnSize size = picture.GetSize();
    const bool badges = overlays && badgesOf && listWidth > size.cx;
    if (size.cx == listWidth && size.cy == listHeight && !badges) return true;
    WcBitmap wide;
    if (!newWindowBitmap(window, listWidth, listHeight, wide)) return false;
    RfBitmapClear(window, &wide);
    RfBitmapCopyAt(window, &wide, &picture, 0, 0);
    if (badges) RfMaterialStampShaderBadges(badgesOf, window, &wide, small ? 1 : 0);
    picture.DeleteObject();
    picture.Attach(wide.Detach());
    return true;
}

}   // namespace

// ------------------------------------------------------------ the entity menu

int newCommandKind(unsigned command) {
    for (const NewCommand &c : NEW_COMMANDS)
        if (c.command == command) return c.kind;
    return -1;
}

unsigned listCount(const RtEntityRef *list) {
    unsigned count = 0;
    for (; list; list = list->next) ++count;
    return count;
}

void grey(WnMenu menu, unsigned command, bool enabled) {
    WnEnableMenuItem(menu, command, WN_MF_BYCOMMAND | (enabled ? WN_MF_ENABLED : WN_MF_GRAYED));
}

RtStatus createEntityMenu(WnMenu &menu, unsigned conf, const std::function<RtEntity *()> &newParent,
                          RtEntityMask *newMask) {
    if (menu) {
        WnDestroyMenu(menu);
        menu = nullptr;
    }
    RcApplication *app = RfApp();
    WcMenu *made = app ? app->CreateMenu(0) : nullptr;
    if (!made) return NO_MENU;
    menu = made->Detach();
    delete made;
    WnMenu popup = menu ? WnGetSubMenu(menu, 0) : nullptr;
    if (!popup) {
        if (menu) WnDestroyMenu(menu);
        menu = nullptr;
        return NO_MENU;
    }

    for (const ConfItem &item : CONF_ITEMS)
        if (!(conf & item.bit)) WnDeleteMenu(popup, item.command, WN_MF_BYCOMMAND);

    const int count = WnGetMenuItemCount(popup);
    for (int position = 0; position < count; ++position) {
        if (!WnGetSubMenu(popup, position)) continue;
        if (conf & CONF_NEW_SUBMENU)
            RfMenuPrepareNewSubMenu(popup, (unsigned)position, newParent(), newMask);
        else
            WnDeleteMenu(popup, (uint32_t)position, WN_MF_BYPOSITION);
        break;
    }
    return RfMenuRemoveSeparators(popup);
}

int menuHoldsCommand(WnMenu menu, unsigned id) {
    // Separators carry command 0; no item is found for it.
    return menu && id && RfMenuHoldsCommand(menu, id) ? 1 : 0;
}

void raiseSubMenuCommands(WnMenu menu) {
    // Separators keep their command: raising theirs could make one look
    // like a client item.
    if (menu) RfMenuRaiseCommands(menu, RC_RCLICK_COMMAND_BASE);
}

int *insertClientRecords(WnMenu popup, rclickmenu *records, unsigned count, const MenuRecords &fields,
                         RtEntityRef *list, void *control, int32_t notice) {
    // Each record goes in under its own identifier raised by the command
    // base (the identifiers a widget hands out run through its pop-ups'
    // sub-items, so a record's index is not its identifier).
    if (!records) count = 0;
    int *positions = nullptr;
    if (count) {
        fields.savedIds = new (std::nothrow) unsigned[count];
        positions = new (std::nothrow) int[count];
        if (!fields.savedIds || !positions) {
            delete[] fields.savedIds;
            delete[] positions;
            fields.savedIds = nullptr;
            positions = nullptr;
            count = 0;
        }
    }
    fields.records = count ? records : nullptr;
    fields.count = count;
    for (unsigned i = 0; i < count; ++i) {
        rclickmenu &record = records[i];
        fields.savedIds[i] = record.info.id;
        positions[i] = -1;
        WnMenuItemInfo info = record.info;
        info.size = sizeof info;
        info.mask |= WN_MIIM_ID;
        info.id = record.info.id + RC_RCLICK_COMMAND_BASE;
        const int end = WnGetMenuItemCount(popup);
        if (end < 0 || !WnInsertMenuItem(popup, (uint32_t)end, 1, &info)) {
            if (RcApplication *app = RfApp()) app->Notify(notice);
            // A pop-up that found no place would belong to nobody.
            if (info.subMenu) WnDestroyMenu(info.subMenu);
            continue;
        }
        positions[i] = end;
        if (record.enable && !isSeparator(record)) {
            const int state = record.enable((int)fields.savedIds[i], list, control);
            WnEnableMenuItem(popup, (uint32_t)end,
                             WN_MF_BYPOSITION | ((uint32_t)state & (uint32_t)(WN_MF_GRAYED | WN_MF_DISABLED)));
        }
        if (WnMenu sub = WnGetSubMenu(popup, end)) raiseSubMenuCommands(sub);
    }
    return positions;
}

void selectClientRecord(WnMenu popup, unsigned command, const MenuRecords &fields, const int *positions,
                        RtEntityRef *list, void *control) {
    for (unsigned i = 0; i < fields.count; ++i) {
        const rclickmenu &record = fields.records[i];
        if (positions[i] < 0 || isSeparator(record)) continue;
        WnMenu sub = WnGetSubMenu(popup, positions[i]);
        if (fields.savedIds[i] + RC_RCLICK_COMMAND_BASE != command && !(sub && menuHoldsCommand(sub, command)))
            continue;
        if (record.select) record.select((int)(command - RC_RCLICK_COMMAND_BASE), list, control);
        break;
    }
}

void restoreMenu(WnMenu popup, const MenuRecords &fields, int *positions) {
    for (unsigned again : {CMD_RENAME, CMD_CUT, CMD_COPY, CMD_APPLY, CMD_SET_ENTITY, CMD_COMMAND_1045, CMD_DELETE})
        grey(popup, again, true);
    // The client items (and their pop-ups, which belong to the menu once
    // inserted) leave it.
    for (unsigned i = fields.count; i-- > 0;)
        if (positions[i] >= 0) WnDeleteMenu(popup, (uint32_t)positions[i], WN_MF_BYPOSITION);
    delete[] positions;
    delete[] fields.savedIds;
    fields.savedIds = nullptr;
    fields.records = nullptr;
    fields.count = 0;
}

unsigned trackMenu(WnMenu popup, WnPoint cursor, WcWnd *control, RfLoadStringHook hook) {
    RfLoadStringHook previousHook = RfSetLoadStringHook(hook);
    WcWnd *parent = control->GetParent();
    const WnWindow owner = parent && parent->m_hWnd ? parent->m_hWnd : control->m_hWnd;
    const unsigned command = (unsigned)WnTrackPopupMenu(
        popup, WN_TPM_RETURNCMD | WN_TPM_NONOTIFY | WN_TPM_RIGHTBUTTON, cursor.x, cursor.y, 0, owner, nullptr);
    RfSetLoadStringHook(previousHook);
    return command;
}

int clientStatusText(const rclickmenu *records, unsigned count, const unsigned *savedIds, int id, char *buffer,
                     int size) {
    if (!buffer || size <= 0 || !records || !savedIds) return BAD_ARGUMENT;
    for (unsigned i = 0; i < count; ++i) {
        const rclickmenu &record = records[i];
        if (isSeparator(record)) continue;
        if ((int64_t)savedIds[i] + RC_RCLICK_COMMAND_BASE != (int64_t)id) continue;
        const char *text = record.info.typeData;
        if ((record.info.type & (WN_MFT_BITMAP | WN_MFT_OWNERDRAW)) || !text || !*text) return BAD_ARGUMENT;
        copyCut(text, buffer, size);
        return 0;
    }
    return BAD_ARGUMENT;
}

// ------------------------------------------------------------ edit commands

RtStatus saveEntities(WcWnd *control, RtEntityRef *list) {
    RtStatus result = 0;
    for (; list; list = list->next)
        if (list->entity)
            result |= (RtStatus)RfSendGenMsgToParent(control, RFM_ID_UPDATESAVEENTITY, (RtMessageValue)list->entity,
                                                     (RtMessageValue)control, 0, 0);
    return result;
}

RtStatus regenerateImages(RtEntityRef *list) {
    RcApplication *app = RfApp();
    RtStatus last = 0;
    for (; list; list = list->next) {
        if (!list->entity) continue;
        last = (RtStatus)RfEntityRegenerateImage(list->entity);
        if (RI_STATUS_FAILED(last)) continue;
        // Every view of the entity picks the new picture up from the broadcast.
        if (app) app->EntityChanged(list->entity, CHANGE_IMAGES);
    }
    return last;
}

char *renameFromLabel(RtEntity *entity, const char *label) {
    std::string text = label;
    RcApplication *app = RfApp();
    RcCallBackHandler *handler = app ? app->GetCallBackHandler() : nullptr;
    if (handler && handler->RemoveTrailingWhiteSpacesFromEntityNames()) {
        const size_t end = text.find_last_not_of(" \t\r\n\v\f");
        text.erase(end == std::string::npos ? 0 : end + 1);
    }

    RtData value{};
    value.type = RI_TYPE_STRING;
    value.u.str = text.data();
    if (RI_STATUS_FAILED(RiEntitySetVariable(entity, VARIABLE_NAME, &value))) return nullptr;
    // The kernel may have changed the name: the label shows it as read back.
    RtData name{};
    if (RI_STATUS_FAILED(RiEntityGetVariable(entity, VARIABLE_NAME, &name)) || !name.u.str) return nullptr;
    return name.u.str;
}

void renamed(WcWnd *control, RtEntity *entity, char *name) {
    RiGStringDestroy(name);
    RfSendGenMsgToParent(control, RFM_ID_UPDATEENTITYCHANGED, (RtMessageValue)entity, CHANGE_NAME, 0, 0);
}

// ---------------------------------------------------------------- clipboard

void listenToClipboard(WnWindow window, int &listening, int &registering) {
    if (listening) return;
    registering = 1;
    listening = WnAddClipboardFormatListener(window) ? 1 : 0;
    registering = 0;
}

void stopListening(WnWindow window, int &listening) {
    if (!listening) return;
    WnRemoveClipboardFormatListener(window);
    listening = 0;
}

void withdrawCut(WcWnd *control, uint32_t &sequence, int empty) {
    // Emptying withdraws this control's own pending cut; whatever else the
    // clipboard holds by now (another view's copy or cut) is left alone.
    if (empty && sequence && WnGetClipboardSequenceNumber() == sequence) RfOleEmptyClipboardOf(control);
    if (empty) sequence = 0;
}

bool dragEntities(RcOLEDT *dt, RtEntityRef *list, uint32_t allowedEffects, const std::function<void()> &stopScroll) {
    WcOleDataSource *source = RfOleCreateDataSource(list, 0, 0);
    if (!source) return false;
    RcApplication *app = RfApp();
    dt->SetDragSource(1);
    if (app) app->SetMetrics(RC_METRIC_DROP_HANDLED, 0);
    RcOleDropSource dropSource;
    const uint32_t result = source->DoDragDrop(allowedEffects & RfEntityListDropEffects(list), &dropSource);
    stopScroll();
    if (result == RC_DROP_MOVE && (!app || app->GetMetrics(RC_METRIC_DROP_HANDLED) == 0)) {
        // No target moved the entities itself: the move completes here by
        // destroying what the payload carried. Only the entities the data
        // source still stands for are looked up (an entity destroyed
        // during the drag is not touched again), and only those that
        // could be read went into the payload at all.
        RtEntityRef *taken = RfOleResolveHandles(list, nullptr);
        for (RtEntityRef *n = taken; n; n = n->next)
            if (n->entity && RfEntityHaveReadAccess(n->entity)) RiEntityDestroy(n->entity);
        RiEntityRefDestroy(taken);
    }
    dt->SetDragSource(0);
    delete source;
    return true;
}

RtStatus addDropped(WcWnd *control, RtEntity *target, RtEntity *entity, unsigned flags) {
    if ((flags & 7u) == RC_DROP_MOVE) return RiEntitySetEntity(target, entity, nullptr, ATTACH);
    // The copy or link was made by the mixin; the parent adds it. Its answer
    // is the drop's: a refused add is not reported as taken.
    return (RtStatus)RfSendGenMsgToParent(control, RFM_ID_UPDATEADDENTITY, (RtMessageValue)target,
                                          (RtMessageValue)entity, 0, 0);
}

RtStatus pasteInto(WcWnd *control, RtEntity *target, bool endCut) {
    if (!target) return 0;
    int process = 0;
    RtEntityRef *handles = nullptr;
    WnWindow sourceWindow = nullptr;
    RtEntityRef *headers = RfEntityPasteHeaders(&process, &handles, &sourceWindow);
    if (!headers) {
        RiEntityRefDestroy(handles);
        if (RcApplication *app = RfApp()) app->Notify(NOTICE_NOTHING_TO_PASTE);
        return 0;
    }
    // The header entities were made by reading: only the process, the
    // handle values and the window serve.
    destroyEntities(headers);
    RiEntityRefDestroy(headers);

    if (sameProcess(process)) {
        // The handle values are looked up among the entities this process
        // put on the clipboard; they are never followed themselves.
        RtEntityRef *sources = handles ? RfOleResolveHandles(handles, nullptr) : nullptr;
        RiEntityRefDestroy(handles);
        if (RfOleIsCutPending()) {
            for (RtEntityRef *n = sources; n; n = n->next)
                if (n->entity) RiEntitySetEntity(target, n->entity, nullptr, ATTACH);
            // The cut is done: it cannot be pasted a second time.
            if (endCut) {
                if (sourceWindow && WnIsWindow(sourceWindow)) RfOleEmptyClipboard(sourceWindow);
                else RfOleEmptyClipboardOf(control);
            }
        } else if (sources) {
            RtEntityRef *copies = RfEntityRefListDuplicate(sources, 2);
            for (RtEntityRef *n = copies; n; n = n->next)
                if (n->entity)
                    RfSendGenMsgToParent(control, RFM_ID_UPDATEADDENTITY, (RtMessageValue)target,
                                         (RtMessageValue)n->entity, 0, 0);
            RiEntityRefDestroy(copies);
        }
        RiEntityRefDestroy(sources);
        return 0;
    }

    // Another process: its handle values name nothing here.
    RiEntityRefDestroy(handles);
    int readProcess = 0;
    RtEntityRef *readHandles = nullptr;
    WnWindow readWindow = nullptr;
    RtEntityRef *entities = RfEntityPaste(&readProcess, &readHandles, &readWindow);
    RiEntityRefDestroy(readHandles);
    // The source window completes a cut by destroying the original at the
    // index it is told: the index travels as a message value, and only an
    // entity the parent took is reported (a refused one stays at the source).
    RtMessageValue index = 0;
    for (RtEntityRef *n = entities; n; n = n->next, ++index) {
        if (!n->entity) continue;
        const RtStatus added = (RtStatus)RfSendGenMsgToParent(control, RFM_ID_UPDATEADDENTITY, (RtMessageValue)target,
                                                              (RtMessageValue)n->entity, 0, 0);
        if (sourceWindow && WnIsWindow(sourceWindow) && !RI_STATUS_FAILED(added))
            RfSendGenMsgToWindow(WcWnd::FromHandle(sourceWindow), RF_MSG_CUT_PASTED, 0, index, 0, 0);
    }
    RiEntityRefDestroy(entities);
    if (sourceWindow) RfOleEmptyClipboardOf(control);
    return 0;
}

// ------------------------------------------------------------------ pictures

int listWidthFor(int picture, bool overlays) {
    if (!overlays) return picture;
    return picture + (picture >= LARGE ? 10 : 3);
}

RtImage *imageVariable(RtEntity *entity, RtNat32 id) {
    RtData value{};
    if (!entity || RI_STATUS_FAILED(RiEntityGetVariable(entity, id, &value))) return nullptr;
    if (value.type != RI_TYPE_GENERICPTR) return nullptr;
    return static_cast<RtImage *>(value.u.ptr);
}

RtImage *thumbnail(RtEntity *entity) { return imageVariable(entity, VAR_THUMBNAIL); }

RtImage *classIcon(RtEntity *entity) {
    if (!entity) return nullptr;
    const bool archive = RiEntityGetType(entity, nullptr) == TYPE_ARCHIVE;
    return imageVariable(entity, archive ? (VAR_CLASS_ICON | VAR_NO_FOLLOW) : VAR_CLASS_ICON);
}

bool makePicture(WcWnd *window, WnImageList list, RtImage *image, int width, int height, bool referenceMark,
                 RtEntity *badgesOf, bool overlays, WcBitmap &out) {
    if (!image || !list) return false;
    int listWidth = 0, listHeight = 0;
    if (!WnImageList_GetIconSize(list, &listWidth, &listHeight)) return false;
    const bool small = width < LARGE;
    if (RI_STATUS_FAILED(RfImageToBitmap(image, width, height, window, 0, &out)) || !out.m_hObject) return false;
    if (referenceMark) {
        if (small) RfBitmapStampReferenceMark(window, &out);
        else RfBitmapStampReferenceMarkLarge(window, &out);
    }
    return fitToList(window, out, listWidth, listHeight, badgesOf, overlays, small);
}

bool makeResourcePicture(WcWnd *window, WnImageList list, unsigned resource, WcBitmap &out) {
    int listWidth = 0, listHeight = 0;
    if (!list || !WnImageList_GetIconSize(list, &listWidth, &listHeight)) return false;
    WnBitmap bitmap;
    {
        RcResourceGuard guard;
        bitmap = WnLoadBitmap(nullptr, resource);
    }
    if (!bitmap) return false;
    out.DeleteObject();
    if (!out.Attach(bitmap)) {
        WnDeleteObject(bitmap);
        return false;
    }
    // No badges: the picture's size class does not matter.
    return fitToList(window, out, listWidth, listHeight, nullptr, false, true);
}

int addPicture(WnImageList list, WcBitmap &picture, bool made) {
    if (!made || !picture.m_hObject || !list) return -1;
    return WnImageList_Add(list, (WnBitmap)picture.m_hObject, nullptr);
}

// ------------------------------------------------------------ creation

void prepareWidget(RcBaseWindow *widget, uint16_t kind) {
    widget->SetBaseType(kind);
    if (auto *w = dynamic_cast<RcWidget *>(widget)) {
        w->SetToolBarResource(TOOL_BAR_RESOURCE);
        w->SetMenuResource(MENU_RESOURCE);
    }
}

RtStatus attachToWidget(RcBaseWindow *widget, WcWnd *control, const char *name, RtStatus status) {
    if (status & 0x2) {
        control->DestroyWindow();   // the object goes with its window
        return status;
    }
    control->SetWindowText(name ? name : "");
    widget->SetWindow(control);
    return status;
}

// ------------------------------------------------------------ drag scroll

void startDragScroll(WcWnd *control, uintptr_t timerId, const DragScroll &scroll) {
    if (!control->m_hWnd) return;
    stopDragScroll(control, scroll.timer);
    scroll.timer = control->SetTimer(timerId, SCROLL_PERIOD_MS);
    WnPoint cursor{};
    WnGetCursorPos(&cursor);
    WnScreenToClient(control->m_hWnd, &cursor);
    scroll.point = cursor;
    scroll.counter = 0;
}

void stopDragScroll(WcWnd *control, uintptr_t &timer) {
    if (timer && control->m_hWnd) control->KillTimer(timer);
    timer = 0;
}

void followDragPoint(const DragScroll &scroll, WnPoint point) {
    if (point.x == scroll.point.x && point.y == scroll.point.y) return;
    scroll.counter = 0;
    scroll.point = point;
}

bool cursorInClient(WcWnd *control, WnPoint &cursor, WnRect &client) {
    cursor = WnPoint{};
    WnGetCursorPos(&cursor);
    WnScreenToClient(control->m_hWnd, &cursor);
    client = WnRect{};
    control->GetClientRect(&client);
    return !(cursor.x < client.left || cursor.x >= client.right || cursor.y < client.top || cursor.y >= client.bottom);
}

void setDropFlag(RcOLEDT *dt, int flag, bool on) {
    dt->SetDropFlags(on ? (dt->GetDropFlags() | flag) : (dt->GetDropFlags() & ~flag));
}

// ------------------------------------------------------------ destruction

void offerCopy(WcWnd *control, RtEntity *container, RtEntity *entity) {
    RtEntity *copy = RiEntityCopy(entity, nullptr);
    if (!copy) return;
    RfSendGenMsgToParent(control, RFM_ID_UPDATEADDENTITY, (RtMessageValue)container, (RtMessageValue)copy, 0, 0);
    RtData parent{};
    if (RI_STATUS_FAILED(RiEntityGetVariable(copy, 2u, &parent)) || !parent.u.ptr) RiEntityDestroy(copy);
}

void releaseWidget(WcWnd *control) {
    RcApplication *app = RfApp();
    bool toParent = false;
    for (WnWindow up = WnGetParent(control->m_hWnd); up && app && !toParent; up = WnGetParent(up)) {
        WcWnd *o = WcWnd::FromHandlePermanent(up);
        if (!o) continue;
        if (app->DialogFromWinObject(o) || app->FrameFromWinObject(o)) toParent = true;
        else if (RcWidget *w = app->WidgetFromWinObject(o))
            toParent = w->GetBaseType() == KIND_CONTAINER || w->GetBaseType() == KIND_PAGE_CONTAINER;
    }
    if (toParent) RfSendGenMsgToParent(control, RFM_ID_DESTROYWIDGET, (RtMessageValue)control, 0, 0, 0);
    else if (app) RcApplicationFriend::DestroyWidget(app, control);
}

}   // namespace rcview
