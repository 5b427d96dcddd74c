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

const QSet<QString>& prefixKeyEditorIdentifiers()
{
    static const QSet<QString> identifiers = {
        // GNU Emacs: desktop ids, the class ("Emacs"), Debian's programs for each toolkit, the client.
        QStringLiteral("emacs"),
        QStringLiteral("org.gnu.emacs"),
        QStringLiteral("emacsclient"),
        QStringLiteral("emacs-gtk"),
        QStringLiteral("emacs-lucid"),
        QStringLiteral("emacs-pgtk"),
        QStringLiteral("emacs-nox"),
        QStringLiteral("emacs-mail"),
        // XEmacs, and other editors of the family with windows of their own.
        QStringLiteral("xemacs"),
        QStringLiteral("xemacs21"),
        QStringLiteral("qemacs"),
        QStringLiteral("lem"),
        // Vim's GUI: desktop id and class ("gvim", "Gvim"), Debian's programs for each toolkit.
        QStringLiteral("gvim"),
        QStringLiteral("org.vim.vim"),
        QStringLiteral("vim"),
        QStringLiteral("vim.gtk3"),
        QStringLiteral("vim.gtk"),
        QStringLiteral("vim.motif"),
        QStringLiteral("vim.athena"),
        QStringLiteral("gvimdiff"),
        QStringLiteral("evim"),
        // Neovim and its GUIs.
        QStringLiteral("nvim"),
        QStringLiteral("nvim-qt"),
        QStringLiteral("org.neovim.nvim-qt"),
        QStringLiteral("neovide"),
        QStringLiteral("com.neovide.neovide"),
        QStringLiteral("goneovim"),
        QStringLiteral("fvim"),
    };
    return identifiers;
}

} // namespace

bool isPrefixKeyEditor(const QString& bundleIdentifier)
{
    return prefixKeyEditorIdentifiers().contains(bundleIdentifier.trimmed().toLower());
}

bool isTerminalApplication(const QString& bundleIdentifier)
{
    return terminalIdentifiers().contains(bundleIdentifier.trimmed().toLower());
}

} // namespace pictokey
