#pragma once
#include <QList>
#include <QString>
#include <optional>

namespace pictokey {

// What a Linux desktop tells about an application: the names its windows and
// its launcher carry.
struct ApplicationHints {
    QString desktopId;       // desktop file id without ".desktop" ("firefox-esr", "md.obsidian.Obsidian")
    QString wmClassInstance; // first WM_CLASS string
    QString wmClassClass;    // second WM_CLASS string
    QString executableName;  // file name of /proc/<pid>/exe (or comm)
};

struct ApplicationIdentity {
    QString bundleIdentifier; // what the program's rules compare
    QString name;             // a name to show
    bool operator==(const ApplicationIdentity&) const = default;
};

// An installed application's desktop entry, as far as its names go.
struct DesktopEntry {
    QString id;             // the desktop file id without ".desktop"
    QString name;           // Name=
    QString startupWMClass; // StartupWMClass=: the class its windows carry, when not its id
    QString executableName; // file name of the program Exec= starts
    QString icon;           // Icon=: a name in the icon theme, or an absolute path
    bool operator==(const DesktopEntry&) const = default;
};

// Reads an application's desktop entry file; none when it is no application entry. The id
// is the file name without ".desktop" unless given.
std::optional<DesktopEntry> readDesktopEntry(const QString& path, const QString& id = {});

// The application entries installed for this user: $XDG_DATA_HOME/applications, then those of
// $XDG_DATA_DIRS, the first entry of an id winning. Read again when one of those folders
// changed. Any thread.
QList<DesktopEntry> installedDesktopEntries();

// The one rule that names an application, for a running window and for an application the user
// picks alike, so that an excluded application is recognised whichever way it was seen:
// 1. Its desktop entry: the one of the desktop id when known; else the installed entry whose
//    StartupWMClass or id is the window's class (case aside, as docks match them); else the
//    only installed entry that starts the same executable.
// 2. The table of applications the program knows (browsers, LINE, Obsidian, the preset
//    exclusions, the settings application), by any of those names.
// 3. Otherwise a name of its own: the desktop id, else the window class, else the executable.
ApplicationIdentity identifyApplication(const ApplicationHints& hints, const QList<DesktopEntry>& installed);
// The same over the installed entries.
ApplicationIdentity identifyApplication(const ApplicationHints& hints);

// The Icon= of the first installed entry that the rule above names `bundleIdentifier`; none when no
// entry does or the matching ones name no icon.
std::optional<QString> applicationIconName(const QString& bundleIdentifier, const QList<DesktopEntry>& installed);

} // namespace pictokey
