/*
 * rfmsg.h - the framework message: one window message (RFM_MESSAGE) whose
 * wParam is the address of a three-value block and whose lParam is the
 * message id, the senders (to a window, its parent, its children) and the
 * receiver mixin RcMsgMap, which turns an id into a call of one of its
 * RFM_ handlers.
 *
 * An id's low 16 bits number the message; 0x20000 marks an entity message
 * (the block is an RtMessageEntity), 0x40000 a general one (RtMessageGeneral),
 * 0x80000 an update travelling from a child to its parent and 0x100000 a
 * posted one: its block comes from the kernel allocator and the receiver
 * frees it after the handler returned. A sent message's block is the
 * sender's and the handler's status is the send's result.
 *
 * Values are pointer-sized: a value is an integer or an address as the
 * message defines.
 */
#ifndef QUARN_RFMSG_H
#define QUARN_RFMSG_H

#include <cstdint>

#include "quarn/risesman.h"
#include "quarnfw/rfbase.h"
#include "quarnwin.h"

class WcWnd;
class WcFont;
class WcDC;
class RcStatusBar;
class RcBar;

#define RFM_MESSAGE 0x8064u   // WM_APP + 100

enum : uint32_t {
    RFM_ID_ENTITY = 0x20000u,
    RFM_ID_GENERAL = 0x40000u,
    RFM_ID_UPDATE = 0x80000u,
    RFM_ID_POSTED = 0x100000u,
    // With RFM_ID_POSTED on an entity message: the block's reference list
    // was made for the message (from a bare entity) and the receiver frees
    // it with the block.
    RFM_ID_OWNS_LIST = 0x200000u,

    RFM_ID_SELECTENTITY = 0x20018u,
    RFM_ID_SETENTITY = 0x20019u,
    RFM_ID_ADDENTITY = 0x4000Eu,
    RFM_ID_MOVEENTITY = 0x4000Fu,
    RFM_ID_LINKENTITY = 0x40010u,
    RFM_ID_CUTENTITY = 0x40015u,
    RFM_ID_DELETEENTITY = 0x40016u,
    RFM_ID_REMOVEENTITY = 0x4001Au,
    RFM_ID_ENTITYCHANGED = 0x4001Bu,
    RFM_ID_EXCHANGEENTITY = 0x4001Du,
    RFM_ID_SETACTIVE = 0x4001Eu,
    RFM_ID_APPLY = 0x4001Fu,
    RFM_ID_CANCEL = 0x40020u,
    RFM_ID_SETFONT = 0x40021u,
    RFM_ID_REFRESH = 0x40022u,
    RFM_ID_MODIFYSTYLE = 0x40023u,
    RFM_ID_PARENTNOTIFY = 0x40025u,
    RFM_ID_MODIFYCONTROL = 0x40026u,
    RFM_ID_GETCONTROL = 0x40028u,
    RFM_ID_SETSESSION = 0x40032u,
    RFM_ID_SETSESSIONVIEW = 0x40033u,
    RFM_ID_NOTIFY = 0x40034u,
    RFM_ID_DESTROYWIDGET = 0x40048u,
    RFM_ID_STATUSBAR = 0x40050u,
    RFM_ID_TOOLBAR = 0x40051u,
    RFM_ID_MENU = 0x40052u,
    RFM_ID_BUTTONPRESS = 0x40053u,
    RFM_ID_MENUPRESS = 0x40054u,
    RFM_ID_GETVALUE = 0x4005Au,
    RFM_ID_GETTOOLBAR = 0x4005Bu,
    RFM_ID_PROCESSIDLE = 0x4005Du,
    RFM_ID_ONLINEHELP = 0x4005Eu,
    RFM_ID_UPDATESELECTENTITY = 0xA0001u,
    RFM_ID_UPDATESETENTITY = 0xA0002u,
    RFM_ID_UPDATEDELETEENTITY = 0xA0005u,
    RFM_ID_UPDATECUTENTITY = 0xA0006u,
    RFM_ID_UPDATEADDENTITY = 0xC0003u,
    RFM_ID_UPDATEPREVIEW = 0xC0004u,
    RFM_ID_UPDATEMOVEENTITY = 0xC0007u,
    RFM_ID_UPDATELINKENTITY = 0xC0008u,
    RFM_ID_UPDATEENTITYCHANGED = 0xC0009u,
    RFM_ID_UPDATENEWENTITY = 0xC000Au,
    RFM_ID_UPDATESAVEENTITY = 0xC000Bu,
    RFM_ID_UPDATESELECTPARENT = 0xC0027u,
    RFM_ID_UPDATEOK = 0xC0029u,
    RFM_ID_UPDATECANCEL = 0xC002Au,
    RFM_ID_UPDATEMESSAGE = 0xC003Cu,
};

// Broadcast target bits: frames, all widgets, dialogs, and container
// widgets together with frames and dialogs.
enum : uint32_t { RFM_TO_FRAMES = 1, RFM_TO_WIDGETS = 2, RFM_TO_DIALOGS = 4, RFM_TO_CONTAINERS = 8 };

typedef uintptr_t RtMessageValue;

struct RtMessageGeneral {
    RtMessageValue a, b, c;
};

struct RtMessageEntity {
    RtEntityRef *list;
    RtMessageValue b, c;
};

// The four values RFM_Notify carries (a kernel notification forwarded by
// the notification bridge).
struct RcNotifyMessage {
    RtEntity *session;
    RtMessageValue id;
    const char *text;
    const void *args;
};

/* Senders. The ToWindow and ToParent forms send (answering the handler's
 * status) or, with post non-zero, post (answering whether the post went;
 * the block then comes from the kernel allocator); the ToChildren forms
 * always send, to the direct children or with allDescendants to every
 * descendant, and answer 0. A null window or an id without the form's kind
 * bit raises notice 8021 and answers 0x40000002. The entity forms take a
 * reference list or, when the list is null, a bare entity (made into a
 * one-node list for the call). */
RC_API RtMessageValue RfSendGenMsgToWindow(WcWnd *window, uint32_t id, RtMessageValue a, RtMessageValue b,
                                           RtMessageValue c, int post);
RC_API RtMessageValue RfSendGenMsgToParent(WcWnd *window, uint32_t id, RtMessageValue a, RtMessageValue b,
                                           RtMessageValue c, int post);
RC_API RtStatus RfSendGenMsgToChildren(WcWnd *window, uint32_t id, RtMessageValue a, RtMessageValue b,
                                       RtMessageValue c, int allDescendants);
RC_API RtMessageValue RfSendEntityMsgToWindow(WcWnd *window, uint32_t id, RtEntityRef *list, RtEntity *entity,
                                              RtMessageValue b, RtMessageValue c, int post);
RC_API RtMessageValue RfSendEntityMsgToParent(WcWnd *window, uint32_t id, RtEntityRef *list, RtEntity *entity,
                                              RtMessageValue b, RtMessageValue c, int post);
RC_API RtStatus RfSendEntityMsgToChildren(WcWnd *window, uint32_t id, RtEntityRef *list, RtEntity *entity,
                                          RtMessageValue b, RtMessageValue c, int allDescendants);

/* The receiver mixin of every framework window class: the window class
 * maps RFM_MESSAGE to RFM_MsgMapTranslate. The default handlers pass
 * downward messages to the window's direct children and update messages to
 * its parent, so a window that overrides nothing is transparent. */
class RC_API RcMsgMap {
public:
    RcMsgMap();
    RcMsgMap(const RcMsgMap &) = delete;
    RcMsgMap &operator=(const RcMsgMap &) = delete;
    virtual ~RcMsgMap();

    // The window that carries the mixin.
    virtual WcWnd *Window() = 0;

    virtual RtStatus RFM_SetActive(int active, int second);
    virtual RtStatus RFM_SelectEntity(RtEntityRef *list, RtMessageValue value);
    virtual RtStatus RFM_SelectEntity(RtEntity *entity, RtMessageValue value);
    virtual RtStatus RFM_SetEntity(RtEntityRef *list, int flag);
    virtual RtStatus RFM_SetEntity(RtEntity *entity, int flag);
    virtual RtStatus RFM_CutEntity(RtEntity *entity);
    virtual RtStatus RFM_DeleteEntity(RtEntity *entity, const char *name);
    virtual RtStatus RFM_UpdateSetEntity(RtEntityRef *list, RtMessageValue value);
    virtual RtStatus RFM_UpdateSelectEntity(RtEntityRef *list, RtMessageValue value);
    virtual RtStatus RFM_UpdateDeleteEntity(RtEntityRef *list);
    virtual RtStatus RFM_UpdateCutEntity(RtEntityRef *list);
    virtual RtStatus RFM_ModifyStyle(uint64_t removeMask, uint64_t addMask);
    virtual RtStatus RFM_ModifyControl(uint32_t controlId, void *value, int flag);
    virtual RtStatus RFM_SetSession(RtEntity *session, int flag);
    virtual RtStatus RFM_SetSessionView(RtEntity *view, int flag);
    virtual RtStatus RFM_SetFont(WcFont *font);
    virtual RtStatus RFM_AddEntity(RtEntity *parent, RtEntity *entity);
    virtual RtStatus RFM_ExchangeEntity(RtEntity *entity, RtEntity *other, uint32_t code);
    virtual RtStatus RFM_MoveEntity(RtEntity *entity, RtEntity *other);
    virtual RtStatus RFM_LinkEntity(RtEntity *entity, RtEntity *other);
    virtual RtStatus RFM_RemoveEntity(RtEntity *parent, RtEntity *entity);
    virtual RtStatus RFM_Cancel(int flag);
    virtual RtStatus RFM_EntityChanged(RtEntity *entity, uint32_t code);
    virtual RtStatus RFM_Apply(int flag);
    virtual RtStatus RFM_UpdateMessage(uint32_t a, intptr_t b);
    virtual RtStatus RFM_UpdateEntityChanged(RtEntity *entity, uint32_t code);
    virtual RtStatus RFM_UpdateSelectParent(RtEntity *entity);
    virtual RtStatus RFM_UpdateNewEntity(RtEntity *entity, RtEntityMask mask, void *value);
    virtual RtStatus RFM_UpdateSaveEntity(RtEntity *entity, void *value);
    virtual RtStatus RFM_UpdateAddEntity(RtEntity *parent, RtEntity *entity);
    virtual RtStatus RFM_UpdateMoveEntity(RtEntity *entity, RtEntity *other);
    virtual RtStatus RFM_UpdateLinkEntity(RtEntity *entity, RtEntity *other);
    virtual RtStatus RFM_UpdateOK();
    virtual RtStatus RFM_UpdateCancel();
    virtual RtStatus RFM_DestroyWidget(void *widgetWindow);
    virtual RtStatus RFM_ParentNotify(uint32_t type);
    virtual RtStatus RFM_UpdatePreview(uint32_t flags);
    virtual RtStatus RFM_GetValue(uint32_t id, RtData *value);
    virtual RtStatus RFM_GetControl(uint32_t id, void **control);
    virtual RtStatus RFM_StatusBar(int index, RcStatusBar **bar);
    virtual RtStatus RFM_ToolBar(int a, int b, RcBar **bar);
    virtual RtStatus RFM_GetToolBar(int id, RcBar **bar);
    virtual RtStatus RFM_Menu(int a, int b);
    virtual RtStatus RFM_ButtonPress(RcBar *bar, uint32_t buttonId);
    virtual RtStatus RFM_MenuPress(uint32_t commandId);
    virtual RtStatus RFM_ProcessIdle();
    virtual RtStatus RFM_Refresh(uint32_t bits, uint32_t value);
    virtual RtStatus RFM_EntityUserMsg(uint32_t id, RtEntityRef *list, RtMessageValue b, RtMessageValue c);
    virtual RtStatus RFM_GenUserMsg(uint32_t id, RtMessageValue a, RtMessageValue b, RtMessageValue c);
    virtual RtStatus RFM_OnlineHelp(WnPoint point);
    virtual RtStatus RFM_Notify(RtEntity *session, uint32_t id, const void *args, const char *text);

    // The entry point of RFM_MESSAGE.
    WnResult RFM_MsgMapTranslate(WnWParam wParam, WnLParam lParam);
    // Paints the background picture: 1 when it did, 0 to leave the erase to
    // the window class.
    int OnEraseBkgnd(WcDC *dc);

    void SetEntityMode(uint32_t mode) { m_entityMode = mode; }
    void ActiveSet(int active) { m_active = active; }
    int IsActive() const { return m_active; }
    WcFont *Font() const { return m_font; }
    int IsAutoResizable() const { return m_autoResizable; }
    int CanSetEntity() const { return m_canSetEntity; }
    int CanSetEntityIndirectly() const { return m_canSetEntityIndirectly; }

protected:
    uint32_t m_entityMode = 0;   // 0 first entity of a list, 1 last, other: the whole list
    int m_active = 0;
    WcFont *m_font = nullptr;
    int m_autoResizable = 0;
    int m_canSetEntity = 1;
    int m_canSetEntityIndirectly = 1;
    void *m_background = nullptr;   // the background picture, or null

private:
    // The background picture from the picture file the text names (null or
    // empty: none); painting answers false without a picture or window.
    void setBackgroundPicture(const char *file);
    bool paintBackgroundPicture(WcDC *dc);
    RtStatus translateGeneral(uint32_t id, RtMessageGeneral *block);
    RtStatus translateEntity(uint32_t id, RtMessageEntity *block);
};

#endif
