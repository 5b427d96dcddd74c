#pragma once
// Small helpers the keyboard, posting and pasteboard desktop tests share, on
// top of the desktop fixture. Include after <gtest/gtest.h>: X11's macros
// clash with names in GoogleTest.
#include "DesktopFixture.h"
#include "Platform/Linux/X11/XConnection.h"

#include <QGuiApplication>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace pictokey::testing {

inline bool onX11Desktop()
{
    return QGuiApplication::platformName() == QStringLiteral("xcb") && !qEnvironmentVariableIsEmpty("DISPLAY");
}

// Lets the desktop run for a moment: for checking that something does NOT happen.
inline void pauseFor(double seconds = 0.3)
{
    waitFor([] { return false; }, seconds);
}

// Focuses the field and waits until its window is the active one.
inline bool focusAndWait(TargetApp& target, const QString& field)
{
    if (!target.focus(field))
        return false;
    auto x = XConnection::open();
    return x && waitFor([&] { return x->activeWindowPid() == target.pid(); }, 5.0);
}

inline QString textOf(TargetApp& target, const QString& field)
{
    const auto read = target.read(field);
    return read ? read->text : QStringLiteral("<no answer>");
}

inline bool waitForText(TargetApp& target, const QString& field, const QString& expected, double seconds = 3.0)
{
    return waitFor([&] { return textOf(target, field) == expected; }, seconds);
}

inline bool waitForCaret(TargetApp& target, const QString& field, int64_t caret, double seconds = 3.0)
{
    return waitFor(
        [&] {
            const auto read = target.read(field);
            return read && read->caret == caret;
        },
        seconds);
}

// Whether no other client holds the key on the root window: a grab of our own, made and let go at once,
// is refused while another client (a tap) has it.
inline bool keyIsFree(unsigned long keysym, unsigned modifiers, const QByteArray& display = {})
{
    auto x = XConnection::open(display);
    if (!x)
        return false;
    const unsigned code = XKeysymToKeycode(x->display(), keysym);
    XConnection::ErrorTrap trap(*x);
    XGrabKey(x->display(), int(code), modifiers, x->rootWindow(), False, GrabModeAsync, GrabModeAsync);
    const bool free = trap.sync() == 0;
    XUngrabKey(x->display(), int(code), modifiers, x->rootWindow());
    XSync(x->display(), False);
    return free;
}

// A click of a mouse button at a root position, from a connection of its own.
inline void clickAt(XConnection& x, int rootX, int rootY, unsigned button)
{
    XTestFakeMotionEvent(x.display(), -1, rootX, rootY, CurrentTime);
    XTestFakeButtonEvent(x.display(), button, True, CurrentTime);
    XTestFakeButtonEvent(x.display(), button, False, CurrentTime);
    XSync(x.display(), False);
}

} // namespace pictokey::testing
