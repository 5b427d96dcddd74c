#pragma once
#include <condition_variable>
#include <mutex>

namespace pictokey {

class Semaphore {
public:
    explicit Semaphore(int initial = 0) : count_(initial) { }
    void signal();
    void wait();
    bool waitFor(double seconds); // false on time-out

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int count_;
};

} // namespace pictokey
