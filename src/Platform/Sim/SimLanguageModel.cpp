#include "Platform/Sim/SimLanguageModel.h"

#include "Foundation/MainQueue.h"

namespace pictokey {

SimLanguageModel::SimLanguageModel(MainQueue& queue) : queue_(queue) { }

void SimLanguageModel::respond(const QString& instructions, const QString& prompt, Completion completion)
{
    exchanges_.append({instructions, prompt});
    if (scripts_.empty())
        return;
    Script script = std::move(scripts_.front());
    scripts_.pop_front();
    if (!script.response)
        return;
    queue_.postAfter(script.delay,
                     [completion = std::move(completion), response = *script.response] { completion(response); });
}

void SimLanguageModel::enqueueAnswer(const QString& content, double delay)
{
    scripts_.push_back({Response{content, {}}, delay});
}

void SimLanguageModel::enqueueError(const QString& description, double delay)
{
    scripts_.push_back({Response{std::nullopt, description}, delay});
}

void SimLanguageModel::enqueueSilence()
{
    scripts_.push_back({std::nullopt, 0});
}

} // namespace pictokey
