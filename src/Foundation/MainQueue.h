#pragma once
#include <functional>
#include <memory>

class QThread;

namespace pictokey {

class Clock;

// Handle of delayed or repeating work. Invalidating it guarantees the work never
// runs again; it is safe to invalidate from inside the work itself.
class Timer {
public:
    virtual ~Timer() = default;
    virtual void invalidate() = 0;
    virtual bool isValid() const = 0;
    void cancel() { invalidate(); }
};
using TimerHandle = std::shared_ptr<Timer>;

// The main thread's queue. Every delay of the program schedules through it so
// tests can run on virtual time.
class MainQueue {
public:
    using Task = std::function<void()>;
    virtual ~MainQueue() = default;

    virtual void post(Task task) = 0;                                      // any thread
    virtual TimerHandle postAfter(double seconds, Task task) = 0;          // any thread
    virtual TimerHandle scheduleRepeating(double interval, Task task) = 0; // first run after one interval
    virtual bool isMainThread() const = 0;
    virtual const Clock& clock() const = 0;

    // The queue of the running program (a QtMainQueue on the system clock, on the
    // application's thread, unless replaced).
    static MainQueue& shared();
    static void setShared(std::shared_ptr<MainQueue> queue);
};

// Production queue on the Qt event loop of the thread that created it.
class QtMainQueue final : public MainQueue {
public:
    explicit QtMainQueue(const Clock& clock);
    QtMainQueue(const Clock& clock, QThread* thread); // on the event loop of another thread
    ~QtMainQueue() override;
    void post(Task task) override;
    TimerHandle postAfter(double seconds, Task task) override;
    TimerHandle scheduleRepeating(double interval, Task task) override;
    bool isMainThread() const override;
    const Clock& clock() const override;

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

class ManualClock;

// Test queue on a ManualClock: nothing runs until advance() or runUntilIdle().
// Work runs in time order, FIFO among equal times; work posted while advancing
// runs at its own due time if that lies within the advanced span.
class VirtualMainQueue final : public MainQueue {
public:
    explicit VirtualMainQueue(ManualClock& clock);
    ~VirtualMainQueue() override;
    void post(Task task) override;
    TimerHandle postAfter(double seconds, Task task) override;
    TimerHandle scheduleRepeating(double interval, Task task) override;
    bool isMainThread() const override;
    const Clock& clock() const override;

    void advance(double seconds);       // moves the clock, running everything due on the way
    void runUntilIdle();                // runs work due now (including work it posts for now)
    void runAll(double horizon = 3600); // advances until nothing is pending, at most horizon seconds
    size_t pendingCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

} // namespace pictokey
