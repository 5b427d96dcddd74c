#pragma once
// The tap-thread buffer of a native query (LINE with an input method): copies
// of the user's key events from the trigger on, handed to the main thread in
// acknowledged batches. Tap thread only; its records travel by value.
#include "App/Fallback/UnifiedInputState.h"
#include "Data/TriggerSet.h"
#include "Platform/Keyboard.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>
#include <array>
#include <optional>

namespace pictokey {

class LineNativeQueryCapture {
public:
    struct Opening {
        QUuid id;                           // the session identifier
        UnifiedInputState::Context context; // the destination at the trigger
        double started = 0;                 // uptime of the trigger
        bool operator==(const Opening&) const = default;
    };
    struct Batch {
        QUuid sessionID;
        QUuid id;
        QList<KeyEvent> events;
        bool operator==(const Batch&) const = default;
    };
    struct Drain {
        std::optional<Batch> batch;
        bool live = false;
        bool retained = false;
        bool operator==(const Drain&) const = default;
    };
    struct Closing {
        Opening opening;
        QList<KeyEvent> events; // the undelivered events
        QSet<int64_t> held;     // a copy of ownedHeld
        int deliveredCount = 0;
        bool operator==(const Closing&) const = default;
    };
    enum class Phase { Opening, Draining, Live, Closing, Retained };
    enum class AbortReason { ContextChanged, ForeignInput, Overflow, TapDisabled, Timeout, DeliveryFailed };

    static constexpr int capacity = 256; // buffered plus in-flight events

    std::optional<Opening> opening;
    Phase phase = Phase::Opening;
    bool retainedOwnCapture = false;
    QList<KeyEvent> events;
    std::optional<Batch> inFlight;
    bool ready = false;
    bool observedOwnTarget = false;
    QSet<int64_t> held;
    QSet<int64_t> ownedHeld;
    int deliveredCount = 0;

    bool isOpen(const QUuid& sessionID) const { return opening && opening->id == sessionID; }
    bool capturedDownIsHeld(int64_t code) const { return held.contains(code); }

    // A copy of the event into the buffer; false when there is no opening, in
    // phase retained, or when the capture is full.
    bool append(EventType type, const KeyEvent& event, int32_t ownPID);
    bool appendRetained(EventType type, const KeyEvent& event);
    // Moves what was gathered into a batch in flight once the panel is ready.
    std::optional<Drain> take(const QUuid& sessionID, bool panelReady);
    // The panel processed `processed` events of the in-flight batch.
    bool acknowledge(const QUuid& batchID, int processed);
    // The session reached a decision: the tail of undelivered events.
    std::optional<Closing> close(const QUuid& sessionID);
    // Events buffered since closing, or [] when none (the capture is then emptied).
    std::optional<QList<KeyEvent>> finishOrTakeTail(const QUuid& sessionID);
    void finish(const QUuid& sessionID, bool retain);
    // Every captured event not yet handed over: the in-flight batch's, then the buffer's.
    QList<KeyEvent> pendingEvents() const;

private:
    int count() const;
    void track(EventType type, const KeyEvent& event);
};

QString toString(LineNativeQueryCapture::AbortReason reason);

// How the keys captured after a native query's decision (its tail) go back to the destination.
// Main thread; pure.
struct LineNativeTailPolicy {
    struct Action {
        enum class Kind { Empty, Rearm, Replay };
        Kind kind = Kind::Empty; // Empty: nothing to replay; Rearm: the tail begins with a new trigger
        int count = 0;           // Replay: the first `count` events of the tail
        bool operator==(const Action&) const = default;
        static Action empty() { return {Kind::Empty, 0}; }
        static Action rearm() { return {Kind::Rearm, 0}; }
        static Action replay(int count) { return {Kind::Replay, count}; }
    };

    // With allowRearm, a tail that begins with a trigger is a new query, and the keys before a
    // later trigger are replayed first; otherwise the whole tail is replayed.
    static Action plan(const QList<KeyEvent>& tail, const TriggerSet& triggers, bool allowRearm);
    // Drops the first `processed` events of the tail after `submitted` of them were handed over;
    // true when all of those went out. False, changing nothing, for counts that do not fit.
    static bool acknowledge(QList<KeyEvent>& tail, int submitted, int processed);
};

} // namespace pictokey
