#include "Foundation/SerialQueue.h"

#include "Foundation/CrashReporter.h"
#include "Foundation/ThreadName.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace pictokey {

struct SerialQueue::Impl {
    QString label;
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Task> tasks;
    bool stopping = false;
    bool ownsItself = false; // the queue was destroyed by its own work
    std::thread thread;

    void run();
};

namespace {
// The queue state of the calling thread (opaque here: Impl is private to the class).
thread_local const void* currentQueue = nullptr;
} // namespace

void SerialQueue::Impl::run()
{
    CrashReporter::prepareThread();
    nameCurrentThread(label);
    currentQueue = this;
    std::unique_lock lock(mutex);
    for (;;) {
        cv.wait(lock, [this] { return stopping || !tasks.empty(); });
        if (tasks.empty())
            break; // stopping, and everything queued has run
        Task task = std::move(tasks.front());
        tasks.pop_front();
        lock.unlock();
        if (task)
            task();
        task = nullptr; // destroy captures before taking the lock again
        lock.lock();
    }
    currentQueue = nullptr;
    const bool deleteSelf = ownsItself;
    lock.unlock();
    if (deleteSelf)
        delete this;
}

SerialQueue::SerialQueue(QString label) : d_(new Impl)
{
    d_->label = std::move(label);
    d_->thread = std::thread([impl = d_.get()] { impl->run(); });
}

SerialQueue::~SerialQueue()
{
    if (isCurrent()) {
        // Destroyed by its own work: it cannot join itself, so the thread finishes the
        // queued work and frees the state on its way out.
        Impl* impl = d_.release();
        std::lock_guard lock(impl->mutex);
        impl->stopping = true;
        impl->ownsItself = true;
        impl->thread.detach();
        return;
    }
    {
        std::lock_guard lock(d_->mutex);
        d_->stopping = true;
    }
    d_->cv.notify_one();
    d_->thread.join();
}

void SerialQueue::async(Task task)
{
    {
        std::lock_guard lock(d_->mutex);
        d_->tasks.push_back(std::move(task));
    }
    d_->cv.notify_one();
}

void SerialQueue::sync(Task task)
{
    if (isCurrent()) {
        if (task)
            task();
        return;
    }
    std::mutex doneMutex;
    std::condition_variable doneCv;
    bool done = false;
    std::exception_ptr error;
    async([&] {
        try {
            if (task)
                task();
        } catch (...) {
            error = std::current_exception();
        }
        // Under the lock: the caller's stack (this condition variable) goes away once it sees done.
        std::lock_guard lock(doneMutex);
        done = true;
        doneCv.notify_one();
    });
    {
        std::unique_lock lock(doneMutex);
        doneCv.wait(lock, [&] { return done; });
    }
    if (error)
        std::rethrow_exception(error);
}

bool SerialQueue::isCurrent() const
{
    return currentQueue == d_.get();
}

const QString& SerialQueue::label() const
{
    return d_->label;
}

} // namespace pictokey
