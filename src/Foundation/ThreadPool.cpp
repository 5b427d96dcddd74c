#include "Foundation/ThreadPool.h"

#include "Foundation/CrashReporter.h"
#include "Foundation/ThreadSanitizer.h"

#include <QThreadPool>

namespace pictokey::ThreadPool {

void start(std::function<void()> work)
{
    // Made before the release: the pool only moves it.
    std::function<void()> run = [work = std::move(work)] {
        ThreadSanitizer::acquire(ThreadSanitizer::threadPoolToken());
        CrashReporter::prepareThread();
        work();
    };
    ThreadSanitizer::release(ThreadSanitizer::threadPoolToken());
    QThreadPool::globalInstance()->start(std::move(run));
}

} // namespace pictokey::ThreadPool
