#include "App/Fallback/UnifiedDestinationLease.h"

#include "Foundation/Clock.h"

namespace pictokey {

UnifiedDestinationLease::UnifiedDestinationLease(const Clock* clock) : clock_(clock ? *clock : Clock::system()) { }

void UnifiedDestinationLease::publish(const std::optional<UnifiedInputState::Context>& context)
{
    if (!previous_ || !context || !context->matches(*previous_))
        identityGate->advance();
    if (!previous_ || !context || context->pid != previous_->pid || context->window != previous_->window
        || context->focus != previous_->focus)
        fieldGate->advance();
    previous_ = context;
    expiryGate->store(context ? LineOwnedLifecycleGate::nanoseconds(context->expires) : 0);
}

bool UnifiedDestinationLease::fresh(int64_t identity) const
{
    return reader().fresh(identity);
}

bool UnifiedDestinationLease::Reader::fresh(int64_t identity) const
{
    if (identityGate->load() != identity)
        return false;
    const int64_t expiry = expiryGate->load();
    // Both sides truncated the same way, so an expiry equal to now still holds.
    return expiry > 0 && expiry >= LineOwnedLifecycleGate::nanoseconds(clock->uptime());
}

} // namespace pictokey
