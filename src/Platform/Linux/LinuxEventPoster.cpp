#include "Platform/Linux/LinuxEventPoster.h"

#include "Foundation/Clock.h"
#include "Foundation/CrashReporter.h"
#include "Foundation/Log.h"
#include "Platform/Linux/X11/XkbKeymap.h"
#include "Platform/Linux/X11/XConnection.h"

#include <QSet>
#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <map>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace pictokey {

namespace {

const Log& log()
{
    static const Log instance(u"event-poster"_s);
    return instance;
}

double uptime()
{
    return Clock::system().uptime();
}

// The smallest pause between two uses of one spare key code for different
// characters, so that applications have read the first mapping.
constexpr double spareReuseGap = 0.15;
constexpr int maxSpares = 32;

// How long the poster trusts its own account of a key it pressed or released over the server's state:
// while a grab has the keyboard frozen the server queues the posted events unprocessed, and its state
// lags behind them for as long as the grabbing client takes to let them go.
constexpr double ownKeyStateWindow = 1.0;

// How often the poster looks whether the user let go of a modifier it pressed again for the user.
constexpr double restoredModifierCheck = 0.03;

} // namespace

// Ledger

std::optional<PostedEventLedger::Entry> PostedEventLedger::Reader::claim(unsigned long client, bool press,
                                                                         unsigned xKeycode, double now)
{
    std::lock_guard lock(mutex_);
    while (!entries_.empty() && entries_.front().postedAt + lifetime < now)
        entries_.pop_front();
    // A poster's requests reach the server in the order it wrote its entries.
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->client != client)
            continue;
        if (it->press != press || it->xKeycode != xKeycode)
            return std::nullopt; // not a request this ledger knows of (written outside the poster)
        Entry entry = std::move(*it);
        entries_.erase(it);
        return entry;
    }
    return std::nullopt;
}

std::shared_ptr<PostedEventLedger::Reader> PostedEventLedger::openReader()
{
    auto reader = std::make_shared<Reader>();
    std::lock_guard lock(mutex_);
    readers_.removeIf([](const std::weak_ptr<Reader>& r) { return r.expired(); });
    readers_.append(reader);
    return reader;
}

void PostedEventLedger::append(const QList<Entry>& entries)
{
    std::lock_guard lock(mutex_);
    for (const auto& weak : readers_) {
        if (auto reader = weak.lock()) {
            std::lock_guard readerLock(reader->mutex_);
            for (const auto& entry : entries)
                reader->entries_.push_back(entry);
        }
    }
}

void PostedEventLedger::addPoster(unsigned long client)
{
    std::lock_guard lock(mutex_);
    posters_.append(client);
    watches_.removeIf([](const std::weak_ptr<PosterWatch>& w) { return w.expired(); });
    for (const auto& weak : watches_) {
        if (auto watch = weak.lock())
            (*watch)(client);
    }
}

void PostedEventLedger::removePoster(unsigned long client)
{
    std::lock_guard lock(mutex_);
    posters_.removeOne(client);
}

auto PostedEventLedger::watchPosters(PosterWatch watch) -> std::shared_ptr<PosterWatch>
{
    auto handle = std::make_shared<PosterWatch>(std::move(watch));
    std::lock_guard lock(mutex_);
    for (unsigned long client : posters_)
        (*handle)(client);
    watches_.append(handle);
    return handle;
}

// Poster

struct LinuxEventPoster::Impl {
    struct Spare {
        unsigned keycode = 0;
        char32_t mapped = 0;
        double lastUse = 0;
    };
    // One step of a post: a key event, or a remap of a spare key code.
    struct Step {
        PostedEventLedger::Entry entry;
        std::optional<std::pair<unsigned, uint32_t>> remap; // (key code, key symbol)
        double notBefore = 0;                               // uptime
    };

    std::mutex mutex;
    std::unique_ptr<XConnection> x;
    std::unique_ptr<XkbKeymap> keymap;
    XConnection::ModifierMasks masks;
    int xkbEventType = -1;
    bool keymapStale = false;
    std::shared_ptr<PostedEventLedger> ledger;
    double remapIdle = 1.0;
    std::vector<Spare> spares;
    int keysymsPerKeycode = 2;
    QSet<int64_t> textKeysDown; // key codes whose key down typed text
    std::array<uint8_t, 256> modifierBits{};
    // What this poster last sent for each key (down or up) and when (uptime; 0: never).
    std::array<bool, 256> sentDown{};
    std::array<double, 256> sentAt{};

    // Modifier keys pressed again on the XTest keyboard after being let go around a key, because the
    // user's keyboard still held them (X key code -> the marker of the post). The server keeps each
    // keyboard's keys apart: once the user lets go on theirs, these are let go too.
    std::map<unsigned, int64_t> restoredModifiers;
    double restoredCheckAt = 0; // 0: nothing to look at

    std::thread restorer;
    std::condition_variable wake;
    bool quitting = false;
    double restoreAt = 0; // 0: nothing remapped

    void findSpares()
    {
        Display* dpy = x->display();
        int first = 0, last = 0;
        XDisplayKeycodes(dpy, &first, &last);
        int per = 0;
        KeySym* syms = XGetKeyboardMapping(dpy, static_cast<::KeyCode>(first), last - first + 1, &per);
        if (!syms)
            return;
        keysymsPerKeycode = std::max(per, 2);
        modifierBits = x->modifierBitsByKeycode();
        for (int code = last; code >= first && int(spares.size()) < maxSpares; --code) {
            if (code > 255 || modifierBits[size_t(code)])
                continue;
            bool empty = true;
            for (int i = 0; i < per && empty; ++i)
                empty = syms[(code - first) * per + i] == NoSymbol;
            if (empty)
                spares.push_back(Spare{unsigned(code), 0, 0});
        }
        XFree(syms);
    }

    void reloadKeymapIfStale()
    {
        Display* dpy = x->display();
        while (!x->isBroken() && XPending(dpy) > 0) {
            XEvent event;
            XNextEvent(dpy, &event);
            if (event.type == MappingNotify) {
                XRefreshKeyboardMapping(&event.xmapping);
                keymapStale = true;
            } else if (event.type == xkbEventType) {
                keymapStale = true;
            }
        }
        if (keymapStale || !keymap) {
            keymapStale = false;
            if (auto fresh = XkbKeymap::load(*x))
                keymap = std::move(fresh);
            masks = x->modifierMasks();
            modifierBits = x->modifierBitsByKeycode();
        }
    }

    unsigned modifierKeycode(uint32_t keysym, unsigned fallback) const
    {
        if (keymap) {
            if (auto code = keymap->keycodeForKeysym(keysym))
                return *code;
        }
        return fallback;
    }

    // The X key code of each role bit, for pressing the modifiers a key event asks for.
    QList<unsigned> modifierKeycodes(unsigned state) const
    {
        QList<unsigned> codes;
        if (state & ShiftMask)
            codes.append(modifierKeycode(XK_Shift_L, 50));
        if (state & ControlMask)
            codes.append(modifierKeycode(XK_Control_L, 37));
        if (state & masks.alt)
            codes.append(modifierKeycode(XK_Alt_L, 64));
        if (state & masks.super)
            codes.append(modifierKeycode(XK_Super_L, 133));
        return codes;
    }

    XkbStateRec keyboardState() const
    {
        XkbStateRec state{};
        XkbGetState(x->display(), XkbUseCoreKbd, &state);
        return state;
    }

    bool sentRecently(unsigned xKeycode, double now) const
    {
        return xKeycode < 256 && sentAt[xKeycode] > 0 && now - sentAt[xKeycode] < ownKeyStateWindow;
    }

    // Whether the key is down once the events sent so far are handled: a key this poster
    // pressed or released a moment ago by its own account, any other by the server's.
    bool isKeyDown(unsigned xKeycode) const
    {
        if (xKeycode >= 256)
            return false;
        if (sentRecently(xKeycode, uptime()))
            return sentDown[xKeycode];
        char keys[32] = {};
        XQueryKeymap(x->display(), keys);
        return keys[xKeycode / 8] & (1 << (xKeycode % 8));
    }

    // Whether a keyboard other than an XTest one holds the key down (the user's own).
    bool heldOnUsersKeyboard(unsigned xKeycode) const
    {
        Display* dpy = x->display();
        XConnection::ErrorTrap trap(*x);
        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(dpy, XIAllDevices, &count);
        bool held = false;
        for (int i = 0; i < count && !held; ++i) {
            const XIDeviceInfo& info = devices[i];
            if (info.use != XISlaveKeyboard || QByteArray(info.name).contains("XTEST"))
                continue;
            XDevice* device = XOpenDevice(dpy, XID(info.deviceid));
            if (!device)
                continue;
            if (XDeviceState* state = XQueryDeviceState(dpy, device)) {
                auto* item = reinterpret_cast<char*>(state->data);
                for (int c = 0; c < state->num_classes; ++c) {
                    const auto* head = reinterpret_cast<XInputClass*>(item);
                    if (head->c_class == KeyClass && xKeycode < 256)
                        held = held || (reinterpret_cast<XKeyState*>(item)->keys[xKeycode / 8] & (1 << (xKeycode % 8)));
                    item += head->length;
                }
                XFreeDeviceState(state);
            }
            XCloseDevice(dpy, device);
        }
        if (devices)
            XIFreeDeviceInfo(devices);
        trap.sync();
        return held;
    }

    // The keys down that hold one of the modifier bits.
    QList<unsigned> keysHolding(unsigned modifiers) const
    {
        QList<unsigned> keys;
        for (unsigned code = 8; code < 256 && modifiers; ++code) {
            if ((modifierBits[code] & modifiers) && isKeyDown(code))
                keys.append(code);
        }
        return keys;
    }

    // Presses again, on the XTest keyboard, the modifier keys let go around a key that the user's
    // keyboard still holds, so the user's next keys keep them.
    void restoreModifiers(const QList<unsigned>& keys, int64_t marker)
    {
        QList<Step> steps;
        for (unsigned code : keys) {
            restoredModifiers.erase(code); // let go just now, whoever had pressed it
            if (!heldOnUsersKeyboard(code))
                continue;
            steps.append(keyStep(true, code, PostedEventLedger::Entry::Kind::Plain, marker));
        }
        if (steps.isEmpty())
            return;
        send(steps);
        for (const Step& step : std::as_const(steps))
            keepUntilUserLetsGo(step.entry.xKeycode, marker);
    }

    // A modifier key held on the XTest keyboard for the user: let go there once the user's keyboard
    // no longer holds it.
    void keepUntilUserLetsGo(unsigned code, int64_t marker)
    {
        restoredModifiers[code] = marker;
        if (!restoredCheckAt) {
            restoredCheckAt = uptime() + restoredModifierCheck;
            wake.notify_all();
        }
    }

    // Lets go of the restored modifiers the user no longer holds (all of them when quitting).
    void releaseRestoredModifiers(bool all)
    {
        QList<Step> steps;
        for (auto it = restoredModifiers.begin(); it != restoredModifiers.end();) {
            if (all || !heldOnUsersKeyboard(it->first)) {
                steps.append(keyStep(false, it->first, PostedEventLedger::Entry::Kind::Plain, it->second));
                it = restoredModifiers.erase(it);
            } else {
                ++it;
            }
        }
        send(steps);
        // The user let go of these first: the server's state answers for them again (its account of
        // the user's next press of them, a moment later, must not be hidden by this release).
        for (const Step& step : std::as_const(steps))
            sentAt[step.entry.xKeycode] = 0;
        restoredCheckAt = restoredModifiers.empty() ? 0 : uptime() + restoredModifierCheck;
    }

    // The modifiers held once the events sent so far are handled (see isKeyDown).
    unsigned heldModifiers(unsigned serverModifiers) const
    {
        const double now = uptime();
        unsigned released = 0, pressed = 0;
        for (unsigned code = 0; code < 256; ++code) {
            if (!modifierBits[code] || !sentRecently(code, now))
                continue;
            (sentDown[code] ? pressed : released) |= modifierBits[code];
        }
        return (serverModifiers & ~released) | pressed;
    }

    // A spare key code typing the character: one already mapped to it, else
    // the one unused longest (remapped by the step this adds).
    std::optional<size_t> spareFor(char32_t character, double now, QList<Step>& steps)
    {
        if (spares.empty())
            return std::nullopt;
        for (size_t i = 0; i < spares.size(); ++i) {
            if (spares[i].mapped == character) {
                spares[i].lastUse = now;
                return i;
            }
        }
        size_t oldest = 0;
        for (size_t i = 1; i < spares.size(); ++i) {
            if (spares[i].lastUse < spares[oldest].lastUse)
                oldest = i;
        }
        Spare& spare = spares[oldest];
        Step step;
        step.remap = std::make_pair(spare.keycode, uint32_t(xkb_utf32_to_keysym(character)));
        if (spare.mapped && spare.lastUse + spareReuseGap > now)
            step.notBefore = spare.lastUse + spareReuseGap;
        steps.append(step);
        spare.mapped = character;
        spare.lastUse = std::max(now, step.notBefore);
        return oldest;
    }

    void remap(unsigned keycode, uint32_t keysym)
    {
        std::vector<KeySym> syms(size_t(keysymsPerKeycode), NoSymbol);
        syms[0] = keysym;
        syms[1] = keysym;
        XChangeKeyboardMapping(x->display(), int(keycode), keysymsPerKeycode, syms.data(), 1);
    }

    void restoreSparesLocked()
    {
        bool changed = false;
        for (auto& spare : spares) {
            if (!spare.mapped)
                continue;
            remap(spare.keycode, NoSymbol);
            spare.mapped = 0;
            changed = true;
        }
        restoreAt = 0;
        if (changed && !x->isBroken())
            XSync(x->display(), False);
    }

    void runRestorer()
    {
        CrashReporter::prepareThread();
        std::unique_lock lock(mutex);
        while (!quitting) {
            const double next = restoreAt && restoredCheckAt ? std::min(restoreAt, restoredCheckAt)
                                                             : std::max(restoreAt, restoredCheckAt);
            if (next == 0) {
                wake.wait(lock);
                continue;
            }
            const double wait = next - uptime();
            if (wait > 0) {
                wake.wait_for(lock, std::chrono::duration<double>(wait));
                continue;
            }
            const double now = uptime();
            if (restoredCheckAt && restoredCheckAt <= now) {
                if (x->isBroken())
                    restoredCheckAt = 0;
                else
                    releaseRestoredModifiers(false);
            }
            if (restoreAt && restoreAt <= now) {
                if (!x->isBroken())
                    restoreSparesLocked();
                restoreAt = 0;
            }
        }
    }

    // Names the connection in the ledger and in the taps' recordings.
    unsigned long resourceBase() const { return xcb_get_setup(XGetXCBConnection(x->display()))->resource_id_base; }

    // Appends the ledger entries, then sends the steps in order.
    bool send(const QList<Step>& steps)
    {
        if (steps.isEmpty())
            return true;
        const double now = uptime();
        const unsigned long client = resourceBase();
        QList<PostedEventLedger::Entry> entries;
        for (const auto& step : steps) {
            if (!step.remap) {
                entries.append(step.entry);
                entries.last().postedAt = now;
                entries.last().client = client;
            }
        }
        ledger->append(entries);
        XConnection::ErrorTrap trap(*x);
        bool remapped = false;
        for (const auto& step : steps) {
            if (step.remap) {
                if (step.notBefore > uptime()) {
                    XSync(x->display(), False);
                    std::this_thread::sleep_for(std::chrono::duration<double>(step.notBefore - uptime()));
                }
                remap(step.remap->first, step.remap->second);
                remapped = true;
            } else {
                XTestFakeKeyEvent(x->display(), step.entry.xKeycode, step.entry.press ? True : False, CurrentTime);
                if (step.entry.xKeycode < 256) {
                    sentDown[step.entry.xKeycode] = step.entry.press;
                    sentAt[step.entry.xKeycode] = uptime();
                }
            }
        }
        const int error = trap.sync();
        if (remapped) {
            restoreAt = uptime() + remapIdle;
            wake.notify_all();
        }
        if (error) {
            log().write(u"post-failed"_s, {{u"error"_s, QString::number(error)}});
            return false;
        }
        return true;
    }

    static Step keyStep(bool press, unsigned xKeycode, PostedEventLedger::Entry::Kind kind, int64_t marker)
    {
        Step step;
        step.entry.press = press;
        step.entry.xKeycode = xKeycode;
        step.entry.kind = kind;
        step.entry.sourceUserData = marker;
        return step;
    }

    // The modifiers a posted key may carry: the others held by the user are let go around it.
    unsigned roleModifiers() const { return ShiftMask | ControlMask | masks.alt | masks.super; }

    bool typeText(const KeyEvent& event)
    {
        using Kind = PostedEventLedger::Entry::Kind;
        const XkbStateRec state = keyboardState();
        // The text is typed as it is: a held modifier would turn its keys into shortcuts or capitals.
        const QList<unsigned> released = keysHolding(heldModifiers(state.base_mods) & roleModifiers());
        const unsigned shiftKey = modifierKeycode(XK_Shift_L, 50);
        const double now = uptime();
        QList<Step> steps;
        for (unsigned code : released)
            steps.append(keyStep(false, code, Kind::Hidden, event.sourceUserData));
        bool headDone = false;
        auto pressKey = [&](unsigned code) {
            Step step = keyStep(true, code, headDone ? Kind::Hidden : Kind::TextHead, event.sourceUserData);
            if (!headDone) {
                step.entry.keyCode = event.keyCode;
                step.entry.text = event.text;
                headDone = true;
            }
            steps.append(step);
            steps.append(keyStep(false, code, Kind::Hidden, event.sourceUserData));
        };
        for (char32_t character : event.text.toUcs4()) {
            std::optional<XkbKeymap::Stroke> stroke;
            if (keymap)
                stroke = keymap->strokeFor(character, state.group);
            if (stroke) {
                const bool addShift = stroke->shift;
                if (addShift)
                    steps.append(keyStep(true, shiftKey, Kind::Hidden, event.sourceUserData));
                pressKey(stroke->xKeycode);
                if (addShift)
                    steps.append(keyStep(false, shiftKey, Kind::Hidden, event.sourceUserData));
                continue;
            }
            const auto spare = spareFor(character, now, steps);
            if (!spare) {
                log().write(u"post-text-failed"_s, {{u"reason"_s, u"no-spare-key"_s}});
                return false;
            }
            pressKey(spares[*spare].keycode);
        }
        const bool sent = send(steps);
        if (!released.isEmpty())
            restoreModifiers(released, event.sourceUserData);
        return sent;
    }

    bool post(const KeyEvent& event)
    {
        using Kind = PostedEventLedger::Entry::Kind;
        if (x->isBroken())
            return false;
        reloadKeymapIfStale();
        const int64_t marker = event.sourceUserData;
        switch (event.type) {
        case EventType::FlagsChanged: {
            const EventFlags role = LinuxKeyCodes::modifierRoleFlag(event.keyCode);
            const auto code = LinuxKeyCodes::toXKeycode(event.keyCode);
            if (!role || !code)
                return false;
            if (role == EventFlag::AlphaShift) {
                // Caps Lock toggles: press it only when the lock must change.
                const bool locked = keyboardState().locked_mods & LockMask;
                if (locked == bool(event.flags & EventFlag::AlphaShift))
                    return true;
                return send({keyStep(true, *code, Kind::Plain, marker), keyStep(false, *code, Kind::Plain, marker)});
            }
            const bool press = event.flags & role;
            if (!press && !isKeyDown(*code))
                return true;
            if (!press && heldOnUsersKeyboard(*code)) {
                // Let go here, it would be let go for the user too (the server follows the last
                // keyboard that moved it): it is let go once the user's keyboard lets go of it.
                if (*code < 256 && sentDown[*code])
                    keepUntilUserLetsGo(*code, marker);
                return true;
            }
            restoredModifiers.erase(*code);
            return send({keyStep(press, *code, Kind::Plain, marker)});
        }
        case EventType::KeyDown: {
            if (!event.text.isEmpty()) {
                if (!typeText(event))
                    return false;
                textKeysDown.insert(event.keyCode);
                return true;
            }
            const auto code = LinuxKeyCodes::toXKeycode(event.keyCode);
            if (!code)
                return false;
            // Modifiers the event carries but the keyboard does not hold are
            // pressed around the key, like a chord; those the keyboard holds
            // but the event does not carry (the user's) are let go around it.
            const unsigned wanted = xStateFromFlags(event.flags & EventFlag::ShiftControlOptionCommand, masks);
            const unsigned held = heldModifiers(keyboardState().base_mods);
            const unsigned missing = wanted & ~held;
            const QList<unsigned> released = keysHolding(held & ~wanted & roleModifiers());
            const QList<unsigned> modifiers = modifierKeycodes(missing);
            QList<Step> steps;
            for (unsigned m : released)
                steps.append(keyStep(false, m, Kind::Plain, marker));
            for (unsigned m : modifiers)
                steps.append(keyStep(true, m, Kind::Plain, marker));
            steps.append(keyStep(true, *code, Kind::Plain, marker));
            for (auto it = modifiers.crbegin(); it != modifiers.crend(); ++it)
                steps.append(keyStep(false, *it, Kind::Plain, marker));
            const bool sent = send(steps);
            if (!released.isEmpty())
                restoreModifiers(released, marker);
            return sent;
        }
        case EventType::KeyUp: {
            // The key down of a text typed it whole.
            if (textKeysDown.remove(event.keyCode) || !event.text.isEmpty())
                return true;
            const auto code = LinuxKeyCodes::toXKeycode(event.keyCode);
            if (!code)
                return false;
            if (!isKeyDown(*code))
                return true;
            return send({keyStep(false, *code, Kind::Plain, marker)});
        }
        default: return false;
        }
    }
    // The steps of keys and modifiers without text, as post() makes them one by
    // one, for one send; nothing when an event needs more (text, Caps Lock, an
    // unknown key), which then goes the one-by-one way.
    std::optional<QList<Step>> chordSteps(const QList<KeyEvent>& events)
    {
        using Kind = PostedEventLedger::Entry::Kind;
        unsigned held = heldModifiers(keyboardState().base_mods); // the batch's own presses are followed below
        QSet<unsigned> pressed;                                   // keys this batch holds down
        QList<Step> steps;
        for (const KeyEvent& event : events) {
            const auto code = LinuxKeyCodes::toXKeycode(event.keyCode);
            if (!code || !event.text.isEmpty())
                return std::nullopt;
            const int64_t marker = event.sourceUserData;
            switch (event.type) {
            case EventType::FlagsChanged: {
                const EventFlags role = LinuxKeyCodes::modifierRoleFlag(event.keyCode);
                if (!role || role == EventFlag::AlphaShift)
                    return std::nullopt;
                const unsigned mask = xStateFromFlags(role, masks);
                if (event.flags & role) {
                    steps.append(keyStep(true, *code, Kind::Plain, marker));
                    pressed.insert(*code);
                    held |= mask;
                } else if (pressed.remove(*code) || isKeyDown(*code)) {
                    steps.append(keyStep(false, *code, Kind::Plain, marker));
                    held &= ~mask;
                }
                break;
            }
            case EventType::KeyDown: {
                const unsigned wanted = xStateFromFlags(event.flags & EventFlag::ShiftControlOptionCommand, masks);
                const QList<unsigned> modifiers = modifierKeycodes(wanted & ~held);
                for (unsigned m : modifiers)
                    steps.append(keyStep(true, m, Kind::Plain, marker));
                steps.append(keyStep(true, *code, Kind::Plain, marker));
                pressed.insert(*code);
                for (auto it = modifiers.crbegin(); it != modifiers.crend(); ++it)
                    steps.append(keyStep(false, *it, Kind::Plain, marker));
                break;
            }
            case EventType::KeyUp:
                if (textKeysDown.contains(event.keyCode))
                    return std::nullopt;
                if (pressed.remove(*code) || isKeyDown(*code))
                    steps.append(keyStep(false, *code, Kind::Plain, marker));
                break;
            default: return std::nullopt;
            }
        }
        return steps;
    }
};

std::unique_ptr<LinuxEventPoster> LinuxEventPoster::create(const Options& options, QString* whyNot)
{
    auto impl = std::make_unique<Impl>();
    impl->x = XConnection::open(options.displayName, whyNot);
    if (!impl->x)
        return nullptr;
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(impl->x->display(), &event, &error, &major, &minor)) {
        if (whyNot)
            *whyNot = u"the X server has no XTEST extension"_s;
        return nullptr;
    }
    int xkbOpcode = 0, xkbEvent = 0, xkbError = 0, xkbMajor = XkbMajorVersion, xkbMinor = XkbMinorVersion;
    if (XkbQueryExtension(impl->x->display(), &xkbOpcode, &xkbEvent, &xkbError, &xkbMajor, &xkbMinor)) {
        impl->xkbEventType = xkbEvent;
        XkbSelectEvents(impl->x->display(), XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                        XkbNewKeyboardNotifyMask | XkbMapNotifyMask);
    }
    impl->keymap = XkbKeymap::load(*impl->x);
    impl->masks = impl->x->modifierMasks();
    impl->modifierBits = impl->x->modifierBitsByKeycode();
    impl->remapIdle = options.remapIdleSeconds;
    impl->findSpares();
    auto ledger = options.ledger ? options.ledger : std::make_shared<PostedEventLedger>();
    impl->ledger = ledger;
    ledger->addPoster(impl->resourceBase());
    Impl* raw = impl.get();
    impl->restorer = std::thread([raw] { raw->runRestorer(); });
    return std::unique_ptr<LinuxEventPoster>(new LinuxEventPoster(std::move(impl), std::move(ledger)));
}

LinuxEventPoster::LinuxEventPoster(std::unique_ptr<Impl> impl, std::shared_ptr<PostedEventLedger> ledger)
    : d_(std::move(impl)), ledger_(std::move(ledger))
{ }

LinuxEventPoster::~LinuxEventPoster()
{
    {
        std::lock_guard lock(d_->mutex);
        d_->quitting = true;
        if (!d_->x->isBroken()) {
            d_->restoreSparesLocked();
            d_->releaseRestoredModifiers(true); // nothing of the program's stays down
        }
    }
    d_->wake.notify_all();
    if (d_->restorer.joinable())
        d_->restorer.join();
    ledger_->removePoster(d_->resourceBase());
}

std::optional<EventSource> LinuxEventPoster::createSource(EventSourceStateID stateID)
{
    std::lock_guard lock(d_->mutex);
    if (d_->x->isBroken())
        return std::nullopt;
    return EventSource{stateID};
}

std::optional<KeyEvent> LinuxEventPoster::createKeyboardEvent(const std::optional<EventSource>& source, int64_t keyCode,
                                                              bool keyDown)
{
    if (!LinuxKeyCodes::toXKeycode(keyCode))
        return std::nullopt;
    KeyEvent event;
    event.type = keyDown ? EventType::KeyDown : EventType::KeyUp;
    event.keyCode = keyCode;
    event.sourceStateID = source ? source->stateID : EventSourceStateID::Private;
    event.timestamp = uptime();
    return event;
}

bool LinuxEventPoster::post(EventTapLocation, const KeyEvent& event)
{
    std::lock_guard lock(d_->mutex);
    return d_->post(event);
}

bool LinuxEventPoster::postAll(EventTapLocation location, const QList<KeyEvent>& events)
{
    {
        std::lock_guard lock(d_->mutex);
        if (d_->x->isBroken())
            return false;
        d_->reloadKeymapIfStale();
        if (const auto steps = d_->chordSteps(events))
            return d_->send(*steps);
    }
    return EventPoster::postAll(location, events);
}

bool LinuxEventPoster::postToPid(int32_t pid, const KeyEvent& event)
{
    std::lock_guard lock(d_->mutex);
    if (pid <= 0 || d_->x->isBroken())
        return false;
    const int32_t focused = d_->x->activeWindowPid();
    if (focused != pid) {
        log().write(u"post-to-pid-refused"_s, {{u"reason"_s, focused ? u"not-focused"_s : u"no-focus"_s}});
        return false;
    }
    return d_->post(event);
}

void LinuxEventPoster::restoreRemappedKeys()
{
    std::lock_guard lock(d_->mutex);
    if (!d_->x->isBroken())
        d_->restoreSparesLocked();
}

int LinuxEventPoster::spareKeyCount() const
{
    std::lock_guard lock(d_->mutex);
    return int(d_->spares.size());
}

} // namespace pictokey
