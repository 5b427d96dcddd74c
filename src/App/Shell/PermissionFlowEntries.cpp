#include "App/Shell/PermissionFlowEntries.h"

#include "App/Shell/PermissionFlow.h"
#include "App/Shell/PickerPanelController.h"

using namespace Qt::StringLiterals;

namespace pictokey {

QString toString(PermissionFlowEntries::GuidePage page)
{
    switch (page) {
    case PermissionFlowEntries::GuidePage::Welcome: return u"welcome"_s;
    case PermissionFlowEntries::GuidePage::Permissions: return u"permissions"_s;
    case PermissionFlowEntries::GuidePage::Ready: break;
    }
    return u"ready"_s;
}

PermissionFlowEntries::PermissionFlowEntries(PermissionFlow& flow, PickerPanelController& panels, Hooks hooks)
    : flow_(flow), panels_(panels), hooks_(std::move(hooks))
{ }

void PermissionFlowEntries::showGuideKeepingSettingsFlag()
{
    // The guide clears both flags; the caller's choice of where "back" leads survives it.
    const bool settings = fromSettings;
    if (hooks_.showPermissionGuide)
        hooks_.showPermissionGuide(GuidePage::Welcome);
    fromSettings = settings;
}

void PermissionFlowEntries::startFromSettings(bool)
{
    if (!panels_.isMainPanelVisible()) {
        fromSettings = false;
        if (hooks_.openSettingsSection)
            hooks_.openSettingsSection();
    }
    fromSettings = true;
    fromOnboarding = false;
    if (!panels_.isMainPanelVisible())
        showGuideKeepingSettingsFlag();
    flow_.begin();
}

void PermissionFlowEntries::startFromOnboarding()
{
    fromSettings = false;
    fromOnboarding = true;
    if (!panels_.isMainPanelVisible())
        showGuideKeepingSettingsFlag();
    flow_.begin();
}

void PermissionFlowEntries::openPrivacySettingsFromMenu()
{
    fromSettings = false;
    fromOnboarding = false;
    if (!panels_.isMainPanelVisible())
        showGuideKeepingSettingsFlag();
    flow_.begin();
}

void PermissionFlowEntries::configure()
{
    auto previousClose = panels_.onClose;
    panels_.onClose = [this, previousClose] {
        if (previousClose)
            previousClose();
        if (flow_.isActive())
            flow_.end();
    };
    flow_.present = [this](PermissionFlow& flow) {
        if (flow.step() == PermissionFlow::Step::Done && fromOnboarding && hooks_.showPermissionGuide) {
            hooks_.showPermissionGuide(GuidePage::Ready);
            return;
        }
        presentPermissionCardPlaceholder(panels_, flow, fromOnboarding);
    };
}

} // namespace pictokey
