#include "TypeKeys.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <thread>
#include <unistd.h>
#include <vector>

namespace pictokey::targets {

bool typeThroughServer(const std::string& text)
{
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy)
        return false;
    struct Stroke {
        KeyCode code;
        bool shift;
    };
    std::vector<Stroke> strokes;
    for (const char c : text) {
        const auto sym = KeySym(static_cast<unsigned char>(c)); // printable ASCII key symbols equal their codes
        const KeyCode code = XKeysymToKeycode(dpy, sym);
        if (!code) {
            XCloseDisplay(dpy);
            return false;
        }
        strokes.push_back({code, XkbKeycodeToKeysym(dpy, code, 0, 0) != sym});
    }
    const KeyCode shift = XKeysymToKeycode(dpy, XK_Shift_L);
    for (const Stroke& stroke : strokes) {
        if (stroke.shift)
            XTestFakeKeyEvent(dpy, shift, True, CurrentTime);
        XTestFakeKeyEvent(dpy, stroke.code, True, CurrentTime);
        XTestFakeKeyEvent(dpy, stroke.code, False, CurrentTime);
        if (stroke.shift)
            XTestFakeKeyEvent(dpy, shift, False, CurrentTime);
    }
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return true;
}

void reportTypedOnSelection()
{
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy)
        return;
    const long pid = long(::getpid());
    XChangeProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "PICTOKEY_TYPED_ON_SELECTION", False), XA_CARDINAL,
                    32, PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    XSync(dpy, False);
    XCloseDisplay(dpy);
}

void typeThenReturnSoon(const std::string& text, int milliseconds)
{
    std::thread([text, milliseconds] {
        if (!typeThroughServer(text))
            return;
        Display* dpy = XOpenDisplay(nullptr);
        if (!dpy)
            return;
        const KeyCode enter = XKeysymToKeycode(dpy, XK_Return);
        // The user's timing between two keys: the server holds Return back that long after the
        // last letter, so no wait of this process stands between them.
        XTestFakeKeyEvent(dpy, enter, True, static_cast<unsigned long>(std::max(milliseconds, 0)));
        XTestFakeKeyEvent(dpy, enter, False, CurrentTime);
        XSync(dpy, False);
        XCloseDisplay(dpy);
    }).detach();
}

} // namespace pictokey::targets
