#include "Data/Feedback/FeedbackCrashRelaunch.h"

#include "Data/Feedback/FeedbackCrashReport.h"
#include "Data/Feedback/FeedbackDiagnostics.h"
#include "Foundation/Bundle.h"
#include "Foundation/CrashReporter.h"
#include "Foundation/Files.h"

#include <QCryptographicHash>

#include <algorithm>

namespace pictokey {

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 futureToleranceMs = 300'000; // clock skew
constexpr qint64 maximumAgeMs = 604'800'000;  // 7 days
constexpr qsizetype maximumReportsRead = 30;

bool isFingerprint(const QString& text)
{
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](QChar c) {
               return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
           });
}

// The stored entries that are fingerprints, oldest first.
QStringList validEntries(const KeyValueStore& defaults, const QString& key)
{
    QStringList entries = defaults.stringList(key).value_or(QStringList());
    entries.removeIf([](const QString& entry) { return !isFingerprint(entry); });
    return entries;
}

bool worthOffering(const FeedbackCrashSummary& summary)
{
    return summary.exceptionType && FeedbackCrashRelaunchScanner::crashExceptions().contains(*summary.exceptionType)
        && summary.signal != u"SIGKILL"_s && summary.faultingThread && !summary.frames.isEmpty();
}

} // namespace

QSet<QString> FeedbackCrashPromptHistory::fingerprints() const
{
    QSet<QString> result;
    if (!defaults)
        return result;
    const QStringList stored = defaults->stringList(key).value_or(QStringList());
    for (const QString& entry : stored.last(std::min(stored.size(), maximumEntries))) {
        if (isFingerprint(entry))
            result.insert(entry);
    }
    return result;
}

void FeedbackCrashPromptHistory::markPrompted(const QString& fingerprint) const
{
    if (!defaults || !isFingerprint(fingerprint))
        return;
    QStringList entries = validEntries(*defaults, key);
    entries.removeAll(fingerprint);
    entries.append(fingerprint);
    if (entries.size() > maximumEntries)
        entries = entries.last(maximumEntries);
    defaults->setStringList(key, entries);
}

namespace FeedbackCrashRelaunchScanner {

const QSet<QString>& crashExceptions()
{
    static const QSet<QString> types = {u"EXC_BAD_ACCESS"_s, u"EXC_CRASH"_s,      u"EXC_BAD_INSTRUCTION"_s,
                                        u"EXC_ARITHMETIC"_s, u"EXC_BREAKPOINT"_s, u"EXC_GUARD"_s};
    return types;
}

QString fingerprint(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

std::optional<FeedbackCrashOffer> offer(const QString& folder, const QString& bundleID, const QSet<QString>& seen,
                                        const QDateTime& now)
{
    if (bundleID != Bundle::releaseBundleIdentifier() + u".team-test"_s)
        return std::nullopt;

    QList<Files::Entry> recent = CrashReporter::reports(folder, Qt::CaseInsensitive);
    recent.removeIf([&](const Files::Entry& entry) {
        if (!entry.modified.isValid())
            return true;
        const qint64 age = entry.modified.msecsTo(now);
        return age < -futureToleranceMs || age > maximumAgeMs;
    });

    for (const Files::Entry& entry : recent.first(std::min(recent.size(), maximumReportsRead))) {
        QByteArray bytes;
        FeedbackCrashSummary summary;
        try {
            bytes = FeedbackDiagnostics::boundedFile(entry.path, FeedbackDiagnostics::crashReportMaximum);
            summary = FeedbackDiagnostics::crash(bytes, bundleID);
        } catch (const std::exception&) {
            continue;
        }
        if (!worthOffering(summary))
            continue;
        // The newest qualifying report decides: once offered, older ones are not offered either.
        QString print = fingerprint(bytes);
        if (seen.contains(print))
            return std::nullopt;
        return FeedbackCrashOffer{std::move(print), std::move(summary)};
    }
    return std::nullopt;
}

} // namespace FeedbackCrashRelaunchScanner

} // namespace pictokey
