#pragma once
// The tap-thread half of the fallback ("unified") input path, one per tap
// session of the keyboard monitor. This version carries the handler's state,
// its gates, its native query capture and the transaction and native-query
// operations the keyboard monitor relays; until the fallback coordinator
// publishes verified destinations it owns no event (receive answers
// {false, false}) and finish() hands back nothing.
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

    // The fallback path's classification of one tap event; never blocks.
    Decision receive(EventType type, const KeyEvent& event, double now);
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
    const int32_t ownPID;
    bool sourceCleanupOnly = false;
    UnifiedUnknownSelectionMarker unknownMarker;
    std::optional<UnifiedInputState::Context> origin;
    std::optional<QUuid> activeTransaction;
    std::optional<int32_t> transactionPID;

private:
    void invalidateNative(LineNativeQueryCapture::AbortReason reason);
    void armNativeReleases(const QSet<int64_t>& codes, const QUuid& owner);
    void interruptTransaction(bool allowCleanup);
};

} // namespace pictokey
