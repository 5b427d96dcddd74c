#include "Platform/Linux/LinuxApplicationIdentity.h"

#include <QStringList>

namespace pictokey {

namespace {

struct Entry {
    const char* bundleIdentifier;
    const char* name;
    QStringList keys; // lower-case desktop ids, window classes and executable names
};

const QList<Entry>& table()
{
    static const QList<Entry> entries = {
        {"com.google.Chrome",
         "Google Chrome",
         {"google-chrome", "google-chrome-stable", "com.google.chrome", "chrome"}},
        {"com.google.Chrome.beta", "Google Chrome Beta", {"google-chrome-beta"}},
        {"com.google.Chrome.canary", "Google Chrome Dev", {"google-chrome-unstable", "google-chrome-dev"}},
        {"org.chromium.Chromium",
         "Chromium",
         {"chromium", "chromium-browser", "org.chromium.chromium", "chromium-freeworld"}},
        {"org.mozilla.firefox",
         "Firefox",
         {"firefox", "firefox-esr", "org.mozilla.firefox", "firefox-bin", "navigator"}},
        // The WebKit browser of Linux desktops stands where Safari stands.
        {"com.apple.Safari", "Web", {"org.gnome.epiphany", "epiphany", "epiphany-browser"}},
        {"com.microsoft.edgemac",
         "Microsoft Edge",
         {"microsoft-edge", "microsoft-edge-stable", "microsoft-edge-beta", "microsoft-edge-dev", "msedge"}},
        {"com.brave.Browser", "Brave", {"brave-browser", "brave", "com.brave.browser", "brave-browser-stable"}},
        {"com.operasoftware.Opera", "Opera", {"opera", "com.opera.opera"}},
        {"com.vivaldi.Vivaldi", "Vivaldi", {"vivaldi", "vivaldi-stable", "com.vivaldi.vivaldi"}},
        {"jp.naver.line.mac", "LINE", {"line", "line.exe", "naver-line", "jp.naver.line"}},
        {"md.obsidian", "Obsidian", {"obsidian", "md.obsidian.obsidian", "md.obsidian"}},
        {"notion.id", "Notion", {"notion", "notion-app", "notion-app-enhanced", "notion-snap", "notion-desktop"}},
        {"com.hnc.Discord", "Discord", {"discord", "com.discordapp.discord", "discord-canary", "discordptb"}},
        {"com.apple.systempreferences",
         "Settings",
         {"gnome-control-center", "org.gnome.settings", "systemsettings", "org.kde.systemsettings",
          "xfce4-settings-manager", "cinnamon-settings", "mate-control-center"}},
    };
    return entries;
}

} // namespace

ApplicationIdentity identifyApplication(const ApplicationHints& hints)
{
    // Most specific first: the launcher's id, then the window's class, then the binary.
    const QString candidates[] = {hints.desktopId, hints.wmClassClass, hints.wmClassInstance, hints.executableName};
    for (const QString& candidate : candidates) {
        const QString key = candidate.trimmed().toLower();
        if (key.isEmpty())
            continue;
        for (const Entry& entry : table()) {
            if (entry.keys.contains(key))
                return {QString::fromLatin1(entry.bundleIdentifier), QString::fromUtf8(entry.name)};
        }
    }
    for (const QString& candidate : candidates) {
        const QString own = candidate.trimmed();
        if (!own.isEmpty()) {
            const QString name = hints.wmClassClass.isEmpty() ? own : hints.wmClassClass;
            return {own, name};
        }
    }
    return {};
}

} // namespace pictokey
