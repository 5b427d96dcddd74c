#include "App/Shell/PermissionFlowEntries.h"

#include "App/Shell/PermissionFlow.h"
#include "App/Shell/PickerPanelController.h"
#include "Data/L10n.h"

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
    // Closing the main panel ends the flow (after whatever the content's own close does).
    panels_.onPanelClosed = [this] {
        if (flow_.isActive())
            flow_.end();
    };
    flow_.present = [this](PermissionFlow& flow) { presentCard(flow); };
}

void PermissionFlowEntries::presentCard(PermissionFlow& flow)
{
    if (flow.step() == PermissionFlow::Step::Done && fromOnboarding) {
        if (hooks_.showPermissionGuide)
            hooks_.showPermissionGuide(GuidePage::Ready);
        return;
    }
    if (flow.step() == PermissionFlow::Step::Done) {
        DoneCardContent card;
        card.onPractice = [this] {
            flow_.end();
            fromSettings = false;
            if (hooks_.openSettingsSection)
                hooks_.openSettingsSection();
        };
        card.onClose = [this] { panels_.close(); };
        panels_.showPermissionCard(std::move(card), true);
        return;
    }
    StepCardContent card;
    card.flow = &flow;
    card.backTitle = fromSettings ? L10n::tr(u"返回設定"_s) : L10n::tr(u"返回完整說明"_s);
    card.onBack = [this] {
        flow_.end();
        if (fromSettings) {
            fromSettings = false;
            if (hooks_.openSettingsSection)
                hooks_.openSettingsSection();
            return;
        }
        if (hooks_.showPermissionGuide)
            hooks_.showPermissionGuide(fromOnboarding ? GuidePage::Permissions : GuidePage::Welcome);
    };
    panels_.showPermissionCard(std::move(card), false);
}

} // namespace pictokey
