#pragma once
// The fallback path's model of what the user types into a destination whose
// text cannot be read: the verified destination, the open query, the selected
// candidate, the acknowledged view and the one pending delivery request.
// Mutated on the keyboard tap thread only; its records travel by value.
#include "App/Fallback/LineOwnedComposition.h"
#include "App/Fallback/LineOwnedLifecycleGate.h"
#include "Data/TriggerSet.h"
#include "Platform/InputSources.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>
#include <optional>

namespace pictokey {

class UnifiedInputState {
public:
    // How a value is delivered to a destination.
    enum class Transport { LiteralReceipt, LineTrackedPaste, LineNativeQuery };

    // A verified destination, built by the coordinator.
    struct Context {
        int32_t pid = 0;
        QUuid window;       // renewed whenever the window changes
        QString source;     // identifier of the input source in effect
        QUuid focus;        // renewed whenever the focus changes
        double expires = 0; // uptime seconds; poll time + 0.2 s
        bool focusKnown = false;
        Transport transport = Transport::LiteralReceipt;
        int64_t physicalEpoch = 0;
        std::optional<uint32_t> windowNumber;
        bool operator==(const Context&) const = default;

        // The same destination: everything but expires and focusKnown.
        bool matches(const Context& other) const;
    };

    // What the panel must show.
    struct ViewState {
        QUuid epoch; // new for every trigger typed
        int revision = 0;
        Context context;
        QString literal; // the trigger and the query as typed, at most 40 characters
        int selected = 0;
        QList<LineOwnedComposition::Candidate> candidates;
        bool operator==(const ViewState&) const = default;
    };

    // A confirmed choice handed from the tap thread to the main thread.
    struct Request {
        QUuid id;
        ViewState view; // with `selected` the chosen index
        QString value;
        double deadline = 0; // uptime by which delivery must start: choice + 0.35 s
        std::optional<QString> allowedTriggerVariant;
        bool operator==(const Request&) const = default;

        // The request still fits a fresh search for the query.
        bool matches(const QString& query, const QList<LineOwnedComposition::Candidate>& candidates) const;
    };

    // The transport for a destination: LINE or another application, and the type of its input
    // source; none when the destination is not supported.
    static std::optional<Transport> fallbackTransport(bool isLine, std::optional<InputSourceType> sourceType);

    static constexpr int maximumLiteralLength = 40;
    static constexpr double requestWindow = 0.35;     // from the choice to the delivery's deadline
    static constexpr double acknowledgementAge = 0.2; // an older acknowledgement makes no request

    std::optional<Context> context;
    std::optional<ViewState> view;
    std::optional<Request> request;
    QSet<int64_t> held; // Return and keypad Enter that made a choice, still down
    std::optional<ViewState> ack;
    double ackTime = 0;
    int revision = 0;

    const TriggerSet& triggers() const { return triggers_; }
    // A different set drops an open query that no longer starts with an accepted trigger.
    void setTriggers(const TriggerSet& triggers);

    // One key down for process pid: its text (empty for a key that types none) and whether it is a
    // shortcut. True when the key must be swallowed and not reach the destination.
    bool key(int64_t code, const QString& text, int32_t pid, bool shortcut, double now);
    // The coordinator published a destination (or none): a different one drops the query.
    void update(const std::optional<Context>& newContext);
    // The panel shows this view (with its candidates).
    void acknowledge(const ViewState& shown, double now);
    // The panel moved the selection.
    void select(int index);
    // A request for candidate `index` of the displayed view; true when one was made.
    bool chooseDisplayedCandidate(int index, const ViewState& displayed, double now);
    // The coordinator refused this request before any event was posted.
    bool rejectProposal(const QUuid& id);
    // Drops the open query: revision + 1, no view, acknowledgement or request.
    void reset();

private:
    // A fresh view state of the current context: revision + 1, nothing selected, no candidates,
    // no acknowledgement and no request.
    void openView(const QUuid& epoch, const QString& literal);
    bool isTrigger(const QString& text) const;

    TriggerSet triggers_;
};

// The coordinator's rule for when the focused element of a destination counts as a new focus.
struct UnifiedFocusObservationPolicy {
    bool hadElement = false; // a focused element was seen at the last poll
    bool readable = false;   // its role was readable as text then

    // What one poll saw: no focused element, the element seen at the last poll, or another one.
    enum class Focus { None, Same, Other };
    // Applies one poll; true when the focus identity must be renewed.
    bool observe(bool windowChanged, Focus focus, bool readableNow);
    bool operator==(const UnifiedFocusObservationPolicy&) const = default;
};

// Remembers that an interrupted delivery may have left a selection behind in
// the destination: an episode number while one is open, else 0.
class UnifiedUnknownSelectionMarker {
public:
    const LifecycleGatePtr sequence = std::make_shared<LineOwnedLifecycleGate>();
    const LifecycleGatePtr pending = std::make_shared<LineOwnedLifecycleGate>();

    // Opens an episode unless one is open; an open episode keeps its number.
    void arm()
    {
        if (pending->load() == 0)
            pending->store(sequence->add(1));
    }
    void disarm() { pending->store(0); }
    // Closes the episode only if it is still the one numbered `episode`.
    bool disarmIfCurrent(int64_t episode) { return pending->compareAndSwap(episode, 0); }
    bool isPending() const { return pending->load() != 0; }
};

} // namespace pictokey
