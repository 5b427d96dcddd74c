#pragma once
#include <QString>
#include <functional>
#include <memory>

namespace pictokey {

// A named thread running its own loop: blocks performed from any thread, and
// file descriptors watched for readability (the X connection, pipes).
class RunLoopThread {
public:
    using Task = std::function<void()>;
    explicit RunLoopThread(QString name); // starts the thread
    ~RunLoopThread();                     // stops and joins
    RunLoopThread(const RunLoopThread&) = delete;
    RunLoopThread& operator=(const RunLoopThread&) = delete;

    // Queues the block and wakes the loop. False once the loop has stopped.
    bool perform(Task task);
    // Calls onReadable on the loop thread whenever fd is readable. Returns a watch id (> 0), 0 when stopped.
    int watchReadable(int fd, std::function<void()> onReadable);
    void unwatch(int watchId); // any thread
    void stop();               // any thread; pending blocks are dropped
    void join();               // waits for the thread to end (not from the thread itself)
    bool isRunning() const;
    bool isCurrent() const; // true on this loop's thread
    const QString& name() const;

    static RunLoopThread* current(); // the loop whose thread is calling, or nullptr

private:
    struct Impl;
    std::shared_ptr<Impl> d_;
};

} // namespace pictokey
