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

TextRange selectionShiftedByAstralCharacters(const QString& text, TextRange selection)
{
    // The reported code point index of a UTF-16 offset: its code points less the astral ones before it.
    const auto reported = [&text](int64_t offset) {
        const QStringView before = QStringView(text).left(qsizetype(std::clamp<int64_t>(offset, 0, text.size())));
        int64_t codePoints = 0, astral = 0;
        for (const char32_t c : before.toUcs4()) {
            ++codePoints;
            astral += c > 0xFFFF ? 1 : 0;
        }
        return codePoints - astral;
    };
    // And back to UTF-16 units, counting that many code points from the start.
    const auto utf16 = [&text](int64_t codePoints) {
        int64_t units = 0;
        for (int64_t i = 0; i < codePoints && units < text.size(); ++i)
            units += text.at(qsizetype(units)).isHighSurrogate() && units + 1 < text.size() ? 2 : 1;
        return units;
    };
    const int64_t start = utf16(reported(selection.location));
    const int64_t end = utf16(reported(selection.end()));
    return TextRange{start, end - start};
}

const Log& log()
{
    static const Log instance(QStringLiteral("inline-replacement"));
    return instance;
}

} // namespace InlineReplacementRules

} // namespace pictokey
