#pragma once
// The native query panel's text view as the panel sees it: the routing of its
// keys, commands and input-method calls, over a platform text widget
// (`TextView`). It keeps the platform's own key handling so that the input
// method composes as it would in the destination, routes Return, Escape and
// the Up and Down Arrows to the panel only while nothing is composed, lets one
// Return both commit a marked Latin query and choose, and hands keys that come
// after the decision to the panel as late events. It knows nothing of
// sessions: the panel installs the closures. Main thread only.
//
// Where the input method answers a key after the view took it (an X11 input
// method: the key goes to the X server, the input method and then back to the
// view), each replayed key waits for its answer in order: the input method's
// calls meanwhile belong to the oldest waiting key, and a key counts as
// answered when it reaches the view, when a later one does (the input method
// answers in order and keeps the keys it used), or, for a Return that began
// with marked text, when an input-method call leaves nothing marked.
#include "App/Fallback/LineNativeQueryPanel.h"

#include <QSet>
#include <deque>

namespace pictokey {

class LineNativeQueryPanel::Editor : public std::enable_shared_from_this<Editor> {
public:
    using DiagnosticStart = LineNativeQueryPanel::DiagnosticStart;
    using DiagnosticFrame = LineNativeQueryPanel::DiagnosticFrame;

    explicit Editor(std::shared_ptr<TextView> view);
    ~Editor();
    Editor(const Editor&) = delete;
    Editor& operator=(const Editor&) = delete;

    // The ledger sink; empty outside the team-test build.
    std::function<void(const DiagnosticFrame&)> diagnostic;
    std::optional<uint64_t> diagnosticDeliverySequence;
    QList<Diagnostic::EventType> diagnosticEvents;
    std::function<void()> nativeChanged = [] {};
    std::function<void(Selector, std::optional<uint16_t>)> command = [](Selector, std::optional<uint16_t>) {};
    // The action of a Return that began with marked text, run once the input method answered it.
    std::function<std::function<void()>(uint16_t, std::function<bool()>)> prepareMarkedReturn =
        [](uint16_t, std::function<bool()>) { return std::function<void()>(); };
    std::function<bool(TextView&, const KeyEvent&)> handleIME = [](TextView&, const KeyEvent&) { return false; };
    std::function<bool()> isTerminal = [] { return false; };
    // A key that came after the decision; carriesSystemEvent is false when the view could
    // not read the system's key event behind it.
    std::function<void(const KeyEvent&, bool carriesSystemEvent)> lateNativeEvent = [](const KeyEvent&, bool) {};
    std::optional<std::function<void(TextView&, const KeyEvent&)>> fallbackEvent;
    QSet<uint16_t> heldReturn; // Return and keypad Enter that are down
    std::optional<uint16_t> processingKey;
    bool returnStartedMarked = false;
    uint64_t physicalRevision = 0;
    int nativeEditDepth = 0;

    // Keys replayed by the panel.
    void keyDown(const KeyEvent& event);
    void keyUp(const KeyEvent& event);
    void flagsChanged(const KeyEvent& event);

    // What the view reports. A key that reached it: either a replayed one coming back
    // from the input method (its own steps ran when it was replayed) or one the window
    // system handed it directly; standardHandling is the view's own processing of it.
    void keyArrived(const KeyEvent& event, bool carriesSystemEvent, const std::function<void()>& standardHandling);
    // A command the view's handling of a key produced; perform does what the platform
    // would (used for Other).
    void doCommand(Selector selector, const std::function<void()>& perform = {});
    // An input-method call (insert, set marked, unmark); perform applies it.
    void textInput(Diagnostic::Kind kind, const std::function<void()>& perform);

    TextView& view() const { return *view_; }
    const std::shared_ptr<TextView>& viewPointer() const { return view_; }
    QString string() const;
    bool hasMarkedText() const;
    // Replayed keys still waiting for the input method's answer.
    int awaitedCount() const { return int(awaited_.size()); }
    // The newest waiting Return, keypad Enter or Escape key down (a key that may decide the
    // session), as an increasing number; none when no such key waits.
    std::optional<uint64_t> lastAwaitedDecidingKey() const;
    // Told each time waiting keys were answered (the panel may then hand over more).
    std::function<void()> answered = [] {};

    void enterDiagnosticEvent(const KeyEvent& event);
    std::optional<DiagnosticStart> startDiagnostic(Diagnostic::Kind kind) const;

    // The modifier flag a modifier key's key code stands for; 0 for other keys.
    static EventFlags modifierFlag(int64_t keyCode);
    // Whether a key event presses (rather than releases) its key.
    static bool presses(const KeyEvent& event);

private:
    enum class Origin { Replayed, Arrived };
    // A replayed key handed to a view that answers later.
    struct Awaited {
        uint64_t id = 0;
        int64_t keyCode = 0;
        bool down = true;
        Diagnostic::EventType eventType = Diagnostic::EventType::None;
        std::optional<uint64_t> deliverySequence;
        std::optional<uint16_t> processingKey;
        bool returnStartedMarked = false;
        std::function<void()> action;
        std::optional<DiagnosticStart> start;
    };

    void handleKeyDown(const KeyEvent& event, Origin origin, bool carriesSystemEvent,
                       const std::function<void()>& standard);
    void handleRelease(const KeyEvent& event, Diagnostic::Kind kind, Origin origin, bool carriesSystemEvent,
                       const std::function<void()>& standard);
    // Hands a replayed key to the view; true when its action and ledger row now wait for
    // the answer (or were already given with it).
    bool replay(const KeyEvent& event, Diagnostic::EventType type, const std::function<void()>& action,
                const std::optional<DiagnosticStart>& start);
    void answer(Awaited entry);
    void answerThrough(uint64_t id);
    void closeDiagnostic(const std::optional<DiagnosticStart>& start);
    void popDiagnosticEvent();
    DiagnosticFrame frameFor(const DiagnosticStart& start) const;
    // Outside any key handling, the key context is the oldest waiting key's.
    void settleContext();

    std::shared_ptr<TextView> view_;
    std::deque<Awaited> awaited_;
    uint64_t nextAwaitedID_ = 1;
    QSet<int64_t> postedDown_; // keys (and modifiers) whose press went to the system
    int depth_ = 0;            // key handling in progress
};

} // namespace pictokey
