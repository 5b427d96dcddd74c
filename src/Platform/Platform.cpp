#include "Platform/Platform.h"

#include <QDebug>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace pictokey {

namespace {

struct Registry {
    std::mutex mutex;
    std::shared_ptr<Platform> shared;
    QList<std::pair<QString, Platform::Factory>> backends;
};

Registry& registry()
{
    static Registry* r = new Registry; // never destroyed: facilities may outlive static teardown order
    return *r;
}

} // namespace

Platform::Platform(QString backendName, Facilities facilities)
    : name_(std::move(backendName)), f_(std::move(facilities))
{
    if (!f_.accessibility || !f_.eventTaps || !f_.eventPoster || !f_.pasteboard || !f_.workspace || !f_.inputSources
        || !f_.screens || !f_.openPanel || !f_.loginItems || !f_.sound || !f_.processes || !f_.languageModel
        || !f_.savePanel || !f_.mail || !f_.windowList) {
        qFatal("Platform backend %s lacks a facility", qPrintable(name_));
    }
}

Platform& Platform::shared()
{
    auto platform = sharedPointer();
    if (!platform)
        qFatal("No platform backend was installed");
    return *platform;
}

std::shared_ptr<Platform> Platform::sharedPointer()
{
    std::lock_guard lock(registry().mutex);
    return registry().shared;
}

bool Platform::hasShared()
{
    return sharedPointer() != nullptr;
}

void Platform::setShared(std::shared_ptr<Platform> platform)
{
    std::shared_ptr<Platform> previous;
    std::lock_guard lock(registry().mutex);
    previous = std::exchange(registry().shared, std::move(platform));
}

void Platform::registerBackend(const QString& name, Factory factory)
{
    std::lock_guard lock(registry().mutex);
    for (auto& entry : registry().backends) {
        if (entry.first == name) {
            entry.second = std::move(factory);
            return;
        }
    }
    registry().backends.append({name, std::move(factory)});
}

QStringList Platform::registeredBackends()
{
    std::lock_guard lock(registry().mutex);
    QStringList names;
    for (const auto& entry : registry().backends)
        names.append(entry.first);
    return names;
}

std::shared_ptr<Platform> Platform::chooseBackend(QStringList* reasons)
{
    QList<std::pair<QString, Factory>> backends;
    {
        std::lock_guard lock(registry().mutex);
        backends = registry().backends;
    }
    if (backends.isEmpty() && reasons)
        reasons->append(QStringLiteral("no backend is built into this program"));
    for (const auto& [name, factory] : backends) {
        Attempt attempt = factory ? factory() : Attempt{nullptr, QStringLiteral("no factory")};
        if (attempt.platform)
            return attempt.platform;
        if (reasons)
            reasons->append(name + QStringLiteral(": ") + attempt.failureReason);
    }
    return nullptr;
}

} // namespace pictokey
