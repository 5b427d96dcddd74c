#include "Platform/Linux/LinuxAccessibility.h"

#include "Platform/Linux/Atspi/AtspiBus_p.h"
#include "Platform/Linux/Atspi/AtspiElement_p.h"
#include "Platform/Linux/DBus/AccessibilityBus_p.h"
#include "Platform/Linux/DBus/SessionBus_p.h"

#include <dbus/dbus.h>

namespace pictokey {

using namespace atspi;
using namespace linuxax;

void LinuxAccessibility::Impl::followBus()
{
    Bus::instance().connection(); // reopened here after a loss, when allowed
    const uint64_t now = Bus::instance().generation();
    if (now == generation)
        return;
    generation = now;
    appsByBus.clear();
    busByPid.clear();
    silent.clear();
    pendingFocus.clear();
    dropKept();
}

auto LinuxAccessibility::Impl::appOf(const Object* object) -> std::shared_ptr<AppState>
{
    const QString bus = busNameOf(object);
    if (bus.isEmpty() || object->generation != generation)
        return nullptr;
    if (auto it = appsByBus.constFind(bus); it != appsByBus.constEnd())
        return *it;
    Error error;
    const uint32_t pid = processOf(object, error);
    if (error || pid == 0)
        return nullptr;
    auto app = std::make_shared<AppState>();
    app->busName = bus;
    app->pid = int32_t(pid);
    app->root = makeObject(object->busName, QByteArrayLiteral("/org/a11y/atspi/accessible/root"), object->generation);
    appsByBus.insert(bus, app);
    busByPid.insert(app->pid, bus);
    return app;
}

void LinuxAccessibility::Impl::forget(const std::shared_ptr<AppState>& app)
{
    if (!app)
        return;
    appsByBus.remove(app->busName);
    if (busByPid.value(app->pid) == app->busName)
        busByPid.remove(app->pid);
    forgetObjects(app->busName.toUtf8());
}

auto LinuxAccessibility::Impl::appForPid(int32_t pid) -> std::shared_ptr<AppState>
{
    if (pid <= 0)
        return nullptr;
    followBus();
    if (auto bus = busByPid.constFind(pid); bus != busByPid.constEnd()) {
        if (auto app = appsByBus.value(*bus); app && app->root)
            return app;
    }
    Error error;
    const int count = desktopChildCount(error);
    for (int i = 0; !error && i < count; ++i) {
        Error childError;
        AccPtr child = desktopChild(i, childError);
        if (childError || !child)
            continue;
        auto app = appOf(child.get());
        if (app && app->pid == pid)
            return app;
    }
    return nullptr;
}

QString LinuxAccessibility::Impl::toolkitOf(AppState& app)
{
    if (!app.toolkit && app.root) {
        Error error;
        const QString name = stringProperty(app.root.get(), applicationIface, "ToolkitName", error);
        if (!error && !name.isEmpty())
            app.toolkit = name;
    }
    return app.toolkit.value_or(QString());
}

bool LinuxAccessibility::Impl::reportsWindowPositions(AppState& app)
{
    if (!app.windowRelative && app.root) {
        bool relative = false;
        if (toolkitOf(app).compare(QLatin1String("GTK"), Qt::CaseInsensitive) == 0) {
            Error error;
            const QString version = stringProperty(app.root.get(), applicationIface, "Version", error);
            if (error)
                return false; // ask again next time
            relative = version.section(u'.', 0, 0).toInt() >= 4;
        }
        app.windowRelative = relative;
    }
    return app.windowRelative.value_or(false);
}

std::optional<Point> LinuxAccessibility::Impl::windowOriginOnRoot(int32_t pid, const QString& title, Size size)
{
    if (!x || x->isBroken())
        x = XConnection::open();
    if (!x)
        return std::nullopt;
    const auto geometry = x->clientWindowGeometry(pid, title, int(size.width), int(size.height));
    if (!geometry)
        return std::nullopt;
    return Point{double(geometry->x), double(geometry->y)};
}

AXElement LinuxAccessibility::Impl::wrap(const AccPtr& object)
{
    if (!object)
        return AXElement();
    auto app = appOf(object.get());
    const int32_t pid = app ? app->pid : 0;
    if (isRootPath(object.get()) && pid > 0)
        return applicationElement(pid);
    return AXElement(std::make_shared<AtspiElement>(shared_from_this(), AtspiElement::Kind::Object, pid, object));
}

AXElement LinuxAccessibility::Impl::applicationElement(int32_t pid)
{
    return AXElement(std::make_shared<AtspiElement>(shared_from_this(), AtspiElement::Kind::Application, pid, nullptr));
}

// LinuxAccessibility

namespace {

// The session bus knows where the accessibility bus is; without one, there is
// nowhere to ask.
bool sessionBusConfigured()
{
    if (!qEnvironmentVariableIsEmpty("AT_SPI_BUS_ADDRESS") || !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && ::access((runtime + "/bus").constData(), F_OK) == 0;
}

// org.a11y.Status.IsEnabled on the session bus: read, or set to true.
std::optional<bool> accessibilityStatus(bool enable)
{
    const linuxdbus::ConnectionPtr session = linuxdbus::sessionBus();
    if (!session)
        return std::nullopt;
    const char* iface = "org.a11y.Status";
    const char* property = "IsEnabled";
    const linuxdbus::MessagePtr message(dbus_message_new_method_call(
        "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", enable ? "Set" : "Get"));
    if (!message)
        return std::nullopt;
    DBusMessageIter args;
    dbus_message_iter_init_append(message.get(), &args);
    dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &iface);
    dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &property);
    if (enable) {
        DBusMessageIter variant;
        dbus_bool_t on = TRUE;
        dbus_message_iter_open_container(&args, DBUS_TYPE_VARIANT, "b", &variant);
        dbus_message_iter_append_basic(&variant, DBUS_TYPE_BOOLEAN, &on);
        dbus_message_iter_close_container(&args, &variant);
    }
    const linuxdbus::MessagePtr reply = linuxdbus::callBlocking(session.get(), message.get(), 1000);
    if (!reply)
        return std::nullopt;
    if (enable)
        return true;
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

} // namespace

std::shared_ptr<LinuxAccessibility> LinuxAccessibility::create(Options options, QString* whyNot)
{
    auto setReason = [&](const QString& reason) {
        if (whyNot)
            *whyNot = reason;
        return nullptr;
    };
    if (!sessionBusConfigured())
        return setReason(QStringLiteral("no D-Bus session bus (DBUS_SESSION_BUS_ADDRESS is not set)"));
    if (!Bus::instance().connection())
        return setReason(QStringLiteral("the accessibility bus (at-spi-bus-launcher) is not reachable"));
    auto impl = std::make_shared<Impl>();
    impl->options = std::move(options);
    impl->mainThread = std::this_thread::get_id();
    impl->defaultTimeoutMs = toMilliseconds(impl->options.defaultTimeout > 0 ? impl->options.defaultTimeout : 2.0);
    setDefaultTimeout(impl->defaultMs());
    impl->generation = Bus::instance().generation();
    impl->listenForFocus();
    impl->logsPassCalls = qEnvironmentVariableIntValue("PICTOKEY_ATSPI_CALLS") == 1;
    return std::shared_ptr<LinuxAccessibility>(new LinuxAccessibility(std::move(impl)));
}

LinuxAccessibility::LinuxAccessibility(std::shared_ptr<Impl> impl) : d_(std::move(impl)) { }

LinuxAccessibility::~LinuxAccessibility() = default;

AXElement LinuxAccessibility::systemWide()
{
    return AXElement(std::make_shared<AtspiElement>(d_, AtspiElement::Kind::SystemWide, 0, nullptr));
}

AXElement LinuxAccessibility::application(int32_t pid)
{
    return d_->applicationElement(pid);
}

bool LinuxAccessibility::isProcessTrusted(bool)
{
    return processTrust() == AXTrust::Trusted;
}

AXTrust LinuxAccessibility::processTrust()
{
    // Only reads, and only over the session bus: it is asked off the main thread, where
    // the accessibility connection must not be used. Switching accessibility on is the user's choice, made in the
    // permission flow, never a side effect of asking.
    if (!linuxdbus::accessibilityBusKnown())
        return AXTrust::Unknown;
    const std::optional<bool> enabled = accessibilityStatus(false);
    if (!enabled)
        return AXTrust::Unknown;
    return *enabled ? AXTrust::Trusted : AXTrust::NotTrusted;
}

bool LinuxAccessibility::enableAccessibility()
{
    return accessibilityStatus(true).value_or(false);
}

QString LinuxAccessibility::enableCommand()
{
    return QStringLiteral("dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus "
                          "org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:IsEnabled "
                          "variant:boolean:true");
}

} // namespace pictokey
