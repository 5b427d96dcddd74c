#pragma once
#include <QString>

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

// The one table that maps Linux application names to the bundle identifiers
// the program compares (browsers, LINE, Obsidian, the preset exclusions, the
// settings application). An application not in the table keeps a name of its
// own: its desktop id, else its window class, else its executable name.
ApplicationIdentity identifyApplication(const ApplicationHints& hints);

} // namespace pictokey
