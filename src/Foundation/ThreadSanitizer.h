#pragma once
// Hand-offs through code ThreadSanitizer cannot see: Qt's event queue and its thread pool are not instrumented, so
// without a word from the program the work they carry to another thread looks unordered with what came before it.
// Everywhere but a ThreadSanitizer build these do nothing.

#if defined(__SANITIZE_THREAD__)
#include <mutex>
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace pictokey::ThreadSanitizer {

// What the calling thread did before release(token) happens before what a thread does after acquire(token).
inline void release([[maybe_unused]] const void* token)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_release(const_cast<void*>(token));
#endif
}

inline void acquire([[maybe_unused]] const void* token)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(const_cast<void*>(token));
#endif
}

// The token of the work handed to Qt's thread pool.
inline const void* threadPoolToken()
{
    static const char token = 0;
    return &token;
}

#if defined(__SANITIZE_THREAD__)
inline std::mutex& eventQueueMutex()
{
    static std::mutex mutex;
    return mutex;
}
#endif

// Held around a post to Qt's event queue. The posted call is written into Qt's event while it is posted, so the
// hand-off is a lock (only under ThreadSanitizer) that the post holds and the receiving thread takes before it
// reads the call: the receiver cannot get there first.
class EventQueuePost {
public:
#if defined(__SANITIZE_THREAD__)
    EventQueuePost()
    {
        eventQueueMutex().lock();
    }
    ~EventQueuePost()
    {
        eventQueueMutex().unlock();
    }
#else
    EventQueuePost() = default;
#endif
    EventQueuePost(const EventQueuePost&) = delete;
    EventQueuePost& operator=(const EventQueuePost&) = delete;
};

// Called first by what receives a post (a posted call, an application event filter that reads the event first).
inline void eventQueueReceived()
{
#if defined(__SANITIZE_THREAD__)
    const std::lock_guard taken(eventQueueMutex());
#endif
}

} // namespace pictokey::ThreadSanitizer
