#include "Foundation/Semaphore.h"

#include <chrono>

namespace pictokey {

void Semaphore::signal()
{
    // Notify under the lock: a waiter on the stack may destroy the semaphore as soon as it wakes.
    std::lock_guard lock(mutex_);
    ++count_;
    cv_.notify_one();
}

void Semaphore::wait()
{
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return count_ > 0; });
    --count_;
}

bool Semaphore::waitFor(double seconds)
{
    // Bounded so the deadline arithmetic cannot overflow.
    constexpr double longest = 100.0 * 365 * 24 * 3600;
    const double bounded = seconds > 0 ? (seconds < longest ? seconds : longest) : 0.0;
    const auto deadline = std::chrono::steady_clock::now()
        + std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(bounded));
    std::unique_lock lock(mutex_);
    if (!cv_.wait_until(lock, deadline, [this] { return count_ > 0; }))
        return false;
    --count_;
    return true;
}

} // namespace pictokey
