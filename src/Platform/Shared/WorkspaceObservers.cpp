#include "Platform/Shared/WorkspaceObservers.h"

#include "Foundation/MainQueue.h"

#include <QList>
#include <atomic>
#include <map>
#include <mutex>

namespace pictokey {

struct WorkspaceObservers::State {
    struct Entry {
        WorkspaceNotification notification;
        Workspace::Observer observer;
        std::shared_ptr<std::atomic<bool>> active;
    };
    mutable std::mutex mutex;
    std::map<uint64_t, Entry> entries;
    uint64_t nextId = 1;
};

WorkspaceObservers::WorkspaceObservers() : state_(std::make_shared<State>()) { }

WorkspaceObservers::~WorkspaceObservers()
{
    // Deliveries still queued belong to a workspace that is gone.
    std::lock_guard lock(state_->mutex);
    for (const auto& [id, entry] : state_->entries)
        entry.active->store(false);
}

ObserverToken WorkspaceObservers::add(WorkspaceNotification notification, Workspace::Observer observer)
{
    auto active = std::make_shared<std::atomic<bool>>(true);
    uint64_t id = 0;
    {
        std::lock_guard lock(state_->mutex);
        id = state_->nextId++;
        state_->entries.emplace(id, State::Entry{notification, std::move(observer), active});
    }
    std::weak_ptr<State> weak = state_;
    return ObserverToken([weak, id, active]() {
        active->store(false);
        if (auto state = weak.lock()) {
            std::lock_guard lock(state->mutex);
            state->entries.erase(id);
        }
    });
}

void WorkspaceObservers::deliver(MainQueue& queue, WorkspaceNotification notification,
                                 const std::optional<RunningApplication>& application)
{
    QList<std::pair<Workspace::Observer, std::shared_ptr<std::atomic<bool>>>> targets;
    {
        std::lock_guard lock(state_->mutex);
        for (const auto& [id, entry] : state_->entries) {
            if (entry.notification == notification)
                targets.append({entry.observer, entry.active});
        }
    }
    for (const auto& [observer, active] : targets) {
        queue.post([observer, active, notification, application]() {
            if (active->load() && observer)
                observer(notification, application);
        });
    }
}

int WorkspaceObservers::count(WorkspaceNotification notification) const
{
    std::lock_guard lock(state_->mutex);
    int count = 0;
    for (const auto& [id, entry] : state_->entries)
        count += entry.notification == notification ? 1 : 0;
    return count;
}

} // namespace pictokey
