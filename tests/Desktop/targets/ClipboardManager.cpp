// A small clipboard manager for the desktop tests: it owns CLIPBOARD_MANAGER and,
// asked with SAVE_TARGETS by the clipboard's owner (as that owner quits), copies
// every target of CLIPBOARD and then serves them itself. Says "ready <pid>" on
// standard output once it owns CLIPBOARD_MANAGER and "saved <count>" after each
// hand-over; quits on "quit" or the end of its standard input.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "SelectionClient.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

Display* dpy = nullptr;
Window window = None;
std::map<Atom, std::string> saved; // target -> bytes served as CLIPBOARD
std::map<Atom, Atom> savedTypes;   // target -> property type it came with

Atom atom(const char* name)
{
    return selection_client::atom(dpy, name);
}

bool awaitNotify(XEvent* out)
{
    return selection_client::awaitNotify(dpy, window, out);
}

// One target of CLIPBOARD, as its owner converts it onto our window.
bool fetch(Atom target, std::string* bytes, Atom* type, int* format)
{
    const Atom property = atom("MANAGER_DATA");
    XDeleteProperty(dpy, window, property);
    XConvertSelection(dpy, atom("CLIPBOARD"), target, property, window, CurrentTime);
    XFlush(dpy);
    XEvent event;
    if (!awaitNotify(&event) || event.xselection.property == None)
        return false;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, window, property, 0, 0x1fffffff, True, AnyPropertyType, type, format, &count,
                           &remaining, &data)
        != Success)
        return false;
    const size_t unit = *format == 32 ? sizeof(long) : *format == 16 ? sizeof(short) : 1;
    bytes->assign(reinterpret_cast<const char*>(data), count * unit);
    if (data)
        XFree(data);
    return *type != atom("INCR"); // large data is not kept by this small manager
}

// SAVE_TARGETS: copy every target the owner lists, then own CLIPBOARD with them.
bool saveClipboard()
{
    std::string list;
    Atom type = None;
    int format = 0;
    if (!fetch(atom("TARGETS"), &list, &type, &format) || format != 32)
        return false;
    std::vector<Atom> targets(list.size() / sizeof(long));
    for (size_t i = 0; i < targets.size(); ++i)
        targets[i] = Atom(reinterpret_cast<const long*>(list.data())[i]);
    saved.clear();
    savedTypes.clear();
    for (Atom target : targets) {
        if (target == atom("TARGETS") || target == atom("MULTIPLE") || target == atom("TIMESTAMP")
            || target == atom("SAVE_TARGETS"))
            continue;
        std::string bytes;
        if (fetch(target, &bytes, &type, &format) && format == 8) {
            saved[target] = bytes;
            savedTypes[target] = type;
        }
    }
    XSetSelectionOwner(dpy, atom("CLIPBOARD"), window, CurrentTime);
    std::printf("saved %zu\n", saved.size());
    std::fflush(stdout);
    return XGetSelectionOwner(dpy, atom("CLIPBOARD")) == window;
}

void answer(const XSelectionRequestEvent& request, bool done)
{
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = dpy;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    reply.property = done ? (request.property == None ? request.target : request.property) : None;
    XSendEvent(dpy, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(dpy);
}

void serve(const XSelectionRequestEvent& request)
{
    const Atom property = request.property == None ? request.target : request.property;
    if (request.selection == atom("CLIPBOARD_MANAGER")) {
        if (request.target == atom("SAVE_TARGETS")) {
            answer(request, saveClipboard());
        } else if (request.target == atom("TARGETS")) {
            const long list[] = {long(atom("TARGETS")), long(atom("SAVE_TARGETS"))};
            XChangeProperty(dpy, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(list), 2);
            answer(request, true);
        } else {
            answer(request, false);
        }
        return;
    }
    if (request.target == atom("TARGETS")) {
        std::vector<long> list{long(atom("TARGETS"))};
        for (const auto& entry : saved)
            list.push_back(long(entry.first));
        XChangeProperty(dpy, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(list.data()), int(list.size()));
        answer(request, true);
        return;
    }
    const auto found = saved.find(request.target);
    if (found == saved.end()) {
        answer(request, false);
        return;
    }
    XChangeProperty(dpy, request.requestor, property, savedTypes[request.target], 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(found->second.data()), int(found->second.size()));
    answer(request, true);
}

} // namespace

int main()
{
    dpy = XOpenDisplay(nullptr);
    if (!dpy)
        return 1;
    window = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), -10, -10, 1, 1, 0, 0, 0);
    XSetSelectionOwner(dpy, atom("CLIPBOARD_MANAGER"), window, CurrentTime);
    if (XGetSelectionOwner(dpy, atom("CLIPBOARD_MANAGER")) != window)
        return 2;
    std::printf("ready %d\n", int(::getpid()));
    std::fflush(stdout);
    selection_client::runUntilQuit(dpy, [](XEvent& event) {
        if (event.type == SelectionRequest)
            serve(event.xselectionrequest);
    });
    XCloseDisplay(dpy);
    return 0;
}
