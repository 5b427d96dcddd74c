#include "Foundation/Clock.h"
#include "Foundation/MainQueue.h"
#include "Foundation/Semaphore.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace pictokey;

namespace {

// ---------------------------------------------------------------------------
// Clock

TEST(SystemClockTest, UptimeIsMonotonicAndAgreesWithNanoseconds)
{
    SystemClock clock;
    const double a = clock.uptime();
    const int64_t ns = clock.uptimeNanoseconds();
    const double b = clock.uptime();
    EXPECT_LE(a, b);
    EXPECT_GE(double(ns) / 1e9, a - 1e-6);
    EXPECT_LE(double(ns) / 1e9, b + 1e-6);
    EXPECT_GT(a, 0.0);
}

TEST(SystemClockTest, WallClockAndDateAreUtcNow)
{
    const Clock& clock = Clock::system();
    const double wall = clock.wallSeconds();
    const QDateTime reference = QDateTime::currentDateTimeUtc();
    EXPECT_NEAR(wall, reference.toMSecsSinceEpoch() / 1000.0, 5.0);

    const QDateTime now = clock.now();
    EXPECT_EQ(now.timeSpec(), Qt::UTC);
    EXPECT_LE(std::abs(now.secsTo(reference)), 5);
    EXPECT_EQ(&Clock::system(), &Clock::system());
}

TEST(ManualClockTest, MovesOnlyWhenToldAndKeepsWallWithUptime)
{
    ManualClock clock(100.0, 1'800'000'000.0);
    EXPECT_DOUBLE_EQ(clock.uptime(), 100.0);
    EXPECT_EQ(clock.uptimeNanoseconds(), 100'000'000'000);

    clock.advance(2.5);
    EXPECT_DOUBLE_EQ(clock.uptime(), 102.5);
    EXPECT_DOUBLE_EQ(clock.wallSeconds(), 1'800'000'002.5);
    EXPECT_EQ(clock.now(), QDateTime::fromMSecsSinceEpoch(1'800'000'002'500LL, Qt::UTC));

    clock.advanceTo(110.0);
    EXPECT_DOUBLE_EQ(clock.uptime(), 110.0);
    EXPECT_DOUBLE_EQ(clock.wallSeconds(), 1'800'000'010.0);

    clock.setWallSeconds(0);
    EXPECT_DOUBLE_EQ(clock.uptime(), 110.0);
    EXPECT_EQ(clock.now(), QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC));
    clock.setUptime(5);
    EXPECT_DOUBLE_EQ(clock.uptime(), 5.0);
    EXPECT_DOUBLE_EQ(clock.wallSeconds(), 0.0);
}

TEST(ManualClockTest, ConcurrentAdvancesAreNotLost)
{
    ManualClock clock(0, 0);
    std::vector<std::thread> threads;
    threads.reserve(4);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i)
                clock.advance(1.0);
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_DOUBLE_EQ(clock.uptime(), 40000.0);
    EXPECT_DOUBLE_EQ(clock.wallSeconds(), 40000.0);
}

// ---------------------------------------------------------------------------
// VirtualMainQueue

class VirtualQueueTest : public ::testing::Test {
protected:
    ManualClock clock{1000.0};
    VirtualMainQueue queue{clock};
    std::vector<std::string> log;

    MainQueue::Task record(const std::string& name)
    {
        return [this, name] { log.push_back(name); };
    }
};

TEST_F(VirtualQueueTest, NothingRunsUntilTheQueueIsDriven)
{
    queue.post(record("a"));
    queue.postAfter(0, record("b"));
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(queue.pendingCount(), 2u);
    queue.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(queue.pendingCount(), 0u);
    EXPECT_DOUBLE_EQ(clock.uptime(), 1000.0);
}

TEST_F(VirtualQueueTest, RepeatingTimerFiresSixTimesInNineTenthsAndNotAfterInvalidate)
{
    std::vector<double> fireTimes;
    TimerHandle timer = queue.scheduleRepeating(0.15, [&] { fireTimes.push_back(clock.uptime()); });
    queue.advance(0.9);
    ASSERT_EQ(fireTimes.size(), 6u);
    for (size_t i = 0; i < fireTimes.size(); ++i)
        EXPECT_NEAR(fireTimes[i], 1000.0 + 0.15 * double(i + 1), 1e-9) << i;
    EXPECT_DOUBLE_EQ(clock.uptime(), 1000.9);

    EXPECT_TRUE(timer->isValid());
    timer->invalidate();
    EXPECT_FALSE(timer->isValid());
    queue.advance(10);
    EXPECT_EQ(fireTimes.size(), 6u);
    EXPECT_EQ(queue.pendingCount(), 0u);
}

TEST_F(VirtualQueueTest, RepeatingTimerDoesNotDriftOverManySmallSteps)
{
    int fires = 0;
    double last = 0;
    queue.scheduleRepeating(0.1, [&] {
        ++fires;
        last = clock.uptime();
    });
    for (int i = 0; i < 3000; ++i)
        queue.advance(0.01); // 30 s in steps that accumulate floating error
    EXPECT_EQ(fires, 300);
    EXPECT_NEAR(last, 1000.0 + 300 * 0.1, 1e-6);
}

TEST_F(VirtualQueueTest, RepeatingTimerDoesNotAccumulateErrorOverManyFires)
{
    // Adding 0.1 a hundred thousand times drifts by about 2e-8 s; the count must still be exact.
    int fires = 0;
    double last = 0;
    queue.scheduleRepeating(0.1, [&] {
        ++fires;
        last = clock.uptime();
    });
    queue.advance(10000.0);
    EXPECT_EQ(fires, 100000);
    EXPECT_NEAR(last, 11000.0, 1e-9);
}

TEST_F(VirtualQueueTest, RepeatingTimerCanInvalidateItselfFromItsOwnBlock)
{
    int fires = 0;
    TimerHandle timer;
    timer = queue.scheduleRepeating(1.0, [&] {
        if (++fires == 3)
            timer->invalidate();
    });
    queue.advance(10);
    EXPECT_EQ(fires, 3);
    EXPECT_FALSE(timer->isValid());
    EXPECT_EQ(queue.pendingCount(), 0u);
}

TEST_F(VirtualQueueTest, CancelledTokenNeverRuns)
{
    bool ran = false;
    TimerHandle token = queue.postAfter(0.5, [&] { ran = true; });
    queue.advance(0.2);
    token->cancel();
    EXPECT_FALSE(token->isValid());
    EXPECT_EQ(queue.pendingCount(), 0u);
    queue.advance(5);
    queue.runAll();
    EXPECT_FALSE(ran);
}

TEST_F(VirtualQueueTest, CancelFromEarlierWorkAtTheSameTimeStopsLaterWork)
{
    TimerHandle second;
    queue.postAfter(1.0, [&] {
        log.push_back("first");
        second->cancel();
    });
    second = queue.postAfter(1.0, record("second"));
    queue.advance(1.0);
    EXPECT_EQ(log, (std::vector<std::string>{"first"}));
}

TEST_F(VirtualQueueTest, OneShotIsInvalidOnceItRanAndDroppingTheHandleDoesNotCancel)
{
    TimerHandle kept = queue.postAfter(1.0, record("kept"));
    queue.postAfter(1.0, record("dropped-handle")); // handle discarded at once
    queue.advance(1.0);
    EXPECT_EQ(log, (std::vector<std::string>{"kept", "dropped-handle"}));
    EXPECT_FALSE(kept->isValid());
    kept->invalidate(); // harmless afterwards
}

TEST_F(VirtualQueueTest, EqualTimesRunInPostingOrderAndTimesInOrder)
{
    queue.postAfter(2.0, record("c1"));
    queue.postAfter(1.0, record("b1"));
    queue.postAfter(2.0, record("c2"));
    queue.post(record("a"));
    queue.postAfter(1.0, record("b2"));
    queue.postAfter(2.0, record("c3"));
    queue.advance(2.0);
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b1", "b2", "c1", "c2", "c3"}));
}

TEST_F(VirtualQueueTest, WorkPostedNowFromRunningWorkRunsAfterWorkAlreadyDue)
{
    queue.postAfter(1.0, [&] {
        log.push_back("first");
        queue.post(record("posted-by-first"));
        queue.postAfter(0, record("posted-after-zero"));
    });
    queue.postAfter(1.0, record("second"));
    queue.postAfter(1.0, record("third"));
    queue.advance(1.0);
    EXPECT_EQ(log, (std::vector<std::string>{"first", "second", "third", "posted-by-first", "posted-after-zero"}));

    log.clear();
    queue.post([&] {
        log.push_back("x");
        queue.post(record("x-child"));
    });
    queue.post(record("y"));
    queue.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"x", "y", "x-child"}));
}

TEST_F(VirtualQueueTest, AdvanceMovesTheClockToEachDueTimeThenToTheEnd)
{
    std::vector<double> seen;
    auto note = [&] { seen.push_back(clock.uptime()); };
    queue.postAfter(0.3, note);
    queue.postAfter(0.1, note);
    queue.advance(0.5);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_DOUBLE_EQ(seen[0], 1000.1);
    EXPECT_DOUBLE_EQ(seen[1], 1000.3);
    EXPECT_DOUBLE_EQ(clock.uptime(), 1000.5);
    EXPECT_DOUBLE_EQ(clock.wallSeconds(), 1'800'000'000.5);
}

TEST_F(VirtualQueueTest, WorkPostedWhileAdvancingRunsAtItsOwnTimeWithinTheSpan)
{
    std::vector<std::pair<std::string, double>> runs;
    queue.postAfter(1.0, [&] {
        runs.emplace_back("outer", clock.uptime());
        queue.postAfter(0.5, [&] { runs.emplace_back("inside-span", clock.uptime()); });
        queue.postAfter(5.0, [&] { runs.emplace_back("beyond-span", clock.uptime()); });
    });
    queue.postAfter(1.2, [&] { runs.emplace_back("later", clock.uptime()); });
    queue.postAfter(1.7, [&] { runs.emplace_back("after-inner", clock.uptime()); });
    queue.advance(2.0);
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[0].first, "outer");
    EXPECT_EQ(runs[1].first, "later");
    EXPECT_EQ(runs[2].first, "inside-span");
    EXPECT_DOUBLE_EQ(runs[2].second, 1001.5);
    EXPECT_EQ(runs[3].first, "after-inner");
    EXPECT_EQ(queue.pendingCount(), 1u);

    queue.advance(3.9);
    EXPECT_EQ(runs.size(), 4u);
    queue.advance(0.1);
    ASSERT_EQ(runs.size(), 5u);
    EXPECT_EQ(runs[4].first, "beyond-span");
    EXPECT_NEAR(runs[4].second, 1006.0, 1e-9);
}

TEST_F(VirtualQueueTest, RunUntilIdleRunsOnlyWhatIsDueNow)
{
    queue.post([&] {
        log.push_back("now");
        queue.postAfter(0.01, record("later"));
    });
    queue.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"now"}));
    EXPECT_EQ(queue.pendingCount(), 1u);
    EXPECT_DOUBLE_EQ(clock.uptime(), 1000.0);
}

TEST_F(VirtualQueueTest, RunAllDrainsChainsAndStopsAtTheHorizon)
{
    int chain = 0;
    std::function<void()> step = [&] {
        if (++chain < 5)
            queue.postAfter(10, step);
    };
    queue.postAfter(10, step);
    queue.runAll();
    EXPECT_EQ(chain, 5);
    EXPECT_DOUBLE_EQ(clock.uptime(), 1050.0);

    int ticks = 0;
    TimerHandle endless = queue.scheduleRepeating(1.0, [&] { ++ticks; });
    queue.runAll(10.0);
    EXPECT_EQ(ticks, 10);
    EXPECT_DOUBLE_EQ(clock.uptime(), 1060.0);
    endless->invalidate();
}

TEST_F(VirtualQueueTest, NonPositiveRepeatIntervalDoesNotStarveTheQueue)
{
    int ticks = 0;
    TimerHandle timer = queue.scheduleRepeating(0, [&] { ++ticks; });
    queue.runUntilIdle(); // must return
    EXPECT_EQ(ticks, 0);
    queue.advance(0.01);
    EXPECT_GT(ticks, 0);
    EXPECT_LE(ticks, 10);
    timer->invalidate();
}

TEST_F(VirtualQueueTest, PostFromAnotherThreadRunsOnlyWhenDriven)
{
    EXPECT_TRUE(queue.isMainThread());
    std::atomic<bool> otherThreadIsMain{true};
    std::atomic<int> ran{0};
    std::thread other([&] {
        otherThreadIsMain = queue.isMainThread();
        for (int i = 0; i < 100; ++i)
            queue.post([&] { ++ran; });
    });
    other.join();
    EXPECT_FALSE(otherThreadIsMain.load());
    EXPECT_EQ(ran.load(), 0);
    EXPECT_EQ(queue.pendingCount(), 100u);
    queue.runUntilIdle();
    EXPECT_EQ(ran.load(), 100);
}

TEST_F(VirtualQueueTest, HandleOutlivingTheQueueCanStillBeInvalidated)
{
    TimerHandle handle;
    {
        ManualClock otherClock;
        VirtualMainQueue shortLived(otherClock);
        handle = shortLived.postAfter(1, [] {});
    }
    handle->invalidate();
    EXPECT_FALSE(handle->isValid());
}

// ---------------------------------------------------------------------------
// QtMainQueue: the real event loop, always with a bounded wait.

// Runs the event loop until done() or the bound passes; true when done() came true.
bool spinUntil(const std::function<bool()>& done, int boundMs = 5000)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start(1);
    QTimer::singleShot(boundMs, &loop, &QEventLoop::quit);
    if (!done())
        loop.exec();
    return done();
}

TEST(QtMainQueueTest, PostFromAnotherThreadReachesTheCreatingThread)
{
    QtMainQueue queue(Clock::system());
    EXPECT_TRUE(queue.isMainThread());
    EXPECT_EQ(&queue.clock(), &Clock::system());

    std::vector<int> order;
    bool onMain = true;
    std::atomic<bool> workerIsMain{true};
    std::thread worker([&] {
        workerIsMain = queue.isMainThread();
        for (int i = 0; i < 3; ++i)
            queue.post([&, i] {
                onMain = onMain && QThread::currentThread() == QCoreApplication::instance()->thread();
                order.push_back(i);
            });
    });
    worker.join();
    EXPECT_FALSE(workerIsMain.load());
    ASSERT_TRUE(spinUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(onMain);
}

// What a posted closure captured dies on the queue's thread, never on the posting thread (Qt may drop
// its copy of the call there, after the queue's thread ran it): a destructor that posts or cancels
// work could otherwise deadlock the poster. The main loop runs while the worker posts, so some
// closures run before the post returns.
TEST(QtMainQueueTest, APostedClosureIsDestroyedOnTheQueueThreadOnly)
{
    QtMainQueue queue(Clock::system());
    struct Witness {
        std::atomic<int>* elsewhere = nullptr;
        ~Witness()
        {
            if (elsewhere && QThread::currentThread() != QCoreApplication::instance()->thread())
                ++*elsewhere;
        }
    };
    constexpr int posts = 5000;
    std::atomic<int> elsewhere{0};
    std::atomic<int> ran{0};
    std::atomic<bool> posted{false};
    std::thread worker([&] {
        for (int i = 0; i < posts; ++i) {
            auto witness = std::make_shared<Witness>();
            witness->elsewhere = &elsewhere;
            queue.post([witness = std::move(witness), &ran] { ++ran; });
        }
        posted = true;
    });
    ASSERT_TRUE(spinUntil([&] { return posted.load() && ran.load() == posts; }, 20000));
    worker.join();
    EXPECT_EQ(elsewhere.load(), 0) << "closures destroyed off the queue's thread";
}

TEST(QtMainQueueTest, PostAfterFiresAndCancelledDoesNot)
{
    QtMainQueue queue(Clock::system());
    bool cancelledRan = false;
    bool fired = false;
    TimerHandle cancelled = queue.postAfter(0.01, [&] { cancelledRan = true; });
    cancelled->cancel();

    const double start = Clock::system().uptime();
    double firedAt = 0;
    TimerHandle timer = queue.postAfter(0.03, [&] {
        fired = true;
        firedAt = Clock::system().uptime();
    });
    ASSERT_TRUE(spinUntil([&] { return fired; }));
    EXPECT_GE(firedAt - start, 0.025);
    EXPECT_FALSE(timer->isValid());
    EXPECT_FALSE(cancelledRan);
}

TEST(QtMainQueueTest, TimerScheduledFromAnotherThreadFiresOnTheQueueThreadAndCancelsFromThere)
{
    QtMainQueue queue(Clock::system());
    std::atomic<bool> fired{false};
    std::atomic<bool> cancelledRan{false};
    bool onMain = false;
    std::thread worker([&] {
        queue.postAfter(0.01, [&] {
            onMain = queue.isMainThread();
            fired = true;
        });
        TimerHandle cancelled = queue.postAfter(0.005, [&] { cancelledRan = true; });
        cancelled->invalidate();
    });
    worker.join();
    ASSERT_TRUE(spinUntil([&] { return fired.load(); }));
    EXPECT_TRUE(onMain);
    // The cancelled one was due before the one that fired.
    EXPECT_FALSE(cancelledRan.load());
}

TEST(QtMainQueueTest, RepeatingStopsWhenItInvalidatesItself)
{
    QtMainQueue queue(Clock::system());
    int fires = 0;
    bool settled = false;
    TimerHandle timer;
    timer = queue.scheduleRepeating(0.005, [&] {
        if (++fires == 3) {
            timer->invalidate();
            // Several more periods pass before the check below runs.
            queue.postAfter(0.05, [&] { settled = true; });
        }
    });
    ASSERT_TRUE(spinUntil([&] { return settled; }));
    EXPECT_EQ(fires, 3);
    EXPECT_FALSE(timer->isValid());
}

TEST(QtMainQueueTest, SharedIsAQtQueueOnTheAppThreadUnlessReplaced)
{
    MainQueue::setShared(nullptr);
    std::atomic<MainQueue*> fromWorker{nullptr};
    std::thread worker([&] { fromWorker = &MainQueue::shared(); }); // first use off the main thread
    worker.join();
    MainQueue& shared = MainQueue::shared();
    EXPECT_EQ(fromWorker.load(), &shared);
    EXPECT_NE(dynamic_cast<QtMainQueue*>(&shared), nullptr);
    EXPECT_TRUE(shared.isMainThread());
    EXPECT_EQ(&shared.clock(), &Clock::system());

    bool ran = false;
    shared.post([&] { ran = true; });
    EXPECT_TRUE(spinUntil([&] { return ran; }));

    ManualClock clock;
    auto virtualQueue = std::make_shared<VirtualMainQueue>(clock);
    MainQueue::setShared(virtualQueue);
    EXPECT_EQ(&MainQueue::shared(), virtualQueue.get());
    MainQueue::setShared(nullptr);
    EXPECT_NE(&MainQueue::shared(), virtualQueue.get());
}

} // namespace
