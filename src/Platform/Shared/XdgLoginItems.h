#pragma once
#include "Platform/LoginItems.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace pictokey {

// The login item of a Linux session: an XDG autostart entry,
// "$XDG_CONFIG_HOME/autostart/<bundle identifier>.desktop".
//   no entry                                   -> NotRegistered
//   an entry the user switched off in the
//   session's startup settings (Hidden=true or
//   X-GNOME-Autostart-enabled=false)           -> RequiresApproval (left for the user to allow)
//   an entry whose program no longer exists    -> NotFound (registering writes it afresh)
//   otherwise                                  -> Enabled
class XdgLoginItems final : public LoginItems {
public:
    // `configHome` overrides $XDG_CONFIG_HOME (read on every call otherwise).
    XdgLoginItems(QString bundleIdentifier, QString executable, QStringList arguments = {},
                  QString displayName = QStringLiteral("Pictokey"), std::optional<QString> configHome = std::nullopt);

    // The running program: its bundle identifier and executable.
    static std::shared_ptr<XdgLoginItems> forRunningProgram(const QStringList& arguments = {});

    Status status() override;
    std::optional<QString> registerMainApp() override;
    std::optional<QString> unregisterMainApp() override;

    QString entryPath() const;
    // The entry written by registerMainApp(); none when the command cannot be written down.
    std::optional<QByteArray> desktopEntry() const;

    // One argument of an Exec line, quoted when needed (before string-value escaping).
    static QString quoteExecArgument(const QString& argument);
    // The arguments of an Exec value (after string-value unescaping); none when malformed.
    static std::optional<QStringList> splitExec(const QString& exec);

private:
    QString bundleIdentifier_;
    QString executable_;
    QStringList arguments_;
    QString displayName_;
    std::optional<QString> configHome_;
};

} // namespace pictokey
