#pragma once
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace pictokey {

// A modal "open" dialog.
struct OpenPanelRequest {
    enum class Kind {
        GIF,         // GIF images
        Application, // applications
        CrashReport, // ".ips" crash reports, the extension in any letter case
    };
    QString title;
    QString prompt;           // the confirm button's text
    QString message;          // a line telling what happens with the choice (may be empty)
    QList<Kind> allowedKinds; // empty: any file
    bool allowsMultipleSelection = false;
    bool canChooseDirectories = false;
    std::optional<QString> directory; // where the panel starts
    bool operator==(const OpenPanelRequest&) const = default;
};

// What an application bundle says about itself.
struct ApplicationInfo {
    QString bundleIdentifier;
    QString name;
    bool operator==(const ApplicationInfo&) const = default;
};

class OpenPanel {
public:
    virtual ~OpenPanel() = default;
    // Runs modally on the main thread: the chosen paths in order, or nothing when cancelled.
    virtual std::optional<QStringList> runModal(const OpenPanelRequest& request) = 0;
    // The identifier and name of the application at a path (as chosen in the panel).
    virtual std::optional<ApplicationInfo> applicationInfo(const QString& path) = 0;
};

} // namespace pictokey
