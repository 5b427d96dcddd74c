#include "Platform/Sim/SimKeyboard.h"

#include "Foundation/Clock.h"
#include "Foundation/MainQueue.h"
#include "Foundation/RunLoopThread.h"
#include "Foundation/Semaphore.h"
#include "Platform/Sim/SimAccessibility.h"
#include "Platform/Sim/SimDesktop.h"
#include "Platform/Sim/SimSystem.h"

namespace pictokey {

// A tap's answer to one event, and whether the event was declared swallowable when it answered.
struct SimTapAnswer {
    TapAnswer answer = TapAnswer::Pass;
    bool declared = false;
};

// The shared state of one tap: the owner's EventTap and the keyboard's
// delivery path both hold it.
struct SimTap {
    uint32_t id = 0;
    EventTapSpec tapSpec;
    EventMask mask = 0; // after the system stripped what it withholds
    RunLoopThread* thread = nullptr;
    std::recursive_mutex callMutex;                     // held while the callback runs
    std::shared_ptr<const EventTap::Callback> callback; // guarded by callMutex
    std::atomic<bool> stopped{false};
    std::atomic<bool> enabled{true};
    mutable std::mutex keysMutex;
    SwallowableKeys keys;

    bool isListenOnly() const { return tapSpec.options == EventTapOptions::ListenOnly; }

    // On the tap's thread: the callback's answer, or nothing once stopped. What
    // the tap had declared swallowable is read at the answer, on the tap's
    // thread: a set its owner changes right afterwards does not take it back.
    std::optional<SimTapAnswer> invoke(const KeyEvent& event)
    {
        std::lock_guard lock(callMutex);
        if (stopped.load())
            return std::nullopt;
        auto cb = callback; // survives a stop() made from inside the callback
        if (!cb || !*cb)
            return std::nullopt;
        const TapAnswer answer = (*cb)(event);
        std::lock_guard keysLock(keysMutex);
        return SimTapAnswer{answer, keys.covers(event)};
    }
};

namespace {

class SimEventTap final : public EventTap {
public:
    explicit SimEventTap(std::shared_ptr<SimTap> tap) : tap_(std::move(tap)) { }
    ~SimEventTap() override { stop(); }

    uint32_t tapID() const override { return tap_->id; }
    bool isListenOnly() const override { return tap_->isListenOnly(); }
    bool isValid() const override { return !tap_->stopped.load(); }
    bool isEnabled() const override { return !tap_->stopped.load() && tap_->enabled.load(); }
    void setEnabled(bool enabled) override { tap_->enabled = enabled; }

    void stop() override
    {
        std::shared_ptr<const Callback> dropped;
        {
            std::lock_guard lock(tap_->callMutex); // waits for a callback running on another thread
            tap_->stopped = true;
            dropped = std::move(tap_->callback);
        }
    }

    void setSwallowableKeys(const SwallowableKeys& keys) override
    {
        std::lock_guard lock(tap_->keysMutex);
        tap_->keys = keys;
    }

    SwallowableKeys swallowableKeys() const override
    {
        std::lock_guard lock(tap_->keysMutex);
        return tap_->keys;
    }

private:
    std::shared_ptr<SimTap> tap_;
};

constexpr EventMask keyboardBits =
    eventMaskBit(EventType::KeyDown) | eventMaskBit(EventType::KeyUp) | eventMaskBit(EventType::FlagsChanged);

int locationRank(EventTapLocation location)
{
    switch (location) {
    case EventTapLocation::HID: return 0;
    case EventTapLocation::Session: return 1;
    case EventTapLocation::AnnotatedSession: return 2;
    }
    return 2;
}

struct Modifier {
    EventFlags mask;
    EventFlags device;
    int64_t keyCode;
};
// The order in which a person presses modifiers down.
constexpr Modifier modifierOrder[] = {
    {EventFlag::Control, EventFlag::LeftControlDevice, KeyCode::Control},
    {EventFlag::Option, EventFlag::LeftOptionDevice, KeyCode::Option},
    {EventFlag::Shift, EventFlag::LeftShiftDevice, KeyCode::Shift},
    {EventFlag::Command, EventFlag::LeftCommandDevice, KeyCode::Command},
    {EventFlag::SecondaryFn, 0, KeyCode::Function},
};

// Flags a key carries by itself.
EventFlags intrinsicFlags(int64_t keyCode)
{
    if (isArrowKey(keyCode))
        return EventFlag::SecondaryFn | EventFlag::NumericPad;
    switch (keyCode) {
    case KeyCode::Home:
    case KeyCode::End:
    case KeyCode::PageUp:
    case KeyCode::PageDown:
    case KeyCode::ForwardDelete: return EventFlag::SecondaryFn;
    case KeyCode::KeypadEnter: return EventFlag::NumericPad;
    default: return 0;
    }
}

} // namespace

SimKeyboard::SimKeyboard(SimDesktop& desktop) : desktop_(desktop) { }

SimKeyboard::~SimKeyboard() = default;

// Taps

std::unique_ptr<EventTap> SimKeyboard::create(const EventTapSpec& tapSpec, EventTap::Callback callback)
{
    RunLoopThread* thread = RunLoopThread::current();
    if (!thread || !callback || tapCreationFails_.load())
        return nullptr;
    auto tap = std::make_shared<SimTap>();
    tap->tapSpec = tapSpec;
    tap->thread = thread;
    tap->callback = std::make_shared<const EventTap::Callback>(std::move(callback));
    const bool listenOnly = tapSpec.options == EventTapOptions::ListenOnly;
    const bool keysAllowed =
        listenOnly ? listenAccess_.load() : (listenAccess_.load() || desktop_.accessibility().isProcessTrusted(false));
    tap->mask = keysAllowed ? tapSpec.mask : (tapSpec.mask & ~keyboardBits);
    std::lock_guard lock(mutex_);
    tap->id = nextTapID_++;
    taps_.removeIf([](const std::shared_ptr<SimTap>& t) { return t->stopped.load(); });
    if (tapSpec.placement == EventTapPlacement::HeadInsert)
        taps_.prepend(tap);
    else
        taps_.append(tap);
    return std::make_unique<SimEventTap>(tap);
}

std::optional<QList<EventTapInfo>> SimKeyboard::tapList()
{
    if (!tapListReadable_.load())
        return std::nullopt;
    std::lock_guard lock(mutex_);
    QList<EventTapInfo> list = foreignTaps_;
    for (const auto& tap : taps_) {
        if (tap->stopped.load())
            continue;
        EventTapInfo info;
        info.eventTapID = tap->id;
        info.tapPoint = tap->tapSpec.location;
        info.options = tap->tapSpec.options;
        info.eventsOfInterest = tap->mask;
        info.tappingProcess = SimDesktop::ownPid;
        info.processBeingTapped = 0;
        info.enabled = tap->enabled.load();
        list.append(info);
    }
    return list;
}

bool SimKeyboard::requestListenEventAccess()
{
    ++listenRequests_;
    return listenAccess_.load();
}

void SimKeyboard::addForeignTap(const EventTapInfo& info)
{
    std::lock_guard lock(mutex_);
    foreignTaps_.append(info);
}

QList<uint32_t> SimKeyboard::liveTapIDs() const
{
    std::lock_guard lock(mutex_);
    QList<uint32_t> ids;
    for (const auto& tap : taps_) {
        if (!tap->stopped.load())
            ids.append(tap->id);
    }
    return ids;
}

bool SimKeyboard::disableTap(uint32_t tapID, EventType reason)
{
    std::shared_ptr<SimTap> tap;
    {
        std::lock_guard lock(mutex_);
        for (const auto& t : taps_) {
            if (t->id == tapID && !t->stopped.load())
                tap = t;
        }
    }
    if (!tap || !isTapDisabled(reason))
        return false;
    tap->enabled = false;
    KeyEvent notice;
    notice.type = reason;
    notice.timestamp = desktop_.clock().uptime();
    callTap(tap, notice);
    return true;
}

std::optional<SimTapAnswer> SimKeyboard::callTap(const std::shared_ptr<SimTap>& tap, const KeyEvent& event)
{
    if (tap->thread->isCurrent())
        return tap->invoke(event);
    struct Reply {
        Semaphore done;
        std::optional<SimTapAnswer> answer;
    };
    // Signals once the block has run, or when the loop drops it without running it.
    struct Signal {
        explicit Signal(std::shared_ptr<Reply> r) : reply(std::move(r)) { }
        Signal(const Signal&) = delete;
        Signal& operator=(const Signal&) = delete;
        ~Signal() { reply->done.signal(); }
        std::shared_ptr<Reply> reply;
    };
    auto reply = std::make_shared<Reply>();
    bool queued = false;
    {
        // The thread is touched only while the tap is not stopped: its owner
        // stops the tap before the thread goes away.
        std::lock_guard lock(tap->callMutex);
        if (tap->stopped.load())
            return std::nullopt;
        auto signal = std::make_shared<Signal>(reply);
        queued = tap->thread->perform([tap, event, reply, signal]() { reply->answer = tap->invoke(event); });
    }
    if (!queued) {
        tap->enabled = false; // its loop has ended: the system times the tap out
        return std::nullopt;
    }
    if (!reply->done.waitFor(answerLimit_.load())) {
        // Too slow: the system disables the tap, lets the event pass and tells the tap.
        tap->enabled = false;
        KeyEvent notice;
        notice.type = EventType::TapDisabledByTimeout;
        notice.timestamp = desktop_.clock().uptime();
        std::lock_guard lock(tap->callMutex);
        if (!tap->stopped.load())
            tap->thread->perform([tap, notice]() { tap->invoke(notice); });
        return std::nullopt;
    }
    return reply->answer;
}

// Delivery

void SimKeyboard::deliver(KeyEvent event, SimDelivery::Origin origin, EventTapLocation location)
{
    if (event.timestamp == 0)
        event.timestamp = desktop_.clock().uptime();
    SimDelivery record{event, origin, std::nullopt, false};
    const bool keyboardEvent = (eventMaskBit(event.type) & keyboardBits) != 0;

    if (!(keyboardEvent && desktop_.isSecureEventInputOn())) {
        QList<std::shared_ptr<SimTap>> chain;
        {
            std::lock_guard lock(mutex_);
            for (int rank = locationRank(location); rank <= 2; ++rank) {
                for (const auto& tap : taps_) {
                    if (locationRank(tap->tapSpec.location) == rank)
                        chain.append(tap);
                }
            }
        }
        for (const auto& tap : chain) {
            if (tap->stopped.load() || !tap->enabled.load() || !(tap->mask & eventMaskBit(event.type)))
                continue;
            const auto answered = callTap(tap, event);
            if (!answered || answered->answer == TapAnswer::Pass)
                continue;
            if (tap->isListenOnly()) {
                recordMisuse(SimTapMisuse::Kind::ListenOnly, tap->id, event);
                continue;
            }
            if (event.type != EventType::KeyDown && event.type != EventType::KeyUp
                && event.type != EventType::FlagsChanged) {
                recordMisuse(SimTapMisuse::Kind::NotAKey, tap->id, event);
                continue;
            }
            if (!answered->declared) {
                recordMisuse(SimTapMisuse::Kind::NotDeclared, tap->id, event);
                continue;
            }
            record.swallowedBy = tap->id;
            std::lock_guard lock(mutex_);
            deliveries_.append(record);
            return;
        }
    }

    if (event.type == EventType::KeyDown || event.type == EventType::KeyUp) {
        if (SimApplication* app = desktop_.application(event.targetPid)) {
            if (auto field = std::dynamic_pointer_cast<SimTextField>(app->focusedElement())) {
                field->receiveKey(event);
                record.reachedField = event.type == EventType::KeyDown;
            }
        }
    }
    std::lock_guard lock(mutex_);
    deliveries_.append(record);
}

void SimKeyboard::deliverPosted(KeyEvent event, SimDelivery::Origin origin, EventTapLocation location, int32_t pid)
{
    const int32_t front = desktop_.frontmostPid();
    if (origin == SimDelivery::Origin::PostedToPid && pid != front) {
        ++refusedPosts_; // focus moved away before the event arrived
        return;
    }
    if (event.type == EventType::KeyDown || event.type == EventType::KeyUp) {
        std::lock_guard lock(mutex_);
        // The user's own press of that key is still down: the posted one changes nothing.
        if (userKeysDown_.contains(event.keyCode)) {
            ++postsLostToHeldKeys_;
            return;
        }
    }
    if (!isMouseDown(event.type) && event.type != EventType::LeftMouseUp)
        event.targetPid = origin == SimDelivery::Origin::PostedToPid ? pid : front;
    deliver(event, origin, location);
}

namespace {
std::mutex misuseObserverMutex;
std::function<void(const SimTapMisuse&)> misuseObserver;
} // namespace

void SimKeyboard::setMisuseObserver(std::function<void(const SimTapMisuse&)> observer)
{
    std::lock_guard lock(misuseObserverMutex);
    misuseObserver = std::move(observer);
}

void SimKeyboard::recordMisuse(SimTapMisuse::Kind kind, uint32_t tapID, const KeyEvent& event)
{
    const SimTapMisuse misuse{kind, tapID, event};
    {
        std::lock_guard lock(mutex_);
        misuses_.append(misuse);
    }
    if (misusesExpected_)
        return;
    std::function<void(const SimTapMisuse&)> observer;
    {
        std::lock_guard lock(misuseObserverMutex);
        observer = misuseObserver;
    }
    if (observer)
        observer(misuse);
}

QList<SimTapMisuse> SimKeyboard::misuses() const
{
    std::lock_guard lock(mutex_);
    return misuses_;
}

void SimKeyboard::clearMisuses()
{
    std::lock_guard lock(mutex_);
    misuses_.clear();
}

QList<SimDelivery> SimKeyboard::deliveries() const
{
    std::lock_guard lock(mutex_);
    return deliveries_;
}

void SimKeyboard::clearDeliveries()
{
    std::lock_guard lock(mutex_);
    deliveries_.clear();
}

// Posting

std::optional<EventSource> SimKeyboard::createSource(EventSourceStateID stateID)
{
    if (sourceFails_.load())
        return std::nullopt;
    return EventSource{stateID};
}

std::optional<KeyEvent> SimKeyboard::createKeyboardEvent(const std::optional<EventSource>& source, int64_t keyCode,
                                                         bool keyDown)
{
    if (eventFails_.load())
        return std::nullopt;
    KeyEvent event;
    event.type = keyDown ? EventType::KeyDown : EventType::KeyUp;
    event.keyCode = keyCode;
    event.sourceStateID = source ? source->stateID : EventSourceStateID::HIDSystem;
    event.timestamp = desktop_.clock().uptime();
    return event;
}

bool SimKeyboard::post(EventTapLocation location, const KeyEvent& event)
{
    std::weak_ptr<void> alive = desktop_.aliveToken();
    desktop_.queue().postAfter(postedLatency_.load(), [this, alive, event, location]() {
        if (!alive.expired())
            deliverPosted(event, SimDelivery::Origin::Posted, location, 0);
    });
    return true;
}

bool SimKeyboard::postToPid(int32_t pid, const KeyEvent& event)
{
    if (pid <= 0 || pid != desktop_.frontmostPid()) {
        ++refusedPosts_;
        return false;
    }
    std::weak_ptr<void> alive = desktop_.aliveToken();
    desktop_.queue().postAfter(postedLatency_.load(), [this, alive, event, pid]() {
        if (!alive.expired())
            deliverPosted(event, SimDelivery::Origin::PostedToPid, EventTapLocation::Session, pid);
    });
    return true;
}

// The user

void SimKeyboard::pause()
{
    if (keystrokeInterval_ > 0)
        desktop_.queue().advance(keystrokeInterval_);
}

void SimKeyboard::userKey(EventType type, int64_t keyCode, EventFlags flags, const QString& text)
{
    {
        std::lock_guard lock(mutex_);
        if (type == EventType::KeyDown)
            userKeysDown_.insert(keyCode);
        else
            userKeysDown_.remove(keyCode);
    }
    KeyEvent event;
    event.type = type;
    event.keyCode = keyCode;
    event.flags = flags;
    event.text = text;
    event.targetPid = desktop_.frontmostPid();
    event.sourceStateID = EventSourceStateID::HIDSystem;
    deliver(event, SimDelivery::Origin::User, EventTapLocation::HID);
}

void SimKeyboard::keyStroke(int64_t keyCode, EventFlags flags, const QString& text)
{
    userKey(EventType::KeyDown, keyCode, flags, text);
    userKey(EventType::KeyUp, keyCode, flags, text);
}

void SimKeyboard::keyDown(int64_t keyCode, const std::optional<QString>& text)
{
    userKey(EventType::KeyDown, keyCode, EventFlag::NonCoalesced | intrinsicFlags(keyCode),
            text ? *text : desktop_.system().layoutText(keyCode, 0));
}

void SimKeyboard::keyUp(int64_t keyCode)
{
    userKey(EventType::KeyUp, keyCode, EventFlag::NonCoalesced | intrinsicFlags(keyCode),
            desktop_.system().layoutText(keyCode, 0));
}

void SimKeyboard::pressKey(int64_t keyCode, EventFlags modifiers, const std::optional<QString>& text)
{
    EventFlags held = 0;
    auto modifierChange = [&](int64_t code) {
        KeyEvent event;
        event.type = EventType::FlagsChanged;
        event.keyCode = code;
        event.flags = held | EventFlag::NonCoalesced;
        event.targetPid = desktop_.frontmostPid();
        deliver(event, SimDelivery::Origin::User, EventTapLocation::HID);
    };
    for (const auto& m : modifierOrder) {
        if (modifiers & m.mask) {
            held |= m.mask | m.device;
            modifierChange(m.keyCode);
        }
    }
    if (keyCode >= 0) {
        const EventFlags flags = held | EventFlag::NonCoalesced | intrinsicFlags(keyCode);
        keyStroke(keyCode, flags, text ? *text : desktop_.system().layoutText(keyCode, held));
    }
    for (auto it = std::rbegin(modifierOrder); it != std::rend(modifierOrder); ++it) {
        if (modifiers & it->mask) {
            held &= ~(it->mask | it->device);
            modifierChange(it->keyCode);
        }
    }
}

void SimKeyboard::pressModifiers(EventFlags modifiers)
{
    pressKey(-1, modifiers);
}

void SimKeyboard::typeText(const QString& text)
{
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype width = (text[i].isHighSurrogate() && i + 1 < text.size()) ? 2 : 1;
        const QString unit = text.mid(i, width);
        i += width;
        if (width == 1) {
            if (auto key = desktop_.system().keyFor(unit[0])) {
                const QString typed = key->keyCode == KeyCode::Return ? QStringLiteral("\r") : unit;
                pressKey(key->keyCode, key->shift ? EventFlag::Shift : 0, typed);
                pause();
                continue;
            }
        }
        // A character the layout has no key for arrives as text on the first key.
        keyStroke(KeyCode::A, EventFlag::NonCoalesced, unit);
        pause();
    }
}

void SimKeyboard::mouseEvent(EventType type, Point screenLocation, int32_t targetPid)
{
    KeyEvent event;
    event.type = type;
    event.location = screenLocation;
    event.targetPid = targetPid;
    event.sourceStateID = EventSourceStateID::HIDSystem;
    deliver(event, SimDelivery::Origin::User, EventTapLocation::HID);
}

} // namespace pictokey
