#pragma once
// What the small X clients among the test targets share: atoms, the wait for
// the answer to a conversion of their own, and their loop over X events until
// "quit" or the end of standard input.
#include <X11/Xlib.h>

#include <functional>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace selection_client {

inline Atom atom(Display* dpy, const char* name)
{
    return XInternAtom(dpy, name, False);
}

// Waits for the SelectionNotify answering the window's own conversion (two seconds at most).
inline bool awaitNotify(Display* dpy, Window window, XEvent* out)
{
    for (int i = 0; i < 200; ++i) {
        if (XCheckTypedWindowEvent(dpy, window, SelectionNotify, out))
            return true;
        pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
        ::poll(&fd, 1, 10);
        XPending(dpy);
    }
    return false;
}

// Hands every X event to onEvent until "quit" or the end of standard input.
inline void runUntilQuit(Display* dpy, const std::function<void(XEvent&)>& onEvent)
{
    std::string input;
    for (;;) {
        while (XPending(dpy) > 0) {
            XEvent event;
            XNextEvent(dpy, &event);
            onEvent(event);
        }
        pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        ::poll(fds, 2, -1);
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            char buffer[256];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0)
                return;
            input.append(buffer, size_t(n));
            if (input.find("quit") != std::string::npos)
                return;
        }
    }
}

} // namespace selection_client
