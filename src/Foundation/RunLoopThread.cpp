#include "Foundation/RunLoopThread.h"

#include "Foundation/CrashReporter.h"
#include "Foundation/ThreadName.h"

#include <atomic>
#include <cerrno>
#include <deque>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace pictokey {

struct RunLoopThread::Impl {
    using Callback = std::function<void()>;
    struct Watch {
        int fd;
        std::shared_ptr<Callback> callback;
    };

    QString name;
    std::atomic<RunLoopThread*> owner{nullptr};
    int wakeFd = -1;

    mutable std::mutex mutex;
    bool stopped = false;
    std::deque<Task> tasks;
    std::map<int, Watch> watches;
    int nextWatchId = 1;

    std::mutex joinMutex;
    std::thread thread;
    std::thread::id threadId;

    ~Impl()
    {
        if (wakeFd >= 0)
            ::close(wakeFd);
    }

    void wake() const
    {
        const uint64_t one = 1;
        // EAGAIN means the counter is already non-zero: the loop is awake anyway.
        while (::write(wakeFd, &one, sizeof one) < 0 && errno == EINTR) { }
    }

    void drainWake() const
    {
        uint64_t value = 0;
        while (::read(wakeFd, &value, sizeof value) < 0 && errno == EINTR) { }
    }

    bool isStopped() const
    {
        std::lock_guard lock(mutex);
        return stopped;
    }

    // Still watched (not removed meanwhile) and the loop still running.
    std::shared_ptr<Callback> liveCallback(int id) const
    {
        std::lock_guard lock(mutex);
        if (stopped)
            return nullptr;
        auto it = watches.find(id);
        return it == watches.end() ? nullptr : it->second.callback;
    }

    void run();
};

namespace {
// The loop state of the calling thread (opaque here: Impl is private to the class).
thread_local void* currentLoop = nullptr;
} // namespace

void RunLoopThread::Impl::run()
{
    CrashReporter::prepareThread();
    nameCurrentThread(name);
    currentLoop = this;
    std::vector<pollfd> fds;
    std::vector<int> ids;
    for (;;) {
        // Blocks first, one at a time, so stop() from a block drops the rest.
        for (;;) {
            Task task;
            {
                std::lock_guard lock(mutex);
                if (stopped || tasks.empty())
                    break;
                task = std::move(tasks.front());
                tasks.pop_front();
            }
            if (task)
                task();
        }

        fds.clear();
        ids.clear();
        bool pending = false;
        {
            std::lock_guard lock(mutex);
            if (stopped)
                break;
            pending = !tasks.empty();
            fds.push_back({wakeFd, POLLIN, 0});
            for (const auto& [id, watch] : watches) {
                fds.push_back({watch.fd, POLLIN, 0});
                ids.push_back(id);
            }
        }

        const int ready = ::poll(fds.data(), fds.size(), pending ? 0 : -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break; // poll itself failed: nothing sensible left to wait on
        }
        if (fds[0].revents & POLLIN)
            drainWake();

        for (size_t i = 1; i < fds.size(); ++i) {
            const short revents = fds[i].revents;
            if (!revents)
                continue;
            const int id = ids[i - 1];
            if (revents & POLLNVAL) {
                // Closed without unwatch: drop it rather than spin on it.
                std::lock_guard lock(mutex);
                watches.erase(id);
                continue;
            }
            // Hang-up and error count as readable: a read then reports end or error.
            if (auto callback = liveCallback(id); callback && *callback)
                (*callback)();
        }
    }

    std::deque<Task> dropped;
    std::map<int, Watch> droppedWatches;
    {
        std::lock_guard lock(mutex);
        stopped = true;
        dropped.swap(tasks);
        droppedWatches.swap(watches);
    }
    currentLoop = nullptr;
}

RunLoopThread::RunLoopThread(QString name) : d_(std::make_shared<Impl>())
{
    d_->name = std::move(name);
    d_->owner.store(this);
    d_->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (d_->wakeFd < 0) {
        d_->stopped = true; // without a wake-up descriptor the loop cannot run
        return;
    }
    d_->thread = std::thread([impl = d_] { impl->run(); });
    d_->threadId = d_->thread.get_id();
}

RunLoopThread::~RunLoopThread()
{
    d_->owner.store(nullptr);
    stop();
    std::lock_guard lock(d_->joinMutex);
    if (!d_->thread.joinable())
        return;
    if (std::this_thread::get_id() == d_->thread.get_id())
        d_->thread.detach(); // destroyed from its own loop: the thread keeps the state alive
    else
        d_->thread.join();
}

bool RunLoopThread::perform(Task task)
{
    {
        std::lock_guard lock(d_->mutex);
        if (d_->stopped)
            return false;
        d_->tasks.push_back(std::move(task));
    }
    d_->wake();
    return true;
}

int RunLoopThread::watchReadable(int fd, std::function<void()> onReadable)
{
    if (fd < 0)
        return 0;
    int id = 0;
    {
        std::lock_guard lock(d_->mutex);
        if (d_->stopped)
            return 0;
        id = d_->nextWatchId++;
        d_->watches.emplace(id, Impl::Watch{fd, std::make_shared<Impl::Callback>(std::move(onReadable))});
    }
    d_->wake();
    return id;
}

void RunLoopThread::unwatch(int watchId)
{
    std::shared_ptr<Impl::Callback> dropped;
    {
        std::lock_guard lock(d_->mutex);
        auto it = d_->watches.find(watchId);
        if (it == d_->watches.end())
            return;
        dropped = std::move(it->second.callback);
        d_->watches.erase(it);
    }
    d_->wake();
}

void RunLoopThread::stop()
{
    std::deque<Task> dropped;
    {
        std::lock_guard lock(d_->mutex);
        if (d_->stopped)
            return;
        d_->stopped = true;
        dropped.swap(d_->tasks);
    }
    d_->wake();
}

void RunLoopThread::join()
{
    if (isCurrent())
        return; // a thread cannot wait for itself
    std::lock_guard lock(d_->joinMutex);
    if (d_->thread.joinable())
        d_->thread.join();
}

bool RunLoopThread::isRunning() const
{
    return !d_->isStopped();
}

bool RunLoopThread::isCurrent() const
{
    return currentLoop == d_.get();
}

const QString& RunLoopThread::name() const
{
    return d_->name;
}

RunLoopThread* RunLoopThread::current()
{
    return currentLoop ? static_cast<Impl*>(currentLoop)->owner.load() : nullptr;
}

} // namespace pictokey
