#pragma once
#include <QList>
#include <QString>
#include <cstddef>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace pictokey {

// One insertable entry of the catalog: a built-in emoji, kaomoji, ASCII face or symbol,
// or one of the user's own expressions and saved combos.
struct EmojiItem {
    enum class Kind { Emoji, Kaomoji, ASCII, Symbol };

    QString id;
    QString value;       // the text that is inserted
    QString title;       // Traditional Chinese display name
    QString englishName; // empty for own expressions and saved combos
    Kind kind = Kind::Emoji;
    QString category;
    QList<QString> keywords; // as the source delivers them
    bool isVariant = false;  // a skin-tone variant whose base item is in the catalog

    bool operator==(const EmojiItem&) const = default;

    // The keywords the item is found by before the user's own changes: title and English
    // name first for every kind but emoji, blanks skipped, repeats (by normalised form,
    // or by composed form when that is empty) dropped; the texts stay as stored.
    QList<QString> defaultSearchKeywords() const;

    // One object of the catalog resource: all eight keys required with their JSON types,
    // the kind one of the four stored strings. Keys beyond the eight are ignored.
    static std::optional<EmojiItem> fromJson(const nlohmann::json& object); // a JsonValue
};

QString toString(EmojiItem::Kind kind);
std::optional<EmojiItem::Kind> kindFromString(const QString& text);

// Over all eight fields in order: the kind by its stored string, the keywords by their
// count followed by each keyword, the flag last.
size_t qHash(const EmojiItem& item, size_t seed = 0) noexcept;

// The items of one search and the number of distinct matches before the limit.
struct EmojiSearchResult {
    QList<EmojiItem> items;
    int totalCount = 0;

    bool operator==(const EmojiSearchResult&) const = default;
};

} // namespace pictokey

template <> struct std::hash<pictokey::EmojiItem> {
    size_t operator()(const pictokey::EmojiItem& item) const noexcept { return pictokey::qHash(item); }
};
