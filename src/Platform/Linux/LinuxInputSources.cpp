#include "Platform/Linux/LinuxInputSources.h"

#include "Platform/Linux/DBus/SessionBus_p.h"
#include "Platform/Linux/LinuxInputMethodControl.h"
#include "Platform/Linux/X11/XkbKeymap.h"
#include "Platform/Linux/X11/XConnection.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QStringList>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <chrono>
#include <mutex>
#include <unistd.h>

#include <dbus/dbus.h>

namespace pictokey {

namespace {

constexpr const char* fcitxName = "org.fcitx.Fcitx5";
constexpr const char* ibusName = "org.freedesktop.IBus";
// Every call to the bus or an input method is bounded: the main thread asks at every poll.
constexpr int busTimeoutMs = 200;
// After a call that timed out, the last answer stands for this long before the next call.
constexpr auto restAfterTimeout = std::chrono::milliseconds(500);
// The identifiers of IBus engines that compose ("chewing" -> "org.freedesktop.IBus.chewing").
const auto ibusEnginePrefix = QLatin1String("org.freedesktop.IBus.");

// Whether a well-known name has an owner on the session bus: asked once and then
// followed from the bus's NameOwnerChanged signals, read without waiting when asked,
// so that a pass costs no call to the bus while the name's program does not run. A
// connection of its own, so that the signals never pile up on the shared one. The
// caller serialises the calls.
class WatchedBusName {
public:
    explicit WatchedBusName(const char* name) : name_(name)
    {
        // Without a session bus to find, libdbus would start one of its own: nothing runs there.
        connection_ = linuxdbus::openPrivate({}, busTimeoutMs);
        if (!connection_)
            return;
        // The rule first: a change after it is always told.
        const QByteArray rule = "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                                "member='NameOwnerChanged',arg0='"
            + QByteArray(name) + "'";
        const std::optional<bool> owned = linuxdbus::addMatch(connection_, rule, busTimeoutMs)
            ? linuxdbus::nameHasOwner(connection_, name, busTimeoutMs)
            : std::nullopt;
        if (owned)
            running_ = *owned;
        else
            close();
    }
    ~WatchedBusName() { close(); }
    WatchedBusName(const WatchedBusName&) = delete;
    WatchedBusName& operator=(const WatchedBusName&) = delete;

    // Takes in the owner changes the bus has told since, without waiting.
    bool hasOwner()
    {
        if (!connection_)
            return false;
        if (!dbus_connection_read_write(connection_, 0)) {
            close(); // the bus went away: no one to ask
            return false;
        }
        while (DBusMessage* message = dbus_connection_pop_message(connection_)) {
            const char* name = nullptr;
            const char* previous = nullptr;
            const char* owner = nullptr;
            if (dbus_message_is_signal(message, DBUS_INTERFACE_DBUS, "NameOwnerChanged")
                && dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &previous,
                                         DBUS_TYPE_STRING, &owner, DBUS_TYPE_INVALID)
                && name && owner && qstrcmp(name, name_) == 0)
                running_ = *owner != '\0';
            dbus_message_unref(message);
        }
        return running_;
    }

    DBusConnection* connection() const { return connection_; }

private:
    void close()
    {
        if (!connection_)
            return;
        dbus_connection_close(connection_);
        dbus_connection_unref(connection_);
        connection_ = nullptr;
        running_ = false;
    }

    const char* name_;
    DBusConnection* connection_ = nullptr;
    bool running_ = false;
};

// Fcitx 5 as the session bus shows it: one call for each answer while it runs. A call that
// timed out (a frozen Fcitx) is not made again for a while: until then the last answers
// stand, so that a poll never waits on it twice in a row. Any thread.
class FcitxInputMethod {
public:
    // The input method Fcitx 5 has selected ("keyboard-us", "pinyin", ...), when it runs.
    std::optional<QString> currentInputMethod()
    {
        std::lock_guard lock(mutex_);
        if (restingWhileLocked())
            return lastInputMethod_;
        const linuxdbus::MessagePtr reply = callWhileLocked("CurrentInputMethod");
        if (resting_)
            return lastInputMethod_;
        const char* name = nullptr;
        if (!reply || !dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID) || !name)
            lastInputMethod_.reset();
        else
            lastInputMethod_ = QString::fromUtf8(name);
        return lastInputMethod_;
    }

    // The state of the focused input context: 0 none, 1 inactive (keys pass straight
    // through), 2 active; none when Fcitx 5 does not run or does not answer.
    std::optional<int> state()
    {
        std::lock_guard lock(mutex_);
        if (restingWhileLocked())
            return lastState_;
        const linuxdbus::MessagePtr reply = callWhileLocked("State");
        if (resting_)
            return lastState_;
        dbus_int32_t state = 0;
        if (!reply || !dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_INT32, &state, DBUS_TYPE_INVALID))
            lastState_.reset();
        else
            lastState_ = int(state);
        return lastState_;
    }

private:
    bool restingWhileLocked()
    {
        if (resting_ && std::chrono::steady_clock::now() >= *resting_)
            resting_.reset();
        return resting_.has_value();
    }

    linuxdbus::MessagePtr callWhileLocked(const char* method)
    {
        if (!name_.hasOwner())
            return nullptr;
        const linuxdbus::MessagePtr message(
            dbus_message_new_method_call(fcitxName, "/controller", "org.fcitx.Fcitx.Controller1", method));
        if (!message)
            return nullptr;
        QString whyNot;
        linuxdbus::MessagePtr reply = linuxdbus::callBlocking(name_.connection(), message.get(), busTimeoutMs, &whyNot);
        if (!reply
            && (whyNot.startsWith(QLatin1String(DBUS_ERROR_NO_REPLY))
                || whyNot.startsWith(QLatin1String(DBUS_ERROR_TIMEOUT))))
            resting_ = std::chrono::steady_clock::now() + restAfterTimeout;
        return reply;
    }

    std::mutex mutex_; // apart from the X connection's: a call to Fcitx may take its whole time-out
    WatchedBusName name_{fcitxName};
    std::optional<std::chrono::steady_clock::time_point> resting_;
    std::optional<QString> lastInputMethod_;
    std::optional<int> lastState_;
};

// IBus: its daemon owns its name on the session bus but answers on a bus of its own, whose
// address its users find in IBUS_ADDRESS or in a file the daemon writes for the display.
// It reports its engine, not the XKB layout; the global engine is the one its input
// contexts use. Looked for only while it runs or the session names it as the input
// method; a daemon that cannot be reached is looked for again at most once a second. Any thread.
class IBusInputMethod {
public:
    // The engine IBus has selected ("xkb:us::eng", "chewing", ...); none when IBus does not
    // run, cannot be reached or has no engine.
    std::optional<QString> globalEngine()
    {
        std::lock_guard lock(mutex_);
        if (!configured_ && !name_.hasOwner()) {
            closeBus();
            return std::nullopt;
        }
        if (!connectWhileLocked())
            return std::nullopt;
        const linuxdbus::MessagePtr message(
            dbus_message_new_method_call(ibusName, "/org/freedesktop/IBus", "org.freedesktop.DBus.Properties", "Get"));
        const char* interface = ibusName;
        const char* property = "GlobalEngine";
        if (!message
            || !dbus_message_append_args(message.get(), DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property,
                                         DBUS_TYPE_INVALID))
            return std::nullopt;
        const linuxdbus::MessagePtr reply = linuxdbus::callBlocking(bus_, message.get(), busTimeoutMs);
        if (!reply) {
            if (!dbus_connection_get_is_connected(bus_))
                closeBus();
            return std::nullopt;
        }
        return engineName(reply.get());
    }

    ~IBusInputMethod() { closeBus(); }

private:
    // The session says IBus is its input method.
    static bool configuredInEnvironment()
    {
        return qgetenv("GTK_IM_MODULE") == "ibus" || qgetenv("QT_IM_MODULE") == "ibus"
            || qgetenv("XMODIFIERS").contains("@im=ibus");
    }

    // The daemon's bus: IBUS_ADDRESS, or the address file of this display
    // (<config>/ibus/bus/<machine id>-<host or "unix">-<display number>).
    static std::optional<QByteArray> address()
    {
        if (const QByteArray given = qgetenv("IBUS_ADDRESS"); !given.isEmpty())
            return given;
        QByteArray machineID;
        for (const char* path : {"/var/lib/dbus/machine-id", "/etc/machine-id"}) {
            QFile file(QString::fromLatin1(path));
            if (file.open(QIODevice::ReadOnly)) {
                machineID = file.readAll().trimmed();
                if (!machineID.isEmpty())
                    break;
            }
        }
        const QByteArray display = qgetenv("DISPLAY");
        const qsizetype colon = display.indexOf(':');
        if (machineID.isEmpty() || colon < 0)
            return std::nullopt;
        QByteArray host = display.left(colon);
        if (host.isEmpty())
            host = "unix";
        QByteArray number = display.mid(colon + 1);
        number = number.left(number.indexOf('.') < 0 ? number.size() : number.indexOf('.'));
        QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
        if (config.isEmpty())
            config = QDir::homePath() + QStringLiteral("/.config");
        QFile file(config + QStringLiteral("/ibus/bus/") + QString::fromLatin1(machineID + '-' + host + '-' + number));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (line.startsWith("IBUS_ADDRESS="))
                return line.mid(13).trimmed();
        }
        return std::nullopt;
    }

    bool connectWhileLocked()
    {
        if (bus_ && dbus_connection_get_is_connected(bus_))
            return true;
        closeBus();
        const auto now = std::chrono::steady_clock::now();
        if (lastAttempt_ && now - *lastAttempt_ < std::chrono::seconds(1))
            return false;
        lastAttempt_ = now;
        const auto where = address();
        if (!where)
            return false;
        bus_ = linuxdbus::openPrivate(*where, busTimeoutMs);
        return bus_ != nullptr;
    }

    void closeBus()
    {
        if (!bus_)
            return;
        dbus_connection_close(bus_);
        dbus_connection_unref(bus_);
        bus_ = nullptr;
    }

    // The name in a serialized engine description: a struct of the type's name, its
    // attachments and then the engine's name, inside one or more variants.
    static std::optional<QString> engineName(DBusMessage* reply)
    {
        DBusMessageIter it;
        if (!dbus_message_iter_init(reply, &it))
            return std::nullopt;
        while (dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_VARIANT) {
            DBusMessageIter inner;
            dbus_message_iter_recurse(&it, &inner);
            it = inner;
        }
        if (dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_STRUCT)
            return std::nullopt;
        DBusMessageIter field;
        dbus_message_iter_recurse(&it, &field);
        if (dbus_message_iter_get_arg_type(&field) != DBUS_TYPE_STRING || !dbus_message_iter_next(&field)
            || dbus_message_iter_get_arg_type(&field) != DBUS_TYPE_ARRAY || !dbus_message_iter_next(&field)
            || dbus_message_iter_get_arg_type(&field) != DBUS_TYPE_STRING)
            return std::nullopt;
        const char* name = nullptr;
        dbus_message_iter_get_basic(&field, &name);
        if (!name || !*name)
            return std::nullopt;
        return QString::fromUtf8(name);
    }

    std::mutex mutex_; // apart from the X connection's: a call to IBus may take its whole time-out
    const bool configured_ = configuredInEnvironment();
    WatchedBusName name_{ibusName};
    DBusConnection* bus_ = nullptr;
    std::optional<std::chrono::steady_clock::time_point> lastAttempt_;
};

} // namespace

struct LinuxInputSources::Impl {
    Options options;
    FcitxInputMethod fcitx;
    IBusInputMethod ibus;
    std::mutex mutex;
    std::unique_ptr<XConnection> x;
    int xkbEventBase = -1;

    struct Group {
        int index = 0;
        QString layout;
        QString variant;
        QString name;
    };

    // What the server said of the keyboard, kept until XKB tells of a change: the keymap
    // and the modifier roles until a new keyboard or a changed mapping, the layouts until
    // new names, the current group until the group state changes. Without XKB events
    // nothing is kept.
    std::unique_ptr<XkbKeymap> keymap;
    std::optional<XConnection::ModifierMasks> masks;
    std::optional<QList<Group>> knownGroups;
    std::optional<int> knownGroup;

    void forget()
    {
        keymap.reset();
        masks.reset();
        knownGroups.reset();
        knownGroup.reset();
    }

    // Takes in the XKB notifications that arrived, without waiting; drops what they contradict.
    void drainEvents()
    {
        if (x->isBroken() || xkbEventBase < 0) {
            forget();
            return;
        }
        Display* display = x->display();
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MappingNotify) {
                masks.reset();
                continue;
            }
            if (event.type != xkbEventBase)
                continue;
            const auto* xkb = reinterpret_cast<const XkbAnyEvent*>(&event);
            switch (xkb->xkb_type) {
            case XkbStateNotify: knownGroup = reinterpret_cast<const XkbStateNotifyEvent*>(&event)->group; break;
            case XkbNamesNotify: knownGroups.reset(); break;
            case XkbMapNotify:
                keymap.reset();
                masks.reset();
                break;
            case XkbNewKeyboardNotify: forget(); break;
            default: break;
            }
        }
    }

    XkbKeymap* currentKeymap()
    {
        if (!keymap)
            keymap = XkbKeymap::load(*x);
        return keymap.get();
    }

    QList<Group> groups()
    {
        if (!knownGroups)
            knownGroups = readGroups();
        return *knownGroups;
    }

    QList<Group> readGroups()
    {
        QList<Group> result;
        const auto names = x->windowProperty(x->rootWindow(), x->atom("_XKB_RULES_NAMES"), XA_STRING, 8);
        const QList<QByteArray> parts = names ? names->split('\0') : QList<QByteArray>();
        const QStringList layouts = QString::fromLatin1(parts.value(2)).split(u',');
        const QStringList variants = QString::fromLatin1(parts.value(3)).split(u',');
        XkbDescPtr desc = XkbAllocKeyboard();
        const bool haveNames = desc && XkbGetNames(x->display(), XkbGroupNamesMask, desc) == Success;
        for (int i = 0; i < layouts.size() && i < XkbNumKbdGroups; ++i) {
            Group g;
            g.index = i;
            g.layout = layouts[i].trimmed();
            g.variant = variants.value(i).trimmed();
            if (haveNames && desc->names && desc->names->groups[i]) {
                char* name = XGetAtomName(x->display(), desc->names->groups[i]);
                g.name = QString::fromUtf8(name);
                XFree(name);
            }
            if (g.name.isEmpty())
                g.name = g.layout;
            if (!g.layout.isEmpty())
                result.append(g);
        }
        if (desc)
            XkbFreeKeyboard(desc, 0, True);
        return result;
    }

    int currentGroup()
    {
        if (knownGroup)
            return *knownGroup;
        XkbStateRec state;
        if (XkbGetState(x->display(), XkbUseCoreKbd, &state) != Success)
            return 0;
        if (xkbEventBase >= 0)
            knownGroup = state.group;
        return state.group;
    }

    bool asciiCapable(int group)
    {
        XkbKeymap* map = currentKeymap();
        if (!map)
            return true;
        // The key in the A position types a Latin letter on an ASCII-capable layout.
        const auto x11Code = LinuxKeyCodes::toXKeycode(KeyCode::A);
        const uint32_t sym = x11Code ? map->keysym(*x11Code, unsigned(group)) : 0;
        return (sym >= XK_a && sym <= XK_z) || (sym >= XK_A && sym <= XK_Z);
    }

    InputSource sourceFor(const Group& g)
    {
        InputSource s;
        s.identifier = layoutIdentifier(g.layout, g.variant);
        s.type = InputSourceType::KeyboardLayout;
        s.localizedName = g.name;
        s.isASCIICapable = asciiCapable(g.index);
        return s;
    }
};

QString LinuxInputSources::layoutIdentifier(const QString& layout, const QString& variant)
{
    // The US layout carries the identifier the program's rules know it by.
    if (layout == QLatin1String("us") && variant.isEmpty())
        return QStringLiteral("com.apple.keylayout.US");
    QString id = QStringLiteral("org.xkb.keylayout.") + layout;
    if (!variant.isEmpty())
        id += u'.' + variant;
    return id;
}

std::shared_ptr<LinuxInputSources> LinuxInputSources::create(Options options, QString* whyNot)
{
    auto x = XConnection::open(options.displayName, whyNot);
    if (!x)
        return nullptr;
    if (!x->hasExtension("XKEYBOARD")) {
        if (whyNot)
            *whyNot = QStringLiteral("the X server has no XKEYBOARD extension");
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->options = std::move(options);
    impl->x = std::move(x);
    // The changes that make a kept answer wrong are reported to this connection.
    Display* display = impl->x->display();
    int opcode = 0, errorBase = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (XkbQueryExtension(display, &opcode, &impl->xkbEventBase, &errorBase, &major, &minor)) {
        XkbSelectEventDetails(display, XkbUseCoreKbd, XkbStateNotify, XkbGroupStateMask, XkbGroupStateMask);
        const unsigned long changes = XkbNewKeyboardNotifyMask | XkbNamesNotifyMask | XkbMapNotifyMask;
        XkbSelectEvents(display, XkbUseCoreKbd, changes, changes);
        XFlush(display);
    } else {
        impl->xkbEventBase = -1;
    }
    return std::shared_ptr<LinuxInputSources>(new LinuxInputSources(std::move(impl)));
}

LinuxInputSources::LinuxInputSources(std::unique_ptr<Impl> impl) : d_(std::move(impl)) { }

LinuxInputSources::~LinuxInputSources() = default;

std::optional<InputSource> LinuxInputSources::currentKeyboardInputSource()
{
    // An empty name: no input context has Fcitx's focus (a program just started, or one without an
    // input method connection), so keys go by the layout; never a source without a name.
    if (auto method = d_->fcitx.currentInputMethod();
        method && !method->isEmpty() && !method->startsWith(QLatin1String("keyboard-"))) {
        InputSource s;
        s.identifier = LinuxInputMethodControl::identifier(*method);
        s.type = InputSourceType::KeyboardInputMode;
        s.localizedName = *method;
        s.isASCIICapable = false;
        return s;
    }
    // IBus keyboard engines are named "xkb:<layout>:<variant>:<language>"; any other composes.
    if (auto engine = d_->ibus.globalEngine(); engine && !engine->startsWith(QLatin1String("xkb:"))) {
        InputSource s;
        s.identifier = ibusEnginePrefix + *engine;
        s.type = InputSourceType::KeyboardInputMode;
        s.localizedName = *engine;
        s.isASCIICapable = false;
        return s;
    }
    std::lock_guard lock(d_->mutex);
    d_->drainEvents();
    const auto groups = d_->groups();
    const int current = d_->currentGroup();
    for (const auto& g : groups) {
        if (g.index == current)
            return d_->sourceFor(g);
    }
    return groups.isEmpty() ? std::nullopt : std::optional(d_->sourceFor(groups.first()));
}

std::optional<InputSource> LinuxInputSources::currentASCIICapableKeyboardLayout()
{
    std::lock_guard lock(d_->mutex);
    d_->drainEvents();
    const auto groups = d_->groups();
    const int current = d_->currentGroup();
    for (const auto& g : groups) {
        if (g.index == current && d_->asciiCapable(g.index))
            return d_->sourceFor(g);
    }
    for (const auto& g : groups) {
        if (d_->asciiCapable(g.index))
            return d_->sourceFor(g);
    }
    return std::nullopt;
}

std::optional<QString> LinuxInputSources::translateKey(uint16_t keyCode, uint32_t modifierKeyState,
                                                       const std::optional<InputSource>& layout)
{
    const auto x11Code = LinuxKeyCodes::toXKeycode(keyCode);
    if (!x11Code)
        return std::nullopt;
    std::lock_guard lock(d_->mutex);
    d_->drainEvents();
    const auto groups = d_->groups();
    int group = -1;
    if (layout) {
        for (const auto& g : groups) {
            if (layoutIdentifier(g.layout, g.variant) == layout->identifier)
                group = g.index;
        }
        if (group < 0)
            return std::nullopt; // no such layout here
    } else {
        const int current = d_->currentGroup();
        for (const auto& g : groups) {
            if (group < 0 && d_->asciiCapable(g.index) && (g.index == current))
                group = g.index;
        }
        for (const auto& g : groups) {
            if (group < 0 && d_->asciiCapable(g.index))
                group = g.index;
        }
        if (group < 0)
            return std::nullopt;
    }
    XkbKeymap* map = d_->currentKeymap();
    if (!map)
        return std::nullopt;
    if (!d_->masks)
        d_->masks = d_->x->modifierMasks();
    const auto masks = *d_->masks;
    unsigned state = 0;
    if (modifierKeyState & ModifierKeyState::Shift)
        state |= ShiftMask;
    if (modifierKeyState & ModifierKeyState::AlphaLock)
        state |= LockMask;
    if (modifierKeyState & ModifierKeyState::Option)
        state |= masks.level3; // Option picks the third level, as AltGr does
    if (modifierKeyState & ModifierKeyState::Command)
        state |= ControlMask;
    state |= unsigned(group & 3) << 13;
    return map->text(*x11Code, state).left(4);
}

std::optional<bool> LinuxInputSources::isInputMethodActive()
{
    const auto state = d_->fcitx.state();
    if (state == 1)
        return false;
    if (state == 2)
        return true;
    return std::nullopt; // no input context, or no Fcitx: nothing to say
}

bool LinuxInputSources::isSecureEventInputEnabled()
{
    return d_->options.secureInput && d_->options.secureInput();
}

uint64_t LinuxInputSources::requestCount() const
{
    std::lock_guard lock(d_->mutex);
    return uint64_t(XNextRequest(d_->x->display())) - 1;
}

QStringList LinuxInputSources::preferredLanguages()
{
    return QLocale::system().uiLanguages();
}

} // namespace pictokey
