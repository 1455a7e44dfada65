// rcappint.h - what the application object's files share: the slots of the
// registries' records and the walk over a record list.
#ifndef QUARN_FW_CORE_RCAPPINT_H
#define QUARN_FW_CORE_RCAPPINT_H

#include "quarnfw/rfgenlist.h"

class RcWidget;

namespace rcapp {

// Kind records.
enum { KIND_ID = 0, KIND_CREATE = 1, KIND_NAME = 2 };
// Dialog and frame records.
enum { WIN_OBJECT = 0, WIN_WINDOW = 1, WIN_HANDLE = 2 };
// Widget records and their states.
enum { WIDGET_OBJECT = 0, WIDGET_WINDOW = 1, WIDGET_CONTAINER = 2, WIDGET_STATE = 3, WIDGET_HANDLE = 4 };
enum { STATE_LIVE = 0, STATE_DESTROYED_IN_WALK = 1, STATE_DESTROYING = 2 };

// Calls f for each entry from the head (newest first) while it answers
// true; f may remove the entry it is given.
template <typename F>
void eachEntry(const RcGenListHdlr *list, F f) {
    RcGenListEntry *head = list ? list->Head() : nullptr;
    for (RcGenListEntry *e = head; e;) {
        RcGenListEntry *next = e->next == head ? nullptr : e->next;
        if (!f(e)) return;
        e = next;
    }
}

// A widget whose window sits in a container window's layout leaves that
// layout (redraw as the container's RemoveWidget takes it), so that no
// layout keeps a widget that is going away.
void leaveContainerLayout(RcWidget *widget, int redraw);

}   // namespace rcapp

#endif
