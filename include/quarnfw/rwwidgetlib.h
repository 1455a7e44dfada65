/*
 * rwwidgetlib.h - the widget library's registration with the framework:
 * its widget kinds (ids 51 to 99 less 65, 66, 82, 86 and 88), each under
 * its create function and the catalogue text of its name, and its menu
 * function for the menu types 12, 13, 14, 16 and 17.
 *
 * The library's initialisation calls RfWidgetLibRegister once, after
 * RfInitialise and before the host's application object is made; from then
 * on a wrapper's RcWidget::Create finds the create function of its id.
 */
#ifndef QUARN_RWWIDGETLIB_H
#define QUARN_RWWIDGETLIB_H

#include "quarn/ribase.h"
#include "quarnfw/rfbase.h"

class WcMenu;

/* Registers the menu function and then every widget kind of the library
 * (kind 2) in the library's order. 0x40000082 without framework application
 * (nothing is registered); the status of a failed menu-function
 * registration (no kind is registered then) - a menu function that is
 * listed already is kept and the kinds are registered; otherwise the OR of
 * the kinds' registration statuses: every kind is tried, and a kind that
 * cannot be registered (its id taken, no memory) makes the answer a
 * failure, with the framework's notice (8021 to 8024). A name missing from
 * the catalogue registers the kind with an empty name. */
RC_API RtStatus RfWidgetLibRegister();

/* The library's menu function: for types 12, 13, 14, 16 and 17 a new menu
 * bar holding one pop-up with the type's commands, titled by the type's
 * title text; null for every other type. An item whose text is missing in
 * the catalogue is left out; without the title text the bar stays empty.
 * Null when a menu or the menu object cannot be made. The caller owns the
 * menu object and the menu attached to it. */
RC_API WcMenu *RfWidgetLibCreateMenu(int menuType);

#endif
