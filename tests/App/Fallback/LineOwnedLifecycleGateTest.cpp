#include "App/Fallback/LineOwnedLifecycleGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>
#include <vector>

namespace pictokey::testing {
namespace {

TEST(LineOwnedLifecycleGate, StartsAtZero)
{
    LineOwnedLifecycleGate gate;
    EXPECT_EQ(gate.load(), 0);
}

TEST(LineOwnedLifecycleGate, OfManyRacingClaimsExactlyOneWins)
{
    for (int round = 0; round < 50; ++round) {
        LineOwnedLifecycleGate gate;
        std::atomic<int> winners{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        threads.reserve(8);
        for (int i = 0; i < 8; ++i) {
            threads.emplace_back([&] {
                while (!go.load()) { }
                if (gate.claim())
                    ++winners;
            });
        }
        go = true;
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(winners.load(), 1);
        EXPECT_FALSE(gate.claim());
        EXPECT_EQ(gate.load(), 1);
    }
}

TEST(LineOwnedLifecycleGate, AStoreRacingAnAddEndsAtOneOfTheTwoOrders)
{
    for (int round = 0; round < 200; ++round) {
        LineOwnedLifecycleGate gate;
        std::atomic<bool> go{false};
        std::thread storer([&] {
            while (!go.load()) { }
            gate.store(5);
        });
        std::thread adder([&] {
            while (!go.load()) { }
            gate.add(1);
        });
        go = true;
        storer.join();
        adder.join();
        const int64_t value = gate.load();
        EXPECT_TRUE(value == 5 || value == 6) << value;
    }
}

TEST(LineOwnedLifecycleGate, ConcurrentAddsAreNeverLost)
{
    LineOwnedLifecycleGate gate;
    std::vector<std::thread> threads;
    threads.reserve(4);
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            for (int n = 0; n < 10000; ++n)
                gate.add(1);
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(gate.load(), 40000);
    EXPECT_EQ(gate.add(-1), 39999);
}

TEST(LineOwnedLifecycleGate, ACompareAndSwapOnAnotherValueChangesNothing)
{
    LineOwnedLifecycleGate gate;
    gate.store(8);
    EXPECT_FALSE(gate.compareAndSwap(7, 0));
    EXPECT_EQ(gate.load(), 8);
    EXPECT_TRUE(gate.compareAndSwap(8, 0));
    EXPECT_EQ(gate.load(), 0);
}

TEST(LineOwnedLifecycleGate, LatchBitsAreIndependent)
{
    LineOwnedLifecycleGate gate;
    gate.setBit(1);
    gate.setBit(2);
    EXPECT_EQ(gate.load(), 3);
    gate.clearBit(1);
    EXPECT_EQ(gate.load(), 2);
    gate.clearBit(1);
    EXPECT_EQ(gate.load(), 2);
}

TEST(LineOwnedLifecycleGate, AdvanceCountsUpByOne)
{
    LineOwnedLifecycleGate gate;
    gate.advance();
    gate.advance();
    EXPECT_EQ(gate.load(), 2);
}

TEST(LineOwnedLifecycleGate, AnExpiryCellHoldingZeroIsAlwaysExpired)
{
    EXPECT_TRUE(LineOwnedLifecycleGate::isExpired(0, 0.0));
    EXPECT_TRUE(LineOwnedLifecycleGate::isExpired(-5, 0.0));
    const int64_t expiry = LineOwnedLifecycleGate::nanoseconds(1000.25);
    EXPECT_EQ(expiry, 1'000'250'000'000);
    EXPECT_FALSE(LineOwnedLifecycleGate::isExpired(expiry, 1000.25));
    EXPECT_TRUE(LineOwnedLifecycleGate::isExpired(expiry, 1000.26));
    EXPECT_EQ(LineOwnedLifecycleGate::nanoseconds(1.9999999999), 1'999'999'999); // truncated
}

} // namespace
} // namespace pictokey::testing
