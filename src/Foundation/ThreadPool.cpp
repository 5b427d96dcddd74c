#include "Foundation/ThreadPool.h"

#include "Foundation/CrashReporter.h"

#include <QThreadPool>

namespace pictokey::ThreadPool {

void start(std::function<void()> work)
{
    QThreadPool::globalInstance()->start([work = std::move(work)] {
        CrashReporter::prepareThread();
        work();
    });
}

} // namespace pictokey::ThreadPool
