#include "Platform/Linux/LinuxTapCore_p.h"

#include "Foundation/CrashReporter.h"

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xproto.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <chrono>
#include <poll.h>
#include <unistd.h>
#include <utility>

using namespace Qt::StringLiterals;

namespace pictokey {

namespace {

double uptime()
{
    return Clock::system().uptime();
}

// How long an observed key press waits to be paired with its grabbed copy.
constexpr double pairingWindow = 5.0;
constexpr size_t pairingLimit = 1024;

// How long a grabbed press waits for its recording (which tells whether the program posted it).
constexpr int recordingWaitMilliseconds = 100;

// The XTest request that synthesizes an event.
constexpr int fakeInputRequest = 2;
// How long a recorded request of a poster waits for the event it makes.
constexpr double postedEventWindow = 0.5;

// One pump turn handles at most this many events, for at most this long;
// the rest waits for the next turn, after the loop's other work.
constexpr int turnEvents = 512;
constexpr double turnSeconds = 0.02;

// A key another client holds may be let go soon (a tap of ours that is
// closing, a shortcut tool): a refused grab is tried again this long.
constexpr double grabRetryWindow = 2.0;

} // namespace

const Log& keyboardTapLog()
{
    static const Log instance(u"keyboard-tap"_s);
    return instance;
}

auto TapCore::takeMatch(std::deque<PendingPress>& list, unsigned keycode, unsigned long time)
    -> std::optional<PendingPress>
{
    // Copies come in the order their keys were handled: the first of a key and time is the one.
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->matches(keycode, time)) {
            PendingPress found = *it;
            list.erase(it);
            return found;
        }
    }
    return std::nullopt;
}

void TapCore::prune(std::deque<PendingPress>& list, double now)
{
    while (!list.empty() && (list.front().seenAt + pairingWindow < now || list.size() > pairingLimit))
        list.pop_front();
}

// Set up

TapCore::~TapCore()
{
    stop();
}

bool TapCore::start(RunLoopThread& loop, const QByteArray& displayName)
{
    Lock lock(mutex_);
    QString reason;
    control_ = XConnection::open(displayName, &reason);
    data_ = control_ ? XConnection::open(displayName, &reason) : nullptr;
    if (!control_ || !data_) {
        keyboardTapLog().write(u"create-failed"_s, {{u"reason"_s, reason}});
        return false;
    }
    int major = 0, minor = 0;
    if (!XRecordQueryVersion(control_->display(), &major, &minor)) {
        keyboardTapLog().write(u"create-failed"_s, {{u"reason"_s, u"no-record-extension"_s}});
        return false;
    }
    int xkbOpcode = 0, xkbEvent = 0, xkbError = 0, xkbMajor = XkbMajorVersion, xkbMinor = XkbMinorVersion;
    if (XkbQueryExtension(control_->display(), &xkbOpcode, &xkbEvent, &xkbError, &xkbMajor, &xkbMinor)) {
        xkbEventType_ = xkbEvent;
        XkbSelectEvents(control_->display(), XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                        XkbNewKeyboardNotifyMask | XkbMapNotifyMask);
    }
    keymap_ = XkbKeymap::load(*control_);
    masks_ = control_->modifierMasks();
    modifierBits_ = control_->modifierBitsByKeycode();

    XRecordRange* range = XRecordAllocRange();
    if (!range)
        return false;
    range->device_events.first = KeyPress;
    range->device_events.last = ButtonPress;
    // The posters' XTest requests are added as posters come (recordRequestsOf).
    int xtestEvent = 0, xtestError = 0;
    if (!XQueryExtension(control_->display(), "XTEST", &xtestMajor_, &xtestEvent, &xtestError))
        xtestMajor_ = 0;
    XRecordClientSpec clients = XRecordAllClients;
    {
        XConnection::ErrorTrap trap(*control_);
        context_ = XRecordCreateContext(control_->display(), 0, &clients, 1, &range, 1);
        if (trap.sync() || !context_) {
            XFree(range);
            context_ = 0;
            keyboardTapLog().write(u"create-failed"_s, {{u"reason"_s, u"record-context"_s}});
            return false;
        }
    }
    XFree(range);

    Display* data = data_->display();
    resource_ = XCreatePixmap(data, data_->rootWindow(), 1, 1, unsigned(DefaultDepth(data, DefaultScreen(data))));
    XSync(data, False);
    if (!XRecordEnableContextAsync(data, context_, &TapCore::onRecord, reinterpret_cast<XPointer>(this))) {
        keyboardTapLog().write(u"create-failed"_s, {{u"reason"_s, u"record-enable"_s}});
        return false;
    }
    XFlush(data);
    // Recording is on once the server says so: keys typed after create() returns are seen.
    const double deadline = uptime() + 2.0;
    while (!recordStarted_ && !data_->isBroken() && uptime() < deadline) {
        pollfd fd{data_->fd(), POLLIN, 0};
        ::poll(&fd, 1, 50);
        XRecordProcessReplies(data);
    }
    if (!recordStarted_) {
        keyboardTapLog().write(u"create-failed"_s, {{u"reason"_s, u"record-not-started"_s}});
        return false;
    }

    loop_ = &loop;
    std::weak_ptr<TapCore> weak = weak_from_this();
    auto onReadable = [weak] {
        if (auto core = weak.lock())
            core->pump();
    };
    dataWatch_ = loop.watchReadable(data_->fd(), onReadable);
    controlWatch_ = loop.watchReadable(control_->fd(), onReadable);
    if (!dataWatch_ || !controlWatch_)
        return false;
    if (!batch_.empty())
        loop.perform(onReadable);
    if (!listenOnly_)
        watchdog_ = std::thread([this] { runWatchdog(); });
    if (postedLedger_) {
        // The keys the tap types itself are its own: every tap recognises them.
        if (!listenOnly_)
            controlBase_ = xcb_get_setup(XGetXCBConnection(control_->display()))->resource_id_base;
        const unsigned long ownPoster = controlBase_;
        // Outside the lock: the ledger calls back with its own lock held.
        lock.unlock();
        if (ownPoster)
            postedLedger_->addPoster(ownPoster);
        auto watch = postedLedger_->watchPosters([weak](unsigned long client) {
            if (auto core = weak.lock())
                core->recordRequestsOf(client);
        });
        lock.lock();
        posterWatch_ = std::move(watch);
    }
    keyboardTapLog().write(u"tap-created"_s,
                           {{u"tap"_s, QString::number(id_)},
                            {u"listenOnly"_s, listenOnly_ ? u"1"_s : u"0"_s},
                            {u"keymap"_s, keymap_ ? u"1"_s : u"0"_s}});
    return true;
}

void TapCore::stop()
{
    {
        std::lock_guard lock(watchdogMutex_);
        watchdogQuit_ = true;
    }
    watchdogWake_.notify_all();
    std::thread watchdog;
    unsigned long ownPoster = 0;
    {
        std::lock_guard lock(mutex_);
        if (!stopped_) {
            stopped_ = true;
            valid_ = false;
            enabled_ = false;
            if (loop_) {
                if (dataWatch_)
                    loop_->unwatch(dataWatch_);
                if (controlWatch_)
                    loop_->unwatch(controlWatch_);
                dataWatch_ = controlWatch_ = 0;
            }
            if (control_ && !control_->isBroken()) {
                Display* dpy = control_->display();
                XAllowEvents(dpy, ReplayKeyboard, CurrentTime); // a key frozen under our grab goes on
                for (const auto& [keycode, modifiers] : grabs_)
                    ungrab(keycode, modifiers);
                grabs_.clear();
                if (context_) {
                    XRecordDisableContext(dpy, context_);
                    XRecordFreeContext(dpy, context_);
                }
                XSync(dpy, False);
            }
            context_ = 0;
            posterWatch_.reset();
            ownPoster = std::exchange(controlBase_, 0);
        }
        // A turn in progress (its callback running) still uses the connections: it closes them.
        if (!busy_)
            closeConnections();
        watchdog = std::move(watchdog_);
    }
    // Outside the lock: the ledger calls the taps with its own lock held.
    if (ownPoster && postedLedger_)
        postedLedger_->removePoster(ownPoster);
    if (watchdog.joinable() && watchdog.get_id() != std::this_thread::get_id())
        watchdog.join();
    else if (watchdog.joinable())
        watchdog.detach();
}

void TapCore::recordRequestsOf(unsigned long client)
{
    std::lock_guard lock(mutex_);
    if (!live() || !context_ || !xtestMajor_ || control_->isBroken())
        return;
    XRecordRange* range = XRecordAllocRange();
    if (!range)
        return;
    // A poster's request comes just before the event it makes.
    range->ext_requests.ext_major.first = range->ext_requests.ext_major.last = uint8_t(xtestMajor_);
    range->ext_requests.ext_minor.first = range->ext_requests.ext_minor.last = fakeInputRequest;
    XRecordClientSpec clients = client;
    XConnection::ErrorTrap trap(*control_);
    XRecordRegisterClients(control_->display(), context_, 0, &clients, 1, &range, 1);
    if (const int error = trap.sync())
        keyboardTapLog().write(u"poster-not-recorded"_s,
                               {{u"tap"_s, QString::number(id_)}, {u"error"_s, QString::number(error)}});
    XFree(range);
    wakeIfQueued();
}

void TapCore::closeConnections()
{
    data_.reset();
    control_.reset();
}

// Events

void TapCore::onRecord(XPointer closure, XRecordInterceptData* data)
{
    auto* core = reinterpret_cast<TapCore*>(closure);
    if (data->category == XRecordStartOfData) {
        core->recordStarted_ = true;
    } else if (data->category == XRecordFromClient && data->data && data->data_len * 4 >= 8) {
        const unsigned char* request = data->data;
        if (request[1] == fakeInputRequest) {
            RecordedEvent recorded;
            recorded.request = true;
            recorded.client = data->id_base;
            recorded.type = request[4];
            recorded.detail = request[5];
            core->batch_.push_back(recorded);
            ++core->recordedCount_;
        }
    } else if (data->category == XRecordFromServer && data->data && data->data_len * 4 >= sizeof(xEvent)) {
        const auto* event = reinterpret_cast<const xEvent*>(data->data);
        RecordedEvent recorded;
        recorded.type = event->u.u.type & 0x7f;
        recorded.detail = event->u.u.detail;
        recorded.state = event->u.keyButtonPointer.state;
        recorded.time = event->u.keyButtonPointer.time;
        recorded.rootX = event->u.keyButtonPointer.rootX;
        recorded.rootY = event->u.keyButtonPointer.rootY;
        core->batch_.push_back(recorded);
        ++core->recordedCount_;
    }
    XRecordFreeData(data);
}

void TapCore::pump()
{
    Lock lock(mutex_);
    turnQueued_ = false;
    if (!live() || busy_)
        return;
    busy_ = true;
    runTurn(lock);
    if (live())
        runDueWaiters(lock);
    busy_ = false;
    if (stopped_)
        closeConnections();
    else if (valid_ && !control_->isBroken()
             && (!batch_.empty() || XEventsQueued(control_->display(), QueuedAlready) > 0))
        scheduleTurn();
}

void TapCore::scheduleTurn()
{
    if (turnQueued_ || !loop_)
        return;
    std::weak_ptr<TapCore> weak = weak_from_this();
    turnQueued_ = loop_->perform([weak] {
        if (auto core = weak.lock())
            core->pump();
    });
}

void TapCore::wakeIfQueued()
{
    // A round trip made off the tap's thread may have read grabbed keys into
    // the queue: the loop, waiting on the socket, would not see them.
    if (live() && !busy_ && control_ && !control_->isBroken() && XEventsQueued(control_->display(), QueuedAlready) > 0)
        scheduleTurn();
}

void TapCore::runTurn(Lock& lock)
{
    cachedPid_ = -1;
    if (data_->checkPeerClosed() || control_->checkPeerClosed()) {
        loseConnection(lock);
        return;
    }
    // The recording is read every turn, whatever is left from the last one.
    XRecordProcessReplies(data_->display());
    if (data_->isBroken()) {
        loseConnection(lock);
        return;
    }
    reportTimeout(lock);
    XEventsQueued(control_->display(), QueuedAfterReading);
    const double deadline = uptime() + turnSeconds;
    // Grabbed keys first: the keyboard waits for them. Those that come
    // during the turn wait for the next one.
    for (int handled = 0; live() && handled < turnEvents && uptime() < deadline; ++handled) {
        if (!handleControlEvent(lock)) {
            if (batch_.empty())
                break;
            handleNextRecorded(lock);
        }
        reportTimeout(lock);
    }
    if (live() && control_->isBroken())
        loseConnection(lock);
}

bool TapCore::handleControlEvent(Lock& lock)
{
    if (!live() || control_->isBroken() || XEventsQueued(control_->display(), QueuedAlready) <= 0)
        return false;
    XEvent event;
    XNextEvent(control_->display(), &event);
    if (event.type == KeyPress) {
        handleGrabbed(lock, event.xkey);
    } else if (event.type == MappingNotify) {
        XRefreshKeyboardMapping(&event.xmapping);
        keymapStale_ = true;
    } else if (event.type == xkbEventType_) {
        keymapStale_ = true;
    }
    return true;
}

void TapCore::handleNextRecorded(Lock& lock)
{
    const RecordedEvent event = batch_.front();
    batch_.pop_front();
    ++handledCount_;
    if (ungrabbedRecordings_ > 0) {
        --ungrabbedRecordings_;
        // A press recorded before the whole keyboard was grabbed reached its window: no one
        // may think it held back. Modifiers and releases are still followed.
        if (!event.request && event.type == KeyPress && !modifierBits_[event.detail & 0xff]) {
            const unsigned keycode = event.detail & 0xff;
            keysDown_[keycode] = true;
            // The grabs and the recording race: its grabbed copy may still come.
            const double now = uptime();
            while (!unseen_.empty() && (unseen_.front().seenAt + pairingWindow < now || unseen_.size() > pairingLimit))
                unseen_.pop_front();
            unseen_.push_back(UnseenPress{keycode, recordedState(event.state), event.time,
                                          takePosted(true, keycode, now), false, false, now});
            return;
        }
    }
    handleRecorded(lock, event);
}

void TapCore::handleRecorded(Lock& lock, const RecordedEvent& event)
{
    if (event.request) {
        if (!ledger_ || (event.type != KeyPress && event.type != KeyRelease))
            return;
        const double now = uptime();
        const bool press = event.type == KeyPress;
        if (auto entry = ledger_->claim(event.client, press, event.detail, now)) {
            while (!posted_.empty() && posted_.front().seenAt + postedEventWindow < now)
                posted_.pop_front();
            posted_.push_back(PostedEvent{press, event.detail & 0xff, std::move(*entry), now});
        }
        return;
    }
    if (event.type == ButtonPress) {
        observeButton(lock, event);
        return;
    }
    if (event.type != KeyPress && event.type != KeyRelease)
        return;
    const bool press = event.type == KeyPress;
    const double now = uptime();
    if (press) {
        // Its grabbed copy came first and was answered already.
        prune(grabbedFirst_, now);
        if (takeMatch(grabbedFirst_, event.detail, event.time))
            return;
    } else {
        for (auto& unseen : unseen_) {
            if (unseen.keycode == (event.detail & 0xff))
                unseen.released = true;
        }
    }
    if (press)
        deciding_ = PressID(event.detail & 0xff, event.time);
    const TapAnswer answer = observeKey(lock, press, event.detail, recordedState(event.state));
    deciding_.reset();
    if (!press && !owed_.isEmpty() && live())
        typeOwed(lock, event.detail & 0xff);
    if (press && !stopped_) {
        prune(recorded_, now);
        recorded_.push_back(PendingPress{event.detail, event.state, event.time, answer, now});
    }
}

void TapCore::handleGrabbed(Lock& lock, const XKeyEvent& event)
{
    frozen_ = PressID(event.keycode, event.time);
    // Its recording may be waiting unread: observe what was recorded before
    // it first, in order, so that the key is answered where it stands.
    auto match = awaitRecording(lock, event);
    if (!live())
        return;
    TapAnswer answer;
    const auto unseen = std::find_if(unseen_.begin(), unseen_.end(), [&](const UnseenPress& press) {
        return press.keycode == event.keycode && press.time == event.time;
    });
    if (match) {
        answer = match->answer;
    } else if (unseen != unseen_.end()) {
        // Grabbed after all: nobody has it yet.
        const UnseenPress press = *unseen;
        unseen_.erase(unseen);
        keysDown_[press.keycode] = false;
        deciding_ = frozen_;
        answer = observeKey(lock, true, press.keycode, event.state, press.posted);
        deciding_.reset();
        if (press.released)
            keysDown_[press.keycode] = false;
        if (!live())
            return;
    } else {
        // Grabbed before it was recorded: answer now, and skip the recording when it comes.
        const double now = uptime();
        deciding_ = frozen_;
        answer = observeKey(lock, true, event.keycode, event.state);
        deciding_.reset();
        prune(grabbedFirst_, now);
        grabbedFirst_.push_back(PendingPress{event.keycode, event.state, event.time, answer, now});
        if (!live())
            return;
    }
    // A key the watchdog withheld is no longer frozen: its late answer was taken care of when it came.
    if (withheld_ && *withheld_ == *frozen_)
        withheld_.reset();
    else
        release(answer);
    frozen_.reset();
}

auto TapCore::awaitRecording(Lock& lock, const XKeyEvent& event) -> std::optional<PendingPress>
{
    const auto found = [&] {
        return std::any_of(unseen_.cbegin(), unseen_.cend(), [&](const UnseenPress& press) {
            return press.keycode == event.keycode && press.time == event.time;
        });
    };
    auto match = takeMatch(recorded_, event.keycode, event.time);
    // Every key is recorded, but the recording comes on another connection and may not have
    // been written yet: answered before it, a key the program posted would be taken for the user's.
    const double deadline = uptime() + recordingWaitMilliseconds / 1000.0;
    bool waited = false;
    while (!match && !found() && live() && !data_->isBroken()) {
        if (batch_.empty()) {
            const int left = int((deadline - uptime()) * 1000.0);
            if (waited && left <= 0)
                break;
            if (waited) {
                pollfd fd{data_->fd(), POLLIN, 0};
                ::poll(&fd, 1, std::max(left, 1));
            }
            waited = true;
            XRecordProcessReplies(data_->display());
            continue;
        }
        handleNextRecorded(lock);
        reportTimeout(lock);
        match = takeMatch(recorded_, event.keycode, event.time);
    }
    return match;
}

void TapCore::release(TapAnswer answer)
{
    Display* dpy = control_->display();
    // A disabled tap takes nothing.
    if (answer == TapAnswer::Swallow && enabled_) {
        // Ending the grab keeps the key (it was delivered to us) and thaws the
        // keyboard: the keys queued behind it go to their windows, and may
        // meet our passive grabs again. (Thawing first would hand them to us.)
        XUngrabKeyboard(dpy, CurrentTime);
    } else {
        XAllowEvents(dpy, ReplayKeyboard, CurrentTime);
    }
    XFlush(dpy);
}

void TapCore::reloadKeymapIfStale()
{
    if (!keymapStale_)
        return;
    keymapStale_ = false;
    if (auto fresh = XkbKeymap::load(*control_))
        keymap_ = std::move(fresh);
    modifierBits_ = control_->modifierBitsByKeycode();
    everyKeyPlan_.clear(); // which keys are modifiers may have changed
    const auto masks = control_->modifierMasks();
    if (!(masks == masks_)) {
        // The ignorable modifiers moved: grab again with the new variants.
        for (const auto& [keycode, modifiers] : grabs_)
            ungrab(keycode, modifiers);
        grabs_.clear();
        everyKeyGrabs_.reset();
        everyKeyPlan_.clear();
        masks_ = masks;
        applyGrabs();
    }
}

int32_t TapCore::activePid()
{
    if (cachedPid_ < 0)
        cachedPid_ = control_->activeWindowPid();
    return cachedPid_;
}

EventFlags TapCore::deviceFlags() const
{
    EventFlags flags = 0;
    for (unsigned code = 0; code < 256; ++code) {
        if (keysDown_[code] && modifierBits_[code])
            flags |= LinuxKeyCodes::modifierDeviceFlag(LinuxKeyCodes::toKeyCode(code));
    }
    return flags;
}

unsigned TapCore::stateAfterModifier(bool press, unsigned keycode, unsigned state) const
{
    const unsigned bits = modifierBits_[keycode];
    if (bits & LockMask)
        return press ? (state ^ LockMask) : state;
    if (press)
        return state | bits;
    unsigned held = 0;
    for (unsigned code = 0; code < 256; ++code) {
        if (code != keycode && keysDown_[code])
            held |= modifierBits_[code];
    }
    return (state & ~bits) | (held & bits);
}

unsigned TapCore::recordedState(unsigned state) const
{
    // A key recorded while the keyboard was frozen under a grab carries the state of the
    // moment it was recorded, without the modifiers queued before it; the recording's order
    // is the one the keys take. Lock-like modifiers keep what the server said.
    const unsigned followed = followedModifiers_ & ~unsigned(LockMask) & ~masks_.numLock;
    unsigned held = 0;
    for (unsigned code = 0; code < 256; ++code) {
        if (keysDown_[code])
            held |= modifierBits_[code];
    }
    return (state & ~followed) | (held & followed);
}

std::optional<PostedEventLedger::Entry> TapCore::takePosted(bool press, unsigned keycode, double now)
{
    // The program's own event follows its request; anything else is the user's.
    while (!posted_.empty() && posted_.front().seenAt + postedEventWindow < now)
        posted_.pop_front();
    for (auto it = posted_.begin(); it != posted_.end(); ++it) {
        if (it->press == press && it->keycode == keycode) {
            auto entry = std::move(it->entry);
            posted_.erase(posted_.begin(), it + 1);
            return entry;
        }
    }
    return std::nullopt;
}

TapAnswer TapCore::observeKey(Lock& lock, bool press, unsigned keycode, unsigned state)
{
    return observeKey(lock, press, keycode, state, takePosted(press, keycode & 0xff, uptime()));
}

TapAnswer TapCore::observeKey(Lock& lock, bool press, unsigned keycode, unsigned state,
                              std::optional<PostedEventLedger::Entry> posted, bool alreadyDelivered)
{
    reloadKeymapIfStale();
    const double now = uptime();
    keycode &= 0xff;
    const int64_t code = LinuxKeyCodes::toKeyCode(keycode);
    const bool modifierKey = modifierBits_[keycode] != 0 || LinuxKeyCodes::isModifierKey(code);
    const bool repeat = press && keysDown_[keycode];
    keysDown_[keycode] = press;
    followedModifiers_ |= modifierBits_[keycode];

    if (posted && posted->kind == PostedEventLedger::Entry::Kind::Hidden)
        return TapAnswer::Pass;
    if (!enabled_)
        return TapAnswer::Pass;
    // Secure input: no key of a password field reaches a tap.
    if (secureInput_ && secureInput_())
        return TapAnswer::Pass;

    KeyEvent event;
    event.keyCode = code;
    event.timestamp = now;
    event.autorepeat = repeat;
    if (modifierKey) {
        event.type = EventType::FlagsChanged;
        event.flags = flagsFromXState(stateAfterModifier(press, keycode, state), masks_);
    } else {
        event.type = press ? EventType::KeyDown : EventType::KeyUp;
        event.flags = flagsFromXState(state, masks_) | LinuxKeyCodes::intrinsicFlags(code);
        if (keymap_)
            event.text = keymap_->text(keycode, state);
    }
    event.flags |= deviceFlags() | EventFlag::NonCoalesced;
    event.alreadyDelivered = alreadyDelivered;
    if (posted) {
        event.sourceUserData = posted->sourceUserData;
        if (posted->kind == PostedEventLedger::Entry::Kind::TextHead) {
            event.type = EventType::KeyDown;
            event.keyCode = posted->keyCode;
            event.text = posted->text;
            event.autorepeat = false;
        }
    }
    if (!(spec_.mask & eventMaskBit(event.type)))
        return TapAnswer::Pass;
    event.targetPid = activePid();
    const uint64_t replays = replays_;
    const bool decidesPress = press && deciding_.has_value();
    const PressID decided = decidesPress ? *deciding_ : PressID();
    const TapAnswer answer = deliver(lock, event);
    if (decidesPress && withheld_ && *withheld_ == decided) {
        // The watchdog thawed the keyboard without this key: the late answer decides alone. A
        // swallow keeps it from the window; a pass has it typed, once, when the user lets go of it.
        if (answer == TapAnswer::Pass && !listenOnly_ && !stopped_) {
            owed_.append(keycode);
            if (!keysDown_[keycode])
                typeOwed(lock, keycode);
        }
        return answer == TapAnswer::Swallow ? TapAnswer::Swallow : TapAnswer::Pass;
    }
    // An answer that came after the watchdog let the key go takes nothing.
    if (answer == TapAnswer::Swallow && !listenOnly_ && enabled_ && replays == replays_ && swallowable_.covers(event))
        return TapAnswer::Swallow;
    return TapAnswer::Pass;
}

void TapCore::afterEventsSoFar(std::function<void()> done)
{
    Lock lock(mutex_);
    if (!live() || !data_ || data_->isBroken() || !control_ || control_->isBroken()) {
        lock.unlock();
        done(); // nothing more will come
        return;
    }
    XRecordProcessReplies(data_->display());
    waiters_.push_back(Waiter{recordedCount_, std::move(done)});
    scheduleTurn();
}

void TapCore::runDueWaiters(Lock& lock)
{
    if (waiters_.empty() || waiters_.front().recorded > handledCount_)
        return;
    // A press recorded before the whole keyboard was grabbed, handled since, may still get its grabbed
    // copy: the server sent it with the recording, so one round trip brings it. Those still without
    // one reached their windows.
    if (!unseen_.empty()) {
        XSync(control_->display(), False);
        while (live() && handleControlEvent(lock)) { }
        if (!live())
            return;
        reportDeliveredPresses(lock);
    }
    std::vector<std::function<void()>> due;
    while (!waiters_.empty() && waiters_.front().recorded <= handledCount_) {
        due.push_back(std::move(waiters_.front().done));
        waiters_.pop_front();
    }
    lock.unlock();
    for (const auto& done : due)
        done();
    lock.lock();
}

void TapCore::reportDeliveredPresses(Lock& lock)
{
    for (size_t i = 0; i < unseen_.size() && live(); ++i) {
        if (unseen_[i].reported)
            continue;
        unseen_[i].reported = true;
        const UnseenPress press = unseen_[i];
        // Reported as pressed now: not as a repeat of itself.
        keysDown_[press.keycode] = false;
        observeKey(lock, true, press.keycode, press.state, press.posted, true);
        if (press.released)
            keysDown_[press.keycode] = false;
    }
}

void TapCore::observeButton(Lock& lock, const RecordedEvent& recorded)
{
    EventType type;
    switch (recorded.detail) {
    case 1: type = EventType::LeftMouseDown; break;
    case 3: type = EventType::RightMouseDown; break;
    case 4:
    case 5:
    case 6:
    case 7: return; // wheel steps, not clicks
    default: type = EventType::OtherMouseDown; break;
    }
    if (!enabled_ || !(spec_.mask & eventMaskBit(type)))
        return;
    KeyEvent event;
    event.type = type;
    event.timestamp = uptime();
    event.flags = flagsFromXState(recorded.state, masks_) | deviceFlags() | EventFlag::NonCoalesced;
    event.location = Point(recorded.rootX, control_->screenHeight() - recorded.rootY);
    event.targetPid = control_->windowPid(control_->topLevelWindowAt(recorded.rootX, recorded.rootY));
    deliver(lock, event);
}

TapAnswer TapCore::deliver(Lock& lock, const KeyEvent& event)
{
    if (stopped_ || !callback_)
        return TapAnswer::Pass;
    callbackSince_ = Clock::system().uptimeNanoseconds();
    lock.unlock();
    const TapAnswer answer = callback_(event);
    callbackSince_ = 0;
    lock.lock();
    return listenOnly_ || stopped_ ? TapAnswer::Pass : answer;
}

void TapCore::loseConnection(Lock& lock)
{
    if (stopped_)
        return;
    valid_ = false;
    enabled_ = false;
    // The recording is over either way: its connection gets no further request, not even the sync of its closing.
    data_->markBroken();
    if (!control_->isBroken()) {
        // Only the recording was lost: nothing may stay frozen or reserved.
        Display* dpy = control_->display();
        XAllowEvents(dpy, ReplayKeyboard, CurrentTime);
        for (const auto& [keycode, modifiers] : grabs_)
            ungrab(keycode, modifiers);
        grabs_.clear();
        XFlush(dpy);
    }
    if (loop_) {
        loop_->unwatch(dataWatch_);
        loop_->unwatch(controlWatch_);
        dataWatch_ = controlWatch_ = 0;
    }
    keyboardTapLog().write(u"connection-lost"_s, {{u"tap"_s, QString::number(id_)}});
    if (!disabledReported_) {
        disabledReported_ = true;
        KeyEvent event;
        event.type = EventType::TapDisabledByUserInput;
        event.timestamp = uptime();
        deliver(lock, event);
    }
}

void TapCore::reportTimeout(Lock& lock)
{
    if (!timeoutOwed_ || !live())
        return;
    timeoutOwed_ = false;
    KeyEvent event;
    event.type = EventType::TapDisabledByTimeout;
    event.timestamp = timedOutAt_; // when the tap was disabled, not when its thread got to say so
    deliver(lock, event);
}

void TapCore::runWatchdog()
{
    CrashReporter::prepareThread();
    const auto limit = int64_t(answerTimeout_ * 1e9);
    // Looks often enough to act within a fifth of the answer time.
    const auto period = std::chrono::nanoseconds(std::clamp<int64_t>(limit / 5, 5'000'000, 50'000'000));
    int64_t overdue = 0; // the callback (by its start) already found overdue
    std::unique_lock lock(watchdogMutex_);
    while (!watchdogQuit_) {
        watchdogWake_.wait_for(lock, period);
        if (grabsRefused_.load() && !watchdogQuit_) {
            lock.unlock();
            retryRefusedGrabs();
            lock.lock();
        }
        const int64_t since = callbackSince_.load();
        if (watchdogQuit_ || !since || Clock::system().uptimeNanoseconds() - since < limit)
            continue;
        lock.unlock();
        answerOverdue(since != overdue);
        overdue = since;
        lock.lock();
    }
}

void TapCore::retryRefusedGrabs()
{
    std::lock_guard lock(mutex_);
    if (!live() || !control_ || control_->isBroken() || !refusedSince_ || busy_)
        return;
    if (uptime() - *refusedSince_ > grabRetryWindow) {
        grabsRefused_ = false; // the key stays with the client that holds it
        return;
    }
    applyGrabs();
    wakeIfQueued();
}

void TapCore::answerOverdue(bool firstTime)
{
    // The tap's thread is stuck in its callback, without the lock and maybe
    // with the keyboard frozen under one of our grabs.
    std::lock_guard lock(mutex_);
    if (!live() || !control_ || control_->isBroken())
        return;
    Display* dpy = control_->display();
    // The key the stalled callback decides is kept from its window: its answer, when it comes, may
    // already have acted on it. Before anything lets frozen keys go on.
    const bool withhold = deciding_ && !withheld_ && frozenOn(*deciding_);
    if (withhold) {
        withheld_ = deciding_;
        XUngrabKeyboard(dpy, CurrentTime);
    }
    if (firstTime && enabled_) {
        keyboardTapLog().write(u"answer-timed-out"_s, {{u"tap"_s, QString::number(id_)}});
        enabled_ = false;
        timeoutOwed_ = true;
        timedOutAt_ = uptime();
        applyGrabs();
        if (!busy_)
            scheduleTurn(); // the callback has just returned: report it now, not with the next key
    }
    // Let the key go; again every round while the stall lasts, for keys
    // grabbed meanwhile (without a frozen key this does nothing).
    ++replays_;
    if (!withhold)
        XAllowEvents(dpy, ReplayKeyboard, CurrentTime);
    XFlush(dpy);
}

bool TapCore::frozenOn(const PressID& press)
{
    if (frozen_ && *frozen_ == press)
        return true;
    struct Seek {
        PressID press;
        bool found = false;
    } seek{press};
    Display* dpy = control_->display();
    XEventsQueued(dpy, QueuedAfterReading);
    XEvent unused;
    // Looks at every queued event and takes none.
    XCheckIfEvent(
        dpy, &unused,
        [](Display*, XEvent* event, XPointer arg) -> Bool {
            auto* s = reinterpret_cast<Seek*>(arg);
            if (event->type == KeyPress && PressID(event->xkey.keycode, event->xkey.time) == s->press)
                s->found = true;
            return False;
        },
        reinterpret_cast<XPointer>(&seek));
    return seek.found;
}

void TapCore::typeOwed(Lock& lock, unsigned keycode)
{
    const qsizetype at = owed_.indexOf(keycode);
    if (at < 0 || !control_ || control_->isBroken())
        return;
    owed_.removeAt(at);
    // Reported to no tap: the program answered for it already.
    if (postedLedger_ && controlBase_) {
        PostedEventLedger::Entry entry;
        entry.client = controlBase_;
        entry.xKeycode = keycode;
        entry.kind = PostedEventLedger::Entry::Kind::Hidden;
        entry.postedAt = uptime();
        PostedEventLedger::Entry up = entry;
        up.press = false;
        // Outside the lock: the ledger calls the taps with its own lock held.
        lock.unlock();
        postedLedger_->append({entry, up});
        lock.lock();
        if (!live() || control_->isBroken())
            return;
    }
    Display* dpy = control_->display();
    XTestFakeKeyEvent(dpy, keycode, True, CurrentTime);
    XTestFakeKeyEvent(dpy, keycode, False, CurrentTime);
    XFlush(dpy);
    keyboardTapLog().write(u"late-pass-typed"_s, {{u"tap"_s, QString::number(id_)}});
}

// Grabs

QList<unsigned> TapCore::ignorableVariants() const
{
    const unsigned ignorable[] = {unsigned(LockMask), masks_.numLock, masks_.level3};
    QList<unsigned> variants{0};
    for (unsigned bit : ignorable) {
        if (!bit)
            continue;
        const qsizetype n = variants.size();
        for (qsizetype i = 0; i < n; ++i) {
            if (!variants.contains(variants[i] | bit))
                variants.append(variants[i] | bit);
        }
    }
    return variants;
}

// Asks for the grab of a key with its modifiers (under every ignorable
// variant), unsynced: the caller traps and syncs once for all it asked.
void TapCore::requestGrab(unsigned keycode, unsigned modifiers)
{
    Display* dpy = control_->display();
    if (modifiers == AnyModifier) {
        XGrabKey(dpy, int(keycode), AnyModifier, control_->rootWindow(), False, GrabModeAsync, GrabModeSync);
    } else {
        for (unsigned variant : ignorableVariants())
            XGrabKey(dpy, int(keycode), modifiers | variant, control_->rootWindow(), False, GrabModeAsync,
                     GrabModeSync);
    }
}

bool TapCore::grab(unsigned keycode, unsigned modifiers, bool logRefusal)
{
    Display* dpy = control_->display();
    XConnection::ErrorTrap trap(*control_);
    requestGrab(keycode, modifiers);
    const int error = trap.sync();
    if (!error)
        return true;
    // BadAccess: another client holds the key. Leave no partial grab behind.
    if (!refusedSince_ && logRefusal)
        keyboardTapLog().write(u"grab-refused"_s,
                               {{u"keycode"_s, QString::number(keycode)},
                                {u"modifiers"_s, QString::number(modifiers, 16)},
                                {u"error"_s, QString::number(error)}});
    ungrab(keycode, modifiers);
    XSync(dpy, False);
    return false;
}

void TapCore::ungrab(unsigned keycode, unsigned modifiers)
{
    Display* dpy = control_->display();
    XConnection::ErrorTrap trap(*control_);
    if (modifiers == AnyModifier) {
        XUngrabKey(dpy, int(keycode), AnyModifier, control_->rootWindow());
    } else {
        for (unsigned variant : ignorableVariants())
            XUngrabKey(dpy, int(keycode), modifiers | variant, control_->rootWindow());
    }
}

bool TapCore::grabAllAtOnce(const QList<std::pair<unsigned, unsigned>>& entries)
{
    Display* dpy = control_->display();
    {
        XConnection::ErrorTrap trap(*control_);
        for (const auto& [keycode, modifiers] : entries)
            requestGrab(keycode, modifiers);
        if (!trap.sync())
            return true;
    }
    for (const auto& [keycode, modifiers] : entries)
        ungrab(keycode, modifiers);
    XSync(dpy, False);
    return false;
}

QList<std::pair<unsigned, unsigned>> TapCore::grabEveryKeySeparately()
{
    if (!everyKeyPlan_.isEmpty() && grabAllAtOnce(everyKeyPlan_))
        return everyKeyPlan_;
    int first = 8, last = 255;
    XDisplayKeycodes(control_->display(), &first, &last);
    QList<std::pair<unsigned, unsigned>> got;
    int partial = 0;
    for (int keycode = std::max(first, 0); keycode <= std::min(last, 255); ++keycode) {
        if (modifierBits_[size_t(keycode)])
            continue;
        if (grab(unsigned(keycode), AnyModifier, false)) {
            got.append({unsigned(keycode), AnyModifier});
            continue;
        }
        // Another client holds some chord of this key (a window manager's shortcut): the key
        // alone and with Shift, what typing needs, are taken when free.
        ++partial;
        for (unsigned modifiers : {0u, unsigned(ShiftMask)}) {
            if (grab(unsigned(keycode), modifiers, false))
                got.append({unsigned(keycode), modifiers});
        }
    }
    keyboardTapLog().write(u"every-key-grabbed-separately"_s,
                           {{u"tap"_s, QString::number(id_)},
                            {u"grabs"_s, QString::number(got.size())},
                            {u"partial"_s, QString::number(partial)}});
    everyKeyPlan_ = got;
    return got;
}

void TapCore::applyGrabs()
{
    if (stopped_ || !control_ || control_->isBroken())
        return;
    QList<std::pair<unsigned, unsigned>> wanted;
    if (!listenOnly_ && valid_ && enabled_) {
        if (swallowable_.allKeys) {
            if (everyKeyGrabs_)
                wanted = *everyKeyGrabs_;
            else
                wanted.append({AnyKey, AnyModifier});
        } else {
            for (const auto& key : swallowable_.keys) {
                const auto code = LinuxKeyCodes::toXKeycode(key.keyCode);
                const std::pair<unsigned, unsigned> entry{
                    code.value_or(0), xStateFromFlags(key.modifiers & SwallowableKeys::relevantModifiers, masks_)};
                if (code && !wanted.contains(entry))
                    wanted.append(entry);
            }
        }
    }
    bool changed = false;
    bool refused = false;
    for (qsizetype i = grabs_.size(); i-- > 0;) {
        if (!wanted.contains(grabs_[i])) {
            ungrab(grabs_[i].first, grabs_[i].second);
            grabs_.removeAt(i);
            changed = true;
        }
    }
    if (!wanted.contains({AnyKey, AnyModifier}) && !(swallowable_.allKeys && everyKeyGrabs_))
        everyKeyGrabs_.reset();
    for (const auto& entry : wanted) {
        if (grabs_.contains(entry))
            continue;
        changed = true;
        if (grab(entry.first, entry.second, entry.first != AnyKey)) {
            grabs_.append(entry);
        } else if (entry.first == AnyKey && entry.second == AnyModifier) {
            everyKeyGrabs_ = grabEveryKeySeparately();
            grabs_.append(*everyKeyGrabs_);
        } else {
            refused = true;
        }
    }
    // The watchdog tries a refused grab again for a while.
    if (!refused)
        refusedSince_ = std::nullopt;
    else if (!refusedSince_)
        refusedSince_ = uptime();
    grabsRefused_ = refused;
    if (changed) {
        // A key frozen under a grab just removed would wait for nothing.
        if (!enabled_)
            XAllowEvents(control_->display(), ReplayKeyboard, CurrentTime);
        XSync(control_->display(), False);
    }
}

void TapCore::setEnabled(bool enabled)
{
    std::lock_guard lock(mutex_);
    if (!live())
        return;
    enabled_ = enabled;
    applyGrabs();
    wakeIfQueued();
}

void TapCore::setSwallowableKeys(const SwallowableKeys& keys)
{
    std::lock_guard lock(mutex_);
    if (swallowable_ == keys)
        return;
    const bool takesEveryKey = keys.allKeys && !swallowable_.allKeys;
    swallowable_ = keys;
    applyGrabs();
    if (takesEveryKey && live() && data_ && !data_->isBroken()) {
        // Keys the server handled before the grabs went to their windows already: their
        // recordings, read now, are not offered as keys the owner could take.
        XRecordProcessReplies(data_->display());
        ungrabbedRecordings_ = batch_.size();
    }
    wakeIfQueued();
}

} // namespace pictokey
