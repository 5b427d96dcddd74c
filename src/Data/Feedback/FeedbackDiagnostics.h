#pragma once
// What a feedback report gathers about the machine and the program, and the redaction of the user's texts.
#include "Data/Feedback/FeedbackReport.h"
#include "Foundation/Bundle.h"
#include "Foundation/Json.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace pictokey::FeedbackDiagnostics {

// The environment of a report. `logsRoot` is the folder that stands for the user's "Library/Logs"
// (KeyboardDiagnosticsLocation::logsRoot() in the program); at most one file of 128 KiB is read.
// Never fails: missing pieces become "未知" or are left out.
FeedbackEnvironment environment(const Bundle& bundle, bool listenAuthorized, bool controlAuthorized, bool keyboardReady,
                                const QString& logsRoot, int32_t pid);

// The newest keyboard-monitor log entry of `pid`, when it is well formed.
std::optional<FeedbackMonitorState> monitor(const QString& logPath, int32_t pid);

// The machine hardware name of the running kernel (uname's machine).
QString architecture();
// The operating system's readable name and kernel version; never the host name.
QString systemVersion();

// A JSON Boolean; numbers (even 0 and 1) are not.
std::optional<bool> boolean(const JsonValue* value);
// A text of exactly 40 hexadecimal digits, in lower case.
std::optional<QString> sourceCommit(const std::optional<Bundle::InfoValue>& value);

// At most `maximum` bytes of a regular file, never following a link nor waiting on a FIFO.
// Throws FeedbackReportError (notRegularFile, tooLarge) or DomainError (missing, unreadable).
QByteArray boundedFile(const QString& path, qint64 maximum);

// A JSON number that is a whole value in the signed 64-bit range (not a Boolean, not a text).
std::optional<int64_t> integer(const JsonValue* value);
// 1 to 80 characters of ASCII letters, digits, "_", " ", "." and "-".
std::optional<QString> token(const JsonValue* value);
// At most 40 characters: a digit, then ASCII letters, digits, ".", "+", "_" and "-".
std::optional<QString> version(const JsonValue* value);

// What the machine's names are read from.
struct MachineFacts {
    QString loginName;    // the account's, from the user database
    QString home;         // the account's home folder
    QString user;         // $USER
    QString logName;      // $LOGNAME
    QString homeVariable; // $HOME
    QString hostName;
};

// What this machine and its user are called: the login name, the host name (whole and before its first dot)
// and the home folder; names too common to tell anyone apart are left out, and so are login names of one
// character and host names under three.
QStringList machineNames(const MachineFacts& facts);
// The same for this machine and user, read once.
const QStringList& machineNames();

// The user's text with paths, addresses, identifiers and secrets masked as "〔已遮蔽〕", and control
// characters other than TAB and LF removed. The machine's own names are masked too.
QString sanitizeProse(const QString& text);
// The same with `knownValues` in place of the machine's names: each is masked wherever it stands, longest first.
QString sanitizeProse(const QString& text, const QStringList& knownValues);

} // namespace pictokey::FeedbackDiagnostics
