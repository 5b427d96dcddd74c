// The tray item and its menu: installed once at start-up, rebuilt whenever the shortcut's
// state or the language changes.
#include "App/Shell/AppDelegate.h"

#include "App/Shell/ApplicationControl.h"
#include "App/Shell/PermissionFlowEntries.h"
#include "App/Shell/ShortcutStatus.h"
#include "Data/L10n.h"
#include "Foundation/Bundle.h"
#include "Foundation/Log.h"

using namespace Qt::StringLiterals;

namespace pictokey {

void AppDelegate::installStatusItem()
{
    const Bundle& info = infoBundle_ ? *infoBundle_ : Bundle::main();
    // Not a string, or missing: the looked-up product name.
    const QString tooltip = info.infoString(u"CFBundleDisplayName"_s).value_or(L10n::tr(u"Pictokey"_s));
    // The item counts as installed even where the desktop has no tray yet: the icon joins a tray
    // that appears later, and the menu is built all the same.
    trayPresent_ = application_ && application_->installStatusItem(tooltip);
    statusItemInstalled_ = true;
    rebuildMenu();
}

StatusMenuModel AppDelegate::statusMenuModel()
{
    const bool ready = shortcutStatus_->keyboardReady();
    bool enabled = false;
    bool listenOnly = false;
    if (ready) {
        // Under the monitor's lock, and only while the shortcut is ready.
        const KeyboardMonitor::Status status = keyboardMonitor_->status();
        enabled = status.enabled;
        listenOnly = status.listenOnly;
    }
    return StatusMenuModel::make(ready, enabled, listenOnly, hasUpdater(), bundleIdentifier_);
}

void AppDelegate::rebuildMenu()
{
    installPanelCommands();
    const StatusMenuModel model = statusMenuModel();
    if (!statusItemInstalled_ || !application_)
        return;
    const std::weak_ptr<AppDelegate> weak = weak_from_this();
    application_->setStatusMenu(model.menuItems([weak](StatusMenuModel::Action action) {
        if (auto self = weak.lock())
            self->performStatusMenuAction(action);
    }));
}

// The application's two commands, kept on the main panel with the current language's titles.
void AppDelegate::installPanelCommands()
{
    const std::weak_ptr<AppDelegate> weak = weak_from_this();
    panelController_->setCommands({
        {L10n::tr(u"設定與試打…"_s), u"Ctrl+,"_s,
         [weak] {
             if (auto self = weak.lock())
                 self->openSettingsSection();
         }},
        {L10n::tr(u"查看啟用引導…"_s), QString(),
         [weak] {
             if (auto self = weak.lock())
                 self->showPermissionGuide(PermissionFlowEntries::GuidePage::Welcome);
         }},
    });
}

void AppDelegate::performStatusMenuAction(StatusMenuModel::Action action)
{
    Log(u"menu"_s).write(u"action"_s, {{u"name"_s, toString(action)}});
    switch (action) {
    case StatusMenuModel::Action::OpenPicker: openPicker(lastExternalPID_, false, false); return;
    case StatusMenuModel::Action::OpenSettings: openSettingsSection(); return;
    case StatusMenuModel::Action::ShowPermissionHelp: showPermissionHelp(); return;
    case StatusMenuModel::Action::RefreshShortcut:
        // The keyboard upkeep's retry: restarts the tap, publishes readiness, rebuilds this menu.
        if (shortcutStatus_->retryShortcut)
            shortcutStatus_->retryShortcut();
        return;
    case StatusMenuModel::Action::OpenPrivacySettings: permissionFlowEntries_->openPrivacySettingsFromMenu(); return;
    case StatusMenuModel::Action::OpenFeedback: showFeedbackWindow(); return;
    case StatusMenuModel::Action::CheckForUpdates: checkForUpdates(); return;
    case StatusMenuModel::Action::Quit:
        if (application_)
            application_->terminate();
        return;
    }
}

} // namespace pictokey
