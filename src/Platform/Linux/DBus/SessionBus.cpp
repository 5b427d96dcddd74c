#include "Platform/Linux/DBus/SessionBus_p.h"

#include <dbus/dbus.h>
#include <unistd.h>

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

QByteArray sessionBusAddress()
{
    if (const QByteArray given = qgetenv("DBUS_SESSION_BUS_ADDRESS"); !given.isEmpty())
        return given;
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.isEmpty() || ::access((runtime + "/bus").constData(), F_OK) != 0)
        return {};
    return "unix:path=" + runtime + "/bus";
}

DBusConnection* openPrivate(const QByteArray& address, int timeoutMs)
{
    const QByteArray where = address.isEmpty() ? sessionBusAddress() : address;
    if (where.isEmpty())
        return nullptr;
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* connection = dbus_connection_open_private(where.constData(), &error);
    dbus_error_free(&error);
    if (!connection)
        return nullptr;
    dbus_connection_set_exit_on_disconnect(connection, FALSE);
    // The Hello that dbus_bus_register would send, with a time-out of our own.
    const MessagePtr hello(
        dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "Hello"));
    const MessagePtr reply = hello ? callBlocking(connection, hello.get(), timeoutMs) : nullptr;
    const char* unique = nullptr;
    if (!reply || !dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_STRING, &unique, DBUS_TYPE_INVALID) || !unique
        || !dbus_bus_set_unique_name(connection, unique)) {
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
        return nullptr;
    }
    return connection;
}

std::optional<bool> nameHasOwner(DBusConnection* connection, const char* name, int timeoutMs)
{
    const MessagePtr message(
        dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "NameHasOwner"));
    if (!connection || !message || !dbus_message_append_args(message.get(), DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID))
        return std::nullopt;
    const MessagePtr reply = callBlocking(connection, message.get(), timeoutMs);
    dbus_bool_t owned = FALSE;
    if (!reply || !dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_BOOLEAN, &owned, DBUS_TYPE_INVALID))
        return std::nullopt;
    return owned != FALSE;
}

bool addMatch(DBusConnection* connection, const QByteArray& rule, int timeoutMs)
{
    const MessagePtr message(
        dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "AddMatch"));
    const char* text = rule.constData();
    if (!connection || !message || !dbus_message_append_args(message.get(), DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID))
        return false;
    return callBlocking(connection, message.get(), timeoutMs) != nullptr;
}

} // namespace pictokey::linuxdbus
