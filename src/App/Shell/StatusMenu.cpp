#include "App/Shell/StatusMenu.h"

#include "App/Inline/KeyboardMonitor.h"
#include "App/Shell/BuildFlavour.h"
#include "Data/L10n.h"

#include <mutex>

using namespace Qt::StringLiterals;

namespace pictokey::StatusMenu {

QString statusLine(bool keyboardReady, bool monitorEnabled, bool listenOnly)
{
    if (!keyboardReady)
        return L10n::tr(u"快捷鍵：背景監聽自動恢復中"_s);
    if (monitorEnabled && listenOnly)
        return L10n::tr(u"快捷鍵：安全模式，請點選候選"_s);
    return L10n::tr(u"快捷鍵：按 : 開啟"_s);
}

QString statusLine(bool keyboardReady, const KeyboardMonitor& monitor)
{
    const KeyboardMonitor::Status status = monitor.status(); // read under the monitor's lock
    return statusLine(keyboardReady, status.enabled, status.listenOnly);
}

QList<StatusMenuItem> items(const QString& statusLine, const std::optional<QString>& bundleID,
                            std::function<void()> quit)
{
    QList<StatusMenuItem> menu;
    menu.append({statusLine, {}, {}, false});
    menu.append({{}, {}, {}, true});
    menu.append({L10n::tr(BuildFlavours::quitTitle(bundleID)), std::move(quit), u"Ctrl+Q"_s, false});
    return menu;
}

} // namespace pictokey::StatusMenu
