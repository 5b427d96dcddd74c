#include "Platform/Linux/LinuxApplicationIdentity.h"

#include "Platform/Shared/DesktopEntryFile.h"
#include "Platform/Shared/XdgLoginItems.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QStringList>

#include <mutex>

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
        // The in-house insertion test application.
        {"app.pictokey.emoji-insertion-probe", "Pictokey Insertion Probe", {"pictokey-insertion-probe"}},
        {"com.apple.systempreferences",
         "Settings",
         {"gnome-control-center", "org.gnome.settings", "systemsettings", "org.kde.systemsettings",
          "xfce4-settings-manager", "cinnamon-settings", "mate-control-center"}},
    };
    return entries;
}

// The program an Exec= line starts: its first word, after "env" and the variables it sets.
QString executableOf(const QString& exec)
{
    const QStringList words = XdgLoginItems::splitExec(exec).value_or(QStringList());
    qsizetype first = 0;
    if (first < words.size() && QFileInfo(words[first]).fileName() == QLatin1String("env")) {
        ++first;
        while (first < words.size() && (words[first].contains(u'=') || words[first].startsWith(u'-')))
            ++first;
    }
    return first < words.size() ? QFileInfo(words[first]).fileName() : QString();
}

bool sameName(const QString& a, const QString& b)
{
    return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0;
}

std::optional<DesktopEntry> entryFor(const ApplicationHints& hints, const QList<DesktopEntry>& installed)
{
    if (!hints.desktopId.isEmpty()) {
        for (const DesktopEntry& entry : installed) {
            if (entry.id == hints.desktopId)
                return entry;
        }
        return std::nullopt; // a launcher we cannot read: its id stands on its own
    }
    for (const QString& windowClass : {hints.wmClassClass, hints.wmClassInstance}) {
        for (const DesktopEntry& entry : installed) {
            if (sameName(entry.startupWMClass, windowClass))
                return entry;
        }
        for (const DesktopEntry& entry : installed) {
            if (entry.startupWMClass.isEmpty() && sameName(entry.id, windowClass))
                return entry;
        }
    }
    // Many entries start "flatpak" or a shell: only a program that one entry alone starts names it.
    std::optional<DesktopEntry> byExecutable;
    for (const DesktopEntry& entry : installed) {
        if (entry.executableName.isEmpty() || entry.executableName != hints.executableName)
            continue;
        if (byExecutable)
            return std::nullopt;
        byExecutable = entry;
    }
    return byExecutable;
}

struct InstalledEntries {
    std::mutex mutex;
    QStringList folders;
    QList<QDateTime> stamps;
    QList<DesktopEntry> entries;
};

QStringList applicationFolders()
{
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty())
        dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dataDirs.isEmpty())
        dataDirs = QStringLiteral("/usr/local/share:/usr/share");
    QStringList folders{dataHome + QStringLiteral("/applications")};
    for (const QString& dir : dataDirs.split(u':', Qt::SkipEmptyParts))
        folders.append(dir + QStringLiteral("/applications"));
    folders.removeDuplicates();
    return folders;
}

} // namespace

std::optional<DesktopEntry> readDesktopEntry(const QString& path, const QString& id)
{
    const auto fields = DesktopEntryFile::readMainGroup(path);
    if (!fields)
        return std::nullopt;
    DesktopEntry entry;
    entry.id = id.isEmpty() ? QFileInfo(path).completeBaseName() : id;
    bool application = true;
    QString exec;
    for (const auto& [key, value] : *fields) {
        if (key == QLatin1String("Name") && entry.name.isEmpty())
            entry.name = value;
        else if (key == QLatin1String("StartupWMClass"))
            entry.startupWMClass = value;
        else if (key == QLatin1String("Exec") && exec.isEmpty())
            exec = value;
        else if (key == QLatin1String("Icon") && entry.icon.isEmpty())
            entry.icon = value.trimmed();
        else if (key == QLatin1String("Type"))
            application = value == QLatin1String("Application");
    }
    entry.executableName = executableOf(exec);
    if (!application || (entry.name.isEmpty() && entry.executableName.isEmpty()))
        return std::nullopt;
    return entry;
}

QList<DesktopEntry> installedDesktopEntries()
{
    static InstalledEntries cache;
    const QStringList folders = applicationFolders();
    QList<QDateTime> stamps;
    for (const QString& folder : folders)
        stamps.append(QFileInfo(folder).lastModified());

    std::lock_guard lock(cache.mutex);
    if (folders == cache.folders && stamps == cache.stamps)
        return cache.entries;
    QList<DesktopEntry> entries;
    QStringList seen;
    for (const QString& folder : folders) {
        // Entries in subfolders have ids with "-" for "/": "kde4/app.desktop" is "kde4-app".
        QDirIterator it(folder, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QString id = QDir(folder).relativeFilePath(path);
            id.chop(8);
            id.replace(u'/', u'-');
            if (seen.contains(id))
                continue;
            seen.append(id);
            if (auto entry = readDesktopEntry(path, id))
                entries.append(*entry);
        }
    }
    cache.folders = folders;
    cache.stamps = stamps;
    cache.entries = entries;
    return entries;
}

ApplicationIdentity identifyApplication(const ApplicationHints& given, const QList<DesktopEntry>& installed)
{
    ApplicationHints hints = given;
    QString entryName;
    QStringList extraKeys;
    if (const auto entry = entryFor(given, installed)) {
        hints.desktopId = entry->id;
        entryName = entry->name;
        extraKeys = {entry->startupWMClass, entry->executableName};
    }

    // Most specific first: the launcher's id, then the window's class, then the binary.
    const QString candidates[] = {hints.desktopId, hints.wmClassClass, hints.wmClassInstance, hints.executableName};
    QStringList keys(std::begin(candidates), std::end(candidates));
    keys.append(extraKeys);
    for (const QString& candidate : std::as_const(keys)) {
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
            const QString name = !entryName.isEmpty() ? entryName
                : hints.wmClassClass.isEmpty()        ? own
                                                      : hints.wmClassClass;
            return {own, name};
        }
    }
    return {};
}

ApplicationIdentity identifyApplication(const ApplicationHints& hints)
{
    return identifyApplication(hints, installedDesktopEntries());
}

std::optional<QString> applicationIconName(const QString& bundleIdentifier, const QList<DesktopEntry>& installed)
{
    if (bundleIdentifier.isEmpty())
        return std::nullopt;
    for (const DesktopEntry& entry : installed) {
        if (entry.icon.isEmpty())
            continue;
        // Named exactly as a chosen application is, so the row of an excluded choice finds its entry.
        const ApplicationHints hints{entry.id, {}, entry.startupWMClass, entry.executableName};
        if (identifyApplication(hints, installed).bundleIdentifier == bundleIdentifier)
            return entry.icon;
    }
    return std::nullopt;
}

} // namespace pictokey
