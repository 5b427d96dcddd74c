#pragma once
#include <QString>
#include <functional>
#include <memory>

namespace pictokey {

// One worker thread running blocks in FIFO order.
class SerialQueue {
public:
    using Task = std::function<void()>;
    explicit SerialQueue(QString label);
    ~SerialQueue(); // finishes queued work, then joins
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(Task task);
    void sync(Task task); // blocks the caller until the task ran; runs inline when called on the queue
    bool isCurrent() const;
    const QString& label() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

} // namespace pictokey
