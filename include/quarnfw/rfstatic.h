// rfstatic.h - small controls the framework's widgets and editors use as
// children: the text static that shortens its text with "..." and shows the
// whole text in a pop-up, the generic statics made per caption type (one of
// them a link that opens its text as a web address) and the edit field that
// shows and renames one entity.
#ifndef QUARN_FW_RFSTATIC_H
#define QUARN_FW_RFSTATIC_H

#include <string>

#include "quarn/risesman.h"
#include "quarnfw/rfbase.h"
#include "quarnwincls.h"

class RcStaticPopup;

// The close request a pop-up posts to its owning static.
constexpr uint32_t RC_STATIC_CLOSEPOPUP = WN_WM_APP + 500;
// The control id of a static's pop-up window.
constexpr uint32_t RC_STATIC_POPUPID = 9999;
// The colour of a disabled static's text.
constexpr WnColour RC_STATIC_DISABLEDTEXT = 0x666666;

// A text static: draws its window text on the button face, single line and
// vertically centred (centred horizontally with SS_CENTER); a text wider than
// the client area is shortened character by character and ends in "...". A
// disabled static draws in grey. While the pointer moves over a shortened
// text a bordered pop-up shows the whole text over the static; the pop-up
// closes when the pointer leaves it.
class RC_API RcStatic : public WcWnd {
public:
    explicit RcStatic(WnFont font = nullptr);
    ~RcStatic() override;

    WnFont GetStaticFont() const { return m_font; }
    RcStaticPopup *GetPopup() const { return m_popup; }
    // The text as it is drawn in a client area of the given width, measured
    // in dc with the static's font selected by the caller: the whole text
    // when it fits, else the longest prefix (whole characters) followed by
    // "..." that fits, or "..." alone.
    static std::string FitText(WnDc dc, const char *text, int32_t width);
    // The text the static draws now (its window text fitted to its client
    // width in its font).
    std::string ShownText() const;

    WnResult WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) override;

protected:
    void PaintText();
    void OpenPopup();
    void ClosePopup();

    WnFont m_font;
    RcStaticPopup *m_popup = nullptr;
    WnWindowPlacement m_placement{};
};

// The pop-up of a static: an RcStatic window over its owner, showing the
// whole text until the pointer leaves it.
class RC_API RcStaticPopup : public RcStatic {
public:
    explicit RcStaticPopup(WnFont font = nullptr);
    ~RcStaticPopup() override;

    // Sets the owner; with one, brings the pop-up to the top, places it at
    // the left and top of the placement's normal rectangle with the width
    // and the rectangle's height, and captures the mouse.
    void Show(RcStatic *owner, int32_t width, const WnWindowPlacement *placement);
    RcStatic *GetOwner() const { return m_owner; }

    WnResult WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) override;

private:
    RcStatic *m_owner = nullptr;
};

// A static made by RfCreateGenStatic. A link static draws its text in blue
// over a transparent background, shows the hand cursor while the pointer is
// over it and, on a left click, opens its text with the desktop when the text
// is a plain http:// or https:// address (no control characters); any other
// text is not opened.
class RC_API RcGenStatic : public WcStatic {
public:
    explicit RcGenStatic(bool hyperlink = false);
    ~RcGenStatic() override;

    bool IsHyperlink() const { return m_hyperlink; }
    bool IsHovering() const { return m_hovering; }
    // Opens the window text as a web address (see above); 1 when the
    // desktop took it, 0 when the text was refused or not taken.
    int OpenLink();
    // Whether text is an address a link static opens.
    static bool IsOpenableAddress(const char *text);

    WnResult WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) override;
    // The static's colour request: the host's callback handler may answer
    // the brush (ProcessWindowsMessage with the colour type, the device
    // context and the window); otherwise the parent decides as usual.
    bool OnChildNotify(uint32_t message, WnWParam wParam, WnLParam lParam, WnResult *result) override;

private:
    void EndHover();

    const bool m_hyperlink;
    bool m_hovering = false;
    WnCursor m_savedCursor = nullptr;
    WnFont m_font = nullptr;
};

// Makes a generic static of type 0 to 10 under parent: type 0 a centred
// bitmap (shown when bitmap is given), 1 to 6 plain text (even types
// centred), 7 to 10 notifying text, 7 and 8 links; every static notifies
// (SS_NOTIFY) and gets the next value of a process-wide counter (from 0) as
// its control id, text types the application font. Null for a null parent,
// a type outside 0 to 10, or a window that cannot be made. The caller owns
// the static.
RC_API RcGenStatic *RfCreateGenStatic(WcWnd *parent, const char *text, WcBitmap *bitmap, int type);

// Measures text (null measures as empty) in window's device context with
// font selected, or without font the window's own font when it has one.
// 0; without a window the size is (0, 0) and the answer 0x40000002.
RC_API RtStatus RfGetTextExtent(WcWnd *window, WnFont font, const char *text, WnSize *size);

// An edit field that shows the name of one entity and writes the edited
// name back when it loses the focus or on Enter. A click or a key release
// is reported to the parent as RFM_UpdateMessage (the message and key).
class RC_API RcEditName : public WcEdit {
public:
    RcEditName();
    ~RcEditName() override;

    // Creates the edit (as WcEdit::Create), makes it a control parent and
    // shows the entity's name.
    using WcWnd::Create;
    bool Create(uint32_t style, const WnRect &rect, WcWnd *parent, uint32_t id);
    void SetEntity(RtEntity *entity) { m_entity = entity; }
    RtEntity *GetEntity() const { return m_entity; }
    // The text becomes the entity's name, or empty without an entity or a
    // readable name; not taken as an edit.
    void ShowEntityName();
    // Writes the text (up to 1024 characters) as the entity's name. The
    // change is broadcast to the application (change flags 2) only when the
    // entity took the name; a refused name puts the entity's name back in the
    // field. Nothing without an entity or while the edit sets its own text.
    void CommitName();

    WnResult WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) override;

private:
    bool m_guard = false;
    RtEntity *m_entity = nullptr;
};

#endif
