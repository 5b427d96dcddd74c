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
        // rxvt-unicode: desktop id, window class ("urxvt", "URxvt"), programs (urxvtd's windows for urxvtc).
        QStringLiteral("rxvt-unicode"),
        QStringLiteral("urxvt"),
        QStringLiteral("urxvtc"),
        QStringLiteral("urxvtd"),
        QStringLiteral("rxvt"),
        // st: Debian's desktop id and program, the class its terminal name gives ("st-256color" twice).
        QStringLiteral("st"),
        QStringLiteral("stterm"),
        QStringLiteral("st-256color"),
        // Yakuake: desktop id, class and program ("yakuake").
        QStringLiteral("org.kde.yakuake"),
        QStringLiteral("yakuake"),
        // GNOME's Ptyxis, and its development build.
        QStringLiteral("org.gnome.ptyxis"),
        QStringLiteral("org.gnome.ptyxis.devel"),
        QStringLiteral("ptyxis"),
        // elementary's Terminal, under its application id and its earlier name.
        QStringLiteral("io.elementary.terminal"),
        QStringLiteral("pantheon-terminal"),
        // Black Box: application id; the program is "blackbox" upstream, "blackbox-terminal" in Debian.
        QStringLiteral("com.raggesilver.blackbox"),
        QStringLiteral("blackbox-terminal"),
        QStringLiteral("blackbox"),
        // Ghostty: application id, class and program.
        QStringLiteral("com.mitchellh.ghostty"),
        QStringLiteral("ghostty"),
    };
    return identifiers;
}

} // namespace

bool isTerminalApplication(const QString& bundleIdentifier)
{
    return terminalIdentifiers().contains(bundleIdentifier.trimmed().toLower());
}

} // namespace pictokey
