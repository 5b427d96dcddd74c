// A clipboard history for the desktop tests, as the common clipboard managers
// keep one: it hears of every new CLIPBOARD owner (XFixes) and at once reads
// the text it offers, without ever owning the clipboard itself. Says
// "ready <pid>" on standard output once it listens and "copied <n> <bytes>"
// after its n-th read (bytes -1 when the owner gave no text); quits on "quit"
// or the end of its standard input.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include "SelectionClient.h"

#include <cstdio>
#include <unistd.h>

namespace {

Display* dpy = nullptr;
Window window = None;
int copies = 0;

Atom atom(const char* name)
{
    return selection_client::atom(dpy, name);
}

bool awaitNotify(XEvent* out)
{
    return selection_client::awaitNotify(dpy, window, out);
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
    selection_client::runUntilQuit(dpy, [eventBase](XEvent& event) {
        if (event.type != eventBase + XFixesSelectionNotify)
            return;
        const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
        if (notify.owner == None)
            return;
        const long bytes = readText();
        std::printf("copied %d %ld\n", ++copies, bytes);
        std::fflush(stdout);
    });
    XCloseDisplay(dpy);
    return 0;
}
