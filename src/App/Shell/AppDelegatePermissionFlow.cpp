// The permission flow's wiring: closing the main panel ends it, its card is presented in the
// main panel, and its completion restarts the shortcut.
#include "App/Shell/AppDelegate.h"

#include "App/Shell/KeyboardUpkeep.h"
#include "App/Shell/PermissionFlow.h"
#include "App/Shell/PermissionFlowEntries.h"

namespace pictokey {

void AppDelegate::configurePermissionFlow()
{
    permissionFlowEntries_->configure();
    const std::weak_ptr<AppDelegate> weak = weak_from_this();
    permissionFlow_->onGranted = [weak] {
        auto self = weak.lock();
        if (!self || !self->keyboardUpkeep_)
            return;
        // Lifts a revocation suspension, restarts the tap from a fresh reading, mirrors it and
        // rebuilds the menu.
        self->permissionFlow_->readPermissions([weak](const PermissionAccessSnapshot& access) {
            if (auto self = weak.lock(); self && self->keyboardUpkeep_)
                self->keyboardUpkeep_->applyPermissionGrant(access);
        });
    };
}

} // namespace pictokey
