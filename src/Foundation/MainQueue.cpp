#include "Foundation/MainQueue.h"

#include "Foundation/Clock.h"
#include "Foundation/ThreadSanitizer.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace pictokey {

namespace {

// Repeating work needs a positive period, or it would starve everything else.
constexpr double minimumRepeatInterval = 0.001;
// Due times computed as start + n * interval land a few ulps off the exact sum.
constexpr double dueTolerance = 1e-9;

std::mutex& sharedMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<MainQueue>& sharedSlot()
{
    static std::shared_ptr<MainQueue> queue;
    return queue;
}

int toMilliseconds(double seconds)
{
    if (!(seconds > 0)) // also catches NaN
        return 0;
    const double ms = std::ceil(seconds * 1000.0 - 1e-6);
    return ms >= double(INT_MAX) ? INT_MAX : int(ms);
}

} // namespace

MainQueue& MainQueue::shared()
{
    std::lock_guard lock(sharedMutex());
    auto& slot = sharedSlot();
    if (!slot) {
        QThread* appThread = QCoreApplication::instance() ? QCoreApplication::instance()->thread() : nullptr;
        slot = std::make_shared<QtMainQueue>(Clock::system(), appThread);
    }
    return *slot;
}

void MainQueue::setShared(std::shared_ptr<MainQueue> queue)
{
    std::shared_ptr<MainQueue> previous;
    {
        std::lock_guard lock(sharedMutex());
        previous = std::exchange(sharedSlot(), std::move(queue));
    }
    // previous is released here, outside the lock.
}

// ---------------------------------------------------------------------------
// QtMainQueue

namespace {

// What timers share with their queue: the context object, cleared when the queue goes away
// so a late invalidate() from another thread does not touch a deleted object.
struct QtContext {
    std::mutex mutex;
    QObject* object = nullptr;
    QThread* thread = nullptr;

    // Runs fn on the queue's thread (queued). False when the queue is gone.
    template <typename Fn> bool invoke(Fn&& fn)
    {
        // Qt may drop its copy of the posted call inside invokeMethod, on this thread, after the
        // queue's thread has run it: the closure itself is moved out, run and destroyed there, so
        // what it captured never dies on the posting thread, nor under this mutex.
        using Task = std::decay_t<Fn>;
        auto held = std::make_shared<std::unique_ptr<Task>>(std::make_unique<Task>(std::forward<Fn>(fn)));
        std::unique_lock lock(mutex);
        if (!object)
            return false;
        [[maybe_unused]] const ThreadSanitizer::EventQueuePost post;
        return QMetaObject::invokeMethod(
            object,
            [held] {
                ThreadSanitizer::eventQueueReceived();
                const std::unique_ptr<Task> task = std::move(*held);
                if (task)
                    (*task)();
            },
            Qt::QueuedConnection);
    }
};

class QtTimer final : public Timer, public std::enable_shared_from_this<QtTimer> {
public:
    QtTimer(std::shared_ptr<QtContext> context, MainQueue::Task task, bool repeating, int intervalMs)
        : context_(std::move(context)), task_(std::make_shared<MainQueue::Task>(std::move(task))),
          repeating_(repeating), intervalMs_(intervalMs)
    { }

    void invalidate() override
    {
        if (!valid_.exchange(false))
            return;
        std::shared_ptr<MainQueue::Task> dropped;
        {
            std::lock_guard lock(mutex_);
            dropped = std::move(task_);
        }
        // The QTimer belongs to the queue's thread; stop it there. Even if this runs late,
        // fire() sees the cleared flag and does nothing.
        context_->invoke([self = shared_from_this()] { self->discardTimer(); });
    }

    bool isValid() const override { return valid_.load(); }

    // On the queue's thread.
    void start(QObject* parent)
    {
        if (!valid_.load())
            return;
        timer_ = new QTimer(parent);
        timer_->setTimerType(Qt::PreciseTimer);
        timer_->setSingleShot(!repeating_);
        timer_->setInterval(intervalMs_);
        QObject::connect(timer_, &QTimer::timeout, timer_, [self = shared_from_this()] { self->fire(); });
        timer_->start();
    }

private:
    void fire()
    {
        if (!valid_.load())
            return;
        std::shared_ptr<MainQueue::Task> task;
        if (repeating_) {
            std::lock_guard lock(mutex_);
            task = task_; // a copy: the block may invalidate its own timer while running
        } else {
            valid_.store(false);
            std::lock_guard lock(mutex_);
            task = std::move(task_);
        }
        if (!repeating_)
            discardTimer();
        if (task && *task)
            (*task)();
    }

    void discardTimer()
    {
        if (timer_) {
            timer_->stop();
            timer_->deleteLater();
            timer_.clear();
        }
    }

    std::shared_ptr<QtContext> context_;
    std::atomic<bool> valid_{true};
    std::mutex mutex_;
    std::shared_ptr<MainQueue::Task> task_;
    const bool repeating_;
    const int intervalMs_;
    QPointer<QTimer> timer_; // touched only on the queue's thread
};

} // namespace

struct QtMainQueue::Impl {
    const Clock& clock;
    std::shared_ptr<QtContext> context = std::make_shared<QtContext>();
    QObject* object = nullptr;

    TimerHandle schedule(double seconds, Task task, bool repeating)
    {
        const int ms =
            repeating ? std::max(1, toMilliseconds(std::max(seconds, minimumRepeatInterval))) : toMilliseconds(seconds);
        auto timer = std::make_shared<QtTimer>(context, std::move(task), repeating, ms);
        if (QThread::currentThread() == context->thread)
            timer->start(object);
        else
            context->invoke([timer, target = object] { timer->start(target); });
        return timer;
    }
};

QtMainQueue::QtMainQueue(const Clock& clock) : QtMainQueue(clock, nullptr) { }

QtMainQueue::QtMainQueue(const Clock& clock, QThread* thread) : d_(new Impl{clock})
{
    d_->object = new QObject;
    if (thread && thread != QThread::currentThread())
        d_->object->moveToThread(thread);
    d_->context->object = d_->object;
    d_->context->thread = d_->object->thread();
}

QtMainQueue::~QtMainQueue()
{
    {
        std::lock_guard lock(d_->context->mutex);
        d_->context->object = nullptr;
    }
    // Deleting the object drops its pending posted work and the timers it parents.
    if (QThread::currentThread() == d_->context->thread)
        delete d_->object;
    else
        d_->object->deleteLater();
}

void QtMainQueue::post(Task task)
{
    if (!task)
        return;
    d_->context->invoke(std::move(task));
}

TimerHandle QtMainQueue::postAfter(double seconds, Task task)
{
    return d_->schedule(seconds, std::move(task), false);
}

TimerHandle QtMainQueue::scheduleRepeating(double interval, Task task)
{
    return d_->schedule(interval, std::move(task), true);
}

bool QtMainQueue::isMainThread() const
{
    return QThread::currentThread() == d_->context->thread;
}

const Clock& QtMainQueue::clock() const
{
    return d_->clock;
}

// ---------------------------------------------------------------------------
// VirtualMainQueue

namespace {

struct VirtualState;

class VirtualTimer final : public Timer {
public:
    VirtualTimer(std::weak_ptr<VirtualState> state, MainQueue::Task task, double start, double interval)
        : state(std::move(state)), task(std::make_shared<MainQueue::Task>(std::move(task))), start(start),
          interval(interval)
    { }

    void invalidate() override;
    bool isValid() const override { return valid.load(); }

    // All fields below are guarded by VirtualState::mutex, except valid.
    std::weak_ptr<VirtualState> state;
    std::atomic<bool> valid{true};
    std::shared_ptr<MainQueue::Task> task;
    const double start;
    const double interval; // 0 for one-shot work
    int64_t fires = 0;
    std::pair<double, uint64_t> key{};
    bool queued = false;
};

struct VirtualState {
    using Key = std::pair<double, uint64_t>; // due time, posting order
    std::mutex mutex;
    std::map<Key, std::shared_ptr<VirtualTimer>> items;
    uint64_t nextSequence = 0;

    // Caller holds mutex.
    void enqueue(const std::shared_ptr<VirtualTimer>& timer, double due)
    {
        timer->key = {due, nextSequence++};
        timer->queued = true;
        items.emplace(timer->key, timer);
    }
};

void VirtualTimer::invalidate()
{
    if (!valid.exchange(false))
        return;
    std::shared_ptr<VirtualTimer> self; // keeps this alive until the lock is released
    std::shared_ptr<MainQueue::Task> dropped;
    if (auto s = state.lock()) {
        std::lock_guard lock(s->mutex);
        if (queued) {
            auto it = s->items.find(key);
            if (it != s->items.end() && it->second.get() == this) {
                self = std::move(it->second);
                s->items.erase(it);
            }
            queued = false;
        }
        dropped = std::move(task);
    } else {
        dropped = std::move(task);
    }
}

} // namespace

struct VirtualMainQueue::Impl {
    ManualClock& clock;
    std::thread::id owner = std::this_thread::get_id();
    std::shared_ptr<VirtualState> state = std::make_shared<VirtualState>();

    TimerHandle schedule(double delay, Task task, double interval)
    {
        const double now = clock.uptime();
        auto timer = std::make_shared<VirtualTimer>(state, std::move(task), now, interval);
        std::lock_guard lock(state->mutex);
        state->enqueue(timer, now + std::max(0.0, delay));
        return timer;
    }

    // Runs the earliest item due no later than limit. False when there is none.
    bool runNext(double limit)
    {
        std::shared_ptr<VirtualTimer> timer;
        std::shared_ptr<Task> task;
        double due = 0;
        {
            std::lock_guard lock(state->mutex);
            auto it = state->items.begin();
            if (it == state->items.end() || it->first.first > limit + dueTolerance)
                return false;
            due = it->first.first;
            timer = std::move(it->second);
            state->items.erase(it);
            timer->queued = false;
            task = timer->task;
            if (timer->interval == 0) {
                timer->valid.store(false);
                timer->task.reset();
            }
        }
        // Never past the limit: a tolerated ulp must not leave the clock beyond the target.
        const double runAt = std::min(due, limit);
        if (runAt > clock.uptime())
            clock.advanceTo(runAt);
        if (task && *task)
            (*task)();
        if (timer->interval > 0) {
            std::lock_guard lock(state->mutex);
            if (timer->valid.load()) {
                ++timer->fires;
                // start + n * interval: no drift however many times it fires.
                state->enqueue(timer, timer->start + double(timer->fires + 1) * timer->interval);
            }
        }
        return true;
    }

    std::optional<double> nextDue()
    {
        std::lock_guard lock(state->mutex);
        if (state->items.empty())
            return std::nullopt;
        return state->items.begin()->first.first;
    }
};

VirtualMainQueue::VirtualMainQueue(ManualClock& clock) : d_(new Impl{clock}) { }

VirtualMainQueue::~VirtualMainQueue()
{
    // Break the timer -> state links so late invalidate() calls find nothing to do.
    std::map<VirtualState::Key, std::shared_ptr<VirtualTimer>> items;
    {
        std::lock_guard lock(d_->state->mutex);
        items.swap(d_->state->items);
        for (auto& [key, timer] : items)
            timer->queued = false;
    }
}

void VirtualMainQueue::post(Task task)
{
    d_->schedule(0, std::move(task), 0);
}

TimerHandle VirtualMainQueue::postAfter(double seconds, Task task)
{
    return d_->schedule(seconds, std::move(task), 0);
}

TimerHandle VirtualMainQueue::scheduleRepeating(double interval, Task task)
{
    const double period = std::max(interval, minimumRepeatInterval);
    return d_->schedule(period, std::move(task), period);
}

bool VirtualMainQueue::isMainThread() const
{
    return std::this_thread::get_id() == d_->owner;
}

const Clock& VirtualMainQueue::clock() const
{
    return d_->clock;
}

void VirtualMainQueue::advance(double seconds)
{
    const double target = d_->clock.uptime() + std::max(0.0, seconds);
    while (d_->runNext(target)) { }
    if (target > d_->clock.uptime())
        d_->clock.advanceTo(target);
}

void VirtualMainQueue::runUntilIdle()
{
    const double now = d_->clock.uptime();
    while (d_->runNext(now)) { }
}

void VirtualMainQueue::runAll(double horizon)
{
    const double limit = d_->clock.uptime() + std::max(0.0, horizon);
    while (auto due = d_->nextDue()) {
        if (*due > limit + dueTolerance) {
            if (limit > d_->clock.uptime())
                d_->clock.advanceTo(limit);
            return;
        }
        d_->runNext(limit);
    }
}

size_t VirtualMainQueue::pendingCount() const
{
    std::lock_guard lock(d_->state->mutex);
    return d_->state->items.size();
}

} // namespace pictokey
