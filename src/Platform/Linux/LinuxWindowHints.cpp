#include "Platform/Linux/LinuxWindowHints.h"

#include <QGuiApplication>
#include <QList>
#include <QtGui/qguiapplication_platform.h>

#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace pictokey::linuxwindows {

namespace {

// Qt's own connection: the windows are Qt's, and the change goes out in order with its requests.
xcb_connection_t* connection()
{
    auto* native = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return native ? native->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, false, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return result;
}

QList<xcb_atom_t> states(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property)
{
    QList<xcb_atom_t> found;
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, false, window, property, XCB_ATOM_ATOM, 0, 1024), nullptr);
    if (reply && reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        const int count = xcb_get_property_value_length(reply) / int(sizeof(xcb_atom_t));
        for (int i = 0; i < count; ++i)
            found.append(atoms[i]);
    }
    free(reply);
    return found;
}

} // namespace

void setSkipTaskbar(quintptr window, bool skip)
{
    xcb_connection_t* c = connection();
    if (!c || !window)
        return;
    const auto id = xcb_window_t(window);
    const xcb_atom_t state = atom(c, "_NET_WM_STATE");
    const xcb_atom_t skipTaskbar = atom(c, "_NET_WM_STATE_SKIP_TASKBAR");
    if (state == XCB_ATOM_NONE || skipTaskbar == XCB_ATOM_NONE)
        return;
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, id), nullptr);
    if (!attributes)
        return;
    const bool mapped = attributes->map_state != XCB_MAP_STATE_UNMAPPED;
    free(attributes);
    if (mapped) {
        // A managed window's state belongs to the window manager: ask it.
        xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr);
        if (!geometry)
            return;
        const xcb_window_t root = geometry->root;
        free(geometry);
        xcb_client_message_event_t event;
        memset(&event, 0, sizeof(event));
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = id;
        event.type = state;
        event.data.data32[0] = skip ? 1 : 0; // _NET_WM_STATE_ADD or _REMOVE
        event.data.data32[1] = skipTaskbar;
        event.data.data32[3] = 1; // from an application
        xcb_send_event(c, false, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
    } else {
        // Not on screen: the property itself, merged with what is there (Qt keeps it when it maps).
        QList<xcb_atom_t> atoms = states(c, id, state);
        if (atoms.contains(skipTaskbar) == skip)
            return;
        if (skip)
            atoms.append(skipTaskbar);
        else
            atoms.removeAll(skipTaskbar);
        if (atoms.isEmpty())
            xcb_delete_property(c, id, state);
        else
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32, uint32_t(atoms.size()),
                                atoms.constData());
    }
    xcb_flush(c);
}

bool skipsTaskbar(quintptr window)
{
    xcb_connection_t* c = connection();
    if (!c || !window)
        return false;
    return states(c, xcb_window_t(window), atom(c, "_NET_WM_STATE")).contains(atom(c, "_NET_WM_STATE_SKIP_TASKBAR"));
}

} // namespace pictokey::linuxwindows
