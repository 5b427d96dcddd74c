#include "Platform/TerminalApplications.h"

#include <QSet>

namespace pictokey {

namespace {

// Desktop ids, window classes and executable names, lower-case.
const QSet<QString>& terminalIdentifiers()
{
    static const QSet<QString> identifiers = {
        QStringLiteral("org.gnome.terminal"),
        QStringLiteral("gnome-terminal"),
        QStringLiteral("gnome-terminal-server"),
        QStringLiteral("org.gnome.console"),
        QStringLiteral("kgx"),
        QStringLiteral("org.kde.konsole"),
        QStringLiteral("konsole"),
        QStringLiteral("xfce4-terminal"),
        QStringLiteral("com.gexperts.tilix"),
        QStringLiteral("tilix"),
        QStringLiteral("mate-terminal"),
        QStringLiteral("lxterminal"),
        QStringLiteral("qterminal"),
        QStringLiteral("terminator"),
        QStringLiteral("alacritty"),
        QStringLiteral("kitty"),
        QStringLiteral("terminology"),
        QStringLiteral("guake"),
        QStringLiteral("tilda"),
        QStringLiteral("sakura"),
        QStringLiteral("deepin-terminal"),
        QStringLiteral("org.wezfurlong.wezterm"),
        QStringLiteral("wezterm"),
        QStringLiteral("wezterm-gui"),
        QStringLiteral("xterm"),
        QStringLiteral("uxterm"),
        QStringLiteral("debian-xterm"),
        QStringLiteral("debian-uxterm"),
    };
    return identifiers;
}

} // namespace

bool isTerminalApplication(const QString& bundleIdentifier)
{
    return terminalIdentifiers().contains(bundleIdentifier.trimmed().toLower());
}

} // namespace pictokey
