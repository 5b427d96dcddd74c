#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

namespace pictokey {

// One shared 64-bit cell handed between threads without a lock: a claim-once
// flag, a generation or epoch counter, a small state code, a counter of
// outstanding work, a set of latch bits, or an expiry in nanoseconds. Every
// operation is sequentially consistent. Owners share a gate by pointer
// (std::shared_ptr), so escaping closures keep the one cell alive.
class LineOwnedLifecycleGate {
public:
    LineOwnedLifecycleGate() = default; // the cell holds 0
    LineOwnedLifecycleGate(const LineOwnedLifecycleGate&) = delete;
    LineOwnedLifecycleGate& operator=(const LineOwnedLifecycleGate&) = delete;

    int64_t load() const;
    // Unconditional replace, as a compare-and-swap loop.
    void store(int64_t value);
    // Atomic add; the new value.
    int64_t add(int64_t delta);
    // 0 to 1, once: true only for the caller that made the change.
    bool claim();
    // One attempt; true when the cell held `expected` and now holds `desired`.
    bool compareAndSwap(int64_t expected, int64_t desired);

    // The composite steps, each one atomic read-modify-write, so that they hold even where the
    // writers are not ordered.
    void advance(); // v + 1; v must be below INT64_MAX
    void setBit(int64_t bit);
    void clearBit(int64_t bit);

    // Expiry cells: uptime seconds as nanoseconds, truncated towards zero; 0 or less is expired.
    static int64_t nanoseconds(double uptimeSeconds);
    static bool isExpired(int64_t storedExpiry, double nowSeconds);

private:
    // One heap cell, allocated with the gate and freed with it.
    std::unique_ptr<std::atomic<int64_t>> cell_ = std::make_unique<std::atomic<int64_t>>(0);
};

using LifecycleGatePtr = std::shared_ptr<LineOwnedLifecycleGate>;

} // namespace pictokey
