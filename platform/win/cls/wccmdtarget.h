// Command targets and message maps.
//
// A class that receives messages or commands declares WC_DECLARE_MESSAGE_MAP
// in its body and writes its map in one source file between
// WC_BEGIN_MESSAGE_MAP (class, base class) and WC_END_MESSAGE_MAP. A map
// holds entries for window messages (wcwnd.h), commands (WM_COMMAND from
// menus, accelerators and controls: WC_ON_COMMAND, WC_ON_COMMAND_EX,
// WC_ON_COMMAND_RANGE, WC_ON_CONTROL), command-state updates
// (WC_ON_UPDATE_COMMAND_UI with a WcCmdUI) and notifications (WM_NOTIFY:
// WC_ON_NOTIFY by control id and code). A look-up searches the class's own
// map first and then the maps of its base classes, so a derived class's
// entry wins over its base's for the same message.
//
// OnCmdMsg (id, code, extra, info) runs the command entries of one target.
// code is WC_CN_COMMAND for a command, WC_CN_UPDATE_COMMAND_UI for a state
// update (extra is the WcCmdUI), a control's notification code (0 to
// 0xFFFF, from WM_COMMAND), or WC_NOTIFY_CODE (code) for WM_NOTIFY (extra
// is a WcNotifyInfo). With info, nothing is called: the entry's target and
// entry are stored there and the answer says whether there is one.
// RouteCmdMsg passes a command along the targets that may handle it (for a
// window: the window, its parent chain, then the application object).
#ifndef QUARN_PLATFORM_WIN_CLS_WCCMDTARGET_H
#define QUARN_PLATFORM_WIN_CLS_WCCMDTARGET_H

#include "quarnwin.h"
#include "wcobject.h"

class WcCmdTarget;
class WcWnd;

enum : uint32_t {
    WC_WM_NOTIFY = 0x004E,
    WC_WM_PARENTNOTIFY = 0x0210,
};
enum : int {
    WC_CN_COMMAND = 0,
    WC_CN_UPDATE_COMMAND_UI = -1,
};
// The packed code of a WM_NOTIFY notification for OnCmdMsg.
#define WC_NOTIFY_CODE(code) ((int)(((uint32_t)WC_WM_NOTIFY << 16) | ((uint32_t)(code) & 0xFFFFu)))

// The header every WM_NOTIFY record starts with (lParam).
struct WcNmHdr {
    WnWindow hwndFrom;
    uintptr_t idFrom;
    uint32_t code;
};
// What OnCmdMsg receives as extra for a notification.
struct WcNotifyInfo {
    WnResult *pResult;
    WcNmHdr *pNMHDR;
};

class WcCmdUI;
typedef void (WcCmdTarget::*WcPmsg)();

// Handler signatures of message-map entries.
enum WcSig : uint32_t {
    WcSig_end = 0,
    WcSig_vv,          // void ()
    WcSig_bw,          // bool (uint32_t id): a false answer routes on
    WcSig_vw,          // void (uint32_t id)
    WcSig_cmdui,       // void (WcCmdUI *)
    WcSig_notify,      // void (WcNmHdr *, WnResult *)
    WcSig_notify_w,    // void (uint32_t id, WcNmHdr *, WnResult *)
    WcSig_thread,      // void (WnWParam, WnLParam): a thread message
    // window messages (wcwnd.h), handlers of WcWnd-derived classes
    WcSig_wnd_vv,      // void ()
    WcSig_lwl,         // WnResult (WnWParam, WnLParam)
    WcSig_is,          // int (WnCreateParams *)
    WcSig_v_uii,       // void (uint32_t, int, int)
    WcSig_v_ii,        // void (int, int)
    WcSig_v_p,         // void (uintptr_t)
    WcSig_v_up,        // void (uint32_t, WnPoint)
    WcSig_v_uuu,       // void (uint32_t, uint32_t, uint32_t)
    WcSig_v_bu,        // void (bool, uint32_t)
    WcSig_v_b,         // void (bool)
    WcSig_v_W,         // void (WcWnd *)
};

// An entry's handler: the member of its signature is the one set (and the
// one read), so handlers of every shape are kept without casts.
union WcMsgFn {
    WcPmsg pfn;
    bool (WcCmdTarget::*pfn_bw)(uint32_t);
    void (WcCmdTarget::*pfn_vw)(uint32_t);
    void (WcCmdTarget::*pfn_cmdui)(WcCmdUI *);
    void (WcCmdTarget::*pfn_notify)(WcNmHdr *, WnResult *);
    void (WcCmdTarget::*pfn_notify_w)(uint32_t, WcNmHdr *, WnResult *);
    void (WcCmdTarget::*pfn_thread)(WnWParam, WnLParam);
    void (WcWnd::*pfn_wnd_vv)();
    WnResult (WcWnd::*pfn_lwl)(WnWParam, WnLParam);
    int (WcWnd::*pfn_is)(WnCreateParams *);
    void (WcWnd::*pfn_v_uii)(uint32_t, int, int);
    void (WcWnd::*pfn_v_ii)(int, int);
    void (WcWnd::*pfn_v_p)(uintptr_t);
    void (WcWnd::*pfn_v_up)(uint32_t, WnPoint);
    void (WcWnd::*pfn_v_uuu)(uint32_t, uint32_t, uint32_t);
    void (WcWnd::*pfn_v_bu)(bool, uint32_t);
    void (WcWnd::*pfn_v_b)(bool);
    void (WcWnd::*pfn_v_W)(WcWnd *);
};

struct WcMsgMapEntry {
    uint32_t nMessage;   // window message, WM_COMMAND or WM_NOTIFY
    uint32_t nCode;      // control or notification code (low 16 bits), 0xFFFF: state update
    uint32_t nID;        // first command or control id
    uint32_t nLastID;    // last id of the range
    uint32_t nSig;       // WcSig: which member of fn is set
    WcMsgFn fn;
};

struct WcMsgMap {
    const WcMsgMap *(*pfnGetBaseMap)();
    const WcMsgMapEntry *lpEntries;
};

// The target and map entry OnCmdMsg found when asked with info.
struct WcCmdHandlerInfo {
    WcCmdTarget *pTarget;
    const WcMsgMapEntry *pEntry;
};

#define WC_DECLARE_MESSAGE_MAP() \
protected: \
    static const WcMsgMap *GetThisMessageMap(); \
    const WcMsgMap *GetMessageMap() const override; \
public:

#define WC_BEGIN_MESSAGE_MAP(theClass, baseClass) \
    const WcMsgMap *theClass::GetMessageMap() const { return GetThisMessageMap(); } \
    const WcMsgMap *theClass::GetThisMessageMap() { \
        using ThisClass [[maybe_unused]] = theClass; \
        using TheBaseClass = baseClass; \
        static const WcMsgMapEntry entries[] = {

#define WC_END_MESSAGE_MAP() \
            {0, 0, 0, 0, WcSig_end, {.pfn = nullptr}}}; \
        static const WcMsgMap map = {&TheBaseClass::GetThisMessageMap, &entries[0]}; \
        return &map; \
    }

// An entry's handler: the signature's member of WcMsgFn, checked by the cast.
#define WC_MSGFN(member, type, fn) {.member = static_cast<type>(fn)}

#define WC_ON_COMMAND(id, memberFxn) \
    {WN_WM_COMMAND, 0, (uint32_t)(id), (uint32_t)(id), WcSig_vv, WC_MSGFN(pfn, void (WcCmdTarget::*)(), &ThisClass::memberFxn)},
#define WC_ON_COMMAND_EX(id, memberFxn) \
    {WN_WM_COMMAND, 0, (uint32_t)(id), (uint32_t)(id), WcSig_bw, WC_MSGFN(pfn_bw, bool (WcCmdTarget::*)(uint32_t), &ThisClass::memberFxn)},
#define WC_ON_COMMAND_RANGE(id, idLast, memberFxn) \
    {WN_WM_COMMAND, 0, (uint32_t)(id), (uint32_t)(idLast), WcSig_vw, WC_MSGFN(pfn_vw, void (WcCmdTarget::*)(uint32_t), &ThisClass::memberFxn)},
#define WC_ON_UPDATE_COMMAND_UI(id, memberFxn) \
    {WN_WM_COMMAND, 0xFFFFu, (uint32_t)(id), (uint32_t)(id), WcSig_cmdui, WC_MSGFN(pfn_cmdui, void (WcCmdTarget::*)(WcCmdUI *), &ThisClass::memberFxn)},
#define WC_ON_UPDATE_COMMAND_UI_RANGE(id, idLast, memberFxn) \
    {WN_WM_COMMAND, 0xFFFFu, (uint32_t)(id), (uint32_t)(idLast), WcSig_cmdui, WC_MSGFN(pfn_cmdui, void (WcCmdTarget::*)(WcCmdUI *), &ThisClass::memberFxn)},
// A control's notification by WM_COMMAND (code in the high word of wParam).
#define WC_ON_CONTROL(code, id, memberFxn) \
    {WN_WM_COMMAND, (uint32_t)(code) & 0xFFFFu, (uint32_t)(id), (uint32_t)(id), WcSig_vv, WC_MSGFN(pfn, void (WcCmdTarget::*)(), &ThisClass::memberFxn)},
#define WC_ON_NOTIFY(code, id, memberFxn) \
    {WC_WM_NOTIFY, (uint32_t)(code) & 0xFFFFu, (uint32_t)(id), (uint32_t)(id), WcSig_notify, \
     WC_MSGFN(pfn_notify, void (WcCmdTarget::*)(WcNmHdr *, WnResult *), &ThisClass::memberFxn)},
#define WC_ON_NOTIFY_RANGE(code, id, idLast, memberFxn) \
    {WC_WM_NOTIFY, (uint32_t)(code) & 0xFFFFu, (uint32_t)(id), (uint32_t)(idLast), WcSig_notify_w, \
     WC_MSGFN(pfn_notify_w, void (WcCmdTarget::*)(uint32_t, WcNmHdr *, WnResult *), &ThisClass::memberFxn)},
// A message posted to the thread (no window), in a WcWinThread's map.
#define WC_ON_THREAD_MESSAGE(message, memberFxn) \
    {(uint32_t)(message), 0, 0, 0, WcSig_thread, WC_MSGFN(pfn_thread, void (WcCmdTarget::*)(WnWParam, WnLParam), &ThisClass::memberFxn)},

class WC_API WcCmdTarget : public WcObject {
    WC_DECLARE_DYNAMIC(WcCmdTarget)
public:
    WcCmdTarget();
    ~WcCmdTarget() override;

    // The command entries of this target's maps (see above).
    virtual bool OnCmdMsg(uint32_t id, int code, void *extra, WcCmdHandlerInfo *info);
    // The command along every target that may handle it; here this target.
    virtual bool RouteCmdMsg(uint32_t id, int code, void *extra, WcCmdHandlerInfo *info);

protected:
    static const WcMsgMap *GetThisMessageMap();
    virtual const WcMsgMap *GetMessageMap() const;
    // The first entry of the maps (own, then bases) for a message, code and
    // id; the code is compared in its low 16 bits.
    static const WcMsgMapEntry *FindMessageEntry(const WcMsgMap *map, uint32_t message, uint32_t code, uint32_t id);
};

// The state of one command's user-interface element (a menu item, a button,
// a control), brought up to date by the command's update handler. The base
// class knows a window (m_pOther): Enable enables it, SetText sets its text;
// the wrappers of menus and bars derive their own.
class WC_API WcCmdUI {
public:
    WcCmdUI();
    virtual ~WcCmdUI();

    virtual void Enable(bool on = true);
    virtual void SetCheck(int check = 1);   // 0 clear, 1 checked, 2 indeterminate
    virtual void SetRadio(bool on = true);
    virtual void SetText(const char *text);
    void ContinueRouting() { m_bContinueRouting = true; }

    // Asks target (routed) for the state of m_nID. Without an update handler,
    // and when disableIfNoHandler is set, the element is enabled exactly
    // when some target handles the command. Answers whether an update
    // handler ran.
    bool DoUpdate(WcCmdTarget *target, bool disableIfNoHandler);

    uint32_t m_nID;
    uint32_t m_nIndex;
    uint32_t m_nIndexMax;
    WcWnd *m_pOther;
    bool m_bEnableChanged;
    bool m_bContinueRouting;
};

#endif
