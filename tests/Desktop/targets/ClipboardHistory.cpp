// A clipboard history for the desktop tests, as the common clipboard managers
// keep one: it hears of every new CLIPBOARD owner (XFixes) and at once reads
// the text it offers, without ever owning the clipboard itself. Says
// "ready <pid>" on standard output once it listens and "copied <n> <bytes>"
// after its n-th read (bytes -1 when the owner gave no text); quits on "quit"
// or the end of its standard input.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <cstdio>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {

Display* dpy = nullptr;
Window window = None;
int copies = 0;

Atom atom(const char* name)
{
    return XInternAtom(dpy, name, False);
}

// The owner's answer to our conversion (two seconds at most).
bool awaitNotify(XEvent* out)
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

long readText()
{
    const Atom property = atom("HISTORY_TEXT");
    XDeleteProperty(dpy, window, property);
    XConvertSelection(dpy, atom("CLIPBOARD"), atom("UTF8_STRING"), property, window, CurrentTime);
    XFlush(dpy);
    XEvent event;
    if (!awaitNotify(&event) || event.xselection.property == None)
        return -1;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, window, property, 0, 0x1fffffff, True, AnyPropertyType, &type, &format, &count,
                           &remaining, &data)
        != Success)
        return -1;
    if (data)
        XFree(data);
    return type == atom("INCR") ? -1 : long(count);
}

} // namespace

int main()
{
    dpy = XOpenDisplay(nullptr);
    if (!dpy)
        return 1;
    int eventBase = 0, errorBase = 0;
    if (!XFixesQueryExtension(dpy, &eventBase, &errorBase))
        return 2;
    window = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), -10, -10, 1, 1, 0, 0, 0);
    XFixesSelectSelectionInput(dpy, window, atom("CLIPBOARD"), XFixesSetSelectionOwnerNotifyMask);
    XSync(dpy, False);
    std::printf("ready %d\n", int(::getpid()));
    std::fflush(stdout);
    std::string input;
    for (;;) {
        while (XPending(dpy) > 0) {
            XEvent event;
            XNextEvent(dpy, &event);
            if (event.type != eventBase + XFixesSelectionNotify)
                continue;
            const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
            if (notify.owner == None)
                continue;
            const long bytes = readText();
            std::printf("copied %d %ld\n", ++copies, bytes);
            std::fflush(stdout);
        }
        pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        ::poll(fds, 2, -1);
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            char buffer[256];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0)
                break;
            input.append(buffer, size_t(n));
            if (input.find("quit") != std::string::npos)
                break;
        }
    }
    XCloseDisplay(dpy);
    return 0;
}
