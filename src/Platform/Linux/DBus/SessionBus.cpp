#include "Platform/Linux/DBus/SessionBus_p.h"

#include <dbus/dbus.h>

namespace pictokey::linuxdbus {

void ConnectionUnref::operator()(DBusConnection* connection) const
{
    if (connection)
        dbus_connection_unref(connection);
}

void MessageUnref::operator()(DBusMessage* message) const
{
    if (message)
        dbus_message_unref(message);
}

ConnectionPtr sessionBus()
{
    DBusError error;
    dbus_error_init(&error);
    ConnectionPtr session(dbus_bus_get(DBUS_BUS_SESSION, &error));
    dbus_error_free(&error);
    return session;
}

MessagePtr callBlocking(DBusConnection* connection, DBusMessage* message, int timeoutMs, QString* whyNot)
{
    DBusError error;
    dbus_error_init(&error);
    MessagePtr reply(dbus_connection_send_with_reply_and_block(connection, message, timeoutMs, &error));
    if (!reply && whyNot) {
        *whyNot = QString::fromUtf8(error.name ? error.name : "") + u' '
            + QString::fromUtf8(error.message ? error.message : "");
    }
    dbus_error_free(&error);
    return reply;
}

} // namespace pictokey::linuxdbus
