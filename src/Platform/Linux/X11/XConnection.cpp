#include "Platform/Linux/X11/XConnection.h"

#include <QHash>
#include <QList>
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <X11/keysym.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <sys/socket.h>

namespace pictokey {

struct XConnection::State {
    std::mutex mutex;
    std::deque<std::pair<unsigned long, int>> errors; // (serial, code), newest last
    int untrappedErrors = 0;
    std::atomic<bool> broken{false};
    mutable std::mutex atomMutex;
    mutable QHash<QByteArray, Atom> atoms;

    void recordError(unsigned long serial, int code)
    {
        std::lock_guard lock(mutex);
        errors.emplace_back(serial, code);
        while (errors.size() > 64)
            errors.pop_front();
    }
};

// Xlib has one error handler per process: it routes errors on our connections
// to their state and leaves every other connection to the handler it replaced.
struct XConnectionErrors {
    std::mutex mutex;
    std::map<Display*, std::shared_ptr<XConnection::State>> connections;
    XErrorHandler previous = nullptr;
    XIOErrorHandler previousIO = nullptr;

    static XConnectionErrors& shared()
    {
        static auto* registry = new XConnectionErrors; // used by Xlib until exit
        return *registry;
    }

    std::shared_ptr<XConnection::State> find(Display* display)
    {
        std::lock_guard lock(mutex);
        auto it = connections.find(display);
        return it == connections.end() ? nullptr : it->second;
    }

    static int handle(Display* display, XErrorEvent* error)
    {
        auto& self = shared();
        if (auto state = self.find(display)) {
            state->recordError(error->serial, error->error_code);
            return 0;
        }
        XErrorHandler previous;
        {
            std::lock_guard lock(self.mutex);
            previous = self.previous;
        }
        return previous ? previous(display, error) : 0;
    }

    // A lost connection of ours is marked broken; Xlib then calls its exit
    // handler (ours, which does not exit). Others go to the handler we replaced
    // (Qt's, which ends the program: its own connection is gone).
    static int handleIO(Display* display)
    {
        auto& self = shared();
        if (auto state = self.find(display)) {
            state->broken = true;
            return 0;
        }
        XIOErrorHandler previous;
        {
            std::lock_guard lock(self.mutex);
            previous = self.previousIO;
        }
        return previous ? previous(display) : 0;
    }

    void add(Display* display, std::shared_ptr<XConnection::State> state)
    {
        // Installed again when someone (Qt starting late) replaced them.
        const XErrorHandler oldError = XSetErrorHandler(&XConnectionErrors::handle);
        const XIOErrorHandler oldIO = XSetIOErrorHandler(&XConnectionErrors::handleIO);
        std::lock_guard lock(mutex);
        if (oldError != &XConnectionErrors::handle)
            previous = oldError;
        if (oldIO != &XConnectionErrors::handleIO)
            previousIO = oldIO;
        connections[display] = std::move(state);
    }

    void remove(Display* display)
    {
        std::lock_guard lock(mutex);
        connections.erase(display);
    }
};

namespace {

// Called instead of exit() when Xlib loses one of our connections.
void onIOErrorExit(Display*, void* userData)
{
    static_cast<XConnection::State*>(userData)->broken = true;
}

} // namespace

std::unique_ptr<XConnection> XConnection::open(const QByteArray& displayName, QString* whyNot)
{
    static std::once_flag threads;
    std::call_once(threads, [] { XInitThreads(); });
    Display* display = XOpenDisplay(displayName.isEmpty() ? nullptr : displayName.constData());
    if (!display) {
        if (whyNot) {
            const QByteArray name = displayName.isEmpty() ? qgetenv("DISPLAY") : displayName;
            *whyNot = name.isEmpty()
                ? QStringLiteral("no X display is set (DISPLAY is empty)")
                : QStringLiteral("cannot connect to the X display %1").arg(QString::fromLocal8Bit(name));
        }
        return nullptr;
    }
    return std::unique_ptr<XConnection>(new XConnection(display));
}

XConnection::XConnection(Display* display) : display_(display), state_(std::make_shared<State>())
{
    XConnectionErrors::shared().add(display_, state_);
    XSetIOErrorExitHandler(display_, &onIOErrorExit, state_.get());
}

XConnection::~XConnection()
{
    if (display_) {
        // Errors of the last requests still reach our handler. Not on a connection the server closed: Xlib's
        // I/O error path inside XSync unlocks the display's mutex twice.
        if (!checkPeerClosed())
            XSync(display_, False);
        XCloseDisplay(display_);
        XConnectionErrors::shared().remove(display_);
    }
}

int XConnection::fd() const
{
    return ConnectionNumber(display_);
}

XConnection::Window XConnection::rootWindow() const
{
    return DefaultRootWindow(display_);
}

int XConnection::screenWidth() const
{
    return DisplayWidth(display_, DefaultScreen(display_));
}

int XConnection::screenHeight() const
{
    return DisplayHeight(display_, DefaultScreen(display_));
}

XConnection::Atom XConnection::atom(const char* name) const
{
    std::lock_guard lock(state_->atomMutex);
    const QByteArray key(name);
    auto it = state_->atoms.constFind(key);
    if (it != state_->atoms.constEnd())
        return *it;
    const Atom value = XInternAtom(display_, name, False);
    state_->atoms.insert(key, value);
    return value;
}

bool XConnection::hasExtension(const char* name) const
{
    int opcode = 0, event = 0, error = 0;
    return XQueryExtension(display_, name, &opcode, &event, &error);
}

bool XConnection::isBroken() const
{
    return state_->broken.load();
}

void XConnection::markBroken()
{
    state_->broken = true;
}

bool XConnection::checkPeerClosed()
{
    if (isBroken())
        return true;
    char byte;
    const ssize_t n = ::recv(fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
        state_->broken = true;
    return isBroken();
}

// ErrorTrap

XConnection::ErrorTrap::ErrorTrap(XConnection& connection)
    : connection_(connection), firstSerial_(NextRequest(connection.display_))
{ }

int XConnection::ErrorTrap::sync()
{
    if (connection_.isBroken())
        return BadImplementation;
    XSync(connection_.display_, False);
    std::lock_guard lock(connection_.state_->mutex);
    for (const auto& [serial, code] : connection_.state_->errors) {
        if (serial >= firstSerial_)
            return code;
    }
    return connection_.isBroken() ? BadImplementation : 0;
}

// Window facts

std::optional<QByteArray> XConnection::windowProperty(Window window, Atom property, Atom type, int format)
{
    if (!window || isBroken())
        return std::nullopt;
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display_, window, property, 0, 1024, False, type, &actualType, &actualFormat,
                                          &count, &remaining, &data);
    std::optional<QByteArray> result;
    if (status == Success && data && actualType == type && actualFormat == format) {
        // Xlib hands 32-bit items back as longs.
        const size_t unit = format == 32 ? sizeof(long) : size_t(format / 8);
        result = QByteArray(reinterpret_cast<const char*>(data), qsizetype(count * unit));
    }
    if (data)
        XFree(data);
    return result;
}

namespace {

unsigned long firstLong(const std::optional<QByteArray>& bytes)
{
    if (!bytes || bytes->size() < qsizetype(sizeof(long)))
        return 0;
    unsigned long value = 0;
    std::memcpy(&value, bytes->constData(), sizeof value);
    return value;
}

} // namespace

XConnection::Window XConnection::topLevelOf(Window window)
{
    const Window root = rootWindow();
    for (int depth = 0; window && window != root && depth < 32; ++depth) {
        Window rootReturn = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display_, window, &rootReturn, &parent, &children, &count))
            return 0;
        if (children)
            XFree(children);
        if (parent == root)
            return window;
        window = parent;
    }
    return 0;
}

XConnection::Window XConnection::clientWindowBelow(Window window, int depth)
{
    if (!window || depth > 4)
        return 0;
    if (windowProperty(window, atom("WM_STATE"), atom("WM_STATE"), 32))
        return window;
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, window, &rootReturn, &parent, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned i = count; i-- > 0 && !found;)
        found = clientWindowBelow(children[i], depth + 1);
    if (children)
        XFree(children);
    return found;
}

std::optional<XConnection::Geometry> XConnection::clientWindowGeometry(int32_t pid, const QString& title, int width,
                                                                       int height)
{
    if (pid <= 0 || isBroken())
        return std::nullopt;
    QList<Window> clients;
    if (auto list = windowProperty(rootWindow(), atom("_NET_CLIENT_LIST"), XA_WINDOW, 32)) {
        const auto* windows = reinterpret_cast<const long*>(list->constData());
        for (qsizetype i = 0; i < list->size() / qsizetype(sizeof(long)); ++i)
            clients.append(Window(windows[i]));
    } else {
        // No window manager: the client windows below the root's children.
        Window rootReturn = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display_, rootWindow(), &rootReturn, &parent, &children, &count)) {
            for (unsigned i = 0; i < count; ++i) {
                if (Window client = clientWindowBelow(children[i], 0))
                    clients.append(client);
            }
            if (children)
                XFree(children);
        }
    }
    struct Candidate {
        Geometry geometry;
        bool titled = false;
    };
    QList<Candidate> candidates;
    for (Window window : clients) {
        if (windowPid(window) != pid)
            continue;
        XWindowAttributes attributes{};
        Window child = 0;
        Candidate c;
        if (!XGetWindowAttributes(display_, window, &attributes) || attributes.map_state != IsViewable
            || !XTranslateCoordinates(display_, window, rootWindow(), 0, 0, &c.geometry.x, &c.geometry.y, &child))
            continue;
        c.geometry.width = attributes.width;
        c.geometry.height = attributes.height;
        const auto name = windowProperty(window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8);
        c.titled = name && !title.isEmpty() && QString::fromUtf8(*name) == title;
        candidates.append(c);
    }
    for (const Candidate& c : candidates) {
        if (c.titled)
            return c.geometry;
    }
    for (const Candidate& c : candidates) {
        if (c.geometry.width == width && c.geometry.height == height)
            return c.geometry;
    }
    if (!candidates.isEmpty())
        return candidates.first().geometry;
    return std::nullopt;
}

XConnection::Window XConnection::activeWindow()
{
    if (isBroken())
        return 0;
    const Window active = firstLong(windowProperty(rootWindow(), atom("_NET_ACTIVE_WINDOW"), XA_WINDOW, 32));
    if (active)
        return active;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    if (focus == None || focus == PointerRoot)
        return 0;
    const Window top = topLevelOf(focus);
    if (!top)
        return 0;
    const Window client = clientWindowBelow(top, 0);
    return client ? client : top;
}

int32_t XConnection::windowPid(Window window)
{
    if (!window || isBroken())
        return 0;
    if (const unsigned long pid = firstLong(windowProperty(window, atom("_NET_WM_PID"), XA_CARDINAL, 32)))
        return int32_t(pid);
    XResClientIdSpec idSpec{window, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* values = nullptr;
    int32_t pid = 0;
    if (XResQueryClientIds(display_, 1, &idSpec, &count, &values) == Success) {
        for (long i = 0; i < count && pid <= 0; ++i)
            pid = XResGetClientPid(&values[i]);
        XResClientIdsDestroy(count, values);
    }
    return pid > 0 ? pid : 0;
}

int32_t XConnection::activeWindowPid()
{
    return windowPid(activeWindow());
}

XConnection::Window XConnection::topLevelWindowAt(int rootX, int rootY)
{
    if (isBroken())
        return 0;
    int x = 0, y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(display_, rootWindow(), rootWindow(), rootX, rootY, &x, &y, &child) || !child)
        return 0;
    const Window client = clientWindowBelow(child, 0);
    return client ? client : child;
}

XConnection::ModifierMasks XConnection::modifierMasks()
{
    ModifierMasks masks;
    if (isBroken())
        return masks;
    XModifierKeymap* map = XGetModifierMapping(display_);
    if (!map)
        return masks;
    bool alt = false, super = false, numLock = false, level3 = false;
    for (int modifier = Mod1MapIndex; modifier <= Mod5MapIndex; ++modifier) {
        const unsigned mask = 1u << modifier;
        for (int i = 0; i < map->max_keypermod; ++i) {
            const KeyCode code = map->modifiermap[modifier * map->max_keypermod + i];
            if (!code)
                continue;
            const KeySym sym = XkbKeycodeToKeysym(display_, code, 0, 0);
            if (!alt && (sym == XK_Alt_L || sym == XK_Alt_R || sym == XK_Meta_L || sym == XK_Meta_R)) {
                masks.alt = mask;
                alt = true;
            } else if (!super && (sym == XK_Super_L || sym == XK_Super_R || sym == XK_Hyper_L || sym == XK_Hyper_R)) {
                masks.super = mask;
                super = true;
            } else if (!numLock && sym == XK_Num_Lock) {
                masks.numLock = mask;
                numLock = true;
            } else if (!level3 && (sym == XK_ISO_Level3_Shift || sym == XK_Mode_switch)) {
                masks.level3 = mask;
                level3 = true;
            }
        }
    }
    XFreeModifiermap(map);
    return masks;
}

std::array<uint8_t, 256> XConnection::modifierBitsByKeycode()
{
    std::array<uint8_t, 256> bits{};
    if (isBroken())
        return bits;
    XModifierKeymap* map = XGetModifierMapping(display_);
    if (!map)
        return bits;
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int i = 0; i < map->max_keypermod; ++i) {
            const KeyCode code = map->modifiermap[modifier * map->max_keypermod + i];
            if (code)
                bits[code] |= uint8_t(1u << modifier);
        }
    }
    XFreeModifiermap(map);
    return bits;
}

} // namespace pictokey
