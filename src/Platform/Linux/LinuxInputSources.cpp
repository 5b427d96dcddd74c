#include "Platform/Linux/LinuxInputSources.h"

#include "Foundation/Clock.h"
#include "Platform/Linux/DBus/SessionBus_p.h"
#include "Platform/Linux/X11/XkbKeymap.h"
#include "Platform/Linux/X11/XConnection.h"

#include <QLocale>
#include <QStringList>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <mutex>

#include <dbus/dbus.h>

namespace pictokey {

namespace {

// The input method Fcitx 5 has selected ("keyboard-us", "pinyin", ...), when it runs.
std::optional<QString> fcitxInputMethod()
{
    const linuxdbus::ConnectionPtr session = linuxdbus::sessionBus();
    if (!session)
        return std::nullopt;
    std::optional<QString> result;
    DBusError error;
    dbus_error_init(&error);
    if (dbus_bus_name_has_owner(session.get(), "org.fcitx.Fcitx5", &error)) {
        const linuxdbus::MessagePtr message(dbus_message_new_method_call(
            "org.fcitx.Fcitx5", "/controller", "org.fcitx.Fcitx.Controller1", "CurrentInputMethod"));
        const linuxdbus::MessagePtr reply =
            message ? linuxdbus::callBlocking(session.get(), message.get(), 200) : nullptr;
        const char* name = nullptr;
        if (reply && dbus_message_get_args(reply.get(), &error, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID) && name)
            result = QString::fromUtf8(name);
    }
    dbus_error_free(&error);
    return result;
}

// Fcitx 5's state of the focused input context: 0 none, 1 inactive (keys pass straight
// through), 2 active; none when Fcitx 5 does not run or does not answer.
std::optional<int> fcitxState()
{
    const linuxdbus::ConnectionPtr session = linuxdbus::sessionBus();
    if (!session)
        return std::nullopt;
    std::optional<int> result;
    DBusError error;
    dbus_error_init(&error);
    if (dbus_bus_name_has_owner(session.get(), "org.fcitx.Fcitx5", &error)) {
        const linuxdbus::MessagePtr message(
            dbus_message_new_method_call("org.fcitx.Fcitx5", "/controller", "org.fcitx.Fcitx.Controller1", "State"));
        const linuxdbus::MessagePtr reply =
            message ? linuxdbus::callBlocking(session.get(), message.get(), 200) : nullptr;
        dbus_int32_t state = 0;
        if (reply && dbus_message_get_args(reply.get(), &error, DBUS_TYPE_INT32, &state, DBUS_TYPE_INVALID))
            result = int(state);
    }
    dbus_error_free(&error);
    return result;
}

} // namespace

struct LinuxInputSources::Impl {
    Options options;
    std::mutex mutex;
    std::unique_ptr<XConnection> x;
    std::unique_ptr<XkbKeymap> keymap;
    double keymapLoadedAt = -1;

    struct Group {
        int index = 0;
        QString layout;
        QString variant;
        QString name;
    };

    XkbKeymap* currentKeymap()
    {
        // The layouts may change under us: reload now and then.
        if (!keymap || Clock::system().uptime() - keymapLoadedAt > 1.0) {
            if (auto fresh = XkbKeymap::load(*x)) {
                keymap = std::move(fresh);
                keymapLoadedAt = Clock::system().uptime();
            }
        }
        return keymap.get();
    }

    QList<Group> groups()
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
        XkbStateRec state;
        return XkbGetState(x->display(), XkbUseCoreKbd, &state) == Success ? state.group : 0;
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
    return std::shared_ptr<LinuxInputSources>(new LinuxInputSources(std::move(impl)));
}

LinuxInputSources::LinuxInputSources(std::unique_ptr<Impl> impl) : d_(std::move(impl)) { }

LinuxInputSources::~LinuxInputSources() = default;

std::optional<InputSource> LinuxInputSources::currentKeyboardInputSource()
{
    if (auto method = fcitxInputMethod(); method && !method->startsWith(QLatin1String("keyboard-"))) {
        InputSource s;
        s.identifier = QStringLiteral("org.fcitx.inputmethod.") + *method;
        s.type = InputSourceType::KeyboardInputMode;
        s.localizedName = *method;
        s.isASCIICapable = false;
        return s;
    }
    std::lock_guard lock(d_->mutex);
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
    const auto masks = d_->x->modifierMasks();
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
    const auto state = fcitxState();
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

QStringList LinuxInputSources::preferredLanguages()
{
    return QLocale::system().uiLanguages();
}

} // namespace pictokey
