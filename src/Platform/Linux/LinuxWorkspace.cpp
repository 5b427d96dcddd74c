#include "Platform/Linux/LinuxWorkspace.h"

#include "Foundation/BuildConfig.h"
#include "Foundation/Log.h"
#include "Foundation/MainQueue.h"
#include "Platform/Linux/DBus/LogindWatch_p.h"
#include "Platform/Linux/X11/XConnection.h"
#include "Platform/Shared/WorkspaceObservers.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace pictokey {

namespace {

QList<unsigned long> longs(const std::optional<QByteArray>& bytes)
{
    QList<unsigned long> result;
    if (!bytes)
        return result;
    const auto count = bytes->size() / qsizetype(sizeof(unsigned long));
    for (qsizetype i = 0; i < count; ++i) {
        unsigned long value = 0;
        std::memcpy(&value, bytes->constData() + i * qsizetype(sizeof value), sizeof value);
        result.append(value);
    }
    return result;
}

// A variable of another process's environment (our own user's processes only).
QString environmentOf(int32_t pid, const QByteArray& name)
{
    QFile file(QStringLiteral("/proc/%1/environ").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray prefix = name + '=';
    for (const QByteArray& entry : file.readAll().split('\0')) {
        if (entry.startsWith(prefix))
            return QString::fromLocal8Bit(entry.mid(prefix.size()));
    }
    return {};
}

QString desktopIdFromPath(const QString& path)
{
    QString id = QFileInfo(path).fileName();
    if (id.endsWith(QLatin1String(".desktop")))
        id.chop(8);
    return id;
}

} // namespace

struct LinuxWorkspace::Impl {
    std::unique_ptr<XConnection> x;
    std::unique_ptr<QObject> context; // owns the notifier and the timer, on the main thread
    std::atomic<int32_t> activePid{0};
    int32_t notifiedPid = 0;
    int xkbEventBase = -1;
    unsigned long lastGroup = ~0ul;

    WorkspaceObservers observers;
    // Declared after the observers it delivers to, so it stops first.
    std::unique_ptr<linuxdbus::LogindWatch> logind;

    bool onMainThread() const
    {
        auto* app = QCoreApplication::instance();
        return !app || QThread::currentThread() == app->thread();
    }

    int32_t refreshActivePid()
    {
        const int32_t pid = x->activeWindowPid();
        activePid = pid;
        return pid;
    }

    QList<XConnection::Window> clientWindows()
    {
        QList<XConnection::Window> windows;
        for (unsigned long w : longs(x->windowProperty(x->rootWindow(), x->atom("_NET_CLIENT_LIST"), XA_WINDOW, 32)))
            windows.append(XConnection::Window(w));
        if (windows.isEmpty()) {
            if (XConnection::Window active = x->activeWindow())
                windows.append(active);
        }
        return windows;
    }

    RunningApplication record(int32_t pid, XConnection::Window window)
    {
        ApplicationHints hints;
        if (window) {
            if (auto wmClass = x->windowProperty(window, x->atom("WM_CLASS"), XA_STRING, 8)) {
                const QList<QByteArray> parts = wmClass->split('\0');
                hints.wmClassInstance = QString::fromLocal8Bit(parts.value(0));
                hints.wmClassClass = QString::fromLocal8Bit(parts.value(1));
            }
            const XConnection::Atom utf8 = x->atom("UTF8_STRING");
            for (const char* property : {"_GTK_APPLICATION_ID", "_KDE_NET_WM_DESKTOP_FILE"}) {
                if (!hints.desktopId.isEmpty())
                    break;
                if (auto id = x->windowProperty(window, x->atom(property), utf8, 8))
                    hints.desktopId = desktopIdFromPath(QString::fromUtf8(id->split('\0').value(0)));
            }
        }
        RunningApplication app;
        app.pid = pid;
        QString desktopFile;
        if (pid > 0) {
            desktopFile = environmentOf(pid, "GIO_LAUNCHED_DESKTOP_FILE");
            if (desktopFile.isEmpty())
                desktopFile = environmentOf(pid, "BAMF_DESKTOP_FILE_HINT");
            if (hints.desktopId.isEmpty() && !desktopFile.isEmpty())
                hints.desktopId = desktopIdFromPath(desktopFile);
            app.executablePath = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
            hints.executableName = QFileInfo(app.executablePath).fileName();
            if (hints.executableName.isEmpty()) {
                QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
                if (comm.open(QIODevice::ReadOnly))
                    hints.executableName = QString::fromLocal8Bit(comm.readAll().trimmed());
            }
        }
        const ApplicationIdentity identity = identifyApplication(hints);
        app.bundleIdentifier = identity.bundleIdentifier;
        app.localizedName = identity.name.isEmpty() ? hints.executableName : identity.name;
        if (pid == int32_t(::getpid())) {
            app.bundleIdentifier = QStringLiteral(PICTOKEY_RELEASE_BUNDLE_ID PICTOKEY_FLAVOUR_SUFFIX);
            app.localizedName = QStringLiteral("Pictokey");
        }
        app.bundlePath = desktopFile;
        app.isActive = pid > 0 && pid == activePid.load();
        return app;
    }

    void checkActivation()
    {
        const int32_t pid = refreshActivePid();
        if (pid <= 0 || pid == notifiedPid)
            return;
        notifiedPid = pid;
        observers.deliver(MainQueue::shared(), WorkspaceNotification::ApplicationActivated,
                          record(pid, x->activeWindow()));
    }

    void drainEvents()
    {
        if (x->isBroken())
            return;
        Display* display = x->display();
        bool activation = false;
        bool inputSource = false;
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == PropertyNotify && event.xproperty.atom == x->atom("_NET_ACTIVE_WINDOW")) {
                activation = true;
            } else if (xkbEventBase >= 0 && event.type == xkbEventBase) {
                const auto* xkb = reinterpret_cast<const XkbAnyEvent*>(&event);
                if (xkb->xkb_type == XkbStateNotify) {
                    const auto* state = reinterpret_cast<const XkbStateNotifyEvent*>(&event);
                    if (static_cast<unsigned long>(state->group) != lastGroup) {
                        lastGroup = state->group;
                        inputSource = true;
                    }
                } else if (xkb->xkb_type == XkbNewKeyboardNotify || xkb->xkb_type == XkbNamesNotify) {
                    inputSource = true;
                }
            }
        }
        if (activation)
            checkActivation();
        if (inputSource)
            observers.deliver(MainQueue::shared(), WorkspaceNotification::InputSourceChanged, std::nullopt);
    }
};

std::shared_ptr<LinuxWorkspace> LinuxWorkspace::create(const QByteArray& displayName, QString* whyNot)
{
    auto x = XConnection::open(displayName, whyNot);
    if (!x)
        return nullptr;
    auto impl = std::make_shared<Impl>();
    impl->x = std::move(x);
    Display* display = impl->x->display();
    XSelectInput(display, impl->x->rootWindow(), PropertyChangeMask);
    int opcode = 0, errorBase = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (XkbQueryExtension(display, &opcode, &impl->xkbEventBase, &errorBase, &major, &minor)) {
        XkbSelectEventDetails(display, XkbUseCoreKbd, XkbStateNotify, XkbGroupStateMask, XkbGroupStateMask);
        XkbSelectEvents(display, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbNamesNotifyMask,
                        XkbNewKeyboardNotifyMask | XkbNamesNotifyMask);
        XkbStateRec state;
        if (XkbGetState(display, XkbUseCoreKbd, &state) == Success)
            impl->lastGroup = state.group;
    } else {
        impl->xkbEventBase = -1;
    }
    XFlush(display);
    impl->notifiedPid = impl->refreshActivePid();

    impl->context = std::make_unique<QObject>();
    auto* notifier = new QSocketNotifier(impl->x->fd(), QSocketNotifier::Read, impl->context.get());
    Impl* raw = impl.get();
    QObject::connect(notifier, &QSocketNotifier::activated, impl->context.get(), [raw]() { raw->drainEvents(); });
    // Requests of our own can pull events into Xlib's queue without the socket
    // waking us: look now and then as well.
    auto* timer = new QTimer(impl->context.get());
    timer->setInterval(500);
    QObject::connect(timer, &QTimer::timeout, impl->context.get(), [raw]() { raw->drainEvents(); });
    timer->start();

    QString why;
    impl->logind = linuxdbus::LogindWatch::start(
        [raw](WorkspaceNotification notification) {
            raw->observers.deliver(MainQueue::shared(), notification, std::nullopt);
        },
        &why);
    if (!impl->logind)
        Log(QStringLiteral("workspace"))
            .write(QStringLiteral("no-sleep-or-session-notices"), {{QStringLiteral("reason"), why}});
    else if (impl->logind->sessionPath().isEmpty())
        Log(QStringLiteral("workspace"))
            .write(QStringLiteral("no-session-notices"),
                   {{QStringLiteral("reason"), QStringLiteral("no logind session")}});
    return std::shared_ptr<LinuxWorkspace>(new LinuxWorkspace(std::move(impl)));
}

LinuxWorkspace::LinuxWorkspace(std::shared_ptr<Impl> impl) : d_(std::move(impl)) { }

LinuxWorkspace::~LinuxWorkspace()
{
    d_->logind.reset();
    d_->context.reset();
}

int32_t LinuxWorkspace::activeWindowPid() const
{
    if (d_->onMainThread())
        return d_->refreshActivePid();
    return d_->activePid.load();
}

std::optional<LinuxWorkspace::WindowFrame> LinuxWorkspace::activeWindowFrame()
{
    const XConnection::Window window = d_->x->activeWindow();
    if (!window)
        return std::nullopt;
    XConnection::ErrorTrap trap(*d_->x);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(d_->x->display(), window, &attributes) || trap.sync())
        return std::nullopt;
    int x = 0, y = 0;
    ::Window child = 0;
    XTranslateCoordinates(d_->x->display(), window, d_->x->rootWindow(), 0, 0, &x, &y, &child);
    return WindowFrame{x, y, attributes.width, attributes.height};
}

std::optional<RunningApplication> LinuxWorkspace::frontmostApplication()
{
    const XConnection::Window window = d_->x->activeWindow();
    const int32_t pid = d_->x->windowPid(window);
    d_->activePid = pid;
    if (pid <= 0)
        return std::nullopt;
    return d_->record(pid, window);
}

std::optional<RunningApplication> LinuxWorkspace::runningApplication(int32_t pid)
{
    if (pid <= 0)
        return std::nullopt;
    d_->refreshActivePid();
    for (XConnection::Window window : d_->clientWindows()) {
        if (d_->x->windowPid(window) == pid)
            return d_->record(pid, window);
    }
    // A process without a window of its own is still an application when it runs.
    if (!QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)))
        return std::nullopt;
    return d_->record(pid, 0);
}

QList<RunningApplication> LinuxWorkspace::runningApplications()
{
    d_->refreshActivePid();
    QList<RunningApplication> result;
    QList<int32_t> seen;
    for (XConnection::Window window : d_->clientWindows()) {
        const int32_t pid = d_->x->windowPid(window);
        if (pid <= 0 || seen.contains(pid))
            continue;
        seen.append(pid);
        result.append(d_->record(pid, window));
    }
    return result;
}

QList<RunningApplication> LinuxWorkspace::runningApplications(const QString& bundleIdentifier)
{
    QList<RunningApplication> result;
    for (const auto& app : runningApplications()) {
        if (app.bundleIdentifier == bundleIdentifier)
            result.append(app);
    }
    return result;
}

bool LinuxWorkspace::activate(int32_t pid, bool allWindows)
{
    Display* display = d_->x->display();
    bool sent = false;
    for (XConnection::Window window : d_->clientWindows()) {
        if (d_->x->windowPid(window) != pid)
            continue;
        // Ask the window manager (source 2: on the user's behalf); raise and focus
        // directly as well, for a session without one.
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = d_->x->atom("_NET_ACTIVE_WINDOW");
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2;
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, d_->x->rootWindow(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        XConnection::ErrorTrap trap(*d_->x);
        XRaiseWindow(display, window);
        if (!sent)
            XSetInputFocus(display, window, RevertToParent, CurrentTime);
        trap.sync();
        sent = true;
        if (!allWindows)
            break;
    }
    XFlush(display);
    return sent;
}

bool LinuxWorkspace::terminate(int32_t pid)
{
    return pid > 0 && pid != int32_t(::getpid()) && ::kill(pid, SIGTERM) == 0;
}

bool LinuxWorkspace::openURL(const QUrl& url)
{
    return url.isValid() && QDesktopServices::openUrl(url);
}

int32_t LinuxWorkspace::ownPid() const
{
    return int32_t(::getpid());
}

QStringList LinuxWorkspace::arguments() const
{
    return QCoreApplication::instance() ? QCoreApplication::arguments() : QStringList();
}

ObserverToken LinuxWorkspace::addObserver(WorkspaceNotification notification, Observer observer)
{
    return d_->observers.add(notification, std::move(observer));
}

} // namespace pictokey
