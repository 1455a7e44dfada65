// Wrappers of the window layer's predefined controls: each sends the
// control's messages to the window it stands for (made with Create, or
// attached or subclassed as any WcWnd). Answers are the control's; on an
// empty wrapper they are the control's failure answers (LB_ERR, CB_ERR, 0).
#ifndef QUARN_PLATFORM_WIN_CLS_WCCTL_H
#define QUARN_PLATFORM_WIN_CLS_WCCTL_H

#include "wcwnd.h"

class WC_API WcStatic : public WcWnd {
    WC_DECLARE_DYNAMIC(WcStatic)
public:
    using WcWnd::Create;
    bool Create(const char *text, uint32_t style, const WnRect &rect, WcWnd *parent, uint32_t id = 0xFFFF);
};

class WC_API WcButton : public WcWnd {
    WC_DECLARE_DYNAMIC(WcButton)
public:
    using WcWnd::Create;
    bool Create(const char *text, uint32_t style, const WnRect &rect, WcWnd *parent, uint32_t id);
    int GetCheck() const;                 // WN_BST_UNCHECKED, _CHECKED or _INDETERMINATE
    void SetCheck(int check);
    uint32_t GetState() const;            // WN_BST_* bits
    void SetState(bool highlight);
    uint32_t GetButtonStyle() const;      // the style's low byte
    void SetButtonStyle(uint32_t style, bool redraw = true);
    // The button's picture (BM_SETIMAGE, IMAGE_BITMAP; answers the previous
    // one) and the picture it was given last (BM_GETIMAGE).
    WnBitmap SetBitmap(WnBitmap bitmap) {
        return (WnBitmap)SendMessage(WN_BM_SETIMAGE, WN_IMAGE_BITMAP, (WnLParam)bitmap);
    }
    WnBitmap GetBitmap() const { return (WnBitmap)SendMessage(WN_BM_GETIMAGE, WN_IMAGE_BITMAP, 0); }
};

class WC_API WcEdit : public WcWnd {
    WC_DECLARE_DYNAMIC(WcEdit)
public:
    using WcWnd::Create;
    bool Create(uint32_t style, const WnRect &rect, WcWnd *parent, uint32_t id);
    void GetSel(int &start, int &end) const;
    void SetSel(int start, int end, bool noScroll = false);
    void ReplaceSel(const char *text, bool canUndo = false);
    void LimitText(int chars = 0);        // 0: the largest limit
    uint32_t GetLimitText() const;
    int GetLineCount() const;
    bool SetReadOnly(bool readOnly = true);
    bool GetModify() const;
    void SetModify(bool modified = true);
};

class WC_API WcListBox : public WcWnd {
    WC_DECLARE_DYNAMIC(WcListBox)
public:
    using WcWnd::Create;
    bool Create(uint32_t style, const WnRect &rect, WcWnd *parent, uint32_t id);
    int AddString(const char *text);
    int InsertString(int index, const char *text);
    int DeleteString(int index);          // the count left, LB_ERR
    void ResetContent();
    int GetCount() const;
    int GetCurSel() const;
    int SetCurSel(int index);
    int GetText(int index, char *buffer) const;   // buffer of GetTextLen + 1
    int GetText(int index, WcString &text) const;
    int GetTextLen(int index) const;
    int FindString(int startAfter, const char *text) const;
    int FindStringExact(int startAfter, const char *text) const;
    int SetItemData(int index, uintptr_t data);
    uintptr_t GetItemData(int index) const;   // (uintptr_t)LB_ERR on failure
    int GetSel(int index) const;          // > 0 selected, 0 not, LB_ERR
    int SetSel(int index, bool select = true);   // index -1: every item
    int GetSelCount() const;
    int GetSelItems(int maxItems, int *items) const;
};

class WC_API WcComboBox : public WcWnd {
    WC_DECLARE_DYNAMIC(WcComboBox)
public:
    using WcWnd::Create;
    bool Create(uint32_t style, const WnRect &rect, WcWnd *parent, uint32_t id);
    int AddString(const char *text);
    int InsertString(int index, const char *text);
    int DeleteString(int index);
    void ResetContent();
    int GetCount() const;
    int GetCurSel() const;
    int SetCurSel(int index);
    int GetLBText(int index, char *buffer) const;   // buffer of GetLBTextLen + 1
    int GetLBText(int index, WcString &text) const;
    int GetLBTextLen(int index) const;
    int FindString(int startAfter, const char *text) const;
    int FindStringExact(int startAfter, const char *text) const;
    int SetItemData(int index, uintptr_t data);
    uintptr_t GetItemData(int index) const;   // (uintptr_t)CB_ERR on failure
    void ShowDropDown(bool show = true);
    bool GetDroppedState() const;
};

#endif
