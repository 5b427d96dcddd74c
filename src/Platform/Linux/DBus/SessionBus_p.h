#pragma once
#include <QString>
#include <QByteArray>
#include <memory>
#include <optional>

struct DBusConnection;
struct DBusMessage;

namespace pictokey::linuxdbus {

struct ConnectionUnref {
    void operator()(DBusConnection* connection) const;
};
struct MessageUnref {
    void operator()(DBusMessage* message) const;
};
using ConnectionPtr = std::unique_ptr<DBusConnection, ConnectionUnref>;
using MessagePtr = std::unique_ptr<DBusMessage, MessageUnref>;

// libdbus's shared connection to the session bus, or null when there is none.
ConnectionPtr sessionBus();

// Sends a method call and waits up to timeoutMs for its reply: null when none
// came, with the error's name and message in *whyNot.
MessagePtr callBlocking(DBusConnection* connection, DBusMessage* message, int timeoutMs, QString* whyNot = nullptr);

// A private connection to the bus at this address (the session bus's when empty), registered
// with a Hello answered within timeoutMs; null when there is no such bus or it did not answer
// in time. Never starts a bus. The caller closes and unrefs it.
DBusConnection* openPrivate(const QByteArray& address, int timeoutMs);
// The session bus's address: DBUS_SESSION_BUS_ADDRESS, or the user's runtime bus when its socket exists.
QByteArray sessionBusAddress();
// The bus daemon's NameHasOwner and AddMatch, each bounded by timeoutMs (libdbus's own
// helpers wait its default 25 s): none or false when the bus did not answer in time.
std::optional<bool> nameHasOwner(DBusConnection* connection, const char* name, int timeoutMs);
bool addMatch(DBusConnection* connection, const QByteArray& rule, int timeoutMs);

} // namespace pictokey::linuxdbus
