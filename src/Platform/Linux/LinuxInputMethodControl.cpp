#include "Platform/Linux/LinuxInputMethodControl.h"

#include "Platform/Linux/DBus/SessionBus_p.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <dbus/dbus.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace pictokey {

namespace {

constexpr const char* fcitxName = "org.fcitx.Fcitx5";
constexpr const char* controller = "org.fcitx.Fcitx.Controller1";
constexpr int callTimeoutMs = 200;
// Not a global object: other files' globals may be made from identifier() before this file's are.
QString identifierPrefix()
{
    return QStringLiteral("org.fcitx.inputmethod.");
}

} // namespace

struct LinuxInputMethodControl::Impl {
    DBusConnection* connection = nullptr;

    ~Impl() { close(); }

    void close()
    {
        if (!connection)
            return;
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
        connection = nullptr;
    }

    // A private connection of its own, opened on first use and again after it dropped.
    DBusConnection* bus()
    {
        if (connection && !dbus_connection_get_is_connected(connection))
            close();
        if (connection)
            return connection;
        // Never libdbus's own session bus helpers: they would wait 25 s on a bus that does not answer.
        connection = linuxdbus::openPrivate({}, callTimeoutMs);
        return connection;
    }

    // A controller call with string arguments; null when Fcitx does not answer.
    linuxdbus::MessagePtr call(const char* method, const QList<QByteArray>& arguments = {})
    {
        DBusConnection* c = bus();
        if (!c)
            return nullptr;
        const linuxdbus::MessagePtr message(dbus_message_new_method_call(fcitxName, "/controller", controller, method));
        if (!message)
            return nullptr;
        // Asking never starts Fcitx: the bus would otherwise launch it for the call.
        dbus_message_set_auto_start(message.get(), FALSE);
        for (const QByteArray& argument : arguments) {
            const char* text = argument.constData();
            dbus_message_append_args(message.get(), DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
        }
        return linuxdbus::callBlocking(c, message.get(), callTimeoutMs);
    }

    std::optional<QString> stringCall(const char* method, const QList<QByteArray>& arguments = {})
    {
        const linuxdbus::MessagePtr reply = call(method, arguments);
        const char* text = nullptr;
        if (!reply || !dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID) || !text)
            return std::nullopt;
        return QString::fromUtf8(text);
    }

    // The input methods of the current group, by name.
    QStringList groupInputMethods()
    {
        const std::optional<QString> group = stringCall("CurrentInputMethodGroup");
        if (!group)
            return {};
        const linuxdbus::MessagePtr reply = call("InputMethodGroupInfo", {group->toUtf8()});
        if (!reply)
            return {};
        // (s layout, a(ss) items): each item is the input method's name and its layout.
        DBusMessageIter args;
        if (!dbus_message_iter_init(reply.get(), &args) || dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_STRING
            || !dbus_message_iter_next(&args) || dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_ARRAY)
            return {};
        QStringList names;
        DBusMessageIter items;
        dbus_message_iter_recurse(&args, &items);
        while (dbus_message_iter_get_arg_type(&items) == DBUS_TYPE_STRUCT) {
            DBusMessageIter item;
            dbus_message_iter_recurse(&items, &item);
            if (dbus_message_iter_get_arg_type(&item) == DBUS_TYPE_STRING) {
                const char* name = nullptr;
                dbus_message_iter_get_basic(&item, &name);
                if (name)
                    names.append(QString::fromUtf8(name));
            }
            dbus_message_iter_next(&items);
        }
        return names;
    }
};

LinuxInputMethodControl::LinuxInputMethodControl() : d_(std::make_unique<Impl>()) { }

LinuxInputMethodControl::~LinuxInputMethodControl() = default;

QString LinuxInputMethodControl::identifier(const QString& inputMethod)
{
    return identifierPrefix() + inputMethod;
}

std::optional<QString> LinuxInputMethodControl::inputMethodName(const QString& sourceID)
{
    const QString prefix = identifierPrefix();
    if (!sourceID.startsWith(prefix))
        return std::nullopt;
    const QString name = sourceID.mid(prefix.size());
    if (name.isEmpty() || name.startsWith(u"keyboard-"_s))
        return std::nullopt;
    return name;
}

namespace {

// Whether one of the input-context lines `pattern` matches names `program` in its first capture.
bool anyContextLineNames(const QRegularExpression& pattern, const QString& debugInfo, const QString& program)
{
    auto matches = pattern.globalMatch(debugInfo);
    while (matches.hasNext()) {
        if (matches.next().captured(1) == program)
            return true;
    }
    return false;
}

} // namespace

bool LinuxInputMethodControl::listsFocusedContextOf(const QString& debugInfo, const QString& program)
{
    // One line per input context: "IC [<id>] program:<name> frontend:<name> cap:<hex> focus:<0|1>".
    static const QRegularExpression line(u"^\\s*IC \\[[^\\]]*\\] program:(\\S*) .*\\bfocus:1\\s*$"_s,
                                         QRegularExpression::MultilineOption);
    return anyContextLineNames(line, debugInfo, program);
}

bool LinuxInputMethodControl::listsContextOf(const QString& debugInfo, const QString& program)
{
    static const QRegularExpression line(u"^\\s*IC \\[[^\\]]*\\] program:(\\S*) "_s,
                                         QRegularExpression::MultilineOption);
    return anyContextLineNames(line, debugInfo, program);
}

bool LinuxInputMethodControl::isRunning()
{
    DBusConnection* c = d_->bus();
    if (!c)
        return false;
    return linuxdbus::nameHasOwner(c, fcitxName, callTimeoutMs).value_or(false);
}

bool LinuxInputMethodControl::canSelect(const QString& sourceID)
{
    const std::optional<QString> name = inputMethodName(sourceID);
    return name && d_->groupInputMethods().contains(*name);
}

std::optional<QString> LinuxInputMethodControl::currentInputMethod()
{
    const std::optional<QString> name = d_->stringCall("CurrentInputMethod");
    if (!name || name->isEmpty() || name->startsWith(u"keyboard-"_s))
        return std::nullopt;
    return identifier(*name);
}

bool LinuxInputMethodControl::ownsFocusedContext()
{
    // Fcitx's Qt input context names a program by its executable's file name.
    return focusedContextBelongsTo(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
}

bool LinuxInputMethodControl::hasOwnContext()
{
    return hasContextOf(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
}

bool LinuxInputMethodControl::focusedContextBelongsTo(const QString& program)
{
    const std::optional<QString> info = d_->stringCall("DebugInfo");
    return info && listsFocusedContextOf(*info, program);
}

bool LinuxInputMethodControl::hasContextOf(const QString& program)
{
    const std::optional<QString> info = d_->stringCall("DebugInfo");
    return info && listsContextOf(*info, program);
}

std::optional<QString> LinuxInputMethodControl::inputContextListing()
{
    const std::optional<QString> info = d_->stringCall("DebugInfo");
    if (!info)
        return std::nullopt;
    static const QRegularExpression line(u"^\\s*IC \\[.*$"_s, QRegularExpression::MultilineOption);
    QStringList lines;
    auto matches = line.globalMatch(*info);
    while (matches.hasNext())
        lines.append(matches.next().captured(0).trimmed());
    return lines.join(u'\n');
}

bool LinuxInputMethodControl::select(const QString& sourceID)
{
    const std::optional<QString> name = inputMethodName(sourceID);
    return name && selectInputMethod(*name);
}

bool LinuxInputMethodControl::selectInputMethod(const QString& name)
{
    return !name.isEmpty() && d_->call("SetCurrentIM", {name.toUtf8()}) != nullptr;
}

} // namespace pictokey
