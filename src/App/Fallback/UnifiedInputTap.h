#pragma once
// The tap-thread half of the fallback ("unified") input path, one per tap
// session of the keyboard monitor. For every event the tap sees, before the
// monitor's own handling, it decides whether the event is swallowed and
// whether the fallback path owns it: it follows the trigger and the query
// typed into the verified destination the coordinator publishes, notices input
// that makes that model untrustworthy (navigation keys, chords, clicks
// elsewhere), holds back the repeats and key-ups of a Return it took, guards a
// running delivery, and captures the keys of a native query. It also answers
// which keys it may swallow next, so that the monitor declares them to the tap
// before they are typed. Tap thread only; other threads read its gates.
#include "App/Fallback/LineNativeQueryCapture.h"
#include "App/Fallback/LineOwnedLifecycleGate.h"
#include "App/Fallback/UnifiedEventMutations.h"
#include "App/Fallback/UnifiedInputState.h"
#include "Platform/Keyboard.h"

#include <QHash>
#include <QList>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

namespace pictokey {

class UnifiedInputTap {
public:
    // consume: swallow the event; ownsHint: the fallback path decided it (else the monitor classifies it).
    struct Decision {
        bool consume = false;
        bool ownsHint = false;
        bool operator==(const Decision&) const = default;
    };

    // Return (36) and keypad Enter (76) bits of the shared return latch.
    static constexpr int64_t returnBit = 1;
    static constexpr int64_t keypadEnterBit = 2;
    static int64_t latchBit(int64_t keyCode);

    // Made once per tap session, on the tap thread, with the monitor's return latch.
    explicit UnifiedInputTap(LifecycleGatePtr returnLatch, int32_t ownPID = 0);

    // The fallback path's classification of one tap event; never blocks. `declared` is what the
    // tap held when the event came (nullptr: no limit): a key outside it has reached its
    // destination already, so it is never taken.
    Decision receive(EventType type, const KeyEvent& event, double now, const SwallowableKeys* declared = nullptr);
    // The keys the router may swallow next: to be declared to the tap after every receive and
    // every operation the monitor relays.
    SwallowableKeys swallowableKeys() const;
    // The verified destination, or none: a capture or delivery bound to another destination is cancelled.
    void updateContext(const std::optional<UnifiedInputState::Context>& context);
    // The system disabled the tap.
    void tapDisabled();
    // End of the tap session: the events to give back through the monitor (always empty here).
    QList<KeyEvent> finish();
    // The user dismissed the visible query.
    void dismissByUser();
    // The coordinator refused the request before any event was posted.
    void rejectBeforeTransport(const QUuid& requestID);
    // Admits the pending request as the active transaction.
    bool begin(const UnifiedInputState::Request& request, double now);
    bool finishLegacy(const QUuid& requestID);

    // Native query operations, relayed by the monitor.
    std::optional<LineNativeQueryCapture::Closing> closeNativeQuery(const QUuid& id,
                                                                    std::shared_ptr<UnifiedEventMutations> poster);
    bool rearmNativeQuery(const QUuid& id, const QList<KeyEvent>& leading, double now);
    bool abandonNativeQuery(const QUuid& id);
    std::optional<QList<KeyEvent>> finishOrTakeNativeQueryTail(const QUuid& id);
    // A key-down typing the trigger (or its allowed full-width form) without a shortcut modifier.
    static bool isNativeTrigger(const KeyEvent& event, const TriggerSet& triggers);

    UnifiedInputState state;
    const LifecycleGatePtr returnLatch;
    std::shared_ptr<UnifiedEventMutations> mutations;       // the poster of the running delivery
    std::shared_ptr<UnifiedEventMutations> nativeMutations; // the poster of a native query's tail
    bool interrupted = false;
    const LifecycleGatePtr interruption = std::make_shared<LineOwnedLifecycleGate>();
    const LifecycleGatePtr destinationRevoked = std::make_shared<LineOwnedLifecycleGate>();
    const LifecycleGatePtr physicalContextEpoch = std::make_shared<LineOwnedLifecycleGate>();
    LineNativeQueryCapture nativeQuery;
    std::function<void(const LineNativeQueryCapture::Opening&)> onNativeQueryStart = [](const auto&) {};
    std::function<void(const QUuid&)> onNativeQueryAvailable = [](const QUuid&) {};
    std::function<void(const QUuid&, LineNativeQueryCapture::AbortReason)> onNativeQueryInvalidated =
        [](const QUuid&, LineNativeQueryCapture::AbortReason) {};
    std::function<void(const QUuid&, const QList<KeyEvent>&)> onNativeQueryBackgrounded = [](const QUuid&,
                                                                                             const QList<KeyEvent>&) {};
    QHash<int64_t, QUuid> nativeReleaseCodes;
    // The key typing the trigger on the destination's layout, declared while a capture may open.
    std::optional<UsKeyboardLayout::Key> nativeTriggerKey;
    const int32_t ownPID;
    bool sourceCleanupOnly = false;
    UnifiedUnknownSelectionMarker unknownMarker;
    std::optional<UnifiedInputState::Context> origin;
    std::optional<QUuid> activeTransaction;
    std::optional<int32_t> transactionPID;

private:
    // The router's steps that may decide an event: none means go on.
    std::optional<Decision> receiveNative(EventType type, const KeyEvent& event, int32_t pid, int64_t code, double now,
                                          bool covered);
    std::optional<Decision> guard(EventType type, const KeyEvent& event, int32_t pid, int64_t code, bool covered);
    Decision typedKey(const KeyEvent& event, int32_t pid, int64_t code, double now, bool covered);
    // Input that may have moved the caret or the focus: the next destination context differs.
    void notePhysicalInterruption(EventType type, const KeyEvent& event, int32_t pid, int64_t code, double now);
    void invalidateNative(LineNativeQueryCapture::AbortReason reason);
    void armNativeReleases(const QSet<int64_t>& codes, const QUuid& owner);
    // A Return or keypad Enter the guard takes: its repeats and key-up are held back.
    void latchReturnDown(EventType type, int64_t bit);
    // Opens an unknown-selection episode, unless the poster has already cleaned up at the recipient.
    void openEpisodeUnlessCleanedUp();
    // The running delivery cannot trust its destination any more.
    void revokeDestination();
    bool episodeOpen() const { return unknownMarker.isPending(); }
};

} // namespace pictokey
