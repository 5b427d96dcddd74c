#pragma once
#include "App/Shell/InstanceGuard.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace pictokey {

// The command line as the program reads it: a switch counts only when an argument
// equals it exactly; anything else is ignored (and logged by position and length).
struct LaunchOptions {
    bool help = false;
    bool version = false;
    std::optional<QString> search; // "--search <keyword>" or "--search=<keyword>"
    bool libraryOnly = false;      // "--library-only" (the build flavour may also ask for it)
    bool feedbackOnly = false;
    bool openSettings = false;
    bool openLibrary = false;
    bool verifyInlineProbe = false;
    bool qaGlobalInput = false;
    bool loginLaunch = false;
    QStringList arguments; // every argument after the program name, as given
    QList<int> ignored;    // positions (in `arguments`) of arguments the program does not know

    // `arguments` starts with the program name.
    static LaunchOptions parse(const QStringList& arguments);
    // Writes one line per ignored argument to the "startup" log.
    void logIgnored() const;

    // What prints and exits before anything else starts.
    bool printsAndExits() const { return help || version || search.has_value(); }
    static QString helpText();

    InstanceGuard::LaunchKind launchKind(bool libraryOnlyBuild) const;
};

} // namespace pictokey
