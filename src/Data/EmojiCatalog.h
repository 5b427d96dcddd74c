#pragma once
#include "Data/EmojiItem.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace pictokey {

class Bundle;

// The process-wide catalog of insertable items.
class EmojiCatalog {
public:
    // --- Search text -------------------------------------------------------------------

    // The comparison form of any search text: folded for case, diacritics and width,
    // lower-cased, with whitespace, "_", "-" and ":" removed. May be empty.
    static QString normalize(const QString& text);

    // --- Built-in sources --------------------------------------------------------------

    // The built-in emoji of the bundle resource "emoji-catalog.json". All or nothing: a
    // missing resource or any element that does not decode gives an empty list.
    static QList<EmojiItem> readCatalogResource();
    static QList<EmojiItem> readCatalogResource(const Bundle& bundle);
    static QList<EmojiItem> readCatalogResource(const QByteArray& data);

    // The fixed tables, built on first use.
    static const QList<EmojiItem>& builtInKaomoji();
    static const QList<EmojiItem>& builtInAsciiFaces();
};

} // namespace pictokey
