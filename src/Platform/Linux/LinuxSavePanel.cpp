#include "Platform/Linux/LinuxSavePanel.h"

#include "Foundation/MainQueue.h"

#include <mutex>

namespace pictokey {

namespace {
std::mutex runnerMutex;
LinuxSavePanel::Runner& runnerSlot()
{
    static LinuxSavePanel::Runner runner;
    return runner;
}
} // namespace

void LinuxSavePanel::setRunner(Runner runner)
{
    std::lock_guard lock(runnerMutex);
    runnerSlot() = std::move(runner);
}

void LinuxSavePanel::begin(const SavePanelRequest& request, Completion completion)
{
    Runner runner;
    {
        std::lock_guard lock(runnerMutex);
        runner = runnerSlot();
    }
    if (runner) {
        runner(request, std::move(completion));
        return;
    }
    MainQueue::shared().post([completion = std::move(completion)] {
        if (completion)
            completion(std::nullopt);
    });
}

} // namespace pictokey
