/*
 * rfappfriend.h - the one class that reaches the application object's
 * private state: its registries, entity, application window and menu
 * functions. It alone takes a live dialog, frame or widget out of the
 * registries when the object's window goes: the object is reset (it no
 * longer has a window), deleted when it asked for automatic deletion, and
 * forgotten. An object deleted by its owner while its window lives reaches
 * the same operation from its destructor and is only reset and forgotten.
 *
 * It also shows the online-help pop-up: a small modal dialog with the help
 * text at a point of the screen and an OK button.
 */
#ifndef QUARN_RFAPPFRIEND_H
#define QUARN_RFAPPFRIEND_H

#include <cstdint>

#include "quarn/risesman.h"
#include "quarnfw/rfbase.h"
#include "quarnfw/rfdialog.h"
#include "quarnfw/rfwindows.h"
#include "wcctl.h"

class RcApplication;
class RcGenListHdlr;

class RC_API RcApplicationFriend {
public:
    RcApplicationFriend() = default;

    static RcGenListHdlr *GetDialogs(RcApplication *app);
    static RcGenListHdlr *GetFrames(RcApplication *app);
    static RcGenListHdlr *GetWidgets(RcApplication *app);
    static RcGenListHdlr *GetMenuFuncRegister(RcApplication *app);
    static RtEntity *GetEntityRep(RcApplication *app);
    static WcWnd *GetApplicationWindow(RcApplication *app);

    // The window of a registered dialog, frame or widget goes: its object
    // is reset, deleted with the auto-delete style (0x100 dialogs and
    // widgets, 0x40 frames) and its record removed (a widget's record stays
    // marked while a broadcast walks the registry). 0x40000082 before the
    // application is initialised; 0x40000002 for a null window or a missing
    // registry (with notice 8021 for dialogs and frames); 0 for a window no
    // record names and for a call made while the same kind's removal runs.
    static RtStatus DestroyDialog(RcApplication *app, void *window);
    static RtStatus DestroyFrame(RcApplication *app, void *window);
    static RtStatus DestroyWidget(RcApplication *app, void *window);

    // Shows the help text (null: the kind's) in a modal 200 by 200 pixel
    // dialog at the point with an OK button; returns when the user closes
    // it. Answers 0.
    static RtStatus ApplicationHelp(RcApplication *app, WnPoint *point, unsigned kind, void *text, void *unused1,
                                    void *unused2);
};

// The online-help pop-up: a modal basic dialog that shows its text.
class RC_API RcHelp_DialogWindow : public RcDialogWindow {
public:
    RcHelp_DialogWindow(const char *text, int x, int y);
    ~RcHelp_DialogWindow() override;
    // Puts the text into the dialog, shows OK alone and moves the dialog to
    // its point, 200 by 200 pixels.
    RtStatus AddModalWidgets() override;
    const WcString &GetHelpText() const { return m_text; }

    // The control that shows the text.
    enum : uint32_t { ID_TEXT = 50100 };

private:
    WcString m_text;
    WcStatic m_textControl;
    int m_x;
    int m_y;
};

#endif
