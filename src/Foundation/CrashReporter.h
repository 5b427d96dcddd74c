#pragma once
// Writes a small crash report when the program dies by a fatal signal, then lets the signal end it as before.
// The report names the crash (exception type, signal), the crashed thread's frames as image index and offset, and
// the loaded images as build-id UUID and architecture: no path, memory, register, environment, user or host name.
#include <QList>
#include <QString>

namespace pictokey {

class Bundle;
namespace Files {
struct Entry;
}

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
// False, with nothing installed and `whyNot` saying why, when the folder cannot be used.
// The handler is bounded: a report not written within a few seconds is given up and the signal ends the program;
// a second thread that faults meanwhile waits a bounded time for the first to end it.
bool install(const Identity& identity, const QString& folder = reportsFolder(), QString* whyNot = nullptr);
// Gives the calling thread an alternate stack of its own (once; freed when the thread ends), so that a stack
// overflow on it is reported too. Every thread the program starts calls it first; nothing before install().
void prepareThread();
// Reads the table of loaded images again; call it once start-up has loaded its plugins. A crash with a frame in a
// library loaded since then reads the loader's list again at that moment.
void refreshImages();

// The folder's visible "Pictokey*.ips" entries (extension compared with `extensionCase`), newest first; an
// unreadable date counts as the distant past, equal dates keep the name order. Empty when unreadable.
QList<Files::Entry> reports(const QString& folder, Qt::CaseSensitivity extensionCase);
// Keeps the newest `keep` reports and removes the others; returns how many were removed.
int prune(const QString& folder = reportsFolder(), int keep = 30);

} // namespace CrashReporter
} // namespace pictokey
