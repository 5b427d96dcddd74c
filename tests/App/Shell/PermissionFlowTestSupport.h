#pragma once
// The permission status and flow over the simulated desktop, read as the program reads the
// real one, with every read and background step run at once.
#include "App/Shell/PermissionFlow.h"
#include "App/Shell/ShortcutStatus.h"
#include "Foundation/KeyValueStore.h"
#include "Platform/Sim/SimTestFixture.h"

namespace pictokey::testing {

inline ShortcutStatus::Environment simStatusEnvironment(SimWorld& world)
{
    auto platform = world.platform;
    ShortcutStatus::Environment env;
    env.reader =
        std::make_shared<PermissionQueryReader>([platform] { return LivePermission::listenAccess(*platform); },
                                                [platform] { return LivePermission::controlAccess(*platform); });
    env.preflight = [](const std::function<void()>& work) { work(); };
    env.mainQueue = &world.queue;
    return env;
}

inline PermissionFlow::Environment simFlowEnvironment(SimWorld& world, ShortcutStatus& status, KeyValueStore& defaults)
{
    PermissionFlow::Environment env;
    env.status = &status;
    env.platform = world.platform;
    env.mainQueue = &world.queue;
    env.defaults = &defaults;
    env.background = [](std::function<void()> work) { work(); };
    env.ownPid = SimDesktop::ownPid;
    return env;
}

} // namespace pictokey::testing
