#pragma once
#include <QString>

namespace pictokey::LibraryText {

// Whitespace as people type it: White_Space scalars (spaces, tabs, line breaks, U+0085, U+3000...).
bool isWhitespace(char32_t c);
bool containsWhitespace(const QString& text);
// Without whitespace at either end.
QString trimmedWhitespace(const QString& text);
// A typed keyword as it is kept: whitespace trimmed, then every ":" and "：" at either end.
QString cleanedKeyword(const QString& typed);

} // namespace pictokey::LibraryText
