#pragma once
// Crash reports of this program: the redacted summary of one report, and the newest usable report in a folder.
#include "Data/Feedback/FeedbackReport.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace pictokey::FeedbackDiagnostics {

// Crash reports larger than this are never read or parsed (5 MiB).
inline constexpr qint64 crashReportMaximum = 5242880;

// The summary of a crash report of this very program and build flavour (release, ".internal" or ".team-test").
// Throws FeedbackReportError: tooLarge, malformedCrash or unrelatedCrash.
FeedbackCrashSummary crash(const QByteArray& data, const QString& currentBundleID);

// The newest of the 30 newest "Pictokey*.ips" files in `folder` that reads and parses; none otherwise.
std::optional<QString> latestCrash(const QString& folder, const QString& currentBundleID);

} // namespace pictokey::FeedbackDiagnostics
