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

#include <algorithm>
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
    using Window = XConnection::Window;

    std::unique_ptr<XConnection> x;
    std::unique_ptr<QObject> context; // owns the notifier and the timer, on the main thread
    std::atomic<int32_t> activePid{0};
    int32_t notifiedPid = 0;
    int xkbEventBase = -1;
    unsigned long lastGroup = ~0ul;
    bool draining = false;

    // What X told us, kept until it tells otherwise: every step of the inline road asks
    // for the frontmost application, and asking is several round trips to the server
    // plus reads of /proc. The active window is kept until _NET_ACTIVE_WINDOW changes,
    // the client list until _NET_CLIENT_LIST changes, a window's owner and its record
    // until the window is destroyed or a property that names it changes (those windows'
    // property and structure changes are selected when they are first read), and every
    // record until the installed desktop entries change.
    std::optional<Window> knownActive;
    std::optional<QList<Window>> knownClients;
    struct WindowFacts {
        int32_t pid = 0;
        std::optional<RunningApplication> record; // isActive is set when answering
    };
    QHash<Window, WindowFacts> facts;
    // The window list: the stacking order until the window manager changes it,
    // each window's listing until a property, its mapping or its frame changes.
    std::optional<QList<Window>> knownStacking;
    struct Listing {
        bool listed = false; // viewable, not hidden, not the desktop
        int layer = WindowLayer::normal;
        double alpha = 1;
        Rect bounds;
    };
    QHash<Window, Listing> listings;
    QList<DesktopEntry> namedWith; // the installed entries the kept records were named with

    WorkspaceObservers observers;
    // Declared after the observers it delivers to, so it stops first.
    std::unique_ptr<linuxdbus::LogindWatch> logind;

    bool onMainThread() const
    {
        auto* app = QCoreApplication::instance();
        return !app || QThread::currentThread() == app->thread();
    }

    void forgetAll()
    {
        knownActive.reset();
        knownClients.reset();
        facts.clear();
        knownStacking.reset();
        listings.clear();
    }

    // The window that has the keyboard: the kept one while the window manager has not
    // named another; without one publishing it, asked each time.
    Window activeWindow()
    {
        drainEvents();
        if (x->isBroken()) {
            forgetAll();
            return 0;
        }
        if (knownActive)
            return *knownActive;
        const Window named =
            longs(x->windowProperty(x->rootWindow(), x->atom("_NET_ACTIVE_WINDOW"), XA_WINDOW, 32)).value(0);
        if (named) {
            knownActive = named;
            return named;
        }
        return x->activeWindow();
    }

    // Asks the window manager to activate the window (source 2: on the user's behalf); raises
    // it and, when asked, gives it the focus directly as well, for a session without one.
    void requestActive(Window window, bool focus)
    {
        Display* display = x->display();
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = x->atom("_NET_ACTIVE_WINDOW");
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2;
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, x->rootWindow(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        XConnection::ErrorTrap trap(*x);
        XRaiseWindow(display, window);
        if (focus)
            XSetInputFocus(display, window, RevertToParent, CurrentTime);
        trap.sync();
    }

    // The facts kept of a window; null for a window without an owner we can name.
    WindowFacts* factsOf(Window window)
    {
        if (!window)
            return nullptr;
        auto it = facts.find(window);
        if (it != facts.end())
            return &*it;
        // Watched before it is read: a change after the read is then always heard.
        XSelectInput(x->display(), window, PropertyChangeMask | StructureNotifyMask);
        const int32_t pid = x->windowPid(window);
        if (pid <= 0)
            return nullptr; // a window gone, or one that names no process: asked again next time
        return &*facts.insert(window, WindowFacts{pid, std::nullopt});
    }

    int32_t pidOf(Window window)
    {
        const WindowFacts* known = factsOf(window);
        return known ? known->pid : 0;
    }

    int32_t refreshActivePid()
    {
        const int32_t pid = pidOf(activeWindow());
        activePid = pid;
        return pid;
    }

    QList<Window> clientWindows()
    {
        drainEvents();
        if (knownClients)
            return *knownClients;
        QList<Window> windows;
        for (unsigned long w : longs(x->windowProperty(x->rootWindow(), x->atom("_NET_CLIENT_LIST"), XA_WINDOW, 32)))
            windows.append(Window(w));
        if (windows.isEmpty()) {
            // No window manager keeps the list: the active window stands for it, asked each time.
            if (Window active = activeWindow())
                windows.append(active);
            return windows;
        }
        knownClients = windows;
        // Windows that left the list are forgotten (a window gone before it was watched is
        // never reported destroyed).
        const Window active = knownActive.value_or(0);
        for (auto it = facts.begin(); it != facts.end();) {
            if (it.key() != active && !windows.contains(it.key()))
                it = facts.erase(it);
            else
                ++it;
        }
        return windows;
    }

    // The record of a window's application, as kept (made on first use).
    std::optional<RunningApplication> recordOf(Window window)
    {
        WindowFacts* known = factsOf(window);
        if (!known)
            return std::nullopt;
        const QList<DesktopEntry> installed = installedDesktopEntries();
        if (!installed.isSharedWith(namedWith)) {
            for (WindowFacts& f : facts)
                f.record.reset();
            namedWith = installed;
        }
        if (!known->record)
            known->record = record(known->pid, window, installed);
        RunningApplication answer = *known->record;
        answer.isActive = answer.pid > 0 && answer.pid == activePid.load();
        return answer;
    }

    RunningApplication record(int32_t pid, XConnection::Window window, const QList<DesktopEntry>& installed)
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
        const ApplicationIdentity identity = identifyApplication(hints, installed);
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
        const Window window = activeWindow();
        const int32_t pid = pidOf(window);
        activePid = pid;
        if (pid <= 0 || pid == notifiedPid)
            return;
        notifiedPid = pid;
        if (auto app = recordOf(window))
            observers.deliver(MainQueue::shared(), WorkspaceNotification::ApplicationActivated, app);
    }

    // Managed windows, front to back.
    QList<Window> stackingFrontToBack()
    {
        drainEvents();
        if (!knownStacking) {
            QList<Window> bottomUp;
            for (unsigned long w :
                 longs(x->windowProperty(x->rootWindow(), x->atom("_NET_CLIENT_LIST_STACKING"), XA_WINDOW, 32)))
                bottomUp.append(Window(w));
            if (bottomUp.isEmpty())
                return clientWindows(); // no window manager keeps the order
            knownStacking = QList<Window>(bottomUp.crbegin(), bottomUp.crend());
        }
        return *knownStacking;
    }

    const Listing& listingOf(Window window)
    {
        auto it = listings.find(window);
        if (it != listings.end())
            return *it;
        factsOf(window); // watched from here on: a change after this read is heard
        Listing listing;
        XConnection::ErrorTrap trap(*x);
        XWindowAttributes attributes{};
        const bool known = XGetWindowAttributes(x->display(), window, &attributes) != 0;
        int rootX = 0, rootY = 0;
        ::Window child = 0;
        if (known)
            XTranslateCoordinates(x->display(), window, x->rootWindow(), 0, 0, &rootX, &rootY, &child);
        if (trap.sync() || !known)
            return *listings.insert(window, listing);
        listing.bounds = Rect(rootX, rootY, attributes.width, attributes.height);
        const auto atomsOf = [&](const char* property) {
            return longs(x->windowProperty(window, x->atom(property), XA_ATOM, 32));
        };
        const QList<unsigned long> types = atomsOf("_NET_WM_WINDOW_TYPE");
        const QList<unsigned long> states = atomsOf("_NET_WM_STATE");
        const unsigned long type = types.value(0, x->atom("_NET_WM_WINDOW_TYPE_NORMAL"));
        const bool hidden = states.contains(x->atom("_NET_WM_STATE_HIDDEN"));
        listing.listed =
            attributes.map_state == IsViewable && !hidden && type != x->atom("_NET_WM_WINDOW_TYPE_DESKTOP");
        if (type == x->atom("_NET_WM_WINDOW_TYPE_DOCK"))
            listing.layer = WindowLayer::dock;
        else if (states.contains(x->atom("_NET_WM_STATE_ABOVE"))
                 || (type != x->atom("_NET_WM_WINDOW_TYPE_NORMAL") && type != x->atom("_NET_WM_WINDOW_TYPE_DIALOG")))
            listing.layer = WindowLayer::floating;
        const QList<unsigned long> opacity =
            longs(x->windowProperty(window, x->atom("_NET_WM_WINDOW_OPACITY"), XA_CARDINAL, 32));
        if (!opacity.isEmpty())
            listing.alpha = double(opacity.first() & 0xffffffffUL) / double(0xffffffffUL);
        return *listings.insert(window, listing);
    }

    // Takes in what the server has sent, without waiting: kept facts it contradicts are dropped.
    void drainEvents()
    {
        if (draining || x->isBroken())
            return;
        draining = true;
        Display* display = x->display();
        const Window root = x->rootWindow();
        const XConnection::Atom activeAtom = x->atom("_NET_ACTIVE_WINDOW");
        const XConnection::Atom clientsAtom = x->atom("_NET_CLIENT_LIST");
        const XConnection::Atom stackingAtom = x->atom("_NET_CLIENT_LIST_STACKING");
        const XConnection::Atom listing[] = {x->atom("_NET_WM_WINDOW_TYPE"), x->atom("_NET_WM_STATE"),
                                             x->atom("_NET_WM_WINDOW_OPACITY")};
        const XConnection::Atom naming[] = {x->atom("WM_CLASS"), x->atom("_NET_WM_PID"), x->atom("_GTK_APPLICATION_ID"),
                                            x->atom("_KDE_NET_WM_DESKTOP_FILE")};
        bool activation = false;
        bool inputSource = false;
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == PropertyNotify && event.xproperty.window == root) {
                if (event.xproperty.atom == activeAtom) {
                    knownActive.reset();
                    activation = true;
                } else if (event.xproperty.atom == clientsAtom) {
                    knownClients.reset();
                } else if (event.xproperty.atom == stackingAtom) {
                    knownStacking.reset();
                }
            } else if (event.type == PropertyNotify) {
                if (std::find(std::begin(naming), std::end(naming), event.xproperty.atom) != std::end(naming))
                    facts.remove(event.xproperty.window);
                if (std::find(std::begin(listing), std::end(listing), event.xproperty.atom) != std::end(listing))
                    listings.remove(event.xproperty.window);
            } else if (event.type == MapNotify || event.type == UnmapNotify || event.type == ConfigureNotify) {
                listings.remove(event.xany.window);
            } else if (event.type == DestroyNotify) {
                facts.remove(event.xdestroywindow.window);
                listings.remove(event.xdestroywindow.window);
                if (knownActive == event.xdestroywindow.window)
                    knownActive.reset();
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
        draining = false;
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

uint64_t LinuxWorkspace::requestCount() const
{
    return uint64_t(XNextRequest(d_->x->display())) - 1;
}

std::optional<LinuxWorkspace::WindowFrame> LinuxWorkspace::activeWindowFrame()
{
    const XConnection::Window window = d_->activeWindow();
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
    const XConnection::Window window = d_->activeWindow();
    const int32_t pid = d_->pidOf(window);
    d_->activePid = pid;
    if (pid <= 0)
        return std::nullopt;
    return d_->recordOf(window);
}

std::optional<RunningApplication> LinuxWorkspace::runningApplication(int32_t pid)
{
    if (pid <= 0)
        return std::nullopt;
    d_->refreshActivePid();
    for (XConnection::Window window : d_->clientWindows()) {
        if (d_->pidOf(window) == pid) {
            if (auto app = d_->recordOf(window))
                return app;
        }
    }
    // A process without a window of its own is still an application when it runs.
    if (!QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)))
        return std::nullopt;
    return d_->record(pid, 0, installedDesktopEntries());
}

QList<RunningApplication> LinuxWorkspace::runningApplications()
{
    d_->refreshActivePid();
    QList<RunningApplication> result;
    QList<int32_t> seen;
    for (XConnection::Window window : d_->clientWindows()) {
        const int32_t pid = d_->pidOf(window);
        if (pid <= 0 || seen.contains(pid))
            continue;
        seen.append(pid);
        if (auto app = d_->recordOf(window))
            result.append(*app);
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
    bool sent = false;
    for (XConnection::Window window : d_->clientWindows()) {
        if (d_->pidOf(window) != pid)
            continue;
        d_->requestActive(window, !sent);
        sent = true;
        if (!allWindows)
            break;
    }
    XFlush(d_->x->display());
    return sent;
}

std::optional<uint32_t> LinuxWorkspace::activeWindowNumber()
{
    const XConnection::Window window = d_->activeWindow();
    return window ? std::optional<uint32_t>(uint32_t(window)) : std::nullopt;
}

bool LinuxWorkspace::activateWindow(uint32_t windowNumber)
{
    if (windowNumber == 0 || d_->x->isBroken())
        return false;
    d_->requestActive(windowNumber, true);
    XFlush(d_->x->display());
    return true;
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

std::optional<QList<WindowInfo>> LinuxWorkspace::onScreenWindows()
{
    if (d_->x->isBroken())
        return std::nullopt;
    QList<WindowInfo> windows;
    for (XConnection::Window window : d_->stackingFrontToBack()) {
        const Impl::Listing& listing = d_->listingOf(window);
        if (!listing.listed)
            continue;
        windows.append(WindowInfo{uint32_t(window), d_->pidOf(window), listing.layer, listing.alpha, listing.bounds});
    }
    return windows;
}

ObserverToken LinuxWorkspace::addObserver(WorkspaceNotification notification, Observer observer)
{
    return d_->observers.add(notification, std::move(observer));
}

} // namespace pictokey
