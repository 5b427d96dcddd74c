#pragma once
#include "Platform/Workspace.h"

#include <memory>

namespace pictokey {

class MainQueue;

// The observers of a workspace's notifications, for the backends: add() hands
// out the token, deliver() posts one call per observer of that notification,
// and a call whose observer was removed meanwhile (or whose registry is gone)
// does not run. Any thread.
class WorkspaceObservers {
public:
    WorkspaceObservers();
    ~WorkspaceObservers();
    WorkspaceObservers(const WorkspaceObservers&) = delete;
    WorkspaceObservers& operator=(const WorkspaceObservers&) = delete;

    [[nodiscard]] ObserverToken add(WorkspaceNotification notification, Workspace::Observer observer);
    void deliver(MainQueue& queue, WorkspaceNotification notification,
                 const std::optional<RunningApplication>& application);
    int count(WorkspaceNotification notification) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace pictokey
