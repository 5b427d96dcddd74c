#include "Data/LibraryStoreText.h"

#include "Foundation/Text.h"

namespace pictokey::LibraryText {

bool isWhitespace(char32_t c)
{
    return Text::isWhitespace(c);
}

bool containsWhitespace(const QString& text)
{
    for (const char32_t c : Text::scalars(text)) {
        if (isWhitespace(c))
            return true;
    }
    return false;
}

namespace {

// Every whitespace scalar lies in the BMP, so UTF-16 units can be judged one by one.
template <typename Predicate> QString trimmed(const QString& text, Predicate drop)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && drop(text.at(start)))
        ++start;
    while (end > start && drop(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

bool isWhitespaceUnit(QChar c)
{
    return !c.isSurrogate() && Text::isWhitespace(c.unicode());
}

} // namespace

QString trimmedWhitespace(const QString& text)
{
    return trimmed(text, isWhitespaceUnit);
}

QString cleanedKeyword(const QString& typed)
{
    return trimmed(trimmedWhitespace(typed), [](QChar c) { return c == u':' || c == u'\uFF1A'; });
}

} // namespace pictokey::LibraryText
