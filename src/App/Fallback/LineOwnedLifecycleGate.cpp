#include "App/Fallback/LineOwnedLifecycleGate.h"

#include <cassert>
#include <limits>

namespace pictokey {

int64_t LineOwnedLifecycleGate::load() const
{
    return cell_->fetch_add(0, std::memory_order_seq_cst);
}

void LineOwnedLifecycleGate::store(int64_t value)
{
    int64_t current = cell_->load(std::memory_order_seq_cst);
    while (!cell_->compare_exchange_weak(current, value, std::memory_order_seq_cst)) {
        // current now holds what another thread wrote: try again with it.
    }
}

int64_t LineOwnedLifecycleGate::add(int64_t delta)
{
    return cell_->fetch_add(delta, std::memory_order_seq_cst) + delta;
}

bool LineOwnedLifecycleGate::claim()
{
    return compareAndSwap(0, 1);
}

bool LineOwnedLifecycleGate::compareAndSwap(int64_t expected, int64_t desired)
{
    return cell_->compare_exchange_strong(expected, desired, std::memory_order_seq_cst);
}

void LineOwnedLifecycleGate::advance()
{
    [[maybe_unused]] const int64_t before = cell_->fetch_add(1, std::memory_order_seq_cst);
    assert(before < std::numeric_limits<int64_t>::max() && "a lifecycle counter never wraps");
}

void LineOwnedLifecycleGate::setBit(int64_t bit)
{
    cell_->fetch_or(bit, std::memory_order_seq_cst);
}

void LineOwnedLifecycleGate::clearBit(int64_t bit)
{
    cell_->fetch_and(~bit, std::memory_order_seq_cst);
}

int64_t LineOwnedLifecycleGate::nanoseconds(double uptimeSeconds)
{
    return static_cast<int64_t>(uptimeSeconds * 1e9);
}

bool LineOwnedLifecycleGate::isExpired(int64_t storedExpiry, double nowSeconds)
{
    return storedExpiry <= 0 || storedExpiry < nanoseconds(nowSeconds);
}

} // namespace pictokey
