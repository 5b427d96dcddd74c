#pragma once
#include <QString>

namespace pictokey {

// The comparison form of any search text: folded for case, diacritics and width,
// lower-cased, with whitespace, "_", "-" and ":" removed. May be empty.
// Items, keywords and the catalog all compare through it, so it sits below them.
QString normalizeSearchText(const QString& text);

} // namespace pictokey
