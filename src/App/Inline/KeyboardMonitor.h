#pragma once
// The program's one global keyboard tap: made on a thread of its own
// ("Pictokey.keyboard-events"), interactive or listen-only, kept healthy with
// a restart back-off, torn down on request or failure, classifying every
// event without ever waiting for a lock, and reporting to the main queue.
#include "App/Fallback/LineOwnedComposition.h"
#include "App/Fallback/LineOwnedLifecycleGate.h"
#include "App/Fallback/LineNativeQueryCapture.h"
#include "App/Fallback/UnifiedInputState.h"
#include "App/Inline/KeyboardMonitorRecovery.h"
#include "Data/TriggerSet.h"
#include "Platform/Accessibility.h"
#include "Platform/EventPoster.h"
#include "Platform/Keyboard.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace pictokey {

class Clock;
class MainQueue;
class SerialQueue;
class Timer;
class LineOwnedCompositionTap;
class UnifiedEventMutations;
class UnifiedInputTap;

// What the keyboard monitor holds of its tap, so that a test can supply its own.
class KeyboardTapConnection {
public:
    virtual ~KeyboardTapConnection() = default;
    virtual bool isValid() const = 0;   // the tap's port is valid
    virtual bool isEnabled() const = 0; // valid and enabled
    // Whether the system delivers key events to it; none when that cannot be told.
    virtual std::optional<bool> hasKeyboardEvents() const = 0;
    // Any thread: the tap is disabled (the monitor then ends its tap thread's loop).
    virtual void stop() = 0;
    // The tap thread, at the end of the tap session: disabled, invalidated, detached from the loop.
    virtual void invalidate() = 0;
    // The tap thread: the keys the tap may swallow (a desktop can take only keys declared in advance).
    virtual void setSwallowableKeys(const SwallowableKeys& keys) = 0;
    // The tap thread: done runs there once every event the tap has seen so far went through its callback.
    virtual void afterEventsSoFar(std::function<void()> done) { done(); }
};

// The tap of a platform's EventTapFactory, made on the tap thread: annotated
// session, placed after the existing taps, listen-only or filtering, with the
// key, modifier and mouse-down events of the keyboard monitor.
class SystemKeyboardTap final : public KeyboardTapConnection {
public:
    // None when the tap cannot be made.
    static std::unique_ptr<SystemKeyboardTap> make(EventTapFactory& factory, bool listenOnly,
                                                   EventTap::Callback callback, int32_t ownPID);
    // From the system's list of taps: the one enabled tap of this process at the
    // annotated session, bound to no process, with these options; whether its
    // mask still has key down and key up. None when the list cannot be read or
    // not exactly one such tap exists.
    static std::optional<bool> readKeyboardEventCapability(EventTapFactory& factory, EventTapOptions options,
                                                           int32_t ownPID);

    bool isValid() const override;
    bool isEnabled() const override;
    std::optional<bool> hasKeyboardEvents() const override { return hasKeyboardEvents_; }
    void stop() override;
    void invalidate() override;
    void setSwallowableKeys(const SwallowableKeys& keys) override;
    void afterEventsSoFar(std::function<void()> done) override { tap_->afterEventsSoFar(std::move(done)); }
    EventTap& tap() const { return *tap_; }

private:
    explicit SystemKeyboardTap(std::unique_ptr<EventTap> tap) : tap_(std::move(tap)) { }
    std::unique_ptr<EventTap> tap_;
    std::optional<bool> hasKeyboardEvents_;
};

class KeyboardMonitor : public std::enable_shared_from_this<KeyboardMonitor> {
    struct Private { };

public:
    using FailureReason = KeyboardMonitorFailureReason;
    using RecoveryBudget = KeyboardMonitorRecoveryBudget;

    // What the tap did with a key; every action but observe means it was swallowed.
    enum class Action { Observe, Escape, Down, Up, Enter };

    // A key reported to the inline session.
    struct KeyInput {
        int32_t pid = 0; // the event's target process
        int64_t keyCode = 0;
        EventFlags flags = 0;   // the event's full flags
        bool isTrigger = false; // the key typed the trigger
        Action action = Action::Observe;
        bool sessionWasFresh = false; // a lease for this process was present and unexpired
        int64_t revision = 0;         // the monitor's revision after this key
        double receivedAt = 0;        // uptime when the tap saw it
        // Taken under the panel's keys: a key typed just before consumed the lease, and the
        // session must hold as that key changed it, or the key goes back to the application.
        bool keptAcrossKeys = false;
        // Key downs that had passed to applications when the tap took this one: it can go back only
        // while no later key has gone ahead of it.
        int64_t keysPassedBefore = 0;
        bool operator==(const KeyInput&) const = default;
    };

    // The inline session's lease: until expiresAt the tap takes Up, Down and
    // Escape (canNavigate) and Return and keypad Enter (canEnter) aimed at pid.
    struct Snapshot {
        int32_t pid = 0;
        double expiresAt = 0;
        bool canNavigate = false;
        bool canEnter = false;
        bool operator==(const Snapshot&) const = default;
    };

    // A plain Return or keypad Enter aimed at pid is swallowed, unreported, until `until`.
    struct ReturnHold {
        int32_t pid = 0;
        double until = 0;
        bool operator==(const ReturnHold&) const = default;
    };

    // While a replacement runs, every key down aimed at pid (modifier changes
    // excepted: their state rides on the held keys) is swallowed and kept in
    // order; when the hold is released the kept keys are posted back, marked
    // as the program's own, before keys pass again. Past `until` no new hold
    // starts, but keys keep queuing behind kept ones until they are posted.
    struct KeyHold {
        int32_t pid = 0;
        double until = 0;
        // The kept keys were posted: a key the user pressed before they reached the
        // server may still be on its way to the tap, and must follow them, not pass.
        bool draining = false;
        // The tap takes every key, and every key that reached the application before it did
        // has been seen: from here on no key of the user's can reach it unseen.
        bool inPlace = false;
        // Started by a key taken across typed keys: the keys typed behind it wait until that key is
        // used or goes back, and then are typed keys of the session (a replacement's hold is not).
        bool behindKey = false;
        bool operator==(const KeyHold&) const = default;
    };
    static constexpr double keyHoldDrain = 0.05;
    // How long the keys behind a key taken across typed keys may wait: its report is used or handed
    // back within deliveryMaximumAge, and this deadline comes after that report on the main queue.
    static constexpr double keyTakenAcrossWait = 0.6;

    // The trigger set the tap thread reads (written by the application delegate under `lock`).
    struct TriggerKeys {
        std::mutex lock;
        TriggerSet value; // ":" without the full-width form
    };

    // Makes the tap on the tap thread (a test may supply its own).
    using TapFactory =
        std::function<std::unique_ptr<KeyboardTapConnection>(bool listenOnly, EventTap::Callback callback)>;

    struct Environment {
        std::shared_ptr<EventTapFactory> eventTaps;              // the running platform's when empty
        TapFactory tapFactory;                                   // SystemKeyboardTap over eventTaps when empty
        const Clock* clock = nullptr;                            // the system clock when empty
        MainQueue* mainQueue = nullptr;                          // MainQueue::shared() when empty
        std::shared_ptr<KeyboardMonitorDiagnostics> diagnostics; // persisting to its file when empty
        int32_t ownPID = 0;                                      // this process when 0
        std::shared_ptr<EventPoster> eventPoster; // posts held keys back; the running platform's when empty
    };

    // The monitor of the program: the running platform's taps, the system clock,
    // a 1.0 s start-up time-out. Nothing starts.
    static std::shared_ptr<KeyboardMonitor> create();
    static std::shared_ptr<KeyboardMonitor> create(Environment environment, double startupTimeout = 1.0);
    KeyboardMonitor(Private, Environment environment, double startupTimeout);
    ~KeyboardMonitor();
    KeyboardMonitor(const KeyboardMonitor&) = delete;
    KeyboardMonitor& operator=(const KeyboardMonitor&) = delete;

    // Callbacks, each raised asynchronously on the main queue (nothing happens once the monitor is gone).
    std::function<void(const KeyInput&)> onKeyDown;
    std::function<void()> onFailure; // the tap failed and is still failed in that generation
    std::function<void()> onStateChanged;
    std::function<void()> onSessionInvalidated; // the inline session must close
    std::function<void()> onOwnTrigger;         // the trigger was typed into the program's own process
    std::function<void(const QString&)> onUnifiedRecovery;
    // Keys kept during a replacement whose application lost the keyboard before they could go back:
    // they are typed nowhere else. Their process and what they would have typed, in order (chords and
    // control keys type nothing). The fallback road's recovery notice takes this text; without a
    // consumer the keys are only counted in the log.
    std::function<void(int32_t pid, const QString& text)> onUndeliveredKeys;
    std::function<void(const std::optional<UnifiedInputState::ViewState>&,
                       const std::optional<UnifiedInputState::Request>&)>
        onUnifiedState;
    std::function<void(const QUuid&, const QList<KeyEvent>&)> onNativeQueryRetired;
    std::function<void(const LineNativeQueryCapture::Opening&)> onNativeQueryStart;
    std::function<void(const QUuid&)> onNativeQueryAvailable;
    std::function<void(const QUuid&, LineNativeQueryCapture::AbortReason)> onNativeQueryInvalidated;
    std::function<void(const QUuid&, const QList<KeyEvent>&)> onNativeQueryBackgrounded;
    std::function<void(const LineOwnedComposition::Delivery&)> onOwnedLINEState;

    // Lifecycle (main thread).
    bool isActive() const;
    bool requiresInputMonitoring() const;
    bool mayStartAutomatically() const;
    // Starts the tap unless suspended, under secure input or backing off; waits at
    // most the start-up time-out. Whether the tap is active afterwards.
    bool start(bool recoverAfterFailure);
    // The periodic health check: records, ends the listen-only period, notices a
    // dead tap, starts one when wanted. isActive() at the end.
    bool maintain(bool secureInput, bool listenPreflight, bool controlPreflight);
    // Clean stop for the reason ("stopped", "sleep", "session", "permission-revoked", ...); the caller holds lock().
    void retireWhileLocked(const QString& reason);
    // Failure stop (any thread): ignored for a stale generation, an undesired or a suspended monitor.
    void disableAfterFailure(std::optional<int64_t> expectedGeneration, FailureReason reason);
    void notifyStateChanged();
    // Appends a diagnostics entry; the caller holds lock().
    void recordWhileLocked(const QString& event);

    // The lock guarding the monitor's state. The owner and the inline session take
    // it (std::lock_guard) around the ...WhileLocked calls below, never across an
    // Accessibility call. The tap callback only try-locks it.
    std::mutex& lock() const { return lock_; }
    std::optional<Snapshot> snapshotWhileLocked() const { return snapshot_; }
    void setSnapshotWhileLocked(const std::optional<Snapshot>& lease);
    // The keys of a shown panel: the session's lease, kept declared to the tap across the keys the
    // user types (each consumes the lease) until it expires, so that Return or Down pressed right
    // after a letter is still the session's. Ended with the session, by a key the tap takes, a
    // click, a chord or a key aimed elsewhere.
    std::optional<Snapshot> panelKeysWhileLocked() const { return panelKeys_; }
    void setPanelKeysWhileLocked(const std::optional<Snapshot>& keys);
    std::optional<ReturnHold> returnHoldWhileLocked() const { return returnHold_; }
    void setReturnHoldWhileLocked(const std::optional<ReturnHold>& hold);
    int64_t revisionWhileLocked() const { return revision_; }
    int64_t advanceRevisionWhileLocked() { return ++revision_; }
    bool desiredWhileLocked() const { return desired_; }
    void setDesiredWhileLocked(bool desired) { desired_ = desired; }
    const QSet<QString>& suspensionReasonsWhileLocked() const { return suspensionReasons_; }
    // True when the set changed.
    bool insertSuspensionReasonWhileLocked(const QString& reason);
    bool removeSuspensionReasonWhileLocked(const QString& reason);
    // Starts the key hold for pid, or extends the one it has; the caller holds lock(). behindKey:
    // for the keys typed behind a key taken across typed keys (see KeyHold::behindKey).
    void holdKeysWhileLocked(int32_t pid, double until, bool behindKey = false);
    std::optional<KeyHold> keyHold() const;
    // No key of the user's can reach pid now without the monitor seeing it: its hold is in place,
    // or nothing can be held (no hold for it, the monitor off or listening only).
    bool keysHeldFor(int32_t pid) const;
    int heldKeyCount() const;
    // Any thread, without lock(): posts every kept key back in order, then ends
    // the hold. Does nothing without a hold. Keys kept behind a key taken across typed keys consume
    // the lease as typed keys do, and the last of them is reported.
    void releaseKeyHold();
    // Main thread, without lock(): posts a key the tap took (down and up) back to its process,
    // marked as the program's own, and ends the Return hold it set. Nothing is posted (false) when
    // a later key has gone ahead of it, since it would arrive out of order, or when it could not be
    // posted there; either is logged with the key's code. The keys kept behind it are released
    // by the caller, after it. While the user still holds the key down it waits for the release
    // (at most userReleaseWait), keeping the keys typed meanwhile: the desktop keeps each
    // keyboard's keys apart, and a press of a key the user's keyboard holds down reaches no
    // application. A release asked for meanwhile comes after it.
    bool handBack(const KeyInput& input);
    // A key the tap took waits for the user's release at most this long before it goes back.
    static constexpr double userReleaseWait = 1.0;
    // The user holds the key down now, as the tap saw it (any thread).
    bool userHoldsKey(int64_t keyCode) const;
    // The keys the state lets the tap swallow now (what is declared to the tap).
    SwallowableKeys swallowableKeysWhileLocked() const;

    // Classification (tap thread). True = swallow. `declared` is what
    // the tap holds: a key outside it is never swallowed (nullptr: no limit).
    bool receive(EventType type, const KeyEvent& event, double now, std::optional<int64_t> lifecycleGeneration,
                 LineOwnedCompositionTap* ownedLINE, UnifiedInputTap* unified,
                 const SwallowableKeys* declared = nullptr);
    // Key downs of the user's that reached applications so far: passed by the tap, or posted back
    // after a hold kept them (any thread).
    int64_t keysPassed() const { return keysPassed_.load(); }
    // Queues one onSessionInvalidated for this tap generation; the caller holds lock().
    void queueInvalidationWhileLocked();
    bool mayCommitObservedComposition(int64_t inputRevision) const;
    static bool missingCompositionIsClear(AXError native, AXError web, bool isKeyboardLayout);

    // Trigger keys.
    static TriggerKeys& triggerKeys();
    static void setTriggerKeys(const TriggerSet& triggers);
    static QString characters(const KeyEvent& event);
    static bool isTrigger(const KeyEvent& event);
    // Adds what the key downs typed to text, as the user saw it typed: chords and control keys
    // (Return, Escape, Tab) type nothing, and a Backspace takes back the character before it.
    static void applyTyped(QString& text, const QList<KeyEvent>& events);

    // Recovery text of the fallback path: any thread.
    void retainUnifiedEvents(const QList<KeyEvent>& events);
    void clearUnifiedRecovery();
    QString unifiedRecovery() const;
    // Clears the recovery text and barrier at once and answers the text, so none typed meanwhile is lost.
    QString takeUnifiedRecovery();

    // The monitor is enabled and its tap only listens (main thread).
    bool isListenOnly() const;
    // The running tap's physical context epoch; 0 without a tap.
    int64_t unifiedPhysicalEpoch() const;
    // The gates a fallback delivery reads of the current tap session, taken under the lock
    // for an instant; nothing without a tap. Any thread.
    struct UnifiedTapGates {
        LifecycleGatePtr interruption;
        LifecycleGatePtr destinationRevoked;
        LifecycleGatePtr physicalContextEpoch;
    };
    std::optional<UnifiedTapGates> unifiedTapGates() const;

    // The fallback path's bridge onto the tap thread. Called on the main thread; none of
    // these waits, and every completion runs once, later, on the main queue.
    //
    // Runs the work on the tap thread while the tap session it was posted to is still
    // current (its generation running, no owned-composition recovery pending); drops it
    // otherwise, also when no tap runs or a recovery is pending now.
    void performOwnedLINE(std::function<void(UnifiedInputTap&)> work);
    // Hands the handler the triggers and the destination (none while recovery text is kept),
    // then its view and request to onUnifiedState, on every poll. `nativeTriggerKey`: the key that
    // types the trigger on the destination's layout (the US key when none is given).
    void pollUnified(const std::optional<UnifiedInputState::Context>& context, const TriggerSet& triggers,
                     const std::optional<UsKeyboardLayout::Key>& nativeTriggerKey = std::nullopt);
    void acknowledgeUnified(const UnifiedInputState::ViewState& shown);
    void selectUnified(int index);
    // A request made from the choice reaches onUnifiedState at once.
    void chooseUnified(int index, const UnifiedInputState::ViewState& displayed);
    void dismissUnified();
    void rejectUnifiedProposal(const QUuid& requestID);
    // Admits the delivery on the tap thread before the request's deadline (waiting at most
    // admissionWaitLimit): the completion gets the tap generation it was admitted under, or
    // nothing when the tap is gone, stale or blocked, the handler refused, or time ran out.
    void beginUnified(const UnifiedInputState::Request& request,
                      const std::shared_ptr<UnifiedEventMutations>& mutations,
                      std::function<void(std::optional<int64_t>)> completion);
    // Ends the transaction on the tap thread. The handler gives back no events, so nothing
    // is ever posted to replayTo.
    void finishUnified(const QUuid& requestID, std::optional<int32_t> replayTo);
    // Native query steps: the handler's answer, or nothing when the tap is gone, stale or
    // blocked, or did not answer within nativeReplyTimeout.
    void drainNativeQuery(const QUuid& id, bool ready,
                          std::function<void(std::optional<LineNativeQueryCapture::Drain>)> completion);
    // Nothing when the capture's open query is another one.
    void acknowledgeNativeQuery(const QUuid& id, const QUuid& batch, int processed,
                                std::function<void(std::optional<bool>)> completion);
    void closeNativeQuery(const QUuid& id, const std::shared_ptr<UnifiedEventMutations>& mutations,
                          std::function<void(std::optional<LineNativeQueryCapture::Closing>)> completion);
    void rearmNativeQuery(const QUuid& id, const QList<KeyEvent>& events,
                          std::function<void(std::optional<bool>)> completion);
    void finishOrTakeNativeQueryTail(const QUuid& id, std::function<void(std::optional<QList<KeyEvent>>)> completion);
    // The handler's answer, without a time-out; false without a tap session, or when the
    // tap's loop ended before the work could run.
    void abandonNativeQuery(const QUuid& id, std::function<void(bool)> completion);

    static constexpr double nativeReplyTimeout = 0.5;
    static constexpr double admissionWaitLimit = 0.35;

    // The gates the tap thread reads without the lock.
    const LifecycleGatePtr ownedLifecycle = std::make_shared<LineOwnedLifecycleGate>();
    const LifecycleGatePtr ownedRecoveryBarrier = std::make_shared<LineOwnedLifecycleGate>();
    const LifecycleGatePtr unifiedRecoveryBarrier = std::make_shared<LineOwnedLifecycleGate>();
    const LifecycleGatePtr unifiedReturnLatch = std::make_shared<LineOwnedLifecycleGate>();

    // The monitor's state, read under the lock in one go (the owner's views, the feedback report, tests).
    struct Status {
        bool enabled = false;
        bool active = false;
        bool failed = false;
        std::optional<FailureReason> failureReason;
        std::optional<double> failureRecordedAt;
        bool desired = true;
        QSet<QString> suspensionReasons;
        bool secureInput = false;
        bool listenOnly = false;
        bool needsListenForKeyboardEvents = false;
        std::optional<double> activeSince;
        std::optional<bool> listenPreflight;
        std::optional<bool> controlPreflight;
        int pendingDelivery = 0;
        int64_t generation = 0;
        int64_t revision = 0;
        std::optional<Snapshot> snapshot;
        std::optional<Snapshot> panelKeys;
        std::optional<ReturnHold> returnHold;
        std::optional<KeyHold> keyHold;
        int heldKeys = 0;
        SwallowableKeys tapKeys; // what the running tap swallows now, once its thread applied them
        RecoveryBudget recovery;
        bool hasWorker = false; // a tap thread has not finished its teardown
        std::optional<std::pair<LineOwnedComposition::Snapshot, int64_t>> retiredOwnedRecovery;
    };
    Status status() const;

    int32_t ownPID() const { return ownPID_; }
    double startupTimeout() const { return startupTimeout_; }
    KeyboardMonitorDiagnostics& diagnostics() const { return *diagnostics_; }
    const Clock& clock() const { return clock_; }

    static constexpr double returnHoldAfterEnter = 0.65; // 0.4 s plus 0.25 s
    static constexpr double deliveryMaximumAge = 0.4;
    static constexpr int maximumPendingDeliveries = 32;
    static constexpr double healthyRunReset = 120;
    static constexpr double healthRecordInterval = 60;

private:
    struct TapContext;
    struct Worker;
    struct ActiveTap;
    struct UnifiedAdmission;
    template <typename T> struct NativeReply;

    // A tap session's blocks act only while this holds when they run.
    bool isCurrent(const TapContext& context) const;
    template <typename T>
    void performNativeReply(std::function<std::optional<T>(UnifiedInputTap&)> work,
                            std::function<void(std::optional<T>)> completion);
    void postUnifiedState(const std::optional<UnifiedInputState::ViewState>& view,
                          const std::optional<UnifiedInputState::Request>& request);

    void runWorker(const std::shared_ptr<Worker>& worker);
    void endWorkerLoop(const std::shared_ptr<Worker>& worker);
    void stopTapWhileLocked();
    void teardown(const std::shared_ptr<Worker>& worker);
    bool workerMayContinueWhileLocked(const Worker& worker) const;
    void scheduleOwnedRetireWhileLocked();
    bool isActiveWhileLocked() const;
    TapAnswer tapCallback(TapContext& context, const KeyEvent& event);
    void invalidateSessionWhileLocked();
    // The lease or the hold changed: declare the keys the tap may swallow.
    void leaseChangedWhileLocked();
    // Tap thread: the lease's keys changed.
    void applyDeclaredKeys(TapContext& context);
    // Tap thread: declares the lease's keys and those the fallback handlers may take next.
    void declareKeys(TapContext& context, bool insideCallback);
    void applyToTap(TapContext& context, const SwallowableKeys& keys);
    // Tap thread, while the tap takes every key: the key hold is in place once the keys the tap
    // read before are seen.
    void confirmKeyHold(TapContext& context);
    void postMain(std::function<void(KeyboardMonitor&)> work);
    // Tap thread: receive() without counting the keys that pass.
    bool classify(EventType type, const KeyEvent& event, double now, std::optional<int64_t> lifecycleGeneration,
                  LineOwnedCompositionTap* ownedLINE, UnifiedInputTap* unified, const SwallowableKeys* declared);
    // Main queue: a key the tap reported, unless it is stale or too old by now.
    void deliver(int64_t noted, const KeyInput& input);
    // Tap thread: true when the key down was kept by the key hold; none when the hold has no say.
    std::optional<bool> classifyDuringKeyHold(EventType type, const KeyEvent& event, int32_t pid, double now,
                                              bool declared);
    bool keyHoldActiveWhileHeld(double now) const;
    bool keysHeldBehind(int32_t pid) const;
    // Posts the kept keys and ends the hold; lock() may be held by the caller.
    struct Replayed {
        std::optional<KeyEvent> lastTrigger; // the last trigger posted
        std::optional<KeyEvent> last;        // the last key posted
        bool behindKey = false;              // they were kept behind a key taken across typed keys
    };
    Replayed replayHeldKeys();
    void expireKeyHold();
    // Tap thread: a key the user pressed or released; a key waiting for its release goes on.
    void noteUserKey(EventType type, int64_t keyCode, double now);
    bool userHoldsKeyWhileHeld(int64_t keyCode, double now) const;
    // The replay of kept keys must wait before this one; holdMutex_ held.
    bool replayWaitsForWhileHeld(int64_t keyCode, double now) const;
    // Posts a taken key back now; false (logged) when it cannot go.
    bool postHandBack(const KeyInput& input);
    // Main thread: the user released a key something waited for, or the wait ran out.
    void userKeyReleased();

    const Clock& clock_;
    MainQueue& mainQueue_;
    const std::shared_ptr<EventTapFactory> eventTaps_;
    TapFactory tapFactory_;
    const double startupTimeout_;
    const int32_t ownPID_;
    std::shared_ptr<KeyboardMonitorDiagnostics> diagnostics_;
    std::unique_ptr<SerialQueue> failureQueue_;

    mutable std::mutex lock_;
    QString unifiedRecovery_;
    std::shared_ptr<TapContext> ownedContext_;
    std::optional<std::pair<LineOwnedComposition::Snapshot, int64_t>> retiredOwnedRecovery_;
    std::optional<Snapshot> snapshot_;
    std::optional<Snapshot> panelKeys_;
    std::shared_ptr<ActiveTap> activeTap_;
    std::shared_ptr<Worker> worker_;
    std::optional<QUuid> workerID_;
    bool enabled_ = false;
    bool failed_ = false;
    std::optional<FailureReason> failureReason_;
    std::optional<double> failureRecordedAt_;
    bool desired_ = true;
    QSet<QString> suspensionReasons_;
    bool secureInput_ = false;
    bool listenOnly_ = false;
    bool needsListenForKeyboardEvents_ = false;
    std::optional<double> activeSince_;
    std::optional<bool> listenPreflight_;
    std::optional<bool> controlPreflight_;
    double lastHealthRecord_ = 0;
    int pendingDelivery_ = 0;
    int64_t generation_ = 0;
    int64_t revision_ = 0;
    bool invalidationQueued_ = false;
    std::optional<ReturnHold> returnHold_;
    std::atomic<int64_t> keysPassed_{0}; // see keysPassed()
    std::atomic<int> keysNotHandedBack_{0};
    bool keyHoldStartedHere_ = false; // by the key the tap thread classifies now
    RecoveryBudget recovery_;

    // The keys declared to the tap: the newest wins on the tap thread.
    mutable std::mutex declaredMutex_;
    SwallowableKeys declaredKeys_;
    SwallowableKeys tapKeys_;                // applied by the tap thread; guarded by declaredMutex_
    int64_t tapKeysGeneration_ = 0;          // the tap session that applied them
    std::optional<double> declaredDeadline_; // guarded by lock_
    std::shared_ptr<Timer> declaredTimer_;   // guarded by lock_

    // The key hold. holdMutex_ is taken (never tried) by the tap thread, held
    // only to copy or append; order: lock_, replayMutex_, holdMutex_.
    const std::shared_ptr<EventPoster> eventPoster_;
    mutable std::mutex holdMutex_;
    std::optional<KeyHold> keyHold_;
    QList<KeyEvent> heldKeys_;
    bool holdReleaseQueued_ = false;
    // The user's keys down now (key code → when last pressed), as the tap saw them.
    QHash<int64_t, double> userKeysDown_;
    // Taken keys waiting for the user's release before they go back, in order, each with since when.
    QList<std::pair<KeyInput, double>> pendingHandBacks_;
    bool releaseAfterHandBack_ = false; // the kept keys' release was asked for meanwhile
    // The kept keys' replay stopped at a key the user still holds: its code, since when.
    std::optional<std::pair<int64_t, double>> replayWaitsFor_;
    std::mutex replayMutex_; // one replay at a time, so kept keys never interleave
};

QString toString(KeyboardMonitor::Action action);

} // namespace pictokey
