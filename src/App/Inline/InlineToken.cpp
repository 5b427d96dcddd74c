#include "App/Inline/InlineToken.h"

#include "Foundation/Text.h"

#include <algorithm>

namespace pictokey {

namespace {

// The last place in `text` where whole characters are canonically equivalent to `needle`
// (";" also matches U+037E, a lone base letter does not match inside an accented one).
struct Occurrence {
    qsizetype location = 0;
    qsizetype length = 0;
};

std::optional<Occurrence> lastCanonicalOccurrence(const QString& text, const QString& needle)
{
    const QString wanted = Text::nfd(needle);
    if (wanted.isEmpty() || text.isEmpty())
        return std::nullopt;
    const QList<int> boundaries = Text::graphemeBoundaries(text);
    for (qsizetype b = boundaries.size() - 2; b >= 0; --b) {
        const int start = boundaries[b];
        for (qsizetype e = b + 1; e < boundaries.size(); ++e) {
            const QString candidate = Text::nfd(text.mid(start, boundaries[e] - start));
            if (candidate == wanted)
                return Occurrence{start, boundaries[e] - start};
            // Decomposition only grows with more text, so a longer candidate never matches.
            if (candidate.size() >= wanted.size())
                break;
        }
    }
    return std::nullopt;
}

bool containsCanonical(const QString& text, const QString& needle)
{
    return lastCanonicalOccurrence(text, needle).has_value();
}

bool containsWhitespace(const QString& text)
{
    for (char32_t scalar : Text::scalars(text)) {
        if (Text::isWhitespace(scalar))
            return true;
    }
    return false;
}

} // namespace

std::optional<InlineToken> InlineToken::find(const QString& text, qsizetype caret, const TriggerSet& triggers)
{
    if (caret < 0 || caret > text.size())
        return std::nullopt;
    const qsizetype windowStart = std::max<qsizetype>(0, caret - searchWindow);
    const QString window = text.mid(windowStart, caret - windowStart);
    const QStringList forms = triggers.forms();

    // The right-most form wins; on a tie the earlier form (`half`) is kept.
    std::optional<qsizetype> location;
    QString found;
    for (const QString& form : forms) {
        const std::optional<Occurrence> at = lastCanonicalOccurrence(window, form);
        if (at && (!location || at->location > *location)) {
            location = at->location;
            found = form;
        }
    }
    if (!location)
        return std::nullopt;

    const qsizetype triggerIndex = windowStart + *location;
    const qsizetype queryLength = caret - triggerIndex - 1;
    if (queryLength < 0 || queryLength > maximumQueryLength)
        return std::nullopt;
    const QString query = text.mid(triggerIndex + 1, queryLength);
    for (const QString& form : forms) {
        if (containsCanonical(query, form))
            return std::nullopt;
    }
    if (containsWhitespace(query))
        return std::nullopt;

    // Symbols other than ":" must not follow a letter or digit, so "it's" is not a token.
    if (triggers.half != QStringLiteral(":") && found == triggers.half && triggerIndex > 0) {
        const QChar before = text[triggerIndex - 1];
        if (!before.isSurrogate() && Text::isAlphanumeric(before.unicode()))
            return std::nullopt;
    }
    return InlineToken{query, Range{triggerIndex, queryLength + 1}, found};
}

bool InlineToken::hasFullWidthAttempt(const QString& text, qsizetype caret, const TriggerSet& triggers)
{
    if (triggers.allowsFullWidth)
        return false;
    if (caret < 0 || caret > text.size())
        return false;
    if (find(text, caret, triggers))
        return false;
    // Back from the caret, one character at a time: the full-width form ends the walk with a yes;
    // the half-width form, a blank or a 33rd character before it ends it with a no. The text
    // further back cannot change the answer and is never normalised. (Both forms are single
    // characters, so each compares with one cluster.)
    const QString fullWidth = Text::nfd(TriggerSet::fullWidth(triggers.half));
    const QString half = Text::nfd(triggers.half);
    bool found = false;
    qsizetype passed = 0;
    Text::forEachGraphemeBackward(QStringView(text).first(caret), [&](qsizetype start, qsizetype end) {
        const QString cluster = text.mid(start, end - start);
        const QString decomposed = Text::nfd(cluster);
        if (decomposed == fullWidth) {
            found = true;
            return false;
        }
        if (decomposed == half || containsWhitespace(cluster))
            return false;
        return ++passed <= maximumQueryLength;
    });
    return found;
}

} // namespace pictokey
