#include "Platform/Linux/DBus/LogindWatch_p.h"

#include "Foundation/CrashReporter.h"
#include "Platform/Linux/DBus/SessionBus_p.h"

#include <dbus/dbus.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <unistd.h>

namespace pictokey::linuxdbus {

namespace {

const char* const logindService = "org.freedesktop.login1";
const char* const managerPath = "/org/freedesktop/login1";
const char* const managerInterface = "org.freedesktop.login1.Manager";
const char* const sessionInterface = "org.freedesktop.login1.Session";
const char* const propertiesInterface = "org.freedesktop.DBus.Properties";

// How long the watch thread waits for traffic before it looks at its stop flag.
constexpr int pollMs = 200;

std::optional<QString> objectPathReply(DBusConnection* connection, DBusMessage* call, QString* errorName)
{
    QString why;
    const MessagePtr reply = callBlocking(connection, call, 2000, &why);
    if (!reply) {
        if (errorName)
            *errorName = why.section(u' ', 0, 0);
        return std::nullopt;
    }
    const char* path = nullptr;
    DBusError error;
    dbus_error_init(&error);
    const bool read = dbus_message_get_args(reply.get(), &error, DBUS_TYPE_OBJECT_PATH, &path, DBUS_TYPE_INVALID);
    dbus_error_free(&error);
    if (!read || !path)
        return std::nullopt;
    return QString::fromUtf8(path);
}

// This login's session: the one of this process, else the one XDG_SESSION_ID names.
std::optional<QString> findSession(DBusConnection* connection, QString* errorName)
{
    const MessagePtr byPid(
        dbus_message_new_method_call(logindService, managerPath, managerInterface, "GetSessionByPID"));
    const dbus_uint32_t pid = dbus_uint32_t(::getpid());
    dbus_message_append_args(byPid.get(), DBUS_TYPE_UINT32, &pid, DBUS_TYPE_INVALID);
    if (auto path = objectPathReply(connection, byPid.get(), errorName))
        return path;
    const QByteArray id = qgetenv("XDG_SESSION_ID");
    if (id.isEmpty())
        return std::nullopt;
    const MessagePtr byId(dbus_message_new_method_call(logindService, managerPath, managerInterface, "GetSession"));
    const char* idText = id.constData();
    dbus_message_append_args(byId.get(), DBUS_TYPE_STRING, &idText, DBUS_TYPE_INVALID);
    return objectPathReply(connection, byId.get(), nullptr);
}

std::optional<bool> readActive(DBusConnection* connection, const QByteArray& sessionPath)
{
    const MessagePtr call(
        dbus_message_new_method_call(logindService, sessionPath.constData(), propertiesInterface, "Get"));
    const char* property = "Active";
    dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &sessionInterface, DBUS_TYPE_STRING, &property,
                             DBUS_TYPE_INVALID);
    const MessagePtr reply = callBlocking(connection, call.get(), 2000);
    if (!reply)
        return std::nullopt;
    DBusMessageIter it, variant;
    if (!dbus_message_iter_init(reply.get(), &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_VARIANT)
        return std::nullopt;
    dbus_message_iter_recurse(&it, &variant);
    if (dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_BOOLEAN)
        return std::nullopt;
    dbus_bool_t value = FALSE;
    dbus_message_iter_get_basic(&variant, &value);
    return value != FALSE;
}

// The Active entry of a PropertiesChanged dictionary, if it has one.
std::optional<bool> activeIn(DBusMessageIter* dictionary)
{
    DBusMessageIter entry;
    dbus_message_iter_recurse(dictionary, &entry);
    while (dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_DICT_ENTRY) {
        DBusMessageIter pair, variant;
        dbus_message_iter_recurse(&entry, &pair);
        const char* name = nullptr;
        if (dbus_message_iter_get_arg_type(&pair) == DBUS_TYPE_STRING) {
            dbus_message_iter_get_basic(&pair, &name);
            if (name && std::strcmp(name, "Active") == 0 && dbus_message_iter_next(&pair)
                && dbus_message_iter_get_arg_type(&pair) == DBUS_TYPE_VARIANT) {
                dbus_message_iter_recurse(&pair, &variant);
                if (dbus_message_iter_get_arg_type(&variant) == DBUS_TYPE_BOOLEAN) {
                    dbus_bool_t value = FALSE;
                    dbus_message_iter_get_basic(&variant, &value);
                    return value != FALSE;
                }
            }
        }
        dbus_message_iter_next(&entry);
    }
    return std::nullopt;
}

} // namespace

struct LogindWatch::Impl {
    DBusConnection* connection = nullptr;
    QString sessionPath;
    std::optional<bool> active;
    Notify notify;
    std::atomic<bool> stopping{false};
    std::thread thread;

    ~Impl()
    {
        stopping = true;
        if (thread.joinable())
            thread.join();
        if (connection) {
            dbus_connection_close(connection);
            dbus_connection_unref(connection);
        }
    }

    void run()
    {
        CrashReporter::prepareThread();
        while (!stopping.load()) {
            if (!dbus_connection_read_write(connection, pollMs))
                return; // the bus went away
            while (DBusMessage* raw = dbus_connection_pop_message(connection)) {
                const MessagePtr message(raw);
                if (const auto notification = interpret(raw, sessionPath, active))
                    notify(*notification);
            }
        }
    }
};

LogindWatch::LogindWatch(std::unique_ptr<Impl> impl) : d_(std::move(impl)) { }

LogindWatch::~LogindWatch() = default;

QString LogindWatch::sessionPath() const
{
    return d_->sessionPath;
}

std::unique_ptr<LogindWatch> LogindWatch::start(Notify notify, QString* whyNot)
{
    auto fail = [&](const QString& reason) -> std::unique_ptr<LogindWatch> {
        if (whyNot)
            *whyNot = reason;
        return nullptr;
    };
    dbus_threads_init_default();
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* connection = dbus_bus_get_private(DBUS_BUS_SYSTEM, &error);
    dbus_error_free(&error);
    if (!connection)
        return fail(QStringLiteral("no system bus"));
    auto impl = std::make_unique<Impl>();
    impl->connection = connection;
    impl->notify = std::move(notify);
    // A lost system bus must not end the program.
    dbus_connection_set_exit_on_disconnect(connection, FALSE);

    QString errorName;
    if (const auto session = findSession(connection, &errorName)) {
        impl->sessionPath = *session;
        impl->active = readActive(connection, session->toUtf8());
    } else if (errorName == u"org.freedesktop.DBus.Error.ServiceUnknown"
               || errorName == u"org.freedesktop.DBus.Error.NameHasNoOwner") {
        return fail(QStringLiteral("logind is not running"));
    }

    QByteArrayList rules{"type='signal',sender='org.freedesktop.login1',interface='org.freedesktop.login1.Manager',"
                         "member='PrepareForSleep',path='/org/freedesktop/login1'"};
    if (!impl->sessionPath.isEmpty()) {
        rules.append("type='signal',sender='org.freedesktop.login1',interface='org.freedesktop.DBus.Properties',"
                     "member='PropertiesChanged',path='"
                     + impl->sessionPath.toUtf8() + "'");
    }
    for (const QByteArray& rule : rules) {
        dbus_error_init(&error);
        dbus_bus_add_match(connection, rule.constData(), &error);
        const bool failed = dbus_error_is_set(&error);
        dbus_error_free(&error);
        if (failed)
            return fail(QStringLiteral("the system bus refused the logind match"));
    }
    Impl* raw = impl.get();
    impl->thread = std::thread([raw] { raw->run(); });
    return std::unique_ptr<LogindWatch>(new LogindWatch(std::move(impl)));
}

std::optional<WorkspaceNotification> LogindWatch::interpret(DBusMessage* message, const QString& sessionPath,
                                                            std::optional<bool>& active)
{
    if (dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_SIGNAL)
        return std::nullopt;
    if (dbus_message_is_signal(message, managerInterface, "PrepareForSleep")) {
        dbus_bool_t starting = FALSE;
        DBusError error;
        dbus_error_init(&error);
        const bool read = dbus_message_get_args(message, &error, DBUS_TYPE_BOOLEAN, &starting, DBUS_TYPE_INVALID);
        dbus_error_free(&error);
        if (!read)
            return std::nullopt;
        return starting ? WorkspaceNotification::WillSleep : WorkspaceNotification::DidWake;
    }
    if (sessionPath.isEmpty() || !dbus_message_is_signal(message, propertiesInterface, "PropertiesChanged")
        || !dbus_message_has_path(message, sessionPath.toUtf8().constData())) {
        return std::nullopt;
    }
    DBusMessageIter it;
    if (!dbus_message_iter_init(message, &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_STRING)
        return std::nullopt;
    const char* interface = nullptr;
    dbus_message_iter_get_basic(&it, &interface);
    if (!interface || std::strcmp(interface, sessionInterface) != 0 || !dbus_message_iter_next(&it)
        || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY) {
        return std::nullopt;
    }
    const std::optional<bool> now = activeIn(&it);
    if (!now || now == active)
        return std::nullopt;
    active = now;
    return *now ? WorkspaceNotification::SessionDidBecomeActive : WorkspaceNotification::SessionDidResignActive;
}

} // namespace pictokey::linuxdbus
