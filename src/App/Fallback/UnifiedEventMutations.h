#pragma once
// The poster of one fallback delivery's synthesized events, on a serial queue
// of its own ("Pictokey.unified-mutations"). Work items run one at a time in
// the order they were queued, and each one re-checks, just before it posts,
// that the delivery was not cancelled and that its destination is still the
// one it started for. A cancelled delivery can still clean up after itself:
// Shift+Right takes back each Shift+Left it posted, and the user's swallowed keys
// are replayed after that. Every key a replay presses is let go by this object
// too, by the user's own key up when it is replayed, else once nothing is left
// queued: the desktop keeps a key down until the device that pressed it lets it
// go, and the user's key up, passed by itself, comes from another one. Nothing here waits: results come back through
// completions (on the main queue, except the recipient clean-ups', which run
// on the delivery's queue).
#include "App/Fallback/LineOwnedLifecycleGate.h"
#include "Platform/Keyboard.h"

#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace pictokey {

class EventPoster;
class MainQueue;

class UnifiedEventMutations {
public:
    using Validity = std::function<bool()>;
    // Posts a key press (down and up) with the flags to the process; true when posted.
    using KeyPoster = std::function<bool(uint16_t keyCode, EventFlags flags, int32_t pid)>;
    // Posts the text as one key press to the process; true when posted.
    using UnicodePoster = std::function<bool(const QString& text, int32_t pid)>;
    // Posts a copy of a user's event to the process; true when posted.
    using PhysicalPoster = std::function<bool(const KeyEvent& event, int32_t pid)>;
    // Posts one event at a tap location (the tracked paste's own driver).
    using LocationPoster = std::function<bool(const KeyEvent& event, EventTapLocation location)>;

    struct Environment {
        std::shared_ptr<EventPoster> poster; // the running backend's when empty
        MainQueue* mainQueue = nullptr;      // MainQueue::shared() when empty
        // Each defaults to the poster's route below.
        KeyPoster postKey;
        UnicodePoster postUnicode;
        PhysicalPoster postPhysical;
    };

    // cleanupValid defaults to destinationValid. The validity checks are called
    // on the delivery's queue.
    UnifiedEventMutations(int32_t pid, const Validity& destinationValid, Validity fresh,
                          const Validity& cleanupValid = {});
    UnifiedEventMutations(int32_t pid, const Validity& destinationValid, Validity fresh, const Validity& cleanupValid,
                          Environment environment);
    // Work already queued still runs (it keeps what it needs alive).
    ~UnifiedEventMutations();
    UnifiedEventMutations(const UnifiedEventMutations&) = delete;
    UnifiedEventMutations& operator=(const UnifiedEventMutations&) = delete;

    int32_t pid() const;
    bool destinationValid() const;
    bool fresh() const;
    bool cleanupValid() const;

    // Queue-or-refuse: false once cancelled, otherwise one work item is queued
    // (true means queued, not posted). A Right Arrow needs the destination, any
    // other key the fresh destination; a Shift+Left extends the selection the
    // clean-up takes back, and a key that takesSelection (a cut) or a text
    // removes what was selected.
    bool key(uint16_t keyCode, EventFlags flags, bool takesSelection = false);
    bool unicode(const QString& text);
    // Control+backward, then Control+forward only when the first was posted:
    // makes an input method commit its composition without moving the caret.
    bool prepareComposition(uint16_t backward, uint16_t forward);

    // One key pair of the tracked paste through the caller's post. The checks
    // run on the queue in this order: not cancelled, fresh, additionalValid,
    // not cancelled, finalValid, not cancelled; then the key down and the key
    // up. completion(downPosted, upPosted) runs on the main queue.
    void trackedPair(const KeyEvent& down, const KeyEvent& up, EventTapLocation location, LocationPoster post,
                     Validity additionalValid, Validity finalValid, std::function<void(bool, bool)> completion);
    // Runs body on the main queue once every item queued before it has run.
    void afterTrackedDrain(std::function<void()> body);
    // Replays a native query's tail as the user typed it (by key code, never by
    // text). It stops when cancelled or no longer fresh or finalValid, at a
    // chord (Control, Option, Command or Fn) and at a post the desktop refuses;
    // Return and keypad Enter are consumed without a post. Keys left down are
    // released afterwards. completion(consumed) runs on the main queue: the
    // number of events from the front that were posted or skipped.
    void replayNativeTail(const QList<KeyEvent>& events, Validity finalValid, std::function<void(int)> completion);

    // Cancels (the cell is never reset); with allowCleanup, a selection this
    // delivery posted is taken back while cleanupValid holds: one Shift+Right
    // per Shift+Left, or one Right Arrow when a refused post left it unknown.
    void cancelForContextChange(bool allowCleanup);
    // Cancels a tracked delivery, then replays the user's event after what was
    // queued; true when the event was taken (the caller swallows it). An event
    // aimed at another process is not taken.
    bool cancelTrackedAndReplay(const std::optional<KeyEvent>& event);
    // Replays the user's event after the selection's clean-up, when valid()
    // holds then; false (the caller lets the event through) once the clean-up
    // ran and nothing is queued.
    bool enqueueReplay(const KeyEvent& event, Validity valid);
    // Cancels, collapses a selection at the recipient once, then replays the
    // event. False without calling completion for an event aimed elsewhere;
    // false with completion at once when that clean-up is over and nothing is
    // queued. Otherwise completion runs on the queue once nothing is queued.
    bool replayWithRecipientFailsafe(const KeyEvent& event, std::function<void()> completion);
    // The same clean-up without a replay (for a swallowed Return).
    void cleanupAtReliableRecipient(std::function<void()> completion);

    bool isCancelled() const { return cancellation->load() != 0; }
    bool recipientCleanupFinished() const { return recipientCleanup->load() == 2 && pendingReplay->load() == 0; }
    bool cleanupFinished() const { return cleanup->load() != 0 && pendingReplay->load() == 0; }

    // Waits (at most that long) until every item queued so far has run; false on time-out.
    bool waitUntilQueuedWorkRan(double seconds) const;

    // The posters' routes through an event poster. Every event carries the
    // ordinary own-event marker. postKey: a key down and its key up; the key up
    // goes out even when the process lost the focus meanwhile (a key must not
    // stay down), and the answer is whether the key down was posted.
    static bool postKey(EventPoster& poster, uint16_t keyCode, EventFlags flags, int32_t pid);
    // At most this many UTF-16 units, every scalar safe (no control or line
    // separator characters); a key down carrying the text and its key up.
    static constexpr qsizetype maximumUnicodeLength = 1024;
    static bool postUnicode(EventPoster& poster, const QString& text, int32_t pid);
    // The event pressed again by key code with its modifiers, never its text,
    // so the destination's input method composes it as before. A refused key
    // up still lets the key up wherever the focus is, and answers false.
    static bool postPhysical(EventPoster& poster, const KeyEvent& event, int32_t pid);

    // Receives every swallowed user event that could not be given back to its
    // destination (the fallback coordinator hands it to the keyboard monitor).
    // Set before the object is handed out: it is called on the delivery's queue.
    std::function<void(const KeyEvent&)>& onUnreplayedEvent;

    const LifecycleGatePtr cancellation;     // 0 while the delivery may post, 1 once cancelled
    const LifecycleGatePtr pendingReplay;    // replays and recipient clean-ups queued, not finished
    const LifecycleGatePtr recipientCleanup; // 0 not started, 1 queued, 2 ran
    const LifecycleGatePtr cleanup;          // 1 once the clean-up after a change, or a replay, ran
    // What the key and text items posted so far: chords (keys with Command) and texts.
    const LifecycleGatePtr postedChords;
    const LifecycleGatePtr postedTexts;

private:
    struct Core;
    explicit UnifiedEventMutations(std::shared_ptr<Core> core);
    std::shared_ptr<Core> core_;
};

} // namespace pictokey
