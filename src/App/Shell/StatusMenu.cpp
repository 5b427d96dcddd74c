#include "App/Shell/StatusMenu.h"

#include "App/Inline/KeyboardMonitor.h"
#include "App/Shell/BuildFlavour.h"
#include "Data/L10n.h"

using namespace Qt::StringLiterals;

namespace pictokey {

namespace StatusMenu {

QString statusLineKey(bool keyboardReady, bool monitorEnabled, bool listenOnly)
{
    if (!keyboardReady)
        return u"快捷鍵：背景監聽自動恢復中"_s;
    if (monitorEnabled && listenOnly)
        return u"快捷鍵：安全模式，請點選候選"_s;
    return u"快捷鍵：按 : 開啟"_s;
}

QString statusLine(bool keyboardReady, bool monitorEnabled, bool listenOnly)
{
    return L10n::tr(statusLineKey(keyboardReady, monitorEnabled, listenOnly));
}

QString statusLine(bool keyboardReady, const KeyboardMonitor& monitor)
{
    if (!keyboardReady)
        return statusLine(false, false, false);
    const KeyboardMonitor::Status status = monitor.status(); // read under the monitor's lock
    return statusLine(true, status.enabled, status.listenOnly);
}

} // namespace StatusMenu

QString toString(StatusMenuModel::Action action)
{
    switch (action) {
    case StatusMenuModel::Action::OpenPicker: return u"openPickerFromMenu"_s;
    case StatusMenuModel::Action::OpenSettings: return u"openSettings"_s;
    case StatusMenuModel::Action::ShowPermissionHelp: return u"showPermissionHelp"_s;
    case StatusMenuModel::Action::RefreshShortcut: return u"refreshShortcut"_s;
    case StatusMenuModel::Action::OpenPrivacySettings: return u"openPrivacySettingsFromMenu"_s;
    case StatusMenuModel::Action::OpenFeedback: return u"openFeedback"_s;
    case StatusMenuModel::Action::CheckForUpdates: return u"checkForUpdates"_s;
    case StatusMenuModel::Action::Quit: break;
    }
    return u"quit"_s;
}

StatusMenuModel StatusMenuModel::make(bool keyboardReady, bool monitorEnabled, bool listenOnly, bool hasUpdater,
                                      const std::optional<QString>& bundleID)
{
    const auto entry = [](const QString& key, std::optional<Action> action, const QString& shortcut = {}) {
        return Item{key, L10n::tr(key), action, shortcut, false};
    };
    const Item separator{{}, {}, std::nullopt, {}, true};

    StatusMenuModel model;
    model.items = {
        entry(u"開啟搜尋面板…"_s, Action::OpenPicker),
        // The shortcut modifier of the desktop: Control, as Command is elsewhere.
        entry(u"設定與試打…"_s, Action::OpenSettings, u"Ctrl+,"_s),
        entry(StatusMenu::statusLineKey(keyboardReady, monitorEnabled, listenOnly), std::nullopt),
        entry(u"查看啟用引導…"_s, Action::ShowPermissionHelp),
        entry(u"重新檢查快捷鍵權限"_s, Action::RefreshShortcut),
        separator,
        entry(u"開啟隱私權設定"_s, Action::OpenPrivacySettings),
        entry(u"回報問題…"_s, Action::OpenFeedback),
    };
    if (hasUpdater)
        model.items.append(entry(u"檢查更新…"_s, Action::CheckForUpdates));
    model.items.append(separator);
    model.items.append(entry(BuildFlavours::quitTitle(bundleID), Action::Quit, u"Ctrl+Q"_s));
    return model;
}

QList<StatusMenuItem> StatusMenuModel::menuItems(const std::function<void(Action)>& perform) const
{
    QList<StatusMenuItem> menu;
    for (const Item& item : items) {
        StatusMenuItem entry{item.title, {}, item.shortcut, item.separator};
        if (item.action && perform)
            entry.action = [perform, action = *item.action] { perform(action); };
        menu.append(std::move(entry));
    }
    return menu;
}

} // namespace pictokey
