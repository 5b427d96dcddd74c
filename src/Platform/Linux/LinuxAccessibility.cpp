#include "Platform/Linux/LinuxAccessibility.h"

#include "Platform/Linux/LinuxAXMapping.h"

#include <QCoreApplication>
#include <QHash>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <unistd.h>

#pragma push_macro("signals")
#undef signals
#include <atspi/atspi.h>
#include <dbus/dbus.h>
#pragma pop_macro("signals")

namespace pictokey {

using namespace linuxax;

namespace {

constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";

struct GObjectUnref {
    void operator()(void* object) const
    {
        if (object)
            g_object_unref(object);
    }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;
using AccPtr = std::shared_ptr<AtspiAccessible>;

AccPtr adopt(AtspiAccessible* object)
{
    return object ? AccPtr(object, [](AtspiAccessible* o) { g_object_unref(o); }) : AccPtr();
}

AccPtr retain(AtspiAccessible* object)
{
    return object ? adopt(static_cast<AtspiAccessible*>(g_object_ref(object))) : AccPtr();
}

QString takeString(gchar* text)
{
    QString result = QString::fromUtf8(text);
    g_free(text);
    return result;
}

// One GError slot; answers the program's error for what happened.
class Error {
public:
    Error() = default;
    Error(const Error&) = delete;
    Error& operator=(const Error&) = delete;
    ~Error() { clear(); }
    GError** out()
    {
        clear();
        return &error_;
    }
    explicit operator bool() const { return error_ != nullptr; }
    AXError code(AXError fallback = AXError::Failure) const
    {
        return error_ ? errorForMessage(QString::fromUtf8(error_->message), fallback) : fallback;
    }

private:
    void clear()
    {
        if (error_)
            g_error_free(error_);
        error_ = nullptr;
    }
    GError* error_ = nullptr;
};

QString busNameOf(AtspiAccessible* object)
{
    return object && object->parent.app ? QString::fromUtf8(object->parent.app->bus_name) : QString();
}

QString pathOf(AtspiAccessible* object)
{
    return object ? QString::fromUtf8(object->parent.path) : QString();
}

bool isRootPath(AtspiAccessible* object)
{
    return object && qstrcmp(object->parent.path, kRootPath) == 0;
}

// The state bits of an object, asked directly so that a failure says why
// (libatspi's own call hides the D-Bus error and may answer from a stale cache).
struct StatesResult {
    AXError error = AXError::Success;
    uint64_t bits = 0;
    bool has(AtspiStateType state) const { return (bits >> unsigned(state)) & 1u; }
};

StatesResult fetchStates(AtspiAccessible* object, int timeoutMs)
{
    if (!object || !object->parent.app || !object->parent.app->bus)
        return {AXError::InvalidUIElement, 0};
    DBusMessage* message = dbus_message_new_method_call(object->parent.app->bus_name, object->parent.path,
                                                        "org.a11y.atspi.Accessible", "GetState");
    if (!message)
        return {AXError::Failure, 0};
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(object->parent.app->bus, message, timeoutMs, &error);
    dbus_message_unref(message);
    if (!reply) {
        const QString why = QString::fromUtf8(error.name ? error.name : "") + u' '
            + QString::fromUtf8(error.message ? error.message : "");
        dbus_error_free(&error);
        return {errorForMessage(why, AXError::CannotComplete), 0};
    }
    StatesResult result;
    dbus_uint32_t* words = nullptr;
    int count = 0;
    if (dbus_message_get_args(reply, &error, DBUS_TYPE_ARRAY, DBUS_TYPE_UINT32, &words, &count, DBUS_TYPE_INVALID)
        && count >= 1) {
        result.bits = words[0] | (count >= 2 ? uint64_t(words[1]) << 32 : 0);
    } else {
        result.error = AXError::Failure;
    }
    dbus_error_free(&error);
    dbus_message_unref(reply);
    return result;
}

int toMilliseconds(double seconds)
{
    return std::max(1, int(std::lround(seconds * 1000)));
}

// libatspi has one process-wide time-out: each call sets the one it runs under.
class TimeoutScope {
public:
    TimeoutScope(int ms, int restoreMs) : restore_(restoreMs) { atspi_set_timeout(ms, ms); }
    ~TimeoutScope() { atspi_set_timeout(restore_, restore_); }
    TimeoutScope(const TimeoutScope&) = delete;
    TimeoutScope& operator=(const TimeoutScope&) = delete;

private:
    int restore_;
};

AXElement::CopyResult ok(AXValue value)
{
    return {AXError::Success, std::move(value)};
}
AXElement::CopyResult fail(AXError error)
{
    return {error, std::nullopt};
}
AXElement::CopyResult noValue()
{
    return {AXError::NoValue, std::nullopt};
}
AXElement::CopyResult optionalString(const QString& text)
{
    return text.isEmpty() ? noValue() : ok(AXValue::string(text));
}

} // namespace

// What is known about one application on the bus.
struct AppState {
    QString busName;
    int32_t pid = 0;
    AccPtr root;
    std::optional<QString> toolkit;
    std::optional<TextUnits> units;      // settled once a text told
    AccPtr lastFocused;                  // from focus events or the last search
};

struct LinuxAccessibility::Impl : std::enable_shared_from_this<LinuxAccessibility::Impl> {
    Options options;
    std::thread::id mainThread;
    std::atomic<int> defaultTimeoutMs{2000};
    QHash<QString, std::shared_ptr<AppState>> appsByBus;
    QHash<int32_t, QString> busByPid;
    std::atomic<bool> secureFocus{false};
    AtspiEventListener* focusListener = nullptr;

    ~Impl()
    {
        if (focusListener) {
            atspi_event_listener_deregister(focusListener, "object:state-changed:focused", nullptr);
            g_object_unref(focusListener);
        }
    }

    bool onMainThread() const
    {
        if (auto* app = QCoreApplication::instance())
            return QThread::currentThread() == app->thread();
        return std::this_thread::get_id() == mainThread;
    }

    int defaultMs() const { return defaultTimeoutMs.load(); }

    // The application an object belongs to (its pid comes from the bus daemon,
    // never from the application itself).
    std::shared_ptr<AppState> appOf(AtspiAccessible* object)
    {
        const QString bus = busNameOf(object);
        if (bus.isEmpty())
            return nullptr;
        if (auto it = appsByBus.constFind(bus); it != appsByBus.constEnd())
            return *it;
        Error error;
        const guint pid = atspi_accessible_get_process_id(object, error.out());
        if (error || pid == 0)
            return nullptr;
        auto app = std::make_shared<AppState>();
        app->busName = bus;
        app->pid = int32_t(pid);
        // libatspi's cache stays as it is: its event handlers rely on it and would
        // otherwise message applications from inside a dispatch, which deadlocks.
        // States and text are asked afresh here anyway.
        if (object->parent.app->root)
            app->root = retain(object->parent.app->root);
        else if (isRootPath(object))
            app->root = retain(object);
        appsByBus.insert(bus, app);
        busByPid.insert(app->pid, bus);
        return app;
    }

    void forget(const std::shared_ptr<AppState>& app)
    {
        if (!app)
            return;
        appsByBus.remove(app->busName);
        if (busByPid.value(app->pid) == app->busName)
            busByPid.remove(app->pid);
    }

    // The application with this pid on the bus, or null.
    std::shared_ptr<AppState> appForPid(int32_t pid)
    {
        if (pid <= 0)
            return nullptr;
        if (auto bus = busByPid.constFind(pid); bus != busByPid.constEnd()) {
            if (auto app = appsByBus.value(*bus); app && app->root)
                return app;
        }
        for (int attempt = 0; attempt < 2; ++attempt) {
            GPtr<AtspiAccessible> desktop(atspi_get_desktop(0));
            if (!desktop)
                return nullptr;
            if (attempt == 1)
                atspi_accessible_clear_cache(desktop.get());   // an application that appeared since
            Error error;
            const int count = atspi_accessible_get_child_count(desktop.get(), error.out());
            for (int i = 0; !error && i < count; ++i) {
                Error childError;
                AccPtr child = adopt(atspi_accessible_get_child_at_index(desktop.get(), i, childError.out()));
                if (childError || !child)
                    continue;
                auto app = appOf(child.get());
                if (app && !app->root)
                    app->root = child;
                if (app && app->pid == pid)
                    return app;
            }
        }
        return nullptr;
    }

    QString toolkitOf(AppState& app)
    {
        if (!app.toolkit && app.root) {
            Error error;
            QString name = takeString(atspi_accessible_get_toolkit_name(app.root.get(), error.out()));
            if (!error && !name.isEmpty())
                app.toolkit = name;
        }
        return app.toolkit.value_or(QString());
    }

    Point origin() const { return options.screenOrigin ? options.screenOrigin() : Point{}; }

    int32_t ownPid() const { return options.ownPid > 0 ? options.ownPid : int32_t(::getpid()); }

    AXElement wrap(const AccPtr& object);
    AXElement applicationElement(int32_t pid);

    // Focus events arrive inside a D-Bus dispatch, where no call may be made:
    // they are kept and looked at from the event loop.
    struct FocusChange {
        AccPtr source;
        bool gained = false;
    };
    QList<FocusChange> pendingFocus;
    bool focusScheduled = false;
    void onFocusEvent(AtspiEvent* event);
    void processFocusChanges();
};

namespace {

enum class Kind { SystemWide, Application, Object };

void focusEventCallback(AtspiEvent* event, void* data)
{
    static_cast<LinuxAccessibility::Impl*>(data)->onFocusEvent(event);
    g_boxed_free(atspi_event_get_type(), event);
}

} // namespace

// One element handle.
class AtspiElement final : public AXElementBackend {
public:
    AtspiElement(std::shared_ptr<LinuxAccessibility::Impl> impl, Kind kind, int32_t pid, AccPtr object)
        : impl_(std::move(impl)), kind_(kind), pid_(pid), object_(std::move(object))
    {
        switch (kind_) {
        case Kind::SystemWide: key_ = QStringLiteral("system"); break;
        case Kind::Application: key_ = QStringLiteral("app:%1").arg(pid_); break;
        case Kind::Object:
            key_ = isRootPath(object_.get()) && pid_ > 0 ? QStringLiteral("app:%1").arg(pid_)
                                                          : busNameOf(object_.get()) + u'|' + pathOf(object_.get());
            break;
        }
    }

    AXElement::CopyResult copyAttribute(const QString& name) override;
    AXElement::CopyResult copyParameterizedAttribute(const QString& name, const AXValue& parameter) override;
    AXError setAttribute(const QString& name, const AXValue& value) override;
    AXElement::SettableResult isAttributeSettable(const QString& name) override;
    AXError performAction(const QString& name) override;
    AXElement::PidResult pid() override;
    AXError setMessagingTimeout(double seconds) override;
    bool isSameElement(const AXElementBackend& other) const override
    {
        const auto* o = dynamic_cast<const AtspiElement*>(&other);
        return o && o->key_ == key_;
    }
    size_t identityHash() const override { return qHash(key_); }

private:
    // What one call works on: the object, its application and the time-out.
    struct Target {
        AXError error = AXError::Success;
        AccPtr object;
        std::shared_ptr<AppState> app;
        StatesResult states;             // asked first, under the exact time-out
    };
    Target resolve();
    int timeoutMs() const { return timeout_ > 0 ? toMilliseconds(timeout_) : impl_->defaultMs(); }
    StatesResult states(const Target& t) const { return t.states; }

    AXElement::CopyResult readSystemWide(const QString& name);
    AXElement::CopyResult readApplication(const Target& t, const QString& name);
    AXElement::CopyResult readObject(const Target& t, const QString& name);
    AXElement::CopyResult focusedElement(const std::shared_ptr<AppState>& app);
    AXElement::CopyResult windowsOf(const Target& t, bool activeOnly);
    AXElement::CopyResult role(const Target& t, bool subrole);
    AXElement::CopyResult parentOf(const Target& t);
    AXElement::CopyResult childrenOf(const Target& t);
    AXElement::CopyResult windowOf(const Target& t);
    AXElement::CopyResult extents(const Target& t, const QString& name);
    AXElement::CopyResult documentUrl(const Target& t, bool asString);
    AXElement::CopyResult textAttribute(const Target& t, const QString& name);
    AXElement::CopyResult boundsForRange(const Target& t, const AXValue& parameter);
    AXElement::CopyResult rangeForPosition(const Target& t, const AXValue& parameter);
    AXError writeSelectedRange(const Target& t, const AXValue& value);
    AXError writeSelectedText(const Target& t, const AXValue& value);
    AXError writeValue(const Target& t, const AXValue& value);

    // A text snapshot in the toolkit's units.
    struct TextRead {
        AXError error = AXError::Success;
        QString text;
        TextUnits units = TextUnits::Utf16;
        int64_t selStart = 0, selEnd = 0;   // toolkit units (with selection)
        bool hasCaret = true;
    };
    TextRead readText(const Target& t, AtspiText* text, bool withSelection);
    bool isSecure(const Target& t);

    std::shared_ptr<LinuxAccessibility::Impl> impl_;
    Kind kind_;
    int32_t pid_;
    AccPtr object_;
    double timeout_ = 0;
    QString key_;
};

AXElement LinuxAccessibility::Impl::wrap(const AccPtr& object)
{
    if (!object)
        return AXElement();
    auto app = appOf(object.get());
    const int32_t pid = app ? app->pid : 0;
    if (isRootPath(object.get()) && pid > 0)
        return applicationElement(pid);
    return AXElement(std::make_shared<AtspiElement>(shared_from_this(), Kind::Object, pid, object));
}

AXElement LinuxAccessibility::Impl::applicationElement(int32_t pid)
{
    return AXElement(std::make_shared<AtspiElement>(shared_from_this(), Kind::Application, pid, nullptr));
}

void LinuxAccessibility::Impl::onFocusEvent(AtspiEvent* event)
{
    if (!event || !event->source)
        return;
    pendingFocus.append({retain(event->source), event->detail1 != 0});
    if (focusScheduled || !QCoreApplication::instance())
        return;
    focusScheduled = true;
    std::weak_ptr<Impl> weak = weak_from_this();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak]() {
            if (auto self = weak.lock())
                self->processFocusChanges();
        },
        Qt::QueuedConnection);
}

void LinuxAccessibility::Impl::processFocusChanges()
{
    focusScheduled = false;
    const QList<FocusChange> changes = std::exchange(pendingFocus, {});
    TimeoutScope scope(std::min(defaultMs(), 500), defaultMs());
    for (const FocusChange& change : changes) {
        auto app = appOf(change.source.get());
        if (!app || app->pid == ownPid())
            continue;
        Error error;
        const bool secure =
            atspi_accessible_get_role(change.source.get(), error.out()) == ATSPI_ROLE_PASSWORD_TEXT && !error;
        if (change.gained) {
            app->lastFocused = change.source;
            secureFocus = secure;
        } else if (app->lastFocused && pathOf(app->lastFocused.get()) == pathOf(change.source.get())) {
            app->lastFocused.reset();
            if (secure)
                secureFocus = false;
        }
    }
}

// AtspiElement

AtspiElement::Target AtspiElement::resolve()
{
    Target t;
    if (!impl_->onMainThread()) {
        t.error = AXError::CannotComplete;
        return t;
    }
    if (kind_ == Kind::SystemWide)
        return t;
    if (kind_ == Kind::Application) {
        if (pid_ == impl_->ownPid()) {
            t.error = AXError::CannotComplete;
            return t;
        }
        t.app = impl_->appForPid(pid_);
        if (!t.app || !t.app->root) {
            t.error = AXError::CannotComplete;   // nothing of that process on the bus
            return t;
        }
        t.object = t.app->root;
    } else {
        t.object = object_;
        t.app = impl_->appOf(object_.get());
        if (!t.app) {
            t.error = AXError::InvalidUIElement;
            return t;
        }
        if (t.app->pid == impl_->ownPid()) {
            t.error = AXError::CannotComplete;
            return t;
        }
    }
    // libatspi waits up to a multiple of its time-out when other traffic arrives
    // meanwhile; this first question has the exact one, so a frozen application
    // answers CannotComplete in time and a vanished object InvalidUIElement.
    t.states = fetchStates(t.object.get(), timeoutMs());
    t.error = t.states.error;
    if (kind_ == Kind::Application && t.error == AXError::InvalidUIElement) {
        impl_->forget(t.app);   // the process is gone: nothing to message
        t.error = AXError::CannotComplete;
    }
    return t;
}

AXElement::CopyResult AtspiElement::copyAttribute(const QString& name)
{
    Target t = resolve();
    if (t.error != AXError::Success)
        return fail(t.error);
    TimeoutScope scope(timeoutMs(), impl_->defaultMs());
    AXElement::CopyResult result;
    if (kind_ == Kind::SystemWide)
        result = readSystemWide(name);
    else if (kind_ == Kind::Application)
        result = readApplication(t, name);
    else
        result = readObject(t, name);
    if (result.error == AXError::InvalidUIElement && kind_ == Kind::Application)
        impl_->forget(t.app);   // the process went away; look it up again next time
    return result;
}

AXElement::CopyResult AtspiElement::readSystemWide(const QString& name)
{
    if (name == AX::Role)
        return ok(AXValue::string(AX::SystemWideRole));
    if (name != AX::FocusedUIElement && name != AX::FocusedApplication)
        return fail(AXError::AttributeUnsupported);
    int32_t pid = impl_->options.activeWindowPid ? impl_->options.activeWindowPid() : 0;
    if (pid == impl_->ownPid())
        return fail(AXError::CannotComplete);
    std::shared_ptr<AppState> app;
    if (pid > 0) {
        app = impl_->appForPid(pid);
    } else {
        // No window manager to ask: the application with an active window.
        GPtr<AtspiAccessible> desktop(atspi_get_desktop(0));
        Error error;
        const int count = desktop ? atspi_accessible_get_child_count(desktop.get(), error.out()) : 0;
        for (int i = 0; !app && !error && i < count; ++i) {
            Error childError;
            AccPtr child = adopt(atspi_accessible_get_child_at_index(desktop.get(), i, childError.out()));
            auto candidate = child ? impl_->appOf(child.get()) : nullptr;
            if (!candidate || candidate->pid == impl_->ownPid())
                continue;
            Error windowsError;
            const int windows = atspi_accessible_get_child_count(child.get(), windowsError.out());
            for (int w = 0; !windowsError && w < windows && !app; ++w) {
                Error windowError;
                AccPtr window = adopt(atspi_accessible_get_child_at_index(child.get(), w, windowError.out()));
                if (window && fetchStates(window.get(), timeoutMs()).has(ATSPI_STATE_ACTIVE))
                    app = candidate;
            }
        }
    }
    if (!app)
        return noValue();
    if (name == AX::FocusedApplication)
        return ok(AXValue::element(impl_->applicationElement(app->pid)));
    return focusedElement(app);
}

AXElement::CopyResult AtspiElement::focusedElement(const std::shared_ptr<AppState>& app)
{
    const int ms = timeoutMs();
    if (app->lastFocused) {
        const StatesResult s = fetchStates(app->lastFocused.get(), ms);
        if (s.error == AXError::CannotComplete)
            return fail(s.error);
        if (s.error == AXError::Success && s.has(ATSPI_STATE_FOCUSED))
            return ok(AXValue::element(impl_->wrap(app->lastFocused)));
        app->lastFocused.reset();
    }
    // Depth-first through the active window (every window when none is active),
    // bounded in size and time so that a huge or slow tree cannot stall the caller.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(4 * ms, 500));
    Error error;
    const int windowCount = atspi_accessible_get_child_count(app->root.get(), error.out());
    if (error)
        return fail(error.code(AXError::CannotComplete));
    QList<AccPtr> windows;
    QList<AccPtr> active;
    for (int i = 0; i < windowCount; ++i) {
        Error childError;
        AccPtr window = adopt(atspi_accessible_get_child_at_index(app->root.get(), i, childError.out()));
        if (childError && childError.code() == AXError::CannotComplete)
            return fail(AXError::CannotComplete);
        if (!window)
            continue;
        const StatesResult s = fetchStates(window.get(), ms);
        if (s.error == AXError::CannotComplete)
            return fail(s.error);
        if (s.has(ATSPI_STATE_FOCUSED)) {
            app->lastFocused = window;
            return ok(AXValue::element(impl_->wrap(window)));
        }
        (s.has(ATSPI_STATE_ACTIVE) ? active : windows).append(window);
    }
    QList<AccPtr> stack = active.isEmpty() ? windows : active;
    std::reverse(stack.begin(), stack.end());
    int examined = 0;
    while (!stack.isEmpty() && examined < 4000 && std::chrono::steady_clock::now() < deadline) {
        AccPtr node = stack.takeLast();
        ++examined;
        const StatesResult s = fetchStates(node.get(), ms);
        if (s.error == AXError::CannotComplete)
            return fail(s.error);
        if (s.error != AXError::Success)
            continue;
        if (s.has(ATSPI_STATE_FOCUSED)) {
            app->lastFocused = node;
            return ok(AXValue::element(impl_->wrap(node)));
        }
        if (s.has(ATSPI_STATE_MANAGES_DESCENDANTS) || s.has(ATSPI_STATE_DEFUNCT))
            continue;
        Error countError;
        const int count = atspi_accessible_get_child_count(node.get(), countError.out());
        if (countError && countError.code() == AXError::CannotComplete)
            return fail(AXError::CannotComplete);
        for (int i = std::min(count, 512) - 1; i >= 0; --i) {
            Error childError;
            AccPtr child = adopt(atspi_accessible_get_child_at_index(node.get(), i, childError.out()));
            if (child)
                stack.append(child);
        }
    }
    return noValue();
}

AXElement::CopyResult AtspiElement::windowsOf(const Target& t, bool activeOnly)
{
    Error error;
    const int count = atspi_accessible_get_child_count(t.object.get(), error.out());
    if (error)
        return fail(error.code(AXError::CannotComplete));
    QList<AXElement> windows;
    AccPtr firstShowing;
    for (int i = 0; i < count; ++i) {
        Error childError;
        AccPtr window = adopt(atspi_accessible_get_child_at_index(t.object.get(), i, childError.out()));
        if (childError)
            return fail(childError.code(AXError::CannotComplete));
        if (!window)
            continue;
        if (!activeOnly) {
            windows.append(impl_->wrap(window));
            continue;
        }
        const StatesResult s = fetchStates(window.get(), timeoutMs());
        if (s.error == AXError::CannotComplete)
            return fail(s.error);
        if (s.has(ATSPI_STATE_ACTIVE))
            return ok(AXValue::element(impl_->wrap(window)));
        if (!firstShowing && s.has(ATSPI_STATE_SHOWING))
            firstShowing = window;
    }
    if (!activeOnly)
        return ok(AXValue::elements(windows));
    return firstShowing ? ok(AXValue::element(impl_->wrap(firstShowing))) : noValue();
}

AXElement::CopyResult AtspiElement::readApplication(const Target& t, const QString& name)
{
    if (name == AX::Role)
        return ok(AXValue::string(AX::ApplicationRole));
    if (name == AX::FocusedUIElement)
        return focusedElement(t.app);
    if (name == AX::FocusedWindow || name == AX::MainWindow)
        return windowsOf(t, true);
    if (name == AX::Windows || name == AX::Children)
        return windowsOf(t, false);
    if (name == AX::Title) {
        Error error;
        QString title = takeString(atspi_accessible_get_name(t.object.get(), error.out()));
        return error ? fail(error.code(AXError::CannotComplete)) : optionalString(title);
    }
    if (name == AX::Frontmost) {
        const int32_t active = impl_->options.activeWindowPid ? impl_->options.activeWindowPid() : 0;
        return ok(AXValue::boolean(active == t.app->pid));
    }
    if (name == AX::Enabled)
        return ok(AXValue::boolean(true));
    return fail(AXError::AttributeUnsupported);
}

AXElement::CopyResult AtspiElement::role(const Target& t, bool subrole)
{
    Error error;
    const AtspiRole atspiRole = atspi_accessible_get_role(t.object.get(), error.out());
    if (error)
        return fail(error.code(AXError::CannotComplete));
    bool topLevel = false;
    Error parentError;
    AccPtr parent = adopt(atspi_accessible_get_parent(t.object.get(), parentError.out()));
    if (parentError)
        return fail(parentError.code(AXError::CannotComplete));
    topLevel = parent && isRootPath(parent.get()) && !isRootPath(t.object.get());
    if (subrole)
        return optionalString(subroleFor(atspiRole, topLevel));
    bool multiLine = false;
    bool editable = false;
    if (atspiRole == ATSPI_ROLE_TEXT || atspiRole == ATSPI_ROLE_TERMINAL || atspiRole == ATSPI_ROLE_SECTION
        || atspiRole == ATSPI_ROLE_PARAGRAPH || atspiRole == ATSPI_ROLE_PANEL || atspiRole == ATSPI_ROLE_FILLER) {
        const StatesResult s = states(t);
        if (s.error != AXError::Success)
            return fail(s.error);
        multiLine = s.has(ATSPI_STATE_MULTI_LINE);
        editable = s.has(ATSPI_STATE_EDITABLE);
    }
    return ok(AXValue::string(roleFor(atspiRole, multiLine, editable, topLevel)));
}

AXElement::CopyResult AtspiElement::parentOf(const Target& t)
{
    Error error;
    AccPtr parent = adopt(atspi_accessible_get_parent(t.object.get(), error.out()));
    if (error)
        return fail(error.code(AXError::CannotComplete));
    if (!parent)
        return noValue();
    if (isRootPath(parent.get()))
        return ok(AXValue::element(impl_->applicationElement(t.app->pid)));
    return ok(AXValue::element(impl_->wrap(parent)));
}

AXElement::CopyResult AtspiElement::childrenOf(const Target& t)
{
    Error error;
    const int count = atspi_accessible_get_child_count(t.object.get(), error.out());
    if (error)
        return fail(error.code(AXError::CannotComplete));
    QList<AXElement> children;
    for (int i = 0; i < count; ++i) {
        Error childError;
        AccPtr child = adopt(atspi_accessible_get_child_at_index(t.object.get(), i, childError.out()));
        if (childError)
            return fail(childError.code(AXError::CannotComplete));
        if (child)
            children.append(impl_->wrap(child));
    }
    return ok(AXValue::elements(children));
}

AXElement::CopyResult AtspiElement::windowOf(const Target& t)
{
    AccPtr current = t.object;
    for (int depth = 0; depth < 64 && current; ++depth) {
        Error error;
        AccPtr parent = adopt(atspi_accessible_get_parent(current.get(), error.out()));
        if (error)
            return fail(error.code(AXError::CannotComplete));
        if (!parent)
            return noValue();
        if (isRootPath(parent.get()))
            return ok(AXValue::element(impl_->wrap(current)));
        current = parent;
    }
    return noValue();
}

AXElement::CopyResult AtspiElement::extents(const Target& t, const QString& name)
{
    GPtr<AtspiComponent> component(atspi_accessible_get_component_iface(t.object.get()));
    if (!component)
        return fail(AXError::AttributeUnsupported);
    Error error;
    AtspiRect* r = atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, error.out());
    if (error || !r) {
        g_free(r);
        return fail(error.code(AXError::CannotComplete));
    }
    const AtspiRect rect = *r;
    g_free(r);
    if (!isPlausibleRect(rect.x, rect.y, rect.width, rect.height))
        return noValue();
    const Point o = impl_->origin();
    const Rect frame(rect.x - o.x, rect.y - o.y, rect.width, rect.height);
    if (name == AX::Position)
        return ok(AXValue::point(frame.origin));
    if (name == AX::SizeAttribute)
        return ok(AXValue::size(frame.size));
    return ok(AXValue::rect(frame));
}

AXElement::CopyResult AtspiElement::documentUrl(const Target& t, bool asString)
{
    // The page's address; browsers name the attribute differently. A window
    // answers for the first web document inside it.
    QList<AccPtr> queue{t.object};
    for (int examined = 0; !queue.isEmpty() && examined < 40; ++examined) {
        AccPtr node = queue.takeFirst();
        GPtr<AtspiDocument> document(atspi_accessible_get_document_iface(node.get()));
        if (document) {
            for (const char* key : {"DocURL", "URI", "URL"}) {
                Error error;
                QString value = takeString(
                    atspi_document_get_document_attribute_value(document.get(), const_cast<gchar*>(key), error.out()));
                if (error && error.code() == AXError::CannotComplete)
                    return fail(AXError::CannotComplete);
                if (!value.isEmpty())
                    return asString ? ok(AXValue::string(value)) : ok(AXValue::url(QUrl(value)));
            }
        }
        if (node != t.object && document)
            continue;
        Error error;
        const int count = atspi_accessible_get_child_count(node.get(), error.out());
        for (int i = 0; !error && i < std::min(count, 30); ++i) {
            Error childError;
            if (AccPtr child = adopt(atspi_accessible_get_child_at_index(node.get(), i, childError.out())))
                queue.append(child);
        }
        if (node == t.object && !asString && !document)
            return fail(AXError::AttributeUnsupported);   // AXURL: only a document has one
    }
    return noValue();
}

AXElement::CopyResult AtspiElement::readObject(const Target& t, const QString& name)
{
    if (name == AX::Role)
        return role(t, false);
    if (name == AX::Subrole)
        return role(t, true);
    if (name == AX::RoleDescription) {
        Error error;
        QString text = takeString(atspi_accessible_get_localized_role_name(t.object.get(), error.out()));
        return error ? fail(error.code(AXError::CannotComplete)) : optionalString(text);
    }
    if (name == AX::Title) {
        Error error;
        QString text = takeString(atspi_accessible_get_name(t.object.get(), error.out()));
        return error ? fail(error.code(AXError::CannotComplete)) : optionalString(text);
    }
    if (name == AX::Description) {
        Error error;
        QString text = takeString(atspi_accessible_get_description(t.object.get(), error.out()));
        return error ? fail(error.code(AXError::CannotComplete)) : optionalString(text);
    }
    if (name == AX::Identifier) {
        Error error;
        QString text = takeString(atspi_accessible_get_accessible_id(t.object.get(), error.out()));
        return error ? fail(error.code(AXError::CannotComplete)) : optionalString(text);
    }
    if (name == AX::Enabled || name == AX::Focused) {
        const StatesResult s = states(t);
        if (s.error != AXError::Success)
            return fail(s.error);
        if (name == AX::Focused)
            return ok(AXValue::boolean(s.has(ATSPI_STATE_FOCUSED)));
        return ok(AXValue::boolean(s.has(ATSPI_STATE_ENABLED) || s.has(ATSPI_STATE_SENSITIVE)));
    }
    if (name == AX::Parent)
        return parentOf(t);
    if (name == AX::Children)
        return childrenOf(t);
    if (name == AX::Window)
        return windowOf(t);
    if (name == AX::Position || name == AX::SizeAttribute || name == AX::Frame)
        return extents(t, name);
    if (name == AX::URL)
        return documentUrl(t, false);
    if (name == AX::Document)
        return documentUrl(t, true);
    if (name == AX::Value || name == AX::SelectedText || name == AX::SelectedTextRange
        || name == AX::NumberOfCharacters || name == AX::VisibleCharacterRange)
        return textAttribute(t, name);
    // Composition is not visible over AT-SPI: say so rather than guess.
    return fail(AXError::AttributeUnsupported);
}

bool AtspiElement::isSecure(const Target& t)
{
    Error error;
    return atspi_accessible_get_role(t.object.get(), error.out()) == ATSPI_ROLE_PASSWORD_TEXT && !error;
}

AtspiElement::TextRead AtspiElement::readText(const Target& t, AtspiText* text, bool withSelection)
{
    TextRead read;
    Error error;
    const int count = atspi_text_get_character_count(text, error.out());
    if (error || count < 0) {
        read.error = error.code(AXError::CannotComplete);
        return read;
    }
    // GTK4 answers "" for (0, -1): ask for the counted end.
    gchar* raw = atspi_text_get_text(text, 0, count, error.out());
    if (error) {
        g_free(raw);
        read.error = error.code(AXError::CannotComplete);
        return read;
    }
    read.text = takeString(raw);
    if (auto units = unitsFromCount(read.text, count))
        t.app->units = units;
    read.units = t.app->units.value_or(defaultUnitsForToolkit(impl_->toolkitOf(*t.app)));
    if (!withSelection)
        return read;
    const int selections = atspi_text_get_n_selections(text, error.out());
    if (error) {
        read.error = error.code(AXError::CannotComplete);
        return read;
    }
    if (selections > 0) {
        AtspiRange* range = atspi_text_get_selection(text, 0, error.out());
        if (error || !range) {
            g_free(range);
            read.error = error.code(AXError::CannotComplete);
            return read;
        }
        read.selStart = std::min(range->start_offset, range->end_offset);
        read.selEnd = std::max(range->start_offset, range->end_offset);
        g_free(range);
        if (read.selEnd > read.selStart)
            return read;
    }
    const int caret = atspi_text_get_caret_offset(text, error.out());
    if (error) {
        read.error = error.code(AXError::CannotComplete);
        return read;
    }
    read.hasCaret = caret >= 0;
    read.selStart = read.selEnd = std::max(caret, 0);
    return read;
}

AXElement::CopyResult AtspiElement::textAttribute(const Target& t, const QString& name)
{
    GPtr<AtspiText> text(atspi_accessible_get_text_iface(t.object.get()));
    if (!text) {
        if (name == AX::Value) {
            if (GPtr<AtspiValue> value{atspi_accessible_get_value_iface(t.object.get())}) {
                Error error;
                const double current = atspi_value_get_current_value(value.get(), error.out());
                return error ? fail(error.code(AXError::CannotComplete)) : ok(AXValue::number(current));
            }
        }
        return fail(AXError::AttributeUnsupported);
    }
    const bool wantsSelection = name == AX::SelectedText || name == AX::SelectedTextRange;
    const TextRead read = readText(t, text.get(), wantsSelection);
    if (read.error != AXError::Success)
        return fail(read.error);
    const bool secure = isSecure(t);
    if (name == AX::NumberOfCharacters)
        return ok(AXValue::number(double(read.text.size())));
    if (name == AX::VisibleCharacterRange)
        return ok(AXValue::range({0, read.text.size()}));
    if (name == AX::Value)
        return secure ? noValue() : ok(AXValue::string(read.text));
    if (!read.hasCaret)
        return noValue();
    const int64_t start = toUtf16Offset(read.text, read.selStart, read.units);
    const int64_t end = toUtf16Offset(read.text, read.selEnd, read.units);
    if (name == AX::SelectedTextRange)
        return ok(AXValue::range({start, end - start}));
    return secure ? noValue() : ok(AXValue::string(read.text.mid(start, end - start)));
}

AXElement::CopyResult AtspiElement::copyParameterizedAttribute(const QString& name, const AXValue& parameter)
{
    Target t = resolve();
    if (t.error != AXError::Success)
        return fail(t.error);
    if (kind_ != Kind::Object)
        return fail(AXError::ParameterizedAttributeUnsupported);
    TimeoutScope scope(timeoutMs(), impl_->defaultMs());
    if (name == AX::BoundsForRange)
        return boundsForRange(t, parameter);
    if (name == AX::RangeForPosition)
        return rangeForPosition(t, parameter);
    if (name != AX::StringForRange)
        return fail(AXError::ParameterizedAttributeUnsupported);
    GPtr<AtspiText> text(atspi_accessible_get_text_iface(t.object.get()));
    if (!text)
        return fail(AXError::ParameterizedAttributeUnsupported);
    const auto range = parameter.toRange() ? parameter.toRange() : parameter.toRangeObject();
    if (!range || !range->isWellFormed())
        return fail(AXError::IllegalArgument);
    const TextRead read = readText(t, text.get(), false);
    if (read.error != AXError::Success)
        return fail(read.error);
    if (range->end() > read.text.size())
        return fail(AXError::IllegalArgument);
    if (isSecure(t))
        return noValue();
    return ok(AXValue::string(read.text.mid(range->location, range->length)));
}

AXElement::CopyResult AtspiElement::boundsForRange(const Target& t, const AXValue& parameter)
{
    GPtr<AtspiText> text(atspi_accessible_get_text_iface(t.object.get()));
    if (!text)
        return fail(AXError::ParameterizedAttributeUnsupported);
    const auto range = parameter.toRange() ? parameter.toRange() : parameter.toRangeObject();
    if (!range || !range->isWellFormed())
        return fail(AXError::IllegalArgument);
    const TextRead read = readText(t, text.get(), false);
    if (read.error != AXError::Success)
        return fail(read.error);
    if (range->end() > read.text.size())
        return fail(AXError::IllegalArgument);
    // A range ending inside a surrogate pair still covers that character.
    int64_t endUnits = range->end();
    if (range->length > 0 && endUnits < read.text.size() && read.text[endUnits].isLowSurrogate())
        ++endUnits;
    const int64_t start = fromUtf16Offset(read.text, range->location, read.units);
    const int64_t end = std::max(start, fromUtf16Offset(read.text, endUnits, read.units));
    const int64_t count = lengthIn(read.text, read.units);
    const Point o = impl_->origin();

    auto characterRect = [&](int64_t offset, std::optional<AtspiRect>* out) -> AXError {
        Error error;
        AtspiRect* r = atspi_text_get_character_extents(text.get(), int(offset), ATSPI_COORD_TYPE_SCREEN, error.out());
        if (error || !r) {
            g_free(r);
            return error.code(AXError::CannotComplete);
        }
        if (isPlausibleRect(r->x, r->y, r->width, r->height) && r->height > 0)
            *out = *r;
        g_free(r);
        return AXError::Success;
    };
    auto result = [&](double x, double y, double w, double h) { return ok(AXValue::rect(Rect(x - o.x, y - o.y, w, h))); };

    if (end == start) {
        // A caret: a zero-width rectangle at the offset. Past the last character
        // Qt answers 0,0,0,0, so take the right edge of the character before it.
        std::optional<AtspiRect> r;
        if (start < count) {
            if (AXError e = characterRect(start, &r); e != AXError::Success)
                return fail(e);
            if (r)
                return result(r->x, r->y, 0, r->height);
        }
        if (start > 0) {
            if (AXError e = characterRect(start - 1, &r); e != AXError::Success)
                return fail(e);
            if (r)
                return result(r->x + r->width, r->y, 0, r->height);
        }
        if (start == count) {
            if (AXError e = characterRect(start, &r); e != AXError::Success)
                return fail(e);
            if (r)
                return result(r->x, r->y, 0, r->height);
        }
        // An empty field: its left edge.
        const auto frame = extents(t, AX::Frame);
        if (!frame.hasValue())
            return frame.error == AXError::Success ? noValue() : fail(frame.error);
        const Rect f = *frame.value->toRect();
        return ok(AXValue::rect(Rect(f.x(), f.y(), 0, f.height())));
    }
    Error error;
    AtspiRect* r = atspi_text_get_range_extents(text.get(), int(start), int(end), ATSPI_COORD_TYPE_SCREEN, error.out());
    if (error && error.code() == AXError::CannotComplete) {
        g_free(r);
        return fail(AXError::CannotComplete);
    }
    if (!error && r && isPlausibleRect(r->x, r->y, r->width, r->height) && r->width > 0 && r->height > 0) {
        const AtspiRect rect = *r;
        g_free(r);
        return result(rect.x, rect.y, rect.width, rect.height);
    }
    g_free(r);
    // Some toolkits answer nothing for a range: unite the characters' own rectangles.
    std::optional<Rect> united;
    const int64_t last = std::min(end, start + 256);
    for (int64_t offset = start; offset < last; ++offset) {
        std::optional<AtspiRect> c;
        if (AXError e = characterRect(offset, &c); e != AXError::Success)
            return fail(e);
        if (!c)
            continue;
        const Rect cr(c->x, c->y, c->width, c->height);
        united = united ? united->united(cr) : cr;
    }
    if (!united)
        return noValue();
    return result(united->x(), united->y(), united->width(), united->height());
}

AXElement::CopyResult AtspiElement::rangeForPosition(const Target& t, const AXValue& parameter)
{
    GPtr<AtspiText> text(atspi_accessible_get_text_iface(t.object.get()));
    if (!text)
        return fail(AXError::ParameterizedAttributeUnsupported);
    const auto point = parameter.toPoint();
    if (!point)
        return fail(AXError::IllegalArgument);
    const TextRead read = readText(t, text.get(), false);
    if (read.error != AXError::Success)
        return fail(read.error);
    const Point o = impl_->origin();
    Error error;
    const int offset = atspi_text_get_offset_at_point(text.get(), int(std::lround(point->x + o.x)),
                                                      int(std::lround(point->y + o.y)), ATSPI_COORD_TYPE_SCREEN,
                                                      error.out());
    if (error)
        return fail(error.code(AXError::CannotComplete));
    if (offset < 0)
        return noValue();
    const int64_t at = toUtf16Offset(read.text, offset, read.units);
    const int64_t next = toUtf16Offset(read.text, fromUtf16Offset(read.text, at, read.units) + 1, read.units);
    return ok(AXValue::range({at, next - at}));
}

AXError AtspiElement::setAttribute(const QString& name, const AXValue& value)
{
    Target t = resolve();
    if (t.error != AXError::Success)
        return t.error;
    if (kind_ != Kind::Object)
        return AXError::AttributeUnsupported;
    TimeoutScope scope(timeoutMs(), impl_->defaultMs());
    if (name == AX::SelectedTextRange)
        return writeSelectedRange(t, value);
    if (name == AX::SelectedText)
        return writeSelectedText(t, value);
    if (name == AX::Value)
        return writeValue(t, value);
    if (name == AX::Focused) {
        const auto focus = value.toBool();
        if (!focus)
            return AXError::IllegalArgument;
        GPtr<AtspiComponent> component(atspi_accessible_get_component_iface(t.object.get()));
        if (!component)
            return AXError::AttributeUnsupported;
        if (!*focus)
            return AXError::Success;
        Error error;
        const bool done = atspi_component_grab_focus(component.get(), error.out());
        return error ? error.code(AXError::CannotComplete) : done ? AXError::Success : AXError::Failure;
    }
    return AXError::AttributeUnsupported;
}

AXError AtspiElement::writeSelectedRange(const Target& t, const AXValue& value)
{
    const auto range = value.toRange();
    if (!range || !range->isWellFormed())
        return AXError::IllegalArgument;
    GPtr<AtspiText> text(atspi_accessible_get_text_iface(t.object.get()));
    if (!text)
        return AXError::AttributeUnsupported;
    const TextRead read = readText(t, text.get(), false);
    if (read.error != AXError::Success)
        return read.error;
    const int64_t location = std::min<int64_t>(range->location, read.text.size());
    const int64_t end = std::min<int64_t>(range->end(), read.text.size());
    const int start = int(fromUtf16Offset(read.text, location, read.units));
    const int stop = int(fromUtf16Offset(read.text, end, read.units));
    Error error;
    const int selections = atspi_text_get_n_selections(text.get(), error.out());
    if (error)
        return error.code(AXError::CannotComplete);
    bool done = false;
    if (stop == start) {
        if (selections > 0) {
            atspi_text_remove_selection(text.get(), 0, error.out());
            if (error && error.code() == AXError::CannotComplete)
                return AXError::CannotComplete;
        }
        done = atspi_text_set_caret_offset(text.get(), start, error.out());
    } else if (selections > 0) {
        done = atspi_text_set_selection(text.get(), 0, start, stop, error.out());
    } else {
        done = atspi_text_add_selection(text.get(), start, stop, error.out());
    }
    if (error)
        return error.code(AXError::CannotComplete);
    return done ? AXError::Success : AXError::Failure;
}

AXError AtspiElement::writeSelectedText(const Target& t, const AXValue& value)
{
    const auto replacement = value.toString();
    if (!replacement)
        return AXError::IllegalArgument;
    GPtr<AtspiText> text(atspi_accessible_get_text_iface(t.object.get()));
    GPtr<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(t.object.get()));
    if (!text || !editable)
        return AXError::AttributeUnsupported;
    const TextRead read = readText(t, text.get(), true);
    if (read.error != AXError::Success)
        return read.error;
    if (!read.hasCaret)
        return AXError::Failure;
    Error error;
    if (read.selEnd > read.selStart) {
        const bool deleted = atspi_editable_text_delete_text(editable.get(), int(read.selStart), int(read.selEnd),
                                                            error.out());
        if (error)
            return error.code(AXError::CannotComplete);
        if (!deleted)
            return AXError::Failure;
    }
    if (!replacement->isEmpty()) {
        const QByteArray utf8 = replacement->toUtf8();
        const bool inserted = atspi_editable_text_insert_text(
            editable.get(), int(read.selStart), utf8.constData(), insertLength(*replacement, impl_->toolkitOf(*t.app)),
            error.out());
        if (error)
            return error.code(AXError::CannotComplete);
        if (!inserted)
            return AXError::Failure;
    }
    // Toolkits leave the caret in different places after an insert: put it after the new text.
    const int64_t caret = read.selStart + lengthIn(*replacement, read.units);
    const bool placed = atspi_text_set_caret_offset(text.get(), int(caret), error.out());
    if (error)
        return error.code(AXError::CannotComplete);
    return placed ? AXError::Success : AXError::Failure;
}

AXError AtspiElement::writeValue(const Target& t, const AXValue& value)
{
    const auto contents = value.toString();
    if (!contents)
        return AXError::IllegalArgument;
    GPtr<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(t.object.get()));
    if (!editable)
        return AXError::AttributeUnsupported;
    Error error;
    const bool done = atspi_editable_text_set_text_contents(editable.get(), contents->toUtf8().constData(), error.out());
    if (error)
        return error.code(AXError::CannotComplete);
    return done ? AXError::Success : AXError::Failure;
}

AXElement::SettableResult AtspiElement::isAttributeSettable(const QString& name)
{
    Target t = resolve();
    if (t.error != AXError::Success)
        return {t.error, false};
    if (kind_ != Kind::Object)
        return {AXError::Success, false};
    TimeoutScope scope(timeoutMs(), impl_->defaultMs());
    const StatesResult s = states(t);
    if (s.error != AXError::Success)
        return {s.error, false};
    if (name == AX::SelectedTextRange) {
        GPtr<AtspiText> text(atspi_accessible_get_text_iface(t.object.get()));
        return {AXError::Success, text != nullptr};
    }
    if (name == AX::SelectedText || name == AX::Value) {
        GPtr<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(t.object.get()));
        return {AXError::Success, editable != nullptr && s.has(ATSPI_STATE_EDITABLE)};
    }
    if (name == AX::Focused)
        return {AXError::Success, s.has(ATSPI_STATE_FOCUSABLE)};
    return {AXError::Success, false};
}

AXError AtspiElement::performAction(const QString& name)
{
    Target t = resolve();
    if (t.error != AXError::Success)
        return t.error;
    if (kind_ != Kind::Object)
        return AXError::ActionUnsupported;
    TimeoutScope scope(timeoutMs(), impl_->defaultMs());
    QStringList names;
    if (name == AX::Press)
        names = {QStringLiteral("press"), QStringLiteral("click"), QStringLiteral("activate"),
                 QStringLiteral("jump"), QStringLiteral("toggle")};
    else if (name == AX::Raise)
        names = {QStringLiteral("raise")};
    else if (name == QLatin1String("AXShowMenu"))
        names = {QStringLiteral("showmenu"), QStringLiteral("popup"), QStringLiteral("menu")};
    else if (name == QLatin1String("AXConfirm"))
        names = {QStringLiteral("activate"), QStringLiteral("confirm")};
    else
        return AXError::ActionUnsupported;
    GPtr<AtspiAction> action(atspi_accessible_get_action_iface(t.object.get()));
    if (!action)
        return AXError::ActionUnsupported;
    Error error;
    const int count = atspi_action_get_n_actions(action.get(), error.out());
    if (error)
        return error.code(AXError::CannotComplete);
    for (int i = 0; i < count; ++i) {
        QString actionName = takeString(atspi_action_get_action_name(action.get(), i, error.out())).toLower();
        if (error)
            return error.code(AXError::CannotComplete);
        if (!names.contains(actionName.remove(u' ').remove(u'-').remove(u'_')))
            continue;
        const bool done = atspi_action_do_action(action.get(), i, error.out());
        if (error)
            return error.code(AXError::CannotComplete);
        return done ? AXError::Success : AXError::Failure;
    }
    return AXError::ActionUnsupported;
}

AXElement::PidResult AtspiElement::pid()
{
    if (kind_ == Kind::SystemWide)
        return {AXError::IllegalArgument, 0};
    if (kind_ == Kind::Application)
        return {AXError::Success, pid_};
    if (pid_ > 0)
        return {AXError::Success, pid_};
    if (!impl_->onMainThread())
        return {AXError::CannotComplete, 0};
    auto app = impl_->appOf(object_.get());
    if (!app)
        return {AXError::InvalidUIElement, 0};
    pid_ = app->pid;
    return {AXError::Success, pid_};
}

AXError AtspiElement::setMessagingTimeout(double seconds)
{
    if (kind_ == Kind::SystemWide) {
        const double chosen = seconds > 0 ? seconds : impl_->options.defaultTimeout;
        impl_->defaultTimeoutMs = toMilliseconds(chosen);
        atspi_set_timeout(impl_->defaultMs(), impl_->defaultMs());
        return AXError::Success;
    }
    timeout_ = seconds;
    return AXError::Success;
}

// LinuxAccessibility

namespace {

// The session bus knows where the accessibility bus is; without one, libatspi
// would try to start a bus of its own.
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
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* session = dbus_bus_get(DBUS_BUS_SESSION, &error);
    if (!session) {
        dbus_error_free(&error);
        return std::nullopt;
    }
    const char* iface = "org.a11y.Status";
    const char* property = "IsEnabled";
    DBusMessage* message = dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus",
                                                        "org.freedesktop.DBus.Properties", enable ? "Set" : "Get");
    std::optional<bool> result;
    if (message) {
        DBusMessageIter args;
        dbus_message_iter_init_append(message, &args);
        dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &iface);
        dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &property);
        if (enable) {
            DBusMessageIter variant;
            dbus_bool_t on = TRUE;
            dbus_message_iter_open_container(&args, DBUS_TYPE_VARIANT, "b", &variant);
            dbus_message_iter_append_basic(&variant, DBUS_TYPE_BOOLEAN, &on);
            dbus_message_iter_close_container(&args, &variant);
        }
        DBusMessage* reply = dbus_connection_send_with_reply_and_block(session, message, 1000, &error);
        dbus_message_unref(message);
        if (reply) {
            if (enable) {
                result = true;
            } else {
                DBusMessageIter it, variant;
                if (dbus_message_iter_init(reply, &it) && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_VARIANT) {
                    dbus_message_iter_recurse(&it, &variant);
                    if (dbus_message_iter_get_arg_type(&variant) == DBUS_TYPE_BOOLEAN) {
                        dbus_bool_t value = FALSE;
                        dbus_message_iter_get_basic(&variant, &value);
                        result = value != FALSE;
                    }
                }
            }
            dbus_message_unref(reply);
        }
    }
    dbus_error_free(&error);
    dbus_connection_unref(session);
    return result;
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
    const int init = atspi_init();
    if (init != 0 && init != 1)
        return setReason(QStringLiteral("AT-SPI could not start (code %1)").arg(init));
    if (!atspi_get_a11y_bus())
        return setReason(QStringLiteral("the accessibility bus (at-spi-bus-launcher) is not reachable"));
    auto impl = std::make_shared<Impl>();
    impl->options = std::move(options);
    impl->mainThread = std::this_thread::get_id();
    impl->defaultTimeoutMs = toMilliseconds(impl->options.defaultTimeout > 0 ? impl->options.defaultTimeout : 2.0);
    atspi_set_timeout(impl->defaultMs(), impl->defaultMs());
    impl->focusListener = atspi_event_listener_new(focusEventCallback, impl.get(), nullptr);
    if (impl->focusListener) {
        Error error;
        if (!atspi_event_listener_register(impl->focusListener, "object:state-changed:focused", error.out())) {
            g_object_unref(impl->focusListener);
            impl->focusListener = nullptr;
        }
    }
    return std::shared_ptr<LinuxAccessibility>(new LinuxAccessibility(std::move(impl)));
}

LinuxAccessibility::LinuxAccessibility(std::shared_ptr<Impl> impl) : d_(std::move(impl)) {}

LinuxAccessibility::~LinuxAccessibility() = default;

AXElement LinuxAccessibility::systemWide()
{
    return AXElement(std::make_shared<AtspiElement>(d_, Kind::SystemWide, 0, nullptr));
}

AXElement LinuxAccessibility::application(int32_t pid)
{
    return d_->applicationElement(pid);
}

bool LinuxAccessibility::isProcessTrusted(bool prompt)
{
    if (!atspi_get_a11y_bus())
        return false;
    if (accessibilityStatus(false).value_or(false))
        return true;
    return prompt && accessibilityStatus(true).value_or(false);
}

bool LinuxAccessibility::isSecureFocus()
{
    if (!d_->onMainThread())
        return d_->secureFocus.load();
    const auto focused = systemWide().copyAttribute(AX::FocusedUIElement);
    bool secure = false;
    if (focused.hasValue()) {
        if (auto element = focused.value->toElement()) {
            const auto subrole = element->copyAttribute(AX::Subrole);
            secure = subrole.hasValue() && subrole.value->toString() == AX::SecureTextFieldSubrole;
        }
    } else if (focused.error == AXError::CannotComplete) {
        return d_->secureFocus.load();   // the application does not answer: keep what events said
    }
    d_->secureFocus = secure;
    return secure;
}

} // namespace pictokey
