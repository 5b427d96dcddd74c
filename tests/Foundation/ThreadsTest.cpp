#include "Foundation/RunLoopThread.h"
#include "Foundation/Semaphore.h"
#include "Foundation/SerialQueue.h"
#include "Foundation/ThreadName.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace pictokey;

namespace {

// Every wait in these tests is bounded: a broken queue fails the test instead of hanging it.
constexpr double bound = 5.0;

std::string currentThreadName()
{
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// ---------------------------------------------------------------------------
// Semaphore

TEST(SemaphoreTest, CountsSignalsAndTimesOut)
{
    Semaphore semaphore(1);
    EXPECT_TRUE(semaphore.waitFor(0)); // the initial count
    EXPECT_FALSE(semaphore.waitFor(0));
    EXPECT_FALSE(semaphore.waitFor(0.01));
    EXPECT_FALSE(semaphore.waitFor(-1));

    semaphore.signal();
    semaphore.signal();
    semaphore.wait();
    EXPECT_TRUE(semaphore.waitFor(0));
    EXPECT_FALSE(semaphore.waitFor(0));
}

TEST(SemaphoreTest, WakesAWaiterOnAnotherThread)
{
    Semaphore ready;
    Semaphore go;
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        ready.signal();
        woke = go.waitFor(bound);
    });
    ASSERT_TRUE(ready.waitFor(bound));
    go.signal();
    waiter.join();
    EXPECT_TRUE(woke.load());
}

// ---------------------------------------------------------------------------
// Thread names

TEST(ThreadNameTest, KeepsFifteenBytesCutOnACharacterBoundary)
{
    const std::pair<QString, std::string> cases[] = {
        {QStringLiteral("short"), "short"},
        {QStringLiteral("Pictokey.keyboard-events"), "Pictokey.keyboa"},
        {QStringLiteral("Pictokey.鍵盤輸入"), "Pictokey.鍵盤"}, // 15 bytes end exactly after a character
        {QStringLiteral("Pictokey1.鍵盤"), "Pictokey1.鍵"},     // byte 15 falls inside 盤: it goes whole
    };
    for (const auto& [name, expected] : cases) {
        std::string named;
        std::thread([&] {
            nameCurrentThread(name);
            named = currentThreadName();
        }).join();
        EXPECT_EQ(named, expected) << name.toStdString();
    }
}

// ---------------------------------------------------------------------------
// SerialQueue

TEST(SerialQueueTest, RunsAsyncWorkInOrderOnItsOwnNamedThread)
{
    SerialQueue queue(QStringLiteral("Pictokey.serial-queue-test"));
    EXPECT_EQ(queue.label(), QStringLiteral("Pictokey.serial-queue-test"));
    EXPECT_FALSE(queue.isCurrent());

    std::vector<int> order; // touched only on the queue
    std::set<std::thread::id> threads;
    std::string name;
    bool current = false;
    for (int i = 0; i < 200; ++i)
        queue.async([&, i] {
            order.push_back(i);
            threads.insert(std::this_thread::get_id());
            if (i == 0) {
                name = currentThreadName();
                current = queue.isCurrent();
            }
        });
    Semaphore done;
    queue.async([&] { done.signal(); });
    ASSERT_TRUE(done.waitFor(bound));

    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_NE(*threads.begin(), std::this_thread::get_id());
    EXPECT_EQ(name, "Pictokey.serial"); // pthread names keep 15 bytes
    EXPECT_TRUE(current);
}

TEST(SerialQueueTest, SyncWaitsForTheBlockAfterEarlierWork)
{
    SerialQueue queue(QStringLiteral("sync"));
    Semaphore release;
    std::vector<std::string> order;
    queue.async([&] {
        release.waitFor(bound); // holds the queue until the caller is inside sync
        order.push_back("async");
    });
    std::thread releaser([&] { release.signal(); });
    queue.sync([&] { order.push_back("sync"); });
    releaser.join();
    EXPECT_EQ(order, (std::vector<std::string>{"async", "sync"}));
}

TEST(SerialQueueTest, SyncFromTheQueueItselfRunsInline)
{
    SerialQueue queue(QStringLiteral("reentrant"));
    std::vector<std::string> order;
    queue.sync([&] {
        order.push_back("outer-begin");
        queue.sync([&] { order.push_back("inner"); }); // would deadlock if it queued
        order.push_back("outer-end");
    });
    EXPECT_EQ(order, (std::vector<std::string>{"outer-begin", "inner", "outer-end"}));
}

TEST(SerialQueueTest, SyncHandsTheBlocksExceptionToTheCaller)
{
    SerialQueue queue(QStringLiteral("throws"));
    EXPECT_THROW(queue.sync([] { throw std::runtime_error("boom"); }), std::runtime_error);
    bool ran = false;
    queue.sync([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(SerialQueueTest, DestructorFinishesQueuedWork)
{
    std::atomic<int> ran{0};
    {
        SerialQueue queue(QStringLiteral("drain"));
        Semaphore gate;
        queue.async([&] { gate.waitFor(bound); });
        for (int i = 0; i < 50; ++i)
            queue.async([&] { ++ran; });
        gate.signal();
    }
    EXPECT_EQ(ran.load(), 50);
}

TEST(SerialQueueTest, DestroyedByItsOwnWorkStillFinishesTheRest)
{
    auto queue = std::make_unique<SerialQueue>(QStringLiteral("self"));
    std::atomic<int> ran{0};
    Semaphore last;
    Semaphore hold;
    SerialQueue* raw = queue.get();
    raw->async([&] { hold.waitFor(bound); });
    raw->async([&, owned = std::shared_ptr<SerialQueue>(std::move(queue))]() mutable { owned.reset(); });
    raw->async([&] {
        ++ran;
        last.signal();
    });
    hold.signal();
    ASSERT_TRUE(last.waitFor(bound));
    EXPECT_EQ(ran.load(), 1);
}

// ---------------------------------------------------------------------------
// RunLoopThread

TEST(RunLoopThreadTest, BlocksRunInOrderOnTheLoopThread)
{
    RunLoopThread loop(QStringLiteral("Pictokey.keyboard-events"));
    EXPECT_TRUE(loop.isRunning());
    EXPECT_FALSE(loop.isCurrent());
    EXPECT_EQ(RunLoopThread::current(), nullptr);

    std::mutex mutex;
    std::vector<int> order;
    std::set<std::thread::id> threads;
    std::string name;
    RunLoopThread* current = nullptr;
    bool isCurrent = false;
    std::vector<std::thread> posters;
    // Several posting threads; each one's blocks must keep their relative order.
    for (int p = 0; p < 3; ++p)
        posters.emplace_back([&, p] {
            for (int i = 0; i < 100; ++i)
                EXPECT_TRUE(loop.perform([&, p, i] {
                    std::lock_guard lock(mutex);
                    order.push_back(p * 1000 + i);
                    threads.insert(std::this_thread::get_id());
                }));
        });
    for (auto& poster : posters)
        poster.join();
    Semaphore done;
    loop.perform([&] {
        name = currentThreadName();
        current = RunLoopThread::current();
        isCurrent = loop.isCurrent();
        done.signal();
    });
    ASSERT_TRUE(done.waitFor(bound));

    std::lock_guard lock(mutex);
    ASSERT_EQ(order.size(), 300u);
    std::vector<int> next(3, 0);
    for (int value : order) {
        const int p = value / 1000;
        EXPECT_EQ(value % 1000, next[p]++);
    }
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_NE(*threads.begin(), std::this_thread::get_id());
    EXPECT_EQ(name, "Pictokey.keyboa");
    EXPECT_EQ(current, &loop);
    EXPECT_TRUE(isCurrent);
}

TEST(RunLoopThreadTest, StopFromAnotherThreadEndsItAndLaterPerformIsRefused)
{
    RunLoopThread loop(QStringLiteral("stop-test"));
    Semaphore ran;
    ASSERT_TRUE(loop.perform([&] { ran.signal(); }));
    ASSERT_TRUE(ran.waitFor(bound));

    std::thread stopper([&] { loop.stop(); });
    stopper.join();
    loop.join(); // returns only because the loop ended
    EXPECT_FALSE(loop.isRunning());
    bool late = false;
    EXPECT_FALSE(loop.perform([&] { late = true; }));
    EXPECT_EQ(loop.watchReadable(0, [] {}), 0);
    loop.stop(); // again: harmless
    loop.join();
    EXPECT_FALSE(late);
}

TEST(RunLoopThreadTest, StopFromInsideABlockDropsTheRest)
{
    RunLoopThread loop(QStringLiteral("stop-inside"));
    Semaphore hold;
    std::atomic<int> ran{0};
    loop.perform([&] { hold.waitFor(bound); });
    loop.perform([&] {
        ++ran;
        loop.stop();
    });
    loop.perform([&] { ++ran; }); // accepted, then dropped by stop()
    hold.signal();
    loop.join();
    EXPECT_EQ(ran.load(), 1);
    EXPECT_FALSE(loop.perform([] {}));
}

class RunLoopThreadPipeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0); }
    void TearDown() override
    {
        for (int fd : fds)
            if (fd >= 0)
                close(fd);
    }
    void writeByte() { ASSERT_EQ(write(fds[1], "x", 1), 1); }
    int readEnd() const { return fds[0]; }
    int fds[2] = {-1, -1};
};

TEST_F(RunLoopThreadPipeTest, ReadableDescriptorIsReportedOnTheLoopThread)
{
    RunLoopThread loop(QStringLiteral("watch"));
    Semaphore reported;
    std::atomic<int> bytes{0};
    std::atomic<bool> onLoop{false};
    const int id = loop.watchReadable(readEnd(), [&] {
        onLoop = loop.isCurrent();
        char buffer[16];
        const ssize_t n = read(readEnd(), buffer, sizeof buffer);
        if (n > 0) {
            bytes += int(n);
            reported.signal();
        }
    });
    ASSERT_GT(id, 0);
    EXPECT_FALSE(reported.waitFor(0.02)); // nothing written yet
    writeByte();
    ASSERT_TRUE(reported.waitFor(bound));
    EXPECT_TRUE(onLoop.load());
    writeByte();
    ASSERT_TRUE(reported.waitFor(bound));
    EXPECT_EQ(bytes.load(), 2);
}

TEST_F(RunLoopThreadPipeTest, UnwatchStopsReports)
{
    RunLoopThread loop(QStringLiteral("unwatch"));
    std::atomic<int> calls{0};
    Semaphore first;
    const int id = loop.watchReadable(readEnd(), [&] { // never drains: level-triggered
        if (++calls == 1)
            first.signal();
    });
    writeByte();
    ASSERT_TRUE(first.waitFor(bound));
    // Unwatch from the loop itself, so no report can be in flight afterwards.
    Semaphore unwatched;
    loop.perform([&] {
        loop.unwatch(id);
        unwatched.signal();
    });
    ASSERT_TRUE(unwatched.waitFor(bound));
    const int after = calls.load();
    // Several more loop turns: the still-readable pipe must not be reported again.
    for (int i = 0; i < 5; ++i) {
        Semaphore turn;
        loop.perform([&] { turn.signal(); });
        ASSERT_TRUE(turn.waitFor(bound));
    }
    EXPECT_EQ(calls.load(), after);
}

TEST_F(RunLoopThreadPipeTest, HangUpCountsAsReadable)
{
    RunLoopThread loop(QStringLiteral("hangup"));
    Semaphore eof;
    std::atomic<int> id{0}; // the pipe's hang-up orders this, but the sanitizer cannot see it
    id = loop.watchReadable(readEnd(), [&] {
        char c;
        if (read(readEnd(), &c, 1) == 0) {
            loop.unwatch(id);
            eof.signal();
        }
    });
    close(fds[1]);
    fds[1] = -1;
    EXPECT_TRUE(eof.waitFor(bound));
}

TEST(RunLoopThreadTest, DestructorStopsAndJoins)
{
    std::atomic<bool> late{false};
    Semaphore started;
    Semaphore hold;
    {
        RunLoopThread loop(QStringLiteral("scoped"));
        loop.perform([&] {
            started.signal();
            // Stay busy until the destructor has stopped the loop (bounded).
            for (int i = 0; i < 5000 && loop.isRunning(); ++i)
                hold.waitFor(0.001);
        });
        loop.perform([&] { late = true; });
        ASSERT_TRUE(started.waitFor(bound));
    } // the second block is dropped: stop() discards pending work
    EXPECT_FALSE(late.load());
}

} // namespace

// Qt starts a process with a clone that shares the parent's memory, while other threads of the program run. The
// parent goes on as before: the running threads and a thread started afterwards work (under ThreadSanitizer only
// with the clone shim its runs preload).
TEST(ProcessStartTest, ThreadsWorkAfterAProcessWasStarted)
{
    SerialQueue running(QStringLiteral("Pictokey.test-running"));
    running.sync([] {});
    QProcess process;
    process.start(QStringLiteral("true"), {});
    ASSERT_TRUE(process.waitForFinished(int(bound * 1000)));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    std::atomic<int> ran{0};
    running.sync([&ran] { ++ran; });
    std::thread thread([&ran] { ++ran; });
    thread.join();
    SerialQueue later(QStringLiteral("Pictokey.test-later"));
    later.sync([&ran] { ++ran; });
    EXPECT_EQ(ran.load(), 3);
}
