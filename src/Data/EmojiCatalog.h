#pragma once
#include "Data/EmojiItem.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace pictokey {

class AppPreferences;
class Bundle;
class LibraryStore;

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

    // --- The catalog -------------------------------------------------------------------

    // The display categories, in order; "常用" names the featured list, not a category of items.
    static const QList<QString>& displayCategories();
    static inline const QString featuredCategory = QStringLiteral("常用");
    // The 16 emoji an empty query offers after the recent ones.
    static const QList<QString>& featuredValues();

    // Reads the bundle's catalog resource; a resource that cannot be read gives no built-in emoji.
    EmojiCatalog(LibraryStore& library, AppPreferences& preferences);
    // The same with the resource's items given (tests, benchmarks), and the symbols too.
    EmojiCatalog(LibraryStore& library, AppPreferences& preferences, QList<EmojiItem> resourceItems);
    EmojiCatalog(LibraryStore& library, AppPreferences& preferences, QList<EmojiItem> resourceItems,
                 const QList<EmojiItem>& symbols);
    ~EmojiCatalog();
    EmojiCatalog(const EmojiCatalog&) = delete;
    EmojiCatalog& operator=(const EmojiCatalog&) = delete;

    // Created on first use from LibraryStore::shared() and AppPreferences::shared(); never destroyed.
    static EmojiCatalog& shared();

    // The resource's emoji, the kaomoji, the ASCII faces, then the symbols that repeat none of them.
    const QList<EmojiItem>& builtInItems() const { return builtInItems_; }
    const QList<QString>& categories() const { return displayCategories(); }
    LibraryStore& library() const { return library_; }
    AppPreferences& preferences() const { return preferences_; }
    // The library keyword revision the search records reflect; -1 until the first search.
    qint64 keywordRevision() const { return keywordRevision_; }
    // The built-in emoji of one tone family (same key), in catalog order; empty when none.
    QList<EmojiItem> toneFamily(const QString& key) const;
    // The value without skin-tone modifiers and variation selector 16.
    static QString toneFamilyKey(const QString& value);

    // The non-variant member of a skin-tone variant's family; none for any other item.
    std::optional<EmojiItem> baseItem(const EmojiItem& item) const;
    // The keywords the item is found by after the user's removals and aliases.
    QList<QString> effectiveSearchKeywords(const EmojiItem& item) const;
    // The item as offered: a base emoji carries the value of the user's skin tone.
    EmojiItem preferredItem(const EmojiItem& item) const;

    // The items a typed keyword finds, best first, and the number of distinct matches.
    // Main thread only: it may bring the search records up to date.
    EmojiSearchResult search(const QString& query, int limit, std::optional<EmojiItem::Kind> kind = std::nullopt,
                             const std::optional<QString>& category = std::nullopt);
    // The featured list for "常用", else the non-variant items of that category; skin tone applied.
    QList<EmojiItem> items(const QString& category, int limit) const;
    // Every item but skin-tone variants, skin tone applied.
    QList<EmojiItem> browsingItems() const;

    // One candidate of a search as the ranking sees it: before skin tone and de-duplication.
    struct ScoredCandidate {
        EmojiItem item;
        int score = 0;           // match quality, lower is better
        int order = 0;           // place in the catalog; own items follow the built-in ones
        int64_t uses = 0;        // insertions plus copies
        int recency = 0;         // place in the recent list; the largest integer when not recent
        int symbolTier = 0;      // 1 for a non-emoji while every kind is searched
        bool inComboSet = false; // a saved combo whose keyword or alias equals the query

        bool operator==(const ScoredCandidate&) const = default;
    };
    // Every candidate of a query in ranking order; none for a query that normalises to nothing.
    QList<ScoredCandidate> scoredCandidates(const QString& query, std::optional<EmojiItem::Kind> kind = std::nullopt,
                                            const std::optional<QString>& category = std::nullopt);

    // How much work the search records took, for tests and benchmarks.
    struct Statistics {
        int recordsMade = 0; // records made, built-in and own items together
        int refreshes = 0;   // record refreshes after a keyword revision change
    };
    const Statistics& statistics() const { return statistics_; }

private:
    // One search record; the fields after `order` are derived from the others once, so that a
    // query compares texts instead of normalising them.
    struct Record {
        EmojiItem item;
        QList<QString> keywords;  // effective keywords, not normalised
        QList<QString> terms;     // distinct normalised terms, no empty one (built-in
                                  // records hand theirs to the term index)
        QList<QString> nameWords; // normalised words of the English name, when it is a keyword
        int order = 0;

        QString normalizedValue;
        QString normalizedTitle;       // empty unless the title is a keyword
        QString normalizedEnglishName; // empty unless the English name is a keyword
    };
    struct Index;
    struct Ranking;

    static QList<Record> makeRecords(const QList<EmojiItem>& items, int offset, const QList<QList<QString>>* keywords);
    void refreshRecords();
    // Scores every record against a normalised, non-empty query.
    void rank(const QString& q, std::optional<EmojiItem::Kind> kind, const std::optional<QString>& category,
              Ranking& ranking);
    // Records of the library's own items, one per item in order; valid until the next call.
    std::vector<const Record*> ownRecords(const QList<EmojiItem>& items);
    QList<EmojiItem> featuredItems() const;

    QList<EmojiItem> builtInItems_;
    LibraryStore& library_;
    AppPreferences& preferences_;
    qint64 keywordRevision_ = -1;
    std::unique_ptr<Index> index_; // the records and what makes a query fast over them
    Statistics statistics_;
};

} // namespace pictokey
