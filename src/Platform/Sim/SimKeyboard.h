#pragma once
#include "Platform/EventPoster.h"
#include "Platform/Keyboard.h"

#include <QList>
#include <QSet>
#include <atomic>
#include <memory>
#include <mutex>

namespace pictokey {

class SimDesktop;
struct SimTap;
struct SimTapAnswer;

// A swallow the desktop could not honour, which the program's code should never ask for.
struct SimTapMisuse {
    enum class Kind {
        NotDeclared, // a filtering tap swallowed a key (or a modifier change) it had not declared swallowable
        ListenOnly,  // a listen-only tap answered Swallow
        NotAKey,     // a mouse event was answered Swallow
    };
    Kind kind = Kind::NotDeclared;
    uint32_t tapID = 0;
    KeyEvent event;
};

// One event the desktop delivered, and what became of it.
struct SimDelivery {
    enum class Origin {
        User,   // typed or clicked by the test's user
        Posted, // posted at a tap location
        PostedToPid,
    };
    KeyEvent event;
    Origin origin = Origin::User;
    std::optional<uint32_t> swallowedBy; // the tap that took it
    bool reachedField = false;           // a text field received it
};

// The keyboard and mouse of the simulated desktop: event taps on their own
// RunLoopThreads, the poster of synthesized events, and the delivery of every
// event through the taps (in order; a swallowed event goes no further) to
// the focused element of the application it is aimed at.
class SimKeyboard final : public EventTapFactory, public EventPoster {
public:
    explicit SimKeyboard(SimDesktop& desktop);
    ~SimKeyboard() override;

    // EventTapFactory
    std::unique_ptr<EventTap> create(const EventTapSpec& tapSpec, EventTap::Callback callback) override;
    std::optional<QList<EventTapInfo>> tapList() override;
    bool preflightListenEventAccess() override { return listenAccess_.load(); }
    bool requestListenEventAccess() override;

    // EventPoster
    std::optional<EventSource> createSource(EventSourceStateID stateID) override;
    std::optional<KeyEvent> createKeyboardEvent(const std::optional<EventSource>& source, int64_t keyCode,
                                                bool keyDown) override;
    bool post(EventTapLocation location, const KeyEvent& event) override;
    bool postToPid(int32_t pid, const KeyEvent& event) override;

    // Permissions and faults.
    // Without Input Monitoring, a listen-only tap's mask loses its key events
    // (a filtering tap's too, unless Accessibility is trusted).
    void setListenEventAccess(bool granted) { listenAccess_ = granted; }
    int listenAccessRequests() const { return listenRequests_.load(); }
    void setTapCreationFails(bool fails) { tapCreationFails_ = fails; }
    void setTapListReadable(bool readable) { tapListReadable_ = readable; }
    void addForeignTap(const EventTapInfo& info);
    void setEventSourceCreationFails(bool fails) { sourceFails_ = fails; }
    void setEventCreationFails(bool fails) { eventFails_ = fails; }
    // Seconds between posting an event and its delivery (on the virtual queue).
    void setPostedEventLatency(double seconds) { postedLatency_ = seconds; }
    // Wall-clock seconds a tap callback may take before the system disables
    // the tap by time-out and lets the event pass (a safety net; the test
    // normally disables taps with disableTap()).
    void setTapAnswerLimit(double seconds) { answerLimit_ = seconds; }

    // The system disables a tap (reason: one of the two tap-disabled types):
    // it stops receiving events and its callback is told so. False for an unknown tap.
    bool disableTap(uint32_t tapID, EventType reason);
    QList<uint32_t> liveTapIDs() const;

    QList<SimTapMisuse> misuses() const;
    void clearMisuses();
    // A test that provokes misuses on purpose says so; the others are reported to the observer.
    void setMisusesExpected(bool expected) { misusesExpected_ = expected; }
    // Process-wide: told of every unexpected misuse of every simulated keyboard, on the thread
    // whose answer the desktop could not honour (the test programs fail the running test).
    static void setMisuseObserver(std::function<void(const SimTapMisuse&)> observer);
    QList<SimDelivery> deliveries() const;
    void clearDeliveries();
    int refusedPostCount() const { return refusedPosts_.load(); }
    // Posted key events the desktop dropped because the user still held that key down: the
    // keyboard's state is kept per device, and a press of a key already down is no press.
    int postsLostToHeldKeys() const { return postsLostToHeldKeys_.load(); }

    // The user (the test) at the keyboard and mouse.
    void typeText(const QString& text);
    void pressKey(int64_t keyCode, EventFlags modifiers, const std::optional<QString>& text = std::nullopt);
    // Modifier keys pressed and released alone (a lone Shift): modifier changes only.
    void pressModifiers(EventFlags modifiers);
    // The key goes down (and stays down until keyUp), as a person holds it.
    void keyDown(int64_t keyCode, const std::optional<QString>& text = std::nullopt);
    void keyUp(int64_t keyCode);
    void mouseEvent(EventType type, Point screenLocation, int32_t targetPid);
    void setKeystrokeInterval(double seconds) { keystrokeInterval_ = seconds; }

private:
    // Runs the event through the taps, then to its destination. Main thread.
    void deliver(KeyEvent event, SimDelivery::Origin origin, EventTapLocation location);
    void deliverPosted(KeyEvent event, SimDelivery::Origin origin, EventTapLocation location, int32_t pid);
    std::optional<SimTapAnswer> callTap(const std::shared_ptr<SimTap>& tap, const KeyEvent& event);
    void recordMisuse(SimTapMisuse::Kind kind, uint32_t tapID, const KeyEvent& event);
    void keyStroke(int64_t keyCode, EventFlags heldFlags, const QString& text);
    void userKey(EventType type, int64_t keyCode, EventFlags flags, const QString& text);
    void pause();

    SimDesktop& desktop_;
    mutable std::mutex mutex_; // taps, records
    QList<std::shared_ptr<SimTap>> taps_;
    QList<EventTapInfo> foreignTaps_;
    uint32_t nextTapID_ = 1;
    QList<SimTapMisuse> misuses_;
    std::atomic<bool> misusesExpected_{false};
    QList<SimDelivery> deliveries_;
    std::atomic<bool> listenAccess_{true};
    std::atomic<int> listenRequests_{0};
    std::atomic<bool> tapCreationFails_{false};
    std::atomic<bool> tapListReadable_{true};
    std::atomic<bool> sourceFails_{false};
    std::atomic<bool> eventFails_{false};
    std::atomic<double> postedLatency_{0.001};
    std::atomic<double> answerLimit_{2.0};
    std::atomic<int> refusedPosts_{0};
    std::atomic<int> postsLostToHeldKeys_{0};
    QSet<int64_t> userKeysDown_; // guarded by mutex_
    double keystrokeInterval_ = 0;
};

} // namespace pictokey
