#pragma once
#include "Data/EmojiItem.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>

#include <array>
#include <optional>

namespace pictokey {

class EmojiCatalog;

// The library window's sections. The stored value is the section's identity and the key of
// its title.
class LibrarySection {
public:
    enum Value { Recent, Emoji, GIF, ASCII, Kaomoji, Symbols, Combo, Statistics, Settings };

    constexpr LibrarySection(Value value = Recent) : value_(value) { }
    constexpr operator Value() const { return value_; }

    QString rawValue() const;
    QString id() const { return rawValue(); }
    QString title() const;     // the stored value through the text lookup
    QString icon() const;      // system symbol name
    bool showsLibrary() const; // an item grid, not a screen of its own
    bool isExpression() const; // ascii and kaomoji
    static std::optional<LibrarySection> fromRawValue(const QString& text);

    // The sidebar order. `ASCII` is left out: the kaomoji section lists the ASCII faces too.
    static const QList<LibrarySection>& allCases();

private:
    Value value_;
};

QString toString(LibrarySection section);

// The symbol tabs of the library window; the stored values are their labels.
class SymbolLibraryCategory {
public:
    enum Value {
        All,
        Arrows,
        Mathematics,
        Currency,
        Punctuation,
        Geometry,
        Technical,
        Alphanumerics,
        Marks,
        Pictographs,
        Other
    };

    constexpr SymbolLibraryCategory(Value value = All) : value_(value) { }
    constexpr operator Value() const { return value_; }

    QString rawValue() const;
    QString id() const;    // the tab's identifier: "all", "arrows", ...
    QString title() const; // the stored value through the text lookup
    static std::optional<SymbolLibraryCategory> fromRawValue(const QString& text);
    static const std::array<SymbolLibraryCategory, 11>& allCases();

    // The tab an item is filed under: a supplemental symbol by its group (its first keyword),
    // a symbol-like item of the catalog resource by its id, anything else under `Other`.
    static SymbolLibraryCategory category(const EmojiItem& item);
    // `All`, then every other tab that an item of category "符號" falls under, in case order.
    static QList<SymbolLibraryCategory> visibleCategories(const QList<EmojiItem>& items);
    // Every tab with its number of items of category "符號" (`All` counts each of them).
    static QMap<SymbolLibraryCategory, int> counts(const QList<EmojiItem>& items);

    // The two filing tables, built once: the supplemental symbols' group names (17), and the
    // symbol-like ids of the catalog resource (224).
    static const QHash<QString, SymbolLibraryCategory>& textGroups();
    static const QHash<QString, SymbolLibraryCategory>& bundledEmojiGroups();

private:
    Value value_;
};

QString toString(SymbolLibraryCategory category);

// The item lists of the library window's sections.
class LibraryNavigation {
public:
    // The emoji category that stands for all of them.
    static inline const QString allEmojiCategory = QStringLiteral("全部 Emoji");
    static inline const QString symbolCategory = QStringLiteral("符號");

    // The items a section shows for a query (blank counts as empty), the selected emoji
    // category and the selected symbol tab. Searches may bring the catalog's records up to date.
    static QList<EmojiItem> results(EmojiCatalog& catalog, LibrarySection section, const QString& query,
                                    const QString& emojiCategory = allEmojiCategory,
                                    SymbolLibraryCategory symbols = SymbolLibraryCategory::All);

    // The items without those that repeat an emoji of the second list, compared in composed
    // form without variation selectors 15 and 16.
    static QList<EmojiItem> symbolsExcludingEmoji(const QList<EmojiItem>& items, const QList<EmojiItem>& emoji);
};

} // namespace pictokey
