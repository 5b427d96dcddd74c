#include "Platform/Linux/LinuxLanguageModel.h"

#include "Foundation/MainQueue.h"

namespace pictokey {

namespace {

const QString noModel = QStringLiteral("no on-device model");

} // namespace

LinuxLanguageModel::LinuxLanguageModel(MainQueue* queue) : queue_(queue) { }

LanguageModel::Availability LinuxLanguageModel::availability() const
{
    return {false, noModel};
}

void LinuxLanguageModel::respond(const QString&, const QString&, Completion completion)
{
    MainQueue& queue = queue_ ? *queue_ : MainQueue::shared();
    queue.post([completion = std::move(completion)] {
        completion({std::nullopt, QStringLiteral("No on-device language model is available.")});
    });
}

} // namespace pictokey
