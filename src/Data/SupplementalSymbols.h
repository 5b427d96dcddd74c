#pragma once
#include "Data/EmojiItem.h"

#include <QList>
#include <QString>

namespace pictokey {

// The Unicode text symbols the program carries in its own code (arrows, keyboard signs,
// maths, currency, units, brackets, numbered forms, box drawing, ...), as catalog items.
class SupplementalSymbols {
public:
    // 461 items of kind symbol in 17 groups, in table order; built once, on first use
    // (safe against concurrent first use), never changed.
    static const QList<EmojiItem>& supplementalItems();

    // The scalars of a value in lower-case hexadecimal without leading zeros, joined by "-"
    // ("a9-fe0e"); an item's identifier is "symbol-u" followed by it.
    static QString identifierCode(const QString& value);

    struct Row {
        QString value; // one scalar, or one scalar and U+FE0E
        QString title;
        QString englishName; // the lower-cased Unicode name of the first scalar
        QList<QString> keywords;
    };

private:
    static QList<EmojiItem> group(const QString& name, const QList<QString>& keywords, const QList<Row>& rows);
    static QList<EmojiItem> build();
};

} // namespace pictokey
