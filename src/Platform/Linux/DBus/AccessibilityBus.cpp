#include "Platform/Linux/DBus/AccessibilityBus_p.h"

#include "Platform/Linux/DBus/SessionBus_p.h"

#include <QtGlobal>
#include <dbus/dbus.h>

namespace pictokey::linuxdbus {

bool accessibilityBusKnown()
{
    if (!qEnvironmentVariableIsEmpty("AT_SPI_BUS_ADDRESS"))
        return true;
    const ConnectionPtr session = sessionBus();
    if (!session)
        return false;
    const MessagePtr message(
        dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress"));
    if (!message)
        return false;
    // Only a running bus launcher answers: the call names no auto-start.
    dbus_message_set_auto_start(message.get(), FALSE);
    const MessagePtr reply = callBlocking(session.get(), message.get(), 1000);
    if (!reply)
        return false;
    const char* address = nullptr;
    DBusError error;
    dbus_error_init(&error);
    const bool read = dbus_message_get_args(reply.get(), &error, DBUS_TYPE_STRING, &address, DBUS_TYPE_INVALID);
    dbus_error_free(&error);
    return read && address && *address;
}

} // namespace pictokey::linuxdbus
