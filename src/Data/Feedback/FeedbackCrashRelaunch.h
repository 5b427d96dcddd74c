#pragma once
// After a relaunch the team-test build offers the newest unseen crash of this program once.
#include "Data/Feedback/FeedbackReport.h"
#include "Foundation/KeyValueStore.h"

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace pictokey {

// The fingerprints of the crash reports already offered, oldest first, at most 64, in the user defaults.
struct FeedbackCrashPromptHistory {
    static inline const QString standardKey = QStringLiteral("feedbackCrashPromptFingerprintsV1");
    static constexpr qsizetype maximumEntries = 64;

    KeyValueStore* defaults = nullptr;
    QString key = standardKey;

    QSet<QString> fingerprints() const;
    // Ignores anything but 64 lower-case hexadecimal digits; re-marking moves a fingerprint to the newest end.
    void markPrompted(const QString& fingerprint) const;
};

namespace FeedbackCrashRelaunchScanner {

// Exception types worth offering.
const QSet<QString>& crashExceptions();

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
QString fingerprint(const QByteArray& bytes);

// The newest qualifying crash report of the last 7 days in `folder` (at most 30 read), unless `seen` holds it.
// Only the team-test build scans. Never fails; blocks on the disk, so run it off the main thread.
std::optional<FeedbackCrashOffer> offer(const QString& folder, const QString& bundleID, const QSet<QString>& seen,
                                        const QDateTime& now);

} // namespace FeedbackCrashRelaunchScanner

} // namespace pictokey
