#pragma once
// How the main thread tells a delivery's queue, without a lock, whether the
// destination is still the one the delivery started for: each verified
// destination the coordinator publishes moves two generations (identity: it
// no longer matches the previous one; field: its process, window or focus
// changed) and sets an expiry. A reader compares the generations it captured
// and the expiry with the clock.
#include "App/Fallback/LineOwnedLifecycleGate.h"
#include "App/Fallback/UnifiedInputState.h"

#include <optional>

namespace pictokey {

class Clock;

class UnifiedDestinationLease {
public:
    // The clock is read by fresh() on any thread; the system's when none.
    explicit UnifiedDestinationLease(const Clock* clock = nullptr);
    UnifiedDestinationLease(const UnifiedDestinationLease&) = delete;
    UnifiedDestinationLease& operator=(const UnifiedDestinationLease&) = delete;

    // Main thread, once per poll: the verified destination, or none.
    void publish(const std::optional<UnifiedInputState::Context>& context);
    // Any thread: the identity generation is still `identity` and the expiry
    // (uptime nanoseconds) has not passed; an expiry of 0 never holds.
    bool fresh(int64_t identity) const;

    const std::optional<UnifiedInputState::Context>& previous() const { return previous_; }

    // The gates and the clock, for a delivery's queue that may outlive the lease.
    struct Reader {
        LifecycleGatePtr identityGate;
        LifecycleGatePtr fieldGate;
        LifecycleGatePtr expiryGate;
        const Clock* clock = nullptr;
        bool fresh(int64_t identity) const;
        bool unexpired() const { return expiryGate->load() > 0; }
    };
    Reader reader() const { return {identityGate, fieldGate, expiryGate, &clock_}; }

    const LifecycleGatePtr identityGate = std::make_shared<LineOwnedLifecycleGate>();
    const LifecycleGatePtr fieldGate = std::make_shared<LineOwnedLifecycleGate>();
    const LifecycleGatePtr expiryGate = std::make_shared<LineOwnedLifecycleGate>();

private:
    const Clock& clock_;
    std::optional<UnifiedInputState::Context> previous_; // main thread only
};

} // namespace pictokey
