#pragma once
#include <QtGlobal>

namespace pictokey::linuxwindows {

// Keeps a window of this program out of the taskbar, or lets it in again, through the
// window's _NET_WM_STATE_SKIP_TASKBAR state; its type and everything else stay. A window
// not on screen gets the state in its property (kept when it is shown); a window on screen
// asks the window manager. Main thread; nothing happens off an X11 session.
void setSkipTaskbar(quintptr window, bool skip);

// Whether the window's state says it skips the taskbar (for tests and diagnostics).
bool skipsTaskbar(quintptr window);

} // namespace pictokey::linuxwindows
