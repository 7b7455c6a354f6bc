// Opening submenus as a user would: the Contextual Menu Manager tells the
// plug-ins that a menu is about to open with a kEventMenuPopulate event to
// the application event target, where a plug-in in deferred mode fills the
// menu in. Everything runs on the main thread, as the plug-ins do.
#pragma once

#include <Carbon/Carbon.h>

namespace vantlow::host {

// Tells the plug-ins that menu is about to open: a kEventMenuPopulate event
// with the menu as its direct object, sent to the application event target,
// where a plug-in's populate handler may change the menu. The cancel latch
// is cleared before and standard output flushed after, as for any call into
// a plug-in. The result is the dispatch's: eventNotHandledErr when no
// handler took the event (or a handler failed); paramErr for a null menu;
// memFullErr when the event cannot be made or the application target
// cannot be had.
OSStatus PopulateMenu(MenuRef menu);

// Opens every submenu below menu, depth first in item order, as a user who
// moves through the whole menu would: each submenu is populated before its
// own items are looked at. A populate that nobody handled is no error; the
// result is noErr unless an event could not be made or sent.
OSStatus OpenAllSubmenus(MenuRef menu);

} // namespace vantlow::host
