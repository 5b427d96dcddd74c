#pragma once
#include <QString>
#include <memory>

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

} // namespace pictokey::linuxdbus
