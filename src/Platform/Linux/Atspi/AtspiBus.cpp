#include "Platform/Linux/Atspi/AtspiBus_p.h"

#include "Foundation/Log.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <chrono>
#include <cstring>

#include <dbus/dbus.h>

namespace pictokey::atspi {

namespace {

const Log& busLog()
{
    static const Log log(QStringLiteral("accessibility"));
    return log;
}

int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

constexpr const char* focusEvent = "object:state-changed:focused";
constexpr const char* focusMatch =
    "type='signal',interface='org.a11y.atspi.Event.Object',member='StateChanged',arg0='focused'";

// The accessibility bus's address: the environment's, or the one the session's bus launcher gives.
QByteArray busAddress(bool mayStart, int timeoutMs, QString* whyNot)
{
    const QByteArray fromEnvironment = qgetenv("AT_SPI_BUS_ADDRESS");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    const linuxdbus::ConnectionPtr session = linuxdbus::sessionBus();
    if (!session) {
        *whyNot = QStringLiteral("no session bus");
        return {};
    }
    const linuxdbus::MessagePtr message(
        dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress"));
    if (!message)
        return {};
    // After a loss the bus is the session's to start again, never this program's.
    dbus_message_set_auto_start(message.get(), mayStart);
    const linuxdbus::MessagePtr reply = linuxdbus::callBlocking(session.get(), message.get(), timeoutMs, whyNot);
    if (!reply)
        return {};
    const char* address = nullptr;
    DBusError error;
    dbus_error_init(&error);
    const bool read = dbus_message_get_args(reply.get(), &error, DBUS_TYPE_STRING, &address, DBUS_TYPE_INVALID);
    dbus_error_free(&error);
    return read && address ? QByteArray(address) : QByteArray();
}

void onDispatchStatus(DBusConnection*, DBusDispatchStatus status, void* data)
{
    if (status == DBUS_DISPATCH_DATA_REMAINS)
        static_cast<Bus*>(data)->scheduleDrainFromLibdbus();
}

} // namespace

Bus& Bus::instance()
{
    // Never destroyed: its socket notifier must not outlive the event loop's teardown.
    static Bus* bus = new Bus;
    return *bus;
}

DBusConnection* Bus::connection(QString* whyNot)
{
    if (connection_ && !dbus_connection_get_is_connected(connection_))
        lose("disconnected");
    if (connection_)
        return connection_;
    if (!gate_.tryAttempt(nowMs())) {
        if (whyNot)
            *whyNot = QStringLiteral("the accessibility bus was unreachable less than a second ago");
        return nullptr;
    }
    QString why;
    if (!open(generation_ == 0, &why)) {
        if (outage_.failed() == OutageReport::Change::Lost)
            busLog().write(QStringLiteral("bus-unreachable"));
        if (whyNot)
            *whyNot = why;
        return nullptr;
    }
    return connection_;
}

bool Bus::open(bool first, QString* whyNot)
{
    const int timeoutMs = first ? firstConnectTimeoutMs : connectTimeoutMs;
    const QByteArray address = busAddress(first, timeoutMs, whyNot);
    if (address.isEmpty()) {
        if (whyNot->isEmpty())
            *whyNot = QStringLiteral("the session has no accessibility bus");
        return false;
    }
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* connection = dbus_connection_open_private(address.constData(), &error);
    dbus_error_free(&error);
    if (!connection) {
        *whyNot = QStringLiteral("the accessibility bus refused the connection");
        return false;
    }
    dbus_connection_set_exit_on_disconnect(connection, FALSE);
    // The greeting by hand: libdbus's own waits up to 25 s for a bus that hangs.
    const linuxdbus::MessagePtr hello(
        dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello"));
    if (!hello || !linuxdbus::callBlocking(connection, hello.get(), timeoutMs, whyNot)) {
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
        return false;
    }
    connection_ = connection;
    ++generation_;
    gate_.reset();
    dbus_connection_set_dispatch_status_function(connection_, onDispatchStatus, this, nullptr);
    if (QCoreApplication::instance()) {
        int fd = -1;
        if (dbus_connection_get_unix_fd(connection_, &fd) && fd >= 0) {
            notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
            QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { drain(); });
        }
    }
    if (focusHandler_)
        listenForFocus();
    if (outage_.connected() == OutageReport::Change::Back)
        busLog().write(QStringLiteral("bus-back"), {{QStringLiteral("generation"), QString::number(generation_)}});
    return true;
}

void Bus::lose(const char* reason)
{
    if (!connection_)
        return;
    if (notifier_) {
        // The loss may be noticed inside the notifier's own signal.
        notifier_->setEnabled(false);
        notifier_.release()->deleteLater();
    }
    dbus_connection_set_dispatch_status_function(connection_, nullptr, nullptr, nullptr);
    dbus_connection_close(connection_);
    dbus_connection_unref(connection_);
    connection_ = nullptr;
    // The bus may be back already (a restart): the next use may try at once.
    gate_.reset();
    if (outage_.failed() == OutageReport::Change::Lost)
        busLog().write(QStringLiteral("bus-lost"), {{QStringLiteral("reason"), QString::fromLatin1(reason)}});
}

linuxdbus::MessagePtr Bus::call(DBusMessage* message, int timeoutMs, QString* whyNot)
{
    DBusConnection* connection = this->connection();
    if (!connection) {
        if (whyNot)
            *whyNot = QStringLiteral("org.a11y.Bus.Unreachable the accessibility bus is not reachable");
        return nullptr;
    }
    QString why;
    linuxdbus::MessagePtr reply = linuxdbus::callBlocking(connection, message, timeoutMs, &why);
    if (!reply) {
        if (!dbus_connection_get_is_connected(connection) || why.startsWith(QLatin1String(DBUS_ERROR_DISCONNECTED)))
            lose("disconnected");
        if (whyNot)
            *whyNot = why;
    }
    return reply;
}

std::vector<linuxdbus::MessagePtr> Bus::callAll(const QList<DBusMessage*>& messages, int timeoutMs,
                                                QStringList* whyNots)
{
    std::vector<linuxdbus::MessagePtr> replies;
    QStringList whys;
    DBusConnection* connection = this->connection();
    QList<DBusPendingCall*> pending;
    for (DBusMessage* message : messages) {
        DBusPendingCall* call = nullptr;
        if (!connection || !dbus_connection_send_with_reply(connection, message, &call, timeoutMs))
            call = nullptr;
        pending.append(call);
    }
    bool gone = false;
    for (DBusPendingCall* call : pending) {
        linuxdbus::MessagePtr reply;
        QString why = connection ? QStringLiteral(DBUS_ERROR_DISCONNECTED " the call could not be sent")
                                 : QStringLiteral("org.a11y.Bus.Unreachable the accessibility bus is not reachable");
        if (call) {
            dbus_pending_call_block(call);
            reply.reset(dbus_pending_call_steal_reply(call));
            dbus_pending_call_unref(call);
            DBusError error;
            dbus_error_init(&error);
            if (reply && dbus_set_error_from_message(&error, reply.get())) {
                why = QString::fromUtf8(error.name ? error.name : "") + u' '
                    + QString::fromUtf8(error.message ? error.message : "");
                reply.reset();
            }
            dbus_error_free(&error);
        }
        if (!reply && why.startsWith(QLatin1String(DBUS_ERROR_DISCONNECTED)))
            gone = true;
        whys.append(reply ? QString() : why);
        replies.push_back(std::move(reply));
    }
    if (connection && (gone || !dbus_connection_get_is_connected(connection)))
        lose("disconnected");
    if (whyNots)
        *whyNots = whys;
    return replies;
}

void Bus::setFocusHandler(const void* owner, FocusHandler handler)
{
    const bool wasListening = bool(focusHandler_);
    focusOwner_ = owner;
    focusHandler_ = std::move(handler);
    if (focusHandler_ && !wasListening && connection_)
        listenForFocus();
}

void Bus::clearFocusHandler(const void* owner)
{
    if (owner != focusOwner_)
        return;
    focusOwner_ = nullptr;
    focusHandler_ = nullptr;
}

void Bus::listenForFocus()
{
    // Neither waits for its answer: a busy registry must not hold up the caller.
    const QByteArray rule(focusMatch);
    const linuxdbus::MessagePtr match(dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                                   "org.freedesktop.DBus", "AddMatch"));
    const char* ruleText = rule.constData();
    if (match && dbus_message_append_args(match.get(), DBUS_TYPE_STRING, &ruleText, DBUS_TYPE_INVALID)) {
        dbus_message_set_no_reply(match.get(), TRUE);
        dbus_connection_send(connection_, match.get(), nullptr);
    }
    const linuxdbus::MessagePtr reg(dbus_message_new_method_call("org.a11y.atspi.Registry", "/org/a11y/atspi/registry",
                                                                 "org.a11y.atspi.Registry", "RegisterEvent"));
    if (reg) {
        DBusMessageIter args, properties;
        const char* event = focusEvent;
        const char* anyApplication = "";
        dbus_message_iter_init_append(reg.get(), &args);
        dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &event);
        dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "s", &properties);
        dbus_message_iter_close_container(&args, &properties);
        dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &anyApplication);
        dbus_message_set_no_reply(reg.get(), TRUE);
        dbus_connection_send(connection_, reg.get(), nullptr);
    }
    dbus_connection_flush(connection_);
}

void Bus::scheduleDrainFromLibdbus()
{
    // Called inside libdbus: only note it, and look from the event loop.
    if (drainScheduled_ || !QCoreApplication::instance())
        return;
    drainScheduled_ = true;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [this] {
            drainScheduled_ = false;
            drain();
        },
        Qt::QueuedConnection);
}

void Bus::drain()
{
    if (!connection_)
        return;
    DBusConnection* connection = connection_;
    dbus_connection_read_write(connection, 0);
    while (connection_ == connection) {
        const linuxdbus::MessagePtr message(dbus_connection_pop_message(connection));
        if (!message)
            break;
        if (dbus_message_is_signal(message.get(), DBUS_INTERFACE_LOCAL, "Disconnected")) {
            lose("disconnected");
            return;
        }
        if (!dbus_message_is_signal(message.get(), "org.a11y.atspi.Event.Object", "StateChanged") || !focusHandler_)
            continue;
        DBusMessageIter it;
        const char* detail = nullptr;
        dbus_int32_t gained = 0;
        if (!dbus_message_iter_init(message.get(), &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_STRING)
            continue;
        dbus_message_iter_get_basic(&it, &detail);
        if (!detail || std::strcmp(detail, "focused") != 0 || !dbus_message_iter_next(&it)
            || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_INT32)
            continue;
        dbus_message_iter_get_basic(&it, &gained);
        const char* sender = dbus_message_get_sender(message.get());
        const char* path = dbus_message_get_path(message.get());
        if (sender && path)
            focusHandler_(QByteArray(sender), QByteArray(path), gained != 0);
    }
    if (connection_ == connection && !dbus_connection_get_is_connected(connection))
        lose("disconnected");
}

} // namespace pictokey::atspi
