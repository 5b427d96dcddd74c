#pragma once
// Writes a small crash report when the program dies by a fatal signal, then lets the signal end it as before.
// The report names the crash (exception type, signal), the crashed thread's frames as image index and offset, and
// the loaded images as build-id UUID and architecture: no path, memory, register, environment, user or host name.
#include "Foundation/Files.h"

#include <QList>
#include <QString>

namespace pictokey {

class Bundle;

namespace CrashReporter {

struct Identity {
    QString bundleIdentifier;
    QString shortVersion;
    QString build;

    static Identity of(const Bundle& bundle);
};

// "DiagnosticReports" in the logs folder of the release identifier, shared by every build flavour.
QString reportsFolder();

// Makes `folder` (mode 0700) and handles SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT and SIGTRAP on an alternate
// stack of the calling thread, so that a stack overflow there is reported too. Call it first thing in main().
// False, with nothing installed, when the folder cannot be used.
bool install(const Identity& identity, const QString& folder = reportsFolder());
// Reads the table of loaded images again; call it once start-up has loaded its plugins.
void refreshImages();

// The folder's visible "Pictokey*.ips" entries (extension compared with `extensionCase`), newest first; an
// unreadable date counts as the distant past, equal dates keep the name order. Empty when unreadable.
QList<Files::Entry> reports(const QString& folder, Qt::CaseSensitivity extensionCase);
// Keeps the newest `keep` reports and removes the others; returns how many were removed.
int prune(const QString& folder = reportsFolder(), int keep = 30);

} // namespace CrashReporter
} // namespace pictokey
