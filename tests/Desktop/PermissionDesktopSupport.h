#pragma once
// The permission status and flow over the real desktop, read as the program reads it.
#include "App/Shell/PermissionFlow.h"
#include "App/Shell/ShortcutStatus.h"
#include "Foundation/KeyValueStore.h"
#include "Platform/Platform.h"

#include <memory>

namespace pictokey::testing {

inline ShortcutStatus::Environment liveStatusEnvironment(const std::shared_ptr<Platform>& platform)
{
    ShortcutStatus::Environment env;
    env.reader =
        std::make_shared<PermissionQueryReader>([platform] { return LivePermission::listenAccess(*platform); },
                                                [platform] { return LivePermission::controlAccess(*platform); });
    return env;
}

inline PermissionFlow::Environment liveFlowEnvironment(const std::shared_ptr<Platform>& platform,
                                                       ShortcutStatus& status, KeyValueStore& defaults)
{
    PermissionFlow::Environment env;
    env.status = &status;
    env.platform = platform;
    env.defaults = &defaults;
    return env;
}

} // namespace pictokey::testing
