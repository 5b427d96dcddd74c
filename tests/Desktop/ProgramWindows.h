#pragma once
// The desktop's own view of a process's windows, read over X: which windows a process made
// (its _NET_WM_PID), where they hang, and whether its inline panel is on screen. For tests of
// the running program, which act once the desktop shows what the program did.
#include "Platform/Linux/X11/XConnection.h"

#include <QList>
#include <QRect>

#include <optional>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace pictokey::testing::programWindows {

// The process that made a window, as its _NET_WM_PID says; 0 when it does not say.
inline int32_t pidOf(XConnection& x, Window window)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    int32_t pid = 0;
    if (XGetWindowProperty(x.display(), window, x.atom("_NET_WM_PID"), 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data)
            == 0
        && data && format == 32 && count == 1)
        pid = int32_t(*reinterpret_cast<unsigned long*>(data));
    if (data)
        XFree(data);
    return pid;
}

// Every window of the process below `parent`, depth-first.
inline void windowsOf(XConnection& x, Window parent, int32_t pid, QList<Window>& found, int depth = 0)
{
    Window root = 0;
    Window up = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (depth > 8 || !XQueryTree(x.display(), parent, &root, &up, &children, &count))
        return;
    for (unsigned int i = 0; i < count; ++i) {
        if (pidOf(x, children[i]) == pid)
            found.append(children[i]);
        windowsOf(x, children[i], pid, found, depth + 1);
    }
    if (children)
        XFree(children);
}

inline QList<Window> windowsOf(XConnection& x, int32_t pid)
{
    QList<Window> found;
    windowsOf(x, x.rootWindow(), pid, found);
    return found;
}

// The popup of at least that height the process shows, if any: its inline panel or its tray menu
// (both are windows the window manager does not manage).
inline std::optional<Window> shownPopup(XConnection& x, int32_t pid, int minimumHeight = 40)
{
    for (Window window : windowsOf(x, pid)) {
        XWindowAttributes shown;
        if (XGetWindowAttributes(x.display(), window, &shown) && shown.override_redirect
            && shown.map_state == IsViewable && shown.height > minimumHeight)
            return window;
    }
    return std::nullopt;
}

inline bool showsPopup(XConnection& x, int32_t pid, int minimumHeight = 40)
{
    return shownPopup(x, pid, minimumHeight).has_value();
}

// Where the window shows on the root window (y downwards), or an empty rectangle.
inline QRect frameOf(XConnection& x, Window window)
{
    XWindowAttributes attributes;
    int rootX = 0;
    int rootY = 0;
    Window child = 0;
    if (!XGetWindowAttributes(x.display(), window, &attributes)
        || !XTranslateCoordinates(x.display(), window, x.rootWindow(), 0, 0, &rootX, &rootY, &child))
        return {};
    return QRect(rootX, rootY, attributes.width, attributes.height);
}

// The process's windows that the window manager shows (not its popups), at least that wide.
inline QList<Window> shownWindows(XConnection& x, int32_t pid, int minimumWidth = 100)
{
    QList<Window> shown;
    for (Window window : windowsOf(x, pid)) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(x.display(), window, &attributes) && !attributes.override_redirect
            && attributes.map_state == IsViewable && attributes.width >= minimumWidth)
            shown.append(window);
    }
    return shown;
}

// What the window manager's close button does: WM_DELETE_WINDOW to the window.
inline void askToClose(XConnection& x, Window window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = x.atom("WM_PROTOCOLS");
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(x.atom("WM_DELETE_WINDOW"));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(x.display(), window, False, NoEventMask, &event);
    XSync(x.display(), False);
}

} // namespace pictokey::testing::programWindows
