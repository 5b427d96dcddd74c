#pragma once
#include "App/Shell/ShortcutStatus.h"
#include "Foundation/Clock.h"
#include "Foundation/MainQueue.h"

#include <functional>
#include <memory>
#include <vector>

namespace pictokey::testing {

// A permission reader whose answers the test sets.
struct ScriptedPermissions final : PermissionStatusReading {
    PermissionAccessSnapshot answer;
    PermissionAccessSnapshot snapshot() const override
    {
        ++reads;
        return answer;
    }
    mutable int reads = 0;
};

// A status on the virtual clock whose reads run when the main queue runs.
struct GuideStatus {
    GuideStatus() : queue(clock) { }

    std::unique_ptr<ShortcutStatus> make(bool control, bool listen, bool requiresInputMonitoring, bool keyboardReady)
    {
        reader->answer = {listen ? PermissionAuthorization::Granted : PermissionAuthorization::Denied,
                          control ? PermissionAuthorization::Granted : PermissionAuthorization::Denied};
        ShortcutStatus::Environment environment;
        environment.reader = reader;
        environment.preflight = [this](const std::function<void()>& work) { queue.post(work); };
        environment.mainQueue = &queue;
        auto status = std::make_unique<ShortcutStatus>(std::move(environment));
        status->setRequiresInputMonitoring(requiresInputMonitoring);
        status->setKeyboardReady(keyboardReady);
        return status;
    }

    ManualClock clock;
    VirtualMainQueue queue;
    std::shared_ptr<ScriptedPermissions> reader = std::make_shared<ScriptedPermissions>();
};

} // namespace pictokey::testing
