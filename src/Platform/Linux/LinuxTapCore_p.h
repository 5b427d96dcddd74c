#pragma once
// Qt's headers (through ours) come before X11's, whose macros clash with them.
#include "Foundation/Clock.h"
#include "Foundation/Log.h"
#include "Foundation/RunLoopThread.h"
#include "Platform/Keyboard.h"
#include "Platform/Linux/LinuxEventPoster.h"
#include "Platform/Linux/LinuxTapCore.h"
#include "Platform/Linux/X11/XkbKeymap.h"
#include "Platform/Linux/X11/XConnection.h"

#include <X11/Xlib.h>
#include <X11/extensions/record.h>

#include <array>
#include <atomic>
#include <bitset>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace pictokey {

// The log of the keyboard taps.
const Log& keyboardTapLog();

// One keyboard tap: the recording of every client's keys and
// clicks, the grabs of the keys its owner may swallow, and the answers.
// The tap's lock is never held across a callback: the owner's calls touch
// the state they need and return whatever the callback is doing.
class TapCore : public std::enable_shared_from_this<TapCore> {
public:
    TapCore(uint32_t id, const EventTapSpec& tapSpec, EventTap::Callback callback, const LinuxTapOptions& options)
        : id_(id), spec_(tapSpec), callback_(std::move(callback)),
          listenOnly_(tapSpec.options == EventTapOptions::ListenOnly), secureInput_(options.secureInput),
          answerTimeout_(options.answerTimeout), postedLedger_(options.ledger)
    {
        if (postedLedger_)
            ledger_ = postedLedger_->openReader();
    }

    ~TapCore();

    bool start(RunLoopThread& loop, const QByteArray& displayName);
    // Any thread; returns at once. No callback starts after it returns (one
    // already running on the tap's thread finishes, and its answer is ignored).
    void stop();

    uint32_t id() const { return id_; }
    const EventTapSpec& tapSpec() const { return spec_; }
    bool isListenOnly() const { return listenOnly_; }
    bool isValid() const { return valid_.load(); }
    bool isEnabled() const { return valid_.load() && enabled_.load(); }
    void setEnabled(bool enabled);
    void setSwallowableKeys(const SwallowableKeys& keys);
    SwallowableKeys swallowableKeys() const
    {
        std::lock_guard lock(mutex_);
        return swallowable_;
    }
    unsigned long recordingResource() const { return resource_; }
    // The tap's thread: done runs there once every event recorded so far has been handled, and
    // every press that reached its window before the keyboard was taken has been reported.
    void afterEventsSoFar(std::function<void()> done);

private:
    using Lock = std::unique_lock<std::mutex>;
    using PressID = std::pair<unsigned, unsigned long>; // a key press: its key code and time

    // One device event as XRecord reports it, or an XTest request of some client.
    struct RecordedEvent {
        bool request = false;
        unsigned long client = 0; // requests: the client's resource base
        int type = 0;
        unsigned detail = 0;
        unsigned state = 0;
        unsigned long time = 0;
        int rootX = 0;
        int rootY = 0;
    };

    // A key press seen on one of the two routes (recorded, grabbed), waiting for its copy on the other.
    struct PendingPress {
        unsigned keycode = 0;
        unsigned state = 0;
        unsigned long time = 0;
        TapAnswer answer = TapAnswer::Pass;
        double seenAt = 0;

        // Not by state: a key recorded while the keyboard was frozen under a grab carries the
        // state of that moment, not the one it is delivered with.
        bool matches(unsigned otherKeycode, unsigned long otherTime) const
        {
            return keycode == otherKeycode && time == otherTime;
        }
    };

    static std::optional<PendingPress> takeMatch(std::deque<PendingPress>& list, unsigned keycode, unsigned long time);
    static void prune(std::deque<PendingPress>& list, double now);

    // The functions taking the lock may call the callback: they release the
    // lock for it, and the state may have changed when they return.
    static void onRecord(XPointer closure, XRecordInterceptData* data);
    void pump();
    void runTurn(Lock& lock);
    void scheduleTurn();
    void wakeIfQueued();
    bool handleControlEvent(Lock& lock);
    void handleRecorded(Lock& lock, const RecordedEvent& event);
    void handleGrabbed(Lock& lock, const XKeyEvent& event);
    void handleNextRecorded(Lock& lock);
    bool live() const { return !stopped_ && valid_; }
    TapAnswer observeKey(Lock& lock, bool press, unsigned keycode, unsigned state);
    TapAnswer observeKey(Lock& lock, bool press, unsigned keycode, unsigned state,
                         std::optional<PostedEventLedger::Entry> posted, bool alreadyDelivered = false);
    // Runs the waiters whose events have all been handled.
    void runDueWaiters(Lock& lock);
    // Reports the presses recorded before the whole keyboard was grabbed whose grabbed copy never came.
    void reportDeliveredPresses(Lock& lock);
    // The entry of the program's request that made this key event, if it did.
    std::optional<PostedEventLedger::Entry> takePosted(bool press, unsigned keycode, double now);
    void observeButton(Lock& lock, const RecordedEvent& event);
    TapAnswer deliver(Lock& lock, const KeyEvent& event);
    EventFlags deviceFlags() const;
    unsigned stateAfterModifier(bool press, unsigned keycode, unsigned state) const;
    // A recorded key's state with the held modifiers the recording has shown so far in order.
    unsigned recordedState(unsigned state) const;
    // Reads the recording until the copy of a grabbed press comes, for a short while at most.
    std::optional<PendingPress> awaitRecording(Lock& lock, const XKeyEvent& event);
    int32_t activePid();
    void reloadKeymapIfStale();
    void applyGrabs();
    void requestGrab(unsigned keycode, unsigned modifiers);
    bool grab(unsigned keycode, unsigned modifiers, bool logRefusal = true);
    void ungrab(unsigned keycode, unsigned modifiers);
    // The whole keyboard when another client holds some key of it: every other
    // key, one by one. Modifier keys are left out (they always pass).
    QList<std::pair<unsigned, unsigned>> grabEveryKeySeparately();
    bool grabAllAtOnce(const QList<std::pair<unsigned, unsigned>>& entries);
    QList<unsigned> ignorableVariants() const;
    void release(TapAnswer answer);
    void loseConnection(Lock& lock);
    void reportTimeout(Lock& lock);
    void recordRequestsOf(unsigned long client);
    void closeConnections();
    void runWatchdog();
    // Types a withheld key the late answer passed, once the user has let go of it.
    void typeOwed(Lock& lock, unsigned keycode);
    // Whether the keyboard is frozen on that press: it is the grabbed one being handled, or its grabbed
    // copy waits unread on the control connection.
    bool frozenOn(const PressID& press);
    void answerOverdue(bool firstTime);
    void retryRefusedGrabs();

    const uint32_t id_;
    const EventTapSpec spec_;
    const EventTap::Callback callback_;
    const bool listenOnly_;
    const std::function<bool()> secureInput_;
    const double answerTimeout_;
    const std::shared_ptr<PostedEventLedger> postedLedger_;
    std::shared_ptr<PostedEventLedger::Reader> ledger_;

    // Guarded by mutex_ from here on, but for the atomics and the watchdog's wake-up.
    mutable std::mutex mutex_;
    RunLoopThread* loop_ = nullptr;
    int controlWatch_ = 0;
    int dataWatch_ = 0;
    std::unique_ptr<XConnection> control_; // requests, grabs, window facts
    std::unique_ptr<XConnection> data_;    // the recording
    XRecordContext context_ = 0;
    int xtestMajor_ = 0;
    std::shared_ptr<PostedEventLedger::PosterWatch> posterWatch_;
    unsigned long resource_ = 0;
    bool recordStarted_ = false;
    std::deque<RecordedEvent> batch_; // read from the recording, not handled yet
    uint64_t recordedCount_ = 0;      // events ever put in batch_
    uint64_t handledCount_ = 0;       // and taken out of it
    struct Waiter {
        uint64_t recorded = 0; // recordedCount_ when it came
        std::function<void()> done;
    };
    std::deque<Waiter> waiters_;
    size_t ungrabbedRecordings_ = 0; // the first of batch_, recorded before every key was grabbed
    bool busy_ = false;              // a pump turn runs on the tap's thread
    bool turnQueued_ = false;
    std::unique_ptr<XkbKeymap> keymap_;
    bool keymapStale_ = false;
    int xkbEventType_ = -1;
    XConnection::ModifierMasks masks_;
    std::array<uint8_t, 256> modifierBits_{};
    SwallowableKeys swallowable_;
    QList<std::pair<unsigned, unsigned>> grabs_; // (key code, modifiers), without the ignorable variants
    // What stands for AnyKey/AnyModifier while the whole keyboard is grabbed key by key,
    // and the grabs that did it last time (tried again at once, in one round trip).
    std::optional<QList<std::pair<unsigned, unsigned>>> everyKeyGrabs_;
    QList<std::pair<unsigned, unsigned>> everyKeyPlan_;
    std::optional<double> refusedSince_;    // a wanted grab was refused (BadAccess) since then
    std::atomic<bool> grabsRefused_{false}; // read by the watchdog, which tries them again
    std::deque<PendingPress> recorded_;     // recorded presses a grab may still claim
    std::deque<PendingPress> grabbedFirst_; // grabbed presses whose recording has not come yet
    // Presses taken for ungrabbed while every key was being grabbed: one whose grabbed
    // copy comes after all is reported then, as the program's own where it posted it.
    struct UnseenPress {
        unsigned keycode = 0;
        unsigned state = 0;
        unsigned long time = 0;
        std::optional<PostedEventLedger::Entry> posted;
        bool released = false;
        bool reported = false; // as delivered to its window
        double seenAt = 0;
    };
    std::deque<UnseenPress> unseen_;
    struct PostedEvent {
        bool press;
        unsigned keycode;
        PostedEventLedger::Entry entry;
        double seenAt;
    };
    std::deque<PostedEvent> posted_; // the program's requests, each waiting for its event
    std::bitset<256> keysDown_;
    unsigned followedModifiers_ = 0; // modifier bits whose keys the recording has shown going down or up
    int32_t cachedPid_ = -1;
    bool stopped_ = false;
    bool disabledReported_ = false;

    std::atomic<bool> valid_{true};
    std::atomic<bool> enabled_{true};

    // A grabbed key freezes the keyboard until it is replayed or taken. A
    // callback that takes too long may be holding one: the watchdog replays
    // it and disables the tap at once; the tap's thread reports it as soon
    // as the callback returns.
    std::atomic<int64_t> callbackSince_{0}; // uptime nanoseconds; 0: no callback running
    bool timeoutOwed_ = false;              // the time-out is not reported yet
    double timedOutAt_ = 0;
    uint64_t replays_ = 0; // keys the watchdog let go: an answer that comes later takes nothing
    // The press (key code, time) the running callback decides. When the keyboard is frozen on it under
    // our grab, the watchdog does not let it go: it thaws the keyboard without it (withheld_), and the
    // late answer decides alone (a swallow keeps it, a pass has the tap type it once the user has let go
    // of it), so the key is never both delivered and taken.
    std::optional<PressID> deciding_;
    std::optional<PressID> frozen_; // the grabbed press being handled
    std::optional<PressID> withheld_;
    QList<unsigned> owed_;          // withheld keys answered with a pass, typed at their recorded release
    unsigned long controlBase_ = 0; // the control connection's resource base, in the ledger as a poster
    std::thread watchdog_;
    std::mutex watchdogMutex_;
    std::condition_variable watchdogWake_;
    bool watchdogQuit_ = false;
};

} // namespace pictokey
