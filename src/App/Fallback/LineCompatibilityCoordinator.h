#pragma once
// The main-thread owner of the fallback ("unified") input path. It polls the
// keyboard monitor's tap every 0.03 s with the verified destination and the
// preferences' triggers, follows the view and request the tap reports back,
// and settles what the tap hands it: recovery text, native queries and
// requests it cannot deliver. Destinations are not verified yet, so the tap is
// never given one and no suggestion is offered through this path.
#include "App/Fallback/UnifiedInputState.h"
#include "Data/TriggerSet.h"
#include "Platform/Accessibility.h"

#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

namespace pictokey {

class AppPreferences;
class KeyboardMonitor;
class MainQueue;
class Timer;
class UnifiedEventMutations;

class LineCompatibilityCoordinator {
public:
    struct Environment {
        MainQueue* mainQueue = nullptr;              // MainQueue::shared() when empty
        const AppPreferences* preferences = nullptr; // AppPreferences::shared() when empty
    };

    // Starts nothing. The monitor must outlive the coordinator.
    explicit LineCompatibilityCoordinator(KeyboardMonitor& monitor);
    LineCompatibilityCoordinator(KeyboardMonitor& monitor, Environment environment);
    ~LineCompatibilityCoordinator(); // stops
    LineCompatibilityCoordinator(const LineCompatibilityCoordinator&) = delete;
    LineCompatibilityCoordinator& operator=(const LineCompatibilityCoordinator&) = delete;

    // Set by the owner before start(): whether suggestions are allowed for the
    // process and its focused element (a null element when none was read); and
    // the fallback panel begins to show candidates. Until set, no destination is
    // permitted and taking over does nothing.
    std::function<bool(int32_t pid, const AXElement& focused)> permits = [](int32_t, const AXElement&) {
        return false;
    };
    std::function<void()> onBeganOwnership = [] {};

    // Takes over the monitor's fallback callbacks, polls at once and then every pollInterval.
    void start();
    // Stops polling and takes the destination away from the tap.
    void stop();
    bool isRunning() const;
    // One round: the verified destination (or none) and the triggers go to the tap,
    // whose view and request come back through the monitor.
    void poll();
    // Events the poster cannot give back to their destination become the monitor's recovery text.
    void keepUnreplayedEvents(UnifiedEventMutations& poster) const;

    // What the tap reported last (nothing after a discarded query or a stop).
    const std::optional<UnifiedInputState::ViewState>& view() const { return view_; }
    const std::optional<UnifiedInputState::Request>& request() const { return request_; }
    const std::optional<UnifiedInputState::Context>& lastContext() const { return lastContext_; }

    static constexpr double pollInterval = 0.03;

private:
    void configureNativeQuery();
    std::optional<UnifiedInputState::Context> verifiedContext() const;
    void receive(const std::optional<UnifiedInputState::ViewState>& view,
                 const std::optional<UnifiedInputState::Request>& request);
    void discardInterruptedQuery();
    TriggerSet triggers() const;

    KeyboardMonitor& monitor_;
    MainQueue& mainQueue_;
    const AppPreferences& preferences_;
    std::shared_ptr<Timer> timer_;
    std::optional<UnifiedInputState::Context> lastContext_;
    std::optional<UnifiedInputState::ViewState> view_;
    std::optional<UnifiedInputState::Request> request_;
    std::optional<QUuid> lastRejectedRequestID_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0); // the monitor's callbacks check it
};

} // namespace pictokey
