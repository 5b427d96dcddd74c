#include "App/Inline/InlineTextReplacer.h"

#include <algorithm>

namespace pictokey {

namespace InlineReplacementPolicy {

bool prefersSelectedTextReplacement(bool markedRangeReported, bool isKeyboardLayout,
                                    const std::optional<QString>& bundleIdentifier)
{
    if (markedRangeReported || isKeyboardLayout)
        return false;
    if (!bundleIdentifier)
        return true;
    return !isChrome(bundleIdentifier) && *bundleIdentifier != QStringLiteral("jp.naver.line.mac");
}

bool isChrome(const std::optional<QString>& bundleIdentifier)
{
    static const QString chrome = QStringLiteral("com.google.Chrome");
    return bundleIdentifier && (*bundleIdentifier == chrome || bundleIdentifier->startsWith(chrome + QLatin1Char('.')));
}

} // namespace InlineReplacementPolicy

const Clock* InlineReplacementTiming::clockFromEnvironment()
{
    static const bool on = qEnvironmentVariableIntValue("PICTOKEY_REPLACEMENT_TIMING") == 1;
    return on ? &Clock::system() : nullptr;
}

InlineReplacementTiming::InlineReplacementTiming(const Clock* clock) : clock_(clock)
{
    if (clock_)
        startedAt_ = last_ = clock_->uptime();
}

void InlineReplacementTiming::lap(const QString& step)
{
    if (!clock_)
        return;
    const double now = clock_->uptime();
    laps_.append({step, now - last_});
    last_ = now;
}

QList<Log::Field> InlineReplacementTiming::fields() const
{
    const auto milliseconds = [](double seconds) { return QString::number(seconds * 1000, 'f', 2); };
    QList<Log::Field> result;
    for (const auto& [step, seconds] : laps_)
        result.append({step, milliseconds(seconds)});
    result.append({QStringLiteral("total"), milliseconds(last_ - startedAt_)});
    return result;
}

namespace InlineReplacementRules {

namespace {

// Editors keep these placeholders in their text; they never count as a change.
QString withoutZeroWidthPlaceholders(const QString& text)
{
    QString result = text;
    result.remove(QChar(0x200B));
    result.remove(QChar(0xFEFF));
    return result;
}

} // namespace

std::optional<int64_t> caretAfterGrownToken(const QString& before, const QString& after, TextRange token)
{
    const qsizetype end = qsizetype(token.end());
    if (token.location < 0 || end > before.size() || after.size() <= before.size())
        return std::nullopt;
    const QStringView tail = QStringView(before).mid(end);
    if (!QStringView(after).startsWith(QStringView(before).left(end)) || !QStringView(after).endsWith(tail))
        return std::nullopt;
    return int64_t(after.size() - tail.size());
}

bool matchesReplacement(const QString& beforeText, const QString& afterText, const QString& token, const QString& emoji)
{
    const QString before = withoutZeroWidthPlaceholders(beforeText);
    const QString after = withoutZeroWidthPlaceholders(afterText);
    const qsizetype b = before.size(), a = after.size(), t = token.size(), e = emoji.size();
    if (b < t || a != b - t + e)
        return false;
    const qsizetype shorter = std::min(a, b);
    qsizetype prefix = 0;
    while (prefix < shorter && before[prefix] == after[prefix])
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < shorter && before[b - 1 - suffix] == after[a - 1 - suffix])
        ++suffix;
    const qsizetype d = b - t;
    const qsizetype lo = std::max<qsizetype>(0, d - suffix);
    const qsizetype hi = std::min(d, prefix);
    for (qsizetype s = lo; s <= hi; ++s) {
        if (QStringView(before).mid(s, t) == token && QStringView(after).mid(s, e) == emoji)
            return true;
    }
    return false;
}

QString failureDetails(qsizetype originalLength, const InlineEditorSnapshot& current, TextRange range,
                       const QString& emoji)
{
    const qsizetype found = emoji.isEmpty() ? -1 : current.text.indexOf(emoji);
    return QStringLiteral(" len%1->%2 range%3+%4 caret%5+%6 emoji%7")
        .arg(originalLength)
        .arg(current.text.size())
        .arg(range.location)
        .arg(range.length)
        .arg(current.selection.location)
        .arg(current.selection.length)
        .arg(found < 0 ? QStringLiteral("-") : QString::number(found));
}

TextRange selectionAsChromiumReports(const QString& text, TextRange selection, bool focusAtStart)
{
    // Code points before a UTF-16 offset; none when the offset falls inside a surrogate pair.
    const auto codePoints = [&text](int64_t offset) -> std::optional<int64_t> {
        if (offset < 0 || offset > text.size())
            return std::nullopt;
        if (offset > 0 && offset < text.size() && text.at(qsizetype(offset)).isLowSurrogate()
            && text.at(qsizetype(offset - 1)).isHighSurrogate())
            return std::nullopt;
        int64_t count = 0;
        for (int64_t i = 0; i < offset; ++i)
            count +=
                text.at(qsizetype(i)).isLowSurrogate() && i > 0 && text.at(qsizetype(i - 1)).isHighSurrogate() ? 0 : 1;
        return count;
    };
    // And back: the UTF-16 offset of a code point index.
    const auto units = [&text](int64_t count) {
        int64_t offset = 0;
        for (int64_t i = 0; i < count && offset < text.size(); ++i)
            offset += text.at(qsizetype(offset)).isHighSurrogate() && offset + 1 < text.size() ? 2 : 1;
        return offset;
    };
    // Chromium converts each end to code points twice, the second time reading the first result as UTF-16.
    const auto reported = [&](int64_t offset) -> std::optional<int64_t> {
        const auto once = codePoints(offset);
        const auto twice = once ? codePoints(*once) : std::nullopt;
        return twice ? std::optional<int64_t>(units(*twice)) : std::nullopt;
    };
    const int64_t focus = focusAtStart ? selection.location : selection.end();
    if (selection.length == 0)
        return TextRange{focus, 0};
    const auto start = reported(selection.location);
    const auto end = reported(selection.end());
    // An end it cannot convert: no selection is reported, only the caret (the selection's focus), which is exact.
    if (!start || !end || *end <= *start)
        return TextRange{focus, 0};
    return TextRange{*start, *end - *start};
}

const Log& log()
{
    static const Log instance(QStringLiteral("inline-replacement"));
    return instance;
}

} // namespace InlineReplacementRules

} // namespace pictokey
