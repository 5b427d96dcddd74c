// Presentation: the library window, the permission guide and the update check.
#include "App/Shell/AppDelegate.h"

using namespace Qt::StringLiterals;

namespace pictokey {

void AppDelegate::openPicker(int32_t targetPID, bool, bool startInSettings)
{
    dismissInline(true);
    if (targetPID != 0)
        lastExternalPID_ = targetPID;
    panelController_->showPlaceholderPage(startInSettings ? u"PickerView settings"_s : u"PickerView"_s, false);
}

void AppDelegate::showPermissionGuide(PermissionFlowEntries::GuidePage page)
{
    panelController_->showPlaceholderPage(u"PermissionOnboardingView "_s + toString(page), true);
}

void AppDelegate::showPermissionHelp()
{
    showPermissionGuide(PermissionFlowEntries::GuidePage::Welcome);
}

Updater* AppDelegate::updater()
{
    return nullptr;
}

void AppDelegate::checkForUpdates() { }

} // namespace pictokey
